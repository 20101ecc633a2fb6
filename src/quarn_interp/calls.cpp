// Function values of the interpreter: the closures that declarations and
// lambdas create, how a call binds its arguments into a fresh call scope
// (positional, spread, named, then defaults, in that fixed order), the depth
// limit, and how a finished body hands its value back to the caller. A body
// never runs by a native call: it is pushed as frames above KCallReturn, or,
// outside `concurrent` arms and when it compiles, started in the compiled
// loop (vm.cpp) by a KCompiled frame.
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/machine.h"
#include "quarn_value/cycles.h"
#include "quarn_value/extern_replay.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_ARITY;
using value::fault;
using value::unexpected;

namespace {

RtError arity_error(std::string message, Span span) { return fault(GUARD_ARITY, std::move(message), span); }

// The arity faults of filing arguments, shared by the binding below and the
// plans the compiled loop keeps per call site.
std::string too_many_message(size_t n) { return str_cat({"expected ", std::to_string(n), " argument(s), found more"}); }
std::string unknown_name_message(std::string_view name) { return str_cat({"no parameter named `", name, "` (§5)"}); }
std::string given_twice_message(std::string_view name) { return str_cat({"parameter `", name, "` is given twice (§5)"}); }

}  // namespace

std::string missing_argument_message(std::string_view param) {
  return str_cat({"missing argument for parameter `", param, "` (§5)"});
}

Value Machine::make_function(const FunctionDecl& decl) {
  auto c = value::Rc<ClosureData>::make();
  c->decl = &decl;
  c->env = env_;
  c->code = code_;
  value::Rc<Signature>& sig = signatures_[&decl];
  if (!sig) {
    auto s = value::Rc<Signature>::make();
    s->fname = std::string(text(decl.name.span));
    for (const Param& p : decl.params) {
      s->params.push_back(span_name(kNoNode, p.name.span));
      s->param_texts.push_back(text(p.name.span));
      s->guarded.push_back(guardable(p.ty, code_->src, decl.type_params));
      s->scalar.push_back(scalar_tag(p.ty, code_->src));
      s->memoable.push_back(s->guarded.back() && cells_of_plain_values(p.ty, code_->src));
      s->element_tag.push_back(s->guarded.back() ? array_element_tag(p.ty, code_->src) : std::nullopt);
    }
    s->variadic = !decl.params.empty() && decl.params.back().variadic;
    s->memo.resize(s->params.size());
    for (NameId p : s->params) note_bound(p);
    s->return_guarded = decl.return_type && guardable(*decl.return_type, code_->src, decl.type_params);
    if (s->return_guarded) {
      s->return_scalar = scalar_tag(*decl.return_type, code_->src);
      s->return_element_tag = array_element_tag(*decl.return_type, code_->src);
    }
    sig = std::move(s);
  }
  c->sig = sig;
  return Value::closure(value::Rc<value::QrnCall>(std::move(c)));
}

const value::Rc<Signature>& Machine::lambda_signature(const ExprKind::Lambda& lambda) {
  value::Rc<Signature>& sig = signatures_[&lambda];
  if (!sig) {
    auto s = value::Rc<Signature>::make();
    for (const LambdaParam& p : lambda.params) {
      s->params.push_back(span_name(kNoNode, p.name.span));
      s->param_texts.push_back(text(p.name.span));
    }
    for (NameId p : s->params) note_bound(p);
    sig = std::move(s);
  }
  return sig;
}

// A generic function's pure body may make a lambda, which keeps the
// function's type parameters for the type tests in its own body.
bool Machine::pure_in(const ClosureData& c, const Expr& e, Value& out) {
  if (!c.decl || c.decl->type_params.empty()) return try_pure(e, out);
  type_params_.emplace_back(&c.decl->type_params, c.code);
  const bool done = try_pure(e, out);
  type_params_.pop_back();
  return done;
}

Value Machine::make_lambda_with(const ExprKind::Lambda& lambda, const value::Rc<Signature>& sig,
                                const List<Ident>* outer_type_params) {
  auto c = value::Rc<ClosureData>::make();
  c->lambda = &lambda;
  c->outer_type_params = outer_type_params;
  c->env = env_;
  c->code = code_;
  c->sig = sig;
  return Value::closure(value::Rc<value::QrnCall>(std::move(c)));
}

Value Machine::make_lambda(const ExprKind::Lambda& lambda) {
  return make_lambda_with(lambda, lambda_signature(lambda), type_params_.empty() ? nullptr : type_params_.back().first);
}

Value Machine::make_extern_function(const FunctionDecl& decl) {
  std::vector<std::string> params;
  params.reserve(decl.params.size());
  for (const Param& p : decl.params) params.emplace_back(text(p.name.span));
  return Value::closure(value::Rc<value::QrnCall>(value::ExternFunction::from_strings(
      code_->name, std::string(text(decl.name.span)), std::move(params), decl.name.span)));
}

// An extern function has no body, scope or type guard here: its arguments
// are filed by position and name (there are no defaults) and the host
// answers. The call counts towards the depth limit only while it lasts. A
// refused call stops at `span`, the call in the program (or the builtin
// call that handed the function over as a callback): the declaration sits
// in a module the manifest makes up, which is on no disk.
Step Machine::apply_extern(const value::ExternFunction& fn, std::vector<Value> positional, FrameExtra* extra,
                           Span span) {
  if (depth_ >= value::CALL_DEPTH_LIMIT) return unexpected(value::recursion_fault(span));
  const size_t n = fn.arity();
  if (positional.size() > n)
    return unexpected(arity_error(str_cat({"expected ", std::to_string(n), " argument(s), found more"}), span));
  if (extra && extra->spread_seen)
    return unexpected(arity_error("spread arguments require a variadic parameter (§5)", span));
  std::vector<std::optional<Value>> slots(n);
  for (size_t i = 0; i < positional.size(); ++i) slots[i] = std::move(positional[i]);
  if (extra) {
    for (auto& [name, v] : extra->named) {
      size_t i = 0;
      while (i < n && fn.param_name(i) != name_text(name)) ++i;
      if (i == n) return unexpected(arity_error(str_cat({"no parameter named `", name_text(name), "` (§5)"}), span));
      if (slots[i])
        return unexpected(arity_error(str_cat({"parameter `", name_text(name), "` is given twice (§5)"}), span));
      slots[i] = std::move(v);
    }
  }
  std::vector<Value> args;
  args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!slots[i])
      return unexpected(arity_error(str_cat({"missing argument for parameter `", *fn.param_name(i), "` (§5)"}), span));
    args.push_back(std::move(*slots[i]));
  }
  ++depth_;
  auto result = value::builtin_extern_call(*host_, fn.module(), fn.function(), std::move(args), span);
  if (depth_ > 0) --depth_;
  if (!result) return unexpected(std::move(result).error());
  values_.push_back(std::move(*result));
  return {};
}

Step Machine::apply_closure(const Value& callee, std::vector<Value> positional, FrameExtra* extra, Span span) {
  const ClosureData* c = closure_of(callee);
  if (!c) {
    if (const auto* fn = callee.as_callable().as_any<value::ExternFunction>())
      return apply_extern(*fn, std::move(positional), extra, span);
    return unexpected(fault(value::codes::GUARD_UNIMPLEMENTED,
                            "internal: a non-interpreter callable reached the frame machine", span));
  }
  // The depth limit wins over every arity and binding fault.
  if (depth_ >= value::CALL_DEPTH_LIMIT) return unexpected(value::recursion_fault(span));
  ModuleCode* caller_code = code_;
  ScopeRef caller_env = env_;
  auto restore = [&](RtError e) -> Step {
    code_ = caller_code;
    env_ = caller_env;
    return unexpected(std::move(e));
  };
  const size_t n = c->sig->variadic ? c->sig->params.size() - 1 : c->sig->params.size();
  // Enters the body in `call_scope`, above the frame that hands its value back.
  auto enter = [&](ScopeRef call_scope) -> Step {
    code_ = c->code;
    env_ = std::move(call_scope);
    // A body whose value is ready at once (a lambda of a pure expression, a
    // function whose body is one) returns here: nothing can be pending in
    // it, so it needs no frame to return through.
    const Expr* ready = c->decl ? (c->decl->body->stmts.empty() && c->decl->body->tail ? &**c->decl->body->tail : nullptr)
                                : c->lambda->body.get();
    if (Value v; ready && !exact() && is_pure(*ready) && pure_in(*c, *ready, v)) {
      env_ = std::move(caller_env);
      code_ = caller_code;
      if (c->sig->return_guarded)
        if (Step r = check_return(*c, v); !r) return r;
      values_.push_back(std::move(v));
      return {};
    }
    ++depth_;
    type_params_.emplace_back(c->decl ? &c->decl->type_params : c->outer_type_params, c->code);
    if (c->decl) collect_block_aliases(*c->decl->body);
    Frame& ret = push(FrameKind::KCallReturn, caller_code, span);
    ret.scope = std::move(caller_env);
    ret.index = static_cast<uint32_t>(values_.size());
    if (c->sig->return_guarded) ret.value = callee;
    if (c->decl) {
      const Block& body = *c->decl->body;
      // A body that is one expression starts within this step.
      if (!exact() && body.stmts.empty() && body.tail) return eval_next(**body.tail);
      push(FrameKind::KBlock, &body);
      return {};
    }
    return eval_next(*c->lambda->body);
  };
  // Outside `concurrent` arms a body that compiles runs in the compiled
  // loop, unless it is one expression ready at once.
  auto runs_compiled = [&]() -> bool {
    if (exact() || c->sig->compile_state < 0 || c->sig->variadic) return false;
    const Expr* ready = c->decl ? (c->decl->body->stmts.empty() && c->decl->body->tail ? &**c->decl->body->tail : nullptr)
                                : c->lambda->body.get();
    if (ready) {
      ModuleCode* saved = code_;
      code_ = c->code;
      const bool pure_body = is_pure(*ready);
      code_ = saved;
      if (pure_body) return false;
    }
    return compiled_body(*c) != nullptr;
  };
  if (!extra && !c->sig->variadic && positional.size() == n) {
    // Every parameter given by position: no filing, no default.
    if (std::optional<RtError> e = param_guard_fault(*c, positional.data())) return unexpected(std::move(*e));
    if (runs_compiled()) return enter_compiled(callee, *c, positional, span);
    ScopeRef call_scope = call_scope_of(c->env);
    call_scope->vars.reserve(n);
    for (size_t i = 0; i < n; ++i)
      call_scope->add(c->sig->params[i], false, std::move(positional[i]));
    positional.clear();
    if (spare_args_.capacity() < positional.capacity()) spare_args_ = std::move(positional);
    return enter(std::move(call_scope));
  }
  std::vector<std::optional<Value>> slots(n);
  std::vector<Value> rest;
  const size_t argc = positional.size();
  for (size_t i = 0; i < argc; ++i) {
    if (i < n) {
      slots[i] = std::move(positional[i]);
    } else if (c->sig->variadic) {
      rest.push_back(std::move(positional[i]));
    } else {
      return unexpected(arity_error(too_many_message(n), span));
    }
  }
  if (extra && extra->spread_seen) {
    if (!c->sig->variadic) return unexpected(arity_error("spread arguments require a variadic parameter (§5)", span));
    for (size_t i = std::min(argc, n); i < n; ++i)
      if (!slots[i] && !c->decl->params[i].default_)
        return unexpected(arity_error("a spread argument cannot skip an unsatisfied fixed parameter (§5)", span));
    for (Value& v : extra->spread) rest.push_back(std::move(v));
  }
  if (extra) {
    for (auto& [name, v] : extra->named) {
      size_t i = 0;
      while (i < n && c->sig->params[i] != name) ++i;
      if (i == n) return unexpected(arity_error(unknown_name_message(name_text(name)), span));
      if (slots[i]) return unexpected(arity_error(given_twice_message(name_text(name)), span));
      slots[i] = std::move(v);
    }
  }
  // Defaults run in the defining scope with the callee's source text.
  code_ = c->code;
  env_ = c->env;
  for (size_t i = 0; i < n; ++i) {
    if (!slots[i]) {
      const Expr* def = c->decl && c->decl->params[i].default_ ? &*c->decl->params[i].default_ : nullptr;
      if (!def)
        return restore(arity_error(missing_argument_message(name_text(c->sig->params[i])), span));
      auto v = const_eval(*def);
      if (!v) return restore(std::move(v).error());
      slots[i] = std::move(*v);
    }
    if (c->decl && c->sig->guarded[i] && !param_passes(*c, i, *slots[i]))
      return restore(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)",
                           c->decl->params[i].ty.span));
  }
  if (c->sig->variadic && c->sig->guarded.back()) {
    const Type& element = c->decl->params.back().ty;
    for (const Value& v : rest)
      if (!value_has_type(element, c->code->src, v))
        return restore(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)", element.span));
  }
  // Bound in full, the call goes on as one by position would.
  if (runs_compiled()) {
    code_ = caller_code;
    env_ = caller_env;
    positional.clear();
    for (std::optional<Value>& v : slots) positional.push_back(std::move(*v));
    return enter_compiled(callee, *c, positional, span);
  }
  ScopeRef call_scope = call_scope_of(c->env);
  call_scope->vars.reserve(c->sig->params.size());
  for (size_t i = 0; i < n; ++i) call_scope->add(c->sig->params[i], false, std::move(*slots[i]));
  if (c->sig->variadic)
    call_scope->add(c->sig->params.back(), false, Value::array(std::move(rest)));
  return enter(std::move(call_scope));
}

ArgPlan Machine::plan_arguments(const Signature& sig, size_t positional, std::span<const NameId> named) const {
  ArgPlan plan;
  const size_t n = sig.params.size();
  if (positional > n) {
    plan.fault = too_many_message(n);
    return plan;
  }
  plan.from.assign(n, ArgPlan::kUnfilled);
  for (size_t i = 0; i < positional; ++i) plan.from[i] = static_cast<uint32_t>(i);
  for (size_t k = 0; k < named.size(); ++k) {
    size_t i = 0;
    while (i < n && sig.params[i] != named[k]) ++i;
    if (i == n) {
      plan.fault = unknown_name_message(name_text(named[k]));
      return plan;
    }
    if (plan.from[i] != ArgPlan::kUnfilled) {
      plan.fault = given_twice_message(name_text(named[k]));
      return plan;
    }
    plan.from[i] = static_cast<uint32_t>(positional + k);
  }
  plan.complete = positional + named.size() == n;
  {
    // Each parameter no argument gives takes one of the empty positions
    // after the arguments, in order; at[p]: what is at position p so far,
    // where[k]: the position of argument (or empty position) k.
    std::vector<uint32_t> wanted(plan.from);
    auto empty = static_cast<uint32_t>(positional + named.size());
    for (uint32_t& k : wanted)
      if (k == ArgPlan::kUnfilled) k = empty++;
    std::vector<uint32_t> at(n), where(n);
    for (uint32_t p = 0; p < n; ++p) at[p] = where[p] = p;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = where[wanted[i]];
      if (p == i) continue;
      plan.swaps.emplace_back(i, p);
      std::swap(at[i], at[p]);
      where[at[i]] = i;
      where[at[p]] = p;
    }
  }
  return plan;
}

ScopeRef Machine::call_scope_of(const ScopeRef& parent) {
  if (spare_scopes_.empty()) return ScopeRef::make(parent);
  ScopeRef scope = std::move(spare_scopes_.back());
  spare_scopes_.pop_back();
  scope->repeats = false;
  scope->parent = parent;
  return scope;
}

Step Machine::finish_call_return(Frame& f) {
  if (depth_ > 0) --depth_;
  if (!type_params_.empty()) type_params_.pop_back();
  // The call scope that nothing else holds serves a later call.
  if (env_ && env_->refs == 1 && !env_->aliases && env_->defers.empty() && spare_scopes_.size() < kSpareScopes) {
    env_->clear_bindings();
    env_->parent = ScopeRef();
    spare_scopes_.push_back(std::move(env_));
  }
  env_ = std::move(f.scope);
  code_ = static_cast<ModuleCode*>(const_cast<void*>(f.node));
  if (f.value.is(value::ValueTag::Closure) && !values_.empty()) return check_return(*closure_of(f.value), values_.back());
  return {};
}

// The return guard reads the declared type in the callee's source; the
// caller's scope and source are already back when it faults.
Step Machine::check_return(const value::QrnCall& callee, const Value& v) {
  const auto& c = static_cast<const ClosureData&>(callee);
  const Type& ty = *c.decl->return_type;
  const Signature& sig = *c.sig;
  const bool passes = sig.return_scalar        ? v.is(*sig.return_scalar)
                      : sig.return_element_tag ? array_of_tag(v, *sig.return_element_tag)
                                               : value_has_type(ty, c.code->src, v);
  if (!passes)
    return unexpected(fault(value::codes::GUARD_TYPE, "return value does not match the declared type (§6)", ty.span));
  return {};
}

std::optional<value::ArityRange> closure_arity(const Value& v) {
  const auto* c = v.as_callable().as_any<ClosureData>();
  if (!c) return std::nullopt;
  const size_t fixed = c->arity();
  size_t min = 0;
  for (size_t i = 0; i < fixed; ++i)
    if (!c->has_param_default(i)) ++min;
  if (c->sig->variadic) return value::ArityRange{min, std::nullopt};
  return value::ArityRange{min, fixed};
}

}  // namespace quarn::interp
