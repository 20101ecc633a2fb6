// Usage profiles: restrictions of the language for a purpose (code an agent
// writes, test code, the deterministic subset the compiler kernel admits).
// A profile run holds a resolved and checked unit against one profile; every
// finding is a QRN5801 error that names the rule it breaks. This header has
// the vocabulary (profile_rules.def), the findings' shapes and the two
// passes: the walk over the syntax trees and the pass over the typed facts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_hir/semantic_type.h"
#include "quarn_profile/check_profile.h"

namespace quarn::hir {
struct TypedUnit;
}
namespace quarn::resolve {
struct ResolveOutput;
}

namespace quarn::profile {

// "agent-pack", "test-profile", "bootstrap".
std::string_view profile_name(CheckProfile p);

// How a finding reads: its primary label and the note after the rule note.
enum class FindingShape : uint8_t { Policy, BootstrapSyntax, TestFramework, Composition, Assert };

enum class Finding : uint8_t {
#define QUARN_PROFILE_FINDING(Name, profile, rule_id, shape, message) Name,
#include "quarn_profile/profile_rules.def"
#undef QUARN_PROFILE_FINDING
};

struct FindingInfo {
  std::string_view name;
  CheckProfile profile;
  std::string_view rule;
  FindingShape shape;
  std::string_view message;
};
const FindingInfo& info(Finding f);
// Every row of the table, in its order.
std::span<const FindingInfo> all_findings();

// One row of a profile run: a finding, or a diagnostic carried from
// resolution or checking (no rule). A run over a large unit can make
// hundreds of thousands of findings, so a finding keeps only its kind, its
// span and the text it inserts; its diagnostic is built when it is printed.
class ProfileDiagnostic {
 public:
  static ProfileDiagnostic carried(diag::Diagnostic d);

  diag::Code code() const;
  diag::Severity severity() const;
  diag::Span span() const;  // the primary span
  std::optional<std::string_view> rule() const;  // static text
  // The message as its pieces, to be read one after the other: a finding's
  // text before its `{}`, the inserted value, the text after.
  struct MessageParts {
    std::string_view head, inserted, tail;
  };
  MessageParts message_parts() const;
  // The whole diagnostic as it is printed: message, label and notes.
  diag::Diagnostic diagnostic() const;

 private:
  friend ProfileDiagnostic finding(Finding f, diag::Span span, std::string_view inserted, std::string_view label);
  diag::Span span_{};
  Finding finding_{};
  std::string inserted_;
  std::string_view label_;  // static text
  // Shared, so that rows copy cheaply; never changed once made.
  std::shared_ptr<const diag::Diagnostic> carried_;
};

// The finding `f` at `span`: its message with `inserted` for `{}`, the label
// and notes of its shape. A test-framework finding takes `label` (static
// text) as its label.
ProfileDiagnostic finding(Finding f, diag::Span span, std::string_view inserted = {}, std::string_view label = {});

bool bootstrap_denied_module(std::string_view dotted_path);
bool is_host_namespace(std::string_view name);
bool is_test_framework_member(std::string_view name);

// The source text of `span`, or the empty text when it is not a slice of
// `source`.
std::string_view text(std::string_view source, diag::Span span);

// Why the bootstrap profile refuses values of type `id`: FloatType,
// ResourceType or RuntimeFamilyType, the first denial among a composite's
// components in order; none for an admitted type. Answers are kept per type
// id, so one type shared by many nodes is judged once, and the walk keeps
// its own stack, so a type of any depth is judged without recursion.
class TypeDenials {
 public:
  explicit TypeDenials(const hir::SemanticTypes& types) : types_(types), memo_(types.size(), kUnknown) {}
  std::optional<Finding> of(hir::SemanticTypeId id) {
    const uint8_t m = memo_[static_cast<uint32_t>(id)];
    return answer(m == kUnknown ? judge(static_cast<uint32_t>(id)) : m);
  }

 private:
  static constexpr uint8_t kUnknown = 0, kAdmitted = 1, kFloat = 2, kResource = 3, kFamily = 4;
  static std::optional<Finding> answer(uint8_t m) {
    switch (m) {
      case kFloat: return Finding::FloatType;
      case kResource: return Finding::ResourceType;
      case kFamily: return Finding::RuntimeFamilyType;
      default: return std::nullopt;
    }
  }
  // Judges `id` and every component it needs, memoising each; its answer.
  uint8_t judge(uint32_t id);
  const hir::SemanticTypes& types_;
  std::vector<uint8_t> memo_;
  struct Frame {
    uint32_t id;
    uint32_t next;
  };
  std::vector<Frame> stack_;
};
std::optional<Finding> bootstrap_type_denial(const hir::SemanticTypes& types, hir::SemanticTypeId id);

// The syntax findings of every module of `unit` outside the standard
// library, sorted by primary span (file, start, end), then by rule id.
std::vector<ProfileDiagnostic> collect(const resolve::ResolveOutput& unit, CheckProfile profile);

// The findings of the checker's typed facts: bootstrap only, and only with a
// typed unit; at most one per span.
std::vector<ProfileDiagnostic> collect_typed(CheckProfile profile, const hir::TypedUnit* typed);

}  // namespace quarn::profile
