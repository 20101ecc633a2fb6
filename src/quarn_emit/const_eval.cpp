// Folding constant initialisers with the value core.
#include "quarn_emit/const_eval.h"

#include "quarn_value/arith.h"
#include "quarn_value/constructors.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

namespace {

const Expr& without_parens(const Expr& e) {
  const Expr* x = &e;
  while (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = &*p->value;
  return *x;
}

bool is_lazy(syntax::BinaryOp op) {
  return op == syntax::BinaryOp::And || op == syntax::BinaryOp::Or || op == syntax::BinaryOp::Coalesce;
}

// The dotted name of a member of an identifier, or nothing.
std::optional<std::string> member_name(const ExprKind::Member& m, const Emitter& emitter) {
  if (!m.object->kind.is<ExprKind::Ident>()) return std::nullopt;
  return std::string(emitter.text(m.object->span)) + "." + std::string(emitter.text(m.field.span));
}

using Result = value::Expected<value::Value, value::RtError>;

value::RtError not_constant(diag::Span span) {
  return value::fault(value::codes::GUARD_TYPE, "`const` initializers must be constant expressions (§4)", span);
}

// Faults become constant-expression errors at `span`; guards pass as they are.
Result guarded(Result r, diag::Span span) {
  if (r || !r.error().is_fault()) return r;
  return value::unexpected(
      value::fault(value::codes::GUARD_TYPE, "constant expression error: " + r.error().message, span));
}

Result lookup_constant(const ConstTable& table, std::string_view name, diag::Span span) {
  auto it = table.find(std::string(name));
  if (it == table.end()) return value::unexpected(not_constant(span));
  return it->second;
}

}  // namespace

bool const_initializer_ok(const Expr& e, const Emitter& emitter, const Scope& constants) {
  const Expr* x = &e;
  for (;;) {
    if (const auto* p = x->kind.get_if<ExprKind::Paren>()) x = &*p->value;
    else if (const auto* u = x->kind.get_if<ExprKind::Unary>()) x = &*u->operand;
    else break;
  }
  using Tag = ExprKind::Tag;
  switch (x->kind.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit: return true;
    case Tag::String: {
      const syntax::StringLit& s = x->kind.get<ExprKind::String>().value;
      if (s.tag) return false;
      for (const syntax::StringPart& p : s.parts)
        if (!p.is<syntax::StringPart::Text>()) return false;
      return true;
    }
    case Tag::Ident: return constants.lookup(emitter.text(x->span)) != nullptr;
    case Tag::Member: {
      std::optional<std::string> name = member_name(x->kind.get<ExprKind::Member>(), emitter);
      return name && constants.lookup(*name) != nullptr;
    }
    case Tag::Binary: {
      const auto& b = x->kind.get<ExprKind::Binary>();
      return !is_lazy(b.op) && const_initializer_ok(*b.lhs, emitter, constants) &&
             const_initializer_ok(*b.rhs, emitter, constants);
    }
    default: return false;
  }
}

Result const_eval(const Expr& e, const Emitter& emitter, const ConstTable& table) {
  const Expr& x = without_parens(e);
  using Tag = ExprKind::Tag;
  switch (x.kind.tag()) {
    case Tag::Int: {
      std::optional<int64_t> v = parse_int_literal(emitter.text(x.span));
      if (!v) return value::unexpected(not_constant(x.span));
      return value::Value::from_int(*v);
    }
    case Tag::Float: {
      std::optional<double> v = parse_float_literal(emitter.text(x.span));
      if (!v) return value::unexpected(not_constant(x.span));
      return value::Value::from_float(*v);
    }
    case Tag::Bool: return value::Value::from_bool(x.kind.get<ExprKind::Bool>().value);
    case Tag::Null: return value::Value::null();
    case Tag::Unit: return value::Value();
    case Tag::String: {
      const syntax::StringLit& s = x.kind.get<ExprKind::String>().value;
      std::string text;
      for (const syntax::StringPart& p : s.parts) {
        const auto* run = p.get_if<syntax::StringPart::Text>();
        if (!run) return value::unexpected(not_constant(x.span));
        if (!value::decode_escapes(emitter.text(run->value), text, x.span)) return value::unexpected(not_constant(x.span));
      }
      return value::Value::str(text);
    }
    case Tag::Ident: return lookup_constant(table, emitter.text(x.span), x.span);
    case Tag::Member: {
      std::optional<std::string> name = member_name(x.kind.get<ExprKind::Member>(), emitter);
      if (!name) return value::unexpected(not_constant(x.span));
      return lookup_constant(table, *name, x.span);
    }
    case Tag::Unary: {
      const auto& u = x.kind.get<ExprKind::Unary>();
      Result v = const_eval(*u.operand, emitter, table);
      if (!v) return v;
      return guarded(value::unary_value(u.op, std::move(*v), x.span), x.span);
    }
    case Tag::Binary: {
      const auto& b = x.kind.get<ExprKind::Binary>();
      if (is_lazy(b.op)) return value::unexpected(not_constant(x.span));
      Result l = const_eval(*b.lhs, emitter, table);
      if (!l) return l;
      Result r = const_eval(*b.rhs, emitter, table);
      if (!r) return r;
      return guarded(value::binary_value(b.op, std::move(*l), std::move(*r), x.span), x.span);
    }
    default: return value::unexpected(not_constant(x.span));
  }
}

}  // namespace quarn::emit
