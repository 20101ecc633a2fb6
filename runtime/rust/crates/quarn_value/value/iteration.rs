// Conditions, `?`, ranges and the element lists of walks.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

/// The most elements one walk materialises at once; a longer range is a stop
/// rather than an allocation the machine cannot make.
pub const MAX_WALK_ELEMENTS: u64 = 1 << 27;

#[cold]
fn type_guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

fn zero_step(span: Span) -> RtError {
    fault(codes::FAULT_RANGE_STEP, "range step must not be zero (§10)", span)
}

/// The elements of an array or set at this moment; nothing for other kinds.
fn collection_snapshot(value: &Value) -> Option<Vec<Value>> {
    match value {
        Value::Array(a) => Some(a.snapshot()),
        Value::Set(s) => Some(s.items()),
        _ => None,
    }
}

/// The boolean of an `if` or `while` condition; `keyword` names the construct.
#[inline]
pub fn condition_bool(value: &Value, keyword: &str, span: Span) -> Result<bool, RtError> {
    match value {
        Value::Bool(b) => Ok(*b),
        _ => Err(type_guard(format!("`{keyword}` condition must be `bool`, found `{}`", value.kind()), span)),
    }
}

#[inline]
pub fn case_guard_bool(value: &Value, span: Span) -> Result<bool, RtError> {
    match value {
        Value::Bool(b) => Ok(*b),
        _ => Err(type_guard(format!("`case` guard must be `bool`, found `{}`", value.kind()), span)),
    }
}

/// Whether a `filter` keeps an element, from its predicate's result.
#[inline]
pub fn filter_keep(result: &Value, span: Span) -> Result<bool, RtError> {
    match result {
        Value::Bool(b) => Ok(*b),
        _ => Err(type_guard(format!("`filter` predicate must return `bool`, found `{}`", result.kind()), span)),
    }
}

/// The `?` step: `Ok(inner)` to continue with the inner value, `Err(value)`
/// to return the whole `Err` value early.
pub fn try_value(value: Value, span: Span) -> Result<Result<Value, Value>, RtError> {
    match value {
        Value::Ok(ref inner) => Ok(Ok((**inner).clone())),
        Value::Err(_) => Ok(Err(value)),
        _ => Err(type_guard(format!("`?` requires a `Result`, found `{}` (§13)", value.kind()), span)),
    }
}

/// A range value; the endpoints are checked before the step, and no step is 1.
pub fn make_range(lo: Value, hi: Value, inclusive: bool, step: Option<Value>, span: Span) -> Result<Value, RtError> {
    let (Value::Int(lo), Value::Int(hi)) = (lo, hi) else {
        return Err(type_guard("range endpoints must be `int` in this build (§10)".into(), span));
    };
    let by = match step {
        None => 1,
        Some(Value::Int(0)) => return Err(zero_step(span)),
        Some(Value::Int(by)) => by,
        Some(other) => return Err(type_guard(format!("range step must be `int`, found `{}`", other.kind()), span)),
    };
    Ok(Value::range(lo, hi, inclusive, by))
}

/// How many elements a range walks, saturated at `u64::MAX`; the distance is
/// taken in 128 bits so that no span of 64-bit endpoints overflows.
pub fn range_length(r: &RangeData) -> u64 {
    if r.step == 0 {
        return 0;
    }
    let (lo, hi, step) = (i128::from(r.lo), i128::from(r.hi), i128::from(r.step));
    let mut distance = if step > 0 { hi - lo } else { lo - hi };
    if !r.inclusive {
        distance -= 1;
    }
    if distance < 0 {
        return 0;
    }
    u64::try_from(distance / step.abs() + 1).unwrap_or(u64::MAX)
}

/// The integers of a range in walk order; a range longer than
/// `MAX_WALK_ELEMENTS` is refused before anything is allocated, and the list
/// is reserved whole before it is filled.
pub fn range_items(range: &Value, span: Span) -> Result<Vec<Value>, RtError> {
    let walk = range_walk(range, span)?;
    if let Walk::Stepped { left, .. } = walk.walk
        && left > MAX_WALK_ELEMENTS
    {
        return Err(fault(
            codes::GUARD_UNIMPLEMENTED,
            format!(
                "range `{}` has {left} elements, more than the {MAX_WALK_ELEMENTS} a walk can hold at once",
                render(range)
            ),
            span,
        ));
    }
    let mut items = vec_with_capacity(walk.size_hint().1.unwrap_or(0))?;
    items.extend(walk);
    Ok(items)
}

/// The walk over a range's integers, made as it goes: no range is too long
/// to walk, and a `for` that leaves early never made the rest.
fn range_walk(range: &Value, span: Span) -> Result<WalkItems, RtError> {
    let Value::Range(r) = range else { return Err(internal_error("range_items needs a range", span)) };
    if r.step == 0 {
        return Err(zero_step(span));
    }
    Ok(WalkItems { walk: Walk::Stepped { next: r.lo, step: r.step, left: range_length(r) } })
}

/// The elements one `for` walks, in order: a snapshot of a collection's
/// elements, or a range's integers made as the walk reaches them (a range
/// never changes, so making them late gives the same list without holding
/// all of them at once). Every step first lets a requested stop end the run,
/// so a long `for` can be interrupted like a `while`.
pub struct WalkItems {
    walk: Walk,
}

enum Walk {
    Listed(std::vec::IntoIter<Value>),
    /// `left` integers from `next` on, `step` apart.
    Stepped { next: i64, step: i64, left: u64 },
}

impl WalkItems {
    /// The remaining elements as a list.
    pub fn into_vec(self) -> Vec<Value> {
        match self.walk {
            Walk::Listed(items) => items.collect(),
            stepped => WalkItems { walk: stepped }.collect(),
        }
    }
}

impl Iterator for WalkItems {
    type Item = Value;

    #[inline]
    fn next(&mut self) -> Option<Value> {
        end_run_if_stop_requested();
        match &mut self.walk {
            Walk::Listed(items) => items.next(),
            Walk::Stepped { next, step, left } => {
                if *left == 0 {
                    return None;
                }
                let at = *next;
                *left -= 1;
                // The walk ends before a step would leave 64 bits.
                if *left > 0 {
                    match at.checked_add(*step) {
                        Some(following) => *next = following,
                        None => *left = 0,
                    }
                }
                Some(Value::Int(at))
            }
        }
    }

    fn size_hint(&self) -> (usize, Option<usize>) {
        match &self.walk {
            Walk::Listed(items) => items.size_hint(),
            // A step that would overflow can only shorten the walk.
            Walk::Stepped { left, .. } => (0, usize::try_from(*left).ok()),
        }
    }
}

/// The elements a `for` walks.
pub fn for_items(value: &Value, span: Span) -> Result<WalkItems, RtError> {
    if let Some(items) = collection_snapshot(value) {
        return Ok(WalkItems { walk: Walk::Listed(items.into_iter()) });
    }
    match value {
        Value::Range(_) => range_walk(value, span),
        Value::Map(_) => Err(type_guard("`for` over `Map` is a static error; iterate `m.keys` (§10)".into(), span)),
        Value::Str(_) => Err(type_guard("strings are not `for`-iterable; use `s.scalars()` (§10)".into(), span)),
        _ => Err(type_guard(format!("`{}` is not `for`-iterable (§10)", value.kind()), span)),
    }
}

// ---- Stops asked for from outside the program.
//
// The program's entry turns an interrupt, termination or hangup signal into
// a request, and the run ends at its next loop step with everything it
// printed written out, nothing it deferred run (it was stopped, not
// finished), and the status 128 + the signal, as a shell reports it. Its
// allocator asks for the stop of a run whose memory ran out (growth.rs),
// which ends the same way but as `quarn run` ends out of memory: "quarn:
// out of memory" and status 1; an allocation it cannot answer at all ends
// the process there, the same way (`end_out_of_memory`).

/// The signal of the first stop request (or `STOP_OUT_OF_MEMORY`); 0 while
/// none came.
static STOP_SIGNAL: std::sync::atomic::AtomicI32 = std::sync::atomic::AtomicI32::new(0);

/// The stop request of a run whose memory ran out: no signal's number.
pub const STOP_OUT_OF_MEMORY: i32 = i32::MAX;

thread_local! {
    /// What writes out the run's output before it ends at a stop.
    static WRITE_OUT: std::cell::RefCell<Option<Rc<dyn Fn()>>> = const { std::cell::RefCell::new(None) };
}

/// Records a stop request for `signal`; false when one was already made
/// (the caller then ends the process at once). One atomic operation, so a
/// signal handler may call it.
pub fn request_stop(signal: i32) -> bool {
    use std::sync::atomic::Ordering;
    signal > 0 && STOP_SIGNAL.compare_exchange(0, signal, Ordering::SeqCst, Ordering::SeqCst).is_ok()
}

/// The signal a stop was requested for, or 0.
#[inline]
pub fn stop_requested() -> i32 {
    STOP_SIGNAL.load(std::sync::atomic::Ordering::Relaxed)
}

/// Installs what writes out the output of the run on this thread when a
/// stop ends it (the host's flush).
pub fn on_stop_write_out(write_out: impl Fn() + 'static) {
    WRITE_OUT.with(|w| *w.borrow_mut() = Some(Rc::new(write_out)));
}

/// Ends the run here when a stop was requested: its output written out,
/// the process exits with 128 + the signal. Returns when none was.
#[inline]
pub fn end_run_if_stop_requested() {
    if stop_requested() != 0 {
        end_stopped_run();
    }
}

#[cold]
fn end_stopped_run() -> ! {
    let write_out = WRITE_OUT.with(|w| w.borrow().clone());
    if let Some(write_out) = write_out {
        write_out();
    }
    match stop_requested() {
        STOP_OUT_OF_MEMORY => {
            eprintln!("quarn: out of memory");
            std::process::exit(1)
        }
        signal => std::process::exit(128 + signal),
    }
}

/// Ends the process where the allocator refused memory to a caller it
/// cannot tell (see `refusal_is_told`), as a run out of memory ends: what
/// the run printed written out (when the write-out is not itself under
/// way), "quarn: out of memory", status 1. Called from inside the
/// allocator, so it allocates nothing and never unwinds.
#[cold]
pub fn end_out_of_memory() -> ! {
    let write_out = WRITE_OUT.try_with(|w| w.try_borrow().ok().and_then(|w| w.clone())).ok().flatten();
    if let Some(write_out) = write_out {
        write_out();
    }
    let _ = std::io::Write::write_all(&mut std::io::stderr(), b"quarn: out of memory\n");
    std::process::exit(1)
}

/// The elements of any iterable value, as the collection natives walk them.
pub fn iterable_items(value: Value, span: Span) -> Result<Vec<Value>, RtError> {
    if let Some(items) = collection_snapshot(&value) {
        return Ok(items);
    }
    match value {
        Value::Range(_) => range_items(&value, span),
        _ => Err(type_guard(format!("`{}` is not iterable (§10)", value.kind()), span)),
    }
}

#[cold]
pub fn arity_fault(expected: &str, found: usize, span: Span) -> RtError {
    fault(codes::GUARD_ARITY, format!("expected {expected} argument(s), found {found}"), span)
}

/// A `bool` argument of a native; `context` names the native and parameter.
pub fn expect_bool(value: &Value, context: &str, span: Span) -> Result<bool, RtError> {
    match value {
        Value::Bool(b) => Ok(*b),
        _ => Err(type_guard(format!("`{context}` takes a `bool`, found `{}`", value.kind()), span)),
    }
}

pub fn expect_string(value: &Value, context: &str, span: Span) -> Result<Text, RtError> {
    match value {
        Value::Str(t) => Ok(t.clone()),
        _ => Err(type_guard(format!("`{context}` takes a `string`, found `{}`", value.kind()), span)),
    }
}
