// The pieces of Python text every part of the Python emitter spells the same
// way (the identifier of a source name, string literals, tuple displays and
// span tuples), and `PyOut`, the one buffer the emitter's renderers append
// to, which also measures how deeply the text nests its brackets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"

namespace quarn::emit_py {

// "_q_" and two lower-case hex digits per UTF-8 byte of `name`.
std::string mangle(std::string_view name);
void append_mangled(std::string& out, std::string_view name);

// A double-quoted Python string literal denoting exactly `text`: tab, line
// feed, carriage return, double quote and backslash escaped with a
// backslash, other code points below U+0020 and U+007F..U+009F as \uXXXX,
// everything else as it is. A byte that is not part of valid UTF-8 (no
// source text holds one) is written as \ufffd, so the literal stays valid.
std::string py_string(std::string_view text);
void append_py_string(std::string& out, std::string_view text);

// A Python string literal denoting a line feed followed by `text`, for a
// block of Python text carried as a string: a raw triple-quoted literal,
// whose lines read as the text's own, when a quote triple the text neither
// holds nor ends in a quote of is left and it does not end in a backslash
// (either would end or break the literal early); else `py_string`.
std::string py_text_block(std::string_view text);

// "()", "(x,)" or "(a, b, ...)".
std::string py_tuple(const std::vector<std::string>& items);

// "(file, lo, hi)".
std::string span_text(diag::Span span);
void append_span(std::string& out, diag::Span span);

// "[" + each string as a Python string literal, joined by ", " + "]".
std::string py_string_list(const std::vector<std::string>& items);

// CPython 3.11 refuses source nesting more than 200 brackets (its tokenizer)
// and stops on a lambda nested 200 deep (its parser); 199 open brackets are
// always accepted. The emitter declines text that would nest deeper.
inline constexpr int kMaxPythonBrackets = 199;
// CPython 3.11 reads at most 99 levels of indentation: a line indented more
// than this many spaces is declined.
inline constexpr int kMaxPythonIndent = 99 * 4;

// The growing text of a program or of the body of its `run`. Code is
// appended with `code`, whose brackets are counted; names, string literals
// and numbers have none and skip the count. `depth` is the number of
// brackets open at the end of the text and `max_depth` the most ever open.
// A code text may hold whole string literals (the emitter writes them
// double-quoted, as `py_string` does): the brackets inside them are text.
class PyOut {
 public:
  void code(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '(' || c == '[' || c == '{') {
        if (++depth_ > max_depth_) max_depth_ = depth_;
      } else if (c == ')' || c == ']' || c == '}') {
        --depth_;
      } else if (c == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
      }
    }
    text_.append(text);
  }
  void code(char c) { code(std::string_view(&c, 1)); }
  // Text known to hold no bracket: a Python name, a number, a keyword.
  void plain(std::string_view text) { text_.append(text); }
  void mangled(std::string_view source_name) { append_mangled(text_, source_name); }
  void string_literal(std::string_view text) { append_py_string(text_, text); }
  void span(diag::Span s) {
    if (depth_ + 1 > max_depth_) max_depth_ = depth_ + 1;
    append_span(text_, s);
  }
  void number(uint64_t n);
  void indent(int spaces) { text_.append(static_cast<size_t>(spaces), ' '); }

  size_t size() const { return text_.size(); }
  int depth() const { return depth_; }
  // Drops what was written since the text had `size` bytes at `depth`.
  void truncate(size_t size, int depth) {
    text_.resize(size);
    depth_ = depth;
  }
  int max_depth() const { return max_depth_; }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }
  void reserve(size_t n) { text_.reserve(n); }
  // Appends `other`'s text whole; its brackets are balanced, its deepest
  // nesting counted on top of what is open here.
  void append(const PyOut& other);

  // Swaps the two pieces [first, second) and [second, size()), for a
  // construct whose parts are rendered in another order than Python reads
  // them (a condition before its branch). Each piece is a balanced run of
  // brackets, so the counts stay as they are.
  void swap_tail(size_t first, size_t second);

 private:
  std::string text_;
  int depth_ = 0;
  int max_depth_ = 0;
};

}  // namespace quarn::emit_py
