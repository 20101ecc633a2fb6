// Pipe stages: which form each stage shape takes, where the piped value goes
// (`__piped` inserted first, or `_q_5f` read where `_` stands), the order the
// generated code evaluates the left side, the callee and the arguments in,
// the typed JSON stage, the receiver-method stages and their `let mut` gate,
// and the refusals of the shapes that have no translation.
#include <string>
#include <vector>

#include <utility>

#include "emit_fixture.h"
#include "quarn_emit/pipes.h"

namespace quarn::emit {
namespace {

// Refusals of programs the checker may refuse first.
void run_unchecked(std::vector<Case> cases) {
  // The vector is taken by value, so the flag is cleared on a copy and the caller's rows can stay
  // plain literals.
  for (Case& c : cases) c.checked = false;
  run(cases);
}

const std::string kF =
    "let f = (a, b) => a\n";  // `_q_66`; a line of 20 bytes ahead of each source below that starts with it

// The left side is bound to `__piped` before the callee is evaluated, which shows when the callee
// is itself a call, as in `1 |> (g())`. The fault span of such a stage covers the whole pipe: in
// the lambda case it runs from the `4` at 8 to the end at 21. The inner call `g()` keeps its own
// span, 50..53.
TEST(Pipes, AFunctionValueIsCalledWithThePipedValueOnly) {
  run_shapes({
      {"a name", "let double = (n: int) => n * 2\nlet r = 4 |> double\n",
       {"    let _q_72 = { let __piped = Value::Int(4); call_value(_q_646f75626c65.clone(), vec![__piped], cx.clone(), "
        "Span::new(FileId(0), 39, 50)).await? };\n"},
       {}, true},
      {"a lambda", "let r = 4 |> (y) => y\n",
       {"let _q_72 = { let __piped = Value::Int(4); call_value(Value::Closure(", "vec![__piped], cx.clone(), " + S(8, 21)}},
      {"a parenthesised call is a value, not a call stage", kF + "let g = () => f\nlet r = 1 |> (g())\n",
       {"let _q_72 = { let __piped = Value::Int(1); call_value(call_value(_q_67.clone(), vec![], cx.clone(), " +
        S(50, 53) + ").await?, vec![__piped], cx.clone(), " + S(44, 54) + ").await? };"}},
  });
  // A plain stage binds `__piped` only, so a `_` inside the lambda has nothing to refer to and is
  // refused at its own position.
  run_unchecked({
      {"a placeholder in a plain stage is not bound by it", "let r = 2 |> (y) => _\n",
       "unsupported: placeholder outside pipe stage at 20..21"},
  });
}

// A `_` among the arguments, even deep in one such as `_ + 1`, switches the stage from inserting
// `__piped` to binding `_q_5f`; doing both would pass the value twice. Unlike a plain stage, a
// call stage reports the span of the call alone: after the 20 bytes of kF and the 13 of `let a = 1
// |> `, `f(2)` is 33..37.
TEST(Pipes, CallStagesInsertThePipedValueOrBindThePlaceholder) {
  // In the nested case the inner block is the initialiser of the outer `_q_5f`. A Rust `let` is
  // not in scope in its own initialiser, so the two bindings of the same name do not meet. A
  // positional argument after a named one is not refused: the generated code evaluates the callee
  // and then raises the order fault at run time. A field stage needs no local at all, because the
  // left side is used once, as the receiver.
  run_shapes({
      {"inserted ahead of the stage's own arguments", kF + "let a = 1 |> f(2)\n",
       {"let _q_61 = { let __piped = Value::Int(1); call_value(_q_66.clone(), vec![__piped, Value::Int(2)], cx.clone(), " +
        S(33, 37) + ").await? };"}},
      {"a placeholder argument places it and nothing is inserted", kF + "let a = 1 |> f(2, _)\n",
       {"let _q_61 = { let _q_5f = Value::Int(1); call_value(_q_66.clone(), vec![Value::Int(2), _q_5f.clone()], "
        "cx.clone(), " + S(33, 40) + ").await? };"}},
      {"a named placeholder is a placeholder stage", kF + "let a = 1 |> f(b: _, a: 3)\n",
       {"let _q_61 = { let _q_5f = Value::Int(1); call_value_named(_q_66.clone(), vec![], vec![(\"b\".to_string(), "
        "_q_5f.clone()), (\"a\".to_string(), Value::Int(3))], cx.clone(), " + S(33, 46) + ").await? };"}},
      {"the placeholder inside an argument expression", kF + "let a = 1 |> f(_ + 1, 0)\n",
       {"{ let _q_5f = Value::Int(1); call_value(_q_66.clone(), vec![binary_value(BinaryOp::Add, _q_5f.clone(), "}},
      {"a spread argument follows the inserted value", kF + "let xs = [2]\nlet a = 1 |> f(...xs)\n",
       {"{ let __piped = Value::Int(1); call_value_spread(_q_66.clone(), vec![__piped], { let mut __sp"}},
      {"a positional argument after a named one is the call's order fault", kF + "let a = 1 |> f(b: 2, 3)\n",
       {"{ let __piped = Value::Int(1); { let _ = _q_66.clone(); {",
        "\"positional arguments may not follow named arguments (§5)\""}},
      {"each nested stage binds its own placeholder, the outer last", kF + "let a = 1 |> f(_, 2) |> f(3, _)\n",
       {"let _q_61 = { let _q_5f = { let _q_5f = Value::Int(1); call_value(_q_66.clone(), vec![_q_5f.clone(), "
        "Value::Int(2)], cx.clone(), " + S(33, 40) + ").await? }; call_value(_q_66.clone(), vec![Value::Int(3), "
        "_q_5f.clone()], cx.clone(), " + S(44, 51) + ").await? };"}},
      {"a free builtin is called as a value", "let a = [1] |> map((x) => x)\n",
       {"{ let __piped = Value::array(vec![Value::Int(1)]); call_value(Value::Builtin { kind: Builtin::MapFn, recv: "
        "None }, vec![__piped, Value::Closure("}},
      {"a field stage reads the member at the pipe's span", "let x = { name: 1 }\nlet a = x |> .name\n",
       {"let _q_61 = member_value_required(&(_q_78.clone()), \"name\", " + S(28, 38) + ")?;"}},
  });
}

// `set`, `fill` and `copy` are refused whether or not the receiver is `let mut`; what counts is
// that the name is outside the receiver-method table checked in NameTables. The spans cover the
// whole pipe.
TEST(Pipes, RefusedStageShapes) {
  // In the last row both halves would be refused. The span 9..18 is the inner `1 |> _(1)`, which
  // shows that the left side is emitted ahead of the stage.
  run_unchecked({
      {"a field stage naming a bound method", "let x = [1]\nlet a = x |> .push\n",
       "unsupported: pipe field method at 20..30"},
      {"a placeholder callee", "let a = 1 |> _(1)\n", "unsupported: pipe placeholder callee at 8..17"},
      {"a bound method outside the receiver-method names", "let x = [1]\nlet a = 2 |> x.set(0)\n",
       "unsupported: pipe method-call stage at 20..33"},
      {"fill", "let mut x = [1]\nlet a = 2 |> x.fill(0, 1)\n", "unsupported: pipe method-call stage at 24..41"},
      {"copy", "let mut x = [1]\nlet a = 2 |> x.copy(x, 0, 0)\n", "unsupported: pipe method-call stage at 24..44"},
      {"the left side's refusal comes first", "let a = (1 |> _(1)) |> [0].set(0)\n",
       "unsupported: pipe placeholder callee at 9..18"},
  });
}

// With empty parentheses the left side itself is decoded, without a `__piped` local. With a `_`
// the argument expression is evaluated in a block that binds `_q_5f`, and its result is decoded. A
// local called `JSON` takes precedence over the built-in one, so the stage turns into an ordinary
// call stage and needs no type argument.
TEST(Pipes, TypedJsonStagesDecodeThePipedValue) {
  const std::string rec = "record P { x: int }\n";  // 20 bytes
  // The decode fault carries the span of the stage only: 20 bytes of `rec`, 11 of the `s` line and
  // 13 up to the call give 44, and the 17 bytes of the call end at 61.
  run_shapes({
      {"no argument decodes the left side", rec + "let s = \"\"\nlet a = s |> JSON.parseAs<P>()\n",
       {"let _q_61 = builtin_json_parse_as(_q_73.clone(), &(", "), " + S(44, 61) + ")?;"}},
      {"a placeholder argument decodes its expression", rec + "let v = { b: 1 }\nlet a = v |> JSON.decode<P>(_.b)\n",
       {"let _q_61 = builtin_json_decode({ let _q_5f = _q_76.clone(); member_value_required(&(_q_5f.clone()), \"b\", "}},
      {"a local named JSON makes it a call stage", "let JSON = { decode: (x) => x }\nlet a = 1 |> JSON.decode()\n",
       {"{ let __piped = Value::Int(1); call_value(member_value_required(&(_q_4a534f4e.clone()), \"decode\", "}},
  });
  // A placeholder is accepted only as the single positional argument. The message names the
  // parameter of the method concerned, `value` for decode and `text` for parseAs, and a lone
  // explicit argument is refused under either form, by position or by name.
  run_unchecked({
      {"no type argument", "let a = 1 |> JSON.decode()\n",
       "unsupported: `JSON.decode` requires an explicit type argument at 13..26"},
      {"no schema", "let a = 1 |> JSON.parseAs<(int) -> int>()\n",
       "unsupported: `JSON.parseAs` type argument is not JSON-decodable at 13..41"},
      {"a placeholder beside another argument", rec + "let a = 1 |> JSON.decode<P>(2, _)\n",
       "unsupported: typed JSON pipe placeholder shape at 33..53"},
      {"a named placeholder", rec + "let a = 1 |> JSON.decode<P>(value: _)\n",
       "unsupported: typed JSON pipe placeholder shape at 33..57"},
      {"a spread", rec + "let xs = [1]\nlet a = 1 |> JSON.decode<P>(...xs)\n",
       "unsupported: `JSON.decode` takes one `value` argument at 46..67"},
      // Decoding the explicit argument would leave the piped value unused.
      {"one explicit argument", rec + "let a = 1 |> JSON.decode<P>(2)\n",
       "unsupported: `JSON.decode` takes one `value` argument at 33..50"},
      {"one explicit argument by name", rec + "let a = \"\" |> JSON.parseAs<P>(text: \"\")\n",
       "unsupported: `JSON.parseAs` takes one `text` argument at 34..59"},
  });
}

// The generated order is the piped value, the receiver, the member lookup and then the arguments.
// The arguments are written out in both arms of the match, but only one arm runs, so they are
// evaluated once. A member value of that name is called like any function; the builtin is reached
// only when there is none.
TEST(Pipes, ReceiverMethodStagesPutThePipedValueFirst) {
  // Two spans matter here: `xs.push` at 30..37 for the lookup and the method check, and the whole
  // call at 30..40 for faults of the call.
  const std::string push_mut = "let mut xs = [1]\nlet a = 2 |> xs.push(3)\n";
  // Mutability is decided while emitting, from the binding at the root of the receiver. An
  // immutable root gets the GUARD_IMMUTABLE return in place of `call_method`, but after
  // `check_member_method`, so a receiver without such a method still reports that first. The
  // result of `mk()` has no root binding and gets no guard. For `okOrElse` the piped value is a
  // function, called only when the receiver is not `Some`; it also counts as an argument, so one
  // more makes two.
  run_shapes({
      {"the member value wins, then the builtin with the method check", push_mut,
       {"let _q_61 = { let __piped = Value::Int(2); let __recv = _q_7873.clone(); match member_value(&__recv, \"push\", " +
        S(30, 37) + ")? { Some(__f) => call_value(__f, vec![__piped, Value::Int(3)], cx.clone(), " + S(30, 40) +
        ").await?, None => { check_member_method(&__recv, \"push\", " + S(30, 37) +
        ")?; call_method(__recv, \"push\", vec![__piped, Value::Int(3)], " + S(30, 37) + ", " + S(30, 40) +
        ")? }, } };"},
       {"GUARD_IMMUTABLE"}},
      {"an immutable root faults after the method check", "let xs = [1]\nlet a = 2 |> xs.push()\n",
       {"None => { check_member_method(&__recv, \"push\", " + S(26, 33) +
        ")?; return Err(fault(codes::GUARD_IMMUTABLE, \"`xs` is not `let mut`; in-place collection mutation requires a "
        "mutable binding (§9)\", " + S(26, 33) + ")) }, } };"},
       {"call_method"}},
      {"a top-level immutable root read through its cell", "let xs = [1]\nlet g = () => xs\nlet a = 2 |> xs.push()\n",
       {"return Err(fault(codes::GUARD_IMMUTABLE, \"`xs` is not `let mut`"}},
      {"a receiver without a root is never guarded",
       "function mk() -> Array<int> { [] }\nlet a = 1 |> mk().push()\n",
       {"call_method(__recv, \"push\", vec![__piped]"}, {"GUARD_IMMUTABLE"}},
      {"okOrElse takes the piped value as the fallback", "let o = None\nlet a = 2 |> o.okOrElse()\n",
       {"match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => Value::Err(Rc::new(call_value(__piped, "
        "Vec::new(), cx.clone(), " + S(26, 38) + ").await?)), }"}},
      {"okOrElse with an argument of its own counts two", "let o = None\nlet a = 2 |> o.okOrElse(3)\n",
       {"let _: Vec<Value> = vec![__piped, Value::Int(3)]; return Err(fault(codes::GUARD_ARITY, \"expected 1 "
        "argument(s), found 2\", " + S(26, 39) + "))"}},
      {"a resource method goes through the host", "let f = 1\nlet a = \"x\" |> f.write()\n",
       {"call_resource_method(&*cx.host(), __recv, \"write\", vec![__piped], " + S(25, 32) + ", " + S(25, 34) + ")?"}},
      {"a read-only builtin", "let a = \",\" |> [\"a\"].join()\n",
       {"call_method(__recv, \"join\", vec![__piped], "}},
  });
  // These stages insert the piped value first and bind no `_q_5f`, so a `_` in `push(_)` is
  // refused at 38..39 like one outside a pipe. `Config` has no binding to tell whether it may be
  // mutated, and a mutator on it is refused for that reason.
  run_unchecked({
      {"a named argument", "let xs = [1]\nlet a = 2 |> xs.get(i: 0)\n", "unsupported: pipe stage argument shape at 21..38"},
      {"a spread argument", "let xs = [1]\nlet ks = [0]\nlet a = 2 |> xs.get(...ks)\n",
       "unsupported: pipe stage argument shape at 34..52"},
      {"a placeholder argument is not bound by the stage", "let mut xs = [1]\nlet a = 2 |> xs.push(_)\n",
       "unsupported: placeholder outside pipe stage at 38..39"},
      {"a mutator on a root no binding has", "let a = 1 |> Config.list.push()\n",
       "unsupported: pipe mutator on a non-local-rooted receiver at 8..31"},
  });
}

// The piped value is bound before the receiver is looked at, so the left side takes effect even if
// the receiver turns out absent. `None` and `Null` come back unchanged, a `Some` is opened and the
// result goes through `wrap_optional`, and any other value is used as the receiver directly,
// without the wrapping.
TEST(Pipes, OptionalReceiverStagesWrapTheDispatch) {
  // The `fs` line gives the spread cases a list; both lines together put the stage of `let a = 1
  // |> ` at byte 31 + 13 = 44.
  const std::string o = "let o = Some([1])\nlet fs = [1]\n";  // 31 bytes
  // With `?.` the lookup and the call share one span, 44..53 for `o?.join()`. A spread can reach a
  // member value through `call_value_spread`, but the builtin arm ends in an arity fault after
  // evaluating the spread. Two checks come earlier for in-place methods: the receiver kind, then
  // mutability. With an immutable root the spread is therefore not evaluated at all.
  run_shapes({
      {"an absent receiver passes through after the piped value is bound", o + "let a = 1 |> o?.join()\n",
       {"let _q_61 = { let __piped = Value::Int(1); let __obj = _q_6f.clone(); match __obj { Value::None => "
        "Value::None, Value::Null => Value::Null, Value::Some(ref __inner) => { let __recv = (**__inner).clone(); "
        "wrap_optional(match member_value(&__recv, \"join\", " + S(44, 53) +
        ")? { Some(__f) => call_value(__f, vec![__piped], cx.clone(), " + S(44, 53) +
        ").await?, None => { check_member_method(&__recv, \"join\", " + S(44, 53) +
        ")?; call_method(__recv, \"join\", vec![__piped], " + S(44, 53) + ", " + S(44, 53) +
        ")? }, }) }, __other => { let __recv = __other; match member_value(&__recv, \"join\", "}},
      {"an immutable root faults at the stage's span", "let xs = Some([1])\nlet a = 2 |> xs?.push()\n",
       {"return Err(fault(codes::GUARD_IMMUTABLE, \"`xs` is not `let mut`; in-place collection mutation requires a "
        "mutable binding (§9)\", " + S(32, 42) + "))"},
       {"call_method"}},
      {"a spread calls a member value with the piped value first", o + "let a = 1 |> o?.map(...fs)\n",
       {"Some(__field) => call_value_spread(__field, vec![__piped], { let mut __sp: Vec<Value> = Vec::new(); "
        "call_spread_extend(&mut __sp, _q_6673.clone(), " + S(54, 56) + ")?; Value::array(__sp) }, cx.clone(), " +
        S(44, 57) + ", " + S(54, 56) + ").await?",
        "None => { if !(matches!(&__recv, Value::Array(_) | Value::Some(_) | Value::None | Value::Ok(_) | "
        "Value::Err(_))) { check_member_method(&__recv, \"map\", " + S(44, 57) +
        ")?; } { let _: Vec<Value> = vec![__piped]; let mut __qrn_recv_spread: Vec<Value> = Vec::new(); "
        "call_spread_extend(&mut __qrn_recv_spread, _q_6673.clone(), " + S(54, 56) +
        ")?; let _ = __qrn_recv_spread; let __v: Value = return Err(fault(codes::GUARD_ARITY, \"spread arguments "
        "require a variadic parameter (§5)\", " + S(44, 57) + ")); __v }"}},
      {"a bare placeholder places the piped value", o + "let a = 1 |> o?.map(_, ...fs)\n",
       {"call_value_spread(__field, vec![__piped], ", "let _: Vec<Value> = vec![__piped]; "}, {"vec![__piped, __piped]"}},
      {"an in-place method checks the receiver kind before the spread fault", "let mut m = Some(map { 1: 2 })\nlet ks = "
       "[1]\nlet a = 1 |> m?.sortBy(...ks)\n",
       {"None => { match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, \"sortBy\", "},
       {"GUARD_IMMUTABLE"}},
      {"an immutable root of an in-place method stops instead of the spread fault", o + "let a = 1 |> o?.update(...fs)\n",
       {"None => { match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", " +
        S(44, 60) + ")), }; return Err(fault(codes::GUARD_IMMUTABLE, \"`o` is not `let mut`"},
       {"__qrn_recv_spread"}},
  });
  // Next to a spread, a placeholder may only be a bare positional argument. Inside another call or
  // inside the spread itself it is refused, with the span of the whole pipe.
  run_unchecked({
      {"another use of the placeholder", o + "let a = 1 |> o?.map(f(_), ...fs)\n",
       "unsupported: pipe placeholder at 39..63"},
      {"a placeholder in the spread", o + "let a = 1 |> o?.map(...f(_))\n", "unsupported: pipe placeholder at 39..59"},
      {"a named argument beside a spread", o + "let a = 1 |> o?.map(...fs, f: 1)\n",
       "unsupported: receiver call spread argument at 39..63"},
      {"a named argument to a plain method", o + "let a = 1 |> o?.join(s: 1)\n",
       "unsupported: pipe stage argument shape at 39..57"},
      {"a mutator on a root no binding has", "let a = 1 |> Config?.push()\n",
       "unsupported: pipe optional mutator on a non-local-rooted receiver at 8..27"},
  });
}

// These methods have fixed parameters, so the arguments are first bound to slots and the builtin
// body then reads the slots. In `g |> xs.reduce(0, _)` the start value is `__a0` and the function
// is `__piped`. The member arm rebuilds the call as it was written, so a named `f: g` is still
// passed by name there.
TEST(Pipes, CallbackMethodStagesHandThePipedValueToTheDispatch) {
  // The prelude with the `let __a0` lines stands inside each arm, not ahead of the match. That is
  // what lets the immutable `m.update` return its fault without evaluating an argument: its
  // fallback arm simply has no prelude.
  run_shapes({
      {"a placeholder binds the slots; the prelude stands in both arms",
       "let xs = [1]\nlet g = 1\nlet a = g |> xs.reduce(0, _)\n",
       {"let _q_61 = { let __piped = _q_67.clone(); let __recv = _q_7873.clone(); match member_value(&__recv, "
        "\"reduce\", " + S(36, 45) + ")? { Some(__field) => { let __a0 = Value::Int(0); call_value(__field, vec![__a0, "
        "__piped], cx.clone(), " + S(36, 51) + ").await? }, None => { let __a0 = Value::Int(0); { let __items_val = "
        "__recv; let mut __acc = __a0; let __f = __piped; "}},
      {"a named argument binds by name; the key is the piped value",
       "let mut m = map { 1: 2 }\nlet g = 1\nlet a = 1 |> m.update(0, f: g)\n",
       {"Some(__field) => { let __a0 = Value::Int(0); let __a1 = _q_67.clone(); call_value_named(__field, "
        "vec![__piped, __a0], vec![(\"f\".to_string(), __a1)], cx.clone(), " + S(48, 65) + ").await? }",
        "let __a0 = Value::Int(0); let __a1 = _q_67.clone(); { let __m = __recv; let __k = __piped; let __init = __a0; "
        "let __f = __a1; "}},
      {"an immutable root's fallback evaluates no argument", "let m = map { 1: 2 }\nlet a = 1 |> m.update(0, f: 1)\n",
       {"None => { match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", " +
        S(34, 42) + ")), }; return Err(fault(codes::GUARD_IMMUTABLE, \"`m` is not `let mut`"}},
      {"the piped value is the function of map", "let xs = [1]\nlet g = 1\nlet a = g |> xs.map()\n",
       {"let _q_61 = { let __piped = _q_67.clone(); let __recv = _q_7873.clone(); match member_value(&__recv, \"map\", " +
        S(36, 42) + ")? { Some(__field) => call_value(__field, vec![__piped], cx.clone(), " + S(36, 44) + ").await?"}},
      {"through `?.` the dispatch is wrapped", "let o = Some([1])\nlet a = 0 |> o?.reduce(1)\n",
       {"wrap_optional(match member_value(&__recv, \"reduce\", " + S(31, 43) + ")? { Some(__field) => "
        "call_value(__field, vec![__piped, Value::Int(1)], cx.clone(), " + S(31, 43) + ").await?"}},
  });
  // In `1 |> m.update(0, k: 1, f: 2)` the piped value already fills `k`, so naming `k` gives that
  // slot a second value. `map(_)` is refused although `reduce(0, _)` is accepted; the piped value
  // reaches `map` only through empty parentheses.
  run_unchecked({
      {"a placeholder for the function of map", "let xs = [1]\nlet a = 1 |> xs.map(_)\n",
       "unsupported: call argument shape at 21..35"},
      {"an in-place callback on a root no binding has", "let a = 1 |> Config.list.sortBy()\n",
       "unsupported: pipe mutator on a non-local-rooted receiver at 8..33"},
      {"a slot given twice", "let mut m = map { 1: 2 }\nlet a = 1 |> m.update(0, k: 1, f: 2)\n",
       "unsupported: call argument shape at 33..61"},
  });
}

TEST(Pipes, LongChainsAreRefusedWhereRustcWouldGiveUp) {
  std::string chain = "let f = (x) => x\nlet a = 1";
  for (int i = 0; i < 10000; ++i) chain += " |> f(_)";
  // The first 58 characters are exactly the message, which leaves the span out of the comparison.
  EXPECT_EQ(outcome(emit_source(chain + "\n", false)).substr(0, 58),
            "unsupported: nesting deeper than the Rust compiler accepts");
  // Field stages are tried separately because they nest `member_value_required` calls and open no
  // block with a local, unlike the call stages above.
  std::string fields = "let a = { x: 1 }";
  for (int i = 0; i < 10000; ++i) fields += " |> .x";
  EXPECT_EQ(outcome(emit_source(fields + "\n", false)).substr(0, 58),
            "unsupported: nesting deeper than the Rust compiler accepts");
  std::string shallow = "let f = (x) => x\nlet a = 1";
  for (int i = 0; i < 500; ++i) shallow += " |> f";
  // 500 stages must still be emitted, which keeps the limit from being set too low; the exact
  // limit is not fixed by this test.
  EXPECT_TRUE(std::holds_alternative<std::string>(emit_source(shallow + "\n", false)));
}

// The binding of a stage's arguments to fixed parameter slots, on the
// arguments of the last `let` of `source`, a pipe into a call, with `xs`,
// `f`, `g` and `wrap` bound.
struct Bound {
  // The text that fills each parameter, in the order of the parameter list, whatever order the
  // arguments were written in.
  std::vector<std::string> slots;
  // The `let` statements that evaluate the arguments, in source order.
  std::string prelude;
  // The arguments to pass by position when a member value is called instead of the builtin;
  // `named` holds the ones to pass by name.
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named;
  // Stays empty when the binding succeeds.
  std::string refusal;
};

// Only the argument list of the call is used. The method written in the source plays no part:
// `params` alone decides which slots exist.
Bound bind_stage(const std::string& source, std::vector<std::string_view> params) {
  lower::Lowered lowered = lower_source(source, false);
  const hir::LoweredModule& module = std::get<hir::LoweredUnit>(lowered).modules.back();
  const syntax::Stmt& last = module.program.tree->items.back();
  const auto& pipe = last.kind.get<syntax::StmtKind::Let>().value.kind.get<syntax::ExprKind::Pipe>();
  const auto& call = pipe.rhs.get<syntax::PipeRhs::Expr>().value->kind.get<syntax::ExprKind::Call>();
  Arena arena;
  Emitter em(module, arena);
  Scope scope;
  // The scope is filled by hand, so `g` or `wrap` resolves here even in the refused sources below,
  // which declare neither.
  for (const char* name : {"xs", "f", "g", "wrap"}) scope.push(name, Bind::Plain);
  Bound out;
  try {
    PipeStaticArgs b = bind_pipe_static_args(em, call.args, params, "__piped", scope, false);
    out.slots = b.slots;
    // The prelude is a piece held by `arena`, which ends with this function, so it is flattened to
    // a string before returning.
    out.prelude = arena.flatten(b.prelude);
    out.positional = b.positional;
    out.named = b.named;
  } catch (Stop& stop) {
    out.refusal = describe(stop.failure);
  }
  // Emitting an argument that contains `_` adds a binding to the scope for a while. The size is
  // checked after a refusal too, since an entry left behind would let a later `_` resolve where it
  // should not.
  EXPECT_EQ(scope.size(), 4u) << source << ": the placeholder binding outlived the argument";
  return out;
}

// Temporaries are numbered by argument position and evaluated in source order, not slot order. In
// `xs.update(_, f: g, initial: 0)` the placeholder is argument 0 and needs no temporary, `f` gives
// `__a1` and `initial` gives `__a2`, so the slots read `__piped`, `__a2`, `__a1`. Filling them in
// slot order instead would change the order of side effects.
TEST(Pipes, StaticArgumentsBindToSlotsOnceInSourceOrder) {
  const std::vector<std::string_view> reduce = {"initial", "f"}, update = {"k", "initial", "f"};
  using Named = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    std::string stage;
    std::vector<std::string_view> params;
    std::vector<std::string> slots;
    std::string prelude;
    std::vector<std::string> positional;
    Named named;
  };
  const std::vector<Row> rows = {
      {"without the placeholder the piped value fills the first slot", "xs.reduce(f)", reduce, {"__piped", "__a0"},
       "let __a0 = _q_66.clone(); ", {"__piped", "__a0"}, {}},
      {"a bare placeholder is the piped value itself", "xs.reduce(0, _)", reduce, {"__a0", "__piped"},
       "let __a0 = Value::Int(0); ", {"__a0", "__piped"}, {}},
      {"the placeholder is bound just before the first argument using it", "xs.reduce(0, wrap(_))", reduce,
       {"__a0", "__a1"},
       "let __a0 = Value::Int(0); let _q_5f = __piped.clone(); let __a1 = call_value(_q_77726170.clone(), "
       "vec![_q_5f.clone()], cx.clone(), " + S(46, 53) + ").await?; ",
       {"__a0", "__a1"}, {}},
      {"a named argument takes its parameter's slot; temporaries follow the argument index",
       "xs.update(0, f: g)", update, {"__piped", "__a0", "__a1"},
       "let __a0 = Value::Int(0); let __a1 = _q_67.clone(); ", {"__piped", "__a0"}, Named{{"f", "__a1"}}},
      {"a named placeholder binds the piped value by name", "xs.update(_, f: g, initial: 0)", update,
       {"__piped", "__a2", "__a1"}, "let __a1 = _q_67.clone(); let __a2 = Value::Int(0); ", {"__piped"},
       Named{{"f", "__a1"}, {"initial", "__a2"}}},
  };
  for (const Row& r : rows) {
    // The length of this prefix enters the expected span: its 33 bytes and the 13 of `xs.reduce(0,
    // ` put `wrap(_)` at 46..53.
    const std::string prefix = "let f = 1\nlet g = 2\nlet a = 1 |> ";
    Bound b = bind_stage(prefix + r.stage + "\n", r.params);
    EXPECT_EQ(b.refusal, "") << r.name;
    EXPECT_EQ(b.slots, r.slots) << r.name;
    EXPECT_EQ(b.prelude, r.prelude) << r.name;
    EXPECT_EQ(b.positional, r.positional) << r.name;
    EXPECT_EQ(b.named, r.named) << r.name;
  }
  // The piped value counts as an argument whenever there is no placeholder. So `reduce(0, g)`
  // offers three values for two slots, `update(0)` leaves `f` empty, and in `update(0, initial: 1,
  // f: g)` the `0` has already taken `initial`. With a placeholder nothing is inserted, yet
  // `reduce(_, g, 1)` is still one too many.
  const std::vector<std::pair<const char*, std::vector<std::string_view>>> refused = {
      {"xs.update(initial: 0, 1)", update},  // positional after named
      {"xs.update(0, k: 1, f: g)", update},  // a slot named twice
      {"xs.update(0, g, x: 1)", update},     // no such parameter
      {"xs.update(0, initial: 1, f: g)", update},
      {"xs.reduce(...g)", reduce},
      {"xs.reduce(0, g)", reduce},  // too many positional
      {"xs.update(0)", update},     // a slot left empty
      {"xs.reduce(_, g, 1)", reduce},
  };
  for (const auto& [stage, params] : refused) {
    Bound b = bind_stage(std::string("let a = 1 |> ") + stage + "\n", params);
    // All these shapes share one message, so the test tells that a call was refused but not which
    // rule refused it.
    EXPECT_EQ(b.refusal, "unsupported: call argument shape") << stage;
  }
}

// The two tables overlap without one containing the other: `okOrElse` is in both, `push` only in
// the first, `map` and `update` only in the second. A name moved between them gets a different
// stage form, so the refusals and shapes tested above change with it.
TEST(Pipes, NameTables) {
  for (std::string_view name : {"at", "push", "okOrElse", "intersection", "read", "removeAt", "reverse"})
    EXPECT_TRUE(is_pipe_receiver_method_name(name)) << name;
  for (std::string_view name : {"set", "fill", "copy", "map", "update", "year", "value"})
    EXPECT_FALSE(is_pipe_receiver_method_name(name)) << name;
  for (std::string_view name : {"map", "filter", "reduce", "update", "sortBy", "retain", "flatMap", "sortedBy",
                                "okOrElse", "mapValues"})
    EXPECT_TRUE(is_pipe_higher_order_name(name)) << name;
  EXPECT_FALSE(is_pipe_higher_order_name("push"));
}

}  // namespace
}  // namespace quarn::emit
