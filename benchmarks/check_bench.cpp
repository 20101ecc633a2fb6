// A full check of one generated 200,000-line module whose every line
// type-checks (bindings, constants, operators, loops, functions with and
// without written results, blocks), of one heavy in patterns, `for` loops
// and comprehensions, of one as long that is dense with calls
// (positional, named, defaulted, variadic and generic, of builtins and of
// the module's functions), of one that builds records, enum variants and
// newtypes, and of one of records with derives and protocol impls whose
// conformances meet generic bounds: lines per second on one core, the typed
// nodes the typed pass records, and the process's peak resident memory.
//
// The same check from files, as the command does it: on 5.10 resolution over
// an in-memory provider and then the checker; on 5.11 the compilation
// kernel's drive loop over an in-memory fact host, reporting its runs and the
// syntax-tree nodes it counts. Over the 200,000-line file and the one dense
// with calls, over a unit of 2,000 modules of about 150 lines in 40 import
// layers, and over a chain of 2,000 imports, each module found only once the
// one before it is read (a kernel run per module).
//
// `check --profile bootstrap` over the 200,000-line file and the 2,000-module
// unit: resolution and the typed check, then the profile's passes over the
// same unit, timed apart in one run; `profile_ratio` is the whole over
// resolution and check, in processor time. And 100,000 findings (each met twice) sorted,
// deduplicated and rendered as the command prints them. And three shapes
// whose check once grew quadratically, each against a tenth of its size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_diag/large_stack.h"
#include "quarn_check/unit.h"
#include "quarn_profile/profile_check.h"
#include "quarn_driver/export_json.h"
#include "quarn_kernel/drive.h"
#include "quarn_kernel/fact_provider.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/resolve.h"
#include "alloc_counter.h"
#include "check_scale_shapes.h"
#include "unit_sources.h"

namespace {

using namespace quarn;
using bench::Files;
using bench::generated_library;
using bench::generate_checked_module;
using bench::layered_unit;

constexpr size_t LINES = 200000;

// Groups of ten lines: a record, then a function that loops, destructures
// and builds collections through comprehensions.
std::string generated_pattern_module(size_t lines) {
  std::string src;
  size_t written = 0;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "record P" + n + " { x: int, y: string }\n";
    src += "function h" + n + "(xs: Array<int>, ps: Array<P" + n + ">, rows: Array<Array<int>>) -> int {\n";
    src += "  let mut s = 0\n";
    src += "  for x in xs {\n";
    src += "    s += x\n";
    src += "  }\n";
    src += "  let ys = [for P" + n + " { x, y } in ps if x > " + std::to_string(g % 5) + " => x * 2]\n";
    src += "  let [..all] = ys\n";
    src += "  let zs = set { for [..row] in rows for b in all if row.length > b => b + 1 }\n";
    src += "  s }\n";
    written += 10;
  }
  return src;
}

// Groups of ten lines, nearly every one a call or several.
std::string generated_calls_module(size_t lines) {
  std::string src;
  size_t written = 0;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "function f" + n + "(x: int, y: int = 2, ...more: int) -> int { x * y }\n";
    src += "function id" + n + "<T>(v: T) -> T { v }\n";
    src += "let a" + n + " = f" + n + "(1) + f" + n + "(y: 3, x: 4) + f" + n + "(1, 2, 3, 4)\n";
    src += "let b" + n + ": float = Math.max(a: 1.5, b: Math.abs(toFloat(a" + n + ")))\n";
    src += "let c" + n + ": Option<int> = toInt(\"12\")\n";
    src += "let d" + n + ": int = id" + n + "(f" + n + "(id" + n + "<int>(a" + n + ")))\n";
    src += "let e" + n + ": Result<string, string> = FS.readText(\"notes.txt\")\n";
    src += "let h" + n + ": Option<string> = Some(\"s\")\n";
    src += "assert(a" + n + " > 0, \"positive\")\n";
    src += "print(\"{a" + n + "} {d" + n + "}\")\n";
    written += 10;
  }
  return src;
}

// Groups of ten lines: a record, an enum and a newtype, then values built
// from them (a construction, a spread, variants, a newtype) and read back.
std::string generated_construction_module(size_t lines) {
  std::string src;
  size_t written = 0;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "record R" + n + " { name: string, age: int, tags: Array<string> = [] }\n";
    src += "enum S" + n + " { Circle(float), Rect(float, float), Dot }\n";
    src += "newtype Id" + n + " = int\n";
    src += "let r" + n + " = R" + n + " { name: \"a\", age: " + n + " }\n";
    src += "let q" + n + " = R" + n + " { ...r" + n + ", age: r" + n + ".age + 1 }\n";
    src += "let s" + n + ": Array<S" + n + "> = [S" + n + ".Circle(1.0), S" + n + ".Rect(1.0, 2.0), S" + n + ".Dot]\n";
    src += "let i" + n + " = Id" + n + "(r" + n + ".age)\n";
    src += "let n" + n + ": string = q" + n + ".name\n";
    src += "let t" + n + " = q" + n + ".tags\n";
    src += "let u" + n + " = { a: r" + n + ".age, b: n" + n + " }\n";
    written += 10;
  }
  return src;
}

// Groups of ten lines: a record deriving every builtin protocol, a record
// with a manual `Show` impl, and a function whose generic bound each meets.
std::string generated_declarations_module(size_t lines) {
  std::string src = "function label<T: Show>(v: T) -> string { \"label\" }\n";
  size_t written = 1;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "record R" + n + " derives Eq, Order, Show, JSON {\n";
    src += "  id: int,\n";
    src += "  name: string,\n";
    src += "  part: Q" + n + "\n";
    src += "}\n";
    src += "record Q" + n + " derives Eq { v: int, w: string }\n";
    src += "impl Show<Q" + n + "> {\n";
    src += "  function show(value: Q" + n + ") -> string { \"q\" }\n";
    src += "}\n";
    src += "function f" + n + "(r: R" + n + ", q: Q" + n + ") -> string { label(r) + label(q) }\n";
    written += 10;
  }
  return src;
}

size_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss);
}

void check_module(benchmark::State& state, bool typed, std::string (*generate)(size_t) = generate_checked_module) {
  std::string src = generate(LINES);
  auto parsed = parser::parse_with_options(diag::FileId{0}, src, syntax::LangVersion::V5_10);
  if (!parsed.diagnostics.empty()) {
    state.SkipWithError("the generated module does not parse");
    return;
  }
  std::vector<check::UnitModule> modules{check::UnitModule{"main", std::nullopt, src, &parsed.program, true, false}};
  size_t nodes = 0;
  for (auto _ : state) {
    check::CheckOutput out = check::check_unit_with_version(modules, syntax::LangVersion::V5_10, typed);
    if (!out.diagnostics.empty()) {
      state.SkipWithError(("the generated module does not check: " + out.diagnostics[0].message).c_str());
      return;
    }
    nodes = out.typed ? out.typed->nodes.size() : out.nodes.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(LINES), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["typed_nodes"] = static_cast<double>(nodes);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

// The typed pass (typed logs and the typed form) and the check alone.
void BM_CheckModuleTyped(benchmark::State& state) { check_module(state, true); }
void BM_CheckModuleUntyped(benchmark::State& state) { check_module(state, false); }

void BM_CheckPatternModuleTyped(benchmark::State& state) { check_module(state, true, generated_pattern_module); }
void BM_CheckPatternModuleUntyped(benchmark::State& state) { check_module(state, false, generated_pattern_module); }
void BM_CheckCallsTyped(benchmark::State& state) { check_module(state, true, generated_calls_module); }
void BM_CheckCallsUntyped(benchmark::State& state) { check_module(state, false, generated_calls_module); }
void BM_CheckConstructionUntyped(benchmark::State& state) { check_module(state, false, generated_construction_module); }

BENCHMARK(BM_CheckModuleUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckModuleTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPatternModuleUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPatternModuleTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckConstructionUntyped)->Unit(benchmark::kMillisecond);
void BM_CheckDeclarationsUntyped(benchmark::State& state) { check_module(state, false, generated_declarations_module); }
BENCHMARK(BM_CheckDeclarationsUntyped)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- scale

// Shapes whose check once grew with the square of their size (many unbound
// names, whose did-you-mean searched every name in scope; lambdas nested
// 16,000 deep), checked at their size and at a tenth of it as `check` does
// (typed, on the current line): `time_ratio` and `heap_ratio` are the
// large check's processor time and peak heap over the small one's, about
// 10 when the cost is linear (the scale test holds them under 30).
double cpu_seconds();

void check_scaling(benchmark::State& state, std::string (*generate)(size_t), size_t size) {
  struct Prepared {
    std::string src;
    syntax::Program program;
  };
  // Parsed and checked on a large stack, as the command does: the parser
  // refuses a tree deeper than its thread's stack can walk.
  auto prepare = [&](size_t n) {
    auto p = std::make_unique<Prepared>();
    p->src = generate(n);
    diag::run_on_large_stack([&] {
      p->program = parser::parse_with_options(diag::FileId{0}, p->src, syntax::CURRENT).program;
      return 0;
    });
    return p;
  };
  const auto small = prepare(size / 10), large = prepare(size);
  // Processor time and peak heap of one check.
  auto measure = [](const Prepared& p) {
    std::vector<check::UnitModule> modules{check::UnitModule{"main", std::nullopt, p.src, &p.program, true, false}};
    test::reset_heap_peak();
    const size_t held = test::heap_bytes_held();
    double seconds = 0;
    diag::run_on_large_stack([&] {
      const double start = cpu_seconds();
      benchmark::DoNotOptimize(check::check_unit_with_version(modules, syntax::CURRENT, true));
      seconds = cpu_seconds() - start;
      return 0;
    });
    return std::pair<double, double>{seconds, static_cast<double>(test::heap_peak_bytes() - held)};
  };
  double small_s = 0, large_s = 0, small_heap = 0, large_heap = 0;
  for (auto _ : state) {
    auto [s1, h1] = measure(*small);
    auto [s2, h2] = measure(*large);
    small_s += s1;
    large_s += s2;
    small_heap = h1;
    large_heap = h2;
  }
  state.counters["time_ratio"] = large_s / small_s;
  state.counters["heap_ratio"] = large_heap / small_heap;
  state.counters["large_heap_MiB"] = large_heap / 1048576.0;
}

void BM_CheckUnboundNamesScale(benchmark::State& state) { check_scaling(state, test::unbound_names_source, 20000); }
void BM_CheckUnboundCalleesScale(benchmark::State& state) {
  check_scaling(state, test::unbound_callees_source, 20000);
}
void BM_CheckNestedLambdasScale(benchmark::State& state) { check_scaling(state, test::nested_lambdas_source, 16000); }
BENCHMARK(BM_CheckUnboundNamesScale)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckUnboundCalleesScale)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckNestedLambdasScale)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------- from files

Files one_file(std::string (*generate)(size_t) = generate_checked_module) {
  Files f;
  f.texts["main.qrn"] = generate(LINES);
  f.lines = LINES;
  return f;
}

Files chain_unit() { return bench::chain_unit(2000); }

bool is_dir_of(const Files& f, const std::string& dir) {
  if (dir.empty()) return true;
  auto it = f.texts.lower_bound(dir + "/");
  return it != f.texts.end() && it->first.starts_with(dir + "/");
}

// Answers from the generated files; every path is inside, under its own name.
class GeneratedHost final : public kernel::HostFactSource {
 public:
  explicit GeneratedHost(const Files& files) : files_(files) {}
  kernel::HostFact respond(const kernel::KernelRequest&, const kernel::HostQuery& q) const override {
    const std::string& p = q.logical_path;
    switch (q.kind) {
      case kernel::QueryKind::ReadSource: {
        auto it = files_.texts.find(p);
        if (it == files_.texts.end()) return kernel::SourceFact{};
        return kernel::SourceFact::present(it->second);
      }
      case kernel::QueryKind::ListDirectory: {
        if (!is_dir_of(files_, p)) return kernel::DirectoryFact{};
        std::vector<kernel::DirectoryEntry> entries;
        std::string prefix = p.empty() ? "" : p + "/";
        for (auto it = files_.texts.lower_bound(prefix); it != files_.texts.end() && it->first.starts_with(prefix);
             ++it) {
          std::string rest = it->first.substr(prefix.size());
          size_t slash = rest.find('/');
          kernel::DirectoryEntry e{rest.substr(0, slash), slash != std::string::npos};
          if (entries.empty() || !(entries.back() == e)) entries.push_back(std::move(e));
        }
        return kernel::DirectoryFact{kernel::DirectoryStatus::Present, std::move(entries), {}};
      }
      case kernel::QueryKind::PhysicalContainment:
        if (!files_.texts.contains(p) && !is_dir_of(files_, p)) return kernel::ContainmentFact{};
        return kernel::ContainmentFact{kernel::ContainmentStatus::Inside, kernel::physical_alias_class("root", p)};
    }
    return kernel::SourceFact{};
  }

 private:
  const Files& files_;
};

void check_from_files(benchmark::State& state, const Files& files, bool kernel_line) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files.texts) provider.add_file(path, text);
  GeneratedHost host(files);
  uint64_t runs = 0, ast_nodes = 0, typed_nodes = 0, modules = 0;
  for (auto _ : state) {
    if (kernel_line) {
      kernel::KernelRequest request =
          kernel::KernelRequest::checked("main.qrn", std::nullopt, syntax::LangVersion::V5_11, {});
      // The unit's 300,000 dense lines hold about 2.9 million syntax-tree
      // nodes, over the default budget: raised there so that the check itself
      // is measured (the command stops such a unit with the budget's line).
      // A single file stays under it and is checked as the command checks it,
      // nodes counted against the budget.
      if (files.texts.size() > 1)
        request.budgets[static_cast<size_t>(kernel::ResourceDimension::AstNodes)] = UINT64_MAX;
      kernel::KernelExecution done = kernel::drive_checked(host, std::move(request));
      const auto* completed = std::get_if<kernel::Completed>(&done.outcome);
      if (!completed) {
        state.SkipWithError("the generated files do not check through the kernel");
        return;
      }
      runs = done.runs;
      // A figure for the report only: with the budget raised, the kernel
      // itself counts no nodes, so neither does the measured time.
      state.PauseTiming();
      ast_nodes = kernel::front_end_counts(completed->unit->resolve).ast_nodes;
      state.ResumeTiming();
      modules = completed->unit->resolve.modules.size();
      typed_nodes = completed->unit->checked->typed ? completed->unit->checked->typed->nodes.size() : 0;
    } else {
      resolve::ResolveOutput unit =
          resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
      check::CheckOutput out =
          check::check_unit(unit, syntax::LangVersion::V5_10, true);
      if (diag::has_errors(unit.diagnostics) || diag::has_errors(out.diagnostics)) {
        state.SkipWithError("the generated files do not check on 5.10");
        return;
      }
      runs = 1;
      modules = unit.modules.size();
      typed_nodes = out.typed ? out.typed->nodes.size() : 0;
    }
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(files.lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["modules"] = static_cast<double>(modules);
  state.counters["ast_nodes"] = static_cast<double>(ast_nodes);
  state.counters["typed_nodes"] = static_cast<double>(typed_nodes);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

void BM_CheckFile_5_10(benchmark::State& state) { check_from_files(state, one_file(), false); }
void BM_CheckFile_5_11(benchmark::State& state) { check_from_files(state, one_file(), true); }
void BM_CheckCallsFile_5_10(benchmark::State& state) {
  check_from_files(state, one_file(generated_calls_module), false);
}
void BM_CheckCallsFile_5_11(benchmark::State& state) {
  check_from_files(state, one_file(generated_calls_module), true);
}
void BM_CheckUnit_5_10(benchmark::State& state) { check_from_files(state, layered_unit(), false); }
void BM_CheckUnit_5_11(benchmark::State& state) { check_from_files(state, layered_unit(), true); }
void BM_CheckChain_5_10(benchmark::State& state) { check_from_files(state, chain_unit(), false); }
void BM_CheckChain_5_11(benchmark::State& state) { check_from_files(state, chain_unit(), true); }

BENCHMARK(BM_CheckFile_5_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFile_5_11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsFile_5_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsFile_5_11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUnit_5_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUnit_5_11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckChain_5_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckChain_5_11)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- usage profiles

// Processor time, so that other work on a busy machine does not tilt the
// ratio of two parts of one run.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void profile_from_files(benchmark::State& state, const Files& files) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files.texts) provider.add_file(path, text);
  double front_end = 0, whole = 0, syntax_s = 0, typed_s = 0, dedupe_s = 0;
  size_t rows_kept = 0;
  for (auto _ : state) {
    const double start = cpu_seconds();
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
    check::CheckOutput out = check::check_unit(unit, syntax::CURRENT, true);
    if (diag::has_errors(unit.diagnostics) || !out.typed) {
      state.SkipWithError("the generated files do not check on the resolver path");
      return;
    }
    const double checked = cpu_seconds();
    front_end += checked - start;
    std::vector<profile::ProfileDiagnostic> rows = profile::collect(unit, profile::CheckProfile::Bootstrap);
    const double walked = cpu_seconds();
    std::vector<profile::ProfileDiagnostic> typed_rows =
        profile::collect_typed(profile::CheckProfile::Bootstrap, &*out.typed);
    // Merged as the command merges them.
    rows.reserve(rows.size() + typed_rows.size());
    std::move(typed_rows.begin(), typed_rows.end(), std::back_inserter(rows));
    const double typed = cpu_seconds();
    profile::remove_duplicates(rows);
    const double done = cpu_seconds();
    whole += done - start;
    syntax_s += walked - checked;
    typed_s += typed - walked;
    dedupe_s += done - typed;
    rows_kept = rows.size();
  }
  state.counters["profile_ratio"] = whole / front_end;
  // Each part's share of resolution and check.
  state.counters["syntax_share"] = syntax_s / front_end;
  state.counters["typed_share"] = typed_s / front_end;
  state.counters["dedupe_share"] = dedupe_s / front_end;
  state.counters["rows"] = static_cast<double>(rows_kept);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

// The export surfaces of the 2,000-module unit rendered and hashed as
// `check --exports-json` prints them, against the check they follow, in
// processor time of one run.
void BM_ExportSurfaceUnit(benchmark::State& state) {
  const Files& files = layered_unit();
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files.texts) provider.add_file(path, text);
  double check_s = 0, render_s = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const double start = cpu_seconds();
    resolve::ResolveOutput unit =
        resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
    check::CheckOutput out = check::check_unit(unit, syntax::LangVersion::V5_10, true);
    const double checked = cpu_seconds();
    if (diag::has_errors(unit.diagnostics) || diag::has_errors(out.diagnostics)) {
      state.SkipWithError("the generated files do not check on 5.10");
      return;
    }
    driver::SurfaceText json = driver::render_export_surface_json(out.exports);
    const double rendered = cpu_seconds();
    check_s += checked - start;
    render_s += rendered - checked;
    bytes = json.text.size();
  }
  state.counters["surface_share"] = render_s / check_s;
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportSurfaceUnit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ProfileBootstrapFile(benchmark::State& state) { profile_from_files(state, one_file()); }
void BM_ProfileBootstrapUnit(benchmark::State& state) { profile_from_files(state, layered_unit()); }
BENCHMARK(BM_ProfileBootstrapFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProfileBootstrapUnit)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 float literals under bootstrap, every finding met twice.
void BM_ProfileRows100k(benchmark::State& state) {
  std::string src;
  for (int i = 0; i < 100000; ++i) {
    src += "let f";
    src += std::to_string(i);
    src += " = 0.5\n";
  }
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", src);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<profile::ProfileDiagnostic> rows = profile::collect(unit, profile::CheckProfile::Bootstrap);
    const size_t found = rows.size();
    for (size_t i = 0; i < found; ++i) rows.push_back(rows[i]);
    profile::remove_duplicates(rows);
    bytes = 0;
    for (const profile::ProfileDiagnostic& r : rows)
      bytes += profile::render_profile_diagnostic(profile::CheckProfile::Bootstrap, r, unit.source_map, false).size();
    state.counters["rows"] = static_cast<double>(rows.size());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProfileRows100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
