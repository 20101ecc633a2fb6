// Throughput of the lexer and the layout pass over a generated source of
// 200,000+ lines, reported in bytes per second and lines per second.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>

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
// Last: the allocator settings stay for the rest of the process.
BENCHMARK(BM_LexAndLayoutWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
