// libFuzzer harness for unit resolution and the name check over the
// in-memory provider, with every diagnostic rendered both ways. The input is
// a unit: parts separated by NUL bytes, each a path line and the text below
// it; the first part is the entry, an alias part (`-> target` as its text)
// is a link. Properties: no crash, whatever the paths and texts; every
// diagnostic has a well-formed code with an explanation record and renders
// as text and as one line of JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_unit.h"
#include "quarn_diag/explain.h"
#include "quarn_diag/render.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace {

using namespace quarn;
using fuzzing::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  worker->run([&] {
    resolve::InMemoryProvider provider;
    const std::string entry = fuzzing::add_unit_files(provider, input, 16);
    // Both lines with a module system, with and without a logical root.
    for (auto version : {syntax::LangVersion::V5_2, syntax::LangVersion::V5_10}) {
      for (bool rooted : {false, true}) {
        std::optional<std::string_view> root;
        if (rooted) root = "";
        resolve::ResolveOutput out = resolve::resolve_with_version(provider, entry, root, version);
        for (const diag::Diagnostic& d : out.diagnostics) {
          check(d.code.is_well_formed(), "a malformed code");
          check(diag::explain_code(d.code.as_str()) != nullptr, "a code without an explanation record");
          std::string text = diag::render(d, out.source_map);
          check(!text.empty(), "an empty rendering");
          std::string json = diag::render_json(d, out.source_map);
          check(json.starts_with("{") && json.ends_with("}") && json.find('\n') == std::string::npos,
                "JSON rendering is not one object on one line");
        }
      }
    }
  });
  return 0;
}
