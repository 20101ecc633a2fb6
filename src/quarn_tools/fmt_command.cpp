// The `fmt` command: the work list, the parse gate over all of it, then the
// report or the writes.
#include "quarn_tools/fmt_command.h"

#include <utility>

#include "quarn_driver/entry_path.h"
#include "quarn_tools/format_text.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/parse_gate.h"
#include "quarn_driver/source_files.h"
#include "quarn_diag/utf8.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"

namespace quarn::tools::fmt {

using namespace driver;

namespace {

// An empty `dir` yields the bare name, since a leading slash would turn it into an absolute path.
// A `dir` that already ends in a slash gets no second one: "a/" and "b.qrn" give "a/b.qrn".
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string lossy(std::string_view path) { return diag::to_text_lossy(path); }

}  // namespace

// Works in two passes: the first reads, parses and formats every path and returns 1 at the first
// failure, the second reports or writes. Keeping the writes out of the first loop is what leaves
// all files untouched when a later one does not parse.
int fmt_files(const std::vector<std::string>& paths, syntax::LangVersion language, bool check) {
  struct Pending {
    // Points into the caller's `paths`, which stays unchanged for the whole call.
    const std::string* path;
    std::string formatted;
    package::FileStamp read_as;
  };
  std::vector<Pending> pending;
  for (const std::string& path : paths) {
    package::FileStamp read_as;
    auto text = package::read_text_file(path, read_as);
    if (!text) {
      report_error("cannot read `" + lossy(path) + "`: " + text.error());
      return 1;
    }
    const std::optional<syntax::Program> program = parse_source_program(lossy(path), text.value(), language);
    if (!program) return 1;
    FormattedText formatted = format_checked(text.value(), *program, language);
    // The formatter only moves whitespace and whole import statements: a
    // result that reads otherwise is its own fault, and nothing is written.
    if (formatted.meaning_changed) {
      report_error("internal error: formatting `" + lossy(path) + "` would change what it means (" +
                   *formatted.meaning_changed + "); no file was written");
      return 1;
    }
    // Only texts that differ are kept, so a file already in form is never rewritten. The stamp
    // taken at the read travels along for the write below.
    if (formatted.text != text.value()) pending.push_back({&path, std::move(formatted.text), read_as});
  }
  // Shared by both summaries: five paths of which two differ give "5 file(s), 2", completed by
  // "differs" or "changed".
  const std::string counts = std::to_string(paths.size()) + " file(s), " + std::to_string(pending.size());
  if (check) {
    for (const Pending& entry : pending) report_error("formatting differs: " + lossy(*entry.path));
    report_error("checked " + counts + " differs");
    return pending.empty() ? 0 : 1;
  }
  // A file written to since it was read (an editor saving it, a tool
  // appending) is not replaced: what was written stays.
  for (const auto& [path, formatted, read_as] : pending) {
    // Each file is replaced on its own. A failure at the third entry leaves the first two written
    // and the rest as they were.
    auto written = package::replace_file_atomically(*path, formatted, package::AtLink::Follow, &read_as);
    if (!written) {
      report_error("cannot write `" + lossy(*path) + "`: " + written.error());
      return 1;
    }
  }
  report_error("formatted " + counts + " changed");
  return 0;
}

int fmt_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool check) {
  auto split = locate_entry(entry, root);
  if (!split) return 1;
  return fmt_files({join(split->base, split->entry)}, language, check);
}

int fmt_package(const std::optional<std::string>& root, std::optional<syntax::LangVersion> language_given,
                bool check) {
  auto project = package::Project::load_with_build_policy(root ? *root : ".", false);
  if (!project) {
    report_error(project.error().message);
    return 1;
  }
  const syntax::LangVersion language = project.value().manifest.package.language;
  // A language given by the caller can only confirm the manifest's; a different one is refused
  // before any file is collected.
  if (language_given && *language_given != language) {
    report_error(language_conflict(language, *language_given));
    return 1;
  }
  std::vector<std::string> paths;
  // A set result is the error message; success returns nothing and leaves the list in `paths`.
  if (auto failed = collect_qrn_files(project.value().root.string(), "", paths)) {
    report_error(*failed);
    return 1;
  }
  return fmt_files(paths, language, check);
}

}  // namespace quarn::tools::fmt
