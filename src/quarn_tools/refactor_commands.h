// The `refactor` commands, each rewriting one file: rename,
// organize-imports, add-missing-match-cases and derive-json. Each command is
// a thin driver over a pure planner, so the planners are tested on texts
// alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_tools/refactor_frame.h"
#include "quarn_diag/diagnostic.h"
#include "quarn_diag/source_map.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {
class DefinitionIndex;
}

namespace quarn::tools {

int refactor_rename(const std::optional<std::string>& root, std::optional<syntax::LangVersion> language_given,
                    std::string_view old_name, std::string_view new_name, const std::optional<std::string>& entry,
                    syntax::LangVersion language);
int refactor_organize_imports(const std::optional<std::string>& root,
                              std::optional<syntax::LangVersion> language_given,
                              const std::optional<std::string>& entry, syntax::LangVersion language);
int refactor_add_missing_match_cases(const std::optional<std::string>& root,
                                     std::optional<syntax::LangVersion> language_given,
                                     const std::optional<std::string>& entry, syntax::LangVersion language);
int refactor_derive_json(const std::optional<std::string>& root, std::string_view file_and_line,
                         syntax::LangVersion language);

// What a rename of `old_name` would replace: how many distinct bindings the
// identifiers spelled `old_name` refer to (only a single one is renamed),
// and, with a single one, every identifier that refers to it, sorted, the
// binding included.
struct RenameOccurrences {
  size_t bindings = 0;
  diag::Span binding;  // with a single one
  std::vector<diag::Span> spans;
};
RenameOccurrences rename_occurrences(const lsp::DefinitionIndex& index, std::string_view text,
                                     std::string_view old_name);

// Whether the occurrences hold a name that means more than the binding the
// search sees (`lsp::rename_reaches_past_binding`).
bool rename_reaches_past_binding(const syntax::Program& program, std::string_view text,
                                 const RenameOccurrences& found, const lsp::DefinitionIndex& index);

// The text with the runs of import statements at its head sorted (as `fmt`
// sorts them; `program` is the text parsed), its lines rejoined with LF (a CR
// that is part of a multiline literal stays); a missing final LF stays
// missing. `order` receives the program's items in their new order.
std::string organized_imports(std::string_view text, const syntax::Program& program, std::vector<size_t>* order = nullptr);

// What a planner decided: the inserts to make, or the refusal (its message
// without "quarn: ").
struct RefactorPlan {
  std::vector<SourceInsert> inserts;
  std::optional<std::string> refusal;
};

// One arm per missing enum variant of each non-exhaustive match that
// `diagnostics` (those of the file's check, with its modules) report in
// `file` (every diagnostic is the file's own when none is given); refused
// for a diagnostic of another code in the file, or an error elsewhere,
// which names the file it lies in (as `map` names it). The variants are
// those of the file's own enums, then of the enums the modules of its unit
// export (`imported`, when given).
RefactorPlan plan_missing_match_cases(std::string_view text, const syntax::Program& program,
                                      const diag::Diagnostics& diagnostics,
                                      std::optional<diag::FileId> file = std::nullopt,
                                      const std::map<std::string, check::ModuleExports>* imported = nullptr,
                                      const diag::SourceMap* map = nullptr);

// The argument `<file>:<line>`, split at its last colon.
struct DeriveJsonTarget {
  std::string file;
  uint32_t line = 0;
};
struct DeriveJsonArgument {
  std::optional<DeriveJsonTarget> target;
  std::string refusal;  // when there is no target
};
DeriveJsonArgument parse_derive_json_argument(std::string_view argument);

// `JSON` added to the derives of the record or enum declared on `line`; no
// insert and no refusal when it derives `JSON` already.
RefactorPlan plan_derive_json(std::string_view text, const syntax::Program& program, uint32_t line);

}  // namespace quarn::tools
