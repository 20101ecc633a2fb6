// Calls of lambdas a `let` binds with parameters written without types. An
// untyped parameter takes whatever it is given while the body is checked,
// so what the body does with it is only judged once a call says what it
// gets: a direct call of the name, or a pipe into it, checks the body again
// with the call's argument types. That check runs in the scope the lambda
// was made in, records no typed facts and keeps nothing but its first error,
// which is reported at the call with the parameter types that make the body
// check. Each lambda is checked once per list of argument types.
#include <algorithm>
#include <utility>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;

// Calls of such lambdas inside such bodies check them again in turn, this
// deep at most; past the count of argument lists a lambda has been checked
// with, further lists are not checked.
constexpr uint32_t kMaxRecheckDepth = 4;
constexpr size_t kMaxSettledLists = 16;

const ExprKind::Lambda* untyped_lambda(const syntax::Expr& value) {
  const syntax::Expr* e = &value;
  while (const auto* p = e->kind.get_if<ExprKind::Paren>()) e = p->value.get();
  const auto* l = e->kind.get_if<ExprKind::Lambda>();
  if (!l) return nullptr;
  for (const syntax::LambdaParam& p : l->params)
    if (!p.ty) return l;
  return nullptr;
}

// The refusals that stand for a stop of every engine on the same values:
// the body's other refusals (a gate on what `JSON.stringify` may be given,
// say) answer at run time with a value, so a call is not refused for them.
bool stops_at_run_time(const diag::Diagnostic& d) {
  if (d.severity != diag::Severity::Error) return false;
  for (diag::Code code : {codes::TYPE, codes::ARITY, codes::NOT_CALLABLE, diag::guard_codes::NO_FIELD,
                          codes::COMPARE})
    if (d.code.text == code.text) return true;
  return false;
}

}  // namespace

void ExprChecker::note_let_lambda(const syntax::Expr& value, uint32_t env_end, size_t diagnostics_before,
                                  uint32_t id) {
  const ExprKind::Lambda* l = untyped_lambda(value);
  // A body that reported something is not checked again: its faults are
  // reported once, where they are.
  if (!l || former.diagnostics.size() != diagnostics_before || innermost_of(id) == kNoDecl) return;
  let_lambdas_.push_back(LetLambda{l, env_end, static_cast<uint32_t>(type_envs_.size()), {}});
  declared_[innermost_of(id)].lambda = static_cast<uint32_t>(let_lambdas_.size() - 1);
}

void ExprChecker::check_piped_lambda(const syntax::Expr& stage, Type fn, Type piped, diag::Span call) {
  if (!stage.kind.is<ExprKind::Ident>() || !fn.is(Kind::Fn)) return;
  std::string_view name = former.text(stage.span);
  const Declared* d = innermost(name);
  if (!d) return;
  const uint32_t lambda = lambda_of(static_cast<uint32_t>(d - declared_.data()));
  if (lambda != kNoLambda) check_lambda_call(lambda, fn, std::span<const Type>(&piped, 1), call, name);
}

void ExprChecker::check_lambda_call(uint32_t index, Type fn, std::span<const Type> args, diag::Span call,
                                    std::string_view name) {
  if (recheck_depth_ >= kMaxRecheckDepth || !fn.is(Kind::Fn)) return;
  const ExprKind::Lambda& l = *let_lambdas_[index].lambda;
  if (args.size() != l.params.size() || fn.params().size() != l.params.size()) return;
  // An untyped parameter takes its argument's type; a typed one keeps its own.
  std::vector<Type> params(fn.params().begin(), fn.params().end());
  std::vector<size_t> untyped;
  for (size_t i = 0; i < params.size(); ++i) {
    if (l.params[i].ty || args[i].has_var() || args[i].is(Kind::Unknown)) continue;
    params[i] = args[i].widen();
    untyped.push_back(i);
  }
  if (untyped.empty()) return;
  auto report_at_call = [&](const LambdaFault& fault) {
    diag::Diagnostic d = fault.report;
    d.primary.span = call;
    former.report(std::move(d));
    lambda_fault_causes_.emplace_back(former.diagnostics.size() - 1, fault.cause);
  };
  for (const LetLambda::Settled& s : let_lambdas_[index].settled) {
    if (s.params != params) continue;
    if (s.fault) report_at_call(*s.fault);
    return;
  }
  if (let_lambdas_[index].settled.size() >= kMaxSettledLists) return;
  bool escaped = false;
  std::optional<LambdaFault> found = recheck_lambda_body(let_lambdas_[index], params, &escaped);
  // A body that met a name declared after it was told nothing: the next
  // call may be made where that name is not seen.
  if (escaped) return;
  std::optional<LambdaFault> fault;
  if (found) fault = lambda_fault(index, name, params, untyped, std::move(*found));
  let_lambdas_[index].settled.push_back(LetLambda::Settled{std::move(params), fault});
  if (fault) report_at_call(*fault);
}

// The refusal of a call whose argument types `params` make the lambda's
// body fail with `found`: the types that make it check, when a list an
// earlier call checked with or a primitive type for one untyped parameter
// does.
ExprChecker::LambdaFault ExprChecker::lambda_fault(uint32_t index, std::string_view name,
                                                   std::span<const Type> params, std::span<const size_t> untyped,
                                                   LambdaFault found) {
  const ExprKind::Lambda& l = *let_lambdas_[index].lambda;
  std::optional<std::vector<Type>> fix;
  auto writable = [&](std::span<const Type> types) {
    for (size_t i = 0; i < l.params.size(); ++i)
      if (!l.params[i].ty && types[i].has_unknown()) return false;
    return true;
  };
  for (const LetLambda::Settled& s : let_lambdas_[index].settled)
    if (!s.fault && writable(s.params)) {
      fix = s.params;
      break;
    }
  const Type candidates[] = {Type::prim(PrimKind::Int), Type::prim(PrimKind::Float), Type::prim(PrimKind::String),
                             Type::prim(PrimKind::Bool)};
  for (size_t k = 0; k < untyped.size() && !fix; ++k) {
    for (Type c : candidates) {
      if (c == params[untyped[k]]) continue;
      std::vector<Type> trial(params.begin(), params.end());
      trial[untyped[k]] = c;
      bool escaped = false;
      if (writable(trial) && !recheck_lambda_body(let_lambdas_[index], trial, &escaped) && !escaped) {
        fix = std::move(trial);
        break;
      }
    }
  }
  std::string given, written;
  for (size_t k = 0; k < untyped.size(); ++k)
    given += diag::str_cat({k ? ", " : "", former.text(l.params[untyped[k]].name.span), ": ", display(params[untyped[k]])});
  for (size_t i = 0; i < l.params.size(); ++i) {
    written += diag::str_cat({i ? ", " : "", former.text(l.params[i].name.span), ": "});
    if (l.params[i].ty) written += former.text(l.params[i].ty->span);
    else if (fix) written += display((*fix)[i]);
    else written += "Type";
  }
  const bool many = untyped.size() > 1;
  std::string advice = fix ? diag::str_cat({"write the type", many ? "s" : "", " the lambda takes, `(", written,
                                            ") => …`, and each call is checked against ", many ? "them" : "it"})
                           : diag::str_cat({"write the type", many ? "s" : "", " its body needs, `(", written,
                                            ") => …`, and each call is checked against ", many ? "them" : "it"});
  diag::Diagnostic d = diag::Diagnostic::error(
      found.report.code,
      diag::str_cat({"the body of `", name, "` does not check with `", given, "`, the type", many ? "s" : "",
                     " this call gives its untyped parameter", many ? "s" : "", ": ", found.cause, "; ", advice}),
      diag::Label{{}, {}});
  d.secondary.push_back(diag::Label{found.report.primary.span, "here, with `" + given + "`"});
  for (diag::Label& label : found.report.secondary) d.secondary.push_back(std::move(label));
  return LambdaFault{std::move(d), std::move(found.cause)};
}

std::optional<ExprChecker::LambdaFault> ExprChecker::recheck_lambda_body(const LetLambda& rec,
                                                                        std::span<const Type> params,
                                                                        bool* escaped_scope) {
  const ExprKind::Lambda& l = *rec.lambda;
  // What checking a body leaves behind outside it, put back afterwards
  // (it opens no frames of captured reads: see CaptureGuard).
  const size_t diagnostics = former.diagnostics.size();
  const bool typed = std::exchange(typed_, false);
  std::vector<CaptureFrame> frames = std::exchange(capture_frames_, {});
  const size_t instantiations = instantiations_.size();
  const size_t instantiation_args = instantiation_args_.size();
  std::vector<uint8_t> demands = param_demands_;
  const bool recursion = recursion_seen_;
  auto held = std::exchange(held_method_, std::nullopt);
  auto placeholder = std::exchange(placeholder_, std::nullopt);
  const syntax::Expr* alias = std::exchange(generic_alias_, nullptr);
  const syntax::Expr* target = std::exchange(assign_target_, nullptr);
  std::vector<Type> alternatives = std::exchange(assign_alternatives_, {});
  const bool wanted = std::exchange(value_wanted_, false);
  const uint32_t outer_default = std::exchange(default_depth_, 0);
  const auto window =
      std::exchange(recheck_window_, std::pair{rec.env_end, static_cast<uint32_t>(declared_.size())});
  const bool escaped = std::exchange(recheck_escaped_, false);
  const bool own_env = type_envs_.size() != rec.type_env && rec.type_env != 0;
  if (own_env) type_envs_.push_back(type_envs_[rec.type_env - 1]);
  ++recheck_depth_;

  push_scope();
  for (size_t i = 0; i < l.params.size(); ++i) bind(former.text(l.params[i].name.span), params[i]);
  lambda_body_type(*l.body);
  pop_scope();

  --recheck_depth_;
  if (own_env) type_envs_.pop_back();
  const bool left_scope = recheck_escaped_;
  *escaped_scope = left_scope;
  recheck_escaped_ = escaped;
  recheck_window_ = window;
  default_depth_ = outer_default;
  value_wanted_ = wanted;
  assign_alternatives_ = std::move(alternatives);
  assign_target_ = target;
  generic_alias_ = alias;
  placeholder_ = placeholder;
  held_method_ = std::move(held);
  recursion_seen_ = recursion;
  param_demands_ = std::move(demands);
  instantiation_args_.resize(instantiation_args);
  instantiations_.resize(instantiations);
  capture_frames_ = std::move(frames);
  typed_ = typed;

  // The first error the engines would stop with too; a refusal of a call
  // of another such lambda gives its own cause.
  std::optional<LambdaFault> fault;
  if (!left_scope) {
    auto first = std::find_if(former.diagnostics.begin() + static_cast<std::ptrdiff_t>(diagnostics),
                              former.diagnostics.end(), stops_at_run_time);
    if (first != former.diagnostics.end()) {
      const auto at = static_cast<size_t>(first - former.diagnostics.begin());
      std::string cause = first->message;
      for (auto& [index, text] : lambda_fault_causes_)
        if (index == at) cause = std::move(text);
      fault = LambdaFault{std::move(*first), std::move(cause)};
    }
  }
  former.diagnostics.erase(former.diagnostics.begin() + static_cast<std::ptrdiff_t>(diagnostics),
                           former.diagnostics.end());
  while (!lambda_fault_causes_.empty() && lambda_fault_causes_.back().first >= diagnostics)
    lambda_fault_causes_.pop_back();
  return fault;
}

}  // namespace quarn::check
