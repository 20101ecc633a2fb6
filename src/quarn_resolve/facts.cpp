// Text forms of the name-fact vocabularies.
#include "quarn_resolve/facts.h"

#include <ostream>

namespace quarn::resolve {

// Each `as_str` aliases `Kind` to its own enum before expanding its list, so one macro serves all
// four: `X(Let, "let")` becomes `case Kind::Let: return "let";`.
#define QUARN_FACT_CASE_(name, text) \
  case Kind::name:                   \
    return text;

std::string_view as_str(ScopeKind kind) {
  using Kind = ScopeKind;
  switch (kind) { QUARN_SCOPE_KINDS(QUARN_FACT_CASE_) }
  // Reached only by a value outside the enumerators, since the list that defines the enum also
  // generates the cases.
  return "";
}

std::string_view as_str(DeclarationKind kind) {
  using Kind = DeclarationKind;
  switch (kind) { QUARN_DECLARATION_KINDS(QUARN_FACT_CASE_) }
  return "";
}

std::string_view as_str(NameNamespace ns) {
  using Kind = NameNamespace;
  switch (ns) { QUARN_NAME_NAMESPACES(QUARN_FACT_CASE_) }
  return "";
}

std::string_view as_str(ReferenceRole role) {
  using Kind = ReferenceRole;
  switch (role) { QUARN_REFERENCE_ROLES(QUARN_FACT_CASE_) }
  return "";
}

#undef QUARN_FACT_CASE_

std::ostream& operator<<(std::ostream& out, const FactText& text) { return out << text.view(); }

}  // namespace quarn::resolve
