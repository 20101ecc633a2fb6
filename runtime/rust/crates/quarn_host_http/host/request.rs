// The request handler: each request is numbered, rejected early from the
// cheapest check to the dearest (all before any body byte is read), its body
// read with a byte limit and a deadline, admitted by handler capacity, run
// on a worker within the handler deadline, and answered.
use super::*;
use hyper::header::{CONNECTION, CONTENT_LENGTH, HOST, HeaderValue, TRANSFER_ENCODING};
use hyper::http::request::Parts;
use http_body::{LengthLimitError, Limited};
use hyper::body::HttpBody;
use hyper::{Body, Method, Request, Response, StatusCode, Version};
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

    /// A refusal that leaves the request's body unread, or read in part. The
    /// library ends such a connection unless the rest of the body happens to
    /// be there already: the connection ends in either case, and the answer
    /// says so.
    fn reject_unread(&self, request_id: u64, status: StatusCode, body: &'static str) -> Response<Body> {
        let mut response = self.reject(request_id, status, body);
        response.headers_mut().insert(CONNECTION, HeaderValue::from_static("close"));
        response
    }
}

/// Answers one request. `framing` is what the head's bytes said about its
/// body (`None` when they could not be followed, which the server library's
/// own reading rules out); a request whose body is coded, whose framing was
/// refused or is unknown, whose head was too large, or that asks for a
/// tunnel, ends its connection, so that nothing after it is read as a
/// request.
pub(crate) async fn answer_request(shared: &Shared, request: Request<Body>, framing: Option<HeadFraming>) -> Response<Body> {
    let request_id = shared.next_request.fetch_add(1, Ordering::Relaxed);
    let version = request.version();
    let closes = request.method() == Method::CONNECT || framing.is_none_or(|f| f.ends_connection());
    let mut response = match framing {
        Some(framing) => handle_request(shared, request_id, request, framing).await,
        None => shared.reject(request_id, StatusCode::BAD_REQUEST, "invalid request framing"),
    };
    finish_answer(&mut response, request_id, version, closes);
    response
}

/// What every answer gets last: the request's number, replacing a
/// handler's value; and for one that ends its connection (`closes`, or an
/// answer that says so already) `Connection: close`, in a form the server
/// library keeps. To an HTTP/1.0 request that asked to keep its connection
/// the library would replace the field of an HTTP/1.1 answer by keep-alive
/// and keep the connection; an HTTP/1.0 answer it leaves as it is, and
/// closes. (A handler's answer cannot carry the field: only the host's own
/// answers do, and only to close.)
pub fn finish_answer(response: &mut Response<Body>, request_id: u64, version: Version, closes: bool) {
    if closes {
        response.headers_mut().insert(CONNECTION, HeaderValue::from_static("close"));
    }
    if version == Version::HTTP_10 && response.headers().contains_key(CONNECTION) {
        *response.version_mut() = Version::HTTP_10;
    }
    response.headers_mut().insert(REQUEST_ID_HEADER, HeaderValue::from(request_id));
}

async fn handle_request(shared: &Shared, request_id: u64, request: Request<Body>, framing: HeadFraming) -> Response<Body> {
    let config = &shared.config;
    let (mut parts, body) = request.into_parts();
    if framing.expect_ignored {
        restore_expect(&mut parts.headers);
    }
    let empty = body.is_end_stream();
    if let Err(Rejection { status, text }) = admissible_head(config, &parts, framing) {
        return if empty { shared.reject(request_id, status, text) } else { shared.reject_unread(request_id, status, text) };
    }
    // A request without a body needs no body deadline. A body not read to
    // its end (a malformed chunk, or one cut short, among them) leaves
    // unknown where the next request would start.
    let body = if empty {
        Vec::new()
    } else {
        match timeout(config.body_timeout, hyper::body::to_bytes(Limited::new(body, config.max_body_bytes))).await {
            Err(_) => return shared.reject_unread(request_id, StatusCode::REQUEST_TIMEOUT, "request body timeout"),
            Ok(Err(error)) if error.is::<LengthLimitError>() => {
                return shared.reject_unread(request_id, StatusCode::PAYLOAD_TOO_LARGE, "request body too large");
            }
            Ok(Err(_)) => return shared.reject_unread(request_id, StatusCode::BAD_REQUEST, "malformed request body"),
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

/// A request refused before its body is read: the status and the text of
/// the host's answer.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct Rejection {
    pub status: StatusCode,
    pub text: &'static str,
}

const fn rejection(status: StatusCode, text: &'static str) -> Result<(), Rejection> {
    Err(Rejection { status, text })
}

/// The checks made on a request head, from the cheapest to the dearest:
/// target length and form, header count (each value of a repeated name
/// counts), header bytes, the Host header, the body's framing, and a
/// declared body length. `framing` is what the head's bytes said, which
/// sees a Content-Length field that the fields in `parts` may lack, and
/// framings the server library was not shown. A head too large comes
/// first: `parts` is only its stand-in.
pub fn admissible_head(config: &HostConfig, parts: &Parts, framing: HeadFraming) -> Result<(), Rejection> {
    if framing.oversized {
        return rejection(StatusCode::REQUEST_HEADER_FIELDS_TOO_LARGE, "request head too large");
    }
    let target = request_target(parts);
    if target.len() > config.max_target_bytes {
        return rejection(StatusCode::URI_TOO_LONG, "request target too large");
    }
    // The handler's URL is the Host and the target's path and query: the
    // target must be a path (origin form) or a URL with one (absolute
    // form). An authority alone (`info`, `mailto:x@y`, CONNECT's
    // `host:443`), which the library takes with an empty path, has no path
    // of its own; an asterisk is no path a URL can hold. CONNECT asks for a
    // tunnel whatever its target: the service is no proxy (and the library
    // would send a 2xx answer to it as a tunnel's start, without its body).
    let authority_form = parts.uri.scheme().is_none() && parts.uri.authority().is_some();
    if authority_form || !target.starts_with('/') || parts.method == Method::CONNECT {
        return rejection(StatusCode::BAD_REQUEST, "invalid request target");
    }
    if parts.headers.len() > config.max_headers {
        return rejection(StatusCode::REQUEST_HEADER_FIELDS_TOO_LARGE, "too many request headers");
    }
    let header_bytes =
        parts.headers.iter().fold(0usize, |sum, (name, value)| sum.saturating_add(name.as_str().len()).saturating_add(value.len()));
    if header_bytes > config.max_header_bytes {
        return rejection(StatusCode::REQUEST_HEADER_FIELDS_TOO_LARGE, "request headers too large");
    }
    let mut hosts = parts.headers.get_all(HOST).iter();
    let Some(host) = hosts.next() else {
        return rejection(StatusCode::BAD_REQUEST, "missing Host header");
    };
    // Several Host fields are as wrong as a bad one.
    if hosts.next().is_some() || !valid_host(host.as_bytes()) {
        return rejection(StatusCode::BAD_REQUEST, "invalid Host header");
    }
    body_framing(parts, framing)?;
    for length in parts.headers.get_all(CONTENT_LENGTH) {
        let declared = length.to_str().ok().filter(|t| !t.is_empty() && t.bytes().all(|b| b.is_ascii_digit()));
        // A length past 64 bits is past any limit.
        if declared.is_some_and(|t| t.parse::<u64>().map_or(true, |n| n > config.max_body_bytes as u64)) {
            return rejection(StatusCode::PAYLOAD_TOO_LARGE, "request body too large");
        }
    }
    Ok(())
}

/// A body is framed by its length or by the chunked coding alone. Both
/// framings at once is refused (the server library would frame by the
/// coding while a front end may frame by the length); so is each framing
/// the library refuses (then its fields are not in `parts`); any other
/// coding before a final chunked is one the host cannot undo, so the
/// handler would get a still-coded body; and chunked twice, or an empty
/// list, is malformed.
fn body_framing(parts: &Parts, framing: HeadFraming) -> Result<(), Rejection> {
    let mut codings = parts.headers.get_all(TRANSFER_ENCODING).iter().peekable();
    let coded = codings.peek().is_some() || framing.transfer_encoding;
    if coded && (framing.content_length || parts.headers.contains_key(CONTENT_LENGTH)) {
        return rejection(StatusCode::BAD_REQUEST, "conflicting Content-Length and Transfer-Encoding");
    }
    if let Some(refused) = framing.refused {
        return Err(refused_framing(refused));
    }
    if !coded {
        return Ok(());
    }
    let (mut chunked, mut other) = (0usize, false);
    for value in codings {
        let Ok(list) = value.to_str() else {
            other = true;
            continue;
        };
        for coding in list.split(',').map(|c| c.trim_matches([' ', '\t'])).filter(|c| !c.is_empty()) {
            if coding.eq_ignore_ascii_case("chunked") {
                chunked += 1;
            } else {
                other = true;
            }
        }
    }
    if other {
        return rejection(StatusCode::NOT_IMPLEMENTED, "unsupported transfer coding");
    }
    if chunked != 1 {
        return rejection(StatusCode::BAD_REQUEST, "invalid Transfer-Encoding");
    }
    Ok(())
}

/// The answer to a framing the server library refuses: malformed (RFC 9112
/// section 6.3 asks 400 for a coding list that does not end in chunked), or
/// a length past any limit.
fn refused_framing(refused: RefusedFraming) -> Rejection {
    let (status, text) = match refused {
        RefusedFraming::CodingOnHttp10 => (StatusCode::BAD_REQUEST, "Transfer-Encoding on HTTP/1.0"),
        RefusedFraming::NotChunkedLast => (StatusCode::BAD_REQUEST, "Transfer-Encoding does not end in chunked"),
        RefusedFraming::InvalidLength => (StatusCode::BAD_REQUEST, "invalid Content-Length"),
        RefusedFraming::DifferingLengths => (StatusCode::BAD_REQUEST, "conflicting Content-Length values"),
        RefusedFraming::LengthTooLarge => (StatusCode::PAYLOAD_TOO_LARGE, "request body too large"),
    };
    Rejection { status, text }
}

/// Whether a Host value is `host[:port]`: a registered name (letters,
/// digits, `-._~`, the sub-delimiters `!$&'()*+,;=` and percent escapes;
/// an IPv4 address is one) or an IPv6 address in brackets, then optionally
/// a colon and a port from 1 to 65535 in at most five digits (leading
/// zeros allowed). Nothing else may stand there:
/// the handler's URL is built from this text and the target, so a slash, a
/// question mark, a number sign or an at sign would move the target's path
/// and query, or the host, somewhere else.
pub fn valid_host(value: &[u8]) -> bool {
    let (host, port) = match value.first() {
        Some(b'[') => match value.iter().position(|&b| b == b']') {
            Some(close) if valid_ipv6_address(&value[1..close]) => (&value[..=close], &value[close + 1..]),
            _ => return false,
        },
        _ => {
            let end = value.iter().position(|&b| b == b':').unwrap_or(value.len());
            (&value[..end], &value[end..])
        }
    };
    let port_ok = match port.split_first() {
        None => true,
        Some((b':', digits)) => valid_port(digits),
        Some(_) => false,
    };
    !host.is_empty() && port_ok && (host[0] == b'[' || reg_name(host))
}

fn valid_port(digits: &[u8]) -> bool {
    (1..=5).contains(&digits.len())
        && digits.iter().all(u8::is_ascii_digit)
        && (1..=65_535).contains(&digits.iter().fold(0u32, |n, d| n * 10 + u32::from(d - b'0')))
}

fn reg_name(name: &[u8]) -> bool {
    let mut i = 0;
    while i < name.len() {
        match name[i] {
            b'%' => {
                if !name.get(i + 1..i + 3).is_some_and(|h| h.iter().all(u8::is_ascii_hexdigit)) {
                    return false;
                }
                i += 3;
                continue;
            }
            b if b.is_ascii_alphanumeric() => {}
            b'-' | b'.' | b'_' | b'~' | b'!' | b'$' | b'&' | b'\'' | b'(' | b')' | b'*' | b'+' | b',' | b';' | b'=' => {}
            _ => return false,
        }
        i += 1;
    }
    true
}

/// An IPv6 address as URLs write it between brackets: eight groups of one
/// to four hex digits, or fewer around one "::" (which stands for at least
/// one), the last 32 bits optionally an IPv4 address in dotted decimal
/// without leading zeros. The language's URL reader takes the same.
pub fn valid_ipv6_address(text: &[u8]) -> bool {
    match text.windows(2).position(|w| w == b"::") {
        None => ipv6_pieces(text, true) == Some(8),
        Some(gap) => match (ipv6_pieces(&text[..gap], false), ipv6_pieces(&text[gap + 2..], true)) {
            (Some(left), Some(right)) => left + right <= 7,
            _ => false,
        },
    }
}

/// The 16-bit pieces of one side of an IPv6 address, `None` when malformed.
fn ipv6_pieces(text: &[u8], ipv4_last: bool) -> Option<usize> {
    if text.is_empty() {
        return Some(0);
    }
    let groups: Vec<&[u8]> = text.split(|&b| b == b':').collect();
    let (last, rest) = groups.split_last()?;
    if !rest.iter().all(|g| hex_group(g)) {
        return None;
    }
    if ipv4_last && last.contains(&b'.') {
        let octets: Vec<&[u8]> = last.split(|&b| b == b'.').collect();
        return (octets.len() == 4 && octets.iter().all(|o| dec_octet(o))).then_some(rest.len() + 2);
    }
    hex_group(last).then_some(rest.len() + 1)
}

fn hex_group(g: &[u8]) -> bool {
    (1..=4).contains(&g.len()) && g.iter().all(u8::is_ascii_hexdigit)
}

fn dec_octet(o: &[u8]) -> bool {
    (1..=3).contains(&o.len())
        && o.iter().all(u8::is_ascii_digit)
        && (o.len() == 1 || o[0] != b'0')
        && o.iter().fold(0u32, |n, d| n * 10 + u32::from(d - b'0')) <= 255
}

/// The request's path and query; "/" when the target has none.
pub fn request_target(parts: &Parts) -> &str {
    match parts.uri.path_and_query().map(|pq| pq.as_str()) {
        Some(target) if !target.is_empty() => target,
        _ => "/",
    }
}

/// Gives the Expect fields of an HTTP/1.0 head, which the server library was
/// handed under another name, their own name again.
pub fn restore_expect(headers: &mut hyper::HeaderMap) {
    if let hyper::header::Entry::Occupied(entry) = headers.entry(IGNORED_EXPECT) {
        let (_, values) = entry.remove_entry_mult();
        let values: Vec<HeaderValue> = values.collect();
        for value in values {
            headers.append(hyper::header::EXPECT, value);
        }
    }
}

/// The request as the handler receives it, once its head is admitted.
pub fn owned_request(request_id: u64, parts: &Parts, body: Vec<u8>) -> OwnedRequest {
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
