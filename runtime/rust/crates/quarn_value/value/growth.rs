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
use crate::{RtError, out_of_memory};
use std::collections::TryReserveError;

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
    if plain::<T>(items.len().saturating_add(additional)) {
        items.reserve(additional);
        return Ok(());
    }
    items.try_reserve(additional).map_err(OutOfMemory::from)
}

/// `items.push(item)`; a full list of a plain size grows as `push` grows it.
#[inline]
pub fn grow_push<T>(items: &mut Vec<T>, item: T) -> Result<(), OutOfMemory> {
    if items.len() == items.capacity() && !plain::<T>(items.len().saturating_add(1)) {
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
    let mut items = Vec::new();
    items.try_reserve_exact(n)?;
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
    if text.capacity() - text.len() < piece.len() && !plain::<u8>(text.len().saturating_add(piece.len())) {
        reserve_text(text, piece.len())?;
    }
    text.push_str(piece);
    Ok(())
}

#[cold]
#[inline(never)]
fn reserve_text(text: &mut String, additional: usize) -> Result<(), OutOfMemory> {
    text.try_reserve(additional).map_err(OutOfMemory::from)
}

/// An empty text with room for exactly `n` bytes.
#[inline]
pub fn text_with_capacity(n: usize) -> Result<String, OutOfMemory> {
    if plain::<u8>(n) {
        return Ok(String::with_capacity(n));
    }
    let mut text = String::new();
    text.try_reserve_exact(n)?;
    Ok(text)
}
