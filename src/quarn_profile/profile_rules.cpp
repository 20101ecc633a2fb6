// The profile vocabulary as tables, and how a finding is built from its row.
#include "quarn_profile/profile_rules.h"

#include <algorithm>
#include <iterator>

#include "quarn_profile/codes.h"

namespace quarn::profile {

namespace {

// The Finding enum expands the same .def rows in the same order, so an enumerator's value is the
// index of its row here, and info() depends on that. Each table includes the .def with just its
// own macro defined, so the .def has to cope with the other row macros being undefined.
constexpr FindingInfo kFindings[] = {
#define QUARN_PROFILE_FINDING(Name, profile, rule_id, shape, message) \
  FindingInfo{#Name, CheckProfile::profile, rule_id, FindingShape::shape, message},
#include "quarn_profile/profile_rules.def"
#undef QUARN_PROFILE_FINDING
};

constexpr std::string_view kDeniedModules[] = {
#define QUARN_PROFILE_DENIED_MODULE(path) path,
#include "quarn_profile/profile_rules.def"
#undef QUARN_PROFILE_DENIED_MODULE
};

constexpr std::string_view kHostNamespaces[] = {
#define QUARN_PROFILE_HOST_NAMESPACE(name) name,
#include "quarn_profile/profile_rules.def"
#undef QUARN_PROFILE_HOST_NAMESPACE
};

constexpr std::string_view kTestMembers[] = {
#define QUARN_PROFILE_TEST_MEMBER(name) name,
#include "quarn_profile/profile_rules.def"
#undef QUARN_PROFILE_TEST_MEMBER
};

// Matches whole words exactly, with case: a listed module does not cover its submodules, which
// need rows of their own.
template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Empty for TestFramework because that label varies per finding; diagnostic() takes it from the
// row's label_ instead.
std::string_view shape_label(FindingShape shape) {
  switch (shape) {
    case FindingShape::Policy: return "Bootstrap Profile package boundary";
    case FindingShape::BootstrapSyntax: return "not in the deterministic compiler-kernel inventory";
    case FindingShape::TestFramework: return {};
    case FindingShape::Composition: return "profile-disallowed `>>`";
    case FindingShape::Assert: return "test-only function reference";
  }
  return {};
}

// An empty result means the diagnostic gets no note after the rule note.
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

// A message template split around its one `{}`, if it has one.
struct Template {
  std::string_view head, tail;
  bool has_slot;
};
// Splits at the first `{}` only; a later one stays in the tail as plain text. For "a {} b" the
// slot is at 2, so head is "a " and tail, from 4, is " b". Both views point into `message`, which
// must outlive them.
Template split_template(std::string_view message) {
  const size_t at = message.find("{}");
  if (at == std::string_view::npos) return {message, {}, false};
  return {message.substr(0, at), message.substr(at + 2), true};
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

// Unchecked index: `f` must be a real enumerator.
const FindingInfo& info(Finding f) { return kFindings[static_cast<size_t>(f)]; }
std::span<const FindingInfo> all_findings() { return kFindings; }

ProfileDiagnostic ProfileDiagnostic::carried(diag::Diagnostic d) {
  ProfileDiagnostic row;
  // Read before the next line moves `d` away.
  row.span_ = d.primary.span;
  row.carried_ = std::make_shared<const diag::Diagnostic>(std::move(d));
  return row;
}

diag::Code ProfileDiagnostic::code() const { return carried_ ? carried_->code : codes::PROFILE_DISALLOWED_FORM; }

diag::Severity ProfileDiagnostic::severity() const { return carried_ ? carried_->severity : diag::Severity::Error; }

diag::Span ProfileDiagnostic::span() const { return span_; }

std::optional<std::string_view> ProfileDiagnostic::rule() const {
  // A carried row leaves finding_ at its zero value, which would name the table's first row, so
  // carried_ is tested first.
  if (carried_) return std::nullopt;
  return info(finding_).rule;
}

// The pieces are views into this row or its carried diagnostic. Moving, changing or destroying the
// row can leave `inserted` dangling, so read them while it stays in place.
ProfileDiagnostic::MessageParts ProfileDiagnostic::message_parts() const {
  if (carried_) return {carried_->message, {}, {}};
  const Template t = split_template(info(finding_).message);
  return {t.head, inserted_, t.tail};
}

diag::Diagnostic ProfileDiagnostic::diagnostic() const {
  if (carried_) return *carried_;
  const FindingInfo& row = info(finding_);
  const MessageParts m = message_parts();
  std::string message;
  message.reserve(m.head.size() + m.inserted.size() + m.tail.size());
  message.append(m.head).append(m.inserted).append(m.tail);
  // The views become owned strings here, so the diagnostic can outlive the row.
  const std::string_view label = row.shape == FindingShape::TestFramework ? label_ : shape_label(row.shape);
  diag::Diagnostic d =
      diag::Diagnostic::error(codes::PROFILE_DISALLOWED_FORM, std::move(message), diag::Label{span_, std::string(label)});
  d.notes.push_back("profile rule: " + std::string(row.rule));
  if (const std::string_view second = shape_note(row.shape); !second.empty()) d.notes.emplace_back(second);
  return d;
}

// `inserted` is copied, so a caller may pass a local string, as the syntax walk does with its
// dotted path. `label` is kept as a view and must outlive every copy of the row.
ProfileDiagnostic finding(Finding f, diag::Span span, std::string_view inserted, std::string_view label) {
  ProfileDiagnostic row;
  row.span_ = span;
  row.finding_ = f;
  // A template without `{}` inserts nothing.
  if (split_template(info(f).message).has_slot) row.inserted_.assign(inserted);
  row.label_ = label;
  return row;
}

bool bootstrap_denied_module(std::string_view dotted_path) { return listed(kDeniedModules, dotted_path); }
bool is_host_namespace(std::string_view name) { return listed(kHostNamespaces, name); }
bool is_test_framework_member(std::string_view name) { return listed(kTestMembers, name); }

std::string_view text(std::string_view source, diag::Span span) {
  // Rejecting lo > hi keeps the unsigned length below from wrapping. An end equal to the source
  // size is valid: 3 to 5 of "abcde" gives "de". The span's file is not compared, so the caller
  // must pass that file's source.
  if (span.lo > span.hi || span.hi > source.size()) return {};
  return source.substr(span.lo, span.hi - span.lo);
}

// The inverse of profile_name(): a profile added to one needs the same spelling in the other.
// Matching is exact, and an empty or unknown word gives no profile.
std::optional<CheckProfile> parse_check_profile(std::string_view word) {
  if (word == "agent-pack") return CheckProfile::AgentPack;
  if (word == "test-profile") return CheckProfile::TestProfile;
  if (word == "bootstrap") return CheckProfile::Bootstrap;
  return std::nullopt;
}

}  // namespace quarn::profile
