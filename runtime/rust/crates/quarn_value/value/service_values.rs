// What a generated HTTP service hands its handler and takes back: a request
// as the `HttpRequest` record `handle` receives, and the `HttpResponse`
// record it returns as a status, header fields and a body. The HTTP host
// never sees a Quarn value; these two are the whole boundary, and a refusal
// is one message, which the service answers as a bad request or an invalid
// response.
use super::*;
use std::collections::BTreeMap;

/// A handler's response, checked: the status in 100..=599, every header
/// field (names in map order, each name's values in array order) and the
/// body within the limit.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ServiceResponse {
    pub status: u16,
    pub headers: Vec<(String, Vec<u8>)>,
    pub body: Vec<u8>,
}

/// The `HttpRequest` record of a request: its URL read from the scheme
/// http, the Host header's value and the target; its headers grouped by
/// lower-case name in byte order, the values of a name in arrival order;
/// its body. The record's id is the declared name, as emitted code tests it.
pub fn service_request_value(
    method: &str,
    authority: &str,
    target: &str,
    headers: &[(String, Vec<u8>)],
    body: &[u8],
) -> Result<Value, String> {
    let url = url_value(&format!("http://{authority}{target}")).map_err(|error| format!("invalid request URL: {error}"))?;
    let mut grouped: BTreeMap<String, Vec<Value>> = BTreeMap::new();
    for (name, value) in headers {
        let text = std::str::from_utf8(value).map_err(|_| format!("request header `{name}` is not UTF-8"))?;
        grouped.entry(name.to_ascii_lowercase()).or_default().push(Value::str(text));
    }
    let mut map = OrderedMap::new();
    for (name, values) in grouped {
        map.insert_value(&Value::string(name), Value::array(values))
            .map_err(|error| format!("cannot construct request headers: {error:?}"))?;
    }
    Ok(Value::nominal_record(
        "HttpRequest",
        vec![
            (Id::from("method"), Value::str(method)),
            (Id::from("url"), url),
            (Id::from("headers"), Value::map(map)),
            (Id::from("body"), Value::bytes(body.to_vec())),
        ],
    ))
}

/// A handler's result as the response the service sends, or the first
/// thing wrong with it, in this order: not the `HttpResponse` record, the
/// status, the headers (present, a map, string names, arrays of strings),
/// the body (bytes within `max_body_bytes`, the service's effective limit).
pub fn service_response_value(value: &Value, max_body_bytes: usize) -> Result<ServiceResponse, String> {
    let Value::NominalRecord { record_id, .. } = value else {
        return Err("handler did not return HttpResponse".into());
    };
    if &**record_id != "HttpResponse" {
        return Err("handler returned a different nominal record".into());
    }
    let status = match value.nominal_field("status") {
        Some(Value::Int(n)) if (100..=599).contains(n) => *n as u16,
        _ => return Err("HttpResponse.status must be in 100..=599".into()),
    };
    let map = match value.nominal_field("headers") {
        None => return Err("HttpResponse.headers is missing".into()),
        Some(Value::Map(map)) => map,
        Some(_) => return Err("HttpResponse.headers must be Map<string, Array<string>>".into()),
    };
    let mut headers = Vec::new();
    for entry in map.borrow().entries() {
        let Key::Str(name) = &entry.key else {
            return Err("HttpResponse header name must be string".into());
        };
        let Value::Array(values) = &entry.value else {
            return Err("HttpResponse header values must be Array<string>".into());
        };
        for item in values.borrow().iter() {
            let Value::Str(text) = item else {
                return Err("HttpResponse header value must be string".into());
            };
            headers.push((name.to_string(), text.as_bytes().to_vec()));
        }
    }
    let body = match value.nominal_field("body") {
        Some(Value::Bytes(bytes)) => bytes,
        _ => return Err("HttpResponse.body must be Bytes".into()),
    };
    if body.len() > max_body_bytes {
        return Err("HttpResponse.body exceeds max-body-bytes".into());
    }
    Ok(ServiceResponse { status, headers, body: body.to_vec() })
}
