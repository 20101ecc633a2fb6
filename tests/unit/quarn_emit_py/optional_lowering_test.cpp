// Builtin methods called through an optional receiver when the receiver or
// an argument needs statements, or a cooperative call drives a generator:
// the if/else block each plan is written as, the arguments run in the taken
// branch only, the spread fault, declines that leave nothing behind, and the
// wrapping assignment that drives one cooperative call first. Pipe stages
// into such calls: the piped value and each argument in `pipe_arg`
// temporaries per branch, the spread fault wrapped like the call, and the
// stages that have no such form refused as call targets.
#include "emit_py_fixture.h"

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {
namespace {

// The items before the last run as statements in a block scope, so their
// bindings carry the option shapes their annotations give; the last item,
// `recv?.m(args)`, is handed to the optional-receiver writer at indent 4
// with the target `__qrn_expr_value_2` and the temporary counter at 3. The
// lines it wrote, then "declined" or "!" and the error, then "#" and the
// number of temporaries it took.
std::string dispatched(const std::string& source, bool cooperative = false) {
  // Needs a source whose last item is an optional call. Its spans count from the start of the
  // whole source, so the items before it shift every position in the expected lines.
  Fixture f(source);
  f.ctx.push_scope();
  // Takes the text of the leading items and is not read again. They are emitted for what they
  // leave in the context, namely the bindings and their option shapes.
  PyOut before;
  const auto& items = f.program().items;
  // Stops one short of the end, since the last item is the one under test. Adding to i rather than
  // subtracting from the size keeps the unsigned comparison right even for an empty list.
  for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, before);
  // Set after the leading items, so that the flag acts on the call under test alone.
  f.ctx.cooperative_yields = cooperative;
  // Also set after the leading items, which may have taken temporaries of their own. Fixing it
  // here makes the receiver's temporary __qrn_optional_receiver_3 whatever the prelude was.
  f.ctx.temp_counter = 3;
  // The last item must be a call, and its callee, read on the next line, must be an optional
  // access. Another kind of expression does not fit this helper.
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  const auto& o = call.callee->kind.get<syntax::ExprKind::OptionalAccess>();
  PyOut out;
  std::string answer;
  try {
    // A false return means that the writer has no form for this receiver and method and leaves the
    // call to someone else. That is distinct from a Stop, which reports an error in a call it did
    // take on.
    if (!emit_statement_lowered_optional_receiver_builtin_call_to_target(
            *o.object, f.ctx.text(o.field.span), call.args, f.last().span, "__qrn_expr_value_2", f.ctx, 4, out))
      answer = "declined";
  } catch (Stop& stop) {
    answer = "!" + describe(stop.error);
  }
  // The lines written before a decline or an error are kept in the answer. This lets a case prove
  // that a decline left nothing, as in "declined #0", or show how far a refused call had got. The
  // number is the distance from 3: a receiver temporary and one value temporary per branch leave
  // the counter at 6 and give #3.
  return out.text() + answer + " #" + std::to_string(f.ctx.temp_counter - 3);
}

// The flag applies to every case of the list, so plain and cooperative expectations need separate
// calls. The source is printed with the name because the spans cannot be checked without it.
void expect_dispatched(const std::vector<Case>& cases, bool cooperative = false) {
  for (const Case& c : cases) EXPECT_EQ(dispatched(c.source, cooperative), c.want) << c.name << "\n" << c.source;
}

// 55 characters with the newline, so a call written right after it starts at 55: m?.get("a") is 11
// long and gets (0, 55, 66). Changing this text moves the spans in every case that uses it.
constexpr std::string_view kM = "let m: Option<Map<string, int>> = Some(map { \"a\": 1 })\n";
// 45 characters with the newline, which puts a call right after it at 45 and a pipe stage behind
// "1 |> " at 50. The same warning about changing the text holds here.
constexpr std::string_view kXs = "let xs: Option<Array<int>> = Some([3, 1, 2])\n";

// Joins the two with nothing between, so a prelude has to bring its own closing newline, and
// positions in the call are offset by the prelude's length.
std::string with(std::string_view prelude, std::string_view call) { return std::string(prelude) + std::string(call); }

// The basic block. The receiver goes into a temporary first, so it is evaluated once although up
// to three later lines read it. Then None gives None, a Some has the call made on its value and
// wrapped, and the last branch calls on the temporary itself without wrapping. Each path assigns
// the target exactly once, which code after the block can rely on.
TEST(PyOptionalLowering, Blocks) {
  // In the first case the prelude is 55 characters, the line for k adds 12 and the line for d adds
  // 10, so the call starts at 77 and, being 14 long, ends at 91. Plain names, literals and a
  // lambda need no statements of their own, so they are written inside the call in both branches
  // and the receiver's temporary is the only one taken, hence #1.
  expect_dispatched({
      {"getOr: eight lines", with(kM, "let k = \"a\"\nlet d = 0\nm?.getOr(k, d)"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_map_get_or(__qrn_optional_receiver_3.value, _q_6b, _q_64, (0, 77, 91)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_map_get_or(__qrn_optional_receiver_3, _q_6b, _q_64, (0, 77, 91))\n"
       " #1"},
      {"push: unit wrapping", with(kXs, "let x = 4\nxs?.push(x)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_array_push(__qrn_optional_receiver_3.value, _q_78, (0, 55, 66)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_array_push(__qrn_optional_receiver_3, _q_78, (0, 55, 66))\n"
       " #1"},
      {"map without the cooperative flag", with(kXs, "xs?.map((n) => n + 1)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_array_map(__qrn_optional_receiver_3.value, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 53, 65))) and (qrn_add(_q_6e, 1, (0, 60, 65)))), (0, 45, 66)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_array_map(__qrn_optional_receiver_3, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 53, 65))) and (qrn_add(_q_6e, 1, (0, 60, 65)))), (0, 45, 66))\n"
       " #1"},
  });
}

// A driven call is first assigned to an __qrn_optional_value temporary and then wrapped on the
// next line. The branch for a bare value has nothing to wrap, so it assigns the bracketed yield
// from to the target directly and takes no temporary. A maintainer who makes the two branches
// alike will change the numbering of every later temporary.
TEST(PyOptionalLowering, CooperativeCallbackHoistsInTheSomeBranchOnly) {
  // The count tells the cases apart: #2 is the receiver plus the hoisted value, #1 the receiver
  // alone. get is written from a format row and has no twin, so the cooperative flag changes
  // nothing for it. Where the yield from sits in an argument of getOr, the whole call goes into
  // the temporary with the inner yield from left in place, and two of them in one argument are
  // handled the same way with still one temporary.
  expect_dispatched({{"map", with(kXs, "xs?.map((n) => n + 1)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_optional_value_4 = yield from qrn_array_map__co(__qrn_optional_receiver_3.value, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 53, 65))) and (qrn_add(_q_6e, 1, (0, 60, 65)))), (0, 45, 66))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(__qrn_optional_value_4)\n"
       "        else:\n"
       "            __qrn_expr_value_2 = (yield from qrn_array_map__co(__qrn_optional_receiver_3, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 53, 65))) and (qrn_add(_q_6e, 1, (0, 60, 65)))), (0, 45, 66)))\n"
       " #2"},
                     {"sortBy unit", with(kXs, "xs?.sortBy((n) => n)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_optional_value_4 = yield from qrn_array_sort_by__co(__qrn_optional_receiver_3.value, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 56, 64))) and (_q_6e)), (0, 45, 65))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(__qrn_optional_value_4)\n"
       "        else:\n"
       "            __qrn_expr_value_2 = (yield from qrn_array_sort_by__co(__qrn_optional_receiver_3, (lambda _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 56, 64))) and (_q_6e)), (0, 45, 65)))\n"
       " #2"},
                     {"format rows never yield", with(kM, "m?.get(\"a\")"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_get(__qrn_optional_receiver_3.value, \"a\", (0, 55, 66)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_get(__qrn_optional_receiver_3, \"a\", (0, 55, 66))\n"
       " #1"},
                     {"an argument's cooperative call: the whole call first, then the wrapping",
                      with(kM, "m?.getOr(\"a\", [1, 2].reduce(0, (a, n) => a + n))"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_optional_value_4 = qrn_map_get_or(__qrn_optional_receiver_3.value, \"a\", (yield from qrn_array_reduce__co([1, 2], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 86, 101))) and (qrn_add(_q_61, _q_6e, (0, 96, 101)))), (0, 69, 102))), (0, 55, 103))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(__qrn_optional_value_4)\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_map_get_or(__qrn_optional_receiver_3, \"a\", (yield from qrn_array_reduce__co([1, 2], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 86, 101))) and (qrn_add(_q_61, _q_6e, (0, 96, 101)))), (0, 69, 102))), (0, 55, 103))\n"
       " #2"},
                     {"two cooperative calls in one argument", with(kM, "m?.getOr(\"a\", [1].reduce(0, (a, n) => n) + [2].reduce(0, (a, n) => n))"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_optional_value_4 = qrn_map_get_or(__qrn_optional_receiver_3.value, \"a\", qrn_add((yield from qrn_array_reduce__co([1], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 83, 94))) and (_q_6e)), (0, 69, 95))), (yield from qrn_array_reduce__co([2], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 112, 123))) and (_q_6e)), (0, 98, 124))), (0, 69, 124)), (0, 55, 125))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(__qrn_optional_value_4)\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_map_get_or(__qrn_optional_receiver_3, \"a\", qrn_add((yield from qrn_array_reduce__co([1], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 83, 94))) and (_q_6e)), (0, 69, 95))), (yield from qrn_array_reduce__co([2], 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 112, 123))) and (_q_6e)), (0, 98, 124))), (0, 69, 124)), (0, 55, 125))\n"
       " #2"}},
                    true);
}

// Goes through the groups of methods by shape and shows which calls are taken and which are
// declined. A decline must leave no lines and no temporary behind, hence #0, because the caller
// goes on to try something else with the same context. The wrapper follows the method: sort and
// update get the unit one, the others that are written here the value one.
TEST(PyOptionalLowering, Dispatch) {
  // foo has no known shape. slice is written with one helper for String and another for Bytes, so
  // it is declined, while get is qrn_get whoever owns it and can be written anyway. reduce shows
  // named arguments: f is written first in the source, yet the call lists 0 and then the callback,
  // in parameter order. at takes its span twice, here (0, 32, 40) both times.
  expect_dispatched({
      {"trim", "let s: Option<string> = Some(\" a \")\ns?.trim()",
       "    __qrn_optional_receiver_3 = _q_73\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_string_trim(__qrn_optional_receiver_3.value, (0, 36, 45)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_string_trim(__qrn_optional_receiver_3, (0, 36, 45))\n"
       " #1"},
      {"split", "let s: Option<string> = Some(\" a \")\ns?.split({ print(\"g\"); \",\" })",
       "    __qrn_optional_receiver_3 = _q_73\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            host.print(\"g\", (0, 47, 57))\n"
       "            __qrn_expr_value_4 = \",\"\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_string_split(__qrn_optional_receiver_3.value, __qrn_expr_value_4, (0, 36, 65)))\n"
       "        else:\n"
       "            host.print(\"g\", (0, 47, 57))\n"
       "            __qrn_expr_value_5 = \",\"\n"
       "            __qrn_expr_value_2 = qrn_string_split(__qrn_optional_receiver_3, __qrn_expr_value_5, (0, 36, 65))\n"
       " #3"},
      {"codePointAt", "let s: Option<string> = Some(\" a \")\ns?.codePointAt(0)",
       "    __qrn_optional_receiver_3 = _q_73\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_string_code_point_at(__qrn_optional_receiver_3.value, 0, (0, 36, 53)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_string_code_point_at(__qrn_optional_receiver_3, 0, (0, 36, 53))\n"
       " #1"},
      {"length of a String declines", "let s: Option<string> = Some(\" a \")\ns?.length()", "declined #0"},
      {"sort", with(kXs, "xs?.sort()"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_array_sort(__qrn_optional_receiver_3.value, (0, 45, 55)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_array_sort(__qrn_optional_receiver_3, (0, 45, 55))\n"
       " #1"},
      {"at spans", "let j: Option<JSONValue> = None\nj?.at(0)",
       "    __qrn_optional_receiver_3 = _q_6a\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_json_at(__qrn_optional_receiver_3.value, 0, (0, 32, 40), (0, 32, 40)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_json_at(__qrn_optional_receiver_3, 0, (0, 32, 40), (0, 32, 40))\n"
       " #1"},
      {"unknown inner shape declines a method whose owners differ", "let o = Some(1)\nfoo?.slice(0, 1)",
       "declined #0"},
      {"unknown inner shape: a method every owner writes alike dispatches as it runs", "let o = Some(1)\nfoo?.get(0)",
       "    __qrn_optional_receiver_3 = _q_666f6f\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_get(__qrn_optional_receiver_3.value, 0, (0, 16, 27)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_get(__qrn_optional_receiver_3, 0, (0, 16, 27))\n"
       " #1"},
      {"unknown method declines", with(kM, "m?.frob(1)"), "declined #0"},
      {"reduce by name", with(kXs, "xs?.reduce(f: (a, n) => a + n, initial: 0)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_array_reduce(__qrn_optional_receiver_3.value, 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 59, 74))) and (qrn_add(_q_61, _q_6e, (0, 69, 74)))), (0, 45, 87)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_array_reduce(__qrn_optional_receiver_3, 0, (lambda _q_61, _q_6e: (host.call_depth < 1000 or host.call_depth_fault((0, 59, 74))) and (qrn_add(_q_61, _q_6e, (0, 69, 74)))), (0, 45, 87))\n"
       " #1"},
      {"update", with(kM, "m?.update(\"a\", 0, (v) => v + 1)"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_map_update(__qrn_optional_receiver_3.value, \"a\", 0, (lambda _q_76: (host.call_depth < 1000 or host.call_depth_fault((0, 73, 85))) and (qrn_add(_q_76, 1, (0, 80, 85)))), (0, 55, 86)))\n"
       "        else:\n"
       "            __qrn_expr_value_2 = qrn_map_update(__qrn_optional_receiver_3, \"a\", 0, (lambda _q_76: (host.call_depth < 1000 or host.call_depth_fault((0, 73, 85))) and (qrn_add(_q_76, 1, (0, 80, 85)))), (0, 55, 86))\n"
       " #1"},
  });
}

// An argument that needs statements has them written inside the branches and not before the block.
// If the receiver is None, none of them run, so an effect such as a print does not happen. The
// price is that the statements appear twice in the text, each copy with temporaries of its own,
// while a run goes through one copy at most.
TEST(PyOptionalLowering, ArgumentsRunInTheTakenBranch) {
  // In the first case the receiver takes 3 and the block's value takes 4 in one branch and 5 in
  // the other, hence #3. The spread cases assign the fault call to the target unwrapped even in
  // the Some branch, unlike pipe stages. The last case stops inside the Some branch: the lines up
  // to there stay in the output, and the range 72..73 is the positional 1 that follows the named
  // k.
  expect_dispatched({
      {"argument statements per branch", with(kM, "m?.getOr(\"z\", { print(\"d\"); 7 })"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            host.print(\"d\", (0, 71, 81))\n"
       "            __qrn_expr_value_4 = 7\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_map_get_or(__qrn_optional_receiver_3.value, \"z\", __qrn_expr_value_4, (0, 55, 87)))\n"
       "        else:\n"
       "            host.print(\"d\", (0, 71, 81))\n"
       "            __qrn_expr_value_5 = 7\n"
       "            __qrn_expr_value_2 = qrn_map_get_or(__qrn_optional_receiver_3, \"z\", __qrn_expr_value_5, (0, 55, 87))\n"
       " #3"},
      {"a receiver of no known shape declines", with(kM, "{ print(\"r\"); m }?.slice(0, 1)"), "declined #0"},
      {"spread: the fault in both branches", with(kXs, "let ys = [1]\nxs?.push(...ys)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_call_arg_4 = _q_7973\n"
       "            __qrn_call_spread_5 = qrn_spread_values(__qrn_call_arg_4, (0, 70, 72))\n"
       "            __qrn_expr_value_2 = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_5], [], (0, 58, 73))\n"
       "        else:\n"
       "            __qrn_call_arg_6 = _q_7973\n"
       "            __qrn_call_spread_7 = qrn_spread_values(__qrn_call_arg_6, (0, 70, 72))\n"
       "            __qrn_expr_value_2 = qrn_nonvariadic_static_spread_call([], [*__qrn_call_spread_7], [], (0, 58, 73))\n"
       " #5"},
      {"spread after a named argument: the order fault", with(kM, "let ks = [\"a\"]\nm?.getOr(k: \"a\", ...ks)"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_call_arg_4 = \"a\"\n"
       "            __qrn_call_arg_5 = _q_6b73\n"
       "            __qrn_expr_value_2 = qrn_call_order_fault([__qrn_call_arg_4, __qrn_call_arg_5], \"named arguments must follow spread arguments (\xC2\xA7" "5)\", (0, 70, 93))\n"
       "        else:\n"
       "            __qrn_call_arg_6 = \"a\"\n"
       "            __qrn_call_arg_7 = _q_6b73\n"
       "            __qrn_expr_value_2 = qrn_call_order_fault([__qrn_call_arg_6, __qrn_call_arg_7], \"named arguments must follow spread arguments (\xC2\xA7" "5)\", (0, 70, 93))\n"
       " #5"},
      {"positional after named: refused, the receiver temporary taken", with(kM, "m?.getOr(k: \"a\", 1)"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "!QRN6PY0001: unsupported call argument shape at 72..73 #1"},
  });
}

// The items before the last run as statements, as above; the last item,
// `lhs |> recv?.m(args)`, has its stage handed to the pipe-stage writer with
// the piped value's text `P`, at indent 4 with the target
// `__qrn_expr_value_2` and the counter at 3. The lines it wrote, then "!"
// and the error if it stopped, then "#" and the temporaries it took.
std::string staged(const std::string& source, bool cooperative = false) {
  // The same setup as in dispatched, for a source whose last item is a pipe. Here, too, spans
  // count from the start of the whole source.
  Fixture f(source);
  f.ctx.push_scope();
  PyOut before;
  const auto& items = f.program().items;
  // Emitted for the bindings they make; the text in before is thrown away. The pipe itself is left
  // out of the loop.
  for (size_t i = 0; i + 1 < items.size(); ++i) emit_stmt(items[i], f.ctx, 4, before);
  f.ctx.cooperative_yields = cooperative;
  // The counter restarts after the leading items, so the receiver's temporary is again number 3.
  f.ctx.temp_counter = 3;
  // The last item must be a pipe, and its right side must be the plain expression kind, or the get
  // below does not fit.
  const auto& pipe = f.last().kind.get<syntax::ExprKind::Pipe>();
  PyOut out;
  std::string answer;
  try {
    // The writer receives the left side both as a node and as the text P. Expected lines hold P
    // where the piped value is used, so they show where it lands and how often it is copied
    // without depending on how the left side itself is rendered. There is no return value to test:
    // a stage that cannot be written is reported through Stop, not by a decline.
    emit_statement_lowered_pipe_stage_to_target(*pipe.lhs, *pipe.rhs.get<syntax::PipeRhs::Expr>().value,
                                                 f.last().span, "P", "__qrn_expr_value_2", f.ctx, 4, out);
  } catch (Stop& stop) {
    answer = "!" + describe(stop.error);
  }
  // Partial lines are kept ahead of the error here as well. A push that writes one pipe temporary
  // per branch takes 3, 4 and 5, which reads as #3.
  return out.text() + answer + " #" + std::to_string(f.ctx.temp_counter - 3);
}

// One flag for the whole list, as with the dispatched cases, so a cooperative list needs a call of
// its own.
void expect_staged(const std::vector<Case>& cases, bool cooperative = false) {
  for (const Case& c : cases) EXPECT_EQ(staged(c.source, cooperative), c.want) << c.name << "\n" << c.source;
}

// `xs` an optional Array whose stage `xs?.push(  )` spans 40..52.
constexpr std::string_view kNoXs = "let xs: Option<Array<int>> = None\n";

// A stage gives the same block as a written call, but each argument is first assigned to a
// __qrn_pipe_arg temporary inside the branch, literals and lambdas included. The piped value is
// treated as one more argument, so it is assigned in both branches and is not touched there when
// the receiver is None. The span passed to the helper is that of the stage, without the left side.
TEST(PyOptionalPipeLowering, Blocks) {
  // update has three parameters, so each branch takes three pipe temporaries, 4 to 6 and 7 to 9,
  // and with the receiver that makes #7. The piped value normally comes first; a placeholder moves
  // it, so insert(0, _) assigns 0 to the first temporary and P to the second. In the first case
  // the prelude is 34 characters and "12 |> " adds 6, which gives the stage its 40..52, blanks
  // between the brackets included.
  expect_staged({
      {"push: the piped value in a temporary per branch", with(kNoXs, "12 |> xs?.push(  )"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_array_push(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 40, 52)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_5 = P\n"
       "            __qrn_expr_value_2 = qrn_array_push(__qrn_optional_receiver_3, __qrn_pipe_arg_5, (0, 40, 52))\n"
       " #3"},
      {"okOr: the piped value is the error", "let o: Option<Option<int>> = None\n\"e\" |> o?.okOr()",
       "    __qrn_optional_receiver_3 = _q_6f\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_option_ok_or(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 41, 50)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_5 = P\n"
       "            __qrn_expr_value_2 = qrn_option_ok_or(__qrn_optional_receiver_3, __qrn_pipe_arg_5, (0, 41, 50))\n"
       " #3"},
      {"two arguments: six pipe temporaries", with(kM, "\"a\" |> m?.update(0, (v) => v + 1)"),
       "    __qrn_optional_receiver_3 = _q_6d\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_pipe_arg_5 = 0\n"
       "            __qrn_pipe_arg_6 = (lambda _q_76: (host.call_depth < 1000 or host.call_depth_fault((0, 75, 87))) and (qrn_add(_q_76, 1, (0, 82, 87))))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_map_update(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, __qrn_pipe_arg_5, __qrn_pipe_arg_6, (0, 62, 88)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_7 = P\n"
       "            __qrn_pipe_arg_8 = 0\n"
       "            __qrn_pipe_arg_9 = (lambda _q_76: (host.call_depth < 1000 or host.call_depth_fault((0, 75, 87))) and (qrn_add(_q_76, 1, (0, 82, 87))))\n"
       "            __qrn_expr_value_2 = qrn_map_update(__qrn_optional_receiver_3, __qrn_pipe_arg_7, __qrn_pipe_arg_8, __qrn_pipe_arg_9, (0, 62, 88))\n"
       " #7"},
      {"the placeholder takes its slot", with(kXs, "9 |> xs?.insert(0, _)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = 0\n"
       "            __qrn_pipe_arg_5 = P\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_array_insert(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, __qrn_pipe_arg_5, (0, 50, 66)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_6 = 0\n"
       "            __qrn_pipe_arg_7 = P\n"
       "            __qrn_expr_value_2 = qrn_array_insert(__qrn_optional_receiver_3, __qrn_pipe_arg_6, __qrn_pipe_arg_7, (0, 50, 66))\n"
       " #5"},
      {"a piped lambda is the callback", with(kXs, "((n) => n + 1) |> xs?.map()"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_array_map(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 63, 72)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_5 = P\n"
       "            __qrn_expr_value_2 = qrn_array_map(__qrn_optional_receiver_3, __qrn_pipe_arg_5, (0, 63, 72))\n"
       " #3"},
  });
}

// Arguments keep their written order through the temporaries, even when one of them needs
// statements. The piped value is assigned before the block argument's print runs, and all of it
// stays inside the branch.
TEST(PyOptionalPipeLowering, ArgumentsRunInTheTakenBranch) {
  // The block's result lands in __qrn_expr_value_5 and is then copied to __qrn_pipe_arg_6, as
  // every argument of a stage ends up in a pipe temporary. The numbers are shared between both
  // kinds of name, so the gap from pipe_arg_4 to pipe_arg_6 is expected. Three per branch plus the
  // receiver give #7.
  expect_staged({
      {"a block argument per branch", with(kXs, "1 |> xs?.insert({ print(\"v\"); 2 })"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            host.print(\"v\", (0, 63, 73))\n"
       "            __qrn_expr_value_5 = 2\n"
       "            __qrn_pipe_arg_6 = __qrn_expr_value_5\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_array_insert(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, __qrn_pipe_arg_6, (0, 50, 79)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_7 = P\n"
       "            host.print(\"v\", (0, 63, 73))\n"
       "            __qrn_expr_value_8 = 2\n"
       "            __qrn_pipe_arg_9 = __qrn_expr_value_8\n"
       "            __qrn_expr_value_2 = qrn_array_insert(__qrn_optional_receiver_3, __qrn_pipe_arg_7, __qrn_pipe_arg_9, (0, 50, 79))\n"
       " #7"},
  });
}

// A spread into a method with a fixed number of parameters is written as a call to the fault
// helper, which gets the arguments seen so far as lists. In a stage the Some branch wraps that
// call as it would the method's own result, and P goes straight into the list without a pipe
// temporary.
TEST(PyOptionalPipeLowering, Spreads) {
  // The second case shows why an argument before a spread is saved. The spread's block sets i to
  // 1, so i is copied to __qrn_call_arg_4 first; read later, while the list is built, it would
  // give 1 and not 0. A name beside a spread is refused at the whole stage, 63..90, and a
  // placeholder inside a spread at the spread value, 62..65. Both refusals come before any
  // argument line is written, so just the receiver's temporary is counted.
  expect_staged({
      {"the fault wrapped in the Some branch", with(kXs, "let ys = [1]\n1 |> xs?.push(...ys)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_call_spread_4 = qrn_spread_values(_q_7973, (0, 75, 77))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_nonvariadic_static_spread_call([P], [*__qrn_call_spread_4], [], (0, 63, 78)))\n"
       "        else:\n"
       "            __qrn_call_spread_5 = qrn_spread_values(_q_7973, (0, 75, 77))\n"
       "            __qrn_expr_value_2 = qrn_nonvariadic_static_spread_call([P], [*__qrn_call_spread_5], [], (0, 63, 78))\n"
       " #3"},
      {"an argument before a spread runs first", with(kXs, "let ys = [1]\nlet mut i = 0\n1 |> xs?.insert(i, ...{ i = 1; ys })"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_call_arg_4 = _q_69\n"
       "            _q_69 = 1\n"
       "            __qrn_expr_value_5 = _q_7973\n"
       "            __qrn_call_spread_6 = qrn_spread_values(__qrn_expr_value_5, (0, 94, 107))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(qrn_nonvariadic_static_spread_call([P, __qrn_call_arg_4], [*__qrn_call_spread_6], [], (0, 77, 108)))\n"
       "        else:\n"
       "            __qrn_call_arg_7 = _q_69\n"
       "            _q_69 = 1\n"
       "            __qrn_expr_value_8 = _q_7973\n"
       "            __qrn_call_spread_9 = qrn_spread_values(__qrn_expr_value_8, (0, 94, 107))\n"
       "            __qrn_expr_value_2 = qrn_nonvariadic_static_spread_call([P, __qrn_call_arg_7], [*__qrn_call_spread_9], [], (0, 77, 108))\n"
       " #7"},
      {"a named argument beside a spread", with(kXs, "let ys = [1]\n1 |> xs?.insert(index: 0, ...ys)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "!QRN6PY0001: unsupported call argument shape at 63..90 #1"},
      {"the placeholder inside a spread", with(kXs, "1 |> xs?.push(...[_])"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "!QRN6PY0001: unsupported pipe placeholder at 62..65 #1"},
  });
}

// There are two kinds of refusal. A bad argument is found after the block has been started, so the
// answer shows the lines and temporaries up to that point and the error names the argument. A
// target that has no form as a stage is found before anything is written, so the answer is the
// error alone with #0, and its range covers the callee without the brackets.
TEST(PyOptionalPipeLowering, Refusals) {
  // In the second case the piped value already fills the first slot of insert, so the name index
  // has nowhere to go and the range 61..66 covers that name. sort has no parameter at all, yet P
  // has been assigned by the time the placeholder is refused, hence #2. The String stage is
  // refused by this statement writer although the expression form, tested elsewhere, accepts
  // s?.split(), so the two lists of methods must not be assumed equal.
  expect_staged({
      {"positional after named: the receiver temporary taken", with(kXs, "1 |> xs?.insert(value: 1, 0)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_pipe_arg_5 = 1\n"
       "!QRN6PY0001: unsupported call argument shape at 71..72 #3"},
      {"the piped value and a name for the same slot", with(kXs, "1 |> xs?.insert(index: 0)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_pipe_arg_5 = 0\n"
       "!QRN6PY0001: unsupported call argument shape at 61..66 #3"},
      {"a placeholder where the method takes nothing", with(kXs, "1 |> xs?.sort(_)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "!QRN6PY0001: unsupported call argument shape at 59..60 #2"},
      {"a placeholder inside the callback", with(kXs, "1 |> xs?.map((n) => n + _)"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "!QRN6PY0001: unsupported pipe placeholder at 58..70 #1"},
      {"an optional String stage", "let s: Option<string> = Some(\"a,b\")\n\",\" |> s?.split()",
       "!QRN6PY0001: unsupported pipe stage call target at 43..51 #0"},
      {"an optional Bytes stage", "let b: Option<Bytes> = None\n0 |> b?.slice(1)",
       "!QRN6PY0001: unsupported pipe stage call target at 33..41 #0"},
      {"an optional JSON stage", "let j: Option<JSONValue> = None\n0 |> j?.at()",
       "!QRN6PY0001: unsupported pipe stage call target at 37..42 #0"},
      {"a Map read", with(kM, "\"a\" |> m?.get()"),
       "!QRN6PY0001: unsupported pipe stage call target at 62..68 #0"},
      {"an unknown shape", "1 |> foo?.push()",
       "!QRN6PY0001: unsupported pipe stage call target at 5..14 #0"},
  });
}

// Stages follow the rule of written calls: the driven call is hoisted in the Some branch and
// assigned directly in the other. The pipe temporaries come first in each branch, so the callback
// is in place before the helper is driven.
TEST(PyOptionalPipeLowering, CooperativeCallbackHoistsInTheSomeBranchOnly) {
  // For map the Some branch takes 4 for P and 5 for the driven result, and the other branch takes
  // 6 for P, which with the receiver makes #4. okOr has no twin, so the flag leaves it with one
  // pipe temporary per branch and #3. retain differs from map in its wrapper alone, the unit one.
  expect_staged({{"map", with(kXs, "((n) => n + 1) |> xs?.map()"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_optional_value_5 = yield from qrn_array_map__co(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 63, 72))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(__qrn_optional_value_5)\n"
       "        else:\n"
       "            __qrn_pipe_arg_6 = P\n"
       "            __qrn_expr_value_2 = (yield from qrn_array_map__co(__qrn_optional_receiver_3, __qrn_pipe_arg_6, (0, 63, 72)))\n"
       " #4"},
                 {"retain, unit", with(kXs, "((n) => n > 1) |> xs?.retain()"),
       "    __qrn_optional_receiver_3 = _q_7873\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_optional_value_5 = yield from qrn_array_retain__co(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 63, 75))\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional_unit(__qrn_optional_value_5)\n"
       "        else:\n"
       "            __qrn_pipe_arg_6 = P\n"
       "            __qrn_expr_value_2 = (yield from qrn_array_retain__co(__qrn_optional_receiver_3, __qrn_pipe_arg_6, (0, 63, 75)))\n"
       " #4"},
                 {"okOr never yields", "let o: Option<Option<int>> = None\n\"e\" |> o?.okOr()",
       "    __qrn_optional_receiver_3 = _q_6f\n"
       "    if __qrn_optional_receiver_3 is None:\n"
       "        __qrn_expr_value_2 = None\n"
       "    else:\n"
       "        if isinstance(__qrn_optional_receiver_3, Some):\n"
       "            __qrn_pipe_arg_4 = P\n"
       "            __qrn_expr_value_2 = qrn_wrap_optional(qrn_option_ok_or(__qrn_optional_receiver_3.value, __qrn_pipe_arg_4, (0, 41, 50)))\n"
       "        else:\n"
       "            __qrn_pipe_arg_5 = P\n"
       "            __qrn_expr_value_2 = qrn_option_ok_or(__qrn_optional_receiver_3, __qrn_pipe_arg_5, (0, 41, 50))\n"
       " #3"}},
                true);
}

// The Some branch's assignment of a rendered call text, at indent 4 with
// the target `t` and the counter at 0: its lines, or "!" and the error;
// then "#" and the temporaries taken.
std::string wrapped(std::string_view call_text, bool unit) {
  // The source is a dummy. The fixture is needed just for a context with a fresh counter, because
  // the call arrives as finished Python text.
  Fixture f("1");
  PyOut call;
  // Adds the text as it stands, outer blanks included, so that the cases can test how the writer
  // deals with them.
  call.code(call_text);
  PyOut out;
  std::string answer;
  try {
    // The writer gets no span, just the text of the call, which is why its errors end in "without
    // span".
    emit_statement_lowered_optional_wrapped_assignment("t", unit, call, f.ctx, 4, out);
  } catch (Stop& stop) {
    answer = "!" + describe(stop.error);
  }
  // The counter started at 0, so its value is already the number of temporaries and nothing is
  // subtracted.
  return out.text() + answer + " #" + std::to_string(f.ctx.temp_counter);
}

// The writer works on text, not on a tree. Without a yield from outside string literals it wraps
// the call as it is. Otherwise the text, outer blanks aside, must be one bracketed yield from
// whose opening bracket is closed by the very last character; the brackets are then dropped, the
// call is driven into a temporary and that is wrapped. Every other shape is refused with no line
// written and no temporary taken.
TEST(PyOptionalLowering, WrappedAssignment) {
  // Two cooperative calls joined by + begin and end like a single one, but the first bracket
  // closes in the middle, so they are refused. Brackets and quotes inside literals are skipped, or
  // the text ")\"(" would upset the count. A yield from nested in f(...) is refused here, even
  // though a dispatched getOr with such an argument is hoisted whole; that choice is made before
  // this writer is reached.
  const struct {
    const char* name;
    std::string_view call;
    bool unit;
    std::string_view want;
  } cases[] = {
      {"a plain call, blanks kept", " f(x) ", false, "    t = qrn_wrap_optional( f(x) )\n #0"},
      {"a unit call", "g(x)", true, "    t = qrn_wrap_optional_unit(g(x))\n #0"},
      {"one cooperative call is driven first", "(yield from h__co(x, (0, 1, 2)))", false,
       "    __qrn_optional_value_0 = yield from h__co(x, (0, 1, 2))\n    t = qrn_wrap_optional(__qrn_optional_value_0)\n #1"},
      {"a unit cooperative call", "  (yield from h__co(x))\n", true,
       "    __qrn_optional_value_0 = yield from h__co(x)\n    t = qrn_wrap_optional_unit(__qrn_optional_value_0)\n #1"},
      {"brackets and an escaped quote inside literals do not count", "(yield from h__co(\")\\\"(\", ')'))", false,
       "    __qrn_optional_value_0 = yield from h__co(\")\\\"(\", ')')\n    t = qrn_wrap_optional(__qrn_optional_value_0)\n #1"},
      {"two cooperative calls", "(yield from a__co()) + (yield from b__co())", false,
       "!QRN6PY0001: unsupported statement-lowered expression shape without span #0"},
      {"the head alone", "(yield from ", false, "!QRN6PY0001: unsupported statement-lowered expression shape without span #0"},
      {"no closing bracket", "(yield from h__co(x) + 1", false,
       "!QRN6PY0001: unsupported statement-lowered expression shape without span #0"},
      {"a literal left open", "(yield from h__co(\"))", false,
       "!QRN6PY0001: unsupported statement-lowered expression shape without span #0"},
      {"yield from inside the call", "f((yield from h__co(x)))", false,
       "!QRN6PY0001: unsupported statement-lowered expression shape without span #0"},
      {"yield from only inside a string", "f(\"yield from\")", false, "    t = qrn_wrap_optional(f(\"yield from\"))\n #0"},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which text was at
  // fault.
  for (const auto& c : cases) EXPECT_EQ(wrapped(c.call, c.unit), c.want) << c.name;
}

}  // namespace
}  // namespace quarn::emit_py
