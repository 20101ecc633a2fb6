// The executor of generated programs: drives one future to completion on the
// calling thread. A `Pending` is a cooperative yield, never a wait, so it
// polls again at once; nothing parks or sleeps.
//
// Pacing under a deadline: an executor that must stop a program at a
// deadline (a service's handler, `block_on_until`) polls it in slices of a
// few milliseconds, and the program hands the thread back where a slice ends.
// Generated code ticks at every loop step (`tick`, or the checkpoint of
// `while` and `loop`) and every call of a function value, so no loop, chain of
// calls or recursion holds the thread past its slice. Outside a paced poll a
// tick is one thread-local read and never suspends, so a program run to
// completion pays next to nothing for it and schedules exactly as before.
// Where the clock is read, a paced program also looks at whether memory ran
// out (growth.rs): it then hands the thread back at once, and the paced
// poll stops it, which drops it and frees what it held.
use quarn_value::memory_exhausted;
use std::cell::Cell;
use std::future::Future;
use std::pin::{Pin, pin};
use std::task::{Context, Poll, Waker};
use std::time::{Duration, Instant};

/// What `block_on_until` answers when the deadline came first.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct DeadlineExceeded;

/// Why a paced program was stopped before its end.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum PacedStop {
    DeadlineExceeded,
    /// Memory ran out while it ran (this program or another on the thread
    /// made the allocator give up its reserve).
    OutOfMemory,
}

pub fn block_on<F: Future>(future: F) -> F::Output {
    let mut future = pin!(future);
    let mut cx = Context::from_waker(Waker::noop());
    loop {
        if let Poll::Ready(output) = future.as_mut().poll(&mut cx) {
            return output;
        }
    }
}

/// `block_on` that gives up once `deadline` is reached, checked before every
/// poll; returning drops the future, which is the only cancellation. Each
/// poll is one paced slice lasting until the deadline (nothing else runs on
/// this thread), so the program hands the thread back at its first tick past
/// it. A future that never ticks cannot be stopped.
pub fn block_on_until<F: Future>(deadline: Instant, future: F) -> Result<F::Output, DeadlineExceeded> {
    let mut future = pin!(future);
    let mut cx = Context::from_waker(Waker::noop());
    loop {
        if Instant::now() >= deadline {
            return Err(DeadlineExceeded);
        }
        let _slice = Slice::enter(deadline);
        if let Poll::Ready(output) = future.as_mut().poll(&mut cx) {
            return Ok(output);
        }
    }
}

// ---- Pacing.

/// How long a paced program runs before it hands the thread back: short
/// enough for the executor to accept and answer meanwhile, long enough for
/// re-entering a deep chain of calls to cost nothing that shows.
const SLICE: Duration = Duration::from_millis(2);

/// Ticks between two readings of the clock: reading it costs about as much
/// as a short loop step, and a slice ends at most this many steps late.
const TICKS_PER_READING: u32 = 32;

/// What decides, on this thread, whether a checkpoint or a tick suspends.
struct Pace {
    /// How many `concurrent` joins are polling: their arms' checkpoints
    /// yield at every loop step.
    joins: Cell<usize>,
    /// Whether a paced executor is polling.
    active: Cell<bool>,
    /// Ticks left before the clock is read again.
    left: Cell<u32>,
    /// When the current slice ends.
    end: Cell<Option<Instant>>,
    /// Set by a tick that suspends to hand the thread back, until the paced
    /// poll ends: a `concurrent` join seeing it passes the suspension up
    /// instead of going on to its next arm.
    handing_back: Cell<bool>,
}

thread_local! {
    static PACE: Pace = const {
        Pace {
            joins: Cell::new(0),
            active: Cell::new(false),
            left: Cell::new(0),
            end: Cell::new(None),
            handing_back: Cell::new(false),
        }
    };
}

impl Pace {
    /// Whether the slice of the paced poll in progress is over, which then
    /// hands the thread back; never outside one.
    #[inline]
    fn slice_over(&self) -> bool {
        if !self.active.get() {
            return false;
        }
        let left = self.left.get();
        if left > 0 {
            self.left.set(left - 1);
            return false;
        }
        self.left.set(TICKS_PER_READING);
        let over = memory_exhausted() || self.end.get().is_some_and(|end| Instant::now() >= end);
        self.handing_back.set(over);
        over
    }
}

/// Whether a tick suspends: only where a paced slice is over.
#[inline]
pub(crate) fn tick_suspends() -> bool {
    PACE.with(Pace::slice_over)
}

/// Whether a loop's checkpoint suspends: at every step under a join, and
/// where a paced slice is over.
#[inline]
pub(crate) fn checkpoint_suspends() -> bool {
    PACE.with(|p| p.joins.get() > 0 || p.slice_over())
}

/// Counts a join polling its arms, for as long as the guard lives.
pub(crate) struct Joining;

impl Joining {
    pub(crate) fn enter() -> Joining {
        PACE.with(|p| p.joins.set(p.joins.get() + 1));
        Joining
    }
}

impl Drop for Joining {
    fn drop(&mut self) {
        PACE.with(|p| p.joins.set(p.joins.get().saturating_sub(1)));
    }
}

/// Whether the suspension in progress hands the thread back to the paced
/// executor (rather than to the arms of a join).
pub(crate) fn handing_back() -> bool {
    PACE.with(|p| p.handing_back.get())
}

/// One paced poll, ending at `end`; the state it replaced comes back when
/// it is dropped.
pub(crate) struct Slice {
    saved: (bool, u32, Option<Instant>, bool),
}

impl Slice {
    pub(crate) fn enter(end: Instant) -> Slice {
        PACE.with(|p| Slice {
            saved: (p.active.replace(true), p.left.replace(TICKS_PER_READING), p.end.replace(Some(end)), p.handing_back.replace(false)),
        })
    }
}

impl Drop for Slice {
    fn drop(&mut self) {
        let (active, left, end, handing_back) = self.saved;
        PACE.with(|p| {
            p.active.set(active);
            p.left.set(left);
            p.end.set(end);
            p.handing_back.set(handing_back);
        });
    }
}

/// Ready at once, unless the slice of a paced poll is over: then pending
/// once (its waker woken), which hands the thread back to the executor.
#[must_use = "a tick does nothing unless awaited"]
pub struct Tick {
    yielded: bool,
}

#[inline]
pub fn tick() -> Tick {
    Tick { yielded: false }
}

impl Future for Tick {
    type Output = ();
    #[inline]
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.yielded || !tick_suspends() {
            return Poll::Ready(());
        }
        self.yielded = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

/// A program run by an embedder's executor (a service host's reactor)
/// until `deadline`: each poll is one slice, so the program hands the
/// thread back every few milliseconds, and a poll at or past the deadline
/// answers `DeadlineExceeded` (dropping the wrapper drops the program, the
/// only cancellation); a poll that ends while memory has run out answers
/// `OutOfMemory`. A builtin that runs long on its own cannot be cut short:
/// the deadline is seen once it returns.
pub fn paced<F: Future + Unpin>(deadline: Instant, inner: F) -> Paced<F> {
    Paced { inner, deadline }
}

pub struct Paced<F> {
    inner: F,
    deadline: Instant,
}

impl<F: Future + Unpin> Future for Paced<F> {
    type Output = Result<F::Output, PacedStop>;
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        let this = self.get_mut();
        let now = Instant::now();
        if now >= this.deadline {
            return Poll::Ready(Err(PacedStop::DeadlineExceeded));
        }
        let slice = Slice::enter((now + SLICE).min(this.deadline));
        let polled = Pin::new(&mut this.inner).poll(cx);
        drop(slice);
        match polled {
            Poll::Ready(output) => Poll::Ready(Ok(output)),
            Poll::Pending if memory_exhausted() => Poll::Ready(Err(PacedStop::OutOfMemory)),
            Poll::Pending if Instant::now() >= this.deadline => Poll::Ready(Err(PacedStop::DeadlineExceeded)),
            Poll::Pending => Poll::Pending,
        }
    }
}
