// A full check of one generated 200,000-line module whose every line
// type-checks (bindings, constants, operators, loops, functions with and
// without written results, blocks), of one heavy in patterns, `for` loops
// and comprehensions, and of one as long that is dense with calls
// (positional, named, defaulted, variadic and generic, of builtins and of
// the module's functions): lines per second on one core, the typed nodes
// the typed pass records, and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace {

using namespace quarn;

constexpr size_t LINES = 200000;

// Groups of ten lines, each group naming its own bindings.
std::string generated_module(size_t lines) {
  std::string src;
  size_t written = 0;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = K" + n + " + 2\n";
    src += "let mut b" + n + ": float = 1.5\n";
    src += "b" + n + " = b" + n + " * 2.0 - 0.5\n";
    src += "function f" + n + "(x: int, y: int) -> int { x * y + a" + n + " }\n";
    src += "function g" + n + "(s: string) { let t = s + \"!\"\n";
    src += "  t }\n";
    src += "let c" + n + " = { let d = a" + n + " % 7\n";
    src += "  d == 3 && !(a" + n + " < 2) }\n";
    src += "while c" + n + " { break }\n";
    written += 10;
  }
  return src;
}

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
    src += "  let zs = set { for [a, ..rest] in rows for b in all if a > b => a + 1 }\n";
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

size_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss);
}

void check_module(benchmark::State& state, bool typed, std::string (*generate)(size_t) = generated_module) {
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
    if (!out.diagnostics.empty() || out.unsupported) {
      state.SkipWithError(("the generated module does not check: " +
                           (out.diagnostics.empty() ? *out.unsupported : out.diagnostics[0].message))
                              .c_str());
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

BENCHMARK(BM_CheckModuleUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckModuleTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPatternModuleUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPatternModuleTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsUntyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCallsTyped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
