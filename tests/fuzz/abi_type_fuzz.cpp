// libFuzzer harness for the extern ABI type grammar. Properties: no crash and
// no deep native stack on any nesting; a type that reads has a canonical text
// without white space that reads back to the same type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_package/abi_type.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto type = quarn::package::parse_abi_type_field("[extern.a].functions[0].result", text);
  if (!type) {
    check(type.error().message.starts_with("[extern.a].functions[0].result "));
    return 0;
  }
  std::string canonical = type.value().canonical();
  check(canonical.find_first_of(" \t\r\n") == std::string::npos);
  auto back = quarn::package::parse_abi_type_field("x", canonical);
  check(back && back.value() == type.value() && back.value().canonical() == canonical);
  return 0;
}
