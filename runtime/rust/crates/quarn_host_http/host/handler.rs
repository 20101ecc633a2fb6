// What a handler receives and returns: owned requests and responses, the
// faults a handler may answer with, and the handler interface itself.
use std::future::Future;
use std::pin::Pin;

/// A request as the handler receives it: the whole body read, every header
/// field with its name in lower case (the values of a repeated name in wire
/// order).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct OwnedRequest {
    pub request_id: u64,
    pub method: String,
    /// The path and query, "/" when the target has none.
    pub target: String,
    /// The value of the Host header.
    pub authority: String,
    pub headers: Vec<(String, Vec<u8>)>,
    pub body: Vec<u8>,
}

/// What a handler answers; the host checks it before it goes out.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct OwnedResponse {
    pub status: u16,
    pub headers: Vec<(String, Vec<u8>)>,
    pub body: Vec<u8>,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum HandlerFaultKind {
    BadRequest,
    Timeout,
    Runtime,
    InvalidResponse,
    Overloaded,
}

impl HandlerFaultKind {
    /// The status the host answers a fault of this kind with, and the code
    /// of its log record.
    pub fn answer(self) -> (u16, &'static str) {
        match self {
            HandlerFaultKind::BadRequest => (400, "request-adapter"),
            HandlerFaultKind::Timeout => (504, "handler-timeout"),
            HandlerFaultKind::Overloaded => (503, "handler-overload"),
            HandlerFaultKind::Runtime => (500, "handler-fault"),
            HandlerFaultKind::InvalidResponse => (500, "invalid-response"),
        }
    }
}

/// A handler's refusal: answered by the host with the kind's status and
/// logged with the diagnostic.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct HandlerFault {
    pub kind: HandlerFaultKind,
    pub diagnostic: String,
}

impl HandlerFault {
    pub fn new(kind: HandlerFaultKind, diagnostic: impl Into<String>) -> HandlerFault {
        HandlerFault { kind, diagnostic: diagnostic.into() }
    }
}

/// A handler's computation for one request. It stays on the host's thread,
/// so it need not be thread-safe.
pub type HandlerFuture = Pin<Box<dyn Future<Output = Result<OwnedResponse, HandlerFault>>>>;

/// Answers requests; any function from a request to a `HandlerFuture` is one.
pub trait Handler {
    fn handle(&self, request: OwnedRequest) -> HandlerFuture;
}

impl<F: Fn(OwnedRequest) -> HandlerFuture> Handler for F {
    fn handle(&self, request: OwnedRequest) -> HandlerFuture {
        self(request)
    }
}
