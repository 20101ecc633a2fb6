// Rendered builtin calls against `quarn run`: each call is evaluated by the
// interpreter in a Quarn program and, rendered through the entries the call
// dispatcher asks (builtin_routes.h, json_schema.h), by python3 against the
// runtime module, over the same values; both must print the same line. A
// call that faults must report the same fault on both sides (the runtime's
// line where it differs by design). One interpreter and one python3 process
// per test, and an interpreter process per fault.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quarn_emit_py/builtin_routes.h"
#include "quarn_emit_py/json_schema.h"
#include "receiver_fixture.h"

namespace quarn::emit_py {
namespace {

// The values both sides start from: the name, its Quarn expression, its
// Python expression (none: the Quarn expression is a namespace call and
// renders as one), whether the value is the payload of the expression's
// `Ok`, and the static shape the dispatcher would know (for an option, the
// shape inside it).
struct Value {
  const char* name;
  const char* quarn;
  const char* python;
  bool ok;
  std::optional<ReceiverShape> shape;
};
const Value kValues[] = {
    {"s", "\"héllo, wörld\"", "\"héllo, wörld\"", false, ReceiverShape::String},
    {"pad", "\" a \"", "\" a \"", false, ReceiverShape::String},
    {"xs", "[3, 1, 2]", "[3, 1, 2]", false, ReceiverShape::Array},
    {"words", "[\"pear\", \"fig\", \"apple\", \"fig\"]", "[\"pear\", \"fig\", \"apple\", \"fig\"]", false,
     ReceiverShape::Array},
    {"args", "[\"--name\", \"quarn\", \"rest\", \"-v\"]", "[\"--name\", \"quarn\", \"rest\", \"-v\"]", false,
     ReceiverShape::Array},
    {"m", "map { \"fig\": 0, \"pear\": 1 }", "qrn_map_of([(\"fig\", 0), (\"pear\", 1)], (0, 0, 0))", false,
     ReceiverShape::Map},
    {"b", "Bytes.encodeUtf8(\"abc\")", nullptr, false, ReceiverShape::Bytes},
    {"buf", "ByteBuffer.allocate(4)", nullptr, false, ReceiverShape::ByteBuffer},
    {"set", "Set.of(2, 1)", nullptr, false, std::nullopt},
    {"other", "Set.of(5, 2)", nullptr, false, std::nullopt},
    {"jv", "JSON.parse(\"[1, \\{\\\"a\\\": true\\}, 2.50]\")", nullptr, true, ReceiverShape::JSONValue},
    {"rx", "Regex.compile(\"[,;]\")", nullptr, true, std::nullopt},
    {"url", "URL.parse(\"https://example.com/a/b?q=1\")", nullptr, true, std::nullopt},
    {"some", "Some([3, 1, 2])", "Some([3, 1, 2])", false, ReceiverShape::Array},
    {"none", "None", "None", false, ReceiverShape::Array},
    {"opt", "Some(4)", "Some(4)", false, ReceiverShape::Option},
    {"optNone", "Some(None)", "Some(None)", false, ReceiverShape::Option},
    {"res", "Ok(4)", "Ok(4)", false, ReceiverShape::Result},
    {"mo", "Some(map { \"fig\": 0 })", "Some(qrn_map_of([(\"fig\", 0)], (0, 0, 0)))", false, ReceiverShape::Map},
};
constexpr const char* kRecord = "record Point { x: int, y: int = 0 }\n";

std::string python_call(const std::string& source, bool positional = false);

std::string quarn_prelude() {
  std::string out = kRecord;
  for (const Value& v : kValues) {
    out += "let mut " + std::string(v.name) + " = ";
    out += v.ok ? "match " + std::string(v.quarn) + " {\n  case Ok(x) => x\n  case Err(e) => e\n}\n"
                : std::string(v.quarn) + "\n";
  }
  return out;
}

std::string python_prelude() {
  // The rendered calls run where a program's code runs: beside its host,
  // which a lambda's call counts its depth on.
  std::string out = "import sys\nsys.path.insert(0, sys.argv[1])\nfrom quarn_py_rt import *\nhost = Host(\"\")\n";
  for (const Value& v : kValues)
    out += std::string(v.name) + " = " + (v.python ? v.python : python_call(v.quarn)) + (v.ok ? ".value" : "") + "\n";
  return out;
}

// The Python text of the call `source`, through the entry its callee
// belongs to, or with `positional` through the positional forms that close
// a member call's routes.
std::string python_call(const std::string& source, bool positional) {
  ReceiverFixture f(kRecord + source);
  for (const Value& v : kValues) {
    f.ctx.register_binding(v.name);
    f.ctx.set_binding_py_name(v.name, v.name);
  }
  const auto& rec = f.program().items.front().kind.get<syntax::StmtKind::Record>().value;
  NominalRecordDef point;
  point.name = "Point";
  point.class_name = "_qnr_Point";
  point.fields.push_back({"x", &rec.fields[0].ty, std::nullopt});
  point.fields.push_back({"y", &rec.fields[1].ty, "0", &*rec.fields[1].default_});
  f.ctx.nominal_records.insert_or_assign("Point", point);
  const auto shape_of = [&](const syntax::Expr& e) -> std::optional<ReceiverShape> {
    for (const Value& v : kValues)
      if (f.ctx.text(strip_parens(e).span) == v.name) return v.shape;
    return std::nullopt;
  };
  const ShapeQuery shapes = [&](const syntax::Expr& e, ReceiverShape shape) { return shape_of(e) == shape; };
  const auto& call = f.call();
  const std::string text = f.outcome([&](PyOut& out) {
    if (!call.type_args.empty())
      return emit_typed_json_call(*call.callee, call.args, call.type_args, f.last().span, f.ctx, out);
    if (positional) {
      const std::vector<const syntax::Expr*> exprs = positional_args(call.args);
      std::vector<PyOut> texts(exprs.size());
      for (size_t i = 0; i < exprs.size(); ++i) emit_expr(*exprs[i], f.ctx, texts[i]);
      emit_positional_receiver_form(*f.member().object, f.method(), exprs, texts, f.last().span,
                                    f.member().field.span, f.ctx, shapes, emit_plain_callback_expr, out);
      return true;
    }
    if (const auto* access = call.callee->kind.get_if<syntax::ExprKind::OptionalAccess>())
      return emit_optional_receiver_builtin_routes(*access->object, f.ctx.text(access->field.span), call.args,
                                                   f.last().span, shape_of(*access->object), f.ctx,
                                                   emit_plain_callback_expr, out);
    return emit_member_builtin_routes(*f.member().object, f.method(), call.args, f.last().span, f.ctx, shapes,
                                      emit_plain_callback_expr, out);
  });
  EXPECT_EQ(text.find("declined"), std::string::npos) << source;
  EXPECT_EQ(text.find("QRN6PY"), std::string::npos) << source << ": " << text;
  EXPECT_FALSE(text.starts_with("not built")) << source << ": " << text;
  return text;
}

std::string temp_path(const std::string& suffix) {
  return (std::filesystem::temp_directory_path() /
          ("quarn_emit_py_agree_" + std::to_string(::getpid()) + "_" + suffix))
      .string();
}

std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> lines;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string all;
    char buf[4096];
    while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) all.append(buf, got);
    ::pclose(pipe);
    for (size_t at = 0; at < all.size();) {
      const size_t nl = all.find('\n', at);
      lines.push_back(all.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? all.size() : nl + 1;
    }
  }
  return lines;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// `quarn run` of `program`: standard output, or with `faults` the first
// line of standard error.
std::vector<std::string> quarn_run(const std::string& program, bool faults = false) {
  const std::string path = temp_path("prog.qrn");
  write_file(path, program);
  const std::string redirect = faults ? " 2>&1 >/dev/null | head -n 1" : " 2>&1";
  std::vector<std::string> lines = run_lines(std::string(QUARN_CLI) + " run --unchecked '" + path + "'" + redirect);
  std::filesystem::remove(path);
  return lines;
}

std::vector<std::string> python_run(const std::string& body) {
  const std::string path = temp_path("prog.py");
  write_file(path, python_prelude() + body);
  std::vector<std::string> lines = run_lines(std::string(QUARN_PYTHON3) + " '" + path + "' '" + QUARN_SOURCE_DIR +
                                             "/runtime/python' 2>&1");
  std::filesystem::remove(path);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A call and how each side shows its value `v`: a Quarn statement, and a
// Python expression that is printed.
struct Case {
  std::string call;
  std::string quarn = "print(\"{v}\")";
  std::string python = "qrn_render(v)";
  bool positional = false;
};
// `v` and a receiver the call changed.
Case changes(std::string call, const std::string& receiver, bool positional = false) {
  return {std::move(call), "print(\"{v} {" + receiver + "}\")", "qrn_render(v) + ' ' + qrn_render(" + receiver + ")",
          positional};
}
// Through the positional forms.
Case positional(std::string call) { return {std::move(call), "print(\"{v}\")", "qrn_render(v)", true}; }

void expect_agreement(const std::vector<Case>& cases) {
  std::string quarn = quarn_prelude() + "let mut v = None\n";
  std::string python;
  for (const Case& c : cases) {
    quarn += "v = " + c.call + "\n" + c.quarn + "\n";
    python += "v = " + python_call(c.call, c.positional) + "\nprint(" + c.python + ")\n";
  }
  const std::vector<std::string> want = quarn_run(quarn);
  const std::vector<std::string> got = python_run(python);
  ASSERT_EQ(want.size(), cases.size()) << joined(want);
  ASSERT_EQ(got.size(), cases.size()) << joined(got);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], want[i]) << cases[i].call;
}

TEST(InterpreterAgreement, NamespacesAndReceiverFamilies) {
  expect_agreement({
      // namespaces, named arguments out of order
      {"Math.max(b: 2.5, a: 1.0)"},
      {"Math.min(3.5, 4.0)"},
      {"Math.abs(-7.5)"},
      {"Set.of(3, 1, 3)"},
      {"Array.of(1, ...xs)"},
      {"JSON.parse(\"[1, 2.5, null]\")"},
      {"JSON.stringify(jv)"},
      {"Bytes.fromHex(\"6869\")"},
      // String
      {"s.slice(end: 5, start: 1)"},
      {"s.split(\", \")"},
      {"s.replace(new: \"_\", old: \"l\")"},
      {"s.byteLength()"},
      {"s.scalars()"},
      {"s.indexOf(\"ö\")"},
      {"s.codePointAt(1)"},
      {"pad.trim()"},
      // Array
      {"words.join(\"/\")"},
      {"words.slice(end: 3, start: 1)"},
      {"words.indexOf(\"fig\")"},
      {"xs.get(7)"},
      {"xs.sorted()"},
      {"xs.sortedBy((x) => 0 - x)"},
      {"xs.reduce(f: (acc, x) => acc * 10 + x, initial: 0)"},
      {"xs.filter((x) => x > 1)"},
      // Map
      {"m.getOr(default: 9, k: \"kiwi\")"},
      {"m.get(\"pear\")"},
      {"m.containsKey(\"fig\")"},
      {"m.filter((k, v) => v > 0)"},
      {"m.mapValues((v) => v * 10)"},
      // Bytes
      {"b.slice(end: 2, start: 1)"},
      {"b.toHex()"},
      {"b.length()"},
      // Option and Result
      {"opt.map((x) => x + 1)"},
      {"opt.okOr(\"none\")"},
      {"res.flatMap((x) => Ok(x * 3))"},
  });
}

TEST(InterpreterAgreement, MoreNamespacesAndFamilies) {
  expect_agreement({
      // namespaces
      {"Map.new()"},
      {"Cli.positionals(args)"},
      {"Cli.hasFlag(name: \"-v\", args: args)"},
      {"Cli.option(args, \"--name\")"},
      {"Cli.options(args, \"--name\")"},
      {"CSV.parseWithHeader(\"a,b\\n1,2\\n\")"},
      {"TOML.parse(\"a = 1\\nb = [true]\\n\")"},
      {"TOML.parse(\"a = 1\\nb = [true, \\\"x\\\\\\\"y\\\"]\\n[t]\\n\\\"k k\\\" = 2.5\\nz = \\{\\}\\n\")"},
      {"Math.sqrt(2.25)"},
      {"Math.floor(-1.5)"},
      {"Math.round(2.5)"},
      {"Math.isNaN(1.0)"},
      {"Math.parseFloat(\"1e3\")"},
      {"Bytes.concat(b: b, a: b)"},
      {"Bytes.fromArray([1, 255, 256])"},
      {"Bytes.empty()"},
      {"Encoding.hexEncode(b)"},
      {"Encoding.hexDecode(\"ff00\")"},
      {"ByteBuffer.allocate(2, 7)"},
      {"ByteBuffer.fromBytes(b)"},
      {"Regex.compile(\"(\")"},
      // Set, ByteBuffer, JSON, Regex, URL receivers
      {"set.contains(2)"},
      {"set.union(other: other)"},
      {"set.difference(other)"},
      {"set.toArray()"},
      {"buf.set(value: 9, index: 1)", "print(\"{v} {buf.toBytes()}\")",
       "qrn_render(v) + ' ' + qrn_render(qrn_byte_buffer_to_bytes(buf, (0, 0, 0)))"},
      {"buf.get(1)"},
      {"buf.length()"},
      {"b.get(index: 0)"},
      {"b.decodeUtf8()"},
      {"b.toBase64()"},
      {"jv.at(1)"},
      {"jv.get(\"a\")"},
      {"jv.kind()"},
      {"jv.length()"},
      {"jv.asArray()"},
      {"jv.isNull()"},
      {"rx.isMatch(\"a;b\")"},
      {"rx.replaceAll(replacement: \"-\", text: \"a,b;c\")"},
      {"rx.split(\"a,b;c\")"},
      {"url.path()"},
      {"url.toString()"},
  });
}

// The rest of the String and Array tables, and the positional forms a
// member call on a receiver of no known shape ends with.
TEST(InterpreterAgreement, TablesAndPositionalForms) {
  expect_agreement({
      {"pad.trimStart()"},
      {"pad.trimEnd()"},
      {"s.lastIndexOf(\"l\")"},
      {"s.startsWith(prefix: \"hé\")"},
      {"s.endsWith(\"x\")"},
      {"s.contains(\"wö\")"},
      changes("words.pop()", "words"),
      changes("words.removeAt(index: 0)", "words"),
      changes("words.reverse()", "words"),
      changes("words.sort()", "words"),
      changes("words.retain((w) => w != \"fig\")", "words"),
      changes("words.clear()", "words"),
      {"m.isEmpty()"},
      {"jv.keys()"},
      {"res.flatMap((x) => Err(\"no\"))"},
      {"optNone.flatMap((x) => Some(1))"},
      changes("set.add(7)", "set", true),
      changes("set.remove(2)", "set", true),
      changes("m.insert(\"kiwi\", 5)", "m", true),
      changes("m.remove(\"fig\")", "m", true),
      changes("xs.push(9)", "xs", true),
      positional("set.intersection(other)"),
      positional("m.getOr(\"fig\", 4)"),
      positional("s.split(\" \")"),
      positional("m.filter((k, v) => v > 0)"),
      changes("m.clear()", "m", true),
  });
}

TEST(InterpreterAgreement, MutatorsAndOptionalReceivers) {
  expect_agreement({
      changes("xs.push(4)", "xs"),
      changes("xs.insert(value: 0, index: 1)", "xs"),
      changes("m.update(\"fig\", 1, (n) => n + 1)", "m"),
      changes("m.update(f: (n) => n + 1, initial: 7, k: \"kiwi\")", "m"),
      // `?.` on `Some`, `None` and a bare value
      {"some?.map((x) => x * 2)"},
      {"none?.map((x) => x * 2)"},
      {"xs?.map((x) => x * 2)"},
      {"some?.reduce(f: (a, x) => a + x, initial: 100)"},
      {"optNone?.okOrElse(() => \"none\")"},
      {"optNone?.flatMap((x) => Some(x))"},
      changes("some?.sortBy((x) => -x)", "some"),
      {"none?.sort()"},
      changes("xs?.sort()", "xs"),
      changes("mo?.update(\"fig\", 0, (n) => n + 5)", "mo"),
      {"mo?.filter((k, v) => v > 0)"},
  });
}

TEST(InterpreterAgreement, TypedJson) {
  const std::string quarn =
      "match v {\n  case Ok(p) => print(\"{p.x},{p.y}\")\n  case Err(e) => print(\"error: {e}\")\n}";
  const std::string python = "f'{v.value._q_78},{v.value._q_79}' if isinstance(v, Ok) else 'error: ' + v.value";
  expect_agreement({
      {"JSON.parseAs<Point>(\"\\{\\\"x\\\": 3\\}\")", quarn, python},
      {"JSON.parseAs<Point>(\"\\{\\\"y\\\": 3\\}\")", quarn, python},
      {"JSON.parseAs<Point>(\"\\{\\\"x\\\": \\\"3\\\"\\}\")", quarn, python},
      {"JSON.parseAs<Point>(\"[1]\")", quarn, python},
      {"JSON.parseAs<Point>(\"\\{\\\"x\\\": 1, \\\"y\\\": 2, \\\"z\\\": 0\\}\")", quarn, python},
      {"JSON.parseAs<Array<int>>(\"[1, 2, 3]\")"},
      {"JSON.parseAs<Array<int>>(\"[1, 2.5]\")"},
      {"JSON.parseAs<Map<string, Option<bool>>>(\"\\{\\\"a\\\": null, \\\"b\\\": true\\}\")"},
      {"JSON.decode<Array<JSONValue>>(jv)"},
      {"JSON.decode<Array<int>>(jv)"},
  });
}

// Faults: the interpreter's first line of standard error against the
// runtime's fault as the same line ("no fault" for neither). Where the runtime differs by design,
// the case names the runtime's line.
TEST(InterpreterAgreement, Faults) {
  struct Fault {
    std::string call;
    std::string runtime_differs;
  };
  const Fault faults[] = {
      {"xs.insert(5, 1)", ""},
      {"s.split(\"\")", ""},
      {"words.join(1)", ""},
      // An argument that must be an integer says only that.
      {"xs.get(\"a\")", "error[QRN5001]: expected `int`"},
      {"Math.max(1.0, \"a\")", ""},
      {"b.slice(0, \"x\")", ""},
      // An empty receiver takes no argument, so nothing faults.
      {"none?.map(5)", ""},
      {"JSON.parseAs<Point>(5)", ""},
      // Spreads into parameter lists without a variadic one.
      {"Math.max(...xs)", ""},
      {"m.getOr(...args)", ""},
      {"m?.update(...args)", ""},
      {"xs.push(...args)", ""},
      // The typed calls bind their one argument as any builtin does, so
      // their spread fault is the general one.
      {"JSON.parseAs<Point>(...args)", "error[QRN5004]: spread arguments require a variadic parameter (§5)"},
      // The routines with a callback check it before the first call.
      {"m?.update(\"fig\", 0, 5)", "error[QRN5001]: `Map.update` callback must be callable"},
      {"res.map(5)", "error[QRN5001]: `Result.map` callback must be callable"},
  };
  std::string python;
  for (const Fault& f : faults)
    python += "try:\n    " + python_call(f.call) + "\n    print('no fault')\n" +
              "except QrnFault as fault:\n    print(f'error[{fault.code}]: {fault.message}')\n";
  const std::vector<std::string> got = python_run(python);
  ASSERT_EQ(got.size(), std::size(faults)) << joined(got);
  for (size_t i = 0; i < got.size(); ++i) {
    const Fault& f = faults[i];
    if (!f.runtime_differs.empty()) {
      EXPECT_EQ(got[i], f.runtime_differs) << f.call;
      continue;
    }
    const std::vector<std::string> want = quarn_run(quarn_prelude() + "let v = " + f.call + "\n", true);
    EXPECT_EQ(got[i], want.empty() ? "no fault" : want[0]) << f.call;
  }
}

}  // namespace
}  // namespace quarn::emit_py
