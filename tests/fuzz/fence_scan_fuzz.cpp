// libFuzzer harness for the fence scanner, the classification and the
// manifest writer. Properties: no crash on any text; indices rise from 1;
// every body is a piece of the text with CR LF read as LF.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "corpus-extract/extract.h"
#include "fuzz_support.h"
#include "quarn_diag/utf8.h"

using quarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quarn::diag::is_valid_utf8(text)) return 0;
  std::string lf = quarn::corpus::normalize(text);
  std::map<std::string, std::string> files;
  std::vector<quarn::corpus::Row> rows;
  uint64_t last = 0;
  for (quarn::corpus::Fence& fence : quarn::corpus::scan_fences("doc.md", text)) {
    check(fence.index > last, "indices rise");
    last = fence.index;
    check(lf.find(fence.body) != std::string::npos, "a body is a piece of the text");
    std::optional<std::string> file;
    if (fence.language == "quarn") file = quarn::corpus::spec_file(fence.index);
    rows.push_back(quarn::corpus::make_row(std::move(fence), {quarn::corpus::SourceKind::Spec, {}}, file, files));
  }
  std::string manifest = quarn::corpus::manifest("corpus/v5.1/spec", std::nullopt, rows);
  check(!manifest.empty() && manifest.back() == '\n', "the manifest ends with a line feed");
  return 0;
}
