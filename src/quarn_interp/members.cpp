// Member access `object.name`: the members of a module reached through a
// namespace binding, then the fields, properties and read-only methods the
// value core answers, then the in-place mutators, which may be reached only
// through a `let mut` binding. Shared by `.`, `?.` and the `|> .name` stage.
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/member.h"

namespace quarn::interp {

using diag::str_cat;
using value::codes::GUARD_TYPE;
using value::fault;
using value::unexpected;

Expected<Value, StepError> Machine::member_access(const Value& object, std::string_view field, Span span,
                                                  const syntax::Expr* receiver) {
  if (object.is(value::ValueTag::Namespace)) {
    std::string path(object.as_str());
    // A field default may read its module's private constants.
    if (default_depth_ > 0)
      if (auto lets = module_immutable_lets_.find(path); lets != module_immutable_lets_.end() && lets->second.contains(field))
        if (auto scope = module_scopes.find(path); scope != module_scopes.end())
          if (const Binding* b = scope->second->find_own(intern(field))) return b->value;
    auto exports = module_exports.find(path);
    if (exports == module_exports.end() || !exports->second.contains(field))
      return unexpected(StepError(fault(GUARD_TYPE, str_cat({"`", field, "` is not exported by `", path, "` (§17)"}), span)));
    auto scope = module_scopes.find(path);
    const Binding* b = scope == module_scopes.end() ? nullptr : scope->second->find_own(intern(field));
    if (!b)
      return unexpected(StepError(
          fault(GUARD_TYPE, str_cat({"`", field, "` is exported by `", path, "` but has no runtime value (§17)"}), span)));
    return b->value;
  }
  auto found = value::member_value(object, field, span);
  if (!found) return unexpected(StepError(std::move(found).error()));
  if (*found) return std::move(**found);
  if (receiver)
    if (Step r = check_mutator(*receiver, field, span); !r) return unexpected(std::move(r).error());
  // An in-place mutator read as a value is bound to its receiver.
  for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
    auto kind = static_cast<Builtin>(i);
    const auto& info = value::builtin_info(kind);
    if (info.form == value::BuiltinForm::Method && value::builtin_mutates_receiver(kind) &&
        info.owner == object.kind() && info.spelling == field)
      return value::bound_member(object, kind);
  }
  return unexpected(StepError(value::no_member_fault(object, field, span)));
}

}  // namespace quarn::interp
