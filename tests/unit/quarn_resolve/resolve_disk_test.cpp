// Unit resolution over real directories: symbolic links (inside, outside and
// looping), names that differ only in case or normal form, and names that
// are not UTF-8.
#include <gtest/gtest.h>

#include "quarn_resolve/resolve.h"
#include "temp_tree.h"

namespace quarn::resolve {
namespace {

using testing::TempTree;

// Each diagnostic becomes its code, a space and its message, in reported order, so one vector
// comparison pins count, order and wording together. Spans are left out.
std::vector<std::string> diagnostics(const ResolveOutput& out) {
  std::vector<std::string> v;
  for (const auto& d : out.diagnostics) v.push_back(std::string(d.code.as_str()) + " " + d.message);
  return v;
}

ResolveOutput resolve(const TempTree& t, std::string_view entry) {
  // The provider dies when this function returns while callers go on reading the output, so the
  // output must not refer back to it.
  PhysicalProvider p(t.str());
  return resolve_with_version(p, entry, std::nullopt, syntax::LangVersion::V5_10);
}

TEST(ResolveOnDisk, LinkLoopsEndInDiagnostics) {
  TempTree t;
  // `loop.qrn` is listed but cannot be read, which gives the shorter message without "by exact
  // scalars". Each `again` leads back to the root, so the third step finds main.qrn again, whose
  // import now names the module it sits in; the walk ends there.
  t.write("main.qrn", "import loop\nimport again.again.again.main\n");
  t.symlink("loop.qrn", "loop.qrn");  // a link to itself
  t.symlink(".", "again");            // a directory that contains itself
  ResolveOutput out = resolve(t, "main.qrn");
  // The self-containing directory is walked like any other, so the entry's
  // text comes back as a module that imports itself.
  EXPECT_EQ(diagnostics(out), (std::vector<std::string>{"QRN3001 no module file for `loop` (expected `loop.qrn`)",
                                                        "QRN3006 module imports itself: `again.again.again.main`"}));
}

TEST(ResolveOnDisk, LinksInsideAndOutsideTheRoot) {
  TempTree outside;
  outside.write("x.qrn", "export let v = 1\n");
  TempTree t;
  t.write("main.qrn", "import shared.util\nimport vendor.x\n");
  t.write("lib/util.qrn", "export let v = 1\n");
  t.symlink("lib", "shared");
  t.symlink(outside.str(), "vendor");
  ResolveOutput out = resolve(t, "main.qrn");
  EXPECT_EQ(diagnostics(out), std::vector<std::string>{
                                  "QRN3005 `vendor.x` resolves outside the root (symlink/alias containment)"});
  // The refused `vendor.x` yields no module. What is left is the entry at 0 and `shared.util` at
  // 1.
  ASSERT_EQ(out.modules.size(), 2u);
  EXPECT_EQ(out.modules[1].name, "shared.util");
  // The path keeps the link's name, `shared`, not the target directory `lib`.
  EXPECT_EQ(out.modules[1].path, "shared/util.qrn");
}

TEST(ResolveOnDisk, CaseAndNormalFormCollisions) {
  TempTree t;
  t.write("main.qrn", "import util\nimport caf\u00E9\nimport Other\n");
  t.write("util.qrn", "export let v = 1\n");
  // This needs a case-sensitive file system; otherwise it is the same file as `util.qrn` and there
  // is no collision.
  t.write("Util.qrn", "export let v = 1\n");
  t.write("caf\u00E9.qrn", "export let v = 1\n");
  t.write("cafe\u0301.qrn", "export let v = 1\n");
  t.write("other.qrn", "export let v = 1\n");
  // Candidates are listed in byte order: `U` before `u`, and plain `e` (0x65) before the first
  // byte of `é` (0xC3). `Other` has a single near match, which is a missing module and not a
  // collision.
  EXPECT_EQ(diagnostics(resolve(t, "main.qrn")),
            (std::vector<std::string>{
                "QRN3004 the path `util` collides with another candidate under the module name keys: Util.qrn / "
                "util.qrn",
                "QRN3004 the path `caf\u00E9` collides with another candidate under the module name keys: "
                "cafe\u0301.qrn / caf\u00E9.qrn",
                "QRN3001 no module file for `Other` (expected `Other.qrn` by exact scalars)"}));
}

TEST(ResolveOnDisk, NamesThatAreNotUtf8) {
  TempTree t;
  t.write("main.qrn", "import bad\nimport good\n");
  t.write(std::string("bad\xff.qrn"), "export let v = 1\n");
  t.write(std::string("\xfe\xfe/x.qrn"), "export let v = 1\n");
  t.write("good.qrn", "export let v = 1\n");
  ResolveOutput out = resolve(t, "main.qrn");
  // Names that cannot be decoded are passed over without spoiling the listing, so `good` still
  // loads from the same directory.
  EXPECT_EQ(diagnostics(out),
            std::vector<std::string>{"QRN3001 no module file for `bad` (expected `bad.qrn` by exact scalars)"});
  EXPECT_EQ(out.modules.size(), 2u);
}

TEST(ResolveOnDisk, EntryFileThatIsNotUtf8) {
  TempTree t;
  t.write("main.qrn", std::string("let x = \"\xff\"\n"));
  EXPECT_EQ(diagnostics(resolve(t, "main.qrn")),
            std::vector<std::string>{"QRN3001 entry file `main.qrn` does not exist"});
}

}  // namespace
}  // namespace quarn::resolve

namespace quarn::resolve {
namespace {

// Files of 4 GiB and more, made sparse so nothing is written: answered from
// their size as too long to load, never read and never taken for missing.
TEST(ResolveOnDisk, FilesPastTheSourceLimitAreTooLongNotMissing) {
  TempTree t;
  auto sized = [&](const std::string& rel, uint64_t size) {
    // `resize_file` needs an existing file, hence the empty write first.
    t.write(rel, "");
    std::filesystem::resize_file(t.path() / rel, size);
  };
  // This is 2^32 - 1. The sizes below are 2^32 and 2^32 + 4, which cut to 32 bits would read as 0
  // and 4 bytes and slip under the limit.
  const uint64_t limit = 4294967295ull;
  sized("big.qrn", limit + 1);
  sized("huge.qrn", limit + 5);
  t.write("main.qrn", "import big\nimport huge\n");
  EXPECT_EQ(diagnostics(resolve(t, "main.qrn")),
            (std::vector<std::string>{
                "QRN3003 cannot load module `big`: source file `big.qrn` is 4294967296 bytes, which exceeds the "
                "4294967295-byte limit",
                "QRN3003 cannot load module `huge`: source file `huge.qrn` is 4294967300 bytes, which exceeds the "
                "4294967295-byte limit"}));
  EXPECT_EQ(diagnostics(resolve(t, "big.qrn")),
            std::vector<std::string>{"QRN3003 cannot load entry `big.qrn`: source file `big.qrn` is 4294967296 "
                                     "bytes, which exceeds the 4294967295-byte limit"});
  PhysicalProvider provider(t.str());
  EXPECT_EQ(provider.oversized("big.qrn"), limit + 1);
  // No value means "not too long", so a small file and an absent one give the same answer.
  EXPECT_EQ(provider.oversized("main.qrn"), std::nullopt);
  EXPECT_EQ(provider.oversized("absent.qrn"), std::nullopt);
}

}  // namespace
}  // namespace quarn::resolve
