// Growth the allocator may refuse. A program that grows a list or a text
// without bound must end as under `quarn run`, "out of memory" with what it
// printed written out (or, in a service, with a failed request), never with
// an abort of the whole process. So the growth points a runaway program
// drives (comprehension and loop lists, `push` and `insert`, the entries of
// maps and sets, texts built piece by piece, ranges made into lists) reserve
// through these helpers, which ask the allocator for the room and hand a
// refusal back as a value. The test is the one an append makes anyway (is
// the storage full?), and the room asked for is what the standard growth
// asks for, so nothing grows sooner, later or by more than before.
//
// Most allocations are small and cannot be asked for first (a list
// literal, a record, a closure, a list's first storage); where the
// allocator refuses one of those, the standard library ends the process.
// So a program's entry holds back a reserve in its allocator: at the first
// refusal it gives the reserve up, the allocation succeeds after all, and
// it notes here that memory ran out. From then on every growth below is
// refused, and the run stops where it next can: a program at its next loop
// step (ended as a stop request ends it, "quarn: out of memory", status 1),
// a service's handler where it next hands the thread back (answered 500);
// the service takes its reserve again once the handler's memory is freed.
use crate::{RtError, STOP_OUT_OF_MEMORY, out_of_memory, request_stop};
use std::collections::TryReserveError;
use std::sync::atomic::{AtomicBool, Ordering};

/// Storage up to this size is reserved the plain way, which costs less
/// than asking first: a runaway's reservation is far larger, and where even
/// a few pages cannot be had nothing could report the stop anyway.
const PLAIN_RESERVATION_BYTES: usize = 64 << 10;

/// Whether `items` values of `T` fit within `PLAIN_RESERVATION_BYTES`.
#[inline]
fn plain<T>(items: usize) -> bool {
    items.saturating_mul(std::mem::size_of::<T>()) <= PLAIN_RESERVATION_BYTES
}

/// A reservation the allocator refused, or one larger than a list can hold
/// at all (a capacity overflow): either way, more memory than there is.
/// `?` turns it into the out-of-memory stop.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct OutOfMemory;

impl From<TryReserveError> for OutOfMemory {
    fn from(_: TryReserveError) -> OutOfMemory {
        OutOfMemory
    }
}

impl From<OutOfMemory> for RtError {
    fn from(_: OutOfMemory) -> RtError {
        out_of_memory()
    }
}

/// Where a caller has no way to report a refused growth (a native that
/// builds a map of its own): the process ends as the allocator ends it when
/// a plain `push` finds no room.
#[cold]
pub fn no_room_for<T>() -> ! {
    std::alloc::handle_alloc_error(std::alloc::Layout::new::<T>())
}

// ---- Memory that ran out.

/// Set while the allocator's reserve is given up.
static EXHAUSTED: AtomicBool = AtomicBool::new(false);
/// Whether running out ends the run at its next loop step (a program's
/// entry, not a service's).
static EXHAUSTION_STOPS_RUN: AtomicBool = AtomicBool::new(false);

/// Called by the program's allocator when it gave up its reserve to answer
/// an allocation it would have refused. Allocates nothing.
pub fn note_memory_exhausted() {
    EXHAUSTED.store(true, Ordering::Relaxed);
    if EXHAUSTION_STOPS_RUN.load(Ordering::Relaxed) {
        request_stop(STOP_OUT_OF_MEMORY);
    }
}

/// Whether memory ran out (the reserve is given up): every growth is
/// refused.
#[inline]
pub fn memory_exhausted() -> bool {
    EXHAUSTED.load(Ordering::Relaxed)
}

/// The allocator holds its reserve again: growth is allowed again.
pub fn memory_recovered() {
    EXHAUSTED.store(false, Ordering::Relaxed);
}

/// Makes running out of memory end the run at its next loop step, as a
/// stop request does (a program's entry asks for this; a service instead
/// stops the handler that ran out).
pub fn stop_run_when_memory_runs_out() {
    EXHAUSTION_STOPS_RUN.store(true, Ordering::Relaxed);
}

// ---- Refusals a caller is told of.
//
// The allocator cannot tell a reservation made here, whose refusal comes
// back as a value, from an allocation whose caller could only abort (a
// `String` growing by `push`, a `Vec` made with room it cannot do
// without). So each reservation below says so for the time it runs; an
// allocation the allocator must refuse outside one ends the process as a
// run out of memory ends (`end_out_of_memory`).
thread_local! {
    static TOLD_OF_REFUSAL: std::cell::Cell<bool> = const { std::cell::Cell::new(false) };
}

/// Runs `reserve` as a reservation whose refusal its caller is told of.
#[inline]
fn told<R>(reserve: impl FnOnce() -> R) -> R {
    let was = TOLD_OF_REFUSAL.try_with(|t| t.replace(true)).unwrap_or(false);
    let answer = reserve();
    let _ = TOLD_OF_REFUSAL.try_with(|t| t.set(was));
    answer
}

/// Whether the allocation under way is such a reservation: the allocator
/// then answers a refusal as a refusal. Allocates nothing.
#[inline]
pub fn refusal_is_told() -> bool {
    TOLD_OF_REFUSAL.try_with(|t| t.get()).unwrap_or(false)
}

/// `items.try_reserve(additional)`, told of its refusal.
#[inline]
pub fn try_reserve_told<T>(items: &mut Vec<T>, additional: usize) -> Result<(), OutOfMemory> {
    told(|| items.try_reserve(additional)).map_err(OutOfMemory::from)
}

/// `items.try_reserve_exact(additional)`, told of its refusal.
#[inline]
pub fn try_reserve_exact_told<T>(items: &mut Vec<T>, additional: usize) -> Result<(), OutOfMemory> {
    told(|| items.try_reserve_exact(additional)).map_err(OutOfMemory::from)
}

/// A growth refused because memory ran out, where it would have been made.
#[inline]
fn unless_exhausted() -> Result<(), OutOfMemory> {
    if memory_exhausted() { Err(OutOfMemory) } else { Ok(()) }
}

/// Room for `additional` more items, grown as a full list's `push` grows it
/// (at least doubling).
#[inline]
pub fn grow_reserve<T>(items: &mut Vec<T>, additional: usize) -> Result<(), OutOfMemory> {
    if items.capacity() - items.len() < additional {
        reserve_more(items, additional)?;
    }
    Ok(())
}

#[cold]
#[inline(never)]
fn reserve_more<T>(items: &mut Vec<T>, additional: usize) -> Result<(), OutOfMemory> {
    unless_exhausted()?;
    if plain::<T>(items.len().saturating_add(additional)) {
        items.reserve(additional);
        return Ok(());
    }
    try_reserve_told(items, additional)
}

/// `items.push(item)`; a full list grows as `push` grows it.
#[inline]
pub fn grow_push<T>(items: &mut Vec<T>, item: T) -> Result<(), OutOfMemory> {
    if items.len() == items.capacity() {
        reserve_more(items, 1)?;
    }
    items.push(item);
    Ok(())
}

/// `items.insert(at, item)`; `at` is at most the length.
pub fn grow_insert<T>(items: &mut Vec<T>, at: usize, item: T) -> Result<(), OutOfMemory> {
    grow_reserve(items, 1)?;
    items.insert(at, item);
    Ok(())
}

/// An empty list with room for exactly `n` items.
#[inline]
pub fn vec_with_capacity<T>(n: usize) -> Result<Vec<T>, OutOfMemory> {
    if plain::<T>(n) {
        return Ok(Vec::with_capacity(n));
    }
    unless_exhausted()?;
    let mut items = Vec::new();
    try_reserve_exact_told(&mut items, n)?;
    Ok(items)
}

/// A list of `n` copies of `fill`.
pub fn vec_filled<T: Clone>(n: usize, fill: T) -> Result<Vec<T>, OutOfMemory> {
    let mut items = vec_with_capacity(n)?;
    items.resize(n, fill);
    Ok(items)
}

/// A copy of `items` in a list of its own.
pub fn vec_copy<T: Clone>(items: &[T]) -> Result<Vec<T>, OutOfMemory> {
    let mut copy = vec_with_capacity(items.len())?;
    copy.extend_from_slice(items);
    Ok(copy)
}

/// The items of `iter` in a list, grown as `collect` grows one; a list
/// that cannot outgrow the plain size is collected the plain way.
pub fn vec_collect<I: Iterator>(iter: I) -> Result<Vec<I::Item>, OutOfMemory> {
    if iter.size_hint().1.is_some_and(plain::<I::Item>) {
        return Ok(iter.collect());
    }
    let mut items = vec_with_capacity(iter.size_hint().0)?;
    for item in iter {
        grow_push(&mut items, item)?;
    }
    Ok(items)
}

/// `text.push_str(piece)`; a text of a plain size grows as `push_str` grows
/// it.
#[inline]
pub fn grow_push_str(text: &mut String, piece: &str) -> Result<(), OutOfMemory> {
    if text.capacity() - text.len() < piece.len() {
        reserve_text(text, piece.len())?;
    }
    text.push_str(piece);
    Ok(())
}

/// Room for `additional` more bytes of `text`, grown as `push_str` grows it.
#[inline]
pub fn grow_reserve_text(text: &mut String, additional: usize) -> Result<(), OutOfMemory> {
    if text.capacity() - text.len() < additional {
        reserve_text(text, additional)?;
    }
    Ok(())
}

#[cold]
#[inline(never)]
fn reserve_text(text: &mut String, additional: usize) -> Result<(), OutOfMemory> {
    unless_exhausted()?;
    if plain::<u8>(text.len().saturating_add(additional)) {
        text.reserve(additional);
        return Ok(());
    }
    told(|| text.try_reserve(additional)).map_err(OutOfMemory::from)
}

/// An empty text with room for exactly `n` bytes.
#[inline]
pub fn text_with_capacity(n: usize) -> Result<String, OutOfMemory> {
    if plain::<u8>(n) {
        return Ok(String::with_capacity(n));
    }
    unless_exhausted()?;
    let mut text = String::new();
    told(|| text.try_reserve_exact(n))?;
    Ok(text)
}
