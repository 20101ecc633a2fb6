// The accessors of a `JSONValue` receiver. Each looks at the node's kind
// first: a node of another kind answers `None` (or false) whatever the
// argument, and only `get` on an object and `at` on an array look at their
// argument's kind. Children handed out share the receiver's tree.
#include "quarn_data/json_value.h"
#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"

namespace quarn::value::detail {

namespace {

using data::JsonKind;

// The result is a new array, but its elements stay JSON values: a nested array or object is
// wrapped as it is, not turned into an array or map of its own.
Value json_array(std::span<const data::JsonValue> items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const data::JsonValue& item : items) out.push_back(Value::json(item));
  return Value::array(std::move(out));
}

}  // namespace

// Answers one accessor call by switching on the builtin. A missing or unsuitable node is an
// ordinary `None`; a stop is kept for an argument of the wrong type. The argument count is not
// checked here, so `get` and `at` rely on `c.args` holding at least one value.
MethodResult call_json_method(MethodCall& c) {
  const data::JsonValue& node = c.recv.as_json();
  const JsonKind kind = node.kind();
  switch (c.kind) {
    case Builtin::JsonKind: return Value::str(data::json_kind_name(kind));
    case Builtin::JsonIsNull: return Value::from_bool(kind == JsonKind::Null);
    case Builtin::JsonAsString:
      if (kind != JsonKind::String) return Value::none();
      return Value::some(Value::str(node.as_string()));
    case Builtin::JsonAsBool:
      if (kind != JsonKind::Bool) return Value::none();
      return Value::some(Value::from_bool(node.as_bool()));
    case Builtin::JsonAsInt: {
      // A node that is not a number and a number without an int64_t value both end as `None`;
      // JsonNumberText still answers for the latter.
      const std::optional<int64_t> n = kind == JsonKind::Number ? node.number_int() : std::nullopt;
      return n ? Value::some(Value::from_int(*n)) : Value::none();
    }
    case Builtin::JsonNumberText:
      if (kind != JsonKind::Number) return Value::none();
      return Value::some(Value::str(node.number_lexeme()));
    case Builtin::JsonGet: {
      if (kind != JsonKind::Object) return Value::none();
      const Value& key = c.args[0];
      if (!key.is(ValueTag::Str))
        return unexpected(type_guard(c.call_span, "`JSONValue.get` takes a string key; got `", key.kind(), "`"));
      const data::JsonValue* member = node.find(key.as_str());
      // A member that is present with the value null gives `Some` of a JSON null, so `None` from
      // an object means that the key is absent.
      return member ? Value::some(Value::json(*member)) : Value::none();
    }
    case Builtin::JsonAt: {
      if (kind != JsonKind::Array) return Value::none();
      const Value& index = c.args[0];
      if (!index.is(ValueTag::Int))
        return unexpected(type_guard(c.call_span, "`JSONValue.at` takes an int index; got `", index.kind(), "`"));
      const auto items = node.items();
      const int64_t i = index.as_int();
      // The sign is tested before the cast, so the unsigned comparison sees the true index. With
      // three items, index 2 gives the last one, while 3 and -1 give `None`; negative indexes do
      // not count from the end.
      if (i < 0 || static_cast<uint64_t>(i) >= items.size()) return Value::none();
      return Value::some(Value::json(items[static_cast<size_t>(i)]));
    }
    // An empty array or object has length `Some(0)`; a string has no length here and gives `None`.
    case Builtin::JsonLength:
      if (kind == JsonKind::Array) return Value::some(int_value(node.items().size()));
      if (kind == JsonKind::Object) return Value::some(int_value(node.members().size()));
      return Value::none();
    case Builtin::JsonAsArray:
      if (kind != JsonKind::Array) return Value::none();
      return Value::some(json_array(node.items()));
    // Keys and values are both read from `node.members()` in its order, so position i of one
    // result belongs to position i of the other.
    case Builtin::JsonKeys: {
      if (kind != JsonKind::Object) return Value::none();
      std::vector<Value> keys;
      keys.reserve(node.members().size());
      for (const data::JsonMember& m : node.members()) keys.push_back(Value::str(m.key()));
      return Value::some(Value::array(std::move(keys)));
    }
    case Builtin::JsonValues: {
      if (kind != JsonKind::Object) return Value::none();
      std::vector<Value> values;
      values.reserve(node.members().size());
      for (const data::JsonMember& m : node.members()) values.push_back(Value::json(m.value()));
      return Value::some(Value::array(std::move(values)));
    }
    default: break;
  }
  // Reached through `default` when another builtin is routed here: the mistake becomes a reported
  // internal error.
  return unexpected(internal_error("call_json_method takes only the JSONValue accessors", c.call_span));
}

}  // namespace quarn::value::detail
