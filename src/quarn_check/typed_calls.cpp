// The typed calls of a finished unit: one per call plan of every ordinary
// module, with the types the typed pass recorded for the call and callee
// expressions (unknown, and so ambient, where it recorded none).
#include <algorithm>
#include <compare>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <optional>

#include "quarn_check/projection.h"

namespace quarn::check {

namespace {

// Where each file's nodes lie in the unit's sorted node list. A file belongs
// to one module, so its nodes are one run of the list, ordered by start,
// end and kind.
class NodesByFile {
 public:
  explicit NodesByFile(const std::vector<hir::TypedNode>& nodes) : nodes_(nodes) {
    for (size_t i = 0; i < nodes.size();) {
      size_t j = i;
      while (j < nodes.size() && nodes[j].span.file == nodes[i].span.file) ++j;
      runs_.emplace(nodes[i].span.file.value, std::pair{i, j});
      i = j;
    }
  }

  // The expression node of exactly `s`, as a scan of the list from its start
  // would find it first; null when there is none.
  const hir::TypedNode* expression_at(diag::Span s) {
    if (!last_ || last_->first != s.file.value) {
      auto it = runs_.find(s.file.value);
      if (it == runs_.end()) return nullptr;
      last_ = *it;
    }
    auto first = nodes_.begin() + static_cast<std::ptrdiff_t>(last_->second.first);
    auto last = nodes_.begin() + static_cast<std::ptrdiff_t>(last_->second.second);
    auto key = std::tuple{s.lo, s.hi, hir::TypedNodeKind::Expression};
    auto it = std::lower_bound(first, last, key, [](const hir::TypedNode& n, const auto& k) {
      return std::tuple{n.span.lo, n.span.hi, n.kind} < k;
    });
    if (it == last || it->span.lo != s.lo || it->span.hi != s.hi || it->kind != hir::TypedNodeKind::Expression)
      return nullptr;
    return &*it;
  }

 private:
  const std::vector<hir::TypedNode>& nodes_;
  std::unordered_map<uint32_t, std::pair<size_t, size_t>> runs_;
  std::optional<std::pair<uint32_t, std::pair<size_t, size_t>>> last_;
};

}  // namespace

void add_typed_calls(hir::TypedUnit& unit, const std::vector<UnitModule>& modules) {
  NodesByFile nodes(unit.nodes);
  auto type_at = [&](diag::Span s) {
    const hir::TypedNode* n = nodes.expression_at(s);
    return n ? n->semantic_type : unit.types.leaf(hir::SemanticKind::Unknown);
  };
  // Sorted by module name, then call span: the order is found over small
  // keys, and each call is moved once into its place. Module indices are
  // ranks in bytewise order once the nodes are sorted.
  struct Key {
    uint32_t module, file, lo, hi, at;
  };
  // Room for a call per sixteen bytes of source, more than code has, so the
  // lists are sized once; room never used is never touched.
  size_t bytes = 0;
  for (const UnitModule& m : modules)
    if (!m.is_extern && m.program) bytes += m.source.size();
  unit.calls.reserve(unit.calls.size() + bytes / 16);
  unit.call_steps.reserve(unit.call_steps.size() + bytes / 8);
  unit.call_arguments.reserve(unit.call_arguments.size() + bytes / 8);
  std::vector<Key> keys;
  keys.reserve(unit.calls.capacity());
  for (const hir::TypedCall& c : unit.calls)
    keys.push_back(Key{c.module, c.call_span.file.value, c.call_span.lo, c.call_span.hi,
                       static_cast<uint32_t>(keys.size())});
  // Once the nodes are sorted the module names are in bytewise order, and a
  // module's index is found by bisection rather than by a scan per module.
  const bool names_sorted = std::is_sorted(unit.module_names.begin(), unit.module_names.end());
  auto module_index = [&](const std::string& name) {
    if (names_sorted) {
      auto it = std::lower_bound(unit.module_names.begin(), unit.module_names.end(), name);
      if (it != unit.module_names.end() && *it == name) return static_cast<uint32_t>(it - unit.module_names.begin());
    }
    return unit.module_index(name);
  };
  for (const UnitModule& m : modules) {
    if (m.is_extern || !m.program) continue;
    const uint32_t module = module_index(m.name);
    // Each plan becomes its call as it is made: no list of plans is held.
    hir::for_each_call_plan(*m.program, m.source, [&](const hir::CallPlan& plan) {
      hir::TypedCall& call = unit.push_call(module, plan);
      call.result_type = type_at(plan.span);
      call.callee_type = type_at(plan.callee_span);
      call.ambient = unit.types.has_hole(call.callee_type) || unit.types.has_hole(call.result_type);
      keys.push_back(Key{module, call.call_span.file.value, call.call_span.lo, call.call_span.hi,
                         static_cast<uint32_t>(keys.size())});
    });
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.module, a.file, a.lo, a.hi) < std::tie(b.module, b.file, b.lo, b.hi);
  });
  // Place j takes the call at keys[j].at: followed cycle by cycle in place,
  // so no second array of calls is ever held.
  std::vector<hir::TypedCall>& calls = unit.calls;
  std::vector<bool> placed(calls.size(), false);
  for (size_t start = 0; start < calls.size(); ++start) {
    if (placed[start]) continue;
    hir::TypedCall held = calls[start];
    size_t j = start;
    for (;;) {
      placed[j] = true;
      const size_t from = keys[j].at;
      if (from == start) {
        calls[j] = held;
        break;
      }
      calls[j] = calls[from];
      j = from;
    }
  }
}

}  // namespace quarn::check
