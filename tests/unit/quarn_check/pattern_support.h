// Helpers for the pattern, loop and rule tests: one pattern bound against a
// scrutinee by a fresh checker over a small module, and whole modules
// checked through the unit driver with their typed locals.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_support.h"
#include "quarn_check/expr_checker.h"

namespace quarn::check::testing {

// `prelude`, then `let probe: {annotation} = match 0 { case {pattern} => 0 … }`
// with one arm per pattern. The scrutinee is the formed annotation unless
// the caller replaces it.
struct Patterns {
  Module m;
  std::unique_ptr<ExprChecker> checker;
  std::vector<const syntax::Pattern*> patterns;
  Type scrutinee;
  size_t before = 0;

  Patterns(std::string_view prelude, std::string_view annotation, std::vector<std::string> patterns);
  // Binds every pattern (in one scope) and merges the coverages.
  Coverage bind(bool arm_level = false);
  // The diagnostics reported by the binding.
  Lines diagnostics() const;
  // The bound type of a name, or "unbound".
  std::string type_of(std::string_view name) const;
  // The missing cases joined by ", ", or "no verdict".
  std::string missing(const Coverage& c) const;
};

// A module checked through the unit driver on one language line.
struct Checked {
  Lines diagnostics;
  std::map<std::string, std::string> locals;  // last typed local of each name
};
Checked check_module(std::string_view src, syntax::LangVersion version = syntax::LangVersion::V5_10);

// One whole-module case: the diagnostics and some typed locals (name, type).
struct ModuleRow {
  const char* name;
  std::string src;
  Lines diagnostics = {};
  std::vector<std::pair<std::string, std::string>> locals = {};
};
void run_module_rows(const std::vector<ModuleRow>& rows);

}  // namespace quarn::check::testing
