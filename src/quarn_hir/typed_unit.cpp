// Ordering the typed form's nodes.
#include "quarn_hir/typed_unit.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quarn::hir {

std::string_view word(TypedNodeKind k) {
  static constexpr std::string_view words[] = {"expression", "pattern", "binding", "declaration"};
  return words[static_cast<size_t>(k)];
}

uint32_t TypedUnit::module_index(std::string_view name) {
  for (uint32_t i = 0; i < module_names.size(); ++i)
    if (module_names[i] == name) return i;
  module_names.emplace_back(name);
  return static_cast<uint32_t>(module_names.size() - 1);
}

uint32_t TypedUnit::text_index(std::string_view text) {
  if (auto it = text_at_.find(text); it != text_at_.end()) return it->second;
  const auto index = static_cast<uint32_t>(call_texts.size());
  call_texts.emplace_back(text);
  text_at_.emplace(std::string(text), index);
  return index;
}

TypedCall& TypedUnit::push_call(uint32_t module, const CallPlan& plan) {
  TypedCall& c = calls.emplace_back();
  c.module = module;
  c.callee_kind = plan.callee.kind;
  c.callee_class = plan.callee.callee_class;
  c.optional = plan.callee.optional;
  c.shadow_first = plan.callee.shadow_first;
  if (plan.callee.kind == CalleeKind::Member) c.method = text_index(plan.callee.method);
  if (plan.callee.stage_method) c.stage_method = text_index(*plan.callee.stage_method);
  c.first_step = static_cast<uint32_t>(call_steps.size());
  c.step_count = static_cast<uint32_t>(plan.evaluation.size());
  call_steps.insert(call_steps.end(), plan.evaluation.begin(), plan.evaluation.end());
  c.first_argument = static_cast<uint32_t>(call_arguments.size());
  c.argument_count = static_cast<uint32_t>(plan.arguments.size());
  call_arguments.insert(call_arguments.end(), plan.arguments.begin(), plan.arguments.end());
  c.call_span = plan.span;
  c.callee_span = plan.callee_span;
  c.node = plan.node;
  return c;
}

CallPlan TypedUnit::plan_of(const TypedCall& c) const {
  CallPlan plan;
  plan.callee.kind = c.callee_kind;
  plan.callee.callee_class = c.callee_class;
  plan.callee.optional = c.optional;
  plan.callee.shadow_first = c.shadow_first;
  if (c.method != TypedCall::NO_TEXT) plan.callee.method = call_texts[c.method];
  if (c.stage_method != TypedCall::NO_TEXT) plan.callee.stage_method = call_texts[c.stage_method];
  plan.evaluation.assign(call_steps.begin() + c.first_step, call_steps.begin() + c.first_step + c.step_count);
  plan.arguments.assign(call_arguments.begin() + c.first_argument,
                        call_arguments.begin() + c.first_argument + c.argument_count);
  plan.span = c.call_span;
  plan.callee_span = c.callee_span;
  plan.node = c.node;
  return plan;
}

std::optional<std::string_view> TypedUnit::target_identity_of(const TypedCall& c) const {
  if (c.target_identity == TypedCall::NO_TEXT) return std::nullopt;
  return call_texts[c.target_identity];
}

void TypedUnit::set_target_identity(TypedCall& c, std::optional<std::string_view> identity) {
  c.target_identity = identity ? text_index(*identity) : TypedCall::NO_TEXT;
}

namespace {

bool same_key(const TypedNode& a, const TypedNode& b) {
  return a.module == b.module && a.span == b.span && a.kind == b.kind;
}

bool before_in_group(const TypedNode& a, const TypedNode& b) {
  if (a.span.lo != b.span.lo) return a.span.lo < b.span.lo;
  if (a.span.hi != b.span.hi) return a.span.hi < b.span.hi;
  return a.kind < b.kind;
}

// Orders one bucket of a group (nodes of one module and file whose starts
// share a range) by start, end and kind, stably.
void sort_bucket(TypedNode* first, TypedNode* last) {
  if (last - first > 16) {
    std::stable_sort(first, last, before_in_group);
    return;
  }
  for (TypedNode* i = first + 1; i < last; ++i) {
    if (!before_in_group(*i, *(i - 1))) continue;
    const TypedNode moving = *i;
    TypedNode* j = i;
    for (; j > first && before_in_group(moving, *(j - 1)); --j) *j = *(j - 1);
    *j = moving;
  }
}

}  // namespace

// The module names are put in bytewise order first, so a node's module index
// is its rank. The nodes of one module and file lie in runs (a module's log
// is appended whole); the runs are put in (module, file) order, keeping the
// order they were pushed in among equal ones, and each group of runs is
// sorted on its own. The checker logs a module's nodes nearly in source
// order, several orderly streams interleaved (declarations hoisted ahead of
// the items, bindings apart from expressions), so one counting pass over
// small ranges of starts, straight from the runs into place, leaves each
// range a handful of nodes to order among themselves, and every pass reads
// and writes memory nearly in sequence. Every step is stable, so equal keys
// keep the order they were pushed in and the first pushed is the one kept.
namespace {

bool span_before(const diag::Span& a, const diag::Span& b) {
  return std::tie(a.file.value, a.lo, a.hi) < std::tie(b.file.value, b.lo, b.hi);
}

}  // namespace

bool RecordExpressions::holds(const std::vector<diag::Span>& spans, diag::Span span) {
  return std::binary_search(spans.begin(), spans.end(), span, span_before);
}

RecordExpressions record_typed_expressions(const TypedUnit& unit) {
  const auto record = [&](const SemanticType& t) {
    return t.kind == SemanticKind::Record || t.kind == SemanticKind::NominalRecord;
  };
  const auto records = [&](const SemanticType& t) {
    return record(t) || (t.kind == SemanticKind::Union && !t.items.empty() &&
                         std::all_of(t.items.begin(), t.items.end(),
                                     [&](SemanticTypeId m) { return record(unit.types[m]); }));
  };
  // Per type, once: 0 not asked yet, 1 neither, 2 records, 3 an option of them.
  std::vector<uint8_t> known(unit.types.size(), 0);
  const auto kind_of = [&](SemanticTypeId id) {
    uint8_t& k = known[static_cast<uint32_t>(id)];
    if (!k) {
      const SemanticType& t = unit.types[id];
      const bool option = t.kind == SemanticKind::Constructor && t.constructor == SemanticConstructor::Option &&
                          t.items.size() == 1 && records(unit.types[t.items[0]]);
      k = records(t) ? 2 : option ? 3 : 1;
    }
    return k;
  };
  RecordExpressions out;
  for (const TypedNode& n : unit.nodes)
    if (n.kind == TypedNodeKind::Expression)
      if (const uint8_t k = kind_of(n.semantic_type); k > 1) (k == 2 ? out.records : out.options).push_back(n.span);
  for (std::vector<diag::Span>* spans : {&out.records, &out.options}) {
    if (!std::is_sorted(spans->begin(), spans->end(), span_before)) std::sort(spans->begin(), spans->end(), span_before);
    spans->erase(std::unique(spans->begin(), spans->end()), spans->end());
  }
  return out;
}

void sort_nodes(TypedUnit& unit) {
  std::vector<uint32_t> order(unit.module_names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return unit.module_names[a] < unit.module_names[b]; });
  std::vector<uint32_t> rank(order.size());
  std::vector<std::string> names(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    names[r] = std::move(unit.module_names[order[r]]);
  }
  unit.module_names = std::move(names);
  for (TypedNode& n : unit.nodes) n.module = rank[n.module];
  for (TypedCall& c : unit.calls) c.module = rank[c.module];

  std::vector<TypedNode>& nodes = unit.nodes;
  struct Run {
    uint32_t module, file;
    size_t begin, end;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < nodes.size();) {
    size_t j = i + 1;
    while (j < nodes.size() && nodes[j].module == nodes[i].module && nodes[j].span.file == nodes[i].span.file) ++j;
    runs.push_back(Run{nodes[i].module, nodes[i].span.file.value, i, j});
    i = j;
  }
  auto run_before = [](const Run& a, const Run& b) { return std::tie(a.module, a.file) < std::tie(b.module, b.file); };
  if (!std::is_sorted(runs.begin(), runs.end(), run_before)) std::stable_sort(runs.begin(), runs.end(), run_before);

  // Each group's order is worked out on positions first and the nodes are
  // then appended in it, so the new list is written once, in sequence, and
  // never cleared beforehand.
  std::vector<TypedNode> sorted;
  sorted.reserve(nodes.size());
  std::vector<size_t> count;
  std::vector<uint32_t> order_in_group;
  size_t base = 0;  // where the group starts in `sorted`
  for (size_t g = 0; g < runs.size();) {
    size_t h = g + 1;
    while (h < runs.size() && runs[h].module == runs[g].module && runs[h].file == runs[g].file) ++h;
    size_t size = 0;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (size_t r = g; r < h; ++r) {
      size += runs[r].end - runs[r].begin;
      for (size_t i = runs[r].begin; i < runs[r].end; ++i) {
        lo = std::min(lo, nodes[i].span.lo);
        hi = std::max(hi, nodes[i].span.lo);
      }
    }
    // Ranges of starts about as many as the nodes.
    unsigned shift = 0;
    while (((hi - lo) >> shift) >= size) ++shift;
    const size_t buckets = ((hi - lo) >> shift) + 1;
    count.assign(buckets + 1, 0);
    for (size_t r = g; r < h; ++r)
      for (size_t i = runs[r].begin; i < runs[r].end; ++i) ++count[((nodes[i].span.lo - lo) >> shift) + 1];
    for (size_t b = 1; b <= buckets; ++b) count[b] += count[b - 1];
    // `count[b]` walks from the start of range b to the start of range b + 1.
    order_in_group.resize(size);
    for (size_t r = g; r < h; ++r)
      for (size_t i = runs[r].begin; i < runs[r].end; ++i)
        order_in_group[count[(nodes[i].span.lo - lo) >> shift]++] = static_cast<uint32_t>(i);
    for (uint32_t i : order_in_group) sorted.push_back(nodes[i]);
    for (size_t b = 0; b <= buckets; ++b) count[b] += base;
    size_t begin = base;
    for (size_t b = 0; b < buckets; ++b) {
      const size_t end = count[b];
      if (end - begin > 1) sort_bucket(sorted.data() + begin, sorted.data() + end);
      begin = end;
    }
    base += size;
    g = h;
  }
  nodes.swap(sorted);
  nodes.erase(std::unique(nodes.begin(), nodes.end(), same_key), nodes.end());
  unit.nodes_in_order = true;
}

}  // namespace quarn::hir
