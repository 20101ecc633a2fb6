// The canonical JSON reader accepts exactly the bytes the writer produces.
#include <gtest/gtest.h>

#include "quarn_kernel/canonical_json.h"

namespace quarn::kernel {
namespace {

// Checks the canonical JSON reader against a table of byte strings, then the row reader, the JSONL
// writer and the number check. A case holds the input, whether it is read as one value or as one
// value per line, and the error expected. The writer's output is fed back to `validate`, so the
// two sides are held to the same form.
struct Case {
  std::string bytes;
  bool rows;
  std::string error;  // empty: accepted
};

TEST(CanonicalJson, ValidateAcceptsOnlyCanonicalBytes) {
  const std::string not_canonical = "JSON bytes are not canonical";
  const std::string lf = "canonical JSON requires LF lines and one final LF";
  const std::string numbers = "canonical JSON numbers must be shortest integers";
  // A case shows which check comes first when several could apply. `{"a":2,"a":2}` fails in the
  // parser at column 13, the closing brace, before its form is compared. `[1,\n2]` as one value
  // parses but is not canonical; in row mode `[1,` is parsed alone and fails at column 4, just
  // past its end.
  const Case cases[] = {
      {"{}\n", false, ""},
      {"{}", false, lf},
      {"", false, lf},
      {"{}\r\n", false, lf},
      {"{\"b\":1,\"a\":2}\n", false, not_canonical},
      {"{\"a\":2,\"b\":1}\n", false, ""},
      {"{\"a\":2,\"a\":2}\n", false, "invalid JSON at line 1, column 13: "},
      {"{\"a\": 2}\n", false, not_canonical},
      {"1.0\n", false, numbers},
      {"01\n", false, "invalid JSON at line 1, column 2: "},  // the parser refuses first
      {"-0\n", false, numbers},
      {"1e3\n", false, numbers},
      {"0\n", false, ""},
      {"-7\n", false, ""},
      {"[12,123456789012345678901234567890]\n", false, ""},
      {"\"\\u001F\"\n", false, not_canonical},
      {"\"\\u001f\"\n", false, ""},
      {"\"\\/\"\n", false, not_canonical},
      {"\"/\x7f\"\n", false, ""},
      {"\"\xc3\xa9\"\n", false, ""},
      {"\"\\u00e9\"\n", false, not_canonical},
      {"\"\\b\"\n", false, not_canonical},
      {"\"\\u0008\"\n", false, ""},
      {"1\n2\n", true, ""},
      {"1\n\n2\n", true, "canonical JSON contains an empty row"},
      {"", true, lf},
      {"[1,\n2]\n", false, not_canonical},
      {"[1,\n2]\n", true, "invalid JSON at line 1, column 4: "},
      {"1\n2\n", false, "invalid JSON at line 2, column 1: "},
      {"\xEF\xBB\xBF{}\n", false, "canonical JSON must not start with a BOM"},
      {"\xff\n", false, "canonical JSON is not UTF-8"},
  };
  for (const Case& c : cases) {
    auto got = validate(c.bytes, c.rows);
    if (c.error.empty()) {
      EXPECT_TRUE(got.is_ok()) << c.bytes << ": " << (got ? "" : got.error());
    } else {
      // Must end the test on failure, because the checks below read `got.error()`, which exists
      // only when validation failed.
      ASSERT_FALSE(got.is_ok()) << c.bytes;
      // Parse errors are compared up to the parser's own message.
      if (c.error.ends_with(": "))
        EXPECT_TRUE(got.error().starts_with(c.error)) << c.bytes << ": " << got.error();
      else
        EXPECT_EQ(got.error(), c.error) << c.bytes;
    }
  }
}

TEST(CanonicalJson, RowModeGivesOneValuePerRow) {
  auto got = validate("1\n\"a\"\n{}\n", true);
  ASSERT_TRUE(got.is_ok());
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[1].as_string(), "a");
}

TEST(CanonicalJson, EncodeJsonlWritesRowsThatValidate) {
  // No rows give no bytes, although `validate` refuses empty input in row mode, so an empty list
  // is the one result here that does not read back.
  EXPECT_EQ(encode_jsonl({}), "");
  EXPECT_EQ(encode_jsonl({json_unsigned(1), json_string("a")}), "1\n\"a\"\n");
  JsonValue row = json_object({{"z", json_null()},
                               {"a", json_array({json_bool(true), json_string("tab\t\x01/\x7f")})},
                               {"m", json_unsigned(CANONICAL_INT_BOUND)}});
  std::string bytes = encode_jsonl({row, row});
  // Both rows are the same, so only the text up to the first line feed is compared.
  EXPECT_EQ(bytes.substr(0, bytes.find('\n')),
            "{\"a\":[true,\"tab\\t\\u0001/\x7f\"],\"m\":9007199254740991,\"z\":null}");
  EXPECT_TRUE(validate(bytes, true).is_ok());
}

TEST(CanonicalJson, ValidateNumbersWalksTheWholeTree) {
  // The result is an optional error message, so an empty one, read as false, means that the
  // numbers are fine.
  EXPECT_FALSE(validate_numbers(json_object({{"a", json_array({JsonValue::number("1")})}})));
  // The wrong number sits second in an array inside an object, so the check has to go below the
  // top level and past a good first element to find `+1`.
  auto bad = validate_numbers(json_object({{"a", json_array({JsonValue::number("1"), JsonValue::number("+1")})}}));
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, "canonical JSON numbers must be shortest integers");
}

}  // namespace
}  // namespace quarn::kernel
