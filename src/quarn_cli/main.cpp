// Process entry of the quarn executable.
#include <malloc.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "quarn_cli/dispatch.h"
#include "quarn_diag/large_stack.h"

int main(int argc, char** argv) {
  // The work runs on one thread while this one waits for it: it takes
  // its memory from the process's main heap, where a reservation made for
  // a large unit lands, rather than from an arena of its own.
  ::mallopt(M_ARENA_MAX, 1);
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
