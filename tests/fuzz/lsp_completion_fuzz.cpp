// libFuzzer harness for the completion and signature-help scanners: the
// first two bytes place the cursor, the rest is the document. Properties: no
// crash at any cursor (past the text, inside a character); completion always
// answers something (the general list at worst); an active parameter names
// a parameter of the signature, or is 0 without parameters; every parameter
// label is a part of the signature's label.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quarn_lsp/completion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn;
  static auto* worker = new fuzzing::LargeStackWorker();
  if (size < 2) return 0;
  const size_t cursor = (size_t{data[0]} << 8 | data[1]) % (size + 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  worker->run([&] {
    if (lsp::lsp_completion(text, cursor, syntax::CURRENT).empty()) fuzzing::fail("no completion at all");
    std::optional<lsp::SignatureHelp> help = lsp::lsp_signature_help(text, cursor, syntax::CURRENT);
    if (!help) return;
    const auto& params = help->signature.parameters;
    if (params.empty() ? help->active_parameter != 0 : help->active_parameter >= params.size())
      fuzzing::fail("the active parameter names no parameter");
    for (const std::string& p : params)
      if (help->signature.label.find(p) == std::string::npos) fuzzing::fail("a parameter label outside the label");
  });
  return 0;
}
