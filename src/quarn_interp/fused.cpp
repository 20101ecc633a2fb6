// The machine's shortcuts outside `concurrent` arms. An expression made only
// of literals, names, lambdas, parentheses, operators, indexing and untagged
// strings interpolating such expressions has no effect but its value or its
// stop, so it is evaluated at once instead of through one frame per part;
// when it would stop, nothing has happened and its frames run as usual and
// stop the same way. Such an expression is lowered once and then run as a
// flat list of operations (lower.cpp); the native recursion its lowering
// needs is bounded by kPureDepth, whatever the program's nesting.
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

}  // namespace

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
