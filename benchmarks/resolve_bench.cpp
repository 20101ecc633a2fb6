// Throughput of unit resolution (loading, parsing, exact-name walks, cycle
// check and normative order) over generated units: by default 2,000 modules
// in 40 layers of 50, each importing the module below it and three random
// modules of lower layers, reported in modules and import edges per second. The
// module count is the benchmark argument, so runs at 1,000, 2,000 and 4,000
// show whether the cost grows linearly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quarn_resolve/resolve.h"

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
    text += "\nexport function value" + std::to_string(m) + "(x: int) -> int {\n  let y = x * 2 + " +
            std::to_string(m) + "\n  if y > 10 { y - 1 } else { y + 1 }\n}\n";
    text += "export const LIMIT" + std::to_string(m) + ": int = " + std::to_string(m % 97) + "\n";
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

void report(benchmark::State& state, const Unit& unit) {
  state.counters["modules/s"] = benchmark::Counter(static_cast<double>(unit.files.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(unit.edges), benchmark::Counter::kIsIterationInvariantRate);
}

void run(benchmark::State& state, const resolve::FileProvider& provider, const Unit& unit) {
  for (auto _ : state) {
    resolve::ResolveOutput out =
        resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_10);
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

}  // namespace

BENCHMARK_MAIN();
