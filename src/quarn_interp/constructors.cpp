// Constructors of the program's own nominal types: `E.v(a, b)` builds a
// variant with payloads, `E.v` a variant without, `N(x)` a newtype. The
// declarations are registered when their module starts, so a constructor
// works before its declaration statement; a binding named like the type
// shadows it, which is decided at run time.
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

const Machine::EnumVariant* Machine::enum_variant(const Expr& object, const Ident& field, const EnumInfo** owner) {
  if (!object.kind.is<ExprKind::Ident>()) return nullptr;
  NameId name = ident_name(object);
  if (lookup(name)) return nullptr;
  auto it = enums_.find(name_text(name));
  if (it == enums_.end()) return nullptr;
  *owner = &it->second;
  return it->second.find(text(field.span));
}

std::optional<Step> Machine::schedule_constructor(const Expr& e, std::optional<Value>& pipe) {
  if (newtypes_.empty() && enums_.empty()) return std::nullopt;  // no constructor to find
  const auto& c = e.kind.get<ExprKind::Call>();
  const size_t total = c.args.size() + (pipe ? 1 : 0);
  if (c.callee->kind.is<ExprKind::Ident>()) {
    NameId name = ident_name(*c.callee);
    auto it = newtypes_.find(name_text(name));
    if (it == newtypes_.end() || lookup(name)) return std::nullopt;
    if (total != 1)
      return unexpected(fault(value::codes::GUARD_ARITY,
                              str_cat({"newtype `", it->first, "` constructor takes exactly one argument"}), e.span));
    if (!pipe && !c.args[0].is<CallArg::Positional>())
      return unexpected(
          fault(value::codes::GUARD_TYPE, str_cat({"newtype `", it->first, "` takes a positional argument"}), e.span));
    Frame& f = push(FrameKind::KNewtypeCtor, &c, e.span);
    f.value = Value::str(it->first);
    if (pipe) f.items.push_back(std::move(*pipe));
    return Step{};
  }
  const auto* m = c.callee->kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const EnumInfo* owner = nullptr;
  const EnumVariant* v = enum_variant(*m->object, m->field, &owner);
  if (!v || v->payloads == 0) return std::nullopt;
  if (total != v->payloads)
    return unexpected(fault(value::codes::GUARD_ARITY,
                            str_cat({"enum variant `", owner->id, ".", v->name, "` takes ", std::to_string(v->payloads),
                                     " payload", v->payloads == 1 ? "" : "s"}),
                            e.span));
  for (const CallArg& a : c.args)
    if (!a.is<CallArg::Positional>())
      return unexpected(fault(value::codes::GUARD_TYPE, "an enum payload must be a positional argument", e.span));
  Frame& f = push(FrameKind::KEnumCtor, &c, e.span);
  f.value = Value::str(owner->id);
  if (pipe) f.items.push_back(std::move(*pipe));
  return Step{};
}

Step Machine::finish_constructor(Frame& f) {
  if (f.kind == FrameKind::KNewtypeCtor) {
    auto it = newtypes_.find(f.value.as_str());
    if (it == newtypes_.end()) return internal_fail("a newtype constructor lost its type");
    values_.push_back(Value::newtype_with_method_identity(it->second.id, it->second.method_id, std::move(f.items[0])));
    return {};
  }
  const auto& c = *static_cast<const ExprKind::Call*>(f.node);
  const auto& m = c.callee->kind.get<ExprKind::Member>();
  auto it = enums_.find(f.value.as_str());
  const EnumVariant* v = it == enums_.end() ? nullptr : it->second.find(text(m.field.span));
  if (!v) return internal_fail("an enum constructor lost its variant");
  values_.push_back(Value::enum_value(it->second.id_text, it->second.method_id, v->label, v->index,
                                     std::move(f.items)));
  return {};
}

}  // namespace quarn::interp
