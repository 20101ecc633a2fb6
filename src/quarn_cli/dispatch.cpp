// Dispatch of a parsed invocation to its command function.
#include "quarn_cli/dispatch.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "quarn_cli/build_command.h"
#include "quarn_driver/check_report.h"
#include "quarn_driver/dev_server.h"
#include "quarn_cli/command_line.h"
#include "quarn_corpus/check_corpus.h"
#include "quarn_cli/commands.h"
#include "quarn_dravik/dravik.h"
#include "quarn_cli/emit_command.h"
#include "quarn_tools/fmt_command.h"
#include "quarn_lsp/server.h"
#include "quarn_cli/info_commands.h"
#include "quarn_cli/observation_commands.h"
#include "quarn_driver/output.h"
#include "quarn_cli/package_commands.h"
#include "quarn_driver/package_target.h"
#include "quarn_cli/parse_command.h"
#include "quarn_profile/profile_check.h"
#include "quarn_cli/python_target.h"
#include "quarn_cli/run_command.h"
#include "quarn_tools/doc_command.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_cli/storage_command.h"

namespace quarn::cli {

using namespace driver;

namespace {

// A handler's answer when its form does not apply after all.
constexpr int kNoForm = -1;

// One row of the command table. The word counts are inclusive and count the command word itself,
// so 1 to 2 admits `check` and `check main.qrn`. `types` says whether the form accepts `--types`,
// and an empty `sub` means that the second word is not compared.
struct Form {
  std::string_view word;
  std::string_view sub;
  size_t min_words;
  size_t max_words;
  bool types;
  // Gives the exit status, or kNoForm to let dispatch go on to the next rows.
  int (*handler)(const Invocation& inv, const Form& form);

  // Reads w[0] unchecked, so the invocation must have at least one word; run_driver sees to that.
  // A row with a `sub` needs a min_words of 2 or more, since the size test is what guards w[1].
  bool matches(const Invocation& inv) const {
    const std::vector<std::string>& w = inv.words;
    return w[0] == word && w.size() >= min_words && w.size() <= max_words && (sub.empty() || w[1] == sub);
  }
};

// ---------------------------------------------------------------- handlers

// Without an entry each works on the package at `--root`.
std::optional<PackageTarget> load_for(const Invocation& inv) {
  // The last argument is false because only check_form, for the bootstrap profile, admits a
  // package with a build that is not deterministic.
  return load_package_target(inv.root, inv.language_given, inv.locked, false);
}

// Each rebuild loads the package again as the command first did.
int dev_form(const Invocation& inv, const Form&) {
  auto target = load_for(inv);
  if (!target) return 1;
  // The callback holds `inv` by reference, so the invocation must outlive the server; it does,
  // because run_driver keeps it until dispatch has returned.
  return dev_package_target(*target, inv.out_dir, inv.port, [&inv] { return load_for(inv); });
}

// Chooses among four checks in this order: the package, an entry with a profile, an entry of a
// package, and a plain unit.
int check_form(const Invocation& inv, const Form&) {
  if (inv.words.size() == 1) {
    // Only the bootstrap profile loads a package whose build is not
    // deterministic: it reports that as one of its findings.
    const bool bootstrap = inv.profile == profile::CheckProfile::Bootstrap;
    auto target = load_package_target(inv.root, inv.language_given, inv.locked, bootstrap);
    if (!target) return 1;
    return inv.profile ? profile::check_package_target_with_profile(*target, *inv.profile, inv.format_json)
                       : check_package_target(*target, inv.format_json, inv.exports_json);
  }
  // Tested before the manifest probe, so an entry with a profile is checked as a unit even when
  // `--root` names a package.
  if (inv.profile) return profile::check_unit_with_profile(inv.words[1], inv.root, inv.language, *inv.profile, inv.format_json);
  // An entry of the package at `--root` is checked with the package's
  // manifest and dependencies, as `test` and the editor check it.
  if (inv.root && probe_manifest_file(*inv.root)) {
    auto target = load_package_entry_target(inv.words[1], *inv.root, inv.language_given, inv.locked, "package entry",
                                            "check");
    return target ? check_package_target(*target, inv.format_json, inv.exports_json) : 1;
  }
  return check_unit(inv.words[1], inv.root, inv.language, inv.format_json, inv.exports_json);
}

// The package itself, an entry inside a package, or a lone entry file, decided by the number of
// words and then by whether `--root` holds a manifest.
int run_form(const Invocation& inv, const Form&) {
  if (inv.words.size() == 1) {
    auto target = load_for(inv);
    return target ? run_package_target(*target, inv.unchecked, inv.program_args) : 1;
  }
  // An entry of the package at `--root` reads the package's dependencies,
  // and runs, as any entry named on the command line, without the
  // package's file capabilities.
  if (inv.root && probe_manifest_file(*inv.root)) {
    auto target = load_package_entry_target(inv.words[1], *inv.root, inv.language_given, inv.locked, "package entry",
                                            "run");
    // The trailing false is what withholds the file capabilities; the package form above leaves
    // that parameter at its default.
    return target ? run_package_target(*target, inv.unchecked, inv.program_args, false) : 1;
  }
  return run_entry(inv.words[1], inv.root, inv.language, inv.unchecked, inv.program_args);
}

// Unlike check_form and run_form this makes no manifest probe of its own: it hands the root, both
// language values and the lock flag to test_selected_entry.
int test_form(const Invocation& inv, const Form&) {
  if (inv.words.size() == 1) {
    auto target = load_for(inv);
    return target ? test_package_target(*target, inv.program_args) : 1;
  }
  return test_selected_entry(inv.words[1], inv.root, inv.language_given, inv.language, inv.locked,
                             inv.program_args);
}

// An entry is benchmarked with the root and language alone; the lock flag reaches only the package
// form, through load_for.
int bench_form(const Invocation& inv, const Form&) {
  if (inv.words.size() == 1) {
    auto target = load_for(inv);
    return target ? bench_package_target(*target, inv.json) : 1;
  }
  return bench_entry(inv.words[1], inv.root, inv.language, inv.json);
}

// The package form gets the language only as it was given on the command line, the entry form the
// language in effect.
int fmt_form(const Invocation& inv, const Form&) {
  if (inv.words.size() == 1) return tools::fmt::fmt_package(inv.root, inv.language_given, inv.check);
  return tools::fmt::fmt_entry(inv.words[1], inv.root, inv.language, inv.check);
}

// The package is loaded before the missing out-dir is reported.
int doc_form(const Invocation& inv, const Form&) {
  auto target = load_for(inv);
  if (!target) return 1;
  if (!inv.out_dir) {
    report_usage_error("`doc` requires --out-dir <dir>");
    return 1;
  }
  return tools::doc_package_target(*target, *inv.out_dir);
}

// The entry of a refactor command, when given, is its last word.
std::optional<std::string> refactor_entry(const Invocation& inv, size_t words_without) {
  // `words_without` counts everything before the optional entry. For rename it is 4, so a fifth
  // word is the entry and four words mean none.
  if (inv.words.size() > words_without) return inv.words.back();
  return std::nullopt;
}

// Reads words 2 and 3 without a test, so its row in commands.def must ask for at least four words.
int rename_form(const Invocation& inv, const Form&) {
  return tools::refactor_rename(inv.root, inv.language_given, inv.words[2], inv.words[3], refactor_entry(inv, 4),
                                       inv.language);
}

int organize_imports_form(const Invocation& inv, const Form&) {
  return tools::refactor_organize_imports(inv.root, inv.language_given, refactor_entry(inv, 2), inv.language);
}

int match_cases_form(const Invocation& inv, const Form&) {
  return tools::refactor_add_missing_match_cases(inv.root, inv.language_given, refactor_entry(inv, 2),
                                                        inv.language);
}

// Here the file is required: words[2] is read directly, and the row's min_words has to be 3 or
// more.
int derive_json_form(const Invocation& inv, const Form&) {
  return tools::refactor_derive_json(inv.root, inv.words[2], inv.language);
}

int lsp_form(const Invocation& inv, const Form&) { return lsp::lsp_stdio(inv.language, inv.root); }

// The report session, prepared before dispatch, reaches the front end here.
build::NativeReportSession* report_session = nullptr;

// Reads the global session pointer, which run_driver sets just before dispatch and clears right
// after; at any other time the flags carry null.
FrontEndFlags front_end_flags(const Invocation& inv) { return {inv.unchecked, inv.backend_native, report_session}; }

// Python output is settled first and takes no front end flags, only `unchecked`; the remaining two
// branches emit a package or a single entry with the full flags.
int emit_form(const Invocation& inv, const Form&) {
  if (inv.emit_python) {
    if (inv.words.size() > 1) return emit_python_entry(inv.words[1], inv.root, inv.out_dir, inv.language, inv.unchecked);
    auto target = load_for(inv);
    return target ? emit_python_package(*target, inv.out_dir, inv.unchecked) : 1;
  }
  if (inv.words.size() == 1) {
    auto target = load_for(inv);
    return target ? emit_package_target(*target, inv.out_dir, front_end_flags(inv)) : 1;
  }
  return emit_entry(inv.words[1], inv.root, inv.out_dir, inv.language, front_end_flags(inv));
}

int build_form(const Invocation& inv, const Form&) {
  // The fields are filled by position, so their order must follow BuildFlags. Of the backend text
  // only its presence is passed on, and a build target that was not given becomes Default.
  BuildFlags flags{inv.out_dir,
                   inv.release,
                   inv.run,
                   inv.experimental,
                   inv.backend_text.has_value(),
                   inv.build_target.value_or(BuildTarget::Default),
                   inv.program_args};
  if (inv.words.size() == 1) {
    auto target = load_for(inv);
    return target ? build_package_target(*target, flags, front_end_flags(inv)) : 1;
  }
  return build_entry(inv.words[1], inv.root, inv.language, flags, front_end_flags(inv));
}

// Parsing and dumping share one function; the boolean alone selects the dump.
int parse_form(const Invocation& inv, const Form&) { return parse_file(inv.words[1], false, inv.language); }
int dump_ast_form(const Invocation& inv, const Form&) { return parse_file(inv.words[1], true, inv.language); }

int dravik_run_form(const Invocation& inv, const Form&) { return dravik::run_program(inv.words[2]); }
// Without `--json` this form declines, and dispatch goes on to the later rows; if none of them
// takes it, the user gets a usage error.
int dravik_info_form(const Invocation& inv, const Form&) { return inv.json ? dravik::info_json() : kNoForm; }

int init_form(const Invocation& inv, const Form&) { return init_package(inv.root, inv.language_given, inv.target); }
int lock_form(const Invocation& inv, const Form&) { return write_package_lock(inv.root, inv.language_given); }
// Whether `inv.path` is set decides between the local and the registry syntax in
// add_package_dependency.
int add_form(const Invocation& inv, const Form&) {
  return add_package_dependency(inv.root, inv.language_given, inv.words[1], inv.path);
}
// Fetch and vendor pass the same arguments and differ only in the mode.
int fetch_form(const Invocation& inv, const Form&) {
  return registry_package(inv.root, inv.language_given, inv.from, RegistryMode::Fetch);
}
int vendor_form(const Invocation& inv, const Form&) {
  return registry_package(inv.root, inv.language_given, inv.from, RegistryMode::Vendor);
}
int migrate_form(const Invocation& inv, const Form&) {
  std::optional<std::string> entry;
  // An entry is passed only when a second word was given; otherwise the target is left to the
  // root.
  if (inv.words.size() == 2) entry = inv.words[1];
  return migrate_package_or_entry(inv.root, inv.language_given, inv.from, inv.to, entry);
}

int check_corpus_form(const Invocation&, const Form&) { return corpus::check_corpus(); }

int explain_form(const Invocation& inv, const Form&) { return explain_diagnostic(inv.words[1], inv.json); }

int version_form(const Invocation& inv, const Form&) { return print_version(inv.verbose, inv.language); }
int help_form(const Invocation&, const Form&) { return print_usage(); }
int license_form(const Invocation&, const Form&) { return print_license(); }
int notice_form(const Invocation&, const Form&) { return print_notice(); }
int compiler_observe_form(const Invocation& inv, const Form&) {
  std::optional<std::string> entry;
  // The command and its sub-word take the first two places, so an entry can only be the third
  // word.
  if (inv.words.size() == 3) entry = inv.words[2];
  return compiler_observe(entry, inv.root, inv.language_given, inv.language, inv.locked, inv.out_dir);
}
int compiler_validate_form(const Invocation& inv, const Form&) { return compiler_validate_observation(inv.words[2]); }
int compiler_compare_form(const Invocation& inv, const Form&) {
  return compiler_compare(inv.words[2], inv.words[3], inv.layer);
}
// Uses the matched row instead of the invocation. Each `sub` other than "status" leads to the
// cleaning command, so a new storage row needs its own case here.
int storage_form(const Invocation&, const Form& form) {
  return form.sub == "status" ? storage_status_command() : storage_clean_command();
}

// Built by expanding each QUARN_FORM line of commands.def into a Form, so the handlers named there
// must be declared above this point. The order of the lines counts, because dispatch tries the
// rows from first to last.
constexpr Form kForms[] = {
#define QUARN_FORM(word, sub, min_words, max_words, types, handler) \
  Form{word, sub, min_words, max_words, types, handler},
#include "quarn_cli/commands.def"
#undef QUARN_FORM
};

// Words after the entry file of a command that runs the program: most
// likely the program's own arguments, which go after `--`.
std::optional<std::string> stray_words(const Invocation& inv) {
  const std::string_view cmd = inv.command();
  // Word 0 is the command and word 1 the entry, so fewer than three words leave nothing stray.
  // Commands that do not admit program arguments get the general message instead.
  if (inv.words.size() < 3 || !admits(cmd, kProgramArgs)) return std::nullopt;
  const auto stray = std::span(inv.words).subspan(2);
  // A flag given twice stays a word: that is no program argument.
  if (std::any_of(stray.begin(), stray.end(), [](const std::string& w) { return w.starts_with("-"); }))
    return std::nullopt;
  // When all the extra words are source files, the user more likely meant several entries than
  // arguments: `run a.qrn b.qrn` is answered with the advice to run each by itself.
  if (std::all_of(stray.begin(), stray.end(), [](const std::string& w) { return w.ends_with(".qrn"); }))
    return "`" + std::string(cmd) + "` takes one entry file; give each file a `quarn " + std::string(cmd) +
           "` of its own";
  // Builds a command line the user can copy: `run main.qrn x y` gives `quarn run main.qrn -- x y`.
  std::string example = "quarn " + std::string(cmd) + " " + inv.words[1];
  // Build runs the program only with `--run`, so the example shows that too, with the out-dir that
  // was given or a placeholder.
  if (cmd == "build") example += " --out-dir " + inv.out_dir.value_or("<dir>") + " --run";
  example += " --";
  for (const std::string& word : stray) example += " " + word;
  return "`" + std::string(cmd) + "` takes one entry file; the program's own arguments go after `--`" +
         (cmd == "build" ? std::string(", with `--run`") : std::string()) + " (`" + example + "`)";
}

// Runs the first matching form that does not decline and returns its status; when none is left it
// reports the most specific usage error it can and returns 1.
int dispatch(const Invocation& inv) {
  const std::string_view cmd = inv.command();

  // Checked before any handler runs, so `--types` on a form that does not take it is refused
  // before the command has done anything.
  if (inv.types && std::none_of(std::begin(kForms), std::end(kForms),
                                [&](const Form& form) { return form.types && form.matches(inv); })) {
    report_usage_error("`--types` applies to `check` only (got `" + std::string(cmd) + "`)");
    return 1;
  }

  for (const Form& form : kForms) {
    if (!form.matches(inv)) continue;
    int status = form.handler(inv, form);
    // A form that declines is passed over like one that did not match.
    if (status != kNoForm) return status;
  }

  // Three answers, from the most helpful down: stray program arguments, a known command with the
  // wrong words, and a word that is no known command.
  const CommandWord* command = find_command(cmd);
  if (std::optional<std::string> stray = stray_words(inv))
    report_usage_error(*stray);
  else if (command && command->known)
    report_usage_error("wrong arguments for `" + std::string(cmd) + "`");
  else
    report_usage_error("unknown command `" + std::string(cmd) + "`");
  return 1;
}

// An out-dir that names a file, or lies under one, cannot become the
// directory the command writes: said before anything is built.
std::optional<std::string> out_dir_problem(const std::string& out_dir) {
  namespace fs = std::filesystem;
  // Grows by one part per round: for `out/gen/x` it is `out`, then `out/gen`, then `out/gen/x`, so
  // the first obstacle on the way is the one named.
  fs::path prefix;
  for (const fs::path& part : fs::path(out_dir)) {
    prefix /= part;
    std::error_code ec;
    const fs::file_status st = fs::status(prefix, ec);
    // What lies below a missing prefix cannot exist either, so the walk ends without a complaint.
    // A prefix whose status cannot be read ends it too, and is left to the command itself.
    if (ec || !fs::exists(st)) return std::nullopt;
    if (fs::is_directory(st)) continue;
    const std::string kind = fs::is_regular_file(st) ? "a file" : "something other than a directory";
    // Tells the out-dir itself from a parent: with a regular file `out/log`, `--out-dir out/log`
    // names a file while `--out-dir out/log/gen` lies under one.
    if (prefix == fs::path(out_dir))
      return "`--out-dir " + out_dir + "` names " + kind + "; it must name a directory (one that does not exist "
             "yet is created)";
    return "`--out-dir " + out_dir + "` lies under `" + prefix.string() + "`, which is " + kind +
           "; it must name a directory (one that does not exist yet is created)";
  }
  return std::nullopt;
}

}  // namespace

// Parses the arguments, settles `--version` and the out-dir, prepares the optional native report,
// dispatches, and installs the report last. Returns the exit status of the process, with 1 for
// each failure found here.
int run_driver(std::vector<std::string> args) {
  auto parsed = parse_command_line(std::move(args));
  if (auto* err = std::get_if<UsageError>(&parsed)) {
    report_usage_error(err->message);
    return 1;
  }
  // A reference into `parsed`, which therefore has to live until the command is done.
  const Invocation& inv = std::get<Invocation>(parsed);
  if (inv.version) {
    const int status = print_version(inv.verbose, inv.language);
    // Output that could not be delivered turns a successful status into 1.
    return finish_stdout() ? status : 1;
  }
  // Without words only the usage text is printed, so the out-dir does not matter then.
  if (inv.out_dir && !inv.words.empty())
    if (std::optional<std::string> problem = out_dir_problem(*inv.out_dir)) {
      report_error(*problem);
      return 1;
    }
  std::optional<build::NativeReportSession> session;
  if (inv.native_report_json) {
    // Prepared before the command runs, so an unusable report path is reported before any work is
    // spent.
    auto prepared = build::NativeReportSession::prepare(*inv.native_report_json, inv.out_dir);
    if (const std::string* message = std::get_if<std::string>(&prepared)) {
      report_error("cannot use native report path: " + *message);
      return 1;
    }
    session.emplace(std::move(std::get<build::NativeReportSession>(prepared)));
  }
  // Points into the local `session`, so it is taken only after the session has been moved into its
  // final place, and it is cleared after dispatch so that it cannot dangle once this function
  // returns.
  report_session = session ? &*session : nullptr;
  const int status = inv.words.empty() ? print_usage() : dispatch(inv);
  report_session = nullptr;
  // The report is installed only for a command whose output all arrived.
  if (!finish_stdout()) return 1;
  // A failed command returns its own status and leaves the report unfinished; without a session
  // there is nothing more to do.
  if (status != 0 || !session) return status;
  // The command has succeeded by now, yet a report that cannot be written still makes the whole
  // run fail.
  if (std::optional<std::string> failed = session->finish()) {
    report_error("cannot write native lowering report: " + *failed);
    return 1;
  }
  return 0;
}

}  // namespace quarn::cli
