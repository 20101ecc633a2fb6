// The expression walker: each Quarn expression as one Python expression,
// appended to the output in the order Python reads it. Sub-expressions
// render in source order; the `if` form, whose condition Python reads after
// its first branch, renders the condition first and swaps the two pieces.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/callables.h"
#include "quarn_emit_py/module_imports.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"

#include "quarn_emit_py/json_schema.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/pipe_calls.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/scans.h"
#include "quarn_syntax/builtin_names.h"

namespace quarn::emit_py {

namespace {

using syntax::BinaryOp;
using syntax::ExprKind;
using syntax::UnaryOp;

// Past this many nested expressions the walker declines: every level but a
// unary plus or a block around its tail opens a bracket in the text, so no
// text CPython reads nests nearly this deep.
constexpr uint32_t kMaxWalkDepth = 1000;

struct WalkLevel {
  explicit WalkLevel(Ctx& c) : ctx(c) { ++ctx.walk_depth; }
  ~WalkLevel() { --ctx.walk_depth; }
  Ctx& ctx;
};

// The runtime function of each binary operator that is one call; the
// short-circuit operators have forms of their own.
constexpr std::array<std::string_view, 16> kBinaryRuntime = {
    "qrn_pow(", "qrn_mul(", "qrn_div(", "qrn_rem(", "qrn_add(", "qrn_sub(", "qrn_lt(", "qrn_le(",
    "qrn_gt(",  "qrn_ge(",  "qrn_eq(",  "qrn_ne(",  "qrn_in(",  "",         "",         ""};
static_assert(static_cast<size_t>(BinaryOp::In) == 12 && static_cast<size_t>(BinaryOp::Coalesce) == 15);

void field_literals(std::string_view field, PyOut& out) {
  std::string mangled = mangle(field);
  out.string_literal(mangled);
  out.plain(", ");
  out.string_literal(field);
}

void emit_ident(const syntax::Expr& e, Ctx& ctx, PyOut& out) {
  const std::string_view name = ctx.text(e.span);
  if (name == "None") return out.plain("None");
  const bool bound = ctx.binding_is_bound(name);
  if (!bound)
    if (auto it = ctx.functions.find(name); it != ctx.functions.end()) {
      const std::optional<FunctionInfo> guarded = ctx.guarded_function(name, it->second, e.span);
      return out.code(render_host_callable(guarded ? *guarded : it->second));
    }
  if (!bound && ctx.nominal_records.find(name) != ctx.nominal_records.end()) unsupported("record type value", e.span);
  std::optional<std::string> checked = ctx.receiver_method_module_value_py_name(name);
  if (!checked) checked = ctx.later_module_value_py_name(name);
  if (const std::optional<std::string>& py = checked) {
    out.code("__qrn_module_value(");
    out.string_literal(*py);
    out.plain(", ");
    out.string_literal(name);
    out.plain(", ");
    out.span(e.span);
    out.code(")");
    return;
  }
  if (std::optional<std::string> py = ctx.binding_py_name(name)) {
    const BindingInfo* b = ctx.innermost_binding(name);
    if (b && b->forward_declared) return out.code(ctx.forward_function_value_py(name, *py, e.span));
    return out.plain(*py);
  }
  // A builtin function, constant or namespace named as a value has no
  // Python name: the mangled name would be undefined when the program runs.
  if (!bound && syntax::is_builtin_value_name(name)) unsupported("builtin value", e.span);
  out.mangled(name);
}

// `e`, the read `object.field` (`object?.field` when `optional`), through
// the runtime's member read.
void emit_member_read(const syntax::Expr& e, const syntax::Expr& object, const syntax::Ident& field, bool optional,
                      Ctx& ctx, PyOut& out) {
  const MemberRead read = member_read(object, field, optional, ctx);
  out.code(read.function);
  out.code("(");
  emit_expr(object, ctx, out);
  out.plain(", ");
  field_literals(ctx.text(field.span), out);
  out.plain(", ");
  if (read.root) {
    out.string_literal(*read.root);
    out.plain(", ");
  }
  out.span(e.span);
  out.code(")");
}

void emit_member(const syntax::Expr& e, const ExprKind::Member& m, Ctx& ctx, PyOut& out) {
  if (emit_payloadless_enum_member(*m.object, ctx.text(m.field.span), e.span, ctx, out)) return;
  if (emit_namespace_member(*m.object, ctx.text(m.field.span), ctx, out)) return;
  emit_member_read(e, *m.object, m.field, false, ctx, out);
}

void emit_unary(const syntax::Expr& e, const ExprKind::Unary& u, Ctx& ctx, PyOut& out) {
  const syntax::Expr& operand = *u.operand;
  if (u.op != UnaryOp::Not && operand.kind.is<ExprKind::Float>()) {
    // The sign folds into the literal's bit pattern; whatever stands between
    // the sign and the literal (blanks, a comment) is not part of either.
    std::string text(u.op == UnaryOp::Minus ? "-" : "+");
    text.append(ctx.text(operand.span));
    return emit_float_literal(text, e.span, out);
  }
  switch (u.op) {
    case UnaryOp::Plus: return emit_expr(operand, ctx, out);
    case UnaryOp::Minus:
      out.code("qrn_neg(");
      emit_expr(operand, ctx, out);
      break;
    case UnaryOp::Not:
      out.code("qrn_not(");
      emit_expr(operand, ctx, out);
      break;
  }
  out.plain(", ");
  out.span(e.span);
  out.code(")");
}

void emit_condition(const syntax::Expr& operand, diag::Span span, Ctx& ctx, PyOut& out) {
  out.code("qrn_condition(");
  emit_expr(operand, ctx, out);
  out.plain(", ");
  out.span(span);
  out.code(")");
}

void emit_binary(const syntax::Expr& e, const ExprKind::Binary& b, Ctx& ctx, PyOut& out) {
  switch (b.op) {
    case BinaryOp::And:
    case BinaryOp::Or:
      // The left operand decides whether the right one runs; the right one
      // is the result as it is.
      out.code("(qrn_logical_operand(");
      emit_expr(*b.lhs, ctx, out);
      out.plain(", ");
      out.span(e.span);
      out.code(")");
      out.plain(b.op == BinaryOp::And ? " and " : " or ");
      out.code("(");
      emit_expr(*b.rhs, ctx, out);
      out.code("))");
      return;
    case BinaryOp::Coalesce: {
      // The default runs only for `None`, so it is a thunk; in cooperative
      // code a default that hands control on makes it a generator function,
      // which the cooperative form drives.
      PyOut lhs, rhs;
      emit_expr(*b.lhs, ctx, lhs);
      emit_expr(*b.rhs, ctx, rhs);
      const bool driven = ctx.cooperative_yields && contains_yield_from_outside_strings(rhs.text());
      out.code(driven ? "(yield from qrn_coalesce__co(" : "qrn_coalesce(");
      out.append(lhs);
      out.plain(", lambda: ");
      out.append(rhs);
      out.code(driven ? "))" : ")");
      return;
    }
    default: break;
  }
  out.code(kBinaryRuntime[static_cast<size_t>(b.op)]);
  emit_expr(*b.lhs, ctx, out);
  out.plain(", ");
  emit_expr(*b.rhs, ctx, out);
  out.plain(", ");
  out.span(e.span);
  out.code(")");
}

// `(THEN if qrn_condition(COND, SPAN) else ELSE)`, the condition rendered
// first: it is written, then the branch after it, and the two swapped.
void emit_if(const syntax::Expr& e, const ExprKind::If& i, Ctx& ctx, PyOut& out) {
  out.code("(");
  const size_t cond_at = out.size();
  out.plain(" if ");
  emit_condition(*i.cond, e.span, ctx, out);
  out.plain(" else ");
  const size_t then_at = out.size();
  emit_simple_block_expr(*i.then_block, ctx, out);
  out.swap_tail(cond_at, then_at);
  if (i.else_branch)
    emit_expr(**i.else_branch, ctx, out);
  else
    out.plain("QRN_UNIT");
  out.code(")");
}

void write_lambda(const syntax::Expr& e, const ExprKind::Lambda& l, Ctx& ctx, PyOut& out) {
  ctx.push_scope();
  struct PopScope {
    Ctx& ctx;
    ~PopScope() { ctx.pop_scope(false); }
  } pop{ctx};
  const CaptureFloor floor(ctx, ctx.scopes.size() - 1);
  out.code("(lambda ");
  std::vector<std::string>& written = ctx.lambda_param_py_names[&l];
  written.clear();
  for (const syntax::LambdaParam& p : l.params) {
    std::string name(ctx.text(p.name.span));
    std::string py = ctx.new_binding_py_name(name);
    ctx.register_binding(name);
    ctx.set_binding_py_name(name, py);
    if (!written.empty()) out.plain(", ");
    out.plain(py);
    written.push_back(std::move(py));
  }
  out.plain(": ");
  // The call counts towards the call depth while the body runs. A body that
  // calls nothing cannot see the count: entering at the limit is checked,
  // and nothing counted.
  const bool counted = expr_may_call(*l.body);
  if (counted) {
    out.code("host.leave_lambda(host.enter_lambda(");
    out.span(e.span);
    out.code(") or (");
  } else {
    out.code("(host.call_depth < 1000 or host.call_depth_fault(");
    out.span(e.span);
    out.code(")) and (");
  }
  // `?` in the body leaves the lambda, not the function around it: the
  // body runs through the host, which makes that early `Err` the lambda's
  // value. In cooperative code a body that hands control on is a generator
  // function, which the cooperative form drives.
  const bool own_try = expr_has_try_outside_lambdas(*l.body);
  PyOut body;
  emit_expr(*l.body, ctx, body);
  const bool driven = own_try && ctx.cooperative_yields && contains_yield_from_outside_strings(body.text());
  if (own_try) out.code(driven ? "(yield from host.lambda_value__co(lambda: " : "host.lambda_value(lambda: ");
  out.append(body);
  if (own_try) out.code(driven ? "))" : ")");
  out.code(counted ? ")))" : "))");
}

void emit_lambda(const syntax::Expr& e, const ExprKind::Lambda& l, Ctx& ctx, PyOut& out) {
  const bool raw = std::exchange(ctx.raw_cooperative_lambda, false);
  PyOut text;
  write_lambda(e, l, ctx, text);
  // In cooperative code a body that hands control on makes the lambda a
  // generator function: wrapped, a plain call of it (a parameter called in
  // a function, the value called after the block) gets its value, and a
  // cooperative call still hands control on.
  const bool wrapped = !raw && ctx.cooperative_yields && contains_yield_from_outside_strings(text.text());
  if (wrapped) out.code("qrn_cooperative_lambda(");
  out.append(text);
  if (wrapped) out.code(")");
}

void emit_record_update(const syntax::Expr& e, const ExprKind::RecordUpdate& r, Ctx& ctx, PyOut& out) {
  const syntax::Expr& base = *r.base;
  if (base.kind.is<ExprKind::Ident>()) {
    const std::string_view name = ctx.text(base.span);
    if (!ctx.binding_is_bound(name))
      if (auto it = ctx.nominal_records.find(name); it != ctx.nominal_records.end())
        return emit_nominal_record_construct(it->second, r.spread ? &**r.spread : nullptr, r.fields, e.span, ctx,
                                             out);
  }
  if (r.spread) unsupported("nominal record spread", e.span);
  // The values are thunks run after the base is checked; in cooperative
  // code one that hands control on is a generator function, which the
  // cooperative form drives.
  PyOut args;
  emit_expr(base, ctx, args);
  args.code(", [");
  bool first = true;
  for (const syntax::FieldInit& f : r.fields) {
    if (!first) args.plain(", ");
    first = false;
    args.code("(");
    field_literals(ctx.text(f.name.span), args);
    args.plain(", lambda: ");
    emit_expr(f.value, ctx, args);
    args.code(")");
  }
  args.code("], ");
  args.span(e.span);
  const bool driven = ctx.cooperative_yields && contains_yield_from_outside_strings(args.text());
  out.code(driven ? "(yield from qrn_record_update__co(" : "qrn_record_update(");
  out.append(args);
  out.code(driven ? "))" : ")");
}

// `CLASS(V1, V2, ...)`. A literal that names a field twice builds the class
// of its distinct names through a dict display, which evaluates every value
// in order and keeps the last one given a name, as the language does.
void emit_record_literal(const ExprKind::RecordLiteral& r, Ctx& ctx, PyOut& out) {
  std::vector<std::string_view> names;
  bool repeats = false;
  for (const syntax::FieldInit& f : r.fields) {
    const std::string_view name = ctx.text(f.name.span);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      repeats = true;
      continue;
    }
    names.push_back(name);
  }
  out.plain("_qr");
  for (std::string_view name : names) {
    out.plain("_");
    out.plain(std::string_view(mangle(name)).substr(3));
  }
  out.code(repeats ? "(**{" : "(");
  bool first = true;
  for (const syntax::FieldInit& f : r.fields) {
    if (!first) out.plain(", ");
    first = false;
    if (repeats) {
      out.string_literal(mangle(ctx.text(f.name.span)));
      out.plain(": ");
    }
    emit_expr(f.value, ctx, out);
  }
  out.code(repeats ? "})" : ")");
}

void emit_array(const ExprKind::Array& a, Ctx& ctx, PyOut& out) {
  out.code("[");
  bool first = true;
  for (const syntax::ArrayElement& el : a.value) {
    if (!first) out.plain(", ");
    first = false;
    if (const auto* spread = el.get_if<syntax::ArrayElement::Spread>()) {
      out.code("*qrn_spread_values(");
      emit_expr(spread->value, ctx, out);
      out.plain(", ");
      out.span(spread->value.span);
      out.code(")");
    } else {
      emit_expr(el.get<syntax::ArrayElement::Expr>().value, ctx, out);
    }
  }
  out.code("]");
}

// `(lambda __qrn_piped: STAGE)(LHS)`, the left side rendered first. In
// cooperative code a stage that hands control on makes that lambda a
// generator, which is driven (write_lambda_call).
void emit_pipe(const syntax::Expr& e, const ExprKind::Pipe& p, Ctx& ctx, PyOut& out) {
  const auto* field = p.rhs.get_if<syntax::PipeRhs::Field>();
  if (!field) {
    PyOut lhs, stage;
    emit_expr(*p.lhs, ctx, lhs);
    emit_pipe_stage(*p.lhs, *p.rhs.get<syntax::PipeRhs::Expr>().value, ctx, stage);
    PyOut params;
    params.plain("__qrn_piped");
    write_lambda_call(out, params, stage, lhs);
    return;
  }
  decline_unwritten_method_read(ctx.text(field->value.span), field->value.span, ctx);
  out.code("(lambda __qrn_piped: qrn_member(__qrn_piped, ");
  field_literals(ctx.text(field->value.span), out);
  out.plain(", ");
  out.span(e.span);
  out.code("))(");
  emit_expr(*p.lhs, ctx, out);
  out.code(")");
}

void emit_call_expr(const syntax::Expr& e, const ExprKind::Call& c, Ctx& ctx, PyOut& out) {
  if (emit_typed_json_call(*c.callee, c.args, c.type_args, e.span, ctx, out)) return;
  emit_call(*c.callee, c.args, e.span, ctx, out);
}

void emit_kind(const syntax::Expr& e, Ctx& ctx, PyOut& out) {
  using T = ExprKind::Tag;
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case T::Int: return emit_int_literal(ctx.text(e.span), out);
    case T::Float: return emit_float_literal(ctx.text(e.span), e.span, out);
    case T::Duration: unsupported("duration expression", e.span);
    case T::Bool: return out.plain(k.get<ExprKind::Bool>().value ? "True" : "False");
    case T::Null: return out.plain("QRN_NULL");
    case T::Unit: return out.plain("QRN_UNIT");
    case T::String: {
      const syntax::StringLit& lit = k.get<ExprKind::String>().value;
      return lit.tag ? emit_template_expr(lit, ctx, out) : emit_string_literal(lit, ctx, out);
    }
    case T::Ident: return emit_ident(e, ctx, out);
    case T::Placeholder:
      if (ctx.pipe_placeholders.empty()) unsupported("pipe placeholder", e.span);
      return out.code(ctx.pipe_placeholders.back());
    case T::Paren:
      out.code("(");
      emit_expr(*k.get<ExprKind::Paren>().value, ctx, out);
      return out.code(")");
    case T::Block: return emit_simple_block_expr(*k.get<ExprKind::Block>().value, ctx, out);
    case T::If: return emit_if(e, k.get<ExprKind::If>(), ctx, out);
    case T::Match: return emit_match_expr(e, k.get<ExprKind::Match>(), ctx, out);
    case T::For: unsupported("for expression");
    case T::Loop: unsupported("loop expression value", e.span);
    case T::Concurrent: unsupported("concurrent expression value", e.span);
    case T::Call: return emit_call_expr(e, k.get<ExprKind::Call>(), ctx, out);
    case T::Member: return emit_member(e, k.get<ExprKind::Member>(), ctx, out);
    case T::Index: {
      const auto& i = k.get<ExprKind::Index>();
      out.code("qrn_index(");
      emit_expr(*i.object, ctx, out);
      out.plain(", ");
      emit_expr(*i.index, ctx, out);
      out.plain(", ");
      out.span(e.span);
      return out.code(")");
    }
    case T::OptionalAccess: {
      const auto& o = k.get<ExprKind::OptionalAccess>();
      return emit_member_read(e, *o.object, o.field, true, ctx, out);
    }
    case T::Try:
      out.code("qrn_try(");
      emit_expr(*k.get<ExprKind::Try>().value, ctx, out);
      out.plain(", ");
      out.span(e.span);
      return out.code(")");
    case T::Unary: return emit_unary(e, k.get<ExprKind::Unary>(), ctx, out);
    case T::Binary: return emit_binary(e, k.get<ExprKind::Binary>(), ctx, out);
    case T::Range: {
      const auto& r = k.get<ExprKind::Range>();
      out.code("qrn_range(");
      emit_expr(*r.lo, ctx, out);
      out.plain(", ");
      emit_expr(*r.hi, ctx, out);
      out.plain(r.inclusive ? ", True, " : ", False, ");
      if (r.step)
        emit_expr(**r.step, ctx, out);
      else
        out.plain("None");
      out.plain(", ");
      out.span(e.span);
      return out.code(")");
    }
    case T::Compose: {
      const auto& c = k.get<ExprKind::Compose>();
      out.code("qrn_compose(");
      emit_callable_value_expr(*c.lhs, ctx, out);
      out.plain(", ");
      emit_callable_value_expr(*c.rhs, ctx, out);
      out.plain(", ");
      out.span(e.span);
      return out.code(")");
    }
    case T::Pipe: return emit_pipe(e, k.get<ExprKind::Pipe>(), ctx, out);
    case T::Lambda: return emit_lambda(e, k.get<ExprKind::Lambda>(), ctx, out);
    case T::RecordLiteral: return emit_record_literal(k.get<ExprKind::RecordLiteral>(), ctx, out);
    case T::RecordUpdate: return emit_record_update(e, k.get<ExprKind::RecordUpdate>(), ctx, out);
    case T::Array: return emit_array(k.get<ExprKind::Array>(), ctx, out);
    case T::SetLiteral: {
      out.code("qrn_set_of([");
      bool first = true;
      for (const syntax::Expr& el : k.get<ExprKind::SetLiteral>().value) {
        if (!first) out.plain(", ");
        first = false;
        emit_expr(el, ctx, out);
      }
      out.code("], ");
      out.span(e.span);
      return out.code(")");
    }
    case T::MapLiteral: {
      out.code("qrn_map_of([");
      bool first = true;
      for (const syntax::MapEntry& entry : k.get<ExprKind::MapLiteral>().value) {
        if (!first) out.plain(", ");
        first = false;
        out.code("(");
        emit_expr(entry.key, ctx, out);
        out.plain(", ");
        emit_expr(entry.value, ctx, out);
        out.code(")");
      }
      out.code("], ");
      out.span(e.span);
      return out.code(")");
    }
    case T::Comprehension: return emit_comprehension_expr(e, k.get<ExprKind::Comprehension>(), ctx, out);
  }
}

}  // namespace

void emit_expr_inner(const syntax::Expr& e, Ctx& ctx, PyOut& out) {
  WalkLevel level(ctx);
  if (ctx.walk_depth > kMaxWalkDepth || out.depth() > kMaxPythonBrackets) unsupported(kTooDeep, e.span);
  emit_kind(e, ctx, out);
  if (out.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, e.span);
}

void emit_expr(const syntax::Expr& e, Ctx& ctx, PyOut& out) {
  if (!ctx.declines) return with_span(e.span, [&] { emit_expr_inner(e, ctx, out); });
  // A declined part of an expression is logged and stands as `None`, so
  // that the rest of the expression is written and its declines found too.
  const DeclineMark mark(ctx);
  const size_t size = out.size();
  const int depth = out.depth();
  try {
    with_span(e.span, [&] { emit_expr_inner(e, ctx, out); });
  } catch (Stop& stop) {
    if (!recoverable(stop.error)) throw;
    log_decline(ctx, std::move(stop.error));
    mark.restore(ctx);
    out.truncate(size, depth);
    out.plain("None");
  }
}

void emit_simple_block_expr(const syntax::Block& block, Ctx& ctx, PyOut& out) {
  if (!block.stmts.empty()) unsupported("statementful block expression", block.span);
  if (!block.tail) return out.plain("QRN_UNIT");
  emit_expr(**block.tail, ctx, out);
}

}  // namespace quarn::emit_py
