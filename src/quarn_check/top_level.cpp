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
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quarn_check/codes.h"

#include "quarn_check/expr_checker.h"
#include "quarn_syntax/ast_queries.h"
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
// fields given). Names are the checker's name ids.
struct Found {
  struct Use {
    uint32_t name;
    diag::Span at;
  };
  struct Call {
    uint32_t callee;
    diag::Span at;
    std::span<const syntax::CallArg> args;
    size_t piped = 0;  // 1 when the call is a pipe stage
  };
  struct Build {
    uint32_t record;
    diag::Span at;
    std::span<const syntax::FieldInit> given;
  };
  std::vector<Use> uses;
  std::vector<Call> calls;
  std::vector<Build> builds;
  void clear() {
    uses.clear();
    calls.clear();
    builds.clear();
  }
};

// By name id, what a statement list declares under the name: a declaration
// (its index, from 0), a record (-2 - its index), or nothing (-1). One table
// serves every list of a module, each list setting its names and clearing
// them when its check is done.
using NameSlots = std::vector<int32_t>;
constexpr int32_t kNoSlot = -1;

// Names bound by the blocks being scanned are local from their statement on
// and hide the list's own; only names the list declares are kept, so most
// scopes stay empty.
// A scan's working lists, kept from scan to scan so that a scan of a small
// body allocates nothing.
struct ScanBuffers {
  std::vector<uint32_t> locals;  // innermost last
  std::vector<size_t> marks;     // where each open scope's locals start
  std::vector<std::string_view> bound;
  void clear() {
    locals.clear();
    marks.clear();
  }
};

struct Scan {
  std::string_view source;
  const NameTable& names;
  const NameSlots& slots;
  Found& out;
  ScanBuffers& buffers;
  std::vector<uint32_t>& locals = buffers.locals;
  std::vector<size_t>& marks = buffers.marks;

  std::string_view text(diag::Span s) const { return source.substr(s.lo, s.len()); }

  // The id of a name the list declares, or none.
  uint32_t tracked(std::string_view name) const {
    const uint32_t id = names.find(name);
    return id < slots.size() && slots[id] != kNoSlot ? id : NameTable::kNone;
  }
  void open() { marks.push_back(locals.size()); }
  void close() {
    locals.resize(marks.back());
    marks.pop_back();
  }
  void bind(std::string_view name) {
    if (uint32_t id = tracked(name); id != NameTable::kNone) locals.push_back(id);
  }
  // The tracked name no scope being scanned hides, or none.
  uint32_t follows(std::string_view name) const {
    const uint32_t id = tracked(name);
    if (id == NameTable::kNone || std::find(locals.begin(), locals.end(), id) != locals.end()) return NameTable::kNone;
    return id;
  }

  void use(diag::Span span) {
    if (uint32_t id = follows(text(span)); id != NameTable::kNone) out.uses.push_back({id, span});
  }

  // A callee named alone: a use, and a call of what it names.
  void call(std::span<const syntax::CallArg> args, diag::Span callee, size_t piped) {
    const uint32_t id = follows(text(callee));
    if (id == NameTable::kNone) return;
    out.uses.push_back({id, callee});
    out.calls.push_back(Found::Call{id, callee, args, piped});
  }

  void arguments(const syntax::ExprKind::Call& c) {
    for (const syntax::CallArg& a : c.args) {
      if (const auto* p = a.get_if<syntax::CallArg::Positional>()) expr(p->value);
      else if (const auto* sp = a.get_if<syntax::CallArg::Spread>()) expr(sp->value);
      else expr(a.get<syntax::CallArg::Named>().value);
    }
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
          call({c.args.data(), c.args.size()}, c.callee->span, 0);
        } else if (!c.callee->kind.is<ExprKind::Lambda>()) {
          expr(*c.callee);
        }
        arguments(c);
        return;
      }
      case ExprKind::Tag::Pipe: {
        const auto& p = e.kind.get<ExprKind::Pipe>();
        expr(*p.lhs);
        const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>();
        if (!rhs) return;
        const syntax::Expr& stage = *rhs->value;
        // A stage named alone is called with the piped value, and so is a
        // call stage without a placeholder, as its first argument.
        if (stage.kind.is<ExprKind::Ident>()) {
          call({}, stage.span, 1);
          return;
        }
        const auto* c = stage.kind.get_if<ExprKind::Call>();
        if (c && c->callee->kind.is<ExprKind::Ident>() &&
            !syntax::call_args_contain_placeholder({c->args.data(), c->args.size()})) {
          call({c->args.data(), c->args.size()}, c->callee->span, 1);
          arguments(*c);
          return;
        }
        expr(stage);
        return;
      }
      case ExprKind::Tag::RecordUpdate: {
        const auto& u = e.kind.get<ExprKind::RecordUpdate>();
        if (!u.spread && u.base->kind.is<ExprKind::Ident>())
          if (uint32_t id = follows(text(u.base->span)); id != NameTable::kNone)
            out.builds.push_back(Found::Build{id, u.base->span, {u.fields.data(), u.fields.size()}});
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
    open();
    std::vector<std::string_view>& bound = buffers.bound;
    for (const syntax::Stmt& s : b.stmts) {
      switch (s.kind.tag()) {
        case StmtKind::Tag::Let: {
          const auto& let = s.kind.get<StmtKind::Let>();
          expr(let.value);
          bound.clear();
          pattern_names(let.pattern, source, bound);
          for (std::string_view n : bound) bind(n);
          break;
        }
        case StmtKind::Tag::Const: {
          const auto& c = s.kind.get<StmtKind::Const>();
          expr(c.value);
          bind(text(c.name.span));
          break;
        }
        case StmtKind::Tag::Function:
          bind(text(s.kind.get<StmtKind::Function>().value.name.span));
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
          open();
          bind(text(u.name.span));
          block(*u.body);
          close();
          break;
        }
        case StmtKind::Tag::While: expr(s.kind.get<StmtKind::While>().cond); break;
        case StmtKind::Tag::Expr: expr(s.kind.get<StmtKind::Expr>().value); break;
        // `defer`, `break`, `continue` and declarations run nothing here.
        default: break;
      }
    }
    if (b.tail) expr(**b.tail);
    close();
  }
};

// A statement list's declarations and what running each callable body, or
// each default, reaches: the latest declaration it reads, directly or
// through the bodies and defaults it runs. Bodies form a graph of calls;
// its strongly connected components are found as questions reach them
// (Tarjan, with an explicit stack), each body scanned once, and each
// component gets the latest declaration any member reaches.
class Order {
 public:
  using Kind = TopLevel::Kind;
  struct Declared {
    size_t item = 0;
    Kind kind = Kind::Variable;
    diag::Span name;
    // A callable: the function, or the lambda a `let` binds.
    const syntax::FunctionDecl* function = nullptr;
    const ExprKind::Lambda* lambda = nullptr;
    // Made when a call first reaches the callable: its body node (-1 for
    // none) and its parameters' defaults (a range of `defaults_`).
    bool made = false;
    int32_t body = -1;
    uint32_t first_default = 0, end_default = 0;
  };
  // What a node reaches: the latest declaration read, the name read and the
  // node whose code reads it (-1: none).
  struct Reach {
    int64_t item = -1;
    uint32_t name = NameTable::kNone;
    int32_t reader = -1;
  };

  Order(std::span<const syntax::Stmt> stmts, bool module_level, std::string_view source, NameTable& names,
        NameSlots& slots)
      : source_(source), module_level_(module_level), names_(names), slots_(slots) {
    if (slots_.size() < names_.size()) slots_.resize(names_.size(), kNoSlot);
    decls_.reserve(stmts.size());
    for (size_t i = 0; i < stmts.size(); ++i) declare(stmts[i], i);
  }
  ~Order() {
    for (uint32_t id : taken_) slots_[id] = kNoSlot;
  }
  Order(const Order&) = delete;
  Order& operator=(const Order&) = delete;

  const Declared* find(uint32_t id) const {
    if (id >= slots_.size() || slots_[id] < 0) return nullptr;
    return &decls_[static_cast<size_t>(slots_[id])];
  }
  Declared* find(uint32_t id) { return const_cast<Declared*>(std::as_const(*this).find(id)); }
  const Declared* find(std::string_view name) const { return find(names_.find(name)); }
  bool empty() const { return taken_.empty(); }
  std::string_view name(uint32_t id) const { return names_.text(id); }
  // Whether reading the declaration before its statement runs stops the
  // run: a module's constants are bound first, and a block's other names
  // cannot be read before their statement (check binds them there).
  bool counts(const Declared& d) const {
    return module_level_ ? d.kind != Kind::Constant : d.kind == Kind::Function;
  }

  void scan(const syntax::Expr& e, Found& f) {
    buffers_.clear();
    Scan{source_, names_, slots_, f, buffers_}.expr(e);
  }
  void scan(const syntax::Block& b, Found& f) {
    buffers_.clear();
    Scan{source_, names_, slots_, f, buffers_}.block(b);
  }

  // The latest declaration a call or a construction runs into.
  template <class Site>
  Reach reach(const Site& site) {
    Reach r;
    for_targets(site, [&](int32_t node) { r = later(r, solved(node)); });
    return r;
  }
  // How the code that read a name is described: "`g`", "the default of `b`
  // in `f`", "the default of field `v` of `R`".
  std::string describe(int32_t node) const {
    const Node& n = nodes_[node];
    std::string owner = "`" + std::string(n.owner) + "`";
    switch (n.what) {
      case Node::Body: return owner;
      case Node::Default: return "the default of `" + std::string(n.part) + "` in " + owner;
      case Node::FieldDefault: return "the default of field `" + std::string(n.part) + "` of " + owner;
    }
    return owner;
  }

 private:
  struct Pending {
    const syntax::Block* block = nullptr;
    const syntax::Expr* expr = nullptr;
    // The parameters a body binds.
    std::span<const syntax::Param> params;
    std::span<const syntax::LambdaParam> lambda_params;
  };
  struct Node {
    enum What : uint8_t { Body, Default, FieldDefault } what = Body;
    std::string_view owner, part;
    std::vector<int32_t> next;
    Reach own;
  };
  struct FieldDefault {
    std::string_view field;
    int32_t node;
  };
  struct RecordInfo {
    const syntax::RecordDecl* decl;
    // Made when a construction first reaches the record: its field
    // defaults, a range of `fields_`.
    bool made = false;
    uint32_t first = 0, end = 0;
  };

  std::string_view text(diag::Span s) const { return source_.substr(s.lo, s.len()); }

  static Reach later(Reach a, Reach b) { return b.item > a.item ? b : a; }

  int32_t add_node(Node::What what, std::string_view owner, std::string_view part, Pending p) {
    auto id = static_cast<int32_t>(nodes_.size());
    nodes_.push_back(Node{what, owner, part, {}, {}});
    pending_.push_back(p);
    index_.push_back(-1);
    low_.push_back(0);
    on_stack_.push_back(false);
    reach_.emplace_back();
    return id;
  }

  // The nodes of a callable, made the first time a call reaches it.
  void make(Declared& d) {
    if (d.made) return;
    d.made = true;
    if (d.lambda) {
      d.body = add_node(Node::Body, text(d.name), {},
                        Pending{nullptr, d.lambda->body.get(), {}, {d.lambda->params.data(), d.lambda->params.size()}});
      return;
    }
    if (!d.function) return;
    const syntax::FunctionDecl& f = *d.function;
    const std::string_view name = text(f.name.span);
    d.body = add_node(Node::Body, name, {}, Pending{f.body.get(), nullptr, {f.params.data(), f.params.size()}, {}});
    d.first_default = static_cast<uint32_t>(defaults_.size());
    for (const syntax::Param& p : f.params) {
      if (p.variadic) continue;
      const int32_t node =
          p.default_ ? add_node(Node::Default, name, text(p.name.span), Pending{nullptr, &*p.default_, {}, {}}) : -1;
      defaults_.push_back(FieldDefault{text(p.name.span), node});
    }
    d.end_default = static_cast<uint32_t>(defaults_.size());
  }
  // The nodes of a record's field defaults, made the first time a
  // construction reaches it.
  void make(RecordInfo& r) {
    if (r.made) return;
    r.made = true;
    const std::string_view name = text(r.decl->name.span);
    r.first = static_cast<uint32_t>(fields_.size());
    for (const syntax::RecordFieldDecl& f : r.decl->fields)
      if (f.default_)
        fields_.push_back(FieldDefault{text(f.name.span), add_node(Node::FieldDefault, name, text(f.name.span),
                                                                    Pending{nullptr, &*f.default_, {}, {}})});
    r.end = static_cast<uint32_t>(fields_.size());
  }

  void put(std::string_view name, Declared d) {
    const uint32_t id = names_.intern(name);
    if (id >= slots_.size()) slots_.resize(names_.size(), kNoSlot);
    if (slots_[id] == kNoSlot) taken_.push_back(id);
    // The last declaration of a name wins.
    slots_[id] = static_cast<int32_t>(decls_.size());
    decls_.push_back(d);
  }

  void declare(const syntax::Stmt& item, size_t i) {
    const syntax::Stmt* s = &item;
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    if (const auto* c = s->kind.get_if<StmtKind::Const>()) {
      // A module's constants are bound before its statements run.
      if (module_level_) put(text(c->name.span), Declared{i, Kind::Constant, c->name.span});
    } else if (const auto* fn = s->kind.get_if<StmtKind::Function>()) {
      const syntax::FunctionDecl& f = fn->value;
      Declared d{i, Kind::Function, f.name.span};
      d.function = &f;
      put(text(f.name.span), d);
    } else if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      if (const auto* b = let->pattern.kind.get_if<syntax::PatternKind::Binding>()) {
        // The one name of a plain binding, perhaps of a lambda.
        Declared d{i, Kind::Variable, b->value.span};
        d.lambda = aliased_value(let->value).kind.get_if<ExprKind::Lambda>();
        put(text(b->value.span), d);
        return;
      }
      names_seen_.clear();
      pattern_names(let->pattern, source_, names_seen_);
      for (std::string_view n : names_seen_) put(n, Declared{i, Kind::Variable, let->pattern.span});
    } else if (const auto* r = s->kind.get_if<StmtKind::Record>(); r && module_level_) {
      const syntax::RecordDecl& rec = r->value;
      // Record names are no binding's, so nothing may have interned them yet.
      const uint32_t id = names_.intern(text(rec.name.span));
      if (id >= slots_.size()) slots_.resize(names_.size(), kNoSlot);
      if (slots_[id] == kNoSlot) taken_.push_back(id);
      slots_[id] = -2 - static_cast<int32_t>(records_.size());
      records_.push_back(RecordInfo{&rec});
    }
  }

  // The bodies and defaults a call runs: the callee's body and the
  // defaults of the parameters it leaves out.
  template <class Each>
  void for_targets(const Found::Call& c, Each&& each) {
    Declared* d = find(c.callee);
    if (!d) return;
    make(*d);
    if (d->body < 0) return;
    each(d->body);
    if (d->first_default == d->end_default) return;
    size_t positional = c.piped;
    for (const syntax::CallArg& a : c.args) {
      if (a.is<syntax::CallArg::Spread>()) return;  // what a spread fills is not known here
      positional += a.is<syntax::CallArg::Positional>();
    }
    auto named = [&](std::string_view param) {
      for (const syntax::CallArg& a : c.args)
        if (const auto* n = a.get_if<syntax::CallArg::Named>(); n && text(n->name.span) == param) return true;
      return false;
    };
    for (uint32_t k = d->first_default; k < d->end_default; ++k) {
      const FieldDefault& p = defaults_[k];
      if (p.node >= 0 && k - d->first_default >= positional && !named(p.field)) each(p.node);
    }
  }
  // The field defaults a construction fills in.
  template <class Each>
  void for_targets(const Found::Build& b, Each&& each) {
    if (b.record >= slots_.size() || slots_[b.record] > -2) return;
    RecordInfo& record = records_[static_cast<size_t>(-2 - slots_[b.record])];
    make(record);
    const uint32_t first = record.first, end = record.end;
    auto given = [&](std::string_view field) {
      for (const syntax::FieldInit& f : b.given)
        if (text(f.name.span) == field) return true;
      return false;
    };
    for (uint32_t k = first; k < end; ++k)
      if (!given(fields_[k].field)) each(fields_[k].node);
  }

  // What the code of node `v` reads and runs, found once, when the node is
  // first reached.
  void scan_node(int32_t v) {
    // Reaching a callable makes its nodes: nothing held here may point
    // into the node lists.
    const Pending p = pending_[v];
    found_.clear();
    buffers_.clear();
    Scan scan{source_, names_, slots_, found_, buffers_};
    scan.open();
    for (const syntax::Param& q : p.params) scan.bind(text(q.name.span));
    for (const syntax::LambdaParam& q : p.lambda_params) scan.bind(text(q.name.span));
    if (p.block) scan.block(*p.block);
    else scan.expr(*p.expr);
    Reach own;
    for (const Found::Use& u : found_.uses)
      if (const Declared* d = find(u.name); d && counts(*d))
        own = later(own, Reach{static_cast<int64_t>(d->item), u.name, v});
    std::vector<int32_t> next;
    auto to = [&](int32_t node) { next.push_back(node); };
    for (const Found::Call& c : found_.calls) for_targets(c, to);
    for (const Found::Build& b : found_.builds) for_targets(b, to);
    nodes_[v].own = own;
    nodes_[v].next = std::move(next);
  }

  // The reach of a node. The first question about a node solves every node
  // it reaches that no earlier question did. A component is complete only
  // after every component it reaches, so its reach is final when it closes.
  const Reach& solved(int32_t root) {
    if (index_[root] >= 0) return reach_[root];
    scan_node(root);
    // A body that runs nothing else reaches what it reads: most do.
    if (nodes_[root].next.empty()) {
      index_[root] = counter_++;
      return reach_[root] = nodes_[root].own;
    }
    std::vector<std::pair<int32_t, size_t>>& work = work_;
    work.assign(1, {root, 0});
    while (!work.empty()) {
      auto& [v, edge] = work.back();
      if (edge == 0 && index_[v] < 0) {
        if (v != root) scan_node(v);
        index_[v] = low_[v] = counter_++;
        stack_.push_back(v);
        on_stack_[v] = true;
      }
      if (edge < nodes_[v].next.size()) {
        int32_t w = nodes_[v].next[edge++];
        if (index_[w] < 0) work.emplace_back(w, 0);
        else if (on_stack_[w]) low_[v] = std::min(low_[v], index_[w]);
        continue;
      }
      const int32_t done = v;
      work.pop_back();
      if (!work.empty()) low_[work.back().first] = std::min(low_[work.back().first], low_[done]);
      if (low_[done] != index_[done]) continue;
      // The component of `done`: its members, then what they reach.
      size_t first = stack_.size();
      while (stack_[first - 1] != done) --first;
      --first;
      Reach r;
      for (size_t k = first; k < stack_.size(); ++k) {
        int32_t m = stack_[k];
        r = later(r, nodes_[m].own);
        for (int32_t w : nodes_[m].next)
          if (!on_stack_[w]) r = later(r, reach_[w]);
      }
      for (size_t k = first; k < stack_.size(); ++k) {
        reach_[stack_[k]] = r;
        on_stack_[stack_[k]] = false;
      }
      stack_.resize(first);
    }
    return reach_[root];
  }

  std::string_view source_;
  bool module_level_;
  NameTable& names_;
  NameSlots& slots_;
  std::vector<uint32_t> taken_;  // the name ids this list set in `slots_`
  std::vector<Declared> decls_;
  std::vector<FieldDefault> defaults_;                  // parameter defaults, per callable in order
  std::vector<RecordInfo> records_;
  std::vector<FieldDefault> fields_;
  std::vector<Node> nodes_;
  std::vector<Pending> pending_;  // by node
  std::vector<std::string_view> names_seen_;
  Found found_;
  ScanBuffers buffers_;
  std::vector<std::pair<int32_t, size_t>> work_;
  // The search's state, kept across questions.
  std::vector<Reach> reach_;
  std::vector<int32_t> index_, low_, stack_;
  std::vector<bool> on_stack_;
  int32_t counter_ = 0;
};

// The line of a byte offset, from 1.
size_t line_of(std::string_view source, uint32_t at) {
  const auto end = source.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(at, source.size()));
  return 1 + static_cast<size_t>(std::count(source.begin(), end, '\n'));
}

}  // namespace

struct TopLevel::Impl {
  Impl(std::span<const syntax::Stmt> items, std::string_view source, NameTable& names)
      : order(items, true, source, names, slots) {}
  NameSlots slots;  // the module's own: blocks use the checker's while it runs
  Order order;
};

TopLevel::TopLevel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TopLevel::TopLevel(TopLevel&&) noexcept = default;
TopLevel& TopLevel::operator=(TopLevel&&) noexcept = default;
TopLevel::~TopLevel() = default;

TopLevel TopLevel::build(std::span<const syntax::Stmt> items, std::string_view source, NameTable& names) {
  return TopLevel(std::make_unique<Impl>(items, source, names));
}

std::optional<TopLevel::Declared> TopLevel::find(std::string_view name) const {
  const Order::Declared* d = impl_->order.find(name);
  if (!d) return std::nullopt;
  return Declared{d->item, d->kind};
}

bool TopLevel::is_forward_runtime_name(std::string_view name) const {
  const std::optional<Declared> d = find(name);
  return d && d->kind != Kind::Constant;
}

void ExprChecker::check_init_order(std::span<const syntax::Stmt> items, TopLevel* module) {
  const std::string_view source = former.source;
  const bool module_level = module != nullptr;
  // A block's functions are the only names it declares that check binds
  // before their statement: the rest are unbound until then anyway.
  if (!module_level && std::none_of(items.begin(), items.end(), [](const syntax::Stmt& s) {
        return s.kind.is<StmtKind::Function>();
      }))
    return;
  std::optional<Order> block;
  Order& order = module ? module->impl().order : block.emplace(items, false, source, names_, init_order_slots_);
  if (order.empty()) return;
  auto keyword = [](const Order::Declared& d) { return d.kind == Order::Kind::Function ? "function" : "let"; };
  Found found;
  // One report per part of a statement: the first use of a name not yet
  // declared, else the first call or construction that runs into one.
  auto check = [&](size_t i) {
    for (const Found::Use& u : found.uses) {
      const Order::Declared* d = order.find(u.name);
      if (!d || !order.counts(*d) || d->item < i) continue;
      // A use a block's check or the callee check reported is not reported again.
      if (!unbound_callees_.emplace(u.at.lo, u.at.hi).second) return;
      if (module_level)
        former.error(codes::UNBOUND,
                     "`" + text(u.at) + "` is read before it is declared: `" + keyword(*d) + " " + text(u.at) +
                         "` (line " + std::to_string(line_of(source, d->name.lo)) +
                         ") has not run yet; declare `" + text(u.at) + "` before this statement",
                     u.at);
      else
        former.error(codes::UNBOUND,
                     "`" + text(u.at) + "` is used before its declaration runs: a function declared in a block is "
                     "bound when the block reaches its declaration (line " +
                         std::to_string(line_of(source, d->name.lo)) + "); declare `" + text(u.at) +
                         "` before this statement",
                     u.at);
      return;
    }
    auto report = [&](const Order::Reach& r, diag::Span at, std::string_view how) {
      const Order::Declared* d = order.find(r.name);
      const std::string name(order.name(r.name));
      former.error(codes::UNBOUND,
                   "`" + name + "` is read before it is declared: " + std::string(how) + " here runs " +
                       order.describe(r.reader) + ", which reads it, and `" + keyword(*d) + " " + name + "` (line " +
                       std::to_string(line_of(source, d->name.lo)) + ") has not run yet; declare `" + name +
                       "` before this statement",
                   at);
    };
    for (const Found::Call& c : found.calls) {
      Order::Reach r = order.reach(c);
      if (r.item < 0 || static_cast<size_t>(r.item) < i) continue;
      report(r, c.at, "calling `" + std::string(order.name(c.callee)) + "`");
      return;
    }
    for (const Found::Build& b : found.builds) {
      Order::Reach r = order.reach(b);
      if (r.item < 0 || static_cast<size_t>(r.item) < i) continue;
      report(r, b.at, "building `" + std::string(order.name(b.record)) + "`");
      return;
    }
  };
  auto part = [&](size_t i, const auto& code) {
    found.clear();
    order.scan(code, found);
    check(i);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const syntax::Stmt* s = &items[i];
    if (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    if (const auto* let = s->kind.get_if<StmtKind::Let>()) {
      part(i, let->value);
    } else if (const auto* c = s->kind.get_if<StmtKind::Const>(); c && !module_level) {
      part(i, c->value);
    } else if (const auto* a = s->kind.get_if<StmtKind::Assign>()) {
      part(i, a->target);
      part(i, a->value);
    } else if (const auto* r = s->kind.get_if<StmtKind::Return>()) {
      if (r->value) part(i, *r->value);
    } else if (const auto* u = s->kind.get_if<StmtKind::Using>()) {
      part(i, u->value);
      part(i, *u->body);
    } else if (const auto* w = s->kind.get_if<StmtKind::While>()) {
      part(i, w->cond);
    } else if (const auto* e = s->kind.get_if<StmtKind::Expr>()) {
      part(i, e->value);
    }
  }
}

}  // namespace quarn::check
