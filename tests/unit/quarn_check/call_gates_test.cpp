// The checks some builtin calls get after their application (keys, order,
// equality, JSON encoding and decoding) and protocol calls `P.m(x, ...)`.
// Conformances and manual impls are given to the module's formation state
// directly, so each case states exactly which ones hold.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check_support.h"
#include "cpu_clock.h"
#include "quarn_check/call_gates.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/signatures.h"
#include "quarn_parser/parser.h"

namespace quarn::check {
namespace {

using namespace testing;

struct Given {
  std::vector<Conformance> conformances;
  std::vector<std::pair<ProtocolImplKey, MethodInfo>> impls;
  // Protocols as their declarations form them.
  std::vector<std::pair<std::string, std::map<std::string, ProtocolMethodSig>>> protocols;
};

struct Checked {
  Lines diagnostics;
};

// One module checked with the given conformances and impls added to what
// its declarations form.
Checked check_with(std::string_view src, const Given& given = {}) {
  std::string source(src);
  auto parsed = parser::parse_with_options(diag::FileId{0}, source, syntax::CURRENT);
  EXPECT_TRUE(parsed.diagnostics.empty()) << src;
  Former former = Former::with_module_context(source, parsed.program, syntax::CURRENT, ModuleContext{});
  former.validate_aliases_in(TypeEnv{});
  for (const Conformance& c : given.conformances) former.conformances.insert(c);
  for (const auto& [key, info] : given.impls) former.protocol_impls.emplace(key, info);
  for (const auto& [name, methods] : given.protocols) former.protocols.put(name, methods);
  ExprChecker checker(std::move(former));
  checker.check_items({parsed.program.items.data(), parsed.program.items.size()});
  return {diag_lines(checker.former.diagnostics, source)};
}

struct Case {
  std::string_view source;
  Lines diagnostics;
};

// Each case after `prelude`; diagnostics point into the whole text.
void run(std::span<const Case> cases, const Given& given = {}, std::string_view prelude = "") {
  for (const Case& c : cases) {
    Checked got = check_with(std::string(prelude) + std::string(c.source), given);
    EXPECT_EQ(got.diagnostics, c.diagnostics) << c.source;
  }
}

TEST(CallGates, Keys) {
  const Case cases[] = {
      {"function f() -> int { 1 }\nlet s = Set.of(f)",
       {"QRN5007 `Set.of(f)` function value is not a valid Map/Set key (function keys are not supported yet)"}},
      // With an expected type the key gate stays out: only the argument is wrong.
      {"function f() -> int { 1 }\nlet s: Set<int> = Set.of(f)", {"QRN5001 `f` expected `int`, found `() -> int`"}},
      {"let s = Set.of([1], [2])", {}},
      {"function f() -> int { 1 }\nlet es = [{ key: f, value: 1 }]\nlet m = Map.ofEntries(es)",
       {"QRN5007 `Map.ofEntries(es)` function value is not a valid Map/Set key (function keys are not supported yet)"}},
      // A key type still to be inferred is keyable.
      {"function f() {\n  Map.new()\n  1\n}", {}},
      {"let m: Map<string, int> = Map.new()", {}},
  };
  run(cases);
}

TEST(CallGates, Equality) {
  const Case cases[] = {
      {"let a: Map<string, int> = Map.new()\nTest.assertEq(a, a)",
       {"QRN5007 `Test.assertEq(a, a)` `Map<string, int>` is not comparable, so `Test.assertEq` cannot compare it"}},
      {"let a: Set<int> = Set.of(1)\nTest.assertNe([a], [a])",
       {"QRN5007 `Test.assertNe([a], [a])` `Array<Set<int>>` is not comparable, so `Test.assertNe` cannot compare it"}},
      {"Test.assertEq([1], [2])\nTest.assertNe(1.5, 2.5)", {}},
      // Values whose type is still a variable are not judged.
      {"function f() {\n  Test.assertEq(Map.new(), Map.new())\n  1\n}", {}},
  };
  run(cases);
}

TEST(CallGates, JsonEncoding) {
  const Case cases[] = {
      {"let r = JSON.stringify(1.5)",
       {"QRN5533 `JSON.stringify(1.5)` `float` is not JSON-encodable, so `JSON.stringify` cannot encode it"}},
      {"let r = JSON.stringify({ a: 1, b: [\"x\"] })", {}},
      {"function f<T: JSON>(x: T) -> Result<string, string> { JSON.stringify(x) }", {}},
      {"function f<T>(x: T) -> Result<string, string> { JSON.stringify(x) }",
       {"QRN5533 `JSON.stringify(x)` `T` is not JSON-encodable, so `JSON.stringify` cannot encode it"}},
      // An argument whose type is still to be inferred passes.
      {"function f() {\n  JSON.stringify([])\n  1\n}", {}},
      // No argument, no gate: the application says what is wrong.
      {"let r = JSON.stringify()", {"QRN5004 `JSON.stringify()` this call needs 1 argument, found 0"}},
      // A value of no known type may encode or not: the call gives its `Err`
      // as a value then, so an unbound name or a lambda's parameter written
      // without a type is no second problem.
      {"let r = JSON.stringify(u)", {"QRN5002 `u` `u` is not bound"}},
      {"let enc = (value) => JSON.stringify(value)", {}},
      {"let enc = (value) => JSON.stringify([value, 1.5])",
       {"QRN5533 `JSON.stringify([value, 1.5])` `Array<float | ?>` is not JSON-encodable, so `JSON.stringify` "
        "cannot encode it"}},
      // The argument's own problem is reported once.
      {"let r = JSON.stringify([1.5 + \"a\"])",
       {"QRN5001 `1.5 + \"a\"` `+` needs matching int, float, string, BigInt, or Decimal operands, found `float` "
        "and `string`"}},
      {"let r = JSON.stringify(1.5, 2)",
       {"QRN5004 `JSON.stringify(1.5, 2)` this call needs 1 argument, found 2",
        "QRN5533 `JSON.stringify(1.5, 2)` `float` is not JSON-encodable, so `JSON.stringify` cannot encode it"}},
  };
  run(cases);
}

// A nominal type that conforms to `JSON` is encodable whatever its fields.
TEST(CallGates, JsonEncodingOfConformingNominals) {
  const Case cases[] = {
      {"function f(m: Money) -> Result<string, string> { JSON.stringify(m) }",
       {"QRN5533 `JSON.stringify(m)` `Money` is not JSON-encodable, so `JSON.stringify` cannot encode it"}},
      {"function f(n: Note) -> Result<string, string> { JSON.stringify(n) }", {}},
  };
  const std::string_view prelude = "record Money { amount: float }\nrecord Note { text: string }\n";
  run(cases, {}, prelude);
  Given json;
  json.conformances = {{"JSON", "Money"}};
  const Case conforming[] = {{cases[0].source, {}}};
  run(conforming, json, prelude);
}

TEST(CallGates, JsonDecoding) {
  const Case cases[] = {
      {"function f(v: JSONValue) -> Result<int, string> { JSON.decode(v) }",
       {"QRN5534 `JSON.decode(v)` `JSON.decode` requires an explicit type argument, e.g. `JSON.decode<User>(...)`"}},
      {"let r: Result<float, string> = JSON.parseAs<float>(\"1\")",
       {"QRN5534 `JSON.parseAs<float>(\"1\")` `float` is not JSON-decodable, so `JSON.parseAs` cannot decode into it"}},
      {"type Row = { a: int, b: Array<string> }\nlet r: Result<Row, string> = JSON.parseAs<Row>(\"x\")", {}},
      {"function f<T>(s: string) {\n  JSON.parseAs<T>(s)\n  1\n}",
       {"QRN5534 `JSON.parseAs<T>(s)` `JSON.parseAs` needs a fully-known type argument, but `T` has unresolved "
        "type variables"}},
      {"function f() {\n  type Row = { a: int }\n  JSON.parseAs<Row>(\"x\")\n  1\n}",
       {"QRN5534 `JSON.parseAs<Row>(\"x\")` `JSON.parseAs` cannot materialize a block-local type alias schema"}},
      // The malformed type argument is reported once.
      {"let r: Result<int, string> = JSON.parseAs<Map<int>>(\"1\")",
       {"QRN5022 `Map` `Map` takes 2 type arguments, found 1",
        "QRN5020 `JSON.parseAs<Map<int>>(\"1\")` this expression needs a contextual type (§22.1): annotate the binding "
        "or surrounding expectation",
        "QRN5534 `JSON.parseAs<Map<int>>(\"1\")` `JSON.parseAs` needs a fully-known type argument, but `?4294967295` "
        "has unresolved type variables"}},
      // Two type arguments: the application's count report only.
      {"let r: Result<int, string> = JSON.parseAs<int, int>(\"1\")",
       {"QRN5510 `JSON.parseAs<int, int>(\"1\")` this call expects 1 type argument, but 2 were supplied"}},
  };
  run(cases);
}

TEST(CallGates, NestedEncodingStaysLinear) {
  std::string src = "let r = ";
  const int depth = 60;
  for (int i = 0; i < depth; ++i) src += "JSON.stringify(";
  src += "1";
  for (int i = 0; i < depth; ++i) src += ")";
  const double start = quarn::test::thread_cpu_seconds();
  Checked got = check_with(src);
  EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 5.0);
  // Every level but the innermost encodes a `Result`, which JSON cannot.
  EXPECT_EQ(got.diagnostics.size(), static_cast<size_t>(depth - 1));
}

// The sort gates are chosen by the method call on an array; they are run
// here on the solved types directly.
TEST(CallGates, Sorting) {
  Module m = with_version("xs.sortBy(key)");
  diag::Span whole{diag::FileId{0}, 0, static_cast<uint32_t>(m.source.size())};
  struct SortCase {
    Type receiver;
    std::string_view method;
    Slots bindings;
    Lines diagnostics;
  };
  const SortCase cases[] = {
      {arr(B()), "sort", {}, {"QRN5007 `xs.sortBy(key)` `bool` is not ordered comparable, so `.sort()` cannot sort it"}},
      {arr(F()), "sorted", {}, {}},
      {arr(uni({I(), S()})), "sorted", {},
       {"QRN5007 `xs.sortBy(key)` `int | string` is not ordered comparable, so `.sorted()` cannot sort it"}},
      {arr(I()), "sortBy", {B()},
       {"QRN5007 `xs.sortBy(key)` the `sortBy` key type `bool` is not ordered comparable, so `.sortBy()` cannot "
        "sort it"}},
      {arr(I()), "sortedBy", {S()}, {}},
      // A key still to be inferred passes.
      {arr(I()), "sortBy", {std::nullopt}, {}},
      // Only an `Array` itself is sorted through a gate.
      {opt(arr(B())), "sort", {}, {}},
      {uni({arr(B()), I()}), "sort", {}, {}},
      {arr(B()), "reverse", {}, {}},
  };
  for (const SortCase& c : cases) {
    m.former->diagnostics.clear();
    CallGate gate = receiver_method_gate(c.receiver, c.method);
    if (std::optional<Member> member = receiver_member(c.receiver, c.method)) take_gate_template(gate, member->scheme);
    run_type_gate(*m.former, gate, c.bindings, Type::unknown(), false, whole);
    EXPECT_EQ(diag_lines(m.former->diagnostics, m.source), c.diagnostics) << display(c.receiver) << " " << c.method;
  }
}

// ---------------------------------------------------------------- protocol calls

constexpr std::string_view kPoint = "record Point { x: int }\n";

TEST(ProtocolCalls, ConformingAndNot) {
  const Case cases[] = {
      // A derived conformance: the protocol's signature with `Self` replaced.
      {"function f(p: Point) -> int { Show.show(p) }", {"QRN5001 `Show.show(p)` expected `int`, found `string`"}},
      {"function f(p: Point) -> bool { Eq.equals(p) }",
       {"QRN5004 `Eq.equals(p)` `Eq.equals` takes 2 arguments, found 1"}},
      {"function f(p: Point) -> bool { Eq.equals(p, 1) }", {"QRN5001 `1` expected `Point`, found `1`"}},
      // The first argument is looked at once: its own problem is reported once.
      {"function f(p: Point) -> string {\n  Show.show({\n    let n: int = \"x\"\n    p\n  })\n}",
       {"QRN5001 `\"x\"` expected `int`, found `string`"}},
      {"function f(p: Point) -> bool { Order.compare(p, p) == 0 }",
       {"QRN5522 `p` `Point` does not conform to `Order`"}},
  };
  Given given;
  given.conformances = {{"Show", "Point"}, {"Eq", "Point"}};
  run(cases, given, kPoint);
}

TEST(ProtocolCalls, Table) {
  const Case cases[] = {
      {"let s: string = Show.show(5)",
       {"QRN5522 `5` `5` does not conform to `Show`: a protocol receiver must be a record/enum/newtype"}},
      {"function f<T: Show>(x: T) -> string { Show.show(x) }", {}},
      {"function f<T>(x: T) -> string { Show.show(x) }", {"QRN5522 `x` `T` does not conform to `Show`"}},
      {"let s: string = Show.show(nowhere)", {"QRN5002 `nowhere` `nowhere` is not bound"}},
      {"let n: int = Show.shw(1)", {"QRN5522 `shw` protocol `Show` has no method `shw`"}},
      {"let n: int = Show.show(value: 1)",
       {"QRN5004 `Show.show(value: 1)` a protocol call `Show.show(…)` takes positional arguments only",
        "QRN5001 `Show.show(value: 1)` expected `int`, found `string`"}},
      {"let n: int = Show.show()",
       {"QRN5004 `Show.show()` `Show.show` takes 1 argument, found 0",
        "QRN5001 `Show.show()` expected `int`, found `string`"}},
      // A non-conforming call reports no arity.
      {"let b: bool = Eq.equals(5, \"a\", 3)",
       {"QRN5522 `5` `5` does not conform to `Eq`: a protocol receiver must be a record/enum/newtype"}},
      {"let n = Show.show<int>(1)",
       {"QRN5512 `Show.show<int>(1)` this call is not generic, but 1 type argument was supplied",
        "QRN5522 `1` `1` does not conform to `Show`: a protocol receiver must be a record/enum/newtype"}},
      // `JSON` is a protocol without methods; its builtin members still win.
      {"let n = JSON.nothing(1)", {"QRN5522 `nothing` protocol `JSON` has no method `nothing`"}},
      {"let r = JSON.stringify(1)", {}},
  };
  run(cases);
}

TEST(ProtocolCalls, SelfResults) {
  const Case cases[] = {
      // Not conforming: the result is still the receiver's type.
      {"function f(p: Point) -> int { Copy.copy(p) }",
       {"QRN5522 `p` `Point` does not conform to `Copy`", "QRN5001 `Copy.copy(p)` expected `int`, found `Point`"}},
      // With a spread there is no conforming type to read: `?`.
      {"function f(ps: Array<Point>) -> int { Copy.copy(...ps) }",
       {"QRN5004 `Copy.copy(...ps)` a protocol call `Copy.copy(…)` takes positional arguments only"}},
  };
  Given copy;
  copy.protocols = {{"Copy", {{"copy", {{var(0)}, {"value"}, {false}, var(0), std::nullopt, 1}}}}};
  run(cases, copy, "record Point { x: int }\nprotocol Copy { function copy(value: Self) -> Self }\n");
}

TEST(ProtocolCalls, ManualImplSignatureWins) {
  const std::string src = std::string(kPoint) + std::string(
      "protocol Render { function render(value: Self, width: int) -> string }\n"
      "function f(p: Point) -> string { Render.render(p, 80) }\n"
      "function g(p: Point) -> string { Render.render(p, \"wide\") }\n");
  Type point = inst(Kind::RecordInst, "Point");
  MethodInfo impl{{point, S()}, {"value", "width"}, {false, false}, I(), std::nullopt, 2};
  MethodInfo declared{{var(0), I()}, {"value", "width"}, {false, false}, S(), std::nullopt, 2};
  Given given{{{"Render", "Point"}}, {{{"Render", "Point", "render"}, impl}}, {{"Render", {{"render", declared}}}}};
  EXPECT_EQ(check_with(src, given).diagnostics,
            (Lines{"QRN5001 `80` expected `string`, found `int`",
                   "QRN5001 `Render.render(p, 80)` expected `string`, found `int`",
                   "QRN5001 `Render.render(p, \"wide\")` expected `string`, found `int`"}));
}

}  // namespace
}  // namespace quarn::check
