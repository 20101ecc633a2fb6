// The token cursor of the parser: looking ahead, consuming, expecting,
// closing angle-bracket lists (splitting `>>` when one closes two lists),
// reporting, the recovery skips of the statement loops, and the two forward
// scans the grammar needs beyond its two-token look-ahead.
#include <string>
#include <utility>

#include "quarn_diag/large_stack.h"
#include "quarn_parser/parser_state.h"

namespace quarn::parser {

using syntax::Token;

bool is_opener(TokenTag t) {
  return t == TokenTag::LParen || t == TokenTag::LBracket || t == TokenTag::LBrace || t == TokenTag::StringStart ||
         t == TokenTag::InterpolationStart;
}

bool is_closer(TokenTag t) {
  return t == TokenTag::RParen || t == TokenTag::RBracket || t == TokenTag::RBrace ||
         t == TokenTag::InterpolationEnd || t == TokenTag::StringEnd;
}

Parser::Parser(diag::FileId file, std::string_view src, std::span<const Token> tokens, LangVersion version)
    : src_(src), tokens_(tokens), file_(file), version_(version), max_depth_(diag::max_tree_depth()) {
  if (tokens_.empty() || tokens_.back().kind.tag != TokenTag::Eof) {
    // The layout pass always ends its list with Eof; a list from elsewhere
    // that does not is read as if one followed at the end of the text.
    own_tokens_.assign(tokens.begin(), tokens.end());
    uint32_t end = src.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(src.size());
    if (!own_tokens_.empty() && own_tokens_.back().span.hi > end) end = own_tokens_.back().span.hi;
    own_tokens_.push_back(Token{TokenKind(TokenTag::Eof), diag::Span{file, end, end}});
    tokens_ = own_tokens_;
  }
}

// The parser stops: the cursor moves to the end, so every open routine
// unwinds at once, and nothing more is reported.
QUARN_NOINLINE void Parser::too_deep(diag::Span at) {
  if (too_deep_) return;
  error(codes::UNEXPECTED_TOKEN, at,
        "nesting too deep: more than " + std::to_string(max_depth_) +
            " levels of nested expressions, statements, patterns and types");
  too_deep_ = true;
  pending_ = false;
  pos_ = tokens_.size() - 1;
  prev_end_ = tokens_[pos_].span.lo;
}

Token Parser::token_at(size_t n) const {
  if (pending_) {
    if (n == 0) return Token{TokenKind(TokenTag::Gt), pending_span_};
    --n;
  }
  size_t i = pos_ + n;
  if (i >= tokens_.size() || i < pos_) i = tokens_.size() - 1;
  return tokens_[i];
}

Token Parser::bump_pending() {
  pending_ = false;
  prev_end_ = pending_span_.hi;
  return Token{TokenKind(TokenTag::Gt), pending_span_};
}

std::string_view Parser::text(diag::Span span) const {
  if (span.lo > span.hi || span.hi > src_.size()) return {};
  return src_.substr(span.lo, span.hi - span.lo);
}

namespace {

TokenTag opener_of(TokenTag closer) {
  switch (closer) {
    case TokenTag::RParen: return TokenTag::LParen;
    case TokenTag::RBracket: return TokenTag::LBracket;
    case TokenTag::RBrace: return TokenTag::LBrace;
    default: return TokenTag::Eof;
  }
}

}  // namespace

// The innermost bracket still open before the current token, when it is an
// `opener`: a missing closer is noticed only at the next token, often a line
// or more later, so the message also points at where the bracket began.
// Walked only when a closer is missing, so its cost is paid on errors alone.
std::optional<diag::Span> Parser::unclosed_opener(TokenTag opener) const {
  size_t depth = 0;
  for (size_t i = pos_; i-- > 0;) {
    const TokenTag t = tokens_[i].kind.tag;
    if (is_closer(t)) {
      ++depth;
    } else if (is_opener(t)) {
      if (depth == 0) return t == opener ? std::optional<diag::Span>(tokens_[i].span) : std::nullopt;
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<Token> Parser::expect(TokenKind kind, std::string_view what) {
  if (at(kind)) return bump();
  std::string message = "expected ";
  message += what;
  const TokenTag opener = opener_of(kind.tag);
  std::optional<diag::Span> open = opener == TokenTag::Eof ? std::nullopt : unclosed_opener(opener);
  if (open && !too_deep_) {
    diagnostics_.push_back(diag::Diagnostic::error(codes::UNEXPECTED_TOKEN, std::move(message), diag::Label{cur_span(), {}})
                               .with_secondary(*open, "this `" + std::string(text(*open)) + "` is not closed"));
    return std::nullopt;
  }
  error(codes::UNEXPECTED_TOKEN, cur_span(), message);
  return std::nullopt;
}

OptIdent Parser::expect_ident(std::string_view what) {
  auto t = expect(TokenTag::Ident, what);
  if (!t) return std::nullopt;
  return syntax::Ident{t->span};
}

OptIdent Parser::expect_field_name(std::string_view what) {
  if (since(LangVersion::V5_2) && at_tag(TokenTag::Kw)) return syntax::Ident{bump().span};
  return expect_ident(what);
}

bool Parser::expect_close_angle() {
  if (pending_ || at(TokenTag::Gt)) {
    bump();
    return true;
  }
  if (at(TokenTag::GtGt)) {
    // The first `>` closes this list; the second stays current and closes
    // the enclosing one.
    Token t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    prev_end_ = t.span.lo + 1;
    pending_span_ = diag::Span{t.span.file, t.span.lo + 1, t.span.hi};
    pending_ = true;
    return true;
  }
  error(codes::UNEXPECTED_TOKEN, cur_span(), "expected `>`");
  return false;
}

void Parser::error(diag::Code code, diag::Span span, std::string_view message) {
  if (too_deep_) return;  // the file's last word is that it nests too deeply
  diagnostics_.push_back(diag::Diagnostic::error(code, std::string(message), diag::Label{span, {}}));
}

void Parser::synchronize() {
  size_t depth = 0;
  if (pending_) {
    bump();
  } else {
    TokenTag t = peek().tag;
    if (is_closer(t) || t == TokenTag::Eof) return;
    if (t == TokenTag::Sep) {
      bump();
      return;
    }
    depth = is_opener(t) ? 1 : 0;
    bump();
  }
  for (;;) {
    TokenTag t = peek().tag;
    if (is_opener(t)) {
      ++depth;
    } else if (is_closer(t)) {
      if (depth == 0) return;
      --depth;
    } else if (t == TokenTag::Eof) {
      return;
    } else if (t == TokenTag::Sep && depth == 0) {
      bump();
      return;
    }
    bump();
  }
}

void Parser::item_boundary() {
  if (pending_) {
    error(codes::UNEXPECTED_TOKEN, pending_span_, msg::kExpectedSeparator);
    synchronize();
    return;
  }
  if (at(TokenTag::Sep)) {
    skip_separators();
    return;
  }
  if (at(TokenTag::RBrace) || at(TokenTag::Eof)) return;
  error(codes::UNEXPECTED_TOKEN, cur_span(), msg::kExpectedSeparator);
  synchronize();
}

void Parser::skip_balanced_braces() {
  if (pending_ || !at(TokenTag::LBrace)) return;
  bump();
  size_t depth = 1;
  while (depth > 0 && !at(TokenTag::Eof)) {
    if (at(TokenTag::LBrace)) ++depth;
    if (at(TokenTag::RBrace)) --depth;
    bump();
  }
}

void Parser::recover_to_matching_rparen() {
  size_t depth = 0;
  if (pending_) {
    bump();
  } else {
    TokenTag t = peek().tag;
    if (t == TokenTag::RParen) {
      bump();
      return;
    }
    if (is_closer(t) || t == TokenTag::Eof) return;
    depth = is_opener(t) ? 1 : 0;
    bump();
  }
  for (;;) {
    TokenTag t = peek().tag;
    if (is_opener(t)) {
      ++depth;
    } else if (is_closer(t)) {
      if (depth == 0) {
        if (t == TokenTag::RParen) bump();
        return;
      }
      --depth;
    } else if (t == TokenTag::Eof) {
      return;
    }
    bump();
  }
}

// Most groups close within a few tokens and are scanned directly; the first
// group that does not builds a table of every group's end, so that deeply
// nested input, which asks this at every level, stays linear.
bool Parser::balanced_group_followed_by(TokenKind follow) {
  if (pending_) return false;
  constexpr size_t kDirectScan = 256;
  size_t close = kNoMatch;
  if (balance_.empty()) {
    size_t depth = 0;
    for (size_t i = pos_; i < tokens_.size() && i - pos_ < kDirectScan; ++i) {
      TokenTag t = tokens_[i].kind.tag;
      if (is_opener(t)) ++depth;
      else if (is_closer(t) && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == kNoMatch && pos_ + kDirectScan < tokens_.size()) {
      balance_.assign(tokens_.size(), kNoMatch);
      std::vector<uint32_t> open;
      for (size_t i = 0; i < tokens_.size(); ++i) {
        TokenTag t = tokens_[i].kind.tag;
        if (is_opener(t)) {
          open.push_back(static_cast<uint32_t>(i));
        } else if (is_closer(t) && !open.empty()) {
          balance_[open.back()] = static_cast<uint32_t>(i);
          open.pop_back();
        }
      }
    }
  }
  if (!balance_.empty()) close = balance_[pos_];
  if (close == kNoMatch || close + 1 >= tokens_.size()) return false;
  return tokens_[close + 1].kind == follow;
}

namespace {

// Tokens the explicit type-argument walk passes over or counts; any other
// token ends it with a failure.
bool allowed_in_type_args(TokenKind k) {
  switch (k.tag) {
    case TokenTag::Lt:
    case TokenTag::Gt:
    case TokenTag::GtGt:
    case TokenTag::LParen:
    case TokenTag::RParen:
    case TokenTag::LBrace:
    case TokenTag::RBrace:
    case TokenTag::Ident:
    case TokenTag::Int:
    case TokenTag::Float:
    case TokenTag::StringStart:
    case TokenTag::StringText:
    case TokenTag::StringEnd:
    case TokenTag::Ellipsis:
    case TokenTag::Dot:
    case TokenTag::Pipe:
    case TokenTag::ThinArrow:
    case TokenTag::Colon:
    case TokenTag::Comma:
      return true;
    case TokenTag::Kw:
      return k.keyword() == Keyword::True || k.keyword() == Keyword::False || k.keyword() == Keyword::Null;
    default:
      return false;
  }
}

}  // namespace

// Walks forward from the current `<` (see explicit_type_args_walk). Walks
// are short in real code; a walk that runs long switches to a table that
// stops any walk as soon as its angle depth can no longer close, so that a
// long run of comparisons, tested at every `<`, stays linear.
bool Parser::explicit_type_args_follow() {
  if (pending_ || !at(TokenTag::Lt)) return false;
  bool gave_up = false;
  if (angle_budget_.empty()) {
    bool result = explicit_type_args_walk(false, gave_up);
    if (!gave_up) return result;
    angle_budget_.assign(tokens_.size() + 1, 0);
    for (size_t i = tokens_.size(); i-- > 0;) {
      TokenKind k = tokens_[i].kind;
      uint32_t units = k.tag == TokenTag::Gt ? 1 : k.tag == TokenTag::GtGt ? 2 : 0;
      uint64_t sum = allowed_in_type_args(k) ? uint64_t{angle_budget_[i + 1]} + units : 0;
      angle_budget_[i] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    }
  }
  return explicit_type_args_walk(true, gave_up);
}

bool Parser::explicit_type_args_walk(bool use_budget, bool& gave_up) {
  constexpr size_t kLongWalk = 256;
  int64_t angle = 0, paren = 0, brace = 0;
  bool content = false;
  for (size_t i = pos_; i < tokens_.size(); ++i) {
    if (!use_budget && i - pos_ >= kLongWalk) {
      gave_up = true;
      return false;
    }
    const Token& t = tokens_[i];
    switch (t.kind.tag) {
      case TokenTag::Lt:
        ++angle;
        if (use_budget && angle > int64_t{angle_budget_[i]}) return false;
        break;
      case TokenTag::Gt:
      case TokenTag::GtGt: {
        if (paren != 0 || brace != 0) return false;
        angle -= t.kind.tag == TokenTag::Gt ? 1 : 2;
        if (angle > 0) {
          content = true;
          break;
        }
        if (angle != 0 || !content || i + 1 >= tokens_.size()) return false;
        const Token& next = tokens_[i + 1];
        return next.kind.tag == TokenTag::LParen && next.span.lo == t.span.hi;
      }
      case TokenTag::LParen:
        ++paren;
        content = true;
        break;
      case TokenTag::LBrace:
        ++brace;
        content = true;
        break;
      case TokenTag::RParen:
        if (--paren < 0) return false;
        break;
      case TokenTag::RBrace:
        if (--brace < 0) return false;
        break;
      case TokenTag::Comma:
        break;
      default:
        if (!allowed_in_type_args(t.kind)) return false;
        content = true;
        break;
    }
  }
  return false;
}

bool Parser::looks_like_explicit_type_args(std::span<const Token> tokens, size_t index) {
  if (index == 0 || tokens.empty()) return false;
  size_t i = index > tokens.size() ? tokens.size() - 1 : index - 1;
  if (tokens[i].kind.tag != TokenTag::Gt) return false;
  size_t depth = 0;
  for (;;) {
    TokenTag t = tokens[i].kind.tag;
    if (t == TokenTag::Gt) {
      ++depth;
    } else if (t == TokenTag::Lt) {
      if (--depth == 0) return i > 0 && tokens[i - 1].kind.tag == TokenTag::Ident;
    } else if (t != TokenTag::Ident && t != TokenTag::Comma) {
      return false;
    }
    if (i == 0) return false;
    --i;
  }
}

}  // namespace quarn::parser
