// Receiver method calls: which form a method name takes, the order the
// generated code checks and evaluates things in, the `let mut` gate of the
// in-place mutators, the named and spread shapes each form refuses or turns
// into a run-time fault, and the method tables against the value core's.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit {
namespace {

TEST(Receivers, BuiltinMethodReadsTheReceiverOnceAndChecksBeforeArguments) {
  run({
      {"a builtin method without arguments", "let s = \" hi \"\nprint(s.trim())\n",
       "    let _q_73 = Value::str(\" hi \");\n    Ok(builtin_print(&*cx.host(), { let __recv = _q_73.clone(); "
       "match member_value(&__recv, \"trim\", " + S(21, 27) + ")? { Some(__f) => call_value(__f, vec![], cx.clone(), " +
           S(21, 29) + ").await?, None => { check_member_method(&__recv, \"trim\", " + S(21, 27) +
           ")?; call_method(__recv, \"trim\", vec![], " + S(21, 27) + ", " + S(21, 29) + ")? }, } }, " + S(15, 30) +
           ")?)\n"},
      {"a positional argument after a named one", "let s = \"a\"\ns.split(sep: \",\", 1)\n",
       "unsupported: call argument shape at 12..32", false},
      {"a file method with a named argument", "let f = 1\nf.write(\"a\", b: 1)\n",
       "unsupported: call argument shape at 10..28", false},
  });
}

TEST(Receivers, RoutingByName) {
  run_shapes({
      {"get with one argument may read a byte buffer", "let xs = [1]\nxs.get(0)\n",
       {"if matches!(&__recv, Value::ByteBuffer(_)) { Value::Int(builtin_byte_buffer_get_i64(&__recv, Value::Int(0), " +
        S(13, 22) + ")?) } else { match member_value(&__recv, \"get\""}},
      {"get with two arguments has no byte-buffer branch", "let xs = [1]\nxs.get(0, 1)\n", {"call_method(__recv, \"get\", vec![Value::Int(0), Value::Int(1)]"},
       {"ByteBuffer"}},
      {"get with a named argument binds it only through a member value", "let xs = [1]\nxs.get(i: 0)\n",
       {"call_value_named(__f, vec![], vec![(\"i\".to_string(), Value::Int(0))]",
        "\"named arguments require a first-class method\""},
       {"ByteBuffer"}},
      {"a builtin name some impl declares takes the user-method form",
       "record P { x: int }\nimpl P { function length(self) -> int { self.x } }\nlet p = P { x: 1 }\np.length()\n",
       {"__method_lookup(&cx, __id, \"length\")) { Some(__m) => call_value(__m, vec![__recv]",
        "Some(__field) => call_value(__field, vec![]"}},
      {"a name no impl declares is the call of a member value beside impl methods",
       "record P { x: int }\nimpl P { function add(self, n: int) -> int { self.x + n } }\nlet p = P { x: 1 }\n"
       "p.describe(n: 2)\n",
       {"call_value_named(member_value_required"}, {"__method_lookup"}},
      {"a spread to a user method name faults only when neither registry nor field has it",
       "record P { x: int }\nimpl P { function bump(self, n: int) -> int { self.x + n } }\nlet p = P { x: 1 }\n"
       "let ns = [1]\np.bump(...ns)\n",
       {"Some(__m) => call_value_spread(__m, vec![__recv], ",
        "\"named/spread arguments are only supported for user receiver methods (§5)\""}},
      {"a name in no list is the call of a member value", "let o = { describe: (x) => x }\no.describe(1)\n",
       {"call_value(member_value_required(&(_q_6f.clone()), \"describe\""}, {"__recv"}},
      {"a file method goes through the host", "let f = open(\"x\", \"r\")\nf.read()\n",
       {"call_resource_method(&*cx.host(), __recv, \"read\", vec![]"}},
      {"the free map, filter and reduce are inline loops", "let xs = [1]\nmap(xs, (x) => x)\nfilter(xs, (x) => true)\nreduce(xs, 0, (a, x) => a)\n",
       {"let mut __acc = Vec::new(); for __item in iterable_items(__items_val, ",
        "if filter_keep(&__r, ", "let mut __acc = Value::Int(0); let __f = "},
       {"Builtin::MapFn", "Builtin::ReduceFn"}, true},
  });
}

TEST(Receivers, MutatorsGateTheirRootAtEmissionAndItsMutabilityAtRunTime) {
  const std::string immutable =
      "return Err(fault(codes::GUARD_IMMUTABLE, \"`xs` is not `let mut`; in-place collection mutation requires a "
      "mutable binding (§9)\"";
  run_shapes({
      {"an immutable root faults after the method check", "let xs = [1]\nxs.push(2)\n",
       {"check_member_method(&__recv, \"push\", " + S(13, 20) + ")?; " + immutable + ", " + S(13, 20) + "))"},
       {"call_method(__recv, \"push\""}},
      {"a mutable root calls the method", "let mut xs = [1]\nxs.push(2)\n",
       {"call_method(__recv, \"push\", vec![Value::Int(2)], " + S(17, 24) + ", " + S(17, 27) + ")?"},
       {"GUARD_IMMUTABLE"}, true},
      {"a parenthesised or indexed receiver has the root beneath", "let xs = [[1]]\n(xs).push(1)\nxs[0].push(2)\n",
       {immutable}},
      {"a receiver without a root is never guarded", "function make() -> Array<int> { [1] }\nmake().push(1)\n",
       {"call_method(__recv, \"push\""}, {"GUARD_IMMUTABLE"}},
      {"set with two arguments may write a byte buffer", "let mut b = [0]\nb.set(0, 255)\n",
       {"if matches!(&__recv, Value::ByteBuffer(_)) { builtin_byte_buffer_set(__recv, Value::Int(0), Value::Int(255), "}},
      {"set with one argument has no byte-buffer branch", "let mut b = [0]\nb.set(0)\n", {"call_method(__recv, \"set\""},
       {"ByteBuffer"}},
      {"an immutable byte buffer faults in both branches", "let b = [0]\nb.fill(0, 1, 2)\n",
       {"if matches!(&__recv, Value::ByteBuffer(_)) { return Err(fault(codes::GUARD_IMMUTABLE"},
       {"builtin_byte_buffer_fill"}},
      {"a spread into a mutator evaluates its arguments, then stops", "let mut xs = [1]\nlet ys = [2]\nxs.push(...ys)\n",
       {"Some(__field) => call_value_spread(__field", "let mut __qrn_recv_spread: Vec<Value> = Vec::new(); "
        "call_spread_extend(&mut __qrn_recv_spread, _q_7973.clone(), ",
        "\"spread arguments require a variadic parameter (§5)\""}},
      {"a spread into an immutable root stops with the root's fault", "let xs = [1]\nlet ys = [2]\nxs.push(...ys)\n",
       {immutable}, {"__qrn_recv_spread"}},
      {"sortBy snapshots the array and stores once", "let mut xs = [2, 1]\nxs.sortBy((x) => x)\n",
       {"match &__recv { Value::Array(_) => {}, _ => return Err(no_member_fault(&__recv, \"sortBy\", ",
        "let __items: Vec<Value> = __cell.borrow().clone();", "*__cell.borrow_mut() = __out; Value::Unit"}},
      {"retain keeps by the predicate", "let mut xs = [2, 1]\nxs.retain((x) => x > 1)\n",
       {"if filter_keep(&__r, ", "*__cell.borrow_mut() = __kept; Value::Unit"}},
      {"sortBy with a named callback", "let mut xs = [2, 1]\nxs.sortBy(f: (x) => x)\n",
       {"call_value_named(__field, vec![], vec![(\"f\".to_string(), "}},
      {"update with three arguments looks the key up once", "let mut m = map { \"a\": 1 }\nm.update(\"a\", 0, (v) => v + 1)\n",
       {"match &__recv { Value::Map(_) => {}, _ => return Err(no_member_fault(&__recv, \"update\", ",
        "let __existing = __cell.borrow().get_value(&__k)"}},
      {"update by name binds every argument once, in source order",
       "let mut m = map { \"a\": 1 }\nm.update(f: (v) => v, k: \"a\", initial: 0)\n",
       {"Some(__field) => { let __a0 = ", "let __a1 = Value::str(\"a\"); let __a2 = Value::Int(0); call_value_named(__field, vec![], "
        "vec![(\"f\".to_string(), __a0), (\"k\".to_string(), __a1), (\"initial\".to_string(), __a2)]",
        "let __k = __a1; let __init = __a2; let __f = __a0;"}},
  });
}

TEST(Receivers, RefusedShapes) {
  run({
      {"a mutator on a name bound nowhere", "Config.items.push(1)\n",
       "unsupported: in-place mutator on a non-local-rooted receiver at 0..20", false},
      {"a named argument to a plain mutator", "let mut xs = [1]\nxs.push(v: 1)\n",
       "unsupported: call argument shape at 17..30", false},
      {"a plain mutator's names out of their order", "let mut xs = [1]\nxs.insert(value: 1, index: 0)\n",
       "unsupported: call argument shape at 17..46", false},
      {"a plain mutator's name given twice", "let mut m = map { \"a\": 1 }\nm.insert(k: \"b\", k: 2)\n",
       "unsupported: call argument shape at 27..49", false},
      {"update with four positional arguments", "let mut m = map { \"a\": 1 }\nm.update(\"k\", 0, 1, 2)\n",
       "unsupported: call argument shape at 27..49", false},
      {"update given an argument by place and by name", "let mut m = map { \"a\": 1 }\nm.update(\"a\", k: \"b\", f: 1)\n",
       "unsupported: update: argument given twice at 27..54", false},
      {"update naming no parameter", "let mut m = map { \"a\": 1 }\nm.update(\"a\", 0, g: 1)\n",
       "unsupported: update: unknown argument at 27..49", false},
      {"update missing one", "let mut m = map { \"a\": 1 }\nm.update(k: \"a\", f: 1)\n",
       "unsupported: update: missing argument at 27..49", false},
      {"update with too many by place", "let mut m = map { \"a\": 1 }\nm.update(1, 2, 3, 4, f: 1)\n",
       "unsupported: update: too many arguments at 27..53", false},
      {"reduce with one argument", "let xs = [1]\nxs.reduce(0)\n", "unsupported: call argument shape at 13..25", false},
      {"reduce given the initial value twice", "let xs = [1]\nxs.reduce(0, initial: 1, f: 2)\n",
       "unsupported: reduce: argument given twice at 13..43", false},
      {"reduce whose second positional fills f", "let xs = [1]\nxs.reduce(1, 2, f: 3)\n",
       "unsupported: reduce: argument given twice at 13..34", false},
      {"reduce with three positional and a named", "let xs = [1]\nxs.reduce(1, 2, 3, f: 4)\n",
       "unsupported: reduce: too many arguments at 13..37", false},
      {"map with two callbacks", "let xs = [1]\nxs.map(1, 2)\n", "unsupported: call argument shape at 13..25", false},
      {"okOrElse with a positional after a named is a value call of a method",
       "let o = Some(1)\no.okOrElse(f: 1, 2)\n", "unsupported: member method at 16..26", false},
      {"a spread into a method no receiver kind serves with a loop", "let xs = [1]\nlet ys = [2]\nxs.sortedBy(...ys)\n",
       "    let _q_7873 = Value::array(vec![Value::Int(1)]);\n    let _q_7973 = Value::array(vec![Value::Int(2)]);\n"
       "    Ok({ let __recv = _q_7873.clone(); match member_value(&__recv, \"sortedBy\", " + S(26, 37) +
           ")? { Some(__field) => call_value_spread(__field, vec![], { let mut __sp: Vec<Value> = Vec::new(); "
           "call_spread_extend(&mut __sp, _q_7973.clone(), " + S(41, 43) + ")?; Value::array(__sp) }, cx.clone(), " +
           S(26, 44) + ", " + S(41, 43) + ").await?, None => { if !(matches!(&__recv, Value::Array(_))) { "
           "check_member_method(&__recv, \"sortedBy\", " + S(26, 37) + ")?; } { let _: Vec<Value> = vec![]; let mut "
           "__qrn_recv_spread: Vec<Value> = Vec::new(); call_spread_extend(&mut __qrn_recv_spread, _q_7973.clone(), " +
           S(41, 43) + ")?; let _ = __qrn_recv_spread; let __v: Value = return Err(fault(codes::GUARD_ARITY, "
           "\"spread arguments require a variadic parameter (§5)\", " + S(26, 44) + ")); __v } }, } })\n",
       false},
  });
}

// The forms write their text ahead of their operands, but the refusal a
// program gets is still the first in source order: an argument refused
// inside a call wins over the call's own shape when the arguments come first,
// and a shape checked before any argument wins over them.
TEST(Receivers, TheFirstRefusalInSourceOrderWins) {
  const std::string bad = "s.split(sep: \",\", 1)";  // refused wherever it is emitted
  run({
      {"the free map emits its arguments before counting them", "let s = \"a\"\nmap([1], (x) => x, " + bad + ")\n",
       "unsupported: call argument shape at 31..51", false},
      {"the free reduce likewise", "let s = \"a\"\nreduce(" + bad + ", 0)\n",
       "unsupported: call argument shape at 19..39", false},
      {"the free filter refuses its callback", "let s = \"a\"\nfilter([1], " + bad + ")\n",
       "unsupported: call argument shape at 24..44", false},
      {"the free map of one argument", "let s = \"a\"\nmap([1])\n", "unsupported: builtin call shape at 12..20",
       false},
      {"update refuses its callback", "let s = \"a\"\nlet mut m = map { \"a\": 1 }\nm.update(\"k\", 0, " + bad + ")\n",
       "unsupported: call argument shape at 56..76", false},
      {"an optional reduce counts before emitting", "let s = \"a\"\nlet o = Some([1])\no?.reduce(" + bad + ")\n",
       "unsupported: call argument shape at 30..61", false},
      {"an optional reduce refuses its callback", "let s = \"a\"\nlet o = Some([1])\no?.reduce(0, " + bad + ")\n",
       "unsupported: call argument shape at 43..63", false},
      {"an optional update refuses its key", "let s = \"a\"\nlet mut m = Some(map { \"a\": 1 })\nm?.update(" + bad +
           ", 0, (v) => v)\n",
       "unsupported: call argument shape at 55..75", false},
      {"an optional map refuses its callback", "let s = \"a\"\nlet o = Some([1])\no?.map(" + bad + ")\n",
       "unsupported: call argument shape at 37..57", false},
  });
}

TEST(Receivers, SpreadsAndOkOrElseFaults) {
  run_shapes({
      {"split with a spread: receiver, then the spread, then the fault", "let s = \"a\"\nlet parts = [\",\"]\ns.split(...parts)\n",
       {"{ let __recv = _q_73.clone(); match member_value(&__recv, \"split\", ",
        "None => { check_member_method(&__recv, \"split\", ",
        "call_spread_extend(&mut __qrn_recv_spread, _q_7061727473.clone(), "}},
      {"a positional and a named argument around the spread are evaluated",
       "let m = [1]\nlet rest = [2]\nm.get(0, ...rest, 3, name: 4)\n",
       {"let _: Vec<Value> = vec![Value::Int(0)]; let mut __qrn_recv_spread: Vec<Value> = Vec::new(); "
        "call_spread_extend(&mut __qrn_recv_spread, _q_72657374.clone(), " + S(39, 43) +
        ")?; __qrn_recv_spread.push(Value::Int(3)); let _ = Value::Int(4); let _ = __qrn_recv_spread;"}},
      {"a named argument before the spread is the order fault", "let m = [1]\nlet rest = [2]\nm.get(name: 4, ...rest)\n",
       {"\"named arguments must follow spread arguments (§5)\""}, {"__qrn_recv_spread"}},
      {"okOrElse without arguments", "let o = Some(1)\no.okOrElse()\n",
       {"let _: Vec<Value> = vec![]; return Err(fault(codes::GUARD_ARITY, \"expected 1 argument(s), found 0\", "}},
      {"okOrElse with a misnamed callback", "let o = Some(1)\no.okOrElse(g: () => 1)\n",
       {"\"no parameter named `g` (§5)\""}},
      {"okOrElse on Some does not call the callback", "let o = Some(1)\no.okOrElse(f: () => 2)\n",
       {"match __recv { Value::Some(ref __v) => Value::Ok(__v.clone()), _ => Value::Err(Rc::new(call_value(__f, "
        "Vec::new(), cx.clone(), "}},
  });
}

// Long chains, nested calls in arguments and long argument lists end in
// text or a refusal, in time linear in the input.
TEST(Receivers, BadInputEndsInTextOrARefusal) {
  std::string chain = "let s = \"a\"\ns";
  for (int i = 0; i < 10000; ++i) chain += ".trim()";
  EXPECT_EQ(outcome(emit_source(chain + "\n", false)).rfind("unsupported: nesting deeper than the Rust compiler accepts", 0), 0u);

  std::string nested = "let xs = [1]\nxs";
  for (int i = 0; i < 40; ++i) nested += ".get(xs";
  nested += ".get(0)" + std::string(40, ')') + "\n";
  EXPECT_EQ(outcome(emit_source(nested, false)).rfind("unsupported: receiver call arguments too large to repeat in each arm", 0),
            0u);

  std::string many = "let mut xs = [1]\nxs.push(0";
  for (int i = 0; i < 10000; ++i) many += ", " + std::to_string(i);
  const std::string got = outcome(emit_source(many + ")\n", false));
  EXPECT_NE(got.find("Value::Int(9998), Value::Int(9999)], cx.clone()"), std::string::npos);
  EXPECT_NE(got.find("call_method(__recv, \"push\", vec![Value::Int(0), Value::Int(0), Value::Int(1)"), std::string::npos);

  // Every wrong shape of `update`: text or one of its refusals.
  const char* shapes[] = {"m.update()", "m.update(1)", "m.update(1, 2)", "m.update(k: 1)", "m.update(k: 1, k: 2, f: 3)",
                          "m.update(1, initial: 2, initial: 3)", "m.update(...a)", "m.update(1, ...a)",
                          "m.update(k: 1, ...a)", "m.update(f: 1, 2, 3)", "m.update(1, 2, 3, 4, 5, 6)"};
  for (const char* shape : shapes) {
    const std::string out = outcome(emit_source(std::string("let mut m = map { 1: 2 }\nlet a = [1]\n") + shape + "\n", false));
    EXPECT_TRUE(out.starts_with("    let ") || out.starts_with("unsupported: ")) << shape << ": " << out;
  }
}

// A dispatch's arms each hold the arguments, written once and placed in
// every arm. The argument here nests a callback call of its own (which holds
// its callback twice) inside a closure: every placing must come out whole,
// nested placings included, so the marker in its string appears exactly
// twice per arm that holds the argument, and the first arm's argument text
// recurs identically.
TEST(Receivers, EveryArmHoldsTheWholeArgument) {
  const std::string arg = "(x) => zs.map((y) => \"MARK{y}\")";
  struct Form {
    const char* name;
    std::string call;
    size_t arms;  // how many arms hold the argument
  };
  const Form forms[] = {
      {"builtin", "s.split(" + arg + ")", 2},
      {"builtin get, with the byte-buffer arm", "xs.get(" + arg + ")", 3},
      {"mutator", "xs.push(" + arg + ")", 2},
      {"byte-buffer mutator", "xs.set(1, " + arg + ")", 3},
      {"resource", "f.write(" + arg + ")", 2},
      {"update", "m.update(\"k\", 0, " + arg + ")", 2},
      {"in-place sortBy", "xs.sortBy(" + arg + ")", 2},
      {"in-place retain, named", "xs.retain(f: " + arg + ")", 2},
      {"map", "xs.map(" + arg + ")", 2},
      {"filter", "xs.filter(" + arg + ")", 2},
      {"reduce", "xs.reduce(0, " + arg + ")", 2},
      {"flatMap", "o.flatMap(" + arg + ")", 2},
      {"okOrElse", "o.okOrElse(" + arg + ")", 2},
  };
  const std::string prelude =
      "let s = \"a\"\nlet mut xs = [1]\nlet zs = [2]\nlet mut m = map { \"k\": 1 }\nlet o = Some(1)\n"
      "let f = open(\"x\", \"r\")\n";
  for (const Form& form : forms) {
    const std::string got = outcome(emit_source(prelude + form.call + "\n", false));
    size_t marks = 0;
    for (size_t at = got.find("MARK"); at != std::string::npos; at = got.find("MARK", at + 1)) ++marks;
    EXPECT_EQ(marks, 2 * form.arms) << form.name << "\n" << got;
    // The argument's text from its start (the closure's capture of `zs`)
    // to the second marker, inside its own nested call: whole in each arm.
    const size_t start = got.find("{ let __cap_q_7a73");
    const size_t first = got.find("MARK", start);
    ASSERT_NE(first, std::string::npos) << form.name << "\n" << got;
    const std::string piece = got.substr(start, got.find("MARK", first + 1) - start);
    size_t copies = 0;
    for (size_t at = got.find(piece); at != std::string::npos; at = got.find(piece, at + 1)) ++copies;
    EXPECT_EQ(copies, form.arms) << form.name << "\n" << got;
  }
}

// A user method's call is held by up to three arms (the impl method, a field
// of the name, the builtin), each with the arguments. An argument whose text
// numbers a loop label or a defer stack is written again in each arm with
// numbers of its own, in order; any other comes out whole in each arm.
// An argument text a later arm holds again is either written again there
// (a short run of bytes) or placed as one shared text (anything longer):
// the two ways must give the same module. Each form is emitted with a
// string literal on either side of the short-run length, the shorter one
// padded with spaces so that every span in the program stays the same.
TEST(Receivers, ShortAndLongArgumentsTakeTheSameText) {
  const std::string shorter(100, 'a'), longer(120, 'a');
  const char* forms[] = {
      "s.split(@)",                 // builtin
      "xs.get(@)",                  // builtin with the byte-buffer arm
      "xs.push(@)",                 // mutator
      "xs.insert(0, @)",            // mutator, the argument after another
      "xs.set(1, @)",               // byte-buffer mutator: each argument a third time
      "xs.fill(@, 0, 1)",           // the argument before others
      "f.write(@)",                 // resource
      "m.update(@, 0, (v) => v)",   // update: key, initial and callback apart
      "m.update(\"k\", @, g)",      // a short callback after the argument
      "xs.reduce(@, (a, x) => a)",  // reduce's initial
      "xs.push(s.split(@).length)", // inside an argument of its own
  };
  const std::string prelude =
      "let s = \"a\"\nlet mut xs = [1]\nlet mut m = map { \"k\": 1 }\nlet g = (v) => v\n"
      "let f = open(\"x\", \"r\")\n";
  auto with = [&](std::string form, const std::string& arg) {
    return prelude + form.replace(form.find('@'), 1, arg) + "\n";
  };
  for (std::string_view form : forms) {
    const std::string copied =
        outcome(emit_source(with(std::string(form), "\"" + shorter + "\"" + std::string(20, ' ')), false));
    std::string shared = outcome(emit_source(with(std::string(form), "\"" + longer + "\""), false));
    ASSERT_NE(shared.find(longer), std::string::npos) << form << "\n" << shared;
    for (size_t at = shared.find(longer); at != std::string::npos; at = shared.find(longer, at + shorter.size()))
      shared.replace(at, longer.size(), shorter);
    EXPECT_EQ(copied, shared) << form;
  }
}

TEST(Receivers, UserMethodArmsHoldTheArgumentsAndNumberTheirOwn) {
  struct Form {
    const char* name;
    std::string args;
    size_t marks;            // arms times the marked arguments
    const char* numbered;    // the numbered name, "{}" for the number
    uint32_t first, count;   // the numbers the arms take, in order
  };
  const Form forms[] = {
      {"plain arguments", "\"MARK\", 1", 3, "", 0, 0},
      {"a loop beside a plain argument", "loop { break 1 }, \"MARK\"", 3, "'l{}: loop", 0, 3},
      {"a plain argument before a loop", "\"MARK\", loop { break 1 }", 3, "'l{}: loop", 0, 3},
      {"a block with a defer", "{ defer print(\"d\"); 1 }, \"MARK\"", 3, "let __defers_b{} ", 1, 3},
      {"named: no builtin arm", "a: \"MARK\", b: loop { break 1 }", 2, "'l{}: loop", 0, 2},
      {"a spread: no builtin arm", "\"MARK\", ...[loop { break 1 }]", 2, "'l{}: loop", 0, 2},
      {"a user call inside an argument", "p.bump(\"MARK\", loop { break 1 }), 2", 9, "'l{}: loop", 0, 9},
  };
  const std::string prelude =
      "record P { x: int }\nimpl P { function bump(self, a: int, b: int) -> int { self.x + a + b } }\n"
      "let p = P { x: 1 }\n";
  for (const Form& form : forms) {
    const std::string got = outcome(emit_source(prelude + "p.bump(" + form.args + ")\n", false));
    size_t marks = 0;
    for (size_t at = got.find("MARK"); at != std::string::npos; at = got.find("MARK", at + 1)) ++marks;
    EXPECT_EQ(marks, form.marks) << form.name << "\n" << got;
    if (!*form.numbered) continue;
    auto name = [&](uint32_t n) {
      std::string t = form.numbered;
      return t.replace(t.find("{}"), 2, std::to_string(n));
    };
    size_t previous = 0;
    for (uint32_t n = form.first; n < form.first + form.count; ++n) {
      const size_t at = got.find(name(n));
      ASSERT_NE(at, std::string::npos) << form.name << ": " << name(n) << "\n" << got;
      EXPECT_EQ(got.find(name(n), at + 1), std::string::npos) << form.name << ": " << name(n) << "\n" << got;
      EXPECT_GT(at, previous) << form.name << ": " << name(n);
      previous = at;
    }
    EXPECT_EQ(got.find(name(form.first + form.count)), std::string::npos) << form.name << "\n" << got;
  }
}

TEST(Receivers, OkOrElseBinding) {
  struct Row {
    size_t positional;
    std::vector<std::string_view> named;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {1, {}, std::nullopt},
      {0, {}, "expected 1 argument(s), found 0"},
      {2, {}, "expected 1 argument(s), found 2"},
      {0, {"f"}, std::nullopt},
      {0, {"g"}, "no parameter named `g` (§5)"},
      {1, {"f"}, "parameter `f` is given twice (§5)"},
      {0, {"f", "f"}, "parameter `f` is given twice (§5)"},
      {0, {"f", "h"}, "no parameter named `h` (§5)"},
      {0, {"f", "f", "zz"}, "parameter `f` is given twice (§5)"},
  };
  for (const Row& r : rows) EXPECT_EQ(okorelse_bind_fault(r.positional, r.named), r.want) << r.positional;
}

// The names the emitter routes must be methods the value core has, and the
// parameter names it binds by must be the core's.
TEST(Receivers, TablesAgreeWithTheValueCore) {
  std::map<std::string, std::set<std::string>> method_params;  // spelling -> parameter lists
  std::map<std::string, std::string> free_params;
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  if (std::string_view(#form) == "Method") method_params[spelling].insert(params);   \
  else if (std::string_view(#form) == "Free") free_params[spelling] = params;
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
  size_t builtin = 0;
#define QUARN_RECEIVER(family, spelling)                                                                   \
  if (std::string_view(#family) == "Builtin") ++builtin;                                                 \
  EXPECT_TRUE(method_params.contains(spelling) || free_params.contains(spelling)) << spelling;             \
  EXPECT_EQ(receiver_family(spelling), ReceiverFamily::family) << spelling;
#include "quarn_emit/receivers.def"
#undef QUARN_RECEIVER
  EXPECT_EQ(builtin, 62u);
  EXPECT_EQ(free_params["reduce"], "xs initial f");
  EXPECT_EQ(method_params["update"], std::set<std::string>{"k initial f"});
  for (const char* callback : {"sortBy", "retain", "okOrElse", "flatMap", "mapValues", "sortedBy"})
    EXPECT_EQ(method_params[callback], std::set<std::string>{"f"}) << callback;
  EXPECT_FALSE(receiver_family("parent"));
  // Names near listed ones: a prefix, an extension, another case, the empty name.
  for (const char* other : {"", "m", "mapp", "Map", "push_", "sortby", "okOrElse2"})
    EXPECT_FALSE(receiver_family(other)) << other;
  EXPECT_TRUE(is_collection_mutator_name("retain"));
  EXPECT_FALSE(is_call_method_collection_mutator_name("retain"));
}

// A method or member name is written as a Rust string literal on a fast
// path for plain identifiers; every other name must come out as the general
// quoting spells it.
TEST(Receivers, QuotedNamesAreSpeltAsTheGeneralQuoting) {
  const std::string names[] = {"map",  "sortBy", "_x9", "0",    "",     "gr\xc3\xb6\xc3\x9f" "e", "a\"b", "a\\b",
                               "a b",  "a\nb",   "\x7f", "\xe2\x80\xae", "\xff", "x$",   "\x01z"};
  for (const std::string& name : names) EXPECT_EQ(quote_name(name), quote(name)) << name;
  EXPECT_EQ(quote_name("sortBy"), "\"sortBy\"");
  // A receiver call spells its method's name in place for a short plain
  // name: names on either side of that length, and one not plain, come out
  // quoted whole in every place the call names its method.
  const std::string methods[] = {std::string(29, 'm'), std::string(30, 'm'), std::string(31, 'm'),
                                 std::string(60, 'm'), "gr\xc3\xb6\xc3\x9f" "e"};
  for (const std::string& name : methods) {
    const std::string got = outcome(emit_source(
        "record P { x: int }\nimpl P { function " + name + "(self) -> int { self.x } }\nlet p = P { x: 1 }\nlet n = p." +
            name + "()\n",
        false));
    for (const std::string_view at : {"__method_lookup(&cx, __id, ", "member_value(&__recv, ", "call_method(__recv, "}) {
      const std::string spelt = std::string(at) + quote(name) + (at[0] == '_' ? ")" : ", ");
      EXPECT_NE(got.find(spelt), std::string::npos) << spelt << "\n" << got;
    }
  }
}

}  // namespace
}  // namespace quarn::emit
