// What every operator computes on finished operands: the checked integer
// leaves (also the integer semantics of the native scalar backend), the float
// leaves with their one canonical NaN, the operator tables over values and
// the left-operand decision of `&&`, `||` and `??`. Pure; a fault carries the
// caller's span. The integer and float leaves are inline and allocate only
// when they build a fault.
#pragma once

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>

#include "quarn_syntax/int_ops.h"
#include "quarn_syntax/operators.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

using syntax::BinaryOp;
using syntax::UnaryOp;

// The quiet NaN that float arithmetic produces: sign clear, quiet bit set.
inline constexpr uint64_t CANONICAL_ARITHMETIC_NAN_BITS = 0x7ff8000000000000;

using syntax::IntFault;

// The stop of one integer fault (its code and fixed message).
[[gnu::cold]] RtError int_fault(IntFault which, Span span);

using IntResult = Expected<int64_t, RtError>;

// The checked integer leaves (quarn_syntax/int_ops.h decides every corner).
[[gnu::always_inline]] inline IntResult int_binary(BinaryOp op, int64_t a, int64_t b, Span span) {
  int64_t r = 0;
  if (const IntFault f = syntax::int_checked(op, a, b, r); f != IntFault::None) return unexpected(int_fault(f, span));
  return r;
}
inline IntResult int_add(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Add, a, b, span); }
inline IntResult int_sub(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Sub, a, b, span); }
inline IntResult int_mul(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Mul, a, b, span); }
inline IntResult int_div(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Div, a, b, span); }
inline IntResult int_rem(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Rem, a, b, span); }
inline IntResult int_pow(int64_t a, int64_t b, Span span) { return int_binary(BinaryOp::Pow, a, b, span); }

inline IntResult int_neg(int64_t x, Span span) {
  int64_t r = 0;
  if (syntax::int_neg_checked(x, r) != IntFault::None) return unexpected(int_fault(IntFault::NegOverflow, span));
  return r;
}

// Signed comparison; `op` is one of Lt, Le, Gt, Ge.
inline bool int_cmp(BinaryOp op, int64_t a, int64_t b) {
  switch (op) {
    case BinaryOp::Lt: return a < b;
    case BinaryOp::Le: return a <= b;
    case BinaryOp::Gt: return a > b;
    case BinaryOp::Ge: return a >= b;
    default: assert(!"int_cmp takes only Lt, Le, Gt and Ge"); return false;
  }
}

// Any NaN becomes the canonical one; every other value is kept bit for bit.
inline double canonical_nan(double x) {
  return std::isnan(x) ? std::bit_cast<double>(CANONICAL_ARITHMETIC_NAN_BITS) : x;
}

// IEEE-754 binary64 `+ - * /`, and `**` through the platform's pow; a NaN
// result, new or propagated, is the canonical NaN. `op` is one of Add, Sub,
// Mul, Div, Pow.
inline double float_arith(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Add: return canonical_nan(a + b);
    case BinaryOp::Sub: return canonical_nan(a - b);
    case BinaryOp::Mul: return canonical_nan(a * b);
    case BinaryOp::Div: return canonical_nan(a / b);
    case BinaryOp::Pow: return canonical_nan(std::pow(a, b));
    default: assert(!"float_arith takes only Add, Sub, Mul, Div and Pow"); return canonical_nan(NAN);
  }
}

// IEEE ordered comparisons: false whenever an operand is NaN. `op` is one of
// Lt, Le, Gt, Ge.
inline bool float_cmp(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Lt: return a < b;
    case BinaryOp::Le: return a <= b;
    case BinaryOp::Gt: return a > b;
    case BinaryOp::Ge: return a >= b;
    default: assert(!"float_cmp takes only Lt, Le, Gt and Ge"); return false;
  }
}

// IEEE equality: a NaN equals nothing, itself included; -0.0 equals 0.0.
inline bool float_equal(double a, double b) { return a == b; }

// Unary minus on a float: the sign bit flipped and nothing else, so a NaN
// keeps its payload.
inline double float_negate(double x) { return std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ (uint64_t{1} << 63)); }

// `l op r` on two ints or two floats wherever the result cannot stop the
// run: + - * / % on ints that do not overflow or divide by zero, + - * / **
// on floats, and the six comparisons. This is the one definition of those
// results, which binary_value and the interpreter's compiled loop both use.
// False, with `out` untouched, for every other operator or pair of kinds and
// for an int operation that faults (and for int `**`), which binary_value
// decides in full.
[[gnu::always_inline]] inline bool numeric_binary(BinaryOp op, const Value& l, const Value& r, Value& out) {
  if (l.is(ValueTag::Int) && r.is(ValueTag::Int)) {
    const int64_t a = l.as_int();
    const int64_t b = r.as_int();
    switch (op) {
      case BinaryOp::Lt:
      case BinaryOp::Le:
      case BinaryOp::Gt:
      case BinaryOp::Ge: out = Value::from_bool(int_cmp(op, a, b)); return true;
      case BinaryOp::Eq: out = Value::from_bool(a == b); return true;
      case BinaryOp::Ne: out = Value::from_bool(a != b); return true;
      case BinaryOp::Add:
      case BinaryOp::Sub:
      case BinaryOp::Mul:
      case BinaryOp::Div:
      case BinaryOp::Rem: {
        int64_t z = 0;
        if (syntax::int_checked(op, a, b, z) != IntFault::None) return false;
        out = Value::from_int(z);
        return true;
      }
      default: return false;
    }
  }
  if (l.is(ValueTag::Float) && r.is(ValueTag::Float)) {
    const double a = l.as_float();
    const double b = r.as_float();
    switch (op) {
      case BinaryOp::Lt:
      case BinaryOp::Le:
      case BinaryOp::Gt:
      case BinaryOp::Ge: out = Value::from_bool(float_cmp(op, a, b)); return true;
      case BinaryOp::Eq: out = Value::from_bool(float_equal(a, b)); return true;
      case BinaryOp::Ne: out = Value::from_bool(!float_equal(a, b)); return true;
      case BinaryOp::Add:
      case BinaryOp::Sub:
      case BinaryOp::Mul:
      case BinaryOp::Div:
      case BinaryOp::Pow: out = Value::from_float(float_arith(op, a, b)); return true;
      default: return false;
    }
  }
  return false;
}

using ValueResult = Expected<Value, RtError>;

// `+x`, `-x`, `!x`. Unary minus on a float flips the sign bit and nothing
// else, so a NaN keeps its payload.
ValueResult unary_value(UnaryOp op, Value v, Span span);

// Every binary operator except `&&`, `||` and `??`, which reach the last row
// ("not defined") here because their right operand is evaluated lazily.
ValueResult binary_value(BinaryOp op, Value lhs, Value rhs, Span span);

// The decision of `??` on its left operand: false when the right operand is
// the result (`None`, `null`), else true, with `lhs` made the result: the
// value inside a `Some` (exactly one layer comes off) or the operand as it is.
inline bool coalesce_lhs(Value& lhs) {
  if (lhs.is(ValueTag::Null) || lhs.is(ValueTag::None)) return false;
  if (lhs.is(ValueTag::Some)) lhs.unwrap();
  return true;
}

// The decision of `&&`, `||` and `??` on the left operand: the result of the
// whole expression, or nothing when the right operand must be evaluated (its
// value is then the result, unchecked).
Expected<std::optional<Value>, RtError> short_circuit_lhs(Value lhs, BinaryOp op, Span span);

}  // namespace quarn::value
