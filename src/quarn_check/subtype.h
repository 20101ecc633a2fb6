// The subtype relation: whether a value of one type is acceptable where
// another is expected. Assignability, argument passing, returns, branch
// joins and pattern checks all reduce to it.
#pragma once

#include "quarn_check/type.h"

namespace quarn::check {

bool is_subtype(Type sub, Type sup);

// Whether `sub` could be below `sup` once the unknown parts of either (`?`
// and inference variables) were known: every part both types know must
// fit, so `Array<?>` may be an `Array<int>` but never an `int`.
bool may_be_subtype(Type sub, Type sup);

}  // namespace quarn::check
