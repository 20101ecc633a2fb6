// Structural invariants of the lexer's and the layout pass's token lists,
// shared by the unit tests and the fuzz harness: spans inside the file, on
// scalar boundaries, in order and not overlapping, exactly one Eof, last.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_syntax/token.h"

namespace quarn::testing {

// Scalar boundaries of a text as the lexer reads it: a well-formed scalar is
// one unit, every byte that does not start one is a unit of its own.
inline std::vector<bool> scalar_boundaries(std::string_view src) {
  std::vector<bool> at(src.size() + 1, false);
  auto b = [&](size_t i) { return static_cast<unsigned char>(src[i]); };
  size_t i = 0;
  while (i < src.size()) {
    at[i] = true;
    unsigned char c = b(i);
    size_t len = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    bool ok = len == 1 || (i + len <= src.size() && b(i + 1) >= lo && b(i + 1) <= hi);
    for (size_t k = 2; ok && k < len; ++k) ok = (b(i + k) & 0xC0) == 0x80;
    i += ok ? len : 1;
  }
  at[src.size()] = true;
  return at;
}

// Empty when the list is sound; otherwise what is wrong, for the failure text.
inline std::string check_token_list(std::span<const syntax::Token> tokens, std::string_view src,
                                    diag::FileId file, const std::vector<bool>& boundary) {
  if (tokens.empty()) return "empty token list";
  uint32_t prev_hi = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    std::string where = "token " + std::to_string(i) + " " + syntax::debug_string(t.kind) + " [" +
                        std::to_string(t.span.lo) + "," + std::to_string(t.span.hi) + ")";
    if (!(t.span.file == file)) return where + ": wrong file";
    if (t.span.lo > t.span.hi || t.span.hi > src.size()) return where + ": outside the text";
    if (!boundary[t.span.lo] || !boundary[t.span.hi]) return where + ": not on a scalar boundary";
    if (t.span.lo < prev_hi) return where + ": overlaps or precedes the token before it";
    prev_hi = t.span.hi;
    bool last = i + 1 == tokens.size();
    if ((t.kind.tag == syntax::TokenTag::Eof) != last) return where + ": Eof must be exactly the last token";
  }
  if (tokens.back().span.lo != src.size()) return "Eof is not at the end of the text";
  return {};
}

inline std::string check_diagnostics(const diag::Diagnostics& diags, std::string_view src, diag::FileId file,
                                     const std::vector<bool>& boundary) {
  for (size_t i = 0; i < diags.size(); ++i) {
    const auto& d = diags[i];
    const auto& s = d.primary.span;
    std::string where = "diagnostic " + std::to_string(i) + " " + std::string(d.code.as_str());
    if (!d.code.is_well_formed() || d.severity != diag::Severity::Error) return where + ": malformed";
    if (!(s.file == file) || s.lo > s.hi || s.hi > src.size()) return where + ": span outside the text";
    if (!boundary[s.lo] || !boundary[s.hi]) return where + ": span not on a scalar boundary";
  }
  return {};
}

}  // namespace quarn::testing
