// Protocol bounds: the three-valued bound test, the check a generic call or
// a generic function used as a value runs once its type arguments are
// solved, the refusal of type arguments to a callee that takes none, and the
// renaming of nominal types reached through an imported namespace.
#include "quarn_check/bounds.h"

#include <functional>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/unify.h"
#include "quarn_check/walk.h"

namespace quarn::check {

BoundAnswer type_satisfies_protocol_bound(Type t, std::string_view protocol, const Former& former,
                                          const BoundFrames& bounds) {
  if (!former.protocol(protocol)) return BoundAnswer::Undecided;
  switch (t.kind()) {
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      if (former.conforms(protocol, nominal_instance_id(t.name(), t.args()))) return BoundAnswer::Satisfies;
      return BoundAnswer::Violates;
    case Kind::Named:
      if (!t.args().empty()) break;
      if (former.conforms(protocol, t.name())) return BoundAnswer::Satisfies;
      return BoundAnswer::Violates;
    case Kind::Param:
      for (size_t i = bounds.size(); i-- > 0;) {
        auto it = bounds[i].find(t.param_id());
        if (it == bounds[i].end()) continue;
        for (const std::string& p : it->second)
          if (p == protocol) return BoundAnswer::Satisfies;
      }
      return BoundAnswer::Violates;
    case Kind::Unknown:
    case Kind::Var: return BoundAnswer::Undecided;
    default: break;
  }
  return t.has_unknown() ? BoundAnswer::Undecided : BoundAnswer::Violates;
}

std::string no_type_args_message(size_t count) {
  bool one = count == 1;
  return "this call is not generic, but " + std::to_string(count) + " type argument" + (one ? "" : "s") +
         (one ? " was" : " were") + " supplied";
}

Type qualify_namespace_type(std::string_view ns, Type t, const Former& former) {
  auto skip = [](Type n) { return !n.has_named() && n.children().empty() && !n.is_instance(); };
  WalkRules rules;
  WalkMemo memo;
  std::function<Type(Type)> walk;
  auto leaf = [&](Type n) -> std::optional<Type> {
    if (!n.is_instance()) return std::nullopt;
    std::string qualified = std::string(ns) + "." + std::string(n.name());
    std::optional<std::string> base = n.is(Kind::EnumInst)     ? former.enum_base_for_name(qualified)
                                      : n.is(Kind::RecordInst) ? former.record_base_for_name(qualified)
                                                               : former.newtype_base_for_name(qualified);
    std::vector<Type> args;
    for (Type a : n.args()) args.push_back(walk(a));
    return Type::inst(n.kind(), base ? std::string_view(*base) : n.name(), args);
  };
  walk = [&](Type n) { return rebuild(n, rules, skip, leaf, memo); };
  return walk(t);
}

// ---------------------------------------------------------------- checker

BoundAnswer ExprChecker::type_satisfies_protocol_bound(Type t, std::string_view protocol) const {
  return check::type_satisfies_protocol_bound(t, protocol, former, bounds_);
}

bool ExprChecker::check_protocol_bounds(std::span<const std::vector<std::string>> bounds,
                                        std::span<const std::optional<Type>> solution, diag::Span span) {
  bool ok = true;
  for (size_t i = 0; i < bounds.size() && i < solution.size(); ++i) {
    if (!solution[i] || solution[i]->has_unknown()) continue;
    for (const std::string& p : bounds[i]) {
      if (type_satisfies_protocol_bound(*solution[i], p) != BoundAnswer::Violates) continue;
      former.error(codes::MISSING_PROTOCOL_CONFORMANCE, "`" + display(*solution[i]) + "` does not satisfy protocol bound `" + p + "`",
                   span);
      ok = false;
    }
  }
  return ok;
}

std::optional<Type> ExprChecker::instantiate_generic_value_against(std::string_view name, Type declared,
                                                                   Type expected, diag::Span span) {
  std::optional<FnMeta> meta = fn_meta_of(name);
  if (!meta || meta->vars == 0) return std::nullopt;
  if (!declared.is(Kind::Fn) || !expected.is(Kind::Fn) || declared.params().size() != expected.params().size())
    return std::nullopt;
  Slots slots(meta->vars);
  const bool open_result = expected.result().has_var();
  expected = application_hint(expected);
  for (size_t i = 0; i < declared.params().size(); ++i) unify_with(declared.params()[i], expected.params()[i], slots, false);
  if (declared.rest() && expected.rest()) unify_with(*declared.rest(), *expected.rest(), slots, false);
  if (!open_result) unify_with(declared.result(), expected.result(), slots, false);
  if (!check_protocol_bounds(meta->bounds, slots, span)) return Type::unknown();
  queue_instantiation(meta->demand_slot, nullptr, slots, span, span);
  Type out = substitute_slots(declared, slots);
  return out.has_var() ? unknown_for_vars(out) : out;
}

}  // namespace quarn::check
