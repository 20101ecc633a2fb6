// Child processes of builds: the toolchain probes, cargo with its output
// captured, and the built program with the standard streams inherited.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::build {

// A program looked up on PATH, its arguments, and optionally a whole
// environment ("NAME=value" entries) and a working directory.
//
// A contained child (the toolchain's cargo and its probes) and everything it
// starts live in a process group of their own, which outlives none of these:
// the child's end (stragglers are killed then), a SIGINT, SIGTERM or SIGHUP
// that reaches this process while it waits (the group is killed, the wait
// ends, and the run counts as ended by that signal), and the end of this
// process in any other way (the child gets SIGKILL as its parent dies).
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;  // the process's own when absent
  std::optional<std::filesystem::path> cwd;
  bool contained = false;
};

// How a child ended: its exit code, or the signal that terminated it.
struct Ended {
  int code = 0;
  int signal = 0;  // non-zero when terminated by a signal
  bool success() const { return signal == 0 && code == 0; }
};

struct Captured {
  std::string out, err;
  Ended ended;
};

// Each fails only when the child cannot be started (the platform's error
// text); standard input is /dev/null unless inherited.
quarn::data::Result<Ended, std::string> run_quiet(const Command& command);
quarn::data::Result<Captured, std::string> run_captured(const Command& command);
quarn::data::Result<Ended, std::string> run_inheriting(const Command& command);

// The signal that stopped a contained child's run of this process, 0 when
// none did; and the status a command that failed because of it exits with:
// 128 + the signal, as a shell reports it, else `status`.
int stopping_signal();
int status_after_stop(int status);

// While it lives, SIGINT, SIGTERM and SIGHUP end a build that runs no child
// of its own at once: the registered temporaries are removed, then those of
// the directories given to `remove_on_stop` that are empty, innermost
// (last) first, and the process exits with 128 + the signal. Between
// `hold` and `release` a stop waits, so that a step that must not be cut
// short (making the directories and naming them here, an install) is
// finished first; `release` then ends the process if a stop came.
// `hold_until_exit`, called while held once the install has committed,
// keeps the hold (and the handlers) until the process exits: the build has
// succeeded, and a stop from then on changes neither its output nor its
// status.
class StopEndsBuild {
 public:
  StopEndsBuild();
  ~StopEndsBuild();
  StopEndsBuild(const StopEndsBuild&) = delete;
  StopEndsBuild& operator=(const StopEndsBuild&) = delete;

  void hold();
  void release();
  void hold_until_exit();
  // Once, while held.
  void remove_on_stop(const std::vector<std::filesystem::path>& dirs);

 private:
  std::vector<std::string> dirs_;
  std::vector<const char*> names_;
  struct sigaction saved_[3] {};
  bool held_until_exit_ = false;
};

// Waits for the child `pid` to end, waiting again when a signal cuts the
// wait short. Gives 0 with the wait status in `status`, or the error.
int wait_for_child(pid_t pid, int& status);

// The process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quarn::build
