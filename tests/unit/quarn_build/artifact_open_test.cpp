// Opening output directories: creation, manifest verification against the
// files on disk, the target check, and older unmanaged outputs.
#include <gtest/gtest.h>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "artifact_plans.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using testing::build;
using testing::plan_of;
using testing::ScratchTree;


// Folds success and failure into one string, so a test needs a single comparison and an unexpected
// success shows up as `<opened>` in the mismatch. The opened destination is dropped on return
// without a commit.
std::string open_error(const fs::path& dir, Target target) {
  auto d = Destination::open(dir, target);
  return d ? "<opened>" : d.error();
}

TEST(DestinationOpen, CreatesTheDirectoryOrRefusesWhatIsInTheWay) {
  ScratchTree t;
  EXPECT_EQ(open_error("", Target::Native), "output directory is empty");
  t.write("file", "x");
  // The two failures differ in errno: `file` itself is in the way, so creating it gives EEXIST
  // (17), while `file/sub` needs a regular file as its parent and gives ENOTDIR (20).
  EXPECT_EQ(open_error(t / "file", Target::Native), "cannot create `" + (t / "file").string() + "`: File exists (os error 17)");
  EXPECT_EQ(open_error(t / "file/sub", Target::Native),
            "cannot create `" + (t / "file/sub").string() + "`: Not a directory (os error 20)");

  // Three missing levels are created by one call. A directory just made has no manifest and no old
  // output in it, so both lists and the notice stay empty.
  auto d = Destination::open(t / "new/deep/out", Target::Python);
  ASSERT_TRUE(d.is_ok()) << d.error();
  EXPECT_TRUE(fs::is_directory(t / "new/deep/out"));
  EXPECT_EQ(d.value().root, t / "new/deep/out");
  EXPECT_TRUE(d.value().previous.empty());
  EXPECT_TRUE(d.value().legacy.empty());
  EXPECT_EQ(d.value().notice, "");
  // Nothing but the directory itself was created.
  EXPECT_TRUE(fs::is_empty(t / "new/deep/out"));
}

TEST(DestinationOpen, ManagedDirectoryListsItsFilesInManifestOrder) {
  ScratchTree t;
  fs::path out = t / "out";
  // An empty string from `build` means that the open and the commit both succeeded; otherwise it
  // is the error of the step that failed.
  ASSERT_EQ(build(out, plan_of({File::text("z.txt", "z"), File::binary("bin/app", {1, 2}, true)}, Target::Native)), "");
  auto d = Destination::open(out, Target::Native);
  ASSERT_TRUE(d.is_ok()) << d.error();
  // The order is the plan's, not alphabetical: `z.txt` stays ahead of `bin/app`. The last three
  // names are not in the plan; the commit adds them itself. The manifest is not listed among the
  // files it describes.
  EXPECT_EQ(d.value().previous,
            (std::vector<std::string>{"z.txt", "bin/app", "LICENSE", "NOTICE", "GENERATED-OUTPUT-NOTICE.txt"}));
  EXPECT_EQ(d.value().notice, "");
}

// Each case damages a managed directory one way and names the message.
TEST(DestinationOpen, DamagedManagedDirectoryCannotBeOpened) {
  // `hellO` is as long as `hello`, so a check of the size alone would miss that edit; the appended
  // `!` changes the length as well. A deleted file and a directory in its place keep the system's
  // error text, whereas changed content is reported as a mismatch of identity. The lone `{` fails
  // at column 2, where a key should follow, and the byte 0xff cannot occur in UTF-8 at all.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string error;  // "{out}" stands for the directory
  } cases[] = {
      {"file edited by one byte", [](const fs::path& o) { std::ofstream(o / "a.txt") << "hellO"; },
       "managed artifact `a.txt` does not match its recorded identity"},
      {"file grown", [](const fs::path& o) { std::ofstream(o / "a.txt", std::ios::app) << "!"; },
       "managed artifact `a.txt` does not match its recorded identity"},
      {"file deleted", [](const fs::path& o) { fs::remove(o / "a.txt"); },
       "managed artifact `a.txt` does not match its manifest: No such file or directory (os error 2)"},
      {"file replaced by a directory", [](const fs::path& o) { fs::remove(o / "a.txt"); fs::create_directory(o / "a.txt"); },
       "managed artifact `a.txt` does not match its manifest: Is a directory (os error 21)"},
      {"execute bits dropped", [](const fs::path& o) { fs::permissions(o / "bin/run", fs::perms(0644)); },
       "managed artifact `bin/run` is not executable as required by its manifest"},
      {"manifest not JSON", [](const fs::path& o) { std::ofstream(o / "quarn-artifact.json") << "{"; },
       "invalid `{out}/quarn-artifact.json`: JsonParseError { message: \"expected a string key in object\", line: 1, column: 2 }"},
      {"manifest not UTF-8", [](const fs::path& o) { std::ofstream(o / "quarn-artifact.json") << "\xff"; },
       "cannot read `{out}/quarn-artifact.json`: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    // A fresh tree per case keeps one kind of damage from hiding the next, since the open reports
    // a single error.
    ScratchTree t;
    fs::path out = t / "out";
    // `bin/run` is planned as executable, which the case that drops the execute bits depends on;
    // `a.txt` is plain text.
    ASSERT_EQ(build(out, plan_of({File::text("a.txt", "hello"), File::binary("bin/run", {7}, true)}, Target::Native)), "");
    c.damage(out);
    std::string expected = c.error;
    // The scratch path is known only at run time, so the placeholder is filled in here; 5 is the
    // length of `{out}`. Messages without it pass through unchanged.
    if (auto at = expected.find("{out}"); at != std::string::npos) expected.replace(at, 5, out.string());
    EXPECT_EQ(open_error(out, Target::Native), expected) << c.what;
  }
}

// Execute bits are checked in one direction: a file recorded as executable must have them, but a
// plain file that gained them, here by going to 0755, still matches its manifest.
TEST(DestinationOpen, ExtraExecuteBitsAreFine) {
  ScratchTree t;
  ASSERT_EQ(build(t / "out", plan_of({File::text("a.txt", "a")}, Target::Native)), "");
  fs::permissions(t / "out/a.txt", fs::perms(0755));
  EXPECT_EQ(open_error(t / "out", Target::Native), "<opened>");
}

TEST(DestinationOpen, TargetCheckComesAfterEveryFileIsVerified) {
  ScratchTree t;
  fs::path out = t / "out";
  ASSERT_EQ(build(out, plan_of({File::text("quarn-web.js", "x")}, Target::Web)), "");
  // With all files intact, the wrong target is the only thing left to report.
  EXPECT_EQ(open_error(out, Target::Native),
            "output directory `" + out.string() + "` contains target `web`; choose another directory for `native`");
  // Now two things are wrong, the target and a missing file. The missing file is reported, which
  // proves the order of the checks. `NOTICE` comes from the commit, not from the plan.
  fs::remove(out / "NOTICE");
  EXPECT_EQ(open_error(out, Target::Native),
            "managed artifact `NOTICE` does not match its manifest: No such file or directory (os error 2)");
}

TEST(DestinationOpen, FilesBeforeABadElementAreVerifiedFirst) {
  ScratchTree t;
  fs::path out = t / "out";
  ASSERT_EQ(build(out, plan_of({File::text("a.txt", "a"), File::text("b.txt", "b")}, Target::Native)), "");
  std::string text = t.read("out/quarn-artifact.json");
  // Swaps the recorded path for one that climbs out of the directory. The 15 is the length of
  // `"path": "b.txt"`, so this relies on the manifest being written with one space after the
  // colon; if the text were not found, `replace` would throw.
  text.replace(text.find("\"path\": \"b.txt\""), 15, "\"path\": \"../b\"");
  std::ofstream(out / "quarn-artifact.json", std::ios::trunc) << text;
  EXPECT_EQ(open_error(out, Target::Native), "managed path must be repository-relative: `../b`");
  // `a.txt` is listed ahead of the bad path, and once it is gone its error wins. The elements are
  // therefore handled one at a time, each checked against the disk before the next path is judged.
  fs::remove(out / "a.txt");
  EXPECT_EQ(open_error(out, Target::Native),
            "managed artifact `a.txt` does not match its manifest: No such file or directory (os error 2)");
}

// Older outputs without a manifest: what each target recognises.
TEST(DestinationOpen, OlderOutputs) {
  // This text marks a crate as an older output of ours: the package name `quarn-emitted` together
  // with the vendored `quarn_rt`. The crate named `mine` has neither and gets only the warning.
  const std::string cargo = "[package]\nname = \"quarn-emitted\"\n[dependencies]\nquarn_rt = { path = \"vendor/crates/quarn_rt\" }\n";
  // For crates the expected list is fixed and does not depend on what exists: the native case
  // writes only `Cargo.toml` and `src/main.rs`, yet all six names are expected.
  const std::vector<std::string> cargo_names = {"Cargo.toml", "Cargo.lock", "rust-toolchain.toml", "src", "vendor", "target"};
  // A recognised web output lists the crate's names first and the five web files after them, in
  // this order.
  std::vector<std::string> web_names = cargo_names;
  for (const char* n : {"quarn-web.js", "quarn-web.d.ts", "quarn-web.wasm", "quarn-web-worker.js", "quarn-web-worker-client.js"})
    web_names.push_back(n);
  // A Python bundle needs both a known first line in `program.py` and `quarn_py_rt.py` beside it;
  // without either one it is not recognised. From its cache only the compiled `program` file is
  // listed, not `other.cpython-311.pyc`. The HTTP service gets the warning even with the same
  // `Cargo.toml` that the native target accepts.
  struct Case {
    const char* what;
    Target target;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> legacy;  // empty: the warning, not a migration
  } cases[] = {
      {"native crate", Target::Native, {{"Cargo.toml", cargo}, {"src/main.rs", ""}}, cargo_names},
      {"native crate of someone else", Target::Native, {{"Cargo.toml", "[package]\nname = \"mine\"\n"}}, {}},
      {"python bundle with its cache", Target::Python,
       {{"program.py", "# Generated Quarn Python application artifact.\n"}, {"quarn_py_rt.py", ""},
        {"__pycache__/program.cpython-311.pyc", ""}, {"__pycache__/other.cpython-311.pyc", ""}},
       {"program.py", "quarn_py_rt.py", "__pycache__/program.cpython-311.pyc"}},
      {"python parity bundle", Target::Python,
       {{"program.py", "# Quarn Python backend parity artifact.\nx"}, {"quarn_py_rt.py", ""}},
       {"program.py", "quarn_py_rt.py"}},
      {"python program without the header", Target::Python, {{"program.py", "print(1)\n"}, {"quarn_py_rt.py", ""}}, {}},
      {"python program alone", Target::Python, {{"program.py", "# Quarn Python backend parity artifact.\n"}}, {}},
      {"web package", Target::WebApp, {{"quarn-web.js", "// Quarn loader"}, {"quarn-web.wasm", ""}}, web_names},
      {"web package of someone else", Target::Web, {{"quarn-web.js", "// loader"}, {"quarn-web.wasm", ""}}, {}},
      {"http service never", Target::HttpService, {{"Cargo.toml", cargo}}, {}},
  };
  for (const Case& c : cases) {
    ScratchTree t;
    fs::path out = t / "out";
    for (const auto& [rel, text] : c.files) t.write("out/" + rel, text);
    auto d = Destination::open(out, c.target);
    // An unrecognised directory still opens. The difference shows only in `legacy` and in the
    // notice.
    ASSERT_TRUE(d.is_ok()) << c.what << ": " << d.error();
    std::vector<fs::path> expected;
    // The cases hold relative names, but `legacy` holds them joined to the output directory.
    for (const std::string& rel : c.legacy) expected.push_back(out / rel);
    EXPECT_EQ(d.value().legacy, expected) << c.what;
    EXPECT_TRUE(d.value().previous.empty());
    // An empty `legacy` goes with the warning about unknown files, a filled one with the migration
    // line that names the target. Both end in a newline.
    std::string notice = c.legacy.empty() ? "quarn: warning: `" + out.string() +
                                                "` is a nonempty pre-v5.6.1 output directory; unknown files will be preserved\n"
                                          : "quarn: migrating recognized pre-v5.6.1 " +
                                                std::string(target_label(c.target)) + " output in `" + out.string() + "`\n";
    EXPECT_EQ(d.value().notice, notice) << c.what;
  }
}

// The linked directory holds `program.x.pyc`, which has the form of a cache file that would be
// listed. It must stay out, because it really lies in `elsewhere`, outside the output directory.
TEST(DestinationOpen, LinkedCacheIsNotListed) {
  ScratchTree t;
  t.write("elsewhere/program.x.pyc", "");
  t.write("out/program.py", "# Quarn Python backend parity artifact.\n");
  t.write("out/quarn_py_rt.py", "");
  fs::create_directory_symlink(t / "elsewhere", t / "out/__pycache__");
  auto d = Destination::open(t / "out", Target::Python);
  ASSERT_TRUE(d.is_ok()) << d.error();
  EXPECT_EQ(d.value().legacy, (std::vector<fs::path>{t / "out/program.py", t / "out/quarn_py_rt.py"}));
}

// Two builds into one directory take turns: the second is told it waits, and
// gets the lock once the first lets it go (here: when it is told so).
TEST(DirectoryLock, ASecondTakerWaitsForTheFirst) {
  ScratchTree t;
  const fs::path out = t / "new/out";
  // `ready` carries the child's word that it holds the lock, `release` the parent's word that it
  // may let go. Together they fix the order of events without sleeping.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child comes first, so it must not be made to wait: exit code 3 means that it was, 2 that
    // taking the lock failed, and 4 that a pipe failed. The parent reads these codes from the wait
    // status.
    auto held = DirectoryLock::take(out, [] { ::_exit(3); });
    if (!held) ::_exit(2);
    char byte = 'x';
    // Reports the lock as held, then blocks until the parent answers. The `_exit` that follows
    // runs no destructors, so the lock is let go by the end of the process and not by `held` going
    // out of scope.
    if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) ::_exit(4);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has the lock; without this the parent might take it first and never
  // have to wait.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(fs::is_directory(out));
  int waits = 0;
  // The callback must run before the blocking wait, since its byte is what lets the child exit.
  // Were it called afterwards, the two processes would wait for each other forever. The count then
  // shows that it ran exactly once.
  auto second = DirectoryLock::take(out, [&] {
    ++waits;
    EXPECT_EQ(::write(release[1], "x", 1), 1);
  });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(waits, 1);
  int status = 0;
  // Collects the child and checks for exit code 0, which it reaches only if it got the lock at
  // once and both pipe transfers worked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // Nothing was added to the directory.
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace quarn::build
