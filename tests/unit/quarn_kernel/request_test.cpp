// Kernel requests, host-query order and the fact provider's answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn_kernel/fact_provider.h"
#include "quarn_kernel/request.h"
#include "quarn_kernel/source_identity.h"

namespace quarn::kernel {
namespace {

// Checks that backslashes, "./" and doubled slashes are normalised in the entry, and that the
// single mount takes its root from the entry's directory when no root is passed.
TEST(KernelRequest, CheckedNormalisesTheEntryAndDerivesTheRoot) {
  struct Case {
    std::string entry;
    // Absent and empty differ: for "src/main.qrn" no root gives "src", while an explicit "" stays
    // "".
    std::optional<std::string> root;
    std::string want_entry, want_root;
  };
  const Case cases[] = {
      {"src/main.qrn", std::nullopt, "src/main.qrn", "src"},
      {"main.qrn", std::nullopt, "main.qrn", ""},
      {"src\\app\\main.qrn", std::nullopt, "src/app/main.qrn", "src/app"},
      {"./a//b.qrn", std::nullopt, "a/b.qrn", "a"},
      {"src/main.qrn", "./src/", "src/main.qrn", "src"},
      {"src/main.qrn", "", "src/main.qrn", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> root;
    // The view points into the case's own string, which outlives the call.
    if (c.root) root = *c.root;
    KernelRequest r = KernelRequest::checked(c.entry, root, syntax::LangVersion::V5_11, {});
    EXPECT_EQ(r.entry, c.want_entry) << c.entry;
    // Stops the test here if the mount is missing, because the next lines index it.
    ASSERT_EQ(r.mounts.size(), 1u);
    EXPECT_EQ(r.mounts[0].id, "root");
    EXPECT_EQ(r.mounts[0].logical_root, c.want_root) << c.entry;
  }
}

TEST(KernelRequest, FreshRequestHoldsTheDefaults) {
  KernelRequest r = KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_10, {});
  // Compared as a whole, so the position of each budget is fixed as well as its value.
  const std::array<uint64_t, 10> want{16384, 67108864, 4000000, 4000000, 2000000,
                                      2000000, 4000000, 100000, 536870912, 536870912};
  EXPECT_EQ(r.budgets, want);
  EXPECT_EQ(r.language, syntax::LangVersion::V5_10);  // built; declined only when it runs
  EXPECT_EQ(r.terminal_phase, KernelPhase::Typed);
  EXPECT_TRUE(r.facts.empty());
  EXPECT_EQ(r.requested_schemas,
            (std::vector<std::string>{"quarn.compiler.response/v1", "quarn.compiler.bootstrap-provenance/v1"}));
  // One dimension has two spellings, the variant name and the key used in requests; they are not
  // interchangeable.
  EXPECT_EQ(variant_name(ResourceDimension::TotalSourceBytes), "TotalSourceBytes");
  EXPECT_EQ(request_key(ResourceDimension::TotalSourceBytes), "sourceBytes");
}

TEST(HostQuery, OrdersByKindThenMountThenPathWithPrefixesFirst) {
  // Path "z" on mount "a" comes before path "a" on mount "root", because the mount is compared
  // first. On one mount "a" comes before "a/b".
  std::vector<HostQuery> sorted{
      {QueryKind::ReadSource, "a", "z"},       {QueryKind::ReadSource, "root", "a"},
      {QueryKind::ReadSource, "root", "a/b"},  {QueryKind::ReadSource, "root", "b"},
      {QueryKind::ListDirectory, "a", ""},     {QueryKind::PhysicalContainment, "a", ""},
  };
  // Starts from the reversed order, so the sort has to move elements to reach the expected list.
  std::vector<HostQuery> shuffled{sorted.rbegin(), sorted.rend()};
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, sorted);
}

// Adds the facts after the request is built, keyed by query. If a query is given twice, emplace
// keeps the first fact.
KernelRequest request_with(std::vector<std::pair<HostQuery, HostFact>> facts, PackageFacts package = {}) {
  KernelRequest r = KernelRequest::checked("src/main.qrn", std::nullopt, syntax::LangVersion::V5_11, std::move(package));
  for (auto& [q, f] : facts) r.facts.emplace(std::move(q), std::move(f));
  return r;
}

// Four lookups leave three queries: read and is_file both ask for the source "src/a.qrn" once
// their paths are normalised, so it is listed once.
TEST(FactProvider, LookupsNormaliseAndListEachPendingQueryOnce) {
  KernelRequest r = request_with({});
  FactProvider p(r);
  EXPECT_FALSE(p.read("src//a.qrn"));
  EXPECT_FALSE(p.is_file("src/./a.qrn"));
  EXPECT_TRUE(p.list("src\\lib").empty());
  EXPECT_FALSE(p.physical_id("src"));
  std::vector<HostQuery> want{{QueryKind::ReadSource, "root", "src/a.qrn"},
                              {QueryKind::ListDirectory, "root", "src/lib"},
                              {QueryKind::PhysicalContainment, "root", "src"}};
  EXPECT_EQ(p.take_pending(), want);
}

// A stored negative answer is still an answer: the unreadable file and the missing directory give
// empty results but leave nothing pending.
TEST(FactProvider, AnswersFromStoredFactsWithoutAskingAgain) {
  std::string inside = physical_alias_class("root", "src/a.qrn");
  KernelRequest r = request_with({
      {{QueryKind::ReadSource, "root", "src/a.qrn"}, SourceFact::present("let x = 1\n")},
      {{QueryKind::ReadSource, "root", "src/b.qrn"}, SourceFact{SourceStatus::Unreadable, {}, "permission-denied"}},
      {{QueryKind::ListDirectory, "root", "src/none"}, DirectoryFact{DirectoryStatus::Missing, {}, {}}},
      {{QueryKind::ListDirectory, "root", "src"},
       DirectoryFact{DirectoryStatus::Present, {{"z.qrn", false}, {"a", true}}, {}}},
      {{QueryKind::PhysicalContainment, "root", "src"}, ContainmentFact{ContainmentStatus::Inside, "sha256:x"}},
      {{QueryKind::PhysicalContainment, "root", "src/a.qrn"}, ContainmentFact{ContainmentStatus::Inside, inside}},
      {{QueryKind::PhysicalContainment, "root", "src/up"}, ContainmentFact{ContainmentStatus::Outside, {}}},
      {{QueryKind::PhysicalContainment, "root", "src/gone"}, ContainmentFact{ContainmentStatus::Missing, {}}},
      {{QueryKind::PhysicalContainment, "root", "src/odd"}, ContainmentFact{ContainmentStatus::Unresolved, {}}},
  });
  FactProvider p(r);
  EXPECT_EQ(p.read("src/a.qrn"), "let x = 1\n");
  EXPECT_FALSE(p.is_file("src/b.qrn"));
  EXPECT_FALSE(p.read("src/b.qrn"));
  EXPECT_TRUE(p.list("src/none").empty());
  // "z.qrn" stands before "a" on purpose: the listing keeps the stored order and is not sorted.
  resolve::Listing stored_order{{"z.qrn", false}, {"a", true}};
  EXPECT_EQ(p.list("src"), stored_order);
  // "src" is the mount's root, derived from the entry, so the result is the bare mount name and
  // the stored "sha256:x" does not appear.
  EXPECT_EQ(p.physical_id("src"), "mount:root");
  EXPECT_EQ(p.physical_id("./src/a.qrn"), "mount:root/" + inside);
  // A path outside the mount still gets an identity, made from the path; missing and unresolved
  // ones get none.
  EXPECT_EQ(p.physical_id("src/up"), "outside:src/up");
  EXPECT_FALSE(p.physical_id("src/gone"));
  EXPECT_FALSE(p.physical_id("src/odd"));
  EXPECT_FALSE(p.has_pending());
}

TEST(FactProvider, ExternQuestionsComeFromPackageFactsAndAreNeverAsked) {
  PackageFacts package;
  package.extern_modules = {"vendor.io"};
  package.extern_replay_errors = {{"vendor.io", "replay fixtures are stale"}};
  KernelRequest r = request_with({}, package);
  FactProvider p(r);
  EXPECT_TRUE(p.is_extern_file("vendor/io.qrn"));
  EXPECT_FALSE(p.is_extern_file("vendor/io.txt"));
  EXPECT_FALSE(p.is_extern_file(".qrn"));
  // Taken as given: no normalisation.
  EXPECT_FALSE(p.is_extern_file("./vendor/io.qrn"));
  // Just "vendor.io" is declared, yet "vendor.fs" counts as extern: the first segment decides. It
  // must match whole, so "vend.io" fails.
  EXPECT_TRUE(p.is_extern_namespace("vendor.fs"));
  EXPECT_TRUE(p.is_extern_namespace("vendor"));
  EXPECT_FALSE(p.is_extern_namespace("vend.io"));
  EXPECT_EQ(p.extern_replay_error("vendor.io"), "replay fixtures are stale");
  EXPECT_FALSE(p.extern_replay_error("vendor.fs"));
  EXPECT_FALSE(p.has_pending());
}

TEST(FactProvider, AliasClassHashesDomainZeroByteAndPath) {
  // The length is given because the text holds a zero byte, where a plain C string would end: 4 +
  // 1 + 9 = 14.
  std::string bytes("root\0src/a.qrn", 14);
  EXPECT_EQ(physical_alias_class("root", "src/a.qrn"), digest_text(bytes));
  EXPECT_EQ(digest_text(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Without the separator both inputs would join to "roota" and share one digest.
  EXPECT_NE(physical_alias_class("root", "a"), physical_alias_class("roota", ""));
}

}  // namespace
}  // namespace quarn::kernel
