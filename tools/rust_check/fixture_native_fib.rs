#![forbid(unsafe_code)]
use std::rc::Rc;
use quarn_rt::*;

/// The hostable entry (CDR-006 §4), NATIVE backend: bare-scalar islands
/// over the shared checked-arith leaf, boxed only at the boundary.
pub const QUARN_EXPLICIT_MAIN: bool = false;

pub fn run_with_host(host: Rc<dyn Host>) -> RunOutcome {
    let cx = RtCx::new(host);
    match block_on(entry(cx)) {
        Ok(value) => RunOutcome::Completed(value),
        Err(error) => RunOutcome::Faulted(error),
    }
}

pub fn run_with_host_and_input(host: Rc<dyn Host>, args: Vec<String>, stdin: String) -> RunOutcome {
    let _ = (args, stdin);
    run_with_host(host)
}

fn fib(cx: &RtCx, n: i64) -> Result<i64, RtError> {
    let _guard = __native_enter_call(cx, Span::new(FileId(0), 60, 70))?;
    if int_cmp(BinaryOp::Lt, n, 2) {
        return Ok(n);
    }
    let a = fib(cx, int_sub(n, 1, Span::new(FileId(0), 40, 45))?)?;
    let b = fib(cx, int_sub(n, 2, Span::new(FileId(0), 50, 55))?)?;
    int_add(a, b, Span::new(FileId(0), 40, 55))
}

async fn entry(cx: RtCx) -> Result<Value, RtError> {
    let _ = &cx;
    let __top = top_cell();
    top_cell_set(&__top, Value::Int(fib(&cx, 25)?));
    let __defers = defer_stack();
    let mut __i: i64 = 0;
    while int_cmp(BinaryOp::Lt, __i, 3) {
        checkpoint().await;
        __i = int_add(__i, 1, Span::new(FileId(0), 80, 85))?;
    }
    let __v = top_cell_get(&__top, "fib", Span::new(FileId(0), 90, 93))?;
    run_defers(&__defers, &cx).await?;
    Ok(__v)
}
