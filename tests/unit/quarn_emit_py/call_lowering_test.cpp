// Calls whose arguments need statements: the binder of builtin arguments,
// the spread and call-order faults, and the free and namespace builtin
// writers. Each case shows the lines written, the texts or the error, and
// how many temporaries were taken.
#include "emit_py_fixture.h"

#include "quarn_emit_py/call_lowering.h"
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
  Fixture f(source);
  f.ctx.push_scope();
  PyOut before;
  const auto& items = f.program().items;
  for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, before);
  f.ctx.cooperative_yields = cooperative;
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  const uint32_t temps = f.ctx.temp_counter;
  PyOut out;
  std::string answer;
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
  std::vector<std::string_view> params;
  Callback callback;
  std::string want;
};

// The bound texts in parameter order, "|"-separated, a flag as "^".
std::string bound(const BindCase& c) {
  return written(c.source, [&](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    const StatementBoundArgs b = bind_statement_lowered_static_call_args(call.args, c.params, c.callback, span, ctx, 4, out);
    std::string s = "=";
    for (size_t i = 0; i < b.values.size(); ++i) s += (i ? "|" : "") + b.values[i] + (b.flags[i] ? "^" : "");
    return s;
  });
}

TEST(PyCallBinding, StatementFormBinder) {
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
       "=__qrn_expr_value_0|(lambda _q_78: _q_78) #1"},
      {"a callback that needs statements is lowered to a temporary, its flag clear",
       "let xs = [1]\nf(xs, { print(\"g\"); (x) => x })", {"xs", "fn"}, Callback{{1, 1}},
       "    host.print(\"g\", (0, 21, 31))\n"
       "    __qrn_expr_value_0 = (lambda _q_78: _q_78)\n"
       "=_q_7873|__qrn_expr_value_0 #1"},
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
  return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    emit_statement_lowered_nonvariadic_static_spread_fault_to_target(call.args, span, "t", ctx, 4, out);
    return std::string();
  });
}

std::string order_fault(const std::string& source) {
  return written(source, [](const syntax::ExprKind::Call& call, diag::Span span, Ctx& ctx, PyOut& out) {
    emit_statement_lowered_call_order_fault_to_target(call.args, span, "t", ctx, 4, out);
    return std::string();
  });
}

TEST(PyCallBinding, Faults) {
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

}  // namespace
}  // namespace quarn::emit_py
