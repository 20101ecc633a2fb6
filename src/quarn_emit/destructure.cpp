// Destructuring `let`: one statement that evaluates the value once, checks
// its shape, and binds every name of a list, record or or-pattern as a
// tuple, or stops the program with the `let` mismatch fault. Patterns whose
// elements are all names or `_` read the elements directly; any other goes
// through the pattern tests. The names join the scope only after the value
// is emitted, so the value never sees them.
#include <utility>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {

using syntax::Pattern;
using syntax::PatternKind;

namespace {

// The fixed message of a value the pattern refuses, as a Rust literal.
constexpr std::string_view kQuotedValueMismatch = "\"`let` pattern did not match the value (§4)\"";

bool simple(const Pattern& p) { return p.kind.is<PatternKind::Binding>() || p.kind.is<PatternKind::Wildcard>(); }

bool simple_element(const syntax::ListPatternElem& el) {
  if (const auto* p = el.get_if<syntax::ListPatternElem::Pattern>()) return simple(p->value);
  const auto& rest = el.get<syntax::ListPatternElem::Rest>().value;
  return !rest || simple(*rest);
}

bool simple_field(const syntax::RecordPatternField& f) { return !f.pattern || simple(*f.pattern); }

// The name a simple element binds: none for `_`.
std::optional<std::string_view> flat_name(const Emitter& e, const Pattern& sub) {
  if (sub.kind.is<PatternKind::Wildcard>()) return std::nullopt;
  if (const auto* b = sub.kind.get_if<PatternKind::Binding>()) return e.text(b->value.span);
  refuse("destructuring let element");
}

// ---- The flat forms: each name read straight from the array or record.
// The elements of a list in binding order (those before the rest, those
// after it, then the rest), each with the name it binds.
template <class F>
void flat_list_each(const Emitter& e, std::span<const syntax::ListPatternElem> elements,
                    std::optional<size_t> rest_at, F&& f) {
  auto at = [&](size_t i) -> const Pattern& { return elements[i].get<syntax::ListPatternElem::Pattern>().value; };
  const size_t n = elements.size();
  const size_t before = rest_at ? *rest_at : n;
  for (size_t i = 0; i < before; ++i)
    if (auto name = flat_name(e, at(i))) f(*name, i);
  if (!rest_at) return;
  for (size_t i = before + 1; i < n; ++i)
    if (auto name = flat_name(e, at(i))) f(*name, i);
  if (const auto& rest = elements[before].get<syntax::ListPatternElem::Rest>().value)
    if (auto name = flat_name(e, *rest)) f(*name, before);
}

// The record's fields in order, each with the name it binds.
template <class F>
void flat_record_each(const Emitter& e, std::span<const syntax::RecordPatternField> fields, F&& f) {
  for (const syntax::RecordPatternField& field : fields) {
    const std::string_view key = e.text(field.name.span);
    std::optional<std::string_view> name = field.pattern ? flat_name(e, *field.pattern) : key;
    if (name) f(*name, key);
  }
}

// A number written as decimal digits, without a string of its own.
class Decimal {
 public:
  explicit Decimal(size_t n) {
    char* end = buf_ + sizeof buf_;
    char* p = end;
    do *--p = static_cast<char>('0' + n % 10);
    while (n /= 10);
    start_ = static_cast<uint8_t>(p - buf_);
  }
  std::string_view view() const { return std::string_view(buf_ + start_, sizeof buf_ - start_); }

 private:
  char buf_[20];
  uint8_t start_;
};

// The statement that stops the program with the `let` mismatch fault at `site`.
void put_fail(Arena& o, Rope& out, std::string_view site) {
  o.put(out, "return Err(fault(codes::GUARD_TYPE, ", kQuotedValueMismatch, ", ", site, "));");
}

// The shape test and the tuple of reads of a flat list pattern, after
// `let __dv = V; `.
void flat_list_body(const Emitter& e, Arena& o, Rope& out, std::span<const syntax::ListPatternElem> elements,
                    std::optional<size_t> rest_at, std::string_view site) {
  const size_t n = elements.size();
  o.put(out, "let Value::Array(__di) = &__dv else { ");
  put_fail(o, out, site);
  o.put(out, " }; let __db = __di.borrow();");
  if (!rest_at) {
    o.put(out, " if __db.len() != ", Decimal(n).view(), " { ");
    put_fail(o, out, site);
    o.put(out, " }");
  } else {
    o.put(out, " let __dn = __db.len(); let _ = __dn;");
    if (n > 1) {
      o.put(out, " if __dn < ", Decimal(n - 1).view(), " { ");
      put_fail(o, out, site);
      o.put(out, " }");
    }
  }
  const size_t before = rest_at ? *rest_at : n;
  const Decimal after(rest_at ? n - before - 1 : 0);
  size_t count = 0;
  o.put(out, " (");
  flat_list_each(e, elements, rest_at, [&](std::string_view, size_t i) {
    if (count++) o.put(out, ", ");
    if (i < before) o.put(out, "__db[", Decimal(i).view(), "].clone()");
    else if (i > before) o.put(out, "__db[__dn - ", after.view(), " + ", Decimal(i - before - 1).view(), "].clone()");
    else o.put(out, "Value::array(__db[", Decimal(before).view(), "..__dn - ", after.view(), "].to_vec())");
  });
  o.put(out, count == 1 ? ",)" : ")");
}

// The shape test and the tuple of reads of a flat record pattern.
void flat_record_body(const Emitter& e, Arena& o, Rope& out, std::span<const syntax::RecordPatternField> fields,
                      std::string_view site) {
  std::string key;
  auto quoted = [&](std::string_view field) -> const std::string& {
    key.clear();
    append_quoted(key, field);
    return key;
  };
  o.put(out, fields.empty() ? "let Value::Record(_) = &__dv else { " : "let Value::Record(__dm) = &__dv else { ");
  put_fail(o, out, site);
  o.put(out, " };");
  if (!fields.empty()) {
    o.put(out, " if !(");
    for (size_t i = 0; i < fields.size(); ++i)
      o.put(out, i ? " && __dm.contains_key(" : "__dm.contains_key(", quoted(e.text(fields[i].name.span)), ")");
    o.put(out, ") { ");
    put_fail(o, out, site);
    o.put(out, " }");
  }
  size_t count = 0;
  o.put(out, " (");
  flat_record_each(e, fields, [&](std::string_view, std::string_view field) {
    if (count++) o.put(out, ", ");
    o.put(out, "__dm[", quoted(field), "].clone()");
  });
  o.put(out, count == 1 ? ",)" : ")");
}

// The tuple of the mangled names, as `put_tuple` writes it.
void put_view_tuple(Arena& o, Rope& out, std::span<const std::string_view> names) {
  o.put(out, "(");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) o.put(out, ", ");
    o.put(out, Mangled{names[i]});
  }
  o.put(out, names.size() == 1 ? ",)" : ")");
}

}  // namespace

Rope Emitter::destructure_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, Scope& scope,
                              size_t scope_start, bool in_loop, const NameSet& captured) {
  Arena& o = arena_;
  const Pattern& p = l.pattern;
  try {
    if (l.mutable_) refuse("mutable destructuring let");
    const SpanText site(s.span);
    const auto* list = p.kind.get_if<PatternKind::List>();
    const auto* record = p.kind.get_if<PatternKind::Record>();
    if (!list && !record && !p.kind.is<PatternKind::Or>()) refuse("binding pattern");
    size_t rests = 0, rest_at = 0;
    bool flat = !p.kind.is<PatternKind::Or>();
    if (list) {
      for (size_t i = 0; i < list->value.size(); ++i) {
        if (list->value[i].is<syntax::ListPatternElem::Rest>()) rest_at = i, ++rests;
        flat &= simple_element(list->value[i]);
      }
      if (rests > 1) refuse("destructuring let shape");
    } else if (record) {
      for (const syntax::RecordPatternField& f : record->value) flat &= simple_field(f);
    }
    const std::optional<size_t> rest = rests ? std::optional<size_t>(rest_at) : std::nullopt;
    // The source names in binding order, views of the module's text.
    std::vector<std::string_view> views;
    Rope body;  // the nested form's text after `let __dv = V;`
    if (flat) {
      views.reserve(list ? list->value.size() : record->value.size());
      auto add = [&](std::string_view name, auto) { views.push_back(name); };
      if (list) flat_list_each(*this, list->value, rest, add);
      else flat_record_each(*this, record->value, add);
    } else {
      std::string fail = "return Err(fault(codes::GUARD_TYPE, ";
      fail.append(kQuotedValueMismatch).append(", ").append(site.view()).append("));");
      body = nested_destructure(p, rest, std::string(site.view()), fail, in_loop, scope, views);
    }
    // Each name once, none of the current block's, none a closure of the
    // block captured before.
    auto check = [&](const auto& all) {
      for (size_t i = 0; i < all.size(); ++i) {
        const std::string_view name = all[i];
        for (size_t j = 0; j < i; ++j)
          if (all[j] == name) refuse("same-scope redeclaration");
        if (scope.lookup_level(scope_start, name)) refuse("same-scope redeclaration");
        if (captured.contains(name)) refuse("declaration shadows a captured binding");
      }
    };
    check(views);
    Nest nest(*this, s.span);
    // Written in output order: the names are known before the value.
    Rope out = o.text("    let ");
    put_view_tuple(o, out, views);
    o.put(out, " = { let __dv = ");
    o.put(out, expr(l.value, scope, in_loop));
    o.put(out, "; ");
    if (!flat) o.put(out, body);
    else if (list) flat_list_body(*this, o, out, list->value, rest, site);
    else flat_record_body(*this, o, out, record->value, site);
    o.put(out, " };\n");
    for (std::string_view name : views) scope.push(name, Bind::Plain);
    return out;
  } catch (Stop& stop) {
    if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = p.span;
    throw;
  }
}

// ---- The nested form: the pattern tests of each element, under one
// condition, the names they bind in `names`.

Rope Emitter::nested_destructure(const Pattern& p, std::optional<size_t> rest_at, const std::string& site,
                                 const std::string& fail, bool in_loop, Scope& scope,
                                 std::vector<std::string_view>& names) {
  Arena& o = arena_;
  // Every element's tests and binding statements, in one condition and one
  // run of statements.
  PatternParts parts;
  uint32_t counter = 0;
  auto element = [&](const Pattern& sub, const std::string& place) {
    with_span(sub.span, [&] { subpattern(sub, place, names, site, counter, in_loop, scope, parts); });
  };
  std::string outer;
  if (p.kind.is<PatternKind::Or>()) {
    subpattern(p, "__dv", names, site, counter, in_loop, scope, parts);
  } else if (const auto* list = p.kind.get_if<PatternKind::List>()) {
    outer = "Value::Array(__db)";
    const auto& elements = list->value;
    const size_t n = elements.size();
    auto at = [&](size_t i) -> const Pattern& { return elements[i].get<syntax::ListPatternElem::Pattern>().value; };
    if (!rest_at) {
      o.put(parts.test(o), "__db.borrow().len() == ", std::to_string(n));
      for (size_t i = 0; i < n; ++i) element(at(i), "__db.borrow()[" + std::to_string(i) + "]");
    } else {
      const size_t before = *rest_at, after = n - before - 1;
      if (n > 1) o.put(parts.test(o), "__db.borrow().len() >= ", std::to_string(n - 1));
      for (size_t i = 0; i < before; ++i) element(at(i), "__db.borrow()[" + std::to_string(i) + "]");
      for (size_t j = 0; j < after; ++j)
        element(at(before + 1 + j),
                "__db.borrow()[__db.borrow().len() - " + std::to_string(after) + " + " + std::to_string(j) + "]");
      if (const auto& rest = elements[before].get<syntax::ListPatternElem::Rest>().value)
        element(*rest, "Value::array(__db.borrow()[" + std::to_string(before) + "..__db.borrow().len() - " +
                           std::to_string(after) + "].to_vec())");
    }
  } else {
    outer = "Value::Record(__dm)";
    for (const syntax::RecordPatternField& f : p.kind.get<PatternKind::Record>().value) {
      const std::string_view field = text(f.name.span);
      const std::string key = quote(field);
      o.put(parts.test(o), "__dm.contains_key(", key, ")");
      if (f.pattern) {
        element(*f.pattern, "__dm[" + key + "]");
      } else {
        names.emplace_back(field);
        o.put(parts.bind(o), "let ", Mangled{field}, " = __dm[", key, "].clone();");
      }
    }
  }
  Rope out = o.text("if ");
  if (!outer.empty()) o.put(out, "let ", outer, " = &__dv && ");
  if (parts.test_count) o.put(out, parts.tests);
  else o.put(out, "true");
  o.put(out, " { ", parts.binds, " ");
  put_view_tuple(o, out, names);
  o.put(out, " } else { ", fail, " }");
  return out;
}

}  // namespace quarn::emit
