// Installing observation bundles: sibling names, the outside-the-sources
// rule, and the transaction (fresh install, replacement, refusals, a bundle
// that fails validation, no free sibling, a replaced bundle that cannot be
// removed), each leaving the output with the old bundle or the new one and
// no hidden sibling behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include "memory_host.h"
#include "observation_fixture.h"
#include "quarn_cli/observation_commands.h"
#include "quarn_kernel/build_observation.h"
#include "scratch_tree.h"

namespace quarn::cli {
namespace {

using testing::ScratchTree;
namespace fs = std::filesystem;

// Sibling names carry the process id, so expected names have to be built at run time.
std::string pid() { return std::to_string(::getpid()); }

// Entry names of a directory, sorted.
std::vector<std::string> names(const fs::path& dir) {
  // `directory_iterator` gives no fixed order, hence the sort. It also returns dot names, so a
  // forgotten `.quarn-` sibling would show up in the comparisons.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

kernel::ObservationBundle fixture() { return kernel::testing::FixtureBundle().bundle(); }

// A second valid bundle, with other bytes than the fixture's.
kernel::ObservationBundle built() {
  // Drives an in-memory source up to `RustSource` and turns the result into a bundle. The phase
  // must be set before `request` is moved into `drive_checked`.
  kernel::testing::MemoryHost host;
  host.file("main.qrn", "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n"
                        "    let x: int = \"no\"\n    Ok(0)\n}\n");
  kernel::KernelRequest request =
      kernel::KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {});
  request.terminal_phase = kernel::KernelPhase::RustSource;
  auto bundle = kernel::build_observation(kernel::drive_checked(host, std::move(request)));
  // This check does not stop the test: on failure the error is recorded and an empty bundle is
  // returned.
  EXPECT_TRUE(bundle) << bundle.error();
  return bundle ? std::move(bundle).value() : kernel::ObservationBundle{};
}

// An empty result means the directory loads as a bundle, so comparing with `""` checks validity
// and prints the reason when it fails.
std::string load_error(const fs::path& dir) {
  auto loaded = load_observation_bundle(dir.string());
  return loaded ? "" : loaded.error();
}

TEST(ObservationSibling, NamesAndAttempts) {
  ScratchTree tree;
  const std::string out = (tree / "obs").string();
  // The name is built from the output's own name, the given role, the process id and an attempt
  // number that starts at 0, and it sits in the output's parent directory.
  auto first = unique_observation_sibling(out, "staging");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), (tree / (".quarn-obs-staging-" + pid() + "-0")).string());
  // A bare name gets `./` as its parent, a trailing slash is ignored, and a path ending in `..`
  // has no usable name, so the word `observation` takes its place.
  EXPECT_EQ(unique_observation_sibling("obs", "backup").value(), "./.quarn-obs-backup-" + pid() + "-0");
  EXPECT_EQ(unique_observation_sibling("a/obs/", "backup").value(), "a/.quarn-obs-backup-" + pid() + "-0");
  EXPECT_EQ(unique_observation_sibling("a/..", "staging").value(), "a/.quarn-observation-staging-" + pid() + "-0");
  // A taken name, even a dangling link, moves on to the next attempt.
  fs::create_symlink("nowhere", first.value());
  EXPECT_EQ(unique_observation_sibling(out, "staging").value(),
            (tree / (".quarn-obs-staging-" + pid() + "-1")).string());
  // The link holds attempt 0 and these directories hold 1 to 99. That exhausts all hundred
  // attempts, so the next call must fail.
  for (int attempt = 1; attempt < 100; ++attempt)
    fs::create_directory(tree / (".quarn-obs-staging-" + pid() + "-" + std::to_string(attempt)));
  auto none = unique_observation_sibling(out, "staging");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot allocate an observation transaction sibling");
}

TEST(ObservationOutsideSource, RefusesOutputsInsideTheRoot) {
  ScratchTree tree;
  fs::create_directories(tree / "src/sub");
  fs::create_directories(tree / "elsewhere");
  fs::create_directory_symlink(tree / "src", tree / "lnk");
  const std::string root = (tree / "src").string();
  // The refusal quotes the output as it was given but the root in canonical form, so the expected
  // text needs the resolved path.
  const std::string canonical = fs::canonical(tree / "src").string();
  struct Row {
    std::string out;
    std::string message;  // empty: allowed
  };
  // `srcx` shares a prefix with `src` but is another directory, so a plain string comparison would
  // wrongly refuse it. Missing directories such as `new/deeper` are allowed, while links and `..`
  // are resolved before the comparison: `lnk/new/obs` counts as inside `src`. `new/..` cannot be
  // resolved because `new` does not exist.
  const Row rows[] = {
      {(tree / "elsewhere/obs").string(), ""},
      {(tree / "srcx/obs").string(), ""},
      {(tree / "new/deeper/obs").string(), ""},
      {(tree / "src").string(), "inside"},
      {(tree / "src/obs").string(), "inside"},
      {(tree / "src/sub/new/obs").string(), "inside"},
      {(tree / "lnk/new/obs").string(), "inside"},
      {(tree / "elsewhere/../src/obs").string(), "inside"},
      {(tree / "new/..").string(), "cannot resolve observation destination `" + (tree / "new/..").string() + "`"},
  };
  for (const Row& row : rows) {
    // An empty optional means the output is allowed; otherwise it holds the full message.
    std::optional<std::string> bad = require_observation_outside_source(root, row.out);
    if (row.message.empty()) {
      EXPECT_FALSE(bad) << row.out << ": " << *bad;
    } else if (row.message == "inside") {
      EXPECT_EQ(bad.value_or(""), "compiler observation output `" + row.out +
                                      "` must be outside the observed source root `" + canonical + "`");
    } else {
      EXPECT_EQ(bad.value_or(""), row.message);
    }
  }
  // A source root that does not exist is an error too, and the message carries the system's
  // reason.
  std::optional<std::string> missing = require_observation_outside_source((tree / "gone").string(), "obs");
  EXPECT_EQ(missing.value_or(""), "cannot resolve observed source root `" + (tree / "gone").string() +
                                      "`: No such file or directory (os error 2)");
}

TEST(ObservationInstall, InstallsThenReplacesWithoutLeavingSiblings) {
  ScratchTree tree;
  // Neither `deep` nor `deep/er` exists yet, so the first install also has to create the parents.
  const fs::path out = tree / "deep/er/obs";
  ObservationInstall first = install_observation_bundle(out.string(), fixture());
  EXPECT_FALSE(first.failure) << *first.failure;
  EXPECT_EQ(load_error(out), "");
  EXPECT_EQ(names(tree / "deep/er"), std::vector<std::string>{"obs"});

  // Kept in a variable because its files are compared below with what was installed. Its bytes
  // differ from the fixture's, so a match shows that the old bundle was really replaced.
  kernel::ObservationBundle next = built();
  ObservationInstall second = install_observation_bundle(out.string(), next);
  EXPECT_FALSE(second.failure) << *second.failure;
  EXPECT_FALSE(second.leftover);
  EXPECT_EQ(names(tree / "deep/er"), std::vector<std::string>{"obs"});
  auto loaded = load_observation_bundle(out.string());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded.value().files.size(), next.files.size());
  for (size_t i = 0; i < next.files.size(); ++i) EXPECT_EQ(loaded.value().files[i].bytes, next.files[i].bytes);
}

TEST(ObservationInstall, FailuresLeaveTheOutputAsItWas) {
  ScratchTree tree;
  const fs::path out = tree / "obs";
  ASSERT_FALSE(install_observation_bundle(out.string(), fixture()).failure);
  // The snapshot covers the whole tree, not only `obs`, so a leftover staging or backup sibling
  // would also break the comparison.
  const auto before = testing::snapshot(tree.path());

  // A bundle that does not validate never reaches the output.
  kernel::ObservationBundle broken = built();
  // One extra byte makes `ast.jsonl` longer than its recorded size, which is what validation
  // reports.
  broken.files.front().bytes += "x";
  ObservationInstall invalid = install_observation_bundle(out.string(), broken);
  ASSERT_TRUE(invalid.failure);
  EXPECT_EQ(*invalid.failure, "observation member `ast.jsonl` size drifted");
  EXPECT_EQ(testing::snapshot(tree.path()), before);

  // No free staging name.
  for (int attempt = 0; attempt < 100; ++attempt)
    fs::create_directory(tree / (".quarn-obs-staging-" + pid() + "-" + std::to_string(attempt)));
  // With attempts 0 to 99 all taken, the install stops before it touches `obs`, and the old bundle
  // still loads.
  ObservationInstall crowded = install_observation_bundle(out.string(), built());
  EXPECT_EQ(crowded.failure.value_or(""), "cannot allocate an observation transaction sibling");
  EXPECT_EQ(load_error(out), "");
  // The blocking directories must go before the final listing, which expects just three names.
  for (int attempt = 0; attempt < 100; ++attempt)
    fs::remove(tree / (".quarn-obs-staging-" + pid() + "-" + std::to_string(attempt)));

  // Neither an empty directory nor a file is replaced.
  fs::create_directory(tree / "empty");
  // An existing output is replaced only if it is itself a bundle. The text after the colon is the
  // reason it is not one.
  EXPECT_EQ(install_observation_bundle((tree / "empty").string(), built()).failure.value_or(""),
            "cannot replace unmanaged observation directory `" + (tree / "empty").string() +
                "`: observation manifest is missing");
  tree.write("file", "mine");
  EXPECT_EQ(install_observation_bundle((tree / "file").string(), built()).failure.value_or(""),
            "cannot replace unmanaged observation directory `" + (tree / "file").string() +
                "`: observation path `" + (tree / "file").string() + "` is not a directory");
  EXPECT_EQ(tree.read("file"), "mine");
  EXPECT_EQ(names(tree.path()), (std::vector<std::string>{"empty", "file", "obs"}));
}

// A replaced bundle that cannot be removed: the new one is installed all the
// same, and the old one stays at its backup sibling.
TEST(ObservationInstall, ABackupThatCannotBeRemovedIsReported) {
  ScratchTree tree;
  const fs::path out = tree / "obs";
  ASSERT_FALSE(install_observation_bundle(out.string(), fixture()).failure);
  // Root ignores permission bits, so the install has to run as an unprivileged user that owns the
  // tree; otherwise the removal would succeed.
  testing::give_to_unprivileged(tree.path());
  // Without write permission on `sources` its files cannot be unlinked, yet `obs` can still be
  // renamed, since that needs write access to the parent. So the swap works and only the cleanup
  // of the old bundle fails.
  fs::permissions(out / "sources", fs::perms::owner_read | fs::perms::owner_exec);
  // The return value names the step that failed: 1 the install, 2 the leftover message, 3 loading
  // the new bundle, 4 a backup that is gone. 0 means all held.
  int status = testing::run_unprivileged([&] {
    ObservationInstall installed = install_observation_bundle(out.string(), built());
    if (installed.failure) return 1;
    // The process id is read inside the callback, so it belongs to the process that ran the
    // install and chose the backup name.
    const std::string backup = (tree / (".quarn-obs-backup-" + std::to_string(::getpid()) + "-0")).string();
    // Only the start of the message is compared, since the system's reason follows the colon.
    if (installed.leftover.value_or("").rfind("cannot remove replaced managed observation `" + backup + "`: ", 0) != 0)
      return 2;
    if (!load_observation_bundle(out.string())) return 3;
    return fs::exists(backup) ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarn::cli
