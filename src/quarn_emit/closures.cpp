// Lambdas and `function` declarations as the emitter writes them: each
// closure written once and its text replayed when the module is written
// again, parameter defaults, and the argument, rest and return guards of
// `function` declarations.
#include "quarn_emit/const_eval.h"
#include "quarn_emit/emitter.h"
#include "quarn_emit/ident_collector.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_hir/emission.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit {

using syntax::Block;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

void Emitter::record_closures() {
  closure_reuse_ = ClosureReuse::Record;
  kept_closures_.clear();
}

void Emitter::replay_closures() {
  closure_reuse_ = ClosureReuse::Replay;
  replay_at_ = 0;
}

void Emitter::stop_closure_reuse() {
  closure_reuse_ = ClosureReuse::Off;
  kept_closures_.clear();
}

// A closure's text depends on the enclosing state only through the scope,
// the view and the flags of this emitter, all alike in both passes (the
// flag that has the body read for holder names can only have been set by
// text written earlier, and a body holding such names set it before its
// first writing), and through the counters, which a kept text did not move.
template <class Write>
Rope Emitter::reusable_closure(const void* node, Write&& write) {
  if (closure_reuse_ == ClosureReuse::Off) return write();
  if (closure_reuse_ == ClosureReuse::Replay) {
    if (replay_at_ >= kept_closures_.size() || kept_closures_[replay_at_].node != node) {
      // Not the walk recorded: every closure from here on is written.
      closure_reuse_ = ClosureReuse::Off;
      return write();
    }
    const KeptClosure& k = kept_closures_[replay_at_];
    if (!k.kept) {
      ++replay_at_;
      return write();
    }
    replay_at_ = k.next;
    return arena_.place(k.text);
  }
  const size_t at = kept_closures_.size();
  kept_closures_.push_back(KeptClosure{node, SharedText{}, 0, false});
  const uint32_t labels = flow_.next_label, stacks = flow_.next_stack_id;
  Rope r = write();
  KeptClosure& k = kept_closures_[at];
  k.next = static_cast<uint32_t>(kept_closures_.size());
  if (flow_.next_label != labels || flow_.next_stack_id != stacks) return r;
  k.text = arena_.share(r);
  k.kept = true;
  return arena_.place(k.text);
}


Rope Emitter::lambda(const Expr& e, const ExprKind::Lambda& l, Scope& scope) {
  return reusable_closure(&e, [&] { return lambda_text(e, l, scope); });
}

// ---- Parameter defaults.

namespace {

const Expr& unwrap_unary(const Expr& x) {
  const Expr* e = &x;
  for (;;) {
    if (const auto* p = e->kind.get_if<ExprKind::Paren>()) e = &*p->value;
    else if (const auto* u = e->kind.get_if<ExprKind::Unary>()) e = &*u->operand;
    else return *e;
  }
}

bool default_const_shape(const Expr& x) {
  const Expr& e = unwrap_unary(x);
  using Tag = ExprKind::Tag;
  switch (e.kind.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit:
    case Tag::Ident: return true;
    case Tag::String: return syntax::plain_string(e.kind.get<ExprKind::String>().value);
    case Tag::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      if (b.op == syntax::BinaryOp::And || b.op == syntax::BinaryOp::Or || b.op == syntax::BinaryOp::Coalesce)
        return false;
      return default_const_shape(*b.lhs) && default_const_shape(*b.rhs);
    }
    default: return false;
  }
}

bool default_has_runtime_read(const Expr& x) {
  const Expr& e = unwrap_unary(x);
  if (e.kind.is<ExprKind::Ident>()) return true;
  if (const auto* b = e.kind.get_if<ExprKind::Binary>())
    return default_has_runtime_read(*b->lhs) || default_has_runtime_read(*b->rhs);
  return false;
}

}  // namespace

Rope Emitter::default_entry(const Expr& x, Scope& scope, std::string_view what) {
  Arena& o = arena_;
  // 1. A constant of a scalar kind is a value; no name is offered, not even
  // a constant's. A literal that already spells its Rust value (most
  // defaults) is written as it is, without the evaluator's value and string.
  using Tag = ExprKind::Tag;
  switch (x.kind.tag()) {
    case Tag::Int:
      if (const std::string_view spelt = text(x.span); int_spelt_as_rust(spelt))
        return o.cat("EmittedDefault::Value(Value::Int(", spelt, "))");
      break;
    case Tag::Float:
      if (const std::string_view spelt = text(x.span); float_spelt_as_rust(spelt))
        return o.cat("EmittedDefault::Value(Value::Float(", spelt, "))");
      break;
    case Tag::Bool:
      return o.text(x.kind.get<ExprKind::Bool>().value ? "EmittedDefault::Value(Value::Bool(true))"
                                                        : "EmittedDefault::Value(Value::Bool(false))");
    case Tag::Null: return o.text("EmittedDefault::Value(Value::Null)");
    case Tag::Unit: return o.text("EmittedDefault::Value(Value::Unit)");
    default: break;
  }
  Scope no_constants;
  if (const_initializer_ok(x, *this, no_constants)) {
    value::Expected<value::Value, value::RtError> v = const_eval(x, *this, ConstTable{});
    if (v) {
      using T = value::ValueTag;
      const T tag = v->tag();
      if (tag == T::Int || tag == T::Float || tag == T::Str || tag == T::Bool || tag == T::Unit || tag == T::Null)
        return o.cat("EmittedDefault::Value(", render_value_rust(*v), ")");
    }
  }
  // 2. A read of the enclosing bindings is a thunk evaluated at call time.
  if (!default_const_shape(x) || !default_has_runtime_read(x)) refuse(what, x.span);
  std::vector<std::string_view> captures = syntactic_captures(body_idents(&x, nullptr), {}, scope);
  const BodyScope taken(*this);
  Scope& own = *taken;
  push_capture_locals(captures, scope, own);
  Rope v;
  try {
    v = expr_inner(x, own, false);
  } catch (Stop& stop) {
    if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = x.span;
    throw;
  }
  std::string outer, inner;
  for (const std::string_view c : captures) {
    const std::string m = mangle(c);
    outer += "let __defcap" + m + " = " + m + ".clone(); ";
    inner += "let " + m + " = __defcap" + m + ".clone(); ";
  }
  return o.cat("{ ", outer, "EmittedDefault::Thunk(Rc::new(move |cx: RtCx| -> CallFuture { ", inner,
               "Box::pin(async move { let _ = &cx; Ok(", v, ") }) })) }");
}

// ---- `function` declarations.

Rope Emitter::function_stmt(const Stmt& s, const syntax::FunctionDecl& f, Scope& scope, size_t scope_start,
                            bool top_level, bool own_cell) {
  return reusable_closure(&s, [&] { return function_text(s, f, scope, scope_start, top_level, own_cell); });
}

Rope Emitter::function_text(const Stmt& s, const syntax::FunctionDecl& f, Scope& scope, size_t scope_start,
                            bool top_level, bool own_cell) {
  Arena& o = arena_;
  const std::string_view name = text(f.name.span);
  // 1. The declaration's own cell, made before the sequence's first statement.
  if (!own_cell) {
    const Binding* held = scope.lookup_level(scope_start, name);
    if (!held || held->kind != Bind::FunctionCell) refuse("same-scope redeclaration", s.span);
  }
  // A top-level function with a native version: its wrapper is the value.
  // The plan is keyed by the lowered module name, which is `main` for the
  // entry module, not the empty name the entry goes by elsewhere here.
  if (const HybridPlan* plan = hybrid_plan(); plan && top_level) {
    const HybridPlan::Key key{module().name, std::string(name), f.name.span.file.value, f.name.span.lo,
                              f.name.span.hi};
    if (auto it = plan->wrappers.find(key); it != plan->wrappers.end())
      return o.cat("    top_cell_set(&", mangle(name), ", ", it->second, ");\n");
  }

  // 2. Parameters and their defaults.
  const TakenWork work(*this);
  DeclParams& d = (*work).decl;
  ClosureParts& parts = (*work).parts;
  decl_params_into(f, scope, "function default shape", d);
  const std::vector<std::string_view>& own_names = d.own_names;

  // 3. Captures, then the early references: a nested function the body
  // calls before declaring it reads the enclosing binding of its name
  // until then, so the closure carries that binding.
  std::vector<std::string_view>& captures = parts.captures;
  block_captures_into(*f.body, own_names, scope, captures);
  bool declares_functions = false;
  for (const Stmt& b : f.body->stmts)
    declares_functions |= b.kind.is<StmtKind::Function>() ||
                          (b.kind.is<StmtKind::Export>() &&
                           b.kind.get<StmtKind::Export>().value->kind.is<StmtKind::Function>());
  if (declares_functions) {
    NameSet captured;
    for (const std::string_view c : captures) captured.add(c);
    std::set<std::string_view, std::less<>> referenced;
    for (const Stmt& b : f.body->stmts) {
      const Stmt& inner = b.kind.is<StmtKind::Export>() ? *b.kind.get<StmtKind::Export>().value : b;
      if (const auto* g = inner.kind.get_if<StmtKind::Function>()) {
        const std::string_view gname = text(g->value.name.span);
        if (referenced.contains(gname) && scope.lookup(gname) && captured.add(gname)) captures.push_back(gname);
      }
      Idents ids;
      IdentCollector c(*this, ids);
      c.stmt(b);
      if (const auto* g = b.kind.get_if<StmtKind::Function>())
        for (const syntax::Param& p : g->value.params)
          if (p.default_) c.expr(*p.default_);
      referenced.insert(ids.reads.begin(), ids.reads.end());
    }
  }

  // 4. The body's own list: the captures, then the parameters.
  const BodyScope taken(*this);
  Scope& own = *taken;
  push_capture_locals(captures, scope, own);
  const size_t start = own.size();
  for (const std::string_view p : own_names) own.push(p, Bind::Plain);

  // 5. The body reads the function's type parameters; a nested declaration
  // is a body, a top-level one keeps the module's flag.
  // A body that would read the view it is in (no type parameters of its own
  // or around it, the same flag) reads that view: nearly every function of
  // a module is such a top-level one, and a copy of the view per function
  // cost a dozen shared tables' counts.
  const bool flag = top_level ? view().body_flag : true;
  std::optional<Aliases> body_view;
  if (!f.type_params.empty() || !view().type_params.empty() || flag != view().body_flag) {
    std::vector<std::string> type_params;
    for (const syntax::Ident& t : f.type_params) type_params.emplace_back(text(t.span));
    body_view.emplace(view().with_body(std::move(type_params), flag));
  }
  ViewScope in_body(*this, body_view ? &*body_view : &view());
  // 6-8. The body, its guards, its defer stack.
  // 9. The closure is written as the store into the cell.
  parts.params.assign(d.params.begin(), d.params.end());
  parts.defaults.assign(d.defaults.begin(), d.defaults.end());
  parts.cell = name;
  parts.name = name;
  decl_body(f, d, own, start, s.span, true, parts);
  return closure_value(parts);
}

Emitter::DeclParams Emitter::decl_params(const syntax::FunctionDecl& f, Scope& scope, std::string_view what) {
  DeclParams d;
  decl_params_into(f, scope, what, d);
  return d;
}

void Emitter::decl_params_into(const syntax::FunctionDecl& f, Scope& scope, std::string_view what, DeclParams& d) {
  for (const syntax::Param& p : f.params) {
    if (p.variadic) {
      d.rest = &p;
      continue;
    }
    d.params.push_back(text(p.name.span));
    d.defaults.push_back(p.default_ ? std::optional<Rope>(default_entry(*p.default_, scope, what)) : std::nullopt);
  }
  d.own_names.assign(d.params.begin(), d.params.end());
  if (d.rest) d.own_names.push_back(text(d.rest->name.span));
}

void Emitter::decl_body(const syntax::FunctionDecl& f, const DeclParams& d, Scope& own, size_t start,
                        diag::Span span, bool guard_receiver, ClosureParts& parts) {
  // Guards on arguments (a method's receiver aside), rest elements and the
  // result, at the declared types' spans. They go before the body in the
  // text, so they are worked out first and the closure's head is written
  // before the body is; a guard refused is reported only after the body,
  // whose own refusal comes first.
  std::optional<Stop> guard_refused;
  try {
    static constexpr std::string_view kArgument = "argument does not match parameter type (§6)";
    bool skip = !guard_receiver;
    std::string value = "&";  // `&` and the parameter's mangled name
    // A guard of a named type is about 150 bytes: room for all of them at once.
    static constexpr size_t kGuardRoom = 192;
    parts.prefix.reserve(kGuardRoom * f.params.size());
    // `d.params` holds the names of the parameters but the rest, in order.
    size_t at = 0;
    for (const syntax::Param& p : f.params) {
      if (p.variadic) continue;
      const std::string_view name = d.params[at++];
      if (std::exchange(skip, false)) continue;
      value.resize(1 + mangled_size(name));
      mangle_into(value.data() + 1, name);
      boundary_guard(parts.prefix, p.ty, value, kArgument, f.type_params);
    }
    // The result's and the rest's guards share one text; a guard the type
    // does not get leaves its slot empty.
    struct Range {
      size_t from = std::string::npos, to = 0;
    } ret, rest;
    auto guard = [&](Range& slot, const syntax::Type& ty, std::string_view v, std::string_view message) {
      parts.guard_texts.reserve(parts.guard_texts.size() + kGuardRoom);
      const size_t from = parts.guard_texts.size();
      if (boundary_guard(parts.guard_texts, ty, v, message, f.type_params)) slot = {from, parts.guard_texts.size()};
    };
    if (f.return_type)
      guard(ret, *f.return_type, "&__ret", "return value does not match the declared type (§6)");
    if (d.rest) {
      parts.rest = text(d.rest->name.span);
      guard(rest, d.rest->ty, "__e", kArgument);
    }
    const std::string_view texts = parts.guard_texts;
    if (ret.from != std::string::npos) parts.ret_guard = texts.substr(ret.from, ret.to - ret.from);
    if (rest.from != std::string::npos) parts.rest_guard = texts.substr(rest.from, rest.to - rest.from);
  } catch (Stop& stop) {
    guard_refused = std::move(stop);
  }
  // A `defer` directly in the body gives the closure `__defers`.
  for (const Stmt& b : f.body->stmts) parts.has_defers |= b.kind.is<StmtKind::Defer>();
  if (!guard_refused) closure_head(parts);
  // The body, as a function body.
  {
    Nest n1(*this, span), n2(*this, span), n3(*this, span), n4(*this, span), n5(*this, span), n6(*this, span),
        n7(*this, span), n8(*this, span);
    std::vector<const Stmt*>& stmts = parts.stmts;
    stmts.clear();
    for (const Stmt& b : f.body->stmts) stmts.push_back(&b);
    Rope body;
    arena_.put(body, "{ ");
    put_seq(body, stmts, f.body->tail ? &**f.body->tail : nullptr, own, start, false, true);
    arena_.put(body, " }");
    parts.body = body;
  }
  if (guard_refused) throw *std::move(guard_refused);
}

}  // namespace quarn::emit