// Throughput of JSON.stringify, typed decoding and the value envelope on a
// generated ~10 MB value, the time of one stringify and one parse of a
// 4,000-record document like a program's, and the latency of one extern
// replay call with small arguments (encoding, lookup, fresh copy).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quarn_data/json_parser.h"
#include "quarn_value/abi_envelope.h"
#include "quarn_value/extern_replay.h"
#include "quarn_value/json_decode.h"
#include "quarn_value/json_encode.h"
#include "quarn_value/json_natives.h"
#include "warm_main.h"

namespace {

using namespace quarn::value;

// Arrays of nominal records shaped like a program's data: ints, short
// strings with escapes, a nested record, a string array, an option and an
// enum with a payload.
Value item(std::mt19937_64& rng, int i) {
  // Each item takes four draws from `rng`, in a fixed order: hi, lo, id, then the number in the
  // path. Braced lists evaluate left to right, so a draw added or moved here changes the data of
  // every later item.
  std::vector<Field> span{{"hi", Value::from_int(static_cast<int64_t>(rng() % 100000))},
                          {"lo", Value::from_int(static_cast<int64_t>(rng() % 100000))}};
  // These fields have to agree with `entry_schema`, which BM_TypedDecode decodes them against. Odd
  // `i` fills the option and even `i` leaves it empty: item 3 has next = some(3), item 4 has none.
  return Value::nominal_record(
      "Entry", {{"id", Value::from_int(static_cast<int64_t>(rng() % 1000000))},
                {"name", Value::str("module_" + std::to_string(i))},
                {"path", Value::str("src/lib/file_" + std::to_string(rng() % 5000) + ".qrn")},
                {"span", Value::record(std::move(span))},
                {"tags", Value::array({Value::str("a"), Value::str("b\n\"q\""), Value::str("caf\xC3\xA9")})},
                {"ok", Value::from_bool(true)},
                {"next", i % 2 ? Value::some(Value::from_int(i)) : Value::none()},
                {"kind", Value::enum_value("Kind", {}, "Leaf", 1, {Value::from_int(i)})}});
}

const Value& big_value() {
  static const Value v = [] {
    // The standard fixes this engine's output for a given seed, and `item` reduces it with plain
    // `%`, so each run measures the same value.
    std::mt19937_64 rng(42);
    std::vector<Value> items;
    for (int i = 0; i < 50'000; ++i) items.push_back(item(rng, i));
    return Value::array(std::move(items));
  }();
  return v;
}

// The typed counterpart of `item`: a field or variant changed in one must change in the other, or
// BM_TypedDecode reports "decode failed". Leaf is variant 1 with one int payload in both; Node is
// declared although `item` never builds it.
SchemaRef entry_schema() {
  auto i = Schema::scalar(SchemaKind::Int);
  auto s = Schema::scalar(SchemaKind::Str);
  auto span = Schema::struct_record({{"hi", i, {}}, {"lo", i, {}}});
  auto kind = Schema::enumeration("Kind", {{"Node", 0, {}}, {"Leaf", 1, {i}}});
  return Schema::array(Schema::record("Entry", {{"id", i, {}},
                                                {"name", s, {}},
                                                {"path", s, {}},
                                                {"span", span, {}},
                                                {"tags", Schema::array(s), {}},
                                                {"ok", Schema::scalar(SchemaKind::Bool), {}},
                                                {"next", Schema::option(i), {}},
                                                {"kind", kind, {}}}));
}

// Bytes are counted on the output side. The input never changes, so the size from the last
// iteration stands for all of them.
void BM_Stringify(benchmark::State& state) {
  size_t written = 0;
  for (auto _ : state) {
    // The text is local to the loop body, so freeing it is part of the measured time.
    JsonText t = json_stringify(big_value());
    written = t.text.size();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
  state.counters["output_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_Stringify)->Unit(benchmark::kMillisecond);

// The JSON text is parsed once before the loop, so only the step from tree to typed value is
// timed; the rate is still given per byte of that text.
void BM_TypedDecode(benchmark::State& state) {
  const std::string text = json_stringify(big_value()).text;
  auto tree = quarn::data::json_parse(text).value();
  SchemaRef schema = entry_schema();
  for (auto _ : state) {
    Value v = json_decode_result(tree, *schema);
    if (!v.is(ValueTag::Ok)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypedDecode)->Unit(benchmark::kMillisecond);

// The rate counts bytes of envelope, not of JSON, so compare it with BM_Stringify by time or with
// output_MB in view.
void BM_EnvelopeEncode(benchmark::State& state) {
  size_t written = 0;
  for (auto _ : state) {
    auto t = canonical_abi_encode(big_value());
    written = t->size();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
  state.counters["output_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_EnvelopeEncode)->Unit(benchmark::kMillisecond);

// Unlike BM_TypedDecode, this starts from text in each iteration, so reading the text is part of
// the figure.
void BM_EnvelopeDecode(benchmark::State& state) {
  const std::string text = *canonical_abi_encode(big_value());
  for (auto _ : state) {
    auto v = canonical_abi_decode(text);
    if (!v) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnvelopeDecode)->Unit(benchmark::kMillisecond);

// 4,000 structural records `{ active, id, name, tags: [two strings] }`, as a
// program builds them: one document's worth of JSON.stringify and JSON.parse.
const Value& records_value() {
  // No random draws here: record 4 is active = false, id = 11, name = "item4", tags = ["a", "b4"].
  static const Value v = [] {
    std::vector<Value> items;
    for (int i = 0; i < 4000; ++i)
      items.push_back(Value::record(
          {{"active", Value::from_bool(i % 3 == 0)},
           {"id", Value::from_int(i + 7)},
           {"name", Value::str("item" + std::to_string(i))},
           {"tags", Value::array({Value::str("a"), Value::str("b" + std::to_string(i % 5))})}}));
    return Value::array(std::move(items));
  }();
  return v;
}

void BM_StringifyRecordsDocument(benchmark::State& state) {
  for (auto _ : state) {
    Value t = builtin_json_stringify(records_value());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_StringifyRecordsDocument)->Unit(benchmark::kMicrosecond);

// Parsing can fail in two ways, with no result at all or with a value that is not Ok, and both are
// checked.
void BM_ParseRecordsDocument(benchmark::State& state) {
  const Value text = Value::str(json_stringify(records_value()).text);
  for (auto _ : state) {
    auto v = builtin_json_parse(text, Span{});
    if (!v || !v->is(ValueTag::Ok)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.as_str().size()));
}
BENCHMARK(BM_ParseRecordsDocument)->Unit(benchmark::kMicrosecond);

// The 1,000 rows share module and function and differ only in the first argument, so the lookup
// has to tell them apart by arguments; the call asks for the row with 500. A nonzero range
// argument installs a replay policy for the module first.
void BM_ReplayCall(benchmark::State& state) {
  std::string rows;
  for (int i = 0; i < 1000; ++i)
    rows += R"({"module":"host.math","function":"add","args":[{"$":"int","value":")" + std::to_string(i) +
            R"("},{"$":"string","value":"x"}],"result":{"$":"some","value":{"$":"array","items":[{"$":"int","value":"1"}]}}})" +
            "\n";
  auto store = ExternReplayStore::parse_jsonl(rows).value();
  std::vector<ExternSandboxPolicy> policies{{"host.math", ExternSandboxKind::Replay, {}, 100, 1000}};
  if (state.range(0)) (void)store.set_policies(policies);
  // Built once outside the loop, so making the arguments is not timed.
  const std::vector<Value> args{Value::from_int(500), Value::str("x")};
  for (auto _ : state) {
    auto r = store.call("host.math", "add", args);
    if (!r) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(r);
  }
}
// Registered without and with the policy: the gap between the two figures is what the policy adds
// to a call.
BENCHMARK(BM_ReplayCall)->Arg(0)->Arg(1);

}  // namespace

// Both shared values are built on first use, and some benchmarks first touch them inside the timed
// loop. Building them in this callback is meant to keep that cost out of the figures; a new shared
// value belongs here too.
int main(int argc, char** argv) {
  return run_warm_benchmarks(argc, argv, [] {
    big_value();
    records_value();
  });
}
