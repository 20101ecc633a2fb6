// The request handler: each request is numbered, rejected early from the
// cheapest check to the dearest (all before any body byte is read), its body
// read with a byte limit and a deadline, admitted by handler capacity, run
// on a worker within the handler deadline, and answered.
use super::*;
use hyper::header::{CONTENT_LENGTH, HOST, HeaderValue};
use hyper::http::request::Parts;
use http_body::Limited;
use hyper::body::HttpBody;
use hyper::{Body, Request, Response, StatusCode};
use std::cell::Cell;
use std::future::{Future, poll_fn};
use std::pin::pin;
use std::rc::Rc;
use std::sync::Arc;
use std::sync::atomic::{AtomicU64, Ordering};
use std::task::Poll;
use tokio::sync::{Notify, Semaphore};
use std::time::Duration;
use tokio::time::error::Elapsed;
use tokio::time::{Instant, timeout, timeout_at};

pub const REQUEST_ID_HEADER: &str = "x-quarn-request-id";

/// Tells open connections that the service is shutting down.
pub(crate) struct Shutdown {
    pub(crate) started: Cell<bool>,
    pub(crate) notify: Notify,
}

/// What every connection of one service shares: read-only configuration,
/// the handler, the request counter and the three limits.
pub(crate) struct Shared {
    pub(crate) config: HostConfig,
    pub(crate) handler: Rc<dyn Handler>,
    next_request: AtomicU64,
    pub(crate) connections: Arc<Semaphore>,
    capacity: Arc<Semaphore>,
    workers: Arc<Semaphore>,
    pub(crate) shutdown: Shutdown,
}

impl Shared {
    pub(crate) fn new(config: HostConfig, handler: Rc<dyn Handler>) -> Shared {
        let capacity = usize::from(config.workers) + usize::from(config.queue_capacity);
        Shared {
            connections: Arc::new(Semaphore::new(config.max_connections.into())),
            capacity: Arc::new(Semaphore::new(capacity)),
            workers: Arc::new(Semaphore::new(config.workers.into())),
            config,
            handler,
            next_request: AtomicU64::new(1),
            shutdown: Shutdown { started: Cell::new(false), notify: Notify::new() },
        }
    }

    pub(crate) fn log(&self, request_id: u64, code: &str, diagnostic: &str) {
        log_host(self.config.log_format, request_id, code, diagnostic);
    }

    /// A record whose diagnostic is "status=" and the status.
    fn log_status(&self, request_id: u64, code: &str, status: StatusCode) {
        if self.config.log_format != LogFormat::Off {
            self.log(request_id, code, &format!("status={}", status.as_u16()));
        }
    }

    fn reject(&self, request_id: u64, status: StatusCode, body: &'static str) -> Response<Body> {
        self.log_status(request_id, "request-rejected", status);
        host_response(status, body)
    }
}

/// Every answer carries the request's number, replacing a handler's value.
pub(crate) async fn answer_request(shared: &Shared, request: Request<Body>) -> Response<Body> {
    let request_id = shared.next_request.fetch_add(1, Ordering::Relaxed);
    let mut response = handle_request(shared, request_id, request).await;
    response.headers_mut().insert(REQUEST_ID_HEADER, HeaderValue::from(request_id));
    response
}

async fn handle_request(shared: &Shared, request_id: u64, request: Request<Body>) -> Response<Body> {
    let config = &shared.config;
    let (parts, body) = request.into_parts();
    if let Err((status, text)) = admissible_head(config, &parts) {
        return shared.reject(request_id, status, text);
    }
    // A request without a body needs no body deadline.
    let body = if body.is_end_stream() {
        Vec::new()
    } else {
        match timeout(config.body_timeout, hyper::body::to_bytes(Limited::new(body, config.max_body_bytes))).await {
            Err(_) => return shared.reject(request_id, StatusCode::REQUEST_TIMEOUT, "request body timeout"),
            Ok(Err(_)) => return shared.reject(request_id, StatusCode::PAYLOAD_TOO_LARGE, "request body too large"),
            Ok(Ok(body)) => body.to_vec(),
        }
    };
    let request = owned_request(request_id, &parts, body);
    let Ok(capacity) = shared.capacity.clone().try_acquire_owned() else {
        return shared.reject(request_id, StatusCode::SERVICE_UNAVAILABLE, "service overloaded");
    };
    // The semaphores are never closed; a refused wait is answered as an
    // overload all the same.
    let Ok(worker) = shared.workers.clone().acquire_owned().await else {
        return shared.reject(request_id, StatusCode::SERVICE_UNAVAILABLE, "service overloaded");
    };
    let outcome = run_handler(shared.handler.handle(request), config.handler_timeout).await;
    drop(worker);
    drop(capacity);
    let response = match outcome {
        Err(_) => {
            shared.log(request_id, "handler-timeout", "deadline exceeded");
            host_response(StatusCode::GATEWAY_TIMEOUT, "Gateway Timeout")
        }
        Ok(Ok(response)) => match checked_response(response, config.max_body_bytes) {
            Ok(response) => response,
            Err(text) => {
                shared.log(request_id, "invalid-response", &text);
                host_response(StatusCode::INTERNAL_SERVER_ERROR, "internal service error")
            }
        },
        Ok(Err(fault)) => {
            let (status, code) = fault.kind.answer();
            shared.log(request_id, code, &fault.diagnostic);
            let status = StatusCode::from_u16(status).unwrap_or(StatusCode::INTERNAL_SERVER_ERROR);
            host_response(status, status.canonical_reason().unwrap_or("Internal Server Error"))
        }
    };
    shared.log_status(request_id, "request-complete", response.status());
    response
}

/// The checks made on a request head, in order: target length, header
/// count (each value of a repeated name counts), header bytes, the Host
/// header, and a declared body length.
fn admissible_head(config: &HostConfig, parts: &Parts) -> Result<(), (StatusCode, &'static str)> {
    if request_target(parts).len() > config.max_target_bytes {
        return Err((StatusCode::URI_TOO_LONG, "request target too large"));
    }
    if parts.headers.len() > config.max_headers {
        return Err((StatusCode::REQUEST_HEADER_FIELDS_TOO_LARGE, "too many request headers"));
    }
    let header_bytes =
        parts.headers.iter().fold(0usize, |sum, (name, value)| sum.saturating_add(name.as_str().len()).saturating_add(value.len()));
    if header_bytes > config.max_header_bytes {
        return Err((StatusCode::REQUEST_HEADER_FIELDS_TOO_LARGE, "request headers too large"));
    }
    let mut hosts = parts.headers.get_all(HOST).iter();
    let Some(host) = hosts.next() else {
        return Err((StatusCode::BAD_REQUEST, "missing Host header"));
    };
    // Several Host fields are as wrong as a bad one.
    let visible = |b: &u8| (0x21..=0x7e).contains(b);
    if hosts.next().is_some() || host.is_empty() || !host.as_bytes().iter().all(visible) {
        return Err((StatusCode::BAD_REQUEST, "invalid Host header"));
    }
    for length in parts.headers.get_all(CONTENT_LENGTH) {
        let declared = length.to_str().ok().filter(|t| !t.is_empty() && t.bytes().all(|b| b.is_ascii_digit()));
        // A length past 64 bits is past any limit.
        if declared.is_some_and(|t| t.parse::<u64>().map_or(true, |n| n > config.max_body_bytes as u64)) {
            return Err((StatusCode::PAYLOAD_TOO_LARGE, "request body too large"));
        }
    }
    Ok(())
}

fn request_target(parts: &Parts) -> &str {
    parts.uri.path_and_query().map_or("/", |pq| pq.as_str())
}

fn owned_request(request_id: u64, parts: &Parts, body: Vec<u8>) -> OwnedRequest {
    let authority = parts.headers.get(HOST).and_then(|h| h.to_str().ok()).unwrap_or("").to_string();
    OwnedRequest {
        request_id,
        method: parts.method.as_str().to_string(),
        target: request_target(parts).to_string(),
        authority,
        headers: parts.headers.iter().map(|(name, value)| (name.as_str().to_string(), value.as_bytes().to_vec())).collect(),
        body,
    }
}

/// Runs a handler's computation within its deadline, step by step: one
/// poll, then a yield to the reactor before it is polled again, so that a
/// computation that wakes itself at once cannot hold off accepting and
/// overload answers. A computation done at its first poll needs no timer
/// (the deadline is only ever checked after a poll).
async fn run_handler<F: Future>(fut: F, deadline: Duration) -> Result<F::Output, Elapsed> {
    let start = Instant::now();
    let mut fut = pin!(fut);
    if let Poll::Ready(out) = poll_fn(|cx| Poll::Ready(fut.as_mut().poll(cx))).await {
        return Ok(out);
    }
    timeout_at(start + deadline, async {
        tokio::task::yield_now().await;
        fut.await
    })
    .await
}
