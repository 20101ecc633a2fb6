// Throughput of the front end up to the syntax tree: the parser alone over
// laid-out tokens, and the whole staged parse (lexer, layout pass, parser)
// over generated source of 200,000+ lines (one file, and 100 files of 2,000
// lines), in bytes and lines per second. Also reports the heap blocks one
// parse allocates per node of the tree.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "quarn_lexer/layout.h"
#include "quarn_lexer/lexer.h"
#include "quarn_parser/parser.h"
#include "quarn_syntax/ast_debug.h"
#include "source_gen.h"

namespace {

using namespace quarn;

const std::string& source() {
  static const std::string src = bench::generate_quarn_source(200000);
  return src;
}

double line_count(const std::string& src) { return static_cast<double>(std::count(src.begin(), src.end(), '\n')); }

void set_rates(benchmark::State& state, const std::string& src) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  state.counters["lines/s"] =
      benchmark::Counter(line_count(src), benchmark::Counter::kIsIterationInvariantRate);
}

// Counts the spanned nodes of a tree: every span but the Program's belongs
// to one node (statements, expressions, patterns, types, names and the
// supporting records that carry a span).
class SpanCounter final : public syntax::TextSink {
 public:
  void write(std::string_view text) override {
    for (char c : text) {
      match_ = c == kWord[match_] ? match_ + 1 : (c == kWord[0] ? 1 : 0);
      if (match_ == kWord.size()) {
        ++spans;
        match_ = 0;
      }
    }
  }
  void write_spaces(size_t) override { match_ = 0; }
  size_t spans = 0;

 private:
  static constexpr std::string_view kWord = "Span {";
  size_t match_ = 0;
};

void BM_Parse(benchmark::State& state) {
  const std::string& src = source();
  lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, src);
  lexer::LayoutOutput layout = lexer::normalize_with_options(lexed.tokens, src, syntax::CURRENT);
  {
    parser::ParseOutput check = parser::parse_layout_tokens(diag::FileId{0}, src, layout.tokens, syntax::CURRENT);
    if (!check.diagnostics.empty()) {
      state.SkipWithError("the generated source does not parse cleanly");
      return;
    }
    size_t before = test::allocations_so_far();
    parser::ParseOutput counted = parser::parse_layout_tokens(diag::FileId{0}, src, layout.tokens, syntax::CURRENT);
    size_t blocks = test::allocations_so_far() - before;
    SpanCounter nodes;
    syntax::write_debug(nodes, counted.program, syntax::DebugLayout::SingleLine);
    state.counters["nodes"] = static_cast<double>(nodes.spans - 1);
    state.counters["blocks/node"] = static_cast<double>(blocks) / static_cast<double>(nodes.spans - 1);
  }
  for (auto _ : state) {
    parser::ParseOutput out = parser::parse_layout_tokens(diag::FileId{0}, src, layout.tokens, syntax::CURRENT);
    benchmark::DoNotOptimize(out.program.items.data());
  }
  set_rates(state, src);
}

void BM_LexLayoutParse(benchmark::State& state) {
  const std::string& src = source();
  for (auto _ : state) {
    parser::ParseOutput out = parser::parse_with_options(diag::FileId{0}, src, syntax::CURRENT);
    benchmark::DoNotOptimize(out.program.items.data());
  }
  set_rates(state, src);
  state.counters["source_MB"] = static_cast<double>(src.size()) / 1e6;
}

// The same amount of code as 100 files of about 2,000 lines each, as a
// compilation of a project parses them.
void BM_LexLayoutParsePerFile(benchmark::State& state) {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < 100; ++i) v.push_back(bench::generate_quarn_source(2000, i + 1));
    return v;
  }();
  size_t bytes = 0;
  double lines = 0;
  for (const auto& f : files) {
    bytes += f.size();
    lines += line_count(f);
  }
  for (auto _ : state) {
    for (const auto& f : files) {
      parser::ParseOutput out = parser::parse_with_options(diag::FileId{0}, f, syntax::CURRENT);
      benchmark::DoNotOptimize(out.program.items.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole parse with the allocator told to keep freed memory, as in a
// long-lived process: the figure without first-touch page faults.
void BM_LexLayoutParseWarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  BM_LexLayoutParse(state);
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexLayoutParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexLayoutParsePerFile)->Unit(benchmark::kMillisecond);
// Last: the allocator settings stay for the rest of the process.
BENCHMARK(BM_LexLayoutParseWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
