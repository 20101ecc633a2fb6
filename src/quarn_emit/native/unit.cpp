// The native backend's driver: the whole-unit attempt, the hybrid stage
// (native versions of eligible top-level functions inside the boxed module),
// and the decision record saying which backend each function got and why.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "quarn_emit/native/ctx.h"
#include "quarn_emit/native/native.h"
#include "quarn_emit/rust_text.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {

// Emits a lowered unit as native text when the whole of it qualifies, and otherwise as a boxed
// module in which single functions may still be native. Failures travel as thrown Stop values
// until attempt_whole_unit or emit_native_or_hybrid turns them into returned ones; unit_reason
// then tells a decline, which lets the hybrid stage go on, from a failure that ends the run. In
// that stage hybrid_module fills one shared HybridBuild, module by module, with native text,
// wrappers and decline reasons. The views of the wrapper buffer are taken after the last module,
// and then the plan goes to emit_module_hybrid. The decision record starts with the unit's answer
// for each function and is then corrected from the plan and the recorded declines.
Emitted emit_module_hybrid(const hir::LoweredUnit& unit, const HybridPlan* plan);

namespace native {
namespace {

using syntax::Stmt;
using syntax::StmtKind;

// The literal is split after \xA7 because a hex escape takes in every hex digit that follows:
// joined to the 4, it would be read as \xA74, too large for a char.
constexpr std::string_view MODULE_HEAD =
    "use std::rc::Rc;\nuse quarn_rt::*;\n\n/// The hostable entry (CDR-006 \xC2\xA7" "4), NATIVE backend: bare-scalar "
    "islands\n/// over the shared checked-arith leaf, boxed only at the boundary.\npub const QUARN_EXPLICIT_MAIN: bool "
    "= false;\n\npub fn run_with_host(host: Rc<dyn Host>) -> RunOutcome {\n    let cx = RtCx::new(host);\n    match "
    "block_on(entry(cx)) {\n        Ok(value) => RunOutcome::Completed(value),\n        Err(error) => "
    "RunOutcome::Faulted(error),\n    }\n}\n\npub fn run_with_host_and_input(host: Rc<dyn Host>, args: Vec<String>, "
    "stdin: String) -> RunOutcome {\n    let _ = (args, stdin);\n    run_with_host(host)\n}\n\n";

// Null when no module is marked as the entry: native_items turns that into a NoEntryModule
// failure, while describe leaves the record's entry name empty.
const hir::LoweredModule* entry_module(const hir::LoweredUnit& unit) {
  for (const hir::LoweredModule& m : unit.modules)
    if (m.is_entry) return &m;
  return nullptr;
}

// The native module text, or the decline.
std::string native_items(const hir::LoweredUnit& unit) {
  // This test comes first, so an extern unit is reported as such even if it also lacks types.
  // unit_reason and body_reason compare this exact wording, so the three must change together.
  for (const hir::LoweredModule& m : unit.modules)
    if (m.is_extern) decline("an extern unit");
  // The uses of unit.typed further down rely on this check.
  if (!unit.typed) decline("a unit without a clean type check");
  // std.math is the one other module that may be present; the tree handed to emit_entry is still
  // the entry module's alone.
  for (const hir::LoweredModule& m : unit.modules)
    if (!m.is_entry && m.name != "std.math") decline("a multi-module unit");
  if (unit.explicit_main_span()) decline("an explicit main entrypoint");
  const hir::LoweredModule* entry = entry_module(unit);
  if (!entry) throw Stop{EmitError{EmitError::Kind::NoEntryModule, {}, std::nullopt}};
  if (!entry->program.tree) internal_error("the entry module has no emission tree");
  // The context keeps a pointer to this object, so it has to live until emission is done.
  const TypedLocals locals(unit.typed->locals);
  Ctx ctx;
  ctx.text = &entry->text;
  ctx.typed_locals = &locals;
  // Loop checkpoints are left out only for a unit that does not use concurrency.
  ctx.skip_loop_checkpoint = !unit.typed->uses_concurrency;
  // The functions go after the head as they are emitted, the entry last.
  put(ctx.items, "#![forbid(unsafe_code)]\n", MODULE_HEAD);
  // The entry's body is built in its own string because emitting it also appends functions to
  // ctx.items. Opening the entry function first would put those functions inside it.
  std::string body = emit_entry(*entry->program.tree, ctx);
  put(ctx.items, "async fn entry(cx: RtCx) -> Result<Value, RtError> {\n    let _ = &cx;\n", body, "}\n");
  // A member is not moved implicitly on return, so without the move the whole module text would be
  // copied.
  return std::move(ctx.items);
}

// Turns a thrown Stop into a returned Failure, so that callers can look at the cause and choose
// what to do next. Other exceptions pass through.
std::variant<std::string, Failure> attempt_whole_unit(const hir::LoweredUnit& unit) {
  try {
    return native_items(unit);
  } catch (Stop& stop) {
    // Stop is caught by non-const reference so that its failure can be moved out.
    return std::move(stop.failure);
  }
}

// Why the native backend turned something down: a fixed code, and optionally a free text that says
// more. Both are copied as they are into the decision record.
struct Reason {
  std::string reason;
  std::optional<std::string> detail;
};

// The reason a whole-unit failure records; nothing for a toolchain fault.
std::optional<Reason> unit_reason(const Failure& failure) {
  // A failure that is not an EmitError gives no reason, and the caller then returns that failure
  // instead of trying the hybrid stage.
  const auto* e = std::get_if<EmitError>(&failure);
  if (!e) return std::nullopt;
  switch (e->kind) {
    case EmitError::Kind::NoEntryModule: return Reason{"missing_entry", std::nullopt};
    case EmitError::Kind::Unsupported: return Reason{"unsupported_native_shape", std::string(e->what)};
    case EmitError::Kind::MalformedLiteral: return Reason{"malformed_literal", std::string(e->what)};
    // For example, "a multi-module unit" becomes unsupported_native_shape with that text as its
    // detail, while "an extern unit" has a code of its own and no detail.
    case EmitError::Kind::NativeDeclined:
      if (e->what == "an extern unit") return Reason{"extern_unit", std::nullopt};
      return Reason{"unsupported_native_shape", std::string(e->what)};
    // Past the budget is no reason to decline: the boxed module says it.
    case EmitError::Kind::OverBudget: return std::nullopt;
  }
  return std::nullopt;
}

// One top-level function: its module, declaration and statement span.
struct FnEntry {
  // Both pointers lead into the lowered unit, so a list is valid only while the unit lives.
  // Modules are told apart by this address.
  const hir::LoweredModule* module;
  const syntax::FunctionDecl* decl;
  // The span of the outer statement, which for an exported function is the export statement.
  // Declines are keyed by it, wrappers by the span of the function's name.
  diag::Span stmt;
};

std::vector<FnEntry> function_list(const hir::LoweredUnit& unit) {
  std::vector<FnEntry> list;
  for (const hir::LoweredModule& m : unit.modules) {
    // A module without an emission tree adds no functions, so its functions get no record either.
    if (!m.program.tree) continue;
    for (const Stmt& s : m.program.tree->items) {
      // Looks through an export to the function inside; functions nested in other functions are
      // not listed.
      const Stmt& inner = s.kind.is<StmtKind::Export>() ? *s.kind.get<StmtKind::Export>().value : s;
      if (const auto* f = inner.kind.get_if<StmtKind::Function>()) list.push_back({&m, &f->value, s.span});
    }
  }
  // By module name, path and statement; one module's functions come in
  // source order already, so the sort is usually a single check.
  auto before = [](const FnEntry& a, const FnEntry& b) {
    // Functions of one module skip the string comparisons. Two different modules with equal name
    // and path go on to the spans.
    if (a.module != b.module) {
      if (auto c = a.module->name <=> b.module->name; c != 0) return c < 0;
      if (auto c = a.module->path <=> b.module->path; c != 0) return c < 0;
    }
    return std::tie(a.stmt.lo, a.stmt.hi) < std::tie(b.stmt.lo, b.stmt.hi);
  };
  if (!std::is_sorted(list.begin(), list.end(), before)) std::stable_sort(list.begin(), list.end(), before);
  return list;
}

// `list` is `function_list(unit)`.
NativeAttemptDecision describe(const hir::LoweredUnit& unit, const std::vector<FnEntry>& list,
                               const std::optional<Reason>& declined) {
  // Gives each function the unit's own backend and reason. emit_native_or_hybrid later replaces
  // these where a function has an answer of its own.
  NativeAttemptDecision d;
  if (const hir::LoweredModule* entry = entry_module(unit)) d.entry_module = entry->name;
  d.selected_backend = declined ? "boxed" : "native";
  d.selection_scope = "unit";
  if (declined) {
    d.decline_reason = declined->reason;
    d.decline_detail = declined->detail;
  }
  d.module_count = unit.modules.size();
  for (const hir::LoweredModule& m : unit.modules) d.contains_extern |= m.is_extern;
  d.functions.reserve(list.size());
  for (const FnEntry& f : list) {
    NativeFunctionDecision r;
    r.module = f.module->name;
    r.path = f.module->path;
    // A name whose span cannot be read from the module's text is recorded as an empty string.
    r.name = std::string(f.module->text.get(f.decl->name.span).value_or(""));
    r.span_lo = f.stmt.lo;
    r.span_hi = f.stmt.hi;
    r.selected_backend = d.selected_backend;
    r.selection_scope = "unit";
    r.decline_reason = d.decline_reason;
    r.decline_detail = d.decline_detail;
    d.functions.push_back(std::move(r));
  }
  // The list is in order but for the name: only functions sharing module,
  // path and statement can be out of order.
  bool in_order = true;
  for (size_t i = 1; i < d.functions.size() && in_order; ++i) {
    const NativeFunctionDecision& a = d.functions[i - 1];
    const NativeFunctionDecision& b = d.functions[i];
    // The list is already sorted by the first four fields, so a neighbour that differs in one of
    // them is in order. With all four equal, names "b" then "a" make the sort below necessary.
    in_order = a.span_lo != b.span_lo || a.span_hi != b.span_hi || a.module != b.module || a.path != b.path ||
               !(b.name < a.name);
  }
  if (!in_order)
    std::stable_sort(d.functions.begin(), d.functions.end(), [](const auto& a, const auto& b) {
      return std::tie(a.module, a.path, a.span_lo, a.span_hi, a.name) <
             std::tie(b.module, b.path, b.span_lo, b.span_hi, b.name);
    });
  return d;
}

using DeclineKey = std::tuple<std::string, uint32_t, uint32_t>;

// What the hybrid stage gathers over all modules: hybrid_module adds to it, and
// emit_native_or_hybrid reads it when the last module is done.
struct HybridBuild {
  HybridPlan plan;
  std::map<DeclineKey, Reason> declines;
  // Each wrapper's key and place in the plan's buffer, in the order made:
  // the plan's views are taken once the buffer stops growing.
  std::vector<std::tuple<HybridPlan::Key, size_t, size_t>> wrapper_places;
};

void record(HybridBuild& b, const FnEntry& f, Reason r) {
  // A later reason for the same key replaces an earlier one.
  b.declines[DeclineKey{f.module->name, f.stmt.lo, f.stmt.hi}] = std::move(r);
}

// A function whose signature allows a native version. Its body may still fail to emit, which
// removes it again.
struct Candidate {
  NativeFn fn;
  // Per parameter: the record type's name of a byte-record parameter.
  std::vector<std::string> record_names;
};

// The candidate of a hybrid function's signature, or the decline.
std::variant<Candidate, Reason> signature(const FnEntry& f, const hir::TypedUnit& typed, Ctx& ctx) {
  const syntax::FunctionDecl& d = *f.decl;
  // The first check that fails names the reason, so the order of the checks shows in the report.
  // With one loop for each, a variadic parameter is reported even when an earlier parameter has a
  // default.
  if (!d.type_params.empty()) return Reason{"generic_function", std::nullopt};
  for (const syntax::Param& p : d.params)
    if (p.variadic) return Reason{"variadic_parameter", std::nullopt};
  for (const syntax::Param& p : d.params)
    if (p.default_) return Reason{"default_parameter", std::nullopt};
  Candidate c;
  for (const syntax::Param& p : d.params) {
    const std::string name(ctx.text_of(p.name.span));
    std::optional<Repr> r;
    std::string record;
    const auto* named = p.ty.kind.get_if<syntax::TypeKind::Named>();
    // Empty unless the type is a bare name without arguments, so a Bytes with type arguments does
    // not pass for the byte handle.
    const std::string_view plain = named && named->args.empty() ? ctx.text_of(named->name.span) : "";
    // A string scalar is accepted here and refused after the loop, where it is recorded without
    // the detail that an unknown type gets.
    if (std::optional<NativeTy> s = scalar_of_type(p.ty, ctx)) {
      r = Repr{LocalKind::Scalar, *s};
    } else if (plain == "Bytes") {
      r = Repr{LocalKind::ByteHandle, NativeTy::I64, hir::MonoTy::BytesHandle};
    } else if (plain == "ByteBuffer") {
      r = Repr{LocalKind::ByteHandle, NativeTy::I64, hir::MonoTy::ByteBufferHandle};
    } else {
      // A record parameter counts only if the type checker listed it for this very function and
      // parameter, matched by spans as well as names. Its type must be a plain name, since the
      // wrapper tests the argument against that name.
      for (const hir::TypedByteRecordParam& b : typed.byte_record_params)
        if (b.module == f.module->name && b.function_span == d.name.span && b.parameter == name &&
            b.parameter_span == p.name.span && !plain.empty()) {
          r = Repr{LocalKind::ByteRecordParam, NativeTy::I64};
          record = plain;
        }
    }
    if (!r) return Reason{"non_scalar_signature", "unsupported byte/record parameter"};
    // These four lists grow together, one element per parameter, and wrapper reads several of them
    // by the same index. The default is null because parameters with defaults were refused above.
    c.fn.param_names.push_back(name);
    c.fn.param_defaults.push_back(nullptr);
    c.fn.param_reprs.push_back(*r);
    c.record_names.push_back(std::move(record));
  }
  // A function without a declared return type is refused just like one that returns a string or a
  // non-scalar.
  std::optional<NativeTy> ret = d.return_type ? scalar_of_type(*d.return_type, ctx) : std::nullopt;
  if (!ret || *ret == NativeTy::Str) return Reason{"non_scalar_signature", std::nullopt};
  for (const Repr& r : c.fn.param_reprs)
    if (r.kind == LocalKind::Scalar && r.ty == NativeTy::Str) return Reason{"non_scalar_signature", std::nullopt};
  c.fn.ret = *ret;
  std::string& n = c.fn.rust_name;
  n = "__quarn_hybrid_";
  put_mangled(n, f.module->name);
  n += '_';
  put_mangled(n, ctx.text_of(d.name.span));
  // The name's position keeps apart functions whose module and name are equal: a name in file 0
  // from 12 to 15 ends in _0_12_15.
  for (uint32_t part : {d.name.span.file.value, d.name.span.lo, d.name.span.hi}) {
    n += '_';
    put_decimal(n, part);
  }
  return c;
}

// The boxed value standing for a native function, appended to `out` in
// output order.
void wrapper(std::string& out, const FnEntry& f, std::string_view fn_name, const Candidate& c) {
  const syntax::FunctionDecl& d = *f.decl;
  const size_t n = std::min(d.params.size(), c.fn.param_reprs.size());
  static const std::string mismatch = quote("argument does not match parameter type (§6)");
  // The emitted closure takes its arguments in order, unboxes each into a __native_ variable,
  // awaits the native function and boxes its result.
  out += "Value::Closure(Rc::new(EmittedClosure { call: |cx: RtCx, args: Vec<Value>| -> CallFuture { "
         "Box::pin(async move { let mut __args = args.into_iter(); ";
  for (size_t i = 0; i < n; ++i) {
    const std::string_view name = c.fn.param_names[i];
    const Repr& r = c.fn.param_reprs[i];
    // A record's match arm is written in two halves with the quoted type name between them; the
    // other kinds use arm alone.
    std::string_view arm, record_head;
    switch (r.kind) {
      case LocalKind::Scalar: {
        // Indexed by the numeric value of NativeTy, so the entries must stay in the order of its
        // enumerators. The empty entry marks a type without an unboxing form, which the check
        // after the switch stops.
        static constexpr std::string_view arms[] = {"Value::Int(__value) => __value", "Value::Float(__value) => __value",
                                                    "Value::Bool(__value) => __value", "",
                                                    "Value::Unit => ()"};
        arm = arms[static_cast<size_t>(r.ty)];
        break;
      }
      case LocalKind::ByteHandle:
        // A handle stays a boxed value: the arm checks its variant and binds the whole value, not
        // its contents.
        arm = r.byte_class == hir::MonoTy::BytesHandle ? "__value @ Value::Bytes(_) => __value"
                                                       : "__value @ Value::ByteBuffer(_) => __value";
        break;
      case LocalKind::ByteRecordParam:
        record_head = "__value @ Value::NominalRecord { .. } if __value.is_nominal_record(";
        arm = ") => __value";
        break;
      default: internal_error("a hybrid parameter without a wrapper form");
    }
    // An empty arm would produce a match that starts with a comma, which is not valid Rust.
    if (arm.empty()) internal_error("a hybrid parameter without a wrapper form");
    out += "let ";
    put_mangled(out, name);
    out += " = __args.next().expect(\"arity checked at the call site\"); let __native_";
    put_mangled(out, name);
    out += " = match ";
    put_mangled(out, name);
    out += " { ";
    if (!record_head.empty()) {
      out += record_head;
      append_quoted(out, c.record_names[i]);
    }
    // An argument of the wrong kind returns a fault that points at the parameter's declared type,
    // before later arguments are taken and before the native function runs.
    put(out, arm, ", _ => return Err(fault(codes::GUARD_TYPE, ", mismatch, ", ", SpanText(d.params[i].ty.span),
        ")) }; ");
  }
  put(out, "let __native_result = Box::pin(", c.fn.rust_name, "(cx.clone(), ", SpanText(d.name.span), ", true");
  // Each argument brings its own leading comma because the context, the span and the flag come
  // before it. The params list below has nothing in front, so there the first comma is skipped.
  for (size_t i = 0; i < n; ++i) {
    out += ", __native_";
    put_mangled(out, c.fn.param_names[i]);
  }
  out += ")).await?; Ok(";
  put_boxed(out, c.fn.ret, "__native_result");
  out += ") }) }, params: &[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    append_quoted(out, c.fn.param_names[i]);
  }
  // Empty defaults and a false variadic flag are correct for every candidate, since signature
  // refuses functions that have either.
  out += "], defaults: Vec::new(), variadic: false }.named(";
  append_quoted(out, fn_name);
  out += ")))";
}

// The reason a function body's failure records; rethrows a toolchain fault.
Reason body_reason(Stop& stop) {
  const auto* e = std::get_if<EmitError>(&stop.failure);
  // Rethrown from inside try_emit's handler, this leaves hybrid_module and is caught in
  // emit_native_or_hybrid, which returns the failure.
  if (!e) throw stop;
  if (e->kind == EmitError::Kind::NoEntryModule || e->what == "an extern unit")
    return Reason{"unsupported_native_body", std::nullopt};
  // Going over the budget also lands here: for one body it is an ordinary decline, whereas
  // unit_reason lets it end the whole run.
  return Reason{"unsupported_native_body", std::string(e->what)};
}

// The names a function body calls directly, each once.
std::vector<std::string_view> called_names(const syntax::FunctionDecl& f, const Ctx& ctx) {
  std::vector<std::string_view> names;
  // An explicit stack instead of recursion, so deeply nested expressions do not use up the call
  // stack.
  std::vector<const syntax::Expr*> work;
  syntax::for_each_nearest<syntax::Expr>(*f.body, [&](const syntax::Expr& e) { work.push_back(&e); });
  while (!work.empty()) {
    const syntax::Expr& e = *work.back();
    work.pop_back();
    // A call counts when its callee is a plain identifier; calls through any other expression are
    // not recorded.
    if (const auto* c = e.kind.get_if<syntax::ExprKind::Call>(); c && c->callee->kind.is<syntax::ExprKind::Ident>())
      names.push_back(ctx.text_of(c->callee->span));
    // The callee and the arguments are searched too: f(g(1)) + g(2) yields f and g, with the
    // second g dropped below.
    syntax::for_each_nearest<syntax::Expr>(e.kind, [&](const syntax::Expr& x) { work.push_back(&x); });
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Works out which functions of one module can be native and adds their text and wrappers to the
// build. Signatures choose the candidates, and repeated emission then removes those whose bodies
// fail.
void hybrid_module(const hir::LoweredModule& m, const std::vector<FnEntry>& list, const hir::TypedUnit& typed,
                   const TypedLocals& locals, HybridBuild& build) {
  std::vector<const FnEntry*> own;
  for (const FnEntry& f : list)
    if (f.module == &m) own.push_back(&f);
  if (own.empty()) return;
  Ctx sig;
  sig.text = &m.text;
  // Names are views of the module's text, which outlives the stage.
  std::unordered_map<std::string_view, Candidate> candidates;
  candidates.reserve(own.size());
  for (const FnEntry* f : own) {
    std::variant<Candidate, Reason> c = signature(*f, typed, sig);
    // A refused signature is final: its reason is recorded now and the function never becomes a
    // candidate.
    if (auto* r = std::get_if<Reason>(&c)) record(build, *f, std::move(*r));
    else candidates.insert_or_assign(sig.text_of(f->decl->name.span), std::move(std::get<Candidate>(c)));
  }
  // One context serves every attempt: emission only appends to its items,
  // and its function table follows the candidates as they fall out.
  Ctx ctx;
  ctx.text = &m.text;
  ctx.typed_locals = &locals;
  // Constant here because a unit that uses concurrency is turned away before this stage.
  ctx.skip_loop_checkpoint = true;
  ctx.hybrid = true;
  ctx.functions.reserve(candidates.size());
  // The context gets its own copy of each signature, so a candidate that falls out has to be
  // erased from both tables.
  for (const auto& [name, c] : candidates) ctx.functions.emplace(name, c.fn);
  // Each function's text from its latest emission that succeeded.
  std::vector<std::string> texts(own.size());
  auto try_emit = [&](size_t i) -> bool {
    // Also clears whatever text a failed attempt left half written.
    ctx.items.clear();
    try {
      emit_fn(*own[i]->decl, ctx);
      // Copied out, so the context's buffer keeps its size for the next.
      texts[i] = ctx.items;
      return true;
    } catch (Stop& stop) {
      record(build, *own[i], body_reason(stop));
      return false;
    }
  };
  // Bodies are tried together until no candidate falls out. Only a function
  // that calls a candidate removed in the last pass can change its answer,
  // so later passes re-emit just those.
  std::vector<size_t> pending;
  for (size_t i = 0; i < own.size(); ++i)
    if (candidates.contains(m.text.get(own[i]->decl->name.span).value_or(""))) pending.push_back(i);
  // Who calls each name, in list order, from one walk of each body.
  std::unordered_map<std::string_view, std::vector<size_t>> callers;
  // Callers that are not candidates are listed as well; they are filtered out when the next pass
  // is chosen.
  for (size_t i = 0; i < own.size(); ++i)
    for (std::string_view callee : called_names(*own[i]->decl, sig)) callers[callee].push_back(i);
  // Say a calls b, b calls c, and c fails. The first pass tries all three and the second only b; a
  // is tried again only if b then fails. The loop ends because each further pass needs at least
  // one candidate erased.
  while (!pending.empty()) {
    // Removals wait until the pass is over, so every function in a pass is emitted against the
    // same function table.
    std::vector<std::string_view> removed;
    for (size_t i : pending) {
      const std::string_view name = sig.text_of(own[i]->decl->name.span);
      if (!candidates.contains(name)) continue;
      if (!try_emit(i)) removed.push_back(name);
    }
    std::vector<size_t> again;
    for (std::string_view name : removed) {
      // Two functions of the same name can both fail in one pass; the second then finds nothing
      // left to erase.
      if (candidates.erase(name) == 0) continue;
      if (auto f = ctx.functions.find(name); f != ctx.functions.end()) ctx.functions.erase(f);
      if (auto it = callers.find(name); it != callers.end()) again.insert(again.end(), it->second.begin(), it->second.end());
    }
    // A function that calls two removed names is in the list twice and must be emitted once.
    // Sorting also restores list order.
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    std::vector<size_t> next;
    for (size_t i : again)
      if (candidates.contains(sig.text_of(own[i]->decl->name.span))) next.push_back(i);
    pending = std::move(next);
  }
  // Every candidate left was last emitted after the last removal among the
  // names it calls, and its text depends on nothing else: that text stands.
  for (size_t i = 0; i < own.size(); ++i) {
    const FnEntry* f = own[i];
    const std::string_view name = sig.text_of(f->decl->name.span);
    auto it = candidates.find(name);
    // A function that fell out had its reason recorded when its emission failed.
    if (it == candidates.end()) continue;
    build.plan.native_items += texts[i];
    const diag::Span s = f->decl->name.span;
    std::string& buffer = build.plan.wrapper_text;
    // Places are offsets because the growing buffer may move: if the first wrapper takes 300
    // bytes, it is kept as 0 and 300, and the second starts at 300.
    const size_t at = buffer.size();
    wrapper(buffer, *f, name, it->second);
    build.wrapper_places.emplace_back(HybridPlan::Key{m.name, std::string(name), s.file.value, s.lo, s.hi}, at,
                                      buffer.size() - at);
  }
}

}  // namespace
}  // namespace native

// The whole unit or nothing: a decline is returned as the failure it is, with no hybrid stage
// after it.
Emitted emit_native_checked(const hir::LoweredUnit& unit) {
  std::variant<std::string, Failure> r = native::attempt_whole_unit(unit);
  if (auto* text = std::get_if<std::string>(&r)) return std::move(*text);
  return std::move(std::get<Failure>(r));
}

// Returns the native module if the whole unit can be emitted, otherwise the boxed module with
// whatever native functions the hybrid stage found, each with its decision record. A failure that
// is no decline is returned as it is.
std::variant<NativeEmitted, Failure> emit_native_or_hybrid(const hir::LoweredUnit& unit, NativeScope scope) {
  using namespace native;
  std::optional<Reason> why;
  // This scope skips the whole-unit attempt, so its reason is set here and not taken from a
  // failure.
  if (scope == NativeScope::FunctionsOnly) {
    why = Reason{"exports_called", "the entry module's exports are called from outside, which only the boxed module's "
                                   "export entry points serve"};
  } else {
    std::variant<std::string, Failure> whole = attempt_whole_unit(unit);
    if (auto* text = std::get_if<std::string>(&whole))
      return NativeEmitted{std::move(*text), describe(unit, function_list(unit), std::nullopt)};
    why = unit_reason(std::get<Failure>(whole));
    if (!why) return std::move(std::get<Failure>(whole));
  }
  const std::vector<FnEntry> list = function_list(unit);
  HybridBuild build;
  const bool has_extern = std::any_of(unit.modules.begin(), unit.modules.end(), [](auto& m) { return m.is_extern; });
  // Separate from `why`, which explains the unit's own record: this one, if set, rules out the
  // hybrid stage and becomes the reason of each function.
  std::optional<Reason> unit_wide;
  // Missing types are tested first because the next test reads unit.typed.
  if (!unit.typed) unit_wide = Reason{"missing_typed_hir", "the checked typed HIR is unavailable"};
  else if (unit.typed->uses_concurrency) unit_wide = Reason{"concurrent_unit", "the unit contains concurrent execution"};
  else if (has_extern) unit_wide = Reason{"extern_unit", "the unit contains an extern module"};
  try {
    if (unit_wide) {
      for (const FnEntry& f : list) record(build, f, *unit_wide);
    } else {
      const TypedLocals locals(unit.typed->locals);
      for (const hir::LoweredModule& m : unit.modules) hybrid_module(m, list, *unit.typed, locals, build);
    }
    // From here on the wrapper text must not change, since the map's values point into it.
    const std::string_view buffer = build.plan.wrapper_text;
    for (auto& [key, at, size] : build.wrapper_places)
      build.plan.wrappers.insert_or_assign(std::move(key), buffer.substr(at, size));
  } catch (Stop& stop) {
    return std::move(stop.failure);
  }
  // Without a wrapper there is nothing native to insert, and a null plan says so.
  Emitted boxed = emit_module_hybrid(unit, build.plan.wrappers.empty() ? nullptr : &build.plan);
  if (auto* f = std::get_if<Failure>(&boxed)) return std::move(*f);
  NativeAttemptDecision d = describe(unit, list, why);
  // One native function is enough to call the unit hybrid. Its decline reason is cleared, though
  // the whole-unit attempt did not succeed.
  if (!build.plan.wrappers.empty()) {
    d.selected_backend = "hybrid-native";
    d.selection_scope = "function";
    d.decline_reason.reset();
    d.decline_detail.reset();
  }
  // Each record's function: the first of the list with its module, statement
  // and name.
  std::map<std::tuple<std::string_view, uint32_t, uint32_t, std::string_view>, const FnEntry*> by_key;
  for (const FnEntry& f : list)
    if (std::optional<std::string_view> name = f.module->text.get(f.decl->name.span))
      by_key.emplace(std::tuple{std::string_view(f.module->name), f.stmt.lo, f.stmt.hi, *name}, &f);
  for (NativeFunctionDecision& r : d.functions) {
    // Views the record's own strings; the updates below leave module and name alone, so the key
    // stays valid.
    const auto key = std::tuple{std::string_view(r.module), r.span_lo, r.span_hi, std::string_view(r.name)};
    if (auto found = by_key.find(key); found != by_key.end()) {
      const FnEntry& f = *found->second;
      const diag::Span s = f.decl->name.span;
      // The key must be built from the same parts as in hybrid_module. A recorded decline is read
      // only when no wrapper is found.
      if (build.plan.wrappers.contains(HybridPlan::Key{r.module, r.name, s.file.value, s.lo, s.hi})) {
        r.selected_backend = "hybrid-native";
        r.selection_scope = "function";
        r.decline_reason.reset();
        r.decline_detail.reset();
      } else if (auto it = build.declines.find(DeclineKey{r.module, r.span_lo, r.span_hi});
                 it != build.declines.end()) {
        r.selected_backend = "boxed";
        r.selection_scope = "function";
        // The function's own reason replaces the unit's. A record with neither a wrapper nor a
        // decline keeps what describe gave it.
        r.decline_reason = it->second.reason;
        r.decline_detail = it->second.detail;
      }
    }
  }
  return NativeEmitted{std::move(std::get<std::string>(boxed)), std::move(d)};
}

}  // namespace quarn::emit
