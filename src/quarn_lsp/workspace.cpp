// File URIs, host paths and the check of a document alone.
#include "quarn_lsp/workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "quarn_driver/entry_path.h"
#include "quarn_data/hex.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/resolve.h"

namespace quarn::lsp {

using namespace driver;

std::optional<std::string> lsp_file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("localhost")) rest.remove_prefix(9);
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = data::hex_digit(rest[i + 1]), lo = data::hex_digit(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Each escape yields one byte, not one character: `%41` becomes 4 * 16 + 1 = 65, `A`, while
      // `%C3%A9` becomes the two bytes of `é`.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  // Checked after decoding, because escapes can spell any byte and a character may be split over
  // several of them.
  if (!diag::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string lsp_file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    // Plain `char` may be signed; without the cast a byte above 0x7F could shift to a negative
    // index into `kHex`.
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // Given a null buffer, `realpath` allocates the result with `malloc`, so it must be released
  // with `free`. It returns null when the path does not resolve, for instance when a component
  // does not exist.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> path_below(const std::string& base, const std::string& path) {
  const std::vector<std::string_view> base_parts = path_segments(base), parts = path_segments(path);
  // The size test must precede `std::equal`, which reads as many elements of `parts` as
  // `base_parts` holds. It also turns away `base` itself.
  if (!base.starts_with('/') || !path.starts_with('/') || parts.size() <= base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), parts.begin()))
    return std::nullopt;
  std::string rest;
  for (size_t i = base_parts.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest.append(parts[i]);
  }
  std::string normalized = resolve::normalize_path(diag::to_text_lossy(rest));
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

std::string file_stamp(const std::string& path) {
  struct stat st {};
  // Any failure of `stat` gives "-", so two failed looks compare equal.
  if (::stat(path.c_str(), &st) != 0) return "-";
  // The change time moves even when a tool sets the modification time back, and the inode differs
  // when another file is renamed into place.
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

resolve::ResolveOutput resolve_document(std::string_view text, syntax::LangVersion language) {
  resolve::InMemoryProvider provider;
  // The provider holds this one file, under the same name the resolver is given as its entry.
  provider.add_file("main.qrn", std::string(text));
  return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, language);
}

}  // namespace quarn::lsp
