// Log records: one line per event on standard error, as text or JSON. A
// record is always one line: characters that would break it are escaped
// (JSON) or shown as "?" (text).
use super::*;
use std::io::Write;

pub const LOG_SCHEMA: &str = "quarn.httpServiceLog.v1";

/// The line of one event, without its line end; `None` when logging is off.
/// Host events use request number 0.
pub fn log_record(format: LogFormat, request_id: u64, code: &str, diagnostic: &str) -> Option<String> {
    match format {
        LogFormat::Off => None,
        LogFormat::Text => Some(format!(
            "quarn-service: request={request_id} code={} diagnostic={}",
            text_safe(code),
            text_safe(diagnostic)
        )),
        LogFormat::Json => Some(format!(
            "{{\"schema\":\"{LOG_SCHEMA}\",\"requestId\":{request_id},\"code\":\"{}\",\"diagnostic\":\"{}\"}}",
            json_escaped(code),
            json_escaped(diagnostic)
        )),
    }
}

/// Writes one record to standard error. A failed write is dropped: logging
/// never stops the service.
pub fn log_host(format: LogFormat, request_id: u64, code: &str, diagnostic: &str) {
    if let Some(mut line) = log_record(format, request_id, code, diagnostic) {
        line.push('\n');
        let _ = std::io::stderr().lock().write_all(line.as_bytes());
    }
}

/// Control characters other than tab become "?", so a diagnostic cannot
/// start a record of its own.
fn text_safe(text: &str) -> std::borrow::Cow<'_, str> {
    if !text.chars().any(|c| c.is_control() && c != '\t') {
        return std::borrow::Cow::Borrowed(text);
    }
    text.chars().map(|c| if c.is_control() && c != '\t' { '?' } else { c }).collect()
}

/// Quote and backslash escaped, line feed, carriage return and tab written
/// as escapes, every other control character (U+0000 to U+001F, U+007F to
/// U+009F) shown as "?".
fn json_escaped(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            '\t' => out.push_str("\\t"),
            c if c.is_control() => out.push('?'),
            c => out.push(c),
        }
    }
    out
}
