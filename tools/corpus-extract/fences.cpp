// Scanning documentation text for code fences, and classifying them.
#include <optional>

#include "corpus-extract/extract.h"
#include "corpus-extract/text.h"

namespace quarn::corpus {

// One pass over the lines with three states, tested in this order: front matter, open fence,
// ordinary text. That order keeps a "#" line inside a fence as body text, so it cannot change the
// section. A fence still open when the text ends yields nothing.
std::vector<Fence> scan_fences(std::string_view source, std::string_view text) {
  std::vector<Fence> fences;
  std::vector<std::string_view> lines = split_lines(text);
  bool in_front_matter = false;
  std::string section;
  struct Open {
    std::string language;
    std::vector<std::string_view> lines;
    uint64_t index;
  };
  std::optional<Open> open;
  uint64_t counter = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Only the very first line can open front matter; a later "---" is ordinary text. Without a
    // closing "---" the rest of the text counts as front matter and gives no fences.
    if (i == 0 && trim_end(line) == "---") {
      in_front_matter = true;
      continue;
    }
    if (in_front_matter) {
      if (trim_end(line) == "---") {
        in_front_matter = false;
      } else if (line.starts_with("title:") && section.empty()) {
        // The first non-empty title stands in as the section for fences that come before any
        // heading.
        std::string_view title = strip_all(strip_all(trim(line.substr(6)), '"'), '\'');
        section = std::string(title);
      }
      continue;
    }
    if (open) {
      // The closing line must start with the backticks and carry nothing after them but trailing
      // space. A line such as "```cpp" inside an open fence is therefore body.
      if (trim_end(line) == "```") {
        Fence fence{std::string(source), section, std::move(open->language), {}, open->index};
        // Newlines go between lines only: "a" and "b" give "a\nb". make_row adds the final newline
        // when it stores the file.
        for (size_t k = 0; k < open->lines.size(); ++k) {
          if (k > 0) fence.body += '\n';
          fence.body += open->lines[k];
        }
        fences.push_back(std::move(fence));
        open.reset();
      } else {
        open->lines.push_back(line);
      }
      continue;
    }
    if (line.starts_with("```")) {
      std::string_view language = first_word(trim_start(line.substr(3)));
      // Fences of every language share this count, which starts at 1. In a page with a `text`
      // fence followed by a `quarn` one, the `quarn` fence has index 2, so corpus file numbers can
      // have gaps.
      open = Open{std::string(language), {}, ++counter};
      continue;
    }
    if (line.starts_with("#")) {
      // "## Maps" gives "Maps". A line of hashes alone keeps the previous section, and the npos
      // test is needed because substr would throw on it.
      size_t hashes = line.find_first_not_of('#');
      std::string_view heading = trim(hashes == std::string_view::npos ? std::string_view() : line.substr(hashes));
      if (!heading.empty()) section = std::string(heading);
    }
  }
  return fences;
}

namespace {

// What a classification gives a row.
struct Class {
  Mode mode;
  Expect expect;
  std::optional<std::string_view> reason;
};

constexpr Class kExcluded{Mode::Excluded, Expect::Skip, "not a `quarn` fence"};
constexpr Class kProgram{Mode::Program, Expect::ParseOk, std::nullopt};
constexpr Class kSnippet{Mode::Snippet, Expect::ParseOk, std::nullopt};
constexpr Class kSignatures{Mode::SignatureNotation, Expect::Skip,
                            "§22 signatures use declaration-style notation, not Program grammar"};
constexpr Class kHistorical{Mode::Historical, Expect::Skip,
                            "archival legacy-guide page; historical forms are excluded from the v5.1 corpus"};

// Site pages kept for the record, whose forms predate the language line.
bool is_legacy_guide(std::string_view page) {
  return page == "guides/understanding-closures" || page == "guides/recursion" || page == "guides/using-map";
}

// The language is tested first, so a non-`quarn` fence on a legacy page is Excluded, not
// Historical. The result refers to a namespace-level constant and stays valid after the fence is
// moved.
const Class& classify(const Fence& fence, const SourceKind& kind) {
  if (fence.language != "quarn") return kExcluded;
  switch (kind.kind) {
    case SourceKind::Examples:
      return fence.section.find("(Snippet)") != std::string::npos ? kSnippet : kProgram;
    case SourceKind::Spec:
      return fence.section.starts_with("§22") ? kSignatures : kSnippet;
    case SourceKind::Site:
      return is_legacy_guide(kind.page) ? kHistorical : kSnippet;
  }
  return kExcluded;
}

}  // namespace

Row make_row(Fence fence, const SourceKind& kind, std::optional<std::string> file,
             std::map<std::string, std::string>& files) {
  // Classification and the file text both read the fence, so they must come before it is moved
  // into the row.
  const Class& found = classify(fence, kind);
  Row row;
  row.mode = found.mode;
  row.expect = found.expect;
  row.reason = found.reason;
  // An empty body is stored as an empty file, not as a lone newline.
  if (file) files[*file] = fence.body.empty() ? std::string() : fence.body + "\n";
  row.file = std::move(file);
  row.fence = std::move(fence);
  return row;
}

namespace {

// With width 3, 7 becomes "007" and 1234 stays "1234". The size test also keeps the unsigned
// subtraction from wrapping.
std::string padded(uint64_t index, size_t width) {
  std::string digits = std::to_string(index);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

std::string examples_file(uint64_t index) { return "corpus/v5.1/examples/" + padded(index, 3) + ".qrn"; }
std::string spec_file(uint64_t index) { return "corpus/v5.1/spec/" + padded(index, 2) + ".qrn"; }
std::string site_file(std::string_view locale, std::string_view page, uint64_t index) {
  // Each page gets one flat directory: "en", "guides/recursion" and 3 give
  // "corpus/v5.1/site/en/guides-recursion/03.qrn".
  std::string dir(page);
  for (char& c : dir)
    if (c == '/') c = '-';
  return "corpus/v5.1/site/" + std::string(locale) + "/" + dir + "/" + padded(index, 2) + ".qrn";
}

}  // namespace quarn::corpus
