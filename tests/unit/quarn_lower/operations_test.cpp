// The operation graph: ids, push and sorted order, operands and parents,
// controls, bindings, payloads, runtime leaves, and what the typed form adds
// in checked lowering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "lower_support.h"

namespace quarn::lower {
namespace {

using namespace testing;
using hir::LoweredRole;

TEST(Operations, PushAndSortedOrderOfALetStatement) {
  Unit u = unit_of("let total = 1 + 2\n");
  hir::LoweredUnit lowered = checked(u);
  ASSERT_EQ(lowered.modules.size(), 1u);
  const std::vector<std::string> pushed = {
      "op:main:0:12:13:Expression:integer",   "op:main:0:16:17:Expression:integer",
      "op:main:0:12:17:Expression:binary",    "op:main:0:4:9:Pattern:binding",
      "op:main:0:0:17:Statement:let",         "op:main:0:0:18:ModuleInitialization:module",
  };
  EXPECT_EQ(rendered(lowered, lowered.modules[0].operation_ids), pushed);
  const std::vector<std::string> sorted = {
      "op:main:0:0:17:Statement:let",       "op:main:0:0:18:ModuleInitialization:module",
      "op:main:0:4:9:Pattern:binding",      "op:main:0:12:13:Expression:integer",
      "op:main:0:12:17:Expression:binary",  "op:main:0:16:17:Expression:integer",
  };
  EXPECT_EQ(sorted_ids(lowered), sorted);

  const hir::LoweredOperation* binary = find(lowered, 12, "binary");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind.text, "Add");
  EXPECT_EQ(binary->runtime_leaf, "binary");
  EXPECT_EQ(rendered(lowered, lowered.operands(*binary)),
            (std::vector<std::string>{"op:main:0:12:13:Expression:integer", "op:main:0:16:17:Expression:integer"}));
  const hir::LoweredOperation* one = find(lowered, 12, "integer");
  EXPECT_EQ(one->kind.text, "1");
  EXPECT_FALSE(one->runtime_leaf);
  EXPECT_EQ(lowered.render(*lowered.parent(*one)), "op:main:0:12:17:Expression:binary");
  const hir::LoweredOperation* module = find(lowered, 0, "module");
  EXPECT_FALSE(lowered.parent(*module));

  std::vector<std::string> leaves;
  for (const hir::RuntimeLeaf& leaf : lowered.runtime_registry.leaves) leaves.push_back(leaf.identity);
  EXPECT_EQ(leaves, (std::vector<std::string>{"binary", "pattern"}));

  // Checked, the binding knows its machine representation and its type;
  // compat knows neither.
  const hir::LoweredOperation* binding = find(lowered, 4, "binding");
  ASSERT_TRUE(binding->representation);
  EXPECT_EQ(hir::word(*binding->representation), "i64");
  EXPECT_TRUE(binding->semantic_type);
  EXPECT_EQ(lowered.binding(*binding)->name, "total");
  EXPECT_EQ(lowered.binding(*binding)->storage, hir::LoweredStorage::Local);
  hir::LoweredUnit plain = compat(u);
  EXPECT_EQ(sorted_ids(plain), sorted);
  for (const hir::LoweredOperation& op : plain.operations) {
    EXPECT_FALSE(op.representation);
    EXPECT_FALSE(op.semantic_type);
    EXPECT_FALSE(op.call);
  }
  EXPECT_TRUE(plain.typed_calls.empty());
  EXPECT_FALSE(plain.typed);
}

TEST(Operations, StatementShapes) {
  Unit u = unit_of(
      "function f(a: int, b: int = 2) -> int {\n"
      "  let mut n = a\n"
      "  defer { print(\"done\") }\n"
      "  while n > 0 {\n"
      "    n = n - 1\n"
      "    if n == 3 { break }\n"
      "    continue\n"
      "  }\n"
      "  n + b\n"
      "}\n"
      "const LIMIT = 10\n"
      "f(1)\n");
  hir::LoweredUnit lowered = checked(u);

  const hir::LoweredOperation* f = find(lowered, 0, "Statement:function");
  ASSERT_TRUE(f);
  std::vector<std::string> operands = rendered(lowered, lowered.operands(*f));
  ASSERT_EQ(operands.size(), 4u);
  EXPECT_TRUE(operands[0].ends_with("Binding:parameter"));
  EXPECT_TRUE(operands[1].ends_with("Binding:parameter"));
  EXPECT_EQ(operands[2], "op:main:0:28:29:Expression:integer");  // the default belongs to the function
  EXPECT_TRUE(operands[3].ends_with("Expression:block"));
  EXPECT_FALSE(lowered.binding(*f));

  const hir::LoweredOperation* a = find(lowered, 11, "parameter");
  EXPECT_EQ(lowered.binding(*a)->storage, hir::LoweredStorage::Parameter);
  EXPECT_EQ(a->kind.pattern, hir::LoweredPatternKind::Binding);

  const hir::LoweredOperation* let = find(lowered, 42, "Statement:let");
  ASSERT_TRUE(let);
  const hir::LoweredOperation* n = find(lowered, 50, "Pattern:binding");
  EXPECT_TRUE(lowered.binding(*n)->mutable_);

  const hir::LoweredOperation* defer = find(lowered, 58, "Cleanup:defer");
  ASSERT_TRUE(defer && lowered.control(*defer));
  EXPECT_EQ(lowered.control(*defer)->kind, hir::LoweredControlKind::Cleanup);
  EXPECT_EQ(rendered(lowered, lowered.control(*defer)->cleanup_ids()), std::vector<std::string>{lowered.render(defer->id)});

  const hir::LoweredOperation* loop = find(lowered, 84, "Statement:while");
  ASSERT_TRUE(loop && lowered.control(*loop) && lowered.control(*loop)->target);
  EXPECT_EQ(*lowered.control(*loop)->target, loop->id);
  for (std::string_view word : {"Statement:break", "Statement:continue"}) {
    for (const hir::LoweredOperation& op : lowered.operations) {
      if (!lowered.render(op.id).ends_with(word)) continue;
      ASSERT_TRUE(lowered.control(op));
      EXPECT_FALSE(lowered.control(op)->target);
    }
  }

  const hir::LoweredOperation* limit = find(lowered, 163, "Statement:constant");
  ASSERT_TRUE(limit && lowered.binding(*limit));
  EXPECT_EQ(lowered.binding(*limit)->storage, hir::LoweredStorage::Module);
  EXPECT_EQ(rendered(lowered, lowered.operands(*limit)), std::vector<std::string>{"op:main:0:177:179:Expression:integer"});

  // An expression statement: kind expression "block", id word
  // "expression-statement", the call its only operand.
  const hir::LoweredOperation* call_stmt = find(lowered, 180, "Statement:expression-statement");
  ASSERT_TRUE(call_stmt);
  EXPECT_EQ(call_stmt->kind.kind, hir::LoweredOperationKind::Expression);
  EXPECT_EQ(call_stmt->kind.expression, hir::LoweredExpressionKind::Block);
  EXPECT_EQ(rendered(lowered, lowered.operands(*call_stmt)), std::vector<std::string>{"op:main:0:180:184:Expression:call"});
  // A call of a source function keeps the leaf "call" and carries its plan.
  const hir::LoweredOperation* call = find(lowered, 180, "Expression:call");
  EXPECT_EQ(call->runtime_leaf, "call");
  ASSERT_TRUE(call->call);
  // A top-level function is named by module and name.
  EXPECT_EQ(lowered.typed->target_identity_of(lowered.typed_calls[*call->call]), "main::f");
}

TEST(Operations, ExpressionShapes) {
  Unit u = unit_of(
      "let s = \"a{1}b\"\n"
      "let t = { 2 }\n"
      "let p = print(\"x\")\n"
      "let v = [1, 2] |> map((x) => x)\n"
      "let w = [for x in [1] => x]\n"
      "let m = map { for x in [1] => x: x }\n"
      "let q = sql\"q {1}\"\n");
  hir::LoweredUnit lowered = checked(u);

  const hir::LoweredOperation* s = find(lowered, 8, "Expression:string");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->runtime_leaf, "string");
  EXPECT_FALSE(s->kind.extra);
  std::vector<std::string> parts = rendered(lowered, lowered.operands(*s));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].ends_with("Expression:string-text"));
  EXPECT_TRUE(parts[1].ends_with("Expression:integer"));
  EXPECT_TRUE(parts[2].ends_with("Expression:string-text"));
  const hir::LoweredOperation* run = find(lowered, 9, "string-text");
  EXPECT_EQ(run->kind.text, "a");
  EXPECT_EQ(run->runtime_leaf, "string");

  const hir::LoweredOperation* block_expr = find(lowered, 24, "Expression:block-expression");
  ASSERT_TRUE(block_expr);
  EXPECT_EQ(block_expr->kind.expression, hir::LoweredExpressionKind::Block);
  EXPECT_EQ(rendered(lowered, lowered.operands(*block_expr)), std::vector<std::string>{"op:main:0:24:29:Expression:block"});

  // A builtin's identity is its leaf when checked; compat keeps "call".
  EXPECT_EQ(find(lowered, 38, "Expression:call")->runtime_leaf, "builtin::print");
  hir::LoweredUnit plain = compat(u);
  const hir::LoweredOperation* plain_call = find(plain, 38, "Expression:call");
  EXPECT_EQ(plain_call->runtime_leaf, "call");
  EXPECT_FALSE(plain_call->call);

  EXPECT_EQ(find(lowered, 57, "Expression:pipeline")->runtime_leaf, "callable");
  EXPECT_EQ(find(lowered, 71, "Expression:lambda")->runtime_leaf, "callable");
  const hir::LoweredOperation* array = find(lowered, 89, "Expression:comprehension");
  EXPECT_EQ(array->kind.text, "array");
  EXPECT_EQ(array->runtime_leaf, "array");
  const hir::LoweredOperation* map = find(lowered, 117, "Expression:comprehension");
  EXPECT_EQ(map->kind.text, "map");
  EXPECT_EQ(map->runtime_leaf, "map");
  const hir::LoweredOperation* tagged = find(lowered, 154, "Expression:string");
  EXPECT_EQ(tagged->runtime_leaf, "template");
  EXPECT_EQ(tagged->kind.extra, "sql");
}

TEST(Operations, ControlAndPatterns) {
  Unit u = unit_of(
      "function g(r: Result<int, string>) -> Result<int, string> {\n"
      "  let x = r?\n"
      "  let y = if x > 1 { 1 } else { 2 }\n"
      "  for i in [1] { print(\"{i}\") }\n"
      "  let { a } = { a: 1 }\n"
      "  Ok(match y {\n    case 1 => 1\n    case n => n\n  })\n"
      "}\n");
  hir::LoweredUnit lowered = checked(u);
  const hir::LoweredOperation* propagate = find(lowered, 70, "Expression:result-propagation");
  ASSERT_TRUE(propagate && lowered.control(*propagate));
  EXPECT_EQ(lowered.control(*propagate)->kind, hir::LoweredControlKind::Propagate);
  EXPECT_FALSE(lowered.control(*propagate)->target);
  const hir::LoweredOperation* branch = find(lowered, 83, "Expression:if");
  ASSERT_TRUE(branch && lowered.control(*branch));
  EXPECT_EQ(lowered.control(*branch)->kind, hir::LoweredControlKind::Branch);
  EXPECT_EQ(*lowered.control(*branch)->target, branch->id);
  // The loop's pattern sits between the iterated expression and the body,
  // never mutable.
  const hir::LoweredOperation* loop = find(lowered, 111, "Expression:for");
  std::vector<std::string> operands = rendered(lowered, lowered.operands(*loop));
  ASSERT_EQ(operands.size(), 3u);
  EXPECT_TRUE(operands[1].ends_with("Pattern:binding"));
  EXPECT_FALSE(lowered.binding(*find(lowered, 115, "Pattern:binding"))->mutable_);
  // A record pattern of shorthand fields only has no operands.
  const hir::LoweredOperation* record = find(lowered, 147, "Pattern:record");
  EXPECT_TRUE(lowered.operands(*record).empty());
  EXPECT_EQ(record->runtime_leaf, "pattern");
}

// The registry names every leaf some operation carries and no other: a
// call's leaf is its target's identity when that is a builtin or a standard
// one (the word "call" then names no operation), and leaves met once or
// many times, in strings, patterns and collections, are listed once each.
TEST(Operations, RegistryListsTheLeavesTheOperationsCarry) {
  const char* const sources[] = {
      "print(\"a\")\nprint(\"b\")\n",
      "function f(x: int) -> int { x }\nlet a = f(1) + f(2)\nlet s = \"v {a}\"\n",
      "let xs = [1, 2, 3]\nlet ys = [for x in xs => x * 2]\nlet n = match 1 {\n  case 1 => 2\n  case _ => 3\n}\n"
      "print(\"{n}\")\n",
      "let r = { let q = -1\n  q }\nlet t = !(r < 2)\n",
  };
  for (const char* source : sources) {
    Unit u = unit_of(source);
    for (const hir::LoweredUnit& lowered : {checked(u), compat(u)}) {
      const hir::RuntimeRegistry expected = hir::RuntimeRegistry::for_operations(lowered.operations);
      EXPECT_EQ(lowered.runtime_registry.leaves, expected.leaves) << source;
      EXPECT_FALSE(lowered.runtime_registry.leaves.empty()) << source;
    }
  }
}

TEST(Operations, EqualSpansSortByRoleAndWord) {
  // An expression statement and its call share a span, as do a block and
  // its block expression: the ids' role and word decide.
  Unit u = unit_of("print(\"a\")\nlet b = { 1 }\n");
  hir::LoweredUnit lowered = checked(u);
  std::vector<std::string> ids = sorted_ids(lowered);
  auto position = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  EXPECT_LT(position("op:main:0:0:10:Expression:call"), position("op:main:0:0:10:Statement:expression-statement"));
  EXPECT_LT(position("op:main:0:19:24:Expression:block"), position("op:main:0:19:24:Expression:block-expression"));
  EXPECT_NE(position("op:main:0:19:24:Expression:block"), static_cast<std::ptrdiff_t>(ids.size()));
}

// A unit of tens of thousands of operations, two modules and offsets past
// 65,536 sorts by the same rule as a small one: module, file, start, end,
// then role and word bytewise, equal ids in push order. The library is one
// statement without a line feed: its module shares the statement's span and
// sorts before it, though pushed after it.
void expect_sorted_by_rule(const hir::LoweredUnit& lowered, size_t at_least) {
  ASSERT_GT(lowered.operations.size(), at_least);
  std::vector<hir::OperationId> expected;
  for (const hir::LoweredModule& m : lowered.modules)
    expected.insert(expected.end(), m.operation_ids.begin(), m.operation_ids.end());
  auto key = [](const hir::OperationId& id) {
    return std::make_tuple(id.module, id.span.file.value, id.span.lo, id.span.hi,
                           std::string(hir::name(id.role)) + ":" + std::string(id.word()));
  };
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const hir::OperationId& a, const hir::OperationId& b) { return key(a) < key(b); });
  EXPECT_EQ(sorted_ids(lowered), rendered(lowered, expected));
  // Parents are named by place in the sorted list, whichever way it was
  // sorted: each must be the operation whose operands list the child, or
  // for a capture binding its closure.
  std::multiset<std::pair<std::string, std::string>> by_operands, by_parents;
  for (const hir::LoweredOperation& op : lowered.operations) {
    for (const hir::OperationId& operand : lowered.operands(op))
      by_operands.emplace(lowered.render(op.id), lowered.render(operand));
    const hir::OperationId* parent = lowered.parent(op);
    if (op.id.word() == "module") {
      EXPECT_FALSE(parent);
      continue;
    }
    ASSERT_TRUE(parent) << lowered.render(op.id);
    if (op.id.word() == "capture") EXPECT_TRUE(parent->word() == "lambda" || parent->word() == "function");
    else by_parents.emplace(lowered.render(*parent), lowered.render(op.id));
  }
  EXPECT_EQ(by_operands, by_parents);
}

TEST(Operations, ALargeUnitSortsByTheSameRule) {
  std::string main = "import lib { base }\n";
  for (int i = 0; i < 3000; ++i) main += "let v" + std::to_string(i) + " = { (base + " + std::to_string(i) + ") * 2 }\n";
  Unit u = unit_of({{"main.qrn", main}, {"lib.qrn", "export let base = 1"}});
  expect_sorted_by_rule(checked(u), 20000);
  expect_sorted_by_rule(compat(u), 20000);
}

// Walk order is close to sorted order for ordinary code and far from it
// for long nestings at one start, patterns after long values and captures,
// which are built last but sort among their closures' operations; small
// and large units of each shape sort by the one rule.
TEST(Operations, WalksFarFromSortedOrderSortByTheSameRule) {
  auto repeat = [](int n, auto line) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line(std::to_string(i));
    return text;
  };
  auto chain = [](int n, std::string_view op) {
    std::string text = "let total = 1";
    for (int i = 0; i < n; ++i) text += std::string(op) + "1";
    return text + "\n";
  };
  struct Case {
    const char* name;
    std::string main;
    size_t at_least;
  };
  const Case cases[] = {
      {"a short left-nested chain", chain(400, " + "), 800},
      {"a long left-nested chain", chain(9000, " + "), 18000},
      {"patterns after long values",
       repeat(300, [](const std::string& i) { return "let { a: a" + i + ", b: { c: c" + i + " } } = { a: 1 + 2 * 3, b: { c: [1, 2, 3, 4] } }\n"; }),
       5000},
      {"captures in nested closures",
       repeat(2000,
              [](const std::string& i) {
                return "function f" + i + "(x: int) -> int {\n  let y = x + " + i +
                       "\n  let g = (z: int) => (w: int) => z + w + x + y\n  g(1)(2)\n}\n";
              }),
       30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u = unit_of({{"main.qrn", c.main}});
    ASSERT_FALSE(diag::has_errors(u.resolve.diagnostics));
    expect_sorted_by_rule(checked(u), c.at_least);
    expect_sorted_by_rule(compat(u), c.at_least);
  }
}

// A capture binding is built after every walk but sorts among its closure's
// operations wherever its reference lies: in any of several modules (the
// entry's file first, its name last), past the last operation of its module,
// or filed under a module no walk visits. Each must appear once, in the
// rule's order, under the closure it was listed for.
TEST(Operations, CaptureBindingsSortAmongTheirClosuresWhereverTheyLie) {
  const std::string lib =
      "export function twice(k: int) -> int {\n  let g = () => k * 2\n  g()\n}\n"
      "export let base = 3\nexport function add(x: int) -> int { x + base }\n";
  const std::string main =
      "import alib\nimport blib\n"
      "function outer(k: int) -> int {\n  let add = (x: int) => (y: int) => x + y + k\n  add(1)(2)\n}\n"
      "let late = (n: int) => n + alib.base\n";
  struct Case {
    const char* name;
    // Changes a copy of a capture the lowering finds; none: no capture added.
    std::function<void(hir::TypedCapture&, const std::string& main)> recorded;
  };
  const Case cases[] = {
      {"as found", nullptr},
      {"a reference past the module's last operation",
       [](hir::TypedCapture& c, const std::string& text) {
         c.name = "after";
         c.reference_span.lo = c.reference_span.hi = static_cast<uint32_t>(text.size());
       }},
      {"a reference at the module's first byte",
       [](hir::TypedCapture& c, const std::string&) {
         c.name = "before";
         c.reference_span.lo = c.reference_span.hi = 0;
       }},
      {"under a module no walk visits", [](hir::TypedCapture& c, const std::string&) { c.module = "elsewhere"; }},
  };
  std::vector<std::string> as_found;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u = unit_of({{"main.qrn", main}, {"alib.qrn", lib}, {"blib.qrn", lib}});
    ASSERT_FALSE(diag::has_errors(u.resolve.diagnostics));
    if (c.recorded) {
      const hir::LoweredUnit first = checked(u);
      const hir::TypedCapture* found = nullptr;
      for (const hir::TypedCapture& t : first.typed_captures)
        if (t.module == "main" && t.name == "k") found = &t;
      ASSERT_TRUE(found);
      hir::TypedCapture recorded = *found;
      c.recorded(recorded, main);
      u.checked.typed->captures.push_back(recorded);
    }
    const hir::LoweredUnit lowered = checked(u);
    if (c.name == std::string_view("under a module no walk visits")) {
      // Filed under no module's list: it sorts last, after the others in
      // their order.
      std::vector<std::string> ids = sorted_ids(lowered);
      ASSERT_FALSE(ids.empty());
      EXPECT_TRUE(ids.back().starts_with("op:elsewhere:0:") && ids.back().ends_with(":Binding:capture")) << ids.back();
      ids.pop_back();
      EXPECT_EQ(ids, as_found);
    } else {
      expect_sorted_by_rule(lowered, 50);
    }
    if (!c.recorded) as_found = sorted_ids(lowered);
    // One binding per listed capture, filed under the capture's module.
    std::multiset<std::string> listed, built;
    for (const hir::TypedCapture& t : lowered.typed_captures)
      listed.insert(t.module + ":" + t.name + "@" + std::to_string(t.reference_span.lo));
    for (const hir::LoweredOperation& op : lowered.operations)
      if (op.id.word() == "capture")
        built.insert(lowered.module_names[op.id.module] + ":" + std::string(op.kind.text) + "@" +
                     std::to_string(op.id.span.lo));
    EXPECT_EQ(built, listed);
    EXPECT_EQ(built.count("alib:k@" + std::to_string(lib.find("k * 2"))), 1u);
    EXPECT_EQ(built.count("blib:k@" + std::to_string(lib.find("k * 2"))), 1u);
    EXPECT_EQ(built.size(), c.recorded ? 9u : 8u);
  }
}

TEST(Operations, ImplMethodsAreDeclarationsSpanningTheirName) {
  Unit u = unit_of(
      "record Point { x: int }\n"
      "impl Point {\n"
      "  function norm(self) -> int { self.x }\n"
      "}\n");
  hir::LoweredUnit lowered = checked(u);
  const hir::LoweredOperation* impl = find(lowered, 24, "Statement:implementation");
  ASSERT_TRUE(impl);
  ASSERT_EQ(lowered.operands(*impl).size(), 1u);
  const hir::LoweredOperation* method = find(lowered, 48, "Declaration:function");
  ASSERT_TRUE(method);
  EXPECT_EQ(method->id.span.hi, 52u);  // the name `norm` only
  ASSERT_TRUE(lowered.binding(*method));
  EXPECT_EQ(lowered.binding(*method)->storage, hir::LoweredStorage::Module);
  const hir::LoweredOperation* field = find(lowered, 68, "Expression:member");
  EXPECT_EQ(field->kind.text, "x");
}

// Operand lists and parent links are kept apart (operands in the unit's
// pool, parents in the records): each must describe the same tree, and the
// parts a record refers to must survive the unit being moved.
TEST(Operations, OperandListsAndParentLinksDescribeOneTree) {
  const std::string sources[] = {
      "let total = 1 + 2\nconst LIMIT = 10\nprint(\"t {total}\")\n",
      "function f(a: int, b: int = 2) -> int {\n  let mut n = a\n  defer { print(\"done\") }\n"
      "  while n > 0 {\n    n = n - 1\n    if n == 3 { break }\n    continue\n  }\n  n + b\n}\n",
      "function outer(k: int) -> int {\n  let add = (x: int) => (y: int) => x + y + k\n  add(1)(2)\n}\n",
  };
  for (const std::string& src : sources) {
    Unit u = unit_of(src);
    for (bool typed : {true, false}) {
      std::vector<hir::LoweredUnit> units;
      units.push_back(typed ? checked(u) : compat(u));
      auto edges = [](const hir::LoweredUnit& lowered) {
        std::multiset<std::pair<std::string, std::string>> by_operands, by_parents;
        for (const hir::LoweredOperation& op : lowered.operations) {
          for (const hir::OperationId& operand : lowered.operands(op))
            by_operands.emplace(lowered.render(op.id), lowered.render(operand));
          // Capture bindings name a parent but are no operand of it.
          if (const hir::OperationId* parent = lowered.parent(op); parent && op.id.word() != "capture")
            by_parents.emplace(lowered.render(*parent), lowered.render(op.id));
        }
        EXPECT_EQ(by_operands, by_parents);
        std::vector<std::string> parts;
        for (const hir::LoweredOperation& op : lowered.operations) {
          if (const hir::LoweredBinding* b = lowered.binding(op))
            parts.push_back(std::string(b->name) + "|" + std::string(b->declaration_identity.value_or("-")));
          if (const hir::LoweredControl* c = lowered.control(op))
            parts.push_back(std::string(hir::word(c->kind)) + "|" + std::to_string(c->cleanup_ids().size()));
        }
        return std::make_pair(by_operands.size(), parts);
      };
      const auto before = edges(units.front());
      EXPECT_GT(before.first, 3u) << src;
      // Moving units (a growing list moves its elements) keeps every view.
      for (int i = 0; i < 8; ++i) units.push_back(typed ? checked(u) : compat(u));
      EXPECT_EQ(edges(units.front()), before) << src;
    }
  }
}

TEST(Operations, AnEmptyModuleHasItsInitialisationOnly) {
  Unit u = unit_of("");
  hir::LoweredUnit lowered = checked(u);
  ASSERT_EQ(lowered.modules.size(), 1u);
  EXPECT_EQ(rendered(lowered, lowered.modules[0].operation_ids),
            std::vector<std::string>{"op:main:0:0:0:ModuleInitialization:module"});
  EXPECT_TRUE(lowered.runtime_registry.leaves.empty());
  EXPECT_EQ(lowered.runtime_registry.templates.size(), 2u);
  EXPECT_EQ(lowered.modules[0].text.size(), 1u);
  EXPECT_EQ(lowered.modules[0].text.get(diag::Span{diag::FileId{0}, 0, 0}), std::string_view());
}

TEST(Refusal, ResolverErrorsAloneAreRejectedCompatIgnoresThem) {
  Unit u = unit_of("import missing\nlet x = 1\n");
  ASSERT_TRUE(diag::has_errors(u.resolve.diagnostics));
  check::CheckOutput clean;
  clean.typed.emplace();
  Lowered refused = lower_checked(u.resolve, clean);
  ASSERT_TRUE(std::holds_alternative<LowerError>(refused));
  EXPECT_EQ(display(std::get<LowerError>(refused)), "cannot lower a rejected unit");
  EXPECT_FALSE(sorted_ids(compat(u)).empty());

  Unit typed_error = unit_of("let x: int = \"s\"\n");
  Lowered rejected = lower_checked(typed_error.resolve, typed_error.checked);
  EXPECT_EQ(display(std::get<LowerError>(rejected)), "cannot lower a rejected unit");

  Unit fine = unit_of("let x = 1\n");
  check::CheckOutput untyped;
  Lowered missing = lower_checked(fine.resolve, untyped);
  EXPECT_EQ(display(std::get<LowerError>(missing)), "clean unit has no Typed IR");
}

TEST(Refusal, AnImpossibleSpanOrFileIsAnInternalError) {
  Unit bad_file = unit_of("let x = 1\n");
  bad_file.resolve.modules[0].file = diag::FileId{999};
  Lowered a = lower_resolved_compat(bad_file.resolve);
  ASSERT_TRUE(std::holds_alternative<LowerError>(a));
  EXPECT_TRUE(std::holds_alternative<InternalError>(std::get<LowerError>(a)));
  EXPECT_TRUE(display(std::get<LowerError>(a)).starts_with("internal error: "));

  Unit bad_span = unit_of("let x = 1\n");
  edit_tree(bad_span, [](syntax::Program& tree) {
    tree.items[0].kind.get<syntax::StmtKind::Let>().value.span = diag::Span{diag::FileId{0}, 8, 4000};
  });
  Lowered b = lower_resolved_compat(bad_span.resolve);
  ASSERT_TRUE(std::holds_alternative<LowerError>(b));
  EXPECT_TRUE(std::holds_alternative<InternalError>(std::get<LowerError>(b)));

  // Inside a character: no slice either.
  Unit split = unit_of("let x = \"é\"\n");
  edit_tree(split, [](syntax::Program& tree) {
    auto& lit = tree.items[0].kind.get<syntax::StmtKind::Let>().value.kind.get<syntax::ExprKind::String>().value;
    ASSERT_EQ(lit.parts.size(), 1u);
    lit.parts[0] = syntax::StringPart::Text{diag::Span{diag::FileId{0}, 9, 10}};
  });
  Lowered c = lower_resolved_compat(split.resolve);
  ASSERT_TRUE(std::holds_alternative<LowerError>(c));
  EXPECT_TRUE(std::holds_alternative<InternalError>(std::get<LowerError>(c)));
}

}  // namespace
}  // namespace quarn::lower
