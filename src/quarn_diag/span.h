// File identities and byte ranges into source files. Everything downstream of
// loading refers to source text only through these.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <string>

namespace quarn::diag {

// Position of a file in its SourceMap.
struct FileId {
  uint32_t value = 0;
  friend bool operator==(FileId, FileId) = default;
};

// "FileId(3)": part of the debug form of every span in the syntax tree dump.
std::string debug_string(FileId id);

// Half-open byte range [lo, hi) of one file's UTF-8 text.
struct Span {
  FileId file;
  uint32_t lo = 0;
  uint32_t hi = 0;

  static Span make(FileId file, uint32_t lo, uint32_t hi) {
    assert(lo <= hi);
    return Span{file, lo, hi};
  }
  uint32_t len() const { return hi - lo; }
  bool is_empty() const { return lo == hi; }
  // The smallest span covering both; both must lie in the same file.
  Span merge(Span other) const {
    assert(file == other.file);
    return Span{file, lo < other.lo ? lo : other.lo, hi > other.hi ? hi : other.hi};
  }
  friend bool operator==(const Span&, const Span&) = default;
};

// A human position: 1-based line, 1-based column counted in Unicode scalars.
struct LineCol {
  uint32_t line = 1;
  uint32_t col = 1;
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

}  // namespace quarn::diag

template <>
struct std::hash<quarn::diag::FileId> {
  size_t operator()(quarn::diag::FileId id) const noexcept { return std::hash<uint32_t>{}(id.value); }
};

template <>
struct std::hash<quarn::diag::Span> {
  size_t operator()(const quarn::diag::Span& s) const noexcept {
    uint64_t a = (uint64_t(s.file.value) << 32) ^ s.lo;
    return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ s.hi);
  }
};
