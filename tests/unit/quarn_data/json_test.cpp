// The JSON reader, the canonical writer and exact integers.
#include <gtest/gtest.h>

#include <string>

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"

namespace quarn::data {
namespace {

// Exercises the JSON reader, writer and value type together. This helper parses text and writes it
// back, returning either the canonical form or the error as text, so one string comparison covers
// both outcomes. Failure tests compare message, line and column, which fixes where the reader
// stops as well as why. Later tests keep nodes after the parse result has gone, to check that a
// part of a document holds on to the storage it needs.
std::string canonical(std::string_view text) {
  auto parsed = json_parse(text);
  if (!parsed) return "error: " + debug_text(parsed.error());
  std::string out;
  write_json_node(out, parsed.value());
  return out;
}

// nested(2, "1") gives `[[1]]`. The inner text starts at column levels + 1, which is where the
// depth tests get their columns.
std::string nested(size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonParse, ErrorsAndPositions) {
  struct Row {
    std::string input, message;
    uint32_t line, column;
  };
  // Positions count from 1 and follow what the reader has consumed. A character it only looked at
  // is reported at its own column: the `]` in `[1,]` is column 4. A character it has taken is
  // reported one past: in `[1 2]` the 2 is column 4 and the error says 5. A duplicate key is
  // noticed after its value, so in the fourth row the second `a` starts at column 8 but the error
  // is at 13.
  const Row rows[] = {
      {"", "unexpected end of input", 1, 1},
      {" \n\t ", "unexpected end of input", 2, 3},
      {"\xEF\xBB\xBF{}", "unexpected character `\xEF\xBB\xBF`", 1, 1},
      {"{\"a\":1,\"a\":2}", "duplicate object key", 1, 13},
      {"{\"a\":1,\"\\u0061\":[2] }", "duplicate object key", 1, 20},  // keys compare decoded
      {"\"\\uDE00\"", "unexpected low surrogate", 1, 8},
      {"\"\\uD83Dx\"", "expected a low surrogate", 1, 9},
      {"\"\\uD83D\\x\"", "expected a low surrogate", 1, 10},
      {"\"\\uD83D\"", "expected a low surrogate", 1, 9},
      {"\"\\uD83D", "expected a low surrogate", 1, 8},
      {"\"\\uD83D\\u0041\"", "invalid low surrogate", 1, 14},
      {"\"\\u12G4\"", "invalid \\u escape", 1, 7},
      {"\"\\u12", "invalid \\u escape", 1, 6},
      {"\"\\q\"", "invalid string escape", 1, 4},
      {"\"\\\xC3\xA9\"", "invalid string escape", 1, 4},  // é after the backslash counts as one column
      {"\"\\", "invalid string escape", 1, 3},
      {"\"ab\ncd\"", "unescaped control character in string", 2, 1},
      {"\"\t\"", "unescaped control character in string", 1, 3},
      {"\"abc", "unterminated string", 1, 5},
      {"01", "leading zeros are not allowed", 1, 2},
      {"-01", "leading zeros are not allowed", 1, 3},
      {"1.", "expected digits after the decimal point", 1, 3},
      {"1.e5", "expected digits after the decimal point", 1, 3},
      {"1e+", "expected digits in the exponent", 1, 4},
      {"1Ex", "expected digits in the exponent", 1, 3},
      {"-", "invalid number", 1, 2},
      {"-a", "invalid number", 1, 2},
      {"+1", "unexpected character `+`", 1, 1},
      {".5", "unexpected character `.`", 1, 1},
      {"NaN", "unexpected character `N`", 1, 1},
      {"Infinity", "unexpected character `I`", 1, 1},
      {"nul", "invalid literal, expected `null`", 1, 4},
      {"nulx", "invalid literal, expected `null`", 1, 5},
      {"tRue", "invalid literal, expected `true`", 1, 3},
      {"fals\xC3\xA9", "invalid literal, expected `false`", 1, 6},
      {"nullx", "unexpected trailing characters after JSON value", 1, 5},
      {"1.5x", "unexpected trailing characters after JSON value", 1, 4},
      {"[1] [2]", "unexpected trailing characters after JSON value", 1, 5},
      {"[1,]", "unexpected character `]`", 1, 4},
      {"[1 2]", "expected `,` or `]` in array", 1, 5},
      {"[1, 2", "expected `,` or `]` in array", 1, 6},
      {"[", "unexpected end of input", 1, 2},
      {"{\"a\":1,}", "expected a string key in object", 1, 8},
      {"{,}", "expected a string key in object", 1, 2},
      {"{\"a\":1", "expected `,` or `}` in object", 1, 7},
      {"{\"a\":1 ]", "expected `,` or `}` in object", 1, 9},
      {"{\"a\" 1}", "expected `:` after the object key", 1, 7},
      {"{\"a\"", "expected `:` after the object key", 1, 5},
      {"{'a':1}", "expected a string key in object", 1, 2},
      // CR and TAB each advance the column; only LF starts a line.
      {"\r\t\r x", "unexpected character `x`", 1, 5},
      {"[\n\r\n  1,\n  ?]", "unexpected character `?`", 4, 3},
      // Columns count scalars, not bytes.
      {"[\"\xE2\x82\xAC\xF0\x9F\x98\x80\", @]", "unexpected character `@`", 1, 8},
      {"\x01", "unexpected character `\x01`", 1, 1},
      {"\xE2\x80\xA8", "unexpected character `\xE2\x80\xA8`", 1, 1},  // U+2028 is not JSON white space
  };
  for (const Row& row : rows) {
    auto parsed = json_parse(row.input);
    ASSERT_FALSE(parsed) << row.input;
    EXPECT_EQ(parsed.error(), (JsonParseError{row.message, row.line, row.column})) << row.input;
  }
}

TEST(JsonParse, InvalidUtf8IsRefusedWhereItIsRead) {
  struct Row {
    std::string input;
    uint32_t column;
  };
  // The column is that of the first byte of the bad sequence, however many of its bytes were
  // present. In the first row the quote is column 1 and `a` is column 2, so the broken sequence is
  // at 3.
  const Row rows[] = {
      {"\"a\xC3\"", 3},          // truncated two-byte sequence inside a string
      {"\"a\xE2\x82\"", 3},      // truncated three-byte sequence
      {"\"a\xF0\x9F\x98", 3},    // truncated at the end of input
      {"\"\xED\xA0\x80\"", 2},   // an encoded surrogate
      {"\"\xC0\xAF\"", 2},       // overlong
      {"\xFF", 1},
      {"[1\x80]", 3},
  };
  for (const Row& row : rows) {
    auto parsed = json_parse(row.input);
    ASSERT_FALSE(parsed) << row.input;
    EXPECT_EQ(parsed.error(), (JsonParseError{"invalid UTF-8 in input", 1, row.column})) << row.input;
  }
}

TEST(JsonParse, DepthLimit) {
  // The top-level value is at depth 0; every element one deeper. A scalar may
  // sit inside 128 containers; 129 containers parse only when the innermost
  // one is empty.
  EXPECT_TRUE(json_parse(nested(129, "")));
  EXPECT_TRUE(json_parse(nested(128, "1")));
  auto too_deep = json_parse(nested(129, "1"));
  ASSERT_FALSE(too_deep);
  // The 129 brackets fill columns 1 to 129, so the scalar at depth 129 stands at column 130.
  EXPECT_EQ(too_deep.error(), (JsonParseError{"JSON nesting exceeds the depth limit", 1, 130}));
  auto empty_130 = json_parse(nested(130, ""));
  ASSERT_FALSE(empty_130);
  // Here column 130 holds the innermost bracket, which is itself at depth 129 and is refused
  // although nothing is inside it.
  EXPECT_EQ(empty_130.error(), (JsonParseError{"JSON nesting exceeds the depth limit", 1, 130}));
  // Objects count towards the depth just as arrays do. Only the message is compared, as each level
  // here takes five characters and the column differs from the array cases.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"k\":";
  auto deep_objects = json_parse(objects + "1" + std::string(129, '}'));
  ASSERT_FALSE(deep_objects);
  EXPECT_EQ(deep_objects.error().message, "JSON nesting exceeds the depth limit");
  // Hostile nesting fails at the bound without reading the rest.
  auto hostile = json_parse(std::string(10'000'000, '['));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), (JsonParseError{"JSON nesting exceeds the depth limit", 1, 130}));
}

TEST(JsonParse, Strings) {
  struct Row {
    std::string input, decoded;
  };
  // The pair D83D DE00 decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four UTF-8
  // bytes. The decoded NUL is built with an explicit length because a plain literal would end at
  // it. DEL may appear unescaped, unlike the control characters below 0x20.
  const Row rows[] = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\/")", "/"},
      {R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {"\"\x7F\xC3\xA9\"", "\x7F\xC3\xA9"},
  };
  for (const Row& row : rows) {
    auto parsed = json_parse(row.input);
    ASSERT_TRUE(parsed) << row.input << " " << debug_text(parsed.error());
    EXPECT_EQ(parsed.value().kind(), JsonKind::String);
    EXPECT_EQ(parsed.value().as_string(), row.decoded) << row.input;
  }
}

TEST(JsonParse, NumbersKeepTheirText) {
  struct Row {
    std::string lexeme;
    std::optional<int64_t> exact;
  };
  // An integer is given only when the exact value is whole and fits int64: `1.0E+2` is 100, while
  // 9223372036854775808, one past the maximum, gives none and is not rounded. The text still
  // parses as a number in either case.
  const Row rows[] = {
      {"1.0E+2", 100},
      {"1.5", std::nullopt},
      {"-0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
      {"1e400", std::nullopt},
      {"0.000", 0},
  };
  for (const Row& row : rows) {
    // The added spaces check that the stored lexeme leaves out surrounding white space.
    auto parsed = json_parse(" " + row.lexeme + " ");
    ASSERT_TRUE(parsed) << row.lexeme;
    EXPECT_EQ(parsed.value().kind(), JsonKind::Number);
    EXPECT_EQ(parsed.value().number_lexeme(), row.lexeme);
    EXPECT_EQ(parsed.value().number_int(), row.exact) << row.lexeme;
    EXPECT_EQ(canonical(row.lexeme), row.lexeme);
  }
}

TEST(JsonExactInt, DecimalTextRules) {
  // 2^127 has 39 digits, so an exponent of forty nines cannot fit a signed 128-bit integer.
  const std::string nines40(40, '9');
  struct Row {
    std::string text;
    std::optional<int64_t> exact;
  };
  // The result depends on the decimal value and not on the spelling: `12.3400e2` is 1234, but
  // `12.3400e1` is 123.4 and gives none. `922337203685477580.7e1` must give INT64_MAX exactly,
  // which a double could not hold. Zero stays 0 for exponents up to both ends of the 128-bit
  // range.
  const Row rows[] = {
      {"1e10", 10000000000},
      {"1.0", 1},
      {"100e-2", 1},
      {"1.5", std::nullopt},
      {"-0", 0},
      {"0.0e5", 0},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"1e19", std::nullopt},
      {"1e18", 1000000000000000000},
      {"0e" + nines40, std::nullopt},  // the exponent does not fit 128 bits
      {"0e170141183460469231731687303715884105727", 0},
      {"0e-170141183460469231731687303715884105728", 0},
      {"1e-170141183460469231731687303715884105728", std::nullopt},
      {"1e170141183460469231731687303715884105727", std::nullopt},
      {"12.3400e1", std::nullopt},
      {"12.3400e2", 1234},
      {"922337203685477580.7e1", INT64_MAX},
      {"-922337203685477580.8e1", INT64_MIN},
      {"0.01e2", 1},
      {"10e-1", 1},
      {"1e-1", std::nullopt},
      // TOML float texts that are not JSON numbers.
      {"+1.5e1", 15},
      {".5e1", 5},
      {"5.", 5},
      {"01.0", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(json_exact_int(row.text), row.exact) << row.text;
}

TEST(JsonWrite, CanonicalForm) {
  struct Row {
    std::string input, output;
  };
  const Row rows[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"( { "b" : 1.0 , "a" : [ ] } )", R"({"a":[],"b":1.0})"},
      {R"({"é":1,"z":2,"Z":3,"":4,"a":5,"ab":6})", R"({"":4,"Z":3,"a":5,"ab":6,"z":2,"é":1})"},
      {R"(["\u0008\u000C\u001f", "\/é", "\u2028", "\u007f"])",
       "[\"\\u0008\\u000c\\u001f\",\"/\xC3\xA9\",\"\xE2\x80\xA8\",\"\x7F\"]"},
      {R"("\" \\ \n \r \t \b \f")", R"("\" \\ \n \r \t \u0008 \u000c")"},
      {"[null,true,false,{},[]]", "[null,true,false,{},[]]"},
  };
  for (const Row& row : rows) EXPECT_EQ(canonical(row.input), row.output) << row.input;
}

TEST(JsonWrite, ManyKeysSortAndDuplicatesAreFoundBeyondTheLinearScan) {
  std::string text = "{";
  // Keys are written from k99 down to k0, so the order checked below cannot come from the input.
  // Byte order puts k10 before k2.
  for (int i = 99; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  auto parsed = json_parse(text);
  ASSERT_TRUE(parsed);
  auto members = parsed.value().members();
  ASSERT_EQ(members.size(), 100u);
  EXPECT_EQ(members.front().key(), "k0");
  EXPECT_EQ(members[1].key(), "k1");
  EXPECT_EQ(members[2].key(), "k10");
  ASSERT_NE(parsed.value().find("k42"), nullptr);
  EXPECT_EQ(parsed.value().find("k42")->number_int(), 42);
  EXPECT_EQ(parsed.value().find("k100"), nullptr);

  // The closing brace is removed to append a second k7 and one more member.
  std::string dup = text.substr(0, text.size() - 1) + ",\"k7\":0,\"x\":1}";
  auto refused = json_parse(dup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "duplicate object key");
  // The error falls just after the repeated member's value, on the comma. Seven characters,
  // `,"x":1}`, remain from there, so the column is size - 6.
  EXPECT_EQ(refused.error().column, dup.size() - 6);
}

// Objects of every size up to past the scanned ones find each member by
// its exact key only: keys that share a prefix or differ in their last byte
// are told apart, and so are the empty key and a missing one.
TEST(JsonValue, FindTakesExactKeysAtEverySize) {
  // Each key ends in its own letter, 'a' + i, behind zero to three k's, which keeps keys distinct
  // while many share a prefix: 1 gives `kb` and 5 gives `kf`. The misses rely on n staying small.
  // At n = 24, index 23 would add `kkkx`, which is also the key of index 10 plus `x`, and the
  // lookup expected to fail would succeed.
  for (int n = 0; n <= 20; ++n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
      if (i) text += ",";
      const std::string key = i == 0 ? "" : std::string(static_cast<size_t>(i % 4), 'k') + static_cast<char>('a' + i);
      text += "\"" + key + "\":" + std::to_string(i);
    }
    text += "}";
    auto parsed = json_parse(text);
    ASSERT_TRUE(parsed) << text;
    const JsonValue& object = parsed.value();
    for (int i = 0; i < n; ++i) {
      // This must stay the same formula as in the building loop above, or the lookups ask for keys
      // that were not written.
      const std::string key = i == 0 ? "" : std::string(static_cast<size_t>(i % 4), 'k') + static_cast<char>('a' + i);
      const JsonValue* found = object.find(key);
      ASSERT_NE(found, nullptr) << n << " " << key;
      EXPECT_EQ(found->number_int(), i) << n << " " << key;
      EXPECT_EQ(object.find(key + "x"), nullptr) << key;
      if (!key.empty()) {
        EXPECT_EQ(object.find(key.substr(0, key.size() - 1) + "~"), nullptr) << key;
      }
    }
    EXPECT_EQ(object.find("zz"), nullptr);
    // Index 0 uses the empty key, so only the object without members lacks it.
    if (n == 0) {
      EXPECT_EQ(object.find(""), nullptr);
    }
  }
}

TEST(JsonValue, BuiltTrees) {
  // Building an object accepts a repeated key and keeps the last value, whereas the parser refuses
  // one. Members still come out sorted.
  JsonValue tree = JsonValue::object({
      {"z", JsonValue::integer(-5)},
      {"a", JsonValue::array({JsonValue::null(), JsonValue::boolean(true), JsonValue::string("x\n")})},
      {"a", JsonValue::number("2.50")},  // the later member wins
  });
  std::string out;
  write_json_node(out, tree);
  EXPECT_EQ(out, R"({"a":2.50,"z":-5})");
  EXPECT_EQ(tree.find("z")->number_int(), -5);
  EXPECT_EQ(tree.find("a")->number_int(), std::nullopt);
  // Accessors of another kind answer empty results.
  EXPECT_TRUE(tree.items().empty());
  EXPECT_EQ(tree.as_string(), "");
  EXPECT_EQ(json_kind_name(tree.kind()), "object");
  // Copies share the tree.
  JsonValue copy = tree;
  // Equal addresses show that the copy refers to the same members, which comparing contents would
  // not.
  EXPECT_EQ(copy.members().data(), tree.members().data());
}

// A parsed document shares one count among its nodes: any part handed out
// keeps the text it came from readable after the root and every other handle
// are gone, also inside trees built around it.
TEST(JsonParse, PartsOfADocumentOutliveItsRoot) {
  // Declared outside the block so that they outlive `parsed`, which is destroyed at the closing
  // brace.
  JsonValue list, deep, name;
  {
    auto parsed = json_parse(R"({"a":[1,"two",{"b":[null,-0.5e3]}],"c":"d\u00e9"})");
    ASSERT_TRUE(parsed);
    const JsonValue& root = parsed.value();
    list = *root.find("a");
    deep = *list.items()[2].find("b");
    name = *root.find("c");
  }
  std::string out;
  write_json_node(out, list);
  EXPECT_EQ(out, R"([1,"two",{"b":[null,-0.5e3]}])");
  // Dropping this handle leaves `deep`, a node inside the same list, which must still read its
  // number text.
  list = JsonValue();
  EXPECT_EQ(deep.items()[1].number_lexeme(), "-0.5e3");
  // The new object joins two parts of the parsed document. Once `deep` and `name` are reset below,
  // only `built` keeps their text alive.
  JsonValue built = JsonValue::object({{"n", name}, {"deep", deep}});
  deep = JsonValue();
  name = JsonValue();
  out.clear();
  write_json_node(out, built);
  EXPECT_EQ(out, "{\"deep\":[null,-0.5e3],\"n\":\"d\xC3\xA9\"}");
}

// Trees many times larger than their text (short numbers, empty containers)
// spread over several chunks; every node stays readable.
TEST(JsonParse, DocumentsLargerThanTheirTextSpreadOverChunks) {
  struct Row {
    std::string element;
    size_t count;
  };
  // The elements are already in canonical form, so the written document can be compared directly
  // with its source text.
  const Row rows[] = {{"7", 300000}, {"[]", 200000}, {"{}", 200000}, {"{\"k\":[1]}", 100000}, {"\"\"", 200000}};
  for (const Row& row : rows) {
    std::string text = "[";
    // The inner += returns the string itself, so the separator is appended first and then the
    // element; the first element gets an empty separator.
    for (size_t i = 0; i < row.count; ++i) (text += i ? "," : "") += row.element;
    text += "]";
    JsonValue last;
    {
      auto parsed = json_parse(text);
      ASSERT_TRUE(parsed) << row.element;
      EXPECT_EQ(parsed.value().items().size(), row.count);
      // Kept past the end of the block, this single element must remain readable after the
      // document's root is gone.
      last = parsed.value().items().back();
      std::string again;
      write_json_node(again, parsed.value());
      EXPECT_EQ(again, text) << row.element;
    }
    std::string out;
    write_json_node(out, last);
    EXPECT_EQ(out, row.element);
  }
  // A failure late in a large document frees what was placed and reports
  // where it stopped.
  std::string broken = "[";
  for (int i = 0; i < 100000; ++i) broken += "[1],";
  broken += "]";
  auto refused = json_parse(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unexpected character `]`");
  // The text is one line, so the column of the final `]` equals its length: 1 + 100,000 * 4 + 1 =
  // 400,002.
  EXPECT_EQ(refused.error().column, broken.size());
}

TEST(JsonParseError, DebugText) {
  EXPECT_EQ(debug_text(JsonParseError{"x", 1, 2}), R"(JsonParseError { message: "x", line: 1, column: 2 })");
  EXPECT_EQ(debug_text(JsonParseError{"unexpected character `\"`", 3, 14}),
            R"(JsonParseError { message: "unexpected character `\"`", line: 3, column: 14 })");
  EXPECT_EQ(debug_text(JsonParseError{"a\\b\n\x01\x7F\xC3\xA9", 1, 1}),
            R"(JsonParseError { message: "a\\b\n\u{1}\u{7f})"
            "\xC3\xA9"
            R"(", line: 1, column: 1 })");
}

TEST(JsonParse, LargeInputsStayLinear) {
  // 1,000,000 elements and a 20 MB string parse in one pass.
  std::string many = "[";
  for (int i = 0; i < 1000000; ++i) many += i ? ",{\"k\":1}" : "{\"k\":1}";
  many += "]";
  auto parsed = json_parse(many);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().items().size(), 1000000u);
  std::string big = "\"" + std::string(20'000'000, 'a') + "\"";
  auto text = json_parse(big);
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value().as_string().size(), 20'000'000u);
  // A lexeme of 6,000,002 characters whose exponent alone has a million digits. Parsing must
  // accept it, since only the grammar matters there, and the integer query must answer none.
  std::string digits = std::string(5'000'000, '7') + "e-" + std::string(1'000'000, '9');
  auto number = json_parse(digits);
  ASSERT_TRUE(number);
  EXPECT_EQ(number.value().number_int(), std::nullopt);
}

}  // namespace
}  // namespace quarn::data
