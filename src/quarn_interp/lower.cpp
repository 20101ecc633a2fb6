// Pure expressions lowered before they run: the first evaluation of a pure
// expression turns its tree into a flat list of operations (kept by node id
// in the module's code), and every evaluation after that is one loop over
// the list on a small value stack. Lowering decides only what the tree
// decides (the operators, the literals' values, the interned names); what
// the run decides (which binding a name finds, the operands' values) stays
// in the loop. The result and the refusals are exactly those of walking the
// tree: any operation that would stop makes the whole evaluation refuse, and
// since nothing in a pure expression has an effect, its frames then run as
// usual and stop the same way.
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "quarn_interp/machine.h"
#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"
#include "quarn_value/member.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;

namespace {

using Kind = PureOp::Kind;

PureOp make_op(Kind kind, uint8_t op = 0, uint32_t arg = 0, const void* node = nullptr, Span span = {}) {
  return PureOp{kind, op, arg, node, span};
}

}  // namespace

// The recursion follows a pure expression, whose depth `pure_depth` bounds;
// anything else lowers to a refusal without being walked.
void Machine::lower_pure(const Expr& e, PureCode& code) {
  std::vector<PureOp>& ops = code.ops;
  const ExprKind& k = e.kind;
  auto constant = [&](const ModuleCode::Literal& lit) {
    if (lit.fault) {
      ops.push_back(make_op(Kind::Fail));
      return;
    }
    ops.push_back(make_op(Kind::Const, 0, static_cast<uint32_t>(code.consts.size())));
    code.consts.push_back(lit.value);
  };
  switch (k.tag()) {
    case ExprKind::Tag::String: {
      const StringLit& lit = k.get<ExprKind::String>().value;
      if (lit.tag) break;
      bool plain = true;
      for (const StringPart& p : lit.parts) plain = plain && !p.is<StringPart::Interpolation>();
      if (plain) {
        constant(literal(e));
        return;
      }
      const syntax::LiteralLayout layout = layout_of(lit);
      std::vector<std::string> texts(1);
      for (const StringPart& p : lit.parts) {
        if (const auto* t = p.get_if<StringPart::Text>()) {
          if (!value::decode_literal_run(layout, text(t->value), &p == &lit.parts.front(), texts.back(), t->value)) {
            ops.push_back(make_op(Kind::Fail));
            return;
          }
          continue;
        }
        lower_pure(p.get<StringPart::Interpolation>().value, code);
        texts.emplace_back();
      }
      ops.push_back(make_op(Kind::Interp, 0, static_cast<uint32_t>(code.templates.size())));
      code.templates.push_back(std::move(texts));
      return;
    }
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float: constant(literal(e)); return;
    case ExprKind::Tag::Bool:
      ops.push_back(make_op(Kind::Const, 0, static_cast<uint32_t>(code.consts.size())));
      code.consts.push_back(Value::from_bool(k.get<ExprKind::Bool>().value));
      return;
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
      ops.push_back(make_op(Kind::Const, 0, static_cast<uint32_t>(code.consts.size())));
      code.consts.push_back(k.is<ExprKind::Null>() ? Value::null() : Value::unit());
      return;
    case ExprKind::Tag::Ident: ops.push_back(make_op(Kind::Name, 0, ident_name(e))); return;
    case ExprKind::Tag::Lambda: ops.push_back(make_op(Kind::Lambda, 0, 0, &k.get<ExprKind::Lambda>())); return;
    case ExprKind::Tag::Paren: lower_pure(*k.get<ExprKind::Paren>().value, code); return;
    case ExprKind::Tag::Unary: {
      const auto& x = k.get<ExprKind::Unary>();
      lower_pure(*x.operand, code);
      ops.push_back(make_op(Kind::Unary, static_cast<uint8_t>(x.op), 0, nullptr, e.span));
      return;
    }
    case ExprKind::Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      lower_pure(*x.lhs, code);
      if (x.op == BinaryOp::And || x.op == BinaryOp::Or || x.op == BinaryOp::Coalesce) {
        const size_t branch = ops.size();
        ops.push_back(make_op(Kind::ShortCircuit, static_cast<uint8_t>(x.op), 0, nullptr, e.span));
        lower_pure(*x.rhs, code);
        ops[branch].arg = static_cast<uint32_t>(ops.size());
        return;
      }
      lower_pure(*x.rhs, code);
      // Two leaves and their operator become one operation.
      const size_t n = ops.size();
      const bool leaves = n >= 2 && (ops[n - 2].kind == Kind::Const || ops[n - 2].kind == Kind::Name) &&
                          (ops[n - 1].kind == Kind::Const || ops[n - 1].kind == Kind::Name) &&
                          (x.lhs->kind.is<ExprKind::Ident>() || x.lhs->kind.is<ExprKind::Int>() ||
                           x.lhs->kind.is<ExprKind::Float>());
      if (!leaves) {
        ops.push_back(make_op(Kind::Binary, static_cast<uint8_t>(x.op), 0, nullptr, e.span));
        return;
      }
      PureOp op = make_op(Kind::Leaves, static_cast<uint8_t>(x.op), ops[n - 2].arg, nullptr, e.span);
      op.arg2 = ops[n - 1].arg;
      op.constants = static_cast<uint8_t>((ops[n - 2].kind == Kind::Const ? 1 : 0) | (ops[n - 1].kind == Kind::Const ? 2 : 0));
      ops.resize(n - 2);
      ops.push_back(op);
      return;
    }
    case ExprKind::Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      lower_pure(*x.object, code);
      lower_pure(*x.index, code);
      ops.push_back(make_op(Kind::Index, 0, 0, nullptr, e.span));
      return;
    }
    default: break;
  }
  ops.push_back(make_op(Kind::Fail));
}

const PureCode& Machine::pure_code(const Expr& e) {
  std::vector<int32_t>& slots = code_->pure_code;
  if (e.id != kNoNode && e.id < slots.size() && slots[e.id] >= 0) return code_->lowered[slots[e.id]];
  PureCode code;
  if (pure_depth(e) > 0) lower_pure(e, code);
  else code.ops.push_back(make_op(Kind::Fail));
  // The deepest the stack gets, following the operations in order (a jump
  // of `&&` lands where the right operand would have left the same height).
  // A refusal counts as the value it stands for, so the operations after it
  // never take the count below zero.
  int64_t height = 0;
  int64_t deepest = 0;
  for (const PureOp& op : code.ops) {
    switch (op.kind) {
      case Kind::Const:
      case Kind::Name:
      case Kind::Lambda:
      case Kind::Fail: ++height; break;
      case Kind::Leaves: height += 2; deepest = std::max(deepest, height); --height; break;
      case Kind::Binary:
      case Kind::ShortCircuit:
      case Kind::Index: --height; break;
      case Kind::Interp: height -= static_cast<int64_t>(code.templates[op.arg].size()) - 2; break;
      case Kind::Unary: break;
    }
    deepest = std::max(deepest, height);
  }
  code.height = static_cast<uint32_t>(deepest);
  code_->lowered.push_back(std::move(code));
  if (e.id != kNoNode) {
    if (e.id >= slots.size()) slots.resize(e.id + 1, -1);
    slots[e.id] = static_cast<int32_t>(code_->lowered.size() - 1);
  }
  return code_->lowered.back();
}

bool Machine::try_pure(const Expr& e, Value& out) {
  // A leaf is read at once: its list would be a single operation.
  switch (e.kind.tag()) {
    case ExprKind::Tag::Ident: return ident_value(e, out);
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float: {
      const ModuleCode::Literal& lit = literal(e);
      if (lit.fault) return false;
      out = lit.value;
      return true;
    }
    case ExprKind::Tag::Bool: out = Value::from_bool(e.kind.get<ExprKind::Bool>().value); return true;
    default: return run_pure(pure_code(e), out);
  }
}

Value join_interpolation(const std::vector<std::string>& texts, Value* values) {
  const size_t count = texts.size() - 1;
  Value built = value::render_interpolation(texts, std::span<const Value>(values, count));
  for (size_t i = 0; i < count; ++i) values[i] = Value();
  return built;
}

void settle_hole(Value& v) {
  using value::ValueTag;
  if (v.is(ValueTag::Int) || v.is(ValueTag::Float) || v.is(ValueTag::Bool) || v.is(ValueTag::Str)) return;
  v = Value::str(value::render(v));
}

bool Machine::run_pure(const PureCode& code, Value& out) {
  // The stack is sized once for the deepest list; `sp` is one past the top.
  if (pure_stack_.size() < code.height) pure_stack_.resize(code.height);
  Value* const stack = pure_stack_.data();
  Value* sp = stack;
  auto refuse = [&] {
    while (sp != stack) *--sp = Value();
    return false;
  };
  const PureOp* ops = code.ops.data();
  const size_t n = code.ops.size();
  // The value of a name: its nearest binding, else `None` or a free builtin.
  auto name_value = [&](NameId name, Value& slot) {
    if (const Binding* b = lookup(name)) {
      slot = b->value;
    } else if (name_text(name) == "None") {
      slot = Value::none();
    } else if (free_builtin_[name]) {
      slot = Value::builtin(*free_builtin_[name]);
    } else {
      return false;
    }
    return true;
  };
  for (size_t pc = 0; pc < n; ++pc) {
    const PureOp& op = ops[pc];
    switch (op.kind) {
      case Kind::Const: *sp++ = code.consts[op.arg]; break;
      case Kind::Name:
        if (!name_value(op.arg, *sp)) return refuse();
        ++sp;
        break;
      case Kind::Lambda: *sp++ = make_lambda(*static_cast<const ExprKind::Lambda*>(op.node)); break;
      case Kind::Unary: {
        auto r = value::unary_value(static_cast<UnaryOp>(op.op), std::move(sp[-1]), op.span);
        if (!r) return refuse();
        sp[-1] = std::move(*r);
        break;
      }
      case Kind::Leaves:
        // The two operands in order, then the operator as below.
        if (op.constants & 1) *sp = code.consts[op.arg];
        else if (!name_value(op.arg, *sp)) return refuse();
        ++sp;
        if (op.constants & 2) *sp = code.consts[op.arg2];
        else if (!name_value(op.arg2, *sp)) return refuse();
        ++sp;
        [[fallthrough]];
      case Kind::Binary: {
        Value& lhs = sp[-2];
        Value& rhs = sp[-1];
        if (value::numeric_binary(static_cast<BinaryOp>(op.op), lhs, rhs, lhs)) {
          --sp;
          break;
        }
        auto full = value::binary_value(static_cast<BinaryOp>(op.op), std::move(lhs), std::move(rhs), op.span);
        if (!full) return refuse();
        --sp;
        lhs = std::move(*full);
        break;
      }
      case Kind::ShortCircuit: {
        auto decided = value::short_circuit_lhs(std::move(sp[-1]), static_cast<BinaryOp>(op.op), op.span);
        if (!decided) return refuse();
        if (*decided) {
          sp[-1] = std::move(**decided);
          pc = op.arg - 1;
        } else {
          --sp;
        }
        break;
      }
      case Kind::Index: {
        auto r = value::index_value(std::move(sp[-2]), std::move(sp[-1]), op.span);
        if (!r) return refuse();
        --sp;
        sp[-1] = std::move(*r);
        break;
      }
      case Kind::Interp: {
        const std::vector<std::string>& texts = code.templates[op.arg];
        Value* first = sp - (texts.size() - 1);
        Value built = join_interpolation(texts, first);
        sp = first;
        *sp++ = std::move(built);
        break;
      }
      case Kind::Fail: return refuse();
    }
  }
  if (sp != stack + 1) return refuse();
  out = std::move(stack[0]);
  return true;
}

}  // namespace quarn::interp
