//! One trivial handler served two ways: through the HTTP host with its
//! limits (`host`, the remaining arguments are the host's options) or by a
//! bare server of the same library on the same single-threaded reactor with
//! no limits at all (`bare PORT`). The path /never is a handler that never
//! finishes, to hold the host's handler capacity.
//!
//!   quarn_service_bench host --port 8080 --workers 1
//!   quarn_service_bench bare 8081
use quarn_host_http::{Handler, HandlerFault, HandlerFuture, HostConfig, OwnedRequest, OwnedResponse, serve};
use std::convert::Infallible;
use std::net::SocketAddr;
use std::process::ExitCode;
use std::rc::Rc;

fn trivial(request: OwnedRequest) -> HandlerFuture {
    if request.target == "/never" {
        return Box::pin(std::future::pending::<Result<OwnedResponse, HandlerFault>>());
    }
    Box::pin(async { Ok(OwnedResponse { status: 200, headers: Vec::new(), body: b"ok".to_vec() }) })
}

fn host(args: Vec<String>) -> ExitCode {
    let config = match HostConfig::default().with_args(args) {
        Ok(config) => config,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            return ExitCode::FAILURE;
        }
    };
    let handler: Rc<dyn Handler> = Rc::new(trivial);
    match serve(config, handler) {
        Ok(()) => ExitCode::SUCCESS,
        Err(error) => {
            eprintln!("quarn-service: {error}");
            ExitCode::FAILURE
        }
    }
}

#[derive(Clone, Copy)]
struct LocalExec;

impl<F: std::future::Future<Output = ()> + 'static> hyper::rt::Executor<F> for LocalExec {
    fn execute(&self, fut: F) {
        tokio::task::spawn_local(fut);
    }
}

fn bare(port: u16) -> ExitCode {
    let runtime = tokio::runtime::Builder::new_current_thread().enable_io().enable_time().build().expect("a runtime");
    let local = tokio::task::LocalSet::new();
    local.block_on(&runtime, async move {
        let listener =
            tokio::net::TcpListener::bind(SocketAddr::from(([127, 0, 0, 1], port))).await.expect("a listener");
        eprintln!("bare server on {}", listener.local_addr().expect("an address"));
        loop {
            let Ok((stream, _)) = listener.accept().await else { continue };
            tokio::task::spawn_local(async move {
                let service = hyper::service::service_fn(|_req: hyper::Request<hyper::Body>| async {
                    Ok::<_, Infallible>(hyper::Response::new(hyper::Body::from(&b"ok"[..])))
                });
                let _ = hyper::server::conn::Http::new()
                    .with_executor(LocalExec)
                    .http1_only(true)
                    .serve_connection(stream, service)
                    .await;
            });
        }
    })
}

fn main() -> ExitCode {
    let mut args = std::env::args().skip(1);
    match args.next().as_deref() {
        Some("host") => host(args.collect()),
        Some("bare") => match args.next().and_then(|p| p.parse().ok()) {
            Some(port) => bare(port),
            None => {
                eprintln!("usage: quarn_service_bench bare PORT");
                ExitCode::FAILURE
            }
        },
        _ => {
            eprintln!("usage: quarn_service_bench host [HOST OPTIONS] | bare PORT");
            ExitCode::FAILURE
        }
    }
}
