// `concurrent` expressions over the runtime's cooperative joins. In general
// each arm becomes a closure of no parameters, called uncounted inside its
// own call-depth scope, and the `else` block one more closure the timed join
// drives once the deadline has passed. With a zero timeout and only instant
// arms the join's outcome is fixed before it runs (the deadline is reached
// after the first arm's first step), so the outcome is written directly.
#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "quarn_emit/emitter.h"
#include "quarn_emit/receivers.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

using syntax::Block;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

namespace {

constexpr std::string_view kArmLeaves = "`return`/`?` in a concurrent arm";
constexpr std::string_view kElseLeaves = "`return`/`?` in a concurrent else";

// The Rust levels around an arm's body: the join call, its `vec!`, the
// pair, `depth_scoped`, `call_value_uncounted` and the closure's seven.
constexpr size_t kArmNesting = 12;
// Around the `else` body: the join call, `call_value_uncounted`, the
// closure's seven and the block's braces.
constexpr size_t kElseNesting = 10;
// Around the value of the inline single-arm form: its block, the
// parentheses, the `async` block and `Ok(`.
constexpr size_t kInlineNesting = 4;

// Several levels of Rust nesting for as long as it lives.
template <size_t N>
struct Levels {
  std::array<std::optional<Emitter::Nest>, N> nests;
  Levels(Emitter& e, diag::Span span) {
    for (auto& n : nests) n.emplace(e, span);
  }
};

// The closure of an arm or of the `else` block: no parameters, `captures`
// copied in, and the body `emit` writes in a scope of the captures alone,
// outside any enclosing loop or defer stack, `N` levels of Rust deeper.
// Its head is written before the body is emitted, so that the text before
// it (which the caller wrote last), the head and the body lie in one run.
template <size_t N, class Emit>
Rope body_closure(Emitter& e, std::vector<std::string_view> captures, const Scope& enclosing, const Aliases& body_view,
                  diag::Span span, Emit&& emit) {
  const Emitter::BodyScope taken(e);
  Scope& own = *taken;
  Emitter::push_capture_locals(captures, enclosing, own);
  Emitter::ClosureParts parts;
  parts.captures = std::move(captures);
  e.closure_head(parts);
  {
    Levels<N> levels(e, span);
    Emitter::ViewScope in_body(e, &body_view);
    IsolatedFlow isolated(e.flow());
    parts.body = emit(own);
  }
  return e.closure_value(parts);
}

bool block_is_instant(const Block& b);

// Whether evaluating `e` can neither suspend nor call anything: such an arm
// finishes within the join's first poll of it.
bool expr_is_instant(const Expr& e) {
  using Tag = ExprKind::Tag;
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Null:
    case Tag::Unit:
    case Tag::Ident: return true;
    case Tag::Duration:
    case Tag::Placeholder:
    case Tag::For:
    case Tag::Loop:
    case Tag::Concurrent:
    case Tag::Call:
    case Tag::Try:
    case Tag::Pipe:
    case Tag::Lambda:
    case Tag::Comprehension: return false;
    case Tag::Paren: return expr_is_instant(*k.get<ExprKind::Paren>().value);
    case Tag::Member: return expr_is_instant(*k.get<ExprKind::Member>().object);
    case Tag::OptionalAccess: return expr_is_instant(*k.get<ExprKind::OptionalAccess>().object);
    case Tag::Unary: return expr_is_instant(*k.get<ExprKind::Unary>().operand);
    case Tag::Index: {
      const auto& x = k.get<ExprKind::Index>();
      return expr_is_instant(*x.object) && expr_is_instant(*x.index);
    }
    case Tag::Binary: {
      const auto& x = k.get<ExprKind::Binary>();
      return expr_is_instant(*x.lhs) && expr_is_instant(*x.rhs);
    }
    case Tag::Compose: {
      const auto& x = k.get<ExprKind::Compose>();
      return expr_is_instant(*x.lhs) && expr_is_instant(*x.rhs);
    }
    case Tag::Range: {
      const auto& x = k.get<ExprKind::Range>();
      return expr_is_instant(*x.lo) && expr_is_instant(*x.hi) && (!x.step || expr_is_instant(**x.step));
    }
    case Tag::String:
      for (const syntax::StringPart& p : k.get<ExprKind::String>().value.parts)
        if (const auto* i = p.get_if<syntax::StringPart::Interpolation>(); i && !expr_is_instant(i->value))
          return false;
      return true;
    case Tag::Block: return block_is_instant(*k.get<ExprKind::Block>().value);
    case Tag::If: {
      const auto& x = k.get<ExprKind::If>();
      return expr_is_instant(*x.cond) && block_is_instant(*x.then_block) &&
             (!x.else_branch || expr_is_instant(**x.else_branch));
    }
    case Tag::Match: {
      const auto& x = k.get<ExprKind::Match>();
      if (!expr_is_instant(*x.scrutinee)) return false;
      for (const syntax::CaseClause& c : x.cases) {
        if (c.guard && !expr_is_instant(*c.guard)) return false;
        const auto* body = c.body.get_if<syntax::CaseArmBody::Expr>();
        if (!body || !expr_is_instant(body->value)) return false;
      }
      return true;
    }
    case Tag::RecordLiteral:
      for (const syntax::FieldInit& f : k.get<ExprKind::RecordLiteral>().fields)
        if (!expr_is_instant(f.value)) return false;
      return true;
    case Tag::RecordUpdate: {
      const auto& x = k.get<ExprKind::RecordUpdate>();
      if (!expr_is_instant(*x.base) || (x.spread && !expr_is_instant(**x.spread))) return false;
      for (const syntax::FieldInit& f : x.fields)
        if (!expr_is_instant(f.value)) return false;
      return true;
    }
    case Tag::Array:
      for (const syntax::ArrayElement& a : k.get<ExprKind::Array>().value) {
        const Expr& x = a.is<syntax::ArrayElement::Expr>() ? a.get<syntax::ArrayElement::Expr>().value
                                                           : a.get<syntax::ArrayElement::Spread>().value;
        if (!expr_is_instant(x)) return false;
      }
      return true;
    case Tag::SetLiteral:
      for (const Expr& x : k.get<ExprKind::SetLiteral>().value)
        if (!expr_is_instant(x)) return false;
      return true;
    case Tag::MapLiteral:
      for (const syntax::MapEntry& m : k.get<ExprKind::MapLiteral>().value)
        if (!expr_is_instant(m.key) || !expr_is_instant(m.value)) return false;
      return true;
  }
  return false;
}

bool block_is_instant(const Block& b) {
  for (const Stmt& s : b.stmts) {
    const Expr* value = nullptr;
    if (const auto* l = s.kind.get_if<StmtKind::Let>()) value = &l->value;
    else if (const auto* c = s.kind.get_if<StmtKind::Const>()) value = &c->value;
    else if (const auto* x = s.kind.get_if<StmtKind::Expr>()) value = &x->value;
    if (!value || !expr_is_instant(*value)) return false;
  }
  return !b.tail || expr_is_instant(**b.tail);
}

// Whether a postfix `?` occurs in a node outside lambda bodies and nested
// `function` declarations (an `export` is looked through to its declaration).
template <class N>
bool has_try(const N& node) {
  bool found = false;
  syntax::for_each_nearest<Expr, Stmt, syntax::Type>(
      node, syntax::Overloaded{[&found](const Expr& x) {
                                 if (found || x.kind.is<ExprKind::Lambda>()) return;
                                 found = x.kind.is<ExprKind::Try>() || has_try(x);
                               },
                               [&found](const Stmt& s) {
                                 if (!found && !s.kind.is<StmtKind::Function>()) found = has_try(s);
                               },
                               [](const syntax::Type&) {}});
  return found;
}

}  // namespace

// ---- The timeout.

uint64_t Emitter::concurrent_timeout_ms(const Expr& timeout) {
  const auto* unit = timeout.kind.get_if<ExprKind::Duration>();
  if (!unit) refuse("concurrent timeout must be a duration literal");
  const std::string_view literal = text(timeout.span);
  uint64_t amount = 0;
  size_t n = 0;
  for (; n < literal.size() && literal[n] >= '0' && literal[n] <= '9'; ++n) {
    const auto digit = static_cast<uint64_t>(literal[n] - '0');
    if (amount > (std::numeric_limits<uint64_t>::max() - digit) / 10) refuse("concurrent timeout duration value");
    amount = amount * 10 + digit;
  }
  if (n == 0) refuse("concurrent timeout duration value");
  using syntax::DurationUnit;
  const uint64_t scale = unit->value == DurationUnit::Ms ? 1 : unit->value == DurationUnit::S ? 1000 : 60000;
  if (amount > std::numeric_limits<uint64_t>::max() / scale)
    refuse("concurrent timeout duration overflows u64 milliseconds");
  return amount * scale;
}

// ---- The expression.

Rope Emitter::concurrent(const Expr& e, const ExprKind::Concurrent& c, Scope& scope, bool in_loop) {
  std::optional<uint64_t> ms;
  if (c.timeout) ms = concurrent_timeout_ms(**c.timeout);
  bool all_instant = true;
  for (const syntax::ConcurrentArm& a : c.arms) all_instant = all_instant && expr_is_instant(a.value);
  const bool zero = ms && *ms == 0;
  const bool single_instant = zero && c.arms.size() == 1 && all_instant;
  const bool several_instant = zero && c.arms.size() > 1 && all_instant;
  if (ms.has_value() != c.else_block.has_value()) refuse("concurrent timeout without else");
  if (!ms) return concurrent_general(e, c, std::nullopt, scope);

  const Block& otherwise = **c.else_block;
  const bool else_leaves = block_has_bare_return(otherwise);
  if (several_instant) {
    // The deadline is reached after the first arm finishes, with the others
    // pending: the `else` value, whatever the arms are.
    return block(otherwise, scope, in_loop);
  }
  if (single_instant) {
    // A `?` in the `else` block would leave only the `else` closure of the
    // general form, not the function, as the interpreter's does: refused
    // rather than giving a different value.
    if (has_try(otherwise)) refuse(kElseLeaves);
    if (expr_has_bare_return(c.arms.front().value)) refuse(kArmLeaves);
    return concurrent_single(c.arms.front(), otherwise, scope);
  }
  if (else_leaves && !(!zero && all_instant)) refuse(kElseLeaves);
  return concurrent_general(e, c, ms, scope);
}

Rope Emitter::concurrent_single(const syntax::ConcurrentArm& arm, const Block& otherwise, Scope& scope) {
  Arena& o = arena_;
  const std::string name = quote(text(arm.name.span));
  Rope value;
  {
    Levels<kInlineNesting> levels(*this, arm.value.span);
    value = with_span(arm.value.span, [&] { return expr_inner(arm.value, scope, false); });
  }
  Rope fallback;
  {
    Levels<2> levels(*this, otherwise.span);
    fallback = block(otherwise, scope, false);
  }
  return o.cat("{ match (async { Ok::<Value, RtError>(", value, ") }).await { Ok(__v) => Value::record([(", name,
               ".to_string(), __v)]), Err(_) => ", fallback, ", } }");
}

Rope Emitter::concurrent_general(const Expr& e, const ExprKind::Concurrent& c, std::optional<uint64_t> ms,
                                 Scope& scope) {
  Arena& o = arena_;
  // Arm and `else` bodies are closure bodies: no enclosing loop or defer
  // stack, and the namespaces of the enclosing scope only as captures.
  const Aliases body_view = view().with_body(view().type_params, true);
  // Written in output order: each arm's text before its closure, the
  // closure's head before its body.
  Rope out;
  if (ms) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, *ms).ptr;
    o.put(out, "concurrent_join_timeout(cx.clone(), ", std::string_view(digits, end - digits), ", vec![");
  } else {
    o.put(out, "concurrent_join(vec![");
  }
  bool first = true;
  for (const syntax::ConcurrentArm& arm : c.arms) {
    if (expr_has_bare_return(arm.value)) refuse(kArmLeaves);
    std::vector<std::string_view> captures = lambda_captures(arm.value, {}, scope);
    o.put(out, first ? "(" : ", (", QuotedText{text(arm.name.span)}, ".to_string(), depth_scoped(call_value_uncounted(");
    first = false;
    o.put(out, body_closure<kArmNesting>(*this, std::move(captures), scope, body_view, e.span, [&](Scope& own) {
      return with_span(arm.value.span, [&] { return expr_inner(arm.value, own, false); });
    }));
    o.put(out, ", vec![], cx.clone(), ", SpanText(arm.span), "), cx.clone()))");
  }
  if (!ms) {
    o.put(out, "]).await?");
    return out;
  }

  const Block& otherwise = **c.else_block;
  std::vector<const Stmt*> stmts;
  stmts.reserve(otherwise.stmts.size());
  for (const Stmt& s : otherwise.stmts) stmts.push_back(&s);
  std::vector<std::string_view> captures = block_captures(otherwise, {}, scope);
  o.put(out, "], call_value_uncounted(");
  o.put(out, body_closure<kElseNesting>(*this, std::move(captures), scope, body_view, otherwise.span, [&](Scope& own) {
    Rope body = o.text("{ ");
    SeqText seq = stmt_seq(stmts, otherwise.tail ? &**otherwise.tail : nullptr, own, 0, false, false);
    o.put(body, seq.stmts, seq.tail, " }");
    return body;
  }));
  o.put(out, ", vec![], cx.clone(), ", SpanText(otherwise.span), ")).await?");
  return out;
}

}  // namespace quarn::emit
