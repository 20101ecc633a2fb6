// Responses: the check a handler's answer passes before it goes out, the
// host's own plain-text answers, and the raw block written to a connection
// refused for want of a connection slot.
use super::*;
use hyper::header::{CONNECTION, CONTENT_TYPE, HeaderName, HeaderValue};
use hyper::{Body, Response, StatusCode};

/// Header names the transport owns: the hop-by-hop fields and the body
/// length.
const HOST_OWNED: [&str; 9] = [
    "connection",
    "keep-alive",
    "proxy-authenticate",
    "proxy-authorization",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "content-length",
];

/// The answer to a connection refused at the connection limit: written at
/// once, before anything is read, with request number 0.
pub const RAW_OVERLOAD_RESPONSE: &[u8] = b"HTTP/1.1 503 Service Unavailable\r\n\
Connection: close\r\n\
Content-Type: text/plain; charset=utf-8\r\n\
X-Quarn-Request-Id: 0\r\n\
Content-Length: 18\r\n\
\r\n\
service overloaded";

/// A handler's response as it goes out, or why it cannot. Header names are
/// compared and shown in lower case; every value of a repeated name stays.
/// A final answer has a status of 200 to 599: the transport cannot send an
/// informational status as the one answer to a request.
pub fn checked_response(response: OwnedResponse, max_body_bytes: usize) -> Result<Response<Body>, String> {
    if response.body.len() > max_body_bytes {
        return Err("response body exceeds the configured maximum".to_string());
    }
    let status = match response.status {
        100..=199 => return Err(format!("status {} is informational, not a final response", response.status)),
        200..=599 => StatusCode::from_u16(response.status).map_err(|_| "status outside 100..599".to_string())?,
        _ => return Err("status outside 100..599".to_string()),
    };
    let mut out = Response::new(Body::empty());
    *out.status_mut() = status;
    for (name, value) in &response.headers {
        let name =
            HeaderName::from_bytes(name.as_bytes()).map_err(|_| "response header name is invalid".to_string())?;
        if HOST_OWNED.contains(&name.as_str()) {
            return Err(format!("response header `{name}` is host-owned"));
        }
        let value = HeaderValue::from_bytes(value)
            .map_err(|_| format!("response header `{name}` has an invalid value"))?;
        out.headers_mut().append(name, value);
    }
    *out.body_mut() = Body::from(response.body);
    Ok(out)
}

/// The host's own answer: the status, a plain-text body, and for 503 the
/// request to close the connection.
pub fn host_response(status: StatusCode, body: &'static str) -> Response<Body> {
    let mut out = Response::new(Body::from(body));
    *out.status_mut() = status;
    out.headers_mut().insert(CONTENT_TYPE, HeaderValue::from_static("text/plain; charset=utf-8"));
    if status == StatusCode::SERVICE_UNAVAILABLE {
        out.headers_mut().insert(CONNECTION, HeaderValue::from_static("close"));
    }
    out
}
