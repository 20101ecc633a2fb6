// libFuzzer harness for lowering. The input is one mode byte, then a unit
// as fuzz_unit.h reads it. Mode 'f' points the entry module at a file id
// the source map lacks, 's' stretches its first statement past the end of
// its text; any other byte leaves the resolve output as resolution made it.
// Properties: the compatibility lowering and, when the unit checks, the
// checked lowering never crash; a consistent resolve output never gives an
// internal error (nor a rejection of a clean unit), and a missing file
// always does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_unit.h"
#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_lower/lower.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace {

using namespace quarn;
constexpr auto expect = fuzzing::check;

bool internal(const lower::Lowered& lowered) {
  const auto* error = std::get_if<lower::LowerError>(&lowered);
  return error && std::holds_alternative<lower::InternalError>(*error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  if (size == 0) return 0;
  const char mode = static_cast<char>(data[0]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  worker->run([&] {
    resolve::InMemoryProvider provider;
    const std::string entry = fuzzing::add_unit_files(provider, input, 8);
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, entry, std::nullopt, syntax::CURRENT);
    bool spoiled = false;
    if (!unit.modules.empty()) {
      resolve::ResolvedModule& first = unit.modules.back();
      if (mode == 'f') {
        first.file = diag::FileId{static_cast<uint32_t>(unit.source_map.size() + 7)};
        spoiled = true;
      } else if (mode == 's' && !first.program->items.empty()) {
        // A module's tree is shared once resolved: the spoiled one is a copy.
        syntax::Program tree = *first.program;
        tree.items[0].span.hi = UINT32_MAX - 1;
        first.program = std::move(tree);
        spoiled = true;
      }
    }
    lower::Lowered compat = lower::lower_resolved_compat(unit);
    // Texts that are not UTF-8 never reach lowering (every reader of source
    // files refuses them); on them lowering only has to fail cleanly.
    if (!spoiled && diag::is_valid_utf8(input)) expect(!internal(compat), "a consistent unit gave an internal error");
    if (mode == 'f' && spoiled) expect(internal(compat), "a missing file went unnoticed");
    if (diag::has_errors(unit.diagnostics) || spoiled) return;
    check::CheckOutput checked = check::check_unit(unit, syntax::CURRENT, true);
    if (diag::has_errors(checked.diagnostics)) return;
    lower::Lowered lowered = lower::lower_checked(unit, checked);
    expect(!internal(lowered), "a consistent checked unit gave an internal error");
    if (const auto* error = std::get_if<lower::LowerError>(&lowered))
      expect(!std::holds_alternative<lower::Rejected>(*error), "a clean unit was rejected");
  });
  return 0;
}
