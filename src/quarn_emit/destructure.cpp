// Destructuring `let`: one statement that evaluates the value once, checks
// its shape, and binds every name of a list or record pattern as a tuple,
// or stops the program with the `let` mismatch fault. The names join the
// scope only after the value is emitted, so the value never sees them.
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

// "()", "(a,)" or "(a, b)".
std::string tuple(const std::vector<std::string>& items) {
  if (items.empty()) return "()";
  std::string out = "(";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + (items.size() == 1 ? ",)" : ")");
}

}  // namespace

Rope Emitter::destructure_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, Scope& scope,
                              size_t scope_start, bool in_loop, const NameSet& captured) {
  const Pattern& p = l.pattern;
  try {
    if (l.mutable_) refuse("mutable destructuring let");
    const std::string fail =
        "return Err(fault(codes::GUARD_TYPE, " + quote(kValueMismatch) + ", " + span_text(s.span) + "));";
    auto bound_name = [&](const Pattern& sub) -> std::optional<std::string> {
      if (sub.kind.is<PatternKind::Wildcard>()) return std::nullopt;
      if (const auto* b = sub.kind.get_if<PatternKind::Binding>()) return std::string(text(b->value.span));
      refuse("destructuring let element");
    };
    Pairs pairs;
    std::string shape;
    if (const auto* list = p.kind.get_if<PatternKind::List>()) {
      size_t rests = 0, rest_at = 0;
      bool flat = true;
      for (size_t i = 0; i < list->value.size(); ++i) {
        if (list->value[i].is<syntax::ListPatternElem::Rest>()) rest_at = i, ++rests;
        flat &= simple_element(list->value[i]);
      }
      if (rests > 1) refuse("destructuring let shape");
      if (!flat) not_built("destructuring `let` of nested patterns");
      const size_t n = list->value.size();
      if (rests == 0) {
        for (size_t i = 0; i < n; ++i)
          if (auto name = bound_name(list->value[i].get<syntax::ListPatternElem::Pattern>().value))
            pairs.emplace_back(std::move(*name), "__db[" + std::to_string(i) + "].clone()");
        shape = "let Value::Array(__di) = &__dv else { " + fail + " }; let __db = __di.borrow(); if __db.len() != " +
                std::to_string(n) + " { " + fail + " }";
      } else {
        const size_t before = rest_at, after = n - rest_at - 1;
        for (size_t i = 0; i < before; ++i)
          if (auto name = bound_name(list->value[i].get<syntax::ListPatternElem::Pattern>().value))
            pairs.emplace_back(std::move(*name), "__db[" + std::to_string(i) + "].clone()");
        for (size_t j = 0; j < after; ++j)
          if (auto name = bound_name(list->value[rest_at + 1 + j].get<syntax::ListPatternElem::Pattern>().value))
            pairs.emplace_back(std::move(*name),
                               "__db[__dn - " + std::to_string(after) + " + " + std::to_string(j) + "].clone()");
        const auto& rest = list->value[rest_at].get<syntax::ListPatternElem::Rest>().value;
        if (rest)
          if (auto name = bound_name(*rest))
            pairs.emplace_back(std::move(*name), "Value::array(__db[" + std::to_string(before) + "..__dn - " +
                                                     std::to_string(after) + "].to_vec())");
        shape = "let Value::Array(__di) = &__dv else { " + fail +
                " }; let __db = __di.borrow(); let __dn = __db.len(); let _ = __dn;";
        if (before + after > 0) shape += " if __dn < " + std::to_string(before + after) + " { " + fail + " }";
      }
    } else if (const auto* record = p.kind.get_if<PatternKind::Record>()) {
      bool flat = true;
      for (const syntax::RecordPatternField& f : record->value) flat &= simple_field(f);
      if (!flat) not_built("destructuring `let` of nested patterns");
      std::string conditions;
      for (const syntax::RecordPatternField& f : record->value) {
        const std::string_view field = text(f.name.span);
        const std::string key = quote(field);
        conditions += (conditions.empty() ? "" : " && ") + ("__dm.contains_key(" + key + ")");
        std::optional<std::string> name = f.pattern ? bound_name(*f.pattern) : std::string(field);
        if (name) pairs.emplace_back(std::move(*name), "__dm[" + key + "].clone()");
      }
      shape = "let Value::Record(" + std::string(record->value.empty() ? "_" : "__dm") + ") = &__dv else { " + fail +
              " };";
      if (!conditions.empty()) shape += " if !(" + conditions + ") { " + fail + " }";
    } else if (p.kind.is<PatternKind::Or>()) {
      not_built("destructuring `let` of or-patterns");
    } else {
      refuse("binding pattern");
    }
    // Each name once, none of the current block's, none a closure of the
    // block captured before.
    for (size_t i = 0; i < pairs.size(); ++i) {
      const std::string& name = pairs[i].first;
      for (size_t j = 0; j < i; ++j)
        if (pairs[j].first == name) refuse("same-scope redeclaration");
      if (scope.lookup_level(scope_start, name)) refuse("same-scope redeclaration");
      if (captured.contains(name)) refuse("declaration shadows a captured binding");
    }
    Nest nest(*this, s.span);
    Rope value = expr(l.value, scope, in_loop);
    std::vector<std::string> names, reads;
    for (auto& [name, read] : pairs) {
      names.push_back(mangle(name));
      reads.push_back(std::move(read));
      scope.push(std::move(name), Bind::Plain);
    }
    return arena_.cat("    let ", tuple(names), " = { let __dv = ", value, "; ", shape, " ", tuple(reads), " };\n");
  } catch (Stop& stop) {
    if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = p.span;
    throw;
  }
}

}  // namespace quarn::emit
