// `migrate`: moves a package across one adopted language boundary (5.3 to
// 5.4, 5.6 to 5.7, 5.7 to 5.8), or checks that one source file parses on
// both sides of it. Sources are never rewritten: a package's only change is
// the language metadata of quarn.toml (`[package].language` and the `std`
// line), and quarn.lock is left for `lock` to renew.
#include <algorithm>
#include <array>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_cli/manifest_lines.h"
#include "quarn_driver/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/parse_gate.h"
#include "quarn_diag/str_cat.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"
#include "quarn_resolve/resolve.h"

namespace quarn::cli {

using namespace driver;

namespace fs = std::filesystem;
using syntax::LangVersion;

namespace {

int failed(std::string_view message) {
  report_error(message);
  return 1;
}

// The language line a `--from` or `--to` text names; a failure is reported.
std::optional<LangVersion> boundary_line(const std::optional<std::string>& text, std::string_view flag) {
  if (!text) {
    failed(diag::str_cat({"`migrate` requires `", flag, " <version>`"}));
    return std::nullopt;
  }
  auto line = syntax::parse_exact(*text);
  // An unknown version is reported here and the empty result is still returned, so the caller
  // needs one test for both kinds of failure.
  if (!line)
    failed(diag::str_cat({"unknown `", flag, "` version `", *text,
                          "` (expected a current language line from 5.1 through 5.10)"}));
  return line;
}

bool adopted_boundary(LangVersion from, LangVersion to) {
  // The pairs are directed and not chained: 5.4 to 5.3 is refused, and so is 5.6 to 5.8, which
  // takes two runs.
  constexpr std::array<std::pair<LangVersion, LangVersion>, 3> kBoundaries = {{
      {LangVersion::V5_3, LangVersion::V5_4},
      {LangVersion::V5_6, LangVersion::V5_7},
      {LangVersion::V5_7, LangVersion::V5_8},
  }};
  for (const auto& [f, t] : kBoundaries)
    if (f == from && t == to) return true;
  return false;
}

int migrate_entry(std::string_view entry_text, const OptionalRoot& root, LangVersion from, LangVersion to) {
  std::string entry(entry_text);
  // Separators are unified before the split, so `src\a` is handled as `src/a`.
  std::replace(entry.begin(), entry.end(), '\\', '/');
  auto split = split_absolute(entry, root);
  // The error case must leave here, since the std::get below throws if the variant still holds a
  // SplitError.
  if (auto* e = std::get_if<SplitError>(&split)) return failed(e->message);
  const SplitEntry& parts = std::get<SplitEntry>(split);
  const std::string path = (fs::path(parts.base) / parts.entry).string();
  auto text = package::read_text_file(path);
  if (!text) return failed(diag::str_cat({"cannot read `", path, "`: ", text.error()}));
  // The old line is tried first, so a source that parses on neither is reported against `from`.
  for (LangVersion line : {from, to})
    if (!parse_source_ok(path, text.value(), line))
      return failed(diag::str_cat({"`", path, "` does not parse as ", syntax::as_str(line)}));
  // Success goes through report_error as well, so the return value, not the channel, tells the
  // outcome.
  report_error(diag::str_cat({"migration checked `", path, "` (", syntax::as_str(from), " -> ", syntax::as_str(to),
                              "); no source rewrite needed"}));
  return 0;
}

// The package loaded as every migration begins: its language must be the
// boundary's from line. A failure is reported.
std::optional<package::Project> load_at_line(const OptionalRoot& root, LangVersion from) {
  // Without a root the package is looked for in the current directory.
  auto project = package::Project::load(root ? *root : ".");
  if (!project) {
    failed(project.error().message);
    return std::nullopt;
  }
  LangVersion language = project.value().manifest.package.language;
  // This also stops a repeated run: after 5.6 to 5.7 has succeeded, the same command finds 5.7 and
  // refuses.
  if (language != from) {
    failed(diag::str_cat({"package language is ", syntax::as_str(language), ", not requested --from ",
                          syntax::as_str(from)}));
    return std::nullopt;
  }
  // The project is moved out of the local result, which spares a copy of the manifest text that
  // the callers rewrite.
  return std::move(project.value());
}

// 5.3 to 5.4: the entry file must parse on both lines; quarn.toml is
// rewritten and must read back at 5.4 before it is written.
int migrate_package(const OptionalRoot& root) {
  auto project = load_at_line(root, LangVersion::V5_3);
  if (!project) return 1;
  const fs::path entry = project->root / project->manifest.package.entry;
  auto text = package::read_text_file(entry);
  if (!text) return failed(diag::str_cat({"cannot read `", package::path_text(entry), "`: ", text.error()}));
  for (LangVersion line : {LangVersion::V5_3, LangVersion::V5_4})
    if (!parse_source_ok(package::path_text(entry), text.value(), line))
      return failed(diag::str_cat(
          {"package entry `", package::path_text(entry), "` does not parse as ", syntax::as_str(line)}));
  // The rewrite starts from the text loaded with the project, so the file is not read a second
  // time.
  ManifestRewrite rewrite = migrate_manifest_language(project->manifest_text, "5.3", "5.4");
  // The count covers the `language` and `std` lines together, so a non-zero value does not prove
  // that the language changed; the parsed result is tested for that below.
  if (rewrite.changed == 0) return failed("could not rewrite quarn.toml language metadata for migration");
  // Parsing the rendered text before the write keeps a manifest that cannot be loaded from
  // replacing a working one.
  auto parsed = package::parse_manifest(rewrite.text);
  if (!parsed)
    return failed(diag::str_cat({"internal migrate rendered an invalid quarn.toml: ", parsed.error().message}));
  if (parsed.value().package.language != LangVersion::V5_4)
    return failed("internal migrate did not update [package].language");
  const fs::path manifest = project->root / "quarn.toml";
  if (auto written = package::replace_file_atomically(manifest, rewrite.text); !written)
    return failed(diag::str_cat({"cannot write `", package::path_text(manifest), "`: ", written.error()}));
  report_error(diag::str_cat({"migrated package `", project->manifest.package.name, "` from 5.3 to 5.4; changed quarn.toml"}));
  return 0;
}

// Whether the package resolves and checks at `line`; a failure is reported.
bool package_checks_at(const PackageTarget& target, LangVersion line) {
  PackageProvider provider(target);
  // The line is passed explicitly because quarn.toml still names the old one while the package is
  // tried at the new one.
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, target.entry, std::string_view(""), line);
  show_dependency_files(unit, target);
  // Diagnostics are handed over before the error test, so those of a successful resolve are not
  // dropped.
  print_diagnostics(unit.diagnostics, unit.source_map, false);
  const std::string_view name = syntax::as_str(line);
  // A unit with resolve errors never reaches the check below.
  if (diag::has_errors(unit.diagnostics)) {
    failed(diag::str_cat({"package does not resolve as quarn-", name, "; no files changed"}));
    return false;
  }
  // Filled in by the check and used just for the message: 1 gives "1 diagnostic", 3 gives "3
  // diagnostics".
  size_t count = 0;
  if (check_resolved_unit(unit, target.entry, false, line, &count)) return true;
  failed(diag::str_cat({"package does not check as quarn-", name, " (", std::to_string(count), " diagnostic",
                        count == 1 ? "" : "s", "); no files changed"}));
  return false;
}

// 5.6 to 5.7 and 5.7 to 5.8: the whole package must resolve and check on
// both lines, and quarn.toml is replaced with a backup kept until the new
// file is in place.
int migrate_package_language_boundary(const OptionalRoot& root, LangVersion from, LangVersion to) {
  auto project = load_at_line(root, from);
  if (!project) return 1;
  // The package is loaded a second time in the form the resolver needs; `project` supplies the
  // manifest text and `target` the sources to check. No language override is given.
  auto target = load_package_target(root, std::nullopt, false, false);
  if (!target) return 1;
  // The old line goes first, and its failure skips the new one: a package already broken at `from`
  // is reported as such and not as a migration problem.
  if (!package_checks_at(*target, from) || !package_checks_at(*target, to)) return 1;
  const std::string_view from_text = syntax::as_str(from), to_text = syntax::as_str(to);
  ManifestRewrite rewrite = migrate_manifest_language(project->manifest_text, from_text, to_text);
  const std::string language_line = diag::str_cat({"language = \"", to_text, "\""});
  const std::string std_line = diag::str_cat({"std = \"", to_text, "\""});
  // Both lines must appear in exactly this spelling, one space on each side of the equals sign. A
  // package without a `std` line is therefore refused here, whereas 5.3 to 5.4 is content with the
  // language line alone.
  if (rewrite.changed == 0 || rewrite.text.find(language_line) == std::string::npos ||
      rewrite.text.find(std_line) == std::string::npos)
    return failed(diag::str_cat({"could not render exact ", from_text, " to ", to_text,
                                 " package metadata migration; no files changed"}));
  const fs::path manifest = project->root / "quarn.toml";
  if (auto written = package::write_atomic_text(manifest, rewrite.text); !written)
    return failed(diag::str_cat({"cannot atomically update `", package::path_text(manifest), "`: ", written.error(),
                                 "; no source, lock, or vendor file changed"}));
  report_error(diag::str_cat({"migrated package `", project->manifest.package.name, "` from ", from_text, " to ",
                              to_text, "; changed quarn.toml only"}));
  return 0;
}

// Narrower than the blank test used for trimming: just the space and the tab may stand between the
// parts of a key line.
bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

// Returns a copy of the line with the quoted value exchanged, or nothing when the line is not `key
// = "from"`. Indentation, spacing and whatever follows the value survive: with 5.6 to 5.7, `  std
// = "5.6" # x` becomes `  std = "5.7" # x`.
std::optional<std::string> rewrite_toml_string_value(std::string_view line, std::string_view key,
                                                     std::string_view from, std::string_view to) {
  std::string_view rest = skip_spaces(line);
  if (!rest.starts_with(key)) return std::nullopt;
  rest = skip_spaces(rest.substr(key.size()));
  // The key test above is a mere prefix test; requiring the equals sign next rejects a longer key
  // such as `stdx`.
  if (!rest.starts_with('=')) return std::nullopt;
  rest = skip_spaces(rest.substr(1));
  // Both quotes belong to the match, so "5.3" does not match the start of "5.3.1".
  const std::string quoted_from = diag::str_cat({"\"", from, "\""});
  if (!rest.starts_with(quoted_from)) return std::nullopt;
  std::string out(line);
  // The first occurrence is the value itself, because only blanks, the key and the equals sign
  // come before it.
  out.replace(out.find(quoted_from), quoted_from.size(), diag::str_cat({"\"", to, "\""}));
  return out;
}

// Copies the text line by line, exchanging the value of `language` under [package] and of `std`
// under [dependencies]. The same names in other tables stay as they are, and `changed` counts the
// exchanged lines.
ManifestRewrite migrate_manifest_language(std::string_view text, std::string_view from, std::string_view to) {
  ManifestRewrite result;
  std::string_view section;
  bool first = true;
  for (std::string_view line : split_manifest_lines(text)) {
    // The line feed goes before each line but the first, so the loop adds none after the last; the
    // final one is restored below only if the input had it. Thus "a\nb" and "a\nb\n" both keep
    // their endings.
    if (!first) result.text.push_back('\n');
    first = false;
    // Any header ends the previous section, even one that selects no key: lines below
    // `[dependencies.x]` are copied unchanged. The stored view points into `text`, not into the
    // loop variable, so it stays valid on later lines.
    if (is_table_header(line)) section = trimmed(line);
    std::string_view key = section == "[package]" ? "language" : section == "[dependencies]" ? "std" : "";
    std::optional<std::string> rewritten;
    // Before the first header, and in other tables, the key is empty and must not be tried, since
    // every line starts with an empty prefix.
    if (!key.empty()) rewritten = rewrite_toml_string_value(line, key, from, to);
    if (rewritten) {
      result.text += *rewritten;
      ++result.changed;
    } else {
      result.text.append(line);
    }
  }
  if (text.ends_with('\n')) result.text.push_back('\n');
  return result;
}

int migrate_package_or_entry(const OptionalRoot& root, OptionalLine language, const std::optional<std::string>& from,
                             const std::optional<std::string>& to, const std::optional<std::string>& entry) {
  // The general language option is refused rather than ignored, because the two boundary flags
  // already fix both lines.
  if (language) return failed("`migrate` uses `--from`/`--to`; drop --language-version");
  auto from_line = boundary_line(from, "--from");
  if (!from_line) return 1;
  auto to_line = boundary_line(to, "--to");
  if (!to_line) return 1;
  // Past this test the pair is one of the three adopted ones, so looking at `from` alone is enough
  // to choose the package path below.
  if (!adopted_boundary(*from_line, *to_line))
    return failed("`migrate` supports only adjacent adopted boundaries: 5.3 to 5.4, 5.6 to 5.7, or 5.7 to 5.8");
  // A given entry takes precedence at every boundary and is only parsed; no manifest is rewritten
  // on this path.
  if (entry) return migrate_entry(*entry, root, *from_line, *to_line);
  if (*from_line == LangVersion::V5_3) return migrate_package(root);
  return migrate_package_language_boundary(root, *from_line, *to_line);
}

}  // namespace quarn::cli
