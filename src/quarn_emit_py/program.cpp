// The program text section by section: header, imports, the replay and
// policy constants, the prelude, the record classes, then `run` around the
// body the entry module's items wrote, then `__main__`. The fixed sections
// come from the emitter's data file; the body is spliced in at the end.
#include "quarn_emit_py/emit_py.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "quarn_emit_py/analyses.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/impl_methods.h"
#include "quarn_emit_py/module_imports.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/record_defaults.h"
#include "quarn_emit_py/statements.h"
#include "quarn_emit_py/text.h"
#include "quarn_emit_py_embedded.h"

namespace quarn::emit_py {

namespace {

using syntax::StmtKind;

struct Frame {
  // The values are views into the embedded text, not copies, so that text has to outlive the map,
  // which itself lives until the process ends.
  TextMap<std::string_view> sections;
};

// The data file cut at its "@@ name" lines.
const Frame& frame() {
  // A function-local static is built on the first call and reused by the later ones, so the data
  // is cut once, and the language makes that first call safe under concurrent callers.
  static const Frame parsed = [] {
    Frame f;
    std::string_view text = data::program_frame_txt();
    std::string_view name;
    // While this is npos no header has been met, so text ahead of the first "@@ " line belongs to
    // no section and is dropped.
    size_t start = std::string_view::npos;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      // The end counts the newline, or is the text's size for a last line without one, so each
      // turn moves forward.
      end = end == std::string_view::npos ? text.size() : end + 1;
      const std::string_view line = text.substr(at, end - at);
      if (line.starts_with("@@ ")) {
        // A section is closed by the header after it. For "@@ a\nx\n@@ b\ny", the first header
        // sets start to 5, the second is found at 7, and "a" gets the two characters "x\n"; start
        // then becomes 12.
        if (start != std::string_view::npos) f.sections.emplace(std::string(name), text.substr(start, at - start));
        name = line.substr(3);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
        start = end;
      }
      at = end;
    }
    // No header follows the last section, so it is stored here and runs to the end of the text
    // ("y" in the example above).
    if (start != std::string_view::npos) f.sections.emplace(std::string(name), text.substr(start));
    return f;
  }();
  return parsed;
}

void append_number(std::string& out, uint64_t n) {
  // The largest uint64_t has 20 digits, so 24 bytes suffice and the error code of to_chars need
  // not be read.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// The entry module exports `main` when an `export`ed function is named so.
bool exports_main(const syntax::Program& program, const diag::SourceMap& map) {
  for (const syntax::Stmt& s : program.items) {
    const auto* ex = s.kind.get_if<StmtKind::Export>();
    if (!ex) continue;
    const auto* f = ex->value->kind.get_if<StmtKind::Function>();
    if (!f) continue;
    const diag::Span span = f->value.name.span;
    if (map.file(span.file).src().substr(span.lo, span.len()) == "main") return true;
  }
  return false;
}

// Emits every module before any output is assembled, because the imports, record classes and lazy
// table near the top depend on what the emission gathered. A construct that cannot be written ends
// in a thrown Stop, and declines logged on the way stay in the caller's vector.
std::string emit_program(const resolve::ResolveOutput& unit, const CheckedAliases* aliases,
                         const std::optional<std::string>& replay,
                         const std::vector<value::ExternSandboxPolicy>& policies, const RunMode& mode,
                         std::vector<PyEmitError>& declines) {
  const resolve::ResolvedModule* entry = nullptr;
  for (const resolve::ResolvedModule& m : unit.modules)
    if (m.is_entry) {
      entry = &m;
      break;
    }
  if (!entry) throw Stop{PyEmitError{PyEmitError::Kind::NoEntryModule, {}, std::nullopt}};
  const syntax::Program& program = *entry->program;
  const diag::SourceMap& map = unit.source_map;
  const bool has_main = exports_main(program, map);

  // Shapes are gathered from every module of the unit into one list, since their classes are
  // written once, ahead of all module code.
  std::vector<RecordShape> shapes;
  for (const resolve::ResolvedModule& m : unit.modules)
    for (const syntax::Stmt& s : m.program->items) collect_record_shapes_stmt(s, map, shapes);

  // Aliases are looked up under the resolver's name for the entry module, not under the empty name
  // the context is given below.
  TextMap<check::ExportedAlias> checked;
  if (aliases)
    if (auto it = aliases->find(entry->name); it != aliases->end())
      for (const auto& [name, alias] : it->second) checked.insert_or_assign(name, alias);
  Ctx ctx(map, {}, {}, {}, collect_type_alias_defs(program.items, map), std::move(checked));
  // The entry module's name in identities and Python names is the empty
  // one, whatever the resolver calls it.
  ctx.module_name.clear();
  ctx.module_has_concurrent = items_contain_concurrent(program.items);
  // The module flag covers the entry module's items alone; this one covers the whole unit and is
  // also handed to the imported modules.
  ctx.unit_has_concurrent = std::any_of(unit.modules.begin(), unit.modules.end(), [](const resolve::ResolvedModule& m) {
    return items_contain_concurrent(m.program->items);
  });
  ctx.declines = &declines;
  // The context and the imported modules share this list through a pointer. Without lazy functions
  // the pointer is not set here, the list stays empty, and its import is left out.
  std::vector<LazyFunctionText> lazy;
  if (lazy_module_functions(unit)) ctx.lazy_functions = &lazy;
  // An exported item is unwrapped first, so a protocol is registered whether or not it is
  // exported.
  for (const syntax::Stmt& item : program.items) {
    const syntax::Stmt& s = item.kind.is<StmtKind::Export>() ? *item.kind.get<StmtKind::Export>().value : item;
    if (const auto* p = s.kind.get_if<StmtKind::Protocol>()) {
      const diag::Span span = p->value.name.span;
      ctx.protocols.emplace(map.file(span.file).src().substr(span.lo, span.len()));
    }
  }
  ImportedModules imported =
      emit_imported_modules(unit, aliases, UnitFacts{ctx.unit_has_concurrent, ctx.lazy_functions, &declines});
  // The entry module's tables are filled before its items are emitted, and each step receives the
  // context as the steps before it left it, so keep their order.
  ctx.nominal_records = collect_nominal_record_defs(program.items, ctx, std::nullopt);
  ctx.enums = collect_enum_defs(program.items, ctx);
  ctx.enums_changed();
  ctx.newtypes = collect_newtype_defs(program.items, ctx);
  stamp_receiver_method_identities(program.items, ctx.module_name, ctx);
  register_module_functions(program.items, std::nullopt, ctx);
  const std::vector<MethodRegistration> methods = prepare_impl_methods(program.items, ctx.module_name, ctx);

  // Two buffers, because the texts land in different places: functions go at module level before
  // the run section, the body inside it.
  PyOut body, functions;
  const TextMap<std::string> seeds = classify_record_defaults(program.items, ctx.module_name, ctx);
  const EntryBody written = emit_entry_items(program, ctx, body, functions, imported, methods, seeds);
  // The helpers are appended after the items, so in the output they follow whatever the items put
  // into the functions buffer.
  write_record_default_helpers(program.items, ctx, functions);
  // A program with a declined construct is not written.
  if (!declines.empty()) throw Stop{declines.front()};
  // Nominal record classes in class-name order: the entry module's own
  // (imported ones it also names take the importer's table too) and every
  // imported module's.
  std::vector<const NominalRecordDef*> records;
  // These are pointers into the imported records and the context's table, so neither container may
  // change until the classes are written.
  for (const NominalRecordDef& def : imported.records) records.push_back(&def);
  for (const auto& [name, def] : ctx.nominal_records) records.push_back(&def);
  // The sort also serves the removal below, as std::unique drops only neighbours: A, B, A becomes
  // A, A, B and then A, B.
  std::sort(records.begin(), records.end(),
            [](const NominalRecordDef* a, const NominalRecordDef* b) { return a->class_name < b->class_name; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const NominalRecordDef* a, const NominalRecordDef* b) {
                              return a->class_name == b->class_name;
                            }),
                records.end());

  std::string out;
  out.reserve(body.size() + functions.size() + 16384);
  out.append(program_frame("header"));
  // With more than one module the import is written even if no shape or record was found.
  if (unit.modules.size() > 1 || !shapes.empty() || !records.empty()) out.append(program_frame("dataclass import"));
  out.append(program_frame("runtime imports"));
  if (mode.application) out.append(program_frame("application import"));
  out.append(program_frame("library imports"));
  if (!lazy.empty()) out.append(program_frame("lazy functions import"));
  // The constant is defined in every program; without a replay it is the empty string.
  out.append("_QRN_EXTERN_REPLAY_JSONL = ");
  append_py_string(out, replay ? *replay : std::string());
  out.append("\n\n_QRN_EXTERN_SANDBOX_POLICIES_JSON = ");
  append_py_string(out, policies_json(policies));
  out.append("\n\n");
  out.append(program_frame("prelude"));
  for (const RecordShape& shape : shapes) write_record_shape_class(shape, out);
  for (const NominalRecordDef* def : records) write_nominal_record_class(*def, out);
  out.append(imported.text);
  write_lazy_function_table(lazy, out);
  out.append(functions.text());
  if (mode.application) {
    out.append("\n_QRN_FS_READ_ROOTS = ");
    out.append(py_string_list(mode.read_roots));
    out.append("\n_QRN_FS_WRITE_ROOTS = ");
    out.append(py_string_list(mode.write_roots));
    out.append("\n");
  }
  out.append(program_frame(mode.application ? "application run" : "trace run"));
  if (has_main) out.append(program_frame("main inputs"));
  out.append(program_frame("run body start"));
  // Python rejects a block without a statement, so an empty body is replaced by a section of its
  // own.
  out.append(body.text().empty() ? program_frame("empty body") : std::string_view(body.text()));
  out.append(program_frame("run body end"));
  // The two modes choose their return by different facts: an application by whether the entry
  // module exports main, a trace by what emitting the items reported.
  if (mode.application)
    out.append(program_frame(has_main ? "application return main" : "application return"));
  else
    out.append(program_frame(written.traced ? "trace return value" : "trace return"));
  out.append(program_frame(mode.application ? "application handlers" : "trace handlers"));
  out.append(program_frame(mode.application ? "application main" : "trace main"));
  // The limit applies to the whole assembled text, and a program of exactly that size still
  // passes.
  if (out.size() > kGeneratedPythonBytes) over_budget();
  return out;
}

}  // namespace

// An unknown name gives an empty view, and appending it adds nothing, so a section renamed in the
// data file must be renamed at its callers too.
std::string_view program_frame(std::string_view section) {
  const auto& sections = frame().sections;
  auto it = sections.find(section);
  return it == sections.end() ? std::string_view() : it->second;
}

// No policies give an empty text, not "[]". Each object carries the same five keys in alphabetical
// order, with null for an absent option: a policy without a path and with fuel 500 starts
// {"artifact_path":null,"fuel":500. The caller quotes the result once more as a Python string.
std::string policies_json(const std::vector<value::ExternSandboxPolicy>& policies) {
  if (policies.empty()) return {};
  std::string out = "[";
  for (size_t i = 0; i < policies.size(); ++i) {
    const value::ExternSandboxPolicy& p = policies[i];
    if (i) out.push_back(',');
    out.append("{\"artifact_path\":");
    if (p.artifact_path)
      append_py_string(out, *p.artifact_path);
    else
      out.append("null");
    out.append(",\"fuel\":");
    if (p.fuel)
      append_number(out, *p.fuel);
    else
      out.append("null");
    out.append(",\"kind\":");
    append_py_string(out, value::as_str(p.kind));
    out.append(",\"memory_bytes\":");
    if (p.memory_bytes)
      append_number(out, *p.memory_bytes);
    else
      out.append("null");
    out.append(",\"module\":");
    append_py_string(out, p.module);
    out.append("}");
  }
  out.push_back(']');
  return out;
}

namespace {

// The first decline, with every other after it: those the emission logged
// and went on from, then the one it stopped at, each once.
PyEmitError every_decline(std::vector<PyEmitError>& declines, std::optional<PyEmitError> last) {
  // The final error may already be in the list, as when emit_program throws a copy of the first
  // decline, so it is added only if no entry has the same text and span. With A and B logged, a
  // last C gives A followed by B and C; a last B gives A followed by B.
  if (last && std::none_of(declines.begin(), declines.end(), [&](const PyEmitError& d) {
        return d.what == last->what && d.span == last->span;
      }))
    declines.push_back(std::move(*last));
  // Reading the front needs at least one entry, which both callers check first. The entries are
  // moved out, so the list is not to be read afterwards.
  PyEmitError first = std::move(declines.front());
  first.also.assign(std::make_move_iterator(declines.begin() + 1), std::make_move_iterator(declines.end()));
  return first;
}

}  // namespace

Emitted emit_module_with_run_mode(const resolve::ResolveOutput& unit, const CheckedAliases* aliases,
                                  const std::optional<std::string>& replay,
                                  const std::vector<value::ExternSandboxPolicy>& policies, const RunMode& mode) {
  // Declared outside the try block so that the declines logged before a throw are still there for
  // the handlers.
  std::vector<PyEmitError> declines;
  try {
    return emit_program(unit, aliases, replay, policies, mode, declines);
  } catch (Stop& stop) {
    // Nothing was logged before the stop, so its error is the whole answer.
    if (declines.empty()) return std::move(stop.error);
    // A program past the size budget says only that.
    if (stop.error.kind == PyEmitError::Kind::OverBudget) return std::move(stop.error);
    return every_decline(declines, std::move(stop.error));
  } catch (const std::exception&) {
    // Past a decline the emission went on in a context it may not have left
    // whole: what it found until then is the answer.
    if (declines.empty()) throw;
    // There is no stopping error to add here, only the logged declines; with none logged, the
    // exception went on to the caller above.
    return every_decline(declines, std::nullopt);
  }
}

Emitted emit_module_with_checked_aliases_and_extern_replay_and_policies(
    const resolve::ResolveOutput& unit, const CheckedAliases* aliases, const std::optional<std::string>& replay,
    const std::vector<value::ExternSandboxPolicy>& policies) {
  return emit_module_with_run_mode(unit, aliases, replay, policies, RunMode{});
}

Emitted emit_application_module_with_checked_aliases_and_extern_replay_and_policies(
    const resolve::ResolveOutput& unit, const CheckedAliases* aliases, const std::optional<std::string>& replay,
    const std::vector<value::ExternSandboxPolicy>& policies, std::vector<std::string> read_roots,
    std::vector<std::string> write_roots) {
  // The root lists are taken by value and moved into a temporary mode, which lives until the call
  // returns.
  return emit_module_with_run_mode(unit, aliases, replay, policies,
                                   RunMode{true, std::move(read_roots), std::move(write_roots)});
}

}  // namespace quarn::emit_py
