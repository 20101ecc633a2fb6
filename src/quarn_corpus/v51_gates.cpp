// The v5.1 gates: every "parse_ok" fence of the extraction parses clean at
// 5.2, the layout fixtures parse clean at 5.1, and each invalid fixture's
// first diagnostic carries the code its file name begins with.
#include <clocale>
#include <cwctype>
#include <string>

#include "corpus-extract/io.h"
#include "quarn_corpus/counts.h"
#include "quarn_corpus/gates.h"
#include "quarn_diag/utf8.h"
#include "quarn_parser/parser.h"

namespace quarn::corpus {

namespace {

// Runs three parser gates over the v5.1 material, each returning how many inputs passed. A
// mismatch is recorded with run.fail and the loop goes on, while a Broken result ends the gate at
// once and carries no count. The layout and invalid gates take their paths from qrn_files and
// their text from read_fixture; parse_ok_gate works from extracted rows instead. Each gate finally
// compares its count with a fixed total, so fixtures that vanish are noticed even when the
// remaining ones pass.
std::string count_text(uint64_t n) { return std::to_string(n); }

// Upper case by the Unicode simple mappings of the C.UTF-8 locale (ASCII
// only where the system lacks that locale).
std::string upper_case(std::string_view text) {
  // Created on the first call and kept for the life of the process. A null result makes the loop
  // below copy non-ASCII characters unchanged.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // decode_at has to move pos past the character it reads, since nothing else in the loop
    // advances it.
    char32_t c = diag::decode_at(text, pos);
    if (c < 0x80)
      c = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    else if (utf8)
      c = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
    diag::append_utf8(out, c);
  }
  return out;
}

// The code an invalid fixture expects: its stem up to the first "-".
std::string expected_code(const std::string& path) {
  // For "x/qrn1001-bad-tab.qrn" the name is "qrn1001-bad-tab.qrn", the stem "qrn1001-bad-tab" and
  // the result "QRN1001". Without a slash, npos + 1 wraps to 0 and the whole path is the name; a
  // stem without "-" is used whole.
  std::string name = diag::to_text_lossy(path.substr(path.rfind('/') + 1));
  std::string stem = name.substr(0, name.rfind('.'));
  return upper_case(stem.substr(0, stem.find('-')));
}

GateResult<std::string> read_fixture(const std::string& path) {
  auto text = quarn::corpus::read_text(path);
  if (auto* err = std::get_if<quarn::corpus::IoError>(&text))
    return Broken{"fixture readable", diag::to_text_lossy(path) + ": " + err->message};
  return std::get<std::string>(std::move(text));
}

}  // namespace

GateResult<std::vector<std::string>> qrn_files(const std::string& dir) {
  auto listed = quarn::corpus::list_dir(dir);
  if (auto* err = std::get_if<quarn::corpus::IoError>(&listed))
    return Broken{"fixture directory exists", diag::to_text_lossy(dir) + ": " + err->message};
  // Listings come sorted by name, so the paths of one directory are sorted
  // component by component too.
  std::vector<std::string> files;
  for (const quarn::corpus::DirEntry& e : std::get<std::vector<quarn::corpus::DirEntry>>(listed)) {
    size_t dot = e.name.rfind('.');
    // Only the last extension counts and its case matters: "a.qrn" is taken, "a.qrn.txt" is not.
    // Requiring dot > 0 leaves out a file named just ".qrn".
    if (dot != std::string::npos && dot > 0 && e.name.compare(dot + 1, std::string::npos, "qrn") == 0)
      files.push_back(dir + "/" + e.name);
  }
  return files;
}

GateResult<uint64_t> parse_ok_gate(const std::string& root, const std::vector<quarn::corpus::Row>& rows, CorpusRun& run) {
  uint64_t ok = 0;
  for (const quarn::corpus::Row& row : rows) {
    if (row.expect != quarn::corpus::Expect::ParseOk) continue;
    // A row without a file ends the whole gate, whereas a file that cannot be read, just below,
    // costs only its own row.
    if (!row.file) return Broken{"parse_ok rows carry files", std::nullopt};
    auto text = quarn::corpus::read_text(root + "/" + *row.file);
    if (auto* err = std::get_if<quarn::corpus::IoError>(&text)) {
      run.fail("corpus: " + *row.file + ": " + err->message);
      continue;
    }
    parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, std::get<std::string>(text), syntax::LangVersion::V5_2);
    if (!parsed.diagnostics.empty())
      run.fail("corpus: " + *row.file + ": " + count_text(parsed.diagnostics.size()) + " diagnostic(s)");
    else
      ++ok;
  }
  // Failed rows are missing from ok, so one bad row in an otherwise complete set gives two
  // failures: its own and this total. When this is the only failure, the number of rows has
  // changed and the constant no longer agrees with it.
  if (ok != kParseOkRows)
    run.fail("corpus: expected " + count_text(kParseOkRows) + " parse-ok rows, counted " + count_text(ok));
  run.report.progress("corpus:   " + count_text(ok) + " parse-ok");
  return ok;
}

GateResult<uint64_t> layout_gate(const std::string& root, CorpusRun& run) {
  auto files = qrn_files(root + "/corpus/v5.1/layout");
  if (auto* broken = std::get_if<Broken>(&files)) return *broken;
  uint64_t ok = 0;
  for (const std::string& path : std::get<std::vector<std::string>>(files)) {
    GateResult<std::string> text = read_fixture(path);
    if (auto* broken = std::get_if<Broken>(&text)) return *broken;
    if (!parser::parse(diag::FileId{0}, std::get<std::string>(text)).diagnostics.empty())
      run.fail("layout: " + diag::to_text_lossy(path) + " failed to parse");
    else
      ++ok;
  }
  if (ok != kLayoutFixtures)
    run.fail("layout: expected " + count_text(kLayoutFixtures) + " fixtures, counted " + count_text(ok));
  run.report.progress("layout:   " + count_text(ok) + " fixtures ok");
  return ok;
}

GateResult<uint64_t> invalid_gate(const std::string& root, CorpusRun& run) {
  auto files = qrn_files(root + "/corpus/v5.1/invalid");
  if (auto* broken = std::get_if<Broken>(&files)) return *broken;
  uint64_t ok = 0;
  for (const std::string& path : std::get<std::vector<std::string>>(files)) {
    std::string expected = expected_code(path);
    GateResult<std::string> text = read_fixture(path);
    if (auto* broken = std::get_if<Broken>(&text)) return *broken;
    parser::ParseOutput parsed = parser::parse(diag::FileId{0}, std::get<std::string>(text));
    // Only the first diagnostic decides, so later ones may change freely, but a new diagnostic
    // reported ahead of the expected one fails the fixture. The empty check must come first
    // because front() needs an element.
    if (!parsed.diagnostics.empty() && parsed.diagnostics.front().code.text == expected) {
      ++ok;
      continue;
    }
    std::string got = parsed.diagnostics.empty()
                          ? "None"
                          : "Some(\"" + std::string(parsed.diagnostics.front().code.text) + "\")";
    run.fail("invalid: " + diag::to_text_lossy(path) + " expected primary " + expected + ", got " + got);
  }
  if (ok != kInvalidFixtures)
    run.fail("invalid: expected " + count_text(kInvalidFixtures) + " fixtures, counted " + count_text(ok));
  run.report.progress("invalid:  " + count_text(ok) + " fixtures ok");
  return ok;
}

}  // namespace quarn::corpus
