// libFuzzer harness for observation bundles. The input is cut into members
// at every NUL byte; a member's path runs to its first line feed and the rest
// are its bytes, with the schema the path names. Properties: validation never
// crashes and refuses with a message; a bundle it accepts compares
// equal with itself at every bundle layer; the stable-id reader never crashes
// on the two halves of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_kernel/observation_compare.h"
#include "quarn_kernel/observation_schema.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::kernel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ObservationBundle bundle;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    size_t lf = piece.find('\n');
    std::string_view path = piece.substr(0, lf);
    std::string_view bytes = lf == std::string_view::npos ? std::string_view() : piece.substr(lf + 1);
    bundle.files.push_back(ObservationFile{std::string(path), std::string(schema_for_path(path)), std::string(bytes)});
    start = end + 1;
  }
  if (Check bad = bundle.validate()) {
    check(!bad->empty());
  } else {
    for (ComparisonLayer layer :
         {ComparisonLayer::Semantic, ComparisonLayer::GeneratedSource, ComparisonLayer::Provenance}) {
      auto record = compare_observations(bundle, bundle, layer);
      check(record && record.value().equal);
    }
  }
  (void)stable_row_id(input.substr(0, size / 2), input.substr(size / 2));
  return 0;
}
