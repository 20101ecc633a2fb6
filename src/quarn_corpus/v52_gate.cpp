// The v5.2 gate: per area, the manifest's totals against its rows, parse
// rows on lines 5.1 and 5.2, module rows resolved (and checked) from an
// in-memory copy of their fixture, and recorded fixtures parsed at 5.2.
#include <algorithm>
#include <string>

#include "corpus-extract/io.h"
#include "corpus-extract/manifests.h"
#include "corpus-extract/text.h"
#include "quarn_check/resolved_input.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_diag/utf8.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::corpus {

namespace {

using quarn::corpus::IoError;
using quarn::corpus::V52Fixture;
using syntax::LangVersion;

// Checks each v5.2 area's manifest against its expected size, then its rows, and returns how many
// rows passed. check_v52_corpus sends parse rows to parse_row_passes, runnable resolve and check
// rows to module_row_passes, and the remaining rows to check_recorded_row, which can add failures
// but never adds to the count. Module rows run on the provider that load_module_fixture fills,
// which also remembers what was read, so a row can demand that a file stayed untouched. The text
// below is the body given to every path listed in VFILES.txt.
constexpr std::string_view kVirtualModuleSource = "export function ok() -> int { 1 }\n";

// The first diagnostic's code equals `code`; an absent code is the empty
// text, which no diagnostic carries.
bool first_code_is(const diag::Diagnostics& diagnostics, const std::optional<std::string>& code) {
  return !diagnostics.empty() && diagnostics.front().code.text == code.value_or("");
}

// Pieces at every ",", untrimmed, empty ones kept.
std::vector<std::string_view> pieces(std::string_view list) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    out.push_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Compares length, order and exact bytes, so "a, b" does not match the names a and b because the
// second piece is " b". An empty list still yields one empty piece and never equals zero names,
// which is why callers test for an empty field first.
bool names_equal(const std::vector<std::string>& names, std::string_view list) {
  std::vector<std::string_view> expected = pieces(list);
  return std::equal(names.begin(), names.end(), expected.begin(), expected.end());
}

// The accepted pairs of versions and result are spelled out one by one; any other pair, such as
// "5.1" with "ok", fails the row without parsing.
bool parse_row_passes(const V52Fixture& row, std::string_view text) {
  auto at = [&](LangVersion v) { return parser::parse_with_options(diag::FileId{0}, text, v); };
  if (row.versions == "5.2" && row.result == "ok") return at(LangVersion::V5_2).diagnostics.empty();
  if (row.versions == "5.2" && row.result == "error") return first_code_is(at(LangVersion::V5_2).diagnostics, row.code);
  if (row.versions == "5.1" && row.result == "error") return first_code_is(at(LangVersion::V5_1).diagnostics, row.code);
  if (row.versions == "both" && row.result == "ok") {
    // Parsing without diagnostics on both lines is not enough: the two programs must also compare
    // equal, so a source that the lines read differently fails.
    parser::ParseOutput old_line = at(LangVersion::V5_1), new_line = at(LangVersion::V5_2);
    return old_line.diagnostics.empty() && new_line.diagnostics.empty() && old_line.program == new_line.program;
  }
  if (row.versions == "both" && row.result == "error")
    return first_code_is(at(LangVersion::V5_1).diagnostics, row.code) &&
           first_code_is(at(LangVersion::V5_2).diagnostics, row.code);
  return false;
}

bool module_row_passes(const V52Fixture& row, const std::string& fixture_dir) {
  ModuleFixture fixture = load_module_fixture(fixture_dir);
  std::optional<std::string_view> module_root;
  // This view borrows the string inside fixture, so fixture must stay alive and its root unchanged
  // while the resolver runs.
  if (fixture.root) module_root = *fixture.root;
  resolve::ResolveOutput resolved =
      resolve::resolve_with_version(fixture.provider, row.entry, module_root, LangVersion::V5_2);

  std::vector<std::string> names;
  for (const resolve::ResolvedModule& m : resolved.modules) names.push_back(m.name);
  if (!row.order.empty() && !names_equal(names, row.order)) return false;
  // The order field was compared with the resolver's own sequence, so the sort must stay after it.
  // The modules field is compared with sorted names: for modules resolved as b then a, order is
  // "b,a" and modules is "a,b".
  std::sort(names.begin(), names.end());
  if (!row.modules.empty() && !names_equal(names, row.modules)) return false;
  if (!row.not_read.empty()) {
    std::vector<std::string> reads = fixture.provider.reads();
    for (std::string_view piece : pieces(row.not_read))
      if (std::find(reads.begin(), reads.end(), piece) != reads.end()) return false;
  }

  const diag::Diagnostics* outcome = &resolved.diagnostics;
  // Declared outside the branch because outcome may point into it until the function returns.
  check::CheckOutput checked;
  if (row.phase == "check") {
    // A check row needs a clean resolve, even when it expects an error, so the expected code can
    // come only from the checker.
    if (!resolved.diagnostics.empty()) return false;
    checked = check::check_unit(resolved, syntax::LangVersion::V5_11, false);
    outcome = &checked.diagnostics;
  }
  if (row.result == "ok") return outcome->empty();
  if (row.result == "error") return first_code_is(*outcome, row.code);
  return false;
}

void check_recorded_row(std::string_view area, const V52Fixture& row, const std::string& area_dir, CorpusRun& run) {
  if (row.dir.empty()) return;
  std::string fixture_dir = area_dir + "/" + row.dir;
  std::string where = "v5.2: " + std::string(area) + "/" + row.dir;
  auto entry = quarn::corpus::read_text(fixture_dir + "/ENTRY");
  // The alternative is tested first because std::get on a failed read would throw. ENTRY must name
  // the same file as the row, that file must exist, and the row must state what it expects.
  bool complete = std::holds_alternative<std::string>(entry) &&
                  quarn::corpus::trim(std::get<std::string>(entry)) == row.entry &&
                  quarn::corpus::is_regular_file(fixture_dir + "/" + row.entry) && !row.expect.empty();
  if (!complete) {
    run.fail(where + ": recorded fixture is incomplete");
    return;
  }
  auto walked = quarn::corpus::walk_files(fixture_dir, "", quarn::corpus::Walk::Lenient);
  for (const std::string& rel : std::get<std::vector<std::string>>(walked)) {
    size_t dot = rel.rfind('.');
    size_t slash = rel.rfind('/');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // The dot must lie inside the file name and not start it: in "a.b/c" the dot at 1 is before
    // the name at 4, and in "a/.qrn" both are at 2, so both are skipped.
    if (dot == std::string::npos || dot <= name_start || rel.compare(dot + 1, std::string::npos, "qrn") != 0) continue;
    std::string path = fixture_dir + "/" + rel;
    auto text = quarn::corpus::read_text(path);
    if (std::holds_alternative<IoError>(text)) continue;
    if (!parser::parse_with_options(diag::FileId{0}, std::get<std::string>(text), LangVersion::V5_2).diagnostics.empty())
      run.fail(where + ": " + diag::to_text_lossy(path) + " does not parse at 5.2");
  }
}

}  // namespace

ModuleFixture load_module_fixture(const std::string& fixture_dir) {
  ModuleFixture fixture;
  auto walked = quarn::corpus::walk_files(fixture_dir, "", quarn::corpus::Walk::Lenient);
  for (const std::string& rel : std::get<std::vector<std::string>>(walked)) {
    auto read = quarn::corpus::read_text(fixture_dir + "/" + rel);
    if (std::holds_alternative<IoError>(read)) continue;
    const std::string& text = std::get<std::string>(read);
    std::string name = diag::to_text_lossy(rel);
    std::replace(name.begin(), name.end(), '\\', '/');
    // The name is relative to the fixture directory, so the special names work only at its top
    // level; "sub/ROOT" is added as an ordinary file.
    if (name == "LINKS.txt") {
      for (std::string_view line : quarn::corpus::split_lines(text)) {
        // "a -> b" links a to b, with both sides trimmed; a line without an arrow is ignored.
        size_t arrow = line.find("->");
        if (arrow == std::string_view::npos) continue;
        fixture.provider.add_link(std::string(quarn::corpus::trim(line.substr(0, arrow))),
                                  std::string(quarn::corpus::trim(line.substr(arrow + 2))));
      }
    } else if (name == "VFILES.txt") {
      for (std::string_view line : quarn::corpus::split_lines(text)) {
        std::string_view path = quarn::corpus::trim(line);
        if (!path.empty()) fixture.provider.add_file(std::string(path), std::string(kVirtualModuleSource));
      }
    } else if (name == "ROOT") {
      fixture.root = std::string(quarn::corpus::trim(text));
    } else if (name != "ENTRY") {
      fixture.provider.add_file(std::move(name), text);
    }
  }
  return fixture;
}

uint64_t check_v52_corpus(const std::string& root, CorpusRun& run) {
  uint64_t ok = 0;
  for (const Area& area : kV52Areas) {
    std::string area_dir = root + "/corpus/v5.2/" + std::string(area.name);
    auto read = quarn::corpus::read_v52_manifest(area_dir + "/MANIFEST.toml");
    if (auto* err = std::get_if<IoError>(&read)) {
      run.fail("v5.2: " + std::string(area.name) + ": " + err->message);
      continue;
    }
    const quarn::corpus::V52Manifest& m = std::get<quarn::corpus::V52Manifest>(read);
    // Parse rows count as runnable whatever their status, and the manifest's runnable total must
    // agree with that.
    uint64_t marked = static_cast<uint64_t>(std::count_if(m.fixtures.begin(), m.fixtures.end(), [](const V52Fixture& f) {
      return f.phase == "parse" || f.status == "runnable";
    }));
    // A bad total reads as all ones; the sum must not wrap into a match.
    bool sum_matches = m.runnable <= m.recorded && m.recorded - m.runnable == m.pending;
    // With 10 recorded and 7 runnable, pending must be 3. A disagreement adds one failure for the
    // area, and its rows are still checked.
    if (m.fixtures.size() != area.fixtures || m.recorded != m.fixtures.size() || !sum_matches || m.runnable != marked)
      run.fail("v5.2: " + std::string(area.name) + ": expected " + std::to_string(area.fixtures) +
               " fixtures, manifest records " + std::to_string(m.recorded) + " (runnable " +
               std::to_string(m.runnable) + ", pending " + std::to_string(m.pending) + ")");

    for (const V52Fixture& row : m.fixtures) {
      if (row.phase == "parse") {
        std::string source = row.dir.empty() ? area_dir + "/" + row.file : area_dir + "/" + row.dir + "/" + row.entry;
        auto text = quarn::corpus::read_text(source);
        if (auto* err = std::get_if<IoError>(&text)) {
          run.fail("v5.2: " + diag::to_text_lossy(source) + ": " + err->message);
        } else if (parse_row_passes(row, std::get<std::string>(text))) {
          ++ok;
        } else {
          run.fail("v5.2: " + std::string(area.name) + "/" + row.file + " did not match its manifest row");
        }
      } else if ((row.phase == "resolve" || row.phase == "check") && row.status == "runnable") {
        if (module_row_passes(row, area_dir + "/" + row.dir))
          ++ok;
        else
          run.fail("v5.2: " + std::string(area.name) + "/" + row.dir + " did not match its manifest row");
      } else {
        // Reached by resolve and check rows not marked runnable and by rows of any other phase.
        check_recorded_row(area.name, row, area_dir, run);
      }
    }
  }
  return ok;
}

}  // namespace quarn::corpus
