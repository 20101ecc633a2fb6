// Temporary siblings of files being replaced (".NAME.PID.N.tmp"). While one
// exists it is registered here, so that SIGINT, SIGTERM or SIGHUP remove it
// before the process ends; and a replacement first removes the temporaries
// that processes no longer alive left beside the same file (a SIGKILL, a
// power cut).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarn::diag {

// Registers the temporary `name` in the directory `dir` (a descriptor, or
// AT_FDCWD with a path) for as long as the guard lives. A guard installs
// handlers for SIGINT, SIGTERM and SIGHUP where their action is the default
// one: the handler removes every registered
// temporary, then ends the process as the signal would have. A command that
// has its own handlers calls `remove_registered_temporaries` from them.
class TemporaryGuard {
 public:
  TemporaryGuard(int dir, std::string_view name);
  ~TemporaryGuard();
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

  // The temporary is gone (renamed into place or removed): nothing to do
  // on a signal any more.
  void release();

  struct Slot;

 private:
  std::unique_ptr<char[]> name_;
  Slot* slot_ = nullptr;
};

// Removes every registered temporary. Async-signal-safe.
void remove_registered_temporaries();

// The name of a new temporary for the file `leaf`: "." + leaf + "." + the
// process id + "." + `unique` + ".tmp".
std::string temporary_name(std::string_view leaf, uint64_t unique);

// Removes the temporaries of `leaf` in the directory `dir` (a descriptor)
// whose process id names no live process. Each directory is listed once per
// process: what that listing found is kept for the later replacements in it.
void remove_stale_temporaries(int dir, std::string_view leaf);

}  // namespace quarn::diag
