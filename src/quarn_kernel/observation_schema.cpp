// The schema registry written from the contract table, its self-check, and
// the schema identity of a member path.
#include "quarn_kernel/observation_schema.h"

#include <algorithm>
#include <vector>

#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/row_checks.h"

namespace quarn::kernel {

namespace {

// Expands the contract table once into entries and uses them for three jobs: finding the identity
// of a member path, writing the registry document, and checking a registry text. The writer and
// the check read the same entries, so a new table row reaches both without further edits. The
// self-check feeds the written text back through the parser and compares its identities with the
// table's.
struct RegistryEntry {
  std::string_view identity;
  std::string_view phase;
  std::vector<std::string_view> files;
};

const std::vector<RegistryEntry>& registry_entries() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference. Each table row becomes one entry, its trailing arguments forming the file list.
  static const std::vector<RegistryEntry> entries = {
#define QUARN_SCHEMA(identity, phase, ...) {identity, phase, {__VA_ARGS__}},
#include "quarn_kernel/observation_schema.def"
#undef QUARN_SCHEMA
  };
  return entries;
}

}  // namespace

std::optional<size_t> rank_of(std::span<const std::string_view> list, std::string_view name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return std::nullopt;
  // The index counts from zero: "schemas" in {"canonicalJson", "schemas"} gives 1. A repeated name
  // gives its first position.
  return static_cast<size_t>(it - list.begin());
}

std::string_view schema_for_path(std::string_view path) {
  // Source members are matched by shape, before the table is searched: "sources/a.qrn" matches,
  // "sources/a.txt" falls through to the exact comparison.
  if (path.starts_with(SOURCES_PREFIX) && path.ends_with(".qrn")) return SOURCE_TEXT_SCHEMA;
  for (const RegistryEntry& entry : registry_entries())
    for (std::string_view file : entry.files)
      if (file == path && file.find('*') == std::string_view::npos) return entry.identity;
  return "";
}

const std::string& compiler_schema_registry() {
  static const std::string text = [] {
    std::vector<JsonValue> schemas;
    for (const RegistryEntry& entry : registry_entries()) {
      std::vector<JsonValue> files;
      for (std::string_view file : entry.files) files.push_back(json_string(file));
      schemas.push_back(json_object({{"files", json_array(std::move(files))},
                                     {"identity", json_string(entry.identity)},
                                     {"phase", json_string(entry.phase)}}));
    }
    return encode_jsonl({json_object({{"canonicalJson", json_string("quarn.canonical-json/v1")},
                                      {"schemas", json_array(std::move(schemas))}})});
  }();
  return text;
}

std::optional<std::string> validate_schema_registry() { return validate_schema_registry_text(compiler_schema_registry()); }

std::optional<std::string> validate_schema_registry_text(std::string_view text) {
  auto parsed = validate(text, false);
  if (!parsed) return parsed.error();
  const JsonValue& doc = parsed.value().front();
  static constexpr std::string_view kTop[] = {"canonicalJson", "schemas"};
  QUARN_CHECK(exact_fields(doc, kTop));
  QUARN_TRY(canonical, string_field(doc, "canonicalJson"));
  if (canonical != "quarn.canonical-json/v1") return "compiler schema registry has the wrong canonical JSON identity";
  QUARN_TRY(schemas, array_field(doc, "schemas"));
  std::vector<std::string_view> found;
  for (const JsonValue& schema : schemas) {
    QUARN_TRY(identity, string_field(schema, "identity"));
    found.push_back(identity);
  }
  std::vector<std::string_view> expected;
  for (const RegistryEntry& entry : registry_entries()) expected.push_back(entry.identity);
  std::sort(found.begin(), found.end());
  // Sorting must come first, since unique drops only adjacent repeats. Order and repeats in the
  // text therefore don't matter: b, a, b compares as a, b. The table's own list keeps its repeats.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::sort(expected.begin(), expected.end());
  if (found != expected) return "compiler schema registry identity set drifted";
  return std::nullopt;
}

}  // namespace quarn::kernel
