// Committing into managed output directories: what is refused before
// anything changes, what a rebuild leaves untouched, ownership of files and
// directories, links on the way, migrations, modes, and repair after an
// install that stopped half way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "quarn_build/artifact.h"
#include "artifact_plans.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using testing::build;
using testing::plan_of;
using testing::ScratchTree;
using testing::snapshot;


// Reads a file from the source tree byte for byte, so the notices can be compared exactly. A file
// that cannot be opened gives an empty string instead of an error, so a wrong path shows up only
// through the caller's comparison.
std::string repo_file(const std::string& rel) {
  std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the direct entries of `dir` and does not descend into subdirectories. The directory has
// to exist, because this form of the iterator throws when it cannot open it.
bool has_stage_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".quarn-stage-")) return true;
  return false;
}

TEST(DestinationCommit, FirstBuildInstallsFilesNoticesAndManifest) {
  ScratchTree t;
  fs::path out = t / "out";
  // `build` returns the error text, or an empty string on success; that is why the tests compare
  // its result with "".
  ASSERT_EQ(build(out, plan_of({File::text("a/b/c", "c"), File::text("a/d", "d"), File::binary("run", {0x7f}, true)})), "");
  EXPECT_EQ(t.read("out/a/b/c"), "c");
  EXPECT_EQ(t.read("out/a/d"), "d");
  EXPECT_EQ(t.read("out/LICENSE"), repo_file("licenses/LICENSE"));
  EXPECT_EQ(t.read("out/NOTICE"), repo_file("licenses/NOTICE"));
  EXPECT_EQ(t.read("out/GENERATED-OUTPUT-NOTICE.txt"), repo_file("licenses/GENERATED-OUTPUT-NOTICE.txt"));
  // The expected manifest is put together here from the bytes found on disk. Language and target
  // are left unset, so the comparison also relies on `plan_of` using the same defaults as
  // `Manifest`.
  Manifest m;
  m.toolchain_version = "5.11.0";
  m.entry = "main.qrn";
  m.invocation = "./app";
  m.runtime_requirements = {"a Linux machine"};
  // The order counts, since the manifest text lists files in vector order: the plan's files first,
  // as the plan gave them, then the three notices the committer adds.
  for (const char* rel : {"a/b/c", "a/d", "run", "LICENSE", "NOTICE", "GENERATED-OUTPUT-NOTICE.txt"}) {
    std::string bytes = t.read("out/" + std::string(rel));
    m.files.push_back({rel, sha256_hex(data::as_bytes(bytes)), bytes.size(), std::string(rel) == "run"});
  }
  EXPECT_EQ(t.read("out/quarn-artifact.json"), write_manifest_text(m));
  // Staged files and the journal belong to an install in progress. Once the commit has succeeded,
  // the root must hold neither.
  EXPECT_FALSE(has_stage_files(out));
  EXPECT_FALSE(fs::exists(out / kJournalName));
}

TEST(DestinationCommit, UnchangedRebuildWritesNothing) {
  ScratchTree t;
  fs::path out = t / "out";
  // Makes a fresh but equal list for each plan, so both builds are given the same names, bytes and
  // execute flags.
  auto files = [] { return std::vector<File>{File::text("a.txt", "a"), File::binary("bin/app", {1, 2, 3}, true)}; };
  ASSERT_EQ(build(out, plan_of(files())), "");
  auto before = snapshot(out);
  ASSERT_EQ(build(out, plan_of(files())), "");
  EXPECT_EQ(snapshot(out), before);

  // Another invocation rewrites the manifest and nothing else.
  Plan other = plan_of(files());
  // The invocation is stored in the manifest and in no managed file, so this change alone must not
  // cause a.txt, bin/app or the notices to be written again.
  other.invocation = "./app --serve";
  ASSERT_EQ(build(out, std::move(other)), "");
  auto after = snapshot(out);
  // Goes through the entries known before this build: the manifest must have new content, and each
  // other entry must equal its old state in everything a snapshot records.
  for (const auto& [rel, state] : before) {
    if (rel == "quarn-artifact.json")
      EXPECT_NE(after[rel].content, state.content);
    else
      EXPECT_EQ(after[rel], state) << rel;
  }
}

// Paths spelled with empty or "." segments name the plain path on disk, and
// a directory built from them opens and rebuilds like any other.
TEST(DestinationCommit, PathTextsAreNormalisedOnDisk) {
  // "a/" must end up as the file a, and "b//./c" as b/c. The second build uses the same odd
  // spellings and must still recognise the files on disk as its own.
  ScratchTree t;
  fs::path out = t / "out";
  auto files = [] { return std::vector<File>{File::text("a/", "a"), File::text("b//./c", "c")}; };
  ASSERT_EQ(build(out, plan_of(files())), "");
  EXPECT_EQ(t.read("out/a"), "a");
  EXPECT_EQ(t.read("out/b/c"), "c");
  auto before = snapshot(out);
  ASSERT_EQ(build(out, plan_of(files())), "");
  EXPECT_EQ(snapshot(out), before);
  // Neither earlier file is in this plan. Deleting them shows that the old spellings lead back to
  // the plain paths when stale files are cleared.
  ASSERT_EQ(build(out, plan_of({File::text("d", "d")})), "");
  EXPECT_FALSE(fs::exists(out / "a"));
  EXPECT_FALSE(fs::exists(out / "b/c"));
}

TEST(DestinationCommit, UnchangedFileGetsItsExecuteBitsBack) {
  ScratchTree t;
  fs::path out = t / "out";
  ASSERT_EQ(build(out, plan_of({File::binary("app", {1}, true)})), "");
  // Takes the group and other bits away and leaves the content alone, so the next build finds the
  // right bytes under the wrong mode.
  fs::permissions(out / "app", fs::perms(0700));
  struct stat st;
  ASSERT_EQ(::stat((out / "app").c_str(), &st), 0);
  // The inode is the evidence that the file was repaired in place: installing a new copy over the
  // name would normally give it another inode, even with equal content.
  ino_t inode = st.st_ino;
  ASSERT_EQ(build(out, plan_of({File::binary("app", {1}, true)})), "");
  ::stat((out / "app").c_str(), &st);
  EXPECT_EQ(st.st_ino, inode);
  // The mask drops the file type bits from `st_mode` and keeps the permissions, together with
  // setuid, setgid and sticky, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(DestinationCommit, ExecutableModeIgnoresTheUmask) {
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    ScratchTree t;
    // The umask belongs to the whole process. It is put back before the first assertion, because a
    // failing ASSERT returns from the test and would leave the changed mask to later tests.
    mode_t old = ::umask(mask);
    std::string error = build(t / "out", plan_of({File::binary("app", {1}, true), File::text("data", "d")}));
    ::umask(old);
    ASSERT_EQ(error, "");
    // Executables get 0755 under each mask, while plain files follow it: 0666 without the mask's
    // bits gives 0644 for 022, 0600 for 077 and 0666 for 0.
    EXPECT_EQ(testing::mode_of(t / "out/app"), 0755u) << mask;
    EXPECT_EQ(testing::mode_of(t / "out/data"), 0666u & ~mask) << mask;
  }
}

// Plans refused before anything changes: each case names a plan (and a
// previous build, when it needs one) and the message.
TEST(DestinationCommit, RefusalsLeaveTheDirectoryAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> previous;  // files of a first build
    std::vector<std::string> plan;
    // Messages name the paths as spelled and in plan order. Equal text counts as a duplicate; the
    // same path in another spelling counts as an overlap, so "a/b" and "a//b", which both split
    // into a and b, give the second message.
    std::string error;
  } cases[] = {
      {"manifest in the plan", {}, {"quarn-artifact.json"}, "quarn-artifact.json is written by the artifact committer"},
      {"manifest behind a trailing slash", {}, {"quarn-artifact.json/"}, "quarn-artifact.json is written by the artifact committer"},
      {"duplicate text", {}, {"a", "b", "a"}, "duplicate managed file `a`"},
      {"file inside another", {}, {"a/b", "a"}, "managed paths overlap: `a/b` and `a`"},
      {"same path, other text", {}, {"x", "a/b", "a//b"}, "managed paths overlap: `a/b` and `a//b`"},
      {"dot segments", {}, {"a/./b", "a/b/"}, "managed paths overlap: `a/./b` and `a/b/`"},
      {"not relative", {}, {"ok", "../up"}, "managed path must be repository-relative: `../up`"},
      {"absolute", {}, {"/etc/x"}, "managed path must be repository-relative: `/etc/x`"},
      {"previous file inside a new one", {"out/a.txt"}, {"out"}, "previous managed path `out/a.txt` overlaps new managed path `out`"},
      {"new file inside a previous one", {"lib"}, {"lib/x"}, "previous managed path `lib` overlaps new managed path `lib/x`"},
  };
  for (const Case& c : cases) {
    ScratchTree t;
    fs::path out = t / "out";
    std::vector<File> first;
    for (const std::string& p : c.previous) first.push_back(File::text(p, "old"));
    // A case without previous files skips the first build and so runs against a directory that has
    // no manifest.
    if (!first.empty()) {
      ASSERT_EQ(build(out, plan_of(std::move(first))), "") << c.what;
    }
    // The directory must be there before the first snapshot. After a first build this call changes
    // nothing.
    fs::create_directories(out);
    auto before = snapshot(out);
    std::vector<File> files;
    for (const std::string& p : c.plan) files.push_back(File::text(p, "new"));
    EXPECT_EQ(build(out, plan_of(std::move(files))), c.error) << c.what;
    EXPECT_EQ(snapshot(out), before) << c.what;
  }
  // `build` takes a plan and no separate target, so a mismatch between opening and committing
  // needs the two calls made by hand.
  ScratchTree t;
  auto d = Destination::open(t / "out", Target::Web);
  ASSERT_TRUE(d.is_ok());
  // `commit` is called on an rvalue, so the destination is used up by it. It returns an optional
  // error, and `value_or` turns success into an empty string.
  EXPECT_EQ(std::move(d.value()).commit(plan_of({File::text("a", "a")}, Target::Python)).value_or(""),
            "artifact plan target differs from destination preflight");
}

TEST(DestinationCommit, PlanThatBringsItsOwnLicenseKeepsIt) {
  ScratchTree t;
  ASSERT_EQ(build(t / "out", plan_of({File::text("LICENSE", "MIT")})), "");
  EXPECT_EQ(t.read("out/LICENSE"), "MIT");
  auto d = Destination::open(t / "out", Target::Native);
  ASSERT_TRUE(d.is_ok());
  // LICENSE is listed once, in the place the plan gave it. The committer adds just the notices the
  // plan lacks, after the plan's own files.
  EXPECT_EQ(d.value().previous, (std::vector<std::string>{"LICENSE", "NOTICE", "GENERATED-OUTPUT-NOTICE.txt"}));
}

TEST(DestinationCommit, UnownedFilesAreNeverTouched) {
  ScratchTree t;
  fs::path out = t / "out";
  // These files are there before any manifest exists. They must survive both the first build and
  // the second, which has a manifest and deletes a stale file.
  t.write("out/mine.txt", "user data");
  t.write("out/notes/todo", "user data");
  ASSERT_EQ(build(out, plan_of({File::text("a.txt", "a")})), "");
  ASSERT_EQ(build(out, plan_of({File::text("b.txt", "b")})), "");
  EXPECT_EQ(t.read("out/mine.txt"), "user data");
  EXPECT_EQ(t.read("out/notes/todo"), "user data");
  EXPECT_FALSE(fs::exists(out / "a.txt"));  // dropped from the plan, so deleted

  // A file that the manifest does not list is not replaced, whatever the plan wants to put there.
  EXPECT_EQ(build(out, plan_of({File::text("mine.txt", "x")})),
            "output path `" + (out / "mine.txt").string() + "` already exists but is not owned by Quarn");
  // The new name itself is free, but its directory holds a user's file and no managed one, so the
  // refusal names the directory and not the file.
  EXPECT_EQ(build(out, plan_of({File::text("notes/new", "x")})),
            "output directory `" + (out / "notes").string() + "` already exists but is not owned by Quarn");
  EXPECT_EQ(t.read("out/mine.txt"), "user data");
  EXPECT_FALSE(fs::exists(out / "notes/new"));
}

TEST(DestinationCommit, DirectoriesHoldingManagedFilesAreOwned) {
  ScratchTree t;
  fs::path out = t / "out";
  ASSERT_EQ(build(out, plan_of({File::text("a/b/c", "c")})), "");
  auto d = Destination::open(out, Target::Native);
  ASSERT_TRUE(d.is_ok());
  // The single managed file a/b/c makes both directories above it owned. "a/b/c/d" is not, since c
  // is a file there, and nothing managed lies under "z".
  EXPECT_TRUE(d.value().owns_parent("a"));
  EXPECT_TRUE(d.value().owns_parent("a/b"));
  EXPECT_FALSE(d.value().owns_parent("a/b/c/d"));
  EXPECT_FALSE(d.value().owns_parent("z"));
  // New files may go into them; a dropped file's directory stays.
  ASSERT_EQ(build(out, plan_of({File::text("a/x", "x"), File::text("a/b/y", "y")})), "");
  EXPECT_EQ(t.read("out/a/b/y"), "y");
  EXPECT_FALSE(fs::exists(out / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(out / "a/b"));
}

// Links on a managed path, at the end or on the way, are refused before
// anything changes, and nothing outside the output directory is touched.
TEST(DestinationCommit, LinksOnManagedPathsAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> first;
    // Runs between `open` and `commit`. The destination was opened on a sound tree, so the refusal
    // has to come from a check made during the commit itself.
    std::function<void(ScratchTree&)> tamper;
    std::vector<std::string> plan;
    // The message names the link, which need not be the planned file: for d/x behind a linked d it
    // is "d".
    std::string link;  // relative to out
  } cases[] = {
      {"managed file now a link", {"a.txt"},
       [](ScratchTree& t) { fs::remove(t / "out/a.txt"); fs::create_symlink(t / "outside/x", t / "out/a.txt"); },
       {"a.txt"}, "a.txt"},
      {"parent of a new file now a link", {"d/a"},
       [](ScratchTree& t) { fs::remove_all(t / "out/d"); fs::create_directory_symlink(t / "outside", t / "out/d"); },
       {"d/a", "d/x"}, "d"},
      {"parent of a stale file now a link", {"d/x", "keep"},
       [](ScratchTree& t) { fs::remove_all(t / "out/d"); fs::create_directory_symlink(t / "outside", t / "out/d"); },
       {"keep"}, "d"},
  };
  for (const Case& c : cases) {
    ScratchTree t;
    // This is what the links lead to. Following them would overwrite the file through a.txt in the
    // first case, and delete it as the stale d/x in the last.
    t.write("outside/x", "precious");
    std::vector<File> first;
    for (const std::string& p : c.first) first.push_back(File::text(p, "old"));
    ASSERT_EQ(build(t / "out", plan_of(std::move(first))), "") << c.what;
    // The manifest keeps its word about the files, so open succeeds.
    auto d = Destination::open(t / "out", Target::Native);
    ASSERT_TRUE(d.is_ok()) << c.what;
    c.tamper(t);
    // Taken after the tampering, so the later comparison covers what the commit does and nothing
    // else.
    auto outside = snapshot(t / "outside");
    std::vector<File> files;
    for (const std::string& p : c.plan) files.push_back(File::text(p, "new"));
    EXPECT_EQ(std::move(d.value()).commit(plan_of(std::move(files))).value_or(""),
              "managed output `" + (t / "out" / c.link).string() + "` is a symlink; refusing to follow it")
        << c.what;
    EXPECT_EQ(snapshot(t / "outside"), outside) << c.what;
    // An install removes the old manifest before it replaces files, so a manifest still in place
    // shows that the refusal came before that step.
    EXPECT_TRUE(fs::exists(t / "out/quarn-artifact.json")) << c.what;
  }
}

TEST(DestinationCommit, OlderNativeOutputIsMigrated) {
  ScratchTree t;
  fs::path out = t / "out";
  // This tree has no manifest, yet `open` accepts it as an earlier native output. README.md is not
  // part of that layout and has to stay.
  t.write("out/Cargo.toml", "[package]\nname = \"quarn-emitted\"\n# vendor/crates/quarn_rt\n");
  t.write("out/Cargo.lock", "");
  t.write("out/src/main.rs", "fn main() {}");
  t.write("out/vendor/crates/quarn_rt/lib.rs", "");
  t.write("out/target/release/app", "old binary");
  t.write("out/README.md", "mine");
  auto d = Destination::open(out, Target::Native);
  ASSERT_TRUE(d.is_ok());
  // src/info goes into a directory that the old layout used as well, so removing src/main.rs must
  // not get in the way of installing a new file beside it.
  ASSERT_EQ(std::move(d.value()).commit(plan_of({File::binary("app", {1}, true), File::text("src/info", "i")})).value_or(""), "");
  // vendor and target must go as whole directories, with the files below them, while of src just
  // the old main.rs is checked.
  for (const char* gone : {"Cargo.toml", "Cargo.lock", "src/main.rs", "vendor", "target"})
    EXPECT_FALSE(fs::exists(out / gone)) << gone;
  EXPECT_EQ(t.read("out/README.md"), "mine");
  EXPECT_EQ(t.read("out/src/info"), "i");
  auto again = Destination::open(out, Target::Native);
  ASSERT_TRUE(again.is_ok()) << again.error();
  // After the commit the tree opens as an ordinary managed directory, with nothing left to
  // announce.
  EXPECT_EQ(again.value().notice, "");
}

// A migrated file whose content is already right is still reinstalled: the
// migration removes every legacy path before the install.
TEST(DestinationCommit, MigrationKeepsFilesThatAreAlreadyRight) {
  ScratchTree t;
  fs::path out = t / "out";
  const std::string program = "# Generated Quarn Python application artifact.\nprint(1)\n";
  // The old file and the planned one have the same bytes. A commit that skipped equal files after
  // clearing the legacy paths would leave program.py missing.
  t.write("out/program.py", program);
  t.write("out/quarn_py_rt.py", "rt");
  t.write("out/__pycache__/program.cpython-311.pyc", "stale");
  ASSERT_EQ(build(out, plan_of({File::text("program.py", program), File::text("quarn_py_rt.py", "rt")}, Target::Python)), "");
  EXPECT_EQ(t.read("out/program.py"), program);
  EXPECT_EQ(t.read("out/quarn_py_rt.py"), "rt");
  EXPECT_FALSE(fs::exists(out / "__pycache__/program.cpython-311.pyc"));
  auto again = Destination::open(out, Target::Python);
  EXPECT_TRUE(again.is_ok()) << again.error();
}

// An install that stops after the old manifest is gone: the journal it left
// lets the next build own and replace what the broken one touched.
TEST(DestinationCommit, InstallStoppedHalfWayIsRepairedByTheNextBuild) {
  struct Case {
    const char* what;
    // `obstruct` sets up the failure after a good first build, and `clear` takes it away so that
    // the repairing build can succeed.
    std::function<void(ScratchTree&)> obstruct, clear;
    // a.txt comes first and can be installed; the second file is the one that fails. The directory
    // is thus left with a mixture of new and old state.
    std::vector<File> failing_plan;
    std::string error;  // {out} stands for the directory
  } cases[] = {
      {"read-only subdirectory",
       [](ScratchTree& t) { fs::permissions(t / "out/sub", fs::perms(0555)); },
       [](ScratchTree& t) { fs::permissions(t / "out/sub", fs::perms(0755)); },
       {File::text("a.txt", "a2"), File::text("sub/b.txt", "b2")},
       "cannot install `{out}/sub/b.txt`: Permission denied (os error 13)"},
      {"name longer than the platform allows", [](ScratchTree&) {}, [](ScratchTree&) {},
       {File::text("a.txt", "a2"), File::text(std::string(300, 'n'), "n")},
       "cannot install `{out}/" + std::string(300, 'n') + "`: File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    ScratchTree t;
    fs::path out = t / "out";
    t.write("out/user.txt", "mine");
    ASSERT_EQ(build(out, plan_of({File::text("a.txt", "a1"), File::text("sub/b.txt", "b1"), File::text("old", "o")})), "");
    // Root is not held back by directory permissions, so mode 0555 on sub would not stop it. The
    // tree is handed to an unprivileged user, and the failing build runs as that user.
    testing::give_to_unprivileged(t.path());
    c.obstruct(t);
    std::string expected = c.error;
    // "{out}" is five characters long. Each error must contain it, because `replace` throws when
    // given the position npos.
    expected.replace(expected.find("{out}"), 5, out.string());
    std::vector<File> failing = c.failing_plan;
    int status = testing::run_unprivileged([&] {
      std::string error = build(out, plan_of(failing));
      // The result is passed back as a status: 0 for the expected message, otherwise 1 by way of
      // the comma operator, after the actual text has been printed.
      return error == expected ? 0 : (std::fprintf(stderr, "%s\n", error.c_str()), 1);
    });
    ASSERT_EQ(status, 0) << c.what;
    // A missing manifest together with a journal is the mark of an interrupted install. The next
    // `open` depends on finding the journal.
    EXPECT_FALSE(fs::exists(out / "quarn-artifact.json")) << c.what;
    EXPECT_TRUE(fs::exists(out / kJournalName)) << c.what;
    EXPECT_FALSE(has_stage_files(out)) << c.what;
    c.clear(t);

    auto d = Destination::open(out, Target::Native);
    ASSERT_TRUE(d.is_ok()) << c.what << ": " << d.error();
    EXPECT_EQ(d.value().notice, "") << c.what;
    // The repair overwrites a.txt and sub/b.txt although no manifest lists them any more; without
    // the journal they would be refused as files not owned by Quarn.
    ASSERT_EQ(std::move(d.value()).commit(plan_of({File::text("a.txt", "a3"), File::text("sub/b.txt", "b3")})).value_or(""), "")
        << c.what;
    EXPECT_EQ(t.read("out/a.txt"), "a3");
    EXPECT_EQ(t.read("out/sub/b.txt"), "b3");
    // "old" was in the first build and in neither later plan, so it must be gone whichever of the
    // two commits removed it.
    EXPECT_FALSE(fs::exists(out / "old")) << c.what;
    EXPECT_EQ(t.read("out/user.txt"), "mine");
    EXPECT_FALSE(fs::exists(out / kJournalName)) << c.what;
    auto reopened = Destination::open(out, Target::Native);
    ASSERT_TRUE(reopened.is_ok()) << c.what << ": " << reopened.error();
    // Five are a.txt, sub/b.txt and the three notices. Neither "old" nor the overlong name of the
    // failed plan may be carried along from the journal.
    EXPECT_EQ(reopened.value().previous.size(), 5u) << c.what;
  }
}

// A build asks before it compiles: the preflight gives the refusal the
// commit would give for the same paths, and writes nothing either way.
TEST(DestinationPreflight, GivesTheCommitsRefusalsBeforeAnythingIsBuilt) {
  struct Case {
    const char* what;
    std::vector<std::string> previous;  // files of a first build
    // Runs after the optional first build and before `open`, so the destination sees the planted
    // entries from the start.
    std::function<void(const ScratchTree&)> plant;
    // For a user's directory the message names the direct parent, target/debug; for a link it
    // names the link itself, target, higher up on the way.
    std::string error;  // with {o} for the output directory
  } cases[] = {
      {"an empty directory", {}, [](const ScratchTree&) {}, ""},
      {"an earlier build of the same file", {"target/debug/program"}, [](const ScratchTree&) {}, ""},
      {"a user's file at a planned path", {}, [](const ScratchTree& t) { t.write("out/NOTICE", "mine"); },
       "output path `{o}/NOTICE` already exists but is not owned by Quarn"},
      {"a user's directory holding a planned path", {}, [](const ScratchTree& t) { t.write("out/target/debug/x", "x"); },
       "output directory `{o}/target/debug` already exists but is not owned by Quarn"},
      {"a link on the way", {},
       [](const ScratchTree& t) {
         fs::create_directories(t / "elsewhere");
         fs::create_directories(t / "out");
         fs::create_directory_symlink(t / "elsewhere", t / "out/target");
       },
       "managed output `{o}/target` is a symlink; refusing to follow it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchTree t;
    const fs::path out = t / "out";
    std::vector<File> first;
    for (const std::string& p : c.previous) first.push_back(File::text(p, "old"));
    if (!first.empty()) {
      ASSERT_EQ(build(out, plan_of(std::move(first))), "");
    }
    c.plant(t);
    auto d = Destination::open(out, Target::Native);
    ASSERT_TRUE(d.is_ok()) << d.error();
    // Covers the whole scratch tree and not just the output directory, so a write through the link
    // into "elsewhere" would be noticed too.
    const auto before = snapshot(t.path());
    std::string want = c.error;
    if (size_t at = want.find("{o}"); at != std::string::npos) want.replace(at, 3, out.string());
    // The call passes the program's path alone, yet the planted NOTICE is refused: the preflight
    // also checks the files the committer adds by itself.
    EXPECT_EQ(d.value().preflight({"target/debug/program"}).value_or(""), want);
    EXPECT_EQ(snapshot(t.path()), before);
    // Where nothing was refused, the same destination must still be fit for the commit, so a
    // preflight may not use it up.
    if (want.empty()) {
      EXPECT_EQ(std::move(d.value()).commit(plan_of({File::text("target/debug/program", "new")})).value_or(""), "");
    }
  }
}

TEST(DestinationPreflight, ARootTheCommitCannotWriteInIsRefused) {
  ScratchTree t;
  const fs::path out = t / "out";
  fs::create_directories(out);
  testing::give_to_unprivileged(t.path());
  // Mode 0555 still lets the directory be read and entered, so `open` succeeds and the refusal is
  // left to the preflight.
  fs::permissions(out, fs::perms(0555));
  EXPECT_EQ(testing::run_unprivileged([&] {
              auto d = Destination::open(out, Target::Native);
              // The statuses tell the failures apart: 1 means that `open` failed, 2 that the
              // preflight gave no refusal or a different one.
              if (!d) return 1;
              auto refused = d.value().preflight({"target/debug/program"});
              return refused && refused->starts_with("cannot write in `" + out.string() + "`: ") ? 0 : 2;
            }),
            0);
  // The check for write access must leave nothing behind in the directory.
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace quarn::build
