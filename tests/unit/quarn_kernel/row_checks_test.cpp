// The row field checks, their shared messages, and the schema registry.
#include <gtest/gtest.h>

#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/row_checks.h"

namespace quarn::kernel {
namespace {

// Small JSON values go through the field checks, and edited registry texts through the registry
// check, with the exact message compared each time. The `message_of` overloads bring both result
// types down to one string in which empty means accepted. The registry cases start from the
// built-in constant and make one change to a copy, so a refusal can be traced to that change.
std::string message_of(const Check& c) { return c ? *c : ""; }
// A `Checked<T>` is true on success, while a `Check` is true when it holds an error, so the
// condition is the reverse of the one above. The accepted value is dropped here; tests that need
// it call `value()`.
template <class T>
std::string message_of(const Checked<T>& c) {
  return c ? "" : c.error();
}

// Literals are written without the final LF that canonical JSON requires, so it is added here.
// They must be canonical otherwise, since the first parsed value is read even after a failed
// expectation.
JsonValue row(std::string_view json) {
  auto parsed = validate(std::string(json) + "\n", false);
  EXPECT_TRUE(parsed) << json;
  return parsed.value().front();
}

TEST(RowChecks, EveryCheckRequiresAnObjectFirst) {
  const std::string not_object = "canonical schema row must be an object";
  static constexpr std::string_view kNames[] = {"a"};
  // The shape of the row is judged before the field is looked up, so none of these values is
  // reported as lacking `a`.
  for (std::string_view json : {"[1]", "\"a\"", "null", "7"}) {
    JsonValue v = row(json);
    EXPECT_EQ(message_of(object_fields(v)), not_object);
    EXPECT_EQ(message_of(exact_fields(v, kNames)), not_object);
    EXPECT_EQ(message_of(value_field(v, "a")), not_object);
    EXPECT_EQ(message_of(string_field(v, "a")), not_object);
    EXPECT_EQ(message_of(boolean_field(v, "a")), not_object);
    EXPECT_EQ(message_of(unsigned_field(v, "a")), not_object);
    EXPECT_EQ(message_of(array_field(v, "a")), not_object);
  }
}

TEST(RowChecks, ExactFieldsListsBothKeyLists) {
  static constexpr std::string_view kAB[] = {"a", "b"};
  EXPECT_EQ(message_of(exact_fields(row(R"({"a":1,"b":2})"), kAB)), "");
  EXPECT_EQ(message_of(exact_fields(row(R"({"a":1,"b":2,"c":3})"), kAB)),
            R"(schema fields differ: expected ["a", "b"], found ["a", "b", "c"])");
  EXPECT_EQ(message_of(exact_fields(row("{}"), kAB)), R"(schema fields differ: expected ["a", "b"], found [])");
  // The number of keys is right here, so only a comparison of the names themselves can refuse this
  // row.
  EXPECT_EQ(message_of(exact_fields(row(R"({"a":1,"c":2})"), kAB)),
            R"(schema fields differ: expected ["a", "b"], found ["a", "c"])");
}

TEST(RowChecks, UnsignedFieldJudgesTheSpelling) {
  struct Case {
    JsonValue value;
    std::string error;  // empty: accepted
    uint64_t expected = 0;
  };
  const std::string unsigned_msg = "schema field `n` must be unsigned";
  const std::string integer_msg = "schema field `n` must be an integer";
  // 18446744073709551615 is the largest 64-bit value and is accepted; one more is refused rather
  // than wrapping to 0. `1.0` and `1e3` are whole numbers in value but are refused for their
  // spelling. Values that are not numbers at all get the other message.
  const Case cases[] = {
      {JsonValue::number("0"), "", 0},
      {JsonValue::number("7"), "", 7},
      {JsonValue::number("18446744073709551615"), "", UINT64_MAX},
      {JsonValue::number("18446744073709551616"), unsigned_msg},
      {JsonValue::number("99999999999999999999999"), unsigned_msg},
      {JsonValue::number("-1"), unsigned_msg},
      {JsonValue::number("-7"), unsigned_msg},
      {JsonValue::number("1.0"), unsigned_msg},
      {JsonValue::number("1e3"), unsigned_msg},
      {JsonValue::string("7"), integer_msg},
      {JsonValue::null(), integer_msg},
      {JsonValue::boolean(true), integer_msg},
  };
  for (const Case& c : cases) {
    // The value is put into the object directly, without passing through `validate`, so the check
    // sees the spelling exactly as the case gives it.
    auto got = unsigned_field(JsonValue::object({{"n", c.value}}), "n");
    EXPECT_EQ(message_of(got), c.error) << c.value.number_lexeme();
    if (c.error.empty() && got) {
      EXPECT_EQ(got.value(), c.expected);
    }
  }
  EXPECT_EQ(message_of(unsigned_field(row("{}"), "n")), integer_msg);
}

TEST(RowChecks, TypedFieldsNameTheField) {
  JsonValue v = row(R"({"a":[1],"b":true,"s":"x"})");
  EXPECT_EQ(string_field(v, "s").value(), "x");
  EXPECT_EQ(message_of(string_field(v, "a")), "schema field `a` must be a string");
  // For the typed checks an absent field reads like one of the wrong type. `value_field` has no
  // type to ask for, so it is the one that says the field is missing.
  EXPECT_EQ(message_of(string_field(v, "zz")), "schema field `zz` must be a string");
  EXPECT_EQ(boolean_field(v, "b").value(), true);
  EXPECT_EQ(message_of(boolean_field(v, "s")), "schema field `s` must be a boolean");
  EXPECT_EQ(array_field(v, "a").value().size(), 1u);
  EXPECT_EQ(message_of(array_field(v, "b")), "schema field `b` must be an array");
  EXPECT_EQ(message_of(value_field(v, "q")), "schema row is missing `q`");
  EXPECT_EQ(value_field(v, "b").value()->as_bool(), true);
}

TEST(RowChecks, Sha256FormAcceptsEitherCase) {
  const std::string hex64(64, 'a');
  struct Case {
    std::string text;
    std::string error;
  };
  // The prefix is judged before the digits and must be lower case, so `SHA256:` with 64 good
  // digits is refused for its identity, and the empty text fails in the same way. A wrong length
  // and a wrong character share one message: 63 digits and a `g` make 64 characters but are still
  // refused.
  const Case cases[] = {
      {"sha256:" + hex64, ""},
      {"sha256:" + std::string(64, 'F'), ""},
      {"sha256:" + std::string(63, 'a'), "label must contain exactly 64 hexadecimal digits"},
      {"sha256:" + std::string(65, 'a'), "label must contain exactly 64 hexadecimal digits"},
      {"sha256:" + std::string(63, 'a') + "g", "label must contain exactly 64 hexadecimal digits"},
      {"SHA256:" + hex64, "label must use a sha256: identity"},
      {"md5:" + hex64, "label must use a sha256: identity"},
      {"", "label must use a sha256: identity"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(validate_sha256(c.text, "label")), c.error) << c.text;
}

TEST(SchemaRegistry, ConstantChecksItself) {
  const std::string& text = compiler_schema_registry();
  // The length counts the final LF. It also notices a change of length in the middle of the text,
  // which the two comparisons below do not cover.
  EXPECT_EQ(text.size(), 1230u);
  EXPECT_TRUE(text.starts_with(R"({"canonicalJson":"quarn.canonical-json/v1","schemas":[{"files":["request.json"],)"));
  EXPECT_TRUE(text.ends_with(R"({"files":[],"identity":"quarn.compiler.comparison/v1","phase":"comparison"}]})"
                             "\n"));
  EXPECT_EQ(validate_schema_registry(), std::nullopt);
}

TEST(SchemaRegistry, DriftIsRefused) {
  const std::string text = compiler_schema_registry();
  // Replaces the first occurrence in a copy. `from` must occur in the registry, because `replace`
  // throws when `find` gives npos.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // The last entry of the array together with the comma before it, so that both removing it and
  // adding another entry after it leave well-formed JSON.
  const std::string comparison = R"(,{"files":[],"identity":"quarn.compiler.comparison/v1","phase":"comparison"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // A removed, an added and a renamed identity all give the same drift message. `schemaz` still
  // sorts after `canonicalJson`, so that text keeps its key order and gets as far as the field
  // check.
  const Case cases[] = {
      {replaced("quarn.canonical-json/v1", "quarn.canonical-json/v2"),
       "compiler schema registry has the wrong canonical JSON identity"},
      {replaced(comparison, ""), "compiler schema registry identity set drifted"},
      {replaced(comparison, comparison + R"(,{"files":[],"identity":"quarn.compiler.extra/v1","phase":"x"})"),
       "compiler schema registry identity set drifted"},
      {replaced("quarn.compiler.typed/v1", "quarn.compiler.typed/v2"), "compiler schema registry identity set drifted"},
      {replaced(R"({"files":["request.json"],)", R"(7,{"files":["request.json"],)"),
       "canonical schema row must be an object"},
      {replaced(R"("schemas")", R"("schemaz")"),
       R"(schema fields differ: expected ["canonicalJson", "schemas"], found ["canonicalJson", "schemaz"])"},
      {text.substr(0, text.size() - 1), "canonical JSON requires LF lines and one final LF"},
  };
  // Acceptance becomes an empty string here, which matches no case, so a changed text that gets
  // through fails the test.
  for (const Case& c : cases) EXPECT_EQ(validate_schema_registry_text(c.text).value_or(""), c.error);
}

TEST(SchemaRegistry, PathsNameTheirSchemas) {
  EXPECT_EQ(schema_for_path("tokens.jsonl"), "quarn.compiler.tokens/v1");
  EXPECT_EQ(schema_for_path("quarn-observation.json"), "quarn.compiler.observation-bundle/v1");
  EXPECT_EQ(schema_for_path("provenance.json"), "quarn.compiler.bootstrap-provenance/v1");
  EXPECT_EQ(schema_for_path("sources/000012.qrn"), "quarn.source/utf8");
  EXPECT_EQ(schema_for_path("sources/notes.txt"), "");
  EXPECT_EQ(schema_for_path("rust/main.rs"), "");
  // The part between the directory and the extension need not be a number. The extension does
  // count, as `sources/notes.txt` above gets no schema.
  EXPECT_EQ(schema_for_path("sources/*.qrn"), "quarn.source/utf8");
  EXPECT_EQ(schema_for_path("extra.json"), "");
}

}  // namespace
}  // namespace quarn::kernel
