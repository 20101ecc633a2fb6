// Pipes `lhs |> stage`: the `.field` sugar reads a member of the piped
// value; a call stage receives the piped value as its first argument, or as
// each `_` among its arguments; any other stage is a function value applied
// to the piped value alone.
#include <utility>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_diag/str_cat.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::check {

using syntax::ExprKind;

Type ExprChecker::infer_pipe(const ExprKind::Pipe& p, const syntax::Expr& e, std::optional<Type> expected) {
  Type piped = infer(*p.lhs);
  if (const auto* field = p.rhs.get_if<syntax::PipeRhs::Field>()) {
    check_mutator_access(*p.lhs, piped, field->value.span);
    return member_type(piped, field->value.span, e.span);
  }
  const syntax::Expr& stage = *p.rhs.get<syntax::PipeRhs::Expr>().value;
  const auto* call = stage.kind.get_if<ExprKind::Call>();
  if (!call) {
    // A generic function as the stage is instantiated at the piped type.
    const Type widened = piped.widen();
    Type f = names_generic_value(stage)
                 ? infer_inner(stage, Type::fn(std::span<const Type>(&widened, 1), std::nullopt,
                                               expected.value_or(Type::unknown())))
                 : infer_inner(stage);
    record_typed_node(TypedNodeKind::Expression, stage.id, stage.span, f);
    const size_t diagnostics = former.diagnostics.size();
    Type result = pipe_apply(piped, f, stage.span);
    if (former.diagnostics.size() == diagnostics) check_piped_lambda(stage, f, piped, e.span);
    return result;
  }
  if (syntax::contains_placeholder(*call->callee))
    former.error(codes::TYPE, "a placeholder `_` is valid only in a pipeline stage's argument list (§11)",
                 call->callee->span);
  const bool uses_placeholder =
      syntax::call_args_contain_placeholder({call->args.data(), call->args.size()});
  std::optional<Type> outer = std::exchange(placeholder_, uses_placeholder ? std::optional(piped) : std::nullopt);
  Type t = infer_call(*call, e, expected, false, uses_placeholder ? std::nullopt : std::optional(piped));
  placeholder_ = outer;
  return t;
}

// The parameter check is one-directional: a generic stage comes here
// already instantiated at the piped type.
Type ExprChecker::pipe_apply(Type piped, Type stage, diag::Span span) {
  if (stage.has_unknown()) return Type::unknown();
  if (!stage.is(Kind::Fn)) {
    report_not_callable(stage, span);
    return Type::unknown();
  }
  std::span<const Type> params = stage.params();
  std::optional<Type> param;
  if (params.size() == 1) param = params[0];
  else if (params.empty()) param = stage.rest();
  if (!param) {
    former.error(codes::ARITY, "a pipeline stage takes the piped value as its only argument (§11)", span);
    return Type::unknown();
  }
  if (!piped.has_unknown()) expect(piped, *param, span);
  return stage.result();
}

}  // namespace quarn::check
