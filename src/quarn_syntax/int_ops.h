// Checked 64-bit integer operators: the one definition of when `+ - * / % **`
// and negation on two ints give a value and when they stop, shared by the
// checker's constant folding, the interpreter's fast paths and the value
// core, so the three can never disagree on a corner (MIN / -1, 0 / 0, the
// exponent bound). Header-only and allocation-free; the caller turns a fault
// into its own diagnostic or stop.
#pragma once

#include <cstdint>

#include "quarn_syntax/operators.h"

namespace quarn::syntax {

enum class IntFault : uint8_t {
  None,
  AddOverflow,
  SubOverflow,
  MulOverflow,
  DivByZero,
  DivOverflow,
  RemByZero,
  RemOverflow,
  NegativeExponent,
  PowOverflow,
  NegOverflow,
};

// The fixed message of a fault (empty for None).
constexpr const char* int_fault_message(IntFault f) {
  switch (f) {
    case IntFault::None: return "";
    case IntFault::AddOverflow: return "integer addition overflows";
    case IntFault::SubOverflow: return "integer subtraction overflows";
    case IntFault::MulOverflow: return "integer multiplication overflows";
    case IntFault::DivByZero: return "integer division by zero";
    case IntFault::DivOverflow: return "integer division overflows";
    case IntFault::RemByZero: return "integer remainder by zero";
    case IntFault::RemOverflow: return "integer remainder overflows";
    case IntFault::NegativeExponent: return "integer exponent must be non-negative; use float operands";
    case IntFault::PowOverflow: return "integer exponentiation overflows";
    case IntFault::NegOverflow: return "integer negation overflows";
  }
  return "";
}

// Binary exponentiation on an exponent that must fit 32 unsigned bits (every
// engine shares that bound, so 1 ** 4294967296 faults too). The base is never
// squared past the highest exponent bit, so it faults exactly when the true
// power leaves 64 bits.
constexpr IntFault int_pow_checked(int64_t a, int64_t b, int64_t& out) {
  if (b < 0) return IntFault::NegativeExponent;
  if (b > int64_t{UINT32_MAX}) return IntFault::PowOverflow;
  uint32_t e = static_cast<uint32_t>(b);
  int64_t acc = 1;
  int64_t base = a;
  while (e != 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(acc, base, &acc)) return IntFault::PowOverflow;
      if (e == 1) break;
    }
    e >>= 1;
    if (__builtin_mul_overflow(base, base, &base)) return IntFault::PowOverflow;
  }
  out = acc;
  return IntFault::None;
}

// Whether `op` is one of the six operators int_checked below computes.
constexpr bool is_int_arith(BinaryOp op) {
  return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
         op == BinaryOp::Rem || op == BinaryOp::Pow;
}

// `a op b` for op one of Add, Sub, Mul, Div, Rem and Pow: None with the
// result in `out`, or the fault that stops it (`out` untouched). Division
// truncates toward zero and a zero divisor is tested first, also for 0 / 0;
// the remainder takes the dividend's sign, and MIN % -1 faults like the
// division it belongs to. `op` must be one of the six (is_int_arith).
[[gnu::always_inline]] constexpr IntFault int_checked(BinaryOp op, int64_t a, int64_t b, int64_t& out) {
  switch (op) {
    case BinaryOp::Add: {
      int64_t r = 0;
      if (__builtin_add_overflow(a, b, &r)) return IntFault::AddOverflow;
      out = r;
      return IntFault::None;
    }
    case BinaryOp::Sub: {
      int64_t r = 0;
      if (__builtin_sub_overflow(a, b, &r)) return IntFault::SubOverflow;
      out = r;
      return IntFault::None;
    }
    case BinaryOp::Mul: {
      int64_t r = 0;
      if (__builtin_mul_overflow(a, b, &r)) return IntFault::MulOverflow;
      out = r;
      return IntFault::None;
    }
    case BinaryOp::Div:
      if (b == 0) return IntFault::DivByZero;
      if (a == INT64_MIN && b == -1) return IntFault::DivOverflow;
      out = a / b;
      return IntFault::None;
    case BinaryOp::Rem:
      if (b == 0) return IntFault::RemByZero;
      if (a == INT64_MIN && b == -1) return IntFault::RemOverflow;
      out = a % b;
      return IntFault::None;
    case BinaryOp::Pow: return int_pow_checked(a, b, out);
    default: return IntFault::None;
  }
}

constexpr IntFault int_neg_checked(int64_t a, int64_t& out) {
  if (a == INT64_MIN) return IntFault::NegOverflow;
  out = -a;
  return IntFault::None;
}

}  // namespace quarn::syntax
