// Lowers a function body, a lambda body or a top-level loop into the flat
// operations of the compiled loop (compiled.h). Each parameter, `let` and
// loop variable gets its own register; a name is read from the register of
// the innermost enclosing block whose declaration of it comes earlier in the
// text, so `let x = x + 1` reads the outer `x` and a read before a `let` in a
// loop body reads the outer name on every iteration, as fresh scopes would.
// Every other name is an outer name, read at run time from the closure's
// defining scope exactly as the frames read it.
//
// A local that a lambda inside the body may read (any name written anywhere
// in a lambda's text) is captured: it lives in a real scope binding, shared
// with every closure made over it, instead of a register. A block that
// declares a captured local enters a scope of its own (a fresh one on every
// iteration of a loop body), chained to the enclosing one; a lambda closes
// over the innermost scope, and a captured name is read and written through
// the scopes by name, so it resolves exactly as it does on frames.
//
// A body compiles only when every construct in it is one the loop runs;
// anything else (a nested function, `defer`, `using`, `concurrent`, a type
// alias, `let` and `for` patterns beyond one name, `case` guards, or-patterns
// and record or list patterns, `if let`, a `for` whose value is used, set
// and map comprehensions, ...) leaves the whole body on frames. The walk recurses along
// the body's nesting, which kMaxNesting bounds: a deeper body stays on frames.
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_syntax/ast_walk.h"
#include "quarn_value/builtins.h"
#include "quarn_value/constructors.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;

struct BodyCompiler {
  static constexpr int kMaxNesting = 200;

  BodyCompiler(Machine& machine, CompiledBody& body, bool function) : m(machine), out(body), in_function(function) {}

  Machine& m;
  CompiledBody& out;
  bool in_function;
  bool ok = true;
  int nesting = 0;
  uint32_t height = 0;
  uint32_t landing = UINT32_MAX;  // where the latest forward jump lands
  // The register of a captured local: it is read through the scopes.
  static constexpr uint32_t kCaptured = UINT32_MAX;
  struct Block {
    std::vector<std::pair<NameId, uint32_t>> names;  // in declaration order
    bool scoped = false;  // it entered a scope of its own
  };
  std::vector<Block> blocks;
  std::unordered_set<NameId> captured;
  uint32_t scopes = 0;  // the scopes entered at this point of the body
  // Comprehensions being built: no jump may leave one while it gathers.
  uint32_t gathering = 0;
  std::vector<bool> mutable_;  // by register
  enum class LoopKind : uint8_t { While, For, Loop };
  struct LoopSite {
    LoopKind kind;
    std::string_view label;  // `loop` only; empty without one
    bool labelled = false;
    uint32_t height;
    uint32_t top;  // where `continue` goes
    std::vector<size_t> exits;
    uint32_t scopes;  // the scopes entered outside the loop
  };
  std::vector<LoopSite> loops;

  // ---- emitting
  size_t emit(VOp op, uint8_t sub = 0, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const void* node = nullptr,
              Span span = {}) {
    out.code.push_back(VInstr{op, sub, a, b, c, node, span});
    return out.code.size() - 1;
  }
  uint32_t here() const { return static_cast<uint32_t>(out.code.size()); }
  void grow(int delta) {
    height = static_cast<uint32_t>(static_cast<int64_t>(height) + delta);
    if (height > out.height) out.height = height;
  }
  void refuse() { ok = false; }
  uint32_t konst(Value v) {
    out.consts.push_back(std::move(v));
    return static_cast<uint32_t>(out.consts.size() - 1);
  }
  void push_const(Value v) {
    emit(VOp::Const, 0, konst(std::move(v)));
    grow(1);
  }
  // A fault that stops the run when reached; it stands for one value.
  void push_fail(RtError e) {
    out.faults.push_back(std::move(e));
    emit(VOp::Fail, 0, static_cast<uint32_t>(out.faults.size() - 1));
    grow(1);
  }
  uint32_t outer_cache() {
    out.outer_caches.emplace_back();
    return static_cast<uint32_t>(out.outer_caches.size() - 1);
  }
  uint32_t new_register(bool is_mutable) {
    mutable_.push_back(is_mutable);
    return out.locals++;
  }

  // ---- names
  std::optional<uint32_t> resolve(NameId name) const {
    for (size_t i = blocks.size(); i-- > 0;)
      for (size_t j = blocks[i].names.size(); j-- > 0;)
        if (blocks[i].names[j].first == name) {
          if (blocks[i].names[j].second == kCaptured) return std::nullopt;
          return blocks[i].names[j].second;
        }
    return std::nullopt;
  }
  bool declared_here(NameId name) const {
    for (const auto& [n, r] : blocks.back().names)
      if (n == name) return true;
    return false;
  }
  // Names whose calls and members the frames may read as something other
  // than a binding when nothing binds them: constructors, enums, protocols,
  // namespaces. Such sites stay on frames.
  bool special(NameId name) {
    std::string_view t = m.name_text(name);
    if (t == "Some" || t == "Ok" || t == "Err" || t == "None" || t == "JSON" || t == "RoundingMode") return true;
    if (m.enums_.contains(t) || m.newtypes_.contains(t) || m.records_.contains(t) || m.protocols_.contains(t)) return true;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const auto& info = value::builtin_info(static_cast<value::Builtin>(i));
      if (info.form == value::BuiltinForm::Static && info.owner == t) return true;
    }
    return false;
  }
  // How the root of a receiver or member path is bound: 0 not a name, 1 a
  // `let mut` register, 2 another register, 3 an outer name.
  uint8_t root_kind(const Expr& object) {
    const Expr& root = path_root(object);
    if (!root.kind.is<ExprKind::Ident>()) return 0;
    std::optional<uint32_t> r = resolve(m.ident_name(root));
    if (!r) return 3;
    return mutable_[*r] ? 1 : 2;
  }

  // ---- captured locals
  static constexpr int kMaxScan = 4 * kMaxNesting;

  // Marks every name written inside each lambda of `node` as captured.
  template <class N>
  void find_captures(const N& node, int depth) {
    if (!ok) return;
    if (depth > kMaxScan) return refuse();
    if constexpr (std::is_same_v<std::remove_cvref_t<N>, Expr>) {
      if (node.kind.template is<ExprKind::Lambda>()) return names_in(node, depth);
    }
    for_each_child(node, [&](const auto& child) { find_captures(child, depth + 1); });
  }
  template <class N>
  void names_in(const N& node, int depth) {
    if (!ok) return;
    if (depth > kMaxScan) return refuse();
    using T = std::remove_cvref_t<N>;
    if constexpr (std::is_same_v<T, Expr>) {
      if (node.kind.template is<ExprKind::Ident>()) captured.insert(m.ident_name(node));
    } else if constexpr (std::is_same_v<T, Ident>) {
      captured.insert(m.span_name(kNoNode, node.span));
    }
    for_each_child(node, [&](const auto& child) { names_in(child, depth + 1); });
  }
  bool is_captured(NameId name) const { return captured.contains(name); }
  bool binds_captured(const Stmt& s) {
    const auto* let = s.kind.get_if<StmtKind::Let>();
    if (!let) return false;
    const auto* b = let->pattern.kind.get_if<PatternKind::Binding>();
    return b && is_captured(m.span_name(let->pattern.id, b->value.span));
  }
  bool needs_scope(const syntax::Block& b) {
    for (const Stmt& s : b.stmts)
      if (binds_captured(s)) return true;
    return false;
  }
  void enter_scope() {
    emit(VOp::ScopeEnter);
    ++scopes;
    blocks.back().scoped = true;
  }
  void leave_scope() {
    emit(VOp::ScopeLeave);
    --scopes;
  }
  // Binds the captured parameters of the block on top in a scope of their own.
  void bind_captured_params(bool scope_anyway) {
    bool any = scope_anyway;
    for (const auto& [name, r] : blocks.back().names) any = any || is_captured(name);
    if (!any) return;
    enter_scope();
    for (auto& [name, r] : blocks.back().names) {
      if (!is_captured(name)) continue;
      emit(VOp::Local, 0, r);
      grow(1);
      emit(VOp::Bind, 0, name);
      grow(-1);
      r = kCaptured;
    }
  }

  // ---- expressions: each leaves one value
  // Runs `walk` one level deeper; a body nested past kMaxNesting stays on frames.
  template <class Walk>
  void deeper(Walk walk) {
    if (!ok) return;
    if (++nesting > kMaxNesting) refuse();
    else walk();
    --nesting;
  }

  void expr(const Expr& e) {
    deeper([&] { expr_kind(e); });
  }

  void expr_kind(const Expr& e) {
    const ExprKind& k = e.kind;
    switch (k.tag()) {
      case ExprKind::Tag::Int:
      case ExprKind::Tag::Float: {
        const ModuleCode::Literal& lit = m.literal(e);
        if (lit.fault) push_fail(*lit.fault);
        else push_const(lit.value);
        return;
      }
      case ExprKind::Tag::Bool: push_const(Value::from_bool(k.get<ExprKind::Bool>().value)); return;
      case ExprKind::Tag::Null: push_const(Value::null()); return;
      case ExprKind::Tag::Unit: push_const(Value::unit()); return;
      case ExprKind::Tag::String: string(e, k.get<ExprKind::String>().value); return;
      case ExprKind::Tag::Ident: {
        NameId name = m.ident_name(e);
        if (std::optional<uint32_t> r = resolve(name)) emit(VOp::Local, 0, *r);
        else emit(VOp::Outer, 0, name, outer_cache(), 0, nullptr, e.span);
        grow(1);
        return;
      }
      case ExprKind::Tag::Paren: expr(*k.get<ExprKind::Paren>().value); return;
      case ExprKind::Tag::Block: block(*k.get<ExprKind::Block>().value); return;
      case ExprKind::Tag::If: if_expr(k.get<ExprKind::If>(), e.span); return;
      case ExprKind::Tag::Loop: loop_expr(k.get<ExprKind::Loop>()); return;
      case ExprKind::Tag::Call: call(e, k.get<ExprKind::Call>()); return;
      case ExprKind::Tag::Member: member(e, k.get<ExprKind::Member>()); return;
      case ExprKind::Tag::Index: {
        const auto& x = k.get<ExprKind::Index>();
        expr(*x.object);
        expr(*x.index);
        emit(VOp::Index, 0, 0, 0, 0, nullptr, e.span);
        grow(-1);
        return;
      }
      case ExprKind::Tag::Unary: {
        const auto& x = k.get<ExprKind::Unary>();
        expr(*x.operand);
        emit(VOp::Unary, static_cast<uint8_t>(x.op), 0, 0, 0, nullptr, e.span);
        return;
      }
      case ExprKind::Tag::Binary: binary(e, k.get<ExprKind::Binary>()); return;
      case ExprKind::Tag::Range: {
        const auto& x = k.get<ExprKind::Range>();
        expr(*x.lo);
        expr(*x.hi);
        if (x.step) expr(**x.step);
        emit(VOp::Range, x.inclusive ? 1 : 0, x.step ? 1 : 0, 0, 0, nullptr, e.span);
        grow(x.step ? -2 : -1);
        return;
      }
      case ExprKind::Tag::Array: {
        const auto& elems = k.get<ExprKind::Array>().value;
        for (const ArrayElement& el : elems) {
          if (!el.is<ArrayElement::Expr>()) return refuse();
          expr(el.get<ArrayElement::Expr>().value);
        }
        emit(VOp::Array, 0, static_cast<uint32_t>(elems.size()), 0, 0, nullptr, e.span);
        grow(1 - static_cast<int>(elems.size()));
        return;
      }
      case ExprKind::Tag::RecordUpdate: record(e, k.get<ExprKind::RecordUpdate>()); return;
      case ExprKind::Tag::Comprehension: comprehension(e, k.get<ExprKind::Comprehension>()); return;
      case ExprKind::Tag::Match: match(e, k.get<ExprKind::Match>()); return;
      case ExprKind::Tag::Lambda:
        emit(VOp::MakeLambda, 0, 0, 0, 0, &k.get<ExprKind::Lambda>(), e.span);
        grow(1);
        return;
      default: refuse(); return;
    }
  }

  void string(const Expr& e, const StringLit& lit) {
    if (lit.tag) return refuse();
    bool plain = true;
    for (const StringPart& p : lit.parts) plain = plain && !p.is<StringPart::Interpolation>();
    if (plain) {
      const ModuleCode::Literal& l = m.literal(e);
      if (l.fault) push_fail(*l.fault);
      else push_const(l.value);
      return;
    }
    std::vector<std::string> texts(1);
    for (const StringPart& p : lit.parts) {
      if (const auto* t = p.get_if<StringPart::Text>()) {
        // A text that does not decode faults in its turn on frames.
        if (!value::decode_escapes(m.text(t->value), texts.back(), t->value)) return refuse();
        continue;
      }
      expr(p.get<StringPart::Interpolation>().value);
      texts.emplace_back();
    }
    const auto values = static_cast<int>(texts.size()) - 1;
    emit(VOp::Interp, 0, static_cast<uint32_t>(out.templates.size()));
    out.templates.push_back(std::move(texts));
    grow(1 - values);
  }

  void binary(const Expr& e, const ExprKind::Binary& x) {
    if (x.op == BinaryOp::And || x.op == BinaryOp::Or || x.op == BinaryOp::Coalesce) {
      expr(*x.lhs);
      size_t decide = emit(VOp::ShortCircuit, static_cast<uint8_t>(x.op), 0, 0, 0, nullptr, e.span);
      grow(-1);
      expr(*x.rhs);
      out.code[decide].a = land();
      return;
    }
    const auto op = static_cast<uint8_t>(x.op);
    if (x.lhs->kind.is<ExprKind::Ident>()) {
      if (std::optional<uint32_t> l = resolve(m.ident_name(*x.lhs))) {
        if (x.rhs->kind.is<ExprKind::Int>()) {
          const ModuleCode::Literal& lit = m.literal(*x.rhs);
          if (!lit.fault) {
            emit(VOp::BinaryRK, op, *l, konst(lit.value), 0, nullptr, e.span);
            grow(1);
            return;
          }
        }
        if (x.rhs->kind.is<ExprKind::Ident>())
          if (std::optional<uint32_t> r = resolve(m.ident_name(*x.rhs))) {
            emit(VOp::BinaryRR, op, *l, *r, 0, nullptr, e.span);
            grow(1);
            return;
          }
      }
    }
    expr(*x.lhs);
    expr(*x.rhs);
    emit(VOp::Binary, op, 0, 0, 0, nullptr, e.span);
    grow(-1);
  }

  // Jumps when the condition on top is false; returns the jump to patch
  // (its target is `a`, or `c` for a fused comparison).
  size_t branch_unless(Span span, bool is_while) {
    VInstr& last = out.code.back();
    const auto op = static_cast<BinaryOp>(last.sub);
    const bool comparison = op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge ||
                            op == BinaryOp::Eq || op == BinaryOp::Ne;
    if (comparison && (last.op == VOp::BinaryRK || last.op == VOp::BinaryRR) && !jump_target(here())) {
      // The comparison decides the branch itself, without a bool in between.
      last.op = last.op == VOp::BinaryRK ? VOp::BranchRK : VOp::BranchRR;
      out.branches.push_back(CompiledBody::Branch{last.b, span, is_while});
      last.b = static_cast<uint32_t>(out.branches.size() - 1);
      grow(-1);
      return out.code.size() - 1;
    }
    size_t at = emit(VOp::JumpIfFalse, is_while ? 1 : 0, 0, 0, 0, nullptr, span);
    grow(-1);
    return at;
  }
  void patch_branch(size_t at, uint32_t target) {
    if (out.code[at].op == VOp::JumpIfFalse) out.code[at].a = target;
    else out.code[at].c = target;
  }
  // Whether a forward jump lands on `pc`: every forward jump is aimed at the
  // operation about to be emitted, through land().
  bool jump_target(uint32_t pc) const { return landing == pc; }
  uint32_t land() {
    landing = here();
    return landing;
  }

  void if_expr(const ExprKind::If& x, Span span) {
    expr(*x.cond);
    size_t skip = branch_unless(span, false);
    block(*x.then_block);
    size_t done = emit(VOp::Jump);
    grow(-1);
    patch_branch(skip, land());
    if (x.else_branch) expr(**x.else_branch);
    else push_const(Value::unit());
    out.code[done].a = land();
  }

  // A block in a scope of its own, leaving its value.
  void block(const syntax::Block& b) {
    blocks.emplace_back();
    if (needs_scope(b)) enter_scope();
    block_in_scope(b);
    if (blocks.back().scoped) leave_scope();
    blocks.pop_back();
  }
  void block_in_scope(const syntax::Block& b) {
    for (const Stmt& s : b.stmts) {
      if (!ok) return;
      stmt(s);
    }
    if (b.tail) expr(**b.tail);
    else push_const(Value::unit());
  }

  void call(const Expr& e, const ExprKind::Call& c) {
    if (!c.type_args.empty()) return refuse();
    for (const CallArg& a : c.args)
      if (!a.is<CallArg::Positional>()) return refuse();
    const auto argc = static_cast<uint32_t>(c.args.size());
    const Expr& callee = *c.callee;
    if (const auto* mem = callee.kind.get_if<ExprKind::Member>()) {
      // `name.m(…)`: a method of the value bound to `name`.
      if (!mem->object->kind.is<ExprKind::Ident>()) return refuse();
      NameId name = m.ident_name(*mem->object);
      std::optional<uint32_t> r = resolve(name);
      if (r) {
        emit(VOp::Local, 0, *r);
        grow(1);
      } else if (special(name)) {
        return refuse();
      }
      // An outer receiver is read by the operation itself, with its binding.
      emit(VOp::MethodPrep, r ? (mutable_[*r] ? 1 : 2) : 3, name, 0, 0, &c, e.span);
      grow(r ? 2 : 3);
      for (const CallArg& a : c.args) expr(a.get<CallArg::Positional>().value);
      emit(VOp::MethodCall, 0, argc, 0, 0, &c, e.span);
      grow(-static_cast<int>(argc) - 2);
      return;
    }
    if (callee.kind.is<ExprKind::OptionalAccess>() || callee.kind.is<ExprKind::Placeholder>()) return refuse();
    if (callee.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(callee);
      if (!resolve(name) && special(name)) return refuse();
    }
    expr(callee);
    for (const CallArg& a : c.args) expr(a.get<CallArg::Positional>().value);
    emit(VOp::Call, 0, argc, 0, 0, &c, e.span);
    grow(-static_cast<int>(argc));
  }

  void member(const Expr& e, const ExprKind::Member& x) {
    const Expr& root = path_root(*x.object);
    if (root.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(root);
      if (!resolve(name) && (&root != x.object.get() || special(name))) return refuse();
    }
    const uint8_t kind = root_kind(*x.object);
    expr(*x.object);
    emit(VOp::Member, kind, 0, 0, 0, &e, e.span);
  }

  // `Name { f: v, … }` of a declared record with every field given.
  void record(const Expr& e, const ExprKind::RecordUpdate& x) {
    if (x.spread || !x.base->kind.is<ExprKind::Ident>()) return refuse();
    NameId name = m.ident_name(*x.base);
    if (resolve(name)) return refuse();
    auto it = m.records_.find(m.name_text(name));
    if (it == m.records_.end()) return refuse();
    const Machine::RecordInfo& info = it->second;
    std::vector<uint32_t> order;  // the declared field of each initialiser
    std::vector<bool> given(info.fields.size(), false);
    for (const FieldInit& init : x.fields) {
      std::string_view field = m.text(init.name.span);
      uint32_t i = 0;
      while (i < info.fields.size() && info.fields[i].name.view() != field) ++i;
      if (i == info.fields.size() || given[i]) return refuse();  // the frames report it
      given[i] = true;
      order.push_back(i);
    }
    if (order.size() != info.fields.size()) return refuse();  // defaults run on frames
    for (const FieldInit& init : x.fields) expr(init.value);
    emit(VOp::Record, 0, static_cast<uint32_t>(order.size()), static_cast<uint32_t>(out.record_orders.size()), name,
         &info, e.span);
    out.record_orders.push_back(std::move(order));
    grow(1 - static_cast<int>(x.fields.size()));
  }

  // `[for x in xs if c => v]`: each `for` clause walks its iterable with the
  // element in a register (or a fresh scope when a lambda reads it), each
  // `if` skips the rest, and the body's value is gathered.
  void comprehension(const Expr& e, const ExprKind::Comprehension& x) {
    if (x.kind != CompKind::Array || !x.body.is<CompBody::Elem>()) return refuse();
    emit(VOp::CompBegin);
    ++gathering;
    clauses(x, 0, e.span);
    --gathering;
    emit(VOp::CompEnd);
    grow(1);
  }
  void clauses(const ExprKind::Comprehension& x, size_t i, Span span) {
    deeper([&] { clause(x, i, span); });
  }
  void clause(const ExprKind::Comprehension& x, size_t i, Span span) {
    if (i == x.clauses.size()) {
      expr(*x.body.get<CompBody::Elem>().value);
      emit(VOp::CompAppend);
      grow(-1);
      return;
    }
    if (const auto* c = x.clauses[i].get_if<CompClause::If>()) {
      expr(*c->value);
      size_t skip = branch_unless(span, false);
      clauses(x, i + 1, span);
      patch_branch(skip, land());
      return;
    }
    const auto& f = x.clauses[i].get<CompClause::For>();
    const std::optional<Walk> w = start_walk(f.pattern, *f.iter, span);
    if (!w) return;
    bind_captured_params(false);
    clauses(x, i + 1, span);
    if (blocks.back().scoped) leave_scope();
    blocks.pop_back();
    emit(VOp::Loop, 0, w->top);
    out.code[w->next].c = land();
  }

  // `match` whose clauses have no guard and end in a value, over patterns
  // of literals, ranges, constructors and names: the patterns are matched
  // as the frames match them, each clause's names go to registers.
  void match(const Expr& e, const ExprKind::Match& x) {
    expr(*x.scrutinee);
    const uint32_t subject = new_register(false);
    emit(VOp::Store, 0, subject);
    grow(-1);
    std::vector<size_t> done;
    for (const CaseClause& clause : x.cases) {
      if (clause.guard || !clause.body.is<CaseArmBody::Expr>()) return refuse();
      blocks.emplace_back();
      std::vector<std::pair<NameId, uint32_t>> names;
      if (!case_pattern(clause.pattern, names, 0)) return refuse();
      for (auto& [name, r] : names) blocks.back().names.emplace_back(name, r);
      size_t test = emit(VOp::Case, 0, subject, static_cast<uint32_t>(out.case_names.size()), 0, &clause.pattern, e.span);
      out.case_names.push_back(std::move(names));
      expr(clause.body.get<CaseArmBody::Expr>().value);
      blocks.pop_back();
      done.push_back(emit(VOp::Jump));
      grow(-1);
      out.code[test].c = land();
    }
    push_fail(fault(value::codes::FAULT_MATCH_MISS, "no `case` matched and no catch-all exists (§5)", e.span));
    const uint32_t end = land();
    for (size_t at : done) out.code[at].a = end;
  }
  // Whether the pattern is one the compiled `match` takes, with the names it binds.
  bool case_pattern(const Pattern& p, std::vector<std::pair<NameId, uint32_t>>& names, int depth) {
    if (depth > kMaxNesting) return false;
    const PatternKind& k = p.kind;
    switch (k.tag()) {
      case PatternKind::Tag::Wildcard:
      case PatternKind::Tag::Literal:
      case PatternKind::Tag::Range: return true;
      case PatternKind::Tag::Binding: {
        NameId name = m.span_name(p.id, k.get<PatternKind::Binding>().value.span);
        // A variant name tests the variant instead of binding; a captured
        // name would need a scope of its own.
        // A capitalised name may yet name a variant of an enum registered
        // after this body compiles, so it stays with the frames, which
        // decide against the value.
        std::string_view t = m.name_text(name);
        if (!t.empty() && t.front() >= 'A' && t.front() <= 'Z') return false;
        for (const auto& [enum_name, info] : m.enums_)
          if (info.find(t)) return false;
        if (special(name) || is_captured(name)) return false;
        for (const auto& [n, r] : names)
          if (n == name) return false;
        names.emplace_back(name, new_register(false));
        return true;
      }
      case PatternKind::Tag::Constructor: {
        for (const Pattern& sub : k.get<PatternKind::Constructor>().args)
          if (!case_pattern(sub, names, depth + 1)) return false;
        return true;
      }
      default: return false;
    }
  }

  // ---- loops
  LoopSite* target(const std::optional<Ident>& label) {
    if (!label) return loops.empty() ? nullptr : &loops.back();
    std::string_view want = label_text(*label);
    for (size_t i = loops.size(); i-- > 0;)
      if (loops[i].kind == LoopKind::Loop && loops[i].labelled && loops[i].label == want) return &loops[i];
    return nullptr;
  }
  std::string_view label_text(const Ident& id) {
    std::string_view t = m.text(id.span);
    if (!t.empty() && t.front() == '\'') t.remove_prefix(1);
    return t;
  }
  void close_loop() {
    for (size_t at : loops.back().exits) out.code[at].b = land();
    loops.pop_back();
  }

  void loop_expr(const ExprKind::Loop& x) {
    LoopSite site{LoopKind::Loop, {}, false, height, here(), {}, scopes};
    if (x.label) {
      site.label = label_text(*x.label);
      site.labelled = true;
    }
    loops.push_back(std::move(site));
    const uint32_t top = here();
    block(*x.body);
    emit(VOp::Pop);
    grow(-1);
    emit(VOp::Loop, 0, top);
    close_loop();
    grow(1);  // the value `break` leaves
  }

  void while_stmt(const StmtKind::While& x, Span span) {
    const uint32_t top = here();
    expr(x.cond);
    size_t exit = branch_unless(span, true);
    loops.push_back(LoopSite{LoopKind::While, {}, false, height, top, {}, scopes});
    block(*x.body);
    emit(VOp::Pop);
    grow(-1);
    emit(VOp::Loop, 0, top);
    close_loop();
    patch_branch(exit, land());
  }

  // Walks `iter` with its element bound to the one name `pattern` is, in a
  // block of its own left open for the caller; none when the pattern is
  // any other.
  struct Walk {
    uint32_t top;  // where each step starts
    size_t next;   // the step, whose exit the caller aims
  };
  std::optional<Walk> start_walk(const Pattern& pattern, const Expr& iter, Span span) {
    const auto* binding = pattern.kind.get_if<PatternKind::Binding>();
    if (!binding) {
      refuse();
      return std::nullopt;
    }
    expr(iter);
    const uint32_t walk = new_register(false);
    new_register(false);
    emit(VOp::ForPrep, 0, walk, 0, 0, nullptr, span);
    grow(-1);
    const uint32_t element = new_register(false);
    const uint32_t top = here();
    size_t next = emit(VOp::ForNext, 0, walk, element, 0, nullptr, span);
    blocks.emplace_back();
    blocks.back().names.emplace_back(m.span_name(pattern.id, binding->value.span), element);
    return Walk{top, next};
  }

  void for_stmt(const ExprKind::For& x, Span span) {
    // The element and the body's own declarations share the iteration's scope.
    const std::optional<Walk> w = start_walk(x.pattern, *x.iter, span);
    if (!w) return;
    const uint32_t top = w->top;
    const size_t next = w->next;
    loops.push_back(LoopSite{LoopKind::For, {}, false, height, top, {}, scopes});
    bind_captured_params(needs_scope(*x.body));
    block_in_scope(*x.body);
    emit(VOp::Pop);
    grow(-1);
    if (blocks.back().scoped) leave_scope();
    blocks.pop_back();
    emit(VOp::Loop, 0, top);
    close_loop();
    out.code[next].c = land();
  }

  // ---- statements: each leaves the height as it found it
  void stmt(const Stmt& s) {
    deeper([&] { stmt_kind(s); });
  }

  void stmt_kind(const Stmt& s) {
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case StmtKind::Tag::Expr: {
        const Expr& e = k.get<StmtKind::Expr>().value;
        if (const auto* f = e.kind.get_if<ExprKind::For>()) return for_stmt(*f, e.span);
        expr(e);
        emit(VOp::Pop);
        grow(-1);
        return;
      }
      case StmtKind::Tag::Let: {
        const auto& x = k.get<StmtKind::Let>();
        const auto* b = x.pattern.kind.get_if<PatternKind::Binding>();
        if (!b) return refuse();
        expr(x.value);
        NameId name = m.span_name(x.pattern.id, b->value.span);
        if (declared_here(name)) {
          // A second declaration in one scope stops when it is reached.
          emit(VOp::Pop);
          grow(-1);
          push_fail(fault(value::codes::GUARD_REDECLARE,
                          str_cat({"`", m.name_text(name), "` is already declared in this scope (§4)"}), s.span));
          emit(VOp::Pop);
          grow(-1);
          return;
        }
        if (is_captured(name)) {
          if (!blocks.back().scoped) return refuse();
          emit(VOp::Bind, x.mutable_ ? 1 : 0, name);
          grow(-1);
          blocks.back().names.emplace_back(name, kCaptured);
          return;
        }
        const uint32_t r = new_register(x.mutable_);
        emit(VOp::Store, 0, r);
        grow(-1);
        blocks.back().names.emplace_back(name, r);
        return;
      }
      case StmtKind::Tag::Assign: return assign(k.get<StmtKind::Assign>(), s.span);
      case StmtKind::Tag::Return: {
        if (!in_function || gathering) return refuse();
        const auto& value = k.get<StmtKind::Return>().value;
        if (value) expr(*value);
        else push_const(Value::unit());
        emit(VOp::Return);
        grow(-1);
        return;
      }
      case StmtKind::Tag::While: return while_stmt(k.get<StmtKind::While>(), s.span);
      case StmtKind::Tag::Break: {
        const auto& x = k.get<StmtKind::Break>();
        LoopSite* site = target(x.label);
        if (!site || gathering) return refuse();  // the frames report it
        if (x.value) expr(*x.value);
        else push_const(Value::unit());
        const bool keep = site->kind == LoopKind::Loop;
        site->exits.push_back(emit(VOp::Cut, keep ? 1 : 0, site->height, 0, scopes - site->scopes, nullptr, s.span));
        grow(-1);
        return;
      }
      case StmtKind::Tag::Continue: {
        LoopSite* site = target(k.get<StmtKind::Continue>().label);
        if (!site || gathering) return refuse();
        emit(VOp::Cut, 0, site->height, site->top, scopes - site->scopes, nullptr, s.span);
        return;
      }
      default: return refuse();
    }
  }

  void assign(const StmtKind::Assign& x, Span span) {
    if (x.op == AssignOp::Coalesce) return refuse();
    const std::optional<BinaryOp> binary = compound_op(x.op);
    if (x.target.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(x.target);
      if (std::optional<uint32_t> r = resolve(name)) {
        if (binary) {
          emit(VOp::Local, 0, *r);
          grow(1);
        }
        expr(x.value);
        if (binary) {
          emit(VOp::Binary, static_cast<uint8_t>(*binary), 0, 0, 0, nullptr, span);
          grow(-1);
        }
        if (!mutable_[*r]) {
          emit(VOp::Pop);
          grow(-1);
          push_fail(immutable_fault(m.name_text(name), span));
        }
        emit(VOp::Store, 0, *r);
        grow(-1);
        return;
      }
      if (binary) {
        emit(VOp::OuterCurrent, 0, name, 0, 0, nullptr, span);
        grow(1);
      }
      expr(x.value);
      emit(VOp::AssignOuter, static_cast<uint8_t>(x.op), name, 0, 0, nullptr, span);
      grow(binary ? -2 : -1);
      return;
    }
    // `xs[i] = v`: the array's cell, written in place.
    const auto* index = x.target.kind.get_if<ExprKind::Index>();
    if (!index) return refuse();
    for (const Expr* e = index->object.get();;) {
      if (e->kind.is<ExprKind::OptionalAccess>()) return refuse();
      if (const auto* i = e->kind.get_if<ExprKind::Index>()) e = i->object.get();
      else if (const auto* mm = e->kind.get_if<ExprKind::Member>()) e = mm->object.get();
      else if (const auto* p = e->kind.get_if<ExprKind::Paren>()) e = p->value.get();
      else break;
    }
    const Expr& root = path_root(x.target);
    if (root.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(root);
      if (std::optional<uint32_t> r = resolve(name)) {
        if (!mutable_[*r]) {
          push_fail(immutable_fault(m.name_text(name), span));
          emit(VOp::Pop);
          grow(-1);
          return;
        }
      } else {
        emit(VOp::CheckMutable, 0, name, 0, 0, nullptr, span);
      }
    }
    expr(*index->object);
    expr(*index->index);
    emit(VOp::CellSlot, static_cast<uint8_t>(x.op), 0, 0, 0, nullptr, span);
    if (binary) grow(1);
    expr(x.value);
    emit(VOp::CellStore, static_cast<uint8_t>(x.op), 0, 0, 0, nullptr, span);
    grow(binary ? -4 : -3);
  }
};

std::unique_ptr<CompiledBody> Machine::compile_function(const ClosureData& c) {
  auto body = std::make_unique<CompiledBody>();
  body->module = c.code;
  ModuleCode* saved = code_;
  code_ = c.code;
  BodyCompiler bc{*this, *body, true};
  bc.blocks.emplace_back();
  for (NameId p : c.sig->params) {
    const uint32_t r = bc.new_register(false);
    if (bc.declared_here(p)) bc.refuse();  // a repeated parameter: the frames bind both
    bc.blocks.back().names.emplace_back(p, r);
  }
  body->params = body->locals;
  if (c.decl) bc.find_captures(*c.decl->body, 0);
  else bc.find_captures(*c.lambda->body, 0);
  bc.bind_captured_params(c.decl && bc.needs_scope(*c.decl->body));
  if (c.decl) bc.block_in_scope(*c.decl->body);
  else bc.expr(*c.lambda->body);
  bc.emit(VOp::Return);
  code_ = saved;
  if (!bc.ok || c.sig->variadic) return nullptr;
  // A jump to a return returns where it is.
  for (VInstr& in : body->code)
    if (in.op == VOp::Jump && body->code[in.a].op == VOp::Return) in = VInstr{VOp::Return};
  return body;
}

std::unique_ptr<CompiledBody> Machine::compile_loop(const Stmt& s) {
  auto body = std::make_unique<CompiledBody>();
  body->module = code_;
  BodyCompiler bc{*this, *body, false};
  bc.blocks.emplace_back();
  bc.find_captures(s, 0);
  if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
    // A module's `let` of a comprehension: its value is built here and
    // bound in the module's scope.
    const auto& b = let->pattern.kind.get<PatternKind::Binding>();
    bc.expr(let->value);
    bc.emit(VOp::Bind, let->mutable_ ? 3 : 2, span_name(let->pattern.id, b.value.span), 0, 0, nullptr, s.span);
    bc.grow(-1);
  } else {
    bc.stmt(s);
  }
  bc.push_const(Value::unit());
  bc.emit(VOp::Return);
  if (!bc.ok) return nullptr;
  return body;
}

}  // namespace quarn::interp
