// `concurrent` blocks: each arm a generator function that the runtime's
// joins step in turn, the block's value the record of the arms' values; with
// a timeout, the else block's value when the join expires. The runtime's
// clock stands still, so of a timeout only whether it is zero matters: a
// zero timeout with one instant arm is written as a plain `try`, with
// several instant arms as the else value alone.
#include <algorithm>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/lowering.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;

// Shared by the refusals of a timeout that is no duration literal, one that is too large, and a
// timeout and else block that do not come as a pair.
constexpr std::string_view kTimeout = "concurrent timeout";

// Only `let`, `const` and expression statements with instant values qualify; any other statement
// makes the block not instant. An empty block is instant.
bool block_is_instant(const syntax::Block& b) {
  for (const syntax::Stmt& s : b.stmts) {
    if (const auto* let = s.kind.get_if<syntax::StmtKind::Let>()) {
      if (!expr_is_instant_concurrent_arm(let->value)) return false;
    } else if (const auto* c = s.kind.get_if<syntax::StmtKind::Const>()) {
      if (!expr_is_instant_concurrent_arm(c->value)) return false;
    } else if (const auto* x = s.kind.get_if<syntax::StmtKind::Expr>()) {
      if (!expr_is_instant_concurrent_arm(x->value)) return false;
    } else {
      return false;
    }
  }
  return !b.tail || expr_is_instant_concurrent_arm(**b.tail);
}

// The arm functions of a join or timeout form, with their entries.
std::vector<std::string> write_arm_functions(const ExprKind::Concurrent& c, Ctx& ctx, int indent, PyOut& out) {
  // The roots are those of all arms together, and they stay pushed while every arm is rendered, so
  // each arm is written with its siblings' mutations known and not just its own. Nothing is pushed
  // when no arm mutates an outer name.
  TextSet roots = concurrent_arm_mutated_outer_roots(c, ctx);
  const bool pushed = !roots.empty();
  if (pushed) ctx.concurrent_mutation_roots.push_back(std::move(roots));
  // Takes the entry off on every way out, so a refusal in the middle of an arm leaves the stack
  // balanced too.
  struct Pop {
    Ctx& ctx;
    bool pushed;
    ~Pop() {
      if (pushed) ctx.concurrent_mutation_roots.pop_back();
    }
  } pop{ctx, pushed};
  std::vector<std::string> entries;
  for (const syntax::ConcurrentArm& arm : c.arms) {
    const std::string_view name = ctx.text(arm.name.span);
    const std::string fn = ctx.fresh_temp("concurrent_" + mangle(name) + "_arm");
    out.indent(indent);
    out.plain("def " + fn + "():");
    write_source_comment(out, "concurrent " + std::string(name));
    out.plain("\n");
    emit_concurrent_arm_generator_body(arm.value, ctx, nested_indent(indent, 4, arm.span), out);
    // The function goes in uncalled, as in `("a", F)`, which leaves starting and stepping it to
    // the join.
    entries.push_back("(" + py_string(name) + ", " + fn + ")");
  }
  return entries;
}

// `a` and `b` become `a, b`, and an empty list an empty string; the callers write the brackets.
std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
  return s;
}

// The else block's value to `target` at `indent`, in a scope of its own.
void else_value(const syntax::Block& block, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  emit_statement_lowered_block_expr_to_target(block, target, ctx, indent, out);
}

}  // namespace

// The number is read from the source text and the unit from the syntax node. For `5s` the digits
// give 5 and the scale is 1000, so the result is 5000.
uint64_t concurrent_timeout_ms(const syntax::Expr& timeout, const Ctx& ctx) {
  const auto* unit = timeout.kind.get_if<ExprKind::Duration>();
  if (!unit) unsupported(kTimeout, timeout.span);
  const std::string_view text = ctx.text(timeout.span);
  uint64_t n = 0;
  size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const uint64_t d = static_cast<uint64_t>(text[digits] - '0');
    // Tests n * 10 + d against the limit without computing it. With n at 1844674407370955161 a
    // final digit 5 still passes, as it gives exactly UINT64_MAX, while a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) unsupported(kTimeout, timeout.span);
    n = n * 10 + d;
  }
  // Text that does not start with a digit leaves n at 0, which must not pass for a zero timeout.
  if (digits == 0) unsupported(kTimeout, timeout.span);
  uint64_t scale = 1;
  switch (unit->value) {
    case syntax::DurationUnit::Ms: scale = 1; break;
    case syntax::DurationUnit::S: scale = 1000; break;
    case syntax::DurationUnit::M: scale = 60000; break;
  }
  // The same kind of test for the multiplication: in minutes the largest number accepted is
  // 307445734561825.
  if (n > UINT64_MAX / scale) unsupported(kTimeout, timeout.span);
  return n * scale;
}

// True only for the kinds listed here, and for compound ones only if every part is instant too.
// The zero-timeout forms rest on this answer: a wrong true can drop arms from the output, whereas
// a wrong false only leads to the general join.
bool expr_is_instant_concurrent_arm(const syntax::Expr& e) {
  using T = ExprKind::Tag;
  const ExprKind& k = e.kind;
  const auto all = [](const auto& list, auto&& f) { return std::all_of(list.begin(), list.end(), f); };
  switch (k.tag()) {
    case T::Int:
    case T::Float:
    case T::Bool:
    case T::Null:
    case T::Unit:
    case T::Ident: return true;
    case T::String:
      // Literal text is instant by itself; only interpolated expressions need a look.
      return all(k.get<ExprKind::String>().value.parts, [](const syntax::StringPart& p) {
        const auto* interp = p.get_if<syntax::StringPart::Interpolation>();
        return !interp || expr_is_instant_concurrent_arm(interp->value);
      });
    case T::Paren: return expr_is_instant_concurrent_arm(*k.get<ExprKind::Paren>().value);
    case T::Member: return expr_is_instant_concurrent_arm(*k.get<ExprKind::Member>().object);
    case T::OptionalAccess: return expr_is_instant_concurrent_arm(*k.get<ExprKind::OptionalAccess>().object);
    case T::Unary: return expr_is_instant_concurrent_arm(*k.get<ExprKind::Unary>().operand);
    case T::Index: {
      const auto& x = k.get<ExprKind::Index>();
      return expr_is_instant_concurrent_arm(*x.object) && expr_is_instant_concurrent_arm(*x.index);
    }
    case T::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      return expr_is_instant_concurrent_arm(*x.lhs) && expr_is_instant_concurrent_arm(*x.rhs);
    }
    case T::Compose: {
      const auto& x = k.get<ExprKind::Compose>();
      return expr_is_instant_concurrent_arm(*x.lhs) && expr_is_instant_concurrent_arm(*x.rhs);
    }
    case T::Range: {
      const auto& r = k.get<ExprKind::Range>();
      return expr_is_instant_concurrent_arm(*r.lo) && expr_is_instant_concurrent_arm(*r.hi) &&
             (!r.step || expr_is_instant_concurrent_arm(**r.step));
    }
    case T::Block: return block_is_instant(*k.get<ExprKind::Block>().value);
    // Both branches must be instant, whichever one would run; a missing else counts as instant.
    case T::If: {
      const auto& i = k.get<ExprKind::If>();
      return expr_is_instant_concurrent_arm(*i.cond) && block_is_instant(*i.then_block) &&
             (!i.else_branch || expr_is_instant_concurrent_arm(**i.else_branch));
    }
    case T::Match: {
      const auto& m = k.get<ExprKind::Match>();
      // An arm that is a `return` and not an expression makes the whole match not instant, as
      // `body` is then null.
      return expr_is_instant_concurrent_arm(*m.scrutinee) && all(m.cases, [](const syntax::CaseClause& c) {
               const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
               return body && (!c.guard || expr_is_instant_concurrent_arm(*c.guard)) &&
                      expr_is_instant_concurrent_arm(body->value);
             });
    }
    case T::RecordLiteral:
      return all(k.get<ExprKind::RecordLiteral>().fields,
                 [](const syntax::FieldInit& f) { return expr_is_instant_concurrent_arm(f.value); });
    case T::RecordUpdate: {
      const auto& r = k.get<ExprKind::RecordUpdate>();
      return expr_is_instant_concurrent_arm(*r.base) && (!r.spread || expr_is_instant_concurrent_arm(**r.spread)) &&
             all(r.fields, [](const syntax::FieldInit& f) { return expr_is_instant_concurrent_arm(f.value); });
    }
    case T::Array:
      // A spread element is judged by the expression it spreads.
      return all(k.get<ExprKind::Array>().value, [](const syntax::ArrayElement& el) {
        return expr_is_instant_concurrent_arm(el.is<syntax::ArrayElement::Spread>()
                                                  ? el.get<syntax::ArrayElement::Spread>().value
                                                  : el.get<syntax::ArrayElement::Expr>().value);
      });
    case T::SetLiteral:
      return all(k.get<ExprKind::SetLiteral>().value,
                 [](const syntax::Expr& el) { return expr_is_instant_concurrent_arm(el); });
    case T::MapLiteral:
      return all(k.get<ExprKind::MapLiteral>().value, [](const syntax::MapEntry& entry) {
        return expr_is_instant_concurrent_arm(entry.key) && expr_is_instant_concurrent_arm(entry.value);
      });
    // A kind added to the syntax is not instant until it is listed above, which is the harmless
    // answer.
    default: return false;
  }
}

TextSet concurrent_arm_mutated_outer_roots(const ExprKind::Concurrent& c, const Ctx& ctx) {
  TextSet roots;
  for (const syntax::ConcurrentArm& arm : c.arms) {
    // Each arm starts with fresh frames, so a name bound in one arm does not hide the outer name
    // of the same spelling in the next. The roots found add up in one set.
    NestedForwardScope frames;
    frames.push();
    collect_mutated_outer_roots_in_expr(arm.value, ctx, frames, roots);
  }
  return roots;
}

// The order of the opening lines matters: `nonlocal` declarations come before any use of their
// names, and the value is rendered last, under the guards that mark a deeper function, a scope of
// its own and cooperative code.
void emit_concurrent_arm_generator_body(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out) {
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    collect_nonlocal_assignments_in_expr(value, ctx, frames, nonlocals);
  }
  emit_nonlocal_declarations(nonlocals, indent, out);
  // An arm's deferred actions are its own: arms interleave, and an arm the
  // timeout abandons never leaves the scopes that registered them, so they
  // never run.
  if (expr_registers_deferred_actions(value)) {
    // The assignment makes the name local to the arm's function, so its deferred actions do not
    // land in a list of the function around it.
    write_line(indent, "__qrn_defers = []", out);
  }
  // Makes the arm a generator function even if its value never hands control on.
  write_line(indent, "if False:", out);
  write_line(indent, "    yield None", out);
  NestedDefLevel level(ctx);
  ScopeGuard scope(ctx);
  CooperativeYields yields(ctx, true);
  const std::string v = ctx.fresh_temp("concurrent_value");
  // When the value needs statements they leave it in `v`; otherwise it is written inline after
  // `return`.
  if (emit_expr_to_target_if_needed(value, v, ctx, indent, out)) return write_line(indent, "return " + v, out);
  out.indent(indent);
  out.plain("return ");
  with_span(value.span, [&] { emit_expr_inner(value, ctx, out); });
  out.plain("\n");
}

// Picks one of four shapes. No timeout gives a join, and a timeout in general a join with an else
// function. A zero timeout over instant arms gives a `try` for a single arm, or just the else
// block for two or more.
void emit_concurrent_expr_to_target(const syntax::Expr& e, const ExprKind::Concurrent& c, std::string_view target,
                                    Ctx& ctx, int indent, PyOut& out) {
  // Every refusal comes before any line.
  if (c.timeout.has_value() != c.else_block.has_value()) unsupported(kTimeout, e.span);
  std::optional<uint64_t> ms;
  if (c.timeout) ms = concurrent_timeout_ms(**c.timeout, ctx);
  // An arm becomes a function of its own, where a Python `return` would end only the arm and not
  // the function the source means.
  for (const syntax::ConcurrentArm& arm : c.arms)
    if (expr_has_bare_return(arm.value)) unsupported("`return`/? in a concurrent arm", arm.span);
  // The class comes from the arm names, and the values are passed to it by position, so the order
  // of the arms has to be kept throughout.
  RecordShape names;
  for (const syntax::ConcurrentArm& arm : c.arms) names.emplace_back(ctx.text(arm.name.span));
  const std::string cls = record_class_name(names);
  const std::string t(target);
  const bool all_instant = std::all_of(c.arms.begin(), c.arms.end(), [](const syntax::ConcurrentArm& arm) {
    return expr_is_instant_concurrent_arm(arm.value);
  });
  const bool zero = ms && *ms == 0;
  const int inner = nested_indent(indent, 4, e.span);
  if (zero && all_instant && c.arms.size() == 1) {
    const syntax::Block& otherwise = **c.else_block;
    // An else block containing a try expression does not take the short form. With a single arm it
    // does not fit the next case either, so it ends up in the general join with a timeout.
    bool else_tries = otherwise.tail && expr_has_try_expr(**otherwise.tail);
    for (const syntax::Stmt& s : otherwise.stmts) else_tries = else_tries || stmt_has_try_expr(s);
    if (!else_tries) {
      const syntax::ConcurrentArm& arm = c.arms.front();
      const std::string_view name = ctx.text(arm.name.span);
      const std::string v = ctx.fresh_temp("concurrent_" + mangle(name));
      write_line(indent, "try:", out);
      {
        // Covers the `try` part only; the handler takes a guard of its own below.
        StaticBlocks blocks(ctx, 1, 2, e.span);
        if (!emit_expr_to_target_if_needed(arm.value, v, ctx, inner, out)) {
          out.indent(inner);
          out.plain(v + " = ");
          emit_expr(arm.value, ctx, out);
          write_source_comment(out, "concurrent " + std::string(name));
          out.plain("\n");
        }
        write_line(inner, t + " = " + cls + "(" + v + ")", out);
      }
      // A fault in the arm gives the else value. Python exceptions of other kinds pass through.
      write_line(indent, "except QrnFault:", out);
      StaticBlocks blocks(ctx, 1, 2, e.span);
      return else_value(otherwise, target, ctx, inner, out);
    }
  }
  // No arm is written at all, so a fault that one of them would raise does not show.
  if (zero && all_instant && c.arms.size() >= 2) return else_value(**c.else_block, target, ctx, indent, out);
  const std::vector<std::string> entries = write_arm_functions(c, ctx, indent, out);
  if (!ms) {
    const std::string vs = ctx.fresh_temp("concurrent_values");
    // With arms `a` and `b` the two lines are `VS = qrn_concurrent_join([("a", FA), ("b", FB)],
    // host)` and `T = C(*VS)`, the star turning the list of values into the record's arguments.
    write_line(indent, vs + " = qrn_concurrent_join([" + joined(entries) + "], host)", out);
    return write_line(indent, t + " = " + cls + "(*" + vs + ")", out);
  }
  const syntax::Block& otherwise = **c.else_block;
  // The else block is a function handed over uncalled, so reaching this line does not evaluate it.
  const std::string fn = ctx.fresh_temp("concurrent_else");
  write_line(indent, "def " + fn + "():", out);
  {
    TextSet nonlocals;
    NestedForwardScope frames;
    frames.push();
    collect_nonlocal_assignments_in_block(otherwise, ctx, frames, nonlocals);
    emit_nonlocal_declarations(nonlocals, inner, out);
  }
  // Like the arms, the else function must be a generator function whatever its block contains.
  write_line(inner, "if False:", out);
  write_line(inner, "    yield None", out);
  {
    NestedDefLevel level(ctx);
    const std::string ev = ctx.fresh_temp("concurrent_else_value");
    else_value(otherwise, ev, ctx, inner, out);
    write_line(inner, "return " + ev, out);
  }
  const std::string j = ctx.fresh_temp("concurrent_joined");
  const std::string tv = ctx.fresh_temp("concurrent_timeout_value");
  // The join returns a flag and one value whose meaning depends on the flag. A timeout of `5s`
  // appears here as 5000.
  write_line(indent, j + ", " + tv + " = qrn_concurrent_join_timeout([" + joined(entries) + "], " + std::to_string(*ms) +
                   ", " + fn + ", host)",
       out);
  // If the join finished, the value is the sequence of the arms' values and is spread into the
  // record; if not, it is the else block's value and is stored as it stands.
  write_line(indent, "if " + j + ":", out);
  write_line(inner, t + " = " + cls + "(*" + tv + ")", out);
  write_line(indent, "else:", out);
  write_line(inner, t + " = " + tv, out);
}

}  // namespace quarn::emit_py
