// Builtin methods called on a receiver: the read-only and higher-order
// routes, the positional forms a member call falls back on, the spread
// calls of mutating methods, and the binder and receiver call wrapper they
// share. Each case is one call as a program's last expression; in the
// expected texts {S} stands for the call's span and {M} for the member
// name's (see receiver_fixture.h for the receivers' shapes).
#include <string>
#include <vector>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/receiver_tables.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

std::string expand(std::string want, const std::string& source) {
  const size_t open = source.find('(', source.find('.'));
  const size_t dot = source.rfind('.', open);
  // A lambda's body starts with the check of the call-depth limit; the
  // rows' lambdas have a body of one letter.
  const size_t arrow = source.find("=>");
  const std::string lambda =
      arrow == std::string::npos
          ? ""
          : "(host.call_depth < 1000 or host.call_depth_fault(" +
                S(static_cast<uint32_t>(source.rfind('(', arrow)), static_cast<uint32_t>(arrow + 4)) + ")) and (";
  const std::pair<const char*, std::string> marks[] = {
      {"{S}", S(0, static_cast<uint32_t>(source.size()))},
      {"{M}", S(static_cast<uint32_t>(dot + 1), static_cast<uint32_t>(open))},
      {"{L}", lambda},
  };
  for (const auto& [mark, text] : marks)
    for (size_t at = want.find(mark); at != std::string::npos; at = want.find(mark, at + text.size()))
      want.replace(at, 3, text);
  return want;
}

struct Case {
  std::string source;
  std::string want;
};

enum class Route { Readonly, Callback, Positional, MutatingSpread };

std::string route(Route which, const std::string& source, bool cooperative = false,
                  const CallbackWriter& callback = adapter_callback) {
  ReceiverFixture f(source, cooperative);
  const syntax::Expr& receiver = *f.member().object;
  const auto& args = f.call().args;
  const diag::Span span = f.last().span;
  return f.outcome([&](PyOut& out) {
    switch (which) {
      case Route::Readonly:
        return emit_receiver_readonly_builtin_call(receiver, f.method(), args, span, f.ctx, f.shapes(), out);
      case Route::Callback:
        return emit_receiver_callback_builtin_call(receiver, f.method(), args, span, f.ctx, f.shapes(), callback,
                                                   out);
      case Route::MutatingSpread:
        return emit_receiver_mutating_spread_builtin_call(receiver, f.method(), args, span, f.ctx, out);
      case Route::Positional: {
        // The router renders the (positional) arguments first.
        std::vector<const syntax::Expr*> exprs = positional_args(args);
        std::vector<PyOut> texts(exprs.size());
        for (size_t i = 0; i < exprs.size(); ++i) emit_expr(*exprs[i], f.ctx, texts[i]);
        const diag::Span member = f.member().field.span;
        emit_positional_receiver_form(receiver, f.method(), exprs, texts, span, member, f.ctx, f.shapes(), callback,
                                      out);
        return true;
      }
    }
    return false;
  });
}

void expect_route(Route which, const std::vector<Case>& cases, bool cooperative = false) {
  for (const Case& c : cases) EXPECT_EQ(route(which, c.source, cooperative), expand(c.want, c.source)) << c.source;
}

TEST(ReadonlyReceiverCalls, RowsByShape) {
  expect_route(Route::Readonly, {
      // A name of the String table alone is declined on a receiver of no
      // shape; a row without a condition is not.
      {"u.trimStart()", "declined"},
      {"u.trim()", "qrn_string_trim(u, {S})"},
      {"s.trimStart()", "qrn_string_trim_start(s, {S})"},
      {"bb.length()", "qrn_byte_buffer_length(bb, {S})"},
      {"b.length()", "qrn_length(b, {S})"},
      {"j.length()", "qrn_length(j, {S})"},
      {"u.length()", "qrn_length(u, {S})"},
      // `split` outside the String path serves a regular expression too.
      {"rx.split(\",\")", "qrn_split(rx, \",\", {S})"},
      {"rx.split(sep: \",\")", "qrn_split(rx, \",\", {S})"},
      {"rx.split(text: \",\")", "qrn_split(rx, \",\", {S})"},
      // `contains` of a receiver without a shape is a set's or a string's,
      // named as either owner names its parameter.
      {"u.contains(x: 1)", "qrn_contains(u, 1, {S})"},
      {"u.contains(sub: \"a\")", "qrn_contains(u, \"a\", {S})"},
      {"s.split(\",\")", "qrn_string_split(s, \",\", {S})"},
      {"j.at(0)", "qrn_json_at(j, 0, {S}, {S})"},
      {"s.scalars()", "list(s)"},
      {"u.scalars()", "list(u)"},
      {"u.toString()", "qrn_url_to_string(u, {S})"},
      // A Map's `keys`, `values` and `length` take the rows without a
      // condition (and fault on a Map when they run).
      {"m.keys()", "qrn_json_keys(m, {S})"},
      {"m.values()", "qrn_json_values(m, {S})"},
      {"m.length()", "qrn_length(m, {S})"},
      {"s.codePointAt(1)", "qrn_string_code_point_at(s, 1, {S})"},
      {"u.isEmpty()", "qrn_is_empty(u, {S})"},
      {"u.value()", "qrn_newtype_unwrap(u, {S})"},
      {"xs.push(1)", "qrn_array_push(xs, 1, {S})"},
      {"ao.get(1)", "qrn_get(ao, 1, {S})"},
      {"rx.isMatch(text: s)", "qrn_regex_is_match(rx, s, {S})"},
  });
}

TEST(ReadonlyReceiverCalls, GuardedRowsAndTableNamesDecline) {
  expect_route(Route::Readonly, {
      {"u.set(0, 1)", "declined"},
      {"u.fill(0, 1, 2)", "declined"},
      {"u.copy(bb, 0, 0, 1)", "declined"},
      {"u.toBytes()", "declined"},
      {"u.slice(0, 1)", "declined"},
      {"bb.set(0, 1)", "qrn_byte_buffer_set(bb, 0, 1, {S})"},
      {"bb.copy(b, 0, 1, 2)", "qrn_byte_buffer_copy(bb, b, 0, 1, 2, {S})"},
      {"b.slice(0, 1)", "qrn_bytes_slice(b, 0, 1, {S})"},
      {"s.slice(0, 1)", "qrn_string_slice(s, 0, 1, {S})"},
      {"xs.slice(0, 1)", "qrn_array_slice(xs, 0, 1, {S})"},
      {"u.push(1)", "declined"},
      {"u.pop()", "declined"},
      {"u.indexOf(x)", "declined"},
      {"u.sort()", "declined"},
      {"s.push(1)", "declined"},
      {"u.find(x)", "declined"},
      {"u.atLeast(0)", "declined"},
      {"u.Trim()", "declined"},
  });
}

// `get` binds the name of the row the receiver selects.
TEST(ReadonlyReceiverCalls, GetBindsTheNameOfItsRow) {
  expect_route(Route::Readonly, {
      {"m.get(k: x)", "qrn_get(m, x, {S})"},
      {"j.get(key: x)", "qrn_get(j, x, {S})"},
      {"s.get(key: x)", "qrn_get(s, x, {S})"},
      {"u.get(key: x)", "qrn_get(u, x, {S})"},
      {"b.get(index: x)", "qrn_get(b, x, {S})"},
      {"bb.get(index: x)", "qrn_byte_buffer_get(bb, x, {S})"},
      {"xs.get(i: x)", "qrn_get(xs, x, {S})"},
      {"m.get(key: x)", "QRN6PY0001: unsupported call argument shape at 6..9"},
      {"xs.get(key: x)", "QRN6PY0001: unsupported call argument shape at 7..10"},
      {"b.get(i: x)", "QRN6PY0001: unsupported call argument shape at 6..7"},
  });
}

TEST(ReadonlyReceiverCalls, ArgumentShapes) {
  expect_route(Route::Readonly, {
      // Out of parameter order: the receiver, then the arguments in source
      // order, each into its own lambda parameter.
      {"m.getOr(default: d, k: x)",
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: "
       "qrn_map_get_or(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, {S}))(m, d, x)"},
      {"m.getOr(k: x, default: d)", "qrn_map_get_or(m, x, d, {S})"},
      {"rx.replaceAll(replacement: x, text: s)",
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: "
       "qrn_regex_replace_all(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, {S}))(rx, x, s)"},
      {"rx.replaceAll(s, x)", "qrn_regex_replace_all(rx, s, x, {S})"},
      {"s.trim(1)", "QRN6PY0001: unsupported call argument shape at 7..8"},
      {"s.trim(x: 1)", "QRN6PY0001: unsupported call argument shape at 7..8"},
      {"m.getOr(k)", "QRN6PY0001: unsupported call argument shape at 0..10"},
      {"m.getOr(k, d, x)", "QRN6PY0001: unsupported call argument shape at 14..15"},
      {"m.getOr(k: x, k: d)", "QRN6PY0001: unsupported call argument shape at 14..15"},
      // A spread or a positional argument after a named one is the run-time
      // fault, after the receiver.
      {"m.getOr(...gs)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(gs, (0, 11, 13))], [], "
       "{S}))(m)"},
      {"m.getOr(k: x, d)",
       "(lambda __qrn_call_recv: qrn_call_order_fault([x, d], \"positional arguments may not follow named arguments "
       "(§5)\", {S}))(m)"},
      // A template receiver is refused whatever the method.
      {"t.trim()", "QRN6PY0001: unsupported member call at 0..8"},
      {"t.anything(1)", "QRN6PY0001: unsupported member call at 0..13"},
      // Arguments render before the receiver: the argument's error is the
      // one reported.
      {"(99999999999999999999).getOr(99999999999999999998, 1)", "QRN6PY0002: malformed integer at 29..49"},
      {"(99999999999999999999).getOr(1, 2)", "QRN6PY0002: malformed integer at 1..21"},
  });
}

TEST(ReadonlyReceiverCalls, WithoutRecordedShapesOnlyTemplatesAreKnown) {
  ReceiverFixture f("sql\"a\".trim()");
  const ShapeQuery shapes = shapes_without_metadata(f.ctx);
  const syntax::Expr& receiver = *f.member().object;
  EXPECT_TRUE(shapes(receiver, ReceiverShape::Template));
  EXPECT_FALSE(shapes(receiver, ReceiverShape::String));
  ReceiverFixture g("xs.push(1)");
  const ShapeQuery none = shapes_without_metadata(g.ctx);
  for (ReceiverShape s : {ReceiverShape::Array, ReceiverShape::Template, ReceiverShape::String})
    EXPECT_FALSE(none(*g.member().object, s));
  EXPECT_EQ(g.outcome([&](PyOut& out) {
    return emit_receiver_readonly_builtin_call(*g.member().object, g.method(), g.call().args, g.last().span, g.ctx,
                                               none, out);
  }), "declined");
}

TEST(CallbackReceiverCalls, RowsByShape) {
  expect_route(Route::Callback, {
      {"xs.map((w) => w)", "qrn_array_map(xs, (lambda _q_77: {L}_q_77)), {S})"},
      {"opt.okOr(e)", "qrn_option_ok_or(opt, e, {S})"},
      {"opt.map(g)", "qrn_option_map(opt, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      {"r.map(g)", "qrn_result_map(r, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      // An Array takes the Array row whatever else holds.
      {"ao.map(g)", "qrn_array_map(ao, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      // The callback's arity is the routine's: two for a Map's filter and
      // for reduce, none for okOrElse.
      {"m.filter(g)", "qrn_map_filter(m, (lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})"},
      {"xs.filter(g)", "qrn_array_filter(xs, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      {"opt.okOrElse(g)", "qrn_option_ok_or_else(opt, (lambda : g()), {S})"},
      {"xs.reduce(0, g)", "qrn_array_reduce(xs, 0, (lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})"},
      {"xs.reduce(initial: 0, f: (q, w) => q)", "qrn_array_reduce(xs, 0, (lambda _q_71, _q_77: {L}_q_71)), {S})"},
      {"xs.reduce(f: (q, w) => q, initial: 0)",
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: "
       "qrn_array_reduce(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, {S}))(xs, (lambda _q_71, _q_77: {L}_q_71)), 0)"},
      {"m.update(k, v, (w) => w)", "qrn_map_update(m, k, v, (lambda _q_77: {L}_q_77)), {S})"},
      {"xs.sortBy((w) => w)", "qrn_array_sort_by(xs, (lambda _q_77: {L}_q_77)), {S})"},
      {"xs.sortedBy((w) => w)", "qrn_array_sorted_by(xs, (lambda _q_77: {L}_q_77)), {S})"},
      {"xs.retain((w) => w)", "qrn_array_retain(xs, (lambda _q_77: {L}_q_77)), {S})"},
      {"m.mapValues((w) => w)", "qrn_map_map_values(m, (lambda _q_77: {L}_q_77)), {S})"},
      {"opt.flatMap((w) => w)", "qrn_option_flat_map(opt, (lambda _q_77: {L}_q_77)), {S})"},
      {"r.flatMap((w) => w)", "qrn_result_flat_map(r, (lambda _q_77: {L}_q_77)), {S})"},
  });
}

TEST(CallbackReceiverCalls, DeclinesAndErrors) {
  expect_route(Route::Callback, {
      {"m.update(g)", "QRN6PY0001: unsupported call argument shape at 0..11"},
      {"xs.map()", "QRN6PY0001: unsupported call argument shape at 0..8"},
      {"xs.map(g, h)", "QRN6PY0001: unsupported call argument shape at 10..11"},
      {"xs.map(f: g, f: h)", "QRN6PY0001: unsupported call argument shape at 13..14"},
      {"xs.map(...gs)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(gs, (0, 10, 12))], [], "
       "{S}))(xs)"},
      // `map` renders before it tests the shapes: a receiver of none of its
      // shapes declines after that, and an argument that cannot be rendered
      // fails the call.
      {"m.map(g)", "declined"},
      {"u.map(9223372036854775808)", "QRN6PY0002: malformed integer at 6..25"},
      {"u.flatMap(9223372036854775808)", "QRN6PY0002: malformed integer at 10..29"},
      // Other names test the shapes first.
      {"u.filter(9223372036854775808)", "declined"},
      {"xs.update(k, v, g)", "declined"},
      {"xs.mapValues(g)", "declined"},
      {"opt.filter(g)", "declined"},
      {"xs.okOr(e)", "declined"},
      {"xs.flatmap(g)", "declined"},
      {"xs.Map(g)", "declined"},
      {"xs.sortby(g)", "declined"},
      {"xs.sort()", "declined"},
  });
}

TEST(CallbackReceiverCalls, CooperativeCodeCallsTheTwins) {
  expect_route(Route::Callback, {
      {"xs.map(g)", "(yield from qrn_array_map__co(xs, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S}))"},
      {"xs.map((w) => w)", "(yield from qrn_array_map__co(xs, (lambda _q_77: {L}_q_77)), {S}))"},
      {"opt.okOr(e)", "qrn_option_ok_or(opt, e, {S})"},
      {"m.update(k: k, initial: v, f: g)",
       "(yield from qrn_map_update__co(m, k, v, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S}))"},
      // The reordering lambda holding the twin's `yield from` is a
      // generator, driven where it is called.
      {"xs.reduce(f: g, initial: 0)",
       "(yield from (lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: (yield from "
       "qrn_array_reduce__co(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, {S})))(xs, (lambda __qrn_cb_0, "
       "__qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), 0))"},
      {"m.update(f: g, k: k, initial: v)",
       "(yield from (lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1, __qrn_call_arg_2: (yield from "
       "qrn_map_update__co(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_2, __qrn_call_arg_0, {S})))(m, "
       "(lambda __qrn_cb_0: g(__qrn_cb_0)), k, v))"},
  }, true);
}

// The binder asks the callback writer for the callback parameter only, with
// the row's arity, and keeps its "may be cooperative" answer.
TEST(CallbackReceiverCalls, BinderFlagsTheCallbackSlot) {
  ReceiverFixture f("m.update(k, v, g)", true);
  const MethodRow& row = callback_method_rows("update").front();
  std::vector<std::pair<std::string, size_t>> asked;
  const CallbackWriter writer = [&](const syntax::Expr& arg, size_t arity, Ctx& ctx, PyOut& out) {
    asked.emplace_back(std::string(ctx.text(arg.span)), arity);
    out.plain("CB");
    return true;
  };
  StaticParams params;
  params.names = row.params;
  params.callback_slot = row.callback;
  const BoundStaticArgs bound = bind_static_call_args_with_spread_policy(f.call().args, params, f.last().span, f.ctx,
                                                                         writer);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, size_t>>{{"g", 1}}));
  ASSERT_EQ(bound.values.size(), 3u);
  EXPECT_EQ(bound.values[0].text(), "k");
  EXPECT_EQ(bound.values[2].text(), "CB");
  EXPECT_EQ(bound.flags, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(bound.source_order, (std::vector<size_t>{0, 1, 2}));
  EXPECT_FALSE(bound.replacement);
}

TEST(PositionalReceiverForms, TableRows) {
  expect_route(Route::Positional, {
      {"u.split(\",\")", "qrn_split(u, \",\", {S})"},
      {"u.contains(1)", "qrn_contains(u, 1, {S})"},
      {"u.split()", "QRN6PY0001: unsupported member call at 2..7"},
      {"xs.push(1)", "qrn_array_push(xs, 1, {S})"},
      {"u.push(1)", "QRN6PY0001: unsupported member call at 2..6"},
      {"m.filter(g)", "qrn_map_filter(m, (lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})"},
      {"xs.filter(g)", "qrn_array_filter(xs, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      {"u.filter(g)", "QRN6PY0001: unsupported member call at 2..8"},
      {"xs.reduce(0, g)", "qrn_array_reduce(xs, 0, (lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})"},
      {"xs.reduce(g)", "QRN6PY0001: unsupported member call at 3..9"},
      {"m.update(k, 0, g)", "qrn_map_update(m, k, 0, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      {"u.update(k, 0, g)", "QRN6PY0001: unsupported member call at 2..8"},
      {"j.get(\"k\")", "qrn_get(j, \"k\", {S})"},
      {"s.scalars()", "list(s)"},
      {"opt.okOr(e)", "qrn_option_ok_or(opt, e, {S})"},
      {"opt.okOrElse(g)", "qrn_option_ok_or_else(opt, (lambda : g()), {S})"},
      {"r.map(g)", "qrn_result_map(r, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      // The file methods, the JSON accessors and `length` report at the
      // member name; `write` and `at` get both spans, the member's first.
      {"u.write(x)", "qrn_file_write(u, x, {M}, {S})"},
      {"u.close()", "qrn_file_close(u, {M})"},
      {"u.read()", "qrn_file_read(u, {M})"},
      {"u.at(0)", "qrn_json_at(u, 0, {M}, {S})"},
      {"u.length()", "qrn_length(u, {M})"},
      {"u.asInt()", "qrn_json_as_int(u, {M})"},
      {"u.clear()", "qrn_clear(u, {S})"},
      {"m.insert(k, v)", "qrn_map_insert(m, k, v, {S})"},
      {"u.insert(k, v)", "QRN6PY0001: unsupported member call at 2..8"},
      {"u.remove(x)", "qrn_remove(u, x, {S})"},
      {"u.add(x)", "qrn_set_add(u, x, {S})"},
      {"u.atLeast(0)", "QRN6PY0001: unsupported member call at 2..9"},
  });
  expect_route(Route::Positional, {
      {"xs.map(g)", "(yield from qrn_array_map__co(xs, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S}))"},
      {"xs.sorted()", "qrn_array_sorted(xs, {S})"},
  }, true);
}

TEST(MutatingSpreadCalls, ClaimsSpreadCallsOfMutatingMethods) {
  expect_route(Route::MutatingSpread, {
      {"xs.push(1)", "declined"},
      {"xs.push(...ys)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(ys, (0, 11, 13))], [], "
       "{S}))(xs)"},
      // A name bound nowhere is declined; any other receiver is handled.
      {"nobody.add(...items)", "declined"},
      {"[1].add(...items)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(items, (0, 11, 16))], "
       "[], {S}))([1])"},
      {"m.insert(k: 1, ...rest)",
       "(lambda __qrn_call_recv: qrn_call_order_fault([1, rest], \"named arguments must follow spread arguments "
       "(§5)\", {S}))(m)"},
      {"xs.clear(...ys)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(ys, (0, 12, 14))], [], "
       "{S}))(xs)"},
      {"xs.remove(1, ...ys)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([1], [*qrn_spread_values(ys, (0, 16, 18))], [], "
       "{S}))(xs)"},
      {"xs.pop(...ys)", "declined"},
  });
}

// ---- the wrapper on its own

// A renderer that writes CALL(receiver, args...) and counts its calls.
struct Counting {
  int calls = 0;
  ReceiverRenderer renderer() {
    return [this](PyOut& out, Text receiver, std::span<const Text> args) {
      ++calls;
      out.plain("CALL(");
      receiver.write(out);
      for (const Text& a : args) {
        out.plain(", ");
        a.write(out);
      }
      out.plain(")");
    };
  }
};

std::string wrap(const BoundStaticArgs& bound, Counting& counting, const char* receiver = "R") {
  PyOut out;
  try {
    render_bound_receiver_static_call(out, receiver, bound, counting.renderer(), diag::Span{diag::FileId{0}, 1, 2});
  } catch (Stop& stop) {
    return describe(stop.error);
  }
  return out.take();
}

TEST(BoundReceiverCall, DirectReorderingAndReplacementForms) {
  struct WrapCase {
    const char* name;
    std::vector<std::string> values;
    std::vector<size_t> order;
    std::string want;
  };
  const WrapCase cases[] = {
      {"no parameters", {}, {}, "CALL(R)"},
      {"one argument, whatever its slot", {"a"}, {0}, "CALL(R, a)"},
      {"in parameter order", {"a", "b"}, {0, 1}, "CALL(R, a, b)"},
      {"two named backwards",
       {"t", "r"},
       {1, 0},
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: "
       "CALL(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0))(R, r, t)"},
      // The first argument in its own place does not avoid the lambda.
      {"a partial reordering",
       {"p", "q", "w"},
       {0, 2, 1},
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1, __qrn_call_arg_2: "
       "CALL(__qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_2, __qrn_call_arg_1))(R, p, w, q)"},
  };
  for (const WrapCase& c : cases) {
    Counting counting;
    EXPECT_EQ(wrap(bound_texts(c.values, c.order), counting), c.want) << c.name;
    EXPECT_EQ(counting.calls, 1) << c.name;
  }
  BoundStaticArgs replaced;
  replaced.replacement.emplace();
  replaced.replacement->code("qrn_call_order_fault([a], \"m\", (0, 1, 2))");
  Counting counting;
  EXPECT_EQ(wrap(replaced, counting), "(lambda __qrn_call_recv: qrn_call_order_fault([a], \"m\", (0, 1, 2)))(R)");
  EXPECT_EQ(counting.calls, 0);
  // The words inside a string literal of the replacement are no yield.
  replaced.replacement.emplace();
  replaced.replacement->code("qrn_call_order_fault([\"yield from\"], \"m\", (0, 1, 2))");
  EXPECT_EQ(wrap(replaced, counting), "(lambda __qrn_call_recv: qrn_call_order_fault([\"yield from\"], \"m\", (0, 1, "
                                      "2)))(R)");
  replaced.replacement.emplace();
  // A replacement holding `yield from` stays out of a lambda: a tuple runs
  // the receiver first.
  replaced.replacement->code("qrn_call_order_fault([(yield from f__co(host))], \"m\", (0, 1, 2))");
  EXPECT_EQ(wrap(replaced, counting), "(R, qrn_call_order_fault([(yield from f__co(host))], \"m\", (0, 1, 2)))[1]");
}

// Arguments that hold `yield from` stand outside the reordering lambda's
// body, so they are fine there.
TEST(BoundReceiverCall, CooperativeArgumentsStayOutsideTheLambda) {
  Counting counting;
  EXPECT_EQ(wrap(bound_texts({"(yield from f__co(host))", "b"}, {1, 0}), counting),
            "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: "
            "CALL(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0))(R, b, (yield from f__co(host)))");
}

}  // namespace
}  // namespace quarn::emit_py
