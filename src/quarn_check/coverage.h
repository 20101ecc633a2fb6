// What a set of patterns is known to match of a scrutinee type, and the
// cases it leaves out: the verdicts behind non-exhaustive matches and
// refutable `let`s. The analysis enumerates booleans, unions of literal
// types (optionally with record instances), options, results, enums,
// records and newtypes, counts what typed patterns match, arrays by length
// and records (structural and declared) field by field, and gives no
// verdict for other types.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/type.h"
#include "quarn_syntax/ast.h"

namespace quarn::check {

struct Coverage {
  // Literal types matched by literal patterns, in the order seen.
  std::vector<Type> literals;
  // Per constructor name (an enum variant, `Some`, `None`, `Ok`, `Err`):
  // what the patterns matched of its payload.
  std::unordered_map<std::string, std::unique_ptr<Coverage>> variants;
  // Base names of nominal records matched completely.
  std::unordered_set<std::string> records;
  // What typed, list and structural record patterns matched, made on first
  // use: pattern binding keeps a few coverages per nesting level, so the
  // rarely used parts stay off its stack.
  struct Shapes {
    // Types whose every value a typed pattern matched.
    std::vector<Type> types;
    // Of arrays: the lengths matched whatever the elements are, exactly,
    // and the least length a pattern with a rest matched from on.
    std::vector<uint32_t> lengths;
    std::optional<uint32_t> open_from;
    // Of a structural record: per record pattern, what it matched of each
    // field, in the type's field order.
    std::vector<std::vector<Coverage>> rows;
    // Of declared records, by base name: the same rows, in the
    // declaration's field order, of the patterns that matched part of one.
    std::unordered_map<std::string, std::vector<std::vector<Coverage>>> record_rows;
  };
  std::unique_ptr<Shapes> shapes;
  // The patterns match every value of the type they were bound against.
  bool total = false;

  static Coverage all() {
    Coverage c;
    c.total = true;
    return c;
  }
  Shapes& shaped() {
    if (!shapes) shapes = std::make_unique<Shapes>();
    return *shapes;
  }
  // The entry of one constructor, made empty when absent.
  Coverage& variant(std::string_view name);
  const Coverage* find_variant(std::string_view name) const;
  void merge(Coverage other);
  bool covers(Type t, const Former& former) const;
  // No verdict (absent) or the missing cases in the type's own order, each
  // in backticks.
  std::optional<std::vector<std::string>> missing(Type t, const Former& former) const;
  bool variant_covered(const EnumVariantInfo& v, const Former& former) const;
};

// Whether "this pattern can never match" may be said of a type: primitives
// and literals, and unions, structural records and builtin constructors of
// decidable types.
bool decidable_type(Type t);
bool list_pattern_matches_every_array(std::span<const syntax::ListPatternElem> elems);
bool pattern_matches_every_array_value(const syntax::Pattern& p);
// A pattern that a `let` must refuse whatever the coverage says.
bool list_let_pattern_refutable(const syntax::Pattern& p);

}  // namespace quarn::check
