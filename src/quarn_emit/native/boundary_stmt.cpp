// The statements that hold boxed boundary values: array locals built from a
// literal of native scalars, and immutable locals whose value native code
// cannot compute on scalars.
#include "quarn_emit/native/boundary.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit::native {

namespace {

// The element type of a declared `Array<T>` with a scalar T other than `()`.
std::optional<NativeTy> array_local_element(const syntax::StmtKind::Let& l, const Ctx& ctx) {
  const syntax::Type* ty = nullptr;
  if (const auto* t = l.pattern.kind.get_if<syntax::PatternKind::Typed>()) ty = &t->ty;
  else if (l.ty) ty = &*l.ty;
  const auto* named = ty ? ty->kind.get_if<syntax::TypeKind::Named>() : nullptr;
  if (!named || named->args.size() != 1 || ctx.text_of(named->name.span) != "Array") return std::nullopt;
  std::optional<NativeTy> elem = scalar_of_type(named->args[0], ctx);
  if (!elem || *elem == NativeTy::Unit) return std::nullopt;
  return elem;
}

}  // namespace

bool emit_array_local(const syntax::Stmt& s, const syntax::StmtKind::Let& l, const syntax::Ident& name, Ctx& ctx,
                      Scope& scope, std::string& out) {
  const std::optional<NativeTy> elem = array_local_element(l, ctx);
  if (!elem) return false;
  const std::string_view n = ctx.text_of(name.span);
  const std::string array = emit_boxed_scalar_array(l.value, *elem, ctx, scope);
  spanned(s.span, [&] { confirm_local(ctx, n, name.span, hir::MonoTy::Boxed); });
  // No `mut`: an element write changes the shared store, not the binding.
  out += "    let " + mangle(n) + " = " + array + ";\n";
  scope.push_back({n, Repr{LocalKind::ArrayBoundary, *elem}, l.mutable_});
  return true;
}

void emit_boxed_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, const syntax::Ident& name, Ctx& ctx,
                    Scope& scope, std::string& out) {
  if (l.mutable_) decline("a mutable boxed boundary local", s.span);
  const std::string_view n = ctx.text_of(name.span);
  const std::string value = spanned(s.span, [&] { return emit_boxed_boundary_expr(l.value, ctx, scope); });
  spanned(s.span, [&] { confirm_local(ctx, n, name.span, hir::MonoTy::Boxed); });
  out += "    let " + mangle(n) + " = " + value + ";\n";
  scope.push_back({n, Repr{LocalKind::BoxedBoundary}, false});
}

}  // namespace quarn::emit::native
