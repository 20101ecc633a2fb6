// The bridge's field readers, path guards, identities and text writers: one
// row per refusal with its exact message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "quarn_dravik/installed.h"
#include "quarn_data/json_parser.h"
#include "scratch_files.h"

namespace quarn::dravik {
namespace {

using data::JsonValue;

// A text that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default JsonValue, so the reader's own message may follow as a second failure.
JsonValue parse(std::string_view text) {
  auto r = data::json_parse(text);
  EXPECT_TRUE(r.is_ok()) << text;
  return r ? r.value() : JsonValue();
}

// Keeps only success or the message. Rows that must also check the value read, such as the
// integers below, convert it themselves.
template <class T>
std::string outcome(const Checked<T>& r) {
  return r ? "ok" : r.error();
}

// Every reader looks up the same key k, so a row consists of an object, a reader and the exact
// message. Missing key, wrong type and wrong value are three separate refusals.
TEST(DravikReaders, MessagesNameTheKey) {
  struct Row {
    const char* json;
    // std::function gives the four lambdas one common type, which lets them share a column.
    std::function<std::string(const JsonValue&)> read;
    const char* expected;
  };
  auto text = [](const JsonValue& o) { return outcome(text_field(o, "k")); };
  auto expect = [](const JsonValue& o) { return outcome(expect_text(o, "k", "v")); };
  auto boolean = [](const JsonValue& o) { return outcome(expect_bool(o, "k", true)); };
  // Returns the number as text on success, so the rows show which integer was read and not merely
  // that one was.
  auto integer = [](const JsonValue& o) {
    auto r = integer_field(o, "k");
    return r ? std::to_string(r.value()) : r.error();
  };
  // Text is compared as it stands: neither case nor a trailing blank is forgiven. For integers the
  // value counts and not the spelling, so 12.0 and 1.2e1 both give 12. The string "12" has the
  // wrong type, while 1.5 and 1e30 are numbers without an exact result; 1e30 is whole but beyond
  // any 64-bit integer.
  const Row rows[] = {
      {R"({})", text, "installed JSON field `k` is missing"},
      {R"({"k":1})", text, "installed JSON field `k` must be a string"},
      {R"({"k":"v"})", text, "ok"},
      {R"({"k":null})", expect, "installed JSON field `k` must be a string"},
      {R"({"k":"V"})", expect, "installed JSON field `k` is incompatible"},
      {R"({"k":"v "})", expect, "installed JSON field `k` is incompatible"},
      {R"({"k":"v"})", expect, "ok"},
      {R"({})", boolean, "installed JSON field `k` is missing"},
      {R"({"k":"true"})", boolean, "installed JSON field `k` must be bool"},
      {R"({"k":false})", boolean, "installed JSON field `k` is incompatible"},
      {R"({"k":true})", boolean, "ok"},
      {R"({"k":"12"})", integer, "installed JSON field `k` must be an integer"},
      {R"({"k":1.5})", integer, "installed JSON field `k` must be an exact integer"},
      {R"({"k":1e30})", integer, "installed JSON field `k` must be an exact integer"},
      {R"({"k":12.0})", integer, "12"},
      {R"({"k":1.2e1})", integer, "12"},
      {R"({"k":-3})", integer, "-3"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.read(parse(row.json)), row.expected) << row.json;
}

// expect_fields demands exactly the listed set. Listing only a and b leaves c unknown, and listing
// a, b and d has the right count but one wrong name; both give the same message. The last argument
// is the label that appears in the message.
TEST(DravikReaders, ShapesOfObjectsAndArrays) {
  JsonValue v = parse(R"({"a":1,"b":[1],"c":{}})");
  EXPECT_EQ(outcome(expect_fields(v, {"a", "b", "c"}, "thing")), "ok");
  EXPECT_EQ(outcome(expect_fields(v, {"a", "b"}, "thing")), "installed thing fields are missing or unknown");
  EXPECT_EQ(outcome(expect_fields(v, {"a", "b", "d"}, "thing")), "installed thing fields are missing or unknown");
  // The dereference relies on the key being present in the literal above; find() is not checked
  // here.
  EXPECT_EQ(outcome(as_array(*v.find("a"), "rows")), "installed rows must be an array");
  EXPECT_EQ(outcome(as_array(*v.find("b"), "rows")), "ok");
  EXPECT_EQ(outcome(as_object(*v.find("b"), "target")), "installed target must be an object");
  EXPECT_EQ(outcome(object_field(v, "z")), "installed JSON field `z` is missing");
}

// The longest accepted path has 512 bytes, 255 and 256 joined by a slash, and one more byte is
// refused.
TEST(DravikGuards, NeutralPaths) {
  const std::string long_ok = std::string(255, 'a') + "/" + std::string(256, 'b');
  ASSERT_EQ(long_ok.size(), 512u);
  struct Row {
    std::string path;
    bool safe;
  };
  // Dots are refused only when they make up a whole component, so ..a/b.. passes and a/.. does
  // not. Empty components cover the leading, doubled and trailing slash. One letter and a colon at
  // the start is refused, as in c:x, but ab:c and :a pass.
  const Row rows[] = {
      {"a", true},       {"a/b.c", true},   {"bin/quarn.exe", true}, {"..a/b..", true}, {long_ok, true},
      {long_ok + "b", false}, {"", false}, {"./a", false},         {"a//b", false},   {"a/", false},
      {"../a", false},   {"a/..", false},   {"a/./b", false},        {"a\\b", false},   {"c:x", false},
      {"/a", false},     {"ab:c", true},    {":a", true},
  };
  for (const Row& row : rows) EXPECT_EQ(neutral_path(row.path), row.safe) << row.path;
  EXPECT_FALSE(neutral_component("."));
  EXPECT_FALSE(neutral_component("a/b"));
  // The colon rule belongs to whole paths: as a single component, a letter followed by a colon is
  // accepted.
  EXPECT_TRUE(neutral_component("a:b"));
}

// A path is first judged by its text and then resolved, and the resolved file must still lie under
// the root. A link that stays inside is followed, and the result names its target.
TEST(DravikGuards, CheckedPathFollowsLinksAndRefusesEscapes) {
  scratch::ScratchTree tree;
  tree.write("root/in/file", "x");
  // The directory rootx begins with the same letters as root, so comparing the resolved paths as
  // plain strings by prefix would let the sibling link through. Containment has to be decided by
  // whole components.
  tree.write("rootx/outside", "y");
  // The root is made canonical because the result is compared with it, and the scratch directory
  // may itself be reached through a link.
  std::filesystem::path root = std::filesystem::canonical(tree / "root");
  std::filesystem::create_symlink("in/file", root / "link");
  std::filesystem::create_symlink("../rootx/outside", root / "sibling");
  // A link to itself can never be resolved, which yields the system's own error for too many links
  // instead of an endless walk.
  std::filesystem::create_symlink("loop", root / "loop");
  EXPECT_EQ(checked_path(root, "link").value(), root / "in/file");
  EXPECT_EQ(outcome(checked_path(root, "sibling")), "installed DKQ path escaped its root: `sibling`");
  EXPECT_EQ(outcome(checked_path(root, "../rootx/outside")), "installed DKQ path is unsafe: `../rootx/outside`");
  EXPECT_EQ(outcome(checked_path(root, "missing")),
            "cannot resolve installed `missing`: No such file or directory (os error 2)");
  EXPECT_EQ(outcome(checked_path(root, "loop")),
            "cannot resolve installed `loop`: Too many levels of symbolic links (os error 40)");
}

TEST(DravikIdentity, ReadFromObjects) {
  const std::string digest(64, 'a');
  // The length is spliced in without quotes, so a row can write it as any JSON number, including
  // -1 and 1.5.
  auto object = [&](std::string path, std::string len, std::string sha, std::string kind = "k") {
    return R"({"identity_kind":")" + kind + R"(","path":")" + path + R"(","byte_len":)" + len + R"(,"sha256":")" + sha +
           R"("})";
  };
  struct Row {
    std::string json;
    std::string expected;
  };
  // The digest must be 64 lowercase hexadecimal digits: 63, 65, capitals and a g are each refused.
  // Length must be at least 1. Messages about length and digest name the path from the same
  // object.
  const Row rows[] = {
      {object("a/b", "3", digest), "ok"},
      {object("a/b", "3", digest, "other"), "installed JSON field `identity_kind` is incompatible"},
      {object("a//b", "3", digest), "identity path is unsafe: `a//b`"},
      {object("a", "0", digest), "identity `a` has an invalid byte length"},
      {object("a", "-1", digest), "identity `a` has an invalid byte length"},
      {object("a", "1.5", digest), "installed JSON field `byte_len` must be an exact integer"},
      {object("a", "3", std::string(63, 'a')), "identity `a` has an invalid SHA-256"},
      {object("a", "3", std::string(65, 'a')), "identity `a` has an invalid SHA-256"},
      {object("a", "3", std::string(64, 'A')), "identity `a` has an invalid SHA-256"},
      {object("a", "3", std::string(63, 'a') + "g"), "identity `a` has an invalid SHA-256"},
      {R"({"identity_kind":"k","byte_len":3,"sha256":")" + digest + R"("})", "installed JSON field `path` is missing"},
  };
  for (const Row& row : rows) EXPECT_EQ(outcome(identity_from(parse(row.json), "k")), row.expected) << row.json;
  // The length 1.2e1 is stored as 12, so equal identities compare equal however the number was
  // spelled.
  Identity read = identity_from(parse(object("a/b", "1.2e1", digest)), "k").value();
  EXPECT_EQ(read, (Identity{"k", "a/b", 12, digest}));
}

// An identity matches only if both length and digest agree: abd has the right length but another
// digest, and abcd has neither. The message names the path in the identity, p, even when a file of
// another name was read.
TEST(DravikIdentity, ValidateAgainstBytes) {
  const Identity abc{"k", "p", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
  EXPECT_EQ(sha256_hex("abc"), abc.sha256);
  EXPECT_EQ(outcome(validate_identity(abc, "abc")), "ok");
  EXPECT_EQ(outcome(validate_identity(abc, "abd")), "installed identity drift: `p`");
  EXPECT_EQ(outcome(validate_identity(abc, "abcd")), "installed identity drift: `p`");

  scratch::ScratchTree tree;
  tree.write("f", "abc");
  tree.write("g", "abd");
  std::filesystem::create_directory(tree / "d");
  // The third argument is the start of the message for a read failure only; a file that can be
  // read but differs gives the drift message instead.
  EXPECT_EQ(outcome(validate_file_identity(abc, tree / "f", "cannot read f")), "ok");
  EXPECT_EQ(outcome(validate_file_identity(abc, tree / "g", "cannot read g")), "installed identity drift: `p`");
  EXPECT_EQ(outcome(validate_file_identity(abc, tree / "d", "cannot read d")), "cannot read d: Is a directory");
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the test.
  // It must be refused for its file type.
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(outcome(validate_file_identity(abc, tree / "fifo", "cannot read fifo")),
            "cannot read fifo: not a regular file");
}

TEST(DravikText, StringsAndIdentities) {
  EXPECT_EQ(json_string("a\"b\\c\n\r\t\x01\x7f\xc3\xa9"), "\"a\\\"b\\\\c\\n\\r\\t\\u0001\x7f\xc3\xa9\"");
  EXPECT_EQ(render_identity(Identity{"k\"", "a/b", 7, "ff"}),
            R"({"identity_kind":"k\"","path":"a/b","byte_len":7,"sha256":"ff"})");
}

}  // namespace
}  // namespace quarn::dravik
