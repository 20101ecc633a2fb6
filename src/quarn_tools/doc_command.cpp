// The `doc` command: resolve and check the package, render both files in
// memory, then write them in a fixed order. A failed write of `index.md`
// leaves the new `exports.json` in place; each file is replaced whole or not
// at all, never left truncated.
#include "quarn_tools/doc_command.h"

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

bool write_doc_file(const std::string& path, std::string_view text) {
  auto written = package::replace_file_atomically(path, text);
  if (written) return true;
  report_error("cannot write `" + diag::to_text_lossy(path) + "`: " + written.error());
  return false;
}

int render_and_write(const PackageTarget& target, const resolve::ResolveOutput& unit, const std::string& dir) {
  std::optional<check::CheckOutput> checked = checked_unit(unit, target.entry, false, target.language);
  if (!checked) return 1;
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
  PackageProvider provider(target);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, target.entry, std::string_view(""), target.language);
  print_diagnostics(unit.diagnostics, unit.source_map, false);
  const int status = diag::has_errors(unit.diagnostics) ? 1 : render_and_write(target, unit, out_dir);
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::tools
