// The boxed boundary's expressions: each expression native code cannot
// compute on scalars becomes one Rust expression of type `Value` over the
// value core's leaves; its native sub-expressions stay native and are boxed.
#include "quarn_emit/native/boundary.h"

#include "quarn_emit/rust_text.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"

namespace quarn::emit::native {

using syntax::BinaryOp;
using syntax::Expr;
using syntax::ExprKind;

namespace {

// Every form appends to one text: a form that returned its text for the
// enclosing one to copy would copy deep expressions once per level.
void box_to(std::string& out, const Expr& e, Ctx& ctx, const Scope& scope);

// One text run of `s` as its value holds it, decoded.
std::string decoded_run(const syntax::StringLit& s, const syntax::StringPart& part, const syntax::LiteralLayout& layout,
                        const Ctx& ctx, diag::Span literal) {
  std::string out;
  const std::string_view raw = ctx.text_of(part.get<syntax::StringPart::Text>().value);
  // Whether this is the literal's first part is told by address, so `part` must be a reference
  // into `s.parts`; a copy would never count as first.
  if (!value::decode_literal_run(layout, raw, &part == &s.parts.front(), out, diag::Span{}))
    throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "string escape", literal}};
  return out;
}

// An untagged literal becomes a block that grows one string part by part, rendering each
// interpolated value. A tagged one becomes a `make_template` call that keeps text runs and values
// apart.
void string_literal(std::string& out, const Expr& e, const syntax::StringLit& s, Ctx& ctx, const Scope& scope) {
  using Part = syntax::StringPart;
  // Worked out once from the whole literal and used for each run, since a single run does not show
  // how the literal is laid out.
  const syntax::LiteralLayout layout = syntax::literal_layout(s, [&](diag::Span at) { return ctx.text_of(at); });
  if (!s.tag) {
    out += "{ let mut __s = String::new(); ";
    for (const Part& p : s.parts) {
      if (p.is<Part::Text>()) {
        out += "grow_push_str(&mut __s, ";
        append_quoted(out, decoded_run(s, p, layout, ctx, e.span));
        out += ")?; ";
        continue;
      }
      out += "grow_push_str(&mut __s, &render(&(";
      box_to(out, p.get<Part::Interpolation>().value, ctx, scope);
      out += ")))?; ";
    }
    out += "Value::str(__s) }";
    return;
  }
  std::string runs, current;
  std::vector<const Expr*> values;
  for (const Part& p : s.parts) {
    if (p.is<Part::Text>()) {
      current += decoded_run(s, p, layout, ctx, e.span);
      continue;
    }
    // Each value closes the run before it, even an empty one. Text `a`, values `x` and `y`, then
    // text `b` give the runs "a", "", "b" and the values x, y.
    runs += quote(current) + ".to_string(), ";
    current.clear();
    values.push_back(&p.get<Part::Interpolation>().value);
  }
  // The last run is written even when empty, so there is one more run than there are values.
  runs += quote(current) + ".to_string()";
  out += "make_template(" + quote(ctx.text_of(*s.tag)) + ".to_string(), vec![" + runs + "], vec![";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    box_to(out, *values[i], ctx, scope);
  }
  out += "])";
}

void identifier(std::string& out, const Expr& e, const Ctx& ctx, const Scope& scope) {
  const std::string_view name = ctx.text_of(e.span);
  // `None` is the builtin value only while no local has that name; a local shadows it.
  if (name == "None" && !find_local(scope, name)) {
    out += "Value::None";
    return;
  }
  const NativeLocal* l = find_local(scope, name);
  if (!l) decline("a boxed boundary free identifier");
  // A scalar local is not held as a `Value`, so the clone below would have the wrong type.
  if (l->repr.kind == LocalKind::Scalar) decline("a boxed boundary identifier");
  // Cloned so that the local is not moved out and later uses of it still compile.
  out += mangle(name) + ".clone()";
}

// Writes the block's value without braces, for callers that place their own. A block without a
// tail gives `Value::Unit`; one with statements has no boxed form and declines.
void block_value(std::string& out, const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  if (!b.stmts.empty()) decline("a boxed boundary block with statements");
  if (b.tail) box_to(out, **b.tail, ctx, scope);
  else out += "Value::Unit";
}

void block(std::string& out, const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  out += "{ ";
  block_value(out, b, ctx, scope);
  out += " }";
}

// Both branches must be Rust expressions of type `Value`, which is why a missing `else` is written
// out as `Value::Unit`.
void if_expr(std::string& out, const Expr& e, const ExprKind::If& i, Ctx& ctx, const Scope& scope) {
  out += "if condition_bool(&(";
  box_to(out, *i.cond, ctx, scope);
  out += "), \"if\", " + span_lit(e.span) + ")? ";
  spanned(i.then_block->span, [&] { block(out, *i.then_block, ctx, scope); });
  out += " else ";
  if (!i.else_branch) {
    out += "{ Value::Unit }";
    return;
  }
  const Expr& other = **i.else_branch;
  if (other.kind.is<ExprKind::If>()) return box_to(out, other, ctx, scope);
  out += "{ ";
  // The braces are already written, so an `else` block contributes only its value; `block` would
  // add a second pair.
  if (const auto* b = other.kind.get_if<ExprKind::Block>())
    spanned(other.span, [&] { block_value(out, *b->value, ctx, scope); });
  else box_to(out, other, ctx, scope);
  out += " }";
}

// The right side is written inside the `None` arm, so it runs only when the left side did not
// settle the result; `Some` carries the settled value. Operators other than these three decline
// before any text is added.
void short_circuit(std::string& out, const Expr& e, const ExprKind::Binary& b, Ctx& ctx, const Scope& scope) {
  std::string_view op;
  switch (b.op) {
    case BinaryOp::And: op = "BinaryOp::And"; break;
    case BinaryOp::Or: op = "BinaryOp::Or"; break;
    case BinaryOp::Coalesce: op = "BinaryOp::Coalesce"; break;
    default: decline("a boxed boundary expression");
  }
  out += "{ let __lhs = ";
  box_to(out, *b.lhs, ctx, scope);
  out += "; match short_circuit_lhs(__lhs, " + std::string(op) + ", " + span_lit(e.span) +
         ")? { Some(__v) => __v, None => ";
  box_to(out, *b.rhs, ctx, scope);
  out += ", } }";
}

void record_literal(std::string& out, const ExprKind::RecordLiteral& r, Ctx& ctx, const Scope& scope) {
  out += "Value::record([";
  for (size_t i = 0; i < r.fields.size(); ++i) {
    if (i) out += ", ";
    out += "(" + quote(ctx.text_of(r.fields[i].name.span)) + ".to_string(), ";
    box_to(out, r.fields[i].value, ctx, scope);
    out += ")";
  }
  out += "])";
}

// The base is evaluated and checked first, then the field values in source order into `__f0`,
// `__f1` and so on, and the merge comes last. The enclosing block keeps `__base` and the field
// names local, so an update nested in a field value does not disturb the outer one.
void record_update(std::string& out, const Expr& e, const ExprKind::RecordUpdate& u, Ctx& ctx, const Scope& scope) {
  if (u.spread) decline("a boxed boundary nominal record update");
  const std::string at = span_lit(e.span);
  out += "{ let __base = record_update_base(";
  box_to(out, *u.base, ctx, scope);
  out += ", " + at + ")?; ";
  std::string entries;
  for (size_t i = 0; i < u.fields.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "let __f" + n + ": Value = ";
    box_to(out, u.fields[i].value, ctx, scope);
    out += "; ";
    if (i) entries += ", ";
    // Collected apart from `out`, because the entry list has to follow all the `let` statements.
    // The second field `b` adds `("b".to_string(), __f1)`.
    entries += "(" + quote(ctx.text_of(u.fields[i].name.span)) + ".to_string(), __f" + n + ")";
  }
  out += "record_update_merge(__base, vec![" + entries + "], " + at + ")? }";
}

void array_literal(std::string& out, const Expr& e, const syntax::List<syntax::ArrayElement>& items, Ctx& ctx,
                   const Scope& scope) {
  using Elem = syntax::ArrayElement;
  bool spread = false;
  // One spread anywhere switches the whole literal to the growing vector, since its length is then
  // unknown until run time.
  for (const Elem& x : items) spread = spread || x.is<Elem::Spread>();
  if (!spread) {
    out += "Value::array(vec![";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      box_to(out, items[i].get<Elem::Expr>().value, ctx, scope);
    }
    out += "])";
    return;
  }
  out += "{ let mut __items: Vec<Value> = Vec::new(); ";
  for (const Elem& x : items) {
    if (const auto* s = x.get_if<Elem::Spread>()) {
      out += "array_spread_extend(&mut __items, ";
      box_to(out, s->value, ctx, scope);
      // The span passed is that of the whole literal, not of the spread element.
      out += ", " + span_lit(e.span) + ")?; ";
    } else {
      out += "grow_push(&mut __items, ";
      box_to(out, x.get<Elem::Expr>().value, ctx, scope);
      out += ")?; ";
    }
  }
  out += "Value::array(__items) }";
}

// The boxed form of one expression, for when native code has declined it. Children go back through
// `box_to`, so a scalar part below a boxed node is still computed natively.
void boxed_inner(std::string& out, const Expr& e, Ctx& ctx, const Scope& scope) {
  using Tag = ExprKind::Tag;
  switch (e.kind.tag()) {
    case Tag::Null: out += "Value::Null"; return;
    case Tag::String: return string_literal(out, e, e.kind.get<ExprKind::String>().value, ctx, scope);
    case Tag::Ident: return identifier(out, e, ctx, scope);
    case Tag::Paren: return box_to(out, *e.kind.get<ExprKind::Paren>().value, ctx, scope);
    case Tag::Block: return block(out, *e.kind.get<ExprKind::Block>().value, ctx, scope);
    case Tag::If: return if_expr(out, e, e.kind.get<ExprKind::If>(), ctx, scope);
    case Tag::Call: {
      const auto& c = e.kind.get<ExprKind::Call>();
      // The one form here that gets its text back from another function and copies it in, instead
      // of appending directly.
      out += emit_boxed_boundary_call(*c.callee, c.args, ctx, scope, e.span);
      return;
    }
    case Tag::Member: {
      const auto& m = e.kind.get<ExprKind::Member>();
      // The object is borrowed here, whereas `index_value` and `optional_member` below take it by
      // value.
      out += "member_value_required(&(";
      box_to(out, *m.object, ctx, scope);
      out += "), " + quote(ctx.text_of(m.field.span)) + ", " + span_lit(e.span) + ")?";
      return;
    }
    case Tag::Index: {
      const auto& x = e.kind.get<ExprKind::Index>();
      out += "index_value(";
      box_to(out, *x.object, ctx, scope);
      out += ", ";
      box_to(out, *x.index, ctx, scope);
      out += ", " + span_lit(e.span) + ")?";
      return;
    }
    case Tag::OptionalAccess: {
      const auto& m = e.kind.get<ExprKind::OptionalAccess>();
      out += "optional_member(";
      box_to(out, *m.object, ctx, scope);
      out += ", " + quote(ctx.text_of(m.field.span)) + ", " + span_lit(e.span) + ")?";
      return;
    }
    case Tag::Binary: return short_circuit(out, e, e.kind.get<ExprKind::Binary>(), ctx, scope);
    case Tag::RecordLiteral: return record_literal(out, e.kind.get<ExprKind::RecordLiteral>(), ctx, scope);
    case Tag::RecordUpdate: return record_update(out, e, e.kind.get<ExprKind::RecordUpdate>(), ctx, scope);
    case Tag::Array: return array_literal(out, e, e.kind.get<ExprKind::Array>().value, ctx, scope);
    case Tag::SetLiteral: {
      const auto& items = e.kind.get<ExprKind::SetLiteral>().value;
      out += "builtin_set_of(vec![";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        box_to(out, items[i], ctx, scope);
      }
      out += "], " + span_lit(e.span) + ")?";
      return;
    }
    case Tag::MapLiteral: {
      const auto& pairs = e.kind.get<ExprKind::MapLiteral>().value;
      out += "builtin_map_of(vec![";
      for (size_t i = 0; i < pairs.size(); ++i) {
        out += i ? ", (" : "(";
        // Key before value, pair by pair, so Rust evaluates them in the order they are written.
        box_to(out, pairs[i].key, ctx, scope);
        out += ", ";
        box_to(out, pairs[i].value, ctx, scope);
        out += ")";
      }
      out += "], " + span_lit(e.span) + ")?";
      return;
    }
    // A kind without a case declines like any other unsupported form, so callers can tell it from
    // a real error with `is_native_decline`.
    default: decline("a boxed boundary expression");
  }
}

// Tries native code first and falls back to the boxed form if that declines. Expressions in
// `native_declined` skip the attempt, which would only decline again; this function reads the set
// and does not add to it.
void box_to(std::string& out, const Expr& e, Ctx& ctx, const Scope& scope) {
  if (!ctx.native_declined.contains(&e)) {
    try {
      // The native text comes back whole and is appended only on success, so a declined attempt
      // leaves `out` as it was.
      const Typed t = emit_expr(e, ctx, scope);
      out += box_expr(t.ty, t.text);
      return;
    } catch (const Stop& stop) {
      // Anything but a decline, such as a malformed string literal, must reach the caller; boxing
      // would otherwise hide it.
      if (!is_native_decline(stop)) throw;
    }
  }
  spanned(e.span, [&] { boxed_inner(out, e, ctx, scope); });
}

// Declines at the whole expression, with the caller's phrase, when it is not an array literal. The
// reference returned points into the syntax tree.
const syntax::List<syntax::ArrayElement>& literal_elements(const Expr& e, std::string_view not_literal) {
  const auto* a = e.kind.get_if<ExprKind::Array>();
  if (!a) decline(not_literal, e.span);
  return a->value;
}

// One element of a scalar array literal, native; a spread declines with
// `spread_phrase` at the whole literal.
Typed scalar_element(const Expr& literal, const syntax::ArrayElement& x, std::string_view spread_phrase, Ctx& ctx,
                     const Scope& scope) {
  if (x.is<syntax::ArrayElement::Spread>()) decline(spread_phrase, literal.span);
  return emit_expr(x.get<syntax::ArrayElement::Expr>().value, ctx, scope);
}

}  // namespace

// `failure` can hold other alternatives than an `EmitError`, hence `get_if`; those count as real
// failures, not as declines.
bool is_native_decline(const Stop& stop) {
  const auto* error = std::get_if<EmitError>(&stop.failure);
  return error && error->kind == EmitError::Kind::NativeDeclined;
}

// Remembered by address, so the expression must stay in place in its tree for as long as `ctx` is
// used.
void note_native_decline(Ctx& ctx, const Expr& e) { ctx.native_declined.insert(&e); }

// `out` is local, so when a form declines halfway its partial text is dropped as the exception
// passes through.
std::string emit_boxed_boundary_expr(const Expr& e, Ctx& ctx, const Scope& scope) {
  std::string out;
  box_to(out, e, ctx, scope);
  return out;
}

// Starts at the block form, with no native attempt on the block as a whole; its tail still gets
// one through `box_to`.
std::string emit_boxed_boundary_block(const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  std::string out;
  block(out, b, ctx, scope);
  return out;
}

std::string emit_boxed_boundary_block_value(const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  std::string out;
  block_value(out, b, ctx, scope);
  return out;
}

// Each element must compile natively to exactly `elem`. There is no fallback to a boxed element:
// its decline passes to the caller. An empty literal is accepted and gives `Value::array(vec![])`.
std::string emit_boxed_scalar_array(const Expr& e, NativeTy elem, Ctx& ctx, const Scope& scope) {
  std::string out;
  for (const syntax::ArrayElement& x : literal_elements(e, "a non-literal array boundary initializer")) {
    const Typed t = scalar_element(e, x, "a spread in an array boundary initializer", ctx, scope);
    if (t.ty != elem)
      decline("an array element whose type differs from the declared element",
              x.get<syntax::ArrayElement::Expr>().value.span);
    if (!out.empty()) out += ", ";
    out += box_expr(t.ty, t.text);
  }
  return "Value::array(vec![" + out + "])";
}

// The first element fixes the type and the others must match it, so an integer followed by a float
// declines at the float. An empty literal has no element to take a type from and declines, unlike
// in `emit_boxed_scalar_array`.
std::pair<std::string, NativeTy> emit_boxed_scalar_array_inferred(const Expr& e, Ctx& ctx, const Scope& scope) {
  const auto& items = literal_elements(e, "a non-literal native `for` array");
  if (items.empty()) decline("an empty native `for` array", e.span);
  std::string out;
  std::optional<NativeTy> elem;
  for (const syntax::ArrayElement& x : items) {
    const Typed t = scalar_element(e, x, "a spread in a native `for` array", ctx, scope);
    if (elem && t.ty != *elem)
      decline("mixed element types in a native `for` array", x.get<syntax::ArrayElement::Expr>().value.span);
    elem = t.ty;
    if (!out.empty()) out += ", ";
    out += box_expr(t.ty, t.text);
  }
  // `elem` is set here: the literal was not empty, and each element passed stored its type.
  return {"Value::array(vec![" + out + "])", *elem};
}

}  // namespace quarn::emit::native
