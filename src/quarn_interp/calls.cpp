// Function values of the interpreter: the closures that declarations and
// lambdas create, how a call binds its arguments into a fresh call scope
// (positional, spread, named, then defaults, in that fixed order), the depth
// limit, and how a finished body hands its value back to the caller. A body
// never runs by a native call: it is pushed as frames above KCallReturn.
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/cycles.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_ARITY;
using value::fault;
using value::unexpected;

namespace {

}  // namespace

// What every function value made from one declaration or lambda shares: the
// parameter names, interned once, and what the boundary guards test.
struct Signature {
  std::string fname;  // empty for a lambda
  std::vector<std::string_view> param_texts;  // views of the module's source
  std::vector<NameId> params;  // fixed parameters, then the rest parameter if any
  bool variadic = false;
  std::vector<bool> guarded;  // by parameter: its declared type is tested
  // By parameter: the one tag a scalar declared type admits, tested without
  // reading the type again.
  std::vector<std::optional<value::ValueTag>> scalar;
  bool return_guarded = false;
  std::optional<value::ValueTag> return_scalar;
};

namespace {

// The record behind every function value this interpreter creates.
class ClosureData final : public value::QrnCall {
 public:
  const FunctionDecl* decl = nullptr;  // a declared function, or
  const ExprKind::Lambda* lambda = nullptr;  // a lambda
  ScopeRef env;
  ModuleCode* code = nullptr;
  std::shared_ptr<const Signature> sig;
  // A function bound in the scope it closes over is a cycle: the collector
  // starts from every function value.
  value::CycleLink link{this};

  void visit_refs(value::RefSink& sink) const override { sink.add(env.get()); }
  void drop_refs() override { env = ScopeRef(); }

  std::string debug_description() const override {
    return sig->fname.empty() ? "<lambda>" : "<function " + sig->fname + ">";
  }
  std::optional<std::string_view> name() const override {
    if (sig->fname.empty()) return std::nullopt;
    return std::string_view(sig->fname);
  }
  value::CallFuture call(value::RtCx, std::vector<Value>) const override {
    return value::CallFuture::ready(unexpected(fault(value::codes::GUARD_UNIMPLEMENTED,
                                                     "interpreter closures run on the frame machine, not the async call ABI",
                                                     Span{})));
  }
  size_t arity() const override { return sig->variadic ? sig->params.size() - 1 : sig->params.size(); }
  std::optional<std::string_view> param_name(size_t n) const override {
    if (n >= arity()) return std::nullopt;
    return sig->param_texts[n];
  }
  bool has_param_default(size_t n) const override {
    return decl && n < decl->params.size() && decl->params[n].default_.has_value();
  }
  bool is_variadic() const override { return sig->variadic; }
};

RtError arity_error(std::string message, Span span) { return fault(GUARD_ARITY, std::move(message), span); }

// The interpreter's own record behind a function value, or null.
const ClosureData* closure_of(const Value& callee) {
  const value::QrnCall& call = callee.as_callable();
  return typeid(call) == typeid(ClosureData) ? static_cast<const ClosureData*>(&call) : nullptr;
}

}  // namespace

Value Machine::make_function(const FunctionDecl& decl) {
  auto c = value::Rc<ClosureData>::make();
  c->decl = &decl;
  c->env = env_;
  c->code = code_;
  std::shared_ptr<const Signature>& sig = signatures_[&decl];
  if (!sig) {
    auto s = std::make_shared<Signature>();
    s->fname = std::string(text(decl.name.span));
    for (const Param& p : decl.params) {
      s->params.push_back(span_name(kNoNode, p.name.span));
      s->param_texts.push_back(text(p.name.span));
      s->guarded.push_back(guardable(p.ty, code_->src, decl.type_params));
      s->scalar.push_back(scalar_tag(p.ty, code_->src));
    }
    s->variadic = !decl.params.empty() && decl.params.back().variadic;
    s->return_guarded = decl.return_type && guardable(*decl.return_type, code_->src, decl.type_params);
    if (s->return_guarded) s->return_scalar = scalar_tag(*decl.return_type, code_->src);
    sig = std::move(s);
  }
  c->sig = sig;
  return Value::closure(value::Rc<value::QrnCall>(std::move(c)));
}

Value Machine::make_lambda(const ExprKind::Lambda& lambda) {
  auto c = value::Rc<ClosureData>::make();
  c->lambda = &lambda;
  c->env = env_;
  c->code = code_;
  std::shared_ptr<const Signature>& sig = signatures_[&lambda];
  if (!sig) {
    auto s = std::make_shared<Signature>();
    for (const LambdaParam& p : lambda.params) {
      s->params.push_back(span_name(kNoNode, p.name.span));
      s->param_texts.push_back(text(p.name.span));
    }
    sig = std::move(s);
  }
  c->sig = sig;
  return Value::closure(value::Rc<value::QrnCall>(std::move(c)));
}

Step Machine::apply_closure(const Value& callee, std::vector<Value> positional, FrameExtra* extra, Span span) {
  const ClosureData* c = closure_of(callee);
  if (!c) return unexpected(fault(value::codes::GUARD_UNIMPLEMENTED,
                                  "internal: a non-interpreter callable reached the frame machine", span));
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
    if (Value v; ready && !exact() && is_pure(*ready) && try_pure(*ready, v)) {
      env_ = std::move(caller_env);
      code_ = caller_code;
      if (c->sig->return_guarded)
        if (Step r = check_return(*c, v); !r) return r;
      values_.push_back(std::move(v));
      return {};
    }
    ++depth_;
    type_params_.emplace_back(c->decl ? &c->decl->type_params : nullptr, c->code);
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
  if (!extra && !c->sig->variadic && positional.size() == n) {
    // Every parameter given by position: no filing, no default.
    ScopeRef call_scope = call_scope_of(c->env);
    call_scope->vars.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (c->decl && c->sig->guarded[i] &&
          (c->sig->scalar[i] ? !positional[i].is(*c->sig->scalar[i])
                        : !value_has_type(c->decl->params[i].ty, c->code->src, positional[i])))
        return unexpected(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)",
                                c->decl->params[i].ty.span));
      call_scope->vars.push_back(Binding{c->sig->params[i], false, std::move(positional[i])});
    }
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
      return unexpected(arity_error(str_cat({"expected ", std::to_string(n), " argument(s), found more"}), span));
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
      if (i == n)
        return unexpected(arity_error(str_cat({"no parameter named `", name_text(name), "` (§5)"}), span));
      if (slots[i])
        return unexpected(arity_error(str_cat({"parameter `", name_text(name), "` is given twice (§5)"}), span));
      slots[i] = std::move(v);
    }
  }
  // Defaults run in the defining scope with the callee's source text.
  code_ = c->code;
  env_ = c->env;
  ScopeRef call_scope = ScopeRef::make(c->env);
  call_scope->vars.reserve(c->sig->params.size());
  for (size_t i = 0; i < n; ++i) {
    if (!slots[i]) {
      const Expr* def = c->decl && c->decl->params[i].default_ ? &*c->decl->params[i].default_ : nullptr;
      if (!def)
        return restore(
            arity_error(str_cat({"missing argument for parameter `", name_text(c->sig->params[i]), "` (§5)"}), span));
      auto v = const_eval(*def);
      if (!v) return restore(std::move(v).error());
      slots[i] = std::move(*v);
    }
    if (c->decl && c->sig->guarded[i] && !value_has_type(c->decl->params[i].ty, c->code->src, *slots[i]))
      return restore(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)",
                           c->decl->params[i].ty.span));
    call_scope->vars.push_back(Binding{c->sig->params[i], false, std::move(*slots[i])});
  }
  if (c->sig->variadic && c->sig->guarded.back()) {
    const Type& element = c->decl->params.back().ty;
    for (const Value& v : rest)
      if (!value_has_type(element, c->code->src, v))
        return restore(fault(value::codes::GUARD_TYPE, "argument does not match parameter type (§6)", element.span));
  }
  if (c->sig->variadic)
    call_scope->vars.push_back(Binding{c->sig->params.back(), false, Value::array(std::move(rest))});
  return enter(std::move(call_scope));
}

ScopeRef Machine::call_scope_of(const ScopeRef& parent) {
  if (spare_scopes_.empty()) return ScopeRef::make(parent);
  ScopeRef scope = std::move(spare_scopes_.back());
  spare_scopes_.pop_back();
  scope->parent = parent;
  return scope;
}

Step Machine::finish_call_return(Frame& f) {
  if (depth_ > 0) --depth_;
  if (!type_params_.empty()) type_params_.pop_back();
  // The call scope that nothing else holds serves a later call.
  if (env_ && env_->refs == 1 && !env_->aliases && env_->defers.empty() && spare_scopes_.size() < kSpareScopes) {
    env_->vars.clear();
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
  if (c.sig->return_scalar ? !v.is(*c.sig->return_scalar) : !value_has_type(ty, c.code->src, v))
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
