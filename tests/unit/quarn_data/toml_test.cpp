// The TOML reader and writers and the TOML/JSON conversions.
#include <gtest/gtest.h>

#include <string>

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_json.h"
#include "quarn_data/toml_reader.h"
#include "quarn_data/toml_writer.h"

namespace quarn::data {
namespace {

// The tree as compact JSON, or the reader's message.
std::string as_json(std::string_view toml) {
  auto parsed = toml_parse_text(toml);
  if (!parsed) return parsed.error();
  std::string out;
  write_json_node(out, toml_to_json_value(parsed.value()));
  return out;
}

// Parses and then writes with write_toml_document, not toml_stringify, so the result is the
// writer's raw output without stringify's check that the text reads back. A parse failure returns
// the reader's message instead.
std::string document(std::string_view toml) {
  auto parsed = toml_parse_text(toml);
  if (!parsed) return parsed.error();
  std::string out;
  write_toml_document(out, parsed.value());
  return out;
}

// Builds a tree from JSON for the writer and conversion tests. The checks are EXPECT because
// gtest's ASSERT macros need a function returning void, so a failed check doesn't stop the helper
// before value(). Callers therefore pass JSON that both parses and converts: no nulls, and no
// number beyond the finite float range.
TomlValue from_json(std::string_view json) {
  auto parsed = json_parse(json);
  EXPECT_TRUE(parsed) << json;
  auto converted = json_to_toml_value(parsed.value());
  EXPECT_TRUE(converted) << json;
  return converted.value();
}

TEST(TomlRead, Documents) {
  struct Row {
    std::string text, json;
  };
  // Expected objects list their keys in sorted order, whatever the order in the source: the first
  // row reads name, dep, db and expects db, dep, name. Integers come out normalised (`007` as 7,
  // `-0` as 0), while floats keep their digits and change only where JSON's grammar demands it:
  // `1_0.5_0` becomes 10.50, `.5` becomes 0.5 and `5.` becomes 5.0. That is why
  // 1e-99999999999999999999 survives as written.
  const Row rows[] = {
      {"name = \"Ada\"\ndep = { version = \"1.2.0\" }\n[db]\nport = 5432\nflags = [true, false]\n",
       R"({"db":{"flags":[true,false],"port":5432},"dep":{"version":"1.2.0"},"name":"Ada"})"},
      {"[[package]]\nname = \"root\"\n[[package]]\nname = \"dep\"\n",
       R"({"package":[{"name":"root"},{"name":"dep"}]})"},
      {"\"a.b\" = 1\nplain.child = \"x\"\n", R"({"a.b":1,"plain":{"child":"x"}})"},
      {"[t]\nx = 1\n[t]\ny = 2\n", R"({"t":{"x":1,"y":2}})"},
      {"a = [1, 2]\n[[a]]\nb = 3\n", R"({"a":[1,2,{"b":3}]})"},
      // Inline tables are ordinary tables that later lines may extend.
      {"dep = { version = \"1\" }\ndep.path = \"p\"\n", R"({"dep":{"path":"p","version":"1"}})"},
      {"dep = { a = 1 }\n[dep]\nb = 2\n", R"({"dep":{"a":1,"b":2}})"},
      {"[[p]]\nx.y = 1\n[[p]]\nq.z = 2\n", R"({"p":[{"x":{"y":1}},{"q":{"z":2}}]})"},
      {"[a.b]\n[a]\nc = 1\n", R"({"a":{"b":{},"c":1}})"},
      {"a = 1_000\nb = +7\nc = 007\nd = -0\ne = -9223372036854775808\n",
       R"({"a":1000,"b":7,"c":7,"d":0,"e":-9223372036854775808})"},
      {"a = 1_0.5_0\nb = .5\nc = 5.\nd = 1e5\ne = +1.5\nf = 01.5\ng = -0.0\nh = 1e-400\ni = 2.0\n",
       R"({"a":10.50,"b":0.5,"c":5.0,"d":1e5,"e":1.5,"f":1.5,"g":-0.0,"h":1e-400,"i":2.0})"},
      {"a = 1.7976931348623157e308\nb = .1e309\nc = 1e-99999999999999999999\n",
       R"({"a":1.7976931348623157e308,"b":0.1e309,"c":1e-99999999999999999999})"},
      {"a = \"x\" # note\nb = \"x # y\"\nc = \"q\\\"#\" # c\n", R"({"a":"x","b":"x # y","c":"q\"#"})"},
      {"a = [1, 2,]\nb = {}\nc = {x = 1,}\nd = []\ne = [[1], {k = [2]}]\n",
       R"({"a":[1,2],"b":{},"c":{"x":1},"d":[],"e":[[1],{"k":[2]}]})"},
      {"[\"a]b\"]\n", R"({"a]b":{}})"},
      {"\"\" = 1\n", R"({"":1})"},
      {"", "{}"},
      {"\n# only comments\n   \n\t# x\n", "{}"},
      {"a = \"\\t\\n\\r\\\\ \x01 \xC3\xA9\"\r\nb = 'x\r\n", R"(TOML.parse: line 2: unsupported value `'x`)"},
      {"a = \"\\t\\n\\r\\\\ \x01\"\r\n", R"({"a":"\t\n\r\\ \u0001"})"},
      {" [ a . \"b c\" ] \n x = 1", R"({"a":{"b c":{"x":1}}})"},
      {"a = \"it's\"\nb = ' # not a string\n", R"(TOML.parse: line 2: unsupported value `'`)"},
      // Unicode white space around a line is trimmed; a byte-order mark is not white space.
      {"\xE2\x80\x83" "a = 1\xC2\xA0\n", R"({"a":1})"},
  };
  // EXPECT rather than ASSERT, so one wrong row doesn't hide the results of the rows after it.
  for (const Row& row : rows) EXPECT_EQ(as_json(row.text), row.json) << row.text;
}

// Each row pins the exact message and its line number, which also fixes which of several possible
// complaints wins.
TEST(TomlRead, Errors) {
  struct Row {
    std::string text, message;
  };
  // For bare or single-quoted text, the wording depends on its characters: the rows holding a `.`
  // or an `e` are reported as invalid floats (`yes`, `none`, `'hello'`), those without either as
  // unsupported values (`no`, `inf`, `'x'`). Brackets matter too: `["]"` doesn't end in `]` and so
  // is no array at all, whereas `["x]` does, but its last bracket lies inside the open string,
  // leaving the array unterminated.
  const Row rows[] = {
      {"a = 1\na = 2", "line 2: duplicate key `a`"},
      {"a.b = 1\na = 2", "line 2: duplicate key `a`"},
      {"a = 1\na.b = 2", "line 2: `a` is already a scalar value"},
      {"[t]\nx = 1\n[t]\nx = 2", "line 4: duplicate key `x`"},
      {"[t]\n[t.x]\n[t]\nx = 1", "line 4: duplicate key `x`"},
      {"[[a]]\n[a]", "line 2: `a` is already a scalar value"},
      {"[[a]]\n[[a.b]]", "line 2: `a` is already a scalar value"},  // no array of tables below another
      {"x = 1\n[[x]]", "line 2: `x` is already a non-array value"},
      {"[x]\n[[x]]", "line 2: `x` is already a non-array value"},
      {"a = [\n1,\n]", "line 1: unsupported value `[`"},
      {"a = 9223372036854775808", "line 1: unsupported value `9223372036854775808`"},
      {"a = 0x1F", "line 1: unsupported value `0x1F`"},
      {"a =", "line 1: unsupported value ``"},
      {"a = no", "line 1: unsupported value `no`"},
      {"a = null", "line 1: unsupported value `null`"},
      {"a = inf", "line 1: unsupported value `inf`"},
      {"a = nan", "line 1: unsupported value `nan`"},
      {"a = 1979-05-27", "line 1: unsupported value `1979-05-27`"},
      {"a = yes", "line 1: invalid float `yes`"},
      {"a = none", "line 1: invalid float `none`"},
      {"a = 1e400", "line 1: non-finite floats are not supported"},
      {"a = -1.8e308", "line 1: non-finite floats are not supported"},
      {"a = 1.7976931348623159e308", "line 1: non-finite floats are not supported"},  // rounds up to infinity
      {"a = 10e308", "line 1: non-finite floats are not supported"},
      {"a = 1" + std::string(400, '0') + ".0", "line 1: non-finite floats are not supported"},
      {"a = 1e", "line 1: invalid float `1e`"},
      {"a = 1.2.3", "line 1: invalid float `1.2.3`"},
      {"a = .", "line 1: invalid float `.`"},
      {"a = 1_e_", "line 1: invalid float `1_e_`"},
      {"a = 'x'", "line 1: unsupported value `'x'`"},
      {"a = 'hello'", "line 1: invalid float `'hello'`"},
      {"a = \"x\" y", "line 1: unterminated or trailing string content"},
      {"a = \"x", "line 1: unterminated or trailing string content"},
      {"a = \"\\u0041\"", "line 1: unsupported escape `\\u`"},
      {"a = \"\\\xC3\xA9\"", "line 1: unsupported escape `\\\xC3\xA9`"},
      {"a = \"x\\", "line 1: dangling string escape"},
      {"a = [1,,2]", "line 1: unsupported value ``"},
      {"a = [1, [2]", "line 1: unterminated array value"},
      {"a = [\"]\"", "line 1: unsupported value `[\"]\"`"},
      {"a = [\"x]", "line 1: unterminated array value"},
      {"a = {x}", "line 1: expected `key = value` in inline table"},
      {"a = {x = 1,,}", "line 1: expected `key = value` in inline table"},
      {"a = {x = 1, x = 2}", "line 1: duplicate key `x`"},
      {"[]", "line 1: empty key segment"},
      {"[[]]", "line 1: empty key segment"},
      {"[a] x", "line 1: unsupported or malformed table header"},
      {"[[a]", "line 1: unsupported or malformed table header"},
      {"[a", "line 1: unsupported or malformed table header"},
      {"a..b = 1", "line 1: empty key segment"},
      {".a = 1", "line 1: empty key segment"},
      {"a. = 1", "line 1: empty key segment"},
      {"= 1", "line 1: empty key segment"},
      {"a b = 1", "line 1: invalid key segment `a b`"},
      {"\"a = 1", "line 1: expected `key = value`"},
      {"\"a\" x = 1", "line 1: unterminated or trailing string content"},
      {"\"a.b = 1", "line 1: expected `key = value`"},
      {"[\"a.b]", "line 1: unterminated quoted key"},
      {"just words", "line 1: expected `key = value`"},
      {"a] = 1", "line 1: expected `key = value`"},  // the `=` stands at depth -1
      {"x = 1\n\nbad\n", "line 3: expected `key = value`"},
      {"a = 1\n\n\n\na = 2", "line 5: duplicate key `a`"},
      {"\xEF\xBB\xBF[package]", "line 1: expected `key = value`"},
      {"\xEF\xBB\xBFname = 1", "line 1: invalid key segment `\xEF\xBB\xBFname`"},
      {"a = 1\nb = \"\xC3\x28\"", "line 2: invalid UTF-8"},
      // The key path is read before the value, and the value before it is inserted.
      {"a = 1\na b = 'x'", "line 2: invalid key segment `a b`"},
      {"a = 1\na = 'x'", "line 2: unsupported value `'x'`"},
  };
  for (const Row& row : rows) {
    auto parsed = toml_parse_text(row.text);
    // Must be ASSERT: error() on the next line is only meaningful for a refused text.
    ASSERT_FALSE(parsed) << row.text;
    // The common prefix is added here, so rows hold only the part that differs.
    EXPECT_EQ(parsed.error(), "TOML.parse: " + row.message) << row.text;
  }
}

// Nesting is bounded like JSON's: a value may sit inside at most 128 tables
// and arrays, counting the sections and dotted keys above it.
TEST(TomlRead, DepthLimit) {
  // Builds `levels` empty arrays nested in one another: arrays(2) is `a = [[]]`.
  auto arrays = [](size_t levels) { return "a = " + std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(toml_parse_text(arrays(128)));  // `a` at depth 1, the innermost array at 128
  EXPECT_EQ(toml_parse_text(arrays(129)).error(), "TOML.parse: line 1: nesting exceeds the depth limit");
  // A million brackets must end in the ordinary error. A reader that recursed through them all
  // before checking the depth would exhaust the stack here.
  EXPECT_EQ(toml_parse_text("x = 1\n" + arrays(1'000'000)).error(), "TOML.parse: line 2: nesting exceeds the depth limit");
  // The same limit through inline tables: 200 of them around a single 1, well past 128, with every
  // brace closed so that depth is the only thing to refuse.
  std::string inline_tables = "a = ";
  for (int k = 0; k < 200; ++k) inline_tables += "{b = ";
  inline_tables += "1" + std::string(200, '}');
  EXPECT_EQ(toml_parse_text(inline_tables).error(), "TOML.parse: line 1: nesting exceeds the depth limit");

  // Joins `segments` copies of `k` with dots. The first stands without a dot, so the loop starts
  // at 1: path(3) is `k.k.k`.
  auto path = [](size_t segments) {
    std::string p = "k";
    for (size_t k = 1; k < segments; ++k) p += ".k";
    return p;
  };
  EXPECT_TRUE(toml_parse_text(path(128) + " = 1"));
  EXPECT_EQ(toml_parse_text(path(129) + " = 1").error(), "TOML.parse: line 1: nesting exceeds the depth limit");
  // Every segment is still checked, in order, however long the path.
  EXPECT_EQ(toml_parse_text(path(100000) + ".a b = 1").error(), "TOML.parse: line 1: invalid key segment `a b`");
  // The empty segment comes after 100000 valid ones, yet it is reported instead of the depth, in
  // headers just as in dotted keys.
  EXPECT_EQ(toml_parse_text("[" + path(100000) + "..x]").error(), "TOML.parse: line 1: empty key segment");
  EXPECT_EQ(toml_parse_text(path(1000000) + " = 1").error(), "TOML.parse: line 1: nesting exceeds the depth limit");
  EXPECT_TRUE(toml_parse_text("[" + path(128) + "]"));
  EXPECT_EQ(toml_parse_text("[" + path(129) + "]").error(), "TOML.parse: line 1: nesting exceeds the depth limit");
  EXPECT_EQ(toml_parse_text("[" + path(128) + "]\nx = 1").error(), "TOML.parse: line 2: nesting exceeds the depth limit");
  EXPECT_TRUE(toml_parse_text("[[" + path(127) + "]]"));  // the array at 127, its table at 128
  EXPECT_EQ(toml_parse_text("[[" + path(128) + "]]").error(), "TOML.parse: line 1: nesting exceeds the depth limit");
  // Section and value depth add up: 100 header segments and 29 arrays put the innermost array at
  // 129. With 28, as in the next check, it sits at exactly 128.
  EXPECT_EQ(toml_parse_text("[" + path(100) + "]\nx = " + std::string(29, '[') + std::string(29, ']')).error(),
            "TOML.parse: line 2: nesting exceeds the depth limit");
  EXPECT_TRUE(toml_parse_text("[" + path(100) + "]\nx = " + std::string(28, '[') + std::string(28, ']')));
  // What the reader accepts converts to JSON that the JSON reader accepts.
  auto deepest = toml_parse_text(arrays(128));
  std::string json;
  write_json_node(json, toml_to_json_value(deepest.value()));
  EXPECT_TRUE(json_parse(json));
}

TEST(TomlWrite, DocumentAndInlineForms) {
  // Within a table, plain entries come first and subtables after them, each sorted by key. So the
  // inline `dep` turns into a section placed after `[db]`, and `flags` precedes `port`.
  EXPECT_EQ(document("name = \"Ada\"\ndep = { version = \"1.2.0\" }\n[db]\nport = 5432\nflags = [true, false]\n"),
            "name = \"Ada\"\n\n[db]\nflags = [true, false]\nport = 5432\n\n[dep]\nversion = \"1.2.0\"\n");
  // Arrays of tables aren't written back as `[[package]]` sections; they become one inline array
  // among the plain entries.
  EXPECT_EQ(document("[[package]]\nname = \"root\"\n[[package]]\nname = \"dep\"\n"),
            "package = [{name = \"root\"}, {name = \"dep\"}]\n");
  // The quotes around `a.b` must survive writing, since a bare `a.b` would read back as a key `b`
  // inside a table `a`.
  EXPECT_EQ(document("\"a.b\" = 1\nplain.child = \"x\"\n"), "\"a.b\" = 1\n\n[plain]\nchild = \"x\"\n");
  EXPECT_EQ(document("\"\" = 1"), "\"\" = 1\n");
  EXPECT_EQ(document(""), "");
  // Every table gets a header, empty ones and those holding only tables too.
  EXPECT_EQ(document("[a.b.c]\n[e]\n"), "[a]\n\n[a.b]\n\n[a.b.c]\n\n[e]\n");
  // A segment that needs quotes gets them in every header it appears in, and only that segment:
  // `z` stays bare.
  EXPECT_EQ(document("x = 1\n[\"k y\".z]\nw = \"a\\\"b\\\\c\\n\\r\\td\""),
            "x = 1\n\n[\"k y\"]\n\n[\"k y\".z]\nw = \"a\\\"b\\\\c\\n\\r\\td\"\n");
  std::string inline_form;
  // The inline form has no sections, so the table made by the dotted key `b.c` appears in braces.
  // The float keeps its text, 2.50 and not 2.5.
  write_toml_inline(inline_form, toml_parse_text("a = [1, 2.50, \"x\", {}, []]\nb.c = true").value());
  EXPECT_EQ(inline_form, "{a = [1, 2.50, \"x\", {}, []], b = {c = true}}");
  std::string not_a_table;
  // The unchecked writer accepts a root that isn't a table and writes it inline with a newline.
  // toml_stringify refuses the same value.
  write_toml_document(not_a_table, from_json("[1,2]"));
  EXPECT_EQ(not_a_table, "[1, 2]\n");
}

TEST(TomlWrite, DocumentsReadBack) {
  // These texts aim at what could be misread on the way back: empty and quoted keys, `#`, `[x]`
  // and `=` inside strings, tables nested in arrays, empty sections and a negative zero.
  const std::string texts[] = {
      "name = \"Ada\"\ndep = { version = \"1.2.0\" }\n[db]\nport = 5432\nflags = [true, false]\n",
      "[[package]]\nname = \"root\"\n[[package]]\nname = \"dep\"\nmeta.x = 1\n",
      "\"a.b\" = 1\nplain.child = \"x\"\n\"\" = { \"#\" = \"# \\\"[x]\\\" = 1\" }\n",
      "a = [[], [{}], {b = [1.5e3, -2, \"\\t\"]}]\n[t.\"u v\".w]\n[t]\nk-1 = -0.0\n",
  };
  for (const std::string& text : texts) {
    auto first = toml_parse_text(text);
    ASSERT_TRUE(first) << text;
    auto written = toml_stringify(first.value());
    ASSERT_TRUE(written) << text;
    auto second = toml_parse_text(written.value());
    ASSERT_TRUE(second) << written.value();
    std::string a, b;
    // The trees are compared as JSON because the written TOML may differ from the source in order
    // and layout. Float texts are carried over, so a change from 1.5e3 to 1500.0 would also show.
    write_json_node(a, toml_to_json_value(first.value()));
    write_json_node(b, toml_to_json_value(second.value()));
    EXPECT_EQ(a, b) << written.value();
  }
}

// Texts the writer can produce but the reader refuses are refused by
// stringify up front.
TEST(TomlWrite, StringifyRefusesWhatDoesNotReadBack) {
  EXPECT_EQ(toml_stringify(from_json("[1, 2]")).error(), "TOML.stringify: $: a TOML document must be a table");
  EXPECT_EQ(toml_stringify(from_json("\"x\"")).error(), "TOML.stringify: $: a TOML document must be a table");
  // The number exceeds the 64-bit maximum 9223372036854775807, so it converts to a Float whose
  // text has neither a point nor an exponent. The reader takes such text for an integer and
  // refuses it as too large, which is what stringify has to foresee.
  TomlValue big = from_json(R"({"x":12345678901234567890})");
  EXPECT_EQ(big.find("x")->kind(), TomlKind::Float);
  std::string unchecked;
  write_toml_document(unchecked, big);
  EXPECT_EQ(unchecked, "x = 12345678901234567890\n");
  EXPECT_EQ(toml_parse_text(unchecked).error(), "TOML.parse: line 1: unsupported value `12345678901234567890`");
  EXPECT_EQ(toml_stringify(big).error(),
            "TOML.stringify: $.x: float `12345678901234567890` cannot be written as a TOML float");
  // The path in the message starts at `$` and adds `.key` for a table entry and `[index]`, counted
  // from 0, for an array item.
  EXPECT_EQ(toml_stringify(from_json(R"({"a":{"b":[1,{"c":-99999999999999999999}]}})")).error(),
            "TOML.stringify: $.a.b[1].c: float `-99999999999999999999` cannot be written as a TOML float");
  // Plain entries are written before tables, and the first in output order is named.
  EXPECT_EQ(toml_stringify(from_json(R"({"a":{"x":10000000000000000001},"b":[10000000000000000000]})")).error(),
            "TOML.stringify: $.b[0]: float `10000000000000000000` cannot be written as a TOML float");
  // An exponent is enough to make the text a TOML float, so a large value alone is no ground for
  // refusal.
  EXPECT_EQ(toml_stringify(from_json(R"({"a":{"x":1e99}})")).value(), "[a]\nx = 1e99\n");
}

TEST(TomlJson, Conversions) {
  EXPECT_EQ(as_json("a = 5\nb = 1.50\nc = 2.0"), R"({"a":5,"b":1.50,"c":2.0})");
  // `5.` and `+.5e1` aren't valid JSON numbers, so the conversion has to repair their text, to 5.0
  // and 0.5e1, without computing a new value.
  JsonValue converted = toml_to_json_value(toml_parse_text("a = 5\nb = 1.50\nc = 2.0\nd = 5.\ne = +.5e1").value());
  EXPECT_EQ(converted.find("a")->number_int(), 5);
  // number_int goes by the value and not the spelling: 1.50 has a fraction and gives nothing,
  // while 2.0 gives 2 and 0.5e1 gives 5.
  EXPECT_EQ(converted.find("b")->number_int(), std::nullopt);
  EXPECT_EQ(converted.find("c")->number_int(), 2);
  EXPECT_EQ(converted.find("d")->number_lexeme(), "5.0");
  EXPECT_EQ(converted.find("d")->number_int(), 5);
  EXPECT_EQ(converted.find("e")->number_lexeme(), "0.5e1");
  EXPECT_EQ(converted.find("e")->number_int(), 5);

  struct Row {
    std::string json, error;
  };
  // All of these are valid JSON, so the refusal comes from the conversion and not the parser. A
  // null is found at any depth, here inside an object inside an array.
  const Row refused[] = {
      {"null", "TOML.fromJson: TOML has no null value"},
      {R"({"a":[1,{"b":null}]})", "TOML.fromJson: TOML has no null value"},
      {"1e999", "TOML.fromJson: number is not representable as a finite TOML float"},
      {"[-1E+400]", "TOML.fromJson: number is not representable as a finite TOML float"},
  };
  for (const Row& row : refused) EXPECT_EQ(json_to_toml_value(json_parse(row.json).value()).error(), row.error);
  // `0x10` is not JSON, so the value is built directly instead of parsed. Its message lacks the
  // word "finite", which sets malformed text apart from overflow.
  EXPECT_EQ(json_to_toml_value(JsonValue::number("0x10")).error(),
            "TOML.fromJson: number is not representable as a TOML float");

  TomlValue arr = from_json("[1, 2]");
  EXPECT_EQ(arr.kind(), TomlKind::Array);
  EXPECT_EQ(from_json("1.0").as_float_text(), "1.0");
  // The spelling decides the kind: 1e2 is a whole number but has an exponent, so it is a Float,
  // while -0 has neither point nor exponent and is an Integer.
  EXPECT_EQ(from_json("1e2").kind(), TomlKind::Float);
  EXPECT_EQ(from_json("-0").kind(), TomlKind::Integer);
  // Underflow is no error: 1e-400 rounds to zero, which is finite, and the original text is kept.
  EXPECT_EQ(from_json("1e-400").as_float_text(), "1e-400");
  // JSON-form float texts come back unchanged.
  for (std::string text : {"-0.0", "1E+5", "0.5e-3", "12345678901234567890", "1e-400"}) {
    std::string out;
    write_json_node(out, toml_to_json_value(from_json(text)));
    EXPECT_EQ(out, text);
  }
}

// No time is measured; the sizes are chosen so that quadratic work per item, key or `[[p]]` header
// would make the run conspicuously slow.
TEST(TomlRead, LargeDocumentsStayLinear) {
  std::string text = "w = [";
  // The loop leaves a comma before the closing bracket, which the reader allows in arrays.
  for (int i = 0; i < 500000; ++i) text += "1, ";
  text += "]\n";
  // These keys must precede the `[[p]]` headers, or they would land in the last `p` table instead
  // of the root.
  for (int i = 0; i < 200000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 50000; ++i) text += "[[p]]\nname = \"n" + std::to_string(i) + "\"\n";
  auto parsed = toml_parse_text(text);
  ASSERT_TRUE(parsed);
  // Root entries: `w`, the 200000 `k` keys and one `p`, because all 50000 headers append to the
  // same array.
  EXPECT_EQ(parsed.value().entries().size(), 200002u);
  EXPECT_EQ(parsed.value().find("p")->items().size(), 50000u);
  EXPECT_EQ(parsed.value().find("w")->items().size(), 500000u);
}

}  // namespace
}  // namespace quarn::data
