// A debug-form sink that checks every span it sees instead of keeping the
// text: each `Span { file: FileId(f), lo: a, hi: b }` of the single-line form
// must name the expected file and satisfy a <= b <= the text's length. It
// counts bytes as well, so printing a tree through it costs no memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_syntax/ast_debug.h"

// The sink reads every byte of a printed tree; in fuzzing builds its own
// comparisons are not worth tracing for coverage.
#if defined(__clang__)
#define QUARN_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QUARN_NO_COVERAGE
#endif

namespace quarn::testing {

class SpanCheckSink final : public syntax::TextSink {
 public:
  SpanCheckSink(uint32_t file, uint64_t text_len) : file_(file), len_(text_len) {}

  QUARN_NO_COVERAGE void write(std::string_view text) override {
    bytes += text.size();
    for (char c : text) step(c);
  }
  void write_spaces(size_t count) override {
    bytes += count;
    if (count) step(' ');
  }

  uint64_t bytes = 0;
  uint64_t spans = 0;
  // Empty while every span was sound; else the first problem.
  std::string problem;

 private:
  enum class Reading : uint8_t { None, File, Lo, Hi };

  QUARN_NO_COVERAGE void step(char c) {
    if (reading_ != Reading::None) {
      if (c >= '0' && c <= '9') {
        number_ = number_ * 10 + static_cast<uint64_t>(c - '0');
        digits_ = true;
        if (number_ > UINT32_MAX) fail("a number beyond 32 bits");
        return;
      }
      if (digits_) finish();
      reading_ = Reading::None;
    }
    window_ = (window_ << 8) | static_cast<uint8_t>(c);
    // The last four characters, as read.
    if ((window_ & 0xFFFFFFFFu) == tag("lo: ")) start(Reading::Lo);
    if ((window_ & 0xFFFFFFFFu) == tag("hi: ")) start(Reading::Hi);
    if ((window_ & 0xFFFFFFFFFFFFull) == tag6("ileId(")) start(Reading::File);
  }

  static constexpr uint64_t tag(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
  }
  static constexpr uint64_t tag6(std::string_view s) { return tag(s); }

  void start(Reading r) {
    reading_ = r;
    number_ = 0;
    digits_ = false;
  }

  void finish() {
    switch (reading_) {
      case Reading::File:
        if (number_ != file_) fail("a span in file " + std::to_string(number_));
        break;
      case Reading::Lo:
        lo_ = number_;
        have_lo_ = true;
        break;
      case Reading::Hi:
        ++spans;
        if (!have_lo_) fail("a span without lo");
        else if (lo_ > number_) fail("a span [" + std::to_string(lo_) + ", " + std::to_string(number_) + ") ending before it starts");
        else if (number_ > len_) fail("a span [" + std::to_string(lo_) + ", " + std::to_string(number_) + ") beyond the text");
        have_lo_ = false;
        break;
      case Reading::None:
        break;
    }
  }

  void fail(const std::string& what) {
    if (problem.empty()) problem = what;
  }

  uint32_t file_;
  uint64_t len_;
  uint64_t window_ = 0;
  Reading reading_ = Reading::None;
  uint64_t number_ = 0;
  bool digits_ = false;
  uint64_t lo_ = 0;
  bool have_lo_ = false;
};

}  // namespace quarn::testing
