// Member calls `recv.m(args)`: the fixed order in which the renderers are
// asked. For an identifier object: enum variant, protocol method, imported
// module function or function value, builtin namespace member, builtin
// receiver method, a function held in a record field, then user receiver
// methods; for any other object the user methods come first, then the
// builtins, then the record field; the positional receiver forms close the
// chain. The builtin routes are `builtin_member_calls.h`'s.
#pragma once

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

void emit_member_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                      Ctx& ctx, PyOut& out);

// Optional calls `recv?.m(args)`: a function stored in a field of the
// record inside the option, then the higher-order builtins by the shape of
// the value inside the option; any other is unsupported "call target" at
// the callee. Each form gives `None` for an empty option without running
// an argument, and wraps the result of a call on a `Some` payload.
void emit_optional_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                        diag::Span call_span, Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
