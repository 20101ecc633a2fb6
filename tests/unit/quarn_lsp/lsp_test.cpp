// The language server's pieces as tables: message envelopes and fields, positions, the
// reader's limits, file URIs, documents' paths in their package and the
// choice of a hover fact.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_lsp/document_check.h"
#include "quarn_lsp/hover.h"
#include "quarn_lsp/positions.h"
#include "quarn_lsp/scan.h"
#include "quarn_lsp/transport.h"
#include "quarn_lsp/workspace.h"

namespace quarn::lsp {
namespace {

using resolve::testing::TempTree;

// A field is a member of the object on its path, never a key of the same
// name inside another value.
TEST(LspScan, MembersOnAPath) {
  struct Case {
    std::string body;
    // The struct stays an aggregate for this member: brace-initialising a row extends the life of
    // the list's backing array to that of `cases`. A constructor taking the list would leave it
    // pointing at a dead array.
    std::initializer_list<std::string_view> path;
    // Comparing the whole tail of the body pins the offset itself, which a bare value could not
    // do: with two `uri` keys, the tail `1,"uri":2}` shows that the first one wins.
    std::optional<std::string> value;  // the text from where the value begins
  };
  const Case cases[] = {
      {R"({"textDocument":{"uri":"a"},"text":"x"})", {"text"}, R"("x"})"},
      {R"({"textDocument":{"uri":"a"},"text":"x"})", {"textDocument", "uri"}, R"("a"},"text":"x"})"},
      {R"({"textDocument":{"uri":"a"}})", {"uri"}, std::nullopt},
      {R"({"a":"uri","uri" : 1})", {"uri"}, "1}"},
      {R"({"params":{"method":"exit"},"method":"shutdown"})", {"method"}, R"("shutdown"})"},
      {R"({"\u0075ri":2})", {"uri"}, "2}"},
      {R"({"uri":1,"uri":2})", {"uri"}, "1,\"uri\":2}"},
      {R"(["uri","x"])", {"uri"}, std::nullopt},
      {R"({"a":[{"uri":1}]})", {"a", "uri"}, std::nullopt},
      {"{ \"p\" :\n {\"q\":\t7 } }", {"p", "q"}, "7 } }"},
  };
  for (const Case& c : cases) {
    std::optional<size_t> at = json_path(c.body, 0, c.path);
    // A row where only one side has a value ends the test here, so the dereferences below are
    // reached only when both are set.
    ASSERT_EQ(at.has_value(), c.value.has_value()) << c.body;
    if (at) {
      EXPECT_EQ(c.body.substr(*at), *c.value) << c.body;
    }
  }
  const std::string changes = R"({"c":[{"text":"a"}, {"text":"b"} ]})";
  // Elements come back as offsets into the same text, so one of them can serve as the start of a
  // further `json_member` lookup, as the next lines do with the second object.
  const std::vector<size_t> elements = json_elements(changes, json_member(changes, 0, "c"));
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(json_string_at(changes, *json_member(changes, elements[1], "text")), "b");
  // Offset 5 is where the value begins, just after `{"c":`. An empty array and a value that is no
  // array both give an empty list, so a caller cannot tell them apart by the result.
  EXPECT_TRUE(json_elements(R"({"c":[]})", 5).empty());
  EXPECT_TRUE(json_elements(R"({"c":{}})", 5).empty());
}

// A position is a whole number written as one: a fraction, an exponent or a
// sign is refused, not cut short.
TEST(LspScan, WholeNumbers) {
  // The written form decides, not the value: `1.0` and `1E2` are whole but refused, while leading
  // zeros pass. 4294967295 is the largest value that fits 32 bits, and the next number is refused
  // instead of wrapping to 0.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"7", 7},          {"007", 7},           {"4294967295", 4294967295u}, {"12.5", std::nullopt},
      {"1.0", std::nullopt}, {"1e400", std::nullopt}, {"1E2", std::nullopt},   {"-1", std::nullopt},
      {"\"7\"", std::nullopt}, {"4294967296", std::nullopt}, {"null", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_u32_at(text, 0), expected) << text;
}

TEST(LspScan, ParseJsonString) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("a\u00e9\ud83d\ude00b")", "a\u00e9\U0001F600b"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"raw\nline\x01\"", "raw\nline\x01"},
      {R"("\u00E9")", "\u00e9"},
      {R"("\ud800")", std::nullopt},
      {R"("\ud800\u0041")", std::nullopt},
      {R"("\udc00")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\u12g4")", std::nullopt},
      {R"("abc)", std::nullopt},
      {R"("abc\)", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    auto decoded = parse_json_string(body, 0);
    ASSERT_EQ(decoded.has_value(), expected.has_value()) << body;
    if (decoded) {
      EXPECT_EQ(decoded->text, *expected) << body;
      EXPECT_EQ(decoded->end, body.size()) << body;
    }
  }
}

// What a body is, by its envelope alone, and the id a reply to it echoes.
TEST(LspScan, Envelopes) {
  using Kind = Envelope::Kind;
  struct Case {
    std::string body;
    Kind kind;
    std::string method, id;
  };
  // An id of `null` still makes a request, and only a missing id makes a notification. String ids
  // are decoded and written anew, so `a\/b` returns as `a/b`, while numbers keep their spelling. A
  // body that does not parse reports `null` even where an id could be read, but an invalid request
  // keeps a usable one.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id": 42, "method":"x"})", Kind::Request, "x", "42"},
      {R"({"id":"r-1","method":"x"})", Kind::Request, "x", R"("r-1")"},
      {R"({"id": null,"method":"x"})", Kind::Request, "x", "null"},
      {R"({"id":"a\/b","method":"x"})", Kind::Request, "x", R"("a/b")"},
      {R"({"id":12.5e3,"method":"x"})", Kind::Request, "x", "12.5e3"},
      // The parameters' own keys are theirs: a cancellation is a notice.
      {R"({"method":"$/cancelRequest","params":{"id":4}})", Kind::Notification, "$/cancelRequest", "null"},
      {R"({"params":{"id":4,"method":"exit"},"id":5,"method":"shutdown"})", Kind::Request, "shutdown", "5"},
      {R"({"text":"\"id\":7","method":"m"})", Kind::Notification, "m", "null"},
      {R"(  {"id" : 9 ,"result":null})", Kind::Response, "", "9"},
      {R"({"id":9,"error":{"code":1}})", Kind::Response, "", "9"},
      {R"({"id":"\x","method":"x"})", Kind::ParseError, "", "null"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize",)", Kind::ParseError, "", "null"},
      {"", Kind::ParseError, "", "null"},
      {R"([{"id":1,"method":"x"}])", Kind::InvalidRequest, "", "null"},
      {"42", Kind::InvalidRequest, "", "null"},
      {R"({"id":{"a":1},"method":"x"})", Kind::InvalidRequest, "", "null"},
      {R"({"id":[1],"method":"x"})", Kind::InvalidRequest, "", "null"},
      {R"({"id":true,"method":"x"})", Kind::InvalidRequest, "", "null"},
      {R"({"id":3})", Kind::InvalidRequest, "", "3"},
      {R"({"id":3,"method":7})", Kind::InvalidRequest, "", "3"},
      {R"({"method":null})", Kind::InvalidRequest, "", "null"},
  };
  for (const Case& c : cases) {
    const Envelope e = lsp_envelope(c.body);
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(e.method, c.method) << c.body;
    EXPECT_EQ(e.id, c.id) << c.body;
  }
  const std::string with_params = R"({"method":"m","params": {"a":1}})";
  // The parameters are given as an offset into the body, not as a cut-out value, so the text from
  // there also holds the outer object's closing brace.
  EXPECT_EQ(with_params.substr(*lsp_envelope(with_params).params), R"({"a":1}})");
}

TEST(LspScan, WellFormedBodies) {
  // Any JSON value may stand at the top, but nothing except whitespace may follow it. The rows
  // nested 100,000 deep and more guard against a checker that uses call stack for each bracket,
  // both when the brackets close and when the text ends early.
  const std::pair<std::string, bool> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", true},
      {" \r\n\t{ \"a\" : [ 1 , -0.5e+3 , true , false , null , \"\\u00e9\\n\" , {} , [] ] } \n", true},
      {"42", true},
      {R"("text")", true},
      {"[" + std::string(100000, '[') + std::string(100001, ']'), true},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize",)", false},
      {R"({"a":1} {"b":2})", false},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":-})", false},
      {R"({"a":"\x"})", false},
      {"{\"a\":\"\x01\"}", false},
      {R"({"a":"\u12"})", false},
      {R"({"a":tru})", false},
      {R"({"a":1]})", false},
      {"", false},
      {"not json", false},
      {"[" + std::string(100000, '['), false},
  };
  // The message is cut to 80 bytes because the nested rows would otherwise print over 100,000
  // brackets on failure.
  for (const auto& [body, expected] : cases) EXPECT_EQ(json_well_formed(body), expected) << body.substr(0, 80);
}

TEST(LspPositions, PositionToOffset) {
  const std::string text = "let x = 1\nlet y = x";
  // The second line starts at byte 10, after nine characters and the LF, so character 8 is byte
  // 18.
  EXPECT_EQ(position_to_offset(text, 1, 8), 18u);
  // A character past the end of its line stops at that line's end, and a line past the last one
  // goes to the end of the text, so a stale position still yields a usable offset.
  EXPECT_EQ(position_to_offset(text, 1, 50), 19u);
  EXPECT_EQ(position_to_offset(text, 5, 0), 19u);
  EXPECT_EQ(position_to_offset(text, 0, 50), 9u);  // the line's LF
  // Characters count UTF-16 units while offsets count UTF-8 bytes. The emoji takes two units but
  // four bytes: `a` is byte 0, the emoji bytes 1 to 4, `b` byte 5, CR 6, LF 7 and `c` 8.
  const std::string emoji = "a\U0001F600b\r\nc";
  EXPECT_EQ(position_to_offset(emoji, 0, 1), 1u);
  // Character 2 falls between the emoji's two units and goes back to its first byte, so an edit
  // cannot split it.
  EXPECT_EQ(position_to_offset(emoji, 0, 2), 1u);
  EXPECT_EQ(position_to_offset(emoji, 0, 3), 5u);
  EXPECT_EQ(position_to_offset(emoji, 0, 5), 7u);  // the CR is a character
  EXPECT_EQ(position_to_offset(emoji, 1, 1), 9u);
  EXPECT_EQ(position_to_offset("", 0, 0), 0u);
}

TEST(LspPositions, OffsetToPosition) {
  const std::string text = "a\U0001F600b\r\nc\n";
  const LineIndex index(text);
  struct Case {
    size_t offset;
    uint64_t line, character;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {4, 0, 0}, {5, 0, 3}, {6, 0, 4},
                        {7, 0, 5}, {8, 1, 0}, {9, 1, 1}, {10, 2, 0}, {99, 2, 0}};
  for (const Case& c : cases) {
    Position p = index.position(c.offset);
    EXPECT_EQ(p.line, c.line) << c.offset;
    EXPECT_EQ(p.character, c.character) << c.offset;
  }
}

// Feeds `bytes` from a file to a reader, message after message.
std::vector<ReadOutcome> read_all(const std::string& bytes) {
  TempTree tree;
  tree.write("in", bytes);
  int fd = ::open((tree.str() + "/in").c_str(), O_RDONLY);
  MessageReader reader(fd);
  std::vector<ReadOutcome> out;
  for (;;) {
    out.push_back(reader.read_message());
    // A body that is not UTF-8 does not end the stream, so reading goes on after it. The outcome
    // that stops the loop is kept as the last element, which means the result holds at least one
    // entry.
    if (out.back().kind != ReadOutcome::Body && out.back().kind != ReadOutcome::NotUtf8) break;
  }
  ::close(fd);
  return out;
}

TEST(LspTransport, HeaderLineLimitAndBodiesAcrossTheBuffer) {
  // `X-Pad: ` is 7 bytes, so the line without its CRLF is exactly at the limit.
  std::string header_ok = "X-Pad: " + std::string(kMaxHeaderLine - 7, 'p') + "\r\n";
  ASSERT_EQ(header_ok.size(), kMaxHeaderLine + 2);
  const std::string big(20000, 'x');
  // The CRLF is replaced by a lone LF, which must end a header line too, and the terminator must
  // not count towards the limit. The length 20002 is the 20,000 letters and their two quotes.
  auto got = read_all(header_ok.substr(0, kMaxHeaderLine) + "\nContent-Length: 20002\r\n\r\n\"" + big + "\"");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, ReadOutcome::Body);
  EXPECT_EQ(got[0].text, "\"" + big + "\"");
  EXPECT_EQ(got[1].kind, ReadOutcome::End);

  // Seven bytes too long, since the name and the space now come on top of a full limit of padding.
  got = read_all("X-Pad: " + std::string(kMaxHeaderLine, 'p') + "\r\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, ReadOutcome::Failure);
  // The number is written out, so a change to `kMaxHeaderLine` has to be made in this text as
  // well.
  EXPECT_EQ(got[0].text, "cannot read header: header line longer than 65536 bytes");

  // No line end appears at all here, so the limit has to hold without one being found first.
  got = read_all(std::string(3 * kMaxHeaderLine, 'p'));
  EXPECT_EQ(got.back().text, "cannot read header: header line longer than 65536 bytes");
}

// A body that is not UTF-8 is read whole, so the message after it is found.
TEST(LspTransport, ABodyThatIsNotUtf8IsReadPast) {
  // The three bytes of the first body are a quote, 0xff and a quote, with the next header
  // following directly.
  auto got = read_all("Content-Length: 3\r\n\r\n\"\xff\"Content-Length: 2\r\n\r\n{}");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, ReadOutcome::NotUtf8);
  // The index counts from the start of the body, not of the stream: the quote is byte 0 and 0xff
  // is byte 1.
  EXPECT_EQ(got[0].text, "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(got[1].kind, ReadOutcome::Body);
  EXPECT_EQ(got[1].text, "{}");
  EXPECT_EQ(got[2].kind, ReadOutcome::End);
}

TEST(LspTransport, Utf8Defects) {
  // The length reported is the number of bytes before the first one that cannot continue the
  // sequence. `e2 82` followed by `A` gives 2, while `e0 80` and `ed a0` give 1 because their
  // second byte is already out of range. Input that ends within a possible sequence is called
  // incomplete instead. Literals are split before `A` and `a`, which the hex escape would
  // otherwise swallow.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xe2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0\x9f\x98" "a", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok \xc3\xa9", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(utf8_defect(bytes), expected) << bytes;
}

TEST(LspWorkspace, FileUriPath) {
  // A `%` with fewer than two characters after it stays as written, but two characters that are
  // not hex digits refuse the URI, as do decoded bytes that are not UTF-8. The scheme must be
  // lower case, `localhost` is dropped, and another host stays at the front of the path.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file:///work/app/src/main.qrn", "/work/app/src/main.qrn"},
      {"file://localhost/work/a.qrn", "/work/a.qrn"},
      {"file:///work/a%20b.qrn", "/work/a b.qrn"},
      {"file:///work/%zz.qrn", std::nullopt},
      {"file:///work/a%2", "/work/a%2"},
      {"file:///work/a%", "/work/a%"},
      {"file:///work/%C3%A9%c3%a9", "/work/\u00e9\u00e9"},
      {"file:///work/%ff", std::nullopt},
      {"file:///a+b", "/a+b"},
      {"file://host/x", "host/x"},
      {"untitled:Untitled-1", std::nullopt},
      {"FILE:///a", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(lsp_file_uri_path(uri), expected) << uri;
  // The slash stays plain while the space, the bytes beyond ASCII and `%` itself are escaped. Left
  // bare, `%.q` would read as a bad escape and the path would not come back from its own URI.
  EXPECT_EQ(lsp_file_uri("/w/a b/\u00e9%.qrn"), "file:///w/a%20b/%C3%A9%25.qrn");
  EXPECT_EQ(lsp_file_uri_path(lsp_file_uri("/w/a b/\u00e9%.qrn")), "/w/a b/\u00e9%.qrn");
}

// A document's host path below a package root.
TEST(LspWorkspace, PathBelowRoot) {
  TempTree tree;
  tree.write("app/src/main.qrn", "");
  tree.write("other/x.qrn", "");
  tree.symlink("app", "link");
  const std::string root = tree.str() + "/app";
  // The root itself is not a document below it, and `appx` shows that the comparison goes by whole
  // path components, since its name begins with the text of the root.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file://" + root + "/src/main.qrn", "src/main.qrn"},
      {"file://" + root + "/src/new.qrn", "src/new.qrn"},  // never saved
      {"file://" + root + "/./src//main.qrn", "src/main.qrn"},
      {"file://" + tree.str() + "/link/src/main.qrn", "src/main.qrn"},  // through a link
      {"file://" + root, std::nullopt},
      {"file://" + root + "/", std::nullopt},
      {"file://" + tree.str() + "/other/x.qrn", std::nullopt},
      {"file://" + tree.str() + "/appx/y.qrn", std::nullopt},
      {"untitled:1", std::nullopt},
      // Not `src`, which the part before the NUL would canonicalise to.
      {"file://" + root + "/src%00/x.qrn", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    std::optional<std::string> path = document_host_path(uri);
    EXPECT_EQ(path ? path_below(root, *path) : std::nullopt, expected) << uri;
  }
}

// A document's road: the package above it (the nearest, loaded without
// --locked, again once its manifest changes), else its directory when
// that exists, else alone.
TEST(LspDocumentCheck, TheRoadOfADocument) {
  TempTree tree;
  const std::string manifest = "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n";
  tree.write("app/quarn.toml", manifest);
  // The three `util.qrn` files export `u` as an int, a string and a bool, so the type named in a
  // diagnostic tells which directory the import was resolved in.
  tree.write("app/util.qrn", "export let u = 1\n");
  tree.write("app/inner/quarn.toml", manifest);
  tree.write("app/inner/util.qrn", "export let u = \"inner\"\n");
  tree.write("loose/util.qrn", "export let u = true\n");
  // One cache serves the whole test, so the order of the checks matters: the later steps find
  // `app` already loaded and must notice that its files changed.
  PackageCache packages;
  const OpenTexts none;
  // The text is passed in and `main.qrn` is not written to disk, so a document is checked from
  // what the editor holds. An empty result means no package failure and no diagnostics.
  auto diagnostics = [&](const std::string& path, std::string_view text) {
    const CheckedDocument c = DocumentChecker::at_path(path, syntax::CURRENT, packages, none).check(text);
    std::string out = c.package_failure ? "package: " + c.package_failure->message + "\n" : "";
    for (const diag::Diagnostic& d : c.diagnostics()) out += std::string(d.code.as_str()) + " " + d.message + "\n";
    return out;
  };
  const std::string use = "import util\nlet n: int = util.u\n";
  EXPECT_EQ(diagnostics(tree.str() + "/app/main.qrn", use), "");
  EXPECT_EQ(diagnostics(tree.str() + "/app/inner/main.qrn", use), "QRN5001 expected `int`, found `string`\n");
  EXPECT_EQ(diagnostics(tree.str() + "/loose/main.qrn", use), "QRN5001 expected `int`, found `bool`\n");
  // Not saved, in a directory not made yet: still the package's.
  EXPECT_EQ(diagnostics(tree.str() + "/app/src/new.qrn", use), "");
  // Outside any package, with no directory on disk: alone.
  EXPECT_EQ(diagnostics(tree.str() + "/nowhere/main.qrn", use).substr(0, 7), "QRN3001");
  // The same missing directory gives no diagnostics once the import is gone, so the error above
  // comes from the import and not from the place.
  EXPECT_EQ(diagnostics(tree.str() + "/nowhere/main.qrn", "let n = 1\n"), "");
  // A manifest that stops loading stops the check, as it stops `quarn
  // check`, with its reason; mended, the package is loaded again.
  tree.write("app/quarn.toml", "[package]\nname = \"app\"\n");
  EXPECT_EQ(diagnostics(tree.str() + "/app/main.qrn", use).substr(0, 9), "package: ");
  // A package that failed to load has no entry to use, and its reason is asked for separately.
  EXPECT_EQ(packages.at(tree.str() + "/app"), nullptr);
  ASSERT_NE(packages.failure(tree.str() + "/app"), nullptr);
  // The added newline makes the manifest differ from the one first loaded. With `u` now a float,
  // the expected message can only come from reading the package again, since the earlier load held
  // an int.
  tree.write("app/quarn.toml", manifest + "\n");
  tree.write("app/util.qrn", "export let u = 1.5\n");
  EXPECT_EQ(diagnostics(tree.str() + "/app/main.qrn", use), "QRN5001 expected `int`, found `float`\n");
  // The starting directory need not exist: `deeper` was not created, and the search still climbs
  // to the nearest manifest, passing over the one in `app`.
  EXPECT_EQ(PackageCache::enclosing_root(tree.str() + "/app/inner/deeper"), tree.str() + "/app/inner");
  EXPECT_EQ(PackageCache::enclosing_root(tree.str() + "/loose"), std::nullopt);
}

// A module in a subdirectory of a plain program writes its imports from the
// program's directory: it is checked below the ancestor they are found
// under, as the module the entry imports.
TEST(LspDocumentCheck, ASubdirectoryModuleOfAProgram) {
  TempTree tree;
  // Beside the file this import would mean `prog/shop/shop/money.qrn`, which does not exist, so it
  // resolves only from `prog`. `cents` returns a string, so the type error proves that the module
  // was found.
  const std::string cart = "import shop.money { cents }\nexport let c: int = cents(1)\n";
  // `util` exists both beside this file, as an int, and in `prog`, as a string. Declaring `a` as a
  // string makes the nearer one a type error, while the farther one would pass unnoticed.
  const std::string alone = "import util\nlet a: string = util.u\n";
  tree.write("prog/shop/money.qrn", "export function cents(n: int) -> string { \"{n}\" }\n");
  tree.write("prog/shop/cart.qrn", cart);
  tree.write("prog/shop/alone.qrn", alone);
  tree.write("prog/shop/util.qrn", "export let u = 1\n");
  tree.write("prog/util.qrn", "export let u = \"far\"\n");
  PackageCache packages;
  const OpenTexts none;
  auto check = [&](const std::string& path, const std::string& text) {
    const std::string at = tree.str() + path;
    DocumentChecker checker = DocumentChecker::at_path(at, syntax::CURRENT, packages, none);
    // The chosen base directory is put before the codes, so one comparison covers both where
    // imports start and what the check found.
    std::string out = checker.base() + ":";
    for (const diag::Diagnostic& d : checker.check(text).diagnostics()) out += " " + std::string(d.code.as_str());
    return out;
  };
  EXPECT_EQ(check("/prog/shop/cart.qrn", cart), tree.str() + "/prog: QRN5001");
  // Imports found beside it keep it in its own directory.
  EXPECT_EQ(check("/prog/shop/alone.qrn", alone), tree.str() + "/prog/shop: QRN5001");
}

TEST(LspHover, NarrowestFactFirstOfEquals) {
  auto fact = [](const char* name, uint32_t lo, uint32_t hi) {
    return HoverFact{name, "int", diag::Span{diag::FileId{0}, lo, hi}};
  };
  // Spans are half-open. At 7 all three cover the offset, and `inner` and `twin` tie at width 2,
  // so the earlier in the list wins.
  const std::vector<HoverFact> facts = {fact("outer", 4, 10), fact("inner", 6, 8), fact("twin", 6, 8)};
  EXPECT_EQ(narrowest_fact(facts, 7)->name, "inner");
  EXPECT_EQ(narrowest_fact(facts, 4)->name, "outer");
  // Offset 8 is the end of `inner` and already outside it, which leaves `outer`. By the same rule
  // 10 is outside `outer`, and with nothing covering the offset the result is null.
  EXPECT_EQ(narrowest_fact(facts, 8)->name, "outer");
  EXPECT_EQ(narrowest_fact(facts, 10), nullptr);
  EXPECT_EQ(narrowest_fact(facts, 3), nullptr);
}

TEST(LspHover, FactsOfTheDocumentOnly) {
  auto facts = lsp_hover_facts("import std.json\nlet v = 1\n", syntax::CURRENT);
  ASSERT_TRUE(facts);
  // The imported module adds no facts of its own, so a hover cannot show a name whose span belongs
  // to another text.
  ASSERT_EQ(facts->size(), 1u);
  EXPECT_EQ((*facts)[0].name, "v");
  EXPECT_EQ((*facts)[0].label, "int");
  // A document with a type error or an unresolved import gives no list at all, which a caller must
  // keep apart from an empty one.
  EXPECT_EQ(lsp_hover_facts("let v: int = \"s\"\n", syntax::CURRENT), std::nullopt);
  EXPECT_EQ(lsp_hover_facts("import nowhere\n", syntax::CURRENT), std::nullopt);
}

}  // namespace
}  // namespace quarn::lsp
