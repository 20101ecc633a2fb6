// The builtin registry: the closed list of builtin kinds with the argument
// counts, parameter names and defaults that both engines bind calls by. What
// each builtin does lives in the leaves and the engines; this is only the
// table (builtins.def).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quarn_value/value.h"

namespace quarn::value {

enum class Builtin : uint16_t {
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) kind,
#include "quarn_value/builtins.def"
};

inline constexpr size_t BUILTIN_COUNT = 0
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) +1
#include "quarn_value/builtins.def"
    ;
static_assert(BUILTIN_COUNT == 211);

enum class BuiltinForm : uint8_t {
  Free,    // called by its name
  Static,  // a member of a builtin namespace: `owner.spelling`
  Method,  // a method of receivers whose kind name is `owner`
};

struct BuiltinInfo {
  std::string_view name;  // the kind's name, as generated code writes it
  BuiltinForm form;
  std::string_view owner;
  std::string_view spelling;
  std::string_view markers;  // see builtins.def
};

const BuiltinInfo& builtin_info(Builtin kind);
std::string_view builtin_name(Builtin kind);
std::optional<Builtin> builtin_from_name(std::string_view name);

// Argument counts accepted when the kind is called, directly or as a value;
// no maximum for the variadic constructors.
struct ArityRange {
  size_t min;
  std::optional<size_t> max;
  friend bool operator==(const ArityRange&, const ArityRange&) = default;
};
ArityRange arity_range(Builtin kind);
// Whether a call of `kind` may pass `n` arguments: within arity_range.
bool builtin_accepts_count(Builtin kind, size_t n);

// Parameter names in order; empty for kinds without parameters and for the
// variadic constructors.
std::span<const std::string_view> builtin_param_names(Builtin kind);
// The names a call binds by when the kind is bound to a receiver: `map`,
// `filter` and `reduce` used as array methods leave out `xs`.
std::span<const std::string_view> builtin_bound_param_names(Builtin kind);
// The default of parameter `index`, a fresh value each time; nothing for every
// parameter without one.
std::optional<Value> builtin_default_arg(Builtin kind, size_t index);

// Whether a builtin value passes a runtime test against a function type with
// `n` fixed parameters (and a trailing variadic one when `variadic`).
bool builtin_accepts_shape(Builtin kind, size_t n, bool variadic);

bool builtin_acts_through_host(Builtin kind);     // h
bool builtin_calls_user_function(Builtin kind);  // c
bool builtin_mutates_receiver(Builtin kind);     // m

enum class RoundingMode : uint8_t {
#define QUARN_ROUNDING_MODE(name) name,
#include "quarn_value/rounding_modes.def"
};
inline constexpr size_t ROUNDING_MODE_COUNT = 6;

std::string_view rounding_mode_name(RoundingMode mode);
// The `RoundingMode` enum value of a mode: enum id "RoundingMode", no method
// identity, the mode's name and index, no payloads.
Value rounding_mode_value(RoundingMode mode);
// Exact, case-sensitive lookup by name.
std::optional<RoundingMode> rounding_mode_variant(std::string_view name);

}  // namespace quarn::value
