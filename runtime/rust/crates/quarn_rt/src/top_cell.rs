// Top-level cells: a module-level function or value that code may name before
// its declaration has run. Empty means "declared, not yet bound", which is
// different from holding `()`. The cells a run declares are held by the run
// and emptied when it ends (`end_of_run`), which is what frees recursive
// functions: each is a cycle through its own cell.
use quarn_value::{RtCx, RtError, Span, Value, codes, fault};
use std::cell::RefCell;
use std::rc::Rc;

pub type TopCell = Rc<RefCell<Option<Value>>>;

pub fn top_cell() -> TopCell {
    Rc::new(RefCell::new(None))
}

/// A cell of a declaration the run `cx` makes; emptied when the run ends.
pub fn top_cell_of(cx: &RtCx) -> TopCell {
    let cell = top_cell();
    cx.hold_cell(&cell);
    cell
}

/// Ends the run of `cx` when dropped: by the entry that started the run,
/// once its result is in hand or the run is abandoned.
#[must_use = "the run ends when the guard is dropped"]
pub struct RunEnd(RtCx);

pub fn end_of_run(cx: &RtCx) -> RunEnd {
    RunEnd(cx.clone())
}

impl Drop for RunEnd {
    fn drop(&mut self) {
        self.0.end_run();
    }
}

pub fn top_cell_set(cell: &TopCell, value: Value) {
    let old = cell.replace(Some(value));
    drop(old);
}

/// The held value, or the interpreter's fault of a read before the
/// declaration has run, at the reading identifier.
pub fn top_cell_get(cell: &TopCell, name: &str, span: Span) -> Result<Value, RtError> {
    match &*cell.borrow() {
        Some(value) => Ok(value.clone()),
        None => Err(fault(codes::FAULT_EARLY_READ, format!("`{name}` is read before its declaration has run"), span)),
    }
}

/// Reads a cell that is filled by construction (an exported function read
/// when its module's export record is built).
pub fn top_cell_value(cell: &TopCell) -> Value {
    let value = cell.borrow().clone();
    debug_assert!(value.is_some(), "exported top-level cell read before it was filled");
    value.unwrap_or(Value::Unit)
}
