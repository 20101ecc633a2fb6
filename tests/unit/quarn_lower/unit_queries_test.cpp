// The runtime registry and the unit's questions for the emitters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "lower_support.h"
#include "quarn_lower/inputs.h"
#include "quarn_lower/near_sort.h"

namespace quarn::lower {
namespace {

using namespace testing;

TEST(Registry, LeavesSortedOnceAndTheTwoTemplates) {
  std::vector<hir::LoweredOperation> ops(5);
  ops[0].runtime_leaf = "call";
  ops[1].runtime_leaf = "binary";
  ops[2].runtime_leaf = "call";
  ops[3].runtime_leaf = "member";
  hir::RuntimeRegistry r = hir::RuntimeRegistry::for_operations(ops);
  EXPECT_EQ(r.schema, "quarn.compiler.runtime-registry/v1");
  ASSERT_EQ(r.leaves.size(), 3u);
  EXPECT_EQ(r.leaves[0], (hir::RuntimeLeaf{"binary", true}));
  EXPECT_EQ(r.leaves[1], (hir::RuntimeLeaf{"call", true}));
  EXPECT_EQ(r.leaves[2], (hir::RuntimeLeaf{"member", true}));
  ASSERT_EQ(r.templates.size(), 2u);
  EXPECT_EQ(r.templates[0].identity, "quarn_emit/boxed-runtime-items/v1");
  EXPECT_EQ(r.templates[1].identity, "quarn_emit/native-hybrid-items/v1");
  for (const hir::RuntimeTemplate& t : r.templates) {
    ASSERT_EQ(t.sha256.size(), 7u + 64u);
    EXPECT_TRUE(t.sha256.starts_with("sha256:"));
    EXPECT_EQ(t.sha256.find_first_not_of("0123456789abcdef", 7), std::string_view::npos);
  }
  std::reverse(ops.begin(), ops.end());
  EXPECT_EQ(hir::RuntimeRegistry::for_operations(ops).leaves, r.leaves);
}

// A span of file `file` (0 unless named).
diag::Span at(uint32_t lo, uint32_t hi, uint32_t file = 0) { return diag::Span{diag::FileId{file}, lo, hi}; }

// Appends to `typed` a node of `kind` at `span` whose type is `type`, with
// node id `id` (none unless given).
void add_node(hir::TypedUnit& typed, diag::Span span, hir::TypedNodeKind kind, uint32_t type,
              syntax::NodeId id = syntax::kNoNode) {
  hir::TypedNode n;
  n.span = span;
  n.kind = kind;
  n.semantic_type = static_cast<hir::SemanticTypeId>(type);
  n.set_node(id);
  typed.nodes.push_back(n);
}

// The typed facts by exact span, in the checker's order (not the spans'):
// a later fact of a span and kind replaces an earlier one; kinds, files and
// the ends of a span are all part of the key.
TEST(TypedFacts, ExactSpansTheLaterFactHolds) {
  hir::TypedUnit typed;
  auto node = [&](diag::Span span, hir::TypedNodeKind kind, uint32_t type) { add_node(typed, span, kind, type); };
  using K = hir::TypedNodeKind;
  for (uint32_t i = 1000; i-- > 0;) node(at(i, i + 1), K::Expression, i);  // spans falling
  node(at(4, 9), K::Expression, 1);
  node(at(4, 9), K::Pattern, 2);
  node(at(4, 9), K::Expression, 3);  // replaces 1
  node(at(4, 9, 1), K::Expression, 4);
  typed.locals.push_back(hir::TypedLocal{"x", at(4, 5), hir::MonoTy::I64});
  typed.locals.push_back(hir::TypedLocal{"x", at(4, 5), hir::MonoTy::F64});
  std::vector<hir::TypedCall> calls(2);
  calls[0].call_span = at(0, 3);
  calls[1].call_span = at(0, 4);
  const TypedFacts facts(typed, calls);
  auto type = [&](diag::Span span, K kind) -> std::optional<uint32_t> {
    if (auto t = facts.node_type(span, syntax::kNoNode, kind)) return static_cast<uint32_t>(*t);
    return std::nullopt;
  };
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(type(at(i, i + 1), K::Expression), i);
  EXPECT_EQ(type(at(4, 9), K::Expression), 3u);
  EXPECT_EQ(type(at(4, 9), K::Pattern), 2u);
  EXPECT_EQ(type(at(4, 9, 1), K::Expression), 4u);
  EXPECT_FALSE(type(at(4, 9), K::Binding));
  EXPECT_FALSE(type(at(4, 9, 2), K::Expression));
  EXPECT_FALSE(type(at(4, 8), K::Expression));
  EXPECT_FALSE(type(at(1000, 1001), K::Expression));
  EXPECT_EQ(facts.representation(at(4, 5), syntax::kNoNode), hir::MonoTy::F64);
  EXPECT_FALSE(facts.representation(at(4, 6), syntax::kNoNode));
  EXPECT_EQ(facts.call_at(at(0, 4), syntax::kNoNode), 1u);
  EXPECT_EQ(facts.call_at(at(0, 3), syntax::kNoNode), 0u);
  EXPECT_FALSE(facts.call_at(at(1, 3), syntax::kNoNode));
  // No facts at all: every question misses.
  const TypedFacts none(hir::TypedUnit{}, {});
  EXPECT_FALSE(none.node_type(at(0, 0), syntax::kNoNode, K::Expression));
  EXPECT_FALSE(none.call_at(at(0, 0), syntax::kNoNode));
}

// Scopes are found by file and id, references and declarations by exact
// span, the first in the resolver's order among equal keys, whatever order
// the resolver recorded them in.
// The table grows from a small size while filled, keeps the first or the
// last fact of a key as asked, and keeps facts whose key a free slot could
// be mistaken for (the largest file and kind) apart from every other.
TEST(SpanTable, GrowsKeepsEveryKeyAndTheOneAsked) {
  constexpr uint32_t kFar = UINT32_MAX;
  constexpr uint8_t kLast = UINT8_MAX;
  SpanTable table(0);
  const uint32_t n = 5000;
  for (uint32_t i = 0; i < n; ++i) {
    table.add(SpanTable::Node{i % 7, i, i + 3, static_cast<uint8_t>(i % 3), i});
    table.add(SpanTable::Node{i % 7, i, i + 3, static_cast<uint8_t>(i % 3), i + n}, i % 2 == 0);
  }
  struct Odd {
    uint32_t file, lo, hi;
    uint8_t kind;
    uint32_t value;
  };
  const Odd odd[] = {{kFar, 0, 0, kLast, 1}, {kFar, 4, 9, kLast, 2}, {kFar, 0, 0, 0, 3}, {0, 0, 0, kLast, 4}};
  for (const Odd& o : odd) table.add(SpanTable::Node{o.file, o.lo, o.hi, o.kind, o.value});
  table.add(SpanTable::Node{kFar, 4, 9, kLast, 20}, false);
  table.add(SpanTable::Node{kFar, 0, 0, kLast, 10});
  for (uint32_t i = 0; i < n; ++i) {
    const SpanTable::Node* e = table.find(i % 7, i, i + 3, static_cast<uint8_t>(i % 3));
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->value, i % 2 == 0 ? i + n : i) << i;
    EXPECT_FALSE(table.find(i % 7, i, i + 3, static_cast<uint8_t>(i % 3 + 1))) << i;
    EXPECT_FALSE(table.find(i % 7 + 1, i, i + 3, static_cast<uint8_t>(i % 3))) << i;
    EXPECT_FALSE(table.find(i % 7, i, i + 4, static_cast<uint8_t>(i % 3))) << i;
  }
  const uint32_t expected[] = {10, 2, 3, 4};
  for (size_t k = 0; k < std::size(odd); ++k) {
    const SpanTable::Node* e = table.find(odd[k].file, odd[k].lo, odd[k].hi, odd[k].kind);
    ASSERT_TRUE(e) << k;
    EXPECT_EQ(e->value, expected[k]) << k;
  }
  EXPECT_FALSE(table.find(kFar, 0, 1, kLast));
  EXPECT_FALSE(SpanTable(0).find(kFar, 0, 0, kLast));
  EXPECT_FALSE(SpanTable(0).find(0, 0, 0, 0));
}

// A list made of runs (one per module) ends sorted whatever order the runs
// come in. Runs whose ranges do not overlap are put in order whole, at a
// few comparisons per entry; only overlapping ranges take a general sort.
TEST(SortByRuns, RunsInAnyOrderEndSortedOverlapsAloneSortedWhole) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> runs;
    bool apart;  // no two runs' ranges overlap
  };
  // Fifty runs of twenty: a general sort of the thousand entries costs
  // several times the comparisons of putting the runs in order.
  auto runs_of = [](std::vector<int> order, bool shuffle_inside) {
    std::vector<std::vector<int>> runs;
    for (int r : order) {
      std::vector<int> run;
      for (int k = 0; k < 20; ++k) run.push_back(r * 100 + k * 3);
      if (shuffle_inside && r % 7 == 0) std::reverse(run.begin(), run.end());
      runs.push_back(run);
    }
    return runs;
  };
  std::vector<int> rising, falling, mixed;
  for (int r = 0; r < 50; ++r) {
    rising.push_back(r);
    falling.push_back(49 - r);
    mixed.push_back((r * 17) % 50);
  }
  std::vector<std::vector<int>> overlapping = runs_of(mixed, false);
  overlapping[3].push_back(overlapping[3].front() + 250);  // reaches into a later run
  std::vector<std::vector<int>> with_empty = runs_of(falling, false);
  with_empty.insert(with_empty.begin() + 10, std::vector<int>{});
  with_empty.push_back({});
  const Case cases[] = {
      {"in order", runs_of(rising, false), true},
      {"falling", runs_of(falling, false), true},
      {"mixed", runs_of(mixed, false), true},
      {"mixed, some runs out of order inside", runs_of(mixed, true), true},
      {"empty runs among them", with_empty, true},
      {"overlapping", overlapping, false},
      {"equal entries across runs", {{5, 5, 6}, {1, 2, 5}, {5, 9}}, false},
      {"nothing", {}, true},
  };
  for (const Case& c : cases) {
    std::vector<int> v;
    std::vector<size_t> starts;
    for (const std::vector<int>& run : c.runs) {
      starts.push_back(v.size());
      v.insert(v.end(), run.begin(), run.end());
    }
    std::vector<int> expected = v;
    std::sort(expected.begin(), expected.end());
    size_t comparisons = 0;
    sort_by_runs(v, starts, [&](int a, int b) {
      ++comparisons;
      return a < b;
    });
    EXPECT_EQ(v, expected) << c.name;
    if (c.apart) {
      EXPECT_LE(comparisons, 2 * expected.size() + 8 * c.runs.size()) << c.name;
    }
  }
}

// The sorted list answers as the table would with the later fact of a key
// kept, whatever order the facts came in and the questions are asked in:
// each search starts where the last one ended, so questions rising,
// falling, jumping between files and missing between facts all go through
// that start.
TEST(SpanList, TheLaterFactOfAKeyWhateverTheOrderOfQuestions) {
  SpanList list;
  // Enough facts per file that a general sort gives way to byte passes.
  const uint32_t n = 6000;
  // Facts in three files, added with the files interleaved and the spans
  // falling; each key twice, the second time with another value, and two
  // kinds of each span; a shorter span at each start, added after the
  // longer; odd starts only, so even ones miss.
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t lo = 2 * i + 1, file = i % 3;
    list.add(SpanList::Entry{file, lo, lo + 5, static_cast<uint8_t>(i % 2), i});
    list.add(SpanList::Entry{file, lo, lo + 5, 7, i + n});
    list.add(SpanList::Entry{file, lo, lo + 5, static_cast<uint8_t>(i % 2), i + 2 * n});
    list.add(SpanList::Entry{file, lo, lo + 3, 7, i + 3 * n});
  }
  list.add(SpanList::Entry{UINT32_MAX, 0, 0, UINT8_MAX, 1});
  list.seal();
  auto check = [&](uint32_t i) {
    const uint32_t lo = 2 * i + 1, file = i % 3;
    const SpanList::Entry* e = list.find(file, lo, lo + 5, static_cast<uint8_t>(i % 2));
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->value, i + 2 * n) << i;
    const SpanList::Entry* other = list.find(file, lo, lo + 5, 7);
    ASSERT_TRUE(other) << i;
    EXPECT_EQ(other->value, i + n) << i;
    const SpanList::Entry* shorter = list.find(file, lo, lo + 3, 7);
    ASSERT_TRUE(shorter) << i;
    EXPECT_EQ(shorter->value, i + 3 * n) << i;
    EXPECT_FALSE(list.find(file, lo, lo + 5, static_cast<uint8_t>(1 - i % 2))) << i;
    EXPECT_FALSE(list.find(file, lo, lo + 4, 7)) << i;
    EXPECT_FALSE(list.find(file, lo + 1, lo + 6, 7)) << i;
    EXPECT_FALSE(list.find((file + 1) % 3, lo, lo + 5, 7)) << i;
  };
  for (uint32_t i = 0; i < n; ++i) check(i);
  for (uint32_t i = n; i-- > 0;) check(i);
  for (uint32_t k = 0; k < n; ++k) check((k * 1237) % n);
  const SpanList::Entry* far = list.find(UINT32_MAX, 0, 0, UINT8_MAX);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->value, 1u);
  EXPECT_FALSE(list.find(UINT32_MAX, 0, 1, UINT8_MAX));
  EXPECT_FALSE(list.find(0, 0, 0, 0));
  SpanList none;
  none.seal();
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.find(0, 1, 6, 0));
}

// Facts added as a few rising passes over the same spans (as a checker
// records a module's top-level names and then those inside its functions)
// are merged pass by pass; the later pass's fact of a key still answers,
// and spans only one pass holds are all found.
TEST(SpanList, RisingPassesTheLaterPassHolds) {
  for (uint32_t passes : {2u, 3u, 4u, 5u}) {
    SpanList list;
    const uint32_t n = 500;
    for (uint32_t p = 0; p < passes; ++p)
      for (uint32_t i = p; i < n; i += 1 + p % 2) list.add(SpanList::Entry{0, i, i + 1, 0, p * n + i});
    list.seal();
    for (uint32_t i = 0; i < n; ++i) {
      // The last pass that visited `i`: every pass p starts at p and steps
      // by 1 (even p) or 2 (odd p).
      std::optional<uint32_t> last;
      for (uint32_t p = 0; p < passes; ++p)
        if (i >= p && (i - p) % (1 + p % 2) == 0) last = p * n + i;
      const SpanList::Entry* e = list.find(0, i, i + 1, 0);
      ASSERT_TRUE(e) << passes << " " << i;
      EXPECT_EQ(e->value, *last) << passes << " " << i;
      EXPECT_FALSE(list.find(0, i, i + 2, 0)) << passes << " " << i;
    }
  }
}

// Facts added as one pass over every function (its name) and then each
// function's body, a few facts out of place, the body repeating the name's
// key: whatever the shape, the later fact of a key answers and every key
// is found. The leading pass may be long or short, and the bodies may come
// in order or reversed.
TEST(SpanList, ALeadingPassThenBodiesTheLaterFactHolds) {
  struct Shape {
    const char* name;
    uint32_t functions, named;  // functions with a fact in the leading pass
    bool bodies_reversed;
  };
  for (const Shape& shape : {Shape{"every name, bodies in order", 1000, 1000, false},
                             Shape{"every name, bodies reversed", 1000, 1000, true},
                             Shape{"few names, bodies in order", 1000, 20, false},
                             Shape{"small unit", 30, 30, false}}) {
    SpanList list;
    std::map<std::tuple<uint32_t, uint32_t>, uint32_t> later;  // (lo, hi) to the later value
    uint32_t value = 0;
    auto add = [&](uint32_t lo, uint32_t hi) {
      list.add(SpanList::Entry{0, lo, hi, 0, value});
      later[{lo, hi}] = value++;
    };
    for (uint32_t f = 0; f < shape.named; ++f) add(f * 100, f * 100 + 2);
    for (uint32_t k = 0; k < shape.functions; ++k) {
      const uint32_t f = shape.bodies_reversed ? shape.functions - 1 - k : k;
      // Pairs swapped: each body is in order but for neighbours.
      for (uint32_t at : {1u, 0u, 3u, 2u, 5u, 4u, 7u, 6u}) add(f * 100 + at * 10, f * 100 + at * 10 + 4);
      add(f * 100, f * 100 + 2);
    }
    list.seal();
    for (const auto& [key, expected] : later) {
      const auto [lo, hi] = key;
      const SpanList::Entry* e = list.find(0, lo, hi, 0);
      ASSERT_TRUE(e) << shape.name << " " << lo;
      EXPECT_EQ(e->value, expected) << shape.name << " " << lo;
      EXPECT_FALSE(list.find(0, lo, hi + 1, 0)) << shape.name << " " << lo;
    }
  }
}

// Facts added file by file, the files in any order (a unit's modules in
// import order rather than by file id): each file's facts in order,
// falling, or with a key repeated, and a file that comes back later or an
// id far past the others. Whatever the shape, the later fact of a key
// answers, every key is found, and no fact is taken for another file's.
TEST(SpanList, FilesAddedWholeInAnyOrderTheLaterFactHolds) {
  struct Shape {
    const char* name;
    std::vector<uint32_t> files;  // in the order their facts are added
    bool falling;                 // a file's spans added from its end
  };
  const Shape shapes[] = {
      {"files rising", {0, 1, 2, 3}, false},
      {"files falling", {9, 7, 4, 2, 0}, false},
      {"files mixed, spans falling", {3, 0, 5, 1, 4, 2}, true},
      {"a file coming back", {2, 0, 2, 1}, false},
      {"a far file id", {3, 100000, 1}, false},
  };
  for (const Shape& shape : shapes) {
    SpanList list;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> later;  // (file, lo, hi) to the later value
    uint32_t value = 0;
    for (size_t k = 0; k < shape.files.size(); ++k) {
      const uint32_t file = shape.files[k];
      const uint32_t n = 40 + 7 * static_cast<uint32_t>(k);
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t i = shape.falling ? n - 1 - j : j;
        // Every fifth span twice in a row, the second fact holding.
        for (int twice = 0; twice < (i % 5 == 0 ? 2 : 1); ++twice) {
          list.add(SpanList::Entry{file, 3 * i, 3 * i + 2, 0, value});
          later[{file, 3 * i, 3 * i + 2}] = value++;
        }
      }
    }
    list.seal();
    for (const auto& [key, expected] : later) {
      const auto [file, lo, hi] = key;
      const SpanList::Entry* e = list.find(file, lo, hi, 0);
      ASSERT_TRUE(e) << shape.name << " " << file << ":" << lo;
      EXPECT_EQ(e->value, expected) << shape.name << " " << file << ":" << lo;
      EXPECT_FALSE(list.find(file, lo, hi + 1, 0)) << shape.name << " " << file << ":" << lo;
      EXPECT_FALSE(list.find(file + 11, lo, hi, 0)) << shape.name << " " << file << ":" << lo;
    }
  }
}

TEST(NameFacts, LookupsFindTheFirstFactOfAKey) {
  resolve::NameResolutionFacts facts;
  // (file, id) of each scope in the resolver's order: ids counting up in
  // file 0, with gaps in file 2, a repeated id and file 1 holding none.
  const std::pair<uint32_t, uint32_t> scopes[] = {{0, 0}, {0, 1}, {2, 5}, {0, 2}, {2, 0}, {2, 2}, {0, 1}, {0, 3}};
  for (auto [file, id] : scopes) {
    resolve::ResolvedScopeFact& scope = facts.scopes.emplace_back();
    scope.file = diag::FileId{file};
    scope.id = id;
  }
  // References at spans falling, then rising, with one repeated; then a
  // long falling run, too far from sorted for insertion, with a repeat.
  auto reference_at = [&](uint32_t lo, uint32_t hi) {
    facts.references.emplace_back().span = diag::Span{diag::FileId{0}, lo, hi};
  };
  const std::pair<uint32_t, uint32_t> references[] = {{40, 41}, {30, 31}, {20, 25}, {50, 51}, {30, 31}, {60, 61}};
  for (auto [lo, hi] : references) reference_at(lo, hi);
  for (uint32_t i = 300; i-- > 0;) reference_at(100 + i, 101 + i);  // indices 6 to 305
  reference_at(150, 151);
  const NameFacts names(facts);
  struct ScopeCase {
    uint32_t file, id;
    std::optional<size_t> fact;  // its index in `facts.scopes`
  };
  const ScopeCase scope_cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 3}, {0, 3, 7}, {0, 4, std::nullopt},
      {1, 0, std::nullopt}, {2, 0, 4}, {2, 1, std::nullopt}, {2, 2, 5}, {2, 5, 2}, {3, 0, std::nullopt},
  };
  for (const ScopeCase& c : scope_cases) {
    SCOPED_TRACE(std::to_string(c.file) + ":" + std::to_string(c.id));
    const resolve::ResolvedScopeFact* found = names.scope(diag::FileId{c.file}, c.id);
    // The index answers the same fact, by its own path.
    EXPECT_EQ(names.scope_index(diag::FileId{c.file}, c.id), c.fact ? *c.fact : size_t{NameFacts::kNoScope});
    if (!c.fact) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - facts.scopes.data(), static_cast<std::ptrdiff_t>(*c.fact));
  }
  struct ReferenceCase {
    uint32_t lo, hi;
    std::optional<size_t> fact;
  };
  const ReferenceCase reference_cases[] = {
      {60, 61, 5},   {20, 25, 2},   {30, 31, 1},   {40, 41, 0}, {50, 51, 3}, {20, 21, std::nullopt},
      {70, 71, std::nullopt}, {150, 151, 255}, {399, 400, 6}, {100, 101, 305}, {400, 401, std::nullopt},
  };
  for (const ReferenceCase& c : reference_cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    const resolve::ResolvedReferenceFact* found = names.reference_at(diag::Span{diag::FileId{0}, c.lo, c.hi}, syntax::kNoNode);
    if (!c.fact) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - facts.references.data(), static_cast<std::ptrdiff_t>(*c.fact));
  }
  // The innermost reference inside a span: the one starting last.
  const resolve::ResolvedReferenceFact* inner = names.last_reference_inside(diag::Span{diag::FileId{0}, 20, 45});
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner - facts.references.data(), 0);
}

// A declaration is found by its exact span (and file): the first in the
// resolver's order, which declares a unit's top-level names before the
// names inside them, far from span order.
TEST(NameFacts, DeclarationsByExactSpanTheFirstOfEach) {
  resolve::NameResolutionFacts facts;
  auto declare = [&](uint32_t lo, uint32_t hi, uint32_t file, std::string name) {
    resolve::ResolvedDeclarationFact& d = facts.declarations.emplace_back();
    d.span = diag::Span{diag::FileId{file}, lo, hi};
    d.file = diag::FileId{file};
    d.name = name;
  };
  // Top-level names falling through the text, then a name inside each.
  for (uint32_t i = 400; i-- > 0;) declare(100 * i, 100 * i + 5, 0, "top" + std::to_string(i));
  for (uint32_t i = 0; i < 400; ++i) declare(100 * i + 20, 100 * i + 21, 0, "inner" + std::to_string(i));
  declare(100, 105, 0, "again");     // a repeat of a top-level span
  declare(100, 105, 1, "other");     // the same numbers in another file
  declare(100, 106, 0, "longer");    // the same start, a longer span
  declare(7, 7, 0, "empty");
  declare(7, 7, 0, "empty again");
  const NameFacts names(facts);
  const struct {
    uint32_t lo, hi, file;
    std::optional<std::string> name;
  } cases[] = {
      {0, 5, 0, "top0"},       {39900, 39905, 0, "top399"}, {100, 105, 0, "top1"},
      {100, 105, 1, "other"},  {100, 106, 0, "longer"},     {7, 7, 0, "empty"},
      {20, 21, 0, "inner0"},   {39920, 39921, 0, "inner399"},
      {100, 104, 0, std::nullopt}, {101, 105, 0, std::nullopt}, {100, 105, 2, std::nullopt},
      {0, 5, 1, std::nullopt},     {40000, 40005, 0, std::nullopt}, {21, 21, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + ":" + std::to_string(c.lo) + ".." + std::to_string(c.hi));
    const resolve::ResolvedDeclarationFact* found = names.declaration_at(diag::Span{diag::FileId{c.file}, c.lo, c.hi});
    if (!c.name) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name.view(), *c.name);
  }
  for (uint32_t i = 0; i < 400; ++i)
    ASSERT_EQ(names.declaration_at(diag::Span{diag::FileId{0}, 100 * i + 20, 100 * i + 21})->name.view(),
              "inner" + std::to_string(i));
  EXPECT_FALSE(NameFacts(resolve::NameResolutionFacts{}).declaration_at(diag::Span{diag::FileId{0}, 0, 0}));
}

// A node or call with an id is found by (file, id), and only when the one
// there has the asked span (and kind): ids number nodes per file, and a
// node without an id, or whose id an earlier one took, goes by its span.
TEST(TypedFacts, ByIdWithinItsFileElseBySpan) {
  using K = hir::TypedNodeKind;
  hir::TypedUnit typed;
  auto node = [&](diag::Span span, K kind, uint32_t type, syntax::NodeId id) { add_node(typed, span, kind, type, id); };
  node(at(0, 5), K::Expression, 10, 3);
  node(at(0, 5, 1), K::Expression, 11, 3);   // the same id in another file
  node(at(6, 9), K::Pattern, 12, 0);
  node(at(6, 9), K::Expression, 13, syntax::kNoNode);
  node(at(20, 24), K::Expression, 14, 0);    // id 0 taken: by span
  node(at(30, 31), K::Declaration, 15, syntax::kNoNode);
  node(at(40, 44), K::Expression, 16, 1u << 29);  // too large for its bits: by span
  std::vector<hir::TypedCall> calls(3);
  calls[0].call_span = at(0, 5);
  calls[0].node = 3;
  calls[1].call_span = at(0, 5, 1);
  calls[1].node = 3;
  calls[2].call_span = at(50, 60);
  const TypedFacts facts(typed, calls);
  const struct {
    diag::Span span;
    syntax::NodeId id;
    K kind;
    std::optional<uint32_t> type;
  } cases[] = {
      {at(0, 5), 3, K::Expression, 10},
      {at(0, 5, 1), 3, K::Expression, 11},
      {at(0, 5, 2), 3, K::Expression, std::nullopt},   // a file with no ids
      {at(0, 5), syntax::kNoNode, K::Expression, std::nullopt},  // an id'd node is not in the span table
      {at(0, 5), 3, K::Pattern, std::nullopt},         // the id's node is of another kind
      {at(0, 6), 3, K::Expression, std::nullopt},      // ... or another span
      {at(6, 9), 0, K::Pattern, 12},
      {at(6, 9), 0, K::Expression, 13},                // by span, beside an id'd node
      {at(6, 9), syntax::kNoNode, K::Expression, 13},
      {at(20, 24), 0, K::Expression, 14},
      {at(20, 24), 7, K::Expression, 14},
      {at(30, 31), syntax::kNoNode, K::Declaration, 15},
      {at(40, 44), 1u << 29, K::Expression, 16},
      {at(40, 44), 5, K::Expression, 16},
  };
  for (const auto& c : cases) {
    std::optional<hir::SemanticTypeId> got = facts.node_type(c.span, c.id, c.kind);
    std::optional<uint32_t> type;
    if (got) type = static_cast<uint32_t>(*got);
    EXPECT_EQ(type, c.type) << c.span.file.value << ":" << c.span.lo << "-" << c.span.hi << " #" << c.id;
  }
  EXPECT_EQ(facts.call_at(at(0, 5), 3), 0u);
  EXPECT_EQ(facts.call_at(at(0, 5, 1), 3), 1u);
  EXPECT_FALSE(facts.call_at(at(0, 5), 4));
  EXPECT_FALSE(facts.call_at(at(0, 6), 3));
  EXPECT_EQ(facts.call_at(at(50, 60), syntax::kNoNode), 2u);
  EXPECT_EQ(facts.call_at(at(50, 60), 8), 2u);
  // The node types alone: no call is found, ids or not.
  const TypedFacts types_only(typed);
  EXPECT_EQ(types_only.node_type(at(0, 5), 3, K::Expression), static_cast<hir::SemanticTypeId>(10));
  EXPECT_FALSE(types_only.call_at(at(0, 5), 3));
}

// What capture derivation asks (a declared name's type by its span, an
// expression's by its id) is answered as the typed facts over the whole
// unit answer it: with declared names that carry nothing and with names
// that carry their declaration records, which are still found by span.
TEST(CaptureTypes, AnswerAsTheTypedFactsDo) {
  using K = hir::TypedNodeKind;
  hir::TypedUnit plain;
  add_node(plain, at(0, 1), K::Binding, 1, syntax::kNoNode);
  add_node(plain, at(0, 1), K::Declaration, 2, syntax::kNoNode);
  add_node(plain, at(0, 1), K::Expression, 3, 0);
  add_node(plain, at(4, 5), K::Binding, 4, syntax::kNoNode);
  add_node(plain, at(4, 5), K::Binding, 5, syntax::kNoNode);  // a later fact of the span holds
  add_node(plain, at(4, 5, 1), K::Binding, 6, syntax::kNoNode);
  add_node(plain, at(8, 9), K::Expression, 7, 1);
  add_node(plain, at(8, 9), K::Expression, 8, syntax::kNoNode);
  hir::TypedUnit with_records = plain;
  add_node(with_records, at(12, 13), K::Binding, 9);
  add_node(with_records, at(14, 15), K::Binding, 10);
  add_node(with_records, at(16, 17), K::Declaration, 11);
  for (size_t i = with_records.nodes.size() - 3; i < with_records.nodes.size(); ++i)
    with_records.nodes[i].set_declaration(static_cast<uint32_t>(i));
  const struct {
    diag::Span span;
    syntax::NodeId id;
    K kind;
  } questions[] = {
      {at(0, 1), syntax::kNoNode, K::Binding},     {at(0, 1), syntax::kNoNode, K::Declaration},
      {at(0, 1), syntax::kNoNode, K::Expression},  {at(0, 1), 0, K::Expression},
      {at(0, 1), 0, K::Binding},                   {at(0, 2), syntax::kNoNode, K::Binding},
      {at(4, 5), syntax::kNoNode, K::Binding},     {at(4, 5, 1), syntax::kNoNode, K::Binding},
      {at(4, 5, 2), syntax::kNoNode, K::Binding},  {at(4, 5), syntax::kNoNode, K::Declaration},
      {at(8, 9), 1, K::Expression},                {at(8, 9), syntax::kNoNode, K::Expression},
      {at(8, 9), 5, K::Expression},                {at(12, 13), syntax::kNoNode, K::Binding},
      {at(12, 13), 2, K::Binding},                 {at(14, 15), syntax::kNoNode, K::Binding},
      {at(16, 17), syntax::kNoNode, K::Declaration}, {at(16, 17), 3, K::Declaration},
  };
  for (const hir::TypedUnit* typed : {&plain, &with_records}) {
    const TypedFacts facts(*typed);
    const CaptureTypes lazy(*typed);
    const CaptureTypes given(facts);
    for (const auto& q : questions) {
      SCOPED_TRACE(::testing::Message() << (typed == &plain ? "plain " : "records ") << q.span.file.value << ":"
                                      << q.span.lo << "-" << q.span.hi << " #" << q.id << " kind "
                                      << static_cast<int>(q.kind));
      const std::optional<hir::SemanticTypeId> expected = facts.node_type(q.span, q.id, q.kind);
      EXPECT_EQ(lazy.node_type(q.span, q.id, q.kind), expected);
      EXPECT_EQ(given.node_type(q.span, q.id, q.kind), expected);
    }
  }
  // The answers the typed facts give here, so the comparison above is not
  // between two tables that miss alike.
  const CaptureTypes lazy(plain);
  EXPECT_EQ(lazy.node_type(at(4, 5), syntax::kNoNode, K::Binding), static_cast<hir::SemanticTypeId>(5));
  EXPECT_EQ(lazy.node_type(at(0, 1), syntax::kNoNode, K::Declaration), static_cast<hir::SemanticTypeId>(2));
  EXPECT_EQ(lazy.node_type(at(8, 9), 1, K::Expression), static_cast<hir::SemanticTypeId>(7));
  EXPECT_EQ(CaptureTypes(with_records).node_type(at(12, 13), syntax::kNoNode, K::Binding),
            static_cast<hir::SemanticTypeId>(9));
  EXPECT_EQ(CaptureTypes(with_records).node_type(at(16, 17), syntax::kNoNode, K::Declaration),
            static_cast<hir::SemanticTypeId>(11));
}

// An expression's or a declared name's type is found in the typed form's
// own order when its nodes are in it, and must still be what the typed
// facts answer: a node of the span whose id the question does not name, a
// span held in two modules' runs of one file, a file of no node, nodes out
// of order, and a unit the sort has vouched for, whose order is taken on
// its word.
TEST(CaptureTypes, SortedNodesAnswerAsTheTypedFactsDo) {
  using K = hir::TypedNodeKind;
  // Appended in the typed form's order: module, file, span, kind.
  auto sorted = [] {
    hir::TypedUnit typed;
    auto node = [&](uint32_t module, diag::Span span, K kind, uint32_t type, syntax::NodeId id) {
      add_node(typed, span, kind, type, id);
      typed.nodes.back().module = module;
    };
    node(0, at(0, 4), K::Expression, 1, 0);
    node(0, at(0, 4), K::Pattern, 2, 1);
    node(0, at(2, 3), K::Expression, 4, 2);
    node(0, at(2, 3), K::Binding, 3, syntax::kNoNode);
    node(0, at(6, 8), K::Expression, 5, syntax::kNoNode);
    node(0, at(10, 12), K::Expression, 6, 7);
    node(0, at(20, 22), K::Expression, 7, 9);  // id 9 taken again below: by span
    node(0, at(24, 26), K::Expression, 8, 9);
    node(0, at(50, 52), K::Expression, 14, 20);
    node(0, at(60, 62), K::Declaration, 16, syntax::kNoNode);
    node(0, at(70, 72), K::Binding, 18, syntax::kNoNode);
    node(0, at(0, 4, 2), K::Expression, 9, 0);
    node(0, at(0, 4, 2), K::Binding, 19, syntax::kNoNode);
    node(1, at(10, 12), K::Expression, 11, 8);  // file 0 in a second module
    node(1, at(30, 32), K::Expression, 10, 3);
    node(1, at(40, 42), K::Expression, 12, syntax::kNoNode);
    node(1, at(50, 52), K::Expression, 15, 20);  // ... the first of its id answers
    node(1, at(60, 62), K::Declaration, 17, syntax::kNoNode);  // a name in both modules' runs
    node(1, at(40, 42, 1), K::Expression, 13, 4);
    return typed;
  }();
  // The same nodes pushed in another order and put in order by the sort.
  hir::TypedUnit noted;
  noted.module_names = {"b", "a"};
  for (size_t i = sorted.nodes.size(); i-- > 0;) {
    noted.nodes.push_back(sorted.nodes[i]);
    noted.nodes.back().module = 1 - sorted.nodes[i].module;
  }
  hir::sort_nodes(noted);
  ASSERT_TRUE(noted.nodes_in_order);
  ASSERT_EQ(noted.nodes.size(), sorted.nodes.size());
  for (size_t i = 0; i < sorted.nodes.size(); ++i) {
    EXPECT_EQ(noted.nodes[i].span, sorted.nodes[i].span) << i;
    EXPECT_EQ(noted.nodes[i].module, sorted.nodes[i].module) << i;
  }
  hir::TypedUnit shuffled = sorted;
  std::swap(shuffled.nodes[0], shuffled.nodes[5]);
  // A key twice in one module's run, the one without an id first.
  hir::TypedUnit repeated = sorted;
  for (size_t i = 0; i < repeated.nodes.size(); ++i)
    if (repeated.nodes[i].span == at(30, 32)) {
      hir::TypedNode twin = repeated.nodes[i];
      twin.semantic_type = static_cast<hir::SemanticTypeId>(16);
      twin.set_node(syntax::kNoNode);
      repeated.nodes.insert(repeated.nodes.begin() + static_cast<std::ptrdiff_t>(i), twin);
      break;
    }
  const struct {
    diag::Span span;
    syntax::NodeId id;
    K kind;
  } questions[] = {
      {at(0, 4), 0, K::Expression},        {at(0, 4), 1, K::Expression},    {at(0, 4), 1, K::Pattern},
      {at(0, 4), syntax::kNoNode, K::Expression}, {at(2, 3), 2, K::Expression}, {at(2, 3), 2, K::Binding},
      {at(2, 3), 5, K::Expression},        {at(6, 8), 4, K::Expression},    {at(6, 8), syntax::kNoNode, K::Expression},
      {at(6, 9), 4, K::Expression},        {at(10, 12), 7, K::Expression},  {at(10, 12), 8, K::Expression},
      {at(20, 22), 9, K::Expression},      {at(24, 26), 9, K::Expression},  {at(24, 26), 6, K::Expression},
      {at(0, 4, 2), 0, K::Expression},     {at(0, 4, 2), 3, K::Expression}, {at(30, 32), 3, K::Expression},
      {at(30, 32), 0, K::Pattern},         {at(40, 42), 6, K::Expression},  {at(40, 42, 1), 4, K::Expression},
      {at(40, 42, 1), 5, K::Expression},   {at(0, 4, 5), 0, K::Expression}, {at(1, 4), 0, K::Expression},
      {at(50, 52), 20, K::Expression},
      {at(2, 3), syntax::kNoNode, K::Binding},        {at(2, 3), syntax::kNoNode, K::Declaration},
      {at(60, 62), syntax::kNoNode, K::Declaration},  {at(70, 72), syntax::kNoNode, K::Binding},
      {at(70, 72), syntax::kNoNode, K::Declaration},  {at(0, 4, 2), syntax::kNoNode, K::Binding},
      {at(0, 4, 1), syntax::kNoNode, K::Binding},     {at(71, 72), syntax::kNoNode, K::Binding},
  };
  for (const hir::TypedUnit* typed : {&sorted, &shuffled, &repeated, &noted}) {
    const TypedFacts facts(*typed);
    for (const auto& q : questions) {
      // Asked afresh each time: once it has needed the typed facts, a
      // CaptureTypes answers every later question with them.
      const CaptureTypes lazy(*typed);
      SCOPED_TRACE(::testing::Message() << (typed == &sorted ? "sorted " : typed == &shuffled ? "shuffled " : typed == &repeated ? "repeated " : "noted ") << q.span.file.value << ":"
                                      << q.span.lo << "-" << q.span.hi << " #" << q.id << " kind "
                                      << static_cast<int>(q.kind));
      EXPECT_EQ(lazy.node_type(q.span, q.id, q.kind), facts.node_type(q.span, q.id, q.kind));
    }
  }
  // What the typed facts answer here, so the comparison is not between two
  // tables that miss alike.
  const struct {
    diag::Span span;
    syntax::NodeId id;
    std::optional<uint32_t> type;
  } known[] = {
      {at(0, 4), 0, 1},        {at(2, 3), 2, 4},        {at(6, 8), 4, 5},   {at(24, 26), 9, 8},
      {at(24, 26), 6, 8},      {at(10, 12), 8, 11},  // two modules' nodes of one span, each by its id
      {at(10, 12), 7, 6},      {at(10, 12), 5, std::nullopt},      {at(40, 42), 6, 12},     {at(40, 42, 1), 5, std::nullopt},
      {at(0, 4, 5), 0, std::nullopt}, {at(30, 32), 3, 10},  {at(50, 52), 20, 14},
  };
  for (const auto& k : known) {
    std::optional<hir::SemanticTypeId> got = CaptureTypes(sorted).node_type(k.span, k.id, K::Expression);
    std::optional<uint32_t> type;
    if (got) type = static_cast<uint32_t>(*got);
    EXPECT_EQ(type, k.type) << k.span.file.value << ":" << k.span.lo << "-" << k.span.hi << " #" << k.id;
  }
  const struct {
    diag::Span span;
    K kind;
    std::optional<uint32_t> type;
  } names[] = {
      {at(2, 3), K::Binding, 3},       {at(70, 72), K::Binding, 18},           {at(0, 4, 2), K::Binding, 19},
      {at(60, 62), K::Declaration, 17},  // in both modules' runs: the later holds
      {at(71, 72), K::Binding, std::nullopt}, {at(70, 72), K::Declaration, std::nullopt},
  };
  for (const hir::TypedUnit* typed : {&sorted, &noted})
    for (const auto& k : names) {
      std::optional<hir::SemanticTypeId> got = CaptureTypes(*typed).node_type(k.span, syntax::kNoNode, k.kind);
      std::optional<uint32_t> type;
      if (got) type = static_cast<uint32_t>(*got);
      EXPECT_EQ(type, k.type) << k.span.file.value << ":" << k.span.lo << "-" << k.span.hi;
    }
}

TEST(ImportChain, BreadthFirstFromTheEntry) {
  hir::LoweredUnit unit;
  unit.modules.resize(3);
  unit.modules[0].name = "b";
  unit.modules[1].name = "a";
  unit.modules[2].name = "main";
  unit.modules[2].is_entry = true;
  unit.import_edges = {{"main", "a"}, {"a", "b"}, {"main", "b"}};
  EXPECT_EQ(unit.import_chain("b"), "import chain: main -> b");
  EXPECT_EQ(unit.import_chain("a"), "import chain: main -> a");
  EXPECT_EQ(unit.import_chain("main"), "import chain: main");
  EXPECT_EQ(unit.import_chain("nowhere"), "imported from `main`");
  // Every module's chain from one walk, by position.
  EXPECT_EQ(unit.import_chains(), (std::vector<std::string>{"import chain: main -> b", "import chain: main -> a",
                                                             "import chain: main"}));
}

// Chains that share their beginnings, asked for deepest module first (as a
// unit lists its modules), then a shallower one, the entry and a module the
// entry never reaches: each as the module's own chain reads.
TEST(ImportChain, ManyChainsSharingTheirBeginnings) {
  hir::LoweredUnit unit;
  const std::vector<std::string> names = {"d1", "d2", "c", "lone", "b", "a", "main"};
  unit.modules.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) unit.modules[i].name = names[i];
  unit.modules.back().is_entry = true;
  unit.import_edges = {{"main", "a"}, {"a", "b"}, {"b", "c"}, {"c", "d1"}, {"c", "d2"}, {"main", "b"}, {"lone", "a"}};
  const std::vector<std::string> chains = unit.import_chains();
  ASSERT_EQ(chains.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(chains[i], unit.import_chain(names[i])) << names[i];
  EXPECT_EQ(chains[0], "import chain: main -> b -> c -> d1");
  EXPECT_EQ(chains[1], "import chain: main -> b -> c -> d2");
  EXPECT_EQ(chains[2], "import chain: main -> b -> c");
  EXPECT_EQ(chains[3], "imported from `main`");
  EXPECT_EQ(chains[4], "import chain: main -> b");
  EXPECT_EQ(chains[5], "import chain: main -> a");
  EXPECT_EQ(chains[6], "import chain: main");
}

TEST(ImportChain, AllChainsOfALongChainAndAnUnreachedModule) {
  hir::LoweredUnit unit;
  const size_t n = 2000;
  unit.modules.resize(n + 2);
  for (size_t i = 0; i < n; ++i) {
    unit.modules[i].name = "m" + std::to_string(i);
    unit.import_edges.emplace_back(i == 0 ? "main" : "m" + std::to_string(i - 1), unit.modules[i].name);
  }
  unit.modules[n].name = "lone";
  unit.modules[n + 1].name = "main";
  unit.modules[n + 1].is_entry = true;
  const std::vector<std::string> chains = unit.import_chains();
  ASSERT_EQ(chains.size(), n + 2);
  EXPECT_EQ(chains[1], "import chain: main -> m0 -> m1");
  EXPECT_EQ(chains[n - 1], unit.import_chain("m1999"));
  EXPECT_EQ(chains[n], "imported from `main`");
}

TEST(ImportChain, ResolvedUnitsNameTheEntryMain) {
  Unit u = unit_of({{"main.qrn", "import prices\nlet a = prices.p\n"}, {"prices.qrn", "export let p = 1\n"}});
  hir::LoweredUnit lowered = checked(u);
  EXPECT_EQ(lowered.import_chain("prices"), "import chain: main -> prices");
  ASSERT_EQ(lowered.modules.size(), 2u);
  EXPECT_EQ(lowered.modules[0].initialization_ordinal, 0u);
  EXPECT_EQ(lowered.modules[1].initialization_ordinal, 1u);
  EXPECT_TRUE(lowered.modules[1].is_entry);
}

TEST(ExplicitMain, OnlyAnExportedMainOfTheEntryCounts) {
  const std::string exported = "export function main(args: Array<string>, input: string) -> Result<int, string> { Ok(0) }\n";
  hir::LoweredUnit with = checked(unit_of(exported));
  ASSERT_TRUE(with.explicit_main_span());
  EXPECT_EQ(with.explicit_main_span()->lo, exported.find("main"));
  EXPECT_EQ(with.explicit_main_span()->hi, exported.find("main") + 4);
  EXPECT_FALSE(checked(unit_of("function main() -> int { 0 }\n")).explicit_main_span());
  EXPECT_FALSE(hir::LoweredUnit{}.explicit_main_span());
}

}  // namespace
}  // namespace quarn::lower
