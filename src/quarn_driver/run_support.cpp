// What `run`, `test` and `bench` share: resolving the entry, printing a
// runtime stop, and the rule that turns an exported `main`'s result into
// the exit status.
#include "quarn_driver/run_support.h"

#include <cstdlib>
#include <string>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_hint.h"
#include "quarn_driver/package_provider.h"
#include "quarn_diag/render.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::driver {

namespace {

// Prints the resolution diagnostics; the unit when it has no error. An
// entry file's failure may end with the hint that it names a dependency of
// its package (`base` is where its modules were read from).
// A package's failure may end with the hint that it imports a package of
// its graph it does not depend on itself (`package`).
std::optional<resolve::ResolveOutput> usable_unit(resolve::ResolveOutput unit, std::string_view entry,
                                                  bool count_errors, const std::string* base = nullptr,
                                                  std::string_view command = {},
                                                  const PackageTarget* package = nullptr) {
  print_diagnostics(unit.diagnostics, unit.source_map, false);
  if (diag::has_errors(unit.diagnostics)) {
    if (count_errors)
      write_err(std::string(entry) + ": " + plural(unit.diagnostics.size(), "diagnostic") + "\n");
    std::optional<std::string> hint;
    if (base) hint = package_mode_hint(unit.diagnostics, *base, command, entry);
    if (package) hint = dependency_scope_hint(unit.diagnostics, unit.source_map, *package);
    if (hint) write_err(*hint);
    return std::nullopt;
  }
  return unit;
}

}  // namespace

std::optional<resolve::ResolveOutput> resolve_entry(std::string_view entry, const std::optional<std::string>& root,
                                                    syntax::LangVersion language, bool count_errors,
                                                    std::string_view command) {
  std::optional<SplitEntry> where = locate_entry(entry, root);
  if (!where) return std::nullopt;
  resolve::PhysicalProvider provider(where->base);
  std::optional<std::string_view> logical_root;
  if (where->root) logical_root = *where->root;
  return usable_unit(resolve::resolve_with_version(provider, where->entry, logical_root, language),
                     forward_slashes(entry), count_errors, &where->base, command);
}

std::optional<resolve::ResolveOutput> resolve_package(const PackageTarget& target, bool count_errors) {
  return usable_unit(resolve_package_unit(target), target.entry, count_errors, nullptr, {}, &target);
}

namespace {

// The end-to-end tests run each program a second time with
// QUARN_INTERP_FRAMES_ONLY set, the register code switched off, to see that
// both ways of running agree. Only the result of `main` decides a run's
// status, so the value of the last top-level statement is not kept.
interp::RunLimits run_limits() {
  interp::RunLimits limits;
  limits.frames_only = std::getenv("QUARN_INTERP_FRAMES_ONLY") != nullptr;
  limits.keep_program_value = false;
  return limits;
}

}  // namespace

std::optional<interp::RunResult> run_on_host(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host,
                                             const std::vector<std::string>& program_args) {
  if (!resolve::has_explicit_main(unit)) return interp::run_unit(unit, std::move(host), run_limits());
  // Arguments and input become strings, which hold Unicode scalars only:
  // bytes that are not UTF-8 are refused, never passed on altered.
  for (size_t i = 0; i < program_args.size(); ++i) {
    const size_t valid = diag::valid_utf8_prefix(program_args[i]);
    if (valid == program_args[i].size()) continue;
    report_error("argument " + std::to_string(i + 1) + " is not valid UTF-8 (invalid byte at offset " +
                 std::to_string(valid) + ")");
    return std::nullopt;
  }
  // Input that cannot be read is never passed on as an empty text.
  auto input = host->input();
  if (!input) {
    report_error(input.error());
    return std::nullopt;
  }
  return interp::run_unit_with_main(unit, std::move(host), program_args, std::move(*input), run_limits());
}

void print_runtime_stop(const value::RtError& stop, const diag::SourceMap& map) {
  diag::Diagnostic d = diag::Diagnostic::error(stop.code, stop.message, diag::Label{stop.span, ""});
  write_program_err(diag::render(d, map) + "\n");
}

int explicit_main_exit(const value::Value& result, bool has_main) {
  if (!has_main) return 0;
  using value::ValueTag;
  std::string line;
  if (result.is(ValueTag::Ok)) {
    const value::Value& n = result.inner();
    if (n.is(ValueTag::Int)) {
      if (n.as_int() >= 0 && n.as_int() <= 255) return static_cast<int>(n.as_int());
      line = "quarn: explicit main returned exit code " + std::to_string(n.as_int()) + "; expected 0..255";
    } else {
      line = "quarn: explicit main returned `Ok(" + std::string(n.kind()) + ")`; expected `Ok(int)`";
    }
  } else if (result.is(ValueTag::Err)) {
    const value::Value& e = result.inner();
    if (e.is(ValueTag::Str))
      line = std::string(e.as_str());
    else
      line = "quarn: explicit main returned `Err(" + std::string(e.kind()) + ")`; expected `Err(string)`";
  } else {
    line = "quarn: explicit main returned `" + std::string(result.kind()) + "`; expected `Result<int, string>`";
  }
  write_program_err(line + "\n");
  return 1;
}

}  // namespace quarn::driver
