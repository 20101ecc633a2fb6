// The runtime library's own items as module, statement and expression
// templates call them: the call family, cells, top cells, defer stacks, the
// executor and the joins.
use quarn_rt::*;
use std::cell::RefCell;
use std::future::Future;
use std::rc::Rc;
use std::time::Instant;

#[test]
fn items_have_the_signatures_templates_assume() {
    let _: fn(Value, Vec<Value>, RtCx, Span) -> CallFuture = call_value;
    let _: fn(Value, Vec<Value>, Vec<(String, Value)>, RtCx, Span) -> CallFuture = call_value_named;
    let _: fn(Value, Vec<Value>, Value, RtCx, Span, Span) -> CallFuture = call_value_spread;
    let _: fn(Value, Vec<Value>, Value, Vec<(String, Value)>, RtCx, Span, Span) -> CallFuture = call_value_spread_named;
    let _: fn(Value, Vec<Value>, RtCx, Span) -> CallFuture = call_value_uncounted;
    let _: fn(&Value, usize, bool) -> bool = callable_shape_matches;
    let _: fn(&RtCx, Span) -> Result<CallDepthGuard, RtError> = __native_enter_call;
    let _: fn(&Value, i64, Span) -> Result<i64, RtError> = native_index_int;
    let _: fn(&Value, i64, Span) -> Result<f64, RtError> = native_index_float;
    let _: fn(&Value, i64, Span) -> Result<bool, RtError> = native_index_bool;
    let _: fn(&Value, i64, Span) -> Result<String, RtError> = native_index_string;
    let _: fn(&Value, Span) -> Result<i64, RtError> = native_unbox_int;
    let _: fn(&Value, Span) -> Result<f64, RtError> = native_unbox_float;
    let _: fn(&Value, Span) -> Result<bool, RtError> = native_unbox_bool;
    let _: fn(&Value, Span) -> Result<String, RtError> = native_unbox_string;
    let _: fn(&Value, Span) -> Result<i64, RtError> = native_array_len;
    let _: fn(Value) -> Rc<RefCell<Value>> = cell_new;
    let _: fn(&Rc<RefCell<Value>>) -> Value = cell_get;
    let _: fn(&Rc<RefCell<Value>>, Value) = cell_set;
    let _: fn() -> TopCell = top_cell;
    let _: fn(&RtCx) -> TopCell = top_cell_of;
    let _: fn(&RtCx) -> RunEnd = end_of_run;
    let _: fn(&TopCell, Value) = top_cell_set;
    let _: fn(&TopCell, &str, Span) -> Result<Value, RtError> = top_cell_get;
    let _: fn(&TopCell) -> Value = top_cell_value;
    let _: fn() -> DeferStack = defer_stack;
    let _: fn(&DeferStack, Value) = defer_push;
    let _: fn() -> Checkpoint = checkpoint;
    let _: fn() -> Tick = tick;
    let _: fn(Instant, CallFuture) -> Paced<CallFuture> = paced;
    let _: fn(CallFuture, RtCx) -> CallFuture = depth_scoped;
    let _: fn(Instant, std::future::Ready<()>) -> Result<(), DeadlineExceeded> = block_on_until;
    let _: DeadlineExceeded = DeadlineExceeded;
}

/// Generated code's shapes around the library; compiling is the check.
#[allow(dead_code)]
async fn template_shapes(cx: RtCx, f: Value, arms_else: CallFuture) -> Result<Value, RtError> {
    let __defers = defer_stack();
    let __defers_b = __defers.clone();
    defer_push(&__defers_b, f.clone());
    let _q_5f = cell_new(Value::Int(0));
    cell_set(&_q_5f, cell_get(&_q_5f));
    let __run = end_of_run(&cx);
    let __top = top_cell_of(&cx);
    top_cell_set(&__top, f.clone());
    let _ = top_cell_get(&__top, "f", Span::new(FileId(0), 1, 2))?;
    checkpoint().await;
    tick().await;
    let sp = Span::new(FileId(0), 1, 2);
    let closure = Value::Closure(Rc::new(EmittedClosure {
        call: move |cx: RtCx, args: Vec<Value>| -> CallFuture {
            Box::pin(async move {
                let _ = &cx;
                Ok(Value::array(args))
            })
        },
        params: &["a", "b"],
        defaults: vec![None, Some(EmittedDefault::Value(Value::Int(2)))],
        variadic: false,
    }));
    let _ = call_value(closure.clone(), vec![Value::Int(1)], cx.clone(), sp).await?;
    let _ = call_value_named(closure.clone(), vec![], vec![("a".to_string(), Value::Int(1))], cx.clone(), sp).await?;
    let _ = call_value_spread(f.clone(), vec![], { let __sp: Vec<Value> = Vec::new(); Value::array(__sp) }, cx.clone(), sp, sp).await?;
    let joined = concurrent_join(vec![(
        "a".to_string(),
        depth_scoped(call_value_uncounted(closure.clone(), vec![], cx.clone(), sp), cx.clone()),
    )])
    .await?;
    let timed = concurrent_join_timeout(
        cx.clone(),
        50,
        vec![("b".to_string(), depth_scoped(call_value_uncounted(closure, vec![], cx.clone(), sp), cx.clone()))],
        arms_else,
    )
    .await?;
    run_defers(&__defers, &cx).await?;
    Ok(Value::array(vec![joined, timed]))
}

#[allow(dead_code)]
fn entry_shapes(host: Rc<dyn Host>, program: impl Future<Output = Result<Value, RtError>>) -> RunOutcome {
    let _cx = RtCx::new(host);
    match block_on(program) {
        Ok(value) => RunOutcome::Completed(value),
        Err(error) => RunOutcome::Faulted(error),
    }
}
