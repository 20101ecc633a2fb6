// Node ids and the generated child walk over real programs: the examples and
// the standard-library modules, which between them use every construct.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parse_support.h"
#include "quarn_syntax/ast_debug.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::parser::testing {
namespace {

using namespace quarn::syntax;

std::vector<std::pair<std::string, std::string>> corpus() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* dir : {"/examples", "/stdlib", "/examples/inventory"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QUARN_SOURCE_DIR) + dir)) {
      if (entry.path().extension() != ".qrn") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      files.emplace_back(entry.path().string(), text.str());
    }
  }
  return files;
}

template <class T>
constexpr bool kIsNode =
    std::is_same_v<T, Expr> || std::is_same_v<T, Stmt> || std::is_same_v<T, Pattern> || std::is_same_v<T, Type>;

// Walks the whole tree through for_each_child, recording ids in visit order
// and checking, at every node, that the children that carry spans come in
// source order.
struct Recorder {
  std::vector<NodeId> ids;
  std::vector<std::string> out_of_order;

  template <class T>
  void operator()(const T& node) {
    if constexpr (kIsNode<T>) ids.push_back(node.id);
    uint32_t last_lo = 0;
    for_each_child(node, [&](const auto& child) {
      using C = std::remove_cvref_t<decltype(child)>;
      // A string's span covers its parts; a `match` built from `if let` or
      // `while let` holds its scrutinee before the pattern it follows.
      if constexpr (requires { child.span.lo; } && !std::is_same_v<C, StringLit>) {
        if constexpr (std::is_same_v<T, Expr>)
          if (node.kind.template is<ExprKind::Match>()) return;
        if (child.span.lo < last_lo) out_of_order.push_back(debug_string(node, DebugLayout::SingleLine).substr(0, 120));
        last_lo = child.span.lo;
      }
    });
    for_each_child(node, *this);
  }
};

// The node heads of the single-line debug form, counted independently of
// the walk.
size_t debug_node_count(const Program& program) {
  const std::string text = debug_string(program, DebugLayout::SingleLine);
  size_t count = 0;
  for (std::string_view head : {"Expr { ", "Stmt { ", "Pattern { ", "Type { "}) {
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      const char before = at == 0 ? ' ' : text[at - 1];
      if (!std::isalnum(static_cast<unsigned char>(before))) ++count;
    }
  }
  return count;
}

TEST(NodeIds, DenseAndReachedByTheWalkInSourceOrder) {
  const auto files = corpus();
  ASSERT_GT(files.size(), 10u);
  for (const auto& [path, text] : files) {
    SCOPED_TRACE(path);
    ParseOutput out = parse_at(text, LangVersion::V5_11);
    Recorder recorder;
    for_each_child(out.program, recorder);
    // Every node reached once, each with an id of its own below the count;
    // the few nodes the parser builds and drops (the statement around a
    // block's final expression, which becomes its tail) leave small gaps.
    EXPECT_EQ(debug_node_count(out.program), recorder.ids.size());
    std::vector<NodeId> sorted = recorder.ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two nodes share an id";
    ASSERT_FALSE(sorted.empty());
    EXPECT_LT(sorted.back(), out.program.node_count);
    EXPECT_LE(out.program.node_count, sorted.size() + sorted.size() / 4) << "ids far from dense";
    EXPECT_EQ(recorder.out_of_order, std::vector<std::string>{});
  }
}

TEST(NodeIds, TakeNoPartInEqualityOrTheDebugForm) {
  const diag::Span at{diag::FileId{0}, 1, 2};
  auto leaf = [&](NodeId id) { return Expr{ExprKind::Ident{}, at, id}; };
  auto paren = [&](NodeId outer, NodeId inner) {
    return Expr{ExprKind::Paren{Rc<Expr>::make(leaf(inner))}, at, outer};
  };
  EXPECT_EQ(paren(0, 1), paren(7, kNoNode));
  EXPECT_EQ(debug_string(paren(0, 1)), debug_string(paren(7, kNoNode)));
  EXPECT_NE(paren(0, 1), (Expr{ExprKind::Paren{Rc<Expr>::make(Expr{ExprKind::Placeholder{}, at, 1})}, at, 0}));

  // A whole parsed program equals its parse from a text with other ids.
  ParseOutput numbered = parse_at("let a = (b)\n", LangVersion::V5_11);
  Program plain = numbered.program;
  plain.node_count = 0;
  plain.items[0].id = kNoNode;
  EXPECT_EQ(plain, numbered.program);
  EXPECT_EQ(debug_string(plain), debug_string(numbered.program));
}

TEST(ChildWalk, CallsYieldTypeArgumentsBeforeArguments) {
  const std::string src = "f<int, string>(a, n: b)\n";
  ParseOutput out = parse_at(src, LangVersion::V5_11);
  ASSERT_TRUE(out.diagnostics.empty());
  const Expr& call = out.program.items[0].kind.get<StmtKind::Expr>().value;
  std::vector<std::string> seen;
  for_each_child(call, [&](const auto& child) {
    using C = std::remove_cvref_t<decltype(child)>;
    if constexpr (requires { child.span; })
      seen.push_back(std::string(text_of(src, child.span)));
    else
      seen.push_back(std::is_same_v<C, CallArg> ? "arg" : "?");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"f", "int", "string", "arg", "arg"}));

  // for_each_nearest passes through the arguments to their expressions.
  seen.clear();
  for_each_nearest<Expr, Type>(call, [&](const auto& child) { seen.push_back(std::string(text_of(src, child.span))); });
  EXPECT_EQ(seen, (std::vector<std::string>{"f", "int", "string", "a", "b"}));
}

}  // namespace
}  // namespace quarn::parser::testing
