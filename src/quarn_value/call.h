// The interfaces through which engine behaviour reaches the value core:
// function values (QrnCall), tagged templates (QrnTemplate), every observable
// effect (Host), and the run context that carries the host and the call depth.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

using CallResult = Expected<Value, RtError>;

// One step of a started call. `resume` runs the call until it finishes
// (returning its result) or suspends (returning nothing); a suspended task is
// resumed later, or dropped when the call is abandoned.
class CallTask {
 public:
  virtual ~CallTask() = default;
  virtual std::optional<CallResult> resume() = 0;
};

// The result of starting a call: ready at once, or a task that owns all it
// needs and stays on the run's thread.
class CallFuture {
 public:
  static CallFuture ready(CallResult r) { return CallFuture(std::move(r)); }
  static CallFuture suspended(std::unique_ptr<CallTask> task) { return CallFuture(std::move(task)); }

  bool is_ready() const { return result_.has_value(); }
  // Runs the call on; gives its result once it has one.
  std::optional<CallResult> resume() {
    if (!result_ && task_) {
      result_ = task_->resume();
      if (result_) task_.reset();
    }
    return result_;
  }

 private:
  explicit CallFuture(CallResult r) : result_(std::move(r)) {}
  explicit CallFuture(std::unique_ptr<CallTask> t) : task_(std::move(t)) {}
  std::optional<CallResult> result_;
  std::unique_ptr<CallTask> task_;
};

// One directory entry as the host reports it for FS.list.
struct HostDirEntry {
  std::string name;
  std::string kind;
  std::optional<int64_t> size_bytes;
  friend bool operator==(const HostDirEntry&, const HostDirEntry&) = default;
};

// The effect boundary. Operations up to defer_error are required; the rest
// have the defaults every minimal host gets. Failures are error texts, never
// stops: the native that called decides what the program sees.
class Host {
 public:
  virtual ~Host() = default;
  virtual void print(std::string_view line) = 0;  // the host appends the line break
  virtual Expected<ResourceId, std::string> open(std::string_view path) = 0;
  virtual Expected<std::string, std::string> read(ResourceId handle) = 0;
  virtual Expected<void, std::string> write(ResourceId handle, std::string_view s) = 0;
  virtual void close(ResourceId handle) = 0;
  virtual uint64_t now_millis() = 0;  // monotonic
  virtual void defer_error(std::string_view rendered) = 0;
  // The run's input text, the same on every call; an error text when the
  // input could not be read or is not UTF-8 (never a silently empty text).
  virtual Expected<std::string, std::string> input() { return std::string(); }
  // By default through open, read and close; the handle is closed whatever
  // read gives.
  virtual Expected<std::vector<uint8_t>, std::string> read_bytes(std::string_view path);
  virtual Expected<void, std::string> write_bytes(std::string_view path, std::span<const uint8_t> bytes);
  // Entries sorted by name.
  virtual Expected<std::vector<HostDirEntry>, std::string> list_dir(std::string_view path);
  virtual Expected<Value, std::string> extern_call(std::string_view module, std::string_view function,
                                                    std::vector<Value> args);
};

class CallDepthGuard;

// The run context: a cheap handle to the one record of a run, holding the
// host and the count of active user-function calls. Every copy is the same
// context; its state changes through any copy.
class RtCx {
 public:
  static RtCx create(std::shared_ptr<Host> host);

  Host& host() const { return *state_->host; }
  const std::shared_ptr<Host>& shared_host() const { return state_->host; }
  uint32_t call_depth() const { return state_->depth; }
  // Raises the depth; the guard lowers it again when released. The limit is
  // checked by the calling site before entering.
  [[nodiscard]] CallDepthGuard enter_call() const;
  // Only for the per-arm depth of `concurrent` blocks.
  void set_call_depth(uint32_t depth) const { state_->depth = depth; }

 private:
  struct State : RcObject {
    std::shared_ptr<Host> host;
    uint32_t depth = 0;
  };
  explicit RtCx(Rc<State> s) : state_(std::move(s)) {}
  friend class CallDepthGuard;
  Rc<State> state_;
};

// Lowers the call depth by one when released (never below 0).
class CallDepthGuard {
 public:
  explicit CallDepthGuard(RtCx cx) : cx_(std::move(cx)) {}
  CallDepthGuard(CallDepthGuard&& o) noexcept : cx_(std::move(o.cx_)), active_(std::exchange(o.active_, false)) {}
  CallDepthGuard(const CallDepthGuard&) = delete;
  CallDepthGuard& operator=(const CallDepthGuard&) = delete;
  CallDepthGuard& operator=(CallDepthGuard&&) = delete;
  ~CallDepthGuard() {
    if (active_ && cx_.state_->depth > 0) --cx_.state_->depth;
  }

 private:
  RtCx cx_;
  bool active_ = true;
};

inline CallDepthGuard RtCx::enter_call() const {
  ++state_->depth;
  return CallDepthGuard(*this);
}

// The calling site's depth check for a user-function call, made after the
// arguments are evaluated and before any is bound or counted (so at the limit
// a call with a wrong argument count stops with QRN5009, not QRN5004): the
// stop of recursion_fault at the call's span, or the guard of the entered call.
inline Expected<CallDepthGuard, RtError> enter_user_call(const RtCx& cx, Span call_span) {
  if (cx.call_depth() >= CALL_DEPTH_LIMIT) return unexpected(recursion_fault(call_span));
  return cx.enter_call();
}

// The behaviour of a function value (the interpreter's closures, compiled
// functions, extern functions).
class QrnCall : public RcObject {
 public:
  // An engine may mark the callables it runs itself, so that a call site
  // recognises them with one load instead of a dynamic type test.
  uint8_t engine_kind() const { return engine_kind_; }
  // For debugging only; no program output shows it.
  virtual std::string debug_description() const = 0;
  // Recovers the implementing object (the interpreter runs its own closures
  // on its own frames instead of through `call`).
  template <class T>
  const T* as_any() const {
    return dynamic_cast<const T*>(this);
  }
  // The name "<function NAME>" shows; absent for an anonymous function.
  virtual std::optional<std::string_view> name() const = 0;
  // Arguments arrive bound by position with defaults filled in; the calling
  // site has already checked the count.
  virtual CallFuture call(RtCx cx, std::vector<Value> args) const = 0;
  // Fixed parameters; a variadic callable accepts any surplus.
  virtual size_t arity() const = 0;
  virtual std::optional<std::string_view> param_name(size_t n) const = 0;
  virtual bool has_param_default(size_t) const { return false; }
  // Evaluates a default at call time in the function's defining environment.
  virtual std::optional<CallFuture> param_default(size_t, RtCx) const { return std::nullopt; }
  virtual bool is_variadic() const { return false; }

 protected:
  QrnCall() = default;
  explicit QrnCall(uint8_t engine_kind) : engine_kind_(engine_kind) {}

 private:
  uint8_t engine_kind_ = 0;
};

// The behaviour of a tagged-template value.
class QrnTemplate : public RcObject {
 public:
  virtual std::string debug_description() const = 0;
  template <class T>
  const T* as_any() const {
    return dynamic_cast<const T*>(this);
  }
  // Appends the template's reference rendering.
  virtual void render_into(std::string& out) const = 0;
};

inline QrnCall& Value::as_callable() const noexcept {
  assert(tag() == ValueTag::Closure);
  // A function value always holds its callable; saying so spares the
  // null test of the cast.
  if (!bits_.p) __builtin_unreachable();
  return *static_cast<QrnCall*>(bits_.p);
}
inline QrnTemplate& Value::as_template() const noexcept {
  assert(tag() == ValueTag::Template);
  return *static_cast<QrnTemplate*>(bits_.p);
}

}  // namespace quarn::value
