// Timings of the value core's hot leaves: copying, equality, sorting, key
// freezing, map insertion and lookup, and rendering.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quarn_value/compare.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"

namespace quarn::value {
namespace {

std::vector<Value> random_ints(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Value::from_int(static_cast<int64_t>(rng() % 1'000'000)));
  return out;
}

std::vector<Value> random_strings(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Value::str("key-" + std::to_string(rng() % 1'000'000)));
  return out;
}

void BM_CopyInt(benchmark::State& state) {
  Value v = Value::from_int(42);
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyInt);

void BM_CopyString(benchmark::State& state) {
  Value v = Value::str("a string that lives on the heap");
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyString);

void BM_CopyArray(benchmark::State& state) {
  Value v = Value::array(random_ints(1000, 1));
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyArray);

void BM_EqualIntArrays(benchmark::State& state) {
  auto xs = random_ints(static_cast<size_t>(state.range(0)), 2);
  Value a = Value::array(xs), b = Value::array(xs);
  for (auto _ : state) benchmark::DoNotOptimize(values_equal(a, b));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualIntArrays)->Arg(1000);

void BM_EqualStringArrays(benchmark::State& state) {
  auto xs = random_strings(static_cast<size_t>(state.range(0)), 3);
  std::vector<Value> copies;
  for (const Value& x : xs) copies.push_back(Value::str(x.as_str()));  // distinct payloads
  Value a = Value::array(xs), b = Value::array(copies);
  for (auto _ : state) benchmark::DoNotOptimize(values_equal(a, b));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualStringArrays)->Arg(1000);

void BM_SortInts(benchmark::State& state) {
  auto xs = random_ints(static_cast<size_t>(state.range(0)), 4);
  for (auto _ : state) {
    std::vector<Value> copy = xs;
    benchmark::DoNotOptimize(sort_values_stable(copy, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortInts)->Arg(20)->Arg(1000)->Arg(100000);

void BM_SortStrings(benchmark::State& state) {
  auto xs = random_strings(static_cast<size_t>(state.range(0)), 5);
  for (auto _ : state) {
    std::vector<Value> copy = xs;
    benchmark::DoNotOptimize(sort_values_stable(copy, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortStrings)->Arg(1000);

void BM_FreezeString(benchmark::State& state) {
  Value v = Value::str("user-name");
  for (auto _ : state) benchmark::DoNotOptimize(canonical_key(v));
}
BENCHMARK(BM_FreezeString);

void BM_FreezeIntArray(benchmark::State& state) {
  Value v = Value::array(random_ints(10, 6));
  for (auto _ : state) benchmark::DoNotOptimize(canonical_key(v));
}
BENCHMARK(BM_FreezeIntArray);

void BM_MapInsertStrings(benchmark::State& state) {
  auto keys = random_strings(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    OrderedMap m;
    for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
    benchmark::DoNotOptimize(m.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapInsertStrings)->Arg(8)->Arg(1000);

// A short string key among 1,000: freezing the probe included.
void BM_MapLookupString(benchmark::State& state) {
  auto keys = random_strings(1000, 8);
  OrderedMap m;
  for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
  Value probe = Value::str(keys[617].as_str());
  for (auto _ : state) benchmark::DoNotOptimize(m.get_value(probe));
}
BENCHMARK(BM_MapLookupString);

void BM_MapLookupFrozenString(benchmark::State& state) {
  auto keys = random_strings(1000, 8);
  OrderedMap m;
  for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
  Key probe = *canonical_key(Value::str(keys[617].as_str()));
  for (auto _ : state) benchmark::DoNotOptimize(m.find(probe));
}
BENCHMARK(BM_MapLookupFrozenString);

void BM_MapLookupInt(benchmark::State& state) {
  OrderedMap m;
  for (int64_t i = 0; i < 1000; ++i) (void)m.insert_value(Value::from_int(i * 7919), Value::from_int(i));
  Value probe = Value::from_int(617 * 7919);
  for (auto _ : state) benchmark::DoNotOptimize(m.get_value(probe));
}
BENCHMARK(BM_MapLookupInt);

void BM_RenderFloats(benchmark::State& state) {
  std::mt19937_64 rng(9);
  std::vector<double> xs;
  for (int i = 0; i < 256; ++i) xs.push_back(static_cast<double>(rng() % 10'000'000) / 997.0);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(render_float(xs[i++ & 255]));
}
BENCHMARK(BM_RenderFloats);

void BM_RenderIntegralFloat(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(render_float(12345.0));
}
BENCHMARK(BM_RenderIntegralFloat);

void BM_RenderNested(benchmark::State& state) {
  // 100 records, each with a string, a float, an array and a small map.
  std::vector<Value> rows;
  for (int i = 0; i < 100; ++i) {
    Value m = Value::new_map();
    (void)m.as_map().insert_value(Value::str("k"), Value::some(Value::from_int(i)));
    rows.push_back(Value::record({{"name", Value::str("row " + std::to_string(i))},
                                  {"score", Value::from_float(i / 3.0)},
                                  {"tags", Value::array({Value::str("a"), Value::str("b")})},
                                  {"meta", m}}));
  }
  Value v = Value::array(std::move(rows));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = render(v);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderNested);

}  // namespace
}  // namespace quarn::value
