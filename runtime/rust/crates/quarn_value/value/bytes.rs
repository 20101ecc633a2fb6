// The natives of the two byte types: `Bytes`, the immutable byte string with
// its UTF-8, hex and base64 conversions (the `Encoding` namespace answers
// through the same leaves), and `ByteBuffer`, the fixed-length mutable byte
// array. Conversions that fail on ordinary input answer `Err(message)`; only
// a wrong argument kind, a bad buffer index or range, or a byte value outside
// 0..255 stops the run. The tagged leaves check kinds and call the direct
// lanes, which generated code calls with unboxed integers; so both lanes make
// the same checks in the same order, all before the first write.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

#[cold]
fn index_stop(message: String, span: Span) -> RtError {
    fault(codes::FAULT_INDEX, message, span)
}

#[inline]
fn bytes_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a Rc<Vec<u8>>, RtError> {
    match v {
        Value::Bytes(b) => Ok(b),
        other => Err(type_guard(format!("`Bytes.{name}` takes a `Bytes`, found `{}`", other.kind()), span)),
    }
}

fn bytes_str_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a str, RtError> {
    match v {
        Value::Str(s) => Ok(s),
        other => Err(type_guard(format!("`Bytes.{name}` takes a `string`, found `{}`", other.kind()), span)),
    }
}

#[inline]
fn buffer_arg<'a>(v: &'a Value, operation: &str, span: Span) -> Result<&'a ByteBufferStore, RtError> {
    match v {
        Value::ByteBuffer(b) => Ok(b),
        other => Err(type_guard(format!("`ByteBuffer.{operation}` requires `ByteBuffer`, found `{}`", other.kind()), span)),
    }
}

fn bytes_or_err(r: Result<Vec<u8>, String>) -> Value {
    match r {
        Ok(b) => Value::ok(Value::bytes(b)),
        Err(e) => Value::err(Value::string(e)),
    }
}

/// Texts and byte strings built from bytes grow by a known amount; past
/// `MAX_TEXT_BYTES` they stop before anything is allocated.
fn text_fits(size: u64, span: Span) -> Result<(), RtError> {
    if size > MAX_TEXT_BYTES as u64 {
        return Err(text_too_long(u128::from(size), span));
    }
    Ok(())
}

// ---- Hex and base64.

fn hex_value(c: u8) -> Option<u8> {
    match c {
        b'0'..=b'9' => Some(c - b'0'),
        b'a'..=b'f' => Some(c - b'a' + 10),
        b'A'..=b'F' => Some(c - b'A' + 10),
        _ => None,
    }
}

/// Pairs of hex digits, nothing else; the empty text is no bytes.
pub fn hex_decode(text: &str) -> Result<Vec<u8>, String> {
    let t = text.as_bytes();
    if t.len() % 2 != 0 {
        return Err("Bytes.fromHex: odd-length hex string".into());
    }
    t.chunks_exact(2)
        .map(|pair| match (hex_value(pair[0]), hex_value(pair[1])) {
            (Some(hi), Some(lo)) => Ok(hi * 16 + lo),
            _ => Err("Bytes.fromHex: invalid hex digit".to_owned()),
        })
        .collect()
}

const BASE64_ALPHABET: &[u8; 64] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The value of each alphabet byte; 255 for every other byte.
const SEXTETS: [u8; 256] = {
    let mut t = [255u8; 256];
    let mut i = 0;
    while i < 64 {
        t[BASE64_ALPHABET[i] as usize] = i as u8;
        i += 1;
    }
    t
};

#[inline]
fn sextet(c: u8) -> Option<u32> {
    let v = SEXTETS[usize::from(c)];
    (v != 255).then_some(u32::from(v))
}

/// Padded standard base64.
pub fn base64_encode(bytes: &[u8]) -> String {
    let mut out = String::with_capacity(bytes.len().div_ceil(3).saturating_mul(4));
    let at = |n: u32, shift: u32| char::from(BASE64_ALPHABET[((n >> shift) & 63) as usize]);
    for chunk in bytes.chunks(3) {
        let n = u32::from(chunk[0]) << 16
            | chunk.get(1).map_or(0, |&b| u32::from(b) << 8)
            | chunk.get(2).map_or(0, |&b| u32::from(b));
        out.push(at(n, 18));
        out.push(at(n, 12));
        out.push(if chunk.len() > 1 { at(n, 6) } else { '=' });
        out.push(if chunk.len() > 2 { at(n, 0) } else { '=' });
    }
    out
}

/// The strict reader: exactly the texts `base64_encode` writes. Checks, in
/// order, the length, the padding's place, the alphabet and the padding bits.
pub fn base64_decode(text: &str) -> Result<Vec<u8>, String> {
    let t = text.as_bytes();
    if t.is_empty() {
        return Ok(Vec::new());
    }
    if t.len() % 4 != 0 {
        return Err("Bytes.fromBase64: length is not a multiple of 4".into());
    }
    let pads = t.iter().filter(|&&c| c == b'=').count();
    if pads > 2 || t.iter().position(|&c| c == b'=').is_some_and(|first| first < t.len() - pads) {
        return Err("Bytes.fromBase64: misplaced padding".into());
    }
    if t[..t.len() - pads].iter().any(|&c| sextet(c).is_none()) {
        return Err("Bytes.fromBase64: invalid base64 character".into());
    }
    // The length is known from the text itself, never from a declared size.
    let mut out = Vec::with_capacity(t.len() / 4 * 3 - pads);
    for (i, group) in t.chunks_exact(4).enumerate() {
        let n = group.iter().fold(0u32, |n, &c| n << 6 | sextet(c).unwrap_or(0));
        let last = (i + 1) * 4 == t.len();
        let take = if last { 3 - pads } else { 3 };
        if last && ((pads == 1 && n & 0xFF != 0) || (pads == 2 && n & 0xFFFF != 0)) {
            return Err("Bytes.fromBase64: non-canonical padding bits".into());
        }
        out.extend_from_slice(&[(n >> 16) as u8, (n >> 8) as u8, n as u8][..take]);
    }
    Ok(out)
}

// ---- Bytes: namespace members.

pub fn builtin_bytes_empty(_span: Span) -> Result<Value, RtError> {
    Ok(Value::bytes(Vec::new()))
}

pub fn builtin_bytes_encode_utf8(s: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::bytes(bytes_str_arg(&s, "encodeUtf8", span)?.as_bytes().to_vec()))
}

/// `Ok(Bytes)`, or `Err` naming the first element that is not an int in 0..255.
pub fn builtin_bytes_from_array(values: Value, span: Span) -> Result<Value, RtError> {
    let Value::Array(items) = &values else {
        return Err(type_guard(format!("`Bytes.fromArray` takes an `Array<int>`, found `{}`", values.kind()), span));
    };
    let items = items.snapshot();
    let mut out = Vec::with_capacity(items.len());
    for (i, v) in items.iter().enumerate() {
        match v {
            Value::Int(n) => match u8::try_from(*n) {
                Ok(b) => out.push(b),
                Err(_) => return Ok(Value::err(Value::string(format!("Bytes.fromArray: value at index {i} is outside 0..255")))),
            },
            other => {
                let message = format!("Bytes.fromArray: value at index {i} is `{}`, expected `int`", other.kind());
                return Ok(Value::err(Value::string(message)));
            }
        }
    }
    Ok(Value::ok(Value::bytes(out)))
}

pub fn builtin_bytes_from_hex(s: Value, span: Span) -> Result<Value, RtError> {
    Ok(bytes_or_err(hex_decode(bytes_str_arg(&s, "fromHex", span)?)))
}

pub fn builtin_bytes_from_base64(s: Value, span: Span) -> Result<Value, RtError> {
    Ok(bytes_or_err(base64_decode(bytes_str_arg(&s, "fromBase64", span)?)))
}

pub fn builtin_bytes_concat(a: Value, b: Value, span: Span) -> Result<Value, RtError> {
    let x = bytes_arg(&a, "concat", span)?;
    let y = bytes_arg(&b, "concat", span)?;
    text_fits(x.len() as u64 + y.len() as u64, span)?;
    Ok(Value::bytes([x.as_slice(), y.as_slice()].concat()))
}

// ---- Bytes: receiver methods.

pub fn builtin_bytes_decode_utf8(recv: Value, span: Span) -> Result<Value, RtError> {
    Ok(match std::str::from_utf8(bytes_arg(&recv, "decodeUtf8", span)?) {
        Ok(text) => Value::ok(Value::str(text)),
        Err(_) => Value::err(Value::str("Bytes.decodeUtf8: invalid UTF-8")),
    })
}

pub fn builtin_bytes_to_hex(recv: Value, span: Span) -> Result<Value, RtError> {
    let bytes = bytes_arg(&recv, "toHex", span)?;
    text_fits(bytes.len() as u64 * 2, span)?;
    let mut out = text_with_capacity(bytes.len() * 2)?;
    bytes_to_hex_into(bytes, &mut out);
    Ok(Value::string(out))
}

pub fn builtin_bytes_to_base64(recv: Value, span: Span) -> Result<Value, RtError> {
    let bytes = bytes_arg(&recv, "toBase64", span)?;
    text_fits((bytes.len() as u64).div_ceil(3) * 4, span)?;
    Ok(Value::string(base64_encode(bytes)))
}

pub fn builtin_bytes_length(recv: Value, span: Span) -> Result<Value, RtError> {
    builtin_bytes_length_i64(&recv, span).map(Value::Int)
}

pub fn builtin_bytes_is_empty(recv: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Bool(bytes_arg(&recv, "isEmpty", span)?.is_empty()))
}

/// `Some(byte)` for 0 <= index < length, else `None`.
pub fn builtin_bytes_get(recv: Value, index: Value, span: Span) -> Result<Value, RtError> {
    bytes_arg(&recv, "get", span)?;
    let Value::Int(i) = index else { return Err(type_guard("`Bytes.get` takes an `int` index".into(), span)) };
    builtin_bytes_get_i64(&recv, i, span)
}

/// The clamped half-open range; never stops for out-of-range bounds.
pub fn builtin_bytes_slice(recv: Value, start: Value, end: Value, span: Span) -> Result<Value, RtError> {
    bytes_arg(&recv, "slice", span)?;
    let bound = |v: &Value| match v {
        Value::Int(n) => Ok(*n),
        other => Err(type_guard(format!("`Bytes.slice` takes `int` bounds, found `{}`", other.kind()), span)),
    };
    let (s, e) = (bound(&start)?, bound(&end)?);
    builtin_bytes_slice_i64(&recv, s, e, span)
}

pub fn builtin_bytes_to_array(recv: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::array(bytes_arg(&recv, "toArray", span)?.iter().map(|&b| Value::Int(i64::from(b))).collect()))
}

#[inline]
pub fn builtin_bytes_length_i64(recv: &Value, span: Span) -> Result<i64, RtError> {
    Ok(i64::try_from(bytes_arg(recv, "length", span)?.len()).unwrap_or(i64::MAX))
}

#[inline]
pub fn builtin_bytes_get_i64(recv: &Value, index: i64, span: Span) -> Result<Value, RtError> {
    let bytes = bytes_arg(recv, "get", span)?;
    Ok(usize::try_from(index).ok().and_then(|i| bytes.get(i)).map_or(Value::None, |&b| Value::some(Value::Int(i64::from(b)))))
}

#[inline]
pub fn builtin_bytes_slice_i64(recv: &Value, start: i64, end: i64, span: Span) -> Result<Value, RtError> {
    let bytes = bytes_arg(recv, "slice", span)?;
    let len = i64::try_from(bytes.len()).unwrap_or(i64::MAX);
    let s = start.clamp(0, len);
    let e = end.clamp(s, len);
    if s == 0 && e == len {
        // The whole string shares the receiver's payload.
        return Ok(recv.clone());
    }
    let (s, e) = (usize::try_from(s).unwrap_or(0), usize::try_from(e).unwrap_or(0));
    Ok(Value::bytes(bytes[s..e].to_vec()))
}

// ---- ByteBuffer: the argument checks, in the order the natives report them.

/// An integer argument as a native received it: an `int`, or the kind of
/// the value found instead, so the checks report it in their own order.
#[derive(Clone, Copy)]
enum IntArg {
    Int(i64),
    Other(&'static str),
}

impl IntArg {
    fn of(v: &Value) -> IntArg {
        match v {
            Value::Int(n) => IntArg::Int(*n),
            other => IntArg::Other(other.kind()),
        }
    }
}

#[inline]
fn int_kind(arg: IntArg, label: &str, span: Span) -> Result<i64, RtError> {
    match arg {
        IntArg::Int(n) => Ok(n),
        IntArg::Other(kind) => Err(type_guard(format!("`ByteBuffer` {label} must be `int`, found `{kind}`"), span)),
    }
}

/// A count or position as a `usize`. Past what the address space holds (on
/// a 32-bit target) it saturates: such a position is out of bounds and such
/// a length cannot be allocated, as on a 64-bit target.
#[inline]
fn non_negative(n: i64, label: &str, span: Span) -> Result<usize, RtError> {
    if n < 0 {
        return Err(index_stop(format!("`ByteBuffer` {label} must be non-negative"), span));
    }
    Ok(usize::try_from(n).unwrap_or(usize::MAX))
}

/// Kind, then sign.
#[inline]
fn index_arg(arg: IntArg, label: &str, span: Span) -> Result<usize, RtError> {
    non_negative(int_kind(arg, label, span)?, label, span)
}

#[inline]
fn byte_arg(arg: IntArg, span: Span) -> Result<u8, RtError> {
    let n = int_kind(arg, "byte value", span)?;
    u8::try_from(n).map_err(|_| type_guard("`ByteBuffer` byte value must be in 0..255".into(), span))
}

/// Start kind, length kind, start sign, length sign, then the bounds.
fn range_arg(start: IntArg, length: IntArg, buffer_len: usize, span: Span) -> Result<(usize, usize), RtError> {
    let s = int_kind(start, "start", span)?;
    let l = int_kind(length, "length", span)?;
    let s = non_negative(s, "start", span)?;
    let l = non_negative(l, "length", span)?;
    if s > buffer_len || l > buffer_len - s {
        return Err(index_stop("`ByteBuffer` range is out of bounds".into(), span));
    }
    Ok((s, l))
}

#[inline]
fn buffer_get(recv: &Value, index: IntArg, span: Span) -> Result<i64, RtError> {
    let cell = buffer_arg(recv, "get", span)?;
    let i = index_arg(index, "index", span)?;
    match cell.borrow().get(i) {
        Some(&b) => Ok(i64::from(b)),
        None => Err(index_stop("`ByteBuffer.get` index is out of bounds".into(), span)),
    }
}

#[inline]
fn buffer_set(recv: &Value, index: IntArg, byte: IntArg, span: Span) -> Result<(), RtError> {
    let cell = buffer_arg(recv, "set", span)?;
    let i = index_arg(index, "index", span)?;
    let b = byte_arg(byte, span)?;
    match cell.borrow_mut().get_mut(i) {
        Some(slot) => *slot = b,
        None => return Err(index_stop("`ByteBuffer.set` index is out of bounds".into(), span)),
    }
    Ok(())
}

fn buffer_fill(recv: &Value, start: IntArg, length: IntArg, byte: IntArg, span: Span) -> Result<(), RtError> {
    let cell = buffer_arg(recv, "fill", span)?;
    let len = cell.borrow().len();
    let (s, l) = range_arg(start, length, len, span)?;
    let b = byte_arg(byte, span)?;
    cell.borrow_mut()[s..s + l].fill(b);
    Ok(())
}

/// `source` may be the target's own cell: overlapping ranges copy as if the
/// whole source range were read first.
fn buffer_copy(target: &Value, source: &Value, source_start: IntArg, target_start: IntArg, length: IntArg, span: Span) -> Result<(), RtError> {
    let to = buffer_arg(target, "copy", span)?;
    let from = buffer_arg(source, "copy", span)?;
    let len = index_arg(length, "length", span)?;
    let ss = index_arg(source_start, "source start", span)?;
    let ts = index_arg(target_start, "target start", span)?;
    let (source_len, target_len) = (from.borrow().len(), to.borrow().len());
    if ss > source_len || len > source_len - ss || ts > target_len || len > target_len - ts {
        return Err(index_stop("`ByteBuffer.copy` range is out of bounds".into(), span));
    }
    if std::ptr::eq(to, from) {
        to.borrow_mut().copy_within(ss..ss + len, ts);
    } else {
        to.borrow_mut()[ts..ts + len].copy_from_slice(&from.borrow()[ss..ss + len]);
    }
    Ok(())
}

// ---- ByteBuffer: namespace members.

/// An absent `value` fills with 0. The storage is reserved before it is
/// filled, so a length no memory can hold ends the run as running out of
/// memory anywhere else ends it, instead of aborting.
pub fn builtin_byte_buffer_allocate(length: Value, value: Option<Value>, span: Span) -> Result<Value, RtError> {
    let n = index_arg(IntArg::of(&length), "length", span)?;
    let b = byte_arg(value.as_ref().map_or(IntArg::Int(0), IntArg::of), span)?;
    let mut bytes = Vec::new();
    if try_reserve_exact_told(&mut bytes, n).is_err() {
        return Err(crate::out_of_memory());
    }
    bytes.resize(n, b);
    Ok(Value::byte_buffer(bytes))
}

pub fn builtin_byte_buffer_from_bytes(value: Value, span: Span) -> Result<Value, RtError> {
    // The kind stop names the `Bytes` member, as the `Bytes` natives' do.
    Ok(Value::byte_buffer(bytes_arg(&value, "fromBytes", span)?.to_vec()))
}

// ---- ByteBuffer: receiver methods; the mutators answer unit.

pub fn builtin_byte_buffer_length(recv: Value, span: Span) -> Result<Value, RtError> {
    builtin_byte_buffer_length_i64(&recv, span).map(Value::Int)
}

pub fn builtin_byte_buffer_get(recv: Value, index: Value, span: Span) -> Result<Value, RtError> {
    buffer_get(&recv, IntArg::of(&index), span).map(Value::Int)
}

pub fn builtin_byte_buffer_set(recv: Value, index: Value, value: Value, span: Span) -> Result<Value, RtError> {
    buffer_set(&recv, IntArg::of(&index), IntArg::of(&value), span).map(|()| Value::Unit)
}

pub fn builtin_byte_buffer_fill(recv: Value, start: Value, length: Value, value: Value, span: Span) -> Result<Value, RtError> {
    buffer_fill(&recv, IntArg::of(&start), IntArg::of(&length), IntArg::of(&value), span).map(|()| Value::Unit)
}

pub fn builtin_byte_buffer_copy(
    target: Value,
    source: Value,
    source_start: Value,
    target_start: Value,
    length: Value,
    span: Span,
) -> Result<Value, RtError> {
    let (ss, ts, len) = (IntArg::of(&source_start), IntArg::of(&target_start), IntArg::of(&length));
    buffer_copy(&target, &source, ss, ts, len, span).map(|()| Value::Unit)
}

pub fn builtin_byte_buffer_to_bytes(recv: Value, span: Span) -> Result<Value, RtError> {
    builtin_byte_buffer_to_bytes_ref(&recv, span)
}

// ---- ByteBuffer: the direct lanes.

#[inline]
pub fn builtin_byte_buffer_length_i64(recv: &Value, span: Span) -> Result<i64, RtError> {
    Ok(i64::try_from(buffer_arg(recv, "length", span)?.borrow().len()).unwrap_or(i64::MAX))
}

/// Still checks the index's kind.
#[inline]
pub fn builtin_byte_buffer_get_i64(recv: &Value, index: Value, span: Span) -> Result<i64, RtError> {
    buffer_get(recv, IntArg::of(&index), span)
}

/// Allocates nothing unless it stops.
#[inline]
pub fn builtin_byte_buffer_get_raw_i64(recv: &Value, index: i64, span: Span) -> Result<i64, RtError> {
    buffer_get(recv, IntArg::Int(index), span)
}

#[inline]
pub fn builtin_byte_buffer_set_i64(recv: &Value, index: i64, byte: i64, span: Span) -> Result<(), RtError> {
    buffer_set(recv, IntArg::Int(index), IntArg::Int(byte), span)
}

#[inline]
pub fn builtin_byte_buffer_fill_i64(recv: &Value, start: i64, length: i64, byte: i64, span: Span) -> Result<(), RtError> {
    buffer_fill(recv, IntArg::Int(start), IntArg::Int(length), IntArg::Int(byte), span)
}

#[inline]
pub fn builtin_byte_buffer_copy_i64(
    target: &Value,
    source: &Value,
    source_start: i64,
    target_start: i64,
    length: i64,
    span: Span,
) -> Result<(), RtError> {
    buffer_copy(target, source, IntArg::Int(source_start), IntArg::Int(target_start), IntArg::Int(length), span)
}

/// An immutable snapshot of the buffer.
#[inline]
pub fn builtin_byte_buffer_to_bytes_ref(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::bytes(buffer_arg(recv, "toBytes", span)?.borrow().clone()))
}

/// The methods of a `Bytes` or `ByteBuffer` receiver, forwarded in parameter
/// order to the leaves the engines also call directly.
pub fn call_bytes_method(c: &mut MethodCall) -> Result<Value, RtError> {
    let r = c.recv.clone();
    let s = c.call_span;
    let mut args = std::mem::take(&mut c.args).into_iter();
    let mut a = || args.next().unwrap_or(Value::Unit);
    match c.kind {
        Builtin::BytesDecodeUtf8 => builtin_bytes_decode_utf8(r, s),
        Builtin::BytesToHex => builtin_bytes_to_hex(r, s),
        Builtin::BytesToBase64 => builtin_bytes_to_base64(r, s),
        Builtin::BytesLength => builtin_bytes_length(r, s),
        Builtin::BytesIsEmpty => builtin_bytes_is_empty(r, s),
        Builtin::BytesGet => builtin_bytes_get(r, a(), s),
        Builtin::BytesSlice => builtin_bytes_slice(r, a(), a(), s),
        Builtin::BytesToArray => builtin_bytes_to_array(r, s),
        Builtin::ByteBufferLength => builtin_byte_buffer_length(r, s),
        Builtin::ByteBufferGet => builtin_byte_buffer_get(r, a(), s),
        Builtin::ByteBufferSet => builtin_byte_buffer_set(r, a(), a(), s),
        Builtin::ByteBufferFill => builtin_byte_buffer_fill(r, a(), a(), a(), s),
        Builtin::ByteBufferCopy => builtin_byte_buffer_copy(r, a(), a(), a(), a(), s),
        Builtin::ByteBufferToBytes => builtin_byte_buffer_to_bytes(r, s),
        _ => Err(internal_error("call_bytes_method takes only the Bytes and ByteBuffer methods", s)),
    }
}
