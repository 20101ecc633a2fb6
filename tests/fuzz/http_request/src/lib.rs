//! The request adapter of generated HTTP services under libFuzzer: the bytes
//! of one connection go through the host's framing reader (in pieces whose
//! size, and the size of the library's read buffer, the first byte picks),
//! and what it hands over goes, head by head, through the server library's
//! own reading (modelled below on the same head parser: its read buffer, its
//! framing rules, its chunk decoder), the host's admission of the head, the
//! value core's `HttpRequest` record and the library's writing of the
//! answer. It checks that
//!
//! - the library is handed the same bytes however the connection's bytes
//!   were split, and as they came, except that a head whose framing the
//!   library would refuse is handed with its framing fields renamed (and
//!   an HTTP/1.0 head with its Expect fields renamed), a head
//!   that reaches the read buffer as a stand-in without fields, and a broken
//!   chunked body up to where it breaks and then two carriage returns; and
//!   nothing after any of them, or after a chunked body;
//! - the library is never handed a head it would take or refuse depending
//!   on how its bytes are read (one that reaches its read buffer);
//! - the framing reader finds every head the library parses, at the same
//!   place, with the framing the connection's bytes show (and the reason
//!   the library would refuse it), however the bytes are split;
//! - the library refuses no framing it is handed: the host answers those;
//! - the library's chunk decoder takes a chunked body only where the coding
//!   holds (size lines of hex digits and extensions, trailer fields, no
//!   control characters), ending it at the same place, and fails on one
//!   that breaks it;
//! - a request is admitted only with one framing (never a length and a
//!   coding at once), a Host that is a host, a target that is a path, and a
//!   method other than CONNECT (a 2xx answer to which the library writes as
//!   a tunnel's start, without its body);
//! - an admitted request's URL is the Host's host and port and the target's
//!   own path and query, and the URL reader refuses it only for a malformed
//!   query escape (or the record for a header that is not UTF-8);
//! - a refusal is one of the host's statuses;
//! - an answer that ends its connection (after a coded body, a refused
//!   framing or head, a body left unread, CONNECT) is written by the library
//!   with `Connection: close` and ends it, in the request's version, to an
//!   HTTP/1.0 request that asked to keep its connection as well;
//!
//! and that nothing panics.
use hyper::http::header::{CONNECTION, HeaderName};
use hyper::http::request::Parts;
use hyper::http::{HeaderValue, Method, Request, Uri, Version};
use hyper::{Body, Response};
use quarn_host_http::{
    FramingReader, HeadFraming, HostConfig, OwnedResponse, RefusedFraming, admissible_head, checked_response, finish_answer,
    host_response, owned_request, valid_host,
};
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
    /// A head, whole or not, as long as the read buffer or longer, with its
    /// method and version as far as they were read.
    TooLarge { method: Option<String>, version: Option<u8> },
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

/// The server library's reading of a request head from a read buffer of
/// `read_buffer` bytes: its head parser, then its conversions and framing
/// rules. The library parses what its buffer holds after each read, and
/// refuses a head once its incomplete start fills the buffer: a head as
/// long as the buffer or longer it takes or refuses depending on how its
/// bytes are read (its reads may overshoot the buffer), so such a head is
/// `TooLarge`, whatever its bytes past the buffer.
fn library_head(bytes: &[u8], read_buffer: usize) -> LibraryHead {
    let window = &bytes[..bytes.len().min(read_buffer - 1)];
    let mut fields = [httparse::EMPTY_HEADER; MAX_HEAD_FIELDS];
    let mut head = httparse::Request::new(&mut fields);
    let len = match head.parse(window) {
        Ok(httparse::Status::Complete(len)) => len,
        Ok(httparse::Status::Partial) if window.len() == read_buffer - 1 => {
            return LibraryHead::TooLarge { method: head.method.map(str::to_string), version: head.version };
        }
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
    // An Expect field of an HTTP/1.0 head is hidden from the library.
    framing.expect_ignored = !http_11 && fields.iter().any(|field| field.name.eq_ignore_ascii_case("expect"));
    framing
}

/// The request the library converts a head into, and its body's length;
/// `None` when a conversion fails. Framing refusals are `fields_framing`'s.
fn library_request(head: &httparse::Request<'_, '_>) -> Option<(Parts, Option<u64>)> {
    let method = Method::from_bytes(head.method?.as_bytes()).ok()?;
    let uri: Uri = head.path?.parse().ok()?;
    let version = if head.version? == 0 { Version::HTTP_10 } else { Version::HTTP_11 };
    let mut request = Request::builder().method(method).uri(uri).version(version).body(()).ok()?;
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

/// What the library's chunk decoder makes of a chunked body.
#[derive(Debug, PartialEq, Eq)]
enum LibraryBody {
    /// The body ends after this many bytes, with this data.
    Done(usize, Vec<u8>),
    /// The decoder fails.
    Error,
    /// The decoder wants more bytes.
    Incomplete,
}

/// The library's chunk decoder, state by state: a size line is hex digits
/// (any number of them, none included) ended by blanks, ";" and anything
/// but a line feed, or CRLF; after the last chunk it skips every line up to
/// an empty one.
fn library_body(bytes: &[u8]) -> LibraryBody {
    #[derive(Clone, Copy, PartialEq)]
    enum S {
        Size,
        SizeLws,
        Extension,
        SizeLf,
        Body,
        BodyCr,
        BodyLf,
        Trailer,
        TrailerLf,
        EndCr,
        EndLf,
    }
    let (mut state, mut size, mut data) = (S::Size, 0u64, Vec::new());
    let mut i = 0;
    while i < bytes.len() {
        if state == S::Body {
            let n = usize::try_from(size).map_or(bytes.len() - i, |size| size.min(bytes.len() - i));
            data.extend_from_slice(&bytes[i..i + n]);
            i += n;
            size -= n as u64;
            if size == 0 {
                state = S::BodyCr;
            }
            continue;
        }
        let b = bytes[i];
        i += 1;
        state = match (state, b) {
            (S::Size, _) if b.is_ascii_hexdigit() => {
                let Some(grown) = size.checked_mul(16).and_then(|n| n.checked_add(u64::from((b as char).to_digit(16).unwrap())))
                else {
                    return LibraryBody::Error;
                };
                size = grown;
                S::Size
            }
            (S::Size | S::SizeLws, b'\t' | b' ') => S::SizeLws,
            (S::Size | S::SizeLws, b';') => S::Extension,
            (S::Size | S::SizeLws | S::Extension, b'\r') => S::SizeLf,
            (S::Extension, b) if b != b'\n' => S::Extension,
            (S::SizeLf, b'\n') if size == 0 => S::EndCr,
            (S::SizeLf, b'\n') => S::Body,
            (S::BodyCr, b'\r') => S::BodyLf,
            (S::BodyLf, b'\n') => S::Size,
            (S::Trailer, b'\r') => S::TrailerLf,
            (S::Trailer, _) => S::Trailer,
            (S::TrailerLf, b'\n') => S::EndCr,
            (S::EndCr, b'\r') => S::EndLf,
            (S::EndCr, _) => S::Trailer,
            (S::EndLf, b'\n') => return LibraryBody::Done(i, data),
            _ => return LibraryBody::Error,
        };
    }
    LibraryBody::Incomplete
}

/// The length of the chunked body at the start of `bytes` when the coding
/// holds, read line by line: each size line is one or more hex digits
/// (within 64 bits), then optionally extensions (blanks, ";" and text), then
/// CRLF; each chunk's data is followed by CRLF; after the last chunk (size
/// 0) each line up to an empty one is a field (a name, ":" and text). Text
/// is visible ASCII, blanks and bytes from 0x80. `None`: the body is not
/// all there, or breaks the coding.
fn coded_body(bytes: &[u8]) -> Option<usize> {
    let text = |b: &u8| *b == b'\t' || (b' '..=b'~').contains(b) || *b >= 0x80;
    let line = |at: usize| -> Option<&[u8]> { bytes[at..].windows(2).position(|w| w == b"\r\n").map(|n| &bytes[at..at + n]) };
    let mut at = 0;
    loop {
        let size_line = line(at)?;
        let digits = size_line.iter().take_while(|b| b.is_ascii_hexdigit()).count();
        let extensions = &size_line[digits..];
        let blanks = extensions.iter().take_while(|b| matches!(b, b' ' | b'\t')).count();
        if digits == 0 || !(extensions.is_empty() || extensions.get(blanks) == Some(&b';')) || !extensions.iter().all(text) {
            return None;
        }
        let size = size_line[..digits]
            .iter()
            .try_fold(0u64, |n, b| n.checked_mul(16)?.checked_add(u64::from((*b as char).to_digit(16)?)))?;
        at += size_line.len() + 2;
        if size == 0 {
            break;
        }
        let end = usize::try_from(size).ok()?.checked_add(at)?;
        if bytes.get(end..end + 2)? != b"\r\n" {
            return None;
        }
        at = end + 2;
    }
    loop {
        let field = line(at)?;
        at += field.len() + 2;
        if field.is_empty() {
            return Some(at);
        }
        let colon = field.iter().position(|&b| b == b':')?;
        let name_ok = colon > 0 && field[..colon].iter().all(|&b| b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b));
        if !name_ok || !field[colon + 1..].iter().all(text) {
            return None;
        }
    }
}

/// How the library writes an answer to a request: the version of its status
/// line, its Connection field, and whether the connection ends after it.
/// To an HTTP/1.0 request the status line says HTTP/1.0; when the answer's
/// Connection field does not ask to keep the connection, an HTTP/1.0 answer
/// ends it, while an HTTP/1.1 one gets the field keep-alive (replacing any)
/// if the request asked to keep it. A connection ends when the request did
/// not ask to keep it (HTTP/1.0 without keep-alive, HTTP/1.1 with close) or
/// the answer says close. A 2xx answer to CONNECT starts a tunnel: written
/// without its length or body, the connection handed over (`None`).
fn library_writes(request: &Parts, answer: &Response<Body>) -> Option<(Version, Option<String>, bool)> {
    let has = |value: &HeaderValue, token: &str| {
        value.to_str().is_ok_and(|v| v.split(',').any(|t| t.trim().eq_ignore_ascii_case(token)))
    };
    if request.method == Method::CONNECT && answer.status().is_success() {
        return None;
    }
    let http_10 = request.version == Version::HTTP_10;
    let mut keep_alive = !http_10;
    for value in request.headers.get_all(CONNECTION) {
        keep_alive = if http_10 { has(value, "keep-alive") } else { keep_alive && !has(value, "close") };
    }
    let mut connection = answer.headers().get(CONNECTION).cloned();
    let mut version = answer.version();
    if http_10 {
        if !connection.as_ref().is_some_and(|v| has(v, "keep-alive")) {
            match version {
                Version::HTTP_10 => keep_alive = false,
                _ if keep_alive => connection = Some(HeaderValue::from_static("keep-alive")),
                _ => {}
            }
        }
        version = Version::HTTP_10;
    }
    let closes = !keep_alive || connection.as_ref().is_some_and(|v| has(v, "close"));
    Some((version, connection.map(|v| String::from_utf8_lossy(v.as_bytes()).into_owned()), closes))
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


/// The read buffers an input may pick: the library's smallest, and smaller
/// ones that short inputs reach.
const READ_BUFFERS: [usize; 4] = [8192, 64, 200, 1000];

/// One fuzz input: a byte that picks the size of the pieces the connection's
/// bytes arrive in (its low five bits) and of the library's read buffer (its
/// top two), then the bytes.
pub fn one_input(data: &[u8]) {
    let Some((&first, bytes)) = data.split_first() else { return };
    let config = config();
    let step = usize::from(first % 32) + 1;
    let read_buffer = READ_BUFFERS[usize::from(first >> 6)];
    let mut reader = FramingReader::new(read_buffer);
    let handed = hand_over(&mut reader, bytes, step);
    let in_one_piece = hand_over(&mut FramingReader::new(read_buffer), bytes, bytes.len().max(1));
    assert!(handed == in_one_piece, "what is handed over depends on the pieces the bytes arrive in");
    let mut at = 0;
    loop {
        let read = reader.next_head();
        let (len, framing) = match library_head(&bytes[at..], read_buffer) {
            LibraryHead::Stop => {
                // Nothing more is a head: the library gets it as it came.
                assert_eq!(read, None, "a head at byte {at} that the library does not read");
                assert!(handed[at..] == bytes[at..], "the bytes from {at} on handed over, or not as sent");
                return;
            }
            LibraryHead::TooLarge { method, version } => return too_large(&config, &handed[at..], read, method, version),
            LibraryHead::Head { len, framing, .. } => (len, framing),
        };
        assert_eq!(read, Some(framing), "the framing of the head at byte {at}");
        // The head as it is handed over: the same place and length.
        let LibraryHead::Head { len: handed_len, framing: handed_framing, taken } = library_head(&handed[at..], read_buffer) else {
            panic!("the head sent at byte {at} is not handed over whole")
        };
        assert_eq!(handed_len, len, "the length of the head at byte {at}");
        let Taken::Request(parts, body_len) = taken else {
            // The library ends the connection on a head it cannot convert.
            assert!(!matches!(taken, Taken::Framing), "the library is handed a framing it refuses at byte {at}");
            return;
        };
        // The library answers no Expect field of an HTTP/1.0 head.
        assert!(parts.version != Version::HTTP_10 || !parts.headers.contains_key(hyper::header::EXPECT), "{parts:?}");
        let body_start = at + len;
        if framing.refused.is_some() {
            // Renamed framing fields, nothing after the head: a request
            // without a body that the host refuses.
            assert_eq!(handed.len(), body_start, "bytes handed over after the refused head at byte {at}");
            assert!(!handed_framing.content_length && !handed_framing.transfer_encoding && body_len == Some(0));
            return answer(&config, &parts, framing, &[], false);
        }
        let Some(n) = body_len else {
            return chunked(&config, &parts, framing, &bytes[body_start..], &handed[body_start..]);
        };
        let Some(end) = usize::try_from(n).ok().and_then(|n| body_start.checked_add(n)).filter(|&end| end <= bytes.len()) else {
            // The body is not all there: nothing after it is a head.
            assert!(handed[body_start..] == bytes[body_start..], "the body from {body_start} on handed over, or not as sent");
            return answer(&config, &parts, framing, &handed[body_start..], true);
        };
        assert!(handed.get(body_start..end) == Some(&bytes[body_start..end]), "the body at {body_start} handed over, or not as sent");
        answer(&config, &parts, framing, &bytes[body_start..end], n > 0);
        at = end;
    }
}

/// A head that reaches the read buffer: handed over as a stand-in, a head
/// without fields of the request's version, HEAD kept and any other method
/// GET, and nothing after it; the host refuses it.
fn too_large(config: &HostConfig, handed: &[u8], read: Option<HeadFraming>, method: Option<String>, version: Option<u8>) {
    let oversized = HeadFraming { oversized: true, ..HeadFraming::default() };
    assert_eq!(read, Some(oversized), "a head too large read otherwise");
    let LibraryHead::Head { len, framing, taken: Taken::Request(parts, Some(0)) } = library_head(handed, 8192) else {
        panic!("no stand-in for a head too large: {:?}", String::from_utf8_lossy(handed))
    };
    assert_eq!(len, handed.len(), "bytes handed over after the stand-in");
    assert!(parts.headers.is_empty() && parts.uri == "/" && framing == HeadFraming::default(), "stand-in {parts:?}");
    assert_eq!(parts.method == Method::HEAD, method.as_deref() == Some("HEAD"), "the stand-in's method");
    assert_eq!(parts.version, if version == Some(0) { Version::HTTP_10 } else { Version::HTTP_11 }, "the stand-in's version");
    answer(config, &parts, oversized, &[], false);
}

/// A chunked body: the library's decoder takes it where the coding holds,
/// to the same end and nothing after it, and fails where it breaks (the
/// body handed over up to there, then two carriage returns); a body not
/// all there is handed over as it came.
fn chunked(config: &HostConfig, parts: &Parts, framing: HeadFraming, sent: &[u8], handed: &[u8]) {
    match (coded_body(sent), library_body(handed)) {
        (Some(n), LibraryBody::Done(len, data)) => {
            assert_eq!(len, n, "where the chunked body ends");
            assert!(handed == &sent[..n], "a chunked body handed over otherwise, or bytes after it");
            answer(config, parts, framing, &data, false);
        }
        (Some(_), other) => panic!("the library does not take a chunked body the coding holds: {other:?}"),
        (None, LibraryBody::Done(..)) => panic!("the library takes a chunked body that breaks the coding"),
        (None, LibraryBody::Error) => {
            let cut = handed.len() - 2;
            assert!(handed.ends_with(b"\r\r") && sent.len() > cut && handed[..cut] == sent[..cut], "a broken chunked body handed over otherwise");
            answer(config, parts, framing, &[], true);
        }
        (None, LibraryBody::Incomplete) => {
            assert!(handed == sent, "a chunked body not all there handed over otherwise");
            answer(config, parts, framing, &[], true);
        }
    }
}

/// The host's admission of one head, the record of an admitted one, and
/// the library's writing of the host's answer (to an admitted request, a
/// handler's 200). `unread`: the body is not read to its end when the head
/// is refused.
fn answer(config: &HostConfig, parts: &Parts, framing: HeadFraming, body: &[u8], unread: bool) {
    let admitted = admissible_head(config, parts, framing);
    assert!(framing.refused.is_none() || admitted.is_err(), "a refused framing was admitted");
    assert!(!framing.oversized || admitted.is_err(), "a head too large was admitted");
    let mut closes = framing.ends_connection() || parts.method == Method::CONNECT;
    let mut response = match admitted {
        Err(refusal) => {
            assert!(matches!(refusal.status.as_u16(), 400 | 413 | 414 | 431 | 501), "{refusal:?}");
            if refusal.text == "conflicting Content-Length and Transfer-Encoding" {
                assert!(framing.content_length && framing.transfer_encoding);
            }
            closes |= unread;
            host_response(refusal.status, refusal.text)
        }
        Ok(()) => {
            admitted_request(config, parts, framing, body);
            checked_response(OwnedResponse { status: 200, headers: Vec::new(), body: b"ok".to_vec() }, usize::MAX).unwrap()
        }
    };
    finish_answer(&mut response, 1, parts.version, closes);
    let Some((version, connection, ends)) = library_writes(parts, &response) else {
        panic!("a 2xx answer to CONNECT, written as a tunnel's start")
    };
    assert_eq!(version, parts.version, "the version of the answer");
    if closes {
        assert_eq!((connection.as_deref(), ends), (Some("close"), true), "an answer that ends its connection, to {parts:?}");
    } else {
        assert_ne!(connection.as_deref(), Some("close"), "an answer that keeps its connection says close");
    }
}

/// The record of an admitted request.
fn admitted_request(config: &HostConfig, parts: &Parts, framing: HeadFraming, body: &[u8]) {
    assert!(!(framing.content_length && framing.transfer_encoding), "a request framed two ways was admitted");
    assert_ne!(parts.method, Method::CONNECT, "CONNECT was admitted");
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
