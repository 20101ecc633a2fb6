// The size budget against text that stands more than once in the program.
// Both branches of a call through `?.` hold its arguments, so such calls
// nested in arguments double their text per level: forty levels would be
// terabytes. Checking each call's text alone would let the levels build
// hundreds of megabytes before one of them saw the budget pass; instead the
// context counts how many times the text written now will stand at least
// (each enclosing call whose arguments are being written doubles it), and a
// call's finished text that many times over the budget is refused at once,
// at the innermost level, while it is still small.
#pragma once

#include <algorithm>
#include <cstddef>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

// While alive, with `repeated` set, the text written stands twice as often
// as around it. Past the budget the count stops growing: any text standing
// more often than the budget has bytes is over it.
class RepeatedText {
 public:
  RepeatedText(Ctx& ctx, bool repeated) : ctx_(ctx), saved_(ctx.text_repeats) {
    if (repeated) ctx.text_repeats = std::min(saved_ * 2, kGeneratedPythonBytes + 1);
  }
  ~RepeatedText() { ctx_.text_repeats = saved_; }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;

 private:
  Ctx& ctx_;
  size_t saved_;
};

// Refuses a finished text of `bytes` that stands `ctx.text_repeats` times.
inline void check_repeated_text(size_t bytes, const Ctx& ctx) {
  if (bytes > kGeneratedPythonBytes / ctx.text_repeats) over_budget();
}

}  // namespace quarn::emit_py
