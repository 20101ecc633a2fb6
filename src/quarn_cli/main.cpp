// Process entry of the quarn executable.
#include <malloc.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "quarn_cli/dispatch.h"
#include "quarn_diag/large_stack.h"

namespace {

// Programs allocate and free in waves (strings, JSON documents, closures).
// With the allocator's defaults every wave's memory goes back to the system
// when it is freed and comes back page fault by page fault on the next; the
// faults then cost more than the program's work. Memory freed at the top of
// the heap is kept (up to 256 MB), the heap grows in steps of 16 MB, and
// blocks below 32 MB come from the heap rather than from fresh mappings.
// The peak stays what the program holds at once.
void tune_allocator() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = quarn::diag::run_on_large_stack([&] {
    try {
      return quarn::cli::run_driver(std::move(args));
    } catch (const std::bad_alloc&) {
      std::fputs("quarn: out of memory\n", stderr);
      return 1;
    }
  });
  std::fflush(stdout);
  std::fflush(stderr);
  return status & 0xFF;
}
