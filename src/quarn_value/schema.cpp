// Building schemas.
#include "quarn_value/schema.h"

namespace quarn::value {

namespace {
// Builds schema nodes by making a fresh one of the wanted kind through `make` and then setting
// only the members that kind uses, so the rest keep their defaults. Children and texts are moved
// in, and a node is handed out only when it is complete.
SchemaRef make(SchemaKind kind) {
  auto s = Rc<Schema>::make();
  s->kind = kind;
  return s;
}
}  // namespace

// The kind is not checked here. It has to be one without children, since `inner` stays unset.
SchemaRef Schema::scalar(SchemaKind kind) { return make(kind); }

SchemaRef Schema::array(SchemaRef element) {
  auto s = make(SchemaKind::Array);
  s->inner = std::move(element);
  return s;
}

SchemaRef Schema::option(SchemaRef inner) {
  auto s = make(SchemaKind::Option);
  s->inner = std::move(inner);
  return s;
}

SchemaRef Schema::map(SchemaRef value) {
  auto s = make(SchemaKind::Map);
  s->inner = std::move(value);
  return s;
}

SchemaRef Schema::struct_record(std::vector<SchemaField> fields) {
  auto s = make(SchemaKind::StructRecord);
  s->fields = std::move(fields);
  return s;
}

SchemaRef Schema::record(Text record_id, std::vector<SchemaField> fields, Text method_id) {
  auto s = make(SchemaKind::Record);
  s->id = std::move(record_id);
  s->method_id = std::move(method_id);
  s->fields = std::move(fields);
  return s;
}

SchemaRef Schema::enumeration(Text enum_id, std::vector<SchemaVariant> variants, Text method_id) {
  auto s = make(SchemaKind::Enum);
  s->id = std::move(enum_id);
  s->method_id = std::move(method_id);
  s->variants = std::move(variants);
  return s;
}

SchemaRef Schema::newtype(Text newtype_id, SchemaRef base, Text method_id) {
  auto s = make(SchemaKind::Newtype);
  s->id = std::move(newtype_id);
  s->method_id = std::move(method_id);
  s->inner = std::move(base);
  return s;
}

// The value is stored as given, with no check that it is an int, a string or a bool.
SchemaRef Schema::only(Value literal) {
  auto s = make(SchemaKind::Literal);
  s->literal = std::move(literal);
  return s;
}

}  // namespace quarn::value
