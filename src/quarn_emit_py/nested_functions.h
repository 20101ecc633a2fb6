// Nested functions: `function` statements inside a block. They are visible
// in the whole block, also in statements before their declaration, and call
// each other in any order, while a Python `def` binds its name only when it
// runs. Before a block's first statement the emitter registers the block's
// nested functions and decides whether some statement can reach one before
// its `def` has run; such a block gets a one-element cell per nested
// function (and per twin), filled when each `def` runs and read through
// `__qrn_forward_function`, which faults while a cell is still empty.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The bindings a block's registration replaced, to be put back when the
// block ends (before its scope is popped).
struct NestedFunctionRegistrationSnapshot {
  std::vector<std::pair<std::string, std::optional<BindingInfo>>> entries;
  void restore(Ctx& ctx) const;
};

// Registers the nested functions of a block's statements in the innermost
// scope and, when the block is forwarded, writes their cells at `indent`
// (the indentation of the block's statements). A nested function whose name
// the block already binds is refused ("nested function shadowing").
NestedFunctionRegistrationSnapshot pre_register_nested_functions(const syntax::List<syntax::Stmt>& stmts, Ctx& ctx,
                                                                 int indent, PyOut& out);

// Whether some statement of the block can reach one of its nested functions
// before that function's `def` has run.
bool block_has_nested_forward_reference(const syntax::List<syntax::Stmt>& stmts, const Ctx& ctx);

// One variant of a nested function under the `def` name `def_name`.
void emit_nested_function_variant(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out,
                                  std::string_view def_name, bool cooperative);

// The `function` statement: both variants, stored into their cells when
// the block is forwarded.
void emit_nested_function_stmt(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out);

}  // namespace quarn::emit_py
