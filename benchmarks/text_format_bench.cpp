// Throughput of the regex, URL and CSV natives as programs call them:
// `findAll` over 10 MB of text with ordinary patterns and with one that
// explodes under literal backtracking, `URL.parse` on short URLs, and
// `CSV.parse` on a 10 MB table.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quarn_data/regex_match.h"
#include "quarn_value/csv_natives.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/url_natives.h"
#include "warm_main.h"

namespace {

using namespace quarn::value;

const quarn::diag::Span kSpan{};

// Prose of common words with punctuation, a number now and then and an ISO
// date every few lines.
const std::string& prose() {
  static const std::string text = [] {
    const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "then",
                           "returns", "home", "with", "a", "small", "parcel", "of", "bread", "to", "share"};
    std::mt19937 rng(11);
    std::string out;
    for (int i = 0; out.size() < 10'000'000; ++i) {
      out += words[rng() % 20];
      out += i % 13 == 12 ? ". " : " ";
      if (i % 17 == 0) out += std::to_string(rng() % 1000) + " ";
      if (i % 40 == 0) out += "on 20" + std::to_string(10 + rng() % 90) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                              std::to_string(rng() % 10) + ", ";
      if (i % 90 == 89) out += "\n";
    }
    return out;
  }();
  return text;
}

// Runs of 60 "x" between spaces: literal backtracking of "x*x*x*y|." makes
// tens of thousands of calls at every position, each search staying within
// its budget.
const std::string& x_runs() {
  static const std::string text = [] {
    std::string out;
    while (out.size() < 10'000'000) out += std::string(60, 'x') + ' ';
    return out;
  }();
  return text;
}

void find_all(benchmark::State& state, const char* pattern, const std::string& text) {
  const Value re = *regex_value(pattern);
  const Value subject = Value::str(text);
  size_t found = 0;
  for (auto _ : state) {
    auto r = builtin_regex_find_all(re, subject, kSpan);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    found = r->as_array().size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FindAllWord(benchmark::State& s) { find_all(s, "\\w+", prose()); }
void BM_FindAllLiteral(benchmark::State& s) { find_all(s, "the", prose()); }
void BM_FindAllDate(benchmark::State& s) { find_all(s, "(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)", prose()); }
void BM_FindAllExploding(benchmark::State& s) { find_all(s, "x*x*x*y|.", x_runs()); }
// The same matches from a pattern that needs no backtracking: what building
// one `Match` per scalar costs on its own.
void BM_FindAllEveryScalar(benchmark::State& s) { find_all(s, ".", x_runs()); }
// Run with --benchmark_repetitions=3 to see the figure once the memory that
// the match values take has been touched before (a first touch is slow on
// virtual machines); --cold keeps the allocator's default of handing freed
// memory back, so that every iteration touches its memory afresh.
BENCHMARK(BM_FindAllWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllExploding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllEveryScalar)->Unit(benchmark::kMillisecond);

// The scan of `findAll` without building values: the matcher alone.
void scan_only(benchmark::State& state, const char* pattern, const std::string& text) {
  const quarn::data::RegexCode code = quarn::data::regex_compile(pattern).value();
  const std::u32string scalars(text.begin(), text.end());
  size_t found = 0;
  for (auto _ : state) {
    quarn::data::RegexMatcher m(code, scalars);
    quarn::data::RegexFound f;
    found = 0;
    for (uint32_t pos = 0; pos <= scalars.size() && m.find_from(pos, f) == quarn::data::RegexOutcome::Found; ++found)
      pos = f.end == f.start ? f.end + 1 : f.end;
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_ScanExploding(benchmark::State& s) { scan_only(s, "x*x*x*y|.", x_runs()); }
void BM_ScanWord(benchmark::State& s) { scan_only(s, "\\w+", prose()); }
BENCHMARK(BM_ScanExploding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWord)->Unit(benchmark::kMillisecond);

void BM_UrlParse(benchmark::State& state) {
  std::vector<Value> urls;
  std::mt19937 rng(5);
  for (int i = 0; i < 1000; ++i)
    urls.push_back(Value::str("https://Example" + std::to_string(rng() % 100) + ".org/api/v1/items/" +
                              std::to_string(rng() % 100000) + "?q=k" + std::to_string(i) + "&page=2#top"));
  size_t i = 0;
  for (auto _ : state) {
    auto r = builtin_url_parse(urls[i++ % urls.size()], kSpan);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UrlParse);

void BM_CsvParse(benchmark::State& state) {
  std::string table = "id,name,city,amount,note\n";
  std::mt19937 rng(3);
  for (int i = 0; table.size() < 10'000'000; ++i)
    table += std::to_string(i) + ",user" + std::to_string(rng() % 10000) + ",\"Paris, France\"," +
             std::to_string(rng() % 100000) + ".25,\"said \"\"hi\"\"\"\n";
  const Value text = Value::str(table);
  for (auto _ : state) {
    auto r = builtin_csv_parse(text, kSpan);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}
BENCHMARK(BM_CsvParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_warm_benchmarks(argc, argv, [] {
    prose();
    x_runs();
  });
}
