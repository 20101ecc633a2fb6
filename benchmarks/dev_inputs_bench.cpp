// One look at a package's inputs by the development server (taken every
// 25 ms while it idles) beside a plain recursive `fstatat` walk of the same
// tree, for packages of 100 and 1,000 sources in nested directories with
// the other files a package holds (styles, assets, a build directory).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn_build/dev_inputs.h"

namespace {

namespace fs = std::filesystem;

// A package of `sources` modules under src/, in directories of 25.
fs::path make_package(int sources) {
  char tmpl[] = "/tmp/quarn-dev-inputs-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const auto write = [&](const fs::path& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  write("quarn.toml", "[package]\n");
  for (int i = 0; i < sources; ++i)
    write("src/part" + std::to_string(i / 25) + "/module_" + std::to_string(i) + ".qrn",
          "export function f() -> int { " + std::to_string(i) + " }\n");
  write("styles/app.css", "body {}\n");
  for (int i = 0; i < 20; ++i) write("assets/img/icon" + std::to_string(i) + ".png", "png");
  for (int i = 0; i < 50; ++i) write(".quarn/dev/web-app/file" + std::to_string(i), "x");
  return root;
}

// Every entry below `dir` looked at once with `fstatat`, directories entered.
size_t plain_walk(int dir) {
  size_t seen = 0;
  DIR* d = ::fdopendir(dir);
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++seen;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) seen += plain_walk(child);
    }
  }
  ::closedir(d);
  return seen;
}

void BM_InputSnapshotRefresh(benchmark::State& state) {
  const fs::path root = make_package(static_cast<int>(state.range(0)));
  quarn::build::InputSnapshot snapshot(root, {"styles/app.css", "assets"});
  for (auto _ : state) benchmark::DoNotOptimize(snapshot.refresh());
  state.counters["inputs"] = static_cast<double>(snapshot.stamps().size());
  fs::remove_all(root);
}
BENCHMARK(BM_InputSnapshotRefresh)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PlainFstatatWalk(benchmark::State& state) {
  const fs::path root = make_package(static_cast<int>(state.range(0)));
  size_t seen = 0;
  for (auto _ : state) {
    seen = plain_walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    benchmark::DoNotOptimize(seen);
  }
  state.counters["entries"] = static_cast<double>(seen);
  fs::remove_all(root);
}
BENCHMARK(BM_PlainFstatatWalk)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
