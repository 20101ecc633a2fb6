// Throughput of the codecs on 10 MB of text, binary records and random
// bytes: the stored-block readers, the Zstandard reader, the stored writers
// and the fixed-Huffman compressor. With QUARN_CODEC_BENCH_DUMP=DIR set, the
// three inputs are also written to DIR (text.bin, binary.bin, random.bin) so
// that zlib_level6.py can time zlib at level 6 on the very same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "quarn_data/codec.h"

namespace {

using namespace quarn::data;

constexpr size_t kSize = 10'000'000;

// Words of varying frequency, sentences and line breaks.
ByteVec text_input() {
  std::mt19937_64 rng(11);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = 0, n = 2 + static_cast<int>(rng() % 9); k < n; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  ByteVec out;
  std::geometric_distribution<int> pick(0.01);
  while (out.size() < kSize) {
    const std::string& w = words[static_cast<size_t>(pick(rng)) % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  out.resize(kSize);
  return out;
}

// Fixed-size records: a counter, small integers, a float-like field and a tag.
ByteVec binary_input() {
  std::mt19937_64 rng(12);
  ByteVec out;
  for (uint32_t i = 0; out.size() < kSize; ++i) {
    const uint32_t fields[4] = {i, static_cast<uint32_t>(rng() % 100), static_cast<uint32_t>(rng() % 65536) << 8,
                                0x3F800000u + static_cast<uint32_t>(rng() % 4096)};
    for (uint32_t f : fields)
      for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(f >> s));
  }
  out.resize(kSize);
  return out;
}

ByteVec random_input() {
  std::mt19937_64 rng(13);
  ByteVec out(kSize);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

const ByteVec& input(int which) {
  static const ByteVec inputs[3] = {text_input(), binary_input(), random_input()};
  static const bool dumped = [] {
    if (const char* dir = std::getenv("QUARN_CODEC_BENCH_DUMP")) {
      const char* names[3] = {"text.bin", "binary.bin", "random.bin"};
      for (int i = 0; i < 3; ++i) {
        std::ofstream f(std::string(dir) + "/" + names[i], std::ios::binary);
        f.write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
      }
    }
    return true;
  }();
  (void)dumped;
  return inputs[which];
}

void label(benchmark::State& state) {
  static const char* names[3] = {"text", "binary", "random"};
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

template <class F>
void run(benchmark::State& state, F f) {
  const ByteVec& data = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto out = f(ByteView(data));
    benchmark::DoNotOptimize(out);
  }
  label(state);
}

// Readers time only the decoding of a stream written beforehand.
template <class Enc, class Dec>
void run_reader(benchmark::State& state, Enc enc, Dec dec) {
  const ByteVec stream = enc(ByteView(input(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    auto out = dec(ByteView(stream));
    if (!out) state.SkipWithError("refused its own stream");
    benchmark::DoNotOptimize(out);
  }
  label(state);
}

void BM_GzipDecompress(benchmark::State& s) {
  run_reader(s, [](ByteView b) { return codec_gzip_compress(b).value(); }, codec_gzip_decompress);
}
void BM_DeflateDecompress(benchmark::State& s) { run_reader(s, deflate_stored, codec_deflate_decompress); }
void BM_ZstdDecompress(benchmark::State& s) { run_reader(s, zstd_compress, codec_zstd_decompress); }
void BM_GzipCompress(benchmark::State& s) { run(s, codec_gzip_compress); }
void BM_ZstdCompress(benchmark::State& s) { run(s, zstd_compress); }
void BM_DeflateFixedCompress(benchmark::State& s) { run(s, codec_deflate_fixed_compress); }
void BM_ReedSolomonProtect(benchmark::State& s) { run(s, codec_reed_solomon_255_223_protect); }

BENCHMARK(BM_GzipDecompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateDecompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipCompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdCompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateFixedCompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReedSolomonProtect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
