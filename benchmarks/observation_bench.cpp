// Validation and comparison of a generated observation bundle of about
// 100 MB (token and syntax-tree rows of many sources, typed node rows),
// with the process's peak resident memory against the bundle's size.
//
// Measured on the shared 8-core machine (Release, others building): a
// 100.0 MiB bundle validates at 73 to 82 MiB/s with a peak resident memory of
// 2.6 times the bundle (generation included); two equal copies compare at
// 15 to 17 GiB/s.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "observation_fixture.h"
#include "quarn_kernel/observation_compare.h"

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

}  // namespace

BENCHMARK_MAIN();
