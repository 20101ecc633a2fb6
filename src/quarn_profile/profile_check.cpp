// Running a usage profile over an entry file or a package, and its reports.
#include "quarn_profile/profile_check.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/check_gate.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_provider.h"
#include "quarn_driver/package_target.h"
#include "quarn_profile/lsp_quick_fix.h"
#include "quarn_diag/render.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::profile {

using namespace driver;

using namespace driver;

namespace {

void push_number(std::string& out, uint64_t n) { out += std::to_string(n); }

// The machine-applicable edit that writes `replacement` over the primary span.
void push_fix(std::string& out, const diag::Diagnostic& d, const std::string& replacement,
              const diag::SourceMap& map) {
  // The range is written in two forms, line and column as well as the raw offsets, all derived
  // from this one span. Its file must be in the map.
  const diag::Span span = d.primary.span;
  const diag::SourceFile& file = map.file(span.file);
  const diag::LineCol start = file.line_col(span.lo);
  const diag::LineCol end = file.line_col(span.hi);
  out += "{\"applicability\":\"machine-applicable\",\"description\":";
  // push_json_string supplies the surrounding quotes, which is why the literal pieces before each
  // string value end at the colon.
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
  // Closes two objects, the edit and then the fix that contains it.
  out += "}}";
}

// The place of the entry module's program, the anchor of the rows about the
// unit as a whole; a zero span in file 0 when no module is the entry.
diag::Span entry_anchor(const resolve::ResolveOutput& unit) {
  // If several modules were marked as entry, the first in the unit's order would be used.
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.is_entry) return m.program->span;
  return diag::Span{};
}

}  // namespace

std::string render_profile_diagnostic(CheckProfile profile, const ProfileDiagnostic& row, const diag::SourceMap& map,
                                      bool format_json) {
  // Built once and used for both the rendering and the fix, so the edit refers to the same message
  // and span that are printed.
  const diag::Diagnostic d = row.diagnostic();
  std::string out;
  // The text form is a `profile[...]` heading followed by the ordinary rendering. It carries
  // neither the rule nor the fix, which appear only in the JSON form.
  if (!format_json) {
    out += "profile[";
    out += profile_name(profile);
    out += "]\n";
    out += diag::render(d, map);
    return out;
  }
  out += "{\"schema\":\"quarn.profile-diagnostic/v1\",\"profile\":";
  diag::push_json_string(out, profile_name(profile));
  out += ",\"rule\":";
  // Both `rule` and `fix` are written as null when they have no value, so each JSON row has the
  // same set of keys.
  if (std::optional<std::string_view> rule = row.rule())
    diag::push_json_string(out, *rule);
  else
    out += "null";
  out += ",\"diagnostic\":";
  out += diag::render_json(d, map);
  out += ",\"fix\":";
  if (std::optional<std::string> replacement = lsp_diagnostic_replacement(d))
    push_fix(out, d, *replacement, map);
  else
    out += "null";
  out += "}";
  return out;
}

std::string render_summary(CheckProfile profile, syntax::LangVersion language,
                           const std::vector<ProfileDiagnostic>& rows) {
  // Only errors decide the status. Three rows with one error give "fail" with counts 3 and 1;
  // three warnings give "pass" with counts 3 and 0.
  size_t errors = 0;
  for (const ProfileDiagnostic& r : rows)
    if (r.severity() == diag::Severity::Error) ++errors;
  std::string out = "{\"schema\":\"quarn.profile-check/v1\",\"profile\":\"";
  // The profile name and the language are pasted between literal quotes without push_json_string,
  // so neither may contain a character that JSON needs escaped.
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

namespace {

// FNV-1a over a message's bytes piece by piece, so that one text hashes the
// same however it is split.
uint64_t hash_text(uint64_t h, std::string_view text) {
  // The running hash comes in as `h` and goes out as the result, which is how the caller chains
  // pieces. Reading bytes as unsigned keeps values from 0x80 up from being sign-extended into the
  // high bits.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211u;
  }
  return h;
}

// Covers the same fields that same_identity compares: code, message, span and rule. The two must
// change together, because rows that compare equal but hash differently would no longer be
// recognised as duplicates.
uint64_t identity_hash(const ProfileDiagnostic& row) {
  const ProfileDiagnostic::MessageParts m = row.message_parts();
  uint64_t h = hash_text(14695981039346656037u, row.code().as_str());
  h = hash_text(hash_text(hash_text(h, m.head), m.inserted), m.tail);
  const diag::Span s = row.span();
  h = (h ^ std::hash<diag::Span>{}(s)) * 1099511628211u;
  // Flipping the low bit before the rule is hashed makes an empty rule differ from no rule at all.
  if (std::optional<std::string_view> rule = row.rule()) h = hash_text(h ^ 1, *rule);
  return h;
}

// Whether two messages read the same, compared piece against piece.
bool same_message(const ProfileDiagnostic::MessageParts& a, const ProfileDiagnostic::MessageParts& b) {
  const std::string_view x[] = {a.head, a.inserted, a.tail};
  const std::string_view y[] = {b.head, b.inserted, b.tail};
  // Different total lengths settle the matter without comparing text. Only the totals are
  // compared, since equal messages may be split at different points.
  if (x[0].size() + x[1].size() + x[2].size() != y[0].size() + y[1].size() + y[2].size()) return false;
  // `p` and `q` hold the unread rest of the current piece on each side, `i` and `j` the piece's
  // index. For "ab","c","" against "a","bc","" the rounds compare "a", then "b", then "c", after
  // which both sides are used up and the messages are equal.
  size_t i = 0, j = 0;
  std::string_view p = x[0], q = y[0];
  for (;;) {
    while (p.empty() && i < 2) p = x[++i];
    while (q.empty() && j < 2) q = y[++j];
    // After the refills above, an empty view means that side has no pieces left, so the messages
    // are equal only if both ended together.
    if (p.empty() || q.empty()) return p.empty() && q.empty();
    // Neither view is empty here, so `n` is at least 1 and each round makes progress.
    const size_t n = std::min(p.size(), q.size());
    if (p.substr(0, n) != q.substr(0, n)) return false;
    p.remove_prefix(n);
    q.remove_prefix(n);
  }
}

// Severity and notes play no part, so rows that differ only in those count as the same finding.
bool same_identity(const ProfileDiagnostic& x, const ProfileDiagnostic& y) {
  return x.code() == y.code() && x.span() == y.span() && x.rule() == y.rule() &&
         same_message(x.message_parts(), y.message_parts());
}

}  // namespace

// Keeps the first row of each identity and preserves the order: A, B, A, C becomes A, B, C, with C
// moved from index 3 to index 2.
void remove_duplicates(std::vector<ProfileDiagnostic>& rows) {
  // One pass over the rows with an open-addressed table of the indices kept
  // so far (no allocation per row), hashed and compared on the identifying
  // fields only.
  constexpr size_t kEmpty = SIZE_MAX;
  // A power of two lets `& (capacity - 1)` stand in for a modulo. At least twice as many slots as
  // rows leaves free slots for each probe to end on; 20 rows need 40, so the capacity doubles from
  // 16 to 64.
  size_t capacity = 16;
  while (capacity < rows.size() * 2) capacity *= 2;
  std::vector<size_t> slots(capacity, kEmpty);
  // Runs parallel to the kept rows: entry k is the hash of rows[k], so the two must grow together.
  std::vector<uint64_t> hashes;  // of the kept rows
  hashes.reserve(rows.size());
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const uint64_t h = identity_hash(rows[i]);
    size_t at = static_cast<size_t>(h) & (capacity - 1);
    bool duplicate = false;
    // Probes slot by slot and wraps at the end: with 16 slots, 15 is followed by 0.
    for (; slots[at] != kEmpty; at = (at + 1) & (capacity - 1)) {
      const size_t k = slots[at];
      // The stored hash is a quick filter; the full comparison makes sure that a hash collision
      // alone does not drop a row.
      if (hashes[k] == h && same_identity(rows[k], rows[i])) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    // The kept rows sit below `kept`, so the table's indices stay valid.
    if (kept != i) rows[kept] = std::move(rows[i]);
    // The probe ended on a free slot, so `at` is where a later lookup of the same identity will
    // search.
    slots[at] = kept;
    hashes.push_back(h);
    ++kept;
  }
  rows.resize(kept);
}

// Prints the report and returns the exit status: 1 if an error remains after duplicates are
// removed, else 0. It alters the unit, moving its diagnostics into the rows and possibly adding a
// placeholder file.
int check_resolved_unit_with_profile(resolve::ResolveOutput& unit, std::string_view entry,
                                     syntax::LangVersion language, CheckProfile profile, bool format_json,
                                     std::vector<ProfileDiagnostic> preset) {
  // A row anchored in file 0 must render even when no file was read.
  if (unit.source_map.size() == 0) unit.source_map.add_file(std::string(entry), std::string());

  std::vector<ProfileDiagnostic> rows;
  for (diag::Diagnostic& d : unit.diagnostics) rows.push_back(ProfileDiagnostic::carried(std::move(d)));
  // The entries have been moved from, so the list is emptied before the unit is passed on to the
  // checker.
  unit.diagnostics.clear();
  std::optional<check::CheckOutput> checked;
  // Type checking runs only if resolving gave no error. Preset rows are not considered, as they
  // join the list later.
  if (!std::any_of(rows.begin(), rows.end(),
                   [](const ProfileDiagnostic& r) { return r.severity() == diag::Severity::Error; })) {
    checked = check::check_unit(unit, language, true);
    for (diag::Diagnostic& d : checked->diagnostics) rows.push_back(ProfileDiagnostic::carried(std::move(d)));
  }
  // The untyped rules run even after resolve errors. The typed ones get a null pointer if checking
  // was skipped or produced no typed result.
  std::vector<ProfileDiagnostic> syntax = profile::collect(unit, profile);
  std::vector<ProfileDiagnostic> typed =
      profile::collect_typed(profile, checked && checked->typed ? &*checked->typed : nullptr);
  rows.reserve(rows.size() + preset.size() + syntax.size() + typed.size());
  // Resolve and check rows are already in the list, so the order is resolve, check, preset,
  // syntax, typed. It sets the order of the report and, for duplicates, which row survives.
  for (std::vector<ProfileDiagnostic>* part : {&preset, &syntax, &typed})
    std::move(part->begin(), part->end(), std::back_inserter(rows));
  // Must follow collect_typed, which reads through a pointer into `checked`.
  if (checked) keep_until_exit(std::move(*checked));
  // Runs before errors are counted, so the counts and the exit status reflect distinct findings.
  profile::remove_duplicates(rows);

  // The rows go out in blocks: a write per row would make a large report
  // cost a system call per finding.
  size_t errors = 0;
  std::string block;
  for (const ProfileDiagnostic& r : rows) {
    if (r.severity() == diag::Severity::Error) ++errors;
    block += profile::render_profile_diagnostic(profile, r, unit.source_map, format_json);
    block += '\n';
    // Flushes once a block reaches 65536 bytes. Rows are not split, so a block can run over by
    // part of its last row; whatever is left goes out after the loop.
    if (block.size() >= (1u << 16)) {
      write_err(block);
      block.clear();
    }
  }
  write_err(block);
  const std::string name(profile::profile_name(profile));
  // Rows go to the error stream in both formats. The JSON summary goes to standard output on
  // success and failure alike, while the text form writes there only when there are no errors.
  if (format_json) {
    write_out(profile::render_summary(profile, language, rows) + "\n");
  } else if (errors > 0) {
    write_err("profile[" + name + "] " + std::string(entry) + ": " + plural(rows.size(), "diagnostic") + "\n");
  } else {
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
  std::optional<std::string_view> logical_root;
  if (where.root) logical_root = *where.root;
  resolve::PhysicalProvider provider(where.base);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where.entry, logical_root, language);
  // A lone entry file gets this row on each bootstrap run, whereas a package gets its counterpart
  // only if it is not locked.
  std::vector<ProfileDiagnostic> preset;
  if (profile == CheckProfile::Bootstrap)
    preset.push_back(profile::finding(profile::Finding::EntryNotLocked, profile::entry_anchor(unit)));
  int status = check_resolved_unit_with_profile(unit, forward_slashes(entry_arg), language, profile, format_json,
                                                std::move(preset));
  // Comes last because moving the unit away leaves nothing here for the check to read.
  keep_until_exit(std::move(unit));
  return status;
}

int check_package_target_with_profile(const PackageTarget& target, CheckProfile profile, bool format_json) {
  // Checked before anything is resolved, so a package in another language version ends with status
  // 1 and no profile rows. From here on CURRENT can stand for the package's language.
  if (target.language != syntax::CURRENT) {
    report_error("`--profile` requires canonical language `quarn-" + std::string(syntax::as_str(syntax::CURRENT)) +
                 "` (package declares `quarn-" + std::string(syntax::as_str(target.language)) + "`)");
    return 1;
  }
  resolve::ResolveOutput unit = resolve_package_unit(target);
  std::vector<ProfileDiagnostic> preset;
  if (profile == CheckProfile::Bootstrap) {
    using profile::Finding;
    const diag::Span anchor = profile::entry_anchor(unit);
    // All package findings share the entry anchor, because they concern the manifest rather than a
    // place in the source.
    auto row = [&](Finding f) { preset.push_back(profile::finding(f, anchor)); };
    // The conditions are independent: an unlocked package that also declares externs gets two
    // rows, in this order.
    if (!target.locked) row(Finding::PackageNotLocked);
    if (!target.deterministic) row(Finding::NondeterministicBuild);
    if (!target.externs.empty()) row(Finding::ManifestExtern);
    // One row stands for all declared capabilities, so file reads together with web_open_text
    // still give a single finding.
    if (!target.fs_read.empty() || !target.fs_write.empty() || target.web_open_text || target.web_download_text ||
        target.web_local_state)
      row(Finding::ManifestCapability);
  }
  int status =
      check_resolved_unit_with_profile(unit, target.entry, syntax::CURRENT, profile, format_json, std::move(preset));
  keep_until_exit(std::move(unit));
  return status;
}

}  // namespace quarn::profile
