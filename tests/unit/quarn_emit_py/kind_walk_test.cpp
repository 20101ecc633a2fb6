// Every expression and statement kind of the syntax tree, emitted by the
// Python emitter in plain and in cooperative code (the generator twin of a
// function a `concurrent` arm calls), standing where one expression holds it
// and where the call, receiver, pipe or optional call around it must be
// written as statements. Every program emits or is declined ("unsupported
// ..."): any other stop (a malformed tree, the size line) fails the walk,
// and the test prints the declines it met.
//
// The rows are a switch over the kind tags without a default: a new kind
// without a row does not compile cleanly, and each row's snippet must hold
// its kind when parsed.
#include "emit_py_fixture.h"

#include <iostream>
#include <map>
#include <set>

#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {
namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// Names every snippet may use. `coop` and `total` are functions, so in
// cooperative code every call of theirs drives a generator twin.
constexpr std::string_view kPrelude = R"(record P { x: int, y: int = 2 }
enum Sh { Dot, Sq(int) }
newtype Id = int
function coop(n: int) -> int { n + 1 }
function total(first: int, ...rest: int) -> int { first }
function pair(a: int, b: int) -> int { a + b }
let xs = [1, 2, 3]
let p = P { x: 1 }
let names: Option<Array<string>> = Some(["a", "b"])
let opt: Option<P> = Some(p)
let fns = { f: (a: int, b: int) => a + b }
let tags = map { "a": 1 }
)";

// An expression of each kind, built of calls of `coop` and `total` where it
// has operands.
std::string_view expr_snippet(ExprKind::Tag tag) {
  using T = ExprKind::Tag;
  switch (tag) {
    case T::Int: return "7";
    case T::Float: return "1.5";
    case T::Duration: return "concurrent(timeout: 2s) { a: coop(1) } else { { a: total(1, 2) } }";
    case T::Bool: return "true";
    case T::Null: return "null";
    case T::Unit: return "()";
    case T::String: return "\"n {coop(1)} {total(1, 2)}\"";
    case T::Ident: return "xs";
    case T::Placeholder: return "coop(2) |> pair(_, total(3, 4))";
    case T::Paren: return "(total(coop(1), 2))";
    case T::Block: return "{ let t = coop(1); total(t, 2) }";
    case T::If: return "if coop(1) > 1 { total(1, 2) } else { coop(3) }";
    case T::Match:
      return "match Sh.Sq(coop(1)) { case Sq(n) if total(n, 1) > 2 => total(n, 2); case _ => coop(0) }";
    case T::For: return "for k in xs { let t = total(k, 1); t }";
    case T::Loop: return "loop { break total(1, coop(2)) }";
    case T::Concurrent: return "concurrent { a: coop(1); b: total(1, 2) }";
    case T::Call: return "total(coop(1), { let t = 2; t }, ...xs)";
    case T::Member: return "P { x: coop(1) }.y";
    case T::Index: return "xs[total(0, 1)]";
    case T::OptionalAccess: return "opt?.x";
    case T::Try: return "Some(coop(1))?";
    case T::Unary: return "-total(1, 2)";
    case T::Binary: return "coop(1) + total(2, 3)";
    case T::Range: return "coop(0)..total(3, 1)";
    case T::Compose: return "(coop >> ((v: int) => total(v, 1)))(2)";
    case T::Pipe: return "coop(1) |> total(2, 3)";
    case T::Lambda: return "(v: int) => total(v, coop(1))";
    case T::RecordLiteral: return "{ a: coop(1), b: total(1, 2) }";
    case T::RecordUpdate: return "P { ...p, x: total(1, 2) }";
    case T::Array: return "[coop(1), ...xs, total(1, 2)]";
    case T::SetLiteral: return "set { coop(1), total(1, 2) }";
    case T::MapLiteral: return "map { \"a\": coop(1), \"b\": total(1, 2) }";
    case T::Comprehension: return "[for k in xs if coop(k) > 1 => total(k, 1)]";
  }
  return "";
}

// A statement of each kind (or a short run ending with one), to stand
// inside a block.
std::string_view stmt_snippet(StmtKind::Tag tag) {
  using T = StmtKind::Tag;
  switch (tag) {
    case T::Import: return "import other { shared }";
    case T::Export: return "export let shared = coop(1)";
    case T::Function: return "function inner(n: int) -> int { total(n, coop(1)) }";
    case T::TypeAlias: return "type Num = int";
    case T::Enum: return "enum Local { A, B(int) }";
    case T::Record: return "record Local { a: int }";
    case T::Newtype: return "newtype Local = int";
    case T::Impl: return "impl P { function twice(self) -> int { self.x * 2 } }";
    case T::Protocol: return "protocol Shows { function show(value: Self) -> string }";
    case T::Let: return "let s = total(coop(1), 2)";
    case T::Const: return "const c = 3";
    case T::Assign: return "let mut m = 0\nm += total(coop(1), 2)";
    case T::Return: return "if coop(0) > 5 { return total(1, 2) }";
    case T::Defer: return "defer print(total(coop(1), 2))";
    case T::Using: return "using f = open(\"x.txt\") { print(total(1, 2)) }";
    case T::While: return "let mut w = 0\nwhile w < total(1, 2) { w += coop(0) }";
    case T::Break: return "for k in xs { if total(k, 1) > 2 { break } }";
    case T::Continue: return "for k in xs { if coop(k) > 2 { continue } }";
    case T::Expr: return "print(total(coop(1), 2))";
  }
  return "";
}

// The number of variants of every union of the syntax tree, counted from
// the node table: kExprKindCount, kStmtKindCount and the others.
#define QUARN_FIELD(...)
#define QUARN_AST_RECORD(...)
#define QUARN_AST_PAIR(...)
#define QUARN_AST_NODE(...)
#define QUARN_AST_ROOT(...)
#define QUARN_COUNT_ONE_(...) +1
#define QUARN_AST_UNION(Name, INLINE, LIST) \
  constexpr size_t k##Name##Count = 0 LIST(QUARN_COUNT_ONE_, QUARN_COUNT_ONE_, QUARN_COUNT_ONE_);
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_COUNT_ONE_
#undef QUARN_AST_ROOT
#undef QUARN_AST_NODE
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// Where a snippet stands: `E` is the expression, `S` the statement. The
// positions after the first two make the call, receiver, pipe or optional
// call around the snippet need statements (an argument beside one with
// statements, named arguments out of order, a variadic tail), or hand the
// snippet to a callback.
struct Position {
  const char* name;
  const char* text;
  bool function_only = false;    // a `return` needs a function around it
};

const std::vector<Position> kExprPositions = {
    {"value", "let v = E"},
    {"statement", "E"},
    {"argument beside statements", "let v = pair({ let t = 1; t }, E)"},
    {"named arguments out of order", "let v = pair(b: E, a: coop(1))"},
    {"variadic tail", "let v = total(coop(1), E, ...xs)"},
    {"callable value argument", "let v = fns.f(b: E, a: { let t = 1; t })"},
    {"receiver", "let v = [E].indexOf({ let t = 1; t })"},
    {"receiver callback", "let v = xs.map((k) => E)"},
    {"receiver reduce out of order", "let v = xs.reduce(f: (a, b) => E, initial: coop(0))"},
    {"pipe value", "let v = E |> pair(coop(1))"},
    {"pipe stage argument", "let v = { let t = 1; t } |> pair(E)"},
    {"pipe into an optional call", "let v = E |> names?.join()"},
    {"pipe stage optional argument", "let v = { let t = 1; t } |> names?.join(E)"},
    {"optional receiver argument", "let v = names?.join(E)"},
    {"optional receiver callback", "let v = names?.map((s) => E)"},
    {"optional field call", "let h = Some({ f: (n: int) => n })\nlet v = h?.f(E)"},
    {"interpolation", "let v = \"{E}\""},
    {"condition", "if E { print(1) }"},
    {"scrutinee", "let v = match E { case _ => 1 }"},
    {"record field beside statements", "let v = P { x: E, y: { let t = 1; t } }"},
    {"concurrent arm", "let v = concurrent { a: E; b: coop(1) }"},
    {"defer", "defer print(E)"},
    {"return", "return E", true},
};

const std::vector<Position> kStmtPositions = {
    {"statement", "S"},
    {"block argument", "let v = pair({ S\n 1 }, coop(1))"},
    {"lambda body", "let g = (k: int) => { S\n k }\nlet v = g(1)"},
    {"if arm", "let v = if coop(1) > 0 { S\n 1 } else { 2 }"},
    {"loop body", "for k in xs { S }"},
    {"concurrent arm", "let v = concurrent { a: { S\n 1 }; b: 2 }"},
};

// Module-level code, a plain function's body, and the same body as the
// generator twin a `concurrent` arm calls.
enum class Context { Module, Function, Cooperative };
constexpr Context kContexts[] = {Context::Module, Context::Function, Context::Cooperative};

std::string_view context_name(Context c) {
  switch (c) {
    case Context::Module: return "module";
    case Context::Function: return "function";
    case Context::Cooperative: return "cooperative";
  }
  return "";
}

std::string replaced(std::string_view text, char hole, std::string_view with) {
  std::string s;
  for (char c : text) {
    if (c == hole)
      s += with;
    else
      s += c;
  }
  return s;
}

std::string program_in(Context c, const std::string& lines) {
  std::string body;
  if (c == Context::Module) return std::string(kPrelude) + lines + "\n";
  for (char ch : lines) {
    body += ch;
    if (ch == '\n') body += "  ";
  }
  std::string s = std::string(kPrelude) + "function work() -> int {\n  " + body + "\n  0\n}\n";
  s += c == Context::Cooperative ? "let r = concurrent { a: work(); b: coop(1) }\n" : "print(work())\n";
  return s;
}

resolve::ResolveOutput resolve_with_other(const std::string& source) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  provider.add_file("other.qrn", "export let shared = 1\n");
  return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
}

// The emitted text, or the error it stopped with.
std::variant<std::string, PyEmitError> emitted(const std::string& source) {
  resolve::ResolveOutput unit = resolve_with_other(source);
  Emitted e = emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, nullptr, std::nullopt, {});
  if (auto* error = std::get_if<PyEmitError>(&e)) return *error;
  return std::get<std::string>(e);
}

// Every expression and statement kind a parsed snippet holds.
struct KindsIn {
  std::set<ExprKind::Tag> exprs;
  std::set<StmtKind::Tag> stmts;
  void operator()(const syntax::Expr& e) {
    exprs.insert(e.kind.tag());
    syntax::for_each_child(e, *this);
  }
  void operator()(const syntax::Stmt& s) {
    stmts.insert(s.kind.tag());
    syntax::for_each_child(s, *this);
  }
  template <class N>
  void operator()(const N& n) {
    syntax::for_each_child(n, *this);
  }
};

KindsIn kinds_of_module_items(const std::string& snippet_lines) {
  const std::string source = std::string(kPrelude) + snippet_lines + "\n";
  resolve::ResolveOutput unit = resolve_with_other(source);
  KindsIn kinds;
  if (unit.modules.empty()) return kinds;
  const syntax::Program& program = *unit.modules.front().program;
  const size_t prelude_items = [] {
    resolve::ResolveOutput u = resolve_with_other(std::string(kPrelude));
    return u.modules.front().program->items.size();
  }();
  for (size_t i = prelude_items; i < program.items.size(); ++i) kinds(program.items[i]);
  return kinds;
}

// What the walk met: each decline with the rows that met it, and every
// failure.
struct Walk {
  std::map<std::string, std::vector<std::string>> declines;
  std::vector<std::string> failures;

  void emit(const std::string& row, const std::string& source) {
    const auto result = emitted(source);
    const auto* error = std::get_if<PyEmitError>(&result);
    if (!error) return;
    switch (error->kind) {
      case PyEmitError::Kind::Unsupported: declines[display(*error)].push_back(row); return;
      case PyEmitError::Kind::NoEntryModule:
      case PyEmitError::Kind::Malformed:
      case PyEmitError::Kind::OverBudget: break;
    }
    failures.push_back(row + ": " + describe(*error) + "\n" + source);
  }

  void report(std::string_view what) const {
    std::cout << what << ": the declines met\n";
    for (const auto& [decline, rows] : declines) {
      std::cout << "  " << decline << " (" << rows.size() << ")\n";
      for (size_t i = 0; i < rows.size() && i < 3; ++i) std::cout << "    " << rows[i] << "\n";
    }
  }
};

TEST(PyKindWalk, EveryExpressionKindHasARowHoldingIt) {
  for (size_t t = 0; t < kExprKindCount; ++t) {
    const auto tag = static_cast<ExprKind::Tag>(t);
    const std::string_view snippet = expr_snippet(tag);
    ASSERT_FALSE(snippet.empty()) << "expression kind " << t << " has no row";
    EXPECT_TRUE(kinds_of_module_items("let v = " + std::string(snippet)).exprs.count(tag))
        << "the row of expression kind " << t << " does not hold it: " << snippet;
  }
}

TEST(PyKindWalk, EveryStatementKindHasARowHoldingIt) {
  for (size_t t = 0; t < kStmtKindCount; ++t) {
    const auto tag = static_cast<StmtKind::Tag>(t);
    const std::string_view snippet = stmt_snippet(tag);
    ASSERT_FALSE(snippet.empty()) << "statement kind " << t << " has no row";
    EXPECT_TRUE(kinds_of_module_items(std::string(snippet)).stmts.count(tag))
        << "the row of statement kind " << t << " does not hold it: " << snippet;
  }
}

TEST(PyKindWalk, NoExpressionKindStopsAtAConstructNotBuilt) {
  Walk walk;
  for (size_t t = 0; t < kExprKindCount; ++t) {
    const std::string_view snippet = expr_snippet(static_cast<ExprKind::Tag>(t));
    for (Context c : kContexts)
      for (const Position& p : kExprPositions) {
        if (p.function_only && c == Context::Module) continue;
        const std::string row =
            "expression " + std::string(snippet) + " / " + p.name + " / " + std::string(context_name(c));
        walk.emit(row, program_in(c, replaced(p.text, 'E', snippet)));
      }
  }
  walk.report("expressions");
  for (const std::string& f : walk.failures) ADD_FAILURE() << f;
}

TEST(PyKindWalk, NoStatementKindStopsAtAConstructNotBuilt) {
  Walk walk;
  for (size_t t = 0; t < kStmtKindCount; ++t) {
    const std::string_view snippet = stmt_snippet(static_cast<StmtKind::Tag>(t));
    for (Context c : kContexts)
      for (const Position& p : kStmtPositions) {
        const std::string row =
            "statement " + std::string(snippet) + " / " + p.name + " / " + std::string(context_name(c));
        walk.emit(row, program_in(c, replaced(p.text, 'S', snippet)));
      }
  }
  walk.report("statements");
  for (const std::string& f : walk.failures) ADD_FAILURE() << f;
}

// The cooperative context is what it claims: the body is written a second
// time as a generator that drives `coop`'s twin.
TEST(PyKindWalk, TheCooperativeContextWritesAGeneratorTwin) {
  const auto result = emitted(program_in(Context::Cooperative, "let v = coop(1)"));
  const auto* text = std::get_if<std::string>(&result);
  ASSERT_TRUE(text) << describe(std::get<PyEmitError>(result));
  EXPECT_NE(text->find("yield from _q_636f6f70__co("), std::string::npos) << *text;
}

}  // namespace
}  // namespace quarn::emit_py
