// The `BigInt`, `Decimal` and `Math` natives. Arguments are checked in
// order, receiver first, before anything is computed. Text that is no
// number, a value beyond `int`, division by zero and a math domain error are
// values (`None`, `Err`); the stops are the kind guards (QRN5001) and the
// radix, scale and mode guards.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

#[cold]
fn kind_guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

// ---- BigInt

fn bigint_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a BigIntData, RtError> {
    match v {
        Value::BigInt(n) => Ok(n),
        other => Err(kind_guard(format!("`BigInt.{name}` takes `BigInt`, found `{}`", other.kind()), span)),
    }
}

fn big_int_value(n: BigIntData) -> Value {
    Value::BigInt(Rc::new(n))
}

pub fn builtin_bigint_from_int(n: Value, span: Span) -> Result<Value, RtError> {
    Ok(big_int_value(bigint_from_i64(stdlib_int_arg(&n, "BigInt", "fromInt", "n", span)?)))
}

/// The text is trimmed of Unicode white space; a radix outside 2..36 gives
/// `None`.
pub fn builtin_bigint_parse(text: Value, radix: Value, span: Span) -> Result<Value, RtError> {
    let s = stdlib_string_arg(&text, "BigInt", "parse", "text", span)?;
    let r = stdlib_int_arg(&radix, "BigInt", "parse", "radix", span)?;
    Ok(bigint_parse_radix(s.trim(), r).map_or(Value::None, |n| Value::some(big_int_value(n))))
}

/// A radix outside 2..36 stops.
pub fn builtin_bigint_to_string(recv: &Value, radix: &Value, span: Span) -> Result<Value, RtError> {
    let n = bigint_arg(recv, "toString", span)?;
    let r = stdlib_int_arg(radix, "BigInt", "toString", "radix", span)?;
    match u32::try_from(r) {
        Ok(r @ 2..=36) => Ok(Value::string(bigint_to_string_radix(n, r))),
        _ => Err(kind_guard("`BigInt.toString` radix must be between 2 and 36".into(), span)),
    }
}

pub fn builtin_bigint_to_int(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(bigint_to_i64(bigint_arg(recv, "toInt", span)?).map_or(Value::None, |i| Value::some(Value::Int(i))))
}

/// `div` and `mod` share their checks and the truncating division: the
/// quotient rounds toward zero, the remainder takes the dividend's sign.
fn div_or_mod(recv: &Value, other: &Value, name: &str, remainder: bool, span: Span) -> Result<Value, RtError> {
    let a = bigint_arg(recv, name, span)?;
    let b = bigint_arg(other, name, span)?;
    Ok(match bigint_div_mod(a, b) {
        None => Value::err(Value::string(format!("BigInt.{name}: division by zero"))),
        Some((q, r)) => Value::ok(big_int_value(if remainder { r } else { q })),
    })
}

pub fn builtin_bigint_div(recv: &Value, other: &Value, span: Span) -> Result<Value, RtError> {
    div_or_mod(recv, other, "div", false, span)
}

pub fn builtin_bigint_mod(recv: &Value, other: &Value, span: Span) -> Result<Value, RtError> {
    div_or_mod(recv, other, "mod", true, span)
}

// ---- Decimal

/// The largest scale `div` divides to: beyond it the quotient's digits would
/// cost time and memory far out of proportion to any use.
pub const DECIMAL_DIV_MAX_SCALE: u32 = 10_000;

fn decimal_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a DecimalData, RtError> {
    match v {
        Value::Decimal(d) => Ok(d),
        other => Err(kind_guard(format!("`Decimal.{name}` takes `Decimal`, found `{}`", other.kind()), span)),
    }
}

fn decimal_scale_arg(v: &Value, name: &str, span: Span) -> Result<u32, RtError> {
    let Value::Int(s) = v else {
        return Err(kind_guard(format!("`Decimal.{name}` scale must be `int`, found `{}`", v.kind()), span));
    };
    if *s < 0 {
        return Err(kind_guard(format!("`Decimal.{name}` scale must be non-negative"), span));
    }
    u32::try_from(*s)
        .map_err(|_| kind_guard(format!("`Decimal.{name}` scale must fit a non-negative 32-bit integer"), span))
}

fn rounding_mode_arg(v: &Value, name: &str, span: Span) -> Result<RoundingMode, RtError> {
    match v {
        Value::Enum { enum_id, variant, payloads, .. } if &**enum_id == "RoundingMode" && payloads.is_empty() => {
            rounding_mode_variant(variant).ok_or_else(|| {
                kind_guard(format!("`Decimal.{name}` got unknown RoundingMode `{variant}`"), span)
            })
        }
        other => Err(kind_guard(format!("`Decimal.{name}` mode must be `RoundingMode`, found `{}`", other.kind()), span)),
    }
}

fn decimal_value(d: DecimalData) -> Value {
    Value::Decimal(Rc::new(d))
}

pub fn builtin_decimal_from_int(n: Value, span: Span) -> Result<Value, RtError> {
    let v = stdlib_int_arg(&n, "Decimal", "fromInt", "n", span)?;
    Ok(decimal_value(DecimalData { coeff: bigint_from_i64(v), scale: 0 }))
}

/// No trimming: ".5" is a decimal, "5." and " 5" are not.
pub fn builtin_decimal_parse(text: Value, span: Span) -> Result<Value, RtError> {
    let s = stdlib_string_arg(&text, "Decimal", "parse", "text", span)?;
    Ok(decimal_parse(s).map_or(Value::None, |d| Value::some(decimal_value(d))))
}

pub fn builtin_decimal_to_string(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::string(decimal_to_string(decimal_arg(recv, "toString", span)?)))
}

pub fn builtin_decimal_scale(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Int(i64::from(decimal_arg(recv, "scale", span)?.scale)))
}

pub fn builtin_decimal_to_int(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(decimal_to_i64(decimal_arg(recv, "toInt", span)?).map_or(Value::None, |i| Value::some(Value::Int(i))))
}

/// The leaf always receives the mode: the default is the caller's business.
pub fn builtin_decimal_round(recv: &Value, scale: &Value, mode: &Value, span: Span) -> Result<Value, RtError> {
    let d = decimal_arg(recv, "round", span)?;
    let s = decimal_scale_arg(scale, "round", span)?;
    let m = rounding_mode_arg(mode, "round", span)?;
    Ok(decimal_value(decimal_round(d, s, m)))
}

/// Every argument is checked before the divisor is looked at; then `Err` for
/// a scale above `DECIMAL_DIV_MAX_SCALE`, for a zero divisor, and when the
/// divisor's scale plus the requested one passes 32 bits.
pub fn builtin_decimal_div(recv: &Value, other: &Value, scale: &Value, mode: &Value, span: Span) -> Result<Value, RtError> {
    let a = decimal_arg(recv, "div", span)?;
    let b = decimal_arg(other, "div", span)?;
    let s = decimal_scale_arg(scale, "div", span)?;
    let m = rounding_mode_arg(mode, "div", span)?;
    if s > DECIMAL_DIV_MAX_SCALE {
        return Ok(Value::err(Value::string(format!("Decimal.div: scale must be at most {DECIMAL_DIV_MAX_SCALE}"))));
    }
    Ok(match decimal_div(a, b, s, m) {
        Ok(q) => Value::ok(decimal_value(q)),
        Err(DecimalDivError::DivisionByZero) => Value::err(Value::str("Decimal.div: division by zero")),
        Err(DecimalDivError::ScaleOverflow) => Value::err(Value::str("Decimal.div: scale overflow")),
    })
}

// ---- Math: floats only (an int is not converted); no float argument stops.

fn math_float_arg(v: &Value, name: &str, span: Span) -> Result<f64, RtError> {
    match v {
        Value::Float(x) => Ok(*x),
        other => Err(kind_guard(format!("`Math.{name}` takes a `float`, found `{}`", other.kind()), span)),
    }
}

fn map_float(x: &Value, name: &str, span: Span, f: fn(f64) -> f64) -> Result<Value, RtError> {
    Ok(Value::Float(f(math_float_arg(x, name, span)?)))
}

/// The platform's sine, cosine and tangent answer a NaN of their own
/// choosing; like `**`, they hand out the one canonical NaN instead, so
/// engines agree.
fn canonical_nan(x: f64) -> f64 {
    if x.is_nan() { f64::from_bits(CANONICAL_ARITHMETIC_NAN_BITS) } else { x }
}

/// `a` when a < b (a > b for max), else `b`: the second operand on equality
/// and whenever a NaN takes part. `f64::min` and `f64::max` would instead
/// answer the operand that is not NaN.
fn pick(a: &Value, b: &Value, name: &str, want_less: bool, span: Span) -> Result<Value, RtError> {
    let x = math_float_arg(a, name, span)?;
    let y = math_float_arg(b, name, span)?;
    let first = if want_less { x < y } else { x > y };
    Ok(Value::Float(if first { x } else { y }))
}

pub fn builtin_math_sqrt(x: Value, span: Span) -> Result<Value, RtError> {
    let v = math_float_arg(&x, "sqrt", span)?;
    if v.is_nan() || v < 0.0 {
        // The shortest round-trip digits, positional, without ".0".
        let text = render_float(v);
        let text = text.strip_suffix(".0").filter(|t| !t.is_empty()).unwrap_or(&text);
        return Ok(Value::err(Value::string(format!("Math.sqrt: domain error (argument {text} is negative)"))));
    }
    Ok(Value::ok(Value::Float(v.sqrt())))
}

pub fn builtin_math_abs(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "abs", span, f64::abs)
}

pub fn builtin_math_floor(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "floor", span, f64::floor)
}

pub fn builtin_math_ceil(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "ceil", span, f64::ceil)
}

/// Halfway cases away from zero, computed on x itself.
pub fn builtin_math_round(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "round", span, f64::round)
}

pub fn builtin_math_sin(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "sin", span, |v| canonical_nan(v.sin()))
}

pub fn builtin_math_cos(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "cos", span, |v| canonical_nan(v.cos()))
}

pub fn builtin_math_tan(x: Value, span: Span) -> Result<Value, RtError> {
    map_float(&x, "tan", span, |v| canonical_nan(v.tan()))
}

pub fn builtin_math_min(a: Value, b: Value, span: Span) -> Result<Value, RtError> {
    pick(&a, &b, "min", true, span)
}

pub fn builtin_math_max(a: Value, b: Value, span: Span) -> Result<Value, RtError> {
    pick(&a, &b, "max", false, span)
}

pub fn builtin_math_is_nan(x: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Bool(math_float_arg(&x, "isNaN", span)?.is_nan()))
}

pub fn builtin_math_is_finite(x: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Bool(math_float_arg(&x, "isFinite", span)?.is_finite()))
}

/// An optional sign, digits with at most one '.', at least one digit, and an
/// optional exponent with digits: no words, no hex, no separators.
fn is_decimal_float_text(t: &str) -> bool {
    let b = t.as_bytes();
    let mut i = usize::from(matches!(b.first(), Some(b'+' | b'-')));
    let digits_from = |mut i: usize| {
        while i < b.len() && b[i].is_ascii_digit() {
            i += 1;
        }
        i
    };
    let int_end = digits_from(i);
    let mut any_digit = int_end > i;
    i = int_end;
    if b.get(i) == Some(&b'.') {
        let frac_end = digits_from(i + 1);
        any_digit |= frac_end > i + 1;
        i = frac_end;
    }
    if !any_digit {
        return false;
    }
    if i == b.len() {
        return true;
    }
    if !matches!(b[i], b'e' | b'E') {
        return false;
    }
    i += 1;
    if matches!(b.get(i), Some(b'+' | b'-')) {
        i += 1;
    }
    i < b.len() && digits_from(i) == b.len()
}

/// Trimmed decimal text only, never a non-finite result: an overflowing
/// number parses to an infinity and is refused.
pub fn builtin_math_parse_float(s: Value, span: Span) -> Result<Value, RtError> {
    let Value::Str(raw) = &s else {
        return Err(kind_guard(format!("`Math.parseFloat` takes a `string`, found `{}`", s.kind()), span));
    };
    let text = raw.trim();
    if is_decimal_float_text(text)
        && let Ok(v) = text.parse::<f64>()
        && v.is_finite()
    {
        return Ok(Value::ok(Value::Float(v)));
    }
    Ok(Value::err(Value::string(format!("Math.parseFloat: could not parse `{raw}` as a float"))))
}
