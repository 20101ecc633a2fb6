// Over 1,200 lines: one compiler class defined in its own body; cutting its forms apart is a rewrite, not a move.
// Lowers a function body, a lambda body or a top-level loop into the
// three-address operations of the compiled loop (compiled.h). Registers are
// handed out as a stack: each parameter, `let` and loop variable takes the
// next free register for as long as its block lasts, and each expression
// computes its parts in registers above it, given back once the expression
// is done. A name is read from the register of the innermost enclosing
// block whose declaration of it comes earlier in the text, so
// `let x = x + 1` reads the outer `x` and a read before a `let` in a loop
// body reads the outer name on every iteration, as fresh scopes would.
// Every other name is an outer name, read at run time from the closure's
// defining scope exactly as the frames read it.
//
// An operand that is a local's register is read in place when nothing can
// assign the local before the operation runs (its binding is immutable, or
// what is evaluated in between holds no statement); otherwise its value is
// copied first, so left-to-right evaluation holds. An expression that would
// write its destination before it has read everything (a branch, a block, a
// short-circuit operator) goes through a fresh register when the
// destination is a named local.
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
// alias, `let` patterns beyond one name, `for` patterns beyond one name or
// `_`, `case` guards, or-patterns
// and record or list patterns, a `for` whose value is used, set and map
// comprehensions, spread arguments, named arguments to a method or before a
// positional one, ...) leaves the whole body on
// frames. The walk recurses along the body's nesting, which kMaxNesting
// bounds: a deeper body stays on frames.
#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"
#include "quarn_value/builtins.h"
#include "quarn_value/constructors.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;

namespace {

bool is_comparison(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge || op == BinaryOp::Eq ||
         op == BinaryOp::Ne;
}

bool is_short_circuit(BinaryOp op) { return op == BinaryOp::And || op == BinaryOp::Or || op == BinaryOp::Coalesce; }

// The specialised form of an arithmetic operator on two registers; the one
// on a register and a constant follows it.
std::optional<VOp> arith_rr(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return VOp::AddRR;
    case BinaryOp::Sub: return VOp::SubRR;
    case BinaryOp::Mul: return VOp::MulRR;
    case BinaryOp::Div: return VOp::DivRR;
    case BinaryOp::Rem: return VOp::RemRR;
    default: return std::nullopt;
  }
}

VOp branch_rr(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return VOp::BrLtRR;
    case BinaryOp::Le: return VOp::BrLeRR;
    case BinaryOp::Gt: return VOp::BrGtRR;
    case BinaryOp::Ge: return VOp::BrGeRR;
    case BinaryOp::Eq: return VOp::BrEqRR;
    default: return VOp::BrNeRR;
  }
}

// The form of the RR operation `rr` whose right operand is the constant
// `k`: RK for an int (and for `==` and `!=`, which test both kinds in
// full), RF for a float; nothing for another constant, or a float's `%`.
std::optional<VOp> constant_form(VOp rr, const Value& k) {
  const auto plus = [](VOp op, int n) { return static_cast<VOp>(static_cast<uint8_t>(op) + n); };
  if (k.is(value::ValueTag::Int)) return plus(rr, 1);
  if (!k.is(value::ValueTag::Float)) return std::nullopt;
  switch (rr) {
    case VOp::AddRR: return VOp::AddRF;
    case VOp::SubRR: return VOp::SubRF;
    case VOp::MulRR: return VOp::MulRF;
    case VOp::DivRR: return VOp::DivRF;
    case VOp::BrLtRR: return VOp::BrLtRF;
    case VOp::BrLeRR: return VOp::BrLeRF;
    case VOp::BrGtRR: return VOp::BrGtRF;
    case VOp::BrGeRR: return VOp::BrGeRF;
    case VOp::BrEqRR:
    case VOp::BrNeRR: return plus(rr, 1);
    default: return std::nullopt;
  }
}

}  // namespace

struct BodyCompiler {
  static constexpr int kMaxNesting = 200;
  static constexpr uint32_t kDiscard = UINT32_MAX;  // a destination nothing reads
  static constexpr uint32_t kMaxRegisters = 1u << 20;

  BodyCompiler(Machine& machine, CompiledBody& body, bool function) : m(machine), out(body), in_function(function) {}

  Machine& m;
  CompiledBody& out;
  bool in_function;
  bool ok = true;
  int nesting = 0;
  uint32_t top = 0;               // the first free register
  std::vector<uint8_t> named;     // by register: a visible name lives there
  // The register of a captured local: it is read through the scopes.
  static constexpr uint32_t kCaptured = UINT32_MAX;
  struct Name {
    NameId name;
    uint32_t reg;
    bool is_mutable;
  };
  struct Block {
    std::vector<Name> names;  // in declaration order
    uint32_t mark = 0;        // the first register the block took
    bool scoped = false;      // it entered a scope of its own
  };
  std::vector<Block> blocks;
  std::unordered_set<NameId> captured;
  uint32_t scopes = 0;  // the scopes entered at this point of the body
  // Comprehensions being built: no jump may leave one while it gathers.
  uint32_t gathering = 0;
  enum class LoopKind : uint8_t { While, For, Loop };
  struct LoopSite {
    LoopKind kind;
    std::string_view label;  // `loop` only; empty without one
    bool labelled = false;
    uint32_t result;  // where `break` leaves the value of a `loop`
    uint32_t top;     // where `continue` goes
    std::vector<size_t> exits;
    uint32_t scopes;  // the scopes entered outside the loop
  };
  std::vector<LoopSite> loops;

  // ---- emitting
  size_t emit(VOp op, uint8_t sub = 0, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const void* node = nullptr,
              Span span = {}) {
    out.code.push_back(VInstr{op, sub, 0, a, b, c});
    out.sites.push_back(VSite{node, span});
    return out.code.size() - 1;
  }
  uint32_t here() const { return static_cast<uint32_t>(out.code.size()); }
  void refuse() { ok = false; }
  uint32_t konst(Value v) {
    out.consts.push_back(std::move(v));
    return static_cast<uint32_t>(out.consts.size() - 1) | kConstBit;
  }
  uint32_t fail_index(RtError e) {
    out.faults.push_back(std::move(e));
    return static_cast<uint32_t>(out.faults.size() - 1);
  }
  // The cache of an access to outer name `name`: past the scopes this body
  // entered when none of them can bind the name.
  uint32_t outer_cache(NameId name) {
    CompiledBody::OuterCache cache;
    if (!resolve_name(name)) cache.skip = scopes;
    out.outer_caches.push_back(cache);
    return static_cast<uint32_t>(out.outer_caches.size() - 1);
  }
  // The same as a 16-bit operand.
  uint16_t small_cache(NameId name) {
    const uint32_t c = outer_cache(name);
    if (c > UINT16_MAX) refuse();
    return static_cast<uint16_t>(c);
  }

  // ---- registers
  uint32_t alloc() {
    const uint32_t r = top++;
    if (top > kMaxRegisters) refuse();
    if (named.size() < top) named.resize(top, 0);
    named[r] = 0;
    if (top > out.window) out.window = top;
    return r;
  }
  // `n` consecutive registers; the first one.
  uint32_t alloc_run(uint32_t n) {
    const uint32_t first = top;
    for (uint32_t i = 0; i < n; ++i) alloc();
    return first;
  }
  void release_to(uint32_t mark) {
    for (uint32_t r = mark; r < top && r < named.size(); ++r) named[r] = 0;
    top = mark;
  }
  bool is_named(uint32_t r) const { return r != kDiscard && r < named.size() && named[r]; }
  void move(uint32_t dst, uint32_t src) {
    if (dst != src && dst != kDiscard) emit(VOp::Move, 0, dst, src);
  }
  void load_const(uint32_t dst, Value v) {
    if (dst != kDiscard) emit(VOp::LoadK, 0, dst, konst(std::move(v)) & ~kConstBit);
  }
  // A fault that stops the run when reached; it stands for one value.
  void fail(RtError e) { emit(VOp::Fail, 0, fail_index(std::move(e))); }

  // ---- names
  const Name* resolve_name(NameId name) const {
    for (size_t i = blocks.size(); i-- > 0;)
      for (size_t j = blocks[i].names.size(); j-- > 0;)
        if (blocks[i].names[j].name == name) return &blocks[i].names[j];
    return nullptr;
  }
  std::optional<uint32_t> resolve(NameId name) const {
    const Name* n = resolve_name(name);
    if (!n || n->reg == kCaptured) return std::nullopt;
    return n->reg;
  }
  bool register_mutable(NameId name) const {
    const Name* n = resolve_name(name);
    return n && n->is_mutable;
  }
  bool declared_here(NameId name) const {
    for (const Name& n : blocks.back().names)
      if (n.name == name) return true;
    return false;
  }
  void declare(NameId name, uint32_t reg, bool is_mutable) {
    blocks.back().names.push_back(Name{name, reg, is_mutable});
    if (reg != kCaptured) named[reg] = 1;
  }
  // Names whose calls and members the frames may read as something other
  // than a binding when nothing binds them: constructors, enums, protocols,
  // namespaces. Such sites stay on frames unless handled on their own.
  bool special(NameId name) {
    std::string_view t = m.name_text(name);
    if (t == "Some" || t == "Ok" || t == "Err" || t == "None" || t == "JSON" || t == "RoundingMode") return true;
    if (m.named_nominal(name) || m.protocols_.contains(t)) return true;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const auto& info = value::builtin_info(static_cast<value::Builtin>(i));
      if (info.form == value::BuiltinForm::Static && info.owner == t) return true;
    }
    return false;
  }
  // The builtin `ns.member` names when `ns` is a static namespace of
  // builtins that no declaration of the run claims; nothing otherwise (the
  // typed decodes, enum variants and protocol calls stay on frames).
  std::optional<value::Builtin> static_builtin(NameId ns, std::string_view member) {
    std::string_view t = m.name_text(ns);
    if (t == "RoundingMode" || m.named_nominal(ns) || m.protocols_.contains(t))
      return std::nullopt;
    if (t == "JSON" && (member == "parseAs" || member == "decode")) return std::nullopt;
    for (size_t i = 0; i < value::BUILTIN_COUNT; ++i) {
      const auto kind = static_cast<value::Builtin>(i);
      const auto& info = value::builtin_info(kind);
      if (info.form == value::BuiltinForm::Static && info.owner == t && info.spelling == member) return kind;
    }
    return std::nullopt;
  }
  // How the root of a receiver or member path is bound: 0 not a name, 1 a
  // `let mut` register, 2 another register, 3 an outer name.
  uint8_t root_kind(const Expr& object) {
    const Expr& root = path_root(object);
    if (!root.kind.is<ExprKind::Ident>()) return 0;
    NameId name = m.ident_name(root);
    if (!resolve(name)) return 3;
    return register_mutable(name) ? 1 : 2;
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
    for (const Name& n : blocks.back().names) any = any || is_captured(n.name);
    if (!any) return;
    enter_scope();
    for (Name& n : blocks.back().names) {
      if (!is_captured(n.name)) continue;
      emit(VOp::Bind, 0, n.name, n.reg);
      n.reg = kCaptured;
    }
  }
  void open_block() {
    blocks.emplace_back();
    blocks.back().mark = top;
  }
  void close_block() {
    if (blocks.empty()) return refuse();
    release_to(blocks.back().mark);
    blocks.pop_back();
  }

  // Whether evaluating `e` may run a statement (and so assign a local).
  bool has_statements(const Expr& e, int depth = 0) {
    if (depth > kMaxScan) return true;
    switch (e.kind.tag()) {
      case ExprKind::Tag::Int:
      case ExprKind::Tag::Float:
      case ExprKind::Tag::Bool:
      case ExprKind::Tag::Null:
      case ExprKind::Tag::Unit:
      case ExprKind::Tag::Ident:
      case ExprKind::Tag::Lambda: return false;
      case ExprKind::Tag::Block:
      case ExprKind::Tag::If:
      case ExprKind::Tag::Match:
      case ExprKind::Tag::Loop:
      case ExprKind::Tag::For:
      case ExprKind::Tag::Concurrent:
      case ExprKind::Tag::Comprehension: return true;
      default: break;
    }
    bool found = false;
    for_each_child(e, [&](const auto& child) {
      if (found) return;
      using T = std::remove_cvref_t<decltype(child)>;
      if constexpr (std::is_same_v<T, Expr>) {
        found = has_statements(child, depth + 1);
      } else if constexpr (std::is_same_v<T, syntax::Block> || std::is_same_v<T, Stmt>) {
        found = true;
      } else {
        // Argument lists, string parts and the like: look inside them.
        for_each_child(child, [&](const auto& inner) {
          using U = std::remove_cvref_t<decltype(inner)>;
          if constexpr (std::is_same_v<U, Expr>) {
            if (!found) found = has_statements(inner, depth + 2);
          } else if constexpr (std::is_same_v<U, syntax::Block> || std::is_same_v<U, Stmt>) {
            found = true;
          }
        });
      }
    });
    return found;
  }
  // Whether `e` writes its destination before it has read everything it
  // reads.
  static bool writes_early(const Expr& e) {
    switch (e.kind.tag()) {
      case ExprKind::Tag::Block:
      case ExprKind::Tag::If:
      case ExprKind::Tag::Match:
      case ExprKind::Tag::Loop:
      case ExprKind::Tag::Paren: return true;
      case ExprKind::Tag::Binary: return is_short_circuit(e.kind.get<ExprKind::Binary>().op);
      default: return false;
    }
  }

  // ---- expressions
  // Runs `walk` one level deeper; a body nested past kMaxNesting stays on frames.
  template <class Walk>
  void deeper(Walk walk) {
    if (!ok) return;
    if (++nesting > kMaxNesting) refuse();
    else walk();
    --nesting;
  }

  // The value of `e` into `dst` (kDiscard: nowhere).
  void expr(const Expr& e, uint32_t dst) {
    deeper([&] {
      if (is_named(dst) && writes_early(e)) {
        const uint32_t mark = top;
        const uint32_t t = alloc();
        expr_kind(e, t);
        move(dst, t);
        release_to(mark);
        return;
      }
      expr_kind(e, dst);
    });
  }

  // An operand for an operation that reads it at once: a constant, a
  // local's register (when `stable`: nothing runs before the read), or a
  // fresh register with the value.
  uint32_t operand(const Expr& e, bool stable) {
    if (e.kind.is<ExprKind::Int>() || e.kind.is<ExprKind::Float>()) {
      const ModuleCode::Literal& lit = m.literal(e);
      if (!lit.fault) return konst(lit.value);
    } else if (const auto* b = e.kind.get_if<ExprKind::Bool>()) {
      return konst(Value::from_bool(b->value));
    } else if (e.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(e);
      if (std::optional<uint32_t> r = resolve(name))
        if (stable || !register_mutable(name)) return *r;
    } else if (const auto* p = e.kind.get_if<ExprKind::Paren>()) {
      return operand(*p->value, stable);
    }
    const uint32_t t = alloc();
    expr(e, t);
    return t;
  }
  // The operation `rr` (an RR form) takes with the right operand `r`: itself
  // for a register, its RK or RF form for a constant that has one.
  std::optional<VOp> with_right(VOp rr, uint32_t r) const {
    if (!(r & kConstBit)) return rr;
    return constant_form(rr, out.consts[r & ~kConstBit]);
  }
  // Whether operand() gives `e` without running anything: a constant that
  // cannot fault, or a local's register.
  bool ready_operand(const Expr& e) {
    if (e.kind.is<ExprKind::Int>() || e.kind.is<ExprKind::Float>()) return !m.literal(e).fault;
    if (e.kind.is<ExprKind::Bool>()) return true;
    if (e.kind.is<ExprKind::Ident>()) return resolve(m.ident_name(e)).has_value();
    if (const auto* p = e.kind.get_if<ExprKind::Paren>()) return ready_operand(*p->value);
    return false;
  }
  // The same, never a constant.
  uint32_t reg_operand(const Expr& e, bool stable) {
    const uint32_t r = operand(e, stable);
    if (!(r & kConstBit)) return r;
    const uint32_t t = alloc();
    emit(VOp::LoadK, 0, t, r & ~kConstBit);
    return t;
  }

  void expr_kind(const Expr& e, uint32_t dst) {
    const ExprKind& k = e.kind;
    switch (k.tag()) {
      case ExprKind::Tag::Int:
      case ExprKind::Tag::Float: {
        const ModuleCode::Literal& lit = m.literal(e);
        if (lit.fault) fail(*lit.fault);
        else load_const(dst, lit.value);
        return;
      }
      case ExprKind::Tag::Bool: load_const(dst, Value::from_bool(k.get<ExprKind::Bool>().value)); return;
      case ExprKind::Tag::Null: load_const(dst, Value::null()); return;
      case ExprKind::Tag::Unit: load_const(dst, Value::unit()); return;
      case ExprKind::Tag::String: string(e, k.get<ExprKind::String>().value, dst); return;
      case ExprKind::Tag::Ident: {
        NameId name = m.ident_name(e);
        if (std::optional<uint32_t> r = resolve(name)) {
          move(dst, *r);
          return;
        }
        // An outer name is read even when its value is dropped: it may be unbound.
        const uint32_t mark = top;
        const uint32_t to = dst == kDiscard ? alloc() : dst;
        emit(VOp::Outer, 0, to, name, outer_cache(name), nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::Paren: expr(*k.get<ExprKind::Paren>().value, dst); return;
      case ExprKind::Tag::Block: block(*k.get<ExprKind::Block>().value, dst); return;
      case ExprKind::Tag::If: if_expr(k.get<ExprKind::If>(), e.span, dst); return;
      case ExprKind::Tag::Loop: loop_expr(k.get<ExprKind::Loop>(), dst); return;
      case ExprKind::Tag::Call: call(e, k.get<ExprKind::Call>(), dst); return;
      case ExprKind::Tag::Pipe: pipe(e, k.get<ExprKind::Pipe>(), dst); return;
      case ExprKind::Tag::Member: member(e, k.get<ExprKind::Member>(), dst); return;
      case ExprKind::Tag::Index: {
        const auto& x = k.get<ExprKind::Index>();
        const uint32_t mark = top;
        const uint32_t object = reg_operand(*x.object, !has_statements(*x.index));
        const uint32_t index = operand(*x.index, true);
        emit(VOp::Index, 0, sink(dst), object, index, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::Unary: {
        const auto& x = k.get<ExprKind::Unary>();
        const uint32_t mark = top;
        const uint32_t r = reg_operand(*x.operand, true);
        emit(VOp::Unary, static_cast<uint8_t>(x.op), sink(dst), r, 0, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::Binary: binary(e, k.get<ExprKind::Binary>(), dst); return;
      case ExprKind::Tag::Range: {
        const auto& x = k.get<ExprKind::Range>();
        const uint32_t mark = top;
        const uint32_t first = alloc_run(x.step ? 3 : 2);
        expr(*x.lo, first);
        expr(*x.hi, first + 1);
        if (x.step) expr(**x.step, first + 2);
        emit(VOp::Range, x.inclusive ? 1 : 0, sink(dst), first, x.step ? 1 : 0, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::Array: {
        const auto& elems = k.get<ExprKind::Array>().value;
        for (const ArrayElement& el : elems)
          if (!el.is<ArrayElement::Expr>()) return refuse();
        const uint32_t mark = top;
        const auto n = static_cast<uint32_t>(elems.size());
        const uint32_t first = alloc_run(n);
        for (uint32_t i = 0; i < n; ++i) expr(elems[i].get<ArrayElement::Expr>().value, first + i);
        emit(VOp::Array, 0, sink(dst), first, n, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::SetLiteral: {
        // The elements in order, then the set, which rejects an element
        // that cannot be a key.
        const auto& elems = k.get<ExprKind::SetLiteral>().value;
        const uint32_t mark = top;
        const auto n = static_cast<uint32_t>(elems.size());
        const uint32_t first = alloc_run(n);
        for (uint32_t i = 0; i < n; ++i) expr(elems[i], first + i);
        emit(VOp::SetLit, 0, sink(dst), first, n, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::MapLiteral: {
        // Each key, then its value, in order; then the map.
        const auto& entries = k.get<ExprKind::MapLiteral>().value;
        const uint32_t mark = top;
        const auto n = static_cast<uint32_t>(entries.size());
        const uint32_t first = alloc_run(2 * n);
        for (uint32_t i = 0; i < n; ++i) {
          expr(entries[i].key, first + 2 * i);
          expr(entries[i].value, first + 2 * i + 1);
        }
        emit(VOp::MapLit, 0, sink(dst), first, n, nullptr, e.span);
        release_to(mark);
        return;
      }
      case ExprKind::Tag::RecordUpdate: record(e, k.get<ExprKind::RecordUpdate>(), dst); return;
      case ExprKind::Tag::RecordLiteral: record_literal(e, k.get<ExprKind::RecordLiteral>(), dst); return;
      case ExprKind::Tag::Comprehension: comprehension(e, k.get<ExprKind::Comprehension>(), dst); return;
      case ExprKind::Tag::For: for_expr(e, k.get<ExprKind::For>(), dst); return;
      case ExprKind::Tag::Match: match(e, k.get<ExprKind::Match>(), dst); return;
      case ExprKind::Tag::Lambda:
        if (dst != kDiscard) {
          const auto& lambda = k.get<ExprKind::Lambda>();
          emit(VOp::MakeLambda, 0, dst, 0, static_cast<uint32_t>(out.lambda_sigs.size()), &lambda, e.span);
          out.lambda_sigs.push_back(m.lambda_signature(lambda));
        }
        return;
      default: refuse(); return;
    }
  }
  // A destination for an operation that must write one.
  uint32_t sink(uint32_t dst) { return dst == kDiscard ? alloc() : dst; }

  void string(const Expr& e, const StringLit& lit, uint32_t dst) {
    if (lit.tag) return refuse();
    bool plain = true;
    for (const StringPart& p : lit.parts) plain = plain && !p.is<StringPart::Interpolation>();
    if (plain) {
      const ModuleCode::Literal& l = m.literal(e);
      if (l.fault) fail(*l.fault);
      else load_const(dst, l.value);
      return;
    }
    const syntax::LiteralLayout layout = m.layout_of(lit);
    std::vector<std::string> texts(1);
    std::vector<const Expr*> values;
    for (const StringPart& p : lit.parts) {
      if (const auto* t = p.get_if<StringPart::Text>()) {
        // A text that does not decode faults in its turn on frames.
        if (!value::decode_literal_run(layout, m.text(t->value), &p == &lit.parts.front(), texts.back(), t->value))
          return refuse();
        continue;
      }
      values.push_back(&p.get<StringPart::Interpolation>().value);
      texts.emplace_back();
    }
    const uint32_t mark = top;
    const auto n = static_cast<uint32_t>(values.size());
    const uint32_t first = alloc_run(n);
    // Each hole shows its value as it was produced: one that a later hole
    // might change (a call, a method, an assignment) is rendered at once.
    uint32_t settle = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (!m.is_pure(*values[i])) settle = i;
    for (uint32_t i = 0; i < n; ++i) {
      expr(*values[i], first + i);
      if (i < settle) emit(VOp::Render, 0, first + i);
    }
    emit(VOp::Interp, 0, sink(dst), static_cast<uint32_t>(out.templates.size()), first);
    out.templates.push_back(std::move(texts));
    release_to(mark);
  }

  void binary(const Expr& e, const ExprKind::Binary& x, uint32_t dst) {
    if (is_short_circuit(x.op)) {
      const uint32_t mark = top;
      const uint32_t to = sink(dst);
      expr(*x.lhs, to);
      size_t decide = emit(VOp::ShortCircuit, static_cast<uint8_t>(x.op), to, 0, 0, nullptr, e.span);
      expr(*x.rhs, to);
      out.code[decide].b = land();
      release_to(mark);
      return;
    }
    const uint32_t mark = top;
    uint32_t l;
    if (dst != kDiscard && !is_named(dst) && dst + 1 == top && !ready_operand(*x.lhs)) {
      // A destination nothing reads yet holds the left operand meanwhile.
      expr(*x.lhs, dst);
      l = dst;
    } else {
      l = operand(*x.lhs, !has_statements(*x.rhs));
    }
    const uint32_t r = operand(*x.rhs, true);
    const uint32_t to = sink(dst);
    std::optional<VOp> fast = arith_rr(x.op);
    if (fast) fast = with_right(*fast, r);
    if (fast && !(l & kConstBit)) {
      emit(*fast, 0, to, l, r & ~kConstBit, nullptr, e.span);
    } else {
      emit(VOp::Binary, static_cast<uint8_t>(x.op), to, l, r, nullptr, e.span);
    }
    release_to(mark);
  }

  // Compiles the jumps taken when the condition `c` is false; the caller
  // aims them with patch_branches. `span` is the construct's, for a
  // condition that is not a bool.
  void cond_false(const Expr& c, Span span, bool is_while, std::vector<size_t>& jumps) {
    deeper([&] {
      if (const auto* p = c.kind.get_if<ExprKind::Paren>()) return cond_false(*p->value, span, is_while, jumps);
      if (const auto* b = c.kind.get_if<ExprKind::Binary>()) {
        if (b->op == BinaryOp::And && b->lhs->kind.is<ExprKind::Binary>() &&
            is_comparison(b->lhs->kind.get<ExprKind::Binary>().op)) {
          // A comparison is a bool or a fault, so `&&` decides as a branch would.
          cond_false(*b->lhs, span, is_while, jumps);
          cond_false(*b->rhs, span, is_while, jumps);
          return;
        }
        if (is_comparison(b->op)) {
          const uint32_t mark = top;
          const uint32_t l = operand(*b->lhs, !has_statements(*b->rhs));
          const uint32_t r = operand(*b->rhs, true);
          const std::optional<VOp> op = with_right(branch_rr(b->op), r);
          if (op && !(l & kConstBit) && out.branches.size() < UINT16_MAX) {
            const size_t at = emit(*op, 0, l, r & ~kConstBit, 0, nullptr, c.span);
            out.code[at].x = static_cast<uint16_t>(out.branches.size());
            out.branches.push_back(CompiledBody::Branch{span, is_while});
            jumps.push_back(at);
            release_to(mark);
            return;
          }
          const uint32_t t = alloc();
          emit(VOp::Binary, static_cast<uint8_t>(b->op), t, l, r, nullptr, c.span);
          jumps.push_back(emit(VOp::JumpIfFalse, is_while ? 1 : 0, t, 0, 0, nullptr, span));
          release_to(mark);
          return;
        }
      }
      const uint32_t mark = top;
      const uint32_t t = reg_operand(c, true);
      jumps.push_back(emit(VOp::JumpIfFalse, is_while ? 1 : 0, t, 0, 0, nullptr, span));
      release_to(mark);
    });
  }
  void patch_branches(const std::vector<size_t>& jumps, uint32_t target) {
    for (size_t at : jumps) {
      if (out.code[at].op == VOp::JumpIfFalse) out.code[at].b = target;
      else out.code[at].c = target;
    }
  }
  uint32_t land() const { return here(); }

  void if_expr(const ExprKind::If& x, Span span, uint32_t dst) {
    std::vector<size_t> skip;
    cond_false(*x.cond, span, false, skip);
    block(*x.then_block, dst);
    if (!x.else_branch && dst == kDiscard) {
      patch_branches(skip, land());
      return;
    }
    size_t done = emit(VOp::Jump);
    patch_branches(skip, land());
    if (x.else_branch) expr(**x.else_branch, dst);
    else load_const(dst, Value::unit());
    out.code[done].a = land();
  }

  // A block in a scope of its own, leaving its value in `dst`.
  void block(const syntax::Block& b, uint32_t dst) {
    open_block();
    if (needs_scope(b)) enter_scope();
    block_in_scope(b, dst);
    if (blocks.back().scoped) leave_scope();
    close_block();
  }
  void block_in_scope(const syntax::Block& b, uint32_t dst) {
    for (const Stmt& s : b.stmts) {
      if (!ok) return;
      stmt(s);
    }
    if (b.tail) expr(**b.tail, dst);
    else load_const(dst, Value::unit());
  }

  // ---- the body's value: a branch in tail position returns where it ends
  void returning(const Expr& e) {
    deeper([&] {
      if (const auto* p = e.kind.get_if<ExprKind::Paren>()) return returning(*p->value);
      if (const auto* b = e.kind.get_if<ExprKind::Block>()) return block_returning(*b->value);
      if (const auto* x = e.kind.get_if<ExprKind::If>()) {
        std::vector<size_t> skip;
        cond_false(*x->cond, e.span, false, skip);
        block_returning(*x->then_block);
        patch_branches(skip, land());
        if (x->else_branch) returning(**x->else_branch);
        else return_unit();
        return;
      }
      const uint32_t mark = top;
      emit(VOp::Return, 0, reg_operand(e, true));
      release_to(mark);
    });
  }
  void return_unit() {
    const uint32_t mark = top;
    const uint32_t r = alloc();
    load_const(r, Value::unit());
    emit(VOp::Return, 0, r);
    release_to(mark);
  }
  void statements_returning(const syntax::Block& b) {
    for (const Stmt& s : b.stmts) {
      if (!ok) return;
      stmt(s);
    }
    if (b.tail) returning(**b.tail);
    else return_unit();
  }
  void block_returning(const syntax::Block& b) {
    open_block();
    if (needs_scope(b)) enter_scope();
    statements_returning(b);
    // A scope the block entered is left by the return itself.
    if (blocks.back().scoped) --scopes;
    close_block();
  }

  // Where a call leaves its value: `dst` itself when nothing reads it yet
  // and it is the last register taken, else a fresh register.
  uint32_t call_base(uint32_t dst, uint32_t width) {
    if (dst != kDiscard && !is_named(dst) && dst + 1 == top) {
      alloc_run(width - 1);
      return dst;
    }
    return alloc_run(width);
  }

  void call(const Expr& e, const ExprKind::Call& c, uint32_t dst) {
    if (!c.type_args.empty()) return refuse();
    // Positional arguments, then named ones. A spread, or a positional
    // argument after a named one (which faults once it is evaluated), is
    // the frames'.
    uint32_t positional = 0;
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i].is<CallArg::Spread>()) return refuse();
      if (c.args[i].is<CallArg::Named>()) continue;
      if (positional != i) return refuse();
      ++positional;
    }
    const auto argc = static_cast<uint32_t>(c.args.size());
    const Expr& callee = *c.callee;
    const uint32_t mark = top;
    if (const auto* mem = callee.kind.get_if<ExprKind::Member>()) {
      if (positional != argc) return refuse();
      method_call(e, c, *mem, dst);
      return;
    }
    if (callee.kind.is<ExprKind::OptionalAccess>() || callee.kind.is<ExprKind::Placeholder>()) return refuse();
    if (callee.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(callee);
      if (!resolve(name) && special(name)) {
        if (positional != argc) return refuse();
        const std::string_view word = m.name_text(name);
        if ((word != "Some" && word != "Ok" && word != "Err") || argc != 1) return refuse();
        const uint8_t wrap = word == "Some" ? 0 : word == "Ok" ? 1 : 2;
        // `Some(x)`, `Ok(x)`, `Err(x)`: whether the name is bound is read
        // before the argument runs, as the frames read the callee.
        const uint32_t base = call_base(dst, 3);
        emit(VOp::WrapPrep, 0, base, 0, name, nullptr, callee.span);
        expr(c.args[0].get<CallArg::Positional>().value, base + 2);
        emit(VOp::Wrap, wrap, base, 0, 0, &c, e.span);
        move(dst, base);
        release_to(mark);
        return;
      }
    }
    const uint32_t base = call_base(dst, 1 + argc);
    expr(callee, base);
    // Only the call reads its callee register.
    if (!out.code.empty() && out.code.back().op == VOp::Outer && out.code.back().a == base)
      out.code.back().op = VOp::OuterCallee;
    if (positional == argc) {
      for (uint32_t i = 0; i < argc; ++i) expr(c.args[i].get<CallArg::Positional>().value, base + 1 + i);
      emit(VOp::Call, 0, base, argc, 0, &c, e.span);
    } else {
      // Every argument in source order; the call files the named ones.
      CompiledBody::NamedCall& named = out.named_calls.emplace_back();
      named.positional = positional;
      const auto index = static_cast<uint32_t>(out.named_calls.size() - 1);
      for (uint32_t i = 0; i < argc; ++i) {
        if (const auto* arg = c.args[i].get_if<CallArg::Named>()) {
          out.named_calls[index].names.push_back(m.arg_name(*arg));
          expr(arg->value, base + 1 + i);
        } else {
          expr(c.args[i].get<CallArg::Positional>().value, base + 1 + i);
        }
      }
      emit(VOp::CallNamed, 0, base, argc, index, &c, e.span);
    }
    move(dst, base);
    release_to(mark);
  }

  // `lhs |> stage`, as the frames run it: the left value first, then the
  // stage's callee, then its arguments, the left value leading them. A bare
  // stage `lhs |> f` is `f(lhs)`, faulting at the pipe. A `.field` stage, a
  // placeholder `_`, a receiver-method stage (whose member is read without
  // the receiver's `impl` methods), a named or spread argument, and any
  // callee the frames read specially (constructors, `Some`, typed calls)
  // stay on frames.
  void pipe(const Expr& e, const ExprKind::Pipe& x, uint32_t dst) {
    const auto* staged = x.rhs.get_if<PipeRhs::Expr>();
    if (!staged) return refuse();
    const Expr& stage = *staged->value;
    const auto* c = stage.kind.get_if<ExprKind::Call>();
    const Expr& callee = c ? *c->callee : stage;
    if (contains_placeholder(callee)) return refuse();
    if (callee.kind.is<ExprKind::Member>() || callee.kind.is<ExprKind::OptionalAccess>()) return refuse();
    if (callee.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(callee);
      if (!resolve(name) && special(name)) return refuse();
    }
    uint32_t argc = 0;
    if (c) {
      if (!c->type_args.empty()) return refuse();
      for (const CallArg& a : c->args)
        if (!a.is<CallArg::Positional>()) return refuse();
      if (call_args_contain_placeholder(std::span<const CallArg>(c->args.data(), c->args.size()))) return refuse();
      argc = static_cast<uint32_t>(c->args.size());
    }
    const uint32_t mark = top;
    const uint32_t base = call_base(dst, 2 + argc);
    expr(*x.lhs, base + 1);
    expr(callee, base);
    if (!out.code.empty() && out.code.back().op == VOp::Outer && out.code.back().a == base)
      out.code.back().op = VOp::OuterCallee;
    for (uint32_t i = 0; i < argc; ++i) expr(c->args[i].get<CallArg::Positional>().value, base + 2 + i);
    if (c) emit(VOp::Call, 0, base, argc + 1, 0, c, stage.span);
    else emit(VOp::Call, 0, base, 1, 0, &x, e.span);
    move(dst, base);
    release_to(mark);
  }

  // `E.v` where `E` names one of the program's enums and no local binds it:
  // the enum and the variant's position among its variants.
  struct EnumSite {
    NameId name;
    const EnumInfo* info;
    uint32_t index;
  };
  std::optional<EnumSite> enum_site(const Expr& object, const Ident& field) {
    if (!object.kind.is<ExprKind::Ident>()) return std::nullopt;
    NameId name = m.ident_name(object);
    if (resolve(name)) return std::nullopt;
    const EnumInfo* info = m.named_enum(name);
    if (!info) return std::nullopt;
    const EnumVariant* v = info->find(m.text(field.span));
    if (!v) return std::nullopt;
    return EnumSite{name, info, static_cast<uint32_t>(v - info->variants.data())};
  }
  // `E.v(a, b)` with as many payloads as the variant takes, or `E.v` of a
  // variant that takes none: the payloads in order, the value built from them.
  void enum_value(const Expr& e, const EnumSite& site, const ExprKind::Call* c, uint32_t dst) {
    const uint32_t n = site.info->variants[site.index].payloads;
    if (site.index > UINT8_MAX || out.record_decls.size() > UINT16_MAX) return refuse();
    const uint32_t mark = top;
    const uint32_t first = alloc_run(n);
    for (uint32_t i = 0; i < n; ++i) expr(c->args[i].get<CallArg::Positional>().value, first + i);
    const size_t at = emit(VOp::Enum, static_cast<uint8_t>(site.index), sink(dst), first, site.name, site.info, e.span);
    out.code[at].x = static_cast<uint16_t>(out.record_decls.size());
    out.record_decls.push_back(site.info->decl);
    release_to(mark);
  }

  // `object.m(…)`: the receiver, then the method it has, then the arguments.
  void method_call(const Expr& e, const ExprKind::Call& c, const ExprKind::Member& mem, uint32_t dst) {
    const auto argc = static_cast<uint32_t>(c.args.size());
    const uint32_t mark = top;
    const Expr& object = *mem.object;
    if (const std::optional<EnumSite> site = enum_site(object, mem.field)) {
      // Any other arity is the frames' to report.
      const uint32_t payloads = site->info->variants[site->index].payloads;
      if (payloads == 0 || payloads != argc) return refuse();
      return enum_value(e, *site, &c, dst);
    }
    uint8_t source = 0;
    uint32_t from = 0;
    uint32_t static_kind = 0;
    uint8_t root = root_kind(object);
    if (object.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(object);
      if (std::optional<uint32_t> r = resolve(name)) {
        source = 1;
        from = *r;
      } else if (special(name)) {
        std::optional<value::Builtin> kind = static_builtin(name, m.text(mem.field.span));
        if (!kind) return refuse();
        source = 3;
        from = name;
        static_kind = static_cast<uint32_t>(*kind);
      } else {
        source = 2;
        from = name;
      }
    } else {
      const Expr& path = path_root(object);
      if (path.kind.is<ExprKind::Ident>()) {
        NameId name = m.ident_name(path);
        if (!resolve(name) && special(name)) return refuse();
        if (root == 3) static_kind = name;
      }
      if (object.kind.is<ExprKind::OptionalAccess>()) return refuse();
    }
    const uint32_t base = call_base(dst, 3 + argc);
    if (source == 0) expr(object, base + 2);
    const size_t prep =
        emit(VOp::MethodPrep, static_cast<uint8_t>(source | root << 2), base, from, static_kind, &c, e.span);
    if (source == 2 || source == 3) out.code[prep].x = small_cache(from);
    for (uint32_t i = 0; i < argc; ++i) expr(c.args[i].get<CallArg::Positional>().value, base + 3 + i);
    emit(VOp::MethodCall, 0, base, argc, 0, &c, e.span);
    move(dst, base);
    release_to(mark);
  }

  void member(const Expr& e, const ExprKind::Member& x, uint32_t dst) {
    if (const std::optional<EnumSite> site = enum_site(*x.object, x.field)) {
      if (site->info->variants[site->index].payloads != 0) return refuse();
      return enum_value(e, *site, nullptr, dst);
    }
    const Expr& root = path_root(*x.object);
    if (root.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(root);
      if (!resolve(name) && (&root != x.object.get() || special(name))) return refuse();
    }
    if (x.object->kind.is<ExprKind::OptionalAccess>()) return refuse();
    const uint8_t kind = root_kind(*x.object);
    const uint32_t mark = top;
    const uint32_t object = reg_operand(*x.object, true);
    out.field_caches.emplace_back().length = m.text(x.field.span) == "length";
    emit(VOp::Member, kind, sink(dst), object, static_cast<uint32_t>(out.field_caches.size() - 1), &e, e.span);
    release_to(mark);
  }

  // `Name { f: v, … }` or `Name { ...base, f: v, … }` of a declared record:
  // each initialiser, in source order, into the register of its declared
  // field, over the base's fields or the literal defaults.
  void record(const Expr& e, const ExprKind::RecordUpdate& x, uint32_t dst) {
    if (!x.base->kind.is<ExprKind::Ident>()) return refuse();
    NameId name = m.ident_name(*x.base);
    if (resolve(name)) return refuse();
    const RecordInfo* found = m.named_record(name);
    if (!found) return refuse();
    const RecordInfo& info = *found;
    const auto n = static_cast<uint32_t>(info.fields.size());
    std::vector<uint32_t> order;  // the declared field of each initialiser
    std::vector<uint8_t> given(n, 0);
    for (const FieldInit& init : x.fields) {
      std::string_view field = m.text(init.name.span);
      uint32_t i = 0;
      while (i < n && info.fields[i].name.view() != field) ++i;
      if (i == n || given[i]) return refuse();  // the frames report it
      given[i] = 1;
      order.push_back(i);
    }
    // Without a spread, an omitted field takes its default: a literal one is
    // a constant (it reads no name and cannot stop, so when it is evaluated
    // does not matter); any other, or a missing one, is the frames'.
    std::vector<std::optional<Value>> defaults(n);
    if (!x.spread)
      for (uint32_t i = 0; i < n; ++i) {
        if (given[i]) continue;
        if (!info.fields[i].def) return refuse();
        defaults[i] = literal_default(*info.fields[i].def);
        if (!defaults[i]) return refuse();
      }
    if (out.record_decls.size() > UINT16_MAX || out.spread_given.size() > UINT16_MAX) return refuse();
    const uint32_t mark = top;
    const uint32_t first = alloc_run(n);
    if (x.spread) {
      // The base first: it fills every field, and whether it may is decided
      // before any initialiser runs.
      const uint32_t base = alloc();
      expr(**x.spread, base);
      const size_t at = emit(VOp::SpreadBase, 0, first, base, name, &info, e.span);
      out.code[at].x = static_cast<uint16_t>(out.spread_given.size());
      out.spread_given.push_back(given);
    }
    for (size_t i = 0; i < x.fields.size(); ++i) expr(x.fields[i].value, first + order[i]);
    for (uint32_t i = 0; i < n; ++i)
      if (defaults[i]) load_const(first + i, std::move(*defaults[i]));
    const size_t at = emit(VOp::Record, 0, sink(dst), first, name, &info, e.span);
    out.code[at].x = static_cast<uint16_t>(out.record_decls.size());
    out.record_decls.push_back(info.decl);
    release_to(mark);
  }
  // The value of a default that is a literal, read in its declaring module's
  // source; none for any other default.
  std::optional<Value> literal_default(const RecordDefault& def) {
    const Expr& d = *def.expr;
    const auto* u = d.kind.get_if<ExprKind::Unary>();
    const Expr& lit = u && u->op == UnaryOp::Minus ? *u->operand : d;
    if (!(lit.kind.is<ExprKind::Int>() || lit.kind.is<ExprKind::Float>() || lit.kind.is<ExprKind::Bool>() ||
          lit.kind.is<ExprKind::String>() || lit.kind.is<ExprKind::Null>() || lit.kind.is<ExprKind::Unit>()))
      return std::nullopt;
    if (u && !(lit.kind.is<ExprKind::Int>() || lit.kind.is<ExprKind::Float>())) return std::nullopt;
    ModuleCode* saved = m.code_;
    m.code_ = def.code;
    auto v = m.literal_value(d);
    m.code_ = saved;
    if (!v) return std::nullopt;
    return std::move(*v);
  }

  // `{ f: v, … }`: the values in source order, the record built from them.
  void record_literal(const Expr& e, const ExprKind::RecordLiteral& x, uint32_t dst) {
    std::vector<value::Text> names;
    for (const FieldInit& init : x.fields) names.emplace_back(m.text(init.name.span));
    const uint32_t mark = top;
    const auto n = static_cast<uint32_t>(x.fields.size());
    const uint32_t first = alloc_run(n);
    for (uint32_t i = 0; i < n; ++i) expr(x.fields[i].value, first + i);
    emit(VOp::RecordLit, 0, sink(dst), first, static_cast<uint32_t>(out.record_names.size()), nullptr, e.span);
    out.record_names.push_back(std::move(names));
    release_to(mark);
  }

  // `[for x in xs if c => v]`: each `for` clause walks its iterable with the
  // element in a register (or a fresh scope when a lambda reads it), each
  // `if` skips the rest, and the body's value is gathered.
  void comprehension(const Expr& e, const ExprKind::Comprehension& x, uint32_t dst) {
    if (x.kind != CompKind::Array || !x.body.is<CompBody::Elem>()) return refuse();
    emit(VOp::CompBegin);
    ++gathering;
    clauses(x, 0, e.span);
    --gathering;
    emit(VOp::CompEnd, 0, sink(dst));
  }
  void clauses(const ExprKind::Comprehension& x, size_t i, Span span) {
    deeper([&] { clause(x, i, span); });
  }
  void clause(const ExprKind::Comprehension& x, size_t i, Span span) {
    if (i == x.clauses.size()) {
      const uint32_t mark = top;
      const uint32_t v = reg_operand(*x.body.get<CompBody::Elem>().value, true);
      emit(VOp::CompAppend, 0, v);
      release_to(mark);
      return;
    }
    if (const auto* c = x.clauses[i].get_if<CompClause::If>()) {
      std::vector<size_t> skip;
      cond_false(*c->value, span, false, skip);
      clauses(x, i + 1, span);
      patch_branches(skip, land());
      return;
    }
    const auto& f = x.clauses[i].get<CompClause::For>();
    const uint32_t mark = top;
    const std::optional<Walk> w = start_walk(f.pattern, *f.iter, span, x.clauses.size() == 1);
    if (!w) return;
    bind_captured_params(false);
    clauses(x, i + 1, span);
    if (blocks.back().scoped) leave_scope();
    close_block();
    emit(VOp::Loop, 0, w->top);
    out.code[w->next].c = land();
    release_to(mark);
  }

  // `match` whose clauses have no guard and end in a value, over patterns
  // of literals, ranges, constructors and names: the patterns are matched
  // as the frames match them, each clause's names go to registers.
  void match(const Expr& e, const ExprKind::Match& x, uint32_t dst) {
    const uint32_t mark = top;
    const uint32_t subject = alloc();
    expr(*x.scrutinee, subject);
    std::vector<size_t> done;
    for (const CaseClause& clause : x.cases) {
      if (clause.guard || !clause.body.is<CaseArmBody::Expr>()) return refuse();
      open_block();
      std::vector<std::pair<NameId, uint32_t>> names;
      const Expr& arm = clause.body.get<CaseArmBody::Expr>().value;
      if (!case_pattern(clause.pattern, arm, names, 0)) {
        close_block();
        return refuse();
      }
      for (auto& [name, r] : names) declare(name, r, false);
      if (clause.pattern.kind.is<PatternKind::Wildcard>()) {
        // `_` matches whatever comes: the arm runs with no test.
        expr(arm, dst);
        close_block();
        done.push_back(emit(VOp::Jump));
        continue;
      }
      size_t test;
      if (const int wrap = prelude_wrap(clause.pattern); wrap >= 0 && out.case_names.size() <= UINT16_MAX) {
        // `case Some(x)`, `case Ok(_)` and the like test the tag themselves.
        test = emit(VOp::CaseWrap, static_cast<uint8_t>(wrap), subject, names.empty() ? kNoRegister : names[0].second,
                    0, &clause.pattern, e.span);
        out.code[test].x = static_cast<uint16_t>(out.case_names.size());
      } else {
        test = emit(VOp::Case, 0, subject, static_cast<uint32_t>(out.case_names.size()), 0, &clause.pattern, e.span);
        out.code[test].x = variant_case(clause.pattern, names);
      }
      out.case_names.push_back(std::move(names));
      expr(clause.body.get<CaseArmBody::Expr>().value, dst);
      close_block();
      done.push_back(emit(VOp::Jump));
      out.code[test].c = land();
    }
    fail(fault(value::codes::FAULT_MATCH_MISS, "no `case` matched and no catch-all exists (§5)", e.span));
    const uint32_t end = land();
    for (size_t at : done) out.code[at].a = end;
    release_to(mark);
  }
  // The quick match of a pattern of one variant whose payloads are names or
  // `_`, as the Case operation's `x`; 0 for any other pattern.
  uint16_t variant_case(const Pattern& p, const std::vector<std::pair<NameId, uint32_t>>& names) {
    if (out.variant_cases.size() >= UINT16_MAX) return 0;
    CompiledBody::VariantCase q;
    if (const auto* b = p.kind.get_if<PatternKind::Binding>()) {
      q.variant = m.text(b->value.span);
      q.bare = true;
    } else if (const auto* c = p.kind.get_if<PatternKind::Constructor>()) {
      q.variant = m.text(c->name.span);
      for (const Pattern& sub : c->args) {
        if (sub.kind.is<PatternKind::Wildcard>()) {
          q.payload_regs.push_back(kNoRegister);
          continue;
        }
        const auto* named = sub.kind.get_if<PatternKind::Binding>();
        if (!named || may_name_variant(m.text(named->value.span))) return 0;
        const NameId name = m.span_name(sub.id, named->value.span);
        auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
        if (it == names.end()) return 0;
        q.payload_regs.push_back(it->second);
      }
    } else {
      return 0;
    }
    out.variant_cases.push_back(std::move(q));
    return static_cast<uint16_t>(out.variant_cases.size());
  }
  // Whether a bare name in a pattern may test a variant instead of binding:
  // decided against the value, as the frames decide, since a capitalised
  // name may name a variant of an enum registered after this body compiles.
  bool may_name_variant(std::string_view t) const {
    bool variant = !t.empty() && t.front() >= 'A' && t.front() <= 'Z';
    for (size_t i = 0; !variant && i < m.enum_decls_.size(); ++i) variant = m.enum_decls_[i].find(t) != nullptr;
    return variant;
  }
  // 0, 1 or 2 for a pattern `Some`, `Ok` or `Err` of one name or `_`; -1
  // for any other.
  int prelude_wrap(const Pattern& p) {
    const auto* ctor = p.kind.get_if<PatternKind::Constructor>();
    if (!ctor || ctor->args.size() != 1) return -1;
    const PatternKind& inner = ctor->args[0].kind;
    if (!inner.is<PatternKind::Binding>() && !inner.is<PatternKind::Wildcard>()) return -1;
    // `Some(Red)` tests a variant when the payload is of Red's enum: the
    // general test decides that against the value.
    if (const auto* b = inner.get_if<PatternKind::Binding>(); b && may_name_variant(m.text(b->value.span))) return -1;
    const std::string_view name = m.text(ctor->name.span);
    return name == "Some" ? 0 : name == "Ok" ? 1 : name == "Err" ? 2 : -1;
  }
  // Whether `node` reads the name anywhere (or is too deep to tell).
  template <class N>
  bool mentions(const N& node, NameId name, int depth) {
    if (depth > kMaxScan) return true;
    using T = std::remove_cvref_t<N>;
    if constexpr (std::is_same_v<T, Expr>) {
      if (node.kind.template is<ExprKind::Ident>() && m.ident_name(node) == name) return true;
    } else if constexpr (std::is_same_v<T, Ident>) {
      if (m.span_name(kNoNode, node.span) == name) return true;
    }
    bool found = false;
    for_each_child(node, [&](const auto& child) { found = found || mentions(child, name, depth + 1); });
    return found;
  }
  // Whether the pattern is one the compiled `match` takes, with the names it
  // may bind: a name that may also be a bare variant (`case Empty`) tests
  // the variant when the value is of its enum, binds nothing then, and
  // leaves its register as it was, which `arm` never reads.
  bool case_pattern(const Pattern& p, const Expr& arm, std::vector<std::pair<NameId, uint32_t>>& names, int depth) {
    if (depth > kMaxNesting) return false;
    const PatternKind& k = p.kind;
    switch (k.tag()) {
      case PatternKind::Tag::Wildcard:
      case PatternKind::Tag::Literal:
      case PatternKind::Tag::Range: return true;
      case PatternKind::Tag::Binding: {
        NameId name = m.span_name(p.id, k.get<PatternKind::Binding>().value.span);
        // A variant name tests the variant instead of binding (decided
        // against the value, as the frames decide, since a capitalised name
        // may name a variant of an enum registered after this body
        // compiles); the arm may not read it, for it would then read a name
        // that was never bound. A captured name would need a scope of its
        // own.
        if (may_name_variant(m.name_text(name)) && mentions(arm, name, 0)) return false;
        if (special(name) || is_captured(name)) return false;
        for (const auto& [n, r] : names)
          if (n == name) return false;
        names.emplace_back(name, alloc());
        return true;
      }
      case PatternKind::Tag::Constructor: {
        for (const Pattern& sub : k.get<PatternKind::Constructor>().args)
          if (!case_pattern(sub, arm, names, depth + 1)) return false;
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
  // Aims the loop's exits past its end, which is where the code is now.
  uint32_t close_loop() {
    const uint32_t end = here();
    for (size_t at : loops.back().exits) out.code[at].b = end;
    loops.pop_back();
    return end;
  }

  void loop_expr(const ExprKind::Loop& x, uint32_t dst) {
    const uint32_t mark = top;
    const uint32_t result = sink(dst);
    LoopSite site{LoopKind::Loop, {}, false, result, here(), {}, scopes};
    if (x.label) {
      site.label = label_text(*x.label);
      site.labelled = true;
    }
    loops.push_back(std::move(site));
    const uint32_t start = here();
    block(*x.body, kDiscard);
    emit(VOp::Loop, 0, start);
    close_loop();
    release_to(mark);
  }

  void while_stmt(const StmtKind::While& x, Span span) {
    const uint32_t start = here();
    std::vector<size_t> exit;
    cond_false(x.cond, span, true, exit);
    loops.push_back(LoopSite{LoopKind::While, {}, false, kDiscard, start, {}, scopes});
    block(*x.body, kDiscard);
    emit(VOp::Loop, 0, start);
    patch_branches(exit, close_loop());
  }

  // Walks `iter` with its element bound to the one name `pattern` is (or to
  // no name, for `_`), in a block of its own left open for the caller; none
  // when the pattern is any other.
  struct Walk {
    uint32_t top;  // where each step starts
    size_t next;   // the step, whose exit the caller aims
  };
  // `sized`: the walk is the one clause of a gathering that appends once per
  // element, whose list is then sized up front.
  std::optional<Walk> start_walk(const Pattern& pattern, const Expr& iter, Span span, bool sized = false) {
    const auto* binding = pattern.kind.get_if<PatternKind::Binding>();
    if (!binding && !pattern.kind.is<PatternKind::Wildcard>()) {
      refuse();
      return std::nullopt;
    }
    const uint32_t walk = alloc_run(2);
    {
      const uint32_t mark = top;
      const uint32_t source = reg_operand(iter, true);
      // A register from the mark on is a temporary no name reads again.
      const uint8_t temporary = source >= mark ? 2 : 0;
      emit(VOp::ForPrep, (sized ? 1 : 0) | temporary, walk, source, 0, nullptr, span);
      release_to(mark);
    }
    const uint32_t element = alloc();
    const uint32_t start = here();
    size_t next = emit(VOp::ForNext, 0, walk, element, 0, nullptr, span);
    open_block();
    if (binding) declare(m.span_name(pattern.id, binding->value.span), element, false);
    return Walk{start, next};
  }

  // Whether `break` or `continue` appears anywhere in `node`.
  template <class N>
  bool has_jumps(const N& node, int depth) {
    if (depth > kMaxScan) return true;
    if constexpr (std::is_same_v<std::remove_cvref_t<N>, Stmt>) {
      if (node.kind.template is<StmtKind::Break>() || node.kind.template is<StmtKind::Continue>()) return true;
    }
    bool found = false;
    for_each_child(node, [&](const auto& child) { found = found || has_jumps(child, depth + 1); });
    return found;
  }

  // A `for` used as a value gathers the value of each iteration's body; one
  // whose value is dropped runs as a statement would. Either way its body
  // may not `break` or `continue` (which stop at a value-collecting `for`):
  // such a body stays on frames.
  void for_expr(const Expr& e, const ExprKind::For& x, uint32_t dst) {
    if (has_jumps(*x.body, 0)) return refuse();
    if (dst == kDiscard) return for_stmt(x, e.span);
    emit(VOp::CompBegin);
    ++gathering;
    for_loop(x, e.span, true);
    --gathering;
    emit(VOp::CompEnd, 0, dst);
  }

  void for_stmt(const ExprKind::For& x, Span span) { for_loop(x, span, false); }

  void for_loop(const ExprKind::For& x, Span span, bool gather) {
    // The element and the body's own declarations share the iteration's scope.
    const uint32_t mark = top;
    const std::optional<Walk> w = start_walk(x.pattern, *x.iter, span, gather);
    if (!w) return;
    loops.push_back(LoopSite{LoopKind::For, {}, false, kDiscard, w->top, {}, scopes});
    bind_captured_params(needs_scope(*x.body));
    if (gather) {
      const uint32_t v = alloc();
      block_in_scope(*x.body, v);
      emit(VOp::CompAppend, 0, v);
    } else {
      block_in_scope(*x.body, kDiscard);
    }
    if (blocks.back().scoped) leave_scope();
    close_block();
    emit(VOp::Loop, 0, w->top);
    out.code[w->next].c = close_loop();
    release_to(mark);
  }

  // ---- statements
  void stmt(const Stmt& s) {
    deeper([&] { stmt_kind(s); });
  }

  void stmt_kind(const Stmt& s) {
    const StmtKind& k = s.kind;
    switch (k.tag()) {
      case StmtKind::Tag::Expr: {
        const Expr& e = k.get<StmtKind::Expr>().value;
        if (const auto* f = e.kind.get_if<ExprKind::For>()) return for_stmt(*f, e.span);
        expr(e, kDiscard);
        return;
      }
      case StmtKind::Tag::Let: {
        const auto& x = k.get<StmtKind::Let>();
        const auto* b = x.pattern.kind.get_if<PatternKind::Binding>();
        if (!b) return refuse();
        NameId name = m.span_name(x.pattern.id, b->value.span);
        if (declared_here(name)) {
          // A second declaration in one scope stops when it is reached.
          const uint32_t mark = top;
          expr(x.value, alloc());
          release_to(mark);
          fail(fault(value::codes::GUARD_REDECLARE,
                     str_cat({"`", m.name_text(name), "` is already declared in this scope (§4)"}), s.span));
          return;
        }
        if (is_captured(name)) {
          if (!blocks.back().scoped) return refuse();
          const uint32_t mark = top;
          const uint32_t v = reg_operand(x.value, true);
          emit(VOp::Bind, x.mutable_ ? 1 : 0, name, v);
          release_to(mark);
          declare(name, kCaptured, x.mutable_);
          return;
        }
        const uint32_t r = alloc();
        expr(x.value, r);
        declare(name, r, x.mutable_);
        return;
      }
      case StmtKind::Tag::Assign: return assign(k.get<StmtKind::Assign>(), s.span);
      case StmtKind::Tag::Return: {
        if (!in_function || gathering) return refuse();
        const auto& value = k.get<StmtKind::Return>().value;
        const uint32_t mark = top;
        uint32_t r;
        if (value) {
          r = reg_operand(*value, true);
        } else {
          r = alloc();
          load_const(r, Value::unit());
        }
        emit(VOp::Return, 0, r);
        release_to(mark);
        return;
      }
      case StmtKind::Tag::While: return while_stmt(k.get<StmtKind::While>(), s.span);
      case StmtKind::Tag::Break: {
        const auto& x = k.get<StmtKind::Break>();
        LoopSite* site = target(x.label);
        if (!site || gathering) return refuse();  // the frames report it
        if (x.value) {
          expr(*x.value, site->kind == LoopKind::Loop ? site->result : kDiscard);
        } else if (site->kind == LoopKind::Loop) {
          load_const(site->result, Value::unit());
        }
        site->exits.push_back(emit(VOp::Exit, 0, 0, 0, scopes - site->scopes, nullptr, s.span));
        return;
      }
      case StmtKind::Tag::Continue: {
        LoopSite* site = target(k.get<StmtKind::Continue>().label);
        if (!site || gathering) return refuse();
        emit(VOp::Exit, 0, 0, site->top, scopes - site->scopes, nullptr, s.span);
        return;
      }
      default: return refuse();
    }
  }

  void assign(const StmtKind::Assign& x, Span span) {
    if (x.op == AssignOp::Coalesce) return refuse();
    const std::optional<BinaryOp> binary = compound_op(x.op);
    const uint32_t mark = top;
    if (x.target.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(x.target);
      if (std::optional<uint32_t> r = resolve(name)) {
        const bool is_mutable = register_mutable(name);
        if (binary) {
          // The current value is read first; the operator's fault comes
          // before the binding is found immutable.
          const uint32_t current = has_statements(x.value) ? alloc() : *r;
          move(current, *r);
          const uint32_t v = operand(x.value, true);
          const uint32_t to = is_mutable ? *r : alloc();
          std::optional<VOp> fast = arith_rr(*binary);
          if (fast) fast = with_right(*fast, v);
          if (fast) emit(*fast, 0, to, current, v & ~kConstBit, nullptr, span);
          else emit(VOp::Binary, static_cast<uint8_t>(*binary), to, current, v, nullptr, span);
        } else if (is_mutable) {
          expr(x.value, *r);
        } else {
          expr(x.value, alloc());
        }
        if (!is_mutable) fail(immutable_fault(m.name_text(name), span));
        release_to(mark);
        return;
      }
      if (!binary) {
        // `x = x + e`: the string `x` holds may grow in place once `e` is known.
        const Expr* rhs = &x.value;
        while (const auto* p = rhs->kind.get_if<ExprKind::Paren>()) rhs = p->value.get();
        const auto* add = rhs->kind.get_if<ExprKind::Binary>();
        if (add && add->op == BinaryOp::Add && add->lhs->kind.is<ExprKind::Ident>() &&
            m.ident_name(*add->lhs) == name) {
          const uint32_t before = alloc();
          emit(VOp::Outer, 0, before, name, outer_cache(name), nullptr, add->lhs->span);
          const uint32_t more = operand(*add->rhs, true);
          const size_t at = emit(VOp::AppendOuter, 0, name, before, more, nullptr, span);
          out.code[at].x = small_cache(name);
          out.sites[at].node = rhs;
          release_to(mark);
          return;
        }
      }
      uint32_t current = 0;
      if (binary) {
        current = alloc();
        emit(VOp::OuterBound, 0, current, name, outer_cache(name), nullptr, span);
      }
      const uint32_t v = reg_operand(x.value, true);
      const size_t at = emit(VOp::SetOuter, static_cast<uint8_t>(x.op), name, v, current, nullptr, span);
      out.code[at].x = small_cache(name);
      release_to(mark);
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
    uint32_t object = kDiscard;
    if (root.kind.is<ExprKind::Ident>()) {
      NameId name = m.ident_name(root);
      if (resolve(name)) {
        if (!register_mutable(name)) {
          fail(immutable_fault(m.name_text(name), span));
          return;
        }
      } else {
        if (special(name)) return refuse();
        // When the cells are those of the name itself, its value is read
        // with the check: nothing runs in between.
        const bool whole = &root == index->object.get();
        if (whole) object = alloc();
        const size_t at = emit(VOp::CheckMutable, whole ? 1 : 0, name, whole ? object : 0, 0, nullptr, span);
        out.code[at].x = small_cache(name);
      }
    }
    // The cell is checked before the right side runs and again after it;
    // the object and the index are the values they had before it ran.
    const bool value_runs = has_statements(x.value);
    if (object == kDiscard) object = reg_operand(*index->object, !value_runs && !has_statements(*index->index));
    const uint32_t at = reg_operand(*index->index, !value_runs);
    if (ready_operand(x.value)) {
      // A right side that is a constant or a local runs nothing between the
      // two checks: one operation checks, combines and stores.
      emit(VOp::CellSet, static_cast<uint8_t>(x.op), object, at, operand(x.value, true), nullptr, span);
      release_to(mark);
      return;
    }
    const uint32_t current = alloc();
    const uint32_t v = alloc();
    emit(VOp::CellSlot, static_cast<uint8_t>(x.op), object, at, current, nullptr, span);
    expr(x.value, v);
    emit(VOp::CellStore, static_cast<uint8_t>(x.op), object, at, v, nullptr, span);
    release_to(mark);
  }
};

namespace {

// Jump targets become offsets from the operation after the jump, which is
// all the loop needs to follow them.
void relative_jumps(CompiledBody& body) {
  for (size_t i = 0; i < body.code.size(); ++i) {
    VInstr& in = body.code[i];
    uint32_t* target = nullptr;
    if (is_compare_branch(in.op)) target = &in.c;
    switch (in.op) {
      case VOp::Jump:
      case VOp::Loop: target = &in.a; break;
      case VOp::ShortCircuit:
      case VOp::JumpIfFalse:
      case VOp::Exit: target = &in.b; break;
      case VOp::ForNext:
      case VOp::Case:
      case VOp::CaseWrap: target = &in.c; break;
      default: break;
    }
    if (target) *target = static_cast<uint32_t>(static_cast<int32_t>(*target) - static_cast<int32_t>(i + 1));
  }
}

// The quick test of a guard of one scalar tag or of an array of one: none
// when the full test must decide.
std::optional<uint8_t> quick_guard_tag(std::optional<value::ValueTag> scalar, std::optional<value::ValueTag> element) {
  if (scalar) return static_cast<uint8_t>(*scalar);
  if (element) return static_cast<uint8_t>(CompiledBody::kArrayOf | static_cast<uint8_t>(*element));
  return std::nullopt;
}

}  // namespace

std::unique_ptr<CompiledBody> Machine::compile_function(const ClosureData& c) {
  if (limits_.frames_only) return nullptr;
  auto body = std::make_unique<CompiledBody>();
  body->module = c.code;
  ModuleCode* saved = code_;
  code_ = c.code;
  BodyCompiler bc{*this, *body, true};
  bc.open_block();
  for (NameId p : c.sig->params) {
    if (bc.declared_here(p)) bc.refuse();  // a repeated parameter: the frames bind both
    bc.declare(p, bc.alloc(), false);
  }
  body->params = bc.top;
  if (c.decl) bc.find_captures(*c.decl->body, 0);
  else bc.find_captures(*c.lambda->body, 0);
  bc.bind_captured_params(c.decl && bc.needs_scope(*c.decl->body));
  if (c.decl) bc.statements_returning(*c.decl->body);
  else bc.returning(*c.lambda->body);
  code_ = saved;
  if (!bc.ok || c.sig->variadic) return nullptr;
  // A jump to a return returns where it is.
  for (VInstr& in : body->code)
    if (in.op == VOp::Jump && body->code[in.a].op == VOp::Return) in = body->code[in.a];
  relative_jumps(*body);
  bool quick_guards = true;  // every guard is among guard_tags
  for (size_t i = 0; i < c.sig->guarded.size(); ++i) {
    if (!c.sig->guarded[i]) continue;
    if (c.sig->scalar[i]) body->scalar_guards.emplace_back(static_cast<uint32_t>(i), *c.sig->scalar[i]);
    else body->other_guards = true;
    const std::optional<uint8_t> tag = quick_guard_tag(c.sig->scalar[i], c.sig->element_tag[i]);
    if (tag && i < CompiledBody::kGuardTags) body->guard_tags[i] = *tag;
    else quick_guards = false;
    if (i < CompiledBody::kGuardTags) body->guard_count = static_cast<uint8_t>(i + 1);
  }
  if (quick_guards) body->quick_arity = body->params;
  if (c.sig->return_guarded)
    body->return_tag =
        quick_guard_tag(c.sig->return_scalar, c.sig->return_element_tag).value_or(CompiledBody::kFullGuard);
  body->method_caches.resize(body->code.size());
  return body;
}

std::unique_ptr<CompiledBody> Machine::compile_loop(const Stmt& s) {
  if (limits_.frames_only) return nullptr;
  auto body = std::make_unique<CompiledBody>();
  body->module = code_;
  body->loop = &s;
  BodyCompiler bc{*this, *body, false};
  bc.open_block();
  bc.find_captures(s, 0);
  if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
    // A module's `let` of a comprehension: its value is built here and
    // bound in the module's scope.
    const auto& b = let->pattern.kind.get<PatternKind::Binding>();
    const uint32_t v = bc.alloc();
    bc.expr(let->value, v);
    bc.emit(VOp::Bind, let->mutable_ ? 3 : 2, span_name(let->pattern.id, b.value.span), v, 0, nullptr, s.span);
  } else {
    bc.stmt(s);
  }
  const uint32_t result = bc.alloc();
  bc.load_const(result, Value::unit());
  bc.emit(VOp::Return, 0, result);
  if (!bc.ok) return nullptr;
  relative_jumps(*body);
  body->method_caches.resize(body->code.size());
  return body;
}

}  // namespace quarn::interp
