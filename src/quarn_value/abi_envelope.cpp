// The canonical value envelope. Encoding appends in place to one output
// string; decoding walks a parsed tree once and builds fresh values. Both
// recurse one level per envelope level and refuse past JSON_MAX_DEPTH, so a
// hostile text or a cyclic value ends in a message, never a deep stack.
#include "quarn_value/abi_envelope.h"

#include <charconv>
#include <set>

#include "quarn_data/hex.h"
#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_value/message.h"
#include "quarn_value/tree_payloads.h"
#include "quarn_value/value_path.h"

namespace quarn::value {

namespace {

using data::JsonKind;
using data::JsonValue;
using data::push_json_escaped;
using detail::cat;
using detail::PathMark;
using detail::push_decimal;
using detail::push_index;

using Decoded = Expected<Value, std::string>;

// Shared by encoding and decoding, so both report the limit with the same code and the path at
// which it was passed.
std::string limit_message(std::string_view path) {
  return cat("ABI_LIMIT: ", path, ": structure exceeds the ABI value depth limit");
}

// Encodes a value one level down. The path is one shared string: the mark is taken before the step
// is added, and callers rely on the step being gone again afterwards. The depth is tested on entry
// to the callee, not here.
std::optional<std::string> encode_child(const Value& v, std::string& out, std::string& path, uint32_t depth,
                                        std::string_view step) {
  PathMark mark(path);
  path += step;
  return encode_abi_value(v, out, path, depth + 1);
}

std::optional<std::string> encode_list(std::span<const Value> items, std::string& out, std::string& path,
                                       uint32_t depth, std::string_view step) {
  // The encoder itself is handed over as the callback, so the items recurse through the same depth
  // test. The brackets must come from write_items too, since the callers write none.
  return detail::write_items(items, out, path, depth, step, encode_abi_value);
}

// Leaves the object open: the caller appends the other members and the closing brace. Tags without
// further members are written whole instead.
void open_tag(std::string& out, std::string_view tag) {
  out += "{\"$\":\"";
  out += tag;  // tags need no escaping
  out += '"';
}

// ---- Decoding.

// Reads an i64 in its canonical decimal form.
Decoded decode_int(std::string_view s, const std::string& path) {
  // Three tests follow: the characters, the i64 range, and the spelling. 9223372036854775808 has
  // good digits but overflows, so it fails as no i64; -0 and 007 parse, yet are written back as 0
  // and 7 and fail as not canonical.
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  int64_t n = 0;
  if (all_digits) {
    // std::from_chars accepts a minus but no plus, so a plus is dropped first. That lets +5 parse
    // and be refused below for its spelling. Reading the first character is fine because digits
    // were found.
    std::string_view signed_text = s[0] == '+' ? s.substr(1) : s;
    auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
    all_digits = r.ec == std::errc() && r.ptr == signed_text.data() + signed_text.size();
  }
  if (!all_digits) return unexpected(cat("ABI_INT: ", path, ".value is not an i64 decimal string"));
  std::string canonical;
  push_decimal(canonical, n);
  // Comparing with the number written back leaves one accepted text per integer, which a canonical
  // form needs.
  if (canonical != s) return unexpected(cat("ABI_INT: ", path, ".value is not canonical decimal"));
  return Value::from_int(n);
}

// The counterpart of encode_child: same step, same depth count, so a failure names the same place
// in both directions.
Decoded decode_child(const JsonValue& node, std::string& path, uint32_t depth, std::string_view step) {
  PathMark mark(path);
  path += step;
  return decode_abi_value(node, path, depth + 1);
}

// Keeps the order of the items and stops at the first one that fails; the values decoded up to
// then are dropped.
Expected<std::vector<Value>, std::string> decode_list(std::span<const JsonValue> items, std::string& path,
                                                      uint32_t depth, std::string_view step) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Taken anew in each round, so one item's index does not pile up on the path of the next.
    PathMark mark(path);
    push_index(path, step, i);
    auto v = decode_abi_value(items[i], path, depth + 1);
    if (!v) return unexpected(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

// The tags and the exact member set of each, in the order a message names
// them.
struct TagShape {
  std::string_view tag;
  std::vector<std::string_view> members;
};

// Built on first use. The $ member is listed because abi_exact_fields compares the total member
// count. A tag added here also needs its own branch in decode_abi_value: whatever passes the
// branches there is decoded as bytes.
const std::vector<TagShape>& tag_shapes() {
  static const std::vector<TagShape> shapes = {
      {"int", {"$", "value"}},
      {"bool", {"$", "value"}},
      {"string", {"$", "value"}},
      {"unit", {"$"}},
      {"null", {"$"}},
      {"none", {"$"}},
      {"some", {"$", "value"}},
      {"ok", {"$", "value"}},
      {"err", {"$", "value"}},
      {"array", {"$", "items"}},
      {"record", {"$", "fields"}},
      {"nominal-record", {"$", "fields", "id"}},
      {"enum", {"$", "id", "index", "payloads", "variant"}},
      {"newtype", {"$", "id", "value"}},
      {"json", {"$", "value"}},
      {"bytes", {"$", "hex"}},
  };
  return shapes;
}

// Expects the exact-member check to have been made by decode_abi_value; that is why the result of
// find is used without a null test. Fields come as an array of name and value pairs, and their
// order is kept.
Decoded decode_nominal(const JsonValue& node, std::string& path, uint32_t depth) {
  auto id = abi_string_field(node, "id", path);
  if (!id) return unexpected(std::move(id).error());
  const JsonValue* fields = node.find("fields");
  if (fields->kind() != JsonKind::Array)
    return unexpected(cat("ABI_NOMINAL_RECORD: ", path, ".fields must be an array"));
  std::vector<Field> out;
  // Holds views and not copies of the names, which belong to the tree being decoded and outlive
  // this set.
  std::set<std::string_view> seen;
  static constexpr std::string_view kFieldMembers[] = {"name", "value"};
  auto items = fields->items();
  for (size_t i = 0; i < items.size(); ++i) {
    // The mark covers the whole round, so errors in the shape, the name or the value all point at
    // this field's index.
    PathMark mark(path);
    push_index(path, ".fields", i);
    if (auto o = abi_object(items[i], path); !o) return unexpected(std::move(o).error());
    if (auto e = abi_exact_fields(items[i], kFieldMembers, path)) return unexpected(std::move(*e));
    auto name = abi_string_field(items[i], "name", path);
    if (!name) return unexpected(std::move(name).error());
    // An array of pairs can repeat a name, which has to be refused here; insert reports false in
    // its second part when the name was already seen.
    if (!seen.insert(*name).second)
      return unexpected(cat("ABI_NOMINAL_RECORD: ", path, ".name duplicates `", *name, "`"));
    // The exact-member check above has proved that value is present, so find cannot return null.
    // The pair object and its array add no depth of their own: the field's value counts as one
    // level.
    auto v = decode_child(*items[i].find("value"), path, depth, ".value");
    if (!v) return v;
    out.push_back({Text(*name), std::move(*v)});
  }
  return Value::nominal_record(Text(*id), std::move(out));
}

// Checks id, variant, index and payloads in that order, which settles the message when several are
// wrong. As in decode_nominal, the members are known to be present.
Decoded decode_enum(const JsonValue& node, std::string& path, uint32_t depth) {
  auto id = abi_string_field(node, "id", path);
  if (!id) return unexpected(std::move(id).error());
  auto variant = abi_string_field(node, "variant", path);
  if (!variant) return unexpected(std::move(variant).error());
  auto index_text = abi_string_field(node, "index", path);
  if (!index_text) return unexpected(std::move(index_text).error());
  // The index is a decimal string like an int's value: 3 in quotes is accepted, a bare JSON number
  // was refused one step earlier.
  auto index = parse_abi_u32_string(*index_text, cat(path, ".index"));
  if (!index) return unexpected(std::move(index).error());
  const JsonValue* payloads = node.find("payloads");
  if (payloads->kind() != JsonKind::Array) return unexpected(cat("ABI_ENUM: ", path, ".payloads must be an array"));
  auto items = decode_list(payloads->items(), path, depth, ".payloads");
  if (!items) return unexpected(std::move(items).error());
  // The second argument is left empty because the envelope has no member for it; identity rests on
  // the id, the variant and the index.
  return Value::enum_value(Text(*id), Text(), Text(*variant), *index, std::move(*items));
}

// Both decoding entry points parse through here, so malformed JSON has one message form, with line
// and column.
Expected<JsonValue, std::string> parse_text(std::string_view input) {
  auto tree = data::json_parse(input);
  if (!tree) {
    const data::JsonParseError& e = tree.error();
    return unexpected(cat("ABI_JSON: invalid JSON at line ", e.line, ", column ", e.column, ": ", e.message));
  }
  return std::move(tree).value();
}

}  // namespace

// Appends to the output as it goes, so after an error the output ends in the middle of an envelope
// and the caller must discard it. The path is used for messages and does not reach the text.
std::optional<std::string> encode_abi_value(const Value& v, std::string& out, std::string& path, uint32_t depth) {
  // A value at exactly the maximum depth is still written; its child is refused. This test is also
  // what ends the recursion on a value that contains itself.
  if (depth > data::JSON_MAX_DEPTH) return limit_message(path);
  switch (v.tag()) {
    // The number is written as a string: 42 becomes {"$":"int","value":"42"}. The decoder insists
    // on the quotes.
    case ValueTag::Int:
      open_tag(out, "int");
      out += ",\"value\":\"";
      push_decimal(out, v.as_int());
      out += "\"}";
      return std::nullopt;
    case ValueTag::Bool:
      open_tag(out, "bool");
      out += v.as_bool() ? ",\"value\":true}" : ",\"value\":false}";
      return std::nullopt;
    case ValueTag::Str:
      open_tag(out, "string");
      out += ",\"value\":";
      push_json_escaped(out, v.as_str());
      out += '}';
      return std::nullopt;
    case ValueTag::Unit: out += "{\"$\":\"unit\"}"; return std::nullopt;
    case ValueTag::Null: out += "{\"$\":\"null\"}"; return std::nullopt;
    case ValueTag::None: out += "{\"$\":\"none\"}"; return std::nullopt;
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err: {
      // The three wrappers share one shape, so the tag is all that tells them apart when decoding.
      open_tag(out, v.is(ValueTag::Some) ? "some" : v.is(ValueTag::Ok) ? "ok" : "err");
      out += ",\"value\":";
      if (auto e = encode_child(v.inner(), out, path, depth, ".value")) return e;
      out += '}';
      return std::nullopt;
    }
    case ValueTag::Array: {
      // The items are copied first, so the span walked below points at storage held by this call.
      const std::vector<Value> snapshot = v.array_items();
      open_tag(out, "array");
      out += ",\"items\":";
      if (auto e = encode_list(snapshot, out, path, depth, ".items")) return e;
      out += '}';
      return std::nullopt;
    }
    case ValueTag::Record: {
      open_tag(out, "record");
      out += ",\"fields\":{";
      bool first = true;
      // Nothing is sorted here: the text is canonical because the record holds its fields in name
      // order, and a change to that order would change the encoding.
      for (const Field& f : v.as_record().fields) {  // held sorted by name
        if (!first) out += ',';
        first = false;
        push_json_escaped(out, f.name.view());
        out += ':';
        // Declared inside the loop, so the step of one field is dropped before the next is added.
        PathMark mark(path);
        path += ".fields.";
        path += f.name.view();
        if (auto e = encode_abi_value(f.value, out, path, depth + 1)) return e;
      }
      out += "}}";
      return std::nullopt;
    }
    // Unlike a plain record, the fields are written as an array of name and value pairs in the
    // order held, so that order is part of the text.
    case ValueTag::NominalRecord: {
      const NominalData& n = v.as_nominal();
      open_tag(out, "nominal-record");
      out += ",\"id\":";
      push_json_escaped(out, n.record_id.view());
      out += ",\"fields\":[";
      for (size_t i = 0; i < n.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        push_json_escaped(out, n.name(i).view());
        out += ",\"value\":";
        PathMark mark(path);
        push_index(path, ".fields", i);
        path += ".value";
        if (auto e = encode_abi_value(n.value(i), out, path, depth + 1)) return e;
        out += '}';
      }
      out += "]}";
      return std::nullopt;
    }
    case ValueTag::Enum: {
      const EnumData& e = v.as_enum();
      open_tag(out, "enum");
      out += ",\"id\":";
      push_json_escaped(out, e.enum_id.view());
      out += ",\"variant\":";
      push_json_escaped(out, e.variant.view());
      out += ",\"index\":\"";
      // Written in quotes, the form parse_abi_u32_string reads back.
      push_decimal(out, e.variant_index);
      out += "\",\"payloads\":";
      if (auto err = encode_list(e.payloads, out, path, depth, ".payloads")) return err;
      out += '}';
      return std::nullopt;
    }
    case ValueTag::Newtype: {
      const NewtypeData& n = v.as_newtype();
      open_tag(out, "newtype");
      out += ",\"id\":";
      push_json_escaped(out, n.newtype_id.view());
      out += ",\"value\":";
      if (auto e = encode_child(n.inner, out, path, depth, ".value")) return e;
      out += '}';
      return std::nullopt;
    }
    // The JSON tree is written as plain JSON with no envelopes inside, and its nesting is not
    // added to the depth counted here.
    case ValueTag::Json:
      open_tag(out, "json");
      out += ",\"value\":";
      data::write_json_node(out, v.as_json());
      out += '}';
      return std::nullopt;
    case ValueTag::Bytes:
      open_tag(out, "bytes");
      out += ",\"hex\":\"";
      // The decoder refuses upper-case digits, so the text must be lower-case for bytes to make
      // the round trip.
      data::bytes_to_hex_into(out, v.as_bytes());
      out += "\"}";
      return std::nullopt;
    // An unsupported value anywhere inside fails the whole encoding; the path in the message tells
    // where it sits.
    default: return cat("ABI_UNSUPPORTED: ", path, ": `", v.kind(), "` is not ABI-encodable in PW0");
  }
}

// Works from the general to the particular: depth, object, tag, exact member set, then the tag's
// own branch. The later branches rely on this order, since they use members without asking whether
// they exist.
Decoded decode_abi_value(const JsonValue& node, std::string& path, uint32_t depth) {
  if (depth > data::JSON_MAX_DEPTH) return unexpected(limit_message(path));
  if (auto o = abi_object(node, path); !o) return unexpected(std::move(o).error());
  auto tag = abi_string_field(node, "$", path);
  if (!tag) return unexpected(std::move(tag).error());
  const TagShape* shape = nullptr;
  // Runs to the end without a break; the tags in the table differ, so at most one matches.
  for (const TagShape& s : tag_shapes()) {
    if (s.tag == *tag) shape = &s;
  }
  if (!shape) return unexpected(cat("ABI_TAG: ", path, " has unsupported tag `", *tag, "`"));
  if (auto e = abi_exact_fields(node, shape->members, path)) return unexpected(std::move(*e));
  const std::string_view t = shape->tag;
  // Null for shapes without this member, such as array or unit. Branches that dereference it
  // belong to tags whose shape lists value.
  const JsonValue* value = node.find("value");
  if (t == "int") {
    auto s = abi_string_field(node, "value", path);
    if (!s) return unexpected(std::move(s).error());
    return decode_int(*s, path);
  }
  if (t == "bool") {
    if (value->kind() != JsonKind::Bool) return unexpected(cat("ABI_BOOL: ", path, ".value must be boolean"));
    return Value::from_bool(value->as_bool());
  }
  if (t == "string") {
    auto s = abi_string_field(node, "value", path);
    if (!s) return unexpected(std::move(s).error());
    return Value::str(*s);
  }
  if (t == "unit") return Value::unit();
  if (t == "null") return Value::null();
  if (t == "none") return Value::none();
  // An error inside is returned as it is, since its message already carries the full path.
  if (t == "some" || t == "ok" || t == "err") {
    auto inner = decode_child(*value, path, depth, ".value");
    if (!inner) return inner;
    return t == "some" ? Value::some(std::move(*inner))
           : t == "ok" ? Value::ok(std::move(*inner))
                       : Value::err(std::move(*inner));
  }
  if (t == "array") {
    const JsonValue* items = node.find("items");
    if (items->kind() != JsonKind::Array) return unexpected(cat("ABI_ARRAY: ", path, ".items must be an array"));
    auto list = decode_list(items->items(), path, depth, ".items");
    if (!list) return unexpected(std::move(list).error());
    return Value::array(std::move(*list));
  }
  if (t == "record") {
    const JsonValue* fields = node.find("fields");
    if (fields->kind() != JsonKind::Object) return unexpected(cat("ABI_RECORD: ", path, ".fields must be an object"));
    std::vector<Field> out;
    for (const data::JsonMember& m : fields->members()) {
      PathMark mark(path);
      path += ".fields.";
      // The field's name becomes part of the path, so a bad field a in the outermost record is
      // reported under $.fields.a.
      path += m.key();
      auto v = decode_abi_value(m.value(), path, depth + 1);
      if (!v) return v;
      out.push_back({Text(m.key()), std::move(*v)});
    }
    return Value::record(std::move(out));
  }
  if (t == "nominal-record") return decode_nominal(node, path, depth);
  if (t == "enum") return decode_enum(node, path, depth);
  if (t == "newtype") {
    auto id = abi_string_field(node, "id", path);
    if (!id) return unexpected(std::move(id).error());
    auto inner = decode_child(*value, path, depth, ".value");
    if (!inner) return inner;
    return Value::newtype(Text(*id), std::move(*inner));
  }
  // The node is taken as data and not read as an envelope, so an object inside that happens to
  // have a $ member stays an ordinary object.
  if (t == "json") return Value::json(*value);
  // bytes
  auto hex = abi_string_field(node, "hex", path);
  if (!hex) return unexpected(std::move(hex).error());
  // The full path of the member is passed along, as decode_lower_hex puts it in its messages
  // unchanged.
  auto bytes = decode_lower_hex(*hex, cat(path, ".hex"));
  if (!bytes) return unexpected(std::move(bytes).error());
  return Value::bytes(*bytes);
}

// On failure the partial text is dropped and the message returned instead. Paths start at $, which
// stands for the outermost value.
Expected<std::string, std::string> canonical_abi_encode(const Value& value) {
  std::string out;
  std::string path = "$";
  if (auto e = encode_abi_value(value, out, path, 0)) return unexpected(std::move(*e));
  return out;
}

// Arguments are joined in a bare JSON array, not an array envelope, and each starts again at depth
// 0. No arguments give [].
Expected<std::string, std::string> canonical_abi_args_encode(std::span<const Value> args) {
  std::string out = "[";
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ',';
    // The path is reset by hand in each round, because no mark is taken here.
    path.assign(1, '$');
    push_index(path, "", i);
    if (auto e = encode_abi_value(args[i], out, path, 0)) return unexpected(std::move(*e));
  }
  out += ']';
  return out;
}

// The outermost envelope has depth 0, as in canonical_abi_encode, so both directions share one
// limit.
Expected<Value, std::string> canonical_abi_decode(std::string_view input) {
  auto tree = parse_text(input);
  if (!tree) return unexpected(std::move(tree).error());
  std::string path = "$";
  return decode_abi_value(*tree, path, 0);
}

// One bad argument fails the whole list, and its index is in the path. An empty array gives an
// empty vector, not an error.
Expected<std::vector<Value>, std::string> canonical_abi_decode_args(std::string_view input) {
  auto tree = parse_text(input);
  if (!tree) return unexpected(std::move(tree).error());
  if (tree->kind() != JsonKind::Array) return unexpected(std::string("ABI_ARGS: expected an array of ABI values"));
  std::vector<Value> out;
  std::string path;
  auto items = tree->items();
  for (size_t i = 0; i < items.size(); ++i) {
    path.assign(1, '$');
    push_index(path, "", i);
    auto v = decode_abi_value(items[i], path, 0);
    if (!v) return unexpected(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

std::string canonical_abi_completed(const Value& value) {
  std::string out = "{\"status\":\"ok\",\"value\":";
  // The value sits under the value member of this result, so the paths in messages start there.
  std::string path = "$.value";
  // The half-built text is replaced by an error result, so the caller gets a complete JSON object
  // either way and has to look at status.
  if (auto e = encode_abi_value(value, out, path, 0)) return canonical_abi_error(*e);
  out += '}';
  return out;
}

// File and offsets are written as bare JSON numbers, unlike the quoted integers of the envelopes;
// the code and the message are escaped because they may hold any characters.
std::string canonical_abi_faulted(const RtError& error) {
  std::string out = "{\"status\":\"fault\",\"code\":";
  push_json_escaped(out, error.code.text);
  out += ",\"message\":";
  push_json_escaped(out, error.message);
  out += ",\"span\":{\"file\":";
  push_decimal(out, error.span.file.value);
  out += ",\"lo\":";
  push_decimal(out, error.span.lo);
  out += ",\"hi\":";
  push_decimal(out, error.span.hi);
  out += "}}";
  return out;
}

// Also the fallback of canonical_abi_completed when its value cannot be encoded.
std::string canonical_abi_error(std::string_view message) {
  std::string out = "{\"status\":\"error\",\"message\":";
  push_json_escaped(out, message);
  out += '}';
  return out;
}

// The members returned are borrowed from the node, so the tree must outlive them.
Expected<std::span<const data::JsonMember>, std::string> abi_object(const JsonValue& node, std::string_view path) {
  if (node.kind() != JsonKind::Object)
    return unexpected(cat("ABI_SHAPE: ", path, " must be an object, found `", data::json_kind_name(node.kind()), "`"));
  return node.members();
}

// A successful result is a pointer into the object and is not null; absence is reported as an
// error.
Expected<const JsonValue*, std::string> abi_field(const JsonValue& object, std::string_view key,
                                                  std::string_view path) {
  const JsonValue* v = object.find(key);
  if (!v) return unexpected(cat("ABI_SHAPE: ", path, " missing `", key, "`"));
  return v;
}

// Tells a missing member from one of the wrong kind, with a message for each. The view returned
// refers to the node's own text, so it is good while the tree lives.
Expected<std::string_view, std::string> abi_string_field(const JsonValue& object, std::string_view key,
                                                         std::string_view path) {
  auto v = abi_field(object, key, path);
  if (!v) return unexpected(std::move(v).error());
  if ((*v)->kind() != JsonKind::String)
    return unexpected(cat("ABI_SHAPE: ", path, ".", key, " must be a string, found `",
                          data::json_kind_name((*v)->kind()), "`"));
  return (*v)->as_string();
}

std::optional<std::string> abi_exact_fields(const JsonValue& object, std::span<const std::string_view> names,
                                            std::string_view path) {
  // Equal counts and every name found together mean no member is missing and none is extra. For
  // the int shape, $ with value and x fails on the count, and $ with x alone fails because value
  // is absent.
  bool exact = object.members().size() == names.size();
  for (std::string_view n : names) exact = exact && object.find(n) != nullptr;
  if (exact) return std::nullopt;
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator closes one backquote and opens the next; the outermost pair comes from the
    // message below.
    if (i) list += "`, `";
    list += names[i];
  }
  return cat("ABI_SHAPE: ", path, " must contain exactly `", list, "`");
}

// Upper-case digits give nothing, so a byte has one spelling. For c the result is 2 + 10 = 12.
std::optional<uint8_t> lower_hex_nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

Expected<std::vector<uint8_t>, std::string> decode_lower_hex(std::string_view raw, std::string_view path) {
  // Testing for an odd length first is what keeps the second index of each pair in range below. An
  // empty text passes and gives no bytes.
  if (raw.size() % 2 != 0) return unexpected(cat("ABI_BYTES: ", path, " has odd length"));
  std::vector<uint8_t> out;
  out.reserve(raw.size() / 2);
  for (size_t i = 0; i < raw.size(); i += 2) {
    auto hi = lower_hex_nibble(raw[i]);
    // The second digit is looked at when the first is good, and either one failing gives the same
    // message.
    auto lo = hi ? lower_hex_nibble(raw[i + 1]) : std::nullopt;
    if (!hi || !lo) return unexpected(cat("ABI_BYTES: ", path, " contains a non-lowercase-hex digit"));
    // For ff both digits are 15: 15 shifted by 4 is 240, and with 15 added in it is 255. The shift
    // is done in int, hence the cast back.
    out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
  }
  return out;
}

// Follows decode_int without a sign: 4294967296 and -7 are no u32, while +7 and 07 parse as 7 and
// are then refused because 7 is the canonical spelling.
Expected<uint32_t, std::string> parse_abi_u32_string(std::string_view raw, std::string_view path) {
  std::string_view digits = raw;
  // The plus is removed just so that such a text gets the message about its spelling; the
  // comparison below uses the raw text, so it is still refused.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  uint32_t n = 0;
  if (ok) {
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    ok = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
  }
  if (!ok) return unexpected(cat("ABI_U32: ", path, " is not a u32 decimal string"));
  std::string canonical;
  push_decimal(canonical, n);
  if (canonical != raw) return unexpected(cat("ABI_U32: ", path, " is not canonical decimal"));
  return n;
}

}  // namespace quarn::value
