// Applying a scheme to a call's arguments: binding positional, named,
// defaulted, variadic and spread arguments to parameters, instantiating the
// quantified variables (explicit type arguments, then the expected type, then
// the arguments), checking each argument, and deciding the result. Every
// callee kind reports its call-shape problems here, so all report alike.
// Binding is one pass over the arguments; named arguments are found through
// an index once a callee has many parameters, so a call costs time linear in
// its arguments.
#include <memory>
#include <unordered_map>
#include <utility>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/plural.h"
#include "quarn_check/queries.h"
#include "quarn_check/small_vec.h"
#include "quarn_check/subtype.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

namespace {

using syntax::CallArg;

constexpr std::string_view kUnsolved =
    "this expression needs a contextual type (§22.1): annotate the binding or surrounding expectation";

const syntax::Expr& arg_expr(const CallArg& a) {
  if (const auto* p = a.get_if<CallArg::Positional>()) return p->value;
  if (const auto* s = a.get_if<CallArg::Spread>()) return s->value;
  return a.get<CallArg::Named>().value;
}

// The position of a parameter name: a scan for short lists, an index built
// on first use for long ones.
class NameIndex {
 public:
  explicit NameIndex(const std::vector<std::string>& names) : names_(names) {}
  std::optional<size_t> find(std::string_view name) {
    if (names_.size() <= 16) {
      for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
      return std::nullopt;
    }
    if (index_.empty())
      for (size_t i = names_.size(); i-- > 0;) index_[names_[i]] = i;  // the first of equal names wins
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::vector<std::string>& names_;
  std::unordered_map<std::string_view, size_t> index_;
};

// The working state of one application. It lives on the heap so that the
// frame of a call nested in an argument stays small; its lists are inline,
// so a call of a few parameters makes that one allocation.
struct ApplyWork {
  explicit ApplyWork(const Scheme& s, size_t args) : names(s.names) {
    slots.assign(s.params.size(), kEmpty);
    typed.assign(args, 0);
    bindings.resize(s.vars);
    shapes.resize(s.vars);
  }
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  SmallVec<size_t, 8> slots;  // argument index per parameter
  std::vector<size_t> extras, spreads;
  // Parameters whose arguments wait for the others (their lambdas need
  // parameter types), and arguments bound while their parameter was still
  // open, with their types.
  std::vector<size_t> waiting;
  std::vector<std::pair<size_t, Type>> unsettled;
  SmallVec<uint8_t, 16> typed;
  NameIndex names;
  // What the type arguments are bound to, and the shapes arguments known
  // only in part give variables they bind nothing in.
  Slots bindings, shapes;
};

// The result of an application left unjudged for an argument known only in
// part, as the members of the arguments' unions make what is left open
// (`Map.ofEntries` given records whose keys differ). Out of line, as the
// reports are.
[[gnu::noinline]] std::optional<Type> unjudged_shape(const Scheme& scheme, const ApplyWork& work) {
  if (work.unsettled.empty()) return std::nullopt;
  Slots gathered(work.bindings.size());
  for (auto [i, a] : work.unsettled) gather_members(substitute_slots(scheme.params[i], work.bindings), a, gathered);
  return substitute_slots(substitute_slots(substitute_slots(scheme.ret, work.bindings), work.shapes), gathered);
}

// Reports are made out of line: their message texts would otherwise sit in
// the frame of every nested call.
[[gnu::noinline]] void report(Former& former, diag::Code code, std::string_view message, diag::Span span) {
  former.error(code, std::string(message), span);
}
[[gnu::noinline]] void report_named(Former& former, std::string_view before, std::string_view name,
                                    std::string_view after, diag::Span span) {
  former.error(codes::ARITY, diag::str_cat({before, name, after}), span);
}
[[gnu::noinline]] void report_arity(Former& former, size_t required, bool plus, size_t found, diag::Span span) {
  former.error(codes::ARITY,
               "this call needs " + std::to_string(required) + (plus ? "+" : "") + " argument" +
                   std::string(plural_s(required)) + ", found " + std::to_string(found),
               span);
}
[[gnu::noinline]] void report_type_arg_count(Former& former, uint32_t vars, size_t n, diag::Span span) {
  former.error(codes::TYPE_ARGUMENT_ARITY,
               "this call expects " + std::to_string(vars) + " type argument" + std::string(plural_s(vars)) +
                   ", but " + std::to_string(n) + " " + (n == 1 ? "was" : "were") + " supplied",
               span);
}
[[gnu::noinline]] void report_not_iterable(Former& former, Type t, diag::Span span) {
  former.error(codes::TYPE, diag::str_cat({"`", display(t), "` is not iterable (§10)"}), span);
}

}  // namespace

bool needs_parameter_types(const syntax::Expr& e, const Former& former, int depth) {
  using syntax::ExprKind;
  if (const auto* l = e.kind.get_if<ExprKind::Lambda>()) {
    for (const syntax::LambdaParam& p : l->params)
      if (!p.ty) return true;
    // A lambda that makes one: `() => (x) => x + 1`, `() => { …; (x) => x }`.
    const syntax::Expr* made = &*l->body;
    while (const auto* b = made->kind.get_if<ExprKind::Block>()) {
      if (!b->value->tail) return false;
      made = &**b->value->tail;
    }
    return depth > 0 && needs_parameter_types(*made, former, depth - 1);
  }
  if (depth == 0) return false;
  auto any = [&](const syntax::Expr& x) { return needs_parameter_types(x, former, depth - 1); };
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) return any(*p->value);
  auto any_field = [&](const syntax::List<syntax::FieldInit>& fields) {
    for (const syntax::FieldInit& f : fields)
      if (any(f.value)) return true;
    return false;
  };
  if (const auto* r = e.kind.get_if<ExprKind::RecordLiteral>()) return any_field(r->fields);
  if (const auto* u = e.kind.get_if<ExprKind::RecordUpdate>()) return any_field(u->fields);
  if (const auto* a = e.kind.get_if<ExprKind::Array>()) {
    for (const syntax::ArrayElement& el : a->value)
      if (const auto* plain = el.get_if<syntax::ArrayElement::Expr>(); plain && any(plain->value)) return true;
  }
  if (const auto* m = e.kind.get_if<ExprKind::MapLiteral>()) {
    for (const syntax::MapEntry& entry : m->value)
      if (any(entry.value)) return true;
  }
  // `Some(…)`, `Ok(…)` and `Err(…)` hand what they are checked against to
  // their payload.
  if (const auto* c = e.kind.get_if<ExprKind::Call>(); c && c->args.size() == 1 && c->type_args.empty() &&
                                                         c->callee->kind.is<ExprKind::Ident>()) {
    std::string_view callee = former.text(c->callee->span);
    const auto* payload = c->args[0].get_if<CallArg::Positional>();
    if (payload && (callee == "Some" || callee == "Ok" || callee == "Err")) return any(payload->value);
  }
  return false;
}

std::optional<Type> ExprChecker::iter_elem(Type t) const {
  if (t.is_ctor(CtorKind::Array) || t.is_ctor(CtorKind::Set) || t.is_ctor(CtorKind::Range)) {
    if (t.args().empty()) return Type::unknown();
    return t.args()[0];
  }
  // The element of an opaque or rigid iterable has no nameable type here:
  // it reads as unknown, so nothing is concluded from it.
  if (t.is(Kind::Named) || t.is(Kind::Param)) return Type::unknown();
  return std::nullopt;
}

void ExprChecker::seed_iterable_elem(Slots& bindings, Type elem, diag::Span span) {
  elem = application_hint(elem);
  if (!contains_rigid(elem) && elem.has_unknown()) {
    unify_with(Type::var(0), elem, bindings, true);
    return;
  }
  if (bindings.empty()) return;
  if (!bindings[0]) {
    bindings[0] = elem;
    return;
  }
  expect(elem, *bindings[0], span);
}

// The first argument (or the piped value) of `map`, `filter` and `reduce`:
// its element type, not the parameter, fixes the element variable.
void ExprChecker::seed_from_iterable(Slots& bindings, Type iterable, diag::Span span, bool& unknown) {
  if (std::optional<Type> elem = iter_elem(iterable)) {
    unknown |= elem->contains_true_unknown();
    seed_iterable_elem(bindings, *elem, span);
  } else if (iterable.has_unknown()) {
    unknown = true;
  } else {
    report_not_iterable(former, iterable, span);
  }
}

void ExprChecker::form_type_args(std::span<const syntax::Type> type_args, Slots& bindings) {
  TypeEnv env = type_envs_.back();
  for (size_t i = 0; i < type_args.size(); ++i) bindings[i] = former.form(type_args[i], env);
}

ExprChecker::ApplyOutcome ExprChecker::apply_scheme_result(const Scheme& scheme, bool iter_first,
                                                           const CallSite& site, bool is_print) {
  const size_t P = scheme.params.size();
  const bool piped_into = site.piped && P >= 1;
  std::vector<Type>* const arg_types = std::exchange(arg_types_out_, nullptr);
  const bool gate_shape_wanted = std::exchange(gate_shape_wanted_, false);
  if (arg_types && piped_into && !iter_first) (*arg_types)[0] = *site.piped;
  std::span<const CallArg> args = site.args;
  auto defaulted = [&](size_t i) {
    if (scheme.defaults.empty()) return i >= scheme.required;
    return i < scheme.defaults.size() && scheme.defaults[i];
  };
  auto work = std::make_unique<ApplyWork>(scheme, args.size());
  SmallVec<size_t, 8>& slots = work->slots;
  auto infer_arg = [&](size_t k) {
    infer(arg_expr(args[k]));
    work->typed[k] = true;
  };

  // Spreads need a variadic parameter; without one nothing else is judged.
  for (const CallArg& a : args) {
    if (!a.is<CallArg::Spread>()) continue;
    if (scheme.rest) break;
    report(former, codes::ARITY, "spread arguments require a variadic parameter", site.span);
    infer_call_args(args);
    return {{}, Type::unknown()};
  }
  if (site.piped && P == 0 && !scheme.rest)
    report(former, codes::ARITY, "the pipeline inserts the piped value, but this function takes no parameters",
           site.span);

  // Binding: slots hold argument indices.
  constexpr size_t kEmpty = ApplyWork::kEmpty;
  std::vector<size_t>& extras = work->extras;
  std::vector<size_t>& spreads = work->spreads;
  size_t cursor = piped_into ? 1 : 0;
  size_t past_end = 0;
  bool named_seen = false, spread_seen = false, unplaced = false, binding_error = false, unknown = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const CallArg& a = args[k];
    if (const auto* p = a.get_if<CallArg::Positional>()) {
      if (named_seen) {
        report(former, codes::ARITY, "positional arguments may not follow named arguments", p->value.span);
        binding_error = true;
      }
      if (spread_seen) {
        extras.push_back(k);
      } else if (cursor < P) {
        slots[cursor++] = k;
      } else if (!scheme.rest) {
        infer_arg(k);
        ++cursor;
        ++past_end;
        binding_error = true;
      } else {
        extras.push_back(k);
        ++cursor;
      }
    } else if (const auto* s = a.get_if<CallArg::Spread>()) {
      if (named_seen) {
        report(former, codes::ARITY, "named arguments must follow spread arguments", s->value.span);
        binding_error = true;
      }
      if (!spread_seen && cursor < P) {
        bool skips = false;
        for (size_t i = cursor; i < P && !skips; ++i)
          if (!(i == 0 && piped_into) && !defaulted(i)) skips = true;
        if (skips) {
          report(former, codes::ARITY, "a spread argument cannot skip an unsatisfied fixed parameter", s->value.span);
          binding_error = true;
        }
      }
      spreads.push_back(k);
      spread_seen = true;
    } else {
      const auto& n = a.get<CallArg::Named>();
      std::string_view name = former.text(n.name.span);
      std::optional<size_t> at = work->names.find(name);
      if (at && *at == 0 && piped_into) {
        report_named(former, "`", name, "` is already supplied by the pipeline (§11)", n.name.span);
        infer_arg(k);
        binding_error = true;
      } else if (at && slots[*at] == kEmpty) {
        slots[*at] = k;
      } else if (at) {
        // The parameter exists; an earlier argument took it already.
        bool by_name = args[slots[*at]].is<CallArg::Named>();
        report_named(former, "argument `", name,
                     by_name ? "` is given twice; pass it once"
                             : "` is given twice, by position and by name; pass it once",
                     n.name.span);
        infer_arg(k);
        binding_error = true;
      } else if (scheme.names_known) {
        report_named(former, "no parameter named `", name, "`", n.name.span);
        infer_arg(k);
        binding_error = true;
      } else {
        // A function type names no parameters, so whatever value arrives
        // may have none called so: only positions are known to bind. One
        // report a call.
        if (!unplaced)
          report_named(former,
                       "this callee is a value of type `" +
                           display(Type::fn(scheme.params, scheme.rest, scheme.ret)) +
                           "`, whose parameters have no names here; pass `",
                       name, "` by position", n.name.span);
        infer_arg(k);
        unplaced = true;
      }
      named_seen = true;
    }
  }

  // A named argument that no parameter of an unnamed signature can take
  // leaves the call unjudged; its other arguments are still typed, so their
  // own faults are reported.
  if (unplaced) {
    for (size_t k = 0; k < args.size(); ++k)
      if (!work->typed[k]) infer_arg(k);
    return {{}, Type::unknown()};
  }

  // Arity.
  size_t filled = 0;
  bool missing = false;
  for (size_t i = 0; i < P; ++i) {
    if (slots[i] != kEmpty) ++filled;
    else if (!(i == 0 && piped_into) && !defaulted(i)) missing = true;
  }
  size_t supplied = filled + (piped_into ? 1 : 0);
  if (missing || supplied < scheme.required || (cursor > P && !scheme.rest)) {
    size_t found = supplied + extras.size() + (scheme.rest ? 0 : past_end);
    report_arity(former, scheme.required, scheme.rest || P > scheme.required, found, site.span);
    binding_error = true;
  }

  // Explicit type arguments.
  // A variable an argument known only in part binds nothing in (`Some([])`
  // for `U`) keeps that argument's shape in `shapes`: what depends on it
  // still has that shape, not one that fits anything.
  Slots& bindings = work->bindings;
  Slots& shapes = work->shapes;
  if (size_t n = site.type_args.size(); n >= 1) {
    if (scheme.vars == 0) {
      report_type_args(n, site.span);
    } else if (n != scheme.vars) {
      report_type_arg_count(former, scheme.vars, n, site.span);
    } else {
      form_type_args(site.type_args, bindings);
    }
  }

  // Seeding: the expected type, then the piped value. Whatever comes from
  // outside the application (the expected type, the piped value, the
  // arguments' types) binds its variables only through what it knows.
  auto S = [&](Type t) { return substitute_slots(t, bindings); };
  auto bind = [&](Type pattern, Type from, bool widen) {
    unify_with(pattern, application_hint(from), bindings, widen, &shapes);
  };
  auto shaped = [&](Type t) { return substitute_slots(S(t), shapes); };
  if (site.expected) bind(scheme.ret, *site.expected, false);
  if (site.piped) {
    Type piped = *site.piped;
    if (P == 0) {
      if (scheme.rest) {
        Type r = S(*scheme.rest);
        if (type_has_var(r)) bind(r, piped, true);
        else if (!piped.has_unknown()) expect(piped, r, site.span);
      }
    } else if (iter_first) {
      seed_from_iterable(bindings, piped, site.span, unknown);
    } else {
      unknown = piped.has_unknown();
      Type p0 = S(scheme.params[0]);
      if (!type_has_var(p0)) {
        if (!piped.has_unknown()) expect(piped, p0, site.span);
      } else {
        bind(p0, piped, true);
        Type now = S(p0);
        if (!type_has_var(now) && !piped.has_unknown()) expect(piped, now, site.span);
      }
    }
  }

  // The filled slots, in parameter order; an argument whose lambdas take
  // their parameter types from an open parameter waits until the others
  // have fixed what they can, so that `(x) => x + 1` passed beside a
  // string is checked with `x: string`, not with a type still unknown.
  const Type kString = Type::prim(PrimKind::String);
  SmallVec<size_t, 4> late_generic;
  // An argument whose parameter is still open once it is bound is compared
  // when every argument has bound what it can.
  std::vector<size_t>& waiting = work->waiting;
  std::vector<std::pair<size_t, Type>>& unsettled = work->unsettled;
  auto check_open = [&](size_t i, const syntax::Expr& e, Type p, Type given) {
    Type a = check_expr(e, given);
    bind(p, a, true);
    Type now = S(p);
    if (!type_has_var(now)) expect(a, now, e.span);
    else if (names_generic_value(e)) late_generic.push_back(i);
    else unsettled.emplace_back(i, a);
    unknown |= a.contains_true_unknown();
  };
  for (size_t i = 0; i < P; ++i) {
    if (slots[i] == kEmpty) continue;
    const syntax::Expr& e = arg_expr(args[slots[i]]);
    if (i == 0 && iter_first) {
      seed_from_iterable(bindings, infer(e), e.span, unknown);
      continue;
    }
    Type p = S(scheme.params[i]);
    if (!type_has_var(p) && is_print && p == kString) {
      Type t = infer(e);
      if (!t.has_unknown() && !is_subtype(t, kString))
        report(former, codes::TYPE, "`print` takes a `string`; interpolate the value instead — `print(\"{…}\")` (§22.2)",
               e.span);
      unknown |= t.contains_true_unknown();
    } else if (!type_has_var(p)) {
      Type a = check_expr(e, p);
      if (arg_types) (*arg_types)[i] = a;
      unknown |= a.contains_true_unknown();
    } else if (needs_parameter_types(e, former)) {
      waiting.push_back(i);
    } else {
      check_open(i, e, p, p);
    }
  }
  // A lambda's parameters take the shapes the other arguments gave too.
  for (size_t i : waiting) {
    const syntax::Expr& e = arg_expr(args[slots[i]]);
    Type p = S(scheme.params[i]);
    if (type_has_var(p)) check_open(i, e, p, shaped(scheme.params[i]));
    else unknown |= check_expr(e, p).contains_true_unknown();
  }
  for (auto [i, a] : unsettled) {
    Type now = S(scheme.params[i]);
    diag::Span at = arg_expr(args[slots[i]]).span;
    if (type_has_var(now)) expect_open(a, now, at);
    else expect(a, now, at);
  }
  // A generic function passed where the parameter's type was still open is
  // instantiated again once the other arguments have fixed it.
  for (size_t i : late_generic) {
    Type now = S(scheme.params[i]);
    if (type_has_var(now)) continue;
    const syntax::Expr& e = arg_expr(args[slots[i]]);
    Type t = infer_inner(e, now);
    record_typed_node(TypedNodeKind::Expression, e.id, e.span, t);
    expect(t, now, e.span);
  }

  // Variadic arguments: spreads, then extras.
  if (scheme.rest) {
    for (size_t k : spreads) {
      const syntax::Expr& e = arg_expr(args[k]);
      Type t = Type::ctor(CtorKind::Array, {S(*scheme.rest)});
      if (!type_has_var(t)) {
        unknown |= check_expr(e, t).contains_true_unknown();
        continue;
      }
      Type a = infer(e);
      bind(t, a, true);
      Type now = S(t);
      if (!type_has_var(now) && !a.has_unknown()) expect(a, now, e.span);
      unknown |= a.contains_true_unknown();
    }
    for (size_t k : extras) {
      const syntax::Expr& e = arg_expr(args[k]);
      Type r = S(*scheme.rest);
      if (!type_has_var(r)) {
        unknown |= check_expr(e, r).has_unknown();
        continue;
      }
      Type w = infer(e).widen();
      bind(r, w, true);
      unknown |= w.has_unknown();
    }
  }

  // The result.
  Type R = S(scheme.ret);
  if (type_has_var(R) && site.expected) {
    bind(R, *site.expected, false);
    R = S(scheme.ret);
  }
  if (!type_has_var(R)) return {std::move(bindings), binding_error ? Type::unknown() : R};
  if (Type known = shaped(scheme.ret); !type_has_var(known) && !binding_error) return {std::move(bindings), known};
  bool closed = site.expected && !type_has_var(*site.expected);
  bool spoiled = binding_error || unknown;
  if (gate_shape_wanted && unknown && !binding_error) gate_shape_ = unjudged_shape(scheme, *work);
  if (deferred_inference_ && !closed) {
    if (spoiled) return {std::move(bindings), Type::unknown()};
    if (site.value_wanted) {
      report(former, codes::UNSOLVED_TYPE, kUnsolved, site.span);
      return {std::move(bindings), Type::unknown()};
    }
    RenumberMap fresh;
    return {std::move(bindings), renumber_walk(next_var_, R, fresh)};
  }
  if ((site.value_wanted || closed) && !spoiled) report(former, codes::UNSOLVED_TYPE, kUnsolved, site.span);
  return {std::move(bindings), Type::unknown()};
}

}  // namespace quarn::check
