// The name check of a resolved unit: module name tables, scoped name
// checking and the name facts. Resolution runs it only on a unit that is
// clean so far.
#pragma once

#include "quarn_resolve/output.h"

namespace quarn::resolve::names {

// Appends the name-check diagnostics to `output` and replaces its name
// facts.
//
// NOT BUILT YET: this is the hook where the name check goes. Until it
// arrives it adds no diagnostic and leaves the facts empty.
void check(ResolveOutput& output);

}  // namespace quarn::resolve::names
