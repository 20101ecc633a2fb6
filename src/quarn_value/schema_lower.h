// Lowering a declared type, as written in the syntax tree, into its decode
// schema (`schema_of`), and folding record-field defaults into constants
// (`const_fold_default`). The caller supplies the declaration lookups; one
// source text holds every type and expression handed to a lowering.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_syntax/ast.h"
#include "quarn_value/expected.h"
#include "quarn_value/schema.h"
#include "quarn_value/value.h"

namespace quarn::value {

struct SchemaAliasDecl {
  std::vector<std::string> type_params;
  const syntax::Type* body = nullptr;
};

struct SchemaRecordFieldDecl {
  std::string name;
  const syntax::Type* ty = nullptr;
  const syntax::Expr* default_expr = nullptr;  // absent: null
};

// `method_id` of the nominal declarations: the identity the declaring
// module's inherent methods are registered under, empty when it has none.
// `id`: the text decoded values carry as their type's id, shared with the
// values an engine builds itself; absent: the name as written.
struct SchemaRecordDecl {
  std::vector<std::string> type_params;
  std::vector<SchemaRecordFieldDecl> fields;
  std::string method_id;
  Text id = {};
};

struct SchemaVariantDecl {
  std::string name;
  uint32_t index = 0;
  std::vector<const syntax::Type*> payloads;
};

struct SchemaEnumDecl {
  std::vector<std::string> type_params;
  std::vector<SchemaVariantDecl> variants;
  std::string method_id;
  Text id = {};
};

struct SchemaNewtypeDecl {
  std::vector<std::string> type_params;
  const syntax::Type* base = nullptr;
  std::string method_id;
  Text id = {};
};

// What lowering may consult, borrowed for one lowering. A lookup answers
// null for a name it does not know.
struct SchemaDecls {
  std::string_view src;
  std::function<const SchemaAliasDecl*(std::string_view)> aliases;
  std::function<const SchemaRecordDecl*(std::string_view)> records;
  std::function<const SchemaEnumDecl*(std::string_view)> enums;
  std::function<const SchemaNewtypeDecl*(std::string_view)> newtypes;
};

// The schema of `ty`, or the first error. `seen` holds the instance keys of
// the declarations being expanded (the caller passes an empty list; it is
// empty again afterwards).
Expected<SchemaRef, std::string> schema_of(const syntax::Type& ty, const SchemaDecls& decls,
                                           std::vector<std::string>& seen);

// The one value a literal type written `text` stands for: a string with its
// escapes decoded, an int or a bool; none for `null`, a float or a text that
// does not read so.
std::optional<Value> literal_type_value(std::string_view text);

// The constant value of a field default, or none when it does not fold
// (names, calls, interpolations, an operation that would stop, ...).
std::optional<Value> const_fold_default(const syntax::Expr& expr, std::string_view src);

}  // namespace quarn::value
