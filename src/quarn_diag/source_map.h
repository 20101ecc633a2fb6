// The source map owns every source text of one compilation and turns byte
// offsets into lines and columns when a diagnostic is rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_diag/span.h"

namespace quarn::diag {

inline constexpr uint64_t MAX_SOURCE_LEN = 4294967295ull;

// A source text that several owners share without copying it (a kernel
// request's host facts and the source maps of the runs that read them).
using SharedText = std::shared_ptr<const std::string>;

// The offset of each line's first byte in `src`: 0, then the offset after
// each "\n" (a "\r" ends no line of its own).
std::vector<uint32_t> line_starts_of(std::string_view src);

// The 1-based line of byte `offset` (at most the text's end) among
// `line_starts`, as line_starts_of gives them.
inline uint32_t line_at(const std::vector<uint32_t>& line_starts, uint32_t offset) {
  uint32_t lo = 0, hi = static_cast<uint32_t>(line_starts.size());
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (line_starts[mid] <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

class SourceFile {
 public:
  SourceFile(std::string name, std::string src);
  // `src` must not be null.
  SourceFile(std::string name, SharedText src);

  const std::string& name() const { return name_; }
  void rename(std::string name) { name_ = std::move(name); }
  const std::string& src() const { return *src_; }
  // The text itself, for a holder that keeps it without a copy.
  const SharedText& shared_src() const { return src_; }
  const std::vector<uint32_t>& line_starts() const { return line_starts_; }
  uint32_t line_count() const { return static_cast<uint32_t>(line_starts_.size()); }
  // Text of a 1-based line without its terminator (one "\n", then one "\r").
  std::string_view line_text(uint32_t line) const;
  // Position of a byte offset that lies on a character boundary (or at the end).
  LineCol line_col(uint32_t offset) const;

 private:
  // The number of characters before byte `offset`: columns on a long line
  // are then found without counting the line from its start each time.
  size_t scalars_before(size_t offset) const;

  std::string name_;
  SharedText src_;
  std::vector<uint32_t> line_starts_;
  // Every byte before this offset is ASCII, one character per byte.
  size_t ascii_until_ = 0;
  // Past that, the characters before each block of 4 KiB.
  static constexpr unsigned kScalarBlockBits = 12;
  std::vector<uint32_t> scalars_before_block_;
};

// Why add_file refused a text.
struct FileTooLarge {
  std::string name;
  uint64_t len = 0;
};
struct TooManyFiles {};
using SourceMapError = std::variant<FileTooLarge, TooManyFiles>;

// "source file `{name}` is {len} bytes, which exceeds the 4294967295-byte limit"
std::string display(const SourceMapError& err);
// Derived-style debug form, used only in internal-error texts.
std::string debug_string(const SourceMapError& err);
// The FileTooLarge text for a file whose size is known before reading it.
std::string file_too_large_message(std::string_view name, uint64_t len);

// Either a FileId or the reason the file was refused.
struct AddFileResult {
  bool ok = false;
  FileId id;
  SourceMapError error;
};

class SourceMap {
 public:
  SourceMap() = default;
  SourceMap(const SourceMap&) = delete;
  SourceMap& operator=(const SourceMap&) = delete;
  SourceMap(SourceMap&&) = default;
  SourceMap& operator=(SourceMap&&) = default;

  // Refuses an over-long text (FileTooLarge) or a full map (TooManyFiles);
  // a refused call leaves the map unchanged.
  AddFileResult add_file(std::string name, std::string src);
  // The same, sharing the text instead of taking it over (not null).
  AddFileResult add_file(std::string name, SharedText src);
  const SourceFile& file(FileId id) const { return files_[id.value]; }
  // Gives a loaded file another display name (its text and id stay).
  void rename(FileId id, std::string name) { files_[id.value].rename(std::move(name)); }
  size_t size() const { return files_.size(); }
  // Drops every file from the `count`-th on, so that their ids are handed
  // out again: for a caller undoing the tail of its own work.
  void truncate(size_t count) {
    if (count < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(count), files_.end());
  }

 private:
  // A deque keeps references to earlier files stable while later ones are added.
  std::deque<SourceFile> files_;
};

}  // namespace quarn::diag
