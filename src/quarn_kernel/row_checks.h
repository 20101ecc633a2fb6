// The field checks every observation document and row rule is written with:
// each takes a row, requires it to be an object, reads one field and returns
// its content or the one message of the shared family.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_data/json_value.h"
#include "quarn_data/result.h"

namespace quarn::kernel {

using data::JsonValue;

// None on success, else the first failure's message.
using Check = std::optional<std::string>;
template <class T>
using Checked = data::Result<T, std::string>;

Checked<std::span<const data::JsonMember>> object_fields(const JsonValue& row);
// `expected` is ascending, as an object's keys are.
Check exact_fields(const JsonValue& row, std::span<const std::string_view> expected);
Checked<const JsonValue*> value_field(const JsonValue& row, std::string_view name);
Checked<std::string_view> string_field(const JsonValue& row, std::string_view name);
Checked<bool> boolean_field(const JsonValue& row, std::string_view name);
// Judges the number's spelling: only a run of decimal digits within 64 bits.
Checked<uint64_t> unsigned_field(const JsonValue& row, std::string_view name);
Checked<std::span<const JsonValue>> array_field(const JsonValue& row, std::string_view name);

// A failure on its way out of a rule, whatever the rule returns.
struct Failure {
  std::string message;
  operator Check() && { return std::move(message); }
  template <class T>
  operator Checked<T>() && {
    return Checked<T>::err(std::move(message));
  }
};

// "sha256:" and 64 hex digits of either case; `label` names the text.
Check validate_sha256(std::string_view text, std::string_view label);

// The digit run of a number spelling as an unsigned 64-bit value, if it is one.
std::optional<uint64_t> unsigned_spelling(std::string_view lexeme);

}  // namespace quarn::kernel

// Rules are long chains of checks that each end the rule at their first
// failure; these two keep such a chain readable. QUARN_TRY binds the value of
// a Checked<T> or returns its message from the enclosing Check function.
#define QUARN_CHECK(expr)              \
  do {                                 \
    if (::quarn::kernel::Check e_ = (expr)) return ::quarn::kernel::Failure{std::move(*e_)}; \
  } while (0)
#define QUARN_TRY_CAT_(a, b) a##b
#define QUARN_TRY_NAME_(line) QUARN_TRY_CAT_(quarn_try_, line)
#define QUARN_TRY(var, expr)                                                  \
  auto QUARN_TRY_NAME_(__LINE__) = (expr);                                    \
  if (!QUARN_TRY_NAME_(__LINE__)) return ::quarn::kernel::Failure{std::move(QUARN_TRY_NAME_(__LINE__)).error()}; \
  auto var = std::move(QUARN_TRY_NAME_(__LINE__)).value()
