// Running a usage profile over an entry file or a package, and its reports.
#include "quarn_cli/profile/profile_check.h"

#include <algorithm>
#include <unordered_set>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_cli/entry_path.h"
#include "quarn_cli/check_gate.h"
#include "quarn_cli/keep_until_exit.h"
#include "quarn_cli/output.h"
#include "quarn_cli/package_provider.h"
#include "quarn_cli/package_target.h"
#include "quarn_cli/profile/lsp_quick_fix.h"
#include "quarn_diag/render.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::cli {

namespace profile {

namespace {

// Joins the diagnostics of a resolved program with the findings of one usage profile and reports
// them as text or JSON. Both entry points resolve their input, add the bootstrap rows that depend
// on how the program was given, and hand over to `check_resolved_unit_with_profile`. That function
// takes the resolver's diagnostics out of the unit, type-checks when they hold no error, collects
// the profile's rows, drops duplicates, then prints and counts. Spans are rendered against the
// unit's source map, so the unit has to outlive the printing.
void push_number(std::string& out, uint64_t n) { out += std::to_string(n); }

// The machine-applicable edit that writes `replacement` over the primary span.
void push_fix(std::string& out, const diag::Diagnostic& d, const std::string& replacement,
              const diag::SourceMap& map) {
  // The edit gives one range twice: as line and column of both ends, and as the raw span offsets
  // `lo` and `hi`. Only the primary span counts; other labels of the diagnostic do not widen the
  // edit.
  const diag::Span span = d.primary.span;
  const diag::SourceFile& file = map.file(span.file);
  const diag::LineCol start = file.line_col(span.lo);
  const diag::LineCol end = file.line_col(span.hi);
  out += "{\"applicability\":\"machine-applicable\",\"description\":";
  diag::push_json_string(out, "Replace with `" + replacement + "`");
  out += ",\"edit\":{\"file\":";
  diag::push_json_string(out, file.name());
  out += ",\"line\":";
  push_number(out, start.line);
  out += ",\"col\":";
  push_number(out, start.col);
  out += ",\"endLine\":";
  push_number(out, end.line);
  out += ",\"endCol\":";
  push_number(out, end.col);
  out += ",\"lo\":";
  push_number(out, span.lo);
  out += ",\"hi\":";
  push_number(out, span.hi);
  out += ",\"replacement\":";
  diag::push_json_string(out, replacement);
  out += "}}";
}

// The place of the entry module's program, the anchor of the rows about the
// unit as a whole; a zero span in file 0 when no module is the entry.
diag::Span entry_anchor(const resolve::ResolveOutput& unit) {
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.is_entry) return m.program.span;
  return diag::Span{};
}

}  // namespace

std::string render_profile_diagnostic(CheckProfile profile, const ProfileDiagnostic& row, const diag::SourceMap& map,
                                      bool format_json) {
  std::string out;
  if (!format_json) {
    out += "profile[";
    out += profile_name(profile);
    out += "]\n";
    out += diag::render(row.diagnostic, map);
    return out;
  }
  out += "{\"schema\":\"quarn.profile-diagnostic/v1\",\"profile\":";
  diag::push_json_string(out, profile_name(profile));
  out += ",\"rule\":";
  // Rows taken over from the resolver or the type checker carry no rule and get null, so the key
  // is present in every object.
  if (row.rule)
    diag::push_json_string(out, *row.rule);
  else
    out += "null";
  out += ",\"diagnostic\":";
  out += diag::render_json(row.diagnostic, map);
  out += ",\"fix\":";
  if (std::optional<std::string> replacement = lsp_diagnostic_replacement(row.diagnostic))
    push_fix(out, row.diagnostic, *replacement, map);
  else
    out += "null";
  out += "}";
  return out;
}

std::string render_summary(CheckProfile profile, syntax::LangVersion language,
                           const std::vector<ProfileDiagnostic>& rows) {
  // Errors alone decide the status. Three rows with one error give fail, diagnosticCount 3 and
  // errorCount 1; two warnings and nothing else give pass, 2 and 0.
  size_t errors = 0;
  for (const ProfileDiagnostic& r : rows)
    if (r.diagnostic.severity == diag::Severity::Error) ++errors;
  std::string out = "{\"schema\":\"quarn.profile-check/v1\",\"profile\":\"";
  out += profile_name(profile);
  out += "\",\"language\":\"quarn-";
  out += syntax::as_str(language);
  out += "\",\"status\":\"";
  out += errors == 0 ? "pass" : "fail";
  out += "\",\"diagnosticCount\":";
  push_number(out, rows.size());
  out += ",\"errorCount\":";
  push_number(out, errors);
  out += "}";
  return out;
}

// Keeps the first of several equal rows and leaves the order of the others unchanged. Severity and
// notes are not compared, so rows that differ only there count as equal.
void remove_duplicates(std::vector<ProfileDiagnostic>& rows) {
  // One pass over the rows with a set of the indices kept so far, hashed and
  // compared on the identifying fields only.
  struct Hash {
    // The set stores bare indices, so both functors need the vector to reach the row behind an
    // index at the time of the call.
    const std::vector<ProfileDiagnostic>* rows;
    size_t operator()(size_t i) const {
      const diag::Diagnostic& d = (*rows)[i].diagnostic;
      size_t h = std::hash<std::string_view>{}(d.code.text);
      h = h * 31 + std::hash<std::string>{}(d.message);
      h = h * 31 + std::hash<diag::Span>{}(d.primary.span);
      const std::optional<std::string_view>& rule = (*rows)[i].rule;
      return h * 31 + (rule ? std::hash<std::string_view>{}(*rule) : 0);
    }
  };
  struct Same {
    // Rows that are equal here must also hash alike, so a field added to the hash has to be
    // compared here too.
    const std::vector<ProfileDiagnostic>* rows;
    bool operator()(size_t a, size_t b) const {
      const ProfileDiagnostic& x = (*rows)[a];
      const ProfileDiagnostic& y = (*rows)[b];
      return x.diagnostic.code == y.diagnostic.code && x.diagnostic.message == y.diagnostic.message &&
             x.diagnostic.primary.span == y.diagnostic.primary.span && x.rule == y.rule;
    }
  };
  std::unordered_set<size_t, Hash, Same> seen(rows.size(), Hash{&rows}, Same{&rows});
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The candidate must be in its slot before the insert, which reads `rows[kept]`. With rows A,
    // A, B the first A stays at 0; the second, already in slot 1, is refused and `kept` stays 1; B
    // is then moved over slot 1 and `kept` becomes 2. The test avoids moving a row onto itself.
    if (kept != i) rows[kept] = std::move(rows[i]);
    // The kept rows sit below `kept`, so the set's indices stay valid.
    if (seen.insert(kept).second) ++kept;
  }
  // Cuts off the tail, which holds only refused or moved-from rows.
  rows.resize(kept);
}

}  // namespace profile

using profile::ProfileDiagnostic;

int check_resolved_unit_with_profile(resolve::ResolveOutput& unit, std::string_view entry,
                                     syntax::LangVersion language, CheckProfile profile, bool format_json,
                                     std::vector<ProfileDiagnostic> preset) {
  // A row anchored in file 0 must render even when no file was read.
  if (unit.source_map.size() == 0) unit.source_map.add_file(std::string(entry), std::string());

  std::vector<ProfileDiagnostic> rows;
  // Each diagnostic is moved into its row, so the list left in the unit holds emptied objects and
  // is cleared before the unit is used further.
  for (diag::Diagnostic& d : unit.diagnostics) rows.push_back(ProfileDiagnostic{std::move(d), std::nullopt});
  unit.diagnostics.clear();
  std::optional<check::CheckOutput> checked;
  // A resolver error skips the type check and leaves `checked` empty; warnings do not.
  if (!std::any_of(rows.begin(), rows.end(),
                   [](const ProfileDiagnostic& r) { return r.diagnostic.severity == diag::Severity::Error; })) {
    checked = check::check_unit(unit, language, true);
    for (diag::Diagnostic& d : checked->diagnostics) rows.push_back(ProfileDiagnostic{std::move(d), std::nullopt});
  }
  // Preset and profile rows come after those of the resolver and checker, so the earlier row
  // survives when two are equal.
  for (ProfileDiagnostic& r : preset) rows.push_back(std::move(r));
  for (ProfileDiagnostic& r : profile::collect(unit, profile)) rows.push_back(std::move(r));
  // The pointer leads into `checked`, so this has to run before `checked` is moved away below. It
  // is null when the check was skipped or gave no typed result.
  for (ProfileDiagnostic& r : profile::collect_typed(profile, checked && checked->typed ? &*checked->typed : nullptr))
    rows.push_back(std::move(r));
  if (checked) keep_until_exit(std::move(*checked));
  // Done before counting, so the printed rows, the totals and the exit status all describe the
  // same list.
  profile::remove_duplicates(rows);

  size_t errors = 0;
  for (const ProfileDiagnostic& r : rows) {
    if (r.diagnostic.severity == diag::Severity::Error) ++errors;
    std::string text = profile::render_profile_diagnostic(profile, r, unit.source_map, format_json);
    text += '\n';
    write_err(text);
  }
  const std::string name(profile::profile_name(profile));
  // The rows went to standard error in both formats, which leaves the summary as the only thing
  // this function writes to standard output in JSON mode.
  if (format_json) {
    write_out(profile::render_summary(profile, language, rows) + "\n");
  } else if (errors > 0) {
    // The number covers all rows, warnings included, although only errors lead here.
    write_err("profile[" + name + "] " + std::string(entry) + ": " + plural(rows.size(), "diagnostic") + "\n");
  } else {
    // Reached with warnings too: they are printed above, yet the run still reports ok and returns
    // 0.
    const std::string modules = plural(unit.modules.size(), "module");
    write_out("profile[" + name + "] " + std::string(entry) + ": types-ok (" + modules + ")\n" + "profile[" + name +
              "] " + std::string(entry) + ": resolve-ok (" + modules + ")\n");
  }
  return errors > 0 ? 1 : 0;
}

int check_unit_with_profile(std::string_view entry_arg, const std::optional<std::string>& root,
                            syntax::LangVersion language, CheckProfile profile, bool format_json) {
  std::optional<SplitEntry> located = locate_entry(entry_arg, root);
  if (!located) return 1;
  const SplitEntry& where = *located;
  // A view into `located`, which therefore has to stay in scope through the resolve; it stays
  // empty when the entry has no root.
  std::optional<std::string_view> logical_root;
  if (where.root) logical_root = *where.root;
  resolve::PhysicalProvider provider(where.base);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where.entry, logical_root, language);
  std::vector<ProfileDiagnostic> preset;
  // A bare entry file gets this row on every bootstrap run, whereas a package gets its counterpart
  // only when it is not locked.
  if (profile == CheckProfile::Bootstrap)
    preset.push_back(profile::finding(profile::Finding::EntryNotLocked, profile::entry_anchor(unit)));
  int status = check_resolved_unit_with_profile(unit, forward_slashes(entry_arg), language, profile, format_json,
                                                std::move(preset));
  keep_until_exit(std::move(unit));
  return status;
}

int check_package_target_with_profile(const PackageTarget& target, CheckProfile profile, bool format_json) {
  // Refused before anything is resolved, so past this point `target.language` equals `CURRENT` and
  // the calls below can pass the constant.
  if (target.language != syntax::CURRENT) {
    report_error("`--profile` requires canonical language `quarn-" + std::string(syntax::as_str(syntax::CURRENT)) +
                 "` (package declares `quarn-" + std::string(syntax::as_str(target.language)) + "`)");
    return 1;
  }
  PackageProvider provider(target);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, target.entry, std::string_view(""), syntax::CURRENT);
  std::vector<ProfileDiagnostic> preset;
  if (profile == CheckProfile::Bootstrap) {
    using profile::Finding;
    const diag::Span anchor = profile::entry_anchor(unit);
    // Each manifest condition is tested by itself, so one package can collect up to four rows, all
    // anchored at the entry module.
    auto row = [&](Finding f) { preset.push_back(profile::finding(f, anchor)); };
    if (!target.locked) row(Finding::PackageNotLocked);
    if (!target.deterministic) row(Finding::NondeterministicBuild);
    if (!target.externs.empty()) row(Finding::ManifestExtern);
    // All five capability settings share one row: a package with both `fs_read` entries and
    // `web_open_text` still gets a single finding.
    if (!target.fs_read.empty() || !target.fs_write.empty() || target.web_open_text || target.web_download_text ||
        target.web_local_state)
      row(Finding::ManifestCapability);
  }
  int status =
      check_resolved_unit_with_profile(unit, target.entry, syntax::CURRENT, profile, format_json, std::move(preset));
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::cli
