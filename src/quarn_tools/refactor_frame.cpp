// The refactor frame. Files are replaced through the package writer's
// flushed sibling and rename, so a failed write never leaves a truncated
// source behind.
#include "quarn_tools/refactor_frame.h"

#include <algorithm>
#include <map>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/workspace.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/parse_gate.h"
#include "quarn_diag/utf8.h"
#include "quarn_package/manifest.h"
#include "quarn_package/package_files.h"

namespace quarn::tools {

using namespace driver;

// For messages alone: the decoding can lose bytes, so reads and writes go on using the raw path.
std::string display_path(std::string_view path) { return diag::to_text_lossy(path); }

// With an entry, the language passed in is taken as it stands; the conflict between a language
// given and the manifest's can arise on the package route alone.
std::optional<RefactorTarget> refactor_entry_path(const std::optional<std::string>& root,
                                                  std::optional<syntax::LangVersion> language_given,
                                                  const std::optional<std::string>& entry,
                                                  syntax::LangVersion language) {
  if (entry) {
    auto split = locate_entry(*entry, root);
    if (!split) return std::nullopt;
    std::string path = split->base;
    // A slash is added unless the base is empty or already ends in one: base src and entry main
    // give src/main, while an empty base must not turn main into /main.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += split->entry;
    // The path was copied out of the split above, so moving the split away here leaves it intact.
    return RefactorTarget{std::move(path), language, std::move(*split)};
  }
  auto project = package::Project::load_with_build_policy(root ? *root : ".", false);
  if (!project) {
    report_error(project.error().message);
    return std::nullopt;
  }
  const package::PackageSection& manifest = project.value().manifest.package;
  // With no language given, the manifest's is used without a word; one that is given has to equal
  // it, or the command stops before reading the source.
  if (language_given && *language_given != manifest.language) {
    report_error(language_conflict(manifest.language, *language_given));
    return std::nullopt;
  }
  // No split is kept here, so refactor_checker has to place the file by its canonical path, or
  // split the path itself.
  return RefactorTarget{(project.value().root / manifest.entry).string(), manifest.language, std::nullopt};
}

namespace {

// What each source a refactor read held then, by path: a command reads and
// rewrites one file, and a change written to it in between (an editor
// saving) must be kept, not overwritten.
std::map<std::string, package::FileStamp>& read_stamps() {
  // Lives as long as the process, so a stamp taken while reading is still there when the write
  // comes.
  static std::map<std::string, package::FileStamp> stamps;
  return stamps;
}

}  // namespace

// The stamp is recorded after the read has succeeded, so a failed read leaves no entry behind.
std::optional<std::string> read_refactor_source(const std::string& path) {
  package::FileStamp stamp;
  auto text = package::read_text_file(path, stamp);
  if (!text) {
    report_error("cannot read `" + display_path(path) + "`: " + text.error());
    return std::nullopt;
  }
  // A second read of the same path replaces its stamp, so a write is compared with the latest
  // read. The key is the path as spelled: a write through another spelling of the same file would
  // not find it.
  read_stamps()[path] = stamp;
  return std::move(text).value();
}

// Each step reports its own failure, so an empty result is passed up without a second message. The
// language comes from the target, which for a package is the manifest's and not the argument.
std::optional<RefactorSource> load_refactor_source(const std::optional<std::string>& root,
                                                   std::optional<syntax::LangVersion> language_given,
                                                   const std::optional<std::string>& entry,
                                                   syntax::LangVersion language) {
  auto target = refactor_entry_path(root, language_given, entry, language);
  if (!target) return std::nullopt;
  auto text = read_refactor_source(target->path);
  if (!text) return std::nullopt;
  auto program = parse_source_program(display_path(target->path), *text, target->language);
  if (!program) return std::nullopt;
  return RefactorSource{std::move(*target), std::move(*text), std::move(*program)};
}

bool write_refactor_result(const std::string& path, std::string_view text, const package::FileStamp* read_as) {
  auto stamp = read_stamps().find(path);
  // A stamp from the caller wins over the recorded one. The pointer goes into a map node, which
  // stays valid during the write; with neither stamp, null is passed on.
  if (!read_as && stamp != read_stamps().end()) read_as = &stamp->second;
  auto written = package::replace_file_atomically(path, text, package::AtLink::Follow, read_as);
  if (written) return true;
  report_error("cannot write `" + display_path(path) + "`: " + written.error());
  return false;
}

lsp::DocumentChecker refactor_checker(const RefactorTarget& target, lsp::PackageCache& packages) {
  // A file of a package is checked in it; a file of a plain program below
  // the root the command line names, or else below the directory its
  // imports are written from, as in the editor.
  const std::optional<std::string> file = lsp::canonical_path(target.path);
  // The directory is what precedes the last slash: /a/b gives /a. For /b the slash is at 0, and
  // the maximum with 1 keeps the root / instead of an empty string.
  if (file && lsp::PackageCache::enclosing_root(file->substr(0, std::max<size_t>(file->rfind('/'), 1))))
    return lsp::DocumentChecker::at_path(file, target.language, packages, {});
  // Tested before the canonical path, so that a root named on the command line decides where a
  // plain program's imports are looked up.
  if (target.where && target.where->root) return lsp::DocumentChecker::in_directory(*target.where, target.language, {});
  if (file) return lsp::DocumentChecker::at_path(file, target.language, packages, {});
  // Reached when the path has no canonical form; the split made from the command line still names
  // a directory.
  if (target.where) return lsp::DocumentChecker::in_directory(*target.where, target.language, {});
  auto split = split_absolute(target.path, std::nullopt);
  // Any other outcome of the split leaves no directory to check in, and the text is checked alone.
  if (auto* where = std::get_if<SplitEntry>(&split))
    return lsp::DocumentChecker::in_directory(std::move(*where), target.language, {});
  return lsp::DocumentChecker::alone(target.language);
}

// The order matters: a package failure or a stopped check is reported by its reason, and
// diagnostics are asked for once neither applies.
bool document_type_checks(const lsp::DocumentChecker& checker, std::string_view text) {
  const lsp::CheckedDocument checked = checker.check(text);
  if (checked.package_failure) {
    report_error(checked.package_failure->message);
    return false;
  }
  if (checked.stop()) {
    report_error(*checked.stop());
    return false;
  }
  const diag::Diagnostics diagnostics = checked.diagnostics();
  // Diagnostics that are not errors pass without being printed; as soon as there is one error, the
  // whole list is printed.
  if (!diag::has_errors(diagnostics)) return true;
  print_diagnostics(diagnostics, checked.unit().source_map, false);
  return false;
}

int finish_refactor(const std::string& path, syntax::LangVersion language, std::string_view text,
                    std::string_view command, const lsp::DocumentChecker* checker, std::string_view generated,
                    std::string_view summary) {
  const std::string shown = display_path(path);
  // Both gates work on the text in memory and come before the write, so a refusal here leaves the
  // file untouched.
  if (!parse_source_ok(shown, std::string(text), language)) {
    report_error("refactor " + std::string(command) + " would make `" + shown + "` fail to parse; no files changed");
    return 1;
  }
  if (checker && !document_type_checks(*checker, text)) {
    report_error("generated " + std::string(generated) + " would not type-check in `" + shown +
                 "`; no files changed");
    return 1;
  }
  if (!write_refactor_result(path, text)) return 1;
  // The summary of a success goes out through the same channel as the errors; the exit status is
  // what tells them apart.
  report_error(summary);
  return 0;
}

std::string replace_source_spans(std::string_view source, std::span<const diag::Span> spans,
                                 std::string_view replacement) {
  return lsp::renamed_text(source, spans, replacement);
}

// Working from the back keeps the remaining offsets valid. With abcd, X at 1 and Y at 3, Y goes in
// first, giving abcYd, then X, giving aXbcYd; front to back, Y would land one byte early.
std::string insert_source_text(std::string_view source, std::vector<SourceInsert> inserts) {
  // Highest offset first; a stable sort keeps list order among equal
  // offsets, and each later insert at one offset goes in front of the
  // earlier ones.
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const SourceInsert& a, const SourceInsert& b) { return a.offset > b.offset; });
  std::string out(source);
  // An offset beyond the text is clamped to its end, since std::string::insert throws for a
  // position past the size.
  for (const SourceInsert& insert : inserts) out.insert(std::min<uint64_t>(insert.offset, out.size()), insert.text);
  return out;
}

}  // namespace quarn::tools
