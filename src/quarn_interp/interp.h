// The interpreter's entry points: run a resolved unit, module by module, on
// one frame machine, or run one parsed file on its own. Every effect goes
// through the host the caller hands in; a runtime stop is a value of the
// result, never an exception or a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/ast.h"
#include "quarn_value/call.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::interp {

struct RunLimits {
  // Test hosts only: the most frame resumptions a run may take before it is
  // cut short (`RunResult::cut_short`). A product run has no such cap.
  std::optional<uint64_t> step_cap;
  // Tests only: resume every frame of every construct, so each counts as a
  // step, instead of evaluating simple expressions and scope-free blocks at
  // once. Results, output and stops are the same either way.
  bool count_every_step = false;
  // Tests only: run every body and loop on the frames, never compiled into
  // register code. Results, output and stops are the same either way.
  bool frames_only = false;
  // Whether the caller reads the value of the last top-level statement
  // (`RunResult::value`; unit when not). A caller that does not, such as
  // `quarn run`, spares a closing top-level `for` collecting every body value.
  bool keep_program_value = true;
};

struct RunResult {
  // The value of the last module's last top-level expression statement
  // (unit otherwise), present when the run finished.
  std::optional<value::Value> value;
  // The runtime stop that ended the run.
  std::optional<value::RtError> stop;
  // An inconsistency of the interpreter itself: "quarn: internal error".
  std::optional<std::string> internal_error;
  // The step cap of RunLimits was reached.
  bool cut_short = false;
  // The run stopped at a step boundary because a stop was asked from
  // outside (`value::request_stop`): nothing after it ran, not even what
  // it deferred.
  bool interrupted = false;
  uint64_t steps = 0;
};

// Initialises every module of `unit` in its order. A stop in a module other
// than the entry is reported with the module's initialisation context.
RunResult run_unit(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host,
                   const RunLimits& limits = {});

// Initialises every module as `run_unit` does; then, when the entry module
// exports a function `main`, calls it with an `Array<string>` of `args` and
// the `input` text, and its result is the run's value.
RunResult run_unit_with_main(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host,
                             const std::vector<std::string>& args, std::string input, const RunLimits& limits = {});

// Runs one parsed file that has no module system around it: imports stop
// with QRN5099.
RunResult run_single(const syntax::Program& program, std::string_view source, std::shared_ptr<value::Host> host,
                     const RunLimits& limits = {});

}  // namespace quarn::interp
