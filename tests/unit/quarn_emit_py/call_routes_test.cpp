// Calls whose arguments need statements, as the router hands them out:
// known functions, newtype and enum constructions, `value`, nominal
// records with field thunks, callable values and variadic functions. Each
// case shows the lines written for the last item, then "!" and the error
// when one stopped the writing, then "#" and the temporaries taken: a call
// refused before any argument ran takes none.
#include "emit_py_fixture.h"

#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

// Lowers the last item of `source` and returns the written text, the error and the temporaries in
// one string, so a single comparison checks what was emitted, how far writing got and what it
// consumed. The earlier items only prepare the context: declarations are registered, the remaining
// statements are emitted into a buffer that is dropped, and their bindings stay visible to the
// last item. `cooperative` affects the last item alone. A `Stop` raised during this preparation is
// not caught here and leaves the function.
std::string routed(const std::string& source, bool cooperative = false) {
  Fixture f(source);
  f.ctx.push_scope();
  // Two buffers keep the preparation's lines out of the result: `before` is never read, and `out`
  // receives only the last item's lines.
  PyOut before, out;
  std::string stop;
  const auto& items = f.program().items;
  // Registration comes before any emission, so a call can be matched to its declaration. Each
  // collector below receives a context already holding the tables stored above it, so keep this
  // order.
  register_module_functions(items, std::nullopt, f.ctx);
  f.ctx.newtypes = collect_newtype_defs(items, f.ctx);
  f.ctx.enums = collect_enum_defs(items, f.ctx);
  f.ctx.enums_changed();
  f.ctx.nominal_records = collect_nominal_record_defs(items, f.ctx, std::nullopt);
  // `i + 1 < items.size()` leaves out the last item and, unlike `size() - 1`, cannot wrap around
  // when the list is empty. Functions and records are skipped because the steps above have already
  // entered them in the context. A `let` has to pass through here: that is how `let area = 3`
  // comes to shadow the function.
  for (size_t i = 0; i + 1 < items.size(); ++i)
    if (!items[i].kind.is<syntax::StmtKind::Function>() && !items[i].kind.is<syntax::StmtKind::Record>())
      emit_stmt(items[i], f.ctx, 4, before);
  // Set after the loop, so the preparing statements are emitted in ordinary mode even for a
  // cooperative case.
  f.ctx.cooperative_yields = cooperative;
  // Taken after the preparation, so the count after "#" covers the last item only. The suffixes in
  // the written names come from the running counter, not from this difference; they start at 0 in
  // the expected texts because those preparations take no temporaries.
  const uint32_t temps = f.ctx.temp_counter;
  try {
    // The value goes to the Python variable `t` at an indent of 4, which is why expected lines
    // start with four spaces and a successful case ends in an assignment to `t`.
    emit_statement_lowered_expr_to_target(f.last(), "t", f.ctx, 4, out);
  } catch (Stop& s) {
    // Lines written before the error stay in `out`, so an expected text may hold some lines and
    // then "!". This is how the cases tell a refusal up front from one partway through the
    // arguments.
    stop = "!" + describe(s.error);
  }
  return out.text() + stop + " #" + std::to_string(f.ctx.temp_counter - temps);
}

void expect_routed(const std::vector<Case>& cases, bool cooperative = false) {
  // A mismatch does not end the loop, so one run reports every differing case with its name and
  // source. `routed` builds a new fixture per call, so no bindings or temporary numbers carry over
  // between cases.
  for (const Case& c : cases) EXPECT_EQ(routed(c.source, cooperative), c.want) << c.name << "\n" << c.source;
}

// This text is 51 characters long with its newline, so a call placed right after it starts at
// offset 51. Expected spans are start and exclusive end offsets into the whole source: `area(h: {
// print("h"); 3 })` has 26 characters and gives 51..77. Changing the declaration shifts the spans
// in the cases built on it.
const std::string kArea = "function area(w: int, h: int = 1) -> int { w * h }\n";

TEST(PyCallRoutes, KnownFunctions) {
  // Python names here are `_q_` plus the hexadecimal character codes of the source name, so `w`
  // becomes `_q_77`. One counter numbers temporaries of every prefix: the spread case takes value
  // 0, arguments 1 and 2 and spread 3, hence "#4". The `2` passed to its fault helper is the
  // number of fixed parameters. Keep the literal split before `5)`: a hex escape swallows
  // following hex digits, so `\xA75` would be read as one escape too large for a char.
  expect_routed({
      {"named arguments out of order: statements in source order, keywords by Python name, the default left out",
       kArea + "area(h: { print(\"h\"); 3 }, w: { print(\"w\"); 2 })",
       "    host.print(\"h\", (0, 61, 71))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    host.print(\"w\", (0, 83, 93))\n"
       "    __qrn_expr_value_1 = 2\n"
       "    t = _q_61726561(host, _q_68=__qrn_expr_value_0, _q_77=__qrn_expr_value_1)\n"
       " #2"},
      {"a parenthesised callee is the callee", kArea + "((area))({ print(\"w\"); 2 })",
       "    host.print(\"w\", (0, 62, 72))\n"
       "    __qrn_expr_value_0 = 2\n"
       "    t = _q_61726561(host, __qrn_expr_value_0)\n"
       " #1"},
      {"an earlier effectful argument is bound before a later one's statements",
       kArea + "area(area(1), { print(\"h\"); 3 })",
       "    __qrn_expr_value_0 = _q_61726561(host, 1)\n"
       "    host.print(\"h\", (0, 67, 77))\n"
       "    __qrn_expr_value_1 = 3\n"
       "    t = _q_61726561(host, __qrn_expr_value_0, __qrn_expr_value_1)\n"
       " #2"},
      {"too many positional arguments: refused at the argument before any runs",
       kArea + "area(1, 2, { print(\"x\"); 3 })", "!QRN6PY0001: unsupported call argument shape at 62..79 #0"},
      {"a required parameter left out: refused at the call", kArea + "area(h: { print(\"h\"); 3 })",
       "!QRN6PY0001: unsupported call argument shape at 51..77 #0"},
      {"an unknown name: refused at the name", kArea + "area(d: { print(\"h\"); 3 })",
       "!QRN6PY0001: unsupported call argument shape at 56..57 #0"},
      {"a positional argument after a named one runs each argument once, then faults",
       kArea + "area(h: { print(\"h\"); 3 }, 2)",
       "    host.print(\"h\", (0, 61, 71))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = 2\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_1, __qrn_call_arg_2], \"positional arguments may not follow named arguments (\xC2\xA7" "5)\", (0, 51, 80))\n"
       " #3"},
      {"a spread into two fixed parameters: the spread fault with the arity",
       kArea + "let xs = [1]\narea({ print(\"w\"); 2 }, ...xs)",
       "    host.print(\"w\", (0, 71, 81))\n"
       "    __qrn_expr_value_0 = 2\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = _q_7873\n"
       "    __qrn_call_spread_3 = qrn_spread_values(__qrn_call_arg_2, (0, 91, 93))\n"
       "    t = qrn_nonvariadic_spread_call([__qrn_call_arg_1], [*__qrn_call_spread_3], [], 2, (0, 64, 94))\n"
       " #4"},
      {"a named argument before the spread is the order fault", kArea + "let xs = [1]\narea(h: { print(\"h\"); 3 }, ...xs)",
       "    host.print(\"h\", (0, 74, 84))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = _q_7873\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_1, __qrn_call_arg_2], \"named arguments must follow spread arguments (\xC2\xA7" "5)\", (0, 64, 97))\n"
       " #3"},
  });
}

TEST(PyCallRoutes, NamesAndShadowing) {
  // The `let` lines run during preparation, so the name is already bound when the call is routed,
  // and the error covers the callee only: `area` at 64..68, after 51 characters of declaration and
  // 13 of `let`. The lambda call passes no `host`, unlike a call of a declared function, and its
  // literal `2` stays inline because it needs no statement.
  expect_routed({
      {"a local binding without callable information named like a function is no call of it",
       kArea + "let area = 3\narea({ print(\"w\"); 2 })", "!QRN6PY0001: unsupported call target at 64..68 #0"},
      {"a local `print` is no free builtin", "let print = 3\nprint({ print(\"w\"); 2 })",
       "!QRN6PY0001: unsupported call target at 14..19 #0"},
      {"a literal callee is refused at the literal, inside its parentheses", "((1))({ print(\"w\"); 2 })",
       "!QRN6PY0001: unsupported call target at 2..3 #0"},
      {"a call result as callee is refused", kArea + "area(1)({ print(\"w\"); 2 })",
       "!QRN6PY0001: unsupported call target at 51..58 #0"},
      {"a lambda binding is called as the function it holds", "let g = (a: int, b: int) => a + b\ng(b: { print(\"b\"); 1 }, a: 2)",
       "    host.print(\"b\", (0, 41, 51))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = _q_67(_q_62=__qrn_expr_value_0, _q_61=2)\n"
       " #1"},
  });
}

TEST(PyCallRoutes, Constructors) {
  // 21 characters with the newline, so a construction directly after it starts at 21.
  const std::string nt = "newtype Meters = int\n";
  // 50 characters with the newline, so a construction directly after it starts at 50; `let Shape =
  // 1` and its newline add 14, which puts that callee at 64..76.
  const std::string en = "enum Shape { Circle(int), Square(int, int), Dot }\n";
  // The two constructor kinds treat a wrong count differently: a newtype stops the emission, while
  // an enum variant still evaluates its payloads and then writes a fault call, so the mistake
  // surfaces when the Python runs. A named payload stops the emission for both. In the last case
  // the receiver is bound to `__qrn_call_recv_1` for its effects and order, although the fault
  // helper does not receive it.
  expect_routed({
      {"a newtype built from a value that needs statements", nt + "Meters({ print(\"m\"); 5 })",
       "    host.print(\"m\", (0, 30, 40))\n"
       "    __qrn_expr_value_0 = 5\n"
       "    t = qrn_newtype(\"Meters\", __qrn_expr_value_0, (0, 21, 46), None)\n"
       " #1"},
      {"a newtype with two values: refused at the call", nt + "Meters({ print(\"m\"); 5 }, 6)",
       "!QRN6PY0001: unsupported call argument shape at 21..49 #0"},
      {"a newtype with a named value: refused at the name", nt + "Meters(v: { print(\"m\"); 5 })",
       "!QRN6PY0001: unsupported call argument shape at 28..29 #0"},
      {"an enum payload that needs statements; the one after it stays inline",
       en + "Shape.Square({ print(\"s\"); 1 }, 2)",
       "    host.print(\"s\", (0, 65, 75))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_enum(\"Shape\", \"Square\", 1, [__qrn_expr_value_0, 2], (0, 50, 84), None)\n"
       " #1"},
      {"a wrong payload count is the run-time fault, no emission error", en + "Shape.Circle({ print(\"s\"); 1 }, 2)",
       "    host.print(\"s\", (0, 65, 75))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_call_order_fault([__qrn_expr_value_0, 2], \"enum variant `Shape.Circle` takes 1 payload\", (0, 50, 84))\n"
       " #1"},
      {"a named payload is refused at its name", en + "Shape.Circle(r: { print(\"s\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 63..64 #0"},
      {"with `Shape` bound the call is no construction", en + "let Shape = 1\nShape.Circle({ print(\"s\"); 1 })",
       "!QRN6PY0001: unsupported call target at 64..76 #0"},
      {"`value` of a receiver that needs statements unwraps a newtype",
       nt + "let m = Meters(2)\n{ print(\"r\"); m }.value()",
       "    host.print(\"r\", (0, 41, 51))\n"
       "    __qrn_expr_value_0 = _q_6d\n"
       "    t = qrn_newtype_unwrap(__qrn_expr_value_0, (0, 39, 64))\n #1"},
      {"`value` with an argument is refused before the receiver runs",
       nt + "let m = Meters(2)\nm.value({ print(\"r\"); 1 })", "!QRN6PY0001: unsupported call argument shape at 47..64 #0"},
      {"`value` with a spread: the receiver bound, then the spread fault", "let xs = [1]\n{ print(\"r\"); xs }.value(...xs)",
       "    host.print(\"r\", (0, 15, 25))\n"
       "    __qrn_expr_value_0 = _q_7873\n"
       "    __qrn_call_recv_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = _q_7873\n"
       "    __qrn_call_spread_3 = qrn_spread_values(__qrn_call_arg_2, (0, 41, 43))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_3], [], (0, 13, 44))\n #4"},
  });
}

// A record construction as the whole program writes it: the thunks, then
// the routine's line.
std::string record_lines(const std::string& program) {
  // Goes through `emit_source`, so the text includes module-level details such as `globals()`
  // writes that `routed` does not show.
  const std::string body = run_body(emit_source(program));
  // Finds the first thunk definition. The result runs from there to the end of the body, so the
  // construction under test must be the program's last statement and no earlier one may need a
  // thunk.
  const size_t from = body.find("        def __qrn_nominal_");
  // Without a thunk the whole body is returned, so a failed comparison shows what was written
  // instead.
  return from == std::string::npos ? body : body.substr(from);
}

TEST(PyCallRoutes, RecordConstructions) {
  // `x` has no default and is described with `None`; `id` has one and is described with `lambda:
  // 7`, which delays its evaluation until the helper calls it.
  const std::string rec = "record P { x: int, id: int = 7 }\n";
  // The spread and the field are passed as uncalled functions, so their effects happen when
  // `qrn_nominal_record` calls them, not where they are defined. `n = 2` is written through
  // `globals()` because a plain assignment inside a Python `def` would create a local and leave
  // the module's `n` unchanged. `base` needs no thunk for its literal field, so the text starts at
  // the spread.
  EXPECT_EQ(record_lines(rec + "let base = P { x: 1 }\nlet mut n = 0\nlet p = P { ...{ print(\"b\"); base }, x: { n = 2; 3 } }"),
            "        def __qrn_nominal_spread_0():\n"
            "            host.print(\"b\", (0, 86, 96))\n"
            "            __qrn_result = _q_62617365\n"
            "            return __qrn_result\n"
            "        def __qrn_nominal_field_1():\n"
            "            globals()[\"_q_6e\"] = 2\n"
            "            __qrn_result = 3\n"
            "            return __qrn_result\n"
            "        globals()[\"_q_70\"] = qrn_nominal_record(_qnr_q_50, \"P\", [(\"_q_78\", \"x\", None), "
            "(\"_q_6964\", \"id\", lambda: 7)], __qrn_nominal_spread_0, [(\"_q_78\", \"x\", __qrn_nominal_field_1)], "
            "(0, 77, 123))\n");
}

// In cooperative code each thunk is a generator and the routine is driven
// with `yield from`; a function's cooperative variant is called the same way,
// also a variadic one whose arguments need no statements.
TEST(PyCallRoutes, CooperativeCalls) {
  // The unreachable `yield None` matters: Python treats a function as a generator if a `yield`
  // appears anywhere in it, and this body has no other. The thunk's `return` value then becomes
  // the result of driving it with `yield from`.
  expect_routed(
      {
          {"a record's field thunk", "record P { x: int }\nP { x: { print(\"x\"); 1 } }",
           "    def __qrn_nominal_field_0():\n"
           "        if False:\n"
           "            yield None\n"
           "        host.print(\"x\", (0, 29, 39))\n"
           "        __qrn_result = 1\n"
           "        return __qrn_result\n"
           "    t = yield from qrn_nominal_record__co(_qnr_q_50, \"P\", [(\"_q_78\", \"x\", None)], None, "
           "[(\"_q_78\", \"x\", __qrn_nominal_field_0)], (0, 20, 46))\n #1"},
      },
      true);
  // The three branches cover a fixed-arity call with a block argument, a variadic call with a
  // block and a nested call, and a variadic call of plain literals. The checks look for fragments
  // that stop before a temporary's number, so they do not depend on how many temporaries the rest
  // of the program takes.
  const std::string program = emit_source(
      "function slow(n: int) -> int { let mut i = 0; while i < n { i += 1 }; i }\n"
      "function sum(first: int, ...rest: int) -> int { let mut t = first; for r in rest { t = t + slow(r) }; t }\n"
      "let r = concurrent { a: slow({ print(\"a\"); 2 }); b: sum({ print(\"b\"); 1 }, slow(1)); c: sum(7, 8) }");
  EXPECT_NE(program.find(" = yield from _q_736c6f77__co(host, __qrn_expr_value_"), std::string::npos) << program;
  EXPECT_NE(program.find(" = yield from _q_73756d__co(host, _q_6669727374=__qrn_call_arg_"), std::string::npos)
      << program;
  // A variadic call needing no statements of its own is written as them too:
  // its expression form would put `yield from` inside a lambda.
  EXPECT_NE(program.find("    __qrn_call_arg_"), std::string::npos) << program;
  // This absence is what covers `c: sum(7, 8)`, since branch `b` also produces `__qrn_call_arg_`
  // names. A `yield from` inside a lambda would turn the lambda into a generator, and calling it
  // would give a generator object instead of the sum.
  EXPECT_EQ(program.find("(lambda __qrn_vararg_"), std::string::npos) << program;
}

TEST(PyCallRoutes, CallableValues) {
  // 37 characters with the newline, so the callee `fs[0]` lies at 37..42 when the call follows
  // directly.
  const std::string fs = "let fs = [(a: int, b: int) => a * b]\n";
  // The callee is an expression, so it is evaluated into `__qrn_call_callee_` before any argument
  // and handed to `qrn_call` with a tuple and a dictionary. The comma in `(__qrn_expr_value_1,)`
  // is needed, as Python reads parentheses without it as plain grouping. Named arguments depend on
  // known parameters: the lambda element accepts `b:`, whereas the composition stops at the name
  // once its callee line is written, which gives "#1".
  expect_routed({
      {"an element with known parameters: named keys are quoted Python names",
       fs + "fs[0](b: { print(\"b\"); 3 }, a: 4)",
       "    __qrn_call_callee_0 = qrn_index(_q_6673, 0, (0, 37, 42))\n"
       "    host.print(\"b\", (0, 48, 58))\n"
       "    __qrn_expr_value_1 = 3\n"
       "    t = qrn_call(__qrn_call_callee_0, (), {\"_q_62\": __qrn_expr_value_1, \"_q_61\": 4}, (0, 37, 70))\n"
       " #2"},
      {"a positional argument after a named one: the callee, each argument once, the fault",
       fs + "fs[0](b: { print(\"b\"); 3 }, 4)",
       "    __qrn_call_callee_0 = qrn_index(_q_6673, 0, (0, 37, 42))\n"
       "    host.print(\"b\", (0, 48, 58))\n"
       "    __qrn_expr_value_1 = 3\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    __qrn_call_arg_3 = 4\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_2, __qrn_call_arg_3], \"positional arguments may not follow named arguments (\xC2\xA7" "5)\", (0, 37, 67))\n"
       " #4"},
      {"a spread: the fault, the callee never evaluated", fs + "let xs = [1]\nfs[0](...{ print(\"s\"); xs })",
       "    host.print(\"s\", (0, 61, 71))\n"
       "    __qrn_expr_value_0 = _q_7873\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    __qrn_call_spread_2 = qrn_spread_values(__qrn_call_arg_1, (0, 59, 77))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_2], [], (0, 50, 78))\n"
       " #3"},
      {"a variadic element called with its fixed argument only: an empty tail by keyword",
       "function total(first: int, ...rest: int) -> int { first }\nlet fs = [total]\nfs[0]({ print(\"a\"); 1 })",
       "    __qrn_call_callee_0 = qrn_index(_q_6673, 0, (0, 75, 80))\n"
       "    host.print(\"a\", (0, 83, 93))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    t = qrn_call(__qrn_call_callee_0, (__qrn_call_arg_2,), {\"_q_72657374\": []}, (0, 75, 99))\n #3"},
      {"a composition takes positional arguments; one gives a one-element tuple",
       "let f = (a: int) => a\nlet g = (a: int) => a\n(f >> g)({ print(\"c\"); 1 })",
       "    __qrn_call_callee_0 = qrn_compose(_q_66, _q_67, (0, 45, 51))\n"
       "    host.print(\"c\", (0, 55, 65))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_call(__qrn_call_callee_0, (__qrn_expr_value_1,), {}, (0, 44, 71))\n"
       " #2"},
      {"a composition refuses a named argument after its callee's line",
       "let f = (a: int) => a\nlet g = (a: int) => a\n(f >> g)(a: { print(\"c\"); 1 })",
       "    __qrn_call_callee_0 = qrn_compose(_q_66, _q_67, (0, 45, 51))\n"
       "!QRN6PY0001: unsupported call argument shape at 53..54 #1"},
  });
}

TEST(PyCallRoutes, VariadicFunctions) {
  // Two fixed parameters, one with a default, precede the tail, so the cases can leave out
  // `scale`, fill both, or overflow into `rest`. The text is 72 characters long with its newline.
  const std::string sum = "function sum(first: int, scale: int = 1, ...rest: int) -> int { first }\n";
  // Even literals are bound to temporaries here, and fixed values travel by keyword beside the
  // tail list, so an omitted `scale` is left to the callee's default. In the second case 1 and 2
  // fill the fixed parameters and 3 opens the tail; four arguments, the spread, the block value
  // and its argument make "#7". Refusal comes later than for `area`: with `rest:` named, the line
  // for `1` is already written. The skipping spread faults although `first` is given by name
  // afterwards.
  expect_routed({
      {"fixed arguments only: an empty tail, positional arguments as keywords",
       sum + "sum({ print(\"a\"); 1 })",
       "    host.print(\"a\", (0, 78, 88))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    __qrn_call_arg_1 = __qrn_expr_value_0\n"
       "    t = _q_73756d(host, _q_6669727374=__qrn_call_arg_1, _q_72657374=[])\n"
       " #2"},
      {"arguments past the fixed ones and after a spread go to the tail in source order",
       sum + "let xs = [1]\nsum(1, 2, 3, ...xs, { print(\"a\"); 4 })",
       "    __qrn_call_arg_0 = 1\n"
       "    __qrn_call_arg_1 = 2\n"
       "    __qrn_call_arg_2 = 3\n"
       "    __qrn_call_arg_3 = _q_7873\n"
       "    __qrn_call_spread_4 = qrn_spread_values(__qrn_call_arg_3, (0, 101, 103))\n"
       "    host.print(\"a\", (0, 107, 117))\n"
       "    __qrn_expr_value_5 = 4\n"
       "    __qrn_call_arg_6 = __qrn_expr_value_5\n"
       "    t = _q_73756d(host, _q_6669727374=__qrn_call_arg_0, _q_7363616c65=__qrn_call_arg_1, _q_72657374=[__qrn_call_arg_2, *__qrn_call_spread_4, __qrn_call_arg_6])\n"
       " #7"},
      {"a named argument naming the variadic parameter is refused at the name",
       sum + "sum(1, rest: { print(\"a\"); 4 })",
       "    __qrn_call_arg_0 = 1\n!QRN6PY0001: unsupported call argument shape at 79..83 #1"},
      {"a spread that skips a fixed parameter without default faults after every argument",
       sum + "let xs = [1]\nsum(...xs, first: { print(\"a\"); 4 })",
       "    __qrn_call_arg_0 = _q_7873\n"
       "    __qrn_call_spread_1 = qrn_spread_values(__qrn_call_arg_0, (0, 92, 94))\n"
       "    host.print(\"a\", (0, 105, 115))\n"
       "    __qrn_expr_value_2 = 4\n"
       "    __qrn_call_arg_3 = __qrn_expr_value_2\n"
       "    t = qrn_call_order_fault([__qrn_call_spread_1, __qrn_call_arg_3], \"a spread argument cannot skip an unsatisfied fixed parameter (\xC2\xA7" "5)\", (0, 85, 121))\n"
       " #4"},
      {"a positional argument after a named one is bound, the ones after it are not",
       sum + "sum(first: 1, { print(\"a\"); 4 }, 5)",
       "    __qrn_call_arg_0 = 1\n"
       "    host.print(\"a\", (0, 88, 98))\n"
       "    __qrn_expr_value_1 = 4\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_0, __qrn_call_arg_2], \"positional arguments may not follow named arguments (\xC2\xA7" "5)\", (0, 72, 107))\n"
       " #3"},
  });
}

}  // namespace
}  // namespace quarn::emit_py
