// Statement sequences: the body of every block and of a module's top level.
// Each statement becomes lines of four blanks and a newline whatever its
// depth; the sequence's tail becomes its value. The binding list grows as
// declarations are emitted, and a name may not be declared twice in one
// level.
#include <algorithm>
#include <optional>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

namespace {

// Pops the sequence's own defer stack when the sequence ends, also when its
// emission fails.
struct OwnStack {
  FlowCtx& flow;
  bool open = false;
  ~OwnStack() {
    if (open) flow.defer_stacks.pop_back();
  }
};

// Whether a closure (a lambda, a `concurrent`, a function or a deferred
// action) lies anywhere inside the node. Only closures capture, so the
// capture scans pass over a node without one: it would add nothing, and
// walking it costs a scope entry per comprehension name.
bool is_closure(const Expr& e) { return e.kind.is<ExprKind::Lambda>() || e.kind.is<ExprKind::Concurrent>(); }
bool is_closure(const Stmt& s) { return s.kind.is<StmtKind::Function>() || s.kind.is<StmtKind::Defer>(); }
template <class Node>
bool has_closure(const Node& n) {
  if (is_closure(n)) return true;
  bool found = false;
  syntax::for_each_nearest<Expr, Stmt>(n, syntax::Overloaded{[&](const Expr& x) { found = found || has_closure(x); },
                                                             [&](const Stmt& x) { found = found || has_closure(x); }});
  return found;
}

// The same, answered from the text table's closure list and landmarks when
// it has them: a node in which no recorded closure, `concurrent` or `defer`
// starts holds none, and one in which a `concurrent` or a `defer` starts
// holds that. A node that a recorded closure starts in is walked only when
// a method may be listed there (a method body's closure is recorded, yet
// the statement holding the method may hold none of the kinds above);
// otherwise the closure that starts in it is one of them.
template <class Node>
bool holds_closure(const Node& n, const hir::emission::LoweredText* listed, bool exact) {
  if (!listed || is_closure(n)) return has_closure(n);
  using Landmark = hir::emission::LoweredText::Landmark;
  if (listed->landmark_within(Landmark::Unlisted, n.span) == true) return true;
  if (!listed->closure_starts_within(n.span)) return false;
  if (exact || listed->landmark_within(Landmark::Methods, n.span) == false) return true;
  return has_closure(n);
}

// Per statement of a sequence, whether it holds a closure, worked out at the
// first question; none when the module can hold none.
class ClosureMarks {
 public:
  ClosureMarks(std::span<const Stmt* const> stmts, bool possible, const hir::emission::LoweredText* listed,
               bool exact)
      : stmts_(stmts), possible_(possible), exact_(exact), listed_(listed) {}
  bool at(size_t i) {
    if (!possible_) return false;
    if (marks_.empty()) marks_.assign(stmts_.size(), kUnknown);
    if (marks_[i] == kUnknown) marks_[i] = holds_closure(*stmts_[i], listed_, exact_) ? 1 : 0;
    return marks_[i] == 1;
  }

 private:
  static constexpr uint8_t kUnknown = 2;
  std::span<const Stmt* const> stmts_;
  bool possible_, exact_;
  const hir::emission::LoweredText* listed_;
  std::vector<uint8_t> marks_;
};

// What a sequence with no closure to look into gathered: nothing.
const NameSet kNoNames;

// A long sequence's `let` nodes lie far apart, and each is a cache miss
// when first read: a walk that reads them asks for the one at `at` while it
// works on an earlier statement. The value's node is asked for as well,
// which is what emitting the `let` reads next.
void prefetch_let(std::span<const Stmt* const> stmts, size_t at) {
  if (at >= stmts.size()) return;
  if (const auto* l = stmts[at]->kind.get_if<StmtKind::Let>()) {
    __builtin_prefetch(&l->pattern);
    __builtin_prefetch(&l->value);
  }
}

// What the steps of a sequence's emission ask of its statements as a
// whole, gathered in one walk over them: a long top level's statements lie
// far apart, and each walk misses the cache at every one.
struct SeqFacts {
  bool defer = false;      // a `defer` of its own
  bool functions = false;  // a function declaration
  bool let_mut = false;    // a `let mut` that a capture could make a cell
  size_t last_declaration = 0;  // the last `let` or `const`
};

// Whether a `let mut` statement starts among `stmts`, by the landmarks:
// true as well when the statements do not span one stretch of a file, and
// each is then asked on its own; nothing without landmarks.
std::optional<bool> let_muts_within(std::span<const Stmt* const> stmts, const hir::emission::LoweredText& text) {
  using Landmark = hir::emission::LoweredText::Landmark;
  const diag::Span first = stmts.front()->span, last = stmts.back()->span;
  if (first.file == last.file && first.lo <= last.hi)
    return text.landmark_within(Landmark::LetMut, diag::Span{first.file, first.lo, last.hi});
  if (text.landmarks_complete()) return true;
  return std::nullopt;
}

SeqFacts seq_facts(std::span<const Stmt* const> stmts, const hir::emission::LoweredText& text) {
  using Landmark = hir::emission::LoweredText::Landmark;
  SeqFacts facts;
  // The landmarks say which statements are `let mut`s without reading
  // their nodes. Asked at the sequence's first `let`: nearly every sequence
  // holds none from there on, and then no `let` of it is asked about.
  std::optional<bool> let_muts;
  bool let_muts_asked = false;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Stmt& s = *stmts[i];
    using Tag = StmtKind::Tag;
    switch (s.kind.tag()) {
      case Tag::Defer: facts.defer = true; break;
      case Tag::Function: facts.functions = true; break;
      case Tag::Const: facts.last_declaration = i; break;
      case Tag::Let:
        facts.last_declaration = i;
        if (facts.let_mut) break;
        if (!let_muts_asked) {
          let_muts_asked = true;
          let_muts = let_muts_within(stmts.subspan(i), text);
        }
        if (let_muts == false) break;
        facts.let_mut = let_muts ? text.landmark_at(Landmark::LetMut, s.span) == true
                                 : hir::emission::is_plain_let_mut(s.kind.get<StmtKind::Let>());
        break;
      default: break;
    }
  }
  return facts;
}

}  // namespace

bool Emitter::may_hold_closures() const {
  if (closures_known_for_ != text_table_) {
    // A lambda is spelt with `=>`, the others with their keywords. Most
    // modules spell `function` early on, and then need no scan for `=>`.
    closures_known_for_ = text_table_;
    const bool unlisted = source_may_spell(*text_table_, "concurrent") || source_may_spell(*text_table_, "defer");
    may_hold_closures_ = unlisted || source_may_spell(*text_table_, "function") || source_may_spell(*text_table_, "=>");
    // The lowering pass lists every lambda and function of a table whose
    // captures it filed; `concurrent`s and `defer`s it does not list, but
    // its landmarks say where they start.
    closures_listed_ = text_table_->captures_complete() && (!unlisted || text_table_->landmarks_complete());
    closures_exact_ = closures_listed_ && !source_may_spell(*text_table_, "impl") &&
                      !source_may_spell(*text_table_, "protocol");
  }
  return may_hold_closures_;
}

bool Emitter::listed_closures_exact() const {
  (void)may_hold_closures();
  return closures_exact_;
}

const hir::emission::LoweredText* Emitter::listed_closures() const {
  (void)may_hold_closures();
  return closures_listed_ ? text_table_ : nullptr;
}

SeqText Emitter::stmt_seq(std::span<const Stmt* const> stmts, const Expr* tail, Scope& scope, size_t scope_start,
                          bool in_loop, bool top_level, bool function_body) {
  SeqText seq;
  seq_text(seq.stmts, &seq.tail, stmts, tail, scope, scope_start, in_loop, top_level, function_body);
  return seq;
}

void Emitter::put_seq(Rope& out, std::span<const Stmt* const> stmts, const Expr* tail, Scope& scope,
                      size_t scope_start, bool in_loop, bool function_body) {
  seq_text(out, nullptr, stmts, tail, scope, scope_start, in_loop, false, function_body);
}

void Emitter::seq_text(Rope& text, Rope* value_out, std::span<const Stmt* const> stmts, const Expr* tail,
                       Scope& scope, size_t scope_start, bool in_loop, bool top_level, bool function_body) {
  Arena& o = arena_;
  // 1. A function body sees no enclosing loop or defer stack.
  std::optional<IsolatedFlow> isolated;
  if (function_body) isolated.emplace(flow_);
  // 2. A sequence with a `defer` of its own opens a defer stack: a function
  // body the one its closure drains (`__defers`), a block one of its own.
  OwnStack own{flow_};
  std::string block_stack;
  const SeqFacts facts = seq_facts(stmts, *text_table_);
  if (facts.defer) {
    if (function_body) {
      flow_.defer_stacks.emplace_back("__defers");
      flow_.body_defer_base = 1;
    } else {
      block_stack = "__defers_b" + std::to_string(++flow_.next_stack_id);
      o.append(text, "    let " + block_stack + " = defer_stack();\n");
      flow_.defer_stacks.push_back(block_stack);
    }
    own.open = true;
  }
  // 3. The functions of a nested sequence are hoisted into cells, seeded
  // from an enclosing binding of the same name: a call made before the
  // declaration sees that binding.
  if (!top_level && facts.functions) {
    for (const Stmt* s : stmts) {
      const auto* f = s->kind.get_if<StmtKind::Function>();
      if (!f) continue;
      const diag::Span name_span = f->value.name.span;
      const std::string_view name = this->text(name_span);
      if (const Binding* held = scope.lookup_level(scope_start, name)) {
        if (held->kind == Bind::FunctionCell) refuse("same-scope redeclaration", name_span);
        continue;
      }
      const std::string m = mangle(name);
      if (const Binding* outer = scope.lookup(name)) {
        const std::string read = is_top_cell(outer->kind) ? top_cell_read(name, name_span) : read_local(name, outer->kind);
        const std::string seed = "__top_fn_seed_" + std::to_string(name_span.lo);
        o.append(text, "    let " + m + " = { let " + seed + " = top_cell_of(&cx); top_cell_set(&" + seed + ", " + read +
                           "); " + seed + " };\n");
      } else {
        o.append(text, "    let " + m + " = top_cell_of(&cx);\n");
      }
      scope.push(name, Bind::FunctionCell);
    }
  }
  // 4. A `let mut` that any closure of the sequence captures, before or
  // after it, at any depth, is a cell.
  // The sets come from the pool only for a sequence whose closures are
  // looked into, the fewest.
  std::optional<TakenNames> taken_cells, taken_captured;
  const NameSet* cells = &kNoNames;
  ClosureMarks closures(stmts, may_hold_closures(), listed_closures(), listed_closures_exact());
  const bool has_let_mut = facts.let_mut;
  const bool tail_closure = has_let_mut && tail && may_hold_closures() &&
                            holds_closure(*tail, listed_closures(), listed_closures_exact());
  bool any_closure = tail_closure;
  for (size_t i = 0; has_let_mut && !any_closure && i < stmts.size(); ++i) any_closure = closures.at(i);
  if (any_closure) {
    cells = &*taken_cells.emplace(*this);
    Scope::Level copy(scope);
    const TakenNames taken_collected(*this), taken_mutables(*this);
    NameSet &collected = *taken_collected, &mutables = *taken_mutables;
    for (size_t i = 0; i < stmts.size(); ++i) {
      const Stmt* s = stmts[i];
      // Most statements take this walk little time: the `let` asked for
      // lies several statements on.
      prefetch_let(stmts, i + 4);
      if (closures.at(i)) stmt_lambda_captures(*s, scope, collected, true);
      if (const auto* f = s->kind.get_if<StmtKind::Function>()) {
        scope.push(this->text(f->value.name.span), Bind::Plain);
      } else if (const auto* l = s->kind.get_if<StmtKind::Let>()) {
        if (const auto* b = l->pattern.kind.get_if<syntax::PatternKind::Binding>(); b && (!l->ty || l->mutable_)) {
          const std::string_view name = this->text(b->value.span);
          if (l->mutable_) mutables.add(name);
          scope.push(name, l->mutable_ ? Bind::Mutable : Bind::Plain);
        }
      } else if (const auto* c = s->kind.get_if<StmtKind::Const>()) {
        scope.push(this->text(c->name.span), Bind::Plain);
      }
    }
    if (tail_closure) expr_lambda_captures(*tail, scope, collected);
    for (size_t i = 0; i < mutables.size(); ++i)
      if (collected.contains(mutables[i])) (**taken_cells).add(mutables[i]);
  }
  // What closures of earlier statements captured, which later `let`s and
  // `const`s may not rebind; gathered only while such a declaration follows.
  const size_t last_declaration = facts.last_declaration;
  const NameSet* captured = &kNoNames;
  // Whether every function of the current run is bound to its own cell in
  // the level: the run's statements bind nothing there, so the answer the
  // run's check found holds for each of its functions.
  bool run_cells = false;

  for (size_t i = 0; i < stmts.size(); ++i) {
    const Stmt& s = *stmts[i];
    prefetch_let(stmts, i + 1);
    using Tag = StmtKind::Tag;
    if (s.kind.is<StmtKind::Function>() && (i == 0 || !stmts[i - 1]->kind.is<StmtKind::Function>()))
      run_cells = function_run_check(stmts.subspan(i), scope, scope_start);
    switch (s.kind.tag()) {
      case Tag::Import:
      case Tag::TypeAlias:
      case Tag::Enum:
      case Tag::Newtype:
      case Tag::Impl:
      case Tag::Protocol: break;
      case Tag::Export: {
        const Stmt& inner = *s.kind.get<StmtKind::Export>().value;
        if (!(inner.kind.is<StmtKind::TypeAlias>() || inner.kind.is<StmtKind::Enum>() ||
              inner.kind.is<StmtKind::Record>() || inner.kind.is<StmtKind::Newtype>()))
          refuse("statement kind", s.span);
        break;
      }
      case Tag::Record: {
        // At top level, a field default that a construction reads at run time
        // becomes a thunk in a top cell.
        if (top_level) o.append(text, record_default_cells(s.kind.get<StmtKind::Record>().value, scope));
        break;
      }
      case Tag::Function:
        o.append(text,
                 function_stmt(s, s.kind.get<StmtKind::Function>().value, scope, scope_start, top_level, run_cells));
        break;
      case Tag::Let: {
        const auto& l = s.kind.get<StmtKind::Let>();
        let_stmt(text, s, l, scope, scope_start, in_loop, *cells, *captured);
        // A record default reading this `let` reads it through its own cell.
        if (const auto* b = l.pattern.kind.get_if<syntax::PatternKind::Binding>(); top_level && b)
          o.append(text, self_default_set(this->text(b->value.span), s.span, scope));
        else if (const auto* t = l.pattern.kind.get_if<syntax::PatternKind::Typed>(); top_level && t)
          o.append(text, self_default_set(this->text(t->name.span), s.span, scope));
        break;
      }
      case Tag::Const: {
        const auto& c = s.kind.get<StmtKind::Const>();
        const std::string_view name = this->text(c.name.span);
        if (scope.lookup_level(scope_start, name)) refuse("same-scope redeclaration", s.span);
        if (captured->contains(name)) refuse("declaration shadows a captured binding", s.span);
        o.put(text, "    let ", Mangled{name}, " = ");
        try {
          o.put(text, expr_inner(c.value, scope, in_loop));
        } catch (Stop& stop) {
          if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = c.value.span;
          throw;
        }
        o.put(text, ";\n");
        scope.push(name, Bind::Plain);
        break;
      }
      case Tag::Assign: o.append(text, assign_stmt(s, s.kind.get<StmtKind::Assign>(), scope, in_loop)); break;
      case Tag::Return: {
        const auto& r = s.kind.get<StmtKind::Return>().value;
        Rope v = r ? expr(*r, scope, in_loop) : o.text("Value::Unit");
        const std::string drain = flow_.drain_from(flow_.body_defer_base);
        if (drain.empty()) o.append(text, o.cat("    return Ok(", v, ");\n"));
        else o.append(text, o.cat("    let __ret_v = ", v, "; ", drain, "return Ok(__ret_v);\n"));
        break;
      }
      case Tag::Defer: o.append(text, defer_stmt(s, s.kind.get<StmtKind::Defer>().value, scope)); break;
      case Tag::Using: o.append(text, using_stmt(s, s.kind.get<StmtKind::Using>(), scope, in_loop)); break;
      case Tag::While: o.append(text, while_stmt(s, s.kind.get<StmtKind::While>(), scope)); break;
      case Tag::Break: o.append(text, break_stmt(s, s.kind.get<StmtKind::Break>(), scope, in_loop)); break;
      case Tag::Continue: o.append(text, continue_stmt(s, s.kind.get<StmtKind::Continue>(), in_loop)); break;
      case Tag::Expr: {
        const Expr& x = s.kind.get<StmtKind::Expr>().value;
        if (const auto* f = x.kind.get_if<ExprKind::For>()) {
          o.put(text, "    ");
          o.put(text, for_expr(x, *f, scope, false));
          o.put(text, "\n");
          break;
        }
        o.put(text, "    let _ = ");
        o.put(text, expr(x, scope, in_loop));
        o.put(text, ";\n");
        break;
      }
    }
    if (i < last_declaration && closures.at(i)) {
      if (!taken_captured) captured = &*taken_captured.emplace(*this);
      stmt_lambda_captures(s, scope, **taken_captured);
    }
  }
  // The tail's value follows the statements, unless a block stack drains.
  if (!value_out && block_stack.empty()) {
    if (tail) put_expr(text, *tail, scope, in_loop);
    else o.put(text, "Value::Unit");
    return;
  }
  Rope value = tail ? expr(*tail, scope, in_loop) : o.text("Value::Unit");
  // 9. A block stack drains after the tail's value is computed.
  if (!block_stack.empty()) {
    const std::string ret = "__block_ret" + block_stack.substr(std::string_view("__defers").size());
    o.append(text, o.cat("    let ", ret, " = ", value, ";\n    run_defers(&", block_stack, ", &cx).await?;\n"));
    value = o.text(ret);
  }
  if (value_out) *value_out = value;
  else o.append(text, value);
}

bool Emitter::function_run_check(std::span<const Stmt* const> from, const Scope& scope, size_t scope_start) {
  // A run is mostly one function or a handful: their names are found by a
  // walk of the list, and only a longer run pays for a map.
  constexpr size_t kWalked = 8;
  // Only a name the level binds otherwise can be refused. Nearly always
  // every function of the run is bound to its own cell, and then neither
  // the names nor the bodies' reads are gathered.
  bool refusable = false, cells = true;
  for (const Stmt* s : from) {
    const auto* f = s->kind.get_if<StmtKind::Function>();
    if (!f) break;
    const Binding* held = scope.lookup_level(scope_start, this->text(f->value.name.span));
    cells &= held != nullptr;
    if (held && held->kind != Bind::FunctionCell) {
      refusable = true;
      break;
    }
  }
  if (!refusable) return cells;
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, size_t> position;
  for (const Stmt* s : from) {
    const auto* f = s->kind.get_if<StmtKind::Function>();
    if (!f) break;
    const std::string_view name = this->text(f->value.name.span);
    // Two functions of one name: nothing of the run is forward-referenced.
    if (names.size() < kWalked) {
      if (std::find(names.begin(), names.end(), name) != names.end()) return false;
    } else {
      if (position.empty())
        for (size_t k = 0; k < names.size(); ++k) position.emplace(names[k], k);
      if (!position.emplace(name, names.size()).second) return false;
    }
    names.push_back(name);
  }
  const size_t n = names.size();
  auto index_of = [&](std::string_view name) -> size_t {
    if (n <= kWalked) return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    auto it = position.find(name);
    return it == position.end() ? n : it->second;
  };
  std::vector<bool> forward(n, false);
  std::set<std::string_view, std::less<>> own;
  for (size_t k = 0; k < n; ++k) {
    const syntax::FunctionDecl& f = from[k]->kind.get<StmtKind::Function>().value;
    const Idents& ids = body_idents(nullptr, &*f.body);
    // The body's own names, gathered once a read of the run asks for them.
    bool own_built = false;
    for (std::string_view read : ids.reads) {
      const size_t j = index_of(read);
      if (j == n || j < k || forward[j]) continue;
      if (!own_built) {
        own.clear();
        own.insert(ids.declared.begin(), ids.declared.end());
        for (const syntax::Param& p : f.params) own.insert(this->text(p.name.span));
        own_built = true;
      }
      if (!own.contains(read)) forward[j] = true;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (!forward[k]) continue;
    const Binding* held = scope.lookup_level(scope_start, names[k]);
    if (held && held->kind != Bind::FunctionCell) refuse("same-scope redeclaration", from[0]->span);
  }
  return false;
}

// A `let` binding one name or `_` whose declaration is sound, written in
// output order at the end of `out`: its head before its value is emitted.
// False, with nothing written, for any other `let`, which `let_stmt` emits
// value first, refusing as it goes.
bool Emitter::plain_let(Rope& out, const syntax::StmtKind::Let& l, Scope& scope, size_t scope_start, bool in_loop,
                        const NameSet& cells, const NameSet& captured) {
  Arena& o = arena_;
  const syntax::Pattern& p = l.pattern;
  if (p.kind.is<syntax::PatternKind::Wildcard>()) {
    o.put(out, "    let _ = ");
    put_expr(out, l.value, scope, in_loop);
    o.put(out, ";\n");
    return true;
  }
  const auto* b = p.kind.get_if<syntax::PatternKind::Binding>();
  if (!b) return false;
  const std::optional<std::string_view> found = text_table_->get(b->value.span);
  if (!found) return false;
  const std::string_view name = *found;
  // The value's emission takes away again whatever it binds, so the name's
  // binding reads the same before and after it.
  const Binding* held = scope.lookup_level(scope_start, name);
  if (captured.contains(name)) return false;
  if (held) {
    if (held->kind != Bind::TopLetCell && held->kind != Bind::TopMutableLetCell) return false;
    o.put(out, "    top_cell_set(&", Mangled{name}, ", ");
    put_expr(out, l.value, scope, in_loop);
    o.put(out, ");\n");
    return true;
  }
  const bool cell = l.mutable_ && cells.contains(name);
  o.put(out, cell || !l.mutable_ ? "    let " : "    let mut ", Mangled{name}, cell ? " = cell_new(" : " = ");
  put_expr(out, l.value, scope, in_loop);
  o.put(out, cell ? ");\n" : ";\n");
  scope.push(name, cell ? Bind::MutableCell : l.mutable_ ? Bind::Mutable : Bind::Plain);
  return true;
}

void Emitter::let_stmt(Rope& out, const Stmt& s, const StmtKind::Let& l, Scope& scope, size_t scope_start,
                       bool in_loop, const NameSet& cells, const NameSet& captured) {
  Arena& o = arena_;
  using PTag = syntax::PatternKind::Tag;
  const syntax::Pattern& p = l.pattern;
  switch (p.kind.tag()) {
    case PTag::Or:
    case PTag::List:
    case PTag::Record: return o.append(out, destructure_let(s, l, scope, scope_start, in_loop, captured));
    case PTag::Typed:
    case PTag::Binding: {
      // `let x: T` arrives as a typed pattern, `let mut x: T` as a binding
      // with a declared type. `quarn run` tests only the former: the type of
      // a mutable binding is the checker's, so it binds as `let mut x` does.
      const auto* typed = p.kind.get_if<syntax::PatternKind::Typed>();
      if (!typed && (!l.ty || l.mutable_)) break;
      const syntax::Type& ty = typed ? typed->ty : *l.ty;
      // A written type reads the binding list only for a namespace the
      // module imports: without one, the test is the boundary test of the
      // type's shape, rendered once per shape.
      std::optional<std::string> test;
      if (const ModuleTypeCtx* own = view().module_ctx(); !own || own->namespace_imports().empty()) {
        std::string guard;
        if (guard_type_test(ty, "&__v", *this, guard_tests_, guard)) test = std::move(guard);
      } else {
        uint32_t counter = 0;
        test = type_test(ty, "&__v", counter, *this, &scope);
      }
      if (!test) refuse("typed let type", s.span);
      const std::string_view name =
          text(typed ? typed->name.span : p.kind.get<syntax::PatternKind::Binding>().value.span);
      const Binding* held = scope.lookup_level(scope_start, name);
      if (held && held->kind != Bind::TopLetCell) refuse("same-scope redeclaration", s.span);
      if (!held && captured.contains(name)) refuse("declaration shadows a captured binding", s.span);
      Nest nest(*this, s.span);
      // A test nests no deeper than it has bytes: a short one is not read.
      if (depth_ + test->size() > MAX_RUST_NESTING && depth_ + rust_nesting(*test) > MAX_RUST_NESTING)
        refuse("nesting deeper than the Rust compiler accepts", s.span);
      static const std::string message = quote("`let` pattern did not match the value (§4)");
      // Written in output order, the value after the text before it.
      if (held) o.put(out, "    top_cell_set(&", Mangled{name}, ", { let __v = ");
      else o.put(out, "    let ", Mangled{name}, " = { let __v = ");
      put_expr(out, l.value, scope, in_loop);
      o.put(out, "; if ", *test, " { __v } else { return Err(fault(codes::GUARD_TYPE, ", message);
      o.append_span(out, ", ", s.span, held ? ")); } });\n" : ")); } };\n");
      if (!held) scope.push(name, Bind::Plain);
      return;
    }
    default: break;
  }
  if (plain_let(out, l, scope, scope_start, in_loop, cells, captured)) return;
  // Every `let` that `plain_let` declines is refused. Its value is emitted
  // first, so a refusal inside the value comes before the declaration's own.
  (void)expr(l.value, scope, in_loop);
  if (!p.kind.is<syntax::PatternKind::Binding>()) refuse("binding pattern", p.span);
  const std::string_view name = text(p.kind.get<syntax::PatternKind::Binding>().value.span);
  const Binding* held = scope.lookup_level(scope_start, name);
  if (held && held->kind != Bind::TopLetCell && held->kind != Bind::TopMutableLetCell)
    refuse("same-scope redeclaration", s.span);
  refuse("declaration shadows a captured binding", s.span);
}

// ---- Early exits: whether evaluating a node outside any lambda can leave
// the enclosing function (`?`, a `return` arm, a `return` in a block).

namespace {

bool opt_expr(const syntax::OptRc<Expr>& e) { return e && expr_has_bare_return(**e); }

bool args_return(std::span<const syntax::CallArg> args) {
  for (const syntax::CallArg& a : args) {
    const Expr& x = a.is<syntax::CallArg::Named>() ? a.get<syntax::CallArg::Named>().value
                    : a.is<syntax::CallArg::Spread>() ? a.get<syntax::CallArg::Spread>().value
                                                       : a.get<syntax::CallArg::Positional>().value;
    if (expr_has_bare_return(x)) return true;
  }
  return false;
}

}  // namespace

bool block_has_bare_return(const syntax::Block& b) {
  for (const Stmt& s : b.stmts)
    if (stmt_has_bare_return(s)) return true;
  return b.tail && expr_has_bare_return(**b.tail);
}

bool expr_has_bare_return(const Expr& e) {
  using Tag = ExprKind::Tag;
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case Tag::Try: return true;
    case Tag::Int:
    case Tag::Float:
    case Tag::Duration:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit:
    case Tag::Ident:
    case Tag::Placeholder:
    case Tag::Lambda: return false;
    case Tag::String:
      for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
        if (const auto* i = p.get_if<syntax::StringPart::Interpolation>(); i && expr_has_bare_return(i->value))
          return true;
      return false;
    case Tag::Paren: return expr_has_bare_return(*k.get<ExprKind::Paren>().value);
    case Tag::Member: return expr_has_bare_return(*k.get<ExprKind::Member>().object);
    case Tag::OptionalAccess: return expr_has_bare_return(*k.get<ExprKind::OptionalAccess>().object);
    case Tag::Unary: return expr_has_bare_return(*k.get<ExprKind::Unary>().operand);
    case Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      return expr_has_bare_return(*x.object) || expr_has_bare_return(*x.index);
    }
    case Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      return expr_has_bare_return(*x.lhs) || expr_has_bare_return(*x.rhs);
    }
    case Tag::Compose: {
      const auto& x = k.get<ExprKind::Compose>();
      return expr_has_bare_return(*x.lhs) || expr_has_bare_return(*x.rhs);
    }
    case Tag::Range: {
      const auto& x = k.get<ExprKind::Range>();
      return expr_has_bare_return(*x.lo) || expr_has_bare_return(*x.hi) || opt_expr(x.step);
    }
    case Tag::Pipe: {
      const auto& x = k.get<ExprKind::Pipe>();
      if (expr_has_bare_return(*x.lhs)) return true;
      const auto* rhs = x.rhs.get_if<syntax::PipeRhs::Expr>();
      return rhs && expr_has_bare_return(*rhs->value);
    }
    case Tag::Block: return block_has_bare_return(*k.get<ExprKind::Block>().value);
    case Tag::If: {
      const auto& x = k.get<ExprKind::If>();
      return expr_has_bare_return(*x.cond) || block_has_bare_return(*x.then_block) || opt_expr(x.else_branch);
    }
    case Tag::Match: {
      const auto& x = k.get<ExprKind::Match>();
      if (expr_has_bare_return(*x.scrutinee)) return true;
      for (const syntax::CaseClause& c : x.cases) {
        if (c.guard && expr_has_bare_return(*c.guard)) return true;
        if (c.body.is<syntax::CaseArmBody::Return>()) return true;
        if (expr_has_bare_return(c.body.get<syntax::CaseArmBody::Expr>().value)) return true;
      }
      return false;
    }
    case Tag::For: {
      const auto& x = k.get<ExprKind::For>();
      return expr_has_bare_return(*x.iter) || block_has_bare_return(*x.body);
    }
    case Tag::Loop: return block_has_bare_return(*k.get<ExprKind::Loop>().body);
    case Tag::Concurrent: {
      const auto& x = k.get<ExprKind::Concurrent>();
      if (opt_expr(x.timeout)) return true;
      for (const syntax::ConcurrentArm& a : x.arms)
        if (expr_has_bare_return(a.value)) return true;
      return x.else_block && block_has_bare_return(**x.else_block);
    }
    case Tag::Call: {
      const auto& x = k.get<ExprKind::Call>();
      return expr_has_bare_return(*x.callee) || args_return(x.args);
    }
    case Tag::RecordLiteral:
      for (const syntax::FieldInit& f : k.get<ExprKind::RecordLiteral>().fields)
        if (expr_has_bare_return(f.value)) return true;
      return false;
    case Tag::RecordUpdate: {
      const auto& x = k.get<ExprKind::RecordUpdate>();
      if (expr_has_bare_return(*x.base) || opt_expr(x.spread)) return true;
      for (const syntax::FieldInit& f : x.fields)
        if (expr_has_bare_return(f.value)) return true;
      return false;
    }
    case Tag::Array:
      for (const syntax::ArrayElement& a : k.get<ExprKind::Array>().value) {
        const Expr& x = a.is<syntax::ArrayElement::Expr>() ? a.get<syntax::ArrayElement::Expr>().value
                                                           : a.get<syntax::ArrayElement::Spread>().value;
        if (expr_has_bare_return(x)) return true;
      }
      return false;
    case Tag::SetLiteral:
      for (const Expr& x : k.get<ExprKind::SetLiteral>().value)
        if (expr_has_bare_return(x)) return true;
      return false;
    case Tag::MapLiteral:
      for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value)
        if (expr_has_bare_return(m.key) || expr_has_bare_return(m.value)) return true;
      return false;
    case Tag::Comprehension: {
      const auto& x = k.get<ExprKind::Comprehension>();
      for (const syntax::CompClause& c : x.clauses) {
        if (const auto* f = c.get_if<syntax::CompClause::For>(); f && expr_has_bare_return(*f->iter)) return true;
        if (const auto* i = c.get_if<syntax::CompClause::If>(); i && expr_has_bare_return(*i->value)) return true;
      }
      if (const auto* el = x.body.get_if<syntax::CompBody::Elem>()) return expr_has_bare_return(*el->value);
      const auto& en = x.body.get<syntax::CompBody::Entry>();
      return expr_has_bare_return(*en.key) || expr_has_bare_return(*en.value);
    }
  }
  return false;
}

bool expr_has_bare_return(const Expr& e, const hir::emission::LoweredText& text) {
  return text.landmark_within(hir::emission::LoweredText::Landmark::Exit, e.span) != false &&
         expr_has_bare_return(e);
}

bool stmt_has_bare_return(const Stmt& s, const hir::emission::LoweredText& text) {
  // A function's `return` leaves the function: the commonest statement of
  // a top level is answered without a question.
  if (s.kind.is<StmtKind::Function>()) return false;
  return text.landmark_within(hir::emission::LoweredText::Landmark::Exit, s.span) != false &&
         stmt_has_bare_return(s);
}

bool stmt_has_bare_return(const Stmt& s) {
  using Tag = StmtKind::Tag;
  const StmtKind& k = s.kind;
  switch (k.tag()) {
    case Tag::Return: return true;
    case Tag::Let: return expr_has_bare_return(k.get<StmtKind::Let>().value);
    case Tag::Const: return expr_has_bare_return(k.get<StmtKind::Const>().value);
    case Tag::Assign: {
      const auto& a = k.get<StmtKind::Assign>();
      return expr_has_bare_return(a.target) || expr_has_bare_return(a.value);
    }
    case Tag::Using: {
      const auto& u = k.get<StmtKind::Using>();
      return expr_has_bare_return(u.value) || block_has_bare_return(*u.body);
    }
    case Tag::While: {
      const auto& w = k.get<StmtKind::While>();
      return expr_has_bare_return(w.cond) || block_has_bare_return(*w.body);
    }
    case Tag::Break: {
      const auto& b = k.get<StmtKind::Break>();
      return b.value && expr_has_bare_return(*b.value);
    }
    case Tag::Expr: return expr_has_bare_return(k.get<StmtKind::Expr>().value);
    default: return false;
  }
}

}  // namespace quarn::emit
