// The typed calls of a finished unit: one per call plan of every ordinary
// module, with the types the typed pass recorded for the call and callee
// expressions (unknown, and so ambient, where it recorded none).
#include <algorithm>
#include <unordered_map>

#include "quarn_check/projection.h"

namespace quarn::check {

namespace {

struct SpanKey {
  uint32_t file, lo, hi;
  bool operator==(const SpanKey&) const = default;
};
struct SpanKeyHash {
  size_t operator()(const SpanKey& k) const {
    return (static_cast<size_t>(k.file) * 0x9E3779B97F4A7C15ull) ^ (static_cast<size_t>(k.lo) << 32) ^ k.hi;
  }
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
  std::unordered_map<SpanKey, size_t, SpanKeyHash> expression_at;
  for (size_t i = 0; i < unit.nodes.size(); ++i) {
    const hir::TypedNode& n = unit.nodes[i];
    if (n.kind == hir::TypedNodeKind::Expression) expression_at.try_emplace(SpanKey{n.span.file.value, n.span.lo, n.span.hi}, i);
  }
  auto type_at = [&](diag::Span s) {
    auto it = expression_at.find(SpanKey{s.file.value, s.lo, s.hi});
    if (it == expression_at.end()) return unit.types.leaf(hir::SemanticKind::Unknown);
    return unit.nodes[it->second].semantic_type;
  };
  unit.calls.reserve(count);
  for (auto& [m, module_plans] : plans) {
    for (hir::CallPlan& plan : module_plans) {
      hir::TypedCall call;
      call.module = m->name;
      call.result_type = type_at(plan.span);
      call.callee_type = type_at(plan.callee_span);
      call.ambient = unit.types.has_hole(call.callee_type) || unit.types.has_hole(call.result_type);
      call.call_span = plan.span;
      call.callee_span = plan.callee_span;
      call.plan = std::move(plan);
      unit.calls.push_back(std::move(call));
    }
  }
  std::stable_sort(unit.calls.begin(), unit.calls.end(), [](const hir::TypedCall& a, const hir::TypedCall& b) {
    if (a.module != b.module) return a.module < b.module;
    if (a.call_span.file.value != b.call_span.file.value) return a.call_span.file.value < b.call_span.file.value;
    if (a.call_span.lo != b.call_span.lo) return a.call_span.lo < b.call_span.lo;
    return a.call_span.hi < b.call_span.hi;
  });
}

}  // namespace quarn::check
