// Selection, argument counting and routing of builtin method calls, and the
// methods of strings, ints and options. String positions are scalar indexes.
use super::*;
use crate::{RtError, Span, codes, fault};

/// One selected call whose argument count is checked.
pub struct MethodCall<'a> {
    pub kind: Builtin,
    pub name: &'a str,
    pub recv: Value,
    pub args: Vec<Value>,
    pub member_span: Span,
    pub call_span: Span,
}

impl MethodCall<'_> {
    /// A type guard at the call span: `message` then the argument's kind.
    #[cold]
    pub fn kind_fault(&self, message: &str, arg: &Value) -> RtError {
        fault(codes::GUARD_TYPE, format!("{message}`{}`", arg.kind()), self.call_span)
    }

    pub fn str_arg(&self, index: usize, message: &str) -> Result<&str, RtError> {
        match &self.args[index] {
            Value::Str(t) => Ok(t),
            other => Err(self.kind_fault(message, other)),
        }
    }

    pub fn int_arg(&self, index: usize, message: &str) -> Result<i64, RtError> {
        match &self.args[index] {
            Value::Int(n) => Ok(*n),
            other => Err(self.kind_fault(message, other)),
        }
    }
}

/// The QRN5004 stop of a count outside the registry's range.
#[cold]
pub fn count_fault(kind: Builtin, found: usize, span: Span) -> RtError {
    let (min, max) = kind.arity_range();
    let expected = match max {
        Some(max) if max == min => format!("{min}"),
        max => format!("{min}..{}", max.unwrap_or(0)),
    };
    fault(codes::GUARD_ARITY, format!("expected {expected} argument(s), found {found}"), span)
}

/// Whether the registry takes `n` arguments for `kind`.
pub(crate) fn count_accepted(kind: Builtin, n: usize) -> bool {
    let (min, max) = kind.arity_range();
    n >= min && max.is_none_or(|m| n <= m)
}

/// Calls a builtin receiver method: a name the receiver's kind lacks stops
/// at the member span before any argument is looked at; the count and the
/// argument kinds (last to first) at the call span.
pub fn call_method(recv: Value, method: &str, args: Vec<Value>, member_span: Span, call_span: Span) -> Result<Value, RtError> {
    let Some(found) = dispatched_method(&recv, method) else {
        return Err(no_member_fault(&recv, method, member_span));
    };
    call_method_kind(found.kind, recv, method, args, member_span, call_span)
}

/// `call_method` with the method already selected.
pub fn call_method_kind(
    kind: Builtin,
    recv: Value,
    method: &str,
    args: Vec<Value>,
    member_span: Span,
    call_span: Span,
) -> Result<Value, RtError> {
    if !count_accepted(kind, args.len()) {
        return Err(count_fault(kind, args.len(), call_span));
    }
    let mut call = MethodCall { kind, name: method, recv, args, member_span, call_span };
    match call.recv {
        Value::Str(_) => call_string_method(&call),
        Value::Int(n) => call_int_method(&call, n),
        Value::Some(_) | Value::None => Ok(call_option_method(&mut call)),
        Value::Array(_) | Value::Map(_) | Value::Set(_) => call_collection_method(&mut call),
        Value::Json(ref node) => {
            let node = node.clone();
            call_json_method(&call, &node)
        }
        Value::Bytes(_) | Value::ByteBuffer(_) => call_bytes_method(&mut call),
        _ => call_library_method(&call),
    }
}

/// The member-method preflight, checked before any argument is evaluated:
/// the methods `call_method` runs and those the engines run another way.
pub fn check_member_method(recv: &Value, method: &str, member_span: Span) -> Result<(), RtError> {
    let kind = recv.kind();
    let passes = !PREFLIGHT_REFUSED.contains(&kind)
        && (dispatched_method(recv, method).is_some()
            || PREFLIGHT_ACCEPTED.iter().any(|b| b.row().owner == kind && b.row().spelling == method));
    if passes { Ok(()) } else { Err(no_member_fault(recv, method, member_span)) }
}

/// Calls a builtin bound to its receiver (`f = s.split; f(",")`).
pub fn call_bound_builtin(bound: &Value, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    match bound {
        Value::Builtin { kind, recv: Some(recv) } => call_method(recv.inner.clone(), kind.row().spelling, args, span, span),
        _ => Err(internal_error("call_bound_builtin needs a builtin bound to a receiver", span)),
    }
}

/// The newtype unwrap and the methods of the library kinds.
fn call_library_method(c: &MethodCall) -> Result<Value, RtError> {
    match (&c.recv, c.kind) {
        (Value::Newtype { newtype_id, .. }, _) => newtype_value(&c.recv, newtype_id, c.call_span),
        (Value::Path(_) | Value::Date(_) | Value::BigInt(_) | Value::Decimal(_), _) => call_stdlib_method(c),
        (Value::Regex(_) | Value::Url(_), _) => call_pattern_method(c),
        _ => Err(internal_error(&format!("the `{}` method `{}` has no leaf in this build", c.recv.kind(), c.name), c.call_span)),
    }
}

fn is_lead(b: u8) -> bool {
    b & 0xC0 != 0x80
}

fn scalar_count(s: &str) -> usize {
    s.bytes().filter(|b| is_lead(*b)).count()
}

/// The byte offset where scalar `k` starts (the text's length past the end).
fn scalar_offset(s: &str, k: usize) -> usize {
    s.char_indices().nth(k).map_or(s.len(), |(i, _)| i)
}

fn count_value(n: usize) -> Value {
    Value::Int(i64::try_from(n).unwrap_or(i64::MAX))
}

fn index_option(s: &str, at: Option<usize>) -> Value {
    at.map_or(Value::None, |at| Value::some(count_value(scalar_count(&s[..at]))))
}

fn is_trim_char(c: char) -> bool {
    matches!(c, ' ' | '\t' | '\n' | '\r')
}

/// The length of `s` with every match of `old` replaced, counted before
/// anything is built, in 128 bits.
fn replaced_size(s: &str, old: &str, with: &str) -> u128 {
    let (n, w) = (s.len() as u128, with.len() as u128);
    if old.is_empty() {
        return (scalar_count(s) as u128 + 1) * w + n;
    }
    let matches = s.matches(old).count() as u128;
    n - matches * old.len() as u128 + matches * w
}

/// `s` with every match of `old` replaced: `n` bytes, reserved first.
fn replace(s: &str, old: &str, with: &str, n: usize) -> Result<String, OutOfMemory> {
    let mut out = text_with_capacity(n)?;
    if old.is_empty() {
        // Before every scalar and once at the end.
        for c in s.chars() {
            out.push_str(with);
            out.push(c);
        }
        out.push_str(with);
    } else {
        let mut from = 0;
        for (at, _) in s.match_indices(old) {
            out.push_str(&s[from..at]);
            out.push_str(with);
            from = at + old.len();
        }
        out.push_str(&s[from..]);
    }
    Ok(out)
}

fn call_string_method(c: &MethodCall) -> Result<Value, RtError> {
    let Value::Str(s) = &c.recv else { return Err(internal_error("string method without a string", c.call_span)) };
    let s = s.as_str();
    Ok(match c.kind {
        Builtin::Scalars => Value::array(vec_collect(s.chars().map(|ch| Value::string(ch.to_string())))?),
        Builtin::StrStartsWith => Value::Bool(s.starts_with(c.str_arg(0, "`str.startsWith` takes a `string`, found ")?)),
        Builtin::StrEndsWith => Value::Bool(s.ends_with(c.str_arg(0, "`str.endsWith` takes a `string`, found ")?)),
        Builtin::StrContains => Value::Bool(s.contains(c.str_arg(0, "`str.contains` takes a `string`, found ")?)),
        Builtin::StrIndexOf => index_option(s, s.find(c.str_arg(0, "`str.indexOf` takes a `string`, found ")?)),
        // The rightmost start, overlapping occurrences included.
        Builtin::StrLastIndexOf => index_option(s, s.rfind(c.str_arg(0, "`str.lastIndexOf` takes a `string`, found ")?)),
        Builtin::StrCodePointAt => {
            let i = c.int_arg(0, "`str.codePointAt` takes an `int`, found ")?;
            match usize::try_from(i).ok().and_then(|k| s.chars().nth(k)) {
                Some(ch) => Value::some(Value::Int(i64::from(u32::from(ch)))),
                None => Value::None,
            }
        }
        Builtin::StrTrim => Value::str(s.trim_matches(is_trim_char)),
        Builtin::StrTrimStart => Value::str(s.trim_start_matches(is_trim_char)),
        Builtin::StrTrimEnd => Value::str(s.trim_end_matches(is_trim_char)),
        Builtin::StrByteLength => count_value(s.len()),
        Builtin::StrSplit => {
            let sep = c.str_arg(0, "`str.split` takes a `string`, found ")?;
            if sep.is_empty() {
                return Err(fault(
                    codes::GUARD_TYPE,
                    "`str.split` needs a non-empty separator; use `.scalars()` for a scalar split",
                    c.call_span,
                ));
            }
            Value::array(vec_collect(s.split(sep).map(Value::str))?)
        }
        Builtin::StrSlice => {
            let end = c.int_arg(1, "`str.slice` takes `int` bounds, found ")?;
            let start = c.int_arg(0, "`str.slice` takes `int` bounds, found ")?;
            let n = i64::try_from(scalar_count(s)).unwrap_or(i64::MAX);
            let lo = start.clamp(0, n);
            let hi = end.clamp(lo, n);
            let from = scalar_offset(s, usize::try_from(lo).unwrap_or(0));
            let to = from + scalar_offset(&s[from..], usize::try_from(hi - lo).unwrap_or(0));
            Value::str(&s[from..to])
        }
        Builtin::StrReplace => {
            let with = c.str_arg(1, "`str.replace` takes a `string` replacement, found ")?;
            let old = c.str_arg(0, "`str.replace` takes a `string` needle, found ")?;
            let n = replaced_size(s, old, with);
            if n > MAX_TEXT_BYTES as u128 {
                return Err(text_too_long(n, c.call_span));
            }
            Value::string(replace(s, old, with, n as usize)?)
        }
        _ => return Err(internal_error("string method without a row", c.call_span)),
    })
}

fn call_int_method(c: &MethodCall, n: i64) -> Result<Value, RtError> {
    if c.kind == Builtin::IntAtLeast {
        return Ok(Value::Int(n.max(c.int_arg(0, "`int.atLeast` takes an `int`, found ")?)));
    }
    Ok(Value::Int(n.min(c.int_arg(0, "`int.atMost` takes an `int`, found ")?)))
}

/// `okOr`: the error argument is required even when the option is `Some`.
fn call_option_method(c: &mut MethodCall) -> Value {
    match &c.recv {
        Value::Some(inner) => Value::ok((**inner).clone()),
        _ => Value::err(std::mem::take(&mut c.args[0])),
    }
}
