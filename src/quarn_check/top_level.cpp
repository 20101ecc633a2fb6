// The forward-reference check: a statement that uses a function or
// variable declared by itself or a later statement of its list (a module's
// top level, or a block's functions) would read it before it is
// initialised, and so would a call of a function, or of a lambda bound by
// `let`, whose body reads it, a parameter default a call leaves to be
// evaluated, or a record field default a construction evaluates. Only code
// that runs as part of a statement, or of a body when called, is scanned;
// bodies of lambdas not called, loops, `match` arms and `if` branches are
// not. What each body reaches is worked out once, over the graph of calls,
// so the check is linear in the module.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "quarn_check/codes.h"

#include "quarn_check/expr_checker.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

void pattern_names(const syntax::Pattern& p, std::string_view source, std::vector<std::string_view>& out) {
  auto text = [&](diag::Span s) { return source.substr(s.lo, s.len()); };
  auto fields = [&](const syntax::List<syntax::RecordPatternField>& fs) {
    // The shorthand `{ x }` binds the field's own name.
    for (const syntax::RecordPatternField& f : fs) {
      if (f.pattern) pattern_names(*f.pattern, source, out);
      else out.push_back(text(f.name.span));
    }
  };
  if (const auto* b = p.kind.get_if<syntax::PatternKind::Binding>()) {
    out.push_back(text(b->value.span));
  } else if (const auto* t = p.kind.get_if<syntax::PatternKind::Typed>()) {
    out.push_back(text(t->name.span));
  } else if (const auto* r = p.kind.get_if<syntax::PatternKind::Record>()) {
    fields(r->value);
  } else if (const auto* n = p.kind.get_if<syntax::PatternKind::NominalRecord>()) {
    fields(n->fields);
  } else {
    syntax::for_each_nearest<syntax::Pattern>(p, [&](const syntax::Pattern& c) { pattern_names(c, source, out); });
  }
}

// What a piece of code reads of a statement list's declarations, in scan
// order: names used, calls of the list's callables (with what the call
// leaves to parameter defaults) and constructions of its records (with the
// fields given).
struct Found {
  struct Use {
    std::string_view name;
    diag::Span at;
  };
  struct Call {
    std::string_view callee;
    diag::Span at;
    size_t positional = 0;
    std::vector<std::string_view> named;
    bool spread = false;
  };
  struct Build {
    std::string_view record;
    diag::Span at;
    std::vector<std::string_view> given;
  };
  std::vector<Use> uses;
  std::vector<Call> calls;
  std::vector<Build> builds;
};

// Names bound by the blocks being scanned are local from their statement on
// and hide the list's own.
struct Scan {
  std::string_view source;
  Found& out;
  std::vector<std::set<std::string_view>> scopes;

  std::string_view text(diag::Span s) const { return source.substr(s.lo, s.len()); }

  bool local(std::string_view name) const {
    for (const auto& sc : scopes)
      if (sc.count(name)) return true;
    return false;
  }

  void use(diag::Span span) {
    std::string_view name = text(span);
    if (!local(name)) out.uses.push_back({name, span});
  }

  void call(std::span<const syntax::CallArg> args, diag::Span callee, size_t piped) {
    std::string_view name = text(callee);
    if (local(name)) return;
    Found::Call f{name, callee, piped, {}, false};
    for (const syntax::CallArg& a : args) {
      if (a.is<syntax::CallArg::Positional>()) ++f.positional;
      else if (a.is<syntax::CallArg::Spread>()) f.spread = true;
      else f.named.push_back(text(a.get<syntax::CallArg::Named>().name.span));
    }
    out.calls.push_back(std::move(f));
  }

  void expr(const syntax::Expr& e) {
    switch (e.kind.tag()) {
      case ExprKind::Tag::Ident: use(e.span); return;
      case ExprKind::Tag::Lambda:
      case ExprKind::Tag::Loop: return;
      case ExprKind::Tag::If: expr(*e.kind.get<ExprKind::If>().cond); return;
      case ExprKind::Tag::Match: expr(*e.kind.get<ExprKind::Match>().scrutinee); return;
      case ExprKind::Tag::For: expr(*e.kind.get<ExprKind::For>().iter); return;
      case ExprKind::Tag::Block: block(*e.kind.get<ExprKind::Block>().value); return;
      case ExprKind::Tag::Concurrent: {
        const auto& c = e.kind.get<ExprKind::Concurrent>();
        if (c.timeout) expr(**c.timeout);
        return;
      }
      case ExprKind::Tag::Call: {
        const auto& c = e.kind.get<ExprKind::Call>();
        if (c.callee->kind.is<ExprKind::Ident>()) {
          use(c.callee->span);
          call({c.args.data(), c.args.size()}, c.callee->span, 0);
        } else if (!c.callee->kind.is<ExprKind::Lambda>()) {
          expr(*c.callee);
        }
        for (const syntax::CallArg& a : c.args) {
          if (const auto* p = a.get_if<syntax::CallArg::Positional>()) expr(p->value);
          else if (const auto* sp = a.get_if<syntax::CallArg::Spread>()) expr(sp->value);
          else expr(a.get<syntax::CallArg::Named>().value);
        }
        return;
      }
      case ExprKind::Tag::Pipe: {
        const auto& p = e.kind.get<ExprKind::Pipe>();
        expr(*p.lhs);
        const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>();
        if (!rhs) return;
        const syntax::Expr& stage = *rhs->value;
        // A stage named alone is called with the piped value.
        if (stage.kind.is<ExprKind::Ident>()) {
          use(stage.span);
          call({}, stage.span, 1);
          return;
        }
        expr(stage);
        return;
      }
      case ExprKind::Tag::RecordUpdate: {
        const auto& u = e.kind.get<ExprKind::RecordUpdate>();
        if (!u.spread && u.base->kind.is<ExprKind::Ident>() && !local(text(u.base->span))) {
          Found::Build b{text(u.base->span), u.base->span, {}};
          for (const syntax::FieldInit& f : u.fields) b.given.push_back(text(f.name.span));
          out.builds.push_back(std::move(b));
        }
        break;
      }
      case ExprKind::Tag::Comprehension: {
        const auto& c = e.kind.get<ExprKind::Comprehension>();
        if (!c.clauses.empty())
          if (const auto* first = c.clauses[0].get_if<syntax::CompClause::For>()) expr(*first->iter);
        return;
      }
      default: break;
    }
    syntax::for_each_nearest<syntax::Expr, syntax::Block>(
        e.kind, syntax::Overloaded{[&](const syntax::Expr& c) { expr(c); }, [&](const syntax::Block& b) { block(b); }});
  }

  void block(const syntax::Block& b) {
    scopes.emplace_back();
    for (const syntax::Stmt& s : b.stmts) {
      switch (s.kind.tag()) {
        case StmtKind::Tag::Let: {
          const auto& let = s.kind.get<StmtKind::Let>();
          expr(let.value);
          std::vector<std::string_view> out;
          pattern_names(let.pattern, source, out);
          scopes.back().insert(out.begin(), out.end());
          break;
        }
        case StmtKind::Tag::Const: {
          const auto& c = s.kind.get<StmtKind::Const>();
          expr(c.value);
          scopes.back().insert(text(c.name.span));
          break;
        }
        case StmtKind::Tag::Function:
          scopes.back().insert(text(s.kind.get<StmtKind::Function>().value.name.span));
          break;
        case StmtKind::Tag::Assign: {
          const auto& a = s.kind.get<StmtKind::Assign>();
          expr(a.target);
          expr(a.value);
          break;
        }
        case StmtKind::Tag::Return:
          if (const auto& v = s.kind.get<StmtKind::Return>().value) expr(*v);
          break;
        case StmtKind::Tag::Using: {
          const auto& u = s.kind.get<StmtKind::Using>();
          expr(u.value);
          scopes.emplace_back();
          scopes.back().insert(text(u.name.span));
          block(*u.body);
          scopes.pop_back();
          break;
        }
        case StmtKind::Tag::While: expr(s.kind.get<StmtKind::While>().cond); break;
        case StmtKind::Tag::Expr: expr(s.kind.get<StmtKind::Expr>().value); break;
        // `defer`, `break`, `continue` and declarations run nothing here.
        default: break;
      }
    }
    if (b.tail) expr(**b.tail);
    scopes.pop_back();
  }
};

// A statement list's declarations and what running each callable body, or
// each default, reaches: the latest declaration it reads, directly or
// through the bodies and defaults it runs. Bodies form a graph of calls;
// its strongly connected components are found once (Tarjan, with an
// explicit stack) and each gets the latest declaration any member reaches.
class Order {
 public:
  enum class Kind : uint8_t { Constant, Function, Variable };
  struct Declared {
    size_t item = 0;
    Kind kind = Kind::Variable;
    diag::Span name;
    // The callable's body node and its parameters' default nodes, or none.
    int32_t body = -1;
    std::vector<std::pair<std::string_view, int32_t>> defaults;  // per parameter, in order
  };
  // What a node reaches: the latest declaration read, the name read and the
  // node whose code reads it (-1: none).
  struct Reach {
    int64_t item = -1;
    std::string_view name;
    int32_t reader = -1;
  };

  Order(std::span<const syntax::Stmt> stmts, bool module_level, std::string_view source)
      : source_(source), module_level_(module_level) {
    for (size_t i = 0; i < stmts.size(); ++i) declare(stmts[i], i);
    for (const Pending& p : pending_) scan_node(p);
    solve();
  }

  const Declared* find(std::string_view name) const {
    auto it = declared_.find(name);
    return it == declared_.end() ? nullptr : &it->second;
  }
  // Whether reading the declaration before its statement runs stops the
  // run: a module's constants are bound first, and a block's other names
  // cannot be read before their statement (check binds them there).
  bool counts(const Declared& d) const {
    return module_level_ ? d.kind != Kind::Constant : d.kind == Kind::Function;
  }
  bool empty() const { return declared_.empty(); }

  Found scan(const syntax::Expr& e) const {
    Found f;
    Scan{source_, f, {}}.expr(e);
    return f;
  }
  Found scan(const syntax::Block& b) const {
    Found f;
    Scan{source_, f, {}}.block(b);
    return f;
  }

  // The latest declaration a call or a construction runs into.
  Reach reach(const Found::Call& c) const {
    const Declared* d = find(c.callee);
    Reach r;
    if (!d || d->body < 0) return r;
    r = later(r, reach_[d->body]);
    if (c.spread) return r;
    for (size_t k = 0; k < d->defaults.size(); ++k) {
      const auto& [param, node] = d->defaults[k];
      bool given = k < c.positional || std::find(c.named.begin(), c.named.end(), param) != c.named.end();
      if (node >= 0 && !given) r = later(r, reach_[node]);
    }
    return r;
  }
  Reach reach(const Found::Build& b) const {
    Reach r;
    auto it = records_.find(b.record);
    if (it == records_.end()) return r;
    for (const auto& [field, node] : it->second)
      if (std::find(b.given.begin(), b.given.end(), field) == b.given.end()) r = later(r, reach_[node]);
    return r;
  }
  // How the code that read a name is described: "`g`", "the default of `b`
  // in `f`", "the default of field `v` of `R`".
  const std::string& describe(int32_t node) const { return nodes_[node].description; }

 private:
  struct Pending {
    int32_t node;
    const syntax::Block* block = nullptr;
    const syntax::Expr* expr = nullptr;
    std::vector<std::string_view> locals;
  };
  struct Node {
    std::string description;
    std::vector<int32_t> next;
    Reach own;
  };

  std::string_view text(diag::Span s) const { return source_.substr(s.lo, s.len()); }

  static Reach later(Reach a, Reach b) { return b.item > a.item ? b : a; }

  int32_t add_node(std::string description, Pending p) {
    auto id = static_cast<int32_t>(nodes_.size());
    nodes_.push_back(Node{std::move(description), {}, {}});
    p.node = id;
    pending_.push_back(std::move(p));
    return id;
  }

  void put(std::string_view name, Declared d) { declared_.insert_or_assign(name, std::move(d)); }

  void declare(const syntax::Stmt& item, size_t i) {
    const syntax::Stmt* s = &item;
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    if (const auto* c = s->kind.get_if<StmtKind::Const>()) {
      // A module's constants are bound before its statements run.
      if (module_level_) put(text(c->name.span), Declared{i, Kind::Constant, c->name.span, -1, {}});
    } else if (const auto* fn = s->kind.get_if<StmtKind::Function>()) {
      const syntax::FunctionDecl& f = fn->value;
      const std::string_view name = text(f.name.span);
      Declared d{i, Kind::Function, f.name.span, -1, {}};
      std::vector<std::string_view> params;
      for (const syntax::Param& p : f.params) params.push_back(text(p.name.span));
      d.body = add_node("`" + std::string(name) + "`", Pending{-1, f.body.get(), nullptr, params});
      for (const syntax::Param& p : f.params) {
        if (p.variadic) continue;
        int32_t node = -1;
        if (p.default_)
          node = add_node("the default of `" + std::string(text(p.name.span)) + "` in `" + std::string(name) + "`",
                          Pending{-1, nullptr, &*p.default_, {}});
        d.defaults.emplace_back(text(p.name.span), node);
      }
      put(name, std::move(d));
    } else if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      std::vector<std::string_view> names;
      pattern_names(let->pattern, source_, names);
      const auto* lambda = aliased_value(let->value).kind.get_if<ExprKind::Lambda>();
      for (std::string_view n : names) {
        Declared d{i, Kind::Variable, let->pattern.span, -1, {}};
        if (lambda && names.size() == 1 && let->pattern.kind.is<syntax::PatternKind::Binding>()) {
          std::vector<std::string_view> params;
          for (const syntax::LambdaParam& p : lambda->params) params.push_back(text(p.name.span));
          d.body = add_node("`" + std::string(n) + "`", Pending{-1, nullptr, lambda->body.get(), params});
        }
        put(n, std::move(d));
      }
    } else if (const auto* r = s->kind.get_if<StmtKind::Record>(); r && module_level_) {
      const syntax::RecordDecl& rec = r->value;
      auto& fields = records_[text(rec.name.span)];
      for (const syntax::RecordFieldDecl& f : rec.fields)
        if (f.default_)
          fields.emplace_back(text(f.name.span),
                              add_node("the default of field `" + std::string(text(f.name.span)) + "` of `" +
                                           std::string(text(rec.name.span)) + "`",
                                       Pending{-1, nullptr, &*f.default_, {}}));
    }
  }

  void scan_node(const Pending& p) {
    Found f;
    Scan scan{source_, f, {}};
    scan.scopes.emplace_back(p.locals.begin(), p.locals.end());
    if (p.block) scan.block(*p.block);
    else scan.expr(*p.expr);
    Node& n = nodes_[p.node];
    for (const Found::Use& u : f.uses)
      if (const Declared* d = find(u.name); d && counts(*d))
        n.own = later(n.own, Reach{static_cast<int64_t>(d->item), u.name, p.node});
    auto to = [&](int32_t node) {
      if (node >= 0) n.next.push_back(node);
    };
    for (const Found::Call& c : f.calls) {
      const Declared* d = find(c.callee);
      if (!d || d->body < 0) continue;
      to(d->body);
      for (size_t k = 0; k < d->defaults.size(); ++k) {
        const auto& [param, node] = d->defaults[k];
        if (c.spread || k < c.positional || std::find(c.named.begin(), c.named.end(), param) != c.named.end())
          continue;
        to(node);
      }
    }
    for (const Found::Build& b : f.builds)
      if (auto it = records_.find(b.record); it != records_.end())
        for (const auto& [field, node] : it->second)
          if (std::find(b.given.begin(), b.given.end(), field) == b.given.end()) to(node);
  }

  // Tarjan's components, iteratively; a component is complete only after
  // every component it reaches, so its reach is final when it closes.
  void solve() {
    const size_t n = nodes_.size();
    reach_.assign(n, Reach{});
    std::vector<int32_t> index(n, -1), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<int32_t> stack;
    std::vector<std::pair<int32_t, size_t>> work;
    int32_t counter = 0;
    for (size_t root = 0; root < n; ++root) {
      if (index[root] >= 0) continue;
      work.emplace_back(static_cast<int32_t>(root), 0);
      while (!work.empty()) {
        auto& [v, edge] = work.back();
        if (edge == 0 && index[v] < 0) {
          index[v] = low[v] = counter++;
          stack.push_back(v);
          on_stack[v] = true;
        }
        if (edge < nodes_[v].next.size()) {
          int32_t w = nodes_[v].next[edge++];
          if (index[w] < 0) work.emplace_back(w, 0);
          else if (on_stack[w]) low[v] = std::min(low[v], index[w]);
          continue;
        }
        const int32_t done = v;
        work.pop_back();
        if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
        if (low[done] != index[done]) continue;
        // The component of `done`: its members, then what they reach.
        size_t first = stack.size();
        while (stack[first - 1] != done) --first;
        --first;
        Reach r;
        for (size_t k = first; k < stack.size(); ++k) {
          int32_t m = stack[k];
          r = later(r, nodes_[m].own);
          for (int32_t w : nodes_[m].next)
            if (!on_stack[w]) r = later(r, reach_[w]);
        }
        for (size_t k = first; k < stack.size(); ++k) {
          reach_[stack[k]] = r;
          on_stack[stack[k]] = false;
        }
        stack.resize(first);
      }
    }
  }

  std::string_view source_;
  bool module_level_;
  std::unordered_map<std::string_view, Declared> declared_;
  std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, int32_t>>> records_;
  std::vector<Node> nodes_;
  std::vector<Pending> pending_;
  std::vector<Reach> reach_;
};

// The line of a byte offset, from 1.
size_t line_of(std::string_view source, uint32_t at) {
  return 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + std::min<size_t>(at, source.size()), '\n'));
}

}  // namespace

TopLevel TopLevel::build(std::span<const syntax::Stmt> items, std::string_view source, NameTable& names) {
  TopLevel t;
  t.names_ = &names;
  std::vector<std::string_view> out;
  auto put = [&](std::string_view name, size_t item, Kind kind) {
    const uint32_t id = names.intern(name);
    if (id >= t.by_id_.size()) t.by_id_.resize(std::max<size_t>(id + 1, names.size()));
    t.by_id_[id] = Declared{item, kind, true};
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const syntax::Stmt* s = &items[i];
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    auto text = [&](diag::Span span) { return source.substr(span.lo, span.len()); };
    if (const auto* c = s->kind.get_if<StmtKind::Const>()) put(text(c->name.span), i, Kind::Constant);
    else if (const auto* f = s->kind.get_if<StmtKind::Function>()) put(text(f->value.name.span), i, Kind::Function);
    else if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      out.clear();
      pattern_names(let->pattern, source, out);
      for (std::string_view n : out) put(n, i, Kind::Variable);
    }
  }
  return t;
}

const TopLevel::Declared* TopLevel::find(std::string_view name) const {
  if (!names_) return nullptr;
  const uint32_t id = names_->find(name);
  if (id >= by_id_.size() || !by_id_[id].present) return nullptr;
  return &by_id_[id];
}

bool TopLevel::is_forward_runtime_name(std::string_view name) const {
  const Declared* d = find(name);
  return d && d->kind != Kind::Constant;
}

void ExprChecker::check_init_order(std::span<const syntax::Stmt> items, bool module_level) {
  const std::string_view source = former.source;
  // A block's functions are the only names it declares that check binds
  // before their statement: the rest are unbound until then anyway.
  if (!module_level && std::none_of(items.begin(), items.end(), [](const syntax::Stmt& s) {
        return s.kind.is<StmtKind::Function>();
      }))
    return;
  const Order order(items, module_level, source);
  if (order.empty()) return;
  auto keyword = [](const Order::Declared& d) { return d.kind == Order::Kind::Function ? "function" : "let"; };
  // One report per part of a statement: the first use of a name not yet
  // declared, else the first call or construction that runs into one.
  auto check = [&](size_t i, const Found& found) {
    for (const Found::Use& u : found.uses) {
      const Order::Declared* d = order.find(u.name);
      if (!d || !order.counts(*d) || d->item < i) continue;
      // A use a block's check or the callee check reported is not reported again.
      if (!unbound_callees_.emplace(u.at.lo, u.at.hi).second) return;
      if (module_level)
        former.error(codes::UNBOUND, "`" + text(u.at) + "` is not bound", u.at);
      else
        former.error(codes::UNBOUND,
                     "`" + text(u.at) + "` is used before its declaration runs: a function declared in a block is "
                     "bound when the block reaches its declaration (line " + std::to_string(line_of(source, d->name.lo)) +
                     "); declare `" + text(u.at) + "` before this statement",
                     u.at);
      return;
    }
    auto report = [&](const Order::Reach& r, diag::Span at, std::string_view how) {
      const Order::Declared* d = order.find(r.name);
      former.error(codes::UNBOUND,
                   "`" + std::string(r.name) + "` is read before it is declared: " + std::string(how) +
                       " here runs " + order.describe(r.reader) + ", which reads it, and `" + keyword(*d) + " " +
                       std::string(r.name) + "` (line " + std::to_string(line_of(source, d->name.lo)) +
                       ") has not run yet; declare `" + std::string(r.name) + "` before this statement",
                   at);
    };
    for (const Found::Call& c : found.calls) {
      Order::Reach r = order.reach(c);
      if (r.item < 0 || static_cast<size_t>(r.item) < i) continue;
      report(r, c.at, "calling `" + std::string(c.callee) + "`");
      return;
    }
    for (const Found::Build& b : found.builds) {
      Order::Reach r = order.reach(b);
      if (r.item < 0 || static_cast<size_t>(r.item) < i) continue;
      report(r, b.at, "building `" + std::string(b.record) + "`");
      return;
    }
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const syntax::Stmt* s = &items[i];
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      check(i, order.scan(let->value));
    } else if (const auto* c = s->kind.get_if<StmtKind::Const>(); c && !module_level) {
      check(i, order.scan(c->value));
    } else if (const auto* a = s->kind.get_if<StmtKind::Assign>()) {
      check(i, order.scan(a->target));
      check(i, order.scan(a->value));
    } else if (const auto* r = s->kind.get_if<StmtKind::Return>()) {
      if (r->value) check(i, order.scan(*r->value));
    } else if (const auto* u = s->kind.get_if<StmtKind::Using>()) {
      check(i, order.scan(u->value));
      check(i, order.scan(*u->body));
    } else if (const auto* w = s->kind.get_if<StmtKind::While>()) {
      check(i, order.scan(w->cond));
    } else if (const auto* e = s->kind.get_if<StmtKind::Expr>()) {
      check(i, order.scan(e->value));
    }
  }
}

}  // namespace quarn::check
