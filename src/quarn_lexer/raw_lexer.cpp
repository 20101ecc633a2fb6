// The raw lexer's ordinary-code side: the main loop, identifiers, keywords,
// numbers, durations, labels, comments and operators. ASCII is classified by
// one byte table; the Unicode tables are consulted only for bytes >= 0x80.
#include <array>
#include <cstring>

#include "quarn_diag/source_map.h"
#include "quarn_lexer/codes.h"
#include "quarn_lexer/lexer_state.h"
#include "quarn_lexer/unicode.h"
#include "quarn_diag/utf8.h"

namespace quarn::lexer {

namespace {

using syntax::TokenKind;
using syntax::TokenTag;

// What an ASCII byte starts in ordinary code.
enum ByteClass : uint8_t {
  kUnknown,  // control characters, # $ @ ^ ` \ and DEL
  kSpace,    // space, tab, carriage return
  kLineFeed,
  kQuote,
  kApostrophe,
  kSlash,
  kDigit,
  kIdentStart,  // ASCII letters and the underscore
  kOperator,
  kNonAscii,
};

// Compile-time table indexed by the raw byte. The first loop gives all 256 entries a class and the
// later lines overwrite some, so that loop has to stay first.
constexpr auto kByteClasses = [] {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x80 ? kNonAscii : kUnknown;
  t[' '] = t['\t'] = t['\r'] = kSpace;
  t['\n'] = kLineFeed;
  t['"'] = kQuote;
  t['\''] = kApostrophe;
  t['/'] = kSlash;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdentStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStart;
  t['_'] = kIdentStart;
  // The slash is left out because it has a class of its own. Each byte listed here needs a case in
  // the operator switch of `code_step`, whose default takes the byte for a semicolon.
  for (unsigned char c : std::string_view("?.=+-*%<>!&|~()[]{},:;")) t[c] = kOperator;
  return t;
}();

// Entries from 0x80 up stay false; `identifier_continue_end` decodes those bytes instead of
// looking them up here.
constexpr auto kAsciiContinue = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  t['_'] = true;
  return t;
}();

// ASCII digits only: a non-ASCII number can continue an identifier but does not begin a number
// token.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only a pointer into `src` is kept, so the text must outlive the call to `run`.
Lexer::Lexer(diag::FileId file, std::string_view src)
    : s_(reinterpret_cast<const unsigned char*>(src.data())),
      // The source map never holds a longer text; clamping keeps every
      // offset, the end included, inside a span's 32 bits.
      len_(static_cast<uint32_t>(src.size() < diag::MAX_SOURCE_LEN ? src.size() : diag::MAX_SOURCE_LEN)),
      file_(file) {
  // Typical code has one token per five to six bytes and dense generated
  // code one per three; reserving above that spares a large source the
  // copy of regrowth, and room a large list never uses is never touched.
  tokens_.reserve(len_ / 2 + 16);
}

// The top of the mode stack is read afresh before each step, since any step may push or pop an
// entry. The results are moved out at the end, so a lexer is good for one run.
LexOutput Lexer::run() && {
  for (;;) {
    // The end of input is tested only once the stack is empty. For `"a{b` the interpolation step
    // first supplies its end token, then the text step reports the open literal and supplies the
    // string end, and only then does the loop stop.
    if (!modes_.empty()) {
      if (modes_.back().interp)
        interp_step();
      else
        text_step();
      continue;
    }
    if (pos_ >= len_) break;
    code_step();
  }
  emit(Tag::Eof, len_, len_);
  return LexOutput{std::move(tokens_), std::move(diagnostics_), identifiers_};
}

LexOutput lex(diag::FileId file, std::string_view src) { return Lexer(file, src).run(); }

void Lexer::report(diag::Code code, std::string message, uint32_t lo, uint32_t hi, std::string label) {
  diagnostics_.push_back(
      diag::Diagnostic::error(code, std::move(message), diag::Label{diag::Span::make(file_, lo, hi), std::move(label)}));
}

// Callers pass p below `len_`, and read `c` only when the result is not 0.
uint32_t Lexer::scalar_at(uint32_t p, char32_t& c) const {
  return static_cast<uint32_t>(diag::decode_strict(s_ + p, s_ + len_, c));
}

// Returns p itself when nothing there continues an identifier. Bytes that do not decode end the
// run unreported; the step that reaches them next makes the diagnostic.
uint32_t Lexer::identifier_continue_end(uint32_t p) const {
  while (p < len_) {
    unsigned char b = s_[p];
    if (b < 0x80) {
      if (!kAsciiContinue[b]) break;
      ++p;
      continue;
    }
    char32_t c;
    uint32_t n = scalar_at(p, c);
    if (n == 0 || !is_identifier_continue(c)) break;
    p += n;
  }
  return p;
}

// Needs `pos_` below `len_`, which both `run` and `interp_step` check before calling.
void Lexer::code_step() {
  const uint32_t start = pos_;
  const unsigned char b = s_[start];
  switch (kByteClasses[b]) {
    case kSpace:
      ++pos_;
      while (pos_ < len_ && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
      return;
    case kLineFeed:
      ++pos_;
      // The carriage return of a CRLF was already skipped as space, so the token reaches back for
      // it: in `a\r\n` the Newline covers offsets 1 to 3.
      emit(Tag::Newline, start > 0 && s_[start - 1] == '\r' ? start - 1 : start, pos_);
      return;
    case kQuote:
      start_string(start, start);
      return;
    case kApostrophe:
      lex_label();
      return;
    case kSlash:
      lex_slash();
      return;
    case kDigit:
      lex_number();
      return;
    case kIdentStart:
      lex_identifier(1);
      return;
    case kUnknown:
      unknown_character(1);
      return;
    case kNonAscii: {
      char32_t c;
      uint32_t n = scalar_at(start, c);
      if (n == 0)
        invalid_utf8();
      else if (is_identifier_start(c))
        lex_identifier(n);
      else
        unknown_character(n);
      return;
    }
    case kOperator:
      break;
  }

  // Operators by longest match: every spelling is tried before its prefixes.
  const unsigned char b1 = at(start + 1), b2 = at(start + 2);
  // Set on every path that reaches the `emit` below; a lone `&` returns before it.
  TokenTag tag;
  uint32_t len = 1;
  switch (b) {
    case '?':
      if (b1 == '?') {
        len = b2 == '=' ? 3 : 2;
        tag = b2 == '=' ? TokenTag::QuestionQuestionEq : TokenTag::QuestionQuestion;
      } else if (b1 == '.') {
        len = 2, tag = TokenTag::QuestionDot;
      } else {
        tag = TokenTag::Question;
      }
      break;
    case '.':
      if (b1 == '.') {
        if (b2 == '.')
          len = 3, tag = TokenTag::Ellipsis;
        else if (b2 == '<')
          len = 3, tag = TokenTag::DotDotLt;
        else
          len = 2, tag = TokenTag::DotDot;
      } else {
        tag = TokenTag::Dot;
      }
      break;
    case '=':
      if (b1 == '=')
        len = 2, tag = TokenTag::EqEq;
      else if (b1 == '>')
        len = 2, tag = TokenTag::FatArrow;
      else
        tag = TokenTag::Eq;
      break;
    case '+':
      if (b1 == '=')
        len = 2, tag = TokenTag::PlusEq;
      else
        tag = TokenTag::Plus;
      break;
    case '-':
      if (b1 == '>')
        len = 2, tag = TokenTag::ThinArrow;
      else if (b1 == '=')
        len = 2, tag = TokenTag::MinusEq;
      else
        tag = TokenTag::Minus;
      break;
    case '*':
      if (b1 == '*')
        len = 2, tag = TokenTag::StarStar;
      else if (b1 == '=')
        len = 2, tag = TokenTag::StarEq;
      else
        tag = TokenTag::Star;
      break;
    case '%':
      if (b1 == '=')
        len = 2, tag = TokenTag::PercentEq;
      else
        tag = TokenTag::Percent;
      break;
    case '<':
      if (b1 == '=')
        len = 2, tag = TokenTag::Le;
      else
        tag = TokenTag::Lt;
      break;
    case '>':
      // There is no `>>=` token: that text becomes `>>` followed by `=`.
      if (b1 == '>')
        len = 2, tag = TokenTag::GtGt;
      else if (b1 == '=')
        len = 2, tag = TokenTag::Ge;
      else
        tag = TokenTag::Gt;
      break;
    case '!':
      if (b1 == '=')
        len = 2, tag = TokenTag::Ne;
      else
        tag = TokenTag::Bang;
      break;
    case '&':
      // A single `&` is no operator. At the end of the text `at` gives 0, so a final `&` is
      // reported here too.
      if (b1 != '&') {
        unknown_character(1);
        return;
      }
      len = 2, tag = TokenTag::AndAnd;
      break;
    case '|':
      if (b1 == '>')
        len = 2, tag = TokenTag::PipeGt;
      else if (b1 == '|')
        len = 2, tag = TokenTag::OrOr;
      else
        tag = TokenTag::Pipe;
      break;
    case '~': tag = TokenTag::Tilde; break;
    case '(': tag = TokenTag::LParen; break;
    case ')': tag = TokenTag::RParen; break;
    case '[': tag = TokenTag::LBracket; break;
    case ']': tag = TokenTag::RBracket; break;
    case '{': tag = TokenTag::LBrace; break;
    case '}': tag = TokenTag::RBrace; break;
    case ',': tag = TokenTag::Comma; break;
    case ':': tag = TokenTag::Colon; break;
    default: tag = TokenTag::Semicolon; break;  // ';', the last byte of the operator class
  }
  pos_ = start + len;
  emit(tag, start, pos_);
}

// `first_len` is the byte length of the start scalar the caller has already classified, so only
// the bytes after it are scanned.
void Lexer::lex_identifier(uint32_t first_len) {
  const uint32_t start = pos_;
  const uint32_t end = identifier_continue_end(start + first_len);
  pos_ = end;
  std::string_view text(reinterpret_cast<const char*>(s_ + start), end - start);
  // The order of these tests matters: a lone underscore or a keyword directly before a quote keeps
  // its own token, and the quote then opens an untagged string in the next step.
  if (text.size() == 1 && text[0] == '_') {
    emit(Tag::Underscore, start, end);
  } else if (auto kw = syntax::lookup_keyword(text)) {
    emit(TokenKind::kw(*kw), start, end);
  } else if (at(end) == '"') {
    // A template tag: the string's start token covers the tag too.
    start_string(start, end);
  } else {
    emit(Tag::Ident, start, end);
    // Counts Ident tokens only; template tags, labels and keywords are left out.
    ++identifiers_;
  }
}

void Lexer::lex_number() {
  const uint32_t start = pos_;
  uint32_t p = start + 1;
  while (p < len_ && is_digit(s_[p])) ++p;
  // The dot belongs to the number only when a digit follows: `1.5` is a float, while `1..5` is an
  // integer, `..` and an integer. A float returns before the unit test, so `1.5s` is a float and
  // the identifier `s`.
  if (at(p) == '.' && is_digit(at(p + 1))) {
    p += 2;
    while (p < len_ && is_digit(s_[p])) ++p;
    pos_ = p;
    emit(Tag::Float, start, p);
    return;
  }
  // A unit must be the whole identifier-like run after the digits: `5min`
  // is an integer and the identifier `min`.
  if (p < len_ && (s_[p] == 'm' || s_[p] == 's')) {
    // Only runs beginning with `m` or `s` get this far, so a unit with another first letter would
    // need the test above widened as well.
    const uint32_t run_end = identifier_continue_end(p);
    std::string_view run(reinterpret_cast<const char*>(s_ + p), run_end - p);
    if (auto unit = syntax::lookup_duration_unit(run)) {
      pos_ = run_end;
      emit(TokenKind::duration(*unit), start, run_end);
      return;
    }
  }
  pos_ = p;
  emit(Tag::Int, start, p);
}

// The token covers the apostrophe and the name, with no closing quote: `'a'` gives the label `'a`
// and then a diagnostic for the second apostrophe.
void Lexer::lex_label() {
  const uint32_t start = pos_;
  char32_t c;
  uint32_t n = start + 1 < len_ ? scalar_at(start + 1, c) : 0;
  if (n != 0 && is_identifier_start(c)) {
    pos_ = identifier_continue_end(start + 1 + n);
    emit(Tag::Label, start, pos_);
    return;
  }
  // Only the apostrophe is consumed; what follows is lexed as ordinary code, so `'9` still yields
  // the integer 9.
  pos_ = start + 1;
  error_at(codes::UNKNOWN_CHARACTER, "a `'` begins a loop label `'name`; a bare `'` is not valid", start);
}

// Comments leave no token behind, and line feeds inside a block comment make no Newline.
void Lexer::lex_slash() {
  const uint32_t start = pos_;
  const unsigned char next = at(start + 1);
  if (next == '/') {
    // The second slash exists, so start + 2 <= len_.
    const void* nl = std::memchr(s_ + start + 2, '\n', len_ - (start + 2));
    // Stops before the line feed, so the next step still sees the line break.
    pos_ = nl ? static_cast<uint32_t>(static_cast<const unsigned char*>(nl) - s_) : len_;
  } else if (next == '*') {
    std::string_view rest(reinterpret_cast<const char*>(s_), len_);
    size_t close = rest.find("*/", start + 2);
    if (close == std::string_view::npos) {
      // Moved before reporting, because `error_at` ends its span at `pos_`.
      pos_ = len_;
      error_at(codes::UNTERMINATED_BLOCK_COMMENT, "unterminated block comment", start);
    } else {
      pos_ = static_cast<uint32_t>(close + 2);
    }
  } else if (next == '=') {
    pos_ = start + 2;
    emit(Tag::SlashEq, start, pos_);
  } else {
    pos_ = start + 1;
    emit(Tag::Slash, start, pos_);
  }
}

// `len` must cover the whole scalar, or the message would quote a cut-off UTF-8 sequence.
void Lexer::unknown_character(uint32_t len) {
  const uint32_t start = pos_;
  pos_ = start + len;
  std::string message = "unknown character `";
  message.append(reinterpret_cast<const char*>(s_ + start), len);
  message += '`';
  error_at(codes::UNKNOWN_CHARACTER, std::move(message), start);
}

void Lexer::invalid_utf8() {
  // One diagnostic for the whole run of bytes that do not decode.
  const uint32_t start = pos_;
  char32_t c;
  // The caller has already seen the first byte fail, so it is consumed untested, which also
  // guarantees progress. For the bytes FF 80 41 the run is the first two, and lexing resumes at
  // the `A`.
  do ++pos_;
  while (pos_ < len_ && s_[pos_] >= 0x80 && scalar_at(pos_, c) == 0);
  error_at(codes::UNKNOWN_CHARACTER, "invalid UTF-8 byte sequence", start);
}

}  // namespace quarn::lexer
