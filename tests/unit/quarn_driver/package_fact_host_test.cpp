// The package fact host over temporary package trees: the logical tree it
// shows (root, mounted dependencies, extern stubs), how containment is
// attributed, the package facts, and that a package checked through the
// package provider and through the kernel gives the same diagnostics.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn_check/resolved_input.h"
#include "quarn_driver/package_fact_host.h"
#include "quarn_diag/render.h"
#include "quarn_kernel/fact_provider.h"
#include "quarn_resolve/resolve.h"
#include "host_fact_text.h"
#include "scratch_files.h"

namespace quarn::driver {
namespace {

using testing::describe;
using scratch::ScratchTree;
using namespace kernel;

package::AbiType abi(std::string_view text) { return package::parse_abi_type_field("t", text).value(); }

// app/ is the package; util/ a dependency beside it, inner/ one stored
// inside the package's own root; net.geo an extern module.
struct PackageHostFixture : ::testing::Test {
  PackageHostFixture() {
    tree.write("app/main.qrn", "import util\n");
    tree.write("app/lib/a.qrn", "export let a = 1\n");
    tree.write("app/inner/src/lib.qrn", "export let i = 1\n");
    tree.write("app/net/real.qrn", "export let r = 1\n");
    tree.write("util/src/lib.qrn", "export let x = 1\n");
    outside.write("secret.qrn", "");
    std::filesystem::create_symlink(outside / "secret.qrn", tree / "app/leak.qrn");
    std::filesystem::create_symlink(tree / "app/lib/a.qrn", tree / "app/alias.qrn");
    const std::string root = std::filesystem::canonical(tree.path()).string();
    target.root = root + "/app";
    target.entry = "main.qrn";
    target.mounts.emplace("inner", DependencyMount{root + "/app/inner", "src/lib.qrn"});
    target.mounts.emplace("util", DependencyMount{root + "/util", "src/lib.qrn"});
    package::ExternModule geo;
    geo.functions = {{"lookup", {abi("string")}, abi("Option<int>")}};
    target.externs.emplace("net.geo", geo);
    request = KernelRequest::checked("main.qrn", std::string_view(""), syntax::LangVersion::V5_11, {});
    host.emplace(target);  // its roots are read once, from the complete target
  }
  // The mount id is never consulted: every query goes out under a bogus one.
  std::string ask(QueryKind kind, std::string path) { return describe(host->respond(request, {kind, "nope", path})); }

  ScratchTree tree;
  ScratchTree outside;
  PackageTarget target;
  std::optional<PackageFactHost> host;
  KernelRequest request;
};

TEST_F(PackageHostFixture, TheLogicalTree) {
  struct Case {
    QueryKind kind;
    std::string path, want;
  };
  const Case cases[] = {
      {QueryKind::ReadSource, "util.qrn", "present export let x = 1\n"},
      {QueryKind::ReadSource, "util/src/lib.qrn", "present export let x = 1\n"},
      {QueryKind::ReadSource, "net/geo.qrn",
       "present // generated manifest extern module `net.geo`\n"
       "export function lookup(p0: string) -> Option<int> { None }\n"},
      {QueryKind::ReadSource, "lib", "unreadable is-directory"},
      {QueryKind::ReadSource, "gone.qrn", "missing"},
      {QueryKind::ListDirectory, "main.qrn", "unreadable not-directory"},
      {QueryKind::ListDirectory, "", "present alias.qrn inner/ inner.qrn leak.qrn lib/ main.qrn net/ util/ util.qrn"},
      {QueryKind::ListDirectory, "net", "present geo.qrn real.qrn"},
      {QueryKind::ListDirectory, "lib", "present a.qrn"},
      {QueryKind::ListDirectory, "nowhere", "missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.kind, c.path), c.want) << c.path;
  // Without anything on disk the extern entries alone make the listing.
  std::filesystem::remove_all(tree / "app/net");
  EXPECT_EQ(ask(QueryKind::ListDirectory, "net"), "present geo.qrn");
}

TEST_F(PackageHostFixture, AnUnreadableListingDropsTheVirtualEntries) {
  scratch::give_to_unprivileged(tree.path());
  ::chmod((tree / "app/net").c_str(), 0);
  int rc = scratch::run_unprivileged(
      [&] { return ask(QueryKind::ListDirectory, "net") == "unreadable permission-denied" ? 0 : 1; });
  ::chmod((tree / "app/net").c_str(), 0755);
  EXPECT_EQ(rc, 0);
}

TEST_F(PackageHostFixture, Containment) {
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"lib/a.qrn", "inside " + physical_alias_class("root", "lib/a.qrn")},
      // Two logical paths of one file share one class.
      {"alias.qrn", "inside " + physical_alias_class("root", "lib/a.qrn")},
      {"util.qrn", "inside " + physical_alias_class("dep:util", "src/lib.qrn")},
      // Under both the package root and a dependency: the dependency's.
      {"inner/src/lib.qrn", "inside " + physical_alias_class("dep:inner", "src/lib.qrn")},
      {"net/geo.qrn", "inside " + physical_alias_class("extern", "net/geo.qrn")},
      // A real file under an extern namespace is judged where it lies.
      {"net/real.qrn", "inside " + physical_alias_class("root", "net/real.qrn")},
      {"leak.qrn", "outside"},
      {"lib/../main.qrn", "outside"},
      {"../util/src/lib.qrn", "outside"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(QueryKind::PhysicalContainment, c.path), c.want) << c.path;
}

TEST_F(PackageHostFixture, PackageFacts) {
  target.fs_read = {"data", "assets", "data"};
  target.fs_write = {"out"};
  target.web_download_text = true;
  target.locked = true;
  target.replay_errors.emplace("net.geo", "broken");
  target.project.manifest.package.name = "app";
  target.project.manifest.package.version = "1.2.0";
  PackageFacts facts = package_kernel_facts(target);
  EXPECT_EQ(facts.dependency_mount_ids, (std::vector<std::string>{"dep:inner", "dep:util"}));
  EXPECT_EQ(facts.executable_profile, "app@1.2.0");
  EXPECT_FALSE(facts.identity);
  EXPECT_EQ(facts.build_role, BuildRole::Package);
  EXPECT_EQ(facts.extern_modules, (std::set<std::string, std::less<>>{"net.geo"}));
  EXPECT_EQ(facts.extern_replay_errors.at("net.geo"), "broken");
  EXPECT_EQ(std::vector<std::string>(facts.capabilities.begin(), facts.capabilities.end()),
            (std::vector<std::string>{"fs.read:assets", "fs.read:data", "fs.write:out", "web.download-text"}));
  EXPECT_TRUE(facts.locked);
  EXPECT_TRUE(facts.deterministic);
}

// The diagnostics of one package checked through the package provider and
// the checker, and through the kernel over the package fact host.
std::pair<std::string, std::string> both_roads(const PackageTarget& target) {
  PackageProvider provider(target);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, target.entry, std::string_view(""), syntax::LangVersion::V5_11);
  std::string direct;
  for (const diag::Diagnostic& d : unit.diagnostics) direct += diag::render(d, unit.source_map) + "\n";
  if (!diag::has_errors(unit.diagnostics)) {
    check::CheckOutput checked = check::check_unit(unit, syntax::LangVersion::V5_11, true);
    for (const diag::Diagnostic& d : checked.diagnostics) direct += diag::render(d, unit.source_map) + "\n";
  }
  PackageFactHost host(target);
  KernelExecution done = drive_checked(
      host, KernelRequest::checked(target.entry, std::string_view(""), syntax::LangVersion::V5_11,
                                   package_kernel_facts(target)));
  std::string kernel;
  const KernelUnit* ku = nullptr;
  if (const auto* c = std::get_if<Completed>(&done.outcome)) ku = c->unit.get();
  if (const auto* r = std::get_if<Rejected>(&done.outcome)) ku = r->unit.get();
  if (!ku) return {direct, "no unit"};
  for (const diag::Diagnostic& d : ku->resolve.diagnostics) kernel += diag::render(d, ku->resolve.source_map) + "\n";
  if (ku->checked)
    for (const diag::Diagnostic& d : ku->checked->diagnostics) kernel += diag::render(d, ku->resolve.source_map) + "\n";
  return {direct, kernel};
}

TEST_F(PackageHostFixture, BothRoadsGiveTheSameDiagnostics) {
  const std::string cases[] = {
      "import util\nimport net.geo\nimport lib.a\nlet n: int = util.x + a\nlet g = geo.lookup(\"oslo\")\n",
      "import util\nlet s: string = util.x\n",
      "import net.geo\nlet g: string = geo.lookup(1)\n",
      "import gone\n",
  };
  target.replay_errors.emplace("net.geo", "cannot read `fx.jsonl`: No such file or directory");
  for (const std::string& main : cases) {
    tree.write("app/main.qrn", main);
    auto [direct, kernel] = both_roads(target);
    EXPECT_EQ(direct, kernel) << main;
    EXPECT_NE(direct, "") << main;
  }
}

}  // namespace
}  // namespace quarn::driver
