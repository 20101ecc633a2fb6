// The package layer's hot paths: the content hash of a generated package of
// 5,000 files and 100 MB (warm page cache; reported as bytes per second and
// peak resident growth, which must not follow the package's size), and the
// manifest reader on 1,000 to 10,000 dependencies (its time must grow
// linearly), the replay fixtures of a package's extern modules read into one
// store (10 MB, 50,000 rows), and a package of 600 modules (a root and three
// path dependencies) checked through the package fact host against the same
// modules checked as one entry on disk. The package commands: `fetch` from
// a local registry of 50 packages of 200 files (20 MB), copied and hashed,
// and `add` to a manifest of 10,000 lines.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fcntl.h>

#include "quarn_driver/fact_host.h"
#include "quarn_cli/package_commands.h"
#include "quarn_driver/package_fact_host.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/replay_bindings.h"
#include "quarn_kernel/drive.h"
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

// A fresh directory /tmp/quarn-{name}-bench-XXXXXX; without one there is
// nothing to measure.
fs::path bench_directory(const std::string& name) {
  std::string tmpl = "/tmp/quarn-" + name + "-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

// 5,000 files, most of them sources, spread over nested directories, with
// sizes drawn so that the total is about 100 MB; plus ignored files and a
// skipped directory, which the walk must pass over.
Tree& package_tree() {
  static Tree tree = [] {
    Tree t;
    t.root = bench_directory("package");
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

// ---- A package with dependencies and an extern module.

constexpr int kModulesPerPackage = 150;
constexpr int kFixtureRows = 50'000;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One module of package `p`: a few declarations that the checker types.
std::string module_text(const std::string& p, int i) {
  std::string n = std::to_string(i);
  return "export let " + p + "v" + n + " = " + n + "\n" + "export function " + p + "f" + n +
         "(x: int, s: string) -> string {\n  let y = x * " + n + " + 1\n  if y > 10 { \"{s}{y}\" } else { s }\n}\n" +
         "export record " + p + "R" + n + " { a: int, b: string }\n";
}

struct BigPackage {
  Tree tree;
  uint64_t fixture_bytes = 0;
  std::optional<quarn::driver::PackageTarget> target;
  fs::path flat;  // the same modules as one physical tree
};

// pkg/ (the root), dep0..dep2/ beside it, and flat/ holding every module at
// the logical path the package gives it.
BigPackage& big_package() {
  static BigPackage big = [] {
    BigPackage b;
    b.tree.root = bench_directory("package-check");
    const fs::path pkg = b.tree.root / "pkg";
    b.flat = b.tree.root / "flat";
    std::string main;
    std::string deps;
    for (int k = 0; k < 3; ++k) {
      const std::string name = "dep" + std::to_string(k);
      const fs::path dir = b.tree.root / name;
      write_file(dir / "quarn.toml", "[package]\nname = \"" + name +
                                         "\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"lib.qrn\"\n");
      write_file(dir / "lib.qrn", "export let ready = true\n");
      write_file(b.flat / (name + ".qrn"), "export let ready = true\n");
      for (int i = 0; i < kModulesPerPackage; ++i) {
        const std::string p = "d" + std::to_string(k) + "m";
        const std::string rel = "mods/" + p + std::to_string(i) + ".qrn";
        write_file(dir / rel, module_text(p, i));
        write_file(b.flat / name / rel, module_text(p, i));
        main += "import " + name + ".mods." + p + std::to_string(i) + "\n";
      }
      auto hash = quarn::package::package_content_hash(dir);
      deps += name + " = { path = \"../" + name + "\", hash = \"" + (hash ? hash.value() : std::string()) + "\" }\n";
    }
    for (int i = 0; i < kModulesPerPackage; ++i) {
      const std::string rel = "mods/r" + std::to_string(i) + ".qrn";
      write_file(pkg / rel, module_text("r", i));
      write_file(b.flat / rel, module_text("r", i));
      main += "import mods.r" + std::to_string(i) + "\n";
    }
    main += "import ext.data\nlet total = r1.rv1 + d0m2.d0mv2 + data.get(\"k1\")\nprint(\"{total}\")\n";
    write_file(pkg / "main.qrn", main);
    write_file(b.flat / "main.qrn", main);
    std::string fixture;
    for (int i = 0; i < kFixtureRows; ++i)
      fixture += "{\"module\":\"ext.data\",\"function\":\"get\",\"args\":[{\"$\":\"string\",\"value\":\"k" +
                 std::to_string(i) + "-" + std::string(100, 'x') + "\"}],\"result\":{\"$\":\"int\",\"value\":\"" +
                 std::to_string(i) + "\"}}\n";
    b.fixture_bytes = fixture.size();
    write_file(pkg / "fixtures/data.jsonl", fixture);
    write_file(pkg / "quarn.toml",
               "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
               "[dependencies]\n" + deps +
               "\n[extern.ext.data]\n"
               "hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
               "abi_hash = \"sha256:0000000000000000000000000000000000000000000000000000000000000000\"\n"
               "functions = [{ name = \"get\", params = [\"string\"], result = \"int\" }]\n"
               "replay = { fixture = \"fixtures/data.jsonl\" }\nsandbox = { kind = \"replay\" }\n");
    b.target = quarn::driver::load_package_target(pkg.string(), std::nullopt, false, false);
    if (b.target) {
      write_file(b.flat / "ext/data.qrn",
                 quarn::driver::extern_source("ext.data", b.target->externs.at("ext.data").functions));
    }
    return b;
  }();
  return big;
}

void BM_ReplayFixtureLoad(benchmark::State& state) {
  BigPackage& b = big_package();
  if (!b.target) return state.SkipWithError("the package did not load");
  for (auto _ : state) {
    quarn::driver::ExternReplayBindings loaded = quarn::driver::load_extern_replay_bindings(b.target->root, b.target->externs);
    if (!loaded.errors.empty()) state.SkipWithError(loaded.errors.begin()->second.c_str());
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.fixture_bytes));
  state.counters["rows"] = kFixtureRows;
}
BENCHMARK(BM_ReplayFixtureLoad)->Unit(benchmark::kMillisecond);

// Whether the kernel finished the check with no diagnostic at all.
bool clean(const quarn::kernel::KernelExecution& done) {
  const auto* completed = std::get_if<quarn::kernel::Completed>(&done.outcome);
  return completed && completed->unit->checked && completed->unit->resolve.diagnostics.empty() &&
         completed->unit->checked->diagnostics.empty();
}

// Both roads in one run: each iteration checks the package through its fact
// host and the flat tree through the physical one; `ratio` is the package's
// time over the entry's.
void BM_PackageCheckAgainstEntry(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BigPackage& b = big_package();
  if (!b.target) return state.SkipWithError("the package did not load");
  Clock::duration package_time{}, entry_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      quarn::driver::PackageFactHost host(*b.target);
      auto done = quarn::kernel::drive_checked(
          host, quarn::kernel::KernelRequest::checked(b.target->entry, std::string_view(""),
                                                      quarn::syntax::LangVersion::V5_11,
                                                      quarn::driver::package_kernel_facts(*b.target)));
      if (!clean(done)) state.SkipWithError("the package check was not clean");
    }
    auto t1 = Clock::now();
    {
      quarn::driver::PhysicalFactHost host(b.flat.string());
      auto done = quarn::kernel::drive_checked(
          host, quarn::kernel::KernelRequest::checked("main.qrn", std::nullopt, quarn::syntax::LangVersion::V5_11, {}));
      if (!clean(done)) state.SkipWithError("the entry check was not clean");
    }
    auto t2 = Clock::now();
    package_time += t1 - t0;
    entry_time += t2 - t1;
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["package_ms"] = std::chrono::duration<double, std::milli>(package_time).count() / iters;
  state.counters["entry_ms"] = std::chrono::duration<double, std::milli>(entry_time).count() / iters;
  state.counters["ratio"] = std::chrono::duration<double>(package_time).count() /
                            std::chrono::duration<double>(entry_time).count();
}
BENCHMARK(BM_PackageCheckAgainstEntry)->Unit(benchmark::kMillisecond);

// ---- The package commands.

// Runs a command with its standard error (the one "quarn:" line of each
// run) sent to /dev/null.
int quietly(const std::function<int()>& command) {
  std::fflush(stderr);
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  ::close(null);
  int status = command();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return status;
}

constexpr int kRegistryPackages = 50;
constexpr int kFilesPerPackage = 200;

// A package depending on 50 registry packages of 200 files each (about
// 2 KB a file, 20 MB in all), and the registry holding them.
Tree& registry_tree() {
  static Tree tree = [] {
    Tree t;
    t.root = bench_directory("fetch");
    std::mt19937_64 rng(11);
    std::string app = "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
                      "[dependencies]\n";
    for (int p = 0; p < kRegistryPackages; ++p) {
      std::string name = "lib" + std::to_string(p);
      app += name + " = \"1.0.0\"\n";
      fs::path dir = t.root / "reg" / name / "1.0.0";
      write_file(dir / "quarn.toml", "[package]\nname = \"" + name +
                                         "\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"src/m0.qrn\"\n");
      for (int f = 0; f < kFilesPerPackage; ++f) {
        std::string text(1024 + rng() % 2048, 'x');
        for (char& c : text) c = static_cast<char>('a' + rng() % 26);
        t.bytes += text.size();
        write_file(dir / "src" / ("d" + std::to_string(f % 10)) / ("m" + std::to_string(f) + ".qrn"), text);
      }
    }
    write_file(t.root / "app" / "quarn.toml", app);
    return t;
  }();
  return tree;
}

// Bytes per second count each file once; every byte is read once, the
// copy computing the content hash that the check and the lock reuse. Each
// run after the first also removes the copies the run before made.
void BM_FetchFromRegistry(benchmark::State& state) {
  Tree& tree = registry_tree();
  const std::string root = (tree.root / "app").string();
  const std::string from = (tree.root / "reg").string();
  for (auto _ : state) {
    int status = quietly([&] { return quarn::cli::registry_package(root, std::nullopt, from, quarn::cli::RegistryMode::Fetch); });
    if (status != 0) state.SkipWithError("fetch failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}
BENCHMARK(BM_FetchFromRegistry)->Unit(benchmark::kMillisecond);

// One registry dependency added to a manifest of 10,000 lines, the manifest
// put back between runs.
void BM_AddToLargeManifest(benchmark::State& state) {
  static Tree tree = [] {
    Tree t;
    t.root = bench_directory("add");
    return t;
  }();
  std::string manifest = "[package]\nname = \"app\"\nversion = \"1.0.0\"\nlanguage = \"5.11\"\nentry = \"main.qrn\"\n\n"
                         "[dependencies]\n";
  for (int i = 0; i < 10000; ++i) manifest += "dep_" + std::to_string(i) + " = \"1.0.0\"\n";
  manifest += "\n[build]\ndeterministic = true\n";
  const std::string root = tree.root.string();
  for (auto _ : state) {
    state.PauseTiming();
    write_file(tree.root / "quarn.toml", manifest);
    state.ResumeTiming();
    int status = quietly([&] { return quarn::cli::add_package_dependency(root, std::nullopt, "added@2.0.0", std::nullopt); });
    if (status != 0) state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_AddToLargeManifest)->Unit(benchmark::kMillisecond);

void prepare() {
  package_tree();
  big_package();
  registry_tree();
}

}  // namespace

int main(int argc, char** argv) { return run_warm_benchmarks(argc, argv, prepare); }
