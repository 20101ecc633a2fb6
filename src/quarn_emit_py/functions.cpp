// Function definitions: the function information call sites read, the
// registration of a module's functions, and the text of both variants of a
// function (thunks, `def` line, call depth, prelude, body).
#include "quarn_emit_py/functions.h"

#include <charconv>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/nested_functions.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/shapes.h"
#include "quarn_emit_py/statements.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"
#include "quarn_syntax/int_ops.h"

namespace quarn::emit_py {

namespace {

using syntax::BinaryOp;
using syntax::ExprKind;
using syntax::StmtKind;
using syntax::UnaryOp;

// The default thunks raise this text in place of Python's `NameError`.
constexpr std::string_view kDefaultUnbound = "name is not bound while evaluating a function default (§7)";

// The operators a constant-shaped default may use: `**` to `in`.
bool const_shape_operator(BinaryOp op) { return static_cast<uint8_t>(op) <= static_cast<uint8_t>(BinaryOp::In); }

// The parameter scope of a body: a variadic parameter known to hold an
// array, every other one a plain binding under its mangled name.
void register_parameters(const syntax::FunctionDecl& f, Ctx& ctx) {
  for (const syntax::Param& p : f.params) {
    std::string name(ctx.text(p.name.span));
    if (p.variadic) {
      ctx.register_binding(name);
      // The lookup is used without a check, so it relies on the registration just before it having
      // put the name in the innermost scope.
      ctx.scopes.back().find(name)->second.is_array = true;
    } else {
      ctx.set_innermost_binding(name, typed_binding_info(p.ty, ctx));
    }
  }
}

// Popping in a destructor keeps the scopes balanced when a `Stop` unwinds through a half-written
// body.
struct PopScope {
  Ctx& ctx;
  ~PopScope() { ctx.pop_scope(); }
};

}  // namespace

// The source names follow in the trailing comment, because the mangled parameters may not show
// them. With `host` set, `host` becomes the first Python parameter, ahead of the function's own.
void write_def_line(const syntax::FunctionDecl& f, const SignatureParts& parts, std::string_view def_name, bool host,
                    const Ctx& ctx, PyOut& out) {
  out.plain("def ");
  out.plain(def_name);
  out.code(host ? "(host" : "(");
  for (size_t i = 0; i < parts.py_params.size(); ++i) {
    if (host || i) out.plain(", ");
    out.plain(parts.py_params[i]);
  }
  out.code("):");
  write_source_comment(out, ctx.text(f.name.span));
  if (!parts.source_names.empty()) {
    out.code("(");
    for (size_t i = 0; i < parts.source_names.size(); ++i) {
      if (i) out.plain(", ");
      out.plain(parts.source_names[i]);
    }
    out.code(")");
  }
  out.plain("\n");
}

// ---- function information

FunctionInfo function_info(const syntax::FunctionDecl& f, std::string py_name, const Ctx& ctx,
                           const TextSet& module_names) {
  FunctionInfo info;
  // The twin's name is built from `py_name` before the next statement moves that string away.
  if (ctx.unit_has_concurrent) info.cooperative_py_name = py_name + "__co";
  info.py_name = std::move(py_name);
  info.declared = true;
  info.params.reserve(f.params.size());
  for (const syntax::Param& p : f.params) {
    const std::string_view name = ctx.text(p.name.span);
    info.params.push_back(FunctionParamInfo{std::string(name), mangle(name), p.default_.has_value(), p.variadic});
  }
  // A declared return type settles the shapes alone; the body is not looked at, even when the type
  // yields no shape.
  if (f.return_type) {
    const syntax::Type& t = *f.return_type;
    info.return_shape = receiver_shape_from_type(t, ctx);
    info.return_option_inner_shape = option_inner_shape_from_type(t, ctx);
    const auto* named = t.kind.get_if<syntax::TypeKind::Named>();
    if (named && ctx.text(named->name.span) == "Result" && named->args.size() == 2)
      info.return_result_ok_shape = receiver_shape_from_type(named->args[0], ctx);
    return info;
  }
  // Without a declared type the shape is read off the tail, which is only right when no `return`
  // can hand back some other value. A bare return in a statement therefore ends the search with no
  // shape.
  const syntax::Block& body = *f.body;
  for (const syntax::Stmt& s : body.stmts)
    if (stmt_has_bare_return(s)) return info;
  if (!body.tail) return info;
  const syntax::Expr& tail = strip_parens(**body.tail);
  if (!expr_has_bare_return(tail)) {
    if (tail.kind.is<ExprKind::MapLiteral>()) {
      info.return_shape = ReceiverShape::Map;
      return info;
    }
    if (tail.kind.is<ExprKind::Array>()) {
      info.return_shape = ReceiverShape::Array;
      return info;
    }
    if (const auto* s = tail.kind.get_if<ExprKind::String>()) {
      info.return_shape = s->value.tag ? ReceiverShape::Template : ReceiverShape::String;
      return info;
    }
  }
  // A literal tail gives a shape whatever statements stand before it; the namespace lookup below
  // is tried only for a body that is nothing but its tail.
  if (!body.stmts.empty()) return info;
  if (auto shapes = direct_tail_namespace_metadata(tail, f, ctx, module_names)) {
    info.return_shape = shapes->first;
    info.return_result_ok_shape = shapes->second;
  }
  return info;
}

// Collects the names that the top level of a module introduces, looking through any number of
// `export` wrappers. Items that introduce no name of their own, such as an `impl`, add nothing.
TextSet module_name_set(const syntax::List<syntax::Stmt>& items, const Ctx& ctx) {
  TextSet names;
  for (const syntax::Stmt& item : items) {
    const syntax::Stmt* s = &item;
    while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    using T = StmtKind::Tag;
    switch (s->kind.tag()) {
      case T::Let: collect_pattern_binding_names(s->kind.get<StmtKind::Let>().pattern, ctx, names); break;
      case T::Const: names.emplace(ctx.text(s->kind.get<StmtKind::Const>().name.span)); break;
      case T::Function: names.emplace(ctx.text(s->kind.get<StmtKind::Function>().value.name.span)); break;
      case T::Record: names.emplace(ctx.text(s->kind.get<StmtKind::Record>().value.name.span)); break;
      case T::Newtype: names.emplace(ctx.text(s->kind.get<StmtKind::Newtype>().value.name.span)); break;
      case T::TypeAlias: names.emplace(ctx.text(s->kind.get<StmtKind::TypeAlias>().value.name.span)); break;
      case T::Enum: names.emplace(ctx.text(s->kind.get<StmtKind::Enum>().value.name.span)); break;
      case T::Import: {
        const syntax::ImportItem& import = s->kind.get<StmtKind::Import>().value;
        // A namespace import binds its alias, or else the last segment of its path: segments `a`
        // and `b` without an alias add `b`. A selected import adds one name per item, again
        // preferring the alias.
        if (const auto* ns = import.kind.get_if<syntax::ImportKind::Namespace>()) {
          if (ns->alias)
            names.emplace(ctx.text(ns->alias->span));
          else if (!import.path.segments.empty())
            names.emplace(ctx.text(import.path.segments.back().span));
        } else {
          for (const syntax::ImportSpec& spec : import.kind.get<syntax::ImportKind::Selected>().specs)
            names.emplace(ctx.text((spec.alias ? *spec.alias : spec.name).span));
        }
        break;
      }
      default: break;
    }
  }
  return names;
}

namespace {

// Whether working out `e` can run no code of the program and read no name:
// a literal, a lambda (made, not called), or a sign or parentheses or an
// array around such values.
bool inert_value(const syntax::Expr& e) {
  using T = ExprKind::Tag;
  // The answer errs towards false: an identifier, a call or even `1 + 2` falls to the default. A
  // wrong true would leave a function without its declared check, while a wrong false only adds
  // one.
  switch (e.kind.tag()) {
    case T::Int:
    case T::Float:
    case T::Duration:
    case T::Bool:
    case T::Null:
    case T::Unit:
    case T::Lambda: return true;
    case T::String: return syntax::plain_string(e.kind.get<ExprKind::String>().value);
    case T::Paren: return inert_value(*e.kind.get<ExprKind::Paren>().value);
    case T::Unary: return inert_value(*e.kind.get<ExprKind::Unary>().operand);
    // A spread element makes the array count as not inert, even when it spreads a literal.
    case T::Array:
      for (const syntax::ArrayElement& el : e.kind.get<ExprKind::Array>().value)
        if (!el.is<syntax::ArrayElement::Expr>() || !inert_value(el.get<syntax::ArrayElement::Expr>().value))
          return false;
      return true;
    default: return false;
  }
}

// Whether carrying out a module item can run code of the module: anything
// but a declaration, a `defer` (its action runs once every item has run) or
// a `let` or `const` of an inert value.
bool item_runs_code(const syntax::Stmt& item) {
  // Kinds not listed, such as an expression statement, count as running code, so a new kind of
  // item gets the cautious answer until it is added here.
  const syntax::Stmt* s = &item;
  while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
  using T = StmtKind::Tag;
  switch (s->kind.tag()) {
    case T::Import:
    case T::Function:
    case T::TypeAlias:
    case T::Enum:
    case T::Record:
    case T::Newtype:
    case T::Impl:
    case T::Protocol:
    case T::Defer: return false;
    case T::Let: return !inert_value(s->kind.get<StmtKind::Let>().value);
    case T::Const: return !inert_value(s->kind.get<StmtKind::Const>().value);
    default: return true;
  }
}

// Every name an identifier of the walked code spells, shadowed or not.
struct NamesUsed {
  // The set is held by reference, so every level of the walk adds to the same one.
  const Ctx& ctx;
  TextSet& names;

  template <class N>
  void operator()(const N& n) {
    if constexpr (std::is_same_v<N, syntax::Expr>)
      if (n.kind.template is<ExprKind::Ident>()) {
        names.emplace(ctx.text(n.span));
        // An identifier has nothing below it to walk; every other node is searched through its
        // nearest children.
        return;
      }
    syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Block, syntax::Pattern, syntax::Type>(n, *this);
  }
};

}  // namespace

TextMap<std::string> early_functions(const syntax::List<syntax::Stmt>& items, const TextMap<FunctionInfo>& functions,
                                     const Ctx& ctx) {
  // A function is early when an item that can run code comes before its
  // declaration and its name is read before that declaration, or in a
  // method or a record-field default (which run whenever they are called).
  // Names are taken as spelt, shadowed or not: a function counted early
  // needlessly only gets a check that always passes.
  TextSet anytime;
  // This pass covers the whole module before the ordered one starts, because a method or a record
  // default written after a function can still be what reads its name.
  NamesUsed anytime_names{ctx, anytime};
  for (const syntax::Stmt& item : items) {
    const syntax::Stmt* s = &item;
    while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    if (s->kind.is<StmtKind::Impl>() || s->kind.is<StmtKind::Record>()) anytime_names(*s);
  }
  TextMap<std::string> early;
  TextSet before;
  NamesUsed before_names{ctx, before};
  // With the items `let x = f()` and then the function `f`, the first sets this flag and puts `f`
  // in `before`, so `f` is early and gets the flag name `PY__declared`, where PY is its Python
  // name. In the opposite order nothing has run when `f` is reached, and it gets no entry.
  bool code_ran = false;
  for (const syntax::Stmt& item : items) {
    const syntax::Stmt* s = &item;
    while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    // The test comes before this item's own names join `before`, so a function that only calls
    // itself does not become early through that call.
    if (const auto* f = s->kind.get_if<StmtKind::Function>(); f && code_ran) {
      const std::string_view name = ctx.text(f->value.name.span);
      auto it = functions.find(name);
      if (it != functions.end() && (before.contains(name) || anytime.contains(name)))
        early.insert_or_assign(std::string(name), it->second.py_name + "__declared");
    }
    code_ran = code_ran || item_runs_code(item);
    // Names inside function bodies count too: an earlier function that mentions `f` could be
    // called, and so read `f`, before `f` is declared.
    before_names(item);
  }
  return early;
}

// Sets the flag of each early function to False; `write_declared` later writes the matching True
// for one function.
void EarlyFunctionOrder::write_flags(PyOut& body) const {
  for (const auto& [name, flag] : all_) write_global_assignment(body, flag, name, [&] { body.plain("False"); });
}

// Only the context's map loses the entry. The flag writers read `all_` instead, so
// `write_declared` does not depend on the entry still being there.
void EarlyFunctionOrder::declare(const syntax::FunctionDecl& f) {
  auto it = ctx_.early_functions.find(ctx_.text(f.name.span));
  if (it != ctx_.early_functions.end()) ctx_.early_functions.erase(it);
}

void EarlyFunctionOrder::write_declared(const syntax::FunctionDecl& f, PyOut& body) const {
  const std::string_view name = ctx_.text(f.name.span);
  auto it = all_.find(name);
  if (it != all_.end()) write_global_assignment(body, it->second, name, [&] { body.plain("True"); });
}

void register_module_functions(const syntax::List<syntax::Stmt>& items, const std::optional<std::string>& module_name,
                               Ctx& ctx) {
  // The full name set is made first because `function_info` needs it for every function, including
  // those that stand before the item that introduces a name.
  const TextSet names = module_name_set(items, ctx);
  for (const syntax::Stmt& item : items) {
    const syntax::Stmt* s = &item;
    while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    const auto* f = s->kind.get_if<StmtKind::Function>();
    if (!f) continue;
    const std::string_view name = ctx.text(f->value.name.span);
    // A named module's functions carry the module in their Python names, so that equal function
    // names in two modules stay apart. Without a module name the mangled name is used alone.
    std::string py = module_name ? "_qrn_mod_" + mangle(*module_name) + "__" + mangle(name) : mangle(name);
    ctx.register_function_info(std::string(name), function_info(f->value, std::move(py), ctx, names));
  }
  // This has to follow the loop: the flag names are built from the Python names just registered,
  // and a function missing from the map is passed over.
  ctx.early_functions = early_functions(items, ctx.functions, ctx);
}

// ---- writing a function

bool lazy_module_functions(const resolve::ResolveOutput& unit) {
  // The sum runs over all modules of the unit, so the choice is made once for the unit and not per
  // module. Only top-level functions are measured; one nested in another is already inside the
  // outer one's span.
  size_t bytes = 0;
  for (const resolve::ResolvedModule& m : unit.modules) {
    if (m.is_extern) continue;  // its functions are answered by the host
    for (const syntax::Stmt& item : m.program->items) {
      const syntax::Stmt* s = &item;
      while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
      if (s->kind.is<StmtKind::Function>()) bytes += s->span.len();
    }
  }
  return bytes >= kLazyFunctionSourceBytes;
}

void emit_function(const syntax::FunctionDecl& f, Ctx& ctx, PyOut& out) {
  const std::string name(ctx.text(f.name.span));
  auto it = ctx.functions.find(name);
  std::string py;
  // A function registered beforehand keeps its Python name, which call sites may already have
  // used. One not yet known is registered here under its mangled name, before its body is written,
  // so that the body can refer to it.
  if (it != ctx.functions.end()) {
    py = it->second.py_name;
  } else {
    py = mangle(name);
    ctx.register_function_info(name, function_info(f, py, ctx, {}));
    enrich_function_return_metadata(name, f, ctx);
  }
  PyOut lazy;
  // Both variants go to the same buffer, so a lazy function's entry holds the text of the plain
  // `def` and of its twin together.
  PyOut& text = ctx.lazy_functions ? lazy : out;
  emit_function_variant(f, ctx, text, py, false);
  // Looked up again because writing the first variant registers the nested functions of its body
  // and undoes that afterwards; the earlier iterator is not relied on across it.
  it = ctx.functions.find(name);
  std::optional<std::string> twin;
  if (it != ctx.functions.end() && it->second.cooperative_py_name) {
    twin = *it->second.cooperative_py_name;
    emit_function_variant(f, ctx, text, *twin, true);
  }
  // The names can be moved only here, after both variants are written, since
  // `emit_function_variant` sees them as views.
  if (ctx.lazy_functions) ctx.lazy_functions->push_back(LazyFunctionText{std::move(py), std::move(twin), lazy.take()});
}

// The table is one flat tuple with three entries per function: the name, the twin's name or
// `None`, and the text. For `f` without a twin it holds `"f", None, TEXT`. Whoever changes the
// layout must keep the runtime's reader in step.
void write_lazy_function_table(const std::vector<LazyFunctionText>& functions, std::string& out) {
  if (functions.empty()) return;
  out += "qrn_lazy_functions(globals(), (\n";
  for (const LazyFunctionText& f : functions) {
    out += "    ";
    append_py_string(out, f.py_name);
    out += ", ";
    if (f.cooperative_py_name)
      append_py_string(out, *f.cooperative_py_name);
    else
      out += "None";
    out += ", ";
    out += py_text_block(f.text);
    out += ",\n";
  }
  out += "))\n\n";
}

void emit_function_variant(const syntax::FunctionDecl& f, Ctx& ctx, PyOut& out, std::string_view py_name,
                           bool cooperative) {
  const SignatureParts parts = emit_function_signature_parts(f.params, ctx, py_name);
  // The thunks are functions of their own and must stand before the `def`. They are written before
  // the cooperative flag is set for this variant, which is harmless to them because the permitted
  // default shapes hold no call.
  emit_function_default_thunks(parts.thunks, ctx, 0, out);
  write_def_line(f, parts, py_name, true, ctx, out);
  // The depth is counted before the prelude, so a default is worked out at the depth of the called
  // function and a call over the limit faults before any default runs.
  emit_call_depth_entry(f.name.span, 4, out);
  emit_function_parameter_prelude(parts.prelude, 4, out);
  const bool saved = ctx.cooperative_yields;
  ctx.cooperative_yields = cooperative;
  // The old flag comes back on a `Stop` as well, so a declined body does not leave the context in
  // the wrong mode for the next function.
  struct Restore {
    Ctx& ctx;
    bool saved;
    ~Restore() { ctx.cooperative_yields = saved; }
  } restore{ctx, saved};
  emit_function_body(f, ctx, 4, out);
}

// Splits the parameters into what the `def` line shows, what the prelude checks and which thunks
// are needed. The thunks point at the default expressions in the tree, so the tree has to outlive
// the result.
SignatureParts emit_function_signature_parts(const syntax::List<syntax::Param>& params, const Ctx& ctx,
                                             std::string_view variant_py_name) {
  SignatureParts parts;
  bool defaulted_seen = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const syntax::Param& p = params[i];
    const std::string_view name = ctx.text(p.name.span);
    std::string py = mangle(name);
    parts.source_names.emplace_back(name);
    if (p.variadic) {
      if (i + 1 != params.size()) unsupported("function variadic parameter", p.span);
      // The `None` is a mark for no arguments; `emit_function_body` turns it into an empty list,
      // not the prelude.
      parts.py_params.push_back(py + "=None");
      continue;
    }
    if (p.default_) {
      // The variant's name is part of the thunk's name so that the two variants of a function do
      // not define the same thunk. Variant `f`, index 1 and Python name `b` give
      // `__qrn_default_f_1_b`.
      std::string thunk = "__qrn_default_";
      thunk.append(variant_py_name);
      thunk.push_back('_');
      thunk.append(std::to_string(i));
      thunk.push_back('_');
      thunk.append(py);
      parts.py_params.push_back(py + "=__qrn_missing");
      // The prelude copies the thunk's name; the next statement moves it, so the two cannot change
      // places.
      parts.prelude.push_back(FunctionParamPrelude{FunctionParamPrelude::Kind::Default, py, thunk, p.span});
      parts.thunks.push_back(FunctionDefaultThunk{std::move(thunk), &*p.default_});
      defaulted_seen = true;
      continue;
    }
    // Python rejects a parameter without a default after one that has a default. Such a parameter
    // gets the missing mark too, and the prelude turns a call that leaves it out into a fault. For
    // `(a, b = 1, c)` the line shows `a, b=__qrn_missing, c=__qrn_missing`.
    if (defaulted_seen) {
      parts.py_params.push_back(py + "=__qrn_missing");
      parts.prelude.push_back(FunctionParamPrelude{FunctionParamPrelude::Kind::Missing, py, std::string(name), p.span});
      continue;
    }
    parts.py_params.push_back(std::move(py));
  }
  return parts;
}

void emit_function_default_thunks(const std::vector<FunctionDefaultThunk>& thunks, Ctx& ctx, int indent,
                                  PyOut& out) {
  for (const FunctionDefaultThunk& thunk : thunks) {
    const syntax::Expr& value = *thunk.value;
    // Both checks come before the thunk's text: the first limits the form of the default, the
    // second declines integer arithmetic already known to fault.
    if (!function_default_const_shape(value)) unsupported("function default shape", value.span);
    if (function_default_int_fold(value, ctx).kind == IntFold::Kind::Refused)
      unsupported("function default shape", value.span);
    out.indent(indent);
    out.plain("def ");
    out.plain(thunk.name);
    out.code("(host):\n");
    // The default stands in a function, so it is evaluated anew on each call that omits the
    // argument and not once at the `def`. A name that is still unbound at that moment surfaces as
    // a Quarn fault, and `from None` hides the Python error behind it.
    out.indent(indent + 4);
    out.plain("try:\n");
    out.indent(indent + 8);
    out.plain("return ");
    emit_expr(value, ctx, out);
    out.plain("\n");
    out.indent(indent + 4);
    out.plain("except NameError:\n");
    out.indent(indent + 8);
    out.code("raise QrnFault(\"QRN5002\", ");
    out.string_literal(kDefaultUnbound);
    out.plain(", ");
    out.span(value.span);
    out.code(") from None\n");
  }
}

// The checks run in parameter order, so when several arguments are missing, a default before the
// first required one is still worked out before the fault.
void emit_function_parameter_prelude(const std::vector<FunctionParamPrelude>& prelude, int indent, PyOut& out) {
  for (const FunctionParamPrelude& p : prelude) {
    out.indent(indent);
    out.plain("if ");
    out.plain(p.py_name);
    out.plain(" is __qrn_missing:\n");
    out.indent(indent + 4);
    if (p.kind == FunctionParamPrelude::Kind::Default) {
      out.plain(p.py_name);
      out.plain(" = ");
      out.plain(p.thunk_or_source_name);
      out.code("(host)\n");
      continue;
    }
    out.code("qrn_call_order_fault([], ");
    out.string_literal("missing argument for parameter `" + p.thunk_or_source_name + "` (§5)");
    out.plain(", ");
    out.span(p.span);
    out.code(")\n");
  }
}

// ---- defaults

bool function_default_const_shape(const syntax::Expr& e) {
  // The loop follows signs, parentheses and right operands, and only a left operand recurses. For
  // `a + -1` it recurses into `a`, then steps through the sign to `1` and accepts.
  const syntax::Expr* at = &e;
  while (true) {
    using T = ExprKind::Tag;
    switch (at->kind.tag()) {
      case T::Paren: at = at->kind.get<ExprKind::Paren>().value.get(); continue;
      case T::Unary: at = at->kind.get<ExprKind::Unary>().operand.get(); continue;
      case T::Binary: {
        const auto& b = at->kind.get<ExprKind::Binary>();
        if (!const_shape_operator(b.op) || !function_default_const_shape(*b.lhs)) return false;
        at = b.rhs.get();
        continue;
      }
      case T::Int:
      case T::Float:
      case T::Bool:
      case T::Null:
      case T::Unit:
      // A name passes whether or not it is bound; that is left to the thunk when it runs.
      case T::Ident: return true;
      case T::String: return syntax::plain_string(at->kind.get<ExprKind::String>().value);
      default: return false;
    }
  }
}

// Folds a default to tell three cases apart: a known integer, something that is not a known
// integer and is left to run time, and integer arithmetic that faults. Only the last, `Refused`,
// makes the caller decline.
IntFold function_default_int_fold(const syntax::Expr& e, const Ctx& ctx) {
  using K = IntFold::Kind;
  const auto not_int = [] { return IntFold{K::NotInt, 0}; };
  const auto refused = [] { return IntFold{K::Refused, 0}; };
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Int: {
      // Separators are dropped before reading, so `1_000` folds to 1000. A literal outside the
      // 64-bit range yields `NotInt` here, not `Refused`.
      std::string digits;
      for (char c : ctx.text(e.span))
        if (c != '_') digits.push_back(c);
      std::string_view d = digits;
      const bool negative = !d.empty() && d.front() == '-';
      if (!d.empty() && (d.front() == '+' || d.front() == '-')) d.remove_prefix(1);
      if (d.empty()) return not_int();
      for (char c : d)
        if (c < '0' || c > '9') return not_int();
      // Read with the sign, so the smallest value reads too.
      std::string signed_digits = negative ? "-" + std::string(d) : std::string(d);
      int64_t value = 0;
      auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
      if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return not_int();
      return IntFold{K::Value, value};
    }
    case T::Paren: return function_default_int_fold(*e.kind.get<ExprKind::Paren>().value, ctx);
    case T::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      if (u.op == UnaryOp::Not) return not_int();
      const IntFold inner = function_default_int_fold(*u.operand, ctx);
      // A plus hands the operand's outcome on unchanged, and a minus does so too when there is no
      // value to negate.
      if (u.op == UnaryOp::Plus || inner.kind != K::Value) return inner.kind == K::Refused ? refused() : inner;
      int64_t out = 0;
      // Negating -9223372036854775808 has no 64-bit result, so it is refused.
      if (syntax::int_neg_checked(inner.value, out) != syntax::IntFault::None) return refused();
      return IntFold{K::Value, out};
    }
    case T::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      if (!const_shape_operator(b.op)) return not_int();
      const IntFold lhs = function_default_int_fold(*b.lhs, ctx);
      // A refused side wins over an unknown one: `x + (9223372036854775807 + 1)` is refused
      // although `x` is not known.
      if (lhs.kind == K::Refused) return refused();
      const IntFold rhs = function_default_int_fold(*b.rhs, ctx);
      if (rhs.kind == K::Refused) return refused();
      if (lhs.kind != K::Value || rhs.kind != K::Value) return not_int();
      // Comparisons and `in` are allowed shapes, but their result is not an integer, so they end
      // the folding.
      if (!syntax::is_int_arith(b.op)) return not_int();
      int64_t out = 0;
      if (syntax::int_checked(b.op, lhs.value, rhs.value, out) != syntax::IntFault::None) return refused();
      return IntFold{K::Value, out};
    }
    default: return not_int();
  }
}

// ---- bodies

namespace {

struct NeedsScan {
  CodeNeeds found;

  template <class N>
  void operator()(const N& n) {
    // Once both needs are found, the rest of the tree cannot change the answer.
    if (found.defers && found.returns) return;
    if constexpr (std::is_same_v<N, syntax::Stmt>) {
      if (n.kind.template is<StmtKind::Defer>()) found.defers = true;
      if (n.kind.template is<StmtKind::Return>()) found.returns = true;
    } else if constexpr (std::is_same_v<N, syntax::Expr>) {
      // A `?` can leave the function early with its `Err`, so it needs the same `try` as a
      // `return`.
      if (n.kind.template is<ExprKind::Try>()) found.returns = true;
    } else if constexpr (std::is_same_v<N, syntax::CaseArmBody>) {
      // A `return` written directly as a case arm is not a statement node, so the test above would
      // miss it.
      if (n.template is<syntax::CaseArmBody::Return>()) found.returns = true;
    }
    syntax::for_each_nearest<syntax::Expr, syntax::Stmt, syntax::Block, syntax::CaseArmBody, syntax::Pattern,
                             syntax::Type>(n, *this);
  }
};

}  // namespace

CodeNeeds code_needs(const syntax::Block& body) {
  NeedsScan scan;
  scan(body);
  return scan.found;
}

CodeNeeds code_needs(const syntax::Expr& body) {
  NeedsScan scan;
  scan(body);
  return scan.found;
}

// Deferred actions are popped from the end, so the last one registered runs first. An empty `mark`
// drains the list; otherwise `mark` names a Python value that holds the length to stop at: with 2
// in it and five actions listed, three run.
void emit_run_defers(PyOut& out, int indent, std::string_view mark) {
  out.indent(indent);
  if (mark.empty()) {
    out.code("while __qrn_defers: qrn_run_defer(host, __qrn_defers.pop())\n");
    return;
  }
  out.code("while len(__qrn_defers) > ");
  out.plain(mark);
  out.code(": qrn_run_defer(host, __qrn_defers.pop())\n");
}

void emit_function_body(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out) {
  // Eight more levels of indent cover the deepest fixed line written here, the `= []` of a
  // variadic parameter inside the `try`.
  check_python_indent(indent + 8, f.name.span);
  const CodeNeeds needs = code_needs(*f.body);
  const int inner = needs.returns ? indent + 4 : indent;
  // The list is made outside the `try`, so it exists for the run after it whichever way the body
  // ends.
  if (needs.defers) {
    out.indent(indent);
    out.code("__qrn_defers = []\n");
  }
  if (ctx.cooperative_yields) {
    out.indent(indent);
    // The `yield` never runs, but its presence makes Python treat the `def` as a generator
    // function. The twin can then be driven with `yield from` even when its body hands control on
    // nowhere.
    out.plain("if False:\n");
    out.indent(indent);
    out.plain("    yield None\n");
  }
  if (needs.returns) {
    out.indent(indent);
    out.plain("try:\n");
  }
  // The body is a code object of its own: its bindings are locals of the
  // `def`, not of `run`, and its static blocks start with its `try`, if any.
  struct Level {
    Ctx& ctx;
    bool run_level;
    int block_depth;
    ~Level() {
      ctx.run_level = run_level;
      ctx.block_depth = block_depth;
    }
  } level{ctx, ctx.run_level, ctx.block_depth};
  ctx.run_level = false;
  ctx.block_depth = needs.returns ? 1 : 0;
  // The floor is taken before the parameter scope is pushed, so it marks that scope as the first
  // of this function.
  const CaptureFloor floor(ctx, ctx.scopes.size());
  for (const syntax::Param& p : f.params) {
    if (!p.variadic) continue;
    const std::string py = mangle(ctx.text(p.name.span));
    out.indent(inner);
    // The list is made on each call; a `[]` in the `def` line would be shared between calls.
    out.plain("if " + py + " is None:\n");
    out.indent(inner + 4);
    out.code(py + " = []\n");
  }
  {
    ctx.push_scope();
    PopScope parameters{ctx};
    register_parameters(f, ctx);
    const syntax::Block& body = *f.body;
    if (!body.stmts.empty() || body.tail) {
      // The body has a scope inside that of the parameters, so a binding in it can shadow a
      // parameter without replacing its entry.
      ctx.push_scope();
      PopScope block{ctx};
      // Nested functions are registered before any statement is written, so a statement can refer
      // to one declared further down. The snapshot is restored before the block's scope is popped,
      // since destructors run in reverse order.
      NestedFunctionRegistrationSnapshot snapshot = pre_register_nested_functions(body.stmts, ctx, inner, out);
      struct Restore {
        NestedFunctionRegistrationSnapshot& snapshot;
        Ctx& ctx;
        ~Restore() { snapshot.restore(ctx); }
      } restore{snapshot, ctx};
      for (const syntax::Stmt& s : body.stmts) emit_stmt(s, ctx, inner, out);
      if (body.tail) {
        const syntax::Expr& tail = **body.tail;
        // Whichever way the tail is written, its value ends in `__qrn_result`, which the shared
        // ending returns.
        if (!emit_expr_to_target_if_needed(tail, "__qrn_result", ctx, inner, out)) {
          out.indent(inner);
          out.plain("__qrn_result = ");
          emit_expr(tail, ctx, out);
          out.plain("\n");
        }
      } else {
        out.indent(inner);
        out.plain("__qrn_result = QRN_UNIT\n");
      }
    } else {
      out.indent(inner);
      out.plain("__qrn_result = QRN_UNIT\n");
    }
  }
  if (needs.returns) {
    out.indent(indent);
    // An early return rejoins the normal path here with its value as the result, so deferred
    // actions and the depth reset still follow. A fault is raised on as it is and does not reach
    // the lines below.
    out.plain("except QrnReturn as __qrn_return:\n");
    out.indent(inner);
    out.plain("__qrn_result = __qrn_return.value\n");
    out.indent(indent);
    out.plain("except QrnFault:\n");
    out.indent(inner);
    out.plain("raise\n");
  }
  // Deferred actions run after the result is fixed and before the depth is put back, so they still
  // count as part of this call.
  if (needs.defers) emit_run_defers(out, indent);
  out.indent(indent);
  // The depth is set back to the value saved on entry, not counted down; `emit_call_depth_entry`
  // must therefore have written `__qrn_depth` first.
  out.plain("host.call_depth = __qrn_depth\n");
  out.indent(indent);
  out.plain("return __qrn_result\n");
}

// A return becomes a raised `QrnReturn`, never a Python `return`, which would skip the ending that
// `emit_function_body` writes. That function adds the `try` to catch it when `code_needs` reports
// returns.
void emit_return_value(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out) {
  const std::string temp = ctx.fresh_temp("return_value");
  if (emit_expr_to_target_if_needed(value, temp, ctx, indent, out)) {
    out.indent(indent);
    out.code("raise QrnReturn(" + temp + ")\n");
    return;
  }
  out.indent(indent);
  out.code("raise QrnReturn(");
  emit_expr(value, ctx, out);
  out.code(")\n");
}

void emit_return_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out) {
  const std::optional<syntax::Expr>& value = s.kind.get<StmtKind::Return>().value;
  if (value) return emit_return_value(*value, ctx, indent, out);
  out.indent(indent);
  out.code("raise QrnReturn(QRN_UNIT)\n");
}

// ---- the call depth

void emit_call_depth_entry(diag::Span name_span, int indent, PyOut& out) {
  // A call entered at depth 999 runs and raises the depth to 1000; one entered at 1000 faults.
  // Lambdas that count no call test the same limit in their own text, so the two must change
  // together.
  out.indent(indent);
  out.plain("__qrn_depth = host.call_depth\n");
  out.indent(indent);
  out.plain("if __qrn_depth >= 1000:\n");
  out.indent(indent + 4);
  out.code("host.call_depth_fault(");
  out.span(name_span);
  out.code(")\n");
  out.indent(indent);
  out.plain("host.call_depth = __qrn_depth + 1\n");
}

void check_python_indent(int indent, diag::Span span) {
  if (indent > kMaxPythonIndent) unsupported(kTooDeep, span);
}

// The optional arguments go by position, so a variadic function without a twin writes `None` in
// the twin's place: `qrn_host_callable(f, host, None, "xs")`. With neither, the call ends after
// `host`.
std::string render_host_callable(const FunctionInfo& info) {
  std::string out = "qrn_host_callable(" + info.py_name + ", host";
  const bool variadic = !info.params.empty() && info.params.back().variadic;
  if (info.cooperative_py_name || variadic) out += ", " + (info.cooperative_py_name ? *info.cooperative_py_name : "None");
  if (variadic) out += ", " + py_string(info.params.back().py_name);
  out += ")";
  return out;
}

}  // namespace quarn::emit_py
