// The corpus manifests: fixture manifests read for the gates, and
// fence-classification manifests written by the extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus-extract/io.h"

namespace quarn::corpus {

// A value that is not a number reads as this, so it never equals a count.
inline constexpr uint64_t kBadTotal = UINT64_MAX;

// One `[[fixture]]` table; absent keys leave their text empty.
struct V52Fixture {
  std::string file, dir, entry, expect, phase, order, modules, not_read, status, versions, result, message,
      clock_tick;
  // A `code` line with an empty value makes it present and empty.
  std::optional<std::string> code;
};

struct V52Manifest {
  uint64_t recorded = 0;
  uint64_t runnable = 0;
  uint64_t pending = 0;
  std::vector<V52Fixture> fixtures;
};

// Reads the fixture manifest at `path`. A read failure comes back unchanged;
// a bad line or key is an error naming `path`, and no partial manifest is
// returned.
IoResult<V52Manifest> read_v52_manifest(const std::string& path);
// The same over a text already read; `path` only names it in errors.
IoResult<V52Manifest> parse_v52_manifest(std::string_view path, std::string_view text);

// One code fence of a documentation source.
struct Fence {
  std::string source;    // relative to the checkout root, "/" separators
  std::string section;   // the heading or front-matter title in force
  std::string language;  // the first word of the info string
  std::string body;      // content lines joined with "\n"
  uint64_t index = 0;    // 1-based among every fence opened in the source
};

enum class Mode { Program, Snippet, SignatureNotation, Historical, Excluded };
enum class Expect { ParseOk, Skip };
std::string_view as_str(Mode mode);
std::string_view as_str(Expect expect);

// One classified fence.
struct Row {
  Fence fence;
  std::optional<std::string> file;  // its corpus file, for every `quarn` fence
  Mode mode = Mode::Excluded;
  Expect expect = Expect::Skip;
  std::optional<std::string_view> reason;
};

// The whole text of a fence-classification manifest for the directory `dir`
// (as its header names it), with the optional provenance block after the
// site comment.
std::string manifest(std::string_view dir, const std::optional<std::string>& provenance, const std::vector<Row>& rows);

// The provenance block of the site manifest: fixed text naming the sources
// the checked-in corpus was extracted from.
std::string site_provenance();

}  // namespace quarn::corpus
