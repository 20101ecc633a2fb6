// Build-run rows of the v5.4 gate with a stand-in toolchain whose cargo
// writes a canned program (or fails): the program's arguments, input, exit
// status and output judged, and neither the temporary build directory nor
// the build workspace left behind on any path; only a failed cargo step's
// log stays, where its line points. The real cargo build is the corpus
// CTest's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "corpus_report.h"
#include "quarn_build/cargo_env.h"
#include "quarn_corpus/gates.h"

namespace quarn::corpus {
namespace {

namespace fs = std::filesystem;
using testing::Collect;
using testing::Lines;

void write(const fs::path& path, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Sets an environment variable for the test's time.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// What the stand-in cargo does on `build`: write `program` (sh) as the
// built binary, or run `body` instead.
struct BuildCase {
  std::string name;
  std::string cargo_body;
  std::vector<std::pair<std::string, std::string>> sidecars;  // suffix, text
  Lines want;                                                  // the row's own lines
  std::string log = {};  // the failed cargo step's log, kept; none when empty
};

std::string canned(std::string_view program) {
  return "mkdir -p \"$CARGO_TARGET_DIR/debug\"\ncat > \"$CARGO_TARGET_DIR/debug/program\" <<'PROGRAM'\n#!/bin/sh\n" +
         std::string(program) + "\nPROGRAM\nchmod +x \"$CARGO_TARGET_DIR/debug/program\"\nexit 0\n";
}

class V54BuildRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds refuse a directory below one others may write to; the build
    // tree or the home directory is private on a developer's machine and in
    // CI.
    for (fs::path parent : {fs::current_path(), fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/")}) {
      if (build::isolation_problem(parent / "x")) continue;
      std::string tmpl = (parent / "quarn-build-run-XXXXXX").string();
      if (::mkdtemp(tmpl.data())) {
        base_ = tmpl;
        break;
      }
    }
    if (base_.empty()) GTEST_SKIP() << "no private directory to build in";
    fs::create_directories(base_ / "runtime");
    fs::permissions(base_ / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  // One package-build-run row over the stand-in; the row's failure lines.
  Lines run_row(const BuildCase& c, std::optional<fs::path> runtime_dir = {}) {
    const fs::path checkout = base_ / "checkout";
    fs::remove_all(checkout);
    const fs::path area = checkout / "corpus/v5_4/packages";
    write(area / "MANIFEST.toml",
          "[totals]\nrecorded = 21\nrunnable = 21\npending = 0\n[[fixture]]\ndir = \"app\"\n"
          "phase = \"package-build-run\"\nversions = \"5.4\"\nresult = \"ok\"\n");
    write(area / "app/quarn.toml",
          "[package]\nname = \"app\"\nversion = \"0.1.0\"\nlanguage = \"5.4\"\nentry = \"main.qrn\"\n");
    write(area / "app/main.qrn",
          "export function main(args: Array<string>, input: string) -> Result<int, string> { Ok(0) }\n");
    for (const auto& [suffix, text] : c.sidecars) write(area / ("app" + suffix), text);
    const fs::path fake = base_ / "fake" / c.name;
    write(fake / "rustup",
          "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n[ \"$4\" = --version ] && exit 0\n"
          "[ \"$4\" = generate-lockfile ] && exit 0\n" + c.cargo_body,
          fs::perms::owner_all);
    ScopedEnv path("PATH", fake.string() + ":/usr/bin:/bin");
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.value_or(base_ / "runtime").string());
    ScopedEnv storage("QUARN_STORAGE_DIR", (base_ / "storage").string());
    Collect report;
    CorpusRun run{report};
    ::testing::internal::CaptureStderr();
    check_v54_corpus(checkout.string(), run);
    stderr_ = ::testing::internal::GetCapturedStderr();
    Lines lines;
    for (const std::string& line : report.err)
      if (line.starts_with("v5.4/packages/")) lines.push_back(line);
    return lines;
  }

  // The names left in a directory.
  static Lines left(const fs::path& dir) {
    Lines names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path base_;
  std::string stderr_;  // what the last row's steps printed to standard error
};

TEST_F(V54BuildRun, TheBuiltProgramIsJudgedAndNothingIsLeftBehind) {
  const std::string echo = "for a in \"$@\"; do echo \"[$a]\"; done; cat";
  const BuildCase cases[] = {
      {"passes", canned(echo), {{".stdout", "in\r\n"}, {".stdin", "in\n"}}, {}},
      {"arguments", canned(echo), {{".stdout", "[a]\n[]\n[ b ]\nlast"}, {".stdin", "last"}, {".args", "a\n\n b \n"}},
       {}},
      {"mismatch", canned(echo), {{".stdout", "other\n"}, {".stdin", "in\n"}},
       {"v5.4/packages/app: build-run stdout mismatch"}},
      {"exits-3", canned("echo out; printf 'tab\\t\"q\"\\n' >&2; exit 3"), {{".stdout", "out\n"}},
       {"v5.4/packages/app: build-run exited with exit status: 3 (stdout: \"out\\n\", stderr: "
        "\"tab\\t\\\"q\\\"\\n\")"}},
      {"killed", canned("kill -9 $$"), {{".stdout", "x\n"}},
       {"v5.4/packages/app: build-run exited with signal: 9 (stdout: \"\", stderr: \"\")"}},
      // The cargo line is its runner's own, on standard error.
      {"cargo-killed", "kill -9 $$\n", {{".stdout", "x\n"}}, {}, "--- status: signal: 9"},
      {"cargo-fails", "echo 'error: boom' >&2; exit 101\n", {{".stdout", "x\n"}}, {}, "error: boom"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_row(c), c.want);
    EXPECT_EQ(left(base_ / "storage/builds"), Lines{});
    const Lines kept = left(base_ / "runtime");
    if (c.log.empty()) {
      EXPECT_EQ(kept, Lines{});
      continue;
    }
    // The cargo line's log outlives the build directory, alone in its own.
    ASSERT_EQ(kept.size(), 1u);
    const fs::path dir = base_ / "runtime" / kept[0];
    EXPECT_EQ(left(dir), Lines{"quarn-cargo-build.log"});
    std::ifstream in(dir / "quarn-cargo-build.log");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    const std::string pointer = "/" + kept[0] + "/quarn-cargo-build.log\n";
    EXPECT_TRUE(stderr_.ends_with(pointer)) << stderr_;
    fs::remove_all(dir);
  }
}

TEST_F(V54BuildRun, ANoBinaryRowFailsWithTheProgramPath) {
  // Without a program where cargo leaves it, starting it fails: its path is
  // inside the removed workspace, so only the line's shape is pinned.
  Lines lines = run_row({"no-binary", "exit 0\n", {{".stdout", "x\n"}}, {}});
  EXPECT_EQ(left(base_ / "runtime"), Lines{});
  EXPECT_EQ(left(base_ / "storage/builds"), Lines{});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("v5.4/packages/app: built `")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/debug/program` but could not run it: No such file or directory (os error 2)"))
      << lines[0];
}

TEST_F(V54BuildRun, ARuntimeDirectoryThatIsAFileFallsBackToTheTemporaryDirectory) {
  // The crate is written below the system's temporary directory instead,
  // and removed from there afterwards.
  write(base_ / "not-a-dir", "");
  const std::string mine = "quarn-build-" + std::to_string(::getpid()) + "-";
  auto count_mine = [&] {
    size_t n = 0;
    for (const std::string& name : left(fs::temp_directory_path())) n += name.starts_with(mine);
    return n;
  };
  const size_t before = count_mine();
  EXPECT_EQ(run_row({"fallback", canned("echo x"), {{".stdout", "x\n"}}, {}}, base_ / "not-a-dir"), Lines{});
  EXPECT_EQ(count_mine(), before);
}

}  // namespace
}  // namespace quarn::corpus
