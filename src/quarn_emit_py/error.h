// The Python emitter's one error: no entry module, an unsupported construct
// or a malformed literal (codes QRN6PY0000 to QRN6PY0002), each with a short
// fixed text and an optional span; and, while the emitter is built in
// stages, a construct whose Python form this build does not write yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/span.h"

namespace quarn::emit_py {

struct PyEmitError {
  enum class Kind : uint8_t {
    NoEntryModule,  // QRN6PY0000
    Unsupported,    // QRN6PY0001
    Malformed,      // QRN6PY0002
    OverBudget,     // the program would be larger than kGeneratedPythonBytes
  };
  Kind kind = Kind::Unsupported;
  // The fixed description.
  std::string what;
  std::optional<diag::Span> span;
  // The program's other declines after this one, in the order they were met.
  std::vector<PyEmitError> also = {};

  friend bool operator==(const PyEmitError&, const PyEmitError&) = default;
};

// "QRN6PY0001: unsupported call target" and the like.
std::string display(const PyEmitError& error);

// The most bytes a generated program may hold: texts that stand twice in
// their construct (the calls through `?.`) can otherwise double per level.
inline constexpr size_t kGeneratedPythonBytes = 536870912;

// The refusal of text nested deeper than CPython reads.
inline constexpr std::string_view kTooDeep = "nesting deeper than Python allows";

// Inside the library an error travels as this exception, caught at the
// entry points: nothing is thrown across the library's boundary, and an
// emission that stops leaves no text behind.
struct Stop {
  PyEmitError error;
};

[[noreturn]] void unsupported(std::string_view what, std::optional<diag::Span> span = std::nullopt);
[[noreturn]] void malformed(std::string_view what, std::optional<diag::Span> span = std::nullopt);
[[noreturn]] void over_budget();
// A construct whose Python form comes in a later build.

// Runs `f`; an error it stops with that has no span gets `span`.
template <class F>
auto with_span(diag::Span span, F&& f) -> decltype(f()) {
  try {
    return std::forward<F>(f)();
  } catch (Stop& stop) {
    if (!stop.error.span) stop.error.span = span;
    throw;
  }
}

}  // namespace quarn::emit_py
