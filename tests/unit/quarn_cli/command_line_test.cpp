// Command-line reading below the combination rules.
#include <gtest/gtest.h>

#include "quarn_cli/command_line.h"

namespace quarn::cli {
namespace {

using Words = std::vector<std::string>;

Invocation parse_ok(Words args, FileProbe probe = [](const std::string&) { return false; }) {
  auto r = parse_command_line(std::move(args), probe);
  if (auto* e = std::get_if<UsageError>(&r)) ADD_FAILURE() << e->message;
  return std::get<Invocation>(r);
}

std::string parse_err(Words args, FileProbe probe = [](const std::string&) { return false; }) {
  auto r = parse_command_line(std::move(args), probe);
  auto* e = std::get_if<UsageError>(&r);
  return e ? e->message : "<accepted>";
}

TEST(TakeValueFlag, LastOccurrenceWinsAndJoinedForms) {
  Words w = {"check", "--root", "a", "x", "--root=b"};
  ValueFlag f = take_value_flag(w, "--root");
  EXPECT_EQ(f.value, "b");
  EXPECT_EQ(w, (Words{"check", "x"}));

  Words empty_eq = {"--root="};
  EXPECT_EQ(take_value_flag(empty_eq, "--root").value, "");

  Words takes_flag_like = {"--root", "--out-dir", "x"};
  EXPECT_EQ(take_value_flag(takes_flag_like, "--root").value, "--out-dir");
  EXPECT_EQ(takes_flag_like, (Words{"x"}));

  Words dangling = {"check", "--root"};
  EXPECT_TRUE(take_value_flag(dangling, "--root").missing_value);
}

TEST(CommandLine, LanguageLine) {
  EXPECT_EQ(parse_ok({"version", "--language-version", "5.4", "--language-version", "5.11"}).language,
            syntax::LangVersion::V5_11);
  EXPECT_EQ(parse_ok({"version", "--language-version=5.3"}).language_given, syntax::LangVersion::V5_3);
  EXPECT_FALSE(parse_ok({"version"}).language_given);
  EXPECT_EQ(parse_err({"version", "--language-version"}), "invalid --language-version ``");
  EXPECT_EQ(parse_err({"--language-version="}), "invalid --language-version ``");
  EXPECT_EQ(parse_err({"--language-version", "5.12"}), "invalid --language-version `5.12`");
}

TEST(CommandLine, SeparatorSplitsProgramArguments) {
  Invocation inv = parse_ok({"run", "a.qrn", "--", "--json", "--language-version", "5.1"});
  EXPECT_EQ(inv.words, (Words{"run", "a.qrn"}));
  EXPECT_EQ(inv.program_args, (Words{"--json", "--language-version", "5.1"}));
  EXPECT_TRUE(inv.separator);
  EXPECT_FALSE(inv.json);
  EXPECT_EQ(inv.language, syntax::CURRENT);
}

TEST(CommandLine, OnlyTheFirstBooleanFlagIsAFlag) {
  Invocation inv = parse_ok({"build", "a.qrn", "--release", "--release"});
  EXPECT_TRUE(inv.release);
  EXPECT_EQ(inv.words, (Words{"build", "a.qrn", "--release"}));
  Invocation v = parse_ok({"--version", "-v"});
  EXPECT_TRUE(v.version);
  EXPECT_TRUE(v.verbose);
}

TEST(CommandLine, ValueFlagsAreValidatedAsRead) {
  EXPECT_EQ(parse_err({"check", "--format", "xml"}), "unknown `--format` `xml` (expected `human` or `json`)");
  EXPECT_EQ(parse_err({"check", "--root"}), "`--root` requires a value");
  // --layer is read before --format, so its error wins.
  EXPECT_EQ(parse_err({"--format", "x", "--layer", "y"}),
            "unknown `--layer` `y` (expected `semantic`, `generated-source`, `provenance`, or `native-binary`)");
  EXPECT_EQ(parse_ok({"check", "--root", "a", "--root=b"}).root, "b");
}

TEST(CommandLine, LockedRuleProbesTheManifest) {
  auto yes = [](const std::string& root) { return root == "pkg"; };
  EXPECT_EQ(parse_err({"test", "a.qrn", "--locked"}),
            "`--locked` applies only to package-mode check/run/emit/build/test/doc/bench/dev");
  EXPECT_TRUE(parse_ok({"test", "a.qrn", "--locked", "--root", "pkg"}, yes).locked);
  EXPECT_TRUE(parse_ok({"compiler", "observe", "--locked"}).locked);
}

TEST(CommandLine, BuildTargetOnlyForBuild) {
  EXPECT_EQ(parse_ok({"build", "--target", "web"}).build_target, BuildTarget::Web);
  EXPECT_EQ(parse_ok({"build"}).build_target, BuildTarget::Default);
  EXPECT_FALSE(parse_ok({"emit", "--target", "python"}).build_target);
  EXPECT_TRUE(parse_ok({"emit", "--target", "python"}).emit_python);
}

}  // namespace
}  // namespace quarn::cli

namespace quarn::cli {
namespace {

TEST(CommandLine, OddWordsAreCarriedAsBytes) {
  Invocation inv = parse_ok({"\xff\xfe", "", "--root=", "--json=x"});
  EXPECT_EQ(inv.words, (Words{"\xff\xfe", "", "--json=x"}));
  EXPECT_EQ(inv.root, "");
  EXPECT_EQ(parse_err({"--language-version", "\xff"}), "invalid --language-version `\xff`");
}

}  // namespace
}  // namespace quarn::cli
