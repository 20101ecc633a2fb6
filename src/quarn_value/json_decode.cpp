// Typed JSON decoding: one walk over the tree guided by the schema. Fresh
// arrays and maps are built, so a result never aliases a container of
// another value; `Json` schemas share the subtree. Recursion is bounded by
// JSON_MAX_DEPTH: Option and Newtype keep their wrapper's depth, so their
// chains are unwrapped in a loop.
#include "quarn_value/json_decode.h"


#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/value_path.h"

namespace quarn::value {

namespace {

using data::JsonKind;
using data::JsonValue;

using Decoded = Expected<Value, std::string>;
using detail::PathMark;
using detail::push_index;

std::string_view kind_of(const JsonValue& node) { return data::json_kind_name(node.kind()); }

// Builds the failure for a node of the wrong kind. The path is copied into the message, so the
// caller may go on changing its path buffer.
Unexpected<std::string> expected_kind(const std::string& path, std::string_view want, const JsonValue& node) {
  return unexpected(detail::cat(path, ": expected ", want, ", found ", kind_of(node)));
}

// A literal as JSON writes it: `"a"`, `1`, `true`.
void append_literal(std::string& out, const Value& v) {
  // The last branch reads a bool without a test, so `v` must be a string, an int or a bool.
  if (v.is(ValueTag::Str))
    data::push_json_escaped(out, v.as_str());
  else if (v.is(ValueTag::Int))
    out += std::to_string(v.as_int());
  else
    out += v.as_bool() ? "true" : "false";
}

// The one value of a literal type. A node of the literal's own kind is
// shown as it reads, any other by its kind.
Decoded decode_literal(const JsonValue& node, const Value& want, const std::string& path) {
  // Stays empty until a mismatch is certain: a match returns `want` itself before the message is
  // built. For the literal 3, the number 4 reads "expected 3, found 4", while the string "3" falls
  // to the last branch and is named by its kind.
  std::string found;
  if (want.is(ValueTag::Int) && node.kind() == JsonKind::Number) {
    auto i = node.number_int();
    if (i && *i == want.as_int()) return want;
    found = i ? std::to_string(*i) : "a non-integer number";
  } else if (want.is(ValueTag::Str) && node.kind() == JsonKind::String) {
    if (node.as_string() == want.as_str()) return want;
    // Quoted and escaped like the wanted literal, so both sides of the message read the same way.
    data::push_json_escaped(found, node.as_string());
  } else if (want.is(ValueTag::Bool) && node.kind() == JsonKind::Bool) {
    if (node.as_bool() == want.as_bool()) return want;
    found = node.as_bool() ? "true" : "false";
  } else {
    found = kind_of(node);
  }
  std::string message = detail::cat(path, ": expected ");
  append_literal(message, want);
  message += ", found ";
  message += found;
  return unexpected(std::move(message));
}

// Decodes both record kinds. The loop follows the schema's fields, not the node's members, so
// members the schema does not name are ignored and the fields are gathered in schema order. The
// first failing field ends the walk.
Decoded decode_fields(const JsonValue& node, const Schema& schema, std::string& path, uint32_t depth) {
  if (node.kind() != JsonKind::Object) return expected_kind(path, "object", node);
  std::vector<Field> fields;
  fields.reserve(schema.fields.size());
  for (const SchemaField& f : schema.fields) {
    // A member that is present is decoded even when it is null; a default stands in for an absent
    // member alone. An absent `Option` field does not become `None` by itself: without a default
    // it is a missing required field.
    if (const JsonValue* member = node.find(f.name.view())) {
      // The path buffer is shared by the whole walk. The mark takes this step off again at the end
      // of the block, so the next field's message starts from the record's own path.
      PathMark mark(path);
      path += '.';
      path += f.name.view();
      auto v = decode_json(*member, *f.schema, path, depth + 1);
      if (!v) return v;
      fields.push_back({f.name, std::move(*v)});
    } else if (schema.kind == SchemaKind::Record && f.default_value) {
      // Defaults are constants of immutable kinds, so sharing is a copy.
      fields.push_back({f.name, *f.default_value});
    } else {
      return unexpected(detail::cat(path, ": missing required field `", f.name, "`"));
    }
  }
  // A nominal record carries the schema's identities; a structural one is its fields alone.
  if (schema.kind == SchemaKind::Record)
    return Value::nominal_record_with_method_identity(schema.id, schema.method_id, std::move(fields));
  return Value::record(std::move(fields));
}

// Reads the shape the encoder writes: an object with a string `tag` and, when the variant has
// payloads, a `values` array. Other members are ignored. The tag is resolved first, because the
// variant decides how many payloads are wanted and their schemas.
Decoded decode_enum(const JsonValue& node, const Schema& schema, std::string& path, uint32_t depth) {
  if (node.kind() != JsonKind::Object) return expected_kind(path, "an enum object", node);
  const JsonValue* tag = node.find("tag");
  if (!tag) return unexpected(detail::cat(path, ": missing enum `tag` field"));
  if (tag->kind() != JsonKind::String)
    return unexpected(detail::cat(path, ".tag: expected string, found ", kind_of(*tag)));
  const SchemaVariant* variant = nullptr;
  for (const SchemaVariant& v : schema.variants) {
    if (v.name.view() == tag->as_string()) {
      variant = &v;
      break;
    }
  }
  if (!variant) return unexpected(detail::cat(path, ": unknown variant tag `", tag->as_string(), "`"));
  // Stays empty when `values` is absent, which suits a variant without payloads. A variant with
  // two payloads then fails the count check below with 0 found.
  std::span<const JsonValue> values;
  if (const JsonValue* vs = node.find("values")) {
    if (vs->kind() != JsonKind::Array)
      return unexpected(detail::cat(path, ".values: expected array, found ", kind_of(*vs)));
    values = vs->items();
  }
  // The counts must agree before the loop, which indexes the values and the payload schemas with
  // the same `i`.
  if (values.size() != variant->payloads.size())
    return unexpected(detail::cat(path, ": variant `", variant->name, "` expects ", variant->payloads.size(),
                                  " value(s), found ", values.size()));
  std::vector<Value> payloads;
  payloads.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    PathMark mark(path);
    push_index(path, ".values", i);
    // A payload is one level deeper than its enum, although the JSON nests an object and an array;
    // the encoder counts the depth the same way.
    auto v = decode_json(values[i], *variant->payloads[i], path, depth + 1);
    if (!v) return v;
    payloads.push_back(std::move(*v));
  }
  return Value::enum_value(schema.id, schema.method_id, variant->name, variant->index, std::move(payloads));
}

}  // namespace

// Unwraps the schema, decodes the node by what remains, then puts the wrappers back. Containers
// call back into this function with a longer path and a depth one greater. A node at exactly
// JSON_MAX_DEPTH is still decoded.
Decoded decode_json(const JsonValue& node, const Schema& top, std::string& path, uint32_t depth) {
  if (depth > data::JSON_MAX_DEPTH)
    return unexpected(detail::cat("JSON_LIMIT: ", path, ": structure exceeds the JSON.decode depth limit"));
  // Options and newtypes stay at their wrapper's path and depth: walk their
  // chain here and wrap the inner result on the way out.
  std::vector<const Schema*> wrappers;
  const Schema* schema = &top;
  while (schema->kind == SchemaKind::Option || schema->kind == SchemaKind::Newtype) {
    // Null stops at the outermost `Option` it meets, which the switch then turns into `None`. So
    // null against an option of an option gives `None`, not `Some(None)`, and an option of `Json`
    // gives `None` rather than `Some` of a JSON null.
    if (schema->kind == SchemaKind::Option && node.is_null()) break;
    wrappers.push_back(schema);
    schema = schema->inner.get();
  }
  // The lambda is called at once, so a `return` inside the switch yields the inner value and the
  // wrapping below still runs.
  Decoded inner = [&]() -> Decoded {
    switch (schema->kind) {
      case SchemaKind::Option: return Value::none();  // null at this level
      // Accepts a node of any kind, null included, and does not descend into it, so the depth
      // limit is not applied below this point.
      case SchemaKind::Json: return Value::json(node);
      case SchemaKind::Int:
        if (node.kind() != JsonKind::Number) return expected_kind(path, "int", node);
        // A number without an int64_t value gets its own message, since naming its kind would not
        // tell what is wrong.
        if (auto i = node.number_int()) return Value::from_int(*i);
        return unexpected(detail::cat(path, ": expected an integer, found a non-integer number"));
      case SchemaKind::Str:
        if (node.kind() != JsonKind::String) return expected_kind(path, "string", node);
        return Value::str(node.as_string());
      case SchemaKind::Bool:
        if (node.kind() != JsonKind::Bool) return expected_kind(path, "bool", node);
        return Value::from_bool(node.as_bool());
      case SchemaKind::Unit:
        if (!node.is_null()) return expected_kind(path, "null", node);
        return Value::unit();
      case SchemaKind::Null:
        if (!node.is_null()) return expected_kind(path, "null", node);
        return Value::null();
      case SchemaKind::Array: {
        if (node.kind() != JsonKind::Array) return expected_kind(path, "array", node);
        std::vector<Value> items;
        auto elements = node.items();
        items.reserve(elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
          PathMark mark(path);
          // The empty prefix puts the index straight after the array's path, as in `$[0]`.
          push_index(path, "", i);
          auto v = decode_json(elements[i], *schema->inner, path, depth + 1);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        return Value::array(std::move(items));
      }
      case SchemaKind::Map: {
        if (node.kind() != JsonKind::Object) return expected_kind(path, "object", node);
        OrderedMap map;
        for (const data::JsonMember& m : node.members()) {
          PathMark mark(path);
          path += '.';
          // The key goes into the path as it is, so a key holding a dot looks like two steps in a
          // message.
          path += m.key();
          auto v = decode_json(m.value(), *schema->inner, path, depth + 1);
          if (!v) return v;
          Value key = Value::str(m.key());
          // The key takes the payload of the string value just made instead of building its text a
          // second time.
          map.try_insert(Key::shared(KeyTag::Str, key.shared_payload()), std::move(*v));
        }
        return Value::new_map(std::move(map));
      }
      case SchemaKind::StructRecord:
      case SchemaKind::Record: return decode_fields(node, *schema, path, depth);
      case SchemaKind::Enum: return decode_enum(node, *schema, path, depth);
      case SchemaKind::Literal: return decode_literal(node, *schema->literal, path);
      case SchemaKind::Newtype: break;  // unwrapped above
    }
    return unexpected(std::string("internal error: a schema of no known kind"));
  }();
  // A failure leaves before the wrapping, so the error text passes up unchanged.
  if (!inner) return inner;
  Value v = std::move(*inner);
  // The list runs from the outermost wrapper to the innermost, so it is applied backwards. For a
  // newtype over an option of int, the node 5 becomes 5, then `Some(5)`, then the newtype around
  // it. The test comes before the decrement, so an empty list ends the loop without wrapping the
  // unsigned index.
  for (size_t i = wrappers.size(); i-- > 0;) {
    const Schema* w = wrappers[i];
    v = w->kind == SchemaKind::Option ? Value::some(std::move(v)) : Value::newtype_with_method_identity(w->id, w->method_id, std::move(v));
  }
  return v;
}

// Turns a decoding failure into an `Err` value the program can handle, not a stop. No partly built
// value is returned with it.
Value json_decode_result(const JsonValue& node, const Schema& schema) {
  std::string path = "$";
  auto r = decode_json(node, schema, path, 0);
  if (!r) return Value::err(Value::str(r.error()));
  return Value::ok(std::move(*r));
}

// Has three outcomes: a stop for an argument that is not a string, an `Err` for text that does not
// parse, and otherwise the result of decoding the tree.
Expected<Value, RtError> builtin_json_parse_as(const Value& text, const Schema& schema, Span span) {
  if (!text.is(ValueTag::Str))
    return unexpected(detail::type_guard(span, "`JSON.parseAs` takes a string; got `", text.kind(), "` (§22)"));
  auto tree = data::json_parse(text.as_str());
  // Without a tree there is no node to name, so the path is always `$` and the line and column
  // give the place.
  if (!tree) {
    const data::JsonParseError& e = tree.error();
    return Value::err(
        Value::str(detail::cat("$: invalid JSON at line ", e.line, ", column ", e.column, ": ", e.message)));
  }
  return json_decode_result(tree.value(), schema);
}

// Skips the parsing and joins the same decoding step, so a mismatch is reported exactly as for
// parsed text.
Expected<Value, RtError> builtin_json_decode(const Value& json, const Schema& schema, Span span) {
  if (!json.is(ValueTag::Json))
    return unexpected(detail::type_guard(span, "`JSON.decode` takes a JSONValue; got `", json.kind(), "` (§22)"));
  return json_decode_result(json.as_json(), schema);
}

}  // namespace quarn::value
