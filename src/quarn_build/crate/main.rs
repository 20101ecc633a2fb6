// The entry of a generated native program: it installs the host, runs the
// generated module and turns its outcome into the exit status.
#![recursion_limit = "2048"]
#![allow(unused, unreachable_code, unused_braces, non_snake_case)]

use std::process::ExitCode;
use std::rc::Rc;

use quarn_rt::Value;

mod emitted;

// A debug build of the generated code takes kilobytes of stack for every
// Quarn call (each is a boxed future polled inside its caller), so the
// program runs on a thread whose stack holds the language's full call depth:
// going deeper is the recursion stop, never a stack overflow.
const CALL_DEPTH_STACK_BYTES: usize = 256 << 20;

// Values nested through options, results and enum payloads alone (a list
// built in a loop) are released one level per native frame, a few hundred
// bytes each in a debug build: a stack this large holds the release of a
// value nested ten million levels deep. Its pages are only touched by what
// runs that deep, so it costs address space, not memory; where even that is
// refused (an address-space limit), the program runs on the smaller stack.
const DEEP_VALUE_STACK_BYTES: usize = if cfg!(target_pointer_width = "64") { (4u64 << 30) as usize } else { CALL_DEPTH_STACK_BYTES };

fn main() -> ExitCode {
    allocator::keep_freed_memory();
    memory_reserve::take();
    quarn_rt::stop_run_when_memory_runs_out();
    stop_signals::install();
    let started = std::thread::Builder::new()
        .stack_size(DEEP_VALUE_STACK_BYTES)
        .spawn(run_program)
        .or_else(|_| std::thread::Builder::new().stack_size(CALL_DEPTH_STACK_BYTES).spawn(run_program));
    match started {
        // A panic has printed its own message.
        Ok(program) => program.join().unwrap_or(ExitCode::FAILURE),
        Err(error) => {
            eprintln!("quarn: cannot start the program: {error}");
            ExitCode::FAILURE
        }
    }
}

fn run_program() -> ExitCode {
    let host_impl = __HOST_INIT__;
    let host = Rc::new(output_as_started(host_impl).ending_on_lost_output(end_on_lost_output));
    let flushed = host.clone();
    quarn_rt::on_stop_write_out(move || flushed.flush());
    let outcome = if emitted::QUARN_EXPLICIT_MAIN {
        let stdin = match quarn_rt::Host::input(&*host) {
            Ok(text) => text,
            Err(message) => {
                eprintln!("quarn: {message}");
                return ExitCode::FAILURE;
            }
        };
        let args: Vec<String> = std::env::args_os().skip(1).map(|a| a.to_string_lossy().into_owned()).collect();
        emitted::run_with_host_and_input(host.clone(), args, stdin)
    } else {
        emitted::run_with_host(host.clone())
    };
    // Printed lines are written out before anything on standard error.
    host.flush();
    let mut status = match outcome {
        quarn_rt::RunOutcome::Completed(value) if emitted::QUARN_EXPLICIT_MAIN => explicit_main_exit(&value),
        quarn_rt::RunOutcome::Completed(_) => 0,
        // Not a fault of the program's: the run ends as `quarn run` ends
        // when its allocations fail.
        quarn_rt::RunOutcome::Faulted(error) if error.is_out_of_memory() => {
            eprintln!("quarn: out of memory");
            1
        }
        quarn_rt::RunOutcome::Faulted(error) => {
            eprintln!("quarn fault: {}", error.message);
            1
        }
    };
    if host.output_failed() {
        eprintln!("quarn: cannot write to standard output");
        if status == 0 {
            status = 1;
        }
    }
    ExitCode::from(status)
}

// The host without standard output when the process started without it.
fn output_as_started(host: quarn_host_native::NativeHost) -> quarn_host_native::NativeHost {
    if closed_at_start::stdout() { host.without_output() } else { host }
}

// Standard output that fails while the program runs ends the run there, as
// `quarn run` does: nothing more of the program runs, not even what it
// deferred, and whatever status it would have given is lost.
fn end_on_lost_output() -> ! {
    eprintln!("quarn: cannot write to standard output");
    std::process::exit(1)
}

// The exit status an explicit `main`'s result asks for; a result that is not
// `Ok` of an int from 0 to 255 says why on standard error and gives 1.
fn explicit_main_exit(result: &Value) -> u8 {
    let line = match result {
        Value::Ok(n) => match &**n {
            Value::Int(code) => match u8::try_from(*code) {
                Ok(code) => return code,
                Err(_) => format!("quarn: explicit main returned exit code {code}; expected 0..255"),
            },
            other => format!("quarn: explicit main returned `Ok({})`; expected `Ok(int)`", other.kind()),
        },
        Value::Err(e) => match &**e {
            Value::Str(text) => text.to_string(),
            other => format!("quarn: explicit main returned `Err({})`; expected `Err(string)`", other.kind()),
        },
        other => format!("quarn: explicit main returned `{}`; expected `Result<int, string>`", other.kind()),
    };
    eprintln!("{line}");
    1
}

__MEMORY_RESERVE__
// Standard output closed when the process starts is open on `/dev/null` by
// the time `main` runs: the Rust start-up opens it there, so that no file the
// program opens takes its number. Looked at before that, from the process's
// initialisers, it is a stream that fails, as `quarn run` finds it.
#[cfg(target_os = "linux")]
mod closed_at_start {
    use std::sync::atomic::{AtomicBool, Ordering};

    unsafe extern "C" {
        fn fcntl(fd: i32, command: i32, ...) -> i32;
    }

    const F_GETFD: i32 = 1;
    static STDOUT: AtomicBool = AtomicBool::new(false);

    extern "C" fn note() {
        // SAFETY: asking for a descriptor's flags changes nothing.
        if unsafe { fcntl(1, F_GETFD) } == -1 {
            STDOUT.store(true, Ordering::SeqCst);
        }
    }

    #[used]
    #[unsafe(link_section = ".init_array")]
    static NOTE: extern "C" fn() = note;

    pub fn stdout() -> bool {
        STDOUT.load(Ordering::SeqCst)
    }
}

#[cfg(not(target_os = "linux"))]
mod closed_at_start {
    pub fn stdout() -> bool {
        false
    }
}

// An interrupt, termination or hangup signal asks the program to stop at
// its next loop step, so that what it printed is still written out; a
// second one ends the process at once, and a program that reaches no step
// (waiting on input that never comes) ends a few seconds after the first.
mod stop_signals {
    use std::io::Read;
    use std::os::fd::AsRawFd;
    use std::sync::atomic::{AtomicI32, Ordering};

    unsafe extern "C" {
        fn signal(number: i32, handler: usize) -> usize;
        fn raise(number: i32) -> i32;
        fn write(fd: i32, bytes: *const u8, count: usize) -> isize;
        fn _exit(status: i32) -> !;
    }

    const SIGHUP: i32 = 1;
    const SIGINT: i32 = 2;
    const SIGTERM: i32 = 15;
    const SIG_DFL: usize = 0;
    const GRACE: std::time::Duration = std::time::Duration::from_secs(3);

    // The end of a socket pair the watchdog waits on, once it runs.
    static WAKE_WATCHDOG: AtomicI32 = AtomicI32::new(-1);

    extern "C" fn on_signal(number: i32) {
        if quarn_rt::request_stop(number) {
            let fd = WAKE_WATCHDOG.load(Ordering::SeqCst);
            if fd >= 0 {
                // SAFETY: writing one byte from a live buffer is async-signal-safe.
                unsafe { write(fd, [0u8].as_ptr(), 1) };
            }
            return;
        }
        // SAFETY: restoring the default action and raising the signal again
        // are async-signal-safe; the process ends as the signal asks.
        unsafe {
            signal(number, SIG_DFL);
            raise(number);
        }
    }

    fn start_watchdog() -> std::io::Result<()> {
        let (mut waiting, waking) = std::os::unix::net::UnixStream::pair()?;
        std::thread::Builder::new().stack_size(64 << 10).spawn(move || {
            let mut byte = [0u8];
            while matches!(waiting.read(&mut byte), Err(ref e) if e.kind() == std::io::ErrorKind::Interrupted) {}
            if quarn_rt::stop_requested() == 0 {
                return;
            }
            std::thread::sleep(GRACE);
            // SAFETY: ends the process without running exit handlers,
            // which a program blocked in a write could hold up.
            unsafe { _exit(128 + quarn_rt::stop_requested()) }
        })?;
        WAKE_WATCHDOG.store(waking.as_raw_fd(), Ordering::SeqCst);
        // The handler writes to it for the rest of the process.
        std::mem::forget(waking);
        Ok(())
    }

    pub fn install() {
        // A program that runs without its watchdog still runs; the user is
        // told that a signal may not end it.
        if let Err(error) = start_watchdog() {
            eprintln!("quarn: cannot start the signal watchdog: {error}; a signal will not end a program that waits on input");
        }
        for number in [SIGINT, SIGTERM, SIGHUP] {
            // SAFETY: the handler only does async-signal-safe work.
            unsafe { signal(number, on_signal as extern "C" fn(i32) as usize) };
        }
    }
}

// Memory the program frees stays with the process for its next allocation.
// An allocator that gave every freed stretch above a small threshold back to
// the system would take it again, one page fault per page, as soon as the
// next array grows: a loop that builds and drops a few thousand values
// spends most of its time in those faults. So every thread allocates from the
// one main arena (a thread's own arena lives in fixed-size mappings that
// cannot hold a large array and are given back as they empty), and no block
// gets a mapping of its own, however large: an array of a million values
// would otherwise be mapped afresh, and copied, each time it grows and
// unmapped when dropped. Freed memory above the top is kept up to 1 GiB.
#[cfg(all(target_os = "linux", target_env = "gnu"))]
mod allocator {
    unsafe extern "C" {
        fn mallopt(parameter: i32, value: i32) -> i32;
    }

    const M_TRIM_THRESHOLD: i32 = -1;
    const M_TOP_PAD: i32 = -2;
    const M_MMAP_THRESHOLD: i32 = -3;
    const M_MMAP_MAX: i32 = -4;
    const M_ARENA_MAX: i32 = -8;

    pub fn keep_freed_memory() {
        // SAFETY: setting the allocator's parameters has no other effect;
        // the allocator keeps its own lock. A refused setting (0) leaves
        // that parameter as it was, which is only slower.
        unsafe {
            mallopt(M_ARENA_MAX, 1);
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            mallopt(M_TOP_PAD, 16 << 20);
        }
    }
}

#[cfg(not(all(target_os = "linux", target_env = "gnu")))]
mod allocator {
    pub fn keep_freed_memory() {}
}
