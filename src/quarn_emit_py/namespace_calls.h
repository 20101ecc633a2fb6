// Calls of the builtin namespaces, `Namespace.member(args)` (`FS.readText`,
// `Math.max`, `Set.of`, ...): each one call of the runtime module, the
// arguments bound to the member's parameter names and evaluated in source
// order. Recognition reads the two names alone, never the scopes.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_emit_py/call_forms.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

struct NamespaceRow {
  std::string_view ns;
  std::string_view member;
  int count = -1;  // the number of arguments the row is for; -1 any
  std::vector<std::string_view> params;
  CallForm form;
};
std::span<const NamespaceRow> namespace_builtin_rows();

// The three `Codec` members without a Python form stop with unsupported
// and their own text at `span`; any other pair returns.
void refuse_namespace_builtin_without_python_form(std::string_view ns, std::string_view member, diag::Span span);
// The first row of the pair that fits `arg_count` arguments, or null.
const NamespaceRow* find_namespace_builtin_row(std::string_view ns, std::string_view member, size_t arg_count);

// Writes the call and answers true; answers false (nothing written) for a
// pair that no row lists. The three `Codec` members without a Python form
// stop with unsupported and their own text before any argument renders.
bool emit_namespace_builtin_call(std::string_view ns, std::string_view member,
                                 const syntax::List<syntax::CallArg>& args, diag::Span span, Ctx& ctx, PyOut& out);

// The arguments of `Set.of` and `Array.of` joined by ", ", a spread as
// "*qrn_spread_values(TEXT, SPAN)"; a named argument is unsupported "call
// argument shape" at its name.
void emit_variadic_namespace_args(const syntax::List<syntax::CallArg>& args, Ctx& ctx, PyOut& out);

// The refusal of a member without a Python form, or none.
std::optional<std::string_view> namespace_builtin_refusal(std::string_view ns, std::string_view member);

// Whether the pair belongs to the namespace route (written or refused).
bool namespace_builtin_listed(std::string_view ns, std::string_view member);

}  // namespace quarn::emit_py
