// `refactor rename <old> <new> [entry]`: one lexical binding of one file
// renamed with every identifier that refers to it, through the language
// server's name search. The rename stands only when the new text parses,
// every identifier in it keeps the binding it had, and none of the renamed
// names also names something the search does not see (an imported module,
// a field, a protocol's method, a named argument).
#include <malloc.h>

#include <algorithm>

#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/unit_definition.h"
#include "quarn_lsp/rename_scope.h"
#include "quarn_lsp/unit_rename.h"
#include "quarn_lsp/workspace.h"
#include "quarn_driver/output.h"
#include "quarn_driver/parse_gate.h"
#include "quarn_profile/lsp_quick_fix.h"
#include "quarn_tools/refactor_commands.h"

namespace quarn::tools {

using namespace driver;

using diag::Span;
using lsp::sort_unique_spans;

RenameOccurrences rename_occurrences(const lsp::DefinitionIndex& index, std::string_view text,
                                     std::string_view old_name) {
  // A use resolves to a binding by its name, so every identifier that
  // refers to a binding named `old_name` is itself spelled `old_name`: the
  // other identifiers need not be asked.
  std::vector<Span> named;
  for (const Span& candidate : lsp::lsp_identifier_candidate_spans(text))
    if (lsp::span_text(text, candidate) == old_name) named.push_back(candidate);
  RenameOccurrences out;
  std::vector<Span> bindings;
  // A member name is no lexical binding, whatever it names.
  for (const Span& candidate : named) {
    if (index.member_at(candidate.lo)) continue;
    std::optional<Span> binding = index.definition_at(candidate.lo);
    if (binding && lsp::span_text(text, *binding) == old_name) bindings.push_back(*binding);
  }
  sort_unique_spans(bindings);
  out.bindings = bindings.size();
  if (bindings.size() != 1) return out;
  for (const Span& candidate : named)
    if (index.definition_at(candidate.lo) == bindings.front()) out.spans.push_back(candidate);
  sort_unique_spans(out.spans);
  out.binding = bindings.front();
  return out;
}

bool rename_reaches_past_binding(const syntax::Program& program, std::string_view text,
                                 const RenameOccurrences& found, const lsp::DefinitionIndex& index) {
  return lsp::rename_reaches_past_binding(program, text, found.binding, found.spans, index);
}

namespace {

// What a rename renames: a binding of one file, with its occurrences there.
struct RenameSite {
  std::string path;
  std::string text;
  syntax::Program program;
  RenameOccurrences found;
};

// The declaration that the name of an import without an alias (`binding`,
// in the file `source`) brings, in a file of the unit: a rename of that
// name renames what it imports, as the editor's does. None when the
// import's module is no file of the unit (the standard library's), or its
// file does not parse (reported).
std::optional<RenameSite> imported_site(const RefactorSource& source, Span binding, lsp::PackageCache& packages,
                                        bool& failed) {
  const lsp::DocumentChecker checker = refactor_checker(source.target, packages);
  const lsp::CheckedDocument checked = checker.check(source.text);
  const std::optional<lsp::UnitPlace> origin = lsp::imported_definition(checked, binding.lo);
  if (!origin) return std::nullopt;
  std::optional<std::string> path;
  for (const auto& [file, host] : checked.disk_files())
    if (file == origin->file) path = host;
  if (!path) return std::nullopt;
  std::optional<std::string> text = read_refactor_source(*path);
  std::optional<syntax::Program> program =
      text ? parse_source_program(display_path(*path), *text, source.target.language) : std::nullopt;
  if (!program) {
    failed = true;
    return std::nullopt;
  }
  RenameSite site{*path, std::move(*text), std::move(*program), {}};
  // The unit's file id is not the name search's.
  const lsp::DefinitionIndex index(site.program, site.text);
  const std::optional<Span> binding_there = index.definition_at(origin->span.lo);
  if (!binding_there || binding_there->lo != origin->span.lo || binding_there->hi != origin->span.hi)
    return std::nullopt;
  const std::string_view old_name = lsp::span_text(site.text, *binding_there);
  site.found.bindings = 1;
  site.found.binding = *binding_there;
  for (const Span& candidate : lsp::lsp_identifier_candidate_spans(site.text))
    if (lsp::span_text(site.text, candidate) == old_name && index.definition_at(candidate.lo) == binding_there)
      site.found.spans.push_back(candidate);
  sort_unique_spans(site.found.spans);
  return site;
}

}  // namespace

int refactor_rename(const std::optional<std::string>& root, std::optional<syntax::LangVersion> language_given,
                    std::string_view old_name, std::string_view new_name, const std::optional<std::string>& entry,
                    syntax::LangVersion language) {
  const std::string old_text(old_name);
  const std::string new_text(new_name);
  if (old_name == new_name) {
    report_error("refactor rename source and target are identical");
    return 1;
  }
  if (!profile::lsp_rename_name_is_valid(old_name)) {
    report_error("refactor rename source `" + old_text + "` is not a bindable identifier");
    return 1;
  }
  if (!profile::lsp_rename_name_is_valid(new_name)) {
    report_error("refactor rename target `" + new_text + "` is not a bindable identifier");
    return 1;
  }
  // The command parses the file and the renamed text and walks both; freed
  // trees stay in the allocator for the next one instead of being returned
  // and faulted in again.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  auto source = load_refactor_source(root, language_given, entry, language);
  if (!source) return 1;
  const syntax::LangVersion line = source->target.language;
  const std::string& path0 = source->target.path;
  std::optional<lsp::DefinitionIndex> index0(std::in_place, source->program, source->text);
  RenameOccurrences found0 = rename_occurrences(*index0, source->text, old_name);
  if (found0.bindings == 0) {
    report_error("refactor rename could not find a lexical binding named `" + old_text + "` in `" +
                 display_path(path0) + "`");
    return 1;
  }
  if (found0.bindings > 1) {
    report_error("refactor rename found " + std::to_string(found0.bindings) + " lexical bindings named `" + old_text +
                 "` in `" + display_path(path0) + "`; choose a position-sensitive LSP rename for this file");
    return 1;
  }
  if (found0.spans.empty()) {
    report_error("refactor rename found no references for `" + old_text + "` in `" + display_path(path0) + "`");
    return 1;
  }
  lsp::PackageCache packages;
  const lsp::OpenTexts none;
  // The name an import brings without an alias is the imported
  // declaration's: renamed where it is declared, with every file that
  // imports it.
  std::optional<RenameSite> there;
  std::vector<std::string> also;
  if (lsp::names_an_import(source->program, found0.binding)) {
    bool failed = false;
    there = imported_site(*source, found0.binding, packages, failed);
    if (failed) return 1;
    if (there) {
      if (const lsp::DocumentChecker checker = refactor_checker(source->target, packages); !checker.base().empty())
        also.push_back(checker.base());
      index0.emplace(there->program, there->text);
    }
  }
  const std::string& path = there ? there->path : path0;
  const std::string& text = there ? there->text : source->text;
  const syntax::Program& program = there ? there->program : source->program;
  const RenameOccurrences& found = there ? there->found : found0;
  const lsp::DefinitionIndex& index = *index0;
  // The declaring file of an import's name is named from the current
  // directory, as the summary names the files.
  const std::string here = lsp::canonical_path(".").value_or("/");
  const std::string shown = display_path(there ? lsp::shown_path(path, here) : path);
  const std::string file = lsp::canonical_path(path).value_or(path);
  // A plain program's files may import the module from the directory the
  // entry path is written from.
  const lsp::RenameScope scope{packages, none, line, also, lsp::canonical_path(root.value_or(".")).value_or("")};

  // A member of an exported type that other files use is theirs too.
  if (lsp::names_an_exported_member(program, found.binding)) {
    const lsp::UnitRename plan =
        lsp::plan_unit_rename(file, text, program, found.binding, {}, new_name, scope);
    if (plan.refusal) {
      report_error(*plan.refusal);
      return 1;
    }
  }
  // The search does not see that some names say more than their binding;
  // reported, like a rebinding, once the new text parses.
  const bool reaches_past = rename_reaches_past_binding(program, text, found, index) ||
                            lsp::rename_declares_twice(program, text, found.binding, new_name);
  const std::string renamed = replace_source_spans(text, found.spans, new_name);
  const std::optional<syntax::Program> renamed_program = parse_source_program(shown, renamed, line);
  if (!renamed_program) {
    report_error("refactor rename would make `" + shown + "` fail to parse; no files changed");
    return 1;
  }
  // Nor does the search ask what the new name already names: a new name
  // that an inner binding shadows, or that shadows an outer one, would make
  // the program mean something else while it still parses.
  if (reaches_past ||
      !lsp::rename_keeps_bindings(index, lsp::DefinitionIndex(*renamed_program, renamed), text, found.spans,
                                  new_name)) {
    report_error("refactor rename `" + old_text + "` to `" + new_text + "` would change what names refer to in `" +
                 shown + "`; no files changed");
    return 1;
  }
  // An exported name is renamed in the files that import it too, or not
  // at all.
  const lsp::UnitRename plan =
      lsp::plan_unit_rename(file, text, program, found.binding, found.spans, new_name, scope);
  if (plan.refusal) {
    report_error(*plan.refusal);
    return 1;
  }
  if (plan.files.size() == 1) {
    if (!write_refactor_result(path, renamed)) return 1;
    report_error("renamed `" + old_text + "` to `" + new_text + "` in " + std::to_string(found.spans.size()) +
                 " occurrence(s) in `" + shown + "`");
    return 0;
  }
  // As `fmt` writes: a file changed since it was read is kept as it is,
  // and the files after it are left alone. They are named from the
  // current directory.
  size_t count = 0;
  std::string names;
  for (const lsp::FileRename& f : plan.files) {
    const bool declaring = &f == &plan.files.front();
    if (declaring ? !write_refactor_result(path, renamed)
                  : !write_refactor_result(f.path, replace_source_spans(f.text, f.spans, new_name),
                                           f.read_as ? &*f.read_as : nullptr))
      return 1;
    count += f.spans.size();
    names += (names.empty() ? "`" : ", `") + display_path(lsp::shown_path(f.path, here)) + "`";
  }
  report_error("renamed `" + old_text + "` to `" + new_text + "` in " + std::to_string(count) + " occurrence(s) in " +
               std::to_string(plan.files.size()) + " file(s): " + names);
  return 0;
}

}  // namespace quarn::tools
