// Completing the typed form with what only name resolution knows: the
// identity of every call's target (and, for a call of a declaration in the
// unit, that declaration's type as the callee type), and a capture record
// for every reference from inside a function or lambda to a declaration
// outside it.
#pragma once

#include "quarn_check/unit.h"
#include "quarn_resolve/output.h"

namespace quarn::kernel {

// A checked unit without a typed form is left untouched. Never fails.
void enrich_typed_resolution_facts(const resolve::ResolveOutput& resolve, check::CheckOutput& checked);

}  // namespace quarn::kernel
