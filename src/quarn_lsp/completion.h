// `textDocument/completion` and `textDocument/signatureHelp`, answered from
// the document's text: builtin tables, the standard-library modules it
// imports, the types the checker infers for it (checked as the document,
// with its modules) and its own declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_lsp/document_check.h"
#include "quarn_lsp/document_symbols.h"
#include "quarn_lsp/signatures.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The candidates at `offset`, by label; the typed source checks with
// `checker` (the text checked alone without one).
CompletionMap lsp_completion(std::string_view text, size_t offset, const DocumentChecker& checker);
CompletionMap lsp_completion(std::string_view text, size_t offset, syntax::LangVersion language);

// The completion result: `[{"label":..,"kind":..},...]` in label order.
std::string completion_result(const CompletionMap& candidates);

// What completion offers without a document, for tests and tools.
struct CompletionTables {
  struct Row {
    std::string_view owner;
    std::vector<std::string_view> members;
  };
  std::vector<Row> namespaces;
  std::vector<Row> receivers;
  std::vector<std::string_view> keywords;
  std::vector<std::pair<std::string_view, uint32_t>> builtins;
  std::vector<std::string> std_modules;  // "std.math", ...
};
const CompletionTables& completion_tables();

struct SignatureHelp {
  LspSignature signature;
  uint32_t active_parameter = 0;
};

// The signature of the call open at `offset`, or none.
std::optional<SignatureHelp> lsp_signature_help(std::string_view text, size_t offset, const DocumentChecker& checker);
std::optional<SignatureHelp> lsp_signature_help(std::string_view text, size_t offset, syntax::LangVersion language);

// The signature-help result, or "null".
std::string signature_help_result(const std::optional<SignatureHelp>& help);

}  // namespace quarn::lsp
