// The large-stack worker thread (POSIX threads) and the depth it allows.
#include "quarn_diag/large_stack.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

// The address space this process has mapped, from /proc/self/statm; 0 when
// it cannot be read.
size_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read && page > 0 ? pages * static_cast<size_t>(page) : 0;
}

// A thread the toolchain did not make (the main thread, when no worker
// could be made) has a stack that grows on demand: within RLIMIT_STACK,
// and within what RLIMIT_AS leaves unmapped, half of which is kept for the
// heap. Its reported size may be far larger (an unlimited stack).
size_t usable_on_demand(size_t reported) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    reported = std::min(reported, static_cast<size_t>(limit.rlim_cur));
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const size_t mapped = mapped_bytes();
    const size_t left = limit.rlim_cur > mapped ? static_cast<size_t>(limit.rlim_cur) - mapped : 0;
    reported = std::min(reported, left / 2);
  }
  return reported;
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
  size = size != 0 ? size : size_t{8} << 20;
  // Only the main thread's stack grows on demand; another thread's was
  // reserved whole when it was made.
  reserved_here = ::gettid() == ::getpid() ? usable_on_demand(size) : size;
  // Never 0, which would mean "not known yet".
  if (reserved_here == 0) reserved_here = 1;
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
