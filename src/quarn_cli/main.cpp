// Process entry of the quarn executable.
#include <cxxabi.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "quarn_cli/dispatch.h"
#include "quarn_diag/large_stack.h"
#include "quarn_host_native/standard_streams.h"

namespace {

// An allocation can fail where the handler in `main` cannot take it: in a
// static initialiser, before `main` runs, in a destructor, or with so
// little memory left that the exception itself cannot be made (the runtime
// then terminates without one). Such an end writes what the program
// printed, says so and exits with status 1, as the handler does, instead of
// aborting; any other termination stays the runtime's.
[[noreturn]] void terminate_out_of_memory() {
  const std::type_info* thrown = abi::__cxa_current_exception_type();
  bool memory = thrown != nullptr && (*thrown == typeid(std::bad_alloc) || *thrown == typeid(std::bad_array_new_length));
  if (thrown == nullptr) {
    void* probe = std::malloc(4096);
    memory = probe == nullptr;
    std::free(probe);
  }
  if (!memory) __gnu_cxx::__verbose_terminate_handler();
  quarn::host_native::flush_output_before_exit();
  static constexpr char kLine[] = "quarn: out of memory\n";
  (void)!::write(2, kLine, sizeof kLine - 1);
  ::_exit(1);
}

// Before every other initialiser of the executable.
[[gnu::constructor(101)]] void take_terminate() { std::set_terminate(terminate_out_of_memory); }

}  // namespace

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
