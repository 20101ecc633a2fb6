// Forming written annotations: builtin names and their argument counts,
// literal types, structural records, function types, unions, name order and
// qualified names.
#include <gtest/gtest.h>

#include "check_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// `type` is the displayed form of the result, and `?4294967295` is how the error variable
// displays. A case may have both a usable type and diagnostics, since some mistakes are reported
// without losing the type.
struct FormCase {
  std::string_view annotation;
  std::string_view type;
  Lines diagnostics;
};

// `form` turns an annotation into a `Probe`, so the same loop serves annotations that go through
// the parser and literals that bypass it.
template <size_t N, class Form>
void expect_forms(const FormCase (&cases)[N], Form&& form) {
  for (const FormCase& c : cases) {
    Probe p = form(c.annotation);
    EXPECT_EQ(p.display, c.type) << c.annotation;
    EXPECT_EQ(p.diagnostics, c.diagnostics) << c.annotation;
  }
}

Probe probe_alone(std::string_view annotation) { return probe(annotation); }

// A wrong argument count has two outcomes. `Map`, `Array` and `Option` turn into the error
// variable, while names that take no arguments, such as `int` or `Path`, drop them and keep their
// type. A bad key is only reported: the map or set type survives.
TEST(Form, BuiltinNamesAndCounts) {
  const FormCase cases[] = {
      {"int", "int", {}},
      {"()", "()", {}},
      {"Map<string>", "?4294967295", {"QRN5022 `Map` `Map` takes 2 type arguments, found 1"}},
      {"Array<int, int>", "?4294967295", {"QRN5022 `Array` `Array` takes 1 type argument, found 2"}},
      {"Option", "?4294967295", {"QRN5022 `Option` `Option` takes 1 type argument, found 0"}},
      {"Result<int, string>", "Result<int, string>", {}},
      {"int<string>", "int", {"QRN5022 `int` primitive type `int` takes no type arguments"}},
      {"Regex<int>", "Regex", {"QRN5022 `Regex` `Regex` takes no type arguments"}},
      {"Path<int>", "Path", {"QRN5022 `Path` `Path` takes no type arguments"}},
      {"JSONValue<int>", "JSONValue", {"QRN5022 `JSONValue` `JSONValue` takes no type arguments"}},
      {"Map<(int) -> int, string>",
       "Map<(int) -> int, string>",
       {"QRN5007 `Map` function value is not a valid Map/Set key (function keys are not supported yet)"}},
      {"Set<Array<ByteBuffer>>",
       "Set<Array<ByteBuffer>>",
       {"QRN5007 `Set` ByteBuffer is not a valid Map/Set key (mutable byte buffer keys are not supported yet)"}},
      {"Map<string, Map<int, int>>", "Map<string, Map<int, int>>", {}},
      // arguments of a malformed constructor are not formed
      {"Map<Array<int, int>>", "?4294967295", {"QRN5022 `Map` `Map` takes 2 type arguments, found 1"}},
      // a written File is the builtin file type
      {"File", "File", {}},
      {"Foo<int>", "Foo<int>", {}},
  };
  expect_forms(cases, probe_alone);
}

// Types are compared here rather than their display, because an opaque name displays as written
// too and would look the same.
TEST(Form, FileIsTheBuiltinFileType) {
  Module m = with_version("let f: File = 0\nlet g: Option<File> = 0\n");
  EXPECT_EQ(m.form_let("f"), Type::leaf(Kind::File));
  EXPECT_EQ(m.form_let("g"), Type::ctor(CtorKind::Option, {Type::leaf(Kind::File)}));
}

// The literal text alone is the module source here: the parser's literal
// types are a subset of what forming accepts (signs, underscores, exponents).
Probe literal(std::string_view text) {
  Former f = Former::seed(text, syntax::CURRENT);
  // The literal node carries no value. Forming reads the text under the span, which therefore has
  // to cover the whole source.
  syntax::Type written{syntax::TypeKind::Literal{}, diag::Span{{0}, 0, static_cast<uint32_t>(text.size())}};
  Type t = f.form(written, TypeEnv{});
  return Probe{display(t), diag_lines(f.diagnostics, text)};
}

// Integers are normalised, so `1_000` becomes `1000` and `+5` becomes `5`, but floats keep their
// spelling, as `1_0.5` shows. The integer cases test both ends of the signed 64-bit range and the
// first value beyond each.
TEST(Form, LiteralTypes) {
  const FormCase cases[] = {
      {"\"a\\n\"", "\"a\\n\"", {}},  // escapes stay as written
      {"1_000", "1000", {}},
      {"-5", "-5", {}},
      {"+5", "5", {}},
      {"1e3", "1e3", {}},
      {"1_0.5", "1_0.5", {}},
      {"true", "true", {}},
      {"null", "null", {}},
      {"-9223372036854775808", "-9223372036854775808", {}},
      {"9223372036854775807", "9223372036854775807", {}},
      {"9223372036854775808",
       "?4294967295",
       {"QRN5022 `9223372036854775808` integer literal type `9223372036854775808` is out of range"}},
      {"-9223372036854775809",
       "?4294967295",
       {"QRN5022 `-9223372036854775809` integer literal type `-9223372036854775809` is out of range"}},
      {"+", "?4294967295", {"QRN5022 `+` integer literal type `+` is out of range"}},
      {"0x1F", "?4294967295", {"QRN5022 `0x1F` integer literal type `0x1F` is out of range"}},
  };
  expect_forms(cases, literal);
  // Through the parser: the written text is what the type keeps.
  EXPECT_EQ(probe("1.50").display, "1.50");
  // Equal numbers written differently stay apart, because a float literal type is its text.
  EXPECT_NE(probe("1.5").display, probe("1.50").display);
  EXPECT_EQ(probe("\"q\\\"\"").display, "\"q\\\"\"");
  EXPECT_EQ(probe("42").display, "42");
}

// Record fields are sorted by name, and of two with the same name the first written one stays. A
// misplaced variadic parameter is reported and moved to the end. Unions are sorted and lose exact
// duplicates, but `int | 1` keeps the literal beside the type that includes it.
TEST(Form, RecordsFunctionsUnions) {
  const FormCase cases[] = {
      {"{ b: int, a: string, b: bool }",
       "{ a: string, b: int }",
       {"QRN5022 `b: bool` record type declares field `b` twice"}},
      {"{ b: int, a: string }", "{ a: string, b: int }", {}},
      {"(...int, string) -> bool",
       "(string, ...int) -> bool",
       {"QRN5024 `(...int, string) -> bool` a variadic function-type parameter must be final"}},
      {"(int, ...string) -> ()", "(int, ...string) -> ()", {}},
      {"string | int | string", "int | string", {}},
      {"int | 1", "int | 1", {}},
      {"1 | 1", "1", {}},
  };
  expect_forms(cases, probe_alone);
}

TEST(Form, ManyRecordFieldsSortStably) {
  std::string ann = "{ ";
  // The fields are written from `f159` down to `f100`, the reverse of their sorted order, and then
  // `f100` comes again as a string.
  for (int i = 59; i >= 0; --i) ann += "f" + std::to_string(100 + i) + ": int, ";
  ann += "f100: string }";
  Probe p = probe(ann);
  // The first 30 characters end just after `f102: `. They show `f100` as `int`, so the earlier of
  // the two equal names won. A sort that swapped equal names could keep the string and report the
  // wrong field.
  EXPECT_EQ(p.display.substr(0, 30), "{ f100: int, f101: int, f102: ");
  EXPECT_EQ(p.diagnostics, (Lines{"QRN5022 `f100: string` record type declares field `f100` twice"}));
}

// The environment is consulted before the builtin names, so a parameter called `int` hides the
// primitive.
TEST(Form, TypeParametersComeFirst) {
  Module m = with_version("let a: T<int> = 0\nlet b: int = 0\nlet c: Array<T> = 0\n");
  TypeEnv env;
  env.put("T", Type::param("T", 1, "source:0:0:1"));
  env.put("int", Type::param("int", 2, "source:0:0:1"));  // the word is not reserved
  // The extra argument is reported, yet the result is still the parameter and not the error
  // variable.
  EXPECT_EQ(m.former->form(m.annotation("a"), env), Type::param("T", 1, "source:0:0:1"));
  EXPECT_EQ(m.former->form(m.annotation("b"), env), Type::param("int", 2, "source:0:0:1"));
  EXPECT_EQ(m.former->form(m.annotation("c"), env), Type::ctor(CtorKind::Array, {Type::param("T", 1, "source:0:0:1")}));
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5022 `T` type parameter `T` takes no type arguments"}));
}

// The name is kept whole with its argument, and nothing is reported.
TEST(Form, QualifiedWithoutModuleContextIsOpaque) {
  Probe p = probe("m.T<int>");
  EXPECT_EQ(p.display, "m.T<int>");
  EXPECT_TRUE(p.diagnostics.empty());
}

// Both calls give the error variable, but one diagnostic remains: the one from `form`. Two lines
// would mean that `form_again` had kept its own.
TEST(Form, FormAgainDropsItsDiagnostics) {
  Module m = with_version("let a: Map<int> = 0\n");
  EXPECT_EQ(m.former->form(m.annotation("a"), TypeEnv{}), Type::error_var());
  EXPECT_EQ(m.former->form_again(m.annotation("a"), TypeEnv{}), Type::error_var());
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5022 `Map` `Map` takes 2 type arguments, found 1"}));
}

}  // namespace
}  // namespace quarn::check
