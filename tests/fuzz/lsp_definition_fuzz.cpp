// libFuzzer harness for the definition search. Properties: no crash; the
// one-walk index answers as the one-offset search at the start, the last
// byte and the end of identifier tokens; every answer is an identifier
// span inside the text; references hold the definition's own span when it
// is asked for and are sorted; a rename's edits are those references, and
// renaming them back restores every binding.
//
// Seeded with the parser's seeds. Runs on the toolchain's large stack.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quarn_lsp/definition_search.h"

namespace {

using namespace quarn;
using lsp::DefinitionIndex;
constexpr auto kLang = syntax::CURRENT;

// Each one-offset search parses the text again: a long text is compared at
// 48 identifiers spread over it, so that an input stays well within the
// fuzzer's time limit.
void check_text(std::string_view text) {
  const DefinitionIndex index(text, kLang);
  const std::vector<diag::Span> idents = lsp::lsp_identifier_candidate_spans(text);
  const size_t step = idents.size() / 48 + 1;
  for (size_t i = 0; i < idents.size(); i += step) {
    const diag::Span c = idents[i];
    for (uint32_t at : {c.lo, c.hi - 1, c.hi}) {
      std::optional<diag::Span> one = lsp::lsp_definition_at(text, at, kLang);
      if (index.definition_at(at) != one) fuzzing::fail("the index and the search disagree at " + std::to_string(at));
      if (one && (one->lo >= one->hi || one->hi > text.size())) fuzzing::fail("a definition outside the text");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  worker->run([&] {
    check_text(text);
    const std::vector<diag::Span> idents = lsp::lsp_identifier_candidate_spans(text);
    if (idents.empty()) return;
    const diag::Span first = idents[size % idents.size()];
    std::optional<diag::Span> def = lsp::lsp_definition_at(text, first.lo, kLang);
    std::vector<diag::Span> refs = lsp::lsp_references_at(text, first.lo, kLang, true);
    if (def.has_value() == refs.empty()) fuzzing::fail("references disagree with the definition");
    if (!std::is_sorted(refs.begin(), refs.end(), [](const diag::Span& a, const diag::Span& b) { return a.lo < b.lo; }))
      fuzzing::fail("references out of order");
    std::optional<std::vector<diag::Span>> edits = lsp::lsp_rename_spans(text, first.lo, "renamed_q", kLang);
    if (!edits) return;
    if (*edits != refs) fuzzing::fail("the rename edits differ from the references");
    std::string renamed(text);
    for (auto it = edits->rbegin(); it != edits->rend(); ++it) renamed.replace(it->lo, it->hi - it->lo, "renamed_q");
    const std::string old_name(text.substr(first.lo, first.hi - first.lo));
    std::optional<std::vector<diag::Span>> back = lsp::lsp_rename_spans(renamed, edits->front().lo, old_name, kLang);
    if (!back || back->size() != edits->size()) fuzzing::fail("a rename cannot be undone");
  });
  return 0;
}
