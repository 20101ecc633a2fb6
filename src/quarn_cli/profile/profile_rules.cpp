// The profile vocabulary as tables, and how a finding is built from its row.
#include "quarn_cli/profile/profile_rules.h"

#include <algorithm>
#include <iterator>

#include "quarn_cli/codes.h"

namespace quarn::cli::profile {

namespace {

// Turns a finding's table row into the diagnostic that a profile check reports, and answers word
// lookups against three fixed lists. The four tables come from one definitions file, included once
// per table with only that table's macro defined here. `finding` looks up its row, fills in the
// message, picks label and note by the row's shape and lets `shaped` assemble the result; `policy`
// takes the same last step with a rule and message from its caller.
constexpr FindingInfo kFindings[] = {
#define QUARN_PROFILE_FINDING(Name, profile, rule_id, shape, message) \
  FindingInfo{#Name, CheckProfile::profile, rule_id, FindingShape::shape, message},
#include "quarn_cli/profile/profile_rules.def"
#undef QUARN_PROFILE_FINDING
};

constexpr std::string_view kDeniedModules[] = {
#define QUARN_PROFILE_DENIED_MODULE(path) path,
#include "quarn_cli/profile/profile_rules.def"
#undef QUARN_PROFILE_DENIED_MODULE
};

constexpr std::string_view kHostNamespaces[] = {
#define QUARN_PROFILE_HOST_NAMESPACE(name) name,
#include "quarn_cli/profile/profile_rules.def"
#undef QUARN_PROFILE_HOST_NAMESPACE
};

constexpr std::string_view kTestMembers[] = {
#define QUARN_PROFILE_TEST_MEMBER(name) name,
#include "quarn_cli/profile/profile_rules.def"
#undef QUARN_PROFILE_TEST_MEMBER
};

// Compares whole words, case included: a listed path does not cover longer paths that begin with
// it.
template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string_view shape_label(FindingShape shape) {
  switch (shape) {
    case FindingShape::Policy: return "Bootstrap Profile package boundary";
    case FindingShape::BootstrapSyntax: return "not in the deterministic compiler-kernel inventory";
    // Empty because `finding` uses its caller's label for this shape.
    case FindingShape::TestFramework: return {};
    case FindingShape::Composition: return "profile-disallowed `>>`";
    case FindingShape::Assert: return "test-only function reference";
  }
  // Reached only by a value outside the enumeration; leaving out a default case lets compilers
  // warn about an unhandled shape.
  return {};
}

std::string_view shape_note(FindingShape shape) {
  switch (shape) {
    case FindingShape::Policy: return {};
    case FindingShape::BootstrapSyntax:
      return "move this effect to the Rust host shell or use a deterministic admitted value/library leaf";
    case FindingShape::TestFramework:
      return "the executable test-profile grants only the canonical free `assert(...)` function";
    case FindingShape::Composition:
      return "use an explicit lambda, or a pipeline only when it preserves the intended semantics";
    case FindingShape::Assert:
      return "use `--profile test-profile` only for test code, or express the failure with canonical Result/control "
             "flow";
  }
  return {};
}

// The label and notes are copied, but the rule is stored in the row as a view. Its text must
// outlive the row, which holds for the table's string literals and is up to the caller of
// `policy`.
ProfileDiagnostic shaped(std::string_view rule, std::string message, diag::Span span, std::string_view label,
                         std::string_view second_note) {
  diag::Diagnostic d = diag::Diagnostic::error(codes::PROFILE_DISALLOWED_FORM, std::move(message),
                                               diag::Label{span, std::string(label)});
  d.notes.push_back("profile rule: " + std::string(rule));
  if (!second_note.empty()) d.notes.emplace_back(second_note);
  return ProfileDiagnostic{std::move(d), rule};
}

}  // namespace

std::string_view profile_name(CheckProfile p) {
  switch (p) {
    case CheckProfile::AgentPack: return "agent-pack";
    case CheckProfile::TestProfile: return "test-profile";
    case CheckProfile::Bootstrap: return "bootstrap";
  }
  return {};
}

// The enumerator's value is the index, with no bounds check, so `Finding` has to list its values
// in the order of the table rows.
const FindingInfo& info(Finding f) { return kFindings[static_cast<size_t>(f)]; }
std::span<const FindingInfo> all_findings() { return kFindings; }

ProfileDiagnostic ProfileDiagnostic::policy(std::string_view rule, std::string message, diag::Span span) {
  return shaped(rule, std::move(message), span, shape_label(FindingShape::Policy), {});
}

ProfileDiagnostic finding(Finding f, diag::Span span, std::string_view inserted, std::string_view label) {
  const FindingInfo& row = info(f);
  std::string message(row.message);
  // Only the first `{}` is replaced: "no {} here" with "x" becomes "no x here". Without a
  // placeholder `inserted` is dropped.
  if (size_t at = message.find("{}"); at != std::string::npos) message.replace(at, 2, inserted);
  return shaped(row.rule, std::move(message), span,
                row.shape == FindingShape::TestFramework ? label : shape_label(row.shape), shape_note(row.shape));
}

bool bootstrap_denied_module(std::string_view dotted_path) { return listed(kDeniedModules, dotted_path); }
bool is_host_namespace(std::string_view name) { return listed(kHostNamespaces, name); }
bool is_test_framework_member(std::string_view name) { return listed(kTestMembers, name); }

std::string_view text(std::string_view source, diag::Span span) {
  // Guards `substr`, which throws when the start lies past the end. In a 10-byte source, 4 to 7
  // gives three bytes and 8 to 11 gives an empty view. The result borrows from `source`.
  if (span.lo > span.hi || span.hi > source.size()) return {};
  return source.substr(span.lo, span.hi - span.lo);
}

}  // namespace quarn::cli::profile
