// The large-stack worker thread (POSIX threads) and the depth it allows.
#include "quarn_diag/large_stack.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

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

// The lowest address of the calling thread's stack as it may grow, and its
// highest; none when they cannot be read.
std::optional<std::pair<uintptr_t, uintptr_t>> stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
  void* base = nullptr;
  size_t size = 0;
  const bool read = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!read || base == nullptr) return std::nullopt;
  const uintptr_t low = reinterpret_cast<uintptr_t>(base);
  return std::pair{low, low + size};
}

// Touches `bytes` of stack below this frame, a page at a time from the top,
// so that the stack's mapping reaches that far.
[[gnu::noinline]] void touch_stack(size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  volatile char* below = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (size_t at = bytes; at >= page; at -= page) below[at - page] = 0;
}

// The main thread's stack grows on demand, and each page it grows by is
// taken from the address-space limit when it is first reached: grown while
// a walk runs, it could find the heap has taken what is left, and a stack
// that cannot grow ends the process with SIGSEGV, past any depth guard. So
// the depth this thread may walk (`current_stack_bytes`) is reached now,
// while that room is still there; the heap gets what is left, and running
// out of it is an allocation failure, reported as such.
void grow_main_stack() {
  const size_t usable = current_stack_bytes();
  const auto bounds = stack_bounds();
  if (!bounds) return;
  // What this thread already uses, and a margin for the frames of the
  // touch itself, stay above the part that is touched.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t lowest = bounds->second > usable ? bounds->second - usable : 0;
  constexpr size_t kMargin = size_t{64} << 10;
  if (here < lowest + kMargin || lowest < bounds->first) return;
  touch_stack(here - lowest - kMargin);
}

}  // namespace

int run_on_large_stack(const std::function<int()>& body) {
  const size_t ceiling = stack_ceiling();
  for (size_t stack = LARGE_STACK_BYTES; stack >= LEAST_STACK_BYTES; stack /= 2) {
    if (stack > ceiling) continue;
    Job job{&body, stack, 0};
    if (run_with_stack(job)) return job.result;
  }
  grow_main_stack();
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
