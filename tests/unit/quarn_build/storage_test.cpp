// Build workspaces: the builds root, markers, sizes, ownership and activity,
// reclaiming, the storage command texts, and workspace creation.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "quarn_build/artifact_fs.h"
#include "quarn_build/storage.h"
#include "artifact_plans.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::ScratchTree;

// Runs the storage code against real scratch directories, after table checks of its pure parts:
// the choice of root, marker text, size text and the age and process rule. Two things keep a
// workspace from being reclaimed, and the tests set them apart: a flock held on its marker or
// directory, and a marker that is less than a day old and names a live process. Most command tests
// pass this fixed time, 1,800,000,000 seconds after the epoch, so markers created at 0, 1 or 2 are
// long expired and only a lock can protect them. Expected sizes are worked out from marker_text,
// because the marker counts towards its workspace.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'800'000'000));

// The map is captured by value, so the lookup outlives the argument. A variable set to an empty
// string comes back as an empty string and not as nullopt, a difference several of the root cases
// depend on.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BuildsRoot, VariablesThenThePerUserCache) {
  // The first variable that applies wins. QUARN_STORAGE_DIR and XDG_RUNTIME_DIR count even when
  // empty and then give a relative root, so an empty QUARN_STORAGE_DIR yields "builds".
  // XDG_CACHE_HOME is passed over when empty or relative, and an empty HOME falls through to
  // TMPDIR, then to /tmp.
  struct Case {
    std::map<std::string, std::string> env;
    std::string root;
  } cases[] = {
      {{{"QUARN_STORAGE_DIR", "/x"}, {"XDG_RUNTIME_DIR", "/run/u"}, {"HOME", "/h"}}, "/x/builds"},
      {{{"QUARN_STORAGE_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/u"}}, "builds"},
      {{{"XDG_RUNTIME_DIR", "/run/u"}, {"HOME", "/h"}}, "/run/u/quarn/builds"},
      {{{"XDG_RUNTIME_DIR", ""}}, "quarn/builds"},
      {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/quarn/builds"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache/quarn/builds"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}, "/h/.cache/quarn/builds"},
      {{{"HOME", "/h"}, {"TMPDIR", "/t"}}, "/h/.cache/quarn/builds"},
      {{{"HOME", ""}, {"TMPDIR", "/t"}}, "/t/quarn-storage/builds"},
      {{}, "/tmp/quarn-storage/builds"},
  };
  for (const Case& c : cases) EXPECT_EQ(builds_root(env_of(c.env)).string(), c.root);
}

TEST(Marker, TextAndValidity) {
  EXPECT_EQ(marker_text(Marker{4242, 1700000000}),
            "{\n  \"schema\": \"quarn.storage.workspace.v1\",\n  \"pid\": 4242,\n  \"createdEpochSeconds\": 1700000000\n}\n");
  auto parsed = parse_marker(marker_text(Marker{7, 9}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pid, 7u);
  EXPECT_EQ(parsed->created_epoch_seconds, 9u);
  const std::string s = "\"schema\": \"quarn.storage.workspace.v1\"";
  // Numbers are judged by value, not by spelling: 1e3 and 5.0 are whole and accepted, 1.5 is not.
  // The pid must fit 32 bits, so 4294967295 passes and 4294967296 fails. An unknown key such as
  // host is allowed, but a repeated pid, a missing field or another schema makes the marker
  // invalid.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{" + s + ", \"pid\": 4294967295, \"createdEpochSeconds\": 0}", true},
      {"{" + s + ", \"pid\": 1e3, \"createdEpochSeconds\": 5.0, \"host\": \"x\"}", true},
      {"{" + s + ", \"pid\": 4294967296, \"createdEpochSeconds\": 0}", false},
      {"{" + s + ", \"pid\": -1, \"createdEpochSeconds\": 0}", false},
      {"{" + s + ", \"pid\": 1.5, \"createdEpochSeconds\": 0}", false},
      {"{" + s + ", \"pid\": \"1\", \"createdEpochSeconds\": 0}", false},
      {"{" + s + ", \"pid\": 1, \"createdEpochSeconds\": -1}", false},
      {"{" + s + ", \"pid\": 1}", false},
      {"{\"schema\": \"quarn.storage.workspace.v2\", \"pid\": 1, \"createdEpochSeconds\": 0}", false},
      {"{" + s + ", \"pid\": 1, \"pid\": 2, \"createdEpochSeconds\": 0}", false},
      {"[]", false},
      {"garbage", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_marker(c.text).has_value(), c.valid) << c.text;
}

// 1048575 bytes is one short of a MiB, so KiB is chosen, and 1023.999 then rounds to 1024.0 KiB
// instead of moving up to 1.0 MiB. TiB is the last unit, so larger sizes just grow in number:
// UINT64_MAX is about 2^64 / 2^40 = 16777216 TiB.
TEST(FormatSize, UnitChosenBeforeRounding) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741824, "1.0 GiB"},
      {1099511627776ULL, "1.0 TiB"},
      {1099511627776ULL * 2048, "2048.0 TiB"},
      {UINT64_MAX, "16777216.0 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(MarkerActive, AgeFirstThenOwnProcess) {
  // The same instant as kNow, in seconds. An age of exactly 86400 has already expired, even though
  // the process named is this running one; 86399 has not.
  uint64_t now = 1'800'000'000;
  EXPECT_FALSE(marker_active(now - 86400, process_id(), kNow));
  EXPECT_FALSE(marker_active(0, process_id(), kNow));
  EXPECT_TRUE(marker_active(now - 86399, process_id(), kNow));
  EXPECT_TRUE(marker_active(now + 1000, process_id(), kNow));  // from the future: age 0
  // A child that has exited and been reaped is no process at all.
  pid_t child = ::fork();
  // _exit ends the child without running the exit handlers or flushing the stdio buffers it copied
  // from the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The marker is brand new, so only the process check can make it inactive. The waitpid above
  // matters: until it is reaped, an ended child still occupies its pid.
  EXPECT_FALSE(marker_active(now, static_cast<uint32_t>(child), kNow));
}

// Takes the text as it is, so tests can plant invalid markers. No lock is taken: an entry made
// this way is active only by age and pid unless the test locks it.
void write_marker(ScratchTree& t, const std::string& rel, const std::string& text) { t.write(rel + "/.quarn-workspace.json", text); }

TEST(OwnedEntries, OnlyValidMarkersSortedByPath) {
  ScratchTree t;
  fs::path root = t / "builds";
  EXPECT_TRUE(owned_entries(root).value().empty());  // missing root
  write_marker(t, "builds/b-valid", marker_text(Marker{12, 34}));
  write_marker(t, "builds/a-valid", marker_text(Marker{56, 78}));
  write_marker(t, "builds/other-schema", "{\"schema\": \"x\", \"pid\": 1, \"createdEpochSeconds\": 0}");
  // One more than the largest 32-bit pid, so the marker is invalid although its schema is right.
  write_marker(t, "builds/big-pid", "{\"schema\": \"quarn.storage.workspace.v1\", \"pid\": 4294967296, \"createdEpochSeconds\": 0}");
  write_marker(t, "builds/garbage", "\x01\x02");
  t.write("builds/unmarked/file", "x");
  t.write("builds/plain-file", "x");
  // A link to a valid workspace must not be listed as a second one.
  fs::create_directory_symlink(root / "a-valid", root / "c-link");
  fs::create_directories(root / "fifo");
  // Opening a pipe for reading normally waits for a writer, so a scan that opened every marker
  // plainly would hang here instead of failing.
  ASSERT_EQ(::mkfifo((root / "fifo/.quarn-workspace.json").c_str(), 0600), 0);
  auto entries = owned_entries(root);
  ASSERT_TRUE(entries.is_ok()) << entries.error();
  ASSERT_EQ(entries.value().size(), 2u);
  // b-valid was written first, so finding a-valid in front shows that the order comes from
  // sorting.
  EXPECT_EQ(entries.value()[0].path, root / "a-valid");
  EXPECT_EQ(entries.value()[0].pid, 56u);
  EXPECT_EQ(entries.value()[0].created_epoch_seconds, 78u);
  EXPECT_FALSE(entries.value()[0].locked);
  EXPECT_EQ(entries.value()[1].path, root / "b-valid");
}

TEST(DirectorySize, RegularFilesOnlyWithoutFollowingLinks) {
  ScratchTree t;
  t.write("big/blob", std::string(5000, 'x'));
  t.write("w/a", std::string(1000, 'a'));
  t.write("w/d/e/f", std::string(24, 'f'));
  fs::create_directory_symlink(t / "big", t / "w/link-to-big");
  fs::create_symlink(t / "big/blob", t / "w/d/link-to-blob");
  ASSERT_EQ(::mkfifo((t / "w/d/pipe").c_str(), 0600), 0);
  // 1000 + 24 bytes. The 5000 bytes behind the two links and the pipe add nothing.
  EXPECT_EQ(directory_size(t / "w").value(), 1024u);
  EXPECT_EQ(directory_size(t / "w/a").value(), 1000u);
  // A link given as the starting path is not followed either, and a missing path measures 0
  // instead of being an error.
  EXPECT_EQ(directory_size(t / "w/link-to-big").value(), 0u);
  EXPECT_EQ(directory_size(t / "missing").value(), 0u);
}

// What status says clean removes, and what clean then removed.
std::pair<std::vector<std::string>, std::vector<std::string>> removable_and_removed(const std::string& status,
                                                                                   const std::string& clean) {
  // Takes the path before the first tab of each status line that promises removal, and the path
  // between "removed " (8 characters) and the last " (" of each clean line. Searching from the end
  // lets a path contain " (" itself. The closing summary is not picked up, since it does not begin
  // with "removed ". Callers compare the two lists in order.
  std::vector<std::string> removable, removed;
  std::istringstream s(status), c(clean);
  for (std::string line; std::getline(s, line);)
    if (line.ends_with("\tsafe to clean: owner marker valid and process inactive") ||
        line.ends_with("\tno owner marker, no live holder: clean removes it"))
      removable.push_back(line.substr(0, line.find('\t')));
  for (std::string line; std::getline(c, line);)
    if (line.starts_with("removed ") && line.ends_with(")")) removed.push_back(line.substr(8, line.rfind(" (") - 8));
  return {removable, removed};
}

// status and clean over one mixed root: two inactive workspaces (one by age
// alone, though its process is this one), one held by a live owner, a
// directory whose marker is not valid, and one without any marker. status
// lists exactly what clean then removes.
TEST(StorageCommands, StatusAndCleanOverAMixedRoot) {
  ScratchTree t;
  fs::path root = t / "builds";
  std::string out;
  // The root does not exist yet; both commands treat that as empty storage and not as a failure.
  ASSERT_EQ(storage_status(root, out, kNow), std::nullopt);
  EXPECT_EQ(out, "Quarn storage: 0 owned workspaces (0 B)\nRoot: " + root.string() + "\n");
  out.clear();
  ASSERT_EQ(storage_clean(root, out, kNow), std::nullopt);
  EXPECT_EQ(out, "Quarn storage clean: removed 0 inactive workspace(s), reclaimed 0 B\n");

  write_marker(t, "builds/build-1-1-0", marker_text(Marker{process_id(), 0}));
  t.write("builds/build-1-1-0/target/app", std::string(2000, 'x'));
  write_marker(t, "builds/build-2-2-0", marker_text(Marker{4294967295u, 1}));
  write_marker(t, "builds/build-3-3-0", marker_text(Marker{process_id(), 2}));
  // A live owner holds the lock of build-3, so it is active at any age.
  int held = ::open((root / "build-3-3-0/.quarn-workspace.json").c_str(), O_RDONLY);
  // A flock belongs to the open file description, so the commands' own open of this marker
  // conflicts with it even inside one process. The descriptor has to stay open until the last
  // check.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A marker that is present but invalid is a case of its own: status leaves the directory out and
  // clean keeps it, whereas a directory with no marker at all is reclaimed.
  write_marker(t, "builds/not-ours", "{\"schema\": \"quarn.storage.workspace.v1\", \"pid\": -4, \"createdEpochSeconds\": 0}");
  t.write("builds/unmarked/x", "x");
  const uint64_t marker_size = marker_text(Marker{process_id(), 0}).size();
  const std::string one = format_size(2000 + marker_size);
  const std::string two = format_size(marker_text(Marker{4294967295u, 1}).size());
  const std::string three = format_size(marker_text(Marker{process_id(), 2}).size());

  std::string status;
  ASSERT_EQ(storage_status(root, status, kNow), std::nullopt);
  const std::string safe = "safe to clean: owner marker valid and process inactive";
  EXPECT_EQ(status, "Quarn-owned build workspaces:\n" +
                        (root / "build-1-1-0").string() + "\t" + one + "\tcreated=0\t" + safe + "\n" +
                        (root / "build-2-2-0").string() + "\t" + two + "\tcreated=1\t" + safe + "\n" +
                        (root / "build-3-3-0").string() + "\t" + three + "\tcreated=2\tactive\n" +
                        (root / "unmarked").string() + "\t1 B\tno owner marker, no live holder: clean removes it\n" +
                        "Total: " + format_size(2000 + 3 * marker_size + 3) + "\n");

  out.clear();
  ASSERT_EQ(storage_clean(root, out, kNow), std::nullopt);
  const auto [removable, removed] = removable_and_removed(status, out);
  // Compared as lists, so clean must also work in the order status printed.
  EXPECT_EQ(removable, removed);
  EXPECT_EQ(out, "removed " + (root / "build-1-1-0").string() + " (" + one + ")\n" +
                     "removed " + (root / "build-2-2-0").string() + " (" + two + ")\n" +
                     "removed " + (root / "unmarked").string() + " (1 B, no owner marker)\n" +
                     "Quarn storage clean: removed 3 inactive workspace(s), reclaimed " +
                     format_size(2000 + 2 * marker_size + 3) + "\n");
  // The two survivors stay for different reasons: one is locked, the other has an invalid marker.
  EXPECT_TRUE(fs::exists(root / "build-3-3-0"));
  EXPECT_TRUE(fs::exists(root / "not-ours"));
  EXPECT_FALSE(fs::exists(root / "unmarked"));
  ::close(held);
}

// A directory without a marker is reclaimed by clean unless a live process
// holds its lock (a workspace being made); status lists both, saying so;
// the silent reclaim of a new workspace leaves it alone, and so does clean
// when it is a link.
TEST(StorageCommands, CleanReclaimsUnmarkedDirectoriesNoProcessHolds) {
  ScratchTree t;
  const fs::path root = t / "builds";
  t.write("builds/build-7-7-0/target/debug/deps/big", std::string(3000, 'x'));  // all a killed build left
  t.write("builds/.build-8-8-0.new/source/x", "x");
  t.write("precious/keep", "keep");
  fs::create_directory_symlink(t / "precious", root / "linked");
  // With no marker to lock, the holder locks the directory itself.
  int held = ::open((root / ".build-8-8-0.new").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    // Creating a workspace also reclaims, but only entries with a valid marker. The inner scope
    // ends this workspace before status runs; otherwise it would be listed too.
    auto w = Workspace::create(root);
    ASSERT_TRUE(w.is_ok()) << w.error();
    EXPECT_TRUE(fs::exists(root / "build-7-7-0/target/debug/deps/big"));
  }
  // status says beforehand what clean does with each, and removes nothing.
  std::string status;
  ASSERT_EQ(storage_status(root, status, kNow), std::nullopt);
  // The hidden name comes first because '.' sorts before 'b'. 3000 bytes are 2.93 KiB, and the one
  // extra byte leaves the total at 2.9. The link is not listed.
  EXPECT_EQ(status, "Quarn-owned build workspaces:\n" +
                        (root / ".build-8-8-0.new").string() + "\t1 B\tno owner marker, held by a live process: in use\n" +
                        (root / "build-7-7-0").string() + "\t2.9 KiB\tno owner marker, no live holder: clean removes it\n" +
                        "Total: 2.9 KiB\n");
  EXPECT_TRUE(fs::exists(root / "build-7-7-0/target/debug/deps/big"));
  std::string out;
  ASSERT_EQ(storage_clean(root, out, kNow), std::nullopt);
  EXPECT_EQ(removable_and_removed(status, out).first, removable_and_removed(status, out).second);
  EXPECT_EQ(out, "removed " + (root / "build-7-7-0").string() + " (2.9 KiB, no owner marker)\n" +
                     "Quarn storage clean: removed 1 inactive workspace(s), reclaimed 2.9 KiB\n");
  EXPECT_TRUE(fs::exists(root / ".build-8-8-0.new/source/x"));
  EXPECT_EQ(t.read("precious/keep"), "keep");
  ::close(held);
  // Closing the descriptor released the lock, so the same directory is now reclaimed.
  out.clear();
  ASSERT_EQ(storage_clean(root, out, kNow), std::nullopt);
  EXPECT_EQ(out, "removed " + (root / ".build-8-8-0.new").string() + " (1 B, no owner marker)\n" +
                     "Quarn storage clean: removed 1 inactive workspace(s), reclaimed 1 B\n");
  EXPECT_TRUE(fs::is_symlink(root / "linked"));
}

TEST(StorageCommands, RemovalNeverFollowsLinks) {
  ScratchTree t;
  t.write("precious/data", "keep");
  // Created at 0, so the age alone makes it inactive, whatever process has pid 1.
  write_marker(t, "builds/build-1-1-0", marker_text(Marker{1, 0}));
  fs::create_directory_symlink(t / "precious", t / "builds/build-1-1-0/link");
  std::string out;
  ASSERT_EQ(storage_clean(t / "builds", out, kNow), std::nullopt);
  EXPECT_FALSE(fs::exists(t / "builds/build-1-1-0"));
  EXPECT_EQ(t.read("precious/data"), "keep");
}

// Directories swapped for links to a precious directory while the removal
// runs: whenever a swap lands, the removal meets a link and unlinks it.
TEST(StorageCommands, DirectoriesSwappedForLinksDuringRemovalAreNotFollowed) {
  ScratchTree t;
  for (int i = 0; i < 5; ++i) t.write("precious/keep" + std::to_string(i), "keep");
  const fs::path ws = t / "builds/build-1-1-0";
  write_marker(t, "builds/build-1-1-0", marker_text(Marker{1, 0}));
  // 4000 files keep the removal busy long enough for swaps to land in the middle of it.
  for (int d = 0; d < 200; ++d)
    for (int f = 0; f < 20; ++f) t.write("builds/build-1-1-0/d" + std::to_string(d) + "/f" + std::to_string(f), "");
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    while (!done) {
      for (int d = 0; d < 200 && !done; ++d) {
        const fs::path dir = ws / ("d" + std::to_string(d));
        // The name has to be freed by the rename before the link can take it. The rename simply
        // fails when the removal has already taken the directory, and the loop goes on.
        if (::rename(dir.c_str(), (dir.string() + ".moved").c_str()) == 0) ::symlink((t / "precious").c_str(), dir.c_str());
      }
    }
  });
  // No ASSERT may stand between starting the thread and joining it: an early return would destroy
  // a joinable std::thread, which ends the whole test program.
  auto removed = remove_tree(ws);
  // The flag stops the swapper and join waits for its last swap, so the files are read below with
  // nothing still moving.
  done = true;
  swapper.join();
  (void)removed;  // a swap may also make the removal fail; it never reaches outside
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.read("precious/keep" + std::to_string(i)), "keep") << i;
}

// A tree far deeper than any path can name is still removed, and a
// workspace that cannot be removed is named while the others are reclaimed.
TEST(StorageCommands, DepthIsNoLimitAndOneFailureDoesNotStopTheOthers) {
  ScratchTree t;
  write_marker(t, "builds/build-1-1-0", marker_text(Marker{1, 0}));
  int fd = ::open((t / "builds/build-1-1-0").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 3000 levels of "dd/" make a path of about 9000 bytes, beyond the 4096 Linux accepts in one
  // call. Each level is therefore made and opened relative to its parent, whose descriptor is
  // closed straight after, so the depth does not use up descriptors.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0);
    int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  const int bottom = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0600);
  // Sets the length to 1000 without writing any data; sizes count a file's length.
  ASSERT_EQ(::ftruncate(bottom, 1000), 0);
  ::close(bottom);
  ::close(fd);
  // status measures it whole, and clean removes it.
  std::string out;
  ASSERT_EQ(storage_status(t / "builds", out, kNow), std::nullopt) << out;
  const std::string size = format_size(1000 + marker_text(Marker{1, 0}).size());
  EXPECT_NE(out.find((t / "builds/build-1-1-0").string() + "\t" + size + "\t"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(storage_clean(t / "builds", out, kNow), std::nullopt) << out;
  EXPECT_NE(out.find("reclaimed " + size), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(t / "builds/build-1-1-0"));

  // The first workspace cannot be measured (a directory without search
  // permission); the second is still removed, and the clean fails at the end.
  write_marker(t, "builds/build-1-1-a", marker_text(Marker{1, 0}));
  t.write("builds/build-1-1-a/locked/x", "x");
  write_marker(t, "builds/build-1-1-b", marker_text(Marker{1, 0}));
  // Permission bits do not stop root, so the tree is handed over and the commands run as an
  // unprivileged user.
  testing::give_to_unprivileged(t.path());
  const fs::path locked = t / "builds/build-1-1-a/locked";
  fs::permissions(locked, fs::perms(0));
  // Each failed check returns its own number, so the status compared below tells which one it was:
  // 4 and 5 for status, 2 for the error from clean, 3 for its count.
  int status = testing::run_unprivileged([&] {
    std::string out;
    const std::string refused = "cannot inspect `" + locked.string() + "`: Permission denied (os error 13)";
    // status lists both, the unmeasurable one as such, and then says why.
    if (storage_status(t / "builds", out, kNow) != refused) return 4;
    if (out.find("build-1-1-a\tsize unknown\t") == std::string::npos ||
        out.find("build-1-1-b\t" + format_size(marker_text(Marker{1, 0}).size())) == std::string::npos)
      return 5;
    out.clear();
    auto error = storage_clean(t / "builds", out, kNow);
    // The error comes back only after the rest is done: the text written so far must still report
    // the second workspace as removed.
    if (error != refused) return 2;
    return out.find("removed 1 inactive workspace(s)") == std::string::npos ? 3 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(t / "builds/build-1-1-a"));
  EXPECT_FALSE(fs::exists(t / "builds/build-1-1-b"));
}

TEST(WorkspaceCreate, LayoutMarkerAndLifetime) {
  ScratchTree t;
  // Neither store nor builds exists, so create has to make the missing parents as well.
  fs::path root = t / "store/builds";
  fs::path made;
  {
    auto w = Workspace::create(root);
    ASSERT_TRUE(w.is_ok()) << w.error();
    const Workspace& ws = w.value();
    // Copied out, because the workspace and its paths are gone when the block ends and the last
    // check still needs the name.
    made = ws.root;
    EXPECT_EQ(ws.root, fs::canonical(ws.root));
    EXPECT_EQ(ws.root.parent_path(), fs::canonical(root));
    // The name is build-, the pid, the time in nanoseconds and the attempt number; the first
    // attempt is 0.
    EXPECT_TRUE(ws.root.filename().string().starts_with("build-" + std::to_string(process_id()) + "-"));
    EXPECT_TRUE(ws.root.filename().string().ends_with("-0"));
    EXPECT_EQ(ws.source, ws.root / "source");
    EXPECT_EQ(ws.cwd, ws.root / "cwd");
    EXPECT_EQ(ws.cargo_home, ws.root / "cargo-home");
    EXPECT_EQ(ws.target, ws.root / "target");
    // Only the owner may enter the workspace or any of its directories.
    for (const fs::path& p : {ws.root, ws.source, ws.cwd, ws.cargo_home, ws.target}) EXPECT_EQ(testing::mode_of(p), 0700u) << p;
    auto marker = parse_marker(t.read(fs::relative(ws.root / ".quarn-workspace.json", t.path()).string()));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->pid, process_id());
    // Made under a hidden name and renamed into place: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    // The directory itself is held, so clean passes over it even without
    // its marker.
    int probe = ::open(ws.root.c_str(), O_RDONLY | O_DIRECTORY);
    // This open has a file description of its own, so it conflicts with the workspace's lock
    // within the same process. LOCK_NB makes it fail at once instead of waiting forever.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    // Even a marker rewritten to look a day old stays active while its
    // owner lives: the owner holds its lock.
    std::ofstream(ws.root / ".quarn-workspace.json", std::ios::trunc) << marker_text(Marker{1, 0});
    // Truncating rewrote the same file, so the lock held on it still applies. Putting a new file
    // in its place would have left a marker nobody has locked.
    auto entries = owned_entries(fs::canonical(root));
    ASSERT_EQ(entries.value().size(), 1u);
    EXPECT_TRUE(entries.value()[0].locked);
    std::string out;
    // By age this marker expired long ago, so only the lock keeps clean from deleting the
    // workspace in use.
    ASSERT_EQ(storage_clean(root, out, kNow), std::nullopt);
    EXPECT_TRUE(fs::exists(ws.root / "target"));
  }
  EXPECT_FALSE(fs::exists(made));  // removed with the value
}

TEST(WorkspaceCreate, ReclaimsInactiveWorkspacesSilently) {
  ScratchTree t;
  fs::path root = t / "builds";
  write_marker(t, "builds/build-9-9-0", marker_text(Marker{1, 0}));
  // A marker without the needed fields is invalid, so creation leaves the directory alone.
  write_marker(t, "builds/odd", "{}");
  auto w = Workspace::create(root);
  ASSERT_TRUE(w.is_ok()) << w.error();
  EXPECT_FALSE(fs::exists(root / "build-9-9-0"));
  EXPECT_TRUE(fs::exists(root / "odd"));
}

TEST(WorkspaceCreate, ThirtyTwoTakenNamesLeaveNothingBehind) {
  ScratchTree t;
  fs::path root = t / "builds";
  // With the clock fixed, the time part of the name is known in advance and only the attempt
  // number changes, so the 32 directories below occupy every name create will try, from -0 to -31.
  // They have no markers, so the reclaim in create does not free them.
  const auto fixed = Clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789LL));
  for (int attempt = 0; attempt < 32; ++attempt)
    fs::create_directories(root / ("build-" + std::to_string(process_id()) + "-1700000000123456789-" + std::to_string(attempt)));
  auto before = testing::snapshot(root);
  auto w = Workspace::create(root, [&] { return fixed; });
  ASSERT_FALSE(w.is_ok());
  EXPECT_EQ(w.error(), "could not allocate a unique Quarn workspace");
  // Comparing whole snapshots also catches a leftover hidden directory from a failed attempt.
  EXPECT_EQ(testing::snapshot(root), before);
}

// A workspace this user cannot measure (another user's, a tree it cannot
// read) does not stop creation; `storage clean` reports it.
TEST(WorkspaceCreate, UnmeasurableWorkspaceDoesNotStopCreation) {
  ScratchTree t;
  fs::path root = t / "builds";
  write_marker(t, "builds/build-1-1-0", marker_text(Marker{1, 0}));
  t.write("builds/build-1-1-0/locked/x", "x");
  testing::give_to_unprivileged(t.path());
  // When the test runs as root, the directory really becomes another user's, so the unprivileged
  // process cannot change its mode either. Without root the mode alone has to do.
  if (::geteuid() == 0) {
    if (::chown((root / "build-1-1-0/locked").c_str(), 0, 0) != 0) FAIL();
  }
  fs::permissions(root / "build-1-1-0/locked", fs::perms(0));
  const std::string expected = "cannot inspect `" + (root / "build-1-1-0/locked").string() + "`: Permission denied (os error 13)";
  // Returns 1 when creation was stopped by the unreadable workspace and 2 when clean did not
  // report it with the expected message.
  int status = testing::run_unprivileged([&] {
    auto w = Workspace::create(root);
    if (!w.is_ok()) return 1;
    std::string out;
    auto error = storage_clean(root, out, Clock::now());
    return error == expected ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // The failed measurement leaves the workspace in place; neither creation nor clean removed it.
  EXPECT_TRUE(fs::exists(root / "build-1-1-0"));
}

}  // namespace
}  // namespace quarn::build
