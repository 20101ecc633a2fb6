// The service package archive's writer and reader: a flat, length-prefixed
// list of files, read in place without copying.
#include "quarn_build/service_archive.h"

#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace {

// Appends the low `bytes` bytes of `value`, lowest first: 0x0102 in 4 bytes becomes 02 01 00 00.
void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The reverse of `put_le`. The index is not checked, so the caller must know that `width` bytes
// exist at `at`; the cast to unsigned char keeps bytes from 0x80 up from being sign-extended.
uint64_t get_le(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace

std::string write_service_archive(const std::vector<ServiceArchiveEntry>& entries) {
  size_t total = kServiceArchiveHeader;
  // Each record has 12 bytes before its path: 4 for the path length and 8 for the data length.
  for (const ServiceArchiveEntry& e : entries) total += 12 + e.path.size() + e.data.size();
  std::string out;
  out.reserve(total);
  out += kServiceArchiveMagic;
  put_le(out, entries.size(), 4);
  for (const ServiceArchiveEntry& e : entries) {
    put_le(out, e.path.size(), 4);
    put_le(out, e.data.size(), 8);
    out += e.path;
    out += e.data;
  }
  return out;
}

std::optional<std::string> service_archive_path_error(std::string_view path) {
  bool plain = !path.empty() && path.find('\0') == std::string_view::npos;
  // Running while `start` equals the size catches a trailing slash: in "a/" the second part starts
  // at 2, is empty and is refused. "/a" and "a//b" fail on an empty part too.
  for (size_t start = 0; plain && start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    plain = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  if (plain) return std::nullopt;
  return "service vendor archive path is not relative-normal";
}

// The entries are views into `archive`, which must outlive them. The header is skipped, and the
// number of records comes from `count`.
std::variant<std::vector<ServiceArchiveEntry>, std::string> read_service_archive(std::string_view archive,
                                                                                 uint32_t count) {
  const std::string truncated = "truncated service vendor archive";
  std::vector<ServiceArchiveEntry> entries;
  entries.reserve(count);
  size_t at = kServiceArchiveHeader;
  if (archive.size() < at) return truncated;
  for (uint32_t i = 0; i < count; ++i) {
    // `at` never exceeds the archive's size, so this subtraction cannot wrap, whereas adding an
    // untrusted length to `at` could.
    if (archive.size() - at < 12) return truncated;
    const uint64_t path_len = get_le(archive, at, 4);
    const uint64_t data_len = get_le(archive, at + 4, 8);
    at += 12;
    if (archive.size() - at < path_len) return truncated;
    const std::string_view path = archive.substr(at, path_len);
    at += path_len;
    if (!diag::is_valid_utf8(path)) return std::string("service vendor path is not UTF-8");
    if (std::optional<std::string> error = service_archive_path_error(path)) return *error;
    if (data_len > SIZE_MAX - at) return std::string("service vendor archive offset overflow");
    if (archive.size() - at < data_len) return truncated;
    entries.push_back({path, archive.substr(at, data_len)});
    at += data_len;
  }
  // The records must fill the archive exactly; with a `count` of 0, only a bare header passes and
  // gives an empty list.
  if (at != archive.size()) return std::string("service vendor archive has trailing bytes");
  return entries;
}

}  // namespace quarn::build
