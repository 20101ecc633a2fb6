// Reading fixture manifests and writing fence-classification manifests: two
// line-oriented TOML subsets, read and written here rather than by the
// general TOML reader, whose rules they do not follow.
#include "corpus-extract/manifests.h"

#include "corpus-extract/text.h"
#include "quarn_diag/utf8.h"

namespace quarn::corpus {

namespace {

// An optional "+", then one or more ASCII digits, without overflow; any
// other text is kBadTotal.
uint64_t read_total(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return kBadTotal;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kBadTotal;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return kBadTotal;
    n = n * 10 + digit;
  }
  return n;
}

std::string* fixture_field(V52Fixture& f, std::string_view key) {
  struct Field {
    std::string_view key;
    std::string V52Fixture::* member;
  };
  static constexpr Field kFields[] = {
      {"file", &V52Fixture::file},         {"dir", &V52Fixture::dir},
      {"entry", &V52Fixture::entry},       {"expect", &V52Fixture::expect},
      {"phase", &V52Fixture::phase},       {"order", &V52Fixture::order},
      {"modules", &V52Fixture::modules},   {"not_read", &V52Fixture::not_read},
      {"status", &V52Fixture::status},     {"versions", &V52Fixture::versions},
      {"result", &V52Fixture::result},     {"message", &V52Fixture::message},
      {"clock_tick", &V52Fixture::clock_tick},
  };
  for (const Field& field : kFields)
    if (field.key == key) return &(f.*field.member);
  return nullptr;
}

IoError bad_line(std::string_view path, std::string_view what) {
  return IoError{diag::to_text_lossy(path) + ": " + std::string(what)};
}

}  // namespace

IoResult<V52Manifest> read_v52_manifest(const std::string& path) {
  auto text = read_text(path);
  if (auto* err = std::get_if<IoError>(&text)) return *err;
  return parse_v52_manifest(path, std::get<std::string>(text));
}

IoResult<V52Manifest> parse_v52_manifest(std::string_view path, std::string_view text) {
  V52Manifest m;
  // Every header spelling holds this text, so its count bounds the fixtures;
  // reserving spares a huge manifest its repeated moves.
  size_t headers = 0;
  for (size_t at = text.find("[[fixture]]"); at != std::string_view::npos; at = text.find("[[fixture]]", at + 1))
    ++headers;
  m.fixtures.reserve(headers);
  enum class Section { None, Totals, Fixture } section = Section::None;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[[fixture]]") {
      section = Section::Fixture;
      m.fixtures.emplace_back();
      continue;
    }
    if (line == "[totals]") {
      section = Section::Totals;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return bad_line(path, "unparseable line: " + std::string(raw));
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = strip_all(trim(line.substr(eq + 1)), '"');
    auto unknown = [&](std::string_view name) {
      return bad_line(path, "unknown key `" + std::string(key) + "` in [" + std::string(name) + "]");
    };
    switch (section) {
      case Section::None:
        return unknown("");
      case Section::Totals: {
        uint64_t* total = key == "recorded" ? &m.recorded
                          : key == "runnable" ? &m.runnable
                          : key == "pending"  ? &m.pending
                                              : nullptr;
        if (!total) return unknown("totals");
        *total = read_total(value);
        break;
      }
      case Section::Fixture: {
        V52Fixture& f = m.fixtures.back();
        if (key == "code") {
          f.code = std::string(value);
        } else if (std::string* field = fixture_field(f, key)) {
          *field = std::string(value);
        } else {
          return unknown("fixture");
        }
        break;
      }
    }
  }
  return m;
}

std::string_view as_str(Mode mode) {
  switch (mode) {
    case Mode::Program: return "program";
    case Mode::Snippet: return "snippet";
    case Mode::SignatureNotation: return "signature_notation";
    case Mode::Historical: return "historical";
    case Mode::Excluded: return "excluded";
  }
  return "excluded";
}

std::string_view as_str(Expect expect) {
  switch (expect) {
    case Expect::ParseOk: return "parse_ok";
    case Expect::Skip: return "skip";
  }
  return "skip";
}

namespace {

// Backslashes first, so the backslash added before a quote is not doubled.
void push_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void push_field(std::string& out, std::string_view key) {
  out += key;
  out.append(9 - key.size(), ' ');
  out += "= ";
}

}  // namespace

std::string manifest(std::string_view dir, const std::optional<std::string>& provenance, const std::vector<Row>& rows) {
  std::string out;
  out += "# ";
  out += dir;
  out += " fence-classification manifest (CDR-001 §7).\n"
         "#\n"
         "# Generated by tools/corpus-extract — do not edit by hand; CI\n"
         "# re-runs the extractor and fails on drift. One row per fence\n"
         "# in the sources; `.qrn` corpus files exist for `quarn` fences.\n";
  if (provenance) {
    out += "#\n# Site sources are vendored under corpus/v5.1/site/source/ at\n# the recorded content commit.\n\n";
    out += *provenance;
  }
  for (const Row& row : rows) {
    out += "\n[[fence]]\n";
    push_field(out, "source");
    push_quoted(out, row.fence.source);
    out += '\n';
    push_field(out, "section");
    push_quoted(out, row.fence.section);
    out += '\n';
    push_field(out, "index");
    out += std::to_string(row.fence.index);
    out += '\n';
    push_field(out, "language");
    push_quoted(out, row.fence.language);
    out += '\n';
    push_field(out, "mode");
    out += '"';
    out += as_str(row.mode);
    out += "\"\n";
    push_field(out, "expect");
    out += '"';
    out += as_str(row.expect);
    out += "\"\n";
    if (row.reason) {
      push_field(out, "reason");
      push_quoted(out, *row.reason);
      out += '\n';
    }
    if (row.file) {
      push_field(out, "file");
      push_quoted(out, *row.file);
      out += '\n';
    }
  }
  return out;
}

// The two ids name this project's own commit that holds the reference, the
// examples and the site pages the checked-in corpus was extracted from; the
// checked-in site manifest must carry the same text, so changing the sources
// means recording the new commit here.
std::string site_provenance() {
  return "[provenance]\n"
         "language_version     = \"5.1\"\n"
         "ssot_commit          = \"2397e52\"\n"
         "site_content_commit  = \"2397e52\"   # docs.quarn.example documentation snapshot (2026-06-12)\n"
         "fence_count_expected = 558           # `quarn` fences: 186 each for en, ko, ru\n";
}

}  // namespace quarn::corpus
