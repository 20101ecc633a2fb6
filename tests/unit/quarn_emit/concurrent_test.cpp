// `concurrent` blocks: the general joins, the two zero-timeout forms, the
// timeout's milliseconds and the refusals, and input wide or deep enough to
// find the emitter's limits.
#include <string>

#include "emit_fixture.h"

namespace quarn::emit {
namespace {

// The last line of an entry body whose final statement is not an expression: the body then results
// in unit. The sources compared in whole below end in a `let`, so their expected text ends with
// this line.
const std::string kDone = "    Ok(Value::Unit)\n";

// A closure of no parameters and no captures around `body`.
std::string bare_closure(const std::string& body) {
  // `body` lands inside the closure's `Ok(...)`, so a caller passes the value expression and
  // nothing around it. There is no `move` and no `__cap_` clone because nothing is captured. An
  // arm that reads an outer name has a different text, and its row spells that out instead of
  // calling this.
  return "Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
         "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); Ok(" +
         body + ") }) }, params: &[], defaults: Vec::new(), variadic: false }))";
}

// `lo` and `hi` cover the whole arm, its name included. In the first row below, `let v =
// concurrent {` takes 20 characters, a line break and two spaces follow, and `b: 1` is 23..27. The
// scope wraps the call, not the closure, so both take their own clone of `cx`.
std::string arm(const std::string& name, const std::string& closure, uint32_t lo, uint32_t hi) {
  return "(\"" + name + "\".to_string(), depth_scoped(call_value_uncounted(" + closure + ", vec![], cx.clone(), " +
         S(lo, hi) + "), cx.clone()))";
}

// The milliseconds a timed join of `source` waits, or its outcome when it
// has none.
std::string timeout_of(const std::string& source) {
  // A refusal comes back from `outcome` as its message and span, which do not hold the join's
  // head. Returning the text unchanged then lets a table mix waits and refusals in one `want`
  // column.
  const std::string body = outcome(emit_source(source, false));
  const std::string head = "concurrent_join_timeout(cx.clone(), ";
  const size_t at = body.find(head);
  if (at == std::string::npos) return body;
  const size_t from = at + head.size();
  // The wait is the argument right after `cx.clone()`, so it ends at the next comma:
  // `concurrent_join_timeout(cx.clone(), 5000, vec![` gives `5000`.
  return body.substr(from, body.find(',', from) - from);
}

TEST(Concurrent, TheJoinsOverArmClosures) {
  // The comparison is of the whole body, so order, spacing and spans all count. A bound name
  // appears as `_q_` and the hex of its bytes: `v` is 0x76, hence `_q_76`. In the first timed row
  // 5s becomes 5000, and the else closure's span 48..62 runs from the else block's opening brace
  // to past its closing one.
  run({
      {"arms in source order, each its own closure under a depth scope", "let v = concurrent {\n  b: 1\n  a: 2\n}\n",
       "    let _q_76 = concurrent_join(vec![" + arm("b", bare_closure("Value::Int(1)"), 23, 27) + ", " +
           arm("a", bare_closure("Value::Int(2)"), 30, 34) + "]).await?;\n" + kDone},
      {"a timed join: the else closure is called but not depth-scoped",
       "let v = concurrent(timeout: 5s) {\n  a: 1\n} else {\n  { a: 0 }\n}\n",
       "    let _q_76 = concurrent_join_timeout(cx.clone(), 5000, vec![" +
           arm("a", bare_closure("Value::Int(1)"), 36, 40) + "], call_value_uncounted(" +
           bare_closure("{ Value::record([(\"a\".to_string(), Value::Int(0))]) }") + ", vec![], cx.clone(), " +
           S(48, 62) + ")).await?;\n" + kDone},
      {"a timed join of two arms, the else block's statements before its value",
       "let v = concurrent(timeout: 2s) {\n  a: 1\n  b: 2\n} else {\n  print(\"late\")\n  { a: 0, b: 0 }\n}\n",
       "    let _q_76 = concurrent_join_timeout(cx.clone(), 2000, vec![" +
           arm("a", bare_closure("Value::Int(1)"), 36, 40) + ", " + arm("b", bare_closure("Value::Int(2)"), 43, 47) +
           "], call_value_uncounted(" +
           bare_closure("{     let _ = builtin_print(&*cx.host(), Value::str(\"late\"), " + S(59, 72) +
                        ")?;\nValue::record([(\"a\".to_string(), Value::Int(0)), (\"b\".to_string(), Value::Int(0))]) }") +
           ", vec![], cx.clone(), " + S(55, 91) + ")).await?;\n" + kDone},
      {"an arm copies what it reads", "let k = 3\nlet v = concurrent { a: k }\n",
       "    let _q_6b = Value::Int(3);\n    let _q_76 = concurrent_join(vec![" +
           arm("a",
               "{ let __cap_q_6b = _q_6b.clone(); Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: "
               "Vec<Value>| -> CallFuture { let _q_6b = __cap_q_6b.clone(); Box::pin(async move { let _ = &cx; let mut "
               "__args = args.into_iter(); Ok(_q_6b.clone()) }) }, params: &[], defaults: Vec::new(), variadic: false "
               "})) }",
               31, 35) +
           "]).await?;\n" + kDone},
      {"a `let mut` an arm writes is a cell the arms share", "let mut n = 0\nlet v = concurrent { a: { n = 1; n } }\n",
       "    let _q_6e = cell_new(Value::Int(0));\n    let _q_76 = concurrent_join(vec![" +
           arm("a",
               "{ let __cap_q_6e = _q_6e.clone(); Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: "
               "Vec<Value>| -> CallFuture { let _q_6e = __cap_q_6e.clone(); Box::pin(async move { let _ = &cx; let mut "
               "__args = args.into_iter(); Ok({     cell_set(&_q_6e, Value::Int(1));\ncell_get(&_q_6e) }) }) }, params: "
               "&[], defaults: Vec::new(), variadic: false })) }",
               35, 50) +
           "]).await?;\n" + kDone},
  });
}

TEST(Concurrent, ZeroTimeoutWithInstantArms) {
  // With several instant arms the join disappears and the else block is the value. With a single
  // one the arm still runs: its text sits in an `async` block so that the `?` of a faulting `x +
  // 1` ends that block, not the entry body, and the `match` can turn the `Err` into the else
  // value.
  run({
      {"several instant arms: the else block alone, the arms not emitted",
       "let v = concurrent(timeout: 0ms) {\n    a: 1\n    b: 2\n} else {\n    { a: 0, b: 0 }\n}\n",
       "    let _q_76 = { Value::record([(\"a\".to_string(), Value::Int(0)), (\"b\".to_string(), Value::Int(0))]) };\n" +
           kDone},
      {"one instant arm: its record when it succeeds, the else value when it faults",
       "let x = 1\nlet v = concurrent(timeout: 0ms) { a: x + 1 } else { { a: 0 } }\n",
       "    let _q_78 = Value::Int(1);\n    let _q_76 = { match (async { Ok::<Value, RtError>(binary_value(BinaryOp::Add, "
       "_q_78.clone(), Value::Int(1), " +
           S(48, 53) +
           ")?) }).await { Ok(__v) => Value::record([(\"a\".to_string(), __v)]), Err(_) => { "
           "Value::record([(\"a\".to_string(), Value::Int(0))]) }, } };\n" +
           kDone},
      {"a timeout of 0 s is zero too", "let v = concurrent(timeout: 0s) {\n  a: 1\n  b: 2\n} else {\n  { a: 0, b: 0 }\n}\n",
       "    let _q_76 = { Value::record([(\"a\".to_string(), Value::Int(0)), (\"b\".to_string(), Value::Int(0))]) };\n" +
           kDone},
  });
}

TEST(Concurrent, TimeoutMilliseconds) {
  struct Row {
    const char* written;
    std::string want;
  };
  // The rows step over two separate limits. 307445734561825 minutes times 60000 is
  // 18446744073709500000, which still fits 64 unsigned bits; one minute more gives
  // 18446744073709560000, which does not, and is refused as an overflow. A number that does not
  // fit before it is scaled is refused as a duration value, whatever its unit.
  const Row rows[] = {
      {"250ms", "250"},
      {"2s", "2000"},
      {"1m", "60000"},
      {"307445734561825m", "18446744073709500000"},
      {"307445734561826m", "unsupported: concurrent timeout duration overflows u64 milliseconds at 8..77"},
      {"18446744073709551615ms", "18446744073709551615"},
      {"18446744073709551616ms", "unsupported: concurrent timeout duration value at 8..83"},
      {"18446744073709551616s", "unsupported: concurrent timeout duration value at 8..82"},
  };
  for (const Row& r : rows) {
    // Each refusal spans the whole `concurrent` expression, else block included, so its end moves
    // with the length of `written`: the 16 characters of `307445734561826m` give 8..77, the 22 of
    // `18446744073709551616ms` give 8..83.
    const std::string source =
        "let v = concurrent(timeout: " + std::string(r.written) + ") { a: [1][0] } else { { a: 0 } }\n";
    EXPECT_EQ(timeout_of(source), r.want) << r.written;
  }
}

// Each row's source emits to text holding `want`, or is refused with it.
struct Row {
  const char* name;
  std::string source;
  std::string want;
};

// Whether `source` parses and resolves without an error: the emitter
// fixture emits what it can of a tree with errors in it.
bool resolves(const std::string& source) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  return !diag::has_errors(
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11).diagnostics);
}

void check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_TRUE(resolves(r.source)) << r.name;
    const std::string got = outcome(emit_source(r.source, false));
    // A refusal is compared in whole, so its span is tested too. Emitted text is searched for
    // `want`, which lets a row name just the fragment that tells one form from another.
    if (r.want.starts_with("unsupported: ")) EXPECT_EQ(got, r.want) << r.name;
    else EXPECT_NE(got.find(r.want), std::string::npos) << r.name << "\n" << got;
  }
}

TEST(Concurrent, WhichFormAndEarlyExits) {
  // Put before a row's program where an arm has to call something, since a call is what makes an
  // arm not instant. Its 26 characters shift the spans of those rows.
  const std::string f = "function f() -> int { 1 }\n";
  // A refused `return` or `?` is reported at the `concurrent` expression holding it, not at
  // itself: for `concurrent { a: r? }`, 20 characters starting at 54, that is 54..74. A `break` in
  // an arm is reported at its own place, 41..46, because the loop around the join is out of reach
  // from the arm's closure. An else block emitted in place keeps its `break` and may keep its
  // `return`.
  check({
      {"an arm that calls is not instant: the timed join even at zero",
       f + "let v = concurrent(timeout: 0ms) { a: f() } else { { a: 0 } }\n",
       "concurrent_join_timeout(cx.clone(), 0, vec![(\"a\".to_string(), depth_scoped("},
      {"a loop in an arm is not instant", "let v = concurrent(timeout: 0ms) { a: 1; b: for x in [1] { x } } else { 0 }\n",
       "concurrent_join_timeout(cx.clone(), 0, "},
      {"nor is a nested join", "let v = concurrent(timeout: 0ms) { a: concurrent { b: 1 } } else { 0 }\n",
       "concurrent_join_timeout(cx.clone(), 0, vec![(\"a\".to_string(), depth_scoped(call_value_uncounted(Value::"
       "Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { let "
       "_ = &cx; let mut __args = args.into_iter(); Ok(concurrent_join(vec!["},
      {"blocks, matches, records and strings of instant parts are instant",
       "let x = 1\nlet v = concurrent(timeout: 0ms) {\n  a: { let y = x; match y { case 1 => \"{y}\"; case _ => \"n\" } }\n"
       "  b: { c: [x, ...[2]], e: set { x }, f: map { \"k\": -x }, g: x.h }\n} else { 0 }\n",
       "    let _q_76 = { Value::Int(0) };\n"},
      {"`return` in the else of a timed join with a calling arm",
       f + "function g() -> { a: int } {\n  concurrent(timeout: 5s) { a: f() } else { return { a: 1 } }\n}\n",
       "unsupported: `return`/`?` in a concurrent else at 57..116"},
      {"the same else with an instant arm is taken in the general form",
       f + "function g() -> { a: int } {\n  concurrent(timeout: 5s) { a: 1 } else { return { a: 1 } }\n}\n",
       "concurrent_join_timeout(cx.clone(), 5000, "},
      {"`?` in an arm", "function g(r: Result<int, string>) -> int {\n  let v = concurrent { a: r? }\n  v.a\n}\n",
       "unsupported: `return`/`?` in a concurrent arm at 54..74"},
      {"`?` inside a lambda of an arm belongs to the lambda",
       "function g(r: Result<int, string>) -> int {\n  let v = concurrent { a: (() => r?)() }\n  1\n}\n",
       "Ok(match try_value(_q_72.clone(), "},
      {"a `return` arm of a match in an arm",
       "function g(x: int) -> int {\n  let v = concurrent { a: match x { case 0 => return 1; case _ => x } }\n  1\n}\n",
       "unsupported: `return`/`?` in a concurrent arm at 38..99"},
      {"`return` in the else of a zero timeout with a waiting arm",
       "function g() -> { a: int } {\n  concurrent(timeout: 0ms) { a: { while true {}; 1 } } else { return { a: 1 } "
       "}\n}\n",
       "unsupported: `return`/`?` in a concurrent else at 31..108"},
      {"`?` in the else of one instant arm under a zero timeout",
       "function g(r: Result<int, string>) -> { a: int } {\n  concurrent(timeout: 0ms) { a: 1 } else { { a: r? } }\n}\n",
       "unsupported: `return`/`?` in a concurrent else at 53..105"},
      {"`return` in that else stays in place and leaves the function",
       "function g() -> { a: int } {\n  concurrent(timeout: 0ms) { a: 1 } else { return { a: 2 } }\n}\n",
       "Err(_) => {     return Ok(Value::record([(\"a\".to_string(), Value::Int(2))]));\nValue::Unit }, } }"},
      {"`break` in an arm inside a loop", "while true {\n  let v = concurrent { a: { break; 1 } }\n}\n",
       "unsupported: break outside loop at 41..46"},
      {"`break` in the else of instant arms stays in the loop",
       "while true {\n  let v = concurrent(timeout: 0ms) { a: 1; b: 2 } else { break }\n}\n", "let _q_76 = {     break;\nValue::Unit };"},
  });
}

TEST(Concurrent, WideAndDeepInput) {
  // 10,000 arms emit, each once.
  std::string wide = "let v = concurrent {\n";
  // The names differ, so finding the text of `a9999` below shows that the last arm was written and
  // the list was not cut short.
  for (int i = 0; i < 10000; ++i) wide += "  a" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  const Emitted many = emit_source(wide + "}\n", false);
  // Stops the test on a refusal, since the `std::get` below would throw on a failure value.
  ASSERT_TRUE(std::holds_alternative<std::string>(many)) << outcome(many);
  const std::string& text = std::get<std::string>(many);
  EXPECT_NE(text.find("(\"a9999\".to_string(), depth_scoped("), std::string::npos);
  // Joins nested 1,000 deep reach the nesting refusal.
  std::string deep = "let v = ";
  for (int i = 0; i < 1000; ++i) deep += "concurrent { a: ";
  deep += "1";
  for (int i = 0; i < 1000; ++i) deep += " }";
  // The first 59 characters end just before the `at` of the span. The depth at which the refusal
  // comes is therefore left open here; what counts is that the input is refused in an orderly way.
  EXPECT_EQ(outcome(emit_source(deep + "\n", false)).substr(0, 59),
            "unsupported: nesting deeper than the Rust compiler accepts ");
}

}  // namespace
}  // namespace quarn::emit
