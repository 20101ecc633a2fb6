// libFuzzer harness for both quarn.lock readers. Properties: no crash on any
// text; extern entries come back with unique modules and positive budgets.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "quarn_package/lockfile.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto packages = quarn::package::parse_lock_packages(text);
  if (packages) {
    for (const auto& p : packages.value()) check(!p.name.empty());
  }
  auto externs = quarn::package::parse_lock_externs(text);
  if (externs) {
    std::set<std::string> seen;
    for (const auto& x : externs.value()) {
      check(seen.insert(x.module).second);
      check(!x.fuel || *x.fuel > 0);
      check(!x.memory_bytes || *x.memory_bytes > 0);
    }
  }
  return 0;
}
