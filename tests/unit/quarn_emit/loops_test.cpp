// `for` loops, comprehensions and destructuring `let`: the text each form
// gives, where the names they bind are visible, and the refusals.
#include <string>

#include "emit_fixture.h"

namespace quarn::emit {
namespace {

// Closes the expected text of the cases that succeed with a full text, after the last statement's
// own output. A refused source gives just one "unsupported: ... at lo..hi" line instead, so those
// cases leave it out.
const std::string kDone = "    Ok(Value::Unit)\n";
// Output of `let xs = [1]`, the first line of many sources here. A bound name is written as `_q_`
// followed by the hexadecimal codes of its characters: x is 78 and s is 73, so xs becomes
// `_q_7873` and x alone `_q_78`. With its newline that source line is 13 characters long, which is
// why spans on the second line start at 13 or later. Changing the line shifts every later span in
// the cases that use it.
const std::string kXs = "    let _q_7873 = Value::array(vec![Value::Int(1)]);\n";

// The exit taken when an element fails the loop variable's type test or pattern. It returns from
// the enclosing Rust function, so a misfit element ends the run with an error and is not skipped.
// The half-open span covers the whole loop or comprehension, not the pattern: `for _ in [1] {}`
// fills 0..15, and a loop used as a `let` value starts at the `for`.
std::string for_fault(uint32_t lo, uint32_t hi) {
  return "return Err(fault(codes::GUARD_TYPE, \"`for` pattern did not match an element\", " + S(lo, hi) + "));";
}
// The same exit for `let`, spanning the whole statement from `let` to the end of its value. The
// literal is split before the 4 because a hexadecimal escape takes in as many hex digits as follow
// it; joined, `\xA7` and `4` would be read as one escape. The two bytes C2 A7 are the UTF-8 form
// of the section sign.
std::string let_fault(uint32_t lo, uint32_t hi) {
  return "return Err(fault(codes::GUARD_TYPE, \"`let` pattern did not match the value (\xC2\xA7"
         "4)\", " +
         S(lo, hi) + "));";
}

// A statement loop drops its body's tail with `let _ =`, while a loop used as a value pushes the
// tail into `__acc` and wraps that in an array. A typed variable first receives the element as
// `__loop`, is tested through a reference, and is then moved into its real name, so the body never
// sees an untested value.
TEST(ForEmission, StatementAndValueForms) {
  // Where a case reuses the loop's name in a later `let`, the second `_q_78` shows that the first
  // has left the scope; otherwise the `let` would redeclare it. In the value form without a tail,
  // the body's own `let` comes first and `Value::Unit` is pushed after it, so the result still has
  // one entry per element.
  run({
      {"an empty body gives an empty body and no discard", "for _ in [1] {}\nlet y = 1\n",
       "    for _ in for_items(&(Value::array(vec![Value::Int(1)])), " + S(0, 15) + ")? { tick().await;  }\n"
       "    let _q_79 = Value::Int(1);\n" + kDone},
      {"a statement loop evaluates its body's tail and discards it; the name leaves the scope after it",
       "let xs = [1]\nfor x in xs { x }\nlet x = 2\n",
       kXs + "    for _q_78 in for_items(&(_q_7873.clone()), " + S(13, 30) + ")? { tick().await; let _ = _q_78.clone();  }\n"
       "    let _q_78 = Value::Int(2);\n" + kDone},
      {"a value-form loop without a tail gathers a unit per element", "let xs = [1]\nlet v = for x in xs { let y = x }\n",
       kXs + "    let _q_76 = { let mut __acc = Vec::new(); for _q_78 in for_items(&(_q_7873.clone()), " + S(21, 46) +
           ")? { tick().await;     let _q_79 = _q_78.clone();\ngrow_push(&mut __acc, Value::Unit)?; } Value::array(__acc) };\n" + kDone},
      {"a typed loop variable is tested before the body runs", "let xs = [1]\nfor v: int in xs { v }\nlet y = 1\n",
       kXs + "    for __loop in for_items(&(_q_7873.clone()), " + S(13, 35) +
           ")? { tick().await; let _q_76 = { if matches!(&__loop, Value::Int(_)) { __loop } else { " + for_fault(13, 35) +
           " } }; let _ = _q_76.clone();  }\n    let _q_79 = Value::Int(1);\n" + kDone},
      {"type-test binders start at 0", "let xs = [[1]]\nlet ys = for v: Array<int> in xs { v }\n",
       "    let _q_7873 = Value::array(vec![Value::array(vec![Value::Int(1)])]);\n"
       "    let _q_7973 = { let mut __acc = Vec::new(); for __loop in for_items(&(_q_7873.clone()), " + S(24, 53) +
           ")? { tick().await; let _q_76 = { if (match &__loop { Value::Array(__tt0) => __tt0.borrow().iter().all(|__v0| "
           "matches!(__v0, Value::Int(_))), _ => false }) { __loop } else { " + for_fault(24, 53) +
           " } }; grow_push(&mut __acc, _q_76.clone())?; } Value::array(__acc) };\n" + kDone},
  });
}

// A loop whose value is gathered does not count as a loop for `break` and `continue`, even when a
// `while` surrounds it. A statement loop nested in its body does count again, and leaving that
// inner loop still lets the outer one push its tail.
TEST(ForEmission, LoopControlAndRefusals) {
  // Control refusals point at the keyword itself: in the first case 13 characters of `let xs` line
  // and 22 of `let v = for x in xs { ` put `break` at 35..40. Type refusals span the variable with
  // its type, so `v: Tree<int>` takes the 12 characters 67..79.
  run({
      {"break in a value-form loop", "let xs = [1]\nlet v = for x in xs { break }\n",
       "unsupported: break outside loop at 35..40", false},
      {"continue in a value-form loop inside a while", "let xs = [1]\nwhile true { let v = for x in xs { continue } }\n",
       "unsupported: continue outside loop at 48..56", false},
      {"continue in a comprehension's element", "let xs = [1]\nlet v = [for x in xs => { continue }]\n",
       "unsupported: continue outside loop at 39..47", false},
      {"a statement loop inside a value-form loop is a loop again",
       "let xs = [1]\nlet v = for x in xs {\n  for y in xs { break }\n  x\n}\n",
       kXs + "    let _q_76 = { let mut __acc = Vec::new(); for _q_78 in for_items(&(_q_7873.clone()), " + S(21, 64) +
           ")? { tick().await;     for _q_79 in for_items(&(_q_7873.clone()), " + S(37, 58) + ")? { tick().await;     break;\n }\n"
           "grow_push(&mut __acc, _q_78.clone())?; } Value::array(__acc) };\n" + kDone,
       false},
      {"a `for` ending the module stays a statement, so `break` leaves it", "for x in [1] { break }\n",
       "    for _q_78 in for_items(&(Value::array(vec![Value::Int(1)])), " + S(0, 22) + ")? { tick().await;     break;\n }\n" +
           kDone},
      {"a typed loop over a type without a run-time test", "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet xs = [1]\nfor v: Tree<int> in xs { v }\n",
       "unsupported: typed for type at 67..79", false},
      {"a typed comprehension clause over such a type", "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet xs = [1]\nlet ys = [for v: Tree<int> in xs => 1]\n",
       "unsupported: typed comprehension for type at 77..89", false},
  });
}

// The clauses of one comprehension become nested Rust loops that share a single `__cacc`, and each
// loop ticks once per element. The accumulator is declared outside the outermost loop; inside it,
// results of earlier elements would be lost.
TEST(ForEmission, Comprehensions) {
  // Both iterables and the filter report the span of the whole comprehension, 35..79 in the first
  // case, while the comparison inside the filter keeps its own, 63..68. Lists and sets gather
  // plain values; a map gathers key and value pairs, so its vector has another element type. The
  // set and map leaves can fail, hence the `?` and the span they are given.
  run({
      {"clauses nest left to right; the filter wraps the push; the names leave the scope",
       "let xs = [1]\nlet ys = [2]\nlet ps = [for x in xs for y in ys if x < y => [x, y]]\nlet x = 1\n",
       kXs + "    let _q_7973 = Value::array(vec![Value::Int(2)]);\n"
       "    let _q_7073 = { let mut __cacc: Vec<Value> = Vec::new(); for _q_78 in for_items(&(_q_7873.clone()), " +
           S(35, 79) + ")? { tick().await; for _q_79 in for_items(&(_q_7973.clone()), " + S(35, 79) +
           ")? { tick().await; if condition_bool(&(binary_value(BinaryOp::Lt, _q_78.clone(), _q_79.clone(), " + S(63, 68) +
           ")?), \"if\", " + S(35, 79) +
           ")? { grow_push(&mut __cacc, Value::array(vec![_q_78.clone(), _q_79.clone()]))?; } } } Value::array(__cacc) };\n"
           "    let _q_78 = Value::Int(1);\n" + kDone},
      {"a later clause's iterable reads an earlier clause's name", "let rows = [[1]]\nlet v = [for r in rows for x in r => x]\n",
       "    let _q_726f7773 = Value::array(vec![Value::array(vec![Value::Int(1)])]);\n"
       "    let _q_76 = { let mut __cacc: Vec<Value> = Vec::new(); for _q_72 in for_items(&(_q_726f7773.clone()), " +
           S(25, 56) + ")? { tick().await; for _q_78 in for_items(&(_q_72.clone()), " + S(25, 56) +
           ")? { tick().await; grow_push(&mut __cacc, _q_78.clone())?; } } Value::array(__cacc) };\n" + kDone},
      {"a set comprehension ends in the set leaf", "let s = set { for x in [1] => x }\n",
       "    let _q_73 = { let mut __cacc: Vec<Value> = Vec::new(); for _q_78 in for_items(&(Value::array(vec![Value::Int(1)])), " +
           S(8, 33) + ")? { tick().await; grow_push(&mut __cacc, _q_78.clone())?; } builtin_set_of(__cacc, " + S(8, 33) + ")? };\n" + kDone},
      {"a map comprehension pushes the key first", "let m = map { for x in [1] => x: 2 }\n",
       "    let _q_6d = { let mut __cacc: Vec<(Value, Value)> = Vec::new(); for _q_78 in for_items(&(Value::array(vec![Value::Int(1)])), " +
           S(8, 36) + ")? { tick().await; grow_push(&mut __cacc, (_q_78.clone(), Value::Int(2)))?; } builtin_map_of(__cacc, " + S(8, 36) +
           ")? };\n" + kDone},
  });
}

// A pattern without nested patterns or literals becomes one block that checks the value and
// returns a tuple of clones. The name tuple and the value tuple must keep the same order: names
// before the rest, names after it, then the rest itself. `__db` is a held borrow here, and the
// clones are what let the results outlive it.
TEST(DestructureEmission, FlatForms) {
  // The source line behind this text is 16 characters long with its newline, so the array cases
  // have their `let` at 16.
  const std::string xs2 = "    let _q_7873 = Value::array(vec![Value::Int(1), Value::Int(2)]);\n";
  // The record line takes 23 characters, so the record patterns start at 23.
  const std::string rec = "    let _q_72 = Value::record([(\"a\".to_string(), Value::Int(1)), (\"b\".to_string(), Value::Int(2))]);\n";
  // With a rest, an element after it is read at length minus the number after the rest, plus its
  // offset. For `[_, a, ..r, b, _]` and five elements, b is at 5 - 2 + 0 = 3 and r is the slice
  // 2..3; with four, r is empty. The `__dn < 4` test must come first, or the unsigned subtraction
  // could underflow. A lone name needs the comma in `(x,)`, since `(x)` is no tuple in Rust.
  // Record fields are tested with `contains_key` before they are indexed, and extra fields are not
  // tested for.
  run({
      {"two names, an exact length", "let xs = [1, 2]\nlet [a, b] = xs\n",
       xs2 + "    let (_q_61, _q_62) = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " +
           let_fault(16, 31) + " }; let __db = __di.borrow(); if __db.len() != 2 { " + let_fault(16, 31) +
           " } (__db[0].clone(), __db[1].clone()) };\n" + kDone,
       false},
      {"one name gives one-element tuples", "let xs = [1, 2]\nlet [a] = xs\n",
       xs2 + "    let (_q_61,) = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " +
           let_fault(16, 28) + " }; let __db = __di.borrow(); if __db.len() != 1 { " + let_fault(16, 28) +
           " } (__db[0].clone(),) };\n" + kDone,
       false},
      {"a named rest after one element", "let xs = [1, 2]\nlet [first, ..rest] = xs\n",
       xs2 + "    let (_q_6669727374, _q_72657374) = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " +
           let_fault(16, 40) + " }; let __db = __di.borrow(); let __dn = __db.len(); let _ = __dn; if __dn < 1 { " +
           let_fault(16, 40) + " } (__db[0].clone(), Value::array(__db[1..__dn - 0].to_vec())) };\n" + kDone,
       false},
      {"a bare rest only checks for an array", "let xs = [1, 2]\nlet [..] = xs\n",
       xs2 + "    let () = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " + let_fault(16, 29) +
           " }; let __db = __di.borrow(); let __dn = __db.len(); let _ = __dn; () };\n" + kDone,
       false},
      {"elements after the rest count from the end", "let xs = [1, 2]\nlet [a, .., b] = xs\n",
       xs2 + "    let (_q_61, _q_62) = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " +
           let_fault(16, 35) + " }; let __db = __di.borrow(); let __dn = __db.len(); let _ = __dn; if __dn < 2 { " +
           let_fault(16, 35) + " } (__db[0].clone(), __db[__dn - 1 + 0].clone()) };\n" + kDone,
       false},
      {"wildcards keep their places on both sides of a named rest", "let xs = [1, 2]\nlet [_, a, ..r, b, _] = xs\n",
       xs2 + "    let (_q_61, _q_62, _q_72) = { let __dv = _q_7873.clone(); let Value::Array(__di) = &__dv else { " +
           let_fault(16, 42) + " }; let __db = __di.borrow(); let __dn = __db.len(); let _ = __dn; if __dn < 4 { " +
           let_fault(16, 42) + " } (__db[1].clone(), __db[__dn - 2 + 0].clone(), Value::array(__db[2..__dn - 2].to_vec())) };\n" +
           kDone,
       false},
      {"a wildcard field must exist but binds nothing", "let r = { a: 1, b: 2 }\nlet { a, b: _ } = r\n",
       rec + "    let (_q_61,) = { let __dv = _q_72.clone(); let Value::Record(__dm) = &__dv else { " +
           let_fault(23, 42) + " }; if !(__dm.contains_key(\"a\") && __dm.contains_key(\"b\")) { " +
           let_fault(23, 42) + " } (__dm[\"a\"].clone(),) };\n" + kDone},
      {"renamed fields bind the new names", "let r = { a: 1, b: 2 }\nlet { a: x, b: y } = r\n",
       rec + "    let (_q_78, _q_79) = { let __dv = _q_72.clone(); let Value::Record(__dm) = &__dv else { " +
           let_fault(23, 45) + " }; if !(__dm.contains_key(\"a\") && __dm.contains_key(\"b\")) { " +
           let_fault(23, 45) + " } (__dm[\"a\"].clone(), __dm[\"b\"].clone()) };\n" + kDone},
  });
}

// Positions of ten and more: every index the flat forms write is a number
// of its own, before the rest, after it and in the rest's slice.
TEST(DestructureEmission, PositionsPastNine) {
  // These cases list only the fragments that matter, not the full text. Eleven names before the
  // rest and two after it need at least 13 elements; the slice starts at 11 and stops two short of
  // the end, where y and z sit at offsets 0 and 1. In the last case the rest is written first but
  // still comes last in the tuple, and its slice starts at 0.
  run_shapes({
      {"an exact length of twelve", "let xs = [1]\nlet [a, b, c, d, e, f, g, h, i, j, k, l] = xs\n",
       {"if __db.len() != 12 { ", "(__db[0].clone(), __db[1].clone(), ", "__db[9].clone(), __db[10].clone(), "
        "__db[11].clone()) };\n"}},
      {"eleven before a rest and two after it", "let xs = [1]\nlet [a, b, c, d, e, f, g, h, i, j, k, ..r, y, z] = xs\n",
       {"if __dn < 13 { ", "__db[10].clone(), __db[__dn - 2 + 0].clone(), __db[__dn - 2 + 1].clone(), "
        "Value::array(__db[11..__dn - 2].to_vec())) };\n"}},
      {"ten after a rest", "let xs = [1]\nlet [..r, a, b, c, d, e, f, g, h, i, j] = xs\n",
       {"if __dn < 10 { ", "(__db[__dn - 10 + 0].clone(), ", "__db[__dn - 10 + 9].clone(), "
        "Value::array(__db[0..__dn - 10].to_vec())) };\n"}},
  });
}

// A typed loop variable and a typed `let` of the same written type share
// the test of its shape, each over its own value and with binders from 0.
TEST(ForEmission, TypedHeadersShareTheTestOfAShape) {
  // `VALUE` marks the place of the tested expression. The search is case-sensitive, so the
  // `Value::` paths in the text do not match it.
  const std::string test_of = "(match &VALUE { Value::Array(__tt0) => __tt0.borrow().iter().all(|__v0| "
                              "matches!(__v0, Value::Int(_))), _ => false })";
  // Works on a copy, so the template can be filled again. The 5 is the length of the marker and
  // must change with it; if the marker is missing, `replace` throws on the failed search position.
  // The lambda's deduced return type is a plain string, so no reference to the local copy gets
  // out.
  auto over = [&](const std::string& value) {
    std::string t = test_of;
    return t.replace(t.find("VALUE"), 5, value);
  };
  // Both lets test `__v` and both loops test `__loop`; apart from that the four tests are the same
  // text. The fragments end at the successful branch, so the fault texts are not covered here.
  run_shapes({
      {"a let, a loop, a comprehension clause, a let again",
       "let xs = [[1]]\nlet a: Array<int> = [1]\nfor v: Array<int> in xs { v }\n"
       "let c = [for w: Array<int> in xs => w]\nlet b: Array<int> = a\n",
       {"    let _q_61 = { let __v = Value::array(vec![Value::Int(1)]); if " + over("__v") + " { __v }",
        "for __loop in for_items(&(_q_7873.clone()), " + S(39, 68) + ")? { tick().await; let _q_76 = { if " + over("__loop") +
            " { __loop }",
        "for __loop in for_items(&(_q_7873.clone()), " + S(77, 107) + ")? { tick().await; let _q_77 = { if " + over("__loop") +
            " { __loop }",
        "    let _q_62 = { let __v = _q_61.clone(); if " + over("__v") + " { __v }"}},
  });
}

// As soon as a pattern holds a nested pattern or a literal, the tests are joined in one `if let
// ... &&` chain with a single fault in its `else`. Here `__db` names the array's cell rather than
// a held borrow, so each use calls `borrow()` again.
TEST(DestructureEmission, NestedForms) {
  // The order within a chain matters: a length or `contains_key` test stands before the index that
  // relies on it, and `&&` stops at the first failure. A literal that differs takes the `else`
  // branch, but a comparison that itself fails returns through `?` with the `let`'s span. A rest
  // with a sub-pattern is first copied into a new array, which is then matched like any nested
  // list. A repeated name is refused at the pattern, 41..49.
  run({
      {"a nested list takes the pattern tests under one let-chain", "let [[a], b] = [[1], 2]\n",
       "    let (_q_61, _q_62) = { let __dv = Value::array(vec![Value::array(vec![Value::Int(1)]), Value::Int(2)]); "
       "if let Value::Array(__db) = &__dv && __db.borrow().len() == 2 && let Value::Array(__arr1) = &__db.borrow()[0] "
       "&& __arr1.borrow().len() == 1 { let _q_61 = __arr1.borrow()[0].clone(); let _q_62 = __db.borrow()[1].clone(); "
       "(_q_61, _q_62) } else { " + let_fault(0, 23) + " } };\n" + kDone,
       false},
      {"a rest with a sub-pattern; one element before it needs no length test beyond one", "let [a, ..[b]] = [1, 2]\n",
       "    let (_q_61, _q_62) = { let __dv = Value::array(vec![Value::Int(1), Value::Int(2)]); if let "
       "Value::Array(__db) = &__dv && __db.borrow().len() >= 1 && let Value::Array(__arr1) = "
       "&Value::array(__db.borrow()[1..__db.borrow().len() - 0].to_vec()) && __arr1.borrow().len() == 1 { let _q_61 = "
       "__db.borrow()[0].clone(); let _q_62 = __arr1.borrow()[0].clone(); (_q_61, _q_62) } else { " + let_fault(0, 23) +
           " } };\n" + kDone,
       false},
      {"a record with a literal field and a shorthand", "let { k: 1, v } = { k: 1, v: 2 }\n",
       "    let (_q_76,) = { let __dv = Value::record([(\"k\".to_string(), Value::Int(1)), (\"v\".to_string(), "
       "Value::Int(2))]); if let Value::Record(__dm) = &__dv && __dm.contains_key(\"k\") && values_equal(&(Value::Int(1)), "
       "&__dm[\"k\"]).map_err(|e| cmp_guard(e, " + S(0, 32) + "))? && __dm.contains_key(\"v\") { let _q_76 = "
       "__dm[\"v\"].clone(); (_q_76,) } else { " + let_fault(0, 32) + " } };\n" + kDone,
       false},
      {"a nested name repeated", "function g(xs: Array<Array<int>>) {\n let [[a], a] = xs\n }\n",
       "unsupported: same-scope redeclaration at 41..49", false},
  });
}

// Loop patterns use the same chain, but test `__loop` directly without cloning it into `__dv`
// first, so the outermost list is already `__arr1`. The names come out of the block as a tuple,
// which makes them visible to the body or to later clauses.
TEST(ForEmission, DestructuringPatterns) {
  // A literal pattern is a demand, not a filter: `for 1 in [1, 2]` would return the fault at the
  // second element. Having no names, it yields `()`. A repeated name is reported at the whole
  // loop, 0..28, or the whole comprehension, 8..34, unlike in a `let`, where the pattern alone is
  // marked.
  run({
      {"a pattern that binds nothing gives empty tuples and no binding text", "for 1 in [1] { 2 }\nlet z = 1\n",
       "    for __loop in for_items(&(Value::array(vec![Value::Int(1)])), " + S(0, 18) +
           ")? { tick().await; let () = { if values_equal(&(Value::Int(1)), &__loop).map_err(|e| cmp_guard(e, " + S(0, 18) +
           "))? {  () } else { " + for_fault(0, 18) + " } }; let _ = Value::Int(2);  }\n    let _q_7a = Value::Int(1);\n" +
           kDone,
       false},
      {"two names; the names leave with the loop", "for [x, y] in [[1, 2]] { x }\nlet x = 1\n",
       "    for __loop in for_items(&(Value::array(vec![Value::array(vec![Value::Int(1), Value::Int(2)])])), " +
           S(0, 28) + ")? { tick().await; let (_q_78, _q_79) = { if let Value::Array(__arr1) = &__loop && __arr1.borrow().len() == 2 "
           "{ let _q_78 = __arr1.borrow()[0].clone(); let _q_79 = __arr1.borrow()[1].clone(); (_q_78, _q_79) } else { " +
           for_fault(0, 28) + " } }; let _ = _q_78.clone();  }\n    let _q_78 = Value::Int(1);\n" + kDone,
       false},
      {"a repeated name is refused at the loop", "for [a, a] in [[1, 2]] { a }\nlet z = 1\n",
       "unsupported: same-scope redeclaration at 0..28", false},
      {"a comprehension clause binds one name", "let v = [for [x] in [[1]] => x]\n",
       "    let _q_76 = { let mut __cacc: Vec<Value> = Vec::new(); for __loop in for_items(&(Value::array(vec![Value::array(vec![Value::Int(1)])])), " +
           S(8, 31) + ")? { tick().await; let (_q_78,) = { if let Value::Array(__arr1) = &__loop && __arr1.borrow().len() == 1 { "
           "let _q_78 = __arr1.borrow()[0].clone(); (_q_78,) } else { " + for_fault(8, 31) +
           " } }; grow_push(&mut __cacc, _q_78.clone())?; } Value::array(__cacc) };\n" + kDone,
       false},
      {"a repeated name in a comprehension clause is refused at the comprehension", "let v = [for [a, a] in [[1]] => a]\n",
       "unsupported: same-scope redeclaration at 8..34", false},
  });
}

// Names bound by a pattern follow the rules of a plain declaration in their block. The value is
// resolved before they exist, so `let [a] = [a]` fails on the second a, at 11..12.
TEST(DestructureEmission, ScopeAndRefusals) {
  // The captured case needs the closure to stand before the `let` in the same block: `f` already
  // refers to the parameter `a` when the pattern tries to bind that name again. The spans cover
  // just the pattern, for example `{ a }` at 61..66.
  run({
      {"a name repeated in the pattern", "function g(xs: Array<int>) {\n let [a, a] = xs\n }\n",
       "unsupported: same-scope redeclaration at 34..40", false},
      {"a name the block already bound", "function g(xs: Array<int>) {\n let x = 1\n let [x] = xs\n }\n",
       "unsupported: same-scope redeclaration at 45..48", false},
      {"a name a closure of the block captured",
       "function g(a: int) -> int {\n let y = {\n let f = () => a\n let { a } = { a: 2 }\n a }\n y }\n",
       "unsupported: declaration shadows a captured binding at 61..66", false},
      {"the value does not see the names it binds", "let [a] = [a]\n", "unsupported: free identifier at 11..12",
       false},
  });
  // A name bound only by an enclosing block is shadowed.
  const std::string inner = outcome(emit_source("let xs = [1]\nlet x = 1\nlet y = { let [x] = xs\n x }\n", false));
  // The inner `_q_78` has the same spelling as the outer one, but it is declared within the braces
  // of y's block, so Rust's own scoping keeps them apart. A refusal would contain no such text and
  // would fail the search; the whole outcome is then printed.
  EXPECT_NE(inner.find("let _q_79 = {     let (_q_78,) = { let __dv = _q_7873.clone();"), std::string::npos) << inner;
}

}  // namespace
}  // namespace quarn::emit
