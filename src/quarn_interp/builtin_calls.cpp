// Calls whose callee is a builtin: the prelude constructors, free builtins,
// namespace members and receiver methods, with their arguments by position.
// The callee (or the receiver) runs first, then the arguments in source
// order, each filed as soon as it is ready; the count is checked against the
// builtin registry before the leaf named by the route table runs.
#include <span>
#include <string>
#include <unordered_map>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/constructors.h"
#include "quarn_value/data_dispatch.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/update.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

namespace {

// What a KCallArgs frame holds in its `value` (its `op`).
enum CallMode : uint8_t {
  kCallee = 0,         // the callee's value
  kReceiver = 1,       // the receiver of a method the value core dispatches
  kCalleePending = 2,  // the callee is being evaluated
};

enum class Route : uint8_t {
  None,
#define QUARN_ROUTE(kind, route) route,
#include "quarn_interp/builtin_routes.def"
};

Route route_of(Builtin kind) {
  switch (kind) {
#define QUARN_ROUTE(kind, route) \
  case Builtin::kind:            \
    return Route::route;
#include "quarn_interp/builtin_routes.def"
    default: return Route::None;
  }
}

// "Owner.spelling" of every namespace member, built once from the registry.
const std::unordered_map<std::string, Builtin>& static_members() {
  static const auto table = [] {
    std::unordered_map<std::string, Builtin> t;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const auto& info = value::builtin_info(static_cast<Builtin>(i));
      if (info.form == value::BuiltinForm::Static)
        t.emplace(str_cat({info.owner, ".", info.spelling}), static_cast<Builtin>(i));
    }
    return t;
  }();
  return table;
}

RtError count_fault(Builtin kind, size_t found, Span span) {
  const value::ArityRange r = value::arity_range(kind);
  if (r.max && *r.max == r.min) return value::arity_fault(std::to_string(r.min), found, span);
  return value::arity_fault(str_cat({std::to_string(r.min), "..", std::to_string(r.max.value_or(0))}), found, span);
}

const Expr& arg_expr(const CallArg& a) {
  if (const auto* p = a.get_if<CallArg::Positional>()) return p->value;
  if (const auto* s = a.get_if<CallArg::Spread>()) return s->value;
  return a.get<CallArg::Named>().value;
}

bool mutates_in_place(std::string_view name) {
  static constexpr std::string_view mutators[] = {"add",   "pop",   "set",    "push",   "sort",  "fill",    "copy",    "clear",
                                                  "insert", "remove", "update", "sortBy", "retain", "reverse", "removeAt"};
  for (std::string_view m : mutators)
    if (m == name) return true;
  return false;
}

}  // namespace

Step Machine::check_mutator(const Expr& object, std::string_view name, Span span) {
  if (!mutates_in_place(name)) return {};
  const Expr* root = &object;
  for (;;) {
    const ExprKind& k = root->kind;
    if (const auto* m = k.get_if<ExprKind::Member>()) root = m->object.get();
    else if (const auto* i = k.get_if<ExprKind::Index>()) root = i->object.get();
    else if (const auto* o = k.get_if<ExprKind::OptionalAccess>()) root = o->object.get();
    else if (const auto* p = k.get_if<ExprKind::Paren>()) root = p->value.get();
    else break;
  }
  if (!root->kind.is<ExprKind::Ident>()) return {};
  NameId name_id = ident_name(*root);
  const Binding* b = lookup(name_id);
  if (b && b->mutable_) return {};
  return unexpected(fault(value::codes::GUARD_IMMUTABLE,
                          str_cat({"`", name_text(name_id),
                                   "` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"}),
                          span));
}

std::optional<Value> Machine::static_member(const Expr& object, const Ident& field) {
  if (!object.kind.is<ExprKind::Ident>()) return std::nullopt;
  NameId ns = ident_name(object);
  if (lookup(ns)) return std::nullopt;
  std::string_view member = text(field.span);
  if (name_text(ns) == "RoundingMode") {
    if (auto mode = value::rounding_mode_variant(member)) return value::rounding_mode_value(*mode);
    return std::nullopt;
  }
  const auto& table = static_members();
  auto it = table.find(str_cat({name_text(ns), ".", member}));
  if (it == table.end()) return std::nullopt;
  return Value::builtin(it->second);
}

Step Machine::schedule_call(const Expr& e, std::optional<Value> pipe) {
  const auto& c = e.kind.get<ExprKind::Call>();
  if (std::optional<Step> r = schedule_constructor(e, pipe)) return *r;
  const Expr& callee = *c.callee;
  if (callee.kind.is<ExprKind::Ident>()) {
    NameId name = ident_name(callee);
    std::string_view word = name_text(name);
    if ((word == "Some" || word == "Ok" || word == "Err") && !lookup(name)) {
      if (c.args.size() + (pipe ? 1 : 0) != 1)
        return unexpected(fault(value::codes::GUARD_ARITY, str_cat({"`", word, "` takes exactly one argument"}), e.span));
      if (pipe) {
        Frame& f = push(FrameKind::KCtor, &c, e.span);
        f.value = Value::str(word);
        f.items.push_back(std::move(*pipe));
        return {};
      }
      const CallArg& a = c.args[0];
      const auto* named = a.get_if<CallArg::Named>();
      if (a.is<CallArg::Spread>() || (named && text(named->name.span) != "value"))
        return unexpected(fault(value::codes::GUARD_TYPE, str_cat({"`", word, "` takes a positional argument"}), e.span));
      Frame& f = push(FrameKind::KCtor, &c, e.span);
      f.value = Value::str(word);
      return {};
    }
  }
  if (const auto* m = callee.kind.get_if<ExprKind::Member>()) {
    if (std::optional<Value> v = static_member(*m->object, m->field)) {
      Frame& f = push(FrameKind::KCallArgs, &c, e.span);
      f.op = kCallee;
      f.value = std::move(*v);
      if (pipe) f.items.push_back(std::move(*pipe));
      return {};
    }
    if (!pipe) return then_eval(FrameKind::KMethodCall, &c, e.span, *m->object);
    Frame& f = push(FrameKind::KMethodCall, &c, e.span);
    f.items.push_back(std::move(*pipe));
    return eval_next(*m->object);
  }
  Value callee_value;
  if (!exact_steps_ && is_pure(callee) && try_pure(callee, callee_value)) {
    // The callee is known at once: its arguments follow within this step.
    Frame f{FrameKind::KCallArgs, false, kCallee, 0, &c, e.span, std::move(callee_value), std::move(spare_args_),
            {}, {}, {}};
    spare_args_.clear();
    if (pipe) f.items.push_back(std::move(*pipe));
    return finish_call(f);
  }
  Frame& f = push(FrameKind::KCallArgs, &c, e.span);
  f.op = kCalleePending;
  f.flag = true;
  if (pipe) f.items.push_back(std::move(*pipe));
  return eval_next(callee);
}

Step Machine::finish_call(Frame& f) {
  const auto& c = *static_cast<const ExprKind::Call*>(f.node);
  if (f.kind == FrameKind::KMethodCall) {
    auto recv = pop(f.kind);
    if (!recv) return unexpected(std::move(recv).error());
    const auto& member = c.callee->kind.get<ExprKind::Member>();
    // A field, a property or a read-only method wins over the dispatch.
    auto found = value::member_value(*recv, text(member.field.span), member.field.span);
    if (!found) return unexpected(std::move(found).error());
    if (!*found)
      if (Step r = check_mutator(*member.object, text(member.field.span), c.callee->span); !r) return r;
    Frame& next = push(FrameKind::KCallArgs, f.node, f.span);
    next.items = std::move(f.items);  // the pipeline value, if any
    if (*found) {
      next.op = kCallee;
      next.value = std::move(**found);
    } else {
      next.op = kReceiver;
      next.value = std::move(*recv);
    }
    if (exact_steps_) return {};
    // The method is known: its arguments start within this step.
    Frame args = std::move(frames_.back());
    frames_.pop_back();
    return finish_call(args);
  }
  // Files the value of argument `f.index - 1`.
  auto file = [&](Value v) -> Step {
    if (f.kind == FrameKind::KCtor || f.kind == FrameKind::KEnumCtor || f.kind == FrameKind::KNewtypeCtor) {
      f.items.push_back(std::move(v));
    } else if (const auto* spread = c.args[f.index - 1].get_if<CallArg::Spread>()) {
      if (f.extra && !f.extra->named.empty())
        return unexpected(fault(value::codes::GUARD_ARITY, "named arguments must follow spread arguments (§5)", f.span));
      if (!f.extra) f.extra = std::make_unique<FrameExtra>();
      if (auto r = value::call_spread_extend(f.extra->spread, v, spread->value.span); !r)
        return unexpected(std::move(r).error());
      f.extra->spread_seen = true;
    } else if (const auto* named = c.args[f.index - 1].get_if<CallArg::Named>()) {
      if (!f.extra) f.extra = std::make_unique<FrameExtra>();
      f.extra->named.emplace_back(span_name(kNoNode, named->name.span), std::move(v));
    } else if (f.extra && !f.extra->named.empty()) {
      return unexpected(
          fault(value::codes::GUARD_ARITY, "positional arguments may not follow named arguments (§5)", f.span));
    } else if (f.extra && f.extra->spread_seen) {
      f.extra->spread.push_back(std::move(v));
    } else {
      f.items.push_back(std::move(v));
    }
    return {};
  };
  if (f.flag) {
    auto v = pop(f.kind);
    if (!v) return unexpected(std::move(v).error());
    if (f.op == kCalleePending) {
      f.value = std::move(*v);
      f.op = kCallee;
    } else if (Step r = file(std::move(*v)); !r) {
      return r;
    }
  }
  while (f.index < c.args.size()) {
    const Expr& arg = arg_expr(c.args[f.index]);
    ++f.index;
    // An argument with no effect but its value is filed within this step.
    Value v;
    if (!exact_steps_ && is_pure(arg) && try_pure(arg, v)) {
      if (Step r = file(std::move(v)); !r) return r;
      continue;
    }
    f.flag = true;
    frames_.push_back(std::move(f));
    return eval_next(arg);
  }
  if (f.kind == FrameKind::KEnumCtor || f.kind == FrameKind::KNewtypeCtor) return finish_constructor(f);
  if (f.kind == FrameKind::KCtor) {
    std::string_view name = f.value.as_str();
    if (f.items.size() != 1) return unexpected(value::arity_fault("1", f.items.size(), f.span));
    values_.push_back(name == "Some" ? Value::some(std::move(f.items[0]))
                      : name == "Ok" ? Value::ok(std::move(f.items[0]))
                                     : Value::err(std::move(f.items[0])));
    return {};
  }
  if (f.op == kCallee) return apply_value(std::move(f.value), std::move(f.items), f.extra.get(), f.span);
  if (f.extra && !f.extra->named.empty()) return unexpected(not_supported("named arguments of builtins", f.span));
  if (f.extra)
    for (Value& v : f.extra->spread) f.items.push_back(std::move(v));
  if (f.op == kReceiver) {
    const auto& member = c.callee->kind.get<ExprKind::Member>();
    auto r = value::call_method(std::move(f.value), text(member.field.span), std::move(f.items), member.field.span,
                                f.span);
    if (!r) return unexpected(std::move(r).error());
    values_.push_back(std::move(*r));
    return {};
  }
  return internal_fail("a call frame lost its callee");
}

Step Machine::apply_value(Value callee, std::vector<Value> args, FrameExtra* extra, Span span) {
  // `(f >> g)(a)` is `g(f(a))`: f receives every argument; a long chain of
  // compositions unfolds here without recursion.
  while (callee.is(value::ValueTag::Composed)) {
    Value first = callee.as_composed().first;
    push(FrameKind::KComposeAfter, nullptr, span).value = callee.as_composed().second;
    callee = std::move(first);
  }
  if (callee.is(value::ValueTag::Closure)) return apply_closure(callee, std::move(args), extra, span);
  if (callee.is(value::ValueTag::Builtin)) {
    if (extra)
      if (Step r = place_builtin_extras(callee, args, *extra, span); !r) return r;
    auto r = callee.builtin_recv() ? value::call_bound_builtin(callee, std::move(args), span)
                                   : call_builtin(callee.builtin_kind(), std::move(args), span);
    if (!r) return unexpected(std::move(r).error());
    values_.push_back(std::move(*r));
    return {};
  }
  return unexpected(fault(value::codes::GUARD_NOT_CALLABLE, str_cat({"`", callee.kind(), "` is not callable"}), span));
}

Step Machine::place_builtin_extras(const Value& callee, std::vector<Value>& args, FrameExtra& extra, Span span) {
  const Builtin kind = callee.builtin_kind();
  if (!extra.named.empty()) {
    // A receiver stands for the first parameter of `map`, `filter` and `reduce`.
    std::span<const std::string_view> names =
        callee.builtin_recv() ? value::builtin_bound_param_names(kind) : value::builtin_param_names(kind);
    std::vector<std::optional<Value>> slots;
    for (Value& v : args) slots.emplace_back(std::move(v));
    if (slots.size() < names.size()) slots.resize(names.size());
    for (auto& [name, v] : extra.named) {
      std::string_view text = name_text(name);
      size_t i = 0;
      while (i < names.size() && names[i] != text) ++i;
      if (i == names.size())
        return unexpected(
            fault(value::codes::GUARD_ARITY, str_cat({"no parameter named `", text, "` (§5)"}), span));
      if (slots[i])
        return unexpected(
            fault(value::codes::GUARD_ARITY, str_cat({"parameter `", text, "` is given twice (§5)"}), span));
      slots[i] = std::move(v);
    }
    args.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i]) slots[i] = value::builtin_default_arg(kind, i);
      if (!slots[i]) {
        std::string_view missing = i < names.size() ? names[i] : "?";
        return unexpected(
            fault(value::codes::GUARD_ARITY, str_cat({"missing argument for parameter `", missing, "` (§5)"}), span));
      }
      args.push_back(std::move(*slots[i]));
    }
  }
  if (extra.spread_seen) {
    if (kind != Builtin::ArrayOf && kind != Builtin::SetOf)
      return unexpected(fault(value::codes::GUARD_ARITY, "spread arguments require a variadic parameter (§5)", span));
    for (Value& v : extra.spread) args.push_back(std::move(v));
  }
  return {};
}

Expected<Value, RtError> Machine::call_builtin(Builtin kind, std::vector<Value> args, Span span) {
  const value::ArityRange r = value::arity_range(kind);
  if (args.size() < r.min || (r.max && args.size() > *r.max)) return unexpected(count_fault(kind, args.size(), span));
  switch (route_of(kind)) {
    case Route::Print: return value::builtin_print(*host_, args[0], span);
    case Route::Input: return value::builtin_input(*host_);
    case Route::ToInt: return value::builtin_to_int(args[0], span);
    case Route::ToIntRadix: return value::builtin_to_int_radix(args[0], args[1], span);
    case Route::FromCodePoint: return value::builtin_from_code_point(args[0], span);
    case Route::ToFloat: return value::builtin_to_float(args[0], span);
    case Route::ArrayOf: return Value::array(std::move(args));
    case Route::SetOf: return value::builtin_set_of(args, span);
    case Route::MapNew: return value::builtin_map_new();
    case Route::MapOfEntries: return value::builtin_map_of_entries(args[0], span);
    case Route::None: break;
  }
  if (value::is_data_native(kind)) return value::builtin_data_dispatch(kind, std::move(args), span);
  const auto& info = value::builtin_info(kind);
  std::string spelled = info.form == value::BuiltinForm::Free ? std::string(info.spelling)
                                                              : str_cat({info.owner, ".", info.spelling});
  return unexpected(not_supported(str_cat({"`", spelled, "`"}), span));
}

}  // namespace quarn::interp
