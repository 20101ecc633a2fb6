// The boxed boundary's expressions: each expression native code cannot
// compute on scalars becomes one Rust expression of type `Value` over the
// value core's leaves; its native sub-expressions stay native and are boxed.
#include "quarn_emit/native/boundary.h"

#include "quarn_emit/rust_text.h"
#include "quarn_value/constructors.h"

namespace quarn::emit::native {

using syntax::BinaryOp;
using syntax::Expr;
using syntax::ExprKind;

namespace {

std::string box(const Expr& e, Ctx& ctx, const Scope& scope) { return emit_boxed_boundary_expr(e, ctx, scope); }

std::string decoded_run(diag::Span run, const Ctx& ctx, diag::Span literal) {
  std::string out;
  if (!value::decode_escapes(ctx.text_of(run), out, diag::Span{}))
    throw Stop{EmitError{EmitError::Kind::MalformedLiteral, "string escape", literal}};
  return out;
}

std::string string_literal(const Expr& e, const syntax::StringLit& s, Ctx& ctx, const Scope& scope) {
  using Part = syntax::StringPart;
  if (!s.tag) {
    std::string pieces;
    for (const Part& p : s.parts) {
      if (const auto* run = p.get_if<Part::Text>()) pieces += "__s.push_str(" + quote(decoded_run(run->value, ctx, e.span)) + "); ";
      else pieces += "__s.push_str(&render(&(" + box(p.get<Part::Interpolation>().value, ctx, scope) + "))); ";
    }
    return "{ let mut __s = String::new(); " + pieces + "Value::str(__s) }";
  }
  std::string runs, values, current;
  for (const Part& p : s.parts) {
    if (const auto* run = p.get_if<Part::Text>()) {
      current += decoded_run(run->value, ctx, e.span);
      continue;
    }
    runs += quote(current) + ".to_string(), ";
    current.clear();
    if (!values.empty()) values += ", ";
    values += box(p.get<Part::Interpolation>().value, ctx, scope);
  }
  runs += quote(current) + ".to_string()";
  return "make_template(" + quote(ctx.text_of(*s.tag)) + ".to_string(), vec![" + runs + "], vec![" + values + "])";
}

std::string identifier(const Expr& e, const Ctx& ctx, const Scope& scope) {
  const std::string_view name = ctx.text_of(e.span);
  if (name == "None" && !find_local(scope, name)) return "Value::None";
  const NativeLocal* l = find_local(scope, name);
  if (!l) decline("a boxed boundary free identifier");
  if (l->repr.kind == LocalKind::Scalar) decline("a boxed boundary identifier");
  return mangle(name) + ".clone()";
}

std::string if_expr(const Expr& e, const ExprKind::If& i, Ctx& ctx, const Scope& scope) {
  std::string out = "if condition_bool(&(" + box(*i.cond, ctx, scope) + "), \"if\", " + span_lit(e.span) + ")? " +
                    spanned(i.then_block->span, [&] { return emit_boxed_boundary_block(*i.then_block, ctx, scope); }) +
                    " else ";
  if (!i.else_branch) return out + "{ Value::Unit }";
  const Expr& other = **i.else_branch;
  if (other.kind.is<ExprKind::If>()) return out + box(other, ctx, scope);
  if (const auto* b = other.kind.get_if<ExprKind::Block>())
    return out + "{ " + spanned(other.span, [&] { return emit_boxed_boundary_block_value(*b->value, ctx, scope); }) + " }";
  return out + "{ " + box(other, ctx, scope) + " }";
}

std::string short_circuit(const Expr& e, const ExprKind::Binary& b, Ctx& ctx, const Scope& scope) {
  std::string_view op;
  switch (b.op) {
    case BinaryOp::And: op = "BinaryOp::And"; break;
    case BinaryOp::Or: op = "BinaryOp::Or"; break;
    case BinaryOp::Coalesce: op = "BinaryOp::Coalesce"; break;
    default: decline("a boxed boundary expression");
  }
  std::string lhs = box(*b.lhs, ctx, scope);
  std::string rhs = box(*b.rhs, ctx, scope);
  return "{ let __lhs = " + lhs + "; match short_circuit_lhs(__lhs, " + std::string(op) + ", " + span_lit(e.span) +
         ")? { Some(__v) => __v, None => " + rhs + ", } }";
}

std::string record_literal(const ExprKind::RecordLiteral& r, Ctx& ctx, const Scope& scope) {
  std::string fields;
  for (const syntax::FieldInit& f : r.fields) {
    if (!fields.empty()) fields += ", ";
    fields += "(" + quote(ctx.text_of(f.name.span)) + ".to_string(), " + box(f.value, ctx, scope) + ")";
  }
  return "Value::record([" + fields + "])";
}

std::string record_update(const Expr& e, const ExprKind::RecordUpdate& u, Ctx& ctx, const Scope& scope) {
  if (u.spread) decline("a boxed boundary nominal record update");
  const std::string at = span_lit(e.span);
  std::string out = "{ let __base = record_update_base(" + box(*u.base, ctx, scope) + ", " + at + ")?; ";
  std::string entries;
  for (size_t i = 0; i < u.fields.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "let __f" + n + ": Value = " + box(u.fields[i].value, ctx, scope) + "; ";
    if (i) entries += ", ";
    entries += "(" + quote(ctx.text_of(u.fields[i].name.span)) + ".to_string(), __f" + n + ")";
  }
  return out + "record_update_merge(__base, vec![" + entries + "], " + at + ")? }";
}

std::string array_literal(const Expr& e, const syntax::List<syntax::ArrayElement>& items, Ctx& ctx,
                          const Scope& scope) {
  using Elem = syntax::ArrayElement;
  bool spread = false;
  for (const Elem& x : items) spread = spread || x.is<Elem::Spread>();
  std::string out;
  if (!spread) {
    for (const Elem& x : items) {
      if (!out.empty()) out += ", ";
      out += box(x.get<Elem::Expr>().value, ctx, scope);
    }
    return "Value::array(vec![" + out + "])";
  }
  for (const Elem& x : items) {
    if (const auto* s = x.get_if<Elem::Spread>())
      out += "array_spread_extend(&mut __items, " + box(s->value, ctx, scope) + ", " + span_lit(e.span) + ")?; ";
    else out += "__items.push(" + box(x.get<Elem::Expr>().value, ctx, scope) + "); ";
  }
  return "{ let mut __items: Vec<Value> = Vec::new(); " + out + "Value::array(__items) }";
}

std::string boxed_inner(const Expr& e, Ctx& ctx, const Scope& scope) {
  using Tag = ExprKind::Tag;
  const std::string at = span_lit(e.span);
  switch (e.kind.tag()) {
    case Tag::Null: return "Value::Null";
    case Tag::String: return string_literal(e, e.kind.get<ExprKind::String>().value, ctx, scope);
    case Tag::Ident: return identifier(e, ctx, scope);
    case Tag::Paren: return box(*e.kind.get<ExprKind::Paren>().value, ctx, scope);
    case Tag::Block: return emit_boxed_boundary_block(*e.kind.get<ExprKind::Block>().value, ctx, scope);
    case Tag::If: return if_expr(e, e.kind.get<ExprKind::If>(), ctx, scope);
    case Tag::Call: {
      const auto& c = e.kind.get<ExprKind::Call>();
      return emit_boxed_boundary_call(*c.callee, c.args, ctx, scope, e.span);
    }
    case Tag::Member: {
      const auto& m = e.kind.get<ExprKind::Member>();
      return "member_value_required(&(" + box(*m.object, ctx, scope) + "), " + quote(ctx.text_of(m.field.span)) +
             ", " + at + ")?";
    }
    case Tag::Index: {
      const auto& x = e.kind.get<ExprKind::Index>();
      std::string object = box(*x.object, ctx, scope);
      return "index_value(" + object + ", " + box(*x.index, ctx, scope) + ", " + at + ")?";
    }
    case Tag::OptionalAccess: {
      const auto& m = e.kind.get<ExprKind::OptionalAccess>();
      return "optional_member(" + box(*m.object, ctx, scope) + ", " + quote(ctx.text_of(m.field.span)) + ", " + at +
             ")?";
    }
    case Tag::Binary: return short_circuit(e, e.kind.get<ExprKind::Binary>(), ctx, scope);
    case Tag::RecordLiteral: return record_literal(e.kind.get<ExprKind::RecordLiteral>(), ctx, scope);
    case Tag::RecordUpdate: return record_update(e, e.kind.get<ExprKind::RecordUpdate>(), ctx, scope);
    case Tag::Array: return array_literal(e, e.kind.get<ExprKind::Array>().value, ctx, scope);
    case Tag::SetLiteral: {
      std::string items;
      for (const Expr& x : e.kind.get<ExprKind::SetLiteral>().value) {
        if (!items.empty()) items += ", ";
        items += box(x, ctx, scope);
      }
      return "builtin_set_of(vec![" + items + "], " + at + ")?";
    }
    case Tag::MapLiteral: {
      std::string pairs;
      for (const syntax::MapEntry& p : e.kind.get<ExprKind::MapLiteral>().value) {
        if (!pairs.empty()) pairs += ", ";
        std::string key = box(p.key, ctx, scope);
        pairs += "(" + key + ", " + box(p.value, ctx, scope) + ")";
      }
      return "builtin_map_of(vec![" + pairs + "], " + at + ")?";
    }
    default: decline("a boxed boundary expression");
  }
}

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

bool is_native_decline(const Stop& stop) {
  const auto* error = std::get_if<EmitError>(&stop.failure);
  return error && error->kind == EmitError::Kind::NativeDeclined;
}

void note_native_decline(Ctx& ctx, const Expr& e) { ctx.native_declined.insert(&e); }

std::string emit_boxed_boundary_expr(const Expr& e, Ctx& ctx, const Scope& scope) {
  if (!ctx.native_declined.contains(&e)) {
    try {
      const Typed t = emit_expr(e, ctx, scope);
      return box_expr(t.ty, t.text);
    } catch (const Stop& stop) {
      if (!is_native_decline(stop)) throw;
    }
  }
  return spanned(e.span, [&] { return boxed_inner(e, ctx, scope); });
}

std::string emit_boxed_boundary_block(const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  return "{ " + emit_boxed_boundary_block_value(b, ctx, scope) + " }";
}

std::string emit_boxed_boundary_block_value(const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  if (!b.stmts.empty()) decline("a boxed boundary block with statements");
  return b.tail ? box(**b.tail, ctx, scope) : "Value::Unit";
}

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
  return {"Value::array(vec![" + out + "])", *elem};
}

}  // namespace quarn::emit::native
