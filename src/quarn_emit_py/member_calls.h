// Member calls `recv.m(args)`: the fixed order in which the renderers are
// asked. For an identifier object: enum variant, protocol method, imported
// module function, builtin namespace member, builtin receiver method, then
// user receiver methods; for any other object the user methods come before
// the builtins; the positional receiver forms close the chain. The builtin
// routes are `builtin_member_calls.h`'s.
#pragma once

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

void emit_member_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                      Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
