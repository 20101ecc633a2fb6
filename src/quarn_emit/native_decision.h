// What the native scalar backend decided for a lowered unit: which backend
// each function and the unit as a whole got, and why one was declined. The
// native lowering report writes these facts as they are.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::emit {

struct NativeFunctionDecision {
  std::string module;
  std::string path;
  std::string name;
  uint32_t span_lo = 0;
  uint32_t span_hi = 0;
  std::string selected_backend;
  std::string selection_scope;
  std::optional<std::string> decline_reason;
  std::optional<std::string> decline_detail;
};

struct NativeAttemptDecision {
  std::string entry_module;
  std::string selected_backend;
  std::string selection_scope;
  std::optional<std::string> decline_reason;
  std::optional<std::string> decline_detail;
  uint64_t module_count = 0;
  bool contains_extern = false;
  std::vector<NativeFunctionDecision> functions;
};

// What the boxed module takes from the native backend: the native functions'
// text, and for each of them the boxed value that stands for the function.
// Keyed by the function's lowered module name ("main" for the entry), its
// name and its name's file, start and end. The values view one buffer, so
// the plan moves but never copies.
struct HybridPlan {
  using Key = std::tuple<std::string, std::string, uint32_t, uint32_t, uint32_t>;
  std::string native_items;
  std::string wrapper_text;
  std::map<Key, std::string_view> wrappers;

  HybridPlan() = default;
  HybridPlan(HybridPlan&&) = default;
  HybridPlan& operator=(HybridPlan&&) = default;
  HybridPlan(const HybridPlan&) = delete;
  HybridPlan& operator=(const HybridPlan&) = delete;
};

}  // namespace quarn::emit
