// The name check (hook only; see names.h).
#include "quarn_resolve/names.h"

namespace quarn::resolve::names {

void check(ResolveOutput& output) {
  // NOT BUILT YET: module tables, scoped walk and facts come here.
  (void)output;
}

}  // namespace quarn::resolve::names
