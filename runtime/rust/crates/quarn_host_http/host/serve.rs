// The service's life: bind, accept connections within the connection limit
// until a shutdown signal, then drain open connections for the grace period
// before forcing them closed.
use super::*;
use std::fmt;
use std::future::{Future, poll_fn};
use std::io::{self, Write};
use std::net::SocketAddr;
use std::pin::pin;
use std::rc::Rc;
use std::task::{Context, Poll};
use std::time::Duration;
use tokio::net::{TcpListener, TcpStream};
use tokio::task::{JoinSet, LocalSet};

/// Why `serve` ended without serving.
#[derive(Clone, Debug, PartialEq, Eq)]
pub enum ServeError {
    Config(ConfigError),
    Runtime(String),
    Bind(String),
    Signal(String),
}

impl fmt::Display for ServeError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            ServeError::Config(error) => write!(f, "invalid service configuration: {error}"),
            ServeError::Runtime(error) => write!(f, "cannot start service runtime: {error}"),
            ServeError::Bind(error) => write!(f, "cannot bind service listener: {error}"),
            ServeError::Signal(error) => write!(f, "cannot install shutdown signal handler: {error}"),
        }
    }
}

impl std::error::Error for ServeError {}

/// After a failed accept the loop waits this long, so that a process out of
/// descriptors does not spin and flood the log.
const ACCEPT_RETRY: Duration = Duration::from_millis(50);

/// Serves with `handler` until the termination or interrupt signal, then
/// drains. Everything runs on the calling thread.
pub fn serve(config: HostConfig, handler: Rc<dyn Handler>) -> Result<(), ServeError> {
    config.validate().map_err(ServeError::Config)?;
    let runtime = tokio::runtime::Builder::new_current_thread()
        .enable_io()
        .enable_time()
        .build()
        .map_err(|e| ServeError::Runtime(e.to_string()))?;
    LocalSet::new().block_on(&runtime, run(Rc::new(Shared::new(config, handler))))
}

enum Event {
    Signal(Result<(), String>),
    Accepted(io::Result<(TcpStream, SocketAddr)>),
}

async fn run(shared: Rc<Shared>) -> Result<(), ServeError> {
    let config = &shared.config;
    // Listening for the signals starts before the service is announced: a
    // signal sent as soon as it is would otherwise end the process at once
    // instead of draining it. A listener that failed is reported below.
    let mut signal = ShutdownSignal::install();
    let bind_error = |e: io::Error| ServeError::Bind(e.to_string());
    let listener = TcpListener::bind(SocketAddr::new(config.bind, config.port)).await.map_err(bind_error)?;
    let address = listener.local_addr().map_err(bind_error)?;
    shared.log(0, "service-started", &format!("address=http://{address}"));
    let mut connections = JoinSet::new();
    loop {
        reap(&mut connections).await;
        let event = poll_fn(|cx| {
            // A signal wins over a connection that is ready as well.
            if let Poll::Ready(outcome) = signal.poll(cx) {
                return Poll::Ready(Event::Signal(outcome));
            }
            listener.poll_accept(cx).map(Event::Accepted)
        })
        .await;
        match event {
            Event::Signal(Err(error)) => {
                shared.log(0, "shutdown-signal-error", &error);
                return Err(ServeError::Signal(error));
            }
            Event::Signal(Ok(())) => {
                shared.log(0, "shutdown-requested", "signal received");
                break;
            }
            Event::Accepted(Err(error)) => {
                shared.log(0, "accept-error", &error.to_string());
                tokio::time::sleep(ACCEPT_RETRY).await;
            }
            Event::Accepted(Ok((stream, _))) => match shared.connections.clone().try_acquire_owned() {
                Err(_) => {
                    shared.log(0, "connection-overload", "connection limit reached");
                    write_once(stream);
                }
                Ok(permit) => {
                    connections.spawn_local(serve_connection(stream, shared.clone(), permit));
                }
            },
        }
    }
    drop(listener);
    shared.shutdown.started.set(true);
    shared.shutdown.notify.notify_waiters();
    let drained = tokio::time::timeout(config.shutdown_grace, async {
        while connections.join_next().await.is_some() {}
    })
    .await;
    if drained.is_ok() {
        shared.log(0, "shutdown-complete", "connections drained");
    } else {
        connections.abort_all();
        while connections.join_next().await.is_some() {}
        shared.log(0, "shutdown-forced", "shutdown grace elapsed");
    }
    Ok(())
}

/// One non-blocking write of the raw overload answer, whatever comes of it;
/// the connection closes when the stream is dropped. The reactor has not
/// yet seen a fresh stream writable, so the write goes through the plain
/// socket.
fn write_once(stream: TcpStream) {
    if let Ok(stream) = stream.into_std() {
        let _ = (&stream).write(RAW_OVERLOAD_RESPONSE);
    }
}

/// Takes every connection task that has ended, without waiting.
async fn reap(connections: &mut JoinSet<()>) {
    poll_fn(|cx| {
        while let Poll::Ready(Some(_)) = pin!(connections.join_next()).poll(cx) {}
        Poll::Ready(())
    })
    .await
}

/// The termination and interrupt signals, whichever comes first; a listener
/// that could not be installed or that closed is a failure.
struct ShutdownSignal {
    #[cfg(unix)]
    listeners: Result<[(tokio::signal::unix::Signal, &'static str); 2], String>,
    #[cfg(not(unix))]
    interrupt: std::pin::Pin<Box<dyn std::future::Future<Output = io::Result<()>>>>,
}

impl ShutdownSignal {
    #[cfg(unix)]
    fn install() -> ShutdownSignal {
        use tokio::signal::unix::{SignalKind, signal};
        let listeners = signal(SignalKind::terminate())
            .and_then(|term| Ok([(term, "SIGTERM"), (signal(SignalKind::interrupt())?, "SIGINT")]))
            .map_err(|e| e.to_string());
        ShutdownSignal { listeners }
    }

    #[cfg(unix)]
    fn poll(&mut self, cx: &mut Context<'_>) -> Poll<Result<(), String>> {
        let listeners = match &mut self.listeners {
            Err(error) => return Poll::Ready(Err(error.clone())),
            Ok(listeners) => listeners,
        };
        for (listener, name) in listeners.iter_mut() {
            match listener.poll_recv(cx) {
                Poll::Ready(Some(())) => return Poll::Ready(Ok(())),
                Poll::Ready(None) => return Poll::Ready(Err(format!("{name} listener closed"))),
                Poll::Pending => {}
            }
        }
        Poll::Pending
    }

    #[cfg(not(unix))]
    fn install() -> ShutdownSignal {
        ShutdownSignal { interrupt: Box::pin(tokio::signal::ctrl_c()) }
    }

    #[cfg(not(unix))]
    fn poll(&mut self, cx: &mut Context<'_>) -> Poll<Result<(), String>> {
        self.interrupt.as_mut().poll(cx).map(|outcome| outcome.map_err(|e| e.to_string()))
    }
}
