// The two replacing writers of package files: a failure injected at every
// file step leaves the directory exactly as it was (same bytes, same inode,
// no sibling left behind), success leaves the new text and nothing else,
// and both keep permission bits and links; what a plain write would refuse
// (a read-only file) or a rename would split (hard links) is refused, and
// no temporary outlives a signal or a dead writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_package/package_files.h"

namespace quarn::package {
namespace {

namespace fs = std::filesystem;
using resolve::testing::TempTree;

struct Entry {
  char kind;
  ino_t inode;
  mode_t mode;
  std::string content;  // file bytes or link target
  bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> snapshot(const fs::path& root) {
  std::map<std::string, Entry> out;
  for (const auto& it : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(it.path().c_str(), &st) != 0) continue;
    Entry e{S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f', st.st_ino, st.st_mode & 07777, ""};
    if (e.kind == 'f') {
      std::ifstream in(it.path(), std::ios::binary);
      e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (e.kind == 'l') {
      e.content = fs::read_symlink(it.path()).string();
    }
    out[fs::relative(it.path(), root).string()] = e;
  }
  return out;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Writer = std::function<data::Result<bool, std::string>(const fs::path&, std::string_view)>;

struct WriterCase {
  const char* name;
  Writer write;
  // The steps whose failure fails the writer; the others succeed. The
  // migration writer's second step is the backup link, whose failure falls
  // back to a copy.
  std::vector<int> failing_steps;
};

const WriterCase kWriters[] = {
    {"replace_file_atomically", [](const fs::path& p, std::string_view t) { return replace_file_atomically(p, t); },
     {1, 2}},  // write, rename
    {"write_atomic_text", write_atomic_text, {1, 3}},              // write, link, rename
};

TEST(ReplaceWriters, AFailureAtAnyStepLeavesEverythingAsItWas) {
  for (const WriterCase& w : kWriters) {
    std::vector<int> failed;
    for (int step = 1; step <= 6; ++step) {
      SCOPED_TRACE(std::string(w.name) + " failing step " + std::to_string(step));
      TempTree tree;
      tree.write("quarn.toml", "old\n");
      ::chmod((tree.path() / "quarn.toml").c_str(), 0640);
      auto before = snapshot(tree.path());
      testing::fail_file_step(step, EIO);
      auto written = w.write(tree.path() / "quarn.toml", "new\n");
      testing::fail_file_step(0, 0);
      if (!written) {
        failed.push_back(step);
        EXPECT_EQ(written.error(), std::strerror(EIO));
        EXPECT_EQ(snapshot(tree.path()), before);
        continue;
      }
      auto after = snapshot(tree.path());
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after["quarn.toml"].content, "new\n");
      EXPECT_EQ(after["quarn.toml"].mode, 0640u);
    }
    EXPECT_EQ(failed, w.failing_steps) << w.name;
  }
}

TEST(ReplaceWriters, ALinkedFileIsReplacedThroughTheLink) {
  for (const WriterCase& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempTree tree;
    tree.write("real/quarn.toml", "old\n");
    ::chmod((tree.path() / "real/quarn.toml").c_str(), 0600);
    // A chain of two relative links, each resolved from its own directory.
    tree.symlink("real/quarn.toml", "middle");
    tree.symlink("../middle", "app/quarn.toml");
    ASSERT_TRUE(w.write(tree.path() / "app/quarn.toml", "new\n"));
    EXPECT_TRUE(fs::is_symlink(tree.path() / "app/quarn.toml"));
    EXPECT_TRUE(fs::is_symlink(tree.path() / "middle"));
    EXPECT_EQ(read(tree.path() / "real/quarn.toml"), "new\n");
    struct stat st;
    ASSERT_EQ(::stat((tree.path() / "real/quarn.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.path() / "real"), fs::directory_iterator()), 1);
  }
}

TEST(ReplaceWriters, AStaleMigrationBackupBlocksTheReplacement) {
  TempTree tree;
  tree.write("quarn.toml", "old\n");
  const std::string backup = ".quarn.toml.quarn-migrate-backup-" + std::to_string(::getpid());
  tree.write(backup, "left by a run that died\n");
  auto before = snapshot(tree.path());
  auto written = write_atomic_text(tree.path() / "quarn.toml", "new\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "stale migration backup `" + (tree.path() / backup).string() + "`");
  EXPECT_EQ(snapshot(tree.path()), before);
}

TEST(ReplaceWriters, AMissingTargetIsNotCreatedByTheMigrationWriter) {
  TempTree tree;
  EXPECT_FALSE(write_atomic_text(tree.path() / "quarn.toml", "new\n"));
  EXPECT_TRUE(fs::is_empty(tree.path()));
}

// Runs `body` in a child process without the privileges of root (a root
// process may write any file); the child's exit status, or -1.
int unprivileged(const fs::path& tree, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0) {
      for (const auto& it : fs::recursive_directory_iterator(tree)) (void)::lchown(it.path().c_str(), 65534, 65534);
      if (::chown(tree.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ReplaceWriters, WhatAPlainWriteWouldRefuseOrARenameWouldSplitIsRefused) {
  for (const WriterCase& w : kWriters) {
    SCOPED_TRACE(w.name);
    {
      TempTree tree;
      tree.write("quarn.toml", "old\n");
      ::chmod((tree.path() / "quarn.toml").c_str(), 0444);
      auto before = snapshot(tree.path());
      const fs::path file = tree.path() / "quarn.toml";
      const int status = unprivileged(tree.path(), [&] {
        auto written = w.write(file, "new\n");
        if (written) return 1;
        return written.error() == "`" + file.string() + "` is read-only" ? 0 : 2;
      });
      EXPECT_EQ(status, 0) << "1: the read-only file was replaced; 2: another message";
      auto after = snapshot(tree.path());
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after["quarn.toml"].content, "old\n");
      EXPECT_EQ(after["quarn.toml"].inode, before["quarn.toml"].inode);
    }
    {
      TempTree tree;
      tree.write("quarn.toml", "old\n");
      ASSERT_EQ(::link((tree.path() / "quarn.toml").c_str(), (tree.path() / "other.toml").c_str()), 0);
      auto before = snapshot(tree.path());
      auto written = w.write(tree.path() / "quarn.toml", "new\n");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "`" + (tree.path() / "quarn.toml").string() +
                                     "` has 2 hard links; replacing it would leave the other names with the old text");
      EXPECT_EQ(snapshot(tree.path()), before);
    }
  }
}

TEST(ReplaceWriters, ASignalDuringTheWriteLeavesNoTemporary) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempTree tree;
    tree.write("quarn.toml", "old\n");
    auto before = snapshot(tree.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As in a terminal: a script's background job would ignore SIGINT.
      std::signal(sig, SIG_DFL);
      testing::signal_at_file_step(1, sig);
      (void)replace_file_atomically(tree.path() / "quarn.toml", "new\n");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer went on after the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(snapshot(tree.path()), before);
  }
}

// An edit of many files holds a temporary for each until all are written:
// a signal at the last write still finds every one of them to remove.
TEST(ReplaceWriters, ASignalDuringAnEditOfManyFilesLeavesNoTemporary) {
  constexpr int kFiles = 40;
  TempTree tree;
  for (int k = 0; k < kFiles; ++k) tree.write("m" + std::to_string(k) + ".qrn", "old\n");
  auto before = snapshot(tree.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGTERM, SIG_DFL);
    std::vector<FileReplacement> files;
    for (int k = 0; k < kFiles; ++k) files.push_back({tree.path() / ("m" + std::to_string(k) + ".qrn"), "new\n"});
    testing::signal_at_file_step(kFiles, SIGTERM);
    (void)replace_files_together(files);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer went on after the signal";
  EXPECT_EQ(snapshot(tree.path()), before);
}

TEST(ReplaceWriters, TemporariesOfDeadWritersOfTheSameFileAreRemovedFirst) {
  TempTree tree;
  tree.write("quarn.toml", "old\n");
  // No process has the id 999999999; process 1 always runs.
  const std::vector<std::string> kept = {".quarn.toml.1.17.tmp", ".other.toml.999999999.17.tmp",
                                         ".quarn.toml.999999999.tmp", "quarn.toml.999999999.17.tmp"};
  for (const std::string& name : kept) tree.write(name, "kept\n");
  tree.write(".quarn.toml.999999999.17.tmp", "partial");
  ASSERT_TRUE(replace_file_atomically(tree.path() / "quarn.toml", "new\n"));
  auto after = snapshot(tree.path());
  EXPECT_FALSE(after.contains(".quarn.toml.999999999.17.tmp"));
  for (const std::string& name : kept) EXPECT_TRUE(after.contains(name)) << name;
  EXPECT_EQ(after["quarn.toml"].content, "new\n");
  EXPECT_EQ(after.size(), kept.size() + 1);
}

TEST(ReplaceWriters, TheLockReplacesALinkInsteadOfWritingThroughIt) {
  TempTree tree;
  tree.write("outside/victim.txt", "precious\n");
  tree.symlink("../outside/victim.txt", "pkg/quarn.lock");
  tree.symlink("../outside/made-by-quarn", "pkg/dangling.lock");
  for (const char* name : {"pkg/quarn.lock", "pkg/dangling.lock"}) {
    auto written = replace_file_atomically(tree.path() / name, "lock\n", AtLink::Replace);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written.value()) << name << ": the link was not reported";
    EXPECT_FALSE(fs::is_symlink(tree.path() / name));
    EXPECT_EQ(read(tree.path() / name), "lock\n");
  }
  EXPECT_EQ(read(tree.path() / "outside/victim.txt"), "precious\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path() / "outside"), fs::directory_iterator()), 1);
  // A plain file is no link.
  auto again = replace_file_atomically(tree.path() / "pkg/quarn.lock", "lock 2\n", AtLink::Replace);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
}

// A replacement given the stamp of what was read replaces the file only
// while it still holds that: any write since (whether it changes the size,
// the time or only the bytes, or puts another file in its place) is kept,
// and the failure says so.
TEST(ReplaceWriters, AFileWrittenToSinceItWasReadIsKept) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const auto set_time = [](const fs::path& p, long sec) {
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  const Row rows[] = {
      {"unchanged", [](const fs::path&) {}},
      {"a line appended", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "let added = 1\n"; }},
      {"the same size and time, other bytes",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::trunc) << "let b = 2\n";
         set_time(p, 1000000);
       }},
      {"only its time", [&](const fs::path& p) { set_time(p, 2000000); }},
      {"another file saved in its place",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".new") << "let a = 1\n";
         fs::rename(p.string() + ".new", p);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    tree.write("a.qrn", "let a = 1\n");
    const fs::path file = tree.path() / "a.qrn";
    set_time(file, 1000000);
    FileStamp stamp;
    auto text = read_text_file(file, stamp);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text.value(), "let a = 1\n");
    row.change(file);
    const std::string changed = read(file);
    auto written = replace_file_atomically(file, "formatted\n", AtLink::Follow, &stamp);
    const auto after = snapshot(tree.path());
    EXPECT_EQ(after.size(), 1u) << "a temporary was left";
    if (std::string_view(row.name) == "unchanged") {
      EXPECT_TRUE(written) << written.error();
      EXPECT_EQ(read(file), "formatted\n");
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "it changed after it was read; what was written to it is kept (run the command again)");
    EXPECT_EQ(read(file), changed);
  }
}

// Files replaced together change all or none: a refusal of any of them (a
// second hard link), a file written to since it was read, and a failed
// write of any temporary leave every file as it was; only a rename that
// fails after every check leaves the files before it replaced, and says
// how many.
TEST(ReplaceWriters, FilesReplacedTogetherChangeAllOrNone) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> meddle;
    int failing_step;  // 0: none injected
    size_t index, replaced;
  };
  const Row rows[] = {
      {"the last file has a second hard link",
       [](const fs::path& root) { fs::create_hard_link(root / "c.qrn", root / "c.keep"); }, 0, 2, 0},
      {"the second file was written to since it was read",
       [](const fs::path& root) { std::ofstream(root / "b.qrn", std::ios::app) << "let added = 1\n"; }, 0, 1, 0},
      {"the third write fails", [](const fs::path&) {}, 3, 2, 0},
      {"the first rename fails", [](const fs::path&) {}, 4, 0, 0},
      {"the second rename fails", [](const fs::path&) {}, 5, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    const char* names[] = {"a.qrn", "b.qrn", "c.qrn"};
    std::vector<FileStamp> stamps(3);
    for (size_t k = 0; k < 3; ++k) {
      tree.write(names[k], std::string("let ") + names[k][0] + " = 1\n");
      ASSERT_TRUE(read_text_file(tree.path() / names[k], stamps[k]));
    }
    row.meddle(tree.path());
    const auto before = snapshot(tree.path());
    std::vector<FileReplacement> files;
    for (size_t k = 0; k < 3; ++k) files.push_back(FileReplacement{tree.path() / names[k], "renamed\n", &stamps[k]});
    testing::fail_file_step(row.failing_step, EIO);
    const std::optional<ReplacementFailure> failed = replace_files_together(files);
    testing::fail_file_step(0, 0);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->index, row.index);
    EXPECT_EQ(failed->replaced, row.replaced);
    auto after = snapshot(tree.path());
    for (size_t k = 0; k < row.replaced; ++k) {
      EXPECT_EQ(after[names[k]].content, "renamed\n");
      after[names[k]] = before.at(names[k]);
    }
    EXPECT_EQ(after, before) << "a file changed, or a temporary was left";
  }
  TempTree tree;
  tree.write("a.qrn", "let a = 1\n");
  tree.write("b.qrn", "let b = 1\n");
  const FileReplacement both[] = {{tree.path() / "a.qrn", "A\n"}, {tree.path() / "b.qrn", "B\n"}};
  EXPECT_FALSE(replace_files_together(both));
  EXPECT_EQ(read(tree.path() / "a.qrn"), "A\n");
  EXPECT_EQ(read(tree.path() / "b.qrn"), "B\n");
  EXPECT_EQ(snapshot(tree.path()).size(), 2u);
}

}  // namespace
}  // namespace quarn::package
