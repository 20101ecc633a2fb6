// Text forms of host query kinds and fact statuses, as documents write them.
#include "quarn_kernel/host_facts.h"

namespace quarn::kernel {

// The words are exact output text: a changed spelling changes the documents that hold them.
std::string_view as_str(QueryKind kind) {
  switch (kind) {
    case QueryKind::ReadSource: return "read-source";
    case QueryKind::ListDirectory: return "list-directory";
    case QueryKind::PhysicalContainment: return "physical-containment";
  }
  // Reached only by a value outside the enumerators. With no default above, compilers that warn
  // about unhandled enumerators can point here when a kind is added.
  return "";
}

std::string_view as_str(SourceStatus status) {
  switch (status) {
    case SourceStatus::Present: return "present";
    case SourceStatus::Missing: return "missing";
    case SourceStatus::Unreadable: return "unreadable";
    case SourceStatus::InvalidUtf8: return "invalid-utf8";
  }
  return "";
}

std::string_view as_str(DirectoryStatus status) {
  switch (status) {
    case DirectoryStatus::Present: return "present";
    case DirectoryStatus::Missing: return "missing";
    case DirectoryStatus::Unreadable: return "unreadable";
  }
  return "";
}

// The word "missing" is shared by all three status enums, so the text alone does not tell which
// kind of fact it came from.
std::string_view as_str(ContainmentStatus status) {
  switch (status) {
    case ContainmentStatus::Inside: return "inside";
    case ContainmentStatus::Outside: return "outside";
    case ContainmentStatus::Missing: return "missing";
    case ContainmentStatus::Unresolved: return "unresolved";
  }
  return "";
}

}  // namespace quarn::kernel
