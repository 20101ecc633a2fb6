// The large-stack worker thread (POSIX threads) and the depth it allows.
#include "quarn_diag/large_stack.h"

#include <pthread.h>
#include <sys/resource.h>

namespace quarn::diag {

namespace {

// The stack of the large-stack thread, known once it runs; 0 elsewhere.
thread_local size_t reserved_here = 0;

struct Job {
  const std::function<int()>* body;
  size_t stack;
  int result;
};

void* trampoline(void* arg) {
  Job* job = static_cast<Job*>(arg);
  reserved_here = job->stack;
  job->result = (*job->body)();
  return nullptr;
}

bool run_with_stack(Job& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started =
      pthread_attr_setstacksize(&attr, job.stack) == 0 && pthread_create(&thread, &attr, trampoline, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

// Under an address-space limit the stack takes at most half of it, so the
// trees the stack can walk still have heap to be built in.
size_t stack_ceiling() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return LARGE_STACK_BYTES;
  return static_cast<size_t>(limit.rlim_cur / 2);
}

}  // namespace

int run_on_large_stack(const std::function<int()>& body) {
  const size_t ceiling = stack_ceiling();
  for (size_t stack = LARGE_STACK_BYTES; stack >= LEAST_STACK_BYTES; stack /= 2) {
    if (stack > ceiling) continue;
    Job job{&body, stack, 0};
    if (run_with_stack(job)) return job.result;
  }
  return body();
}

size_t current_stack_bytes() {
  if (reserved_here != 0) return reserved_here;
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  reserved_here = size != 0 ? size : size_t{8} << 20;
  return reserved_here;
}

uint32_t max_tree_depth() {
  const size_t stack = current_stack_bytes();
  const size_t margin = (size_t{256} << 10) + stack / 16;
  const size_t levels = stack > margin ? (stack - margin) / STACK_BYTES_PER_LEVEL : 0;
  if (levels < 64) return 64;
  return levels > UINT32_MAX / 2 ? UINT32_MAX / 2 : static_cast<uint32_t>(levels);
}

}  // namespace quarn::diag
