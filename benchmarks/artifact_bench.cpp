// Managed output and build workspaces at the scale of a large artifact: the
// first commit of a 1,000-file, 100 MB plan, the rebuild of the same plan
// (open, then a commit that finds nothing to do), and the size of a
// workspace of 100,000 entries. The rebuild reports the bytes it read and
// wrote (from /proc/self/io) per byte of the plan: it should read each file
// once and write nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "quarn_build/artifact.h"
#include "quarn_build/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::build;

constexpr size_t kFiles = 1000;
constexpr size_t kFileBytes = 100 * 1000 * 1000 / kFiles;

fs::path scratch(const char* name) {
  fs::path p = fs::temp_directory_path() / ("quarn-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

Plan big_plan() {
  static const std::vector<File> files = [] {
    std::mt19937_64 rng(7);
    std::vector<File> out;
    for (size_t i = 0; i < kFiles; ++i) {
      quarn::data::ByteVec bytes(kFileBytes);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      out.push_back(File::binary("lib/part" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".bin",
                                 std::move(bytes), i % 100 == 0));
    }
    return out;
  }();
  Plan p;
  p.entry = "main.qrn";
  p.invocation = "./app";
  p.files = files;
  return p;
}

// rchar and wchar of this process.
std::pair<uint64_t, uint64_t> io_counts() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value, read = 0, written = 0;
  while (in >> key >> value) {
    if (key == "rchar:") read = value;
    if (key == "wchar:") written = value;
  }
  return {read, written};
}

void commit_or_fail(benchmark::State& state, const fs::path& out, Plan plan) {
  auto d = Destination::open(out, Target::Native);
  if (!d) return state.SkipWithError(d.error().c_str());
  if (auto error = std::move(d.value()).commit(std::move(plan))) state.SkipWithError(error->c_str());
}

void BM_CommitFresh(benchmark::State& state) {
  fs::path base = scratch("fresh");
  const Plan plan = big_plan();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path out = base / std::to_string(n++);
    Plan copy = plan;
    state.ResumeTiming();
    commit_or_fail(state, out, std::move(copy));
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
  fs::remove_all(base);
}
BENCHMARK(BM_CommitFresh)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RebuildUnchanged(benchmark::State& state) {
  fs::path out = scratch("rebuild");
  const Plan plan = big_plan();
  commit_or_fail(state, out, plan);
  uint64_t read = 0, written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Plan copy = plan;
    auto before = io_counts();
    state.ResumeTiming();
    commit_or_fail(state, out, std::move(copy));
    state.PauseTiming();
    auto after = io_counts();
    read += after.first - before.first;
    written += after.second - before.second;
    state.ResumeTiming();
  }
  const double plan_bytes = static_cast<double>(kFiles * kFileBytes) * static_cast<double>(state.iterations());
  state.counters["read_per_plan_byte"] = static_cast<double>(read) / plan_bytes;
  state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(state.iterations());
  fs::remove_all(out);
}
BENCHMARK(BM_RebuildUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DirectorySize(benchmark::State& state) {
  fs::path root = scratch("size");
  // 100,000 entries: 1,000 directories of 99 small files each.
  for (int d = 0; d < 1000; ++d) {
    fs::path dir = root / ("d" + std::to_string(d / 100)) / ("e" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 99; ++f) std::ofstream(dir / ("f" + std::to_string(f))) << "x";
  }
  uint64_t size = 0;
  for (auto _ : state) {
    auto s = directory_size(root);
    if (!s) state.SkipWithError(s.error().c_str());
    size = s ? s.value() : 0;
  }
  state.counters["bytes"] = static_cast<double>(size);
  fs::remove_all(root);
}
BENCHMARK(BM_DirectorySize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
