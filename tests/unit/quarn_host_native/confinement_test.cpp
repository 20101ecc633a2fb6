// A host confined to package roots: what it lets through, what it refuses,
// and that no link (planted before or swapped in after `open`) carries a
// read or a write outside the roots. Real files and links in a scratch tree.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace quarn::host_native::testing {
namespace {

// Base B holds data/ (read root), out/ (write root) and other.txt; a
// directory outside B holds secret.txt.
class Confined : public ::testing::Test {
 protected:
  Scratch tree;
  std::string base = tree.at("B");
  NativeHost host = NativeHost::with_fs_capabilities(base, {"data"}, {"out", "outlink"});

  void SetUp() override {
    tree.write("B/data/in.txt", "input");
    tree.mkdir("B/out");
    tree.write("B/other.txt", "other");
    tree.write("elsewhere/secret.txt", "secret");
    tree.link("B/outlink", tree.at("elsewhere"));
  }
  std::string read_path(std::string_view path) {
    auto id = host.open(path);
    if (!id) return "err " + id.error();
    auto text = host.read(*id);
    host.close(*id);
    return answer(text);
  }
  std::string write_path(std::string_view path, std::string_view text) {
    auto id = host.open(path);
    if (!id) return "err " + id.error();
    auto done = host.write(*id, text);
    host.close(*id);
    return answer(done);
  }
};

TEST_F(Confined, ReadAndWriteRootsGrantWhatTheySay) {
  EXPECT_EQ(read_path("data/in.txt"), "ok input");
  EXPECT_EQ(write_path("data/in.txt", "x"), "err file is not writable by package fs capabilities");
  EXPECT_EQ(tree.read("B/data/in.txt"), "input");
  // A missing file under a write root is not found by `open`, whatever the
  // roots say; `write_bytes` creates it.
  EXPECT_EQ(write_path("out/result.txt", "new"), "err cannot open `out/result.txt`: not found");
  EXPECT_FALSE(tree.exists("B/out/result.txt"));
  EXPECT_EQ(answer(host.write_bytes("out/result.txt", bytes_of("new"))), "ok");
  EXPECT_EQ(tree.read("B/out/result.txt"), "new");
  EXPECT_EQ(read_path("out/result.txt"), "err file is not readable by package fs capabilities");
  EXPECT_EQ(write_path("out/result.txt", "newer"), "ok");
  EXPECT_EQ(tree.read("B/out/result.txt"), "newer");
}

TEST_F(Confined, PathsOutsideEveryRootAreRefusedAsWritten) {
  const std::string refused = ": not permitted by package fs capabilities";
  for (std::string path : {"other.txt", "data/../other.txt", "../elsewhere/secret.txt", "database/x", ""})
    EXPECT_EQ(read_path(path), "err cannot open `" + path + "`" + refused) << path;
  EXPECT_EQ(answer(host.read_bytes("other.txt")), "err cannot open `other.txt`" + refused);
  EXPECT_EQ(answer(host.write_bytes("other.txt", bytes_of("x"))), "err cannot open `other.txt`" + refused);
  auto listed = host.list_dir("elsewhere");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "cannot open `elsewhere`" + refused);
  // Under a root, but not one of the operation's kind.
  EXPECT_EQ(answer(host.read_bytes("out/x")), "err cannot read `out/x`" + refused);
  EXPECT_EQ(answer(host.write_bytes("data/x", bytes_of("x"))), "err cannot write `data/x`" + refused);
  EXPECT_EQ(host.list_dir("out").error(), "cannot list `out`" + refused);
  EXPECT_EQ(tree.read("B/other.txt"), "other");
}

TEST_F(Confined, AbsolutePathsUnderARootAndMissingFiles) {
  EXPECT_EQ(read_path(tree.at("B/data/in.txt")), "ok input");
  EXPECT_EQ(read_path("data/missing.txt"), "err cannot open `data/missing.txt`: not found");
  EXPECT_EQ(read_path("data/./missing.txt"), "err cannot open `data/./missing.txt`: not found");
  // Writable, but its directory does not exist.
  EXPECT_EQ(write_path("out/no/dir.txt", "x"), "err cannot open `out/no/dir.txt`: not found");
}

TEST_F(Confined, ARootThatLinksOutsideTheBaseAdmitsNothing) {
  EXPECT_EQ(read_path("outlink/secret.txt"),
            "err cannot open `outlink/secret.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(answer(host.write_bytes("outlink/secret.txt", bytes_of("x"))),
            "err cannot open `outlink/secret.txt`: resolves outside package fs capabilities");
  // Nothing there: `open` finds nothing, and creating it is refused.
  EXPECT_EQ(write_path("outlink/created.txt", "x"), "err cannot open `outlink/created.txt`: not found");
  EXPECT_EQ(answer(host.write_bytes("outlink/created.txt", bytes_of("x"))),
            "err cannot open `outlink/created.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(tree.read("elsewhere/secret.txt"), "secret");
  EXPECT_FALSE(tree.exists("elsewhere/created.txt"));
}

TEST_F(Confined, LinksInsideARootCountWhereTheyLand) {
  tree.link("B/data/alias.txt", "in.txt");
  tree.link("B/data/escape.txt", tree.at("elsewhere/secret.txt"));
  tree.link("B/data/sideways.txt", "../other.txt");
  EXPECT_EQ(read_path("data/alias.txt"), "ok input");
  EXPECT_EQ(read_path("data/escape.txt"),
            "err cannot open `data/escape.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(answer(host.read_bytes("data/sideways.txt")),
            "err cannot open `data/sideways.txt`: resolves outside package fs capabilities");
  // A write-root link into the read-only root is not a way to write there.
  tree.link("B/out/into_data.txt", "../data/in.txt");
  EXPECT_EQ(answer(host.write_bytes("out/into_data.txt", bytes_of("x"))),
            "err cannot open `out/into_data.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(tree.read("B/data/in.txt"), "input");
}

TEST_F(Confined, ALinkSwappedAfterOpenIsCaughtAtEveryAccess) {
  tree.write("B/out/log.txt", "");
  auto reading = host.open("data/in.txt");
  ASSERT_TRUE(reading);
  auto writing = host.open("out/log.txt");
  ASSERT_TRUE(writing);
  ASSERT_TRUE(host.write(*writing, "first"));
  tree.remove("B/data/in.txt");
  tree.link("B/data/in.txt", tree.at("elsewhere/secret.txt"));
  tree.remove("B/out/log.txt");
  tree.link("B/out/log.txt", tree.at("elsewhere/secret.txt"));
  EXPECT_EQ(answer(host.read(*reading)), "err cannot open `data/in.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(answer(host.write(*writing, "overwritten")),
            "err cannot open `out/log.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(tree.read("elsewhere/secret.txt"), "secret");
}

TEST_F(Confined, NothingIsCreatedThroughADanglingLink) {
  tree.link("B/out/dangling.txt", tree.at("elsewhere/planted.txt"));
  EXPECT_EQ(answer(host.write_bytes("out/dangling.txt", bytes_of("x"))),
            "err cannot open `out/dangling.txt`: resolves outside package fs capabilities");
  EXPECT_EQ(write_path("out/dangling.txt", "x"), "err cannot open `out/dangling.txt`: not found");
  // A file at `open`, a dangling link by the time of the write.
  tree.write("B/out/later.txt", "");
  auto later = host.open("out/later.txt");
  ASSERT_TRUE(later);
  tree.remove("B/out/later.txt");
  tree.link("B/out/later.txt", tree.at("elsewhere/planted.txt"));
  EXPECT_EQ(answer(host.write(*later, "x")),
            "err cannot open `out/later.txt`: resolves outside package fs capabilities");
  EXPECT_FALSE(tree.exists("elsewhere/planted.txt"));
}

TEST_F(Confined, ListingSeesLinksAsLinks) {
  tree.mkdir("B/data/sub");
  tree.link("B/data/sublink", "sub");
  auto listed = host.list_dir("data");
  ASSERT_TRUE(listed);
  std::string seen;
  for (const value::HostDirEntry& e : *listed)
    seen += e.name + ":" + e.kind + ":" + (e.size_bytes ? std::to_string(*e.size_bytes) : "-") + " ";
  EXPECT_EQ(seen, "in.txt:file:5 sub:directory:- sublink:symlink:- ");
}

}  // namespace
}  // namespace quarn::host_native::testing
