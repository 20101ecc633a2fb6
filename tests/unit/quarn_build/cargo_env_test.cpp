// The cargo environment: the scrub, the isolation walk, the toolchain checks
// against stand-in rustups, logged runs and the one-line diagnosis.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "quarn_build/cargo_env.h"
#include "scratch_files.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using scratch::ScratchTree;

// Names are upper-cased before comparison, so `cargo_home` and `rustflags` go too. The match
// starts at the beginning of the name, which keeps `MY_CARGO_HOME`, and plain `CARGO`,
// `RUSTUP_HOME` and `RUST_LOG` stay as well. An entry with an empty name passes through, and the
// order of the survivors is unchanged.
TEST(CargoEnv, ScrubComparesUpperCasedNames) {
  const std::vector<std::string> in = {
      "PATH=/usr/bin",     "cargo_home=/x",       "CARGO_TARGET_DIR=t", "RUSTC=/r",  "RUSTC_WRAPPER=sccache",
      "rustflags=-O",      "RUSTUP_TOOLCHAIN=n",  "RUSTDOCFLAGS=x",     "RUSTUP_HOME=/h", "HOME=/root",
      "CARGO=/c",          "MY_CARGO_HOME=/keep", "RUST_LOG=debug",     "=odd"};
  const std::vector<std::string> kept = {"PATH=/usr/bin", "RUSTUP_HOME=/h", "HOME=/root", "CARGO=/c",
                                         "MY_CARGO_HOME=/keep", "RUST_LOG=debug", "=odd"};
  EXPECT_EQ(scrubbed_environment(in), kept);
}

// Each step plants a problem closer to `a/b/c` than the last and leaves the earlier config files
// in place. The answer therefore has to change every time, which shows that the walk goes upwards
// from the directory and stops at the first finding.
TEST(CargoEnv, IsolationNamesTheNearestProblem) {
  ScratchTree tree;
  fs::create_directories(tree / "a/b/c");
  // Below the scratch directory the walk reaches the shared temporary
  // directory, which is other-writable.
  std::optional<std::string> clean = isolation_problem(tree / "a/b/c");
  ASSERT_TRUE(clean);
  EXPECT_NE(clean->find("is group/other-writable, so a local race could plant"), std::string::npos) << *clean;
  // The scratch tree itself must not be what is complained about, so its path may not occur in the
  // message.
  EXPECT_EQ(clean->find(tree.path().string()), std::string::npos) << *clean;

  // The old name `config` without an extension counts, just as `config.toml` does in the next
  // step.
  tree.write("a/.cargo/config", "");
  EXPECT_EQ(isolation_problem(tree / "a/b/c"), "an ambient `" + (tree / "a/.cargo/config").string() + "` would be loaded");
  tree.write("a/b/.cargo/config.toml", "");
  EXPECT_EQ(isolation_problem(tree / "a/b/c"),
            "an ambient `" + (tree / "a/b/.cargo/config.toml").string() + "` would be loaded");
  ::chmod((tree / "a/b/c").c_str(), 0775);
  // Group write alone, mode 0775, is enough to be reported. The starting directory is checked like
  // its ancestors and comes before the config file in `a/b`.
  EXPECT_EQ(isolation_problem(tree / "a/b/c"),
            "the ancestor `" + (tree / "a/b/c").string() +
                "` is group/other-writable, so a local race could plant a `.cargo/config` there before the build reads it");
  ::chmod((tree / "a/b/c").c_str(), 0755);
  // The mode is back at 0755, so the link is the nearest problem. It points to `a`, which has no
  // `config` directly inside, so the complaint is about the link itself and not about a file found
  // through it.
  fs::create_directory_symlink(tree / "a", tree / "a/b/c/.cargo");
  EXPECT_EQ(isolation_problem(tree / "a/b/c"),
            "the directory `" + (tree / "a/b/c/.cargo").string() +
                "` is a symlink or group/other-writable, so a `.cargo/config` could be planted in it");
}

// PATH pointing at one directory for the length of a test.
class PathOf {
 public:
  // A missing PATH makes `getenv` return null, which a string cannot be built from, hence the test
  // before the copy. The change applies to the whole process, including the commands it starts.
  explicit PathOf(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  // Runs even when a failed ASSERT leaves the test early, so a later test does not inherit the
  // narrowed PATH.
  ~PathOf() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  // A copy and not the pointer from `getenv`, because `setenv` may invalidate that pointer.
  std::string old_;
};

// The scripts are found through PATH and executed, so they need both the interpreter line and the
// execute bits.
void write_script(const ScratchTree& tree, const std::string& name, const std::string& body) {
  tree.write(name, "#!/bin/sh\n" + body);
  ::chmod((tree / name).c_str(), 0755);
}

TEST(CargoEnv, ToolchainChecksAskRustup) {
  ScratchTree tree;
  fs::create_directories(tree / "none");
  {
    PathOf path(tree / "none");
    auto r = validate_build_toolchain();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "`rustup` was not found — install Rust (https://rustup.rs), then retry");
  }
  // Answers `--version` and fails everything else: rustup is there, but the pinned toolchain is
  // not. The script sticks to what the shell has built in, since PATH holds nothing but this
  // directory.
  write_script(tree, "old/rustup", "[ \"$1\" = --version ] && exit 0\necho \"error: toolchain not installed\" >&2\nexit 1\n");
  {
    PathOf path(tree / "old");
    auto r = validate_build_toolchain();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the pinned Rust toolchain `1.96.0` is not available — run `rustup toolchain install 1.96.0`");
  }
  // `$*` joins the arguments with spaces, so besides `--version` only the exact call `run 1.96.0
  // cargo --version` succeeds. A check that asked for another version or in another form would
  // fail the test.
  write_script(tree, "good/rustup", "[ \"$1\" = --version ] && exit 0\n[ \"$*\" = \"run 1.96.0 cargo --version\" ] && exit 0\nexit 1\n");
  {
    PathOf path(tree / "good");
    auto r = validate_build_toolchain();
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), "1.96.0");
  }
}

TEST(CargoEnv, LoggedRunsWriteALogOnlyOnFailure) {
  ScratchTree tree;
  // An older log is in place beforehand, to show that a successful run neither overwrites nor
  // removes it.
  tree.write("quarn-cargo-lock.log", "older log");
  const auto sh = [](std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, std::nullopt, std::nullopt}; };
  EXPECT_EQ(run_cargo_logged(tree.path(), "lock", sh("echo fine; exit 0")), std::nullopt);
  EXPECT_EQ(tree.read("quarn-cargo-lock.log"), "older log");

  const std::string log = (tree / "quarn-cargo-build.log").string();
  // The exit code alone does not tell the cause; the words `No space left on device` on standard
  // error lead to the disk message.
  EXPECT_EQ(run_cargo_logged(tree.path(), "build", sh("echo out; echo 'error: No space left on device' >&2; exit 101")),
            "the build environment failed during `build` — the disk is full — free space and retry. Full log: " + log);
  // The log holds standard output, then standard error under its heading, then the status, with a
  // newline put before each heading.
  EXPECT_EQ(tree.read("quarn-cargo-build.log"),
            "out\n\n--- stderr ---\nerror: No space left on device\n\n--- status: exit status: 101 ---\n");

  // `$$` is the shell's own process id, so it kills itself and ends by signal 9 without an exit
  // code. Standard error is empty, so the diagnosis has to come from the status.
  EXPECT_EQ(run_cargo_logged(tree.path(), "build", sh("echo partial; kill -9 $$")),
            "the build environment failed during `build` — the build was terminated by a signal (out of memory, or "
            "interrupted). Full log: " + log);
  EXPECT_EQ(tree.read("quarn-cargo-build.log"), "partial\n\n--- stderr ---\n\n--- status: signal: 9 (SIGKILL) ---\n");

  // The program cannot be started at all, so there is no output to keep: the message gives the
  // system's error and mentions no log.
  EXPECT_EQ(run_cargo_logged(tree.path(), "build", Command{"/nonexistent/cargo", {}, std::nullopt, std::nullopt}),
            "could not run cargo for `build` (No such file or directory (os error 2)); is rustup/cargo on PATH?");

  // A log that cannot be written is not announced, and no older one stays
  // to pass for it.
  fs::create_directories(tree / "ro");
  tree.write("ro/quarn-cargo-build.log", "older log");
  ::chmod((tree / "ro/quarn-cargo-build.log").c_str(), 0444);
  ::chmod((tree / "ro").c_str(), 0555);
  // Root is not held back by the mode bits 0444 and 0555, so the write would succeed for it. The
  // tree is handed over first so that the run without privileges can work in it.
  scratch::give_to_unprivileged(tree.path());
  // The result passed back is a plain int, so the comparison is made inside and reduced to 0 for a
  // match and 1 for anything else.
  const int behaved = scratch::run_unprivileged([&] {
    std::optional<std::string> line = run_cargo_logged(tree / "ro", "build", sh("exit 1"));
    const std::string path = (tree / "ro/quarn-cargo-build.log").string();
    return line == "internal emission error during `build` — the generated crate did not build, which is a Quarn "
                   "compiler defect (the inputs are pinned and sanitized), not something to fix in the output. Please "
                   "file a bug; the log could not be written to " + path + ": Permission denied (os error 13)"
               ? 0 : 1;
  });
  EXPECT_EQ(behaved, 0);
}

TEST(CargoEnv, ToolchainMessagesFromAFakeRustup) {
  ScratchTree tree;
  // Ignores its arguments and prints two lines that the diagnosis has to combine: the active
  // version, 1.90.0, is in the first and the needed one, 1.96.0, in the second.
  write_script(tree, "bin/rustup",
               "echo 'error: rustc 1.90.0 is not supported by the following package:' >&2\n"
               "echo '  quarn_value@5.11.0 requires rustc 1.96.0' >&2\nexit 101\n");
  PathOf path(tree / "bin");
  // The command is a bare `rustup`, which is looked up through the PATH set above.
  EXPECT_EQ(run_cargo_logged(tree.path(), "lock", Command{"rustup", {"run", "1.96.0", "cargo"}, std::nullopt, std::nullopt}),
            "`lock` needs a newer Rust toolchain — your active Rust toolchain (rustc 1.90.0) is older than this build "
            "needs (rustc 1.96.0) — update it with `rustup update`, or select a rustc >= 1.96.0. Full log: " +
                (tree / "quarn-cargo-lock.log").string());
}

TEST(CargoFailure, OneLinePerKindOfOutput) {
  // The second field is the error from writing the log. When it is empty the log exists, and the
  // messages may point to it.
  const LogNote log{"/o/quarn-cargo-build.log", std::nullopt};
  const std::string env = "the build environment failed during `build` — ";
  const std::string full = ". Full log: /o/quarn-cargo-build.log";
  // The whole output is first searched for a toolchain that is too old, which is why that beats a
  // linker error on an earlier line. After that the first line that matches anything decides, so
  // `read-only file system` wins over the linker line below it. Within one line the order of the
  // known phrases decides: a line with both `linking with` and `cannot find` is reported as a
  // linker failure.
  struct Case {
    const char* name;
    // Standard output is searched before standard error, and letter case does not matter: `Out Of
    // Memory` in `out` beats `no space left` in `err`. Lines that only quote source, such as `3 |
    // ...` or ` --> ...`, are skipped, since a program's own text may contain these phrases.
    std::string out, err;
    std::string line;
  } cases[] = {
      {"active and needed", "", "error: rustc 1.80.0 is not supported by the following packages:\n  x@1 requires rustc 1.96\n",
       "`build` needs a newer Rust toolchain — your active Rust toolchain (rustc 1.80.0) is older than this build needs "
       "(rustc 1.96) — update it with `rustup update`, or select a rustc >= 1.96" + full},
      {"active only", "", "note: the currently active rustc version is 1.79.0.\n",
       "`build` needs a newer Rust toolchain — your active Rust toolchain (rustc 1.79.0) is older than this build needs "
       "— update it with `rustup update`" + full},
      {"age pass comes first", "", "error: linking with `cc` failed\ncurrently active rustc version is 1.2.3\n",
       "`build` needs a newer Rust toolchain — your active Rust toolchain (rustc 1.2.3) is older than this build needs "
       "— update it with `rustup update`" + full},
      {"quoted source line is no evidence", "",
       "error[E0425]: x\n --> src/emitted.rs:3:1\n  |\n3 |     permission denied\n  |     ^^^\n   = note: Permission Denied here\n",
       env + "a path was not writable — check permissions on the out-dir/target" + full},
      {"gutter only", "", "  |\n12 | let permission denied = 1;\n --> permission denied\n",
       "internal emission error during `build` — the generated crate did not build, which is a Quarn compiler defect "
       "(the inputs are pinned and sanitized), not something to fix in the output. Please file a bug and attach this "
       "log: /o/quarn-cargo-build.log"},
      {"first line decides, first row of it", "", "read-only file system\nerror: linking with `cc` failed: cannot find -lfoo\n",
       env + "the target filesystem is read-only" + full},
      {"rows in order within a line", "", "error: linking with `cc` failed: cannot find -lssl\n",
       env + "a native linker failed — install a working C toolchain/linker" + full},
      {"standard output is read first", "Out Of Memory\n", "no space left\n", env + "the build ran out of memory" + full},
      {"carriage returns", "", "error: could not execute process `rustc`\r\n",
       env + "the Rust toolchain could not be run — install or repair it and ensure `rustc` is on PATH (https://rustup.rs)" + full},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_cargo_failure("build", c.out, c.err, 0, log), c.line) << c.name;
  // With a write error in the note, the line still gives the cause but ends with that error in
  // place of the pointer to the full log.
  EXPECT_EQ(classify_cargo_failure("lock", "", "permission denied", 0, LogNote{"/o/l.log", "Disk quota exceeded (os error 122)"}),
            "the build environment failed during `lock` — a path was not writable — check permissions on the "
            "out-dir/target. the log could not be written to /o/l.log: Disk quota exceeded (os error 122)");
}

}  // namespace
}  // namespace quarn::build
