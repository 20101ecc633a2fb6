// Cycle reports, the normative order and the import-chain query.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "quarn_resolve/codes.h"
#include "quarn_resolve/graph.h"

namespace quarn::resolve {
namespace {

// The edge at index i gets the span from 10i to 10i + 1, so a test can tell from `span.lo` which
// edge a report points at: 20 means the third pair.
std::vector<GraphEdge> graph_edges(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<GraphEdge> out;
  uint32_t at = 0;
  for (auto& [from, to] : pairs) {
    out.push_back(GraphEdge{from, to, diag::Span{diag::FileId{0}, at, at + 1}});
    at += 10;
  }
  return out;
}

// Keeps the order of the pairs, which matters to the import-chain tests: the breadth-first walk
// follows a module's imports in that order.
std::vector<ImportEdge> import_edges(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<ImportEdge> out;
  for (auto& [from, to] : pairs) out.push_back(ImportEdge{from, to});
  return out;
}

std::vector<std::string> messages(const diag::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d.message);
  return out;
}

// Starts from an empty list, so what comes back is exactly what `report_cycles` added.
diag::Diagnostics cycles(std::vector<std::string> names, const std::vector<GraphEdge>& edges) {
  diag::Diagnostics out;
  report_cycles(names, edges, out);
  return out;
}

TEST(Cycles, NoneWithoutCycles) {
  EXPECT_TRUE(cycles({"main"}, {}).empty());
  // `a` is reached both directly and through `b`, but nothing leads back, so a module met twice is
  // not yet a cycle.
  EXPECT_TRUE(cycles({"a", "b", "main"}, graph_edges({{"main", "b"}, {"main", "a"}, {"b", "a"}})).empty());
}

TEST(Cycles, SelfImport) {
  auto d = cycles({"main", "x"}, graph_edges({{"main", "x"}, {"x", "x"}}));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].code, codes::IMPORT_CYCLE);
  EXPECT_EQ(d[0].message, "module imports itself: `x`");
  EXPECT_EQ(d[0].primary.span.lo, 10u);  // on that import
  EXPECT_EQ(d[0].primary.message, "");
  EXPECT_TRUE(d[0].secondary.empty() && d[0].notes.empty());
}

TEST(Cycles, TwoModulesOnTheAnchorsFirstImport) {
  auto d = cycles({"a", "b", "main"}, graph_edges({{"main", "a"}, {"b", "a"}, {"a", "main"}, {"a", "b"}}));
  // One report for the whole component, although it also holds the cycle a -> main -> a.
  ASSERT_EQ(d.size(), 1u);
  // The component is {a, b, main}; the anchor a's first import into it is a -> main.
  EXPECT_EQ(d[0].message, "import cycle: a -> b -> a");
  // The span and the path are chosen separately: 20 is a -> main, which the printed path does not
  // use, while a -> b sits at 30.
  EXPECT_EQ(d[0].primary.span.lo, 20u);
}

TEST(Cycles, SmallestInListOrderNotShortest) {
  // Cycles a-b-c-a and a-c-a: b sorts before c, so the longer one is reported.
  auto d = cycles({"a", "b", "c"}, graph_edges({{"a", "c"}, {"c", "a"}, {"a", "b"}, {"b", "c"}}));
  // Paths compare name by name, so {a, b, c} beats {a, c} at the second place and length is never
  // weighed.
  EXPECT_EQ(messages(d), std::vector<std::string>{"import cycle: a -> b -> c -> a"});
}

TEST(Cycles, DisjointCyclesOrderedBySmallestMember) {
  // Neither the names nor the edges are given in sorted order, so the order of the reports has to
  // come from the names themselves.
  auto d = cycles({"m", "n", "a", "b", "z"},
                  graph_edges({{"m", "n"}, {"n", "m"}, {"b", "a"}, {"a", "b"}, {"z", "z"}}));
  EXPECT_EQ(messages(d), (std::vector<std::string>{"import cycle: a -> b -> a", "import cycle: m -> n -> m",
                                                   "module imports itself: `z`"}));
}

TEST(Cycles, DuplicateEdgesChangeNothing) {
  auto d = cycles({"a", "b"}, graph_edges({{"a", "b"}, {"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(messages(d), std::vector<std::string>{"import cycle: a -> b -> a"});
  // Of two equal imports the first gives the position; the second would be at 10.
  EXPECT_EQ(d[0].primary.span.lo, 0u);
}

TEST(Cycles, SelfImportInsideALargerComponentIsNotACyclePath) {
  auto d = cycles({"a", "b"}, graph_edges({{"a", "a"}, {"a", "b"}, {"b", "a"}}));
  // The self-import gets no message of its own here. That form is kept for a component of a single
  // module.
  EXPECT_EQ(messages(d), std::vector<std::string>{"import cycle: a -> b -> a"});
  EXPECT_EQ(d[0].primary.span.lo, 0u);  // a -> a is the first import of a into its component
}

TEST(Cycles, VeryLongCycleNeedsNoDeepRecursion) {
  const int n = 200000;
  std::vector<std::string> names;
  std::vector<GraphEdge> edges;
  // Adding 1000000 gives every name the same number of digits, so text order equals numeric order
  // and m1000000 is the anchor.
  for (int i = 0; i < n; ++i) names.push_back("m" + std::to_string(1000000 + i));
  // The remainder closes the ring: the last module, m1199999, imports the first.
  for (int i = 0; i < n; ++i) edges.push_back(GraphEdge{names[i], names[(i + 1) % n], {}});
  auto d = cycles(names, edges);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].message.starts_with("import cycle: m1000000 -> m1000001 -> "));
  EXPECT_TRUE(d[0].message.ends_with("m1199999 -> m1000000"));
}

TEST(Cycles, DenseComponentStaysFast) {
  // Every simple path of a complete graph on 12 nodes is ~10^9 paths: an
  // exhaustive search would not finish.
  std::vector<std::string> names;
  std::vector<GraphEdge> edges;
  for (int i = 0; i < 12; ++i) names.push_back(std::string(1, char('a' + i)));
  // Importers run from l down to a, so the anchor's edges come last and the answer cannot follow
  // from edge order.
  for (int i = 11; i >= 0; --i)
    for (int j = 0; j < 12; ++j)
      if (i != j) edges.push_back(GraphEdge{names[i], names[j], {}});
  EXPECT_EQ(messages(cycles(names, edges)), std::vector<std::string>{"import cycle: a -> b -> a"});
}

// The exhaustive search over simple paths from the anchor, as the rule is
// stated, for comparison on small graphs.
std::vector<std::string> brute_force_cycle(const std::string& anchor, const std::set<std::string>& members,
                                           const std::vector<GraphEdge>& edges) {
  // Stays empty until a path closes, so that no cycle differs from any real path.
  std::optional<std::vector<std::string>> best;
  std::vector<std::string> path{anchor};
  // Holds the same names as `path`, for quick membership tests; the two must be changed together.
  std::set<std::string> on_path{anchor};
  std::function<void(const std::string&)> dfs = [&](const std::string& current) {
    // A set drops duplicate imports and yields the successors in name order.
    std::set<std::string> succ;
    for (const auto& e : edges)
      if (e.importer == current && members.contains(e.imported)) succ.insert(e.imported);
    for (const std::string& s : succ) {
      // The length test keeps out the anchor's self-import: with the path {a}, the edge a -> a
      // fails here and is then skipped because a is already on the path.
      if (s == anchor && path.size() >= 2) {
        if (!best || path < *best) best = path;
      } else if (!on_path.contains(s)) {
        on_path.insert(s);
        path.push_back(s);
        dfs(s);
        // Undone after the recursion so that sibling branches may pass through this module again.
        path.pop_back();
        on_path.erase(s);
      }
    }
  };
  dfs(anchor);
  return best.value_or(std::vector<std::string>{});
}

TEST(Cycles, AgreesWithExhaustiveSearchOnRandomGraphs) {
  // A fixed seed and plain remainders, rather than library distributions, repeat the same graphs
  // on every run, so a failing round number can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    // Two to eight modules, small enough for the exhaustive search. The edge count runs from 0 to
    // n * n - 1, and self-imports and duplicates may occur.
    const int n = 2 + static_cast<int>(rng() % 7);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(std::string(1, char('a' + i)));
    std::vector<GraphEdge> edges;
    const int m = static_cast<int>(rng() % (n * n));
    for (int k = 0; k < m; ++k) edges.push_back(GraphEdge{names[rng() % n], names[rng() % n], {}});

    // Expected: the components by reachability, then the exhaustive search.
    auto reach = [&](const std::string& from) {
      // The start counts as reached even without edges, so each module is at least a component of
      // its own; the self-import check below sorts out the single ones.
      std::set<std::string> seen{from};
      std::vector<std::string> work{from};
      while (!work.empty()) {
        std::string u = work.back();
        work.pop_back();
        for (const auto& e : edges)
          if (e.importer == u && seen.insert(e.imported).second) work.push_back(e.imported);
      }
      return seen;
    };
    std::vector<std::string> expected;
    std::set<std::string> done;
    // Names ascend, so the first module met of a component is its smallest, and the expected
    // messages come in the order the reports must have.
    for (const std::string& v : names) {
      if (done.contains(v)) continue;
      std::set<std::string> members;
      for (const std::string& w : names)
        if (reach(v).contains(w) && reach(w).contains(v)) members.insert(w);
      done.insert(members.begin(), members.end());
      bool self = std::any_of(edges.begin(), edges.end(), [&](auto& e) { return e.importer == v && e.imported == v; });
      if (members.size() == 1 && !self) continue;
      if (members.size() == 1) {
        expected.push_back("module imports itself: `" + v + "`");
        continue;
      }
      std::string text = "import cycle: ";
      // The search returns the path without the return to the anchor, so the anchor is appended
      // after the last arrow.
      for (const std::string& s : brute_force_cycle(*members.begin(), members, edges)) text += s + " -> ";
      expected.push_back(text + *members.begin());
    }
    EXPECT_EQ(messages(cycles(names, edges)), expected) << "round " << round;
  }
}

TEST(NormativeOrder, Cases) {
  EXPECT_EQ(normative_order(std::vector<std::string>{"main"}, {}), std::vector<std::string>{"main"});
  EXPECT_EQ(normative_order(std::vector<std::string>{"main", "b", "a"}, import_edges({{"main", "b"}, {"main", "a"}})),
            (std::vector<std::string>{"a", "b", "main"}));
  // `a` and `c` are ready at first. Placing `a` frees `b`, which goes before `c`, and `main` waits
  // for both of its imports.
  EXPECT_EQ(normative_order(std::vector<std::string>{"main", "a", "b", "c"},
                            import_edges({{"b", "a"}, {"main", "c"}, {"main", "b"}})),
            (std::vector<std::string>{"a", "b", "c", "main"}));
  // The entry has no special place: only imports order it.
  EXPECT_EQ(normative_order(std::vector<std::string>{"zz", "main"}, {}), (std::vector<std::string>{"main", "zz"}));
  // Duplicate edges and edges to unknown names.
  EXPECT_EQ(normative_order(std::vector<std::string>{"a", "b"}, import_edges({{"a", "b"}, {"a", "b"}, {"b", "x"}})),
            (std::vector<std::string>{"b", "a"}));
  // A cycle stops the order short.
  EXPECT_EQ(normative_order(std::vector<std::string>{"a", "b", "c"}, import_edges({{"a", "b"}, {"b", "a"}})),
            (std::vector<std::string>{"c"}));
}

// A queue served in order of arrival would give a, c, b instead.
TEST(NormativeOrder, RestartsAtTheSmallestReadyName) {
  // c is ready from the start, but b becomes ready once a is placed and
  // sorts before it.
  EXPECT_EQ(normative_order(std::vector<std::string>{"c", "b", "a"}, import_edges({{"b", "a"}})),
            (std::vector<std::string>{"a", "b", "c"}));
}

// The flag marks the entry module. Everything but names, flags and import edges keeps its default.
ResolveOutput unit_with(std::vector<std::pair<std::string, bool>> modules,
                        std::initializer_list<std::pair<const char*, const char*>> edges) {
  ResolveOutput unit;
  for (auto& [name, entry] : modules) {
    ResolvedModule m;
    m.name = name;
    m.is_entry = entry;
    unit.modules.push_back(std::move(m));
  }
  unit.import_edges = import_edges(edges);
  return unit;
}

TEST(ImportChain, BreadthFirstRoute) {
  ResolveOutput unit = unit_with({{"a", false}, {"b", false}, {"c", false}, {"main", true}, {"lone", false}},
                                 {{"main", "b"}, {"main", "a"}, {"b", "c"}, {"a", "c"}, {"c", "main"}});
  // `b` and `a` both import `c` at the same depth; `b` wins because main lists it first, not by
  // name.
  EXPECT_EQ(import_chain(unit, "c"), "import chain: main -> b -> c");
  EXPECT_EQ(import_chain(unit, "a"), "import chain: main -> a");
  EXPECT_EQ(import_chain(unit, "main"), "import chain: main");
  // No route leads here, so the text falls back to naming the entry. With no modules at all, as
  // below, that name is empty.
  EXPECT_EQ(import_chain(unit, "lone"), "imported from `main`");
  ResolveOutput empty;
  EXPECT_EQ(import_chain(empty, "x"), "imported from ``");
}

// The routes of one walk spell every module's chain as `import_chain` does,
// and leave out the entry and the modules it does not reach.
TEST(ImportChain, RoutesOfOneWalkGiveEveryChain) {
  ResolveOutput unit = unit_with({{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"main", true}, {"lone", false}},
                                 {{"main", "b"}, {"main", "a"}, {"b", "c"}, {"a", "c"}, {"c", "d"}, {"c", "main"},
                                  {"lone", "a"}});
  const ImportRoutes routes = import_routes(unit);
  EXPECT_EQ(routes.entry, "main");
  // Maps each reached module to the one it was first reached from.
  std::map<std::string_view, std::string_view> from(routes.parents.begin(), routes.parents.end());
  // The map drops repeated keys, so equal sizes prove that each module was recorded once.
  EXPECT_EQ(from.size(), routes.parents.size()) << "a module met twice";
  for (const ResolvedModule& m : unit.modules) {
    if (m.is_entry) continue;
    std::string want = "imported from `main`";
    if (from.contains(m.name)) {
      // Climbs from the module to the entry, which ends the loop because it has no parent; the
      // edge c -> main must not give it one. For `d` this collects d, c, b, main, printed
      // backwards below.
      std::vector<std::string_view> chain{m.name};
      while (from.contains(chain.back())) chain.push_back(from.at(chain.back()));
      want = "import chain: ";
      for (size_t i = chain.size(); i-- > 0;) want += std::string(chain[i]) + (i ? " -> " : "");
    }
    EXPECT_EQ(import_chain(unit, m.name), want) << m.name;
  }
  // `lone` imports `a`, but edges are followed only from importer to imported, so that does not
  // make it reached.
  EXPECT_FALSE(from.contains("lone"));
  EXPECT_EQ(from.at("d"), "c");
}

}  // namespace
}  // namespace quarn::resolve
