// Closures: which enclosing names a closure body captures, the one renderer
// of every closure value (lambdas, functions, deferred actions, `using`
// close actions), lambdas themselves, parameter defaults and `function`
// declarations with their argument, rest and return guards.
#include <algorithm>
#include <unordered_map>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUARN_WIDE_PAIRS 1
#else
#define QUARN_WIDE_PAIRS 0
#endif

#include "quarn_emit/const_eval.h"
#include "quarn_emit/emitter.h"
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
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask)
    if (slots_[slot] == 0 || (hashes_[slots_[slot] - 1] == hash && (*this)[slots_[slot] - 1] == name)) return slot;
}

void NameSet::reindex() {
  slots_.assign(slots_.empty() ? 4 * kListed : 2 * slots_.size(), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (hashes_.size() == i) hashes_.push_back(name_hash((*this)[i]));
    size_t slot = hashes_[i] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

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
  names_.push_back(Name{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size())});
  text_.append(name);
  if (slots_.empty()) {
    if (names_.size() > kListed) reindex();
    return true;
  }
  hashes_.push_back(h);
  if (2 * names_.size() > slots_.size()) {
    reindex();
  } else {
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

std::vector<std::string> NameSet::names() const {
  std::vector<std::string> out;
  out.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

void NameSet::clear() {
  text_.clear();
  names_.clear();
  hashes_.clear();
  slots_.clear();
}

IsolatedFlow::IsolatedFlow(FlowCtx& flow)
    : flow_(flow),
      stacks_(std::move(flow.defer_stacks)),
      depths_(std::move(flow.loop_depths)),
      frames_(std::move(flow.loop_frames)),
      base_(flow.body_defer_base) {
  flow_.defer_stacks.clear();
  flow_.loop_depths.clear();
  flow_.loop_frames.clear();
  flow_.body_defer_base = 0;
}

IsolatedFlow::~IsolatedFlow() {
  flow_.defer_stacks = std::move(stacks_);
  flow_.loop_depths = std::move(depths_);
  flow_.loop_frames = std::move(frames_);
  flow_.body_defer_base = base_;
}

Emitter::BodyScope::BodyScope(Emitter& e) : e_(e) {
  if (e.body_scopes_used_ == e.body_scopes_.size()) e.body_scopes_.push_back(std::make_unique<Scope>());
  scope_ = e.body_scopes_[e.body_scopes_used_++].get();
}

Emitter::BodyScope::~BodyScope() {
  scope_->truncate(0);
  --e_.body_scopes_used_;
}

Emitter::TakenNames::TakenNames(Emitter& e) : e_(e) {
  if (e.name_sets_used_ == e.name_sets_.size()) e.name_sets_.push_back(std::make_unique<NameSet>());
  set_ = e.name_sets_[e.name_sets_used_++].get();
  set_->clear();
}

Emitter::TakenNames::~TakenNames() { --e_.name_sets_used_; }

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

// ---- Reads and declared names.

namespace {

// Collects the names a node reads and the names it binds anywhere inside
// it. A nested closure body's lists come from the emitter's memo, so each
// body is walked once however many enclosing sequences ask about it.
class IdentCollector {
 public:
  IdentCollector(Emitter& e, Emitter::Idents& out) : e_(e), out_(out) {}

  void expr(const Expr& x) {
    using Tag = ExprKind::Tag;
    const ExprKind& k = x.kind;
    switch (k.tag()) {
      case Tag::Int:
      case Tag::Float:
      case Tag::Duration:
      case Tag::Bool:
      case Tag::Null:
      case Tag::Unit: return;
      case Tag::Ident: out_.reads.push_back(e_.text(x.span)); return;
      case Tag::Placeholder: out_.reads.push_back("_"); return;
      case Tag::String:
        for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
          if (const auto* i = p.get_if<syntax::StringPart::Interpolation>()) expr(i->value);
        return;
      case Tag::Paren: return expr(*k.get<ExprKind::Paren>().value);
      case Tag::Try: return expr(*k.get<ExprKind::Try>().value);
      case Tag::Unary: return expr(*k.get<ExprKind::Unary>().operand);
      case Tag::Member: return expr(*k.get<ExprKind::Member>().object);
      case Tag::OptionalAccess: return expr(*k.get<ExprKind::OptionalAccess>().object);
      case Tag::Index: {
        const auto& i = k.get<ExprKind::Index>();
        expr(*i.object);
        return expr(*i.index);
      }
      case Tag::Binary: {
        const auto& b = k.get<ExprKind::Binary>();
        expr(*b.lhs);
        return expr(*b.rhs);
      }
      case Tag::Compose: {
        const auto& c = k.get<ExprKind::Compose>();
        expr(*c.lhs);
        return expr(*c.rhs);
      }
      case Tag::Range: {
        const auto& r = k.get<ExprKind::Range>();
        expr(*r.lo);
        expr(*r.hi);
        if (r.step) expr(**r.step);
        return;
      }
      case Tag::Block: return block(*k.get<ExprKind::Block>().value);
      case Tag::If: {
        const auto& i = k.get<ExprKind::If>();
        expr(*i.cond);
        block(*i.then_block);
        if (i.else_branch) expr(**i.else_branch);
        return;
      }
      case Tag::Match: {
        const auto& m = k.get<ExprKind::Match>();
        expr(*m.scrutinee);
        for (const syntax::CaseClause& c : m.cases) {
          bind(c.pattern);
          if (c.guard) expr(*c.guard);
          if (const auto* r = c.body.get_if<syntax::CaseArmBody::Return>()) {
            if (r->value) expr(*r->value);
          } else {
            expr(c.body.get<syntax::CaseArmBody::Expr>().value);
          }
        }
        return;
      }
      case Tag::For: {
        const auto& f = k.get<ExprKind::For>();
        bind(f.pattern);
        expr(*f.iter);
        return block(*f.body);
      }
      case Tag::Loop: return block(*k.get<ExprKind::Loop>().body);
      case Tag::Concurrent: {
        const auto& c = k.get<ExprKind::Concurrent>();
        for (const syntax::ConcurrentArm& a : c.arms) expr(a.value);
        if (c.else_block) block(**c.else_block);
        return;
      }
      case Tag::Call: {
        const auto& c = k.get<ExprKind::Call>();
        expr(*c.callee);
        for (const syntax::CallArg& a : c.args) expr(arg_value(a));
        return;
      }
      case Tag::Pipe: {
        const auto& p = k.get<ExprKind::Pipe>();
        expr(*p.lhs);
        if (const auto* rhs = p.rhs.get_if<syntax::PipeRhs::Expr>()) expr(*rhs->value);
        return;
      }
      case Tag::Lambda: {
        const auto& l = k.get<ExprKind::Lambda>();
        for (const syntax::LambdaParam& p : l.params) out_.declared.push_back(e_.text(p.name.span));
        const Emitter::Idents& inner = e_.body_idents(&*l.body, nullptr);
        out_.reads.insert(out_.reads.end(), inner.reads.begin(), inner.reads.end());
        out_.declared.insert(out_.declared.end(), inner.declared.begin(), inner.declared.end());
        return;
      }
      case Tag::RecordLiteral:
        for (const syntax::FieldInit& f : k.get<ExprKind::RecordLiteral>().fields) expr(f.value);
        return;
      case Tag::RecordUpdate: {
        const auto& r = k.get<ExprKind::RecordUpdate>();
        expr(*r.base);
        if (r.spread) expr(**r.spread);
        for (const syntax::FieldInit& f : r.fields) expr(f.value);
        return;
      }
      case Tag::Array:
        for (const syntax::ArrayElement& a : k.get<ExprKind::Array>().value)
          expr(a.is<syntax::ArrayElement::Expr>() ? a.get<syntax::ArrayElement::Expr>().value
                                                  : a.get<syntax::ArrayElement::Spread>().value);
        return;
      case Tag::SetLiteral:
        for (const Expr& el : k.get<ExprKind::SetLiteral>().value) expr(el);
        return;
      case Tag::MapLiteral:
        for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value) {
          expr(m.key);
          expr(m.value);
        }
        return;
      case Tag::Comprehension: {
        const auto& c = k.get<ExprKind::Comprehension>();
        for (const syntax::CompClause& cl : c.clauses) {
          if (const auto* f = cl.get_if<syntax::CompClause::For>()) {
            bind(f->pattern);
            expr(*f->iter);
          } else {
            expr(*cl.get<syntax::CompClause::If>().value);
          }
        }
        if (const auto* el = c.body.get_if<syntax::CompBody::Elem>()) return expr(*el->value);
        const auto& en = c.body.get<syntax::CompBody::Entry>();
        expr(*en.key);
        return expr(*en.value);
      }
    }
  }

  void block(const Block& b) {
    for (const Stmt& s : b.stmts) stmt(s);
    if (b.tail) expr(**b.tail);
  }

  void stmt(const Stmt& s) {
    using Tag = StmtKind::Tag;
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case Tag::Let: {
        const auto& l = k.get<StmtKind::Let>();
        expr(l.value);
        return bind(l.pattern);
      }
      case Tag::Const: {
        const auto& c = k.get<StmtKind::Const>();
        expr(c.value);
        out_.declared.push_back(e_.text(c.name.span));
        return;
      }
      case Tag::Assign: {
        const auto& a = k.get<StmtKind::Assign>();
        expr(a.target);
        return expr(a.value);
      }
      case Tag::Function: {
        const syntax::FunctionDecl& f = k.get<StmtKind::Function>().value;
        out_.declared.push_back(e_.text(f.name.span));
        for (const syntax::Param& p : f.params) out_.declared.push_back(e_.text(p.name.span));
        const Emitter::Idents& inner = e_.body_idents(nullptr, &*f.body);
        out_.reads.insert(out_.reads.end(), inner.reads.begin(), inner.reads.end());
        out_.declared.insert(out_.declared.end(), inner.declared.begin(), inner.declared.end());
        return;
      }
      case Tag::Return:
        if (const auto& v = k.get<StmtKind::Return>().value) expr(*v);
        return;
      case Tag::Defer: return expr(k.get<StmtKind::Defer>().value);
      case Tag::Expr: return expr(k.get<StmtKind::Expr>().value);
      case Tag::Using: {
        const auto& u = k.get<StmtKind::Using>();
        expr(u.value);
        block(*u.body);
        out_.declared.push_back(e_.text(u.name.span));
        return;
      }
      case Tag::While: {
        const auto& w = k.get<StmtKind::While>();
        expr(w.cond);
        return block(*w.body);
      }
      default: return;
    }
  }

  static const Expr& arg_value(const syntax::CallArg& a) {
    if (const auto* n = a.get_if<syntax::CallArg::Named>()) return n->value;
    if (const auto* s = a.get_if<syntax::CallArg::Spread>()) return s->value;
    return a.get<syntax::CallArg::Positional>().value;
  }

 private:
  void bind(const syntax::Pattern& p) {
    syntax::pattern_bindings(p, [this](const syntax::Ident& id) { out_.declared.push_back(e_.text(id.span)); });
  }

  Emitter& e_;
  Emitter::Idents& out_;
};

}  // namespace

const Emitter::Idents& Emitter::body_idents(const Expr* e, const Block* b) {
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  if (auto it = idents_.find(key); it != idents_.end()) return it->second;
  Idents ids;
  IdentCollector c(*this, ids);
  if (e) c.expr(*e);
  else c.block(*b);
  return idents_.emplace(key, std::move(ids)).first->second;
}

std::vector<std::string_view> Emitter::syntactic_captures(const Idents& ids, std::span<const std::string_view> params,
                                                          const Scope& enclosing) {
  // Nearly every body declares and captures a handful of names, searched
  // in order: a set of each, built and freed per body, cost more than the
  // searches. Only a body with many is searched through sets.
  constexpr size_t kSearched = 16;
  std::vector<std::string_view> sorted_declared;
  if (ids.declared.size() > kSearched) {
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

  void bind(std::string_view name) {
    ++bound_[name];
    log_.push_back(name);
  }
  size_t mark() const { return log_.size(); }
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
        for (std::string_view name : e_.body_writes(&*l.body, nullptr, params)) write(name);
        return;
      }
      case Tag::Comprehension: {
        const auto& c = k.get<ExprKind::Comprehension>();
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
  std::unordered_map<std::string_view, uint32_t> bound_;
  std::vector<std::string_view> log_;
};

}  // namespace

const std::vector<std::string>& Emitter::body_writes(const Expr* e, const Block* b,
                                                     std::span<const std::string_view> params) {
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  if (auto it = writes_.find(key); it != writes_.end()) return it->second;
  NameSet found;
  OuterWrites walk(*this, found);
  for (const std::string_view p : params) walk.bind(p);
  if (e) walk.expr(*e);
  else walk.block(*b);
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
  if (auto recorded = module_.text.captures_for_body(span)) {
    out.assign(recorded->begin(), recorded->end());
    return;
  }
  out.clear();
  for (const std::string_view name : capture_candidates(e, b, params))
    if (enclosing.lookup(name)) out.push_back(name);
}

void Emitter::add_body_captures(const Expr* e, const Block* b, diag::Span span,
                                std::span<const std::string_view> params, const Scope& enclosing, NameSet& out) {
  if (add_recorded(span, out)) return;
  for (const std::string_view name : capture_candidates(e, b, params)) add_capture(out, name, &enclosing);
}

std::span<const std::string_view> Emitter::capture_candidates(const Expr* e, const Block* b,
                                                             std::span<const std::string_view> params) {
  const void* key = e ? static_cast<const void*>(e) : static_cast<const void*>(b);
  bool fresh = false;
  CaptureCandidates& c = capture_candidates_.at(key, fresh);
  std::vector<std::string_view>& pool = candidate_names_;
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
    const Binding* b = enclosing.lookup(name);
    if (b && b->kind == Bind::Mutable) refuse("closure capture of a mutable binding");
    closure.push(name, b ? b->kind : Bind::Plain);
  }
}

// ---- The union of the captures of the closures inside a node. Lambda,
// function and deferred bodies are not entered: their own lists answer.

void Emitter::add_capture(NameSet& out, std::string_view name, const Scope* scope) {
  if (logging_captures_) {
    // A name the walk bound itself may hide an outer one: such a lookup is
    // not the statement's alone.
    if (scope && capture_walk_binds_ != capture_walk_binds_at_) capture_log_broken_ = true;
    statement_capture_names_.push_back(CapturedName{static_cast<uint32_t>(statement_capture_text_.size()),
                                                    static_cast<uint32_t>(name.size()), scope != nullptr});
    statement_capture_text_.append(name);
  }
  if (!scope || scope->lookup(name)) out.add(name);
}

bool Emitter::add_recorded(diag::Span body, NameSet& out) {
  const std::optional<std::span<const std::string>> recorded = module_.text.captures_for_body(body);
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
      if (add_recorded(l.body->span, out)) return;
      std::vector<std::string_view> params;
      for (const syntax::LambdaParam& p : l.params) params.push_back(text(p.name.span));
      return add_body_captures(&*l.body, nullptr, l.body->span, params, scope, out);
    }
    case Tag::Concurrent: {
      const auto& c = k.get<ExprKind::Concurrent>();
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
    default: return false;
  }
}

}  // namespace

void Emitter::block_lambda_captures(const Block& b, Scope& scope, NameSet& out) {
  for (const Stmt& s : b.stmts) stmt_captures_walk(s, scope, out);
  if (b.tail) expr_lambda_captures(**b.tail, scope, out);
}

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
    logging_captures_ = false;
    throw;
  }
  logging_captures_ = false;
  if (capture_log_broken_) {
    statement_capture_text_.resize(first == statement_capture_names_.size() ? statement_capture_text_.size()
                                                                             : statement_capture_names_[first].at);
    statement_capture_names_.resize(first);
    return;
  }
  bool fresh = false;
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

// ---- The closure value.

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first index from `i` on where `s` holds `a`, `b` or `c`, or its size:
// sixteen bytes at a time where the processor allows, since a closure's
// whole text is read this way.
size_t find_any(std::string_view s, size_t i, char a, char b, char c) {
  const size_t n = s.size();
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc)));
    if (hits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (i < n && s[i] != a && s[i] != b && s[i] != c) ++i;
  return i;
}

// The first index from `i` on where `s` holds a quote, or a `_` that starts
// `__` or ends `s`, or the size of `s`. Every name the scan looks for starts
// with two underscores, so a lone `_` (the `_q_` of a mangled name) is no
// stop: an identifier it begins cannot be one of them, and it holds no quote.
size_t find_stop(std::string_view s, size_t i) {
  const size_t n = s.size();
#ifdef __SSE2__
  const __m128i under = _mm_set1_epi8('_'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1));
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(x, under), _mm_cmpeq_epi8(next, under));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(pair, _mm_or_si128(_mm_cmpeq_epi8(x, dq), _mm_cmpeq_epi8(x, sq))));
    if (hits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'' || (c == '_' && (i + 1 == n || s[i + 1] == '_'))) return i;
  }
  return n;
}

// Whether the `'` at `s[at]` opens quoted text: an escape, one character
// and the closing quote, or a word and the closing quote. A word that no
// quote closes is a loop label (`'l0`) or a lifetime; taking it for an open
// quote would skip the code up to the next label and read the strings after
// it as code. The emitter writes no character literals, so a quote whose
// word runs to the end of a piece of text is taken for a label's.
bool opens_quote(std::string_view s, size_t at) {
  const size_t n = s.size();
  if (at + 1 >= n) return false;
  const auto lead = static_cast<unsigned char>(s[at + 1]);
  if (lead == '\\') return true;
  if (ident_char(s[at + 1])) {
    size_t j = at + 1;
    while (j < n && ident_char(s[j])) ++j;
    return j < n && s[j] == '\'';
  }
  const size_t width = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  return at + 1 + width < n && s[at + 1 + width] == '\'';
}

// The module records and record-default holders a text reads: identifiers
// beginning with one of three prefixes, outside quoted text, at an
// identifier boundary, each once in order of first appearance. The text is
// fed in pieces; what carries from one piece to the next (the open quote, a
// pending escape, whether the last byte was part of an identifier, a name
// cut by the end of a piece) is the state, small enough to key a memo by.
class NameScan {
 public:
  explicit NameScan(std::vector<std::string>& found) : found_(found) {}

  void bytes(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    if (!token_.empty()) {
      while (i < n && ident_char(s[i])) ++i;
      token_.append(s.data(), i);
      if (i == n) return;
      end_token(token_);
      token_.clear();
    }
    while (i < n) {
      if (quote_) {
        if (escape_) {
          escape_ = false;
          ++i;
          continue;
        }
        i = find_any(s, i, '\\', quote_, quote_);
        if (i == n) return;
        if (s[i] == '\\') escape_ = true;
        else quote_ = 0, prev_ident_ = false;
        ++i;
        continue;
      }
      const size_t from = i;
      i = find_stop(s, i);
      if (i > from) prev_ident_ = ident_char(s[i - 1]);
      if (i == n) return;
      if (s[i] == '\'' && !opens_quote(s, i)) {
        // A loop label or a lifetime: no quote follows it.
        prev_ident_ = false;
        ++i;
        continue;
      }
      if (s[i] != '_') {
        quote_ = s[i++];
        continue;
      }
      if (prev_ident_) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < n && ident_char(s[i])) ++i;
      if (i == n) {
        token_.assign(s.substr(start));
        return;
      }
      end_token(s.substr(start, i - start));
    }
  }

  // The end of the text: a name it ends with is complete.
  void finish() {
    if (!token_.empty()) end_token(token_);
    token_.clear();
  }

  // The state between pieces, or nothing inside a cut name.
  std::optional<uint8_t> state() const {
    if (!token_.empty()) return std::nullopt;
    return static_cast<uint8_t>((quote_ == '"' ? 1 : quote_ == '\'' ? 2 : 0) * 4 + escape_ * 2 + prev_ident_);
  }
  void set_state(uint8_t code) {
    quote_ = code / 4 == 1 ? '"' : code / 4 == 2 ? '\'' : 0;
    escape_ = (code & 2) != 0;
    prev_ident_ = (code & 1) != 0;
  }

 private:
  void end_token(std::string_view token) {
    static constexpr std::string_view kPrefixes[] = {"__mod_", "__quarn_self_default_", "__quarn_record_default_"};
    prev_ident_ = true;
    for (std::string_view p : kPrefixes)
      if (token.starts_with(p)) return found_.emplace_back(token), void();
  }

  std::vector<std::string>& found_;
  std::string token_;  // a name cut by the end of a piece
  char quote_ = 0;
  bool escape_ = false;
  bool prev_ident_ = false;
};

// `names[from..]` each once, in order of first appearance.
void keep_first(std::vector<std::string>& names, size_t from) {
  if (names.size() - from < 2) return;
  NameSet seen;
  size_t kept = from;
  for (size_t i = from; i < names.size(); ++i)
    if (seen.add(names[i])) {
      if (kept != i) names[kept] = std::move(names[i]);
      ++kept;
    }
  names.resize(kept);
}

}  // namespace

std::vector<std::string> closure_body_names(std::string_view body) {
  std::vector<std::string> found;
  NameScan scan(found);
  scan.bytes(body);
  scan.finish();
  keep_first(found, 0);
  return found;
}

Arena::Piece Arena::next_piece(Rope& r) const {
  settle_open();
  const uint32_t i = r.first;
  const Chunk& c = chunk(i);
  const Piece piece = c.data ? Piece{std::string_view(c.data, c.length), UINT32_MAX, Rope{}}
                             : Piece{{}, c.length, shared_[c.length].rope};
  if (i == r.last) {
    r = Rope{};
  } else {
    r.first = c.next;
    r.size -= c.data ? c.length : piece.inner.size;
  }
  return piece;
}

namespace {

// ---- Where a name could begin. The names the scan keeps each begin with
// one of three prefixes, so a text holding none of them has no names
// whatever its quotes, and telling that takes a look at the pairs of
// underscores alone.

using Edges = Emitter::PrefixEdges;
constexpr size_t kEdge = Edges::kEdge;
constexpr std::string_view kModPrefix = "__mod_", kQuarnPrefix = "__quarn_", kSelfRest = "self_default_",
                           kRecordRest = "record_default_";
static_assert(kQuarnPrefix.size() + kRecordRest.size() == kEdge + 1);

// Whether the `left` bytes at `p`, which begin with `__`, begin a name.
bool prefix_at(const char* p, size_t left) {
  if (left < kModPrefix.size()) return false;
  if (p[2] == 'm') return std::memcmp(p, kModPrefix.data(), kModPrefix.size()) == 0;
  if (p[2] != 'q' || left < kQuarnPrefix.size() + kSelfRest.size() ||
      std::memcmp(p, kQuarnPrefix.data(), kQuarnPrefix.size()) != 0)
    return false;
  const char* rest = p + kQuarnPrefix.size();
  left -= kQuarnPrefix.size();
  return std::memcmp(rest, kSelfRest.data(), kSelfRest.size()) == 0 ||
         (left >= kRecordRest.size() && std::memcmp(rest, kRecordRest.data(), kRecordRest.size()) == 0);
}

// Whether the `left` bytes at `p` (at most `kEdge`) begin a prefix and are
// shorter than it.
bool partial_at(const char* p, size_t left) {
  if (left < kModPrefix.size() && std::memcmp(p, kModPrefix.data(), left) == 0) return true;
  if (left <= kQuarnPrefix.size()) return std::memcmp(p, kQuarnPrefix.data(), left) == 0;
  if (std::memcmp(p, kQuarnPrefix.data(), kQuarnPrefix.size()) != 0) return false;
  const char* rest = p + kQuarnPrefix.size();
  const size_t more = left - kQuarnPrefix.size();
  return (more < kSelfRest.size() && std::memcmp(rest, kSelfRest.data(), more) == 0) ||
         (more < kRecordRest.size() && std::memcmp(rest, kRecordRest.data(), more) == 0);
}

// Whether a prefix begins at `i` of the `n` bytes at `p`, where `__` is.
inline bool prefix_at_pair(const char* p, size_t i, size_t n) {
  return i + kModPrefix.size() <= n && (p[i + 2] == 'm' || p[i + 2] == 'q') && prefix_at(p + i, n - i);
}

// Whether a prefix begins in the `n` bytes at `p`: their pairs of
// underscores found 64 bytes at a time where the processor allows, else
// 16, since nearly every byte the emitter writes into a closure is looked
// at this way.
#if QUARN_WIDE_PAIRS
// The bytes of the 33 at `p` that begin `__`, one byte of all ones each.
__attribute__((target("avx2"))) inline __m256i pairs_at(const char* p) {
  const __m256i under = _mm256_set1_epi8('_');
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(x, under), _mm256_cmpeq_epi8(next, under));
}

__attribute__((target("avx2"))) bool holds_prefix_wide(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 65 <= n; i += 64) {
    const __m256i low = pairs_at(p + i), high = pairs_at(p + i + 32);
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                    uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
    for (; bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctzll(bits)), n)) return true;
  }
  for (; i + 33 <= n; i += 32)
    for (auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(pairs_at(p + i))); bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
  if (n >= 33) {
    // The last 32 places a pair can begin, less those looked at already.
    const size_t at = n - 33;
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(pairs_at(p + at)));
    bits = i - at >= 32 ? 0 : bits & ~uint32_t{0} << (i - at);
    for (; bits; bits &= bits - 1)
      if (prefix_at_pair(p, at + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
    return false;
  }
  for (; i + 1 < n; ++i)
    if (p[i] == '_' && p[i + 1] == '_' && prefix_at_pair(p, i, n)) return true;
  return false;
}

const bool wide_pairs = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

bool holds_prefix(const char* p, size_t n) {
#if QUARN_WIDE_PAIRS
  if (wide_pairs) return holds_prefix_wide(p, n);
#endif
  size_t i = 0;
#ifdef __SSE2__
  const __m128i under = _mm_set1_epi8('_');
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    for (auto bits = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, under), _mm_cmpeq_epi8(next, under))));
         bits; bits &= bits - 1)
      if (prefix_at_pair(p, i + static_cast<size_t>(__builtin_ctz(bits)), n)) return true;
  }
#endif
  for (; i + 1 < n; ++i)
    if (p[i] == '_' && p[i + 1] == '_' && prefix_at_pair(p, i, n)) return true;
  return false;
}

// The look through one text, fed in pieces: whether a prefix begins in it
// so far, its first bytes, and its longest ending that begins a prefix
// (each shorter such ending is an ending of it, so it is all a prefix
// continued by the next piece can start in).
class PrefixLook {
 public:
  // Feeds `s`; true once a prefix is found.
  bool bytes(std::string_view s) {
    const size_t n = s.size();
    if (n == 0) return false;
    take_head(s.data(), n);
    if (across(s.data(), n)) return true;
    if (holds_prefix(s.data(), n)) return true;
    if (n >= kEdge) {
      set_tail(s.data(), n);
    } else {
      char joined[2 * kEdge];
      std::memcpy(joined, e_.tail, e_.tail_size);
      std::memcpy(joined + e_.tail_size, s.data(), n);
      set_tail(joined, e_.tail_size + n);
    }
    return false;
  }
  // Feeds a text looked through before; true once a prefix is found.
  bool text(const Edges& t) {
    if (!t.long_text) return bytes(std::string_view(t.head, t.head_size));
    if (t.found) return true;
    take_head(t.head, t.head_size);
    if (across(t.head, t.head_size)) return true;
    e_.tail_size = t.tail_size;
    std::memcpy(e_.tail, t.tail, t.tail_size);
    return false;
  }
  const Edges& edges() const { return e_; }

 private:
  void take_head(const char* p, size_t n) {
    if (e_.long_text) return;
    const size_t k = std::min(kEdge - e_.head_size, n);
    std::memcpy(e_.head + e_.head_size, p, k);
    e_.head_size = static_cast<uint8_t>(e_.head_size + k);
    if (e_.head_size == kEdge) e_.long_text = true;
  }
  // Whether a prefix begins in the tail so far and ends in the `n` bytes at
  // `p` (of which the first `kEdge` are enough).
  bool across(const char* p, size_t n) const {
    if (e_.tail_size == 0) return false;
    char joined[2 * kEdge];
    const size_t m = std::min(n, kEdge);
    std::memcpy(joined, e_.tail, e_.tail_size);
    std::memcpy(joined + e_.tail_size, p, m);
    const size_t size = e_.tail_size + m;
    for (size_t j = 0; j < e_.tail_size; ++j)
      if (joined[j] == '_' && j + 1 < size && joined[j + 1] == '_' && prefix_at(joined + j, size - j)) return true;
    return false;
  }
  // The tail: the longest ending of the `n` bytes at `p` that begins a prefix.
  void set_tail(const char* p, size_t n) {
    e_.tail_size = 0;
    const size_t from = n > kEdge ? n - kEdge : 0;
#ifdef __SSE2__
    if (n >= 32) {
      // The underscores among the last `kEdge` bytes, the first first.
      const __m128i under = _mm_set1_epi8('_');
      const auto low = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 32)), under)));
      const auto high = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), under)));
      for (uint32_t bits = (low | high << 16) >> (32 - kEdge); bits; bits &= bits - 1)
        if (tail_at(p, from + static_cast<size_t>(__builtin_ctz(bits)), n)) return;
      return;
    }
#endif
    for (size_t j = from; j < n; ++j)
      if (p[j] == '_' && tail_at(p, j, n)) return;
  }
  // Whether the `n` bytes at `p` from `j` on, where `_` is, begin a prefix:
  // then they are the tail.
  bool tail_at(const char* p, size_t j, size_t n) {
    if (j + 1 < n && p[j + 1] != '_') return false;
    if (!partial_at(p + j, n - j)) return false;
    e_.tail_size = static_cast<uint8_t>(n - j);
    std::memcpy(e_.tail, p + j, n - j);
    return true;
  }

  Edges e_;
};

}  // namespace

bool Emitter::may_hold_names(Rope body) {
  // Shared texts nest as deep as the program does: an explicit stack of the
  // texts being looked through, each a look of its own from its start so
  // that what it finds holds wherever it is placed.
  struct Open {
    Rope rest;
    uint32_t shared;
    PrefixLook look;
  };
  thread_local std::vector<Open> stack;
  stack.clear();
  stack.push_back(Open{body, UINT32_MAX, {}});
  auto found = [&] {
    // Every text open holds the prefix found.
    for (const Open& o : stack) {
      if (o.shared == UINT32_MAX) continue;
      Edges hit;
      hit.found = hit.long_text = true;
      prefix_edges_.push_back(hit);
      prefix_slots_[o.shared] = static_cast<uint32_t>(prefix_edges_.size());
    }
    return true;
  };
  while (true) {
    Open& top = stack.back();
    if (top.rest.empty()) {
      if (stack.size() == 1) return false;
      const uint32_t shared = top.shared;
      prefix_edges_.push_back(top.look.edges());
      prefix_slots_[shared] = static_cast<uint32_t>(prefix_edges_.size());
      stack.pop_back();
      if (stack.back().look.text(prefix_edges_.back())) return found();
      continue;
    }
    const Arena::Piece piece = arena_.next_piece(top.rest);
    if (piece.shared == UINT32_MAX) {
      if (top.look.bytes(piece.bytes)) return found();
      continue;
    }
    if (piece.shared >= prefix_slots_.size()) prefix_slots_.resize(piece.shared + 1, 0);
    if (const uint32_t slot = prefix_slots_[piece.shared]) {
      if (top.look.text(prefix_edges_[slot - 1])) return found();
      continue;
    }
    stack.push_back(Open{piece.inner, piece.shared, {}});
  }
}

std::vector<std::string> Emitter::body_names(Rope body) {
  // Most bodies hold no name at all, which a look at their underscores
  // tells without following their quotes.
  if (body.empty() || !may_hold_names(body)) return {};
  // Shared texts nest as deep as the program does: an explicit stack of the
  // ropes being read, each with where its names begin in `found` and, for a
  // shared text entered between names, the key its findings are kept under.
  struct Open {
    Rope rest;
    size_t names_from;
    std::optional<uint64_t> key;
  };
  std::vector<std::string> found;
  NameScan scan(found);
  // Kept from one closure to the next: every closure reads its body here,
  // and a fresh stack cost an allocation each time.
  thread_local std::vector<Open> stack;
  stack.clear();
  if (!body.empty()) stack.push_back(Open{body, 0, std::nullopt});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.rest.empty()) {
      const Open done = std::move(top);
      stack.pop_back();
      const std::optional<uint8_t> after = scan.state();
      if (done.key && after) {
        keep_first(found, done.names_from);
        body_names_.emplace(*done.key, std::pair(*after, std::vector<std::string>(found.begin() + done.names_from,
                                                                                   found.end())));
      }
      continue;
    }
    const Arena::Piece piece = arena_.next_piece(top.rest);
    if (piece.shared == UINT32_MAX) {
      scan.bytes(piece.bytes);
      continue;
    }
    std::optional<uint64_t> key;
    if (const std::optional<uint8_t> before = scan.state()) {
      key = uint64_t{piece.shared} << 8 | *before;
      if (auto it = body_names_.find(*key); it != body_names_.end()) {
        scan.set_state(it->second.first);
        found.insert(found.end(), it->second.second.begin(), it->second.second.end());
        continue;
      }
    }
    if (!piece.inner.empty()) stack.push_back(Open{piece.inner, found.size(), key});
  }
  scan.finish();
  keep_first(found, 0);
  return found;
}

namespace {

// A parameter name as a Rust string literal.
struct Quoted {
  std::string_view name;
};

// The quoted form of a name that is not only identifier characters, which
// `append_quoted` spells; kept from one name to the next.
std::string_view quoted_rare(std::string_view name) {
  thread_local std::string quoted;
  quoted.clear();
  append_quoted(quoted, name);
  return quoted;
}

bool plain_name(std::string_view name) {
  for (const char c : name)
    if (!ident_char(c)) return false;
  return true;
}

// A text written in two passes over one description: the first counts its
// bytes, the second writes them into room the arena makes for all of them.
// A closure's fixed text is about a dozen pieces around a few names, and
// each appended on its own cost a call and a copy of its own.
class Measure {
 public:
  template <size_t N>
  void operator()(const char (&)[N]) {
    size_ += N - 1;
  }
  void operator()(std::string_view s) { size_ += s.size(); }
  void operator()(Mangled m) { size_ += mangled_size(m.name); }
  void operator()(Quoted q) { size_ += plain_name(q.name) ? q.name.size() + 2 : quoted_rare(q.name).size(); }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

class Write {
 public:
  explicit Write(char* at) : at_(at) {}
  template <size_t N>
  void operator()(const char (&s)[N]) {
    std::memcpy(at_, s, N - 1);
    at_ += N - 1;
  }
  void operator()(std::string_view s) {
    if (!s.empty()) std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  void operator()(Mangled m) {
    mangle_into(at_, m.name);
    at_ += mangled_size(m.name);
  }
  void operator()(Quoted q) {
    if (!plain_name(q.name)) return (*this)(quoted_rare(q.name));
    *at_++ = '"';
    (*this)(q.name);
    *at_++ = '"';
  }
  const char* end() const { return at_; }

 private:
  char* at_;
};

// The text `describe` gives, written at the end of `r` as one piece.
template <class Describe>
void write_sized(Arena& o, Rope& r, const Describe& describe) {
  Measure measure;
  describe(measure);
  if (measure.size() == 0) return;
  char* const at = o.write_at_end(r, measure.size());
  Write write(at);
  describe(write);
  if (write.end() != at + measure.size()) internal_error("a closure's text was measured wrong");
}

}  // namespace

namespace {

// The closure's text before its body: the captures moved in (`names`, the
// module records and default holders the body reads, too), the parameters
// taken from the arguments, the guards and the opening of the result.
template <class W>
void closure_head_text(W& w, const Emitter::ClosureParts& c, std::span<const std::string> names, bool moves) {
  if (!c.cell.empty()) w("    top_cell_set(&"), w(Mangled{c.cell}), w(", ");
  if (moves) {
    w("{ ");
    for (const std::string_view cap : c.captures) {
      w("let __cap"), w(Mangled{cap}), w(" = "), w(Mangled{cap}), w(".clone(); ");
    }
    for (const std::string& n : names) w("let __cap_"), w(n), w(" = "), w(n), w(".clone(); ");
    w("Value::Closure(Rc::new(EmittedClosure { call: move |cx: RtCx, args: Vec<Value>| -> CallFuture { ");
    for (const std::string_view cap : c.captures) {
      w("let "), w(Mangled{cap}), w(" = __cap"), w(Mangled{cap}), w(".clone(); ");
    }
    for (const std::string& n : names) w("let "), w(n), w(" = __cap_"), w(n), w(".clone(); ");
    w("Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); ");
  } else {
    w("Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
      "Box::pin(async move { let _ = &cx; let mut __args = args.into_iter(); ");
  }
  for (const std::string_view p : c.params) {
    w("let "), w(Mangled{p}), w(" = __args.next().expect(\"arity checked at the call site\"); ");
  }
  w(c.prefix);
  if (c.rest) {
    if (c.rest_guard) {
      w("let __rest = __args.collect::<Vec<_>>(); for __e in &__rest { "), w(*c.rest_guard), w(" } let ");
      w(Mangled{*c.rest}), w(" = Value::array(__rest); ");
    } else {
      w("let "), w(Mangled{*c.rest}), w(" = Value::array(__args.collect::<Vec<_>>()); ");
    }
  }
  if (!c.has_defers && !c.ret_guard) {
    w("Ok(");
  } else if (!c.has_defers) {
    w("let __ret: Value = async move { Ok::<Value, RtError>(");
  } else {
    w("let __defers = defer_stack(); let __defers_b = __defers.clone(); let __cx_d = cx.clone(); let __inner = "
      "async move { let __defers = __defers_b; let cx = __cx_d; Ok::<Value, RtError>(");
  }
}

}  // namespace

void Emitter::closure_head(ClosureParts& c) {
  // Written as if the body read no module record or default holder, which
  // `closure_value` finds out once the body is there; a body that does read
  // one gets a head written again, and this one is left unused.
  c.head = Rope{};
  write_sized(arena_, c.head, [&](auto& w) { closure_head_text(w, c, {}, !c.captures.empty()); });
  c.head_written = true;
}

Rope Emitter::closure_value(const ClosureParts& c) {
  Arena& o = arena_;
  // Only a record default's text names a module record or a default's
  // holder, so until this emitter has written one there is nothing to find
  // and the body is not read. Every other text the emitter writes outside
  // quotes is its own fixed text, mangled names (`_q_…`), numbers and loop
  // labels (which the scan tells from quotes), none of which begins a name.
  const bool read_names = holder_reads_;
  // A body that is read is shared, so an enclosing closure reading its own
  // body's names takes this one's from the memo instead of reading it again.
  // Any other is placed as it is: its text then continues the head's run.
  Rope body = c.body;
  if (read_names) body = o.place(o.share(body));
  budget_check(body.size);
  std::vector<std::string> names;
  if (read_names) names = body_names(body);
  const bool moves = !c.captures.empty() || !names.empty();
  // The text around the body is written in output order, straight into the
  // arena: a closure is made for every function and lambda, and building its
  // pieces as strings first cost an allocation and a copy each. The text
  // before the body is one piece (written before the body when the caller
  // could), and so is the text after it up to the defaults.
  Rope out;
  if (c.head_written && names.empty()) {
    out = c.head;
  } else {
    write_sized(o, out, [&](auto& w) { closure_head_text(w, c, names, moves); });
  }
  o.append(out, body);
  // A default's entry is nearly always one run of text (a literal's value):
  // such entries are copied into the piece that ends the closure, and only
  // a closure with a longer one has its entries linked in one by one.
  static constexpr size_t kCopiedDefaults = 8;
  struct Run {
    const char* data;
    size_t size;
  } copied[kCopiedDefaults];  // set for the entries there are: no cost for a closure without any
  bool any_default = false, copy_defaults = c.defaults.size() <= kCopiedDefaults;
  for (size_t i = 0; i < c.defaults.size(); ++i) {
    if (!c.defaults[i]) continue;
    any_default = true;
    if (!copy_defaults) continue;
    Rope entry = *c.defaults[i];
    if (entry.empty() || entry.first != entry.last) {
      copy_defaults = false;
      continue;
    }
    const Arena::Piece piece = o.next_piece(entry);
    if (piece.shared != UINT32_MAX) copy_defaults = false;
    else copied[i] = Run{piece.bytes.data(), piece.bytes.size()};
  }
  static constexpr std::string_view kEnd[2][2] = {{"false }))", "false })) }"}, {"true }))", "true })) }"}};
  std::string_view end = kEnd[c.rest.has_value()][moves];
  // A declared function or method carries its name, which it renders with.
  std::string named_end;
  if (!c.name.empty()) {
    named_end.append(c.rest ? "true }.named(" : "false }.named(").append(quote(c.name)).append(")))");
    if (moves) named_end += " }";
    end = named_end;
  }
  const std::string_view close = c.cell.empty() ? std::string_view() : std::string_view(");\n");
  const bool linked_defaults = any_default && !copy_defaults;
  write_sized(o, out, [&](auto& w) {
    if (!c.has_defers && !c.ret_guard) {
      w(") }) }, params: &[");
    } else if (!c.has_defers) {
      w(") }.await?; "), w(*c.ret_guard), w("Ok(__ret) }) }, params: &[");
    } else if (!c.ret_guard) {
      w(") }.await; match __inner { Ok(__v) => { run_defers(&__defers, &cx).await; Ok(__v) } Err(__e) => "
        "Err(__e) } }) }, params: &[");
    } else {
      w(") }.await; let __ret: Value = match __inner { Ok(__v) => { run_defers(&__defers, &cx).await; "
        "__v } Err(__e) => return Err(__e) }; ");
      w(*c.ret_guard), w("Ok(__ret) }) }, params: &[");
    }
    for (size_t i = 0; i < c.params.size(); ++i) {
      if (i) w(", ");
      w(Quoted{c.params[i]});
    }
    if (!any_default) {
      w("], defaults: Vec::new(), variadic: "), w(end), w(close);
    } else if (copy_defaults) {
      w("], defaults: vec![");
      for (size_t i = 0; i < c.defaults.size(); ++i) {
        if (i) w(", ");
        if (c.defaults[i]) w("Some("), w(std::string_view(copied[i].data, copied[i].size)), w(")");
        else w("None");
      }
      w("], variadic: "), w(end), w(close);
    } else {
      w("], defaults: vec![");
    }
  });
  if (linked_defaults) {
    for (size_t i = 0; i < c.defaults.size(); ++i) {
      if (i) o.put(out, ", ");
      if (c.defaults[i]) o.put(out, "Some(", *c.defaults[i], ")");
      else o.put(out, "None");
    }
    o.put(out, "], variadic: ", end, close);
  }
  return out;
}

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

Rope Emitter::lambda_text(const Expr& e, const ExprKind::Lambda& l, Scope& scope) {
  const TakenWork work(*this);
  ClosureParts& parts = (*work).parts;
  for (const syntax::LambdaParam& p : l.params) parts.params.push_back(text(p.name.span));
  lambda_captures_into(*l.body, parts.params, scope, parts.captures);
  const BodyScope taken(*this);
  Scope& own = *taken;
  for (const std::string_view p : parts.params) own.push(p, Bind::Plain);
  push_capture_locals(parts.captures, scope, own);
  Nest n1(*this, e.span), n2(*this, e.span), n3(*this, e.span), n4(*this, e.span), n5(*this, e.span),
      n6(*this, e.span), n7(*this, e.span);
  static_assert(kClosureNesting == 7);
  closure_head(parts);
  {
    IsolatedFlow isolated(flow_);
    try {
      parts.body = expr_inner(*l.body, own, false);
    } catch (Stop& stop) {
      if (auto* err = std::get_if<EmitError>(&stop.failure); err && !err->span) err->span = l.body->span;
      throw;
    }
  }
  return closure_value(parts);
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
    case Tag::String: {
      const syntax::StringLit& s = e.kind.get<ExprKind::String>().value;
      if (s.tag) return false;
      for (const syntax::StringPart& p : s.parts)
        if (p.is<syntax::StringPart::Interpolation>()) return false;
      return true;
    }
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
