// Structural records and the collection literals: each evaluates its parts
// in source order and hands them to the value core's constructor, so
// duplicate names and keys, spreads of the wrong kind and unhashable members
// fault exactly as in the interpreter.
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

// Source order, duplicates kept: the runtime record orders the fields and a
// later duplicate wins there, as in the interpreter. Each construct below is
// written in output order: its head before its parts are emitted, so its
// text lies in one run.
void Emitter::field_pairs_into(Rope& out, std::span<const syntax::FieldInit> fields, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  bool first = true;
  for (const syntax::FieldInit& f : fields) {
    o.put(out, first ? "(" : ", (", QuotedText{text(f.name.span)}, ".to_string(), ");
    put_expr(out, f.value, scope, in_loop);
    o.put(out, ")");
    first = false;
  }
}

Rope Emitter::record_literal(const Expr& e, const ExprKind::RecordLiteral& r, Scope& scope, bool in_loop) {
  Nest nest(*this, e.span), pair(*this, e.span);
  Rope out = arena_.text("Value::record([");
  field_pairs_into(out, r.fields, scope, in_loop);
  arena_.put(out, "])");
  return out;
}

Rope Emitter::record_update(const Expr& e, const ExprKind::RecordUpdate& u, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const Expr& base = *u.base;
  const SpanText s(e.span);
  // A spread needs a declared record: the update faults when it runs, and
  // nothing of it is evaluated.
  if (u.spread)
    return o.cat("{ let __v: Value = return Err(fault(codes::GUARD_TYPE, ",
                 quote("record spread `...` needs a declared record; `" + std::string(text(base.span)) +
                       "` is not one"),
                 ", ", s, ")); __v }");
  Nest block(*this, e.span), merge(*this, e.span), pair(*this, e.span);
  // The base is checked before any field value runs.
  Rope out = o.text("{ let __base = record_update_base(");
  put_expr(out, base, scope, in_loop);
  o.put(out, ", ", s, ")?; record_update_merge(__base, vec![");
  field_pairs_into(out, u.fields, scope, in_loop);
  o.put(out, "], ", s, ")? }");
  return out;
}

Rope Emitter::array_literal(const Expr& e, std::span<const syntax::ArrayElement> elements, Scope& scope,
                            bool in_loop) {
  Arena& o = arena_;
  bool spread = false;
  for (const syntax::ArrayElement& el : elements) spread |= el.is<syntax::ArrayElement::Spread>();
  Nest nest(*this, e.span);
  if (!spread) {
    Rope out = o.text("Value::array(vec![");
    bool first = true;
    for (const syntax::ArrayElement& el : elements) {
      if (!first) o.put(out, ", ");
      put_expr(out, el.get<syntax::ArrayElement::Expr>().value, scope, in_loop);
      first = false;
    }
    o.put(out, "])");
    return out;
  }
  // Elements are pushed in source order, so the first failing one faults.
  const SpanText s(e.span);
  Nest block(*this, e.span);
  Rope out = o.text("{ let mut __acc = Vec::new(); ");
  for (const syntax::ArrayElement& el : elements) {
    if (const auto* x = el.get_if<syntax::ArrayElement::Expr>()) {
      o.put(out, "grow_push(&mut __acc, ");
      put_expr(out, x->value, scope, in_loop);
      o.put(out, ")?; ");
    } else {
      o.put(out, "array_spread_extend(&mut __acc, ");
      put_expr(out, el.get<syntax::ArrayElement::Spread>().value, scope, in_loop);
      o.put(out, ", ", s, ")?; ");
    }
  }
  o.put(out, "Value::array(__acc) }");
  return out;
}

Rope Emitter::set_literal(const Expr& e, std::span<const Expr> items, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest nest(*this, e.span);
  Rope out = o.text("builtin_set_of(vec![");
  bool first = true;
  for (const Expr& x : items) {
    if (!first) o.put(out, ", ");
    put_expr(out, x, scope, in_loop);
    first = false;
  }
  o.put(out, "], ", SpanText(e.span), ")?");
  return out;
}

Rope Emitter::map_literal(const Expr& e, std::span<const syntax::MapEntry> entries, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest nest(*this, e.span), pair(*this, e.span);
  Rope out = o.text("builtin_map_of(vec![");
  bool first = true;
  for (const syntax::MapEntry& entry : entries) {
    o.put(out, first ? "(" : ", (");
    put_expr(out, entry.key, scope, in_loop);
    o.put(out, ", ");
    put_expr(out, entry.value, scope, in_loop);
    o.put(out, ")");
    first = false;
  }
  o.put(out, "], ", SpanText(e.span), ")?");
  return out;
}

}  // namespace quarn::emit
