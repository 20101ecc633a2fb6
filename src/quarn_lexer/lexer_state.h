// The state of one lexer run, shared by the code side (raw_lexer.cpp) and
// the string side (template_lexer.cpp). Internal to quarn_lexer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_lexer/lexer.h"

namespace quarn::lexer {

// One entry of the mode stack. A Text entry is inside the text of a literal;
// an Interp entry is inside an interpolation body and always lies directly on
// the Text of its literal. The stack is empty in ordinary code.
struct LexMode {
  bool interp = false;
  bool multiline = false;
  // Text: offset of the literal's first opening quote.
  // Interp: number of `{` opened in the body and not yet closed.
  uint32_t value = 0;
};

class Lexer {
 public:
  Lexer(diag::FileId file, std::string_view src);
  LexOutput run() &&;

 private:
  using Tag = syntax::TokenTag;

  // Ordinary code (raw_lexer.cpp). Each step consumes at least one byte.
  void code_step();
  void lex_identifier(uint32_t first_len);
  void lex_number();
  void lex_label();
  void lex_slash();
  void unknown_character(uint32_t len);
  void invalid_utf8();
  // End of the run of identifier-continue scalars that starts at p.
  uint32_t identifier_continue_end(uint32_t p) const;
  // Length of the scalar at p, or 0 when the bytes there are not UTF-8.
  uint32_t scalar_at(uint32_t p, char32_t& c) const;

  // Strings and templates (template_lexer.cpp).
  // The literal whose opening quote is at `quote`; `start` is its tag, if any.
  void start_string(uint32_t start, uint32_t quote);
  void text_step();
  void interp_step();
  void escape();
  void close_multiline(uint32_t run, uint32_t close);
  void check_closing_indent(uint32_t base, uint32_t close);
  uint32_t line_end(uint32_t start);
  void break_single_line_text(uint32_t run, uint32_t open);

  // Output.
  unsigned char at(uint32_t i) const { return i < len_ ? s_[i] : 0; }
  void emit(syntax::TokenKind kind, uint32_t lo, uint32_t hi) {
    tokens_.push_back(syntax::Token{kind, diag::Span{file_, lo, hi}});
  }
  void report(diag::Code code, std::string message, uint32_t lo, uint32_t hi, std::string label = {});
  // The diagnostic from `start` to the current position, empty label.
  void error_at(diag::Code code, std::string message, uint32_t start) { report(code, std::move(message), start, pos_); }

  const unsigned char* s_;
  uint32_t len_;
  uint32_t pos_ = 0;
  diag::FileId file_;
  std::vector<syntax::Token> tokens_;
  diag::Diagnostics diagnostics_;
  size_t identifiers_ = 0;
  std::vector<LexMode> modes_;
  // Recorded line starts of every open multiline literal, innermost last;
  // multiline_base_ holds where each literal's own entries begin.
  std::vector<uint32_t> line_starts_;
  std::vector<uint32_t> multiline_base_;
  // Last line-end lookup: no line feed lies in [line_cache_lo_, line_cache_end_).
  uint32_t line_cache_lo_ = 1;
  uint32_t line_cache_end_ = 0;
};

}  // namespace quarn::lexer
