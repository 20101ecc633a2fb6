// The deterministic test host: captured lines, the virtual file map with
// its derived directories, the virtual clock and the set input.
#include <gtest/gtest.h>

#include <string>

#include "quarn_interp/test_host.h"
#include "quarn_value/stop_request.h"

namespace quarn::interp {
namespace {

// Drives `TestHost` directly, without running a program, and checks what it answers to printing,
// clock, input, file and directory calls. Files live in one map from path to bytes; handles and
// directory listings are views of that map, so a write through one handle shows through another. A
// test makes its own host, but the stop request raised by too much output is read through a free
// function and so is not tied to a host object.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Flattens a listing to `name:kind:size ` per entry, with `-` where there is no size, so order,
// kinds and sizes are compared in one string. An error gets the prefix `err `, which keeps it
// apart from the empty string of a listing without entries.
std::string listing(TestHost& host, std::string_view path) {
  auto entries = host.list_dir(path);
  if (!entries) return "err " + entries.error();
  std::string out;
  for (const value::HostDirEntry& e : *entries)
    out += e.name + ":" + e.kind + ":" + (e.size_bytes ? std::to_string(*e.size_bytes) : "-") + " ";
  return out;
}

TEST(TestHost, CapturesLinesAndDeferErrorsAsGiven) {
  TestHost host;
  host.print("a");
  host.print("b");
  host.defer_error("boom");
  EXPECT_EQ(host.stdout_lines(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(host.defer_errors(), std::vector<std::string>{"boom"});
}

TEST(TestHost, KeepsPrintedLinesUpToItsBoundThenAsksTheRunToStop) {
  {
    TestHost host;
    // 1023 characters and the line feed make 1024 bytes, so the loop below fills the bound exactly
    // and leaves no room.
    const std::string line(1023, 'y');  // 1 KiB with its line feed
    for (size_t i = 0; i < MAX_TEST_OUTPUT_BYTES / 1024; ++i) host.print(line);
    EXPECT_FALSE(host.output_cut());
    EXPECT_EQ(value::stop_requested(), 0);
    // An empty line still costs its line feed, and that one byte is over the bound.
    host.print("");
    EXPECT_TRUE(host.output_cut());
    EXPECT_EQ(value::stop_requested(), value::STOP_OUTPUT_LIMIT);
    host.print("later");
    // Neither the empty line nor `later` was stored: once output is cut, the list stays as it was.
    EXPECT_EQ(host.stdout_lines().size(), MAX_TEST_OUTPUT_BYTES / 1024);
  }
  // The request must be gone once the host is, or it would reach whatever runs next.
  EXPECT_EQ(value::stop_requested(), 0);
}

TEST(TestHost, TheClockMovesOnlyByItsTick) {
  TestHost host;
  EXPECT_EQ(host.now_millis(), 0u);
  EXPECT_EQ(host.now_millis(), 0u);
  TestHost ticking;
  ticking.set_tick_per_poll(5);
  // A poll returns the time first and adds the tick afterwards, so the first answer is 0 and not
  // 5.
  EXPECT_EQ(ticking.now_millis(), 0u);
  EXPECT_EQ(ticking.now_millis(), 5u);
  EXPECT_EQ(ticking.now_millis(), 10u);
}

TEST(TestHost, InputIsTheSetTextEveryTime) {
  TestHost host;
  EXPECT_EQ(host.input().value(), "");
  host.set_input("line\n");
  EXPECT_EQ(host.input().value(), "line\n");
  EXPECT_EQ(host.input().value(), "line\n");
}

TEST(TestHost, OnlyExistingFilesOpen) {
  TestHost host;
  auto missing = host.open("missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open `missing.txt`: not found");
  // `write_bytes` creates a missing file, while `open` above refused the same path.
  ASSERT_TRUE(host.write_bytes("missing.txt", bytes_of("made")));
  auto id = host.open("missing.txt");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->value, 1u);
  EXPECT_EQ(host.read(*id).value(), "made");
  auto other = host.open("missing.txt");
  // A write replaces the whole content: `made` becomes `x`, and the first handle sees it because
  // both lead to the same stored file.
  ASSERT_TRUE(host.write(*other, "x"));
  EXPECT_EQ(host.read(*id).value(), "x");
  host.close(*id);
  EXPECT_EQ(host.read(*id).error(), "file is closed");
  EXPECT_EQ(host.write(*id, "y").error(), "file is closed");
  // Closing an id that was not opened has no effect, and reading it still says `not open`, which
  // differs from the `closed` of a handle that was once valid.
  host.close(value::ResourceId{42});
  EXPECT_EQ(host.read(value::ResourceId{42}).error(), "file is not open");
  EXPECT_EQ(host.read_bytes("nowhere").error(), "cannot read `nowhere`");
}

// Bytes come back exactly as written; reading them as text fails rather
// than hand the program a text that differs from the file.
TEST(TestHost, BytesAreKeptAsWritten) {
  TestHost host;
  // The length is given because the text ends in a zero byte, which a plain C string would lose.
  // The byte 0xff is not valid UTF-8, so the text read below has to fail.
  const std::string raw("ok\xff\x00", 4);
  ASSERT_TRUE(host.write_bytes("blob.bin", bytes_of(raw)));
  auto back = host.read_bytes("blob.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), raw);
  EXPECT_EQ(host.files().at("blob.bin"), raw);
  auto id = host.open("blob.bin");
  ASSERT_TRUE(id);
  EXPECT_EQ(host.read(*id).error(), "cannot read `blob.bin`");
}

TEST(TestHost, DirectoriesAreThePrefixesOfStoredPaths) {
  TestHost host;
  EXPECT_EQ(listing(host, "."), "err cannot list `.`");
  host.add_file("dir/a.txt", "abc");
  host.add_file("dir/sub/b.txt", "b");
  host.add_file("top.txt", "t");
  EXPECT_EQ(listing(host, "dir"), "a.txt:file:3 sub:directory:- ");
  EXPECT_EQ(listing(host, "dir/"), "a.txt:file:3 sub:directory:- ");
  EXPECT_EQ(listing(host, "."), "dir:directory:- top.txt:file:1 ");
  EXPECT_EQ(listing(host, ""), "dir:directory:- top.txt:file:1 ");
  // A file's own path lists as empty and is not an error, unlike a path that is not stored.
  EXPECT_EQ(listing(host, "top.txt"), "");
  EXPECT_EQ(listing(host, "nowhere"), "err cannot list `nowhere`");
  // `di` begins the text `dir/a.txt` but is not a whole path component, so matching has to respect
  // the slash.
  EXPECT_EQ(listing(host, "di"), "err cannot list `di`");
}

}  // namespace
}  // namespace quarn::interp
