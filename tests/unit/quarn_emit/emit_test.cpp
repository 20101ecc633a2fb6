// The emitter over whole units: the entry body of small programs, the
// refusals with their spans, every construct of the language, and the module
// around the body.
#include <map>
#include <regex>
#include <set>
#include <type_traits>
#include <string>

#include "emit_fixture.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {
namespace {

// Rows without a trailing `false` also go through the checker, and `lower_source` records a test
// failure if it reports an error. The rows that pass `false` skip that step and are lowered
// straight from resolution.
TEST(EntryBody, StatementsTailAndNames) {
  // Names are mangled as `_q_` and the hex of their bytes: `x` is 0x78, and `print` becomes
  // `_q_7072696e74`, so a local of that name cannot meet anything else in the Rust text. A
  // statement that is not the tail keeps its value in `let _ =`. Inside a nested block the
  // statements have four spaces before them and the tail has none.
  run({
      {"empty program", "", "    Ok(Value::Unit)\n"},
      {"lets and a read", "let x = 1\nlet y = x\n",
       "    let _q_78 = Value::Int(1);\n    let _q_79 = _q_78.clone();\n    Ok(Value::Unit)\n"},
      {"let mut stays a Rust let mut", "let mut n = 0\nn\n", "    let mut _q_6e = Value::Int(0);\n    Ok(_q_6e.clone())\n"},
      {"a typed let mut binds as let mut does, its type left to the checker", "let mut n: int = 0\nn = 2\nn\n",
       "    let mut _q_6e = Value::Int(0);\n    _q_6e = Value::Int(2);\n    Ok(_q_6e.clone())\n"},
      {"whatever its type, unchecked", "let mut n: Mystery = 0\n", "    let mut _q_6e = Value::Int(0);\n    Ok(Value::Unit)\n",
       false},
      {"wildcard binds nothing", "let _ = 1\n", "    let _ = Value::Int(1);\n    Ok(Value::Unit)\n"},
      {"only the final expression statement is the tail", "1\n2\n",
       "    let _ = Value::Int(1);\n    Ok(Value::Int(2))\n"},
      {"a block's statement lines", "{ let x = 1\n x }\n",
       "    Ok({     let _q_78 = Value::Int(1);\n_q_78.clone() })\n"},
      {"inner blocks shadow, outer reads again", "let x = 1\n{ let x = 2\n x }\nx\n",
       "    let _q_78 = Value::Int(1);\n    let _ = {     let _q_78 = Value::Int(2);\n_q_78.clone() };\n"
       "    Ok(_q_78.clone())\n"},
      {"an unbound None and builtin values", "let n = None\nlet p = print\n",
       "    let _q_6e = Value::None;\n    let _q_70 = Value::Builtin { kind: Builtin::Print, recv: None };\n"
       "    Ok(Value::Unit)\n", false},
      {"a local named print wins over the builtin", "let print = 1\nprint\n",
       "    let _q_7072696e74 = Value::Int(1);\n    Ok(_q_7072696e74.clone())\n"},
  });
}

TEST(EntryBody, LiteralsAndStrings) {
  // A template tag has one segment more than it has values, empty ones included: `p"{1}x{2}"`
  // gives the segments `""`, `"x"`, `""` around the values 1 and 2. A float too large for 64 bits,
  // here a 1 with 400 zeros, has to become `f64::INFINITY`, as its digits are not kept. The span
  // of a refusal inside an interpolation counts from the start of the source: `s.split(...)` is at
  // 18..38.
  run({
      {"largest int", "9223372036854775807\n", "    Ok(Value::Int(9223372036854775807))\n"},
      {"floats", "let a = 1.0\nlet b = 0.1\nlet c = 10000000000000000.0\nlet d = 1" + std::string(400, '0') + ".0\n",
       "    let _q_61 = Value::Float(1.0);\n    let _q_62 = Value::Float(0.1);\n    let _q_63 = Value::Float(1e16);\n"
       "    let _q_64 = Value::Float(f64::INFINITY);\n    Ok(Value::Unit)\n", false},
      {"escapes decoded, then quoted", "\"a\\tb\\\\\"\n", "    Ok(Value::str(\"a\\tb\\\\\"))\n"},
      {"raw controls and bidi controls are escaped", "\"\x01\xe2\x80\xae\"\n",
       "    Ok(Value::str(\"\\u{1}\\u{202e}\"))\n", false},
      {"a run with a brace escape or a raw DEL is decoded and quoted, not copied",
       "let x = 1\n\"\\{a\\} {x} b\x7f\"\n\"\\{k\\}\"\n",
       "    let _q_78 = Value::Int(1);\n    let _ = { let mut __s = String::new(); grow_push_str(&mut __s, \"{a} \")?; "
       "grow_push_str(&mut __s, &render(&(_q_78.clone())))?; grow_push_str(&mut __s, \" b\\u{7f}\")?; Value::str(__s) };\n"
       "    Ok(Value::str(\"{k}\"))\n"},
      {"interpolation", "let x = 1\n\"a{x}b\"\n",
       "    let _q_78 = Value::Int(1);\n    Ok({ let mut __s = String::new(); grow_push_str(&mut __s, \"a\")?; "
       "grow_push_str(&mut __s, &render(&(_q_78.clone())))?; grow_push_str(&mut __s, \"b\")?; Value::str(__s) })\n"},
      {"tagged template: one segment more than values", "p\"{1}x{2}\"\n",
       "    Ok(make_template(\"p\".to_string(), vec![\"\".to_string(), \"x\".to_string(), \"\".to_string()], "
       "vec![Value::Int(1), Value::Int(2)]))\n"},
      {"tagged template: segments decoded per run, a template inside a value",
       "sql\"a\\t{p\"x{1}y\"}b\\\\{2}\"\n",
       "    Ok(make_template(\"sql\".to_string(), vec![\"a\\t\".to_string(), \"b\\\\\".to_string(), \"\".to_string()], "
       "vec![make_template(\"p\".to_string(), vec![\"x\".to_string(), \"y\".to_string()], vec![Value::Int(1)]), "
       "Value::Int(2)]))\n",
       false},
      {"tagged template: segments with quotes, escapes and non-ASCII are quoted whole",
       "p\"say \\\"hi\\\" {1}\xc3\xa9\\n{2}\"\n",
       "    Ok(make_template(\"p\".to_string(), vec![\"say \\\"hi\\\" \".to_string(), \"\xc3\xa9\\n\".to_string(), "
       "\"\".to_string()], vec![Value::Int(1), Value::Int(2)]))\n"},
      // The line break after the opening quotes is no part of the text.
      {"tagged template: segments over several lines", "sql\"\"\"\nfirst {1} line\n  \"q\" end\n\"\"\"\n",
       "    Ok(make_template(\"sql\".to_string(), vec![\"first \".to_string(), \" line\\n  \\\"q\\\" end\\n\".to_string()], "
       "vec![Value::Int(1)]))\n"},
      {"tagged template: a value refused inside", "let s = \"a\"\nsql\"x{s.split(sep: \",\", 1)}y\"\n",
       "unsupported: call argument shape at 18..38", false},
      {"null, unit, bools", "let a = null\nlet b = ()\nlet c = false\n",
       "    let _q_61 = Value::Null;\n    let _q_62 = Value::Unit;\n    let _q_63 = Value::Bool(false);\n"
       "    Ok(Value::Unit)\n"},
  });
}

TEST(EntryBody, Operators) {
  run({
      {"strict binary", "1 + 2\n", "    Ok(binary_value(BinaryOp::Add, Value::Int(1), Value::Int(2), " + S(0, 5) + ")?)\n"},
      {"&& keeps its right side in the None arm", "let a = true\nlet b = false\na && b\n",
       "    let _q_61 = Value::Bool(true);\n    let _q_62 = Value::Bool(false);\n"
       "    Ok(match short_circuit_lhs(_q_61.clone(), BinaryOp::And, " + S(27, 33) +
           ")? { Some(__v) => __v, None => _q_62.clone() })\n"},
      {"??", "let a = Some(1)\na ?? 2\n",
       "    let _q_61 = Value::Some(Rc::new(Value::Int(1)));\n    Ok(match short_circuit_lhs(_q_61.clone(), "
       "BinaryOp::Coalesce, " + S(16, 22) + ")? { Some(__v) => __v, None => Value::Int(2) })\n"},
      {"unary minus and not", "let x = 3\n-x\n",
       "    let _q_78 = Value::Int(3);\n    Ok(unary_value(UnaryOp::Minus, _q_78.clone(), " + S(10, 12) + ")?)\n"},
      {"ranges", "let r = 1 ..< 5\nlet s = 1 .. 10 by 2\n",
       "    let _q_72 = make_range(Value::Int(1), Value::Int(5), false, None, " + S(8, 15) +
           ")?;\n    let _q_73 = make_range(Value::Int(1), Value::Int(10), true, Some(Value::Int(2)), " + S(24, 36) +
           ")?;\n    Ok(Value::Unit)\n"},
      {"composition", "print >> print\n",
       "    Ok(Value::Composed(Rc::new((Value::Builtin { kind: Builtin::Print, recv: None }, "
       "Value::Builtin { kind: Builtin::Print, recv: None }))))\n", false},
      {"if without else", "if true { 1 }\n",
       "    Ok(if condition_bool(&(Value::Bool(true)), \"if\", " + S(0, 13) +
           ")? { Value::Int(1) } else { Value::Unit })\n"},
      {"else if does not nest", "if true { 1 } else if false { 2 } else { 3 }\n",
       "    Ok(if condition_bool(&(Value::Bool(true)), \"if\", " + S(0, 44) +
           ")? { Value::Int(1) } else if condition_bool(&(Value::Bool(false)), \"if\", " + S(19, 44) +
           ")? { Value::Int(2) } else { Value::Int(3) })\n"},
  });
}

TEST(EntryBody, Calls) {
  // A spread region runs from the first spread argument to the last. In `toInt(1, ...xs, 2, ...xs,
  // text: "1", base: 2)` the leading 1 stays in the positional list, the 2 between the spreads is
  // pushed into `__sp`, and the named ones follow in a list of their own. The second span of a
  // spread call is that of the first spread operand, 23..25 there. Where positional follows named,
  // the arguments are evaluated before the fault is returned.
  run({
      {"print", "print(\"a\")\n", "    Ok(builtin_print(&*cx.host(), Value::str(\"a\"), " + S(0, 10) + ")?)\n"},
      {"input reads the host, failing at the call", "let s = input()\n",
       "    let _q_73 = builtin_input(&*cx.host(), " + S(8, 15) + ")?;\n    Ok(Value::Unit)\n", false},
      {"toFloat with two arguments takes the generic form", "toFloat(\"1\", \"2\")\n",
       "    Ok(call_value(Value::Builtin { kind: Builtin::ToFloat, recv: None }, vec![Value::str(\"1\"), "
       "Value::str(\"2\")], cx.clone(), " + S(0, 17) + ").await?)\n", false},
      {"assert is always generic", "assert(true)\n",
       "    Ok(call_value(Value::Builtin { kind: Builtin::TestAssert, recv: None }, vec![Value::Bool(true)], "
       "cx.clone(), " + S(0, 12) + ").await?)\n", false},
      {"open is a value call of the builtin", "open(\"f\")\n",
       "    Ok(call_value(Value::Builtin { kind: Builtin::Open, recv: None }, vec![Value::str(\"f\")], cx.clone(), " +
           S(0, 9) + ").await?)\n", false},
      {"constructors, positional and named value", "let a = Some(1)\nOk(value: 2)\n",
       "    let _q_61 = Value::Some(Rc::new(Value::Int(1)));\n    Ok(Value::Ok(Rc::new(Value::Int(2))))\n", false},
      {"a named argument takes call_value_named", "toInt(text: \"1\")\n",
       "    Ok(call_value_named(Value::Builtin { kind: Builtin::ToInt, recv: None }, vec![], "
       "vec![(\"text\".to_string(), Value::str(\"1\"))], cx.clone(), " + S(0, 16) + ").await?)\n", false},
      {"positional after named is a fault block", "toInt(text: \"1\", 2)\n",
       "    Ok({ let _ = Value::str(\"1\"); let _ = Value::Int(2); let __v: Value = return Err(fault(codes::GUARD_ARITY, "
       "\"positional arguments may not follow named arguments (§5)\", " + S(0, 19) + ")); __v })\n", false},
      {"a spread gathers one array", "let xs = 1\ntoInt(...xs)\n",
       "    let _q_7873 = Value::Int(1);\n    Ok(call_value_spread(Value::Builtin { kind: Builtin::ToInt, recv: None }, "
       "vec![], { let mut __sp: Vec<Value> = Vec::new(); call_spread_extend(&mut __sp, _q_7873.clone(), " + S(20, 22) +
           ")?; Value::array(__sp) }, cx.clone(), " + S(11, 23) + ", " + S(20, 22) + ").await?)\n", false},
      {"arguments before, inside and after the spread region each keep their place",
       "let xs = 1\ntoInt(1, ...xs, 2, ...xs, text: \"1\", base: 2)\n",
       "    let _q_7873 = Value::Int(1);\n    Ok(call_value_spread_named(Value::Builtin { kind: Builtin::ToInt, recv: "
       "None }, vec![Value::Int(1)], { let mut __sp: Vec<Value> = Vec::new(); call_spread_extend(&mut __sp, "
       "_q_7873.clone(), " + S(23, 25) + ")?; grow_push(&mut __sp, Value::Int(2))?; call_spread_extend(&mut __sp, _q_7873.clone(), " +
           S(33, 35) + ")?; Value::array(__sp) }, vec![(\"text\".to_string(), Value::str(\"1\")), "
           "(\"base\".to_string(), Value::Int(2))], cx.clone(), " + S(11, 56) + ", " + S(23, 25) + ").await?)\n",
       false},
      {"calls of local function values", "let f = print\nf(1, 2)\n",
       "    let _q_66 = Value::Builtin { kind: Builtin::Print, recv: None };\n    Ok(call_value(_q_66.clone(), "
       "vec![Value::Int(1), Value::Int(2)], cx.clone(), " + S(14, 21) + ").await?)\n", false},
  });
}

// Calls of function values and cells, their operands and the guards of
// declared types: names and literals written straight into the enclosing
// text, the call's head before its callee.
TEST(EntryBody, FunctionValuesOperandsAndGuards) {
  // Functions at top level get their cells first and their closures after, so `h` can hold `g`'s
  // cell whatever the order. A captured name is cloned twice: once into `__cap_` for the closure
  // to own, and once in the closure for the async block of that call. Arguments are all taken from
  // `__args` before the first guard runs. A literal is written by its value, so `007` becomes
  // `Value::Int(7)`.
  run({
      {"a local callee's call opens before it, named arguments after",
       "let f = print\nf(text: 1)\n",
       "    let _q_66 = Value::Builtin { kind: Builtin::Print, recv: None };\n "
       "   Ok(call_value_named(_q_66.clone(), vec![], vec![(\"text\".to_string(), Value::Int(1))], "
       "cx.clone(), " + S(14, 24) + ").await?)\n", false},
      {"a local callee with a spread",
       "let f = print\nlet xs = [1]\nf(...xs)\n",
       "    let _q_66 = Value::Builtin { kind: Builtin::Print, recv: None };\n    let _q_7873 = "
       "Value::array(vec![Value::Int(1)]);\n    Ok(call_value_spread(_q_66.clone(), vec![], { let mut __sp: "
       "Vec<Value> = Vec::new(); call_spread_extend(&mut __sp, _q_7873.clone(), " + S(32, 34) + ")?; "
       "Value::array(__sp) }, cx.clone(), " + S(27, 35) + ", " + S(32, 34) + ").await?)\n", false},
      {"a local callee, a positional argument after a named one",
       "let f = print\nf(text: 1, 2)\n",
       "    let _q_66 = Value::Builtin { kind: Builtin::Print, recv: None };\n    Ok({ let _ = _q_66.clone(); "
       "{ let _ = Value::Int(1); let _ = Value::Int(2); let __v: Value = return Err(fault(codes::GUARD_ARITY, "
       "\"positional arguments may not follow named arguments (§5)\", " + S(14, 27) + ")); __v } })\n", false},
      {"function cells called inside a function, a literal int respelt",
       "function g(n: int) -> int { n }\nfunction h() -> int { g(1) + g(007) }\nh()\n",
       "    let _q_67 = top_cell_of(&cx);\n    let _q_68 = top_cell_of(&cx);\n    top_cell_set(&_q_67, "
       "Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
       "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); let _q_6e = "
       "__args.next().expect(\"arity checked at the call site\"); if !matches!(&_q_6e, Value::Int(_)) { "
       "return Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", " + S(14, 17) + ")); "
       "} let __ret: Value = async move { Ok::<Value, RtError>({ _q_6e.clone() }) }.await?; if "
       "!matches!(&__ret, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"return value does not match "
       "the declared type (§6)\", " + S(22, 25) + ")); } Ok(__ret) }) }, params: &[\"n\"], defaults: "
       "Vec::new(), variadic: false }.named(\"g\"))));\n    top_cell_set(&_q_68, { let __cap_q_67 = _q_67.clone(); "
       "Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: Vec<Value>| -> CallFuture { let "
       "_q_67 = __cap_q_67.clone(); Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); let "
       "__ret: Value = async move { Ok::<Value, RtError>({ binary_value(BinaryOp::Add, "
       "call_value(top_cell_get(&_q_67, \"g\", " + S(54, 55) + ")?, vec![Value::Int(1)], cx.clone(), " +
       S(54, 58) + ").await?, call_value(top_cell_get(&_q_67, \"g\", " + S(61, 62) + ")?, "
       "vec![Value::Int(7)], cx.clone(), " + S(61, 67) + ").await?, " + S(54, 67) + ")? }) }.await?; if "
       "!matches!(&__ret, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"return value does not match "
       "the declared type (§6)\", " + S(48, 51) + ")); } Ok(__ret) }) }, params: &[], defaults: Vec::new(), "
       "variadic: false }.named(\"h\"))) });\n    Ok(call_value(top_cell_get(&_q_68, \"h\", " + S(70, 71) + ")?, vec![], "
       "cx.clone(), " + S(70, 73) + ").await?)\n"},
      {"a cell captured and assigned, read as an operand",
       "let mut n = 1\nlet f = () => { n = n + 1\n n * 2 }\nf()\n",
       "    let _q_6e = cell_new(Value::Int(1));\n    let _q_66 = { let __cap_q_6e = _q_6e.clone(); "
       "Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: Vec<Value>| -> CallFuture { let "
       "_q_6e = __cap_q_6e.clone(); Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); "
       "Ok({     cell_set(&_q_6e, binary_value(BinaryOp::Add, cell_get(&_q_6e), Value::Int(1), " + S(34, 39) +
       ")?);\nbinary_value(BinaryOp::Mul, cell_get(&_q_6e), Value::Int(2), " + S(41, 46) + ")? }) }) }, "
       "params: &[], defaults: Vec::new(), variadic: false })) };\n    Ok(call_value(_q_66.clone(), vec![], "
       "cx.clone(), " + S(49, 52) + ").await?)\n"},
      {"a function cell whose name quote escapes",
       "function é() -> int { 1 }\nfunction h() -> int { é() + 1 }\nh()\n",
       "    let _q_c3a9 = top_cell_of(&cx);\n    let _q_68 = top_cell_of(&cx);\n    top_cell_set(&_q_c3a9, "
       "Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
       "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); let __ret: Value = async move { "
       "Ok::<Value, RtError>({ Value::Int(1) }) }.await?; if !matches!(&__ret, Value::Int(_)) { return "
       "Err(fault(codes::GUARD_TYPE, \"return value does not match the declared type (§6)\", " + S(17, 20) + ")); "
       "} Ok(__ret) }) }, params: &[], defaults: Vec::new(), variadic: false }.named(\"é\"))));\n    top_cell_set(&_q_68, "
       "{ let __cap_q_c3a9 = _q_c3a9.clone(); Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, "
       "args: Vec<Value>| -> CallFuture { let _q_c3a9 = __cap_q_c3a9.clone(); Box::pin(async move { let _ = "
       "&cx; let mut __args = args.into_iter(); let __ret: Value = async move { Ok::<Value, RtError>({ "
       "binary_value(BinaryOp::Add, call_value(top_cell_get(&_q_c3a9, \"é\", " + S(49, 51) + ")?, vec![], "
       "cx.clone(), " + S(49, 53) + ").await?, Value::Int(1), " + S(49, 57) + ")? }) }.await?; if "
       "!matches!(&__ret, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"return value does not match "
       "the declared type (§6)\", " + S(43, 46) + ")); } Ok(__ret) }) }, params: &[], defaults: Vec::new(), "
       "variadic: false }.named(\"h\"))) });\n    Ok(call_value(top_cell_get(&_q_68, \"h\", " + S(60, 61) + ")?, vec![], "
       "cx.clone(), " + S(60, 63) + ").await?)\n", false},
      {"a type parameter spelt as a builtin shadows its guard",
       "function f<int>(x: int) -> int { x }\nf(1)\n",
       "    let _q_66 = top_cell_of(&cx);\n    top_cell_set(&_q_66, Value::Closure(Rc::new(EmittedClosure { call: "
       "|cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { let _ = &cx; let mut __args = "
       "args.into_iter(); let _q_78 = __args.next().expect(\"arity checked at the call site\"); Ok({ "
       "_q_78.clone() }) }) }, params: &[\"x\"], defaults: Vec::new(), variadic: false }.named(\"f\"))));\n "
       "   Ok(call_value(top_cell_get(&_q_66, \"f\", " + S(37, 38) + ")?, vec![Value::Int(1)], cx.clone(), " +
       S(37, 41) + ").await?)\n", false},
      {"guards of the scalars, an option, and none for a user type",
       "function f(x: float, y: string, z: bool, w: Option<int>) -> Point { x }\n",
       "    let _q_66 = top_cell_of(&cx);\n    top_cell_set(&_q_66, Value::Closure(Rc::new(EmittedClosure { call: "
       "|cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { let _ = &cx; let mut __args = "
       "args.into_iter(); let _q_78 = __args.next().expect(\"arity checked at the call site\"); let _q_79 = "
       "__args.next().expect(\"arity checked at the call site\"); let _q_7a = __args.next().expect(\"arity "
       "checked at the call site\"); let _q_77 = __args.next().expect(\"arity checked at the call site\"); if "
       "!matches!(&_q_78, Value::Float(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not match "
       "parameter type (§6)\", " + S(14, 19) + ")); } if !matches!(&_q_79, Value::Str(_)) { return "
       "Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", " + S(24, 30) + ")); } "
       "if !matches!(&_q_7a, Value::Bool(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not match "
       "parameter type (§6)\", " + S(35, 39) + ")); } if !(match &_q_77 { Value::None => true, "
       "Value::Some(__tt0) => { let __v0: &Value = __tt0; matches!(__v0, Value::Int(_)) }, _ => false }) { "
       "return Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", " + S(44, 55) + ")); "
       "} Ok({ _q_78.clone() }) }) }, params: &[\"x\", \"y\", \"z\", \"w\"], defaults: Vec::new(), variadic: "
       "false }.named(\"f\"))));\n    Ok(Value::Unit)\n", false},
  });
}

TEST(EntryBody, Constants) {
  // An initializer that can be folded and faults, such as `1 / 0`, still emits: its `let` becomes
  // a `return Err(...)`, met when the run reaches that line. An initializer holding something no
  // constant may hold, such as a call or an outer `let`, is refused while emitting. Folding
  // decides between these, but the text written for a good constant is still the operation: `2 *
  // 21` stays a `binary_value` at 14..20.
  run({
      {"the initializer is emitted, not folded", "const LIMIT = 2 * 21\nlet label = \"max\"\nprint(\"{label}: {LIMIT}\")\n",
       "    let _q_4c494d4954 = binary_value(BinaryOp::Mul, Value::Int(2), Value::Int(21), " + S(14, 20) +
           ")?;\n    let _q_6c6162656c = Value::str(\"max\");\n    Ok(builtin_print(&*cx.host(), { let mut __s = "
           "String::new(); grow_push_str(&mut __s, &render(&(_q_6c6162656c.clone())))?; grow_push_str(&mut __s, \": \")?; "
           "grow_push_str(&mut __s, &render(&(_q_4c494d4954.clone())))?; Value::str(__s) }, " + S(39, 64) + ")?)\n"},
      {"constants come first", "let a = 1\nconst B = 2\n",
       "    let _q_42 = Value::Int(2);\n    let _q_61 = Value::Int(1);\n    Ok(Value::Unit)\n"},
      {"a failing constant faults when reached, and later ones read unit", "const A = 1 / 0\nconst B = A\n",
       "    let _q_41: Value = return Err(fault(codes::GUARD_TYPE, \"constant expression error: integer division by "
       "zero\", " + S(10, 15) + "));\n    let _q_42 = _q_41.clone();\n    Ok(Value::Unit)\n", false},
      // A constant's fold reads the value of the constant its name denotes,
      // a failing one's included: the division faults only when the divisor
      // read is the zero.
      {"a fold reads an earlier constant's value", "const Z = 0\nconst O = 1\nconst D = O / Z\n",
       "    let _q_5a = Value::Int(0);\n    let _q_4f = Value::Int(1);\n    let _q_44: Value = return "
       "Err(fault(codes::GUARD_TYPE, \"constant expression error: integer division by zero\", " + S(34, 39) +
           "));\n    Ok(Value::Unit)\n", false},
      {"and reads it after a failing constant", "const F = 1 / 0\nconst Z = 0\nconst D = 1 / Z\n",
       "    let _q_46: Value = return Err(fault(codes::GUARD_TYPE, \"constant expression error: integer division by "
       "zero\", " + S(10, 15) + "));\n    let _q_5a = Value::Int(0);\n    let _q_44: Value = return "
       "Err(fault(codes::GUARD_TYPE, \"constant expression error: integer division by zero\", " + S(38, 43) +
           "));\n    Ok(Value::Unit)\n", false},
      {"a divisor that is no zero folds", "const Z = 0\nconst O = 1\nconst D = Z / O\n",
       "    let _q_5a = Value::Int(0);\n    let _q_4f = Value::Int(1);\n    let _q_44 = "
       "binary_value(BinaryOp::Div, _q_5a.clone(), _q_4f.clone(), " + S(34, 39) + ")?;\n    Ok(Value::Unit)\n", false},
      {"one past the largest int is not constant", "const A = 9223372036854775808\n",
       "    let _q_41: Value = return Err(fault(codes::GUARD_TYPE, \"`const` initializers must be constant "
       "expressions (§4)\", " + S(10, 29) + "));\n    Ok(Value::Unit)\n", false},
      {"and neither is its negation", "const A = -9223372036854775808\n",
       "    let _q_41: Value = return Err(fault(codes::GUARD_TYPE, \"`const` initializers must be constant "
       "expressions (§4)\", " + S(11, 30) + "));\n    Ok(Value::Unit)\n", false},
      {"&& is never folded", "const A = true && false\n", "unsupported: non-constant const initializer at 10..23",
       false},
      {"a call is no constant", "const A = toInt(\"1\")\n", "unsupported: non-constant const initializer at 10..20",
       false},
      // The form is the whole initialiser's: a part that would fault does
      // not hide a part no constant can hold, on either side of it.
      {"a fault before a call is refused", "const A = 1 / 0 + toInt(\"1\")\n",
       "unsupported: non-constant const initializer at 10..28", false},
      {"and a name no constant binds before a fault", "let x = 1\nconst A = x + 1 / 0\n",
       "unsupported: non-constant const initializer at 20..29", false},
      {"a redeclared constant", "const A = 1\nconst A = 2\n", "unsupported: same-scope redeclaration at 18..19",
       false},
  });
}

TEST(Refusals, SpansAndTexts) {
  // The whole line is compared, span included, and the span tells which part is blamed. `export
  // let _ = 1` is blamed at the `let` behind the 7 characters of `export `, 7..16, whereas `export
  // let [a] = [1]` is blamed at the pattern alone, 11..14. The minus before a too large integer is
  // not part of the literal, so that span starts at 9, one past the minus.
  run({
      {"return outside a function", "let n = 5\nreturn n\n", "unsupported: return outside a function at 10..18",
       false},
      {"? at top level", "let r = Ok(1)?\n", "unsupported: return outside a function at 0..14", false},
      {"print takes one argument", "print(\"a\", \"b\")\n", "unsupported: builtin call shape at 0..15", false},
      {"Some as a value is a free identifier", "let s = Some\n", "unsupported: free identifier at 8..12", false},
      {"the constructor's one argument is named value", "Some(inner: 1)\n",
       "unsupported: constructor call shape at 0..14", false},
      {"one past the largest int, even after a minus", "let a = -9223372036854775808\n",
       "malformed literal: integer at 9..28", false},
      {"a top-level function named like the prelude", "function print(x: int) -> int { x }\n",
       "unsupported: top-level function shadows a prelude name at 9..14", false},
      {"same-scope let", "let x = 1\nlet x = 2\n", "unsupported: same-scope redeclaration at 10..19", false},
      {"export of a wildcard", "export let _ = 1\n", "unsupported: export shape at 7..16", false},
      {"export of a list pattern", "export let [a] = [1]\n", "unsupported: binding pattern at 11..14", false},
      {"a literal pattern in a let", "let 1 = 1\n", "unsupported: binding pattern at 4..5", false},
  });
}

// Every prelude name is refused as a top-level function's, at the name; a
// name sharing a prelude name's length and first byte, or a prefix or
// extension of one, is an ordinary function.
TEST(Refusals, TopLevelFunctionsNamedLikeThePrelude) {
  // The name starts at 9 because `function ` has nine characters, and it ends at 9 plus its
  // length: `print` is refused at 9..14.
  const std::string refused = "unsupported: top-level function shadows a prelude name at 9..";
  for (const std::string name : {"Ok", "Err", "map", "Map", "Set", "None", "Some", "open", "toInt", "input", "print",
                                 "Array", "filter", "reduce", "toFloat", "toIntRadix", "fromCodePoint"}) {
    const std::string got = outcome(emit_source("function " + name + "() -> int { 1 }\n", false));
    // Equality on the full line shows that the refusal points at the name and not at the whole
    // declaration.
    EXPECT_EQ(got, refused + std::to_string(9 + name.size())) << name;
  }
  // `Oz` shares length and first letter with `Ok`, `O` is a prefix of it and `prints` extends
  // `print`. A lookup that compared less than the whole name, such as its length and first byte,
  // would refuse one of these.
  for (const std::string name : {"Oz", "Erx", "mat", "Mop", "Sex", "Nine", "Soma", "opel", "toIns", "inpux", "prinz",
                                 "Arrax", "filler", "reducE", "toFloor", "toIntRadiz", "fromCodePoins", "O", "Errr",
                                 "prints", "fromCodePoints", "fromCodePointXYZ"}) {
    const std::string got = outcome(emit_source("function " + name + "() -> int { 1 }\n", false));
    // A search is enough here: whatever the body looks like, the names must not lead to an
    // `unsupported` outcome.
    EXPECT_EQ(got.find("unsupported"), std::string::npos) << name << ": " << got;
  }
}

TEST(Refusals, NestingDeeperThanRustc) {
  // 1,000 nested blocks emit; 3,000 are refused at the block that crosses the
  // bound, not inside cargo.
  std::string shallow = "let a = ", deep = "let a = ";
  // Each opening `{ ` takes two characters behind the eight of `let a = `, so the block with index
  // k starts at 8 + 2k. The expected 4006 is therefore index 1999, the 2,000th block.
  for (int i = 0; i < 1000; ++i) shallow += "{ ";
  shallow += "1";
  for (int i = 0; i < 1000; ++i) shallow += " }";
  for (int i = 0; i < 3000; ++i) deep += "{ ";
  deep += "1";
  for (int i = 0; i < 3000; ++i) deep += " }";
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(shallow, false)));
  // The 68 characters are the 59 of the message and the nine of `at 4006..`. The end of the span
  // is cut off, since it depends on the length of the source behind that block and not on the
  // bound.
  EXPECT_EQ(outcome(emit_source(deep, false)).substr(0, 68),
            "unsupported: nesting deeper than the Rust compiler accepts at 4006..");
  // An `else if` chain does not nest.
  std::string chain = "let x = 1\nlet a = if x == 0 { 0 }";
  // The chain has 2,999 `else if` branches, more than the 1,999 blocks that may be nested above.
  // It can pass just because the branches are written flat, one behind the other.
  for (int i = 1; i < 3000; ++i) chain += " else if x == " + std::to_string(i) + " { 1 }";
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(chain + "\n", false)));
}

// Every expression and statement kind of the language emits: one unit
// holding each of them (the walk below proves it does) gives a module, and no
// construct is left to a later build.
void kinds_below(const auto& node, std::set<int>& exprs, std::set<int>& stmts) {
  using N = std::decay_t<decltype(node)>;
  // `N` is the node's plain type, so the two tests are settled when the template is instantiated.
  // A node that is neither an expression nor a statement adds nothing itself, but its children are
  // still walked. The sets hold the numeric tags, so a kind used many times counts once.
  if constexpr (std::is_same_v<N, syntax::Expr>) exprs.insert(static_cast<int>(node.kind.tag()));
  if constexpr (std::is_same_v<N, syntax::Stmt>) stmts.insert(static_cast<int>(node.kind.tag()));
  // The generic lambda is instantiated for the type of each child handed to it, which lets a
  // single function go through the whole tree.
  syntax::for_each_child(node, [&](const auto& child) { kinds_below(child, exprs, stmts); });
}

TEST(EveryKind, EmitsWithoutALaterBuild) {
  // The program is meant to be broad, not sensible: it has to hold each construct at least once
  // and still be emitted. A construct taken out of it lowers one of the two counts below, unless
  // it occurs a second time elsewhere in the text.
  const std::string source =
      "import lib\n"
      "type Count = int\n"
      "enum Shape { Dot, Box(int) }\n"
      "record Pt { x: int, y: int = 0 }\n"
      "newtype Meters = float\n"
      "protocol Render {\n"
      "  function render(value: Self) -> string\n"
      "}\n"
      "impl Pt { function sum(self) -> int { self.x + self.y } }\n"
      "export const LIMIT = 3\n"
      "function half(x: float) -> float { x / 2.0 }\n"
      "let mut total = 0\n"
      "total += lib.twice(2)\n"
      "let xs = [1, 2, ...[3]]\n"
      "let s = set { 1, 2 }\n"
      "let m = map { \"a\": 1 }\n"
      "let p = Pt { x: 1 }\n"
      "let q = Pt { ...p, y: 2 }\n"
      "let q2 = p { y: 3 }\n"
      "let o: Option<int> = Some(1)\n"
      "let f = (n: int) => n + 1\n"
      "let g = f >> f\n"
      "let r = 3 |> f(_)\n"
      "let c = concurrent(timeout: 5ms) {\n"
      "  a: 1\n"
      "  b: (2)\n"
      "} else {\n"
      "  { a: 0, b: 0 }\n"
      "}\n"
      "let w = Meters(1.5)\n"
      "let k = match Shape.Box(2) {\n"
      "  case Box(n) => n\n"
      "  case _ => 0\n"
      "}\n"
      "let sq = [for x in xs if x > 1 => x * x]\n"
      "let e = if total > 1 { -total } else { null }\n"
      "let u = ()\n"
      "let t = o?.map(f)\n"
      "let h = { total: total, ok: true }.total\n"
      "let i = xs[0]\n"
      "let rng = 0..3\n"
      "let lp = loop { break 1 }\n"
      "for x in xs { if x == 2 { continue } }\n"
      "while false { }\n"
      "function usetry() -> Result<int, string> {\n"
      "  let v = Ok(1)?\n"
      "  defer print(\"done\")\n"
      "  return Ok(v)\n"
      "}\n"
      "function useit(path: string) -> Result<int, string> {\n"
      "  using fh = open(path)? { }\n"
      "  Ok(0)\n"
      "}\n"
      "let tail = { let z = 1\n"
      "  z }\n"
      "print(\"{half(1.0)} {true} {1.5}\")\n";
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  // `main` imports this module, so it has to be in the provider for the unit to resolve.
  provider.add_file("lib.qrn", "export function twice(n: int) -> int { n * 2 }\n");
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  std::set<int> exprs, stmts;
  // Just the nodes of `main` are counted. A kind that occurred nowhere but in `lib` would
  // otherwise fill a gap in the program under test.
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.name == "main") kinds_below(*m.program, exprs, stmts);
  // The figures are numbers of distinct tags found by the walk, written here by hand. When the
  // language gains a kind, the program above needs an example of it and the figure has to go up by
  // one with it.
  EXPECT_EQ(exprs.size(), 33u) << "the unit misses an expression kind";
  EXPECT_EQ(stmts.size(), 19u) << "the unit misses a statement kind";
  lower::Lowered lowered = lower::lower_resolved_compat(unit);
  // Both assertions stop the test before a `std::get` on the wrong alternative could throw. The
  // unit is lowered without the checker.
  ASSERT_TRUE(std::holds_alternative<hir::LoweredUnit>(lowered));
  Emitted emitted = emit_module(std::get<hir::LoweredUnit>(lowered));
  // The streamed text is evaluated just when the assertion fails, and then the variant does hold a
  // `Failure`, so the `std::get` in it is in order.
  ASSERT_TRUE(std::holds_alternative<std::string>(emitted)) << describe(std::get<Failure>(emitted));
}

TEST(Module, ExportsMainAndDeterminism) {
  // Three exports and one plain `let`. The type export gives no run-time value, so it appears
  // neither in the name list `["A", "b"]` nor in the export record below.
  const std::string source = "export const A = 1\nexport let b: int = 2\nexport type T = int\nlet c = 3\n";
  Emitted first = emit_source(source);
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  const std::string& text = std::get<std::string>(first);
  // Emitting the same source again in the same process must give the same bytes. Output that
  // depended on the order of a hash table or on addresses could differ here.
  EXPECT_EQ(text, std::get<std::string>(emit_source(source)));
  EXPECT_NE(text.find("    &[\"A\", \"b\"]\n"), std::string::npos);
  // The source declares no `main`, so the constant that says whether there is an explicit one is
  // false.
  EXPECT_NE(text.find("pub const QUARN_EXPLICIT_MAIN: bool = false;\n"), std::string::npos);
  // The registry slot is followed by the skeleton's newline.
  EXPECT_NE(text.find("{ None }\n\npub const QUARN_EXPLICIT_MAIN"), std::string::npos);
  // Reads the end of the item before `entry` as well, so the blank line between the two is part of
  // what is held.
  EXPECT_NE(text.find("\n}\n\nasync fn entry("), std::string::npos);
  // Exports mode evaluates the tail too, then returns the export record.
  EXPECT_NE(text.find("    let __quarn_init_value = Value::Unit;\n    let _ = __quarn_init_value;\n"
                      "    Ok(Value::record([(\"A\".to_string(), _q_41.clone()), (\"b\".to_string(), _q_62.clone())]))\n}\n"),
            std::string::npos);
  // The module ends in a closing brace and a line break, with nothing after them.
  EXPECT_TRUE(text.ends_with("}\n"));
}

// The two bodies of a module run the same statements and differ only in
// their result; loop labels and defer stacks number on from the entry body
// into the exports body, so the second copy of a program that numbers any is
// its own text.
TEST(Module, TheExportsBodyRepeatsTheEntryStatements) {
  // A body's statements and the value its result is built from.
  struct Body {
    // `stmts` runs up to the line break before the result, and `tail` is the bare expression
    // without its `Ok(...)` or `let`. Cut this way, the two bodies can be compared although they
    // return different things.
    std::string stmts, tail;
  };
  // The exports body is known by its `__quarn_init_value` line; a body without one is taken as an
  // entry body and cut at its last `Ok(` line. `rfind` is needed because closures further up may
  // hold text that looks the same.
  auto split = [](std::string_view body) {
    constexpr std::string_view kInit = "\n    let __quarn_init_value = ", kOk = "\n    Ok(";
    size_t at = body.rfind(kInit);
    const bool init = at != std::string_view::npos;
    if (!init) at = body.rfind(kOk);
    const size_t from = at + (init ? kInit : kOk).size();
    // In the exports body the tail ends at the next `;` and line break, in the entry body at the
    // final `)` before the closing line break. `    Ok(Value::Unit)` thus gives the tail
    // `Value::Unit`, the same text that `let __quarn_init_value = Value::Unit;` gives.
    const size_t to = init ? body.find(";\n", from) : body.rfind(")\n");
    return Body{std::string(body.substr(0, at)), std::string(body.substr(from, to - from))};
  };
  // A local `Case`, which hides the fixture's type of that name inside this test. It has no
  // expected text, since the entry body serves as the expectation for the exports body.
  struct Case {
    const char* name;
    std::string source;
    // The exports copy with each (entry's, exports') text swapped back;
    // none: the two copies are the same text.
    std::vector<std::pair<std::string, std::string>> numbers;
    bool checked = true;
  };
  // A pair lists the entry's spelling first and the exports' second. One `loop` in the program
  // takes label `'l0` in the entry body, so its copy takes `'l1`. Block stacks start at 1, so a
  // single one is `b1` and then `b2`. A defer directly in a function body uses the unnumbered
  // `__defers`, hence its empty list.
  const std::vector<Case> cases = {
      {"functions, lambdas, guards and defaults",
       "function f(x: int, y: string = \"a\") -> int {\n  let g = (z: int) => z + x\n  g(1)\n}\n"
       "export let h = (a: int) => f(a)\nh(2)\n",
       {}},
      {"a defer in a function body uses the function's own stack",
       "function f() -> int {\n  defer print(\"a\")\n  1\n}\nf()\n", {}},
      {"an explicit main", "function main(args: Array<string>, stdin: string) -> int { 0 }\n", {}},
      {"a loop in a function body", "function f() -> int { loop { break 1 } }\nf()\n", {{"'l0", "'l1"}}},
      {"a block defer in a lambda", "let g = () => {\n  let a = {\n    defer print(\"a\")\n    1\n  }\n  a\n}\n",
       {{"__defers_b1", "__defers_b2"}, {"__block_ret_b1", "__block_ret_b2"}}},
      {"a using at top level", "using f = open(\"p\") { 1 }\n", {{"_using1", "_using2"}, {"_using_ret1", "_using_ret2"}}, false},
  };
  for (const Case& c : cases) {
    const Emitted emitted = emit_source(c.source, c.checked);
    ASSERT_TRUE(std::holds_alternative<std::string>(emitted)) << c.name << ": " << outcome(emitted);
    const std::string& text = std::get<std::string>(emitted);
    // The fixed line `kBodyStart` opens both bodies, first the entry's and then the exports', so
    // the second search starts one past the first hit.
    const size_t entry = text.find(kBodyStart), exports = text.find(kBodyStart, entry + 1);
    ASSERT_NE(exports, std::string::npos) << c.name;
    // The `+ 1` keeps the line break behind the last line of the body. `split` needs it, because
    // it looks for `)` followed by a line break to end the entry's tail.
    const size_t entry_end = text.find("\n}\n\nasync fn __quarn_exports", entry) + 1;
    const Body first = split(std::string_view(text).substr(entry, entry_end - entry));
    // The exports body is the last item of the module, so its end is the last closing brace that
    // stands at the start of a line.
    const Body second = split(std::string_view(text).substr(exports, text.rfind("\n}\n") + 1 - exports));
    Body back = second;
    // The entry's spelling has to occur in the first body, so that a pair which no longer fits the
    // numbering is noticed. After a replacement the search goes on behind the inserted text and
    // does not look at it again.
    for (const auto& [mine, theirs] : c.numbers) {
      EXPECT_NE(first.stmts.find(mine), std::string::npos) << c.name << ": " << mine;
      for (size_t at = 0; (at = back.stmts.find(theirs, at)) != std::string::npos; at += mine.size())
        back.stmts.replace(at, theirs.size(), mine);
    }
    EXPECT_EQ(back.stmts, first.stmts) << c.name;
    EXPECT_EQ(second.tail, first.tail) << c.name;
    // Without listed numbers the copies must be equal as they stand. With them they must differ,
    // since equal texts would mean that the second body had started its numbering over.
    if (c.numbers.empty()) EXPECT_EQ(second.stmts, first.stmts) << c.name;
    else EXPECT_NE(second.stmts, first.stmts) << c.name;
  }
}

TEST(Errors, AMissingAtomIsTheToolchainsFault) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", "let x = 1\n");
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(unit);
  auto& lowered_unit = std::get<hir::LoweredUnit>(lowered);
  // Empties the text that lowering stored for the module while its tree still refers to it.
  // Nothing a program can contain leads to this state, so it has to be made by hand.
  lowered_unit.modules[0].text = hir::emission::LoweredText();
  // The answer is an `InternalError`, not an `EmitError`: the user's program is not blamed and no
  // span is given. Equality also checks the message.
  EXPECT_EQ(emit_module(lowered_unit), Emitted(Failure{InternalError{std::string(LEXICAL_ATOM_MISSING)}}));
}

TEST(Errors, DisplayAndDiagnostic) {
  // An error without a span can be displayed, but it yields no diagnostic, as there is no place in
  // the source to attach one to.
  EmitError spanless{EmitError::Kind::Unsupported, "free identifier", std::nullopt};
  EXPECT_EQ(display(spanless), "unsupported: free identifier");
  EXPECT_FALSE(diagnostic(spanless));
  EXPECT_EQ(display(EmitError{EmitError::Kind::NoEntryModule, {}, std::nullopt}), "the unit has no entry module");
  // The same error with a span becomes a diagnostic. Its message wraps the error's detail in a
  // sentence, so `free identifier` has to read well in the middle of one.
  EmitError placed{EmitError::Kind::Unsupported, "free identifier", diag::Span{diag::FileId{0}, 3, 4}};
  std::optional<diag::Diagnostic> d = diagnostic(placed);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code.text, "QRN6001");
  EXPECT_EQ(d->message, "native compilation does not support free identifier yet");
  EXPECT_EQ(d->primary.message, "not yet supported by `quarn build`");
  ASSERT_EQ(d->notes.size(), 1u);
  // A span alone is not enough: a malformed literal has one here and still gives no diagnostic.
  // The unit built by default has no modules, hence no entry to emit.
  EXPECT_FALSE(diagnostic(EmitError{EmitError::Kind::MalformedLiteral, "integer", placed.span}));
  EXPECT_EQ(emit_module(hir::LoweredUnit{}), Emitted(Failure{EmitError{EmitError::Kind::NoEntryModule, {}, {}}}));
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

// Pieces an emitted entry body must hold, or the refusal it must be.
struct Holds {
  const char* name;
  std::string source;
  std::vector<std::string> pieces;  // or one refusal line
  bool checked = false;
};

// Unlike `run`, this looks for pieces, so a row can show the few places that matter in a long
// closure text. The pieces of a row are searched separately, so their order among themselves is
// not tested. A refusal is found in the same way, as `outcome` gives it as text.
void run_holds(const std::vector<Holds>& cases) {
  for (const Holds& c : cases) {
    const std::string got = outcome(emit_source(c.source, c.checked));
    for (const std::string& piece : c.pieces) EXPECT_NE(got.find(piece), std::string::npos) << c.name << "\n" << got;
  }
}

// The search restarts one character behind each hit, so overlapping hits are counted too: `aa`
// occurs twice in `aaa`.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(Functions, TheClosureValueOfALambdaWithACapture) {
  // The same text from the checker's recorded list and from the syntactic
  // analysis.
  const std::string want =
      "    let _q_616464 = { let __cap_q_62617365 = _q_62617365.clone(); Value::Closure(Rc::new(EmittedClosure { "
      "call: move |cx: RtCx, args: Vec<Value>| -> CallFuture { let _q_62617365 = __cap_q_62617365.clone(); "
      "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); let _q_78 = __args.next().expect(\"arity "
      "checked at the call site\"); Ok(binary_value(BinaryOp::Add, _q_78.clone(), _q_62617365.clone(), "
      "Span::new(FileId(0), 36, 44))?) }) }, params: &[\"x\"], defaults: Vec::new(), variadic: false })) };\n";
  // In this source `x + base` starts behind the 14 characters of the first line and the 22 of `let
  // add = (x: int) => `, which gives the span 36..44 in `want`. `_q_62617365` is `base`.
  const std::string source = "let base = 10\nlet add = (x: int) => x + base\n";
  // The checked run takes the captures from what the checker recorded, the unchecked one finds
  // them by reading the body. Both are held to the same text, so the two ways may not drift apart
  // in content or in order.
  EXPECT_EQ(outcome(emit_source(source, true)), "    let _q_62617365 = Value::Int(10);\n" + want + "    Ok(Value::Unit)\n");
  EXPECT_EQ(outcome(emit_source(source, false)), "    let _q_62617365 = Value::Int(10);\n" + want + "    Ok(Value::Unit)\n");
  // Nothing captured: no `move`, no clones.
  EXPECT_EQ(outcome(emit_source("let f = () => 1\n")),
            "    let _q_66 = Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture "
            "{ Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); Ok(Value::Int(1)) }) }, params: "
            "&[], defaults: Vec::new(), variadic: false }));\n    Ok(Value::Unit)\n");
}

// The parts of a closure value in their order: captures and the names its
// body reads moved in, parameters bound, the body in the wrapper its defer
// stack and result guard ask for, then the parameter names, defaults and
// rest flag.
TEST(Functions, TheClosureValuePartsInOrder) {
  // A body with a defer runs in an inner async block, so that a `return` or `?` in it ends that
  // block and comes out as `__inner`. The stack is drained in the `Ok` arm, and a fault is passed
  // on as it is. When there is a result guard too, it tests the value after the deferred actions
  // have run. Parameter names are quoted as written, while the variables are mangled: `é` is the
  // bytes c3 a9.
  run_holds({
      {"a defer without a result guard",
       "function f() {\n  defer print(\"a\")\n  1\n}\n",
       {"call: |cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { let _ = &cx; let mut __args = "
        "args.into_iter(); let __defers = defer_stack(); let __defers_b = __defers.clone(); let __cx_d = cx.clone(); "
        "let __inner = async move { let __defers = __defers_b; let cx = __cx_d; Ok::<Value, RtError>({ ",
        " }) }.await; match __inner { Ok(__v) => { run_defers(&__defers, &cx).await?; Ok(__v) } Err(__e) => Err(__e) } "
        "}) }, params: &[], defaults: Vec::new(), variadic: false }.named(\"f\"))));\n"}},
      {"a defer and a result guard",
       "function f() -> int {\n  defer print(\"a\")\n  1\n}\n",
       {" }) }.await; let __ret: Value = match __inner { Ok(__v) => { run_defers(&__defers, &cx).await?; __v } "
        "Err(__e) => return Err(__e) }; if !matches!(&__ret, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, ",
        "Ok(__ret) }) }, params: &[], defaults: Vec::new(), variadic: false }.named(\"f\"))));\n"}},
      {"a result guard alone",
       "function f() -> int { 1 }\n",
       {"__args = args.into_iter(); let __ret: Value = async move { Ok::<Value, RtError>({ Value::Int(1) }) "
        "}.await?; if !matches!(&__ret, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, "}},
      {"parameters, their names quoted and their defaults",
       "function f(a: int, \u00e9t\u00e9: int = 2, c: string = \"x\") { a }\n",
       {"let _q_61 = __args.next().expect(\"arity checked at the call site\"); let _q_c3a974c3a9 = "
        "__args.next().expect(\"arity checked at the call site\"); let _q_63 = __args.next()",
        "params: &[\"a\", \"\u00e9t\u00e9\", \"c\"], defaults: vec![None, Some(EmittedDefault::Value(Value::Int(2))), "
        "Some(EmittedDefault::Value(Value::str(\"x\")))], variadic: false }.named(\"f\")))"}},
      {"a capture moved in and out",
       "let k = 1\nlet g = (a: int) => a + k\n",
       {"{ let __cap_q_6b = _q_6b.clone(); Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: "
        "Vec<Value>| -> CallFuture { let _q_6b = __cap_q_6b.clone(); Box::pin(async move { let _ = &cx; let mut "
        "__args = args.into_iter(); let _q_61 = __args.next()",
        "params: &[\"a\"], defaults: Vec::new(), variadic: false })) };\n"}},
  });
}

TEST(Functions, GuardsFaultAtTheDeclaredTypes) {
  // The spans are those of the annotations, not of the names or the call: in `function twice(n:
  // int) -> int` the first `int` is 18..21 and the second 26..29.
  const std::string got = outcome(emit_source("function twice(n: int) -> int { n * 2 }\n"));
  EXPECT_NE(got.find("if !matches!(&_q_6e, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not "
                     "match parameter type (§6)\", Span::new(FileId(0), 18, 21))); } "),
            std::string::npos)
      << got;
  // The body sits in an async block of its own, so an early `return` inside it also ends up in
  // `__ret` and meets the guard. A fault leaves by the `?` behind `.await` before the guard is
  // reached.
  EXPECT_NE(got.find("let __ret: Value = async move { Ok::<Value, RtError>({ binary_value(BinaryOp::Mul, "
                     "_q_6e.clone(), Value::Int(2), Span::new(FileId(0), 32, 37))? }) }.await?; if !matches!(&__ret, "
                     "Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"return value does not match the declared "
                     "type (§6)\", Span::new(FileId(0), 26, 29))); } Ok(__ret)"),
            std::string::npos)
      << got;
  // A rest parameter is collected first, then each element is tested, and after that the array is
  // built. Its fault points at the element type, 20..23 behind `function f(...rest: `. A type
  // parameter and a map have no test here, so they are passed on unguarded.
  run_holds({
      {"two parameters guard in order",
       "function f(a: int, b: string) -> int { a }\n",
       {"Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", "
        "Span::new(FileId(0), 14, 17))); } if !matches!(&_q_62, Value::Str(_))"}},
      {"a type parameter or a map type gets no guard", "function f<T>(a: T, m: Map<string, int>) { a }\n",
       {"params: &[\"a\", \"m\"]"}},
      {"the rest guard tests every collected element", "function f(...rest: int) { 1 }\n",
       {"let __rest = __args.collect::<Vec<_>>(); for __e in &__rest { if !matches!(__e, Value::Int(_)) { return "
        "Err(fault(codes::GUARD_TYPE, \"argument does not match parameter type (§6)\", Span::new(FileId(0), 20, 23))); "
        "}  } let _q_72657374 = Value::array(__rest); ",
        "variadic: true"}},
  });
  // No guard, no wrapper.
  EXPECT_EQ(count(outcome(emit_source("function f<T>(a: T) { a }\n")), "GUARD_TYPE"), 0u);
}

// Every guard of an entry body, in order: its test up to the fault.
std::vector<std::string> guard_tests_of(const std::string& body) {
  // The search text includes the opening brace in front of the fault, so it meets guards written
  // as an `if` and not the faults of a `let` binding.
  static constexpr std::string_view kFault = " { return Err(fault(codes::GUARD_TYPE";
  std::vector<std::string> out;
  for (size_t at = body.find(kFault); at != std::string::npos; at = body.find(kFault, at + 1)) {
    // From the fault the search goes back to the nearest `if !`, which gives for example `if
    // !matches!(&_q_61, Value::Int(_))`. The check of a `using` is an `if` without that `!`, so
    // the sources handed to this function should hold no `using`.
    const size_t from = body.rfind("if !", at);
    out.push_back(body.substr(from, at - from));
  }
  return out;
}

// The guard of a scalar written as its plain name is found again from one
// function to the next; the views of generic and nested functions in
// between must not leave one type's test standing for another's.
TEST(Functions, PlainNameGuardsAcrossViews) {
  struct GuardCase {
    const char* name;
    std::string source;
    std::vector<std::string> want;
  };
  // Guards appear in the order of the text. For `g<T>` that is the one of `n`, then the three of
  // the nested `k`, whose closure lies within `g`'s body, and last the result guard of `g`. The
  // parameter `x: T` adds none, and neither does `p: P`, a record alias. A union binds the value
  // once as `__u0` and joins its tests with `||`.
  const std::vector<GuardCase> cases = {
      {"a generic function with a nested one between plain ones",
       "function h(a: int, b: bool) -> bool { b }\n"
       "function g<T>(x: T, n: string) -> float {\n  function k(m: int, s: string) -> int { m }\n  k(1, n)\n  1.5\n}\n"
       "function j(c: float, d: string) -> float { c }\n",
       {"if !matches!(&_q_61, Value::Int(_))", "if !matches!(&_q_62, Value::Bool(_))",
        "if !matches!(&__ret, Value::Bool(_))", "if !matches!(&_q_6e, Value::Str(_))",
        "if !matches!(&_q_6d, Value::Int(_))", "if !matches!(&_q_73, Value::Str(_))",
        "if !matches!(&__ret, Value::Int(_))", "if !matches!(&__ret, Value::Float(_))",
        "if !matches!(&_q_63, Value::Float(_))", "if !matches!(&_q_64, Value::Str(_))",
        "if !matches!(&__ret, Value::Float(_))"}},
      {"a record alias and a union between scalar ones",
       "type P = { x: int }\nfunction f(p: P, n: int) -> int { n }\nfunction g(q: int | string, b: bool) -> bool { b }\n",
       {"if !matches!(&_q_6e, Value::Int(_))", "if !matches!(&__ret, Value::Int(_))",
        "if !({ let __u0: &Value = &_q_71; matches!(__u0, Value::Int(_)) || matches!(__u0, Value::Str(_)) })",
        "if !matches!(&_q_62, Value::Bool(_))", "if !matches!(&__ret, Value::Bool(_))"}},
      // In a generic function a scalar takes the general rule, elsewhere
      // the shortcut for its plain name: the two must spell one test.
      {"each scalar in a plain function and in a generic one",
       "function f(a: int, b: bool, c: float, d: string) { a }\n"
       "function g<T>(a: int, b: bool, c: float, d: string) { a }\n",
       {"if !matches!(&_q_61, Value::Int(_))", "if !matches!(&_q_62, Value::Bool(_))",
        "if !matches!(&_q_63, Value::Float(_))", "if !matches!(&_q_64, Value::Str(_))",
        "if !matches!(&_q_61, Value::Int(_))", "if !matches!(&_q_62, Value::Bool(_))",
        "if !matches!(&_q_63, Value::Float(_))", "if !matches!(&_q_64, Value::Str(_))"}},
  };
  // Whole lists are compared, so a guard too many or in the wrong place fails just as a wrong test
  // does.
  for (const GuardCase& c : cases) EXPECT_EQ(guard_tests_of(outcome(emit_source(c.source))), c.want) << c.name;
}

TEST(Functions, DefaultsAreValuesOrThunks) {
  // A default that is a literal, or a negated one, is stored as a value. One that reads a name
  // becomes a thunk, even for a constant, and clones its captures twice as a closure does. The
  // list has an entry for each ordinary parameter, `None` where there is no default, so positions
  // match the parameters; with no default at all it is an empty `Vec`. A rest parameter has no
  // entry.
  run_holds({
      {"literal constants are values",
       "function f(a: int = 5, b: float = -2.5, c: string = \"x\\n\") { a }\n",
       {"defaults: vec![Some(EmittedDefault::Value(Value::Int(5))), Some(EmittedDefault::Value(Value::Float(-2.5))), "
        "Some(EmittedDefault::Value(Value::str(\"x\\n\")))]"}},
      {"a read of a binding is a thunk cloning its captures twice",
       "let limit = 3\nfunction f(a: int, b: int = limit + 1) { a }\n",
       {"defaults: vec![None, Some({ let __defcap_q_6c696d6974 = _q_6c696d6974.clone(); EmittedDefault::Thunk(Rc::new("
        "move |cx: RtCx| -> CallFuture { let _q_6c696d6974 = __defcap_q_6c696d6974.clone(); Box::pin(async move { let _ "
        "= &cx; Ok(binary_value(BinaryOp::Add, _q_6c696d6974.clone(), Value::Int(1), Span::new(FileId(0), 42, 51))?) }) "
        "})) })]"}},
      {"even a constant's name", "const K = 2\nfunction f(a: int = K) { a }\n", {"EmittedDefault::Thunk("}},
      {"no default at all", "function f(a: int) { a }\n", {"defaults: Vec::new()"}},
      {"a thunk among literal entries and a parameter without one, each in its place",
       "let limit = 3\nfunction f(a: int = 1, b: int = limit, c: int, d: bool = true) { a }\n",
       {"defaults: vec![Some(EmittedDefault::Value(Value::Int(1))), Some({ let __defcap_q_6c696d6974 = ",
        " })) }), None, Some(EmittedDefault::Value(Value::Bool(true)))], variadic: false }.named(\"f\"))));\n"}},
      {"ten literal entries",
       "function f(a: int = 0, b: int = 1, c: int = 2, d: int = 3, e: int = 4, f: int = 5, g: int = 6, h: int = 7, "
       "i: float = 8.5, j: string = \"nine\") { a }\n",
       {"defaults: vec![Some(EmittedDefault::Value(Value::Int(0))), Some(EmittedDefault::Value(Value::Int(1))), "
        "Some(EmittedDefault::Value(Value::Int(2))), Some(EmittedDefault::Value(Value::Int(3))), "
        "Some(EmittedDefault::Value(Value::Int(4))), Some(EmittedDefault::Value(Value::Int(5))), "
        "Some(EmittedDefault::Value(Value::Int(6))), Some(EmittedDefault::Value(Value::Int(7))), "
        "Some(EmittedDefault::Value(Value::Float(8.5))), Some(EmittedDefault::Value(Value::str(\"nine\")))], "
        "variadic: false }.named(\"f\"))));\n"}},
      {"a capturing nested function with a rest parameter closes its captures and its cell after the entries",
       "function f(k: int) -> int {\n  function g(a: int = 2, ...r: int) -> int { a + k }\n  g()\n}\n",
       {"params: &[\"a\"], defaults: vec![Some(EmittedDefault::Value(Value::Int(2)))], variadic: true }.named(\"g\"))) });\n"}},
      {"a default failing to fold and reading nothing", "function f(a: int = 1 / 0) { a }\n",
       {"unsupported: function default shape at 20..25"}},
      {"an array default", "function f(a: Array<int> = [1]) { a }\n", {"unsupported: function default shape at 27..30"}},
  });
}

// A literal default that spells its Rust value is written as it is; it
// must read exactly as the folded value of the same literal in parentheses,
// which the constant evaluator renders.
TEST(Functions, LiteralDefaultsReadAsTheirFoldedValues) {
  // The numbers include the largest integer, small fractions on both sides of where a renderer may
  // change to an exponent, and `2.50`, whose last zero must not make a difference. The parameter
  // is declared `int` throughout, which is possible because the sources are not checked.
  const char* literals[] = {"0",      "7",      "123456789012345678", "9223372036854775807", "0.0",  "2.5",
                            "0.0001", "0.00001", "2.50",              "1234567890.123456",   "true", "false",
                            "null",   "()"};
  // Cuts out the text from `defaults: vec![` up to ` variadic`, leaving parameters and body aside.
  // If there is no such list, the whole outcome is returned, so a refusal shows up in the failure
  // message.
  auto defaults = [](const std::string& source) {
    const std::string body = outcome(emit_source(source, false));
    const size_t at = body.find("defaults: vec![");
    return at == std::string::npos ? body : body.substr(at, body.find(" variadic", at) - at);
  };
  for (const char* lit : literals) {
    const std::string direct = defaults(std::string("function f(a: int = ") + lit + ") { a }\n");
    // Makes sure that there is a stored value at all. Without this, two equal refusals would
    // satisfy the comparison that follows.
    EXPECT_NE(direct.find("Some(EmittedDefault::Value(Value::"), std::string::npos) << lit << ": " << direct;
    EXPECT_EQ(direct, defaults(std::string("function f(a: int = (") + lit + ")) { a }\n")) << lit;
  }
}

TEST(Functions, NestedFunctionsAreHoistedAndSeeded) {
  // A nested function is blamed as a whole when it meets a parameter: 27..45 for `function g() { 1
  // }`. A second function of the same name is blamed at its name, 47..48. If an earlier function
  // of the run reads `g`, the refusal comes at that reader, 27..48; if it binds `g` itself, it
  // comes at `g`'s declaration. Runs of 2 and of 10 must agree on this. The 55 in
  // `__top_fn_seed_55` is the offset of the nested function's name in the source.
  run_holds({
      {"a nested function gets its cell before the first statement",
       "function f() -> int {\n  let a = g()\n  function g() -> int { 1 }\n  a\n}\n",
       {"Ok::<Value, RtError>({     let _q_67 = top_cell_of(&cx);\n", "    let _q_61 = call_value(top_cell_get(&_q_67, \"g\", "}},
      {"one shadowing an enclosing binding is seeded from it, and the enclosing function captures it",
       "let g = 5\nfunction f() -> int {\n  let a = g\n  function g() -> int { 1 }\n  a\n}\n",
       {"top_cell_set(&_q_66, { let __cap_q_67 = _q_67.clone(); ",
        "let _q_67 = { let __top_fn_seed_55 = top_cell_of(&cx); top_cell_set(&__top_fn_seed_55, _q_67.clone()); "
        "__top_fn_seed_55 };\n"}},
      {"a parameter occupies the body's level", "function outer(g: int) {\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 27..45"}},
      {"two nested functions of one name", "function f() {\n  function g() { 1 }\n  function g() { 2 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 47..48"}},
      {"a run of 2 functions before one reading it ahead",
       "function outer(g: int) {\n  function a0() { g() }\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 27..48"}},
      {"a run of 2 functions, the first binding the name itself",
       "function outer(g: int) {\n  function a0() { let g = 2\n g }\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 60..78"}},
      // A run of functions none of which reads ahead passes its check as a
      // whole; each function still answers for its own name.
      {"a run of 2 functions, the second a parameter's name",
       "function outer(g: int) {\n  function a() { 1 }\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 48..66"}},
      {"a run of 2 top-level functions, the second a constant's name",
       "const g = 5\nfunction a() -> int { 1 }\nfunction g() -> int { 2 }\n",
       {"unsupported: same-scope redeclaration at 38..63"}},
      {"a run of 10 functions before one reading it ahead",
       "function outer(g: int) {\n  function a0() { g() }\n  function a1() { 1 }\n"
       "  function a2() { 1 }\n  function a3() { 1 }\n  function a4() { 1 }\n"
       "  function a5() { 1 }\n  function a6() { 1 }\n  function a7() { 1 }\n"
       "  function a8() { 1 }\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 27..48"}},
      {"a run of 10 functions, the first binding the name itself",
       "function outer(g: int) {\n  function a0() { let g = 2\n g }\n  function a1() { 1 }\n"
       "  function a2() { 1 }\n  function a3() { 1 }\n  function a4() { 1 }\n"
       "  function a5() { 1 }\n  function a6() { 1 }\n  function a7() { 1 }\n"
       "  function a8() { 1 }\n  function g() { 1 }\n  1\n}\n",
       {"unsupported: same-scope redeclaration at 236..254"}},
      {"top-level functions reach each other through their cells",
       "function a() -> int { b() }\nfunction b() -> int { a() }\n",
       {"    let _q_61 = top_cell_of(&cx);\n    let _q_62 = top_cell_of(&cx);\n    top_cell_set(&_q_61, { let __cap_q_62 = "}},
      {"nested functions calling each other, checked",
       "function f(k: int) -> bool {\n  function ev(n: int) -> bool { if n == 0 { true } else { od(n - 1) } }\n"
       "  function od(n: int) -> bool { if n == 0 { false } else { ev(n - 1) } }\n  ev(k)\n}\n",
       {"let __cap_q_6f64 = _q_6f64.clone();", "let __cap_q_6576 = _q_6576.clone();"},
       true},
      {"an exported main is called after the statements",
       "export function main(args: Array<string>, stdin: string) -> Result<int, string> { Ok(0) }\n",
       {"let __quarn_main = call_value(top_cell_get(&_q_6d61696e, \"main\", Span::new(FileId(0), 16, 20))?"}},
  });
}

TEST(Functions, CapturedLetMutIsACell) {
  // A closure clones what it captures, so a plain variable and the closure's copy would part ways
  // at the next assignment. A cell is shared by both, which is why a captured `let mut` becomes
  // one while an uncaptured one stays a Rust variable. The capture may come later in the text or
  // lie deeper in a block.
  run_holds({
      {"captured by a later closure", "let mut n = 0\nlet f = () => n\n", {"    let _q_6e = cell_new(Value::Int(0));\n",
                                                                           "Ok(cell_get(&_q_6e))"}},
      {"captured at depth, inside a block", "let mut n = 0\nlet b = { let f = () => n\n 1 }\n",
       {"    let _q_6e = cell_new(Value::Int(0));\n"}},
      {"captured by a function declared after it", "let mut n = 0\nfunction f() -> int { n }\n",
       {"    let _q_6e = cell_new(Value::Int(0));\n"}},
      {"not captured", "let mut n = 0\nn\n", {"    let mut _q_6e = Value::Int(0);\n"}},
      {"a later declaration may not shadow a captured name", "let x = 1\nlet b = {\n  let f = () => x\n  let x = 2\n  1\n}\n",
       {"unsupported: declaration shadows a captured binding at 40..49"}},
  });
}

// A closure anywhere inside a later statement, at any depth and under any
// construct, makes the `let mut` it captures a cell; a closure capturing
// other names leaves it a plain variable.
TEST(Functions, CapturedLetMutIsACellWhereverTheClosureLies) {
  // The two spellings exclude each other for `n`: 0x6e in both, once as a shared cell and once as
  // a Rust variable. Each shape below asks for one and forbids the other.
  const std::string cell = "    let _q_6e = cell_new(Value::Int(0));\n";
  const std::string plain = "    let mut _q_6e = Value::Int(0);\n";
  struct Site {
    const char* name;
    std::string statement;  // holds a closure reading `@`
  };
  // The closure sits in a different construct in each row. `@` marks the name it reads, and the
  // loop below fills it in, so a new construct needs just one more row to be tried with and
  // without a capture of `n`.
  const std::vector<Site> sites = {
      {"an array comprehension's element", "let g = [for x in [1] => () => @]"},
      {"a map comprehension's value", "let g = map { for x in [1] => \"k\": () => @ }"},
      {"a comprehension's filter", "let g = [for x in [1] if (() => @)() == 0 => x]"},
      {"a statement loop's body", "for x in [1] { let h = () => @ }"},
      {"a value loop's tail", "let g = for x in [1] { () => @ }"},
      {"a match arm", "let g = match 1 {\n  case 1 => () => @\n  case _ => () => 0\n}"},
      {"a match guard", "let g = match 1 {\n  case k if (() => @)() == 0 => 1\n  case _ => 0\n}"},
      {"an else block", "let g = if true { 1 } else { let h = () => @\n 2 }"},
      {"a while body", "while false { let h = () => @ }"},
      {"a call argument", "print(() => @)"},
      {"a record field", "let g = { f: () => @ }"},
      {"a block's function", "let g = {\n  function h() -> int { @ }\n  1\n}"},
      {"a block's deferred action", "let g = {\n  defer print(\"{@}\")\n  1\n}"},
  };
  std::vector<Shape> shapes;
  for (const Site& site : sites) {
    // Two programs come from a site. With `n` in place of `@` the `let mut n` is captured and must
    // be a cell. With `m` the closure is still there but captures another name, so `n` must stay
    // plain.
    std::string captured = site.statement, other = site.statement;
    // Both strings start out equal, so a position found in one is valid in the other. Searching
    // again from the same position is enough, because the `@` there has just been overwritten.
    for (size_t at = captured.find('@'); at != std::string::npos; at = captured.find('@', at)) {
      captured[at] = 'n';
      other[at] = 'm';
    }
    shapes.push_back({site.name, "let mut n = 0\nlet m = 1\n" + captured + "\nn\n", {cell}, {plain}});
    shapes.push_back({site.name, "let mut n = 0\nlet m = 1\n" + other + "\nn\n", {plain}, {cell}});
  }
  // The same search for closures serves a second purpose: it tells which names a later declaration
  // in the sequence may not take. The expected text stops before the span.
  shapes.push_back({"a later declaration may not shadow a name a comprehension's closure captured",
                    "let x = 1\nlet b = {\n  let v = [for y in [1] => () => x]\n  let x = 2\n  1\n}\n",
                    {"unsupported: declaration shadows a captured binding at "}});
  shapes.push_back({"nor one a closure in a loop's body captured",
                    "let x = 1\nlet b = {\n  for y in [1] { let f = () => x }\n  let x = 2\n  1\n}\n",
                    {"unsupported: declaration shadows a captured binding at "}});
  run_shapes(shapes);
}

// A sequence holding a `let mut` looks into its closures twice: for the
// cells first, then, statement by statement, for the names later
// declarations may not shadow. Both answers are the ones the scope gives
// where the sequence stands, checked or not: a name an unrecorded body
// (a `concurrent` arm) reads counts only where it is bound, and one a
// comprehension of the statement binds counts, for the statement alone.
TEST(Functions, CapturedNamesAnswerAlikeWhenASequenceAsksAgain) {
  // Ends at `at `, so a row says whether the declaration is refused and leaves the place open.
  const std::string refused = "unsupported: declaration shadows a captured binding at ";
  // The statements go between `let mut n = 0` and `n`. That `let mut` is needed in each program,
  // since it is what makes the sequence look for cells before it looks for shadowed names.
  struct Case {
    const char* name;
    const char* statements;  // between `let mut n = 0` and `n`, in a block
    bool shadows;
    // The checker refuses the shadowing declaration itself: a closure may
    // run after it and would read it (so only the unchecked emission is
    // asked).
    bool check_refuses = false;
  };
  // `toFloat` in an arm is bound by no declaration at that point, so a later `let toFloat` takes
  // nothing away from it and is accepted. `y`, bound by the comprehension around the arm, does
  // count, and the following `let y` is refused. The last row declares other names than the one
  // read.
  const std::vector<Case> cases = {
      {"a lambda's capture", "let f = () => x\n  let x = 2", true, true},
      {"a function's capture", "function h() -> int { x }\n  let x = 2", true, true},
      {"an arm's read of a bound name", "let v = concurrent { a: x }\n  let x = 2", true},
      {"an arm's read of a free name", "let v = concurrent { a: toFloat(n) }\n  let toFloat = 2", false},
      {"an arm's read of a comprehension's name", "let v = [for y in [1] => concurrent { a: y }]\n  let y = 2", true},
      {"a read another statement declares", "let v = concurrent { a: x }\n  let w = 1\n  let z = 2", false},
  };
  std::vector<Shape> shapes;
  // Six rows are run unchecked, and the four that the checker lets through are run checked as
  // well, which gives ten shapes.
  for (const bool checked : {false, true}) {
    for (const Case& c : cases) {
      if (checked && c.check_refuses) continue;
      const std::string source =
          std::string("let x = 1\nlet b = {\n  let mut n = 0\n  ") + c.statements + "\n  n\n}\nprint(\"{b}\")\n";
      // An accepted program must show the line binding `b`, 0x62, which stands for the whole block
      // having been emitted. Asking merely for the absence of this refusal would let a different
      // refusal pass.
      if (c.shadows) shapes.push_back({c.name, source, {refused}, {}, checked});
      else shapes.push_back({c.name, source, {"let _q_62 = "}, {refused}, checked});
    }
  }
  run_shapes(shapes);
}

// Every kind of sequence makes its own captured `let mut`s cells, wherever
// among its statements they lie and however deep the sequences nest; a
// `let mut` no closure captures stays a variable beside them, and one in a
// nested sequence is that sequence's, not its enclosing one's.
TEST(Functions, CapturedLetMutIsACellInEverySequence) {
  // Two marks for `a` and two for `b`, one of each pair for the shared cell and one for the plain
  // variable. A row requires one mark per name and forbids its opposite.
  const std::string cell_a = "let _q_61 = cell_new(", plain_a = "let mut _q_61 = ";
  const std::string cell_b = "let _q_62 = cell_new(", plain_b = "let mut _q_62 = ";
  // The captured variable comes first in one row and second in another, so the answer cannot rest
  // on position. In the closure row both become cells, `b` because of `h` inside the lambda and
  // `a` because of `k` outside it. In the last row the capture within the nested block must leave
  // the outer `a` plain.
  run_shapes({
      {"a function body, after other statements",
       "function f() -> int {\n  let z = 1\n  let mut a = z\n  let mut b = z\n  let g = () => a\n  g() + b\n}\nf()\n",
       {cell_a, plain_b}, {plain_a, cell_b}},
      {"a block", "let r = {\n  let z = 1\n  let mut b = z\n  let mut a = 2\n  let g = () => a\n  g() + b\n}\n",
       {cell_a, plain_b}, {plain_a, cell_b}},
      {"a loop body", "for x in [1] {\n  let mut a = x\n  let mut b = x\n  let g = () => b\n  print(\"{a}\")\n}\n",
       {plain_a, cell_b}, {cell_a, plain_b}},
      {"a closure's body inside a function, each its own",
       "function f() -> int {\n  let mut a = 0\n  let g = () => {\n    let mut b = 1\n    let h = () => b\n    h()\n  }\n"
       "  let k = () => a\n  k() + g()\n}\nf()\n",
       {cell_a, cell_b}, {plain_a, plain_b}},
      {"a nested sequence's `let mut` captured only there",
       "function f() -> int {\n  let g = () => 1\n  let r = {\n    let mut b = 1\n    let h = () => b\n    h()\n  }\n"
       "  let mut a = 2\n  a = a + 1\n  g() + r + a\n}\nf()\n",
       {plain_a, cell_b}, {cell_a, plain_b}},
  });
}

// A function's parameter default is part of what its closure captures: a
// later declaration may not shadow a name a default reads, whatever form
// the read takes, while a literal default reads nothing and leaves every
// name free to be declared again.
TEST(Functions, DefaultsCountAmongTheCapturedNames) {
  // As in the tests before, the text ends before the span, so a row answers yes or no and does not
  // pin the place.
  const std::string refused = "unsupported: declaration shadows a captured binding at ";
  struct Default {
    const char* name;
    const char* param;  // `h`'s one parameter, with its default
    bool reads_x;
  };
  // The first four rows reach `x` through different forms: bare, in an operation, negated and in
  // parentheses. The others consist of literals, among them an operation on two literals, and must
  // leave `x` free.
  const std::vector<Default> defaults = {
      {"a name", "k: int = x", true},
      {"a name in an operation", "k: int = x + 1", true},
      {"a negated name", "k: int = -x", true},
      {"a name in parentheses", "k: int = (x)", true},
      {"an integer literal", "k: int = 7", false},
      {"a negated literal", "k: int = -7", false},
      {"a literal operation", "k: int = 2 * 3", false},
      {"a float literal", "k: float = 1.5", false},
      {"a string literal", "k: string = \"s\"", false},
      {"a boolean literal", "k: bool = true", false},
  };
  std::vector<Shape> shapes;
  for (const Default& d : defaults) {
    // `h` reads `k` in its body, so `x` can be reached through the default alone. The `let x = 2`
    // behind it in the same block is the declaration that is either refused or accepted.
    const std::string source =
        std::string("let x = 1\nlet b = {\n  function h(") + d.param + ") { k }\n  let x = 2\n  h()\n}\n";
    if (d.reads_x) shapes.push_back({d.name, source, {refused}});
    else shapes.push_back({d.name, source, {"    let _q_78 = Value::Int(2);"}, {refused}});
  }
  run_shapes(shapes);
}

TEST(Flow, DeferUsingAndStacks) {
  // A `return` puts its value in `__ret_v` first, then drains the block stacks from the innermost
  // outward, and leaves the function's own stack to the wrapper around the body. The stack of a
  // `using` takes its number from the same counter as the block stacks, so after one block it is
  // number 2. The refusals cover a `return` or `?` that would leave the deferred action, whereas
  // one within a lambda there is allowed.
  run_holds({
      {"a block stack", "let a = {\n  defer print(\"a\")\n  1\n}\n",
       {"{     let __defers_b1 = defer_stack();\n    defer_push(&__defers_b1, ",
        "    let __block_ret_b1 = Value::Int(1);\n    run_defers(&__defers_b1, &cx).await?;\n__block_ret_b1 }"}},
      {"a defer directly in a function body uses the function's stack", "function f() {\n  defer print(\"a\")\n  1\n}\n",
       {"let __defers = defer_stack(); let __defers_b = __defers.clone();", "defer_push(&__defers, "}},
      {"a return drains the block stacks, innermost first, not the function's",
       "function f(x: int) {\n  {\n    defer print(\"a\")\n    {\n      defer print(\"b\")\n      return 1\n    }\n  }\n"
       "  defer print(\"c\")\n}\n",
       {"    let __ret_v = Value::Int(1); run_defers(&__defers_b2, &cx).await?; run_defers(&__defers_b1, &cx).await?; "
        "return Ok(__ret_v);\n"}},
      {"defer with a return is refused", "function f() {\n  defer { return 1 }\n  1\n}\n",
       {"unsupported: defer with an escaping return or `?` at 17..35"}},
      {"defer with ? is refused", "function f(r: Result<int, string>) -> Result<int, string> {\n  defer r?\n  r\n}\n",
       {"unsupported: defer with an escaping return or `?` at 62..70"}},
      {"a lambda in a defer is not looked into", "function f() {\n  defer { let g = () => { return 1 }\n g() }\n  1\n}\n",
       {"defer_push(&__defers, "}},
      {"a deferred action captures a local", "function f(x: int) {\n  defer print(\"{x}\")\n  1\n}\n",
       {"defer_push(&__defers, { let __cap_q_78 = _q_78.clone(); "}},
      {"using numbers its stack with the block stacks",
       "let a = {\n  defer print(\"a\")\n  1\n}\nusing f = open(\"p\") { 1 }\n",
       {"    {\n    let __defers_using2 = defer_stack();\n",
        "    if _q_66.kind() != \"File\" { return Err(fault(codes::GUARD_TYPE, format!(\"`using` expects a `File`, found "
        "`{}`\", _q_66.kind()), Span::new(FileId(0), 35, 60))); }\n",
        "    let __using_ret2 = { Value::Int(1) };\n    run_defers(&__defers_using2, &cx).await?;\n    let _ = "
        "__using_ret2;\n    }\n"}},
      {"the tenth using: its stack and result named by two digits, its file closed at its span",
       [] {
         std::string source;
         // One `using` with its line break is 26 characters long, so the tenth starts at 9 * 26 =
         // 234 and ends before its line break at 259. Those are the spans expected for closing the
         // file.
         for (int i = 0; i < 10; ++i) source += "using f = open(\"p\") { 1 }\n";
         return source;
       }(),
       {"    {\n    let __defers_using10 = defer_stack();\n",
        "    defer_push(&__defers_using10, { let __cap_q_66 = _q_66.clone(); ",
        "Ok(call_resource_method(&*cx.host(), _q_66.clone(), \"close\", vec![], " + S(234, 259) + ", " + S(234, 259) +
            ")?)",
        "    let __using_ret10 = { Value::Int(1) };\n    run_defers(&__defers_using10, &cx).await?;\n    let _ = "
        "__using_ret10;\n    }\n"},
       false},
  });
}

TEST(Flow, LoopsBreakAndContinue) {
  // A `loop` gets a numbered label, and `break` and `continue` name it, so `break 'outer 5` from
  // an inner loop leaves `'l0` directly. A `while` has no label and its `break` is a plain one.
  // Stacks opened inside a loop are drained before the jump. A lambda or function body starts with
  // no loop around it, so a `break` in it is refused even when the closure stands in a loop.
  run_holds({
      {"while checks its condition and yields every iteration", "while false { 1 }\n",
       {"    while condition_bool(&(Value::Bool(false)), \"while\", Span::new(FileId(0), 0, 17))? { checkpoint().await; "
        "let _ = Value::Int(1);  }\n"}},
      {"break with a value leaves the loop by its label", "let v = loop 'outer { loop { break 'outer 5 } }\n",
       {"'l0: loop { checkpoint().await; ", "{ let __brk = (Value::Int(5)); break 'l0 (__brk); }"}},
      {"continue in a loop takes its label", "let v = loop { continue }\n", {"continue 'l0;"}},
      {"break and continue of a while are plain", "while true { continue }\nwhile true { break }\n",
       {"    continue;\n", "    break;\n"}},
      {"a break drains the stacks opened inside the loop",
       "while true {\n  defer print(\"a\")\n  break\n}\n", {"    run_defers(&__defers_b1, &cx).await?; break;\n"}},
      {"labels keep counting inside closures and into the exports body",
       "let f = () => loop { break 1 }\nlet v = loop { break 2 }\n", {"'l0: loop", "'l1: loop"}},
      {"break outside a loop", "break\n", {"unsupported: break outside loop at 0..5"}},
      {"continue outside a loop", "continue\n", {"unsupported: continue outside loop at 0..8"}},
      {"a lambda body is no loop body", "while true { let g = () => { break } }\n",
       {"unsupported: break outside loop at 29..34"}},
      {"a function body hides the enclosing loops", "let v = loop 'a { function h() { break 'a } }\n",
       {"unsupported: break to a loop label not in scope at 33..41"}},
      {"an unknown label", "let v = loop { continue 'b }\n", {"unsupported: continue to a loop label not in scope at 15..26"}},
  });
  // The source has one loop, which is `'l0` in the entry body. `'l1` can thus come from nowhere
  // but its copy in the exports body.
  const std::string module = std::get<std::string>(emit_source("let v = loop { break 1 }\n"));
  // The exports body continues the entry's numbering.
  EXPECT_NE(module.find("'l1: loop"), std::string::npos);
}

TEST(Functions, BodyNamesAreScannedOnceOutsideQuotes) {
  // `__mod_a` occurs twice and is reported once. `x__mod_c` is part of a longer identifier, and
  // the names in double or single quotes are text, so none of these count. The result keeps the
  // order of first occurrence.
  EXPECT_EQ(closure_body_names("__mod_a.clone() \"__mod_b\" x__mod_c '__mod_d' __mod_a __quarn_self_default_7"),
            (std::vector<std::string>{"__mod_a", "__quarn_self_default_7"}));
  // The escaped quote does not close the string, so `__mod_q` is still inside it. The name that
  // follows the real closing quote is found.
  EXPECT_EQ(closure_body_names("\"\\\"__mod_q\" __quarn_record_default_x"),
            (std::vector<std::string>{"__quarn_record_default_x"}));
}

// The scan stops only where a name could start: a lone `_`, the `_` inside
// an identifier and the text between quotes are passed over wherever they
// fall, in the scan's sixteen-byte steps or in the bytes after the last one.
TEST(Functions, BodyNamesFoundAtEveryOffset) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    Names names;
  };
  // An apostrophe is the hard part: `'l0:` and `'static` open nothing, while `'"'` is a character
  // whose quote must not start a string. Three underscores in front of `mod_c` make it a different
  // identifier. A bare prefix at the end, such as `__quarn_self_default_`, is taken as a name.
  const std::vector<Case> cases = {
      {"mangled names around a module", "_q_78.clone() + __mod_a.x + _q___mod_b", {"__mod_a"}},
      {"a name right after a lone underscore", "_ __mod_a (_)__mod_b", {"__mod_a", "__mod_b"}},
      {"underscores inside an identifier", "x__mod_a __x__mod_b ___mod_c __mod_d", {"__mod_d"}},
      {"a loop label is no quote", "'l0: loop { __mod_a } break 'l0 __mod_b", {"__mod_a", "__mod_b"}},
      {"an apostrophe in a string after a label", "'l0: loop { \"it's\" } \"a __mod_z\" __mod_a", {"__mod_a"}},
      {"a lifetime", "&'static str __mod_a", {"__mod_a"}},
      {"character literals", "'\"' __mod_a '\\'' __mod_b 'x' '\\u{e9}' '\xc3\xa9' __mod_c", {"__mod_a", "__mod_b", "__mod_c"}},
      {"an escaped quote", "\"a\\\" __mod_a\" __mod_b \"\\\\\" __mod_c", {"__mod_b", "__mod_c"}},
      {"a name ending the text", "f(__mod_a) + __quarn_self_default_", {"__mod_a", "__quarn_self_default_"}},
      {"a lone underscore ending the text", "__mod_a _", {"__mod_a"}},
      {"a pair ending the text", "__mod_a __", {"__mod_a"}},
  };
  for (const Case& c : cases)
    for (size_t shift = 0; shift <= 33; ++shift) {
      // Shifts of 0 to 33 characters move the text through two full sixteen-byte steps and one
      // more, so each place in a text falls on each position within a step. The second check adds
      // the spaces behind instead, which changes how much is left for the bytes after the last
      // step.
      EXPECT_EQ(closure_body_names(std::string(shift, ' ') + c.text), c.names) << c.name << " at " << shift;
      EXPECT_EQ(closure_body_names(c.text + std::string(shift, ' ')), c.names) << c.name << " then " << shift;
    }
}

// A name set keeps each name once, in order of first addition, and answers
// for every name alike before and after it outgrows its short list and
// each time its index grows; names differing in one byte or only in length
// (the empty one among them) stay apart.
TEST(Functions, NameSetsKeepFirstAdditionsAtEverySize) {
  // The sizes come in neighbouring pairs such as 8 and 9 or 16 and 17, so a change of storage at
  // one of these powers of two is crossed by a single addition. 300 lets the set grow several
  // times.
  for (size_t distinct : {0u, 1u, 8u, 9u, 16u, 17u, 33u, 300u}) {
    std::vector<std::string> pool;
    // Yields `n0`, `_n1`, `__n2`, `n3` and so on, names that share letters but differ in length.
    for (size_t i = 0; i < distinct; ++i) pool.push_back(std::string(i % 3, '_') + "n" + std::to_string(i));
    // Puts the empty name and `n`, the start of many others, into the pool. Both remain distinct
    // from the rest, so the pool still holds `distinct` names.
    if (distinct > 2) pool[1] = "", pool[2] = "n";
    NameSet set;
    std::vector<std::string> order;
    std::set<std::string> seen;
    // Each name added three times, the repeats spread through the run.
    for (size_t round = 0; round < 3; ++round)
      for (size_t i = 0; i < distinct; ++i) {
        // 7 shares no factor with any of the sizes, so each round visits each name once, in mixed
        // order. With 8 names the first round goes 0, 7, 6, 5 and so on, and the next one is
        // shifted by one. For size 0 the loop does not run, so there is no division by zero.
        const std::string& name = pool[(i * 7 + round) % distinct];
        // `seen` and `order` are a simple model built beside the set. `add` must report a new name
        // exactly when the model does.
        const bool fresh = seen.insert(name).second;
        if (fresh) order.push_back(name);
        EXPECT_EQ(set.add(name), fresh) << distinct << " " << name;
        EXPECT_TRUE(set.contains(name)) << distinct << " " << name;
        // Three strings close to the name: one character longer at the end, one at the front, and
        // its first half with another character. The expected answer comes from the model, not
        // from the assumption that they are absent.
        for (const std::string& probe : {name + "x", "x" + name, name.substr(0, name.size() / 2) + "?"})
          EXPECT_EQ(set.contains(probe), seen.contains(probe)) << distinct << " " << probe;
      }
    EXPECT_EQ(set.names(), order) << distinct;
    // Its own spellings, offered again, are already there; copied into a
    // second set they come out alike.
    NameSet copy;
    // Ends the test if the sizes differ, because the loop below indexes `order` by positions of
    // the set.
    ASSERT_EQ(set.size(), order.size());
    for (size_t i = 0; i < set.size(); ++i) {
      EXPECT_EQ(set[i], order[i]) << distinct;
      EXPECT_FALSE(set.add(set[i])) << distinct << " " << order[i];
      EXPECT_TRUE(copy.add(set[i])) << distinct << " " << order[i];
    }
    EXPECT_EQ(copy.names(), order) << distinct;
  }
}

// A closure carries each holder its body's record defaults read, however
// deep the first such read lies and whatever closures came before it; text
// that only looks like a holder's name, in a program without defaults,
// gives no capture.
TEST(Functions, ClosuresCarryTheHoldersTheirDefaultsRead) {
  // The two kinds of holder as a closure captures them. The first is the cell of a `let` that
  // defaults read, here `base`, whose bytes are 62 61 73 65. The second is the thunk for the
  // default of field `id`, 69 64, in record `T`, 54.
  const std::string self = "let __cap___quarn_self_default__q___q_62617365 = ";
  const std::string thunk = "let __cap___quarn_record_default__q___q_54__q_6964 = ";
  struct Case {
    const char* name;
    std::string source;
    // How many closures in the entry body must capture each kind. An enclosing closure counts as
    // well, since an inner one can get the holder just from it.
    size_t selfs, thunks;
  };
  // In the first row the outer and the inner lambda of `g` each carry the cell, which makes 2,
  // while `a` before them carries nothing. In the second row these are `h` and its lambda. In the
  // third, `h` and its deferred action capture both kinds; the match arm needs no closure of its
  // own.
  const Case cases[] = {
      {"a let read, first in the innermost of two lambdas",
       "let base = 40\nrecord T { f: int = base }\nlet a = () => 1\nlet g = () => () => T {}\n", 2, 0},
      {"a default run as code, in a function's lambda",
       "function next() -> int { 7 }\nrecord T { id: int = next() }\n"
       "function h(n: int) -> int {\n  let g = (k: int) => T {}\n  n\n}\n",
       0, 2},
      {"both, in a deferred action and a match arm",
       "let base = 1\nfunction next() -> int { 7 }\nrecord T { id: int = next(), f: int = base }\n"
       "function h(n: int) -> int {\n  defer print(\"{T {}}\")\n  let t = match n {\n    case 1 => T { id: 1 }\n"
       "    case _ => 0\n  }\n  n\n}\n",
       2, 2},
      {"holder-like text in strings only",
       "let g = () => \"__mod_x __quarn_self_default_y\"\nlet h = (s: string) => \"it's {s} __mod_z\"\n", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string body = outcome(emit_source(c.source, false));
    EXPECT_EQ(count(body, self), c.selfs) << c.name << "\n" << body;
    EXPECT_EQ(count(body, thunk), c.thunks) << c.name << "\n" << body;
    if (c.selfs + c.thunks == 0) {
      // The captures of ordinary names read `__cap_q_`, those of holders `__cap___quarn_`. A
      // second underscore right behind `__cap_` would thus mean that some name taken from the
      // string text had been captured.
      EXPECT_EQ(count(body, "let __cap__"), 0u) << c.name << "\n" << body;
    }
  }
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

TEST(Functions, DeepAndWideInputEmitOrAreRefused) {
  // Closures nested 10,000 deep reach the nesting refusal, not the stack's
  // end.
  std::string deep = "let f = ";
  // This closure nesting is far beyond the bound, so emission has to stop on its own count and
  // return the refusal. A crash would end the test program instead of failing a row.
  for (int i = 0; i < 10000; ++i) deep += "() => ";
  EXPECT_EQ(outcome(emit_source(deep + "1\n", false)).substr(0, 59),
            "unsupported: nesting deeper than the Rust compiler accepts ");
  // 2,000 sibling functions calling the next, a function of 1,000
  // parameters with defaults, and `defer` in `using` in loops 200 deep.
  std::string siblings;
  // Each function calls the next one and the last calls `f0`, since (1999 + 1) % 2000 is 0. The
  // calls form a ring, so no order of definition could do without the cells.
  for (int i = 0; i < 2000; ++i)
    siblings += "function f" + std::to_string(i) + "() -> int { f" + std::to_string((i + 1) % 2000) + "() }\n";
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(siblings, false)));
  std::string wide = "let k = 1\nfunction big(";
  // `k` is read in each default, which makes all of them thunks: `p0: int = k + 0`, `, p1: int = k
  // + 1` and so on.
  for (int i = 0; i < 1000; ++i) wide += (i ? ", p" : "p") + std::to_string(i) + ": int = k + " + std::to_string(i);
  const Emitted many = emit_source(wide + ") -> int { p0 }\n", false);
  ASSERT_TRUE(std::holds_alternative<std::string>(many));
  EXPECT_EQ(count(std::get<std::string>(many), "EmittedDefault::Thunk("), 2000u);  // entry and exports bodies
  std::string nested = "defer print(\"x\")\n";
  // Builds the program from the inside out. Each round wraps what there is in a `using` within a
  // `while`, so the `defer` ends up beneath 200 of each, and the round added last is outermost.
  for (int i = 0; i < 200; ++i) nested = "while true { using f = open(\"p\") { " + nested + " }\n break }\n";
  const Emitted loops = emit_source(nested, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(loops)) << outcome(loops);
  // Stack numbers run on: the innermost `using` of the entry body is the
  // 200th, its block stack the 201st.
  EXPECT_NE(std::get<std::string>(loops).find("let __defers_b201 = defer_stack();"), std::string::npos);
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

// The syntactic captures of the lambda bound by the last `let` of `source`,
// against an enclosing scope binding `y` as a plain `let mut`.
std::vector<std::string> lambda_captures_of(const std::string& source) {
  // Expects the last item of `source` to be a `let` whose value is a lambda. The captures are
  // asked of the emitter directly, without emitting the program, so the enclosing scope can be
  // chosen by hand.
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  resolve::ResolveOutput resolved =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(resolved);
  const hir::LoweredModule& module = std::get<hir::LoweredUnit>(lowered).modules[0];
  Arena arena;
  Emitter e(module, arena);
  Scope scope;
  // The one name that the scope binds. A name such as `z` in the tests is thus unknown outside and
  // cannot be captured.
  scope.push("y", Bind::Mutable);
  const auto& let = module.program.tree->items.back().kind.get<syntax::StmtKind::Let>();
  const auto& lambda = let.value.kind.get<syntax::ExprKind::Lambda>();
  std::vector<std::string_view> params;
  // Names in the tree are spans, so their text has to be looked up through the emitter.
  for (const syntax::LambdaParam& p : lambda.params) params.push_back(e.text(p.name.span));
  const std::vector<std::string_view> captures = e.lambda_captures(*lambda.body, params, scope);
  // The views are copied into strings before the function returns, because the lowered unit and
  // the arena are local to it and end with it.
  return {captures.begin(), captures.end()};
}

// A closure body's names read from its text in pieces, a piece placed as a
// shared text (read once, then remembered), must be the names the one pass
// over the flattened text finds: a name cut between pieces, a quote or an
// escape left open by one piece, a shared text placed again after quoted
// text or right after an identifier.
TEST(Functions, BodyNamesReadInPiecesMatchTheFlatText) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // "<shared>" places the shared text
    std::string shared;
  };
  // In the first row the pieces join to `__mod_a` and `__mod_b`, though neither name is whole in
  // any piece. In the row cutting a name, the shared text begins with `_z`: behind `__mod` that
  // gives `__mod_z`, but behind a space it is a different identifier. What was found in a shared
  // text must therefore not be reused without regard to what stands before it.
  const std::vector<Case> cases = {
      {"a name cut between pieces", {"x + __mo", "d_a.clone() + __mod_", "b"}, ""},
      {"a quote left open", {"\"__mod_a", "\" __mod_b '", "__mod_c' __mod_d"}, ""},
      {"an escape at a piece's end", {"\"\\", "\" __mod_a\" __mod_b"}, ""},
      {"a shared text placed twice", {"<shared>", " + ", "<shared>"}, "__mod_a.clone() + __quarn_self_default_s"},
      {"a shared text after an open quote", {"<shared>", " 'l0: ", "<shared>", "'"}, "__mod_a 'x __mod_b"},
      {"a shared text right after an identifier", {"<shared>", "x", "<shared>", " __mod_"}, "__mod_c + _"},
      {"a shared text cutting a name", {"__mod", "<shared>", " ", "<shared>"}, "_z __mod_y"},
      {"a shared text closing a quote", {"'", "<shared>", " ", "<shared>"}, "x' __mod_b"},
  };
  // An empty module is enough, as `body_names` is given its text through the arena and the pieces.
  const hir::LoweredModule module;
  for (const Case& c : cases) {
    Arena arena;
    Emitter e(module, arena);
    const SharedText shared = arena.share(arena.text(c.shared));
    // Read the shared text alone first, as a closure reads its own body.
    EXPECT_EQ(e.body_names(arena.place(shared)), closure_body_names(c.shared)) << c.name;
    Rope body;
    std::string flat;
    // The rope and the flat string are built side by side from the same pieces, with the shared
    // text written out in the flat one. `closure_body_names` on the flat text is the standard for
    // both readings that follow.
    for (const std::string& piece : c.pieces) {
      const bool placed = piece == "<shared>";
      arena.append(body, placed ? arena.place(shared) : arena.text(piece));
      flat += placed ? c.shared : piece;
    }
    EXPECT_EQ(e.body_names(body), closure_body_names(flat)) << c.name;
    EXPECT_EQ(e.body_names(body), closure_body_names(flat)) << c.name << " (read again)";
  }
}

// A body is read for its names only where one of the names' prefixes
// begins, which a look at its pieces tells: a prefix cut anywhere between
// a piece and a shared text (looked through before or not, long or short,
// nested in another), a near miss and a prefix inside quotes must leave
// the names the flat text's scan finds.
TEST(Functions, BodyNamesMatchTheFlatTextAtEveryCut) {
  // The texts hold whole names next to near misses: `__quarn_record_defaul` lacks one letter,
  // `__quarn__self_default_c` has one underscore too many, and the last one has a label and an
  // apostrophe in a string in front of its name.
  const std::vector<std::string> texts = {
      "x + __mod_a.clone()",
      "f(__quarn_self_default_s) + \"__quarn_record_default_q\" + __quarn_record_default_r",
      "__quarn_record_defaul + __quarn_self_default + __quarn_ + __mod + _",
      "___mod_a x__mod_b __quarn__self_default_c __quarn_self_default_",
      "'l0: loop { \"it's\" } \"__mod_z\" __mod_a",
  };
  const hir::LoweredModule module;
  // The padding adds 24 spaces on both sides, so each text is tried short and long, with cuts that
  // fall far away from any name as well.
  const std::string pad(24, ' ');
  for (const std::string& core : texts)
    for (const std::string& text : {core, pad + core + pad}) {
      const std::vector<std::string> want = closure_body_names(text);
      // Each cut's texts are shared anew, so what the emitter remembers of
      // one cut's texts says nothing of the next one's.
      Arena arena;
      Emitter e(module, arena);
      for (size_t i = 0; i <= text.size(); ++i)
        for (size_t j = i; j <= text.size(); j += (j < i + 3 || j + 3 > text.size()) ? 1 : 5) {
          const std::string a = text.substr(0, i), b = text.substr(i, j - i), c = text.substr(j);
          // The middle shared and placed in a shared text with the head, the
          // tail a piece of its own after them.
          const SharedText mid = arena.share(arena.text(b));
          // The head is a piece, the middle a shared text behind it, and the two together are
          // shared again. A prefix may therefore begin in the head, run through the nested text
          // and end in the tail.
          Rope front = arena.text(a);
          arena.append(front, arena.place(mid));
          const SharedText outer = arena.share(front);
          Rope body = arena.place(outer);
          arena.append(body, arena.text(c));
          const std::string at = " cut at " + std::to_string(i) + ", " + std::to_string(j) + " of " + text;
          EXPECT_EQ(e.body_names(body), want) << at;
          EXPECT_EQ(e.body_names(body), want) << at << " (read again)";
          // The middle placed again between other pieces, after it was read.
          Rope again = arena.text(a);
          arena.append(again, arena.place(mid));
          arena.append(again, arena.text(c));
          EXPECT_EQ(e.body_names(again), want) << at << " (placed again)";
          // The middle by itself can hold fewer names, or others, than it takes part in. Cut out
          // of `x__mod_b` from its first underscore on, it reads as the name `__mod_b`.
          EXPECT_EQ(e.body_names(arena.place(mid)), closure_body_names(b)) << at << " (the middle alone)";
        }
    }
}

TEST(Captures, AssignedEnclosingNamesAreCapturedUnlessBoundFirst) {
  using Names = std::vector<std::string>;
  // `y` is only written here, not read. The write still has to reach the enclosing variable, so it
  // makes `y` a capture just as a read would.
  EXPECT_EQ(lambda_captures_of("let f = () => { y = 1 }\n"), Names{"y"});
  EXPECT_EQ(lambda_captures_of("let f = () => { { if true { y += 1 } } }\n"), Names{"y"});
  // In this and the next row `y` is bound within the closure before the write, once by a `let` and
  // once as a parameter, so nothing outside is touched.
  EXPECT_EQ(lambda_captures_of("let f = () => { let y = 0\n y = 1 }\n"), Names{});
  EXPECT_EQ(lambda_captures_of("let f = (y: int) => { y = 1 }\n"), Names{});
  EXPECT_EQ(lambda_captures_of("let f = () => { using y = open(\"p\") { 1 }\n y = 1 }\n"), Names{});
  // Bound in a block that has ended: the write is the enclosing name's.
  EXPECT_EQ(lambda_captures_of("let f = () => { { let y = 0 }\n y = 1 }\n"), Names{"y"});
  // A nested closure's write reaches through it; its parameter shadows.
  EXPECT_EQ(lambda_captures_of("let f = () => { let g = () => { y = 2 }\n 1 }\n"), Names{"y"});
  // The parameter of the inner lambda takes the name, so neither that lambda nor the one around it
  // needs the outer `y`.
  EXPECT_EQ(lambda_captures_of("let f = () => { let g = (y: int) => { y = 2 }\n 1 }\n"), Names{});
  // A read comes first, once.
  EXPECT_EQ(lambda_captures_of("let f = () => { y = y + 1 }\n"), Names{"y"});
  // Nothing enclosing is named so.
  EXPECT_EQ(lambda_captures_of("let f = () => { z = 1 }\n"), Names{});
}

// One body asked again and again, as the sequences around a closure ask
// before it is emitted: each answer is the one for the scope and the
// parameters of that question, not those of an earlier one.
TEST(Captures, OneBodyAskedAgainstDifferentScopesAnswersForEach) {
  using Names = std::vector<std::string_view>;
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", "let f = () => { y = x + y\n z }\n");
  resolve::ResolveOutput resolved =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(resolved);
  const hir::LoweredModule& module = std::get<hir::LoweredUnit>(lowered).modules[0];
  Arena arena;
  Emitter e(module, arena);
  // The same body object is used for all questions. An answer remembered by body alone would be
  // returned again for a different scope or different parameters.
  const auto& body = *module.program.tree->items.back().kind.get<syntax::StmtKind::Let>()
                          .value.kind.get<syntax::ExprKind::Lambda>().body;
  Scope all, only_z, none;
  all.push("x", Bind::Plain);
  // `y` is bound as a cell here and as a plain `let mut` in the helper above. How a name is bound
  // makes no difference to whether it is captured.
  all.push("y", Bind::MutableCell);
  all.push("z", Bind::Plain);
  only_z.push("z", Bind::Plain);
  struct Ask {
    const char* name;
    const Scope& scope;
    std::vector<std::string_view> params;
    Names want;
  };
  // The names come in the order in which they first appear in `y = x + y` and then `z`, so `y`
  // leads, and its second occurrence adds nothing. The first question is put again at the end,
  // after narrower ones, to show that none of them has changed the answer.
  const Ask asks[] = {
      {"every name bound: reads in order, each once", all, {}, {"y", "x", "z"}},
      {"one name bound", only_z, {}, {"z"}},
      {"none bound", none, {}, {}},
      {"a parameter is no capture", all, {"x"}, {"y", "z"}},
      {"every name bound again", all, {}, {"y", "x", "z"}},
  };
  for (const Ask& a : asks) EXPECT_EQ(e.lambda_captures(body, a.params, a.scope), a.want) << a.name;
}

// The statement line of `let` name `n` in the entry body of `source`.
std::string let_line(const std::string& source, const std::string& mangled, bool checked = true) {
  // When there is no such line the whole outcome is returned, so a refusal shows in the
  // comparison. The cut is at the first line break, so a value whose text runs over several lines
  // would be shortened.
  const std::string body = outcome(emit_source(source, checked));
  const size_t at = body.find("    let " + mangled + " = ");
  if (at == std::string::npos) return body;
  return body.substr(at, body.find('\n', at) - at);
}

TEST(Nominals, RecordConstruction) {
  // The record takes 69 characters with its line break, so a construction behind `let u = ` starts
  // at 77. The last default, `"t" + "u"`, is at 57..66, and that span appears wherever the default
  // is evaluated, since a fault in it belongs to the declaration.
  const std::string decl = "record User { name: string, age: int = 30, tag: string = \"t\" + \"u\" }\n";
  const std::string ctor = "Value::nominal_record(\"User\", vec![";
  // Given values are numbered as written: in `User { age: 3, name: "n" }` `age` is `__f0` and
  // `name` is `__f1`, yet the record lists `name` first, as declared. Defaults have their own
  // count, `__d0` onward, of those that are needed. With a spread, the remaining fields come from
  // `__seed` and no default is produced. An unknown field, a repeated one or a missing one
  // replaces the whole construction with a fault, so `print("x")` in it does not run.
  const Case cases[] = {
      {"given values numbered by position, items in declaration order",
       decl + "let u = User { age: 3, name: \"n\" }\n",
       "    let _q_75 = { let __f0: Value = Value::Int(3); let __f1: Value = Value::str(\"n\"); let __d0: Value = "
       "binary_value(BinaryOp::Add, Value::str(\"t\"), Value::str(\"u\"), " + S(57, 66) + ")?; " + ctor +
           "(Rc::from(\"name\"), __f1.clone()), (Rc::from(\"age\"), __f0.clone()), (Rc::from(\"tag\"), __d0.clone())]) };"},
      {"defaults numbered in the order they are produced", decl + "let u = User { name: \"n\" }\n",
       "    let _q_75 = { let __f0: Value = Value::str(\"n\"); let __d0: Value = Value::Int(30); let __d1: Value = "
       "binary_value(BinaryOp::Add, Value::str(\"t\"), Value::str(\"u\"), " + S(57, 66) + ")?; " + ctor +
           "(Rc::from(\"name\"), __f0.clone()), (Rc::from(\"age\"), __d0.clone()), (Rc::from(\"tag\"), __d1.clone())]) };"},
      {"a spread supplies every field not given; no default is consulted",
       decl + "let v = User { name: \"n\" }\nlet u = User { ...v, age: 4 }\n",
       "    let _q_75 = { let __spread: Value = _q_76.clone(); let __seed: Vec<(Rc<str>, Value)> = "
       "nominal_spread_base(__spread, \"User\", " + S(104, 125) + ")?; let __f0: Value = Value::Int(4); " + ctor +
           "(Rc::from(\"name\"), __seed.iter().find(|(n, _)| n.as_ref() == \"name\").map(|(_, v)| v.clone())"
           ".expect(\"spread supplies every field\")), (Rc::from(\"age\"), __f0.clone()), (Rc::from(\"tag\"), "
           "__seed.iter().find(|(n, _)| n.as_ref() == \"tag\").map(|(_, v)| v.clone()).expect(\"spread supplies every "
           "field\"))]) };"},
      {"an undeclared field is the whole result, checked before anything is emitted",
       decl + "let u = User { name: print(\"x\"), nme: \"n\" }\n",
       "    let _q_75 = { let __v: Value = return Err(fault(codes::GUARD_NO_FIELD, \"record `User` has no field "
       "`nme`\", " + S(77, 112) + ")); __v };", false},
      {"a field given twice", decl + "let u = User { name: \"a\", name: \"b\" }\n",
       "    let _q_75 = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"field `name` is given twice in "
       "`User`\", " + S(77, 106) + ")); __v };", false},
      {"a missing field without default", decl + "let u = User { age: 1 }\n",
       "    let _q_75 = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"record `User` is missing field "
       "`name`\", " + S(77, 92) + ")); __v };", false},
      {"an empty record has no statements", "record E {}\nlet u = E {}\n",
       "    let _q_75 = {  Value::nominal_record(\"E\", vec![]) };"},
      {"a default naming a constant is folded", "const K = 5\nrecord R { a: int = K }\nlet u = R {}\n",
       "    let _q_75 = { let __d0: Value = Value::Int(5); Value::nominal_record(\"R\", vec![(Rc::from(\"a\"), "
       "__d0.clone())]) };"},
  };
  for (const Case& c : cases) EXPECT_EQ(let_line(c.source, "_q_75", c.checked), c.want) << c.name;
}

// A record of many fields is checked and built as a short one is: given
// values by position, defaults in declaration order, and each fault.
TEST(Nominals, RecordOfManyFields) {
  std::string decl = "record Big { f0: int";
  // `f0` has no default, and `f1` to `f39` default to their own number, so a value that lands in
  // the wrong field can be recognised.
  for (int i = 1; i < 40; ++i) decl += ", f" + std::to_string(i) + ": int = " + std::to_string(i);
  decl += " }\n";
  std::string built = "    let _q_75 = { let __f0: Value = Value::Int(7); let __f1: Value = Value::Int(8);";
  // `f39` and `f0` are given, in that order, as `__f0` and `__f1`. The 38 fields between them take
  // their defaults: `f1` is `__d0` with the value 1, and `f38` is `__d37` with the value 38. The
  // index is one less than the field because `f0` needs no default.
  for (int i = 1; i < 39; ++i)
    built += " let __d" + std::to_string(i - 1) + ": Value = Value::Int(" + std::to_string(i) + ");";
  built += " Value::nominal_record(\"Big\", vec![(Rc::from(\"f0\"), __f1.clone())";
  for (int i = 1; i < 39; ++i)
    built += ", (Rc::from(\"f" + std::to_string(i) + "\"), __d" + std::to_string(i - 1) + ".clone())";
  built += ", (Rc::from(\"f39\"), __f0.clone())]) };";
  EXPECT_EQ(let_line(decl + "let u = Big { f39: 7, f0: 8 }\n", "_q_75"), built);
  // One construction for each fault. These repeat the short record's checks on 40 fields, so a
  // different lookup for long records has to give the same faults and the same wording.
  const struct {
    std::string construction, fault;
  } faults[] = {
      {"Big { f0: 1, f5: 2, f5: 3 }", "GUARD_ARITY, \"field `f5` is given twice in `Big`\""},
      {"Big { f0: 1, g: 2 }", "GUARD_NO_FIELD, \"record `Big` has no field `g`\""},
      {"Big { f1: 1 }", "GUARD_ARITY, \"record `Big` is missing field `f0`\""},
  };
  for (const auto& f : faults) {
    // Not checked, because `lower_source` would record a failure for a program that the checker
    // refuses.
    const std::string line = let_line(decl + "let u = " + f.construction + "\n", "_q_75", false);
    EXPECT_NE(line.find("return Err(fault(codes::" + f.fault), std::string::npos) << f.construction << "\n" << line;
  }
}

TEST(Nominals, RecordDefaultsThatCannotBeBuiltYetOrAtAll) {
  // A default reading a name bound after its record refers to nothing the
  // construction can read: refused at the construction that needs it,
  // never a hang.
  EXPECT_EQ(outcome(emit_source("record R { a: int = a }\nlet r = R {}\n", false)),
            "unsupported: imported nominal record reference default at 32..36");
  // An interpolation reading a top-level `let` runs as the record's thunk.
  const std::string body = outcome(emit_source("let k = 1\nrecord R { a: string = \"{k}\" }\nlet r = R {}\n"));
  // The thunk's name is built from the record and the field, `R` being 52 and `a` 61. It is
  // fetched from its cell under the label `R.a default` and then called as a function would be.
  EXPECT_NE(body.find("let __d0: Value = call_value(top_cell_get(&__quarn_record_default__q___q_52__q_61, \"R.a "
                      "default\""),
            std::string::npos)
      << body;
}

TEST(Nominals, RecordDefaultsReadAtRunTime) {
  const std::string body = outcome(emit_source(
      "let base = 40\nfunction f() -> int { 1 }\nrecord R { a: int = f(), b: int = base }\nlet r = R {}\n"));
  // `thunk` belongs to the default of `a`, which calls `f` and so must run anew for each
  // construction. `self` holds the value of `base`, which the default of `b` merely reads.
  const std::string thunk = "__quarn_record_default__q___q_52__q_61", self = "__quarn_self_default__q___q_62617365";
  // Both cells are seeded first; the `let` fills its cell as it binds, the
  // record declaration its thunk, and the construction reads both.
  EXPECT_EQ(body.find("    let " + thunk + " = top_cell_of(&cx);\n    let " + self + " = top_cell_of(&cx);\n"), 0u) << body;
  // The cell receives a clone right after the `let`, so a default reads the bound value. If the
  // construction came before that line, it would find the cell unfilled.
  EXPECT_NE(body.find("    let _q_62617365 = Value::Int(40);\n    top_cell_set(&" + self + ", _q_62617365.clone());\n"),
            std::string::npos)
      << body;
  // The thunk captures the cell of `f`, 0x66, and is set where the record is declared, which is
  // after the functions' cells exist.
  EXPECT_NE(body.find("    top_cell_set(&" + thunk + ", { let __cap_q_66 = _q_66.clone(); Value::Closure("),
            std::string::npos)
      << body;
  // The spans are those of the defaults inside the record: `f()` at 60..63 and `base` at 74..78. A
  // fault raised there is thus reported at the declaration and not at `R {}`.
  EXPECT_NE(body.find("let __d0: Value = call_value(top_cell_get(&" + thunk + ", \"R.a default\", " + S(60, 63) +
                      ")?, vec![], cx.clone(), " + S(60, 63) + ").await?; let __d1: Value = top_cell_get(&" + self +
                      ", \"base\", " + S(74, 78) + ")?;"),
            std::string::npos)
      << body;
}

TEST(Nominals, EnumVariantsAndProtocolCalls) {
  // Has 56 characters with its line break, so a value behind `let v = ` starts at 64. Counted from
  // 0, `Rect` is variant 1 and `Empty` variant 3. A variant called `Ok` is among them, and it
  // takes up index 2 like any other.
  const std::string decl = "enum Shape { Circle(float), Rect(int, int), Ok, Empty }\n";
  // A wrong number of payloads is a fault at the callee, `Shape.Circle` at 64..76, and the
  // arguments are left out, so `print("a")` does not run. A protocol call gathers its arguments
  // once, asks the first for its nominal id and looks up a key such as `__entry__::Show<User>`.
  // When nothing is registered, the same arguments go to the built-in dispatch.
  const Case cases[] = {
      {"a payload-less variant keeps its declaration index", decl + "let v = Shape.Empty\n",
       "    let _q_76 = Value::Enum { enum_id: Rc::from(\"Shape\"), method_identity: None, variant: "
       "Rc::from(\"Empty\"), variant_index: 3, payloads: Rc::from([] as [Value; 0]) };", false},
      {"payloads in source order", decl + "let v = Shape.Rect(1, 2)\n",
       "    let _q_76 = Value::Enum { enum_id: Rc::from(\"Shape\"), method_identity: None, variant: Rc::from(\"Rect\"), "
       "variant_index: 1, payloads: Rc::from(vec![Value::Int(1), Value::Int(2)]) };", false},
      {"one payload too many: singular, at the callee, arguments never evaluated",
       decl + "let v = Shape.Circle(print(\"a\"), 2.0)\n",
       "    let _q_76 = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"enum variant `Shape.Circle` takes 1 "
       "payload\", " + S(64, 76) + ")); __v };", false},
      {"one payload too few: plural", decl + "let v = Shape.Rect(1)\n",
       "    let _q_76 = { let __v: Value = return Err(fault(codes::GUARD_ARITY, \"enum variant `Shape.Rect` takes 2 "
       "payloads\", " + S(64, 74) + ")); __v };", false},
      {"a method identity when the enum has an inherent impl",
       "enum C { A }\nimpl C { function f(self) -> int { 1 } }\nlet v = C.A\n",
       "    let _q_76 = Value::Enum { enum_id: Rc::from(\"C\"), method_identity: Some(Rc::from(\"__entry__::C\")), "
       "variant: Rc::from(\"A\"), variant_index: 0, payloads: Rc::from([] as [Value; 0]) };"},
      {"a protocol call looks its key up at run time under the entry's prefix", "let v = Show.show(1)\n",
       "    let _q_76 = { let __args: Vec<Value> = vec![Value::Int(1)]; match __args.first().and_then(|__v| "
       "__v.nominal_id()).and_then(|__id| __method_lookup(&cx, &format!(\"{}::{}<{}>\", \"__entry__\", \"Show\", __id), "
       "\"show\")) { Some(__m) => call_value(__m, __args, cx.clone(), " + S(8, 20) + ").await?, None => "
       "builtin_protocol_dispatch(\"Show\", \"show\", __args, " + S(8, 20) + ")?, } };", false},
  };
  for (const Case& c : cases) EXPECT_EQ(let_line(c.source, "_q_76", c.checked), c.want) << c.name;
  // The number of payloads behind a spread is not known while emitting, so it cannot be compared
  // with the declaration. The construction is refused as a whole, at 64..85.
  EXPECT_EQ(outcome(emit_source(decl + "let v = Shape.Rect(1, ...[2])\n", false)),
            "unsupported: enum payload construction shape at 64..85");
}

TEST(Nominals, ImplMethodsAreRegisteredWithTheirGuards) {
  const std::string body = outcome(emit_source(
      "record User { name: string }\n"
      "impl User {\n  function rename<T>(self, n: int, t: T, ...rest: int) -> string { \"x\" }\n}\n"
      "impl Show<User> {\n  function show(u: User) -> string { \"u\" }\n}\n",
      false));
  // Keys in byte order: "Show<User>" before "User".
  const size_t show = body.find("    __method_register(&cx, \"__entry__::Show<User>\", \"show\", ");
  // `User` stands first in the source, but its key sorts second: `S` is 0x53 and `U` is 0x55. The
  // order of the registrations follows the keys.
  const size_t rename = body.find("    __method_register(&cx, \"__entry__::User\", \"rename\", ");
  ASSERT_NE(show, std::string::npos) << body;
  ASSERT_NE(rename, std::string::npos) << body;
  EXPECT_LT(show, rename);
  // Cut down to the one line of `rename`, so the guards of `show` cannot satisfy or spoil the
  // checks that follow.
  const std::string line = body.substr(rename, body.find('\n', rename) - rename);
  // The receiver and the type-parameter argument go unguarded; `n`, each rest
  // element and the result are tested at their annotations.
  EXPECT_NE(line.find("if !matches!(&_q_6e, Value::Int(_)) { return Err(fault(codes::GUARD_TYPE, \"argument does not "
                      "match parameter type (§6)\", " + S(71, 74) + ")); }"),
            std::string::npos)
      << line;
  // `_q_73656c66` is `self` and `_q_74` is the parameter `t`. Neither may have a test of the form
  // `&name, Value::`, as the first is the receiver and the type of the second is not known.
  EXPECT_EQ(line.find("&_q_73656c66, Value::"), std::string::npos) << line;
  EXPECT_EQ(line.find("&_q_74, Value::"), std::string::npos) << line;
  EXPECT_NE(line.find("variadic: true"), std::string::npos) << line;
  EXPECT_NE(line.find("\"return value does not match the declared type (§6)\", " + S(99, 105)), std::string::npos)
      << line;
  // The table is the run's own: nothing empties a table shared between runs.
  EXPECT_EQ(body.find("__METHODS"), std::string::npos);
}

// A method exists before the top-level `let`s run, so each `let` a method
// reads gets its cell ahead of the registrations, and no other `let` does.
// Checked, the captures come as lowering recorded them; unchecked, the
// method bodies are read against the top level's names.
TEST(Nominals, ImplMethodsSeedTheTopLevelLetsTheyRead) {
  // `scaled` reads `rate` and the method of `Q` reads `total`, whereas `plain` reads no outer
  // name. The two reads come from different records, so the seeding has to gather them over all
  // the `impl` blocks.
  const std::string methods =
      "record R { x: int }\n"
      "impl R {\n"
      "  function scaled(self) -> int { self.x * rate }\n"
      "  function plain(self) -> int { self.x }\n"
      "}\n"
      "record Q { y: int }\n"
      "impl Q {\n  function show(self) -> int { total + self.y }\n}\n";
  // `unused` and the wildcard are here as the counterpart: no method reads them. The order `rate`,
  // `total` is the order in which the cells are expected.
  const std::string lets = "let rate = 2\nlet mut total = 0\nlet unused = 3\nlet _ = 4\n";
  const std::string rate = "    let _q_72617465 = top_cell_of(&cx);\n", total = "    let _q_746f74616c = top_cell_of(&cx);\n";
  for (const bool checked : {true, false}) {
    const std::string body = outcome(emit_source(lets + methods + "print(\"{R { x: 1 }.scaled()}\")\n", checked));
    // The cells are taken into the methods' closures, so they have to exist before the first
    // registration is written.
    const size_t first_method = body.find("    __method_register(&cx, ");
    ASSERT_NE(first_method, std::string::npos) << body;
    // In the order the `let`s are written.
    const size_t at = body.find(rate);
    // Also fails when the text is not found, since `npos` is the largest value and so not less
    // than the position of the first method.
    EXPECT_LT(at, first_method) << checked << body;
    // Places the second cell directly behind the first, so nothing may stand between the two
    // lines.
    EXPECT_EQ(body.find(total), at + rate.size()) << checked << body;
    EXPECT_EQ(body.find("_q_756e75736564 = top_cell()"), std::string::npos) << checked << body;
  }
  for (const bool checked : {true, false}) {
    // Here `rate` is read by the top-level `print` and by no method. A read at top level happens
    // after the `let` has run and needs no cell.
    const std::string body =
        outcome(emit_source("let rate = 2\nrecord R { x: int }\nimpl R {\n  function f(self) -> int { self.x }\n}\n"
                            "print(\"{rate}\")\n",
                            checked));
    EXPECT_NE(body.find("    __method_register(&cx, "), std::string::npos) << body;
    // Looks for any cell at all, which is possible because the program has no functions and no
    // defaults that would need one.
    EXPECT_EQ(body.find("= top_cell_of(&cx);"), std::string::npos) << checked << body;
  }
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

// The text with every loop label and defer-stack number replaced by `#`.
std::string unnumbered(const std::string& text) {
  // The prefix is captured and kept, and just the digits behind it are replaced: `'l12` becomes
  // `'l#` and `__defers_using3` becomes `__defers_using#`. Spans, integers and mangled names keep
  // their digits, so a difference in one of them still shows.
  static const std::regex numbered("('l|__defers_b|__block_ret_b|__defers_using|__using_ret)[0-9]+");
  return std::regex_replace(text, numbered, "$1#");
}

// A program numbering loop labels or defer stacks is written twice, and the
// second body numbers on from the first: each body's statements must be the
// other's up to those numbers, and no label may be declared twice, whether
// the loops and defers sit in closures, around them or beside them.
TEST(Functions, SecondBodyRenumbersOnlyWhatNumbers) {
  struct Program {
    const char* name;
    std::string source;
  };
  // The programs put numbered constructs inside closures, between them and after them, next to
  // closures with nothing to number. If the second body reuses parts of the first, it has to tell
  // the two sorts apart, or a label would be copied with its old number.
  const std::vector<Program> programs = {
      {"loops and defers inside, around and beside closures",
       "let base = 3\n"
       "let plain = (x: int) => x + base\n"
       "function counter(n: int) -> int {\n"
       "  let mut i = 0\n"
       "  let v = loop { i += 1\n    if i > n { break i } }\n"
       "  let add = (z: int) => z + v\n"
       "  add(1)\n"
       "}\n"
       "let g = (a: int) => {\n  let r = loop 'outer { loop { break 'outer a + 1 } }\n  r + plain(a)\n}\n"
       "function cleanup(k: int) -> int {\n  defer print(\"cleanup\")\n  let inner = (q: int) => q * k\n  inner(2)\n}\n"
       "let nested = (a: int) => (b: int) => {\n  let w = loop { break a + b }\n  w\n}\n"
       "let after = (x: int) => x * 2\n"
       "let plain2 = (x: int) => after(x) + plain(x)\n"
       "export function exported(x: int) -> int { plain2(x) + counter(x) }\n"
       "print(\"{counter(2) + g(1) + cleanup(3) + nested(1)(2) + plain2(1)}\")\n"},
      {"a loop between closures, and closures in calls and defaults",
       "function outer(n: int) -> int {\n"
       "  function inner(m: int) -> int {\n    let h = (p: int) => p + m\n    h(n)\n  }\n"
       "  let k = loop { break inner(n) }\n  k\n}\n"
       "let before_label = (x: int) => outer(x)\n"
       "let mid = loop { break 1 }\n"
       "let after_label = (x: int) => x + mid\n"
       "let lambdas = [1, 2, 3].map((x) => x + mid)\n"
       "function with_default(a: int, b: int = 2) -> int {\n"
       "  let c = (d: int) => {\n    defer print(\"d\")\n    d + a + b\n  }\n"
       "  c(loop { break 5 })\n}\n"
       "export let ex = (y: int) => before_label(y) + after_label(y)\n"},
      {"`using` in a function and closures nested three deep",
       "let f = (x: int) => {\n"
       "  let g = (y: int) => {\n    let h = (z: int) => loop { break z + y + x }\n    h(1)\n  }\n"
       "  let k = (w: int) => w * 2\n  g(k(x))\n}\n"
       "function reader(p: string) {\n"
       "  using r = open(p)? {\n    let inner = (q: int) => q + 1\n    print(\"{f(inner(1))}\")\n  }\n  Ok(())\n}\n"
       "let m = [1, 2].map((v) => f(v))\n"},
  };
  for (const Program& p : programs) {
    const Emitted emitted = emit_source(p.source);
    ASSERT_TRUE(std::holds_alternative<std::string>(emitted)) << p.name << ": " << outcome(emitted);
    const std::string& module = std::get<std::string>(emitted);
    const std::string entry = entry_body(module);
    // Starts the search at the header of the exports function, so the opening line of the entry
    // body is not found again. The length of that line is added to begin right behind it, as
    // `entry_body` does.
    const size_t exports_at = module.find(kBodyStart, module.find("async fn __quarn_exports")) + kBodyStart.size();
    // Up to the result, which differs between the two bodies.
    const std::string entry_stmts = entry.substr(0, entry.rfind("\n    Ok("));
    // Ends where the entry's statements end as well, at the line that holds the result. Both parts
    // therefore stop before a line break and can be compared directly.
    const std::string exports_stmts =
        module.substr(exports_at, module.find("\n    let __quarn_init_value = ", exports_at) - exports_at);
    // Equal once the numbers are gone, and different as they stand. The second check shows that
    // the numbering really went on and that the program has something to number.
    EXPECT_EQ(unnumbered(entry_stmts), unnumbered(exports_stmts)) << p.name;
    EXPECT_NE(entry_stmts, exports_stmts) << p.name << ": nothing was numbered";
    std::map<std::string, int> declared;
    // Matches a label where it is declared, `'l0: loop`, and not where a `break` or `continue`
    // names it. Since the labels are counted over the whole module, one that is used in both
    // bodies shows up with a count of 2.
    static const std::regex label_decl("'l[0-9]+: loop");
    for (auto it = std::sregex_iterator(module.begin(), module.end(), label_decl); it != std::sregex_iterator(); ++it)
      ++declared[it->str()];
    for (const auto& [label, n] : declared) EXPECT_EQ(n, 1) << p.name << ": " << label << " declared " << n << " times";
  }
}

// The syntax check the front end runs before lowering refuses exactly where
// the emitter would: lambdas nested directly in each other are emitted up to
// the depth the emitter takes, and one level deeper both refuse at the same
// lambda. Lambdas side by side never add up, and a function declared inside
// a lambda counts as one more closure.
TEST(ClosureNesting, TheSyntaxCheckRefusesWhereTheEmitterWould) {
  // Gives `let f = ` followed by `n` times `() => ` and a 1. Each lambda takes six characters,
  // which is what the position below is computed from.
  const auto nested = [](uint32_t n) {
    std::string source = "let f = ";
    for (uint32_t i = 0; i < n; ++i) source += "() => ";
    return source + "1\n";
  };
  // Stops after resolution, which is all that `closure_nesting_refusal` is given here: it works on
  // the syntax tree, before lowering.
  const auto parsed = [](const std::string& source) {
    resolve::InMemoryProvider provider;
    provider.add_file("main.qrn", source);
    return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  };
  // Taken from the emitter's own constants, so a changed bound moves the test along with it. A
  // closure uses up `kClosureNesting` levels, and the result is the number of lambdas that still
  // fit.
  const uint32_t deepest = (MAX_RUST_NESTING + 1) / kClosureNesting;  // 285
  EXPECT_EQ(closure_nesting_refusal(*parsed(nested(deepest)).modules[0].program), std::nullopt);
  // A refusal would not contain `Value::`, so finding it shows that the deepest accepted nesting
  // was emitted.
  EXPECT_NE(outcome(emit_source(nested(deepest))).find("Value::"), std::string::npos);

  auto refused = closure_nesting_refusal(*parsed(nested(deepest + 1)).modules[0].program);
  ASSERT_TRUE(refused);
  // With 285 this is 8 + 1710 = 1718, the start of the 286th lambda. The span is seven characters
  // long because the innermost lambda is `() => 1`.
  const uint32_t at = 8 + 6 * deepest;  // the last lambda
  EXPECT_EQ(refused->span, diag::Span(diag::FileId{0}, at, at + 7));
  // The refusal of the early check and that of the emitter are turned into text the same way, so
  // message and span must both agree.
  EXPECT_EQ(outcome(emit_source(nested(deepest + 1))), outcome(Failure{*refused}));

  std::string side_by_side;
  // Twice as many lambdas as may be nested, but each in a statement of its own. The depth goes
  // back after each one, so nothing is refused.
  for (uint32_t i = 0; i < 2 * deepest; ++i) side_by_side += "let f" + std::to_string(i) + " = () => 1\n";
  EXPECT_EQ(closure_nesting_refusal(*parsed(side_by_side).modules[0].program), std::nullopt);
  std::string inner = "let f = ";
  // As many lambdas as are accepted, this time around a block with a function in it. `g` is a
  // closure too and adds the level that is too much.
  for (uint32_t i = 0; i < deepest; ++i) inner += "() => ";
  inner += "{\n  function g() -> int { 1 }\n  g()\n}\n";
  EXPECT_TRUE(closure_nesting_refusal(*parsed(inner).modules[0].program));
}

}  // namespace
}  // namespace quarn::emit
