// `run`: the unit of an entry file resolved, checked (unless `--unchecked`)
// and run by the interpreter on the native host. An exported `main` gets
// the arguments after `--` and standard input, read before any module runs;
// its result is the exit status. Printed lines are buffered and written
// before anything the run puts on standard error.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_cli/run_command.h"
#include "quarn_driver/source_files.h"
#include "quarn_diag/os_error.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/temp_files.h"
#include "quarn_host_native/native_host.h"
#include "quarn_interp/interp.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/graph.h"
#include "quarn_value/stop_request.h"

namespace quarn::cli {

using namespace driver;

namespace {

// Ends a run on the native host: what the interpreter gave becomes the
// exit status. Standard output that could not be written fails the run,
// also when the program itself never learnt of it.
int finish_native_run(host_native::NativeHost& host, const interp::RunResult& result, const diag::SourceMap& map,
                      bool has_main) {
  host.flush();
  const int asked = value::stop_requested();
  int status = 0;
  if (result.interrupted && asked > 0) {
    // Stopped by a signal: what was printed is kept, and the status is the
    // one a shell gives a process the signal ended.
    std::fflush(stderr);
    return 128 + asked;
  }
  if (result.interrupted) {
    status = 1;  // standard output went away; reported below
  } else if (result.internal_error) {
    report_error("internal error: " + *result.internal_error);
    status = 1;
  } else if (result.stop) {
    print_runtime_stop(*result.stop, map);
    status = 1;
  } else {
    status = explicit_main_exit(*result.value, has_main);
  }
  if (host.output_failed()) {
    report_error("cannot write to standard output");
    output_failure_reported();
    if (status == 0) status = 1;
  }
  return status;
}

// Written to by the signal handler, read by the watchdog.
int wake_watchdog[2] = {-1, -1};

// The first SIGINT, SIGTERM or SIGHUP asks the program to stop at its next
// step, so that what it printed is still written out; a second one ends
// the process at once.
extern "C" void stop_on_signal(int signal) {
  if (value::stop_requested() != 0) {
    diag::remove_registered_temporaries();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
    return;
  }
  value::request_stop(signal);
  const char byte = 0;
  if (wake_watchdog[1] >= 0) (void)!::write(wake_watchdog[1], &byte, 1);
}

// A program waiting on something that never comes (a FIFO without a
// writer, a terminal, a full pipe) reaches no step boundary: a few seconds
// after the first signal the process ends anyway, with the signal's status.
constexpr unsigned kGraceSeconds = 3;

extern "C" void* watchdog(void*) {
  char byte;
  while (::read(wake_watchdog[0], &byte, 1) < 0 && errno == EINTR) {
  }
  timespec grace{kGraceSeconds, 0};
  while (::nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  // A file write still in flight leaves no temporary beside its file.
  diag::remove_registered_temporaries();
  ::_exit(128 + value::stop_requested());
}

// Starts the watchdog thread; 0 or the error number. Its stack is small
// (it only reads, sleeps and exits), but the executable's static
// thread-locals are carved out of it too: a size the system refuses as too
// small (EINVAL) is doubled until it is taken.
int start_watchdog() {
  if (::pipe2(wake_watchdog, O_CLOEXEC) != 0) return errno;
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    err = EINVAL;
    for (size_t stack = size_t{256} << 10; err == EINVAL && stack <= (size_t{64} << 20); stack *= 2) {
      pthread_t thread;
      if (pthread_attr_setstacksize(&attr, stack) == 0) err = pthread_create(&thread, &attr, watchdog, nullptr);
    }
    pthread_attr_destroy(&attr);
  }
  if (err != 0) {
    ::close(wake_watchdog[0]);
    ::close(wake_watchdog[1]);
    wake_watchdog[0] = wake_watchdog[1] = -1;
  }
  return err;
}

// A closed pipe on standard output is a failed write for the host to note
// (which stops the program), not a signal that ends the process before its
// output is accounted for.
void prepare_native_run() {
  std::signal(SIGPIPE, SIG_IGN);
  // A program that grows large arrays and frees them again would otherwise
  // have each growth mapped fresh and faulted in page by page, and the
  // worker thread's arena handed back to the system as soon as it shrinks:
  // freed memory is kept for the next allocation instead.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  struct sigaction on_stop {};
  on_stop.sa_handler = stop_on_signal;
  on_stop.sa_flags = SA_RESTART;
  sigemptyset(&on_stop.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &on_stop, nullptr);
  if (int err = start_watchdog()) {
    report_error("cannot start the signal watchdog: " + diag::os_error_text(err) +
                 "; a signal will not end a program that waits on input");
  }
}

// The frozen single-file line: no modules, no resolver, no `main`.
int run_single_file(std::string_view entry) {
  const std::string file(entry);
  diag::SourceMap map;
  std::optional<diag::FileId> id = load_source_file(file, map, "cannot read `" + file + "`");
  if (!id) return 1;
  const std::string& src = map.file(*id).src();
  parser::ParseOutput out = parser::parse_with_options(*id, src, syntax::LangVersion::V5_1);
  print_diagnostics(out.diagnostics, map, false);
  if (diag::has_errors(out.diagnostics)) return 1;
  prepare_native_run();
  auto host = std::make_shared<host_native::NativeHost>();
  interp::RunLimits limits;
  limits.keep_program_value = false;  // only `main`'s result decides the status, and there is no `main` here
  interp::RunResult result = interp::run_single(out.program, src, host, limits);
  return finish_native_run(*host, result, map, false);
}

// The checking gate (unless `--unchecked`), then the run on `host`.
int run_resolved_unit(const resolve::ResolveOutput& unit, std::string_view entry, syntax::LangVersion language,
                      bool unchecked, const std::shared_ptr<host_native::NativeHost>& host,
                      const std::vector<std::string>& program_args) {
  // The checked unit lives as long as the run, for the interpreter to read;
  // a run with `--unchecked` has none and needs none.
  std::optional<check::CheckOutput> checked;
  if (!unchecked) {
    checked = checked_unit(unit, entry, false, language);
    if (!checked) return 1;
  }
  prepare_native_run();
  std::optional<interp::RunResult> result = run_on_host(unit, host, program_args);
  if (!result) return 1;
  return finish_native_run(*host, *result, unit.source_map, resolve::has_explicit_main(unit));
}

}  // namespace

int run_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool unchecked, const std::vector<std::string>& program_args) {
  if (language == syntax::LangVersion::V5_1) return run_single_file(entry);
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry, root, language, false);
  if (!unit) return 1;
  return run_resolved_unit(*unit, forward_slashes(entry), language, unchecked,
                           std::make_shared<host_native::NativeHost>(), program_args);
}

int run_package_target(const PackageTarget& target, bool unchecked, const std::vector<std::string>& program_args,
                       bool confined) {
  // The store is shared with the target, not copied.
  auto host = std::make_shared<host_native::NativeHost>(
      confined ? host_native::NativeHost::with_fs_capabilities(target.root, target.fs_read, target.fs_write)
                     .with_extern_replay(target.replay_store)
               : host_native::NativeHost().with_extern_replay(target.replay_store));
  std::optional<resolve::ResolveOutput> unit = resolve_package(target, false);
  if (!unit) return 1;
  return run_resolved_unit(*unit, target.entry, target.language, unchecked, host, program_args);
}

}  // namespace quarn::cli
