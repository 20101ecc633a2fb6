// The bodies of `impl` blocks: protocol impl methods are checked as free
// functions; receiver methods taking a bare `self` are checked against their
// type, and the result a body settles for a method written without a return
// type is handed back to the method table.
#include <algorithm>
#include <limits>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"

namespace quarn::check {

void ExprChecker::check_impl(const syntax::ImplDecl& impl, syntax::NodeId node) {
  if (impl.target) {
    for (size_t i = 0; i < impl.methods.size(); ++i) {
      const syntax::ImplMethod& m = impl.methods[i];
      // A method whose result is inferred writes it into the binding of its
      // name; a module function of the same name keeps its own.
      std::string name = text(m.decl.name.span);
      std::optional<Binding> saved;
      bool was_pending = false;
      uint32_t id = known_name_id(name);
      if (!m.decl.return_type) {
        if (const Declared* d = id == kNoDecl ? nullptr : visible_from(id, 0)) saved = d->binding;
        was_pending = id != kNoDecl && scopes_.front().pending.contains(id);
      }
      check_function(m.decl, FunctionRecords{resolve::kNoFact, method_first_parameter(node, i)});
      if (saved) visible_from(id, 0)->binding = *saved;
      if (was_pending) scopes_.front().pending.put(id, true);
    }
    return;
  }
  std::string type = text(impl.name.span);
  if (former.nominal_is_generic(type)) return;
  Kind kind;
  if (former.records.contains(type)) kind = Kind::RecordInst;
  else if (former.enums.contains(type)) kind = Kind::EnumInst;
  else if (former.newtypes.contains(type)) kind = Kind::NewtypeInst;
  else return;
  Type receiver = Type::inst(kind, type, {});
  // Only the method the table holds for a name (an own type's first one)
  // takes the result its body settles.
  bool own = former.local_nominals.count(type) != 0;
  for (size_t i = 0; i < impl.methods.size(); ++i) {
    const syntax::FunctionDecl& f = impl.methods[i].decl;
    if (f.params.empty() || !former.is_bare_self_param(f.params[0]) || !f.type_params.empty()) continue;
    std::optional<Type> settled = check_method(receiver, f, method_first_parameter(node, i));
    bool first = settled_methods_.insert(MethodKey(type, text(f.name.span))).second;
    if (settled && own && first) former.set_method_return(type, text(f.name.span), *settled);
  }
}

std::optional<Type> ExprChecker::check_method(Type receiver, const syntax::FunctionDecl& f, uint32_t first_parameter) {
  TypeEnv env = type_envs_.back();
  type_envs_.push_back(env);
  push_scope();
  // The receiver's annotation is not formed; collecting the methods formed
  // the others and reported their problems.
  BoundParams bound;
  bound.params.push_back(receiver);
  std::string self = text(f.params[0].name.span);
  bound.names.push_back(former.text(f.params[0].name.span));
  record_typed_local(self, f.params[0].name.span, receiver, first_parameter);
  bind(self, receiver);
  bound = check_params(f, 1, env, std::move(bound), first_parameter);
  std::optional<Type> declared;
  if (f.return_type) declared = former.form_again(*f.return_type, env);
  // A method's calls of itself need no declared result: `recursive` is not
  // read.
  BodyOutcome body = check_body(*f.body, declared, std::move(bound.names));
  pop_scope();
  type_envs_.pop_back();
  std::optional<Type> inferred;
  if (!declared) inferred = returned_type(std::move(body.returns), f.name.span);
  if (typed_)
    record_typed_declaration(f.name.span, Type::fn(bound.params, bound.rest, declared ? *declared : *inferred),
                             resolve::kNoFact);  // a method's name has no record
  return inferred;
}

}  // namespace quarn::check
