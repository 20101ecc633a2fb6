// Whole modules through the unit driver: `for` loops, loop targets,
// comprehensions, destructuring `let`s, the constant rules and the protocol
// bounds of generic functions.
#include <gtest/gtest.h>

#include "pattern_support.h"
#include "quarn_check/bounds.h"

namespace quarn::check {
namespace {

using namespace testing;
using V = syntax::LangVersion;

// One row of a table: a module source, the language version to check it under, and what must come
// out. `run` checks each source on its own, so rows share no bindings and their order has no
// effect. The default member values let a row stop after the last part it needs; a row with only a
// name and a source expects no diagnostics.
struct Row {
  const char* name;
  std::string src;
  Lines diagnostics = {};
  // Only the names listed are compared. Further locals of the module go unchecked, so a row that
  // cares about a type has to list it.
  std::vector<std::pair<std::string, std::string>> locals = {};  // name, type
  // The rows that leave this out are checked as 5.10. A row that names a version must also write
  // out its diagnostics and locals, since the initializers are positional.
  V version = V::V5_10;
};

// The trace carries the row's name into a failure message, without which every row would fail at
// the same source line.
void run(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Checked c = check_module(r.src, r.version);
    // The whole list is compared, so an extra, missing or reordered diagnostic fails the row.
    // `EXPECT` rather than `ASSERT` keeps the loop going, and the remaining rows still run after a
    // failure.
    EXPECT_EQ(c.diagnostics, r.diagnostics);
    for (const auto& [name, type] : r.locals) EXPECT_EQ(c.locals[name], type) << name;
  }
}

// A loop over something that is not iterable is blamed on the iterated expression with its
// parentheses, and the loop variable becomes `?`. The value form collects its body's values after
// widening, so a body of `"a"` gives `Array<string>`. Types are compared as displayed text, so
// both loops over the type parameter read `ElemOf<T>`.
TEST(Loops, ForLoopsAndTheirElements) {
  run({
      {"a map is not iterable", "function f(m: Map<string, int>) { for x in (m) { } }",
       {"QRN5001 `(m)` `Map<string, int>` is not iterable (§10)"}, {{"x", "?"}}},
      {"nor is a string", "function f(s: string) { for c in (s) { } }", {"QRN5001 `(s)` `string` is not iterable (§10)"}},
      {"arrays, sets and destructured elements",
       "function f(xs: Array<int>, s: Set<string>, ps: Array<{ a: int, b: string }>) {\n"
       "  for x in (xs) { }\n  for t in (s) { }\n  for { a, b } in (ps) { }\n}",
       {}, {{"x", "int"}, {"t", "string"}}},
      {"a value-form `for` widens its body", "function f(xs: Array<int>) { let ys = (for x in xs { \"a\" })\n ys }",
       {}, {{"ys", "Array<string>"}}},
      {"a type parameter yields a fresh projection each time",
       "function f<T>(a: T) {\n  for x in (a) { }\n  for y in (a) { }\n}", {}, {{"x", "ElemOf<T>"}, {"y", "ElemOf<T>"}}},
  });
}

// The same `for x in xs { continue }` is an error or not depending on how the loop is used. In
// parentheses as the value of a `let` it collects values, and a bare `continue` is refused. In the
// statement row the `for` is followed by a `while`, so it does not end the block and its value is
// not used. Keep that second loop when editing the row.
TEST(Loops, BreakAndContinueTargets) {
  run({
      {"a bare break in a comprehension", "function f(xs: Array<int>) { let a = [for x in xs => { break }] }",
       {"QRN5001 `break` bare `break` cannot target a comprehension (§6.4)"}},
      {"a bare continue in a value-collecting for",
       "function f(xs: Array<int>) { let a = (for x in xs { continue }) }",
       {"QRN5001 `continue` bare `continue` cannot target a value-collecting `for` (§5): a `for` whose value is "
        "used, as one that ends a block is, gives an array of its body's values; where that array is not wanted, "
        "write `()` after the loop, so that it is a statement `continue` can leave"}},
      {"a bare break in a statement for or a while",
       "function f(xs: Array<int>) {\n  for x in xs { break }\n  while true { continue }\n}", {}},
      {"an unknown label", "function f(xs: Array<int>) { for x in xs { continue 'outer } }",
       {"QRN5720 `continue 'outer` no loop labeled `'outer` in scope"}},
      {"outside a loop", "function f() { break }", {"QRN5001 `break` `break` outside a loop"}},
  });
}

// The last two rows are a pair. The unbound `y` leaves the element type unknown, which costs a
// second report, QRN5612, when nothing else supplies the type. With the binding annotated
// `Set<int>`, only the report about `y` remains. In the nested form, `xs` takes `Array<int>` from
// `xss` and `x` then takes `int` from `xs`, so the clauses have to be bound from left to right.
TEST(Loops, Comprehensions) {
  run({
      {"array, set and map comprehensions",
       "function f(xs: Array<int>, ws: Array<string>) {\n"
       "  let a = [for x in xs if x > 1 => x * 2]\n"
       "  let s = set { for w in ws => w }\n"
       "  let m = map { for w in ws => w: 1 }\n"
       "}",
       {}, {{"a", "Array<int>"}, {"s", "Set<string>"}, {"m", "Map<string, int>"}}},
      {"later clauses see earlier bindings",
       "function f(xss: Array<Array<int>>) { let a = [for xs in xss for x in xs => x] }", {},
       {{"a", "Array<int>"}}},
      {"an if clause must be bool", "function f(xs: Array<int>) { let a = [for x in xs if x => x] }",
       {"QRN5001 `x` expected `bool`, found `int`"}},
      {"a Map element of a set comprehension",
       "function f(ms: Array<Map<string, int>>) { let s = set { for m in ms => m } }",
       {"QRN5007 `set { for m in ms => m }` `Map` value is not a valid Map/Set key (Map keys are not supported yet)"}},
      {"an uninferable element in a let", "function f(xs: Array<int>, o: Array<int>) { let a = [for x in (o) => (y)] }",
       {"QRN5002 `y` `y` is not bound",
        "QRN5612 `[for x in (o) => (y)]` this comprehension's element type cannot be inferred (§6.4): annotate the "
        "binding with its collection type"}},
      {"an expected collection type supplies it",
       "function f(o: Array<int>) { let a: Set<int> = set { for x in (o) => (y) } }",
       {"QRN5002 `y` `y` is not bound"}},
  });
}

// The parser only builds `key: value` bodies for map comprehensions; a tree
// built otherwise is refused, and typed `Map<?, ?>`.
TEST(Loops, MapComprehensionWithAnElementBody) {
  // A set comprehension is parsed because its body is a single element; changing its kind
  // afterwards gives the map form with the wrong body.
  Module m = with_version("let probe = set { for w in [1] => w }\n");
  // These must be references: the change of kind has to reach the node that is handed to the
  // checker.
  auto& value = m.program->items[0].kind.get<syntax::StmtKind::Let>().value;
  auto& comp = value.kind.get<syntax::ExprKind::Comprehension>();
  comp.kind = syntax::CompKind::Map;
  // Only the former is moved out. `m` has to outlive the checks, because `comp` points into its
  // program and its source is needed to print the diagnostics.
  ExprChecker checker(std::move(*m.former));
  Type t = checker.check_comprehension(comp, std::nullopt, true, value.span);
  EXPECT_EQ(display(t), "Map<?, ?>");
  Lines lines = diag_lines(checker.former.diagnostics, m.source);
  // Stops the test here on an empty list, since calling `back()` on one is undefined. The quoted
  // text in the expected line still begins with `set {`, because the span refers to the source,
  // which the change of kind left alone.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "QRN5611 `set { for w in [1] => w }` a `map { … }` comprehension body must be `key: value` (§6.4)");
}

// A pattern is refused when some value of the initializer's type would not match it. The refusal
// does not stop binding: `first`, `rest` and `x` still get their types. When the initializer
// itself has no known type, its own error is the only report.
TEST(LetPatterns, RefutabilityByLine) {
  // The two patterns differ in what they need. `[first, ..rest]` fails on an empty array, while
  // `[..all]` matches an array of any length. On 5.4 just the first is therefore reported, and on
  // 5.3 the same source passes without a report.
  const std::string list_let = "function f(xs: Array<int>) {\n  let [first, ..rest] = xs\n  let [..all] = xs\n}";
  const std::string refusal =
      "refutable pattern in `let`: it does not match every value of the type — use `if let` to handle the "
      "non-matching case";
  run({
      {"a list pattern with a head on 5.4", list_let, {"QRN5026 `[first, ..rest]` " + refusal},
       {{"first", "int"}, {"rest", "Array<int>"}, {"all", "Array<int>"}}, V::V5_4},
      {"the same on 5.3", list_let, {}, {{"first", "int"}}, V::V5_3},
      {"an option", "function f(o: Option<int>) { let Some(x) = o }", {"QRN5026 `Some(x)` " + refusal},
       {{"x", "int"}}},
      {"records and newtypes are total",
       "record P { x: int, y: int }\nnewtype M = float\n"
       "function f(p: P, m: M, r: { a: int }) {\n  let P { x, y } = p\n  let M(v) = m\n  let { a } = r\n}",
       {}, {{"v", "float"}}},
      {"a literal field is refutable", "function f(r: { a: int }) { let { a: 1 } = r }",
       {"QRN5026 `{ a: 1 }` " + refusal}},
      {"an unknown initializer is never judged", "let Some(x) = nothing", {"QRN5002 `nothing` `nothing` is not bound"}},
  });
}

// Two kinds of failure are kept apart. `[1]` and `true && false` do not have the shape of a
// constant and get the general refusal. `9223372036854775807 + 1` has the right shape, but folding
// it passes the largest 64-bit integer, so the message names the overflow instead. A parameter
// default has its own wording, which names the parameter and suggests an `Option`.
TEST(ConstantRules, InitializersAndDefaults) {
  const std::string refusal = "`const` initializers must be constant expressions (§4)";
  run({
      {"operators over literals and earlier constants",
       "const A = 2\nconst B = -(A * 3) + 1\nfunction f(x: int = 1 + 2 * 3, s: string = \"a\", n: int = A) { x }", {}},
      {"a non-constant initializer is refused", "const A = [1]",
       {"QRN5001 `[1]` " + refusal}},
      {"an interpolated default", "let v = 1\nfunction f(s: string = \"{v}\") { s }",
       {"QRN5001 `\"{v}\"` a parameter default must be a constant expression (literals and names, under arithmetic "
        "and comparison operators): write `s: Option<string> = None` and compute the value in the body when `s` is "
        "`None`"}},
      {"a logical operator is no constant shape", "const A = true && false", {"QRN5001 `true && false` " + refusal}},
      {"folding faults still report", "const A = 9223372036854775807 + 1",
       {"QRN5001 `9223372036854775807 + 1` constant expression error: integer addition overflows"}},
  });
}

// The module binds twelve names in a fixed order that the index arithmetic below relies on: `a` to
// `f` are inputs for `const_int`, and `g` to `l` are maps for the duplicate key check. A new
// binding must go into its own group, and the expected arrays and the offset of 6 must follow.
TEST(ConstantRules, ConstIntAndDuplicateKeys) {
  // The values come from parsed literal expressions of a small module.
  Module m = with_version(
      "let a = -(3)\nlet b = +7\nlet c = -(-5)\nlet d = !1\nlet e = 2 + 3\nlet f = 9223372036854775808\n"
      "let g = map { \"a\": 1, \"a\": 2, \"a\": 3 }\nlet h = map { (\"a\"): 1, \"a\": 2 }\n"
      "let i = map { \"a\\n\": 1, \"a\\n\": 2 }\nlet j = map { \"{x}\": 1, \"{x}\": 2 }\n"
      "let k = map { -1: 1, -1: 2 }\nlet l = map { 1: \"x\", true: \"y\" }\n");
  ExprChecker checker(std::move(*m.former));
  // The pointers refer to nodes inside `m.program`, so `m` must stay alive and its items unchanged
  // while they are used.
  std::vector<const syntax::Expr*> values;
  for (const syntax::Stmt& s : m.program->items) values.push_back(&s.kind.get<syntax::StmtKind::Let>().value);
  // Signs are followed through parentheses, so `-(-5)` is 5. A binary operator is not folded here:
  // `2 + 3` gives no value. Neither does 9223372036854775808, which is one more than the largest
  // `int64_t`.
  const std::optional<int64_t> ints[] = {-3, 7, 5, std::nullopt, std::nullopt, std::nullopt};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(checker.const_int(*values[i]), ints[i]) << i;
  // `g` has its key three times and gives two reports. `h` gives one, because parentheses around a
  // key do not hide it, and `i` gives one for an escaped string. Interpolated keys, as in `j`, are
  // not compared even when written alike, nor are the negative numbers in `k`. In `l`, `1` and
  // `true` are different keys.
  const size_t reports[] = {2, 1, 1, 0, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Diagnostics pile up in the checker, so they are cleared for each map or the count would
    // include earlier reports.
    checker.former.diagnostics.clear();
    const auto& entries = values[6 + i]->kind.get<syntax::ExprKind::MapLiteral>().value;
    checker.check_static_dup_map_keys({entries.data(), entries.size()});
    ASSERT_EQ(checker.former.diagnostics.size(), reports[i]);
    for (const diag::Diagnostic& d : checker.former.diagnostics)
      EXPECT_EQ(d.message, "duplicate key in `map { … }` literal");
  }
  checker.former.diagnostics.clear();
  // Every repetition after the first is reported at its own key.
  const auto& g = values[6]->kind.get<syntax::ExprKind::MapLiteral>().value;
  checker.check_static_dup_map_keys({g.data(), g.size()});
  EXPECT_EQ(diag_lines(checker.former.diagnostics, m.source),
            (Lines{"QRN5602 `\"a\"` duplicate key in `map { … }` literal",
                   "QRN5602 `\"a\"` duplicate key in `map { … }` literal"}));
  // The printed lines are identical, so the positions show that they belong to different keys. The
  // text `"a": 1, ` is 8 characters long, which is the distance from the second key to the third.
  EXPECT_EQ(checker.former.diagnostics[0].primary.span.lo + 8, checker.former.diagnostics[1].primary.span.lo);
}

// The first four bindings are possible roots, and the rest each hold one member access. The roots
// are plain integers because their own types play no part: the test passes the receiver type to
// the check by hand.
TEST(MutationRoots, ImmutableRootsAreRefused) {
  Module m = with_version(
      "let xs = 1\nlet mut ys = 1\nlet r = 1\nlet grid = 1\n"
      "let a = xs.push\nlet b = ys.push\nlet c = (xs).push\nlet d = r.items.push\nlet e = grid[0].push\n"
      "let f = g().push\nlet h = xs.length\nlet i = xs.clear\n");
  ExprChecker checker(std::move(*m.former));
  // Checking the items first makes the bindings and their `mut` flags known to the checker. What
  // this pass reports about member accesses on integers is not under test, so it is cleared right
  // after.
  checker.check_items({m.program->items.data(), m.program->items.size()});
  checker.former.diagnostics.clear();
  const Type array = arr(I());
  // The first three hold an array, alone or as a union member, and are checked. A bare type
  // parameter, an unknown type and a union without a collection are left alone, so the order
  // matters to the `k < 3` below.
  const Type receivers[] = {array, uni({array, null()}), uni({array, param("T", 9)}), param("T", 9), Q(),
                            uni({named("Opaque"), null()})};
  // The root is found through parentheses, fields and indexes: `(xs).push` blames `xs`,
  // `r.items.push` blames `r` and `grid[0].push` blames `grid`. Nothing is expected for `ys`,
  // which is mutable, for `g()`, which is a call and not a binding, or for `xs.length`, which does
  // not mutate.
  const Lines expected[] = {
      {"QRN5003 `xs` `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
       "QRN5003 `xs` `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
       "QRN5003 `r` `r` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
       "QRN5003 `grid` `grid` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
      {},
  };
  for (size_t k = 0; k < std::size(receivers); ++k) {
    SCOPED_TRACE(display(receivers[k]));
    checker.former.diagnostics.clear();
    // `xs.clear` as well: a mutator read as a value is checked like a call.
    for (size_t i = 4; i < m.program->items.size(); ++i) {
      const auto& member = m.program->items[i].kind.get<syntax::StmtKind::Let>().value.kind.get<syntax::ExprKind::Member>();
      checker.check_mutator_access(*member.object, receivers[k], member.field.span);
    }
    Lines lines = diag_lines(checker.former.diagnostics, m.source);
    bool checked = k < 3;
    Lines want = checked ? expected[0] : expected[1];
    // The fifth report comes from `xs.clear`, the last item, and has the same text as the one for
    // `xs.push`.
    if (checked) want.push_back(want[0]);
    EXPECT_EQ(lines, want);
  }
}

// The third answer keeps unknown types from being counted as failures: a type containing `?`, an
// unsolved variable or an undeclared protocol name is `Undecided`, not `Violates`.
TEST(ProtocolBounds, ThreeValuedAnswers) {
  Module m = with_version("record User { name: string }\n");
  Former& f = *m.former;
  // The parameter with id 7 is declared with the bound `Eq` and nothing else. It therefore
  // satisfies `Eq` and violates `Order`, while id 8, which has no entry, violates even `Eq`.
  BoundFrames bounds{{{7, {"Eq"}}}};
  struct Case {
    Type t;
    std::string protocol;
    BoundAnswer answer;
  };
  const Case cases[] = {
      {I(), "Show", BoundAnswer::Violates},
      {arr(I()), "Eq", BoundAnswer::Violates},
      {uni({I(), S()}), "Show", BoundAnswer::Violates},
      {arr(Q()), "Show", BoundAnswer::Undecided},
      {var(1), "Show", BoundAnswer::Undecided},
      {I(), "Nope", BoundAnswer::Undecided},
      {param("T", 7), "Eq", BoundAnswer::Satisfies},
      {param("T", 7), "Order", BoundAnswer::Violates},
      {param("U", 8), "Eq", BoundAnswer::Violates},
      // Nominal types conform exactly when a derive, impl or import says so.
      {inst(Kind::RecordInst, "User"), "Show", BoundAnswer::Violates},
      {named("Opaque"), "Show", BoundAnswer::Violates},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_satisfies_protocol_bound(c.t, c.protocol, f, bounds), c.answer) << display(c.t) << " " << c.protocol;
  // The pair is protocol first, then type. The same question about `User` was answered `Violates`
  // in the table above, so this one entry is what turns the answer around.
  f.conformances.insert({"Show", "User"});
  EXPECT_EQ(type_satisfies_protocol_bound(inst(Kind::RecordInst, "User"), "Show", f, bounds), BoundAnswer::Satisfies);
  EXPECT_EQ(no_type_args_message(1), "this call is not generic, but 1 type argument was supplied");
  EXPECT_EQ(no_type_args_message(2), "this call is not generic, but 2 type arguments were supplied");
}

// Bounds and solutions are matched by position, one entry for each type parameter. `int` breaks
// both of its bounds and gets a report for each instead of stopping at the first. The unsolved
// variable and the missing solution add none, though each has a bound.
TEST(ProtocolBounds, CallChecksReportEveryViolation) {
  Module m = with_version("let probe = 0\n");
  ExprChecker checker(std::move(*m.former));
  std::vector<std::vector<std::string>> bounds{{"Show", "Eq"}, {"Show"}, {"Show"}};
  std::vector<std::optional<Type>> solution{I(), var(1), std::nullopt};
  EXPECT_FALSE(checker.check_protocol_bounds(bounds, solution, m.program->items[0].span));
  EXPECT_EQ(diag_lines(checker.former.diagnostics, m.source),
            (Lines{"QRN5522 `let probe = 0` `int` does not satisfy protocol bound `Show`: builtin types implement no "
                   "protocol, and interpolation needs no bound: drop `Show` from the type parameter",
                   "QRN5522 `let probe = 0` `int` does not satisfy protocol bound `Eq`: builtin types implement no "
                   "protocol, and `==` needs no bound: drop `Eq` from the type parameter"}));
  checker.former.diagnostics.clear();
  // Nothing here is decided, so the check passes. The list is also shorter than `bounds`, which
  // shows that a parameter without any solution entry does not count as a violation.
  std::vector<std::optional<Type>> unsolved{Q(), var(1)};
  EXPECT_TRUE(checker.check_protocol_bounds(bounds, unsolved, m.program->items[0].span));
}

// When a generic function is used as a value, its type parameters are solved from the expected
// type, there being no arguments to solve them from.
TEST(ProtocolBounds, GenericFunctionsAsValues) {
  Module m = with_version(
      "function id<T>(x: T) -> T { x }\nfunction show2<T: Show>(x: T) -> string { \"s\" }\n");
  ExprChecker checker(std::move(*m.former));
  // The functions have to be checked before `lookup` and `fn_meta_ref` can find them. The lambda
  // below dereferences both results directly, so it may only be given names declared in this
  // module.
  checker.check_items({m.program->items.data(), m.program->items.size()});
  ASSERT_TRUE(checker.former.diagnostics.empty());
  diag::Span span = m.program->items[0].span;
  auto as_value = [&](const char* name, std::optional<Type> expected) {
    const FnMeta* meta = checker.fn_meta_ref(name);
    ExprChecker::GenericValue g{*checker.lookup(name), meta->vars, meta->bounds, meta->type_params, name};
    return checker.instantiate_generic_value(g, expected, span);
  };
  // Matching the parameter against `int` solves `T`, and the result type follows from it.
  EXPECT_EQ(as_value("id", fn({I()}, std::nullopt, I())), fn({I()}, std::nullopt, I()));
  // An expected result left open is fixed by the parameter; an unknown
  // expectation says nothing.
  EXPECT_EQ(as_value("id", fn({I()}, std::nullopt, Q())), fn({I()}, std::nullopt, I()));
  EXPECT_EQ(as_value("id", fn({Q()}, std::nullopt, Q())), fn({Q()}, std::nullopt, Q()));
  EXPECT_EQ(as_value("id", Q()), fn({Q()}, std::nullopt, Q()));
  // What contradicts the expectation, or has none, stays the opaque `T`.
  EXPECT_EQ(display(as_value("id", fn({I()}, std::nullopt, S()))), "(int) -> int");
  EXPECT_EQ(display(as_value("id", fn({I(), I()}, std::nullopt, I()))), "(T) -> T");
  EXPECT_EQ(display(as_value("id", std::nullopt)), "(T) -> T");
  EXPECT_TRUE(checker.former.diagnostics.empty());
  // `T` is solved as `int` here too, but `int` does not satisfy `Show`. A broken bound gives a
  // report and the type `?`, not a function type.
  EXPECT_EQ(as_value("show2", fn({I()}, std::nullopt, S())), Q());
  EXPECT_EQ(diag_lines(checker.former.diagnostics, m.source).at(0).substr(0, 7), "QRN5522");
  EXPECT_EQ(checker.former.diagnostics.at(0).message,
            "`int` does not satisfy protocol bound `Show`: builtin types implement no protocol, and interpolation "
            "needs no bound: drop `Show` from the type parameter");
}

// A record that comes from a namespace is shown under its short name as long as that cannot be
// confused with a local record. The rewrite reaches into unions and keeps type arguments, so
// `User` inside `Pair<User>` survives.
TEST(ProtocolBounds, NamespaceTypesTakeTheImportersNames) {
  Module m = with_version("let probe = 0\n");
  m.former->insert_exported_record("geo.Pair", ExportedRecord{"Pair", {{"a", I(), false}}, 1});
  Type pair = inst(Kind::RecordInst, "Pair", {inst(Kind::RecordInst, "User")});
  Type seen = qualify_namespace_type("geo", uni({pair, null()}), *m.former);
  EXPECT_EQ(display(seen), "null | Pair<User>");
  EXPECT_EQ(qualify_namespace_type("geo", fn({arr(pair)}, std::nullopt, I()), *m.former),
            fn({arr(pair)}, std::nullopt, I()));
  // A local record of the same name that disagrees keeps the qualified name.
  Module local = with_version("record Pair<T> { b: string }\n");
  // The export has a field `a` of type `int`, whereas the local `Pair` has a field `b` of type
  // `string`. Since the two disagree, the short name would mean the wrong record, and
  // `geo.Pair<User>` is expected.
  local.former->insert_exported_record("geo.Pair", ExportedRecord{"Pair", {{"a", I(), false}}, 1});
  EXPECT_EQ(display(qualify_namespace_type("geo", pair, *local.former)), "geo.Pair<User>");
}

}  // namespace
}  // namespace quarn::check
