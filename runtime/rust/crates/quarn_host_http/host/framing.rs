// How each request's body is framed, read off the bytes before the server
// library is given them. The library frames a body by Transfer-Encoding when
// it is present and by Content-Length otherwise, and it hands over the
// header fields; but a Content-Length field that follows a Transfer-Encoding
// field never reaches them. A request with both is the shape of request
// smuggling: a front end that frames by the length and this host, framing by
// the coding, disagree on where the next request starts. And a framing the
// library refuses outright (a Transfer-Encoding on HTTP/1.0 or one that does
// not end in chunked, an invalid Content-Length or two that differ) it
// answers itself, before the host could number, log or explain the refusal.
//
// So every byte read from the connection passes through a `FramingReader`
// first. It reads each head with the library's own head parser and keeps
// what the head says about its framing until the request reaches the host's
// request handler. The library gets a head only once it is complete, so
// that the reader sees it whole, however the bytes were split; a head the
// library would refuse for its framing is handed over with the name of each
// framing field overwritten (same length, a name the library ignores), so
// the library takes it as a request without a body and the host answers it;
// and the library gets nothing after such a head, so nothing sent after it
// can be read as a request.
//
// Only heads and Content-Length bodies are followed. A request with a
// Transfer-Encoding is answered with the connection closed, so nothing after
// it is ever read as a request, and the reader lets every byte after its
// head pass unread; so it does at anything the library refuses on its own
// (a malformed head, one too large), which ends the connection.
//
// The common case costs no copy: a read that holds whole heads is passed on
// in the library's own buffer, each head parsed in place. Only the start of
// a head that a read left incomplete is kept aside until the rest arrives.
use std::collections::VecDeque;
use std::mem::MaybeUninit;

/// The most header fields the server library parses in a head; a head with
/// more ends its connection.
const MAX_HEAD_FIELDS: usize = 100;

/// The largest Content-Length the server library counts; a larger one it
/// refuses.
const MAX_LENGTH: u64 = u64::MAX - 2;

/// Written over the name of each framing field of a refused head, cut to
/// the name's length: a name the server library gives no meaning.
const REFUSED_NAME: &[u8; 17] = b"x-refused-framing";

/// What a request head says about its body's framing.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct HeadFraming {
    /// A Content-Length field is present, wherever it stands.
    pub content_length: bool,
    /// A Transfer-Encoding field is present.
    pub transfer_encoding: bool,
    /// The framing the server library would have refused: it was handed the
    /// head without its framing fields (as a request without a body), and
    /// nothing after it.
    pub refused: Option<RefusedFraming>,
}

/// Why the server library would refuse a head's framing, the first reason
/// it would find.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum RefusedFraming {
    /// A Transfer-Encoding on an HTTP/1.0 request.
    CodingOnHttp10,
    /// A Transfer-Encoding whose last coding is not chunked.
    NotChunkedLast,
    /// A Content-Length that is not a decimal integer.
    InvalidLength,
    /// Content-Length fields with different values.
    DifferingLengths,
    /// A Content-Length larger than the library counts.
    LengthTooLarge,
}

#[derive(Debug)]
enum Reading {
    /// At the start of a head, or inside one whose start is kept.
    Head,
    /// Inside a body of the given number of remaining bytes.
    Body(u64),
    /// Past the head of a coded body, or at bytes the library refuses on its
    /// own: the connection ends with this request, and the rest passes.
    Passing,
    /// Past a head whose framing the library would refuse: it gets nothing
    /// more.
    Withheld,
}

/// Follows the requests of one connection through the bytes read from it,
/// deciding what the server library gets of them and when.
#[derive(Debug)]
pub struct FramingReader {
    reading: Reading,
    /// Bytes read and not yet handed over: `ready` of them the library may
    /// have now, then the start of a head not yet complete.
    held: Vec<u8>,
    ready: usize,
    /// The library refuses a head once this many bytes of it, incomplete,
    /// fill its read buffer: the start of a head that large is handed over
    /// as it is, and the reading stops.
    max_head_bytes: usize,
    /// The framing of each head read and not yet taken, in order.
    heads: VecDeque<HeadFraming>,
}

impl FramingReader {
    /// For a connection whose server library reads at most `read_buffer`
    /// bytes of a head.
    pub fn new(read_buffer: usize) -> FramingReader {
        FramingReader { reading: Reading::Head, held: Vec::new(), ready: 0, max_head_bytes: read_buffer, heads: VecDeque::new() }
    }

    /// The framing of the next request head, in the order they were read.
    pub fn next_head(&mut self) -> Option<HeadFraming> {
        self.heads.pop_front()
    }

    /// Takes bytes just read from the connection (into the library's own
    /// buffer, where a refused head is rewritten) and returns how many of
    /// them, from the first, the library gets now. The rest are the start of
    /// a head, kept until it is complete and then offered by `ready`, or
    /// follow a refused head and are dropped. Call it only when `ready` is
    /// empty.
    pub fn take(&mut self, fresh: &mut [u8]) -> usize {
        debug_assert_eq!(self.ready, 0, "kept bytes go first");
        if self.held.is_empty() {
            let passed = self.follow(fresh);
            let rest = &fresh[passed..];
            if !matches!(self.reading, Reading::Head) || rest.is_empty() {
                return passed;
            }
            if rest.len() >= self.max_head_bytes {
                self.reading = Reading::Passing;
                return fresh.len();
            }
            self.held.extend_from_slice(rest);
            return passed;
        }
        // The start of a head is kept and the new bytes join it. A head ends
        // at a line feed: without one among them it is still incomplete.
        self.held.extend_from_slice(fresh);
        if fresh.contains(&b'\n') {
            let mut held = std::mem::take(&mut self.held);
            let passed = self.follow(&mut held);
            if matches!(self.reading, Reading::Withheld) {
                held.truncate(passed);
            }
            self.ready = passed;
            self.held = held;
        }
        if matches!(self.reading, Reading::Head) && self.held.len() - self.ready >= self.max_head_bytes {
            self.reading = Reading::Passing;
            self.ready = self.held.len();
        }
        0
    }

    /// Kept bytes the library may have now.
    pub fn ready(&self) -> &[u8] {
        &self.held[..self.ready]
    }

    /// Notes that the first `n` bytes of `ready` were handed over.
    pub fn released(&mut self, n: usize) {
        self.held.drain(..n);
        self.ready -= n;
    }

    /// Whether the library gets nothing more from this connection.
    pub fn withholding(&self) -> bool {
        matches!(self.reading, Reading::Withheld) && self.ready == 0
    }

    /// The connection has no more bytes: the start of a head kept is handed
    /// over as it is (the library ends the connection on it). Whether there
    /// is anything to hand over.
    pub fn end(&mut self) -> bool {
        if self.held.len() == self.ready {
            return false;
        }
        self.reading = Reading::Passing;
        self.ready = self.held.len();
        true
    }

    /// Follows the requests through `bytes` from where the last bytes left
    /// off; the number of bytes the library may have, from the first: all
    /// of them, or up to the start of a head not yet complete, or up to the
    /// end of a refused head.
    fn follow(&mut self, bytes: &mut [u8]) -> usize {
        let mut at = 0;
        while at < bytes.len() {
            match self.reading {
                Reading::Passing => return bytes.len(),
                Reading::Withheld => return at,
                Reading::Body(left) => {
                    let taken = usize::try_from(left).map_or(bytes.len() - at, |left| left.min(bytes.len() - at));
                    at += taken;
                    self.reading = match left - taken as u64 {
                        0 => Reading::Head,
                        left => Reading::Body(left),
                    };
                }
                Reading::Head => match parse_head(&mut bytes[at..]) {
                    Parsed::Complete(len, framing) => {
                        at += len;
                        self.framed(framing);
                    }
                    Parsed::Partial => return at,
                    Parsed::Refused => self.reading = Reading::Passing,
                },
            }
        }
        at
    }

    fn framed(&mut self, framing: Framing) {
        let Framing { head, body } = framing;
        self.heads.push_back(head);
        self.reading = match body {
            _ if head.refused.is_some() => Reading::Withheld,
            Body::Length(0) => Reading::Head,
            Body::Length(len) => Reading::Body(len),
            Body::Coded => Reading::Passing,
        };
    }
}

enum Body {
    Length(u64),
    /// A coded body: the connection ends with this request.
    Coded,
}

struct Framing {
    head: HeadFraming,
    body: Body,
}

enum Parsed {
    Complete(usize, Framing),
    Partial,
    Refused,
}

/// A head as the library parses it: its length and framing. A head whose
/// framing the library would refuse is rewritten in place: the name of
/// every Content-Length and Transfer-Encoding field is overwritten.
fn parse_head(bytes: &mut [u8]) -> Parsed {
    let (len, framing, refused_names) = {
        let mut fields = [const { MaybeUninit::uninit() }; MAX_HEAD_FIELDS];
        let mut request = httparse::Request::new(&mut []);
        let len = match request.parse_with_uninit_headers(bytes, &mut fields) {
            Ok(httparse::Status::Complete(len)) => len,
            Ok(httparse::Status::Partial) => return Parsed::Partial,
            Err(_) => return Parsed::Refused,
        };
        let framing = head_framing(request.version == Some(1), request.headers);
        // Where the framing fields' names stand, for a refused head only.
        let names: Vec<(usize, usize)> = match framing.head.refused {
            None => Vec::new(),
            Some(_) => request
                .headers
                .iter()
                .filter(|field| framing_field(field.name).is_some())
                .map(|field| (field.name.as_ptr() as usize - bytes.as_ptr() as usize, field.name.len()))
                .collect(),
        };
        (len, framing, names)
    };
    for (start, len) in refused_names {
        bytes[start..start + len].copy_from_slice(&REFUSED_NAME[..len]);
    }
    Parsed::Complete(len, framing)
}

#[derive(Clone, Copy, PartialEq, Eq)]
enum FramingField {
    ContentLength,
    TransferEncoding,
}

fn framing_field(name: &str) -> Option<FramingField> {
    if name.eq_ignore_ascii_case("content-length") {
        Some(FramingField::ContentLength)
    } else if name.eq_ignore_ascii_case("transfer-encoding") {
        Some(FramingField::TransferEncoding)
    } else {
        None
    }
}

/// The framing of a head's fields, read as the library reads them: a
/// Transfer-Encoding, allowed on HTTP/1.1 only, frames the body when the
/// last field's last coding is chunked; Content-Length fields after it are
/// ignored, those before it must agree on one decimal length the library
/// can count.
fn head_framing(http_11: bool, fields: &[httparse::Header<'_>]) -> Framing {
    let mut head = HeadFraming::default();
    let (mut chunked, mut length) = (false, None);
    for field in fields {
        match framing_field(field.name) {
            Some(FramingField::TransferEncoding) => {
                if !http_11 && head.refused.is_none() {
                    head.refused = Some(RefusedFraming::CodingOnHttp10);
                }
                head.transfer_encoding = true;
                chunked = ends_in_chunked(field.value);
            }
            Some(FramingField::ContentLength) => {
                let seen_coding = head.transfer_encoding;
                head.content_length = true;
                if seen_coding || head.refused.is_some() {
                    continue;
                }
                let refused = match (decimal(field.value), length) {
                    (Err(refused), _) => refused,
                    (Ok(n), Some(seen)) if n != seen => RefusedFraming::DifferingLengths,
                    (Ok(_), Some(_)) => continue,
                    (Ok(n), None) if n > MAX_LENGTH => RefusedFraming::LengthTooLarge,
                    (Ok(n), None) => {
                        length = Some(n);
                        continue;
                    }
                };
                head.refused = Some(refused);
            }
            None => {}
        }
    }
    if head.transfer_encoding && !chunked && head.refused.is_none() {
        head.refused = Some(RefusedFraming::NotChunkedLast);
    }
    let body = if head.transfer_encoding { Body::Coded } else { Body::Length(length.unwrap_or(0)) };
    Framing { head, body }
}

/// Whether a Transfer-Encoding value, read as text (visible ASCII and tabs),
/// ends in the chunked coding.
fn ends_in_chunked(value: &[u8]) -> bool {
    value.iter().all(|&b| b == b'\t' || (b' '..=b'~').contains(&b))
        && value.rsplit(|&b| b == b',').next().is_some_and(|last| last.trim_ascii().eq_ignore_ascii_case(b"chunked"))
}

/// A Content-Length value as the library reads it: ASCII digits only, no
/// sign. Digits past 64 bits are a length too large (the library calls them
/// invalid; for the host they are as much a body past any limit).
fn decimal(value: &[u8]) -> Result<u64, RefusedFraming> {
    if value.is_empty() || !value.iter().all(u8::is_ascii_digit) {
        return Err(RefusedFraming::InvalidLength);
    }
    value
        .iter()
        .try_fold(0u64, |n, &b| n.checked_mul(10)?.checked_add(u64::from(b - b'0')))
        .ok_or(RefusedFraming::LengthTooLarge)
}
