// Method calls through `?.`: the wrapper that passes `None` and `null`
// through and wraps a `Some`'s result again, the forms of the body by method
// name, the refusals an optional receiver adds, and the size of texts that
// nest such calls.
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "cpu_clock.h"

namespace quarn::emit {
namespace {

// A program's entry body must hold every `has` text and none of the `lacks`.
struct Shape {
  const char* name;
  std::string source;
  // Each text has to appear somewhere in the output; neither their order nor how often they occur
  // is checked.
  std::vector<std::string> has;
  // Empty by default, so a row may leave it out.
  std::vector<std::string> lacks = {};
};

// Every row is run and every missing or unwanted text reported, with the whole output, because the
// expectations do not stop the test.
void run_shapes(const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    // A refusal comes back as text too, so a program that is refused fails its `has` checks and
    // prints the refusal. A row with only `lacks` texts would not notice one.
    const std::string got = outcome(emit_source(s.source, false));
    for (const std::string& h : s.has) EXPECT_NE(got.find(h), std::string::npos) << s.name << ": lacks " << h << "\n" << got;
    for (const std::string& l : s.lacks) EXPECT_EQ(got.find(l), std::string::npos) << s.name << ": has " << l << "\n" << got;
  }
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OptionalCalls, TheWrapperHoldsTheBodyInBothArms) {
  // The first line is 19 bytes and a newline, so the call `o?.trim()` covers bytes 20 to 29.
  const std::string cs = S(20, 29);
  // The body asks first for a member value of that name, which is called if there is one. Only
  // otherwise is the name checked as a method and the builtin called.
  const std::string body = "match member_value(&__recv, \"trim\", " + cs +
                           ")? { Some(__f) => call_value(__f, vec![], cx.clone(), " + cs +
                           ").await?, None => { check_member_method(&__recv, \"trim\", " + cs +
                           ")?; call_method(__recv, \"trim\", vec![], " + cs + ", " + cs + ")? }, }";
  // The object is evaluated once, into `__obj`. The `Some` arm runs the body on a clone of the
  // inner value and wraps the result again; the last arm serves a receiver that is not optional
  // and returns the body's result as it is.
  run({{"a builtin method", "let o = Some(\" a \")\no?.trim()\n",
        "    let _q_6f = Value::Some(Rc::new(Value::str(\" a \")));\n    Ok({ let __obj = _q_6f.clone(); match __obj { "
        "Value::None => Value::None, Value::Null => Value::Null, Value::Some(ref __inner) => { let __recv = "
        "(**__inner).clone(); wrap_optional(" + body + ") }, __other => { let __recv = __other; " + body +
            " }, } })\n",
        false}});
}

// For a mutator, the root of the receiver decides. Under `let mut` the builtin is called, and a
// root that is a call has no binding to check. Under a plain `let` the fault is written inside the
// arms, so `None` still passes through and only a present value faults. `update` and `sortBy` test
// the receiver's kind before that, so a wrong kind is reported as a missing member and not as an
// immutable binding.
TEST(OptionalCalls, BodyFormsByName) {
  // Methods with callbacks are written out as code in place of a builtin call, but still after the
  // lookup of a member value. That member gets the arguments in the shape they were written: named
  // ones through `call_value_named`, a spread through `call_value_spread`. Wrong counts that are
  // left to run time, as in `okOrElse(1, 2)`, evaluate the arguments into `let _` first and then
  // fault.
  run_shapes({
      {"arguments are evaluated inside the arms, after the object",
       "let o = Some(\"a,b\")\no?.split(\",\")\n",
       {"{ let __obj = _q_6f.clone(); match __obj {",
        "Some(__f) => call_value(__f, vec![Value::str(\",\")], cx.clone(), " + S(20, 33) +
            ").await?, None => { check_member_method(&__recv, \"split\", " + S(20, 33) +
            ")?; call_method(__recv, \"split\", vec![Value::str(\",\")], " + S(20, 33) + ", " + S(20, 33) + ")? }"}},
      {"a resource method", "let f = Some(1)\nf?.write(\"x\")\n",
       {"call_resource_method(&*cx.host(), __recv, \"write\", vec![Value::str(\"x\")], " + S(16, 29) + ", " +
        S(16, 29) + ")?"}},
      {"a mutator on a mutable root calls the builtin", "let mut o = Some([1])\no?.push(2)\n",
       {"call_method(__recv, \"push\", vec![Value::Int(2)]"}, {"GUARD_IMMUTABLE"}},
      {"a mutator on an immutable root faults at run time, only with a value",
       "let o = Some([1])\no?.push(2)\n",
       {"Value::None => Value::None", "check_member_method(&__recv, \"push\", " + S(18, 28) +
        ")?; return Err(fault(codes::GUARD_IMMUTABLE, \"`o` is not `let mut`; in-place collection mutation requires "
        "a mutable binding (§9)\", " + S(18, 28) + "))"}},
      {"a mutator on a receiver starting at a call has no gate", "function f() { Some([1]) }\nf()?.push(2)\n",
       {"call_method(__recv, \"push\""}, {"GUARD_IMMUTABLE"}},
      {"okOrElse with a named callback", "let o = Some(1)\nlet mk = () => 0\no?.okOrElse(f: mk)\n",
       {"match member_value(&__recv, \"okOrElse\", " + S(33, 51) +
        ")? { Some(__field) => call_value_named(__field, vec![], vec![(\"f\".to_string(), _q_6d6b.clone())], "
        "cx.clone(), " + S(33, 51) + ").await?, None => { check_member_method(&__recv, \"okOrElse\", " + S(33, 51) +
        ")?; let __f = _q_6d6b.clone(); match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()),"}},
      {"okOrElse with two arguments faults with the arity at run time", "let o = Some(1)\no?.okOrElse(1, 2)\n",
       {"let _: Vec<Value> = vec![Value::Int(1), Value::Int(2)]; return Err(fault(codes::GUARD_ARITY, \"expected 1 "
        "argument(s), found 2\""}},
      {"map and filter loop in the generated code", "let o = Some([1])\no?.map((x) => x)\no?.filter((x) => true)\n",
       {"match member_value(&__recv, \"map\"", "Value::Some(ref __v) => Value::Some(Rc::new(call_value(__f",
        "match member_value(&__recv, \"filter\"", "filter_keep(&__r"}},
      {"reduce takes the initial value and the function", "let o = Some([1])\no?.reduce(0, (a, x) => a + x)\n",
       {"match member_value(&__recv, \"reduce\"", "let mut __acc = Value::Int(0);"}},
      {"update on a mutable map", "let mut m = Some(map { \"a\": 1 })\nm?.update(\"a\", 0, (v) => v)\n",
       {"match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", ",
        "__cell.borrow_mut().insert_value(&__k, __r)"},
       {"GUARD_IMMUTABLE"}},
      {"update and sortBy on an immutable root keep the kind check and fault",
       "let m = Some(map { \"a\": 1 })\nm?.update(\"a\", 0, (v) => v)\nlet xs = Some([1])\nxs?.sortBy((x) => x)\n",
       {"return Err(no_member_fault(&__recv, \"update\", " + S(29, 56) +
            ")), }; return Err(fault(codes::GUARD_IMMUTABLE, \"`m` is not",
        "return Err(no_member_fault(&__recv, \"sortBy\", " + S(76, 96) +
            ")), }; return Err(fault(codes::GUARD_IMMUTABLE, \"`xs` is not"},
       {"__cell.borrow_mut()"}},
      {"flatMap, mapValues and sortedBy", "let o = Some([1])\no?.flatMap((x) => Some(x))\no?.sortedBy((x) => x)\n"
                                          "let m = Some(map { 1: 2 })\nm?.mapValues((v) => v)\n",
       {"Value::Some(ref __v) | Value::Ok(ref __v) => call_value(__f", "sorted_by_keys(&__items, &__keys",
        "call_method(__other, \"mapValues\", vec![__f]"}},
      {"a spread to a builtin faults after evaluating it", "let o = Some(\"a\")\nlet p = [1]\no?.split(...p)\n",
       {"None => { check_member_method(&__recv, \"split\", " + S(30, 44) +
        ")?; { let _: Vec<Value> = vec![]; let mut __qrn_recv_spread"}},
      {"a spread to a callback method skips the check for receivers it serves",
       "let o = Some([1])\nlet p = [1]\no?.map(...p)\n",
       {"{ let __recv = __recv; match member_value(&__recv, \"map\", " + S(30, 42) +
        ")? { Some(__field) => call_value_spread(__field,",
        "if !(matches!(&__recv, Value::Array(_) | Value::Some(_)"}},
      {"a spread to update on an immutable root faults as immutable",
       "let m = Some(map { 1: 2 })\nlet p = [1]\nm?.update(...p)\n",
       {"{ let __recv = __recv; match member_value(&__recv, \"update\", ",
        "_ => return Err(no_member_fault(&__recv, \"update\", " + S(39, 54) +
            ")), }; return Err(fault(codes::GUARD_IMMUTABLE, \"`m` is not"},
       {"__qrn_recv_spread.push"}},
  });
}

// Both arms hold the same argument text, however it was written: one short
// run, several runs (a call's text is written around its callee's), a
// run past the length the arms copy, and texts that are themselves placed
// in several arms (a nested method call's arguments).
TEST(OptionalCalls, BothArmsHoldTheSameArgumentText) {
  // With its quotes and the code around it, this makes one literal of more than 200 characters for
  // the case that has to exceed the copied run.
  const std::string long_text(200, 'x');
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"one literal", "\",\""},
      {"several literals", "\",\", 2"},
      {"a call of a local function value", "f(\",\")"},
      {"calls among literals", "f(\"a\"), \",\", f(\"b\")"},
      {"a literal longer than the copied run", "\"" + long_text + "\""},
      {"a nested method call", "\"a\".repeat(2)"},
      {"a `?` on an argument", "r?, \",\""},
  };
  for (const auto& c : cases) {
    // The call sits in a function so that `r` is a parameter holding a `Result` for the `r?` case,
    // and `f` a local function value for the cases that call one.
    const std::string source = "function g(r: Result<string, string>) {\n  let f = (x: string) => x\n"
                               "  let o = Some(\"a,b\")\n  o?.split(" + c.args + ")\n}\n";
    const std::string got = outcome(emit_source(source, false));
    // The field arm's arguments, up to the end of the arm.
    const std::string open = "Some(__f) => call_value(__f, vec![";
    // The start is the first field arm in the text, and the end is searched from there, so both
    // belong to the same body.
    const size_t from = got.find(open);
    ASSERT_NE(from, std::string::npos) << c.name << "\n" << got;
    const size_t end = got.find(").await?, None => { check_member_method(&__recv, \"split\"", from);
    ASSERT_NE(end, std::string::npos) << c.name << "\n" << got;
    const std::string arm = got.substr(from + open.size(), end - from - open.size());
    // The last separator is the right one: an argument that is itself a call holds `], cx.clone(),
    // ` as well, and cutting at the first would lose the rest of the arguments.
    const std::string args = arm.substr(0, arm.rfind("], cx.clone(), "));
    // An empty cut would match arms without arguments and prove nothing, so at least one value has
    // to be in it.
    EXPECT_NE(args.find("Value::"), std::string::npos) << c.name << "\n" << got;
    // The exact argument text is counted in both kinds of arm. Comparing the counts with each
    // other, not with a fixed number, holds however many copies of the body are written.
    const size_t field_arms = count(got, open + args + "], cx.clone(), ");
    EXPECT_GE(field_arms, 1u) << c.name;
    EXPECT_EQ(count(got, "call_method(__recv, \"split\", vec![" + args + "], Span::new("), field_arms) << c.name;
  }
}

// These are refused while emitting, so the outcome is a single line and no module. Most point at
// the whole call, as with 18 to 30 for `o?.reduce(0)`; the placeholder is reported at the `_`
// itself, byte 60.
TEST(OptionalCalls, Refusals) {
  run({
      {"a mutator whose root nothing binds", "Config.list?.push(1)\n",
       "unsupported: optional mutator on a non-local-rooted receiver at 0..20", false},
      {"reduce without its function", "let o = Some([1])\no?.reduce(0)\n",
       "unsupported: call argument shape at 18..30", false},
      {"update without its function", "let mut m = Some(map { \"k\": 1 })\nm?.update(\"k\", 0)\n",
       "unsupported: call argument shape at 33..50", false},
      {"okOrElse with a callback named otherwise", "let o = Some(1)\nlet mk = () => 0\no?.okOrElse(g: mk)\n",
       "unsupported: call argument shape at 33..51", false},
      {"a named argument to a plain method", "let o = Some(\"a\")\no?.split(sep: \",\")\n",
       "unsupported: call argument shape at 18..36", false},
      {"map with two callbacks", "let o = Some([1])\no?.map((x) => x, (x) => x)\n",
       "unsupported: call argument shape at 18..44", false},
      {"a placeholder outside a pipe stage", "let mut m = Some(map { 1: 2 })\nlet inc = (v) => v\nm?.update(_, 0, inc)\n",
       "unsupported: placeholder outside pipe stage at 60..61", false},
  });
  // Without `?.`, the same wrong name is left to a run-time fault.
  const std::string plain = outcome(emit_source("let o = Some(1)\nlet mk = () => 0\no.okOrElse(g: mk)\n", false));
  // The module is emitted here, and the wrong name becomes a fault inside it. The refusal above is
  // thus tied to the optional receiver, not to the name.
  EXPECT_NE(plain.find("no parameter named `g` (§5)"), std::string::npos) << plain;
}

// Each `?.` call holds its body twice, so arguments that are `?.` calls
// double the text per level: the lengths are kept while building and a
// module past the budget is refused before it is written out.
TEST(OptionalCalls, NestedCallsEndInTextOrTheBudgetLine) {
  // Depth 2 gives `o?.split(o?.split(","))`: each level is the sole argument of the one around it.
  auto nested = [](int depth) {
    std::string s = "let o = Some(\"a\")\n";
    for (int i = 0; i < depth; ++i) s += "o?.split(";
    s += "\",\"";
    for (int i = 0; i < depth; ++i) s += ")";
    return s + "\n";
  };
  // Depth 3 is small enough to be written out in full, so the growth can be counted before it is
  // relied on below.
  const std::string small = outcome(emit_source(nested(3), false));
  // Two arms, each holding the argument twice, per level.
  EXPECT_EQ(count(small, "Value::str(\",\")"), 64u) << small;

  // The thread's own CPU time is measured, so other work on the machine does not count against the
  // limit.
  const double start = quarn::test::thread_cpu_seconds();
  const std::string budget = "the generated Rust module would exceed the GeneratedRustBytes budget of 536870912 bytes";
  // Forty levels would mean 4 to the 40th, or 2 to the 80th, copies of the literal. Such a text
  // cannot be built, so the refusal has to come from the lengths alone. Only the start of the line
  // is compared.
  EXPECT_EQ(outcome(emit_source(nested(40), false)).rfind(budget, 0), 0u);
  // The limit is wide on purpose: it tells work that grows with the depth from work that doubles
  // with it, not a fast run from a slow one.
  EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 10.0);
  // The same inside a closure, whose body is read before the module is.
  std::string closure = nested(40);
  // Goes in just after the first newline, so the nested call becomes the closure's body while `o`
  // stays declared outside it.
  closure.insert(closure.find('\n') + 1, "let f = () => ");
  EXPECT_EQ(outcome(emit_source(closure, false)).rfind(budget, 0), 0u);
}

// Long `?.` chains end in text or a refusal, not a crash.
TEST(OptionalCalls, LongChainsEndInTextOrARefusal) {
  // The calls follow one another here instead of nesting in arguments, so it is the receiver that
  // gets 10000 levels deep.
  std::string chain = "let o = Some(\"a\")\no";
  for (int i = 0; i < 10000; ++i) chain += "?.trim()";
  // The refusal is matched by its start, which leaves the position after it open.
  EXPECT_EQ(outcome(emit_source(chain + "\n", false)).rfind("unsupported: nesting deeper than the Rust compiler accepts", 0),
            0u);
}

TEST(OptionalCalls, BudgetIsTheKernelDefault) {
  // Stays 0 when the list has no entry of that name, so a renamed entry fails the comparison as
  // well as a changed value.
  size_t kernel = 0;
// The included list is made of uses of this macro, so defining it here turns each entry into one
// `if` inside the test's body. `#name` gives the entry's name as text to compare, and `json` is
// not used. The macro is undefined again after the include.
#define QUARN_RESOURCE(name, value, json) \
  if (std::string_view(#name) == "GeneratedRustBytes") kernel = value;
#include "quarn_kernel/resource_dimensions.def"
#undef QUARN_RESOURCE
  EXPECT_EQ(kernel, GENERATED_RUST_BYTES);
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

// A newtype's constructor wraps its one positional argument under the
// newtype's identity (and its method identity when an `impl` gives it
// methods); any other shape is the run time's fault, with nothing evaluated.
TEST(NewtypeConstruction, ValueOrFault) {
  // A fault has to stand where a value is expected, hence `let __v: Value = return Err(...)`:
  // `return` fits any type in Rust, so the binding is well typed and never reached. The spans
  // cover the constructor call, 24 to 27 for `M()`. In the two-argument row, `builtin_print` must
  // be absent, as the argument is not even written. In the last row the closure's parameter `M`
  // hides the newtype, so the call goes through the local `_q_4d`.
  run_shapes({
      {"a plain newtype", "newtype M = int\nlet m = M(5)\n", {"    let _q_6d = Value::newtype(\"M\", Value::Int(5));\n"}},
      {"a newtype with methods", "newtype N = string\nimpl N { function f(self) -> int { 1 } }\nlet n = N(\"a\")\n",
       {"    let _q_6e = Value::newtype_with_method_identity(\"N\", Some(\"__entry__::N\"), Value::str(\"a\"));\n"}},
      {"no argument", "newtype M = int\nlet m = M()\n",
       {"    let _q_6d = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"newtype `M` constructor takes "
        "exactly one argument\", " + S(24, 27) + ")); __v };\n"}},
      {"two arguments are not evaluated", "newtype M = int\nlet m = M(print(\"a\"), 2)\n",
       {"    let _q_6d = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"newtype `M` constructor takes "
        "exactly one argument\", " + S(24, 40) + ")); __v };\n"},
       {"builtin_print"}},
      {"a named argument", "newtype M = int\nlet m = M(v: 1)\n",
       {"    let _q_6d = { let __v: Value = return Err(fault(codes::GUARD_TYPE, \"newtype `M` takes a positional "
        "argument\", " + S(24, 31) + ")); __v };\n"}},
      {"a local of the same name is called as a value", "newtype M = int\nlet f = (M) => M(1)\n",
       {"call_value(_q_4d.clone()"}, {"Value::newtype"}},
  });
}

}  // namespace
}  // namespace quarn::emit
