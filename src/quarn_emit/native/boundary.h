// The boxed boundary: expressions inside native code that need run-time
// values (interpolated strings, records, collections, member and index
// reads, short-circuit operators over values, library and receiver calls)
// written as one Rust expression of type `Value`. Every sub-expression is
// offered to native emission first; only what it declines gets a boxed
// form, and the boxed form calls the value core's shared leaves, so results
// and faults are those of the boxed emitter and the interpreter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit/native/ctx.h"

namespace quarn::emit::native {

std::string emit_boxed_boundary_expr(const syntax::Expr& e, Ctx& ctx, const Scope& scope);
// A block without statements as "{ value }", or its value alone.
std::string emit_boxed_boundary_block(const syntax::Block& b, Ctx& ctx, const Scope& scope);
std::string emit_boxed_boundary_block_value(const syntax::Block& b, Ctx& ctx, const Scope& scope);
// An array literal whose elements are native scalars of `elem`.
std::string emit_boxed_scalar_array(const syntax::Expr& e, NativeTy elem, Ctx& ctx, const Scope& scope);
// An array literal of native scalars of one type, and that type.
std::pair<std::string, NativeTy> emit_boxed_scalar_array_inferred(const syntax::Expr& e, Ctx& ctx,
                                                                  const Scope& scope);

// `let x: Array<T> = [...]` with a scalar T as an array local; false, and
// nothing written, for any other `let`.
bool emit_array_local(const syntax::Stmt& s, const syntax::StmtKind::Let& l, const syntax::Ident& name, Ctx& ctx,
                      Scope& scope, std::string& out);
// A `let` whose value native emission declined, written as a boxed
// boundary local when it is immutable.
void emit_boxed_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, const syntax::Ident& name, Ctx& ctx,
                    Scope& scope, std::string& out);

// Calls met at the boundary: constructors, conversions, namespace calls,
// byte-handle methods and receiver methods.
std::string emit_boxed_boundary_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                                     Ctx& ctx, const Scope& scope, diag::Span span);
// The arguments bound to `params` (names separated by single spaces), in
// parameter order.
std::vector<const syntax::Expr*> boxed_boundary_args(const syntax::List<syntax::CallArg>& args,
                                                     std::string_view params, const Ctx& ctx);
bool is_boxed_boundary_receiver_method(std::string_view method);

bool is_native_decline(const Stop& stop);
// Records that native emission of `e` declined, so the boundary does not try
// it again: a declined attempt is made once per node, never once per level.
void note_native_decline(Ctx& ctx, const syntax::Expr& e);

}  // namespace quarn::emit::native
