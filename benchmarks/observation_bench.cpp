// Validation and comparison of a generated observation bundle of about
// 100 MB (token and syntax-tree rows of many sources, typed node rows),
// with the process's peak resident memory against the bundle's size; and
// the bundle builder and `compiler observe`'s install over a generated unit
// of about 10,000 lines in 70 modules, rejected for one type error (at the
// generated-source phase) and clean (at the typed phase, typed rows
// included).
//
// Measured on the shared 8-core machine (Release, others building; rates
// are of CPU time): a 100.0 MiB bundle validates at 115 MiB/s with a peak
// resident memory of 2.6 times the bundle (generation included); two equal
// copies compare at 15 to 17 GiB/s. The generated unit gives a 145 MiB
// rejected bundle projected at 180 to 232 MiB/s and a 168 MiB typed one at
// 240 to 280 MiB/s, peak resident memory 1.45 times the bundle (unit
// included); `compiler observe`'s whole road (projection, write, flush,
// reload, validation, and validation of the bundle it replaces) runs at 23
// to 44 MiB/s. Rows are written straight into bytes, and large buffers are
// backed by huge pages: on this machine faulting fresh memory in 4 KiB pages
// cost more than writing it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "memory_host.h"
#include "observation_fixture.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_cli/observation_commands.h"
#include "quarn_kernel/build_observation.h"
#include "quarn_kernel/observation_compare.h"
#include "unit_sources.h"

namespace {

using namespace quarn::kernel;
using namespace quarn::kernel::testing;

constexpr size_t kTargetBytes = 100u << 20;

// Rows are written one at a time, so generating never holds the whole
// bundle as parsed values.
const ObservationBundle& big_bundle() {
  static const ObservationBundle bundle = [] {
    FixtureBundle f;
    std::map<std::string, std::string> members = f.member_bytes();
    std::string& tokens = members["tokens.jsonl"];
    std::string& ast = members["ast.jsonl"];
    std::string& typed = members["typed.jsonl"];
    tokens.clear();
    ast.clear();
    typed.clear();
    ast = encode_jsonl({FixtureBundle::ast_node("n0", json_null())});
    typed = encode_jsonl({f.rows["typed.jsonl"][0]});
    std::vector<JsonValue> one(1);
    uint64_t i = 0;
    while (tokens.size() + ast.size() + typed.size() < kTargetBytes) {
      for (std::string_view stream : {"raw", "layout"}) {
        one[0] = with(FixtureBundle::token(stream, i % 1000), "sourceOrdinal", num(i / 1000));
        tokens += encode_jsonl(one);
      }
      std::string id = "n" + std::to_string(i + 1);
      one[0] = with(FixtureBundle::ast_node(id, str("n0")), "spelling", str("identifier_" + std::to_string(i)));
      ast += encode_jsonl(one);
      one[0] = with(f.rows["typed.jsonl"][0], "nodeId", str(id));
      typed += encode_jsonl(one);
      ++i;
    }
    // Token ordinals restart per (source, stream) group: regroup the rows.
    std::string grouped;
    {
      std::vector<std::string_view> raw, layout;
      std::string_view all = tokens;
      size_t start = 0;
      uint64_t row = 0;
      auto flush = [&] {
        for (std::string_view r : raw) grouped.append(r).push_back('\n');
        for (std::string_view r : layout) grouped.append(r).push_back('\n');
        raw.clear();
        layout.clear();
      };
      while (start < all.size()) {
        size_t lf = all.find('\n', start);
        (row % 2 == 0 ? raw : layout).push_back(all.substr(start, lf - start));
        start = lf + 1;
        if (++row % 2000 == 0) flush();
      }
      flush();
    }
    tokens = std::move(grouped);
    return f.bundle_with(members);
  }();
  return bundle;
}

uint64_t bundle_bytes(const ObservationBundle& b) {
  uint64_t total = 0;
  for (const ObservationFile& file : b.files) total += file.bytes.size();
  return total;
}

double peak_rss_bytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_ValidateBundle(benchmark::State& state) {
  const ObservationBundle& bundle = big_bundle();
  if (Check bad = bundle.validate()) state.SkipWithError(bad->c_str());
  for (auto _ : state) benchmark::DoNotOptimize(bundle.validate());
  uint64_t bytes = bundle_bytes(bundle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bundle_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_per_bundle"] = peak_rss_bytes() / static_cast<double>(bytes);
}
BENCHMARK(BM_ValidateBundle)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompareEqualBundles(benchmark::State& state) {
  const ObservationBundle& left = big_bundle();
  ObservationBundle right = left;  // separate bytes, so equality is really read
  for (auto _ : state) {
    auto record = compare_valid_observations(left, right, ComparisonLayer::Semantic);
    if (!record || !record.value().equal) state.SkipWithError("bundles differ");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle_bytes(left)));
}
BENCHMARK(BM_CompareEqualBundles)->Unit(benchmark::kMillisecond);

// 70 library modules of about 143 lines each and an entry importing them
// all; `error` gives the entry one type error.
KernelExecution generated_unit(bool error, KernelPhase phase) {
  MemoryHost host;
  const std::string body = quarn::bench::generated_library(143);
  std::string entry;
  for (int m = 0; m < 70; ++m) {
    host.file("m" + std::to_string(m) + ".qrn", body);
    entry += "import m" + std::to_string(m) + "\n";
  }
  entry += "export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n";
  if (error) entry += "    let bad: int = \"no\"\n";
  entry += "    Ok(m0.f0(1, 2))\n}\n";
  host.file("main.qrn", entry);
  KernelRequest request = KernelRequest::checked("main.qrn", std::nullopt, quarn::syntax::LangVersion::V5_11, {});
  request.terminal_phase = phase;
  return drive_checked(host, std::move(request));
}

void project(benchmark::State& state, bool error, KernelPhase phase) {
  const KernelExecution execution = generated_unit(error, phase);
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto bundle = build_observation(execution);
    if (!bundle) {
      state.SkipWithError(bundle.error().c_str());
      return;
    }
    bytes = bundle_bytes(bundle.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bundle_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_per_bundle"] = peak_rss_bytes() / static_cast<double>(bytes);
}

void BM_ProjectRejectedUnit(benchmark::State& state) { project(state, true, KernelPhase::RustSource); }
BENCHMARK(BM_ProjectRejectedUnit)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ProjectTypedUnit(benchmark::State& state) { project(state, false, KernelPhase::Typed); }
BENCHMARK(BM_ProjectTypedUnit)->Unit(benchmark::kMillisecond)->Iterations(3);

// Projection, then the install: write, flush, reload and validate, and
// the rename over the bundle of the iteration before.
void BM_ObserveEndToEnd(benchmark::State& state) {
  const KernelExecution execution = generated_unit(true, KernelPhase::RustSource);
  char dir[] = "/tmp/quarn-observe-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::string out = std::string(dir) + "/obs";
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto bundle = build_observation(execution);
    if (!bundle) {
      state.SkipWithError(bundle.error().c_str());
      break;
    }
    bytes = bundle_bytes(bundle.value());
    quarn::cli::ObservationInstall installed = quarn::cli::install_observation_bundle(out, bundle.value());
    if (installed.failure) {
      state.SkipWithError(installed.failure->c_str());
      break;
    }
  }
  (void)quarn::build::remove_tree(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bundle_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ObserveEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
