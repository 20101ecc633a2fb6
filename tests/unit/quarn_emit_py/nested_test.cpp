// Nested functions (forward references, cells, the text of a nested `def`),
// the read-only scans the function writers ask, and the return metadata
// that is derived again at every function declaration.
#include <random>

#include "emit_py_fixture.h"
#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/nested_functions.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/scans.h"

namespace quarn::emit_py {
namespace {

using syntax::StmtKind;

const syntax::FunctionDecl& function_named(const syntax::Program& p, const Ctx& ctx, std::string_view name) {
  for (const syntax::Stmt& s : p.items)
    if (const auto* f = s.kind.get_if<StmtKind::Function>(); f && ctx.text(f->value.name.span) == name)
      return f->value;
  throw std::runtime_error("no function " + std::string(name));
}

// Whether the body of `outer` is a forwarded block.
bool forwarded(const std::string& body) {
  Fixture f("function outer(k: int) {\n" + body + "\n}");
  return block_has_nested_forward_reference(function_named(f.program(), f.ctx, "outer").body->stmts, f.ctx);
}

TEST(PyNested, ForwardReferences) {
  struct {
    const char* name;
    std::string body;
    bool forwarded;
  } cases[] = {
      {"a call before the declaration", "g()\nfunction g() { }", true},
      {"a call after it", "function g() { }\ng()", false},
      {"a body reaching a later function", "function a() { b() }\na()\nfunction b() { }", true},
      {"a body calling only itself", "function a(n: int) { a(n) }\na(1)\nfunction b() { }", false},
      {"a body calling an earlier function", "function a() { }\nfunction b() { a() }\nb()\nfunction c() { }", false},
      {"a body reaching a later one through another", "function a() { b() }\nfunction b() { c() }\na()\nfunction c() { }",
       true},
      {"a cycle reaching nothing later", "function a() { b() }\nfunction b() { a() }\na()\nfunction c() { }", false},
      // It may be called before the declaration: through a callback, or
      // chosen in an inner block where no check follows it.
      {"a lambda not called in place", "let h = () => g()\nfunction g() { }", true},
      {"a lambda in a branch", "let h = if true { () => g() } else { () => 0 }\nfunction g() -> int { 1 }", true},
      {"a lambda whose parameter has the name", "let h = (g: int) => g\nfunction g() { }", false},
      {"a lambda called in place", "(() => g())()\nfunction g() { }", true},
      {"a lambda parameter of the same name", "((g) => g())(1)\nfunction g() { }", false},
      {"a let of the same name in an inner block", "{ let g = 1\n g }\nfunction g() { }", false},
      {"a for pattern of the same name does not hide it", "for g in [1] { g }\nfunction g() { }", true},
      {"a match pattern of the same name does not hide it", "match 1 { case g => g }\nfunction g() { }", true},
      {"a comprehension variable hides it", "[for g in [1] => g]\nfunction g() { }", false},
      {"an inner block's own function hides it", "{ function g() { }\n g() }\nfunction g() { }", false},
      {"a parameter default is not scanned", "function h(x: int = g) { }\nfunction g() { }", false},
      {"a deferred call", "defer g()\nfunction g() { }", true},
  };
  for (const auto& c : cases) EXPECT_EQ(forwarded(c.body), c.forwarded) << c.name;
}

TEST(PyNested, CellsAndImplDefinitions) {
  const std::string program =
      emit_source("function outer() -> int {\n  first()\n  function first() -> int { 1 }\n}\nlet r = concurrent { a: 1 }");
  const std::string cells = "    _q_6669727374 = [__qrn_missing]\n    _q_6669727374__co = [__qrn_missing]\n";
  const size_t at = program.find(cells);
  ASSERT_NE(at, std::string::npos) << program;
  // The cells come before the first statement; the definitions fill them.
  EXPECT_LT(at, program.find("__qrn_forward_function(_q_6669727374, \"first\", (0, 28, 33))()"));
  for (const char* piece : {"    def _q_6669727374__impl():  # first\n", "    _q_6669727374[0] = _q_6669727374__impl\n",
                            "    def _q_6669727374__co__impl():  # first\n",
                            "    _q_6669727374__co[0] = _q_6669727374__co__impl\n"})
    EXPECT_NE(program.find(piece), std::string::npos) << piece;
}

TEST(PyNested, PlainDefinitionsWithoutForwardReferences) {
  const std::string program =
      emit_source("function outer() -> int {\n  function g(x: int) -> int { x }\n  g(2)\n}\nlet r = concurrent { a: 1 }");
  for (const char* piece : {"    def _q_67(_q_78):  # g(x)\n", "        __qrn_depth = host.call_depth\n",
                            "        if __qrn_depth >= 1000:\n            host.call_depth_fault((0, 37, 38))\n",
                            "    def _q_67__co(_q_78):  # g(x)\n", "    __qrn_result = _q_67(2)\n"})
    EXPECT_NE(program.find(piece), std::string::npos) << piece << "\n" << program;
  EXPECT_EQ(program.find("[__qrn_missing]"), std::string::npos);
  EXPECT_EQ(program.find("__impl"), std::string::npos);
}

// Without `concurrent` in the module nothing in a plain function runs
// cooperatively, so its nested functions are written without their twins:
// a chain of nested functions is written a number of times quadratic in its
// depth, not doubled at each level; without `concurrent` in the unit no
// function has a twin, and each nested function is written once.
TEST(PyNested, PlainCodeWritesNestedFunctionsWithoutTwins) {
  const auto count = [](const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  std::string source = "function outer() -> int {\n";
  const int depth = 12;
  for (int i = 0; i < depth; ++i) source += "function f" + std::to_string(i) + "() -> int {\n";
  source += "1\n";
  for (int i = depth - 1; i >= 0; --i) source += "}\nf" + std::to_string(i) + "()\n";
  source += "}\nprint(\"{outer()}\")\n";
  const std::string program = emit_source(source);
  EXPECT_EQ(count(program, "def _q_663131():  # f11"), size_t(1));
  EXPECT_EQ(count(program, "__co("), size_t(0));
  // With `concurrent` in another module of the unit: f11's plain def once
  // in every variant of f10 written, that is, depth + 1 times; its twin only
  // inside the twin of f10.
  const std::string cooperative = emit_files({{"main.qrn", "import lib\n" + source},
                                                {"lib.qrn", "export let r = concurrent { a: 1 }\n"}});
  EXPECT_EQ(count(cooperative, "def _q_663131():  # f11"), size_t(depth + 1));
  EXPECT_EQ(count(cooperative, "def _q_663131__co():  # f11"), size_t(1));
  EXPECT_EQ(count(cooperative, "def _q_6630__co():  # f0"), size_t(1));
}

TEST(PyNested, AForwardedCellStartsWithWhatTheNameMeantOutside) {
  const std::string program = emit_source(
      "function g(...xs: int) -> int { 1 }\nfunction outer() -> int {\n  g()\n  function g() -> int { 2 }\n}\n"
      "let r = concurrent { a: 1 }");
  // The nested g shadows the module's, so it takes a scope-suffixed name
  // (the scope ids count the scopes of every body written so far).
  EXPECT_NE(program.find("    _q_67__s8 = [qrn_host_callable(_q_67, host, _q_67__co, \"_q_7873\")]\n"
                         "    _q_67__s8__co = [lambda *args: _q_67__co(host, *args)]\n"),
            std::string::npos)
      << program;
}

TEST(PyNested, ShadowingIsRefused) {
  EXPECT_EQ(emit_source("function outer() {\n  let g = 1\n  function g() { }\n}"),
            "QRN6PY0001: unsupported nested function shadowing at 42..43");
  EXPECT_EQ(emit_source("function outer(g: int) {\n  function g() { }\n}").substr(0, 11), "# Generated");
}

TEST(PyNested, NonlocalNamesOfANestedFunction) {
  // An assignment inside the nested body to a local of the enclosing
  // function, to a member of one, to its own parameter, to a module binding
  // and to a name of its own.
  Fixture f("function h(p: int) {\n  x = 1\n  r.f = 2\n  p = 3\n  top = 4\n  let own = 5\n  own = 6\n  zed = 7\n}");
  f.ctx.register_binding("top");
  f.ctx.push_scope();
  for (const char* name : {"x", "r", "zed"}) f.ctx.register_binding(name);
  f.ctx.set_binding_py_name("zed", "_q_7a6564__s3");
  NestedForwardScope frames;
  frames.push();
  frames.bind("p");
  TextSet names;
  collect_nonlocal_assignments_in_block(*function_named(f.program(), f.ctx, "h").body, f.ctx, frames, names);
  EXPECT_EQ(names, (TextSet{"_q_78", "_q_7a6564__s3"}));
  PyOut out;
  emit_nonlocal_declarations(names, 8, out);
  EXPECT_EQ(out.text(), "        nonlocal _q_78, _q_7a6564__s3\n");
  PyOut none;
  emit_nonlocal_declarations({}, 8, none);
  EXPECT_EQ(none.text(), "");
}

// ---- scans

const syntax::Expr& last_expr(const Fixture& f) { return f.last(); }

TEST(PyScans, EarlyExitsAndTries) {
  struct {
    const char* source;
    bool try_expr, bare_return;
  } cases[] = {
      {"{ defer { return }\n 1 }", false, false},
      {"{ defer { x? }\n 1 }", true, false},
      {"match v { case 1 => return\n case _ => 2 }", false, true},
      {"(r) => r?", false, false},
      {"f(x?)", true, true},
      {"{ function g() { return 1 }\n 1 }", false, false},
  };
  for (const auto& c : cases) {
    Fixture f(c.source);
    EXPECT_EQ(expr_has_try_expr(last_expr(f)), c.try_expr) << c.source;
    EXPECT_EQ(expr_has_bare_return(last_expr(f)), c.bare_return) << c.source;
  }
}

TEST(PyScans, MutatedOuterRoots) {
  Fixture f("{ xs.push(1)\n (ys).push(2)\n zs.map(g)\n a.b[0] = 1\n let own = [1]\n own.push(3)\n imm.push(4)\n (() => { w.push(5) })() }");
  for (const char* name : {"xs", "ys", "zs", "a", "imm", "w"}) f.ctx.register_binding(name);
  for (const char* name : {"xs", "ys", "zs", "a", "w"}) f.ctx.scopes.back()[name].mutable_ = true;
  for (const char* name : {"xs", "ys", "zs", "imm", "w"}) f.ctx.scopes.back()[name].is_array = true;
  NestedForwardScope frames;
  TextSet names;
  collect_mutated_outer_roots_in_expr(last_expr(f), f.ctx, frames, names);
  // `map` changes nothing; an immutable binding and a local are not
  // outer mutable roots; a lambda is not entered.
  EXPECT_EQ(names, (TextSet{"a", "xs", "ys"}));
}

TEST(PyScans, AssignmentTargets) {
  struct {
    const char* target;
    std::optional<std::string> root;
    std::optional<std::pair<std::string, uint64_t>> index;
  } cases[] = {
      {"a.b[0]", "a", std::nullopt},
      {"(xs)[2]", "xs", std::pair<std::string, uint64_t>{"xs", 2}},
      {"xs[+2]", "xs", std::nullopt},  // a unary plus is an operator, not a static index
      {"xs[i]", "xs", std::nullopt},
      {"xs[-1]", "xs", std::nullopt},
      {"a?.b", std::nullopt, std::nullopt},
      {"f().x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f(c.target);
    EXPECT_EQ(mutation_root_name(last_expr(f), f.ctx), c.root) << c.target;
    EXPECT_EQ(static_array_index_assignment_target(last_expr(f), f.ctx), c.index) << c.target;
  }
}

TEST(PyScans, CooperativeCalls) {
  Fixture f("function f() { }\n[f(), g(), (() => f())(), h?.map(k), { let y = f()\n 1 }]");
  FunctionInfo info;
  info.py_name = "_q_66";
  info.cooperative_py_name = "_q_66__co";
  f.ctx.functions.emplace("f", info);
  const auto& elements = last_expr(f).kind.get<syntax::ExprKind::Array>().value;
  const auto element = [&](size_t i) -> const syntax::Expr& {
    return elements[i].get<syntax::ArrayElement::Expr>().value;
  };
  EXPECT_TRUE(expr_contains_cooperative_known_call(element(0), f.ctx));
  EXPECT_FALSE(expr_contains_cooperative_known_call(element(1), f.ctx));
  // A lambda is not entered, even called in place.
  EXPECT_FALSE(expr_contains_cooperative_known_call(element(2), f.ctx));
  EXPECT_TRUE(expr_contains_cooperative_known_call(element(4), f.ctx));
  // A binding with a cooperative target counts; a local binding shadowing f
  // without one does not.
  f.ctx.register_binding("g");
  f.ctx.scopes.back()["g"].cooperative_callback_target = "_q_67__co";
  EXPECT_TRUE(expr_contains_cooperative_known_call(element(1), f.ctx));
  f.ctx.push_scope();
  f.ctx.register_binding("f");
  EXPECT_FALSE(expr_contains_cooperative_known_call(element(0), f.ctx));
  f.ctx.pop_scope();

  // Optional receivers: only in cooperative code, only with a known shape.
  EXPECT_FALSE(expr_contains_cooperative_optional_receiver_hof(element(3), f.ctx));
  f.ctx.cooperative_yields = true;
  EXPECT_FALSE(expr_contains_cooperative_optional_receiver_hof(element(3), f.ctx));
  f.ctx.register_binding("h");
  f.ctx.scopes.back()["h"].option_inner_shape = ReceiverShape::Array;
  EXPECT_TRUE(expr_contains_cooperative_optional_receiver_hof(element(3), f.ctx));
  f.ctx.scopes.back()["h"].option_inner_shape = ReceiverShape::String;
  EXPECT_FALSE(expr_contains_cooperative_optional_receiver_hof(element(3), f.ctx));
}

TEST(PyScans, PatternNames) {
  Fixture f("let P { x, y: [a, ..rest] } = v");
  TextSet names;
  collect_stmt_binding_names(f.program().items.front(), f.ctx, names);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"a", "rest", "x"}));
}

// ---- return metadata

TEST(PyReturnMetadata, FromALoneTail) {
  Fixture f(
      "function r() { { op: (x) => x, inner: { run: (y, z) => y }, name: \"n\" } }\n"
      "function s() { print(\"x\")\n { op: (x) => x } }\n"
      "function t() { r() }\n"
      "function u() { Some({ go: (q) => q }) }");
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  ReturnMetadataDeriver deriver(f.program().items, f.ctx);
  deriver.refresh(f.ctx);
  const ParamList x{{"x", "_q_78", false, false}};
  const ParamList yz{{"y", "_q_79", false, false}, {"z", "_q_7a", false, false}};
  const FunctionInfo& r = f.ctx.functions.at("r");
  EXPECT_EQ(r.return_record_callable_params, (TextMap<ParamList>{{"inner.run", yz}, {"op", x}}));
  EXPECT_EQ(r.return_record_field_shapes, (TextMap<ReceiverShape>{{"name", ReceiverShape::String}}));
  EXPECT_TRUE(f.ctx.functions.at("s").return_record_callable_params.empty());
  EXPECT_EQ(f.ctx.functions.at("t").return_record_callable_params, r.return_record_callable_params);
  EXPECT_EQ(f.ctx.functions.at("u").return_option_record_callable_params,
            (TextMap<ParamList>{{"go", ParamList{{"q", "_q_71", false, false}}}}));
}

// A program of functions whose tails call one another (backwards and
// forwards, chains and cycles), return records holding lambdas, or read
// module bindings, with `let`s between the declarations.
std::string random_program(std::mt19937& rng, int functions) {
  std::string out;
  std::uniform_int_distribution<int> pick(0, functions - 1), kind(0, 6), coin(0, 3);
  for (int i = 0; i < functions; ++i) {
    const std::string self = "f" + std::to_string(i);
    switch (kind(rng)) {
      case 0: out += "function " + self + "() { { a" + std::to_string(i % 3) + ": (p" + std::to_string(i) + ") => 1 } }\n"; break;
      case 1: out += "function " + self + "() { f" + std::to_string(pick(rng)) + "() }\n"; break;
      case 2:
        out += "function " + self + "() { { w: f" + std::to_string(pick(rng)) + "(), v: (q) => q, s: \"x\" } }\n";
        break;
      case 3: out += "function " + self + "() { Some(f" + std::to_string(pick(rng)) + "()) }\n"; break;
      case 4:
        out += "function " + self + "() { if c { f" + std::to_string(pick(rng)) + "() } else { f" +
               std::to_string(pick(rng)) + "() } }\n";
        break;
      case 5: out += "function " + self + "() { print(\"x\")\n f" + std::to_string(pick(rng)) + "() }\n"; break;
      default: out += "function " + self + "() { { r: l" + std::to_string(pick(rng)) + " } }\n";
    }
    if (coin(rng) == 0) out += "let l" + std::to_string(i) + " = f" + std::to_string(pick(rng)) + "()\n";
    if (coin(rng) == 0) out += "function f" + std::to_string(pick(rng)) + "() { { dup: (d) => d } }\n";
  }
  return out;
}

// The tables of every function at every declaration, deriving only what
// changed against deriving everything each time.
TEST(PyReturnMetadata, DerivingWhatChangedMatchesDerivingEverything) {
  std::mt19937 rng(20261216);
  // Tables that came through a binding: the test must see some.
  size_t through_bindings = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string source = random_program(rng, 4 + round % 17);
    Fixture linear(source), literal(source);
    for (Fixture* f : {&linear, &literal}) register_module_functions(f->program().items, std::nullopt, f->ctx);
    ReturnMetadataDeriver fast(linear.program().items, linear.ctx);
    ReturnMetadataDeriver every(literal.program().items, literal.ctx);
    every.literal = true;
    size_t declaration = 0;
    for (const syntax::Stmt& s : linear.program().items) {
      if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
        // What a binding of a call's value knows: the call's record tables
        // (set here as binding registration will record them).
        for (Fixture* f : {&linear, &literal}) {
          const std::string name = f->ctx.binding_name(let->pattern);
          f->ctx.register_value_binding(name, false, let->value, nullptr, std::nullopt);
          if (const FunctionInfo* callee =
                  f->ctx.function_info_for_call_callee(*let->value.kind.get<syntax::ExprKind::Call>().callee))
            f->ctx.scopes.back()[name].record_callable_params = callee->return_record_callable_params;
        }
        continue;
      }
      if (!s.kind.is<StmtKind::Function>()) continue;
      fast.refresh(linear.ctx);
      every.refresh(literal.ctx);
      ++declaration;
      for (const auto& [name, info] : literal.ctx.functions) {
        const FunctionInfo& got = linear.ctx.functions.at(name);
        ASSERT_EQ(got.return_record_callable_params, info.return_record_callable_params)
            << name << " at declaration " << declaration << "\n" << source;
        ASSERT_EQ(got.return_record_field_shapes, info.return_record_field_shapes) << name << "\n" << source;
        ASSERT_EQ(got.return_option_record_callable_params, info.return_option_record_callable_params)
            << name << "\n" << source;
        for (const auto& entry : info.return_record_callable_params) through_bindings += entry.first.starts_with("r.");
      }
    }
  }
  EXPECT_GT(through_bindings, 0u);
}

TEST(PyReturnMetadata, AChainDerivesEachFunctionAFewTimes) {
  // f0 returns f1()'s record, ..., the last a record: every declaration
  // moves the tables one step back along the chain.
  const int n = 2000;
  std::string source;
  for (int i = 0; i + 1 < n; ++i) source += "function f" + std::to_string(i) + "() { f" + std::to_string(i + 1) + "() }\n";
  source += "function f" + std::to_string(n - 1) + "() { { a: (x) => x } }\n";
  Fixture f(source);
  register_module_functions(f.program().items, std::nullopt, f.ctx);
  ReturnMetadataDeriver deriver(f.program().items, f.ctx);
  for (int i = 0; i < n; ++i) deriver.refresh(f.ctx);
  EXPECT_EQ(f.ctx.functions.at("f0").return_record_callable_params.size(), 1u);
  EXPECT_LT(deriver.derivations, 3u * n);
}

}  // namespace
}  // namespace quarn::emit_py
