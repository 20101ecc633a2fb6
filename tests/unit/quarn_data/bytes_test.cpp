// Byte strings: hex, base64, UTF-8, Bytes.fromArray, get and slice, and the
// texts of the kind stops.
#include <gtest/gtest.h>

#include "quarn_data/base64.h"
#include "quarn_data/bytes.h"
#include "quarn_data/hex.h"

namespace quarn::data {
namespace {

// Checks the byte-string helpers mostly against fixed tables of inputs, with expected bytes or
// exact error texts. This helper turns literal text into owned bytes, so a decoded or sliced value
// can be compared with readable input. Encoders and decoders are run against each other where both
// exist, while refusals are compared word for word because the message also shows which check
// fired first. No state passes between tests.
ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

TEST(Base64, Rfc4648Vectors) {
  struct Row {
    std::string text, encoded;
  };
  // The last row is the bytes fb ff bf, which split into the six-bit values 62, 63, 62, 63. Those
  // are the two digits where the standard and URL-safe alphabets differ, so it pins `+` and `/`.
  const Row rows[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(base64_encode(as_bytes(row.text)), row.encoded);
    auto decoded = base64_decode(row.encoded);
    ASSERT_TRUE(decoded) << row.encoded;
    EXPECT_EQ(decoded.value(), bytes_of(row.text));
  }
}

TEST(Base64, StrictDecoding) {
  struct Row {
    std::string text, error;
  };
  // The rows fix the order of the checks: length, then padding position, then alphabet, then
  // leftover bits. `Zg==` plus a newline has five characters, so the length is blamed and not the
  // newline. In `AB==` the B is 000001; only its top two bits carry data, and the low four must be
  // zero.
  const Row rows[] = {
      {"Zg=", "length is not a multiple of 4"},
      {"Zm9=v", "length is not a multiple of 4"},
      {"Zg==\n", "length is not a multiple of 4"},
      {"Zg", "length is not a multiple of 4"},  // missing padding
      {"Zg=a", "misplaced padding"},
      {"Z===", "misplaced padding"},
      {"====", "misplaced padding"},
      {"Zg==Zg==", "misplaced padding"},
      {"Zm9v Z=g", "misplaced padding"},  // counted before the alphabet
      {"Zm9v Zg=", "invalid base64 character"},
      {"Zm9-", "invalid base64 character"},  // URL-safe alphabet
      {"Zm9_", "invalid base64 character"},
      {"Zm\xC3\xA9", "invalid base64 character"},
      {"AB==", "non-canonical padding bits"},
      {"Zh==", "non-canonical padding bits"},
      {"Zm9=", "non-canonical padding bits"},
      {"!B==", "invalid base64 character"},  // characters before padding bits
  };
  for (const Row& row : rows) {
    auto decoded = base64_decode(row.text);
    ASSERT_FALSE(decoded) << row.text;
    EXPECT_EQ(decoded.error(), "Bytes.fromBase64: " + row.error) << row.text;
  }
  EXPECT_TRUE(base64_decode("").value().empty());
}

TEST(Hex, WriterAndReader) {
  EXPECT_EQ(bytes_to_hex(as_bytes("foobar")), "666f6f626172");
  EXPECT_EQ(bytes_to_hex(ByteView()), "");
  std::string out = "x=";
  // The `_into` form appends, so the `x=` already in the string must survive. The bytes 0x00 and
  // 0x10 show that leading zeros are kept, two digits to a byte.
  bytes_to_hex_into(out, ByteVec{0x00, 0xff, 0x10, 0xab});
  EXPECT_EQ(out, "x=00ff10ab");

  struct Row {
    std::string text;
    std::optional<std::string> hex;  // the decoded bytes as lowercase hex
    std::string error;
  };
  // Length is counted in bytes and checked before the digits. `00 ff` has five, so it is refused
  // as odd although the space is no hex digit either.
  const Row rows[] = {
      {"00ff10", "00ff10", ""},
      {"DEADbeef", "deadbeef", ""},
      {"", "", ""},
      {"abc", std::nullopt, "Bytes.fromHex: odd-length hex string"},
      {"zz", std::nullopt, "Bytes.fromHex: invalid hex digit"},
      {"0x00", std::nullopt, "Bytes.fromHex: invalid hex digit"},
      {"00 ff", std::nullopt, "Bytes.fromHex: odd-length hex string"},
      {"\xC3\xA9", std::nullopt, "Bytes.fromHex: invalid hex digit"},          // two bytes, even
      {"a\xC3\xA9", std::nullopt, "Bytes.fromHex: odd-length hex string"},    // two scalars, three bytes
  };
  for (const Row& row : rows) {
    auto decoded = hex_decode(row.text);
    if (row.hex) {
      ASSERT_TRUE(decoded) << row.text;
      EXPECT_EQ(bytes_to_hex(decoded.value()), *row.hex);
    } else {
      ASSERT_FALSE(decoded) << row.text;
      EXPECT_EQ(decoded.error(), row.error) << row.text;
    }
  }
}

TEST(Bytes, DecodeUtf8) {
  EXPECT_EQ(bytes_decode_utf8(as_bytes("h\xC3\xA9")).value(), "h\xC3\xA9");
  EXPECT_EQ(bytes_decode_utf8(as_bytes("\xEF\xBB\xBFx")).value(), "\xEF\xBB\xBFx");  // the BOM stays
  // In order: a byte that UTF-8 never uses, two sequences cut short, an overlong `/`, the
  // surrogate U+D800, U+110000 just past the last scalar, and a stray continuation byte.
  for (std::string bad : {"\xff", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_EQ(bytes_decode_utf8(as_bytes(bad)).error(), "Bytes.decodeUtf8: invalid UTF-8") << bad;
}

TEST(Bytes, FromArray) {
  EXPECT_EQ(bytes_from_array(std::vector<IntArg>{IntArg::of(0), IntArg::of(255)}).value(), (ByteVec{0, 255}));
  // The index in the message counts from zero, and 256 is the first value too large for a byte.
  EXPECT_EQ(bytes_from_array(std::vector<IntArg>{IntArg::of(1), IntArg::of(256)}).error(),
            "Bytes.fromArray: value at index 1 is outside 0..255");
  EXPECT_EQ(bytes_from_array(std::vector<IntArg>{IntArg::of(-1)}).error(),
            "Bytes.fromArray: value at index 0 is outside 0..255");
  // The first bad element decides, whatever comes after it.
  EXPECT_EQ(bytes_from_array(std::vector<IntArg>{IntArg::of(1), IntArg::other("bool"), IntArg::of(300)}).error(),
            "Bytes.fromArray: value at index 1 is `bool`, expected `int`");
  EXPECT_TRUE(bytes_from_array({}).value().empty());
}

TEST(Bytes, GetAndSlice) {
  ByteVec foobar = bytes_of("foobar");
  // Bounds are clamped to the string and the end is exclusive: (0, 99) becomes (0, 6). Negative
  // bounds clamp to 0 and do not count from the end, so (-3, -1) is empty, as is a start beyond
  // the end.
  auto hex_slice = [&](int64_t s, int64_t e) { return bytes_to_hex(bytes_slice(foobar, s, e)); };
  EXPECT_EQ(hex_slice(1, 3), "6f6f");
  EXPECT_EQ(hex_slice(0, 99), "666f6f626172");
  EXPECT_EQ(hex_slice(4, 2), "");
  EXPECT_EQ(hex_slice(-3, -1), "");
  EXPECT_EQ(hex_slice(INT64_MIN, INT64_MAX), "666f6f626172");
  EXPECT_EQ(bytes_get(foobar, 0), 0x66);
  // Unlike slice, get does not clamp: an index outside 0..5 gives no value, and -1 does not mean
  // the last byte.
  EXPECT_EQ(bytes_get(foobar, -1), std::nullopt);
  EXPECT_EQ(bytes_get(foobar, 6), std::nullopt);
  EXPECT_EQ(bytes_get(foobar, INT64_MIN), std::nullopt);
}

TEST(Bytes, KindStopTexts) {
  EXPECT_EQ(bytes_arg_message("fromBytes", "string"), "`Bytes.fromBytes` takes a `Bytes`, found `string`");
  EXPECT_EQ(bytes_str_arg_message("fromHex", "int"), "`Bytes.fromHex` takes a `string`, found `int`");
  EXPECT_EQ(bytes_from_array_arg_message("Map"), "`Bytes.fromArray` takes an `Array<int>`, found `Map`");
  // This text takes no argument because it does not name the kind that was found, unlike the
  // others here.
  EXPECT_EQ(bytes_get_index_message(), "`Bytes.get` takes an `int` index");
  EXPECT_EQ(bytes_slice_bound_message("float"), "`Bytes.slice` takes `int` bounds, found `float`");
  EXPECT_EQ(byte_buffer_arg_message("copy", "Bytes"), "`ByteBuffer.copy` requires `ByteBuffer`, found `Bytes`");
  EXPECT_EQ(hash_arg_message("sha256", "string"), "`Hash.sha256` takes a `Bytes`, found `string`");
}

}  // namespace
}  // namespace quarn::data
