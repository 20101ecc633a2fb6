// The typed calls of a finished unit: one per call plan of every ordinary
// module, with the types the typed pass recorded for the call and callee
// expressions (unknown, and so ambient, where it recorded none).
#include <algorithm>
#include <compare>
#include <string>
#include <string_view>
#include <tuple>

#include "quarn_check/projection.h"

namespace quarn::check {

namespace {

struct SpanKey {
  uint32_t file, lo, hi;
  auto operator<=>(const SpanKey&) const = default;
};

}  // namespace

void add_typed_calls(hir::TypedUnit& unit, const std::vector<UnitModule>& modules) {
  std::vector<std::pair<const UnitModule*, std::vector<hir::CallPlan>>> plans;
  size_t count = 0;
  for (const UnitModule& m : modules) {
    if (m.is_extern || !m.program) continue;
    plans.emplace_back(&m, hir::collect_call_plans(*m.program, m.source));
    count += plans.back().second.size();
  }
  if (count == 0) return;
  // The first expression node of each exact span, in the sorted order: what a
  // scan of the node list from its start would find.
  // One block, sorted by span with the node order kept among equal spans,
  // so the first entry of a span is the node that scan would find.
  std::vector<std::pair<SpanKey, size_t>> expression_at;
  for (size_t i = 0; i < unit.nodes.size(); ++i) {
    const hir::TypedNode& n = unit.nodes[i];
    if (n.kind == hir::TypedNodeKind::Expression)
      expression_at.emplace_back(SpanKey{n.span.file.value, n.span.lo, n.span.hi}, i);
  }
  std::stable_sort(expression_at.begin(), expression_at.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto type_at = [&](diag::Span s) {
    const SpanKey key{s.file.value, s.lo, s.hi};
    auto it = std::lower_bound(expression_at.begin(), expression_at.end(), key,
                               [](const auto& e, const SpanKey& k) { return e.first < k; });
    if (it == expression_at.end() || it->first != key) return unit.types.leaf(hir::SemanticKind::Unknown);
    return unit.nodes[it->second].semantic_type;
  };
  // Sorted by module name, then call span: the order is found over small
  // keys, and each call, a large record, is moved about once into its place.
  std::vector<hir::TypedCall> calls = std::move(unit.calls);
  unit.calls.clear();
  std::vector<std::string> names;
  for (const auto& entry : plans) names.push_back(entry.first->name);
  for (const hir::TypedCall& c : calls) names.push_back(c.module);
  std::sort(names.begin(), names.end());
  auto rank_of = [&](std::string_view module) {
    return static_cast<uint32_t>(std::lower_bound(names.begin(), names.end(), module) - names.begin());
  };
  struct Key {
    uint32_t module, file, lo, hi, at;
  };
  std::vector<Key> keys;
  keys.reserve(calls.size() + count);
  for (const hir::TypedCall& c : calls)
    keys.push_back(Key{rank_of(c.module), c.call_span.file.value, c.call_span.lo, c.call_span.hi,
                       static_cast<uint32_t>(keys.size())});
  calls.reserve(calls.size() + count);
  for (auto& [m, module_plans] : plans) {
    const uint32_t rank = rank_of(m->name);
    for (hir::CallPlan& plan : module_plans) {
      hir::TypedCall call;
      call.module = m->name;
      call.result_type = type_at(plan.span);
      call.callee_type = type_at(plan.callee_span);
      call.ambient = unit.types.has_hole(call.callee_type) || unit.types.has_hole(call.result_type);
      call.call_span = plan.span;
      call.callee_span = plan.callee_span;
      call.plan = std::move(plan);
      keys.push_back(Key{rank, call.call_span.file.value, call.call_span.lo, call.call_span.hi,
                         static_cast<uint32_t>(calls.size())});
      calls.push_back(std::move(call));
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.module, a.file, a.lo, a.hi) < std::tie(b.module, b.file, b.lo, b.hi);
  });
  // Place j takes the call at keys[j].at: followed cycle by cycle in place,
  // so no second array of calls is ever held.
  std::vector<bool> placed(calls.size(), false);
  for (size_t start = 0; start < calls.size(); ++start) {
    if (placed[start]) continue;
    hir::TypedCall held = std::move(calls[start]);
    size_t j = start;
    for (;;) {
      placed[j] = true;
      const size_t from = keys[j].at;
      if (from == start) {
        calls[j] = std::move(held);
        break;
      }
      calls[j] = std::move(calls[from]);
      j = from;
    }
  }
  unit.calls = std::move(calls);
}

}  // namespace quarn::check
