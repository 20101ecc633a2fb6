// Loading observation bundles from directories: what is read, in which order
// and with which schemas, and every kind of entry the loader refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "observation_fixture.h"
#include "quarn_cli/observation_commands.h"
#include "scratch_tree.h"

namespace quarn::cli {
namespace {

using testing::ScratchTree;
namespace fs = std::filesystem;

// Writes the hand-built bundle under `dir` of the tree.
void write_bundle(const ScratchTree& tree, const std::string& dir) {
  for (const kernel::ObservationFile& f : kernel::testing::FixtureBundle().bundle().files)
    tree.write(dir + "/" + f.path, f.bytes);
}

std::string load_error(const std::string& dir) {
  auto loaded = load_observation_bundle(dir);
  return loaded ? "" : loaded.error();
}

TEST(ObservationLoader, ReadsTheBundleInPathOrder) {
  ScratchTree tree;
  write_bundle(tree, "b");
  auto loaded = load_observation_bundle((tree / "b").string());
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& files = loaded.value().files;
  ASSERT_EQ(files.size(), 13u);
  EXPECT_EQ(files[0].path, "ast.jsonl");
  EXPECT_EQ(files[3].path, "provenance.json");
  EXPECT_EQ(files[3].schema, "quarn.compiler.bootstrap-provenance/v1");
  EXPECT_EQ(files[9].path, "source-set.jsonl");
  EXPECT_EQ(files[10].path, "sources/000000.qrn");
  EXPECT_EQ(files[10].schema, "quarn.source/utf8");
  EXPECT_EQ(files[1].bytes, tree.read("b/diagnostics.jsonl"));
}

TEST(ObservationLoader, Refusals) {
  ScratchTree tree;
  const std::string root = tree.path().string();
  struct Case {
    const char* name;
    std::function<void(const std::string& b)> make;
    std::string error;  // {b} stands for the bundle directory
  };
  const Case cases[] = {
      {"file link", [](const std::string& b) { ASSERT_EQ(::symlink("ast.jsonl", (b + "/link.json").c_str()), 0); },
       "observation bundle may not contain a symlink: `{b}/link.json`"},
      {"dangling link", [](const std::string& b) { ASSERT_EQ(::symlink("nowhere", (b + "/sources/x").c_str()), 0); },
       "observation bundle may not contain a symlink: `{b}/sources/x`"},
      {"directory link", [](const std::string& b) { ASSERT_EQ(::symlink("sources", (b + "/rust").c_str()), 0); },
       "observation bundle may not contain a symlink: `{b}/rust`"},
      {"fifo", [](const std::string& b) { ASSERT_EQ(::mkfifo((b + "/sources/pipe").c_str(), 0600), 0); },
       "observation bundle contains a non-file: `{b}/sources/pipe`"},
      {"extra file", [](const std::string& b) { std::ofstream(b + "/notes.txt") << "x"; },
       "observation manifest file set is not exact"},
      {"an empty directory is no member", [](const std::string& b) { ::mkdir((b + "/empty").c_str(), 0700); }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = "b" + std::to_string(n++);
    write_bundle(tree, dir);
    std::string b = root + "/" + dir;
    c.make(b);
    std::string expected = c.error;
    if (auto at = expected.find("{b}"); at != std::string::npos) expected.replace(at, 3, b);
    EXPECT_EQ(load_error(b), expected) << c.name;
  }
}

TEST(ObservationLoader, PathMustBeADirectory) {
  ScratchTree tree;
  tree.write("file", "x");
  const std::string file = (tree / "file").string(), missing = (tree / "missing").string();
  EXPECT_EQ(load_error(file), "observation path `" + file + "` is not a directory");
  EXPECT_EQ(load_error(missing), "observation path `" + missing + "` is not a directory");
  // A link to a bundle directory is followed at the top only.
  write_bundle(tree, "b");
  ASSERT_EQ(::symlink("b", (tree / "to-b").c_str()), 0);
  EXPECT_EQ(load_error((tree / "to-b").string()), "");
}

// Directories nested far deeper than any path the platform can open: the
// walk is iterative, so it ends with one message rather than exhausting the
// stack. The chain is built by renames near the top and removed through
// descriptors, so no long path is ever needed.
TEST(ObservationLoader, DeepDirectoriesEndInOneMessage) {
  ScratchTree tree(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  write_bundle(tree, "b");
  const std::string chain = (tree / "b/c").string(), next = (tree / "b/n").string();
  const int depth = 10000;
  ASSERT_EQ(::mkdir(chain.c_str(), 0700), 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdir(next.c_str(), 0700), 0);
    ASSERT_EQ(::rename(chain.c_str(), (next + "/d").c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), chain.c_str()), 0);
  }
  std::string error = load_error((tree / "b").string());
  EXPECT_TRUE(error.starts_with("cannot read `") || error.starts_with("cannot inspect `")) << error.substr(0, 80);
  EXPECT_NE(error.find("File name too long"), std::string::npos) << error.substr(error.size() - 80);
  // Down to the deepest directory, then up again removing one level a step.
  int fd = ::open(chain.c_str(), O_RDONLY | O_DIRECTORY);
  for (int down; (down = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; fd = down) ::close(fd);
  for (int i = 0; i < depth; ++i) {
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
    ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
  }
  ::close(fd);
}

}  // namespace
}  // namespace quarn::cli
