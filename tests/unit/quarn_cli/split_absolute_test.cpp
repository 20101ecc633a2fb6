// Splitting an entry argument into base directory, relative entry and
// logical root.
#include <gtest/gtest.h>

#include "quarn_cli/check_command.h"

namespace quarn::cli {
namespace {

std::string show(const std::variant<SplitEntry, SplitError>& r) {
  if (auto* e = std::get_if<SplitError>(&r)) return "error: " + e->message;
  const SplitEntry& s = std::get<SplitEntry>(r);
  return s.base + " | " + s.entry + " | " + (s.root ? *s.root : "(none)");
}

TEST(SplitAbsolute, Cases) {
  struct Case {
    const char* entry;
    std::optional<std::string> root;
    const char* expected;
  } cases[] = {
      // Absolute entry under an absolute root: no logical root is passed on.
      {"/p/sub/main.qrn", "/p", "/p | sub/main.qrn | (none)"},
      {"/p/sub/main.qrn", "/p/", "/p/ | sub/main.qrn | (none)"},
      {"/p//sub/./main.qrn", "/p", "/p | sub/main.qrn | (none)"},
      {"/p/sub/main.qrn", "\\p", "/p | sub/main.qrn | (none)"},  // the root with forward slashes
      // Compared by components: /a/b is not a prefix of /a/bc/x.qrn.
      {"/a/bc/x.qrn", "/a/b", "error: entry `/a/bc/x.qrn` is not under --root `/a/b`"},
      {"/a/x.qrn", "a", "error: entry `/a/x.qrn` is not under --root `a`"},
      // Absolute entry alone: its directory is the base.
      {"/p/sub/main.qrn", std::nullopt, "/p/sub | main.qrn | (none)"},
      {"/main.qrn", std::nullopt, "/ | main.qrn | (none)"},
      {"/", std::nullopt, "error: entry `/` has no parent directory"},
      {"/p/..", std::nullopt, "error: entry `/p/..` has no file name"},
      // Relative entries keep everything as given.
      {"sub/main.qrn", std::nullopt, ". | sub/main.qrn | (none)"},
      {"sub/main.qrn", ".", ". | sub/main.qrn | ."},
      {"sub/main.qrn", "sub", ". | sub/main.qrn | sub"},
      {"./sub//main.qrn", "sub/", ". | ./sub//main.qrn | sub/"},
      {"sub", "./sub", ". | sub | ./sub"},  // equal after normalisation
      {"other/main.qrn", "sub", "error: entry `other/main.qrn` is not under --root `sub`"},
      {"subx/main.qrn", "sub", "error: entry `subx/main.qrn` is not under --root `sub`"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(split_absolute(c.entry, c.root)), c.expected) << c.entry;
}

}  // namespace
}  // namespace quarn::cli
