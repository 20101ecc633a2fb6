// Reading source files: refusals happen before the text is read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "quarn_driver/parse_gate.h"
#include "quarn_driver/source_files.h"

namespace quarn::driver {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with everything inside when the test's scope
// ends, also when a failed ASSERT returns early.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/quarn-src-XXXXXX";
    // `mkdtemp` replaces the X's in `tmpl` itself, so the array has to be writable.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
};

std::string error_of(const std::variant<std::string, SourceReadError>& r) {
  auto* e = std::get_if<SourceReadError>(&r);
  // An unexpected success becomes a text that matches no expected message, so the comparison fails
  // and shows it.
  return e ? e->message : "<read ok>";
}

TEST(ReadSourceFile, ReadsValidText) {
  TempDir dir;
  auto r = read_source_file(dir.write("a.qrn", "let x = \"한\"\n"));
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "let x = \"한\"\n");
}

TEST(ReadSourceFile, Refusals) {
  TempDir dir;
  // The explicit length 3 covers `o`, `k` and the byte 0xff, which cannot occur in UTF-8.
  std::string bad = dir.write("bad.qrn", std::string("ok\xff", 3));
  EXPECT_EQ(error_of(read_source_file(bad)), bad + ": stream did not contain valid UTF-8");
  std::string missing = (dir.path / "missing.qrn").string();
  EXPECT_EQ(error_of(read_source_file(missing)), missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(read_source_file(dir.path.string())), dir.path.string() + ": Is a directory (os error 21)");
  // Neither a FIFO without a writer nor an endless device is waited on or read.
  std::string fifo = (dir.path / "f.qrn").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(read_source_file(fifo)), fifo + ": not a regular file");
  EXPECT_EQ(error_of(read_source_file("/dev/zero")), "/dev/zero: not a regular file");
}

TEST(ReadSourceFile, OversizedFileIsRefusedBeforeReading) {
  TempDir dir;
  std::string big = (dir.path / "big.qrn").string();
  // A sparse file: no disk space is used and nothing is read.
  FILE* f = std::fopen(big.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Extends the empty file to 2^32 bytes, one more than the limit of 4294967295 named in the
  // message.
  ASSERT_EQ(::ftruncate(fileno(f), 4294967296LL), 0);
  std::fclose(f);
  EXPECT_EQ(error_of(read_source_file(big)),
            "source file `" + big + "` is 4294967296 bytes, which exceeds the 4294967295-byte limit");
}

TEST(ParseGate, PrintsEveryDiagnosticAndPassesOnlyWithoutErrors) {
  // Each capture is ended by `GetCapturedStderr` before the next begins, since gtest allows one at
  // a time.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(parse_source_ok("ok.qrn", "let x = 1\nprint(x)\n", syntax::CURRENT));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(parse_source_ok("bad.qrn", "let = 1\n", syntax::CURRENT));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("bad.qrn:1:"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
}

}  // namespace
}  // namespace quarn::driver
