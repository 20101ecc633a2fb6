// What hover shows: the name and the type of the binding under the cursor,
// at its declaration and at every use of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_lsp/document_check.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// One hover fact: the name a binding binds, its type's text and the span
// in the document it is shown for.
struct HoverFact {
  std::string name;
  std::string label;
  diag::Span span;
  friend bool operator==(const HoverFact&, const HoverFact&) = default;
};

// The fact whose span holds `offset` and is the shortest, the first of equal
// ones; null when none holds it.
const HoverFact* narrowest_fact(const std::vector<HoverFact>& facts, size_t offset);

// The hover facts of a checked document, in the checker's order: each
// binding the document declares, then each use in the document of a
// binding whose type the check knows (of the document, or of a module it
// imports, through the import's name too). None when the document is not
// typed (`CheckedDocument::typed`).
std::optional<std::vector<HoverFact>> hover_facts(const CheckedDocument& checked);

// The same for a text checked alone, as "main.qrn".
std::optional<std::vector<HoverFact>> lsp_hover_facts(std::string_view text, syntax::LangVersion language);

}  // namespace quarn::lsp
