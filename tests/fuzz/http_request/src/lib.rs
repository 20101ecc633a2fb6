//! The request adapter of generated HTTP services under libFuzzer: the bytes
//! of one connection go through the host's framing reader (in pieces whose
//! size the first byte picks), and what it hands over goes, head by head,
//! through the server library's own reading (modelled below on the same
//! head parser), the host's admission of the head and the value core's
//! `HttpRequest` record. It checks that
//!
//! - the library is handed the connection's bytes as they came, except that
//!   a head whose framing the library would refuse is handed with its
//!   framing fields renamed and nothing after it;
//! - the framing reader finds every head the library parses, at the same
//!   place, with the framing the connection's bytes show (and the reason
//!   the library would refuse it), however the bytes are split;
//! - the library refuses no framing it is handed: the host answers those;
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
use quarn_host_http::{FramingReader, HeadFraming, HostConfig, RefusedFraming, admissible_head, owned_request, valid_host};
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
    /// A whole head: its length, its framing as its fields show it (with
    /// the reason the library refuses it, if it does), and what the library
    /// makes of it.
    Head { len: usize, framing: HeadFraming, taken: Taken },
}

enum Taken {
    /// The request the library hands over, with its body's length (`None`
    /// when the body is coded).
    Request(Parts, Option<u64>),
    /// The library refuses the head's framing and ends the connection.
    Framing,
    /// The library refuses the head for another reason and ends the
    /// connection.
    Refused,
}

/// The server library's reading of a request head: its head parser, then
/// its conversions and framing rules.
fn library_head(bytes: &[u8]) -> LibraryHead {
    let mut fields = [httparse::EMPTY_HEADER; MAX_HEAD_FIELDS];
    let mut head = httparse::Request::new(&mut fields);
    let len = match head.parse(bytes) {
        Ok(httparse::Status::Complete(len)) => len,
        _ => return LibraryHead::Stop,
    };
    let framing = fields_framing(head.version == Some(1), head.headers);
    let taken = match library_request(&head) {
        None => Taken::Refused,
        Some(_) if framing.refused.is_some() => Taken::Framing,
        Some((parts, body)) => Taken::Request(parts, body),
    };
    LibraryHead::Head { len, framing, taken }
}

/// The framing of a head's fields, and the first reason the library finds
/// to refuse it, going through the fields in order: a Transfer-Encoding on
/// HTTP/1.0; a Content-Length before any Transfer-Encoding that is not
/// digits (past 64 bits: too large), differs from an earlier one, or is
/// the first and past what the library counts; at the end, a last
/// Transfer-Encoding field whose last coding, read as text, is not chunked.
fn fields_framing(http_11: bool, fields: &[httparse::Header<'_>]) -> HeadFraming {
    let mut framing = HeadFraming::default();
    let (mut chunked, mut length) = (false, None);
    fn refuse(framing: &mut HeadFraming, why: RefusedFraming) {
        framing.refused = framing.refused.or(Some(why));
    }
    for field in fields {
        if field.name.eq_ignore_ascii_case("transfer-encoding") {
            if !http_11 {
                refuse(&mut framing, RefusedFraming::CodingOnHttp10);
            }
            framing.transfer_encoding = true;
            chunked = HeaderValue::from_bytes(field.value)
                .ok()
                .and_then(|v| v.to_str().ok()?.rsplit(',').next().map(|c| c.trim().eq_ignore_ascii_case("chunked")))
                .unwrap_or(false);
        } else if field.name.eq_ignore_ascii_case("content-length") {
            let after_coding = framing.transfer_encoding;
            framing.content_length = true;
            if after_coding {
                continue;
            }
            match digits(field.value) {
                Err(why) => refuse(&mut framing, why),
                Ok(n) if length.is_some_and(|seen| seen != n) => refuse(&mut framing, RefusedFraming::DifferingLengths),
                Ok(n) if length.is_none() && n > u64::MAX - 2 => refuse(&mut framing, RefusedFraming::LengthTooLarge),
                Ok(n) => length = length.or(Some(n)),
            }
        }
    }
    if framing.transfer_encoding && !chunked {
        refuse(&mut framing, RefusedFraming::NotChunkedLast);
    }
    framing
}

/// The request the library converts a head into, and its body's length;
/// `None` when a conversion fails. Framing refusals are `fields_framing`'s.
fn library_request(head: &httparse::Request<'_, '_>) -> Option<(Parts, Option<u64>)> {
    let method = Method::from_bytes(head.method?.as_bytes()).ok()?;
    let uri: Uri = head.path?.parse().ok()?;
    let mut request = Request::builder().method(method).uri(uri).body(()).ok()?;
    let (mut coded, mut length) = (false, None);
    for field in head.headers.iter() {
        let name = HeaderName::from_bytes(field.name.as_bytes()).ok()?;
        let value = HeaderValue::from_bytes(field.value).ok()?;
        if name == "transfer-encoding" {
            coded = true;
        } else if name == "content-length" {
            if coded {
                continue;
            }
            length = length.or(digits(field.value).ok());
        }
        request.headers_mut().append(name, value);
    }
    let body = if coded { None } else { Some(length.unwrap_or(0)) };
    Some((request.into_parts().0, body))
}

fn digits(value: &[u8]) -> Result<u64, RefusedFraming> {
    if value.is_empty() || !value.iter().all(u8::is_ascii_digit) {
        return Err(RefusedFraming::InvalidLength);
    }
    value.iter().try_fold(0u64, |n, &b| n.checked_mul(10)?.checked_add(u64::from(b - b'0'))).ok_or(RefusedFraming::LengthTooLarge)
}

/// What the library is handed of the connection's bytes arriving in pieces
/// of `step` bytes, as the connection's stream hands them over (what the
/// reader keeps goes first), up to the connection's end.
fn hand_over(reader: &mut FramingReader, bytes: &[u8], step: usize) -> Vec<u8> {
    let mut handed = Vec::new();
    fn release(reader: &mut FramingReader, handed: &mut Vec<u8>) {
        let ready = reader.ready().to_vec();
        handed.extend_from_slice(&ready);
        reader.released(ready.len());
    }
    for piece in bytes.chunks(step) {
        if reader.withholding() {
            break;
        }
        let mut fresh = piece.to_vec();
        let passed = reader.take(&mut fresh);
        handed.extend_from_slice(&fresh[..passed]);
        release(reader, &mut handed);
    }
    if reader.end() {
        release(reader, &mut handed);
    }
    handed
}


/// One fuzz input: a byte that picks the size of the pieces the connection's
/// bytes arrive in, then the bytes.
pub fn one_input(data: &[u8]) {
    let Some((&step, bytes)) = data.split_first() else { return };
    let config = config();
    let read_buffer = config.max_header_bytes.max(8192);
    let step = usize::from(step % 32) + 1;
    let mut reader = FramingReader::new(read_buffer);
    let handed = hand_over(&mut reader, bytes, step);
    assert!(handed.len() <= bytes.len(), "more handed over than read");
    let mut at = 0;
    while let LibraryHead::Head { len, framing: handed_framing, taken } = library_head(&handed[at..]) {
        // The head as the connection sent it: the same place and length.
        let LibraryHead::Head { len: sent_len, framing, .. } = library_head(&bytes[at..]) else {
            panic!("the head handed over at byte {at} was not sent")
        };
        assert_eq!(len, sent_len, "the length of the head at byte {at}");
        let read = reader.next_head();
        // A head that outgrew the library's read buffer before it was
        // complete is handed over as it came, for the library to refuse,
        // and the reader follows nothing more.
        if read.is_none() && len > read_buffer {
            assert!(handed == bytes, "{} of {} bytes handed over, or not as sent", handed.len(), bytes.len());
            return;
        }
        assert_eq!(read, Some(framing), "the framing of the head at byte {at}");
        let Taken::Request(parts, body_len) = taken else {
            assert!(!matches!(taken, Taken::Framing), "the library is handed a framing it refuses at byte {at}");
            return;
        };
        let body_start = at + len;
        if framing.refused.is_some() {
            // Renamed framing fields, nothing after the head: a request
            // without a body that the host refuses.
            assert_eq!(handed[..at], bytes[..at], "the bytes before the refused head at byte {at}");
            assert_eq!(handed.len(), body_start, "bytes handed over after the refused head at byte {at}");
            assert!(!handed_framing.content_length && !handed_framing.transfer_encoding && body_len == Some(0));
            return admit(&config, &parts, framing, &[]);
        }
        let body = match body_len {
            Some(n) => match usize::try_from(n).ok().and_then(|n| handed.get(body_start..body_start.checked_add(n)?)) {
                Some(body) => body,
                // The body is not all there: nothing after it is a head.
                None => return admit(&config, &parts, framing, &handed[body_start..]),
            },
            None => return admit(&config, &parts, framing, &handed[body_start..]),
        };
        admit(&config, &parts, framing, body);
        at = body_start + body.len();
    }
    // No head was refused for its framing: the library got every byte.
    assert!(handed == bytes, "{} of {} bytes handed over, or not as sent", handed.len(), bytes.len());
}

/// The host's admission of one head, and the record of an admitted one.
fn admit(config: &HostConfig, parts: &Parts, framing: HeadFraming, body: &[u8]) {
    let admitted = admissible_head(config, parts, framing);
    assert!(framing.refused.is_none() || admitted.is_err(), "a refused framing was admitted");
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
