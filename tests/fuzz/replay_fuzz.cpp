// libFuzzer harness for the extern replay row reader. Properties: no crash;
// a text that reads merges into nothing twice (every row would repeat its
// key) unless it holds no row; a failed merge leaves the store unchanged;
// every message names a line or an envelope class.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_value/extern_replay.h"

namespace {

using namespace quarn::value;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool names_a_line(const std::string& m) {
  return m.rfind("extern replay line ", 0) == 0 || m.rfind("ABI_", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = ExternReplayStore::parse_jsonl(text);
  if (!store) {
    check(names_a_line(store.error()));
    return 0;
  }
  size_t rows = store->row_count();
  auto again = store->merge_jsonl(text);
  check(static_cast<bool>(again) == (rows == 0));
  if (!again) check(names_a_line(again.error()));
  check(store->row_count() == rows);
  return 0;
}
