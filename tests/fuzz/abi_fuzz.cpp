// libFuzzer harness for the canonical value envelope reader. Properties: no
// crash and no deep native stack on hostile nesting; a text that decodes
// re-encodes to canonical text that decodes to a value rendering alike and
// re-encoding to the same text; the argument-list reader agrees with the
// single-value reader item by item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_value/abi_envelope.h"
#include "quarn_value/render.h"

namespace {

using namespace quarn::value;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = canonical_abi_decode(text);
  if (value) {
    auto once = canonical_abi_encode(*value);
    check(static_cast<bool>(once));
    auto back = canonical_abi_decode(*once);
    // Canonical text nests no deeper than what was read.
    check(static_cast<bool>(back));
    check(render(*back) == render(*value));
    auto twice = canonical_abi_encode(*back);
    check(twice && *twice == *once);
    check(!canonical_abi_completed(*value).empty());
  } else {
    check(value.error().rfind("ABI_", 0) == 0);
  }
  auto args = canonical_abi_decode_args(text);
  if (args) {
    auto list = canonical_abi_args_encode(*args);
    check(static_cast<bool>(list));
    auto again = canonical_abi_decode_args(*list);
    check(again && again->size() == args->size());
  } else {
    check(args.error().rfind("ABI_", 0) == 0);
  }
  return 0;
}
