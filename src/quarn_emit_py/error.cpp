// The emitter's error texts.
#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

// The text leaves out `span` and `also`, so a caller that wants the position or the further
// declines must read those fields itself.
std::string display(const PyEmitError& error) {
  switch (error.kind) {
    case PyEmitError::Kind::NoEntryModule: return "QRN6PY0000: the unit has no entry module";
    case PyEmitError::Kind::Unsupported: return "QRN6PY0001: unsupported " + error.what;
    case PyEmitError::Kind::Malformed: return "QRN6PY0002: malformed " + error.what;
    // Carries no QRN code and ignores `what`, which `over_budget` leaves empty.
    case PyEmitError::Kind::OverBudget:
      return "the generated Python program would exceed the budget of " + std::to_string(kGeneratedPythonBytes) +
             " bytes";
  }
  return {};
}

// Without a span here, the innermost enclosing `with_span` supplies its own as the `Stop` passes
// through.
void unsupported(std::string_view what, std::optional<diag::Span> span) {
  throw Stop{PyEmitError{PyEmitError::Kind::Unsupported, std::string(what), span}};
}

void malformed(std::string_view what, std::optional<diag::Span> span) {
  throw Stop{PyEmitError{PyEmitError::Kind::Malformed, std::string(what), span}};
}

void over_budget() { throw Stop{PyEmitError{PyEmitError::Kind::OverBudget, {}, std::nullopt}}; }


}  // namespace quarn::emit_py
