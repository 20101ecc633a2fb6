// Native functions and the entry body: registration of the entry module's
// functions (generic ones as one specialisation per scalar type), their
// emission as `async fn`s over bare scalars, and the entry's statements.
#include <algorithm>
#include <charconv>

#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit::native {

using syntax::Stmt;
using syntax::StmtKind;

// Indexed by the enum's numeric value, like the tables in `suffix`, `put_boxed` and `mono_of`: a
// change to the order or members of `NativeTy` must be made in all of them.
std::string_view rust_type(NativeTy t) {
  static constexpr std::string_view names[] = {"i64", "f64", "bool", "String", "()"};
  return names[static_cast<size_t>(t)];
}

// These end up inside Rust function names, where `()` could not stand, so unit is spelt out.
std::string_view suffix(NativeTy t) {
  static constexpr std::string_view names[] = {"i64", "f64", "bool", "str", "unit"};
  return names[static_cast<size_t>(t)];
}

// `5i64` becomes `Value::Int(5i64)`. Unit text is still evaluated for its effects, its result
// dropped, and the block yields `Value::Unit`.
void put_boxed(std::string& out, NativeTy t, std::string_view text) {
  static constexpr std::string_view heads[] = {"Value::Int(", "Value::Float(", "Value::Bool(", "Value::str(",
                                               "{ let _ = "};
  static constexpr std::string_view tails[] = {")", ")", ")", ")", "; Value::Unit }"};
  put(out, heads[static_cast<size_t>(t)], text, tails[static_cast<size_t>(t)]);
}

std::string box_expr(NativeTy t, std::string_view text) {
  std::string out;
  put_boxed(out, t, text);
  return out;
}

// The stack buffer relies on a mangled name taking at most three bytes plus two for each byte of
// the name. `mangled_size` must agree exactly with what `mangle_into` writes, in both branches.
void put_mangled(std::string& out, std::string_view name) {
  // Short names, nearly all of them, are spelt on the stack and appended
  // without first filling the string's new bytes.
  char buf[3 + 2 * 32];
  if (name.size() <= 32) {
    mangle_into(buf, name);
    out.append(buf, mangled_size(name));
    return;
  }
  const size_t at = out.size();
  out.resize(at + mangled_size(name));
  mangle_into(out.data() + at, name);
}

void put_decimal(std::string& out, uint64_t n) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
  // out of room and its error code is not examined.
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// A string has no class of its own here: a native `String` local is confirmed by the boxed class.
hir::MonoTy mono_of(NativeTy t) {
  static constexpr hir::MonoTy classes[] = {hir::MonoTy::I64, hir::MonoTy::F64, hir::MonoTy::Bool, hir::MonoTy::Boxed,
                                            hir::MonoTy::Unit};
  return classes[static_cast<size_t>(t)];
}

hir::MonoTy confirm_class(const Repr& r) {
  switch (r.kind) {
    case LocalKind::Scalar: return mono_of(r.ty);
    case LocalKind::ByteHandle: return r.byte_class;
    default: return hir::MonoTy::Boxed;
  }
}

// Everything but a scalar crosses a native call as a boxed `Value`, arrays and byte handles
// included.
std::string_view rust_param_type(const Repr& r) { return r.kind == LocalKind::Scalar ? rust_type(r.ty) : "Value"; }

// Searches from the back so that an inner binding hides an outer one of the same name. The result
// points into `scope` and is lost once that vector grows.
const NativeLocal* find_local(const Scope& scope, std::string_view name) {
  for (auto it = scope.rbegin(); it != scope.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

// Text that cannot be found is an internal error rather than a refusal, so it does not lead to a
// boxed fallback.
std::string_view Ctx::text_of(diag::Span span) const {
  std::optional<std::string_view> t = text->get(span);
  if (!t) internal_error(std::string(LEXICAL_ATOM_MISSING));
  return *t;
}

void decline(std::string_view phrase, std::optional<diag::Span> span) {
  throw Stop{EmitError{EmitError::Kind::NativeDeclined, phrase, span}};
}

std::string span_lit(diag::Span span) { return span_text(span); }

// A name carrying type arguments is not scalar, so `Array<int>` yields nothing here and is left to
// `array_arg`.
std::optional<NativeTy> scalar_of_type(const syntax::Type& ty, const Ctx& ctx) {
  if (const auto* named = ty.kind.get_if<syntax::TypeKind::Named>()) {
    if (!named->args.empty()) return std::nullopt;
    const std::string_view n = ctx.text_of(named->name.span);
    if (n == "int") return NativeTy::I64;
    if (n == "float") return NativeTy::F64;
    if (n == "bool") return NativeTy::Bool;
    if (n == "string") return NativeTy::Str;
    return std::nullopt;
  }
  // Asks for the text directly because `text_of` treats absent text as an internal error; here
  // absence just moves on to the next test.
  if (ctx.text->get(ty.span) == std::optional<std::string_view>("()")) return NativeTy::Unit;
  if (ty.kind.is<syntax::TypeKind::Unit>()) return NativeTy::Unit;
  return std::nullopt;
}

namespace {
// The file fills the high 32 bits and the start the low 32, so one comparison orders by file and
// then by position. File 2 at start 10 gives 8589934602.
uint64_t file_and_start(diag::Span span) { return uint64_t{span.file.value} << 32 | span.lo; }
}  // namespace

// The sort must be stable: rows with equal keys keep the unit's order, and `find` returns the
// first of them. Names are held as views, so their text must outlive the table.
TypedLocals::TypedLocals(const std::vector<hir::TypedLocal>& locals) {
  rows_.reserve(locals.size());
  for (const hir::TypedLocal& l : locals) rows_.push_back({file_and_start(l.span), l.span.hi, l.name, l.mono});
  // The unit lists its locals nearly in order: check before sorting.
  if (!std::is_sorted(rows_.begin(), rows_.end())) std::stable_sort(rows_.begin(), rows_.end());
}

// The key's class is a filler, since rows are compared by position, end and name only.
std::optional<hir::MonoTy> TypedLocals::find(std::string_view name, diag::Span span) const {
  const Row key{file_and_start(span), span.hi, name, hir::MonoTy::Boxed};
  // The first row not below the key. When the row of the last answer is
  // below the key, so is every row before it, and the search starts there,
  // in a short window when the key lies within it.
  auto first = rows_.begin(), last = rows_.end();
  // Asking for the same binding again, or for an earlier one, fails this test and searches the
  // whole table. The size check covers a hint left at the end by a lookup past the last row.
  if (hint_ < rows_.size() && rows_[hint_] < key) {
    first = rows_.begin() + static_cast<std::ptrdiff_t>(hint_);
    // With 100 rows and a hint of 20, the search covers rows 20 to 27 unless row 28 is still below
    // the key, in which case it covers 28 to 99. If row 28 is the answer, the short search returns
    // its own end, which is that row.
    const size_t window = std::min<size_t>(rows_.size() - hint_, 8);
    if (window < rows_.size() - hint_ && rows_[hint_ + window] < key) first += static_cast<std::ptrdiff_t>(window);
    else last = first + static_cast<std::ptrdiff_t>(window);
  }
  auto it = std::lower_bound(first, last, key);
  hint_ = static_cast<size_t>(it - rows_.begin());
  // `lower_bound` gives only the first row not below the key, so an exact match must still be
  // checked.
  if (it == rows_.end() || it->at != key.at || it->hi != key.hi || it->name != name) return std::nullopt;
  return it->mono;
}

// A local with no recorded class is refused as well, because an empty optional equals no class. No
// span is attached; an enclosing `spanned` supplies one.
void confirm_local(const Ctx& ctx, std::string_view name, diag::Span span, hir::MonoTy cls) {
  if (ctx.typed_locals->find(name, span) != cls) decline("a local the typed HIR did not confirm");
}

namespace {

// Two parameters precede the declared ones, the runtime context and the caller's span, and a third
// flag follows them in hybrid mode. Emitted calls must pass their arguments in this order.
void param_list(std::string& out, const NativeFn& f, bool hybrid) {
  out += "cx: RtCx, __call_span: Span";
  if (hybrid) out += ", __hybrid_outer_guard: bool";
  for (size_t i = 0; i < std::min(f.param_names.size(), f.param_reprs.size()); ++i)
{
    out += ", ";
    put_mangled(out, f.param_names[i]);
    put(out, ": ", rust_param_type(f.param_reprs[i]));
  }
}

// `Array<T>` with one argument: the argument.
const syntax::Type* array_arg(const syntax::Type& ty, const Ctx& ctx) {
  const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
  if (!named || named->args.size() != 1 || ctx.text_of(named->name.span) != "Array") return nullptr;
  return &named->args[0];
}

bool is_plain_name(const syntax::Type& ty, std::string_view name, const Ctx& ctx) {
  const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
  return named && named->args.empty() && ctx.text_of(named->name.span) == name;
}

// Unit elements are refused, and so are nested arrays, since an element type with arguments is not
// scalar.
std::optional<Repr> array_repr(const syntax::Type& elem, const Ctx& ctx) {
  std::optional<NativeTy> e = scalar_of_type(elem, ctx);
  if (!e || *e == NativeTy::Unit) return std::nullopt;
  return Repr{LocalKind::ArrayBoundary, *e};
}

// The type parameter is matched before the built-in names. With parameter `T` and `t` as F64, `T`
// is a float scalar, `Array<T>` a float array, `int` an i64 scalar and `Array<int>` an i64 array.
std::optional<Repr> generic_param_repr(const syntax::Type& ty, std::string_view tp, NativeTy t, const Ctx& ctx) {
  if (is_plain_name(ty, tp, ctx)) return Repr{LocalKind::Scalar, t};
  const syntax::Type* elem = array_arg(ty, ctx);
  if (elem && is_plain_name(*elem, tp, ctx) && t != NativeTy::Unit) return Repr{LocalKind::ArrayBoundary, t};
  if (std::optional<NativeTy> s = scalar_of_type(ty, ctx)) return Repr{LocalKind::Scalar, *s};
  if (elem) return array_repr(*elem, ctx);
  return std::nullopt;
}

// Tries each scalar type in place of the type parameter. A signature that does not fit drops that
// type alone, while a `decline` ends the whole registration. A function taking `Array<T>` and
// returning `T` gets four specialisations, as unit elements do not fit.
void register_generic(const syntax::FunctionDecl& f, Ctx& ctx) {
  if (f.type_params.size() > 1) decline("a multi-parameter generic function");
  for (const auto& bounds : f.type_param_bounds)
    if (!bounds.empty()) decline("a bounded generic function");
  // `emit_specialization` writes only the tail expression, so a body with statements must be
  // refused here.
  if (!f.body->stmts.empty()) decline("a generic function with statements");
  const std::string name(ctx.text_of(f.name.span));
  const std::string_view tp = ctx.text_of(f.type_params[0].span);
  bool any = false;
  for (NativeTy t : ALL_TYS) {
    NativeFn fn;
    bool ok = true;
    for (const syntax::Param& p : f.params) {
      if (p.default_) decline("a default parameter");
      if (p.variadic) decline("a variadic parameter");
      std::optional<Repr> r = generic_param_repr(p.ty, tp, t, ctx);
      if (!r) {
        ok = false;
        break;
      }
      fn.param_names.emplace_back(ctx.text_of(p.name.span));
      fn.param_defaults.push_back(nullptr);
      fn.param_reprs.push_back(*r);
    }
    if (!ok) continue;
    if (!f.return_type) decline("a function without a return-type annotation");
    if (is_plain_name(*f.return_type, tp, ctx)) {
      fn.ret = t;
    } else if (std::optional<NativeTy> s = scalar_of_type(*f.return_type, ctx)) {
      fn.ret = *s;
    } else {
      continue;
    }
    // The type suffix keeps the Rust names of one function's specialisations distinct, for
    // instance `__qrn_mono_i64` beside `__qrn_mono_str`.
    fn.rust_name = mangle(name) + "__qrn_mono_" + std::string(suffix(t));
    ctx.specializations[{name, {t}}] = std::move(fn);
    any = true;
  }
  if (!any) decline("a non-native generic function");
  // Set once at least one specialisation exists. The pointer leads into the syntax tree, which
  // must outlive its use through `ctx`.
  ctx.generic_templates[name] = &f;
}

// Only records the signature; no Rust text is written. The name is checked against plain and
// generic functions alike, so one of each kind cannot share it.
void register_fn(const syntax::FunctionDecl& f, Ctx& ctx) {
  const std::string name(ctx.text_of(f.name.span));
  if (ctx.functions.contains(name) || ctx.generic_templates.contains(name)) decline("a redeclared function");
  if (!f.type_params.empty()) return register_generic(f, ctx);
  NativeFn fn;
  for (const syntax::Param& p : f.params) {
    if (p.variadic) decline("a variadic parameter");
    std::optional<Repr> r;
    if (std::optional<NativeTy> s = scalar_of_type(p.ty, ctx)) {
      r = Repr{LocalKind::Scalar, *s};
    } else if (const syntax::Type* elem = array_arg(p.ty, ctx)) {
      r = array_repr(*elem, ctx);
    } else if (is_plain_name(p.ty, "ByteBuffer", ctx)) {
      r = Repr{LocalKind::ByteHandle, NativeTy::I64, hir::MonoTy::ByteBufferHandle};
    } else if (is_plain_name(p.ty, "Bytes", ctx)) {
      r = Repr{LocalKind::ByteHandle, NativeTy::I64, hir::MonoTy::BytesHandle};
    }
    if (!r) decline("a non-native parameter");
    fn.param_names.emplace_back(ctx.text_of(p.name.span));
    // Points at the default inside the syntax tree, or is null, keeping the three parameter lists
    // the same length.
    fn.param_defaults.push_back(p.default_ ? &*p.default_ : nullptr);
    fn.param_reprs.push_back(*r);
  }
  if (!f.return_type) decline("a function without a return-type annotation");
  // Narrower than the parameter rule: arrays and byte handles may be passed in but not returned.
  std::optional<NativeTy> ret = scalar_of_type(*f.return_type, ctx);
  if (!ret) decline("a non-scalar return type");
  fn.ret = *ret;
  fn.rust_name = mangle(name);
  ctx.functions.emplace(name, std::move(fn));
}

void emit_specialization(const syntax::FunctionDecl& f, const NativeFn& fn, Ctx& ctx) {
  const std::string_view tp = ctx.text_of(f.type_params[0].span);
  Scope scope;
  const size_t n = std::min(f.params.size(), fn.param_reprs.size());
  for (size_t i = 0; i < n; ++i) {
    const syntax::Param& p = f.params[i];
    const syntax::Type* elem = array_arg(p.ty, ctx);
    const bool generic = is_plain_name(p.ty, tp, ctx) || (elem && is_plain_name(*elem, tp, ctx));
    // All specialisations share one declaration, so its typed fact cannot name a single scalar. A
    // parameter that mentions the type parameter is therefore confirmed as boxed, whatever type it
    // is held as here.
    confirm_local(ctx, fn.param_names[i], p.name.span, generic ? hir::MonoTy::Boxed : confirm_class(fn.param_reprs[i]));
    scope.push_back({fn.param_names[i], fn.param_reprs[i], false});
  }
  if (!f.body->tail) decline("a generic function without a tail value");
  // Emitted to its own string before `ctx.items` is touched, so a refusal leaves no half-written
  // function there.
  Typed tail = emit_expr(**f.body->tail, ctx, scope);
  if (tail.ty != fn.ret) decline("a generic function tail whose type is not the return type");
  put(ctx.items, "/// Native scalar generic specialization (v5.4 monomorphized emit).\nasync fn ", fn.rust_name, "(");
  param_list(ctx.items, fn, false);
  // The guard needs a real name: Rust drops a value bound to plain `_` at once, whereas `_guard`
  // lives until the function returns.
  put(ctx.items, ") -> Result<", rust_type(fn.ret),
      ", RtError> {\n    let _guard = __native_enter_call(&cx, __call_span)?;\n    let _ = &cx;\n    Ok(", tail.text,
      ")\n}\n\n");
}

}  // namespace

// Needs the signature stored by `register_fn`. Parameters are confirmed and put in scope first,
// then statements extend that scope, and the tail is emitted last so it sees their locals.
void emit_fn(const syntax::FunctionDecl& f, Ctx& ctx) {
  auto found = ctx.functions.find(ctx.text_of(f.name.span));
  if (found == ctx.functions.end()) internal_error("a native function was emitted before it was registered");
  // Emission adds no function and removes none, so the entry stays put.
  const NativeFn& fn = found->second;
  ctx.in_function = true;
  ctx.function_span = f.name.span;
  Scope scope;
  const size_t n = std::min(f.params.size(), fn.param_reprs.size());
  for (size_t i = 0; i < n; ++i) {
    const syntax::Param& p = f.params[i];
    confirm_local(ctx, fn.param_names[i], p.name.span, confirm_class(fn.param_reprs[i]));
    // A record parameter became a candidate's only through its typed fact
    // for this very function and parameter: that fact confirmed it.
    scope.push_back({fn.param_names[i], fn.param_reprs[i], false});
  }
  // Written in place: a refusal discards the whole of the items (the unit's
  // attempt ends, or the hybrid stage clears them for the next function).
  std::string& out = ctx.items;
  put(out, "/// Native scalar function (v5.4 monomorphized emit).\nasync fn ", fn.rust_name, "(");
  param_list(out, fn, ctx.hybrid);
  // In hybrid mode a caller that already holds the guard passes true and no second one is taken.
  // The guard is then an `Option`, so that both branches have the same type.
  put(out, ") -> Result<", rust_type(fn.ret), ", RtError> {\n",
      ctx.hybrid ? "    let _guard = if __hybrid_outer_guard { None } else { Some(__native_enter_call(&cx, "
                   "__call_span)?) };\n"
                 : "    let _guard = __native_enter_call(&cx, __call_span)?;\n",
      "    let _ = &cx;\n");
  for (const Stmt& s : f.body->stmts) {
    if (s.kind.is<StmtKind::Return>()) decline("an early return", s.span);
    emit_stmt(s, ctx, scope, out, false);
  }
  if (f.body->tail) {
    out += "    Ok(";
    // The tail is written straight between `Ok(` and its closing parenthesis, and its type must
    // equal the declared return type because nothing converts it.
    if (emit_expr_to(out, **f.body->tail, ctx, scope) != fn.ret)
      decline("a function tail whose type is not the return type");
    out += ")\n}\n\n";
  } else if (fn.ret == NativeTy::Unit) {
    out += "    Ok(())\n}\n\n";
  } else {
    decline("a non-unit function with no tail value");
  }
  ctx.in_function = false;
}

// Function text gathers in `ctx.items`, while the returned string holds only the entry's own
// statements and value. All signatures are registered before a body is emitted, so a function may
// call one declared later.
std::string emit_entry(const syntax::Program& program, Ctx& ctx) {
  // 1. Imports: the names bound to the standard math namespace; any other
  // import declines where it stands in the body.
  for (const Stmt& s : program.items)
    if (const auto* im = s.kind.get_if<StmtKind::Import>())
      if (std::optional<std::string> alias = std_math_namespace_alias(im->value, ctx))
        if (std::find(ctx.math_aliases.begin(), ctx.math_aliases.end(), *alias) == ctx.math_aliases.end())
          ctx.math_aliases.push_back(std::move(*alias));
  // 2. Registration, in source order.
  std::vector<const syntax::FunctionDecl*> plain, generic;
  for (const Stmt& s : program.items) {
    const auto* f = s.kind.get_if<StmtKind::Function>();
    if (!f) continue;
    // Several refusals in registration carry no span; they take that of the function's statement.
    spanned(s.span, [&] { register_fn(f->value, ctx); });
    (f->value.type_params.empty() ? plain : generic).push_back(&f->value);
  }
  // 3. Emission: plain functions, then each generic's specialisations.
  for (const syntax::FunctionDecl* f : plain) emit_fn(*f, ctx);
  for (const syntax::FunctionDecl* f : generic) {
    const std::string name(ctx.text_of(f->name.span));
    // Going by `ALL_TYS` gives the output a fixed order and skips the types that registration
    // dropped.
    for (NativeTy t : ALL_TYS)
      if (auto it = ctx.specializations.find({name, {t}}); it != ctx.specializations.end())
        emit_specialization(*f, it->second, ctx);
  }
  // 4. The body: every other statement; a final expression is the value.
  std::vector<const Stmt*> stmts;
  for (const Stmt& s : program.items)
    if (!s.kind.is<StmtKind::Function>()) stmts.push_back(&s);
  const syntax::Expr* tail = nullptr;
  // Functions were filtered out above, so an expression still counts as final when only function
  // declarations follow it.
  if (!stmts.empty() && stmts.back()->kind.is<StmtKind::Expr>()) {
    tail = &stmts.back()->kind.get<StmtKind::Expr>().value;
    stmts.pop_back();
  }
  Scope scope;
  std::string body;
  for (const Stmt* s : stmts) emit_stmt(*s, ctx, scope, body, false);
  std::string value = "Value::Unit";
  // The entry returns a boxed `Value`, so the tail goes through the boxed boundary. Without a
  // final expression the result is `Ok(Value::Unit)`.
  if (tail) value = emit_boxed_boundary_expr(*tail, ctx, scope);
  put(body, "    Ok(", value, ")\n");
  return body;
}

}  // namespace quarn::emit::native
