// Assignments: the statement each target shape and binding kind gives,
// the refusals, and the immutable fault that stands in for a path over a
// binding that is not `let mut`.
#include <string>

#include "emit_fixture.h"

namespace quarn::emit {
namespace {

// The end of a body whose last statement is an assignment. The full-text rows append it, so they
// also pin that nothing is emitted between the last statement and the result. It follows even a
// statement that has become an unconditional `return Err`.
const std::string kDone = "    Ok(Value::Unit)\n";

TEST(Assign, NamesByKindAndOperator) {
  run({
      {"= on a let mut", "let mut x = 0\nx = 1\n", "    let mut _q_78 = Value::Int(0);\n    _q_78 = Value::Int(1);\n" + kDone},
      {"a compound operator reads the name first", "let mut x = 0\nx += 1\n",
       "    let mut _q_78 = Value::Int(0);\n    _q_78 = binary_value(BinaryOp::Add, _q_78.clone(), Value::Int(1), " +
           S(14, 20) + ")?;\n" + kDone},
      {"?\?= assigns only an empty name", "let mut x = null\nx ?\?= 2\n",
       "    let mut _q_78 = Value::Null;\n    if matches!(&_q_78, Value::Null | Value::None) { _q_78 = Value::Int(2); }\n" +
           kDone,
       false},
  });
  // The closure `f` reads `c`, so `c` is kept in a cell, and each operator goes through `cell_get`
  // and `cell_set` where the rows above use the Rust variable directly. The two declarations take
  // 30 bytes, which puts `c *= 2` at 30..36.
  const std::string cell = outcome(emit_source("let mut c = 1\nlet f = () => c\nc *= 2\nc ?\?= 3\nc = 4\n", false));
  // Looks for each statement by itself, so the text of the declarations and the closure is not
  // pinned, nor is the order of the three. The `std::string(...)` around the plain literals is
  // needed because a braced list in a range `for` must have a single element type.
  for (const std::string& line :
       {"    cell_set(&_q_63, binary_value(BinaryOp::Mul, cell_get(&_q_63), Value::Int(2), " + S(30, 36) + ")?);\n",
        std::string("    if matches!(&cell_get(&_q_63), Value::Null | Value::None) { cell_set(&_q_63, Value::Int(3)); }\n"),
        std::string("    cell_set(&_q_63, Value::Int(4));\n")})
    EXPECT_NE(cell.find(line), std::string::npos) << line << "\n" << cell;
}

// A top-level `let mut` that an impl method reads lives in a top cell: each
// operator reads the name through the cell, with its own span, and stores
// through it.
TEST(Assign, TopCellsAreReadAndStoredThroughTheCell) {
  // Unlike `cell_get`, `top_cell_get` is given the name and a span and is followed by `?`, so a
  // read can fail and end the program's run there. That span covers the name alone, 79..80, while
  // the addition carries the whole statement, 79..85.
  const std::string got = outcome(emit_source(
      "record P { x: int }\nlet mut n = 0\nimpl P {\n  function get(self) -> int { n }\n}\nn += 1\nn ?\?= 2\nn = 3\n",
      false));
  // A plain `=` reads nothing, so its line has no `top_cell_get` and no span. The last entry
  // includes the closing `Ok`, which pins the store as the final statement.
  for (const std::string& line :
       {"    top_cell_set(&_q_6e, binary_value(BinaryOp::Add, top_cell_get(&_q_6e, \"n\", " + S(79, 80) +
            ")?, Value::Int(1), " + S(79, 85) + ")?);\n",
        "    if matches!(&top_cell_get(&_q_6e, \"n\", " + S(86, 87) +
            ")?, Value::Null | Value::None) { top_cell_set(&_q_6e, Value::Int(2)); }\n",
        std::string("    top_cell_set(&_q_6e, Value::Int(3));\n    Ok(Value::Unit)\n")})
    EXPECT_NE(got.find(line), std::string::npos) << line << "\n" << got;
}

// An element is written in place through the array's store, so the variable is not assigned again.
// A record path instead builds a new root with `update_fields_value` and puts that back in the
// variable.
TEST(Assign, ElementsAndPaths) {
  // The order inside each block is what these rows protect. `index_slot(...)?` comes before
  // `__ia_v`, so a failing index returns before the right side runs. `__ia_empty` is computed in a
  // `let` of its own, so the borrow of the store has ended by the time the right side runs. For a
  // record path, `__rp_root` is read after the right side, so a change the right side makes to the
  // record is not overwritten by an older copy.
  run({
      {"an element: base, index and slot before the right side", "let mut xs = [1]\nxs[0] = 2\n",
       "    let mut _q_7873 = Value::array(vec![Value::Int(1)]);\n"
       "    { let __ia_base = _q_7873.clone(); let __ia_idx = Value::Int(0); let (__ia_store, __ia_k) = "
       "index_slot(&__ia_base, &__ia_idx, " + S(17, 26) + ")?; let __ia_v = Value::Int(2); "
       "__ia_store.borrow_mut()[__ia_k] = __ia_v; }\n" + kDone},
      {"?\?= on an element runs the right side only when the slot is empty", "let mut xs = [null]\nxs[0] ?\?= 2\n",
       "    let mut _q_7873 = Value::array(vec![Value::Null]);\n"
       "    { let __ia_base = _q_7873.clone(); let __ia_idx = Value::Int(0); let (__ia_store, __ia_k) = "
       "index_slot(&__ia_base, &__ia_idx, " + S(20, 31) + ")?; let __ia_empty = matches!(&__ia_store.borrow()[__ia_k], "
       "Value::Null | Value::None); if __ia_empty { let __ia_v = Value::Int(2); __ia_store.borrow_mut()[__ia_k] = "
       "__ia_v; } }\n" + kDone,
       false},
      {"a record path rebuilds the root after the right side", "let mut r = { a: { b: 1 } }\nr.a.b = 2\n",
       "    let mut _q_72 = Value::record([(\"a\".to_string(), Value::record([(\"b\".to_string(), Value::Int(1))]))]);\n"
       "    { let __rp_v = Value::Int(2); let __rp_root = _q_72.clone(); let __rp_new = update_fields_value(&__rp_root, "
       "&[\"a\", \"b\"], __rp_v, " + S(28, 37) + ")?; _q_72 = __rp_new; }\n" + kDone},
      {"a compound record path reads the leaf before the right side", "let mut r = { n: 1 }\nr.n -= 1\n",
       "    let mut _q_72 = Value::record([(\"n\".to_string(), Value::Int(1))]);\n"
       "    { let __rp_cur = walk_fields_value(&_q_72.clone(), &[\"n\"], " + S(21, 29) + ")?; let __rp_v = Value::Int(1); "
       "let __rp_combined = binary_value(BinaryOp::Sub, __rp_cur, __rp_v, " + S(21, 29) + ")?; let __rp_root = "
       "_q_72.clone(); let __rp_new = update_fields_value(&__rp_root, &[\"n\"], __rp_combined, " + S(21, 29) +
           ")?; _q_72 = __rp_new; }\n" + kDone},
  });
  // With the root in a cell, the right side, the second read of the root and the store all stand
  // inside the `if`, so a leaf that already has a value causes no write. The declarations take 37
  // bytes, giving 37..46 for the statement.
  const std::string cell_root =
      outcome(emit_source("let mut r = { n: 1 }\nlet f = () => r\nr.n ?\?= 2\n", false));
  EXPECT_NE(cell_root.find("{ let __rp_cur = walk_fields_value(&cell_get(&_q_72), &[\"n\"], " + S(37, 46) +
                           ")?; if matches!(__rp_cur, Value::Null | Value::None) { let __rp_v = Value::Int(2); let "
                           "__rp_root = cell_get(&_q_72); let __rp_new = update_fields_value(&__rp_root, &[\"n\"], "
                           "__rp_v, " + S(37, 46) + ")?; cell_set(&_q_72, __rp_new); } }\n"),
            std::string::npos)
      << cell_root;
  // A field below an element mixes both forms: the element's record is rebuilt, then written into
  // its slot in place.
  const std::string below = outcome(emit_source("let mut xs = [{ n: 1 }]\nxs[0].n = 5\n"));
  // `index_slot` appears twice on purpose. The first call drops its result and only lets a bad
  // index fail before the right side runs; the second finds the slot afresh afterwards, as the
  // right side may have changed the array. Base and index are evaluated once and reused by both
  // calls.
  EXPECT_NE(below.find("{ let __cp_base = _q_7873.clone(); let __cp_idx = Value::Int(0); index_slot(&__cp_base, "
                       "&__cp_idx, " + S(24, 35) + ")?; let __cp_v = Value::Int(5); let (__cp_store, __cp_k) = "
                       "index_slot(&__cp_base, &__cp_idx, " + S(24, 35) + ")?; let __cp_cur = "
                       "__cp_store.borrow()[__cp_k].clone(); let __cp_new = update_fields_value(&__cp_cur, &[\"n\"], "
                       "__cp_v, " + S(24, 35) + ")?; __cp_store.borrow_mut()[__cp_k] = __cp_new; }\n"),
            std::string::npos)
      << below;
}

// The operators on the path forms the table above leaves out: each keeps
// the order of reads, right side and store, and reads and stores a root in
// a cell or a top cell through it.
TEST(Assign, PathsWithEveryOperator) {
  run_shapes({
      {"a compound element", "let mut xs = [1]\nxs[0] += 2\n",
       {"    { let __ia_base = _q_7873.clone(); let __ia_idx = Value::Int(0); let (__ia_store, __ia_k) = "
        "index_slot(&__ia_base, &__ia_idx, " + S(17, 27) + ")?; let __ia_cur = __ia_store.borrow()[__ia_k].clone(); "
        "let __ia_v = Value::Int(2); let __ia_new = binary_value(BinaryOp::Add, __ia_cur, __ia_v, " + S(17, 27) +
        ")?; __ia_store.borrow_mut()[__ia_k] = __ia_new; }\n"}},
      {"compound and ?\?= below an element", "let mut xs = [{ n: 1 }]\nxs[0].n -= 2\nxs[0].n ?\?= 3\n",
       {"    { let __cp_base = _q_7873.clone(); let __cp_idx = Value::Int(0); let __cp_old = { let (__cp_s, __cp_i) = "
        "index_slot(&__cp_base, &__cp_idx, " + S(24, 36) + ")?; let __cp_cell = __cp_s.borrow()[__cp_i].clone(); "
        "walk_fields_value(&__cp_cell, &[\"n\"], " + S(24, 36) + ")? }; let __cp_v = Value::Int(2); let __cp_comb = "
        "binary_value(BinaryOp::Sub, __cp_old, __cp_v, " + S(24, 36) + ")?; let (__cp_store, __cp_k) = "
        "index_slot(&__cp_base, &__cp_idx, " + S(24, 36) + ")?; let __cp_cur = __cp_store.borrow()[__cp_k].clone(); "
        "let __cp_new = update_fields_value(&__cp_cur, &[\"n\"], __cp_comb, " + S(24, 36) +
        ")?; __cp_store.borrow_mut()[__cp_k] = __cp_new; }\n",
        "    { let __cp_base = _q_7873.clone(); let __cp_idx = Value::Int(0); let __cp_pre = { let (__cp_s, __cp_i) = "
        "index_slot(&__cp_base, &__cp_idx, " + S(37, 50) + ")?; let __cp_cell = __cp_s.borrow()[__cp_i].clone(); "
        "walk_fields_value(&__cp_cell, &[\"n\"], " + S(37, 50) + ")? }; if matches!(__cp_pre, Value::Null | "
        "Value::None) { let __cp_v = Value::Int(3); let (__cp_store, __cp_k) = index_slot(&__cp_base, &__cp_idx, " +
        S(37, 50) + ")?; let __cp_cur = __cp_store.borrow()[__cp_k].clone(); let __cp_new = update_fields_value("
        "&__cp_cur, &[\"n\"], __cp_v, " + S(37, 50) + ")?; __cp_store.borrow_mut()[__cp_k] = __cp_new; } }\n"}},
      {"a path over a top cell",
       "record P { x: int }\nlet mut r = { a: { b: 1 } }\nimpl P {\n  function get(self) -> int { r.a.b }\n}\n"
       "r.a.b = 1\nr.a.b *= 2\nr.a.b ?\?= 3\n",
       {"    { let __rp_v = Value::Int(1); let __rp_root = top_cell_get(&_q_72, \"r\", " + S(97, 98) +
            ")?; let __rp_new = update_fields_value(&__rp_root, &[\"a\", \"b\"], __rp_v, " + S(97, 106) +
            ")?; top_cell_set(&_q_72, __rp_new); }\n",
        "    { let __rp_cur = walk_fields_value(&top_cell_get(&_q_72, \"r\", " + S(107, 108) + ")?, &[\"a\", \"b\"], " +
            S(107, 117) + ")?; let __rp_v = Value::Int(2); let __rp_combined = binary_value(BinaryOp::Mul, __rp_cur, "
            "__rp_v, " + S(107, 117) + ")?; let __rp_root = top_cell_get(&_q_72, \"r\", " + S(107, 108) +
            ")?; let __rp_new = update_fields_value(&__rp_root, &[\"a\", \"b\"], __rp_combined, " + S(107, 117) +
            ")?; top_cell_set(&_q_72, __rp_new); }\n",
        "    { let __rp_cur = walk_fields_value(&top_cell_get(&_q_72, \"r\", " + S(118, 119) + ")?, &[\"a\", \"b\"], " +
            S(118, 129) + ")?; if matches!(__rp_cur, Value::Null | Value::None) { let __rp_v = Value::Int(3); let "
            "__rp_root = top_cell_get(&_q_72, \"r\", " + S(118, 119) + ")?; let __rp_new = update_fields_value("
            "&__rp_root, &[\"a\", \"b\"], __rp_v, " + S(118, 129) + ")?; top_cell_set(&_q_72, __rp_new); } }\n"}},
      {"compound and = on a path over a cell", "let mut r = { n: 1 }\nlet f = () => r\nr.n += 1\nr.n = 2\n",
       {"    { let __rp_cur = walk_fields_value(&cell_get(&_q_72), &[\"n\"], " + S(37, 45) + ")?; let __rp_v = "
        "Value::Int(1); let __rp_combined = binary_value(BinaryOp::Add, __rp_cur, __rp_v, " + S(37, 45) +
            ")?; let __rp_root = cell_get(&_q_72); let __rp_new = update_fields_value(&__rp_root, &[\"n\"], "
            "__rp_combined, " + S(37, 45) + ")?; cell_set(&_q_72, __rp_new); }\n",
        "    { let __rp_v = Value::Int(2); let __rp_root = cell_get(&_q_72); let __rp_new = update_fields_value("
        "&__rp_root, &[\"n\"], __rp_v, " + S(46, 53) + ")?; cell_set(&_q_72, __rp_new); }\n"}},
  });
}

// Two outcomes are kept apart here: a refusal, where the emitter gives no program but
// `unsupported: ... at lo..hi`, and a program that is emitted and returns a `GUARD_IMMUTABLE`
// fault when it reaches the statement.
TEST(Assign, RefusalsAndTheImmutableFault) {
  // Builds the line expected in place of the whole assignment. `name` is the root binding, also
  // for a longer path such as `xs[0].n`, and `lo..hi` spans the full statement.
  const auto fault = [](const char* name, uint32_t lo, uint32_t hi) {
    return "    return Err(fault(codes::GUARD_IMMUTABLE, \"`" + std::string(name) +
           "` is not `let mut` and cannot be assigned\", " + S(lo, hi) + "));\n";
  };
  // Assigning a plain `let` or a parameter by name is refused at the name, 10..11 for `x`, but a
  // path over a plain `let` is emitted as the fault. That fault replaces the right side too:
  // `xs[0] = nope` gives no refusal for the unknown `nope`, while `x = nope` on a `let mut` is
  // refused at 18..22. An optional access in the target is refused even when the root is `let
  // mut`, and so is a path whose root is undeclared or a call; those spans cover the target
  // without the operator.
  run({
      {"= on a plain let is refused", "let x = 0\nx = 1\n", "unsupported: assign to immutable at 10..11", false},
      {"an unbound name", "y = 1\n", "unsupported: assignment target at 0..1", false},
      {"a path over a plain let faults when reached", "let r = { f: 0 }\nr.f = 1\n",
       "    let _q_72 = Value::record([(\"f\".to_string(), Value::Int(0))]);\n" + fault("r", 17, 24) + kDone, false},
      {"an element of a plain let faults when reached", "let xs = [0]\nxs[0] = nope\n",
       "    let _q_7873 = Value::array(vec![Value::Int(0)]);\n" + fault("xs", 13, 25) + kDone, false},
      {"a path below an element of a plain let", "let xs = [{ n: 0 }]\nxs[0].n += 1\n",
       "    let _q_7873 = Value::array(vec![Value::record([(\"n\".to_string(), Value::Int(0))])]);\n" +
           fault("xs", 20, 32) + kDone,
       false},
      {"an optional access in an element target", "let mut xs = { a: [1] }\nxs?.a[0] = 1\n",
       "unsupported: assignment target at 24..32", false},
      {"an optional access in a member target", "let mut r = { a: 1 }\nr?.a = 1\n",
       "unsupported: assignment target at 21..25", false},
      {"a path over an undeclared name", "y.f = 1\n", "unsupported: assignment target at 0..3", false},
      {"a path over a call", "function f() -> { b: int } { { b: 1 } }\nf().b = 1\n",
       "unsupported: assignment target at 40..45", false},
      {"a parameter", "function f(p: int) -> int {\n  p = 2\n  p\n}\n", "unsupported: assign to immutable at 30..31",
       false},
      {"the right side's refusal keeps its span", "let mut x = 0\nx = nope\n", "unsupported: free identifier at 18..22",
       false},
  });
}

}  // namespace
}  // namespace quarn::emit
