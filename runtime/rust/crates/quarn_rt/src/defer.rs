// Defer stacks: the deferred actions of one function scope, drained last in,
// first out at the scope's non-fault exits. Whatever an action does, draining
// goes on and the scope's result stays as it was, unless the action runs out
// of memory: that ends the run, as everywhere else.
use quarn_value::{RtCx, RtError, Value, render};
use std::cell::RefCell;
use std::rc::Rc;

/// Zero-argument closures, in order of registration.
pub type DeferStack = Rc<RefCell<Vec<Value>>>;

pub fn defer_stack() -> DeferStack {
    Rc::new(RefCell::new(Vec::new()))
}

pub fn defer_push(stack: &DeferStack, action: Value) {
    stack.borrow_mut().push(action);
}

/// Runs every action, including those pushed while draining. An action is
/// called through its calling interface directly: no depth count, no arity
/// check. A fault is reported as "{code}: {message}", an `Err` result as its
/// rendered payload, both through the host's deferred-error channel; an
/// action out of memory ends the draining with that stop.
pub async fn run_defers(stack: &DeferStack, cx: &RtCx) -> Result<(), RtError> {
    loop {
        // The borrow ends here, before the action runs and may push.
        let action = stack.borrow_mut().pop();
        let Some(action) = action else { return Ok(()) };
        let Value::Closure(ref callee) = action else { continue };
        match callee.call(cx.clone(), Vec::new()).await {
            Err(e) if e.is_out_of_memory() => return Err(e),
            Err(e) => cx.host().defer_error(&format!("{}: {}", e.code, e.message)),
            Ok(Value::Err(ref inner)) => cx.host().defer_error(&render(inner)),
            Ok(_) => {}
        }
    }
}
