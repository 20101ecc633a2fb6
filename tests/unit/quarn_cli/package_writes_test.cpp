// What the writing package commands leave behind when a file step fails:
// a failure injected at each rename or write of `add`, `migrate`, `fetch`
// and `vendor` leaves every file of the package byte for byte (and inode for
// inode) as it was, and no hidden temporary beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>

#include "quarn_cli/dispatch.h"
#include "quarn_package/package_files.h"
#include "scratch_tree.h"

namespace quarn::cli {
namespace {

using testing::ScratchTree;
using testing::snapshot;

constexpr std::string_view kApp =
    "[package]\nname = \"app\"\nversion = \"0.1.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
    "[dependencies]\nstd = \"5.11\"\njson_kit = \"1.2.0\"\n";
constexpr std::string_view kKit =
    "[package]\nname = \"json_kit\"\nversion = \"1.2.0\"\nlanguage = \"5.11\"\nentry = \"lib.qrn\"\n";

int drive(const ScratchTree& tree, std::vector<std::string> args) {
  args.push_back("--root");
  args.push_back(tree.path() / "app");
  for (std::string& a : args)
    if (a == "{reg}") a = tree.path() / "reg";
  ::testing::internal::CaptureStderr();
  int status = run_driver(std::move(args));
  ::testing::internal::GetCapturedStderr();
  return status;
}

// Runs `args` on a fresh tree once per step 1 to `last_step` with a failure
// injected at that step. Each failed run must leave `watched` as it was; the steps
// whose failure failed the command are returned.
std::vector<int> failing_steps(const std::function<void(const ScratchTree&)>& setup, std::vector<std::string> args,
                               const std::string& watched, int last_step = 6) {
  std::vector<int> failed;
  for (int step = 1; step <= last_step; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    ScratchTree tree;
    setup(tree);
    auto before = snapshot(tree / watched);
    package::testing::fail_file_step(step, EIO);
    int status = drive(tree, args);
    package::testing::fail_file_step(0, 0);
    if (status == 0) continue;
    failed.push_back(step);
    EXPECT_EQ(snapshot(tree / watched), before);
  }
  return failed;
}

void package_with_registry(const ScratchTree& tree) {
  tree.write("app/quarn.toml", std::string(kApp));
  tree.write("app/main.qrn", "print(\"a\")\n");
  tree.write("app/quarn.lock", "old lock\n");
  tree.write("app/vendor/json_kit/1.2.0/quarn.toml", std::string(kKit));
  tree.write("app/vendor/json_kit/1.2.0/lib.qrn", "old copy\n");
  tree.write("reg/json_kit/1.2.0/quarn.toml", std::string(kKit));
  tree.write("reg/json_kit/1.2.0/lib.qrn", "export function f() -> int { 1 }\n");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PackageWrites, FetchKeepsTheOldCopyWhenEitherRenameFails) {
  // Step 1 renames the old copy aside, step 2 moves the new one in: either
  // failure leaves the old copy (the same files), the old lock, and no
  // hidden sibling. Steps 3 and 4 write quarn.lock after the copy was
  // replaced: the new copy stays (nothing is rolled back), and the old lock.
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    ScratchTree tree;
    package_with_registry(tree);
    auto before = snapshot(tree / "app/vendor/json_kit/1.2.0");
    package::testing::fail_file_step(step, EIO);
    EXPECT_EQ(drive(tree, {"fetch", "--from", "{reg}"}), 1);
    package::testing::fail_file_step(0, 0);
    EXPECT_EQ(tree.read("app/quarn.lock"), "old lock\n");
    EXPECT_EQ(names_in(tree / "app/vendor/json_kit"), std::vector<std::string>{"1.2.0"});
    if (step <= 2)
      EXPECT_EQ(snapshot(tree / "app/vendor/json_kit/1.2.0"), before);
    else
      EXPECT_EQ(tree.read("app/vendor/json_kit/1.2.0/lib.qrn"), "export function f() -> int { 1 }\n");
  }
}

TEST(PackageWrites, AFetchedCopyReplacesTheOldOneAndLeavesNoSibling) {
  ScratchTree tree;
  package_with_registry(tree);
  ASSERT_EQ(drive(tree, {"fetch", "--from", "{reg}"}), 0);
  auto vendor = snapshot(tree / "app/vendor/json_kit");
  std::vector<std::string> names;
  for (const auto& [name, state] : vendor) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"1.2.0", "1.2.0/lib.qrn", "1.2.0/quarn.toml"}));
  EXPECT_EQ(tree.read("app/vendor/json_kit/1.2.0/lib.qrn"), "export function f() -> int { 1 }\n");
}

// A FIFO is passed over, never opened. A name that is not UTF-8 is copied by
// its own bytes, but the content hash reads files by their lossy names, so
// the check of the copy fails before it replaces anything.
TEST(PackageWrites, AFetchNeverOpensAFifoAndKeepsTheOldCopyOnAnUnhashableName) {
  ScratchTree tree;
  package_with_registry(tree);
  ASSERT_EQ(::mkfifo((tree / "reg/json_kit/1.2.0/pipe.qrn").c_str(), 0600), 0);
  ASSERT_EQ(drive(tree, {"fetch", "--from", "{reg}"}), 0);
  EXPECT_EQ(names_in(tree / "app/vendor/json_kit/1.2.0"), (std::vector<std::string>{"lib.qrn", "quarn.toml"}));

  tree.write("reg/json_kit/1.2.0/b\xff.qrn", "raw name\n");
  auto before = snapshot(tree / "app/vendor/json_kit/1.2.0");
  EXPECT_EQ(drive(tree, {"fetch", "--from", "{reg}"}), 1);
  EXPECT_EQ(snapshot(tree / "app/vendor/json_kit/1.2.0"), before);
  EXPECT_EQ(names_in(tree / "app/vendor/json_kit"), std::vector<std::string>{"1.2.0"});
}

TEST(PackageWrites, AddChangesNothingWhenItsWriteFails) {
  auto setup = [](const ScratchTree& tree) {
    tree.write("app/quarn.toml", std::string(kApp));
    tree.write("app/main.qrn", "print(\"a\")\n");
  };
  EXPECT_EQ(failing_steps(setup, {"add", "yaml_kit@2.0.0"}, "app"), (std::vector<int>{1, 2}));
}

TEST(PackageWrites, MigrateChangesNothingWhenItsWriteFails) {
  auto at = [](std::string line) {
    return [line](const ScratchTree& tree) {
      tree.write("app/quarn.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nlanguage = \"" + line +
                                       "\"\nentry = \"main.qrn\"\n\n[dependencies]\nstd = \"" + line + "\"\n");
      tree.write("app/main.qrn", "print(\"a\")\n");
    };
  };
  // Write, backup link (whose failure falls back to a copy), rename.
  EXPECT_EQ(failing_steps(at("5.6"), {"migrate", "--from", "5.6", "--to", "5.7"}, "app"), (std::vector<int>{1, 3}));
  // Write, rename.
  EXPECT_EQ(failing_steps(at("5.3"), {"migrate", "--from", "5.3", "--to", "5.4"}, "app"), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quarn::cli
