// The web front end over a resolved unit, an entry file or a package.
#include "quarn_driver/web_front_end.h"

#include <algorithm>

#include "quarn_driver/check_gate.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_target.h"
#include "quarn_driver/run_support.h"

namespace quarn::driver {

// Turns a resolved unit into the emitted text and export tables a web build needs, or into an
// integer exit status when a step fails. Both resolving entry points, one for an entry file and
// one for a package, end in this function. It checks the unit, reads everything it needs from the
// check result, then hands that result to lowering. A failure at any step returns at once, so a
// caller must test which alternative the variant holds.
WebFrontEnd lower_web_resolved_unit(resolve::ResolveOutput& unit, syntax::LangVersion language,
                                    const FrontEndFlags& flags, std::string_view entry, bool native_allowed,
                                    std::string_view target_label) {
  std::optional<check::CheckOutput> checked = checked_unit(unit, entry, false, language);
  if (!checked) return 1;
  build::WebLowered lowered;
  auto module = std::find_if(unit.modules.begin(), unit.modules.end(),
                             [](const resolve::ResolvedModule& m) { return m.is_entry; });
  std::string entry_module = module == unit.modules.end() ? std::string() : module->name;
  // An entry module without a row in the exports leaves `entry_exports` as default-constructed,
  // and the build goes on.
  if (auto it = checked->exports.find(entry_module); it != checked->exports.end()) lowered.entry_exports = it->second;
  if (std::string refusal = build::web_byte_buffer_refusal(lowered.entry_exports); !refusal.empty()) {
    report_error(refusal);
    return 1;
  }
  // Must come before the lowering call, which moves `checked` away.
  lowered.declarations = build::collect_web_declarations(checked->exports, entry_module);
  FrontEndFlags web = flags;
  web.exports_called = true;
  FrontEnd text = lower_checked_unit_with_report(unit, language, web, std::move(checked), native_allowed, "build",
                                                 target_label);
  // The lowering's own status is passed on unchanged, so it need not be the 1 returned above.
  if (const int* status = std::get_if<int>(&text)) return *status;
  lowered.emitted = std::move(std::get<std::string>(text));
  return lowered;
}

WebFrontEnd resolve_and_lower_for_web(std::string_view entry, const std::optional<std::string>& root,
                                      syntax::LangVersion language, const FrontEndFlags& flags,
                                      std::string_view target_label) {
  std::optional<resolve::ResolveOutput> unit = resolve_entry(entry, root, language, false);
  if (!unit) return 1;
  // Only the name used for reporting gets forward slashes; resolution above took the path as
  // given.
  return lower_web_resolved_unit(*unit, language, flags, forward_slashes(entry), true, target_label);
}

WebFrontEnd resolve_and_lower_package_for_web_with_report(const PackageTarget& package, const FrontEndFlags& flags,
                                                          std::string_view target_label) {
  std::optional<resolve::ResolveOutput> unit = resolve_package(package, false);
  if (!unit) return 1;
  // A single extern module is enough: one among ten makes `native_allowed` false for the whole
  // unit.
  const bool has_extern = std::any_of(unit->modules.begin(), unit->modules.end(),
                                      [](const resolve::ResolvedModule& m) { return m.is_extern; });
  return lower_web_resolved_unit(*unit, package.language, flags, package.entry, !has_extern, target_label);
}

}  // namespace quarn::driver
