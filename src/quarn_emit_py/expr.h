// The expression layer of the Python emitter: every Quarn expression becomes
// one Python expression appended to a `PyOut`, calling the runtime module.
// Failures stop with a `Stop` (error.h); a failed expression's partial text
// is abandoned with the whole emission.
#pragma once

#include <string>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The walker. `emit_expr` gives an error without a span the expression's
// span; `emit_expr_inner` leaves that to its caller.
void emit_expr(const syntax::Expr& e, Ctx& ctx, PyOut& out);
void emit_expr_inner(const syntax::Expr& e, Ctx& ctx, PyOut& out);
// The value of a block without statements: its tail, or `QRN_UNIT`.
void emit_simple_block_expr(const syntax::Block& block, Ctx& ctx, PyOut& out);

// ---- literals (literals.cpp)
// The decimal value of an integer literal, or malformed "integer".
void emit_int_literal(std::string_view text, PyOut& out);
// `qrn_f64_from_bits(0x...)` of a float literal's text, or malformed
// "float" at `span`.
void emit_float_literal(std::string_view text, diag::Span span, PyOut& out);
// The decoded text of a string literal whose parts are all text runs.
std::string decode_string_parts(const syntax::StringLit& lit, const Ctx& ctx);
// Appends the decoded text run `part` of a literal; false on an escape the
// language does not know.
bool decode_string_run(const syntax::StringLit& lit, size_t part, const Ctx& ctx, std::string& out);
// An untagged literal: one string literal, or the joined interpolation.
void emit_string_literal(const syntax::StringLit& lit, Ctx& ctx, PyOut& out);
// A tagged literal: `qrn_make_template(...)`.
void emit_template_expr(const syntax::StringLit& lit, Ctx& ctx, PyOut& out);

// ---- comprehensions and `match` (comprehensions.cpp)
void emit_comprehension_expr(const syntax::Expr& e, const syntax::ExprKind::Comprehension& c, Ctx& ctx, PyOut& out);
// `(lambda __qrn_match: CHAIN)(SCRUTINEE)`.
void emit_match_expr(const syntax::Expr& e, const syntax::ExprKind::Match& m, Ctx& ctx, PyOut& out);
// The arms from `first` on as a chain of conditional expressions ending in
// `fallback`, each arm's names bound by a lambda over `__qrn_match`.
void emit_option_match_chain(const syntax::Expr& scrutinee, const syntax::List<syntax::CaseClause>& cases,
                             size_t first, std::string_view fallback, Ctx& ctx, PyOut& out);

// ---- calls (calls.cpp)
void emit_call(const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args, diag::Span call_span, Ctx& ctx,
               PyOut& out);
// One of the free builtins by name; false when the name is none of them
// (nothing was written).
bool emit_free_builtin_call(std::string_view name, const syntax::List<syntax::CallArg>& args, diag::Span call_span,
                            Ctx& ctx, PyOut& out);

// The span of an argument's expression (the value of a named one).
const syntax::Expr& arg_expr(const syntax::CallArg& arg);

}  // namespace quarn::emit_py
