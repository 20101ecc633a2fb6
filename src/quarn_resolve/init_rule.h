// The initialisation-order rule: an imported module must not read, while
// initialising a module-level binding, one of its own bindings that is
// initialised later (QRN3018). Resolution runs it last, on a unit that the
// name check left clean.
#pragma once

#include "quarn_resolve/output.h"

namespace quarn::resolve::init_rule {

// Appends the rule's diagnostics to `output`.
//
// NOT BUILT YET: this is the hook where the rule goes. Until it arrives it
// adds no diagnostic.
void check(ResolveOutput& output);

}  // namespace quarn::resolve::init_rule
