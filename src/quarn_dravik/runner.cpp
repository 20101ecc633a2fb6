// Runs the installed runner as a child process. One poll loop writes the
// frame and drains standard output and standard error together, so a runner
// that answers before it has read everything cannot fill a pipe and stall
// the exchange; output beyond what the contract can judge is read and
// dropped, so a flooding runner costs no memory.
#include "quarn_dravik/runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "quarn_build/piped.h"
#include "quarn_data/json_parser.h"

namespace quarn::dravik {

namespace {

std::vector<std::string> runner_environment() {
  std::vector<std::string> env = {"LANG=C", "LC_ALL=C", "TZ=UTC"};
  for (const char* name : {"SystemRoot", "WINDIR"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

}  // namespace

Checked<RunnerResult> exchange_with_runner(const std::filesystem::path& program, const std::filesystem::path& root,
                                           std::string_view frame) {
  using R = Checked<RunnerResult>;
  build::PipedOptions options;
  options.env = runner_environment();
  options.cwd = root;
  options.out_limit = kTransportByteLimit + 1;
  options.err_limit = 0;
  auto run = build::run_piped(program, {}, frame, options);
  if (!run) {
    const build::PipedFailure& failure = run.error();
    switch (failure.stage) {
      case build::PipedFailure::Stage::Start: return R::err("cannot start installed DKQ runner: " + failure.error);
      case build::PipedFailure::Stage::Write: return R::err("cannot write installed DKQ request: " + failure.error);
      case build::PipedFailure::Stage::Wait: return R::err("installed DKQ runner wait failed: " + failure.error);
    }
  }
  RunnerResult result;
  result.wait_status = run.value().wait_status;
  result.stdout_bytes = std::move(run.value().out);
  result.wrote_stderr = run.value().err_bytes > 0;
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
