// Memory that ran out, as the program's allocator reports it when it gives
// up its reserve: every growth is refused until the reserve is held again,
// a paced program is stopped where it next hands the thread back, and a
// program's entry may ask for the stop of the whole run instead. A test
// program of its own: the state is the process's, and one test changes it.
use quarn_rt::*;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll, Waker};
use std::time::{Duration, Instant};

fn ticking_forever() -> CallFuture {
    Box::pin(async {
        loop {
            tick().await;
        }
    })
}

fn poll_once<F: Future + Unpin>(future: &mut F) -> Poll<F::Output> {
    Pin::new(future).poll(&mut Context::from_waker(Waker::noop()))
}

#[test]
fn memory_that_ran_out_refuses_growth_and_stops_the_paced_program() {
    let far = Instant::now() + Duration::from_secs(60);
    let mut full: Vec<Value> = Vec::with_capacity(4);
    full.extend([Value::Int(1), Value::Int(2), Value::Int(3), Value::Int(4)]);
    let mut text = String::from("abcd");
    text.shrink_to_fit();
    assert!(!memory_exhausted());

    note_memory_exhausted();
    assert!(memory_exhausted());
    // Growth that would allocate is refused, whatever its size; what fits
    // the storage already there is not.
    assert_eq!(grow_push(&mut full, Value::Int(5)), Err(OutOfMemory));
    assert_eq!(grow_reserve(&mut full, 1), Err(OutOfMemory));
    assert_eq!(grow_insert(&mut full, 0, Value::Int(0)), Err(OutOfMemory));
    assert_eq!(vec_with_capacity::<Value>(1 << 20).err(), Some(OutOfMemory));
    assert_eq!(grow_push_str(&mut text, "e"), Err(OutOfMemory));
    assert_eq!(text_with_capacity(1 << 20).err(), Some(OutOfMemory));
    assert_eq!(full.len(), 4);
    full.pop();
    assert_eq!(grow_push(&mut full, Value::Int(9)), Ok(()));
    // A paced program is stopped at its first hand-back, long before its
    // slice would end; one that finishes at once still answers its value.
    let started = Instant::now();
    let mut looping = paced(far, ticking_forever());
    assert!(matches!(poll_once(&mut looping), Poll::Ready(Err(PacedStop::OutOfMemory))));
    assert!(started.elapsed() < Duration::from_millis(2), "stopped after {:?}", started.elapsed());
    let done: CallFuture = Box::pin(async { Ok(Value::Int(7)) });
    assert!(matches!(poll_once(&mut paced(far, done)), Poll::Ready(Ok(Ok(Value::Int(7))))));
    // Unpaced, nothing suspends: the run's entry decides how it ends.
    assert!(poll_once(&mut tick()).is_ready());
    assert_eq!(stop_requested(), 0);

    memory_recovered();
    assert!(!memory_exhausted());
    assert_eq!(grow_push(&mut full, Value::Int(5)), Ok(()));
    assert_eq!(grow_push_str(&mut text, "e"), Ok(()));
    let mut looping = paced(Instant::now() + Duration::from_millis(30), ticking_forever());
    assert!(poll_once(&mut looping).is_pending(), "a slice of steps, then the thread handed back");

    // A program's entry has the run end at its next loop step instead.
    stop_run_when_memory_runs_out();
    note_memory_exhausted();
    assert_eq!(stop_requested(), STOP_OUT_OF_MEMORY);
    assert!(!request_stop(15), "a later signal finds the stop requested");
}
