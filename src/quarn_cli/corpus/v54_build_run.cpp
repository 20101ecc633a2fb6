// The package rows that really build: the package emitted natively, its
// crate written into a private temporary directory, locked and built by
// cargo offline in a build workspace, then the program run as a child with
// the row's arguments and input, and its output compared. The temporary
// directory and the workspace are removed on every path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn_build/cargo_env.h"
#include "quarn_build/crate_writer.h"
#include "quarn_build/process.h"
#include "quarn_build/storage.h"
#include "quarn_cli/corpus/v54_build_run.h"
#include "quarn_cli/corpus/v54_package.h"
#include "quarn_cli/emit_command.h"
#include "quarn_cli/output.h"
#include "quarn_data/result.h"
#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/transcript.h"

namespace quarn::cli::corpus {

namespace fs = std::filesystem;

namespace {

// Tells apart names made by one process within the same clock reading; it is atomic so that
// concurrent calls of make_temp_root draw different numbers.
std::atomic<uint64_t> temp_counter{0};

// Owns one descriptor and closes it on scope exit; -1 means none is held. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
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

// Both ends are close-on-exec, so the child keeps only the copies that dup2 makes. If it inherited
// the write end of its own input, it would never see that input end. On failure neither Fd is
// touched and errno still tells why.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

// Removes the directory with everything below it when the row is done.
struct TempRoot {
  fs::path path;
  explicit TempRoot(fs::path at) : path(std::move(at)) {}
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  ~TempRoot() {
    // The error code form keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Reads what is there into `keep`; closes the pipe at its end.
void drain(Fd& fd, std::string& keep) {
  // One read per call, 65536 bytes at most; the caller polls again for the rest, so a chatty
  // stream cannot hold up the other two.
  char buf[1 << 16];
  ssize_t n = ::read(fd.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // Zero is the end of the stream, and a real read error is treated the same way. Resetting the
  // descriptor is what lets the exchange loop finish.
  if (n <= 0) {
    fd.reset();
    return;
  }
  keep.append(buf, static_cast<size_t>(n));
}

// Kills before waiting, so the wait cannot hang on a child that is still running, and collects the
// status so that no zombie stays behind.
void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Turns a raw wait status into text: a program that returned 3 gives "exit status: 3", one ended
// by SIGKILL gives "signal: 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status: " + std::to_string(status);
}

}  // namespace

data::Result<fs::path, std::string> make_temp_root(const build::EnvLookup& env) {
  using R = data::Result<fs::path, std::string>;
  fs::path parent = fs::temp_directory_path();
  // The runtime directory replaces the default only when it is set, not empty and really a
  // directory; a failed lookup counts as not a directory.
  if (std::optional<std::string> runtime = env("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (!runtime->empty() && fs::is_directory(*runtime, ec)) parent = *runtime;
  }
  for (int attempt = 0; attempt < 32; ++attempt) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count, which is raised to 0 to keep the name's
    // form.
    const auto nanos = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    fs::path path = parent / ("quarn-build-" + std::to_string(static_cast<uint32_t>(::getpid())) + "-" +
                              std::to_string(nanos) + "-" + std::to_string(temp_counter.fetch_add(1)));
    // mkdir both tests and claims the name in one step, so two processes cannot end up with the
    // same directory. Only EEXIST is worth another name; any other error would meet the next name
    // too and is returned at once.
    if (::mkdir(path.c_str(), 0700) == 0) return R::ok(std::move(path));
    if (errno != EEXIST) return R::err(diag::os_error_text(errno));
  }
  return R::err("could not create a unique temp build dir");
}

// Starts the child, exchanges all three streams in one poll loop, then waits for it. Failures come
// back in the error fields; once the child is started, each failing return reaps it first.
ProgramRun run_with_input(const fs::path& program, const std::vector<std::string>& args, std::string_view input) {
  ProgramRun run;
  // A program that stops reading must give a write error, not end the gate.
  std::signal(SIGPIPE, SIG_IGN);
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    run.start_error = diag::os_error_text(errno);
    return run;
  }
  std::string program_text = program.native();
  std::vector<std::string> argv_text = {program_text};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers are taken only after argv_text is complete, because growing that vector would
  // move the strings they point into. The closing null is what posix_spawn needs to find the end.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  // The program gets the default SIGPIPE back, whatever this process set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    run.start_error = diag::os_error_text(spawned);
    return run;
  }
  // The parent must give up the child's ends. While it held out_write or err_write, the matching
  // read end would never report its end and the loop below would not stop.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  // The input is written while both outputs are drained, so a program that
  // prints more than a pipe holds before reading cannot stall the exchange.
  ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  // Counts the bytes the pipe has accepted. With 100000 bytes of input and room for 65536, the
  // first write may take 65536 and a later round sends the remaining 34464.
  size_t written = 0;
  // With nothing to send, closing at once gives the program an immediate end of input.
  if (input.empty()) in_write.reset();
  while (in_write.fd >= 0 || out_read.fd >= 0 || err_read.fd >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so streams already closed can
    // stay in the array.
    pollfd fds[3] = {{in_write.fd, POLLOUT, 0}, {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      run.wait_error = diag::os_error_text(errno);
      reap(pid);
      return run;
    }
    // Tests for any event, not just POLLOUT: when the program has closed its input, poll reports
    // an error event, and the write is what turns it into EPIPE.
    if (in_write.fd >= 0 && fds[0].revents) {
      ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        run.write_error = diag::os_error_text(errno);
        reap(pid);
        return run;
      }
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte is the program's end of input; a program that reads to the end
      // would otherwise wait forever.
      if (written == input.size()) in_write.reset();
    }
    if (out_read.fd >= 0 && fds[1].revents) drain(out_read, run.out);
    if (err_read.fd >= 0 && fds[2].revents) drain(err_read, run.err);
  }
  // Reached once both outputs have ended, so the output is complete before the status is
  // collected.
  while (::waitpid(pid, &run.status, 0) < 0) {
    if (errno == EINTR) continue;
    run.wait_error = diag::os_error_text(errno);
    reap(pid);
    return run;
  }
  return run;
}

// Returns true only when the built program exits with 0 and prints the expected text. The steps
// that need no build come first, so a row with a bad package or sidecar fails before cargo is
// started.
bool check_v54_package_build_run_row(const V54Row& row) {
  constexpr std::string_view phase = "package-build-run";
  std::optional<CheckedPackage> package = resolve_checked_package(row, phase);
  if (!package) return false;
  std::optional<std::string> expected = package_stdout_sidecar(row, phase);
  if (!expected) return false;
  PackageProgramInput input = package_program_input(row);
  // Arguments are refused for a unit without an explicit main; a row without arguments passes
  // either way.
  if (!resolve::has_explicit_main(package->unit)) {
    if (!input.args.empty()) return row.fail(".args sidecar requires an explicit main");
  }
  const build::EnvLookup env = build::process_environment();
  auto made = make_temp_root(env);
  if (!made) return row.fail("could not create temp build dir: " + made.error());
  // From here on every return removes the directory through this guard.
  const TempRoot temp{std::move(made.value())};
  const fs::path& crate = temp.path;

  FrontEndFlags flags;
  flags.native = true;
  FrontEnd text = resolve_and_lower_package_with_report(package->target, flags, "build", "native");
  // Lowering gives either the crate's source text or some other outcome; the latter fails the row
  // with no further message here.
  if (!std::holds_alternative<std::string>(text)) return false;
  if (auto error = build::scaffold_native_crate(crate, std::get<std::string>(text), package_runtime(package->target)))
    return row.fail("could not write build-run crate to `" + diag::to_text_lossy(crate.native()) + "`: " + *error);
  build::Prepared prepared = build::prepare_build_env(crate, env);
  if (!prepared) {
    if (!prepared.error().empty()) report_error(prepared.error());
    return false;
  }
  // The workspace is not cleaned by a guard here: each return between this line and the cleanup
  // after the run has to call cleanup itself, and so must any return added there.
  build::BuildEnv& cargo = prepared.value();
  // The lock file has to exist before the build, since cargo with --locked refuses to create or
  // change one.
  if (auto error = build::generate_lockfile(cargo)) {
    report_error(*error);
    cargo.workspace.cleanup();
    return false;
  }
  write_err("quarn: compiling package `" + package->target.entry +
            "` for v5.4 corpus build-run (offline, locked, sanitized) …\n");
  if (auto error = build::run_cargo_logged(
          cargo.log_dir, "build",
          cargo.cargo({"build", "--offline", "--locked", "--manifest-path", cargo.manifest.string()}))) {
    report_error(*error);
    cargo.workspace.cleanup();
    return false;
  }
  // The build passes no --release, so cargo puts the binary under debug.
  const fs::path program = cargo.target / "debug" / "program";
  const std::string shown = diag::to_text_lossy(program.native());
  ProgramRun run = run_with_input(program, input.args, input.stdin_text);
  // Cleaned up once the program has ended and before its result is judged, so the returns below
  // need no cleanup of their own.
  cargo.workspace.cleanup();
  if (run.start_error) return row.fail("built `" + shown + "` but could not run it: " + *run.start_error);
  if (run.write_error) return row.fail("could not write build-run stdin: " + *run.write_error);
  if (run.wait_error) return row.fail("could not wait for `" + shown + "`: " + *run.wait_error);
  // The exit code is meaningful only after WIFEXITED holds, hence the order of the two tests.
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    return row.fail("build-run exited with " + describe_status(run.status) +
                    " (stdout: " + build::rust_string_literal(run.out) +
                    ", stderr: " + build::rust_string_literal(run.err) + ")");
  return value::same_text(std::string_view(*expected), std::string_view(diag::to_text_lossy(run.out))) || row.fail("build-run stdout mismatch");
}

}  // namespace quarn::cli::corpus
