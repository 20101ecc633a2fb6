// Patterns in Python: a pattern over a scrutinee text becomes one condition
// (a Python boolean expression, without side effects beyond the runtime's
// tests) and the list of names it binds, each with the Python text of its
// value over the scrutinee. The `match` arms, destructuring `let`s, `for`
// patterns and comprehension clauses place the condition and write or
// register the bindings; a guard folds into an arm's condition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// One name a pattern binds: its source name, the Python text of its value
// and, for a bare name that may be an enum variant, the condition under
// which it is bound at all.
struct PatternBinding {
  std::string name;
  std::string value;
  std::optional<std::string> binds_if;

  static PatternBinding always(std::string name, std::string value) {
    return PatternBinding{std::move(name), std::move(value), std::nullopt};
  }
  friend bool operator==(const PatternBinding&, const PatternBinding&) = default;
};

struct PatternCondition {
  std::string condition;
  std::vector<PatternBinding> bindings;
};

// The condition of `pattern` over `scrutinee` and its bindings, in the order
// of their binding sites (a list pattern's rest after the elements that
// follow it). The context is only read.
PatternCondition emit_pattern_condition(std::string_view scrutinee, const syntax::Pattern& pattern, Ctx& ctx);

// An integer endpoint of a range pattern: a decimal literal of 64 bits, or
// one negated directly.
std::optional<int64_t> range_pattern_endpoint(const syntax::Expr& e, const Ctx& ctx);

// The ids of the enums (own and imported) that declare a variant `variant`,
// in byte order, each once.
const std::vector<std::string>& enum_owner_names_declaring_variant(const Ctx& ctx, std::string_view variant);

// ---- arms and bindings

// The arm's condition with its guard folded in: `(COND and GUARDTEST)`. The
// guard reads the arm's bindings through lambda parameters named by the
// mangled source names.
std::string emit_case_condition_with_guard(std::string condition, const std::vector<PatternBinding>& bindings,
                                           const syntax::Expr* guard, Ctx& ctx);

// The source name of a plain or typed binding pattern.
std::optional<std::string> direct_binding_pattern_name(const syntax::Pattern& pattern, const Ctx& ctx);

// Callable parameters a `Some(f)` arm over `m.get(k)` learns for `f`.
using CallableHint = std::optional<std::pair<std::string, ParamList>>;
CallableHint map_get_pattern_callable_params(const syntax::Expr& scrutinee, const syntax::Pattern& pattern,
                                             const Ctx& ctx);

// Registers one binding in the innermost scope under a fresh Python name
// (as `Ctx::new_local_py_name` names it when `local`, else as
// `Ctx::new_binding_py_name`) and returns that name.
std::string register_pattern_binding_with_callable_params(const PatternBinding& binding, const CallableHint& hint,
                                                          Ctx& ctx, bool local = false);
// Registers and writes the bindings of a statement's pattern, in order.
void emit_pattern_bindings_with_callable_params(const std::vector<PatternBinding>& bindings, const CallableHint& hint,
                                                Ctx& ctx, int indent, PyOut& out);
// "PY = VALUE  # NAME", under "if BINDS_IF:" for a conditional binding.
void write_pattern_binding_assignment(PyOut& out, int indent, std::string_view py_name,
                                      const PatternBinding& binding);

}  // namespace quarn::emit_py
