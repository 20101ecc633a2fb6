// The run-time type test as typed `let` places it: the text of each form of
// written type, generic instances that recurse, and the types that have no
// test (refused "typed let type" at the statement).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emit_fixture.h"
#include "quarn_emit/rust_text.h"
#include "cpu_clock.h"

namespace quarn::emit {
namespace {

// The test of the first typed `let` of an unchecked program, or the refusal.
std::string test_of(const std::string& source) {
  // The `let` guard binds its value as `__v` and wraps the test as `; if TEST { __v } else {
  // return Err(...GUARD_TYPE...`. Cutting between the first occurrence of each marker leaves TEST
  // alone, so a case can state just the condition. A change to the wording around the guard must
  // be made in both markers too.
  const std::string got = outcome(emit_source(source, false));
  const std::string head = "; if ";
  const size_t from = got.find(head);
  const size_t to = got.find(" { __v } else { return Err(fault(codes::GUARD_TYPE, ");
  // A refused program has no guard, so the whole outcome comes back, and that is how the refusal
  // cases get a message to compare. The same path prints the full output when a marker no longer
  // matches. The order check keeps the length below from wrapping around.
  if (from == std::string::npos || to == std::string::npos || to < from) return got;
  return got.substr(from + head.size(), to - from - head.size());
}

// `want` holds either the Rust condition or the complete refusal message, since `test_of` can
// return both. `name` appears in failure output.
struct TestCase {
  const char* name;
  std::string source;
  std::string want;
};

// `EXPECT_EQ` lets the table run on after a mismatch, so one run reports every case that differs,
// each with its name and source.
void expect_tests(const std::vector<TestCase>& cases) {
  for (const TestCase& c : cases) EXPECT_EQ(test_of(c.source), c.want) << c.name << "\n" << c.source;
}

// The expected strings pin binder numbers as well as structure. One counter serves nested forms:
// the map takes 0 for `__tt0`, `__mk0` and `__mv0`, so the array in its value gets `__tt1` and
// `__v1`. The two arms of a result can both use 0 because their binders are never in scope
// together.
TEST(TypeTests, WrittenForms) {
  // The emitted text is compared and never run, so an initializer need not fit its type, as in
  // `let x: RoundingMode = 1`. For function types the text carries the number of fixed parameters
  // and whether a variadic one follows: `(int, ...string) -> bool` gives `1, true`, with no
  // parameter or result types.
  expect_tests({
      {"an array of ints", "let x: Array<int> = [1]\n",
       "(match &__v { Value::Array(__tt0) => __tt0.borrow().iter().all(|__v0| matches!(__v0, Value::Int(_))), "
       "_ => false })"},
      {"a map numbers itself before its value's array", "let x: Map<string, Array<int>> = map {}\n",
       "(match &__v { Value::Map(__tt0) => __tt0.borrow().pairs().into_iter().all(|(__mk0, __mv0)| { let __mk0: "
       "&Value = &__mk0; let __mv0: &Value = &__mv0; matches!(__mk0, Value::Str(_)) && (match __mv0 { "
       "Value::Array(__tt1) => __tt1.borrow().iter().all(|__v1| matches!(__v1, Value::Int(_))), _ => false }) }), "
       "_ => false })"},
      {"a set", "let x: Set<bool> = set {}\n",
       "(match &__v { Value::Set(__tt0) => __tt0.borrow().items().iter().all(|__v0| matches!(__v0, "
       "Value::Bool(_))), _ => false })"},
      {"a result tests both sides with one binder", "let x: Result<int, string> = Ok(1)\n",
       "(match &__v { Value::Ok(__tt0) => { let __v0: &Value = __tt0; matches!(__v0, Value::Int(_)) }, "
       "Value::Err(__tt0) => { let __v0: &Value = __tt0; matches!(__v0, Value::Str(_)) }, _ => false })"},
      {"a union's second member is the literal test of null", "let x: int | null = null\n",
       "({ let __u0: &Value = &__v; matches!(__u0, Value::Int(_)) || ({ let __literal1: &str = \"null\"; match "
       "__u0 { Value::Null => __literal1 == \"null\", Value::Bool(__b) => __literal1 == if *__b { \"true\" } else "
       "{ \"false\" }, Value::Int(__v) => __literal1.parse::<i64>() == Ok(*__v), Value::Float(__v) => "
       "__literal1.parse::<f64>() == Ok(*__v), Value::Str(__s) => __literal1.len() >= 2 && "
       "&__literal1[1..__literal1.len() - 1] == __s.as_ref(), _ => false } }) })"},
      {"a record type counts its fields and numbers each", "let x: { a: int, b: string } = { a: 1, b: \"\" }\n",
       "(match &__v { Value::Record(__m0) => __m0.len() == 2 && (match __m0.get(\"a\") { Some(__v1) => "
       "matches!(__v1, Value::Int(_)), None => false }) && (match __m0.get(\"b\") { Some(__v2) => matches!(__v2, "
       "Value::Str(_)), None => false }), _ => false })"},
      {"a variadic function type", "let x: (int, ...string) -> bool = print\n", "callable_shape_matches(&__v, 1, true)"},
      {"a function type without parameters", "let x: () -> int = () => 1\n",
       "callable_shape_matches(&__v, 0, false)"},
      {"unit", "let x: () = ()\n", "matches!(&__v, Value::Unit)"},
      {"a rounding mode", "let x: RoundingMode = 1\n",
       "matches!(&__v, Value::Enum { enum_id, .. } if enum_id.as_ref() == \"RoundingMode\")"},
      {"a string literal type keeps its escape as written", "let x: \"a\\tb\" = 1\n",
       "({ let __literal0: &str = \"\\\"a\\\\tb\\\"\"; match &__v { Value::Null => __literal0 == \"null\", "
       "Value::Bool(__b) => __literal0 == if *__b { \"true\" } else { \"false\" }, Value::Int(__v) => "
       "__literal0.parse::<i64>() == Ok(*__v), Value::Float(__v) => __literal0.parse::<f64>() == Ok(*__v), "
       "Value::Str(__s) => __literal0.len() >= 2 && &__literal0[1..__literal0.len() - 1] == __s.as_ref(), _ => "
       "false } })"},
  });
}

// Declarations without type parameters are tested by name alone, and an alias vanishes into the
// type it stands for. A generic instance must look inside the value as well, because `Id<int>` and
// `Id<string>` share the name `Id`.
TEST(TypeTests, DeclaredTypes) {
  // A Rust `fn` item can call itself but cannot capture locals, so the recursive tests take the
  // value as a parameter. In `List<string>`, payload 0 is matched against `Value::Str` and payload
  // 1 calls `__qrn_enum_type_0` again. Each variant arm checks `payloads.len()` before indexing,
  // so a wrong count falls through to `false`. The generic enum gets a function even without
  // recursion, whereas the record gets one only when it is met again.
  expect_tests({
      {"an enum", "enum Shape { Dot }\nlet x: Shape = Shape.Dot\n",
       "matches!(&__v, Value::Enum { enum_id, .. } if enum_id.as_ref() == \"Shape\")"},
      {"a record", "record P { a: int }\nlet x: P = P { a: 1 }\n", "(&__v).is_nominal_record(\"P\")"},
      {"a newtype", "newtype M = float\nlet x: M = 1\n", "(&__v).is_newtype(\"M\")"},
      {"an alias is its aliased type", "type Ints = Array<int>\nlet x: Ints = []\n",
       "(match &__v { Value::Array(__tt0) => __tt0.borrow().iter().all(|__v0| matches!(__v0, Value::Int(_))), "
       "_ => false })"},
      {"a generic alias substitutes its argument", "type Box<T> = { item: T }\nlet x: Box<int> = { item: 1 }\n",
       "(match &__v { Value::Record(__m0) => __m0.len() == 1 && (match __m0.get(\"item\") { Some(__v1) => "
       "matches!(__v1, Value::Int(_)), None => false }), _ => false })"},
      {"a generic newtype", "newtype Id<T> = T\nlet x: Id<int> = 1\n",
       "({ let __nn0: &Value = &__v; match __nn0 { Value::Newtype { newtype_id, inner, .. } if "
       "newtype_id.as_ref() == \"Id\" => { let __ni0: &Value = inner; matches!(__ni0, Value::Int(_)) }, _ => false "
       "} })"},
      {"a generic record without recursion stays inline",
       "record Pair<A, B> { first: A, second: B }\nlet x: Pair<int, string> = 1\n",
       "({ let __nr0: &Value = &__v; match __nr0 { Value::NominalRecord { record_id, fields: __nr0_fields, .. } if "
       "record_id.as_ref() == \"Pair\" => { __nr0_fields.iter().find(|(n, _)| n.as_ref() == \"first\").map(|(_, "
       "__nf)| matches!(__nf, Value::Int(_))).unwrap_or(false) && __nr0_fields.iter().find(|(n, _)| n.as_ref() == "
       "\"second\").map(|(_, __nf)| matches!(__nf, Value::Str(_))).unwrap_or(false) }, _ => false } })"},
      {"a generic enum is a local function over its variants",
       "enum Maybe<T> { Just(T), Nothing }\nlet x: Maybe<int> = 1\n",
       "({ fn __qrn_enum_type_0(__ne0: &Value) -> bool { match __ne0 { Value::Enum { enum_id, variant, payloads, .. "
       "} if enum_id.as_ref() == \"Maybe\" => match variant.as_ref() { \"Just\" if payloads.len() == 1 && { let "
       "__np0_0: &Value = &payloads[0]; matches!(__np0_0, Value::Int(_)) } => true, \"Nothing\" if payloads.len() "
       "== 0 => true, _ => false }, _ => false } } __qrn_enum_type_0(&__v) })"},
      {"a recursive enum calls itself for its own payload",
       "enum List<T> { Cons(T, List<T>), Nil }\nlet x: List<string> = 1\n",
       "({ fn __qrn_enum_type_0(__ne0: &Value) -> bool { match __ne0 { Value::Enum { enum_id, variant, payloads, .. "
       "} if enum_id.as_ref() == \"List\" => match variant.as_ref() { \"Cons\" if payloads.len() == 2 && { let "
       "__np0_0: &Value = &payloads[0]; matches!(__np0_0, Value::Str(_)) } && { let __np0_1: &Value = "
       "&payloads[1]; __qrn_enum_type_0(__np0_1) } => true, \"Nil\" if payloads.len() == 0 => true, _ => false }, "
       "_ => false } } __qrn_enum_type_0(&__v) })"},
      {"a record met again through its option field becomes a function",
       "record Node<T> { value: T, next: Option<Node<T>> }\nlet x: Node<int> = 1\n",
       "({ fn __qrn_record_type_0(__nr0: &Value) -> bool { match __nr0 { Value::NominalRecord { record_id, fields: "
       "__nr0_fields, .. } if record_id.as_ref() == \"Node\" => { __nr0_fields.iter().find(|(n, _)| n.as_ref() == "
       "\"value\").map(|(_, __nf)| matches!(__nf, Value::Int(_))).unwrap_or(false) && __nr0_fields.iter().find(|(n, "
       "_)| n.as_ref() == \"next\").map(|(_, __nf)| (match __nf { Value::None => true, Value::Some(__tt1) => { let "
       "__v1: &Value = __tt1; __qrn_record_type_0(__v1) }, _ => false })).unwrap_or(false) }, _ => false } } "
       "__qrn_record_type_0(&__v) })"},
  });
}

TEST(TypeTests, GenericParametersOfTheEnclosingFunction) {
  // Inside `first<T>` the parameter `T` is accepted with a condition that is constantly true, so
  // the annotation on `head` adds no run-time restriction. The search covers the whole module and
  // looks for that constant guard directly.
  const std::string got =
      outcome(emit_source("function first<T>(xs: Array<T>) -> T {\n  let head: T = xs[0]\n  head\n}\n", false));
  EXPECT_NE(got.find("if true { __v } else"), std::string::npos) << got;
  // A lambda's body has no type parameters of its own.
  EXPECT_EQ(test_of("let f = (x) => {\n  let y: T = x\n  y\n}\n"), "unsupported: typed let type at 19..31");
}

// A function's boundary guards are the same whatever other functions the
// program declares before it: types of one written shape share their test,
// each guard holds its own value, and a type that reads differently (its
// names, its fields, its literals, the declarations its names mean) has a
// test of its own.
TEST(TypeTests, BoundaryGuardsDoNotDependOnTheFunctionsBefore) {
  // `A` is declared as an alias of `int` here, while the generic functions below also name their
  // type parameter `A`. The same written type therefore has two meanings in one program, which a
  // shared test must keep apart.
  const std::string decls = "type A = int\nenum E { P, Q }\nrecord R { a: int }\n";
  // The list mixes near neighbours on purpose of comparison: `{ a: int }` against `{ b: int }` and
  // `{ a: string }`, `"a" | "b"` against `"a" | "c"`, and `int | string` against its reverse.
  // Sharing a test on too coarse a key would give one of a pair the other's text.
  const std::vector<std::string> types = {
      "int", "string", "A", "E", "R", "Array<int>", "Set<int>", "Array<A>", "Option<R>", "{ a: int }",
      "{ b: int }", "{ a: string }", "\"a\" | \"b\"", "\"a\" | \"c\"", "1 | 2", "int | string", "string | int",
      "Map<string, int>", "(int) -> int", "(int, int) -> int", "Result<int, E>", "float", "bool"};
  // One function per type, then a generic one per type, which reads them
  // in a view of its own.
  auto function = [](char f, size_t i, const std::string& ty) {
    // The index is part of the name, so a function is called the same in the large program and in
    // the small one, and its mangled name matches too.
    const std::string n = std::to_string(i);
    // Here `A` is the type parameter and hides the alias, so `g2(p: A)` and `f2(p: A, ...)` read
    // the same text differently. The same holds for `Array<A>` at index 7.
    if (f == 'g') return "function g" + n + "<A>(p: " + ty + ") { p }\n";
    return "function f" + n + "(p: " + ty + ", q: " + ty + ") -> " + ty + " { p }\n";
  };
  // The statement storing function `name`, its spans taken out: they move
  // with the source before it.
  auto stored = [](const std::string& module, const std::string& name) {
    // The comma after the mangled name ends the match, so looking for `f1` does not stop at `f10`.
    const std::string head = "    top_cell_set(&" + mangle(name) + ", ";
    const size_t from = module.find(head);
    if (from == std::string::npos) return std::string("no ") + name;
    std::string line = module.substr(from, module.find(";\n", from) - from);
    // Each span is cut through the second closing parenthesis after `Span::new(`, because the
    // first one closes a call inside its arguments. The replacement `S` does not contain the
    // searched text, so the loop moves on from the same position and ends.
    for (size_t at = 0; (at = line.find("Span::new(", at)) != std::string::npos;)
      line.replace(at, line.find(')', line.find(')', at) + 1) + 1 - at, "S");
    return line;
  };
  // All `f` functions come before all `g` functions, so `f5` follows five others and `g5` follows
  // every `f` plus five generics. In the small program `f5` has none before it and `g5` has one.
  std::string all = decls;
  for (char f : {'f', 'g'})
    for (size_t i = 0; i < types.size(); ++i) all += function(f, i, types[i]);
  const Emitted together = emit_source(all, false);
  // Stops the test on a refusal, since `std::get<std::string>` below would throw on the other
  // alternative.
  ASSERT_TRUE(std::holds_alternative<std::string>(together)) << outcome(together);
  for (size_t i = 0; i < types.size(); ++i) {
    // Both programs keep the same declarations in front, so the functions declared earlier are
    // what differs between the two outputs.
    const Emitted alone = emit_source(decls + function('f', i, types[i]) + function('g', i, types[i]), false);
    ASSERT_TRUE(std::holds_alternative<std::string>(alone)) << types[i] << ": " << outcome(alone);
    for (const char* f : {"f", "g"}) {
      const std::string name = f + std::to_string(i);
      EXPECT_EQ(stored(std::get<std::string>(together), name), stored(std::get<std::string>(alone), name)) << types[i];
    }
  }
  // Each parameter's guard tests its own value.
  const std::string f0 = stored(std::get<std::string>(together), "f0");
  // `f0` uses `int` for both parameters and the result, so the three guards have one written type.
  // They must still read three different values: `_q_70`, `_q_71` and `__ret`.
  EXPECT_NE(f0.find("matches!(&_q_70, Value::Int(_))"), std::string::npos) << f0;
  EXPECT_NE(f0.find("matches!(&_q_71, Value::Int(_))"), std::string::npos) << f0;
  EXPECT_NE(f0.find("matches!(&__ret, Value::Int(_))"), std::string::npos) << f0;
}

// The refusal covers the whole `let` statement, not the type within it, as a half-open range of
// source offsets without the newline. For the twice-declared alias, the two declarations take 13
// and 16 characters, so the statement starts at 29, and its 12 characters end at 41.
TEST(TypeTests, TypesWithoutATestAreRefused) {
  // Meeting a generic instance again is refused when the path leads through an `Array` or a `Map`,
  // while the `Option` field of `Node` and the direct payload of `List` in the declared types are
  // accepted. An alias that reaches itself has no finite expansion and is refused whatever it
  // passes through.
  expect_tests({
      {"an unknown name", "let x: Mystery = 1\n", "unsupported: typed let type at 0..18"},
      {"an alias declared twice is poisoned", "type A = int\ntype A = string\nlet x: A = 1\n",
       "unsupported: typed let type at 29..41"},
      {"an alias of itself", "type A = Array<A>\nlet x: A = []\n", "unsupported: typed let type at 18..31"},
      {"aliases of each other", "type A = Option<B>\ntype B = Array<A>\nlet x: A = None\n",
       "unsupported: typed let type at 37..52"},
      {"a generic alias of itself", "type G<T> = Option<G<T>>\nlet x: G<int> = None\n",
       "unsupported: typed let type at 25..45"},
      {"too few type arguments", "record Pair<A, B> { first: A, second: B }\nlet x: Pair<int> = 1\n",
       "unsupported: typed let type at 42..62"},
      {"a generic record met again through an array",
       "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet x: Tree<int> = 1\n",
       "unsupported: typed let type at 50..70"},
      {"a generic enum met again through a map",
       "enum Rose<T> { Leaf(T), Branch(Map<string, Rose<T>>) }\nlet x: Rose<int> = 1\n",
       "unsupported: typed let type at 55..75"},
      {"a part without a test spoils the whole", "let x: Array<Mystery> = []\n",
       "unsupported: typed let type at 0..26"},
  });
}

TEST(TypeTests, ExpansionsThatNeverRepeatEnd) {
  // Each level of `Grow<T>` asks for `Grow<Array<T>>`, and `Two<T>` doubles
  // the text at every level of its argument: both end, refused.
  const double start = quarn::test::thread_cpu_seconds();
  // `Grow<int>` leads to `Grow<Array<int>>`, then `Grow<Array<Array<int>>>`, so no instance is
  // ever met a second time. Detecting repeats cannot end this expansion; it needs a bound of its
  // own.
  EXPECT_EQ(test_of("record Grow<T> { next: Option<Grow<Array<T>>> }\nlet x: Grow<int> = 1\n"),
            "unsupported: typed let type at 48..68");
  // `P(T, T)` writes the argument's test twice, so 40 levels would need 2^40 copies of the
  // innermost one. The declaration is 24 characters with its newline, and the `let` adds 7 + 160 +
  // 3 + 40 + 4 = 214, which gives the range 24..238.
  std::string two = "enum Two<T> { P(T, T) }\nlet x: ";
  for (int i = 0; i < 40; ++i) two += "Two<";
  two += "int";
  for (int i = 0; i < 40; ++i) two += ">";
  EXPECT_EQ(test_of(two + " = 1\n"), "unsupported: typed let type at 24..238");
  // The budget covers both refusals together. It is loose for a bounded expansion, yet far too
  // small for one that writes the doubled text out before giving up.
  EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 20.0);
}

TEST(TypeTests, NestingIsBoundedBelowWhatRustcCompiles) {
  // Builds one `let` with `n` nested types: `nested("Option<", 2)` gives `let x:
  // Option<Option<int>> = 1` and a newline. `open` must contain exactly one `<`, as a single `>`
  // is added for each level.
  auto nested = [](const char* open, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += open;
    t += "int";
    for (int i = 0; i < n; ++i) t += ">";
    return "let x: " + t + " = 1\n";
  };
  // 399 levels of `Option` compile; 1,000 are refused, with no deep recursion.
  EXPECT_TRUE(test_of(nested("Option<", 399)).starts_with("(match &__v { Value::None => true"));
  EXPECT_TRUE(test_of(nested("Option<", 1000)).starts_with("unsupported: typed let type at 0.."));
  EXPECT_TRUE(test_of(nested("Array<", 1000)).starts_with("unsupported: typed let type at 0.."));
  const std::string list = "enum List<T> { Cons(T, List<T>), Nil }\n";
  // A level of a generic enum weighs more than a level of `Option`: 300 levels of `List` are
  // refused although 399 of `Option` pass. A limit that merely counted written levels would not
  // satisfy both expectations.
  EXPECT_TRUE(test_of(list + nested("List<", 99)).starts_with("({ fn __qrn_enum_type_0("));
  EXPECT_TRUE(test_of(list + nested("List<", 300)).starts_with("unsupported: typed let type at"));
  // The test nests inside what surrounds the `let`: 1,500 blocks around
  // 399 levels of `Option` crash rustc, so they are refused at the `let`.
  std::string blocks = "let a = ";
  for (int i = 0; i < 1500; ++i) blocks += "{ ";
  // The offset is taken after the 1,500 opening braces, at 8 + 3,000 = 3008, where the inner `let`
  // begins. The outer `let a` has no written type, so the inner statement is the one refused.
  const size_t let_at = blocks.size();
  blocks += nested("Option<", 399);
  // Drops the newline that `nested` appends, so that `let_end` falls right after the statement:
  // 3008 + 3206 = 6214. The newline is put back below, before the `1` that gives the innermost
  // block its value.
  blocks.pop_back();
  const size_t let_end = blocks.size();
  blocks += "\n1";
  for (int i = 0; i < 1500; ++i) blocks += " }";
  // The same 399 levels pass on their own above, so the surrounding blocks must count towards the
  // limit. The message also differs from the unsupported-type refusal, since the type itself does
  // have a test.
  EXPECT_EQ(test_of(blocks + "\n"), "unsupported: nesting deeper than the Rust compiler accepts at " +
                                        std::to_string(let_at) + ".." + std::to_string(let_end));
}

}  // namespace
}  // namespace quarn::emit
