// Child processes through posix_spawn: one poll loop drains standard output
// and standard error together, so a child that fills one pipe while the
// other is being read never stalls.
#include "quarn_build/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "quarn_build/artifact_fs.h"

extern char** environ;

namespace quarn::build {

namespace {

enum class Streams { Quiet, Captured, Inherited };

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
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(),
                               command.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return R::err(os_error_text(spawned));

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
  if (int error = await_child(pid, captured.ended)) return R::err(os_error_text(error));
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
