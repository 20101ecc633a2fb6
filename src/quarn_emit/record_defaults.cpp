// Where a record field's default runs: whether it is self-contained enough
// to be written out again where an importer builds the record, whether it
// must run as code once the module starts, and the Rust lines that seed
// those cells and carry the hidden entries of the module's export record.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;

// ---- Record-field default predicates.

bool imported_nominal_record_default_is_self_contained(const Expr& e) {
  using Tag = ExprKind::Tag;
  const ExprKind& k = e.kind;
  // Literals pass at once, and containers and operators pass only if each part does. `2 * (3 + 4)`
  // goes Binary, Int, Paren, Binary, Int, Int and gives true; put a name in place of the 4 and the
  // inner Binary fails, which fails the whole default.
  switch (k.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit: return true;
    case Tag::String: return syntax::plain_string(k.get<ExprKind::String>().value);
    case Tag::Paren: return imported_nominal_record_default_is_self_contained(*k.get<ExprKind::Paren>().value);
    case Tag::Unary: return imported_nominal_record_default_is_self_contained(*k.get<ExprKind::Unary>().operand);
    case Tag::Binary: {
      const auto& b = k.get<ExprKind::Binary>();
      return imported_nominal_record_default_is_self_contained(*b.lhs) &&
             imported_nominal_record_default_is_self_contained(*b.rhs);
    }
    // The step is optional, and a range without one is judged by its bounds alone. The double
    // dereference unwraps the optional first, then the pointer in it.
    case Tag::Range: {
      const auto& r = k.get<ExprKind::Range>();
      return imported_nominal_record_default_is_self_contained(*r.lo) &&
             imported_nominal_record_default_is_self_contained(*r.hi) &&
             (!r.step || imported_nominal_record_default_is_self_contained(**r.step));
    }
    case Tag::Array:
      for (const syntax::ArrayElement& el : k.get<ExprKind::Array>().value) {
        // A spread element is not an `ArrayElement::Expr`, so one spread rejects the whole array,
        // whatever it spreads. An empty array passes.
        const auto* x = el.get_if<syntax::ArrayElement::Expr>();
        if (!x || !imported_nominal_record_default_is_self_contained(x->value)) return false;
      }
      return true;
    case Tag::SetLiteral:
      for (const Expr& x : k.get<ExprKind::SetLiteral>().value)
        if (!imported_nominal_record_default_is_self_contained(x)) return false;
      return true;
    case Tag::MapLiteral:
      for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value)
        if (!imported_nominal_record_default_is_self_contained(m.key) ||
            !imported_nominal_record_default_is_self_contained(m.value))
          return false;
      return true;
    // Names, durations, member accesses and compositions land here, as does any kind added later
    // without its own case: the answer for an unlisted kind is no.
    default: return false;
  }
}

// Not the negation of the predicate above: a default can fail both. `x + 1` is not self-contained
// because of the name, yet needs no thunk, since neither a name nor an integer asks for one. A
// caller must not derive one answer from the other.
bool record_default_requires_execution_thunk(const Expr& e) {
  using Tag = ExprKind::Tag;
  const ExprKind& k = e.kind;
  // The getters passed in spell out `-> const Expr&`, because a deduced return type would copy the
  // expression for each element. An empty range gives false.
  auto any = [](auto&& range, auto&& get) {
    for (const auto& x : range)
      if (record_default_requires_execution_thunk(get(x))) return true;
    return false;
  };
  switch (k.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Duration:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit:
    case Tag::Ident:
    case Tag::Placeholder: return false;
    case Tag::String:
      // Literal text parts are passed over; only an interpolated expression can make a string need
      // a thunk.
      for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
        if (const auto* i = p.get_if<syntax::StringPart::Interpolation>();
            i && record_default_requires_execution_thunk(i->value))
          return true;
      return false;
    case Tag::Paren: return record_default_requires_execution_thunk(*k.get<ExprKind::Paren>().value);
    case Tag::Member: return record_default_requires_execution_thunk(*k.get<ExprKind::Member>().object);
    case Tag::OptionalAccess: return record_default_requires_execution_thunk(*k.get<ExprKind::OptionalAccess>().object);
    case Tag::Unary: return record_default_requires_execution_thunk(*k.get<ExprKind::Unary>().operand);
    case Tag::Binary: {
      const auto& b = k.get<ExprKind::Binary>();
      return record_default_requires_execution_thunk(*b.lhs) || record_default_requires_execution_thunk(*b.rhs);
    }
    case Tag::Compose: {
      const auto& c = k.get<ExprKind::Compose>();
      return record_default_requires_execution_thunk(*c.lhs) || record_default_requires_execution_thunk(*c.rhs);
    }
    case Tag::Range: {
      const auto& r = k.get<ExprKind::Range>();
      return record_default_requires_execution_thunk(*r.lo) || record_default_requires_execution_thunk(*r.hi) ||
             (r.step && record_default_requires_execution_thunk(**r.step));
    }
    case Tag::Array:
      return any(k.get<ExprKind::Array>().value, [](const syntax::ArrayElement& el) -> const Expr& {
        if (const auto* x = el.get_if<syntax::ArrayElement::Expr>()) return x->value;
        // Anything but an `Expr` element is taken to be a spread. Here the spread itself does not
        // decide; its operand does, unlike in the predicate above.
        return el.get<syntax::ArrayElement::Spread>().value;
      });
    case Tag::SetLiteral: return any(k.get<ExprKind::SetLiteral>().value, [](const Expr& x) -> const Expr& { return x; });
    case Tag::MapLiteral:
      for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value)
        if (record_default_requires_execution_thunk(m.key) || record_default_requires_execution_thunk(m.value))
          return true;
      return false;
    // The fallback is the reverse of the first predicate's: a kind not listed here is run as code.
    default: return true;
  }
}

// ---- Record-default support texts.

std::string self_runtime_default_seed_lines(const ModuleTypeCtx& m) {
  // Both kinds of cell are gathered before any text is written, so a cell named by several fields
  // or by both lists gets a single `let`.
  NameSetT cells;
  for (const auto& [record, list] : m.self_defaults)
    for (const SelfDefault& d : list) cells.insert(d.second);
  for (const auto& [record, list] : m.record_default_thunks)
    for (const RecordDefaultThunk& t : list) cells.insert(t.cell);
  std::string out;
  // Cell names go in unquoted and unmangled, so they must already be valid Rust identifiers, and
  // `cx` must be in scope where the lines are placed. A cell `c1` yields `let c1 =
  // top_cell_of(&cx);`.
  for (const std::string& c : cells) out += "    let " + c + " = top_cell_of(&cx);\n";
  return out;
}

std::vector<std::string> hidden_self_runtime_default_fields(const ModuleTypeCtx& m, std::string_view module,
                                                            const std::vector<std::string_view>& exported) {
  // Nearly every module has no record defaults: its exports are not copied.
  if (m.self_defaults.empty() && m.self_default_exports.empty()) return {};
  const std::set<std::string_view> exported_set(exported.begin(), exported.end());
  // In these pairs the second half is the hidden export key, whereas in `self_defaults` the same
  // type carries a cell name there. The set sorts by name, then key, and drops exact repeats; one
  // name under two keys keeps both entries.
  std::set<SelfDefault> pairs(m.self_default_exports.begin(), m.self_default_exports.end());
  // A name the module already exports gets no hidden entry from this loop. With `a` exported and
  // defaults reading `a` and `b`, only `b` is added. Pairs taken from `self_default_exports` above
  // are not filtered this way.
  for (const auto& [record, list] : m.self_defaults)
    for (const SelfDefault& d : list)
      if (!exported_set.contains(d.first)) pairs.emplace(d.first, self_default_hidden_key(module, d.first));
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [name, key] : pairs) out.push_back("(" + quote(key) + ".to_string(), " + mangle(name) + ".clone())");
  return out;
}

std::vector<std::string> hidden_record_default_thunk_fields(const ModuleTypeCtx& m) {
  // The pointers refer into `m`, which stays unchanged while they are in use.
  std::vector<const RecordDefaultThunk*> thunks;
  for (const auto& [record, list] : m.record_default_thunks)
    for (const RecordDefaultThunk& t : list) thunks.push_back(&t);
  // Sorting by key fixes the output order whatever order the records are visited in. Entries with
  // equal keys are all kept, in the order they were collected.
  std::stable_sort(thunks.begin(), thunks.end(),
                   [](const RecordDefaultThunk* a, const RecordDefaultThunk* b) { return a->key < b->key; });
  std::vector<std::string> out;
  out.reserve(thunks.size());
  // Each value is read from its cell with a `?`, so the generated code must sit in a function that
  // can return that error.
  for (const RecordDefaultThunk* t : thunks)
    out.push_back("(" + quote(t->key) + ".to_string(), top_cell_get(&" + t->cell + ", " + quote(t->label) + ", " +
                  span_text(t->span) + ")?)");
  return out;
}
}  // namespace quarn::emit
