// The large-stack worker thread (POSIX threads).
#include "quarn_diag/large_stack.h"

#include <pthread.h>

namespace quarn::diag {

namespace {

struct Job {
  const std::function<int()>* body;
  int result;
};

void* trampoline(void* arg) {
  Job* job = static_cast<Job*>(arg);
  job->result = (*job->body)();
  return nullptr;
}

}  // namespace

int run_on_large_stack(const std::function<int()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return body();
  Job job{&body, 0};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, LARGE_STACK_BYTES) == 0 &&
                 pthread_create(&thread, &attr, trampoline, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return body();
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace quarn::diag
