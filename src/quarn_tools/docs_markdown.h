// The Markdown page `index.md` that `doc` writes: every module's exported
// values, type aliases, records, enums, newtypes and conformances with their
// types and doc comments. Pure: the text is built in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_tools/doc_comments.h"
#include "quarn_driver/export_json.h"

namespace quarn::tools {

// The package facts of the title block.
struct DocsTitle {
  std::string_view name;
  std::string_view version;
  std::string_view entry;
  std::string_view language;  // "5.1" to "5.11"
};

// The page, or the message (without "quarn: ") of a type too large to
// render, as for the export-surface JSON.
struct MarkdownText {
  std::string text;
  std::optional<std::string> error;
};
MarkdownText render_docs_markdown(const DocsTitle& title, const driver::ExportSurfaces& modules, const DocComments& docs);

// Appends the declaration's doc lines, `indent` (two spaces) before each;
// nothing when `docs` is null or has no entry for `name`.
void push_doc_comment(std::string& out, const ModuleDocComments* docs, std::string_view name,
                      std::string_view indent = "  ");

// Appends `text` as a code span, every backtick escaped with a backslash.
void push_markdown_code(std::string& out, std::string_view text);

}  // namespace quarn::tools
