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
// A head must be shorter than the library's read buffer. The library
// refuses a head once its incomplete start fills that buffer, which depends
// on how the bytes arrived; the reader decides instead, on the head's bytes
// alone: a head that reaches the buffer's size, complete or not, is handed
// over as a stand-in without fields (the host answers it as too large), and
// nothing after it.
//
// Bodies are followed: a Content-Length body by its length, a chunked one
// by its coding (chunked.rs), which the reader holds to stricter rules than
// the library's decoder. Where a chunked body breaks them, the library gets
// the body up to there and then two carriage returns, on which its decoder
// fails wherever it stands outside chunk data, so the host answers the
// request as malformed; and nothing more. The connection of a chunked
// request ends with it: the library gets nothing after its body either.
// The reader lets every byte pass unread only after a head the library
// refuses on its own (a malformed one), which ends the connection.
//
// An HTTP/1.0 client knows no interim answers, and the library would write
// `100 Continue` to any request whose Expect field asks for it: an HTTP/1.0
// head is handed over with the name of each Expect field overwritten, and
// the host gives the handler the field under its own name again.
//
// The common case costs no copy: a read that holds whole heads is passed on
// in the library's own buffer, each head parsed in place. Only the start of
// a head that a read left incomplete is kept aside until the rest arrives.
use super::*;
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

/// Written over the name of each Expect field of an HTTP/1.0 head (as long
/// as `expect`): a name the server library gives no meaning, which the host
/// turns back into `expect` for the handler.
pub const IGNORED_EXPECT: &str = "x-qexp";

/// Handed over where a chunked body breaks the coding: in every state of
/// the library's chunk decoder but inside chunk data, a carriage return
/// leads to a state that refuses a second one.
const BROKEN_CHUNKS: &[u8] = b"\r\r";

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
    /// The head reached the library's read buffer: the library was handed a
    /// stand-in without fields, and nothing after it; the other fields say
    /// nothing.
    pub oversized: bool,
    /// An HTTP/1.0 head with an Expect field, handed over with the field
    /// renamed `IGNORED_EXPECT` so that the library writes no interim answer.
    pub expect_ignored: bool,
}

impl HeadFraming {
    /// Whether the connection ends with this request: its body is coded,
    /// or its head was not handed over as it came.
    pub fn ends_connection(&self) -> bool {
        self.transfer_encoding || self.refused.is_some() || self.oversized
    }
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
    /// Inside a chunked body.
    Chunked(ChunkedBody),
    /// At bytes the library refuses on its own: the connection ends with
    /// this request, and the rest passes.
    Passing,
    /// Past the last bytes the library gets: the end of a chunked body, a
    /// head whose framing it would refuse, or a stand-in.
    Withheld,
}

/// Follows the requests of one connection through the bytes read from it,
/// deciding what the server library gets of them and when.
#[derive(Debug)]
pub struct FramingReader {
    reading: Reading,
    /// Bytes not yet handed over: `ready` of them the library may have now
    /// (read ones, or a stand-in), then the start of a head not yet
    /// complete.
    held: Vec<u8>,
    ready: usize,
    /// The size of the library's read buffer: a head must be shorter.
    read_buffer: usize,
    /// The framing of each head read and not yet taken, in order.
    heads: VecDeque<HeadFraming>,
}

impl FramingReader {
    /// For a connection whose server library reads a head into a buffer of
    /// `read_buffer` bytes.
    pub fn new(read_buffer: usize) -> FramingReader {
        FramingReader { reading: Reading::Head, held: Vec::new(), ready: 0, read_buffer, heads: VecDeque::new() }
    }

    /// The framing of the next request head, in the order they were read.
    pub fn next_head(&mut self) -> Option<HeadFraming> {
        self.heads.pop_front()
    }

    /// Takes bytes just read from the connection (into the library's own
    /// buffer, where a refused head is rewritten) and returns how many of
    /// them, from the first, the library gets now. The rest are the start of
    /// a head, kept until it is complete and then offered by `ready`, or
    /// follow the last bytes the library gets and are dropped (a stand-in
    /// for them is offered by `ready`). Call it only when `ready` is empty.
    pub fn take(&mut self, fresh: &mut [u8]) -> usize {
        debug_assert_eq!(self.ready, 0, "kept bytes go first");
        if self.held.is_empty() {
            let (passed, instead) = self.follow(fresh);
            if !instead.is_empty() {
                self.held.extend_from_slice(instead);
                self.ready = instead.len();
            } else if matches!(self.reading, Reading::Head) {
                self.held.extend_from_slice(&fresh[passed..]);
            }
            return passed;
        }
        // The start of a head is kept and the new bytes join it. A head ends
        // at a line feed: without one among them it is still incomplete,
        // unless it has grown too large to be taken.
        self.held.extend_from_slice(fresh);
        if fresh.contains(&b'\n') || self.held.len() >= self.read_buffer - 1 {
            let mut held = std::mem::take(&mut self.held);
            let (passed, instead) = self.follow(&mut held);
            if matches!(self.reading, Reading::Withheld) {
                held.truncate(passed);
            }
            held.extend_from_slice(instead);
            self.ready = passed + instead.len();
            self.held = held;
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
    /// off: the number of bytes the library may have, from the first (all
    /// of them, or up to the start of a head not yet complete, or up to the
    /// last byte it gets), and what it gets after them in place of the rest.
    fn follow(&mut self, bytes: &mut [u8]) -> (usize, &'static [u8]) {
        let mut at = 0;
        while at < bytes.len() {
            match self.reading {
                Reading::Passing => return (bytes.len(), &[]),
                Reading::Withheld => return (at, &[]),
                Reading::Body(left) => {
                    let taken = usize::try_from(left).map_or(bytes.len() - at, |left| left.min(bytes.len() - at));
                    at += taken;
                    self.reading = match left - taken as u64 {
                        0 => Reading::Head,
                        left => Reading::Body(left),
                    };
                }
                Reading::Chunked(mut chunks) => {
                    let followed = chunks.follow(&bytes[at..]);
                    self.reading = Reading::Chunked(chunks);
                    match followed {
                        Chunks::More => at = bytes.len(),
                        Chunks::End(len) => {
                            at += len;
                            self.reading = Reading::Withheld;
                        }
                        Chunks::Malformed(len) => {
                            self.reading = Reading::Withheld;
                            return (at + len, BROKEN_CHUNKS);
                        }
                    }
                }
                Reading::Head => match parse_head(&mut bytes[at..], self.read_buffer) {
                    Parsed::Complete(len, framing) => {
                        at += len;
                        self.framed(framing);
                    }
                    Parsed::Partial => return (at, &[]),
                    Parsed::Oversized(stand_in) => {
                        self.heads.push_back(HeadFraming { oversized: true, ..HeadFraming::default() });
                        self.reading = Reading::Withheld;
                        return (at, stand_in);
                    }
                    Parsed::Refused => self.reading = Reading::Passing,
                },
            }
        }
        (at, &[])
    }

    fn framed(&mut self, framing: Framing) {
        let Framing { head, body } = framing;
        self.heads.push_back(head);
        self.reading = match body {
            _ if head.refused.is_some() => Reading::Withheld,
            Body::Length(0) => Reading::Head,
            Body::Length(len) => Reading::Body(len),
            Body::Chunked => Reading::Chunked(ChunkedBody::default()),
        };
    }
}

enum Body {
    Length(u64),
    /// A chunked body: the connection ends with this request.
    Chunked,
}

struct Framing {
    head: HeadFraming,
    body: Body,
}

enum Parsed {
    Complete(usize, Framing),
    Partial,
    /// A head, complete or not, that reaches the library's read buffer; the
    /// library is handed the stand-in instead.
    Oversized(&'static [u8]),
    Refused,
}

/// A head as the library parses it from a buffer of `read_buffer` bytes:
/// its length and framing. A head whose framing the library would refuse is
/// rewritten in place: the name of every Content-Length and
/// Transfer-Encoding field is overwritten; so is the name of every Expect
/// field of an HTTP/1.0 head. Only the bytes a shorter head
/// could hold are parsed, so a head is taken, refused or found too large
/// the same way however many of its bytes are there.
fn parse_head(bytes: &mut [u8], read_buffer: usize) -> Parsed {
    let window = read_buffer - 1;
    let (len, framing, renamed) = {
        let bytes = &bytes[..bytes.len().min(window)];
        let mut fields = [const { MaybeUninit::uninit() }; MAX_HEAD_FIELDS];
        let mut request = httparse::Request::new(&mut []);
        let len = match request.parse_with_uninit_headers(bytes, &mut fields) {
            Ok(httparse::Status::Complete(len)) => len,
            Ok(httparse::Status::Partial) if bytes.len() == window => {
                return Parsed::Oversized(stand_in_head(request.method, request.version));
            }
            Ok(httparse::Status::Partial) => return Parsed::Partial,
            Err(_) => return Parsed::Refused,
        };
        let http_10 = request.version == Some(0);
        let mut framing = head_framing(!http_10, request.headers);
        // Where the names to overwrite stand, and with what: the framing
        // fields of a refused head, the Expect fields of an HTTP/1.0 one.
        let refused = framing.head.refused.is_some();
        let names: Vec<(usize, usize, &[u8])> = request
            .headers
            .iter()
            .filter_map(|field| {
                let with: &[u8] = if refused && framing_field(field.name).is_some() {
                    REFUSED_NAME
                } else if http_10 && field.name.eq_ignore_ascii_case("expect") {
                    IGNORED_EXPECT.as_bytes()
                } else {
                    return None;
                };
                Some((field.name.as_ptr() as usize - bytes.as_ptr() as usize, field.name.len(), with))
            })
            .collect();
        framing.head.expect_ignored = names.iter().any(|&(_, _, with)| with == IGNORED_EXPECT.as_bytes());
        (len, framing, names)
    };
    for (start, len, with) in renamed {
        bytes[start..start + len].copy_from_slice(&with[..len]);
    }
    Parsed::Complete(len, framing)
}

/// What the library is handed in place of a head too large: a head without
/// fields, of the request's version (1.1 when the request line is not all
/// there). HEAD stays, since the library writes no body in answer to it;
/// any other method becomes GET.
fn stand_in_head(method: Option<&str>, version: Option<u8>) -> &'static [u8] {
    match (method == Some("HEAD"), version == Some(0)) {
        (false, false) => b"GET / HTTP/1.1\r\n\r\n",
        (false, true) => b"GET / HTTP/1.0\r\n\r\n",
        (true, false) => b"HEAD / HTTP/1.1\r\n\r\n",
        (true, true) => b"HEAD / HTTP/1.0\r\n\r\n",
    }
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
    let body = if head.transfer_encoding { Body::Chunked } else { Body::Length(length.unwrap_or(0)) };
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
