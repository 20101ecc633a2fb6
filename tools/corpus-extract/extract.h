// The corpus extraction: code fences of the documentation sources turned
// into the v5.1 fence corpus (one corpus file per `quarn` fence and three
// classification manifests), built in memory and compared with the
// checked-in corpus.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corpus-extract/io.h"
#include "corpus-extract/manifests.h"

namespace quarn::corpus {

// Where the fences being classified come from; `page` is set for the site
// only (the page path below its locale's docs directory, without ".mdx").
struct SourceKind {
  enum Kind { Examples, Spec, Site } kind;
  std::string page;
};

struct Generated {
  // Examples, then specification, then site rows (en, ko, ru; pages sorted).
  std::vector<Row> rows;
  // Path relative to the root -> whole text: corpus files and manifests.
  std::map<std::string, std::string> files;
};

// The fences closed in `text`, in order, each naming `source`.
std::vector<Fence> scan_fences(std::string_view source, std::string_view text);

// Classifies `fence`; when `file` is given, stores the corpus file's text in
// `files` under it.
Row make_row(Fence fence, const SourceKind& kind, std::optional<std::string> file,
             std::map<std::string, std::string>& files);

// Corpus file names: the index zero-padded to 3 (examples) or 2 digits,
// never cut.
std::string examples_file(uint64_t index);
std::string spec_file(uint64_t index);
std::string site_file(std::string_view locale, std::string_view page, uint64_t index);

// A whole extraction of the checkout at `root`, or the first I/O error.
IoResult<Generated> generate(const std::string& root);

// "missing: ", "differs: " and "stray: " reports (empty when clean), or the
// I/O error of the extraction or of listing an owned directory.
IoResult<std::vector<std::string>> drift(const std::string& root);

// `text` with every CR LF turned into LF; a lone CR stays.
std::string normalize(std::string_view text);

// The corpus directories whose every file must come from an extraction.
const std::vector<std::string>& owned_dirs();

// The canonical checkout root: two levels above this tool's source
// directory as recorded at build time, or the error of resolving it.
IoResult<std::string> repo_root();

}  // namespace quarn::corpus
