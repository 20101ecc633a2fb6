// libFuzzer harness for the unit checker over parsed modules, untyped and
// typed, on two language lines. The input is a unit: parts separated by NUL
// bytes, each a module-name line and the text below it; the first part is
// the entry and a name starting with `extern ` makes an extern module.
// Properties: no crash, whatever the modules import (cycles and
// self-imports included); every diagnostic is the checker's (or the shared
// guard codes'), well formed and inside its module's text; the typed form is
// given exactly when no diagnostic is an error, its nodes are sorted without
// two of one key, and every node names a stored semantic type. The same
// modules resolved as files `{name}.qrn` are held against the three usage
// profiles: every finding is a QRN5801 error naming its rule inside its
// module's text, the syntax findings come sorted, and no row survives the
// removal of duplicates twice.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_profile/profile_check.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace {

using namespace quarn;
using fuzzing::fail;
using fuzzing::split;

void check_typed(const hir::TypedUnit& unit) {
  for (size_t i = 0; i < unit.nodes.size(); ++i) {
    const hir::TypedNode& n = unit.nodes[i];
    if (static_cast<uint32_t>(n.semantic_type) >= unit.types.size()) fail("a node names no stored type");
    if (n.module >= unit.module_names.size()) fail("a node names no module");
    if (i == 0) continue;
    const hir::TypedNode& p = unit.nodes[i - 1];
    auto key = [&](const hir::TypedNode& x) {
      return std::tuple(unit.module_of(x), x.span.file.value, x.span.lo, x.span.hi, static_cast<int>(x.kind));
    };
    if (!(key(p) < key(n))) fail("typed nodes out of order or repeated");
  }
}

void check_profile_rows(const std::vector<profile::ProfileDiagnostic>& rows, const diag::SourceMap& map,
                        bool sorted) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const diag::Diagnostic d = rows[i].diagnostic();
    if (d.code.as_str() != "QRN5801" || d.severity != diag::Severity::Error || !rows[i].rule())
      fail("a profile finding that is no QRN5801 error with a rule");
    const diag::Span s = d.primary.span;
    if (s.file.value >= map.size() || s.lo > s.hi || s.hi > map.file(s.file).src().size())
      fail("a profile finding outside its text");
    if (!sorted || i == 0) continue;
    const diag::Span p = rows[i - 1].span();
    if (std::tuple(s.file.value, s.lo, s.hi) < std::tuple(p.file.value, p.lo, p.hi)) fail("profile findings unsorted");
  }
}

// The modules as files of one unit, resolved at the current line and held
// against every profile.
void run_profiles(const std::vector<std::string>& names, const std::vector<std::string_view>& texts) {
  resolve::InMemoryProvider provider;
  for (size_t i = 0; i < names.size(); ++i) provider.add_file(names[i] + ".qrn", std::string(texts[i]));
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, names[0] + ".qrn", std::nullopt, syntax::CURRENT);
  std::optional<check::CheckOutput> checked;
  if (!diag::has_errors(unit.diagnostics))
    checked = check::check_unit(unit, syntax::CURRENT, true);
  for (auto profile : {profile::CheckProfile::AgentPack, profile::CheckProfile::TestProfile, profile::CheckProfile::Bootstrap}) {
    std::vector<profile::ProfileDiagnostic> rows = profile::collect(unit, profile);
    check_profile_rows(rows, unit.source_map, true);
    std::vector<profile::ProfileDiagnostic> typed =
        profile::collect_typed(profile, checked && checked->typed ? &*checked->typed : nullptr);
    check_profile_rows(typed, unit.source_map, true);
    rows.insert(rows.end(), typed.begin(), typed.end());
    profile::remove_duplicates(rows);
    const size_t kept = rows.size();
    profile::remove_duplicates(rows);
    if (rows.size() != kept) fail("duplicate profile rows left behind");
  }
}

void run(std::string_view input) {
  const std::vector<std::string_view> parts = split(input, '\0');
  std::vector<std::string> names;
  std::vector<std::string_view> texts;
  std::vector<bool> externs;
  for (size_t i = 0; i < parts.size() && i < 8; ++i) {
    size_t nl = parts[i].find('\n');
    std::string name(parts[i].substr(0, nl));
    bool ext = name.starts_with("extern ");
    if (ext) name = name.substr(7);
    if (name.empty()) name = "m" + std::to_string(i);
    names.push_back(std::move(name));
    externs.push_back(ext);
    texts.push_back(nl == std::string_view::npos ? std::string_view() : parts[i].substr(nl + 1));
  }
  if (!names.empty()) run_profiles(names, texts);
  for (auto version : {syntax::LangVersion::V5_3, syntax::LangVersion::V5_10}) {
    std::vector<std::unique_ptr<syntax::Program>> programs;
    std::vector<check::UnitModule> modules;
    for (size_t i = 0; i < names.size(); ++i) {
      auto parsed = parser::parse_with_options(diag::FileId{static_cast<uint32_t>(i)}, texts[i], version);
      programs.push_back(std::make_unique<syntax::Program>(std::move(parsed.program)));
      std::optional<std::string> replay;
      if (externs[i] && texts[i].find("replay") != std::string_view::npos) replay = "bad binding";
      modules.push_back(check::UnitModule{names[i], replay, texts[i], programs.back().get(), i == 0, externs[i]});
    }
    check::link_imports_by_name(modules);
    for (bool typed : {false, true}) {
      check::CheckOutput out = check::check_unit_with_version(modules, version, typed);
      for (const diag::Diagnostic& d : out.diagnostics) {
        if (!d.code.is_well_formed() || !d.code.as_str().starts_with("QRN")) fail("a malformed code");
        uint32_t file = d.primary.span.file.value;
        if (file >= texts.size()) fail("a diagnostic in no module");
        if (d.primary.span.lo > d.primary.span.hi || d.primary.span.hi > texts[file].size())
          fail("a span outside the text");
      }
      if (!typed) {
        if (out.typed || !out.nodes.empty()) fail("typed facts from the untyped pass");
        continue;
      }
      if (out.typed.has_value() == diag::has_errors(out.diagnostics)) fail("typed form given or withheld wrongly");
      if (out.typed) check_typed(*out.typed);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  worker->run([&] { run(input); });
  return 0;
}
