// Throughput of the data-format leaves: JSON reading and writing on a
// generated 10 MB document, SHA-256, SHA-512, CRC-32, hex and base64. With
// QUARN_DATA_BENCH_DUMP=DIR set, the JSON document and the random bytes are
// also written to DIR (json.txt, random.bin), so that the Rust value core's
// timings run on the very same inputs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/base64.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_reader.h"
#include "warm_main.h"

namespace {

using namespace quarn::data;

// A document shaped like the toolchain's own JSON: arrays of records with
// short keys, identifiers, integers, a few floats, escapes and nesting.
const std::string& json_document() {
  // Built on the first call and kept for the process, so the parse and write benchmarks and the
  // dump share one string. The generator has a fixed seed, so nothing random enters from the clock
  // or the system.
  static const std::string doc = [] {
    std::mt19937_64 rng(42);
    std::string out = "[";
    // The size is tested only before a record is added, so the text ends a little past 10,000,000
    // bytes and its last record is whole; cutting it to size would leave invalid JSON.
    for (int i = 0; out.size() < 10'000'000; ++i) {
      if (i) out += ",\n  ";
      // The ratio joins two draws around a point: 12 and 7 give 12.7e-3, so the reader meets both
      // a fraction and an exponent. The doubled backslashes put JSON escapes in the text, while
      // the two bytes of the accented letter go in raw as UTF-8.
      out += "{\"id\":" + std::to_string(rng() % 1000000) + ",\"name\":\"module_" + std::to_string(i) +
             "\",\"path\":\"src/lib/file_" + std::to_string(rng() % 5000) + ".qrn\",\"span\":{\"lo\":" +
             std::to_string(rng() % 100000) + ",\"hi\":" + std::to_string(rng() % 100000) +
             "},\"ratio\":" + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000) +
             "e-3,\"tags\":[\"a\",\"b\\n\\\"q\\\"\",\"caf\xC3\xA9\"],\"ok\":true,\"next\":null}";
    }
    return out + "]";
  }();
  return doc;
}

void BM_JsonParse(benchmark::State& state) {
  // Fetched before the loop, so generating the document is never timed.
  const std::string& doc = json_document();
  for (auto _ : state) {
    auto parsed = json_parse(doc);
    if (!parsed) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is measured.
  JsonValue tree = json_parse(json_document()).value();
  size_t written = 0;
  for (auto _ : state) {
    // A fresh string each iteration, so the time includes growing the output from empty.
    std::string out;
    write_json_node(out, tree);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The rate counts bytes produced, not the size of the source document. Each pass writes the same
  // tree, so the last size stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

const std::string& random_bytes() {
  static const std::string data = [] {
    std::mt19937_64 rng(7);
    // 16 << 20 is 16,777,216 bytes.
    std::string out(16 << 20, '\0');
    // One 64-bit draw per byte, of which the low eight bits are kept.
    for (char& c : out) c = static_cast<char>(rng());
    return out;
  }();
  return data;
}

// Times f over the shared random bytes. The view points into the static string, which outlives the
// loop, and the rate counts input bytes whatever the size of f's result.
template <class F>
void over_random_bytes(benchmark::State& state, F f) {
  ByteView bytes = as_bytes(random_bytes());
  for (auto _ : state) benchmark::DoNotOptimize(f(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Sha256(benchmark::State& state) { over_random_bytes(state, [](ByteView b) { return sha256(b); }); }
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
// The rounds without the processor's SHA instructions, as portable code
// elsewhere computes them.
void BM_Sha256Portable(benchmark::State& state) {
  over_random_bytes(state, [](ByteView b) { return detail::sha256_portable(b); });
}
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);
void BM_Sha512(benchmark::State& state) { over_random_bytes(state, [](ByteView b) { return sha512(b); }); }
BENCHMARK(BM_Sha512)->Unit(benchmark::kMillisecond);
void BM_Crc32(benchmark::State& state) { over_random_bytes(state, [](ByteView b) { return crc32_iso_hdlc(b); }); }
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
void BM_HexEncode(benchmark::State& state) { over_random_bytes(state, [](ByteView b) { return bytes_to_hex(b); }); }
BENCHMARK(BM_HexEncode)->Unit(benchmark::kMillisecond);
void BM_Base64Encode(benchmark::State& state) {
  over_random_bytes(state, [](ByteView b) { return base64_encode(b); });
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
  std::string text = base64_encode(as_bytes(random_bytes()));
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(text));
  // Counts the base64 text read, about a third longer than the bytes it decodes to, whereas the
  // encoder's rate counts raw bytes; the two figures have different bases.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_TomlParse(benchmark::State& state) {
  std::string text;
  // Package names are unique, while the patch number repeats every 97 entries: entry 100 gets
  // version 1.2.3.
  for (int i = 0; text.size() < 2'000'000; ++i)
    text += "[[package]]\nname = \"pkg-" + std::to_string(i) + "\"\nversion = \"1.2." + std::to_string(i % 97) +
            "\"\nhash = \"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n";
  for (auto _ : state) benchmark::DoNotOptimize(toml_parse_text(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParse)->Unit(benchmark::kMillisecond);

void dump_inputs() {
  const char* dir = std::getenv("QUARN_DATA_BENCH_DUMP");
  if (!dir) return;
  // The directory must already exist, since opening a stream does not create it. Each temporary
  // stream is flushed and closed at the end of its statement.
  std::ofstream(std::string(dir) + "/json.txt", std::ios::binary) << json_document();
  std::ofstream(std::string(dir) + "/random.bin", std::ios::binary) << random_bytes();
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any benchmark, so writing the files falls outside the timings; without the
  // variable it returns before building either input.
  dump_inputs();
  return run_warm_benchmarks(argc, argv);
}
