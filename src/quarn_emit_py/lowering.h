// Expressions that one Python expression cannot hold, written as Python
// statements that end by assigning the value to a target name: the
// expression-to-target writer and its operands (lowering.cpp), blocks, defer
// scopes and the short-circuit operators (value_blocks.cpp), `match`
// (match_lowering.cpp) and comprehensions (comprehension_lowering.cpp).
//
// Every writer appends lines at `indent` spaces (nested bodies 4 deeper),
// and every path through them that does not raise leaves the target
// assigned. Temporaries are "__qrn_<kind>_<n>" from the context's one
// counter.
//
// Order of effects: the operands of one construct are evaluated in source
// order, as the interpreter evaluates them. An operand that needs statements
// has them written where it stands; when a later operand of the construct
// needs statements, every earlier operand that is neither a literal nor an
// immutable binding is bound to its own `expr_value` temporary first, so
// that it is not read after the later operand's statements ran.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// ---- the core (lowering.cpp)

// Whether `e` holds a construct one Python expression cannot hold: a `for`,
// `loop` or `concurrent`, a block or `if` branch with statements, a map
// literal holding a lambda. Each node's answer is kept on the context.
bool statement_lowered(const syntax::Expr& e, const Ctx& ctx);

// While it lives, the code written is the body of a nested Python function:
// a code object of its own, whose locals are not `run`'s and whose static
// blocks start afresh.
struct NestedDefLevel {
  explicit NestedDefLevel(Ctx& c);
  ~NestedDefLevel();
  NestedDefLevel(const NestedDefLevel&) = delete;
  NestedDefLevel& operator=(const NestedDefLevel&) = delete;
  Ctx& ctx;
  bool run_level;
  int block_depth;
};

// While it lives, the cooperative-yields flag is `value`; then as it was.
struct CooperativeYields {
  CooperativeYields(Ctx& c, bool value) : ctx(c), saved(c.cooperative_yields) { ctx.cooperative_yields = value; }
  ~CooperativeYields() { ctx.cooperative_yields = saved; }
  CooperativeYields(const CooperativeYields&) = delete;
  CooperativeYields& operator=(const CooperativeYields&) = delete;
  Ctx& ctx;
  bool saved;
};

// One line: `indent` blanks, the text, a line feed.
inline void write_line(int indent, std::string_view text, PyOut& out) {
  out.indent(indent);
  out.code(text);
  out.plain("\n");
}

// "<target> = <value>" as one line.
void assign_line(std::string_view target, std::string_view value, int indent, PyOut& out);

// "qrn_neg(x, SPAN)" and the like over rendered operands; `&&`, `||` and
// `??` are refused "binary operator" (they have statement forms of their
// own).
std::string emit_unary_from_py(syntax::UnaryOp op, std::string_view operand, diag::Span span);
std::string emit_binary_from_py(syntax::BinaryOp op, std::string_view lhs, std::string_view rhs, diag::Span span);

// Writes statements that evaluate `e` and assign its value to `target`.
void emit_statement_lowered_expr_to_target(const syntax::Expr& e, std::string_view target, Ctx& ctx, int indent,
                                           PyOut& out);
// An operand as inline text, or the name of an `expr_value` temporary its
// statements were written into.
std::string emit_statement_lowered_expr_value(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out);
// The operands of one construct, in source order, under the order rule
// above: their texts, in the same order. `render`, when given, may render
// the operand at an index its own way (nullopt: the operand writer's).
using OperandRenderer = std::function<std::optional<std::string>(size_t)>;
std::vector<std::string> emit_statement_lowered_operands(const std::vector<const syntax::Expr*>& operands, Ctx& ctx,
                                                         int indent, PyOut& out, const OperandRenderer& render = {});
// Whether `e` can be read late without changing what it reads: a literal
// or a binding no assignment changes.
bool lowering_reads_stable(const syntax::Expr& e, const Ctx& ctx);

// A map literal's value (and a map comprehension's): a lambda calling a
// cooperative function is the pair of its plain and cooperative forms
// (`qrn_cooperative_callable`), rendered with the flag forced clear and set;
// any other value is the operand writer's.
std::string emit_statement_lowered_map_value(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out);

// ---- blocks, defer scopes, `&&`, `||`, `??` (value_blocks.cpp)

// A block in a scope of its own (the defer-scoped form when a statement
// directly in it is `defer`).
void emit_statement_lowered_block_expr_to_target(const syntax::Block& block, std::string_view target, Ctx& ctx,
                                                 int indent, PyOut& out);
// A block's statements and tail in the scope the caller opened.
void emit_statement_lowered_block_expr_contents_to_target(const syntax::Block& block, std::string_view target,
                                                          Ctx& ctx, int indent, PyOut& out);
// The block's own defers run on its normal end and on `return`, `?`,
// `break` and `continue` out of it; a fault passes them by.
void emit_defer_scoped_block_expr_to_target(const syntax::Block& block, std::string_view target, Ctx& ctx,
                                            int indent, PyOut& out);
// `&&` and `||` (`op`), the right side written in the branch that needs it.
void emit_statement_lowered_lazy_bool_to_target(syntax::BinaryOp op, const syntax::Expr& lhs,
                                                 const syntax::Expr& rhs, std::string_view target, diag::Span span,
                                                 Ctx& ctx, int indent, PyOut& out);
void emit_statement_lowered_coalesce_to_target(const syntax::Expr& lhs, const syntax::Expr& rhs,
                                               std::string_view target, Ctx& ctx, int indent, PyOut& out);

// ---- `match` (match_lowering.cpp)

void emit_statement_lowered_match_to_target(const syntax::Expr& e, const syntax::ExprKind::Match& m,
                                            std::string_view target, Ctx& ctx, int indent, PyOut& out);
// One arm tried under the arm-taken flag `done`: the pattern's test, its
// names bound, the guard's statements and test, the flag set, then the body
// written to `target`, or as a statement when there is none.
void emit_statement_lowered_guarded_match_case(std::string_view scrutinee, const syntax::CaseClause& c,
                                               const std::string_view* target, std::string_view done,
                                               const CallableHint& hint, Ctx& ctx, int indent, PyOut& out);
// The `if`/`elif` lines of the plain chain of `match` `e` over the scrutinee text:
// each arm's names bound in a scope of its own (as conditional code when
// `conditional`), then `arm_body` (the clause, its indentation) writes the
// arm. The `else` line is the caller's.
void write_plain_match_arms(const syntax::Expr& e, const syntax::ExprKind::Match& m,
                            std::string_view scrutinee, bool conditional, Ctx& ctx, int indent, PyOut& out,
                            const std::function<void(const syntax::CaseClause&, int)>& arm_body);
// A `return` arm raises the function's return; any other body is written to
// `target`.
void emit_statement_lowered_case_arm_body_to_target(const syntax::CaseArmBody& body, std::string_view target,
                                                    Ctx& ctx, int indent, PyOut& out);

// ---- comprehensions (comprehension_lowering.cpp)

// "TARGET = []", the clauses as nested `for` and `if` lines, the body's
// value appended at the innermost level; a set or map built from the list.
void emit_statement_lowered_comprehension_to_target(const syntax::Expr& e, const syntax::ExprKind::Comprehension& c,
                                                    std::string_view target, Ctx& ctx, int indent, PyOut& out);

// ---- `concurrent` (concurrent.cpp)

// The block's value to `target`: the record of its arms' values, or with a
// timeout the else block's value when the join expires. Refusals ("concurrent
// timeout", "`return`/? in a concurrent arm") come before any line.
void emit_concurrent_expr_to_target(const syntax::Expr& e, const syntax::ExprKind::Concurrent& c,
                                    std::string_view target, Ctx& ctx, int indent, PyOut& out);
// The body of one arm's generator function: `nonlocal` for the outer
// bindings it assigns, the lines that make it a generator, the value written
// in cooperative code and returned.
void emit_concurrent_arm_generator_body(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out);
// A timeout literal's milliseconds; "concurrent timeout" for anything but a
// duration literal, or one past 64 bits.
uint64_t concurrent_timeout_ms(const syntax::Expr& timeout, const Ctx& ctx);
// Whether an arm's value finishes in one step with no effect.
bool expr_is_instant_concurrent_arm(const syntax::Expr& e);
// The outer bindings any arm mutates.
TextSet concurrent_arm_mutated_outer_roots(const syntax::ExprKind::Concurrent& c, const Ctx& ctx);

// ---- loops as values (loops.cpp)

// A value-collecting `for`: the list of its body's values, the body a
// nested function called once per element.
void emit_for_expr_to_target(const syntax::Expr& e, const syntax::ExprKind::For& f, std::string_view target, Ctx& ctx,
                             int indent, PyOut& out);

}  // namespace quarn::emit_py
