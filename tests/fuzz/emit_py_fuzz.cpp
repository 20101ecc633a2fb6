// libFuzzer harness for Python emission. The input is a unit as fuzz_unit.h
// reads it. Properties: the resolved unit, checked or not, always emits to a
// program text or an emitter error (a decline, a malformed literal, a
// construct of a later build), never anything else; the same unit emits
// twice alike; and a text that comes back nests its brackets no deeper than
// CPython reads, outside string literals and comments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "fuzz_unit.h"
#include "quarn_check/resolved_input.h"
#include "quarn_diag/utf8.h"
#include "quarn_emit_py/emit_py.h"
#include "quarn_emit_py/text.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace {

using namespace quarn;
constexpr auto expect = fuzzing::check;

// The deepest bracket nesting of Python text, string literals (double-quoted,
// with backslash escapes) and comments skipped.
int bracket_depth(std::string_view text) {
  int depth = 0, most = 0;
  bool in_string = false, in_comment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_comment) {
      in_comment = c != '\n';
    } else if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '#') {
      in_comment = true;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '(' || c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    }
  }
  expect(depth == 0 && !in_string, "the program's brackets or strings are not closed");
  return most;
}

void emit_twice(const resolve::ResolveOutput& unit, const emit_py::CheckedAliases* aliases) {
  emit_py::Emitted first = emit_py::emit_module_with_checked_aliases_and_extern_replay_and_policies(
      unit, aliases, std::nullopt, {});
  expect(first == emit_py::emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, aliases,
                                                                                         std::nullopt, {}),
         "two emissions of one unit differ");
  if (const auto* text = std::get_if<std::string>(&first)) {
    expect(diag::is_valid_utf8(*text), "the program is not UTF-8");
    expect(bracket_depth(*text) <= emit_py::kMaxPythonBrackets, "the program nests deeper than CPython reads");
  }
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
    if (diag::has_errors(unit.diagnostics)) return;
    emit_twice(unit, nullptr);
    check::CheckOutput checked = check::check_unit(unit, syntax::CURRENT, false);
    if (diag::has_errors(checked.diagnostics)) return;
    emit_twice(unit, &checked.aliases);
  });
  return 0;
}
