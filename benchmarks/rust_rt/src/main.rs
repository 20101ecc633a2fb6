//! Costs of the runtime library: allocations and time of a two-argument
//! closure call through `call_value`, of a checkpoint at call depths 1 and
//! 500, of one pass of a two-arm join, and `fib(25)` written in the form the
//! emitter gives it, timed beside `quarn run` of the same program (the path
//! of `quarn` is the optional first argument).
use quarn_rt::*;
use std::alloc::{GlobalAlloc, Layout, System};
use std::hint::black_box;
use std::rc::Rc;
use std::sync::atomic::{AtomicU64, Ordering};
use std::time::Instant;

/// The system allocator, counting allocations.
struct Counting;

static ALLOCATIONS: AtomicU64 = AtomicU64::new(0);

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        ALLOCATIONS.fetch_add(1, Ordering::Relaxed);
        unsafe { System.alloc(layout) }
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        unsafe { System.dealloc(ptr, layout) }
    }
    unsafe fn realloc(&self, ptr: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
        ALLOCATIONS.fetch_add(1, Ordering::Relaxed);
        unsafe { System.realloc(ptr, layout, new_size) }
    }
}

#[global_allocator]
static GLOBAL: Counting = Counting;

struct QuietHost;

impl Host for QuietHost {
    fn print(&self, line: &str) {
        println!("{line}");
    }
    fn open(&self, _path: &str) -> Result<ResourceId, String> {
        Err("no files".to_owned())
    }
    fn read(&self, _handle: ResourceId) -> Result<String, String> {
        Err("no files".to_owned())
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Err("no files".to_owned())
    }
    fn close(&self, _handle: ResourceId) {}
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
}

const SPAN: Span = Span { file: FileId(0), lo: 0, hi: 1 };

/// Runs `f` `n` times; answers nanoseconds and allocations per run, the
/// best of five rounds.
fn measure(n: u64, mut f: impl FnMut()) -> (f64, f64) {
    let mut best = (f64::MAX, f64::MAX);
    for _ in 0..5 {
        let allocations = ALLOCATIONS.load(Ordering::Relaxed);
        let start = Instant::now();
        for _ in 0..n {
            f();
        }
        let ns = start.elapsed().as_secs_f64() * 1e9 / n as f64;
        let allocs = (ALLOCATIONS.load(Ordering::Relaxed) - allocations) as f64 / n as f64;
        best = (best.0.min(ns), best.1.min(allocs));
    }
    best
}

fn report(name: &str, (ns, allocs): (f64, f64)) {
    println!("{name:<40} {ns:>10.1} ns {allocs:>6.2} allocations");
}

fn closure(params: &'static [&'static str], body: impl Fn(RtCx, Vec<Value>) -> CallFuture + 'static) -> Value {
    Value::Closure(Rc::new(EmittedClosure { call: body, params, defaults: Vec::new(), variadic: false }))
}

/// f(n) nests n calls and then awaits `iterations` checkpoints.
fn nested_loop(iterations: u64) -> Value {
    let me = top_cell();
    let cell = me.clone();
    let f = closure(&["n"], move |cx, args| {
        let cell = cell.clone();
        Box::pin(async move {
            let Value::Int(n) = args[0] else { return Ok(Value::Unit) };
            if n > 1 {
                let f = top_cell_get(&cell, "f", SPAN)?;
                return call_value(f, vec![Value::Int(n - 1)], cx.clone(), SPAN).await;
            }
            for _ in 0..iterations {
                checkpoint().await;
            }
            Ok(Value::Unit)
        })
    });
    top_cell_set(&me, f.clone());
    f
}

/// `fib` as the emitter writes it: a top-level function cell, calls
/// through `call_value`, the shared operator leaves.
fn fib_emitted() -> Value {
    let fib_cell = top_cell();
    let cell = fib_cell.clone();
    let fib = closure(&["n"], move |cx, args| {
        let cell = cell.clone();
        Box::pin(async move {
            let n = args[0].clone();
            let small = binary_value(BinaryOp::Lt, n.clone(), Value::Int(2), SPAN)?;
            if matches!(small, Value::Bool(true)) {
                return Ok(n);
            }
            let a = call_value(
                top_cell_get(&cell, "fib", SPAN)?,
                vec![binary_value(BinaryOp::Sub, n.clone(), Value::Int(1), SPAN)?],
                cx.clone(),
                SPAN,
            )
            .await?;
            let b = call_value(
                top_cell_get(&cell, "fib", SPAN)?,
                vec![binary_value(BinaryOp::Sub, n, Value::Int(2), SPAN)?],
                cx.clone(),
                SPAN,
            )
            .await?;
            binary_value(BinaryOp::Add, a, b, SPAN)
        })
    });
    top_cell_set(&fib_cell, fib.clone());
    fib
}

fn main() {
    let cx = RtCx::new(Rc::new(QuietHost));
    println!("size_of::<Value>() = {}", std::mem::size_of::<Value>());

    let add = closure(&["a", "b"], |_cx, args| {
        Box::pin(async move { binary_value(BinaryOp::Add, args[0].clone(), args[1].clone(), SPAN) })
    });
    report(
        "two-argument closure call (call_value)",
        measure(1_000_000, || {
            let r = block_on(call_value(add.clone(), vec![Value::Int(1), Value::Int(2)], cx.clone(), SPAN));
            black_box(r.ok());
        }),
    );

    let iterations = 1_000_000u64;
    for depth in [1i64, 500] {
        let f = nested_loop(iterations);
        let (ns, allocs) = measure(1, || {
            black_box(block_on(call_value(f.clone(), vec![Value::Int(depth)], cx.clone(), SPAN)).ok());
        });
        report(&format!("checkpoint at call depth {depth}"), (ns / iterations as f64, allocs / iterations as f64));
    }

    let passes = 100_000u64;
    let (ns, allocs) = measure(1, || {
        let arm = |cx: &RtCx| {
            let body: CallFuture = Box::pin(async move {
                for _ in 0..passes {
                    checkpoint().await;
                }
                Ok(Value::Unit)
            });
            depth_scoped(body, cx.clone())
        };
        let arms = vec![("a".to_owned(), arm(&cx)), ("b".to_owned(), arm(&cx))];
        black_box(block_on(concurrent_join(arms)).ok());
    });
    report("two-arm join pass", (ns / passes as f64, allocs / passes as f64));

    let fib = fib_emitted();
    let start = Instant::now();
    let r = block_on(call_value(fib, vec![Value::Int(25)], cx.clone(), SPAN));
    let emitted = start.elapsed();
    println!("fib(25) emitted form: {} in {:.1} ms", r.map(|v| render(&v)).unwrap_or_default(), emitted.as_secs_f64() * 1e3);

    if let Some(quarn) = std::env::args().nth(1) {
        let program = concat!(env!("CARGO_MANIFEST_DIR"), "/fib.qrn");
        let start = Instant::now();
        let out = std::process::Command::new(&quarn).args(["run", program]).output();
        let interpreted = start.elapsed();
        let printed = out.map(|o| String::from_utf8_lossy(&o.stdout).trim().to_owned()).unwrap_or_else(|e| e.to_string());
        println!("fib(25) quarn run: {printed} in {:.1} ms (process included)", interpreted.as_secs_f64() * 1e3);
    }
}
