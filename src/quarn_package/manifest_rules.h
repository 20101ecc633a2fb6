// The table lookups and validators every package reader shares (manifest,
// extern tree, lockfile), each with its fixed message. A table argument may be
// null: an absent table behaves like an empty one.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/toml_value.h"
#include "quarn_package/package_error.h"

namespace quarn::package {

using data::TomlValue;

// Trimming of Unicode white space (the White_Space property) on valid UTF-8.
bool is_blank(std::string_view text);

// Null when absent; "`{key}` must be a table" for another kind.
PackageResult<const TomlValue*> optional_table(const TomlValue* table, std::string_view key);
PackageResult<const TomlValue*> required_table(const TomlValue* table, std::string_view key, std::string_view ctx);
PackageResult<std::optional<std::string>> optional_string(const TomlValue* table, std::string_view key,
                                                          std::string_view ctx);
PackageResult<std::string> required_string(const TomlValue* table, std::string_view key, std::string_view ctx);
PackageResult<std::optional<std::vector<std::string>>> optional_string_array(const TomlValue* table,
                                                                             std::string_view key,
                                                                             std::string_view ctx);
// The first key in byte order that is not allowed: "{ctx}: unknown key `{key}`".
PackageStatus reject_unknown_keys(const TomlValue* table, std::string_view ctx,
                                  std::initializer_list<std::string_view> allowed);

PackageStatus validate_package_name(std::string_view name);
PackageStatus validate_package_version(std::string_view ctx, std::string_view version);
PackageStatus validate_sha256_hash(std::string_view ctx, std::string_view text);
PackageResult<std::string> normalize_project_path(std::string_view ctx, std::string_view text);

// A first character that is an ASCII letter or `_`, then letters, digits, `_`.
bool is_identifier(std::string_view text);

// The dotted module identity rule of lockfile extern entries.
PackageStatus validate_module_identity(std::string_view ctx, std::string_view module);

}  // namespace quarn::package
