// Method calls through the unit driver: builtin methods of receivers,
// function-typed fields, newtype `value`, user methods, mutation roots,
// optional calls, projections on rigid receivers, pipe stages and `_`, and
// long chains of each.
#include <gtest/gtest.h>

#include <iostream>

#include "pattern_support.h"
#include "cpu_clock.h"
#include "quarn_diag/large_stack.h"
#include "stack_probe.h"

namespace quarn::check {
namespace {

using namespace testing;

// The quoted source text after the code matters in these rows, since it differs between call
// forms: `xs.lenght()` is reported at `lenght`, but `o?.lenght()` at the whole call.
void run(const std::vector<ModuleRow>& rows) { run_module_rows(rows); }

// The name appears twice because the first is the source text pointed at and the second belongs to
// the message. Rows whose root has another name, such as `ys` or `obj`, have to spell the line
// out.
const std::string kImmutableXs =
    "QRN5003 `xs` `xs` is not `let mut`; in-place collection mutation requires a mutable binding (§9)";

// A bad argument does not lose the result: `xs.indexOf("x")` is still `Option<int>`, and so is
// `xs.get<int>(0)` with its refused type argument. Arguments are typed even when the callee is not
// callable, so `1 + true` gets its own diagnostic. `lenght()` draws no suggestion because the near
// name `length` is a property, whereas `indxOf` is offered the method `indexOf`.
TEST(MethodCalls, BuiltinMembersOfValues) {
  run({
      {"a builtin method applies its scheme with the receiver's arguments",
       "function f(xs: Array<int>, s: string) { let a = xs.indexOf(1)\nlet b = s.split(\",\")\n"
       "let c = xs.map((x) => \"{x}\") }",
       {}, {{"a", "Option<int>"}, {"b", "Array<string>"}, {"c", "Array<string>"}}},
      {"an argument of the wrong type is reported by the application",
       "function f(xs: Array<int>) { let a = xs.indexOf(\"x\") }",
       {"QRN5001 `\"x\"` expected `int`, found `string`"}, {{"a", "Option<int>"}}},
      {"a property called is not callable, at the member name",
       "function f(xs: Array<int>) { let a = xs.length(1 + true) }",
       {"QRN5005 `length` `int` is not callable",
        "QRN5001 `1 + true` `+` needs matching int, float, string, BigInt, or Decimal operands, found `int` and `bool`"},
       {{"a", "?"}}},
      {"a missing method suggests callable names only, at the member name",
       "function f(xs: Array<int>, s: string) { let a = xs.indxOf(1)\nlet b = xs.lenght()\nlet c = s.splt(\",\") }",
       {"QRN5006 `indxOf` `Array<int>` has no member `indxOf`; did you mean `indexOf`?",
        "QRN5006 `lenght` `Array<int>` has no member `lenght`",
        "QRN5006 `splt` `string` has no member `splt`; did you mean `split`?"},
       {{"a", "?"}, {"b", "?"}, {"c", "?"}}},
      {"a union lacking the method in one member names the union and that member",
       "function f(u: int | string) { let a = u.trim() }",
       {"QRN5006 `trim` `int | string` has no member `trim`: `int` has none; match on the value to reach it where it "
        "exists"},
       {{"a", "?"}}},
      {"an unknown receiver and a JSON value are silent",
       "function f(j: JSONValue) { let a = nope.foo(1)\nlet b = j.foo() }", {"QRN5002 `nope` `nope` is not bound"},
       {{"a", "?"}, {"b", "?"}}},
      {"type arguments on a method without type parameters",
       "function f(xs: Array<int>) { let a = xs.get<int>(0)\nlet b = xs.nope<int>() }",
       {"QRN5512 `xs.get<int>(0)` this call is not generic, but 1 type argument was supplied",
        "QRN5006 `nope` `Array<int>` has no member `nope`",
        "QRN5512 `xs.nope<int>()` this call is not generic, but 1 type argument was supplied"},
       {{"a", "Option<int>"}, {"b", "?"}}},
  });
}

// A field is called through its function type, which carries no parameter names. Hence `h.run(x:
// 1)` is refused and gives `?`, while `r.f(true)` is only a wrong argument and keeps `string`.
// Suggestions pass over fields that are not functions: `aply` is offered `apply` and not
// `applied`.
TEST(MethodCalls, FunctionFieldsAndNewtypes) {
  run({
      {"a structural record's function field is called by its type",
       "function f(r: { f: (int) -> string }) { let a = r.f(1)\nlet b = r.f(true) }",
       {"QRN5001 `true` expected `int`, found `bool`"}, {{"a", "string"}, {"b", "string"}}},
      {"a field that is no function is not callable",
       "function f(r: { f: int }) { let a = r.f(1) }", {"QRN5005 `f` `int` is not callable"}, {{"a", "?"}}},
      {"a missing structural field offers function fields only",
       "function f(r: { g: int }, q: { apply: () -> int, applied: int }) { let a = r.f(1)\nlet b = q.aply() }",
       {"QRN5006 `f` `{ g: int }` has no field `f`",
        "QRN5006 `aply` `{ applied: int, apply: () -> int }` has no field `aply`; did you mean `apply`?"},
       {{"a", "?"}, {"b", "?"}}},
      {"function fields of a record declaration have no names to bind",
       "record Handler { run: (int) -> bool, name: string }\n"
       "function f(h: Handler) { let a = h.run(1)\nlet b = h.run(x: 1) }",
       {"QRN5004 `x` this callee is a value of type `(int) -> bool`, whose parameters have no names here; pass `x` "
        "by position"},
       {{"a", "bool"}, {"b", "?"}}},
      {"a newtype unwraps through value()", "newtype Id = int\nfunction f(n: Id) { let a = n.value() }", {},
       {{"a", "int"}}},
  });
}

// The check follows the receiver down to the binding it starts from, so `obj.items.push(1)` is
// reported at `obj`. A call result such as `make()` has no binding to check, and an unbound root
// gets just its own diagnostic. The check does not replace the others: `ys.push("a")` reports the
// root and the argument, and the nullable `xs` reports the root and the missing member.
TEST(MethodCalls, MutationRoots) {
  run({
      {"an immutable binding, a parameter and a mutable one",
       "let xs = [1]\nxs.push(1)\nfunction f(ys: Array<int>) { ys.push(\"a\") }\nlet mut zs = [1]\nzs.push(2)",
       {kImmutableXs, "QRN5003 `ys` `ys` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
        "QRN5001 `\"a\"` expected `int`, found `string`"}},
      {"the root of a member path is checked; call results and unbound roots are not",
       "function make() -> Array<int> { [] }\nlet obj = { items: [1] }\nobj.items.push(1)\nmake().push(1)\n"
       "nowhere.items.push(1)",
       {"QRN5003 `obj` `obj` is not `let mut`; in-place collection mutation requires a mutable binding (§9)",
        "QRN5002 `nowhere` `nowhere` is not bound"}},
      {"a nullable array mutates, but lacks the method in one member",
       "let xs: Array<int> | null = null\nxs.push(1)",
       {"QRN5006 `push` `null | Array<int>` has no member `push`: the value may be `null`; use `?.` to reach it when it is "
        "not",
        kImmutableXs}},
      {"a non-mutating method needs no mutable root", "let xs = [1]\nlet s = xs.slice(0, 1)", {},
       {{"s", "Array<int>"}}},
  });
}

// Both bindings are `let mut`, which keeps the mutation diagnostic out of the expected lists. The
// gate reports at the whole call, while a missing member reports at the name, so the two refusals
// can be told apart.
TEST(MethodCalls, SortMethodsRunTheirGate) {
  run({{"an array of unordered elements cannot be sorted", "let mut xs = [true]\nxs.sort()",
        {"QRN5007 `xs.sort()` `bool` is not ordered comparable, so `.sort()` cannot sort it"}},
       {"a nullable array has no gate and lacks the member", "let mut xs: Array<int> | null = null\nxs.sort()",
        {"QRN5006 `sort` `null | Array<int>` has no member `sort`: the value may be `null`; use `?.` to reach it when it is "
         "not"}}});
}

// A nominal receiver with no user method of the name: the record's fields,
// the newtype's members; an enum has nothing else (the engines stop on the
// call), so the call is refused.
TEST(MethodCalls, NominalReceiversWithoutUserMethods) {
  run({
      {"a record without the field", "record P { x: int }\nfunction f(p: P) { let a = p.area() }",
       {"QRN5006 `area` record `P` has no field `area`"}, {{"a", "?"}}},
      {"a record field that is no function", "record P { x: int }\nfunction f(p: P) { let a = p.x() }",
       {"QRN5005 `x` `int` is not callable"}, {{"a", "?"}}},
      {"an enum value", "enum Shape { Dot }\nfunction f(s: Shape) { let a = s.area() }",
       {"QRN5006 `area` enum `Shape` has no method `area`"}, {{"a", "?"}}},
      {"a newtype member other than value", "newtype Id = int\nfunction f(n: Id) { let a = n.valu() }",
       {"QRN5006 `valu` newtype `Id` has no member `valu` (use `.value()` to unwrap the base)"}, {{"a", "?"}}},
      {"a record's function field is still called", "record P { f: () -> int }\nfunction g(p: P) { let a = p.f() }",
       {}, {{"a", "int"}}},
  });
}

// A checker over a module whose method table is filled by hand, as impl
// blocks fill it.
struct WithMethods {
  // Rendered lines in the same form that the rows above expect.
  Lines diagnostics;
  // Local name to displayed type. A later local of the same name would overwrite an earlier one,
  // so the checked source has to give its locals distinct names.
  std::map<std::string, std::string> locals;
};

// Does the driver's steps by hand, because the method table has to be filled after the module
// exists and before the checker takes it over.
WithMethods check_with_methods(const std::string& src, std::vector<std::pair<MethodKey, MethodInfo>> methods) {
  Module m = with_version(src);
  // Assignment through the key means that a repeated key keeps the last entry given.
  for (auto& [key, info] : methods) m.former->methods[key] = info;
  m.former->validate_aliases_in(TypeEnv{});
  // The former is moved into the checker here, so entries and alias validation must come before
  // this line, and diagnostics must be read from `checker.former` afterwards. `m` itself has to
  // stay alive, as its program and source are still used below.
  ExprChecker checker(std::move(*m.former));
  // Enabled before checking, since `typed_locals` is read once the items are done.
  checker.enable_typed_logs();
  checker.check_items({m.program->items.data(), m.program->items.size()});
  WithMethods out;
  // The module source is passed along because each line quotes the text that its diagnostic points
  // at.
  out.diagnostics = diag_lines(checker.former.diagnostics, m.source);
  for (const TypedLocal& l : checker.typed_locals) out.locals[l.name] = display(l.ty);
  return out;
}

// One method named `area` is registered for a record, an enum and a newtype, to show that all
// three kinds reach the method table, and that names missing from it fall back to what the kind
// itself offers.
TEST(MethodCalls, UserMethodsWin) {
  // Takes one `float` named `scale` and returns `string`. The parameter name is what lets
  // `s.area(scale: 1)` bind by name; a function-typed field would refuse it.
  MethodInfo area{{Type::prim(PrimKind::Float)}, {"scale"}, {}, Type::prim(PrimKind::String), std::nullopt, 1};
  // The field `area` of `Square` takes a `float` like the method but returns `int`. The result
  // type therefore shows which of the two was called; with equal return types the test could not
  // tell.
  const std::string decls =
      "record Square { side: float, area: (float) -> int }\nenum Shape { Dot }\nnewtype Id = int\n";
  // `scale: 1` passes an `int` on purpose: the argument is refused, yet `b` must still get the
  // method's `string`. The keys pair the type's name with the method's name, so they have to match
  // the declarations above.
  WithMethods got = check_with_methods(
      decls +
          "function f(s: Square, e: Shape, n: Id) {\n"
          "  let a = s.area(2.0)\n  let b = s.area(scale: 1)\n  let c = e.area(1.0)\n  let d = n.area(1.0)\n"
          "  let g = s.size()\n  let h = e.size()\n  let k = n.valu()\n}",
      {{{"Square", "area"}, area}, {{"Shape", "area"}, area}, {{"Id", "area"}, area}});
  // `Square` has a method in the table and gets "no method or field", while the record `P` without
  // user methods gets "no field" in the test above. The newtype keeps its hint about `.value()`
  // even though it has a user method.
  EXPECT_EQ(got.diagnostics, (Lines{"QRN5001 `1` expected `float`, found `int`",
                                    "QRN5006 `size` record `Square` has no method or field `size`",
                                    "QRN5006 `size` enum `Shape` has no method `size`",
                                    "QRN5006 `valu` newtype `Id` has no member `valu` (use `.value()` to unwrap the base)"}));
  EXPECT_EQ(got.locals["a"], "string");  // the method, not the field
  EXPECT_EQ(got.locals["b"], "string");
  EXPECT_EQ(got.locals["c"], "string");
  EXPECT_EQ(got.locals["d"], "string");
  EXPECT_EQ(got.locals["g"], "?");
  EXPECT_EQ(got.locals["h"], "?");  // an enum without the method is undecided
  EXPECT_EQ(got.locals["k"], "?");
}

// A nullable receiver adds `null` to the result, so `a?.indexOf(1)` is `null | Option<int>`; an
// Option receiver wraps once, so `o?.get(0)` stays `Option<int>`. Whether arguments are typed
// depends on the receiver: `n?.foo(nope)` on an `int` says nothing about `nope`, but an unknown
// receiver still reports `gone`. The missing member here may be offered the property `length`,
// which a plain call does not suggest.
TEST(MethodCalls, OptionalCalls) {
  // In `Array<string> | T | null` the null is set aside first. The array member then checks
  // `join(1)` and gives `string`, `T` gives `CallOf<T, join>`, and the null comes back in the
  // result.
  run({
      {"a method through `?.` wraps its result",
       "function f(a: Array<int> | null, o: Option<string>) { let x = a?.indexOf(1)\nlet y = o?.split(\",\")\n"
       "let z = o?.split(1) }",
       {"QRN5001 `1` expected `string`, found `int`"},
       {{"x", "null | Option<int>"}, {"y", "Option<Array<string>>"}, {"z", "Option<Array<string>>"}}},
      {"a result that is already an Option is not wrapped twice",
       "function f(o: Option<Array<int>>) { let x = o?.get(0) }", {}, {{"x", "Option<int>"}}},
      {"a property and a field that is no function",
       "function f(o: Option<Array<int>>, r: Option<{ n: int }>) { let y = o?.length()\nlet z = r?.n() }",
       {"QRN5005 `length` `int` is not callable", "QRN5005 `n` `int` is not callable"}, {{"y", "?"}, {"z", "?"}}},
      {"a function field through `?.` has no names to bind",
       "function f(r: Option<{ cb: (int) -> int }>) { let x = r?.cb(1)\nlet y = r?.cb(n: 1) }",
       {"QRN5004 `n` this callee is a value of type `(int) -> int`, whose parameters have no names here; pass `n` "
        "by position"},
       {{"x", "Option<int>"}, {"y", "?"}}},
      {"a receiver that is neither Option nor nullable; its arguments are not typed",
       "function f(n: int) { let x = n?.foo(nope) }",
       {"QRN5001 `n?.foo(nope)` `?.` needs an Option or nullable receiver, found `int`"}, {{"x", "?"}}},
      {"an unknown receiver types its arguments", "let x = nope?.foo(gone)",
       {"QRN5002 `nope` `nope` is not bound", "QRN5002 `gone` `gone` is not bound"}, {{"x", "?"}}},
      {"a missing member is reported by member typing",
       "function f(o: Option<Array<int>>) { let x = o?.lenght() }",
       {"QRN5006 `o?.lenght()` `Array<int>` has no member `lenght`; did you mean `length`?"}, {{"x", "?"}}},
      {"a rigid inner type projects the call",
       "function f<T>(o: T | null) -> int { let x = o?.size()\n0 }", {}, {{"x", "null | CallOf<T, size>"}}},
      {"a rigid union inner type projects member by member",
       "function f<T>(o: Array<string> | T | null) { let x = o?.join(1) }",
       {"QRN5001 `1` expected `string`, found `int`"}, {{"x", "string | null | CallOf<T, join>"}}},
      // Member typing reports what the union lacks; the projection skips
      // the null member, or stands for the whole union.
      {"a nullable rigid inner type", "function f<T>(o: Option<T | null>) { let x = o?.size() }",
       {"QRN5006 `o?.size()` `null | T` has no member `size`"}, {{"x", "Option<CallOf<T, size>>"}}},
      {"a member lacking the method", "function f<T>(o: Option<int | T>) { let x = o?.size(nope) }",
       {"QRN5006 `o?.size(nope)` `int | T` has no member `size`", "QRN5002 `nope` `nope` is not bound"},
       {{"x", "Option<CallOf<int | T, size>>"}}},
  });
}

// `CallOf<T, size>` stands for the unknown result of one call. Two calls do not share it, so `a ==
// b` is refused even though both read `x.size()`. Arguments are still typed, which is how `nope`
// gets reported. Without `?.` a null member counts as one that lacks the method, and the call is
// refused with `?`.
TEST(MethodCalls, RigidReceivers) {
  // A member that lacks the method stops the call before arguments are checked: `u.join(1)`
  // reports that `join` is missing and not that `1` should be a `string`. When all concrete
  // members have it, each applies the arguments, so `u.clear(1)` gives the same count diagnostic
  // twice, for the array and for the set, and their failed results join the projection as a single
  // `?`.
  run({
      {"a type parameter projects; each call is its own parameter",
       "function f<T>(x: T) { let a = x.size(nope)\nlet b = x.size()\nlet c: bool = a == b }",
       {"QRN5002 `nope` `nope` is not bound", "QRN5007 `a == b` the result of `.size(…)` on a value of type `T` and the result of `.size(…)` on a value "
        "of type `T` are never equal"},
       {{"a", "CallOf<T, size>"}}},
      // Without `?.` the null member has no such method.
      {"a nullable rigid receiver", "function f<T>(x: T | null) { let a = x.size() }",
       {"QRN5006 `size` `null | T` has no member `size`"}, {{"a", "?"}}},
      {"a property of a concrete member is not callable",
       "function f<T>(u: Array<int> | T) { let a = u.length(nope) }",
       {"QRN5005 `length` `int` is not callable", "QRN5002 `nope` `nope` is not bound"}, {{"a", "?"}}},
      {"a concrete member's method joins the projection",
       "function f<T>(u: Array<string> | T) { let a = u.join(\",\") }", {}, {{"a", "string | CallOf<T, join>"}}},
      {"each concrete member applies the arguments again",
       "function f<T>(u: Array<string> | Set<int> | T) { let a = u.join(1)\nlet b = u.clear(1) }",
       {"QRN5006 `join` `Array<string> | Set<int> | T` has no member `join`",
        "QRN5004 `clear` this call needs 0 arguments, found 1", "QRN5004 `clear` this call needs 0 arguments, found 1",
        "QRN5003 `u` `u` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"},
       {{"a", "?"}, {"b", "CallOf<T, clear> | ?"}}},
      {"a concrete member lacking the method", "function f<T>(u: int | T) { let a = u.size(1) }",
       {"QRN5006 `size` `int | T` has no member `size`"}, {{"a", "?"}}},
      {"a structural record member's function field is applied",
       "function f<T>(u: { g: (int) -> bool } | T) { let a = u.g(\"s\")\nlet b = u.h() }",
       {"QRN5001 `\"s\"` expected `int`, found `string`", "QRN5006 `h` `{ g: (int) -> bool } | T` has no member `h`"},
       {{"a", "bool | CallOf<T, g>"}, {"b", "?"}}},
  });
}

// A call stage gets the piped value as its first argument, so `1 |> add(2)` checks `add(1, 2)`. A
// `_` among the arguments turns that insertion off and marks the place instead. An inserted value
// has no argument text of its own, so its errors are reported at the whole pipe expression, while
// those of a placed value are reported at `_`.
TEST(Pipes, StagesAndPlaceholders) {
  // The parameter is `int`, so piping `"a"` is refused at the stage name, and `b` still takes the
  // declared `string` result.
  const std::string to_string = "function toString(n: int) -> string { \"{n}\" }\n";
  // In the nested row the inner `_` is `1` and the outer one is `"s"` again. If the inner stage
  // left its value behind, `both` would get an `int` for its `string` parameter and a further
  // diagnostic would appear. `"s" |> add(1, 2)` counts three arguments and reports both the count
  // and the type of the first.
  run({
      {"a function-value stage is checked against its one parameter",
       to_string + "let a = 5 |> toString\nlet b = \"a\" |> toString",
       {"QRN5001 `toString` expected `int`, found `string`"}, {{"a", "string"}, {"b", "string"}}},
      {"stages that do not take exactly the piped value",
       "let a = 1 |> (x: int, y: int) => x\nlet b = 1 |> () => 1\nlet c = 1 |> 42\nlet d = 1 |> nope",
       {"QRN5004 `(x: int, y: int) => x` a pipeline stage takes the piped value as its only argument (§11)",
        "QRN5004 `() => 1` a pipeline stage takes the piped value as its only argument (§11)",
        "QRN5005 `42` `42` is not callable", "QRN5002 `nope` `nope` is not bound"},
       {{"a", "?"}, {"b", "?"}, {"c", "?"}, {"d", "?"}}},
      {"a variadic stage and an unknown piped value",
       "function total(...xs: int) -> int { 0 }\nlet a = 1 |> total\nlet b = nope |> total",
       {"QRN5002 `nope` `nope` is not bound"}, {{"a", "int"}, {"b", "int"}}},
      {"a call stage takes the piped value first",
       "function add(a: int, b: int) -> int { a + b }\nlet a = 1 |> add(2)\nlet b = \"s\" |> add(2)\n"
       "let c = [1, 2] |> map((x) => x > 1)",
       {"QRN5001 `\"s\" |> add(2)` expected `int`, found `string`"},
       {{"a", "int"}, {"b", "int"}, {"c", "Array<bool>"}}},
      {"`_` in the arguments stands for the piped value instead",
       "function add(a: int, b: string) -> int { a }\nlet a = \"s\" |> add(1, _)\nlet b = 1 |> add(1, (_))\n"
       "let c = [1] |> map(_, (x) => x)",
       {"QRN5001 `_` expected `string`, found `int`"}, {{"a", "int"}, {"b", "int"}, {"c", "Array<int>"}}},
      {"`_` outside the arguments of a stage",
       "let a = _\nlet b = 1 |> _(2)",
       {"QRN5001 `_` a placeholder `_` is valid only inside a pipeline stage (§11)",
        "QRN5001 `_` a placeholder `_` is valid only in a pipeline stage's argument list (§11)",
        "QRN5001 `_` a placeholder `_` is valid only inside a pipeline stage (§11)"}},
      {"the placeholder is restored after a nested stage",
       "function add(a: int, b: int) -> int { a }\nfunction both(a: int, b: string) -> int { a }\n"
       "let a = \"s\" |> both(1 |> add(_, 3), _)\nlet b = \"s\" |> add(1, 2)",
       {"QRN5004 `\"s\" |> add(1, 2)` this call needs 2 arguments, found 3",
        "QRN5001 `\"s\" |> add(1, 2)` expected `int`, found `string`"},
       {{"a", "int"}, {"b", "?"}}},
      {"a call stage into a function without parameters",
       "function zero() -> int { 0 }\nlet a = 1 |> zero()",
       {"QRN5004 `1 |> zero()` the pipeline inserts the piped value, but this function takes no parameters"},
       {{"a", "int"}}},
      {"a lambda stage", "let a = [1, 2] |> (xs: Array<int>) => xs.length", {}, {{"a", "int"}}},
      {"field sugar reads a member of the piped value",
       "let a = [1, 2] |> .length\nlet b = { n: 1 } |> .m\nlet xs = [1]\nlet c = xs |> .push",
       {"QRN5006 `{ n: 1 } |> .m` `{ n: int }` has no field `m`", kImmutableXs},
       {{"a", "int"}, {"b", "?"}, {"c", "(int) -> ()"}}},
  });
}

// `None` carries no element type of its own, so the annotation has to supply it. Two uses here
// lack one, `b` and the bare last line, yet the row expects exactly one diagnostic.
TEST(Pipes, GenericNoneValue) {
  run({
      {"None from the annotation, and with nothing to fix it",
       "let a: Option<int> = None\nlet b = None\nNone", {"QRN5020 `None` this expression needs a contextual type "
                                                        "(§22.1): annotate the binding or surrounding expectation"},
       {{"a", "Option<int>"}, {"b", "?"}}},
  });
}

// Chains as long as input makes them end in diagnostics or types, never in
// a crash, a hang or a deep native stack.
TEST(MethodCallBadInput, LongChains) {
  // At this depth even 100 bytes of native stack per link would come to 10 MB, and the longest
  // source, the placeholder chain, is about 1.3 million characters.
  const size_t n = 100000;
  // The time limit is an EXPECT because a failing ASSERT returns without a value, which does not
  // compile in a lambda that returns `Checked`. It also lets the caller go on to check the result
  // of a slow run.
  auto timed = [](const std::string& src) {
    const double start = quarn::test::thread_cpu_seconds();
    Checked got = check_module(src);
    double secs = quarn::test::thread_cpu_seconds() - start;
    EXPECT_LT(secs, 20.0);  // a hang or quadratic work, not a tight figure
    return got;
  };
  // The chain sits in a function body that is left open, so the closing brace is added where the
  // source is checked.
  std::string methods = "function f(s: string) { let a = s";
  // The first `.n` gives `int`, the second fails on that `int`, and the remaining ones have an
  // undecided receiver. The whole chain must therefore end in one diagnostic rather than one per
  // link.
  std::string members = "function f(r: { n: int }) { let a = r";
  std::string pipes = "function inc(n: int) -> int { n }\nlet a = 1";
  // Both arguments stand for the piped value, so each link uses the chain before it twice. Typing
  // that chain again for each `_` would double the work per link and never finish at this length.
  std::string placeholders = "function inc(n: int, m: int) -> int { n }\nlet a = 1";
  // The first `.nope()` already fails, so all later calls have an undecided receiver and have to
  // stay silent.
  std::string missing = "let xs = [1]\nlet a = xs";
  for (size_t i = 0; i < n; ++i) {
    methods += ".trim()";
    members += ".n";
    pipes += " |> inc";
    placeholders += " |> inc(_, _)";
    missing += ".nope()";
  }
  // `trim` takes a string to a string, so the type at the end shows that the chain was followed
  // through all its links.
  EXPECT_EQ(timed(methods + " }").locals["a"], "string");
  Checked m = timed(members + " }");
  // An ASSERT, because the next line reads element 0 and would go out of bounds on an empty list.
  ASSERT_EQ(m.diagnostics.size(), 1u);
  // Searches for the message alone, since a member read is reported with its whole expression
  // quoted in front.
  EXPECT_NE(m.diagnostics[0].find("`int` has no member `n`"), std::string::npos);
  EXPECT_EQ(timed(pipes).locals["a"], "int");
  EXPECT_EQ(timed(placeholders).locals["a"], "int");
  Checked x = timed(missing);
  ASSERT_EQ(x.diagnostics.size(), 1u);
  // The full line can be compared here, because a plain call is reported at the member name and
  // the quoted text stays short.
  EXPECT_EQ(x.diagnostics[0], "QRN5006 `nope` `Array<int>` has no member `nope`");
}

// Checks how much native stack one more link costs, which the long chains above cannot show: they
// pass as long as the stack happens to suffice.
TEST(MethodCallBadInput, StackPerLevelStaysWithinTheBudget) {
  // The source is `head`, then `link` repeated, then a closing brace. `head` must therefore leave
  // a function body open and end in the expression that the links extend.
  struct Shape {
    const char* name;
    std::string head, link;
  };
  // Each link gives back the type it was applied to, such as `Option<string>` for `?.trim()`, so a
  // chain stays well typed at any depth. A link that failed early would leave the rest undecided,
  // and the figure would no longer describe ordinary checking.
  const Shape shapes[] = {
      {"method chain", "function f(s: string) -> string { s", ".trim()"},
      {"pipe chain", "function inc(n: int) -> int { n }\nfunction f() -> int { 1", " |> inc"},
      {"placeholder stages", "function inc(n: int) -> int { n }\nfunction f() -> int { 1", " |> inc(_)"},
      {"optional calls", "function f(s: Option<string>) -> Option<string> { s", "?.trim()"},
  };
  for (const Shape& s : shapes) {
    // Captures `s` by reference, which holds because the lambda is used within the same loop pass.
    auto source = [&](size_t depth) {
      std::string src = s.head;
      for (size_t i = 0; i < depth; ++i) src += s.link;
      return src + " }";
    };
    // The probe gets these numbers next to the two runs, so they must be the depths that the
    // sources are built with, or the figure per level comes out wrong. There are 8000 levels
    // between the two.
    constexpr size_t low = 2000, high = 10000;
    // Both sources are built beforehand, which keeps the string building out of the measured runs.
    std::string small = source(low), large = source(high);
    double per_level = quarn::test::stack_bytes_per_level([&] { check_module(small); },
                                                           [&] { check_module(large); }, low, high);
    // A figure of zero or less would pass the upper bound below without having measured anything.
    // The ASSERT ends the whole test, so the remaining shapes are then not tried.
    ASSERT_GT(per_level, 0.0) << s.name;
    // Printed on success too, so that the margin left under the budget can be seen.
    std::cout << "[ stack    ] " << s.name << ": " << per_level << " bytes per level\n";
    // An EXPECT, so one shape over the budget does not keep the others from being measured.
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << s.name;
  }
}

}  // namespace
}  // namespace quarn::check
