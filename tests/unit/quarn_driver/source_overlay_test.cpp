// The overlay of open texts: over the package provider and over the fact
// hosts it answers alike (an overlaid path reads as its text and is listed,
// also where the disk has nothing), and a unit checked through either road
// with an overlay gives the diagnostics of the files as overlaid.
#include <gtest/gtest.h>

#include "../quarn_resolve/temp_tree.h"
#include "quarn_check/resolved_input.h"
#include "quarn_driver/check_report.h"
#include "quarn_driver/fact_host.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/source_overlay.h"
#include "quarn_diag/render.h"
#include "host_fact_text.h"

namespace quarn::driver {
namespace {

using resolve::testing::TempTree;
using testing::describe;

struct OverlayFixture : ::testing::Test {
  OverlayFixture() {
    tree.write("app/quarn.toml",
               "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n");
    tree.write("app/main.qrn", "disk main\n");
    tree.write("app/lib.qrn", "disk lib\n");
    tree.mkdir("app/src");
    target.root = tree.str() + "/app";
  }
  TempTree tree;
  PackageTarget target;
  const SourceOverlay overlay = {
      {"main.qrn", "open main\n"}, {"src/a.qrn", "open a\n"}, {"src/deep/b.qrn", "b"}, {"srcx.qrn", "x"}};
};

std::vector<std::string> names(const resolve::Listing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e.name + (e.is_dir ? "/" : ""));
  return out;
}

TEST_F(OverlayFixture, Provider) {
  PackageProvider package(target);
  OverlayProvider provider(package, overlay);
  EXPECT_EQ(provider.read("./main.qrn"), "open main\n");
  EXPECT_EQ(provider.read("lib.qrn"), "disk lib\n");
  EXPECT_TRUE(provider.is_file("src//a.qrn"));
  EXPECT_FALSE(provider.is_file("src/none.qrn"));
  // A path only the overlay has has no identity, and so never escapes.
  EXPECT_EQ(provider.physical_id("src/a.qrn"), std::nullopt);
  EXPECT_EQ(provider.physical_id("main.qrn"), target.root + "/main.qrn");
  EXPECT_EQ(names(provider.list("")),
            (std::vector<std::string>{"lib.qrn", "main.qrn", "quarn.toml", "src/", "srcx.qrn"}));
  EXPECT_EQ(names(provider.list("src")), (std::vector<std::string>{"a.qrn", "deep/"}));
  EXPECT_EQ(names(provider.list("src/deep/")), (std::vector<std::string>{"b.qrn"}));
}

TEST_F(OverlayFixture, FactHost) {
  PhysicalFactHost disk(target.root);
  OverlayFactHost host(disk, overlay);
  const kernel::KernelRequest request =
      kernel::KernelRequest::checked("main.qrn", std::string_view(""), syntax::CURRENT, {});
  auto ask = [&](kernel::QueryKind kind, std::string path) {
    return describe(host.respond(request, {kind, "root", std::move(path)}));
  };
  using K = kernel::QueryKind;
  EXPECT_EQ(ask(K::ReadSource, "./main.qrn"), "present open main\n");
  EXPECT_EQ(ask(K::ReadSource, "lib.qrn"), "present disk lib\n");
  EXPECT_EQ(ask(K::ReadSource, "src/none.qrn"), "missing");
  EXPECT_EQ(ask(K::ListDirectory, ""), "present lib.qrn main.qrn quarn.toml src/ srcx.qrn");
  EXPECT_EQ(ask(K::ListDirectory, "src/deep"), "present b.qrn");
  EXPECT_EQ(ask(K::ListDirectory, "nowhere"), "missing");
  EXPECT_EQ(ask(K::PhysicalContainment, "src/a.qrn"), "missing");
}

// `check`'s two roads over one overlay: the kernel's on the current line,
// the resolver's before it; both see the overlaid module, also one the disk
// does not have, and report in the overlaid text.
TEST(SourceOverlay, BothRoadsReadTheOverlay) {
  TempTree tree;
  tree.write("m.qrn", "import src.words { shout }\nprint(\"{shout(1)}\")\n");
  tree.write("src/words.qrn", "export function shout(s: string) -> string { s }\n");
  const SplitEntry where{tree.str(), "m.qrn", std::nullopt};
  const SourceOverlay overlay = {{"src/words.qrn", "export function shout(n: int) -> int { n }\n"},
                                 {"src/new.qrn", "export let k = 1\n"}};
  auto rendered = [](const resolve::ResolveOutput& unit, const diag::Diagnostics& list) {
    std::string out;
    for (const diag::Diagnostic& d : list) out += diag::render(d, unit.source_map) + "\n";
    return out;
  };
  {
    const kernel::KernelExecution run = drive_entry_check(where, syntax::CURRENT, overlay);
    const auto* done = std::get_if<kernel::Completed>(&run.outcome);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->unit->resolve.modules.size(), 2u);
    EXPECT_TRUE(done->unit->checked->diagnostics.empty());
  }
  {
    const resolve::ResolveOutput unit = resolve_entry_sources(where, syntax::LangVersion::V5_10, overlay);
    ASSERT_FALSE(diag::has_errors(unit.diagnostics));
    const check::CheckOutput checked = check::check_unit(unit, syntax::LangVersion::V5_10, false);
    EXPECT_EQ(rendered(unit, checked.diagnostics), "");
  }
  const SourceOverlay main_open = {{"m.qrn", "import src.new { k }\nlet s: string = k\n"}};
  const kernel::KernelExecution run = drive_entry_check(where, syntax::CURRENT, main_open);
  const auto* rejected = std::get_if<kernel::Rejected>(&run.outcome);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->unit->resolve.diagnostics.size(), 1u) << rendered(rejected->unit->resolve,
                                                                          rejected->unit->resolve.diagnostics);
}

}  // namespace
}  // namespace quarn::driver
