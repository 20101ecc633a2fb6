// libFuzzer harness: runs fuzzed units on a scripted host. The input is the
// entry module, optionally followed by a NUL byte and a second module
// (`util.qrn`) the entry may import. A unit that resolves cleanly runs
// under a step cap (test hosts only; a product run has none), then again
// resuming every frame as its own step, which must print, stop and end the
// same way. Any internal error of the interpreter, crash, sanitizer report or
// difference between the two runs is a finding; runtime stops are ordinary
// outcomes.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_interp/interp.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/render.h"
#include "scripted_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn;
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", std::string(input.substr(0, cut)));
  if (cut != std::string_view::npos) provider.add_file("util.qrn", std::string(input.substr(cut + 1)));
  worker->run([&] {
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
    if (diag::has_errors(unit.diagnostics)) return;
    interp::RunLimits limits;
    limits.step_cap = 20000;
    auto host = std::make_shared<value::testing::ScriptedHost>();
    interp::RunResult r = interp::run_unit(unit, host, limits);
    if (r.internal_error) fuzzing::fail("internal error: " + *r.internal_error);
    if (r.stop) {
      const diag::Span& at = r.stop->span;
      fuzzing::check(at.file.value < unit.source_map.size() && at.lo <= at.hi &&
                         at.hi <= unit.source_map.file(at.file).src().size(),
                     "a stop's span lies outside its source");
    }
    // Resuming every frame as its own step must show exactly the same.
    interp::RunLimits every_step = limits;
    every_step.count_every_step = true;
    auto exact_host = std::make_shared<value::testing::ScriptedHost>();
    interp::RunResult e = interp::run_unit(unit, exact_host, every_step);
    if (r.cut_short || e.cut_short) return;
    fuzzing::check(host->printed == exact_host->printed, "counting every step changed the printed lines");
    fuzzing::check(r.stop.has_value() == e.stop.has_value(), "counting every step changed whether the run stops");
    if (r.stop) fuzzing::check(*r.stop == *e.stop, "counting every step changed the stop");
    if (r.value && e.value)
      fuzzing::check(value::render(*r.value) == value::render(*e.value), "counting every step changed the value");
    // The frames alone, with the register code off, must agree as well.
    interp::RunLimits frames = limits;
    frames.frames_only = true;
    auto frames_host = std::make_shared<value::testing::ScriptedHost>();
    interp::RunResult f = interp::run_unit(unit, frames_host, frames);
    if (f.internal_error) fuzzing::fail("internal error on the frames: " + *f.internal_error);
    if (f.cut_short) return;
    fuzzing::check(host->printed == frames_host->printed, "the frames printed other lines");
    fuzzing::check(r.stop.has_value() == f.stop.has_value(), "the frames changed whether the run stops");
    if (r.stop) fuzzing::check(*r.stop == *f.stop, "the frames changed the stop");
    if (r.value && f.value)
      fuzzing::check(value::render(*r.value) == value::render(*f.value), "the frames changed the value");
  });
  return 0;
}
