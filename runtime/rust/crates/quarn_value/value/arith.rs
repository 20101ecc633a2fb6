// Checked arithmetic and the operator tables: what every operator computes on
// finished operand values. Integer leaves fault instead of wrapping; float
// arithmetic hands back one canonical NaN.
use super::*;
use crate::{RtError, Span, codes, fault};
use quarn_syntax::{BinaryOp, UnaryOp};
use std::cmp::Ordering;
use std::rc::Rc;

/// The longest text one string may hold; a longer result is a stop.
pub const MAX_TEXT_BYTES: usize = 1 << 30;

/// A caller broke a leaf's contract (an operator outside the leaf's list):
/// reported as an internal error, never reached from program input.
pub fn internal_error(what: &str, span: Span) -> RtError {
    fault(codes::GUARD_UNIMPLEMENTED, format!("internal error: {what}"), span)
}

/// The stop of a text result longer than `MAX_TEXT_BYTES`.
/// `bytes` is as wide as any size a caller works out, so a 32-bit target
/// names the same size as a 64-bit one.
pub fn text_too_long(bytes: u128, span: Span) -> RtError {
    fault(
        codes::GUARD_UNIMPLEMENTED,
        format!("text of {bytes} bytes is longer than the {MAX_TEXT_BYTES} bytes one string can hold"),
        span,
    )
}

/// `a + b` of two texts, the one leaf of both emitters: longer than
/// `MAX_TEXT_BYTES` is a stop, and so is a result there is no room for.
#[inline]
pub fn text_concat(a: &str, b: &str, span: Span) -> Result<String, RtError> {
    let n = a.len() + b.len();
    if n > MAX_TEXT_BYTES {
        return Err(text_too_long(n as u128, span));
    }
    let mut s = text_with_capacity(n)?;
    s.push_str(a);
    s.push_str(b);
    Ok(s)
}

/// The bits of the one NaN that float arithmetic produces.
pub const CANONICAL_ARITHMETIC_NAN_BITS: u64 = 0x7ff8_0000_0000_0000;

#[cold]
fn overflow(what: &str, span: Span) -> RtError {
    fault(codes::FAULT_OVERFLOW, format!("integer {what} overflows"), span)
}

#[inline]
pub fn int_add(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    a.checked_add(b).ok_or_else(|| overflow("addition", span))
}

#[inline]
pub fn int_sub(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    a.checked_sub(b).ok_or_else(|| overflow("subtraction", span))
}

#[inline]
pub fn int_mul(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    a.checked_mul(b).ok_or_else(|| overflow("multiplication", span))
}

#[inline]
pub fn int_div(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    if b == 0 {
        return Err(fault(codes::FAULT_DIV_ZERO, "integer division by zero", span));
    }
    a.checked_div(b).ok_or_else(|| overflow("division", span))
}

#[inline]
pub fn int_rem(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    if b == 0 {
        return Err(fault(codes::FAULT_DIV_ZERO, "integer remainder by zero", span));
    }
    a.checked_rem(b).ok_or_else(|| overflow("remainder", span))
}

/// Binary exponentiation on the 32-bit exponent; the base is never squared
/// beyond the highest exponent bit, so it faults exactly when the true power
/// leaves 64 bits.
#[inline]
pub fn int_pow(a: i64, b: i64, span: Span) -> Result<i64, RtError> {
    if b < 0 {
        return Err(fault(
            codes::FAULT_NEG_EXPONENT,
            "integer exponent must be non-negative; use float operands",
            span,
        ));
    }
    let Ok(mut exp) = u32::try_from(b) else {
        return Err(overflow("exponentiation", span));
    };
    let mut acc: i64 = 1;
    let mut base = a;
    while exp != 0 {
        if exp & 1 == 1 {
            acc = acc.checked_mul(base).ok_or_else(|| overflow("exponentiation", span))?;
            if exp == 1 {
                return Ok(acc);
            }
        }
        exp >>= 1;
        base = base.checked_mul(base).ok_or_else(|| overflow("exponentiation", span))?;
    }
    Ok(acc)
}

#[inline]
pub fn int_neg(x: i64, span: Span) -> Result<i64, RtError> {
    x.checked_neg().ok_or_else(|| overflow("negation", span))
}

fn ordering_holds(op: BinaryOp, o: Ordering) -> bool {
    match op {
        BinaryOp::Lt => o == Ordering::Less,
        BinaryOp::Le => o != Ordering::Greater,
        BinaryOp::Gt => o == Ordering::Greater,
        BinaryOp::Ge => o != Ordering::Less,
        _ => false,
    }
}

/// Signed comparison; `op` is `Lt`, `Le`, `Gt` or `Ge` (any other answers
/// false).
#[inline]
pub fn int_cmp(op: BinaryOp, a: i64, b: i64) -> bool {
    ordering_holds(op, a.cmp(&b))
}

/// IEEE ordered comparison: false whenever a NaN takes part.
#[inline]
pub fn float_cmp(op: BinaryOp, a: f64, b: f64) -> bool {
    match op {
        BinaryOp::Lt => a < b,
        BinaryOp::Le => a <= b,
        BinaryOp::Gt => a > b,
        BinaryOp::Ge => a >= b,
        _ => false,
    }
}

/// `+ - * / **` on floats; any NaN result becomes the canonical NaN. `op`
/// outside the five answers the canonical NaN.
#[inline]
pub fn float_arith(op: BinaryOp, a: f64, b: f64) -> f64 {
    let r = match op {
        BinaryOp::Add => a + b,
        BinaryOp::Sub => a - b,
        BinaryOp::Mul => a * b,
        BinaryOp::Div => a / b,
        BinaryOp::Pow => float_pow(a, b),
        _ => f64::NAN,
    };
    if r.is_nan() { f64::from_bits(CANONICAL_ARITHMETIC_NAN_BITS) } else { r }
}

/// `**` on floats: the platform's `pow`, as `quarn run` calls it, for every
/// pair of operands. Inlined where an operand is a constant, the call would
/// otherwise be rewritten by the optimiser (a square root for 0.5, a product
/// for 2, a quotient for -1, `exp2` for a base of 2), and those round
/// differently from `pow` now and then; the operands are kept out of its
/// sight.
#[inline]
fn float_pow(a: f64, b: f64) -> f64 {
    let (a, b) = std::hint::black_box((a, b));
    a.powf(b)
}

pub fn unary_value(op: UnaryOp, v: Value, span: Span) -> Result<Value, RtError> {
    Ok(match (op, v) {
        (UnaryOp::Plus, v @ (Value::Int(_) | Value::Float(_) | Value::BigInt(_) | Value::Decimal(_))) => v,
        (UnaryOp::Minus, Value::Int(n)) => Value::Int(int_neg(n, span)?),
        // Only the sign bit flips; a NaN keeps its payload.
        (UnaryOp::Minus, Value::Float(x)) => Value::Float(f64::from_bits(x.to_bits() ^ (1 << 63))),
        (UnaryOp::Minus, Value::BigInt(ref n)) => Value::BigInt(Rc::new(bigint_neg(&n))),
        (UnaryOp::Minus, Value::Decimal(ref d)) => Value::Decimal(Rc::new(decimal_neg(&d))),
        (UnaryOp::Not, Value::Bool(b)) => Value::Bool(!b),
        (op, v) => {
            return Err(fault(
                codes::GUARD_TYPE,
                format!("unary `{}` is not defined for `{}`", op.name(), v.kind()),
                span,
            ));
        }
    })
}

fn is_nominal(v: &Value) -> bool {
    matches!(v, Value::NominalRecord { .. } | Value::Enum { .. } | Value::Newtype { .. })
}

fn is_ordering(op: BinaryOp) -> bool {
    matches!(op, BinaryOp::Lt | BinaryOp::Le | BinaryOp::Gt | BinaryOp::Ge)
}

/// Range membership without materialising an element; the stepping test runs
/// in 128 bits so that no span overflows.
pub fn range_contains(v: i64, r: &RangeData, span: Span) -> Result<bool, RtError> {
    if r.step == 0 {
        return Err(fault(codes::FAULT_RANGE_STEP, "range step must not be zero (§10)", span));
    }
    let in_bounds = if r.step > 0 {
        v >= r.lo && if r.inclusive { v <= r.hi } else { v < r.hi }
    } else {
        v <= r.lo && if r.inclusive { v >= r.hi } else { v > r.hi }
    };
    Ok(in_bounds && (i128::from(v) - i128::from(r.lo)) % i128::from(r.step) == 0)
}

/// `op` on two operand values. Two ints or two floats under an operator
/// that answers them without a fault are computed here, inlined into the
/// caller; every other pair, and every pair that faults (an overflow, a
/// division by zero, `MIN / -1`), takes the general path, which gives the
/// fault.
#[inline]
pub fn binary_value(op: BinaryOp, lhs: Value, rhs: Value, span: Span) -> Result<Value, RtError> {
    match scalar_binary(op, &lhs, &rhs) {
        Some(v) => {
            // Scalars hold nothing to release.
            std::mem::forget(lhs);
            std::mem::forget(rhs);
            Ok(v)
        }
        None => binary_value_general(op, lhs, rhs, span),
    }
}

/// The answer of `op` on two ints or two floats when it is no fault, as the
/// general path computes it; nothing otherwise.
#[inline(always)]
fn scalar_binary(op: BinaryOp, lhs: &Value, rhs: &Value) -> Option<Value> {
    use BinaryOp as B;
    match (lhs, rhs) {
        (Value::Int(a), Value::Int(b)) => {
            let (a, b) = (*a, *b);
            Some(match op {
                B::Add => Value::Int(a.checked_add(b)?),
                B::Sub => Value::Int(a.checked_sub(b)?),
                B::Mul => Value::Int(a.checked_mul(b)?),
                B::Div => Value::Int(a.checked_div(b)?),
                B::Rem => Value::Int(a.checked_rem(b)?),
                _ => Value::Bool(compared(op, a, b)?),
            })
        }
        (Value::Float(a), Value::Float(b)) => {
            let (a, b) = (*a, *b);
            Some(match op {
                B::Add | B::Sub | B::Mul | B::Div => Value::Float(float_arith(op, a, b)),
                _ => Value::Bool(compared(op, a, b)?),
            })
        }
        _ => None,
    }
}

/// `op` as a comparison of two ints or two floats (IEEE: a NaN equals
/// nothing and orders against nothing); nothing for another operator.
#[inline(always)]
fn compared<T: PartialOrd>(op: BinaryOp, a: T, b: T) -> Option<bool> {
    use BinaryOp as B;
    Some(match op {
        B::Eq => a == b,
        B::Ne => a != b,
        B::Lt => a < b,
        B::Le => a <= b,
        B::Gt => a > b,
        B::Ge => a >= b,
        _ => return None,
    })
}

#[inline(never)]
fn binary_value_general(op: BinaryOp, lhs: Value, rhs: Value, span: Span) -> Result<Value, RtError> {
    use BinaryOp as B;
    let guard = |e: CmpError| cmp_guard(e, span);
    match (op, &lhs, &rhs) {
        (B::Add | B::Sub | B::Mul | B::Div | B::Rem | B::Pow, Value::Int(a), Value::Int(b)) => {
            let (a, b) = (*a, *b);
            return Ok(Value::Int(match op {
                B::Add => int_add(a, b, span)?,
                B::Sub => int_sub(a, b, span)?,
                B::Mul => int_mul(a, b, span)?,
                B::Div => int_div(a, b, span)?,
                B::Rem => int_rem(a, b, span)?,
                _ => int_pow(a, b, span)?,
            }));
        }
        (B::Add | B::Sub | B::Mul, Value::BigInt(a), Value::BigInt(b)) => {
            return Ok(Value::BigInt(Rc::new(match op {
                B::Add => bigint_add(a, b),
                B::Sub => bigint_sub(a, b),
                _ => bigint_mul(a, b),
            })));
        }
        (B::Div | B::Rem | B::Pow, Value::BigInt(_), Value::BigInt(_)) => {
            return Err(fault(
                codes::GUARD_TYPE,
                "`BigInt` division and remainder use `.div()` / `.mod()` so divide-by-zero is a value-level error",
                span,
            ));
        }
        (B::Add | B::Sub, Value::Decimal(a), Value::Decimal(b)) => {
            return Ok(Value::Decimal(Rc::new(if op == B::Add { decimal_add(a, b) } else { decimal_sub(a, b) })));
        }
        (B::Mul, Value::Decimal(a), Value::Decimal(b)) => {
            return match decimal_mul(a, b) {
                Some(d) => Ok(Value::Decimal(Rc::new(d))),
                None => Err(fault(codes::FAULT_OVERFLOW, "Decimal multiplication scale overflows", span)),
            };
        }
        (B::Div | B::Rem | B::Pow, Value::Decimal(_), Value::Decimal(_)) => {
            return Err(fault(
                codes::GUARD_TYPE,
                "`Decimal` division, remainder, and exponentiation land in a later decimal slice",
                span,
            ));
        }
        (B::Add | B::Sub | B::Mul | B::Div | B::Pow, Value::Float(a), Value::Float(b)) => {
            return Ok(Value::Float(float_arith(op, *a, *b)));
        }
        (B::Rem, Value::Float(_), Value::Float(_)) => {
            return Err(fault(
                codes::GUARD_TYPE,
                "`%` is `int`-only; floating-point remainder is a standard-library matter (§2)",
                span,
            ));
        }
        (B::Add, Value::Str(a), Value::Str(b)) => return Ok(Value::string(text_concat(a, b, span)?)),
        (B::Eq, _, _) => return Ok(Value::Bool(values_equal(&lhs, &rhs).map_err(guard)?)),
        (B::Ne, _, _) => return Ok(Value::Bool(!values_equal(&lhs, &rhs).map_err(guard)?)),
        _ => {}
    }
    if is_ordering(op) {
        let o = match (&lhs, &rhs) {
            (Value::Int(a), Value::Int(b)) => return Ok(Value::Bool(int_cmp(op, *a, *b))),
            (Value::Float(a), Value::Float(b)) => return Ok(Value::Bool(float_cmp(op, *a, *b))),
            (Value::Str(a), Value::Str(b)) => Some(a.as_bytes().cmp(b.as_bytes())),
            (Value::Bytes(a), Value::Bytes(b)) => Some(a.as_slice().cmp(b.as_slice())),
            (Value::Url(a), Value::Url(b)) => Some(a.canonical.as_bytes().cmp(b.canonical.as_bytes())),
            (Value::BigInt(a), Value::BigInt(b)) => Some(bigint_cmp(a, b)),
            (Value::Decimal(a), Value::Decimal(b)) => Some(decimal_cmp(a, b)),
            (Value::Date(a), Value::Date(b)) => Some(a.cmp(b)),
            (Value::Path(a), Value::Path(b)) => Some(a.as_bytes().cmp(b.as_bytes())),
            (l, r) if is_nominal(l) || is_nominal(r) => Some(values_compare(l, r).map_err(guard)?),
            _ => None,
        };
        if let Some(o) = o {
            return Ok(Value::Bool(ordering_holds(op, o)));
        }
    }
    if op == B::In {
        match (&lhs, &rhs) {
            (_, Value::Array(items)) => {
                let items = items.borrow();
                for item in items.iter() {
                    if values_equal(item, &lhs).map_err(guard)? {
                        return Ok(Value::Bool(true));
                    }
                }
                return Ok(Value::Bool(false));
            }
            (_, Value::Set(s)) => return Ok(Value::Bool(s.borrow().contains_value(&lhs).map_err(guard)?)),
            (Value::Int(v), Value::Range(r)) => return Ok(Value::Bool(range_contains(*v, r, span)?)),
            (_, Value::Map(_)) => {
                return Err(fault(codes::GUARD_TYPE, "`x in map` is a static error; use `x in map.keys` (§9)", span));
            }
            _ => {}
        }
    }
    Err(fault(
        codes::GUARD_TYPE,
        format!("`{}` is not defined for `{}` and `{}`", op.name(), lhs.kind(), rhs.kind()),
        span,
    ))
}

/// The left-operand decision of `&&`, `||` and `??`: a present value is the
/// whole result; none means the right operand is the result.
pub fn short_circuit_lhs(lhs: Value, op: BinaryOp, span: Span) -> Result<Option<Value>, RtError> {
    match (op, lhs) {
        (BinaryOp::And, Value::Bool(false)) => Ok(Some(Value::Bool(false))),
        (BinaryOp::Or, Value::Bool(true)) => Ok(Some(Value::Bool(true))),
        (BinaryOp::And | BinaryOp::Or, Value::Bool(_)) => Ok(None),
        (BinaryOp::And | BinaryOp::Or, v) => Err(fault(
            codes::GUARD_TYPE,
            format!("logical operand must be `bool`, found `{}`", v.kind()),
            span,
        )),
        (BinaryOp::Coalesce, Value::Null | Value::None) => Ok(None),
        (BinaryOp::Coalesce, Value::Some(ref b)) => Ok(Some((**b).clone())),
        (BinaryOp::Coalesce, v) => Ok(Some(v)),
        _ => Err(internal_error("short_circuit_lhs takes only And, Or and Coalesce", span)),
    }
}
