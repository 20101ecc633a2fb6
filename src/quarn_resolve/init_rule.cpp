// The initialisation-order rule (hook only; see init_rule.h).
#include "quarn_resolve/init_rule.h"

namespace quarn::resolve::init_rule {

void check(ResolveOutput& output) {
  // NOT BUILT YET: the binding-order scan of imported modules comes here.
  (void)output;
}

}  // namespace quarn::resolve::init_rule
