// libFuzzer harness: parses arbitrary bytes with the staged parse on every
// language line, prints each tree to a sink that checks its spans, and stops
// on the first broken invariant: a span of the tree or of a diagnostic
// outside the text, diagnostics of a stage out of its code range, the whole
// parse disagreeing with its stages, or a clean parse whose items leave a
// token out (a statement dropped without a report).
//
// Each input runs on a thread with the toolchain's large stack, as the driver
// runs its commands, so that deeply nested inputs are parsed, not refused.
// The thread is made once and reused: starting one per input would make the
// sanitizer clear the shadow of a 4 GiB stack every time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lexer_invariants.h"
#include "quarn_diag/large_stack.h"
#include "quarn_parser/parser.h"
#include "quarn_syntax/ast_debug.h"
#include "span_check_sink.h"

namespace {

using namespace quarn;
using syntax::TokenTag;

using quarn::fuzzing::fail;

void require(const std::string& problem) {
  if (!problem.empty()) fail(problem);
}

void check_codes(const diag::Diagnostics& diags, std::string_view prefix, const char* stage) {
  for (const auto& d : diags)
    if (!d.code.as_str().starts_with(prefix) || !d.code.is_well_formed())
      fail(std::string(stage) + " reported " + std::string(d.code.as_str()));
}

// Checks the parse of `src` on one line and returns its parser output.
parser::ParseOutput check_one_line(std::string_view src, syntax::LangVersion version,
                                   const std::vector<bool>& boundary) {
  const diag::FileId file{1};
  parser::StagedParse staged = parser::parse_staged(file, src, version);
  const std::string where = std::string(" on ") + std::string(syntax::as_str(version));

  require(quarn::testing::check_diagnostics(staged.parsed.diagnostics, src, file, boundary));
  check_codes(staged.lexed.diagnostics, "QRN000", "the lexer");
  check_codes(staged.layout.diagnostics, "QRN1001", "the layout pass");
  check_codes(staged.parsed.diagnostics, "QRN20", "the parser");

  const syntax::Program& program = staged.parsed.program;
  if (!(program.span == diag::Span{file, 0, static_cast<uint32_t>(src.size())})) fail("Program span" + where);
  quarn::testing::SpanCheckSink sink(file.value, src.size());
  syntax::write_debug(sink, program, syntax::DebugLayout::SingleLine);
  if (!sink.problem.empty()) fail(sink.problem + where);

  // The whole parse is its stages' diagnostics in stage order and the same
  // tree.
  parser::ParseOutput whole = parser::parse_with_options(file, src, version);
  diag::Diagnostics expected = staged.lexed.diagnostics;
  expected.insert(expected.end(), staged.layout.diagnostics.begin(), staged.layout.diagnostics.end());
  expected.insert(expected.end(), staged.parsed.diagnostics.begin(), staged.parsed.diagnostics.end());
  if (!(whole.diagnostics == expected)) fail("parse_with_options disagrees with parse_staged" + where);
  if (!(whole.program == program)) fail("parse_with_options built another tree" + where);

  // A parse without a report accounts for every token in its items.
  if (staged.parsed.diagnostics.empty()) {
    size_t item = 0;
    for (const syntax::Token& t : staged.layout.tokens) {
      if (t.kind.tag == TokenTag::Sep || t.kind.tag == TokenTag::Eof) continue;
      // Items are in order; a token [lo, hi) lies in the first item that
      // ends at or after hi (tokens the lexer supplies may be empty).
      while (item < program.items.size() && program.items[item].span.hi < t.span.hi) ++item;
      if (item == program.items.size() || t.span.lo < program.items[item].span.lo)
        fail("a token at " + std::to_string(t.span.lo) + " is outside every item of a clean parse" + where);
    }
  }
  return std::move(staged.parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new quarn::fuzzing::LargeStackWorker();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const std::vector<bool> boundary = quarn::testing::scalar_boundaries(src);
  worker->run([&] {
    // The grammar's last gate is 5.4: every later line must give the same
    // tree and the same reports, so those lines are compared, not re-checked.
    const int last_gate = static_cast<int>(syntax::LangVersion::V5_4);
    for (int v = 0; v < last_gate; ++v) check_one_line(src, static_cast<syntax::LangVersion>(v), boundary);
    parser::ParseOutput at_gate = check_one_line(src, syntax::LangVersion::V5_4, boundary);
    for (int v = last_gate + 1; v <= static_cast<int>(syntax::CURRENT); ++v) {
      auto version = static_cast<syntax::LangVersion>(v);
      parser::StagedParse later = parser::parse_staged(diag::FileId{1}, src, version);
      if (!(later.parsed.program == at_gate.program) || !(later.parsed.diagnostics == at_gate.diagnostics))
        fail("line " + std::string(syntax::as_str(version)) + " parses differently from 5.4");
    }
  });
  return 0;
}
