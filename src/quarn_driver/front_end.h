// The code-generation front end every Rust-producing command runs:
// resolution, the checking gate unless `--unchecked`, lowering, then Rust
// emission; for an entry file or for a package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_build/crate_writer.h"
#include "quarn_build/native_report.h"
#include "quarn_check/unit.h"
#include "quarn_emit/emit.h"
#include "quarn_hir/lowered.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::driver {

struct PackageTarget;

// What every entry of `emit` and `build` takes from the command line.
struct FrontEndFlags {
  bool unchecked = false;
  bool native = false;  // `--backend native`
  build::NativeReportSession* session = nullptr;
  // The entry module's exports are called from outside (web packages):
  // the native backend may not choose its whole-unit form, which has no
  // export entry points.
  bool exports_called = false;
};

// The generated module text, or the status after the failure was printed.
using FrontEnd = std::variant<std::string, int>;

// The front end over an entry file; `command` names the command in the
// message that refuses line 5.1 and in the report's capture.
FrontEnd resolve_and_lower(std::string_view entry, const std::optional<std::string>& root,
                           syntax::LangVersion language, std::string_view command, const FrontEndFlags& flags,
                           std::string_view target_label);

// The same over a loaded package: its provider, entry and language line.
FrontEnd resolve_and_lower_package_with_report(const PackageTarget& package, const FrontEndFlags& flags,
                                               std::string_view command, std::string_view target_label);

// What the service front end hands the HTTP-service build: the module text
// and the entry module's export surface, where its `handle` is checked.
struct ServiceLowered {
  std::string module_text;
  check::ModuleExports exports;
};
using ServiceFrontEnd = std::variant<ServiceLowered, int>;

// The front end of `build --target http-service`: the package resolved,
// always checked, and emitted with the boxed backend (a handler's deadline
// needs the checkpoints of its loops); the entry's exports (empty when the
// checker recorded none) are kept before lowering takes the checked unit.
ServiceFrontEnd resolve_and_lower_package_for_service(const PackageTarget& package);

// The steps after the checking gate: lowering (checked, or the
// compatibility lowering when `checked` is absent), then the native backend
// when `flags` ask for it and `native_allowed`, else the boxed emitter. A
// failure has been reported; the status is then 1.
FrontEnd lower_checked_unit_with_report(const resolve::ResolveOutput& unit, syntax::LangVersion language,
                                        const FrontEndFlags& flags, std::optional<check::CheckOutput>&& checked,
                                        bool native_allowed, std::string_view capture_word,
                                        std::string_view target_label);

// What a package grants its generated program: read and write roots, the
// extern replay text and policies.
build::PackageRuntime package_runtime(const PackageTarget& package);

// The boxed emitter over a lowered unit: the module text, or the status 1
// after the failure has been reported (a QRN6001 diagnostic against `map`,
// or one `quarn:` line).
std::variant<std::string, int> emit_rust(const hir::LoweredUnit& unit, const diag::SourceMap& map);

// Lowers a resolved unit for Rust: checked with the gate's unit, or the
// compatibility lowering without one; the gate's typed form is taken over,
// not copied, the rest of the gate's output is released (`checked` is left
// empty), and no operation graph is built (the emitters read none). A
// failure has been reported; the status is then 1.
std::variant<hir::LoweredUnit, int> lower_rust_input(const resolve::ResolveOutput& unit,
                                                     std::optional<check::CheckOutput>&& checked);

// The module as the front end hands it on: the boxed emitter's pieces, the
// native backend's text, or the status after a reported failure. `quarn
// emit` writes the pieces out one by one; every other caller takes one
// string (`flat`).
using ModuleOut = std::variant<emit::ModuleText, std::string, int>;
FrontEnd flat(ModuleOut&& out);

// `resolve_and_lower` and `resolve_and_lower_package_with_report` before
// their text is made one string.
ModuleOut resolve_and_lower_text(std::string_view entry, const std::optional<std::string>& root,
                                 syntax::LangVersion language, std::string_view command, const FrontEndFlags& flags,
                                 std::string_view target_label);
ModuleOut resolve_and_lower_package_text(const PackageTarget& package, const FrontEndFlags& flags,
                                         std::string_view command, std::string_view target_label);

}  // namespace quarn::driver
