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

const EnumVariant* Machine::enum_variant(const Expr& object, const Ident& field, const EnumInfo** owner) {
  if (!object.kind.is<ExprKind::Ident>()) return nullptr;
  NameId name = ident_name(object);
  const EnumInfo* info = named_enum(name);
  if (!info || lookup(name)) return nullptr;
  *owner = info;
  return info->find(text(field.span));
}

std::optional<Step> Machine::schedule_constructor(const Expr& e, std::optional<Value>& pipe) {
  if (code_->nominals.empty()) return std::nullopt;  // no constructor to find
  const auto& c = e.kind.get<ExprKind::Call>();
  const size_t total = c.args.size() + (pipe ? 1 : 0);
  if (c.callee->kind.is<ExprKind::Ident>()) {
    NameId name = ident_name(*c.callee);
    const NewtypeInfo* info = named_newtype(name);
    if (!info || lookup(name)) return std::nullopt;
    if (total != 1)
      return unexpected(fault(value::codes::GUARD_ARITY,
                              str_cat({"newtype `", name_text(name), "` constructor takes exactly one argument"}), e.span));
    if (!pipe && !c.args[0].is<CallArg::Positional>())
      return unexpected(
          fault(value::codes::GUARD_TYPE, str_cat({"newtype `", name_text(name), "` takes a positional argument"}), e.span));
    Frame& f = push(FrameKind::KNewtypeCtor, &c, e.span);
    f.value = Value::from_int(info->at);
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
  f.value = Value::from_int(owner->at);
  if (pipe) f.items.push_back(std::move(*pipe));
  return Step{};
}

Step Machine::finish_constructor(Frame& f) {
  // The frame holds the declaration's position among the run's own.
  const auto at = static_cast<size_t>(f.value.as_int());
  if (f.kind == FrameKind::KNewtypeCtor) {
    const NewtypeInfo& info = newtype_decls_[at];
    values_.push_back(Value::newtype_with_method_identity(info.id, info.method_id, std::move(f.items[0])));
    return {};
  }
  const auto& c = *static_cast<const ExprKind::Call*>(f.node);
  const auto& m = c.callee->kind.get<ExprKind::Member>();
  const EnumInfo& info = enum_decls_[at];
  const EnumVariant* v = info.find(text(m.field.span));
  if (!v) return internal_fail("an enum constructor lost its variant");
  values_.push_back(Value::enum_value(info.id_text, info.method_id, v->label, v->index, std::move(f.items)));
  return {};
}

}  // namespace quarn::interp
