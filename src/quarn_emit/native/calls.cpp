// Native calls: `print`, and calls of the program's own native functions and
// of generic functions through their specialisations. Arguments are
// evaluated once, left to right, into numbered temporaries.
#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/rust_text.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit::native {

using syntax::CallArg;
using syntax::Expr;
using syntax::ExprKind;

namespace {

// Whether a default can be evaluated anew at every call without a scope.
bool is_pure_literal(const Expr& e) {
  using Tag = ExprKind::Tag;
  // Looks through signs and parentheses, so `-(1)` qualifies. Whatever reads a name or makes a
  // call falls to the default branch, since the expression will be emitted with an empty scope.
  switch (e.kind.tag()) {
    case Tag::Int:
    case Tag::Float:
    case Tag::Bool:
    case Tag::Unit: return true;
    case Tag::String: return syntax::plain_string(e.kind.get<ExprKind::String>().value);
    case Tag::Unary: return is_pure_literal(*e.kind.get<ExprKind::Unary>().operand);
    case Tag::Paren: return is_pure_literal(*e.kind.get<ExprKind::Paren>().value);
    default: return false;
  }
}

// Accepts two shapes: a literal, built on the spot with the wanted element type, or the name of an
// array local.
std::string emit_array_arg(const Expr& arg, NativeTy elem, Ctx& ctx, const Scope& scope) {
  if (arg.kind.is<ExprKind::Array>()) return emit_boxed_scalar_array(arg, elem, ctx, scope);
  if (!arg.kind.is<ExprKind::Ident>()) decline("a non-array argument", arg.span);
  const NativeLocal* l = find_local(scope, ctx.text_of(arg.span));
  if (!l || l->repr.kind != LocalKind::ArrayBoundary) decline("an array argument from a non-array binding", arg.span);
  // Element types must be identical; no conversion of the elements is written.
  if (l->repr.ty != elem) decline("an array argument whose element type differs", arg.span);
  // The clone keeps the caller's local usable after the call, where passing the variable itself
  // would move it.
  return mangle(l->name) + ".clone()";
}

// The parameter's kind, not the argument's, decides which shapes are accepted. The returned text
// has exactly the type the parameter declares.
std::string emit_native_arg_expr(const Expr& arg, const Repr& repr, Ctx& ctx, const Scope& scope) {
  switch (repr.kind) {
    case LocalKind::Scalar: {
      Typed v = emit_expr(arg, ctx, scope);
      if (v.ty != repr.ty) decline("an argument whose type differs from the parameter", arg.span);
      return v.text;
    }
    case LocalKind::ArrayBoundary: return emit_array_arg(arg, repr.ty, ctx, scope);
    case LocalKind::ByteHandle: {
      // The handle must be a plain name, because its byte class is known only from the local's
      // entry in the scope.
      if (!arg.kind.is<ExprKind::Ident>()) decline("a non-direct byte handle argument", arg.span);
      const NativeLocal* l = find_local(scope, ctx.text_of(arg.span));
      if (!l) decline("an unknown byte handle argument", arg.span);
      // Both the kind and the class must agree: a ByteBuffer handle does not pass for a parameter
      // of another byte class.
      if (l->repr.kind != LocalKind::ByteHandle || l->repr.byte_class != repr.byte_class)
        decline("a byte handle argument whose type differs", arg.span);
      return mangle(l->name) + ".clone()";
    }
    default: decline("a direct user-function aggregate call", arg.span);
  }
}

// The phrases of argument matching, which generic calls word differently.
struct SlotPhrases {
  // `after_named` is also the phrase for too many positional arguments, since slot_of tests both
  // cases together.
  std::string_view after_named, spread, no_param, twice;
};
constexpr SlotPhrases PLAIN{"a positional argument after a named argument", "a spread argument",
                            "a named argument with no native parameter", "a native argument supplied twice"};
constexpr SlotPhrases GENERIC{"a positional generic argument after a named argument", "a spread generic argument",
                              "a named generic argument with no native parameter",
                              "a native generic argument supplied twice"};

// The parameter slot argument `arg` fills; `next` counts positional slots.
size_t slot_of(const CallArg& arg, const std::vector<std::string>& names, std::vector<bool>& filled, size_t& next,
               const Ctx& ctx, const SlotPhrases& say) {
  // Call it once per argument, in source order, with the same `filled` and `next` throughout; both
  // carry the state of the matching.
  size_t slot = 0;
  if (const auto* n = arg.get_if<CallArg::Named>()) {
    const std::string_view name = ctx.text_of(n->name.span);
    // The size serves as the mark for "not found", as no valid slot has that index.
    slot = names.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) slot = i;
    if (slot == names.size()) decline(say.no_param, n->name.span);
    if (filled[slot]) decline(say.twice, n->name.span);
  } else if (arg.is<CallArg::Spread>()) {
    decline(say.spread, arg.get<CallArg::Spread>().value.span);
  } else {
    // Named arguments do not advance `next`. With names a, b the call (b: 1, 2) fills slot 1 and
    // then slot 0, but (a: 1, 2) finds slot 0 taken and declines.
    slot = next++;
    if (slot >= names.size() || filled[slot]) decline(say.after_named, arg.get<CallArg::Positional>().value.span);
  }
  filled[slot] = true;
  return slot;
}

// Both callers run slot_of on the argument first, which declines spreads, so what they read here
// is named or positional.
const Expr& arg_value(const CallArg& arg) {
  if (const auto* n = arg.get_if<CallArg::Named>()) return n->value;
  if (const auto* s = arg.get_if<CallArg::Spread>()) return s->value;
  return arg.get<CallArg::Positional>().value;
}

// Puts the call behind its prelude in one block expression. `guard` follows the span directly, so
// a non-empty one must bring its own leading comma. Box::pin puts the future on the heap, without
// which an async function could not call itself.
std::string call_text(const std::string& rust_name, diag::Span span, std::string_view guard,
                      const std::vector<std::string>& slots, const std::string& prelude) {
  std::string out;
  if (!prelude.empty()) put(out, "{ ", prelude);
  put(out, "Box::pin(", rust_name, "(cx.clone(), ", SpanText(span), guard);
  for (const std::string& s : slots) put(out, ", ", s);
  out += ")).await?";
  if (!prelude.empty()) out += " }";
  return out;
}

// The call written in place: each argument's temporary in argument order,
// then the call taking them in parameter order.
NativeTy native_fn_call(std::string& out, const NativeFn& f, const syntax::List<CallArg>& args, Ctx& ctx,
                        const Scope& scope, diag::Span span) {
  // Text goes straight into `out`, so a decline part-way leaves an unfinished call there that has
  // to be discarded.
  const size_t n = f.param_reprs.size();
  // Hybrid calls must give every parameter by position, which means the step that fills in
  // defaults below has nothing to do for them.
  if (ctx.hybrid) {
    bool positional = args.size() == n;
    for (const CallArg& a : args) positional &= a.is<CallArg::Positional>();
    if (!positional) decline("a non-positional hybrid call");
  }
  if (args.size() > n) decline("a call with a mismatched argument count");
  std::vector<bool> filled(n, false);
  // Per parameter: the argument filling it, or past the arguments a default.
  std::vector<size_t> from(n, SIZE_MAX);
  // Every parameter gets a temporary, so there is a prelude exactly when
  // there are parameters.
  if (n) out += "{ ";
  size_t next = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    // The slot comes first because the parameter's type decides how the argument is emitted and
    // checked.
    const size_t slot = slot_of(args[k], f.param_names, filled, next, ctx, PLAIN);
    out += "let __arg_";
    put_decimal(out, k);
    out += " = ";
    const Expr& arg = arg_value(args[k]);
    const Repr& repr = f.param_reprs[slot];
    if (repr.kind == LocalKind::Scalar) {
      // The type is known only once the text has been written, hence the check after emission.
      if (emit_expr_to(out, arg, ctx, scope) != repr.ty)
        decline("an argument whose type differs from the parameter", arg.span);
    } else {
      out += emit_native_arg_expr(arg, repr, ctx, scope);
    }
    out += "; ";
    // For parameters a, b and the call (b: x, a: y), argument 0 goes to slot 1 and argument 1 to
    // slot 0, so `from` is {1, 0} and the call ends in __arg_1, __arg_0, although x was evaluated
    // first.
    from[slot] = k;
  }
  // Defaults are bound after all written arguments and are numbered by parameter, not by argument.
  for (size_t i = 0; i < n; ++i) {
    if (filled[i]) continue;
    // The list of defaults may be shorter than the parameter list; a parameter past its end has
    // none.
    const Expr* d = i < f.param_defaults.size() ? f.param_defaults[i] : nullptr;
    if (!d) decline("a call with a mismatched argument count");
    // Only such literals mean the same with the empty scope passed below, so a default cannot pick
    // up a local of the caller.
    if (!is_pure_literal(*d)) decline("a function default shape");
    out += "let __default_";
    put_decimal(out, i);
    put(out, " = ", emit_native_arg_expr(*d, f.param_reprs[i], ctx, Scope{}), "; ");
  }
  put(out, "Box::pin(", f.rust_name, "(cx.clone(), ", SpanText(span), ctx.hybrid ? ", false" : "");
  for (size_t i = 0; i < n; ++i) {
    // SIZE_MAX marks a parameter no argument filled, which reads its default's temporary instead.
    out += from[i] == SIZE_MAX ? ", __default_" : ", __arg_";
    put_decimal(out, from[i] == SIZE_MAX ? i : from[i]);
  }
  out += ")).await?";
  if (n) out += " }";
  return f.ret;
}

// Needs a declaration with at least one type parameter. Only the first takes part in inference and
// in the specialisation lookup.
std::string type_param_of(const syntax::FunctionDecl& d, const Ctx& ctx) { return std::string(ctx.text_of(d.type_params[0].span)); }

// The plain type name `ty` spells, or nothing.
std::optional<std::string_view> plain_name(const syntax::Type& ty, const Ctx& ctx) {
  // A type with arguments gives nothing, so `T` matches but `Box<T>` does not.
  const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
  if (!named || !named->args.empty()) return std::nullopt;
  return ctx.text_of(named->name.span);
}

// Goes one level deep: `Array<T>` gives T, while `Array<Array<T>>` gives nothing because the inner
// type has arguments itself.
std::optional<std::string_view> array_of_name(const syntax::Type& ty, const Ctx& ctx) {
  const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
  if (!named || named->args.size() != 1 || ctx.text_of(named->name.span) != "Array") return std::nullopt;
  return plain_name(named->args[0], ctx);
}

// Emits the arguments, learns the type argument from them, and only then looks up which
// specialised function to call.
Typed generic_call(const std::string& name, const syntax::FunctionDecl& d, const syntax::List<CallArg>& args,
                   Ctx& ctx, const Scope& scope, diag::Span span) {
  // Defaults are not used for generic calls. An exact count, with slot_of refusing double use,
  // means every entry of `slots` is set by the end.
  if (args.size() != d.params.size()) decline("a generic call with a mismatched argument count");
  const std::string tp = type_param_of(d, ctx);
  std::vector<std::string> names;
  for (const syntax::Param& p : d.params) names.emplace_back(ctx.text_of(p.name.span));
  std::vector<bool> filled(names.size(), false);
  std::vector<std::string> slots(names.size());
  std::optional<NativeTy> inferred;
  // The first sighting fixes the type and later ones must equal it. For parameters (a: T, b: T),
  // an I64 argument followed by a float one declines; nothing is widened.
  auto infer = [&](NativeTy t) {
    if (inferred && *inferred != t) decline("conflicting native generic type arguments");
    inferred = t;
  };
  std::string prelude;
  size_t next = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const size_t slot = slot_of(args[k], names, filled, next, ctx, GENERIC);
    const Expr& arg = arg_value(args[k]);
    const syntax::Type& ty = d.params[slot].ty;
    std::string text;
    // A type that is not a plain name gives an empty optional, which can never equal the type
    // parameter's name.
    if (plain_name(ty, ctx) == std::optional<std::string_view>(tp)) {
      Typed v = emit_expr(arg, ctx, scope);
      infer(v.ty);
      text = v.text;
    } else if (array_of_name(ty, ctx) == std::optional<std::string_view>(tp)) {
      if (arg.kind.is<ExprKind::Array>()) {
        auto [array, elem] = emit_boxed_scalar_array_inferred(arg, ctx, scope);
        infer(elem);
        text = std::move(array);
      } else {
        if (!arg.kind.is<ExprKind::Ident>()) decline("a non-array argument", arg.span);
        const NativeLocal* l = find_local(scope, ctx.text_of(arg.span));
        if (!l || l->repr.kind != LocalKind::ArrayBoundary)
          decline("an array argument from a non-array binding", arg.span);
        // An array local records its element type, so the name alone is enough to infer from.
        infer(l->repr.ty);
        text = mangle(l->name) + ".clone()";
      }
    } else if (std::optional<NativeTy> s = scalar_of_type(ty, ctx)) {
      // A concrete scalar parameter is checked against its declared type and adds nothing to the
      // inference.
      Typed v = emit_expr(arg, ctx, scope);
      if (v.ty != *s) decline("a generic argument whose type differs", arg.span);
      text = v.text;
    } else {
      const auto elem = array_of_name(ty, ctx);
      const auto* named = ty.kind.get_if<syntax::TypeKind::Named>();
      // What remains is an array of a concrete scalar; any other parameter type leaves `e` empty
      // and declines.
      std::optional<NativeTy> e = named && elem ? scalar_of_type(named->args[0], ctx) : std::nullopt;
      if (!e) decline("a non-array argument", arg.span);
      text = emit_array_arg(arg, *e, ctx, scope);
    }
    // The temporary is numbered by argument but stored by parameter, so the prelude keeps source
    // order while the call takes parameter order.
    slots[slot] = cat("__arg_", std::to_string(k));
    put(prelude, "let ", slots[slot], " = ", text, "; ");
  }
  // Happens when no parameter has the type T or Array<T>, as with a function that takes only
  // concrete scalars.
  if (!inferred) decline("an uninferred native generic type argument");
  // The lookup does not create a specialisation: one for this name and type must already be
  // registered.
  auto it = ctx.specializations.find({name, {*inferred}});
  if (it == ctx.specializations.end()) decline("a missing native generic specialization");
  // The guard is empty because emit_call_to declines under hybrid before it reaches the generic
  // templates.
  return {call_text(it->second.rust_name, span, "", slots, prelude), it->second.ret};
}

}  // namespace

// Tries the kinds of call in a fixed order, appends the text to `out` and returns the result's
// type.
NativeTy emit_call_to(std::string& out, const Expr& callee, const syntax::List<CallArg>& args, Ctx& ctx,
                      const Scope& scope, diag::Span span) {
  auto typed = [&](Typed t) {
    out += t.text;
    return t.ty;
  };
  const auto* member = callee.kind.get_if<ExprKind::Member>();
  // Stands before the hybrid test so that byte-handle calls stay possible in hybrid code; math
  // calls come after it and do not.
  if (member)
    if (std::optional<Typed> t = emit_byte_call(*member, args, ctx, scope, span)) return typed(std::move(*t));
  if (ctx.hybrid && !callee.kind.is<ExprKind::Ident>()) decline("a non-direct hybrid call");
  if (member)
    if (std::optional<Typed> t = emit_math_call(*member, args, ctx, scope)) return typed(std::move(*t));
  if (!callee.kind.is<ExprKind::Ident>()) decline("a non-direct call");
  const std::string_view name = ctx.text_of(callee.span);
  // Must precede every lookup by name below, since a local hides `print` and functions of the same
  // name.
  if (find_local(scope, name)) decline("a call through a local binding");
  if (name == "print") {
    if (ctx.hybrid) decline("a hybrid host-effect call");
    if (args.size() != 1 || !args[0].is<CallArg::Positional>()) decline("a native `print` call shape");
    Typed v = emit_expr(args[0].get<CallArg::Positional>().value, ctx, scope);
    // The closing `()` gives the block the unit value that matches the returned type.
    out += "{ builtin_print(&*cx.host(), ";
    put_boxed(out, v.ty, v.text);
    put(out, ", ", SpanText(span), ")?; () }");
    return NativeTy::Unit;
  }
  // Argument emission adds no function and removes none.
  if (auto it = ctx.functions.find(name); it != ctx.functions.end())
    return native_fn_call(out, it->second, args, ctx, scope, span);
  if (ctx.hybrid) decline("a call outside the hybrid helper set");
  if (auto it = ctx.generic_templates.find(name); it != ctx.generic_templates.end())
    return typed(generic_call(std::string(name), *it->second, args, ctx, scope, span));
  decline("a call to a non-native function");
}

}  // namespace quarn::emit::native
