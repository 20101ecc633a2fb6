// The entry module's items as the body of `run`: its module-level bindings
// become Python globals assigned through the program's global dictionary,
// its other statements run in source order, and the value of a final
// expression is kept for the trace line.
#include <algorithm>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/impl_methods.h"
#include "quarn_emit_py/module_imports.h"
#include "quarn_emit_py/record_defaults.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/return_metadata.h"
#include "quarn_emit_py/statements.h"
#include "quarn_emit_py/type_specs.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

}  // namespace

std::string ModuleLevel::global(std::string_view name) const {
  return module ? "_qrn_mod_" + mangle(*module) + "__" + mangle(name) : mangle(name);
}

// A `let` or `const` of one name: the value assigned to the global (an
// imported module's typed `let` checked after it), then the binding
// registered.
void emit_module_simple_binding(std::string name, bool mutable_, const syntax::Expr& value,
                                const syntax::Type* declared, const ModuleLevel& level, diag::Span span, Ctx& ctx,
                                PyOut& body) {
  const std::string py = level.global(name);
  const std::string target = "globals()[" + py_string(py) + "]";
  // The twin below is written with the same scope ids, so its lambda's
  // parameters get the plain one's names and one parameter list serves both.
  const uint32_t first_scope_id = ctx.next_scope_id;
  if (!emit_expr_to_target_if_needed(value, target, ctx, 8, body))
    write_global_assignment(body, py, name, [&] { emit_expr(value, ctx, body); });
  if (level.module && declared) {
    body.indent(8);
    body.code("qrn_let_pattern(qrn_type_matches(" + target + ", " + emit_type_spec_for_typed_let(*declared, ctx) +
              "), ");
    body.span(span);
    body.code(")\n");
  }
  // A lambda calling a cooperative function gets a generator twin, which
  // cooperative code calls back through.
  std::optional<std::string> sibling = cooperative_callback_sibling_py_name_for_value(value, mutable_, py, ctx);
  if (sibling) {
    const bool saved = ctx.cooperative_yields;
    ctx.cooperative_yields = true;
    ctx.next_scope_id = first_scope_id;
    ctx.raw_cooperative_lambda = true;
    write_global_assignment(body, *sibling, name, [&] { emit_expr(value, ctx, body); });
    ctx.cooperative_yields = saved;
    ctx.raw_cooperative_lambda = false;
  }
  ctx.register_value_binding(name, mutable_, value, declared, std::move(sibling));
  ctx.set_binding_py_name(name, py);
  if (level.seeds)
    if (auto seed = level.seeds->find(name); seed != level.seeds->end())
      write_global_assignment(body, seed->second, name, [&] { body.plain(py); });
}

// A `let` of a pattern: the value in a temporary, the pattern tested, then
// each name it binds assigned to its global.
std::vector<std::string> emit_module_destructuring_let(const syntax::Stmt& s, const StmtKind::Let& let,
                                                       const ModuleLevel& level, Ctx& ctx, PyOut& body) {
  const syntax::Pattern& p = let.pattern;
  if (let.mutable_) unsupported("mutable destructuring let", p.span);
  const std::string value = bind_statement_lowered_expr_value(let.value, "let_value", ctx, 8, body);
  const PatternCondition pc = emit_pattern_condition(value, p, ctx);
  body.indent(8);
  body.code("qrn_let_pattern(");
  body.code(pc.condition);
  body.plain(", ");
  body.span(s.span);
  body.code(")\n");
  if (body.max_depth() > kMaxPythonBrackets) unsupported(kTooDeep, p.span);
  TextSet seen;
  std::vector<std::string> names;
  for (const PatternBinding& b : pc.bindings) {
    if (!seen.insert(b.name).second) unsupported("binding pattern", p.span);
    const std::string py = level.global(b.name);
    write_pattern_binding_assignment(body, 8, "globals()[" + py_string(py) + "]", b);
    ctx.register_binding(b.name);
    ctx.set_binding_py_name(b.name, py);
    names.push_back(b.name);
  }
  return names;
}

std::vector<std::string> emit_module_let(const syntax::Stmt& s, const StmtKind::Let& let, const ModuleLevel& level,
                                         Ctx& ctx, PyOut& body) {
  const syntax::Pattern& p = let.pattern;
  const syntax::Type* declared = let.ty ? &*let.ty : nullptr;
  if (const auto* typed = p.kind.get_if<syntax::PatternKind::Typed>(); typed && !declared) declared = &typed->ty;
  if (p.kind.is<syntax::PatternKind::Binding>() || p.kind.is<syntax::PatternKind::Typed>()) {
    std::string name = ctx.binding_name(p);
    emit_module_simple_binding(name, let.mutable_, let.value, declared, level, s.span, ctx, body);
    return {std::move(name)};
  }
  return emit_module_destructuring_let(s, let, level, ctx, body);
}

namespace {

// The last item's value, written to `__qrn_value`, a local of `run`.
void trace_item(const syntax::Expr& e, Ctx& ctx, PyOut& body) {
  if (emit_expr_to_target_if_needed(e, "__qrn_value", ctx, 8, body)) return;
  body.indent(8);
  body.plain("__qrn_value = ");
  emit_expr(e, ctx, body);
  body.plain("\n");
}

// The entry module exports `main` when an `export`ed function is named so.
const syntax::FunctionDecl* exported_main(const syntax::Program& program, const Ctx& ctx) {
  for (const syntax::Stmt& s : program.items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const auto* f = ex->value->kind.get_if<StmtKind::Function>();
    if (f && ctx.text(f->value.name.span) == "main") return &f->value;
  }
  return nullptr;
}

// `main` gets the arguments and the input as two positional values. A
// `main` whose parameters cannot take them faults as the call would: with
// fewer parameters "expected N argument(s), found more", with a further
// parameter that has no default "missing argument", at `main`'s name.
void write_main_call(const syntax::FunctionDecl& main, const Ctx& ctx, PyOut& body) {
  static constexpr std::string_view kValues[] = {"[] if args is None else args", "stdin_text"};
  auto it = ctx.functions.find("main");
  if (it == ctx.functions.end()) return;  // registered with the module's functions
  const FunctionInfo& info = it->second;
  const bool variadic = !info.params.empty() && info.params.back().variadic;
  const size_t fixed = info.params.size() - (variadic ? 1 : 0);
  body.indent(8);
  body.plain("__qrn_main_result = ");
  if (!variadic && fixed < 2) {
    body.code("qrn_nonvariadic_spread_call([[] if args is None else args, stdin_text], [], [], ");
    body.number(fixed);
    body.plain(", ");
    body.span(main.name.span);
    body.code(")\n");
    return;
  }
  for (size_t k = 2; k < fixed; ++k) {
    if (info.params[k].has_default) continue;
    body.code("qrn_call_order_fault([[] if args is None else args, stdin_text], ");
    body.string_literal("missing argument for parameter `" + info.params[k].name + "` (§5)");
    body.plain(", ");
    body.span(main.name.span);
    body.code(")\n");
    return;
  }
  body.plain(info.py_name);
  body.code("(host");
  for (size_t k = 0; k < 2 && k < fixed; ++k) {
    body.plain(", ");
    body.code(kValues[k]);
  }
  if (variadic && fixed < 2) {
    body.plain(", ");
    body.plain(info.params.back().py_name);
    body.code("=[");
    for (size_t k = fixed; k < 2; ++k) {
      if (k > fixed) body.plain(", ");
      body.code(kValues[k]);
    }
    body.code("]");
  }
  body.code(")\n");
}

}  // namespace

EntryBody emit_entry_items(const syntax::Program& entry, Ctx& ctx, PyOut& body, PyOut& functions,
                           const ImportedModules& imported, const std::vector<MethodRegistration>& methods,
                           const TextMap<std::string>& seeds) {
  const ModuleLevel level{std::nullopt, &seeds};
  const TextMap<std::string> module_values = receiver_method_module_value_names(entry.items, std::nullopt, ctx);
  const TextSet module_mutables = module_mutable_value_names(entry.items, ctx);
  const LaterModuleValuesInForce later_values(ctx, module_values, module_mutables);
  EntryBody out;
  // The items run inside `run`'s `try`.
  ctx.run_level = true;
  ctx.block_depth = 1;
  ReturnMetadataDeriver return_metadata(entry.items, ctx);
  body.indent(8);
  body.plain("__qrn_methods.clear()\n");
  EarlyFunctionOrder early(ctx);
  early.write_flags(body);
  for (const std::string& init : imported.init_functions) {
    body.indent(8);
    body.plain(init);
    body.code("(host)\n");
  }
  write_method_registrations(methods, 8, body);
  write_record_default_seed_resets(seeds, 8, body);
  const size_t n = entry.items.size();
  // Imports form the module's prologue; the constants follow them.
  bool consts_written = false;
  for (size_t i = 0; i < n; ++i) {
    const syntax::Stmt& item = entry.items[i];
    const syntax::Stmt& s = item.kind.is<StmtKind::Export>() ? *item.kind.get<StmtKind::Export>().value : item;
    if (stmt_has_bare_return(s)) unsupported("return outside a function", item.span);
    using T = StmtKind::Tag;
    if (!consts_written && !s.kind.is<StmtKind::Import>()) {
      emit_module_consts(entry.items, ModuleLevel{}, ctx, body, [](std::string, bool) {});
      consts_written = true;
    }
    switch (s.kind.tag()) {
      case T::Let:
        emit_module_let(s, s.kind.get<StmtKind::Let>(), level, ctx, body);
        note_array_storage_mutations_in_expr(s.kind.get<StmtKind::Let>().value, ctx);
        break;
      case T::Const: break;  // written before the first other item
      case T::Function: {
        const syntax::FunctionDecl& f = s.kind.get<StmtKind::Function>().value;
        return_metadata.refresh(ctx);
        early.declare(f);
        emit_function(f, ctx, functions);
        if (!ctx.lazy_functions) functions.plain("\n");
        early.write_declared(f, body);
        break;
      }
      case T::Import: emit_import_binding(s.kind.get<StmtKind::Import>().value, imported.exports, ctx, body); break;
      case T::Impl:
        return_metadata.refresh(ctx);
        early.with_all([&] {
          emit_impl_method_functions(s.kind.get<StmtKind::Impl>().value, ctx.module_name, module_values, ctx,
                                     functions);
        });
        break;
      // Records, enums and newtypes are the program's classes and tables.
      case T::Record:
      case T::Enum:
      case T::Newtype:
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
  ctx.run_level = false;
  ctx.block_depth = 0;
  if (const syntax::FunctionDecl* main = exported_main(entry, ctx)) {
    // The module's own deferred actions run once its statements are done,
    // before `main` is called: they belong to its initialisation. Only its
    // own `defer` statements leave actions behind; a block drains its own.
    const bool defers = std::any_of(entry.items.begin(), entry.items.end(),
                                    [](const syntax::Stmt& s) { return s.kind.is<StmtKind::Defer>(); });
    if (defers) emit_run_defers(body, 8);
    write_main_call(*main, ctx, body);
  }
  return out;
}

}  // namespace quarn::emit_py
