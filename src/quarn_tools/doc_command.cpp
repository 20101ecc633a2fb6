// The `doc` command: resolve and check the package, render both files in
// memory, then write them in a fixed order. A failed write of `index.md`
// leaves the new `exports.json` in place; each file is replaced whole or not
// at all, never left truncated. The out-dir holds the docs and nothing else:
// one holding anything the command did not write, or a link, is refused
// before anything is written.
#include "quarn_tools/doc_command.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "quarn_build/artifact_fs.h"
#include "quarn_driver/check_gate.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_provider.h"
#include "quarn_tools/docs_markdown.h"
#include "quarn_driver/export_json.h"
#include "quarn_diag/utf8.h"
#include "quarn_package/package_files.h"
#include "quarn_resolve/resolve.h"

namespace quarn::tools {

using namespace driver;

using build::make_directories;

namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

constexpr std::string_view kExports = "exports.json";
constexpr std::string_view kIndex = "index.md";
constexpr std::string_view kDocFiles[] = {kExports, kIndex};

// Whether the file at `path` (regular, not followed through a link) holds
// what `doc` writes under its name.
bool written_by_doc(const std::string& path, std::string_view name) {
  auto text = build::read_whole_file(path, O_NOFOLLOW);
  if (!text) return false;
  if (name == kExports) return text.value().starts_with(R"({"modules":[)");
  return text.value().starts_with("# ") && text.value().find("\n- Entry: `") != std::string::npos;
}

// Why the docs may not be written into `dir`, or nothing: a missing or empty
// directory takes them, and so does one holding only the two files an
// earlier `doc` wrote (and temporaries an interrupted one left).
std::optional<std::string> docs_dir_problem(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) {
    // Nothing there, or no directory: making it says what is wrong.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::nullopt;
    return "cannot inspect `" + diag::to_text_lossy(dir) + "`: " + diag::os_error_text(ec.value());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = join(dir, name);
    const std::string shown = "`" + diag::to_text_lossy(path) + "`";
    auto st = build::lstat_path(path);
    if (st && S_ISLNK(st.value().st_mode)) return shown + " is a symbolic link; refusing to follow it";
    const bool doc_file = name == kExports || name == kIndex;
    if (doc_file && st && S_ISREG(st.value().st_mode) && written_by_doc(path, name)) continue;
    if (!doc_file && build::is_replacement_leftover(name, kDocFiles)) continue;
    return shown + " was not written by quarn";
  }
  return std::nullopt;
}

bool write_doc_file(const std::string& path, std::string_view text) {
  // A link there was refused before; one planted since is replaced, never
  // written through.
  auto written = package::replace_file_atomically(path, text, package::AtLink::Replace);
  if (written) return true;
  report_error("cannot write `" + diag::to_text_lossy(path) + "`: " + written.error());
  return false;
}

int render_and_write(const PackageTarget& target, const resolve::ResolveOutput& unit, const std::string& dir) {
  std::optional<check::CheckOutput> checked = checked_unit(unit, target.entry, false, target.language);
  if (!checked) return 1;
  if (auto problem = docs_dir_problem(dir)) {
    report_error("cannot write docs to `" + diag::to_text_lossy(dir) + "`: " + *problem);
    return 1;
  }
  if (auto failed = make_directories(dir, 0777)) {
    report_error("cannot create `" + diag::to_text_lossy(dir) + "`: " + *failed);
    return 1;
  }
  const DocComments docs = collect_doc_comments(unit);
  SurfaceText json = render_export_surface_json(checked->exports);
  if (json.error) {
    report_error(*json.error);
    return 1;
  }
  const package::PackageSection& package = target.project.manifest.package;
  const DocsTitle title{package.name, package.version, target.entry, syntax::as_str(target.language)};
  MarkdownText page = render_docs_markdown(title, checked->exports, docs);
  if (page.error) {
    report_error(*page.error);
    return 1;
  }
  if (!write_doc_file(join(dir, "exports.json"), json.text)) return 1;
  if (!write_doc_file(join(dir, "index.md"), page.text)) return 1;
  report_error("wrote docs to `" + diag::to_text_lossy(dir) + "`");
  return 0;
}

}  // namespace

int doc_package_target(const PackageTarget& target, const std::string& out_dir) {
  resolve::ResolveOutput unit = resolve_package_unit(target);
  print_diagnostics(unit.diagnostics, unit.source_map, false);
  const int status = diag::has_errors(unit.diagnostics) ? 1 : render_and_write(target, unit, out_dir);
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::tools
