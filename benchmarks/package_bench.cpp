// The package layer's hot paths: the content hash of a generated package of
// 5,000 files and 100 MB (warm page cache; reported as bytes per second and
// peak resident growth, which must not follow the package's size), and the
// manifest reader on 1,000 to 10,000 dependencies (its time must grow
// linearly).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "quarn_package/content_hash.h"
#include "quarn_package/manifest.h"
#include "warm_main.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  uint64_t bytes = 0;
  ~Tree() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// 5,000 files, most of them sources, spread over nested directories, with
// sizes drawn so that the total is about 100 MB; plus ignored files and a
// skipped directory, which the walk must pass over.
Tree& package_tree() {
  static Tree tree = [] {
    Tree t;
    char tmpl[] = "/tmp/quarn-package-bench-XXXXXX";
    t.root = ::mkdtemp(tmpl);
    std::mt19937_64 rng(7);
    std::string block(1 << 16, '\0');
    for (char& c : block) c = static_cast<char>('a' + rng() % 26);
    std::ofstream(t.root / "quarn.toml") << "[package]\nname = \"bench\"\n";
    for (int i = 0; i < 5000; ++i) {
      fs::path dir = t.root / ("d" + std::to_string(i % 40)) / ("e" + std::to_string(i % 7));
      fs::create_directories(dir);
      size_t size = 10'000 + rng() % 30'000;
      std::string name = (i % 10 == 9 ? "notes" : "m") + std::to_string(i) + (i % 10 == 9 ? ".txt" : ".qrn");
      std::ofstream out(dir / name, std::ios::binary);
      for (size_t left = size; left > 0;) {
        size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
      if (i % 10 != 9) t.bytes += size;
    }
    fs::create_directories(t.root / "target");
    std::ofstream(t.root / "target" / "skip.qrn") << "skipped";
    return t;
  }();
  return tree;
}

long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_PackageContentHash(benchmark::State& state) {
  Tree& tree = package_tree();
  long before = peak_rss_kib();
  for (auto _ : state) {
    auto hash = quarn::package::package_content_hash(tree.root);
    if (!hash) state.SkipWithError(hash.error().message.c_str());
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(BM_PackageContentHash)->Unit(benchmark::kMillisecond);

std::string manifest_with_dependencies(int count) {
  std::string out = "[package]\nname = \"app\"\nversion = \"1\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
                    "[dependencies]\n";
  for (int i = 0; i < count; ++i) {
    std::string name = "dep_" + std::to_string(i);
    if (i % 2)
      out += name + " = \"1." + std::to_string(i) + ".0\"\n";
    else
      out += name + " = { path = \"../" + name + "\", hash = \"sha256:" + std::string(64, 'a') + "\" }\n";
  }
  return out;
}

void BM_ParseManifestDependencies(benchmark::State& state) {
  std::string text = manifest_with_dependencies(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = quarn::package::parse_manifest(text);
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseManifestDependencies)
    ->RangeMultiplier(2)
    ->Range(1250, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void prepare() { package_tree(); }

}  // namespace

int main(int argc, char** argv) { return run_warm_benchmarks(argc, argv, prepare); }
