// Declarations: functions, type parameters and bounds, aliases, constants,
// records, enums, newtypes, impls, protocols, and the contextual head tests
// of each language line.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace quarn::parser {
namespace {

using namespace testing;
using namespace syntax;

// Parses declarations at chosen language lines and checks the rendered tree, the diagnostics and
// selected spans. The tables cover accepted forms, the language line at which a form begins, and
// recovery after a broken declaration. Below them, several tests parse one source again and read
// fields that the rendering does not show, with `only_function` fetching the first item, which
// must be a function. It returns a reference into the `ParseOutput`, so the output has to outlive
// it. Two kinds of failure recur: a word such as `record` whose head test fails is read as a plain
// name, while a declaration that fails later is dropped and parsing goes on after a skip.
const FunctionDecl& only_function(const ParseOutput& out) {
  return out.program.items[0].kind.get<StmtKind::Function>().value;
}

// A parameter without a type fails at the token where `:` should stand. In `function f(a) {}` that
// is the `)` at 12..13: the function is dropped, the file loop reports the same `)` twice and
// passes it, and `{}` remains as a block of its own. A trailing comma is fine in this list, unlike
// in type parameter lists.
TEST(ParserFunctions, Parameters) {
  expect_cases({
      {"function f(self, x: int) -> int { x }", V511, "Function(f(self: self, x: int) -> int, Block[tail=x])"},
      // `self` is special only as the first, non-variadic, untyped parameter.
      {"function f(x: int, self) {}", V511, "Block[]",
       {"QRN2001 23..24 expected `:`", "QRN2001 23..24 expected an expression", "QRN2001 23..24 expected a statement"}},
      {"function f(self: int) {}", V511, "Function(f(self: int), Block[])"},
      {"function f(...xs: int) {}", V511, "Function(f(...xs: int), Block[])"},
      {"function f(a: int = 1,) {}", V511, "Function(f(a: int = 1), Block[])"},
      {"function f(a: int = 1, ...rest: string) -> Unit {}", V511,
       "Function(f(a: int = 1, ...rest: string) -> Unit, Block[])"},
      {"function f(a) {}", V511, "Block[]",
       {"QRN2001 12..13 expected `:`", "QRN2001 12..13 expected an expression", "QRN2001 12..13 expected a statement"}},
      {"function (a: int) {}", V511, "", {"QRN2001 9..10 expected a function name"}},
      {"function f(a: int) -> - {}", V511, "", {"QRN2001 22..23 expected a type"}},
  });

  std::string_view src = "function f(self, ...xs: int) {}";
  ParseOutput out = parse_at(src, V511);
  const FunctionDecl& f = only_function(out);
  // An untyped `self` still gets a type node, so code reading `ty` needs no special case. It is a
  // named type that borrows the span of the parameter name, which is why the table shows `self:
  // self`.
  const Type& self_ty = f.params[0].ty;
  EXPECT_TRUE(self_ty.kind.is<TypeKind::Named>());
  EXPECT_EQ(self_ty.span, f.params[0].name.span);
  EXPECT_EQ(self_ty.kind.get<TypeKind::Named>().name.span, f.params[0].name.span);
  // The span of a variadic parameter starts at the dots, not at the name.
  EXPECT_EQ(text_of(src, f.params[1].span), "...xs: int");
  EXPECT_TRUE(f.params[1].variadic);
}

// At V53 a bound is reported at its `:` but stays in the tree, so the rendering equals that of
// V54. V511 accepts bounds as well, which places it after V54. A comma must be followed by another
// type parameter, and a `:` by at least one bound.
TEST(ParserFunctions, TypeParametersAndBounds) {
  expect_cases({
      {"function f<T: Show>(x: T) {}", V53, "Function(f<T: Show>(x: T), Block[])",
       {"QRN2001 12..13 generic protocol bounds need v5.4"}},
      {"function f<T: Show>(x: T) {}", V54, "Function(f<T: Show>(x: T), Block[])"},
      {"function f<T: Show + Eq, U>(x: T, y: U) {}", V511, "Function(f<T: Show + Eq, U>(x: T, y: U), Block[])"},
      {"function f<T,>() {}", V511, "", {"QRN2001 13..14 expected a type parameter"}},
      {"function f<T: >() {}", V511, "", {"QRN2001 14..15 expected a protocol bound"}},
  });
  ParseOutput out = parse_at("function f<T, U: Show>() {}", V511);
  const FunctionDecl& f = only_function(out);
  ASSERT_EQ(f.type_params.size(), 2u);
  // The bounds list runs parallel to the type parameters, with an empty entry for an unbounded
  // one. In `<T, U: Show>` entry 0 is empty and entry 1 holds one bound, so the same index serves
  // both lists.
  ASSERT_EQ(f.type_param_bounds.size(), 2u);
  EXPECT_TRUE(f.type_param_bounds[0].empty());
  EXPECT_EQ(f.type_param_bounds[1].size(), 1u);
  ParseOutput plain = parse_at("function f() {}", V511);
  EXPECT_TRUE(only_function(plain).type_params.empty());
  EXPECT_TRUE(only_function(plain).type_param_bounds.empty());
}

// The head test for `newtype` looks past the name. In `newtype X int` there is no `=`, so
// `newtype` becomes a plain name and the error is a missing separator at `X`, just as when V53
// meets a complete newtype. `const` and `type` do not fall back like this: they report the missing
// part itself.
TEST(ParserDeclarations, AliasesConstantsNewtypes) {
  expect_cases({
      {"type Pair<A, B> = { first: A, second: B }", V52, "TypeAlias(Pair<A, B> = {first: A, second: B})"},
      {"type T<> = int", V511, "", {"QRN2001 7..8 expected a type parameter"}},
      {"type T<A,> = int", V511, "", {"QRN2001 9..10 expected a type parameter"}},
      {"const N = 1\nconst None: int = 2", V511, "Const(N = 1); Const(None : int = 2)"},
      {"const = 1", V511, "", {"QRN2001 6..7 expected a constant name"}},
      {"newtype UserId = int\nnewtype Box<T> = T", V54, "Newtype(UserId = int); Newtype(Box<T> = T)"},
      {"newtype X int", V54, "newtype", {"QRN2001 8..9 expected a statement separator"}},
      {"newtype UserId = int", V53, "newtype", {"QRN2001 8..14 expected a statement separator"}},
  });
}

TEST(ParserDeclarations, Records) {
  // The text must match the parser's message exactly, including the ellipsis and section sign
  // written here as escapes.
  const std::string reserved_map =
      "QRN2012 7..10 `map` is reserved for the `map { \u2026 }` collection literal (\u00a76) and cannot be a record name";
  // A reserved name is reported but the record is kept, with its type parameters and fields. A
  // missing comma between fields is harsher: the parser wants `}` at `y`, drops the record and
  // skips to the brace at 25, which the file loop then reports. A bound on a type parameter also
  // fails inside the declaration, because the head test has already accepted `record R<`.
  expect_cases({
      {"record Point { x: int, y: int = 0, }", V54, "Record(Point {x: int, y: int = 0})"},
      {"record map { x: int }", V54, "Record(map {x: int})", {reserved_map}},
      {"record set<T> {}", V54, "Record(set<T> {})",
       {"QRN2012 7..10 `set` is reserved for the `set { \u2026 }` collection literal (\u00a76) and cannot be a "
        "record name"}},
      {"record R {}", V54, "Record(R {})"},
      {"record Box<T> derives Eq, Show { value: T }", V54, "Record(Box<T> derives Eq, Show {value: T})"},
      {"record R { x: int y: int }", V54, "",
       {"QRN2001 18..19 expected `}`", "QRN2001 25..26 expected an expression", "QRN2001 25..26 expected a statement"}},
      // Bounds belong to functions only.
      {"record R<T: Show> { x: T }", V54, "", {"QRN2001 10..11 expected `>`"}},
      {"record R { x: int }", V53, "record", {"QRN2001 7..8 expected a statement separator"}},
      // Declarations stand inside blocks too.
      {"{ record R { x: int } }", V54, "Block[Record(R {x: int})]"},
  });
}

// Plain enums are accepted at V53, but type parameters and `derives` only at V54; before that the
// head test fails and `enum` is read as a name. A comma may end the list of variants, but not the
// types of a payload, and a payload may not be empty.
TEST(ParserDeclarations, Enums) {
  expect_cases({
      {"enum Color { Red, Green(int, string) }", V53, "Enum(Color {Red, Green(int, string)})"},
      {"enum Color {\n  Red,\n  Green,\n}", V53, "Enum(Color {Red, Green})"},
      {"enum E<T> { A(T) }", V54, "Enum(E<T> {A(T)})"},
      {"enum E<T> { A }", V53, "enum", {"QRN2001 5..6 expected a statement separator"}},
      {"enum E derives Eq, Show { A }", V54, "Enum(E derives Eq, Show {A})"},
      {"enum E derives Eq, Show { A }", V53, "enum", {"QRN2001 5..6 expected a statement separator"}},
      {"enum E { A }", V52, "enum", {"QRN2001 5..6 expected a statement separator"}},
      // The skip after a failure inside parentheses stops before the `)`,
      // which the file loop then reports and skips, and the `}` after it.
      {"enum E { A() }", V53, "",
       {"QRN2001 11..12 expected a type", "QRN2001 11..12 expected an expression", "QRN2001 11..12 expected a statement",
        "QRN2001 13..14 expected an expression", "QRN2001 13..14 expected a statement"}},
      {"enum E { A(int,) }", V53, "",
       {"QRN2001 15..16 expected a type", "QRN2001 15..16 expected an expression", "QRN2001 15..16 expected a statement",
        "QRN2001 17..18 expected an expression", "QRN2001 17..18 expected a statement"}},
      {"enum E derives { A }", V54, "", {"QRN2001 15..16 expected a protocol name to derive"}},
      // Contextual words stay expressions wherever a head test fails.
      {"record(x)\nenum = 3\nnewtype.x\nprotocol + 1", V511,
       "Call(record, [x]); Assign(enum = 3); Member(newtype, x); Binary(Add, protocol, 1)"},
  });
  std::string_view src = "enum Color { Red, Green(int, string) }";
  ParseOutput out = parse_at(src, V53);
  const EnumDecl& e = out.program.items[0].kind.get<StmtKind::Enum>().value;
  // A variant without parentheses has no payload at all, rather than an empty list.
  EXPECT_FALSE(e.variants[0].payload.has_value());
  // The variant span covers the name only, so the payload types must be located through their own
  // nodes.
  EXPECT_EQ(text_of(src, e.variants[1].span), "Green");
}

// The angle brackets after an impl name hold a single type: in `impl Show<User, X>` the parser
// already expects `>` at the comma. Anything but a method in the body drops the whole impl, and
// the skip leaves its `}` for the file loop to report.
TEST(ParserDeclarations, Impls) {
  expect_cases({
      {"impl Show<User> { function show(value: User) -> string { \"\" } }", V54,
       "Impl(Show<User> {Function(show(value: User) -> string, Block[tail=\"\"])})"},
      {"impl User {\n  export function id(self) -> int { 1 }\n  function name(self) -> string { \"u\" }\n}", V54,
       "Impl(User {export Function(id(self: self) -> int, Block[tail=1]), Function(name(self: self) -> string, "
       "Block[tail=\"u\"])})"},
      // Methods need no separators between them.
      {"impl U { function a() {} function b() {} }", V54, "Impl(U {Function(a(), Block[]), Function(b(), Block[])})"},
      {"impl User { let x = 1 }", V54, "",
       {"QRN2001 12..15 an impl body contains only `function` methods", "QRN2001 22..23 expected an expression",
        "QRN2001 22..23 expected a statement"}},
      {"impl Show<User, X> {}", V54, "", {"QRN2001 14..15 expected `>`"}},
      {"impl User {}", V53, "impl", {"QRN2001 5..9 expected a statement separator"}},
  });
  std::string_view src = "impl User { export function id(self) -> int { 1 } }";
  ParseOutput out = parse_at(src, V54);
  const ImplDecl& impl = out.program.items[0].kind.get<StmtKind::Impl>().value;
  // With no angle brackets, as in `impl User`, the target is unset and the name stands alone.
  EXPECT_FALSE(impl.target.has_value());
  ASSERT_EQ(impl.methods.size(), 1u);
  EXPECT_TRUE(impl.methods[0].exported);
  // The method span starts at `export`, not at `function`, so the modifier is part of the method's
  // range.
  EXPECT_EQ(text_of(src, impl.methods[0].span), "export function id(self) -> int { 1 }");
}

// A signature ends after its return type, so a `{` there is reported as an invalid member and the
// protocol is dropped. In the row with `{ 1 }` the skip passes the whole inner block, and the next
// error is at the outer brace, 39..40.
TEST(ParserDeclarations, Protocols) {
  expect_cases({
      {"protocol Show { function show(value: Self) -> string }", V54,
       "Protocol(Show {Function(show(value: Self) -> string, Block[])})"},
      {"protocol Eq<T> {\n  function eq(a: T, b: T) -> bool\n  function ne(a: T, b: T) -> bool\n}", V54,
       "Protocol(Eq<T> {Function(eq(a: T, b: T) -> bool, Block[]), Function(ne(a: T, b: T) -> bool, Block[])})"},
      {"protocol P { function f() -> int }", V53, "protocol", {"QRN2001 9..10 expected a statement separator"}},
      {"protocol P<T> { function f(x: T) -> int }", V54, "Protocol(P<T> {Function(f(x: T) -> int, Block[])})"},
      {"protocol P { function f() -> int { 1 } }", V54, "",
       {"QRN2001 33..34 a protocol body contains only `function` signatures",
        "QRN2001 39..40 expected an expression", "QRN2001 39..40 expected a statement"}},
      // No `self` rule in signatures.
      {"protocol P { function f(self) }", V54, "",
       {"QRN2001 28..29 expected `:`", "QRN2001 28..29 expected an expression", "QRN2001 28..29 expected a statement",
        "QRN2001 30..31 expected an expression", "QRN2001 30..31 expected a statement"}},
  });
  std::string_view src = "protocol Show { function show(value: Self) -> string }";
  ParseOutput out = parse_at(src, V54);
  const ProtocolDecl& p = out.program.items[0].kind.get<StmtKind::Protocol>().value;
  // A signature still carries a body block, so `body` can be dereferenced as for an ordinary
  // function. It renders as `Block[]`, the same as a method written with `{}`, so an empty body
  // alone does not mark a signature.
  const Block& body = *p.methods[0].body;
  EXPECT_TRUE(body.stmts.empty());
  EXPECT_FALSE(body.tail);
  // The empty body stands at the token after the signature.
  EXPECT_EQ(body.span, (diag::Span{diag::FileId{0}, 53, 54}));
}

}  // namespace
}  // namespace quarn::parser
