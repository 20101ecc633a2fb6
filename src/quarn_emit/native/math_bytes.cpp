// Calls native code makes without a native function: the float members of
// `Math` become inline Rust float expressions, and the methods of `Bytes`
// and `ByteBuffer` locals call the value core's checked byte leaves, which
// fault with the boxed engine's messages. Arguments are evaluated once, in
// source order, into temporaries; the rendered text takes them in parameter
// order.
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"

namespace quarn::emit::native {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

namespace {

// Nothing here checks `result` against the Rust type that `text` yields, so the two must agree in
// the table: the caller goes on to use `result` as the expression's type.
struct MathRow {
  std::string_view member;
  std::string_view params;  // "x" or "a b"
  std::string_view text;    // empty: refused, the answer being a `Result`
  NativeTy result;
};

// The same .def is included a second time for BYTES with other macros set, so the rows of the
// other table have to expand to nothing in each inclusion.
constexpr MathRow MATH[] = {
#define QUARN_NATIVE_MATH(kind, member, params, text, result) {member, params, text, NativeTy::result},
#define QUARN_NATIVE_MATH_REFUSED(kind, member) {member, "", "", NativeTy::Unit},
#include "quarn_emit/native/math_bytes.def"
};

// How a call with arguments is wrapped: Value lets the leaf's result be the value of the block,
// while Effect and Copy discard it and end the block in `()`. Copy also takes its first argument
// as a buffer instead of an integer.
enum class ByteForm : uint8_t { Value, Effect, Copy };

struct ByteRow {
  hir::MonoTy receiver;
  std::string_view method;
  size_t arity;
  std::string_view leaf;
  NativeTy result;
  ByteForm form;
};

// Parameters are separated by exactly one space, so "a b c" has two spaces and counts as 3. A
// doubled or trailing space would count as one more parameter.
constexpr size_t count_params(std::string_view params) {
  if (params.empty()) return 0;
  size_t n = 1;
  for (char c : params) n += c == ' ';
  return n;
}

constexpr ByteRow BYTES[] = {
#define QUARN_NATIVE_BYTE(kind, receiver, method, params, leaf, result, form) \
  {hir::MonoTy::receiver, method, count_params(params), leaf, NativeTy::result, ByteForm::form},
#include "quarn_emit/native/math_bytes.def"
};

// `text` with each "{}" replaced by the next of `args`.
std::string fill(std::string_view text, const std::vector<std::string>& args) {
  // Inserted text is not scanned again, so braces inside an argument are harmless. With arguments
  // `p` and `q`, "{}.max({})" becomes "p.max(q)"; a "{}" met after the arguments run out is copied
  // as it stands.
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The names come out in table order, which is the order `fill` consumes the temporaries in.
// Without a further space `find` gives npos, `substr` takes the whole rest and the loop ends.
std::vector<std::string> split_params(std::string_view params) {
  std::vector<std::string> out;
  while (!params.empty()) {
    const size_t sp = params.find(' ');
    out.emplace_back(params.substr(0, sp));
    params = sp == std::string_view::npos ? std::string_view{} : params.substr(sp + 1);
  }
  return out;
}

const Expr& arg_value(const CallArg& a) {
  if (const auto* n = a.get_if<CallArg::Named>()) return n->value;
  if (const auto* s = a.get_if<CallArg::Spread>()) return s->value;
  return a.get<CallArg::Positional>().value;
}

// Binds the arguments of a Math call to the parameters `names`: the prelude
// and one temporary per parameter, in parameter order.
std::pair<std::string, std::vector<std::string>> bind_math_args(const syntax::List<CallArg>& args,
                                                                const std::vector<std::string>& names, Ctx& ctx,
                                                                const Scope& scope) {
  // An empty string in `slots` means that the parameter has no argument yet; the duplicate test
  // and the final pass both rely on that.
  if (args.size() != names.size()) decline("a Math call with a mismatched argument count");
  std::vector<std::string> slots(names.size());
  std::string prelude;
  size_t next = 0;
  bool named_seen = false;
  // Walking the arguments as written keeps evaluation in source order, while `slots` sorts the
  // temporaries by parameter. For names `a b` and the call `(b: x, a: y)`, the prelude binds x to
  // `__math_arg_0` and then y to `__math_arg_1`, and the slots become `__math_arg_1`,
  // `__math_arg_0`.
  for (size_t k = 0; k < args.size(); ++k) {
    const CallArg& a = args[k];
    size_t slot = 0;
    if (a.is<CallArg::Spread>()) decline("a spread Math argument", a.get<CallArg::Spread>().value.span);
    if (const auto* n = a.get_if<CallArg::Named>()) {
      named_seen = true;
      const std::string_view name = ctx.text_of(n->name.span);
      slot = names.size();
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) slot = i;
      if (slot == names.size()) decline("a named Math argument with no parameter", n->name.span);
      if (!slots[slot].empty()) decline("a Math argument supplied twice", n->name.span);
    } else {
      const Expr& v = a.get<CallArg::Positional>().value;
      if (named_seen || next >= names.size()) decline("a positional Math argument after a named argument", v.span);
      slot = next++;
    }
    const Expr& value = arg_value(a);
    Typed v = emit_expr(value, ctx, scope);
    // Integers are not widened here: an argument must already be a float or the call is declined.
    if (v.ty != NativeTy::F64) decline("a non-float Math argument", value.span);
    // The number is the argument's source position. A nested Math call reuses the same names, but
    // inside its own braces, so it cannot disturb the outer temporaries.
    slots[slot] = "__math_arg_" + std::to_string(k);
    // Appended piece by piece: a nested call's text is copied once here.
    prelude.append("let ").append(slots[slot]).append(" = ").append(v.text).append("; ");
  }
  // Equal counts and no duplicates already imply that every slot is filled; this pass guards that
  // before an empty name could reach the rendered text.
  for (const std::string& s : slots)
    if (s.empty()) decline("a Math call with a mismatched argument count");
  return {std::move(prelude), std::move(slots)};
}

// The braces confine the temporaries and make the whole thing one expression, usable inside a
// larger one. A member without parameters has no prelude and stays bare. The 4 extra bytes are the
// two braces with their spaces.
Typed lower_math_block(std::string prelude, const std::string& text, NativeTy ty) {
  if (prelude.empty()) return {text, ty};
  std::string out;
  out.reserve(prelude.size() + text.size() + 4);
  out.append("{ ").append(prelude).append(text).append(" }");
  return {std::move(out), ty};
}

// The prelude binding each int argument of a byte call to "__byte_arg_{n}",
// numbered from `first`.
std::string bind_byte_args(const syntax::List<CallArg>& args, size_t first, Ctx& ctx, const Scope& scope,
                           std::vector<std::string>& temps) {
  std::string prelude;
  for (size_t n = first; n < args.size(); ++n) {
    // The caller has already established that each argument is positional, which this `get`
    // depends on.
    const Expr& value = args[n].get<CallArg::Positional>().value;
    Typed v = emit_expr(value, ctx, scope);
    if (v.ty != NativeTy::I64) decline("a non-integer byte leaf argument", value.span);
    // Numbered by argument position, so with `first` at 1 the first temporary is `__byte_arg_1`.
    // Since the arguments are positional, `temps` is in parameter order too.
    temps.push_back("__byte_arg_" + std::to_string(n));
    prelude.append("let ").append(temps.back()).append(": i64 = ").append(v.text).append("; ");
  }
  return prelude;
}

// The `__byte_source` binding of `copy`: another `ByteBuffer` local.
std::string copy_source(const Expr& source, const Ctx& ctx, const Scope& scope) {
  // Just a plain local name is accepted, since the binding is built from the local's own entry and
  // not from an emitted expression.
  if (!source.kind.is<ExprKind::Ident>()) decline("a non-direct ByteBuffer copy source", source.span);
  const NativeLocal* l = find_local(scope, ctx.text_of(source.span));
  if (!l) decline("an unknown ByteBuffer copy source", source.span);
  if (l->repr.kind != LocalKind::ByteHandle || l->repr.byte_class != hir::MonoTy::ByteBufferHandle)
    decline("a non-ByteBuffer copy source", source.span);
  return "let __byte_source: Value = " + mangle(l->name) + ".clone(); ";
}

}  // namespace

// Gives the name by which a `std.math` namespace import is reached: the alias if one is written,
// otherwise the last segment, `math`. Another path or import kind gives nullopt, which `emit_stmt`
// takes as an unsupported import.
std::optional<std::string> std_math_namespace_alias(const syntax::ImportItem& item, const Ctx& ctx) {
  const auto* ns = item.kind.get_if<syntax::ImportKind::Namespace>();
  if (!ns || item.path.segments.empty()) return std::nullopt;
  std::string path;
  for (const syntax::Ident& s : item.path.segments) {
    if (!path.empty()) path += '.';
    path += ctx.text_of(s.span);
  }
  if (path != "std.math") return std::nullopt;
  return std::string(ctx.text_of(ns->alias ? ns->alias->span : item.path.segments.back().span));
}

// Has three outcomes: a typed expression, a decline for a known member that cannot be lowered, or
// nullopt when the owner or member is not one this table knows.
std::optional<Typed> emit_math_call(const ExprKind::Member& callee, const syntax::List<CallArg>& args, Ctx& ctx,
                                    const Scope& scope) {
  if (!callee.object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const std::string_view owner = ctx.text_of(callee.object->span);
  // A local of the same name shadows the module, so `Math.x` on such a local is not a Math call.
  if (find_local(scope, owner)) return std::nullopt;
  bool math = owner == "Math";
  for (const std::string& alias : ctx.math_aliases) math |= alias == owner;
  if (!math) return std::nullopt;
  const std::string_view member = ctx.text_of(callee.field.span);
  for (const MathRow& row : MATH) {
    if (row.member != member) continue;
    if (row.text.empty()) decline("a Result-returning Math call");
    auto [prelude, temps] = bind_math_args(args, split_params(row.params), ctx, scope);
    return lower_math_block(std::move(prelude), fill(row.text, temps), row.result);
  }
  return std::nullopt;
}

// Returns nullopt unless the receiver is a plain local held as a byte handle and the method is in
// the table for its class. After that, a wrong argument shape declines.
std::optional<Typed> emit_byte_call(const ExprKind::Member& callee, const syntax::List<CallArg>& args, Ctx& ctx,
                                    const Scope& scope, diag::Span span) {
  if (!callee.object->kind.is<ExprKind::Ident>()) return std::nullopt;
  const NativeLocal* r = find_local(scope, ctx.text_of(callee.object->span));
  if (!r || r->repr.kind != LocalKind::ByteHandle) return std::nullopt;
  const std::string_view method = ctx.text_of(callee.field.span);
  const ByteRow* row = nullptr;
  for (const ByteRow& b : BYTES)
    if (b.receiver == r->repr.byte_class && b.method == method) row = &b;
  // `length` with arguments has no native form; the other methods refuse a
  // wrong shape outright.
  if (!row || (row->arity == 0 && !args.empty())) return std::nullopt;
  const std::string recv = "&" + mangle(r->name);
  const std::string at = span_lit(span);
  // With no arguments there is nothing to bind, so the call needs no block and `form` is not
  // consulted. The `?` hands a leaf's fault to the enclosing Rust function.
  if (row->arity == 0) return Typed{std::string(row->leaf) + "(" + recv + ", " + at + ")?", row->result};
  bool positional = args.size() == row->arity;
  for (const CallArg& a : args) positional &= a.is<CallArg::Positional>();
  if (!positional) decline("a byte leaf argument shape");
  std::vector<std::string> temps;
  std::string prelude;
  // The call text grows beside the prelude and the two are joined at the end. Two integer
  // arguments `p` and `q` in Value form give `{ let __byte_arg_0: i64 = p; let __byte_arg_1: i64 =
  // q; leaf(&r, __byte_arg_0, __byte_arg_1, span)? }`.
  std::string call = std::string(row->leaf) + "(" + recv;
  if (row->form == ByteForm::Copy) {
    prelude = copy_source(args[0].get<CallArg::Positional>().value, ctx, scope);
    call += ", &__byte_source";
  }
  // In Copy form argument 0 was already bound as `__byte_source`, so the integers start at 1. The
  // source binding stands first in the prelude, which keeps source order.
  prelude += bind_byte_args(args, row->form == ByteForm::Copy ? 1 : 0, ctx, scope, temps);
  for (const std::string& t : temps) call += ", " + t;
  call += ", " + at + ")?";
  if (row->form == ByteForm::Value) return Typed{"{ " + prelude + call + " }", row->result};
  return Typed{"{ " + prelude + call + "; () }", row->result};
}


}  // namespace quarn::emit::native
