// Rebinding cells, top-level cells and defer stacks.
use crate::common::*;
use quarn_rt::*;
use std::cell::RefCell;
use std::rc::Rc;

#[test]
fn a_cell_is_shared_and_updates_from_its_own_value() {
    let cell = cell_new(Value::Int(1));
    let other = cell.clone();
    for _ in 0..3 {
        // The new value is computed first, as generated code does.
        let next = binary_value(BinaryOp::Add, cell_get(&cell), Value::Int(1), SPAN).expect("add");
        cell_set(&cell, next);
    }
    assert_eq!(render(&cell_get(&other)), "4");
}

#[test]
fn top_cells_fault_until_bound_and_unit_is_bound() {
    let cell = top_cell();
    let e = top_cell_get(&cell, "helper", SPAN).expect_err("unbound");
    assert_eq!(
        (e.code, e.message.as_str(), e.span),
        (codes::FAULT_EARLY_READ, "`helper` is read before its declaration has run", SPAN)
    );
    top_cell_set(&cell, Value::Unit);
    assert!(matches!(top_cell_get(&cell, "helper", SPAN), Ok(Value::Unit)));
    top_cell_set(&cell, Value::Int(2));
    assert!(matches!(top_cell_value(&cell), Value::Int(2)));
}

/// Two functions calling each other through their cells, as emitted code
/// declares them in the run `cx`; the closures are returned with weak
/// references to their cells.
fn mutually_recursive(cx: &RtCx) -> (Value, Vec<std::rc::Weak<RefCell<Option<Value>>>>) {
    let (even, odd) = (top_cell_of(cx), top_cell_of(cx));
    for (mine, other) in [(&even, &odd), (&odd, &even)] {
        let other = other.clone();
        let f = Value::Closure(Rc::new(EmittedClosure {
            call: move |cx: RtCx, args: Vec<Value>| -> CallFuture {
                let other = other.clone();
                Box::pin(async move {
                    let Value::Int(n) = args[0] else { return Ok(Value::Unit) };
                    if n == 0 {
                        return Ok(Value::Bool(true));
                    }
                    let then = call_value(top_cell_get(&other, "other", SPAN)?, vec![Value::Int(n - 1)], cx.clone(), SPAN).await?;
                    Ok(Value::Bool(!matches!(then, Value::Bool(true))))
                })
            },
            params: &["n"],
            defaults: Vec::new(),
            variadic: false,
        }));
        top_cell_set(mine, f);
    }
    (top_cell_value(&even), vec![Rc::downgrade(&even), Rc::downgrade(&odd)])
}

#[test]
fn the_end_of_a_run_frees_the_cycles_of_its_recursive_functions() {
    let (_, cx) = run_context();
    let (even, cells) = mutually_recursive(&cx);
    assert_eq!(outcome(block_on(call_value(even.clone(), vec![Value::Int(7)], cx.clone(), SPAN))), "false");
    drop(even);
    // Each cell holds the closure that holds the other: nothing is freed...
    assert!(cells.iter().all(|c| c.upgrade().is_some()));
    // ...until the run ends, which is also what its guard does when dropped.
    drop(end_of_run(&cx));
    assert!(cells.iter().all(|c| c.upgrade().is_none()));
    // A function kept past the end of its run finds its callees unbound.
    let (even, _) = mutually_recursive(&cx);
    cx.end_run();
    assert_eq!(outcome(block_on(call_value(even, vec![Value::Int(2)], cx.clone(), SPAN))), "QRN4008: `other` is read before its declaration has run");
}

#[test]
fn a_run_keeps_no_cell_alive_before_it_ends() {
    let (_, cx) = run_context();
    let kept = top_cell_of(&cx);
    // A nested function declared at every step of a long loop: its cells
    // are freed as the steps end, not when the run does.
    let freed: Vec<_> = (0..100_000).map(|_| Rc::downgrade(&top_cell_of(&cx))).collect();
    assert!(freed.iter().all(|c| c.upgrade().is_none()));
    top_cell_set(&kept, Value::Int(1));
    cx.end_run();
    assert!(matches!(top_cell_get(&kept, "kept", SPAN), Err(_)));
}

#[test]
fn each_run_has_its_own_method_table_until_it_ends() {
    let (_, first) = run_context();
    let (_, second) = run_context();
    first.register_method("T", "m", Value::Int(1));
    second.register_method("T", "m", Value::Int(2));
    let found = |cx: &RtCx| cx.lookup_method("T", "m").map(|v| render(&v));
    assert_eq!((found(&first), found(&second)), (Some("1".to_owned()), Some("2".to_owned())));
    first.end_run();
    assert_eq!((found(&first), found(&second)), (None, Some("2".to_owned())));
}

/// An action that logs `name` and then answers `result`.
fn logged(name: &'static str, log: &Rc<RefCell<Vec<&'static str>>>, result: Result<Value, RtError>) -> Value {
    let log = log.clone();
    action(move |_cx| {
        log.borrow_mut().push(name);
        let result = result.clone();
        Box::pin(async move { result })
    })
}

#[test]
fn defers_run_last_in_first_out_and_report_faults_without_stopping() {
    let (host, cx) = run_context();
    let log = Rc::new(RefCell::new(Vec::new()));
    let stack = defer_stack();
    defer_push(&stack, logged("A", &log, Ok(Value::Unit)));
    defer_push(&stack, logged("B", &log, Err(fault(codes::GUARD_TYPE, "boom", SPAN))));
    defer_push(&stack, Value::Int(3));
    defer_push(&stack, logged("C", &log, Ok(Value::err(Value::str("x")))));
    let result = block_on(async {
        let value = Value::Int(42);
        run_defers(&stack, &cx).await.map(|()| value)
    });
    assert_eq!(result.map(|v| render(&v)), Ok("42".to_owned()));
    assert_eq!(*log.borrow(), ["C", "B", "A"]);
    assert_eq!(*host.defer_errors.borrow(), ["x", "QRN5001: boom"]);
    assert!(stack.borrow().is_empty());
}

#[test]
fn an_action_out_of_memory_ends_the_draining_with_that_stop() {
    let (host, cx) = run_context();
    let log = Rc::new(RefCell::new(Vec::new()));
    let stack = defer_stack();
    defer_push(&stack, logged("A", &log, Ok(Value::Unit)));
    defer_push(&stack, logged("B", &log, Err(out_of_memory())));
    defer_push(&stack, logged("C", &log, Ok(Value::Unit)));
    assert_eq!(block_on(run_defers(&stack, &cx)), Err(out_of_memory()));
    assert_eq!(*log.borrow(), ["C", "B"]);
    assert!(host.defer_errors.borrow().is_empty());
}

#[test]
fn an_action_pushed_while_draining_runs_too() {
    let (_, cx) = run_context();
    let log = Rc::new(RefCell::new(Vec::new()));
    let stack = defer_stack();
    let (inner_stack, inner_log) = (stack.clone(), log.clone());
    defer_push(
        &stack,
        action(move |_cx| {
            inner_log.borrow_mut().push("outer");
            defer_push(&inner_stack, logged("pushed", &inner_log, Ok(Value::Unit)));
            Box::pin(async { Ok(Value::Unit) })
        }),
    );
    assert_eq!(block_on(run_defers(&stack, &cx)), Ok(()));
    assert_eq!(*log.borrow(), ["outer", "pushed"]);
}

#[test]
fn a_deferred_action_is_called_uncounted() {
    let (_, cx) = run_context();
    cx.set_call_depth(CALL_DEPTH_LIMIT);
    let log = Rc::new(RefCell::new(Vec::new()));
    let stack = defer_stack();
    defer_push(&stack, logged("at the cap", &log, Ok(Value::Unit)));
    assert_eq!(block_on(run_defers(&stack, &cx)), Ok(()));
    assert_eq!((log.borrow().len(), cx.call_depth()), (1, CALL_DEPTH_LIMIT));
}
