// Splitting an entry argument into base directory, relative entry and
// logical root.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "quarn_driver/entry_path.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {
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

// The module root that each form of the entry leads to: an absolute entry
// passes no logical root on, so its own directory is the module root.
TEST(SplitAbsolute, DecidesTheModuleRoot) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quarn-split-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = fs::canonical(tmpl);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub/main.qrn") << "import util\n";
  std::ofstream(dir / "sub/util.qrn") << "export let x = 1\n";

  auto resolve_split = [](const SplitEntry& s) {
    resolve::PhysicalProvider provider(s.base);
    std::optional<std::string_view> root;
    if (s.root) root = *s.root;
    return resolve::resolve_with_version(provider, s.entry, root, syntax::LangVersion::V5_10);
  };
  auto absolute = split_absolute((dir / "sub/main.qrn").string(), dir.string());
  ASSERT_TRUE(std::holds_alternative<SplitEntry>(absolute));
  resolve::ResolveOutput a = resolve_split(std::get<SplitEntry>(absolute));
  EXPECT_TRUE(a.diagnostics.empty());
  ASSERT_EQ(a.modules.size(), 2u);
  EXPECT_EQ(a.modules[1].name, "main");
  EXPECT_EQ(a.modules[0].path, "sub/util.qrn");

  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  auto relative = split_absolute("sub/main.qrn", std::string("."));
  ASSERT_TRUE(std::holds_alternative<SplitEntry>(relative));
  resolve::ResolveOutput r = resolve_split(std::get<SplitEntry>(relative));
  ASSERT_EQ(r.diagnostics.size(), 1u);  // `util` is looked for at the module root, .
  EXPECT_EQ(r.diagnostics[0].message, "no module file for `util` (expected `util.qrn` by exact scalars)");
  EXPECT_EQ(r.modules[0].name, "sub.main");
  fs::current_path(previous);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarn::driver
