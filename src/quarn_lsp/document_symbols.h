// The outline of one document: an entry per top-level declaration, with
// entries for enum variants, record fields and protocol and impl methods.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_lsp/positions.h"
#include "quarn_diag/span.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

struct LspDocumentSymbol {
  std::string name;
  std::vector<LspDocumentSymbol> children;
  uint32_t kind = 0;  // the protocol's SymbolKind number
  diag::Span range;
  diag::Span selection_range;
};

// Empty for a text that does not parse cleanly.
std::vector<LspDocumentSymbol> lsp_document_symbols(std::string_view text, syntax::LangVersion language);

// The symbol's JSON object; `children` only when there are some.
void push_lsp_document_symbol(std::string& out, const LineIndex& lines, const LspDocumentSymbol& symbol);

// Completion candidates by label, each with its CompletionItemKind number.
using CompletionMap = std::map<std::string, uint32_t>;

// Adds the symbol and its children, each under the completion kind of its
// symbol kind; a label already present keeps its kind.
void insert_completion_symbol(CompletionMap& map, const LspDocumentSymbol& symbol);

}  // namespace quarn::lsp
