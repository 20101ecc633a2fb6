// Cooperative concurrency: the checkpoint that loops await, the depth scope
// of one `concurrent` arm, and the two joins. Everything runs on one thread;
// arms interleave only where they suspend, and each pass of a join polls
// every unfinished arm once, in source order. A paced executor's hand-back
// (executor.rs) passes through a join without changing that order: the pass
// goes on at the same arm when the executor polls again.
use crate::executor::{Joining, checkpoint_suspends, handing_back};
use quarn_value::{CallFuture, RtCx, RtError, Span, Value, end_run_if_stop_requested, internal_error};
use std::collections::BTreeMap;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

/// Pending once, then ready. A `Pending` under plain `block_on` only makes
/// the executor poll the whole chain of nested calls again, a cost that
/// grows with the call depth and that nothing can observe; so the checkpoint
/// yields at every step only to the arms of a join, and to a paced executor
/// where its slice ends (a tick). Every `while` and `loop` step awaits one,
/// so it is also where a requested stop ends the run.
#[must_use = "a checkpoint does nothing unless awaited"]
pub struct Checkpoint {
    yielded: bool,
}

pub fn checkpoint() -> Checkpoint {
    Checkpoint { yielded: false }
}

impl Future for Checkpoint {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        end_run_if_stop_requested();
        if self.yielded || !checkpoint_suspends() {
            return Poll::Ready(());
        }
        self.yielded = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

/// One arm: it counts its calls from the depth at which the `concurrent`
/// expression started, whatever its siblings do.
struct DepthScoped {
    inner: Option<CallFuture>,
    cx: RtCx,
    saved_depth: usize,
}

pub fn depth_scoped(inner: CallFuture, cx: RtCx) -> CallFuture {
    let saved_depth = cx.call_depth();
    Box::pin(DepthScoped { inner: Some(inner), cx, saved_depth })
}

impl DepthScoped {
    /// Runs `f` with the arm's own depth installed, then restores the
    /// ambient one.
    fn in_scope<T>(&mut self, f: impl FnOnce(&mut Option<CallFuture>) -> T) -> T {
        let ambient = self.cx.call_depth();
        self.cx.set_call_depth(self.saved_depth);
        let out = f(&mut self.inner);
        self.saved_depth = self.cx.call_depth();
        self.cx.set_call_depth(ambient);
        out
    }
}

impl Future for DepthScoped {
    type Output = Result<Value, RtError>;
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        let this = self.get_mut();
        if this.inner.is_none() {
            return Poll::Ready(Err(internal_error("DepthScoped polled after completion", Span::default())));
        }
        this.in_scope(|inner| {
            let Some(future) = inner else { return Poll::Pending };
            let out = future.as_mut().poll(cx);
            if out.is_ready() {
                *inner = None;
            }
            out
        })
    }
}

/// An abandoned arm is dropped under its own depth, so the call-depth
/// guards inside it lower the arm's count and not the enclosing one.
impl Drop for DepthScoped {
    fn drop(&mut self) {
        if self.inner.is_some() {
            self.in_scope(|inner| drop(inner.take()));
        }
    }
}

/// The arms still running, in source order, and the values of those that
/// finished, by name; two arms of one name keep the last finisher's value.
struct Arms {
    pending: Vec<(String, CallFuture)>,
    finished: BTreeMap<String, Value>,
}

/// What one arm did in a pass.
enum Step {
    Finished,
    Suspended,
    Failed(RtError),
}

impl Arms {
    fn new(arms: Vec<(String, CallFuture)>) -> Arms {
        Arms { pending: arms, finished: BTreeMap::new() }
    }

    /// Polls the arm at `at` once; a finished arm is recorded and leaves the
    /// list, so the next arm moves into its place.
    fn poll_arm(&mut self, at: usize, cx: &mut Context<'_>) -> Step {
        match self.pending[at].1.as_mut().poll(cx) {
            Poll::Pending => Step::Suspended,
            Poll::Ready(Err(e)) => Step::Failed(e),
            Poll::Ready(Ok(value)) => {
                let (name, _) = self.pending.remove(at);
                self.finished.insert(name, value);
                Step::Finished
            }
        }
    }

    fn record(&mut self) -> Value {
        Value::record(std::mem::take(&mut self.finished))
    }
}

struct Join {
    arms: Arms,
    /// Where the pass goes on after a hand-back.
    resume: usize,
}

/// All arms to completion: a record of their values ordered by name, or the
/// first error in polling order (the other arms are dropped with the join).
pub fn concurrent_join(arms: Vec<(String, CallFuture)>) -> impl Future<Output = Result<Value, RtError>> {
    Join { arms: Arms::new(arms), resume: 0 }
}

impl Future for Join {
    type Output = Result<Value, RtError>;
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        let this = self.get_mut();
        let _joining = Joining::enter();
        let mut at = std::mem::take(&mut this.resume);
        while at < this.arms.pending.len() {
            match this.arms.poll_arm(at, cx) {
                Step::Finished => {}
                Step::Suspended if handing_back() => {
                    this.resume = at;
                    return Poll::Pending;
                }
                Step::Suspended => at += 1,
                Step::Failed(e) => return Poll::Ready(Err(e)),
            }
        }
        if this.arms.pending.is_empty() { Poll::Ready(Ok(this.arms.record())) } else { Poll::Pending }
    }
}

struct TimedJoin {
    arms: Arms,
    cx: RtCx,
    ms: u64,
    deadline: Option<u64>,
    otherwise: CallFuture,
    driving_else: bool,
    /// Where the pass goes on after a hand-back.
    resume: usize,
}

/// `concurrent_join` with a deadline of the host's clock plus `ms`, fixed at
/// the first poll: an arm's error before the deadline ends the join; the
/// deadline (or an error at or after it) with arms pending abandons them and
/// hands over to the `else` future. An arm that finishes always counts.
pub fn concurrent_join_timeout(
    cx: RtCx,
    ms: u64,
    arms: Vec<(String, CallFuture)>,
    otherwise: CallFuture,
) -> impl Future<Output = Result<Value, RtError>> {
    TimedJoin { arms: Arms::new(arms), cx, ms, deadline: None, otherwise, driving_else: false, resume: 0 }
}

impl TimedJoin {
    fn past_deadline(&self, deadline: u64) -> bool {
        self.cx.host().now_millis() >= deadline
    }

    fn drive_else(&mut self, cx: &mut Context<'_>) -> Poll<Result<Value, RtError>> {
        self.driving_else = true;
        self.otherwise.as_mut().poll(cx)
    }
}

impl Future for TimedJoin {
    type Output = Result<Value, RtError>;
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        let this = self.get_mut();
        if this.driving_else {
            return this.otherwise.as_mut().poll(cx);
        }
        let _joining = Joining::enter();
        let deadline = *this.deadline.get_or_insert_with(|| this.cx.host().now_millis().saturating_add(this.ms));
        let mut at = std::mem::take(&mut this.resume);
        while at < this.arms.pending.len() {
            match this.arms.poll_arm(at, cx) {
                Step::Finished => {}
                // The arm's step is not over: the clock is read once it is.
                Step::Suspended if handing_back() => {
                    this.resume = at;
                    return Poll::Pending;
                }
                Step::Suspended => at += 1,
                Step::Failed(e) => {
                    if !this.past_deadline(deadline) {
                        return Poll::Ready(Err(e));
                    }
                    return this.drive_else(cx);
                }
            }
            if !this.arms.pending.is_empty() && this.past_deadline(deadline) {
                return this.drive_else(cx);
            }
        }
        if this.arms.pending.is_empty() { Poll::Ready(Ok(this.arms.record())) } else { Poll::Pending }
    }
}
