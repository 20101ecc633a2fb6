// Where a member name is declared, by the types the check knows: the field,
// variant or method of the record, enum or newtype a value has, and the
// parameter a named argument names, wherever in the unit they are declared.
// The name search (definition_search.h) answers from the document's syntax
// alone; this is what the types add to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_diag/span.h"
#include "quarn_lsp/document_check.h"

namespace quarn::lsp {

struct MemberDefinition {
  enum class Kind : uint8_t {
    NotMember,  // the offset holds no member name
    Unknown,    // a member name whose owner's type or declaration is not known
    None,       // a member of a known type that the unit declares no such member for
    Found,
  } kind = Kind::NotMember;
  // With `Found`: the declaring identifier, in the unit's file `file`.
  diag::FileId file;
  diag::Span span;
};

// The member name at `offset` of the checked document (`text` is its text):
// after `.` or `?.`, a `.name` pipe stage, a named argument, or a field of a
// construction or pattern.
MemberDefinition typed_member_definition(const CheckedDocument& checked, std::string_view text, uint32_t offset);

}  // namespace quarn::lsp
