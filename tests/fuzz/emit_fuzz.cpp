// libFuzzer harness for Rust emission. The input is a unit as fuzz_unit.h
// reads it. Properties: the unit lowered without checking always emits to
// module text, an emitter error or a construct not built yet; an internal
// error only when the unit did not resolve cleanly (unchecked input the
// lowering does not vouch for); a unit that checks never gives an internal
// error; and emitting the same unit twice gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "fuzz_unit.h"
#include "quarn_check/resolved_input.h"
#include "quarn_diag/utf8.h"
#include "quarn_emit/emit.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace {

using namespace quarn;
constexpr auto expect = fuzzing::check;

bool internal(const emit::Emitted& e) {
  const auto* failure = std::get_if<emit::Failure>(&e);
  return failure && std::holds_alternative<emit::InternalError>(*failure);
}

void emit_twice(const lower::Lowered& lowered, bool vouched) {
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return;
  emit::Emitted first = emit::emit_module(*unit);
  if (vouched) expect(!internal(first), "a consistent unit gave an internal error");
  expect(first == emit::emit_module(*unit), "two emissions of one unit differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!diag::is_valid_utf8(input)) return 0;  // every reader of source files refuses such text
  worker->run([&] {
    resolve::InMemoryProvider provider;
    const std::string entry = fuzzing::add_unit_files(provider, input, 4);
    resolve::ResolveOutput unit = resolve::resolve_with_version(provider, entry, std::nullopt, syntax::CURRENT);
    const bool clean = !diag::has_errors(unit.diagnostics);
    emit_twice(lower::lower_resolved_compat(unit), clean);
    if (!clean) return;
    check::CheckOutput checked = check::check_unit(unit, syntax::CURRENT, true);
    if (diag::has_errors(checked.diagnostics)) return;
    emit_twice(lower::lower_checked(unit, checked), true);
  });
  return 0;
}
