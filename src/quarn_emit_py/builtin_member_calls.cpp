// The builtin member-call routes, answering "not built yet" for what the
// builtin tables will own: a member of a builtin namespace, a method name
// no user type may declare, and any method of a receiver whose builtin kind
// is statically known. Everything else is declined for the user routes.
#include "quarn_emit_py/builtin_member_calls.h"

#include <algorithm>

#include "quarn_emit_py/error.h"
#include "quarn_syntax/builtin_names.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

constexpr std::string_view kReceiverReserved[] = {
#define RECEIVER_RESERVED(name) name,
#include "quarn_check/receiver_reserved_names.def"
#undef RECEIVER_RESERVED
};

bool builtin_kind_receiver(const syntax::Expr& e, const Ctx& ctx) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::String:
    case T::Array:
    case T::MapLiteral:
    case T::SetLiteral: return true;
    case T::Ident: {
      const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
      return b && (b->is_string || b->is_template || b->is_array || b->is_map || b->is_bytes || b->is_byte_buffer ||
                   b->is_json || b->is_option || b->is_result);
    }
    default: return false;
  }
}

}  // namespace

bool emit_namespace_builtin_call(std::string_view ns, std::string_view, const syntax::List<syntax::CallArg>&,
                                 diag::Span call_span, Ctx&, PyOut&) {
  if (syntax::is_builtin_value_name(ns)) not_built_yet("builtin namespace calls", call_span);
  return false;
}

bool emit_receiver_builtin_call(const syntax::Expr& receiver, std::string_view member,
                                const syntax::List<syntax::CallArg>&, diag::Span call_span, Ctx& ctx, PyOut&) {
  const bool reserved = std::find(std::begin(kReceiverReserved), std::end(kReceiverReserved), member) !=
                        std::end(kReceiverReserved);
  if (reserved || builtin_kind_receiver(receiver, ctx)) not_built_yet("builtin method calls", call_span);
  return false;
}

}  // namespace quarn::emit_py
