// The executor of generated programs: drives one future to completion on the
// calling thread. A `Pending` is a cooperative yield, never a wait, so it
// polls again at once; nothing parks or sleeps.
use std::future::Future;
use std::pin::pin;
use std::task::{Context, Poll, Waker};
use std::time::Instant;

/// What `block_on_until` answers when the deadline came first.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct DeadlineExceeded;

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
/// poll; returning drops the future, which is the only cancellation. A
/// future that never yields cannot be stopped.
pub fn block_on_until<F: Future>(deadline: Instant, future: F) -> Result<F::Output, DeadlineExceeded> {
    let mut future = pin!(future);
    let mut cx = Context::from_waker(Waker::noop());
    // Checkpoints must yield here, or the deadline would never be seen.
    let _yielding = crate::concurrent::Cooperative::enter();
    loop {
        if Instant::now() >= deadline {
            return Err(DeadlineExceeded);
        }
        if let Poll::Ready(output) = future.as_mut().poll(&mut cx) {
            return Ok(output);
        }
    }
}
