// Command-line reading and the combination rules, checked in their fixed order
// so that only the first failing rule is reported.
#include "quarn_cli/command_line.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "quarn_cli/commands.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::cli {

using syntax::LangVersion;

namespace {

// Turns the argument words into an Invocation or a single UsageError. parse_command_line works on
// one word list and erases what it recognises: the program's arguments, the language line, the
// boolean flags, then the value flags, which leaves the command, its operands and whatever was not
// recognised. check_rules then holds the filled Invocation against this table, whose rows carry a
// bit set of the flags a command takes, and returns the first message. The search for unknown
// flags runs last, once the known ones have been ruled on.
constexpr CommandWord kCommands[] = {
#define QUARN_COMMAND(word, known, flags) CommandWord{word, known, flags},
#include "quarn_cli/commands.def"
#undef QUARN_COMMAND
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run. Null means the
// word has no row, which check_rules uses to leave such words to dispatch.
const CommandWord* find_command(std::string_view word) {
  for (const CommandWord& command : kCommands)
    if (command.word == word) return &command;
  return nullptr;
}

bool probe_manifest_file(const std::string& root) {
  // The error_code overload makes a missing file or a failed lookup count as no manifest instead
  // of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(root) / "quarn.toml", ec);
}

// Scans from the left, erasing matches in place and overwriting the value each time. For `--root`,
// the words `a --root b c --root=d` become `a c` with the value `d`.
ValueFlag take_value_flag(std::vector<std::string>& words, std::string_view name) {
  ValueFlag result;
  std::string prefix = std::string(name) + "=";
  size_t i = 0;
  while (i < words.size()) {
    if (words[i] == name) {
      // The flag is the last word, so there is nothing to take. The caller must test missing_value
      // first, since value may still hold an earlier occurrence.
      if (i + 1 >= words.size()) {
        result.missing_value = true;
        return result;
      }
      // Moved out before the erase drops both words. The index stays where it is, because the next
      // unread word has now slid into position i.
      result.value = std::move(words[i + 1]);
      words.erase(words.begin() + static_cast<ptrdiff_t>(i), words.begin() + static_cast<ptrdiff_t>(i) + 2);
    } else if (words[i].starts_with(prefix)) {
      // Nothing after the `=` still counts as a value: `--root=` gives an empty string, not an
      // absent one.
      result.value = words[i].substr(prefix.size());
      words.erase(words.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return result;
}

namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// The size test must come first: std::equal is given no end for the expected list and would read
// past it if there were more words.
bool words_are(const std::vector<std::string>& words, std::initializer_list<std::string_view> expected) {
  return words.size() == expected.size() && std::equal(words.begin(), words.end(), expected.begin());
}

std::string backquoted_list_error(std::string_view what, std::string_view value, std::string_view expected) {
  return "unknown `" + std::string(what) + "` `" + std::string(value) + "` (expected " + std::string(expected) + ")";
}

// The boolean flags in the order they are read; only the first occurrence
// of each is a flag.
struct BoolFlag {
  std::string_view name;
  // A pointer to member lets one loop set whichever field the row names. A new boolean flag needs
  // a field in Invocation and a row in the table below.
  bool Invocation::*field;
};
// The two spellings of a flag have separate rows that share a field, so `-v --verbose` is erased
// entirely, while `-v -v` leaves one word behind.
constexpr BoolFlag kBoolFlags[] = {
    {"--types", &Invocation::types},
    {"--release", &Invocation::release},
    {"--run", &Invocation::run},
    {"--unchecked", &Invocation::unchecked},
    {"--experimental", &Invocation::experimental},
    {"--locked", &Invocation::locked},
    {"--check", &Invocation::check},
    {"--exports-json", &Invocation::exports_json},
    {"--json", &Invocation::json},
    {"--verbose", &Invocation::verbose},
    {"-v", &Invocation::verbose},
    {"--version", &Invocation::version},
    {"-V", &Invocation::version},
};

// The value flags in the order they are read.
struct ValueFlagSpec {
  std::string_view name;
  std::optional<std::string> Invocation::*field;
};
// Reading stops at the first error, so this order decides which one is reported: with both a bad
// `--profile` and a bad `--format`, the profile is named, wherever the two stand in the arguments.
constexpr ValueFlagSpec kValueFlags[] = {
    {"--root", &Invocation::root},
    {"--out-dir", &Invocation::out_dir},
    {"--native-report-json", &Invocation::native_report_json},
    {"--layer", &Invocation::layer_text},
    {"--port", &Invocation::port},
    {"--from", &Invocation::from},
    {"--to", &Invocation::to},
    {"--path", &Invocation::path},
    {"--profile", &Invocation::profile_text},
    {"--format", &Invocation::format_text},
    {"--backend", &Invocation::backend_text},
    {"--target", &Invocation::target},
};

// Kept out of the tables because each of its occurrences is validated in a loop of its own.
// every_flag and flags_taken therefore have to add it by hand.
constexpr std::string_view kLanguageFlag = "--language-version";

// Every flag the command line knows.
std::vector<std::string_view> every_flag() {
  std::vector<std::string_view> names;
  for (const ValueFlagSpec& flag : kValueFlags) names.push_back(flag.name);
  for (const BoolFlag& flag : kBoolFlags) names.push_back(flag.name);
  names.push_back(kLanguageFlag);
  return names;
}

// The flag each bit of a command's row stands for, in the usage text's order.
struct BitFlag {
  uint32_t bit;
  std::string_view name;
};
// unknown_flag lists a command's flags in this order. A flag that gets a bit of its own needs a
// row here too, or the messages will not offer it.
constexpr BitFlag kBitFlags[] = {
    {kRoot, "--root"},       {kOutDir, "--out-dir"},   {kLocked, "--locked"},   {kUnchecked, "--unchecked"},
    {kTarget, "--target"},   {kRelease, "--release"},  {kRun, "--run"},         {kBackendNative, "--backend"},
    {kNativeReportJson, "--native-report-json"},       {kFormat, "--format"},   {kExportsJson, "--exports-json"},
    {kProfile, "--profile"}, {kCheck, "--check"},      {kJson, "--json"},       {kFrom, "--from"},
    {kTo, "--to"},           {kPath, "--path"},        {kPort, "--port"},       {kVerbose, "--verbose"},
};

// The commands that read no source take no language line.
bool reads_no_source(const Invocation& inv) {
  // check_rules refuses the language flag on this answer and flags_taken leaves it out on the same
  // answer, so a message does not suggest a flag that would then be refused.
  const std::string_view cmd = inv.command();
  const bool observe = inv.words.size() >= 2 && cmd == "compiler" && inv.words[1] == "observe";
  return is_one_of(cmd, {"explain", "help", "license", "notice", "storage"}) || (cmd == "compiler" && !observe);
}

// The flags the invocation's command takes, as the combination rules admit
// them (leaving out `--types` and `--experimental`, which do nothing, and
// `--version`, which every command takes).
std::vector<std::string_view> flags_taken(const Invocation& inv) {
  const std::string_view cmd = inv.command();
  const CommandWord* command = find_command(cmd);
  // A word without a row gets no bits instead of a null dereference.
  uint32_t bits = command ? command->flags : 0;
  // The `compiler` row serves all its forms, so what only `observe` takes is added here.
  // check_rules makes the same exception for these three flags, and the two must change together.
  if (cmd == "compiler" && inv.words.size() >= 2 && inv.words[1] == "observe") bits |= kRoot | kOutDir | kLocked;
  if (cmd == "dravik") bits |= kJson;
  std::vector<std::string_view> names;
  for (const BitFlag& flag : kBitFlags)
    if (bits & flag.bit) names.push_back(flag.name);
  // These two commands read source, yet the language flag is refused for them elsewhere: for
  // `check-corpus` in parse_command_line, for `dravik` by its own rule.
  if (!reads_no_source(inv) && !is_one_of(cmd, {"check-corpus", "dravik"})) names.push_back(kLanguageFlag);
  return names;
}

// A word left that looks like a flag and is none: named with the nearest
// flag its command takes, or with those it takes. A program's own flags
// belong after `--`.
std::optional<std::string> unknown_flag(const Invocation& inv) {
  const std::vector<std::string_view> all = every_flag();
  // A lone `-` is too short to count as a flag and passes as an operand.
  auto is_flag_word = [](const std::string& word) { return word.size() >= 2 && word[0] == '-'; };
  for (const std::string& word : inv.words) {
    if (!is_flag_word(word)) continue;
    // Only the part before `=` is compared, so `--relase=1` is looked up as `--relase`. Without an
    // `=`, find gives npos and substr keeps the whole word.
    const std::string_view name = std::string_view(word).substr(0, word.find('='));
    // A second `--release` stays a word of its own: the form rejects it.
    if (std::find(all.begin(), all.end(), name) != all.end()) continue;
    // No command yet: any flag may be the one meant.
    if (&word == &inv.words[0]) return diag::str_cat({"unknown flag `", name, "`", diag::did_you_mean(name, all)});
    // The offending word is not the first one here, so there are at least two words and words[1]
    // below exists.
    std::string command(inv.command());
    if (is_one_of(command, {"compiler", "dravik", "storage", "refactor"}) && !is_flag_word(inv.words[1]))
      command += " " + inv.words[1];
    std::vector<std::string_view> taken = flags_taken(inv);
    std::string message = diag::str_cat({"unknown flag `", name, "` for `", command, "`"});
    // `--version` may be suggested as the nearest flag, but it is popped again before the list is
    // written, since it belongs to no command in particular.
    taken.push_back("--version");
    if (std::optional<std::string_view> near = diag::closest(name, taken))
      return message + diag::did_you_mean_text(near);
    taken.pop_back();
    if (taken.empty()) {
      message += diag::str_cat({"; `", command, "` takes no flags"});
    } else {
      message += diag::str_cat({"; `", command, "` takes "});
      // Three flags come out as "`--root`, `--out-dir` and `--locked`": a comma before the middle
      // ones, "and" before the last.
      for (size_t i = 0; i < taken.size(); ++i) {
        if (i > 0) message += i + 1 == taken.size() ? " and " : ", ";
        message += diag::str_cat({"`", taken[i], "`"});
      }
    }
    if (admits(inv.command(), kProgramArgs)) {
      // The example is rebuilt from the user's own words without those that look like flags: `run
      // a.x --fast` suggests `quarn run a.x -- --fast`. The offending word is shown whole, with
      // its `=` part.
      std::string example = "quarn";
      for (const std::string& w : inv.words)
        if (!is_flag_word(w)) example += " " + w;
      message += "; a program's own flags go after `--` (`" + example + " -- " + word + "`)";
    }
    return message;
  }
  return std::nullopt;
}

// Returns the message of the first rule broken, or nullopt if none is. Moving a rule changes which
// message a command line with several mistakes gets, and some later rules lean on earlier ones
// having passed.
std::optional<std::string> check_rules(const Invocation& inv, FileProbe probe) {
  const std::string_view cmd = inv.command();
  const bool is_build = cmd == "build";
  const std::optional<BuildTarget> bt = inv.build_target;
  // The target is set only for `build`, so this is false for other commands and the rules that use
  // it need no test of the command word.
  auto build_is = [&](std::initializer_list<BuildTarget> set) {
    return bt && std::find(set.begin(), set.end(), *bt) != set.end();
  };
  const bool python_target = inv.emit_python || build_is({BuildTarget::Python});
  const bool has_program_args = !inv.program_args.empty();

  if (inv.port && !admits(cmd, kPort)) return "`--port` applies to `dev` only";
  if (inv.check && !admits(cmd, kCheck)) return "`--check` applies to `fmt` only";
  if (cmd == "emit" && inv.target && !is_one_of(*inv.target, {"rust", "python"}))
    return "unknown emit `--target` `" + *inv.target + "` (expected `rust` or `python`)";
  // Tests the written text, because parse_command_line leaves build_target at Default for an
  // unknown name. Had this rule not come first, the target rules below would treat such a name as
  // the default target.
  if (is_build && inv.target && !build_target_named(*inv.target))
    return "unknown build `--target` `" + *inv.target + "` (expected " + build::build_target_list() + ")";
  if (inv.unchecked && !admits(cmd, kUnchecked)) return "`--unchecked` applies to run/emit/build only";
  if (inv.format_json && !admits(cmd, kFormat)) return "`--format json` applies to `check` only";
  if (inv.exports_json && !admits(cmd, kExportsJson)) return "`--exports-json` applies to `check` only";
  if (inv.profile && !admits(cmd, kProfile)) return "`--profile` applies to `check` only";
  if (inv.profile && inv.language != LangVersion::V5_11)
    return "`--profile` requires canonical language `quarn-" + std::string(syntax::as_str(LangVersion::V5_11)) +
           "` (got `quarn-" + std::string(syntax::as_str(inv.language)) + "`)";
  if (inv.profile && inv.exports_json) return "`--profile` cannot be combined with `--exports-json`";
  if (inv.json && !admits(cmd, kJson) && !words_are(inv.words, {"dravik", "info"}))
    return "`--json` applies to `explain` and `bench` only";
  if (inv.from && !admits(cmd, kFrom))
    return "`--from` applies to `fetch`, `vendor`, and `migrate` only";
  if (inv.to && !admits(cmd, kTo)) return "`--to` applies to `migrate` only";
  // `--path` next to `--to` is refused even for a command that takes `--path`.
  if (inv.path && (inv.to || !admits(cmd, kPath))) return "`--path` applies to `add` only";
  if (inv.target && !admits(cmd, kTarget))
    return "`--target` applies to `emit`, `build`, or `init` only";
  if (inv.layer_text && !(inv.words.size() >= 2 && inv.words[0] == "compiler" && inv.words[1] == "compare"))
    return "`--layer` applies to `compiler compare` only";
  if (inv.release && !admits(cmd, kRelease)) return "`--release` applies to `build` only";
  if (inv.run && !admits(cmd, kRun)) return "`--run` applies to `build` only";
  // Accepted for the python target, and also for `build` with neither a target nor an operand.
  // `build a.x --experimental` is therefore refused.
  if (inv.experimental &&
      !(is_build && (build_is({BuildTarget::Python}) || (!inv.target && inv.words.size() == 1))))
    return "legacy `--experimental` applies only to `build --target python`";
  if (inv.run && build_is({BuildTarget::Web, BuildTarget::WebWorker, BuildTarget::WebApp}))
    return "`build --target " + std::string(label(*bt)) + "` cannot be combined with `--run`";
  if (inv.run && build_is({BuildTarget::Python})) return "`build --target python` cannot be combined with `--run`";
  if (inv.run && build_is({BuildTarget::HttpService}))
    return "`build --target http-service` cannot be combined with `--run`; start the generated service explicitly";
  if (inv.release && build_is({BuildTarget::Python})) return "`--release` does not apply to `build --target python`";
  if (inv.unchecked && build_is({BuildTarget::Web, BuildTarget::WebWorker, BuildTarget::WebApp}))
    return "`build --target " + std::string(label(*bt)) +
           "` requires the checked build (it emits a typed TS facade); drop `--unchecked`";
  if (inv.unchecked && build_is({BuildTarget::HttpService}))
    return "`build --target http-service` requires the checked build; drop `--unchecked`";
  if (build_is({BuildTarget::HttpService}) && inv.backend_native)
    return "`build --target http-service` currently requires `--backend boxed` so handler deadlines retain "
           "cooperative checkpoints";
  if (inv.backend_native && !admits(cmd, kBackendNative)) return "`--backend native` applies to emit/build only";
  if (inv.backend_native && inv.unchecked)
    return "`--backend native` requires the checked build (it consumes the typed HIR); drop `--unchecked`";
  if (inv.native_report_json && !admits(cmd, kNativeReportJson))
    return "`--native-report-json` applies to emit/build only";
  if (inv.native_report_json && !inv.backend_native) return "`--native-report-json` requires `--backend native`";
  if (inv.native_report_json && python_target) return "`--native-report-json` applies to Rust targets only";
  // Tests the text, not backend_native, so that `--backend boxed` is refused for python as well.
  if (inv.backend_text && python_target) return "`--backend` applies to Rust targets; drop it for `--target python`";
  if (inv.locked) {
    bool single = inv.words.size() == 1 && admits(cmd, kLocked);
    bool observe = words_are(inv.words, {"compiler", "observe"});
    // The operands of && run from left to right, so the disk is probed only for `test` with one
    // operand and a given root.
    bool test_with_package_root = inv.words.size() == 2 && cmd == "test" && inv.root && probe(*inv.root);
    if (!single && !observe && !test_with_package_root)
      return "`--locked` applies only to package-mode check/run/emit/build/test/doc/bench/dev";
  }
  // Stands before the general rule so that a `build` without `--run` is told which flag it lacks.
  if (has_program_args && is_build && !inv.run) return "`--` program args require `build --run`";
  if (has_program_args && !admits(cmd, kProgramArgs))
    return "`--` program args apply to `run`, `test`, and `build --run` only";
  if (cmd == "dravik") {
    // Lists the fields one by one, so a new flag must be added here as well or `dravik` will let
    // it through.
    bool other_flag = inv.language_given || inv.types || inv.release || inv.run || inv.unchecked ||
                      inv.experimental || inv.locked || inv.check || inv.exports_json || inv.verbose ||
                      inv.version || inv.root || inv.out_dir || inv.native_report_json || inv.layer_text ||
                      inv.port || inv.from || inv.to || inv.path || inv.profile_text || inv.format_text ||
                      inv.backend_text || inv.target;
    // The separator is tested by itself because a bare `--` with nothing after it leaves
    // program_args empty.
    if (other_flag || (inv.json && !words_are(inv.words, {"dravik", "info"})) || inv.separator)
      return "`dravik` accepts only `run <file>` or `info --json`";
  }
  // Flags a command would read nothing from are refused rather than
  // dropped: a user who writes them expects them to do something. Only
  // `compiler observe` of the `compiler` forms reads a root and writes. A
  // word that is no command is left to dispatch, which names it as such.
  if (find_command(cmd)) {
    const bool observe = inv.words.size() >= 2 && cmd == "compiler" && inv.words[1] == "observe";
    // Verbose together with `--version` passes for any command.
    if (inv.verbose && !inv.version && !admits(cmd, kVerbose))
      return "`--verbose` (`-v`) applies to `version` only; a program's own flags go after `--`";
    if (inv.root && !observe && !admits(cmd, kRoot))
      return "`--root` does not apply to `" + std::string(cmd) + "`";
    if (inv.out_dir && !observe && !admits(cmd, kOutDir))
      return "`--out-dir` applies to `emit`, `build`, `dev`, `doc`, and `compiler observe` only";
    // The package commands that read a manifest say themselves why they do
    // not take a line.
    if (inv.language_given && reads_no_source(inv)) {
      // Names the `compiler` form along with its second word, as in `compiler compare`, since one
      // form of that command does take a language line.
      const std::string form = cmd == "compiler" && inv.words.size() >= 2 ? "compiler " + inv.words[1] : std::string(cmd);
      return "`--language-version` does not apply to `" + form + "`";
    }
  }
  // A command word that is no command is left to dispatch, which names it.
  if (find_command(cmd) || cmd.starts_with("-"))
    if (std::optional<std::string> message = unknown_flag(inv)) return message;
  return std::nullopt;
}

}  // namespace

// The passes depend on their order: the program's arguments leave the list before any flag is
// looked for, and the rules run only when the fields are filled.
std::variant<Invocation, UsageError> parse_command_line(std::vector<std::string> args, FileProbe probe) {
  Invocation inv;
  std::vector<std::string>& words = inv.words;
  words = std::move(args);

  // Everything after the first `--` belongs to the program.
  auto sep = std::find(words.begin(), words.end(), "--");
  // Only the first `--` splits: `run a.x -- b -- c` gives the program `b -- c`. The words are
  // moved out before the erase, which would otherwise destroy them.
  if (sep != words.end()) {
    inv.separator = true;
    inv.program_args.assign(std::make_move_iterator(sep + 1), std::make_move_iterator(words.end()));
    words.erase(sep, words.end());
  }

  // The language line: every occurrence is read, the last one wins.
  static constexpr std::string_view kLang = kLanguageFlag;
  for (size_t i = 0; i < words.size();) {
    std::optional<std::string> value;
    if (words[i] == kLang) {
      // A flag at the very end has no word after it and is read as an empty value. The std::min
      // below then keeps the erase inside the list: at index 2 of 3 words it stops at 3, not 4.
      value = i + 1 < words.size() ? words[i + 1] : std::string();
      words.erase(words.begin() + static_cast<ptrdiff_t>(i),
                  words.begin() + static_cast<ptrdiff_t>(std::min(i + 2, words.size())));
    } else if (words[i].size() > kLang.size() && words[i].starts_with(kLang) && words[i][kLang.size()] == '=') {
      value = words[i].substr(kLang.size() + 1);
      words.erase(words.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
      continue;
    }
    // Validated on each turn, so an unknown line is an error even when a later occurrence names a
    // known one.
    auto line = syntax::parse_selectable(*value);
    if (!line) {
      std::string known;
      // Builds the list by counting through the enumerators, so they must stay consecutive from
      // V5_1 to CURRENT.
      for (auto v = static_cast<uint8_t>(LangVersion::V5_1); v <= static_cast<uint8_t>(syntax::CURRENT); ++v) {
        if (!known.empty()) known += ", ";
        known += syntax::as_str(static_cast<LangVersion>(v));
      }
      return UsageError{"invalid --language-version `" + *value + "` (the lines this toolchain knows: " + known +
                        ")"};
    }
    inv.language = *line;
    // Records that the user wrote the flag, which language alone cannot show when the value equals
    // the default.
    inv.language_given = *line;
  }

  if (!words.empty() && words[0] == "check-corpus" && inv.language_given)
    return UsageError{"`check-corpus` does not take --language-version yet"};

  // Boolean flags: only the first occurrence of each is a flag.
  for (const BoolFlag& flag : kBoolFlags) {
    auto it = std::find(words.begin(), words.end(), flag.name);
    if (it == words.end()) continue;
    words.erase(it);
    inv.*flag.field = true;
  }

  // Value flags, in their fixed order; four are validated as soon as read.
  for (const ValueFlagSpec& flag : kValueFlags) {
    ValueFlag taken = take_value_flag(words, flag.name);
    if (taken.missing_value) return UsageError{diag::str_cat({"`", flag.name, "` requires a value"})};
    // An absent flag stores nullopt here, and the validation below is skipped.
    inv.*flag.field = std::move(taken.value);
    const std::optional<std::string>& v = inv.*flag.field;
    if (!v) continue;
    if (flag.name == "--layer") {
      if (*v == "semantic") inv.layer = Layer::Semantic;
      else if (*v == "generated-source") inv.layer = Layer::GeneratedSource;
      else if (*v == "provenance") inv.layer = Layer::Provenance;
      else if (*v == "native-binary") inv.layer = Layer::NativeBinary;
      else
        return UsageError{backquoted_list_error(
            "--layer", *v, "`semantic`, `generated-source`, `provenance`, or `native-binary`")};
    } else if (flag.name == "--profile") {
      // The written text stays in profile_text beside the parsed value, which lets the `dravik`
      // rule see that the flag was given.
      inv.profile = profile::parse_check_profile(*v);
      if (!inv.profile)
        return UsageError{backquoted_list_error("--profile", *v, "`agent-pack`, `test-profile`, or `bootstrap`")};
    } else if (flag.name == "--format") {
      if (*v != "human" && *v != "json")
        return UsageError{backquoted_list_error("--format", *v, "`human` or `json`")};
      inv.format_json = *v == "json";
    } else if (flag.name == "--backend") {
      if (*v != "boxed" && *v != "native")
        return UsageError{backquoted_list_error("--backend", *v, "`boxed` or `native`")};
      // Both `--backend boxed` and no flag at all leave this false; only backend_text tells them
      // apart.
      inv.backend_native = *v == "native";
    }
  }

  // The target's meaning depends on the command word.
  if (inv.command() == "emit") {
    // The command is read only now that recognised flags are erased, so in `--release build` the
    // command is `build`.
    inv.emit_python = inv.target && *inv.target == "python";
  } else if (inv.command() == "build") {
    // Default stands both for no `--target` and for an unknown name, and check_rules rejects the
    // latter.
    inv.build_target = BuildTarget::Default;
    if (inv.target)
      if (std::optional<BuildTarget> named = build_target_named(*inv.target)) inv.build_target = named;
  }

  if (auto message = check_rules(inv, probe)) return UsageError{std::move(*message)};
  return inv;
}

}  // namespace quarn::cli
