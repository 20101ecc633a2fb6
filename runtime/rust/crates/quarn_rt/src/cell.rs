// Rebinding cells: a `let mut` local that a closure captures lives in one
// shared slot, so a change made before, after or inside the closure is seen
// by every holder. No borrow outlives the call that takes it.
use quarn_value::Value;
use std::cell::RefCell;
use std::rc::Rc;

pub fn cell_new(value: Value) -> Rc<RefCell<Value>> {
    Rc::new(RefCell::new(value))
}

pub fn cell_get(cell: &Rc<RefCell<Value>>) -> Value {
    cell.borrow().clone()
}

/// Generated code evaluates the new value before calling, so a right-hand
/// side that reads the same cell never meets a live borrow.
pub fn cell_set(cell: &Rc<RefCell<Value>>, value: Value) {
    let old = cell.replace(value);
    drop(old);
}
