// libFuzzer harness for the canonical JSON reader. Properties: no crash; in
// both modes an accepted input re-encodes to exactly its own bytes; a refusal
// is one of the reader's messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_kernel/canonical_json.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool known_refusal(const std::string& message) {
  return message == "canonical JSON is not UTF-8" || message == "canonical JSON must not start with a BOM" ||
         message == "canonical JSON requires LF lines and one final LF" ||
         message == "canonical JSON contains an empty row" || message == "JSON bytes are not canonical" ||
         message == "canonical JSON numbers must be shortest integers" || message.starts_with("invalid JSON at line ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool rows : {false, true}) {
    auto got = quarn::kernel::validate(bytes, rows);
    if (!got) {
      check(known_refusal(got.error()));
      continue;
    }
    check(quarn::kernel::encode_jsonl(got.value()) == bytes);
    if (!rows) check(got.value().size() == 1);
  }
  return 0;
}
