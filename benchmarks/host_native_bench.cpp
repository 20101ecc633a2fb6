// The native host's costs that generated programs repeat through the carried
// Rust host (benchmarks/rust_host runs this program beside its own): one
// measurement per run, its best time of three in milliseconds on standard
// output.
//
// usage: host_native_bench print FILE | read FILE | list DIR
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "quarn_host_native/native_host.h"

namespace {

using quarn::host_native::NativeHost;
using quarn::host_native::StdFds;

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// 10^6 short lines into `path`, the host dropped (and so flushed) inside the
// timing.
double print_lines(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  auto start = std::chrono::steady_clock::now();
  {
    NativeHost host(StdFds{0, fd, 2});
    for (int i = 0; i < 1000000; ++i) host.print("hello, world");
  }
  double ms = millis_since(start);
  ::close(fd);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: host_native_bench print FILE | read FILE | list DIR\n", stderr);
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    double ms = -1;
    if (mode == "print") {
      ms = print_lines(path);
    } else if (mode == "read") {
      NativeHost host;
      auto start = std::chrono::steady_clock::now();
      auto bytes = host.read_bytes(path);
      ms = bytes ? millis_since(start) : -1;
    } else if (mode == "list") {
      NativeHost host;
      auto start = std::chrono::steady_clock::now();
      auto entries = host.list_dir(path);
      ms = entries ? millis_since(start) : -1;
    }
    if (ms < 0) {
      std::fprintf(stderr, "host_native_bench: %s %s failed\n", mode.c_str(), path.c_str());
      return 1;
    }
    best = std::min(best, ms);
  }
  std::printf("%.2f\n", best);
  return 0;
}
