//! The request adapter of generated HTTP services under libFuzzer: the bytes
//! of one connection go to the host's framing reader (in pieces whose size
//! the first byte picks) and, head by head, through the server library's own
//! reading (modelled below on the same head parser), the host's admission of
//! the head and the value core's `HttpRequest` record. It checks that
//!
//! - the framing reader finds every head the library parses, at the same
//!   place, with the same framing, however the bytes are split;
//! - a request is admitted only with one framing (never a length and a
//!   coding at once), a Host that is a host and a target that is a path;
//! - an admitted request's URL is the Host's host and port and the target's
//!   own path and query, and the URL reader refuses it only for a malformed
//!   query escape (or the record for a header that is not UTF-8);
//! - a refusal is one of the host's statuses;
//!
//! and that nothing panics.
use hyper::http::request::Parts;
use hyper::http::header::HeaderName;
use hyper::http::{HeaderValue, Method, Request, Uri};
use quarn_host_http::{FramingReader, HeadFraming, HostConfig, admissible_head, owned_request, valid_host};
use quarn_value::{Value, service_request_value};
use std::time::Duration;

/// The most header fields the server library parses in a head.
const MAX_HEAD_FIELDS: usize = 100;

/// Limits small enough for short inputs to reach each of them.
fn config() -> HostConfig {
    HostConfig {
        max_target_bytes: 256,
        max_header_bytes: 1024,
        max_headers: 8,
        max_body_bytes: 64,
        header_timeout: Duration::from_millis(100),
        ..HostConfig::default()
    }
}

/// What the server library makes of the bytes at the start of a head.
enum LibraryHead {
    /// Not a whole head yet, or not a head at all: nothing more is read.
    Stop,
    /// A whole head: its length, its framing as the wire shows it, and the
    /// request the library hands over with its body's length (`None` when
    /// the body is coded), or `None` when the library refuses it and ends
    /// the connection.
    Head { len: usize, framing: HeadFraming, taken: Option<(Parts, Option<u64>)> },
}

/// The server library's reading of a request head: its head parser, then
/// its conversions and framing rules (a Transfer-Encoding on HTTP/1.0, a
/// last coding other than chunked, an invalid or a second differing
/// Content-Length refuse the head; a Content-Length after a
/// Transfer-Encoding is dropped from the fields).
fn library_head(bytes: &[u8]) -> LibraryHead {
    let mut fields = [httparse::EMPTY_HEADER; MAX_HEAD_FIELDS];
    let mut head = httparse::Request::new(&mut fields);
    let len = match head.parse(bytes) {
        Ok(httparse::Status::Complete(len)) => len,
        _ => return LibraryHead::Stop,
    };
    let mut framing = HeadFraming::default();
    for field in head.headers.iter() {
        framing.transfer_encoding |= field.name.eq_ignore_ascii_case("transfer-encoding");
        framing.content_length |= field.name.eq_ignore_ascii_case("content-length");
    }
    LibraryHead::Head { len, framing, taken: library_request(&head) }
}

fn library_request(head: &httparse::Request<'_, '_>) -> Option<(Parts, Option<u64>)> {
    let method = Method::from_bytes(head.method?.as_bytes()).ok()?;
    let uri: Uri = head.path?.parse().ok()?;
    let http_11 = head.version? == 1;
    let mut request = Request::builder().method(method).uri(uri).body(()).ok()?;
    let (mut coded, mut chunked, mut length) = (false, false, None);
    for field in head.headers.iter() {
        let name = HeaderName::from_bytes(field.name.as_bytes()).ok()?;
        let value = HeaderValue::from_bytes(field.value).ok()?;
        if name == "transfer-encoding" {
            if !http_11 {
                return None;
            }
            coded = true;
            chunked = value.to_str().ok().and_then(|v| v.rsplit(',').next()).is_some_and(|c| c.trim().eq_ignore_ascii_case("chunked"));
        } else if name == "content-length" {
            if coded {
                continue;
            }
            let n = digits(field.value)?;
            if length.is_some_and(|seen| seen != n) || n > u64::MAX - 2 {
                return None;
            }
            length = Some(n);
        }
        request.headers_mut().append(name, value);
    }
    if coded && !chunked {
        return None;
    }
    let body = if coded { None } else { Some(length.unwrap_or(0)) };
    Some((request.into_parts().0, body))
}

fn digits(value: &[u8]) -> Option<u64> {
    if value.is_empty() {
        return None;
    }
    value.iter().try_fold(0u64, |n, &b| match b {
        b'0'..=b'9' => n.checked_mul(10)?.checked_add(u64::from(b - b'0')),
        _ => None,
    })
}


/// One fuzz input: a byte that picks the size of the pieces the connection's
/// bytes arrive in, then the bytes.
pub fn one_input(data: &[u8]) {
    let Some((&step, bytes)) = data.split_first() else { return };
    let config = config();
    let mut reader = FramingReader::new(config.max_header_bytes.max(8192));
    for piece in bytes.chunks(usize::from(step % 32) + 1) {
        reader.read(piece);
    }
    let mut at = 0;
    while let LibraryHead::Head { len, framing, taken } = library_head(&bytes[at..]) {
        assert_eq!(reader.next_head(), Some(framing), "the framing of the head at byte {at}");
        let Some((parts, body_len)) = taken else { return };
        let body_start = at + len;
        let body = match body_len {
            Some(n) => match usize::try_from(n).ok().and_then(|n| bytes.get(body_start..body_start.checked_add(n)?)) {
                Some(body) => body,
                // The body is not all there: nothing after it is a head.
                None => return admit(&config, &parts, framing, &bytes[body_start..]),
            },
            None => return admit(&config, &parts, framing, &bytes[body_start..]),
        };
        admit(&config, &parts, framing, body);
        at = body_start + body.len();
    }
}

/// The host's admission of one head, and the record of an admitted one.
fn admit(config: &HostConfig, parts: &Parts, framing: HeadFraming, body: &[u8]) {
    let admitted = admissible_head(config, parts, framing);
    let Ok(()) = admitted else {
        let refusal = admitted.unwrap_err();
        assert!(matches!(refusal.status.as_u16(), 400 | 413 | 414 | 431 | 501), "{refusal:?}");
        if refusal.text == "conflicting Content-Length and Transfer-Encoding" {
            assert!(framing.content_length && framing.transfer_encoding);
        }
        return;
    };
    assert!(!(framing.content_length && framing.transfer_encoding), "a request framed two ways was admitted");
    let request = owned_request(1, parts, body.to_vec());
    assert!(valid_host(request.authority.as_bytes()), "Host {:?}", request.authority);
    assert!(request.target.starts_with('/') && request.target.len() <= config.max_target_bytes, "target {:?}", request.target);
    let record = service_request_value(&request.method, &request.authority, &request.target, &request.headers, &request.body);
    match record {
        Ok(record) => {
            let Some(Value::Url(url)) = record.nominal_field("url") else { panic!("no URL in {record:?}") };
            let host = match request.authority.as_bytes()[0] {
                b'[' => &request.authority[..=request.authority.find(']').unwrap()],
                _ => request.authority.split(':').next().unwrap(),
            };
            assert_eq!(url.canonical, format!("http://{}{}", request.authority.to_ascii_lowercase(), request.target));
            assert_eq!(url.host.as_deref(), Some(host.to_ascii_lowercase().as_str()));
            assert_eq!(url.path, request.target.split('?').next().unwrap());
        }
        Err(message) => assert!(
            message.starts_with("request header `")
                || ["dangling percent escape", "invalid percent escape", "invalid UTF-8 percent escape"]
                    .iter()
                    .any(|m| message == format!("invalid request URL: URL.parse: {m}")),
            "an admitted request refused: {message}"
        ),
    }
}

/// The entry libFuzzer calls.
///
/// # Safety
/// `data` points at `size` readable bytes (or `size` is 0).
#[unsafe(no_mangle)]
pub unsafe extern "C" fn LLVMFuzzerTestOneInput(data: *const u8, size: usize) -> i32 {
    let bytes = if size == 0 { &[][..] } else { unsafe { std::slice::from_raw_parts(data, size) } };
    one_input(bytes);
    0
}
