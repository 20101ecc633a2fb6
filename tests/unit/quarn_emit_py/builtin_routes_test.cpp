// The two entries the call dispatcher asks for builtin library calls: the
// member call's builtin routes in their order, and the higher-order
// builtins through an optional receiver. Each case is one call as a
// program's last expression (receivers' shapes: receiver_fixture.h); {S}
// in an expected text stands for the call's span.
#include <optional>
#include <string>

#include "quarn_emit_py/builtin_routes.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

// The span runs from 0 to the source's length in bytes, so it fits only a program that is the call
// alone: `s.trim()` gives S(0, 8). Spans inside the call are written out in the cases, such as (0,
// 11, 15) for a spread `rest`.
std::string with_span(std::string want, const std::string& source) {
  const std::string span = S(0, static_cast<uint32_t>(source.size()));
  // A wanted text can hold the mark several times, as in the two branches of an optional wrapper.
  // The search goes on after the span just put in, so inserted text is not scanned again; 3 is the
  // length of the mark.
  for (size_t at = want.find("{S}"); at != std::string::npos; at = want.find("{S}", at + span.size()))
    want.replace(at, 3, span);
  return want;
}

// `want` is compared with the whole outcome: the Python expression, the word "declined", or the
// error text. A refusal and a decline are different results, and a case must name the one it
// means.
struct Case {
  std::string source;
  std::string want;
};

// Builds a fixture of its own for each source, so state in the context cannot carry over from one
// case to the next.
std::string member_routes(const std::string& source, bool cooperative = false) {
  ReceiverFixture f(source, cooperative);
  return f.outcome([&](PyOut& out) {
    // The object goes in as an expression, not as text, which lets the routes tell `Math` from
    // `(Math)`: the first is a namespace, the second is declined. The span is the whole call's,
    // the one {S} stands for.
    return emit_member_builtin_routes(*f.member().object, f.method(), f.call().args, f.last().span, f.ctx,
                                      f.shapes(), adapter_callback, out);
  });
}

// The inner shape of an optional receiver, as the dispatcher would know
// it: the fixture's first shape of the name, none for an unshaped name.
std::string optional_routes(const std::string& source, bool cooperative = false) {
  ReceiverFixture f(source, cooperative);
  const auto& access = f.call().callee->kind.get<syntax::ExprKind::OptionalAccess>();
  // The key is the receiver as written, so a case needs a bare name: `xs?.map(g)` looks up "xs".
  // For a name with no entry the shape stays empty, and the route declines even a method that
  // other shapes have.
  const auto it = test_shapes().find(f.ctx.text(access.object->span));
  // `front()` needs an entry with at least one shape. Further shapes of the name play no part
  // here, whereas the member entry is handed the fixture's shapes as a whole.
  const std::optional<ReceiverShape> inner =
      it == test_shapes().end() ? std::nullopt : std::optional<ReceiverShape>(it->second.front());
  return f.outcome([&](PyOut& out) {
    return emit_optional_receiver_builtin_routes(*access.object, f.ctx.text(access.field.span), f.call().args,
                                                 f.last().span, inner, f.ctx, adapter_callback, out);
  });
}

// Named arguments are evaluated in the order written and then passed in parameter order. In the
// first case the lambda takes b = 2.5 as argument 0 and a = 1.0 as argument 1, and its body passes
// 1, then 0. The bit patterns are those two doubles in IEEE 754 form. `getOr` works the same way
// with the receiver as an extra first parameter, so `m` is evaluated before 9 and "kiwi".
TEST(MemberBuiltinRoutes, EachRouteInItsOrder) {
  // The spread into `push` still binds the receiver through a lambda, so `xs` is evaluated
  // although the fault call does not use it. The three lists of that call hold the positional
  // arguments before the spread, those from the spread on, and the named ones.
  const Case cases[] = {
      // namespaces first, by the written name, named arguments reordered
      {"Math.max(b: 2.5, a: 1.0)",
       "(lambda __qrn_call_arg_0, __qrn_call_arg_1: qrn_math_max(__qrn_call_arg_1, __qrn_call_arg_0, "
       "{S}))(qrn_f64_from_bits(0x4004000000000000), qrn_f64_from_bits(0x3ff0000000000000))"},
      {"Set.of(1, 2)",
       "qrn_set_of([1, 2], {S})"},
      {"Codec.zlibFixedCompress(b)",
       "QRN6PY0001: unsupported codec fixed zlib on the Python target at 0..26"},
      // not an identifier object: no namespace, and no receiver row
      {"(Math).max(1, 2)",
       "declined"},
      // read-only, higher-order, spread into a mutating method
      {"s.trim()",
       "qrn_string_trim(s, {S})"},
      {"m.getOr(default: 9, k: \"kiwi\")",
       "(lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1: qrn_map_get_or(__qrn_call_recv, "
       "__qrn_call_arg_1, __qrn_call_arg_0, {S}))(m, 9, \"kiwi\")"},
      {"xs.sortedBy(g)",
       "qrn_array_sorted_by(xs, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})"},
      {"xs.push(...rest)",
       "(lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(rest, (0, 11, 15))], "
       "[], {S}))(xs)"},
      // a name no builtin has, and a template receiver
      {"u.frobnicate(1)",
       "declined"},
      {"t.length()",
       "QRN6PY0001: unsupported member call at 0..10"},
  };
  for (const Case& c : cases) EXPECT_EQ(member_routes(c.source), with_span(c.want, c.source)) << c.source;
}

// The wrapper binds the receiver once to `__qrn_obj` and goes one of three ways: None stays None,
// a Some is opened through `.value` and its result wrapped again, and a bare value is used
// directly. The call's text stands in both of the last two branches, but Python runs just one of
// them, so arguments are evaluated once, or not at all for None.
TEST(OptionalBuiltinRoutes, HigherOrderRowsByInnerShape) {
  // Two things vary by row. `sort`, `sortBy` and `update` wrap their result with
  // `qrn_wrap_optional_unit`, the other rows with `qrn_wrap_optional`. The callback adapter has
  // one parameter for an array's `map`, two for a map's `filter` and none for `okOrElse`. In the
  // named `update`, argument 1 is `f` and argument 2 is `initial`, so the body passes 0, 2, 1 to
  // reach the order k, initial, f.
  const Case cases[] = {
      {"xs?.map(g)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_array_map(__qrn_obj.value, "
       "(lambda __qrn_cb_0: g(__qrn_cb_0)), {S})) if isinstance(__qrn_obj, Some) else qrn_array_map(__qrn_obj, "
       "(lambda __qrn_cb_0: g(__qrn_cb_0)), {S})))(xs)"},
      {"m?.filter(g)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_map_filter(__qrn_obj.value, "
       "(lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})) if isinstance(__qrn_obj, Some) else "
       "qrn_map_filter(__qrn_obj, (lambda __qrn_cb_0, __qrn_cb_1: g(__qrn_cb_0, __qrn_cb_1)), {S})))(m)"},
      {"opt?.okOrElse(g)",
       "(lambda __qrn_obj: None if __qrn_obj is None else "
       "(qrn_wrap_optional(qrn_option_ok_or_else(__qrn_obj.value, (lambda : g()), {S})) if isinstance(__qrn_obj, "
       "Some) else qrn_option_ok_or_else(__qrn_obj, (lambda : g()), {S})))(opt)"},
      {"opt?.okOr(e)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_option_ok_or(__qrn_obj.value, e, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_option_ok_or(__qrn_obj, e, {S})))(opt)"},
      {"xs?.sort()",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_array_sort(__qrn_obj.value, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_array_sort(__qrn_obj, {S})))(xs)"},
      {"xs?.sorted()",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_array_sorted(__qrn_obj.value, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_array_sorted(__qrn_obj, {S})))(xs)"},
      {"m?.update(k, f: g, initial: 0)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit((lambda __qrn_call_recv, "
       "__qrn_call_arg_0, __qrn_call_arg_1, __qrn_call_arg_2: qrn_map_update(__qrn_call_recv, __qrn_call_arg_0, "
       "__qrn_call_arg_2, __qrn_call_arg_1, {S}))(__qrn_obj.value, k, (lambda __qrn_cb_0: g(__qrn_cb_0)), 0)) if "
       "isinstance(__qrn_obj, Some) else (lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1, "
       "__qrn_call_arg_2: qrn_map_update(__qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_2, __qrn_call_arg_1, "
       "{S}))(__qrn_obj, k, (lambda __qrn_cb_0: g(__qrn_cb_0)), 0)))(m)"},
      // binder faults and the spread policy
      {"xs?.map(g, h)",
       "QRN6PY0001: unsupported call argument shape at 11..12"},
      {"xs?.sortBy(...gs)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit((lambda __qrn_call_recv: "
       "qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(gs, (0, 14, 16))], [], {S}))(__qrn_obj.value)) "
       "if isinstance(__qrn_obj, Some) else (lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], "
       "[*qrn_spread_values(gs, (0, 14, 16))], [], {S}))(__qrn_obj)))(xs)"},
      // a shape without the method, no known shape
      {"opt?.filter(g)",
       "declined"},
      {"u?.map(g)",
       "declined"},
  };
  // The shape decides before the arguments do: `opt?.filter(g)` is declined though `m?.filter(g)`
  // is written, while `xs?.map(g, h)`, whose method is known, is an error at the extra argument,
  // 11..12.
  for (const Case& c : cases) EXPECT_EQ(optional_routes(c.source), with_span(c.want, c.source)) << c.source;
}

// The String and Array methods of their own tables, then the read-only
// rows of the other shapes; a method of another shape's row declines.
TEST(OptionalBuiltinRoutes, ReadOnlyRowsByInnerShape) {
  // A known method whose arguments do not fit is an error, not a decline: `m?.get(k, v)` fails at
  // the extra `v`, 10..11, and `split` at its second `sep`, 17..20. `qrn_json_at` takes the call's
  // span twice, so its text has four marks over the two branches. `push` gets the unit wrapper,
  // and a spread into it is written like the one into `sortBy`.
  const Case cases[] = {
      {"s?.trim()",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_string_trim(__qrn_obj.value, {S})) "
       "if isinstance(__qrn_obj, Some) else qrn_string_trim(__qrn_obj, {S})))(s)"},
      {"m?.get(k)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_get(__qrn_obj.value, k, {S})) if "
       "isinstance(__qrn_obj, Some) else qrn_get(__qrn_obj, k, {S})))(m)"},
      {"m?.getOr(default: d, k: k)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional((lambda __qrn_call_recv, "
       "__qrn_call_arg_0, __qrn_call_arg_1: qrn_map_get_or(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, "
       "{S}))(__qrn_obj.value, d, k)) if isinstance(__qrn_obj, Some) else (lambda __qrn_call_recv, __qrn_call_arg_0, "
       "__qrn_call_arg_1: qrn_map_get_or(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, {S}))(__qrn_obj, d, "
       "k)))(m)"},
      {"xs?.slice(0, 2)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_array_slice(__qrn_obj.value, 0, 2, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_array_slice(__qrn_obj, 0, 2, {S})))(xs)"},
      {"xs?.push(x)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_array_push(__qrn_obj.value, x, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_array_push(__qrn_obj, x, {S})))(xs)"},
      {"xs?.push(...rest)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit((lambda __qrn_call_recv: "
       "qrn_nonvariadic_static_spread_call([], [*qrn_spread_values(rest, (0, 12, 16))], [], {S}))(__qrn_obj.value)) "
       "if isinstance(__qrn_obj, Some) else (lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([], "
       "[*qrn_spread_values(rest, (0, 12, 16))], [], {S}))(__qrn_obj)))(xs)"},
      {"s?.codePointAt(0)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_string_code_point_at("
       "__qrn_obj.value, 0, {S})) if isinstance(__qrn_obj, Some) else qrn_string_code_point_at(__qrn_obj, 0, "
       "{S})))(s)"},
      {"j?.at(0)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_json_at(__qrn_obj.value, 0, {S}, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_json_at(__qrn_obj, 0, {S}, {S})))(j)"},
      {"b?.toArray()",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_to_array(__qrn_obj.value, {S})) if "
       "isinstance(__qrn_obj, Some) else qrn_to_array(__qrn_obj, {S})))(b)"},
      // binder faults
      {"m?.get(k, v)",
       "QRN6PY0001: unsupported call argument shape at 10..11"},
      {"s?.split(sep: x, sep: x)",
       "QRN6PY0001: unsupported call argument shape at 17..20"},
      // rows of other shapes, shapes without rows, no known shape
      {"s?.length()",
       "declined"},
      {"xs?.length()",
       "declined"},
      {"b?.kind()",
       "declined"},
      {"s?.get(0)",
       "declined"},
      {"t?.trim()",
       "declined"},
      {"bb?.get(0)",
       "declined"},
      {"u?.trim()",
       "declined"},
  };
  for (const Case& c : cases) EXPECT_EQ(optional_routes(c.source), with_span(c.want, c.source)) << c.source;
}

// In Python a lambda that holds `yield from` is a generator function. Calling it just makes the
// generator, so an outer `yield from` has to run it and take its result; without that, a generator
// object would stand where a value is expected. Inside, `yield from ()` yields nothing, and `[1]`
// picks the tuple's second item, the real value.
TEST(OptionalBuiltinRoutes, CooperativeCode) {
  // What decides the form is whether something inside must be driven. `sortBy`, `update` and `map`
  // take a callback and go to the `__co` routines; `sort` and `okOr` have none and keep the plain
  // wrapper. In `xs?.push([x].map(g))` the outer routine stays `qrn_array_push` and the argument
  // alone is driven, with the inner call's own span, (0, 9, 19).
  const Case cases[] = {
      {"xs?.sortBy(g)",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional_u"
       "nit((yield from qrn_array_sort_by__co(__qrn_obj.value, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S}))) if"
       " "
       "isinstance(__qrn_obj, Some) else (yield from qrn_array_sort_by__co(__qrn_obj, (lambda __qrn_cb_0: g("
       "__qrn_cb_0)), {S}))))[1])(xs))"},
      {"m?.update(k, 0, g)",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional_u"
       "nit((yield from qrn_map_update__co(__qrn_obj.value, k, 0, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S})))"
       " if "
       "isinstance(__qrn_obj, Some) else (yield from qrn_map_update__co(__qrn_obj, k, 0, (lambda __qrn_cb_0:"
       " g(__qrn_cb_0)), {S}))))[1])(m))"},
      {"xs?.sort()",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_array_sort(__qrn_obj.value, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_array_sort(__qrn_obj, {S})))(xs)"},
      {"xs?.map(g)",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional(("
       "yield from qrn_array_map__co(__qrn_obj.value, (lambda __qrn_cb_0: g(__qrn_cb_0)), {S}))) if "
       "isinstance(__qrn_obj, Some) else (yield from qrn_array_map__co(__qrn_obj, (lambda __qrn_cb_0: g(__qr"
       "n_cb_0)), {S}))))[1])(xs))"},
      {"opt?.okOr(e)",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_option_ok_or(__qrn_obj.value, e, "
       "{S})) if isinstance(__qrn_obj, Some) else qrn_option_ok_or(__qrn_obj, e, {S})))(opt)"},
      // an argument holding a cooperative call makes the wrapper a driven
      // generator; one in a string literal is text
      {"xs?.push([x].map(g))",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional_u"
       "nit(qrn_array_push(__qrn_obj.value, (yield from qrn_array_map__co([x], g, (0, 9, 19))), {S})) if "
       "isinstance(__qrn_obj, Some) else qrn_array_push(__qrn_obj, (yield from qrn_array_map__co([x], g, (0,"
       " 9, 19))), {S})))[1])(xs))"},
      {"xs?.indexOf([x].map(g))",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional(q"
       "rn_array_index_of(__qrn_obj.value, (yield from qrn_array_map__co([x], g, (0, 12, 22))), {S})) if "
       "isinstance(__qrn_obj, Some) else qrn_array_index_of(__qrn_obj, (yield from qrn_array_map__co([x], g,"
       " (0, 12, 22))), {S})))[1])(xs))"},
      {"m?.get([x].map(g))",
       "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional(q"
       "rn_get(__qrn_obj.value, (yield from qrn_array_map__co([x], g, (0, 7, 17))), {S})) if "
       "isinstance(__qrn_obj, Some) else qrn_get(__qrn_obj, (yield from qrn_array_map__co([x], g, (0, 7, 17)"
       ")), {S})))[1])(m))"},
      {"xs?.push(\"(yield from g)\")",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_array_push(__qrn_obj.value, "
       "\"(yield from g)\", {S})) if isinstance(__qrn_obj, Some) else qrn_array_push(__qrn_obj, \"(yield from g)\", "
       "{S})))(xs)"},
  };
  // `xs?.sort()` and `xs?.map(g)` also appear in the higher-order test without the flag: the first
  // has the same text there, the second has no generators.
  for (const Case& c : cases) EXPECT_EQ(optional_routes(c.source, true), with_span(c.want, c.source)) << c.source;
}

}  // namespace
}  // namespace quarn::emit_py
