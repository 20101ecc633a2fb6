// libFuzzer harness for the manifest reader. Properties: no crash and no deep
// native stack on any text; a manifest that reads keeps the invariants its
// readers promise (normalised paths, canonical ABI types that read back).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_package/manifest.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool normalised(const std::string& p) {
  return !p.empty() && p.front() != '/' && p.back() != '/' && p.find("//") == std::string::npos &&
         p.find('\\') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = quarn::package::parse_manifest_with_build_policy(text, size % 2 == 0);
  if (!m) {
    check(!m.error().message.empty());
    return 0;
  }
  const auto& v = m.value();
  check(normalised(v.package.entry));
  for (const auto& p : v.capabilities.fs_read) check(normalised(p));
  for (const auto& [name, ext] : v.externs) {
    check(!ext.functions.empty());
    check(normalised(ext.replay_fixture));
    for (const auto& f : ext.functions) {
      auto back = quarn::package::parse_abi_type_field("x", f.result.canonical());
      check(back && back.value() == f.result);
    }
  }
  return 0;
}
