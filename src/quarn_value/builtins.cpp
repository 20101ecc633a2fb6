// The registry tables, expanded from builtins.def at compile time; the
// consistency of counts and names is checked by the compiler.
#include "quarn_value/builtins.h"

#include <array>

namespace quarn::value {
namespace {

// Counts separators, so "a b" gives 2. Names must be parted by exactly one space, since a doubled
// or trailing space would count as one more, empty name.
constexpr size_t count_params(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = 1;
  for (char c : s) n += c == ' ';
  return n;
}

// `N` must be `count_params(s)`. With a larger `N`, `start` would pass the end of the text and
// `find` and `substr` would run out of names; with a smaller one the last names would be dropped.
template <size_t N>
constexpr std::array<std::string_view, N> split_params(std::string_view s) {
  std::array<std::string_view, N> out{};
  size_t start = 0;
  for (size_t i = 0; i < N; ++i) {
    size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    out[i] = s.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

// One array of names per kind; a kind's count of names equals its maximum
// argument count, and the variadic kinds have none.
namespace params {
// Each kind gets an array under its own name, which the rows below refer to as `params::kind`. The
// arrays need static storage because a row keeps only a span over them.
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, names)          \
  constexpr auto kind = split_params<count_params(names)>(names);                     \
  static_assert((max) < 0 ? count_params(names) == 0 : count_params(names) == (max)); \
  static_assert((min) >= 0 && ((max) < 0 || (min) <= (max)));
#include "quarn_value/builtins.def"
}  // namespace params

// A negative `max` marks a variadic kind, so it must be tested before `max` is cast to an unsigned
// type.
struct Row {
  BuiltinInfo info;
  uint8_t min;
  int8_t max;
  std::span<const std::string_view> names;
};

// Rows come from the same list, in the same order, as the enumerators of `Builtin`, so a kind's
// numeric value is its row index. `row` and `builtin_from_name` both rely on this.
constexpr Row ROWS[] = {
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, names) \
  Row{{#kind, BuiltinForm::form, owner, spelling, markers}, min, max, params::kind},
#include "quarn_value/builtins.def"
};
static_assert(std::size(ROWS) == BUILTIN_COUNT);

const Row& row(Builtin kind) { return ROWS[static_cast<size_t>(kind)]; }

// Indexed by the numeric value of `RoundingMode`, which is expanded from the same list.
constexpr std::string_view ROUNDING_NAMES[] = {
#define QUARN_ROUNDING_MODE(name) #name,
#include "quarn_value/rounding_modes.def"
};
// `ROUNDING_MODE_COUNT` is a written-out number, so adding a mode to the list fails here until the
// count is changed too.
static_assert(std::size(ROUNDING_NAMES) == ROUNDING_MODE_COUNT);

// The `default_value_` helpers are picked by token pasting in `builtin_default_arg`, so a new form
// of default needs a helper with the matching suffix. `RoundingMode` is a macro because its
// literal is a bare enumerator name that has to be qualified.
Value default_value_Str(std::string_view s) { return Value::str(s); }
Value default_value_Int(int64_t n) { return Value::from_int(n); }
#define default_value_RoundingMode(mode) rounding_mode_value(RoundingMode::mode)

bool has_marker(Builtin kind, char m) { return row(kind).info.markers.find(m) != std::string_view::npos; }

}  // namespace

const BuiltinInfo& builtin_info(Builtin kind) { return row(kind).info; }
std::string_view builtin_name(Builtin kind) { return row(kind).info.name; }

std::optional<Builtin> builtin_from_name(std::string_view name) {
  for (size_t i = 0; i < BUILTIN_COUNT; ++i)
    if (ROWS[i].info.name == name) return static_cast<Builtin>(i);
  return std::nullopt;
}

ArityRange arity_range(Builtin kind) {
  const Row& r = row(kind);
  if (r.max < 0) return {r.min, std::nullopt};
  return {r.min, static_cast<size_t>(r.max)};
}

std::span<const std::string_view> builtin_param_names(Builtin kind) { return row(kind).names; }

std::span<const std::string_view> builtin_bound_param_names(Builtin kind) {
  auto names = row(kind).names;
  // The emptiness test keeps `subspan(1)` within bounds, as it is undefined on an empty span.
  if (has_marker(kind, 'x') && !names.empty()) return names.subspan(1);
  return names;
}

std::optional<Value> builtin_default_arg(Builtin kind, size_t index) {
// Expands to one `if` per listed default; a kind and index that match none fall through to
// `nullopt`.
#define QUARN_BUILTIN_DEFAULT(k, i, form, literal) \
  if (kind == Builtin::k && index == (i)) return default_value_##form(literal);
#include "quarn_value/builtins.def"
  return std::nullopt;
}

bool builtin_accepts_count(Builtin kind, size_t n) {
  const Row& r = row(kind);
  return n >= r.min && (r.max < 0 || n <= static_cast<size_t>(r.max));
}

// A variadic function type matches only kinds without a maximum, whereas a variadic kind also
// passes for a fixed type with at least `min` parameters. With a range of 1 to 3, a fixed count of
// 2 passes, 4 fails, and no variadic type passes.
bool builtin_accepts_shape(Builtin kind, size_t n, bool variadic) {
  ArityRange r = arity_range(kind);
  if (variadic) return !r.max && r.min <= n;
  return r.min <= n && (!r.max || n <= *r.max);
}

bool builtin_acts_through_host(Builtin kind) { return has_marker(kind, 'h'); }
bool builtin_calls_user_function(Builtin kind) { return has_marker(kind, 'c'); }
bool builtin_mutates_receiver(Builtin kind) { return has_marker(kind, 'm'); }

std::string_view rounding_mode_name(RoundingMode mode) { return ROUNDING_NAMES[static_cast<size_t>(mode)]; }

Value rounding_mode_value(RoundingMode mode) {
  return Value::enum_value("RoundingMode", Text(), rounding_mode_name(mode), static_cast<uint32_t>(mode), {});
}

std::optional<RoundingMode> rounding_mode_variant(std::string_view name) {
  for (size_t i = 0; i < ROUNDING_MODE_COUNT; ++i)
    if (ROUNDING_NAMES[i] == name) return static_cast<RoundingMode>(i);
  return std::nullopt;
}

}  // namespace quarn::value
