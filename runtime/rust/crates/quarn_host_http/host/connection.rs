// One connection: the HTTP/1 driver of the server library over the accepted
// stream, under the host's own deadlines. A connection waiting for a request
// head (from accept, and from each answer until the next head is complete,
// idle keep-alive included) ends after `header_timeout`, however slowly
// bytes trickle in; so does one whose answer makes no progress for as long,
// because its client does not read. Progress is what the stream reports:
// the kernel takes more only once a good part of its send buffer (about a
// third, and the buffer grows up to some MiB on a fast path) has drained,
// so a client must drain that much within `header_timeout`.
use super::*;
use hyper::rt::Executor;
use hyper::server::conn::{Connection, Http};
use hyper::service::Service;
use hyper::{Body, Request, Response};
use std::cell::{Cell, RefCell};
use std::convert::Infallible;
use std::rc::Rc;
use std::future::{Future, poll_fn};
use std::io;
use std::pin::{Pin, pin};
use std::task::{Context, Poll, ready};
use std::time::Duration;
use tokio::io::{AsyncRead, AsyncWrite, ReadBuf};
use tokio::net::TcpStream;
use tokio::sync::OwnedSemaphorePermit;
use tokio::time::Instant;

/// The connection's deadline state, shared by the stream wrapper, the
/// request service and the task that drives the connection.
pub(crate) struct ConnClock {
    limit: Duration,
    /// Since when the connection has waited for a request head; `None`
    /// while a request is being read or answered.
    waiting_since: Cell<Option<Instant>>,
    /// Since when a write has made no progress.
    stalled_since: Cell<Option<Instant>>,
}

impl ConnClock {
    pub(crate) fn new(limit: Duration) -> ConnClock {
        ConnClock { limit, waiting_since: Cell::new(Some(Instant::now())), stalled_since: Cell::new(None) }
    }

    pub(crate) fn head_complete(&self) {
        self.waiting_since.set(None);
    }

    pub(crate) fn answered(&self) {
        self.waiting_since.set(Some(Instant::now()));
    }

    fn wrote(&self) {
        self.stalled_since.set(None);
        // The answer is still going out: the wait for the next head starts
        // after its last byte.
        if self.waiting_since.get().is_some() {
            self.waiting_since.set(Some(Instant::now()));
        }
    }

    fn write_blocked(&self) {
        if self.stalled_since.get().is_none() {
            self.stalled_since.set(Some(Instant::now()));
        }
    }

    /// When the connection must end, and why.
    fn deadline(&self) -> Option<(Instant, &'static str)> {
        if let Some(since) = self.stalled_since.get() {
            return Some((since + self.limit, "write timeout"));
        }
        self.waiting_since.get().map(|since| (since + self.limit, "header read timeout"))
    }
}

/// The accepted stream, reporting the progress of writes to the clock; every
/// byte read passes through the connection's framing reader, which decides
/// what the server library gets of it, and when.
pub(crate) struct ClockedStream {
    pub(crate) stream: TcpStream,
    pub(crate) clock: Rc<ConnClock>,
    pub(crate) framing: Rc<RefCell<FramingReader>>,
}

impl ClockedStream {
    fn track(&self, result: Poll<io::Result<usize>>) -> Poll<io::Result<usize>> {
        match &result {
            Poll::Ready(Ok(n)) if *n > 0 => self.clock.wrote(),
            Poll::Pending => self.clock.write_blocked(),
            _ => {}
        }
        result
    }
}

/// How many reads of bytes sent after the last the library gets one poll
/// drops before it lets other tasks run.
const DROPPED_READS_PER_POLL: usize = 8;

impl AsyncRead for ClockedStream {
    /// Reads into the library's buffer and leaves there what the framing
    /// reader passes; bytes it kept go first. A read the reader keeps
    /// entirely (the start of a head) is not the end of the stream: the
    /// next one is tried at once.
    fn poll_read(self: Pin<&mut Self>, cx: &mut Context<'_>, buf: &mut ReadBuf<'_>) -> Poll<io::Result<()>> {
        let this = self.get_mut();
        let mut framing = this.framing.borrow_mut();
        loop {
            let ready = framing.ready();
            if !ready.is_empty() {
                let n = ready.len().min(buf.remaining());
                buf.put_slice(&ready[..n]);
                framing.released(n);
                return Poll::Ready(Ok(()));
            }
            if framing.withholding() {
                return drop_input(&mut this.stream, cx);
            }
            let before = buf.filled().len();
            ready!(Pin::new(&mut this.stream).poll_read(cx, buf))?;
            let fresh = &mut buf.filled_mut()[before..];
            if fresh.is_empty() {
                if framing.end() {
                    continue;
                }
                return Poll::Ready(Ok(()));
            }
            let passed = framing.take(fresh);
            buf.set_filled(before + passed);
            if passed > 0 {
                return Poll::Ready(Ok(()));
            }
        }
    }
}

/// After a refused head, a stand-in or a chunked body the library gets
/// nothing more. What the client still sends is read and dropped, so that
/// closing the connection after the answer does not reset it before the
/// client has read the answer. Its end is not passed on either: the library
/// would take it for a client gone before its answer and drop the answer.
/// The task is woken by the answer's progress.
fn drop_input(stream: &mut TcpStream, cx: &mut Context<'_>) -> Poll<io::Result<()>> {
    let mut scratch = [0u8; 4096];
    for _ in 0..DROPPED_READS_PER_POLL {
        let mut dropped = ReadBuf::new(&mut scratch);
        ready!(Pin::new(&mut *stream).poll_read(cx, &mut dropped))?;
        if dropped.filled().is_empty() {
            return Poll::Pending;
        }
    }
    cx.waker().wake_by_ref();
    Poll::Pending
}

impl AsyncWrite for ClockedStream {
    fn poll_write(self: Pin<&mut Self>, cx: &mut Context<'_>, buf: &[u8]) -> Poll<io::Result<usize>> {
        let this = self.get_mut();
        let result = Pin::new(&mut this.stream).poll_write(cx, buf);
        this.track(result)
    }

    fn poll_write_vectored(
        self: Pin<&mut Self>,
        cx: &mut Context<'_>,
        bufs: &[io::IoSlice<'_>],
    ) -> Poll<io::Result<usize>> {
        let this = self.get_mut();
        let result = Pin::new(&mut this.stream).poll_write_vectored(cx, bufs);
        this.track(result)
    }

    fn is_write_vectored(&self) -> bool {
        self.stream.is_write_vectored()
    }

    fn poll_flush(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<io::Result<()>> {
        Pin::new(&mut self.get_mut().stream).poll_flush(cx)
    }

    fn poll_shutdown(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<io::Result<()>> {
        Pin::new(&mut self.get_mut().stream).poll_shutdown(cx)
    }
}

/// Runs the server library's background work, if it ever has any, as local
/// tasks: the HTTP/1 driver needs none, but its interface asks for an
/// executor, and the default one would demand thread-safe handlers.
#[derive(Clone, Copy)]
pub(crate) struct LocalExec;

impl<F: Future<Output = ()> + 'static> Executor<F> for LocalExec {
    fn execute(&self, fut: F) {
        tokio::task::spawn_local(fut);
    }
}

/// The request service of one connection: every request head the driver
/// completes goes to the host's request handler.
struct RequestService {
    shared: Rc<Shared>,
    clock: Rc<ConnClock>,
    framing: Rc<RefCell<FramingReader>>,
}

impl Service<Request<Body>> for RequestService {
    type Response = Response<Body>;
    type Error = Infallible;
    type Future = Pin<Box<dyn Future<Output = Result<Response<Body>, Infallible>>>>;

    fn poll_ready(&mut self, _: &mut Context<'_>) -> Poll<Result<(), Infallible>> {
        Poll::Ready(Ok(()))
    }

    fn call(&mut self, request: Request<Body>) -> Self::Future {
        self.clock.head_complete();
        // The driver hands over heads in the order they were read.
        let framing = self.framing.borrow_mut().next_head();
        let shared = self.shared.clone();
        let clock = self.clock.clone();
        Box::pin(async move {
            let response = answer_request(&shared, request, framing).await;
            clock.answered();
            Ok(response)
        })
    }
}

/// Serves one accepted connection to its end, holding its connection
/// permit; an error ending it is logged.
pub(crate) async fn serve_connection(stream: TcpStream, shared: Rc<Shared>, _permit: OwnedSemaphorePermit) {
    let config = &shared.config;
    let clock = Rc::new(ConnClock::new(config.header_timeout));
    let read_buffer = config.max_header_bytes.max(8192);
    let framing = Rc::new(RefCell::new(FramingReader::new(read_buffer)));
    let service = RequestService { shared: shared.clone(), clock: clock.clone(), framing: framing.clone() };
    let conn = Http::new()
        .with_executor(LocalExec)
        .http1_only(true)
        .max_buf_size(read_buffer)
        .serve_connection(ClockedStream { stream, clock: clock.clone(), framing }, service);
    if let Err(text) = drive_connection(conn, &clock, &shared.shutdown).await {
        shared.log(0, "connection-error", &text);
    }
}

/// Drives the connection to its end under the clock. Once shutdown starts
/// the connection finishes the request in hand and closes; an idle one
/// closes at once. The error is the text of the connection's log record.
async fn drive_connection(
    conn: Connection<ClockedStream, RequestService, LocalExec>,
    clock: &ConnClock,
    shutdown: &Shutdown,
) -> Result<(), String> {
    let mut conn = pin!(conn);
    // Polled once, the notification holds this task's waker (which stays
    // the same for the task's life): the start of shutdown wakes the task,
    // and the flag tells it why, without polling the notification (and
    // taking its lock) on every turn.
    let mut notified = pin!(shutdown.notify.notified());
    let mut registered = false;
    let mut draining = false;
    // The timer is moved only to an earlier deadline; a deadline pushed
    // later (as every answer does) is taken up when the timer fires, so a
    // busy connection does not touch the timer for each request.
    let mut timer = pin!(tokio::time::sleep_until(Instant::now()));
    let mut armed_for: Option<Instant> = None;
    poll_fn(|cx| {
        if !registered {
            registered = true;
            let _ = notified.as_mut().poll(cx);
        }
        if !draining && shutdown.started.get() {
            draining = true;
            conn.as_mut().graceful_shutdown();
        }
        if let Poll::Ready(result) = conn.as_mut().poll(cx) {
            return Poll::Ready(result.map_err(|e| e.to_string()));
        }
        loop {
            let Some((at, why)) = clock.deadline() else {
                return Poll::Pending;
            };
            if armed_for.is_none_or(|armed| at < armed) {
                timer.as_mut().reset(at);
                armed_for = Some(at);
            }
            if timer.as_mut().poll(cx).is_pending() {
                return Poll::Pending;
            }
            if armed_for.is_some_and(|armed| at <= armed) {
                return Poll::Ready(Err(why.to_string()));
            }
            armed_for = None;
        }
    })
    .await
}
