// Native statements and assignments. Every line starts with four spaces
// whatever its depth; a nested body's declarations are dropped from the
// scope when it ends.
#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit::native {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

namespace {

// Drops the declarations made after it from the scope when it ends.
class ScopeMark {
 public:
  // Holds a reference to the scope, so it must not outlive it, and the scope may only grow by
  // appending while the mark is alive.
  explicit ScopeMark(Scope& scope) : scope_(scope), size_(scope.size()) {}
  // Runs on a decline's exception as well, so a body abandoned halfway leaves no stray locals
  // behind.
  ~ScopeMark() { scope_.erase(scope_.begin() + static_cast<std::ptrdiff_t>(size_), scope_.end()); }
  ScopeMark(const ScopeMark&) = delete;
  ScopeMark& operator=(const ScopeMark&) = delete;

 private:
  Scope& scope_;
  size_t size_;
};

// `if` statements start with `indent` ("    " or nothing, after `else`).
void emit_if_stmt(const Expr& e, Ctx& ctx, Scope& scope, std::string& out, bool in_loop, std::string_view indent);
// Declared ahead because blocks, their tails and `if` statements emit one another recursively.
void emit_stmt_block(const syntax::Block& b, Ctx& ctx, Scope& scope, std::string& out, bool in_loop);

// Emits a block's last expression where its value is not wanted. Blocks and `if`s take the
// statement path, which allows statements and loop control inside them; as a value,
// `emit_block_to` would decline a block that has statements.
void emit_discard_tail(const Expr& tail, Ctx& ctx, Scope& scope, std::string& out, bool in_loop) {
  if (const auto* b = tail.kind.get_if<ExprKind::Block>()) {
    out += "    ";
    emit_stmt_block(*b->value, ctx, scope, out, in_loop);
    out += "\n";
  } else if (tail.kind.is<ExprKind::If>()) {
    emit_if_stmt(tail, ctx, scope, out, in_loop, "    ");
  } else {
    out += "    let _ = ";
    emit_expr_to(out, tail, ctx, scope);
    out += ";\n";
  }
}

// The mark covers the tail too, because the tail may use locals declared by the statements before
// it.
void body_text(const syntax::Block& b, Ctx& ctx, Scope& scope, std::string& out, bool in_loop) {
  const ScopeMark mark(scope);
  for (const Stmt& s : b.stmts) emit_stmt(s, ctx, scope, out, in_loop);
  if (b.tail) emit_discard_tail(**b.tail, ctx, scope, out, in_loop);
}

// The checkpoint stands at the head of the body, so a `continue` in one iteration cannot skip the
// checkpoint of the next. It is awaited, so the generated function has to be async unless
// `skip_loop_checkpoint` is set.
void emit_loop_body(const syntax::Block& b, Ctx& ctx, Scope& scope, std::string& out) {
  out += ctx.skip_loop_checkpoint ? "{ " : "{ checkpoint().await; ";
  body_text(b, ctx, scope, out, true);
  out += "}";
}

void emit_stmt_block(const syntax::Block& b, Ctx& ctx, Scope& scope, std::string& out, bool in_loop) {
  out += "{ ";
  body_text(b, ctx, scope, out, in_loop);
  out += "}";
}

// Each path ends the whole chain with one newline. An `else if` recurses with an empty indent, so
// the chain stays on one line: `    if c { ... } else if d { ... }`.
void emit_if_stmt(const Expr& e, Ctx& ctx, Scope& scope, std::string& out, bool in_loop, std::string_view indent) {
  const auto& i = e.kind.get<ExprKind::If>();
  put(out, indent, "if ");
  // The condition's text is already in `out` when its type is tested. A decline leaves that
  // partial text behind, so whoever catches it must discard or cut back the output.
  if (emit_expr_to(out, *i.cond, ctx, scope) != NativeTy::Bool) decline("a non-bool if condition", i.cond->span);
  out += " ";
  emit_stmt_block(*i.then_block, ctx, scope, out, in_loop);
  if (!i.else_branch) {
    out += "\n";
    return;
  }
  const Expr& other = **i.else_branch;
  out += " else ";
  if (const auto* b = other.kind.get_if<ExprKind::Block>()) {
    emit_stmt_block(*b->value, ctx, scope, out, in_loop);
    out += "\n";
  } else if (other.kind.is<ExprKind::If>()) {
    emit_if_stmt(other, ctx, scope, out, in_loop, "");
  } else {
    // Rust demands a block after `else`, so a bare expression is wrapped in one and its value
    // dropped.
    out += "{ let _ = ";
    emit_expr_to(out, other, ctx, scope);
    out += "; }\n";
  }
}


// Tries the forms in a fixed order: byte handle, array local, native scalar, boxed scalar. In the
// forms written here the name enters the scope only after its value is emitted, so an initializer
// cannot refer to the binding it initializes.
void emit_let(const Stmt& s, const StmtKind::Let& l, Ctx& ctx, Scope& scope, std::string& out) {
  using PK = syntax::PatternKind;
  const syntax::Ident* name = nullptr;
  if (const auto* b = l.pattern.kind.get_if<PK::Binding>()) name = &b->value;
  else if (const auto* t = l.pattern.kind.get_if<PK::Typed>()) name = &t->name;
  if (!name) decline("a non-simple let binding", s.span);
  const std::string_view n = ctx.text_of(name->span);
  // The scope is one list that also holds the locals of enclosing blocks, so a name that would
  // shadow an outer local is declined as well.
  if (find_local(scope, n)) decline("a same-scope redeclaration", s.span);
  // The typed unit's class of the binding, looked up once for both uses.
  const std::optional<hir::MonoTy> typed = ctx.typed_locals->find(n, name->span);
  // A handle the typed unit holds as bytes or a byte buffer stays boxed.
  if (typed == hir::MonoTy::BytesHandle || typed == hir::MonoTy::ByteBufferHandle) {
    // The value is rendered to a separate string first, so a decline here has added nothing to
    // `out`.
    const std::string v = spanned(s.span, [&] { return emit_boxed_boundary_expr(l.value, ctx, scope); });
    put(out, "    let ", l.mutable_ ? "mut " : "", mangle(n), " = ", v, ";\n");
    // The I64 is a filler for byte handles: `emit_byte_call` goes by the kind and the byte class,
    // not by this type.
    scope.push_back({n, Repr{LocalKind::ByteHandle, NativeTy::I64, *typed}, l.mutable_});
    return;
  }
  // True means the array path has dealt with the whole statement, so nothing more may be emitted
  // for it.
  if (emit_array_local(s, l, *name, ctx, scope, out)) return;
  // The native value written in place; when native emission declines, the
  // text is cut back and the boxed boundary local takes its place.
  const size_t at = out.size();
  put(out, "    let ", l.mutable_ ? "mut " : "");
  put_mangled(out, n);
  out += " = ";
  NativeTy ty;
  try {
    ty = emit_expr_to(out, l.value, ctx, scope);
  } catch (const Stop& stop) {
    // Only a native decline leads to the boxed form; another kind of stop must travel on to the
    // caller unchanged.
    if (!is_native_decline(stop)) throw;
    // Cuts back to before `    let `, not just before the value, since the boxed path writes the
    // whole statement itself.
    out.resize(at);
    return emit_boxed_let(s, l, *name, ctx, scope, out);
  }
  // Stands outside the try block, so a disagreement with the typed unit declines the enclosing
  // code instead of falling back to a boxed local.
  if (typed != mono_of(ty)) decline("a local the typed HIR did not confirm", s.span);
  out += ";\n";
  scope.push_back({n, Repr{LocalKind::Scalar, ty}, l.mutable_});
}

// Builds a boxed range and turns it into items with value-core calls. For bounds `lo` and `hi`,
// exclusive and without a step, the text is `for_items(&(make_range(Value::Int(lo),
// Value::Int(hi), false, None, s)?), f)?`, where `s` is the range's span and `f` the span of the
// whole `for`.
std::string range_items(const Expr& iter, const ExprKind::Range& r, Ctx& ctx, const Scope& scope,
                        const std::string& for_span) {
  Typed lo = emit_expr(*r.lo, ctx, scope);
  if (lo.ty != NativeTy::I64) decline("a non-int native range lower bound", r.lo->span);
  Typed hi = emit_expr(*r.hi, ctx, scope);
  if (hi.ty != NativeTy::I64) decline("a non-int native range upper bound", r.hi->span);
  std::string step = "None";
  if (r.step) {
    Typed st = emit_expr(**r.step, ctx, scope);
    if (st.ty != NativeTy::I64) decline("a non-int native range step", (*r.step)->span);
    step = "Some(Value::Int(" + st.text + "))";
  }
  return "for_items(&(make_range(Value::Int(" + lo.text + "), Value::Int(" + hi.text + "), " +
         (r.inclusive ? "true" : "false") + ", " + step + ", " + span_lit(iter.span) + ")?), " + for_span + ")?";
}

// The iterable is emitted before the loop variable enters the scope, so it cannot see that
// variable. Ranges, array locals and array literals are accepted; other iterables decline.
void emit_for_stmt(const Expr& e, Ctx& ctx, Scope& scope, std::string& out) {
  const auto& f = e.kind.get<ExprKind::For>();
  const std::string at = span_lit(e.span);
  std::string items;
  // I64 is the element type of a range; the two array branches replace it with their own.
  NativeTy elem = NativeTy::I64;
  if (const auto* r = f.iter->kind.get_if<ExprKind::Range>()) {
    items = range_items(*f.iter, *r, ctx, scope, at);
  } else if (f.iter->kind.is<ExprKind::Ident>()) {
    const NativeLocal* a = find_local(scope, ctx.text_of(f.iter->span));
    if (!a || a->repr.kind != LocalKind::ArrayBoundary) decline("a native `for` over a non-array binding", f.iter->span);
    items = "for_items(&" + mangle(a->name) + ", " + at + ")?";
    elem = a->repr.ty;
  } else if (f.iter->kind.is<ExprKind::Array>()) {
    auto [array, t] = emit_boxed_scalar_array_inferred(*f.iter, ctx, scope);
    items = "for_items(&(" + array + "), " + at + ")?";
    elem = t;
  } else {
    decline("a native `for` over a non-scalar iterable", f.iter->span);
  }
  // Limits the loop variable to this statement. The body sets its own mark inside this one for the
  // locals it declares.
  const ScopeMark mark(scope);
  using PK = syntax::PatternKind;
  const syntax::Ident* name = nullptr;
  if (const auto* b = f.pattern.kind.get_if<PK::Binding>()) name = &b->value;
  else if (const auto* t = f.pattern.kind.get_if<PK::Typed>()) name = &t->name;
  else if (!f.pattern.kind.is<PK::Wildcard>()) decline("a non-simple native `for` pattern", f.pattern.span);
  // Used for a wildcard pattern: the item is still taken from the iterator but not unboxed.
  std::string bind = "let _ = __native_item; ";
  if (name) {
    const std::string_view n = ctx.text_of(name->span);
    if (find_local(scope, n)) decline("a loop binding redeclaration", f.pattern.span);
    spanned(f.pattern.span, [&] { confirm_local(ctx, n, name->span, mono_of(elem)); });
    // Indexed by the numeric value of `elem`, so the order must follow the enumerators of
    // `NativeTy`. Unit has no entry here and must be refused before the lookup below.
    static constexpr std::string_view leaves[] = {"native_unbox_int", "native_unbox_float", "native_unbox_bool",
                                                  "native_unbox_string"};
    if (elem == NativeTy::Unit) decline("a non-unboxable native `for` loop element", f.pattern.span);
    // Entered as immutable, so `emit_assign` declines an assignment to the loop variable.
    scope.push_back({n, Repr{LocalKind::Scalar, elem}, false});
    // The unboxing leaves borrow the element they read.
    bind = cat("let ", mangle(n), " = ", leaves[static_cast<size_t>(elem)], "(&__native_item, ", at, ")?; ");
  }
  // The unboxing sits in an outer block and the body in an inner one: `for __native_item in items
  // { let x = ...; { checkpoint().await; ... } }`. The item is therefore unboxed before the
  // checkpoint.
  put(out, "    for __native_item in ", items, " { ", bind);
  emit_loop_body(*f.body, ctx, scope, out);
  out += " }\n";
}

}  // namespace

// Appends one statement to `out` and may add a local to `scope`. `in_loop` tells whether `break`
// and `continue` are allowed here; `emit_loop_body` sets it and nested blocks and `if`s pass it
// on.
void emit_stmt(const Stmt& s, Ctx& ctx, Scope& scope, std::string& out, bool in_loop) {
  using Tag = StmtKind::Tag;
  switch (s.kind.tag()) {
    case Tag::Import:
      // The entry has entered the name already; calls resolve it.
      if (!std_math_namespace_alias(s.kind.get<StmtKind::Import>().value, ctx)) decline("an unsupported import", s.span);
      return;
    case Tag::Let: return emit_let(s, s.kind.get<StmtKind::Let>(), ctx, scope, out);
    case Tag::Assign: return emit_assign(s.kind.get<StmtKind::Assign>(), s.span, ctx, scope, out);
    case Tag::While: {
      const auto& w = s.kind.get<StmtKind::While>();
      out += "    while ";
      if (emit_expr_to(out, w.cond, ctx, scope) != NativeTy::Bool) decline("a non-bool while condition", w.cond.span);
      out += " ";
      emit_loop_body(*w.body, ctx, scope, out);
      out += "\n";
      return;
    }
    case Tag::Break:
    case Tag::Continue: {
      // Both forms are screened for a label, then a value, then the enclosing loop, so what
      // reaches the output is a plain Rust `break` or `continue`.
      const bool is_break = s.kind.is<StmtKind::Break>();
      const bool labeled = is_break ? s.kind.get<StmtKind::Break>().label.has_value()
                                    : s.kind.get<StmtKind::Continue>().label.has_value();
      if (labeled) decline("a labeled break/continue", s.span);
      if (is_break && s.kind.get<StmtKind::Break>().value) decline("a break with a value", s.span);
      if (!in_loop) decline("loop control outside a loop", s.span);
      out += is_break ? "    break;\n" : "    continue;\n";
      return;
    }
    case Tag::Expr: {
      const Expr& e = s.kind.get<StmtKind::Expr>().value;
      if (e.kind.is<ExprKind::For>()) {
        emit_for_stmt(e, ctx, scope, out);
      } else if (const auto* b = e.kind.get_if<ExprKind::Block>()) {
        out += "    ";
        emit_stmt_block(*b->value, ctx, scope, out, in_loop);
        out += "\n";
      } else if (e.kind.is<ExprKind::If>()) {
        emit_if_stmt(e, ctx, scope, out, in_loop, "    ");
      } else {
        // `let _ =` drops the value at once and accepts an expression of whatever type.
        out += "    let _ = ";
        emit_expr_to(out, e, ctx, scope);
        out += ";\n";
      }
      return;
    }
    default: decline("an unsupported statement", s.span);
  }
}

// The scope is const here, so a block used as a value cannot declare locals, which is why
// statements are refused. An empty block has the value `()`.
NativeTy emit_block_to(std::string& out, const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  if (!b.stmts.empty()) decline("a block expression with statements");
  if (b.tail) return emit_expr_to(out, **b.tail, ctx, scope);
  out += "()";
  return NativeTy::Unit;
}

Typed emit_block(const syntax::Block& b, Ctx& ctx, const Scope& scope) {
  Typed t{{}, NativeTy::Unit};
  t.ty = emit_block_to(t.text, b, ctx, scope);
  return t;
}

void emit_assign(const StmtKind::Assign& a, diag::Span stmt_span, Ctx& ctx, const Scope& scope, std::string& out) {
  using syntax::AssignOp;
  static constexpr std::pair<AssignOp, syntax::BinaryOp> compound[] = {
      {AssignOp::Add, syntax::BinaryOp::Add}, {AssignOp::Sub, syntax::BinaryOp::Sub},
      {AssignOp::Mul, syntax::BinaryOp::Mul}, {AssignOp::Div, syntax::BinaryOp::Div},
      {AssignOp::Rem, syntax::BinaryOp::Rem}};
  // Stays empty for plain `=` and for an operator outside the table; each path below tests for `=`
  // first and treats an empty `op` after that as a decline.
  std::optional<syntax::BinaryOp> op;
  for (const auto& [assign, binary] : compound)
    if (assign == a.op) op = binary;
  if (a.target.kind.is<ExprKind::Ident>()) {
    const NativeLocal* l = find_local(scope, ctx.text_of(a.target.span));
    if (!l) decline("an assignment to a non-scalar binding", a.target.span);
    if (!l->mutable_) decline("an assignment to an immutable binding", a.target.span);
    // Rebinding a whole array or byte handle is declined; arrays can be changed by index further
    // down.
    if (l->repr.kind != LocalKind::Scalar) decline("an assignment to an array-boundary local", a.target.span);
    out += "    ";
    put_mangled(out, l->name);
    out += " = ";
    if (a.op == AssignOp::Assign) {
      if (emit_expr_to(out, a.value, ctx, scope) != l->repr.ty)
        decline("an assignment whose value type differs", a.value.span);
    } else if (op) {
      // `x op= v` is `x = x op v`, the target's type choosing the form.
      const std::optional<BinaryForm> form = binary_form(*op, l->repr.ty);
      if (!form) {
        // The value is emitted although the statement will be declined: if something inside the
        // value declines, that reason is raised instead of the general one.
        emit_expr_to(out, a.value, ctx, scope);
        decline("an unsupported binary operation");
      }
      // `head` fills this buffer and returns the length written, so no terminator is needed but
      // HEAD_MAX must bound the longest form.
      char head[BinaryForm::HEAD_MAX];
      out.append(head, form->head(head));
      // The form wraps its operands in three pieces, giving `x = <head>x<mid>v<tail>;`. The tail
      // takes the span of the statement, so a fault points at the whole assignment.
      put_mangled(out, l->name);
      form->put_mid(out);
      if (emit_expr_to(out, a.value, ctx, scope) != l->repr.ty) decline("an unsupported binary operation");
      form->put_tail(out, stmt_span);
    } else {
      emit_expr_to(out, a.value, ctx, scope);
      decline("a `?\?=` assignment", a.target.span);
    }
    out += ";\n";
    return;
  }
  const auto* x = a.target.kind.get_if<ExprKind::Index>();
  if (!x) decline("a non-identifier assignment target", a.target.span);
  if (!x->object->kind.is<ExprKind::Ident>()) decline("an index assignment to a non-local array", x->object->span);
  const NativeLocal* l = find_local(scope, ctx.text_of(x->object->span));
  if (!l) decline("an index assignment to a non-array binding", x->object->span);
  if (!l->mutable_) decline("an index assignment to an immutable array", a.target.span);
  if (l->repr.kind != LocalKind::ArrayBoundary) decline("an index assignment to a non-array binding", x->object->span);
  Typed i = emit_expr(*x->index, ctx, scope);
  if (i.ty != NativeTy::I64) decline("a non-int array index assignment", x->index->span);
  Typed v = emit_expr(a.value, ctx, scope);
  if (v.ty != l->repr.ty) decline("an array assignment whose value type differs", a.value.span);
  const std::string at = span_lit(stmt_span);
  // `index_slot` and its `?` come before the value's text, so a bad index faults before the value
  // is evaluated. The store is reached through a clone of the local's handle, and the braces keep
  // the `__nia_` names from leaking into later statements.
  const std::string head = "    { let __nia_base = " + mangle(l->name) + ".clone(); let __nia_i = " + i.text +
                           "; let __nia_idx = Value::Int(__nia_i); let (__nia_store, __nia_k) = "
                           "index_slot(&__nia_base, &__nia_idx, " +
                           at + ")?; ";
  if (a.op == AssignOp::Assign) {
    // The value gets its own `let` before `borrow_mut`. Evaluated inside the store, an expression
    // reading the same array, as in `a[0] = a[1]`, could meet the live mutable borrow and panic.
    out += head + "let __nia_v = " + v.text + "; __nia_store.borrow_mut()[__nia_k] = " +
           box_expr(l->repr.ty, "__nia_v") + "; }\n";
  } else if (op) {
    // The old element is cloned, which ends the shared borrow at that `let`, and it is read before
    // the right side runs, as `x = x op v` requires. Unlike the scalar case, the operation goes
    // through the boxed `binary_value`. Its result is held in `__nia_new`, so a fault returns
    // before the array is changed. For `a[i] += v` the operator text is `BinaryOp::Add`.
    out += head + "let __nia_cur = __nia_store.borrow()[__nia_k].clone(); let __nia_v = " + v.text +
           "; let __nia_rhs = " + box_expr(l->repr.ty, "__nia_v") + "; let __nia_new = binary_value(BinaryOp::" +
           std::string(syntax::variant_name(*op)) + ", __nia_cur, __nia_rhs, " + at +
           ")?; __nia_store.borrow_mut()[__nia_k] = __nia_new; }\n";
  } else {
    decline("a `?\?=` array assignment", a.target.span);
  }
}

}  // namespace quarn::emit::native
