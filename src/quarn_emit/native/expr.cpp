// Native expressions: one expression of the emission tree as a Rust
// expression over bare scalars, with its scalar type. Arithmetic goes through
// the value core's checked leaves, so faults match boxed code and the
// interpreter byte for byte.
#include <cmath>

#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"
#include "quarn_value/constructors.h"

namespace quarn::emit::native {

using syntax::BinaryOp;
using syntax::Expr;
using syntax::ExprKind;

namespace {

Typed literal_string(const Expr& e, const syntax::StringLit& s, const Ctx& ctx) {
  if (s.tag) decline("a non-scalar expression", e.span);
  std::string decoded;
  for (const syntax::StringPart& p : s.parts)
    if (p.is<syntax::StringPart::Interpolation>()) decline("an interpolated native string", e.span);
  for (const syntax::StringPart& p : s.parts) {
    const std::string_view raw = ctx.text_of(p.get<syntax::StringPart::Text>().value);
    if (!value::decode_escapes(raw, decoded, diag::Span{}))
      throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "string escape", e.span}};
  }
  return {quote(decoded) + ".to_string()", NativeTy::Str};
}

Typed identifier(const Expr& e, const Ctx& ctx, const Scope& scope) {
  const std::string_view name = ctx.text_of(e.span);
  const NativeLocal* l = find_local(scope, name);
  if (!l) decline("a non-scalar or free identifier", e.span);
  if (l->repr.kind != LocalKind::Scalar) decline("a bare array-boundary local reference", e.span);
  std::string m = mangle(name);
  if (l->repr.ty == NativeTy::Str) m += ".clone()";
  return {std::move(m), l->repr.ty};
}

Typed unary(const Expr& e, const ExprKind::Unary& u, Ctx& ctx, const Scope& scope) {
  Typed v = emit_expr(*u.operand, ctx, scope);
  switch (u.op) {
    case syntax::UnaryOp::Plus:
      if (v.ty == NativeTy::I64 || v.ty == NativeTy::F64) return v;
      break;
    case syntax::UnaryOp::Minus:
      if (v.ty == NativeTy::I64) return {cat("int_neg(", v.text, ", ", SpanText(e.span), ")?"), NativeTy::I64};
      if (v.ty == NativeTy::F64) return {cat("(-(", v.text, "))"), NativeTy::F64};
      break;
    case syntax::UnaryOp::Not:
      if (v.ty == NativeTy::Bool) return {cat("(!(", v.text, "))"), NativeTy::Bool};
      break;
  }
  decline("an unsupported unary operation", e.span);
}

Typed binary(const Expr& e, const ExprKind::Binary& b, Ctx& ctx, const Scope& scope) {
  if (b.op == BinaryOp::Coalesce) decline("a `??` operator", e.span);
  Typed l = emit_expr(*b.lhs, ctx, scope);
  if (b.op == BinaryOp::And || b.op == BinaryOp::Or) {
    if (l.ty != NativeTy::Bool) decline("a non-bool logical operand", b.lhs->span);
    Typed r = emit_expr(*b.rhs, ctx, scope);
    if (r.ty != NativeTy::Bool) decline("a non-bool logical operand", b.rhs->span);
    return {cat("(", l.text, b.op == BinaryOp::And ? " && " : " || ", r.text, ")"), NativeTy::Bool};
  }
  Typed r = emit_expr(*b.rhs, ctx, scope);
  return spanned(e.span, [&] { return lower_binary(b.op, l, r, e.span); });
}

Typed if_expr(const ExprKind::If& i, Ctx& ctx, const Scope& scope) {
  Typed c = emit_expr(*i.cond, ctx, scope);
  if (c.ty != NativeTy::Bool) decline("a non-bool if condition", i.cond->span);
  Typed t = spanned(i.then_block->span, [&] { return emit_block(*i.then_block, ctx, scope); });
  Typed f{"()", NativeTy::Unit};
  if (i.else_branch) f = emit_expr(**i.else_branch, ctx, scope);
  if (t.ty != f.ty) decline("an `if` whose arms have different scalar types");
  return {cat("if ", c.text, " { ", t.text, " } else { ", f.text, " }"), t.ty};
}

// The most recent local named by the plain identifier `object`, when it is
// a scalar array; the declines are the caller's.
const NativeLocal* array_local(const Expr& object, const Ctx& ctx, const Scope& scope, std::string_view not_local,
                               std::string_view not_array) {
  if (!object.kind.is<ExprKind::Ident>()) decline(not_local, object.span);
  const NativeLocal* l = find_local(scope, ctx.text_of(object.span));
  if (!l || l->repr.kind != LocalKind::ArrayBoundary) decline(not_array, object.span);
  return l;
}

Typed index(const Expr& e, const ExprKind::Index& x, Ctx& ctx, const Scope& scope) {
  const NativeLocal* a =
      array_local(*x.object, ctx, scope, "an index on a non-local-array object", "an index on a non-array binding");
  Typed i = emit_expr(*x.index, ctx, scope);
  if (i.ty != NativeTy::I64) decline("a non-int array index", x.index->span);
  static constexpr std::string_view leaves[] = {"native_index_int", "native_index_float", "native_index_bool",
                                                "native_index_string"};
  return {cat(leaves[static_cast<size_t>(a->repr.ty)], "(&", mangle(a->name), ", ", i.text, ", ", SpanText(e.span),
              ")?"),
          a->repr.ty};
}

Typed member(const Expr& e, const ExprKind::Member& m, Ctx& ctx, const Scope& scope) {
  const NativeLocal* a = array_local(*m.object, ctx, scope, "a member on a non-local-array object",
                                     "a member on a non-array binding");
  if (ctx.text_of(m.field.span) != "length") decline("an array member other than `.length`", e.span);
  return {cat("native_array_len(&", mangle(a->name), ", ", SpanText(e.span), ")?"), NativeTy::I64};
}

Typed match_expr(const Expr& e, const ExprKind::Match& m, Ctx& ctx, const Scope& scope) {
  const Typed scrut = emit_expr(*m.scrutinee, ctx, scope);
  if (m.cases.empty()) decline("an empty native `match`", e.span);
  std::string chain;
  std::optional<NativeTy> arm_ty;
  bool caught = false;
  std::optional<Scope> own;  // the scope and an arm's binding
  for (const syntax::CaseClause& c : m.cases) {
    using PK = syntax::PatternKind;
    own.reset();
    std::string test = "true", bind;
    bool catch_all = false;
    if (const auto* lit = c.pattern.kind.get_if<PK::Literal>()) {
      Typed v = emit_expr(*lit->value, ctx, scope);
      if (v.ty != scrut.ty) decline("a native `match` literal whose type differs", lit->value->span);
      test = lower_binary(BinaryOp::Eq, {"__scrut", scrut.ty}, v, e.span).text;
    } else if (const auto* name = c.pattern.kind.get_if<PK::Binding>()) {
      const std::string_view n = ctx.text_of(name->value.span);
      if (find_local(scope, n)) decline("a native `match` binding redeclaration", name->value.span);
      spanned(name->value.span, [&] { confirm_local(ctx, n, name->value.span, mono_of(scrut.ty)); });
      own.emplace(scope).push_back({std::string(n), Repr{LocalKind::Scalar, scrut.ty}, false});
      bind = cat("let ", mangle(n), " = ", scrut.ty == NativeTy::Str ? "__scrut.clone()" : "__scrut", "; ");
      catch_all = true;
    } else if (c.pattern.kind.is<PK::Wildcard>()) {
      catch_all = true;
    } else {
      decline("a non-scalar native `match` pattern", c.pattern.span);
    }
    const Scope& arm_scope = own ? *own : scope;
    if (c.guard) {
      Typed g = emit_expr(*c.guard, ctx, arm_scope);
      if (g.ty != NativeTy::Bool) decline("a non-bool native `match` guard", c.guard->span);
      test = c.pattern.kind.is<PK::Binding>() ? cat("{ ", bind, " ", g.text, " }")
                                              : cat("(", test, ") && (", g.text, ")");
      catch_all = false;
    }
    const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
    if (!body) decline("a native `match` return arm", e.span);
    Typed v = emit_expr(body->value, ctx, arm_scope);
    if (arm_ty && v.ty != *arm_ty) decline("a native `match` with mismatched arm types", c.span);
    arm_ty = v.ty;
    if (catch_all) {
      put(chain, "{ ", bind, v.text, " }");
      caught = true;
      break;
    }
    put(chain, "if ", test, " { ", bind, v.text, " } else ");
  }
  if (!caught)
    put(chain, "{ return Err(fault(codes::FAULT_MATCH_MISS, ", quote("no `case` matched and no catch-all exists (§5)"),
        ", ", SpanText(e.span), ")); }");
  return {cat("{ let __scrut = ", scrut.text, "; ", chain, " }"), *arm_ty};
}

Typed emit_inner(const Expr& e, Ctx& ctx, const Scope& scope) {
  using Tag = ExprKind::Tag;
  switch (e.kind.tag()) {
    case Tag::Int: {
      std::optional<int64_t> v = parse_int_literal(ctx.text_of(e.span));
      if (!v) throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "integer", e.span}};
      return {cat(std::to_string(*v), "i64"), NativeTy::I64};
    }
    case Tag::Float: {
      std::optional<double> v = parse_float_literal(ctx.text_of(e.span));
      if (!v) throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "float", e.span}};
      if (std::isinf(*v)) return {"f64::INFINITY", NativeTy::F64};
      return {cat(rust_float(*v), "f64"), NativeTy::F64};
    }
    case Tag::Bool: return {e.kind.get<ExprKind::Bool>().value ? "true" : "false", NativeTy::Bool};
    case Tag::Unit: return {"()", NativeTy::Unit};
    case Tag::String: return literal_string(e, e.kind.get<ExprKind::String>().value, ctx);
    case Tag::Ident: return identifier(e, ctx, scope);
    case Tag::Paren: return emit_expr(*e.kind.get<ExprKind::Paren>().value, ctx, scope);
    case Tag::Block: return emit_block(*e.kind.get<ExprKind::Block>().value, ctx, scope);
    case Tag::If: return if_expr(e.kind.get<ExprKind::If>(), ctx, scope);
    case Tag::Match: return match_expr(e, e.kind.get<ExprKind::Match>(), ctx, scope);
    case Tag::Call: {
      const auto& c = e.kind.get<ExprKind::Call>();
      return emit_call(*c.callee, c.args, ctx, scope, e.span);
    }
    case Tag::Member: return member(e, e.kind.get<ExprKind::Member>(), ctx, scope);
    case Tag::Index: return index(e, e.kind.get<ExprKind::Index>(), ctx, scope);
    case Tag::Unary: return unary(e, e.kind.get<ExprKind::Unary>(), ctx, scope);
    case Tag::Binary: return binary(e, e.kind.get<ExprKind::Binary>(), ctx, scope);
    default: decline("a non-scalar expression", e.span);
  }
}

}  // namespace

Typed emit_expr(const Expr& e, Ctx& ctx, const Scope& scope) {
  try {
    return spanned(e.span, [&] { return emit_inner(e, ctx, scope); });
  } catch (const Stop&) {
    note_native_decline(ctx, e);
    throw;
  }
}

Typed lower_binary(BinaryOp op, const Typed& l, const Typed& r, diag::Span span) {
  const std::string_view name = syntax::variant_name(op);
  auto infix = [&](std::string_view sym) { return cat("((", l.text, ") ", sym, " (", r.text, "))"); };
  const bool order = op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
  const bool equality = op == BinaryOp::Eq || op == BinaryOp::Ne;
  const std::string_view sym = syntax::symbol(op);
  if (l.ty == r.ty) switch (l.ty) {
      case NativeTy::I64: {
        static constexpr std::pair<BinaryOp, std::string_view> leaves[] = {
            {BinaryOp::Pow, "int_pow"}, {BinaryOp::Mul, "int_mul"}, {BinaryOp::Div, "int_div"},
            {BinaryOp::Rem, "int_rem"}, {BinaryOp::Add, "int_add"}, {BinaryOp::Sub, "int_sub"}};
        for (const auto& [o, leaf] : leaves)
          if (o == op) return {cat(leaf, "(", l.text, ", ", r.text, ", ", SpanText(span), ")?"), NativeTy::I64};
        if (order) return {cat("int_cmp(BinaryOp::", name, ", ", l.text, ", ", r.text, ")"), NativeTy::Bool};
        if (equality) return {infix(sym), NativeTy::Bool};
        break;
      }
      case NativeTy::F64:
        if (op == BinaryOp::Pow || op == BinaryOp::Mul || op == BinaryOp::Div || op == BinaryOp::Add ||
            op == BinaryOp::Sub)
          return {cat("float_arith(BinaryOp::", name, ", ", l.text, ", ", r.text, ")"), NativeTy::F64};
        if (order) return {cat("float_cmp(BinaryOp::", name, ", ", l.text, ", ", r.text, ")"), NativeTy::Bool};
        if (equality) return {infix(sym), NativeTy::Bool};
        break;
      case NativeTy::Bool:
        if (equality) return {infix(sym), NativeTy::Bool};
        break;
      case NativeTy::Str:
        if (order || equality) return {infix(sym), NativeTy::Bool};
        if (op == BinaryOp::Add)
          return {cat("{ let __a = ", l.text, "; let __b = ", r.text,
                      "; let mut __s = String::with_capacity(__a.len() + __b.len()); __s.push_str(&__a); "
                      "__s.push_str(&__b); __s }"),
                  NativeTy::Str};
        break;
      case NativeTy::Unit: break;
    }
  decline("an unsupported binary operation");
}

}  // namespace quarn::emit::native
