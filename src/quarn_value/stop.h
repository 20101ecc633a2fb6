// Runtime stops: the one stop record of both engines, the code table, the
// call-depth limit and the outcome of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_value/value.h"

namespace quarn::value {

using diag::Code;
using diag::Span;

// One runtime stop. Two stops are equal when code, message and span are.
struct RtError {
  Code code;
  std::string message;
  Span span;

  // Faults (QRN4xxx) are failures of a well-typed program; every other code
  // is a guard, the run-time form of a static check.
  bool is_fault() const { return code.text.substr(0, 4) == "QRN4"; }
  friend bool operator==(const RtError&, const RtError&) = default;
};

// Every code a stop of the value core carries (the refused extern call alone
// carries diag::extern_codes::REPLAY). The guards from TYPE to RECURSION are
// the checker's own codes, so both forms of a check can never drift apart.
namespace codes {
#define QUARN_CODE_value QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_value
inline constexpr Code GUARD_TYPE = diag::guard_codes::TYPE;
inline constexpr Code GUARD_UNBOUND = diag::guard_codes::UNBOUND;
inline constexpr Code GUARD_IMMUTABLE = diag::guard_codes::IMMUTABLE;
inline constexpr Code GUARD_ARITY = diag::guard_codes::ARITY;
inline constexpr Code GUARD_NOT_CALLABLE = diag::guard_codes::NOT_CALLABLE;
inline constexpr Code GUARD_NO_FIELD = diag::guard_codes::NO_FIELD;
inline constexpr Code GUARD_COMPARE = diag::guard_codes::COMPARE;
inline constexpr Code GUARD_REDECLARE = diag::guard_codes::REDECLARE;
inline constexpr Code GUARD_RECURSION = diag::guard_codes::RECURSION;
}  // namespace codes

// The only way a stop is built.
inline RtError fault(Code code, std::string message, Span span) {
  return RtError{code, std::move(message), span};
}

// The most user-function calls that may be active at once in one run, in both
// engines: generated code recurses on the native stack, so the interpreter
// keeps to the same bound.
inline constexpr uint32_t CALL_DEPTH_LIMIT = 1000;

// The stop of a call that would exceed CALL_DEPTH_LIMIT.
RtError recursion_fault(Span span);

// A finished run: its final value or the stop that ended it.
class RunOutcome {
 public:
  static RunOutcome completed(Value v) { return RunOutcome(std::move(v)); }
  static RunOutcome faulted(RtError e) { return RunOutcome(std::move(e)); }
  bool is_completed() const { return state_.index() == 0; }
  const Value& value() const { return std::get<0>(state_); }
  const RtError& error() const { return std::get<1>(state_); }

 private:
  explicit RunOutcome(Value v) : state_(std::in_place_index<0>, std::move(v)) {}
  explicit RunOutcome(RtError e) : state_(std::in_place_index<1>, std::move(e)) {}
  std::variant<Value, RtError> state_;
};

}  // namespace quarn::value
