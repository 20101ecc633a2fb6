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

}  // namespace quarn::check
