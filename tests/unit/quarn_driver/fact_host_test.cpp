// The physical fact host on temporary directories: statuses and reason
// codes of the probes, containment through links, and queries that would
// leave the base.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_driver/fact_host.h"
#include "quarn_kernel/fact_provider.h"
#include "host_fact_text.h"
#include "scratch_files.h"

namespace quarn::driver {
namespace {

using testing::describe;
using scratch::ScratchTree;
using namespace kernel;

// The tests put queries to a PhysicalFactHost over a temporary tree and compare the one-line text
// that describe makes of each answer. The constructor fills the tree with valid sources, bad
// UTF-8, an empty directory, a FIFO and links that stay inside, leave the base or loop; a second
// tree supplies the file outside. Queries normally go through ask, under the mount id root. Two
// tests go further: one calls physical_containment directly, and the last drives a whole check
// through the host, then runs the returned request again.
struct HostFixture : ::testing::Test {
  HostFixture() : host(tree.path().string()) {
    tree.write("main.qrn", "let x = 1\n");
    tree.write("lib/util.qrn", "export let y = 2\n");
    // The byte 0xff cannot occur in UTF-8, so a read of this file has no text to give.
    tree.write("bad.qrn", std::string("let s = \"\xff\"\n"));
    tree.write("lib/zeta.txt", "");
    ::mkdir((tree / "empty").c_str(), 0755);
    ::mkfifo((tree / "pipe.qrn").c_str(), 0644);
    std::filesystem::create_directory_symlink(tree / "lib", tree / "lib_link");
    std::filesystem::create_symlink(tree / "lib/util.qrn", tree / "alias.qrn");
    outside.write("secret.qrn", "let secret = 1\n");
    std::filesystem::create_symlink(outside / "secret.qrn", tree / "leak.qrn");
    // The two links point at each other, so resolving either never reaches a file. The first is
    // made before its target exists, which a symbolic link allows.
    std::filesystem::create_symlink(tree / "loop_b", tree / "loop_a");
    std::filesystem::create_symlink(tree / "loop_a", tree / "loop_b");
    request = KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {});
  }
  std::string ask(QueryKind kind, std::string path) { return describe(host.respond(request, {kind, "root", path})); }

  // Must stay declared before host: members are initialised in declaration order, and host takes
  // its base from tree.path().
  ScratchTree tree;
  ScratchTree outside;
  PhysicalFactHost host;
  KernelRequest request;
};

TEST_F(HostFixture, ReadSourceStatuses) {
  struct Case {
    std::string path, want;
  };
  // In the second path the `.` and the doubled slash make no difference. `lib/../main.qrn` is
  // missing although main.qrn exists: a `..` is refused, not folded away.
  const Case cases[] = {
      {"main.qrn", "present let x = 1\n"},
      {"./lib//util.qrn", "present export let y = 2\n"},
      {"nothing.qrn", "missing"},
      {"lib", "unreadable is-directory"},
      {"bad.qrn", "invalid-utf8"},
      {"pipe.qrn", "unreadable io-error"},  // never opened for a blocking read
      {"loop_a", "unreadable io-error"},
      // A read never leaves the base, whatever the path says.
      {"lib/../main.qrn", "missing"},
      {"../secret.qrn", "missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(QueryKind::ReadSource, c.path), c.want) << c.path;
}

TEST_F(HostFixture, ListDirectoryStatuses) {
  EXPECT_EQ(ask(QueryKind::ListDirectory, "lib"), "present util.qrn zeta.txt");
  // Present with nothing after it is how an empty directory differs from a missing one.
  EXPECT_EQ(ask(QueryKind::ListDirectory, "empty"), "present");
  EXPECT_EQ(ask(QueryKind::ListDirectory, "gone"), "missing");
  EXPECT_EQ(ask(QueryKind::ListDirectory, "main.qrn"), "unreadable not-directory");
  EXPECT_EQ(ask(QueryKind::ListDirectory, "lib/.."), "missing");
  // A link to a directory is listed by its own type.
  std::string root = ask(QueryKind::ListDirectory, "");
  // The spaces pin whole entries, so ` lib/ ` cannot match part of another name.
  EXPECT_NE(root.find(" lib/ "), std::string::npos) << root;
  EXPECT_NE(root.find(" lib_link "), std::string::npos) << root;
}

TEST_F(HostFixture, ListingRefusesANameThatIsNotUtf8) {
  tree.write("names/ok.qrn", "");
  tree.write(std::string("names/bad\xff.qrn"), "");
  // One bad name fails the whole listing. The match is exact and describe would append entries, so
  // ok.qrn is not reported either.
  EXPECT_EQ(ask(QueryKind::ListDirectory, "names"), "unreadable invalid-utf8-name");
}

TEST_F(HostFixture, UnreadableDirectoriesAreFactsNotFailures) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  tree.write("locked/a.qrn", "");
  ::chmod((tree / "locked").c_str(), 0);
  // Mode 0 takes away both listing and search, so the file inside cannot be reached whatever its
  // own mode. EXPECT lets a failed check still reach the chmod that restores access.
  EXPECT_EQ(ask(QueryKind::ListDirectory, "locked"), "unreadable permission-denied");
  EXPECT_EQ(ask(QueryKind::ReadSource, "locked/a.qrn"), "unreadable permission-denied");
  ::chmod((tree / "locked").c_str(), 0755);
}

TEST_F(HostFixture, ContainmentFollowsLinks) {
  std::string util = "inside " + physical_alias_class("root", "lib/util.qrn");
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "lib/util.qrn"), util);
  // Two paths to one file share one alias class.
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "alias.qrn"), util);
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "lib_link/util.qrn"), util);
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "leak.qrn"), "outside");
  // Neither a nor b exists, yet the answer is outside and not missing: the `..` alone decides it.
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "a/../b"), "outside");
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "lib/missing.qrn"), "missing");
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, "loop_a"), "unresolved");
  EXPECT_EQ(ask(QueryKind::PhysicalContainment, ""), "inside " + physical_alias_class("root", ""));
  // The file exists, but this host answers for the mount root, so another mount id stays
  // unresolved.
  EXPECT_EQ(describe(host.respond(request, {QueryKind::PhysicalContainment, "dep:x", "main.qrn"})), "unresolved");
}

TEST_F(HostFixture, ContainmentComparesWholeComponents) {
  // A sibling whose name extends the root's is not under it.
  ScratchTree parent;
  parent.write("app/main.qrn", "");
  parent.write("apple/x.qrn", "");
  // As plain text, `app` is a prefix of `apple/x.qrn`; a comparison of characters alone would call
  // this file inside.
  EXPECT_EQ(describe(physical_containment((parent / "app").string(), (parent / "apple/x.qrn").string(), "root")),
            "outside");
  EXPECT_EQ(describe(physical_containment((parent / "app").string(), (parent / "app/main.qrn").string(), "root")),
            "inside " + physical_alias_class("root", "main.qrn"));
}

TEST_F(HostFixture, DriveChecksAUnitOnDisk) {
  tree.write("app.qrn", "import lib.util\nlet z = 1\n");
  KernelRequest r = KernelRequest::checked("app.qrn", std::nullopt, syntax::LangVersion::V5_11, {});
  KernelExecution done = drive_checked(host, std::move(r));
  ASSERT_TRUE(std::holds_alternative<Completed>(done.outcome));
  // The two modules are app.qrn and the lib/util.qrn it imports.
  EXPECT_EQ(std::get<Completed>(done.outcome).unit->resolve.modules.size(), 2u);

  // A stored fact is final: a file changed after it was read does not change
  // the next run over the same request.
  tree.write("lib/util.qrn", "export let y = \n");
  // execute is given no host, so it has only what done.request already carries; the new util.qrn,
  // with no value after its `=`, goes unseen.
  KernelOutcome again = execute(done.request);
  EXPECT_TRUE(std::holds_alternative<Completed>(again));
}

}  // namespace
}  // namespace quarn::driver
