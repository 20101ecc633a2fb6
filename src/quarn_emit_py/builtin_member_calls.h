// The builtin routes of member calls: namespace members (`JSON.parse(t)`)
// and builtin receiver methods (`xs.push(1)`). Each either writes the call
// and answers true, or declines (false) and the member-call router goes
// on. Until the builtin tables are wired in, a name they will own answers
// "not built yet", so no such call reaches a later route by mistake.
#pragma once

#include <string_view>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// `N.m(args)` for a builtin namespace N (whatever N is bound to).
bool emit_namespace_builtin_call(std::string_view ns, std::string_view member,
                                 const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                 PyOut& out);
// `recv.m(args)` for a builtin method of the receiver's kind.
bool emit_receiver_builtin_call(const syntax::Expr& receiver, std::string_view member,
                                const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                PyOut& out);

}  // namespace quarn::emit_py
