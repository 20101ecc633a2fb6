// Child processes through posix_spawn: one poll loop drains standard output
// and standard error together, so a child that fills one pipe while the
// other is being read never stalls.
#include "quarn_build/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "quarn_build/artifact_fs.h"
#include "quarn_diag/temp_files.h"

extern char** environ;

namespace quarn::build {

namespace {

enum class Streams { Quiet, Captured, Inherited };

// The process group of the contained child being waited for (0: none), and
// the first stop signal that came meanwhile; both read by the handler.
volatile sig_atomic_t g_group = 0;
volatile sig_atomic_t g_stopping = 0;
int g_stopped_by = 0;  // kept once the run is over, for the exit status

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void stop_contained_group(int signal) {
  if (g_stopping == 0) g_stopping = signal;
  const pid_t group = g_group;
  if (group > 0) ::kill(-group, SIGKILL);
}

// While it lives, a stop signal kills the contained group instead of ending
// this process at once, so the caller can remove what the group wrote.
class StopSignalsKillGroup {
 public:
  StopSignalsKillGroup() {
    struct sigaction on_stop {};
    on_stop.sa_handler = stop_contained_group;
    sigemptyset(&on_stop.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &on_stop, &saved_[i]);
  }
  ~StopSignalsKillGroup() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
  }
  StopSignalsKillGroup(const StopSignalsKillGroup&) = delete;
  StopSignalsKillGroup& operator=(const StopSignalsKillGroup&) = delete;

 private:
  struct sigaction saved_[std::size(kStopSignals)] {};
};

// A build's own stop handling (`StopEndsBuild`): the first stop signal,
// whether a stop must wait, and the directories a stop removes (published
// while stops wait, read by the handler only when they do not).
std::atomic<int> g_build_stop{0};
std::atomic<bool> g_build_held{false};
std::atomic<const char* const*> g_build_dirs{nullptr};
std::atomic<size_t> g_build_dir_count{0};

[[noreturn]] void end_stopped_build(int signal) {
  diag::remove_registered_temporaries();
  const char* const* dirs = g_build_dirs.load();
  for (size_t i = dirs ? g_build_dir_count.load() : 0; i > 0; --i) ::rmdir(dirs[i - 1]);
  ::_exit(128 + signal);
}

// The handler may run on any thread, also while the build's own thread is
// between `hold` and `release`: the stop is recorded before the hold is
// looked at, and `release` clears the hold before it looks for a stop, so
// one of the two always ends the build.
extern "C" void stop_build(int signal) {
  int none = 0;
  g_build_stop.compare_exchange_strong(none, signal);
  if (!g_build_held.load()) end_stopped_build(g_build_stop.load());
}

// The executable `program` names, found as posix_spawnp finds it: a name
// with a slash as it is, else the first executable regular file of that
// name in this process's PATH.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  for (;;) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Ends a contained run's group once its child `pid` has ended (-1: no
// child to wait for), while the child is not yet reaped: the guardian and
// whatever the child left running are killed, and the guardian is reaped.
void end_contained_group(pid_t pid, pid_t guardian, int& life_fd) {
  if (pid > 0) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  ::kill(-guardian, SIGKILL);
  int ignored = 0;
  (void)wait_for_child(guardian, ignored);
  g_group = 0;
  if (life_fd >= 0) ::close(life_fd);
  life_fd = -1;
}

// The guardian of a contained run: a forked copy of this process that
// leads the run's process group and holds the read end of a pipe whose only
// writer is this process. It reads until the pipe closes, which happens
// when this process ends however it ends (even by SIGKILL, which no
// handler sees), and then kills the whole group, itself included; a run
// that ends normally kills the group first. Cargo's compilers and linkers
// stay in cargo's group, so none of them outlives the toolchain; and since
// the guardian is this process's child until it is reaped, the group's id
// cannot be taken by an unrelated group while it may still be killed.
// Only async-signal-safe calls: the fork may come from a threaded process.
[[noreturn]] void guard_group(int life) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  // Nothing of this process's stays open here: a pipe a caller reads to
  // its end must not wait for the guardian.
  const int null = ::open("/dev/null", O_RDWR);
  if (life != 0) ::dup2(life, 0);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (::close_range(3, ~0U, 0) != 0) {
    struct rlimit files {};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? files.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) ::close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  char byte;
  while (::read(0, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

// Starts a contained child: in the group its guardian leads, SIGKILL when
// this process dies, the stop signals at their defaults and unblocked. The
// child's failure to start comes back through a close-on-exec pipe. Stop
// signals are blocked from before the forks until the group is recorded,
// so the handler never sees a group it cannot kill.
int start_contained(const Command& command, const std::string& path, char* const* argv, char* const* envp,
                    Streams streams, int out_fd, int err_fd, pid_t& pid, pid_t& guardian, int& life_fd) {
  int report[2], life[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  if (::pipe2(life, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(report[0]), ::close(report[1]);
    return error;
  }
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  const pid_t parent = ::getpid();
  guardian = ::fork();
  if (guardian == 0) {
    ::setpgid(0, 0);
    guard_group(life[0]);
  }
  if (guardian < 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    for (int fd : {report[0], report[1], life[0], life[1]}) ::close(fd);
    return error;
  }
  ::setpgid(guardian, guardian);  // as the guardian does: whichever runs first
  ::close(life[0]);
  life_fd = life[1];
  const pid_t group = guardian;
  g_group = group;
  pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::setpgid(0, group);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int failed = 0;
    const int null_in = streams == Streams::Inherited ? -1 : ::open("/dev/null", O_RDONLY);
    if (null_in >= 0 && ::dup2(null_in, 0) < 0) failed = errno;
    if (streams == Streams::Quiet) {
      const int null_out = ::open("/dev/null", O_WRONLY);
      if (null_out < 0 || ::dup2(null_out, 1) < 0 || ::dup2(null_out, 2) < 0) failed = errno;
    } else if (streams == Streams::Captured) {
      if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) failed = errno;
    }
    if (!failed && command.cwd && ::chdir(command.cwd->c_str()) != 0) failed = errno;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &plain, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!failed) {
      ::execve(path.c_str(), argv, envp);
      failed = errno;
    }
    (void)!::write(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  const int forked = pid < 0 ? errno : 0;
  if (pid > 0) ::setpgid(pid, group);  // as the child does: whichever runs first
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (forked) {
    ::close(report[0]);
    end_contained_group(-1, guardian, life_fd);
    return forked;
  }
  int failed = 0;
  ssize_t n;
  while ((n = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failed) && failed != 0) {
    end_contained_group(pid, guardian, life_fd);
    int ignored = 0;
    (void)wait_for_child(pid, ignored);
    return failed;
  }
  return 0;
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

int await_child(pid_t pid, Ended& ended) {
  int status = 0;
  if (int error = wait_for_child(pid, status)) return error;
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  else ended.code = WEXITSTATUS(status);
  return 0;
}

quarn::data::Result<Captured, std::string> spawn(const Command& command, Streams streams) {
  using R = quarn::data::Result<Captured, std::string>;
  Pipe out, err;
  if (streams == Streams::Captured) {
    int p[2], q[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return R::err(os_error_text(errno));
    out.read = p[0], out.write = p[1];
    if (::pipe2(q, O_CLOEXEC) != 0) return R::err(os_error_text(errno));
    err.read = q[0], err.write = q[1];
  }
  std::vector<std::string> words = {command.program};
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = command.env ? *command.env : std::vector<std::string>();
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1, guardian = -1;
  int life_fd = -1;
  std::optional<StopSignalsKillGroup> stops;
  if (command.contained) {
    const std::optional<std::string> path = find_program(command.program);
    if (!path) return R::err(os_error_text(ENOENT));
    g_stopping = 0;
    stops.emplace();
    if (int error = start_contained(command, *path, argv.data(), command.env ? envp.data() : environ, streams,
                                    out.write, err.write, pid, guardian, life_fd))
      return R::err(os_error_text(error));
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (streams != Streams::Inherited) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (streams == Streams::Quiet) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else if (streams == Streams::Captured) {
      posix_spawn_file_actions_adddup2(&actions, out.write, 1);
      posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    }
    if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    // The child gets the default dispositions back, whatever this process set.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    int spawned = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(),
                                 command.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return R::err(os_error_text(spawned));
  }

  Captured captured;
  if (streams == Streams::Captured) {
    ::close(out.write), ::close(err.write);
    out.write = err.write = -1;
    char buf[1 << 16];
    while (out.read >= 0 || err.read >= 0) {
      pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (auto [pipe, text, revents] : {std::tuple{&out, &captured.out, fds[0].revents},
                                         std::tuple{&err, &captured.err, fds[1].revents}}) {
        if (pipe->read < 0 || revents == 0) continue;
        ssize_t n = ::read(pipe->read, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(pipe->read);
          pipe->read = -1;
        } else {
          text->append(buf, static_cast<size_t>(n));
        }
      }
    }
  }
  if (command.contained) end_contained_group(pid, guardian, life_fd);
  if (int error = await_child(pid, captured.ended)) return R::err(os_error_text(error));
  if (command.contained && g_stopping != 0) {
    // Stopped from outside: the run ended by that signal, whatever the
    // child managed to report before its group was killed.
    g_stopped_by = g_stopping;
    captured.ended = Ended{0, g_stopping};
  }
  return R::ok(std::move(captured));
}

}  // namespace

quarn::data::Result<Ended, std::string> run_quiet(const Command& command) {
  auto run = spawn(command, Streams::Quiet);
  if (!run) return quarn::data::Result<Ended, std::string>::err(run.error());
  return quarn::data::Result<Ended, std::string>::ok(run.value().ended);
}

quarn::data::Result<Captured, std::string> run_captured(const Command& command) {
  return spawn(command, Streams::Captured);
}

quarn::data::Result<Ended, std::string> run_inheriting(const Command& command) {
  auto run = spawn(command, Streams::Inherited);
  if (!run) return quarn::data::Result<Ended, std::string>::err(run.error());
  return quarn::data::Result<Ended, std::string>::ok(run.value().ended);
}

StopEndsBuild::StopEndsBuild() {
  g_build_stop = 0;
  g_build_held = false;
  g_build_dirs = nullptr;
  g_build_dir_count = 0;
  struct sigaction on_stop {};
  on_stop.sa_handler = stop_build;
  on_stop.sa_flags = SA_RESTART;
  sigemptyset(&on_stop.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &on_stop, &saved_[i]);
}

StopEndsBuild::~StopEndsBuild() {
  // A held stop stays held until the exit: the old handlers would let a
  // signal end a build that has succeeded.
  if (held_until_exit_) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved_[i], nullptr);
  g_build_dirs = nullptr;
  g_build_dir_count = 0;
}

void StopEndsBuild::hold() { g_build_held = true; }

void StopEndsBuild::release() {
  g_build_held = false;
  if (const int signal = g_build_stop.load()) end_stopped_build(signal);
}

void StopEndsBuild::hold_until_exit() {
  g_build_held = true;
  held_until_exit_ = true;
}

void StopEndsBuild::remove_on_stop(const std::vector<std::filesystem::path>& dirs) {
  dirs_.assign(dirs.begin(), dirs.end());
  names_.clear();
  for (const std::string& d : dirs_) names_.push_back(d.c_str());
  g_build_dirs = names_.data();
  g_build_dir_count = names_.size();
}

int stopping_signal() { return g_stopped_by; }

int status_after_stop(int status) { return g_stopped_by != 0 ? 128 + g_stopped_by : status; }

int wait_for_child(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return errno;
  return 0;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace quarn::build
