// The two lowering entries: refusal, target identities, captures, the
// builder over every module, the sort, the module records and the registry.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn_lower/builder.h"
#include "quarn_lower/emission_pass.h"
#include "quarn_lower/inputs.h"
#include "quarn_lower/lower.h"
#include "quarn_lower/near_sort.h"

namespace quarn::lower {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// "source:{file}:{lo}:{hi}", written in place: built once per binding and
// capture, and kept as a view, so no string is made for it.
class SourceIdentity {
 public:
  SourceIdentity(diag::FileId file, diag::Span span) {
    for (uint32_t number : {file.value, span.lo, span.hi}) {
      if (end_ != text_ + 7) *end_++ = ':';
      end_ = std::to_chars(end_, text_ + sizeof text_, number).ptr;
    }
  }
  std::string_view view() const { return std::string_view(text_, static_cast<size_t>(end_ - text_)); }

 private:
  char text_[7 + 3 * 11] = "source:";
  char* end_ = text_ + 7;
};

// The name of the module owning each file: the first module of the file,
// "<unknown>" for a file no module owns.
class ModuleOfFile {
 public:
  explicit ModuleOfFile(const resolve::ResolveOutput& resolve) {
    for (const resolve::ResolvedModule& m : resolve.modules) names_.try_emplace(m.file.value, m.name);
  }
  std::string_view operator()(diag::FileId file) const {
    auto at = names_.find(file.value);
    return at != names_.end() ? std::string_view(at->second) : std::string_view("<unknown>");
  }

 private:
  std::unordered_map<uint32_t, std::string_view> names_;
};

// Captures found from the name facts: for every reference, one per enclosing
// function or lambda that does not contain the referenced declaration.
void derive_captures(const resolve::ResolveOutput& resolve, const NameFacts& names, const CaptureTypes& typed_facts,
                     hir::TypedUnit& typed, std::vector<hir::TypedCapture>& out) {
  // Parent links point to earlier scopes; the bound keeps a malformed chain
  // from looping.
  const size_t bound = names.scope_count() + 1;
  const std::vector<NameFacts::ScopeLink>& links = names.scope_links();
  const ModuleOfFile module_of_file(resolve);
  std::optional<hir::SemanticTypeId> unknown;
  const std::vector<resolve::ResolvedReferenceFact>& references = names.references();
  // Per reference, the node that made it (its expression is then found by
  // its id) and the declaration that node is bound to, from the modules'
  // node bindings, walked once in order at the first enclosed local
  // reference: a search of the declarations by span per reference would
  // miss the cache at each one.
  struct Made {
    syntax::NodeId node = syntax::kNoNode;
    uint32_t declaration = resolve::kNoFact;
  };
  std::vector<Made> made;
  // Filled apart from the question, which comes once or twice per enclosed
  // reference: asked inline, it costs no call.
  auto fill_made = [&]() {
    made.assign(references.size(), Made{});
    // A binding per node of the unit: read through plain pointers, as a
    // store through the vector would make the compiler read its bounds
    // again at every node.
    Made* const slots = made.data();
    const size_t slot_count = made.size();
    for (const resolve::ResolvedModule& m : resolve.modules) {
      const resolve::NodeBinding* const bindings = m.bindings.data();
      const size_t binding_count = m.bindings.size();
      for (uint32_t id = 0; id < binding_count; ++id) {
        const resolve::NodeBinding& b = bindings[id];
        // A call's mark repeats its callee's reference: the node that made
        // it is the name itself.
        if (b.kind != resolve::BindingKind::None && b.kind != resolve::BindingKind::Callee &&
            b.reference < slot_count && slots[b.reference].node == syntax::kNoNode)
          slots[b.reference] =
              Made{id, b.kind == resolve::BindingKind::Declaration ? b.declaration : resolve::kNoFact};
      }
    }
  };
  auto made_by = [&](size_t i) -> const Made& {
    if (made.empty()) fill_made();
    return made[i];
  };
  const std::vector<resolve::ResolvedDeclarationFact>& declarations = names.declarations();
  // The closures of the reference being looked at that do not contain its
  // declaration, innermost first.
  std::vector<diag::Span> closures;
  // Each capture found, in the order they are listed: the reference, what
  // it is captured as and by which closure.
  struct Found {
    size_t reference;
    hir::SemanticTypeId type;
    bool ambient;
    diag::Span closure;
    const resolve::ResolvedDeclarationFact* declaration;
    std::string_view name;
  };
  std::vector<Found> found;
  for (size_t i = 0; i < references.size(); ++i) {
    const resolve::ResolvedReferenceFact& r = references[i];
    const bool namespace_member = r.role == resolve::ReferenceRole::NamespaceMember;
    const bool local = !namespace_member && r.target_file && r.target_span && *r.target_file == r.file;
    if (!namespace_member && !local) continue;
    // Most references sit in no function or lambda at all: they capture
    // nothing, whatever they name.
    const uint32_t scope_at = names.scope_index(r.file, r.scope);
    const bool enclosed = names.within_closure_at(scope_at);
    // Most references capture nothing: the name is copied only into a capture.
    std::string_view name;
    const resolve::ResolvedDeclarationFact* declaration = nullptr;
    if (namespace_member) {
      // The unknown type is made at the first member of a module namespace,
      // enclosed or not, as the typed form's table of types is the unit's.
      if (!enclosed && unknown) continue;
      const std::string_view text = r.name.view();
      name = text.substr(0, text.find('.'));
      declaration = names.module_declaration(r.file, name);
      if (!declaration) continue;
      if (!unknown) unknown = typed.types.leaf(hir::SemanticKind::Unknown);
      if (!enclosed) continue;
    } else {
      if (!enclosed) continue;
      name = r.name.view();
      // A reference no bound node made (facts without node bindings) is
      // looked up by its target's span.
      const uint32_t bound_to = made_by(i).declaration;
      declaration = bound_to < declarations.size()
                        ? &declarations[bound_to]
                        : names.declaration_at(diag::Span{*r.target_file, r.target_span->lo, r.target_span->hi});
      if (!declaration) continue;
    }
    // The declaration's own scope fact, looked up at the first closure met.
    uint32_t declared_in = NameFacts::kNoScope;
    bool declared_looked_up = false;
    // Most names are read in the function or lambda that declares them: when
    // the reference and the declaration have the same nearest closure, every
    // closure around the reference holds the declaration, and there is no
    // chain to walk. A parameter's scope is the closure itself, known by its
    // id without a lookup.
    if (!namespace_member && declaration->file == r.file) {
      const uint32_t nearest = links[scope_at].nearest_closure;
      if (nearest != NameFacts::kNoScope) {
        if (links[nearest].id == declaration->scope) continue;
        declared_looked_up = true;
        declared_in = names.scope_index(declaration->file, declaration->scope);
        if (declared_in != NameFacts::kNoScope && links[declared_in].nearest_closure == nearest) continue;
      }
    }
    closures.clear();
    // The chains are walked over the scopes' links: a parent's fact lies in
    // the file of the fact it is the parent of, where it was looked up.
    uint32_t at = scope_at;
    for (size_t steps = 0; at != NameFacts::kNoScope && steps < bound; ++steps) {
      const NameFacts::ScopeLink& scope = links[at];
      if (scope.closure && scope.id != declaration->scope) {
        if (!declared_looked_up) {
          declared_looked_up = true;
          declared_in = names.scope_index(declaration->file, declaration->scope);
        }
        // Whether the closure is the declaration's scope or encloses it:
        // its id met walking up from the declaration, one id per step.
        bool inside = false;
        uint32_t up = declared_in;
        for (size_t s = 1; up != NameFacts::kNoScope && s < bound; ++s) {
          const NameFacts::ScopeLink& link = links[up];
          if (!link.has_parent) break;
          if (link.parent_id == scope.id) {
            inside = true;
            break;
          }
          up = link.parent;
        }
        if (!inside) closures.push_back(names.scope_fact(at).span);
      }
      at = scope.has_parent ? scope.parent : NameFacts::kNoScope;
    }
    if (closures.empty()) continue;
    hir::SemanticTypeId type{};
    bool ambient = false;
    if (namespace_member) {
      type = *unknown;
      ambient = true;
    } else {
      const diag::Span site{*r.target_file, r.target_span->lo, r.target_span->hi};
      std::optional<hir::SemanticTypeId> found =
          typed_facts.node_type(site, syntax::kNoNode, hir::TypedNodeKind::Binding);
      if (!found) found = typed_facts.node_type(site, syntax::kNoNode, hir::TypedNodeKind::Declaration);
      if (!found) found = typed_facts.node_type(r.span, made_by(i).node, hir::TypedNodeKind::Expression);
      if (!found) continue;
      type = *found;
      ambient = typed.types.has_hole(type);
    }
    for (const diag::Span& closure : closures)
      found.push_back(Found{i, type, ambient, closure, declaration, name});
  }
  // The captures are listed by module name. The runs of one file's
  // captures are put in that order here, stably, while they are numbers:
  // made in the resolver's order of modules, each would be moved again,
  // two strings apiece, by the sort that lists them.
  struct Run {
    std::string_view module;
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < found.size();) {
    const diag::FileId file = references[found[i].reference].file;
    size_t j = i + 1;
    while (j < found.size() && references[found[j].reference].file == file) ++j;
    runs.push_back(Run{module_of_file(file), i, j});
    i = j;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.module < b.module; });
  // The captures are made once, in order, in room made for all of them:
  // each holds two strings, which growing the list would move.
  out.reserve(out.size() + found.size());
  for (const Run& run : runs) {
    for (size_t i = run.begin; i < run.end; ++i) {
      const Found& f = found[i];
      const resolve::ResolvedReferenceFact& r = references[f.reference];
      // Filled in place: a capture made aside would have its strings moved.
      hir::TypedCapture& c = out.emplace_back();
      c.module.assign(run.module);
      c.name.assign(f.name);
      c.semantic_type = f.type;
      c.ambient = f.ambient;
      c.closure_span = f.closure;
      c.reference_span = r.span;
      c.declaration_span = f.declaration->span;
    }
  }
}

void sort_and_dedupe(std::vector<hir::TypedCapture>& captures) {
  // The order is module, closure file and start, reference start, then
  // name, stably. Sorting the captures themselves would move two strings
  // per step: a key of numbers per capture is sorted instead (the module as
  // its rank among the captures' module names, the name compared only
  // between equal numbers), and the captures are moved once, when not in
  // order already.
  const size_t n = captures.size();
  std::unordered_map<std::string_view, uint32_t> module_slot;
  std::vector<std::string_view> modules;
  struct Key {
    uint32_t module, file, lo, reference_lo;
    size_t at;
  };
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const hir::TypedCapture& c = captures[i];
    uint32_t slot = 0;
    if (i > 0 && c.module == captures[i - 1].module) {
      slot = keys[i - 1].module;
    } else {
      auto [at, fresh] = module_slot.try_emplace(c.module, static_cast<uint32_t>(modules.size()));
      if (fresh) modules.emplace_back(c.module);
      slot = at->second;
    }
    keys[i] = Key{slot, c.closure_span.file.value, c.closure_span.lo, c.reference_span.lo, i};
  }
  std::vector<uint32_t> rank(modules.size());
  {
    std::vector<uint32_t> by_name(modules.size());
    for (uint32_t m = 0; m < by_name.size(); ++m) by_name[m] = m;
    std::sort(by_name.begin(), by_name.end(), [&](uint32_t a, uint32_t b) { return modules[a] < modules[b]; });
    for (uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;
  }
  for (Key& k : keys) k.module = rank[k.module];
  auto less = [&](const Key& a, const Key& b) {
    if (std::tie(a.module, a.file, a.lo, a.reference_lo) != std::tie(b.module, b.file, b.lo, b.reference_lo))
      return std::tie(a.module, a.file, a.lo, a.reference_lo) < std::tie(b.module, b.file, b.lo, b.reference_lo);
    if (const int names = captures[a.at].name.compare(captures[b.at].name); names != 0) return names < 0;
    return a.at < b.at;
  };
  // The captures come a module at a time (the checker's, then each
  // module's derived ones, in the resolver's order of modules), each
  // module's nearly in order: its run is put in place whole. The keys are
  // all distinct, so any sort of them leaves the one order.
  if (!std::is_sorted(keys.begin(), keys.end(), less)) {
    std::vector<size_t> module_runs;
    for (size_t i = 0; i < n; ++i)
      if (i == 0 || keys[i].module != keys[i - 1].module) module_runs.push_back(i);
    sort_by_runs(keys, module_runs, less);
    std::vector<hir::TypedCapture> sorted;
    sorted.reserve(n);
    for (const Key& k : keys) sorted.push_back(std::move(captures[k.at]));
    captures.swap(sorted);
  }
  // Module, type and ambience are not compared: a capture the checker
  // recorded and the same one derived again are listed once.
  auto same = [](const hir::TypedCapture& a, const hir::TypedCapture& b) {
    return a.closure_span == b.closure_span && a.reference_span == b.reference_span &&
           a.declaration_span == b.declaration_span && a.name == b.name;
  };
  captures.erase(std::unique(captures.begin(), captures.end(), same), captures.end());
}

// The captures of each module, in their order, so filing them does not walk
// every capture once per module: the runs of the unit's captures that share
// a module. The captures come sorted by module, so a module has one run, and
// a capture costs one comparison of names rather than a hash of its own.
class CapturesByModule {
 public:
  CapturesByModule(const hir::LoweredUnit& unit, bool file_captures) : captures_(unit.typed_captures) {
    if (!file_captures) return;
    for (size_t i = 0; i < captures_.size();) {
      size_t j = i + 1;
      while (j < captures_.size() && captures_[j].module == captures_[i].module) ++j;
      runs_[captures_[i].module].emplace_back(i, j);
      i = j;
    }
  }
  // Calls `f` with each capture of `module`, in the unit's order.
  template <class F>
  void each(std::string_view module, F f) const {
    if (auto at = runs_.find(module); at != runs_.end())
      for (auto [first, last] : at->second)
        for (size_t i = first; i < last; ++i) f(captures_[i]);
  }

 private:
  const std::vector<hir::TypedCapture>& captures_;
  std::unordered_map<std::string_view, std::vector<std::pair<size_t, size_t>>> runs_;
};

CapturesByModule captures_by_module(const hir::LoweredUnit& unit, bool file_captures) {
  return CapturesByModule(unit, file_captures);
}

// The record of the module at `i` (its file checked beforehand) with its
// emission tree and text table, captures filed when `file_captures`; its
// operation ids are the caller's.
hir::LoweredModule module_record(const resolve::ResolveOutput& resolve, size_t i, bool file_captures,
                                 const CapturesByModule& captures_of, emission::TreeChecks* checks) {
  const resolve::ResolvedModule& m = resolve.modules[i];
  hir::LoweredModule record;
  std::tie(record.program, record.text) =
      emission::program(m.name, m.program.shared(), resolve.source_map.file(m.file).shared_src(), checks);
  if (file_captures) {
    record.text.set_captures_complete();
    captures_of.each(m.name, [&](const hir::TypedCapture& c) { record.text.insert_capture(c.closure_span, c.name); });
  }
  record.name = m.name;
  record.path = m.path;
  record.import_renames = m.import_renames;
  // The resolver keeps no extern key of its own yet: `extern_key` stays absent.
  record.file = m.file;
  record.is_entry = m.is_entry;
  record.is_extern = m.is_extern;
  record.initialization_ordinal = static_cast<uint32_t>(i);
  return record;
}

bool holds_file(const resolve::ResolveOutput& resolve, const resolve::ResolvedModule& m) {
  return m.file.value < resolve.source_map.size();
}

void add_import_edges(const resolve::ResolveOutput& resolve, hir::LoweredUnit& unit) {
  for (const resolve::ImportEdge& e : resolve.import_edges) unit.import_edges.emplace_back(e.importer, e.imported);
}

// Steps shared by both entries once the operations are built: the sort, the
// module records (with captures filed when `file_captures`) and the registry.
std::optional<LowerError> assemble(const resolve::ResolveOutput& resolve, Builder& builder, hir::LoweredUnit& unit,
                                   bool file_captures) {
  unit.operations = builder.take_sorted();
  const CapturesByModule captures_of = captures_by_module(unit, file_captures);
  for (size_t i = 0; i < resolve.modules.size(); ++i) {
    const resolve::ResolvedModule& m = resolve.modules[i];
    if (!holds_file(resolve, m))
      return InternalError{"module `" + m.name + "` names a file the source map does not hold"};
    hir::LoweredModule record = module_record(resolve, i, file_captures, captures_of, nullptr);
    record.operation_ids = builder.take_module_operations(static_cast<uint32_t>(i));
    unit.modules.push_back(std::move(record));
  }
  add_import_edges(resolve, unit);
  // The registry of no operations holds the templates alone; its leaves are
  // the builder's, each once, bytewise.
  unit.runtime_registry = hir::RuntimeRegistry::for_operations({});
  std::vector<std::string_view> leaves = builder.runtime_leaves();
  std::sort(leaves.begin(), leaves.end());
  unit.runtime_registry.leaves.reserve(leaves.size());
  for (std::string_view leaf : leaves) unit.runtime_registry.leaves.push_back(hir::RuntimeLeaf{std::string(leaf), true});
  return std::nullopt;
}

// Whether `v`, sorted by `less`, holds `key`, searched from `hint` (see
// `partition_near`), which is left where the key belongs.
template <class T, class Less>
bool holds_near(const std::vector<T>& v, size_t& hint, const T& key, Less less) {
  const size_t at = partition_near(v, hint, [&](const T& e) { return less(e, key); });
  return at != v.size() && !less(key, v[at]);
}

// The module records and import edges without operations, when the builder
// would find nothing wrong: every module's file held, every span a slice and
// every capture under a closure the builder files. False (and `unit` as it
// was) otherwise, so that the builder itself gives the verdict.
bool assemble_without_graph(const resolve::ResolveOutput& resolve, hir::LoweredUnit& unit, bool file_captures) {
  const CapturesByModule captures_of = captures_by_module(unit, file_captures);
  std::vector<hir::LoweredModule> records;
  records.reserve(resolve.modules.size());
  // A module is known below by the rank of its name among the modules'
  // names, modules of one name sharing it: numbers compare where names
  // would be compared at every step of a sort.
  const size_t module_count = resolve.modules.size();
  std::vector<uint32_t> by_name(module_count);
  for (uint32_t i = 0; i < module_count; ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](uint32_t a, uint32_t b) { return resolve.modules[a].name < resolve.modules[b].name; });
  std::vector<uint32_t> rank(module_count);
  for (uint32_t r = 0; r < module_count; ++r)
    rank[by_name[r]] = r > 0 && resolve.modules[by_name[r]].name == resolve.modules[by_name[r - 1]].name
                           ? rank[by_name[r - 1]]
                           : r;
  std::vector<diag::Span> closures;
  std::vector<size_t> closure_runs;
  // Where a function's operation starts, by module rank, file and start.
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> functions;
  std::vector<size_t> function_runs;
  for (size_t i = 0; i < module_count; ++i) {
    const resolve::ResolvedModule& m = resolve.modules[i];
    if (!holds_file(resolve, m)) return false;
    emission::TreeChecks checks;
    records.push_back(module_record(resolve, i, file_captures, captures_of, &checks));
    if (!checks.all_slices) return false;
    closure_runs.push_back(closures.size());
    closures.insert(closures.end(), checks.closures.begin(), checks.closures.end());
    function_runs.push_back(functions.size());
    for (const diag::Span& f : checks.function_spans) functions.emplace_back(rank[i], f.file.value, f.lo);
  }
  const hir::emission::SpanLess less;
  sort_by_runs(closures, closure_runs, less);
  sort_by_runs(functions, function_runs, std::less<>());
  // The captures come grouped by module: the rank of the last one's module
  // is reused while the name stays.
  std::string_view ranked_name;
  std::optional<uint32_t> ranked;
  // A module's captures come in order of their closures, most closures
  // capturing a name or two: each closure is found at or just after the
  // last one.
  size_t closure_hint = 0;
  for (const hir::TypedCapture& c : unit.typed_captures) {
    if (holds_near(closures, closure_hint, c.closure_span, less)) continue;
    // A closure scope wider than the name and body: the function starting there.
    if (!ranked || c.module != ranked_name) {
      ranked_name = c.module;
      auto at = std::lower_bound(by_name.begin(), by_name.end(), ranked_name,
                                 [&](uint32_t m, std::string_view name) { return resolve.modules[m].name < name; });
      ranked = at != by_name.end() && resolve.modules[*at].name == ranked_name
                   ? std::optional<uint32_t>(rank[*at])
                   : std::nullopt;
      if (!ranked) return false;
    }
    if (!std::binary_search(functions.begin(), functions.end(),
                            std::make_tuple(*ranked, c.closure_span.file.value, c.closure_span.lo)))
      return false;
  }
  unit.modules = std::move(records);
  add_import_edges(resolve, unit);
  return true;
}

std::optional<LowerError> lower_modules(const resolve::ResolveOutput& resolve, Builder& builder) {
  for (size_t i = 0; i < resolve.modules.size(); ++i) {
    builder.lower_module(i);
    if (builder.fault()) return InternalError{*builder.fault()};
  }
  return std::nullopt;
}

}  // namespace

std::string display(const LowerError& error) {
  return std::visit(Overloaded{
                        [](const Rejected&) -> std::string { return "cannot lower a rejected unit"; },
                        [](const MissingTypedIr&) -> std::string { return "clean unit has no Typed IR"; },
                        [](const MissingClosureParent& e) -> std::string {
                          return "capture `" + e.name + "` in module `" + e.module +
                                 "` has no lowered closure parent at " + std::to_string(e.lo) + ".." +
                                 std::to_string(e.hi);
                        },
                        [](const InternalError& e) -> std::string { return "internal error: " + e.message; },
                    },
                    error);
}

void write_reference_identity(const resolve::ResolvedReferenceFact& fact, std::string& out) {
  out.clear();
  if (fact.target_module && fact.target_name) {
    out.append(fact.target_module->view()).append("::").append(fact.target_name->view());
  } else if (fact.target_span) {
    out.append(SourceIdentity(fact.target_file ? *fact.target_file : fact.target_span->file, *fact.target_span).view());
  } else {
    out.append("builtin::").append(fact.name.view());
  }
}

std::string reference_identity(const resolve::ResolvedReferenceFact& fact) {
  std::string text;
  write_reference_identity(fact, text);
  return text;
}

namespace {

std::optional<LowerError> refusal(const resolve::ResolveOutput& resolve, const check::CheckOutput& checked) {
  if (diag::has_errors(resolve.diagnostics)) return Rejected{};
  if (diag::has_errors(checked.diagnostics)) return Rejected{};
  if (!checked.typed) return MissingTypedIr{};
  return std::nullopt;
}

void find_captures(const resolve::ResolveOutput& resolve, const NameFacts& names, const CaptureTypes& typed_facts,
                   hir::LoweredUnit& unit) {
  unit.typed_captures = unit.typed->captures;
  derive_captures(resolve, names, typed_facts, *unit.typed, unit.typed_captures);
  sort_and_dedupe(unit.typed_captures);
}

// The checked lowering once `unit.typed` holds the checked unit's typed form.
Lowered lower_typed(const resolve::ResolveOutput& resolve, hir::LoweredUnit unit, Graph graph) {
  hir::TypedUnit& typed = *unit.typed;
  const NameFacts names(resolve.facts);
  unit.record_expressions = hir::record_typed_expressions(typed);

  // Captures read only the checker's node types. The typed calls and the
  // captures' types fill separate tables of the typed form, so the order
  // of the two steps leaves it the same.
  bool captures_found = false;
  if (graph == Graph::Omitted) {
    find_captures(resolve, names, CaptureTypes(typed), unit);
    if (assemble_without_graph(resolve, unit, true)) return unit;
    captures_found = true;
  }

  // Each call's target: what the innermost name inside its callee names.
  unit.typed_calls = typed.calls;
  std::string identity;  // reused from call to call
  for (hir::TypedCall& call : unit.typed_calls) {
    const resolve::ResolvedReferenceFact* chosen = names.last_reference_inside(TypedFacts::callee_span(call));
    if (chosen) {
      write_reference_identity(*chosen, identity);
      typed.set_target_identity(call, identity);
    } else {
      typed.set_target_identity(call, std::nullopt);
    }
  }
  const TypedFacts typed_facts(typed, unit.typed_calls);
  if (!captures_found) find_captures(resolve, names, CaptureTypes(typed_facts), unit);

  Builder builder(resolve, unit, names, &typed_facts, unit.typed_captures);
  if (auto error = lower_modules(resolve, builder)) return *error;

  for (size_t i = 0; i < unit.typed_captures.size(); ++i) {
    const hir::TypedCapture& c = unit.typed_captures[i];
    const uint32_t module = builder.capture_module(i);
    std::optional<Builder::OpIndex> parent = builder.closure_parent(module, c.closure_span);
    if (!parent) return MissingClosureParent{c.module, c.name, c.closure_span.lo, c.closure_span.hi};
    hir::LoweredBinding binding;
    binding.name = unit.keep_text(c.name);
    binding.declaration_identity = unit.keep_text(SourceIdentity(c.declaration_span.file, c.declaration_span).view());
    binding.storage = hir::LoweredStorage::Captured;
    builder.push_capture(i, *parent, binding);
  }
  if (auto error = assemble(resolve, builder, unit, true)) return *error;
  return unit;
}

}  // namespace

Lowered lower_checked(const resolve::ResolveOutput& resolve, const check::CheckOutput& checked, Graph graph) {
  if (auto error = refusal(resolve, checked)) return *error;
  hir::LoweredUnit unit;
  unit.typed = *checked.typed;
  return lower_typed(resolve, std::move(unit), graph);
}

Lowered lower_checked(const resolve::ResolveOutput& resolve, check::CheckOutput&& checked, Graph graph) {
  if (auto error = refusal(resolve, checked)) return *error;
  hir::LoweredUnit unit;
  unit.typed = std::move(*checked.typed);
  checked.typed.reset();
  return lower_typed(resolve, std::move(unit), graph);
}

Lowered lower_resolved_compat(const resolve::ResolveOutput& resolve, Graph graph) {
  hir::LoweredUnit unit;
  if (graph == Graph::Omitted && assemble_without_graph(resolve, unit, false)) return unit;
  const NameFacts names(resolve.facts);
  Builder builder(resolve, unit, names, nullptr);
  if (auto error = lower_modules(resolve, builder)) return *error;
  if (auto error = assemble(resolve, builder, unit, false)) return *error;
  return unit;
}

}  // namespace quarn::lower
