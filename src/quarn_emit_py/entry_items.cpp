// The entry module's items as the body of `run`: its module-level bindings
// become Python globals assigned through the program's global dictionary,
// its other statements run in source order, and the value of a final
// expression is kept for the trace line.
#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

// A `let` or `const` of one name: the value assigned to the global, then
// the binding registered.
void simple_binding(std::string name, bool mutable_, const syntax::Expr& value, const syntax::Type* declared,
                    Ctx& ctx, PyOut& body) {
  const std::string py = mangle(name);
  const std::string target = "globals()[" + py_string(py) + "]";
  if (!emit_expr_to_target_if_needed(value, target, ctx, 8, body))
    write_global_assignment(body, py, name, [&] { emit_expr(value, ctx, body); });
  ctx.register_value_binding(name, mutable_, value, declared, std::nullopt);
  ctx.set_binding_py_name(name, py);
}

void let_item(const StmtKind::Let& let, Ctx& ctx, PyOut& body) {
  const syntax::Pattern& p = let.pattern;
  const syntax::Type* declared = let.ty ? &*let.ty : nullptr;
  if (const auto* typed = p.kind.get_if<syntax::PatternKind::Typed>(); typed && !declared) declared = &typed->ty;
  if (p.kind.is<syntax::PatternKind::Binding>() || p.kind.is<syntax::PatternKind::Typed>())
    return simple_binding(ctx.binding_name(p), let.mutable_, let.value, declared, ctx, body);
  if (let.mutable_) unsupported("mutable destructuring let", p.span);
  not_built_yet("destructuring `let`", p.span);
}

// The last item's value, written to `__qrn_value`, a local of `run`.
void trace_item(const syntax::Expr& e, Ctx& ctx, PyOut& body) {
  if (emit_expr_to_target_if_needed(e, "__qrn_value", ctx, 8, body)) return;
  body.indent(8);
  body.plain("__qrn_value = ");
  emit_expr(e, ctx, body);
  body.plain("\n");
}

}  // namespace

EntryBody emit_entry_items(const syntax::Program& entry, Ctx& ctx, PyOut& body) {
  EntryBody out;
  body.indent(8);
  body.plain("__qrn_methods.clear()\n");
  const size_t n = entry.items.size();
  for (size_t i = 0; i < n; ++i) {
    const syntax::Stmt& item = entry.items[i];
    const syntax::Stmt& s = item.kind.is<StmtKind::Export>() ? *item.kind.get<StmtKind::Export>().value : item;
    if (stmt_has_bare_return(s)) unsupported("return outside a function", item.span);
    using T = StmtKind::Tag;
    switch (s.kind.tag()) {
      case T::Let: let_item(s.kind.get<StmtKind::Let>(), ctx, body); break;
      case T::Const: {
        const auto& c = s.kind.get<StmtKind::Const>();
        simple_binding(std::string(ctx.text(c.name.span)), false, c.value, nullptr, ctx, body);
        break;
      }
      case T::Function: not_built_yet("functions", s.span);
      case T::Import: not_built_yet("imports", s.span);
      // Declarations whose Python forms (classes, constructors, method
      // registrations) come with a later build: a program that declares one
      // would otherwise reach it through names the program text lacks.
      case T::Record: not_built_yet("record declarations", s.span);
      case T::Enum: not_built_yet("enum declarations", s.span);
      case T::Newtype: not_built_yet("newtype declarations", s.span);
      case T::Impl: not_built_yet("`impl` blocks", s.span);
      case T::TypeAlias:
      case T::Protocol: break;
      case T::Expr: {
        const syntax::Expr& e = s.kind.get<StmtKind::Expr>().value;
        if (i + 1 == n && should_trace_final_expr(e, ctx)) {
          trace_item(e, ctx, body);
          out.traced = true;
          break;
        }
        emit_stmt(s, ctx, 8, body);
        break;
      }
      default: emit_stmt(s, ctx, 8, body);
    }
  }
  return out;
}

}  // namespace quarn::emit_py
