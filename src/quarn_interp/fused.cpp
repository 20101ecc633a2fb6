// The machine's shortcuts outside `concurrent` arms. An expression made only
// of literals, names, lambdas, parentheses, operators, indexing and untagged
// strings interpolating such expressions has no effect but its value or its
// stop, so it is evaluated at once instead of through one frame per part;
// when it would stop, nothing has happened and its frames run as usual and
// stop the same way. The native recursion this needs is bounded by
// kPureDepth, whatever the program's nesting.
#include <algorithm>
#include <string>

#include "quarn_interp/machine.h"
#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"
#include "quarn_value/member.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;

namespace {

// The side-table marks of `ModuleCode::pure`: 0 not yet known, 1..kPureDepth
// the depth of a pure expression, Machine::kImpureMark anything else.
constexpr uint8_t kUnknown = 0;

bool plain_string(const StringLit& lit) {
  if (lit.tag) return false;
  for (const StringPart& p : lit.parts)
    if (p.is<StringPart::Interpolation>()) return false;
  return true;
}

}  // namespace

bool small_int_binary(BinaryOp op, int64_t a, int64_t b, Value& out) {
  int64_t r = 0;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(a, b, &r)) return false;
      break;
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(a, b, &r)) return false;
      break;
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(a, b, &r)) return false;
      break;
    case BinaryOp::Div:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      r = a / b;
      break;
    case BinaryOp::Rem:
      if (b == 0 || (a == INT64_MIN && b == -1)) return false;
      r = a % b;
      break;
    case BinaryOp::Lt: out = Value::from_bool(a < b); return true;
    case BinaryOp::Le: out = Value::from_bool(a <= b); return true;
    case BinaryOp::Gt: out = Value::from_bool(a > b); return true;
    case BinaryOp::Ge: out = Value::from_bool(a >= b); return true;
    case BinaryOp::Eq: out = Value::from_bool(a == b); return true;
    case BinaryOp::Ne: out = Value::from_bool(a != b); return true;
    default: return false;
  }
  out = Value::from_int(r);
  return true;
}

int Machine::pure_depth(const Expr& e, int budget) {
  if (budget <= 0) return -1;
  uint8_t* mark = nullptr;
  if (e.id != kNoNode) {
    std::vector<uint8_t>& marks = code_->pure;
    if (e.id >= marks.size()) marks.resize(e.id + 1, kUnknown);
    mark = &marks[e.id];
    if (*mark == kImpureMark) return 0;
    if (*mark != kUnknown) return *mark <= budget ? *mark : -1;
  }
  // The deeper of two parts, one level up; impure wins over too deep.
  auto join = [](int a, int b) { return a == 0 || b == 0 ? 0 : a < 0 || b < 0 ? -1 : 1 + std::max(a, b); };
  int d = 0;
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
    case ExprKind::Tag::Ident:
    case ExprKind::Tag::Lambda: d = 1; break;
    case ExprKind::Tag::String: {
      // An untagged string: as deep as its deepest interpolation.
      const StringLit& lit = k.get<ExprKind::String>().value;
      int deepest = 0;
      bool too_deep = false;
      d = lit.tag ? 0 : 1;
      for (const StringPart& p : lit.parts) {
        const auto* x = p.get_if<StringPart::Interpolation>();
        if (!x || d == 0) continue;
        int r = pure_depth(x->value, budget - 1);
        if (r == 0) d = 0;
        too_deep = too_deep || r < 0;
        deepest = std::max(deepest, r);
      }
      if (d != 0) d = too_deep ? -1 : deepest + 1;
      break;
    }
    case ExprKind::Tag::Paren: d = join(pure_depth(*k.get<ExprKind::Paren>().value, budget - 1), 1); break;
    case ExprKind::Tag::Unary: d = join(pure_depth(*k.get<ExprKind::Unary>().operand, budget - 1), 1); break;
    case ExprKind::Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      d = join(pure_depth(*x.lhs, budget - 1), pure_depth(*x.rhs, budget - 1));
      break;
    }
    case ExprKind::Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      d = join(pure_depth(*x.object, budget - 1), pure_depth(*x.index, budget - 1));
      break;
    }
    default: d = 0; break;
  }
  // Too deep for this budget says nothing about a larger one: not recorded.
  if (mark && d >= 0) *mark = d == 0 ? kImpureMark : static_cast<uint8_t>(d);
  return d;
}

bool Machine::try_pure(const Expr& e, Value& out) {
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case ExprKind::Tag::String:
      if (const StringLit& lit = k.get<ExprKind::String>().value; !plain_string(lit))
        return try_interpolation(lit, out);
      [[fallthrough]];
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float: {
      const ModuleCode::Literal& lit = literal(e);
      if (lit.fault) return false;
      out = lit.value;
      return true;
    }
    case ExprKind::Tag::Bool: out = Value::from_bool(k.get<ExprKind::Bool>().value); return true;
    case ExprKind::Tag::Null: out = Value::null(); return true;
    case ExprKind::Tag::Unit: out = Value::unit(); return true;
    case ExprKind::Tag::Ident: return ident_value(e, out);
    case ExprKind::Tag::Lambda: out = make_lambda(k.get<ExprKind::Lambda>()); return true;
    case ExprKind::Tag::Paren: return try_pure(*k.get<ExprKind::Paren>().value, out);
    case ExprKind::Tag::Unary: {
      const auto& x = k.get<ExprKind::Unary>();
      Value v;
      if (!try_pure(*x.operand, v)) return false;
      auto r = value::unary_value(x.op, std::move(v), e.span);
      if (!r) return false;
      out = std::move(*r);
      return true;
    }
    case ExprKind::Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      Value lhs;
      if (!try_pure(*x.lhs, lhs)) return false;
      if (x.op == BinaryOp::And || x.op == BinaryOp::Or || x.op == BinaryOp::Coalesce) {
        auto decided = value::short_circuit_lhs(std::move(lhs), x.op, e.span);
        if (!decided) return false;
        if (!*decided) return try_pure(*x.rhs, out);
        out = std::move(**decided);
        return true;
      }
      Value rhs;
      if (!try_pure(*x.rhs, rhs)) return false;
      if (lhs.is(value::ValueTag::Int) && rhs.is(value::ValueTag::Int) &&
          small_int_binary(x.op, lhs.as_int(), rhs.as_int(), out))
        return true;
      auto r = value::binary_value(x.op, std::move(lhs), std::move(rhs), e.span);
      if (!r) return false;
      out = std::move(*r);
      return true;
    }
    case ExprKind::Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      Value object;
      Value index;
      if (!try_pure(*x.object, object) || !try_pure(*x.index, index)) return false;
      auto r = value::index_value(std::move(object), std::move(index), e.span);
      if (!r) return false;
      out = std::move(*r);
      return true;
    }
    default: return false;
  }
}

bool Machine::try_interpolation(const StringLit& lit, Value& out) {
  std::string text_so_far;
  for (const StringPart& p : lit.parts) {
    if (const auto* t = p.get_if<StringPart::Text>()) {
      if (!value::decode_escapes(text(t->value), text_so_far, t->value)) return false;
      continue;
    }
    Value v;
    if (!try_pure(p.get<StringPart::Interpolation>().value, v)) return false;
    value::render_append(text_so_far, v);
  }
  out = Value::str(text_so_far);
  return true;
}

bool Machine::declares_nothing(const Block& b) {
  for (const Stmt& s : b.stmts) {
    switch (s.kind.tag()) {
      case StmtKind::Tag::Expr:
      case StmtKind::Tag::Assign:
      case StmtKind::Tag::Return:
      case StmtKind::Tag::While:
      case StmtKind::Tag::Break:
      case StmtKind::Tag::Continue: break;
      default: return false;
    }
  }
  return true;
}

}  // namespace quarn::interp
