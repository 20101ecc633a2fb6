// The decode schema of a declared type: an eager, self-contained description
// of the JSON shape the type accepts and of the value built from it. The
// variant and field names are public: generated code writes schemas out with
// the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_value/rc.h"
#include "quarn_value/text.h"
#include "quarn_value/value.h"

namespace quarn::value {

enum class SchemaKind : uint8_t {
  Int,
  Str,
  Bool,
  Unit,
  Null,
  Array,         // inner: the element schema
  Option,        // inner: the wrapped schema
  Map,           // inner: the value schema; keys are always strings
  StructRecord,  // fields, never with defaults
  Record,        // id (record_id) and fields with optional defaults
  Enum,          // id (enum_id) and variants
  Newtype,       // id (newtype_id) and inner (the base)
  Json,
  Literal,  // literal: the one value accepted, an int, a string or a bool
};

struct Schema;
// Children are shared; a schema never changes once built.
using SchemaRef = Rc<Schema>;

// Names and ids are shared texts, so a decoded value shares them too.
struct SchemaField {
  Text name;
  SchemaRef schema;
  std::optional<Value> default_value;
};

struct SchemaVariant {
  Text name;
  uint32_t index = 0;
  std::vector<SchemaRef> payloads;
};

struct Schema : RcObject {
  SchemaKind kind = SchemaKind::Json;
  SchemaRef inner;
  Text id;
  // Records, enums and newtypes: the identity their methods are found under
  // (empty without an inherent `impl`), so a decoded value dispatches as a
  // constructed one does.
  Text method_id;
  std::vector<SchemaField> fields;
  std::vector<SchemaVariant> variants;
  std::optional<Value> literal;

  static SchemaRef scalar(SchemaKind kind);  // Int, Str, Bool, Unit, Null, Json
  static SchemaRef array(SchemaRef element);
  static SchemaRef option(SchemaRef inner);
  static SchemaRef map(SchemaRef value);
  static SchemaRef struct_record(std::vector<SchemaField> fields);
  static SchemaRef record(Text record_id, std::vector<SchemaField> fields, Text method_id = Text());
  static SchemaRef enumeration(Text enum_id, std::vector<SchemaVariant> variants, Text method_id = Text());
  static SchemaRef newtype(Text newtype_id, SchemaRef base, Text method_id = Text());
  static SchemaRef only(Value literal);
};

}  // namespace quarn::value
