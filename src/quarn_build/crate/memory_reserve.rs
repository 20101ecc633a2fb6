// The program's allocator: the system's, holding back a reserve. Most of a
// program's allocations are small and made where a refusal cannot be
// answered (a list literal, a record, a closure), and a refused one ends
// the process. So the first allocation the system refuses gives the reserve
// back to it and is asked for again, which then succeeds, and the runtime
// is told that memory ran out: it refuses every growth from then on, and the
// run stops at its next loop step (a service's handler, at its next hand-back
// of the thread) with what it printed written out. An allocation larger than
// a quarter of the reserve is refused as it is: it could not be answered
// from the reserve, and the growth that asks for one reports the refusal.
mod memory_reserve {
    use std::alloc::{GlobalAlloc, Layout, System};
    use std::ptr::null_mut;
    use std::sync::atomic::{AtomicPtr, Ordering};

    const RESERVE_BYTES: usize = 64 << 20;
    const RESERVE_ALIGN: usize = 4096;

    /// The reserve while it is held; null once given up (or never had).
    static RESERVE: AtomicPtr<u8> = AtomicPtr::new(null_mut());

    struct Reserving;

    #[global_allocator]
    static ALLOCATOR: Reserving = Reserving;

    fn reserve_layout() -> Layout {
        // A constant size and a power-of-two alignment: always a layout.
        Layout::from_size_align(RESERVE_BYTES, RESERVE_ALIGN).unwrap_or(Layout::new::<u8>())
    }

    /// Gives the reserve up for an allocation of `size` bytes the system
    /// refused, if it can answer it; whether it was given up.
    #[cold]
    fn give_up_reserve(size: usize) -> bool {
        if size > RESERVE_BYTES / 4 {
            return false;
        }
        let held = RESERVE.swap(null_mut(), Ordering::AcqRel);
        quarn_rt::note_memory_exhausted();
        if held.is_null() {
            return false;
        }
        // SAFETY: `held` came from `System.alloc` with this layout and,
        // taken out of `RESERVE` by the swap, is freed only here.
        unsafe { System.dealloc(held, reserve_layout()) };
        true
    }

    /// Takes the reserve, unless it is held already: at the start, and in a
    /// service once a handler that ran out of memory was dropped. Whether it
    /// is held (an address space too small for it runs without one).
    pub fn take() -> bool {
        if !RESERVE.load(Ordering::Acquire).is_null() {
            return true;
        }
        // SAFETY: the layout's size is not zero.
        let block = unsafe { System.alloc(reserve_layout()) };
        if block.is_null() {
            return false;
        }
        if RESERVE.compare_exchange(null_mut(), block, Ordering::AcqRel, Ordering::Acquire).is_err() {
            // SAFETY: allocated just above with this layout, never shared.
            unsafe { System.dealloc(block, reserve_layout()) };
        }
        true
    }

    // SAFETY: every block comes from and goes back to the system allocator
    // with the caller's layout; the reserve is one more such block.
    unsafe impl GlobalAlloc for Reserving {
        #[inline]
        unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
            let block = unsafe { System.alloc(layout) };
            if block.is_null() && give_up_reserve(layout.size()) { unsafe { System.alloc(layout) } } else { block }
        }

        #[inline]
        unsafe fn alloc_zeroed(&self, layout: Layout) -> *mut u8 {
            let block = unsafe { System.alloc_zeroed(layout) };
            if block.is_null() && give_up_reserve(layout.size()) { unsafe { System.alloc_zeroed(layout) } } else { block }
        }

        #[inline]
        unsafe fn dealloc(&self, block: *mut u8, layout: Layout) {
            unsafe { System.dealloc(block, layout) }
        }

        #[inline]
        unsafe fn realloc(&self, block: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
            let moved = unsafe { System.realloc(block, layout, new_size) };
            // A refused realloc leaves the block as it was: it can be asked
            // for again.
            if moved.is_null() && give_up_reserve(new_size) { unsafe { System.realloc(block, layout, new_size) } } else { moved }
        }
    }
}
