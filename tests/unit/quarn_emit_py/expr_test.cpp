// The expression walker, literals, the free builtins and call dispatch: one
// program each, its last expression rendered in a fresh context (names not
// bound there render as their mangled names).
#include "emit_py_fixture.h"

#include "quarn_emit_py/call_args.h"

namespace quarn::emit_py {
namespace {

TEST(PyExpr, Literals) {
  // Spans are written as file, start, end, with the end exclusive. Floats are emitted as their bit
  // pattern, so no decimal text has to be read back by Python. A sign directly on a float literal
  // folds into the top bit: 1.5 is 0x3ff8... and -1.5 is 0xbff8.... Integers keep the runtime
  // negation. A template has one more text part than it has values, so empty parts must stay, as
  // in `["", "c"]` for `{x}c`. A plain interpolated string joins its pieces and can drop the empty
  // ones.
  expect_renders({
      {"integer", "007", "7"},
      {"largest integer", "9223372036854775807", "9223372036854775807"},
      {"integer past the range", "9223372036854775808", "QRN6PY0002: malformed integer at 0..19"},
      {"float", "1.5", "qrn_f64_from_bits(0x3ff8000000000000)"},
      {"zero", "0.0", "qrn_f64_from_bits(0x0000000000000000)"},
      {"tenth", "0.1", "qrn_f64_from_bits(0x3fb999999999999a)"},
      {"negative zero folds", "-0.0", "qrn_f64_from_bits(0x8000000000000000)"},
      {"negative float folds", "-1.5", "qrn_f64_from_bits(0xbff8000000000000)"},
      {"sign apart from the literal folds", "- 1.5", "qrn_f64_from_bits(0xbff8000000000000)"},
      {"plus folds", "+1.5", "qrn_f64_from_bits(0x3ff8000000000000)"},
      {"negative integer does not fold", "-1", "qrn_neg(1, (0, 0, 2))"},
      {"parenthesised float does not fold", "-(1.5)", "qrn_neg((qrn_f64_from_bits(0x3ff8000000000000)), (0, 0, 6))"},
      {"booleans and null", "[true, false, null, ()]", "[True, False, QRN_NULL, QRN_UNIT]"},
      {"empty string", "\"\"", "\"\""},
      {"escapes decode before Python sees them", "\"\\{x\\}\\t\\\"\"", "\"{x}\\t\\\"\""},
      {"interpolation", "\"a{x}b\"", "''.join([\"a\", qrn_render(_q_78), \"b\"])"},
      {"interpolation alone", "\"{x}\"", "''.join([qrn_render(_q_78)])"},
      {"template", "sql\"a{x}b{y}\"", "qrn_make_template(\"sql\", [\"a\", \"b\", \"\"], [_q_78, _q_79])"},
      {"template without interpolation", "sql\"abc\"", "qrn_make_template(\"sql\", [\"abc\"], [])"},
      {"template starting with one", "sql\"{x}c\"", "qrn_make_template(\"sql\", [\"\", \"c\"], [_q_78])"},
      {"multiline literal without its first line break and closing indent",
       "\"\"\"\n    a {x}\n      b\n    \"\"\"", "''.join([\"a \", qrn_render(_q_78), \"\\n  b\\n\"])"},
      {"multiline template", "sql\"\"\"\n  a\n  \"\"\"", "qrn_make_template(\"sql\", [\"a\\n\"], [])"},
  });
}

TEST(PyExpr, Operators) {
  expect_renders({
      {"precedence and spans", "a + b * 2", "qrn_add(_q_61, qrn_mul(_q_62, 2, (0, 4, 9)), (0, 0, 9))"},
      {"every call operator",
       "[a ** b, a / b, a % b, a - b, a < b, a <= b, a > b, a >= b, a == b, a != b, a in b]",
       "[qrn_pow(_q_61, _q_62, (0, 1, 7)), qrn_div(_q_61, _q_62, (0, 9, 14)), "
       "qrn_rem(_q_61, _q_62, (0, 16, 21)), qrn_sub(_q_61, _q_62, (0, 23, 28)), "
       "qrn_lt(_q_61, _q_62, (0, 30, 35)), qrn_le(_q_61, _q_62, (0, 37, 43)), qrn_gt(_q_61, _q_62, (0, 45, 50)), "
       "qrn_ge(_q_61, _q_62, (0, 52, 58)), qrn_eq(_q_61, _q_62, (0, 60, 66)), qrn_ne(_q_61, _q_62, (0, 68, 74)), "
       "qrn_in(_q_61, _q_62, (0, 76, 82))]"},
      {"and: the left operand decides, the right one is the value", "a && b", "(qrn_logical_operand(_q_61, (0, 0, 6)) and (_q_62))"},
      {"or", "a || b", "(qrn_logical_operand(_q_61, (0, 0, 6)) or (_q_62))"},
      {"coalesce has no span", "a ?? b", "qrn_coalesce(_q_61, lambda: _q_62)"},
      {"not", "!a", "qrn_not(_q_61, (0, 0, 2))"},
      {"plus is its operand", "+a", "_q_61"},
      {"minus", "-a", "qrn_neg(_q_61, (0, 0, 2))"},
  });
}

TEST(PyExpr, AccessAndCollections) {
  // A record's class name lists its fields in source order, so `{b: 1, a: 2}` and `{a: 2, b: 1}`
  // use different classes. A repeated field goes through a dict, since Python rejects a repeated
  // keyword in a call: for `{a: 1, b: 2, a: 3}` the dict evaluates 1, 2 and 3 in order and keeps
  // `a` as 3. In a lambda without calls, `depth < 1000` is true and `and` goes on to the body; at
  // 1000 the fault call runs instead. In one that calls, `enter_lambda` must give a falsy value
  // for `or` to reach the body, whose value is then handed to `leave_lambda`.
  expect_renders({
      {"member", "p.x", "qrn_member(_q_70, \"_q_78\", \"x\", (0, 0, 3))"},
      {"optional member", "p?.x", "qrn_optional_member(_q_70, \"_q_78\", \"x\", (0, 0, 4))"},
      {"index", "xs[0]", "qrn_index(_q_7873, 0, (0, 0, 5))"},
      {"try", "r?", "qrn_try(_q_72, (0, 0, 2))"},
      {"range", "0..<n", "qrn_range(0, _q_6e, False, None, (0, 0, 5))"},
      {"inclusive range", "1..n", "qrn_range(1, _q_6e, True, None, (0, 0, 4))"},
      {"record literal keeps the source order", "{b: 1, a: 2}", "_qr_62_61(1, 2)"},
      {"its other order is another class", "{a: 2, b: 1}", "_qr_61_62(2, 1)"},
      {"a repeated name keeps the last value", "{a: 1, b: 2, a: 3}", "_qr_61_62(**{\"_q_61\": 1, \"_q_62\": 2, \"_q_61\": 3})"},
      {"array with spread", "[1, ...xs, 2]", "[1, *qrn_spread_values(_q_7873, (0, 7, 9)), 2]"},
      {"set", "set { 1, 2 }", "qrn_set_of([1, 2], (0, 0, 12))"},
      {"map", "map { \"a\": 1 }", "qrn_map_of([(\"a\", 1)], (0, 0, 14))"},
      {"record update", "p { x: 1 }", "qrn_record_update(_q_70, [(\"_q_78\", \"x\", lambda: 1)], (0, 0, 10))"},
      {"record update with a spread", "p { ...q, x: 1 }", "QRN6PY0001: unsupported nominal record spread at 0..16"},
      {"field pipe", "p |> .x", "(lambda __qrn_piped: qrn_member(__qrn_piped, \"_q_78\", \"x\", (0, 0, 7)))(_q_70)"},
      {"if without else", "if c { 1 }", "(1 if qrn_condition(_q_63, (0, 0, 10)) else QRN_UNIT)"},
      {"if with else", "if c { 1 } else { 2 }", "(1 if qrn_condition(_q_63, (0, 0, 21)) else 2)"},
      {"block with a tail", "{ x }", "_q_78"},
      // A lambda's call counts towards the call depth while its body runs; a
      // body that calls nothing only checks the limit on entry.
      {"lambda", "(a, b) => a",
       "(lambda _q_61, _q_62: (host.call_depth < 1000 or host.call_depth_fault((0, 0, 11))) and (_q_61))"},
      {"lambda without parameters", "() => 1",
       "(lambda : (host.call_depth < 1000 or host.call_depth_fault((0, 0, 7))) and (1))"},
      {"lambda whose body calls", "(s) => print(s)",
       "(lambda _q_73: host.leave_lambda(host.enter_lambda((0, 0, 15)) or (host.print(_q_73, (0, 7, 15)))))"},
      {"None is Python's", "None", "None"},
  });
}

TEST(PyExpr, RefusalsAndLaterBuilds) {
  // A refusal is thrown as `Stop` and turned into text by the fixture, so it can be compared like
  // any output. The span names the smallest part at fault: the unknown type argument alone is
  // 13..14, while a wrong number of type arguments is blamed on the whole call, 0..21. A block
  // with a statement before its tail has no form as a Python expression here, unlike `{ x }`
  // above.
  expect_renders({
      {"builtin as a value", "let f = print", "QRN6PY0001: unsupported builtin value at 8..13"},
      {"two typed JSON type arguments", "JSON.parseAs<A, B>(s)", "QRN6PY0001: unsupported typed JSON type arguments at 0..21"},
      {"typed JSON of an unknown type", "JSON.parseAs<A>(s)", "QRN6PY0001: unsupported typed JSON type arguments at 13..14"},
      {"statementful block", "let x = { let y = 1; y }", "QRN6PY0001: unsupported statementful block expression at 8..24"},
      {"composition", "f >> g", "qrn_compose(_q_66, _q_67, (0, 0, 6))"},
      {"pipe stage into an optional receiver of unknown shape", "x |> r?.m()",
       "QRN6PY0001: unsupported pipe stage call target at 5..9"},
  });
}

TEST(PyExpr, LambdaParametersShadowOuterNamesAndGoAway) {
  Fixture f("(f) => f");
  FunctionInfo fn;
  // The function already owns the mangled name `_q_66`, so the lambda's parameter of the same
  // source name has to take a scope suffix.
  fn.py_name = "_q_66";
  fn.declared = true;
  f.ctx.register_function_info("f", fn);
  EXPECT_EQ(f.render_last(),
            "(lambda _q_66__s1: (host.call_depth < 1000 or host.call_depth_fault((0, 0, 8))) and (_q_66__s1))");
  EXPECT_EQ(f.ctx.scopes.size(), 1u);
  // The lambda's scope was closed but its id 1 stays used, so a later scope in this context would
  // get 2.
  EXPECT_EQ(f.ctx.next_scope_id, 2u);
  // Inside the lambda the parameter shadows the function: a value nothing
  // is known of, which the runtime calls.
  Fixture g("(f) => f(1)");
  // A second context is needed because a context renders further expressions with the ids already
  // used up; here the suffix is `__s1` again.
  g.ctx.register_function_info("f", fn);
  // `qrn_call` takes the positional arguments as a tuple, the named ones as a dict and the span of
  // the call, 7..11. As the body now calls something, the entering and leaving form of the lambda
  // is written.
  EXPECT_EQ(g.render_last(),
            "(lambda _q_66__s1: host.leave_lambda(host.enter_lambda((0, 0, 11)) or (qrn_call(_q_66__s1, (1,), {}, (0, 7, "
            "11)))))");
}

TEST(PyCalls, FreeBuiltins) {
  // A call ends in one of three ways. Arguments that fit are bound to the builtin's parameters and
  // written by position, whether or not they were named. Wrong order, or a spread into `print`,
  // still gives a program: the arguments are evaluated into lists first and the fault comes when
  // the call runs. Other misfits are refused while emitting, at the argument to blame, as `9..10`
  // for the second value in `print(1, 2)`; a missing argument has no place of its own, so the
  // whole call is named. For an unknown callee, a named argument is reported ahead of the callee
  // itself.
  expect_renders({
      {"print", "print(\"hi\")", "host.print(\"hi\", (0, 0, 11))"},
      {"input", "input()", "host.input()"},
      {"open", "open(\"a\")", "host.open_file(\"a\", (0, 0, 9))"},
      {"toInt by name", "toInt(text: s)", "qrn_to_int(_q_73, (0, 0, 14))"},
      {"fromCodePoint", "fromCodePoint(65)", "qrn_from_code_point(65, (0, 0, 17))"},
      {"Ok by name is Ok by position", "Ok(value: x)", "Ok(_q_78)"},
      {"Some and Err", "[Some(1), Err(\"e\")]", "[Some(1), Err(\"e\")]"},
      {"spread into Some is refused", "Some(...xs)", "QRN6PY0001: unsupported call argument shape at 8..10"},
      {"spread into print faults when run", "print(...xs)",
       "qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(_q_7873, (0, 9, 11))], [], (0, 0, 12))"},
      {"positional after named", "print(value: 1, 2)",
       "qrn_call_order_fault([1, 2], \"positional arguments may not follow named arguments (§5)\", (0, 0, 18))"},
      {"spread after named", "print(value: 1, ...xs)",
       "qrn_call_order_fault([1, _q_7873], \"named arguments must follow spread arguments (§5)\", (0, 0, 22))"},
      {"too many", "print(1, 2)", "QRN6PY0001: unsupported call argument shape at 9..10"},
      {"name given twice", "print(value: 1, value: 2)", "QRN6PY0001: unsupported call argument shape at 16..21"},
      {"unknown name", "print(text: 1)", "QRN6PY0001: unsupported call argument shape at 6..10"},
      {"missing argument", "print()", "QRN6PY0001: unsupported call argument shape at 0..7"},
      {"argument to input", "input(1)", "QRN6PY0001: unsupported call argument shape at 6..7"},
      {"declined builtin", "toFloat(x)", "QRN6PY0001: unsupported call target at 0..7"},
      {"nothing by that name", "nosuch(1)", "QRN6PY0001: unsupported call target at 0..6"},
      {"nothing by that name, named", "nosuch(x: 1)", "QRN6PY0001: unsupported call argument shape at 7..8"},
      {"callback builtins", "map(xs, f)", "qrn_free_map(_q_7873, _q_66, (0, 0, 10))"},
  });
}

TEST(PyCalls, CalleeShapes) {
  // Parentheses around a callee do not change how it is dispatched, though the call's span still
  // includes them: `((print))("a")` is 0..14. A lambda called on the spot takes its arguments by
  // position and refuses a named one. Its body `x + 1` gets the shorter depth check, so an
  // operator does not count as a call there. In `f()(1)` the inner call is the one refused,
  // because its name is bound nowhere.
  expect_renders({
      {"parentheses around the callee", "((print))(\"a\")", "host.print(\"a\", (0, 0, 14))"},
      {"immediately called lambda", "((x) => x + 1)(2)",
       "(lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 1, 13))) and (qrn_add(_q_78, 1, (0, 8, "
       "13))))(2)"},
      {"lambda called by name", "((x) => x)(x: 2)", "QRN6PY0001: unsupported call argument shape at 11..12"},
      // What an expression gives is called by the runtime, which stops a
      // value that is not callable as `run` does.
      {"call of a call of a name nothing binds", "f()(1)", "QRN6PY0001: unsupported call target at 0..1"},
      {"call of a literal", "\"s\"(1)", "qrn_call(\"s\", (1,), {}, (0, 0, 6))"},
      {"builtin method of a receiver of unknown kind", "xs.push(1)", "QRN6PY0001: unsupported member call at 3..7"},
      {"method no route knows", "xs.frobnicate(1)", "QRN6PY0001: unsupported member call at 3..13"},
      {"optional method", "xs?.len()", "QRN6PY0001: unsupported call target at 0..7"},
      {"indexed callable", "fs[0](1)", "qrn_call(qrn_index(_q_6673, 0, (0, 0, 5)), (1,), {}, (0, 0, 8))"},
  });
}

TEST(PyCalls, ArgumentsOutOfParameterOrderKeepTheirSourceOrder) {
  Fixture f("f(name: n, args: a)\ng(args: a, name: n)");
  // The order of these names fixes the slot numbers: `args` is slot 0 and `name` is slot 1.
  const std::string_view names[] = {"args", "name"};
  StaticParams params;
  params.names = names;
  const auto render = [&](const syntax::Stmt& s) {
    const auto& call = s.kind.get<syntax::StmtKind::Expr>().value.kind.get<syntax::ExprKind::Call>();
    PyOut out;
    // The callback writes the target call in slot order and does not know the source order.
    // `slot(i)` puts in either the argument itself or the lambda parameter that stands for it.
    emit_bound_static_call(call.args, params, s.span, f.ctx, out, [&](PyOut& o, const SlotWriter& slot) {
      o.code("qrn_cli_option(");
      slot(0);
      o.plain(", ");
      slot(1);
      o.code(")");
    });
    return out.take();
  };
  // Here `n` is written first and must be evaluated first, though it belongs in slot 1. The outer
  // argument list keeps that order, and the lambda body swaps the two: slot 0 reads
  // `__qrn_call_arg_1`, slot 1 reads `__qrn_call_arg_0`.
  EXPECT_EQ(render(f.program().items[0]),
            "(lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_cli_option(__qrn_call_arg_1, __qrn_call_arg_0))(_q_6e, "
            "_q_61)");
  // Source order and slot order agree, so the arguments go straight into the call without a
  // lambda.
  EXPECT_EQ(render(f.program().items[1]), "qrn_cli_option(_q_61, _q_6e)");
}

TEST(PyCalls, BinderNamesTheSlotsInSourceOrder) {
  Fixture f("f(b: 2, a: 1)");
  const std::string_view names[] = {"a", "b"};
  StaticParams params;
  params.names = names;
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  const ArgBinding b = bind_static_call_args(call.args, params, f.last().span, f.ctx);
  EXPECT_EQ(b.form, ArgBinding::Form::Reordered);
  // The index is the argument's place in the source and the value is its slot: `b`, written first,
  // goes to slot 1 and `a` to slot 0.
  EXPECT_EQ(b.slot_of_arg, (std::vector<size_t>{1, 0}));
}

TEST(PyExpr, NestingPastWhatPythonReadsIsDeclined) {
  // 199 brackets are read; one more is not.
  EXPECT_EQ(render_source(std::string(199, '(') + "1" + std::string(199, ')')),
            std::string(199, '(') + "1" + std::string(199, ')'));
  // The refusal points at the expression that would sit inside the 200th bracket, which here is
  // the literal at 200..201.
  EXPECT_EQ(render_source(std::string(200, '(') + "1" + std::string(200, ')')),
            "QRN6PY0001: unsupported nesting deeper than Python allows at 200..201");
  // Each operator is a call: its operands nest one bracket deeper, its span two.
  std::string sum = "1";
  // Each round adds two brackets to the output, that of `qrn_neg(` and the source's own. 198
  // rounds make 396, well past the 199 allowed, although the source has just 198 pairs.
  for (int i = 0; i < 198; ++i) sum = "-(" + sum + ")";
  // `rfind` with position 0 matches at the start of the text or not at all, so this tests a prefix
  // and leaves the reported span open.
  EXPECT_EQ(render_source(sum).rfind("QRN6PY0001: unsupported nesting deeper than Python allows", 0), 0u);
  // Nesting that writes no bracket is bounded too.
  EXPECT_EQ(render_source(std::string(5000, '+') + "1"),
            "QRN6PY0001: unsupported nesting deeper than Python allows at 1000..5001");
}

}  // namespace
}  // namespace quarn::emit_py
