// Lowering and Rust emission beside checking, in one run: the 200,000-line
// module whose every line type-checks and the unit of 2,000 modules in 40
// import layers, each resolved once, then checked (timed), lowered both
// ways (timed) and lowered and emitted (timed); the straight-line part of
// that module (constants, bindings, operators, blocks) resolved, checked,
// lowered and emitted, the phases of `quarn emit` one by one: milliseconds
// per 10,000 lines, operations, and the process's peak resident memory.
// Lowering takes the check's output over, as `quarn emit` does: each
// iteration lowers a copy of its own, made outside the timed part. Also a file nested
// 10,000 levels deep, whose text table holds one entry per span as views, so
// its size follows the source, not the source times the depth, and `else
// if` chains of 5,000 and 10,000 links, whose emission takes time in
// proportion to its output (nanoseconds per byte of module text). Then the
// whole command as a user runs it on that straight-line module on disk:
// `quarn check`, and `quarn emit` of it as an entry and as a package, the
// module text going to /dev/null; and one native report session (reserve,
// capture, write, sync and install). Python emission: a module of the
// constructs the Python target writes, one of top-level loops, matches and
// destructuring, one of functions with defaults and calls, one of lambdas,
// callbacks and callable values, one of library calls, and one of every
// construct at once (plain and cooperative), each of 20,000 and 200,000
// lines,
// checked and emitted (the unit resolved once), and `quarn check` against
// `quarn emit --target python` of each at 20,000 lines on disk; 2,500 and
// 5,000 `match` expressions, and one function of 5,000 and 10,000 lambdas
// passed to callbacks, emitted; the same rows for a unit of records, enums,
// methods and imports across modules.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarn_build/native_report.h"
#include "quarn_check/resolved_input.h"
#include "quarn_cli/dispatch.h"
#include "quarn_check/unit.h"
#include "quarn_diag/large_stack.h"
#include "quarn_emit/emit.h"
#include "quarn_emit_py/emit_py.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "source_gen.h"
#include "unit_sources.h"
#include "warm_main.h"

namespace {

using namespace quarn;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Prepared {
  resolve::ResolveOutput unit;
  check::CheckOutput checked;
  size_t lines = 0;
};

const Prepared& prepared(const bench::Files& files) {
  // One input per benchmark function: kept for the whole run.
  auto* p = new Prepared;
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files.texts) provider.add_file(path, text);
  p->unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  p->checked = check::check_unit(p->unit, syntax::LangVersion::V5_11, true);
  p->lines = files.lines;
  return *p;
}

// One module of `lines` generated lines.
const Prepared& module_of(std::string text, size_t lines) {
  bench::Files f;
  f.texts["main.qrn"] = std::move(text);
  f.lines = lines;
  return prepared(f);
}

const Prepared& one_file() {
  static const Prepared& p = module_of(bench::generate_checked_module(200000), 200000);
  return p;
}

const Prepared& layered() {
  static const Prepared& p = prepared(bench::layered_unit());
  return p;
}

// The processor time the calling thread has used, in milliseconds: on a
// shared machine the wall clock measures the other processes as well.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Milliseconds per 10,000 lines of the measured time (wall clock and this
// thread's processor time since `cpu_start`), and the peak memory.
void per_10k_lines(benchmark::State& state, size_t lines, std::chrono::steady_clock::duration spent, double cpu_start) {
  const double iterations = static_cast<double>(state.iterations());
  const double ms = std::chrono::duration<double, std::milli>(spent).count() / iterations;
  state.counters["ms/10k_lines"] = ms * 1e4 / static_cast<double>(lines);
  state.counters["cpu_ms/10k_lines"] = (thread_cpu_ms() - cpu_start) / iterations * 1e4 / static_cast<double>(lines);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The timed parts of a loop whose iterations also prepare their input:
// wall clock and processor time, summed over the parts.
class Stopwatch {
 public:
  void start() {
    wall_at_ = std::chrono::steady_clock::now();
    cpu_at_ = thread_cpu_ms();
  }
  void stop() {
    wall_ += std::chrono::steady_clock::now() - wall_at_;
    cpu_ += thread_cpu_ms() - cpu_at_;
  }
  // Reports the sums as `per_10k_lines` does.
  void report(benchmark::State& state, size_t lines) const {
    per_10k_lines(state, lines, wall_, thread_cpu_ms() - cpu_);
  }

 private:
  std::chrono::steady_clock::duration wall_{};
  double cpu_ = 0;
  std::chrono::steady_clock::time_point wall_at_;
  double cpu_at_ = 0;
};

// The check's output as lowering receives it. `quarn emit` moves the
// checker's typed form into lowering instead of copying it, so each
// iteration takes over a copy of its own, made and dropped with the
// benchmark's timer paused and outside the stopwatch.
std::unique_ptr<check::CheckOutput> taken_over(benchmark::State& state, const Prepared& p) {
  state.PauseTiming();
  auto copy = std::make_unique<check::CheckOutput>(p.checked);
  state.ResumeTiming();
  return copy;
}
void drop(benchmark::State& state, std::unique_ptr<check::CheckOutput>& input) {
  state.PauseTiming();
  input.reset();
  state.ResumeTiming();
}

void check_run(benchmark::State& state, const Prepared& p) {
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    check::CheckOutput out = check::check_unit(p.unit, syntax::LangVersion::V5_11, true);
    benchmark::DoNotOptimize(out.typed);
  }
  per_10k_lines(state, p.lines, std::chrono::steady_clock::now() - start, cpu_start);
}

void lower_run(benchmark::State& state, const Prepared& p, bool checked, lower::Graph graph = lower::Graph::Built) {
  if (diag::has_errors(p.unit.diagnostics) || diag::has_errors(p.checked.diagnostics)) {
    state.SkipWithError("the generated unit does not check");
    return;
  }
  size_t operations = 0;
  Stopwatch watch;
  for (auto _ : state) {
    std::unique_ptr<check::CheckOutput> input = checked ? taken_over(state, p) : nullptr;
    watch.start();
    {
      lower::Lowered lowered = checked ? lower::lower_checked(p.unit, std::move(*input), graph)
                                       : lower::lower_resolved_compat(p.unit, graph);
      const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
      if (!unit) {
        watch.stop();
        state.SkipWithError(lower::display(std::get<lower::LowerError>(lowered)).c_str());
        return;
      }
      operations = unit->operations.size();
    }
    watch.stop();
    drop(state, input);
  }
  watch.report(state, p.lines);
  state.counters["operations"] = static_cast<double>(operations);
}

const Prepared& straight_line() {
  static const Prepared& p = module_of(bench::generate_straight_line_module(200000), 200000);
  return p;
}

// The module text walked as `quarn emit` walks it to write it out: piece by
// piece, with no flat copy of the module.
size_t written_size(const emit::ModuleText& text) {
  size_t bytes = 0;
  unsigned char seen = 0;
  text.for_each_piece([&](std::string_view piece) {
    bytes += piece.size();
    seen ^= static_cast<unsigned char>(piece.front()) ^ static_cast<unsigned char>(piece.back());
  });
  benchmark::DoNotOptimize(seen);
  return bytes;
}

// Emission alone, of the unit lowered once beforehand; bytes of module text.
void emit_run(benchmark::State& state, const Prepared& p) {
  lower::Lowered lowered = lower::lower_checked(p.unit, p.checked);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) {
    state.SkipWithError("the generated unit does not lower");
    return;
  }
  size_t bytes = 0;
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    emit::EmittedText emitted = emit::emit_module_text(*unit);
    if (const auto* failure = std::get_if<emit::Failure>(&emitted)) {
      state.SkipWithError(emit::describe(*failure).c_str());
      return;
    }
    bytes = written_size(std::get<emit::ModuleText>(emitted));
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  per_10k_lines(state, p.lines, spent, cpu_start);
  state.counters["module_bytes"] = static_cast<double>(bytes);
  state.counters["ns/byte"] = std::chrono::duration<double, std::nano>(spent).count() /
                              static_cast<double>(state.iterations()) / static_cast<double>(bytes);
}

const Prepared& functions() {
  static const Prepared& p = module_of(bench::generate_function_module(100000), 100000);
  return p;
}

// Lowering and emission together, against checking the same module.
void lower_emit_run(benchmark::State& state, const Prepared& p) {
  Stopwatch watch;
  for (auto _ : state) {
    std::unique_ptr<check::CheckOutput> input = taken_over(state, p);
    watch.start();
    {
      // Lowered as `quarn emit` lowers: without the operation graph, which
      // nothing on the way to the module text reads.
      lower::Lowered lowered = lower::lower_checked(p.unit, std::move(*input), lower::Graph::Omitted);
      const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
      if (!unit) {
        watch.stop();
        state.SkipWithError("the generated unit does not lower");
        return;
      }
      emit::EmittedText emitted = emit::emit_module_text(*unit);
      if (const auto* failure = std::get_if<emit::Failure>(&emitted)) {
        watch.stop();
        state.SkipWithError(emit::describe(*failure).c_str());
        return;
      }
      benchmark::DoNotOptimize(written_size(std::get<emit::ModuleText>(emitted)));
    }
    watch.stop();
    drop(state, input);
  }
  watch.report(state, p.lines);
}

void BM_CheckFunctions(benchmark::State& state) { check_run(state, functions()); }
void BM_LowerEmitFunctions(benchmark::State& state) { lower_emit_run(state, functions()); }
void BM_LowerForEmitFunctions(benchmark::State& state) { lower_run(state, functions(), true, lower::Graph::Omitted); }
void BM_EmitFunctions(benchmark::State& state) { emit_run(state, functions()); }

// 2,000 closures nested 10 deep, and one function of 10,000 statements:
// nanoseconds per byte of module text, as for the flat module.
void BM_EmitNestedClosures(benchmark::State& state) {
  static const Prepared& p = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
      text += "let c" + std::to_string(i) + " = ";
      for (int d = 0; d < 10; ++d) text += "(x" + std::to_string(d) + ": int) => ";
      text += "x0 + x9\n";
    }
    return std::cref(module_of(text, 2000));
  }();
  emit_run(state, p);
}
void BM_EmitLongFunctionBody(benchmark::State& state) {
  static const Prepared& p = [] {
    std::string text = "function big(k: int) -> int {\n";
    for (int i = 0; i < 10000; ++i) text += "  let v" + std::to_string(i) + " = k + " + std::to_string(i) + "\n";
    return std::cref(module_of(text + "  k\n}\n", 10002));
  }();
  emit_run(state, p);
}

// Resolving the straight-line module from memory: with its check, lowering
// and emission rows, the `quarn emit` command's time split by phase.
void BM_ResolveStraightLine(benchmark::State& state) {
  const Prepared& p = straight_line();
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", std::string(p.unit.source_map.file(p.unit.modules[0].file).src()));
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    resolve::ResolveOutput out = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
    benchmark::DoNotOptimize(out.modules);
  }
  per_10k_lines(state, p.lines, std::chrono::steady_clock::now() - start, cpu_start);
}

void BM_CheckModule(benchmark::State& state) { check_run(state, one_file()); }
void BM_CheckStraightLine(benchmark::State& state) { check_run(state, straight_line()); }
void BM_LowerStraightLine(benchmark::State& state) { lower_run(state, straight_line(), true); }
void BM_LowerForEmitStraightLine(benchmark::State& state) {
  lower_run(state, straight_line(), true, lower::Graph::Omitted);
}
void BM_EmitStraightLine(benchmark::State& state) { emit_run(state, straight_line()); }
void BM_LowerEmitStraightLine(benchmark::State& state) { lower_emit_run(state, straight_line()); }

// An `else if` chain of `state.range(0)` links.
void BM_EmitElseIfChain(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> chains;
  const Prepared*& p = chains[state.range(0)];
  if (!p) {
    std::string text = "let x = 1\nlet a = if x == 0 { 0 }";
    for (int64_t i = 1; i < state.range(0); ++i) text += " else if x == " + std::to_string(i) + " { 1 }";
    p = &module_of(text + " else { 2 }\n", 2);
  }
  emit_run(state, *p);
}
void BM_LowerModuleChecked(benchmark::State& state) { lower_run(state, one_file(), true); }
void BM_LowerModuleCompat(benchmark::State& state) { lower_run(state, one_file(), false); }
// As `emit` lowers: no operation graph.
void BM_LowerModuleForEmit(benchmark::State& state) { lower_run(state, one_file(), true, lower::Graph::Omitted); }
void BM_LowerUnitForEmit(benchmark::State& state) { lower_run(state, layered(), true, lower::Graph::Omitted); }
void BM_CheckUnit(benchmark::State& state) { check_run(state, layered()); }
void BM_LowerUnitChecked(benchmark::State& state) { lower_run(state, layered(), true); }
void BM_LowerUnitCompat(benchmark::State& state) { lower_run(state, layered(), false); }
void BM_LowerEmitUnit(benchmark::State& state) { lower_emit_run(state, layered()); }
void BM_EmitUnit(benchmark::State& state) { emit_run(state, layered()); }

// 2,000 modules in one chain of imports (each initialisation line names its
// whole chain), and one module of 10,000 exports the entry selects.
void BM_EmitImportChain(benchmark::State& state) {
  static const Prepared& p = prepared(bench::chain_unit(2000));
  emit_run(state, p);
}
void BM_EmitWideExports(benchmark::State& state) {
  static const Prepared& p = [] {
    bench::Files f;
    std::string lib, entry = "import lib { ";
    for (int i = 0; i < 10000; ++i) {
      lib += "export let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
      entry += (i ? ", v" : "v") + std::to_string(i);
    }
    f.texts["lib.qrn"] = std::move(lib);
    f.texts["main.qrn"] = entry + " }\nv9999\n";
    f.lines = 10002;
    return std::cref(prepared(f));
  }();
  emit_run(state, p);
}

// 10,000 nested blocks: the text table against the source's size.
void BM_LowerDeepFile(benchmark::State& state) {
  static const Prepared& p = [] {
    constexpr size_t depth = 10000;
    bench::Files f;
    std::string text = "let a = ";
    for (size_t i = 0; i < depth; ++i) text += "{ ";
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += " }";
    f.texts["main.qrn"] = text + "\n";
    f.lines = 1;
    return std::cref(prepared(f));
  }();
  size_t entries = 0;
  for (auto _ : state) {
    lower::Lowered lowered = lower::lower_resolved_compat(p.unit);
    if (const auto* unit = std::get_if<hir::LoweredUnit>(&lowered)) entries = unit->modules[0].text.size();
  }
  state.counters["text_entries"] = static_cast<double>(entries);
  state.counters["source_bytes"] = static_cast<double>(p.unit.source_map.file(p.unit.modules[0].file).src().size());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The straight-line module as an entry file and as a package's entry.
const std::string& command_tree() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-emit-bench-XXXXXX").string();
    const std::string made = ::mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
    std::ofstream(made + "/main.qrn") << bench::generate_straight_line_module(200000);
    std::ofstream(made + "/quarn.toml")
        << "[package]\nname = \"bench\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n";
    return made;
  }();
  return dir;
}

// One command per iteration through the driver, standard output on /dev/null.
void command_run(benchmark::State& state, std::vector<std::string> args, size_t lines = 200000) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  int status = 0;
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) status = quarn::cli::run_driver(args);
  const auto spent = std::chrono::steady_clock::now() - start;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(null);
  ::close(saved);
  if (status != 0) state.SkipWithError("the command failed");
  per_10k_lines(state, lines, spent, cpu_start);
}

void BM_CommandCheck(benchmark::State& state) { command_run(state, {"check", command_tree() + "/main.qrn"}); }
void BM_CommandEmitEntry(benchmark::State& state) { command_run(state, {"emit", command_tree() + "/main.qrn"}); }
void BM_CommandEmitPackage(benchmark::State& state) { command_run(state, {"emit", "--root", command_tree()}); }

// Python target modules, `state.range(0)` lines of the kind `state.range(1)`
// names: expressions and bindings, control flow, functions, callables,
// library calls, values that need statements, calls whose arguments need
// statements, pipes, and every construct at once (plain and cooperative).
enum PythonModule : int64_t {
  kPyExpressions, kPyStatements, kPyFunctions, kPyCallables, kPyLibrary, kPyValueStatements, kPyStatementCalls, kPyPipes,
  kPyFull
};
std::string python_module_text(int64_t kind, size_t lines) {
  switch (kind) {
    case kPyStatements: return bench::generate_python_statements_module(lines);
    case kPyFunctions: return bench::generate_python_functions_module(lines);
    case kPyCallables: return bench::generate_python_callables_module(lines);
    case kPyLibrary: return bench::generate_python_library_module(lines);
    case kPyValueStatements: return bench::generate_python_value_statements_module(lines);
    case kPyStatementCalls: return bench::generate_python_statement_calls_module(lines);
    case kPyPipes: return bench::generate_python_pipes_module(lines);
    case kPyFull: return bench::generate_python_full_module(lines);
    default: return bench::generate_python_target_module(lines);
  }
}
const Prepared& python_target(int64_t lines, int64_t kind = kPyExpressions) {
  static std::map<std::pair<int64_t, int64_t>, const Prepared*> modules;
  const Prepared*& p = modules[{kind, lines}];
  const auto n = static_cast<size_t>(lines);
  if (!p) p = &module_of(python_module_text(kind, n), n);
  return *p;
}
void BM_CheckPythonTarget(benchmark::State& state) {
  check_run(state, python_target(state.range(0), state.range(1)));
}
// Python emission alone, of a unit checked beforehand.
void python_emit_run(benchmark::State& state, const Prepared& p) {
  if (diag::has_errors(p.unit.diagnostics) || diag::has_errors(p.checked.diagnostics)) {
    state.SkipWithError("the generated unit does not check");
    return;
  }
  size_t bytes = 0;
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    emit_py::Emitted emitted = emit_py::emit_module_with_checked_aliases_and_extern_replay_and_policies(
        p.unit, &p.checked.aliases, std::nullopt, {});
    if (const auto* error = std::get_if<emit_py::PyEmitError>(&emitted)) {
      state.SkipWithError(emit_py::display(*error).c_str());
      return;
    }
    bytes = std::get<std::string>(emitted).size();
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  per_10k_lines(state, p.lines, spent, cpu_start);
  state.counters["program_bytes"] = static_cast<double>(bytes);
}
void BM_EmitPythonTarget(benchmark::State& state) { python_emit_run(state, python_target(state.range(0), state.range(1))); }
// `state.range(0)` top-level `match` expressions with a guard, six lines each.
void BM_EmitPythonMatches(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> modules;
  const Prepared*& p = modules[state.range(0)];
  if (!p) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) {
      const std::string n = std::to_string(i);
      text += "let c" + n + " = " + std::to_string(i % 11) + "\nlet v" + n + " = match c" + n +
              " {\n  case 0 => \"zero\"\n  case k if k > 7 => \"big {k}\"\n  case _ => \"small\"\n}\n";
    }
    p = &module_of(text + "print(v0)\n", static_cast<size_t>(state.range(0)) * 6 + 1);
  }
  python_emit_run(state, *p);
}
// One function binding `state.range(0)` lambdas, each passed to a callback
// and the result bound: twice as many bindings, one function.
void BM_EmitPythonBindings(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> modules;
  const Prepared*& p = modules[state.range(0)];
  if (!p) {
    std::string text = "function apply(f: (int) -> int, x: int) -> int { f(x) }\nfunction many(k: int) -> int {\n"
                       "  let mut t = 0\n";
    for (int64_t i = 0; i < state.range(0); ++i) {
      const std::string n = std::to_string(i);
      text += "  let f" + n + " = (x: int) => x + k + " + n + "\n  let v" + n + " = apply(f" + n + ", t)\n  t = v" + n +
              " % 1000\n";
    }
    p = &module_of(text + "  t\n}\nprint(\"{many(2)}\")\n", static_cast<size_t>(state.range(0)) * 3 + 6);
  }
  python_emit_run(state, *p);
}
// One variadic call of `state.range(0)` arguments, each a block with a
// statement.
void BM_EmitPythonStatementArgs(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> modules;
  const Prepared*& p = modules[state.range(0)];
  if (!p) {
    std::string text = "function total(...xs: int) -> int { xs.length }\nlet r = total(";
    for (int64_t i = 0; i < state.range(0); ++i) {
      const std::string n = std::to_string(i);
      text += (i ? ", { let v = " : "{ let v = ") + n + "; v }";
    }
    p = &module_of(text + ")\nprint(\"{r}\")\n", 3);
  }
  python_emit_run(state, *p);
}
// Each module kind at 20,000 lines on disk.
const std::string& python_tree(int64_t kind) {
  static std::map<int64_t, std::string> dirs;
  std::string& dir = dirs[kind];
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-emit-py-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
    std::ofstream(dir + "/main.qrn") << python_module_text(kind, 20000);
  }
  return dir;
}
void BM_CommandCheckPythonTarget(benchmark::State& state) {
  command_run(state, {"check", python_tree(state.range(0)) + "/main.qrn"}, 20000);
}
void BM_CommandEmitPython(benchmark::State& state) {
  command_run(state, {"emit", "--target", "python", python_tree(state.range(0)) + "/main.qrn"}, 20000);
}
// Each module kind at 20,000 and 200,000 lines; functions also at 10,000
// lines (2,000 functions).
void python_modules(benchmark::internal::Benchmark* b) {
  for (int64_t kind :
       {kPyExpressions, kPyStatements, kPyFunctions, kPyCallables, kPyLibrary, kPyValueStatements, kPyStatementCalls,
        kPyPipes, kPyFull})
    for (int64_t lines : {20000, 200000}) b->Args({lines, kind});
  b->Args({10000, kPyFunctions});
}
void python_kinds(benchmark::internal::Benchmark* b) {
  for (int64_t kind : {kPyExpressions, kPyStatements, kPyFunctions, kPyCallables, kPyLibrary, kPyPipes, kPyFull})
    b->Arg(kind);
}
// The commands first: after the 200,000-line modules the heap is large and
// scattered, and the command's fresh text would measure that.
BENCHMARK(BM_CommandCheckPythonTarget)->Apply(python_kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandEmitPython)->Apply(python_kinds)->Unit(benchmark::kMillisecond);

// Records, enums, `impl` methods and imports across modules
// (unit_sources.h): checked and emitted for Python at 20,000 and 200,000
// lines, and the two commands on the 20,000 lines on disk.
const bench::Files& python_nominal_files(int64_t lines) {
  static std::map<int64_t, bench::Files> units;
  auto it = units.find(lines);
  if (it == units.end()) it = units.emplace(lines, bench::python_nominals_unit(static_cast<size_t>(lines))).first;
  return it->second;
}
const Prepared& python_nominals(int64_t lines) {
  static std::map<int64_t, const Prepared*> units;
  const Prepared*& p = units[lines];
  if (!p) p = &prepared(python_nominal_files(lines));
  return *p;
}
void BM_CheckPythonNominals(benchmark::State& state) { check_run(state, python_nominals(state.range(0))); }
void BM_EmitPythonNominals(benchmark::State& state) { python_emit_run(state, python_nominals(state.range(0))); }
const std::string& python_nominals_tree() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-emit-py-nominals-XXXXXX").string();
    const std::string made = ::mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
    for (const auto& [path, text] : python_nominal_files(20000).texts) std::ofstream(made + "/" + path) << text;
    return made;
  }();
  return dir;
}
void BM_CommandCheckPythonNominals(benchmark::State& state) {
  command_run(state, {"check", python_nominals_tree() + "/main.qrn"}, python_nominal_files(20000).lines);
}
void BM_CommandEmitPythonNominals(benchmark::State& state) {
  command_run(state, {"emit", "--target", "python", python_nominals_tree() + "/main.qrn"},
              python_nominal_files(20000).lines);
}
BENCHMARK(BM_CheckPythonNominals)->Arg(20000)->Arg(200000)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPythonNominals)->Arg(20000)->Arg(200000)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandCheckPythonNominals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandEmitPythonNominals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPythonTarget)->Apply(python_modules)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPythonTarget)->Apply(python_modules)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPythonMatches)->Arg(2500)->Arg(5000)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPythonBindings)->Arg(5000)->Arg(10000)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitPythonStatementArgs)->Arg(1000)->Arg(10000)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);

// One report session with a decision of 1,000 functions.
void BM_NativeReportSession(benchmark::State& state) {
  emit::NativeAttemptDecision decision;
  decision.entry_module = "main";
  decision.selected_backend = "hybrid";
  decision.selection_scope = "function";
  decision.module_count = 1;
  for (uint32_t i = 0; i < 1000; ++i)
    decision.functions.push_back(
        {"main", "main.qrn", "f" + std::to_string(i), i * 40, i * 40 + 39, "native", "function", {}, {}});
  const std::string report = command_tree() + "/report.json";
  for (auto _ : state) {
    auto prepared = build::NativeReportSession::prepare(report, std::nullopt);
    auto& session = std::get<build::NativeReportSession>(prepared);
    session.capture("emit", "rust", syntax::LangVersion::V5_11, decision);
    if (session.finish()) state.SkipWithError("the report was not installed");
  }
}

BENCHMARK(BM_CheckModule)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitStraightLine)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitNestedClosures)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitLongFunctionBody)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitElseIfChain)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerModuleChecked)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerModuleCompat)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerModuleForEmit)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUnit)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerUnitChecked)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerUnitCompat)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerUnitForEmit)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitUnit)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitUnit)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitImportChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitWideExports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerDeepFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandEmitEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandEmitPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeReportSession)->Unit(benchmark::kMillisecond);

// A module of namespace calls bound by name, collection constructors and
// typed JSON calls with their decode schemas: lowering and emission against
// checking the same module.
std::string namespace_call_module(size_t lines) {
  std::string out = "record Item { name: string, count: int = 1, tags: Array<string> }\n";
  for (size_t i = 1; i < lines; i += 5) {
    const std::string n = std::to_string(i);
    out += "let a" + n + " = Math.max(b: 1.0, a: 2.0)\n";
    out += "let b" + n + " = Set.of(1, 2, 3)\n";
    out += "let c" + n + " = JSON.parseAs<Array<Item>>(\"[]\")\n";
    out += "let d" + n + " = Bytes.encodeUtf8(\"x\")\n";
    out += "let e" + n + " = Codec.zstdCompress(level: 1, bytes: d" + n + ")\n";
  }
  return out;
}
const Prepared& namespace_calls() {
  static const Prepared& p = module_of(namespace_call_module(50000), 50000);
  return p;
}
void BM_CheckNamespaceCalls(benchmark::State& state) { check_run(state, namespace_calls()); }
void BM_LowerEmitNamespaceCalls(benchmark::State& state) { lower_emit_run(state, namespace_calls()); }
void BM_LowerForEmitNamespaceCalls(benchmark::State& state) {
  lower_run(state, namespace_calls(), true, lower::Graph::Omitted);
}
BENCHMARK(BM_CheckNamespaceCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitNamespaceCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitNamespaceCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
// A module of `for` loops in both forms, typed loop variables, array, set
// and map comprehensions and destructuring `let`s, ten lines a group:
// checking against lowering with emission, and emission alone.
const Prepared& loops_module() {
  static const Prepared& p = [] {
    constexpr int kGroups = 10000;
    std::string text;
    for (int i = 0; i < kGroups; ++i) {
      const std::string n = std::to_string(i), xs = "xs" + n, t = "t" + n;
      text += "let " + xs + " = [1, 2, 3]\nlet mut " + t + " = 0\n";
      text += "for x in " + xs + " { " + t + " += x }\n";
      text += "for v: int in " + xs + " { " + t + " += v }\n";
      text += "let d" + n + " = for x in " + xs + " { x * 2 }\n";
      text += "let c" + n + " = [for x in " + xs + " for y in " + xs + " if x < y => x + y]\n";
      text += "let s" + n + " = set { for x in " + xs + " => x }\n";
      text += "let m" + n + " = map { for x in " + xs + " => \"k{x}\": x }\n";
      text += "let { a: a" + n + ", b: b" + n + " } = { a: " + t + ", b: 1 }\n";
      text += "let [..r" + n + "] = " + xs + "\n";
    }
    return std::cref(module_of(std::move(text), kGroups * 10));
  }();
  return p;
}
void BM_CheckLoops(benchmark::State& state) { check_run(state, loops_module()); }
void BM_LowerEmitLoops(benchmark::State& state) { lower_emit_run(state, loops_module()); }
void BM_LowerForEmitLoops(benchmark::State& state) { lower_run(state, loops_module(), true, lower::Graph::Omitted); }
void BM_EmitLoops(benchmark::State& state) { emit_run(state, loops_module()); }
BENCHMARK(BM_CheckLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitLoops)->Unit(benchmark::kMillisecond);
// `match` over every pattern kind: `functions` functions of 12 lines, each
// matching an enum, a list, a record and an option with guards.
const Prepared& matches(size_t functions) {
  std::string text = "enum Shape { Circle(float), Rect(float, float), Dot }\n";
  for (size_t i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    text += "function m" + n + "(s: Shape, xs: Array<int>, o: Option<int>) -> int {\n"
            "  let a = match s {\n    case Circle(r) if r > 1.0 => 1\n    case Rect(w, _) | Circle(w) => 2\n"
            "    case Dot => 3\n  }\n"
            "  let b = match xs {\n    case [] => 0\n    case [x, ..rest] => x + rest.length\n  }\n"
            "  let c = match o {\n    case Some(1 .. 9 | " + n + ") => 4\n    case Some(k) => k\n    case None => 5\n  }\n"
            "  a + b + c\n}\n";
  }
  return module_of(text, 1 + functions * 16);
}
void BM_CheckMatches(benchmark::State& state) { check_run(state, matches(10000)); }
void BM_LowerEmitMatches(benchmark::State& state) { lower_emit_run(state, matches(10000)); }
void BM_LowerForEmitMatches(benchmark::State& state) { lower_run(state, matches(10000), true, lower::Graph::Omitted); }
// One `match` of `state.range(0)` arms, and a pattern nested as deep: text
// in time linear in the output.
void BM_EmitMatchArms(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> arms;
  const Prepared*& p = arms[state.range(0)];
  if (!p) {
    std::string text = "let n = 3\nlet a = match n {\n";
    for (int64_t i = 0; i < state.range(0); ++i) text += "  case " + std::to_string(i) + " => " + std::to_string(i) + "\n";
    p = &module_of(text + "  case _ => 0\n}\n", static_cast<size_t>(state.range(0)) + 4);
  }
  emit_run(state, *p);
}
void BM_EmitNestedPattern(benchmark::State& state) {
  static std::map<int64_t, const Prepared*> nests;
  const Prepared*& p = nests[state.range(0)];
  if (!p) {
    std::string opened, closed;
    for (int64_t i = 0; i < state.range(0); ++i) opened += "Some(", closed += ")";
    p = &module_of("let v = " + opened + "1" + closed + "\nlet a = match v {\n  case " + opened + "x" + closed +
                       " => x\n  case _ => 0\n}\n",
                   5);
  }
  emit_run(state, *p);
}
BENCHMARK(BM_CheckMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitMatchArms)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitNestedPattern)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

// On the toolchain's large stack, as the driver runs (the deep file nests
// past what a default thread stack can walk), with freed memory kept in the
// process so that both phases are timed, not the page faults of their data.
// The large runs take one iteration each, so each first runs one unmeasured:
// otherwise whichever came first would pay for the memory of all.
// The worker shares the main heap, as in the quarn executable.
int main(int argc, char** argv) {
  ::mallopt(M_ARENA_MAX, 1);
  return quarn::diag::run_on_large_stack([&] { return run_warm_benchmarks(argc, argv); });
}

namespace {

// Method-heavy code: builtin receiver methods in chains, callback methods
// and in-place mutators behind `let mut`, eight lines a block; checked,
// then lowered and emitted, per 10,000 lines.
const Prepared& method_calls() {
  static const Prepared& p = [] {
    constexpr size_t blocks = 5000;
    std::string text;
    for (size_t i = 0; i < blocks; ++i) {
      const std::string n = std::to_string(i);
      text += "let mut xs" + n + " = [3, 1, 2]\n";
      text += "let s" + n + " = \" a,b \".trim().split(\",\").join(\"-\")\n";
      text += "let t" + n + " = xs" + n + ".map((x) => x * 2).filter((x) => x > 2).reduce(0, (a, x) => a + x)\n";
      text += "xs" + n + ".push(t" + n + ")\n";
      text += "xs" + n + ".sortBy((x) => 0 - x)\n";
      text += "let mut m" + n + " = map { \"k\": " + n + " }\n";
      text += "m" + n + ".update(\"k\", 0, (v) => v + t" + n + ")\n";
      text += "let o" + n + " = Some(t" + n + ").map((v) => v + 1).okOr(\"none\")\n";
    }
    return std::cref(module_of(text, blocks * 8));
  }();
  return p;
}

void BM_CheckMethodCalls(benchmark::State& state) { check_run(state, method_calls()); }
void BM_LowerEmitMethodCalls(benchmark::State& state) { lower_emit_run(state, method_calls()); }
void BM_LowerForEmitMethodCalls(benchmark::State& state) {
  lower_run(state, method_calls(), true, lower::Graph::Omitted);
}

BENCHMARK(BM_CheckMethodCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitMethodCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitMethodCalls)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);

}  // namespace

#include "quarn_emit/native/native.h"

namespace {

// Scalar code for the native backend: `functions` functions of eight lines
// (locals, a `while` loop, a `match`, calls of the previous function) and an
// entry calling the last, checked, then lowered and emitted natively, per
// 10,000 lines; and the same with an explicit main, so every function goes
// through the hybrid stage instead.
const Prepared& scalar_functions(bool hybrid) {
  constexpr size_t functions = 10000;
  std::string text;
  for (size_t i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i), prev = i ? "f" + std::to_string(i - 1) + "(k, x)" : "k";
    text += "function f" + n + "(k: int, x: float) -> int {\n  let mut i = 0\n  let mut acc = " + prev +
            "\n  while i < k { acc += i * 2\n    i += 1 }\n  let y = x * 2.0 + 1.0\n"
            "  match acc { case 0 => 1\n    case _ => if y > 3.0 { acc } else { acc - 1 } }\n}\n";
  }
  text += hybrid ? "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n  Ok(f" +
                       std::to_string(functions - 1) + "(3, 1.5))\n}\n"
                 : "f" + std::to_string(functions - 1) + "(3, 1.5)\n";
  static std::map<bool, const Prepared*> made;
  const Prepared*& p = made[hybrid];
  if (!p) p = &module_of(text, functions * 8 + 3);
  return *p;
}

void native_run(benchmark::State& state, const Prepared& p, std::string_view want) {
  Stopwatch watch;
  for (auto _ : state) {
    std::unique_ptr<check::CheckOutput> input = taken_over(state, p);
    watch.start();
    {
      lower::Lowered lowered = lower::lower_checked(p.unit, std::move(*input), lower::Graph::Omitted);
      const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
      const char* failed = unit ? nullptr : "the generated unit does not lower";
      std::string why;
      if (unit) {
        auto emitted = emit::emit_native_or_hybrid(*unit);
        if (const auto* done = std::get_if<emit::NativeEmitted>(&emitted)) {
          if (done->decision.selected_backend != want) failed = "another backend was selected";
          benchmark::DoNotOptimize(done->text);
        } else {
          why = emit::describe(std::get<emit::Failure>(emitted));
          failed = why.c_str();
        }
      }
      if (failed) {
        watch.stop();
        return state.SkipWithError(failed);
      }
    }
    watch.stop();
    drop(state, input);
  }
  watch.report(state, p.lines);
}

void BM_CheckScalarFunctions(benchmark::State& state) { check_run(state, scalar_functions(false)); }
void BM_LowerEmitNative(benchmark::State& state) { native_run(state, scalar_functions(false), "native"); }
void BM_LowerEmitHybrid(benchmark::State& state) { native_run(state, scalar_functions(true), "hybrid-native"); }
void BM_LowerForEmitScalarFunctions(benchmark::State& state) {
  lower_run(state, scalar_functions(false), true, lower::Graph::Omitted);
}
void BM_LowerForEmitHybrid(benchmark::State& state) {
  lower_run(state, scalar_functions(true), true, lower::Graph::Omitted);
}

BENCHMARK(BM_CheckScalarFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitNative)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitHybrid)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitScalarFunctions)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitHybrid)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What users write, every construct the emitter handles, in one module:
// records with defaults built with spreads, an enum matched with guards and
// or-patterns, `impl` methods, functions with defaults, typed parameters,
// closures, `defer`, `using`, loops, comprehensions and destructuring,
// maps of string keys, receiver methods with callbacks, `Math` and `JSON`
// calls, pipes (inserted first, by placeholder, `.field` stages), `?.` calls,
// string and tagged templates, `concurrent` with and without a timeout, and
// `Result`s taken apart with `?`. The block is repeated with its names
// numbered (`@`) and one literal varied (`#`); it checks clean.
constexpr std::string_view kFullBlock = R"qrn(record Order@ { id: int, qty: int = 1, price: float = 9.5, tags: Array<string> = [] }
record Line@ { sku: string, count: int = 1 }
enum Status@ { Open, Held(string), Shipped(int, float), Closed }

impl Order@ {
  function total(self) -> float { self.price * toFloat(self.qty) }
  function tagged(self, tag: string) -> bool { self.tags.indexOf(tag) != None }
}

function restock@(order: Order@, extra: int = 3, note: string = "auto") -> Order@ {
  let bumped = Order@ { ...order, qty: order.qty + extra }
  let label = (o: Order@) => "order {o.id} x{o.qty} ({note})"
  print(label(bumped))
  bumped
}

function describe@(s: Status@, verbose: bool) -> string {
  match s {
    case Open | Closed => "settled"
    case Held(why) if verbose => "held: {why}"
    case Held(_) => "held"
    case Shipped(n, w) if w > 10.0 => "heavy shipment of {n}"
    case Shipped(n, _) => "shipment of {n}"
  }
}

function parse@(text: string) -> Result<float, string> {
  let n = Math.parseFloat(text)?
  if n < 0.0 { return Err("negative: {text}") }
  Ok(Math.floor(n))
}

function sumAll@(texts: Array<string>) -> Result<float, string> {
  let mut total = 0.0
  defer { print("summed {texts.length} texts") }
  for t in texts {
    total += parse@(t)?
  }
  Ok(total)
}

function firstBig@(xs: Array<int>, floor: int = 10) -> Result<int, string> {
  let first = xs.get(0).okOr("no items")?
  let found = loop {
    if first > floor { break first }
    break floor
  }
  Ok(found)
}

function readAll@(path: string, limit: int = 4) -> Result<int, string> {
  using f = open(path)? {
    print("reading {path} up to {limit}")
    return Ok(limit)
  }
  Ok(0)
}

function tally@(rows: Array<{ name: string, score: int }>) -> Map<string, int> {
  let mut seen = map { "total": 0 }
  for { name, score } in rows {
    seen.update(name, score, (v) => v + score)
    seen.update("total", 0, (v) => v + score)
  }
  seen
}

function summary@(orders: Array<Order@>, label: string = "summary") -> string {
  let names: Option<Array<string>> = Some(orders.map((o) => "o{o.id}"))
  let joined = names?.join("+") ?? ""
  let count = orders |> filter((o) => o.tagged("sale")) |> .length
  let units = orders |> map(_, (o) => o.qty) |> reduce(0, (a, q) => a + q)
  let res = concurrent(timeout: 1s) { a: count; b: units } else { { a: 0, b: 0 } }
  "{label}: {joined} has {res.a} on sale, {res.b} units"
}

let orders@ = [Order@ { id: # }, Order@ { id: 2, qty: 4, tags: ["sale"] }, Order@ { id: 3, price: 20.0 }]
let stock@ = map { "north": #, "south": 7, "east": 0 }
let weights@ = orders@.map((o) => o.total()).filter((w) => w > 5.0).reduce(0.0, (a, w) => a + w)
let ids@ = [for o in orders@ if o.qty > 1 => o.id]
let byId@ = map { for o in orders@ => "o{o.id}": o.qty }
let { count: firstId@, weight: firstQty@ } = { count: orders@.length, weight: weights@ }
let [..rest@] = ids@
let head@ = rest@.length
let mut left@ = 0
for key in stock@.keys { left@ += stock@.getOr(key, 0) }
while left@ > 10 { left@ -= 4 }
let scaled@ = orders@ |> map((o) => restock@(o)) |> .length
let priced@ = Math.max(orders@[1] |> .price, 1.0)
let report@ = 7 |> restock@(Order@ { id: _ }, 2)
let maybe@: Option<Order@> = orders@.get(2)
let names@: Option<Array<string>> = Some(["a", "b"])
let qty@ = maybe@?.qty ?? 0
let tag@ = names@?.join(", ")
let onSale@ = orders@.filter((o) => o.tagged("sale")).length
let note@ = JSON.stringify({ id: firstId@, left: left@, tags: ids@ })
let back@ = JSON.parseAs<Line@>("\{\"sku\": \"a9\"\}")
let fetched@ = concurrent {
  count: orders@.length
  heavy: describe@(Status@.Shipped(2, 12.5), true)
}
let timed@ = concurrent(timeout: 50ms) {
  sum: sumAll@(["1", "2.5", "4"])
} else { { sum: Err("late") } }
let big@ = firstBig@(ids@)
let query@ = sql"select * from orders where id = {firstId@} and qty > {left@}"
let counts@ = tally@([{ name: "ann", score: 3 }, { name: "bo", score: 5 }])
print("{big@} {query@.parts.length} {counts@.getOr("total", 0)} {qty@} {onSale@} {summary@(orders@)} {readAll@("orders@.txt")}")
print("{describe@(Status@.Held("audit"), false)} {scaled@} {priced@} {report@.qty} {tag@} {note@} {fetched@.heavy} {timed@.sum} {head@} {rest@} {byId@} {firstQty@}")
)qrn";

const Prepared& full() {
  static const Prepared& p = [] {
    constexpr size_t blocks = 400;
    const size_t block_lines = static_cast<size_t>(std::count(kFullBlock.begin(), kFullBlock.end(), '\n')) + 1;
    std::string text;
    text.reserve(blocks * (kFullBlock.size() + 64));
    for (size_t i = 0; i < blocks; ++i) {
      const std::string n = std::to_string(i), k = std::to_string(10 + i % 89);
      for (const char c : kFullBlock) {
        if (c == '@') text += n;
        else if (c == '#') text += k;
        else text += c;
      }
      text += '\n';
    }
    return std::cref(module_of(std::move(text), blocks * block_lines));
  }();
  return p;
}

void BM_CheckFull(benchmark::State& state) { check_run(state, full()); }
void BM_LowerForEmitFull(benchmark::State& state) { lower_run(state, full(), true, lower::Graph::Omitted); }
// With, after the timed runs, the module text's size against the source's.
void BM_LowerEmitFull(benchmark::State& state) {
  const Prepared& p = full();
  lower_emit_run(state, p);
  lower::Lowered lowered = lower::lower_checked(p.unit, p.checked, lower::Graph::Omitted);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return;
  emit::EmittedText emitted = emit::emit_module_text(*unit);
  const auto* text = std::get_if<emit::ModuleText>(&emitted);
  if (!text) return;
  const size_t source = p.unit.source_map.file(p.unit.modules[0].file).src().size();
  state.counters["emitted_bytes/source_byte"] = static_cast<double>(written_size(*text)) / static_cast<double>(source);
}

BENCHMARK(BM_CheckFull)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerEmitFull)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerForEmitFull)->MinWarmUpTime(0.1)->Unit(benchmark::kMillisecond);

}  // namespace
