// Joining the types of several branches that produce one construct's value
// (`if` arms, `match` arms, `loop` breaks, a body's returns) into one type.
#pragma once

#include <optional>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/type.h"
#include "quarn_diag/span.h"

namespace quarn::check {

// Diverging branches are left out by the caller. With `report`, a variable
// that no branch resolves is reported (QRN5020) at `span` on `former`'s list.
Type join_branches(Former& former, std::vector<Type> branches, std::optional<Type> expected, bool report,
                   diag::Span span);

// The element types of one collection literal, before their union: an
// `Option` or `Result` element whose payload is still `?` (a `None`, or an
// `Ok` or `Err` that fixes one side only) takes that payload from the other
// elements of its kind when they all agree on it, so that `[Some(2), None]`
// holds `Option<int>`.
void settle_open_payloads(std::vector<Type>& elems);

}  // namespace quarn::check
