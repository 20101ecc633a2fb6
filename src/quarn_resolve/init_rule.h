// The initialisation-order rule: an imported module must not read, while
// initialising a module-level binding, one of its own bindings that is
// initialised later (QRN3018). Only what an item evaluates directly counts;
// function and lambda bodies, branches, match arms, loop bodies, later
// comprehension clauses and concurrent arms are delayed and may refer
// forward. The entry module is exempt. Resolution runs the rule last, on a
// unit that the name check left clean.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_resolve/output.h"

namespace quarn::resolve::init_rule {

// Appends the rule's diagnostics to `output`, module by module in order.
void check(ResolveOutput& output);

// The names `pattern` binds, in pattern order, as views into `source`; every
// alternative of an `Or` contributes its names. Nominal record patterns bind
// their fields like structural ones.
std::vector<std::string_view> pattern_names(const syntax::Pattern& pattern, std::string_view source);

}  // namespace quarn::resolve::init_rule
