// The operator tables over values: which operand kinds each operator takes,
// in which order the rows are tried, and the stop for everything else.
#include "quarn_value/arith.h"

#include "quarn_value/big_arith.h"
#include "quarn_value/compare.h"
#include "quarn_value/key.h"
#include "quarn_value/library_rows.h"
#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"

namespace quarn::value {

using detail::cat;
using detail::type_guard;

// The codes are coarser than the faults: division and remainder by zero share one, a negative
// exponent has its own, and the remaining kinds, `NegOverflow` from `int_neg` among them, count as
// overflow. A new `IntFault` kind would also land there unless it gets a case.
RtError int_fault(IntFault which, Span span) {
  const char* message = syntax::int_fault_message(which);
  switch (which) {
    case IntFault::DivByZero:
    case IntFault::RemByZero: return fault(codes::FAULT_DIV_ZERO, message, span);
    case IntFault::NegativeExponent: return fault(codes::FAULT_NEG_EXPONENT, message, span);
    default: return fault(codes::FAULT_OVERFLOW, message, span);
  }
}

namespace {

ValueResult from_int(IntResult r) {
  if (!r) return unexpected(std::move(r).error());
  return Value::from_int(*r);
}

// Kinds whose ordering `ordering_rows` leaves to `values_compare` instead of comparing a payload
// itself.
bool is_nominal(const Value& v) {
  return v.is(ValueTag::NominalRecord) || v.is(ValueTag::Enum) || v.is(ValueTag::Newtype);
}

bool is_ordering(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
}

// An ordering operator applied to a three-way result (-1, 0, 1).
bool ordering_holds(BinaryOp op, int c) {
  switch (op) {
    case BinaryOp::Lt: return c < 0;
    case BinaryOp::Le: return c <= 0;
    case BinaryOp::Gt: return c > 0;
    // Stands for `Ge`. Callers reach this after `is_ordering`, since another operator would be
    // silently read as `>=`.
    default: return c >= 0;
  }
}

// Order by unsigned bytes, with a prefix before the longer text: "Z" sorts before "a", and "ab"
// against "abc" gives -1. No locale or case folding takes part.
int three_way(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0;
}

RtError not_defined(BinaryOp op, const Value& lhs, const Value& rhs, Span span) {
  return type_guard(span, "`", syntax::variant_name(op), "` is not defined for `", lhs.kind(), "` and `", rhs.kind(),
                    "`");
}

// From `binary_value`, the operators `+ - * / %` arrive here after `numeric_binary` refused them
// because they fault, so the checked leaf runs again to build the stop. `**` arrives whether it
// faults or not, and is the default case.
ValueResult int_arith(BinaryOp op, int64_t a, int64_t b, Span span) {
  switch (op) {
    case BinaryOp::Add: return from_int(int_add(a, b, span));
    case BinaryOp::Sub: return from_int(int_sub(a, b, span));
    case BinaryOp::Mul: return from_int(int_mul(a, b, span));
    case BinaryOp::Div: return from_int(int_div(a, b, span));
    case BinaryOp::Rem: return from_int(int_rem(a, b, span));
    default: return from_int(int_pow(a, b, span));
  }
}

bool is_arith(BinaryOp op) {
  switch (op) {
    case BinaryOp::Pow:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Rem:
    case BinaryOp::Add:
    case BinaryOp::Sub: return true;
    default: return false;
  }
}

// Rows 1 to 9: arithmetic on two operands of one numeric kind, and string `+`.
ValueResult arith_rows(BinaryOp op, Value& lhs, Value& rhs, Span span) {
  // There is no conversion between numeric kinds: an int plus a float has differing tags, skips
  // the switch and ends in `not_defined`.
  const ValueTag t = lhs.tag();
  if (t == rhs.tag()) {
    switch (t) {
      case ValueTag::Int: return int_arith(op, lhs.as_int(), rhs.as_int(), span);
      case ValueTag::BigInt:
        if (op == BinaryOp::Add) return Value::big_int(bigint_add(lhs.as_big_int(), rhs.as_big_int()));
        if (op == BinaryOp::Sub) return Value::big_int(bigint_sub(lhs.as_big_int(), rhs.as_big_int()));
        if (op == BinaryOp::Mul) return Value::big_int(bigint_mul(lhs.as_big_int(), rhs.as_big_int()));
        return unexpected(type_guard(
            span, "`BigInt` division and remainder use `.div()` / `.mod()` so divide-by-zero is a value-level error"));
      case ValueTag::Decimal:
        if (op == BinaryOp::Add) return Value::decimal(decimal_add(lhs.as_decimal(), rhs.as_decimal()));
        if (op == BinaryOp::Sub) return Value::decimal(decimal_sub(lhs.as_decimal(), rhs.as_decimal()));
        if (op == BinaryOp::Mul) {
          // Unlike decimal addition and subtraction, the product can fail, and that failure is
          // reported under the same code as integer overflow.
          auto product = decimal_mul(lhs.as_decimal(), rhs.as_decimal());
          if (!product) return unexpected(fault(codes::FAULT_OVERFLOW, "Decimal multiplication scale overflows", span));
          return Value::decimal(std::move(*product));
        }
        return unexpected(
            type_guard(span, "`Decimal` division, remainder, and exponentiation land in a later decimal slice"));
      case ValueTag::Float:
        // `numeric_binary` has no float `%`, so it ends up here. It must be turned away before
        // `float_arith`, which asserts on `Rem`.
        if (op == BinaryOp::Rem)
          return unexpected(
              type_guard(span, "`%` is `int`-only; floating-point remainder is a standard-library matter (§2)"));
        return Value::from_float(float_arith(op, lhs.as_float(), rhs.as_float()));
      case ValueTag::Str:
        if (op == BinaryOp::Add) {
          // The length is checked before the append, so an oversized text is never built; a result
          // of exactly `MAX_TEXT_BYTES` still passes. `lhs` is given up by the move below and must
          // not be read after it.
          const size_t n = lhs.as_str().size() + rhs.as_str().size();
          if (n > MAX_TEXT_BYTES) return unexpected(detail::text_too_long(n, span));
          return Value::str_append(std::move(lhs), rhs.as_str());
        }
        break;
      default: break;
    }
  }
  return unexpected(not_defined(op, lhs, rhs, span));
}

// Rows 12 to 22.
ValueResult ordering_rows(BinaryOp op, const Value& lhs, const Value& rhs, Span span) {
  if (lhs.tag() == rhs.tag()) {
    switch (lhs.tag()) {
      case ValueTag::Int: return Value::from_bool(int_cmp(op, lhs.as_int(), rhs.as_int()));
      // Floats bypass `ordering_holds` because NaN has no three-way result: -1 and 0 both satisfy
      // `<=`, 0 and 1 both satisfy `>=`, yet with a NaN all four operators must be false.
      case ValueTag::Float: return Value::from_bool(float_cmp(op, lhs.as_float(), rhs.as_float()));
      case ValueTag::Str:
      case ValueTag::Path: return Value::from_bool(ordering_holds(op, three_way(lhs.as_str(), rhs.as_str())));
      case ValueTag::Bytes: return Value::from_bool(ordering_holds(op, three_way(lhs.bytes_view(), rhs.bytes_view())));
      case ValueTag::Url:
        return Value::from_bool(
            ordering_holds(op, three_way(lhs.as_url().canonical.view(), rhs.as_url().canonical.view())));
      case ValueTag::BigInt:
        return Value::from_bool(ordering_holds(op, detail::compare_big_int(lhs.as_big_int(), rhs.as_big_int())));
      case ValueTag::Decimal:
        return Value::from_bool(ordering_holds(op, detail::compare_decimal(lhs.as_decimal(), rhs.as_decimal())));
      case ValueTag::Date: {
        const int64_t a = lhs.date_days(), b = rhs.date_days();
        // Yields -1, 0 or 1 without subtracting the day counts, whose difference could overflow or
        // be cut when narrowed to int. For 3 and 5 it is 0 - 1 = -1.
        return Value::from_bool(ordering_holds(op, (a > b) - (a < b)));
      }
      default: break;
    }
  }
  // One nominal operand is enough to get here, even when the tags differ; `values_compare` then
  // decides whether the pair has an order, and its refusal becomes a stop.
  if (is_nominal(lhs) || is_nominal(rhs)) {
    auto c = values_compare(lhs, rhs);
    if (!c) return unexpected(cmp_guard(c.error(), span));
    return Value::from_bool(ordering_holds(op, static_cast<int>(*c)));
  }
  return unexpected(not_defined(op, lhs, rhs, span));
}

// Row 25: membership without materialising the range. The offset from `lo`
// is taken in 128 bits so that no span between two 64-bit integers overflows.
ValueResult in_range(int64_t v, const RangeData& r, Span span) {
  // Tested before the bounds, so a zero step stops the run even for a value outside the range. It
  // also keeps the remainder below from dividing by zero.
  if (r.step == 0) return unexpected(fault(codes::FAULT_RANGE_STEP, "range step must not be zero (§10)", span));
  // `lo` is the starting point, not the minimum: with a negative step the range runs down from
  // `lo` to `hi`. For lo 10, hi 0, step -3, the value 4 is within and its offset -6 divides
  // evenly, so it is a member; 5 has offset -5, remainder -2, and is not.
  bool within = r.step > 0 ? v >= r.lo && (r.inclusive ? v <= r.hi : v < r.hi)
                           : v <= r.lo && (r.inclusive ? v >= r.hi : v > r.hi);
  if (!within) return Value::from_bool(false);
  __int128 offset = static_cast<__int128>(v) - r.lo;
  // The remainder may be negative, but just zero matters. It too is taken in 128 bits, so an
  // offset of -2^63 with step -1 gives 0, where the 64-bit operation would overflow.
  return Value::from_bool(offset % r.step == 0);
}

// Rows 23 to 27.
ValueResult in_rows(const Value& lhs, const Value& rhs, Span span) {
  // The right operand picks the row. An empty array answers false for a left operand of any kind,
  // as no comparison takes place.
  switch (rhs.tag()) {
    case ValueTag::Array: {
      // Stops at the first equal element: a non-comparable element after it
      // is never reached.
      const auto& xs = rhs.array_items();
      for (size_t i = 0; i < xs.size(); ++i) {
        auto eq = values_equal(lhs, xs[i]);
        if (!eq) return unexpected(cmp_guard(eq.error(), span));
        if (*eq) return Value::from_bool(true);
      }
      return Value::from_bool(false);
    }
    case ValueTag::Set: {
      // A failed lookup is a stop, not a "not found".
      auto found = rhs.set_items().contains_value(lhs);
      if (!found) return unexpected(cmp_guard(found.error(), span));
      return Value::from_bool(*found);
    }
    case ValueTag::Range:
      // A left operand that is not an int is not simply absent from a range: it falls through to
      // the `not_defined` stop.
      if (lhs.is(ValueTag::Int)) return in_range(lhs.as_int(), rhs.as_range(), span);
      break;
    case ValueTag::Map: return unexpected(type_guard(span, "`x in map` is a static error; use `x in map.keys` (§9)"));
    default: break;
  }
  return unexpected(not_defined(BinaryOp::In, lhs, rhs, span));
}

}  // namespace

ValueResult unary_value(UnaryOp op, Value v, Span span) {
  switch (op) {
    case UnaryOp::Plus:
      // The operand comes back unchanged, so a NaN keeps its bits here as well.
      if (v.is(ValueTag::Int) || v.is(ValueTag::Float) || v.is(ValueTag::BigInt) || v.is(ValueTag::Decimal)) return v;
      break;
    case UnaryOp::Minus:
      switch (v.tag()) {
        // The lowest int has no positive counterpart in 64 bits, so negating it is a fault.
        case ValueTag::Int: return from_int(int_neg(v.as_int(), span));
        case ValueTag::Float: return Value::from_float(float_negate(v.as_float()));
        case ValueTag::BigInt: return Value::big_int(bigint_neg(v.as_big_int()));
        case ValueTag::Decimal: return Value::decimal(decimal_neg(v.as_decimal()));
        default: break;
      }
      break;
    case UnaryOp::Not:
      // No other kind is read as true or false: `!0` is a stop.
      if (v.is(ValueTag::Bool)) return Value::from_bool(!v.as_bool());
      break;
  }
  return unexpected(type_guard(span, "unary `", syntax::variant_name(op), "` is not defined for `", v.kind(), "`"));
}

// The order of the steps matters. `numeric_binary` leaves `out` untouched when it declines, so `1
// / 0` goes on to `arith_rows`, which produces the division stop. Float pairs are settled there
// for equality and ordering, giving IEEE results before `values_equal` could see them. The
// operands are taken by value so that string `+` can consume the left one.
ValueResult binary_value(BinaryOp op, Value lhs, Value rhs, Span span) {
  // The common cases first: two ints or two floats that cannot fault.
  if (Value out; numeric_binary(op, lhs, rhs, out)) return out;
  if (is_arith(op)) return arith_rows(op, lhs, rhs, span);
  if (op == BinaryOp::Eq || op == BinaryOp::Ne) {
    auto eq = values_equal(lhs, rhs);
    if (!eq) return unexpected(cmp_guard(eq.error(), span));
    // For `Ne` the right side is false, so the comparison inverts the answer: equal values give
    // `true == false`, which is false.
    return Value::from_bool(*eq == (op == BinaryOp::Eq));
  }
  if (is_ordering(op)) return ordering_rows(op, lhs, rhs, span);
  if (op == BinaryOp::In) return in_rows(lhs, rhs, span);
  return unexpected(not_defined(op, lhs, rhs, span));
}

Expected<std::optional<Value>, RtError> short_circuit_lhs(Value lhs, BinaryOp op, Span span) {
  switch (op) {
    case BinaryOp::And:
    case BinaryOp::Or: {
      if (!lhs.is(ValueTag::Bool))
        return unexpected(type_guard(span, "logical operand must be `bool`, found `", lhs.kind(), "`"));
      // `false && x` and `true || x` are settled by the left operand, which is then itself the
      // result.
      const bool decides = op == BinaryOp::And ? !lhs.as_bool() : lhs.as_bool();
      if (decides) return std::optional<Value>(Value::from_bool(lhs.as_bool()));
      return std::optional<Value>();
    }
    case BinaryOp::Coalesce: {
      // `coalesce_lhs` unwraps `lhs` in place, so it has to run before the move below.
      if (!coalesce_lhs(lhs)) return std::optional<Value>();
      return std::optional<Value>(std::move(lhs));
    }
    // An internal error rather than a type guard: the operator was chosen by the caller, not by
    // the kinds of the operands.
    default: return unexpected(detail::internal_error("short_circuit_lhs takes only And, Or and Coalesce", span));
  }
}

}  // namespace quarn::value
