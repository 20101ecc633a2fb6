// Rendered builtin calls run by python3 against the runtime module: the
// routines receive their arguments where they expect them, the receiver is
// evaluated first and the arguments in source order, and an empty optional
// receiver evaluates nothing else. One python3 process per test.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn_emit_py/json_schema.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/optional_calls.h"
#include "quarn_emit_py/receiver_tables.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

// Prints each value as the runtime renders it, or the fault, followed by the
// labels `tick` logged while it was computed.
constexpr const char* kPreamble = R"(import sys
sys.path.insert(0, sys.argv[1])
from quarn_py_rt import *

log = []

def tick(label, value):
    log.append(label)
    return value

def show(thunk):
    del log[:]
    try:
        shown = qrn_render(thunk())
    except QrnFault as fault:
        shown = f"fault {fault.code}: {fault.message}"
    return shown + (" " + ",".join(log) if log else "")

S = (0, 1, 2)
host = Host()
s = "héllo, wörld"
xs = [3, 1, 2]
m = qrn_map_of([("fig", 0), ("pear", 1)], S)
j = qrn_json_parse('{"a": [5, 6], "b": null}', S).value
arr = qrn_json_parse('[5, 6]', S).value
b = qrn_bytes_encode_utf8("abc", S)
bb = qrn_byte_buffer_allocate(4, 7, S)
rx = qrn_regex_compile("[,;]", S).value
opt = Some(4)
r = Ok(4)
k = "fig"
v = 10
x = "kiwi"
d = 9
a = ["--name", "quarn", "rest"]
n = "--name"
e = "none"
)";

// `expr` is spliced into a one-line `print(show(lambda: ...))`, so it has to be a single
// expression that prints a single line. `want` is compared exactly, including any fault text and
// the `tick` labels after a space, as in `9 m,d,k`.
struct Run {
  std::string expr;  // a Python expression
  std::string want;  // its line
};

// All runs of a call share one interpreter and the preamble's values, so a run that mutates `m`,
// `bb` or `xs` changes what later runs see; the order of the list matters. Returns the process's
// output split into lines.
std::vector<std::string> run_python(const std::vector<Run>& runs) {
  std::string script = kPreamble;
  // The lambda delays the expression until `show` has cleared the log and entered its `try`.
  // Evaluated directly as an argument, a fault would escape `show` and end the script before the
  // remaining runs.
  for (const Run& r : runs) script += "print(show(lambda: " + r.expr + "))\n";
  // Process id and test name together keep test processes running side by side from writing the
  // same script. `current_test_info()` is null outside a running test, so this may only be called
  // from a test body.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("quarn_emit_py_runs_" + std::to_string(::getpid()) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".py");
  {
    // The inner block closes the stream, which flushes the script to disk before python3 opens it.
    // Binary mode writes the preamble's non-ASCII text byte for byte.
    std::ofstream out(path, std::ios::binary);
    out << script;
  }
  // Becomes `sys.argv[1]`, which the preamble puts at the front of `sys.path` before it imports
  // the runtime module.
  const std::string runtime = std::string(QUARN_SOURCE_DIR) + "/runtime/python";
  // Merging stderr puts a Python traceback among the returned lines, where the line count check
  // can show it. `show` catches `QrnFault` only, so another exception ends the script this way.
  const std::string command = std::string(QUARN_PYTHON3) + " '" + path.string() + "' '" + runtime + "' 2>&1";
  std::vector<std::string> lines;
  // If no pipe can be opened, `lines` stays empty and the count check in `expect_runs` reports it.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string all;
    char buf[4096];
    while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) all.append(buf, got);
    ::pclose(pipe);
    // A newline ends a line rather than starting another: `9\n0\n` gives two lines, not three. A
    // last line without a newline is kept.
    for (size_t at = 0; at < all.size();) {
      const size_t nl = all.find('\n', at);
      lines.push_back(all.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? all.size() : nl + 1;
    }
  }
  // `pclose` has already waited for the process to end, so the script is no longer in use here.
  std::filesystem::remove(path);
  return lines;
}

// The count is asserted first because the loop indexes `lines` by run; a mismatch returns from
// this function and prints the whole output, traceback included.
void expect_runs(const std::vector<Run>& runs) {
  const std::vector<std::string> lines = run_python(runs);
  ASSERT_EQ(lines.size(), runs.size()) << [&] {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }();
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(lines[i], runs[i].want) << runs[i].expr;
}

// The text a route writes for the call of `source` (the fixture binds the
// names kPreamble defines).
std::string text(const std::string& source, bool callback_route = false) {
  ReceiverFixture f(source);
  // The receiver is the object of the member call that ends the program; its own source text
  // decides the route below.
  const syntax::Expr& receiver = *f.member().object;
  const std::string out = f.outcome([&](PyOut& o) {
    if (callback_route)
      return emit_receiver_callback_builtin_call(receiver, f.method(), f.call().args, f.last().span, f.ctx,
                                                 f.shapes(), emit_plain_callback_expr, o);
    // A receiver spelled with a leading ASCII capital, such as `Math` or `Cli`, goes to the
    // namespace route by its text; others are rendered as values. The callback route has returned
    // before this test, so it never sees a namespace.
    if (const std::string_view ns = f.ctx.text(receiver.span); ns.front() >= 'A' && ns.front() <= 'Z')
      return emit_namespace_builtin_call(ns, f.method(), f.call().args, f.last().span, f.ctx, o);
    return emit_receiver_readonly_builtin_call(receiver, f.method(), f.call().args, f.last().span, f.ctx,
                                               f.shapes(), o);
  });
  // `outcome` gives `declined` or a QRN6PY message in place of Python text when a route refuses or
  // fails. Checking here names the source at fault, not just a confusing Python error later. A
  // function that returns a value can't use `ASSERT_*`, so the text is returned either way.
  EXPECT_EQ(out.find("declined"), std::string::npos) << source;
  EXPECT_EQ(out.find("QRN6PY"), std::string::npos) << source << ": " << out;
  return out;
}

// Named arguments are given out of parameter order where a swap would show: `m.getOr(default: d,
// k: x)` gives 9 because `kiwi` is absent, while key `fig` gives 0. `byteLength` is 14 for 12
// characters, two of which take two bytes. `indexOf` after `sorted` still finds 2 at index 2, so
// `xs` was not reordered.
TEST(PythonRuns, ReceiverMethodsReachTheirRoutines) {
  expect_runs({
      {text("m.getOr(default: d, k: x)"), "9"},
      {text("m.getOr(k: k, default: d)"), "0"},
      {text("m.containsKey(x)"), "false"},
      {text("s.scalars()"), "[h, é, l, l, o, ,,  , w, ö, r, l, d]"},
      {text("s.byteLength()"), "14"},
      {text("s.split(\", \")"), "[héllo, wörld]"},
      {text("s.slice(end: 5, start: 1)"), "éllo"},
      {text("s.codePointAt(1)"), "Some(233)"},
      {text("rx.split(sep: \"a,b;c\")"), "[a, b, c]"},
      {text("rx.replaceAll(replacement: \"-\", text: \"a,b;c\")"), "a-b-c"},
      {text("j.get(\"a\")"), "Some([5,6])"},
      {text("arr.at(1)"), "Some(6)"},
      {text("arr.length()"), "Some(2)"},
      {text("b.length()"), "3"},
      {text("b.slice(end: 3, start: 1)"), "Bytes(6263)"},
      {text("b.toHex()"), "616263"},
      {text("bb.length()"), "4"},
      {text("bb.get(index: 3)"), "7"},
      {text("bb.fill(value: 1, start: 0, length: 2)"), "()"},
      {text("xs.join(\"-\")"), "3-1-2"},
      {text("xs.slice(0, 2)"), "[3, 1]"},
      {text("xs.sorted()"), "[1, 2, 3]"},
      {text("xs.indexOf(x: 2)"), "Some(2)"},
  });
}

// `true` selects the callback route. The `(call, m)[1]` form shows the map after an update instead
// of the update's result. The updates build on each other: the first raises `fig` from 0 to 1, the
// second adds `kiwi` with 10, so `filter` and `mapValues` must come before them.
TEST(PythonRuns, HigherOrderMethodsAndNamespaces) {
  expect_runs({
      {text("xs.map((w) => w * 2)", true), "[6, 2, 4]"},
      {text("xs.reduce(f: (q, w) => q + w, initial: 10)", true), "16"},
      {text("xs.sortedBy((w) => 0 - w)", true), "[3, 2, 1]"},
      {text("m.filter((q, w) => w > 0)", true), "Map{pear: 1}"},
      {text("m.mapValues((w) => w + 1)", true), "Map{fig: 1, pear: 2}"},
      {"(" + text("m.update(k, v, (w) => w + 1)", true) + ", m)[1]", "Map{fig: 1, pear: 1}"},
      {"(" + text("m.update(initial: v, f: (w) => w + 1, k: x)", true) + ", m)[1]", "Map{fig: 1, pear: 1, kiwi: 10}"},
      {text("opt.map((w) => w + 1)", true), "Some(5)"},
      {text("opt.okOr(e)", true), "Ok(4)"},
      {text("r.flatMap((w) => Err(w))", true), "Err(4)"},
      {text("Math.max(b: 2.5, a: 1.0)"), "2.5"},
      {text("Cli.option(name: n, args: a)"), "Some(quarn)"},
      {text("Cli.positionals(a)"), "[rest]"},
      {text("Set.of(1, 2, 1)"), "Set{1, 2}"},
      {text("Array.of(1, ...xs)"), "[1, 3, 1, 2]"},
      {text("Map.new()"), "Map{}"},
      {text("Bytes.concat(b: b, a: b)"), "Bytes(616263616263)"},
      {text("Encoding.hexEncode(b)"), "616263"},
      {text("FS.list(...xs)"), "fault QRN5004: spread arguments require a variadic parameter (§5)"},
  });
}

// The order of evaluation is seen through `tick`.
BoundStaticArgs replaced(const std::string& text) {
  // Only `replacement` is set; the wrapper then writes that text after the receiver and never
  // calls the row's renderer.
  BoundStaticArgs out;
  out.replacement.emplace();
  out.replacement->code(text);
  return out;
}

// `receiver` is finished Python text, so it can hold a `tick` of its own. The span matches the
// preamble's `S`.
std::string wrapped(Text receiver, const BoundStaticArgs& bound, const MethodRow& row) {
  PyOut out;
  render_bound_receiver_static_call(out, receiver, bound, RowRenderer{&row.form, {diag::FileId{0}, 1, 2}},
                                    {diag::FileId{0}, 1, 2});
  return out.take();
}

// Here `receiver` is source text that the fixture parses, so it is a plain name or `None` and logs
// no label; expected logs list arguments only.
std::string optional(const std::string& receiver, const BoundStaticArgs& bound, const MethodRow& row, bool unit) {
  ReceiverFixture f(receiver);
  PyOut out;
  const RowRenderer renderer{&row.form, {diag::FileId{0}, 1, 2}};
  if (unit)
    render_optional_receiver_unit_call(f.last(), bound, f.ctx, renderer, out);
  else
    render_optional_receiver_static_call(f.last(), bound, f.ctx, renderer, out);
  return out.take();
}

// `bound_texts` takes the values in parameter order, then the slots in source order. With key and
// default and the order {1, 0}, the default runs first, giving `m,d,k`, yet the routine still gets
// the key first.
TEST(PythonRuns, ReceiverFirstArgumentsInSourceOrder) {
  const MethodRow& get_or = receiver_method_rows("getOr").front();
  const MethodRow& update = callback_method_rows("update").front();
  // `slice` has a different routine per receiver shape, so the row is looked up by shape.
  const MethodRow& slice = *optional_method_row(ReceiverShape::Bytes, "slice");
  // The ticks inside the list show whether the fault's arguments ran: `a,b` is logged through a
  // plain call, nothing through `?.` on `None`.
  const std::string fault =
      "qrn_call_order_fault([tick('a', 1), tick('b', 2)], 'positional arguments may not follow named arguments "
      "(§5)', (0, 1, 2))";
  expect_runs({
      // getOr(default: ..., k: ...): receiver, default, key.
      {wrapped("tick('m', m)", bound_texts({"tick('k', 'kiwi')", "tick('d', 9)"}, {1, 0}), get_or), "9 m,d,k"},
      {wrapped("tick('m', m)", bound_texts({"tick('k', 'fig')", "tick('d', 9)"}, {0, 1}), get_or), "0 m,k,d"},
      // The replacement runs the receiver, then its arguments, then faults.
      {wrapped("tick('m', m)", replaced(fault), get_or),
       "fault QRN5004: positional arguments may not follow named arguments (§5) m,a,b"},
      // Through `?.`: None evaluates no argument and no fault.
      {optional("None", replaced(fault), get_or, false), "None"},
      {optional("None", bound_texts({"tick('k', 'fig')", "tick('d', 9)"}, {1, 0}), get_or, false), "None"},
      // A Some gives the wrapped result; an Option result stays as it is.
      {optional("m", bound_texts({"tick('k', 'fig')", "tick('d', 9)"}, {1, 0}), get_or, false), "0 d,k"},
      {optional("opt", bound_texts({"tick('d', 0)", "1"}, {0, 1}),
                *optional_method_row(ReceiverShape::Map, "getOr"), false),
       "fault QRN5001: `Map.get` takes a `Map`, found `int` d"},
      {optional("b", bound_texts({"tick('s', 0)", "tick('e', 2)"}, {1, 0}), slice, false), "Bytes(6162) e,s"},
      {"(lambda o: " + optional("o", bound_texts({"'zz'"}, {0}), *optional_method_row(ReceiverShape::JSONValue, "get"),
                                false) + ")(Some(j))",
       "None"},
      {"(lambda o: " + optional("o", bound_texts({"'a'"}, {0}), *optional_method_row(ReceiverShape::JSONValue, "get"),
                                false) + ")(Some(j))",
       "Some([5,6])"},
      // The unit form: Some(()) for a Some, the routine's own () otherwise.
      {"(lambda o: " + optional("o", bound_texts({"'fig'", "0", "lambda n: n + 5"}, {0, 1, 2}), update, true) +
           ")(Some(m))",
       "Some(())"},
      {"(lambda o: " + optional("o", bound_texts({"'fig'", "0", "lambda n: n + 5"}, {0, 1, 2}), update, true) + ")(m)",
       "()"},
      {"(lambda o: " + optional("o", replaced(fault), update, true) + ")(None)", "None"},
  });
}

TEST(PythonRuns, TypedJson) {
  // The call passes `s`, a name the Python wrapper below binds to each JSON text.
  ReceiverFixture f("record Point { x: int, y: int = 0 }\nJSON.parseAs<Point>(s)");
  const auto& rec = f.program().items.front().kind.get<syntax::StmtKind::Record>().value;
  // The record is registered by hand, and before the call is emitted, since the emitter gets it
  // through `f.ctx`. The field types and the default point into the fixture's program, so `f` must
  // outlive them. `x` has no default and is required; `y` falls back to `0`.
  NominalRecordDef point;
  point.name = "Point";
  point.class_name = "_qnr_Point";
  point.fields.push_back({"x", &rec.fields[0].ty, std::nullopt});
  point.fields.push_back({"y", &rec.fields[1].ty, "0", &*rec.fields[1].default_});
  f.ctx.nominal_records.insert_or_assign("Point", point);
  const auto& call = f.last().kind.get<syntax::ExprKind::Call>();
  PyOut out;
  ASSERT_TRUE(emit_typed_json_call(*call.callee, call.args, call.type_args, f.last().span, f.ctx, out));
  const std::string text = out.take();
  // Binds `s` to the JSON text and reads the fields under their emitted names, where the letter is
  // written as its hex code: `x` is `_q_78`, `y` is `_q_79`. An `Err` prints its message instead.
  const auto parse = [&](const std::string& json) {
    return "(lambda s: (lambda p: f'{p.value._q_78},{p.value._q_79}' if isinstance(p, Ok) else 'error: ' + "
           "p.value)(" + text + "))(" + json + ")";
  };
  // Covers a default filled in, a required field missing, and both fields given.
  expect_runs({
      {parse("'{\"x\": 3}'"), "3,0"},
      {parse("'{\"y\": 3}'"), "error: $: missing required field `x`"},
      {parse("'{\"x\": 1, \"y\": 2}'"), "1,2"},
  });
}

}  // namespace
}  // namespace quarn::emit_py
