// The did-you-mean replacement of a diagnostic and the identifier test
// behind it.
#include <gtest/gtest.h>

#include "quarn_profile/lsp_quick_fix.h"

namespace quarn::profile {
namespace {

// The first marker counts, and the name is whatever stands between its backquotes. An empty pair
// gives an empty string, which is distinct from no suggestion; a missing or unclosed quote gives
// none.
TEST(LspQuickFix, ExtractDidYouMean) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"`lenght` is not bound; did you mean `length`?", "length"},
      {"did you mean `a` or did you mean `b`?", "a"},
      {"did you mean ``?", ""},
      {"did you mean `open", std::nullopt},
      {"did you mean length", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lsp_extract_did_you_mean(c.text), c.expected) << c.text;
}

// The text must be exactly one identifier. Blanks or a newline at either end, keywords and the
// lone `_` are refused, while letters beyond ASCII are accepted.
TEST(LspQuickFix, RenameNameIsValid) {
  for (const char* ok : {"x", "length", "_tmp", "a1", "café"}) EXPECT_TRUE(lsp_rename_name_is_valid(ok)) << ok;
  for (const char* bad : {"_", "", " x", "x ", "a.b", "a b", "1a", "if", "'outer", "\"s\"", "x\n", "a-b", "@"})
    EXPECT_FALSE(lsp_rename_name_is_valid(bad)) << bad;
}

TEST(LspQuickFix, DiagnosticReplacement) {
  // The label stays empty because the replacement is taken from the message and the notes.
  auto diagnostic = [](std::string message, std::vector<std::string> notes) {
    diag::Diagnostic d = diag::Diagnostic::error(diag::Code{"QRN5002"}, std::move(message), diag::Label{});
    d.notes = std::move(notes);
    return d;
  };
  // The message is searched first, then the notes in order.
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("`coutn` is not bound; did you mean `count`?", {})), "count");
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("no such field", {"a note", "did you mean `size`?"})), "size");
  // The first suggestion found decides, even when it is no identifier.
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("did you mean `a.b`?", {"did you mean `c`?"})), std::nullopt);
  // `while` is a keyword, so the result is empty; the valid `c` in the next note is not tried.
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("x", {"did you mean `while`?", "did you mean `c`?"})),
            std::nullopt);
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("did you mean ``?", {})), std::nullopt);
  EXPECT_EQ(lsp_diagnostic_replacement(diagnostic("plain", {"plain too"})), std::nullopt);
}

}  // namespace
}  // namespace quarn::profile
