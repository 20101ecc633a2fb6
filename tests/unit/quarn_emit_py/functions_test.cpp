// Functions: both variants of a declaration, default thunks and their
// refusals, the prelude, the body, `return`, the call depth, what call sites
// learn of a function, the entry module's function items and `main`, and
// the calls of known functions.
#include "emit_py_fixture.h"

#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/known_calls.h"

namespace quarn::emit_py {
namespace {

// The program text's function definitions: after the prelude, before `run`.
std::string definitions(const std::string& program) {
  // The search is tied to this exact line of the prelude; if its text changes, the anchor has to
  // change with it.
  const std::string end_of_prelude = "def __qrn_forward_function(cell, name, span):\n";
  size_t from = program.find(end_of_prelude);
  // An emission error comes back from `emit_source` as plain text without a prelude. Returning it
  // whole lets a failed comparison show the error.
  if (from == std::string::npos) return program;
  // The first empty line after the anchor ends the helper. Adding 2 steps over both newline
  // characters to the first definition.
  from = program.find("\n\n", from) + 2;
  // The match starts at the newline before `def run(`, which is cut off. The empty line that
  // follows the last function stays, so exact expectations below end in an additional `"\n"`.
  const size_t to = program.find("\ndef run(", from);
  return program.substr(from, to - from);
}

std::string emit_unchecked(const std::string& source) { return definitions(emit_source(source)); }

// Every expected piece must be in the text, in order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces, const std::string& what) {
  // The next search starts where the last match ended, so pieces cannot overlap and a piece listed
  // twice has to occur twice.
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = text.find(piece, at);
    // A fatal assertion returns from this helper, which has to be `void` for that, and not from
    // the test that called it. The remaining cases of a table are still tried.
    ASSERT_NE(found, std::string::npos) << what << ": missing\n" << piece << "\nin\n" << text;
    at = found + piece.size();
  }
}

TEST(PyFunctions, VariantsAndTheLinesABodyNeeds) {
  // The limit is tested before the count is raised: a call made at depth 999 is let in and sets
  // 1000, and a call made from there faults. The span 9..10 is the function's name after `function
  // `, so sources compared with this text must start that way.
  const std::string depth =
      "    __qrn_depth = host.call_depth\n"
      "    if __qrn_depth >= 1000:\n"
      "        host.call_depth_fault((0, 9, 10))\n"
      "    host.call_depth = __qrn_depth + 1\n";
  // The depth is put back from the saved local instead of being counted down, so the value on
  // return equals the one on entry.
  const std::string lean =
      "    __qrn_result = QRN_UNIT\n"
      "    host.call_depth = __qrn_depth\n"
      "    return __qrn_result\n";
  // The `yield` is not reached, but its presence makes Python compile the function as a generator.
  // Without it a twin whose body has no other `yield` would return a plain value, and `yield from`
  // at the call site could not drive it.
  const std::string yield = "    if False:\n        yield None\n";
  // Without a `concurrent` expression in the unit nothing runs
  // cooperatively: no twin. A body without `defer`, `return` or `?` keeps
  // no list of deferred actions and needs no `try`.
  EXPECT_EQ(emit_unchecked("function f() { }"), "def _q_66(host):  # f\n" + depth + lean + "\n");
  // A `concurrent` expression anywhere in the unit gives every function its
  // generator twin.
  const std::string with_concurrent = emit_unchecked("function f() { }\nlet r = concurrent { a: 1 }");
  // Cutting at `def _q_66(` drops whatever definitions come ahead of the function. The twin
  // repeats the prologue and the ending and differs here by its name and the `yield` lines.
  EXPECT_EQ(with_concurrent.substr(with_concurrent.find("def _q_66(")),
            "def _q_66(host):  # f\n" + depth + lean + "def _q_66__co(host):  # f\n" + depth + yield + lean + "\n");
  // What a body holds anywhere, nested code included, brings its lines: the
  // list and the loop that runs its actions for a `defer`, the `try` that
  // takes the value of `QrnReturn` for a `return`, a `return` arm or `?`.
  const std::string returns =
      "    try:\n"
      "        __qrn_result = QRN_UNIT\n"
      "    except QrnReturn as __qrn_return:\n"
      "        __qrn_result = __qrn_return.value\n"
      "    except QrnFault:\n"
      "        raise\n";
  // `pop()` takes the last entry of the list, so the actions run in reverse order. The entry is
  // gone before its action runs, and the loop tests the list anew after each one.
  const std::string defers = "    while __qrn_defers: qrn_run_defer(host, __qrn_defers.pop())\n";
  // The two flags are independent: a `defer` alone brings the list but no `QrnReturn` handler, and
  // a `return` alone brings the handler but no list. The last case holds its `defer` in an inner
  // function and still expects the lines somewhere in the text.
  struct {
    const char* name;
    const char* source;
    bool defers, returns;
  } cases[] = {
      {"a defer", "function f() { defer print(\"x\")\n }", true, false},
      {"a return in a nested block", "function f() { if true { return } }", false, true},
      {"a return arm", "function f() -> int { match 1 { case 1 => return 2; case _ => 3 } }", false, true},
      {"a `?` in a lambda", "function f() { let g = (r: Result<int, string>) => r? }", false, true},
      {"a defer in a nested function", "function f() { function g() { defer print(\"x\")\n } }", true, false},
  };
  for (const auto& c : cases) {
    const std::string text = emit_unchecked(c.source);
    // The searched text begins with four spaces, which a deeper indent also contains, so the line
    // is found in nested code as well as in the outer function's body.
    EXPECT_EQ(text.find("    __qrn_defers = []\n") != std::string::npos, c.defers) << c.name << "\n" << text;
    EXPECT_EQ(text.find(defers) != std::string::npos, c.defers) << c.name << "\n" << text;
    EXPECT_EQ(text.find("    except QrnReturn as __qrn_return:\n") != std::string::npos, c.returns) << c.name;
    EXPECT_EQ(text.find("def __qrn_run_defers"), std::string::npos) << c.name;
  }
  // The expected text is put together from the pieces above: `returns` without its `try` and first
  // assignment, `lean` without its first assignment. The unit assignment after `raise` cannot be
  // reached but is still written, because the body has no tail value.
  EXPECT_EQ(emit_unchecked("function f() { return }"),
            "def _q_66(host):  # f\n" + depth +
                "    try:\n        raise QrnReturn(QRN_UNIT)\n        __qrn_result = QRN_UNIT\n" +
                returns.substr(returns.find("    except")) + lean.substr(lean.find("    host")) + "\n");
}

TEST(PyFunctions, SignaturesPreludesAndThunks) {
  // Python evaluates a parameter default once, when the `def` runs. The emitted signature
  // therefore holds the marker `__qrn_missing`, and a thunk computes the default on each call that
  // needs it, after the depth was raised. A thunk's name is built from the function, the
  // parameter's index and the parameter: `b` of `f(a, b, c)` is index 1. Python also forbids a
  // plain parameter after a defaulted one, so `c` gets the marker too and its absence is reported
  // in the body. A variadic parameter defaults to `None` and gets a new list per call, since a
  // list in the signature would be shared between calls.
  struct {
    const char* name;
    std::string source;
    std::vector<std::string> pieces;
  } cases[] = {
      {"two parameters", "function f(a: int, b: int) -> int { a }\nlet r = concurrent { a: 1 }",
       {"def _q_66(host, _q_61, _q_62):  # f(a, b)\n", "def _q_66__co(host, _q_61, _q_62):  # f(a, b)\n"}},
      {"a parameter without default after a defaulted one",
       "function f(a: int, b: int = 1, c: int) -> int { a }\nlet r = concurrent { a: 1 }",
       {"def __qrn_default__q_66_1__q_62(host):\n"
        "    try:\n"
        "        return 1\n"
        "    except NameError:\n"
        "        raise QrnFault(\"QRN5002\", \"name is not bound while evaluating a function default (§7)\", "
        "(0, 28, 29)) from None\n"
        "def _q_66(host, _q_61, _q_62=__qrn_missing, _q_63=__qrn_missing):  # f(a, b, c)\n",
        "    host.call_depth = __qrn_depth + 1\n"
        "    if _q_62 is __qrn_missing:\n"
        "        _q_62 = __qrn_default__q_66_1__q_62(host)\n"
        "    if _q_63 is __qrn_missing:\n"
        "        qrn_call_order_fault([], \"missing argument for parameter `c` (§5)\", (0, 31, 37))\n"
        "    __qrn_result = _q_61\n",
        // The twin's thunks are named after it and written again.
        "def __qrn_default__q_66__co_1__q_62(host):\n", "def _q_66__co(host, _q_61, _q_62=__qrn_missing"}},
      {"thunk indexes count every parameter", "function f(a: int, x: int = 2) -> int { a }\nlet r = concurrent { a: 1 }",
       {"def __qrn_default__q_66_1__q_78(host):", "def __qrn_default__q_66__co_1__q_78(host):"}},
      {"a default reading a module binding", "let base = 1\nfunction f(x: int = base + 1) -> int { x }",
       {"        return qrn_add(_q_62617365, 1, (0, 33, 41))\n"}},
      {"a variadic parameter", "function f(a: int, ...rest: int) -> int { a }",
       {"def _q_66(host, _q_61, _q_72657374=None):  # f(a, rest)\n",
        "    if _q_72657374 is None:\n        _q_72657374 = []\n"}},
      {"a body ending in a statement returns unit", "function f() { print(\"x\")\n function g() { } }",
       {"    host.print(\"x\", (0, 15, 25))\n", "    __qrn_result = QRN_UNIT\n    host.call_depth"}},
      {"return without a value", "function f() { return }", {"        raise QrnReturn(QRN_UNIT)\n"}},
      {"return with a value", "function f() -> int { return 2 }", {"        raise QrnReturn(2)\n"}},
  };
  // `expect_in_order` ignores the text between the pieces, so a case lists just the lines it is
  // about.
  for (const auto& c : cases) expect_in_order(emit_unchecked(c.source), c.pieces, c.name);
}

TEST(PyFunctions, DefaultShapesAndFolding) {
  // Two things are judged: the form of the default and the value of its constant arithmetic.
  // Constants are folded as signed 64-bit integers: `2 ** 62` fits and `2 ** 64` does not.
  // `-9223372036854775807 - 1` is the smallest value and passes, but negating it would give 2^63
  // and is refused. `1 ** 4294967296` is refused although its result is 1, so the exponent has a
  // limit of its own. An operand that is a name stops the folding, which is why `1 / x` passes and
  // `1 / 0` does not.
  struct {
    const char* default_;
    bool accepted;
  } cases[] = {
      {"2 ** 62", true},
      {"2 ** 64", false},
      {"1 / 0", false},
      {"1 % 0", false},
      {"9223372036854775807 + 1", false},
      {"-(-9223372036854775807 - 1)", false},
      {"-9223372036854775807 - 1", true},
      {"2 ** -1", false},
      {"1 ** 4294967296", false},
      {"(3 - 3) * 2", true},
      {"1 < 2", true},
      {"\"plain\"", true},
      {"null", true},
      {"base", true},
      {"-x", true},
      {"!flag", true},
      {"1 / x", true},
      {"\"a{base}\"", false},
      {"sql\"a\"", false},
      {"[1]", false},
      {"f()", false},
      {"a && b", false},
      {"a ?? b", false},
      {"1 + (2 && b)", false},
  };
  for (const auto& c : cases) {
    // The text before the default is 20 characters long, which gives the start of the refusal's
    // span. Changing the parameter's name or type here means changing that number too.
    const std::string source = "function f(x: int = " + std::string(c.default_) + ") -> int { x }";
    const std::string program = emit_source(source);
    // The span covers the complete default, even when a nested part is the cause. For `1 / 0`,
    // five characters long, it is 20..25.
    const std::string refusal = "QRN6PY0001: unsupported function default shape at 20.." +
                                std::to_string(20 + std::string_view(c.default_).size());
    // For an accepted default the start of a generated program is enough. The names `base` and
    // `flag` are bound nowhere in the source, which shows that acceptance depends on the shape and
    // not on what a name refers to.
    if (c.accepted)
      EXPECT_TRUE(program.starts_with("# Generated")) << c.default_ << "\n" << program;
    else
      EXPECT_EQ(program, refusal) << c.default_;
  }
}

TEST(PyFunctions, Refusals) {
  // These go through the whole emission, since the rules concern where a statement stands. The
  // place reported differs: a bare `return` is blamed itself, one inside a top-level block is
  // reported with the span of the block, 0..10, and a repeated nested function is reported at the
  // second declaration's name.
  struct {
    const char* name;
    std::string source, want;
  } cases[] = {
      {"a variadic parameter that is not the last", "function f(...xs: int, y: int) { }",
       "QRN6PY0001: unsupported function variadic parameter at 11..21"},
      {"return at the top level", "return 1", "QRN6PY0001: unsupported return outside a function at 0..8"},
      {"return inside a top-level block", "{ return }", "QRN6PY0001: unsupported return outside a function at 0..10"},
      {"two nested functions of one name", "function f() { function g() { }\n function g() { } }",
       "QRN6PY0001: unsupported nested function shadowing at 42..43"},
  };
  for (const auto& c : cases) EXPECT_EQ(emit_source(c.source), c.want) << c.name;
}

TEST(PyFunctions, ReturnTakesATemporaryNumberEvenInline) {
  Fixture f("function g() -> int { return 2 }");
  const auto& decl = f.program().items.front().kind.get<syntax::StmtKind::Function>().value;
  const auto& ret = decl.body->stmts.front();
  PyOut out;
  // The 4 is the indent in spaces. The statement is emitted without the surrounding function, so
  // the output has neither the `try` nor the code that takes the value.
  emit_return_stmt(ret, f.ctx, 4, out);
  EXPECT_EQ(out.text(), "    raise QrnReturn(2)\n");
  // The returned literal is written inline and no temporary appears in the output, yet the counter
  // moves. Later temporaries are numbered from it, so skipping the step would rename them in the
  // emitted text.
  EXPECT_EQ(f.ctx.temp_counter, 1u);
  EXPECT_EQ(f.ctx.fresh_temp("x"), "__qrn_x_1");
}

// What call sites learn of a declaration.
TEST(PyFunctions, ReturnShapes) {
  // `shape` is what the call returns, `option_inner` what a returned option holds and `ok` what a
  // successful result holds; `{}` means nothing is known. A declared type decides first. Without
  // one the body's tail is used, provided the body has no other way out: with `return [2]` or `r?`
  // in it, the tail would not describe all returned values. `JSON.parse` counts when it is the
  // entire body and no parameter or module binding takes the name `JSON`.
  struct {
    const char* name;
    std::string source;
    OptShape shape, option_inner, ok;
  } cases[] = {
      {"declared string", "function f() -> string { g() }", ReceiverShape::String, {}, {}},
      {"declared option of a map", "function f() -> Option<Map<string, int>> { g() }", ReceiverShape::Option,
       ReceiverShape::Map, {}},
      {"declared result", "function f() -> Result<Array<int>, string> { g() }", ReceiverShape::Result, {},
       ReceiverShape::Array},
      {"a declared set has no shape", "function f() -> Set<int> { g() }", {}, {}, {}},
      {"tail array", "function f() { [1] }", ReceiverShape::Array, {}, {}},
      {"tail map", "function f() { map { \"a\": 1 } }", ReceiverShape::Map, {}, {}},
      {"tail string", "function f() { \"a\" }", ReceiverShape::String, {}, {}},
      {"tail template", "function f() { sql\"a\" }", ReceiverShape::Template, {}, {}},
      {"a statement before a literal tail", "function f() { print(\"x\")\n [1] }", ReceiverShape::Array, {}, {}},
      {"a return before the tail", "function f() { return [2]\n [1] }", {}, {}, {}},
      {"a tail that can leave early", "function f(r: Result<int, string>) { [r?] }", {}, {}, {}},
      {"lone JSON.parse", "function f(s: string) { JSON.parse(s) }", ReceiverShape::Result, {},
       ReceiverShape::JSONValue},
      {"JSON.parse after a statement", "function f(s: string) { print(s)\n JSON.parse(s) }", {}, {}, {}},
      {"a parameter named like the namespace", "function f(JSON: string) { JSON.parse(JSON) }", {}, {}, {}},
      {"a module name shadows the namespace", "let JSON = 1\nfunction f(s: string) { JSON.parse(s) }", {}, {}, {}},
      {"Map.new without arguments", "function f() { Map.new() }", ReceiverShape::Map, {}, {}},
      {"Map.new with one", "function f() { Map.new(1) }", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.source);
    // Registration alone is exercised, without emitting a body. Passing no module name treats the
    // items as those of the entry module.
    register_module_functions(f.program().items, std::nullopt, f.ctx);
    const FunctionInfo& info = f.ctx.functions.at("f");
    EXPECT_EQ(info.return_shape, c.shape) << c.name;
    EXPECT_EQ(info.return_option_inner_shape, c.option_inner) << c.name;
    EXPECT_EQ(info.return_result_ok_shape, c.ok) << c.name;
  }
}

TEST(PyFunctions, AliasesGiveDeclaredShapes) {
  Fixture f("type Names = Array<string>\ntype Box<T> = Option<T>\nfunction f() -> Names { g() }\n"
            "function g() -> Box<int> { h() }");
  // The fixture resolves its source but does not check it, so the alias table a checker would
  // provide is filled by hand. It must be filled before the functions are registered, because that
  // is when the return types are read.
  f.ctx.checked_aliases.emplace("Names", check::ExportedAlias{check::Type::ctor(check::CtorKind::Array,
                                                                                {check::Type::prim(check::PrimKind::String)}),
                                                              0});
  // The alias has one type parameter, given as the trailing 1, and its body refers to it as
  // variable 0.
  f.ctx.checked_aliases.emplace("Box", check::ExportedAlias{check::Type::ctor(check::CtorKind::Option, {check::Type::var(0)}), 1});
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  EXPECT_EQ(f.ctx.functions.at("f").return_shape, ReceiverShape::Array);
  // An alias with type parameters is consulted only by its written name.
  EXPECT_EQ(f.ctx.functions.at("g").return_shape, std::nullopt);
}

TEST(PyFunctions, RegistrationNamesAndReplaces) {
  Fixture f("export function f(a: int, b: int = 1, ...c: int) { }\nfunction g() -> int { 1 }\nfunction g() -> string { \"s\" }");
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  const FunctionInfo& info = f.ctx.functions.at("f");
  EXPECT_EQ(info.py_name, "_q_66");
  EXPECT_EQ(info.cooperative_py_name, "_q_66__co");
  EXPECT_TRUE(info.declared);
  // A parameter is its source name, its Python name, whether it has a default and whether it is
  // variadic. So `b` carries the first flag and `c` the second.
  EXPECT_EQ(info.params, (ParamList{{"a", "_q_61", false, false}, {"b", "_q_62", true, false}, {"c", "_q_63", false, true}}));
  // The later declaration of a name is the one call sites see.
  EXPECT_EQ(f.ctx.functions.at("g").return_shape, ReceiverShape::String);

  Fixture imported("function f() { }");
  register_module_functions(imported.program().items, std::string("util"), imported.ctx);
  // The module's name is mangled into the function's, so functions called `f` in two modules get
  // different Python names in the one emitted program.
  EXPECT_EQ(imported.ctx.functions.at("f").py_name, "_qrn_mod__q_7574696c___q_66");
}

TEST(PyFunctions, FunctionItemsAndMain) {
  // The final `f()` stands after `main` in the source and yet has to run before it, which sets the
  // order of the two last lines in the expected body.
  const std::string program = emit_source(
      "print(\"a\")\nfunction f() -> int { 1 }\nexport function main(args: Array<string>, stdin: string) -> "
      "Result<int, string> { Ok(f()) }\nf()");
  // Definitions go to the program text, one empty line after each function.
  expect_in_order(definitions(program), {"def _q_66(host):", "\n\ndef _q_6d61696e(host, "}, "definitions");
  // `main` runs after every other item; the trace line keeps the last value.
  EXPECT_EQ(run_body(program),
            "        host.print(\"a\", (0, 0, 10))\n"
            "        __qrn_value = _q_66(host)\n"
            "        __qrn_main_result = _q_6d61696e(host, [] if args is None else args, stdin_text)\n");
  // The traced value is that of the final `f()`, kept in `__qrn_value`. What `main` returned is
  // held apart in `__qrn_main_result` and does not replace it.
  EXPECT_NE(program.find("        return host.trace_ok(__qrn_value)\n"), std::string::npos);
  // With `main` exported, arguments and input that cannot be strings stop
  // the run before anything runs.
  EXPECT_NE(program.find("else extern_sandbox_policies_json)\n    if (__qrn_refused := "
                         "host.main_inputs_refusal(args)) is not None: return __qrn_refused\n    __qrn_defers = []\n"),
            std::string::npos);
  // An unexported `main` is an ordinary function, so the program has no inputs to examine and the
  // guard is not written.
  EXPECT_EQ(emit_source("function main() { }").find("main_inputs_refusal"), std::string::npos);
  // A module's own deferred actions end its initialisation: they run before
  // `main` is called. A module without a top-level `defer` has none to run.
  // A block drains its own, so a module whose only `defer` is in a block
  // needs no second drain.
  const std::string drain_then_main =
      "        while __qrn_defers: qrn_run_defer(host, __qrn_defers.pop())\n        __qrn_main_result = ";
  // The block's own `defer` is in both programs. The one with a line put in front of it adds a
  // top-level `defer`, so a drain ahead of `main` in that program comes from the added line.
  const std::string block = "if true { defer print(\"b\") }\nexport function main() { }";
  // The searched text joins the loop and the start of the `main` assignment, so it is found when
  // the drain stands directly before the call.
  EXPECT_NE(run_body(emit_source("defer print(\"d\")\n" + block)).find(drain_then_main), std::string::npos);
  EXPECT_EQ(run_body(emit_source(block)).find(drain_then_main), std::string::npos);
}

TEST(PyFunctions, OnlyFunctionsCodeCanReachEarlyAreChecked) {
  // Which functions code can reach before their declarations ran: those
  // declared after an item that runs code and read before it, or read by a
  // method. Every other layout reads functions plainly and writes no flag.
  struct {
    const char* name;
    const char* source;
    std::vector<std::string> early;
  } cases[] = {
      {"functions first", "function f() -> int { g() }\nfunction g() -> int { 1 }\nprint(\"{f()}\")", {}},
      {"inert lets first", "let xs = [1, -2]\nlet k = (n: int) => n\nfunction f() -> int { 1 }\nprint(\"{f()}\")", {}},
      {"code first, read after", "print(\"a\")\nfunction f() -> int { 1 }\nprint(\"{f()}\")", {}},
      {"read through an earlier function", "function g() -> int { f() }\nprint(\"{g()}\")\nfunction f() -> int { 1 }",
       {"f"}},
      {"read by an earlier lambda", "let h = () => f()\nprint(\"{h()}\")\nfunction f() -> int { 1 }", {"f"}},
      {"read by a later method",
       "record R { n: int }\nprint(\"a\")\nfunction f() -> int { 1 }\nimpl R { function m(self) -> int { f() } }",
       {"f"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.source);
    register_module_functions(f.program().items, std::nullopt, f.ctx);
    std::vector<std::string> early;
    // `early_functions` maps a source name to the Python name of its flag, which is the function's
    // own Python name with `__declared` added: `_q_66__declared` for `f`.
    for (const auto& [name, flag] : f.ctx.early_functions) {
      early.push_back(name);
      EXPECT_EQ(flag, f.ctx.functions.at(name).py_name + "__declared") << c.name;
    }
    EXPECT_EQ(early, c.early) << c.name;
  }
  // A checked read is the function once its declaration ran, else the
  // not-bound fault at the read; the function's own body and the code after
  // its declaration read it plainly.
  const std::string program = emit_source(
      "function g() -> int { f() }\nprint(\"{g()}\")\nfunction f() -> int { if true { 1 } else { f() } }\n"
      "print(\"{f()}\")");
  // The flag is cleared at the start of the body and set once the declaration's place is reached.
  // The read in the last `print` comes after that and needs no check.
  expect_in_order(run_body(program),
                  {"globals()[\"_q_66__declared\"] = False  # f\n",
                   "globals()[\"_q_66__declared\"] = True  # f\n", "qrn_render(_q_66(host))"},
                  "run body");
  // The check wraps the callee and not the call: Python evaluates one side of the conditional, and
  // `(host)` is applied to the result. When the flag is false, the helper gets the missing marker,
  // the name and the place of the read, 22..23 in the body of `g`.
  EXPECT_NE(program.find("(_q_66 if _q_66__declared else __qrn_self_default(__qrn_missing, \"f\", (0, 22, 23)))(host)"),
            std::string::npos);
  // The body of `f` can run only after its own declaration has, so the recursive call needs no
  // flag.
  EXPECT_NE(definitions(program).find("else _q_66(host))"), std::string::npos);
}

TEST(PyFunctions, MainParametersThatCannotTakeTheTwoValues) {
  // The program has two values to hand over, the arguments and the standard input. Parameters that
  // cannot take them do not stop the emission: with none or one, a runtime call receives both
  // values and the number accepted; with a third that has no default, the missing one is faulted.
  // A default fills the third parameter, and a variadic one collects whatever the fixed parameters
  // leave, both values for `...r` alone. The span 16..20 is the name `main`.
  struct {
    const char* params;
    std::string call;
  } cases[] = {
      {"", "qrn_nonvariadic_spread_call([[] if args is None else args, stdin_text], [], [], 0, (0, 16, 20))"},
      {"a: Array<string>",
       "qrn_nonvariadic_spread_call([[] if args is None else args, stdin_text], [], [], 1, (0, 16, 20))"},
      {"a: Array<string>, s: string, c: int",
       "qrn_call_order_fault([[] if args is None else args, stdin_text], \"missing argument for parameter `c` (§5)\", "
       "(0, 16, 20))"},
      {"a: Array<string>, s: string, c: int = 1", "_q_6d61696e(host, [] if args is None else args, stdin_text)"},
      {"...r: string", "_q_6d61696e(host, _q_72=[[] if args is None else args, stdin_text])"},
      {"a: Array<string>, ...r: string", "_q_6d61696e(host, [] if args is None else args, _q_72=[stdin_text])"},
  };
  for (const auto& c : cases) {
    const std::string program = emit_source("export function main(" + std::string(c.params) + ") { }");
    EXPECT_EQ(run_body(program), "        __qrn_main_result = " + c.call + "\n")
        << c.params;
  }
}

// ---- calls of known functions

// The last expression rendered after the program's functions are registered.
std::string render_call(const std::string& source, bool cooperative = false) {
  Fixture f(source);
  // A fresh context knows no functions. Without this step `f()` would be refused as an unknown
  // call target instead of being bound to its declaration.
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  // The mode is read when the call is rendered, so it can be set after registration; the
  // function's info holds the names of both variants.
  f.ctx.cooperative_yields = cooperative;
  return f.render_last();
}

TEST(PyKnownCalls, ArgumentsBoundStatically) {
  // This line is 47 characters long with its line break, so spans in calls after it start from 47:
  // in `f(1, z: 3)` the name `z` is at 52..53.
  const std::string abc = "function f(a: int, b: int = 1, c: int = 2) { }\n";
  const std::string rest = "function v(a: int, ...rest: int) { }\n";
  // Named arguments become Python keywords, which Python evaluates in source order, so `f(b: 2, a:
  // 1)` needs no reordering lambda. A variadic call passes its tail as one list by keyword. With
  // arguments present, they are evaluated once, in source order, outside a lambda, whose body then
  // sorts them into fixed parameters and tail. Positional after named differs by callee: for fixed
  // parameters it becomes a fault when the program runs, for a variadic function it is refused
  // here.
  struct {
    const char* name;
    std::string source, want;
  } cases[] = {
      {"no parameters", "function f() { }\nf()", "_q_66(host)"},
      {"named in source order", "function f(a: int, b: int) { }\nf(b: 2, a: 1)", "_q_66(host, _q_62=2, _q_61=1)"},
      {"a defaulted parameter omitted", abc + "f(1, c: 3)", "_q_66(host, 1, _q_63=3)"},
      {"a missing parameter", abc + "f(c: 3)", "QRN6PY0001: unsupported call argument shape at 47..54"},
      {"an unknown name", abc + "f(1, z: 3)", "QRN6PY0001: unsupported call argument shape at 52..53"},
      {"too many", "function f(a: int) { }\nf(1, 2)", "QRN6PY0001: unsupported call argument shape at 28..29"},
      {"a parameter given twice", abc + "f(1, a: 2)", "QRN6PY0001: unsupported call argument shape at 52..53"},
      {"positional after named faults when it runs", abc + "f(a: 1, 2)",
       "qrn_call_order_fault([1, 2], \"positional arguments may not follow named arguments (§5)\", (0, 47, 57))"},
      {"a spread into a fixed callee", "function f(a: int, b: int) { }\nf(1, ...xs)",
       "qrn_nonvariadic_spread_call([1], [*qrn_spread_values(_q_7873, (0, 39, 41))], [], 2, (0, 31, 42))"},
      {"variadic without arguments", "function v(...rest: int) { }\nv()", "_q_76(host, _q_72657374=[])"},
      {"variadic arguments once each, in order", rest + "v(1, 2, ...xs)",
       "(lambda __qrn_vararg_0, __qrn_vararg_1, __qrn_vararg_2: _q_76(host, _q_61=__qrn_vararg_0, "
       "_q_72657374=[__qrn_vararg_1, *__qrn_vararg_2]))(1, 2, qrn_spread_values(_q_7873, (0, 48, 50)))"},
      {"variadic: a named fixed argument, then a spread", rest + "v(a: 1, ...xs)",
       "(lambda __qrn_vararg_0, __qrn_vararg_1: _q_76(host, _q_61=__qrn_vararg_0, _q_72657374=[*__qrn_vararg_1]))"
       "(1, qrn_spread_values(_q_7873, (0, 48, 50)))"},
      {"variadic: positional after named", rest + "v(a: 1, 2)",
       "QRN6PY0001: unsupported call argument shape at 45..46"},
      {"variadic: the rest by name", rest + "v(1, rest: 2)", "QRN6PY0001: unsupported call argument shape at 42..46"},
      {"the callee in parentheses", "function f() { }\n((f))()", "_q_66(host)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_call(c.source), c.want) << c.name;
}

TEST(PyKnownCalls, ABindingShadowingAFunctionTakesTheBindingRoute) {
  Fixture f("function f() { }\nf()");
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  // The binding has no Python name and no parameters yet, so the plain mangled name is written and
  // the call is left to the runtime. The registered function of the same name is not consulted.
  f.ctx.register_binding("f");
  // A binding nothing is known of: the runtime calls its value.
  EXPECT_EQ(f.render_last(), "qrn_call(_q_66, (), {}, (0, 17, 20))");
  // A nested function's binding knows its parameters: a direct call
  // without `host`, read out of its cell when it is called before its `def`.
  BindingInfo& b = f.ctx.scopes.back()["f"];
  // `b` refers to the entry inside the context, so the changes made through it below take effect
  // at the next `render_last`.
  b.py_name = "_q_66__s3";
  b.cooperative_py_name = "_q_66__s3__co";
  // The empty list is set together with the flag: the callee is then known to take no parameters,
  // and the arguments can be bound while emitting.
  b.callable_params = ParamList{};
  b.has_callable_params = true;
  EXPECT_EQ(f.render_last(), "_q_66__s3()");
  b.forward_declared = true;
  EXPECT_EQ(f.render_last(), "__qrn_forward_function(_q_66__s3, \"f\", (0, 17, 18))()");
  // The twin has a cell of its own, so the helper now reads `_q_66__s3__co`. The generator it
  // makes is driven by the `yield from` outside.
  f.ctx.cooperative_yields = true;
  EXPECT_EQ(f.render_last(), "(yield from __qrn_forward_function(_q_66__s3__co, \"f\", (0, 17, 18))())");
}

TEST(PyKnownCalls, CooperativeCode) {
  // Python requires the parentheses when `yield from` is part of a larger expression. Its value is
  // what the twin's generator returns, so the result can be used like that of a plain call.
  EXPECT_EQ(render_call("function f(x: int) { }\nf(1)", true), "(yield from _q_66__co(host, 1))");
  EXPECT_EQ(render_call("function v(...r: int) { }\nv()", true), "(yield from _q_76__co(host, _q_72=[]))");
  // A lambda holding `yield from` would be a generator: the evaluation
  // lambda only makes the twin's generator, which is driven outside it.
  EXPECT_EQ(render_call("function v(...r: int) { }\nv(1)", true),
            "(yield from (lambda __qrn_vararg_0: _q_76__co(host, _q_72=[__qrn_vararg_0]))(1))");
}

TEST(PyKnownCalls, Helpers) {
  FunctionInfo plain;
  plain.py_name = "_q_66";
  plain.cooperative_py_name = "_q_66__co";
  plain.params = {{"a", "_q_61", false, false}, {"b", "_q_62", true, false}};
  plain.declared = true;
  Fixture f("1");
  // File 0, from 1 to 2. The emitted fault shows it as `(0, 1, 2)` and the refusal further down as
  // `1..2`.
  const diag::Span at{0, 1, 2};
  EXPECT_EQ(emit_known_function_positional_values(plain, {"x", "y"}, at, f.ctx), "_q_66(host, x, y)");
  // Too few values give a fault in the emitted program and no `Stop`. `a` is the one named because
  // `b` has a default and may be left out.
  EXPECT_EQ(emit_known_function_positional_values(plain, {}, at, f.ctx),
            "qrn_call_order_fault([], \"missing argument for parameter `a` (§5)\", (0, 1, 2))");
  f.ctx.cooperative_yields = true;
  EXPECT_EQ(emit_known_function_positional_values(plain, {"x"}, at, f.ctx), "(yield from _q_66__co(host, x))");
  FunctionInfo variadic = plain;
  variadic.params.back().variadic = true;
  try {
    emit_known_function_positional_values(variadic, {"x"}, at, f.ctx);
    ADD_FAILURE() << "a variadic pipe callee";
  } catch (Stop& stop) {
    EXPECT_EQ(describe(stop.error), "QRN6PY0001: unsupported pipe stage call target at 1..2");
  }
  PyOut out;
  // The caller puts `host` into the arguments itself here, whereas
  // `emit_known_function_positional_values` adds it. Being the whole right side of an assignment,
  // `yield from` needs no parentheses.
  write_known_function_call_to_target(out, 4, "__qrn_t_0", plain, {"host", "1"}, f.ctx);
  EXPECT_EQ(out.text(), "    __qrn_t_0 = yield from _q_66__co(host, 1)\n");
  VariadicEvals evals;
  // With nothing collected there is no order to protect, and the call text comes back unwrapped.
  EXPECT_EQ(render_variadic_call_with_evals(evals, "g()"), "g()");
  // The returned name stands for the pushed text and is numbered by its position in the list. The
  // caller uses that name in the call in place of the expression.
  EXPECT_EQ(push_variadic_call_eval(evals, "1"), "__qrn_vararg_0");
  EXPECT_EQ(push_variadic_call_eval(evals, "h()"), "__qrn_vararg_1");
  // The lambda's arguments follow the order of pushing, so `1` is evaluated before `h()` although
  // the call uses the two names the other way round.
  EXPECT_EQ(render_variadic_call_with_evals(evals, "g(__qrn_vararg_1, __qrn_vararg_0)"),
            "(lambda __qrn_vararg_0, __qrn_vararg_1: g(__qrn_vararg_1, __qrn_vararg_0))(1, h())");
  EXPECT_EQ(render_variadic_tail({}), "[]");
  // The flag of a pair marks a spread, which is written with a star so that its items join the
  // list.
  EXPECT_EQ(render_variadic_tail({{false, "a"}, {true, "b"}}), "[a, *b]");
  EXPECT_EQ(render_host_callable(plain), "qrn_host_callable(_q_66, host, _q_66__co)");
  // For a variadic function the wrapper is also told the Python name of the collecting parameter,
  // since the tail is passed by that keyword as one list.
  EXPECT_EQ(render_host_callable(variadic), "qrn_host_callable(_q_66, host, _q_66__co, \"_q_62\")");
}

}  // namespace
}  // namespace quarn::emit_py
