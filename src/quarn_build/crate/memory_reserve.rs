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
// One the system refuses to a caller that cannot be told (a text grown by
// `push`, a list made with room it cannot do without) would abort the
// process; it ends it instead as a run out of memory ends, with what it
// printed written out, "quarn: out of memory" and status 1.
mod memory_reserve {
    use std::alloc::{GlobalAlloc, Layout, System};
    use std::ptr::null_mut;
    use std::sync::atomic::{AtomicBool, AtomicPtr, Ordering};

    const RESERVE_BYTES: usize = 64 << 20;
    const RESERVE_ALIGN: usize = 4096;

    /// The reserve while it is held; null once given up (or never had).
    static RESERVE: AtomicPtr<u8> = AtomicPtr::new(null_mut());

    /// Blocks at least this large are noted (`took_large_block`).
    const LARGE_BLOCK_BYTES: usize = RESERVE_BYTES / 4;
    static TOOK_LARGE: AtomicBool = AtomicBool::new(false);

    /// Whether a block of `LARGE_BLOCK_BYTES` or more was allocated since
    /// the last call: a service gives the memory back after such a handler.
    pub fn took_large_block() -> bool {
        TOOK_LARGE.swap(false, Ordering::Relaxed)
    }

    #[inline]
    fn note_size(size: usize) {
        if size >= LARGE_BLOCK_BYTES {
            TOOK_LARGE.store(true, Ordering::Relaxed);
        }
    }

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

    /// The reserve is never read or written: where it was cut from memory
    /// freed before (a service's, after a handler), its pages go back to
    /// the system, so that holding it costs address space, not memory.
    #[cfg(target_os = "linux")]
    fn untouched(block: *mut u8) {
        unsafe extern "C" {
            fn madvise(address: *mut u8, length: usize, advice: i32) -> i32;
        }
        const MADV_DONTNEED: i32 = 4;
        // SAFETY: the block is the reserve's own, page-aligned and a whole
        // number of pages long, and nothing reads what it held.
        unsafe { madvise(block, RESERVE_BYTES, MADV_DONTNEED) };
    }

    #[cfg(not(target_os = "linux"))]
    fn untouched(_block: *mut u8) {}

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
        untouched(block);
        if RESERVE.compare_exchange(null_mut(), block, Ordering::AcqRel, Ordering::Acquire).is_err() {
            // SAFETY: allocated just above with this layout, never shared.
            unsafe { System.dealloc(block, reserve_layout()) };
        }
        true
    }

    /// An allocation of `size` bytes the system refused: asked for again
    /// once the reserve is given up, refused as it is to a caller told of
    /// refusals, and otherwise the end of the process.
    #[cold]
    #[inline(never)]
    fn refused(size: usize, again: impl FnOnce() -> *mut u8) -> *mut u8 {
        if give_up_reserve(size) {
            let block = again();
            if !block.is_null() {
                return block;
            }
        }
        if quarn_rt::refusal_is_told() {
            return null_mut();
        }
        quarn_rt::end_out_of_memory()
    }

    // SAFETY: every block comes from and goes back to the system allocator
    // with the caller's layout; the reserve is one more such block.
    unsafe impl GlobalAlloc for Reserving {
        #[inline]
        unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
            note_size(layout.size());
            let block = unsafe { System.alloc(layout) };
            if block.is_null() { refused(layout.size(), || unsafe { System.alloc(layout) }) } else { block }
        }

        #[inline]
        unsafe fn alloc_zeroed(&self, layout: Layout) -> *mut u8 {
            note_size(layout.size());
            let block = unsafe { System.alloc_zeroed(layout) };
            if block.is_null() { refused(layout.size(), || unsafe { System.alloc_zeroed(layout) }) } else { block }
        }

        #[inline]
        unsafe fn dealloc(&self, block: *mut u8, layout: Layout) {
            unsafe { System.dealloc(block, layout) }
        }

        #[inline]
        unsafe fn realloc(&self, block: *mut u8, layout: Layout, new_size: usize) -> *mut u8 {
            note_size(new_size);
            let moved = unsafe { System.realloc(block, layout, new_size) };
            // A refused realloc leaves the block as it was: it can be asked
            // for again.
            if moved.is_null() { refused(new_size, || unsafe { System.realloc(block, layout, new_size) }) } else { moved }
        }
    }
}
