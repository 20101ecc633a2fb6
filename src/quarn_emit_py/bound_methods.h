// Builtin receiver methods read as values (`xs.get`, `ys.push`). The
// runtime makes and calls the bound value (`QrnBoundBuiltin`); the emitter
// adds what only the source tells: whether the binding at the root of the
// receiver is `let mut` (the rule of the in-place mutators), and, for a
// binding known to hold such a value, the method's parameters, by which a
// call of the binding binds its arguments as a direct call of the method
// would.
#pragma once

#include <optional>
#include <string_view>

#include "quarn_emit_py/call_args.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"
#include "quarn_value/builtins.h"

namespace quarn::emit_py {

// Whether `name` is an in-place mutator of some receiver kind (`push`,
// `insert`, `set`, ...).
bool is_mutator_method_name(std::string_view name);

// The binding at the root of `object` (through members, indexes, optional
// accesses and parentheses) when `field` is a mutator's name and that
// binding is not `let mut`: the member read names it, and the runtime
// faults QRN5003 unless the member is a record's field. None when the root
// is no name or a `let mut` one.
std::optional<std::string_view> immutable_mutator_root(const syntax::Expr& object, std::string_view field,
                                                       const Ctx& ctx);

// The runtime call that reads `object.field` (`object?.field` when
// `optional`) as a value, after `decline_unwritten_method_read`: `function`
// takes the object, the field's name, then `root` when there is one (a
// mutator's immutable root, `immutable_mutator_root`), then the span.
struct MemberRead {
  std::string_view function;
  std::optional<std::string_view> root;
};
MemberRead member_read(const syntax::Expr& object, const syntax::Ident& field, bool optional, const Ctx& ctx);

// A member read `.field` (no call) at `span`: refused as "builtin method
// value" when `field` is a builtin method the target writes no call of
// (`atLeast` of `int`, `host` of `URL`, ...) and no record of the unit can
// have a field of that name: the read can only be that method, which the
// program could not call. Returns otherwise.
void decline_unwritten_method_read(std::string_view field, diag::Span span, const Ctx& ctx);

// `object.field` (`strip_parens(value)`) or a binding that holds one: the
// builtin method it reads as a value, when the receiver's kind is known
// statically and has a method of that name.
std::optional<value::Builtin> bound_builtin_of_value(const syntax::Expr& value, const Ctx& ctx);

// Whether every occurrence of the word `name` in the unit's sources is a
// member read or call (`.name`): then no record of the unit has a field of
// that name and no declaration names it. Kept per name in the context.
bool only_member_reads_in_unit(std::string_view name, const Ctx& ctx);

// `object.field` (`strip_parens(value)`) where the receiver's kind is not
// known statically and `field` can only be a builtin method whose call the
// target writes: no record of the unit has a field of that name and no
// declaration names it.
bool reads_builtin_method_of_unseen_receiver(const syntax::Expr& value, const Ctx& ctx);

// `name(args)` where the binding `name` holds such a method: the call
// through the runtime, which binds the arguments by the parameters of the
// method the value holds; a spread argument is refused as "call target".
void emit_unseen_bound_builtin_binding_call(std::string_view name, const syntax::List<syntax::CallArg>& args,
                                            diag::Span call_span, Ctx& ctx, PyOut& out);

// `name(args)` where the binding `name` holds the bound method `kind`: the
// arguments bound to the method's parameters (a callback argument written
// as a callback), then the call through the runtime, its generator twin
// while cooperative calls are written.
void emit_bound_builtin_binding_call(std::string_view name, value::Builtin kind,
                                     const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
                                     PyOut& out);

// The parameters a call of the bound method `kind` binds its arguments to.
StaticParams bound_builtin_params(value::Builtin kind);

// The call text of the bound method held by `callee_py`, each parameter's
// value written by `slot`.
void write_bound_builtin_call(std::string_view callee_py, value::Builtin kind, diag::Span call_span,
                              bool cooperative, PyOut& out, const SlotWriter& slot);

}  // namespace quarn::emit_py
