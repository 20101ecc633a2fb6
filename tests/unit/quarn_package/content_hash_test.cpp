// Package content hashes: framing, which files count, walk failures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_data/hash.h"
#include "quarn_package/content_hash.h"

namespace quarn::package {
namespace {

using resolve::testing::TempTree;

// Digest and error message share one string, so a single EXPECT_EQ covers either outcome and an
// unexpected failure prints its message.
std::string hash_or_message(const std::filesystem::path& root) {
  auto h = package_content_hash(root);
  return h ? h.value() : h.error().message;
}

// Each name is closed by `;`, so two files read `a;b;`. A walk error yields its message in place
// of the list.
std::string files_of(const TempTree& tree) {
  std::vector<std::string> files;
  auto e = collect_package_files(tree.path(), files);
  if (e) return e->message;
  // Sorting keeps the expected text independent of the collector's order. Strings compare by
  // bytes, so `B.qrn` comes before `a.qrn`.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const std::string& f : files) out += f + ";";
  return out;
}

// The well-known SHA-256 results for "abc" and for empty input pin the printed form: `sha256:`,
// then 64 lowercase hex digits.
TEST(ContentHash, DigestTexts) {
  EXPECT_EQ(hex_sha256(data::as_bytes("abc")),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(manifest_sha256(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The framing of a root with only its manifest, written out by hand.
TEST(ContentHash, RootManifestOnly) {
  TempTree tree;
  tree.write("quarn.toml", "name\n");
  std::string input = "quarn-package-content-v1\nquarn.toml";
  // The NUL between path and length is pushed as a single char, because a `\0` inside the literal
  // would end the C string early and drop what follows it.
  input.push_back('\0');
  // 5 is the byte length of "name\n". The record is length, newline, raw bytes and one closing
  // newline, hence the two newlines at the end.
  input += "5\nname\n\n";
  EXPECT_EQ(hash_or_message(tree.path()), hex_sha256(data::as_bytes(input)));
}

// A name holding a backslash would be hashed under the text "a/b.qrn", the
// name of another file: the package is refused, never hashed from the wrong
// bytes.
TEST(ContentHash, BackslashNameBesideItsSlashedTwinIsRefused) {
  TempTree tree;
  tree.write("quarn.toml", "");
  tree.write("a\\b.qrn", "mine");
  tree.write("a/b.qrn", "other");
  EXPECT_EQ(hash_or_message(tree.path()),
            "package content hashing cannot name `a/b.qrn`: file names must be UTF-8 without backslashes");
}

// An empty file still adds a full record, so adding or removing one changes the hash. Records
// follow path order: `e.qrn` before `quarn.toml`.
TEST(ContentHash, EmptySourceRecord) {
  TempTree tree;
  tree.write("quarn.toml", "");
  tree.write("e.qrn", "");
  std::string input = "quarn-package-content-v1\ne.qrn";
  input.push_back('\0');
  input += "0\n\nquarn.toml";
  input.push_back('\0');
  input += "0\n\n";
  EXPECT_EQ(hash_or_message(tree.path()), hex_sha256(data::as_bytes(input)));
}

// The near misses matter here: `.qrn.bak` is not a source, a `quarn.toml` below the root is not
// collected, and `targets` is not the skipped name `target`.
TEST(ContentHash, CollectedFiles) {
  TempTree tree;
  tree.write("quarn.toml", "m");
  tree.write("src/a.qrn", "1");
  tree.write("src/a.qrn.bak", "2");
  tree.write("B.qrn", "3");
  tree.write("a.qrn", "4");
  tree.write("README.md", "5");
  tree.write("sub/quarn.toml", "6");
  tree.write("targets/t.qrn", "7");
  // A symlink makes the walk fail elsewhere, so planting one in each skipped directory shows that
  // the walk does not look inside. `deep/er/target` shows that the skip also applies below the
  // root.
  for (std::string skipped : {"target", "node_modules", ".git", ".quarn", "deep/er/target"}) {
    tree.write(skipped + "/x.qrn", "8");
    tree.symlink("/etc/passwd", skipped + "/link.qrn");
  }
  EXPECT_EQ(files_of(tree), "B.qrn;a.qrn;quarn.toml;src/a.qrn;targets/t.qrn;");
  std::string before = hash_or_message(tree.path());
  // Without this check, two identical error messages would satisfy the equality below.
  ASSERT_TRUE(before.starts_with("sha256:")) << before;
  // Nothing outside the collected files moves the hash; times and modes neither.
  tree.write("target/y.qrn", "9");
  tree.write("notes.txt", "10");
  ::chmod((tree.path() / "a.qrn").c_str(), 0600);
  EXPECT_EQ(hash_or_message(tree.path()), before);
  // Any edit of a collected file does.
  tree.write("targets/t.qrn", "7!");
  EXPECT_NE(hash_or_message(tree.path()), before);
}

TEST(ContentHash, WalkFailures) {
  {
    TempTree tree;
    tree.write("quarn.toml", "m");
    // The link is refused although `readme.txt` would not be collected as a regular file.
    tree.symlink("quarn.toml", "docs/readme.txt");
    EXPECT_EQ(hash_or_message(tree.path()),
              "package content hashing rejects symlink `" + tree.str() + "/docs/readme.txt`");
  }
  {
    TempTree tree;
    tree.mkdir("src");
    EXPECT_EQ(hash_or_message(tree.path()), "package `" + tree.str() + "` has no quarn.toml");
    // A directory with the manifest's name does not count as a manifest, so the message stays the
    // same.
    tree.mkdir("quarn.toml");
    EXPECT_EQ(hash_or_message(tree.path()), "package `" + tree.str() + "` has no quarn.toml");
  }
  {
    // The walk error wins over the missing manifest.
    TempTree tree;
    tree.symlink("x", "l");
    EXPECT_EQ(hash_or_message(tree.path()), "package content hashing rejects symlink `" + tree.str() + "/l`");
  }
  {
    TempTree tree;
    EXPECT_EQ(hash_or_message(tree.path() / "absent"),
              "cannot read package dir `" + tree.str() + "/absent/`: No such file or directory");
  }
  {
    // A backslash in a name is recorded as a slash, whose file does not exist.
    TempTree tree;
    tree.write("quarn.toml", "m");
    tree.write("a\\b.qrn", "x");
    EXPECT_EQ(hash_or_message(tree.path()),
              "package content hashing cannot name `a/b.qrn`: file names must be UTF-8 without backslashes");
  }
}

// Pipes and sockets are neither collected nor opened, so the walk never
// blocks on them.
TEST(ContentHash, SpecialFilesIgnored) {
  TempTree tree;
  tree.write("quarn.toml", "m");
  std::string plain = hash_or_message(tree.path());
  // The `.qrn` ending means that only the file type can exclude the pipe. Opening a FIFO for
  // reading normally blocks until a writer appears.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe.qrn").c_str(), 0600), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (tree.path() / "s.qrn").string();
  // `sun_path` is a small fixed array, so a long temporary path skips the socket part and leaves
  // the pipe check. The strict `<` keeps a zero byte at the end.
  if (sock.size() < sizeof addr.sun_path) {
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  EXPECT_EQ(hash_or_message(tree.path()), plain);
  ::close(fd);
}

// These hashes cover the raw file bytes without the package framing, so "abc" and the empty
// fixture give the same digests as in DigestTexts.
TEST(ContentHash, ExternFiles) {
  TempTree tree;
  tree.write("bin/a.wasm", "abc");
  tree.write("fx/calls.jsonl", "");
  ExternModule m;
  m.replay_fixture = "fx/calls.jsonl";
  auto no_artifact = extern_artifact_hash(tree.path(), "net.http", m);
  ASSERT_FALSE(no_artifact);
  EXPECT_EQ(no_artifact.error().message, "extern module `net.http` has no artifact path to verify");
  m.artifact_path = "bin/a.wasm";
  EXPECT_EQ(extern_artifact_hash(tree.path(), "net.http", m).value(),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(extern_replay_hash(tree.path(), "net.http", m).value(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  m.artifact_path = "bin/b.wasm";
  // `fx` is the directory that holds `calls.jsonl`, so reading it as a fixture must fail.
  m.replay_fixture = "fx";
  tree.mkdir("fx");
  EXPECT_EQ(extern_artifact_hash(tree.path(), "net.http", m).error().message,
            "cannot read extern module `net.http` artifact `bin/b.wasm`: No such file or directory");
  EXPECT_EQ(extern_replay_hash(tree.path(), "net.http", m).error().message,
            "cannot read extern module `net.http` replay fixture `fx`: Is a directory");
  // A pipe is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe").c_str(), 0600), 0);
  m.replay_fixture = "pipe";
  EXPECT_EQ(extern_replay_hash(tree.path(), "net.http", m).error().message,
            "cannot read extern module `net.http` replay fixture `pipe`: not a regular file");
}

}  // namespace
}  // namespace quarn::package
