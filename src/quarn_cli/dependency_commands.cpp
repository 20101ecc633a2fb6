// `lock` and `add`: writing quarn.lock, and inserting one dependency line
// into quarn.toml. Both check everything before they write, and both write
// through the package layer's replacing writer, so a failure leaves every
// file as it was.
#include <algorithm>

#include "quarn_cli/manifest_lines.h"
#include "quarn_driver/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_diag/str_cat.h"
#include "quarn_package/content_hash.h"
#include "quarn_package/lockfile.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"

namespace quarn::cli {

using namespace driver;

namespace {

// Reports and gives exit status 1, so that a command can refuse in a single return statement.
int failed(std::string_view message) {
  report_error(message);
  return 1;
}

int refuse_language_flag(std::string_view command) {
  return failed(diag::str_cat({"`", command, "` uses quarn.toml [package].language; drop --language-version"}));
}

// Spelled out as ASCII ranges so that the answer does not depend on the locale and bytes above 127
// are refused.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Returns the complaint, or nothing when the version is acceptable: `1.2.0+b1` passes, `1.2 0`
// fails on the space.
std::optional<std::string> validate_add_version(std::string_view version) {
  // all_of holds for an empty range, so emptiness needs its own test.
  bool allowed = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return is_name_char(c) || c == '.' || c == '+';
  });
  if (!allowed)
    return diag::str_cat(
        {"dependency version `", version, "` must contain only ASCII letters, digits, `.`, `_`, `-`, or `+`"});
  // `vendor/<name>/.` and `vendor/<name>/..` are not directories of their
  // own: fetching such a version would replace a parent of every copy.
  if (version == "." || version == "..")
    return diag::str_cat({"dependency version `", version, "` must not be `.` or `..`"});
  return std::nullopt;
}

// The dependency line of a local package at `path`, after its checks.
std::optional<std::string> local_dependency_line(const package::Project& project, std::string_view name,
                                                 std::string_view path, std::string& line) {
  // The general name check would refuse `@` as well; testing it first lets someone who typed
  // `name@version` with --path see the right syntax instead.
  if (name.find('@') != std::string_view::npos) return "local dependency syntax is `quarn add <name> --path <path>`";
  if (auto e = validate_add_dep_name(name)) return e;
  if (name == "std") return "`std` is managed by the language version, not `quarn add`";
  if (trimmed(path).empty()) return "local dependency path must be non-empty";
  // The slashed copy serves only this test: `\pkgs\a` becomes `/pkgs/a` and is refused as not
  // relative. The manifest gets the path as it was typed.
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.starts_with('/') || std::filesystem::path(std::string(path)).is_absolute())
    return "local dependency path must be relative";
  // The path is taken from the project's root, not from the working directory, so it means the
  // same wherever the command is started.
  const std::filesystem::path dir = project.root / std::string(path);
  auto loaded = package::Project::load(dir);
  if (!loaded)
    return diag::str_cat(
        {"cannot load local dependency `", package::path_text(dir), "`: ", loaded.error().message});
  // The name given must be the one the package gives itself, so loading the target has to come
  // before this comparison.
  const std::string& loaded_name = loaded.value().manifest.package.name;
  if (loaded_name != name)
    return diag::str_cat({"local dependency `", name, "` points to `", package::path_text(dir),
                          "` whose [package].name is `", loaded_name, "`"});
  auto hash = package::package_content_hash(dir);
  if (!hash) return hash.error().message;
  // Gives a line such as `util = { path = "../util", hash = "..." }`. The name can stand unquoted
  // because its allowed characters are those of a TOML bare key; path and hash go through the
  // escaping writer.
  line = name;
  line += " = { path = ";
  push_toml_basic_string(line, path);
  line += ", hash = ";
  push_toml_basic_string(line, hash.value());
  line += " }";
  return std::nullopt;
}

std::optional<std::string> registry_dependency_line(std::string_view spec, std::string& name, std::string& line) {
  size_t at = spec.find('@');
  if (at == std::string_view::npos) return "registry dependency syntax is `quarn add <name>@<version>`";
  name = spec.substr(0, at);
  std::string_view version = spec.substr(at + 1);
  if (auto e = validate_add_dep_name(name)) return e;
  if (auto e = validate_add_version(version)) return e;
  if (name == "std") return "`std` is managed by the language version, not `quarn add`";
  line = name;
  line += " = ";
  push_toml_basic_string(line, version);
  return std::nullopt;
}

}  // namespace

// Returns nothing for a good name and the complaint otherwise; an empty name is refused
// explicitly.
std::optional<std::string> validate_add_dep_name(std::string_view name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
  return diag::str_cat({"dependency name `", name, "` must contain only ASCII letters, digits, `_`, or `-`"});
}

// Appends `value` in double quotes to `out`, leaving what is already there.
void push_toml_basic_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : value) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xf]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Adds `line` at the end of the existing [dependencies] table, or appends a new table at the end
// of the text. The other lines keep their order and content.
std::string insert_dependency_line(std::string_view text, std::string_view line) {
  // The entries are views into `text` and `line`, so both must stay alive until the result has
  // been put together.
  std::vector<std::string_view> lines = split_manifest_lines(text);
  auto header = std::find_if(lines.begin(), lines.end(),
                             [](std::string_view l) { return trimmed(l) == "[dependencies]"; });
  if (header != lines.end()) {
    // The search starts after the header itself, which would otherwise match at once. With no
    // later table it gives the end, and the line is appended there.
    auto next = std::find_if(header + 1, lines.end(), is_table_header);
    lines.insert(next, line);
  } else {
    // Sets the new table off with a blank line, unless the text is empty or already ends in one.
    if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back("");
    lines.push_back("[dependencies]");
    lines.push_back(line);
  }
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.push_back('\n');
  }
  return out;
}

void report_replaced_lock_link(const std::string& lock) {
  report_error(diag::str_cat({"`", lock, "` was a symbolic link; replaced it with the lock file (the file it named is unchanged)"}));
}

// Loads the project, checks the copies, then writes; any failure returns 1 before the success
// message. Without a root the current directory is the project.
int write_package_lock(const OptionalRoot& root, OptionalLine language) {
  if (language) return refuse_language_flag("lock");
  auto project = package::Project::load(root ? *root : ".");
  if (!project) return failed(project.error().message);
  package::ComputedContentHashes hashes;
  // The check comes before the write, so a mismatch leaves the lock file alone. The same `hashes`
  // object goes to both steps.
  if (auto e = package::check_copies_as_locked(project.value(), hashes)) return failed(e->message);
  bool replaced_link = false;
  if (auto e = project.value().write_lockfile(hashes, &replaced_link)) return failed(e->message);
  const std::string lock = package::path_text(project.value().root / "quarn.lock");
  if (replaced_link) report_replaced_lock_link(lock);
  // Success is reported through the same channel as errors; the exit status 0 is what marks it.
  report_error(diag::str_cat({"wrote `", lock, "`"}));
  return 0;
}

int add_package_dependency(const OptionalRoot& root, OptionalLine language, std::string_view dependency,
                           const std::optional<std::string>& path) {
  if (language) return refuse_language_flag("add");
  auto loaded = package::Project::load(root ? *root : ".");
  if (!loaded) return failed(loaded.error().message);
  const package::Project& project = loaded.value();
  std::string name, line;
  // A given path selects the local form, where `dependency` is the bare name; without one it must
  // be `<name>@<version>`, and the helper fills in `name`.
  if (path) {
    name = dependency;
    if (auto e = local_dependency_line(project, dependency, *path, line)) return failed(*e);
  } else if (auto e = registry_dependency_line(dependency, name, line)) {
    return failed(*e);
  }
  // A dependency already listed is refused, not updated: a second line with the same key would
  // make the manifest invalid.
  if (project.manifest.dependencies.contains(name))
    return failed(diag::str_cat({"dependency `", name, "` already exists in quarn.toml"}));
  std::string text = insert_dependency_line(project.manifest_text, line);
  // The new text is parsed before it replaces the manifest, so a line inserted badly is reported
  // while quarn.toml is still untouched.
  if (auto parsed = package::parse_manifest(text); !parsed)
    return failed(diag::str_cat({"internal add rendered an invalid quarn.toml: ", parsed.error().message}));
  const std::filesystem::path manifest = project.root / "quarn.toml";
  if (auto written = package::replace_file_atomically(manifest, text); !written)
    return failed(diag::str_cat({"cannot write `", package::path_text(manifest), "`: ", written.error()}));
  report_error(diag::str_cat({"added dependency `", name, "` to `", package::path_text(manifest), "`"}));
  return 0;
}

}  // namespace quarn::cli
