// Protocol declarations and `impl` blocks: what each refusal reports, what
// the protocol, method, protocol-impl and conformance tables hold after
// collection, and the results receiver method bodies settle.
#include <gtest/gtest.h>

#include "check_support.h"
#include "quarn_check/expr_checker.h"

namespace quarn::check {
namespace {

using namespace testing;

// One table row: a module source and the complete list of diagnostics it must give. The whole list
// is compared, so an extra, missing or reordered diagnostic fails the row just as wrong text does.
struct Row {
  std::string src;
  Lines diagnostics;
};

// Compares what formation alone reports. No `ExprChecker` runs here, so an error that only shows
// when a method body is checked never reaches these rows; a test that needs body errors goes
// through `checked` instead. The source is streamed into the failure message because the rows have
// no names.
void expect_rows(std::span<const Row> rows) {
  for (const Row& r : rows) {
    Module m = with_version(r.src);
    EXPECT_EQ(m.diagnostics(), r.diagnostics) << r.src;
  }
}

// The module's statements checked after its formation.
ExprChecker checked(Module& m) {
  // The former is moved out of the module into the checker. After this call a test must read
  // tables and diagnostics from `checker.former`, not from `m.former` or `m.diagnostics()`;
  // `m.source` is still used to turn spans into text.
  ExprChecker checker(std::move(*m.former));
  checker.check_items({m.program->items.data(), m.program->items.size()});
  return checker;
}

// Lists the names in the table's own iteration order. An unknown protocol and a protocol without
// methods both give an empty vector, so a test that must tell them apart asks `f.protocol`
// directly, as the `Broken` case below does.
std::vector<std::string> method_names(const Former& f, std::string_view protocol) {
  std::vector<std::string> out;
  if (const auto* table = f.protocol(protocol))
    for (const auto& [name, _] : *table) out.push_back(name);
  return out;
}

TEST(Protocols, RefusedDeclarationsAndMethods) {
  // The backquoted text after each code is the source the diagnostic points at, so the rows pin
  // the span as well as the message. A missing return type points at the method name `r`, a
  // variadic parameter at the whole `...rest: int`, and a wrong first parameter at its type alone,
  // such as `Option<Self>`. That last row also shows that `Self` must be the type itself and not
  // merely occur inside it.
  const Row rows[] = {
      {"protocol Show { function show(v: Self) -> int }\n",
       {"QRN5008 `Show` `Show` is a builtin protocol and cannot be redeclared"}},
      {"protocol Render { function a(v: Self) -> int }\nprotocol Render { function b(v: Self) -> int }\n",
       {"QRN5008 `Render` protocol `Render` is already declared"}},
      {"record Point { x: int }\nprotocol Point { function a(v: Self) -> int }\n",
       {"QRN5022 `Point` `Point` is already a type and cannot also be a protocol"}},
      {"type Id = int\nprotocol Id { function a(v: Self) -> int }\n",
       {"QRN5022 `Id` `Id` is already a type and cannot also be a protocol"}},
      {"protocol Two<A, B> { function a(v: A) -> int }\n",
       {"QRN5022 `Two` protocol `Two` takes at most one conforming-type parameter; found 2"}},
      // The parameter check comes before the return-type check.
      {"protocol P { function none() }\n",
       {"QRN5022 `none` protocol method `P.none` must take the conforming value as its first parameter"}},
      {"protocol P { function g<T>(v: Self) -> int }\n", {"QRN5022 `g` protocol method `P.g` cannot be generic"}},
      {"protocol P { function r(v: Self) }\n",
       {"QRN5022 `r` protocol method `P.r` requires an explicit return type (use `-> ()` for unit)"}},
      // Only the variadic parameter is reported.
      {"protocol P { function m(v: Self, a: int = 1, ...rest: int) -> int }\n",
       {"QRN5022 `...rest: int` protocol method `P.m` cannot be variadic"}},
      {"protocol P { function m(v: Self, a: int = 1) -> int }\n",
       {"QRN5022 `a: int = 1` protocol method `P.m` cannot declare parameter defaults"}},
      {"protocol P { function m(v: int) -> int }\n",
       {"QRN5022 `int` protocol method `P.m` must use `Self` or the protocol's type parameter as its first parameter "
        "type"}},
      {"protocol P { function m(v: Option<Self>) -> int }\n",
       {"QRN5022 `Option<Self>` protocol method `P.m` must use `Self` or the protocol's type parameter as its first "
        "parameter type"}},
      {"protocol P { function m(v: Self) -> int\n function m(v: Self) -> string }\n",
       {"QRN5008 `m` method `m` is already declared in protocol `P`"}},
  };
  expect_rows(rows);
}

// The source holds two refused declarations on purpose, a second `Render` and a faulty `Broken`.
// The test looks only at what the tables keep after such refusals; the wording of the messages is
// covered by the rows above.
TEST(Protocols, WhatTheTableHolds) {
  Module m = with_version(
      "protocol Show { function show(v: Self) -> int }\n"
      "protocol Render<T> {\n"
      "  function viaParam(v: T, n: int) -> string\n"
      "  function viaSelf(v: Self) -> T\n"
      "}\n"
      "protocol Render { function other(v: Self) -> int }\n"
      "protocol Broken { function a() }\n");
  // A reference into the module's former is fine here because nothing calls `checked(m)`, which
  // would move the former away.
  const Former& f = *m.former;
  // The builtin stays as it was.
  EXPECT_EQ(f.protocol("Show")->at("show").result, S());
  // The first declaration keeps its methods; the protocol's parameter and
  // `Self` both stand for the conforming type.
  EXPECT_EQ(method_names(f, "Render"), (std::vector<std::string>{"viaParam", "viaSelf"}));
  const ProtocolMethodSig& via = f.protocol("Render")->at("viaParam");
  // `v: T` becomes `var(0)` and `n: int` stays `int`. The first parameter is part of the list,
  // unlike `self` in an inherent method, which is left out of `MethodInfo::params`.
  EXPECT_EQ(via.params, (std::vector<Type>{var(0), I()}));
  EXPECT_EQ(via.param_names, (std::vector<std::string>{"v", "n"}));
  // Both parameters count as required, because a protocol method that declares a default is
  // refused.
  EXPECT_EQ(via.required, 2u);
  // The mapping holds for results too: `viaSelf` takes `Self` and returns `T`, and the `T` is
  // again `var(0)`.
  EXPECT_EQ(f.protocol("Render")->at("viaSelf").result, var(0));
  // Every method refused: still a protocol, without methods.
  ASSERT_TRUE(f.protocol("Broken"));
  EXPECT_TRUE(f.protocol("Broken")->empty());
}

TEST(InherentImpls, Refusals) {
  // A refused method does not end its block: the six faulty methods of `P` give six diagnostics in
  // source order. A refused target is different, as the `int`, `Nope` and `Box` rows report the
  // target once and nothing about the method. In the last row only `R` is reported for `total`,
  // since the enum and the newtype have no field of that name to collide with.
  const Row rows[] = {
      {"impl int { function f(self) -> int { 1 } }\n",
       {"QRN5022 `int` cannot define methods on `int` (a builtin type); `impl` is only allowed on an own-module "
        "record, enum, or newtype"}},
      {"impl Nope { function f(self) -> int { 1 } }\n",
       {"QRN5022 `Nope` cannot define methods on `Nope` (not a declared record/enum/newtype in this module); `impl` "
        "is only allowed on an own-module record, enum, or newtype"}},
      {"record Box<T> { v: T }\nimpl Box { function f(self) -> int { 1 } }\n",
       {"QRN5022 `Box` cannot define receiver methods on generic nominal `Box` yet; generic `impl` binders are not "
        "defined"}},
      {"record P { x: int }\nimpl P {\n"
       "  function none() -> int { 1 }\n"
       "  function typed(self: P) -> int { 1 }\n"
       "  function defaulted(self = 1) -> int { 1 }\n"
       "  function spread(...self: P) -> int { 1 }\n"
       "  function other(me: P) -> int { 1 }\n"
       "  function gen<T>(self) -> int { 1 }\n"
       "}\n",
       {"QRN5022 `none` method `none` on `P` must take `self` as its first parameter",
        "QRN5022 `self: P` method `typed` on `P` must take bare `self` as its first parameter (no type annotation, "
        "default, or variadic marker)",
        "QRN5022 `self = 1` method `defaulted` on `P` must take bare `self` as its first parameter (no type "
        "annotation, default, or variadic marker)",
        "QRN5022 `...self: P` method `spread` on `P` must take bare `self` as its first parameter (no type annotation, "
        "default, or variadic marker)",
        "QRN5022 `me: P` method `other` on `P` must take bare `self` as its first parameter (no type annotation, "
        "default, or variadic marker)",
        "QRN5022 `gen` generic methods are not supported yet (method `gen`)"}},
      // The reserved member names hold for every kind of type; `size` is
      // not one of them.
      {"enum E { A }\nnewtype N = int\nimpl E {\n  function length(self) -> int { 1 }\n  function size(self) -> int { 1 }\n}\n"
       "impl N {\n  function value(self) -> int { 1 }\n  function toString(self) -> string { \"\" }\n}\n",
       {"QRN5022 `length` method name `length` on `E` collides with a builtin member; choose another name",
        "QRN5022 `value` method name `value` on `N` collides with a builtin member; choose another name",
        "QRN5022 `toString` method name `toString` on `N` collides with a builtin member; choose another name"}},
      {"record R { total: int }\nenum E { A }\nnewtype N = int\n"
       "impl R { function total(self) -> int { 1 } }\n"
       "impl E { function total(self) -> int { 1 } }\n"
       "impl N { function total(self) -> int { 1 } }\n",
       {"QRN5022 `total` method `total` on `R` collides with a field of the same name; rename the method (a field "
        "shadows a method)"}},
  };
  expect_rows(rows);
}

// Two `impl P` blocks feed one method table, so a name already taken by the first block is refused
// in the second.
TEST(InherentImpls, MethodTable) {
  Module m = with_version(
      "record P { x: int }\n"
      "impl P {\n"
      "  function sum(self, a: int, b: int = 1, ...rest: string) -> int { a }\n"
      "  function name(self) { \"p\" }\n"
      "}\n"
      "impl P { function sum(self) -> string { \"again\" } }\n");
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5008 `sum` method `sum` is already defined for `P`"}));
  const MethodInfo* sum = m.former->method_info("P", "sum");
  // `method_info` gives a null pointer for a method it does not hold, so this has to be a fatal
  // assertion before the fields are read.
  ASSERT_TRUE(sum);
  // Of `self, a, b, ...rest` only `a` and `b` are listed: the receiver is left out and the
  // variadic parameter has its own field. `params`, `param_names` and `param_defaults` run in
  // parallel, one entry for each listed parameter.
  EXPECT_EQ(sum->params, (std::vector<Type>{I(), I()}));
  EXPECT_EQ(sum->param_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sum->param_defaults, (std::vector<bool>{false, true}));
  // Two listed parameters, one with a default, leave one required. Neither `self` nor `...rest`
  // counts.
  EXPECT_EQ(sum->required, 1u);
  // The type as written after `...rest:`, `string`, and not an array of it.
  EXPECT_EQ(sum->rest, S());
  // Still `int` from the first block; the refused second `sum`, which returns `string`, has not
  // replaced it.
  EXPECT_EQ(sum->result, I());
  // Without a written result: `?` until the body is checked.
  EXPECT_EQ(m.former->method_info("P", "name")->result, Q());
}

TEST(InherentImpls, BodiesSettleResults) {
  // `older` has an early `return self.age + n` and a final `self.age`, both `int`, so its result
  // settles to `int`. The refused second `older` yields a string, so a body that wrote its result
  // by name alone would show up as `string`. The module function `name` plays the same part for
  // the method `name`.
  Module m = with_version(
      "record User { first: string, age: int }\n"
      "function name() -> int { 0 }\n"
      "impl User {\n"
      "  function name(self) { self.first }\n"
      "  function older(self, n: int) { if n > 0 { return self.age + n }\n self.age }\n"
      "  function fixed(self) -> int { self.age }\n"
      "  function bad(self) -> string { self.age }\n"
      "}\n"
      "impl User { function older(self) { \"shadowed\" } }\n");
  ExprChecker checker = checked(m);
  // Checking appends to the list that formation began, so the duplicate from formation comes
  // before the mismatch found in the body of `bad`.
  EXPECT_EQ(diag_lines(checker.former.diagnostics, m.source),
            (Lines{"QRN5008 `older` method `older` is already defined for `User`",
                   "QRN5001 `self.age` expected `string`, found `int`"}));
  // No result was written, so the type of the body, the `string` field `first`, takes the place of
  // the earlier `?`.
  EXPECT_EQ(checker.former.method_info("User", "name")->result, S());
  // A refused second `older` does not overwrite the first one's result.
  EXPECT_EQ(checker.former.method_info("User", "older")->result, I());
  // A written result is kept as it stands; the body is only checked against it, which is how `bad`
  // comes to be reported.
  EXPECT_EQ(checker.former.method_info("User", "fixed")->result, I());
  // The module function of the same name keeps its own type.
  EXPECT_EQ(display(*checker.lookup("name")), "() -> int");
}

TEST(InherentImpls, ImportedTypesAreRefusedButTheirBodiesChecked) {
  ModuleContext ctx;
  // The imported record is put into the context under the name that the source uses, with one
  // `int` field `x`, so `self.x` in the body has a field to read.
  ctx.imported_records.put("Far", ExportedRecord{"Far", {ExportedRecordField{"x", I(), false}}, 0});
  // The method carries two errors besides its target: `Array<int, int>` in the signature and `int
  // + string` in the body. Both must be reported although the `impl` itself is refused.
  Module m = with_context("impl Far { function f(self, n: Array<int, int>) -> int { self.x + \"s\" } }\n", std::move(ctx));
  ExprChecker checker = checked(m);
  Lines lines = diag_lines(checker.former.diagnostics, m.source);
  // Fatal, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "QRN5022 `Far` cannot define methods on `Far` (not a declared record/enum/newtype in this module); `impl` "
            "is only allowed on an own-module record, enum, or newtype");
  // Only a prefix is compared: the code, the span and the first word of the message, 23 characters
  // in all. The next check stops after the code and the span, 22 characters, which leaves the rest
  // of both messages free to change.
  EXPECT_EQ(lines[1].substr(0, 23), "QRN5022 `Array` `Array`");
  EXPECT_EQ(lines[2].substr(0, 22), "QRN5001 `self.x + \"s\"`");
  // Checking the body does not register the method, so `Far` has no entry for `f`.
  EXPECT_FALSE(checker.former.method_info("Far", "f"));
}

TEST(ProtocolImpls, Refusals) {
  // Being a `std::string`, it makes each `point + "..."` a string concatenation. Where a row goes
  // on over several lines, the adjacent literals are joined first and then added to `point` in one
  // step.
  const std::string point = "record Point { x: int }\n";
  // Many rows fix which check wins. `JSON<int>` is reported as derive-only and not as an orphan,
  // `Hash<int>` only as an unknown protocol, and an exported second `show` as a duplicate and not
  // for its `export`. A method that is present but refused does not also count as missing, so
  // those rows hold one diagnostic. Signatures must be equal and not just compatible: a result of
  // `"p"` is refused although that literal type is below `string`.
  const Row rows[] = {
      {point + "impl Show<Point> { function show(p: Point) -> \"p\" { \"p\" } }\n",
       {"QRN5022 `show` protocol implementation method `Show.show` must match the declared signature exactly; "
        "expected (Point) -> `string`, found (Point) -> `\"p\"`"}},
      {point + "impl Show<Point> { function show(p: Option<Point>) -> string { \"p\" } }\n",
       {"QRN5022 `show` protocol implementation method `Show.show` must match the declared signature exactly; "
        "expected (Point) -> `string`, found (Option<Point>) -> `string`"}},
      {point + "impl Eq<Point> {}\n", {"QRN5022 `Eq` `impl Eq<Point>` is missing method `equals`"}},
      {point + "impl JSON<Point> {}\nimpl JSON<int> {}\n",
       {"QRN5022 `JSON` `JSON` conformance is derive-only; use `derives JSON`",
        "QRN5022 `JSON` `JSON` conformance is derive-only; use `derives JSON`"}},
      {"impl Show<int> { function show(v: int) -> string { \"\" } }\n",
       {"QRN5520 `int` cannot implement foreign protocol `Show` for foreign type `int` (orphan rule §4.2): the "
        "protocol or the type must be defined in this module"}},
      {"protocol Render { function render(v: Self) -> string }\nimpl Render<int> { function render(v: int) -> string "
       "{ \"\" } }\n",
       {"QRN5520 `int` cannot implement `Render` for `int`: a protocol impl's conforming type must be an own-module "
        "record/enum/newtype"}},
      {"impl Hash<int> {}\n", {"QRN5022 `Hash` unknown protocol `Hash` in `impl Hash<int>`"}},
      {"record Box<T> { v: T }\nimpl Show<Box> {}\n",
       {"QRN5022 `Box` cannot implement protocol `Show` for generic nominal `Box` yet; generic conformance binders "
        "are not defined"}},
      // The second block's methods are not examined.
      {point + "impl Show<Point> { function show(p: Point) -> string { \"a\" } }\n"
               "impl Show<Point> { function show(p: int) -> int { 1 } }\n",
       {"QRN5521 `Point` `Point` already conforms to `Show` by a previous `impl`; a conformance must be unique"}},
      {point + "impl Show<Point> {\n"
               "  function show(p: Point) -> string { \"a\" }\n"
               "  function show(p: Point) -> string { \"b\" }\n"
               "  function extra(p: Point) -> string { \"c\" }\n"
               "  export function show(p: Point) -> string { \"d\" }\n"
               "}\n",
       {"QRN5008 `show` method `show` is implemented twice in `impl Show<Point>`",
        "QRN5022 `extra` protocol `Show` has no method `extra`",
        "QRN5008 `show` method `show` is implemented twice in `impl Show<Point>`"}},
      {point + "impl Show<Point> { export function show(p: Point) -> string { \"d\" } }\n",
       {"QRN5022 `export function show(p: Point) -> string { \"d\" }` protocol implementation method `Show.show` is "
        "module-local and cannot be exported"}},
      {point + "impl Show<Point> { function show<T>(p: Point) -> string { \"d\" } }\n",
       {"QRN5022 `show` protocol implementation method `Show.show` cannot be generic"}},
      {point + "impl Show<Point> { function show(p: Point) { \"d\" } }\n",
       {"QRN5022 `show` protocol implementation method `Show.show` requires an explicit return type (use `-> ()` for "
        "unit)"}},
      {point + "impl Show<Point> { function show(...p: Point) -> string { \"d\" } }\n",
       {"QRN5022 `...p: Point` protocol implementation method `Show.show` cannot be variadic"}},
      {point + "impl Eq<Point> { function equals(a: Point, b: Point = a) -> bool { true } }\n",
       {"QRN5022 `b: Point = a` protocol implementation method `Eq.equals` cannot declare parameter defaults"}},
  };
  expect_rows(rows);
}

// Covers what is kept when a block is accepted and that a block with one bad method leaves nothing
// behind.
TEST(ProtocolImpls, ConformancesAndMethods) {
  Module m = with_version(
      "record Point { x: int }\n"
      "enum Color { Red }\n"
      "protocol Empty {}\n"
      "protocol Pair { function a(v: Self) -> int\n function b(v: Self) -> int }\n"
      "impl Show<Point> { function show(p: Point) -> string { \"p\" } }\n"
      "impl Eq<Point> { function equals(a: Point, b: Point) -> bool { true } }\n"
      "impl Empty<Color> {}\n"
      // One wrong and one right method: neither is kept.
      "impl Pair<Color> { function a(v: Color) -> int { 1 }\n function b(v: Color) -> string { \"\" } }\n");
  const Former& f = *m.former;
  // The whole set is compared, so the absence of `Pair` for `Color` is checked as well: its `b`
  // returns `string` where `int` is declared. `Empty` needs no methods, so an empty block is
  // enough to conform.
  EXPECT_EQ(f.conformances, (std::set<Conformance>{{"Empty", "Color"}, {"Eq", "Point"}, {"Show", "Point"}}));
  // Conformances from `impl` blocks are not entered among the derived ones.
  EXPECT_TRUE(f.derived_conformances.empty());
  const MethodInfo* show = f.protocol_method("Show", "Point", "show");
  ASSERT_TRUE(show);
  // The conforming value is an ordinary first parameter here, so it is listed and counts towards
  // `required`, whereas `MethodInfo` for an inherent method leaves `self` out.
  EXPECT_EQ(show->params, (std::vector<Type>{inst(Kind::RecordInst, "Point")}));
  EXPECT_EQ(show->result, S());
  EXPECT_EQ(show->required, 1u);
  // `a` matches its declaration exactly, yet it is dropped together with the faulty `b`.
  EXPECT_FALSE(f.protocol_method("Pair", "Color", "a"));
  // Methods of protocol impls are found through `protocol_method` alone; the accepted `show` and
  // `equals` add nothing to `methods`.
  EXPECT_TRUE(f.methods.empty());
}

// Formation refuses `show` for its missing return type, but its body is still checked and infers
// `int`. `equals` has a valid signature and a body of the wrong type.
TEST(ProtocolImpls, BodiesAreCheckedAsFunctions) {
  Module m = with_version(
      "record User { age: int }\n"
      "function show() -> string { \"\" }\n"
      "impl Show<User> { function show(u: User) { u.age } }\n"
      "impl Eq<User> { function equals(a: User, b: User) -> bool { a.age } }\n");
  ExprChecker checker = checked(m);
  EXPECT_EQ(diag_lines(checker.former.diagnostics, m.source),
            (Lines{"QRN5022 `show` protocol implementation method `Show.show` requires an explicit return type (use "
                   "`-> ()` for unit)",
                   "QRN5001 `a.age` expected `bool`, found `int`"}));
  // The body's inferred result does not replace the module function's.
  EXPECT_EQ(display(*checker.lookup("show")), "() -> string");
  // Conformance rests on the signatures, so the type error inside the body of `equals` does not
  // take it away.
  EXPECT_TRUE(checker.former.conforms("Eq", "User"));
}

}  // namespace
}  // namespace quarn::check
