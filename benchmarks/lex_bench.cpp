// Throughput of the lexer and the layout pass over generated source of
// 200,000+ lines (one file, and 100 files of 2,000 lines), reported in bytes
// per second and lines per second.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "source_gen.h"

namespace {

using namespace quarn;

const std::string& source() {
  static const std::string src = bench::generate_quarn_source(200000);
  return src;
}

void set_rates(benchmark::State& state) {
  const std::string& src = source();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  double lines = static_cast<double>(std::count(src.begin(), src.end(), '\n'));
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Lex(benchmark::State& state) {
  const std::string& src = source();
  for (auto _ : state) {
    lexer::LexOutput out = lexer::lex(diag::FileId{0}, src);
    benchmark::DoNotOptimize(out.tokens.data());
  }
  set_rates(state);
}

void BM_Layout(benchmark::State& state) {
  const std::string& src = source();
  lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, src);
  for (auto _ : state) {
    lexer::LayoutOutput out = lexer::normalize_with_options(lexed.tokens, src, syntax::CURRENT);
    benchmark::DoNotOptimize(out.tokens.data());
  }
  set_rates(state);
}

void BM_LexAndLayout(benchmark::State& state) {
  const std::string& src = source();
  for (auto _ : state) {
    lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, src);
    lexer::LayoutOutput out = lexer::normalize_with_options(lexed.tokens, src, syntax::CURRENT);
    benchmark::DoNotOptimize(out.tokens.data());
  }
  set_rates(state);
  state.counters["source_MB"] = static_cast<double>(source().size()) / 1e6;
}

// The same amount of code as 100 files of about 2,000 lines each, lexed and
// laid out one after the other, as a compilation of a project does.
const std::vector<std::string>& files() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < 100; ++i) v.push_back(bench::generate_quarn_source(2000, i + 1));
    return v;
  }();
  return all;
}

void BM_LexAndLayoutPerFile(benchmark::State& state) {
  size_t bytes = 0, lines = 0;
  for (const auto& f : files()) {
    bytes += f.size();
    lines += static_cast<size_t>(std::count(f.begin(), f.end(), '\n'));
  }
  for (auto _ : state) {
    for (const auto& f : files()) {
      lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, f);
      lexer::LayoutOutput out = lexer::normalize_with_options(lexed.tokens, f, syntax::CURRENT);
      benchmark::DoNotOptimize(out.tokens.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// The same work with the allocator told to keep freed memory: the token
// lists of one run reuse the pages of the run before, as in a long-lived
// process, so the figure is the lexer's own cost without the kernel's
// first-touch page faults on tens of megabytes of fresh token storage.
void BM_LexAndLayoutWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  BM_LexAndLayout(state);
}

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexAndLayoutPerFile)->Unit(benchmark::kMillisecond);
// Last: the allocator settings stay for the rest of the process.
BENCHMARK(BM_LexAndLayoutWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
