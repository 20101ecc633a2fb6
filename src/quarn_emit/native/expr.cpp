// Native expressions: one expression of the emission tree as a Rust
// expression over bare scalars, with its scalar type. Arithmetic goes through
// the value core's checked leaves, so faults match boxed code and the
// interpreter byte for byte.
#include <charconv>
#include <cmath>
#include <cstring>

#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"

namespace quarn::emit::native {

using syntax::BinaryOp;
using syntax::Expr;
using syntax::ExprKind;

namespace {

// Checks and decodes in separate passes: the tag and every part are tested first, so the decoding
// loop can read each part as `Text`. The runs gather in one string, which is quoted again as Rust
// text.
Typed literal_string(const Expr& e, const syntax::StringLit& s, const Ctx& ctx) {
  if (s.tag) decline("a non-scalar expression", e.span);
  std::string decoded;
  for (const syntax::StringPart& p : s.parts)
    if (p.is<syntax::StringPart::Interpolation>()) decline("an interpolated native string", e.span);
  const syntax::LiteralLayout layout = syntax::literal_layout(s, [&](diag::Span at) { return ctx.text_of(at); });
  for (size_t i = 0; i < s.parts.size(); ++i) {
    const std::string_view raw = ctx.text_of(s.parts[i].get<syntax::StringPart::Text>().value);
    // `i == 0` marks the run that opens the literal. A bad escape is a `MalformedLiteral` error,
    // not a native refusal, and points at the whole literal because the decoder is given an empty
    // span.
    if (!value::decode_literal_run(layout, raw, i == 0, decoded, diag::Span{}))
      throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "string escape", e.span}};
  }
  return {quote(decoded) + ".to_string()", NativeTy::Str};
}

// Only a scalar local can stand alone as an expression. An array local is reached through `index`
// and `member` instead, which borrow it.
NativeTy identifier(std::string& out, const Expr& e, const Ctx& ctx, const Scope& scope) {
  const std::string_view name = ctx.text_of(e.span);
  const NativeLocal* l = find_local(scope, name);
  if (!l) decline("a non-scalar or free identifier", e.span);
  if (l->repr.kind != LocalKind::Scalar) decline("a bare array-boundary local reference", e.span);
  put_mangled(out, name);
  // Reading a Rust `String` by name would move it and leave the local unusable for later reads.
  // The other scalar types are `Copy` and need no clone.
  if (l->repr.ty == NativeTy::Str) out += ".clone()";
  return l->repr.ty;
}

// Each form's head is written where its operand's text began, once the
// operand's type says which form it is: the operand is written once, in
// place, and only the head moves it.
NativeTy unary(std::string& out, const Expr& e, const ExprKind::Unary& u, Ctx& ctx, const Scope& scope) {
  // An offset rather than a pointer, since writing the operand may reallocate `out`. For `-5` the
  // operand writes `5i64`, and the insertion at `at` makes it `int_neg(5i64, <span>)?`.
  const size_t at = out.size();
  const NativeTy v = emit_expr_to(out, *u.operand, ctx, scope);
  switch (u.op) {
    case syntax::UnaryOp::Plus:
      if (v == NativeTy::I64 || v == NativeTy::F64) return v;
      break;
    case syntax::UnaryOp::Minus:
      if (v == NativeTy::I64) {
        // The smallest i64 has no positive counterpart, so integer negation goes through a
        // fallible leaf that takes the span. Float negation cannot fail and is written as plain
        // Rust.
        out.insert(at, "int_neg(");
        put(out, ", ", SpanText(e.span), ")?");
        return NativeTy::I64;
      }
      if (v == NativeTy::F64) {
        out.insert(at, "(-(");
        out += "))";
        return NativeTy::F64;
      }
      break;
    case syntax::UnaryOp::Not:
      if (v == NativeTy::Bool) {
        out.insert(at, "(!(");
        out += "))";
        return NativeTy::Bool;
      }
      break;
  }
  // Reached by every `break` above: the operator exists but the operand's type does not suit it,
  // as in `!1`.
  decline("an unsupported unary operation", e.span);
}

// The left operand's type alone picks the form. For `1 + 2` the left text `1i64` gets the head
// `int_add(` put before it, then come `, `, `2i64` and the tail, giving `int_add(1i64, 2i64,
// <span>)?`.
NativeTy binary(std::string& out, const Expr& e, const ExprKind::Binary& b, Ctx& ctx, const Scope& scope) {
  if (b.op == BinaryOp::Coalesce) decline("a `??` operator", e.span);
  // Rust's own `&&` and `||` keep the short circuit: a fault in the right operand arises only when
  // the left one has not settled the answer. The outer parentheses guard precedence in the
  // surrounding text.
  if (b.op == BinaryOp::And || b.op == BinaryOp::Or) {
    out += "(";
    if (emit_expr_to(out, *b.lhs, ctx, scope) != NativeTy::Bool) decline("a non-bool logical operand", b.lhs->span);
    out += b.op == BinaryOp::And ? " && " : " || ";
    if (emit_expr_to(out, *b.rhs, ctx, scope) != NativeTy::Bool) decline("a non-bool logical operand", b.rhs->span);
    out += ")";
    return NativeTy::Bool;
  }
  const size_t at = out.size();
  const NativeTy l = emit_expr_to(out, *b.lhs, ctx, scope);
  const std::optional<BinaryForm> form = binary_form(b.op, l);
  if (!form) {
    // The right operand's own refusal comes first, as it would for any
    // operator.
    emit_expr_to(out, *b.rhs, ctx, scope);
    decline("an unsupported binary operation", e.span);
  }
  char head[BinaryForm::HEAD_MAX];
  out.insert(at, head, form->head(head));
  form->put_mid(out);
  // Operands are not converted, so `1 + 2.0` is refused here, after both have been written. The
  // text already in `out` is left for the caller to cut back.
  if (emit_expr_to(out, *b.rhs, ctx, scope) != l) decline("an unsupported binary operation", e.span);
  form->put_tail(out, e.span);
  return form->result;
}

NativeTy if_expr(std::string& out, const ExprKind::If& i, Ctx& ctx, const Scope& scope) {
  out += "if ";
  if (emit_expr_to(out, *i.cond, ctx, scope) != NativeTy::Bool) decline("a non-bool if condition", i.cond->span);
  out += " { ";
  const NativeTy t = spanned(i.then_block->span, [&] { return emit_block_to(out, *i.then_block, ctx, scope); });
  out += " } else { ";
  // A missing `else` counts as a unit arm and is written as `()`, so an `if` without one is
  // accepted only when its then block is unit too.
  NativeTy f = NativeTy::Unit;
  if (i.else_branch) f = emit_expr_to(out, **i.else_branch, ctx, scope);
  else out += "()";
  // Thrown without a span; the wrapper in `emit_expr_to` supplies that of the whole `if`.
  if (t != f) decline("an `if` whose arms have different scalar types");
  out += " }";
  return t;
}

// The most recent local named by the plain identifier `object`, when it is
// a scalar array; the declines are the caller's.
const NativeLocal* array_local(const Expr& object, const Ctx& ctx, const Scope& scope, std::string_view not_local,
                               std::string_view not_array) {
  if (!object.kind.is<ExprKind::Ident>()) decline(not_local, object.span);
  const NativeLocal* l = find_local(scope, ctx.text_of(object.span));
  if (!l || l->repr.kind != LocalKind::ArrayBoundary) decline(not_array, object.span);
  // The pointer leads into `scope` itself, so it holds only until that vector grows.
  return l;
}

NativeTy index(std::string& out, const Expr& e, const ExprKind::Index& x, Ctx& ctx, const Scope& scope) {
  const NativeLocal* a =
      array_local(*x.object, ctx, scope, "an index on a non-local-array object", "an index on a non-array binding");
  // Indexed by the numeric value of `NativeTy`, so the order must follow the enum. There is no
  // entry for unit, an element type that `array_repr` and `generic_param_repr` turn away.
  static constexpr std::string_view leaves[] = {"native_index_int", "native_index_float", "native_index_bool",
                                                "native_index_string"};
  put(out, leaves[static_cast<size_t>(a->repr.ty)], "(&");
  put_mangled(out, a->name);
  out += ", ";
  if (emit_expr_to(out, *x.index, ctx, scope) != NativeTy::I64) decline("a non-int array index", x.index->span);
  put(out, ", ", SpanText(e.span), ")?");
  return a->repr.ty;
}

NativeTy member(std::string& out, const Expr& e, const ExprKind::Member& m, Ctx& ctx, const Scope& scope) {
  const NativeLocal* a = array_local(*m.object, ctx, scope, "a member on a non-local-array object",
                                     "a member on a non-array binding");
  if (ctx.text_of(m.field.span) != "length") decline("an array member other than `.length`", e.span);
  out += "native_array_len(&";
  put_mangled(out, a->name);
  put(out, ", ", SpanText(e.span), ")?");
  return NativeTy::I64;
}

// The scrutinee is evaluated once into `__scrut`, and the arms become an `if`/`else` chain.
// Scrutinee 2 with a literal arm 1 giving 10 and a wildcard giving 20 becomes `{ let __scrut =
// 2i64; if ((__scrut) == (1i64)) { 10i64 } else { 20i64 } }`.
NativeTy match_expr(std::string& out, const Expr& e, const ExprKind::Match& m, Ctx& ctx, const Scope& scope) {
  out += "{ let __scrut = ";
  const NativeTy scrut = emit_expr_to(out, *m.scrutinee, ctx, scope);
  // With at least one case the loop either refuses or sets `arm_ty`, which the final dereference
  // relies on.
  if (m.cases.empty()) decline("an empty native `match`", e.span);
  out += "; ";
  std::optional<NativeTy> arm_ty;
  bool caught = false;
  std::optional<Scope> own;  // the scope and an arm's binding
  std::string bind;
  for (const syntax::CaseClause& c : m.cases) {
    using PK = syntax::PatternKind;
    // Cleared for each arm so that one arm's binding is not visible in the next.
    own.reset();
    bind.clear();
    const auto* lit = c.pattern.kind.get_if<PK::Literal>();
    const auto* name = c.pattern.kind.get_if<PK::Binding>();
    if (!lit && !name && !c.pattern.kind.is<PK::Wildcard>())
      decline("a non-scalar native `match` pattern", c.pattern.span);
    // A binding or wildcard without a guard takes every value and ends the
    // chain; any other arm is tested.
    const bool catch_all = !lit && !c.guard;
    out += catch_all ? "{ " : "if ";
    if (lit) {
      // The guarded form opens one more parenthesis, closed before `&&`: literal 1 gives
      // `(((__scrut) == (1i64))) && (guard)`.
      out += c.guard ? "(((__scrut) == (" : "((__scrut) == (";
      if (emit_expr_to(out, *lit->value, ctx, scope) != scrut)
        decline("a native `match` literal whose type differs", lit->value->span);
      // Equal types are not enough for unit, which `binary_form` gives no equality either.
      if (scrut == NativeTy::Unit) decline("an unsupported binary operation", e.span);
      out += c.guard ? "))) && (" : "))";
    } else if (name) {
      const std::string_view n = ctx.text_of(name->value.span);
      if (find_local(scope, n)) decline("a native `match` binding redeclaration", name->value.span);
      // `confirm_local` refuses without a span, so the binding's own is supplied here before the
      // enclosing expression's could be.
      spanned(name->value.span, [&] { confirm_local(ctx, n, name->value.span, mono_of(scrut)); });
      // The scope is copied only for an arm that binds a name; the caller's scope is const and
      // stays as it was.
      own.emplace(scope).push_back({n, Repr{LocalKind::Scalar, scrut}, false});
      bind += "let ";
      put_mangled(bind, n);
      put(bind, " = ", scrut == NativeTy::Str ? "__scrut.clone()" : "__scrut", "; ");
      // The guard sits in a block of its own, whose `let` ends at the closing brace. The same
      // binding text is therefore written again at the start of the arm's body. A string is cloned
      // each time so that `__scrut` remains usable by the body and later arms.
      if (c.guard) put(out, "{ ", bind, " ");
    } else if (c.guard) {
      out += "(true) && (";
    }
    const Scope& arm_scope = own ? *own : scope;
    if (c.guard) {
      if (emit_expr_to(out, *c.guard, ctx, arm_scope) != NativeTy::Bool)
        decline("a non-bool native `match` guard", c.guard->span);
      out += name ? " }" : ")";
    }
    const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
    if (!body) decline("a native `match` return arm", e.span);
    if (!catch_all) out += " { ";
    out += bind;
    const NativeTy v = emit_expr_to(out, body->value, ctx, arm_scope);
    // The arms become branches of one Rust `if` expression, so they must share a single type.
    if (arm_ty && v != *arm_ty) decline("a native `match` with mismatched arm types", c.span);
    arm_ty = v;
    // Arms after a catch-all cannot run, so they are not emitted and cannot cause a refusal.
    if (catch_all) {
      out += " }";
      caught = true;
      break;
    }
    // Leaves an open `else` that must be followed by a block or another `if`: the next arm, or the
    // miss block after the loop.
    out += " } else ";
  }
  // Fills the open `else` when each arm was a tested one, which includes a guarded wildcard. The
  // block returns from the function, so Rust accepts it beside arms of whatever type.
  if (!caught) {
    static const std::string miss = quote("no `case` matched and no catch-all exists (§5)");
    put(out, "{ return Err(fault(codes::FAULT_MATCH_MISS, ", miss, ", ", SpanText(e.span), ")); }");
  }
  out += " }";
  return *arm_ty;
}

NativeTy emit_inner(std::string& out, const Expr& e, Ctx& ctx, const Scope& scope) {
  using Tag = ExprKind::Tag;
  switch (e.kind.tag()) {
    case Tag::Int: {
      std::optional<int64_t> v = parse_int_literal(ctx.text_of(e.span));
      if (!v) throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "integer", e.span}};
      // The longest i64 in decimal takes 20 characters with its sign, so `to_chars` cannot run out
      // of room. The `i64` suffix fixes the type instead of leaving it to Rust's inference.
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, *v).ptr);
      out += "i64";
      return NativeTy::I64;
    }
    case Tag::Float: {
      std::optional<double> v = parse_float_literal(ctx.text_of(e.span));
      if (!v) throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "float", e.span}};
      // Rust has no literal for infinity, so a value that parsed to it is written as the named
      // constant.
      if (std::isinf(*v)) out += "f64::INFINITY";
      else put(out, rust_float(*v), "f64");
      return NativeTy::F64;
    }
    case Tag::Bool:
      out += e.kind.get<ExprKind::Bool>().value ? "true" : "false";
      return NativeTy::Bool;
    case Tag::Unit: out += "()"; return NativeTy::Unit;
    case Tag::String: {
      Typed t = literal_string(e, e.kind.get<ExprKind::String>().value, ctx);
      out += t.text;
      return t.ty;
    }
    case Tag::Ident: return identifier(out, e, ctx, scope);
    case Tag::Paren: return emit_expr_to(out, *e.kind.get<ExprKind::Paren>().value, ctx, scope);
    case Tag::Block: return emit_block_to(out, *e.kind.get<ExprKind::Block>().value, ctx, scope);
    case Tag::If: return if_expr(out, e.kind.get<ExprKind::If>(), ctx, scope);
    case Tag::Match: return match_expr(out, e, e.kind.get<ExprKind::Match>(), ctx, scope);
    case Tag::Call: {
      const auto& c = e.kind.get<ExprKind::Call>();
      return emit_call_to(out, *c.callee, c.args, ctx, scope, e.span);
    }
    case Tag::Member: return member(out, e, e.kind.get<ExprKind::Member>(), ctx, scope);
    case Tag::Index: return index(out, e, e.kind.get<ExprKind::Index>(), ctx, scope);
    case Tag::Unary: return unary(out, e, e.kind.get<ExprKind::Unary>(), ctx, scope);
    case Tag::Binary: return binary(out, e, e.kind.get<ExprKind::Binary>(), ctx, scope);
    default: decline("a non-scalar expression", e.span);
  }
}

}  // namespace

// The single entry for nested expressions. A refusal is rethrown unchanged after `e` is noted, and
// since each enclosing expression passes through here too, the whole path up to the catcher is
// noted.
NativeTy emit_expr_to(std::string& out, const Expr& e, Ctx& ctx, const Scope& scope) {
  try {
    return spanned(e.span, [&] { return emit_inner(out, e, ctx, scope); });
  } catch (const Stop&) {
    note_native_decline(ctx, e);
    throw;
  }
}

// The text goes to a string of its own, so a refusal leaves no partial text with the caller.
Typed emit_expr(const Expr& e, Ctx& ctx, const Scope& scope) {
  Typed t{{}, NativeTy::Unit};
  t.ty = emit_expr_to(t.text, e, ctx, scope);
  return t;
}

// The one table behind both `binary` and `lower_binary`, which keeps their text alike. Logical and
// coalescing operators have no entry for any type; `binary` deals with them before asking.
std::optional<BinaryForm> binary_form(BinaryOp op, NativeTy t) {
  const bool order = op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
  const bool equality = op == BinaryOp::Eq || op == BinaryOp::Ne;
  auto infix = [&] { return BinaryForm{BinaryForm::Infix, op, "((", NativeTy::Bool}; };
  switch (t) {
    case NativeTy::I64: {
      static constexpr std::pair<BinaryOp, std::string_view> leaves[] = {
          {BinaryOp::Pow, "int_pow("}, {BinaryOp::Mul, "int_mul("}, {BinaryOp::Div, "int_div("},
          {BinaryOp::Rem, "int_rem("}, {BinaryOp::Add, "int_add("}, {BinaryOp::Sub, "int_sub("}};
      for (const auto& [o, leaf] : leaves)
        if (o == op) return BinaryForm{BinaryForm::IntLeaf, op, leaf, NativeTy::I64};
      // Comparison takes the operator as an argument and cannot fault, hence `Leaf`, whose tail
      // has neither span nor `?`. Integer arithmetic uses `IntLeaf`, which has both.
      if (order) return BinaryForm{BinaryForm::Leaf, op, "int_cmp(BinaryOp::", NativeTy::Bool};
      if (equality) return infix();
      break;
    }
    case NativeTy::F64:
      // Remainder is absent from the float operators, so `%` on two floats finds no form.
      if (op == BinaryOp::Pow || op == BinaryOp::Mul || op == BinaryOp::Div || op == BinaryOp::Add ||
          op == BinaryOp::Sub)
        return BinaryForm{BinaryForm::Leaf, op, "float_arith(BinaryOp::", NativeTy::F64};
      if (order) return BinaryForm{BinaryForm::Leaf, op, "float_cmp(BinaryOp::", NativeTy::Bool};
      if (equality) return infix();
      break;
    case NativeTy::Bool:
      if (equality) return infix();
      break;
    case NativeTy::Str:
      if (order || equality) return infix();
      // Becomes `{ let __a = L; let __b = R; text_concat(&__a, &__b, <span>)? }`. Binding the left
      // side first keeps evaluation order, and the block keeps the names of nested concatenations
      // apart.
      if (op == BinaryOp::Add)
        return BinaryForm{BinaryForm::Concat, op, "{ let __a = ", NativeTy::Str};
      break;
    case NativeTy::Unit: break;
  }
  return std::nullopt;
}

// `buf` gets no terminator; only the returned length bounds it. The longest lead,
// `float_arith(BinaryOp::`, is 22 bytes and the separator 2, so 24 of the 48 remain for the
// operator's name. A longer lead or name must still fit.
size_t BinaryForm::head(char* buf) const {
  std::memcpy(buf, lead.data(), lead.size());
  if (shape != Leaf) return lead.size();
  // `BinaryOp::` and the operator's name, then the left operand.
  const std::string_view name = syntax::variant_name(op);
  std::memcpy(buf + lead.size(), name.data(), name.size());
  std::memcpy(buf + lead.size() + name.size(), ", ", 2);
  return lead.size() + name.size() + 2;
}

// For `Infix` this closes the left operand's parenthesis and opens the right one's: with head and
// tail, `((1i64) == (2i64))`.
void BinaryForm::put_mid(std::string& out) const {
  switch (shape) {
    case IntLeaf:
    case Leaf: out += ", "; return;
    case Infix: put(out, ") ", syntax::symbol(op), " ("); return;
    case Concat: out += "; let __b = "; return;
  }
}

void BinaryForm::put_tail(std::string& out, diag::Span span) const {
  switch (shape) {
    case IntLeaf: put(out, ", ", SpanText(span), ")?"); return;
    case Leaf: out += ")"; return;
    case Infix: out += "))"; return;
    case Concat: put(out, "; text_concat(&__a, &__b, ", SpanText(span), ")? }"); return;
  }
}

// Joins operands that are already text, so both types are known before anything is written.
// Differing types and a missing form give the same refusal, thrown without a span for an enclosing
// `spanned` to fill.
Typed lower_binary(BinaryOp op, const Typed& l, const Typed& r, diag::Span span) {
  const std::optional<BinaryForm> form = l.ty == r.ty ? binary_form(op, l.ty) : std::nullopt;
  if (!form) decline("an unsupported binary operation");
  Typed t{{}, form->result};
  char head[BinaryForm::HEAD_MAX];
  t.text.append(head, form->head(head));
  t.text += l.text;
  form->put_mid(t.text);
  t.text += r.text;
  form->put_tail(t.text, span);
  return t;
}

}  // namespace quarn::emit::native
