// The vocabulary shared by the lexer, the layout pass, the parser and every
// later reader of tokens: keywords, duration units, token kinds and tokens.
// A token is a kind and a span; it never owns text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_diag/span.h"

namespace quarn::syntax {

enum class Keyword : uint8_t {
#define KEYWORD(name, spelling) name,
#include "quarn_syntax/keywords.def"
#undef KEYWORD
};
inline constexpr size_t KEYWORD_COUNT = 21;

std::string_view as_str(Keyword k);
// Exact, case-sensitive lookup among the 21 spellings.
std::optional<Keyword> lookup_keyword(std::string_view text);
std::string_view variant_name(Keyword k);

enum class DurationUnit : uint8_t { Ms, S, M };
std::string_view as_str(DurationUnit u);
// "Ms", "S", "M": the names the syntax tree's debug form prints.
std::string_view variant_name(DurationUnit u);
std::optional<DurationUnit> lookup_duration_unit(std::string_view text);

// The kind without its payload.
enum class TokenTag : uint8_t {
#define TOKEN(name, spelling, row_name) name,
#include "quarn_syntax/token_kinds.def"
#undef TOKEN
};
inline constexpr size_t TOKEN_KIND_COUNT = 59;

std::string_view variant_name(TokenTag t);
// The operator or punctuation text of a tag, empty for the others.
std::string_view spelling(TokenTag t);

// A token kind with its payload: the keyword of Kw, the unit of Duration, the
// two flags of StringStart. Compared with the payload.
struct TokenKind {
  TokenTag tag = TokenTag::Eof;
  uint8_t payload = 0;

  constexpr TokenKind() = default;
  constexpr TokenKind(TokenTag t) : tag(t) {}  // NOLINT: implicit for payload-free kinds
  static constexpr TokenKind kw(Keyword k) { return TokenKind(TokenTag::Kw, static_cast<uint8_t>(k)); }
  static constexpr TokenKind duration(DurationUnit u) {
    return TokenKind(TokenTag::Duration, static_cast<uint8_t>(u));
  }
  static constexpr TokenKind string_start(bool tagged, bool multiline) {
    return TokenKind(TokenTag::StringStart, static_cast<uint8_t>((tagged ? 1 : 0) | (multiline ? 2 : 0)));
  }

  constexpr Keyword keyword() const { return static_cast<Keyword>(payload); }
  constexpr DurationUnit duration_unit() const { return static_cast<DurationUnit>(payload); }
  constexpr bool tagged() const { return payload & 1; }
  constexpr bool multiline() const { return payload & 2; }
  constexpr bool is_kw(Keyword k) const { return tag == TokenTag::Kw && keyword() == k; }

  friend constexpr bool operator==(TokenKind a, TokenKind b) { return a.tag == b.tag && a.payload == b.payload; }

 private:
  constexpr TokenKind(TokenTag t, uint8_t p) : tag(t), payload(p) {}
};

// Derived-style debug form: "Ident", "Kw(Let)", "Duration(Ms)",
// "StringStart { tagged: true, multiline: false }".
std::string debug_string(TokenKind kind);

struct Token {
  TokenKind kind;
  diag::Span span;
  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace quarn::syntax
