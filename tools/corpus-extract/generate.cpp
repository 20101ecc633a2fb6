// The whole extraction of a checkout, the drift check against the
// checked-in corpus, and the location of the checkout itself.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "corpus-extract/extract.h"
#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"

namespace quarn::corpus {

namespace {

IoError at(const std::string& rel, IoError err) { return IoError{diag::to_text_lossy(rel) + ": " + err.message}; }

// A leading dot does not start an extension, so a file named just ".mdx" is not a page.
bool has_mdx_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "mdx";
}

// Component by component, each in byte order, a prefix first.
bool by_components(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  for (;;) {
    // Equal paths give false here, as std::sort requires of its ordering. Comparing whole strings
    // would put "a-b.mdx" before "a/b.mdx", since '-' sorts below '/'; by components "a" comes
    // first.
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j < b.size();
    size_t ea = a.find('/', i), eb = b.find('/', j);
    if (ea == std::string::npos) ea = a.size();
    if (eb == std::string::npos) eb = b.size();
    std::string_view ca(a.data() + i, ea - i), cb(b.data() + j, eb - j);
    if (ca != cb) return ca < cb;
    i = ea + 1;
    j = eb + 1;
  }
}

// The `.mdx` pages below the docs directory `docs`, sorted by components.
IoResult<std::vector<std::string>> collect_pages(const std::string& root, const std::string& docs) {
  // The strict walk makes an unreadable directory or a link loop fail the extraction instead of
  // quietly losing pages. Paths come back relative to `root`, still starting with `docs`.
  auto walked = walk_files(root, docs, Walk::Strict);
  if (auto* err = std::get_if<IoError>(&walked)) return *err;
  std::vector<std::string> pages;
  for (std::string& path : std::get<std::vector<std::string>>(walked))
    if (has_mdx_extension(path.substr(path.rfind('/') + 1))) pages.push_back(std::move(path));
  std::sort(pages.begin(), pages.end(), by_components);
  return pages;
}

IoResult<std::string> read_input(const std::string& root, const std::string& rel) {
  auto text = read_text(root + "/" + rel);
  if (auto* err = std::get_if<IoError>(&text)) return at(rel, *err);
  return text;
}

}  // namespace

// The two single documents come first, each with its own manifest, then the site pages of all
// locales under one shared manifest. The first error returns at once and drops everything built so
// far.
IoResult<Generated> generate(const std::string& root) {
  Generated out;
  struct Document {
    std::string_view source;
    std::string_view dir;
    SourceKind::Kind kind;
    std::string (*name)(uint64_t);
  };
  static constexpr Document kDocuments[] = {
      {"spec/v5.1/EXAMPLES.md", "corpus/v5.1/examples", SourceKind::Examples, examples_file},
      {"spec/v5.1/SPEC.md", "corpus/v5.1/spec", SourceKind::Spec, spec_file},
  };
  for (const Document& doc : kDocuments) {
    auto text = read_input(root, std::string(doc.source));
    if (auto* err = std::get_if<IoError>(&text)) return *err;
    std::vector<Row> rows;
    for (Fence& fence : scan_fences(doc.source, std::get<std::string>(text))) {
      std::optional<std::string> file;
      // Only `quarn` fences get a corpus file; the others still get a manifest row. The name must
      // be taken before the fence is moved into make_row.
      if (fence.language == "quarn") file = doc.name(fence.index);
      rows.push_back(make_row(std::move(fence), SourceKind{doc.kind, {}}, std::move(file), out.files));
    }
    // The manifest reads `rows`, so it has to be written before the next statement moves them out.
    out.files[std::string(doc.dir) + "/MANIFEST.toml"] = manifest(doc.dir, std::nullopt, rows);
    std::move(rows.begin(), rows.end(), std::back_inserter(out.rows));
  }

  std::vector<Row> site_rows;
  for (std::string_view locale : {"en", "ko", "ru"}) {
    std::string docs = "corpus/v5.1/site/source/" + std::string(locale) + "/docs";
    auto pages = collect_pages(root, docs);
    if (auto* err = std::get_if<IoError>(&pages)) return *err;
    for (const std::string& path : std::get<std::vector<std::string>>(pages)) {
      std::string source = diag::to_text_lossy(path);
      // Cuts the docs directory with its slash from the front and the four characters of ".mdx"
      // from the end. For the "en" docs, "corpus/v5.1/site/source/en/docs/guides/recursion.mdx"
      // becomes "guides/recursion", the form is_legacy_guide compares with.
      std::string page = source.substr(docs.size() + 1, source.size() - docs.size() - 1 - 4);
      // Reading uses the path as the walk gave it; the converted `source` serves only as text for
      // the rows and the page name.
      auto text = read_input(root, path);
      if (auto* err = std::get_if<IoError>(&text)) return *err;
      for (Fence& fence : scan_fences(source, std::get<std::string>(text))) {
        std::optional<std::string> file;
        if (fence.language == "quarn") file = site_file(locale, page, fence.index);
        site_rows.push_back(make_row(std::move(fence), SourceKind{SourceKind::Site, page}, std::move(file), out.files));
      }
    }
  }
  out.files["corpus/v5.1/site/MANIFEST.toml"] = manifest("corpus/v5.1/site", site_provenance(), site_rows);
  std::move(site_rows.begin(), site_rows.end(), std::back_inserter(out.rows));
  return out;
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each CR is judged by the next input character alone, so "a\r\r\nb" becomes "a\r\nb": the first
  // CR stays and the second goes.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The list names the locale directories rather than "corpus/v5.1/site" itself, because that one
// also holds the vendored sources, which no extraction generates and which would be reported as
// stray.
const std::vector<std::string>& owned_dirs() {
  static const std::vector<std::string> kDirs = {"corpus/v5.1/examples", "corpus/v5.1/spec", "corpus/v5.1/site/en",
                                                 "corpus/v5.1/site/ko", "corpus/v5.1/site/ru"};
  return kDirs;
}

// Extracts afresh in memory, then compares both ways: each generated file against the disk, and
// each file on disk in an owned directory against the generated set. Reports on generated files
// come first, in the map's path order, followed by stray files in the order of owned_dirs.
IoResult<std::vector<std::string>> drift(const std::string& root) {
  auto generated = generate(root);
  if (auto* err = std::get_if<IoError>(&generated)) return *err;
  const std::map<std::string, std::string>& files = std::get<Generated>(generated).files;
  std::vector<std::string> reports;
  for (const auto& [path, text] : files) {
    // A failed read here becomes a report and the check goes on, unlike a failure inside generate,
    // which ends it. Both sides are normalized, so a checkout with CR LF line endings does not
    // count as drift.
    auto found = read_text(root + "/" + path);
    if (std::holds_alternative<IoError>(found))
      reports.push_back("missing: " + path);
    else if (normalize(std::get<std::string>(found)) != normalize(text))
      reports.push_back("differs: " + path);
  }
  for (const std::string& owned : owned_dirs()) {
    // An absent owned directory has nothing stray in it.
    if (std::holds_alternative<IoError>(dir_id(root + "/" + owned))) continue;
    auto walked = walk_files(root, owned, Walk::Strict);
    if (auto* err = std::get_if<IoError>(&walked)) return *err;
    for (const std::string& path : std::get<std::vector<std::string>>(walked)) {
      std::string text = diag::to_text_lossy(path);
      // The example and specification manifests lie in owned directories too; they pass because
      // generate puts them in `files` beside the corpus files.
      if (!files.contains(text)) reports.push_back("stray: " + text);
    }
  }
  return reports;
}

IoResult<std::string> repo_root() {
  std::string recorded = std::string(QUARN_CORPUS_EXTRACT_DIR) + "/../..";
  // realpath writes up to PATH_MAX bytes, the terminator included, into a buffer the caller
  // supplies.
  char resolved[PATH_MAX];
  if (!::realpath(recorded.c_str(), resolved)) return IoError{diag::os_error_text(errno)};
  return std::string(resolved);
}

}  // namespace quarn::corpus
