// Which enclosing names a closure body captures: the names it reads and
// binds, the names it writes, the union over the closures inside a node,
// and the name sets and emitter pools that analysis works in.
#include <algorithm>
#include <unordered_map>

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

// ---- Name sets and isolated flow.

size_t NameSet::slot_of(std::string_view name, uint32_t hash) const {
  // A slot holds a name's index plus one, so 0 means free. The result is either the slot that
  // already holds the name or the free slot where it belongs. The probe needs a non-empty table
  // whose size is a power of two, and it ends on an unknown name only because `add` keeps at least
  // one slot free.
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask)
    if (slots_[slot] == 0 || (hashes_[slots_[slot] - 1] == hash && (*this)[slots_[slot] - 1] == name)) return slot;
}

// Builds the table on the first call and doubles it on later ones. Slots depend on the mask, so
// each name is placed again from its stored hash. No equality test is needed here, since `add` has
// already kept duplicates out.
void NameSet::reindex() {
  slots_.assign(slots_.empty() ? 4 * kListed : 2 * slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < names_.size(); ++i) {
    // Hashes are not stored while the set is still a plain list, so the first call computes them
    // here. On later calls `add` has already pushed them, and this does nothing.
    if (hashes_.size() == i) hashes_.push_back(name_hash((*this)[i]));
    size_t slot = hashes_[i] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

// Returns true only when the name is new. Small sets are searched in order with no hashing, and an
// empty `slots_` is what marks that state. The set keeps its own copy of the characters, so the
// caller's view need not outlive the call.
bool NameSet::add(std::string_view name) {
  size_t slot = 0;
  uint32_t h = 0;
  if (slots_.empty()) {
    if (contains(name)) return false;
  } else {
    h = name_hash(name);
    slot = slot_of(name, h);
    if (slots_[slot] != 0) return false;
  }
  // Names are kept as an offset and a length into `text_`, not as views, because the append below
  // may move the buffer. The offset has to be taken before that append.
  names_.push_back(Name{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size())});
  text_.append(name);
  if (slots_.empty()) {
    // Crossing `kListed` switches the set to hashing. `reindex` hashes and places the new name
    // along with the old ones, which is why this path returns before the hash is pushed below.
    if (names_.size() > kListed) reindex();
    return true;
  }
  hashes_.push_back(h);
  // The table stays at most half full, which keeps probes short. With 64 slots, the 32nd name
  // still fits and the 33rd doubles the table to 128, and `reindex` then places it.
  if (2 * names_.size() > slots_.size()) {
    reindex();
  } else {
    // Nothing has moved since `slot_of` found this free slot, so it is still the right one. The
    // name was just pushed, so the size is already its index plus one.
    slots_[slot] = static_cast<uint32_t>(names_.size());
  }
  return true;
}

bool NameSet::contains(std::string_view name) const {
  if (slots_.empty()) {
    for (size_t i = 0; i < names_.size(); ++i)
      if ((*this)[i] == name) return true;
    return false;
  }
  return slots_[slot_of(name, name_hash(name))] != 0;
}

// Copies the names out in the order they were first added, as strings that stay valid after the
// set is cleared or destroyed.
std::vector<std::string> NameSet::names() const {
  std::vector<std::string> out;
  out.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

// Emptying `slots_` also puts the set back into its searched-in-order state. The vectors keep
// their capacity, so a pooled set can be refilled without allocating again.
void NameSet::clear() {
  text_.clear();
  names_.clear();
  hashes_.clear();
  slots_.clear();
}

// Sets the flow state of the surrounding body aside, so that a nested body starts with no defers,
// no loops and a defer base of zero. The object must live exactly as long as the nested body is
// being worked on.
IsolatedFlow::IsolatedFlow(FlowCtx& flow)
    : flow_(flow),
      stacks_(std::move(flow.defer_stacks)),
      depths_(std::move(flow.loop_depths)),
      frames_(std::move(flow.loop_frames)),
      base_(flow.body_defer_base) {
  // A moved-from container is valid but its contents are unspecified, so each one is cleared
  // explicitly rather than assumed empty.
  flow_.defer_stacks.clear();
  flow_.loop_depths.clear();
  flow_.loop_frames.clear();
  flow_.body_defer_base = 0;
}

// Puts the outer state back, on an exception as well, and drops whatever the nested body left in
// `flow_`.
IsolatedFlow::~IsolatedFlow() {
  flow_.defer_stacks = std::move(stacks_);
  flow_.loop_depths = std::move(depths_);
  flow_.loop_frames = std::move(frames_);
  flow_.body_defer_base = base_;
}

// Hands out the next unused scope from a pool that grows to the deepest nesting reached. The pool
// holds pointers, so a scope already handed out stays at its address when the vector grows.
Emitter::BodyScope::BodyScope(Emitter& e) : e_(e) {
  if (e.body_scopes_used_ == e.body_scopes_.size()) e.body_scopes_.push_back(std::make_unique<Scope>());
  scope_ = e.body_scopes_[e.body_scopes_used_++].get();
}

Emitter::BodyScope::~BodyScope() {
  // The scope is emptied on release, so the next taker finds it empty. `TakenNames` and
  // `TakenWork` do it the other way round and clear when they take.
  scope_->truncate(0);
  --e_.body_scopes_used_;
}

Emitter::TakenNames::TakenNames(Emitter& e) : e_(e) {
  if (e.name_sets_used_ == e.name_sets_.size()) e.name_sets_.push_back(std::make_unique<NameSet>());
  set_ = e.name_sets_[e.name_sets_used_++].get();
  set_->clear();
}

// Only the count goes down, so these objects must end in the reverse order of their making, as
// locals do. Ended out of order, a set still in use would be handed to the next taker.
Emitter::TakenNames::~TakenNames() { --e_.name_sets_used_; }

// The object is pooled and used for one closure after another. A field not reset here would carry
// the last closure's value into the next one, so a new field needs its line here too.
void Emitter::ClosureParts::clear() {
  params.clear();
  captures.clear();
  defaults.clear();
  rest.reset();
  rest_guard.reset();
  prefix.clear();
  body = Rope{};
  ret_guard.reset();
  guard_texts.clear();
  has_defers = false;
  cell = std::string_view();
  name = std::string_view();
  head = Rope{};
  head_written = false;
  stmts.clear();
}

// Takes a work record from the pool and resets both halves, the parts and the declaration, before
// anyone reads them. As with the other pools, the records are given back in reverse order.
Emitter::TakenWork::TakenWork(Emitter& e) : e_(e) {
  if (e.closure_work_used_ == e.closure_work_.size()) e.closure_work_.push_back(std::make_unique<ClosureWork>());
  work_ = e.closure_work_[e.closure_work_used_++].get();
  work_->parts.clear();
  work_->decl.params.clear();
  work_->decl.defaults.clear();
  work_->decl.rest = nullptr;
  work_->decl.own_names.clear();
}

Emitter::TakenWork::~TakenWork() { --e_.closure_work_used_; }

// ---- Reads and declared names (the walk is ident_collector.h).

const Emitter::Idents& Emitter::body_idents(const Expr* e, const Block* b) {
  // Exactly one of `e` and `b` is expected: `b` is dereferenced whenever `e` is null. The node's
  // address is the memo key, so the tree must stay in place while the memo is in use.
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  if (auto it = idents_.find(key); it != idents_.end()) return it->second;
  Idents ids;
  IdentCollector c(*this, ids);
  if (e) c.expr(*e);
  else c.block(*b);
  // The entry is made only after the walk has finished, so a walk that throws leaves no
  // half-filled list behind.
  return idents_.emplace(key, std::move(ids)).first->second;
}

// Keeps a read name if the body does not declare it, it is not a parameter, and the enclosing
// scope binds it. The result has no duplicates and follows the order of first reading.
std::vector<std::string_view> Emitter::syntactic_captures(const Idents& ids, std::span<const std::string_view> params,
                                                          const Scope& enclosing) {
  // Nearly every body declares and captures a handful of names, searched
  // in order: a set of each, built and freed per body, cost more than the
  // searches. Only a body with many is searched through sets.
  constexpr size_t kSearched = 16;
  std::vector<std::string_view> sorted_declared;
  if (ids.declared.size() > kSearched) {
    // A copy is sorted because `ids` is the shared memo entry, whose order must not change.
    sorted_declared = ids.declared;
    std::sort(sorted_declared.begin(), sorted_declared.end());
  }
  auto declared = [&](std::string_view name) {
    return ids.declared.size() > kSearched
               ? std::binary_search(sorted_declared.begin(), sorted_declared.end(), name)
               : std::find(ids.declared.begin(), ids.declared.end(), name) != ids.declared.end();
  };
  NameSet kept;  // the captures, once there are many
  auto captured = [&](const std::vector<std::string_view>& out, std::string_view name) {
    return out.size() > kSearched ? kept.contains(name) : std::find(out.begin(), out.end(), name) != out.end();
  };
  std::vector<std::string_view> out;
  for (std::string_view name : ids.reads) {
    if (declared(name) || captured(out, name)) continue;
    if (std::find(params.begin(), params.end(), name) != params.end()) continue;
    if (!enclosing.lookup(name)) continue;
    out.push_back(name);
    // The 17th capture is the point where `captured` starts asking `kept`, so the set is filled
    // with all 17 at once. From the 18th on, each name is added as it is found, which keeps the
    // set equal to `out`.
    if (out.size() == kSearched + 1)
      for (std::string_view n : out) kept.add(n);
    else if (out.size() > kSearched + 1)
      kept.add(name);
  }
  return out;
}

namespace {

// The names a body assigns without having bound them itself, in order: a
// closure that writes an enclosing name must carry it, even when it never
// reads it. Names bound so far are counted, and each nested block takes its
// own bindings away again when it ends. A nested closure's own list comes
// from the emitter's memo, so each body is walked once.
class OuterWrites {
 public:
  OuterWrites(Emitter& e, NameSet& out) : e_(e), out_(out) {}

  // The count tells whether a name is bound now, and the log tells what to undo. Both must change
  // together, or `restore` would take away the wrong bindings.
  void bind(std::string_view name) {
    ++bound_[name];
    log_.push_back(name);
  }
  size_t mark() const { return log_.size(); }
  // Undoes bindings back to a mark. If `x` is bound outside and again in a block, its count goes
  // from 2 to 1 and it stays bound. At 0 the entry is erased, because `write` tests for presence
  // and not for the count.
  void restore(size_t mark) {
    while (log_.size() > mark) {
      if (--bound_[log_.back()] == 0) bound_.erase(log_.back());
      log_.pop_back();
    }
  }

  void expr(const Expr& x) {
    using Tag = ExprKind::Tag;
    const ExprKind& k = x.kind;
    switch (k.tag()) {
      case Tag::Block: return scoped([&] { block(*k.get<ExprKind::Block>().value); });
      case Tag::If: {
        const auto& i = k.get<ExprKind::If>();
        expr(*i.cond);
        scoped([&] { block(*i.then_block); });
        if (i.else_branch) scoped([&] { expr(**i.else_branch); });
        return;
      }
      case Tag::Match: {
        const auto& m = k.get<ExprKind::Match>();
        expr(*m.scrutinee);
        for (const syntax::CaseClause& c : m.cases)
          scoped([&] {
            // The pattern is bound before the guard and the arm's value, so an assignment to one
            // of its names there is not an outer write. Each arm has its own scope, so its names
            // do not reach the next arm.
            bind_pattern(c.pattern);
            if (c.guard) expr(*c.guard);
            if (const auto* r = c.body.get_if<syntax::CaseArmBody::Return>()) {
              if (r->value) expr(*r->value);
            } else {
              expr(c.body.get<syntax::CaseArmBody::Expr>().value);
            }
          });
        return;
      }
      case Tag::For: {
        const auto& f = k.get<ExprKind::For>();
        expr(*f.iter);
        return scoped([&] {
          bind_pattern(f.pattern);
          block(*f.body);
        });
      }
      case Tag::Loop: return scoped([&] { block(*k.get<ExprKind::Loop>().body); });
      case Tag::Concurrent: {
        const auto& c = k.get<ExprKind::Concurrent>();
        for (const syntax::ConcurrentArm& a : c.arms) expr(a.value);
        if (c.else_block) scoped([&] { block(**c.else_block); });
        return;
      }
      case Tag::Lambda: {
        const auto& l = k.get<ExprKind::Lambda>();
        std::vector<std::string_view> params;
        for (const syntax::LambdaParam& p : l.params) params.push_back(e_.text(p.name.span));
        // The nested body's list already leaves out its own bindings and parameters. Passing each
        // remaining name through `write` also drops those bound in this body, so only writes that
        // reach further out are passed on.
        for (std::string_view name : e_.body_writes(&*l.body, nullptr, params)) write(name);
        return;
      }
      case Tag::Comprehension: {
        const auto& c = k.get<ExprKind::Comprehension>();
        // One scope spans all the clauses and the result. They are taken in order, so a later
        // clause sees the names bound by an earlier `For`, while an iterated expression is walked
        // before its own pattern is bound.
        return scoped([&] {
          for (const syntax::CompClause& cl : c.clauses) {
            if (const auto* f = cl.get_if<syntax::CompClause::For>()) {
              expr(*f->iter);
              bind_pattern(f->pattern);
            } else {
              expr(*cl.get<syntax::CompClause::If>().value);
            }
          }
          if (const auto* el = c.body.get_if<syntax::CompBody::Elem>()) return expr(*el->value);
          const auto& en = c.body.get<syntax::CompBody::Entry>();
          expr(*en.key);
          expr(*en.value);
        });
      }
      default: break;
    }
    // Every other kind: its operands, as the reads walk takes them.
    syntax::for_each_nearest<Expr, syntax::Block>(
        x, syntax::Overloaded{[this](const Expr& inner) { expr(inner); },
                              [this](const syntax::Block& b) { scoped([&] { block(b); }); }});
  }

  // Opens no scope of its own, so callers inside the walk wrap it in `scoped`. At the top of
  // `body_writes` that is not needed, as the whole walk is thrown away afterwards.
  void block(const syntax::Block& b) {
    for (const Stmt& s : b.stmts) stmt(s);
    if (b.tail) expr(**b.tail);
  }

  void stmt(const Stmt& s) {
    using Tag = StmtKind::Tag;
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case Tag::Let: {
        const auto& l = k.get<StmtKind::Let>();
        // The value comes before the binding. A write to `x` nested in the value of a `let` that
        // binds `x` therefore still counts as a write to the outer `x`.
        expr(l.value);
        return bind_pattern(l.pattern);
      }
      case Tag::Const: {
        const auto& c = k.get<StmtKind::Const>();
        expr(c.value);
        return bind(e_.text(c.name.span));
      }
      case Tag::Function: {
        const syntax::FunctionDecl& f = k.get<StmtKind::Function>().value;
        // The body's own list (its parameters bound, as every caller asks
        // for it), less the function's own name, which the body also binds.
        const std::string_view fname = e_.text(f.name.span);
        std::vector<std::string_view> params;
        for (const syntax::Param& p : f.params) params.push_back(e_.text(p.name.span));
        for (std::string_view name : e_.body_writes(nullptr, &*f.body, params))
          if (name != fname) write(name);
        return bind(fname);
      }
      case Tag::Using: {
        const auto& u = k.get<StmtKind::Using>();
        expr(u.value);
        // The name is bound once for the body, in a scope that also drops the body's own bindings,
        // and once more after it, so it stays bound for the statements that follow.
        scoped([&] {
          bind(e_.text(u.name.span));
          block(*u.body);
        });
        return bind(e_.text(u.name.span));
      }
      case Tag::While: {
        const auto& w = k.get<StmtKind::While>();
        expr(w.cond);
        return scoped([&] { block(*w.body); });
      }
      case Tag::Return:
        if (const auto& v = k.get<StmtKind::Return>().value) expr(*v);
        return;
      case Tag::Defer: return expr(k.get<StmtKind::Defer>().value);
      case Tag::Expr: return expr(k.get<StmtKind::Expr>().value);
      case Tag::Assign: {
        const auto& a = k.get<StmtKind::Assign>();
        // Only a bare name as the target counts as a write. A target of another kind rebinds no
        // name, and nothing is recorded for it.
        if (a.target.kind.is<ExprKind::Ident>()) write(e_.text(a.target.span));
        return expr(a.value);
      }
      default: return;
    }
  }

 private:
  void write(std::string_view name) {
    if (!bound_.contains(name)) out_.add(name);
  }
  template <class F>
  void scoped(F&& f) {
    const size_t at = mark();
    f();
    restore(at);
  }
  void bind_pattern(const syntax::Pattern& p) {
    syntax::pattern_bindings(p, [this](const syntax::Ident& id) { bind(e_.text(id.span)); });
  }

  Emitter& e_;
  NameSet& out_;
  // How many live bindings each name has. A name with none has no entry.
  std::unordered_map<std::string_view, uint32_t> bound_;
  // One entry per binding, in order of binding. Its length is what `mark` returns.
  std::vector<std::string_view> log_;
};

}  // namespace

const std::vector<std::string>& Emitter::body_writes(const Expr* e, const Block* b,
                                                     std::span<const std::string_view> params) {
  // The key is the body alone and leaves out `params`. Callers must pass the same parameter names
  // for a given body each time, because the first answer is the one returned from then on.
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  if (auto it = writes_.find(key); it != writes_.end()) return it->second;
  NameSet found;
  OuterWrites walk(*this, found);
  for (const std::string_view p : params) walk.bind(p);
  if (e) walk.expr(*e);
  else walk.block(*b);
  // `found` is local, so the memo stores string copies of its names.
  return writes_.emplace(key, found.names()).first->second;
}

std::vector<std::string_view> Emitter::lambda_captures(const Expr& body, std::span<const std::string_view> params,
                                                       const Scope& enclosing) {
  std::vector<std::string_view> out;
  lambda_captures_into(body, params, enclosing, out);
  return out;
}

void Emitter::lambda_captures_into(const Expr& body, std::span<const std::string_view> params,
                                   const Scope& enclosing, std::vector<std::string_view>& out) {
  body_captures_into(&body, nullptr, body.span, params, enclosing, out);
}

std::vector<std::string_view> Emitter::block_captures(const Block& body, std::span<const std::string_view> params,
                                                      const Scope& enclosing) {
  std::vector<std::string_view> out;
  block_captures_into(body, params, enclosing, out);
  return out;
}

void Emitter::block_captures_into(const Block& body, std::span<const std::string_view> params,
                                  const Scope& enclosing, std::vector<std::string_view>& out) {
  body_captures_into(nullptr, &body, body.span, params, enclosing, out);
}

void Emitter::body_captures_into(const Expr* e, const Block* b, diag::Span span,
                                 std::span<const std::string_view> params, const Scope& enclosing,
                                 std::vector<std::string_view>& out) {
  // A list recorded for this span wins outright and is not filtered by `enclosing`. The views then
  // point into the module's own strings, so `out` must not outlive them.
  if (auto recorded = module_.text.captures_for_body(span)) {
    out.assign(recorded->begin(), recorded->end());
    return;
  }
  out.clear();
  for (const std::string_view name : capture_candidates(e, b, params))
    if (enclosing.lookup(name)) out.push_back(name);
}

// The same answer as `body_captures_into`, but added to a set that may already hold other
// closures' names. The scope test is left to `add_capture`, which may also have to log names that
// fail it.
void Emitter::add_body_captures(const Expr* e, const Block* b, diag::Span span,
                                std::span<const std::string_view> params, const Scope& enclosing, NameSet& out) {
  if (add_recorded(span, out)) return;
  for (const std::string_view name : capture_candidates(e, b, params)) add_capture(out, name, &enclosing);
}

// Gives the names a body may capture, before any scope is consulted, so one memo entry serves
// different enclosing scopes. The span points into the shared pool and is good only until a later
// call appends to it.
std::span<const std::string_view> Emitter::capture_candidates(const Expr* e, const Block* b,
                                                             std::span<const std::string_view> params) {
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  bool fresh = false;
  CaptureCandidates& c = capture_candidates_.at(key, fresh);
  std::vector<std::string_view>& pool = candidate_names_;
  // The entry holds offsets, because the pool moves as it grows. If the parameters differ from the
  // stored ones, the list is made again at the end of the pool and the entry is pointed at it; the
  // old range just stays there.
  if (!fresh) {
    const std::span<const std::string_view> asked(pool.data() + c.params_at, c.params);
    if (std::equal(asked.begin(), asked.end(), params.begin(), params.end()))
      return {pool.data() + c.names_at, c.names};
  }
  c.params_at = static_cast<uint32_t>(pool.size());
  c.params = static_cast<uint32_t>(params.size());
  pool.insert(pool.end(), params.begin(), params.end());
  const uint32_t names_at = static_cast<uint32_t>(pool.size());
  c.names_at = names_at;
  // The body's names follow at the end of the pool, so nothing below may
  // ask for another body's candidates: the walks behind `body_idents` and
  // `body_writes` read no captures.
  // Filtering by the enclosing scope after the names are made unique keeps
  // each name's first place, as filtering first would.
  const Idents& ids = body_idents(e, b);
  const TakenNames taken_declared(*this), taken_listed(*this);
  NameSet &declared = *taken_declared, &listed = *taken_listed;
  for (const std::string_view name : ids.declared) declared.add(name);
  for (const std::string_view name : ids.reads) {
    if (declared.contains(name) || std::find(params.begin(), params.end(), name) != params.end()) continue;
    if (listed.add(name)) pool.push_back(name);
  }
  // Reads come first, then names that are only written. Writes are not tested against `declared`,
  // since `OuterWrites` has already followed the scopes: a name bound in an inner block and
  // assigned after that block ends is still listed. The views point into the strings of the
  // `writes_` memo.
  for (const std::string& w : body_writes(e, b, params))
    if (listed.add(w)) pool.push_back(w);
  // Found again: the memo's slots move as it grows, should the walks above
  // ever ask for another body.
  CaptureCandidates& made = capture_candidates_.at(key, fresh);
  made.names = static_cast<uint32_t>(pool.size()) - names_at;
  return {pool.data() + names_at, made.names};
}

void Emitter::push_capture_locals(std::span<const std::string_view> captures, const Scope& enclosing,
                                  Scope& closure) {
  for (const std::string_view name : captures) {
    // A recorded list is not filtered by scope, so a name may have no binding here. It is then
    // pushed as `Plain`.
    const Binding* b = enclosing.lookup(name);
    if (b && b->kind == Bind::Mutable) refuse("closure capture of a mutable binding");
    closure.push(name, b ? b->kind : Bind::Plain);
  }
}

// ---- The union of the captures of the closures inside a node. Lambda,
// function and deferred bodies are not entered: their own lists answer.

void Emitter::add_capture(NameSet& out, std::string_view name, const Scope* scope) {
  // The log takes the name before the scope is asked, even if the lookup below fails. The
  // statement may be replayed later against another scope in which the name is bound.
  if (logging_captures_) {
    // A name the walk bound itself may hide an outer one: such a lookup is
    // not the statement's alone.
    if (scope && capture_walk_binds_ != capture_walk_binds_at_) capture_log_broken_ = true;
    statement_capture_names_.push_back(CapturedName{static_cast<uint32_t>(statement_capture_text_.size()),
                                                    static_cast<uint32_t>(name.size()), scope != nullptr});
    statement_capture_text_.append(name);
  }
  // A null scope means the name is taken without a test, as for recorded lists. Otherwise it must
  // be bound in the scope given.
  if (!scope || scope->lookup(name)) out.add(name);
}

bool Emitter::add_recorded(diag::Span body, NameSet& out) {
  const std::optional<std::span<const std::string>> recorded = module_.text.captures_for_body(body);
  // No record and an empty record are different answers. An empty one returns true, and the caller
  // then skips the walk for a body known to capture nothing.
  if (!recorded) return false;
  for (const std::string& n : *recorded) add_capture(out, n);
  return true;
}

void Emitter::expr_lambda_captures(const Expr& x, Scope& scope, NameSet& out) {
  using Tag = ExprKind::Tag;
  const ExprKind& k = x.kind;
  switch (k.tag()) {
    case Tag::Lambda: {
      const auto& l = k.get<ExprKind::Lambda>();
      // `add_body_captures` would find the record as well. Asking first saves collecting the
      // parameter names.
      if (add_recorded(l.body->span, out)) return;
      std::vector<std::string_view> params;
      for (const syntax::LambdaParam& p : l.params) params.push_back(text(p.name.span));
      return add_body_captures(&*l.body, nullptr, l.body->span, params, scope, out);
    }
    case Tag::Concurrent: {
      const auto& c = k.get<ExprKind::Concurrent>();
      // Each arm, and the else block, is treated as a closure body of its own without parameters,
      // so its captures are taken whole rather than searched for closures inside.
      for (const syntax::ConcurrentArm& a : c.arms) add_body_captures(&a.value, nullptr, a.value.span, {}, scope, out);
      if (c.else_block) add_body_captures(nullptr, &**c.else_block, (*c.else_block)->span, {}, scope, out);
      return;
    }
    case Tag::Comprehension: {
      const auto& c = k.get<ExprKind::Comprehension>();
      Scope::Level level(scope);
      for (const syntax::CompClause& cl : c.clauses) {
        if (const auto* f = cl.get_if<syntax::CompClause::For>()) {
          expr_lambda_captures(*f->iter, scope, out);
          syntax::pattern_bindings(f->pattern, [&](const syntax::Ident& id) {
            // The counter is not lowered when the level ends. Any scope-tested name met later in
            // the same statement thus breaks the log, even outside the comprehension. That costs a
            // repeated walk but never gives a wrong replay.
            ++capture_walk_binds_;
            scope.push(text(id.span), Bind::Plain);
          });
        } else {
          expr_lambda_captures(*cl.get<syntax::CompClause::If>().value, scope, out);
        }
      }
      if (const auto* el = c.body.get_if<syntax::CompBody::Elem>()) return expr_lambda_captures(*el->value, scope, out);
      const auto& en = c.body.get<syntax::CompBody::Entry>();
      expr_lambda_captures(*en.key, scope, out);
      return expr_lambda_captures(*en.value, scope, out);
    }
    case Tag::Block: return block_lambda_captures(*k.get<ExprKind::Block>().value, scope, out);
    case Tag::If: {
      const auto& i = k.get<ExprKind::If>();
      expr_lambda_captures(*i.cond, scope, out);
      block_lambda_captures(*i.then_block, scope, out);
      if (i.else_branch) expr_lambda_captures(**i.else_branch, scope, out);
      return;
    }
    case Tag::Match: {
      const auto& m = k.get<ExprKind::Match>();
      expr_lambda_captures(*m.scrutinee, scope, out);
      for (const syntax::CaseClause& c : m.cases) {
        if (c.guard) expr_lambda_captures(*c.guard, scope, out);
        if (const auto* r = c.body.get_if<syntax::CaseArmBody::Return>()) {
          if (r->value) expr_lambda_captures(*r->value, scope, out);
        } else {
          expr_lambda_captures(c.body.get<syntax::CaseArmBody::Expr>().value, scope, out);
        }
      }
      return;
    }
    case Tag::For: {
      const auto& f = k.get<ExprKind::For>();
      expr_lambda_captures(*f.iter, scope, out);
      return block_lambda_captures(*f.body, scope, out);
    }
    case Tag::Loop: return block_lambda_captures(*k.get<ExprKind::Loop>().body, scope, out);
    case Tag::Call: {
      const auto& c = k.get<ExprKind::Call>();
      expr_lambda_captures(*c.callee, scope, out);
      for (const syntax::CallArg& a : c.args) expr_lambda_captures(IdentCollector::arg_value(a), scope, out);
      return;
    }
    case Tag::String:
      for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
        if (const auto* i = p.get_if<syntax::StringPart::Interpolation>()) expr_lambda_captures(i->value, scope, out);
      return;
    case Tag::Paren: return expr_lambda_captures(*k.get<ExprKind::Paren>().value, scope, out);
    case Tag::Try: return expr_lambda_captures(*k.get<ExprKind::Try>().value, scope, out);
    case Tag::Unary: return expr_lambda_captures(*k.get<ExprKind::Unary>().operand, scope, out);
    case Tag::Member: return expr_lambda_captures(*k.get<ExprKind::Member>().object, scope, out);
    case Tag::OptionalAccess: return expr_lambda_captures(*k.get<ExprKind::OptionalAccess>().object, scope, out);
    case Tag::Index: {
      const auto& i = k.get<ExprKind::Index>();
      expr_lambda_captures(*i.object, scope, out);
      return expr_lambda_captures(*i.index, scope, out);
    }
    case Tag::Binary: {
      const auto& b = k.get<ExprKind::Binary>();
      expr_lambda_captures(*b.lhs, scope, out);
      return expr_lambda_captures(*b.rhs, scope, out);
    }
    case Tag::Compose: {
      const auto& c = k.get<ExprKind::Compose>();
      expr_lambda_captures(*c.lhs, scope, out);
      return expr_lambda_captures(*c.rhs, scope, out);
    }
    case Tag::Range: {
      const auto& r = k.get<ExprKind::Range>();
      expr_lambda_captures(*r.lo, scope, out);
      expr_lambda_captures(*r.hi, scope, out);
      if (r.step) expr_lambda_captures(**r.step, scope, out);
      return;
    }
    case Tag::Pipe: {
      const auto& p = k.get<ExprKind::Pipe>();
      expr_lambda_captures(*p.lhs, scope, out);
      if (const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>()) expr_lambda_captures(*rhs->value, scope, out);
      return;
    }
    case Tag::RecordLiteral:
      for (const syntax::FieldInit& f : k.get<ExprKind::RecordLiteral>().fields) expr_lambda_captures(f.value, scope, out);
      return;
    case Tag::RecordUpdate: {
      const auto& r = k.get<ExprKind::RecordUpdate>();
      expr_lambda_captures(*r.base, scope, out);
      if (r.spread) expr_lambda_captures(**r.spread, scope, out);
      for (const syntax::FieldInit& f : r.fields) expr_lambda_captures(f.value, scope, out);
      return;
    }
    case Tag::Array:
      for (const syntax::ArrayElement& a : k.get<ExprKind::Array>().value)
        expr_lambda_captures(a.is<syntax::ArrayElement::Expr>() ? a.get<syntax::ArrayElement::Expr>().value
                                                                : a.get<syntax::ArrayElement::Spread>().value,
                             scope, out);
      return;
    case Tag::SetLiteral:
      for (const Expr& el : k.get<ExprKind::SetLiteral>().value) expr_lambda_captures(el, scope, out);
      return;
    case Tag::MapLiteral:
      for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value) {
        expr_lambda_captures(m.key, scope, out);
        expr_lambda_captures(m.value, scope, out);
      }
      return;
    // A kind without a case above adds nothing. Unlike `OuterWrites`, this walk has no general
    // fallback, so a new kind of expression with operands needs its own case or the closures
    // inside it are missed.
    default: return;
  }
}

namespace {

// Whether `x` is a literal with no part that reads a name, as the walk
// above finds it (a string only when no part of it is interpolated).
bool reads_no_name(const Expr& x) {
  using Tag = ExprKind::Tag;
  switch (x.kind.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Duration:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit: return true;
    case Tag::String:
      for (const syntax::StringPart& p : x.kind.get<ExprKind::String>().value.parts)
        if (p.is<syntax::StringPart::Interpolation>()) return false;
      return true;
    // False is the cautious answer: the caller then walks the expression and finds for itself
    // whether it reads anything.
    default: return false;
  }
}

}  // namespace

void Emitter::block_lambda_captures(const Block& b, Scope& scope, NameSet& out) {
  // Nested statements go straight to the walk and not through `stmt_lambda_captures`. There is one
  // logging flag and one log, so a memoized call inside another would end the outer one's logging
  // early.
  for (const Stmt& s : b.stmts) stmt_captures_walk(s, scope, out);
  if (b.tail) expr_lambda_captures(**b.tail, scope, out);
}

// Adds the captures of one statement and, if `keep` is set, remembers them for later calls. The
// hint expects statements to be asked for in the order they were stored, which avoids most
// lookups; `statement_capture_at_` answers the rest.
void Emitter::stmt_lambda_captures(const Stmt& s, Scope& scope, NameSet& out, bool keep) {
  const StatementCaptures* known = nullptr;
  size_t& hint = statement_capture_hint_;
  if (hint < statement_captures_.size() && statement_captures_[hint].stmt == &s)
    known = &statement_captures_[hint];
  else if (const uint32_t* at = statement_capture_at_.find(&s))
    known = &statement_captures_[*at];
  if (known) {
    hint = static_cast<size_t>(known - statement_captures_.data()) + 1;
    const std::string_view spelt = statement_capture_text_;
    for (uint32_t i = known->first; i < known->first + known->count; ++i) {
      const CapturedName& n = statement_capture_names_[i];
      const std::string_view name = spelt.substr(n.at, n.size);
      // Names logged with a scope are tested again in the present scope, and the others are added
      // as they are. This lets one entry serve scopes that bind different names.
      if (!n.if_bound || scope.lookup(name)) out.add(name);
    }
    return;
  }
  if (!keep) return stmt_captures_walk(s, scope, out);
  const size_t first = statement_capture_names_.size();
  logging_captures_ = true;
  capture_log_broken_ = false;
  capture_walk_binds_at_ = capture_walk_binds_;
  try {
    stmt_captures_walk(s, scope, out);
  } catch (...) {
    // The flag must not stay set, or later unrelated walks would write to the log. Names logged
    // before the throw remain in the tables, but no entry refers to them.
    logging_captures_ = false;
    throw;
  }
  logging_captures_ = false;
  // The log depends on names bound during the walk, so it is cut back and nothing is remembered.
  // `out` is already complete, and the next call walks the statement again.
  if (capture_log_broken_) {
    // The text is cut first, because the place to cut is read from the first logged name, which
    // the next resize removes. With nothing logged, the text keeps its length.
    statement_capture_text_.resize(first == statement_capture_names_.size() ? statement_capture_text_.size()
                                                                             : statement_capture_names_[first].at);
    statement_capture_names_.resize(first);
    return;
  }
  bool fresh = false;
  // The size before the push is the index the new entry is about to get.
  statement_capture_at_.at(&s, fresh) = static_cast<uint32_t>(statement_captures_.size());
  statement_captures_.push_back(StatementCaptures{&s, static_cast<uint32_t>(first),
                                                  static_cast<uint32_t>(statement_capture_names_.size() - first)});
  hint = statement_captures_.size();
}

void Emitter::stmt_captures_walk(const Stmt& s, Scope& scope, NameSet& out) {
  using Tag = StmtKind::Tag;
  const StmtKind& k = s.kind;
  switch (k.tag()) {
    case Tag::Function: {
      const syntax::FunctionDecl& f = k.get<StmtKind::Function>().value;
      for (const syntax::Param& p : f.params) {
        if (!p.default_ || p.variadic) continue;
        // Most defaults are literals, which read nothing: they are not
        // walked, nor given an entry of the memo, which a module of many
        // functions would fill with empty lists.
        if (reads_no_name(*p.default_)) continue;
        const Idents& ids = body_idents(&*p.default_, nullptr);
        if (ids.reads.empty()) continue;
        // The names below go into `out` directly and skip the log, so a replay would lose them.
        // Marking the log as broken keeps the statement out of the memo. Outside logging the mark
        // does no harm, as it is reset before each logged walk.
        capture_log_broken_ = true;
        for (const std::string_view n : syntactic_captures(ids, {}, scope)) out.add(n);
      }
      if (add_recorded(f.body->span, out)) return;
      std::vector<std::string_view> params;
      for (const syntax::Param& p : f.params) params.push_back(text(p.name.span));
      add_body_captures(nullptr, &*f.body, f.body->span, params, scope, out);
      return;
    }
    case Tag::Defer: {
      const Expr& action = k.get<StmtKind::Defer>().value;
      if (add_recorded(action.span, out)) return;
      add_body_captures(&action, nullptr, action.span, {}, scope, out);
      return;
    }
    case Tag::Using: {
      const auto& u = k.get<StmtKind::Using>();
      expr_lambda_captures(u.value, scope, out);
      // The value has been walked by now, so the name is visible to closures in the body but not
      // to those in the value. The level takes it away again when the case returns.
      Scope::Level level(scope);
      ++capture_walk_binds_;
      scope.push(text(u.name.span), Bind::Plain);
      return block_lambda_captures(*u.body, scope, out);
    }
    case Tag::While: {
      const auto& w = k.get<StmtKind::While>();
      expr_lambda_captures(w.cond, scope, out);
      return block_lambda_captures(*w.body, scope, out);
    }
    case Tag::Let: return expr_lambda_captures(k.get<StmtKind::Let>().value, scope, out);
    case Tag::Const: return expr_lambda_captures(k.get<StmtKind::Const>().value, scope, out);
    case Tag::Assign: {
      const auto& a = k.get<StmtKind::Assign>();
      expr_lambda_captures(a.target, scope, out);
      return expr_lambda_captures(a.value, scope, out);
    }
    case Tag::Return:
      if (const auto& v = k.get<StmtKind::Return>().value) expr_lambda_captures(*v, scope, out);
      return;
    case Tag::Expr: return expr_lambda_captures(k.get<StmtKind::Expr>().value, scope, out);
    default: return;
  }
}

}  // namespace quarn::emit
