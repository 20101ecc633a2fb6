// Pipe stages in one Python expression: where the piped value goes, what the
// placeholder stands for, and the stage forms of each kind of callee. Each
// case is a whole program (with a `concurrent` expression after it, so that
// functions have the generator twins cooperative stages call); the texts
// must appear in its emitted program, or the emission must stop with the
// refusal at the quoted source text (its last occurrence).
#include <string>
#include <vector>

#include "emit_py_fixture.h"

namespace quarn::emit_py {
namespace {

// A case uses either `pieces` or `refused`. The two refusal fields are empty by default, so a case
// expecting output can leave them out.
struct PipeCase {
  const char* name;
  std::string source;
  // These are fragments that may appear anywhere in the output, in any order. To prove that two
  // steps follow each other, both must stand in one piece with the line break between them.
  std::vector<std::string> pieces;
  // A refusal: its text, and the source text it is located at.
  std::string refused = "";
  std::string at = "";
};

// `ASSERT_NE` returns from the function it stands in, so this helper has to return void. A quoted
// text that is not in its source also ends the run through the remaining cases.
void expect_pipes(const std::vector<PipeCase>& cases) {
  for (const PipeCase& c : cases) {
    // The extra expression is appended after the case's source, never put in front, so byte
    // offsets within `c.source` also hold for the whole program.
    const std::string text = emit_source(c.source + "\nlet __unit_is_cooperative = concurrent { a: 1 }");
    if (!c.refused.empty()) {
      // The last occurrence counts because short texts such as `a` or `2` also turn up in the
      // shared declarations at the front. The stage under test stands at the end.
      const size_t lo = c.source.rfind(c.at);
      ASSERT_NE(lo, std::string::npos) << c.name;
      const std::string want = "QRN6PY0001: unsupported " + c.refused + " at " + std::to_string(lo) + ".." +
                               std::to_string(lo + c.at.size());
      // A refusal replaces the whole output, so it is compared in full, not searched for as a
      // fragment.
      EXPECT_EQ(text, want) << c.name << "\n" << c.source;
      continue;
    }
    for (const std::string& piece : c.pieces)
      EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": missing\n" << piece << "\nin\n" << text;
  }
}

// f = _q_66, g = _q_67, x = _q_78, xs = _q_7873; a = _q_61, b = _q_62.
const std::string kF = "function f(a: int, b: int = 0) -> int { a * 10 + b }\n"
                       "function g(a: int) -> int { a }\n"
                       "let x = 5\n";

// The stage is a lambda called with the left side, so that side is evaluated once even when the
// placeholder appears twice. With x = 5, `f(7)` means f(5, 7), which is 57, while `f(7, _)` means
// f(7, 5), which is 75. An inner stage reuses the parameter name `__qrn_piped`; its body sees its
// own value, but its left side is evaluated outside it and still sees the outer one. Module
// functions take `host` as their first argument; lambdas and bindings holding them do not.
TEST(PyPipes, WhereThePipedValueGoes) {
  expect_pipes({
      {"a bare function stage is called with the piped value", kF + "let y = x |> f",
       {"(lambda __qrn_piped: _q_66(host, __qrn_piped))(_q_78)"}},
      {"as is a stage whose one argument is the placeholder", kF + "let y = x |> f(_)",
       {"(lambda __qrn_piped: _q_66(host, __qrn_piped))(_q_78)"}},
      {"the piped value goes first", kF + "let y = x |> f(7)", {"_q_66(host, __qrn_piped, 7))(_q_78)"}},
      {"unless an argument holds the placeholder", kF + "let y = x |> f(7, _)", {"_q_66(host, 7, __qrn_piped))(_q_78)"}},
      {"a placeholder nested in a call counts", kF + "let y = x |> f(g(_))",
       {"(lambda __qrn_piped: _q_66(host, _q_67(host, __qrn_piped)))(_q_78)"}},
      {"a placeholder in an inner stage belongs to that stage", kF + "let y = x |> f(3 |> g(_))",
       {"(lambda __qrn_piped: _q_66(host, __qrn_piped, (lambda __qrn_piped: _q_67(host, __qrn_piped))(3)))(_q_78)"}},
      {"but the inner stage's left side is the outer stage's", kF + "let y = x |> f(_ |> g)",
       {"_q_66(host, (lambda __qrn_piped: _q_67(host, __qrn_piped))(__qrn_piped)))(_q_78)"}},
      {"two placeholders read the one evaluation of the left side", kF + "let y = g(1) |> f(_, _)",
       {"(lambda __qrn_piped: _q_66(host, __qrn_piped, __qrn_piped))(_q_67(host, 1))"}},
      {"a named argument: the piped value fills the first parameter", kF + "let y = x |> f(b: 2)",
       {"_q_66(host, __qrn_piped, _q_62=2))(_q_78)"}},
      {"the placeholder by name", kF + "let y = x |> f(b: 2, a: _)", {"_q_66(host, _q_62=2, _q_61=__qrn_piped))"}},
      {"a positional argument after a named one faults at run time without the piped value",
       kF + "let y = x |> f(b: 2, 3)",
       {"(lambda __qrn_piped: qrn_call_order_fault([2, 3], \"positional arguments may not follow named arguments "
        "(§5)\", (0, "}},
      {"a lambda stage is called without the host", kF + "let y = x |> ((n: int) => n + 1)",
       {"(lambda __qrn_piped: (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, "}},
      {"a callable binding", kF + "let h = (n: int) => n\nlet y = x |> h", {"(lambda __qrn_piped: _q_68(__qrn_piped))"}},
  });
}

// For a variadic function the parameters are passed by name and the rest as one list, so the piped
// 5 lands in `a` and the elements of xs in `rest`. Calls through a field or an element have no
// known callee, so they go through `qrn_call`, with positional arguments in a tuple and named ones
// in a dictionary.
TEST(PyPipes, SpreadsAndFunctionValues) {
  const std::string v = "function v(a: int, ...rest: int) -> int { a }\nlet xs = [1]\n";
  expect_pipes({
      {"a spread into a variadic function: the piped value without a temporary", kF + v + "let y = x |> v(...xs)",
       {"(lambda __qrn_vararg_0: _q_76(host, _q_61=__qrn_piped, _q_72657374=[*__qrn_vararg_0]))"
        "(qrn_spread_values(_q_7873, (0, "}},
      {"a spread into a fixed list faults at run time", kF + v + "let y = x |> f(...xs)",
       {"qrn_nonvariadic_spread_call([__qrn_piped], [*qrn_spread_values(_q_7873, (0, "}},
      {"a field holding a function", kF + "let r = { h: (a: int, b: int) => a }\nlet y = x |> r.h(1)",
       {"(lambda __qrn_piped: qrn_call(qrn_member(_q_72, \"_q_68\", \"h\", (0, ", "(__qrn_piped, 1), {}, (0, "}},
      {"an element holding a function, the placeholder by name",
       kF + "let hs = [(a: int, b: int) => a]\nlet y = x |> hs[0](b: _, a: 1)",
       {"qrn_call(qrn_index(_q_6873, 0, (0, ", "(), {\"_q_62\": __qrn_piped, \"_q_61\": 1}, (0, "}},
  });
}

// Evaluation follows the order in which arguments are written, and a lambda's parameters then
// reorder the values. For `replace(new: _, old: "a")`, the piped value is evaluated first and
// becomes argument 0, while the helper receives argument 1, the old text, before it. A module
// function piped as a callback needs an adapter that adds `host`; in parentheses, or when a
// parameter shadows its name, it is an ordinary value and passes through as `__qrn_piped`.
TEST(PyPipes, BuiltinStages) {
  const std::string b = "function inc(n: int) -> int { n + 1 }\nlet xs = [1, 2]\nlet s = \"a,b\"\n"
                        "let o: Option<int> = None\n";
  expect_pipes({
      {"a String method takes the piped value first", b + "let y = \",\" |> s.split()",
       {"(lambda __qrn_piped: qrn_string_split(_q_73, __qrn_piped, (0, "}},
      {"named arguments out of order keep their evaluation order", b + "let y = \"b\" |> s.replace(new: _, old: \"a\")",
       {"(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: qrn_string_replace(__qrn_call_recv, "
        "__qrn_call_arg_1, __qrn_call_arg_0, (0, ",
        "))(_q_73, __qrn_piped, \"a\"))"}},
      {"a piped module function is a callback adapter", b + "let y = inc |> xs.map()",
       {"qrn_array_map(_q_7873, (lambda __qrn_cb_0: _q_696e63(host, __qrn_cb_0)), (0, "}},
      {"in parentheses it is the piped value", b + "let y = (inc) |> xs.map()",
       {"(lambda __qrn_piped: qrn_array_map(_q_7873, __qrn_piped, (0, "}},
      {"as is a binding that shadows the function",
       b + "function k(inc: (int) -> int, ys: Array<int>) -> Array<int> { inc |> ys.map() }",
       {"(lambda __qrn_piped: qrn_array_map(_q_7973, __qrn_piped, (0, "}},
      {"reduce takes the piped value as its initial value", b + "let y = 0 |> xs.reduce((a, n) => a + n)",
       {"qrn_array_reduce(_q_7873, __qrn_piped, (lambda _q_61, _q_6e: "}},
      {"okOr takes the piped value as its error", b + "let y = \"none\" |> o.okOr()",
       {"(lambda __qrn_piped: qrn_option_ok_or(_q_6f, __qrn_piped, (0, "}},
      {"Map.ofEntries", b + "let y = [(\"a\", 1)] |> Map.ofEntries()",
       {"(lambda __qrn_piped: qrn_map_of_entries(__qrn_piped, (0, "}},
      {"Map.ofEntries with a spread faults after its values", b + "let y = [(\"a\", 1)] |> Map.ofEntries(...xs)",
       {"qrn_nonvariadic_static_spread_call([__qrn_piped], [*qrn_spread_values(_q_7873, (0, "}},
      {"typed JSON decodes the piped value", b + "record P { x: int }\nlet y = \"\\{\\}\" |> JSON.parseAs<P>()",
       {"(lambda __qrn_piped: qrn_json_parse_as(__qrn_piped, (\"record\", "}},
  });
}

// The quoted text shows how narrowly each refusal is placed: an unusable callee is reported at the
// callee alone, a surplus value at that value, and a wrong number of arguments at the whole stage.
// For the codec the argument `nope(_)` is not a known call either, so the message also proves that
// the codec is checked before its arguments.
TEST(PyPipes, Refusals) {
  const std::string b = "let xs = [1, 2]\nlet o: Option<int> = None\nlet m = map { \"a\": 1 }\n";
  expect_pipes({
      {"a free builtin is no stage", kF + "let y = x |> print", {}, "pipe stage call target", "print"},
      {"nor a free builtin called", b + "let y = xs |> map((n) => n)", {}, "pipe stage call target", "map"},
      {"a binding without callable information", kF + "let h = 1\nlet y = x |> h", {}, "pipe stage call target", "h"},
      {"a receiver method outside the builtin tables", b + "let y = \"a\" |> m.containsKey()", {},
       "pipe stage call target", "m.containsKey"},
      {"a builtin without parameters cannot take the piped value", b + "let y = 1 |> xs.sort()", {},
       "call argument shape", "xs.sort()"},
      {"okOr has no slot for a second value", b + "let y = 1 |> o.okOr(2)", {}, "call argument shape", "2"},
      {"a callback slot's argument may hold the placeholder only as itself", b + "let y = 1 |> xs.map((n) => _)", {},
       "pipe placeholder", "(n) => _"},
      {"a spread value holding the placeholder", b + "let y = xs |> Map.ofEntries(..._)", {}, "pipe placeholder", "_"},
      {"a variadic function in a positional stage", "function v(...rest: int) -> int { 1 }\nlet y = 1 |> v(2)", {},
       "pipe stage call target", "v(2)"},
      {"a function without parameters", kF + "function z() -> int { 1 }\nlet y = x |> z(b: 1)", {},
       "call argument shape", "z(b: 1)"},
      {"two type arguments of typed JSON", b + "let y = \"1\" |> JSON.parseAs<int, int>()", {},
       "typed JSON type arguments", "JSON.parseAs<int, int>()"},
      {"a codec without a Python form, before its arguments", b + "let y = xs |> Codec.zlibFixedCompress(nope(_))", {},
       "codec fixed zlib on the Python target", "Codec.zlibFixedCompress(nope(_))"},
      {"JSON.decode without a type argument is no typed decoder", b + "let y = \"1\" |> JSON.decode()", {},
       "pipe stage call target", "JSON.decode"},
  });
}

// The twin is a generator, so a stage that may hand control on has to be driven with `yield from`.
// A `yield` inside a lambda makes that lambda a generator too, which is why there is one `yield
// from` inside the stage and another around its call. The pair picks its second element: `yield
// from ()` yields nothing and only comes first in the order. The span 133..151 is fixed text: `kF`
// takes 95 bytes, the header of k 28 and `  let h = ` 10, so changing `kF` means changing it here.
TEST(PyPipes, CooperativeStagesAreDriven) {
  // A function's generator twin drives a stage that hands control on.
  expect_pipes({
      {"a stage calling a cooperative function", kF + "function k(n: int) -> int { n |> g }",
       {"(lambda __qrn_piped: _q_67(host, __qrn_piped))(_q_6e)",
        "(yield from (lambda __qrn_piped: ((yield from ()), (yield from _q_67__co(host, __qrn_piped)))[1])(_q_6e))"}},
      {"a local lambda whose body is such a stage gets a generator twin, and the plain lambda stays plain",
       kF + "function k(v: int) -> int {\n  let h = (n: int) => n |> g\n  h(v)\n}",
       {"    _q_68 = (lambda _q_6e: host.leave_lambda(host.enter_lambda((0, 133, 151)) or "
        "((lambda __qrn_piped: _q_67(host, __qrn_piped))(_q_6e))))  # h\n",
        "    _q_68__co = (lambda _q_6e: host.leave_lambda(host.enter_lambda((0, 133, 151)) or "
        "((yield from (lambda __qrn_piped: ((yield from ()), (yield from _q_67__co(host, __qrn_piped)))[1])(_q_6e)))))  # h\n"}},
  });
}

// Stages written as statements: the left side in a `pipe_value` temporary,
// evaluated once, then the stage's own statements and the call; the piped
// value is read from that temporary wherever the stage needs it. `L` is a
// left side that needs statements.
const std::string kL = "{ print(\"l\"); x }";

// Temporaries of all kinds share one counter, so their numbers show the order in which they were
// drawn. A left side that needs statements takes 0 for its own result and 1 for the piped value; a
// plain one such as `g(1)` puts the piped value in 0. In `g(1) |> f({ print("b"); 2 }, _)` the
// left side still runs before the print, although its value is the second argument, and the result
// is f(2, 1), which is 21.
TEST(PyPipeStatements, WhereThePipedValueGoes) {
  // The spans quoted for the lambda stages again depend on the 95 bytes of `kF`. With `let y = `
  // (8), the left side (17), ` |> ` (4) and the parenthesis (1), the lambda starts at 125.
  expect_pipes({
      {"a bare function stage", kF + "let y = " + kL + " |> f",
       {"__qrn_pipe_value_1 = __qrn_expr_value_0\n        globals()[\"_q_79\"] = _q_66(host, __qrn_pipe_value_1)\n"}},
      {"a named argument that needs statements runs after the left side",
       kF + "let y = " + kL + " |> f(b: { print(\"b\"); 1 })",
       {"__qrn_pipe_value_1 = __qrn_expr_value_0\n        host.print(\"b\", ",
        "__qrn_expr_value_2 = 1\n        globals()[\"_q_79\"] = _q_66(host, __qrn_pipe_value_1, _q_62=__qrn_expr_value_2)\n"}},
      {"an argument before the placeholder runs after the left side",
       kF + "let y = g(1) |> f({ print(\"b\"); 2 }, _)",
       {"__qrn_pipe_value_0 = _q_67(host, 1)\n        host.print(\"b\", ",
        "= _q_66(host, __qrn_expr_value_1, __qrn_pipe_value_0)\n"}},
      {"two placeholders read the one temporary", kF + "let y = " + kL + " |> f(_, _)",
       {"= _q_66(host, __qrn_pipe_value_1, __qrn_pipe_value_1)\n"}},
      {"a placeholder inside a block argument is the piped value",
       kF + "let y = x |> f(_, { print(\"b\"); _ })",
       {"__qrn_pipe_value_0 = _q_78\n", "__qrn_expr_value_1 = __qrn_pipe_value_0\n",
        "= _q_66(host, __qrn_pipe_value_0, __qrn_expr_value_1)\n"}},
      {"a placeholder in an inner stage belongs to that stage", kF + "let y = " + kL + " |> f(3 |> g(_))",
       {"= _q_66(host, __qrn_pipe_value_1, (lambda __qrn_piped: _q_67(host, __qrn_piped))(3))\n"}},
      {"an inner stage's left side may be the outer piped value", kF + "let y = " + kL + " |> f(_ |> g)",
       {"= _q_66(host, (lambda __qrn_piped: _q_67(host, __qrn_piped))(__qrn_pipe_value_1))\n"}},
      {"a lambda stage", kF + "let y = " + kL + " |> ((n: int) => n + 1)",
       {"= ((lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 125, 142))) and "
        "(qrn_add(_q_6e, 1, (0, ", ")))))(__qrn_pipe_value_1)\n"}},
      {"a lambda called with an argument that needs statements",
       kF + "let y = x |> ((n: int, m: int) => n + m)({ print(\"b\"); 1 })",
       {"= ((lambda _q_6e, _q_6d: (host.call_depth < 1000 or host.call_depth_fault((0, 109, 134))) and "
        "(qrn_add(_q_6e, _q_6d, (0, ", ")))))(__qrn_pipe_value_0, __qrn_expr_value_1)\n"}},
      {"a field holding a function: the callee, then the arguments",
       kF + "let r = { h: (a: int, b: int) => a }\nlet y = " + kL + " |> r.h({ print(\"b\"); 1 })",
       {"__qrn_call_callee_2 = qrn_member(_q_72, \"_q_68\", \"h\", (0, ",
        "= qrn_call(__qrn_call_callee_2, (__qrn_pipe_value_1, __qrn_expr_value_3), {}, (0, "}},
      {"a positional argument after a named one: each argument once, then the fault",
       kF + "let y = " + kL + " |> f(b: g(1), { print(\"c\"); 2 })",
       {"__qrn_call_arg_3 = _q_67(host, 1)\n",
        "= qrn_call_order_fault([__qrn_call_arg_2, __qrn_call_arg_3, __qrn_call_arg_5], \"positional arguments may "
        "not follow named arguments (§5)\", (0, "}},
      {"a spread into a variadic function",
       kF + "function v(a: int, ...rest: int) -> int { a }\nlet xs = [1]\nlet y = " + kL + " |> v(...xs)",
       {"__qrn_call_arg_2 = __qrn_pipe_value_1\n", "= qrn_spread_values(__qrn_call_arg_3, (0, ",
        "= _q_76(host, _q_61=__qrn_call_arg_2, _q_72657374=[*__qrn_call_spread_4])\n"}},
  });
}

// The receiver of a callback method is stored after the left side and before the arguments that
// need statements, so an argument cannot change which array is used. In a generator twin, named
// arguments out of order cannot be sorted out by a plain lambda, because the callback call has to
// be driven with `yield from`; the piped value goes into a temporary and the call receives it
// first, as the initial value.
TEST(PyPipeStatements, BuiltinStages) {
  // The shared functions come first here as well, since the left side `kL` reads x and one
  // callback calls g. The array is declared `mut`, and one of the cases pushes into it.
  const std::string b = kF + "let mut xs = [1, 2]\nlet o: Option<int> = None\nrecord P { x: int }\n";
  expect_pipes({
      {"okOr takes the piped value as its error", b + "let y = { print(\"l\"); 0 } |> o.okOr()",
       {"= qrn_option_ok_or(_q_6f, __qrn_pipe_value_1, (0, "}},
      {"an Array method", b + "let y = " + kL + " |> xs.push()", {"= qrn_array_push(_q_7873, __qrn_pipe_value_1, (0, "}},
      {"a callback method: the left side, the receiver, then the argument that needs statements",
       b + "let add = (a: int, n: int) => a + n\nlet y = { print(\"l\"); add } |> xs.reduce({ print(\"i\"); 0 }, _)",
       {"__qrn_pipe_value_1 = __qrn_expr_value_0\n        __qrn_expr_value_2 = _q_7873\n        host.print(\"i\", ",
        "= qrn_array_reduce(__qrn_expr_value_2, __qrn_expr_value_3, __qrn_pipe_value_1, (0, "}},
      {"in a generator twin, named arguments out of order into a callback method are statements, not a lambda",
       b + "function k(ys: Array<int>) -> int { 1 |> ys.reduce(f: (a: int, n: int) => a + g(n), initial: _) }",
       {"__qrn_result = (yield from qrn_array_reduce__co(_q_7973, __qrn_pipe_value_0, (lambda _q_61, _q_6e: "}},
      {"Map.ofEntries", b + "let y = { print(\"l\"); [{ key: \"a\", value: 1 }] } |> Map.ofEntries()",
       {"= qrn_map_of_entries(__qrn_pipe_value_1, (0, "}},
      {"typed JSON decodes the piped value", b + "let y = { print(\"l\"); \"\\{\\}\" } |> JSON.parseAs<P>()",
       {"= qrn_json_parse_as(__qrn_pipe_value_1, (\"record\", "}},
  });
}

// The statement form accepts fewer stages than the expression form: `s.split()` works as a stage
// when the left side is a plain expression, but is refused here because the left side needs
// statements. The named argument `a` is refused because the piped value already fills the first
// parameter of f.
TEST(PyPipeStatements, Refusals) {
  const std::string b = kF + "let xs = [1, 2]\nlet s = \"a,b\"\n";
  expect_pipes({
      {"a free builtin is no stage", b + "let y = " + kL + " |> print", {}, "pipe stage call target", "print"},
      {"nor a free builtin called", b + "let y = " + kL + " |> print(_)", {}, "pipe stage call target", "print"},
      {"a String method is no stage in statement form", b + "let y = { print(\"l\"); \",\" } |> s.split()", {},
       "pipe stage call target", "s.split"},
      {"a builtin without parameters cannot take the piped value", b + "let y = " + kL + " |> xs.sort()", {},
       "call argument shape", "xs.sort()"},
      {"a variadic function in a positional stage",
       b + "function v(...rest: int) -> int { 1 }\nlet y = " + kL + " |> v(2)", {}, "pipe stage call target", "v(2)"},
      {"a named argument for the slot the piped value fills", b + "let y = " + kL + " |> f(a: 1)", {},
       "call argument shape", "a"},
      {"a codec without a Python form", b + "let y = " + kL + " |> Codec.zlibFixedCompress()", {},
       "codec fixed zlib on the Python target", "Codec.zlibFixedCompress()"},
  });
}

}  // namespace
}  // namespace quarn::emit_py
