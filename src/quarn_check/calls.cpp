// Call checking: which form of call a callee denotes, the signature of each
// callee kind as one `CallSignature`, and the steps every signature goes
// through (argument binding, protocol bounds, the recorded callee type). The
// recursion mark and the typing of builtin names used as values live here
// too. Enum variants, newtype constructors and namespace members are
// construction.cpp's, method calls on values method_calls.cpp's, builtin
// call gates call_gates.cpp's and protocol calls protocol_calls.cpp's.
#include <algorithm>
#include <set>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/plural.h"
#include "quarn_check/queries.h"
#include "quarn_check/small_vec.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;

// A function value whose type still holds variables its body left open
// (a lambda that gives `Map.new()`) makes something new of them at every
// call, so each call takes them afresh, as a generic function's call takes
// its type parameters: they become the scheme's variables. A declared
// generic function's type holds its own variables only.
void quantify_open_vars(Scheme& s) {
  if (s.vars != 0) return;
  auto open = [](Type t) { return t.has_var(); };
  if (std::none_of(s.params.begin(), s.params.end(), open) && !(s.rest && open(*s.rest)) && !open(s.ret)) return;
  std::vector<uint32_t> vars;
  for (Type p : s.params) collect_vars_into(p, vars);
  if (s.rest) collect_vars_into(*s.rest, vars);
  collect_vars_into(s.ret, vars);
  for (uint32_t v : vars)
    if (v < FRESH_VAR_BASE) return;  // another application's, still being solved
  for (Type& p : s.params) p = remap_vars(p, vars);
  if (s.rest) s.rest = remap_vars(*s.rest, vars);
  s.ret = remap_vars(s.ret, vars);
  s.vars = static_cast<uint32_t>(vars.size());
}

std::unique_ptr<Scheme> plain_scheme_of_fn(Type f) {
  auto s = std::make_unique<Scheme>();
  s->params.assign(f.params().begin(), f.params().end());
  s->rest = f.rest();
  s->ret = f.result();
  s->required = s->params.size();
  return s;
}

}  // namespace

// A scheme from a function type alone: no names, no defaults.
std::unique_ptr<Scheme> scheme_of_fn(Type f) {
  std::unique_ptr<Scheme> s = plain_scheme_of_fn(f);
  quantify_open_vars(*s);
  return s;
}

// Reports are made out of line, so that their message texts stay out of
// the frames that nested calls stack up.
[[gnu::noinline]] void ExprChecker::report_not_callable(Type t, diag::Span span) {
  former.error(codes::NOT_CALLABLE, diag::str_cat({"`", display(t), "` is not callable"}), span);
}

[[gnu::noinline]] void ExprChecker::report_unbound_callee(std::string_view name, diag::Span span) {
  std::string message = own_let_message(name);
  if (message.empty()) message = diag::str_cat({"`", name, "` is not bound", unbound_callee_hint(name)});
  former.error(codes::UNBOUND, std::move(message), span);
  unbound_callees_.emplace(span.lo, span.hi);
}

[[gnu::noinline]] void ExprChecker::report_type_args(size_t count, diag::Span span) {
  former.error(codes::TYPE_ARGUMENTS_NOT_ALLOWED, no_type_args_message(count), span);
}

Type ExprChecker::infer_call(const ExprKind::Call& call, const syntax::Expr& e, std::optional<Type> expected,
                             bool value_wanted, std::optional<Type> piped) {
  CallSite site{*call.callee,
                {call.args.data(), call.args.size()},
                {call.type_args.data(), call.type_args.size()},
                expected,
                e.span,
                value_wanted,
                piped};
  const syntax::Expr& callee = *call.callee;
  switch (callee.kind.tag()) {
    case ExprKind::Tag::OptionalAccess: return optional_call(site, callee.kind.get<ExprKind::OptionalAccess>());
    case ExprKind::Tag::Ident: return call_ident(site);
    case ExprKind::Tag::Member: return call_member(site, callee.kind.get<ExprKind::Member>());
    default: break;
  }
  Type t = infer(callee);
  if (t.is(Kind::Unknown) || t.is(Kind::Var)) return no_signature_call(site);
  if (t.is(Kind::Fn)) {
    CallSignature sig;
    sig.owned = scheme_of_fn(t);
    return apply_signature(sig, site);
  }
  report_not_callable(t, callee.span);
  return no_signature_call(site);
}

Type ExprChecker::call_ident(const CallSite& site) {
  std::string_view name = former.text(site.callee.span);
  const Declared* d = innermost(name);
  note_read(name, d);
  if (d) return call_local(site, static_cast<uint32_t>(d - declared_.data()));
  if (former.newtypes.contains(name)) return newtype_construct(site, name);
  if (name == "Some" || name == "Ok" || name == "Err") {
    // The wrapped value is written as it is or named `value`, never spread:
    // the engines take nothing else.
    const syntax::CallArg* only = site.args.size() == 1 && !site.piped ? &site.args[0] : nullptr;
    const auto* named = only ? only->get_if<syntax::CallArg::Named>() : nullptr;
    if (only && (only->is<syntax::CallArg::Spread>() || (named && former.text(named->name.span) != "value"))) {
      former.error(codes::TYPE, diag::str_cat({"`", name, "` takes a positional argument"}), site.span);
      return no_signature_call(site);
    }
  }
  if (const Scheme* s = free_function(name)) {
    CallSignature sig;
    sig.shared = s;
    sig.iter_first = name == "map" || name == "filter" || name == "reduce";
    // Only the builtin `print` is checked as one: any binding shadows it.
    sig.is_print = name == "print";
    Type t = apply_signature(sig, site);
    // A wrapper whose payload stays unsolved (`Ok(1)`, `Some([])`) is still
    // an `Option` or a `Result`, and fits only where one may.
    if (t.is(Kind::Unknown) && name == "Some") return Type::ctor(CtorKind::Option, {Type::unknown()});
    if (t.is(Kind::Unknown) && (name == "Ok" || name == "Err"))
      return Type::ctor(CtorKind::Result, {Type::unknown(), Type::unknown()});
    return t;
  }
  if (!namespaces.count(name)) report_unbound_callee(name, site.callee.span);
  return no_signature_call(site);
}

Type ExprChecker::call_member(const CallSite& site, const ExprKind::Member& m) {
  const syntax::Expr& object = *m.object;
  std::string_view member = former.text(m.field.span);
  if (object.kind.is<ExprKind::Ident>() && !lookup(former.text(object.span))) {
    std::string_view x = former.text(object.span);
    if (former.enums.contains(x)) {
      if (!site.type_args.empty()) report_type_args(site.type_args.size(), site.span);
      return enum_construct(x, m.field.span, site.args, site.span, site.expected);
    }
    if (namespaces.count(x)) return call_namespace_member(site, x, m.field.span);
    const Scheme* builtin = static_member(x, member);
    if (former.protocol(x) && !builtin) {
      if (!site.type_args.empty()) report_type_args(site.type_args.size(), site.span);
      return protocol_call(x, m.field.span, site.args, site.span);
    }
    if (builtin) {
      CallSignature sig;
      sig.shared = builtin;
      sig.gate = builtin_member_gate(x, member);
      return apply_signature(sig, site);
    }
    if (report_no_static_member(x, m.field.span)) return no_signature_call(site);
  }
  return call_method(site, m);
}

Type ExprChecker::call_local(const CallSite& site, uint32_t decl) {
  mark_recursion(declared_[decl].name);
  Type t = declared_[decl].binding.ty;
  if (t.is(Kind::Unknown) || t.is(Kind::Var)) return no_signature_call(site);
  if (!t.is(Kind::Fn)) {
    report_not_callable(t, site.callee.span);
    return no_signature_call(site);
  }
  CallSignature sig;
  FnMeta* meta = fn_meta_at(declared_[decl]);
  local_signature(sig, t, meta);
  const uint32_t lambda = lambda_of(decl);
  std::vector<Type> arg_types;
  if (lambda != kNoLambda) arg_types.assign(t.params().size(), Type::unknown());
  const size_t diagnostics = former.diagnostics.size();
  arg_types_out_ = lambda != kNoLambda ? &arg_types : nullptr;
  Type result = apply_signature(sig, site);
  if (lambda != kNoLambda && former.diagnostics.size() == diagnostics)
    check_lambda_call(lambda, t, arg_types, site.span, former.text(site.callee.span));
  // What a `let mut` may later be given depends on what its calls relied on.
  if (meta && declared_[decl].binding.mutable_) {
    size_t given = site.piped ? 1 : 0;
    for (const syntax::CallArg& a : site.args) {
      if (a.is<syntax::CallArg::Named>()) meta->named_call = true;
      if (a.is<syntax::CallArg::Spread>()) meta->defaults_used = true;
      ++given;
    }
    if (given < t.params().size()) meta->defaults_used = true;
  }
  spare_schemes_.push_back(std::move(sig.owned));
  return result;
}

// A local function's scheme: its type, with what its declaration or import
// tells about names, defaults, type parameters and bounds. The scheme is
// refilled from a finished call's when there is one: a call then allocates
// little.
[[gnu::noinline]] void ExprChecker::local_signature(CallSignature& sig, Type fn, const FnMeta* meta) {
  if (spare_schemes_.empty()) {
    sig.owned = plain_scheme_of_fn(fn);
  } else {
    sig.owned = std::move(spare_schemes_.back());
    spare_schemes_.pop_back();
    Scheme& s = *sig.owned;
    s.params.assign(fn.params().begin(), fn.params().end());
    s.names.clear();
    s.defaults.clear();
    s.rest = fn.rest();
    s.ret = fn.result();
    s.required = s.params.size();
    s.vars = 0;
    s.names_known = false;
  }
  if (meta) {
    describe_callable(*sig.owned, sig.bounds, *meta);
    sig.demand_slot = meta->demand_slot;
  }
  quantify_open_vars(*sig.owned);
}

Type ExprChecker::no_signature_call(const CallSite& site) {
  if (!site.type_args.empty()) report_type_args(site.type_args.size(), site.span);
  infer_call_args(site.args);
  return Type::unknown();
}

void ExprChecker::infer_call_args(std::span<const syntax::CallArg> args) {
  for (const syntax::CallArg& a : args) {
    if (const auto* p = a.get_if<syntax::CallArg::Positional>()) infer(p->value);
    else if (const auto* s = a.get_if<syntax::CallArg::Spread>()) infer(s->value);
    else infer(a.get<syntax::CallArg::Named>().value);
  }
}

Type ExprChecker::apply_signature(const CallSignature& sig, const CallSite& site) {
  const Scheme& scheme = sig.scheme();
  CallGate gate = sig.gate;
  take_gate_template(gate, scheme);
  gate_shape_wanted_ = gate.kind == CallGate::Kind::Key;
  ApplyOutcome out = apply_scheme_result(scheme, sig.iter_first, site, sig.is_print);
  Type result = out.result;
  if (!check_protocol_bounds(sig.bounds, out.bindings, site.span)) result = Type::unknown();
  if (sig.demand_slot != kNoDemandSlot || sig.demands) queue_instantiation(sig, out.bindings, site);
  if (typed_) {
    SmallVec<Type, 8> params;
    for (Type p : scheme.params) params.push_back(substitute_slots(p, out.bindings));
    std::optional<Type> rest;
    if (scheme.rest) rest = substitute_slots(*scheme.rest, out.bindings);
    record_typed_node(TypedNodeKind::Expression, site.callee.id, site.callee.span,
                      Type::fn(params, rest, substitute_slots(scheme.ret, out.bindings)));
  }
  if (gate.kind != CallGate::Kind::None) run_call_gate(gate, out.bindings, result, site);
  return result;
}

// A call of a function whose result is still being inferred, directly or
// through names bound to it, marks the enclosing body as recursive.
void ExprChecker::mark_recursion(uint32_t name) {
  uint32_t cur = name;
  size_t start = scopes_.size() - 1;
  // Chains are short: a list first, a set once one grows long.
  SmallVec<std::pair<size_t, uint32_t>, 8> recent;
  std::set<std::pair<size_t, uint32_t>> visited;
  auto first_visit = [&](size_t i) {
    for (size_t k = 0; k < recent.size(); ++k)
      if (recent[k].first == i && recent[k].second == cur) return false;
    if (recent.size() < 8) {
      recent.push_back({i, cur});
      return true;
    }
    return visited.emplace(i, cur).second;
  };
  for (;;) {
    const Declared* d = visible_from(cur, start);
    if (!d) return;
    size_t i = d->scope;
    if (!first_visit(i)) return;
    if (scopes_[i].pending.contains(cur)) {
      recursion_seen_ = true;
      return;
    }
    const std::pair<size_t, uint32_t>* alias = scopes_[i].value_aliases.find(cur);
    if (!alias) return;
    start = alias->first;
    cur = alias->second;
  }
}

const syntax::Expr& aliased_value(const syntax::Expr& value) {
  const syntax::Expr* v = &value;
  for (;;) {
    if (const auto* p = v->kind.get_if<ExprKind::Paren>()) {
      v = p->value.get();
    } else if (const auto* b = v->kind.get_if<ExprKind::Block>(); b && b->value->stmts.empty() && b->value->tail) {
      v = b->value->tail->get();
    } else {
      return *v;
    }
  }
}

// What a builtin's signature tells a call of it held as a value.
FnMeta meta_of_scheme(const Scheme& s) {
  FnMeta meta;
  meta.vars = s.vars;
  meta.required = static_cast<uint32_t>(s.required);
  if (s.names_known) meta.names = s.names;
  meta.defaulted.resize(s.params.size());
  for (size_t i = 0; i < s.params.size(); ++i) meta.defaulted[i] = s.defaults.empty() ? i >= s.required : s.defaults[i];
  return meta;
}

// A function value bound to a name keeps what calls of it need to know
// beyond its type (parameter names, defaults), when the value tells: a
// named function or an import, a lambda, a builtin held as a value
// (`toIntRadix`, `Math.floor`, `d.round`), an exported function of a
// namespace.
std::optional<FnMeta> ExprChecker::held_callable_meta(const syntax::Expr& value) {
  const syntax::Expr* v = &aliased_value(value);
  if (v->kind.is<ExprKind::Ident>()) {
    std::string_view target = former.text(v->span);
    if (const Declared* d = innermost(target)) {
      const FnMeta* meta = fn_meta_at(*d);
      return meta ? std::optional<FnMeta>(*meta) : std::nullopt;
    }
    if (const Scheme* f = free_function(target); f && f->vars == 0) return meta_of_scheme(*f);
    return std::nullopt;
  }
  // The arms of an `if` or a `match`: what they all agree on.
  std::optional<FnMeta> agreed;
  bool arms = false, differ = false;
  auto arm = [&](const syntax::Expr& e) {
    std::optional<FnMeta> m = held_callable_meta(e);
    if (!m) differ = true;
    else if (!arms) agreed = std::move(m);
    else if (agreed && (m->names != agreed->names || m->defaulted != agreed->defaulted || m->vars != agreed->vars))
      differ = true;
    arms = true;
  };
  auto block_arm = [&](const syntax::Block& b) {
    if (b.stmts.empty() && b.tail) arm(**b.tail);
    else differ = true;
  };
  if (const auto* i = v->kind.get_if<ExprKind::If>()) {
    if (!i->else_branch) return std::nullopt;
    block_arm(*i->then_block);
    if (!differ) arm(**i->else_branch);
    return differ ? std::nullopt : agreed;
  }
  if (const auto* m = v->kind.get_if<ExprKind::Match>()) {
    for (const syntax::CaseClause& c : m->cases)
      if (const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>(); body && !differ) arm(body->value);
    return differ || !arms ? std::nullopt : agreed;
  }
  if (const auto* l = v->kind.get_if<ExprKind::Lambda>()) {
    FnMeta meta;
    meta.required = static_cast<uint32_t>(l->params.size());
    meta.names.emplace();
    for (const syntax::LambdaParam& p : l->params) meta.names->push_back(text(p.name.span));
    meta.defaulted.assign(l->params.size(), false);
    return meta;
  }
  if (held_method_ && held_method_->first == v) return std::move(held_method_->second);
  const auto* m = v->kind.get_if<ExprKind::Member>();
  if (!m || !m->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  std::string_view ns = former.text(m->object->span);
  if (lookup(ns)) return std::nullopt;
  std::string_view member = former.text(m->field.span);
  if (namespaces.count(ns)) {
    auto surface = namespace_surfaces.find(ns);
    const ExportedValue* e = surface == namespace_surfaces.end() ? nullptr : surface->second->values.find(member);
    if (!e || !e->ty.is(Kind::Fn)) return std::nullopt;
    return FnMeta{e->vars, e->required, e->names, e->defaulted, e->bounds, {}};
  }
  if (const Scheme* s = static_member(ns, member); s && s->vars == 0 && !former.is_enum(ns)) return meta_of_scheme(*s);
  return std::nullopt;
}

void ExprChecker::propagate_fn_meta(const syntax::Expr& value, const std::string& name, Type ty) {
  // Only a function has calls to describe.
  if (ty.is(Kind::Fn))
    if (std::optional<FnMeta> meta = held_callable_meta(value))
      scopes_.back().fn_metas.put(name_id(name), std::move(*meta));
  held_method_.reset();
  const syntax::Expr* v = &aliased_value(value);
  if (!v->kind.is<ExprKind::Ident>()) return;
  if (const Declared* d = innermost(text(v->span)))
    scopes_.back().value_aliases.put(name_id(name), std::make_pair(size_t{d->scope}, d->name));
}

// `name = value` for a name whose function value carries parameter names
// or defaults: from here on calls know only what both functions allow,
// and a call before that relied on more refuses the assignment.
void ExprChecker::reassign_callable(const std::string& name, const syntax::Expr& value) {
  const Declared* d = innermost(name);
  FnMeta* meta = d ? fn_meta_at(*d) : nullptr;
  if (!meta) return;
  std::optional<FnMeta> incoming = held_callable_meta(value);
  held_method_.reset();
  const size_t count = meta->defaulted.size();
  bool same_names = incoming && incoming->names && meta->names && *incoming->names == *meta->names;
  std::vector<bool> defaulted(count, false);
  if (incoming && incoming->defaulted.size() == count)
    for (size_t i = 0; i < count; ++i) defaulted[i] = meta->defaulted[i] && incoming->defaulted[i];
  bool same_defaults = defaulted == meta->defaulted;
  if ((meta->named_call && !same_names) || (meta->defaults_used && !same_defaults)) {
    former.error(codes::ARITY,
                 diag::str_cat({"`", name, "` is called above with ", meta->named_call && !same_names ? "named arguments" : "defaulted parameters left out",
                                ", which the function assigned here may not take; bind it to a name of its own"}),
                 value.span);
    return;
  }
  if (!same_names) meta->names.reset();
  meta->defaulted = std::move(defaulted);
  meta->required = static_cast<uint32_t>(std::count(meta->defaulted.begin(), meta->defaulted.end(), false));
}

// Function-typed names of the scopes, innermost first (a name hides the
// same name further out whatever its type), then the builtin functions no
// scope binds.
std::string ExprChecker::unbound_callee_hint(std::string_view name) const {
  // The nearest function-typed name, an inner scope's before an outer's,
  // each scope's in byte order; the index offers the nearest names in byte
  // order, so only the scope can break a tie.
  std::optional<std::string_view> best;
  size_t best_scope = 0;
  names_in_scope().search(name, [&](std::string_view n, size_t) {
    const Declared& d = declared_[innermost_of(known_name_id(n))];
    if (!d.binding.ty.is(Kind::Fn)) return false;
    if (!best || d.scope > best_scope) {
      best = n;
      best_scope = d.scope;
    }
    return true;
  });
  // Then the builtin functions no scope binds, after every scope's names.
  std::vector<std::string_view> candidates;
  if (best) candidates.push_back(*best);
  for (std::string_view b : suggested_free_functions())
    if (!lookup(b)) candidates.push_back(b);
  return diag::did_you_mean(name, candidates);
}

Type ExprChecker::instantiate_value(const Scheme& scheme, std::optional<Type> expected, diag::Span span,
                                    bool value_wanted) {
  Slots table(scheme.vars);
  Type t = substitute_slots(scheme.ret, table);
  if (expected && type_has_var(t)) {
    unify_with(t, application_hint(*expected), table, false);
    t = substitute_slots(scheme.ret, table);
  }
  if (!type_has_var(t)) return t;
  if (value_wanted || (expected && !type_has_var(*expected))) {
    former.error(codes::UNSOLVED_TYPE,
                 "this expression needs a contextual type (§22.1): annotate the binding or surrounding expectation",
                 span);
    return Type::unknown();
  }
  if (deferred_inference_) {
    RenumberMap fresh;
    return renumber_walk(next_var_, t, fresh);
  }
  return unknown_for_vars(t);
}

}  // namespace quarn::check
