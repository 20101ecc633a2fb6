// The string side of the raw lexer: string and template literals as token
// trees (start, raw text runs, interpolations of ordinary tokens, end), the
// mode stack that nests them, and the closing-indent rule of multiline
// literals. Text runs stay raw; escapes are only checked here.
#include <array>
#include <cstring>

#include "quarn_lexer/codes.h"
#include "quarn_lexer/lexer_state.h"
#include "quarn_diag/utf8.h"

namespace quarn::lexer {

namespace {

using syntax::TokenKind;
using syntax::TokenTag;

// Bytes that end a run of plain text inside a literal.
constexpr auto kTextSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\{}\"\n\r")) t[c] = true;
  for (int c = 0x80; c < 256; ++c) t[c] = true;
  return t;
}();

constexpr std::string_view kStartsHere = "string starts here";

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

void Lexer::start_string(uint32_t start, uint32_t q) {
  // `start` is the tag when there is one, else the quote at `q`.
  const bool tagged = start != q;
  if (at(q + 1) == '"' && at(q + 2) == '"') {
    pos_ = q + 3;
    emit(TokenKind::string_start(tagged, true), start, pos_);
    modes_.push_back(LexMode{false, true, q});
    multiline_base_.push_back(static_cast<uint32_t>(line_starts_.size()));
    // Text on the opening line is a first line like any other.
    bool opens_line = pos_ == len_ || at(pos_) == '\n' || (at(pos_) == '\r' && at(pos_ + 1) == '\n');
    if (!opens_line) line_starts_.push_back(pos_);
  } else {
    pos_ = q + 1;
    emit(TokenKind::string_start(tagged, false), start, pos_);
    modes_.push_back(LexMode{false, false, q});
  }
}

void Lexer::text_step() {
  const bool multiline = modes_.back().multiline;
  const uint32_t open = modes_.back().value;
  const uint32_t run = pos_;
  for (;;) {
    while (pos_ < len_ && !kTextSpecial[s_[pos_]]) ++pos_;
    if (pos_ == len_) {
      if (pos_ > run) emit(TokenTag::StringText, run, pos_);
      report(codes::UNTERMINATED_STRING, "unterminated string literal", open, open + (multiline ? 3 : 1),
             std::string(kStartsHere));
      emit(TokenTag::StringEnd, len_, len_);
      modes_.pop_back();
      if (multiline) {
        line_starts_.resize(multiline_base_.back());
        multiline_base_.pop_back();
      }
      return;
    }
    const uint32_t here = pos_;
    switch (s_[here]) {
      case '\\':
        escape();
        break;
      case '{':
        if (here > run) emit(TokenTag::StringText, run, here);
        pos_ = here + 1;
        emit(TokenTag::InterpolationStart, here, pos_);
        modes_.push_back(LexMode{true, multiline, 0});
        return;
      case '}':
        ++pos_;
        if (!multiline) error_at(codes::UNESCAPED_CLOSE_BRACE, "unescaped `}` in a string literal; write `\\}`", here);
        break;
      case '"':
        if (!multiline) {
          if (here > run) emit(TokenTag::StringText, run, here);
          pos_ = here + 1;
          emit(TokenTag::StringEnd, here, pos_);
          modes_.pop_back();
          return;
        }
        if (at(here + 1) == '"' && at(here + 2) == '"') {
          close_multiline(run, here);
          return;
        }
        ++pos_;
        break;
      case '\n':
        if (!multiline) {
          break_single_line_text(run, open);
          return;
        }
        ++pos_;
        line_starts_.push_back(pos_);
        break;
      case '\r':
        if (!multiline && at(here + 1) == '\n') {
          break_single_line_text(run, open);
          return;
        }
        ++pos_;
        break;
      default: {  // a byte >= 0x80
        char32_t c;
        uint32_t n = scalar_at(here, c);
        if (n == 0)
          invalid_utf8();  // reported; the bytes stay in the run
        else
          pos_ = here + n;
        break;
      }
    }
  }
}

void Lexer::escape() {
  const uint32_t start = pos_;
  const unsigned char next = at(start + 1);
  if (start + 1 >= len_ || next == '\n' || next == '\r') {
    pos_ = start + 1;
    error_at(codes::INVALID_ESCAPE, "invalid escape: `\\` before the end of the line", start);
    return;
  }
  switch (next) {
    case '"':
    case '\\':
    case 'n':
    case 'r':
    case 't':
    case '{':
    case '}':
      pos_ = start + 2;
      return;
    default:
      break;
  }
  char32_t c;
  uint32_t n = scalar_at(start + 1, c);
  if (n == 0) {
    // Not a scalar: the backslash is reported alone and the bytes after it
    // are reported as invalid UTF-8 by the text scan.
    pos_ = start + 1;
    error_at(codes::INVALID_ESCAPE, "invalid escape `\\\xEF\xBF\xBD` in a string literal", start);
    return;
  }
  pos_ = start + 1 + n;
  std::string message = "invalid escape `\\";
  message.append(reinterpret_cast<const char*>(s_ + start + 1), n);
  message += "` in a string literal";
  error_at(codes::INVALID_ESCAPE, std::move(message), start);
}

void Lexer::break_single_line_text(uint32_t run, uint32_t open) {
  // The line break itself is left for the main loop, which makes it a Newline.
  const uint32_t here = pos_;
  if (here > run) emit(TokenTag::StringText, run, here);
  report(codes::UNTERMINATED_STRING, "single-line string literal is not closed before the line break", open, open + 1,
         std::string(kStartsHere));
  emit(TokenTag::StringEnd, here, here);
  modes_.pop_back();
}

void Lexer::interp_step() {
  LexMode& mode = modes_.back();
  if (pos_ >= len_) {
    emit(TokenTag::InterpolationEnd, len_, len_);
    modes_.pop_back();  // the literal below reports itself unterminated
    return;
  }
  const uint32_t start = pos_;
  const unsigned char b = s_[start];
  if (b == '{') {
    pos_ = start + 1;
    emit(TokenTag::LBrace, start, pos_);
    ++mode.value;
    return;
  }
  if (b == '}') {
    pos_ = start + 1;
    if (mode.value > 0) {
      emit(TokenTag::RBrace, start, pos_);
      --mode.value;
    } else {
      emit(TokenTag::InterpolationEnd, start, pos_);
      modes_.pop_back();
    }
    return;
  }
  if (!mode.multiline && (b == '\n' || (b == '\r' && at(start + 1) == '\n'))) {
    // A line comment in the body stops before the line feed but takes the
    // carriage return of a CRLF; the Newline made next still begins at that
    // carriage return, so the supplied closers go there too, keeping the
    // token list in source order.
    const uint32_t at_break = b == '\n' && start > 0 && s_[start - 1] == '\r' ? start - 1 : start;
    emit(TokenTag::InterpolationEnd, at_break, at_break);
    modes_.pop_back();
    const uint32_t open = modes_.back().value;
    report(codes::UNTERMINATED_STRING, "string interpolation in a single-line string cannot contain a line break", open,
           open + 1, std::string(kStartsHere));
    emit(TokenTag::StringEnd, at_break, at_break);
    modes_.pop_back();
    return;
  }
  // Everything else, line breaks of multiline literals included, is
  // ordinary code.
  code_step();
}

void Lexer::close_multiline(uint32_t run, uint32_t close) {
  if (close > run) emit(TokenTag::StringText, run, close);
  pos_ = close + 3;
  emit(TokenTag::StringEnd, close, pos_);
  modes_.pop_back();
  const uint32_t base = multiline_base_.back();
  multiline_base_.pop_back();
  check_closing_indent(base, close);
  line_starts_.resize(base);
}

uint32_t Lexer::line_end(uint32_t start) {
  // Nested literals can record starts on one physical line; the cache keeps
  // repeated lookups from rescanning it.
  uint32_t scan_to = len_;
  if (start >= line_cache_lo_ && start <= line_cache_end_) return line_cache_end_;
  if (start < line_cache_lo_ && line_cache_lo_ <= line_cache_end_) scan_to = line_cache_lo_;
  const void* nl = std::memchr(s_ + start, '\n', scan_to - start);
  uint32_t end = nl ? static_cast<uint32_t>(static_cast<const unsigned char*>(nl) - s_)
                    : (scan_to == len_ ? len_ : line_cache_end_);
  line_cache_lo_ = start;
  line_cache_end_ = end;
  return end;
}

void Lexer::check_closing_indent(uint32_t base, uint32_t close) {
  // The closing indent is the line's text before the closing quotes, when
  // that text is only spaces and tabs; otherwise nothing is checked.
  uint32_t line_start = close;
  while (line_start > 0 && is_blank(s_[line_start - 1])) --line_start;
  if (line_start > 0 && s_[line_start - 1] != '\n') return;
  const unsigned char* indent = s_ + line_start;
  const uint32_t indent_len = close - line_start;

  for (size_t i = base; i < line_starts_.size(); ++i) {
    const uint32_t s = line_starts_[i];
    if (s >= line_start) break;
    // Compare with the indent first, then accept blank lines; both stop at
    // the first differing byte, so no line is scanned past its own text.
    uint32_t k = 0;
    while (k < indent_len && s + k < len_ && s_[s + k] == indent[k]) ++k;
    if (k == indent_len) continue;
    uint32_t p = s;
    while (p < len_ && is_blank(s_[p])) ++p;
    if (p == len_ || s_[p] == '\n' || (s_[p] == '\r' && (p + 1 == len_ || s_[p + 1] == '\n'))) continue;
    uint32_t end = line_end(s);
    if (end > s && s_[end - 1] == '\r') --end;
    report(codes::CLOSING_INDENT, "line does not begin with the closing indent of its multiline string", s, end,
           "must start with the whitespace prefix of the closing `\"\"\"`");
  }
}

}  // namespace quarn::lexer
