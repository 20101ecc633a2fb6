// Extern functions and the replay store that answers them: recorded rows
// keyed by (module, function, canonical argument text), per-module sandbox
// policies with per-call fuel and memory budgets, the one leaf that turns a
// refused call into a QRN5032 stop, and the callable value that stands for
// one extern function.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

enum class ExternSandboxKind : uint8_t { Replay, Wasm };
std::string_view as_str(ExternSandboxKind kind);  // "replay", "wasm"

struct ExternSandboxPolicy {
  std::string module;
  ExternSandboxKind kind = ExternSandboxKind::Replay;
  std::optional<std::string> artifact_path;
  std::optional<uint64_t> fuel;          // node budget of one call
  std::optional<uint64_t> memory_bytes;  // byte budget of one call
  friend bool operator==(const ExternSandboxPolicy&, const ExternSandboxPolicy&) = default;
};

struct ExternReplayKey {
  std::string module;
  std::string function;
  std::string args_json;
  friend bool operator==(const ExternReplayKey&, const ExternReplayKey&) = default;
};

namespace detail {
struct ReplayKeyView {
  std::string_view module, function, args_json;
};
struct ReplayKeyHash {
  using is_transparent = void;
  size_t operator()(const ReplayKeyView& k) const noexcept;
  size_t operator()(const ExternReplayKey& k) const noexcept {
    return (*this)(ReplayKeyView{k.module, k.function, k.args_json});
  }
};
struct ReplayKeyEq {
  using is_transparent = void;
  static ReplayKeyView view(const ExternReplayKey& k) { return {k.module, k.function, k.args_json}; }
  static ReplayKeyView view(const ReplayKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    ReplayKeyView x = view(a), y = view(b);
    return x.module == y.module && x.function == y.function && x.args_json == y.args_json;
  }
};
}  // namespace detail

using ExternReplayRows = std::unordered_map<ExternReplayKey, Value, detail::ReplayKeyHash, detail::ReplayKeyEq>;
using ExternPolicyMap = std::map<std::string, ExternSandboxPolicy, std::less<>>;

// Built once before a run, then only read. Copies share both maps; a map
// is changed in place only by a store that alone holds it, so a copy keeps
// what it had.
class ExternReplayStore {
 public:
  static ExternReplayStore empty() { return {}; }
  static Expected<ExternReplayStore, std::string> parse_jsonl(std::string_view input);
  static Expected<ExternReplayStore, std::string> parse_jsonl_with_policies(
      std::string_view input, std::span<const ExternSandboxPolicy> policies);

  // Adds the rows of `input`; on failure the store keeps its rows.
  Expected<void, std::string> merge_jsonl(std::string_view input);
  // Installs a new policy map; on failure the store keeps its earlier one.
  Expected<void, std::string> set_policies(std::span<const ExternSandboxPolicy> policies);
  std::optional<ExternSandboxPolicy> sandbox_policy(std::string_view module) const;

  Expected<Value, std::string> call(std::string_view module, std::string_view function,
                                    std::span<const Value> args) const {
    return call_replay_sandbox(module, function, args);
  }
  // The recorded result, as a fresh copy that no other call shares, or the
  // reason there is none.
  Expected<Value, std::string> call_replay_sandbox(std::string_view module, std::string_view function,
                                                   std::span<const Value> args) const;

  size_t row_count() const { return rows_ ? rows_->size() : 0; }

 private:
  std::shared_ptr<const ExternReplayRows> rows_;
  std::shared_ptr<const ExternPolicyMap> policies_;
};

// Adds the rows of `input` to `rows`; stops at the first bad line.
Expected<void, std::string> extend_jsonl_into(ExternReplayRows& rows, std::string_view input);
// What the store reads of one line of a fixture (split at line feeds): the
// line without leading and trailing White_Space, a carriage return with it.
std::string_view trim_replay_line(std::string_view line);
Expected<void, std::string> validate_extern_sandbox_policy(const ExternSandboxPolicy& policy);
Expected<uint64_t, std::string> abi_charge_add(uint64_t a, uint64_t b);
Expected<uint64_t, std::string> abi_value_nodes(const Value& value, uint32_t depth);
Expected<uint64_t, std::string> extern_replay_fuel_used(std::span<const Value> args, const Value& result);
Expected<uint64_t, std::string> extern_replay_memory_bytes_used(std::string_view args_json,
                                                                std::string_view result_json);

// Sends the call to the host; a refusal becomes the QRN5032 stop carrying
// the host's message at `span`.
Expected<Value, RtError> builtin_extern_call(Host& host, std::string_view module, std::string_view function,
                                             std::vector<Value> args, Span span);

// The function value of one extern function. It never checks the argument
// count: callers do, through `arity`.
class ExternFunction : public QrnCall {
 public:
  static Rc<ExternFunction> make(std::string_view module, std::string_view function,
                                 std::span<const std::string_view> params, Span span);
  static Rc<ExternFunction> from_strings(std::string module, std::string function, std::vector<std::string> params,
                                         Span span);

  Expected<Value, RtError> call_host(Host& host, std::vector<Value> args) const;

  std::string debug_description() const override { return "<extern function>"; }
  std::optional<std::string_view> name() const override { return std::string_view(function_.view()); }
  CallFuture call(RtCx cx, std::vector<Value> args) const override;
  size_t arity() const override { return params_->size(); }
  std::optional<std::string_view> param_name(size_t n) const override;

  std::string_view module() const { return module_.view(); }
  std::string_view function() const { return function_.view(); }
  Span span() const { return span_; }

 private:
  ExternFunction(Text module, Text function, std::shared_ptr<const std::vector<Text>> params, Span span)
      : module_(std::move(module)), function_(std::move(function)), params_(std::move(params)), span_(span) {}
  Text module_;
  Text function_;
  std::shared_ptr<const std::vector<Text>> params_;
  Span span_;
};

}  // namespace quarn::value
