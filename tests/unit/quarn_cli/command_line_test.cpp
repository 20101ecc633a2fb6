// Command-line reading below the combination rules.
#include <gtest/gtest.h>

#include "quarn_cli/command_line.h"

namespace quarn::cli {
namespace {

using Words = std::vector<std::string>;

// The default probe answers false for every path, so a test that needs a manifest to be found
// passes its own. On a usage error the message is recorded as a failure first, because `std::get`
// then throws `std::bad_variant_access` and ends the test.
Invocation parse_ok(Words args, FileProbe probe = [](const std::string&) { return false; }) {
  auto r = parse_command_line(std::move(args), probe);
  if (auto* e = std::get_if<UsageError>(&r)) ADD_FAILURE() << e->message;
  return std::get<Invocation>(r);
}

// Returns `<accepted>` when parsing succeeds, so a command line that should have been refused
// shows up as a plain string mismatch and not as an exception.
std::string parse_err(Words args, FileProbe probe = [](const std::string&) { return false; }) {
  auto r = parse_command_line(std::move(args), probe);
  auto* e = std::get_if<UsageError>(&r);
  return e ? e->message : "<accepted>";
}

TEST(TakeValueFlag, LastOccurrenceWinsAndJoinedForms) {
  // The flag's words are taken out of `w` in place: the separate form removes two words, the
  // joined form one. Here `--root a` and `--root=b` both go, `b` is kept as the later value, and
  // `check` and `x` stay in order.
  Words w = {"check", "--root", "a", "x", "--root=b"};
  ValueFlag f = take_value_flag(w, "--root");
  EXPECT_EQ(f.value, "b");
  EXPECT_EQ(w, (Words{"check", "x"}));

  Words empty_eq = {"--root="};
  EXPECT_EQ(take_value_flag(empty_eq, "--root").value, "");

  // The word after the flag is its value whatever it looks like, so `--out-dir` is consumed as the
  // root and only `x` is left.
  Words takes_flag_like = {"--root", "--out-dir", "x"};
  EXPECT_EQ(take_value_flag(takes_flag_like, "--root").value, "--out-dir");
  EXPECT_EQ(takes_flag_like, (Words{"x"}));

  // With no word after the flag there is nothing to take; `missing_value` tells this apart from
  // the empty value that `--root=` gives.
  Words dangling = {"check", "--root"};
  EXPECT_TRUE(take_value_flag(dangling, "--root").missing_value);
}

TEST(CommandLine, LanguageLine) {
  EXPECT_EQ(parse_ok({"version", "--language-version", "5.4", "--language-version", "5.11"}).language,
            syntax::LangVersion::V5_11);
  EXPECT_EQ(parse_ok({"version", "--language-version=5.3"}).language_given, syntax::LangVersion::V5_3);
  // `language_given` stays empty without the flag, while `language` falls back to
  // `syntax::CURRENT`, as the separator test below shows.
  EXPECT_FALSE(parse_ok({"version"}).language_given);
  const std::string known = " (the lines this toolchain knows: 5.1, 5.2, 5.3, 5.4, 5.5, 5.6, 5.7, 5.8, 5.9, 5.10, 5.11)";
  // A missing value and an empty joined value give the same message, with nothing between the
  // backticks. This differs from `--root`, whose missing value is reported as `requires a value`.
  EXPECT_EQ(parse_err({"version", "--language-version"}), "invalid --language-version ``" + known);
  EXPECT_EQ(parse_err({"--language-version="}), "invalid --language-version ``" + known);
  EXPECT_EQ(parse_err({"--language-version", "5.12"}), "invalid --language-version `5.12`" + known);
}

TEST(CommandLine, SeparatorSplitsProgramArguments) {
  // Words after `--` go to `program_args` unread, so `json` stays false and `5.1` does not change
  // the language. The `--` itself lands in neither list; only `separator` records it.
  Invocation inv = parse_ok({"run", "a.qrn", "--", "--json", "--language-version", "5.1"});
  EXPECT_EQ(inv.words, (Words{"run", "a.qrn"}));
  EXPECT_EQ(inv.program_args, (Words{"--json", "--language-version", "5.1"}));
  EXPECT_TRUE(inv.separator);
  EXPECT_FALSE(inv.json);
  EXPECT_EQ(inv.language, syntax::CURRENT);
}

TEST(CommandLine, OnlyTheFirstBooleanFlagIsAFlag) {
  // One occurrence is consumed and the second stays in `words`, where it is not reported as an
  // unknown flag either.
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
  // The probe is handed the root and says yes for `pkg` only, so the `--root pkg` line below
  // counts as package mode while the same words without it are refused.
  auto yes = [](const std::string& root) { return root == "pkg"; };
  EXPECT_EQ(parse_err({"test", "a.qrn", "--locked"}),
            "`--locked` applies only to package-mode check/run/emit/build/test/doc/bench/dev");
  EXPECT_TRUE(parse_ok({"test", "a.qrn", "--locked", "--root", "pkg"}, yes).locked);
  // `compiler observe` accepts `--locked` even though the default probe finds no manifest.
  EXPECT_TRUE(parse_ok({"compiler", "observe", "--locked"}).locked);
}

// A word that looks like a flag and is none is refused by name, with the
// nearest flag its command takes, or the flags it takes.
TEST(CommandLine, UnknownFlagsAreNamed) {
  // Each row pairs a full command line with the exact message. Close misspellings get one
  // suggestion; flags with no near match get the list their command takes.
  const struct {
    Words args;
    std::string message;
  } cases[] = {
      {{"run", "--rot", "x", "app.qrn"}, "unknown flag `--rot` for `run`; did you mean `--root`?"},
      {{"check", "app.qrn", "--formt=json"}, "unknown flag `--formt` for `check`; did you mean `--format`?"},
      {{"fmt", "--formt", "app.qrn"}, "unknown flag `--formt` for `fmt`; `fmt` takes `--root`, `--check` and "
                                      "`--language-version`"},
      {{"run", "app.qrn", "--loud"},
       "unknown flag `--loud` for `run`; `run` takes `--root`, `--locked`, `--unchecked` and `--language-version`; "
       "a program's own flags go after `--` (`quarn run app.qrn -- --loud`)"},
      // Every command takes --version.
      {{"test", "--verison"}, "unknown flag `--verison` for `test`; did you mean `--version`?"},
      {{"compiler", "observe", "--out-dri", "x"}, "unknown flag `--out-dri` for `compiler observe`; did you mean "
                                                 "`--out-dir`?"},
      {{"refactor", "organize-imports", "-x"}, "unknown flag `-x` for `refactor organize-imports`; `refactor "
                                               "organize-imports` takes `--root` and `--language-version`"},
      {{"storage", "clean", "--force"}, "unknown flag `--force` for `storage clean`; `storage clean` takes no flags"},
      // Before any command, every flag is a candidate.
      {{"--rot", ".", "check"}, "unknown flag `--rot`; did you mean `--root`?"},
      {{"--help"}, "unknown flag `--help`"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_err(c.args), c.message) << c.args[0];
  // A flag given twice, a lone `-` and an unknown command are no unknown flags.
  EXPECT_EQ(parse_ok({"build", "a.qrn", "--release", "--release"}).words, (Words{"build", "a.qrn", "--release"}));
  // A lone `-` is kept as an ordinary word.
  EXPECT_EQ(parse_ok({"check", "-"}).words, (Words{"check", "-"}));
  // An unknown command has no flag list to check against, so `--x` is passed through in `words`.
  EXPECT_EQ(parse_ok({"frob", "--x"}).words, (Words{"frob", "--x"}));
  // The rules on known flags come first.
  EXPECT_EQ(parse_err({"run", "--x", "--port", "1"}), "`--port` applies to `dev` only");
}

TEST(CommandLine, BuildTargetOnlyForBuild) {
  // `build_target` is optional: `build` always fills it, with `Default` when `--target` is absent,
  // while `emit` leaves it empty and reports `python` through `emit_python`.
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
  // Invalid UTF-8 and the empty word pass through unchanged. `--root=` is consumed with an empty
  // value, but `--json=x` is not the boolean `--json`, so it stays a word.
  Invocation inv = parse_ok({"\xff\xfe", "", "--root=", "--json=x"});
  EXPECT_EQ(inv.words, (Words{"\xff\xfe", "", "--json=x"}));
  EXPECT_EQ(inv.root, "");
  // The first 30 bytes end exactly at the closing backtick (28 up to the opening one, the raw
  // byte, then the backtick), which leaves out the list of known lines.
  EXPECT_EQ(parse_err({"--language-version", "\xff"}).substr(0, 30), "invalid --language-version `\xff`");
}

}  // namespace
}  // namespace quarn::cli
