// The native backend through its driver: which backend a unit and each of its
// functions get and why, and the text native code is written as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emit_fixture.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/native/native.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {
namespace {

// The resolve output travels with the lowered unit taken from it, so both stay alive for as long
// as a test holds the pair.
struct Lowered {
  resolve::ResolveOutput unit;
  hir::LoweredUnit lowered;
};

// Takes a program from text through resolving, checking and lowering. A failure at any step is
// recorded without stopping the test: `lowered` then stays as it was default-constructed, and the
// source is printed with the failure so the row can be found.
Lowered lower_checked(const std::string& source) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  // The file name matters: the hybrid tests expect the entry module `main`, and its mangled form
  // `_q_6d61696e` is the hex of those four bytes.
  Lowered out{resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11), {}};
  check::CheckOutput typed = check::check_unit(out.unit, syntax::LangVersion::V5_11, true);
  EXPECT_FALSE(diag::has_errors(typed.diagnostics)) << source;
  lower::Lowered lowered = lower::lower_checked(out.unit, typed);
  // The lowered unit is moved out of the variant; when the variant holds an error instead, its
  // display text becomes the failure message.
  if (auto* done = std::get_if<hir::LoweredUnit>(&lowered)) out.lowered = std::move(*done);
  else ADD_FAILURE() << "not lowered: " << lower::display(std::get<lower::LowerError>(lowered)) << "\n" << source;
  return out;
}

// Emits with the default scope. A boxed outcome is still a `NativeEmitted`, with its reason in the
// decision, so only a `Failure` fails the test here; the empty value returned after it lets the
// caller's own checks run on.
NativeEmitted native(const std::string& source) {
  Lowered l = lower_checked(source);
  auto r = emit_native_or_hybrid(l.lowered);
  if (auto* e = std::get_if<NativeEmitted>(&r)) return std::move(*e);
  ADD_FAILURE() << describe(std::get<Failure>(r)) << "\n" << source;
  return {};
}

// "backend scope reason detail" of a record, "-" for an absent text.
template <class R>
std::string said(const R& r) {
  // The unit's decision and each function's record have these four fields in common, so one
  // template serves both. An accepted unit reads "native unit - -", and a declined one has its
  // reason and detail in place of the dashes.
  return r.selected_backend + " " + r.selection_scope + " " + r.decline_reason.value_or("-") + " " +
         r.decline_detail.value_or("-");
}

// Put in a program, this declines the whole-unit form, as the table below shows, which leaves the
// backend to decide function by function. The hybrid tests use it for that.
constexpr const char* MAIN =
    "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n    Ok(0)\n}\n";

// A "boxed unit" row says more than that the whole-unit form declined: no function of the program
// was kept as hybrid either, and the record then carries the whole unit's reason. Several rows
// differ from a native one in a single point, such as `let mut` in place of `let` before an array
// literal, so a changed outcome points at one rule.
TEST(NativeUnit, WholeUnitOutcomes) {
  struct Row {
    const char* name;
    std::string source;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"scalar functions and entry", "function f(n: int) -> int { n + 1 }\nf(2)\n", "native unit - -"},
      {"empty entry", "", "native unit - -"},
      {"explicit main", MAIN, "boxed unit unsupported_native_shape an explicit main entrypoint"},
      {"interpolated tail", "let n = 1\n\"{n}\"\n", "native unit - -"},
      {"early return", "function f(n: int) -> int {\n    return n\n}\nf(1)\n",
       "boxed unit unsupported_native_shape an early return"},
      {"unit function ending in a statement", "function f(n: int) -> () {\n    let m = n\n}\nf(1)\n",
       "native unit - -"},
      {"shadowing a parameter in a nested block",
       "function f(x: int) -> int {\n    if x > 0 {\n        let x = 2\n    }\n    x\n}\nf(1)\n",
       "boxed unit unsupported_native_shape a same-scope redeclaration"},
      {"non-native parameter", "function f(xs: Map<string, int>) -> int { 1 }\n",
       "boxed unit unsupported_native_shape a non-native parameter"},
      {"non-scalar return", "function f(n: int) -> Array<int> { [n] }\n",
       "boxed unit unsupported_native_shape a non-scalar return type"},
      {"record statement", "record P { x: int }\n1\n", "boxed unit unsupported_native_shape an unsupported statement"},
      {"array literal let", "let xs = [1, 2]\n", "native unit - -"},
      {"mutable array literal let", "let mut xs = [1, 2]\n",
       "boxed unit unsupported_native_shape a mutable boxed boundary local"},
      {"bounded generic", "function f<T: Eq>(x: T) -> T { x }\n",
       "boxed unit unsupported_native_shape a bounded generic function"},
      {"generic with statements", "function f<T>(x: T) -> T {\n    let y = 1\n    x\n}\n",
       "boxed unit unsupported_native_shape a generic function with statements"},
      {"a call of a closure local", "let g = (n: int) => n\ng(1)\n",
       "boxed unit unsupported_native_shape a boxed boundary expression"},
  };
  // The program's name goes with the failure because several rows expect the same reason and
  // differ only in the detail.
  for (const Row& r : rows) EXPECT_EQ(said(native(r.source).decision), r.want) << r.name;
}

TEST(NativeUnit, AUnitCalledFromOutsideKeepsItsExportEntryPoints) {
  // The whole-unit form of this unit has no export entry points; a web
  // package calls them, so the backend goes straight to the functions.
  const std::string source = "function f(n: int) -> int { n + 1 }\nf(2)\n";
  // Shows first that the default scope leaves the export entry points out for this very program,
  // so that finding them further down is the work of `FunctionsOnly`.
  ASSERT_EQ(native(source).text.find("pub fn call_export_json_with_host("), std::string::npos);
  Lowered l = lower_checked(source);
  auto r = emit_native_or_hybrid(l.lowered, NativeScope::FunctionsOnly);
  // The streamed part of a gtest assertion runs only when it fails, so the `std::get<Failure>`
  // here is reached only when the variant does not hold a `NativeEmitted`.
  ASSERT_TRUE(std::holds_alternative<NativeEmitted>(r)) << describe(std::get<Failure>(r));
  const NativeEmitted& e = std::get<NativeEmitted>(r);
  EXPECT_NE(e.text.find("pub fn call_export_json_with_host("), std::string::npos);
  EXPECT_NE(e.text.find("pub fn quarn_export_names("), std::string::npos);
  // The same program is "native unit - -" under the default scope; skipping the whole-unit attempt
  // changes both the backend and the scope of the record.
  EXPECT_EQ(said(e.decision), "hybrid-native function - -");
  ASSERT_EQ(e.decision.functions.size(), 1u);
  EXPECT_EQ(said(e.decision.functions[0]), "hybrid-native function - -");
  // Nothing native to keep: the unit is boxed, and says why.
  Lowered g = lower_checked("let xs = [1, 2]\n");
  // This program is native as a whole unit in the table above, so what boxes it here is the
  // requested scope alone. The reason is therefore `exports_called` and not
  // `unsupported_native_shape`.
  auto boxed = emit_native_or_hybrid(g.lowered, NativeScope::FunctionsOnly);
  ASSERT_TRUE(std::holds_alternative<NativeEmitted>(boxed));
  EXPECT_EQ(said(std::get<NativeEmitted>(boxed).decision),
            "boxed unit exports_called the entry module's exports are called from outside, which only the boxed "
            "module's export entry points serve");
}

TEST(NativeUnit, ScalarModuleTextAndRecords) {
  const NativeEmitted whole = native("function f(n: int) -> int { n + 1 }\nf(2)\n");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with these lines.
  EXPECT_EQ(whole.text.rfind("#![forbid(unsafe_code)]\nuse std::rc::Rc;\nuse quarn_rt::*;\n", 0), 0u);
  EXPECT_NE(whole.text.find("async fn entry(cx: RtCx) -> Result<Value, RtError> {\n    let _ = &cx;\n"),
            std::string::npos);
  // The call `f(2)` belongs to the entry body, which gets no record of its own; only the declared
  // function is listed.
  ASSERT_EQ(whole.decision.functions.size(), 1u);
  EXPECT_EQ(said(whole.decision.functions[0]), "native unit - -");
  // An exported function is a statement of the entry body, which declines
  // it; both functions are then hybrid, the exported one recorded at its
  // `export` statement.
  const NativeEmitted e = native("function f(n: int) -> int { n + 1 }\nexport function g() -> int { 2 }\nf(2)\n");
  EXPECT_EQ(said(e.decision), "hybrid-native function - -");
  EXPECT_EQ(e.decision.entry_module, "main");
  ASSERT_EQ(e.decision.functions.size(), 2u);
  EXPECT_EQ(e.decision.functions[1].name, "g");
  // The first line is 35 bytes and a newline, so `export` begins at byte 36; the word `function`
  // after it would begin at 43.
  EXPECT_EQ(e.decision.functions[1].span_lo, 36u);
  EXPECT_EQ(said(e.decision.functions[1]), "hybrid-native function - -");
}

// The text of the first native function the whole unit emits, whose body
// is `body` after `function t(a: int, b: int, x: float, s: string, c: bool) -> T {`.
std::string tail_text(const std::string& ret, const std::string& body) {
  // The body is placed on the same line as the header, so its offset depends on the length of the
  // return type: it starts at byte 66 for `int`, 68 for `float` and 69 for `string`.
  const NativeEmitted e =
      native("function t(a: int, b: int, x: float, s: string, c: bool) -> " + ret + " { " + body + " }\n");
  // Mangling writes a name's bytes in hex, so `t` is `_q_74`. The search for the tail starts at
  // that function's header, which keeps an `Ok(` written earlier from being taken for it.
  const size_t at = e.text.find("    Ok(", e.text.find("async fn _q_74("));
  // For a declined unit the decline detail is returned in place of the text, so a row that fails
  // prints why the program was not native.
  if (e.decision.selected_backend != "native" || at == std::string::npos) return *e.decision.decline_detail;
  // Seven is the length of "    Ok(", and the cut ends at the parenthesis that closes it before
  // the function's last brace. What is left is the tail expression alone.
  return e.text.substr(at + 7, e.text.find(")\n}\n", at) - at - 7);
}

// Spans are half-open byte ranges of the whole program, not of the body. `1 + 2` is 5 bytes from
// 66, giving 66 to 71, while `"x" + s` returns a string, so its 7 bytes run from 69 to 76. Forms
// that can fault carry a span and a `?`, as integer addition does; float arithmetic and
// comparisons carry neither. In a match, a case after the catch-all leaves no text, and a match
// without a catch-all ends in a fault.
TEST(NativeExpressions, Texts) {
  struct Row {
    const char* ret;
    std::string body;
    std::string want;
  };
  // The body starts at byte 66 of the program.
  const std::vector<Row> rows = {
      {"int", "1 + 2", "int_add(1i64, 2i64, " + S(66, 71) + ")?"},
      {"float", "2.0 ** 0.5", "float_arith(BinaryOp::Pow, 2.0f64, 0.5f64)"},
      {"bool", "a == b", "((_q_61) == (_q_62))"},
      {"bool", "s == s", "((_q_73.clone()) == (_q_73.clone()))"},
      {"int", "-a", "int_neg(_q_61, " + S(66, 68) + ")?"},
      {"float", "-x", "(-(_q_78))"},
      {"bool", "!c", "(!(_q_63))"},
      {"float", "0.1", "0.1f64"},
      {"float", "1.0", "1.0f64"},
      {"string", "\"a\\tb\"", "\"a\\tb\".to_string()"},
      {"string", "\"x\" + s",
       "{ let __a = \"x\".to_string(); let __b = _q_73.clone(); text_concat(&__a, &__b, " + S(69, 76) + ")? }"},
      {"int", "if c { 1 } else { 2 }", "if _q_63 { 1i64 } else { 2i64 }"},
      {"bool", "a < b && c", "(int_cmp(BinaryOp::Lt, _q_61, _q_62) && _q_63)"},
      {"int",
       "match a {\n    case 0 => 1\n    case k if k > 9 => 2\n    case _ => 3\n}",
       "{ let __scrut = _q_61; if ((__scrut) == (0i64)) { 1i64 } else if { let _q_6b = __scrut;  int_cmp(BinaryOp::Gt, "
       "_q_6b, 9i64) } { let _q_6b = __scrut; 2i64 } else { 3i64 } }"},
      {"int", "match a {\n    case _ => 0\n    case 1 => 2\n}", "{ let __scrut = _q_61; { 0i64 } }"},
      {"int", "match a {\n    case 1 => 2\n}",
       "{ let __scrut = _q_61; if ((__scrut) == (1i64)) { 2i64 } else { return Err(fault(codes::FAULT_MATCH_MISS, \"no "
       "`case` matched and no catch-all exists (§5)\", " +
           S(66, 93) + ")); } }"},
  };
  // The body is the label of a failing row, since several rows share a return type.
  for (const Row& r : rows) EXPECT_EQ(tail_text(r.ret, r.body), r.want) << r.body;
}

TEST(NativeStatements, LinesAndLoops) {
  const NativeEmitted e = native(
      "function t(a: bool, b: bool) -> int {\n    let mut n = 3\n    while n > 0 { n -= 1 }\n"
      "    if (a) { } else if (b) { } else { }\n    for _ in 0 ..< 3 { }\n    n\n}\n");
  ASSERT_EQ(e.decision.selected_backend, "native") << *e.decision.decline_detail;
  EXPECT_NE(e.text.find("    let mut _q_6e = 3i64;\n"), std::string::npos);
  // The span is that of the assignment `n -= 1`, bytes 74 to 80, not of the loop around it: a
  // subtraction that faults is reported at the statement that made it.
  EXPECT_NE(e.text.find("    while int_cmp(BinaryOp::Gt, _q_6e, 0i64) {     _q_6e = int_sub(_q_6e, 1i64, " +
                        S(74, 80) + ")?;\n}\n"),
            std::string::npos);
  // The parentheses around the source's conditions are not carried over, and empty blocks, the
  // final `else` among them, are still written.
  EXPECT_NE(e.text.find("    if _q_61 { } else if _q_62 { } else { }\n"), std::string::npos);
  // The range is built as a boxed value even in native code, and the loop walks its items. Two
  // spans are used: 136 to 143 for the range `0 ..< 3` and 127 to 147 for the whole loop. A `_`
  // binding still takes the item, and drops it.
  EXPECT_NE(e.text.find("    for __native_item in for_items(&(make_range(Value::Int(0i64), Value::Int(3i64), false, "
                        "None, " +
                        S(136, 143) + ")?), " + S(127, 147) + ")? { let _ = __native_item; { } }\n"),
            std::string::npos);
}

TEST(NativeCalls, ArgumentsAndGenerics) {
  const NativeEmitted e = native(
      "function f(a: int, b: int = 5) -> int { a - b }\nfunction id<T>(x: T) -> T { x }\n"
      "f(b: 2, a: 1) + f(1) + id(3)\n");
  ASSERT_EQ(e.decision.selected_backend, "native") << *e.decision.decline_detail;
  // Arguments are evaluated in the order written and passed in the order of the parameters. `f(b:
  // 2, a: 1)` stores 2 first and 1 second, then passes `__arg_1` for `a` and `__arg_0` for `b`.
  // Passing them as stored would compute 2 - 1 instead of 1 - 2.
  EXPECT_NE(e.text.find("{ let __arg_0 = 2i64; let __arg_1 = 1i64; Box::pin(_q_66(cx.clone(), " + S(80, 93) +
                        ", __arg_1, __arg_0)).await? }"),
            std::string::npos);
  // `f(1)` leaves out `b`, so the call itself supplies the default 5; the native function takes
  // every parameter.
  EXPECT_NE(e.text.find("{ let __arg_0 = 1i64; let __default_1 = 5i64; Box::pin(_q_66("), std::string::npos);
  size_t last = 0;
  // `id` is called only with an integer, yet a copy for each of these five classes is expected,
  // and in this order: each header must be found further on than the one before it.
  for (const char* suffix : {"i64", "f64", "bool", "str", "unit"}) {
    const size_t at = e.text.find(std::string("async fn _q_6964__qrn_mono_") + suffix + "(");
    ASSERT_NE(at, std::string::npos) << suffix;
    EXPECT_GT(at, last) << suffix;
    last = at;
  }
  // The call `id(3)` goes straight to the integer copy, so the choice is made when the code is
  // emitted.
  EXPECT_NE(e.text.find("Box::pin(_q_6964__qrn_mono_i64(cx.clone(), "), std::string::npos);
}

// The rules for a single hybrid function are narrower than those for a whole unit. A string
// parameter, a default value and a plain generic function are all accepted in the whole-unit tests
// above, and each declines here. `ok` is the one function kept, and that is enough to make the
// unit hybrid.
TEST(NativeHybrid, FunctionRecords) {
  const NativeEmitted e = native(std::string(MAIN) +
                                 "function gen<T>(x: T) -> T { x }\n"
                                 "function dflt(n: int = 1) -> int { n }\n"
                                 "function noret(n: int) { n }\n"
                                 "function str(s: string) -> int { 1 }\n"
                                 "function loud(n: int) -> int {\n    print(\"x\")\n    n\n}\n"
                                 "function calls(n: int) -> int { loud(n) }\n"
                                 "function ok(n: int) -> bool { n > 0 }\n");
  EXPECT_EQ(said(e.decision), "hybrid-native function - -");
  std::vector<std::string> got;
  // The records are compared as one list, so their order, which is that of the declarations, is
  // checked along with their number. `calls` has a body that would otherwise do: it declines
  // because `loud`, which it calls, did.
  for (const NativeFunctionDecision& f : e.decision.functions) got.push_back(f.name + ": " + said(f));
  const std::vector<std::string> want = {
      "main: boxed function non_scalar_signature unsupported byte/record parameter",
      "gen: boxed function generic_function -",
      "dflt: boxed function default_parameter -",
      "noret: boxed function non_scalar_signature -",
      "str: boxed function non_scalar_signature -",
      "loud: boxed function unsupported_native_body a hybrid host-effect call",
      "calls: boxed function unsupported_native_body a call outside the hybrid helper set",
      "ok: hybrid-native function - -",
  };
  EXPECT_EQ(got, want);
}

TEST(NativeHybrid, DeclinedFunctionLeavesNoText) {
  // `loud` declines after its header and first lines were written.
  const NativeEmitted e = native(std::string(MAIN) +
                                 "function loud(n: int) -> int {\n    let k = n + 1\n    print(\"x\")\n    k\n}\n"
                                 "function ok(n: int) -> bool { n > 0 }\n");
  EXPECT_EQ(said(e.decision), "hybrid-native function - -");
  // A hybrid function's name joins the mangled module and the mangled function; `_q_6f6b` is `ok`.
  EXPECT_NE(e.text.find("async fn __quarn_hybrid__q_6d61696e__q_6f6b_"), std::string::npos);
  // `_q_6c6f7564` is `loud`. The underscore in front and the one behind match the name only as
  // part of a hybrid function's name, so a plain use of `_q_6c6f7564` in boxed code does not fail
  // this.
  EXPECT_EQ(e.text.find("__q_6c6f7564_"), std::string::npos);
  // This is how `let k = n + 1` would begin in native code. It comes before the `print` that
  // declines, so finding it would mean that the lines already written were not taken back.
  EXPECT_EQ(e.text.find("_q_6b = int_add("), std::string::npos);
}

TEST(NativeStatements, NestedDeclarationsEndWithTheirBody) {
  // Each program is native only if a body's locals leave the scope when it
  // ends and the locals declared before it stay.
  const char* programs[] = {
      "let a = 1\nif a > 0 { let y = a }\nlet y = 2\ny + a\n",
      "let a = 1\nlet mut n = 0\nwhile n < 2 { let t = a\n n += t }\nwhile n < 4 { let t = n\n n += 1 }\nn + a\n",
      "let a = 2\nfor i in 0 ..< 3 { let k = i + a }\nlet i = a\nlet k = i\nk\n",
      "let a = 1\nif a > 1 { let z = 1 } else if a > 0 { let z = a } else { let z = 3 }\nlet z = a\nz\n",
      "let a = 1\n{ let b = a\n { let c = b } \n let c = b }\nlet b = a\nb\n",
  };
  // A local left behind would show as "a same-scope redeclaration", the reason the unit table
  // gives for a nested `let` over a parameter still in scope. In the first program `y` is declared
  // inside the `if` and again after it, and `a`, declared before both, is still read at the end.
  for (const char* p : programs) {
    const NativeEmitted e = native(p);
    EXPECT_EQ(said(e.decision), "native unit - -") << p;
  }
}

TEST(NativeTypedLocals, FoundByNameAndBindingSpan) {
  // Builds a span from plain numbers, so that the rows below can differ in the file, the start or
  // the end alone.
  auto at = [](uint32_t file, uint32_t lo, uint32_t hi) { return diag::Span{diag::FileId{file}, lo, hi}; };
  using hir::MonoTy;
  // Out of order, with one binding stated twice (the first holds) and
  // bindings sharing a span in another file or under another name.
  const std::vector<hir::TypedLocal> locals = {
      {"x", at(0, 40, 41), MonoTy::F64},  {"b", at(0, 4, 5), MonoTy::Bool},  {"x", at(0, 4, 5), MonoTy::I64},
      {"x", at(0, 4, 5), MonoTy::Boxed},  {"x", at(1, 4, 5), MonoTy::Unit},  {"a", at(0, 4, 6), MonoTy::BytesHandle},
  };
  // The key is the name together with the file and both ends of the span. Each part is needed: the
  // rows hold `x` and `b` at the same span, and `x` at bytes 4 to 5 of two files.
  const native::TypedLocals table(locals);
  struct Case {
    const char* name;
    diag::Span span;
    std::optional<MonoTy> want;
  };
  const Case cases[] = {
      {"x", at(0, 4, 5), MonoTy::I64},  {"b", at(0, 4, 5), MonoTy::Bool},
      {"x", at(1, 4, 5), MonoTy::Unit}, {"x", at(0, 40, 41), MonoTy::F64},
      {"a", at(0, 4, 6), MonoTy::BytesHandle},
      {"y", at(0, 4, 5), std::nullopt}, {"x", at(0, 4, 6), std::nullopt},
      {"x", at(2, 4, 5), std::nullopt}, {"a", at(0, 3, 6), std::nullopt},
  };
  // The misses change one part of a known key at a time: `y` the name, `x` at 4 to 6 the end, file
  // 2 the file, and `a` at 3 to 6 the start.
  for (const Case& c : cases)
    EXPECT_EQ(table.find(c.name, c.span), c.want) << c.name << " " << c.span.file.value << ":" << c.span.lo;
  // A table built from nothing has to answer too, with no value.
  EXPECT_EQ(native::TypedLocals().find("x", at(0, 4, 5)), std::nullopt);
}

TEST(NativeTypedLocals, AnyOrderOfQuestionsGetsTheFirstStatement) {
  // Lookups remember where the last one ended; answers must not depend on
  // the order of the questions. Every third binding is stated twice, the
  // second time with another class, and the unit lists a few out of order.
  using hir::MonoTy;
  std::vector<hir::TypedLocal> locals;
  // For i = 3 this gives `b` in file 1 at bytes 30 to 33 as I64, then the same key again as Boxed.
  // The 300 bindings and the 100 second statements make 400 rows.
  for (uint32_t i = 0; i < 300; ++i) {
    const diag::Span at{diag::FileId{i % 2}, 10 * i, 10 * i + 3};
    const std::string name = i % 5 == 0 ? "a" : "b";
    locals.push_back({name, at, i % 2 ? MonoTy::I64 : MonoTy::F64});
    if (i % 3 == 0) locals.push_back({name, at, MonoTy::Boxed});
  }
  // Rows 7 and 250 are the bindings for i = 5 and i = 187. Neither is stated twice, so the swap
  // disturbs the order without changing which statement of a key comes first.
  std::swap(locals[7], locals[250]);
  const native::TypedLocals table(locals);
  // The answer as the unit states it: the first row with the name and span.
  auto want = [&](std::string_view name, diag::Span span) -> std::optional<MonoTy> {
    // A plain scan from the front, slow but with no memory of earlier calls, is the answer that
    // the table's quicker lookup is held to.
    for (const hir::TypedLocal& l : locals)
      if (l.name == name && l.span.file.value == span.file.value && l.span.lo == span.lo && l.span.hi == span.hi)
        return l.mono;
    return std::nullopt;
  };
  std::vector<std::pair<std::string, diag::Span>> questions;
  for (const hir::TypedLocal& l : locals) questions.emplace_back(l.name, l.span);
  // No row is named `c`, so these 43 questions use a span that exists and must still find nothing.
  for (uint32_t i = 0; i < 300; i += 7) questions.emplace_back("c", diag::Span{diag::FileId{i % 2}, 10 * i, 10 * i + 3});
  // Two more misses: one starts between two bindings of file 0, the other lies in a file that no
  // row mentions.
  questions.emplace_back("b", diag::Span{diag::FileId{0}, 5, 6});
  questions.emplace_back("b", diag::Span{diag::FileId{9}, 0, 1});
  // In order, backwards, scattered, and forwards in strides of each width
  // around the lookup's window.
  std::vector<std::vector<size_t>> orders(3);
  for (size_t i = 0; i < questions.size(); ++i) orders[0].push_back(i);
  orders[1].assign(orders[0].rbegin(), orders[0].rend());
  // There are 445 questions and 37 shares no factor with that number, so the scattered order still
  // asks each question exactly once: 0, 37, 74 and so on to 444, then 36.
  for (size_t i = 0; i < questions.size(); ++i) orders[2].push_back(i * 37 % questions.size());
  for (size_t stride = 2; stride <= 20; ++stride) {
    orders.emplace_back();
    for (size_t i = 0; i < questions.size(); i += stride) orders.back().push_back(i);
  }
  // One table answers all the orders in turn, so the position remembered at the end of one is
  // where the next begins.
  for (const std::vector<size_t>& order : orders)
    for (size_t q : order) {
      const auto& [name, span] = questions[q];
      EXPECT_EQ(table.find(name, span), want(name, span)) << name << " " << span.file.value << ":" << span.lo;
    }
}

// The type of the target decides the form. Integer operations carry the span of the whole
// assignment and can fault, and float division has neither span nor `?`. For the string, the old
// `z` goes into `__a` without a clone, because the statement gives `z` a new value at once. In `n
// -= -a` the negation has its own span, 149 to 151, inside the 144 to 151 of the assignment.
TEST(NativeStatements, CompoundAssignmentsTakeTheTargetsForm) {
  const NativeEmitted e = native(
      "function t(a: int, x: float, s: string) -> int {\n    let mut n = a\n    let mut y = x\n    let mut z = s\n"
      "    n %= 2\n    y /= 2.0\n    z += \"a\"\n    n -= -a\n    n\n}\nt(1, 2.0, \"s\")\n");
  ASSERT_EQ(e.decision.selected_backend, "native") << *e.decision.decline_detail;
  const std::string want[] = {
      "    _q_6e = int_rem(_q_6e, 2i64, " + S(107, 113) + ")?;\n",
      "    _q_79 = float_arith(BinaryOp::Div, _q_79, 2.0f64);\n",
      "    _q_7a = { let __a = _q_7a; let __b = \"a\".to_string(); text_concat(&__a, &__b, " + S(131, 139) +
          ")? };\n",
      "    _q_6e = int_sub(_q_6e, int_neg(_q_61, " + S(149, 151) + ")?, " + S(144, 151) + ")?;\n",
  };
  for (const std::string& line : want) EXPECT_NE(e.text.find(line), std::string::npos) << line;
}

TEST(NativeStatements, LetWhoseNativeValueDeclinesPartWayIsBoxed) {
  // The native `if` is written up to its then-arm before the interpolated
  // string declines: the local is the boxed value alone.
  const NativeEmitted e = native("let n = 1\nlet m = if n > 0 { \"{n}\" } else { \"b\" }\nm\n");
  // Only the local falls back to a boxed value; the unit around it stays native.
  ASSERT_EQ(e.decision.selected_backend, "native") << *e.decision.decline_detail;
  const size_t at = e.text.find("    let _q_6d = ");
  ASSERT_NE(at, std::string::npos);
  // Takes the whole line of the `let`, so that nothing written before or after the boxed value
  // goes unnoticed. The span 18 to 49 is that of the `if` expression.
  EXPECT_EQ(e.text.substr(at, e.text.find('\n', at) - at),
            "    let _q_6d = if condition_bool(&(Value::Bool(int_cmp(BinaryOp::Gt, _q_6e, 0i64))), \"if\", " +
                S(18, 49) +
                ")? { { let mut __s = String::new(); grow_push_str(&mut __s, &render(&(Value::Int(_q_6e))))?; Value::str(__s) "
                "} } else { Value::str(\"b\".to_string()) };");
  // This is how the abandoned native form would begin, with the bare comparison as its condition.
  EXPECT_EQ(e.text.find("let _q_6d = if int_cmp"), std::string::npos);
}

TEST(NativeHybrid, EachWrapperCallsItsOwnFunction) {
  // The wrappers share one buffer: each function's boxed value must be its
  // own wrapper, with its own parameters.
  const NativeEmitted e = native(std::string(MAIN) +
                                 "function half(x: float) -> float { x / 2.0 }\n"
                                 "function twice(n: int) -> int { n * 2 }\n"
                                 "function both(b: bool, k: int) -> bool { b }\n");
  EXPECT_EQ(said(e.decision), "hybrid-native function - -");
  const std::pair<std::string, std::string> fns[] = {
      {"half", "params: &[\"x\"]"}, {"twice", "params: &[\"n\"]"}, {"both", "params: &[\"b\", \"k\"]"}};
  for (const auto& [name, params] : fns) {
    const std::string m = mangle(name);
    // Finds the statement that stores this function's boxed value; the cut below ends at the first
    // line that closes with `);`.
    const size_t at = e.text.find("top_cell_set(&" + m + ", Value::Closure(");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string wrapper = e.text.substr(at, e.text.find(");\n", at) - at);
    // The name is compared only up to `_0_`, because what follows differs with each function's
    // place in the source.
    EXPECT_NE(wrapper.find("Box::pin(__quarn_hybrid__q_6d61696e_" + m + "_0_"), std::string::npos) << wrapper;
    EXPECT_NE(wrapper.find(params + ", defaults: Vec::new(), variadic: false }.named(\"" + name + "\")))"),
              std::string::npos)
        << wrapper;
    // A second closure inside the cut would mean that another function's wrapper had been stored
    // along with this one.
    EXPECT_EQ(wrapper.find("Value::Closure(", wrapper.find("Value::Closure(") + 1), std::string::npos) << wrapper;
  }
}

TEST(NativeHybrid, WrapperStandsForTheEntryModulesFunction) {
  // `half` stands before `main` so that its offsets are short: its name is bytes 9 to 13 and its
  // parameter's type bytes 17 to 22.
  const NativeEmitted e = native("function half(x: float) -> float { x / 2.0 }\n" + std::string(MAIN));
  EXPECT_EQ(e.decision.entry_module, "main");
  // The name ends in the span of the function's own name, 9 and 13, which the wrapper also passes
  // as the call span.
  const std::string fn = "__quarn_hybrid__q_6d61696e__q_68616c66_0_9_13";
  // The native function takes a plain `f64`. Checking and unwrapping the boxed argument is left to
  // the wrapper, which also passes `true` for `__hybrid_outer_guard`.
  EXPECT_NE(e.text.find("async fn " + fn + "(cx: RtCx, __call_span: Span, __hybrid_outer_guard: bool, _q_78: f64)"),
            std::string::npos);
  // The boxed value of `half` is the wrapper, which faults at `float`.
  EXPECT_NE(e.text.find("top_cell_set(&_q_68616c66, Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: "
                        "Vec<Value>| -> CallFuture { Box::pin(async move { let mut __args = args.into_iter(); let "
                        "_q_78 = __args.next().expect(\"arity checked at the call site\"); let __native__q_78 = match "
                        "_q_78 { Value::Float(__value) => __value, _ => return Err(fault(codes::GUARD_TYPE, \"argument "
                        "does not match parameter type (§6)\", " +
                        S(17, 22) + ")) }; let __native_result = Box::pin(" + fn + "(cx.clone(), " + S(9, 13) +
                        ", true, __native__q_78)).await?; Ok(Value::Float(__native_result)) }) }, params: &[\"x\"], "
                        "defaults: Vec::new(), variadic: false }.named(\"half\"))));"),
            std::string::npos);
}

TEST(NativeHybrid, LongChainWhoseLastDeclines) {
  // f0 calls f1 ... calls f999, which prints: every one declines, in a
  // number of passes that grows with the chain but re-emits only callers.
  std::string src = MAIN;
  const int n = 1000;
  for (int i = 0; i < n - 1; ++i)
    src += "function f" + std::to_string(i) + "(x: int) -> int { f" + std::to_string(i + 1) + "(x) }\n";
  src += "function f" + std::to_string(n - 1) + "(x: int) -> int {\n    print(\"x\")\n    x\n}\n";
  const NativeEmitted e = native(src);
  // With no function left to keep, the unit is boxed as a whole and its record returns to the
  // reason the whole-unit form gave.
  EXPECT_EQ(said(e.decision), "boxed unit unsupported_native_shape an explicit main entrypoint");
  ASSERT_EQ(e.decision.functions.size(), size_t(n) + 1);
  // Record 0 is `main`, which declines for its signature, so the check of the bodies' reason
  // starts at 1. With `main` there are 1001 records.
  for (size_t i = 1; i < e.decision.functions.size(); ++i)
    EXPECT_EQ(e.decision.functions[i].decline_reason.value_or(""), "unsupported_native_body") << i;
}

TEST(NativeUnit, DeepScalarExpressionStaysNative) {
  std::string expr = "1";
  // Each turn wraps the last expression once more, giving `(1 + 1)`, then `((1 + 1) + 1)`, to a
  // depth of 200 additions.
  for (int i = 0; i < 200; ++i) expr = "(" + expr + " + 1)";
  EXPECT_EQ(said(native(expr + "\n").decision), "native unit - -");
}

// `emit_native_checked` does not fall back: where `emit_native_or_hybrid` returns boxed text and a
// reason for the same program, this returns a `Failure`. On success it gives the text alone,
// without a decision.
TEST(NativeUnit, CheckedEntryIsTheWholeUnitAttempt) {
  Lowered l = lower_checked(MAIN);
  Emitted r = emit_native_checked(l.lowered);
  ASSERT_TRUE(std::holds_alternative<Failure>(r));
  EXPECT_EQ(describe(std::get<Failure>(r)), "native backend declined: an explicit main entrypoint");
  Lowered ok = lower_checked("1\n");
  Emitted text = emit_native_checked(ok.lowered);
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_EQ(std::get<std::string>(text).rfind("#![forbid(unsafe_code)]\n", 0), 0u);
}

}  // namespace
}  // namespace quarn::emit
