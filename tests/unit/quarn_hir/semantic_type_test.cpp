// The typed form's plain data: the hole test and the node order.
#include <gtest/gtest.h>

#include "quarn_hir/typed_unit.h"

namespace quarn::hir {
namespace {

SemanticType leaf(SemanticKind k) {
  SemanticType s;
  s.kind = k;
  return s;
}
SemanticType fn(std::vector<SemanticType> params, SemanticType result) {
  SemanticType s = leaf(SemanticKind::Function);
  s.items = std::move(params);
  s.result.push_back(std::move(result));
  return s;
}
SemanticType ctor(SemanticConstructor c, std::vector<SemanticType> args) {
  SemanticType s = leaf(SemanticKind::Constructor);
  s.constructor = c;
  s.items = std::move(args);
  return s;
}

TEST(SemanticType, HasHole) {
  SemanticType record = leaf(SemanticKind::Record);
  record.fields = {{"a", leaf(SemanticKind::Primitive)}, {"b", leaf(SemanticKind::Unknown)}};
  SemanticType rigid = leaf(SemanticKind::Rigid);
  rigid.text = "?";
  struct Row {
    SemanticType type;
    bool hole;
  };
  const Row rows[] = {
      {fn({}, leaf(SemanticKind::Unknown)), true},
      {fn({}, leaf(SemanticKind::Primitive)), false},
      {ctor(SemanticConstructor::Array, {fn({}, leaf(SemanticKind::InferenceVariable))}), true},
      {record, true},
      {rigid, false},
      {leaf(SemanticKind::Literal), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.type.has_hole(), row.hole) << word(row.type.kind);
}

TEST(SemanticType, DeepTypeNeedsNoDeepStack) {
  SemanticType t = leaf(SemanticKind::Primitive);
  for (int i = 0; i < 100000; ++i) {
    SemanticType outer = leaf(SemanticKind::Constructor);
    outer.items.push_back(std::move(t));
    t = std::move(outer);
  }
  EXPECT_FALSE(t.has_hole());
  // Dismantle without recursing through 100,000 destructors.
  std::vector<SemanticType> parts;
  while (!t.items.empty()) {
    SemanticType inner = std::move(t.items.back());
    t.items.clear();
    parts.push_back(std::move(t));
    t = std::move(inner);
  }
}

TEST(TypedUnit, NodesSortByKeyFirstPushedWins) {
  TypedUnit unit;
  auto node = [](std::string module, uint32_t lo, TypedNodeKind kind, SemanticKind type) {
    return TypedNode{std::move(module), leaf(type), diag::Span{diag::FileId{0}, lo, lo + 1}, false, kind};
  };
  push_node(unit, node("m", 5, TypedNodeKind::Binding, SemanticKind::File));
  push_node(unit, node("m", 5, TypedNodeKind::Expression, SemanticKind::Url));
  push_node(unit, node("m", 5, TypedNodeKind::Binding, SemanticKind::Date));
  push_node(unit, node("a", 9, TypedNodeKind::Expression, SemanticKind::Path));
  sort_nodes(unit);
  ASSERT_EQ(unit.nodes.size(), 3u);
  EXPECT_EQ(unit.nodes[0].module, "a");
  EXPECT_EQ(unit.nodes[1].kind, TypedNodeKind::Expression);
  EXPECT_EQ(unit.nodes[2].semantic_type.kind, SemanticKind::File);
}

}  // namespace
}  // namespace quarn::hir
