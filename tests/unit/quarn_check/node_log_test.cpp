// The typed-node log keeps one entry per (kind, span), in the order keys
// were first recorded, each with the type recorded last, however its keys
// are indexed: many spans at one start, starts beyond the indexed text,
// spans of other files, and entries logged before the index was set up.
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
};

// Records `keys` three times over (forwards, backwards, forwards), each
// record with a type of its own, and compares the log with what a plain map
// from key to first position and last type says.
void expect_log_matches(NodeLog& log, const std::vector<Key>& keys) {
  std::vector<Key> order;
  std::map<std::tuple<int, uint32_t, uint32_t, uint32_t>, std::pair<size_t, Type>> want;
  int64_t next_type = 0;
  auto record = [&](const Key& k) {
    Type t = Type::lit_int(next_type++);
    log.record(k.kind, k.span, t);
    auto id = std::tuple{static_cast<int>(k.kind), k.span.file.value, k.span.lo, k.span.hi};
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
    auto id = std::tuple{static_cast<int>(order[i].kind), order[i].span.file.value, order[i].span.lo, order[i].span.hi};
    EXPECT_EQ(got[i].ty, want.at(id).second) << i;
  }
}

diag::Span span(uint32_t file, uint32_t lo, uint32_t hi) { return diag::Span{diag::FileId{file}, lo, hi}; }

std::vector<Key> mixed_keys() {
  std::vector<Key> keys;
  // A long left-nested chain: far more spans at one start than a chain holds.
  for (uint32_t hi = 5; hi < 105; ++hi) keys.push_back({TypedNodeKind::Expression, span(0, 4, hi)});
  // Neighbouring starts, and the same span under every kind.
  for (uint32_t lo = 0; lo < 12; ++lo) keys.push_back({TypedNodeKind::Pattern, span(0, lo, lo + 1)});
  for (TypedNodeKind k : {TypedNodeKind::Expression, TypedNodeKind::Pattern, TypedNodeKind::Binding,
                          TypedNodeKind::Declaration})
    keys.push_back({k, span(0, 20, 30)});
  // The very end of the text, beyond it, and the same offsets in another file.
  keys.push_back({TypedNodeKind::Expression, span(0, 64, 64)});
  keys.push_back({TypedNodeKind::Expression, span(0, 100, 120)});
  keys.push_back({TypedNodeKind::Expression, span(1, 4, 5)});
  keys.push_back({TypedNodeKind::Expression, span(1, 20, 30)});
  return keys;
}

TEST(NodeLog, OneEntryPerKeyInFirstOrderWithTheLastType) {
  {
    NodeLog indexed;
    indexed.reserve(16);
    indexed.index_starts(diag::FileId{0}, 64);
    expect_log_matches(indexed, mixed_keys());
  }
  {
    NodeLog plain;  // no index: every key in the table
    expect_log_matches(plain, mixed_keys());
  }
  {
    // Entries logged before the index was asked for stay findable.
    NodeLog late;
    late.record(TypedNodeKind::Expression, span(0, 4, 5), Type::lit_int(-1));
    late.index_starts(diag::FileId{0}, 64);
    expect_log_matches(late, mixed_keys());
    EXPECT_EQ(late.nodes().front().span, span(0, 4, 5));
  }
}

TEST(NodeLog, TakeEmptiesTheLogForReuse) {
  NodeLog log;
  log.index_starts(diag::FileId{0}, 64);
  log.record(TypedNodeKind::Expression, span(0, 1, 2), Type::lit_int(1));
  EXPECT_EQ(log.take().size(), 1u);
  EXPECT_TRUE(log.nodes().empty());
  log.record(TypedNodeKind::Expression, span(0, 1, 2), Type::lit_int(2));
  log.record(TypedNodeKind::Expression, span(0, 1, 2), Type::lit_int(3));
  ASSERT_EQ(log.nodes().size(), 1u);
  EXPECT_EQ(log.nodes()[0].ty, Type::lit_int(3));
}

}  // namespace
}  // namespace quarn::check
