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
    assert_eq!((e.code, e.message.as_str(), e.span), (codes::GUARD_UNBOUND, "`helper` is not bound", SPAN));
    top_cell_set(&cell, Value::Unit);
    assert!(matches!(top_cell_get(&cell, "helper", SPAN), Ok(Value::Unit)));
    top_cell_set(&cell, Value::Int(2));
    assert!(matches!(top_cell_value(&cell), Value::Int(2)));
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
        run_defers(&stack, &cx).await;
        value
    });
    assert_eq!(render(&result), "42");
    assert_eq!(*log.borrow(), ["C", "B", "A"]);
    assert_eq!(*host.defer_errors.borrow(), ["x", "QRN5001: boom"]);
    assert!(stack.borrow().is_empty());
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
    block_on(run_defers(&stack, &cx));
    assert_eq!(*log.borrow(), ["outer", "pushed"]);
}

#[test]
fn a_deferred_action_is_called_uncounted() {
    let (_, cx) = run_context();
    cx.set_call_depth(CALL_DEPTH_LIMIT);
    let log = Rc::new(RefCell::new(Vec::new()));
    let stack = defer_stack();
    defer_push(&stack, logged("at the cap", &log, Ok(Value::Unit)));
    block_on(run_defers(&stack, &cx));
    assert_eq!((log.borrow().len(), cx.call_depth()), (1, CALL_DEPTH_LIMIT));
}
