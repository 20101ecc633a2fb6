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

constexpr std::string_view kValueMismatch = "`let` pattern did not match the value (§4)";

// (source name, the Rust text that reads its value), in binding order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

bool simple(const Pattern& p) { return p.kind.is<PatternKind::Binding>() || p.kind.is<PatternKind::Wildcard>(); }

bool simple_element(const syntax::ListPatternElem& el) {
  if (const auto* p = el.get_if<syntax::ListPatternElem::Pattern>()) return simple(p->value);
  const auto& rest = el.get<syntax::ListPatternElem::Rest>().value;
  return !rest || simple(*rest);
}

bool simple_field(const syntax::RecordPatternField& f) { return !f.pattern || simple(*f.pattern); }

// The name a simple element binds: none for `_`.
std::optional<std::string> flat_name(const Emitter& e, const Pattern& sub) {
  if (sub.kind.is<PatternKind::Wildcard>()) return std::nullopt;
  if (const auto* b = sub.kind.get_if<PatternKind::Binding>()) return std::string(e.text(b->value.span));
  refuse("destructuring let element");
}


// ---- The flat forms: each name read straight from the array or record.

Pairs flat_list(const Emitter& e, std::span<const syntax::ListPatternElem> elements, std::optional<size_t> rest_at) {
  Pairs pairs;
  auto element = [&](size_t i, std::string read) {
    if (auto name = flat_name(e, elements[i].get<syntax::ListPatternElem::Pattern>().value))
      pairs.emplace_back(std::move(*name), std::move(read));
  };
  const size_t n = elements.size();
  if (!rest_at) {
    for (size_t i = 0; i < n; ++i) element(i, "__db[" + std::to_string(i) + "].clone()");
    return pairs;
  }
  const size_t before = *rest_at, after = n - before - 1;
  for (size_t i = 0; i < before; ++i) element(i, "__db[" + std::to_string(i) + "].clone()");
  for (size_t j = 0; j < after; ++j)
    element(before + 1 + j, "__db[__dn - " + std::to_string(after) + " + " + std::to_string(j) + "].clone()");
  if (const auto& rest = elements[before].get<syntax::ListPatternElem::Rest>().value)
    if (auto name = flat_name(e, *rest))
      pairs.emplace_back(std::move(*name), "Value::array(__db[" + std::to_string(before) + "..__dn - " +
                                               std::to_string(after) + "].to_vec())");
  return pairs;
}

std::string flat_list_shape(size_t n, std::optional<size_t> rest_at, const std::string& fail) {
  const std::string head = "let Value::Array(__di) = &__dv else { " + fail + " }; let __db = __di.borrow();";
  if (!rest_at) return head + " if __db.len() != " + std::to_string(n) + " { " + fail + " }";
  std::string shape = head + " let __dn = __db.len(); let _ = __dn;";
  if (n > 1) shape += " if __dn < " + std::to_string(n - 1) + " { " + fail + " }";
  return shape;
}

Pairs flat_record(const Emitter& e, std::span<const syntax::RecordPatternField> fields) {
  Pairs pairs;
  for (const syntax::RecordPatternField& f : fields) {
    const std::string_view field = e.text(f.name.span);
    std::optional<std::string> name = f.pattern ? flat_name(e, *f.pattern) : std::string(field);
    if (name) pairs.emplace_back(std::move(*name), "__dm[" + quote(field) + "].clone()");
  }
  return pairs;
}

std::string flat_record_shape(const Emitter& e, std::span<const syntax::RecordPatternField> fields,
                              const std::string& fail) {
  std::string conditions;
  for (const syntax::RecordPatternField& f : fields)
    conditions += (conditions.empty() ? "" : " && ") + ("__dm.contains_key(" + quote(e.text(f.name.span)) + ")");
  std::string shape = "let Value::Record(" + std::string(fields.empty() ? "_" : "__dm") + ") = &__dv else { " + fail + " };";
  if (!conditions.empty()) shape += " if !(" + conditions + ") { " + fail + " }";
  return shape;
}

}  // namespace

Rope Emitter::destructure_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, Scope& scope,
                              size_t scope_start, bool in_loop, const NameSet& captured) {
  const Pattern& p = l.pattern;
  try {
    if (l.mutable_) refuse("mutable destructuring let");
    const std::string fail =
        "return Err(fault(codes::GUARD_TYPE, " + quote(kValueMismatch) + ", " + span_text(s.span) + "));";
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
    std::vector<std::string> names;  // source names, in binding order
    Rope body;                       // what follows `let __dv = V;`
    if (flat) {
      Pairs pairs = list ? flat_list(*this, list->value, rests ? std::optional<size_t>(rest_at) : std::nullopt)
                         : flat_record(*this, record->value);
      std::vector<std::string> reads;
      for (auto& [name, read] : pairs) {
        names.push_back(std::move(name));
        reads.push_back(std::move(read));
      }
      body = arena_.cat(list ? flat_list_shape(list->value.size(), rests ? std::optional<size_t>(rest_at) : std::nullopt, fail)
                             : flat_record_shape(*this, record->value, fail),
                        " ", tuple_text(reads));
    } else {
      body = nested_destructure(p, rests ? std::optional<size_t>(rest_at) : std::nullopt, span_text(s.span), fail,
                                in_loop, scope, names);
    }
    // Each name once, none of the current block's, none a closure of the
    // block captured before.
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = 0; j < i; ++j)
        if (names[j] == names[i]) refuse("same-scope redeclaration");
      if (scope.lookup_level(scope_start, names[i])) refuse("same-scope redeclaration");
      if (captured.contains(names[i])) refuse("declaration shadows a captured binding");
    }
    Nest nest(*this, s.span);
    Rope value = expr(l.value, scope, in_loop);
    std::vector<std::string> mangled;
    for (std::string& name : names) {
      mangled.push_back(mangle(name));
      scope.push(std::move(name), Bind::Plain);
    }
    return arena_.cat("    let ", tuple_text(mangled), " = { let __dv = ", value, "; ", body, " };\n");
  } catch (Stop& stop) {
    if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = p.span;
    throw;
  }
}

// ---- The nested form: the pattern tests of each element, under one
// condition, the names they bind in `names`.

Rope Emitter::nested_destructure(const Pattern& p, std::optional<size_t> rest_at, const std::string& site,
                                 const std::string& fail, bool in_loop, Scope& scope, std::vector<std::string>& names) {
  Arena& o = arena_;
  std::vector<Rope> tests, binds;
  uint32_t counter = 0;
  auto element = [&](const Pattern& sub, const std::string& place) {
    PatternParts parts = emit_subpattern(sub, place, names, site, counter, in_loop, scope);
    tests.insert(tests.end(), parts.tests.begin(), parts.tests.end());
    binds.insert(binds.end(), parts.binds.begin(), parts.binds.end());
  };
  std::string outer;
  if (p.kind.is<PatternKind::Or>()) {
    PatternParts parts = emit_subpattern_inner(p, "__dv", names, site, counter, in_loop, scope);
    tests = std::move(parts.tests);
    binds = std::move(parts.binds);
  } else if (const auto* list = p.kind.get_if<PatternKind::List>()) {
    outer = "Value::Array(__db)";
    const auto& elements = list->value;
    const size_t n = elements.size();
    auto at = [&](size_t i) -> const Pattern& { return elements[i].get<syntax::ListPatternElem::Pattern>().value; };
    if (!rest_at) {
      tests.push_back(o.text("__db.borrow().len() == " + std::to_string(n)));
      for (size_t i = 0; i < n; ++i) element(at(i), "__db.borrow()[" + std::to_string(i) + "]");
    } else {
      const size_t before = *rest_at, after = n - before - 1;
      if (n > 1) tests.push_back(o.text("__db.borrow().len() >= " + std::to_string(n - 1)));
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
      tests.push_back(o.text("__dm.contains_key(" + key + ")"));
      if (f.pattern) {
        element(*f.pattern, "__dm[" + key + "]");
      } else {
        names.emplace_back(field);
        binds.push_back(o.text("let " + mangle(field) + " = __dm[" + key + "].clone();"));
      }
    }
  }
  Rope condition = tests.empty() ? o.text("true") : join_ropes(o, tests, " && ");
  if (!outer.empty()) condition = o.cat("let ", outer, " = &__dv && ", condition);
  std::vector<std::string> mangled;
  for (const std::string& name : names) mangled.push_back(mangle(name));
  const std::string tuple = tuple_text(mangled);
  return o.cat("if ", condition, " { ", join_ropes(o, binds, " "), " ", tuple, " } else { ", fail, " }");
}

}  // namespace quarn::emit
