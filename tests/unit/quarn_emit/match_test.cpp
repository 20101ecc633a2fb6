// `match` in the entry body: the arm forms of every pattern kind, where an
// arm ends the chain, the order of bindings and guards, structured arms in
// blocks of their own, `return` arms, and the refusals with their spans.
#include <string>

#include "emit_fixture.h"

namespace quarn::emit {
namespace {

// Each row pairs a source with the Rust text expected for it; the names come out as `_q_` plus the
// hex of their characters, so `n` is `_q_6e`. The matched value is cloned once into `__scrut`, and
// the arms read that. An unguarded `_` or name needs no test, so its arm is a bare block and what
// follows is dropped before it is looked at: the interpolated literal in the first row would
// otherwise be refused. With a guard the arm can fail, so the chain still needs its closing
// FAULT_MATCH_MISS, which carries the span of the whole match, 18..52, while the comparison keeps
// its own, 40..45.
TEST(Match, ChainEnds) {
  run({
      {"an unguarded _ ends the chain: a later arm is neither emitted nor refused",
       "let n = 3\nlet a = match n {\n  case _ => 1\n  case \"a{n}\" => 2\n}\n",
       "    let _q_6e = Value::Int(3);\n    let _q_61 = { let __scrut = _q_6e.clone(); { Value::Int(1) } "
       "};\n    Ok(Value::Unit)\n", false},
      {"an unguarded name ends the chain",
       "let n = 3\nlet a = match n {\n  case x => x\n  case 1 => 2\n}\n",
       "    let _q_6e = Value::Int(3);\n    let _q_61 = { let __scrut = _q_6e.clone(); { let _q_78 = __scrut.clone(); "
       "_q_78.clone() } };\n    Ok(Value::Unit)\n", false},
      {"a guarded _ does not end it",
       "let n = 3\nlet a = match n {\n  case _ if n > 1 => 1\n}\n",
       "    let _q_6e = Value::Int(3);\n    let _q_61 = { let __scrut = _q_6e.clone(); if case_guard_bool(&(binary_value(BinaryOp::Gt, "
       "_q_6e.clone(), Value::Int(1), Span::new(FileId(0), 40, 45))?), Span::new(FileId(0), 18, 52))? { "
       "Value::Int(1) } else { return Err(fault(codes::FAULT_MATCH_MISS, \"no `case` matched and no catch-all "
       "exists (§5)\", Span::new(FileId(0), 18, 52))); } };\n    Ok(Value::Unit)\n", false},
  });
}

// A bare variant name is written as two branches with the value repeated: one for the variant, one
// binding the name when the value belongs to no such enum. A guard may use the name, so the
// binding is made inside the condition and again in the body, the first being out of scope there.
// Ranges include both ends: `-3 .. 0` tests >= -3 and <= 0. The or-pattern's alternatives hand
// back one tuple with sorted names, and the guard runs once on the alternative chosen. For [1, 2],
// `[b, a]` gives b = 1 and a = 2, the guard 2 > 0 holds, and the arm yields 2.
TEST(Match, SimpleArms) {
  run({
      {"a variant name: the variant, else a binding of a value of no such enum, else the next arm",
       "enum Color { Red, Green }\nlet n = Color.Red\nlet a = match n {\n  case Red => 1\n  case Green if "
       "true => 2\n  case _ => 3\n}\n",
       "    let _q_6e = Value::Enum { enum_id: Rc::from(\"Color\"), method_identity: None, variant: Rc::from(\"Red\"), "
       "variant_index: 0, payloads: Rc::from([] as [Value; 0]) };\n    let _q_61 = { let __scrut = _q_6e.clone(); "
       "if (matches!(&__scrut, Value::Enum { enum_id, variant, .. } if [\"Color\"].contains(&enum_id.as_ref()) "
       "&& variant.as_ref() == \"Red\")) { Value::Int(1) } else if !(matches!(&__scrut, Value::Enum { enum_id, "
       ".. } if [\"Color\"].contains(&enum_id.as_ref()))) { let _q_526564 = __scrut.clone(); Value::Int(1) "
       "} else if (matches!(&__scrut, Value::Enum { enum_id, variant, .. } if [\"Color\"].contains(&enum_id.as_ref()) "
       "&& variant.as_ref() == \"Green\")) && case_guard_bool(&(Value::Bool(true)), Span::new(FileId(0), "
       "52, 119))? { Value::Int(2) } else if (!(matches!(&__scrut, Value::Enum { enum_id, .. } if [\"Color\"].contains(&enum_id.as_ref())))) "
       "&& { let _q_477265656e = __scrut.clone(); case_guard_bool(&(Value::Bool(true)), Span::new(FileId(0), "
       "52, 119))? } { let _q_477265656e = __scrut.clone(); Value::Int(2) } else { Value::Int(3) } };\n "
       "   Ok(Value::Unit)\n"},
      {"or-pattern of literals, a guarded name, a range",
       "let n = 3\nlet a = match n {\n  case 1 | 2 => 2\n  case x if x > 1 => x\n  case -3 .. 0 => 0\n}\n",
       "    let _q_6e = Value::Int(3);\n    let _q_61 = { let __scrut = _q_6e.clone(); if let Some(()) = "
       "{ if values_equal(&(Value::Int(1)), &__scrut).map_err(|e| cmp_guard(e, Span::new(FileId(0), 18, "
       "90)))? {  Some(()) } else if values_equal(&(Value::Int(2)), &__scrut).map_err(|e| cmp_guard(e, Span::new(FileId(0), "
       "18, 90)))? {  Some(()) } else { None } } { Value::Int(2) } else if { let _q_78 = __scrut.clone(); "
       "case_guard_bool(&(binary_value(BinaryOp::Gt, _q_78.clone(), Value::Int(1), Span::new(FileId(0), "
       "58, 63))?), Span::new(FileId(0), 18, 90))? } { let _q_78 = __scrut.clone(); _q_78.clone() } else "
       "if matches!(&__scrut, Value::Int(__v) if *__v >= -3 && *__v <= 0) { Value::Int(0) } else { return "
       "Err(fault(codes::FAULT_MATCH_MISS, \"no `case` matched and no catch-all exists (§5)\", Span::new(FileId(0), "
       "18, 90))); } };\n    Ok(Value::Unit)\n", false},
      {"typed name with and without a guard",
       "let n = 3\nlet a = match n {\n  case s: string if s == \"\" => 0\n  case i: int => i\n  case _ => "
       "9\n}\n",
       "    let _q_6e = Value::Int(3);\n    let _q_61 = { let __scrut = _q_6e.clone(); if matches!(&__scrut, "
       "Value::Str(_)) && { let _q_73 = __scrut.clone(); case_guard_bool(&(binary_value(BinaryOp::Eq, _q_73.clone(), "
       "Value::str(\"\"), Span::new(FileId(0), 48, 55))?), Span::new(FileId(0), 18, 95))? } { let _q_73 "
       "= __scrut.clone(); Value::Int(0) } else if matches!(&__scrut, Value::Int(_)) { let _q_69 = __scrut.clone(); "
       "_q_69.clone() } else { Value::Int(9) } };\n    Ok(Value::Unit)\n", false},
      {"or-pattern binding names in two orders, guarded",
       "let v = [1, 2]\nlet a = match v {\n  case [b, a] | [a, b, _] if a > 0 => a\n  case _ => 0\n}\n",
       "    let _q_76 = Value::array(vec![Value::Int(1), Value::Int(2)]);\n    let _q_61 = { let __scrut "
       "= _q_76.clone(); if let Some((_q_61, _q_62)) = { let __m = if let Value::Array(__arr1) = &__scrut "
       "&& __arr1.borrow().len() == 2 { let _q_62 = __arr1.borrow()[0].clone(); let _q_61 = __arr1.borrow()[1].clone(); "
       "Some((_q_61, _q_62)) } else if let Value::Array(__arr1) = &__scrut && __arr1.borrow().len() == 3 "
       "{ let _q_61 = __arr1.borrow()[0].clone(); let _q_62 = __arr1.borrow()[1].clone(); Some((_q_61, _q_62)) "
       "} else { None }; if let Some((_q_61, _q_62)) = __m { if case_guard_bool(&(binary_value(BinaryOp::Gt, "
       "_q_61.clone(), Value::Int(0), Span::new(FileId(0), 62, 67))?), Span::new(FileId(0), 23, 88))? { "
       "Some((_q_61, _q_62)) } else { None } } else { None } } { _q_61.clone() } else { Value::Int(0) } "
       "};\n    Ok(Value::Unit)\n", false},
  });
}

// An arm here is a block giving Some(tuple of its names) or None, and None moves on to the next
// arm; a single name keeps the trailing comma that makes it a Rust tuple. A list without a rest
// needs the exact length, one with a rest at least the count of its fixed elements. A variant's
// name inside a list fails only for another variant of its enum; a value of any other kind passes.
// A payload count that differs from the pattern is a GUARD_ARITY fault, not a miss. Nominal
// records are tested by name and field, structural ones by key.
TEST(Match, StructuredArms) {
  run({
      {"Some and None",
       "let n = Some(1)\nlet a = match n {\n  case Some(x) if x > 0 => x\n  case None => 0\n  case _ => "
       "1\n}\n",
       "    let _q_6e = Value::Some(Rc::new(Value::Int(1)));\n    let _q_61 = { let __scrut = _q_6e.clone(); "
       "if let Some((_q_78,)) = { let __m = if let Value::Some(__inner) = &__scrut { let _q_78 = (**__inner).clone(); "
       "Some((_q_78,)) } else { None }; if let Some((_q_78,)) = __m { if case_guard_bool(&(binary_value(BinaryOp::Gt, "
       "_q_78.clone(), Value::Int(0), Span::new(FileId(0), 52, 57))?), Span::new(FileId(0), 24, 95))? { "
       "Some((_q_78,)) } else { None } } else { None } } { _q_78.clone() } else if let Some(()) = { if let "
       "Value::None = &__scrut {  Some(()) } else { None } } { Value::Int(0) } else { Value::Int(1) } };\n "
       "   Ok(Value::Unit)\n"},
      {"short and general list forms",
       "let n = [1]\nlet a = match n {\n  case [a, _, b] => a\n  case [a, ..b] => b\n  case [..] => n\n "
       " case [1, x] => x\n}\n",
       "    let _q_6e = Value::array(vec![Value::Int(1)]);\n    let _q_61 = { let __scrut = _q_6e.clone(); "
       "if let Some((_q_61, _q_62)) = { if let Value::Array(__items) = &__scrut && __items.borrow().len() "
       "== 3 { let __i = __items.borrow(); let __n = __i.len(); let _ = __n; let _q_61 = __i[0].clone(); "
       "let _q_62 = __i[2].clone();  Some((_q_61, _q_62)) } else { None } } { _q_61.clone() } else if let "
       "Some((_q_61, _q_62)) = { if let Value::Array(__items) = &__scrut && __items.borrow().len() >= 1 "
       "{ let __i = __items.borrow(); let __n = __i.len(); let _ = __n; let _q_61 = __i[0].clone(); let "
       "_q_62 = Value::array(__i[1..__n - 0].to_vec());  Some((_q_61, _q_62)) } else { None } } { _q_62.clone() "
       "} else if let Some(()) = { if let Value::Array(__items) = &__scrut && __items.borrow().len() >= "
       "0 { let __i = __items.borrow(); let __n = __i.len(); let _ = __n;  Some(()) } else { None } } { "
       "_q_6e.clone() } else if let Some((_q_78,)) = { if let Value::Array(__items) = &__scrut && __items.borrow().len() "
       "== 2 && values_equal(&(Value::Int(1)), &__items.borrow()[0]).map_err(|e| cmp_guard(e, Span::new(FileId(0), "
       "20, 110)))? { let _q_78 = __items.borrow()[1].clone(); Some((_q_78,)) } else { None } } { _q_78.clone() "
       "} else { return Err(fault(codes::FAULT_MATCH_MISS, \"no `case` matched and no catch-all exists (§5)\", "
       "Span::new(FileId(0), 20, 110))); } };\n    Ok(Value::Unit)\n", false},
      {"a variant's name in a list is tested, beside a literal or a name",
       "enum Color { Red }\nlet v = [Color.Red, 1]\nlet a = match v {\n  case [Red, 1] => 1\n  case [Red, "
       "x] => x\n  case _ => 0\n}\n",
       "    let _q_76 = Value::array(vec![Value::Enum { enum_id: Rc::from(\"Color\"), method_identity: None, "
       "variant: Rc::from(\"Red\"), variant_index: 0, payloads: Rc::from([] as [Value; 0]) }, Value::Int(1)]);\n "
       "   let _q_61 = { let __scrut = _q_76.clone(); if let Some(()) = { if let Value::Array(__items) = "
       "&__scrut && __items.borrow().len() == 2 && match &__items.borrow()[0] { Value::Enum { enum_id, "
       "variant, .. } if [\"Color\"].contains(&enum_id.as_ref()) => variant.as_ref() == \"Red\", _ => true } && "
       "values_equal(&(Value::Int(1)), &__items.borrow()[1]).map_err(|e| cmp_guard(e, Span::new(FileId(0), 50, "
       "117)))? {  Some(()) } else { None } } { Value::Int(1) } else if let Some((_q_78,)) = { if let "
       "Value::Array(__items) = &__scrut && __items.borrow().len() == 2 && match &__items.borrow()[0] { "
       "Value::Enum { enum_id, variant, .. } if [\"Color\"].contains(&enum_id.as_ref()) => variant.as_ref() == "
       "\"Red\", _ => true } { let _q_78 = __items.borrow()[1].clone(); Some((_q_78,)) } else { None } } { "
       "_q_78.clone() } else { Value::Int(0) } };\n    Ok(Value::Unit)\n", false},
      {"structural and nominal records",
       "record P { x: int, y: int }\nlet v = P { x: 1, y: 2 }\nlet a = match v {\n  case P { x: 0, y } => "
       "y\n  case P { x } => x\n}\nlet b = match { x: 1 } {\n  case { x } => x\n}\n",
       "    let _q_76 = { let __f0: Value = Value::Int(1); let __f1: Value = Value::Int(2); Value::nominal_record(\"P\", "
       "vec![(Rc::from(\"x\"), __f0.clone()), (Rc::from(\"y\"), __f1.clone())]) };\n    let _q_61 = { let "
       "__scrut = _q_76.clone(); if let Some((_q_79,)) = { if __scrut.is_nominal_record(\"P\") && __scrut.nominal_field(\"x\").is_some() "
       "&& values_equal(&(Value::Int(0)), &(*__scrut.nominal_field(\"x\").unwrap())).map_err(|e| cmp_guard(e, "
       "Span::new(FileId(0), 61, 118)))? && __scrut.nominal_field(\"y\").is_some() { let _q_79 = (*__scrut.nominal_field(\"y\").unwrap()).clone(); "
       "Some((_q_79,)) } else { None } } { _q_79.clone() } else if let Some((_q_78,)) = { if __scrut.is_nominal_record(\"P\") "
       "&& __scrut.nominal_field(\"x\").is_some() { let _q_78 = (*__scrut.nominal_field(\"x\").unwrap()).clone(); "
       "Some((_q_78,)) } else { None } } { _q_78.clone() } else { return Err(fault(codes::FAULT_MATCH_MISS, "
       "\"no `case` matched and no catch-all exists (§5)\", Span::new(FileId(0), 61, 118))); } };\n    let "
       "_q_62 = { let __scrut = Value::record([(\"x\".to_string(), Value::Int(1))]); if let Some((_q_78,)) "
       "= { if let Value::Record(__map) = &__scrut && __map.contains_key(\"x\") { let _q_78 = __map[\"x\"].clone(); "
       "Some((_q_78,)) } else { None } } { _q_78.clone() } else { return Err(fault(codes::FAULT_MATCH_MISS, "
       "\"no `case` matched and no catch-all exists (§5)\", Span::new(FileId(0), 127, 163))); } };\n    "
       "Ok(Value::Unit)\n", false},
      {"enum payloads, a nested Some; a bare variant",
       "enum T { Pair(int, Option<int>), Dot }\nlet v = T.Dot\nlet a = match v {\n  case Pair(a, Some(b)) "
       "=> a\n  case Dot => 0\n  case _ => 1\n}\n",
       "    let _q_76 = Value::Enum { enum_id: Rc::from(\"T\"), method_identity: None, variant: Rc::from(\"Dot\"), "
       "variant_index: 1, payloads: Rc::from([] as [Value; 0]) };\n    let _q_61 = { let __scrut = _q_76.clone(); "
       "if let Some((_q_61, _q_62)) = { if (match &__scrut { Value::Enum { enum_id, variant, payloads, .. "
       "} if [\"T\"].contains(&enum_id.as_ref()) && variant.as_ref() == \"Pair\" => { if payloads.len() "
       "!= 2 { return Err(fault(codes::GUARD_ARITY, format!(\"enum variant `Pair` pattern takes {} subpattern{}\", "
       "payloads.len(), if payloads.len() == 1 { \"\" } else { \"s\" }), Span::new(FileId(0), 61, 131))); "
       "} true }, _ => false }) && let Value::Enum { payloads: __epayloads1, .. } = &__scrut && let Value::Some(__inner2) "
       "= &__epayloads1[1] { let _q_61 = __epayloads1[0].clone(); let _q_62 = (**__inner2).clone(); Some((_q_61, "
       "_q_62)) } else { None } } { _q_61.clone() } else if (matches!(&__scrut, Value::Enum { enum_id, variant, "
       ".. } if [\"T\"].contains(&enum_id.as_ref()) && variant.as_ref() == \"Dot\")) { Value::Int(0) } else "
       "if !(matches!(&__scrut, Value::Enum { enum_id, .. } if [\"T\"].contains(&enum_id.as_ref()))) { let "
       "_q_446f74 = __scrut.clone(); Value::Int(0) } else { Value::Int(1) } };\n    Ok(Value::Unit)\n", false},
  });
}

// The body runs in an inner async block, so a `return` arm ends that block and its value still
// reaches `__ret` and the check against the declared type. With n = 1 the arm gives Int(5), which
// passes. With n = 2 the bare `return` gives Unit, which is no Int, so the call ends in a
// GUARD_TYPE fault at 22..25, the span of the result type. The `_` arm has no condition, so no
// FAULT_MATCH_MISS branch follows it.
TEST(Match, ReturnArms) {
  run({
      {"a return arm leaves the function",
       "function f(n: int) -> int {\n  match n {\n    case 1 => return 5\n    case _ => return\n  }\n}\n",
       "    let _q_66 = top_cell_of(&cx);\n    top_cell_set(&_q_66, Value::Closure(Rc::new(EmittedClosure { call: "
       "|cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { let _ = &cx; let mut __args = "
       "args.into_iter(); let _q_6e = __args.next().expect(\"arity checked at the call site\"); if !matches!(&_q_6e, "
       "Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", "
       "Span::new(FileId(0), 14, 17))); } let __ret: Value = async move { Ok::<Value, RtError>({ { let __scrut "
       "= _q_6e.clone(); if values_equal(&(Value::Int(1)), &__scrut).map_err(|e| cmp_guard(e, Span::new(FileId(0), "
       "30, 87)))? { return Ok(Value::Int(5)) } else { return Ok(Value::Unit) } } }) }.await?; if !matches!(&__ret, "
       "Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"return value does not match the declared "
       "type (§6)\", Span::new(FileId(0), 22, 25))); } Ok(__ret) }) }, params: &[\"n\"], defaults: Vec::new(), "
       "variadic: false }.named(\"f\"))));\n    Ok(Value::Unit)\n", false},
  });
}

// Spans count from 0, newlines included, and exclude their end. In most rows `let n = 3` and its
// newline take 10 characters, the match starts at 18 and the first pattern at 35, so the six
// characters of "a{n}" with its quotes give 35..41. Where a refusal points depends on who finds
// it: a name bound twice inside an or-pattern is reported at that pattern, 35..50, but in a plain
// list arm at the whole match, 18..62. For a nested pattern the inner span is used: `Some([` moves
// the start from 35 to 41. Editing a source shifts these numbers.
TEST(Match, Refusals) {
  run({
      {"interpolated literal at the pattern",
       "let n = 3\nlet a = match n {\n  case \"a{n}\" => 1\n  case _ => 2\n}\n",
       "unsupported: interpolation in pattern literal at 35..41", false},
      {"range endpoint at the pattern",
       "let n = 3\nlet a = match n {\n  case 1.5 .. 2 => 1\n  case _ => 2\n}\n",
       "unsupported: range pattern endpoint shape at 35..43", false},
      {"a type with no test at the pattern",
       "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet n = 3\nlet a = match n {\n  case f: Tree<int> => 1\n  case _ => 2\n}\n",
       "unsupported: typed pattern type at 85..97", false},
      {"or alternatives with different names at the pattern",
       "let n = 3\nlet a = match n {\n  case [x] | [y] => 1\n  case _ => 2\n}\n",
       "unsupported: or-pattern alternatives bind different names at 35..44", false},
      {"an or alternative binding a name twice at the pattern",
       "let n = 3\nlet a = match n {\n  case [x, x] | [x, x] => 1\n  case _ => 2\n}\n",
       "unsupported: same-scope redeclaration at 35..50", false},
      {"a structured arm binding a name twice: at the match, after its value",
       "let n = 3\nlet a = match n {\n  case [x, x] => 1\n  case _ => 2\n}\n",
       "unsupported: same-scope redeclaration at 18..62", false},
      {"constructor shapes",
       "let n = 3\nlet a = match n {\n  case Some(a, b) => 1\n  case _ => 2\n}\n",
       "unsupported: constructor pattern shape at 35..45", false},
      {"None with a sub-pattern",
       "let n = 3\nlet a = match n {\n  case None(x) => 1\n  case _ => 2\n}\n",
       "unsupported: constructor pattern shape at 35..42", false},
      {"a constructor nothing declares",
       "let n = 3\nlet a = match n {\n  case Nope(x) => 1\n  case _ => 2\n}\n",
       "unsupported: constructor pattern at 35..42", false},
      {"a nested refusal carries the nested span",
       "let n = 3\nlet a = match n {\n  case Some([1.5 .. 2]) => 1\n  case _ => 2\n}\n",
       "unsupported: range pattern endpoint shape at 41..49", false},
  });
}

// A structured arm writes the tuple of its names before its tests, so the
// names it foresees must be the ones its walk binds, in binding order: a
// variant's name binds nothing, a rest binds after the elements behind it,
// a record's bare field binds its name, an or-pattern its first
// alternative's names sorted. And an or-pattern's alternatives are all
// written before one binding other names is refused, so a refusal inside a
// later alternative wins.
TEST(Match, ArmNamesAndOrRefusalOrder) {
  // Red and Green must be declared here, or they would be plain names and join the tuples below.
  // Circle and Rect are declared with one and two payloads, as the patterns use them. That n is 3
  // and fits none of these patterns does not matter, since only the emitted text is examined and
  // nothing runs.
  const std::string prelude = "enum Color { Red, Green }\nenum Shape { Circle(float), Rect(float, float) }\nlet n = 3\n";
  // In the first row c is bound before r, as the rest comes after the element behind it, and Red
  // adds nothing: b, c, r. In the second, `Red | Green` binds no name, leaving w alone. In the
  // fourth, the first alternative is walked as q, a, but an or-pattern sorts its names, giving a,
  // q. In the fifth there is no such sort across the list, so b from the element stays ahead of a
  // from the pattern under the rest. The type after `k:` in the last adds no name.
  const std::vector<std::pair<std::string, std::string>> tuples = {
      {"Some([Red, b, ..r, c])", "(_q_62, _q_63, _q_72)"},
      {"Rect(w, Red | Green)", "(_q_77,)"},
      {"{y, x: [_, ..t]}", "(_q_79, _q_74)"},
      {"Some({b: [q], a} | {a, b: [q]})", "(_q_61, _q_71)"},
      {"[Some(b | b), ..[a, ..]]", "(_q_62, _q_61)"},
      {"Circle(k: float) | Rect(k, _)", "(_q_6b,)"},
  };
  for (const auto& [pattern, tuple] : tuples) {
    // The arm has no guard and the catch-all binds nothing, so the pattern under test is the only
    // source of names in the match.
    const std::string got =
        outcome(emit_source(prelude + "let a = match n {\n  case " + pattern + " => 1\n  case _ => 0\n}\n", false));
    // Only the head of the arm is compared. The closing ` = {` matters: together with the opening
    // `if let Some(` it pins the tuple at both ends, so a missing, extra or swapped name makes the
    // search fail.
    EXPECT_NE(got.find("if let Some(" + tuple + ") = {"), std::string::npos) << pattern << "\n" << got;
  }
  // The first row holds two faults, y differing from x and the bad range endpoint, and the
  // endpoint wins because it is met while the alternatives are still being written. In the second
  // row `[y, y]` is judged before `[z]`, and its repeated name is reported rather than its
  // difference from x, at the span of the whole or-pattern: 18 characters from 35 give 35..53.
  // Inside `Some(` the first row's result moves by five, from 48..56 to 53..61.
  run({
      {"a later alternative's own refusal before the names differ",
       "let n = 3\nlet a = match n {\n  case [x] | [y] | [1.5 .. 2] => 1\n  case _ => 2\n}\n",
       "unsupported: range pattern endpoint shape at 48..56", false},
      {"the first alternative found wanting decides: a name twice",
       "let n = 3\nlet a = match n {\n  case [x] | [y, y] | [z] => 1\n  case _ => 2\n}\n",
       "unsupported: same-scope redeclaration at 35..53", false},
      {"nested, the same order",
       "let n = 3\nlet a = match n {\n  case Some([x] | [y] | [1.5 .. 2]) => 1\n  case _ => 2\n}\n",
       "unsupported: range pattern endpoint shape at 53..61", false},
  });
}

// An arm's value is emitted before its guard although the guard is written
// first: in every arm form the value's refusal wins over the guard's, and a
// loop in a value takes the first label, not one in a guard.
TEST(Match, ValueBeforeGuardInEveryArmForm) {
  // The list reaches each way an arm is written: no test, a plain condition, a condition that
  // binds, and a block returning a tuple. `[x, ..rest]` and `[1, b]` are both needed because a
  // list of names and rests is written differently from one with a literal in it. A new arm form
  // needs a pattern here to be held to the same order.
  const std::vector<std::string> patterns = {"_",      "0",          "1 .. 4",        "x",      "Red",
                                             "n: int", "[x, ..rest]", "[1, b]",        "{x, y}", "Some(v)",
                                             "1 | 2",  "Circle(r)",   "Some(1) | None"};
  // Red and Circle must be declared: undeclared, Red would repeat the plain name case, and
  // Circle(r) would be refused as an unknown constructor before the order of value and guard could
  // show.
  const std::string prelude = "enum Color { Red, Green }\nenum Shape { Circle(float), Dot }\nlet n = 3\n";
  for (const std::string& p : patterns) {
    // The value and the guard are each refused on their own, with different messages, so the
    // message that comes out tells which of the two was emitted first.
    const std::string refused_value = "match n { case \"a{n}\" => 1\n case _ => 2 }";
    const std::string refused_guard = "match n { case 1.5 .. 2 => true\n case _ => false }";
    const std::string refusing = prelude + "let a = match n {\n  case " + p + " if " + refused_guard + " => " +
                                 refused_value + "\n  case _ => 0\n}\n";
    // rfind from position 0 can match only at the very start, so this is a prefix test. The span
    // after `at ` is left out because it moves with the length of the pattern.
    EXPECT_EQ(outcome(emit_source(refusing, false)).rfind("unsupported: interpolation in pattern literal at ", 0), 0u)
        << p << "\n" << outcome(emit_source(refusing, false));
    // Both loops are accepted, so this source gets through to emitted text, where the label
    // numbers show the order in which the loops were written.
    const std::string looping = prelude + "let a = match n {\n  case " + p +
                                " if loop { break true } => loop { break 1 }\n  case _ => 0\n}\n";
    const std::string got = outcome(emit_source(looping, false));
    // Makes sure the guard's loop is there and labelled. Without this, the next check would also
    // pass on a refusal or on text with no such guard.
    EXPECT_NE(got.find("case_guard_bool(&('l"), std::string::npos) << p << "\n" << got;
    // Label 0 must have gone to the value's loop. The search covers the whole text, which matters
    // for Red, whose guard is written once for the variant and once for the binding.
    EXPECT_EQ(got.find("case_guard_bool(&('l0:"), std::string::npos) << p << "\n" << got;
  }
}

// The numbers must stay whole and the names in binding order once they pass nine: a10 follows a9,
// whereas sorting as text would put it between a1 and a2. Temporaries share one counter: the outer
// payloads take 1, the eleven Some patterns take 2 to 12, so a10 is read through `__inner12` at
// index 10, and Q's payloads take 13. For a list of 14 elements, `__n - 1 + 0` puts y at index 13
// and the rest `11..__n - 1` covers indexes 11 and 12.
TEST(Match, PlacesAndNamesPastNine) {
  // Payload indexes, temporaries' numbers, list indexes and lengths of two
  // digits, in a variant of 12 payloads (the last a variant of its own) and
  // a list of 11 elements before its rest and one after.
  std::string payloads, subpatterns, elements;
  // Eleven rounds bring the last index to 10; the final E or y then makes twelve places. Each
  // piece ends in a comma and a space so that the rows can append their last item directly.
  for (int i = 0; i < 11; ++i) {
    payloads += "Option<int>, ";
    subpatterns += "Some(a" + std::to_string(i) + "), ";
    elements += "b" + std::to_string(i) + ", ";
  }
  // The rows give fragments in place of the full text. The span 190..352 depends on the generated
  // strings: the eleven payload types take 143 characters, and with the text around them the match
  // begins at 11 + 143 + 16 + 12 + 8 = 190. A different loop count or payload type moves it, along
  // with the lengths 12 and the indexes in the fragments.
  run_shapes({
      {"a variant's payloads",
       "enum E { P(" + payloads + "E), Q(int), N }\nlet v = E.N\nlet a = match v {\n  case P(" + subpatterns +
           "Q(z)) => a10 + z\n  case _ => 0\n}\n",
       {"if let Some((_q_6130, _q_6131, _q_6132, _q_6133, _q_6134, _q_6135, _q_6136, _q_6137, _q_6138, _q_6139, "
        "_q_613130, _q_7a)) = { if (",
        "if payloads.len() != 12 { return Err(fault(codes::GUARD_ARITY, format!(\"enum variant `P` pattern",
        " && let Value::Some(__inner12) = &__epayloads1[10] && (match &__epayloads1[11] { Value::Enum {",
        "if payloads.len() != 1 { return Err(fault(codes::GUARD_ARITY, format!(\"enum variant `Q` pattern takes {} "
        "subpattern{}\", payloads.len(), if payloads.len() == 1 { \"\" } else { \"s\" }), " + S(190, 352) +
            ")); } true }, _ => false }) && let Value::Enum { payloads: __epayloads13, .. } = &__epayloads1[11] { "
            "let _q_6130 = (**__inner2).clone(); let _q_6131 = (**__inner3).clone();",
        "let _q_613130 = (**__inner12).clone(); let _q_7a = __epayloads13[0].clone(); Some(("},
       {},
       true},
      {"a list's elements",
       "let xs = [1]\nlet b = match xs {\n  case [" + elements + "..r, y] => b10 + y\n  case _ => 0\n}\n",
       {"let Value::Array(__items) = &__scrut && __items.borrow().len() >= 12 { let __i = __items.borrow(); "
        "let __n = __i.len(); let _ = __n; let _q_6230 = __i[0].clone();",
        "let _q_6239 = __i[9].clone(); let _q_623130 = __i[10].clone(); let _q_79 = __i[__n - 1 + 0].clone(); "
        "let _q_72 = Value::array(__i[11..__n - 1].to_vec());  Some((_q_6230,"},
       {},
       true},
  });
}

TEST(Match, LargeInput) {
  // 10,000 arms and 10,000 alternatives: one chain each, no nesting.
  std::string arms = "let n = 3\nlet a = match n {\n", alternatives = "let n = 3\nlet a = match n {\n  case 0";
  // The literals are distinct and unguarded, so no arm ends the chain early and all of them have
  // to be written.
  for (int i = 0; i < 10000; ++i) arms += "  case " + std::to_string(i) + " => " + std::to_string(i) + "\n";
  // Starts at 1 because `case 0` is already in the string, which makes 10,000 alternatives in one
  // arm.
  for (int i = 1; i < 10000; ++i) alternatives += " | " + std::to_string(i);
  // Holding a string means the source was emitted rather than refused. The text itself is not
  // compared.
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(arms + "  case _ => 0\n}\n", false)));
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(alternatives + " => 1\n  case _ => 0\n}\n", false)));
  // Or-patterns nested 1,000 deep nest their blocks: refused where the
  // nesting crosses the bound, not a crash.
  std::string deep = "let v = None\nlet a = match v {\n  case ";
  // Each round opens one more Some with an or-pattern inside it, so the blocks nest instead of
  // following one another. No alternative binds a name, which keeps a refusal over differing names
  // out of the way.
  for (int i = 0; i < 1000; ++i) deep += "Some(1 | ";
  deep += "2" + std::string(1000, ')') + " => 1\n  case _ => 0\n}\n";
  // 62 is the length of the expected message up to and including the space after `at`. The span
  // behind it is cut off, as it depends on the depth at which the bound is crossed; a changed
  // message needs a new count.
  EXPECT_EQ(outcome(emit_source(deep, false)).substr(0, 62),
            "unsupported: nesting deeper than the Rust compiler accepts at ");
}

}  // namespace
}  // namespace quarn::emit
