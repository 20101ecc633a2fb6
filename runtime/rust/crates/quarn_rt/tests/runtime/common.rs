// A recording host with a clock the test sets, and small builders of
// emitted closures and spans shared by the runtime tests.
use quarn_rt::*;
use std::cell::{Cell, RefCell};
use std::rc::Rc;

pub const SPAN: Span = Span { file: FileId(0), lo: 1, hi: 9 };
pub const SPREAD_SPAN: Span = Span { file: FileId(0), lo: 4, hi: 6 };

#[derive(Default)]
pub struct TestHost {
    pub printed: RefCell<Vec<String>>,
    pub defer_errors: RefCell<Vec<String>>,
    pub clock: Cell<u64>,
    /// Added to the clock after every reading.
    pub tick: Cell<u64>,
}

impl Host for TestHost {
    fn print(&self, line: &str) {
        self.printed.borrow_mut().push(line.to_owned());
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        if path == "missing" { Err(format!("cannot open {path}")) } else { Ok(ResourceId(7)) }
    }
    fn read(&self, _handle: ResourceId) -> Result<String, String> {
        Ok(String::new())
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Ok(())
    }
    fn close(&self, _handle: ResourceId) {}
    fn now_millis(&self) -> u64 {
        let now = self.clock.get();
        self.clock.set(now.saturating_add(self.tick.get()));
        now
    }
    fn defer_error(&self, rendered: &str) {
        self.defer_errors.borrow_mut().push(rendered.to_owned());
    }
}

pub fn run_context() -> (Rc<TestHost>, RtCx) {
    let host = Rc::new(TestHost::default());
    let cx = RtCx::new(host.clone());
    (host, cx)
}

/// A closure value whose body answers the argument list it received.
pub fn echo(params: &'static [&'static str], defaults: Vec<Option<EmittedDefault>>, variadic: bool) -> Value {
    Value::Closure(Rc::new(EmittedClosure {
        call: |_cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { Ok(Value::array(args)) }) },
        params,
        defaults,
        variadic,
    }))
}

/// A closure value of no parameters running `body`.
pub fn action(body: impl Fn(RtCx) -> CallFuture + 'static) -> Value {
    Value::Closure(Rc::new(EmittedClosure { call: move |cx, _args| body(cx), params: &[], defaults: Vec::new(), variadic: false }))
}

pub fn ints(xs: &[i64]) -> Value {
    Value::array(xs.iter().map(|&n| Value::Int(n)).collect())
}

/// A call's answer as text: the rendered value, or "code: message".
pub fn outcome(r: Result<Value, RtError>) -> String {
    match r {
        Ok(v) => render(&v),
        Err(e) => format!("{}: {}", e.code, e.message),
    }
}

/// Runs `f` on a thread with a stack large enough for a thousand nested
/// calls (cargo's test threads have 2 MiB).
pub fn on_large_stack(f: impl FnOnce() + Send + 'static) {
    std::thread::Builder::new().stack_size(512 << 20).spawn(f).expect("spawn").join().expect("join");
}

/// A one-parameter closure that can call itself: `body` receives the run
/// context, the closure and its integer argument.
pub fn recursive(body: fn(RtCx, Value, i64) -> CallFuture) -> Value {
    let me = top_cell();
    let cell = me.clone();
    let f = Value::Closure(Rc::new(EmittedClosure {
        call: move |cx: RtCx, args: Vec<Value>| -> CallFuture {
            match (top_cell_get(&cell, "f", SPAN), &args[0]) {
                (Ok(this), Value::Int(n)) => body(cx, this, *n),
                (Err(e), _) => Box::pin(std::future::ready(Err(e))),
                _ => Box::pin(std::future::ready(Ok(Value::Unit))),
            }
        },
        params: &["n"],
        defaults: Vec::new(),
        variadic: false,
    }));
    top_cell_set(&me, f.clone());
    f
}
