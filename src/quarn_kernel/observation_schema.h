// The observation contract's constants: schema identities, member paths, the
// key lists and rank orders of observation_schema.def, and the registry
// document with its self-check.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::kernel {

inline constexpr std::string_view REQUEST_SCHEMA = "quarn.compiler.request/v1";
inline constexpr std::string_view RESPONSE_SCHEMA = "quarn.compiler.response/v1";
inline constexpr std::string_view SOURCE_SET_SCHEMA = "quarn.compiler.source-set/v1";
inline constexpr std::string_view RESOLVED_SCHEMA = "quarn.compiler.resolved/v1";
inline constexpr std::string_view TYPED_SCHEMA = "quarn.compiler.typed/v1";
inline constexpr std::string_view LOWERED_SCHEMA = "quarn.compiler.lowered/v1";
inline constexpr std::string_view DIAGNOSTICS_SCHEMA = "quarn.compiler.diagnostics/v1";
inline constexpr std::string_view RUST_SOURCE_SCHEMA = "quarn.compiler.rust-source/v1";
inline constexpr std::string_view PROVENANCE_SCHEMA = "quarn.compiler.bootstrap-provenance/v1";
inline constexpr std::string_view BUNDLE_SCHEMA = "quarn.compiler.observation-bundle/v1";
inline constexpr std::string_view COMPARISON_SCHEMA = "quarn.compiler.comparison/v1";
inline constexpr std::string_view SOURCE_TEXT_SCHEMA = "quarn.source/utf8";
inline constexpr std::string_view MANIFEST_PATH = "quarn-observation.json";
inline constexpr std::string_view SOURCES_PREFIX = "sources/";

#define QUARN_FIELDS(name, ...) inline constexpr std::string_view name[] = {__VA_ARGS__};
#define QUARN_NAMES(name, ...) inline constexpr std::string_view name[] = {__VA_ARGS__};
#include "quarn_kernel/observation_schema.def"
#undef QUARN_FIELDS
#undef QUARN_NAMES

// The position of `name` in a closed list, or none.
std::optional<size_t> rank_of(std::span<const std::string_view> list, std::string_view name);

// The schema identity a member read from disk carries, by its path; the empty
// text for a path the contract does not name.
std::string_view schema_for_path(std::string_view path);

// The registry document: canonical JSON, one final line feed.
const std::string& compiler_schema_registry();
// The registry's self-check; none when it holds.
std::optional<std::string> validate_schema_registry();
// The same check over any registry text.
std::optional<std::string> validate_schema_registry_text(std::string_view text);

}  // namespace quarn::kernel
