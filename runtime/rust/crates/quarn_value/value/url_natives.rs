// URL texts and their natives: a small parser of its own that splits a URL
// into scheme, optional authority (host and port), path, query and
// fragment, lower-cases the scheme and host, decodes the query into
// key/value pairs and keeps everything else as written, with the canonical
// text that identifies it. No networking, no path normalisation, no
// decoding outside the query. The parser's steps run in a fixed order and
// the first failure is the answer, so a text with several faults always
// gives the same message.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

/// The White_Space property and the control characters (category Cc).
fn space_or_control(c: char) -> bool {
    let c = u32::from(c);
    c <= 0x20
        || (0x7F..=0xA0).contains(&c)
        || c == 0x1680
        || (0x2000..=0x200A).contains(&c)
        || matches!(c, 0x2028 | 0x2029 | 0x202F | 0x205F | 0x3000)
}

pub fn valid_url_scheme(s: &str) -> bool {
    s.as_bytes().first().is_some_and(u8::is_ascii_alphabetic)
        && s.bytes().all(|c| c.is_ascii_alphanumeric() || matches!(c, b'+' | b'-' | b'.'))
}

fn hex_value(c: u8) -> Option<u8> {
    (c as char).to_digit(16).map(|d| d as u8)
}

/// One to four hex digits, as a group of an IPv6 address is written.
fn hex_group(s: &str) -> bool {
    (1..=4).contains(&s.len()) && s.bytes().all(|c| c.is_ascii_hexdigit())
}

/// A decimal octet without a leading zero, 0 to 255.
fn dec_octet(s: &str) -> bool {
    (1..=3).contains(&s.len())
        && s.bytes().all(|c| c.is_ascii_digit())
        && (s.len() == 1 || !s.starts_with('0'))
        && s.parse::<u16>().is_ok_and(|n| n <= 255)
}

fn ipv4_address(s: &str) -> bool {
    let octets: Vec<&str> = s.split('.').collect();
    octets.len() == 4 && octets.into_iter().all(dec_octet)
}

/// The groups of one side of an IPv6 address (empty, or groups between
/// colons, the last of them an IPv4 address when `ipv4_last` allows it),
/// counted in 16-bit pieces; `None` when malformed.
fn ipv6_pieces(s: &str, ipv4_last: bool) -> Option<usize> {
    if s.is_empty() {
        return Some(0);
    }
    let groups: Vec<&str> = s.split(':').collect();
    let (last, rest) = groups.split_last()?;
    if !rest.iter().all(|g| hex_group(g)) {
        return None;
    }
    if ipv4_last && last.contains('.') {
        return ipv4_address(last).then_some(rest.len() + 2);
    }
    hex_group(last).then_some(rest.len() + 1)
}

/// An IPv6 address as URLs write it between brackets: eight groups, or
/// fewer around one "::", the last 32 bits optionally an IPv4 address.
pub fn valid_ipv6_address(s: &str) -> bool {
    match s.split_once("::") {
        None => ipv6_pieces(s, true) == Some(8),
        Some((left, right)) => match (ipv6_pieces(left, false), ipv6_pieces(right, true)) {
            (Some(l), Some(r)) => l + r <= 7,
            _ => false,
        },
    }
}

/// `+` is a space; `%` takes exactly two hex digits (a sign is not a digit,
/// so "%+1" is refused); the result must be UTF-8.
pub fn percent_decode_component(s: &str) -> Result<String, String> {
    let b = s.as_bytes();
    let mut out = Vec::with_capacity(b.len());
    let mut i = 0;
    while i < b.len() {
        match b[i] {
            b'+' => out.push(b' '),
            b'%' => {
                if b.len() - i < 3 {
                    return Err("URL.parse: dangling percent escape".into());
                }
                let (Some(hi), Some(lo)) = (hex_value(b[i + 1]), hex_value(b[i + 2])) else {
                    return Err("URL.parse: invalid percent escape".into());
                };
                out.push(hi * 16 + lo);
                i += 2;
            }
            c => out.push(c),
        }
        i += 1;
    }
    String::from_utf8(out).map_err(|_| "URL.parse: invalid UTF-8 percent escape".into())
}

/// An absent or empty query gives no pairs; otherwise the parts between `&`
/// (empty ones kept), each split at its first `=`, key and value decoded.
pub fn parse_url_query(raw: Option<&str>) -> Result<Vec<(String, String)>, String> {
    let Some(raw) = raw.filter(|r| !r.is_empty()) else { return Ok(Vec::new()) };
    raw.split('&')
        .map(|part| {
            let (key, value) = part.split_once('=').unwrap_or((part, ""));
            Ok((percent_decode_component(key)?, percent_decode_component(value)?))
        })
        .collect()
}

/// A URL text to its parts, or the first message that applies, such as
/// "URL.parse: invalid port".
pub fn parse_url_text(text: &str) -> Result<UrlData, String> {
    if text.is_empty() || text.chars().any(space_or_control) {
        return Err("URL.parse: URL is empty or contains whitespace/control characters".into());
    }
    let Some((scheme, after_scheme)) = text.split_once(':') else { return Err("URL.parse: missing scheme".into()) };
    if !valid_url_scheme(scheme) {
        return Err("URL.parse: invalid scheme".into());
    }
    let scheme = scheme.to_ascii_lowercase();
    let (before_fragment, fragment) = split_once_opt(after_scheme, '#');
    let (rest, query) = split_once_opt(before_fragment, '?');
    let (authority, host, path) = match rest.strip_prefix("//") {
        Some(after) => {
            let (authority, path) = match after.find('/') {
                Some(slash) => (&after[..slash], after[slash..].to_owned()),
                None => (after, "/".to_owned()),
            };
            if authority.is_empty() || authority.contains('@') {
                return Err("URL.parse: authority must contain a host and no userinfo".into());
            }
            // A host in brackets is an IPv6 address; only a port may follow it.
            let (host, port) = match authority.strip_prefix('[') {
                Some(bracketed) => {
                    let Some((address, after)) = bracketed.split_once(']').filter(|(a, _)| valid_ipv6_address(a))
                    else {
                        return Err("URL.parse: invalid IPv6 address".into());
                    };
                    let host = &authority[..address.len() + 2];
                    match after {
                        "" => (host, None),
                        _ => match after.strip_prefix(':') {
                            Some(port) => (host, Some(port)),
                            None => return Err("URL.parse: invalid port".into()),
                        },
                    }
                }
                None => {
                    let (host, port) = split_once_opt(authority, ':');
                    if host.is_empty() {
                        return Err("URL.parse: host is empty".into());
                    }
                    (host, port)
                }
            };
            if let Some(port) = port
                && (port.is_empty() || !port.bytes().all(|c| c.is_ascii_digit()))
            {
                return Err("URL.parse: invalid port".into());
            }
            let host = host.to_ascii_lowercase();
            let authority = match port {
                Some(port) => format!("{host}:{port}"),
                None => host.clone(),
            };
            (Some(authority), Some(host), path)
        }
        None => (None, None, rest.to_owned()),
    };
    let pairs = parse_url_query(query)?;
    let mut canonical = String::with_capacity(text.len() + 1);
    canonical.push_str(&scheme);
    canonical.push(':');
    if let Some(a) = &authority {
        canonical.push_str("//");
        canonical.push_str(a);
    }
    canonical.push_str(&path);
    if let Some(q) = query {
        canonical.push('?');
        canonical.push_str(q);
    }
    if let Some(f) = fragment {
        canonical.push('#');
        canonical.push_str(f);
    }
    Ok(UrlData { canonical, scheme, authority, host, path, query: pairs, fragment: fragment.map(str::to_owned) })
}

/// (text before the first `c`, text after it when there is one)
fn split_once_opt(s: &str, c: char) -> (&str, Option<&str>) {
    match s.split_once(c) {
        Some((a, b)) => (a, Some(b)),
        None => (s, None),
    }
}

/// A `URL` value of a text, or the parser's message.
pub fn url_value(text: &str) -> Result<Value, String> {
    Ok(Value::Url(Rc::new(parse_url_text(text)?)))
}

fn url_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a UrlData, RtError> {
    match v {
        Value::Url(u) => Ok(u),
        other => Err(fault(codes::GUARD_TYPE, format!("`URL.{name}` takes `URL`, found `{}`", other.kind()), span)),
    }
}

fn optional_text(t: &Option<String>) -> Value {
    t.as_ref().map_or(Value::None, |t| Value::some(Value::str(t.as_str())))
}

pub fn builtin_url_parse(text: Value, span: Span) -> Result<Value, RtError> {
    let t = stdlib_string_arg(&text, "URL", "parse", "text", span)?;
    Ok(match url_value(t) {
        Ok(u) => Value::ok(u),
        Err(message) => Value::err(Value::string(message)),
    })
}

pub fn builtin_url_scheme(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::str(url_arg(recv, "scheme", span)?.scheme.as_str()))
}

pub fn builtin_url_host(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(optional_text(&url_arg(recv, "host", span)?.host))
}

pub fn builtin_url_path(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::str(url_arg(recv, "path", span)?.path.as_str()))
}

/// Each key once, in first-appearance order, with all its values in order.
pub fn builtin_url_query(recv: &Value, span: Span) -> Result<Value, RtError> {
    let u = url_arg(recv, "query", span)?;
    let mut index: std::collections::HashMap<&str, usize> = std::collections::HashMap::new();
    let mut keys: Vec<&str> = Vec::new();
    let mut values: Vec<Vec<Value>> = Vec::new();
    for (k, v) in &u.query {
        let at = *index.entry(k.as_str()).or_insert_with(|| {
            keys.push(k);
            values.push(Vec::new());
            keys.len() - 1
        });
        values[at].push(Value::str(v.as_str()));
    }
    let mut map = OrderedMap::new();
    for (k, vs) in keys.into_iter().zip(values) {
        map.insert(Key::Str(Rc::new(k.to_owned())), Value::array(vs));
    }
    Ok(Value::map(map))
}

pub fn builtin_url_fragment(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(optional_text(&url_arg(recv, "fragment", span)?.fragment))
}

pub fn builtin_url_to_string(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::str(url_arg(recv, "toString", span)?.canonical.as_str()))
}
