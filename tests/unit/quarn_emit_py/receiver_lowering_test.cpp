// Builtin methods called on a receiver when the receiver or an argument
// needs statements: which method each receiver shape takes, the order in
// which the receiver and the arguments run, the spread fault, and what a
// declined call leaves behind (nothing, and no temporary).
#include "emit_py_fixture.h"

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

// The items before the last run as statements at indent 4 in a block
// scope, so their bindings carry the shapes their values give; the last
// item, a method call, is then handed to the receiver dispatcher with the
// target `t`. The lines it wrote, then "declined" when it answered so or
// "!" and the error, then "#" and the number of temporaries it took.
std::string dispatched(const std::string& source, bool cooperative = false) {
  // The plain Fixture, not ReceiverFixture, is used here, so a name gets its shape from the source
  // itself: `let xs = [1]` makes xs an Array, and a case without such a line leaves it unbound.
  // Each call builds a fresh one, so no binding or temporary carries over from one case to the
  // next.
  Fixture f(source);
  f.ctx.push_scope();
  // `u`, an immutable binding without a shape; `xs`, unbound.
  f.ctx.register_binding("u");
  // Gives `u` its own spelling in the output. Names bound by the source appear instead as `_q_`
  // and the hexadecimal codes of their letters: s (0x73) is written `_q_73`, and xs (0x78, 0x73)
  // is written `_q_7873`.
  f.ctx.set_binding_py_name("u", "u");
  // Takes the text of the setup statements and is then dropped, so an expected text starts with
  // the first line written for the call. A Stop thrown during the setup is not caught below and
  // fails the test instead of becoming an answer.
  PyOut before;
  const auto& items = f.program().items;
  // Writing `i + 1 < size` rather than `i < size - 1` keeps the unsigned count from wrapping when
  // there are no items. With a single item nothing runs; with three, as in the copy case of
  // ByteBuffers, items 0 and 1 are emitted and the call is left over.
  for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, before);
  // Set after the setup loop, so the flag passed in affects how the call is written but not how
  // the bindings before it are.
  f.ctx.cooperative_yields = cooperative;
  // The last item must be a call whose callee is a member access, and neither is checked first. A
  // source whose call is wrapped in another expression, such as `1 + xs.len()`, does not fit this
  // helper.
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  const auto& member = call.callee->kind.get<syntax::ExprKind::Member>();
  // Read after the setup, so that temporaries taken by the `let` lines are left out of the count.
  // The difference at the end covers the receiver, the arguments and anything nested in them,
  // whatever prefix their names carry.
  const uint32_t temps = f.ctx.temp_counter;
  PyOut out;
  std::string answer;
  try {
    // There are three outcomes: true leaves the answer empty and the lines in `out`, false means
    // the dispatcher declined, and a Stop means the call was refused. The receiver is passed
    // without the call around it, while the span is that of the whole call, which is what the
    // runtime routines receive.
    if (!emit_statement_lowered_receiver_builtin_call_to_target(*member.object, f.ctx.text(member.field.span),
                                                                 call.args, f.last().span, "t", f.ctx, 4, out))
      answer = "declined";
  } catch (Stop& stop) {
    // Lines written before the throw stay in `out` and are returned in front of the error. That is
    // how a case can show how far the writing had come when the call was refused.
    answer = "!" + describe(stop.error);
  }
  // The text is included even when the call is declined, so an expected `declined #0` checks three
  // things at once: the answer, that no line was written before it, and that the temporary counter
  // did not move.
  return out.text() + answer + " #" + std::to_string(f.ctx.temp_counter - temps);
}

// Runs every case of a list in the same mode, which is why a test that needs both plain and
// cooperative code calls this twice. A mismatch is reported with the case's name and source, and
// the remaining cases still run.
void expect_dispatched(const std::vector<Case>& cases, bool cooperative = false) {
  for (const Case& c : cases) EXPECT_EQ(dispatched(c.source, cooperative), c.want) << c.name << "\n" << c.source;
}

// The dispatcher picks the runtime routine from the method name and the receiver's static shape.
// For some methods the shape changes the routine: contains becomes `qrn_string_contains` on a
// String but `qrn_contains` on `u`. For get on an Array, Map, JSON value or Bytes the routine
// stays `qrn_get`, and the shape decides which parameter name is accepted: i, k, key or index.
TEST(PyReceiverLowering, ShapeChoosesTheRoutine) {
  // Spans are offsets into the source. In the first case `let s = "a"` and its newline take 12
  // characters and the call takes 24, hence (0, 12, 36). Statements keep source order while the
  // final call uses parameter order: in `u.getOr(default: {...}, k: "a")` the default is put into
  // temporary 0 first, yet is written third, after "a". Literals need no temporary and stay
  // inline.
  expect_dispatched({
      {"trim on a string takes the String path", "let s = \"a\"\n{ print(\"r\"); s }.trim()",
       "    host.print(\"r\", (0, 14, 24))\n"
       "    __qrn_expr_value_0 = _q_73\n"
       "    t = qrn_string_trim(__qrn_expr_value_0, (0, 12, 36))\n"
       " #1"},
      {"trim on a receiver without a shape takes the String instance alike", "{ print(\"r\"); u }.trim()",
       "    host.print(\"r\", (0, 2, 12))\n"
       "    __qrn_expr_value_0 = u\n"
       "    t = qrn_string_trim(__qrn_expr_value_0, (0, 0, 24))\n"
       " #1"},
      {"contains on a string is the String routine", "let s = \"a\"\ns.contains({ print(\"g\"); \"a\" })",
       "    host.print(\"g\", (0, 25, 35))\n"
       "    __qrn_expr_value_0 = \"a\"\n"
       "    t = qrn_string_contains(_q_73, __qrn_expr_value_0, (0, 12, 43))\n"
       " #1"},
      {"contains on a receiver without a shape picks its owner as it runs", "u.contains({ print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 13, 23))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_contains(u, __qrn_expr_value_0, (0, 0, 29))\n"
       " #1"},
      {"contains named as the String owner names it, on a receiver without a shape",
       "u.contains(sub: { print(\"g\"); \"a\" })",
       "    host.print(\"g\", (0, 18, 28))\n"
       "    __qrn_expr_value_0 = \"a\"\n"
       "    t = qrn_contains(u, __qrn_expr_value_0, (0, 0, 36))\n"
       " #1"},
      {"codePointAt on a string is no String-path method: its own instance",
       "let s = \"a\"\ns.codePointAt({ print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 28, 38))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_string_code_point_at(_q_73, __qrn_expr_value_0, (0, 12, 44))\n"
       " #1"},
      {"push on an array", "let xs = [1]\nxs.push({ print(\"g\"); 2 })",
       "    host.print(\"g\", (0, 23, 33))\n"
       "    __qrn_expr_value_0 = 2\n"
       "    t = qrn_array_push(_q_7873, __qrn_expr_value_0, (0, 13, 39))\n"
       " #1"},
      {"get on an Array binds i", "let xs = [1]\nxs.get(i: { print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 25, 35))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_get(_q_7873, __qrn_expr_value_0, (0, 13, 41))\n"
       " #1"},
      {"get on a Map binds k", "let m = map { \"a\": 1 }\nm.get(k: { print(\"g\"); \"a\" })",
       "    host.print(\"g\", (0, 34, 44))\n"
       "    __qrn_expr_value_0 = \"a\"\n"
       "    t = qrn_get(_q_6d, __qrn_expr_value_0, (0, 23, 52))\n"
       " #1"},
      {"get on a JSON value binds key", "let j = JSON.parse(\"1\")?\nj.get(key: { print(\"g\"); \"a\" })",
       "    host.print(\"g\", (0, 38, 48))\n"
       "    __qrn_expr_value_0 = \"a\"\n"
       "    t = qrn_get(_q_6a, __qrn_expr_value_0, (0, 25, 56))\n"
       " #1"},
      {"get on a JSON value refuses k", "let j = JSON.parse(\"1\")?\nj.get(k: { print(\"g\"); \"a\" })",
       "!QRN6PY0001: unsupported call argument shape at 31..32 #0"},
      {"get on Bytes binds index", "let b = Bytes.empty()\nb.get(index: { print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 37, 47))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_get(_q_62, __qrn_expr_value_0, (0, 22, 53))\n"
       " #1"},
      {"get on a receiver without a shape binds key", "u.get(key: { print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 13, 23))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_get(u, __qrn_expr_value_0, (0, 0, 29))\n"
       " #1"},
      {"at writes the call's span twice", "u.at({ print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 7, 17))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_json_at(u, __qrn_expr_value_0, (0, 0, 23), (0, 0, 23))\n"
       " #1"},
      {"scalars on a receiver without a shape is a list, no span", "{ print(\"r\"); u }.scalars()",
       "    host.print(\"r\", (0, 2, 12))\n"
       "    __qrn_expr_value_0 = u\n"
       "    t = list(__qrn_expr_value_0)\n"
       " #1"},
      {"getOr with default named before k: the key second, the default third",
       "u.getOr(default: { print(\"g\"); 0 }, k: \"a\")",
       "    host.print(\"g\", (0, 19, 29))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_map_get_or(u, \"a\", __qrn_expr_value_0, (0, 0, 43))\n"
       " #1"},
      {"insert on a Map, named out of order", "let m = map { \"a\": 1 }\nm.insert(v: { print(\"g\"); 2 }, k: \"b\")",
       "    host.print(\"g\", (0, 37, 47))\n"
       "    __qrn_expr_value_0 = 2\n"
       "    t = qrn_map_insert(_q_6d, \"b\", __qrn_expr_value_0, (0, 23, 61))\n"
       " #1"},
      {"insert on an Array takes the Array path", "let xs = [1]\nxs.insert({ print(\"g\"); 0 }, 5)",
       "    host.print(\"g\", (0, 25, 35))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_array_insert(_q_7873, __qrn_expr_value_0, 5, (0, 13, 44))\n"
       " #1"},
      {"add is the Set routine on any receiver, its parameter x", "u.add(x: { print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 11, 21))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_set_add(u, __qrn_expr_value_0, (0, 0, 27))\n"
       " #1"},
      {"remove on a Map binds k", "let m = map { \"a\": 1 }\nm.remove(k: { print(\"g\"); \"a\" })",
       "    host.print(\"g\", (0, 37, 47))\n"
       "    __qrn_expr_value_0 = \"a\"\n"
       "    t = qrn_remove(_q_6d, __qrn_expr_value_0, (0, 23, 55))\n"
       " #1"},
      {"remove elsewhere binds x, as on a Set", "u.remove(x: { print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 14, 24))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_remove(u, __qrn_expr_value_0, (0, 0, 30))\n"
       " #1"},
      {"clear on a receiver without a shape is the generic routine", "{ print(\"r\"); u }.clear()",
       "    host.print(\"r\", (0, 2, 12))\n"
       "    __qrn_expr_value_0 = u\n"
       "    t = qrn_clear(__qrn_expr_value_0, (0, 0, 25))\n"
       " #1"},
      {"slice on Bytes", "let b = Bytes.empty()\nb.slice({ print(\"g\"); 0 }, 1)",
       "    host.print(\"g\", (0, 32, 42))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_bytes_slice(_q_62, __qrn_expr_value_0, 1, (0, 22, 51))\n"
       " #1"},
  });
}

// Declined calls write nothing and take no temporary, so the router can
// go on; a template receiver is refused before anything is written.
TEST(PyReceiverLowering, DeclinesAndRefusals) {
  // Declining depends on the shape and name, before the receiver is written: `{ print("r"); u
  // }.map(...)` leaves no print line behind. Refusals differ in timing. An argument to trim is
  // rejected at its own span, 19..36, with nothing written. The missing argument of getOr is
  // noticed only after the first one has been lowered, so two lines and one temporary precede the
  // error, which has the span of the whole call, 0..26.
  expect_dispatched({
      {"push on a receiver without a shape", "u.push({ print(\"g\"); 2 })", "declined #0"},
      {"map on a receiver that is no Array, Option or Result", "{ print(\"r\"); u }.map((x) => x)", "declined #0"},
      {"slice on a receiver without a shape", "u.slice({ print(\"g\"); 0 }, 1)", "declined #0"},
      {"set on a receiver not known to be a byte buffer", "u.set({ print(\"g\"); 1 }, 2)", "declined #0"},
      {"a record whose field of the name holds a function",
       "let r = { get: (k) => k }\nr.get({ print(\"g\"); 1 })", "declined #0"},
      {"a name no table holds", "u.frobnicate({ print(\"g\"); 1 })", "declined #0"},
      {"a template binding with any method", "let t = sql\"a\"\nt.frobnicate({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported member call at 15..46 #0"},
      {"a template literal with a builtin's name", "sql\"a\".length({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported member call at 0..32 #0"},
      {"an argument to a method without parameters", "let s = \"a\"\ns.trim({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 19..36 #0"},
      {"a missing argument, after the others' statements", "u.getOr({ print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 10, 20))\n"
       "    __qrn_expr_value_0 = 1\n"
       "!QRN6PY0001: unsupported call argument shape at 0..26 #1"},
  });
}

// The buffer is bound with `let mut` in the set, fill and copy cases and with plain `let` in the
// get case. The mutable name is saved in a temporary before the arguments' statements, while the
// immutable one is used in place, so set takes two temporaries and get takes one.
TEST(PyReceiverLowering, ByteBuffers) {
  // In Python the saved temporary refers to the same object as the name, so it guards against the
  // name being rebound, not against changes to the buffer. In copy, temporary 0 holds bb and
  // temporary 1 holds the block's 1, while the immutable b and both literal zeros stay inline in
  // their parameter positions.
  expect_dispatched({
      {"set", "let mut bb = ByteBuffer.allocate(4)\nbb.set({ print(\"g\"); 1 }, 255)",
       "    __qrn_expr_value_0 = _q_6262\n"
       "    host.print(\"g\", (0, 45, 55))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_byte_buffer_set(__qrn_expr_value_0, __qrn_expr_value_1, 255, (0, 36, 66))\n"
       " #2"},
      {"set named in the other order",
       "let mut bb = ByteBuffer.allocate(4)\nbb.set(value: 255, index: { print(\"g\"); 1 })",
       "    __qrn_expr_value_0 = _q_6262\n"
       "    host.print(\"g\", (0, 64, 74))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_byte_buffer_set(__qrn_expr_value_0, __qrn_expr_value_1, 255, (0, 36, 80))\n"
       " #2"},
      {"get", "let bb = ByteBuffer.allocate(4)\nbb.get({ print(\"g\"); 1 })",
       "    host.print(\"g\", (0, 41, 51))\n"
       "    __qrn_expr_value_0 = 1\n"
       "    t = qrn_byte_buffer_get(_q_6262, __qrn_expr_value_0, (0, 32, 57))\n"
       " #1"},
      {"fill", "let mut bb = ByteBuffer.allocate(4)\nbb.fill(0, { print(\"g\"); 2 }, 7)",
       "    __qrn_expr_value_0 = _q_6262\n"
       "    host.print(\"g\", (0, 49, 59))\n"
       "    __qrn_expr_value_1 = 2\n"
       "    t = qrn_byte_buffer_fill(__qrn_expr_value_0, 0, __qrn_expr_value_1, 7, (0, 36, 68))\n"
       " #2"},
      {"copy", "let mut bb = ByteBuffer.allocate(4)\nlet b = Bytes.empty()\nbb.copy(b, 0, { print(\"g\"); 1 }, 0)",
       "    __qrn_expr_value_0 = _q_6262\n"
       "    host.print(\"g\", (0, 74, 84))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    t = qrn_byte_buffer_copy(__qrn_expr_value_0, _q_62, 0, __qrn_expr_value_1, 0, (0, 58, 93))\n"
       " #2"},
      {"toBytes takes no argument", "let bb = ByteBuffer.allocate(4)\nbb.toBytes({ print(\"g\"); 1 })",
       "!QRN6PY0001: unsupported call argument shape at 43..60 #0"},
  });
}

// A callback that needs no statements is written as a lambda directly in the call and takes no
// temporary. Its body follows a depth check: while `host.call_depth` is below 1000, `or` skips the
// fault call and `and` yields the body, even a falsy one such as the 0 in the okOrElse case.
TEST(PyReceiverLowering, Callbacks) {
  // Temporary numbers are handed out before nested parts are written. For `[{ print("r"); 1 }]`
  // the receiver reserves 0, then its element takes 1, so `__qrn_expr_value_1` is assigned first
  // and 0 is built from it. The numbers therefore show the order of reservation, not the order of
  // running.
  expect_dispatched({
      {"map on an array literal: the callback rendered as one", "[{ print(\"r\"); 1 }].map((x) => x)",
       "    host.print(\"r\", (0, 3, 13))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_expr_value_0 = [__qrn_expr_value_1]\n"
       "    t = qrn_array_map(__qrn_expr_value_0, (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 24, 32))) and (_q_78)), (0, 0, 33))\n"
       " #2"},
      {"a callback needing statements is an ordinary temporary", "let xs = [1]\nxs.map({ print(\"g\"); (x) => x })",
       "    host.print(\"g\", (0, 22, 32))\n"
       "    __qrn_expr_value_0 = (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 34, 42))) and (_q_78))\n"
       "    t = qrn_array_map(_q_7873, __qrn_expr_value_0, (0, 13, 45))\n"
       " #1"},
      {"reduce: initial a plain value, f a callback of two",
       "let xs = [1]\nxs.reduce({ print(\"g\"); 0 }, (a, x) => a)",
       "    host.print(\"g\", (0, 25, 35))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_array_reduce(_q_7873, __qrn_expr_value_0, (lambda _q_61, _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 42, 53))) and (_q_61)), (0, 13, 54))\n"
       " #1"},
      {"Map filter: a callback of two", "map { \"a\": { print(\"r\"); 1 } }.filter((k, v) => true)",
       "    host.print(\"r\", (0, 13, 23))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_expr_value_0 = qrn_map_of([(\"a\", __qrn_expr_value_1)], (0, 0, 30))\n"
       "    t = qrn_map_filter(__qrn_expr_value_0, (lambda _q_6b, _q_76: (host.call_depth < 1000 or host.call_depth_fault((0, 38, 52))) and (True)), (0, 0, 53))\n"
       " #2"},
      {"okOrElse: a callback of none; nothing needs statements, one line", "let o = Some(1)\no.okOrElse(() => 0)",
       "    t = qrn_option_ok_or_else(_q_6f, (lambda : (host.call_depth < 1000 or host.call_depth_fault((0, 27, 34))) and (0)), (0, 16, 35))\n"
       " #0"},
  });
  // The first source is the one used above in plain code. Its statements and its lambda come out
  // the same; only the last line changes, to `qrn_array_map__co` inside a parenthesized `yield
  // from`.
  expect_dispatched({
      {"cooperative code calls the generator twin inside yield from", "[{ print(\"r\"); 1 }].map((x) => x)",
       "    host.print(\"r\", (0, 3, 13))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_expr_value_0 = [__qrn_expr_value_1]\n"
       "    t = (yield from qrn_array_map__co(__qrn_expr_value_0, (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 24, 32))) and (_q_78)), (0, 0, 33)))\n"
       " #2"},
      {"a routine without a twin is written alike", "let o = Some(1)\no.okOr({ print(\"g\"); 0 })",
       "    host.print(\"g\", (0, 25, 35))\n"
       "    __qrn_expr_value_0 = 0\n"
       "    t = qrn_option_ok_or(_q_6f, __qrn_expr_value_0, (0, 16, 41))\n"
       " #1"},
  }, true);
}

// The rule is that effects run in source order, receiver first. A receiver goes into a temporary
// when it needs statements, has effects or is mutable; an immutable binding can be read later
// without changing the result, so it stays in the call.
TEST(PyReceiverLowering, OrderOfEffects) {
  // In the last case temporary 0 keeps the list [1] before the argument's block rebinds xs to [7].
  // Read after that block, `_q_7873` would be [7], and push would work on the wrong list.
  expect_dispatched({
      {"the receiver's statements, then the arguments', then the call",
       "{ print(\"r\"); u }.getOr({ print(\"k\"); \"a\" }, 0)",
       "    host.print(\"r\", (0, 2, 12))\n"
       "    __qrn_expr_value_0 = u\n"
       "    host.print(\"k\", (0, 26, 36))\n"
       "    __qrn_expr_value_1 = \"a\"\n"
       "    t = qrn_map_get_or(__qrn_expr_value_0, __qrn_expr_value_1, 0, (0, 0, 47))\n"
       " #2"},
      {"an immutable receiver stays inline after the arguments' statements",
       "let xs = [1]\nxs.join({ print(\"g\"); \",\" })",
       "    host.print(\"g\", (0, 23, 33))\n"
       "    __qrn_expr_value_0 = \",\"\n"
       "    t = qrn_array_join(_q_7873, __qrn_expr_value_0, (0, 13, 41))\n"
       " #1"},
      {"a receiver with effects runs before the arguments", "print(\"r\").getOr({ print(\"k\"); \"a\" }, 0)",
       "    __qrn_expr_value_0 = host.print(\"r\", (0, 0, 10))\n"
       "    host.print(\"k\", (0, 19, 29))\n"
       "    __qrn_expr_value_1 = \"a\"\n"
       "    t = qrn_map_get_or(__qrn_expr_value_0, __qrn_expr_value_1, 0, (0, 0, 40))\n"
       " #2"},
      {"a mutable receiver is read before an argument that assigns it", "let mut xs = [1]\nxs.push({ xs = [7]; 2 })",
       "    __qrn_expr_value_0 = _q_7873\n"
       "    _q_7873 = [7]\n"
       "    __qrn_expr_value_1 = 2\n"
       "    t = qrn_array_push(__qrn_expr_value_0, __qrn_expr_value_1, (0, 17, 41))\n"
       " #2"},
  });
}

// These calls end in a runtime fault rather than in the method's routine, but the receiver and
// arguments are still evaluated first so that their effects happen. Here even an immutable
// receiver gets a temporary, `__qrn_call_recv_`, unlike in the ordinary route, although the final
// call does not use it.
TEST(PyReceiverLowering, SpreadAndOrderFaults) {
  // One counter serves all prefixes: the first case takes recv_0, value_1, arg_2 and spread_3,
  // hence #4. When the order of the arguments is wrong, the spread operand is stored but not
  // expanded: no `qrn_spread_values` line appears in the third case. The last two cases show what
  // comes before any writing: an unknown parameter name is refused, and an unsuitable receiver
  // shape is declined.
  expect_dispatched({
      {"the receiver temporary, then the spread fault", "let xs = [1]\nxs.push(...{ print(\"g\"); xs })",
       "    __qrn_call_recv_0 = _q_7873\n"
       "    host.print(\"g\", (0, 26, 36))\n"
       "    __qrn_expr_value_1 = _q_7873\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    __qrn_call_spread_3 = qrn_spread_values(__qrn_call_arg_2, (0, 24, 42))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_3], [], (0, 13, 43))\n"
       " #4"},
      {"a method without parameters takes the same road", "let b = Bytes.empty()\n{ print(\"r\"); b }.toHex(...xs)",
       "    host.print(\"r\", (0, 24, 34))\n"
       "    __qrn_expr_value_0 = _q_62\n"
       "    __qrn_call_recv_1 = __qrn_expr_value_0\n"
       "    __qrn_call_arg_2 = _q_7873\n"
       "    __qrn_call_spread_3 = qrn_spread_values(__qrn_call_arg_2, (0, 49, 51))\n"
       "    t = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_3], [], (0, 22, 52))\n"
       " #4"},
      {"a spread after a named argument is the call-order fault", "u.getOr(k: { print(\"g\"); 1 }, ...xs)",
       "    __qrn_call_recv_0 = u\n"
       "    host.print(\"g\", (0, 13, 23))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    __qrn_call_arg_3 = _q_7873\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_2, __qrn_call_arg_3], "
       "\"named arguments must follow spread arguments (§5)\", (0, 0, 36))\n"
       " #4"},
      {"a positional argument after a named one: the receiver temporary, then the call-order fault",
       "u.getOr(k: { print(\"g\"); 1 }, print(\"d\"))",
       "    __qrn_call_recv_0 = u\n"
       "    host.print(\"g\", (0, 13, 23))\n"
       "    __qrn_expr_value_1 = 1\n"
       "    __qrn_call_arg_2 = __qrn_expr_value_1\n"
       "    __qrn_call_arg_3 = host.print(\"d\", (0, 30, 40))\n"
       "    t = qrn_call_order_fault([__qrn_call_arg_2, __qrn_call_arg_3], "
       "\"positional arguments may not follow named arguments (§5)\", (0, 0, 41))\n"
       " #4"},
      {"an unknown name before the misplaced positional argument is refused, as in one expression",
       "u.getOr(z: { print(\"g\"); 1 }, 0)", "!QRN6PY0001: unsupported call argument shape at 8..9 #0"},
      {"a spread on a receiver the method does not know is declined", "u.push(...{ print(\"g\"); xs })", "declined #0"},
  });
}

// In cooperative code one expression would hold a generator's `yield from`
// inside a lambda for these calls, so the statement writers take them.
TEST(PyReceiverLowering, CooperativeCallsThatNeedStatements) {
  // Carries its own mode, unlike the lists given to `expect_dispatched`, so the same source can
  // stand in neighbouring rows with opposite answers. The wanted value is a yes or no, because
  // nothing is emitted here.
  struct Row {
    const char* name;
    std::string source;
    bool cooperative;
    bool want;
  };
  // In Python a `yield from` inside a lambda makes that lambda a generator function, so calling it
  // would not give the method's result. For named arguments three things must meet: cooperative
  // mode, arguments out of parameter order (reduce takes initial, then f) and a routine with a
  // twin. Rows two to four each drop one of them and want false. Spreads and misplaced positional
  // arguments count without a twin, provided the dispatcher takes the method for that receiver.
  const Row rows[] = {
      {"named arguments out of order into a twin", "[1].reduce(f: (a, x) => a, initial: 0)", true, true},
      {"the same outside cooperative code", "[1].reduce(f: (a, x) => a, initial: 0)", false, false},
      {"in order", "[1].reduce(0, (a, x) => a)", true, false},
      {"out of order into a routine without a twin", "u.getOr(default: 0, k: \"a\")", true, false},
      {"a spread into a method the dispatcher takes", "[1].push(...xs)", true, true},
      {"a positional argument after a named one", "u.getOr(k: \"a\", 0)", true, true},
      {"a spread into a method the dispatcher declines", "u.push(...xs)", true, false},
      {"inside an operand", "1 + [1].reduce(f: (a, x) => a, initial: 0)", true, true},
  };
  for (const Row& r : rows) {
    // A fresh context per row keeps the mode and bindings of one row from reaching the next.
    Fixture f(r.source);
    f.ctx.push_scope();
    f.ctx.register_binding("u");
    f.ctx.set_binding_py_name("u", "u");
    // Has to be set before the question is asked, since the answer depends on it: the first two
    // rows differ in nothing else.
    f.ctx.cooperative_yields = r.cooperative;
    // Asks about the whole last expression, not just a call. In the final row that is the
    // addition, so the answer is true only if the search goes down into its right operand.
    EXPECT_EQ(needs_statements(f.last(), f.ctx), r.want) << r.name << "\n" << r.source;
  }
}

}  // namespace
}  // namespace quarn::emit_py
