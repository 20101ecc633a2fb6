// The unconfined host on real files: resources, creation by
// `write_bytes`, the texts of failures, listings and the clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "host_fixture.h"

namespace quarn::host_native::testing {
namespace {

// Drives a NativeHost against a real directory tree and compares the text `answer` makes of its
// results, so one string covers both the value and the error message. The file cases build a
// Scratch tree first, hand the host absolute paths from `tree.at`, and read the result back
// through Scratch rather than through the host, which shows what reached the disk. Two cases fork:
// the child leaves with `_exit`, so it neither runs the remaining tests nor the Scratch
// destructor, which would delete the tree while the parent still checks it.
TEST(NativeFiles, AMissingFileIsNotFoundUntilWriteBytesCreatesIt) {
  Scratch tree;
  NativeHost host;
  const std::string notes = tree.at("notes.txt");
  EXPECT_EQ(answer(host.open(notes)), "err cannot open `" + notes + "`: not found");
  EXPECT_FALSE(tree.exists("notes.txt"));
  EXPECT_EQ(answer(host.write_bytes(notes, bytes_of("first line"))), "ok");
  auto id = host.open(notes);
  ASSERT_TRUE(id);
  // The failed open above used up no number: the first open that succeeds gets 1.
  EXPECT_EQ(id->value, 1u);
  EXPECT_EQ(answer(host.read(*id)), "ok first line");
  EXPECT_EQ(answer(host.write(*id, "second")), "ok");
  // The shorter text must replace the whole file; overwriting only the front of "first line" would
  // leave "secondline".
  EXPECT_EQ(tree.read("notes.txt"), "second");
  // For `open`, a missing parent directory reads the same as a missing file.
  const std::string nowhere = tree.at("no/such/dir.txt");
  EXPECT_EQ(answer(host.open(nowhere)), "err cannot open `" + nowhere + "`: not found");
}

TEST(NativeFiles, RelativePathsResolveAgainstTheCurrentDirectory) {
  Scratch tree;
  const auto before = fs::current_path();
  fs::current_path(tree.at(""));
  NativeHost host;
  EXPECT_EQ(answer(host.write_bytes("rel.txt", bytes_of("here"))), "ok");
  auto id = host.open("./rel.txt");
  // The current directory belongs to the whole process, so it is put back before the assertion,
  // which may return early, and before the tree is deleted.
  fs::current_path(before);
  ASSERT_TRUE(id);
  EXPECT_EQ(tree.read("rel.txt"), "here");
}

TEST(NativeFiles, ResourcesKeepTheirNumbers) {
  Scratch tree;
  tree.write("a.txt", "one");
  NativeHost host;
  auto first = host.open(tree.at("a.txt"));
  // A second open of the same path gives a separate resource, not the first number again.
  auto second = host.open(tree.at("a.txt"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, 1u);
  EXPECT_EQ(second->value, 2u);
  ASSERT_TRUE(host.write(*first, "two"));
  // The contents are fetched at the read, not kept from the open: a write through one resource
  // shows through the other.
  EXPECT_EQ(answer(host.read(*second)), "ok two");
  host.close(*first);
  EXPECT_EQ(answer(host.read(*first)), "err file is closed");
  EXPECT_EQ(answer(host.write(*first, "x")), "err file is closed");
  // Closing a number that was never handed out does nothing, and such a number keeps its own
  // message, distinct from that of a closed one.
  host.close(value::ResourceId{99});
  EXPECT_EQ(answer(host.read(value::ResourceId{99})), "err file is not open");
  EXPECT_EQ(answer(host.write(value::ResourceId{99}, "x")), "err file is not open");
  // Numbers are not reused: 1 is closed by now, yet the next open gives 3, so a stale id cannot
  // reach a newer file.
  EXPECT_EQ(host.open(tree.at("a.txt"))->value, 3u);
}

TEST(NativeFiles, FailuresNameThePathWithTheSystemsOwnTexts) {
  Scratch tree;
  tree.mkdir("dir");
  tree.write("bad.txt", "a\xff");
  // The link names itself, so resolving it never ends and the system gives up with error 40.
  tree.link("loop", "loop");
  NativeHost host;
  // Opening a directory succeeds; the failure comes only with the read or the write.
  auto dir = host.open(tree.at("dir"));
  ASSERT_TRUE(dir);
  EXPECT_EQ(answer(host.read(*dir)), "err cannot read `" + tree.at("dir") + "`: Is a directory (os error 21)");
  EXPECT_EQ(answer(host.write(*dir, "x")), "err cannot write `" + tree.at("dir") + "`: Is a directory (os error 21)");
  auto bad = host.open(tree.at("bad.txt"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(answer(host.read(*bad)), "err stream did not contain valid UTF-8");
  // The byte read checks no encoding, so the file that `read` has just refused comes back
  // unchanged.
  EXPECT_EQ(answer(host.read_bytes(tree.at("bad.txt"))), "ok a\xff");
  EXPECT_EQ(answer(host.read_bytes(tree.at("loop"))),
            "err cannot read `" + tree.at("loop") + "`: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(answer(host.read_bytes(tree.at("missing"))),
            "err cannot read `" + tree.at("missing") + "`: No such file or directory (os error 2)");
  // A NUL would cut the path short and reach another file.
  tree.write("cut", "wrong file");
  // The NUL is appended as a counted string, because a literal holding it would end there and drop
  // the tail.
  const std::string with_nul = tree.at("cut") + std::string(1, '\0') + "tail";
  EXPECT_EQ(answer(host.read_bytes(with_nul)), "err cannot read `" + with_nul + "`: Invalid argument (os error 22)");
  EXPECT_EQ(answer(host.write_bytes(with_nul, bytes_of("x"))),
            "err cannot write `" + with_nul + "`: Invalid argument (os error 22)");
  EXPECT_EQ(tree.read("cut"), "wrong file");
}

TEST(NativeFiles, BytesRoundTripAndListingsAreSortedByName) {
  Scratch tree;
  NativeHost host;
  // The length is given because the first byte is NUL; without it the string would be empty.
  const std::string raw("\x00\xff\x80z", 4);
  // `write_bytes` creates a file but not its parent directory, so the same call works only after
  // the `mkdir` below.
  EXPECT_EQ(answer(host.write_bytes(tree.at("d/b.bin"), bytes_of(raw))),
            "err cannot write `" + tree.at("d/b.bin") + "`: No such file or directory (os error 2)");
  tree.mkdir("d/sub");
  ASSERT_TRUE(host.write_bytes(tree.at("d/b.bin"), bytes_of(raw)));
  EXPECT_EQ(tree.read("d/b.bin"), raw);
  tree.write("d/a.txt", "abc");
  // A name that is not valid UTF-8 is still listed, its bad byte shown as U+FFFD (EF BF BD), and
  // it sorts after the ASCII names.
  tree.write(std::string("d/\xff-name"), "");
  auto listed = host.list_dir(tree.at("d"));
  ASSERT_TRUE(listed);
  std::string seen;
  // Each entry becomes `name:kind:size`, with `-` where the size is absent, as it is for the
  // directory.
  for (const value::HostDirEntry& e : *listed)
    seen += e.name + ":" + e.kind + ":" + (e.size_bytes ? std::to_string(*e.size_bytes) : "-") + " ";
  EXPECT_EQ(seen, "a.txt:file:3 b.bin:file:4 sub:directory:- \xEF\xBF\xBD-name:file:0 ");
  EXPECT_EQ(host.list_dir(tree.at("d/a.txt")).error(),
            "cannot list `" + tree.at("d/a.txt") + "`: Not a directory (os error 20)");
}

TEST(NativeFiles, WholeContentWritesReplaceTheFileKeepingItsModeAndLinks) {
  Scratch tree;
  NativeHost host;
  tree.write("data.txt", "old");
  // A mode that a newly created file would not normally get, so a replacement that lost the old
  // mode would show.
  ASSERT_EQ(::chmod(tree.at("data.txt").c_str(), 0640), 0);
  tree.write("real.txt", "real");
  // The target is relative and resolves from the link's own directory, not from the current one.
  tree.link("alias.txt", "real.txt");
  ASSERT_TRUE(host.write_bytes(tree.at("data.txt"), bytes_of("new")));
  EXPECT_EQ(tree.read("data.txt"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(tree.at("data.txt").c_str(), &st), 0);
  // The mask drops the file type bits, which `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through a link the file it names is replaced; the link stays a link.
  ASSERT_TRUE(host.write_bytes(tree.at("alias.txt"), bytes_of("through")));
  // `symlink_status` looks at the link itself; `status` would follow it and report a regular file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tree.at("alias.txt"))));
  EXPECT_EQ(tree.read("real.txt"), "through");
  // Not a regular file: written in place, never renamed over.
  ASSERT_TRUE(host.write_bytes("/dev/null", bytes_of("x")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.at("")), fs::directory_iterator()), 3);
}

// What a rename would get wrong is done as a plain write does it: a file
// with a second name is written in place (both names see the new text), a
// read-only file is refused; and a temporary a dead writer left beside the
// file is removed first.
TEST(NativeFiles, WritesKeepHardLinksRefuseReadOnlyFilesAndSweepDeadTemporaries) {
  Scratch tree;
  NativeHost host;
  tree.write("one.txt", "old");
  // Both names now share one file. Renaming a new file over `one.txt` would leave "old" under
  // `two.txt`.
  ASSERT_EQ(::link(tree.at("one.txt").c_str(), tree.at("two.txt").c_str()), 0);
  tree.write(".one.txt.999999999.3.tmp", "partial");
  ASSERT_TRUE(host.write_bytes(tree.at("one.txt"), bytes_of("new")));
  EXPECT_EQ(tree.read("two.txt"), "new");
  EXPECT_FALSE(tree.exists(".one.txt.999999999.3.tmp"));

  tree.write("ro.txt", "old");
  ASSERT_EQ(::chmod(tree.at("ro.txt").c_str(), 0444), 0);
  // Giving up root cannot be undone, so it happens in a child and the other tests keep their
  // rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The order matters: ownership changes while still root, then the group, then the user, since
  // `setgid` would be refused after `setuid`. The child must own the directory as well, or the
  // refusal could come from the directory instead of the read-only file. Exit code 90 marks a
  // failed setup.
  if (child == 0) {
    // Root may write any file: the child gives that up first.
    if (::geteuid() == 0 && (::chown(tree.at("").c_str(), 65534, 65534) != 0 ||
                             ::chown(tree.at("ro.txt").c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
                             ::setuid(65534) != 0))
      ::_exit(90);
    NativeHost unprivileged;
    auto written = unprivileged.write_bytes(tree.at("ro.txt"), bytes_of("new"));
    // The child reports by exit code: 0 for exactly this refusal, 1 if the write went through, 2
    // for another error.
    const std::string refused = "cannot write `" + tree.at("ro.txt") + "`: Permission denied (os error 13)";
    ::_exit(written ? 1 : written.error() == refused ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tree.read("ro.txt"), "old");
}

// The writer is killed while it writes: the file holds its old contents or
// the whole new ones, never a part.
TEST(NativeFiles, AKillDuringAWriteLeavesTheOldOrTheNewContents) {
  Scratch tree;
  const std::string old_text = "important old contents\n";
  tree.write("data.txt", old_text);
  // 128 MiB (134217728 bytes) keeps the child writing long enough for the loop below to catch it
  // midway.
  const size_t size = size_t(128) << 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NativeHost host;
    const std::string big(size, 'x');
    ::_exit(host.write_bytes(tree.at("data.txt"), bytes_of(big)) ? 0 : 1);
  }
  bool killed = false;
  int status = 0;
  // `waitpid` returns 0 while the child runs. Once it returns the child's id the child is already
  // reaped, so the blocking wait after the loop is only for the killed case.
  while (!killed && ::waitpid(child, &status, WNOHANG) == 0) {
    // A non-empty temporary beside the file shows that the write is under way, which is the moment
    // to kill.
    for (const auto& e : fs::directory_iterator(tree.at("")))
      if (e.path().filename().string().starts_with(".data.txt.") && e.file_size() > 0) {
        ::kill(child, SIGKILL);
        killed = true;
        break;
      }
  }
  if (killed) ::waitpid(child, &status, 0);
  const uintmax_t now = fs::file_size(tree.at("data.txt"));
  if (killed) EXPECT_EQ(tree.read("data.txt"), old_text);
  else EXPECT_EQ(now, size);
}

// Whole-file reads stop at the bound sources have: a larger file is refused
// before it is read (a sparse file here, so nothing is stored).
TEST(NativeFiles, ReadsPastTheSourceBoundAreRefused) {
  Scratch tree;
  tree.write("big.txt", "");
  // 4294967296 is one byte over the limit of 4294967295, the smallest size that must be refused.
  ASSERT_EQ(::truncate(tree.at("big.txt").c_str(), 4294967296LL), 0);
  NativeHost host;
  const std::string big = tree.at("big.txt");
  const std::string refused = "cannot read `" + big + "`: larger than 4294967295 bytes";
  // The size does not matter to `open`; both ways of reading refuse with the same text.
  auto id = host.open(big);
  ASSERT_TRUE(id);
  EXPECT_EQ(answer(host.read(*id)), "err " + refused);
  EXPECT_EQ(answer(host.read_bytes(big)), "err " + refused);
}

TEST(NativeFiles, TheClockStartsNearZeroAndNeverGoesBack) {
  NativeHost host;
  uint64_t first = host.now_millis();
  // The clock counts from about the host's start, not from a calendar date; a second of slack
  // allows for a slow machine.
  EXPECT_LT(first, 1000u);
  uint64_t last = first;
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = host.now_millis();
    // Equal readings are fine, since many of these calls fall within the same millisecond.
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(NativeFiles, ExternCallsWithoutAStoreNameTheCall) {
  NativeHost host;
  auto r = host.extern_call("m", "f", {});
  ASSERT_FALSE(r);
  // Only the backquoted `m.f` is required, so the rest of the message may change freely.
  EXPECT_NE(r.error().find("`m.f`"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace quarn::host_native::testing
