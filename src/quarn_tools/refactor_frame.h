// What every `refactor` command shares: choosing the file and its language
// line, reading it, the two text edits, and the final write. A command
// computes its whole new text in memory, passes it through the parse gate,
// and only then writes; a refusal leaves the file as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_driver/entry_path.h"
#include "quarn_lsp/document_check.h"
#include "quarn_package/package_files.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::tools {

struct RefactorTarget {
  std::string path;
  syntax::LangVersion language = syntax::CURRENT;
  // How `quarn check` splits the path it was given, for a file outside any
  // package; none for a package's entry.
  std::optional<driver::SplitEntry> where;
};

// With an entry: the entry split against `--root`, at the effective line.
// Without: the package at `--root` (default "."), its canonical root joined
// with `[package].entry`, at `[package].language`. A failure is reported.
std::optional<RefactorTarget> refactor_entry_path(const std::optional<std::string>& root,
                                                  std::optional<syntax::LangVersion> language_given,
                                                  const std::optional<std::string>& entry,
                                                  syntax::LangVersion language);

// The target read and through the parse gate, with its syntax tree.
struct RefactorSource {
  RefactorTarget target;
  std::string text;
  syntax::Program program;
};
// The steps every command with an optional entry begins with; a failure
// has been reported.
std::optional<RefactorSource> load_refactor_source(const std::optional<std::string>& root,
                                                   std::optional<syntax::LangVersion> language_given,
                                                   const std::optional<std::string>& entry,
                                                   syntax::LangVersion language);

// The file as UTF-8 text; a failure is reported as "cannot read".
std::optional<std::string> read_refactor_source(const std::string& path);

// Replaces the file's content whole (its mode kept, a link's target
// replaced), unless it changed since it was read (by read_refactor_source,
// or as `read_as` says); a failure is reported as "cannot write" and the
// file keeps its bytes.
bool write_refactor_result(const std::string& path, std::string_view text,
                           const package::FileStamp* read_as = nullptr);

// The path as messages show it: its bytes decoded as UTF-8, lossily.
std::string display_path(std::string_view path);

// How the target's texts are checked: as `quarn check` sees its file, in
// the package that encloses it (the nearest directory above it holding
// quarn.toml) or as an entry with the modules of its directory. Borrows
// `packages`.
lsp::DocumentChecker refactor_checker(const RefactorTarget& target, lsp::PackageCache& packages);

// Whether `text`, checked as the target by `checker`, has no error: its
// unit's resolution and checker diagnostics, in whatever file they lie.
// Otherwise every one of them has been printed (or the reason the check
// stopped).
bool document_type_checks(const lsp::DocumentChecker& checker, std::string_view text);

// The last steps of every command: the parse gate of the new text, then,
// when `checker` is given (what was generated named by `generated`), the
// check of the text, then the write and the summary line. `command` is the
// command's word ("organize-imports"). The exit status.
int finish_refactor(const std::string& path, syntax::LangVersion language, std::string_view text,
                    std::string_view command, const lsp::DocumentChecker* checker, std::string_view generated,
                    std::string_view summary);

struct SourceInsert {
  std::string text;
  uint64_t offset = 0;
};

// Every span's bytes replaced by `replacement`, in one pass over the text.
// The spans lie on character boundaries, ascend and do not
// overlap.
std::string replace_source_spans(std::string_view source, std::span<const diag::Span> spans,
                                 std::string_view replacement);

// The inserts applied highest offset first; inserts at one offset keep their
// list order, so the one listed first ends up last in the text.
std::string insert_source_text(std::string_view source, std::vector<SourceInsert> inserts);

}  // namespace quarn::tools
