// Severity names and the admission rule.
#include "quarn_diag/diagnostic.h"

#include <algorithm>

namespace quarn::diag {

std::string_view as_str(Severity s) { return s == Severity::Error ? "error" : "warning"; }

bool has_errors(const std::vector<Diagnostic>& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

}  // namespace quarn::diag
