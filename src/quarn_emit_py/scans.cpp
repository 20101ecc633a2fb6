// The read-only walks of scans.h. Every walk visits code in one order (the
// children of an expression in source order through the generated child
// walk, statements by the table in `each_stmt_child`), enters no lambda and
// no nested function body, and finds no code in patterns or types; a walk
// writes by hand only the nodes where its own rule differs. Like every walk
// of the tree they recurse along its nesting, on the toolchain's large stack.
#include "quarn_emit_py/scans.h"

#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/receiver_shapes.h"

#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// The children of a statement that hold code, in source order: expressions
// and blocks. Declarations and `continue` hold none.
template <class F>
void each_stmt_child(const syntax::Stmt& s, F& f) {
  using T = StmtKind::Tag;
  switch (s.kind.tag()) {
    case T::Export: return f(*s.kind.get<StmtKind::Export>().value);
    case T::Let: return f(s.kind.get<StmtKind::Let>().value);
    case T::Const: return f(s.kind.get<StmtKind::Const>().value);
    case T::Assign: {
      const auto& a = s.kind.get<StmtKind::Assign>();
      f(a.target);
      return f(a.value);
    }
    case T::Return:
      if (const auto& v = s.kind.get<StmtKind::Return>().value) f(*v);
      return;
    case T::Break:
      if (const auto& v = s.kind.get<StmtKind::Break>().value) f(*v);
      return;
    case T::Defer: return f(s.kind.get<StmtKind::Defer>().value);
    case T::Expr: return f(s.kind.get<StmtKind::Expr>().value);
    case T::Using: {
      const auto& u = s.kind.get<StmtKind::Using>();
      f(u.value);
      return f(*u.body);
    }
    case T::While: {
      const auto& w = s.kind.get<StmtKind::While>();
      f(w.cond);
      return f(*w.body);
    }
    default: return;
  }
}

// The expression children of an expression, blocks handed over whole;
// a lambda has none here.
template <class F>
void each_expr_child(const syntax::Expr& e, F& f) {
  if (e.kind.is<ExprKind::Lambda>()) return;
  struct Step {
    F& f;
    void operator()(const syntax::Expr& x) { f(x); }
    void operator()(const syntax::Block& b) { f(b); }
    void operator()(const syntax::Stmt& s) { f(s); }
    void operator()(const syntax::Pattern&) {}
    void operator()(const syntax::Type&) {}
  } step{f};
  syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Stmt, syntax::Pattern, syntax::Type>(e, step);
}

// A walk that stops at the first node its test accepts.
template <class Test>
struct FirstHit {
  Test test;
  bool skip_lambdas = false;
  bool found = false;

  void operator()(const syntax::Expr& e) {
    if (found || (skip_lambdas && e.kind.is<ExprKind::Lambda>())) return;
    if (test(e)) {
      found = true;
      return;
    }
    each_expr_child(e, *this);
  }
  void operator()(const syntax::Stmt& s) {
    if (!found) each_stmt_child(s, *this);
  }
  void operator()(const syntax::Block& b) {
    for (const syntax::Stmt& s : b.stmts) (*this)(s);
    if (b.tail) (*this)(**b.tail);
  }
};
template <class Test>
FirstHit(Test) -> FirstHit<Test>;
template <class Test>
FirstHit(Test, bool) -> FirstHit<Test>;

bool is_try(const syntax::Expr& e) { return e.kind.is<ExprKind::Try>(); }

// The walk of the two collectors below: frames for the names the walked
// code binds, each block, `for` and comprehension in a frame of its own;
// `Rule` adds names at assignments and calls.
template <class Rule>
struct FramedWalk {
  const Ctx& ctx;
  NestedForwardScope& frames;
  TextSet& names;
  Rule rule;

  void block(const syntax::Block& b) {
    frames.push();
    for (const syntax::Stmt& s : b.stmts) stmt(s);
    if (b.tail) expr(**b.tail);
    frames.pop();
  }
  void stmt(const syntax::Stmt& s) {
    using T = StmtKind::Tag;
    switch (s.kind.tag()) {
      case T::Export: return stmt(*s.kind.get<StmtKind::Export>().value);
      case T::Function: return frames.add_function(std::string(ctx.text(s.kind.get<StmtKind::Function>().value.name.span)));
      case T::Let: {
        const auto& let = s.kind.get<StmtKind::Let>();
        expr(let.value);
        return frames.insert_pattern(let.pattern, ctx);
      }
      case T::Const: {
        const auto& c = s.kind.get<StmtKind::Const>();
        expr(c.value);
        return frames.bind(std::string(ctx.text(c.name.span)));
      }
      case T::Assign: {
        const auto& a = s.kind.get<StmtKind::Assign>();
        rule.assignment(a.target, *this);
        expr(a.target);
        return expr(a.value);
      }
      case T::Using: {
        const auto& u = s.kind.get<StmtKind::Using>();
        expr(u.value);
        frames.push();
        frames.bind(std::string(ctx.text(u.name.span)));
        block(*u.body);
        return frames.pop();
      }
      case T::While: {
        const auto& w = s.kind.get<StmtKind::While>();
        expr(w.cond);
        return block(*w.body);
      }
      default: {
        auto step = [this](const auto& child) { visit(child); };
        each_stmt_child(s, step);
      }
    }
  }
  void visit(const syntax::Expr& e) { expr(e); }
  void visit(const syntax::Block& b) { block(b); }
  void visit(const syntax::Stmt& s) { stmt(s); }

  void expr(const syntax::Expr& e) {
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::Lambda: return;
      case T::Match: {
        const auto& m = e.kind.get<ExprKind::Match>();
        expr(*m.scrutinee);
        for (const syntax::CaseClause& c : m.cases) {
          frames.push();
          if (Rule::kArmFrames) frames.insert_pattern(c.pattern, ctx);
          if (c.guard) expr(*c.guard);
          if (const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>())
            expr(body->value);
          else if (const auto& v = c.body.get<syntax::CaseArmBody::Return>().value)
            expr(*v);
          frames.pop();
        }
        return;
      }
      case T::For: {
        const auto& f = e.kind.get<ExprKind::For>();
        expr(*f.iter);
        frames.push();
        frames.insert_pattern(f.pattern, ctx);
        block(*f.body);
        return frames.pop();
      }
      case T::Comprehension: {
        const auto& c = e.kind.get<ExprKind::Comprehension>();
        frames.push();
        for (const syntax::CompClause& clause : c.clauses) {
          if (const auto* f = clause.get_if<syntax::CompClause::For>()) {
            expr(*f->iter);
            frames.insert_pattern(f->pattern, ctx);
          } else {
            expr(*clause.get<syntax::CompClause::If>().value);
          }
        }
        if (const auto* entry = c.body.get_if<syntax::CompBody::Entry>()) {
          expr(*entry->key);
          expr(*entry->value);
        } else {
          expr(*c.body.get<syntax::CompBody::Elem>().value);
        }
        return frames.pop();
      }
      case T::Call: rule.call(e.kind.get<ExprKind::Call>(), *this); break;
      default: break;
    }
    auto step = [this](const auto& child) { visit(child); };
    each_expr_child(e, step);
  }
};

// The innermost scope of the context binding `name`, or none.
std::optional<size_t> binding_scope(const Ctx& ctx, std::string_view name) {
  for (size_t i = ctx.scopes.size(); i-- > 0;)
    if (ctx.scopes[i].find(name) != ctx.scopes[i].end()) return i;
  return std::nullopt;
}

// A match arm's pattern names hide outer ones for this rule.
struct NonlocalRule {
  static constexpr bool kArmFrames = true;
  template <class W>
  void assignment(const syntax::Expr& target, W& w) {
    const syntax::Expr& t = strip_parens(target);
    if (!t.kind.is<ExprKind::Ident>()) return;
    const std::string_view name = w.ctx.text(t.span);
    if (w.frames.contains(name)) return;
    const std::optional<size_t> at = binding_scope(w.ctx, name);
    if (!at || *at == 0) return;
    const BindingInfo& b = w.ctx.scopes[*at].find(name)->second;
    w.names.insert(b.py_name ? *b.py_name : mangle(name));
  }
  template <class W>
  void call(const syntax::ExprKind::Call&, W&) {}
};

// Match arms are walked without frames of their own here.
struct MutatedRootsRule {
  static constexpr bool kArmFrames = false;
  template <class W>
  void assignment(const syntax::Expr& target, W& w) {
    const syntax::Expr* at = &target;
    while (true) {
      if (const auto* p = at->kind.get_if<ExprKind::Paren>()) at = p->value.get();
      else if (const auto* m = at->kind.get_if<ExprKind::Member>()) at = m->object.get();
      else if (const auto* i = at->kind.get_if<ExprKind::Index>()) at = i->object.get();
      else if (const auto* o = at->kind.get_if<ExprKind::OptionalAccess>()) at = o->object.get();
      else break;
    }
    if (!at->kind.is<ExprKind::Ident>()) return;
    const std::string_view name = w.ctx.text(at->span);
    if (w.frames.contains(name)) return;
    const BindingInfo* b = w.ctx.innermost_binding(name);
    if (b && b->mutable_) w.names.emplace(name);
  }
  template <class W>
  void call(const syntax::ExprKind::Call& c, W& w) {
    if (std::optional<std::string> root = array_mutation_root_for_call(*c.callee, w.ctx))
      if (!w.frames.contains(*root)) w.names.insert(std::move(*root));
  }
};

}  // namespace

// ---- names bound by patterns and statements

void collect_pattern_binding_names(const syntax::Pattern& p, const Ctx& ctx, TextSet& names) {
  using syntax::PatternKind;
  using T = PatternKind::Tag;
  switch (p.kind.tag()) {
    case T::Or:
      for (const syntax::Pattern& alt : p.kind.get<PatternKind::Or>().value)
        collect_pattern_binding_names(alt, ctx, names);
      return;
    case T::Wildcard:
    case T::Literal:
    case T::Range: return;
    case T::Binding: names.emplace(ctx.text(p.kind.get<PatternKind::Binding>().value.span)); return;
    case T::Typed: names.emplace(ctx.text(p.kind.get<PatternKind::Typed>().name.span)); return;
    case T::Constructor:
      for (const syntax::Pattern& arg : p.kind.get<PatternKind::Constructor>().args)
        collect_pattern_binding_names(arg, ctx, names);
      return;
    case T::List:
      for (const syntax::ListPatternElem& el : p.kind.get<PatternKind::List>().value) {
        if (const auto* sub = el.get_if<syntax::ListPatternElem::Pattern>())
          collect_pattern_binding_names(sub->value, ctx, names);
        else if (const auto& rest = el.get<syntax::ListPatternElem::Rest>().value)
          collect_pattern_binding_names(*rest, ctx, names);
      }
      return;
    case T::Record:
    case T::NominalRecord: {
      const auto& fields = p.kind.is<PatternKind::Record>() ? p.kind.get<PatternKind::Record>().value
                                                            : p.kind.get<PatternKind::NominalRecord>().fields;
      for (const syntax::RecordPatternField& f : fields) {
        if (f.pattern)
          collect_pattern_binding_names(*f.pattern, ctx, names);
        else
          names.emplace(ctx.text(f.name.span));
      }
      return;
    }
  }
}

void collect_stmt_binding_names(const syntax::Stmt& s, const Ctx& ctx, TextSet& names) {
  const syntax::Stmt* at = &s;
  while (const auto* ex = at->kind.get_if<StmtKind::Export>()) at = ex->value.get();
  if (const auto* f = at->kind.get_if<StmtKind::Function>())
    names.emplace(ctx.text(f->value.name.span));
  else if (const auto* let = at->kind.get_if<StmtKind::Let>())
    collect_pattern_binding_names(let->pattern, ctx, names);
  else if (const auto* c = at->kind.get_if<StmtKind::Const>())
    names.emplace(ctx.text(c->name.span));
}

void NestedForwardScope::insert_pattern(const syntax::Pattern& p, const Ctx& ctx) {
  if (!frames.empty()) collect_pattern_binding_names(p, ctx, frames.back().bound);
}

bool NestedForwardScope::contains(std::string_view name) const {
  for (size_t i = frames.size(); i-- > 0;)
    if (frames[i].bound.contains(name) || frames[i].functions.contains(name)) return true;
  return false;
}

// ---- `?`

bool expr_has_try_expr(const syntax::Expr& e) {
  FirstHit scan{is_try};
  scan(e);
  return scan.found;
}

bool expr_has_try_outside_lambdas(const syntax::Expr& e) {
  FirstHit scan{is_try, true};
  scan(e);
  return scan.found;
}

bool stmt_has_try_expr(const syntax::Stmt& s) {
  FirstHit scan{is_try};
  scan(s);
  return scan.found;
}

bool block_has_try_expr(const syntax::Block& b) {
  FirstHit scan{is_try};
  scan(b);
  return scan.found;
}

// ---- closures and deferred actions

namespace {

// A walk that stops at the first expression or statement its tests accept;
// it enters no lambda and no nested function.
template <class ExprTest, class StmtTest>
struct FirstNode {
  ExprTest expr_test;
  StmtTest stmt_test;
  bool found = false;

  void operator()(const syntax::Expr& e) {
    if (found) return;
    if (expr_test(e)) {
      found = true;
      return;
    }
    each_expr_child(e, *this);
  }
  void operator()(const syntax::Stmt& s) {
    if (found) return;
    if (stmt_test(s)) {
      found = true;
      return;
    }
    each_stmt_child(s, *this);
  }
  void operator()(const syntax::Block& b) {
    for (const syntax::Stmt& s : b.stmts) (*this)(s);
    if (b.tail) (*this)(**b.tail);
  }
};
template <class ExprTest, class StmtTest>
FirstNode(ExprTest, StmtTest) -> FirstNode<ExprTest, StmtTest>;

}  // namespace

bool block_makes_closures(const syntax::Block& b) {
  FirstNode scan{[](const syntax::Expr& e) { return e.kind.is<ExprKind::Lambda>(); },
                 [](const syntax::Stmt& s) { return s.kind.is<StmtKind::Function>(); }};
  scan(b);
  return scan.found;
}

bool expr_may_call(const syntax::Expr& e) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Int:
    case T::Float:
    case T::Bool:
    case T::Null:
    case T::Unit:
    case T::Ident:
    case T::Paren:
    case T::Unary:
    case T::Binary:
    case T::Member:
    case T::OptionalAccess:
    case T::Index:
    case T::Array:
    case T::Range:
    case T::If: break;
    case T::String:
      if (e.kind.get<ExprKind::String>().value.tag) return true;
      break;
    default: return true;
  }
  bool may = false;
  syntax::for_each_nearest<syntax::Expr, syntax::Stmt>(
      e, syntax::Overloaded{[&](const syntax::Expr& c) { may = may || expr_may_call(c); },
                            [&](const syntax::Stmt&) { may = true; }});
  return may;
}

bool expr_registers_deferred_actions(const syntax::Expr& e) {
  FirstNode scan{[](const syntax::Expr&) { return false; },
                 [](const syntax::Stmt& s) { return s.kind.is<StmtKind::Defer>() || s.kind.is<StmtKind::Using>(); }};
  scan(e);
  return scan.found;
}

// ---- nonlocal names

void collect_nonlocal_assignments_in_expr(const syntax::Expr& e, const Ctx& ctx, NestedForwardScope& frames,
                                          TextSet& names) {
  FramedWalk<NonlocalRule>{ctx, frames, names, {}}.expr(e);
}

void collect_nonlocal_assignments_in_block(const syntax::Block& b, const Ctx& ctx, NestedForwardScope& frames,
                                           TextSet& names) {
  FramedWalk<NonlocalRule>{ctx, frames, names, {}}.block(b);
}

void emit_nonlocal_declarations(const TextSet& py_names, int indent, PyOut& out) {
  if (py_names.empty()) return;
  out.indent(indent);
  out.plain("nonlocal ");
  bool first = true;
  for (const std::string& name : py_names) {
    if (!first) out.plain(", ");
    first = false;
    out.plain(name);
  }
  out.plain("\n");
}

// ---- mutated outer roots

void collect_mutated_outer_roots_in_expr(const syntax::Expr& e, const Ctx& ctx, NestedForwardScope& frames,
                                         TextSet& names) {
  FramedWalk<MutatedRootsRule>{ctx, frames, names, {}}.expr(e);
}

void collect_mutated_outer_roots_in_stmt(const syntax::Stmt& s, const Ctx& ctx, NestedForwardScope& frames,
                                         TextSet& names) {
  FramedWalk<MutatedRootsRule>{ctx, frames, names, {}}.stmt(s);
}

void collect_mutated_outer_roots_in_block(const syntax::Block& b, const Ctx& ctx, NestedForwardScope& frames,
                                          TextSet& names) {
  FramedWalk<MutatedRootsRule>{ctx, frames, names, {}}.block(b);
}

std::optional<std::string> mutation_root_name(const syntax::Expr& e, const Ctx& ctx) {
  const syntax::Expr* at = &e;
  while (true) {
    if (const auto* p = at->kind.get_if<ExprKind::Paren>()) at = p->value.get();
    else if (const auto* m = at->kind.get_if<ExprKind::Member>()) at = m->object.get();
    else if (const auto* i = at->kind.get_if<ExprKind::Index>()) at = i->object.get();
    else break;
  }
  if (!at->kind.is<ExprKind::Ident>()) return std::nullopt;
  return std::string(ctx.text(at->span));
}

std::optional<std::string> array_mutation_root_for_call(const syntax::Expr& callee, const Ctx& ctx) {
  const auto* m = strip_parens(callee).kind.get_if<ExprKind::Member>();
  if (!m) return std::nullopt;
  const std::string_view method = ctx.text(m->field.span);
  bool in_place = false;
  for (std::string_view name : {"pop", "push", "sort", "clear", "insert", "retain", "sortBy", "reverse", "removeAt"})
    in_place = in_place || method == name;
  if (!in_place) return std::nullopt;
  const syntax::Expr& receiver = strip_parens(*m->object);
  if (!receiver.kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view name = ctx.text(receiver.span);
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b || !b->mutable_ || !b->is_array) return std::nullopt;
  return std::string(name);
}

std::optional<std::pair<std::string, uint64_t>> static_array_index_assignment_target(const syntax::Expr& target,
                                                                                     const Ctx& ctx) {
  const auto* i = strip_parens(target).kind.get_if<ExprKind::Index>();
  if (!i) return std::nullopt;
  const syntax::Expr& object = strip_parens(*i->object);
  if (!object.kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::optional<uint64_t> index = ctx.static_usize_index(*i->index);
  if (!index) return std::nullopt;
  return std::pair{std::string(ctx.text(object.span)), *index};
}

// ---- cooperative calls

bool binding_metadata_usable(std::string_view name, const BindingInfo& b, const Ctx& ctx) {
  if (!b.mutable_) return true;
  if (ctx.binding_outside_body(name)) return false;
  for (const TextSet& roots : ctx.concurrent_mutation_roots)
    if (roots.contains(name)) return false;
  return ctx.conditional_depth == 0 || b.metadata_from_namespace_member;
}

std::optional<CoopTarget> binding_cooperative_callback_target(std::string_view name, diag::Span span,
                                                              const Ctx& ctx) {
  const BindingInfo* b = ctx.innermost_binding(name);
  if (!b || !binding_metadata_usable(name, *b, ctx) || !b->cooperative_callback_target) return std::nullopt;
  std::string text = b->forward_declared ? ctx.forward_function_value_py(name, *b->cooperative_callback_target, span)
                                         : *b->cooperative_callback_target;
  return CoopTarget{std::move(text), b->cooperative_target_flag};
}

namespace {

// Whether calling `callee_in` by name calls a cooperative function.
bool is_cooperative_callee(const syntax::Expr& callee_in, const Ctx& ctx) {
  const syntax::Expr& callee = strip_parens(callee_in);
  if (!callee.kind.is<ExprKind::Ident>()) return false;
  const std::string_view name = ctx.text(callee.span);
  if (binding_cooperative_callback_target(name, callee.span, ctx)) return true;
  if (ctx.binding_is_bound(name)) return false;
  auto it = ctx.functions.find(name);
  return it != ctx.functions.end() && it->second.cooperative_py_name.has_value();
}

// A cooperative call, or a pipe stage that names a cooperative function
// without calling it (`x |> f` calls `f`).
bool is_cooperative_known_call_or_stage(const syntax::Expr& x, const Ctx& ctx) {
  if (const auto* call = x.kind.get_if<ExprKind::Call>()) return is_cooperative_known_call(*call, ctx);
  const auto* pipe = x.kind.get_if<ExprKind::Pipe>();
  const auto* stage = pipe ? pipe->rhs.get_if<syntax::PipeRhs::Expr>() : nullptr;
  return stage && is_cooperative_callee(*stage->value, ctx);
}

}  // namespace

bool is_cooperative_known_call(const syntax::ExprKind::Call& call, const Ctx& ctx) {
  return is_cooperative_callee(*call.callee, ctx);
}

bool expr_contains_cooperative_known_call(const syntax::Expr& e, const Ctx& ctx) {
  FirstHit scan{[&ctx](const syntax::Expr& x) { return is_cooperative_known_call_or_stage(x, ctx); }};
  scan(e);
  return scan.found;
}

bool stmt_contains_cooperative_known_call(const syntax::Stmt& s, const Ctx& ctx) {
  FirstHit scan{[&ctx](const syntax::Expr& x) { return is_cooperative_known_call_or_stage(x, ctx); }};
  scan(s);
  return scan.found;
}

bool block_contains_cooperative_known_call(const syntax::Block& b, const Ctx& ctx) {
  for (const syntax::Stmt& s : b.stmts)
    if (stmt_contains_cooperative_known_call(s, ctx)) return true;
  return b.tail && expr_contains_cooperative_known_call(**b.tail, ctx);
}

bool comp_body_contains_cooperative_known_call(const syntax::CompBody& body, const Ctx& ctx) {
  if (const auto* entry = body.get_if<syntax::CompBody::Entry>())
    return expr_contains_cooperative_known_call(*entry->key, ctx) ||
           expr_contains_cooperative_known_call(*entry->value, ctx);
  return expr_contains_cooperative_known_call(*body.get<syntax::CompBody::Elem>().value, ctx);
}

// ---- optional-receiver callbacks

OptShape optional_receiver_inner_shape(const syntax::Expr& receiver, const Ctx& ctx) {
  const syntax::Expr& r = strip_parens(receiver);
  if (r.kind.is<ExprKind::Ident>()) {
    const BindingInfo* b = ctx.innermost_binding(ctx.text(r.span));
    return b ? b->option_inner_shape : std::nullopt;
  }
  if (r.kind.is<ExprKind::Call>()) return option_inner_shape_from_value(r, ctx);
  if (const auto* i = r.kind.get_if<ExprKind::Index>()) {
    const syntax::Expr& object = strip_parens(*i->object);
    if (!object.kind.is<ExprKind::Ident>()) return std::nullopt;
    const BindingInfo* b = ctx.innermost_binding(ctx.text(object.span));
    if (!b || b->mutable_ || b->metadata_from_namespace_member) return std::nullopt;
    return b->array_element_option_inner_shape;
  }
  return std::nullopt;
}

namespace {

// Finds a call for which `hit` holds, outside lambdas and the statements of
// blocks.
struct OptionalHofScan {
  const Ctx& ctx;
  bool (*hit)(const syntax::ExprKind::Call&, const Ctx&);
  bool found = false;

  void operator()(const syntax::Expr& e) {
    if (found) return;
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::For:
      case T::Loop:
      case T::Concurrent:
      case T::Lambda: return;
      case T::Block: {
        const syntax::Block& b = *e.kind.get<ExprKind::Block>().value;
        if (b.tail) (*this)(**b.tail);
        return;
      }
      case T::If: {
        const auto& i = e.kind.get<ExprKind::If>();
        (*this)(*i.cond);
        if (i.then_block->tail) (*this)(**i.then_block->tail);
        if (i.else_branch) (*this)(**i.else_branch);
        return;
      }
      case T::Call:
        if (hit(e.kind.get<ExprKind::Call>(), ctx)) {
          found = true;
          return;
        }
        break;
      default: break;
    }
    each_expr_child(e, *this);
  }
  // Statements of blocks are not looked at; blocks come only through the
  // cases above.
  void operator()(const syntax::Stmt&) {}
  void operator()(const syntax::Block&) {}
};

}  // namespace

bool callee_is_cooperative_optional_receiver_hof(const syntax::Expr& callee, const Ctx& ctx) {
  const auto* o = strip_parens(callee).kind.get_if<ExprKind::OptionalAccess>();
  if (!o) return false;
  const OptShape inner = optional_receiver_inner_shape(*o->object, ctx);
  if (!inner) return false;
  const std::string_view m = ctx.text(o->field.span);
  using S = ReceiverShape;
  const S s = *inner;
  if (m == "map") return s == S::Array || s == S::Option || s == S::Result;
  if (m == "filter") return s == S::Array || s == S::Map;
  if (m == "reduce" || m == "sortBy" || m == "retain" || m == "sortedBy") return s == S::Array;
  if (m == "update" || m == "mapValues") return s == S::Map;
  if (m == "flatMap") return s == S::Option || s == S::Result;
  if (m == "okOrElse") return s == S::Option;
  return false;
}

bool expr_contains_cooperative_optional_receiver_hof(const syntax::Expr& e, const Ctx& ctx) {
  if (!ctx.cooperative_yields) return false;
  OptionalHofScan scan{ctx, [](const ExprKind::Call& c, const Ctx& x) {
                         return callee_is_cooperative_optional_receiver_hof(*c.callee, x);
                       }};
  scan(e);
  return scan.found;
}

bool call_is_cooperative_variadic_known_call(const ExprKind::Call& call, const Ctx& ctx) {
  if (call.args.empty()) return false;
  const syntax::Expr& callee = strip_parens(*call.callee);
  std::optional<FunctionInfo> info;
  if (callee.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(callee.span);
    if (!ctx.binding_is_bound(name)) {
      if (auto it = ctx.functions.find(name); it != ctx.functions.end()) info = it->second;
    } else {
      info = binding_callable_info_at(name, callee.span, ctx);
    }
  } else if (const auto* m = callee.kind.get_if<ExprKind::Member>(); m && m->object->kind.is<ExprKind::Ident>()) {
    if (const ModuleRuntimeExport* ex = ctx.namespace_export(ctx.text(m->object->span), ctx.text(m->field.span)))
      if (const auto* f = std::get_if<ModuleRuntimeExport::Function>(&ex->kind)) info = f->info;
  }
  return info && info->cooperative_py_name && !info->params.empty() && info->params.back().variadic;
}

bool expr_contains_cooperative_variadic_known_call(const syntax::Expr& e, const Ctx& ctx) {
  if (!ctx.cooperative_yields) return false;
  OptionalHofScan scan{ctx, call_is_cooperative_variadic_known_call};
  scan(e);
  return scan.found;
}

bool expr_contains_cooperative_receiver_call_needing_statements(const syntax::Expr& e, const Ctx& ctx) {
  if (!ctx.cooperative_yields) return false;
  OptionalHofScan scan{ctx, receiver_call_needs_statements_in_cooperative_code};
  scan(e);
  return scan.found;
}

bool expr_contains_cooperative_optional_call_needing_statements(const syntax::Expr& e, const Ctx& ctx) {
  if (!ctx.cooperative_yields) return false;
  OptionalHofScan scan{ctx, optional_call_needs_statements_in_cooperative_code};
  scan(e);
  return scan.found;
}

}  // namespace quarn::emit_py
