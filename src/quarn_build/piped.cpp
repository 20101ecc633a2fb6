/*
 * Runs a child process with its three standard streams on pipes and gives back what it printed
 * together with its wait status. Pipes are made first, then the child is spawned on its ends, and
 * the parent closes its copies of those ends so that end-of-file and broken pipes can be seen. One
 * poll loop then feeds the input and drains both outputs until all three parent ends are closed,
 * and only after that is the child reaped. Once the child runs, an error in the loop kills and
 * reaps it before the failure is returned.
 */
#include "quarn_build/piped.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "quarn_build/process.h"
#include "quarn_diag/os_error.h"

extern char** environ;

namespace quarn::build {

namespace {

// Owns one descriptor, with -1 for none. It cannot be copied, so no descriptor is closed twice,
// and an early return closes whatever is still open.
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

// Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
// end of its own input, it would never see that input end.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

void stop_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int ignored = 0;
  (void)wait_for_child(pid, ignored);
}

// Reads what is there, keeping at most `limit` bytes in `keep`; closes the
// pipe at its end (a read error ends it too).
void drain(Fd& fd, std::string& keep, size_t limit, uint64_t& total) {
  char buf[1 << 16];
  ssize_t n = ::read(fd.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    fd.reset();
    return;
  }
  // The total counts dropped bytes too: with 60000 bytes kept, a limit of 65000 and 10000 read,
  // 5000 are appended and the total grows by 10000.
  total += static_cast<uint64_t>(n);
  if (keep.size() < limit) keep.append(buf, std::min(static_cast<size_t>(n), limit - keep.size()));
}

}  // namespace

quarn::data::Result<PipedRun, PipedFailure> run_piped(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args, std::string_view input,
                                                      const PipedOptions& options) {
  using R = quarn::data::Result<PipedRun, PipedFailure>;
  using Stage = PipedFailure::Stage;
  // A child that stops reading must give a write error, not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return R::err({Stage::Start, diag::os_error_text(errno)});

  std::string program_text = program.native();
  std::vector<std::string> words = {program_text};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must not change until the spawn has
  // returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = options.env.value_or(std::vector<std::string>());
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);

  // posix_spawn shares the address space until the exec instead of copying
  // it, and reports a failed exec as its result.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // The child gets the default SIGPIPE back, whatever this process set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // An `env` that is present but empty gives the child an empty environment; only an absent one
  // passes on this process's own.
  int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(),
                              options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return R::err({Stage::Start, diag::os_error_text(spawned)});
  // While this process held a write end, the output pipes would never reach their end and the loop
  // would not finish.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // The error number comes in as an argument because the closes and the kill in here may overwrite
  // `errno`.
  auto fail = [&](Stage stage, int error) {
    in_write.reset();
    out_read.reset();
    err_read.reset();
    stop_and_reap(pid);
    return R::err({stage, diag::os_error_text(error)});
  };
  ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  PipedRun run;
  size_t written = 0;
  if (input.empty()) in_write.reset();
  while (in_write.fd >= 0 || out_read.fd >= 0 || err_read.fd >= 0) {
    // `poll` skips negative descriptors, so a closed stream simply drops out of the wait.
    pollfd fds[3] = {{in_write.fd, POLLOUT, 0}, {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(Stage::Wait, errno);
    }
    if (in_write.fd >= 0 && fds[0].revents) {
      // The pipe is non-blocking, so a write may take only part: if 65536 of 100000 bytes fit, the
      // next round continues at 65536.
      ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(Stage::Write, errno);
      if (n > 0) written += static_cast<size_t>(n);
      if (written == input.size()) in_write.reset();
    }
    if (out_read.fd >= 0 && fds[1].revents) drain(out_read, run.out, options.out_limit, run.out_bytes);
    if (err_read.fd >= 0 && fds[2].revents) drain(err_read, run.err, options.err_limit, run.err_bytes);
  }
  if (int error = wait_for_child(pid, run.wait_status)) return fail(Stage::Wait, error);
  return R::ok(std::move(run));
}

}  // namespace quarn::build
