// The JSON encoding of runtime values: one depth-first walk appending to one
// output text. Paths grow and shrink in one buffer as the walk descends; the
// recursion is bounded by JSON_MAX_DEPTH, which also ends cycles.
#include "quarn_value/json_encode.h"

#include <algorithm>

#include "quarn_data/json_writer.h"
#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/tree_payloads.h"
#include "quarn_value/value_path.h"

namespace quarn::value {

namespace {

using data::JSON_MAX_DEPTH;
using data::push_json_escaped;
using detail::PathMark;
using detail::push_decimal;
using detail::push_index;

std::string unsupported(const std::string& path, std::string_view kind) {
  return detail::cat("JSON_UNSUPPORTED: ", path, ": `", kind, "` is not JSON-encodable");
}

// One named member: `"name":` then the value at `{path}.{name}`.
std::optional<std::string> encode_member(std::string_view name, const Value& v, std::string& out, std::string& path,
                                         uint32_t depth) {
  push_json_escaped(out, name);
  out += ':';
  PathMark mark(path);
  path += '.';
  path += name;
  return encode_json(v, out, path, depth + 1);
}

// Fields written in ascending byte order of their names. Structural records
// hold theirs sorted already; nominal records keep declaration order and are
// sorted here, in a small buffer when they are few.
std::optional<std::string> encode_fields(std::span<const Field> fields, bool sorted, std::string& out,
                                         std::string& path, uint32_t depth) {
  constexpr size_t kInline = 32;
  const Field* inline_order[kInline];
  std::vector<const Field*> heap_order;
  const Field** order = inline_order;
  if (!sorted) {
    if (fields.size() > kInline) {
      heap_order.resize(fields.size());
      order = heap_order.data();
    }
    // Stable insertion sort: records have few fields.
    for (size_t i = 0; i < fields.size(); ++i) {
      size_t j = i;
      while (j > 0 && fields[i].name.view() < order[j - 1]->name.view()) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = &fields[i];
    }
  }
  out += '{';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const Field& f = sorted ? fields[i] : *order[i];
    if (auto e = encode_member(f.name.view(), f.value, out, path, depth)) return e;
  }
  out += '}';
  return std::nullopt;
}

std::optional<std::string> encode_items(std::span<const Value> items, std::string& out, std::string& path,
                                        uint32_t depth, std::string_view step) {
  return detail::write_items(items, out, path, depth, step, encode_json);
}

std::optional<std::string> encode_map(const OrderedMap& map, std::string& out, std::string& path, uint32_t depth) {
  // Every key is checked before any value is written.
  for (const MapEntry& e : map.entries()) {
    if (e.key.tag() != KeyTag::Str)
      return detail::cat("JSON_NON_STRING_KEY: ", path, ": a Map key has type `", key_to_value(e.key).kind(),
                         "`; only string keys encode to JSON");
  }
  std::vector<const MapEntry*> entries;
  entries.reserve(map.len());
  for (const MapEntry& e : map.entries()) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const MapEntry* a, const MapEntry* b) { return a->key.text_view() < b->key.text_view(); });
  out += '{';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    if (auto e = encode_member(entries[i]->key.text_view(), entries[i]->value, out, path, depth)) return e;
  }
  out += '}';
  return std::nullopt;
}

std::optional<std::string> encode_match(const RegexMatchData& m, std::string& out, std::string& path,
                                        uint32_t depth) {
  std::vector<Value> groups;
  groups.reserve(m.group_count());
  for (size_t i = 0; i < m.group_count(); ++i) {
    const auto g = m.group(i);
    groups.push_back(g ? Value::str(*g) : Value::null());
  }
  OrderedMap named;
  for (size_t i = 0; i < m.named_count(); ++i) {
    const auto [name, text] = m.named(i);
    named.insert(*canonical_key(Value::str(name)), Value::str(text));
  }
  const Value members[] = {Value::from_int(m.end), Value::array(std::move(groups)), Value::new_map(std::move(named)),
                           Value::from_int(m.start), Value::str(m.text())};
  constexpr std::string_view names[] = {"end", "groups", "named", "start", "text"};
  out += '{';
  for (size_t i = 0; i < 5; ++i) {
    if (i) out += ',';
    if (auto e = encode_member(names[i], members[i], out, path, depth)) return e;
  }
  out += '}';
  return std::nullopt;
}

}  // namespace

std::optional<std::string> encode_json(const Value& value, std::string& out, std::string& path, uint32_t depth) {
  // Options and newtypes keep their wrapper's path and depth: unwrap them
  // here, so a long chain costs no native recursion.
  const Value* v = &value;
  while (v->is(ValueTag::Some) || v->is(ValueTag::Newtype))
    v = v->is(ValueTag::Some) ? &v->inner() : &v->as_newtype().inner;
  if (depth > JSON_MAX_DEPTH)
    return detail::cat("JSON_LIMIT: ", path, ": structure exceeds the JSON.stringify depth limit");
  switch (v->tag()) {
    case ValueTag::Int: push_decimal(out, v->as_int()); return std::nullopt;
    case ValueTag::Bool: out += v->as_bool() ? "true" : "false"; return std::nullopt;
    case ValueTag::Unit:
    case ValueTag::None:
    case ValueTag::Null: out += "null"; return std::nullopt;
    case ValueTag::Str: push_json_escaped(out, v->as_str()); return std::nullopt;
    // Encoding runs no program code, so nothing can change an array while
    // it is written: the live elements are the snapshot.
    case ValueTag::Array: return encode_items(v->as_array(), out, path, depth, "");
    case ValueTag::Record: return encode_fields(v->as_record().fields, true, out, path, depth);
    case ValueTag::NominalRecord: return encode_fields(v->as_nominal().fields(), false, out, path, depth);
    case ValueTag::Map: return encode_map(v->as_map(), out, path, depth);
    case ValueTag::Enum: {
      const EnumData& e = v->as_enum();
      if (e.enum_id.view() == "RoundingMode") return unsupported(path, "RoundingMode");
      out += "{\"tag\":";
      push_json_escaped(out, e.variant.view());
      if (!e.payloads.empty()) {
        out += ",\"values\":";
        if (auto err = encode_items(e.payloads, out, path, depth, ".values")) return err;
      }
      out += '}';
      return std::nullopt;
    }
    case ValueTag::Json: data::write_json_node(out, v->as_json()); return std::nullopt;
    case ValueTag::RegexMatch: return encode_match(v->as_regex_match(), out, path, depth);
    case ValueTag::Float:
      return detail::cat("JSON_UNSUPPORTED: ", path, ": float is not supported by JSON.stringify v1");
    default: return unsupported(path, v->kind());
  }
}

JsonText json_stringify(const Value& value) {
  std::string out;
  std::string path = "$";
  if (auto e = encode_json(value, out, path, 0)) return {false, std::move(*e)};
  return {true, std::move(out)};
}

Value builtin_json_stringify(const Value& value) {
  JsonText r = json_stringify(value);
  return r.ok ? Value::ok(Value::str(r.text)) : Value::err(Value::str(r.text));
}

}  // namespace quarn::value
