// Structural records and the collection literals: each evaluates its parts
// in source order and hands them to the value core's constructor, so
// duplicate names and keys, spreads of the wrong kind and unhashable members
// fault exactly as in the interpreter.
#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

namespace {

// `, ` between the items of a list being written.
void separate(Arena& o, Rope& list, bool& first) {
  if (!first) o.append(list, ", ");
  first = false;
}

}  // namespace

// Source order, duplicates kept: the runtime record orders the fields and a
// later duplicate wins there, as in the interpreter.
Rope Emitter::field_pairs(std::span<const syntax::FieldInit> fields, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Rope pairs;
  bool first = true;
  for (const syntax::FieldInit& f : fields) {
    const std::string_view name = text(f.name.span);
    Rope v = expr(f.value, scope, in_loop);
    separate(o, pairs, first);
    o.append(pairs, o.cat("(", quote(name), ".to_string(), ", v, ")"));
  }
  return pairs;
}

Rope Emitter::record_literal(const Expr& e, const ExprKind::RecordLiteral& r, Scope& scope, bool in_loop) {
  Nest nest(*this, e.span), pair(*this, e.span);
  Rope pairs = field_pairs(r.fields, scope, in_loop);
  return arena_.cat("Value::record([", pairs, "])");
}

Rope Emitter::record_update(const Expr& e, const ExprKind::RecordUpdate& u, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  const Expr& base = *u.base;
  const std::string s = span_text(e.span);
  // A spread needs a declared record: the update faults when it runs, and
  // nothing of it is evaluated.
  if (u.spread)
    return o.cat("{ let __v: Value = return Err(fault(codes::GUARD_TYPE, ",
                 quote("record spread `...` needs a declared record; `" + std::string(text(base.span)) +
                       "` is not one"),
                 ", ", s, ")); __v }");
  Nest block(*this, e.span), merge(*this, e.span), pair(*this, e.span);
  Rope b = expr(base, scope, in_loop);
  Rope pairs = field_pairs(u.fields, scope, in_loop);
  // The base is checked before any field value runs.
  return o.cat("{ let __base = record_update_base(", b, ", ", s, ")?; record_update_merge(__base, vec![", pairs,
               "], ", s, ")? }");
}

Rope Emitter::array_literal(const Expr& e, std::span<const syntax::ArrayElement> elements, Scope& scope,
                            bool in_loop) {
  Arena& o = arena_;
  bool spread = false;
  for (const syntax::ArrayElement& el : elements) spread |= el.is<syntax::ArrayElement::Spread>();
  Nest nest(*this, e.span);
  if (!spread) {
    Rope items;
    bool first = true;
    for (const syntax::ArrayElement& el : elements) {
      Rope v = expr(el.get<syntax::ArrayElement::Expr>().value, scope, in_loop);
      separate(o, items, first);
      o.append(items, v);
    }
    return o.cat("Value::array(vec![", items, "])");
  }
  // Elements are pushed in source order, so the first failing one faults.
  const std::string s = span_text(e.span);
  Nest block(*this, e.span);
  Rope stmts = o.text("let mut __acc = Vec::new(); ");
  for (const syntax::ArrayElement& el : elements) {
    if (const auto* x = el.get_if<syntax::ArrayElement::Expr>())
      o.append(stmts, o.cat("__acc.push(", expr(x->value, scope, in_loop), "); "));
    else
      o.append(stmts, o.cat("array_spread_extend(&mut __acc, ", expr(el.get<syntax::ArrayElement::Spread>().value,
                                                                      scope, in_loop),
                            ", ", s, ")?; "));
  }
  return o.cat("{ ", stmts, "Value::array(__acc) }");
}

Rope Emitter::set_literal(const Expr& e, std::span<const Expr> items, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest nest(*this, e.span);
  Rope list;
  bool first = true;
  for (const Expr& x : items) {
    Rope v = expr(x, scope, in_loop);
    separate(o, list, first);
    o.append(list, v);
  }
  return o.cat("builtin_set_of(vec![", list, "], ", span_text(e.span), ")?");
}

Rope Emitter::map_literal(const Expr& e, std::span<const syntax::MapEntry> entries, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  Nest nest(*this, e.span), pair(*this, e.span);
  Rope list;
  bool first = true;
  for (const syntax::MapEntry& entry : entries) {
    Rope k = expr(entry.key, scope, in_loop);
    Rope v = expr(entry.value, scope, in_loop);
    separate(o, list, first);
    o.append(list, o.cat("(", k, ", ", v, ")"));
  }
  return o.cat("builtin_map_of(vec![", list, "], ", span_text(e.span), ")?");
}

}  // namespace quarn::emit
