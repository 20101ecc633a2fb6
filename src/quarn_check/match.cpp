// `match` expressions: the scrutinee is inferred once, each arm is checked
// in its own scope (pattern, optional guard, body or `return` arm), the
// guard-free arms' coverage decides whether a case of the scrutinee's type
// is left out (one QRN5021, after every arm's own diagnostics), and the
// arms that produce a value are joined into the match's type.
// Each arm is visited once and coverages merge by hashing, so a match of
// many arms stays linear.
#include "quarn_check/expr_checker.h"
#include "quarn_check/join.h"

namespace quarn::check {

Type ExprChecker::check_match(const syntax::ExprKind::Match& m, std::optional<Type> expected, diag::Span span,
                              bool value_wanted) {
  Type s = infer(*m.scrutinee);
  // Without an expectation, a type an arm cannot settle may stay open
  // until the join.
  bool saved_deferred = deferred_inference_;
  if (!expected) deferred_inference_ = true;
  Coverage covered;
  std::vector<Type> arms;
  for (const syntax::CaseClause& c : m.cases) {
    push_scope();
    Coverage arm = bind_match_pattern_at_inner(c.pattern, s, true);
    record_typed_node(TypedNodeKind::Pattern, c.pattern.id, c.pattern.span, s);
    // A guarded arm may not run, so it never counts towards exhaustiveness.
    if (c.guard)
      expect(infer(*c.guard), Type::prim(PrimKind::Bool), c.guard->span);
    else
      covered.merge(std::move(arm));
    if (const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>()) {
      const syntax::Expr& e = body->value;
      // A diverging body produces no value: it is never held against the
      // expectation.
      if (arm_diverges(e))
        infer(e);
      else
        arms.push_back(expected ? check_expr(e, *expected) : infer(e));
    } else {
      const auto& ret = c.body.get<syntax::CaseArmBody::Return>();
      check_return(ret.value, ret.span);
    }
    pop_scope();
  }
  deferred_inference_ = saved_deferred;
  report_missing_cases(covered, s, span);
  return join_branches(former, std::move(arms), expected, value_wanted, span);
}

}  // namespace quarn::check
