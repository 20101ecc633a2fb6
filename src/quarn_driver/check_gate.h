// The checking gate every front-end command passes before it uses a unit:
// the resolved unit type-checked, its diagnostics printed, and a count line
// when it fails. Shared by `check`, `run`, `test` and `bench`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_check/unit.h"
#include "quarn_diag/diagnostic.h"
#include "quarn_diag/source_map.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

// "1 module", "2 modules".
std::string plural(size_t n, std::string_view word);

// Each diagnostic on standard error, as text or as one JSON object a line.
void print_diagnostics(const diag::Diagnostics& diagnostics, const diag::SourceMap& map, bool format_json);

// Type-checks `unit` (free of resolution errors) and prints every checker
// diagnostic. True when the unit may be used. A failure has been reported:
// "{entry}: {n} type diagnostic[s]" (not in JSON format), or the construct
// the checker cannot judge yet.
// `diagnostic_count`, when given, receives the number of the checker's
// diagnostics, warnings included.
bool check_resolved_unit(const resolve::ResolveOutput& unit, std::string_view entry, bool format_json,
                         syntax::LangVersion language, size_t* diagnostic_count = nullptr);

// The same gate, keeping what the checker produced (the typed form among
// it) for a command that goes on to use the unit; absent when the gate
// fails.
std::optional<check::CheckOutput> checked_unit(const resolve::ResolveOutput& unit, std::string_view entry,
                                               bool format_json, syntax::LangVersion language,
                                               size_t* diagnostic_count = nullptr);

}  // namespace quarn::driver
