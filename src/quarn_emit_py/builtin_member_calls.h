// The member-call router's meeting points with the builtin call library
// (builtin_routes.h): the builtin step of a member call, and its last
// route, the positional receiver forms.
#pragma once

#include <string_view>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// For an identifier object the builtin namespace members first, then (for
// any object) the builtin receiver methods: written and true, or false with
// nothing written.
bool emit_builtin_member_call(const syntax::Expr& object, std::string_view member,
                              const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                              PyOut& out);

// The last route: a builtin mutator's call with named arguments, else the
// positional form of the method for the number of arguments, else
// unsupported "member call" at the member name.
void emit_positional_member_call(const syntax::Expr& object, std::string_view member, diag::Span member_span,
                                 const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                 PyOut& out);

}  // namespace quarn::emit_py
