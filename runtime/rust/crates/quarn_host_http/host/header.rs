//! The host of generated HTTP services: a bounded HTTP/1.1 server on one
//! thread. It owns transport, connections and configuration; the service
//! program converts requests and responses to and from its own values, so
//! nothing here knows a Quarn value.
//!
//! Every limit is the host's: open connections, requests holding handler
//! capacity and running handlers (three semaphores), request-target length,
//! header count and size, body size, and deadlines for a request head, a
//! body, a handler and shutdown. Every answer carries the request's number
//! in `x-quarn-request-id`, and every event writes one log record to
//! standard error.
//!
//! The transport is the HTTP/1 server of `hyper` (one connection at a time
//! through its per-connection driver) on `tokio`'s single-threaded reactor
//! with local tasks, and `http-body`'s byte limit for bodies.
