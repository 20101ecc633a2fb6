// libFuzzer harness: lexes arbitrary bytes, runs the layout pass on every
// language line, and stops on the first broken invariant (spans inside the
// text and on scalar boundaries, in order, one Eof last, balanced string
// token trees, layout output consistent with its input).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lexer_invariants.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"

namespace {

using namespace quarn;
using syntax::TokenTag;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// The invariant helpers return a problem as text and an empty string when all holds, so their
// results go straight in here.
void require(const std::string& problem) {
  if (!problem.empty()) fail(problem);
}

// Every literal is StringStart ... StringEnd, every interpolation
// InterpolationStart ... InterpolationEnd directly inside a literal, and
// text runs appear only directly inside a literal.
std::string check_string_trees(const std::vector<syntax::Token>& tokens) {
  // Holds the open StringStart and InterpolationStart tags, innermost last. StringStart,
  // InterpolationStart, a code token, InterpolationEnd, StringEnd gives the depths 1, 2, 2, 1, 0.
  std::vector<TokenTag> open;
  for (size_t i = 0; i < tokens.size(); ++i) {
    TokenTag t = tokens[i].kind.tag;
    // Read before the switch changes the stack, so a StringEnd sees its own literal as open. It is
    // false inside an interpolation, where code tokens belong.
    bool in_text = !open.empty() && open.back() == TokenTag::StringStart;
    switch (t) {
      case TokenTag::StringStart: open.push_back(t); break;
      case TokenTag::InterpolationStart:
        if (!in_text) return "InterpolationStart outside a literal at token " + std::to_string(i);
        open.push_back(t);
        break;
      case TokenTag::StringText:
        if (!in_text) return "StringText outside a literal at token " + std::to_string(i);
        break;
      case TokenTag::StringEnd:
        if (!in_text) return "unbalanced StringEnd at token " + std::to_string(i);
        open.pop_back();
        break;
      case TokenTag::InterpolationEnd:
        if (open.empty() || open.back() != TokenTag::InterpolationStart)
          return "unbalanced InterpolationEnd at token " + std::to_string(i);
        open.pop_back();
        break;
      // Eof lands here too, so a literal still open at the end is reported here; the return after
      // the loop is left to catch an open interpolation.
      default:
        if (in_text) return "code token directly inside a literal at token " + std::to_string(i);
        break;
    }
  }
  return open.empty() ? std::string() : "literal or interpolation left open at Eof";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  const diag::FileId file{1};
  const std::vector<bool> boundary = quarn::testing::scalar_boundaries(src);

  lexer::LexOutput lexed = lexer::lex(file, src);
  require(quarn::testing::check_token_list(lexed.tokens, src, file, boundary));
  require(quarn::testing::check_diagnostics(lexed.diagnostics, src, file, boundary));
  require(check_string_trees(lexed.tokens));
  for (const auto& d : lexed.diagnostics)
    if (!d.code.as_str().starts_with("QRN000")) fail("the lexer reported " + std::string(d.code.as_str()));

  // Everything but Newline and Semicolon, Eof included, must survive the layout pass; this count
  // is compared with the output for each language version.
  size_t kept = 0;
  for (const auto& t : lexed.tokens) {
    if (t.kind.tag == TokenTag::Sep) fail("the lexer produced a Sep");
    kept += t.kind.tag != TokenTag::Newline && t.kind.tag != TokenTag::Semicolon;
  }

  // Casting the counter relies on the versions having consecutive values from 0 up to CURRENT.
  // Each version starts again from the same lexed tokens.
  for (int v = 0; v <= static_cast<int>(syntax::CURRENT); ++v) {
    lexer::LayoutOutput out = lexer::normalize_with_options(lexed.tokens, src, static_cast<syntax::LangVersion>(v));
    require(quarn::testing::check_token_list(out.tokens, src, file, boundary));
    require(quarn::testing::check_diagnostics(out.diagnostics, src, file, boundary));
    for (const auto& d : out.diagnostics)
      if (d.code.as_str() != "QRN1001") fail("the layout pass reported " + std::string(d.code.as_str()));
    size_t seps = 0;
    for (const auto& t : out.tokens) {
      if (t.kind.tag == TokenTag::Newline || t.kind.tag == TokenTag::Semicolon) fail("layout kept a Newline or `;`");
      seps += t.kind.tag == TokenTag::Sep;
    }
    // Sep is the one kind layout may add: with 7 tokens out and 2 of them Sep, `kept` must be 5.
    if (out.tokens.size() - seps != kept) fail("layout lost or invented tokens");
    // Two Seps may be neighbours only if the second one starts at a `;`. The token list check
    // above has to come first, as `substr` throws when `lo` is past the end of the text.
    for (size_t i = 1; i < out.tokens.size(); ++i)
      if (out.tokens[i].kind.tag == TokenTag::Sep && out.tokens[i - 1].kind.tag == TokenTag::Sep &&
          src.substr(out.tokens[i].span.lo, 1) != ";")
        fail("a line break made a Sep directly after a Sep");
  }
  return 0;
}
