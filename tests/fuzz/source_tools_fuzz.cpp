// libFuzzer harness for the readers of the source tools that take text from
// outside: the `derive-json` argument, the doc-comment collector with the
// derive-json planner over whatever parses, and the rename planner. The
// first byte picks the reader. Properties: no crash; an accepted argument
// splits at its last colon into a non-empty file and a line of at least 1;
// every doc text is made of the text's own comment lines; a planned insert
// lies on a character boundary of the text; a rename's occurrences ascend,
// are spelled as the old name and hold the binding, and a rename that keeps
// every binding, to a name the text did not hold, is undone by renaming back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_tools/doc_comments.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_parser/parser.h"

namespace {

using namespace quarn;

void derive_json_argument(std::string_view text) {
  tools::DeriveJsonArgument got = tools::parse_derive_json_argument(text);
  if (!got.target) {
    fuzzing::check(!got.refusal.empty(), "a refusal without a message");
    return;
  }
  fuzzing::check(!got.target->file.empty() && got.target->line >= 1, "an accepted argument out of range");
  fuzzing::check(text.substr(0, text.rfind(':')) == got.target->file, "the file is not what precedes the last colon");
}

void doc_comments(std::string_view text) {
  for (size_t at : {size_t{0}, text.size() / 2, text.size(), text.size() + 5}) {
    auto doc = tools::doc_comment_above(text, at);
    if (!doc) continue;
    for (std::string_view line : fuzzing::split(*doc, '\n'))
      fuzzing::check(text.find(line) != std::string_view::npos, "a doc line that is not in the text");
  }
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, syntax::CURRENT);
  (void)tools::module_doc_comments(text, parsed.program);
  if (diag::has_errors(parsed.diagnostics)) return;
  for (uint32_t line = 1; line <= 4; ++line) {
    tools::RefactorPlan plan = tools::plan_derive_json(text, parsed.program, line);
    for (const tools::SourceInsert& insert : plan.inserts)
      fuzzing::check(insert.offset <= text.size() &&
                         (insert.offset == text.size() || (static_cast<unsigned char>(text[insert.offset]) & 0xC0) != 0x80),
                     "an insert inside a character");
  }
}

// The first identifier renamed to a name the text does not hold.
void rename(std::string_view text) {
  using tools::RenameOccurrences;
  const std::vector<diag::Span> candidates = lsp::lsp_identifier_candidate_spans(text);
  if (candidates.empty()) return;
  const std::string old_name(lsp::span_text(text, candidates.front()));
  if (old_name.empty()) return;
  std::string new_name = "fresh";
  for (const diag::Span& c : candidates)
    if (lsp::span_text(text, c).starts_with(new_name)) new_name = std::string(lsp::span_text(text, c)) + "_";
  const lsp::DefinitionIndex index(text, syntax::CURRENT);
  const RenameOccurrences found = tools::rename_occurrences(index, text, old_name);
  if (found.bindings != 1) {
    fuzzing::check(found.spans.empty(), "occurrences without a single binding");
    return;
  }
  bool binding_seen = false;
  for (size_t i = 0; i < found.spans.size(); ++i) {
    fuzzing::check(lsp::span_text(text, found.spans[i]) == old_name, "an occurrence spelled otherwise");
    fuzzing::check(i == 0 || found.spans[i - 1].hi <= found.spans[i].lo, "occurrences out of order or overlapping");
    binding_seen |= found.spans[i] == found.binding;
  }
  fuzzing::check(binding_seen, "the binding is not among its occurrences");
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, syntax::CURRENT);
  (void)tools::rename_reaches_past_binding(parsed.program, text, found, index);
  if (!lsp::rename_keeps_bindings(index, text, found.spans, new_name, syntax::CURRENT)) return;
  const std::string renamed = tools::replace_source_spans(text, found.spans, new_name);
  const lsp::DefinitionIndex after(renamed, syntax::CURRENT);
  const RenameOccurrences back = tools::rename_occurrences(after, renamed, new_name);
  fuzzing::check(back.bindings == 1 && back.spans.size() == found.spans.size(), "the renamed binding is not found");
  fuzzing::check(tools::replace_source_spans(renamed, back.spans, old_name) == text,
                 "renaming back does not give the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    derive_json_argument(text);
  else if (data[0] & 2)
    rename(text);
  else
    doc_comments(text);
  return 0;
}
