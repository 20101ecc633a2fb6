// The entry of a generated HTTP service: the configuration compiled in from
// the package's [service] table (each value overridable on the command
// line), and the handler that turns each request into a call of the
// module's exported `handle` on a fresh host, and its result into the
// response.
#![recursion_limit = "2048"]
#![allow(unused, unreachable_code, unused_braces, non_snake_case)]

use std::io::Write;
use std::process::ExitCode;
use std::rc::Rc;
use std::time::Duration;

use quarn_host_http::{HandlerFault, HandlerFaultKind, HandlerFuture, HostConfig, OwnedRequest, OwnedResponse};

mod emitted;

// A debug build of the generated code takes kilobytes of stack for every
// Quarn call (each is a boxed future polled inside its caller), so the
// service runs on a thread whose stack holds the language's full call depth:
// a handler going deeper stops with the recursion fault, answered 500, never
// with a stack overflow that would end the service.
const CALL_DEPTH_STACK_BYTES: usize = 256 << 20;

// Values nested through options, results and enum payloads alone are
// released one level per native frame: this stack holds the release of a
// value nested ten million levels deep. Its pages are only touched by what
// runs that deep; where the address space is refused, the smaller one.
const DEEP_VALUE_STACK_BYTES: usize = if cfg!(target_pointer_width = "64") { (4u64 << 30) as usize } else { CALL_DEPTH_STACK_BYTES };

const HELP: &str = "Quarn bounded HTTP service

USAGE:
    program [OPTIONS]

OPTIONS:
    --print-config
    --bind <ip>
    --port <1..65535>
    --workers <1..64>
    --max-connections <1..4096>
    --queue-capacity <0..4096>
    --max-target-bytes <256..16384>
    --max-header-bytes <1024..65536>
    --max-headers <1..128>
    --max-body-bytes <0..16777216>
    --header-timeout-ms <100..60000>
    --body-timeout-ms <100..60000>
    --handler-timeout-ms <10..60000>
    --shutdown-grace-ms <0..60000>
    --log-format <text|json|off>
";

__HOST_FUNCTION__

__MEMORY_RESERVE__

// The heap of the service's allocations, from glibc. Every thread takes
// its memory from the one main arena: a thread's own arena lives in
// mappings of 64 MiB, each kept while any block in it lives, and a list of
// millions of small values that ran out of memory would leave its mappings
// behind, holding the address space a later request needs for one large
// block (which no such mapping can hold). In the one arena the freed
// memory is one region a large block can be cut from; and after a handler
// that ran out of memory or took a large block, the pages it freed go back
// to the system (`malloc_trim`), so the service's resident memory returns
// to what it was before that request.
#[cfg(all(target_os = "linux", target_env = "gnu"))]
mod heap {
    unsafe extern "C" {
        fn mallopt(parameter: i32, value: i32) -> i32;
        fn malloc_trim(pad: usize) -> i32;
    }

    const M_ARENA_MAX: i32 = -8;

    pub fn one_arena() {
        // SAFETY: setting the allocator's parameter has no other effect; a
        // refused setting leaves each thread its own arena.
        unsafe { mallopt(M_ARENA_MAX, 1) };
    }

    pub fn give_back() {
        // SAFETY: the allocator keeps its own lock; trimming only hands
        // free pages back.
        unsafe { malloc_trim(0) };
    }
}

#[cfg(not(all(target_os = "linux", target_env = "gnu")))]
mod heap {
    pub fn one_arena() {}
    pub fn give_back() {}
}

fn embedded_defaults() -> HostConfig {
    HostConfig {
        bind: __BIND__,
        port: __PORT__,
        workers: __WORKERS__,
        max_connections: __MAX_CONNECTIONS__,
        queue_capacity: __QUEUE_CAPACITY__,
        max_target_bytes: __MAX_TARGET_BYTES__,
        max_header_bytes: __MAX_HEADER_BYTES__,
        max_headers: __MAX_HEADERS__,
        max_body_bytes: __MAX_BODY_BYTES__,
        header_timeout: Duration::from_millis(__HEADER_TIMEOUT_MS__),
        body_timeout: Duration::from_millis(__BODY_TIMEOUT_MS__),
        handler_timeout: Duration::from_millis(__HANDLER_TIMEOUT_MS__),
        shutdown_grace: Duration::from_millis(__SHUTDOWN_GRACE_MS__),
        log_format: __LOG_FORMAT__,
    }
}

fn main() -> ExitCode {
    heap::one_arena();
    let args: Vec<String> = std::env::args_os().skip(1).map(|a| a.to_string_lossy().into_owned()).collect();
    if args.len() == 1 && (args[0] == "--help" || args[0] == "-h") {
        print!("{HELP}");
        return ExitCode::SUCCESS;
    }
    let print_config = args.iter().filter(|a| *a == "--print-config").count();
    if print_config > 1 {
        eprintln!("quarn-service: duplicate service option `--print-config`");
        return ExitCode::FAILURE;
    }
    let options = args.into_iter().filter(|a| a != "--print-config");
    let config = match embedded_defaults().with_args(options) {
        Ok(config) => config,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            return ExitCode::FAILURE;
        }
    };
    if print_config == 1 {
        return match config.effective_json() {
            Ok(text) => {
                let mut out = std::io::stdout().lock();
                if out.write_all(text.as_bytes()).and_then(|()| out.flush()).is_ok() { ExitCode::SUCCESS } else { ExitCode::FAILURE }
            }
            Err(error) => {
                eprintln!("quarn-service: {error}");
                ExitCode::FAILURE
            }
        };
    }
    let fallback = config.clone();
    let started = std::thread::Builder::new()
        .stack_size(DEEP_VALUE_STACK_BYTES)
        .spawn(move || serve_requests(config))
        .or_else(|_| std::thread::Builder::new().stack_size(CALL_DEPTH_STACK_BYTES).spawn(move || serve_requests(fallback)));
    match started {
        // A panic has printed its own message.
        Ok(service) => service.join().unwrap_or(ExitCode::FAILURE),
        Err(error) => {
            eprintln!("quarn-service: cannot start the service thread: {error}");
            ExitCode::FAILURE
        }
    }
}

fn serve_requests(config: HostConfig) -> ExitCode {
    memory_reserve::take();
    // The fixtures are read once; each request's host gets its own copy.
    let replay = quarn_extern_replay();
    let max_body_bytes = config.max_body_bytes;
    let handler_timeout = config.handler_timeout;
    let handler = move |request: OwnedRequest| -> HandlerFuture {
        Box::pin(answer(request, new_quarn_host(&replay), max_body_bytes, handler_timeout))
    };
    match quarn_host_http::serve(config, Rc::new(handler)) {
        Ok(()) => ExitCode::SUCCESS,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            ExitCode::FAILURE
        }
    }
}

/// One request: its `HttpRequest` record, a fresh host, the call of
/// `handle`, and its result as the response.
async fn answer(
    request: OwnedRequest,
    host: Result<quarn_host_native::NativeHost, String>,
    max_body_bytes: usize,
    handler_timeout: Duration,
) -> Result<OwnedResponse, HandlerFault> {
    // The host's own deadline starts with the first poll, as this does.
    let deadline = std::time::Instant::now() + handler_timeout;
    let fault = HandlerFault::new;
    let value = quarn_rt::service_request_value(&request.method, &request.authority, &request.target, &request.headers, &request.body)
        .map_err(|error| fault(HandlerFaultKind::BadRequest, error))?;
    let host: Rc<dyn quarn_rt::Host> = Rc::new(host.map_err(|error| fault(HandlerFaultKind::Runtime, error))?);
    // Paced: every loop step and call of the handler ticks, and it hands the
    // thread back every few milliseconds, so the reactor answers meanwhile;
    // at the deadline the handler is dropped and answered as timed out.
    // A handler that runs out of memory is stopped likewise, answered as
    // the fault it is.
    let call = emitted::call_export_with_host_future(host, "handle", vec![value]);
    let outcome = quarn_rt::paced(deadline, call).await;
    // The handler is dropped by now, and what it held with it: the
    // allocator takes its reserve again, for the next one to run out, and
    // the memory such a handler (or one that took a large block) held goes
    // back to the system.
    let ran_out = quarn_rt::memory_exhausted();
    if ran_out && memory_reserve::take() {
        quarn_rt::memory_recovered();
    }
    if memory_reserve::took_large_block() || ran_out {
        heap::give_back();
    }
    let result = outcome
        .map_err(|stop| match stop {
            quarn_rt::PacedStop::DeadlineExceeded => fault(HandlerFaultKind::Timeout, "deadline exceeded".to_owned()),
            quarn_rt::PacedStop::OutOfMemory => {
                let error = quarn_rt::out_of_memory();
                fault(HandlerFaultKind::Runtime, format!("{}: {}", error.code, error.message))
            }
        })?
        .map_err(|error| fault(HandlerFaultKind::Runtime, format!("{}: {}", error.code, error.message)))?;
    let response = quarn_rt::service_response_value(&result, max_body_bytes).map_err(|error| fault(HandlerFaultKind::InvalidResponse, error))?;
    Ok(OwnedResponse { status: response.status, headers: response.headers, body: response.body })
}
