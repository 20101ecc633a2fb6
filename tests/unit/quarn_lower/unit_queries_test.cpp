// The runtime registry and the unit's questions for the emitters.
#include <gtest/gtest.h>

#include "lower_support.h"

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
