// Builtin methods through an optional receiver: the value and unit forms,
// the `yield from` scanner that guards them, and the renderers a dispatcher
// is handed for an inner shape and a method.
#include <string>
#include <vector>

#include "quarn_emit_py/optional_calls.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

// Checks the Python text written for a builtin method called through an optional receiver. A
// fixture parses the source, the value or unit writer gets its receiver with bound argument texts,
// and a renderer fills in the call once for the Some branch and once for the bare value. Later
// tests take the renderer from the lookup by inner shape, then emit whole programs so that the
// dispatcher picks the route itself. A renderer may keep a pointer to a context and read its
// cooperative flag when it runs, so that context must outlive it. This span shows up in expected
// texts as (0, 12, 30).
const diag::Span kSpan{diag::FileId{0}, 12, 30};

// The form on the receiver expression of `source` (its last expression),
// with `renderer`; its text or the error.
std::string optional_form(const std::string& source, const BoundStaticArgs& bound, const ReceiverRenderer& renderer,
                          bool unit, bool cooperative = false) {
  // The writer gets this fixture's context, which is not the one a renderer may hold. A test can
  // leave the flag off here, turn it on in the renderer's context and still get a driven wrapper
  // in the unit form, because the choice there follows from the branch texts.
  ReceiverFixture f(source, cooperative);
  PyOut out;
  try {
    if (unit)
      render_optional_receiver_unit_call(f.last(), bound, f.ctx, renderer, out);
    else
      render_optional_receiver_static_call(f.last(), bound, f.ctx, renderer, out);
  } catch (Stop& stop) {
    // A Stop becomes the returned text, so an expected error is compared just like expected
    // output. Whatever was already in out is dropped with it.
    return describe(stop.error);
  }
  return out.take();
}

// Picks a renderer by hand, without the lookup that the dispatcher uses. The two tables keyed by
// shape are searched first and the first match wins. A method found in neither falls through to
// the Array rows.
ReceiverRenderer row_renderer(ReceiverShape inner, std::string_view method, const Ctx* live = nullptr) {
  // The row is bound by reference because the renderer keeps the address of its form. The address
  // of a copy made by the loop would dangle by the time the renderer ran.
  for (const MethodRow& r : optional_method_table())
    if (r.shape == inner && r.name == method) return RowRenderer{&r.form, kSpan};
  // Callback rows are the ones that receive live. They read its cooperative flag at render time to
  // choose between a helper and its __co twin, so a test can flip the flag between two calls.
  for (const MethodRow& r : callback_method_table())
    if (r.shape == inner && r.name == method) return RowRenderer{&r.form, kSpan, {}, false, live};
  // This search goes by name alone, so inner plays no part in it. The result is dereferenced at
  // once, which makes it a precondition that the method has a row in one of the three places.
  const MethodRow* r = array_method_row(method);
  return RowRenderer{&r->form, kSpan};
}

// Compares the whole expression. The receiver is the argument of an outer lambda, so it is
// evaluated once however many times __qrn_obj is read inside. None gives None, a Some has the call
// made on its value and the result wrapped, and anything else is taken as the bare value and
// called directly with no wrapping.
TEST(OptionalReceiverCalls, ValueForm) {
  // values holds the argument texts by parameter position, while order lists those positions in
  // the order the arguments were written and must be evaluated. The two have the same length, and
  // both are empty for a call without arguments.
  struct Case {
    const char* name;
    ReceiverShape inner;
    const char* method;
    std::vector<std::string> values;
    std::vector<size_t> order;
    std::string want;
  };
  // For slice, values {st, en} with order {1, 0} means that parameter 1 was written first. The
  // inner lambda is therefore called with en, st, so Python evaluates them in source order, and
  // its body passes __qrn_call_arg_1 and then __qrn_call_arg_0 to restore start, end. An order
  // that already matches the parameters needs no such lambda.
  const Case cases[] = {
      {"no arguments: two plain calls, the receiver once at the end",
       ReceiverShape::JSONValue,
       "kind",
       {},
       {},
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_json_kind(__qrn_obj.value, "
       "(0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_json_kind(__qrn_obj, (0, 12, 30))))(j)"},
      {"`end` named before `start`: the reordering form in each branch",
       ReceiverShape::Bytes,
       "slice",
       {"st", "en"},
       {1, 0},
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional((lambda __qrn_call_recv, "
       "__qrn_call_arg_0, __qrn_call_arg_1: qrn_bytes_slice(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, "
       "(0, 12, 30)))(__qrn_obj.value, en, st)) if isinstance(__qrn_obj, Some) else (lambda __qrn_call_recv, "
       "__qrn_call_arg_0, __qrn_call_arg_1: qrn_bytes_slice(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_0, "
       "(0, 12, 30)))(__qrn_obj, en, st)))(j)"},
      {"a single named argument stays direct",
       ReceiverShape::Map,
       "get",
       {"k"},
       {0},
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_get(__qrn_obj.value, k, "
       "(0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_get(__qrn_obj, k, (0, 12, 30))))(j)"},
      {"the span twice",
       ReceiverShape::JSONValue,
       "at",
       {"0"},
       {0},
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_json_at(__qrn_obj.value, 0, "
       "(0, 12, 30), (0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_json_at(__qrn_obj, 0, (0, 12, 30), "
       "(0, 12, 30))))(j)"},
  };
  // The source is the single name j, which makes it the last expression and so the receiver. The
  // case name is printed because the long expected texts are hard to tell apart in a failure.
  for (const Case& c : cases)
    EXPECT_EQ(optional_form("j", bound_texts(c.values, c.order), row_renderer(c.inner, c.method), false), c.want)
        << c.name;
}

// When the bound arguments carry a replacement text, that text takes the place of the call in both
// branches and the renderer is not asked. It sits in a lambda that takes the receiver as
// __qrn_call_recv, although the text does not use that name.
TEST(OptionalReceiverCalls, ReplacementFormInEachBranch) {
  BoundStaticArgs replaced;
  // The replacement is an optional and starts empty. It has to be filled before the arrow on the
  // next line may reach the buffer inside it.
  replaced.replacement.emplace();
  replaced.replacement->code("qrn_call_order_fault([a, b], \"m\", (0, 1, 2))");
  // One counter runs through the whole test, so the expected numbers are running totals and the
  // checks cannot be reordered freely.
  int calls = 0;
  // Ignores the receiver and the arguments and writes a fixed word, which leaves just the writer's
  // own frame in the expected text.
  const ReceiverRenderer counting = [&](PyOut& out, Text, std::span<const Text>) {
    ++calls;
    out.plain("CALL");
  };
  EXPECT_EQ(optional_form("opt", replaced, counting, false),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional((lambda __qrn_call_recv: "
            "qrn_call_order_fault([a, b], \"m\", (0, 1, 2)))(__qrn_obj.value)) if isinstance(__qrn_obj, Some) else "
            "(lambda __qrn_call_recv: qrn_call_order_fault([a, b], \"m\", (0, 1, 2)))(__qrn_obj)))(opt)");
  // Still zero, as both branches took the replacement text.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(optional_form("opt", bound_texts({"a"}, {0}), counting, false),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(CALL) if isinstance(__qrn_obj, "
            "Some) else CALL))(opt)");
  // One call for the Some branch and one for the bare value. A renderer must therefore be able to
  // run twice for a single source call.
  EXPECT_EQ(calls, 2);
  // A receiver that does not render: its error, and no renderer call.
  EXPECT_EQ(optional_form("(9223372036854775808)", bound_texts({"a"}, {0}), counting, false),
            "QRN6PY0002: malformed integer at 1..20");
  // The total has not moved, so the receiver's error came before either branch was rendered.
  EXPECT_EQ(calls, 2);
}

// The unit form differs from the value form in its Some branch, where the wrapper is
// qrn_wrap_optional_unit. The test also shows that one renderer setup gives plain calls or driven
// ones depending on the flag in live.ctx at the time of rendering.
TEST(OptionalReceiverCalls, UnitForm) {
  // Declared before the renderers that hold a pointer to its context, and alive until the test
  // ends. It is separate from the fixture that optional_form builds for each call.
  ReceiverFixture live("m");
  const BoundStaticArgs update = bound_texts({"k", "i", "g"}, {0, 1, 2});
  // The order {0, 1, 2} matches the parameters, so k, i and g go straight into the call and no
  // inner lambda is written.
  EXPECT_EQ(optional_form("m", update, row_renderer(ReceiverShape::Map, "update", &live.ctx), true),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_map_update("
            "__qrn_obj.value, k, i, g, (0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_map_update(__qrn_obj, "
            "k, i, g, (0, 12, 30))))(m)");
  // Named out of order: the reordering form, once per branch.
  EXPECT_EQ(optional_form("m", bound_texts({"k", "i", "g"}, {2, 0, 1}),
                          row_renderer(ReceiverShape::Map, "update", &live.ctx), true),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit((lambda __qrn_call_recv, "
            "__qrn_call_arg_0, __qrn_call_arg_1, __qrn_call_arg_2: qrn_map_update(__qrn_call_recv, __qrn_call_arg_1, "
            "__qrn_call_arg_2, __qrn_call_arg_0, (0, 12, 30)))(__qrn_obj.value, g, k, i)) if isinstance(__qrn_obj, "
            "Some) else (lambda __qrn_call_recv, __qrn_call_arg_0, __qrn_call_arg_1, __qrn_call_arg_2: "
            "qrn_map_update(__qrn_call_recv, __qrn_call_arg_1, __qrn_call_arg_2, __qrn_call_arg_0, (0, 12, 30)))("
            "__qrn_obj, g, k, i)))(m)");
  // In cooperative code the callback methods' twins make the wrapper a
  // generator, driven for its value; `sort` has no twin.
  live.ctx.cooperative_yields = true;
  // A lambda that holds a yield returns a generator when called. The outer yield from runs that
  // generator and gives its return value. Inside, yield from () yields nothing but makes the
  // lambda a generator whichever branch is taken; the pair it sits in is indexed with [1] to get
  // back to the real result.
  EXPECT_EQ(optional_form("xs", bound_texts({"g"}, {0}), row_renderer(ReceiverShape::Array, "sortBy", &live.ctx), true),
            "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional_unit("
              "(yield from qrn_array_sort_by__co(__qrn_obj.value, g, (0, 12, 30)))) if "
              "isinstance(__qrn_obj, Some) else "
              "(yield from qrn_array_sort_by__co(__qrn_obj, g, (0, 12, 30)))))[1])(xs))");
  // The same arguments as in the first check of this test. What changed is the flag in live.ctx,
  // and with it the helper's name and the driven wrapper.
  EXPECT_EQ(optional_form("m", update, row_renderer(ReceiverShape::Map, "update", &live.ctx), true),
            "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional_unit("
              "(yield from qrn_map_update__co(__qrn_obj.value, k, i, g, (0, 12, 30)))) if "
              "isinstance(__qrn_obj, Some) else "
              "(yield from qrn_map_update__co(__qrn_obj, k, i, g, (0, 12, 30)))))[1])(m))");
  // No yield from appears in either branch text, so the wrapper stays an ordinary lambda. The call
  // also has no arguments, which leaves the receiver and the span.
  EXPECT_EQ(optional_form("xs", bound_texts({}, {}), row_renderer(ReceiverShape::Array, "sort"), true),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional_unit(qrn_array_sort(__qrn_obj.value, "
            "(0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_array_sort(__qrn_obj, (0, 12, 30))))(xs)");
}

// Which branch texts hold `yield from`: only text outside string literals
// counts, and only the branches are asked.
TEST(OptionalReceiverCalls, UnitFormScansTheBranchesOnly) {
  // Made without a context, so that the yield from in these cases comes from an argument text and
  // not from the method's own helper.
  const ReceiverRenderer plain = row_renderer(ReceiverShape::Map, "update");
  // Puts the probed text in the first argument and keeps the other two harmless. The text is
  // Python as already rendered, not source to be parsed.
  const auto unit = [&](const char* key) {
    return optional_form("m", bound_texts({key, "0", "g"}, {0, 1, 2}), plain, true);
  };
  // Asks merely that the writer does not refuse the text. These three checks do not look at the
  // form it chose.
  EXPECT_EQ(unit("\"yield from\"").find("unsupported"), std::string::npos);
  EXPECT_EQ(unit("\"say \\\"yield from\\\"\"").find("unsupported"), std::string::npos);
  // The two backslashes in the Python text are one escaped backslash, so the next quote closes the
  // first string. The words then sit inside the second string.
  EXPECT_EQ(unit("\"ends in \\\\\" + \"yield from\"").find("unsupported"), std::string::npos);
  // A `yield from` of the wrapper's own or only a nested lambda's: the
  // empty `yield from` makes the wrapper a generator either way.
  const std::string driven = "(yield from (lambda __qrn_obj: ((yield from ()), ";
  // Only the opening is compared, since it already tells the driven wrapper from the plain one.
  EXPECT_EQ(unit("(yield from f__co(host))").substr(0, driven.size()), driven);
  EXPECT_EQ(unit("(lambda: (yield from f__co(host)))").substr(0, driven.size()), driven);
}

// The value form follows the same scheme as the unit form when a callback method has a twin, with
// qrn_wrap_optional around the driven call. Here the writer's own context is cooperative too.
TEST(OptionalReceiverCalls, CooperativeValueFormIsDriven) {
  // The renderer reads the flag from this fixture. The last argument of optional_form sets it
  // separately for the writer's fixture, so both sides agree.
  ReceiverFixture live("xs", true);
  EXPECT_EQ(optional_form("xs", bound_texts({"g"}, {0}), row_renderer(ReceiverShape::Array, "map", &live.ctx), false,
                          true),
            "(yield from (lambda __qrn_obj: ((yield from ()), None if __qrn_obj is None else (qrn_wrap_optional("
            "(yield from qrn_array_map__co(__qrn_obj.value, g, (0, 12, 30)))) if isinstance(__qrn_obj, Some) else "
            "(yield from qrn_array_map__co(__qrn_obj, g, (0, 12, 30)))))[1])(xs))");
  // Without a yield the value form is written in cooperative code too.
  EXPECT_EQ(optional_form("opt", bound_texts({"e"}, {0}), row_renderer(ReceiverShape::Option, "okOr"), false, true),
            "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_option_ok_or(__qrn_obj.value, "
            "e, (0, 12, 30))) if isinstance(__qrn_obj, Some) else qrn_option_ok_or(__qrn_obj, e, (0, 12, 30))))(opt)");
}

// The scanner looks for the exact words, with one blank between them, wherever no string literal
// is open. A literal is closed by the same kind of quote that opened it, and a backslash inside it
// takes the next character along. A literal left open hides everything up to the end of the text.
TEST(OptionalReceiverCalls, YieldFromScanner) {
  struct Case {
    const char* text;
    bool want;
  };
  // Triple quotes need no rule of their own. In the last case the first two quotes open and close
  // an empty string, the third opens one that holds x, the fourth closes it, and the last two form
  // another empty string, so the words after them count.
  const Case cases[] = {
      {"", false},
      {"yield fro", false},
      {"yield from", true},
      {"(yield from f())", true},
      {"xyield fromx", true},  // no word boundary needed
      {"yield  from", false},
      {"yield\nfrom", false},
      {"\"yield from\"", false},
      {"'yield from'", false},
      {"\"it's\" + (yield from f())", true},  // a single quote inside a double-quoted string opens nothing
      {"\"a\\\"yield from\"", false},          // an escaped quote does not close the string
      {"\"a\\\\\"yield from", true},           // an escaped backslash does not escape the quote
      {"\"\"yield from", true},                // right after a closed string
      {"r\"\\\" yield from", false},           // a prefix is an ordinary character; the string stays open
      {"\"unclosed yield from", false},
      {"'''x''' yield from", true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_yield_from_outside_strings(c.text), c.want) << c.text;
}

// Checks the lookup that gives the dispatcher a plan for an inner shape and a method name. A plan
// holds the table row, whether the result is a unit, and a renderer ready to run; an empty answer
// means that this pair has no optional form.
TEST(OptionalReceiverCalls, RenderersByInnerShape) {
  ReceiverFixture f("x");
  // params is the row's parameter names joined by blanks, so an empty string means a method
  // without arguments, which is not the same as null. form is the row's raw template, in which R
  // stands where the receiver goes and S where the span goes.
  struct Case {
    ReceiverShape inner;
    const char* method;
    const char* params;  // null: no renderer
    bool unit;
    const char* form;
  };
  // The rows at the end pair known names with the wrong shape: okOr has a row for Option but not
  // for Result, and kind is a JSONValue method that Bytes lacks. A match on the name alone would
  // wrongly give them a plan.
  const Case cases[] = {
      {ReceiverShape::Map, "get", "k", false, "qrn_get(R, k, S)"},
      {ReceiverShape::Map, "getOr", "k default", false, "qrn_map_get_or(R, k, default, S)"},
      {ReceiverShape::Bytes, "get", "index", false, "qrn_get(R, index, S)"},
      {ReceiverShape::JSONValue, "get", "key", false, "qrn_get(R, key, S)"},
      {ReceiverShape::JSONValue, "at", "index", false, "qrn_json_at(R, index, S, S)"},
      {ReceiverShape::String, "codePointAt", "i", false, "qrn_string_code_point_at(R, i, S)"},
      {ReceiverShape::Bytes, "toArray", "", false, "qrn_to_array(R, S)"},
      {ReceiverShape::Array, "map", "f", false, "qrn_array_map(R, f, S)"},
      {ReceiverShape::Map, "filter", "f", false, "qrn_map_filter(R, f, S)"},
      {ReceiverShape::Option, "okOr", "error", false, "qrn_option_ok_or(R, error, S)"},
      {ReceiverShape::Array, "reduce", "initial f", false, "qrn_array_reduce(R, initial, f, S)"},
      {ReceiverShape::Array, "sorted", "", false, "qrn_array_sorted(R, S)"},
      {ReceiverShape::Array, "sort", "", true, "qrn_array_sort(R, S)"},
      {ReceiverShape::Array, "sortBy", "f", true, "qrn_array_sort_by(R, f, S)"},
      {ReceiverShape::Array, "retain", "f", true, "qrn_array_retain(R, f, S)"},
      {ReceiverShape::Map, "update", "k initial f", true, "qrn_map_update(R, k, initial, f, S)"},
      {ReceiverShape::String, "trim", "", false, "qrn_string_trim(R, S)"},
      {ReceiverShape::String, "slice", "start end", false, "qrn_string_slice(R, start, end, S)"},
      {ReceiverShape::Array, "push", "x", true, "qrn_array_push(R, x, S)"},
      {ReceiverShape::Array, "get", "i", false, "qrn_get(R, i, S)"},
      {ReceiverShape::Bytes, "slice", "start end", false, "qrn_bytes_slice(R, start, end, S)"},
      {ReceiverShape::String, "length", nullptr, false, nullptr},
      {ReceiverShape::Template, "trim", nullptr, false, nullptr},
      {ReceiverShape::Bytes, "kind", nullptr, false, nullptr},
      {ReceiverShape::Map, "keys", nullptr, false, nullptr},
      {ReceiverShape::Option, "filter", nullptr, false, nullptr},
      {ReceiverShape::String, "get", nullptr, false, nullptr},
      {ReceiverShape::Result, "okOr", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<OptionalCallPlan> plan = optional_receiver_builtin(c.inner, c.method, kSpan, f.ctx);
    // ASSERT leaves the test on a mismatch, which the lines below rely on: they read through plan
    // and compare with params and form, and those are null where no plan is expected.
    ASSERT_EQ(plan.has_value(), c.params != nullptr) << c.method;
    if (!plan) continue;
    std::string params;
    // The blank goes before each name but the first, so k and default become "k default" with
    // nothing trailing.
    for (std::string_view p : plan->row->params) params += (params.empty() ? "" : " ") + std::string(p);
    EXPECT_EQ(params, c.params) << c.method;
    EXPECT_EQ(plan->unit, c.unit) << c.method;
    EXPECT_EQ(plan->row->form.text, c.form) << c.method;
  }
  // The higher-order renderers read the flag when they run, not when they
  // are made.
  const std::optional<OptionalCallPlan> map = optional_receiver_builtin(ReceiverShape::Option, "map", kSpan, f.ctx);
  // The plan is dereferenced below, so a missing one must end the test here.
  ASSERT_TRUE(map);
  // Set after the plan was made. The __co name expected below can appear only if the renderer kept
  // the context itself and not a copy of its flag.
  f.ctx.cooperative_yields = true;
  PyOut out;
  const std::vector<Text> args = {"g"};
  map->renderer(out, "__qrn_obj.value", args);
  EXPECT_EQ(out.text(), "(yield from qrn_option_map__co(__qrn_obj.value, g, (0, 12, 30)))");
  EXPECT_EQ(map->row->callback, (std::optional<std::pair<size_t, size_t>>{{0, 1}}));
}

// The dispatcher's routes for `recv?.m(args)` in a whole program: a
// function in a record field, the builtins by the shape inside the option,
// and "call target" at the callee for anything else.
TEST(OptionalReceiverCalls, DispatchRoutes) {
  // want is searched for inside the output, so a row can pin one piece and ignore the rest of the
  // program. Error texts go through the same search.
  struct Row {
    const char* name;
    std::string source;
    std::string want;  // a piece of the program, or the whole error
  };
  // This line is 42 characters long with its newline. With the 8 of "let b = " the call starts at
  // 50, which is where the spans of the rows built on it come from.
  const std::string arr = "let xs: Option<Array<int>> = Some([2, 1])\n";
  // A refused target is reported at the callee and not at the whole call: xs?.nosuch is 10
  // characters, hence 50..60 without the brackets. A surplus argument is reported at itself, so
  // with two callbacks the range 68..76 covers the second one.
  const Row rows[] = {
      {"record field", "let cfg = Some({ onDone: (n) => n + 1 })\nlet a = cfg?.onDone(1)\n",
       "(lambda __qrn_obj: None if __qrn_obj is None else (qrn_wrap_optional(qrn_call(qrn_member(__qrn_obj.value, "
       "\"_q_6f6e446f6e65\", \"onDone\", (0, 49, 63)), (1,), {}, (0, 49, 63))) if isinstance(__qrn_obj, Some) else "
       "qrn_call(qrn_member(__qrn_obj, \"_q_6f6e446f6e65\", \"onDone\", (0, 49, 63)), (1,), {}, (0, 49, "
       "63))))(_q_636667)"},
      {"unit form", arr + "let b = xs?.sort()\n", "(qrn_wrap_optional_unit(qrn_array_sort(__qrn_obj.value, (0, 50, 60)))"},
      {"named callback", arr + "let b = xs?.map(f: (x) => x)\n", "qrn_array_map(__qrn_obj.value, (lambda _q_78: (host.call_depth < 1000 or host.call_depth_fault((0, 61, 69))) and "
       "(_q_78))"},
      {"callback of arity 0", "let o: Option<Option<int>> = Some(None)\nlet c = o?.okOrElse(() => \"n\")\n",
       "qrn_option_ok_or_else(__qrn_obj.value, (lambda : (host.call_depth < 1000 or host.call_depth_fault((0, 60, 69))) "
       "and (\"n\"))"},
      {"two callbacks", arr + "let b = xs?.map((x) => x, (y) => y)\n",
       "QRN6PY0001: unsupported call argument shape at 68..76"},
      {"no such method", arr + "let b = xs?.nosuch()\n", "QRN6PY0001: unsupported call target at 50..60"},
      {"read-only method", "let s: Option<string> = Some(\" a \")\nlet t = s?.trim()\n",
       "(qrn_wrap_optional(qrn_string_trim(__qrn_obj.value, (0, 44, 53))) if isinstance(__qrn_obj, Some) else "
       "qrn_string_trim(__qrn_obj, (0, 44, 53))))(_q_73)"},
      {"read-only row of a Some value's map", "let m = Some(map { \"a\": 1 })\nlet v = m?.getOr(\"z\", 7)\n",
       "qrn_map_get_or(__qrn_obj.value, \"z\", 7, "},
      {"a method of another shape", "let s: Option<string> = Some(\"a\")\nlet n = s?.length()\n",
       "QRN6PY0001: unsupported call target at 42..51"},
      {"inner shape of a Some value", "let xs = Some([1])\nlet b = xs?.map((x) => x)\n",
       "qrn_array_map(__qrn_obj.value, "},
      {"inner shape of a function's declared option",
       "function f() -> Option<Array<int>> { None }\nlet b = f()?.sorted()\n", "qrn_array_sorted(__qrn_obj.value, "},
      {"unknown inner shape", "let xs = [1]\nlet b = xs?.map((x) => x)\n",
       "QRN6PY0001: unsupported call target at 21..28"},
  };
  for (const Row& r : rows) {
    const std::string text = emit_source(r.source);
    EXPECT_NE(text.find(r.want), std::string::npos) << r.name << ": missing\n" << r.want << "\nin\n" << text;
  }
}

}  // namespace
}  // namespace quarn::emit_py

namespace quarn::emit_py {
namespace {

// Pipe stages into a method through an optional receiver: the piped value
// binds as a written argument would, the String, Array and higher-order
// rows are written in the optional forms, and what has no row goes on to
// the stage's next routes.
TEST(OptionalReceiverCalls, PipeStages) {
  // stage is the text whose span replaces {S} in want. Left empty, no replacement is made, and the
  // row's want must then avoid spans.
  struct Row {
    const char* name;
    std::string source;
    std::string want;  // a piece of the program, or the whole error; {S}
                       // the span of the stage (its last occurrence)
    std::string stage = "";
  };
  // All rows share these declarations. Their annotations give the inner shape of every option, and
  // g and keep are functions of two parameters that can serve as callbacks. The spans depend on
  // the length of this text, which is why they are computed below.
  const std::string decls =
      "let s: Option<string> = Some(\"a,b\")\n"
      "let mut xs: Option<Array<int>> = Some([2, 1])\n"
      "let m: Option<Map<string, int>> = Some(map { \"a\": 1 })\n"
      "let oo: Option<Option<int>> = Some(None)\n"
      "function g(a: int, b: int) -> int { a + b }\n"
      "function keep(k: string, v: int) -> bool { v > 0 }\n";
  // The piped value is bound once as __qrn_piped by an outer lambda and then fills a parameter:
  // the first one by default, or the one where the placeholder stands. So 1 |> s?.slice(0, _)
  // passes 0 as start and the piped 1 as end.
  const Row rows[] = {
      {"a String method takes the piped value first", decls + "let a = \",\" |> s?.split()\n",
       "(lambda __qrn_piped: (lambda __qrn_obj: None if __qrn_obj is None else "
       "(qrn_wrap_optional(qrn_string_split(__qrn_obj.value, __qrn_piped, {S})) if isinstance(__qrn_obj, Some) else "
       "qrn_string_split(__qrn_obj, __qrn_piped, {S})))(_q_73))(\",\")",
       "s?.split()"},
      {"the placeholder puts it where it stands", decls + "let a = 1 |> s?.slice(0, _)\n",
       "qrn_string_slice(__qrn_obj.value, 0, __qrn_piped, "},
      {"an in-place Array method in the unit form", decls + "let a = 3 |> xs?.push()\n",
       "(qrn_wrap_optional_unit(qrn_array_push(__qrn_obj.value, __qrn_piped, "},
      {"`okOr` without a written argument: the piped value is the error", decls + "let a = \"no\" |> oo?.okOr()\n",
       "(qrn_wrap_optional(qrn_option_ok_or(__qrn_obj.value, __qrn_piped, "},
      {"`reduce`: the piped value is `initial`, the written argument the callback", decls +
       "let a = 10 |> xs?.reduce(g)\n",
       "qrn_array_reduce(__qrn_obj.value, __qrn_piped, (lambda __qrn_cb_0, __qrn_cb_1: _q_67(host, __qrn_cb_0, "
       "__qrn_cb_1)), "},
      {"a Map's `filter` calls back with two values", decls + "let a = keep |> m?.filter()\n",
       "qrn_map_filter(__qrn_obj.value, (lambda __qrn_cb_0, __qrn_cb_1: _q_6b656570(host, __qrn_cb_0, __qrn_cb_1)), "},
      {"a spread gives the fault in each branch", decls + "let ys = [1]\nlet a = 1 |> xs?.push(...ys)\n",
       "(qrn_wrap_optional_unit((lambda __qrn_call_recv: qrn_nonvariadic_static_spread_call([__qrn_piped], "
       "[*qrn_spread_values(_q_7973, "},
      {"a read-only row of a map has no stage form", decls + "let a = \"a\" |> m?.get()\n",
       "QRN6PY0001: unsupported pipe stage call target at {S}", "m?.get"},
      {"nor has `codePointAt`", decls + "let a = 0 |> s?.codePointAt()\n",
       "QRN6PY0001: unsupported pipe stage call target at {S}", "s?.codePointAt"},
      {"an unknown inner shape", decls + "let u = [1]\nlet a = 1 |> u?.push()\n",
       "QRN6PY0001: unsupported pipe stage call target at {S}", "u?.push"},
  };
  for (const Row& r : rows) {
    std::string want = r.want;
    if (!r.stage.empty()) {
      // The last occurrence is taken because the stage under test ends the source. The text must
      // really occur there, as the position is used without a check.
      const size_t lo = r.source.rfind(r.stage);
      // Errors print a span as lo..hi, whereas emitted code holds it as a tuple. The capital QRN
      // marks an error, since helper names in the code begin with a small qrn.
      const bool error = want.rfind("QRN", 0) == 0;
      const std::string span = error ? std::to_string(lo) + ".." + std::to_string(lo + r.stage.size())
                                     : S(static_cast<uint32_t>(lo), static_cast<uint32_t>(lo + r.stage.size()));
      // Three is the length of {S}. The search goes on after the inserted span, and it has to loop
      // because a text that shows both branches names the span twice.
      for (size_t at = want.find("{S}"); at != std::string::npos; at = want.find("{S}", at + span.size()))
        want.replace(at, 3, span);
    }
    const std::string text = emit_source(r.source);
    EXPECT_NE(text.find(want), std::string::npos) << r.name << ": missing\n" << want << "\nin\n" << text;
  }
}

}  // namespace
}  // namespace quarn::emit_py
