// A long-lived thread with the toolchain's large stack for fuzz harnesses,
// so that deeply nested inputs are handled as the driver handles them. The
// thread is made once and reused: starting one per input would make the
// sanitizer clear the shadow of a 4 GiB stack every time.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "quarn_diag/large_stack.h"

namespace quarn::testing {

// One long-lived thread with a large stack that runs the jobs it is handed,
// one at a time.
class LargeStackWorker {
 public:
  LargeStackWorker() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    started_ = pthread_attr_setstacksize(&attr, quarn::diag::LARGE_STACK_BYTES) == 0 &&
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

}  // namespace quarn::testing
