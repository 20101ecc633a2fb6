// The module: the fixed skeleton of `emitted.rs` with its entry points, the
// export surface, and the two bodies (`entry` and `__quarn_exports`) that
// initialise the unit: constants first, then the statements, then the
// program's result or its export record.
#include <algorithm>

#include "quarn_emit/const_eval.h"
#include "quarn_emit/emitter.h"
#include "quarn_emit/modules.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_emit_embedded.h"

namespace quarn::emit {

using syntax::Expr;
using syntax::Stmt;
using syntax::StmtKind;

std::string display(const EmitError& error) {
  switch (error.kind) {
    case EmitError::Kind::NoEntryModule: return "the unit has no entry module";
    case EmitError::Kind::Unsupported: return "unsupported: " + std::string(error.what);
    case EmitError::Kind::MalformedLiteral: return "malformed literal: " + std::string(error.what);
    case EmitError::Kind::NativeDeclined: return "native backend declined: " + std::string(error.what);
    case EmitError::Kind::OverBudget:
      return "the generated Rust module would exceed the GeneratedRustBytes budget of " +
             std::to_string(GENERATED_RUST_BYTES) + " bytes";
  }
  return std::string(error.what);
}

std::optional<diag::Diagnostic> diagnostic(const EmitError& error) {
  if (error.kind != EmitError::Kind::Unsupported || !error.span) return std::nullopt;
  return diag::Diagnostic::error(diag::Code{"QRN6001"},
                                 "native compilation does not support " + std::string(error.what) + " yet",
                                 diag::Label{*error.span, "not yet supported by `quarn build`"})
      .with_note("this program still runs with `quarn run`; please file a feature request if you need a native binary");
}

std::string display(const NotBuilt& not_built) {
  return "Rust emission of " + std::string(not_built.construct) + " is not available in this build yet";
}

std::string describe(const Failure& failure) {
  if (const auto* e = std::get_if<EmitError>(&failure)) return display(*e);
  if (const auto* n = std::get_if<NotBuilt>(&failure)) return display(*n);
  return "internal error: " + std::get<InternalError>(failure).message;
}

namespace {

// What an entry body ends in.
struct Mode {
  bool exports = false;
  std::optional<diag::Span> explicit_main;
  const std::vector<std::string_view>* export_names = nullptr;
};

// A body's text up to its result: constants, cells, registrations and the
// statements; the tail's value and the binding list the result reads.
struct BodyStatements {
  Rope text;
  Rope tail;
  Scope scope;
};

BodyStatements body_statements(Emitter& e, const UnitPrelude& seed) {
  Arena& o = e.out();
  const syntax::Program& program = *e.module().program.tree;
  // 1. Exports unwrapped; a final expression statement is the tail. A final
  // `for` stays a statement, as `quarn run` takes it: gathering its values
  // would refuse a `break` in it that the program may well hold.
  std::vector<const Stmt*> stmts;
  for (const Stmt& s : program.items)
    stmts.push_back(s.kind.is<StmtKind::Export>() ? &*s.kind.get<StmtKind::Export>().value : &s);
  const Expr* tail = nullptr;
  if (!stmts.empty() && stmts.back()->kind.is<StmtKind::Expr>() &&
      !stmts.back()->kind.get<StmtKind::Expr>().value.kind.is<syntax::ExprKind::For>()) {
    tail = &stmts.back()->kind.get<StmtKind::Expr>().value;
    stmts.pop_back();
  }
  // 2. Top-level code cannot return. Leaving takes `return` or `?`: a
  // module that spells neither has nothing to look for.
  const hir::emission::LoweredText& source = e.module().text;
  if (source_may_spell(source, "?") || source_may_spell(source, "return")) {
    for (const Stmt* s : stmts)
      if (stmt_has_bare_return(*s, source)) refuse("return outside a function", s->span);
    if (tail && expr_has_bare_return(*tail, source)) refuse("return outside a function", tail->span);
  }

  // 3, 4. Constants, in order, after the imports the seed binds.
  BodyStatements out{{}, {}, seed.scope};
  Scope& scope = out.scope;
  scope.reserve(stmts.size());
  std::vector<const Stmt*> decls;
  ConstTable const_table;
  Rope constants = top_constants(e, stmts, scope, true, decls, const_table);

  // 5, 6. Top-level functions live in cells seeded before any statement;
  // `let`s that receiver methods capture likewise, and the methods are
  // registered before the statements run.
  refuse_prelude_named_top_functions(decls, e);
  Rope cells = function_cells(e, decls, scope);
  Rope impls = e.impl_prelude(decls, scope);
  e.set_constants(&const_table);

  // 7. The statements and the tail.
  SeqText seq = e.stmt_seq(decls, tail, scope, 0, false, true);
  e.set_constants(nullptr);
  const ModuleTypeCtx* own = e.view().module_ctx();
  const std::string seeds = own ? self_runtime_default_seed_lines(*own) : std::string();
  out.text = o.cat(constants, seeds, cells, impls, seq.stmts);
  out.tail = seq.tail;
  return out;
}

// 8. The result a body ends in.
Rope body_result(Arena& o, const Mode& mode, Rope tail, const Scope& scope) {
  if (mode.exports) {
    Rope entries = export_entries(o, *mode.export_names, scope);
    return o.cat("    let __quarn_init_value = ", tail, ";\n    let _ = __quarn_init_value;\n",
                 "    Ok(Value::record([", entries, "]))\n");
  }
  if (mode.explicit_main) {
    const std::string s = span_text(*mode.explicit_main);
    return o.cat("    let __quarn_init_value = ", tail, ";\n    let _ = __quarn_init_value;\n",
                 "    let __quarn_main = call_value(top_cell_get(&_q_6d61696e, \"main\", ", s,
                 ")?, vec![__quarn_args, __quarn_stdin], cx.clone(), ", s, ").await?;\n    Ok(__quarn_main)\n");
  }
  return o.cat("    Ok(", tail, ")\n");
}

// The two bodies, `entry` ending in the program's result and
// `__quarn_exports` in its export record. The seed's text is placed in front
// of each when the module is assembled.
//
// Both run the same statements, and emission reads nothing a body changes
// but the loop-label and defer-stack counters, which run on across the two.
// So when the first body numbered nothing, emitting the second would write
// the same text again: it is written once and placed in both.
struct Bodies {
  Rope entry, exports;
};

Bodies entry_bodies(Emitter& e, const Mode& entry, const Mode& exports, const UnitPrelude& seed) {
  Arena& o = e.out();
  const uint32_t labels = e.flow().next_label, stacks = e.flow().next_stack_id;
  // Only `loop`, `using` and `defer` number anything: a module spelling none
  // of them keeps no closure texts for a second body it will not need.
  const hir::emission::LoweredText& source = e.module().text;
  if (source_may_spell(source, "loop") || source_may_spell(source, "using") || source_may_spell(source, "defer"))
    e.record_closures();
  BodyStatements first = body_statements(e, seed);
  Bodies out;
  if (e.flow().next_label == labels && e.flow().next_stack_id == stacks) {
    e.stop_closure_reuse();
    const SharedText text = o.share(first.text), tail = o.share(first.tail);
    out.entry = o.cat(text, body_result(o, entry, o.place(tail), first.scope));
    out.exports = o.cat(text, body_result(o, exports, o.place(tail), first.scope));
    return out;
  }
  out.entry = o.cat(first.text, body_result(o, entry, first.tail, first.scope));
  // The second body numbers on from the first, so the statements are written
  // again; the closures the first wrote without numbering are placed again.
  e.replay_closures();
  BodyStatements second = body_statements(e, seed);
  e.stop_closure_reuse();
  out.exports = o.cat(second.text, body_result(o, exports, second.tail, second.scope));
  return out;
}

// The skeleton split at its placeholders: `{}` takes the next argument,
// `{N}` argument N.
struct Skeleton {
  std::vector<std::string_view> pieces;  // one more than slots
  std::vector<size_t> slots;
};

const Skeleton& skeleton() {
  static const Skeleton parsed = [] {
    Skeleton s;
    std::string_view text = data::skeleton_rs_txt();
    size_t next = 0, from = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '{') continue;
      size_t close = i + 1;
      while (close < text.size() && text[close] >= '0' && text[close] <= '9') ++close;
      if (close >= text.size() || text[close] != '}') continue;
      s.pieces.push_back(text.substr(from, i - from));
      s.slots.push_back(close == i + 1 ? next++ : std::stoul(std::string(text.substr(i + 1, close - i - 1))));
      from = i = close;
      ++from;
    }
    s.pieces.push_back(text.substr(from));
    return s;
  }();
  return parsed;
}

}  // namespace

// The module's pieces: the skeleton's text, the arguments written into it,
// and the ropes of the arena that holds the seed and the two bodies.
struct ModuleText::Parts {
  Arena arena;
  std::string names, native_items;
  struct Part {
    std::string_view bytes;
    Rope rope;
  };
  std::vector<Part> order;
  size_t size = 0;
};

ModuleText::ModuleText(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
ModuleText::ModuleText(ModuleText&&) noexcept = default;
ModuleText& ModuleText::operator=(ModuleText&&) noexcept = default;
ModuleText::~ModuleText() = default;

size_t ModuleText::size() const { return parts_->size; }

namespace {

// The module's runs gathered for a sink a batch at a time. A run that
// continues the one before it in memory (chunks the arena did not join,
// a part ending where the next begins) is added to it, and the first bytes
// of each new run are fetched as it is gathered: the walk of the chunks
// goes on while they arrive, instead of the sink waiting on each in turn.
class Batch {
 public:
  using Sink = void (*)(void* context, std::span<const std::string_view> pieces);
  Batch(Sink sink, void* context) : sink_(sink), context_(context) {}
  void add(std::string_view run) {
    if (run.empty()) return;
    if (count_ != 0) {
      std::string_view& last = pieces_[count_ - 1];
      if (last.data() + last.size() == run.data()) {
        last = std::string_view(last.data(), last.size() + run.size());
        return;
      }
      if (count_ == kPieces) flush();
    }
    __builtin_prefetch(run.data());
    pieces_[count_++] = run;
  }
  void flush() {
    if (count_ != 0) sink_(context_, std::span<const std::string_view>(pieces_, count_));
    count_ = 0;
  }

 private:
  static constexpr size_t kPieces = 64;
  Sink sink_;
  void* context_;
  size_t count_ = 0;
  std::string_view pieces_[kPieces];
};

}  // namespace

void ModuleText::write(void (*sink)(void* context, std::span<const std::string_view> pieces), void* context) const {
  Batch batch(sink, context);
  for (const Parts::Part& p : parts_->order) {
    if (p.rope.empty()) batch.add(p.bytes);
    else parts_->arena.for_each_run(p.rope, [&batch](std::string_view run) { batch.add(run); });
  }
  batch.flush();
}

std::string ModuleText::flatten() const {
  std::string out;
  Arena::reserve(out, parts_->size);
  // A rope placed twice (the imported modules' initialisation, most of a
  // large unit's text, begins both bodies) is copied from the first time
  // as written, not walked again chunk by chunk.
  struct Written {
    Rope rope;
    size_t at, size;
  };
  std::vector<Written> written;
  for (const Parts::Part& p : parts_->order) {
    if (p.rope.empty()) {
      out += p.bytes;
      continue;
    }
    const auto same = std::find_if(written.begin(), written.end(), [&](const Written& w) {
      return w.rope.first == p.rope.first && w.rope.last == p.rope.last;
    });
    if (same != written.end()) {
      out.append(out, same->at, same->size);
    } else {
      const size_t at = out.size();
      parts_->arena.flatten_into(out, p.rope);
      written.push_back(Written{p.rope, at, out.size() - at});
    }
  }
  return out;
}

namespace {

ModuleText emit_items(const hir::LoweredUnit& unit, const HybridPlan* plan) {
  // 1. The entry module.
  const hir::LoweredModule* entry = nullptr;
  for (const hir::LoweredModule& m : unit.modules)
    if (m.is_entry) {
      entry = &m;
      break;
    }
  if (!entry) throw Stop{EmitError{EmitError::Kind::NoEntryModule, {}, std::nullopt}};
  if (!entry->program.tree) internal_error("the entry module has no emission tree");

  auto parts = std::make_unique<ModuleText::Parts>();
  Arena& arena = parts->arena;
  Emitter e(*entry, arena);
  e.set_hybrid_plan(plan);
  e.set_record_expressions(&unit.record_expressions);
  Emitter::ModuleConstants constants;
  e.set_unit_constants(&constants);
  try {
    // 2. The unit's types, and the entry module's view of them.
    const TypeCtx types = build_type_ctx(unit.modules);
    const Aliases view = Aliases::collect(*entry->program.tree, entry->text, types, type_ctx_name(*entry));
    e.set_view(&view);
    // 3. Receiver-method registry: real when any module declares methods.
    const bool methods = types.declares_methods;
    // 4, 5. Explicit main and the export surface.
    const std::optional<diag::Span> main = unit.explicit_main_span();
    const ExportSurface surface = export_surface(*entry->program.tree, e);
    // 6. The two bodies, each initialising every imported module first.
    const UnitPrelude seed =
        unit.modules.size() > 1 ? imported_modules_prelude(unit, *entry, arena, e, types) : UnitPrelude{};
    const Bodies two = entry_bodies(e, Mode{false, main, nullptr}, Mode{true, std::nullopt, &surface.values}, seed);

    // 7. The skeleton.
    for (const std::string_view n : surface.values) {
      if (!parts->names.empty()) parts->names += ", ";
      append_quoted(parts->names, n);
    }
    if (plan) parts->native_items = plan->native_items;
    const std::string_view args[7] = {
        methods ? data::registry_real_rs_txt() : data::registry_noop_rs_txt(),
        main ? "true" : "false",
        parts->names,
        parts->native_items,
        std::string_view(),  // nothing opens the two bodies
        std::string_view(),  // the two bodies: `bodies`
        std::string_view(),
    };
    const Rope seeds[7] = {{}, {}, {}, {}, {}, seed.text, seed.text};
    const Rope bodies[7] = {{}, {}, {}, {}, {}, two.entry, two.exports};
    const Skeleton& sk = skeleton();
    size_t size = 0;
    for (std::string_view p : sk.pieces) size += p.size();
    for (size_t slot : sk.slots) size += args[slot].size() + arena.size(seeds[slot]) + arena.size(bodies[slot]);
    budget_check(size);
    parts->size = size;
    std::vector<ModuleText::Parts::Part>& order = parts->order;
    order.reserve(4 * sk.slots.size() + 1);
    for (size_t i = 0; i < sk.slots.size(); ++i) {
      const size_t slot = sk.slots[i];
      order.push_back({sk.pieces[i], {}});
      order.push_back({args[slot], {}});
      if (!seeds[slot].empty()) order.push_back({{}, seeds[slot]});
      if (!bodies[slot].empty()) order.push_back({{}, bodies[slot]});
    }
    order.push_back({sk.pieces.back(), {}});
    return ModuleText(std::move(parts));
  } catch (Stop& stop) {
    // A refusal nothing placed gets the span of the module's program.
    if (auto* err = std::get_if<EmitError>(&stop.failure);
        err && err->kind != EmitError::Kind::NoEntryModule && !err->span)
      err->span = entry->program.tree->span;
    throw;
  }
}

}  // namespace

Emitted emit_module(const hir::LoweredUnit& unit) { return emit_module_hybrid(unit, nullptr); }

Emitted emit_module_hybrid(const hir::LoweredUnit& unit, const HybridPlan* plan) {
  try {
    return emit_items(unit, plan).flatten();
  } catch (Stop& stop) {
    return std::move(stop.failure);
  }
}

EmittedText emit_module_text(const hir::LoweredUnit& unit) {
  try {
    return emit_items(unit, nullptr);
  } catch (Stop& stop) {
    return std::move(stop.failure);
  }
}

}  // namespace quarn::emit
