// Call plans from the syntax tree, and the walk that collects a module's.
// The walk recurses along the tree's nesting like every walk of the tree,
// on the toolchain's large-stack thread.
#include "quarn_hir/call_plan.h"

#include <type_traits>

#include "quarn_syntax/ast_walk.h"

namespace quarn::hir {

namespace sx = syntax;

// Turns calls and pipes into plans, one expression at a time or for a whole program. Both ways go
// through `plan_call`, which fills a plan owned by its caller. The walk visits statements in
// source order and hands each plan to the sink before it descends, because the calls below
// overwrite that same plan. Names are cut out of `source` by span, so it must be the text the
// tree's spans refer to.
std::string_view word(CalleeClass c) {
  // The enumerator's value is the index, so the words keep the order of the enum: `Mutator` is 2
  // and gives "mutator". A new enumerator needs its word at the same position, or the index runs
  // past the table. The three tables below follow the same rule.
  static constexpr std::string_view words[] = {"higher-order", "lazy-callback", "mutator", "resource", "other"};
  return words[static_cast<size_t>(c)];
}
std::string_view word(CalleeKind k) {
  static constexpr std::string_view words[] = {"value", "member", "pipe"};
  return words[static_cast<size_t>(k)];
}
std::string_view word(EvalKind k) {
  static constexpr std::string_view words[] = {"callee", "receiver", "optional-guard", "argument"};
  return words[static_cast<size_t>(k)];
}
std::string_view word(ArgBindingKind k) {
  static constexpr std::string_view words[] = {"positional", "named", "spread", "inserted-lead"};
  return words[static_cast<size_t>(k)];
}

namespace {

struct MethodClass {
  std::string_view name;
  CalleeClass callee_class;
  bool shadow_first;
};

// Looked up by exact name alone; the receiver's type plays no part. `shadow_first` is true for the
// higher-order and lazy-callback rows and false for the others. Names must stay distinct, as a
// later row would override an earlier one.
constexpr MethodClass METHOD_CLASSES[] = {
    {"map", CalleeClass::HigherOrder, true},   {"filter", CalleeClass::HigherOrder, true},
    {"reduce", CalleeClass::HigherOrder, true}, {"flatMap", CalleeClass::HigherOrder, true},
    {"okOrElse", CalleeClass::LazyCallback, true}, {"set", CalleeClass::Mutator, false},
    {"add", CalleeClass::Mutator, false},      {"push", CalleeClass::Mutator, false},
    {"clear", CalleeClass::Mutator, false},    {"insert", CalleeClass::Mutator, false},
    {"remove", CalleeClass::Mutator, false},   {"update", CalleeClass::Mutator, false},
    {"extend", CalleeClass::Mutator, false},   {"read", CalleeClass::Resource, false},
    {"open", CalleeClass::Resource, false},    {"write", CalleeClass::Resource, false},
    {"close", CalleeClass::Resource, false},
};

std::string_view text_of(std::string_view source, diag::Span s) {
  // `hi` is exclusive and may equal the size: in `a.map(f)` the span 2 to 5 gives `map`. A
  // reversed span or one past the end gives an empty text, where `substr` could throw.
  if (s.lo > s.hi || s.hi > source.size()) return {};
  return source.substr(s.lo, s.hi - s.lo);
}

// One plan per source argument, in source order, into `out`.
void argument_plans(const sx::List<sx::CallArg>& args, std::string_view source, std::vector<ArgPlan>& out) {
  out.clear();
  out.reserve(args.size());
  uint32_t i = 0;
  for (const sx::CallArg& arg : args) {
    ArgPlan& plan = out.emplace_back();
    plan.source_index = i++;
    // A positional argument keeps the default binding, so only its span is set.
    if (const auto* p = arg.get_if<sx::CallArg::Positional>()) {
      plan.span = p->value.span;
    } else if (const auto* s = arg.get_if<sx::CallArg::Spread>()) {
      plan.binding = ArgBindingKind::Spread;
      plan.span = s->value.span;
    } else {
      const auto& n = arg.get<sx::CallArg::Named>();
      plan.binding = ArgBindingKind::Named;
      plan.name = std::string(text_of(source, n.name.span));
      plan.span = n.value.span;
    }
  }
}

bool plan_call(const sx::Expr& expr, std::string_view source, CallPlan& plan);

// The walk fills one plan again and again, so that its lists keep their room
// from one call to the next.
struct Walk {
  std::string_view source;
  // Held by reference, so the sink must outlive the walk.
  const PlanSink& sink;
  CallPlan plan;
};

void walk_expr(const sx::Expr& e, Walk& w);
void walk_stmt(const sx::Stmt& s, Walk& w);

void walk_block(const sx::Block& b, Walk& w) {
  for (const sx::Stmt& s : b.stmts) walk_stmt(s, w);
  if (b.tail) walk_expr(**b.tail, w);
}

template <class N>
void walk_children(const N& node, Walk& w) {
  // Each handler carries on from the node it is given, so deeper expressions are reached through
  // their parents. Blocks have a handler of their own because their statements go through
  // `walk_stmt`.
  sx::for_each_nearest<sx::Expr, sx::Block>(node, sx::Overloaded{
                                                      [&](const sx::Expr& e) { walk_expr(e, w); },
                                                      [&](const sx::Block& b) { walk_block(b, w); },
                                                  });
}

void walk_expr(const sx::Expr& e, Walk& w) {
  // The sink runs first, which gives the pre-order: `f(g(1))` reports `f`, then `g`. An expression
  // without a plan is still searched for calls inside it.
  if (plan_call(e, w.source, w.plan)) w.sink(w.plan);
  walk_children(e, w);
}

void walk_function(const sx::FunctionDecl& f, Walk& w) {
  // Defaults are expressions that can hold calls, and they come before the body as in the source.
  for (const sx::Param& p : f.params)
    if (p.default_) walk_expr(*p.default_, w);
  walk_block(*f.body, w);
}

void walk_stmt(const sx::Stmt& s, Walk& w) {
  using SK = sx::StmtKind;
  s.kind.visit([&](const auto& k) {
    using K = std::decay_t<decltype(k)>;
    if constexpr (std::is_same_v<K, SK::Export>) {
      walk_stmt(*k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Function>) {
      walk_function(k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Impl>) {
      for (const sx::ImplMethod& m : k.value.methods) walk_function(m.decl, w);
    } else if constexpr (std::is_same_v<K, SK::Let> || std::is_same_v<K, SK::Const>) {
      walk_expr(k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Assign>) {
      // The target can hold calls as well; they are reported before those of the value.
      walk_expr(k.target, w);
      walk_expr(k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Return>) {
      if (k.value) walk_expr(*k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Break>) {
      if (k.value) walk_expr(*k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Defer> || std::is_same_v<K, SK::Expr>) {
      walk_expr(k.value, w);
    } else if constexpr (std::is_same_v<K, SK::Using>) {
      walk_expr(k.value, w);
      walk_block(*k.body, w);
    } else if constexpr (std::is_same_v<K, SK::While>) {
      walk_expr(k.cond, w);
      walk_block(*k.body, w);
    }
    // Imports, type aliases, enums, records, newtypes, protocols and
    // `continue` hold no run-time calls of their own.
  });
}

}  // namespace

CalleePlan member_callee(std::string_view method, bool optional) {
  CalleePlan plan;
  plan.kind = CalleeKind::Member;
  plan.method = std::string(method);
  plan.optional = optional;
  // A name that matches no row keeps the defaults, `Other` and no shadowing. So `push` becomes a
  // mutator, while an unlisted name is still a `Member` callee.
  for (const MethodClass& m : METHOD_CLASSES)
    if (m.name == method) {
      plan.callee_class = m.callee_class;
      plan.shadow_first = m.shadow_first;
    }
  return plan;
}

namespace {

// Fills `plan` afresh with the plan of `expr`, keeping the room of its lists;
// false (and `plan` unspecified) for an expression without one.
bool plan_call(const sx::Expr& expr, std::string_view source, CallPlan& plan) {
  using EK = sx::ExprKind;
  // `clear` keeps the lists' capacity, and replacing the callee whole drops the names left by the
  // last call. The spans and the node are not reset, since each path that returns true sets them.
  auto reset = [&] {
    plan.callee = CalleePlan{};
    plan.evaluation.clear();
    plan.arguments.clear();
    plan.unsupported_reason.reset();
  };
  if (const auto* call = expr.kind.get_if<EK::Call>()) {
    reset();
    const sx::Expr& callee = *call->callee;
    // A callee that is neither form of member access stays the default `Value`, with no name
    // recorded.
    if (const auto* m = callee.kind.get_if<EK::Member>())
      plan.callee = member_callee(text_of(source, m->field.span), false);
    else if (const auto* o = callee.kind.get_if<EK::OptionalAccess>())
      plan.callee = member_callee(text_of(source, o->field.span), true);
    argument_plans(call->args, source, plan.arguments);
    // `x?.map(f)` gives receiver, guard, argument 0, so the absence test stands before any
    // argument; `f(a, b)` gives callee, argument 0, argument 1. The index means something for
    // argument steps only.
    plan.evaluation.push_back(EvalStep{plan.callee.kind == CalleeKind::Member ? EvalKind::Receiver : EvalKind::Callee, 0});
    if (plan.callee.optional) plan.evaluation.push_back(EvalStep{EvalKind::OptionalGuard, 0});
    for (uint32_t i = 0; i < plan.arguments.size(); ++i) plan.evaluation.push_back(EvalStep{EvalKind::Argument, i});
    plan.span = expr.span;
    plan.callee_span = callee.span;
    plan.node = expr.id;
    return true;
  }
  const auto* pipe = expr.kind.get_if<EK::Pipe>();
  if (!pipe) return false;
  const auto* stage_expr = pipe->rhs.get_if<sx::PipeRhs::Expr>();
  if (!stage_expr) return false;  // the `.field` stage has no plan
  const sx::Expr& stage = *stage_expr->value;
  const sx::Expr& piped = *pipe->lhs;
  reset();
  // The kind is `Pipe` even when the stage is a member call: the method's name goes to
  // `stage_method`, and its class is not looked up.
  plan.callee.kind = CalleeKind::Pipe;
  if (const auto* call = stage.kind.get_if<EK::Call>()) {
    const sx::Expr& callee = *call->callee;
    if (const auto* m = callee.kind.get_if<EK::Member>())
      plan.callee.stage_method = std::string(text_of(source, m->field.span));
    else if (const auto* o = callee.kind.get_if<EK::OptionalAccess>())
      plan.callee.stage_method = std::string(text_of(source, o->field.span));
    argument_plans(call->args, source, plan.arguments);
    // The first positional placeholder takes the piped value in place.
    uint32_t i = 0;
    // `argument_plans` makes one entry per source argument, so `i` is also a position in the
    // plan's list. Only a placeholder that is itself a positional argument counts, and later ones
    // stay as they are.
    for (const sx::CallArg& arg : call->args) {
      const auto* p = arg.get_if<sx::CallArg::Positional>();
      if (p && p->value.kind.is<EK::Placeholder>()) break;
      ++i;
    }
    if (i < plan.arguments.size()) {
      // With `x` piped into `f(a, _)`, argument 1 becomes the lead: it takes the span of `x` and
      // keeps its source index 1.
      plan.arguments[i].binding = ArgBindingKind::InsertedLead;
      plan.arguments[i].span = piped.span;
    } else {
      i = plan.arguments.size();
    }
    if (i == plan.arguments.size()) {
      // Without a placeholder the piped value goes in front: for `f(a)` the lead is argument 0,
      // and `a` moves to position 1 with source index 0.
      plan.arguments.insert(plan.arguments.begin(), ArgPlan{std::nullopt, ArgBindingKind::InsertedLead, {}, piped.span});
      i = 0;
    }
    // The piped value is evaluated first wherever it sits in the list, then the stage's callee,
    // then the other arguments in order. For `f(a, _)` that is argument 1, receiver, argument 0.
    plan.evaluation.push_back(EvalStep{EvalKind::Argument, i});
    plan.evaluation.push_back(EvalStep{EvalKind::Receiver, 0});
    for (uint32_t j = 0; j < plan.arguments.size(); ++j)
      if (j != i) plan.evaluation.push_back(EvalStep{EvalKind::Argument, j});
  } else {
    // A stage that is no call, such as a bare `f`, takes the piped value as its single argument.
    plan.arguments.push_back(ArgPlan{std::nullopt, ArgBindingKind::InsertedLead, {}, piped.span});
    plan.evaluation.push_back(EvalStep{EvalKind::Argument, 0});
    plan.evaluation.push_back(EvalStep{EvalKind::Receiver, 0});
  }
  plan.span = expr.span;
  // For a pipe this covers the whole stage, a stage call's arguments included, whereas a plain
  // call records its callee alone.
  plan.callee_span = stage.span;
  plan.node = expr.id;
  return true;
}

}  // namespace

std::optional<CallPlan> lower_call_expr(const sx::Expr& expr, std::string_view source) {
  // The plan owns copies of the names it cut out, so it does not depend on `source` staying alive.
  CallPlan plan;
  if (!plan_call(expr, source, plan)) return std::nullopt;
  return plan;
}

void for_each_call_plan(const sx::Program& program, std::string_view source, const PlanSink& sink) {
  // One `Walk` serves all items, so its plan's lists grow to the largest call and are then reused.
  // An empty program never calls the sink.
  Walk w{source, sink, {}};
  for (const sx::Stmt& s : program.items) walk_stmt(s, w);
}

std::vector<CallPlan> collect_call_plans(const sx::Program& program, std::string_view source) {
  std::vector<CallPlan> out;
  // `push_back` copies here, which leaves the walk's own plan intact for the next call.
  for_each_call_plan(program, source, [&](const CallPlan& plan) { out.push_back(plan); });
  return out;
}

}  // namespace quarn::hir
