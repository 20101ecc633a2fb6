// Calls whose arguments need statements: the binder of builtin arguments,
// the spread and call-order faults, and the free and namespace builtin
// writers. Each case shows the lines written, the texts or the error, and
// how many temporaries were taken.
#include "emit_py_fixture.h"

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

using Callback = std::optional<std::pair<size_t, size_t>>;

// The items before the last run as statements at indent 4 in a block
// scope; `write` is then handed the last item, a call. The result: the lines
// written for the call, what `write` answered (or "!" and the error), and
// "#" with the number of temporaries it took.
template <class Write>
std::string written(const std::string& source, Write&& write, bool cooperative = false) {
  // A new fixture for each call restarts the numbering of temporaries, so the expected texts begin
  // at 0 whatever ran before.
  Fixture f(source);
  // In the expected texts a source name appears as `_q_` and the hex of its letters, so `xs` is
  // `_q_7873`, whether or not a `let` in the case declares it.
  f.ctx.push_scope();
  // Takes the lines of the leading statements and is then dropped, so a `let` before the call does
  // not show in the result. It does show in the spans: `let xs = [1]` and its line end are 13
  // bytes, so the call after it starts at 13.
  PyOut before;
  const auto& items = f.program().items;
  // `i + 1 < size` leaves the last item for `write` and, unlike a comparison with `size - 1`,
  // cannot wrap round when there are no items.
  for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, before);
  // Set after the leading statements, so those are written before the flag applies and it bears on
  // the tested call alone.
  f.ctx.cooperative_yields = cooperative;
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  // Read after the leading statements too, so that the count at the end covers the tested call
  // alone.
  const uint32_t temps = f.ctx.temp_counter;
  PyOut out;
  std::string answer;
  // A refusal arrives as a thrown `Stop`. `out` lives outside the block, so lines written before
  // the throw stay in the result: the case of a parameter without argument shows two lines, then
  // the error, then #1.
  try {
    answer = write(call, f.last().span, f.ctx, out);
  } catch (Stop& stop) {
    answer = "!" + describe(stop.error);
  }
  return out.text() + answer + " #" + std::to_string(f.ctx.temp_counter - temps);
}

struct BindCase {
  const char* name;
  std::string source;
  // Parameter names in slot order. They are views, so the text behind them must outlive the case,
  // as string literals do.
  std::vector<std::string_view> params;
  // Empty where no parameter is a callback. The cases that set it use {1, 1}, with the callback as
  // the second parameter, index 1.
  Callback callback;
  // The written lines count as much as the bound texts, since they fix the order in which the
  // arguments' effects happen.
  std::string want;
};

// The bound texts in parameter order, "|"-separated, a flag as "^".
std::string bound(const BindCase& c) {
  return written(c.source, [&](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    const StatementBoundArgs b = bind_statement_lowered_static_call_args(call.args, c.params, c.callback, span, ctx, 4, out);
    std::string s = "=";
    // Values and flags run side by side, so a text's position is its parameter's slot: for `f(b: {
    // ... }, a: 1)` the 1 comes first. None of the expected texts has a "^", so a flag that came
    // back set would fail its case.
    for (size_t i = 0; i < b.values.size(); ++i) s += (i ? "|" : "") + b.values[i] + (b.flags[i] ? "^" : "");
    return s;
  });
}

// Effects must keep source order although Python evaluates the bound texts in parameter order,
// after the written lines. So in `f(print("f"), { print("g"); 2 })` the first print gets a
// temporary, or it would run after the second, while a literal 1 in that place stays inline. In
// the case with c, b, a, the block for c is written first, then b goes to temporary 1 because a,
// written last, comes first in parameter order; a itself can stay inline.
TEST(PyCallBinding, StatementFormBinder) {
  // Faults come at two moments. Unknown or repeated names, extra positional arguments, a
  // positional after a name and a spread are refused before anything is written, so those cases
  // show no lines and #0. A name for a slot already filled by position, and a parameter left
  // empty, are refused after statements have gone out: `f({ print("g"); 1 }, a: 2)` has two lines
  // and #1 before its error. A caller that gets an error can therefore find lines in its output.
  const std::vector<BindCase> cases = {
      {"positional arguments: statements of the one that needs them, the other inline", "f(1, { print(\"g\"); 2 })",
       {"a", "b"}, {},
       "    host.print(\"g\", (0, 7, 17))\n"
       "    __qrn_expr_value_0 = 2\n"
       "=1|__qrn_expr_value_0 #1"},
      {"named arguments fill slots in any order", "f(b: { print(\"g\"); 2 }, a: 1)", {"a", "b"}, {},
       "    host.print(\"g\", (0, 7, 17))\n"
       "    __qrn_expr_value_0 = 2\n"
       "=1|__qrn_expr_value_0 #1"},
      {"an effectful argument before one that needs statements is read first", "f(print(\"f\"), { print(\"g\"); 2 })",
       {"a", "b"}, {},
       "    __qrn_expr_value_0 = host.print(\"f\", (0, 2, 12))\n"
       "    host.print(\"g\", (0, 16, 26))\n"
       "    __qrn_expr_value_1 = 2\n"
       "=__qrn_expr_value_0|__qrn_expr_value_1 #2"},
      {"effectful named arguments after the last statements, out of parameter order, are read in source order",
       "f(c: { print(\"g\"); 3 }, b: print(\"b\"), a: print(\"a\"))", {"a", "b", "c"}, {},
       "    host.print(\"g\", (0, 7, 17))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    __qrn_expr_value_1 = host.print(\"b\", (0, 27, 37))\n"
       "=host.print(\"a\", (0, 42, 52))|__qrn_expr_value_1|__qrn_expr_value_0 #2"},
      {"a callback that needs no statements is rendered as a callback", "f({ print(\"g\"); xs }, (x) => x)",
       {"xs", "fn"}, Callback{{1, 1}},
       "    host.print(\"g\", (0, 4, 14))\n"
       "    __qrn_expr_value_0 = _q_7873\n"
       "=__qrn_expr_value_0|(lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 22, 30))) and (_q_78)) #1"},
      {"a callback that needs statements is lowered to a temporary, its flag clear",
       "let xs = [1]\nf(xs, { print(\"g\"); (x) => x })", {"xs", "fn"}, Callback{{1, 1}},
       "    host.print(\"g\", (0, 21, 31))\n"
       "    __qrn_expr_value_0 = (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 33, 41))) and (_q_78))\n"
       "=_q_7873|__qrn_expr_value_0 #1"},
      {"a callback made by a call, before an argument that needs statements, is read first as a value",
       "f(f: input(), xs: { print(\"g\"); [1] })", {"xs", "f"}, Callback{{1, 1}},
       "    __qrn_expr_value_0 = host.input()\n"
       "    host.print(\"g\", (0, 20, 30))\n"
       "    __qrn_expr_value_1 = [1]\n"
       "=__qrn_expr_value_1|__qrn_expr_value_0 #2"},
      {"no parameters: a positional argument is refused at it", "f({ print(\"g\"); 1 })", {}, {},
       "!QRN6PY0001: unsupported call argument shape at 2..19 #0"},
      {"no parameters: a named argument is refused at its name", "f(a: 1)", {}, {},
       "!QRN6PY0001: unsupported call argument shape at 2..3 #0"},
      {"a named argument into a slot a positional one filled is refused at the name",
       "f({ print(\"g\"); 1 }, a: 2)", {"a", "b"}, {},
       "    host.print(\"g\", (0, 4, 14))\n"
       "    __qrn_expr_value_0 = 1\n"
       "!QRN6PY0001: unsupported call argument shape at 21..22 #1"},
      {"an unknown name is refused at the name", "f(z: { print(\"g\"); 1 })", {"a"}, {},
       "!QRN6PY0001: unsupported call argument shape at 2..3 #0"},
      {"a repeated name is refused at the second", "f(a: 1, a: { print(\"g\"); 1 })", {"a"}, {},
       "!QRN6PY0001: unsupported call argument shape at 8..9 #0"},
      {"too many positional arguments: refused at the extra one", "f(1, { print(\"g\"); 2 })", {"a"}, {},
       "!QRN6PY0001: unsupported call argument shape at 5..22 #0"},
      {"a positional argument after a named one is refused at it", "f(a: 1, { print(\"g\"); 2 })", {"a", "b"}, {},
       "!QRN6PY0001: unsupported call argument shape at 8..25 #0"},
      {"a spread is refused at its expression", "f(...{ print(\"g\"); xs })", {"a"}, {},
       "!QRN6PY0001: unsupported call argument shape at 5..23 #0"},
      {"a parameter left without argument is refused at the call, after the arguments' statements",
       "f({ print(\"g\"); 1 })", {"a", "b"}, {},
       "    host.print(\"g\", (0, 4, 14))\n"
       "    __qrn_expr_value_0 = 1\n"
       "!QRN6PY0001: unsupported call argument shape at 0..20 #1"},
  };
  for (const BindCase& c : cases) EXPECT_EQ(bound(c), c.want) << c.name << "\n" << c.source;
}

// Unlike the binder above, this one puts even the literal 1 in a temporary. The block's value gets
// `__qrn_expr_value_1` and is then copied to `__qrn_call_arg_2`. Names with different prefixes
// share one counter, hence 0, 1, 2 and a count of 3 for two arguments.
TEST(PyCallBinding, CallArgBinderTakesATemporaryForAnyArgument) {
  const auto bind = [](const syntax::ExprKind::Call& call, diag::Span, Ctx& ctx, PyOut& out) {
    std::string s = "=";
    for (const syntax::CallArg& a : call.args) s += bind_statement_lowered_call_arg_expr(arg_expr(a), ctx, 4, out) + ";";
    return s;
  };
  EXPECT_EQ(written("f(1, { print(\"g\"); 2 })", bind),
            "    __qrn_call_arg_0 = 1\n"
            "    host.print(\"g\", (0, 7, 17))\n"
            "    __qrn_expr_value_1 = 2\n"
            "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
            "=__qrn_call_arg_0;__qrn_call_arg_2; #3");
}

// The spread-fault writer (the call-order fault when an argument order
// rule is broken too), its target `t`.
std::string spread_fault(const std::string& source) {
  // The writer's effect is in its lines alone, so the answer is empty and the expected texts end
  // in the bare count, such as " #6", unless there is an error.
  return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    emit_statement_lowered_nonvariadic_static_spread_fault_to_target(call.args, span, "t", ctx, 4, out);
    return std::string();
  });
}

// Calls the order writer directly, without the spread writer in front, so a call that breaks no
// order rule is refused here.
std::string order_fault(const std::string& source) {
  return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    emit_statement_lowered_call_order_fault_to_target(call.args, span, "t", ctx, 4, out);
    return std::string();
  });
}

// Arguments are evaluated in source order into temporaries and the fault is raised by the last
// line, so effects ahead of it still happen. A spread is expanded right after its own argument:
// with two spreads, the first `qrn_spread_values` comes before the second one's `print`.
TEST(PyCallBinding, Faults) {
  // The first case takes six temporaries: the positional 1, the spread's value, its expansion, the
  // block's value, the copy of that value, and the named 3. The fault call sorts them into three
  // lists: positional arguments before the first spread, the expansion and later positional ones,
  // and pairs of name and value.
  const std::vector<Case> spread = {
      {"positional before, a spread and a positional in the tail, named after",
       "f(1, ...xs, { print(\"g\"); 2 }, k: 3)",
       "    __qrn_call_arg_0 = 1\n"
       "    __qrn_call_arg_1 = _q_7873\n"
       "    __qrn_call_spread_2 = qrn_spread_values(__qrn_call_arg_1, (0, 8, 10))\n"
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_3 = 2\n"
       "    __qrn_call_arg_4 = __qrn_expr_value_3\n"
       "    __qrn_call_arg_5 = 3\n"
       "    t = qrn_nonvariadic_static_spread_call([__qrn_call_arg_0], [*__qrn_call_spread_2, __qrn_call_arg_4], "
       "[(\"k\", __qrn_call_arg_5)], (0, 0, 36))\n"
       " #6"},
      {"two spreads: two spread temporaries, each after its own argument",
       "f(...xs, ...{ print(\"g\"); xs })",
       "    __qrn_call_arg_0 = _q_7873\n"
       "    __qrn_call_spread_1 = qrn_spread_values(__qrn_call_arg_0, (0, 5, 7))\n"
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_2 = _q_7873\n"
       "    __qrn_call_arg_3 = __qrn_expr_value_2\n"
       "    __qrn_call_spread_4 = qrn_spread_values(__qrn_call_arg_3, (0, 12, 30))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_1, *__qrn_call_spread_4], [], (0, 0, 31))\n"
       " #5"},
      {"a named argument before the spread: the call-order fault, never the spread fault",
       "f(k: { print(\"g\"); 1 }, ...xs)",
       "    host.print(\"g\", (0, 7, 17))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = _q_7873\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_1, __qrn_call_arg_2], \"named arguments must follow spread "
       "arguments (§5)\", (0, 0, 30))\n"
       " #3"},
      {"no spread at all is refused at the call, nothing written", "f(1, 2)",
       "!QRN6PY0001: unsupported call argument shape at 0..7 #0"},
  };
  for (const Case& c : spread) EXPECT_EQ(spread_fault(c.source), c.want) << c.name << "\n" << c.source;

  // Writing stops at the first argument that breaks an order rule, and that argument is still
  // evaluated. In the second case it is the second `...xs`: its value goes to temporary 3
  // unexpanded, while the first spread, which broke no rule, was expanded into temporary 1. The
  // block after it gets no lines. The message tells whether a positional argument or a spread
  // followed the name.
  const std::vector<Case> order = {
      {"positional, named, positional: all three bound, the positional message", "f(a, n: { print(\"g\"); 1 }, b, c)",
       "    __qrn_call_arg_0 = _q_61\n"
       "    host.print(\"g\", (0, 10, 20))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    __qrn_call_arg_3 = _q_62\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_0, __qrn_call_arg_2, __qrn_call_arg_3], \"positional arguments "
       "may not follow named arguments (§5)\", (0, 0, 32))\n"
       " #4"},
      {"a spread before the named argument expands; arguments after the violation are not written",
       "f(...xs, n: 1, ...xs, { print(\"g\"); 1 })",
       "    __qrn_call_arg_0 = _q_7873\n"
       "    __qrn_call_spread_1 = qrn_spread_values(__qrn_call_arg_0, (0, 5, 7))\n"
       "    __qrn_call_arg_2 = 1\n"
       "    __qrn_call_arg_3 = _q_7873\n"
       "    t = qrn_call_order_fault([*__qrn_call_spread_1, __qrn_call_arg_2, __qrn_call_arg_3], \"named arguments "
       "must follow spread arguments (§5)\", (0, 0, 40))\n"
       " #4"},
      {"no violation is refused at the call before any argument is written", "f({ print(\"g\"); 1 }, n: 2)",
       "!QRN6PY0001: unsupported call argument shape at 0..26 #0"},
  };
  for (const Case& c : order) EXPECT_EQ(order_fault(c.source), c.want) << c.name << "\n" << c.source;
}

// The free builtin writer on the last call, its target `t`: its lines, then
// "=written" or "=declined".
std::string free_builtin(const std::string& source, bool cooperative = false) {
  return written(
      source,
      [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
        // The name is the callee's source text, so it is matched with its case: `Print` is not
        // `print`.
        const std::string_view name = ctx.text(call.callee->span);
        // The answer tells whether the writer took the call. A decline should come with no lines
        // and #0, and the expected text checks both.
        return std::string(emit_statement_lowered_free_builtin_call_to_target(name, call.args, span, "t", ctx, 4, out)
                               ? "=written"
                               : "=declined");
      },
      cooperative);
}

std::string namespace_builtin(const std::string& source) {
  return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    // The callee must be a member access; its object and field are passed on as source text, so
    // `math` and `Math` are different namespaces to the writer.
    const auto& m = call.callee->kind.get<syntax::ExprKind::Member>();
    const bool done = emit_statement_lowered_namespace_builtin_call_to_target(
        ctx.text(m.object->span), ctx.text(m.field.span), call.args, span, "t", ctx, 4, out);
    return std::string(done ? "=written" : "=declined");
  });
}

// Misuse ends in one of two ways. A spread into `input`, or a positional argument after a named
// one to `print`, is answered as written, with code that faults when it runs. The same kinds of
// misuse of `Some` and `Ok` stop the emission with an error, and so does an extra argument to
// `input`.
TEST(PyBuiltinCallLowering, FreeBuiltins) {
  // In the `reduce` case the lambda is first in the source yet stays inline, since making it has
  // no effect that the block's `print` could overtake. The call passes xs, initial, f, and the
  // block's value is the one temporary. A callback that comes out of a block, as in the `map`
  // case, must be bound before the call line, so it gets a temporary instead.
  const std::vector<Case> cases = {
      {"print of a value that needs statements", "print({ let s = \"a\"; s })",
       "    _q_73 = \"a\"  # s\n"
       "    __qrn_expr_value_0 = _q_73\n"
       "    t = host.print(__qrn_expr_value_0, (0, 0, 25))\n"
       "=written #1"},
      {"input without arguments has no span", "input()", "    t = host.input()\n=written #0"},
      {"input refuses a positional argument", "input({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 6..23 #0"},
      {"a spread into input is the run-time fault", "input(...xs)",
       "    __qrn_call_arg_0 = _q_7873\n"
       "    __qrn_call_spread_1 = qrn_spread_values(__qrn_call_arg_0, (0, 9, 11))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_1], [], (0, 0, 12))\n"
       "=written #2"},
      {"Some takes its parameter's name", "Some(value: { print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = Some(__qrn_expr_value_0)\n"
       "=written #1"},
      {"Some refuses another name", "Some(v: { print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 5..6 #0"},
      {"a spread into Some is refused, as the interpreter refuses it before any argument runs",
       "Some(...{ print(\"g\"); xs })", "!QRN6PY0001: unsupported call argument shape at 8..26 #0"},
      {"a positional argument after a named one to Ok is refused too", "Ok(value: 1, { print(\"g\"); 2 })",
       "!QRN6PY0001: unsupported call argument shape at 13..30 #0"},
      {"a positional argument after a named one to print is the call-order fault",
       "print(value: \"a\", { print(\"g\"); \"b\" })",
       "    __qrn_call_arg_0 = \"a\"\n"
       "    host.print(\"g\", (0, 20, 30))\n"
       "    __qrn_expr_value_1 = \"b\"\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_0, __qrn_call_arg_2], \"positional arguments may not follow "
       "named arguments (§5)\", (0, 0, 38))\n"
       "=written #3"},
      {"reduce with named arguments out of order: the texts in parameter order",
       "reduce(f: (a, x) => a + x, xs: { print(\"g\"); [1] }, initial: 0)",
       "    host.print(\"g\", (0, 33, 43))\n"
       "    __qrn_expr_value_0 = [1]\n"
       "    t = qrn_free_reduce(__qrn_expr_value_0, 0, (lambda _q_61, _q_78: (host.call_depth < 1000 or "
       "host.call_depth_fault((0, 10, 25))) and (qrn_add(_q_61, _q_78, (0, 20, 25)))), (0, 0, 63))\n"
       "=written #1"},
      {"a callback that needs statements is passed by its temporary", "let xs = [1]\nmap(xs, { print(\"g\"); (x) => x })",
       "    host.print(\"g\", (0, 23, 33))\n"
       "    __qrn_expr_value_0 = (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 35, 43))) and (_q_78))\n"
       "    t = qrn_free_map(_q_7873, __qrn_expr_value_0, (0, 13, 46))\n"
       "=written #1"},
      {"case matters: `Print` and `some` are declined, nothing written", "Print({ print(\"g\"); 1 })",
       "=declined #0"},
      {"a lower-case some is declined too", "some(1)", "=declined #0"},
  };
  for (const Case& c : cases) EXPECT_EQ(free_builtin(c.source), c.want) << c.name << "\n" << c.source;

  // In cooperative code the higher-order ones go through their generator
  // twins; the others do not change.
  EXPECT_EQ(free_builtin("filter({ print(\"g\"); [1] }, (x) => true)", true),
            "    host.print(\"g\", (0, 9, 19))\n"
            "    __qrn_expr_value_0 = [1]\n"
            "    t = (yield from qrn_free_filter__co(__qrn_expr_value_0, (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 28, 39))) and (True)), (0, 0, 40)))\n"
            "=written #1");
  // `toInt` takes no callback, so there is nothing to drive: the call has neither `yield from` nor
  // a `__co` name, although the flag is set.
  EXPECT_EQ(free_builtin("toInt({ print(\"g\"); \"1\" })", true),
            "    host.print(\"g\", (0, 8, 18))\n"
            "    __qrn_expr_value_0 = \"1\"\n"
            "    t = qrn_to_int(__qrn_expr_value_0, (0, 0, 26))\n"
            "=written #1");
}

// Rows differ in what surrounds the values: `Bytes.empty` and `Map.new` pass nothing,
// `JSON.stringify` the value alone, `Math.max` adds the span, and `FS.writeText` also puts `host`
// first. The cases compare the whole line, so a missing or extra argument shows.
TEST(PyBuiltinCallLowering, NamespaceBuiltins) {
  // Names are checked before order. `Math.min(z: { ... }, 2)` breaks both rules and is refused for
  // the name at 9..10, while `Math.min(b: { ... }, 2, 3)` has a known name and becomes the
  // run-time fault, with three temporaries: the block's value, its copy and the 2.
  const std::vector<Case> cases = {
      {"Bytes.empty writes no span", "Bytes.empty()", "    t = qrn_bytes_empty()\n=written #0"},
      {"Map.new writes no span", "Map.new()", "    t = qrn_map_new()\n=written #0"},
      {"an argument to Bytes.empty is refused", "Bytes.empty({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 12..29 #0"},
      {"JSON.stringify passes the value without a span", "JSON.stringify({ print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 17, 27))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_json_stringify(__qrn_expr_value_0)\n"
       "=written #1"},
      {"FS.writeText keeps the path first whatever the argument order",
       "FS.writeText(text: { print(\"g\"); \"t\" }, path: \"p\")",
       "    host.print(\"g\", (0, 21, 31))\n"
       "    __qrn_expr_value_0 = \"t\"\n"
       "    t = qrn_fs_write_text(host, \"p\", __qrn_expr_value_0, (0, 0, 50))\n"
       "=written #1"},
      {"Math.max: both values, then the span", "Math.max({ print(\"g\"); 1 }, 2)",
       "    host.print(\"g\", (0, 11, 21))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_math_max(__qrn_expr_value_0, 2, (0, 0, 30))\n"
       "=written #1"},
      {"a positional argument after a named one is the call-order fault, arguments after it not written",
       "Math.min(b: { print(\"g\"); 1 }, 2, 3)",
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = 2\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_1, __qrn_call_arg_2], \"positional arguments may not follow "
       "named arguments (§5)\", (0, 0, 36))\n"
       "=written #3"},
      {"an unknown name before a misplaced positional argument is refused, not faulted",
       "Math.min(z: { print(\"g\"); 1 }, 2)", "!QRN6PY0001: unsupported call argument shape at 9..10 #0"},
      {"Math.parseFloat names its parameter s", "Math.parseFloat(s: { print(\"g\"); \"1\" })",
       "    host.print(\"g\", (0, 21, 31))\n"
       "    __qrn_expr_value_0 = \"1\"\n"
       "    t = qrn_math_parse_float(__qrn_expr_value_0, (0, 0, 39))\n"
       "=written #1"},
      {"a spread into Hash.sha256 is the spread fault", "Hash.sha256(...xs)",
       "    __qrn_call_arg_0 = _q_7873\n"
       "    __qrn_call_spread_1 = qrn_spread_values(__qrn_call_arg_0, (0, 15, 17))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_1], [], (0, 0, 18))\n"
       "=written #2"},
      {"Hash.sha512 goes to its own routine", "Hash.sha512({ print(\"g\"); b })",
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_0 = _q_62\n"
       "    t = qrn_hash_sha512(__qrn_expr_value_0, (0, 0, 30))\n"
       "=written #1"},
      {"Encoding.hexDecode names its parameter text, not s", "Encoding.hexDecode(s: { print(\"g\"); \"00\" })",
       "!QRN6PY0001: unsupported call argument shape at 19..20 #0"},
      {"Bytes.fromHex names its parameter s", "Bytes.fromHex(s: { print(\"g\"); \"00\" })",
       "    host.print(\"g\", (0, 19, 29))\n"
       "    __qrn_expr_value_0 = \"00\"\n"
       "    t = qrn_bytes_from_hex(__qrn_expr_value_0, (0, 0, 38))\n"
       "=written #1"},
      {"a Codec member without a Python form is refused whatever its arguments", "Codec.zlibFixedCompress(...xs)",
       "!QRN6PY0001: unsupported codec fixed zlib on the Python target at 0..30 #0"},
      {"another Codec member is declined", "Codec.crc({ print(\"g\"); 1 })", "=declined #0"},
      {"member names are case-sensitive", "Math.Sqrt({ print(\"g\"); 1 })", "=declined #0"},
      {"namespace names are case-sensitive", "math.sqrt({ print(\"g\"); 1 })", "=declined #0"},
      {"Set.of has no statement form", "Set.of({ print(\"g\"); 1 })", "=declined #0"},
      {"Array.of has no statement form", "Array.of({ print(\"g\"); 1 })", "=declined #0"},
      {"ByteBuffer.allocate has no statement form", "ByteBuffer.allocate({ print(\"g\"); 1 })", "=declined #0"},
      {"ByteBuffer.fromBytes has no statement form", "ByteBuffer.fromBytes({ print(\"g\"); b })", "=declined #0"},
      {"Cli.positionals has no statement form", "Cli.positionals({ print(\"g\"); a })", "=declined #0"},
      {"Cli.options has no statement form", "Cli.options({ print(\"g\"); a }, \"n\")", "=declined #0"},
  };
  // A decline here means no lines and no temporaries taken, so a caller can go on to another form
  // with the same output and counter.
  for (const Case& c : cases) EXPECT_EQ(namespace_builtin(c.source), c.want) << c.name << "\n" << c.source;
}

TEST(PyBuiltinCallLowering, TypedJson) {
  const auto typed = [](const std::string& source) {
    return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
      // Gets the whole callee and the type arguments, since the writer itself tells whether the
      // call is its own.
      const bool done = emit_statement_lowered_typed_json_call_to_target(*call.callee, call.args, call.type_args, span,
                                                                         "t", ctx, 4, out);
      return std::string(done ? "=written" : "=declined");
    });
  };
  // The number of type arguments is checked first and reported at the whole call, 0..40. Then come
  // the names: `text` given to `decode` fails at 18..22 with no lines written. In a good call the
  // type is passed on as a string, "int", between the value and the span.
  const std::vector<Case> cases = {
      {"parseAs binds its text, then the schema's call", "JSON.parseAs<int>({ print(\"g\"); \"1\" })",
       "    host.print(\"g\", (0, 20, 30))\n"
       "    __qrn_expr_value_0 = \"1\"\n"
       "    t = qrn_json_parse_as(__qrn_expr_value_0, \"int\", (0, 0, 38))\n"
       "=written #1"},
      {"decode names its parameter value", "JSON.decode<bool>(text: { print(\"g\"); j })",
       "!QRN6PY0001: unsupported call argument shape at 18..22 #0"},
      {"two type arguments are refused before any argument", "JSON.decode<int, int>({ print(\"g\"); j })",
       "!QRN6PY0001: unsupported typed JSON type arguments at 0..40 #0"},
      {"without type arguments the call is not this writer's", "JSON.parse({ print(\"g\"); \"1\" })", "=declined #0"},
  };
  for (const Case& c : cases) EXPECT_EQ(typed(c.source), c.want) << c.name << "\n" << c.source;
}

// Every namespace builtin the statement form writes takes a spread as the
// run-time fault, its argument evaluated once, never as a call of its own
// routine.
TEST(PyBuiltinCallLowering, ASpreadIntoAnyNamespaceBuiltinIsTheRunTimeFault) {
  // Walks the emitter's own table, so a row added there is tested without a change here.
  for (const NamespaceRow& row : namespace_builtin_rows()) {
    const std::string callee = std::string(row.ns) + "." + std::string(row.member);
    // The argument is a block with a `print` so that its evaluations can be counted in the text; a
    // bare `xs` would leave no such trace.
    const std::string got = namespace_builtin(callee + "(...{ print(\"g\"); xs })");
    // The match is exact, so a decline that had already written lines or taken temporaries is not
    // skipped and fails the checks below.
    if (got == "=declined #0") continue;  // a member kept to the expression form
    // The next check relies on this one: with no `print` in the text, `npos + 1` would wrap to 0
    // and the second search would find nothing either.
    EXPECT_NE(got.find("    host.print(\"g\""), std::string::npos) << callee << "\n" << got;
    // Searches from one past the first hit, so a second `print` is found. Evaluating the argument
    // twice would repeat its effects at run time.
    EXPECT_EQ(got.find("host.print(\"g\"", got.find("host.print(\"g\"") + 1), std::string::npos) << callee;
    // The 2 follows from the order of temporaries: the block's value is 0, its copy as the
    // argument is 1 and the expansion is 2. The wanted text stops before the span, which changes
    // with the callee's length.
    EXPECT_NE(got.find("    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_2], []"), std::string::npos)
        << callee << "\n" << got;
    // Looks through the whole text, not just the fault's line, so a call of the row's own routine
    // placed before or after the fault is caught as well.
    EXPECT_EQ(got.find(row.form.routine), std::string::npos) << callee << "\n" << got;
  }
}

}  // namespace
}  // namespace quarn::emit_py
