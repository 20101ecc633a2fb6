// NFD and full case folding over the Unicode 16.0 tables of quarn_lexer.
#include "quarn_resolve/norm.h"

#include <algorithm>
#include <vector>

#include "quarn_diag/utf8.h"
#include "quarn_lexer/unicode_norm.h"
#include "quarn_diag/utf8.h"

namespace quarn::resolve::norm {

namespace {

constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
constexpr char32_t kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kVowelCount = 21, kTrailCount = 28;
constexpr char32_t kBlockCount = kVowelCount * kTrailCount;  // 588

// Decodes text known to be valid UTF-8.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) f(diag::decode_at(text, pos));
}

// Module and file names are nearly always ASCII, where NFD changes nothing
// and folding only lowers A to Z: the tables need not be read.
bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string valid_text(std::string_view text) {
  return diag::is_valid_utf8(text) ? std::string(text) : diag::to_text_lossy(text);
}

}  // namespace

uint8_t ccc(char32_t c) { return lexer::combining_class(c); }

std::string nfd(std::string_view input) {
  if (is_ascii(input)) return std::string(input);
  std::string text = valid_text(input);
  std::vector<char32_t> out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) {
    if (c >= kHangulFirst && c <= kHangulLast) {
      char32_t s = c - kHangulFirst;
      out.push_back(kLeadBase + s / kBlockCount);
      out.push_back(kVowelBase + (s % kBlockCount) / kTrailCount);
      if (s % kTrailCount != 0) out.push_back(kTrailBase + s % kTrailCount);
      return;
    }
    auto decomposition = lexer::canonical_decomposition(c);
    if (decomposition.empty())
      out.push_back(c);
    else
      out.insert(out.end(), decomposition.begin(), decomposition.end());
  });
  // Canonical ordering: each run of non-starters sorted stably by class.
  // A stable sort gives exactly the result of the pairwise-swap definition
  // without its quadratic cost on long runs.
  for (size_t i = 0; i < out.size();) {
    if (ccc(out[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < out.size() && ccc(out[j]) != 0) ++j;
    std::stable_sort(out.begin() + i, out.begin() + j, [](char32_t a, char32_t b) { return ccc(a) < ccc(b); });
    i = j;
  }
  std::string result;
  result.reserve(text.size());
  for (char32_t c : out) diag::append_utf8(result, c);
  return result;
}

std::string casefold(std::string_view input) {
  if (is_ascii(input)) {
    std::string result(input);
    for (char& c : result)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
  }
  std::string text = valid_text(input);
  std::string result;
  result.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) {
    auto folded = lexer::case_folding(c);
    if (folded.empty())
      diag::append_utf8(result, c);
    else
      for (char32_t f : folded) diag::append_utf8(result, f);
  });
  return result;
}

std::string collision_key(std::string_view text) { return casefold(nfd(text)); }

}  // namespace quarn::resolve::norm
