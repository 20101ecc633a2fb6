// The typed-node log keeps one entry per node of the indexed file (by id)
// and one per (kind, span) of anything else, in the order they were first
// recorded, each with the type recorded last and the id recorded first:
// many nodes at one start, two
// nodes of one span, ids beyond the index, nodes without an id, spans of
// other files, and entries logged before the index was set up.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "quarn_check/node_log.h"

namespace quarn::check {
namespace {

struct Key {
  TypedNodeKind kind;
  diag::Span span;
  syntax::NodeId node = syntax::kNoNode;
};

// What identifies an entry: the node alone when the index finds it by id
// (file 0, ids below `indexed`), else its kind and span.
using Identity = std::tuple<syntax::NodeId, int, uint32_t, uint32_t, uint32_t>;
Identity identity(const Key& k, uint32_t indexed) {
  if (k.span.file.value == 0 && k.node < indexed) return {k.node, 0, 0, 0, 0};
  return {syntax::kNoNode, static_cast<int>(k.kind), k.span.file.value, k.span.lo, k.span.hi};
}

// Records `keys` three times over (forwards, backwards, forwards), each
// record with a type of its own, and compares the log with what a plain map
// from identity to first position and last type says.
// `ids_from_keys`: no entry was logged before, so each keeps the id of the
// first of `keys` that made it.
void expect_log_matches(NodeLog& log, const std::vector<Key>& keys, uint32_t indexed, bool ids_from_keys = true) {
  std::vector<Key> order;
  std::map<Identity, std::pair<size_t, Type>> want;
  int64_t next_type = 0;
  auto record = [&](const Key& k) {
    Type t = Type::lit_int(next_type++);
    log.record(k.kind, k.node, k.span, t);
    auto id = identity(k, indexed);
    auto [it, added] = want.try_emplace(id, order.size(), t);
    if (added) order.push_back(k);
    it->second.second = t;
  };
  for (const Key& k : keys) record(k);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) record(*it);
  for (const Key& k : keys) record(k);
  const std::vector<TypedNode>& got = log.nodes();
  ASSERT_EQ(got.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(got[i].kind, order[i].kind) << i;
    EXPECT_EQ(got[i].span, order[i].span) << i;
    if (ids_from_keys) {
      EXPECT_EQ(got[i].node(), order[i].node) << i;  // the first record's id
    }
    EXPECT_EQ(got[i].ty, want.at(identity(order[i], indexed)).second) << i;
  }
}

diag::Span span(uint32_t file, uint32_t lo, uint32_t hi) { return diag::Span{diag::FileId{file}, lo, hi}; }

std::vector<Key> mixed_keys() {
  std::vector<Key> keys;
  syntax::NodeId next = 0;
  // A long left-nested chain: many nodes starting at one offset.
  for (uint32_t hi = 5; hi < 105; ++hi) keys.push_back({TypedNodeKind::Expression, span(0, 4, hi), next++});
  // Neighbouring starts, and the same span under every kind: two nodes
  // with ids, two names without.
  for (uint32_t lo = 0; lo < 12; ++lo) keys.push_back({TypedNodeKind::Pattern, span(0, lo, lo + 1), next++});
  keys.push_back({TypedNodeKind::Expression, span(0, 20, 30), next++});
  keys.push_back({TypedNodeKind::Pattern, span(0, 20, 30), next++});
  keys.push_back({TypedNodeKind::Binding, span(0, 20, 30)});
  keys.push_back({TypedNodeKind::Declaration, span(0, 20, 30)});
  // Two nodes of one kind and span are two entries.
  keys.push_back({TypedNodeKind::Expression, span(0, 40, 44), next++});
  keys.push_back({TypedNodeKind::Expression, span(0, 40, 44), next++});
  // Ids past the index, and the same ids and offsets in another file.
  keys.push_back({TypedNodeKind::Expression, span(0, 64, 64), 500});
  keys.push_back({TypedNodeKind::Expression, span(0, 100, 120), 501});
  keys.push_back({TypedNodeKind::Expression, span(1, 4, 5), 0});
  keys.push_back({TypedNodeKind::Expression, span(1, 20, 30), 1});
  return keys;
}

TEST(NodeLog, OneEntryPerKeyInFirstOrderWithTheLastType) {
  {
    NodeLog indexed;
    indexed.reserve(16);
    indexed.index_nodes(diag::FileId{0}, 200);
    expect_log_matches(indexed, mixed_keys(), 200);
  }
  {
    NodeLog plain;  // no index: every key in the table
    expect_log_matches(plain, mixed_keys(), 0);
  }
  {
    // Entries logged before the index was asked for stay findable.
    NodeLog late;
    late.record(TypedNodeKind::Expression, syntax::kNoNode, span(0, 4, 5), Type::lit_int(-1));
    late.index_nodes(diag::FileId{0}, 200);
    expect_log_matches(late, mixed_keys(), 0, false);
    EXPECT_EQ(late.nodes().front().node(), syntax::kNoNode);
    EXPECT_EQ(late.nodes().front().span, span(0, 4, 5));
  }
}

TEST(NodeLog, TakeEmptiesTheLogForReuse) {
  NodeLog log;
  log.index_nodes(diag::FileId{0}, 64);
  log.record(TypedNodeKind::Expression, 3, span(0, 1, 2), Type::lit_int(1));
  EXPECT_EQ(log.take().size(), 1u);
  EXPECT_TRUE(log.nodes().empty());
  log.record(TypedNodeKind::Expression, 3, span(0, 1, 2), Type::lit_int(2));
  log.record(TypedNodeKind::Expression, 3, span(0, 1, 2), Type::lit_int(3));
  ASSERT_EQ(log.nodes().size(), 1u);
  EXPECT_EQ(log.nodes()[0].ty, Type::lit_int(3));
}

}  // namespace
}  // namespace quarn::check
