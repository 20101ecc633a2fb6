// How each request's body is framed, read off the bytes the server library
// is given. The library frames a body by Transfer-Encoding when it is present
// and by Content-Length otherwise, and it hands over the header fields; but
// a Content-Length field that follows a Transfer-Encoding field never
// reaches them. A request with both is the shape of request smuggling: a
// front end that frames by the length and this host, framing by the coding,
// disagree on where the next request starts. So the host reads every head
// itself with the library's own head parser, on the same bytes in the same
// order, and keeps what each says about its framing until the request
// reaches the host's request handler.
//
// Only heads and Content-Length bodies are followed. A request with a
// Transfer-Encoding is answered with the connection closed, so nothing after
// it is ever read as a request and the reading stops there; so it does at
// anything the library refuses, which ends the connection.
use std::collections::VecDeque;

/// The most header fields the server library parses in a head; a head with
/// more ends its connection.
const MAX_HEAD_FIELDS: usize = 100;

/// What a request head says about its body's framing.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct HeadFraming {
    /// A Content-Length field is present, wherever it stands.
    pub content_length: bool,
    /// A Transfer-Encoding field is present.
    pub transfer_encoding: bool,
}

#[derive(Debug)]
enum Reading {
    /// Waiting for the rest of a head (kept in `head`).
    Head,
    /// Inside a body of the given number of remaining bytes.
    Body(u64),
    /// Past a request that ends the connection, or past bytes the library
    /// refuses: nothing more is read as a request.
    Stopped,
}

/// Follows the requests of one connection through the bytes read from it.
#[derive(Debug)]
pub struct FramingReader {
    reading: Reading,
    /// The part of a head read so far, when a read ended inside it.
    head: Vec<u8>,
    /// The most bytes of one head kept: the library refuses a head once its
    /// read buffer is full, and one read fills at most that much again.
    max_head_bytes: usize,
    /// The framing of each head read and not yet taken, in order.
    heads: VecDeque<HeadFraming>,
}

impl FramingReader {
    /// For a connection whose server library reads at most `read_buffer`
    /// bytes ahead.
    pub fn new(read_buffer: usize) -> FramingReader {
        let max_head_bytes = read_buffer.saturating_mul(2);
        FramingReader { reading: Reading::Head, head: Vec::new(), max_head_bytes, heads: VecDeque::new() }
    }

    /// The framing of the next request head, in the order they were read.
    pub fn next_head(&mut self) -> Option<HeadFraming> {
        self.heads.pop_front()
    }

    /// Takes the next bytes read from the connection.
    pub fn read(&mut self, mut bytes: &[u8]) {
        while !bytes.is_empty() {
            match self.reading {
                Reading::Stopped => return,
                Reading::Body(left) => {
                    let taken = usize::try_from(left).map_or(bytes.len(), |left| left.min(bytes.len()));
                    bytes = &bytes[taken..];
                    self.reading = match left - taken as u64 {
                        0 => Reading::Head,
                        left => Reading::Body(left),
                    };
                }
                Reading::Head => bytes = self.read_head(bytes),
            }
        }
    }

    /// Reads on in a head; what follows it.
    fn read_head<'a>(&mut self, bytes: &'a [u8]) -> &'a [u8] {
        // A head ends at a line feed: without one in the new bytes the head
        // cannot be complete, and they are only kept.
        if !bytes.contains(&b'\n') {
            self.keep(bytes);
            return &[];
        }
        if self.head.is_empty() {
            // The common case: the whole head in one read, parsed in place.
            return match parse_head(bytes) {
                Parsed::Complete(len, framing) => {
                    self.framed(framing);
                    &bytes[len..]
                }
                Parsed::Partial => {
                    self.keep(bytes);
                    &[]
                }
                Parsed::Refused => {
                    self.reading = Reading::Stopped;
                    &[]
                }
            };
        }
        let before = self.head.len();
        self.keep(bytes);
        if !matches!(self.reading, Reading::Head) {
            return &[];
        }
        let head = std::mem::take(&mut self.head);
        match parse_head(&head) {
            // The head ends in the new bytes: what was kept before them had
            // no complete head, or it would have been taken then.
            Parsed::Complete(len, framing) if len > before => {
                self.framed(framing);
                &bytes[len - before..]
            }
            Parsed::Complete(..) => {
                self.reading = Reading::Stopped;
                &[]
            }
            Parsed::Partial => {
                self.head = head;
                &[]
            }
            Parsed::Refused => {
                self.reading = Reading::Stopped;
                &[]
            }
        }
    }

    /// Keeps part of a head; a head larger than the library takes stops the
    /// reading, as the library ends the connection.
    fn keep(&mut self, bytes: &[u8]) {
        if self.head.len() + bytes.len() > self.max_head_bytes {
            self.head = Vec::new();
            self.reading = Reading::Stopped;
        } else {
            self.head.extend_from_slice(bytes);
        }
    }

    fn framed(&mut self, framing: Framing) {
        let Framing { head, body } = framing;
        self.heads.push_back(head);
        self.reading = match body {
            Body::Length(0) => Reading::Head,
            Body::Length(len) => Reading::Body(len),
            Body::Ends => Reading::Stopped,
        };
    }
}

enum Body {
    Length(u64),
    /// A coded body, or a head the library refuses: the connection ends
    /// with this request.
    Ends,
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

/// A head as the library parses it: its length and framing. The library
/// refuses a Transfer-Encoding on HTTP/1.0, an invalid Content-Length and
/// differing ones; each ends its connection.
fn parse_head(bytes: &[u8]) -> Parsed {
    let mut fields = [httparse::EMPTY_HEADER; MAX_HEAD_FIELDS];
    let mut request = httparse::Request::new(&mut fields);
    let len = match request.parse(bytes) {
        Ok(httparse::Status::Complete(len)) => len,
        Ok(httparse::Status::Partial) => return Parsed::Partial,
        Err(_) => return Parsed::Refused,
    };
    let mut head = HeadFraming::default();
    let mut length: Option<Option<u64>> = None;
    for field in request.headers.iter() {
        if field.name.eq_ignore_ascii_case("transfer-encoding") {
            head.transfer_encoding = true;
        } else if field.name.eq_ignore_ascii_case("content-length") {
            head.content_length = true;
            let value = decimal(field.value);
            length = match length {
                Some(seen) if seen != value => Some(None),
                _ => Some(value),
            };
        }
    }
    let body = if head.transfer_encoding {
        Body::Ends
    } else {
        match length {
            None => Body::Length(0),
            Some(Some(len)) => Body::Length(len),
            Some(None) => Body::Ends,
        }
    };
    Parsed::Complete(len, Framing { head, body })
}

/// A Content-Length value as the library reads it: ASCII digits only, no
/// sign, within 64 bits.
fn decimal(value: &[u8]) -> Option<u64> {
    if value.is_empty() {
        return None;
    }
    value.iter().try_fold(0u64, |n, &b| match b {
        b'0'..=b'9' => n.checked_mul(10)?.checked_add(u64::from(b - b'0')),
        _ => None,
    })
}
