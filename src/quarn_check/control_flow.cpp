// Control-flow and function expressions: `if`, `loop` and the values its
// `break`s carry, `concurrent` blocks, the postfix `?`, ranges, lambdas and
// composition with `>>`.
// Alternative results are joined into one type; a branch that always ends in
// `return` contributes nothing to the join.
#include <algorithm>
#include <unordered_set>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/join.h"
#include "quarn_check/small_vec.h"
#include "quarn_check/subtype.h"
#include "quarn_diag/str_cat.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;

Type unit_type() { return Type::prim(PrimKind::Unit); }
Type int_type() { return Type::prim(PrimKind::Int); }

}  // namespace

namespace {

// What decides whether an expression diverges: its own shape (`base`) and
// the expressions that must all diverge with it.
struct DivergenceParts {
  bool base = false;
  SmallVec<const syntax::Expr*, 4> parts;
};

void block_parts(const syntax::Block& b, DivergenceParts& out) {
  if (b.tail)
    out.parts.push_back(&**b.tail);
  else if (b.stmts.empty() || !b.stmts.back().kind.is<syntax::StmtKind::Return>())
    out.base = false;
}

DivergenceParts divergence_parts(const syntax::Expr& e) {
  DivergenceParts out;
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) {
    out.base = true;
    out.parts.push_back(&*p->value);
  } else if (const auto* b = e.kind.get_if<ExprKind::Block>()) {
    out.base = true;
    block_parts(*b->value, out);
  } else if (const auto* i = e.kind.get_if<ExprKind::If>()) {
    out.base = i->else_branch.has_value();
    if (out.base) {
      block_parts(*i->then_block, out);
      out.parts.push_back(&**i->else_branch);
    }
  } else if (const auto* m = e.kind.get_if<ExprKind::Match>()) {
    out.base = !m->cases.empty();
    for (const syntax::CaseClause& c : m->cases)
      if (const auto* arm = c.body.get_if<syntax::CaseArmBody::Expr>()) out.parts.push_back(&arm->value);
  }
  if (!out.base) out.parts.resize_down(0);
  return out;
}

}  // namespace

// Whether an expression cannot finish normally because every path through
// it ends in `return`. Parts are answered before the whole, on an explicit
// stack, so long `else if` chains and deep nesting stay off the native stack.
bool ExprChecker::arm_diverges(const syntax::Expr& start) {
  if (auto it = diverges_.find(&start); it != diverges_.end()) return it->second;
  struct Pending {
    const syntax::Expr* e;
    DivergenceParts parts;
  };
  std::vector<Pending> work;
  work.push_back({&start, divergence_parts(start)});
  std::vector<size_t> pushed{0};  // parts of each entry already looked at
  while (!work.empty()) {
    Pending& top = work.back();
    size_t& k = pushed.back();
    bool waiting = false;
    while (k < top.parts.parts.size()) {
      const syntax::Expr* part = top.parts.parts[k++];
      if (diverges_.count(part)) continue;
      work.push_back({part, divergence_parts(*part)});
      pushed.push_back(0);
      waiting = true;
      break;
    }
    if (waiting) continue;
    const Pending& done = work.back();
    bool all = done.parts.base;
    for (const syntax::Expr* part : done.parts.parts.span()) all = all && diverges_.at(part);
    diverges_.emplace(done.e, all);
    work.pop_back();
    pushed.pop_back();
  }
  return diverges_.at(&start);
}

bool ExprChecker::block_diverges(const syntax::Block& b) {
  if (b.tail) return arm_diverges(**b.tail);
  return !b.stmts.empty() && b.stmts.back().kind.is<syntax::StmtKind::Return>();
}

namespace {

// Whether a bare `break` in `node` leaves the loop around it: loops and
// functions inside it have breaks of their own.
template <class Node>
bool breaks_out(const Node& node) {
  bool found = false;
  syntax::for_each_nearest<syntax::Stmt, syntax::Expr>(
      node, syntax::Overloaded{[&](const syntax::Stmt& s) {
                                 if (found) return;
                                 if (const auto* b = s.kind.get_if<syntax::StmtKind::Break>()) {
                                   found = !b->label;
                                   return;
                                 }
                                 if (s.kind.is<syntax::StmtKind::While>() || s.kind.is<syntax::StmtKind::Function>())
                                   return;
                                 found = breaks_out(s.kind);
                               },
                               [&](const syntax::Expr& e) {
                                 if (found || e.kind.is<ExprKind::For>() || e.kind.is<ExprKind::Loop>() ||
                                     e.kind.is<ExprKind::Lambda>())
                                   return;
                                 found = breaks_out(e.kind);
                               }});
  return found;
}

}  // namespace

// A statement after which nothing runs: a `return`, an expression every path
// of which returns, or `while true` that no `break` leaves.
bool ExprChecker::statement_diverges(const syntax::Stmt& s) {
  if (s.kind.is<syntax::StmtKind::Return>()) return true;
  if (const auto* e = s.kind.get_if<syntax::StmtKind::Expr>()) return arm_diverges(e->value);
  if (const auto* w = s.kind.get_if<syntax::StmtKind::While>()) {
    const syntax::Expr* cond = &w->cond;
    while (const auto* p = cond->kind.get_if<ExprKind::Paren>()) cond = &*p->value;
    const auto* lit = cond->kind.get_if<ExprKind::Bool>();
    return lit && lit->value && !breaks_out(*w->body);
  }
  return false;
}

Type ExprChecker::infer_if(const ExprKind::If& i, const syntax::Expr& e, std::optional<Type> expected,
                           bool value_wanted) {
  Type cond = infer(*i.cond);
  expect(cond, Type::prim(PrimKind::Bool), i.cond->span);
  bool saved_deferred = deferred_inference_;
  if (!expected) deferred_inference_ = true;
  std::vector<Type> branches;
  if (block_diverges(*i.then_block))
    check_block_bare(*i.then_block, false);
  else
    branches.push_back(check_block_with(*i.then_block, expected));
  if (!i.else_branch) {
    branches.push_back(unit_type());
  } else {
    const syntax::Expr& other = **i.else_branch;
    if (arm_diverges(other))
      infer(other);
    else
      branches.push_back(expected ? check_expr(other, *expected) : infer(other));
  }
  deferred_inference_ = saved_deferred;
  return join_branches(former, std::move(branches), expected, value_wanted, e.span);
}

Type ExprChecker::infer_loop(const ExprKind::Loop& l, const syntax::Expr& e, std::optional<Type> expected,
                             bool value_wanted) {
  LoopFrame frame;
  if (l.label) frame.label = text(l.label->span);
  frame.expected = expected;
  frame.yields_value = true;
  loops_.push_back(std::move(frame));
  push_scope();
  check_block_bare(*l.body, false);
  pop_scope();
  std::vector<Type> breaks = std::move(loops_.back().break_types);
  loops_.pop_back();
  if (breaks.empty()) return unit_type();
  return join_branches(former, std::move(breaks), expected, value_wanted, e.span);
}

void ExprChecker::check_break(const std::optional<syntax::Ident>& label, const std::optional<syntax::Expr>& value,
                              diag::Span span) {
  std::optional<size_t> target = resolve_loop_target(label, span, "break");
  if (target && exit_leaves_construct(Exit::Break, target, span)) target.reset();
  std::optional<Type> want = target ? loops_[*target].expected : std::nullopt;
  Type b = unit_type();
  if (value) b = want ? check_expr(*value, *want) : infer(*value);
  if (!target || !loops_[*target].yields_value) return;
  std::vector<Type>& seen = loops_[*target].break_types;
  if (!want && !seen.empty()) {
    Type earlier = seen.front().widen(), now = b.widen();
    if (!earlier.has_unknown() && !now.has_unknown() && !is_subtype(earlier, now) && !is_subtype(now, earlier))
      former.error(codes::BREAK_VALUE_MISMATCH,
                   "`break` values targeting this loop disagree — earlier `break` is `" + display(earlier) +
                       "`, this is `" + display(now) + "` (all break values must have the same type)",
                   span);
  }
  seen.push_back(b);
}

Type ExprChecker::infer_try(const syntax::Expr& operand, const syntax::Expr& e) {
  if (return_types_.empty())
    former.error(codes::TYPE,
                 default_depth_ > 0
                     ? "`?` returns the `Err` from the function it is in, and a record field's default is in none (it "
                       "runs where the record is built): take the `Result` apart here with `match` (`case Ok(v)`, "
                       "`case Err(e)`), give an `Option` a default with `??`, or compute the value in a function that "
                       "returns a `Result` and pass it for the field"
                     : "`?` returns the `Err` from the function it is in, and the top level of a module is in none: "
                       "take the `Result` apart here with `match` (`case Ok(v)`, `case Err(e)`), give an `Option` a "
                       "default with `??`, or move this code into a function that returns a `Result`",
                 e.span);
  // A `?` refused for leaving a `defer` or an arm is not judged again
  // against the function's result.
  const bool left = !return_types_.empty() && exit_leaves_construct(Exit::Try, std::nullopt, e.span);
  Type t = infer(operand);
  if (t.is_ctor(CtorKind::Result)) {
    Type ok = t.args()[0], err = t.args()[1];
    if (return_types_.empty() || left) return ok;
    if (!return_types_.back()) {
      // The `Err` this returns is one of the body's results.
      try_exits_.push_back({return_types_.size(), Type::ctor(CtorKind::Result, {fresh_var(), err}), e.span});
      return ok;
    }
    Type declared = *return_types_.back();
    if (declared.is_ctor(CtorKind::Result))
      expect(err, declared.args()[1], e.span);
    else if (!declared.has_unknown())
      former.error(codes::TYPE,
                   "`?` propagates an error, but the function returns `" + display(declared) +
                       "`, not a Result: take the `Result` apart here with `match` (`case Ok(v)`, `case Err(e)`), "
                       "or declare the function's result as a `Result`",
                   e.span);
    return ok;
  }
  if (t.is_ctor(CtorKind::Option))
    former.error(codes::TYPE,
                 "`?` takes a `Result`, found `" + display(t) +
                     "`: turn the option into one with `.okOr(error)?`, or match on `Some` and `None`",
                 e.span);
  else if (!t.has_unknown())
    former.error(codes::TYPE, "`?` requires a Result value, found `" + display(t) + "`", e.span);
  return Type::unknown();
}

void ExprChecker::settle_try_exits(size_t depth, std::vector<Type>& returns, std::string_view owner) {
  size_t first = try_exits_.size();
  while (first > 0 && try_exits_[first - 1].depth == depth) --first;
  if (first == try_exits_.size()) return;
  auto not_result = std::find_if(returns.begin(), returns.end(), [](Type t) {
    return !t.is_ctor(CtorKind::Result) && !t.has_unknown();
  });
  if (not_result == returns.end()) {
    for (size_t i = first; i < try_exits_.size(); ++i) returns.push_back(try_exits_[i].returned);
  } else {
    former.error(codes::TYPE,
                 diag::str_cat({"`?` returns the `Err` from this ", owner, ", but its result is `",
                                display(not_result->widen()), "`, not a `Result`: end the ", owner,
                                " in `Ok(…)`, or take the `Result` apart here with `match` (`case Ok(v)`, "
                                "`case Err(e)`)"}),
                 try_exits_[first].span);
  }
  try_exits_.resize(first);
}

bool ExprChecker::exit_leaves_construct(Exit exit, std::optional<size_t> loop, diag::Span span) {
  if (barriers_.empty()) return false;
  const ExitBarrier& b = barriers_.back();
  // A lambda inside the construct is a body of its own.
  if (b.returns != return_types_.size()) return false;
  bool is_loop_exit = exit == Exit::Break || exit == Exit::Continue;
  if (is_loop_exit && (!loop || *loop >= b.loops)) return false;
  std::string_view kw = exit == Exit::Return ? "`return`"
                        : exit == Exit::Try  ? "`?`"
                        : exit == Exit::Break ? "`break`"
                                              : "`continue`";
  std::string msg;
  if (b.deferred)
    msg = diag::str_cat({kw, " cannot leave a `defer`: the deferred action runs after its scope has ended — ",
                         exit == Exit::Try ? std::string_view("take the `Result` apart inside the `defer` with `match` "
                                                              "(`case Ok(v)`, `case Err(e)`)")
                                           : std::string_view("move it out of the `defer`")});
  else
    msg = diag::str_cat({kw, " cannot leave a `concurrent` arm: the arm runs as a task of its own — ",
                         exit == Exit::Try
                             ? std::string_view("let the arm give the `Result` and apply `?` to its field after the block")
                             : std::string_view("give the arm a value and act on it after the block")});
  former.error(codes::TYPE, msg, span);
  return true;
}

void ExprChecker::check_defer(const syntax::Expr& deferred) {
  barriers_.push_back({true, return_types_.size(), loops_.size()});
  infer(deferred);
  barriers_.pop_back();
}

Type ExprChecker::infer_range(const ExprKind::Range& r) {
  for (const syntax::Expr* end : {&*r.lo, &*r.hi}) {
    Type t = infer(*end).widen();
    if (!may_be_subtype(t, int_type()))
      former.error(codes::TYPE, "range endpoints are `int` in v5.2, found `" + display(t) + "`", end->span);
  }
  if (r.step) {
    const syntax::Expr& step = **r.step;
    Type s = infer(step).widen();
    if (!may_be_subtype(s, int_type()))
      former.error(codes::TYPE, "a range step is `int`, found `" + display(s) + "`", step.span);
    if (const_int(step) == 0) former.error(codes::TYPE, "the range step must not be zero (§10)", step.span);
  }
  return Type::ctor(CtorKind::Range, {int_type()});
}

// The result type of a lambda's body. Unless an expected function type
// knows its result (`expected_result`), a literal result widens as a join's
// does, so `() => "start"` is a `() -> string` and a table of such lambdas
// has one callable element type.
Type ExprChecker::lambda_body_type(const syntax::Expr& body, std::optional<Type> expected_result) {
  return_types_.emplace_back();
  collected_returns_.emplace_back();
  std::vector<LoopFrame> saved_loops = std::move(loops_);
  loops_.clear();
  bool saved_deferred = std::exchange(deferred_inference_, true);
  Type t = nested_lambda_type(body, expected_result);
  deferred_inference_ = saved_deferred;
  loops_ = std::move(saved_loops);
  std::vector<Type> returns = std::move(collected_returns_.back());
  collected_returns_.pop_back();
  const size_t depth = return_types_.size();
  return_types_.pop_back();
  bool returned = !returns.empty();
  if (!returned || !arm_diverges(body)) returns.push_back(t);
  settle_try_exits(depth, returns, "lambda");
  if (returns.size() == 1 && !returned)
    return expected_result && !expected_result->has_var() ? t : t.widen();
  return join_branches(former, std::move(returns), expected_result, false, body.span);
}

// The type of a lambda's body. A body that is itself a lambda, or a block
// that ends in one (`() => (x) => …`, `() => { …; (x) => … }`), meets the
// expected result as a lambda meets its expected type: its parameters take
// their types from it, and a literal result it asks for is kept.
Type ExprChecker::nested_lambda_type(const syntax::Expr& body, std::optional<Type> expected_result) {
  if (!expected_result || !expected_result->is(Kind::Fn)) return infer(body);
  const syntax::Expr* inner = &body;
  while (const auto* p = inner->kind.get_if<ExprKind::Paren>()) inner = &*p->value;
  if (const auto* b = inner->kind.get_if<ExprKind::Block>()) {
    value_wanted_ = false;
    Type t = check_block(*b->value, false, std::nullopt, expected_result);
    record_typed_node(TypedNodeKind::Expression, inner->id, inner->span, t);
    if (inner != &body) record_typed_node(TypedNodeKind::Expression, body.id, body.span, t);
    return t;
  }
  const auto* l = inner->kind.get_if<ExprKind::Lambda>();
  if (!l) return infer(body);
  std::span<const Type> given = expected_parameters(*l, *expected_result, inner->span);
  value_wanted_ = false;
  Type t = lambda_type(*l, given, inner->id, expected_result->result());
  // A count that differs is reported: the lambda is not compared again.
  if (miscounts(*l, *expected_result)) t = Type::unknown();
  record_typed_node(TypedNodeKind::Expression, inner->id, inner->span, t);
  if (inner != &body) record_typed_node(TypedNodeKind::Expression, body.id, body.span, t);
  return t;
}

// Parameter types: the annotation when written, else the expected type's
// parameter at the same position when `given` holds them, else `?`.
Type ExprChecker::lambda_type(const ExprKind::Lambda& l, std::span<const Type> given, syntax::NodeId node,
                              std::optional<Type> expected_result) {
  const uint32_t first_parameter = declared_by(node);
  CaptureGuard reads(*this, Capture::Closure);
  push_scope();
  std::vector<Type> params;
  params.reserve(l.params.size());
  TypeEnv env = type_envs_.back();
  for (size_t i = 0; i < l.params.size(); ++i) {
    const syntax::LambdaParam& p = l.params[i];
    Type t = p.ty ? former.form(*p.ty, env) : i < given.size() ? given[i] : Type::unknown();
    std::string name = text(p.name.span);
    record_typed_local(name, p.name.span, t,
                       first_parameter == resolve::kNoFact ? first_parameter : first_parameter + static_cast<uint32_t>(i));
    bind(name, t);
    params.push_back(t);
  }
  // The body runs when the lambda is called: inside a record-field
  // default that is after the default, out of reach of private bindings.
  const uint32_t outer_default = std::exchange(default_depth_, 0);
  Type body = lambda_body_type(*l.body, expected_result);
  default_depth_ = outer_default;
  pop_scope();
  return Type::fn(params, std::nullopt, body);
}

// The parameter types a lambda takes from the function type expected of
// it: none when the counts differ, which is reported unless the expected
// type is variadic.
std::span<const Type> ExprChecker::expected_parameters(const ExprKind::Lambda& l, Type expected, diag::Span span) {
  if (!expected.is(Kind::Fn)) return {};
  size_t n = expected.params().size();
  if (l.params.size() == n) return expected.params();
  if (!expected.rest())
    former.error(codes::ARITY,
                 "this lambda takes " + std::to_string(l.params.size()) + " parameter(s), but a function taking " +
                     std::to_string(n) + " is expected",
                 span);
  return {};
}

// Whether the lambda takes another count of parameters than the function
// type expected of it, which `expected_parameters` reports.
bool ExprChecker::miscounts(const ExprKind::Lambda& l, Type expected) {
  return expected.is(Kind::Fn) && !expected.rest() && l.params.size() != expected.params().size();
}

Type ExprChecker::check_lambda(const ExprKind::Lambda& l, Type expected, const syntax::Expr& e) {
  std::span<const Type> given = expected_parameters(l, expected, e.span);
  const bool miscounted = miscounts(l, expected);
  value_wanted_ = false;
  std::optional<Type> expected_result;
  if (expected.is(Kind::Fn)) expected_result = expected.result();
  Type t = lambda_type(l, given, e.id, expected_result);
  // The count is what differs, and it is reported: the body is still checked.
  if (miscounted) return Type::unknown();
  expect(t, expected, e.span);
  return t;
}

Type ExprChecker::infer_compose(const ExprKind::Compose& c, std::optional<Type> expected) {
  // A generic side is instantiated from the other side and the expected
  // function: the left one's result feeds the right one's parameter.
  const std::optional<Type> want = expected && expected->is(Kind::Fn) ? expected : std::nullopt;
  const Type open = Type::unknown();
  auto side = [&](const syntax::Expr& e, Type hint) {
    if (!names_generic_value(e)) return infer(e);
    Type t = infer_inner(e, hint);
    record_typed_node(TypedNodeKind::Expression, e.id, e.span, t);
    return t;
  };
  auto lone_param = [](Type fn) -> std::optional<Type> {
    if (fn.is(Kind::Fn) && !fn.rest() && fn.params().size() == 1) return fn.params()[0];
    return std::nullopt;
  };
  Type f, g;
  std::optional<Type> in;
  if (want && want->params().size() == 1 && !want->rest()) in = want->params()[0];
  Type out = want ? want->result() : open;
  if (names_generic_value(*c.lhs) && !names_generic_value(*c.rhs)) {
    g = infer(*c.rhs);
    const Type from[] = {in.value_or(open)};
    f = side(*c.lhs, Type::fn(from, std::nullopt, lone_param(g).value_or(open)));
  } else {
    f = infer(*c.lhs);
    Type fed = f.is(Kind::Fn) ? f.result() : open;
    const Type from[] = {fed};
    g = side(*c.rhs, Type::fn(from, std::nullopt, out));
  }
  if (f.has_unknown() || g.has_unknown()) return Type::unknown();
  for (auto [t, side] : {std::pair{f, &*c.lhs}, std::pair{g, &*c.rhs}})
    if (!t.is(Kind::Fn)) {
      former.error(codes::NOT_CALLABLE, "`" + display(t) + "` is not callable", side->span);
      return Type::unknown();
    }
  auto unary = [](Type fn) { return !fn.rest() && fn.params().size() == 1; };
  if (!unary(f)) former.error(codes::ARITY, "the left side of `>>` takes exactly one argument (§11)", c.lhs->span);
  if (!unary(g))
    former.error(codes::ARITY, "the right side of `>>` takes exactly one argument (§11)", c.rhs->span);
  else
    expect(f.result(), g.params()[0], c.rhs->span);
  return Type::fn(f.params(), f.rest(), g.result());
}

Type ExprChecker::infer_concurrent(const ExprKind::Concurrent& c, std::optional<Type> expected) {
  if (c.timeout) infer(**c.timeout);
  std::vector<std::pair<std::string_view, Type>> arms;
  arms.reserve(c.arms.size());
  std::unordered_set<std::string_view> seen;
  for (const syntax::ConcurrentArm& arm : c.arms) {
    std::string_view name = former.text(arm.name.span);
    // A repeated arm is reported and still kept: the record then holds the
    // field twice.
    if (!seen.insert(name).second)
      former.error(codes::REDECLARE, "duplicate concurrent arm `" + std::string(name) + "`", arm.name.span);
    std::optional<Type> want;
    if (expected && expected->is(Kind::Record)) want = record_field(*expected, name);
    barriers_.push_back({false, return_types_.size(), loops_.size()});
    Type t = want ? check_expr(arm.value, *want) : infer(arm.value).widen();
    barriers_.pop_back();
    // An arm that ends in `return` was refused above and has no value.
    arms.emplace_back(name, arm_diverges(arm.value) ? Type::unknown() : t);
  }
  Type r = sorted_record(arms);
  if (c.else_block) {
    if (block_diverges(**c.else_block) || r.has_unknown())
      check_block_bare(**c.else_block, false);
    else
      check_block_with(**c.else_block, r);
  }
  return r.has_unknown() ? Type::unknown() : r;
}

}  // namespace quarn::check
