// Functions as values: callback adapters, the free higher-order builtins,
// calls through function values, and the binding metadata they read (made
// by `let` and parameters, refreshed or forgotten by assignments).
#include "emit_py_fixture.h"

#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/receiver_shapes.h"

namespace quarn::emit_py {
namespace {

// The adapter is a Python lambda whose parameters are the callback's own arguments, numbered from
// __qrn_cb_0. With the flag set, `host` is put before them in the inner call, so arity 1 gives
// f(host, __qrn_cb_0). Arity 0 still writes the space after `lambda`, and these are exact string
// comparisons. The callee name is used as passed, so a caller that wants the generator twin hands
// in the name with __co already on it.
TEST(PyCallbacks, AdaptersByArityAndHost) {
  EXPECT_EQ(render_callback_adapter("f", true, 0), "(lambda : f(host))");
  EXPECT_EQ(render_callback_adapter("f", false, 0), "(lambda : f())");
  EXPECT_EQ(render_callback_adapter("f", true, 1), "(lambda __qrn_cb_0: f(host, __qrn_cb_0))");
  EXPECT_EQ(render_callback_adapter("f__co", false, 2), "(lambda __qrn_cb_0, __qrn_cb_1: f__co(__qrn_cb_0, __qrn_cb_1))");
}

// The program's text; each expected piece must appear in it, or the
// error must be the one given. A `concurrent` expression after the source
// makes the functions' generator twins, which cooperative code calls.
struct ProgramCase {
  // Only labels the failure message; it takes no part in the match.
  const char* name;
  // Byte spans in the expected pieces, such as (0, 49, 70), count from the start of this string.
  // Any edit before an expression, even to whitespace, moves the numbers that follow it.
  std::string source;
  // Each piece is searched for from the start of the emitted text, so their order in the list
  // carries no meaning. Text that must appear in sequence has to be written as one piece.
  std::vector<std::string> pieces;
};

void expect_program(const std::vector<ProgramCase>& cases) {
  for (const ProgramCase& c : cases) {
    // The extra `let` goes after the source, not before it, so that the offsets in the expected
    // spans stay those of the case's own text. A refused program gives its diagnostic as the
    // returned text, which is why a piece can be an error message just as well as Python.
    const std::string text = emit_source(c.source + "\nlet __unit_is_cooperative = concurrent { a: 1 }");
    for (const std::string& piece : c.pieces)
      EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": missing\n" << piece << "\nin\n" << text;
  }
}

// The text is 41 characters long with its newline, so a case that starts with it has its own
// offsets shifted by 41. In `let f = (x: int) => double(x)` the lambda begins 8 characters into
// its line and is 21 long, which gives the span 49 to 70 expected below.
constexpr std::string_view kDouble = "function double(x: int) -> int { x * 2 }\n";

// A module function's Python form takes `host` first, so it can't be handed over bare. As a
// callback it is wrapped in an adapter, and as a value in qrn_host_callable, which carries both
// the plain function and its __co twin. Inside a function of a unit that has cooperative code, the
// helper is the __co one, driven by `yield from`, and the callback must then be the twin as well.
TEST(PyCallables, CallbacksAndFunctionValues) {
  // A std::string copy is needed because a string_view can't be joined to the literals with `+`.
  // Expected names are written in mangled form: `double` appears as _q_646f75626c65, `xs` as
  // _q_7873 and `a` as _q_61, so renaming an identifier in a source means rewriting it in the
  // pieces too.
  const std::string d(kDouble);
  // Several cases follow a callback back to the function it must be. `f`, `fs[0]` and `r.inner.op`
  // each lead to `double`, so the adapter names its __co twin directly. An `if` keeps the target
  // when both arms give `double`; with `double` and `triple` it has none, and the plain binding
  // _q_66 is passed. A `match` needs a final `_` for the same result, since without it the emitter
  // falls back to the generic qrn_index read.
  expect_program({
      {"a module function as a callback", d + "let ys = map([1], double)",
       {"qrn_free_map([1], (lambda __qrn_cb_0: _q_646f75626c65(host, __qrn_cb_0)), "}},
      {"its twin in cooperative code, with the helper's twin",
       d + "function f(xs: Array<int>) -> Array<int> { map(xs, double) }",
       {"(yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: _q_646f75626c65__co(host, __qrn_cb_0)), "}},
      {"reduce takes the initial value before the callback", "let s = reduce([1], 0, (a, x) => a + x)",
       {"qrn_free_reduce([1], 0, (lambda _q_61, _q_78: "}},
      {"a module function as a value", d + "let f = double",
       {"= qrn_host_callable(_q_646f75626c65, host, _q_646f75626c65__co)"}},
      {"a composition of values", d + "let t = double >> double",
       {"qrn_compose(qrn_host_callable(_q_646f75626c65, host, _q_646f75626c65__co), "
        "qrn_host_callable(_q_646f75626c65, host, _q_646f75626c65__co), (0, "}},
      {"a module function shadowed by a local binding is not adapted",
       d + "function f(xs: Array<int>) -> Array<int> {\n  let double = (y: int) => y\n  map(xs, double)\n}",
       {"qrn_free_map__co(_q_7873, _q_646f75626c65__s"}},
      {"named arguments of a lambda binding by its parameters' names", "let add = (a: int, b: int) => a + b\nlet s = add(b: 2, a: 5)",
       {"_q_616464(_q_62=2, _q_61=5)"}},
      {"an array element: one positional argument is a one-item tuple", d + "let fs = [double]\nlet s = fs[0](4)",
       {"qrn_call(qrn_index(_q_6673, 0, (0, ", "), (4,), {}, (0, "}},
      {"named arguments of an element keyed by quoted Python names",
       "let fs = [(a: int, b: int) => a]\nlet s = fs[0](1, b: 2)", {"(1,), {\"_q_62\": 2}, (0, "}},
      {"a dynamic index with elements of one parameter list", "let fs = [(a: int) => a, (a: int) => 1]\nlet i = 1\nlet s = fs[i](a: 3)",
       {"(), {\"_q_61\": 3}, (0, "}},
      {"a dynamic index with differing lists is positional", "let fs = [(a: int) => a, (b: int) => 1]\nlet i = 1\nlet s = fs[i](3)",
       {"qrn_call(qrn_index(_q_6673, _q_69, (0, "}},
      {"a composed binding is called with the call's span", d + "let t = double >> double\nlet s = t(3)",
       {"_q_74(3)"}},
      {"a function-typed parameter is called by its type's parameters",
       "function apply(f: (int) -> int, x: int) -> int { f(x) }", {"__qrn_result = _q_66(_q_78)"}},
      {"a top-level lambda calling a cooperative function gets a generator twin, which cooperative callbacks call",
       d + "let f = (x: int) => double(x)\nfunction g(xs: Array<int>) -> Array<int> { map(xs, f) }",
       {"globals()[\"_q_66__co\"] = (lambda _q_78: host.leave_lambda(host.enter_lambda((0, 49, 70)) or "
        "((yield from _q_646f75626c65__co(host, _q_78)))))  # f",
        "(yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: _q_66__co(__qrn_cb_0)), "}},
      {"so does a local one, under the same parameter names; cooperative callbacks call the twin",
       d + "function g(xs: Array<int>, x: int) -> Array<int> {\n  let f = (x: int) => double(x)\n  map(xs, f)\n}",
       {"    _q_66 = (lambda _q_78__s", "    _q_66__co = (lambda _q_78__s",
        " or ((yield from _q_646f75626c65__co(host, _q_78__s",
        "(yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: _q_66__co(__qrn_cb_0)), "}},
      {"a local lambda calling no function, or a mutable one, gets none",
       d + "function g(xs: Array<int>) -> Array<int> {\n  let f = (x: int) => x\n  let mut h = (x: int) => double(x)\n"
           "  map(map(xs, f), h)\n}",
       {"(yield from qrn_free_map__co((yield from qrn_free_map__co(_q_7873, _q_66, "}},
      {"a mutable one does not", d + "let mut f = (x: int) => double(x)", {" or (_q_646f75626c65(host, _q_78))))  # f\n"}},
      {"`?` in a lambda's own body (not a nested lambda's) runs it through the host",
       "let f = (r) => Ok(r? + 1)\nlet g = (r) => (s) => s?",
       {"(lambda _q_72: host.leave_lambda(host.enter_lambda((0, 8, 25)) or (host.lambda_value(lambda: "
        "Ok(qrn_add(qrn_try(_q_72, ",
        "(lambda _q_72: host.leave_lambda(host.enter_lambda((0, 34, 50)) or ((lambda _q_73: "
        "host.leave_lambda(host.enter_lambda((0, 41, 50)) or (host.lambda_value(lambda: qrn_try(_q_73, "}},
      {"cooperative targets through a binding, an array element and a nested record field",
       d + "let f = double\nlet fs = [double, (x: int) => x]\nlet r = { inner: { op: double } }\n"
           "function g(xs: Array<int>) -> Array<int> { map(map(map(xs, f), fs[0]), r.inner.op) }",
       {"(yield from qrn_free_map__co((yield from qrn_free_map__co((yield from qrn_free_map__co(_q_7873, "
        "(lambda __qrn_cb_0: _q_646f75626c65__co(host, __qrn_cb_0)), "}},
      {"a cooperative target the arms of an `if` agree on",
       d + "let c = true\nlet f = if c { double } else { double }\nfunction g(xs: Array<int>) -> Array<int> { map(xs, f) }",
       {"(yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: _q_646f75626c65__co(host, __qrn_cb_0)), "}},
      {"arms that differ give none", d + "function triple(x: int) -> int { x * 3 }\nlet c = true\n"
           "let f = if c { double } else { triple }\nfunction g(xs: Array<int>) -> Array<int> { map(xs, f) }",
       {"(yield from qrn_free_map__co(_q_7873, _q_66, "}},
      {"element targets of the arms of a `match` ending in `_`",
       d + "let c = 1\nlet fs = match c {\n case 1 => [double]\n case _ => [double]\n }\n"
           "function g(xs: Array<int>) -> Array<int> { map(xs, fs[0]) }",
       {"(yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: _q_646f75626c65__co(host, __qrn_cb_0)), "}},
      {"not of a `match` without `_`",
       d + "let c = 1\nlet fs = match c {\n case 1 => [double]\n case 2 => [double]\n }\n"
           "function g(xs: Array<int>) -> Array<int> { map(xs, fs[0]) }",
       {"(yield from qrn_free_map__co(_q_7873, qrn_index(_q_6673, 0, "}},
      {"record field targets of agreeing arms, and a spread of an `if` whose arms' counts are known",
       d + "let c = true\nlet r = if c { { op: double } } else { { op: double } }\n"
           "let a = [double]\nlet ys = [...(if c { a } else { a }), double]\n"
           "function g(xs: Array<int>) -> Array<int> { map(map(xs, r.op), ys[0]) }",
       {"(yield from qrn_free_map__co((yield from qrn_free_map__co(_q_7873, (lambda __qrn_cb_0: "
        "_q_646f75626c65__co(host, __qrn_cb_0)), ", "), (lambda __qrn_cb_0: _q_646f75626c65__co(host, __qrn_cb_0)), "}},
      {"no element target for a lambda: the generic rule", "let fs = [(x: int) => x]\n"
           "function g(xs: Array<int>) -> Array<int> { map(xs, fs[0]) }",
       {"(yield from qrn_free_map__co(_q_7873, qrn_index(_q_6673, 0, "}},
      {"a spread into a lambda binding without a variadic parameter faults after the spread",
       "let f = (a: int) => a\nlet xs = [1]\nlet s = f(...xs)", {"qrn_nonvariadic_spread_call([], [*qrn_spread_values(_q_7873, "}},
  });
}

// A callee whose last parameter is variadic, reached through a function
// value: the callee and each argument are evaluation temporaries, so each is
// evaluated once in source order before the call binds them.
TEST(PyCallables, VariadicCallableValues) {
  // One parameter is required, one has a default and the rest is variadic, so each way of filling
  // or skipping a slot can be tried. The function sits in an array so that `fs[0](...)` calls it
  // through a value. In `fs[0](1, 2, 3, ...xs)`, 1 and 2 fill `a` and `b`, and the tail list
  // becomes 3 followed by the items of `xs`.
  const std::string g = "function g(a: int, b: int = 0, ...rest: int) -> int { a }\nlet fs = [g]\nlet xs = [1]\n";
  // Temporary 0 is the callee and temporary i is the i-th argument as written. With `fs[0](b: 2,
  // a: 1)` the values go in as 2, 1, so `a` binds temporary 2 and `b` temporary 1: evaluation
  // keeps source order while binding follows the parameters.
  const std::string wrap = "(lambda __qrn_vararg_0, ";
  // Two kinds of failure are told apart. Wrong order, such as `fs[0](a: 1, 2)` or a spread that
  // would skip the required `a`, still compiles and becomes qrn_call_order_fault, raised after the
  // listed arguments are evaluated. A name that fits no fixed parameter, or `b: 1` with `a`
  // unfilled, stops the emission with a diagnostic. A spread after `1` is allowed because the
  // skipped `b` has a default.
  expect_program({
      {"fixed slots positionally, the tail by keyword, a spread starred", g + "let s = fs[0](1, 2, 3, ...xs)",
       {wrap + "__qrn_vararg_1, __qrn_vararg_2, __qrn_vararg_3, __qrn_vararg_4: qrn_call(__qrn_vararg_0, "
               "(__qrn_vararg_1, __qrn_vararg_2), {\"_q_72657374\": [__qrn_vararg_3, *__qrn_vararg_4]}, (0, ",
        ")))(qrn_index(_q_6673, 0, (0, ", "), 1, 2, 3, qrn_spread_values(_q_7873, (0, "}},
      {"one positional argument is a one-item tuple; no tail an empty list", g + "let s = fs[0](1)",
       {"qrn_call(__qrn_vararg_0, (__qrn_vararg_1,), {\"_q_72657374\": []}, "}},
      {"named fixed arguments by their quoted Python names, in parameter order", g + "let s = fs[0](b: 2, a: 1)",
       {"qrn_call(__qrn_vararg_0, (), {\"_q_61\": __qrn_vararg_2, \"_q_62\": __qrn_vararg_1, \"_q_72657374\": []}, ",
        "), 2, 1)"}},
      {"a spread after the satisfied fixed parameters leaves a defaulted one out", g + "let s = fs[0](1, ...xs)",
       {"qrn_call(__qrn_vararg_0, (__qrn_vararg_1,), {\"_q_72657374\": [*__qrn_vararg_2]}, "}},
      {"a positional argument after a spread goes to the tail, with a fixed slot still open",
       g + "let s = fs[0](1, ...xs, 2)",
       {"qrn_call(__qrn_vararg_0, (__qrn_vararg_1,), {\"_q_72657374\": [*__qrn_vararg_2, __qrn_vararg_3]}, "}},
      {"a spread skipping an unsatisfied fixed parameter faults after it is evaluated", g + "let s = fs[0](...xs)",
       {wrap + "__qrn_vararg_1: qrn_call_order_fault([__qrn_vararg_1], \"a spread argument cannot skip",
        "qrn_spread_values(_q_7873, "}},
      {"a positional argument after a named one: a run-time fault over both", g + "let s = fs[0](a: 1, 2)",
       {wrap + "__qrn_vararg_1, __qrn_vararg_2: qrn_call_order_fault([__qrn_vararg_1, __qrn_vararg_2], "
               "\"positional arguments may not follow named arguments (\xC2\xA7" "5)\", "}},
      {"a spread after a named one is pushed plain", g + "let s = fs[0](a: 1, ...xs)",
       {"qrn_call_order_fault([__qrn_vararg_1, __qrn_vararg_2], \"named arguments must follow spread arguments",
        "), 1, _q_7873)"}},
      {"a declared function type's tail goes under the anonymous keyword",
       "function k(ts: Array<(int, ...int) -> int>) -> int { ts[0](1, 2) }",
       {"{\"__qrn_variadic_tail__\": [__qrn_vararg_2]}"}},
      {"a named argument naming the variadic parameter", g + "let s = fs[0](1, rest: 2)",
       {"unsupported call argument shape at"}},
      {"a named argument naming no parameter", g + "let s = fs[0](1, c: 2)", {"unsupported call argument shape at"}},
      {"a fixed parameter without default left unfilled", g + "let s = fs[0](b: 1)",
       {"unsupported call argument shape at"}},
  });
}

// Registers the program's `let`s (and its functions by name) in the
// fixture's module scope, as the entry module's writer does.
void register_items(Fixture& f) {
  // Items are registered in program order because the metadata of a later `let` is derived from
  // the bindings already present, as in `let xs = [1, ...ys, 2]`. Other statements, such as a
  // closing expression, are passed over and stay available for the tests to query.
  for (const syntax::Stmt& s : f.program().items) {
    if (const auto* let = s.kind.get_if<syntax::StmtKind::Let>()) {
      // A type can be attached to the `let` itself or to its pattern. The one on the `let` wins,
      // and the pattern's is used only when the first is absent. The pointer refers into the
      // syntax tree, which the fixture owns.
      const syntax::Type* declared = let->ty ? &*let->ty : nullptr;
      if (const auto* typed = let->pattern.kind.get_if<syntax::PatternKind::Typed>(); typed && !declared)
        declared = &typed->ty;
      f.ctx.register_value_binding(f.ctx.binding_name(let->pattern), let->mutable_, let->value, declared,
                                   std::nullopt);
    } else if (const auto* fn = s.kind.get_if<syntax::StmtKind::Function>()) {
      // Only the Python name and the declared flag are filled in, and the parameter list keeps its
      // default. A test that needs parameter lists gets them from lambdas, function types or
      // add_namespace.
      FunctionInfo info;
      info.py_name = mangle(f.ctx.text(fn->value.name.span));
      info.declared = true;
      f.ctx.register_function_info(std::string(f.ctx.text(fn->value.name.span)), info);
    }
  }
}

std::string shape_name(OptShape s) {
  // Indexed by the enumerator's numeric value, so the nine names must stand in the declaration
  // order of ReceiverShape. A new enumerator has to be added here at the same position, or later
  // shapes are reported under the wrong name.
  static constexpr const char* names[] = {"String", "Template", "Array",  "Map",   "Bytes",
                                          "ByteBuffer", "JSONValue", "Option", "Result"};
  return s ? names[static_cast<size_t>(*s)] : "none";
}

// The two columns answer different questions. The first is the shape of the value an expression
// yields, the second whether the emitter treats the expression as an Array receiver. A
// comprehension shows the gap: `[for y in [1] => y]` has an Array value but is no Array receiver,
// and accordingly `.map` on a comprehension yields no known shape.
TEST(PyReceiverShapes, ValueShapesAndReceiverFamilies) {
  struct Row {
    const char* source;  // the last item is the expression asked about
    std::string value;   // receiver_shape_from_value
    std::string receiver_array;  // whether it is an Array receiver
  };
  // Shapes depend on the receiver and on shadowing. `at(0)` gives an Option on an array but
  // nothing on a string. `?` unwraps, so Bytes.fromHex is a Result and with `?` it is Bytes. Once
  // `let JSON = 1` exists, `JSON.parse` is no longer the builtin. Argument counts matter for
  // `Some` and `Ok`, while `Map.new(1)` is still a Map.
  const std::vector<Row> rows = {
      {"let n = 1\n\"a{n}\"", "String", "no"},
      {"let n = 1\nsql\"a{n}\"", "Template", "no"},
      {"let s = \"{}\"\nJSON.parse(s)?", "JSONValue", "no"},
      {"let JSON = 1\nlet s = \"\"\nJSON.parse(s)", "none", "no"},
      {"let m = 1\nm.get(1)", "Option", "no"},
      {"let xs = [1]\nxs.at(0)", "Option", "no"},
      {"let s = \"ab\"\ns.at(0)", "none", "no"},
      {"let xs = [1]\nxs.map((x) => x)", "Array", "yes"},
      {"let ys = [1]\n[for y in ys => y].map((x) => x)", "none", "no"},
      {"[for y in [1] => y]", "Array", "no"},
      {"Some(1)", "Option", "no"},
      {"Some(1, 2)", "none", "no"},
      {"None", "Option", "no"},
      {"Ok(1)", "Result", "no"},
      {"Ok()", "none", "no"},
      {"Map.new()", "Map", "no"},
      {"Map.new(1)", "Map", "no"},
      {"Bytes.fromHex(\"00\")", "Result", "no"},
      {"Bytes.fromHex(\"00\")?", "Bytes", "no"},
      {"let xs = [1]\nxs", "Array", "yes"},
      {"let mut xs = [1, 2]\nxs", "Array", "yes"},
      {"Array.of(1)", "Array", "yes"},
  };
  for (const Row& r : rows) {
    Fixture f(r.source);
    register_items(f);
    // The last item must be an expression statement, not a `let`; it is asked about with all
    // earlier bindings in scope.
    const syntax::Expr& e = f.program().items.back().kind.get<syntax::StmtKind::Expr>().value;
    EXPECT_EQ(shape_name(receiver_shape_from_value(e, f.ctx)), r.value) << r.source;
    EXPECT_EQ(receiver_has_shape(e, ReceiverShape::Array, f.ctx) ? "yes" : "no", r.receiver_array) << r.source;
  }
}

// The binding `name` of the module scope after the program's items are
// registered through a whole emission (run as the entry module's writer).
TEST(PyBindingMetadata, WhatALetRecords) {
  struct Row {
    const char* name;
    std::string source;
    std::string binding;
    std::function<void(const BindingInfo&)> check;
  };
  // Writes each parameter as source name, slash, Python name, with dots if variadic and a trailing
  // space that the expected strings must include. A missing list reads as "none", while a list
  // that exists but is empty reads as an empty string, so the two can't be confused.
  const auto params_of = [](const std::optional<ParamList>& p) {
    std::string out;
    if (!p) return std::string("none");
    for (const FunctionParamInfo& i : *p) out += i.name + "/" + i.py_name + (i.variadic ? "..." : "") + " ";
    return out;
  };
  // Counts are worked out at compile time: `[1, ...ys, 2]` with three items in `ys` is 1 + 3 + 1 =
  // 5, and a spread `if` whose arms both hold two items, plus one more, is 3. Arms that disagree
  // on a count or on parameter names record nothing, because either one may be taken at run time.
  const std::vector<Row> rows = {
      {"a lambda's parameters", "let f = (a, b) => a", "f",
       [&](const BindingInfo& b) { EXPECT_EQ(params_of(b.callable_params), "a/_q_61 b/_q_62 "); }},
      {"a function type with a variadic tail", "let f: (int, ...string) -> int = g", "f",
       [&](const BindingInfo& b) {
         // Parameters of a function type have no names, so numbered ones are made up. The variadic
         // one takes the fixed Python name __qrn_variadic_tail__, the same keyword under which a
         // call through such a type passes its tail.
         EXPECT_EQ(params_of(b.callable_params),
                   "__qrn_type_param_0/" + mangle("__qrn_type_param_0") + " __qrn_type_param_1/__qrn_variadic_tail__... ");
         EXPECT_TRUE(b.has_callable_params);
       }},
      {"a mutable array records its flag but no count", "let mut xs = [1, 2]", "xs",
       [](const BindingInfo& b) {
         EXPECT_TRUE(b.is_array);
         // The length of a `let mut` array can change after the binding, so only the fact that it
         // is an array may be kept.
         EXPECT_FALSE(b.array_static_len);
       }},
      {"an array's count through spreads", "let ys = [1, 2, 3]\nlet xs = [1, ...ys, 2]", "xs",
       [](const BindingInfo& b) { EXPECT_EQ(b.array_static_len, std::optional<uint64_t>(5)); }},
      {"a count the arms of an `if` agree on, also through a spread",
       "let c = true\nlet ys = if c { [1, 2] } else { [3, 4] }\nlet xs = [...(if c { ys } else { ys }), 5]", "xs",
       [](const BindingInfo& b) { EXPECT_EQ(b.array_static_len, std::optional<uint64_t>(3)); }},
      {"arms of different counts give none", "let c = true\nlet xs = if c { [1, 2] } else { [3] }", "xs",
       [](const BindingInfo& b) { EXPECT_FALSE(b.array_static_len); }},
      {"if arms with equal lists agree", "let c = true\nlet f = if c { (a, b) => a } else { (a, b) => b }", "f",
       [&](const BindingInfo& b) { EXPECT_EQ(params_of(b.callable_params), "a/_q_61 b/_q_62 "); }},
      {"if arms with differing names do not", "let c = true\nlet f = if c { (a, b) => a } else { (x, y) => x }", "f",
       [&](const BindingInfo& b) { EXPECT_EQ(params_of(b.callable_params), "none"); }},
      {"a match without a final `_` gives a direct call's list only", "let f = (a, b) => a\nlet m = match 1 {\n case 1 => f\n case 2 => f\n }", "m",
       [&](const BindingInfo& b) {
         EXPECT_EQ(params_of(b.callable_params), "a/_q_61 b/_q_62 ");
         // The list is filled in but the flag stays false. That pair marks parameters good for
         // calling this binding directly and not to be inherited, and the next row shows that `let
         // n = m` gets none.
         EXPECT_FALSE(b.has_callable_params);
       }},
      {"which does not pass on to another binding",
       "let f = (a, b) => a\nlet m = match 1 {\n case 1 => f\n case 2 => f\n }\nlet n = m", "n",
       [&](const BindingInfo& b) { EXPECT_EQ(params_of(b.callable_params), "none"); }},
      {"a composition is marked", "let f = (a) => a\nlet g = f >> f", "g",
       [](const BindingInfo& b) { EXPECT_TRUE(b.is_compose); }},
      {"nested record fields by member path", "let r = { op: (x) => x, inner: { run: (y, z) => y } }", "r",
       [&](const BindingInfo& b) {
         // Keys are dotted paths from the record's root, with no nested tables: `inner.run` is one
         // key. The assertion guards the lookup by `at` below it.
         ASSERT_TRUE(b.record_callable_params.contains("inner.run"));
         EXPECT_EQ(params_of(b.record_callable_params.at("inner.run")), "y/_q_79 z/_q_7a ");
         EXPECT_TRUE(b.record_callable_params.contains("op"));
       }},
      {"per-element lists", "let f = (a) => a\nlet xs = [f, (b, c) => b]", "xs",
       [&](const BindingInfo& b) {
         ASSERT_EQ(b.array_element_callable_params_list.size(), 2u);
         EXPECT_EQ(params_of(b.array_element_callable_params_list[1]), "b/_q_62 c/_q_63 ");
       }},
  };
  for (const Row& r : rows) {
    Fixture f(r.source);
    register_items(f);
    SCOPED_TRACE(r.name);
    // A fatal assertion in this loop ends the whole test, so later rows are not run. One inside a
    // row's check only leaves that lambda, and the loop goes on.
    const BindingInfo* b = f.ctx.innermost_binding(r.binding);
    ASSERT_NE(b, nullptr);
    r.check(*b);
  }
}

// An imported namespace `ns` with a function `f(a, b)` and a value `v`
// holding a function of `x`, an array of two functions of `n`, a map whose
// key "inc" holds a function of `k` and a record whose `inner.neg` holds a
// function of `w` and `inner.found` an option.
void add_namespace(Fixture& f) {
  // Builds parameters with both trailing flags false and the ordinary mangled Python names, so
  // these lists compare equal to what a source lambda without types or defaults would be named.
  const auto list = [](std::initializer_list<const char*> names) {
    ParamList out;
    for (const char* n : names) out.push_back(FunctionParamInfo{n, mangle(n), false, false});
    return out;
  };
  FunctionInfo fn;
  fn.py_name = "_q_ns_f";
  fn.params = list({"a", "b"});
  fn.declared = true;
  // One value carries function, array, map and record metadata at the same time, which lets every
  // lookup be tested through `ns.v`. Each table is read separately. The static length of 2 has to
  // agree with the two element lists, since spreading `ns.v` relies on both.
  ModuleRuntimeExport::Value v;
  v.py_name = "_q_ns_v";
  v.metadata.callable_params = list({"x"});
  v.metadata.array_static_len = 2;
  v.metadata.array_element_callable_params_list = {list({"n"}), list({"n"})};
  v.metadata.map_callable_params.insert_or_assign("inc", list({"k"}));
  v.metadata.record_callable_params.insert_or_assign("inner.neg", list({"w"}));
  v.metadata.record_field_shapes.insert_or_assign("inner.found", ReceiverShape::Option);
  TextMap<ModuleRuntimeExport> exports;
  exports.insert_or_assign("f", ModuleRuntimeExport{ModuleRuntimeExport::Function{fn}});
  exports.insert_or_assign("v", ModuleRuntimeExport{v});
  // The table becomes shared and const here, so exports have to be inserted before this point.
  f.ctx.namespace_exports.insert_or_assign("ns", std::make_shared<const TextMap<ModuleRuntimeExport>>(std::move(exports)));
  f.ctx.register_binding("ns");
  // The binding must be registered first, because the result of `find` is used without a check.
  // The flag goes on the innermost scope's entry, the one just made. This function also has to run
  // before register_items, whose `let`s read `ns` while they are being registered.
  f.ctx.scopes.back().find("ns")->second.namespace_binding = true;
}

// Shorter than the printer in the test above: source names only, with single spaces between them
// and none at the end. "none" again means no list at all, as opposed to an empty one.
std::string param_names(const std::optional<ParamList>& p) {
  if (!p) return "none";
  std::string out;
  for (const FunctionParamInfo& i : *p) out += (out.empty() ? "" : " ") + i.name;
  return out;
}

// What a direct call of a conditional may bind by: arms that agree, the
// blocks of an `if` that may first bind literals, a `match` without `_`.
TEST(PyBindingMetadata, DirectCallsOfConditionals) {
  // An arm may start with `let`s of plain literals, as these can't change what `ns.f` means.
  // Everything else before it loses the list: `let mut`, an interpolated string, a read of `c`, a
  // repeated name, a call, or a binding that hides `ns`. A leading `let` is also refused once the
  // chain has an `else if`. A missing `else` gives none, but a `match` needs no `_` here. The bare
  // `ns.f` in the last row gives none, although inside agreeing arms it counts.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"if c { let n = 1\n ns.f } else { ns.f }", "a b"},
      {"if c { let n = 1\n let s = \"t\"\n (ns).f } else { let d = 2.5\n ns.f }", "a b"},
      {"if c { ns.f } else if c { ns.f } else { ns.f }", "a b"},
      {"if c { let n = 1\n ns.f } else if c { ns.f } else { ns.f }", "none"},
      {"if c { let n = 1\n ns.v } else { ns.v }", "x"},
      {"if c { let n = 1\n ns.v } else { ns.f }", "none"},
      {"if c { let mut n = 1\n ns.f } else { ns.f }", "none"},
      {"if c { let n = \"x{c}\"\n ns.f } else { ns.f }", "none"},
      {"if c { let n = c\n ns.f } else { ns.f }", "none"},
      {"if c { let ns = 1\n ns.f } else { ns.f }", "none"},
      {"if c { let n = 1\n let n = 2\n ns.f } else { ns.f }", "none"},
      {"if c { let n = 1\n ns.f }", "none"},
      {"if c { print(\"\")\n ns.f } else { ns.f }", "none"},
      {"match c {\n case true => ns.f\n case false => ns.f\n }", "a b"},
      {"match c {\n case true => ns.f\n case false => ns.v\n }", "none"},
      {"match c {\n case true if c => ns.f\n case _ => ns.f\n }", "a b"},
      {"ns.f", "none"},
  };
  for (const auto& [value, want] : rows) {
    Fixture f(std::string("let c = true\nlet pick = ") + value);
    add_namespace(f);
    register_items(f);
    EXPECT_EQ(param_names(direct_call_callable_param_info(f.last(), f.ctx)), want) << value;
  }
}

TEST(PyBindingMetadata, NamespaceMembersAndMapKeys) {
  struct Row {
    const char* source;
    // Rows about a `let` look up the binding in the context and ignore the expression; rows ending
    // in an expression query it directly.
    std::function<void(const Ctx&, const syntax::Expr& last)> check;
  };
  const std::vector<Row> rows = {
      {"let g = ns.v", [](const Ctx& ctx, const syntax::Expr&) {
         const BindingInfo& b = *ctx.innermost_binding("g");
         EXPECT_EQ(param_names(b.callable_params), "x");
         EXPECT_TRUE(b.metadata_from_namespace_member);
         EXPECT_EQ(b.array_static_len, std::optional<uint64_t>(2));
       }},
      {"let mut g = ns.v", [](const Ctx& ctx, const syntax::Expr&) {
         // A namespace member's metadata holds for a mutable binding too;
         // nested member paths are dropped.
         const BindingInfo& b = *ctx.innermost_binding("g");
         EXPECT_EQ(param_names(b.callable_params), "x");
         EXPECT_TRUE(b.metadata_from_namespace_member);
         EXPECT_TRUE(b.record_callable_params.empty());
         EXPECT_EQ(param_names(b.map_callable_params.at("inc")), "k");
       }},
      {"let g = ns.v\nlet h = g", [](const Ctx& ctx, const syntax::Expr&) {
         // The mark is passed on, so a binding made from `g` is treated as one made from the
         // namespace member itself.
         EXPECT_TRUE(ctx.innermost_binding("h")->metadata_from_namespace_member);
       }},
      {"let m = map { \"k\": ns.f, \"{c}\": ns.f, \"z\": 1, (\"p\"): (q) => q }", [](const Ctx& ctx, const syntax::Expr&) {
         const BindingInfo& b = *ctx.innermost_binding("m");
         // Two of the four entries are kept. The key "{c}" is interpolated and has no fixed text,
         // and the value under "z" is no function. Parentheses around "p" make no difference.
         EXPECT_EQ(b.map_callable_params.size(), 2u);
         EXPECT_EQ(param_names(b.map_callable_params.at("k")), "a b");
         EXPECT_EQ(param_names(b.map_callable_params.at("p")), "q");
       }},
      {"let mut m = map { \"k\": ns.f }", [](const Ctx& ctx, const syntax::Expr&) {
         // A mutable map built from a literal forgets its keys, whereas `let mut g = ns.v` above
         // keeps the key table it took from the namespace member.
         EXPECT_TRUE(ctx.innermost_binding("m")->map_callable_params.empty());
       }},
      {"let m = if c { map { \"k\": ns.f } } else { map { \"k\": ns.f } }", [](const Ctx& ctx, const syntax::Expr&) {
         EXPECT_EQ(ctx.innermost_binding("m")->map_callable_params.size(), 1u);
       }},
      {"let mut xs = [ns.f, (q) => q]", [](const Ctx& ctx, const syntax::Expr&) {
         // A mutable array keeps its literal's element lists, but not those
         // a namespace member gives, nor a count.
         const BindingInfo& b = *ctx.innermost_binding("xs");
         ASSERT_EQ(b.array_element_callable_params_list.size(), 2u);
         EXPECT_EQ(param_names(b.array_element_callable_params_list[0]), "none");
         EXPECT_EQ(param_names(b.array_element_callable_params_list[1]), "q");
         EXPECT_FALSE(b.array_static_len);
       }},
      {"let xs = [...ns.v, ns.f]", [](const Ctx& ctx, const syntax::Expr&) {
         const BindingInfo& b = *ctx.innermost_binding("xs");
         // The spread adds the two elements known for `ns.v` and `ns.f` adds one, making 3. The
         // element lists shift in the same way, so `ns.f` is found at index 2.
         EXPECT_EQ(b.array_static_len, std::optional<uint64_t>(3));
         ASSERT_EQ(b.array_element_callable_params_list.size(), 3u);
         EXPECT_EQ(param_names(b.array_element_callable_params_list[2]), "a b");
       }},
      {"let i = 1\nns.v[i]", [](const Ctx& ctx, const syntax::Expr& last) {
         const auto& ix = last.kind.get<syntax::ExprKind::Index>();
         // The index is a variable, so no single element can be chosen. A list comes back only
         // because both elements have the same one, `n`.
         EXPECT_EQ(param_names(binding_array_homogeneous_callable_params_for_dynamic_index(*ix.object, *ix.index, ctx)), "n");
       }},
      {"ns.v[1]", [](const Ctx& ctx, const syntax::Expr& last) {
         const auto& ix = last.kind.get<syntax::ExprKind::Index>();
         EXPECT_EQ(param_names(binding_array_callable_params_for_index(*ix.object, *ix.index, ctx)), "n");
       }},
      {"ns.v.inner.neg", [](const Ctx& ctx, const syntax::Expr& last) {
         const auto& m = last.kind.get<syntax::ExprKind::Member>();
         // The object is `ns.v.inner`, so the lookup has to join the path below the root with the
         // field to reach the key `inner.neg`. An unknown field gives none and no error.
         EXPECT_EQ(param_names(binding_record_callable_params_for_field(*m.object, "neg", ctx)), "w");
         EXPECT_EQ(param_names(binding_record_callable_params_for_field(*m.object, "pos", ctx)), "none");
       }},
      {"ns.v.inner.found", [](const Ctx& ctx, const syntax::Expr& last) {
         EXPECT_TRUE(receiver_has_shape(last, ReceiverShape::Option, ctx));
       }},
      {"ns.v.inner.lost", [](const Ctx& ctx, const syntax::Expr& last) {
         EXPECT_FALSE(receiver_has_shape(last, ReceiverShape::Option, ctx));
       }},
      {"ns.v.get(\"inc\")", [](const Ctx& ctx, const syntax::Expr& last) {
         const auto& call = last.kind.get<syntax::ExprKind::Call>();
         const auto& m = call.callee->kind.get<syntax::ExprKind::Member>();
         // The key is taken from the call's first positional argument and must be a literal such
         // as "inc" to match an entry.
         const syntax::Expr& key = call.args[0].get<syntax::CallArg::Positional>().value;
         EXPECT_EQ(param_names(ctx.map_callable_params_for_key(*m.object, key)), "k");
       }},
  };
  for (const Row& r : rows) {
    // `c` is declared for every row because some of them branch on it or interpolate it.
    Fixture f(std::string("let c = true\n") + r.source);
    add_namespace(f);
    register_items(f);
    SCOPED_TRACE(r.source);
    r.check(f.ctx, f.last());
  }
}

// A builtin method read as a value: the binding at the root of a mutator's
// receiver when it is not `let mut`, and the calls of a binding that holds
// a method of a receiver whose kind is known.
TEST(PyCallables, BuiltinMethodsReadAsValues) {
  // Reading a mutator such as `push` off an immutable binding emits the rooted form, which passes
  // the name of the binding at the root: for `xs[0].push` that is "xs". A `let mut` root or a
  // method that doesn't mutate gets the plain read. The `let mut` is recognised even when the
  // module declares it after the function that reads it.
  const std::string d(kDouble);
  // For `s(end: 1, start: 0)` temporary 0 holds 1 and temporary 1 holds 0, and the call passes
  // them swapped to match slice's order. In cooperative code `yield from` stays outside that
  // lambda, because inside it would turn the lambda into a generator function. Where the
  // receiver's kind is unknown, named arguments go by mangled keyword and a spread is refused.
  // Diagnostics for unsupported methods span just the method's name: `atLeast` at 21..28.
  expect_program({
      {"a mutator through an immutable binding names it", "let xs = [[1]]\nlet p = xs[0].push",
       {"qrn_member_rooted(qrn_index(_q_7873, 0, (0, ", "\"_q_70757368\", \"push\", \"xs\", (0, "}},
      {"through a `let mut` binding, a plain read", "let mut xs = [1]\nlet p = xs.push",
       {"= qrn_member(_q_7873, \"_q_70757368\", \"push\", (0, "}},
      {"a `let mut` binding the module makes after the function", "function f() -> int {\n  let p = ys.push\n  1\n}\nlet mut ys = [1]",
       {"\"_q_70757368\", \"push\", (0, "}},
      {"an optional read names the root too", "let o = Some([1])\nlet p = o?.push",
       {"qrn_optional_member_rooted(_q_6f, \"_q_70757368\", \"push\", \"o\", (0, "}},
      {"no other member names the root", "let xs = [1]\nlet g = xs.get",
       {"= qrn_member(_q_7873, \"_q_676574\", \"get\", (0, "}},
      {"a call of the binding passes the method's parameters in order", "let xs = [3]\nlet s = xs.slice\nlet v = s(0, 1)",
       {"qrn_call(_q_73, (0, 1), {}, (0, "}},
      {"named arguments out of order keep their source order",
       "let xs = [3]\nlet s = xs.slice\nlet v = s(end: 1, start: 0)",
       {"(lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_call(_q_73, (__qrn_call_arg_1, __qrn_call_arg_0), {}, "}},
      {"a callback argument is written as a callback", d + "let xs = [3]\nlet m = xs.map\nlet v = m(double)",
       {"qrn_call(_q_6d, ((lambda __qrn_cb_0: _q_646f75626c65(host, __qrn_cb_0)),), {}, (0, "}},
      {"cooperative code drives the call's generator outside the lambda of named arguments",
       "function f(xs: Array<int>) -> Array<int> {\n  let s = xs.slice\n  s(end: 1, start: 0)\n}",
       {"(yield from (lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_call_cooperative(_q_73, "}},
      {"a wrong count is the argument shape a direct call declines", "let xs = [3]\nlet g = xs.get\nlet v = g(1, 2)",
       {"QRN6PY0001: unsupported call argument shape at "}},
      {"a receiver of a kind not known: the bound value binds the arguments by its own method",
       "let s = Set.of(1)\nlet c = s.contains\nlet v = c(1, x: 2)",
       {"qrn_call(_q_63, (1,), {\"_q_78\": 2}, (0, "}},
      {"a spread into such a binding is a call target", "let s = Set.of(1)\nlet c = s.contains\nlet v = c(...[1])",
       {"QRN6PY0001: unsupported call target at "}},
      {"such a binding when the method's name also names a binding is called by the runtime",
       "let s = Set.of(1)\nlet contains = s.contains\nlet v = contains(1)",
       {"= qrn_call(_q_636f6e7461696e73, (1,), {}, (0, 52, 63))"}},
      // A method the target writes no call of is refused where it is read,
      // once no record of the unit can have a field of its name.
      {"a method the target does not write, read as a value", "let n = 5\nlet lo = n.atLeast",
       {"QRN6PY0001: unsupported builtin method value at 21..28"}},
      {"read through `?.`", "let n = Some(5)\nlet lo = n?.atMost",
       {"QRN6PY0001: unsupported builtin method value at 28..34"}},
      {"read as a pipe stage", "let n = 5\nlet lo = n |> .atLeast",
       {"QRN6PY0001: unsupported builtin method value at 25..32"}},
      {"a field of that name makes it a field read", "let r = { host: \"h\" }\nlet h = r.host",
       {"= qrn_member(_q_72, \"_q_686f7374\", \"host\", (0, "}},
      {"a field only named in a type or taken apart counts too",
       "function f(r: { query: string }) -> string {\n  let { query } = r\n  r.query\n}",
       {"qrn_member(_q_72, \"_q_7175657279\", \"query\", (0, "}},
  });
}

TEST(PyBindingMetadata, AssignmentsRefreshAtTheTopAndForgetInBranches) {
  // Both lambdas have the parameters `a` and `b`, and the assignment at the top level records them
  // anew. The later call can therefore still bind by name, keeping the written order: b gets 1,
  // then a gets 2.
  const std::string top = "let mut h = (a: int, b: int) => a\nh = (a: int, b: int) => b\nlet s = h(b: 1, a: 2)";
  EXPECT_NE(emit_source(top).find("_q_68(_q_62=1, _q_61=2)"), std::string::npos) << emit_source(top);
  const std::string branch =
      "function f(c: bool) -> int {\n  let mut h = (a: int) => a\n  h = (a: int) => a\n  if c { h = (a: int) => 1 }\n  h(1)\n}";
  // After a branch that may assign it, its parameters are not known: the
  // runtime calls it with its arguments by position, and a named one is
  // declined.
  EXPECT_NE(emit_source(branch).find("qrn_call(_q_68, (1,), {}, (0, 108, 112))"), std::string::npos)
      << emit_source(branch);
  // Same program as before except for the named argument. With the parameters forgotten there is
  // nothing to match `a` against, so the whole result is the diagnostic. Its span covers only the
  // callee `h`, 108..109, while the positional form's span covers the full call up to 112.
  const std::string named =
      "function f(c: bool) -> int {\n  let mut h = (a: int) => a\n  h = (a: int) => a\n  if c { h = (a: int) => 1 }\n  h(a: 1)\n}";
  EXPECT_EQ(emit_source(named), "QRN6PY0001: unsupported call target at 108..109");
  // So in the branch that assigns it.
  const std::string inside =
      "function f(c: bool) -> int {\n  let mut h = (a: int) => a\n  h = (a: int) => a\n  if c { return h(1) }\n  0\n}";
  EXPECT_NE(emit_source(inside).find("qrn_call(_q_68, (1,), {}, (0, 93, 97))"), std::string::npos)
      << emit_source(inside);
}

TEST(PyBindingMetadata, AnArrayMutationForgetsTheElementsButNotInPipesOrInterpolations) {
  struct Row {
    const char* statement;
    // Whether the element lists recorded for `xs` must be gone after the statement.
    bool forgets;
  };
  // A mutator counts wherever it is nested, in a block or a lambda body, and merely reading
  // `xs.push` as a value counts too, since it may be called later. Reading `get` does not. Calls
  // inside a string interpolation or a pipe stage leave the lists alone.
  const std::vector<Row> rows = {
      {"xs.push(1)", true},
      {"let n = { xs.sort(); 1 }", true},
      {"let k = (x) => xs.insert(0, x)", true},
      {"let p = xs.push", true},
      {"let g = xs.get", false},
      {"\"{xs.push(1)}\"", false},
      {"1 |> xs.push(_)", false},
      {"ys.push(1)", false},
  };
  // Looks the binding up without a null check, so it may be asked only about `xs` and `ys`, which
  // every program in this test declares.
  const auto elements = [](const Fixture& f, std::string_view name) {
    return f.ctx.innermost_binding(name)->array_element_callable_params_list.size();
  };
  for (const Row& r : rows) {
    // `xs` starts with a plain number, so its function list comes only from the refresh below,
    // which borrows the value of item 0, the array bound to `ys`. Keep `ys` as the first item if
    // this prefix changes.
    Fixture f(std::string("let ys = [(a) => a]\nlet mut xs = [1]\n") + r.statement);
    register_items(f);
    // `xs = [(a) => a]` at the top of the scope.
    f.ctx.refresh_binding_value_metadata_from_value("xs", f.program().items[0].kind.get<syntax::StmtKind::Let>().value);
    // Fixes the starting point: without one list here, a count of 0 afterwards would not show that
    // the mutation removed it.
    ASSERT_EQ(elements(f, "xs"), 1u) << r.statement;
    // Registration alone does not apply the mutation; this call walks the last statement and does.
    // The result is dereferenced directly, so every row's statement has to be one with a value, a
    // `let` or an expression.
    note_array_storage_mutations_in_expr(*statement_value_for_mutations(f.program().items.back()), f.ctx);
    EXPECT_EQ(elements(f, "xs"), r.forgets ? 0u : 1u) << r.statement;
    // `ys` keeps its list in every row, including `ys.push(1)`, where it is bound without `mut`.
    // This also shows that forgetting `xs` does not touch the binding whose value it borrowed.
    EXPECT_EQ(elements(f, "ys"), 1u) << r.statement;
  }
}

}  // namespace
}  // namespace quarn::emit_py
