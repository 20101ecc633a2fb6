// Calls whose callee is a builtin: the prelude constructors, free builtins,
// namespace members and receiver methods, with their arguments by position.
// The callee (or the receiver) runs first, then the arguments in source
// order, each filed as soon as it is ready; the count is checked against the
// builtin registry before the leaf named by the route table runs.
#include <iterator>
#include <span>
#include <string>
#include <unordered_map>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/constructors.h"
#include "quarn_value/assertions.h"
#include "quarn_value/data_dispatch.h"
#include "quarn_value/fs_natives.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/protocols.h"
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
  kMethodKind = 3,     // a read-only builtin method of the receiver (the first item)
  kMutatorKind = 4,    // the same for a method that changes its receiver
};

enum class Route : uint8_t {
  Print, Input, ToInt, ToIntRadix, FromCodePoint, ToFloat, ArrayOf, SetOf, MapNew, MapOfEntries,
  Data, Fs, Test, Method, Machine,
};

// The route of every kind, indexed by kind; the table lists the kinds in the
// registry's order, which the checks below hold it to.
constexpr Builtin kRouteKinds[] = {
#define QUARN_ROUTE(kind, route) Builtin::kind,
#include "quarn_interp/builtin_routes.def"
};
constexpr Route kRoutes[] = {
#define QUARN_ROUTE(kind, route) Route::route,
#include "quarn_interp/builtin_routes.def"
};
static_assert(std::size(kRouteKinds) == value::BUILTIN_COUNT, "every builtin kind has one route");
constexpr bool routes_in_order() {
  for (size_t i = 0; i < std::size(kRouteKinds); ++i)
    if (static_cast<size_t>(kRouteKinds[i]) != i) return false;
  return true;
}
static_assert(routes_in_order(), "the routes follow the registry's order");

Route route_of(Builtin kind) { return kRoutes[static_cast<size_t>(kind)]; }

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

// The receiver and method name of `recv.m(…)` or `recv?.m(…)`.
struct MethodCallee {
  const Expr& object;
  const Ident& field;
};
MethodCallee method_callee(const Expr& callee) {
  if (const auto* o = callee.kind.get_if<ExprKind::OptionalAccess>()) return {*o->object, o->field};
  const auto& m = callee.kind.get<ExprKind::Member>();
  return {*m.object, m.field};
}

bool positional_only(const ExprKind::Call& c) {
  for (const CallArg& a : c.args)
    if (!a.is<CallArg::Positional>()) return false;
  return true;
}

}  // namespace

bool mutates_in_place(std::string_view name) {
  static constexpr std::string_view mutators[] = {"add",   "pop",   "set",    "push",   "sort",  "fill",    "copy",    "clear",
                                                  "insert", "remove", "update", "sortBy", "retain", "reverse", "removeAt"};
  for (std::string_view m : mutators)
    if (m == name) return true;
  return false;
}

const Expr& path_root(const Expr& e) {
  const Expr* root = &e;
  for (;;) {
    const ExprKind& k = root->kind;
    if (const auto* m = k.get_if<ExprKind::Member>()) root = m->object.get();
    else if (const auto* i = k.get_if<ExprKind::Index>()) root = i->object.get();
    else if (const auto* o = k.get_if<ExprKind::OptionalAccess>()) root = o->object.get();
    else if (const auto* p = k.get_if<ExprKind::Paren>()) root = p->value.get();
    else return *root;
  }
}

Step Machine::check_mutator(const Expr& object, std::string_view name, Span span) {
  if (!mutates_in_place(name)) return {};
  const Expr* root = &path_root(object);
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
  // `name.m(…)` with `name` bound is a method call: the typed decodes,
  // enum variants, protocol calls and namespace members tried below each
  // need the name unbound.
  if (const auto* m = c.callee->kind.get_if<ExprKind::Member>();
      m && m->object->kind.is<ExprKind::Ident>() && lookup(ident_name(*m->object))) {
    if (!pipe) return then_eval(FrameKind::KMethodCall, &c, e.span, *m->object);
    Frame& f = push(FrameKind::KMethodCall, &c, e.span);
    f.items.push_back(std::move(*pipe));
    return eval_next(*m->object);
  }
  if (!c.type_args.empty() || c.callee->kind.is<ExprKind::Member>())
    if (std::optional<Step> r = schedule_typed_json(e, pipe)) return *r;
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
    if (std::optional<Step> r = schedule_protocol_call(e, *m, pipe)) return *r;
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
  if (const auto* o = callee.kind.get_if<ExprKind::OptionalAccess>()) {
    Frame& f = push(FrameKind::KOptionalCall, &c, e.span);
    if (pipe) f.items.push_back(std::move(*pipe));
    return eval_next(*o->object);
  }
  Value callee_value;
  if (!exact() && is_pure(callee) && try_pure(callee, callee_value)) {
    // The callee is known at once: its arguments follow within this step.
    std::vector<Value> args = std::move(spare_args_);
    spare_args_.clear();
    if (pipe) args.push_back(std::move(*pipe));
    // Positional arguments with no effect but their value are gathered here
    // and the callee applied at once, without a frame for the call.
    uint32_t ready = 0;
    for (; ready < c.args.size(); ++ready) {
      const auto* arg = c.args[ready].get_if<CallArg::Positional>();
      Value v;
      if (!arg || !is_pure(arg->value) || !try_pure(arg->value, v)) break;
      args.push_back(std::move(v));
    }
    if (ready == c.args.size()) return apply_value(std::move(callee_value), std::move(args), nullptr, e.span);
    Frame f{FrameKind::KCallArgs, false, kCallee, ready, &c, e.span, std::move(callee_value), std::move(args),
            {}, {}, {}};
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
    const MethodCallee member = method_callee(*c.callee);
    // A method of the receiver's `impl` wins over a field of the same name
    // (not in a pipeline stage, whose callee is read as a member).
    if (const Value* method = f.items.empty() ? impl_method(*recv, text(member.field.span)) : nullptr) {
      Frame& next = push(FrameKind::KCallArgs, f.node, f.span);
      next.op = kCallee;
      next.value = *method;
      next.items.push_back(std::move(*recv));
      for (Value& v : f.items) next.items.push_back(std::move(v));
      return {};
    }
    // A module's member reached through its namespace is called as a value.
    if (recv->is(value::ValueTag::Namespace)) {
      auto callee = member_access(*recv, text(member.field.span), c.callee->span, nullptr);
      if (!callee) return unexpected(std::move(callee).error());
      Frame& next = push(FrameKind::KCallArgs, f.node, f.span);
      next.op = kCallee;
      next.value = std::move(*callee);
      next.items = std::move(f.items);
      return {};
    }
    const std::string_view name = text(member.field.span);
    // A builtin method that no field or property shadows is called as it
    // would be through its bound value or the dispatch below, but without
    // building the bound value or looking the name up again.
    std::optional<value::PlainMethod> plain;
    if (f.items.empty() && positional_only(c)) {
      plain = value::plain_method(*recv, name);
      if (plain && plain->mutates && machine_method(recv->tag(), name)) plain.reset();
    }
    // A field, a property or a read-only method wins over the dispatch.
    Expected<std::optional<Value>, RtError> found{std::nullopt};
    // Whatever stops here stops at the member read `recv.name`, before any
    // argument runs.
    if (!plain) found = value::member_value(*recv, name, c.callee->span);
    if (!found) return unexpected(std::move(found).error());
    if (!*found) {
      if (!plain && !receiver_method(recv->tag(), name))
        return unexpected(value::no_member_fault(*recv, name, c.callee->span));
      if (!plain || plain->mutates)
        if (Step r = check_mutator(member.object, name, c.callee->span); !r) return r;
    }
    Frame& next = push(FrameKind::KCallArgs, f.node, f.span);
    next.items = std::move(f.items);  // the pipeline value, if any
    if (plain) {
      next.op = plain->mutates ? kMutatorKind : kMethodKind;
      next.value = Value::builtin(plain->kind);
      next.items.swap(spare_args_);  // an emptied list, kept for its memory
      next.items.clear();
      next.items.push_back(std::move(*recv));
    } else if (*found) {
      next.op = kCallee;
      next.value = std::move(**found);
    } else {
      next.op = kReceiver;
      next.value = std::move(*recv);
    }
    if (exact()) return {};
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
      f.extra->named.emplace_back(arg_name(*named), std::move(v));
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
    if (!exact() && is_pure(arg) && try_pure(arg, v)) {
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
  if (f.op == kMethodKind || f.op == kMutatorKind) {
    // Only positional arguments reach here; the receiver is the first item.
    const Builtin kind = f.value.builtin_kind();
    const Span field_span = method_callee(*c.callee).field.span;
    Value recv = std::move(f.items.front());
    f.items.erase(f.items.begin());
    // A read-only method keeps the one span its bound value would carry.
    const Span member_span = f.op == kMutatorKind ? field_span : f.span;
    auto r = value::call_method_kind(kind, std::move(recv), text(field_span), f.items, member_span, f.span);
    f.items.clear();
    if (spare_args_.capacity() < f.items.capacity()) spare_args_ = std::move(f.items);
    if (!r) return unexpected(std::move(r).error());
    values_.push_back(std::move(*r));
    return {};
  }
  if (f.op == kReceiver && f.extra && !f.extra->named.empty()) {
    // Named arguments bind by the method's parameter names, as for the
    // method taken as a value.
    const std::string_view name = text(method_callee(*c.callee).field.span);
    std::optional<Builtin> kind = receiver_method(f.value.tag(), name);
    if (!kind) return internal_fail(str_cat({"the method `", name, "` was lost after its receiver was checked"}));
    return apply_value(Value::bound_builtin(*kind, std::move(f.value)), std::move(f.items), f.extra.get(), f.span);
  }
  // An in-place mutator has no variadic parameter: a spread into it stops,
  // as it does for every other builtin method, instead of being counted.
  if (f.op == kReceiver && f.extra && f.extra->spread_seen &&
      mutates_in_place(text(method_callee(*c.callee).field.span)))
    return unexpected(fault(value::codes::GUARD_ARITY, "spread arguments require a variadic parameter (§5)", f.span));
  if (f.extra)
    for (Value& v : f.extra->spread) f.items.push_back(std::move(v));
  if (f.op == kReceiver) {
    const MethodCallee member = method_callee(*c.callee);
    if (std::optional<Builtin> kind = machine_method(f.value.tag(), text(member.field.span)))
      return call_machine_builtin(*kind, &f.value, std::move(f.items), f.span);
    auto r = value::call_method(std::move(f.value), text(member.field.span), std::move(f.items), f.span, f.span);
    if (!r) return unexpected(std::move(r).error());
    values_.push_back(std::move(*r));
    return {};
  }
  return internal_fail("a call frame lost its callee");
}

// `P.m(args)` for a protocol P: the conforming type's `impl P<T>` method when
// the first argument is a value of a nominal type T with one, otherwise the
// derived `Show`, `Eq` and `Order` methods.
std::optional<Step> Machine::schedule_protocol_call(const Expr& e, const ExprKind::Member& m, std::optional<Value>& pipe) {
  if (!m.object->kind.is<ExprKind::Ident>()) return std::nullopt;
  NameId protocol = ident_name(*m.object);
  if (!protocols_.contains(name_text(protocol)) || lookup(protocol)) return std::nullopt;
  const auto& c = e.kind.get<ExprKind::Call>();
  for (const CallArg& a : c.args)
    if (!a.is<CallArg::Positional>())
      return unexpected(fault(value::codes::GUARD_TYPE, "a protocol call takes positional arguments only", e.span));
  push(FrameKind::KProtocolCall, &c, e.span).index = static_cast<uint32_t>(c.args.size() + (pipe ? 1 : 0));
  if (pipe) values_.push_back(std::move(*pipe));
  for (size_t i = c.args.size(); i-- > 0;) push_eval(c.args[i].get<CallArg::Positional>().value);
  return Step{};
}

Step Machine::step_protocol_call(Frame& f) {
  if (values_.size() < f.index) return internal_fail("the value stack is short at `protocol arg`");
  std::vector<Value> args(std::make_move_iterator(values_.end() - f.index), std::make_move_iterator(values_.end()));
  values_.resize(values_.size() - f.index);
  const auto& c = *static_cast<const ExprKind::Call*>(f.node);
  const auto& m = c.callee->kind.get<ExprKind::Member>();
  std::string_view protocol = text(m.object->span);
  std::string_view method = text(m.field.span);
  if (!args.empty())
    if (std::optional<std::string_view> id = args[0].nominal_id()) {
      std::string key = str_cat({code_->name.empty() ? std::string_view("__entry__") : std::string_view(code_->name),
                                 "::", protocol, "<", *id, ">"});
      if (auto table = impl_methods_.find(key); table != impl_methods_.end())
        if (auto it = table->second.find(method); it != table->second.end())
          return apply_value(it->second, std::move(args), nullptr, f.span);
    }
  auto r = value::builtin_protocol_dispatch(protocol, method, args, f.span);
  if (!r) return unexpected(std::move(r).error());
  values_.push_back(std::move(*r));
  return {};
}

// `recv?.m(args)`: an absent receiver is the result and the arguments never
// run; a `Some` is opened and the call's result wrapped again.
Step Machine::step_optional_call(Frame& f) {
  auto recv = pop(f.kind);
  if (!recv) return unexpected(std::move(recv).error());
  if (recv->is(value::ValueTag::Null) || recv->is(value::ValueTag::None)) {
    values_.push_back(std::move(*recv));
    return {};
  }
  const bool some = recv->is(value::ValueTag::Some);
  if (some) push(FrameKind::KOptionalCallResult, nullptr, f.span);
  Frame& call = push(FrameKind::KMethodCall, f.node, f.span);
  call.items = std::move(f.items);
  values_.push_back(some ? recv->inner() : std::move(*recv));
  return {};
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
    return call_builtin_value(callee, std::move(args), span);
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

bool Machine::leaf_builtin(Builtin kind, std::span<const Value> args, Span span, Value& out,
                           std::optional<RtError>& stop) {
  auto take = [&](Expected<Value, RtError> r) {
    if (r) out = std::move(*r);
    else stop.emplace(std::move(r).error());
    return true;
  };
  switch (route_of(kind)) {
    case Route::Print: return take(value::builtin_print(*host_, args[0], span));
    case Route::Input: return take(value::builtin_input(*host_, span));
    case Route::ToInt: return take(value::builtin_to_int(args[0], span));
    case Route::ToIntRadix: return take(value::builtin_to_int_radix(args[0], args[1], span));
    case Route::FromCodePoint: return take(value::builtin_from_code_point(args[0], span));
    case Route::ToFloat: return take(value::builtin_to_float(args[0], span));
    case Route::MapNew: return take(value::builtin_map_new());
    case Route::MapOfEntries: return take(value::builtin_map_of_entries(args[0], span));
    case Route::Data: return value::is_data_native(kind) && take(value::builtin_data_dispatch(kind, args, span));
    default: return false;
  }
}

Expected<Value, RtError> Machine::call_builtin(Builtin kind, std::vector<Value> args, Span span) {
  const Route route = route_of(kind);
  if (route != Route::Test && route != Route::Method && route != Route::Machine) {
    const value::ArityRange r = value::arity_range(kind);
    if (args.size() < r.min || (r.max && args.size() > *r.max)) return unexpected(count_fault(kind, args.size(), span));
  }
  {
    Value out;
    std::optional<RtError> stop;
    if (leaf_builtin(kind, args, span, out, stop)) {
      if (stop) return unexpected(std::move(*stop));
      return out;
    }
  }
  switch (route) {
    case Route::ArrayOf: return Value::array(std::move(args));
    case Route::SetOf: return value::builtin_set_of(args, span);
    case Route::Fs: return value::builtin_fs_dispatch(kind, *host_, args, span);
    case Route::Test: return value::builtin_test_dispatch(*host_, kind, std::move(args), span);
    default: break;
  }
  // A kind whose leaf this build lacks, or a method reached without its
  // receiver.
  const auto& info = value::builtin_info(kind);
  std::string spelled = info.form == value::BuiltinForm::Free ? std::string(info.spelling)
                                                              : str_cat({info.owner, ".", info.spelling});
  return unexpected(fault(value::codes::GUARD_UNIMPLEMENTED, str_cat({"`", spelled, "` is not available in this build yet"}), span));
}

Step Machine::call_builtin_value(const Value& callee, std::vector<Value> args, Span span) {
  const Builtin kind = callee.builtin_kind();
  const Value* recv = callee.builtin_recv();
  if (route_of(kind) == Route::Machine) return call_machine_builtin(kind, recv, std::move(args), span);
  auto r = recv ? value::call_bound_builtin(callee, std::move(args), span) : call_builtin(kind, std::move(args), span);
  if (!r) return unexpected(std::move(r).error());
  values_.push_back(std::move(*r));
  return {};
}

}  // namespace quarn::interp
