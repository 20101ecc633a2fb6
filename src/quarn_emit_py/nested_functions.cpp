// Nested functions: pre-registration, the forward-reference analysis, cells
// and the text of one nested variant.
//
// The analysis answers, for a statement at index i of the block and a
// nested function F it names: can calling F run the body of a nested
// function declared after i? That is the largest declaration index among
// the functions F's body reaches, directly or through others (F itself
// excluded), which the strongly connected components of the reference graph
// give for every function in one pass, however densely they call each other.
#include "quarn_emit_py/nested_functions.h"

#include <algorithm>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/scans.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

struct NestedFunction {
  std::string name;
  uint32_t index = 0;  // its statement's position in the block
  const syntax::FunctionDecl* decl = nullptr;
};

struct Analysis {
  TextMap<uint32_t> id_of;
  std::vector<NestedFunction> functions;
  // Per function: the largest declaration index its body can reach, or -1.
  std::vector<int64_t> reach;

  bool has_later_body_dependency(uint32_t id, size_t index) const {
    return reach[id] > static_cast<int64_t>(index);
  }
};

// The walk of a block for its nested functions. In reference mode it
// collects, for one function's body, the nested functions of the block the
// body names (nested function bodies inside it searched too); in scan mode
// it asks, for statement `index` of the block, whether it reaches a nested
// function before that function's `def` has run.
struct ForwardWalk {
  const Ctx& ctx;
  const Analysis& a;
  NestedForwardScope frames;
  std::vector<uint32_t>* refs = nullptr;  // reference mode
  size_t index = 0;                       // scan mode
  bool found = false;

  bool reference() const { return refs != nullptr; }

  void ident(const syntax::Expr& e) {
    const std::string_view name = ctx.text(e.span);
    auto it = a.id_of.find(name);
    if (reference()) {
      if (it != a.id_of.end() && !frames.contains(name)) refs->push_back(it->second);
      return;
    }
    for (const NestedForwardFrame& f : frames.frames)
      if (f.bound.contains(name)) return;
    if (it == a.id_of.end()) return;
    const uint32_t id = it->second;
    if (a.functions[id].index <= index) {
      found = found || a.has_later_body_dependency(id, index);
      return;
    }
    for (const NestedForwardFrame& f : frames.frames)
      if (f.functions.contains(name)) return;
    found = true;
  }

  void block(const syntax::Block& b) {
    frames.push();
    for (const syntax::Stmt& s : b.stmts) stmt(s);
    if (b.tail) expr(**b.tail);
    frames.pop();
  }

  void stmt(const syntax::Stmt& s) {
    if (found) return;
    using T = StmtKind::Tag;
    switch (s.kind.tag()) {
      case T::Export:
        if (!reference()) stmt(*s.kind.get<StmtKind::Export>().value);
        return;
      case T::Function: {
        const syntax::FunctionDecl& f = s.kind.get<StmtKind::Function>().value;
        frames.add_function(std::string(ctx.text(f.name.span)));
        if (!reference()) return;
        frames.push();
        for (const syntax::Param& p : f.params) frames.bind(std::string(ctx.text(p.name.span)));
        block(*f.body);
        frames.pop();
        return;
      }
      case T::Let: {
        const auto& let = s.kind.get<StmtKind::Let>();
        expr(let.value);
        frames.insert_pattern(let.pattern, ctx);
        return;
      }
      case T::Const: {
        const auto& c = s.kind.get<StmtKind::Const>();
        expr(c.value);
        frames.bind(std::string(ctx.text(c.name.span)));
        return;
      }
      case T::Assign: {
        const auto& as = s.kind.get<StmtKind::Assign>();
        expr(as.target);
        expr(as.value);
        return;
      }
      case T::Return:
        if (const auto& v = s.kind.get<StmtKind::Return>().value) expr(*v);
        return;
      case T::Break:
        if (const auto& v = s.kind.get<StmtKind::Break>().value) expr(*v);
        return;
      case T::Defer: return expr(s.kind.get<StmtKind::Defer>().value);
      case T::Expr: return expr(s.kind.get<StmtKind::Expr>().value);
      case T::Using: {
        const auto& u = s.kind.get<StmtKind::Using>();
        expr(u.value);
        frames.push();
        frames.bind(std::string(ctx.text(u.name.span)));
        block(*u.body);
        frames.pop();
        return;
      }
      case T::While: {
        const auto& w = s.kind.get<StmtKind::While>();
        expr(w.cond);
        block(*w.body);
        return;
      }
      default: return;
    }
  }

  void expr(const syntax::Expr& e) {
    if (found) return;
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::Ident: return ident(e);
      // A lambda runs when it is called, which may be before a later
      // function's `def` has run: what its body names counts as reached
      // here (one called in place, below, runs here anyway).
      case T::Lambda: {
        const auto& l = e.kind.get<ExprKind::Lambda>();
        frames.push();
        for (const syntax::LambdaParam& p : l.params) frames.bind(std::string(ctx.text(p.name.span)));
        expr(*l.body);
        frames.pop();
        return;
      }
      case T::Block: return block(*e.kind.get<ExprKind::Block>().value);
      case T::Call: {
        const auto& c = e.kind.get<ExprKind::Call>();
        const auto* l = strip_parens(*c.callee).kind.get_if<ExprKind::Lambda>();
        if (!l) break;
        frames.push();
        for (const syntax::LambdaParam& p : l->params) frames.bind(std::string(ctx.text(p.name.span)));
        expr(*l->body);
        frames.pop();
        for (const syntax::CallArg& arg : c.args) expr(arg_value(arg));
        return;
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
        frames.pop();
        return;
      }
      default: break;
    }
    // Everything else in source order: blocks (a `for` or `loop` body, an
    // `if` branch, a `concurrent` else) in frames of their own; the names
    // of `for` and `match` patterns are not added.
    struct Step {
      ForwardWalk& w;
      void operator()(const syntax::Expr& x) { w.expr(x); }
      void operator()(const syntax::Block& b) { w.block(b); }
      void operator()(const syntax::Pattern&) {}
      void operator()(const syntax::Type&) {}
    } step{*this};
    syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Pattern, syntax::Type>(e, step);
  }

  static const syntax::Expr& arg_value(const syntax::CallArg& arg) {
    if (const auto* p = arg.get_if<syntax::CallArg::Positional>()) return p->value;
    if (const auto* s = arg.get_if<syntax::CallArg::Spread>()) return s->value;
    return arg.get<syntax::CallArg::Named>().value;
  }
};

// For every function, the largest declaration index among the functions
// its body reaches (itself excluded): over the components of the reference
// graph in the order Tarjan's walk completes them, each after every
// component it reaches.
std::vector<int64_t> reach_of(const std::vector<std::vector<uint32_t>>& edges,
                              const std::vector<NestedFunction>& functions) {
  const size_t n = edges.size();
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> order(n, kUnseen), low(n, 0), comp(n, kUnseen);
  std::vector<uint32_t> stack;
  std::vector<bool> on_stack(n, false);
  struct Frame {
    uint32_t node;
    size_t edge;
  };
  std::vector<Frame> walk;
  // Per component: its two largest indexes, its size, the largest index it
  // reaches outside itself.
  struct Comp {
    int64_t first = -1, second = -1;
    size_t size = 0;
    int64_t below = -1;
  };
  std::vector<Comp> comps;
  uint32_t counter = 0;
  for (uint32_t root = 0; root < n; ++root) {
    if (order[root] != kUnseen) continue;
    walk.push_back({root, 0});
    order[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!walk.empty()) {
      Frame& f = walk.back();
      const uint32_t v = f.node;
      if (f.edge < edges[v].size()) {
        const uint32_t w = edges[v][f.edge++];
        if (order[w] == kUnseen) {
          order[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          walk.push_back({w, 0});
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) low[walk.back().node] = std::min(low[walk.back().node], low[v]);
      if (low[v] != order[v]) continue;
      const uint32_t c = static_cast<uint32_t>(comps.size());
      comps.emplace_back();
      std::vector<uint32_t> members;
      uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        comp[w] = c;
        members.push_back(w);
      } while (w != v);
      Comp& k = comps[c];
      k.size = members.size();
      for (uint32_t m : members) {
        const int64_t idx = functions[m].index;
        if (idx > k.first) {
          k.second = k.first;
          k.first = idx;
        } else if (idx > k.second) {
          k.second = idx;
        }
        for (uint32_t t : edges[m]) {
          if (comp[t] == c) continue;
          const Comp& other = comps[comp[t]];
          k.below = std::max({k.below, other.first, other.below});
        }
      }
    }
  }
  std::vector<int64_t> reach(n, -1);
  for (uint32_t v = 0; v < n; ++v) {
    const Comp& k = comps[comp[v]];
    int64_t r = k.below;
    if (k.size > 1) r = std::max(r, functions[v].index == k.first ? k.second : k.first);
    reach[v] = r;
  }
  return reach;
}

Analysis analyse(std::vector<NestedFunction> functions, const Ctx& ctx) {
  Analysis a;
  a.functions = std::move(functions);
  for (uint32_t id = 0; id < a.functions.size(); ++id) a.id_of.emplace(a.functions[id].name, id);
  std::vector<std::vector<uint32_t>> edges(a.functions.size());
  for (uint32_t id = 0; id < a.functions.size(); ++id) {
    const syntax::FunctionDecl& f = *a.functions[id].decl;
    ForwardWalk walk{ctx, a, {}, &edges[id]};
    walk.frames.push();
    for (const syntax::Param& p : f.params) walk.frames.bind(std::string(ctx.text(p.name.span)));
    walk.block(*f.body);
    // The walk needs no reach; only the scan reads it.
  }
  a.reach = reach_of(edges, a.functions);
  return a;
}

bool scan_block(const syntax::List<syntax::Stmt>& stmts, const Analysis& a, const Ctx& ctx) {
  ForwardWalk walk{ctx, a, {}, nullptr};
  walk.frames.push();
  for (size_t i = 0; i < stmts.size(); ++i) {
    walk.index = i;
    walk.stmt(stmts[i]);
    if (walk.found) return true;
  }
  return false;
}

// The nested functions of a block in declaration order; a name the block
// binds twice (or that its scope already binds) is refused.
std::vector<NestedFunction> collect_nested_functions(const syntax::List<syntax::Stmt>& stmts, const Ctx& ctx) {
  std::vector<NestedFunction> out;
  TextSet earlier;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const syntax::Stmt& s = stmts[i];
    if (const auto* f = s.kind.get_if<StmtKind::Function>()) {
      const std::string name(ctx.text(f->value.name.span));
      if (ctx.scopes.back().contains(name) || earlier.contains(name))
        unsupported("nested function shadowing", f->value.name.span);
      earlier.insert(name);
      out.push_back(NestedFunction{name, static_cast<uint32_t>(i), &f->value});
      continue;
    }
    if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
      collect_pattern_binding_names(let->pattern, ctx, earlier);
    } else if (const auto* c = s.kind.get_if<StmtKind::Const>()) {
      earlier.emplace(ctx.text(c->name.span));
    } else if (const auto* ex = s.kind.get_if<StmtKind::Export>()) {
      if (const auto* f = ex->value->kind.get_if<StmtKind::Function>()) earlier.emplace(ctx.text(f->value.name.span));
    }
  }
  return out;
}

// The text a forwarded cell starts with: what the name meant outside the
// block, so that a call before the `def` reaches it as it would without the
// nested function; `__qrn_missing` when there is nothing.
std::pair<std::string, std::string> outer_cell_values(const std::string& name, const Ctx& ctx) {
  const BindingInfo* visible = ctx.innermost_binding(name);
  if (std::optional<FunctionInfo> info = binding_callable_info_inner(name, false, ctx)) {
    // An outer nested function in a cell of its own: its current content.
    const bool cell = visible && visible->forward_declared;
    std::string plain = cell ? info->py_name + "[0]" : info->py_name;
    std::string co = "__qrn_missing";
    if (info->cooperative_py_name) co = cell ? *info->cooperative_py_name + "[0]" : *info->cooperative_py_name;
    return {std::move(plain), std::move(co)};
  }
  auto it = ctx.functions.find(name);
  if (it == ctx.functions.end()) return {"__qrn_missing", "__qrn_missing"};
  const FunctionInfo& info = it->second;
  std::string co = "__qrn_missing";
  if (info.cooperative_py_name) {
    co = info.declared ? "lambda *args: " + *info.cooperative_py_name + "(host, *args)" : *info.cooperative_py_name;
  }
  return {info.declared ? render_host_callable(info) : info.py_name, std::move(co)};
}

void write_cell(std::string_view name, std::string_view value, int indent, PyOut& out) {
  out.indent(indent);
  out.plain(name);
  out.code(" = [");
  out.code(value);
  out.code("]\n");
}

}  // namespace

void NestedFunctionRegistrationSnapshot::restore(Ctx& ctx) const {
  for (size_t i = entries.size(); i-- > 0;) ctx.set_innermost_binding(entries[i].first, entries[i].second);
}

bool block_has_nested_forward_reference(const syntax::List<syntax::Stmt>& stmts, const Ctx& ctx) {
  std::vector<NestedFunction> functions = collect_nested_functions(stmts, ctx);
  if (functions.empty()) return false;
  const Analysis a = analyse(std::move(functions), ctx);
  return scan_block(stmts, a, ctx);
}

NestedFunctionRegistrationSnapshot pre_register_nested_functions(const syntax::List<syntax::Stmt>& stmts, Ctx& ctx,
                                                                 int indent, PyOut& out) {
  NestedFunctionRegistrationSnapshot snapshot;
  std::vector<NestedFunction> functions = collect_nested_functions(stmts, ctx);
  if (functions.empty()) return snapshot;
  const Analysis a = analyse(std::move(functions), ctx);
  const bool forwarded = scan_block(stmts, a, ctx);
  for (const NestedFunction& f : a.functions) {
    std::pair<std::string, std::string> outer;
    if (forwarded) outer = outer_cell_values(f.name, ctx);
    snapshot.entries.emplace_back(f.name, ctx.current_binding_info(f.name));
    const std::string py = ctx.new_local_py_name(f.name);
    BindingInfo b;
    b.py_name = py;
    b.cooperative_py_name = py + "__co";
    b.cooperative_callback_target = py + "__co";
    ParamList params;
    for (const syntax::Param& p : f.decl->params) {
      const std::string_view name = ctx.text(p.name.span);
      params.push_back(FunctionParamInfo{std::string(name), mangle(name), p.default_.has_value(), p.variadic});
    }
    b.callable_params = std::move(params);
    b.has_callable_params = true;
    b.forward_declared = forwarded;
    ctx.set_innermost_binding(f.name, std::move(b));
    if (!forwarded) continue;
    write_cell(py, outer.first, indent, out);
    write_cell(py + "__co", outer.second, indent, out);
  }
  return snapshot;
}

void emit_nested_function_variant(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out,
                                  std::string_view def_name, bool cooperative) {
  check_python_indent(indent + 12, f.name.span);
  TextSet nonlocals;
  {
    NestedForwardScope frames;
    frames.push();
    for (const syntax::Param& p : f.params) frames.bind(std::string(ctx.text(p.name.span)));
    collect_nonlocal_assignments_in_block(*f.body, ctx, frames, nonlocals);
  }
  const SignatureParts parts = emit_function_signature_parts(f.params, ctx, def_name);
  emit_function_default_thunks(parts.thunks, ctx, indent, out);
  out.indent(indent);
  write_def_line(f, parts, def_name, false, ctx, out);
  emit_nonlocal_declarations(nonlocals, indent + 4, out);
  emit_call_depth_entry(f.name.span, indent + 4, out);
  emit_function_parameter_prelude(parts.prelude, indent + 4, out);
  const bool saved = ctx.cooperative_yields;
  ctx.cooperative_yields = cooperative;
  struct Restore {
    Ctx& ctx;
    bool saved;
    ~Restore() { ctx.cooperative_yields = saved; }
  } restore{ctx, saved};
  emit_function_body(f, ctx, indent + 4, out);
}

void emit_nested_function_stmt(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out) {
  const std::string name(ctx.text(f.name.span));
  std::string py = mangle(name);
  bool cell = false;
  if (const BindingInfo* b = ctx.innermost_binding(name); b && b->py_name) {
    py = *b->py_name;
    cell = b->forward_declared;
  } else if (auto it = ctx.module_value_names.find(name); it != ctx.module_value_names.end()) {
    py = it->second;
  }
  std::optional<std::string> co;
  if (std::optional<FunctionInfo> info = binding_callable_info_inner(name, false, ctx)) co = info->cooperative_py_name;
  const auto write = [&](const std::string& target, bool cooperative) {
    const std::string def_name = cell ? target + "__impl" : target;
    emit_nested_function_variant(f, ctx, indent, out, def_name, cooperative);
    if (!cell) return;
    out.indent(indent);
    out.plain(target);
    out.code("[0] = ");
    out.plain(def_name);
    out.plain("\n");
  };
  write(py, false);
  // In plain code nothing calls the twin (cooperative code calls twins, and
  // without `concurrent` none runs here). Writing it anyway would write
  // every function nested d levels deep 2^d times.
  if (co && (ctx.cooperative_yields || ctx.module_has_concurrent)) write(*co, true);
}

}  // namespace quarn::emit_py
