// The executor, checkpoints, depth scopes and the two joins: polling order,
// the first error, record order, deadlines on the host clock, and call
// depths of abandoned arms.
use crate::common::*;
use quarn_rt::*;
use std::cell::{Cell, RefCell};
use std::future::Future;
use std::pin::Pin;
use std::rc::Rc;
use std::sync::Arc;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::task::{Context, Poll, Wake, Waker};
use std::time::{Duration, Instant};

/// A waker that counts its wake-ups.
struct CountingWaker(AtomicUsize);

impl Wake for CountingWaker {
    fn wake(self: Arc<Self>) {
        self.0.fetch_add(1, Ordering::SeqCst);
    }
    fn wake_by_ref(self: &Arc<Self>) {
        self.0.fetch_add(1, Ordering::SeqCst);
    }
}

/// An arm: logs its name at every poll, suspends `yields` times, then
/// answers `result`.
fn arm(name: &'static str, yields: usize, result: Result<i64, &'static str>, log: &Rc<RefCell<Vec<String>>>) -> (String, CallFuture) {
    let log = log.clone();
    let future: CallFuture = Box::pin(async move {
        log.borrow_mut().push(name.to_owned());
        for _ in 0..yields {
            checkpoint().await;
            log.borrow_mut().push(name.to_owned());
        }
        result.map(Value::Int).map_err(|m| fault(codes::GUARD_TYPE, m, SPAN))
    });
    (name.to_owned(), future)
}

fn forever() -> CallFuture {
    Box::pin(async {
        loop {
            checkpoint().await;
        }
    })
}

fn poll_once<F: Future + Unpin>(future: &mut F, waker: &Waker) -> Poll<F::Output> {
    Pin::new(future).poll(&mut Context::from_waker(waker))
}

fn value_text(r: Result<Value, RtError>) -> String {
    outcome(r)
}

#[test]
fn block_on_polls_again_at_once_until_ready() {
    struct Countdown(usize, Rc<Cell<usize>>);
    impl Future for Countdown {
        type Output = &'static str;
        fn poll(mut self: Pin<&mut Self>, _cx: &mut Context<'_>) -> Poll<&'static str> {
            self.1.set(self.1.get() + 1);
            if self.0 == 0 {
                return Poll::Ready("done");
            }
            self.0 -= 1;
            Poll::Pending
        }
    }
    let polls = Rc::new(Cell::new(0));
    let start = Instant::now();
    assert_eq!(block_on(Countdown(100_000, polls.clone())), "done");
    assert_eq!(polls.get(), 100_001);
    assert!(start.elapsed() < Duration::from_secs(5));
}

#[test]
fn block_on_until_a_passed_deadline_answers_without_polling() {
    let polled = Rc::new(Cell::new(false));
    let flag = polled.clone();
    let past = Instant::now();
    std::thread::sleep(Duration::from_millis(2));
    let r = block_on_until(past, async move { flag.set(true) });
    assert_eq!(r, Err(DeadlineExceeded));
    assert!(!polled.get());
    assert_eq!(block_on(async { 5 }), 5);
    let later = Instant::now() + Duration::from_secs(60);
    assert_eq!(block_on_until(later, async { 6 }), Ok(6));
    // A deadline stops a loop that reaches checkpoints.
    let soon = Instant::now() + Duration::from_millis(20);
    assert_eq!(block_on_until(soon, forever()).err(), Some(DeadlineExceeded));
}

#[test]
fn under_a_join_a_checkpoint_is_pending_once_and_wakes_its_waker() {
    let counting = Arc::new(CountingWaker(AtomicUsize::new(0)));
    let waker = Waker::from(counting.clone());
    let log = Rc::new(RefCell::new(Vec::new()));
    let mut join = Box::pin(concurrent_join(vec![arm("a", 1, Ok(1), &log)]));
    assert!(poll_once(&mut join, &waker).is_pending());
    assert_eq!(counting.0.load(Ordering::SeqCst), 1);
    assert!(matches!(poll_once(&mut join, &waker), Poll::Ready(Ok(_))));
    assert_eq!(counting.0.load(Ordering::SeqCst), 1);
    // Outside any join it completes at once: nothing could run meanwhile.
    let mut alone = checkpoint();
    assert!(poll_once(&mut alone, &waker).is_ready());
}

/// A loop that never ends, stepping through ticks only (a `for` walk or a
/// chain of calls).
fn ticking_forever() -> CallFuture {
    Box::pin(async {
        loop {
            tick().await;
        }
    })
}

/// Polls `future` until it is ready, counting the polls.
fn poll_to_end<F: Future + Unpin>(future: &mut F, waker: &Waker) -> (F::Output, usize) {
    let mut polls = 1;
    loop {
        if let Poll::Ready(out) = poll_once(future, waker) {
            return (out, polls);
        }
        polls += 1;
    }
}

#[test]
fn paced_a_loop_hands_back_the_thread_once_a_slice_is_over_and_ends_at_the_deadline() {
    for (form, endless) in [("checkpoints", forever as fn() -> CallFuture), ("ticks", ticking_forever)] {
        let counting = Arc::new(CountingWaker(AtomicUsize::new(0)));
        let waker = Waker::from(counting.clone());
        let started = Instant::now();
        let mut looping = paced(started + Duration::from_millis(60), endless());
        // One slice: pending after a few milliseconds of steps, its waker woken.
        assert!(poll_once(&mut looping, &waker).is_pending(), "{form}");
        let slice = started.elapsed();
        assert!(slice >= Duration::from_millis(1) && slice < Duration::from_millis(40), "{form}: a slice of {slice:?}");
        assert_eq!(counting.0.load(Ordering::SeqCst), 1, "{form}");
        // A handful of slices later, the deadline.
        let (out, polls) = poll_to_end(&mut looping, &waker);
        let took = started.elapsed();
        assert!(out.is_err(), "{form}");
        assert!(took >= Duration::from_millis(60) && took < Duration::from_millis(400), "{form}: ended after {took:?}");
        assert!((3..100).contains(&polls), "{form}: {polls} polls");
    }
    // Outside a paced poll neither suspends: nothing else could run.
    let waker = Waker::noop();
    assert!(poll_once(&mut tick(), waker).is_ready());
    assert!(poll_once(&mut checkpoint(), waker).is_ready());
    // A program that finishes answers its value through the wrapper, and a
    // deadline already past answers without polling.
    let log = Rc::new(RefCell::new(Vec::new()));
    let (_, finishing) = arm("a", 2, Ok(7), &log);
    let far = Instant::now() + Duration::from_secs(60);
    assert_eq!(poll_to_end(&mut paced(far, finishing), waker).0.map(value_text), Ok("7".to_owned()));
    let (_, never) = arm("b", 0, Ok(8), &log);
    assert!(poll_once(&mut paced(Instant::now(), never), waker).is_ready());
    assert_eq!(*log.borrow(), ["a", "a", "a"]);
}

/// Two arms logging their steps: `b` only checkpoints; `a`, polled second,
/// ticks for `spin` between its checkpoints, long enough to hand the
/// thread back when paced.
fn spinning_arms(log: &Rc<RefCell<Vec<String>>>, spin: Duration) -> Vec<(String, CallFuture)> {
    let ticking = {
        let log = log.clone();
        let future: CallFuture = Box::pin(async move {
            for step in 0..4 {
                log.borrow_mut().push(format!("a{step}"));
                let until = Instant::now() + spin;
                while Instant::now() < until {
                    tick().await;
                }
                checkpoint().await;
            }
            Ok(Value::Int(1))
        });
        ("a".to_owned(), future)
    };
    let stepping = {
        let log = log.clone();
        let future: CallFuture = Box::pin(async move {
            for step in 0..4 {
                log.borrow_mut().push(format!("b{step}"));
                checkpoint().await;
            }
            Ok(Value::Int(2))
        });
        ("b".to_owned(), future)
    };
    vec![stepping, ticking]
}

#[test]
fn handing_the_thread_back_inside_a_join_keeps_the_order_of_its_arms() {
    // Unpaced, the arms alternate at their checkpoints.
    let plain = Rc::new(RefCell::new(Vec::new()));
    assert_eq!(value_text(block_on(concurrent_join(spinning_arms(&plain, Duration::from_millis(5))))), "{ a: 1, b: 2 }");
    // Paced, `a` hands the thread back in the middle of its steps several
    // times; each pass goes on where it stopped, so `b` steps exactly as
    // often and in the same places.
    let paced_log = Rc::new(RefCell::new(Vec::new()));
    let (_, cx) = run_context();
    let join: CallFuture = Box::pin(concurrent_join(spinning_arms(&paced_log, Duration::from_millis(5))));
    let timed: CallFuture = Box::pin(concurrent_join_timeout(cx, 60_000, spinning_arms(&paced_log, Duration::from_millis(5)), else_value(-1)));
    let waker = Waker::noop();
    for joined in [join, timed] {
        let (out, polls) = poll_to_end(&mut paced(Instant::now() + Duration::from_secs(60), joined), waker);
        assert_eq!(out.map(value_text), Ok("{ a: 1, b: 2 }".to_owned()));
        // More polls than passes: the hand-backs.
        assert!(polls > 6, "{polls} polls");
    }
    let once: Vec<String> = plain.borrow().clone();
    assert_eq!(*paced_log.borrow(), [once.clone(), once].concat());
}

#[test]
fn each_pass_polls_every_pending_arm_once_in_source_order() {
    let log = Rc::new(RefCell::new(Vec::new()));
    let arms = vec![arm("b", 2, Ok(2), &log), arm("a", 0, Ok(1), &log), arm("c", 1, Ok(3), &log)];
    assert_eq!(value_text(block_on(concurrent_join(arms))), "{ a: 1, b: 2, c: 3 }");
    assert_eq!(*log.borrow(), ["b", "a", "c", "b", "c", "b"]);
}

#[test]
fn the_first_error_in_polling_order_wins_even_behind_a_spinning_arm() {
    let log = Rc::new(RefCell::new(Vec::new()));
    let counting = Arc::new(CountingWaker(AtomicUsize::new(0)));
    let waker = Waker::from(counting);
    let arms = vec![("spin".to_owned(), forever()), arm("late", 1, Err("late"), &log), arm("bad", 0, Err("first"), &log)];
    let mut join = Box::pin(concurrent_join(arms));
    match poll_once(&mut join, &waker) {
        Poll::Ready(r) => assert_eq!(value_text(r), "QRN5001: first"),
        Poll::Pending => panic!("the failing arm ends the join in the first pass"),
    }
}

#[test]
fn equal_names_keep_the_last_finisher_and_no_arms_make_an_empty_record() {
    let log = Rc::new(RefCell::new(Vec::new()));
    let arms = vec![arm("x", 1, Ok(1), &log), arm("x", 0, Ok(2), &log)];
    assert_eq!(value_text(block_on(concurrent_join(arms))), "{ x: 1 }");
    assert!(matches!(block_on(concurrent_join(Vec::new())), Ok(Value::Record(ref r)) if r.is_empty()));
    let (_, cx) = run_context();
    let else_ran = Rc::new(Cell::new(false));
    let flag = else_ran.clone();
    let otherwise: CallFuture = Box::pin(async move {
        flag.set(true);
        Ok(Value::Int(-1))
    });
    assert!(matches!(block_on(concurrent_join_timeout(cx, 0, Vec::new(), otherwise)), Ok(Value::Record(ref r)) if r.is_empty()));
    assert!(!else_ran.get());
}

#[test]
fn ten_thousand_arms_finish_into_one_record() {
    let arms: Vec<(String, CallFuture)> = (0..10_000)
        .map(|n| {
            let future: CallFuture = Box::pin(async move {
                checkpoint().await;
                Ok(Value::Int(n))
            });
            (format!("a{n:05}"), future)
        })
        .collect();
    let Ok(Value::Record(ref r)) = block_on(concurrent_join(arms)) else { panic!("not a record") };
    assert_eq!((r.len(), r.get("a09999").map(render)), (10_000, Some("9999".to_owned())));
}

fn else_value(v: i64) -> CallFuture {
    Box::pin(async move { Ok(Value::Int(v)) })
}

#[test]
fn a_timed_join_hands_over_to_else_at_the_deadline_of_the_host_clock() {
    let log = Rc::new(RefCell::new(Vec::new()));
    let counting = Arc::new(CountingWaker(AtomicUsize::new(0)));
    let waker = Waker::from(counting);
    // 0 ms: the else value right after the first arm's first poll; the second
    // arm, which could finish, is never polled.
    let (_, cx) = run_context();
    let arms = vec![("spin".to_owned(), forever()), arm("quick", 0, Ok(1), &log)];
    let mut join = Box::pin(concurrent_join_timeout(cx.clone(), 0, arms, else_value(-1)));
    assert!(matches!(poll_once(&mut join, &waker), Poll::Ready(Ok(Value::Int(-1)))));
    assert!(log.borrow().is_empty());
    // ...unless that poll finished the last pending arm: it counts.
    let arms = vec![arm("only", 0, Ok(4), &log)];
    assert_eq!(value_text(block_on(concurrent_join_timeout(cx.clone(), 0, arms, else_value(-1)))), "{ only: 4 }");
    // An error before the deadline ends the join; at or after it, the else
    // value is the result.
    let (host, cx) = run_context();
    let arms = vec![arm("bad", 0, Err("boom"), &log)];
    assert_eq!(value_text(block_on(concurrent_join_timeout(cx.clone(), 5, arms, else_value(-1)))), "QRN5001: boom");
    host.tick.set(10);
    let arms = vec![arm("slow", 1, Err("late"), &log)];
    assert_eq!(value_text(block_on(concurrent_join_timeout(cx.clone(), 5, arms, else_value(-2)))), "-2");
    // A clock that never moves: any timeout above 0 never fires.
    host.tick.set(0);
    let arms = vec![arm("a", 3, Ok(1), &log), arm("b", 1, Ok(2), &log)];
    assert_eq!(value_text(block_on(concurrent_join_timeout(cx.clone(), 1, arms, else_value(-1)))), "{ a: 1, b: 2 }");
    // The deadline saturates instead of wrapping round to the past.
    host.clock.set(u64::MAX - 1);
    let arms = vec![arm("a", 2, Ok(1), &log)];
    assert_eq!(value_text(block_on(concurrent_join_timeout(cx, 10, arms, else_value(-1)))), "{ a: 1 }");
}

/// A closure f(n) that nests n calls deep and then suspends forever.
fn nest_then_spin() -> Value {
    recursive(|cx, f, n| {
        Box::pin(async move {
            if n == 0 {
                loop {
                    checkpoint().await;
                }
            }
            call_value(f, vec![Value::Int(n - 1)], cx.clone(), SPAN).await
        })
    })
}

#[test]
fn arms_count_their_own_depth_and_abandoned_arms_leave_the_enclosing_one() {
    on_large_stack(|| {
        for (ambient, levels) in [(3usize, 5i64), (0, 990), (500, 499)] {
            let (_, cx) = run_context();
            cx.set_call_depth(ambient);
            let f = nest_then_spin();
            let deep = depth_scoped(call_value(f, vec![Value::Int(levels)], cx.clone(), SPAN), cx.clone());
            let reader = cx.clone();
            let seen = depth_scoped(
                Box::pin(async move {
                    checkpoint().await;
                    Ok(Value::Int(reader.call_depth() as i64))
                }),
                cx.clone(),
            );
            let arms = vec![("deep".to_owned(), deep), ("seen".to_owned(), seen)];
            let r = block_on(concurrent_join_timeout(cx.clone(), 0, arms, else_value(-1)));
            assert_eq!(value_text(r), "-1");
            assert_eq!(cx.call_depth(), ambient, "after abandoning {levels} levels");
        }
    });
    // A sibling reads the block's depth, not the depth its neighbour reached.
    let (host, cx) = run_context();
    host.tick.set(0);
    cx.set_call_depth(7);
    let f = nest_then_spin();
    let deep = depth_scoped(call_value(f, vec![Value::Int(4)], cx.clone(), SPAN), cx.clone());
    let reader = {
        let cx2 = cx.clone();
        depth_scoped(Box::pin(async move {
            checkpoint().await;
            Ok(Value::Int(cx2.call_depth() as i64))
        }), cx.clone())
    };
    let arms = vec![("deep".to_owned(), deep), ("reader".to_owned(), reader)];
    let counting = Arc::new(CountingWaker(AtomicUsize::new(0)));
    let waker = Waker::from(counting);
    let mut join = Box::pin(concurrent_join_timeout(cx.clone(), 1_000, arms, else_value(-1)));
    for _ in 0..3 {
        assert!(poll_once(&mut join, &waker).is_pending());
        assert_eq!(cx.call_depth(), 7);
    }
    drop(join);
    assert_eq!(cx.call_depth(), 7);
}

#[test]
fn a_depth_scope_polled_after_completion_answers_an_internal_error() {
    let (_, cx) = run_context();
    let mut scoped = depth_scoped(Box::pin(async { Ok(Value::Int(1)) }), cx);
    let waker = Waker::noop();
    assert!(matches!(poll_once(&mut scoped, waker), Poll::Ready(Ok(Value::Int(1)))));
    match poll_once(&mut scoped, waker) {
        Poll::Ready(Err(e)) => assert_eq!((e.code, e.message.as_str()), (codes::GUARD_UNIMPLEMENTED, "internal error: DepthScoped polled after completion")),
        _ => panic!("expected the internal error"),
    }
}

#[test]
fn an_arm_that_never_yields_runs_to_its_end_in_its_first_poll() {
    let (host, cx) = run_context();
    host.tick.set(1);
    let busy: CallFuture = Box::pin(async {
        let mut n = 0i64;
        for i in 0..100_000 {
            n = n.wrapping_add(i);
        }
        Ok(Value::Int(n))
    });
    let otherwise: CallFuture = Box::pin(async { Ok(Value::Int(-1)) });
    let r = block_on(concurrent_join_timeout(cx, 0, vec![("busy".to_owned(), busy)], otherwise));
    assert_eq!(outcome(r), "{ busy: 4999950000 }");
}

// A stop requested from outside ends the run at its next loop step (a
// `while`'s checkpoint or the next element of a `for` walk): what the run
// printed is written out first, and the process exits with 128 + the
// signal. The exit ends the whole process, so each run happens in a child:
// this test program started again for that test alone.
const STOP_CHILD: &str = "QUARN_RT_TEST_STOP_CHILD";

/// Requests a stop in a child, then reaches the loop step `step` names.
fn run_stopped_child(step: &str) {
    assert!(!request_stop(0), "no signal is no request");
    assert_eq!(stop_requested(), 0);
    let span = Span::new(FileId(0), 0, 0);
    // Taken before the request: a walk already under way is stopped too.
    let mut walk = match step {
        "range" => for_items(&make_range(Value::Int(0), Value::Int(3), false, None, span).unwrap(), span).unwrap(),
        "array" => for_items(&Value::array(vec![Value::Int(1), Value::Int(2)]), span).unwrap(),
        _ => for_items(&Value::array(Vec::new()), span).unwrap(),
    };
    assert!(request_stop(15));
    assert!(!request_stop(2), "a second request finds one made");
    assert_eq!(stop_requested(), 15);
    on_stop_write_out(|| println!("written out"));
    match step {
        "checkpoint" => block_on(async {
            checkpoint().await;
        }),
        _ => {
            walk.next();
        }
    }
    println!("ran past the {step}");
}

#[test]
fn a_requested_stop_ends_the_run_at_the_next_loop_step() {
    if let Some(step) = std::env::var_os(STOP_CHILD) {
        run_stopped_child(&step.to_string_lossy());
        return;
    }
    for step in ["checkpoint", "range", "array"] {
        let child = std::process::Command::new(std::env::current_exe().expect("the test program"))
            .args(["--exact", "concurrency::a_requested_stop_ends_the_run_at_the_next_loop_step", "--nocapture"])
            .env(STOP_CHILD, step)
            .output()
            .expect("the child runs");
        let stdout = String::from_utf8_lossy(&child.stdout);
        assert_eq!(child.status.code(), Some(128 + 15), "{step}: {stdout}{}", String::from_utf8_lossy(&child.stderr));
        assert!(stdout.contains("written out\n"), "{step}: {stdout}");
        assert!(!stdout.contains("ran past"), "{step}: {stdout}");
    }
}

#[test]
fn without_a_stop_request_a_checkpoint_only_passes() {
    assert_eq!(stop_requested(), 0);
    assert_eq!(block_on(async {
        checkpoint().await;
        7
    }), 7);
}
