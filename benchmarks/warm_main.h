// The main of the throughput benchmarks. By default glibc hands large freed
// blocks back to the kernel, so every iteration would fault its data's pages
// in afresh and the figures would measure page faults more than the code;
// this main keeps freed memory in the process. Pass --cold to keep the
// allocator's default.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

// Runs the registered benchmarks; `prepare` builds shared inputs first, so
// that no benchmark's first iteration pays for them.
inline int run_warm_benchmarks(int argc, char** argv, void (*prepare)() = nullptr) {
  bool cold = false;
  for (int i = 1; i < argc; ++i) cold = cold || std::string_view(argv[i]) == "--cold";
#if defined(__GLIBC__)
  if (!cold) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
#endif
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (std::string_view(argv[i]) != "--cold") args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (prepare) prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
