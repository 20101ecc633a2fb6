// Expressions that need statements, written as statements assigning a
// target: the shapes of each kind, the order of effects around operands
// that need statements, blocks with `defer`, the short-circuit operators,
// `match` in its two forms and value-collecting `for`.
#include "emit_py_fixture.h"

#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

// The last item's expression written to the target `t` at indent 4 in a
// block scope, after the items before it ran as statements: the lines,
// then "!" and the error when one stopped the writing.
std::string lowered(const std::string& source, bool cooperative = false) {
  // The numbers in the expected tuples are byte offsets into this same source, leading items and
  // newlines included. In `let xs = [1]\nxs[{ print("g"); 0 }]` the first item and its newline
  // take 13 bytes, so `print("g")` stands at 18 and ends at 28, the (0, 18, 28) of its row.
  // Changing a source string by one character shifts each later span.
  Fixture f(source);
  // Opened before the first item is written and left open for the last expression, so that a
  // leading `let` and the expression that reads its name share one scope.
  f.ctx.push_scope();
  f.ctx.cooperative_yields = cooperative;
  // Declared outside the `try` so that the lines written before a stop are still there for the
  // handler to return.
  PyOut out;
  try {
    const auto& items = f.program().items;
    // `i + 1 < size` leaves the last item out and stays right for an empty program, where `size()
    // - 1` would wrap around, the type being unsigned. With two items only item 0 is written here.
    for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, out);
    // Only this item goes through the lowering under test. It has to be an expression, so a source
    // whose last item is a declaration does not fit these tables.
    emit_statement_lowered_expr_to_target(f.last(), "t", f.ctx, 4, out);
  } catch (Stop& stop) {
    // The partial text stands before the "!", so an expected string that begins with "!" also
    // asserts that nothing was written before the refusal. Only `Stop` is turned into text;
    // another exception leaves the function and fails the test.
    return out.text() + "!" + describe(stop.error);
  }
  return out.text();
}

// Each row gives a name, a source and the exact text wanted, compared whole, so indentation,
// temporary numbers and trailing `# name` notes all count.
void expect_lowered(const std::vector<Case>& cases) {
  // EXPECT_EQ does not end the test, so one run reports every row that differs, with its name and
  // source to tell them apart.
  for (const Case& c : cases) EXPECT_EQ(lowered(c.source), c.want) << c.name << "\n" << c.source;
}

// In the expected text a source name becomes `_q_` and its bytes in hex, so `xs` is `_q_7873`, and
// a record constructor is `_qr_` with its field names, so fields a and b give `_qr_61_62`.
// Temporaries of all prefixes draw from one counter: the `.field` pipe row takes
// `__qrn_expr_value_0` and then `__qrn_pipe_value_1`. A change that takes one more temporary
// therefore renumbers the ones after it.
TEST(PyLowering, Kinds) {
  // The repeated record name keeps the place of its first `a` and the value of its last, hence
  // `_qr_61_62(3, ...)`. A template has one more text piece than values, so two interpolations
  // give "a", "b" and an empty end piece. `else if` becomes an `if` inside `else`, which leaves
  // room for statements before the second test; a Python `elif` has none. A nested lambda function
  // saves the call depth, runs its body one deeper and puts the saved depth back before returning.
  // The refused composition writes nothing, not even the `print` of its left operand.
  expect_lowered({
      {"a value needing no statements is one assignment", "a + 1",
       "    t = qrn_add(_q_61, 1, (0, 0, 5))\n"},
      {"a block: its statements, then its tail to the target", "{ let y = 1; y }",
       "    _q_79 = 1  # y\n"
       "    t = _q_79\n"},
      {"a block without a tail is unit", "{ let a = 1 }",
       "    _q_61 = 1  # a\n"
       "    t = QRN_UNIT\n"},
      {"an if without else whose branch holds statements", "if c { print(\"a\"); 1 }",
       "    if qrn_condition(_q_63, (0, 0, 22)):\n"
       "        host.print(\"a\", (0, 7, 17))\n"
       "        t = 1\n"
       "    else:\n"
       "        t = QRN_UNIT\n"},
      {"else if nests one level deeper", "if c { 1 } else if d { print(\"g\"); 2 } else { 3 }",
       "    if qrn_condition(_q_63, (0, 0, 49)):\n"
       "        t = 1\n"
       "    else:\n"
       "        if qrn_condition(_q_64, (0, 16, 49)):\n"
       "            host.print(\"g\", (0, 23, 33))\n"
       "            t = 2\n"
       "        else:\n"
       "            t = 3\n"},
      {"an index whose index needs statements: an immutable object stays inline", "let xs = [1]\nxs[{ print(\"g\"); 0 }]",
       "    _q_7873 = [1]  # xs\n"
       "    host.print(\"g\", (0, 18, 28))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_index(_q_7873, __qrn_expr_value_0, (0, 13, 34))\n"},
      {"a range without step", "0..{ print(\"g\"); 3 }",
       "    host.print(\"g\", (0, 5, 15))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    t = qrn_range(0, __qrn_expr_value_0, True, None, (0, 0, 20))\n"},
      {"a half-open range", "0..<{ print(\"g\"); 3 }",
       "    host.print(\"g\", (0, 6, 16))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    t = qrn_range(0, __qrn_expr_value_0, False, None, (0, 0, 21))\n"},
      {"unary minus is a call", "-{ print(\"g\"); 3 }",
       "    host.print(\"g\", (0, 3, 13))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    t = qrn_neg(__qrn_expr_value_0, (0, 0, 18))\n"},
      {"a .field pipe reads the pipe's temporary", "{ print(\"g\"); r } |> .x",
       "    host.print(\"g\", (0, 2, 12))\n"
       "    __qrn_expr_value_0 = _q_72\n"
       "    __qrn_pipe_value_1 = __qrn_expr_value_0\n"
       "    t = qrn_member(__qrn_pipe_value_1, \"_q_78\", \"x\", (0, 0, 23))\n"},
      {"a string's interpolation needing statements; the name before it is bound first", "\"a{x}b{{ print(\"g\"); 1 }}\"",
       "    __qrn_expr_value_0 = _q_78\n"
       "    host.print(\"g\", (0, 9, 19))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = ''.join([\"a\", qrn_render(__qrn_expr_value_0), \"b\", qrn_render(__qrn_expr_value_1)])\n"},
      {"a tagged template binds every interpolation at once", "sql\"a{x}b{{ print(\"g\"); 1 }}\"",
       "    __qrn_template_value_0 = _q_78\n"
       "    host.print(\"g\", (0, 12, 22))\n"
       "    __qrn_template_value_1 = 1\n"
       "    t = qrn_make_template(\"sql\", [\"a\", \"b\", \"\"], [__qrn_template_value_0, __qrn_template_value_1])\n"},
      {"a record keeps the last value of a repeated name", "{ a: 1, b: { print(\"g\"); 2 }, a: 3 }",
       "    host.print(\"g\", (0, 13, 23))\n"
       "    __qrn_expr_value_0 = 2\n"
       "    t = _qr_61_62(3, __qrn_expr_value_0)\n"},
      {"a map literal holding a lambda", "map { \"k\": (x) => x }",
       "    t = qrn_map_of([(\"k\", (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 11, 19))) and (_q_78)))], (0, 0, 21))\n"},
      {"a lambda whose body holds statements is a nested function", "(x) => { let y = x; y }",
       "    def __qrn_lambda_body_0(_q_78):\n"
       "        __qrn_depth = host.call_depth\n"
       "        if __qrn_depth >= 1000:\n"
       "            host.call_depth_fault((0, 0, 23))\n"
       "        host.call_depth = __qrn_depth + 1\n"
       "        try:\n"
       "            _q_79 = _q_78  # y\n"
       "            __qrn_result = _q_79\n"
       "        except QrnReturn as __qrn_return:\n"
       "            __qrn_result = __qrn_return.value\n"
       "        except QrnFault:\n"
       "            raise\n"
       "        host.call_depth = __qrn_depth\n"
       "        return __qrn_result\n"
       "    t = __qrn_lambda_body_0\n"},
      {"such a lambda with a `defer` keeps its deferred actions", "(x) => { defer print(\"d\"); x }",
       "    def __qrn_lambda_body_0(_q_78):\n"
       "        __qrn_depth = host.call_depth\n"
       "        if __qrn_depth >= 1000:\n"
       "            host.call_depth_fault((0, 0, 30))\n"
       "        host.call_depth = __qrn_depth + 1\n"
       "        __qrn_defers = []\n"
       "        try:\n"
       "            __qrn_defer_mark_1 = len(__qrn_defers)\n"
       "            try:\n"
       "                __qrn_defers.append(lambda: host.print(\"d\", (0, 15, 25)))\n"
       "                __qrn_result = _q_78\n"
       "                while len(__qrn_defers) > __qrn_defer_mark_1: qrn_run_defer(host, __qrn_defers.pop())\n"
       "            except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "                while len(__qrn_defers) > __qrn_defer_mark_1: qrn_run_defer(host, __qrn_defers.pop())\n"
       "                raise\n"
       "            except QrnFault:\n"
       "                raise\n"
       "        except QrnReturn as __qrn_return:\n"
       "            __qrn_result = __qrn_return.value\n"
       "        except QrnFault:\n"
       "            raise\n"
       "        while __qrn_defers: qrn_run_defer(host, __qrn_defers.pop())\n"
       "        host.call_depth = __qrn_depth\n"
       "        return __qrn_result\n"
       "    t = __qrn_lambda_body_0\n"},
      {"a composition needing statements is refused", "{ print(\"g\"); f } >> h",
       "!QRN6PY0001: unsupported statement-lowered expression shape at 0..22"},
  });
}

// Python runs the statements of a later operand before it evaluates the final expression, so an
// earlier operand that has effects, or whose value could change, must be put in a temporary first.
// In the mutable row k is 0, the left side is saved as 0, the block then makes k 1, and the sum is
// 0 + 1 = 1; reading k in the last line would give 2.
TEST(PyLowering, OrderOfEffects) {
  // The temporary for an operand is numbered before its own statements are written: the right side
  // of `k + { k += 1; 1 }` holds number 1 while the assignment inside it uses 2 and 3. In the list
  // row the final `print("f")` can stay inline, because Python evaluates the list after the lines
  // above it and so still prints "g" before "f".
  expect_lowered({
      {"an earlier call is bound before a later operand's statements", "print(\"f\") + { print(\"g\"); 1 }",
       "    __qrn_expr_value_0 = host.print(\"f\", (0, 0, 10))\n"
       "    host.print(\"g\", (0, 15, 25))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_add(__qrn_expr_value_0, __qrn_expr_value_1, (0, 0, 30))\n"},
      {"a mutable binding is read before the later statements change it", "let mut k = 0\nk + { k += 1; 1 }",
       "    _q_6b = 0  # k\n"
       "    __qrn_expr_value_0 = _q_6b\n"
       "    __qrn_assign_current_2 = _q_6b\n"
       "    __qrn_assign_next_3 = qrn_add(__qrn_assign_current_2, 1, (0, 20, 26))\n"
       "    _q_6b = __qrn_assign_next_3\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_add(__qrn_expr_value_0, __qrn_expr_value_1, (0, 14, 31))\n"},
      {"literals and immutable bindings stay inline; operands after the last lowered one too", "let k = 2\n[1, k, { print(\"g\"); 3 }, print(\"f\")]",
       "    _q_6b = 2  # k\n"
       "    host.print(\"g\", (0, 19, 29))\n"
       "    __qrn_expr_value_0 = 3\n"
       "    t = [1, _q_6b, __qrn_expr_value_0, host.print(\"f\", (0, 36, 46))]\n"},
  });
}

// The mark is the length of `__qrn_defers` on entry, and the block pops only what lies above it,
// leaving the entries of outer blocks alone. With two defers the list holds g and h above the
// mark, so h runs first and g second, both after the tail value has been assigned. Return, break
// and continue travel as exceptions and run the same loop before being raised again; the QrnFault
// branch raises without running it.
TEST(PyLowering, BlocksAndShortCircuits) {
  expect_lowered({
      {"two defers and a normal exit run through one mark", "{ defer print(\"g\"); defer print(\"h\"); 1 }",
       "    __qrn_defer_mark_0 = len(__qrn_defers)\n"
       "    try:\n"
       "        __qrn_defers.append(lambda: host.print(\"g\", (0, 8, 18)))\n"
       "        __qrn_defers.append(lambda: host.print(\"h\", (0, 26, 36)))\n"
       "        t = 1\n"
       "        while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "    except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "        while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "        raise\n"
       "    except QrnFault:\n"
       "        raise\n"},
      {"a defer in a nested block marks only that block", "{ let a = { defer print(\"g\"); 1 }; a }",
       "    __qrn_defer_mark_0 = len(__qrn_defers)\n"
       "    try:\n"
       "        __qrn_defers.append(lambda: host.print(\"g\", (0, 18, 28)))\n"
       "        _q_61 = 1\n"
       "        while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "    except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "        while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "        raise\n"
       "    except QrnFault:\n"
       "        raise\n"
       "    t = _q_61\n"},
      {"and: the right side only in the branch that needs it", "a && { print(\"g\"); b }",
       "    __qrn_lazy_lhs_0 = _q_61\n"
       "    if qrn_logical_operand(__qrn_lazy_lhs_0, (0, 0, 22)):\n"
       "        host.print(\"g\", (0, 7, 17))\n"
       "        __qrn_expr_value_1 = _q_62\n"
       "        t = __qrn_expr_value_1\n"
       "    else:\n"
       "        t = False\n"},
      {"or", "a || { print(\"g\"); b }",
       "    __qrn_lazy_lhs_0 = _q_61\n"
       "    if qrn_logical_operand(__qrn_lazy_lhs_0, (0, 0, 22)):\n"
       "        t = True\n"
       "    else:\n"
       "        host.print(\"g\", (0, 7, 17))\n"
       "        __qrn_expr_value_1 = _q_62\n"
       "        t = __qrn_expr_value_1\n"},
      {"??: a temporary even for a plain name", "a ?? { print(\"g\"); b }",
       "    __qrn_coalesce_lhs_0 = _q_61\n"
       "    if isinstance(__qrn_coalesce_lhs_0, Some):\n"
       "        t = __qrn_coalesce_lhs_0.value\n"
       "    elif __qrn_coalesce_lhs_0 is None or __qrn_coalesce_lhs_0 is QRN_NULL:\n"
       "        host.print(\"g\", (0, 7, 17))\n"
       "        __qrn_expr_value_1 = _q_62\n"
       "        t = __qrn_expr_value_1\n"
       "    else:\n"
       "        t = __qrn_coalesce_lhs_0\n"},
  });
}

// The subject goes into a temporary first, so its effects happen once however many cases test it.
// A guard that is a single expression can join its pattern test with `and` in an `if`/`elif`
// chain, and a false guard simply moves on to the next case.
TEST(PyLowering, Match) {
  // A guard with statements fits no `elif`, so each case becomes its own `if` under a done flag.
  // The pattern's names are bound before the guard because the guard may read them, as `x` is
  // here. The flag is set only after the guard holds: a false guard leaves it False and the next
  // case is tried, a true one sets it, assigns 1 to `t` and makes the later blocks skip, the
  // impossible-match line included.
  expect_lowered({
      {"guards without statements: one chain, the fallback even after a wildcard", "match { print(\"g\"); v } {\n  case 1 if ok => { print(\"h\"); 2 }\n  case _ => 3\n}",
       "    host.print(\"g\", (0, 8, 18))\n"
       "    __qrn_match_0 = _q_76\n"
       "    if (qrn_eq(__qrn_match_0, 1, (0, 33, 34)) and qrn_case_guard(_q_6f6b, (0, 38, 40))):\n"
       "        host.print(\"h\", (0, 46, 56))\n"
       "        t = 2\n"
       "    elif True:\n"
       "        t = 3\n"
       "    else:\n"
       "        t = qrn_impossible_match(__qrn_match_0, (0, 0, 77))\n"},
      {"a guard with statements: the flagged form, the guard after the bindings", "match v {\n  case x if { print(\"g\"); x } => 1\n  case _ => return\n}",
       "    __qrn_match_0 = _q_76\n"
       "    __qrn_match_done_1 = False\n"
       "    if not __qrn_match_done_1:\n"
       "        if True:\n"
       "            _q_78 = __qrn_match_0  # x\n"
       "            host.print(\"g\", (0, 24, 34))\n"
       "            __qrn_expr_value_2 = _q_78\n"
       "            if qrn_case_guard(__qrn_expr_value_2, (0, 22, 39)):\n"
       "                __qrn_match_done_1 = True\n"
       "                t = 1\n"
       "    if not __qrn_match_done_1:\n"
       "        if True:\n"
       "            __qrn_match_done_1 = True\n"
       "            t = qrn_return(QRN_UNIT)\n"
       "    if not __qrn_match_done_1:\n"
       "        t = qrn_impossible_match(__qrn_match_0, (0, 0, 65))\n"},
  });
}

// Calling a function for each element gives each call its own parameters, which Python's loop
// variables would not do for a closure made in the body. For an element [1, 2] the shape check
// passes, a is 1, b is 2 and 3 is appended. The check must come before the bindings, which index
// the element directly.
TEST(PyLowering, ValueCollectingFor) {
  // Without `nonlocal`, Python would take the assigned `_q_6e` for a local of the body function,
  // and its first read would fail. With xs = [2, 3] n goes 0, 2, 5 and the list is [2, 3]. A
  // Python `break` cannot leave a nested function, so the labelled one is raised as
  // QrnLoopBreak("l", 1), passes the collecting loop, and the handler for "l" assigns 1 to `t`.
  // The expected fault text is split before "5" because C++ would otherwise read the digit as part
  // of the hex escape.
  expect_lowered({
      {"the body is a function of the pattern's names, defined once before the loop and called per element", "for [a, b] in xs { a + b }",
       "    __qrn_for_iter_0 = _q_7873\n"
       "    def __qrn_for_body_2(_q_61, _q_62):\n"
       "        __qrn_result = qrn_add(_q_61, _q_62, (0, 19, 24))\n"
       "        return __qrn_result\n"
       "    t = []\n"
       "    for __qrn_for_item_1 in qrn_for_items(__qrn_for_iter_0, (0, 0, 26)):\n"
       "        qrn_for_pattern((isinstance(__qrn_for_item_1, list) and len(__qrn_for_item_1) == 2 and True and True), (0, 0, 26))\n"
       "        _q_61 = __qrn_for_item_1[0]  # a\n"
       "        _q_62 = __qrn_for_item_1[1]  # b\n"
       "        t.append(__qrn_for_body_2(_q_61, _q_62))\n"},
      {"an outer binding the body assigns is nonlocal", "let mut n = 0\nfor x in xs { n += x; x }",
       "    _q_6e = 0  # n\n"
       "    __qrn_for_iter_0 = _q_7873\n"
       "    def __qrn_for_body_2(_q_78):\n"
       "        nonlocal _q_6e\n"
       "        __qrn_assign_current_3 = _q_6e\n"
       "        __qrn_assign_next_4 = qrn_add(__qrn_assign_current_3, _q_78, (0, 28, 34))\n"
       "        _q_6e = __qrn_assign_next_4\n"
       "        __qrn_result = _q_78\n"
       "        return __qrn_result\n"
       "    t = []\n"
       "    for __qrn_for_item_1 in qrn_for_items(__qrn_for_iter_0, (0, 14, 39)):\n"
       "        _q_78 = __qrn_for_item_1  # x\n"
       "        t.append(__qrn_for_body_2(_q_78))\n"},
      {"an unlabelled break faults, a labelled one passes through", "loop 'l { let v = for x in xs { if x { break }; break 'l 1 } }",
       "    while True:\n"
       "        try:\n"
       "            __qrn_for_iter_2 = _q_7873\n"
       "            def __qrn_for_body_4(_q_78):\n"
       "                if qrn_condition(_q_78, (0, 35, 36)):\n"
       "                    raise QrnFault(\"QRN5001\", \"`break`/`continue` cannot target a value-collecting `for` (\xC2\xA7" "5)\", (0, 39, 44))\n"
       "                raise QrnLoopBreak(\"l\", 1)\n"
       "                __qrn_result = QRN_UNIT\n"
       "                return __qrn_result\n"
       "            _q_76 = []\n"
       "            for __qrn_for_item_3 in qrn_for_items(__qrn_for_iter_2, (0, 18, 60)):\n"
       "                _q_78 = __qrn_for_item_3  # x\n"
       "                _q_76.append(__qrn_for_body_4(_q_78))\n"
       "        except QrnLoopContinue as __qrn_loop_continue_0:\n"
       "            if __qrn_loop_continue_0.label is None or __qrn_loop_continue_0.label == \"l\":\n"
       "                continue\n"
       "            raise\n"
       "        except QrnLoopBreak as __qrn_loop_break_1:\n"
       "            if __qrn_loop_break_1.label is None or __qrn_loop_break_1.label == \"l\":\n"
       "                t = __qrn_loop_break_1.value\n"
       "                break\n"
       "            raise\n"},
  });
}

// Unlike in the collecting `for`, the body function is defined inside the innermost clause, after
// that clause's bindings, and takes the names of all `for` clauses as parameters. With xs = [1, 2]
// and ys = [3] the two-clause row collects [4, 5] and prints "g" twice, once for each outer
// element.
TEST(PyLowering, Comprehensions) {
  // An `if` clause puts its statements and its test inside the loop, and the append sits under the
  // test, so a rejected element adds nothing. Sets and maps are first collected in the list `t`,
  // which is replaced by the finished value after the loop has ended; the conversion line must
  // therefore stay at the outer indent. For a map the body returns a (key, value) pair.
  expect_lowered({
      {"one for clause: the pattern check, the bindings, the body function, one append", "[for x in xs => { print(\"g\"); x }]",
       "    t = []\n"
       "    __qrn_comp_iter_0 = _q_7873\n"
       "    for __qrn_comp_item_1 in qrn_for_items(__qrn_comp_iter_0, (0, 0, 34)):\n"
       "        _q_78 = __qrn_comp_item_1  # x\n"
       "        def __qrn_comp_body_2(_q_78):\n"
       "            host.print(\"g\", (0, 18, 28))\n"
       "            __qrn_expr_value_3 = _q_78\n"
       "            return __qrn_expr_value_3\n"
       "        t.append(__qrn_comp_body_2(_q_78))\n"},
      {"two for clauses nest; the inner iterable is bound anew per outer element; names outer first", "[for x in xs for y in { print(\"g\"); ys } => { x + y }]",
       "    t = []\n"
       "    __qrn_comp_iter_0 = _q_7873\n"
       "    for __qrn_comp_item_1 in qrn_for_items(__qrn_comp_iter_0, (0, 0, 54)):\n"
       "        _q_78 = __qrn_comp_item_1  # x\n"
       "        host.print(\"g\", (0, 24, 34))\n"
       "        __qrn_comp_iter_2 = _q_7973\n"
       "        for __qrn_comp_item_3 in qrn_for_items(__qrn_comp_iter_2, (0, 0, 54)):\n"
       "            _q_79 = __qrn_comp_item_3  # y\n"
       "            def __qrn_comp_body_4(_q_78, _q_79):\n"
       "                return qrn_add(_q_78, _q_79, (0, 46, 51))\n"
       "            t.append(__qrn_comp_body_4(_q_78, _q_79))\n"},
      {"an if clause's statements and test; a set built from the list", "set { for x in xs if { print(\"g\"); x } => x }",
       "    t = []\n"
       "    __qrn_comp_iter_0 = _q_7873\n"
       "    for __qrn_comp_item_1 in qrn_for_items(__qrn_comp_iter_0, (0, 0, 45)):\n"
       "        _q_78 = __qrn_comp_item_1  # x\n"
       "        host.print(\"g\", (0, 23, 33))\n"
       "        __qrn_expr_value_2 = _q_78\n"
       "        if qrn_condition(__qrn_expr_value_2, (0, 21, 38)):\n"
       "            def __qrn_comp_body_3(_q_78):\n"
       "                return _q_78\n"
       "            t.append(__qrn_comp_body_3(_q_78))\n"
       "    t = qrn_set_of(t, (0, 0, 45))\n"},
      {"a map comprehension appends entries and builds the map", "map { for x in xs => x: { print(\"g\"); x } }",
       "    t = []\n"
       "    __qrn_comp_iter_0 = _q_7873\n"
       "    for __qrn_comp_item_1 in qrn_for_items(__qrn_comp_iter_0, (0, 0, 43)):\n"
       "        _q_78 = __qrn_comp_item_1  # x\n"
       "        def __qrn_comp_body_2(_q_78):\n"
       "            host.print(\"g\", (0, 26, 36))\n"
       "            __qrn_expr_value_3 = _q_78\n"
       "            return (_q_78, __qrn_expr_value_3)\n"
       "        t.append(__qrn_comp_body_2(_q_78))\n"
       "    t = qrn_map_of(t, (0, 0, 43))\n"},
  });
}

// `if False: yield None` yields nothing, but its presence makes Python treat the function as a
// generator, so calling an arm that has no other yield does not run its body at once. The join
// gets the arms as (name, function) pairs in source order, and its results are spread into the
// record constructor in that same order. An arm takes two temporary numbers even when it uses one,
// hence arm_0, arm_2 and then values_4.
TEST(PyLowering, Concurrent) {
  // Timeouts are passed in milliseconds: 2s is 2 * 1000 and 1m is 60 * 1000. The timeout join
  // returns a flag and a value: when the flag is true the value holds the arm results and is
  // spread into the record, otherwise it is the finished `else` record and is assigned as it is.
  // The refusal spans point at the cause: 20..40 is the oversized literal, 0..37 the whole
  // expression without a timeout, and 19..34 the arm `b`. Arm `a` comes before that one, yet none
  // of its lines are written.
  expect_lowered({
      {"a join of two arms: their functions in arm order, the record of the results", "concurrent { a: 1; b: x }",
       "    def __qrn_concurrent__q_61_arm_0():  # concurrent a\n"
       "        if False:\n"
       "            yield None\n"
       "        return 1\n"
       "    def __qrn_concurrent__q_62_arm_2():  # concurrent b\n"
       "        if False:\n"
       "            yield None\n"
       "        return _q_78\n"
       "    __qrn_concurrent_values_4 = qrn_concurrent_join([(\"a\", __qrn_concurrent__q_61_arm_0), (\"b\", __qrn_concurrent__q_62_arm_2)], host)\n"
       "    t = _qr_61_62(*__qrn_concurrent_values_4)\n"},
      {"a zero timeout with one instant arm is a try, without a generator", "concurrent(timeout: 0ms) { a: 1 } else { { a: 2 } }",
       "    try:\n"
       "        __qrn_concurrent__q_61_0 = 1  # concurrent a\n"
       "        t = _qr_61(__qrn_concurrent__q_61_0)\n"
       "    except QrnFault:\n"
       "        t = _qr_61(2)\n"},
      {"a zero timeout with several instant arms is the else value alone", "concurrent(timeout: 0ms) { a: 1; b: 2 } else { { a: 0, b: 0 } }",
       "    t = _qr_61_62(0, 0)\n"},
      {"a zero timeout with an arm that calls: the timeout form with 0", "concurrent(timeout: 0ms) { a: print(\"g\") } else { { a: 0 } }",
       "    def __qrn_concurrent__q_61_arm_0():  # concurrent a\n"
       "        if False:\n"
       "            yield None\n"
       "        return host.print(\"g\", (0, 30, 40))\n"
       "    def __qrn_concurrent_else_2():\n"
       "        if False:\n"
       "            yield None\n"
       "        __qrn_concurrent_else_value_3 = _qr_61(0)\n"
       "        return __qrn_concurrent_else_value_3\n"
       "    __qrn_concurrent_joined_4, __qrn_concurrent_timeout_value_5 = qrn_concurrent_join_timeout([(\"a\", __qrn_concurrent__q_61_arm_0)], 0, __qrn_concurrent_else_2, host)\n"
       "    if __qrn_concurrent_joined_4:\n"
       "        t = _qr_61(*__qrn_concurrent_timeout_value_5)\n"
       "    else:\n"
       "        t = __qrn_concurrent_timeout_value_5\n"},
      {"2s passes 2000", "concurrent(timeout: 2s) { a: print(\"g\") } else { { a: 0 } }",
       "    def __qrn_concurrent__q_61_arm_0():  # concurrent a\n"
       "        if False:\n"
       "            yield None\n"
       "        return host.print(\"g\", (0, 29, 39))\n"
       "    def __qrn_concurrent_else_2():\n"
       "        if False:\n"
       "            yield None\n"
       "        __qrn_concurrent_else_value_3 = _qr_61(0)\n"
       "        return __qrn_concurrent_else_value_3\n"
       "    __qrn_concurrent_joined_4, __qrn_concurrent_timeout_value_5 = qrn_concurrent_join_timeout([(\"a\", __qrn_concurrent__q_61_arm_0)], 2000, __qrn_concurrent_else_2, host)\n"
       "    if __qrn_concurrent_joined_4:\n"
       "        t = _qr_61(*__qrn_concurrent_timeout_value_5)\n"
       "    else:\n"
       "        t = __qrn_concurrent_timeout_value_5\n"},
      {"1m passes 60000", "concurrent(timeout: 1m) { a: print(\"g\") } else { { a: 0 } }",
       "    def __qrn_concurrent__q_61_arm_0():  # concurrent a\n"
       "        if False:\n"
       "            yield None\n"
       "        return host.print(\"g\", (0, 29, 39))\n"
       "    def __qrn_concurrent_else_2():\n"
       "        if False:\n"
       "            yield None\n"
       "        __qrn_concurrent_else_value_3 = _qr_61(0)\n"
       "        return __qrn_concurrent_else_value_3\n"
       "    __qrn_concurrent_joined_4, __qrn_concurrent_timeout_value_5 = qrn_concurrent_join_timeout([(\"a\", __qrn_concurrent__q_61_arm_0)], 60000, __qrn_concurrent_else_2, host)\n"
       "    if __qrn_concurrent_joined_4:\n"
       "        t = _qr_61(*__qrn_concurrent_timeout_value_5)\n"
       "    else:\n"
       "        t = __qrn_concurrent_timeout_value_5\n"},
      {"an arm that assigns an outer binding declares it nonlocal", "let mut n = 0\nconcurrent { a: { n += 1; n } }",
       "    _q_6e = 0  # n\n"
       "    def __qrn_concurrent__q_61_arm_0():  # concurrent a\n"
       "        nonlocal _q_6e\n"
       "        if False:\n"
       "            yield None\n"
       "        __qrn_assign_current_2 = _q_6e\n"
       "        __qrn_assign_next_3 = qrn_add(__qrn_assign_current_2, 1, (0, 32, 38))\n"
       "        _q_6e = __qrn_assign_next_3\n"
       "        __qrn_concurrent_value_1 = _q_6e\n"
       "        return __qrn_concurrent_value_1\n"
       "    __qrn_concurrent_values_4 = qrn_concurrent_join([(\"a\", __qrn_concurrent__q_61_arm_0)], host)\n"
       "    t = _qr_61(*__qrn_concurrent_values_4)\n"},
      {"a timeout past 64 bits is refused before any line", "concurrent(timeout: 9223372036854775807m) { a: 1 } else { { a: 0 } }",
       "!QRN6PY0001: unsupported concurrent timeout at 20..40"},
      {"an else without timeout is refused", "concurrent { a: 1 } else { { a: 0 } }",
       "!QRN6PY0001: unsupported concurrent timeout at 0..37"},
      {"a timeout that is not a duration literal is refused", "concurrent(timeout: t) { a: 1 } else { { a: 0 } }",
       "!QRN6PY0001: unsupported concurrent timeout at 20..21"},
      {"a return in an arm is refused at the arm, before any line", "concurrent { a: 1; b: { return 2 } }",
       "!QRN6PY0001: unsupported `return`/? in a concurrent arm at 19..34"},
  });
}

// In cooperative code (a `concurrent` arm) a lambda whose body holds
// statements is a generator only as the twin of one that calls a
// cooperative function: a plain call of it through its binding must get its
// value, a cooperative callback calls the twin.
TEST(PyLowering, LambdasInCooperativeCode) {
  // Both programs below start with this function, so the only difference between them is whether
  // the lambda calls it.
  const std::string slow = "function slow() -> int { let mut i = 0; while i < 2 { i += 1 }; i }\n";
  // Cuts the text from a lambda's `def` up to its `return __qrn_result`. The cut matters because
  // the arm around the lambda is a generator itself, and its own `yield` would otherwise be found.
  const auto lambda_body = [](const std::string& program, size_t at) {
    // `substr` throws when it starts at npos, so a definition that was not found yields the whole
    // program, which the failure message then prints. If the closing return is missing, the length
    // is too large and `substr` stops at the end of the text.
    return at == std::string::npos ? program : program.substr(at, program.find("return __qrn_result", at) - at);
  };
  // The lambda is bound but not called, and the arm's value is 1, so what is checked is how the
  // definition itself is written.
  const std::string lone = emit_source(slow + "let r = concurrent { a: { let f = (x) => { let y = x; y }; 1 } }");
  const std::string plain = lambda_body(lone, lone.find("def __qrn_lambda_body_"));
  // A Python function with a `yield` anywhere in its body returns a generator when called, so a
  // single one here would give a plain call of `f` the wrong value. The search covers `yield from`
  // too.
  EXPECT_EQ(plain.find("yield"), std::string::npos) << plain;
  // Searched in the whole program rather than in the cut body, since the line that binds a twin
  // would stand after the function it names.
  EXPECT_EQ(lone.find("__co = __qrn_lambda_body_"), std::string::npos) << lone;
  // Here the body calls `slow`, so the lambda is written twice, first as a plain function and then
  // as the generator twin.
  const std::string both = emit_source(slow + "let r = concurrent { a: { let f = (x) => { let y = slow(); y }; 1 } }");
  // The first definition in the text is the plain one and `rfind` below takes the last one, the
  // twin; the checks depend on that order and on the program holding no other lambda with a
  // statement body.
  const std::string first = lambda_body(both, both.find("def __qrn_lambda_body_"));
  // The plain version must stay free of `yield` even though its twin exists, because ordinary
  // calls still go through it.
  EXPECT_EQ(first.find("yield"), std::string::npos) << first;
  const std::string twin = lambda_body(both, both.rfind("def __qrn_lambda_body_"));
  // The spaces in this string fix how deep the twin is nested, so putting the lambda one block
  // deeper in the program means changing them too.
  EXPECT_NE(twin.find("if False:\n                    yield None\n"), std::string::npos) << twin;
  // The call of `slow` inside the twin has to be driven with `yield from`, which passes its yields
  // on to whatever runs the arm and gives back its return value.
  EXPECT_NE(twin.find("yield from"), std::string::npos) << twin;
  // The twin also has to be bound to a name ending in `__co`, the counterpart of the check on the
  // first program, where no such binding may appear.
  EXPECT_NE(both.find("__co = __qrn_lambda_body_"), std::string::npos) << both;
}

}  // namespace
}  // namespace quarn::emit_py
