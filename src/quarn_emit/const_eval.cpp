// Folding constant initialisers with the value core.
#include "quarn_emit/const_eval.h"

#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/literal_layout.h"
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

// `None` is a constant, though no scope binds it.
Result lookup_constant(const ConstTable& table, std::string_view name, diag::Span span) {
  const value::Value* v = table.find(name);
  if (v) return *v;
  if (name == "None") return value::Value::none();
  return value::unexpected(not_constant(span));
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
    case Tag::String: return syntax::plain_string(x->kind.get<ExprKind::String>().value);
    case Tag::Ident: return constants.lookup(emitter.text(x->span)) != nullptr || emitter.text(x->span) == "None";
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

namespace {

// A fault of the value core becomes a constant-expression error at `span`;
// a guard stays as it is.
value::RtError guarded_error(value::RtError err, diag::Span span) {
  if (!err.is_fault()) return err;
  return value::fault(value::codes::GUARD_TYPE, "constant expression error: " + err.message, span);
}

// Folds `e` into `out`, or says false with the error in `err`. Values and
// errors go through the recursion in place: a fold of a few operators, each
// level's result moved out of a value-or-error and into the next, was more
// moving than folding.
bool fold(const Expr& e, const Emitter& emitter, const ConstTable& table, value::Value& out,
          std::optional<value::RtError>& err) {
  const Expr& x = without_parens(e);
  auto fail = [&](value::RtError error) {
    err = std::move(error);
    return false;
  };
  auto take = [&](Result r) {
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
    return true;
  };
  using Tag = ExprKind::Tag;
  switch (x.kind.tag()) {
    case Tag::Int: {
      std::optional<int64_t> v = parse_int_literal(emitter.text(x.span));
      if (!v) return fail(not_constant(x.span));
      out = value::Value::from_int(*v);
      return true;
    }
    case Tag::Float: {
      std::optional<double> v = parse_float_literal(emitter.text(x.span));
      if (!v) return fail(not_constant(x.span));
      out = value::Value::from_float(*v);
      return true;
    }
    case Tag::Bool: out = value::Value::from_bool(x.kind.get<ExprKind::Bool>().value); return true;
    case Tag::Null: out = value::Value::null(); return true;
    case Tag::Unit: out = value::Value(); return true;
    case Tag::String: {
      const syntax::StringLit& s = x.kind.get<ExprKind::String>().value;
      if (s.tag) return fail(not_constant(x.span));
      for (const syntax::StringPart& p : s.parts)
        if (!p.is<syntax::StringPart::Text>()) return fail(not_constant(x.span));
      const syntax::LiteralLayout layout =
          syntax::literal_layout(s, [&](diag::Span at) { return emitter.text(at); });
      std::string text;
      for (size_t i = 0; i < s.parts.size(); ++i)
        if (!value::decode_literal_run(layout, emitter.text(s.parts[i].get<syntax::StringPart::Text>().value), i == 0,
                                       text, x.span))
          return fail(not_constant(x.span));
      out = value::Value::str(text);
      return true;
    }
    case Tag::Ident: return take(lookup_constant(table, emitter.text(x.span), x.span));
    case Tag::Member: {
      std::optional<std::string> name = member_name(x.kind.get<ExprKind::Member>(), emitter);
      if (!name) return fail(not_constant(x.span));
      return take(lookup_constant(table, *name, x.span));
    }
    case Tag::Unary: {
      const auto& u = x.kind.get<ExprKind::Unary>();
      value::Value v;
      if (!fold(*u.operand, emitter, table, v, err)) return false;
      Result r = value::unary_value(u.op, std::move(v), x.span);
      if (!r) return fail(guarded_error(std::move(r).error(), x.span));
      out = std::move(*r);
      return true;
    }
    case Tag::Binary: {
      const auto& b = x.kind.get<ExprKind::Binary>();
      if (is_lazy(b.op)) return fail(not_constant(x.span));
      value::Value l, r;
      if (!fold(*b.lhs, emitter, table, l, err) || !fold(*b.rhs, emitter, table, r, err)) return false;
      Result v = value::binary_value(b.op, std::move(l), std::move(r), x.span);
      if (!v) return fail(guarded_error(std::move(v).error(), x.span));
      out = std::move(*v);
      return true;
    }
    default: return fail(not_constant(x.span));
  }
}

}  // namespace

Result const_eval(const Expr& e, const Emitter& emitter, const ConstTable& table) {
  value::Value v;
  std::optional<value::RtError> err;
  if (fold(e, emitter, table, v, err)) return v;
  return value::unexpected(std::move(*err));
}

}  // namespace quarn::emit
