// Statements as Python lines: in the body of `run` (the entry module's
// top level), and written directly at the indent of a function body, where
// a binding is a plain local.
#include "emit_py_fixture.h"

#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

// The program's items written as statements in a block scope at indent 4:
// the lines, then "!" and the error when one stopped the writing.
std::string in_block(const std::string& source, bool cooperative = false) {
  Fixture f(source);
  // The pushed scope is what makes a `let` come out as a plain local: `let x = 1` gives `_q_78 =
  // 1` here, while the same binding at the top level of `run` is written through `globals()`.
  f.ctx.push_scope();
  // Set before any statement is written, because `while` and `loop` consult it as they write their
  // first body line.
  f.ctx.cooperative_yields = cooperative;
  // Declared outside the `try` so that the lines written before a `Stop` are still there for the
  // handler to return.
  PyOut out;
  try {
    // The items share one context and one output, so temporary numbers run on from statement to
    // statement: after `x -= 1` has taken 0 and 1, `x *= 1` takes 2 and 3. A `Stop` leaves the
    // loop, so the items after the refused one are not written.
    for (const syntax::Stmt& s : f.program().items) emit_stmt(s, f.ctx, 4, out);
  } catch (Stop& stop) {
    return out.text() + "!" + describe(stop.error);
  }
  return out.text();
}

// Sends the source through the whole-program path and keeps only the body of `run`. Text that does
// not begin with the generated header is taken as a refusal and gets a "!" in front, so a refusal
// message starts at index 1; the nesting tests rely on that when they compare `find` with 1.
std::string body(const std::string& source) {
  const std::string program = emit_source(source);
  return program.starts_with("# Generated") ? run_body(program) : "!" + program;
}

// The name serves only failure messages. The texts are `std::string` because the loop cases join
// literals with handler text built at run time.
struct Case {
  const char* name;
  std::string source, want;
};

// Each case goes through its own `in_block` call and so its own fixture, which restarts the
// temporaries at 0 and keeps bindings from leaking into the next case. A mismatch does not stop
// the cases after it.
void expect_blocks(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(in_block(c.source), c.want) << c.name << "\n" << c.source;
}

// In the expected texts a source name becomes `_q_` and the hex of its bytes, so x (0x78) is
// `_q_78` and xs is `_q_7873`. A triple is file, start and end offset: `let x: int = f` is 14
// bytes long, hence (0, 0, 14).
TEST(PyStatements, Let) {
  // Destructuring stores the value in a temporary first, so it is evaluated once however many
  // names read from it, and the shape test stands before the first index into it. Each `True` in
  // that test is the part of one plain name, which accepts whatever value it gets. Names are
  // assigned from left to right, which is why `[a, a]` still writes its first `a` before the
  // second one stops the writing.
  expect_blocks({
      {"a name", "let x = 1", "    _q_78 = 1  # x\n"},
      {"a typed name: the assignment, then the test",
       "let x: int = f",
       "    _q_78 = _q_66  # x\n    qrn_let_pattern(qrn_type_matches(_q_78, \"int\"), (0, 0, 14))\n"},
      {"a typed pattern", "let x: string | int = f",
       "    _q_78 = _q_66  # x\n    qrn_let_pattern(qrn_type_matches(_q_78, (\"union\", (\"string\", \"int\"))), (0, 0, 23))\n"},
      {"a typed let mut is never tested", "let mut x: int = f", "    _q_78 = _q_66  # x\n"},
      {"destructuring", "let [a, b] = xs",
       "    __qrn_let_value_0 = _q_7873\n"
       "    qrn_let_pattern((isinstance(__qrn_let_value_0, list) and len(__qrn_let_value_0) == 2 and True and True), "
       "(0, 0, 15))\n    _q_61 = __qrn_let_value_0[0]  # a\n    _q_62 = __qrn_let_value_0[1]  # b\n"},
      {"a name bound twice is refused after the lines before it", "let [a, a] = xs",
       "    __qrn_let_value_0 = _q_7873\n"
       "    qrn_let_pattern((isinstance(__qrn_let_value_0, list) and len(__qrn_let_value_0) == 2 and True and True), "
       "(0, 0, 15))\n    _q_61 = __qrn_let_value_0[0]  # a\n!QRN6PY0001: unsupported binding pattern at 4..10"},
      {"declarations write nothing", "type T = int\nenum E { A }\nnewtype N = int", ""},
      {"a value needing statements", "let x = { let y = 1; y }", "    _q_79 = 1  # y\n    _q_78 = _q_79\n"},
      {"refused statements", "const k = 1", "!QRN6PY0001: unsupported const statement at 0..11"},
  });
}

// The deferred call is wrapped in a lambda so that its arguments are evaluated when it runs, not
// when it is registered. Its span is that of the call without the keyword: `print("a")` covers
// bytes 6 to 16.
TEST(PyStatements, DeferAndUsing) {
  // The close stands in two places, in the handler for the three control-flow exceptions and after
  // the `try` for the normal end, so either way out closes the file once. In the first `using`
  // case the body is refused, so the text breaks off just after the `try:` line and the indent of
  // the body.
  expect_blocks({
      {"defer", "defer print(\"a\")", "    __qrn_defers.append(lambda: host.print(\"a\", (0, 6, 16)))\n"},
      {"using", "using f = h { g(f) }",
       "    __qrn_using_value_0 = _q_68\n"
       "    _q_66 = qrn_using_file(__qrn_using_value_0, (0, 0, 20))  # f\n"
       "    try:\n        !QRN6PY0001: unsupported call target at 14..15"},
      {"using closes on leaving, not on a fault", "using f = h { 1 }",
       "    __qrn_using_value_0 = _q_68\n"
       "    _q_66 = qrn_using_file(__qrn_using_value_0, (0, 0, 17))  # f\n"
       "    try:\n        1\n"
       "    except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "        qrn_file_close(_q_66, (0, 0, 17))\n        raise\n"
       "    qrn_file_close(_q_66, (0, 0, 17))\n"},
  });
}

TEST(PyStatements, Assignments) {
  expect_blocks({
      {"a name", "let mut x = 1\nx = 2", "    _q_78 = 1  # x\n    _q_78 = 2\n"},
      {"current, next, then the assignment", "let mut x = 1\nx += 1",
       "    _q_78 = 1  # x\n    __qrn_assign_current_0 = _q_78\n"
       "    __qrn_assign_next_1 = qrn_add(__qrn_assign_current_0, 1, (0, 14, 20))\n    _q_78 = __qrn_assign_next_1\n"},
      {"every compound operator",
       "let mut x = 1\nx -= 1\nx *= 1\nx /= 1\nx %= 1",
       "    _q_78 = 1  # x\n"
       "    __qrn_assign_current_0 = _q_78\n    __qrn_assign_next_1 = qrn_sub(__qrn_assign_current_0, 1, (0, 14, 20))\n"
       "    _q_78 = __qrn_assign_next_1\n"
       "    __qrn_assign_current_2 = _q_78\n    __qrn_assign_next_3 = qrn_mul(__qrn_assign_current_2, 1, (0, 21, 27))\n"
       "    _q_78 = __qrn_assign_next_3\n"
       "    __qrn_assign_current_4 = _q_78\n    __qrn_assign_next_5 = qrn_div(__qrn_assign_current_4, 1, (0, 28, 34))\n"
       "    _q_78 = __qrn_assign_next_5\n"
       "    __qrn_assign_current_6 = _q_78\n"
       "    __qrn_assign_next_7 = qrn_rem(__qrn_assign_current_6, 1, (0, 35, 41))\n"
       "    _q_78 = __qrn_assign_next_7\n"},
      {"?\?= on a name", "let mut x = 1\nx ?\?= 2", "    _q_78 = 1  # x\n!QRN6PY0001: unsupported compound assignment at 14..15"},
      {"a name that is not let mut", "let x = 1\nx = 2", "    _q_78 = 1  # x\n!QRN6PY0001: unsupported assign to immutable at 10..11"},
      {"a field", "let mut r = s\nr.n = 1",
       "    _q_72 = _q_73  # r\n    __qrn_record_rhs_0 = 1\n"
       "    _q_72 = qrn_record_update(_q_72, [(\"_q_6e\", \"n\", lambda: __qrn_record_rhs_0)], (0, 14, 21))\n"},
      {"a compound field", "let mut r = s\nr.n += 1",
       "    _q_72 = _q_73  # r\n    __qrn_record_current_0 = qrn_member(_q_72, \"_q_6e\", \"n\", (0, 14, 22))\n"
       "    __qrn_record_rhs_2 = 1\n    __qrn_record_next_1 = qrn_add(__qrn_record_current_0, __qrn_record_rhs_2, (0, 14, 22))\n"
       "    _q_72 = qrn_record_update(_q_72, [(\"_q_6e\", \"n\", lambda: __qrn_record_next_1)], (0, 14, 22))\n"},
      {"?\?= on a field", "let mut r = s\nr.n ?\?= 5",
       "    _q_72 = _q_73  # r\n    __qrn_record_current_0 = qrn_member(_q_72, \"_q_6e\", \"n\", (0, 14, 23))\n"
       "    if __qrn_record_current_0 is None or __qrn_record_current_0 is QRN_NULL:\n"
       "        __qrn_record_rhs_1 = 5\n"
       "        _q_72 = qrn_record_update(_q_72, [(\"_q_6e\", \"n\", lambda: __qrn_record_rhs_1)], (0, 14, 23))\n"},
      {"a field of an immutable record faults when run", "let r = s\nr.n = 1",
       "    _q_72 = _q_73  # r\n    qrn_immutable_assignment(\"r\", (0, 10, 17))\n"},
      {"a slot: checked before the right side", "let mut a = b\na[i] = v",
       "    _q_61 = _q_62  # a\n    __qrn_index_slot_0 = qrn_index_slot(_q_61, _q_69, (0, 14, 22))\n"
       "    qrn_index_slot_set(__qrn_index_slot_0, _q_76)\n"},
      {"a compound slot takes the operators of names", "let mut a = b\na[0][1] += 1.5",
       "    _q_61 = _q_62  # a\n"
       "    __qrn_index_slot_0 = qrn_index_slot(qrn_index(_q_61, 0, (0, 14, 18)), 1, (0, 14, 28))\n"
       "    __qrn_index_current_1 = qrn_index_slot_get(__qrn_index_slot_0)\n"
       "    __qrn_index_next_2 = qrn_add(__qrn_index_current_1, qrn_f64_from_bits(0x3ff8000000000000), (0, 14, 28))\n"
       "    qrn_index_slot_set(__qrn_index_slot_0, __qrn_index_next_2)\n"},
      {"?\?= on a slot", "let mut a = b\na[0] ?\?= 7",
       "    _q_61 = _q_62  # a\n    __qrn_index_slot_0 = qrn_index_slot(_q_61, 0, (0, 14, 24))\n"
       "    if qrn_index_slot_is_empty(__qrn_index_slot_0):\n        qrn_index_slot_set(__qrn_index_slot_0, 7)\n"},
      {"a slot of an immutable array faults when run", "let a = b\na[0] = 1",
       "    _q_61 = _q_62  # a\n    qrn_immutable_assignment(\"a\", (0, 10, 18))\n"},
      {"a member of a call", "f().x = 1", "!QRN6PY0001: unsupported assignment target at 0..5"},
      {"a member of a parenthesis", "let mut a = b\n(a).x = 1",
       "    _q_61 = _q_62  # a\n!QRN6PY0001: unsupported assignment target at 14..19"},
      {"a slot of a call", "f()[0] = 1", "!QRN6PY0001: unsupported assignment target at 0..6"},
  });
}

// Python rejects an empty suite, so a block that writes no lines, whether empty or holding only
// declarations, must get a `pass`.
TEST(PyStatements, BlocksAndIf) {
  // The mark is the length of the defer list on entry, and leaving the block pops down to it. With
  // a mark of 2 and 3 entries one action runs, and the two of the enclosing blocks stay. The
  // popping loop is written for the normal end and for the control-flow exceptions; a `QrnFault`
  // is passed on without popping, so the entries remain on the list.
  expect_blocks({
      {"an empty block", "if true { }", "    if qrn_condition(True, (0, 3, 7)):\n        pass\n"},
      {"a block with only a tail", "if true { f }", "    if qrn_condition(True, (0, 3, 7)):\n        _q_66\n"},
      {"a block of declarations alone", "if true { type T = int }",
       "    if qrn_condition(True, (0, 3, 7)):\n        pass\n"},
      {"else if chains nest", "if true { } else if false { } else { }",
       "    if qrn_condition(True, (0, 3, 7)):\n        pass\n    else:\n"
       "        if qrn_condition(False, (0, 20, 25)):\n            pass\n        else:\n            pass\n"},
      {"a block with a defer runs it on leaving",
       "if c { defer f\n g }",
       "    if qrn_condition(_q_63, (0, 3, 4)):\n        __qrn_defer_mark_0 = len(__qrn_defers)\n        try:\n"
       "            __qrn_defers.append(lambda: _q_66)\n            _q_67\n"
       "            while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "        except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "            while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n            raise\n"
       "        except QrnFault:\n            raise\n"},
      {"a defer in a nested block wraps only that block",
       "if c { if d { defer f } }",
       "    if qrn_condition(_q_63, (0, 3, 4)):\n        if qrn_condition(_q_64, (0, 10, 11)):\n"
       "            __qrn_defer_mark_0 = len(__qrn_defers)\n            try:\n"
       "                __qrn_defers.append(lambda: _q_66)\n"
       "                while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n"
       "            except (QrnReturn, QrnLoopBreak, QrnLoopContinue):\n"
       "                while len(__qrn_defers) > __qrn_defer_mark_0: qrn_run_defer(host, __qrn_defers.pop())\n                raise\n"
       "            except QrnFault:\n                raise\n"},
  });
}

TEST(PyStatements, Loops) {
  // The handlers for a loop whose `try` stands at indent 8, with A and B in place of the temporary
  // numbers. A `raise` ends each one, so a break or continue that carries a label travels on to an
  // outer loop.
  const std::string handlers_ab =
      "        except QrnLoopContinue as __qrn_loop_continue_A:\n"
      "            if __qrn_loop_continue_A.label is None:\n                continue\n            raise\n"
      "        except QrnLoopBreak as __qrn_loop_break_B:\n"
      "            if __qrn_loop_break_B.label is None:\n                break\n            raise\n";
  // Fills in the two numbers and moves the text to the wanted indent, which must be at least 8
  // because the template already has that much. `handlers(3, 4, 16)` puts 8 more spaces before
  // each line.
  const auto handlers = [&](int cont, int brk, int indent) {
    std::string h = handlers_ab;
    // The search text includes the colon to find the place where the exception is bound, but only
    // the two characters `_A` are replaced, so the colon stays.
    h.replace(h.find("_A:"), 2, "_" + std::to_string(cont));
    h.replace(h.find("_A.label"), 2, "_" + std::to_string(cont));
    h.replace(h.find("_B:"), 2, "_" + std::to_string(brk));
    h.replace(h.find("_B.label"), 2, "_" + std::to_string(brk));
    std::string out;
    size_t at = 0;
    // Copies line by line, newline included. The template has to end in a newline: without one the
    // last search would give `npos`, `end` would wrap to 0 and the loop would not finish.
    while (at < h.size()) {
      size_t end = h.find('\n', at) + 1;
      out += std::string(static_cast<size_t>(indent - 8), ' ') + h.substr(at, end - at);
      at = end;
    }
    return out;
  };
  // The numbers show when each loop takes its temporaries. `while` and `for` number their handlers
  // after the body, so a body using slot 0 leaves 1 and 2. A `loop` statement takes its value and
  // both handlers, 0 to 2, before the body, so the `while` inside `'outer` gets 3 and 4. That
  // inner `while` accepts only an unlabelled break, so `break 'outer 5` is raised again and caught
  // by the outer handler, which compares the label and stores the 5.
  expect_blocks({
      {"while: handlers numbered after the body",
       "while c { let mut k = [1]\n k[0] = 2 }",
       "    while qrn_while_condition(_q_63, (0, 6, 7)):\n        try:\n            _q_6b = [1]  # k\n"
       "            __qrn_index_slot_0 = qrn_index_slot(_q_6b, 0, (0, 27, 35))\n"
       "            qrn_index_slot_set(__qrn_index_slot_0, 2)\n" + handlers(1, 2, 8)},
      {"break and continue", "while c { break\n continue }",
       "    while qrn_while_condition(_q_63, (0, 6, 7)):\n        try:\n            raise QrnLoopBreak(None, QRN_UNIT)\n"
       "            raise QrnLoopContinue(None)\n" + handlers(0, 1, 8)},
      {"for: a name in its own scope", "for x in xs { x }",
       "    __qrn_for_iter_0 = _q_7873\n"
       "    for _q_78 in qrn_for_items(__qrn_for_iter_0, (0, 0, 17)):  # x\n        try:\n            _q_78\n" +
           handlers(1, 2, 8)},
      {"for: a typed name takes only its type", "for x: int in [y] { }",
       "    __qrn_for_iter_0 = [_q_79]\n"
       "    for _q_78 in qrn_for_items(__qrn_for_iter_0, (0, 0, 21)):  # x\n"
       "        qrn_for_pattern(qrn_type_matches(_q_78, \"int\"), (0, 0, 21))\n        try:\n            pass\n" +
           handlers(1, 2, 8)},
      {"for: the wildcard binds nothing, its variable a temporary", "for _ in xs { y }",
       "    __qrn_for_iter_0 = _q_7873\n"
       "    for __qrn_for_item_1 in qrn_for_items(__qrn_for_iter_0, (0, 0, 17)):  # _\n        try:\n"
       "            _q_79\n" +
           handlers(2, 3, 8)},
      {"for with a list pattern", "for [a] in [y] { }", "!QRN6PY0001: unsupported binding pattern at 4..7"},
      {"loop: temporaries before the body, labels and the value",
       "loop 'outer { while c { break 'outer 5 } }",
       "    while True:\n        try:\n            while qrn_while_condition(_q_63, (0, 20, 21)):\n                try:\n"
       "                    raise QrnLoopBreak(\"outer\", 5)\n" + handlers(3, 4, 16) +
           "        except QrnLoopContinue as __qrn_loop_continue_1:\n"
           "            if __qrn_loop_continue_1.label is None or __qrn_loop_continue_1.label == \"outer\":\n"
           "                continue\n            raise\n"
           "        except QrnLoopBreak as __qrn_loop_break_2:\n"
           "            if __qrn_loop_break_2.label is None or __qrn_loop_break_2.label == \"outer\":\n"
           "                __qrn_stmt_value_0 = __qrn_loop_break_2.value\n                break\n            raise\n"},
      {"break outside a loop", "break", "!QRN6PY0001: unsupported break outside loop at 0..5"},
      {"continue outside a loop", "continue", "!QRN6PY0001: unsupported continue outside loop at 0..8"},
      {"a break value needing statements: its statements before the raise", "loop { break { let a = 1; a } }",
       "    while True:\n        try:\n            _q_61 = 1  # a\n            __qrn_expr_value_3 = _q_61\n"
       "            raise QrnLoopBreak(None, __qrn_expr_value_3)\n"
       "        except QrnLoopContinue as __qrn_loop_continue_1:\n"
       "            if __qrn_loop_continue_1.label is None or __qrn_loop_continue_1.label == None:\n"
       "                continue\n            raise\n"
       "        except QrnLoopBreak as __qrn_loop_break_2:\n"
       "            if __qrn_loop_break_2.label is None or __qrn_loop_break_2.label == None:\n"
       "                __qrn_stmt_value_0 = __qrn_loop_break_2.value\n                break\n            raise\n"},
  });
  // Only `while` and `loop` yield to the scheduler in cooperative code.
  EXPECT_EQ(in_block("while c { 1 }", true).find(
                "    while qrn_while_condition(_q_63, (0, 6, 7)):\n        yield None\n        try:\n            1\n"),
            0u);
  // The yield is the first line of the loop body, ahead of the `try`, so a pass that ends early
  // through `continue` has still yielded. Comparing with 0 checks just the start of the text.
  EXPECT_EQ(in_block("loop { 1 }", true).find("    while True:\n        yield None\n        try:\n"), 0u);
  EXPECT_EQ(in_block("for x in [1] { 1 }", true).find("yield"), std::string::npos);
}

// The matched value is stored once and tested by each arm. An arm's names are assigned inside the
// arm, after its test, so `__qrn_match_0[0]` is read only once the length is known to be 1.
TEST(PyStatements, Match) {
  // A guard that needs statements cannot stand in an `elif` condition, so the chain becomes
  // separate `if not done` blocks. The flag is set after the guard has passed and before the arm's
  // body: a guard that fails leaves it False and the next case is tried, and an arm that ran keeps
  // the later ones out.
  expect_blocks({
      {"if, elif and the fallback",
       "match v {\n  case 1 => f\n  case [x] => x\n  case _ => { g }\n}",
       "    __qrn_match_0 = _q_76\n    if qrn_eq(__qrn_match_0, 1, (0, 17, 18)):\n        _q_66\n"
       "    elif (isinstance(__qrn_match_0, list) and len(__qrn_match_0) == 1 and True):\n"
       "        _q_78 = __qrn_match_0[0]  # x\n        _q_78\n"
       "    elif True:\n        _q_67\n"
       "    else:\n        qrn_impossible_match(__qrn_match_0, (0, 0, 59))\n"},
      {"a bare return arm", "match v { case _ => return }",
       "    __qrn_match_0 = _q_76\n    if True:\n        raise QrnReturn(QRN_UNIT)\n"
       "    else:\n        qrn_impossible_match(__qrn_match_0, (0, 0, 28))\n"},
      {"a guard needing statements turns every case to the done flag",
       "match v {\n  case 1 => f\n  case _ if { let a = 1; a } => g\n}",
       "    __qrn_match_0 = _q_76\n    __qrn_match_done_1 = False\n    if not __qrn_match_done_1:\n"
       "        if qrn_eq(__qrn_match_0, 1, (0, 17, 18)):\n            __qrn_match_done_1 = True\n            _q_66\n"
       "    if not __qrn_match_done_1:\n        if True:\n            _q_61 = 1  # a\n"
       "            __qrn_expr_value_2 = _q_61\n            if qrn_case_guard(__qrn_expr_value_2, (0, 36, 52)):\n"
       "                __qrn_match_done_1 = True\n                _q_67\n"
       "    if not __qrn_match_done_1:\n        qrn_impossible_match(__qrn_match_0, (0, 0, 59))\n"},
  });
}

TEST(PyStatements, TheTopLevelOfRun) {
  // Module-level bindings are globals; a binding of a block there is a local
  // of `run` and always scope-suffixed, so a global of the same name, made
  // before or after, stays visible.
  EXPECT_EQ(body("if c { let y = 1 }\nlet y = 2\nprint(\"{y}\")"),
            "        if qrn_condition(_q_63, (0, 3, 4)):\n            _q_79__s1 = 1  # y\n"
            "        globals()[\"_q_79\"] = 2  # y\n"
            "        host.print(''.join([qrn_render(_q_79)]), (0, 29, 41))\n");
  // Python treats a name assigned anywhere in a function as local to all of it. If the loop
  // variable were plain `_q_69`, the final `i` would read the loop's 1 instead of the global 7;
  // with `_q_69__s1` it reads 7, which becomes the program's value.
  EXPECT_EQ(body("let i = 7\nfor i in [1] { }\ni"),
            "        globals()[\"_q_69\"] = 7  # i\n        __qrn_for_iter_0 = [1]\n"
            "        for _q_69__s1 in qrn_for_items(__qrn_for_iter_0, (0, 10, 26)):  # i\n"
            "            try:\n                pass\n"
            "            except QrnLoopContinue as __qrn_loop_continue_1:\n"
            "                if __qrn_loop_continue_1.label is None:\n                    continue\n                raise\n"
            "            except QrnLoopBreak as __qrn_loop_break_2:\n"
            "                if __qrn_loop_break_2.label is None:\n                    break\n                raise\n"
            "        __qrn_value = _q_69\n");
  // The assignment inside the loop goes through `globals()` too, since a plain `_q_74 = ...` would
  // make the name a local of `run` and the condition above it would fail on an unassigned local.
  // The two assignment temporaries come first, so the handlers are numbered 2 and 3.
  EXPECT_EQ(body("let mut t = 0\nwhile t < 3 { t += 1 }"),
            "        globals()[\"_q_74\"] = 0  # t\n        while qrn_while_condition(qrn_lt(_q_74, 3, (0, 20, 25)), (0, 20, 25)):\n"
            "            try:\n                __qrn_assign_current_0 = globals()[\"_q_74\"]\n"
            "                __qrn_assign_next_1 = qrn_add(__qrn_assign_current_0, 1, (0, 28, 34))\n"
            "                globals()[\"_q_74\"] = __qrn_assign_next_1\n"
            "            except QrnLoopContinue as __qrn_loop_continue_2:\n"
            "                if __qrn_loop_continue_2.label is None:\n                    continue\n                raise\n"
            "            except QrnLoopBreak as __qrn_loop_break_3:\n"
            "                if __qrn_loop_break_3.label is None:\n                    break\n                raise\n");
  // A top-level typed `let` writes no test; a destructuring one assigns
  // each name's global.
  EXPECT_EQ(body("let x: int = 1\nlet [a, ..r] = xs"),
            "        globals()[\"_q_78\"] = 1  # x\n        __qrn_let_value_0 = _q_7873\n"
            "        qrn_let_pattern((isinstance(__qrn_let_value_0, list) and len(__qrn_let_value_0) >= 1 and True and "
            "True), (0, 15, 32))\n"
            "        globals()[\"_q_61\"] = __qrn_let_value_0[0]  # a\n"
            "        globals()[\"_q_72\"] = __qrn_let_value_0[1:]  # r\n");
  // Unlike `in_block`, the whole-program path gives the refusal alone, without the lines written
  // before it.
  EXPECT_EQ(body("let [a, a] = xs"), "!QRN6PY0001: unsupported binding pattern at 4..10");
  // A `loop` as a value, and one whose value is traced.
  EXPECT_EQ(body("let v = loop { break 1 }").find("        while True:\n            try:\n                raise QrnLoopBreak("),
            0u);
  // The break value goes straight into the global of `v`, with no statement-value temporary in
  // between.
  EXPECT_NE(body("let v = loop { break 1 }").find("                    globals()[\"_q_76\"] = __qrn_loop_break_1.value\n"),
            std::string::npos);
  // As the last item, the loop supplies the program's value, so its break value lands in
  // `__qrn_value`.
  EXPECT_NE(body("loop { break 1 }").find("                    __qrn_value = __qrn_loop_break_1.value\n"),
            std::string::npos);
}

TEST(PyStatements, NestingPastWhatPythonReadsIsDeclined) {
  // Repeats the opening n times around the inner text and closes it as often: `nested("if c {", 2,
  // "1")` is `if c { if c { 1 } }`.
  const auto nested = [](const std::string& open, int n, const std::string& inside) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open + " ";
    s += inside;
    for (int i = 0; i < n; ++i) s += " }";
    return s;
  };
  const std::string decline = "QRN6PY0001: unsupported nesting deeper than Python allows";
  // Nine loops inside `run` reach CPython's 20 static blocks; a tenth does not fit.
  EXPECT_EQ(body(nested("while c {", 9, "1")).find(decline), std::string::npos);
  // Each loop writes a `while` and a `try` inside it, two blocks a level, so nine loops account
  // for 18 of the 20, on top of what encloses them in `run`.
  EXPECT_EQ(body(nested("while c {", 10, "1")).find(decline), 1u);
  EXPECT_EQ(body(nested("loop {", 10, "break")).find(decline), 1u);
  // `if` blocks take no static block but an indentation level each.
  EXPECT_EQ(body(nested("if c {", 97, "1")).find(decline), std::string::npos);
  // Lines of `run` start at 8 spaces, two levels in. 97 nested `if` blocks put the innermost line
  // at level 99, and one more makes it 100, which CPython's tokenizer rejects.
  EXPECT_EQ(body(nested("if c {", 98, "1")).find(decline), 1u);
  std::string chain = "if c { 1 }";
  // The chain is flat in the source, but each `else if` is written as an `if` inside an `else`,
  // one level deeper than the last, so 200 links pass the indentation limit as well.
  for (int i = 0; i < 200; ++i) chain += " else if c { 1 }";
  EXPECT_EQ(body(chain).find(decline), 1u);
  // A `match` statement of a few thousand arms is past what CPython compiles.
  std::string arms;
  for (int i = 0; i < 2001; ++i) arms += "  case " + std::to_string(i) + " => 1\n";
  // The arms become one flat `elif` chain, so here their number is the limit and not the depth.
  // The trailing `1` takes the place of the program's value, which leaves the `match` a plain
  // statement.
  EXPECT_EQ(body("match v {\n" + arms + "}\n1").find(decline), 1u);
}

TEST(PyStatements, BindingNames) {
  // The source mixes the ways a name can be bound: shorthand fields, nested lists, a rest, an
  // alternative, and exported and constant declarations.
  Fixture f(
      "let Point { x, y: [a, ..rest] } = p\nexport function f() -> int { 1 }\nexport let [b, c] = xs\n"
      "const k = 1\nlet { m: Some(n) | None } = q\nprint(\"x\")");
  TextSet names;
  for (const syntax::Stmt& s : f.program().items) collect_stmt_binding_names(s, f.unit.source_map, names);
  // Keys followed by a pattern bind nothing themselves, so `y` and `m` are absent, and so are the
  // constructor names. `n` is collected although only one of its two alternatives binds it.
  EXPECT_EQ(names, (TextSet{"a", "b", "c", "f", "k", "n", "rest", "x"}));
}

// The generator twin of a function a `concurrent` arm calls: a lambda the
// emitter writes around a match, an arm's names or a guard becomes a
// generator when its body drives a twin, so the lambda is made a generator
// whatever it holds and driven for its value; a deferred action, run later by
// a plain helper, calls the plain functions.
TEST(PyStatements, CooperativeLambdasAreDrivenAndDeferredActionsCallPlainFunctions) {
  const std::string head = "function coop(n: int) -> int { n + 1 }\nfunction work(n: int) -> int {\n";
  // The `concurrent` arm calling `work` is what gets its `__co` twin written; without it there
  // would be no such definition to look at.
  const std::string tail = "\n}\nlet r = concurrent { a: work(1) }\n";
  // Cuts the twin of `work` out of the program, from its `def` to the next one at the start of a
  // line. If there is no next one, `find` gives `npos` and `substr` stops at the end of the text.
  // If the twin itself is missing, the whole output is returned so that the failure message shows
  // it.
  const auto twin = [&](const std::string& body) {
    const std::string text = emit_source(head + body + tail);
    const size_t at = text.find("def _q_776f726b__co(");
    return at == std::string::npos ? text : text.substr(at, text.find("\ndef ", at + 1) - at);
  };
  // In `((yield from ()), value)[1]` the first element yields nothing but makes the lambda a
  // generator, and the index picks the value, so the surrounding `yield from` works even when the
  // value holds no yield. The deferred lambda must have no yield in it: calling it would then only
  // create a generator, and the print would not run.
  const struct {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"an arm binding a name", "match n { case x => coop(x) }",
       "(yield from (lambda __qrn_match: ((yield from ()), ((yield from (lambda _q_78: ((yield from ()), (yield from "
       "_q_636f6f70__co(host, _q_78)))[1])(__qrn_match))"},
      {"a guard reading the arm's name", "match n { case x if coop(x) > 3 => 1; case _ => 0 }",
       "(yield from (lambda _q_78: ((yield from ()), qrn_case_guard(qrn_gt((yield from _q_636f6f70__co(host, _q_78))"},
      {"a deferred action", "defer print(\"{coop(n)}\")\n0",
       "__qrn_defers.append(lambda: host.print(''.join([qrn_render(_q_636f6f70(host, _q_6e))])"},
  };
  for (const auto& c : cases) {
    const std::string text = twin(c.body);
    // The wanted texts are fragments that break off in mid-expression, so they are searched for
    // and not compared whole.
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << "\n" << text;
  }
}

}  // namespace
}  // namespace quarn::emit_py
