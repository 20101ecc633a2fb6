// The expression-to-target writer: an expression that needs statements,
// dispatched on its kind, its operands passed through the operand writer in
// source order; and the memoised question whether an expression needs
// statements at all.
#include "quarn_emit_py/lowering.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/bound_methods.h"
#include "quarn_emit_py/call_lowering.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::BinaryOp;
using syntax::ExprKind;

// The text handed to unsupported when the kind switch of the expression writer meets a kind it has
// no statement form for.
constexpr std::string_view kShape = "statement-lowered expression shape";

// Whether an expression holds a construct one Python expression cannot
// hold, each node's answer kept by its id: the lowering asks at every level
// of an expression, and a deep one stays linear.
struct LoweredMemo {
  std::vector<std::vector<uint8_t>>& memo;  // per file, per node: 0 unknown, 1 no, 2 yes
  // Belongs to one walk over one node's children, unlike the table, which each LoweredMemo made
  // during the walk shares through the reference.
  bool any = false;

  // Judges the node alone; whatever sits below it is left to ask. A block that has only a tail
  // therefore answers no here, and its tail decides.
  static bool itself(const syntax::Expr& e) {
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      case T::For:
      case T::Loop:
      case T::Concurrent: return true;
      case T::Block: return !e.kind.get<ExprKind::Block>().value->stmts.empty();
      // Only the then-block is tested, because the else branch is an expression with a node, and
      // so an answer, of its own.
      case T::If: return !e.kind.get<ExprKind::If>().then_block->stmts.empty();
      // A lambda counts only as an entry's value, with parentheses looked through. Answering yes
      // sends the literal to lowered_map, where emit_statement_lowered_map_value can write the
      // pair of forms.
      case T::MapLiteral:
        for (const syntax::MapEntry& entry : e.kind.get<ExprKind::MapLiteral>().value)
          if (strip_parens(entry.value).kind.is<ExprKind::Lambda>()) return true;
        return false;
      default: return false;
    }
  }

  // Null for a node without an id, whose answer is then worked out again each time it is asked.
  // The pointer holds only until a later call makes either vector grow.
  uint8_t* slot(const syntax::Expr& e) {
    if (e.id == syntax::kNoNode) return nullptr;
    const uint32_t at = e.span.file.value;
    if (memo.size() <= at) memo.resize(size_t{at} + 1);
    std::vector<uint8_t>& file = memo[at];
    // At least doubling keeps repeated growth cheap, and the new bytes are 0, meaning unknown.
    // With 100 slots, id 100 gives max(101, 200) = 200; with 10 slots, id 500 gives 501.
    if (file.size() <= e.id) file.resize(std::max<size_t>(e.id + 1, file.size() * 2), 0);
    return &file[e.id];
  }

  bool ask(const syntax::Expr& e) {
    uint8_t* known = slot(e);
    // A stored 0 falls through to the computation; 1 returns false and 2 returns true.
    if (known && *known) return *known == 2;
    bool found = itself(e);
    if (!found) {
      // A lambda needs statements exactly when its body does, so the body is asked directly and
      // the parameters have no say.
      if (const auto* l = e.kind.get_if<ExprKind::Lambda>()) {
        found = ask(*l->body);
      } else {
        // A second visitor over the same table, so that `any` starts false for this node's
        // children and does not mix with the walk the caller is in.
        LoweredMemo children{memo};
        syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Pattern, syntax::Type>(e, children);
        found = children.any;
      }
    }
    // The slot may have moved while the children were asked.
    if (uint8_t* at = slot(e)) *at = found ? 2 : 1;
    return found;
  }

  // After the first yes the remaining siblings are not asked. Their slots may stay 0, which is
  // harmless because 0 means unknown, not no.
  void operator()(const syntax::Expr& e) {
    if (!any) any = ask(e);
  }
  void operator()(const syntax::Block& b) {
    // Reached only as a block without statements (an `if`'s then-block,
    // a block expression): its tail.
    if (b.tail) (*this)(**b.tail);
  }
  // Empty on purpose: a pattern or a type handed to the visitor adds nothing to the answer.
  void operator()(const syntax::Pattern&) {}
  void operator()(const syntax::Type&) {}
};

// Two arguments in a fixed order, the mangled name and then the source name, shared by member
// reads, piped fields and record updates.
std::string field_texts(const Ctx& ctx, const syntax::Ident& field) {
  const std::string_view name = ctx.text(field.span);
  return py_string(mangle(name)) + ", " + py_string(name);
}

// An untagged string: `''.join([...])` over its runs and rendered values.
std::string lowered_string(const syntax::StringLit& lit, Ctx& ctx, int indent, PyOut& out) {
  // The interpolated values are gathered first so that they pass through the operand writer as one
  // list; handled one by one, an earlier value could not be bound ahead of a later one's
  // statements.
  std::vector<const syntax::Expr*> values;
  for (const syntax::StringPart& part : lit.parts)
    if (const auto* interp = part.get_if<syntax::StringPart::Interpolation>()) values.push_back(&interp->value);
  std::vector<std::string> texts = emit_statement_lowered_operands(values, ctx, indent, out);
  std::string joined = "''.join([";
  // Counts interpolations while `i` counts parts. For the parts text, x, text, y, the value of x
  // is texts[0] at part 1 and the value of y is texts[1] at part 3.
  size_t next = 0;
  for (size_t i = 0; i < lit.parts.size(); ++i) {
    if (i) joined += ", ";
    if (lit.parts[i].is<syntax::StringPart::Interpolation>()) {
      joined += "qrn_render(" + texts[next++] + ")";
      continue;
    }
    std::string decoded;
    if (!decode_string_run(lit, i, ctx, decoded)) malformed("string escape");
    joined += py_string(decoded);
  }
  return joined + "])";
}

// A tagged template: each interpolation bound at once, in order.
void lowered_template(const syntax::StringLit& lit, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // `parts` ends up one longer than `values`: each interpolation closes the text before it, and
  // the push after the loop adds the text behind the last one. Text a, value x, text b gives parts
  // [a, b] and values [x]; a template that opens with an interpolation gets an empty first part.
  std::vector<std::string> parts, values;
  std::string current;
  for (size_t i = 0; i < lit.parts.size(); ++i) {
    if (const auto* interp = lit.parts[i].get_if<syntax::StringPart::Interpolation>()) {
      parts.push_back(py_string(current));
      current.clear();
      values.push_back(bind_statement_lowered_expr_value(interp->value, "template_value", ctx, indent, out));
      continue;
    }
    if (!decode_string_run(lit, i, ctx, current)) malformed("string escape");
  }
  parts.push_back(py_string(current));
  const auto list = [](const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
    return s + "]";
  };
  assign_line(target, "qrn_make_template(" + py_string(ctx.text(*lit.tag)) + ", " + list(parts) + ", " + list(values) + ")",
              indent, out);
}

void lowered_if(const syntax::Expr& e, const ExprKind::If& i, std::string_view target, Ctx& ctx, int indent,
                PyOut& out) {
  // Written at the outer indentation, ahead of the `if` line, so that any statements the condition
  // needs have run before it is tested.
  const std::string cond = emit_statement_lowered_expr_value(*i.cond, ctx, indent, out);
  const int inner = nested_indent(indent, 4, e.span);
  out.indent(indent);
  out.code("if qrn_condition(" + cond + ", " + span_text(e.span) + "):\n");
  {
    // The inner braces end this guard before the `else:` line; the else branch gets a guard of its
    // own.
    Conditional conditional(ctx);
    emit_statement_lowered_block_expr_to_target(*i.then_block, target, ctx, inner, out);
  }
  out.indent(indent);
  out.plain("else:\n");
  Conditional conditional(ctx);
  // Without an else branch the value is unit. The line is still needed, or the target would stay
  // unassigned when the condition is false.
  if (!i.else_branch) return assign_line(target, "QRN_UNIT", inner, out);
  emit_statement_lowered_expr_to_target(**i.else_branch, target, ctx, inner, out);
}

// A lambda whose body needs statements: a nested function.
void lowered_lambda(const syntax::Expr& e, const ExprKind::Lambda& l, std::string_view target, Ctx& ctx, int indent,
                    PyOut& out) {
  // Read and cleared in one step before the body is written, so that a lambda nested in this body
  // does not take the request for itself. emit_statement_lowered_map_value sets the flag.
  const bool raw = std::exchange(ctx.raw_cooperative_lambda, false);
  const std::string name = ctx.fresh_temp("lambda_body");
  check_python_indent(indent + 12, e.span);
  ScopeGuard scope(ctx);
  // Keyed by the lambda's node and cleared first, so that writing the same lambda again replaces
  // its parameter names instead of adding to them.
  std::vector<std::string>& written = ctx.lambda_param_py_names[&l];
  written.clear();
  TextSet nonlocals;
  {
    // The frame holds the parameters so that an assignment to one of them is not collected as an
    // assignment to an outer binding. This runs before they are registered on the context, while
    // its names still resolve as they do outside the lambda.
    NestedForwardScope frames;
    frames.push();
    for (const syntax::LambdaParam& p : l.params) frames.bind(std::string(ctx.text(p.name.span)));
    collect_nonlocal_assignments_in_expr(*l.body, ctx, frames, nonlocals);
  }
  std::string params;
  for (const syntax::LambdaParam& p : l.params) {
    std::string source(ctx.text(p.name.span));
    // The binding is registered before its Python name is attached, so the name goes to the
    // parameter and not to an outer binding spelled the same.
    std::string py = ctx.new_binding_py_name(source);
    ctx.register_binding(source);
    ctx.set_binding_py_name(source, py);
    if (!params.empty()) params += ", ";
    params += py;
    // Moves `py` away, so this has to stay after its other uses.
    written.push_back(std::move(py));
  }
  out.indent(indent);
  out.plain("def " + name + "(" + params + "):\n");
  const int body = indent + 4;
  // These lines open the body because Python rejects a `nonlocal` that follows a use of the name
  // in the same function.
  emit_nonlocal_declarations(nonlocals, body, out);
  emit_call_depth_entry(e.span, body, out);
  // Decides both whether the list is created here and whether emit_run_defers is written at the
  // end; the two must agree, since the list exists only in this case.
  const bool defers = code_needs(*l.body).defers;
  if (defers) {
    out.indent(body);
    out.code("__qrn_defers = []\n");
  }
  // In cooperative code only a body that calls a cooperative function is a
  // generator: a call of the lambda through its binding may be a plain
  // call, which must get the value, as it does from a lambda written
  // inline.
  const bool cooperative = ctx.cooperative_yields && expr_contains_cooperative_known_call(*l.body, ctx);
  // Python makes a function a generator because a `yield` stands in its text, even one that never
  // runs. This guarantees that for a cooperative body whatever lines the body itself produces.
  if (cooperative) {
    out.indent(body);
    out.plain("if False:\n");
    out.indent(body);
    out.plain("    yield None\n");
  }
  out.indent(body);
  out.plain("try:\n");
  {
    // The yields flag is narrowed to this function: inside cooperative code, a body without a
    // cooperative call is written with the flag clear, because its `def` is no generator and must
    // not hand control on. Both guards end before the handlers are written.
    NestedDefLevel level(ctx);
    CooperativeYields yields(ctx, cooperative);
    emit_statement_lowered_expr_to_target(*l.body, "__qrn_result", ctx, body + 4, out);
  }
  // A return raised from inside the body ends here, and its value takes the place of the one the
  // body would have assigned. Both ways out then share the lines after the handlers.
  out.indent(body);
  out.plain("except QrnReturn as __qrn_return:\n");
  out.indent(body + 4);
  out.plain("__qrn_result = __qrn_return.value\n");
  out.indent(body);
  out.plain("except QrnFault:\n");
  out.indent(body + 4);
  out.plain("raise\n");
  if (defers) emit_run_defers(out, body);
  out.indent(body);
  // Reached after a normal end or a caught QrnReturn. A QrnFault is raised again above, so neither
  // the defers nor this line run for it.
  out.plain("host.call_depth = __qrn_depth\n");
  out.indent(body);
  out.plain("return __qrn_result\n");
  // A generator function is wrapped as an inline lambda is (emit_lambda).
  assign_line(target, cooperative && !raw ? "qrn_cooperative_lambda(" + name + ")" : name, indent, out);
}

void lowered_record(const ExprKind::RecordLiteral& r, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  std::vector<const syntax::Expr*> values;
  // The distinct names in order of first appearance, while `values` keeps an entry for each field
  // written, repeats included.
  RecordShape names;
  for (const syntax::FieldInit& f : r.fields) {
    values.push_back(&f.value);
    const std::string name(ctx.text(f.name.span));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  const std::vector<std::string> texts = emit_statement_lowered_operands(values, ctx, indent, out);
  // A repeated name keeps the last value given it, as the literal's shape.
  std::vector<std::string> by_field(names.size());
  // For the fields a: 1, b: 2, a: 3 the names are [a, b] and the texts [1, 2, 3]; the third text
  // overwrites the first, so the class for [a, b] is called with (3, 2).
  for (size_t i = 0; i < r.fields.size(); ++i) {
    const std::string name(ctx.text(r.fields[i].name.span));
    by_field[std::find(names.begin(), names.end(), name) - names.begin()] = texts[i];
  }
  std::string value = record_class_name(names) + "(";
  for (size_t i = 0; i < by_field.size(); ++i) value += (i ? ", " : "") + by_field[i];
  assign_line(target, value + ")", indent, out);
}

void lowered_record_update(const syntax::Expr& e, const ExprKind::RecordUpdate& r, std::string_view target, Ctx& ctx,
                           int indent, PyOut& out) {
  const syntax::Expr& base = *r.base;
  // A nominal record's name in base position means construction, not update. A binding of the same
  // name takes precedence, and the expression is then an ordinary update of its value.
  if (base.kind.is<ExprKind::Ident>() && !ctx.binding_is_bound(ctx.text(base.span)))
    if (auto it = ctx.nominal_records.find(ctx.text(base.span)); it != ctx.nominal_records.end()) {
      // A copy, so that the definition does not depend on the map entry while the construct is
      // written with a mutable context.
      const NominalRecordDef def = it->second;
      return emit_statement_lowered_nominal_record_construct_to_target(def, r.spread ? &**r.spread : nullptr,
                                                                       r.fields, e.span, target, ctx, indent, out);
    }
  // A spread has a form only in the nominal construction above, so it is refused before any line
  // of the update is written.
  if (r.spread) unsupported("nominal record spread", e.span);
  // The base is operand 0, which shifts the fields by one: field i finds its text at texts[i + 1].
  std::vector<const syntax::Expr*> operands{&base};
  for (const syntax::FieldInit& f : r.fields) operands.push_back(&f.value);
  const std::vector<std::string> texts = emit_statement_lowered_operands(operands, ctx, indent, out);
  // Each entry is the two name texts and a `lambda:` around the value text, so an inline value is
  // evaluated when the routine calls the lambda, not while the list is built.
  std::string entries;
  for (size_t i = 0; i < r.fields.size(); ++i)
    entries += (i ? ", (" : "(") + field_texts(ctx, r.fields[i].name) + ", lambda: " + texts[i + 1] + ")";
  // A value written inline may hand control on in cooperative code (see
  // the expression form).
  const std::string args = texts[0] + ", [" + entries + "], " + span_text(e.span);
  // A `yield from` inside one of these lambdas makes it a generator function, so calling it gives
  // a generator and not the value; the `__co` routine is used for that case. Only the entries are
  // searched, since the base stands outside the lambdas, and string contents are ignored so that
  // quoted text cannot match.
  if (ctx.cooperative_yields && contains_yield_from_outside_strings(entries))
    return assign_line(target, "yield from qrn_record_update__co(" + args + ")", indent, out);
  assign_line(target, "qrn_record_update(" + args + ")", indent, out);
}

void lowered_array(const ExprKind::Array& a, std::string_view target, Ctx& ctx, int indent, PyOut& out) {
  // A spread contributes the expression inside it, so operand and element indexes stay equal. The
  // element 1 followed by a spread of xs becomes `[1, *qrn_spread_values(xs, SPAN)]`.
  std::vector<const syntax::Expr*> values;
  for (const syntax::ArrayElement& el : a.value)
    values.push_back(el.is<syntax::ArrayElement::Spread>() ? &el.get<syntax::ArrayElement::Spread>().value
                                                          : &el.get<syntax::ArrayElement::Expr>().value);
  const std::vector<std::string> texts = emit_statement_lowered_operands(values, ctx, indent, out);
  std::string items = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) items += ", ";
    if (a.value[i].is<syntax::ArrayElement::Spread>())
      items += "*qrn_spread_values(" + texts[i] + ", " + span_text(values[i]->span) + ")";
    else
      items += texts[i];
  }
  assign_line(target, items + "]", indent, out);
}

void lowered_binary(const syntax::Expr& e, const ExprKind::Binary& b, std::string_view target, Ctx& ctx, int indent,
                    PyOut& out) {
  // These three must not evaluate the right side unless the left calls for it, so they branch off
  // before the operand writer, which would write both sides.
  switch (b.op) {
    case BinaryOp::And:
    case BinaryOp::Or:
      return emit_statement_lowered_lazy_bool_to_target(b.op, *b.lhs, *b.rhs, target, e.span, ctx, indent, out);
    case BinaryOp::Coalesce: return emit_statement_lowered_coalesce_to_target(*b.lhs, *b.rhs, target, ctx, indent, out);
    default: break;
  }
  const std::vector<std::string> v = emit_statement_lowered_operands({b.lhs.get(), b.rhs.get()}, ctx, indent, out);
  assign_line(target, emit_binary_from_py(b.op, v[0], v[1], e.span), indent, out);
}

// A map literal's value: a lambda calling a cooperative function becomes
// the pair of its plain and cooperative forms, whatever the code around it.
}  // namespace

void assign_line(std::string_view target, std::string_view value, int indent, PyOut& out) {
  out.indent(indent);
  out.plain(target);
  out.plain(" = ");
  out.code(value);
  out.plain("\n");
}

std::string emit_statement_lowered_map_value(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out) {
  // Parentheses are removed only for the test; the value is rendered as it was written.
  const syntax::Expr& inner = strip_parens(value);
  if (!inner.kind.is<ExprKind::Lambda>() || !expr_contains_cooperative_known_call(inner, ctx))
    return emit_statement_lowered_expr_value(value, ctx, indent, out);
  // Both forms go to buffers of their own because they end up as two arguments of one call,
  // returned as text.
  PyOut plain, cooperative;
  {
    CooperativeYields yields(ctx, false);
    emit_expr(value, ctx, plain);
  }
  {
    CooperativeYields yields(ctx, true);
    // Asks for the bare generator function, as the pair made below does the wrapping. The flag is
    // cleared again afterwards in case the rendering did not use it up.
    ctx.raw_cooperative_lambda = true;
    emit_expr(value, ctx, cooperative);
    ctx.raw_cooperative_lambda = false;
  }
  return "qrn_cooperative_callable(" + plain.take() + ", " + cooperative.take() + ")";
}

namespace {

void lowered_map(const syntax::Expr& e, const ExprKind::MapLiteral& m, std::string_view target, Ctx& ctx, int indent,
                 PyOut& out) {
  std::vector<const syntax::Expr*> operands;
  // Keys land at even indexes and values at odd ones, in source order. The renderer below relies
  // on this parity to treat only the values as map values.
  for (const syntax::MapEntry& entry : m.value) {
    operands.push_back(&entry.key);
    operands.push_back(&entry.value);
  }
  const std::vector<std::string> v = emit_statement_lowered_operands(
      operands, ctx, indent, out,
      [&](size_t i) { return i % 2 == 1 ? std::optional(emit_statement_lowered_map_value(*operands[i], ctx, indent, out)) : std::nullopt; });
  std::string entries;
  // Each entry pushed two operands, so `v` has even length and v[i + 1] exists. Two entries give
  // `qrn_map_of([(k0, v0), (k1, v1)], SPAN)`.
  for (size_t i = 0; i < v.size(); i += 2) entries += (i ? ", (" : "(") + v[i] + ", " + v[i + 1] + ")";
  assign_line(target, "qrn_map_of([" + entries + "], " + span_text(e.span) + ")", indent, out);
}

// The runtime routine of each binary operator that is one call.
constexpr std::array<std::string_view, 13> kBinaryRoutine = {
    "qrn_pow", "qrn_mul", "qrn_div", "qrn_rem", "qrn_add", "qrn_sub", "qrn_lt",
    "qrn_le",  "qrn_gt",  "qrn_ge",  "qrn_eq",  "qrn_ne",  "qrn_in"};
// The table is indexed by the enumerator's number, and this pins where it ends: `In` is the last
// entry and `And` the first one past it. The order of the earlier entries is not checked, so they
// have to be changed together with the enum.
static_assert(static_cast<size_t>(BinaryOp::In) == 12 && static_cast<size_t>(BinaryOp::And) == 13);

}  // namespace

std::string emit_unary_from_py(syntax::UnaryOp op, std::string_view operand, diag::Span span) {
  switch (op) {
    // Plus adds no call; the operand's text comes back unchanged and the span goes unused.
    case syntax::UnaryOp::Plus: return std::string(operand);
    case syntax::UnaryOp::Minus: return "qrn_neg(" + std::string(operand) + ", " + span_text(span) + ")";
    case syntax::UnaryOp::Not: break;
  }
  return "qrn_not(" + std::string(operand) + ", " + span_text(span) + ")";
}

std::string emit_binary_from_py(BinaryOp op, std::string_view lhs, std::string_view rhs, diag::Span span) {
  const size_t at = static_cast<size_t>(op);
  // `And` is 13, the size of the table, so it and any operator numbered above it are refused here.
  // `In` is 12 and gives `qrn_in(a, b, SPAN)`.
  if (at >= kBinaryRoutine.size()) unsupported("binary operator", span);
  return std::string(kBinaryRoutine[at]) + "(" + std::string(lhs) + ", " + std::string(rhs) + ", " + span_text(span) +
         ")";
}

// The context is const, yet its memo is filled in by the question.
bool statement_lowered(const syntax::Expr& e, const Ctx& ctx) { return LoweredMemo{ctx.lowered_memo}.ask(e); }

// The old values are copied by the member initialisers before the body overwrites the context's,
// and the destructor puts them back. Nested guards therefore have to end in reverse order, as
// scopes do.
NestedDefLevel::NestedDefLevel(Ctx& c) : ctx(c), run_level(c.run_level), block_depth(c.block_depth) {
  ctx.run_level = false;
  ctx.block_depth = 1;
}

NestedDefLevel::~NestedDefLevel() {
  ctx.run_level = run_level;
  ctx.block_depth = block_depth;
}

bool lowering_reads_stable(const syntax::Expr& e, const Ctx& ctx) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Int:
    case T::Float:
    case T::Duration:
    case T::Bool:
    case T::Null:
    case T::Unit:
    // The piped value: evaluated once before the stage, never assigned again.
    case T::Placeholder: return true;
    case T::String:
      for (const syntax::StringPart& part : e.kind.get<ExprKind::String>().value.parts)
        if (part.is<syntax::StringPart::Interpolation>()) return false;
      return true;
    // A mutable binding may be assigned by a later operand's statements, and one only declared
    // ahead may not have its final value yet. A name that resolves to no binding counts as
    // unstable too.
    case T::Ident: {
      const std::string_view name = ctx.text(e.span);
      if (const BindingInfo* b = ctx.innermost_binding(name)) return !b->mutable_ && !b->forward_declared;
      return false;
    }
    // Making a closure has no effect and reads nothing yet.
    case T::Lambda: return true;
    // Errs towards unstable, at the cost of an extra temporary: even a parenthesised literal ends
    // up here.
    default: return false;
  }
}

std::vector<std::string> emit_statement_lowered_operands(const std::vector<const syntax::Expr*>& operands, Ctx& ctx,
                                                         int indent, PyOut& out, const OperandRenderer& render) {
  // For an immutable a, a call f(), a block with statements and a call g(), `last` is 3: a stays
  // inline, f() gets a temporary, the block writes its statements, and g() stays inline because no
  // statements follow it. When no operand needs statements, `last` stays 0 and nothing is bound
  // early.
  size_t last = 0;  // one past the last operand that needs statements
  for (size_t i = 0; i < operands.size(); ++i)
    if (needs_statements(*operands[i], ctx)) last = i + 1;
  std::vector<std::string> texts;
  texts.reserve(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) {
    const syntax::Expr& operand = *operands[i];
    // Tested before `render`, so an operand bound early is never offered to it. A renderer may
    // write lines of its own to `out`, which is why it is called in operand order.
    if (i + 1 < last && !needs_statements(operand, ctx) && !lowering_reads_stable(operand, ctx))
      texts.push_back(bind_statement_lowered_expr_value(operand, "expr_value", ctx, indent, out));
    else if (std::optional<std::string> own = render ? render(i) : std::nullopt)
      texts.push_back(std::move(*own));
    else
      texts.push_back(emit_statement_lowered_expr_value(operand, ctx, indent, out));
  }
  return texts;
}

std::string emit_statement_lowered_expr_value(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out) {
  if (needs_statements(e, ctx)) {
    std::string temp = ctx.fresh_temp("expr_value");
    emit_statement_lowered_expr_to_target(e, temp, ctx, indent, out);
    return temp;
  }
  // Nothing has run yet for an inline result: the text is evaluated where the caller places it, so
  // the caller must not let statements that change what it reads come in between.
  PyOut value;
  emit_expr(e, ctx, value);
  return value.take();
}

void emit_statement_lowered_expr_to_target(const syntax::Expr& e, std::string_view target, Ctx& ctx, int indent,
                                           PyOut& out) {
  if (!needs_statements(e, ctx)) {
    // A value that needs no statements (a block's tail, an arm) is one
    // assignment of its inline form.
    out.indent(indent);
    out.plain(target);
    out.plain(" = ");
    emit_expr(e, ctx, out);
    out.plain("\n");
    return;
  }
  const std::string span = span_text(e.span);
  const auto one = [&](const syntax::Expr& operand) { return emit_statement_lowered_expr_value(operand, ctx, indent, out); };
  // member_read picks the runtime routine and whether a root text goes between the field names and
  // the span. The object's statements are written while the call text is being built, and so
  // precede the assignment.
  const auto member_line = [&](const syntax::Expr& object, const syntax::Ident& field, bool optional) {
    const MemberRead read = member_read(object, field, optional, ctx);
    std::string call = std::string(read.function) + "(" + one(object) + ", " + field_texts(ctx, field) + ", ";
    if (read.root) call += py_string(*read.root) + ", ";
    assign_line(target, call + span + ")", indent, out);
  };
  using T = ExprKind::Tag;
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    // These kinds are normally written by the inline branch above; getting here means
    // needs_statements said yes to one, and it is refused.
    case T::Int:
    case T::Float:
    case T::Duration:
    case T::Bool:
    case T::Null:
    case T::Unit:
    case T::Ident:
    case T::Placeholder:
    case T::Compose: unsupported(kShape, e.span);
    case T::Paren: return assign_line(target, one(*k.get<ExprKind::Paren>().value), indent, out);
    case T::String: {
      const syntax::StringLit& lit = k.get<ExprKind::String>().value;
      if (lit.tag) return lowered_template(lit, target, ctx, indent, out);
      return assign_line(target, lowered_string(lit, ctx, indent, out), indent, out);
    }
    case T::Block: return emit_statement_lowered_block_expr_to_target(*k.get<ExprKind::Block>().value, target, ctx, indent, out);
    case T::If: return lowered_if(e, k.get<ExprKind::If>(), target, ctx, indent, out);
    case T::Match: return emit_statement_lowered_match_to_target(e, k.get<ExprKind::Match>(), target, ctx, indent, out);
    case T::For: return emit_for_expr_to_target(e, k.get<ExprKind::For>(), target, ctx, indent, out);
    case T::Loop: return emit_loop_expr_to_target(e, k.get<ExprKind::Loop>(), target, true, ctx, indent, out);
    case T::Concurrent:
      return emit_concurrent_expr_to_target(e, k.get<ExprKind::Concurrent>(), target, ctx, indent, out);
    case T::Call: {
      const auto& c = k.get<ExprKind::Call>();
      // Tried first; a true result means the target has been dealt with, and the general call
      // writer runs only on false.
      if (emit_statement_lowered_typed_json_call_to_target(*c.callee, c.args, c.type_args, e.span, target, ctx,
                                                           indent, out))
        return;
      return emit_statement_lowered_call_to_target(*c.callee, c.args, e.span, target, ctx, indent, out);
    }
    case T::Member: {
      const auto& m = k.get<ExprKind::Member>();
      return member_line(*m.object, m.field, false);
    }
    case T::OptionalAccess: {
      const auto& m = k.get<ExprKind::OptionalAccess>();
      return member_line(*m.object, m.field, true);
    }
    case T::Index: {
      const auto& x = k.get<ExprKind::Index>();
      const std::vector<std::string> v = emit_statement_lowered_operands({x.object.get(), x.index.get()}, ctx, indent, out);
      return assign_line(target, "qrn_index(" + v[0] + ", " + v[1] + ", " + span + ")", indent, out);
    }
    case T::Try: return assign_line(target, "qrn_try(" + one(*k.get<ExprKind::Try>().value) + ", " + span + ")", indent, out);
    case T::Unary: {
      const auto& u = k.get<ExprKind::Unary>();
      return assign_line(target, emit_unary_from_py(u.op, one(*u.operand), e.span), indent, out);
    }
    case T::Binary: return lowered_binary(e, k.get<ExprKind::Binary>(), target, ctx, indent, out);
    case T::Range: {
      const auto& r = k.get<ExprKind::Range>();
      // The step is operand 2 only when there is one, so v[2] is read under the same test. An
      // inclusive range without a step gives `qrn_range(lo, hi, True, None, SPAN)`.
      std::vector<const syntax::Expr*> operands{r.lo.get(), r.hi.get()};
      if (r.step) operands.push_back(r.step->get());
      const std::vector<std::string> v = emit_statement_lowered_operands(operands, ctx, indent, out);
      return assign_line(target,
                         "qrn_range(" + v[0] + ", " + v[1] + (r.inclusive ? ", True, " : ", False, ") +
                             (r.step ? v[2] : std::string("None")) + ", " + span + ")",
                         indent, out);
    }
    case T::Pipe: {
      const auto& p = k.get<ExprKind::Pipe>();
      const auto* field = p.rhs.get_if<syntax::PipeRhs::Field>();
      const std::string lhs = one(*p.lhs);
      // The piped value gets a temporary even when its text is inline, so that it is evaluated
      // once, before the stage, however often the stage reads it.
      const std::string piped = ctx.fresh_temp("pipe_value");
      assign_line(piped, lhs, indent, out);
      // `field` is null when the stage is an expression, and that stage receives the temporary's
      // name. A field stage reads the member from the same temporary.
      if (!field)
        return emit_statement_lowered_pipe_stage_to_target(*p.lhs, *p.rhs.get<syntax::PipeRhs::Expr>().value, e.span,
                                                           piped, target, ctx, indent, out);
      decline_unwritten_method_read(ctx.text(field->value.span), field->value.span, ctx);
      return assign_line(target, "qrn_member(" + piped + ", " + field_texts(ctx, field->value) + ", " + span + ")",
                         indent, out);
    }
    case T::Lambda: return lowered_lambda(e, k.get<ExprKind::Lambda>(), target, ctx, indent, out);
    case T::RecordLiteral: return lowered_record(k.get<ExprKind::RecordLiteral>(), target, ctx, indent, out);
    case T::RecordUpdate: return lowered_record_update(e, k.get<ExprKind::RecordUpdate>(), target, ctx, indent, out);
    case T::Array: return lowered_array(k.get<ExprKind::Array>(), target, ctx, indent, out);
    case T::SetLiteral: {
      std::vector<const syntax::Expr*> operands;
      for (const syntax::Expr& el : k.get<ExprKind::SetLiteral>().value) operands.push_back(&el);
      const std::vector<std::string> v = emit_statement_lowered_operands(operands, ctx, indent, out);
      std::string items;
      for (size_t i = 0; i < v.size(); ++i) items += (i ? ", " : "") + v[i];
      return assign_line(target, "qrn_set_of([" + items + "], " + span + ")", indent, out);
    }
    case T::MapLiteral: return lowered_map(e, k.get<ExprKind::MapLiteral>(), target, ctx, indent, out);
    case T::Comprehension:
      return emit_statement_lowered_comprehension_to_target(e, k.get<ExprKind::Comprehension>(), target, ctx, indent,
                                                            out);
  }
}

}  // namespace quarn::emit_py
