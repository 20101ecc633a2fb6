// The emission lowering pass: one module's emission tree and text table.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_hir/emission.h"
#include "quarn_syntax/ast.h"

namespace quarn::lower::emission {

// What the operation builder would find wrong with a module, gathered on the
// pass's own walk, for lowering that builds no operations: whether every
// span the tree holds is a slice of the module's text, and where closures
// are. Only the closures the builder certainly files a parent for are
// listed (none inside a declaration it does not lower), so a capture that
// finds its closure here finds it in the operations too.
struct TreeChecks {
  bool all_slices = true;
  // A function's name merged with its body, and a lambda's own span.
  std::vector<diag::Span> closures;
  // Where each function's operation starts: its statement, or a method's name.
  std::vector<diag::Span> function_spans;
};

// The module's tree, shared rather than copied (its call plans made when
// asked, from `source`), and the text of every span the tree holds (every node, every name, every string
// run and tag) with the closure of every function and lambda. `source` is
// the module's whole text.
// With `checks`, also what the builder would check (appended to it).
std::pair<hir::emission::Program, hir::emission::LoweredText> program(std::string module,
                                                                      std::shared_ptr<const syntax::Program> tree,
                                                                      const diag::SharedText& source,
                                                                      TreeChecks* checks = nullptr);

}  // namespace quarn::lower::emission
