// Records, enums, newtypes, `impl` methods, member calls and imports as the
// Python emitter writes them: the class texts, the construction calls, the
// registrations and routes, and the module texts of a unit of several files.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "emit_py_fixture.h"
#include "quarn_emit_py/nominals.h"

namespace quarn::emit_py {
namespace {

// Every piece must be in the text, in the order given.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces, const std::string& name) {
  // End of the last match. Gaps between pieces are allowed, so a case can stop a piece at a span
  // such as `(0, ` and pick up again with the text after it, without fixing the offsets.
  size_t at = 0;
  for (const std::string& p : pieces) {
    const size_t found = text.find(p, at);
    // A fatal assertion leaves this helper only, so the calling loop goes on with its next case.
    // It also has to stop before the next step: adding the piece's size to `npos` would wrap round
    // to a small offset and the search would go on from there.
    ASSERT_NE(found, std::string::npos) << name << ": missing or out of order:\n" << p << "\n--- in ---\n" << text;
    // Stepping over the whole piece keeps two pieces from matching the same characters, so a piece
    // listed twice must occur twice. Taking the earliest match leaves the longest remainder to
    // search, so an order that exists is not missed.
    at = found + p.size();
  }
}

// A program emitted whole through `emit_source`, with the fragments its text must hold.
// `emit_source` returns a refusal as its message text, so a refused program is checked the same
// way, with the message as its piece.
struct ProgramCase {
  const char* name;
  std::string source;
  std::vector<std::string> pieces;
};

// Python names are `_q_` and the hex of the name's bytes: `P` is 0x50, so its class is
// `_qnr_q_50`, and field `x` is `_q_78`. Spans are file index, start and end offset: in the `Some`
// case the enum line takes offsets 0 to 22 and its newline 23, `print(` takes 24 to 29, so `E.A`
// is (0, 30, 33). `A` has index 1 there because the dropped `Some` still holds 0.
TEST(PyNominals, ClassesAndTables) {
  // The order of the pieces carries part of the check: the second case declares `b` before `a` and
  // lists the class of `a` (`_q_61`) first, so output in declaration order would fail.
  const std::vector<ProgramCase> cases = {
      {"a one-field record's fields line is a tuple of one pair; the record id is the plain name",
       "record P { x: int }",
       {"@dataclass(frozen=True, slots=True)\nclass _qnr_q_50:\n    __quarn_record_id__ = \"P\"\n"
        "    __quarn_record_fields__ = ((\"_q_78\", \"x\"),)\n    _q_78: object  # x\n\n"}},
      {"classes in class-name order, not declaration order",
       "record b { x: int }\nrecord a { y: int }",
       {"class _qnr_q_61:", "class _qnr_q_62:"}},
      {"the later of two declarations of one name is the class",
       "record P { x: int }\nrecord P { y: int }",
       {"__quarn_record_fields__ = ((\"_q_79\", \"y\"),)"}},
      {"an impl stamps the entry module's identity on the class",
       "record U { n: int }\nimpl U { function f(self) -> int { 1 } }",
       {"__quarn_record_id__ = \"U\"\n    __quarn_method_identity__ = \"__entry__::U\"\n"}},
      {"a variant named Some is dropped but keeps its index",
       "enum E { Some(int), A }\nprint(E.A)",
       {"qrn_enum(\"E\", \"A\", 1, [], (0, 30, 33), None)"}},
      {"a binding named like the enum hides it",
       "enum E { A }\nfunction f(E: int) -> int { E.A }",
       {"qrn_member(_q_45, \"_q_41\", \"A\", "}},
  };
  for (const ProgramCase& c : cases) expect_in_order(emit_source(c.source), c.pieces, c.name);
}

// The last expression rendered in a context that knows the program's
// records, enums and newtypes.
std::string render_with_tables(const std::string& source) {
  // Rendering one expression gives text without classes or a module frame, so the wanted strings
  // can be compared whole. The declarations still have to be known, which is why the three tables
  // are filled from the program's items before the render.
  Fixture f(source);
  const auto& items = f.program().items;
  // No module is given, so class names carry no module part: `User` becomes `_qnr_q_55736572`,
  // where a record `U` imported from `util` becomes `_qnr_q_7574696c___q_55`.
  f.ctx.nominal_records = collect_nominal_record_defs(items, f.ctx, std::nullopt);
  f.ctx.enums = collect_enum_defs(items, f.ctx);
  f.ctx.newtypes = collect_newtype_defs(items, f.ctx);
  return f.render_last();
}

// A wrong number of enum payloads is still emitted, as a fault raised at run time that receives
// the written arguments, while a named payload or a newtype call of two values is refused at
// emission. The spans differ too: for `E.P(1, 2)` the fault covers the whole call, 18 to 27, but
// for `E.P(x: 1)` the refusal covers the label alone, 22 to 23.
TEST(PyNominals, Construction) {
  // In `qrn_nominal_record` the first list has the declared fields in declared order with a
  // default thunk or None, then comes the spread thunk or None, then the fields as written. `User
  // { ...u, age: 1 }` therefore holds `age` twice: `lambda: 0` as its default and `lambda: 1` as
  // the given value.
  const std::vector<Case> cases = {
      {"a payload-free variant as a value", "enum Color { Red, Rgb(int, int, int) }\nColor.Red",
       "qrn_enum(\"Color\", \"Red\", 0, [], (0, 39, 48), None)"},
      {"a variant with payloads named without a call is a member read",
       "enum Color { Red, Rgb(int, int, int) }\nColor.Rgb",
       "qrn_member(_q_436f6c6f72, \"_q_526762\", \"Rgb\", (0, 39, 48))"},
      {"two payloads where one is declared", "enum E { P(int) }\nE.P(1, 2)",
       "qrn_call_order_fault([1, 2], \"enum variant `E.P` takes 1 payload\", (0, 18, 27))"},
      {"one payload where two are declared", "enum E { P(int, int) }\nE.P(1)",
       "qrn_call_order_fault([1], \"enum variant `E.P` takes 2 payloads\", (0, 23, 29))"},
      {"named payloads are refused", "enum E { P(int) }\nE.P(x: 1)",
       "QRN6PY0001: unsupported call argument shape at 22..23"},
      {"declared fields with defaults, written fields as thunks",
       "record User { name: string, age: int = 0 }\nUser { name: \"n\" }",
       "qrn_nominal_record(_qnr_q_55736572, \"User\", [(\"_q_6e616d65\", \"name\", None), "
       "(\"_q_616765\", \"age\", lambda: 0)], None, [(\"_q_6e616d65\", \"name\", lambda: \"n\")], (0, 43, 61))"},
      {"a spread is a thunk of its own",
       "record User { name: string, age: int = 0 }\nUser { ...u, age: 1 }",
       "qrn_nominal_record(_qnr_q_55736572, \"User\", [(\"_q_6e616d65\", \"name\", None), "
       "(\"_q_616765\", \"age\", lambda: 0)], lambda: _q_75, [(\"_q_616765\", \"age\", lambda: 1)], (0, 43, 64))"},
      {"a default that reads the program is refused at the construction that needs it",
       "record R { n: int = f() }\nR {}",
       "QRN6PY0001: unsupported imported nominal record reference default at 26..30"},
      {"a newtype call wraps its value", "newtype Id = int\nId(3)", "qrn_newtype(\"Id\", 3, (0, 17, 22), None)"},
      {"a newtype call of two values", "newtype Id = int\nId(1, 2)",
       "QRN6PY0001: unsupported call argument shape at 17..25"},
      {"a newtype call of a named value", "newtype Id = int\nId(v: 1)",
       "QRN6PY0001: unsupported call argument shape at 20..21"},
  };
  // Full equality, unlike the piece search: extra text around the construction fails the case as
  // well.
  for (const Case& c : cases) EXPECT_EQ(render_with_tables(c.source), c.want) << c.name;
}

// What a default may read depends on what it names. A constant is replaced by its value, so it may
// be declared after the record; a `let` is read at run time through a seed global; a function must
// come before the record. The refusal for a later function points at the construction, `R {}` at
// 60 to 64, not at the default at 20 to 23.
TEST(PyNominals, FieldDefaults) {
  // The seed is named after the `let` (`_q_67` for `g`), not after a record, so `R` and `S` can
  // read the same one; the span (0, 30, 31) is the `g` in the default of `R`. In the helper's
  // `__co` form, the unreachable `yield None` is what makes Python treat the function as a
  // generator even if its body yields nothing. In the last case the default slot is None although
  // the field declares one, because the construction gives the value.
  const std::vector<ProgramCase> cases = {
      {"a default naming a constant takes the constant's value, also one declared after the record",
       "record R { a: int = K }\nconst K = 2 * 5\nprint(\"{R {}}\")",
       {"(\"_q_61\", \"a\", lambda: qrn_mul(2, 5, "}},
      {"a default naming an earlier let reads it through a seed, reset first and set after the let",
       "let g = 1\nrecord R { a: int = g }\nrecord S { b: int = g }\nprint(\"{R {}}\")",
       {"        globals()[\"__quarn_self_default__q___q_67\"] = __qrn_missing\n",
        "        globals()[\"_q_67\"] = 1  # g\n        globals()[\"__quarn_self_default__q___q_67\"] = _q_67  # g\n",
        "lambda: __qrn_self_default(__quarn_self_default__q___q_67, \"g\", (0, 30, 31))"}},
      {"a default that calls a function gets the helper pair",
       "function f() -> int { 1 }\nrecord R { a: int = f() + 1 }\nprint(\"{R {}}\")",
       {"def _qrn_record_default___entry_____q_52___q_61(host):",
        "def _qrn_record_default___entry_____q_52___q_61__co(host):\n    __qrn_defers = []\n",
        "    if False:\n        yield None\n    try:\n",
        "qrn_host_callable(_qrn_record_default___entry_____q_52___q_61, host, "
        "_qrn_record_default___entry_____q_52___q_61__co)"}},
      {"a default calling a function declared after the record is refused where a construction needs it",
       "record R { a: int = f() }\nfunction f() -> int { 1 }\nprint(\"{R {}}\")",
       {"QRN6PY0001: unsupported imported nominal record reference default at 60..64"}},
      {"a construction giving that field needs no default",
       "record R { a: int = f() }\nfunction f() -> int { 1 }\nprint(\"{R { a: 2 }}\")",
       {"qrn_nominal_record(_qnr_q_52, \"R\", [(\"_q_61\", \"a\", None)], None, [(\"_q_61\", \"a\", lambda: 2)], "}},
  };
  for (const ProgramCase& c : cases) expect_in_order(emit_source(c.source), c.pieces, c.name);
}

// The method table is keyed by identity and method name. A receiver method uses `__entry__::U`, a
// protocol method `__entry__::Show<U>`, so both kinds share one table without clashing. It is
// cleared just before the first registration, so entries from an earlier run do not stay behind.
TEST(PyNominals, MethodsAndProtocols) {
  // A method's Python name joins module, type and method with `_`. The entry module's empty name
  // encodes to a bare `_q_`, hence the run of underscores in `__qrn_method__q___q_55736572`. In
  // the receiver case the source has the protocol impl first while the pieces have it last, which
  // checks that registrations are regrouped. `(u).length()` differs from `u.length()` by its
  // parentheses alone, and that is enough to move it from the builtin to the user method.
  const std::vector<ProgramCase> cases = {
      {"a method of the entry module: identity __entry__, Python name over the empty module name",
       "record User { n: int }\nimpl User { function greet(self) -> int { 1 } }\nlet r = concurrent { a: 1 }",
       {"def __qrn_method__q___q_55736572__q_6772656574(host, _q_73656c66):",
        "def __qrn_method__q___q_55736572__q_6772656574__co(host, _q_73656c66):",
        "        __qrn_methods.clear()\n        __qrn_methods[(\"__entry__::User\", \"greet\")] = "
        "qrn_host_callable(__qrn_method__q___q_55736572__q_6772656574, host, "
        "__qrn_method__q___q_55736572__q_6772656574__co)\n"}},
      {"without `concurrent` in the unit a method has no twin",
       "record User { n: int }\nimpl User { function greet(self) -> int { 1 } }",
       {"        __qrn_methods[(\"__entry__::User\", \"greet\")] = "
        "qrn_host_callable(__qrn_method__q___q_55736572__q_6772656574, host)\n"}},
      {"two impl blocks share one identity",
       "record U { n: int }\nimpl U { function a(self) -> int { 1 } }\nimpl U { function b(self) -> int { 2 } }",
       {"__qrn_methods[(\"__entry__::U\", \"a\")]", "__qrn_methods[(\"__entry__::U\", \"b\")]"}},
      {"receiver registrations come before protocol ones",
       "record U { n: int }\nimpl Show<U> { function show(self) -> string { \"u\" } }\n"
       "impl U { function a(self) -> int { 1 } }",
       {"__qrn_methods[(\"__entry__::U\", \"a\")]",
        "__qrn_methods[(\"__entry__::Show<U>\", \"show\")] = "
        "qrn_host_callable(__qrn_protocol__q___q_53686f77__q_55__q_73686f77"}},
      {"an impl of an unknown name is still registered",
       "impl Nope { function a(self) -> int { 1 } }",
       {"__qrn_methods[(\"__entry__::Nope\", \"a\")]"}},
      {"a uniform method takes the static call on the bound method",
       "record U { n: int }\nimpl U { function a(self, k: int) -> int { k } }\nlet u = U { n: 1 }\nprint(u.a(2))",
       {"qrn_call(qrn_bound_user_method(__qrn_methods, _q_75, \"a\", \"_q_61\", (0, "}},
      {"an identifier receiver asks the builtins before a user method of the name; other receivers after",
       "record U { n: int }\nimpl U { function length(self) -> int { 1 } }\nlet u = U { n: 1 }\n"
       "print(\"{u.length()} {(u).length()}\")",
       {"qrn_length(_q_75, ", "qrn_call(qrn_bound_user_method(__qrn_methods, (_q_75), \"length\", "}},
      {"methods of one name with differing parameters take the dynamic call",
       "record A { n: int }\nrecord B { n: int }\nimpl A { function area(self) -> int { 1 } }\n"
       "impl B { function area(self, k: int) -> int { k } }\nlet a = A { n: 1 }\nprint(a.area(...[2]))",
       {"qrn_user_method_call(qrn_bound_user_method(__qrn_methods, _q_61, \"area\", ",
        "[(\"spread\", None, qrn_spread_values([2], "}},
      {"a protocol call passes the module label, protocol and method",
       "record U { n: int }\nlet u = U { n: 1 }\nprint(Show.show(u))",
       {"qrn_protocol_call(__qrn_methods, \"__entry__\", \"Show\", \"show\", [_q_75], "}},
      {"a protocol call with a named argument is refused",
       "let u = 1\nprint(Show.show(value: u))", {"QRN6PY0001: unsupported call argument shape"}},
  };
  // Refusal pieces without the trailing offsets match wherever the refusal lands, since a piece
  // needs to be found, not to equal the whole text.
  for (const ProgramCase& c : cases) expect_in_order(emit_source(c.source), c.pieces, c.name);
}

// `r.f(args)` for a function held in a record field: the call binds its
// arguments by the parameters the binding's metadata records for the field.
TEST(PyNominals, RecordFieldCallableRoutes) {
  // `qrn_call` takes positional arguments as a tuple and named ones as a dict keyed by the
  // parameter's Python name: `r.scale(4, k: 5)` gives `(4,)` and `{"_q_6b": 5}`. Named arguments
  // stay in written order, so `c.f(b: 1, a: 2)` lists `_q_62` before `_q_61`. The declared type
  // `(int, int) -> int` has no parameter names, so that call can be bound only from the lambda
  // given at the construction. An unknown name is refused at emission, but a spread into fixed
  // parameters becomes a run-time fault.
  const std::vector<ProgramCase> cases = {
      {"an identifier object: named arguments become the lambda's keyword arguments",
       "let r = { scale: (x: int, k: int) => x * k }\nprint(\"{r.scale(4, k: 5)}\")",
       {"qrn_call(qrn_member(_q_72, \"_q_7363616c65\", \"scale\", (0, ", "), (4,), {\"_q_6b\": 5}, (0, "}},
      {"a path of record fields: the route of any other object",
       "let n = { inner: { f: (x: int) => x + 1 } }\nprint(\"{n.inner.f(x: 1)}\")",
       {"qrn_call(qrn_member(qrn_member(_q_6e, \"_q_696e6e6572\", \"inner\", ", "), (), {\"_q_78\": 1}, (0, "}},
      {"a field named like a builtin with no builtin shape known: the field is called, not `qrn_length`",
       "let r = { length: () => 3 }\nprint(\"{r.length()}\")",
       {"qrn_call(qrn_member(_q_72, \"_q_6c656e677468\", \"length\", (0, ", "), (), {}, (0, "}},
      {"an identifier object asks the field before a user method of the name",
       "record U { n: int }\nimpl U { function f(self, x: int) -> int { x } }\nlet r = { f: (y: int) => y }\n"
       "print(\"{r.f(y: 2)}\")",
       {"qrn_call(qrn_member(_q_72, \"_q_66\", \"f\", (0, ", "), (), {\"_q_79\": 2}, (0, "}},
      {"a path rooted in a call of a known function: its returns tell the field's parameters",
       "function mk() -> { f: (int) -> int } { { f: (x: int) => x } }\nprint(\"{mk().f(x: 3)}\")",
       {"qrn_call(qrn_member(_q_6d6b(host), \"_q_66\", \"f\", ", "), (), {\"_q_78\": 3}, (0, "}},
      {"a named argument the field's function does not take is refused",
       "let r = { f: (x: int) => x }\nprint(\"{r.f(z: 1)}\")", {"QRN6PY0001: unsupported call argument shape"}},
      {"a spread into a field's fixed parameters is the run-time spread fault",
       "let r = { f: (x: int) => x }\nprint(\"{r.f(...[1])}\")", {"qrn_nonvariadic_static_spread_call("}},
      {"a parameter of a declared record type: the field's function type gives positional parameters",
       "function g(r: { f: (int) -> int }) -> int { r.f(1) }",
       {"qrn_call(qrn_member(_q_72, \"_q_66\", \"f\", (0, ", "), (1,), {}, (0, "}},
      {"a parameter of a nominal record type: its declared function fields",
       "record C { n: int, f: (int, int) -> int }\nfunction g(c: C) -> int { c.f(1, 2) }",
       {"qrn_call(qrn_member(_q_63, \"_q_66\", \"f\", (0, ", "), (1, 2), {}, (0, "}},
      {"a nominal record built here: the given function's own parameters, over the declared ones",
       "record C { f: (int, int) -> int, g: (int) -> int = (v) => v }\n"
       "let c = C { f: (a: int, b: int) => a - b }\nprint(\"{c.f(b: 1, a: 2)} {c.g(3)}\")",
       {"), (), {\"_q_62\": 1, \"_q_61\": 2}, (0, ", "qrn_call(qrn_member(_q_63, \"_q_67\", \"g\", (0, ",
        "), (3,), {}, (0, "}},
      {"nothing known of the field: refused as a member call",
       "function g(xs: Array<{ f: (int) -> int }>) -> int { xs[0].f(1) }", {"QRN6PY0001: unsupported member call"}},
  };
  for (const ProgramCase& c : cases) expect_in_order(emit_source(c.source), c.pieces, c.name);
}

// A module's globals are named `_qrn_mod_`, the module, `_` and the name, so `alpha` of `util` is
// `_qrn_mod__q_7574696c___q_616c706861`. The namespace class has a field for an exported value but
// none for a record or a type, which leaves `pass` in the first case. The importer runs the
// module's init function before it binds `util`, as the namespace object is built there.
TEST(PyNominals, ImportedModules) {
  // Namespace fields are in name order, with uppercase before lowercase: `Zeta` comes before
  // `alpha` although it is declared second, and the constructor arguments must follow the same
  // order to land in the right fields. A selected name the module does not export, `nope`, does
  // not stop the emission. An imported record keeps the plain id `U`; the module shows in its
  // class name and in the identity `util::U`, which its methods are registered under.
  const std::vector<std::pair<Files, std::vector<std::string>>> cases = {
      {{{"main.qrn", "import util\nprint(util.v)"}, {"util.qrn", "export record Zeta { a: int }\nexport type T = int"}},
       {"class _qrn_ns__q_7574696c:\n    pass\n",
        "        globals()[\"_qrn_mod__q_7574696c\"] = _qrn_ns__q_7574696c()  # util\n"}},
      {{{"main.qrn", "import util\nprint(util.alpha)"},
        {"util.qrn", "export let alpha = 1\nexport function Zeta() -> int { 2 }"}},
       {"__qrn_import_routes = {\n    \"util\": \"main\",\n}\n",
        "class _qrn_ns__q_7574696c:\n    _q_5a657461: object  # Zeta\n    _q_616c706861: object  # alpha\n",
        "def _qrn_init__q_7574696c(host):",
        "        globals()[\"_qrn_mod__q_7574696c___q_616c706861\"] = 1  # alpha\n",
        "_qrn_ns__q_7574696c(_qrn_mod__q_7574696c___q_5a657461, _qrn_mod__q_7574696c___q_616c706861)",
        "__qrn_init_note(\"util\")",
        "        _qrn_init__q_7574696c(host)\n",
        "        globals()[\"_q_7574696c\"] = _qrn_mod__q_7574696c  # util\n"}},
      {{{"main.qrn", "import util { f, nope, v as w }\nprint(f() + w)"},
        {"util.qrn", "export function f() -> int { 1 }\nexport let v = 2"}},
       {"        globals()[\"_q_77\"] = _qrn_mod__q_7574696c___q_76  # w\n",
        "qrn_add(_qrn_mod__q_7574696c___q_66(host), _q_77, "}},
      {{{"main.qrn", "import util\nprint(1)"}, {"util.qrn", "let x: int = 1"}},
       {"qrn_let_pattern(qrn_type_matches(globals()[\"_qrn_mod__q_7574696c___q_78\"], "}},
      {{{"main.qrn", "import util\nprint(\"{util.h(b: 1, a: 5)}\")"},
        {"util.qrn", "export let h = (a: int, b: int) => a - b"}},
       {"qrn_call(_qrn_mod__q_7574696c___q_68, (), {\"_q_62\": 1, \"_q_61\": 5}, (0, "}},
      {{{"main.qrn", "import util\nprint(\"{util.cfg.on(n: 2)}\")"},
        {"util.qrn", "export let cfg = { on: (n: int) => n + 1 }"}},
       {"qrn_call(qrn_member(_qrn_mod__q_7574696c___q_636667, \"_q_6f6e\", \"on\", ", "), (), {\"_q_6e\": 2}, (0, "}},
      {{{"main.qrn", "import util { U }\nprint(U { n: 1 }.get())"},
        {"util.qrn", "export record U { n: int }\nimpl U { export function get(self) -> int { self.n } }"}},
       {"class _qnr_q_7574696c___q_55:\n    __quarn_record_id__ = \"U\"\n"
        "    __quarn_method_identity__ = \"util::U\"\n",
        "__qrn_methods[(\"util::U\", \"get\")]"}},
  };
  // The entry file's source serves as the case name in a failure message, so `main.qrn` is kept
  // first in the list.
  for (const auto& [files, pieces] : cases) expect_in_order(emit_files(files), pieces, files.front().second);
}

// Aliases of other modules in typed patterns and typed `let`s: the
// checker's type of the alias, its nominal types found in the module that
// declares it.
TEST(PyNominals, ImportedTypeAliases) {
  const check::Type int_t = check::Type::prim(check::PrimKind::Int);
  // Parallel to `fields` below: the name and the type at one index make up one field of `Pair`.
  const std::string_view names[] = {"a", "b"};
  const check::Type fields[] = {int_t, int_t};
  const check::Type pair = check::Type::record(names, fields);
  const check::Type box_args[] = {int_t};
  // Keyed by the declaring module, then by alias. These entries are written by hand and have to
  // agree with the source text in `geo` below. The number in an entry is how many type parameters
  // the alias takes: 0 for `Pair`, 1 for `Of`.
  CheckedAliases aliases;
  aliases["geo"].put("Pair", check::ExportedAlias{pair, 0});
  // The type holds just the name `Box` and its argument, not the fields. They have to come from
  // the record declared in `geo`, where `item: T` with T as int gives `item` the spec "int".
  // Looking the name up in the importer, whose own `Box` has `item: string`, would give "string".
  aliases["geo"].put("IntBox", check::ExportedAlias{check::Type::inst(check::Kind::RecordInst, "Box", box_args), 0});
  // Variable 0 stands for the alias's first parameter, so `Of<string>` puts string in its place
  // and yields `("array", "string")`.
  aliases["geo"].put("Of", check::ExportedAlias{check::Type::ctor(check::CtorKind::Array, {check::Type::var(0)}), 1});
  const std::string geo =
      "export type Pair = { a: int, b: int }\nexport record Box<T> { item: T }\nexport type IntBox = Box<int>\n"
      "export type Of<T> = Array<T>\ntype Hidden = int";
  // An entry is the source name, the Python name and the type's spec. The same text is expected
  // for a selected alias, for one reached through the namespace, and nested in the array spec of
  // `mid`.
  const std::string pair_spec = "(\"record\", ((\"a\", \"_q_61\", \"int\"), (\"b\", \"_q_62\", \"int\")))";
  const std::vector<std::pair<Files, std::vector<std::string>>> cases = {
      // Selected, with a type pattern, and a generic alias with arguments.
      {{{"main.qrn", "import geo { Pair, Of }\nlet v = 1\nmatch v {\n  case x: Pair => 1\n  case y: Of<string> => 2\n}"},
        {"geo.qrn", geo}},
       {"qrn_type_matches(", pair_spec, "(\"array\", \"string\")"}},
      // Through a namespace.
      {{{"main.qrn", "import geo\nlet v = 1\nmatch v {\n  case x: geo.Pair => 1\n}"}, {"geo.qrn", geo}}, {pair_spec}},
      // The alias's record is the declaring module's generic `Box`, not
      // the importer's own `Box`.
      {{{"main.qrn", "import geo { IntBox }\nrecord Box { item: string }\nlet v = 1\nmatch v {\n  case x: IntBox => 1\n}"},
        {"geo.qrn", geo}},
       {"(\"nominal_record\", \"Box\", ((\"item\", \"_q_6974656d\", \"int\"),))"}},
      // An imported module's typed `let` naming an alias it imports.
      {{{"main.qrn", "import mid\nprint(1)"},
        {"mid.qrn", "import geo { Pair }\nlet ps: Array<Pair> = []"},
        {"geo.qrn", geo}},
       {"qrn_let_pattern(qrn_type_matches(globals()[\"_qrn_mod__q_6d6964___q_7073\"], (\"array\", " + pair_spec + ")), "}},
  };
  // The last case gives `main` no import of `geo`: `Pair` has to be resolved through the imports
  // of `mid`, the module in which the typed `let` stands.
  for (const auto& [files, pieces] : cases) expect_in_order(emit_files(files, &aliases), pieces, files.front().second);
  // A private alias is not exported: naming it through the namespace is
  // refused, as is an alias given the wrong number of arguments.
  EXPECT_EQ(emit_files({{"main.qrn", "import geo\nlet v = 1\nmatch v {\n  case x: geo.Hidden => 1\n}"}, {"geo.qrn", geo}},
                       &aliases),
            "QRN6PY0001: unsupported typed pattern type at 41..51");
  // `Of` declares one parameter and is given none. The span 48 to 50 is the alias name in
  // `main.qrn`: the three lines before it take 38 characters with their newlines, and `  case x: `
  // takes 10 more.
  EXPECT_EQ(emit_files({{"main.qrn", "import geo { Of }\nlet v = 1\nmatch v {\n  case x: Of => 1\n}"}, {"geo.qrn", geo}},
                       &aliases),
            "QRN6PY0001: unsupported typed pattern type at 48..50");
}

// An extern module: a `qrn_extern_function` line per exported function and
// no `def`, faults passed on with an empty note; any other export refused.
TEST(PyNominals, ExternModules) {
  // The steps are spelled out here instead of going through `emit_files`, because the extern flag
  // has to be set after the unit is resolved and before it is emitted.
  const auto emit_extern = [](const std::string& util) {
    resolve::InMemoryProvider provider;
    provider.add_file("main.qrn", "import geo\nprint(\"{geo.find(\"a\")}\")");
    provider.add_file("geo.qrn", util);
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
    // The assignment covers the whole unit: `geo` becomes extern and the entry module is set to
    // not extern.
    for (resolve::ResolvedModule& m : unit.modules) m.is_extern = m.name == "geo";
    Emitted e = emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, nullptr, std::nullopt, {});
    // The result holds either an error or the text. Turning the error into its message lets one
    // string serve both the accepted and the refused module, as `emit_source` does.
    if (const auto* error = std::get_if<PyEmitError>(&e)) return describe(*error);
    return std::get<std::string>(e);
  };
  const std::string text = emit_extern("export function find(s: string) -> int { 1 }\nfunction hidden() -> int { 2 }");
  // The span (1, 16, 20) is the name `find` in the second file: index 1 is `geo.qrn`, and `export
  // function ` takes the 16 characters before it. The empty string in the `format` call is the
  // note.
  expect_in_order(text,
                  {"globals()[\"_qrn_mod__q_67656f___q_66696e64\"] = qrn_extern_function(\"geo\", \"find\", (1, 16, 20))  # find\n",
                   "\"{}{}\".format(__qrn_fault.message, \"\"), __qrn_fault.span)"},
                  "extern module");
  EXPECT_EQ(text.find("def _qrn_mod__q_67656f"), std::string::npos);
  // A private function of an extern module is neither emitted nor refused; its name does not
  // appear in the text at all.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find("__qrn_import_routes"), std::string::npos) << "no module needs a chain";
  // One accepted export does not save the module. The span counts from the start of `geo.qrn`: the
  // function takes 44 characters and its newline one, so the `let` with its `export` is 45 to 61.
  EXPECT_EQ(emit_extern("export function find(s: string) -> int { 1 }\nexport let x = 1"),
            "QRN6PY0001: unsupported extern module export at 45..61");
}

// A `break` or `continue` at the top level of an imported module refuses the whole unit. Comparing
// the full string shows that no text is returned for the entry module or for the valid `let`
// before the `break`. The offsets are those of `util.qrn`, not of the entry file: `let x = 1` and
// its newline take 10 characters, so `break` is 10 to 15.
TEST(PyNominals, ImportedModuleRefusals) {
  EXPECT_EQ(emit_files({{"main.qrn", "import util\nprint(1)"}, {"util.qrn", "let x = 1\nbreak"}}),
            "QRN6PY0001: unsupported break statement shape at 10..15");
  EXPECT_EQ(emit_files({{"main.qrn", "import util\nprint(1)"}, {"util.qrn", "continue"}}),
            "QRN6PY0001: unsupported continue statement shape at 0..8");
}

}  // namespace
}  // namespace quarn::emit_py
