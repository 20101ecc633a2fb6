// A request, from outside the program, that the running program stop at its
// next step boundary: a signal asked the process to end, or standard output
// can no longer be written. Made from signal handlers, so everything here is
// a lock-free atomic. The engines watch one step limit that a request lowers
// to zero, so a loop that already compares its step count against that limit
// pays nothing more while no request has come.
#pragma once

#include <atomic>
#include <cstdint>

namespace quarn::value {

// The reasons a request gives that are not signal numbers: standard output
// went away; a host that keeps what the program prints has kept all it will.
inline constexpr int STOP_OUTPUT_GONE = -1;
inline constexpr int STOP_OUTPUT_LIMIT = -2;

namespace stop_detail {
inline std::atomic<int> reason{0};
inline std::atomic<std::atomic<uint64_t>*> watched{nullptr};
}  // namespace stop_detail

// The first reason asked for, or 0 when none.
inline int stop_requested() noexcept { return stop_detail::reason.load(std::memory_order_relaxed); }

// Keeps the first reason; lowers the watched step limit, if any, to zero.
inline void request_stop(int reason) noexcept {
  int none = 0;
  stop_detail::reason.compare_exchange_strong(none, reason);
  if (std::atomic<uint64_t>* limit = stop_detail::watched.load()) limit->store(0, std::memory_order_relaxed);
}

// Takes back a request made for `reason` (by a host whose run is over, so
// that a later run in the same process starts unasked); another reason stays.
inline void withdraw_stop(int reason) noexcept {
  int expected = reason;
  stop_detail::reason.compare_exchange_strong(expected, 0);
}

// Makes `limit` the step limit a request lowers, for as long as this lives;
// the one watched before is watched again afterwards.
class WatchStepLimit {
 public:
  explicit WatchStepLimit(std::atomic<uint64_t>* limit) noexcept : before_(stop_detail::watched.exchange(limit)) {
    if (stop_requested()) limit->store(0, std::memory_order_relaxed);
  }
  ~WatchStepLimit() { stop_detail::watched.store(before_); }
  WatchStepLimit(const WatchStepLimit&) = delete;
  WatchStepLimit& operator=(const WatchStepLimit&) = delete;

 private:
  std::atomic<uint64_t>* before_;
};

}  // namespace quarn::value
