// The emission lowering pass: one module's emission tree and text table.
#pragma once

#include <string>
#include <utility>

#include "quarn_diag/source_map.h"
#include "quarn_hir/emission.h"
#include "quarn_syntax/ast.h"

namespace quarn::lower::emission {

// The module's tree with its call plans, and the text of every span the tree
// holds (every node, every name, every string run and tag) with the
// closure of every function and lambda. `source` is the module's whole text.
std::pair<hir::emission::Program, hir::emission::LoweredText> program(std::string module,
                                                                      const syntax::Program& tree,
                                                                      const diag::SharedText& source);

}  // namespace quarn::lower::emission
