// Runs the installed runner as a child process. One poll loop writes the
// frame and drains standard output and standard error together, so a runner
// that answers before it has read everything cannot fill a pipe and stall
// the exchange; output beyond what the contract can judge is read and
// dropped, so a flooding runner costs no memory.
#include "quarn_cli/dravik/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "quarn_data/json_parser.h"
#include "quarn_diag/os_error.h"

namespace quarn::dravik {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

std::vector<std::string> runner_environment() {
  std::vector<std::string> env = {"LANG=C", "LC_ALL=C", "TZ=UTC"};
  for (const char* name : {"SystemRoot", "WINDIR"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

void stop_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads what is there, keeping at most `limit` bytes in `keep`; closes the
// pipe at its end (a read error ends it too).
void drain(Fd& fd, std::string* keep, size_t limit, bool& saw_bytes) {
  char buf[1 << 16];
  ssize_t n = ::read(fd.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    fd.reset();
    return;
  }
  saw_bytes = true;
  if (keep && keep->size() < limit) keep->append(buf, std::min(static_cast<size_t>(n), limit - keep->size()));
}

}  // namespace

Checked<RunnerResult> exchange_with_runner(const std::filesystem::path& program, const std::filesystem::path& root,
                                           std::string_view frame) {
  using R = Checked<RunnerResult>;
  // A runner that stops reading must give a write error, not end the toolchain.
  std::signal(SIGPIPE, SIG_IGN);
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return R::err("cannot start installed DKQ runner: " + diag::os_error_text(errno));

  std::string program_text = program.native();
  std::vector<std::string> env = runner_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {program_text.data(), nullptr};

  // posix_spawn shares the address space until the exec instead of copying
  // it, and reports a failed exec as its result.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  // The runner gets the default SIGPIPE back, whatever this process set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return R::err("cannot start installed DKQ runner: " + diag::os_error_text(spawned));
  in_read.reset();
  out_write.reset();
  err_write.reset();

  auto fail = [&](std::string message) {
    in_write.reset();
    out_read.reset();
    err_read.reset();
    stop_and_reap(pid);
    return R::err(std::move(message));
  };
  ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  RunnerResult result;
  size_t written = 0;
  if (frame.empty()) in_write.reset();
  while (in_write.fd >= 0 || out_read.fd >= 0 || err_read.fd >= 0) {
    pollfd fds[3] = {{in_write.fd, POLLOUT, 0}, {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("installed DKQ runner wait failed: " + diag::os_error_text(errno));
    }
    if (in_write.fd >= 0 && fds[0].revents) {
      ssize_t n = ::write(in_write.fd, frame.data() + written, frame.size() - written);
      if (n < 0 && errno != EINTR && errno != EAGAIN)
        return fail("cannot write installed DKQ request: " + diag::os_error_text(errno));
      if (n > 0) written += static_cast<size_t>(n);
      if (written == frame.size()) in_write.reset();
    }
    bool ignored = false;
    if (out_read.fd >= 0 && fds[1].revents) drain(out_read, &result.stdout_bytes, kTransportByteLimit + 1, ignored);
    if (err_read.fd >= 0 && fds[2].revents) drain(err_read, nullptr, 0, result.wrote_stderr);
  }
  while (::waitpid(pid, &result.wait_status, 0) < 0) {
    if (errno == EINTR) continue;
    int e = errno;
    stop_and_reap(pid);
    return R::err("installed DKQ runner wait failed: " + diag::os_error_text(e));
  }
  return R::ok(std::move(result));
}

Checked<data::JsonValue> transport_contract(const RunnerResult& result) {
  using R = Checked<data::JsonValue>;
  const std::string& out = result.stdout_bytes;
  if (!WIFEXITED(result.wait_status) || WEXITSTATUS(result.wait_status) != 0 || result.wrote_stderr)
    return R::err("installed DKQ runner violated the zero-status/empty-stderr transport contract");
  if (out.size() > kTransportByteLimit) return R::err("installed DKQ runner exceeded the transport byte limit");
  if (out.empty() || out.back() != '\n' || out.find_first_of("\r\n") != out.size() - 1)
    return R::err("installed DKQ runner returned invalid JSONL framing");
  auto parsed = data::json_parse(out);
  if (!parsed) return R::err("installed DKQ runner returned invalid UTF-8 JSON");
  return R::ok(std::move(parsed).value());
}

}  // namespace quarn::dravik
