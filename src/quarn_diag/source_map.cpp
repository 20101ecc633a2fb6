// Line index construction and offset-to-position lookup.
#include "quarn_diag/source_map.h"

#include <algorithm>
#include <cstring>

#include "quarn_diag/utf8.h"

namespace quarn::diag {

std::string debug_string(FileId id) { return "FileId(" + std::to_string(id.value) + ")"; }

SourceFile::SourceFile(std::string name, std::string src)
    : SourceFile(std::move(name), std::make_shared<const std::string>(std::move(src))) {}

std::vector<uint32_t> line_starts_of(std::string_view src) {
  std::vector<uint32_t> starts{0};
  const char* base = src.data();
  const char* end = base + src.size();
  for (const char* p = base; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    starts.push_back(static_cast<uint32_t>(p - base));
  }
  return starts;
}

SourceFile::SourceFile(std::string name, SharedText src)
    : name_(std::move(name)), src_(std::move(src)), line_starts_(line_starts_of(*src_)) {
  const char* base = src_->data();
  // Most texts are ASCII throughout; only one that is not gets the block
  // counts, so a file of many diagnostics on one long line costs a short
  // count per position rather than a walk from the line's start.
  const size_t size = src_->size();
  // Whole blocks of 256 bytes are tested together, so an ASCII text costs
  // about one instruction per eight bytes; the block that is not is then
  // walked byte by byte.
  size_t at = 0;
  for (; at + 256 <= size; at += 256) {
    uint64_t any = 0;
    for (size_t i = 0; i < 256; i += 8) {
      uint64_t word;
      std::memcpy(&word, base + at + i, 8);
      any |= word;
    }
    if (any & 0x8080808080808080u) break;
  }
  while (at < size && static_cast<unsigned char>(base[at]) < 0x80) ++at;
  ascii_until_ = at;
  if (at == size) return;
  const size_t block = size_t{1} << kScalarBlockBits;
  scalars_before_block_.reserve(size / block + 1);
  uint32_t before = 0;
  // One entry per block start up to and including the end of the text.
  for (size_t from = 0; from <= size; from += block) {
    scalars_before_block_.push_back(before);
    if (from < size)
      before += static_cast<uint32_t>(count_scalars(std::string_view(base + from, std::min(block, size - from))));
  }
}

size_t SourceFile::scalars_before(size_t offset) const {
  if (offset <= ascii_until_) return offset;
  const size_t block = offset >> kScalarBlockBits;
  const size_t from = block << kScalarBlockBits;
  return scalars_before_block_[block] + count_scalars(std::string_view(*src_).substr(from, offset - from));
}

std::string_view SourceFile::line_text(uint32_t line) const {
  size_t idx = line - 1;
  size_t start = line_starts_[idx];
  size_t end = idx + 1 < line_starts_.size() ? line_starts_[idx + 1] : src_->size();
  std::string_view text(src_->data() + start, end - start);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

LineCol SourceFile::line_col(uint32_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  size_t idx = static_cast<size_t>(it - line_starts_.begin()) - 1;
  uint32_t start = line_starts_[idx];
  size_t stop = std::min<size_t>(offset, src_->size());
  uint32_t col = static_cast<uint32_t>(scalars_before(stop) - scalars_before(start)) + 1;
  return LineCol{static_cast<uint32_t>(idx + 1), col};
}

std::string file_too_large_message(std::string_view name, uint64_t len) {
  return "source file `" + std::string(name) + "` is " + std::to_string(len) + " bytes, which exceeds the " +
         std::to_string(MAX_SOURCE_LEN) + "-byte limit";
}

std::string display(const SourceMapError& err) {
  if (auto* big = std::get_if<FileTooLarge>(&err)) return file_too_large_message(big->name, big->len);
  return "source map cannot hold more files";
}

std::string debug_string(const SourceMapError& err) {
  if (auto* big = std::get_if<FileTooLarge>(&err))
    return "FileTooLarge { name: \"" + big->name + "\", len: " + std::to_string(big->len) + " }";
  return "TooManyFiles";
}

AddFileResult SourceMap::add_file(std::string name, std::string src) {
  if (src.size() > MAX_SOURCE_LEN) {
    AddFileResult result;
    result.error = FileTooLarge{std::move(name), src.size()};
    return result;
  }
  return add_file(std::move(name), std::make_shared<const std::string>(std::move(src)));
}

AddFileResult SourceMap::add_file(std::string name, SharedText src) {
  AddFileResult result;
  if (src->size() > MAX_SOURCE_LEN) {
    uint64_t len = src->size();
    result.error = FileTooLarge{std::move(name), len};
    return result;
  }
  if (files_.size() > 0xFFFFFFFFull) {
    result.error = TooManyFiles{};
    return result;
  }
  result.id = FileId{static_cast<uint32_t>(files_.size())};
  files_.emplace_back(std::move(name), std::move(src));
  result.ok = true;
  return result;
}

}  // namespace quarn::diag
