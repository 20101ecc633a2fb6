// The typed form's plain data: the table of distinct semantic types, the
// hole test and the node order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "quarn_hir/typed_unit.h"

namespace quarn::hir {
namespace {

struct Table {
  SemanticTypes types;
  SemanticTypeId leaf(SemanticKind k) { return types.leaf(k); }
  SemanticTypeId fn(std::vector<SemanticTypeId> params, SemanticTypeId result) {
    SemanticType s;
    s.kind = SemanticKind::Function;
    s.items = std::move(params);
    s.result = result;
    return types.intern(std::move(s));
  }
  SemanticTypeId ctor(SemanticConstructor c, std::vector<SemanticTypeId> args) {
    SemanticType s;
    s.kind = SemanticKind::Constructor;
    s.constructor = c;
    s.items = std::move(args);
    return types.intern(std::move(s));
  }
};

TEST(SemanticType, HasHole) {
  Table t;
  SemanticType record;
  record.kind = SemanticKind::Record;
  record.fields = {{"a", t.leaf(SemanticKind::Primitive)}, {"b", t.leaf(SemanticKind::Unknown)}};
  SemanticType rigid;
  rigid.kind = SemanticKind::Rigid;
  rigid.text = "?";
  SemanticType uni;
  uni.kind = SemanticKind::Union;
  uni.items = {t.leaf(SemanticKind::Primitive), t.leaf(SemanticKind::Literal)};
  struct Row {
    SemanticTypeId type;
    bool hole;
  };
  const Row rows[] = {
      {t.fn({}, t.leaf(SemanticKind::Unknown)), true},
      {t.fn({}, t.leaf(SemanticKind::Primitive)), false},
      {t.ctor(SemanticConstructor::Array, {t.fn({}, t.leaf(SemanticKind::InferenceVariable))}), true},
      {t.types.intern(record), true},
      {t.types.intern(rigid), false},
      {t.types.intern(uni), false},
      {t.leaf(SemanticKind::Literal), false},
  };
  for (const Row& row : rows) EXPECT_EQ(t.types.has_hole(row.type), row.hole) << word(t.types[row.type].kind);
}

TEST(SemanticType, EqualTypesShareOneId) {
  Table t;
  SemanticTypeId a = t.ctor(SemanticConstructor::Map, {t.leaf(SemanticKind::Path), t.fn({}, t.leaf(SemanticKind::Url))});
  size_t stored = t.types.size();
  SemanticTypeId b = t.ctor(SemanticConstructor::Map, {t.leaf(SemanticKind::Path), t.fn({}, t.leaf(SemanticKind::Url))});
  EXPECT_EQ(a, b);
  EXPECT_EQ(t.types.size(), stored);
  // Payloads tell types apart: the constructor, a literal's value, a
  // field's name, the presence of a rest element.
  EXPECT_NE(a, t.ctor(SemanticConstructor::Set, {t.leaf(SemanticKind::Path), t.fn({}, t.leaf(SemanticKind::Url))}));
  SemanticType one;
  one.kind = SemanticKind::Literal;
  one.literal = SemanticLiteralKind::Int;
  one.int_value = 1;
  SemanticType two = one;
  two.int_value = 2;
  EXPECT_NE(t.types.intern(one), t.types.intern(two));
  SemanticType f;
  f.kind = SemanticKind::Function;
  f.result = t.leaf(SemanticKind::Bytes);
  SemanticType g = f;
  g.variadic = t.leaf(SemanticKind::Bytes);
  EXPECT_NE(t.types.intern(f), t.types.intern(g));
  SemanticType r;
  r.kind = SemanticKind::Record;
  r.fields = {{"x", t.leaf(SemanticKind::Date)}};
  SemanticType q = r;
  q.fields[0].name = "y";
  EXPECT_NE(t.types.intern(r), t.types.intern(q));
}

TEST(SemanticType, DeepTypeNeedsNoDeepStack) {
  Table t;
  SemanticTypeId id = t.leaf(SemanticKind::Primitive);
  for (int i = 0; i < 100000; ++i) id = t.ctor(SemanticConstructor::Option, {id});
  EXPECT_FALSE(t.types.has_hole(id));
  EXPECT_EQ(t.types.size(), 100001u);
}

// A node's id shares a word with its flags: each keeps its value whatever
// the others hold, and an id too large for the bits reads as none. A name
// (binding or declaration) keeps its declaration record there instead, and
// has no id.
TEST(TypedUnit, ANodeIdBesideTheFlags) {
  const uint32_t last = TypedNode::kNoNodeBits - 1;
  const std::pair<syntax::NodeId, syntax::NodeId> ids[] = {
      {0, 0}, {1, 1}, {last, last}, {last + 1, syntax::kNoNode}, {last + 2, syntax::kNoNode},
      {syntax::kNoNode, syntax::kNoNode}};
  for (auto [given, read] : ids)
    for (int kind = 0; kind < 4; ++kind)
      for (bool ambient : {false, true}) {
        TypedNode n{7, SemanticTypeId{9}, diag::Span{diag::FileId{2}, 3, 4}, ambient, static_cast<TypedNodeKind>(kind)};
        EXPECT_EQ(n.node(), syntax::kNoNode);
        const bool name = kind >= static_cast<int>(TypedNodeKind::Binding);
        n.set_node(given);
        n.set_declaration(given);
        EXPECT_EQ(n.node(), name ? syntax::kNoNode : read) << given;
        EXPECT_EQ(n.declaration(), name && read != syntax::kNoNode ? read : TypedNode::kNoDeclaration) << given;
        EXPECT_EQ(n.kind, static_cast<TypedNodeKind>(kind));
        EXPECT_EQ(n.ambient, ambient);
        EXPECT_EQ(n.module, 7u);
      }
}

TEST(TypedUnit, NodesSortByKeyFirstPushedWins) {
  TypedUnit unit;
  auto node = [&](std::string_view module, uint32_t lo, TypedNodeKind kind, SemanticKind type) {
    return TypedNode{unit.module_index(module), unit.types.leaf(type), diag::Span{diag::FileId{0}, lo, lo + 1},
                     false, kind};
  };
  push_node(unit, node("m", 5, TypedNodeKind::Binding, SemanticKind::File));
  push_node(unit, node("m", 5, TypedNodeKind::Expression, SemanticKind::Url));
  push_node(unit, node("m", 5, TypedNodeKind::Binding, SemanticKind::Date));
  push_node(unit, node("a", 9, TypedNodeKind::Expression, SemanticKind::Path));
  sort_nodes(unit);
  ASSERT_EQ(unit.nodes.size(), 3u);
  EXPECT_EQ(unit.module_of(unit.nodes[0]), "a");
  EXPECT_EQ(unit.nodes[1].kind, TypedNodeKind::Expression);
  EXPECT_EQ(unit.type_of(unit.nodes[2]).kind, SemanticKind::File);
}

// Sorting puts the module names in bytewise order; a call already pushed
// keeps naming its own module.
TEST(TypedUnit, SortingRenumbersTheModulesOfCallsToo) {
  TypedUnit unit;
  const uint32_t m = unit.module_index("m");
  unit.module_index("a");
  unit.push_call(m, CallPlan{});
  sort_nodes(unit);
  ASSERT_EQ(unit.module_names, (std::vector<std::string>{"a", "m"}));
  EXPECT_EQ(unit.module_of(unit.calls[0]), "m");
}

// sort_nodes gives what a stable sort by (module name, file, start, end,
// kind) gives, keeping the first of equal keys. Keys are taken before
// sorting, which renumbers the module names.
void expect_sorts_as_stable_sort(TypedUnit& unit) {
  auto key = [&](const TypedNode& n) {
    return std::tuple(std::string(unit.module_of(n)), n.span.file.value, n.span.lo, n.span.hi, n.kind);
  };
  // What each node carries besides its key: its type and its node's id.
  using Carried = std::pair<SemanticTypeId, syntax::NodeId>;
  std::vector<std::pair<decltype(key(unit.nodes[0])), Carried>> expected;
  for (const TypedNode& n : unit.nodes) expected.emplace_back(key(n), Carried{n.semantic_type, n.node()});
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  expected.erase(std::unique(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 expected.end());
  sort_nodes(unit);
  ASSERT_EQ(unit.nodes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(key(unit.nodes[i]), expected[i].first) << i;
    ASSERT_EQ(unit.nodes[i].semantic_type, expected[i].second.first) << i;
    ASSERT_EQ(unit.nodes[i].node(), expected[i].second.second) << i;
  }
}

// Keys that differ in every byte of every field, against a plain stable
// sort of the same nodes.
TEST(TypedUnit, SortMatchesAStableSortOverWideKeys) {
  TypedUnit unit;
  std::mt19937 rng(11);
  const char* modules[] = {"b", "a.z", "a", "zz"};
  const uint32_t wide[] = {0, 1, 255, 256, 65535, 1u << 24, 0xFFFFFFFFu};
  for (int i = 0; i < 4000; ++i) {
    uint32_t lo = wide[rng() % 7] ^ (rng() % 3);
    uint32_t file = wide[rng() % 7];
    TypedNode n{unit.module_index(modules[rng() % 4]), unit.types.leaf(static_cast<SemanticKind>(rng() % 27)),
                diag::Span{diag::FileId{file}, lo, wide[rng() % 7]}, false, static_cast<TypedNodeKind>(rng() % 4)};
    if (i % 5 != 0) n.set_node(static_cast<syntax::NodeId>(i));
    push_node(unit, n);
  }
  expect_sorts_as_stable_sort(unit);
}

// Logs as the checker writes them: each module's nodes in a run of their
// own, within a module several streams in nearly increasing order
// interleaved, equal keys repeated. Once with the modules in an order other
// than their names' and a module whose nodes come in two runs (the runs are
// brought together first), once with the runs already in order (each is
// sorted where it lies).
void expect_checker_shaped_logs_sorted(const std::vector<std::string>& modules, bool second_run) {
  TypedUnit unit;
  std::mt19937 rng(5);
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // (module, file)
  const auto count = static_cast<uint32_t>(modules.size());
  for (uint32_t m = 0; m < count; ++m) runs.emplace_back(m, count - 1 - m);
  if (second_run) runs.emplace_back(0, count - 1);  // a module's second run (its bindings)
  for (auto [m, file] : runs) {
    uint32_t streams[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
      uint32_t& at = streams[rng() % 3];
      at += rng() % 7;
      uint32_t lo = at > 3 ? at - rng() % 4 : at;
      TypedNode n{unit.module_index(modules[m]), unit.types.leaf(static_cast<SemanticKind>(rng() % 27)),
                  diag::Span{diag::FileId{file}, lo, lo + static_cast<uint32_t>(rng() % 9)}, false,
                  static_cast<TypedNodeKind>(rng() % 4)};
      n.set_node(static_cast<syntax::NodeId>(unit.nodes.size()));
      push_node(unit, n);
      if (rng() % 10 == 0) push_node(unit, n);
    }
  }
  expect_sorts_as_stable_sort(unit);
}

TEST(TypedUnit, SortMatchesAStableSortOverCheckerShapedLogs) {
  expect_checker_shaped_logs_sorted({"m.b", "a", "m.a", "zeta", "b"}, true);
  expect_checker_shaped_logs_sorted({"a", "b", "m.a", "m.b", "zeta"}, false);
}

}  // namespace
}  // namespace quarn::hir
