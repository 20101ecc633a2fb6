// libFuzzer harness for the fixture-manifest reader. Properties: no crash on
// any text; a manifest read whole has one fixture per "[[fixture]]" line,
// and an error names the manifest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corpus-extract/manifests.h"
#include "corpus-extract/text.h"
#include "fuzz_support.h"
#include "quarn_diag/utf8.h"

using quarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses text that is not UTF-8 before parsing.
  if (!quarn::diag::is_valid_utf8(text)) return 0;
  auto read = quarn::corpus::parse_v52_manifest("m.toml", text);
  if (auto* err = std::get_if<quarn::corpus::IoError>(&read)) {
    check(err->message.starts_with("m.toml: "), "an error names the manifest");
    return 0;
  }
  size_t headers = 0;
  for (std::string_view line : quarn::corpus::split_lines(text))
    if (quarn::corpus::trim(line) == "[[fixture]]") ++headers;
  check(std::get<quarn::corpus::V52Manifest>(read).fixtures.size() == headers, "one fixture per header");
  return 0;
}
