// A parsed file's tree held with shared ownership, so that the phases after
// resolution (lowering, code generation) keep the very tree resolution made
// rather than a copy of it, and stay valid after the unit they came from is
// gone. Never null (an absent tree is an empty program) except once moved
// from, when it may only be assigned or destroyed. Read through `->` and
// `*`; the tree is immutable once held here.
#pragma once

#include <memory>
#include <utility>

#include "quarn_syntax/ast.h"

namespace quarn::syntax {

class SharedProgram {
 public:
  SharedProgram() : tree_(std::make_shared<const Program>()) {}
  // Takes a freshly parsed tree over; implicit, as a module is built from
  // its parse.
  SharedProgram(Program&& tree) : tree_(std::make_shared<const Program>(std::move(tree))) {}  // NOLINT

  const Program& operator*() const { return *tree_; }
  const Program* operator->() const { return tree_.get(); }
  // Another holder of the same tree.
  const std::shared_ptr<const Program>& shared() const { return tree_; }

 private:
  std::shared_ptr<const Program> tree_;
};

}  // namespace quarn::syntax
