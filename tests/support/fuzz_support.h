// What every libFuzzer harness shares: reporting a broken invariant, and one
// long-lived thread with the toolchain's large stack that runs each input, as
// the driver runs its commands.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/large_stack.h"

namespace quarn::fuzzing {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// One long-lived thread with a large stack that runs the jobs it is handed,
// one at a time.
// `text` cut at every `sep`; inputs of several parts (a unit's files) are
// split this way.
inline std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

class LargeStackWorker {
 public:
  LargeStackWorker() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    started_ = pthread_attr_setstacksize(&attr, ::quarn::diag::LARGE_STACK_BYTES) == 0 &&
               pthread_create(&thread_, &attr, &LargeStackWorker::loop, this) == 0;
    pthread_attr_destroy(&attr);
  }

  void run(const std::function<void()>& job) {
    if (!started_) return job();
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [&] { return done_; });
  }

 private:
  static void* loop(void* self) {
    auto* w = static_cast<LargeStackWorker*>(self);
    std::unique_lock<std::mutex> lock(w->mutex_);
    for (;;) {
      w->wake_.wait(lock, [&] { return w->job_ != nullptr; });
      (*w->job_)();
      w->job_ = nullptr;
      w->done_ = true;
      w->wake_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
};

}  // namespace quarn::fuzzing
