// Dispatch of a parsed invocation to its command function.
#include "quarn_cli/dispatch.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "quarn_cli/check_command.h"
#include "quarn_cli/command_line.h"
#include "quarn_cli/info_commands.h"
#include "quarn_cli/output.h"
#include "quarn_diag/str_cat.h"
#include "quarn_cli/parse_command.h"

namespace quarn::cli {

namespace {

void report_usage_error(std::string_view message) {
  std::string text = "quarn: ";
  text += message;
  text += "\n\n";
  text += usage_text();
  text += "\n";
  write_err(text);
}

// Commands whose subsystem this build does not contain yet say so plainly.
int not_built(std::string_view what) {
  report_error(diag::str_cat({"`", what, "` is not available in this build yet"}));
  return 1;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// The command words that exist but were given the wrong arguments.
constexpr std::string_view kKnownCommands[] = {
    "run",      "fmt",    "lsp",     "add",     "doc",     "emit",     "test",     "init",    "lock",
    "help",     "parse",  "check",   "build",   "fetch",   "bench",    "vendor",   "dravik",  "notice",
    "migrate",  "explain", "version", "license", "dump-ast", "refactor", "check-corpus"};

int dispatch(const Invocation& inv) {
  const std::vector<std::string>& w = inv.words;
  const size_t n = w.size();
  const std::string_view cmd = inv.command();
  auto is = [&](std::initializer_list<std::string_view> words) {
    return n == words.size() && std::equal(w.begin(), w.end(), words.begin());
  };

  // Rows that accept --types; with --types nothing else may follow.
  bool typed_row = (cmd == "check" && n <= 2) || ((cmd == "parse" || cmd == "dump-ast") && n == 2) ||
                   (cmd == "compiler" && ((n >= 2 && n <= 3 && w[1] == "observe") ||
                                          (n == 3 && w[1] == "validate") || (n == 4 && w[1] == "compare")));
  if (inv.types && !typed_row) {
    report_usage_error("`--types` applies to `check` only (got `" + std::string(cmd) + "`)");
    return 1;
  }

  if (cmd == "check" && n == 2 && !inv.profile)
    return check_unit(w[1], inv.root, inv.language, inv.format_json, inv.exports_json);
  if (cmd == "check" && n == 2) return not_built("check --profile");
  if (cmd == "check" && n == 1) return not_built("check");
  if (cmd == "parse" && n == 2) return parse_file(w[1], false, inv.language);
  if (cmd == "dump-ast" && n == 2) return parse_file(w[1], true, inv.language);
  if (cmd == "compiler" && n >= 2) {
    if ((w[1] == "observe" && n <= 3) || (w[1] == "validate" && n == 3) || (w[1] == "compare" && n == 4))
      return not_built("compiler " + w[1]);
  }
  if (is_one_of(cmd, {"run", "test", "bench", "emit", "build", "fmt", "migrate"}) && n <= 2) return not_built(cmd);
  if (is_one_of(cmd, {"dev", "doc", "lsp", "init", "lock", "fetch", "vendor"}) && n == 1) return not_built(cmd);
  if (cmd == "add" && n == 2) return not_built(cmd);
  if (cmd == "refactor" && n >= 2) {
    const std::string& sub = w[1];
    if ((sub == "rename" && (n == 4 || n == 5)) || (sub == "organize-imports" && n <= 3) ||
        (sub == "add-missing-match-cases" && n <= 3) || (sub == "derive-json" && n == 3))
      return not_built("refactor " + sub);
  }
  if (is({"storage", "status"}) || is({"storage", "clean"})) return not_built("storage " + w[1]);
  if (cmd == "dravik" && ((n == 3 && w[1] == "run") || (is({"dravik", "info"}) && inv.json)))
    return not_built("dravik " + w[1]);
  if (is({"check-corpus"})) return not_built(cmd);
  if (cmd == "explain" && n == 2) return explain_diagnostic(w[1], inv.json);
  if (is({"version"})) {
    print_version(inv.verbose, inv.language);
    return 0;
  }
  if (is({"help"})) {
    print_usage();
    return 0;
  }
  if (is({"license"})) return print_license();
  if (is({"notice"})) return print_notice();

  if (std::find(std::begin(kKnownCommands), std::end(kKnownCommands), cmd) != std::end(kKnownCommands))
    report_usage_error("wrong arguments for `" + std::string(cmd) + "`");
  else
    report_usage_error("unknown command `" + std::string(cmd) + "`");
  return 1;
}

}  // namespace

int run_driver(std::vector<std::string> args) {
  auto parsed = parse_command_line(std::move(args));
  if (auto* err = std::get_if<UsageError>(&parsed)) {
    report_usage_error(err->message);
    return 1;
  }
  const Invocation& inv = std::get<Invocation>(parsed);
  if (inv.version) {
    print_version(inv.verbose, inv.language);
    return 0;
  }
  if (inv.words.empty()) {
    print_usage();
    return 0;
  }
  return dispatch(inv);
}

}  // namespace quarn::cli
