// The package commands `init`, `lock`, `add`, `fetch`, `vendor` and
// `migrate`, with the pure text steps they are built from. Every command
// prints all of its messages, success included, on standard error as
// "quarn: {message}", nothing on standard output, and returns the exit
// status (0 or 1).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_syntax/lang_version.h"

namespace quarn::cli {

using OptionalRoot = std::optional<std::string>;
using OptionalLine = std::optional<syntax::LangVersion>;

// ---------------------------------------------------------------- init

// Scaffolds a package at `root` (default ".") for the target "native"
// (default), "web-app" or "http-service"; never overwrites a file.
int init_package(const OptionalRoot& root, OptionalLine language, const std::optional<std::string>& target);

// The package name a directory gives: its last component with every
// character other than ASCII letters, digits, `_` and `-` mapped to `_`;
// "quarn_app" without a last component or when it is not UTF-8.
std::string scaffold_package_name(const std::filesystem::path& path);

// ---------------------------------------------------------------- lock, add, fetch, vendor

int write_package_lock(const OptionalRoot& root, OptionalLine language);
int add_package_dependency(const OptionalRoot& root, OptionalLine language, std::string_view dependency,
                           const std::optional<std::string>& path);
enum class RegistryMode { Fetch, Vendor };
int registry_package(const OptionalRoot& root, OptionalLine language, const std::optional<std::string>& from,
                     RegistryMode mode);

// Says that `quarn.lock` at `lock` was a symbolic link, now replaced by the
// lock file itself (what it pointed to is left as it was).
void report_replaced_lock_link(const std::string& lock);

// The message for a dependency name that is empty or holds anything but
// ASCII letters, digits, `_` and `-`.
std::optional<std::string> validate_add_dep_name(std::string_view name);

// Appends `value` as a TOML basic string, escaping what the format requires.
void push_toml_basic_string(std::string& out, std::string_view value);

// The manifest text with `line` inserted as the last line of the
// `[dependencies]` table (which is appended when missing); line ends come
// back as LF with one final line feed.
std::string insert_dependency_line(std::string_view manifest_text, std::string_view line);

// ---------------------------------------------------------------- migrate

int migrate_package_or_entry(const OptionalRoot& root, OptionalLine language, const std::optional<std::string>& from,
                             const std::optional<std::string>& to, const std::optional<std::string>& entry);

// `line` with `key = "{from}"` rewritten to `key = "{to}"` (indentation,
// spacing and a trailing comment kept), or nothing when the line does not
// assign the quoted `from` text to exactly that key.
std::optional<std::string> rewrite_toml_string_value(std::string_view line, std::string_view key,
                                                     std::string_view from, std::string_view to);

// The manifest text with `[package].language` and the `std` line of
// `[dependencies]` moved from `from` to `to`, and how many lines changed.
struct ManifestRewrite {
  std::string text;
  size_t changed = 0;
};
ManifestRewrite migrate_manifest_language(std::string_view text, std::string_view from, std::string_view to);

}  // namespace quarn::cli
