// Names and spellings of the token vocabulary, generated from the .def lists.
#include "quarn_syntax/token.h"

#include <array>

namespace quarn::syntax {

namespace {

// Expanded from the same list as the Keyword enum, so an enumerator's value is the index of its
// spelling.
constexpr std::string_view kKeywordSpellings[] = {
#define KEYWORD(name, spelling) spelling,
#include "quarn_syntax/keywords.def"
#undef KEYWORD
};
constexpr std::string_view kKeywordNames[] = {
#define KEYWORD(name, spelling) #name,
#include "quarn_syntax/keywords.def"
#undef KEYWORD
};
// The tag tables share the TokenTag enum's list in the same way; a tag's value indexes both.
constexpr std::string_view kTagNames[] = {
#define TOKEN(name, spelling, row_name) #name,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
constexpr std::string_view kTagSpellings[] = {
#define TOKEN(name, spelling, row_name) spelling,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
// Unlike the tables above, these two are written by hand and must keep the order of DurationUnit:
// Ms, S, M.
constexpr std::string_view kDurationSpellings[] = {"ms", "s", "m"};
constexpr std::string_view kDurationNames[] = {"Ms", "S", "M"};

// KEYWORD_COUNT is a number written in the header; this stops the build when the list grows or
// shrinks without it.
static_assert(std::size(kKeywordSpellings) == KEYWORD_COUNT);

// Every keyword is 2 to 10 ASCII lower-case letters; at most two share a
// first letter and a length (`if` and `in`).
constexpr size_t kMinKeywordLen = 2, kMaxKeywordLen = 10;
using KeywordBucket = std::array<int8_t, 2>;
// Maps first letter and length to at most two keyword indices, with -1 for a free slot. `if` and
// `in` both land in row 8 ('i'), column 2.
constexpr auto kKeywordBuckets = [] {
  std::array<std::array<KeywordBucket, kMaxKeywordLen + 1>, 26> t{};
  // The zeros from `t{}` would read as keyword 0, so each slot is first marked free.
  for (auto& row : t)
    for (auto& b : row) b = {-1, -1};
  for (size_t k = 0; k < KEYWORD_COUNT; ++k) {
    std::string_view s = kKeywordSpellings[k];
    // A throw reached during constant evaluation is a compile error, so a keyword of another
    // shape, or a third one in a bucket, fails the build rather than a lookup.
    if (s.size() < kMinKeywordLen || s.size() > kMaxKeywordLen || s[0] < 'a' || s[0] > 'z') throw "keyword shape";
    KeywordBucket& b = t[s[0] - 'a'][s.size()];
    if (b[0] < 0)
      b[0] = static_cast<int8_t>(k);
    else if (b[1] < 0)
      b[1] = static_cast<int8_t>(k);
    else
      throw "keyword bucket overflow";
  }
  return t;
}();
static_assert(std::size(kTagNames) == TOKEN_KIND_COUNT);

}  // namespace

std::string_view as_str(Keyword k) { return kKeywordSpellings[static_cast<size_t>(k)]; }
std::string_view variant_name(Keyword k) { return kKeywordNames[static_cast<size_t>(k)]; }

std::optional<Keyword> lookup_keyword(std::string_view text) {
  // The lexer asks this for every identifier: one bucket by first letter and
  // length, then a byte compare, instead of 21 string comparisons.
  if (text.size() < kMinKeywordLen || text.size() > kMaxKeywordLen || text[0] < 'a' || text[0] > 'z')
    return std::nullopt;
  // The test above keeps both indices in range, and checks the length before it reads the first
  // byte.
  const auto& bucket = kKeywordBuckets[text[0] - 'a'][text.size()];
  for (int8_t k : bucket) {
    // Buckets are filled from the front, so a free slot means that no keyword follows.
    if (k < 0) break;
    std::string_view kw = kKeywordSpellings[k];
    bool same = true;
    // Starts at 1 because the bucket already fixes the first letter; it fixes the length too, so
    // `text[i]` stays in bounds.
    for (size_t i = 1; i < kw.size() && same; ++i) same = kw[i] == text[i];
    if (same) return static_cast<Keyword>(k);
  }
  return std::nullopt;
}

std::string_view as_str(DurationUnit u) { return kDurationSpellings[static_cast<size_t>(u)]; }
std::string_view variant_name(DurationUnit u) { return kDurationNames[static_cast<size_t>(u)]; }

std::optional<DurationUnit> lookup_duration_unit(std::string_view text) {
  // Compares whole spellings, so "m" does not match the earlier "ms".
  for (size_t i = 0; i < std::size(kDurationSpellings); ++i)
    if (kDurationSpellings[i] == text) return static_cast<DurationUnit>(i);
  return std::nullopt;
}

std::string_view variant_name(TokenTag t) { return kTagNames[static_cast<size_t>(t)]; }
std::string_view spelling(TokenTag t) { return kTagSpellings[static_cast<size_t>(t)]; }

std::string debug_string(TokenKind kind) {
  // Starts from the bare tag name; just the three kinds with a payload add to it below.
  std::string out(variant_name(kind.tag));
  // Appended piece by piece: `"(" + std::string(...)` trips a false
  // -Wrestrict in GCC 12 at -O3.
  switch (kind.tag) {
    // The payload is a Keyword value only under this tag; read under another it would name an
    // unrelated keyword.
    case TokenTag::Kw:
      out += '(';
      out += variant_name(kind.keyword());
      out += ')';
      break;
    case TokenTag::Duration:
      out += '(';
      out += variant_name(kind.duration_unit());
      out += ')';
      break;
    case TokenTag::StringStart:
      out += " { tagged: ";
      out += kind.tagged() ? "true" : "false";
      out += ", multiline: ";
      out += kind.multiline() ? "true" : "false";
      out += " }";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace quarn::syntax
