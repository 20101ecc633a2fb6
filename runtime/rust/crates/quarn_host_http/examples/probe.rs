//! A service over the HTTP host with scripted handlers, for the loopback
//! suite of tests/service: the arguments are the host's options, and the
//! request path picks what the handler does.
//!
//!   /                  200 "ok"
//!   /echo              200 with the request as the handler saw it
//!   /never             never finishes
//!   /spin              wakes itself and stays pending, for ever
//!   /sleep/MS          200 "slept" after MS milliseconds
//!   /fault/KIND        the handler fault of that kind
//!   /bytes/N           200 with an N-byte body
//!   /status/N          status N, empty body
//!   /headers           200 with a request-id header of its own, a repeated
//!                      name in two spellings and a content type
//!   /invalid/CASE      a response the host must refuse (see `invalid`)
use quarn_host_http::{
    Handler, HandlerFault, HandlerFaultKind, HandlerFuture, HostConfig, OwnedRequest, OwnedResponse, serve,
};
use std::future::{Future, pending};
use std::pin::Pin;
use std::process::ExitCode;
use std::rc::Rc;
use std::task::{Context, Poll};
use std::time::Duration;

fn ok(status: u16, headers: Vec<(&str, &[u8])>, body: Vec<u8>) -> Result<OwnedResponse, HandlerFault> {
    Ok(OwnedResponse {
        status,
        headers: headers.into_iter().map(|(n, v)| (n.to_string(), v.to_vec())).collect(),
        body,
    })
}

/// Pending for ever, but asks to be polled again at once every time.
struct Spin;

impl Future for Spin {
    type Output = Result<OwnedResponse, HandlerFault>;
    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<Self::Output> {
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

fn echo(request: &OwnedRequest) -> Vec<u8> {
    let mut out = format!(
        "id={}\nmethod={}\ntarget={}\nauthority={}\n",
        request.request_id, request.method, request.target, request.authority
    );
    for (name, value) in &request.headers {
        out.push_str(&format!("header={name}: {}\n", String::from_utf8_lossy(value)));
    }
    out.push_str(&format!("body={}\n", String::from_utf8_lossy(&request.body)));
    out.into_bytes()
}

fn fault_kind(name: &str) -> Option<HandlerFaultKind> {
    Some(match name {
        "BadRequest" => HandlerFaultKind::BadRequest,
        "Timeout" => HandlerFaultKind::Timeout,
        "Runtime" => HandlerFaultKind::Runtime,
        "InvalidResponse" => HandlerFaultKind::InvalidResponse,
        "Overloaded" => HandlerFaultKind::Overloaded,
        _ => return None,
    })
}

/// Responses the host refuses, one per rule of its check.
fn invalid(case: &str) -> Result<OwnedResponse, HandlerFault> {
    match case {
        "content-length" => ok(200, vec![("Content-Length", b"2")], b"ok".to_vec()),
        "connection" => ok(200, vec![("connection", b"close")], Vec::new()),
        "bad-name" => ok(200, vec![("bad name", b"x")], Vec::new()),
        "bad-value" => ok(200, vec![("x-test", b"a\nb")], Vec::new()),
        _ => ok(200, vec![], b"unknown case".to_vec()),
    }
}

fn handle(request: OwnedRequest) -> HandlerFuture {
    let path = request.target.split('?').next().unwrap_or("").to_string();
    let mut words = path.trim_start_matches('/').splitn(2, '/');
    let (head, arg) = (words.next().unwrap_or(""), words.next().unwrap_or("").to_string());
    let number = arg.parse::<u64>().unwrap_or(0);
    match head {
        "" => Box::pin(async { ok(200, vec![], b"ok".to_vec()) }),
        "echo" => Box::pin(async move { ok(200, vec![], echo(&request)) }),
        "never" => Box::pin(pending()),
        "spin" => Box::pin(Spin),
        "sleep" => Box::pin(async move {
            tokio::time::sleep(Duration::from_millis(number)).await;
            ok(200, vec![], b"slept".to_vec())
        }),
        "fault" => Box::pin(async move {
            match fault_kind(&arg) {
                Some(kind) => Err(HandlerFault::new(kind, "probe fault \"quoted\"\nsecond line")),
                None => ok(404, vec![], b"no such fault".to_vec()),
            }
        }),
        "bytes" => Box::pin(async move { ok(200, vec![], vec![b'x'; number as usize]) }),
        "status" => Box::pin(async move { ok(number as u16, vec![], Vec::new()) }),
        "headers" => Box::pin(async {
            ok(
                200,
                vec![("x-quarn-request-id", b"999"), ("X-A", b"1"), ("x-a", b"2"), ("content-type", b"text/x-probe")],
                b"headers".to_vec(),
            )
        }),
        "invalid" => Box::pin(async move { invalid(&arg) }),
        _ => Box::pin(async { ok(404, vec![], b"not found".to_vec()) }),
    }
}

fn main() -> ExitCode {
    let config = match HostConfig::default().with_args(std::env::args().skip(1)) {
        Ok(config) => config,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            return ExitCode::FAILURE;
        }
    };
    let handler: Rc<dyn Handler> = Rc::new(handle);
    match serve(config, handler) {
        Ok(()) => ExitCode::SUCCESS,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            ExitCode::FAILURE
        }
    }
}
