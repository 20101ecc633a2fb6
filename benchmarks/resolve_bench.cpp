// Throughput of unit resolution (loading, parsing, exact-name walks, cycle
// check, normative order, the name check and the initialisation-order rule)
// over generated units: by default 2,000 modules in 40 layers of 50, each
// importing the module below it and three random modules of lower layers and
// calling into them through their namespaces, reported in modules and import
// edges per second. The module count is the benchmark argument, so runs at
// 1,000, 2,000 and 4,000 show whether the cost grows linearly.
//
// The name check alone is timed on the same units (resolved once, checked
// again per iteration), on one large generated module, and on one function
// of deeply nested blocks, each at three sizes: the check must stay linear in
// the size of the unit however the names are arranged.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quarn_diag/large_stack.h"
#include "quarn_resolve/init_rule.h"
#include "quarn_resolve/names.h"
#include "quarn_resolve/resolve.h"
#include "source_gen.h"

namespace {

using namespace quarn;

constexpr int kWidth = 50;

struct Unit {
  // (logical path, text), the entry last.
  std::vector<std::pair<std::string, std::string>> files;
  size_t edges = 0;
};

// `nested`: modules under layer and group directories (a.b.c paths);
// otherwise all in one directory.
Unit generate(int modules, bool nested) {
  std::mt19937 rng(2024);
  const int layers = (modules + kWidth - 1) / kWidth;
  auto dotted = [&](int m) {
    int layer = m / kWidth, index = m % kWidth;
    std::string name(1, 'm');
    name += std::to_string(m);
    if (!nested) return name;
    return "layer" + std::to_string(layer) + ".group" + std::to_string(index % 5) + ".m" + std::to_string(m);
  };
  auto path_of = [&](int m) {
    std::string p = dotted(m);
    for (char& c : p)
      if (c == '.') c = '/';
    return p + ".qrn";
  };
  Unit unit;
  for (int m = 0; m < modules; ++m) {
    const int layer = m / kWidth;
    std::vector<int> imports;
    if (layer > 0) {
      imports.push_back(m - kWidth);  // the same column one layer down: everything is reachable
      for (int k = 0; k < 3; ++k) imports.push_back(static_cast<int>(rng() % (layer * kWidth)));
      std::sort(imports.begin(), imports.end());
      imports.erase(std::unique(imports.begin(), imports.end()), imports.end());
    }
    std::string text;
    for (int i : imports) text += "import " + dotted(i) + "\n";
    unit.edges += imports.size();
    const std::string id = std::to_string(m);
    text += "\nexport function value" + id + "(x: int) -> int {\n  let y = x * 2 + " + id +
            "\n  let scale = (z) => z * y + LIMIT" + id +
            "\n  let parts = [for i in [1, 2, 3] if i > 0 => scale(i)]\n  match y {\n    case 0 => ";
    // A call through the namespace of the module one layer down.
    text += imports.empty() ? std::string("parts.length")
                            : "m" + std::to_string(imports.front()) + ".value" + std::to_string(imports.front()) + "(y)";
    text += "\n    case n => if n > 10 { n - 1 } else { n + 1 }\n  }\n}\n";
    text += "export const LIMIT" + id + ": int = " + std::to_string(m % 97) + "\n";
    unit.files.emplace_back(path_of(m), std::move(text));
  }
  std::string entry;
  for (int m = (layers - 1) * kWidth; m < modules; ++m) {
    entry += "import " + dotted(m) + "\n";
    ++unit.edges;
  }
  entry += "print(\"ready\")\n";
  unit.files.emplace_back("main.qrn", std::move(entry));
  return unit;
}

resolve::ResolveOutput resolve_unit(const resolve::FileProvider& provider) {
  return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
}

void report(benchmark::State& state, const Unit& unit) {
  state.counters["modules/s"] = benchmark::Counter(static_cast<double>(unit.files.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(unit.edges), benchmark::Counter::kIsIterationInvariantRate);
}

void run(benchmark::State& state, const resolve::FileProvider& provider, const Unit& unit) {
  for (auto _ : state) {
    resolve::ResolveOutput out = resolve_unit(provider);
    if (!out.diagnostics.empty() || out.modules.size() != unit.files.size()) {
      state.SkipWithError("the generated unit did not resolve cleanly");
      break;
    }
    benchmark::DoNotOptimize(out.modules.data());
  }
  report(state, unit);
}

void BM_ResolveInMemory(benchmark::State& state) {
  const Unit unit = generate(static_cast<int>(state.range(0)), true);
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : unit.files) provider.add_file(path, text);
  run(state, provider, unit);
}
BENCHMARK(BM_ResolveInMemory)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Every module in one directory: the listing is shared by every import.
void BM_ResolveInMemoryFlat(benchmark::State& state) {
  const Unit unit = generate(static_cast<int>(state.range(0)), false);
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : unit.files) provider.add_file(path, text);
  run(state, provider, unit);
}
BENCHMARK(BM_ResolveInMemoryFlat)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ResolveOnDisk(benchmark::State& state) {
  const Unit unit = generate(static_cast<int>(state.range(0)), true);
  char tmpl[] = "/tmp/quarn-resolve-bench-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  const std::filesystem::path root = dir;
  for (const auto& [path, text] : unit.files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << text;
  }
  resolve::PhysicalProvider provider(root.string());
  run(state, provider, unit);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ResolveOnDisk)->Arg(2000)->Unit(benchmark::kMillisecond);

// The name check, then the initialisation-order rule when the check left the
// unit clean, over an already resolved unit, as resolution runs them. Each
// iteration starts from the resolver's diagnostics cleared, so every one
// does the same work and must report the same.
void check_names(benchmark::State& state, resolve::ResolveOutput& out) {
  auto check = [&] {
    out.diagnostics.clear();
    resolve::names::check(out);
    if (out.diagnostics.empty()) resolve::init_rule::check(out);
    return out.diagnostics.size();
  };
  const size_t expected = check();
  for (auto _ : state) {
    if (check() != expected) {
      state.SkipWithError("the name check reported something different");
      break;
    }
    benchmark::DoNotOptimize(out.facts.references.data());
  }
  const auto rate = benchmark::Counter::kIsIterationInvariantRate;
  state.counters["references/s"] = benchmark::Counter(static_cast<double>(out.facts.references.size()), rate);
  state.counters["declarations/s"] = benchmark::Counter(static_cast<double>(out.facts.declarations.size()), rate);
}

void BM_NameCheckUnit(benchmark::State& state) {
  const Unit unit = generate(static_cast<int>(state.range(0)), true);
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : unit.files) provider.add_file(path, text);
  resolve::ResolveOutput out = resolve_unit(provider);
  if (!out.diagnostics.empty()) {
    state.SkipWithError("the generated unit did not resolve cleanly");
    return;
  }
  check_names(state, out);
  state.counters["modules/s"] = benchmark::Counter(static_cast<double>(unit.files.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NameCheckUnit)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// One entry module of realistic generated code, by lines. Its top-level
// names may repeat (the generator does not avoid that), which the check
// reports once per repeat; the walk runs over everything regardless.
void BM_NameCheckLargeModule(benchmark::State& state) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", bench::generate_quarn_source(static_cast<size_t>(state.range(0))));
  resolve::ResolveOutput out = resolve_unit(provider);
  if (out.modules.size() != 1 || out.facts.scopes.empty()) {
    state.SkipWithError("the generated module did not parse cleanly");
    return;
  }
  check_names(state, out);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NameCheckLargeModule)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One function whose body nests blocks `depth` deep, each declaring a name
// and reading names declared far outside it: lookups must not walk the
// chain of open scopes.
void BM_NameCheckDeepScopes(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = "let top = 1\nfunction deep(p: int) -> int {\n";
  for (int d = 0; d < depth; ++d) text += "let v" + std::to_string(d) + " = top + p + v0\n{\n";
  text += "top\n";
  for (int d = 0; d < depth; ++d) text += "}\n";
  text += "}\n";
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", text);
  resolve::ResolveOutput out = resolve_unit(provider);
  if (!out.diagnostics.empty()) {
    state.SkipWithError("the nested module did not resolve cleanly");
    return;
  }
  check_names(state, out);
  state.counters["blocks/s"] = benchmark::Counter(depth, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NameCheckDeepScopes)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Nesting thousands of blocks deep needs the toolchain's large stack, as
  // every command has.
  return quarn::diag::run_on_large_stack([&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
