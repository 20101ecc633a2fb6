// Names and spellings of the token vocabulary, generated from the .def lists.
#include "quarn_syntax/token.h"

namespace quarn::syntax {

namespace {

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
constexpr std::string_view kTagNames[] = {
#define TOKEN(name, spelling) #name,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
constexpr std::string_view kTagSpellings[] = {
#define TOKEN(name, spelling) spelling,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
constexpr std::string_view kDurationSpellings[] = {"ms", "s", "m"};
constexpr std::string_view kDurationNames[] = {"Ms", "S", "M"};

static_assert(std::size(kKeywordSpellings) == KEYWORD_COUNT);
static_assert(std::size(kTagNames) == TOKEN_KIND_COUNT);

}  // namespace

std::string_view as_str(Keyword k) { return kKeywordSpellings[static_cast<size_t>(k)]; }
std::string_view variant_name(Keyword k) { return kKeywordNames[static_cast<size_t>(k)]; }

std::optional<Keyword> lookup_keyword(std::string_view text) {
  // Every keyword is 2 to 10 ASCII lower-case letters.
  if (text.size() < 2 || text.size() > 10 || text[0] < 'a' || text[0] > 'z') return std::nullopt;
  for (size_t i = 0; i < KEYWORD_COUNT; ++i)
    if (kKeywordSpellings[i] == text) return static_cast<Keyword>(i);
  return std::nullopt;
}

std::string_view as_str(DurationUnit u) { return kDurationSpellings[static_cast<size_t>(u)]; }
std::string_view variant_name(DurationUnit u) { return kDurationNames[static_cast<size_t>(u)]; }

std::optional<DurationUnit> lookup_duration_unit(std::string_view text) {
  for (size_t i = 0; i < std::size(kDurationSpellings); ++i)
    if (kDurationSpellings[i] == text) return static_cast<DurationUnit>(i);
  return std::nullopt;
}

std::string_view variant_name(TokenTag t) { return kTagNames[static_cast<size_t>(t)]; }
std::string_view spelling(TokenTag t) { return kTagSpellings[static_cast<size_t>(t)]; }

std::string debug_string(TokenKind kind) {
  std::string out(variant_name(kind.tag));
  switch (kind.tag) {
    case TokenTag::Kw:
      out += "(" + std::string(variant_name(kind.keyword())) + ")";
      break;
    case TokenTag::Duration:
      out += "(" + std::string(variant_name(kind.duration_unit())) + ")";
      break;
    case TokenTag::StringStart:
      out += std::string(" { tagged: ") + (kind.tagged() ? "true" : "false") +
             ", multiline: " + (kind.multiline() ? "true" : "false") + " }";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace quarn::syntax
