// The call-depth stop.
#include "quarn_value/stop.h"

#include <string>

namespace quarn::value {

// Carries the checker's own recursion code, and the message spells out the bound, 1000.
RtError recursion_fault(Span span) {
  return fault(codes::GUARD_RECURSION,
               "call depth exceeded the recursion limit of " + std::to_string(CALL_DEPTH_LIMIT), span);
}

}  // namespace quarn::value
