// `check-corpus`: the corpus gates over the checkout this toolchain was built
// from.
#pragma once

namespace quarn::corpus {

// The command's exit status: 1 on any failure or an unreadable corpus, 2
// when the checkout lacks something a gate cannot do without.
int check_corpus();

}  // namespace quarn::corpus
