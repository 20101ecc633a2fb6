// Protocol bounds: the three-valued bound test, the check a generic call or
// a generic function used as a value runs once its type arguments are
// solved, the refusal of type arguments to a callee that takes none, and the
// renaming of nominal types reached through an imported namespace.
#include "quarn_check/bounds.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/unify.h"
#include "quarn_check/walk.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

// Callers act on only one of the three answers: check_protocol_bounds reports on Violates and
// param_order_advice looks for Satisfies. Undecided is therefore how a type that is not yet known
// passes without an error.
BoundAnswer type_satisfies_protocol_bound(Type t, std::string_view protocol, const Former& former,
                                          const BoundFrames& bounds) {
  if (!former.protocol(protocol)) return BoundAnswer::Undecided;
  switch (t.kind()) {
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      // The lookup key is built from the name and the type arguments together, so two instances of
      // one generic type can get different answers.
      if (former.conforms(protocol, nominal_instance_id(t.name(), t.args()))) return BoundAnswer::Satisfies;
      return BoundAnswer::Violates;
    case Kind::Named:
      // A named type that carries arguments leaves the switch and is judged by the last line:
      // Undecided if it holds an unknown, otherwise Violates.
      if (!t.args().empty()) break;
      if (former.conforms(protocol, t.name())) return BoundAnswer::Satisfies;
      return BoundAnswer::Violates;
    case Kind::Param:
      // Frames are searched from the last to the first, and a frame that lists the parameter
      // without this protocol does not end the search. If the inner frame gives it `Show` and an
      // outer one `Eq`, both bounds are satisfied.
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
  // Structural types end up here. An array of `int` violates the bound, while an array whose
  // element is still unknown stays undecided.
  return t.has_unknown() ? BoundAnswer::Undecided : BoundAnswer::Violates;
}

std::string no_type_args_message(size_t count) {
  bool one = count == 1;
  return "this call is not generic, but " + std::to_string(count) + " type argument" + (one ? "" : "s") +
         (one ? " was" : " were") + " supplied";
}

// Rebuilds `t` with each instance name looked up as `ns.Name` in the table for its kind (enum,
// record or newtype). An instance with no entry there keeps its own name, but its arguments are
// still rewritten.
Type qualify_namespace_type(std::string_view ns, Type t, const Former& former) {
  // An instance does not qualify for skipping even when it has no arguments, because its own name
  // may still need replacing.
  auto skip = [](Type n) { return !n.has_named() && n.children().empty() && !n.is_instance(); };
  WalkRules rules;
  WalkMemo memo;
  // Declared ahead of `leaf`, which calls it for type arguments, and assigned only afterwards. The
  // assignment has to come before the first walk, since calling an empty std::function throws.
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

// A builtin type implements no protocol, so a bound it misses cannot be
// met by the caller; the way around is to drop the bound or pass the
// operation it stood for.
std::string ExprChecker::builtin_bound_advice(Type t, std::string_view protocol) const {
  // Type parameters, instances and declared nominal types get no advice, as the text holds only
  // for builtin types. The empty result lets check_protocol_bounds append it unconditionally.
  if (t.is(Kind::Param) || t.is_instance() || (t.is(Kind::Named) && former.declares_nominal(t.name()))) return {};
  const std::string_view rest =
      protocol == "Eq"     ? "and `==` needs no bound: drop `Eq` from the type parameter"
      : protocol == "Show" ? "and interpolation needs no bound: drop `Show` from the type parameter"
      : protocol == "Order"
          ? "so in place of the bound let the caller pass the comparison, as a parameter such as "
            "`before: (T, T) -> bool`"
      : protocol == "JSON"
          ? "so in place of the bound let the caller pass the encoding, as a parameter such as "
            "`encode: (T) -> Result<string, string>` given `(v) => JSON.stringify(v)`"
          : "so in place of the bound let the caller pass what the function needs of the value, as a parameter of "
            "function type";
  return diag::str_cat({": builtin types implement no protocol, ", rest});
}

// `<` on values of a type parameter: what a bound of `Order` gives instead,
// or that the caller can pass the comparison.
std::string ExprChecker::param_order_advice(Type l, Type r) const {
  // Advice is given only when both operands are the same type parameter; for `T` against `U` the
  // result is empty.
  if (!l.is(Kind::Param) || l != r) return {};
  if (type_satisfies_protocol_bound(l, "Order") == BoundAnswer::Satisfies)
    return ": a bound of `Order` gives `Order.compare(a, b)`, negative, zero or positive, in place of `<`, `>`, "
           "`<=` and `>=` (`Order.compare(a, b) < 0` for `a < b`)";
  return diag::str_cat({": the values of a type parameter have no order; let the caller pass the comparison, as a "
                        "parameter such as `before: (",
                        display(l), ", ", display(l), ") -> bool`"});
}

BoundAnswer ExprChecker::type_satisfies_protocol_bound(Type t, std::string_view protocol) const {
  return check::type_satisfies_protocol_bound(t, protocol, former, bounds_);
}

// Entry i of `bounds` belongs to variable i of `solution`, and the shorter list ends the loop.
// Checking goes on after a failure, so a variable bound by `Eq` and `Show` and solved to `int`
// gives two errors at the same span when both protocols are known.
bool ExprChecker::check_protocol_bounds(std::span<const std::vector<std::string>> bounds,
                                        std::span<const std::optional<Type>> solution, diag::Span span) {
  bool ok = true;
  for (size_t i = 0; i < bounds.size() && i < solution.size(); ++i) {
    // A variable that is unsolved or only partly known is passed over, so a gap in inference does
    // not also produce a bound error.
    if (!solution[i] || solution[i]->has_unknown()) continue;
    for (const std::string& p : bounds[i]) {
      if (type_satisfies_protocol_bound(*solution[i], p) != BoundAnswer::Violates) continue;
      former.error(codes::MISSING_PROTOCOL_CONFORMANCE,
                   "`" + display(*solution[i]) + "` does not satisfy protocol bound `" + p + "`" +
                       builtin_bound_advice(*solution[i], p),
                   span);
      ok = false;
    }
  }
  return ok;
}

namespace {

// Marks the variables of `pattern` that stand where `hint` holds `?`: the
// expected type leaves them open. The walk follows unification's.
void mark_open(Type pattern, Type hint, std::vector<bool>& open) {
  if (!pattern.has_var()) return;
  // An unknown hint opens every variable below this point: the pattern `(T) -> U` against `?`
  // marks both T and U.
  if (hint.is(Kind::Unknown)) {
    std::vector<uint32_t> vars;
    collect_vars_into(pattern, vars);
    for (uint32_t v : vars)
      if (v < open.size()) open[v] = true;
    return;
  }
  switch (pattern.kind()) {
    case Kind::Var:
      // A hint known only in part, such as an array of `?`, marks the variable too. That does not
      // override a solution, because instantiate_generic_value reads `open` only for slots
      // unification left empty.
      if (pattern.var_index() < open.size() && hint.contains_true_unknown()) open[pattern.var_index()] = true;
      return;
    case Kind::Fn: {
      if (!hint.is(Kind::Fn)) return;
      // Nested function types may differ in length, so only the shared leading parameters are
      // compared: three against two walks two.
      size_t n = std::min(pattern.params().size(), hint.params().size());
      for (size_t i = 0; i < n; ++i) mark_open(pattern.params()[i], hint.params()[i], open);
      if (pattern.rest() && hint.rest()) mark_open(*pattern.rest(), *hint.rest(), open);
      mark_open(pattern.result(), hint.result(), open);
      return;
    }
    case Kind::Union:
      for (Type m : pattern.members()) mark_open(m, hint, open);
      return;
    case Kind::Record:
      // Fields are paired by position and then by name, so two records with the same fields in a
      // different order mark nothing.
      if (!hint.is(Kind::Record) || hint.field_types().size() != pattern.field_types().size()) return;
      for (size_t i = 0; i < pattern.field_types().size(); ++i)
        if (pattern.field_names()[i] == hint.field_names()[i])
          mark_open(pattern.field_types()[i], hint.field_types()[i], open);
      return;
    case Kind::Ctor:
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      // The kinds are compared first because the constructor kind or name read from `hint`
      // afterwards is meaningful only for a matching kind.
      if (hint.kind() != pattern.kind() || hint.args().size() != pattern.args().size() ||
          (pattern.is(Kind::Ctor) ? hint.ctor_kind() != pattern.ctor_kind() : hint.name() != pattern.name()))
        return;
      for (size_t i = 0; i < pattern.args().size(); ++i) mark_open(pattern.args()[i], hint.args()[i], open);
      return;
    default: return;
  }
}

// The function type among the expected ones: the type itself, or the one
// function member of a union (`((int) -> int) | null`).
std::optional<Type> expected_function(Type t) {
  if (t.is(Kind::Fn)) return t;
  if (!t.is(Kind::Union)) return std::nullopt;
  std::optional<Type> found;
  for (Type m : t.members()) {
    if (!m.is(Kind::Fn)) continue;
    // Two function members leave no single candidate, so the union counts as no expectation at
    // all.
    if (found) return std::nullopt;
    found = m;
  }
  return found;
}

constexpr std::string_view kVarNames[] = {"T", "U", "V", "W", "X", "Y", "Z"};

}  // namespace

Type ExprChecker::instantiate_generic_value(const GenericValue& g, std::optional<Type> expected, diag::Span span) {
  // Nothing to say where the expectation itself is unknown (an earlier
  // error, an unknown callee).
  if (expected && expected->is(Kind::Unknown)) return unknown_for_vars(g.declared);
  Slots slots(g.vars);
  std::vector<bool> open(g.vars, false);
  const Type& d = g.declared;
  std::optional<Type> want = expected ? expected_function(application_hint(*expected)) : std::nullopt;
  // The parameter counts and the presence of a rest parameter must agree, since the code below
  // indexes `want` by the declared count and dereferences both rests. On a mismatch the slots stay
  // empty and the variables become placeholder parameters.
  if (want && d.is(Kind::Fn) && want->params().size() == d.params().size() &&
      want->rest().has_value() == d.rest().has_value()) {
    for (size_t i = 0; i < d.params().size(); ++i) unify_with(d.params()[i], want->params()[i], slots, false);
    if (d.rest()) unify_with(*d.rest(), *want->rest(), slots, false);
    unify_with(d.result(), want->result(), slots, false);
    mark_open(d, *want, open);
  }
  // This has to precede queue_instantiation: a solution that breaks a bound is reported and yields
  // unknown without being queued.
  if (!check_protocol_bounds(g.bounds, slots, span)) return Type::unknown();
  queue_instantiation(g.demand_slot, g.demands, slots, span, span);
  Slots fill(g.vars);
  for (uint32_t i = 0; i < g.vars; ++i) {
    // A solved slot takes precedence over the open mark; a variable with neither gets a named
    // placeholder.
    if (slots[i]) fill[i] = slots[i];
    else if (open[i]) fill[i] = Type::unknown();
    else {
      // The declared name comes first, then the letter table, then a numbered name: without
      // declared names, variable 0 is `T`, 6 is `Z` and 7 is `T7`.
      std::string name = i < g.names.size() ? g.names[i]
                         : i < std::size(kVarNames) ? std::string(kVarNames[i])
                                                    : "T" + std::to_string(i);
      // Held without a function type, the parameter is one no value has;
      // against one that contradicts it, it only shows the mismatch.
      fill[i] = Type::param(name, 0, diag::str_cat({want ? "generic instance:" : "generic value:", g.function}));
    }
  }
  return substitute_slots(d, fill);
}

std::string unfixed_generic_note(Type a, Type b) {
  // This prefix must match the owner text instantiate_generic_value writes when no function type
  // was wanted. Placeholders owned by `generic instance:` do not match and so get no note.
  static constexpr std::string_view kOwner = "generic value:";
  std::optional<Type> found;
  for (Type t : {a, b})
    if (!found && t.has_param())
      visit_once(t, [&](Type n) {
        if (found || !n.has_param()) return false;
        if (n.is(Kind::Param) && n.owner().starts_with(kOwner)) found = n;
        return !found;
      });
  if (!found) return "";
  return diag::str_cat({" (`", found->name(), "` is a type parameter of `", found->owner().substr(kOwner.size()),
                  "`, used as a value where no function type fixes it: give that value a function type)"});
}

// apply_scheme_result uses this to pick the arguments it infers a second time once the other
// arguments have fixed the parameter's type.
bool ExprChecker::names_generic_value(const syntax::Expr& e) const {
  using syntax::ExprKind;
  if (e.kind.is<ExprKind::Ident>()) {
    std::string_view name = former.text(e.span);
    // An inner declaration settles the answer even when it is not generic, so a local that shares
    // a free function's name hides it.
    if (const Declared* d = innermost(name)) {
      const FnMeta* meta = d->binding.ty.has_var() ? fn_meta_at(*d) : nullptr;
      return meta && meta->vars != 0;
    }
    const Scheme* f = constant(name) ? nullptr : free_function(name);
    return f && f->vars != 0;
  }
  const auto* m = e.kind.get_if<ExprKind::Member>();
  if (!m || !m->object->kind.is<ExprKind::Ident>()) return false;
  std::string_view ns = former.text(m->object->span);
  // When the object's name resolves through lookup, the expression is not treated as a namespace
  // member.
  if (lookup(ns)) return false;
  auto it = namespace_surfaces.find(ns);
  if (it == namespace_surfaces.end()) return false;
  const ExportedValue* v = it->second->values.find(former.text(m->field.span));
  return v && v->vars != 0 && v->ty.has_var();
}

std::optional<Type> ExprChecker::generic_name_value(const syntax::Expr& e, Type declared,
                                                    std::optional<Type> expected) {
  using syntax::ExprKind;
  // The one expression `generic_alias_` points to is exempt, matched by address, so another
  // mention of the same name is still instantiated.
  if (&e == generic_alias_ || !declared.is(Kind::Fn) || !declared.has_var()) return std::nullopt;
  GenericValue g;
  g.declared = declared;
  if (e.kind.is<ExprKind::Ident>()) {
    g.function = former.text(e.span);
    if (const Declared* d = innermost(g.function)) {
      const FnMeta* meta = fn_meta_at(*d);
      if (!meta || meta->vars == 0) return std::nullopt;
      g.vars = meta->vars;
      g.bounds = meta->bounds;
      g.names = meta->type_params;
      g.demand_slot = meta->demand_slot;
    } else if (const Scheme* f = free_function(g.function)) {
      g.vars = f->vars;
      // `map`, `filter` and `reduce` take any iterable first: as a value,
      // the one the expected type names, else an array.
      if (!f->params.empty() && f->params[0].is(Kind::Unknown)) {
        // Variable 0 is the element type here, as in seed_iterable_elem. An expected function
        // whose first parameter is a set gives a set of variable 0, a range gives a range, and
        // anything else, including a union holding a function, gives an array.
        CtorKind iterable = CtorKind::Array;
        if (expected && expected->is(Kind::Fn) && !expected->params().empty()) {
          Type p0 = expected->params()[0];
          if (p0.is_ctor(CtorKind::Set) || p0.is_ctor(CtorKind::Range)) iterable = p0.ctor_kind();
        }
        // The parameters are copied before the first is replaced, so the shared scheme keeps its
        // unknown first parameter for direct calls.
        std::vector<Type> params(f->params.begin(), f->params.end());
        params[0] = Type::ctor(iterable, {Type::var(0)});
        g.declared = Type::fn(params, f->rest, f->ret);
      }
    }
  } else if (const auto* m = e.kind.get_if<ExprKind::Member>()) {
    auto it = namespace_surfaces.find(former.text(m->object->span));
    const ExportedValue* v = it == namespace_surfaces.end() ? nullptr : it->second->values.find(former.text(m->field.span));
    if (!v) return std::nullopt;
    g.function = former.text(e.span);
    g.vars = v->vars;
    g.bounds = v->bounds;
    // Holds a pointer into the namespace's exported value, not a copy, so that value must outlive
    // `g`.
    if (!v->demands.empty()) g.demands = &v->demands;
  }
  if (g.vars == 0) return std::nullopt;
  return instantiate_generic_value(g, expected, e.span);
}

}  // namespace quarn::check
