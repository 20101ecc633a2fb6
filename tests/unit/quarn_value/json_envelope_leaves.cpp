// Vector leaves of JSON.stringify, typed decoding, the canonical value
// envelope and the extern replay store. Schemas and sandbox policies reach
// these leaves as `JSONValue` arguments in the encodings that
// tests/vectors/README.md gives for them.
#include "quarn_value/abi_envelope.h"
#include "quarn_value/extern_replay.h"
#include "quarn_value/json_decode.h"
#include "quarn_value/json_encode.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

namespace {

// Adapts vector arguments into calls on the JSON, envelope and replay functions, and turns each
// result into an `Answer`. The helpers unpack a `Value` or a JSON tree and throw `VectorError`
// when its shape is wrong, which keeps a malformed vector apart from a failure reported by the
// code under test. Schemas are rebuilt recursively from their JSON form and policies from a list
// of objects. `add_json_envelope_leaves` then ties each leaf name to a lambda that checks its
// argument count, converts the arguments and makes the call.
std::string_view text(const Value& v) {
  if (!v.is(ValueTag::Str)) throw VectorError("expected a string argument");
  return v.as_str();
}

const Json& tree(const Value& v) {
  if (!v.is(ValueTag::Json)) throw VectorError("expected a {\"json\": ...} argument");
  return v.as_json();
}

// The size test comes first, so a short list ends in a `VectorError` instead of an out-of-range
// read: index 1 in a one-item list fails because 1 <= 1.
const Json& at(const Json& list, size_t i) {
  if (list.items().size() <= i) throw VectorError("a schema list is too short");
  return list.items()[i];
}

// Returns a reference into `obj`, so the tree must outlive the result.
const Json& member(const Json& obj, std::string_view key) {
  const Json* m = obj.find(key);
  if (!m) throw VectorError("a schema object needs `" + std::string(key) + "`");
  return *m;
}

// A nominal schema's method identity: absent means none.
Text method_identity(const Json& body) {
  const Json* m = body.find("method_identity");
  return m ? Text(json_text(*m)) : Text();
}

uint32_t u32(const Json& j) {
  auto n = j.number_int();
  // The range is tested before the cast, which would otherwise wrap: 4294967296 would become 0 and
  // -1 would become 4294967295.
  if (!n || *n < 0 || *n > UINT32_MAX) throw VectorError("expected a u32");
  return static_cast<uint32_t>(*n);
}

// The schema encoding of the vector table.
SchemaRef schema_from_json(const Json& j, CellNames& names) {
  // A bare string names a scalar schema; every other schema is an object with one member whose key
  // picks the constructor.
  if (j.kind() == data::JsonKind::String) {
    static const std::pair<std::string_view, SchemaKind> scalars[] = {
        {"int", SchemaKind::Int},   {"string", SchemaKind::Str}, {"bool", SchemaKind::Bool},
        {"unit", SchemaKind::Unit}, {"null", SchemaKind::Null},  {"json", SchemaKind::Json}};
    for (auto [name, kind] : scalars)
      if (j.as_string() == name) return Schema::scalar(kind);
    throw VectorError("unknown scalar schema " + std::string(j.as_string()));
  }
  // Exactly one member keeps the choice unambiguous. For `{"array":{"option":"int"}}` the tag is
  // `array`, the body recurses with tag `option`, and that body ends at the scalar `int`.
  if (j.kind() != data::JsonKind::Object || j.members().size() != 1) throw VectorError("bad schema");
  std::string_view tag = j.members()[0].key();
  const Json& body = j.members()[0].value();
  // Shared by `struct_record` and `record`. Each entry is `[name, schema]` or `[name, schema,
  // default]`, and list order becomes field order.
  auto fields = [&](const Json& list) {
    std::vector<SchemaField> out;
    for (const Json& f : list.items()) {
      SchemaField field{Text(json_text(at(f, 0))), schema_from_json(at(f, 1), names), std::nullopt};
      // The presence of a third element decides, not its content, so a `null` there still goes
      // through `decode_value` instead of leaving the field without a default.
      if (f.items().size() > 2) field.default_value = decode_value(at(f, 2), names);
      out.push_back(std::move(field));
    }
    return out;
  };
  if (tag == "array") return Schema::array(schema_from_json(body, names));
  if (tag == "option") return Schema::option(schema_from_json(body, names));
  if (tag == "map") return Schema::map(schema_from_json(body, names));
  if (tag == "struct_record") return Schema::struct_record(fields(body));
  if (tag == "literal") return Schema::only(decode_value(body, names));
  if (tag == "record")
    return Schema::record(Text(json_text(member(body, "id"))), fields(member(body, "fields")), method_identity(body));
  if (tag == "newtype")
    return Schema::newtype(Text(json_text(member(body, "id"))), schema_from_json(member(body, "base"), names),
                           method_identity(body));
  if (tag == "enum") {
    std::vector<SchemaVariant> variants;
    // Each variant is `[name, number, [payload schemas]]`. The third element is required even
    // without payloads, as in `["Empty", 0, []]`, because `at` throws on a shorter list.
    for (const Json& v : member(body, "variants").items()) {
      SchemaVariant variant{Text(json_text(at(v, 0))), u32(at(v, 1)), {}};
      for (const Json& p : at(v, 2).items()) variant.payloads.push_back(schema_from_json(p, names));
      variants.push_back(std::move(variant));
    }
    return Schema::enumeration(Text(json_text(member(body, "id"))), std::move(variants), method_identity(body));
  }
  throw VectorError("unknown schema " + std::string(tag));
}

SchemaRef schema_arg(const Value& v) {
  // One `CellNames` serves the whole schema, defaults and literals included, and a new one is made
  // for each schema argument, so names do not carry over between arguments.
  CellNames names;
  return schema_from_json(tree(v), names);
}

std::vector<ExternSandboxPolicy> policies_from_json(const Json& list) {
  std::vector<ExternSandboxPolicy> out;
  // Only the encoding is checked here. Duplicate modules pass through in list order, so that
  // `set_policies` is the one to judge them.
  for (const Json& p : list.items()) {
    ExternSandboxPolicy policy;
    policy.module = json_text(member(p, "module"));
    std::string_view kind = json_text(member(p, "kind"));
    // Must come before the conversion below, which maps anything other than `wasm` to `Replay`.
    if (kind != "replay" && kind != "wasm") throw VectorError("a policy kind is replay or wasm");
    policy.kind = kind == "wasm" ? ExternSandboxKind::Wasm : ExternSandboxKind::Replay;
    if (const Json* a = p.find("artifact_path")) policy.artifact_path = std::string(json_text(*a));
    // An absent budget stays `nullopt`, distinct from a budget of 0. Negatives are refused before
    // the cast, since -1 would turn into the largest `uint64_t`.
    auto budget = [](const Json* j) -> std::optional<uint64_t> {
      if (!j) return std::nullopt;
      auto n = j->number_int();
      if (!n || *n < 0) throw VectorError("a budget is a non-negative int");
      return static_cast<uint64_t>(*n);
    };
    policy.fuel = budget(p.find("fuel"));
    policy.memory_bytes = budget(p.find("memory_bytes"));
    out.push_back(std::move(policy));
  }
  return out;
}

// `wrap` supplies the step from `T` to `Value`, which differs per leaf. An error string becomes an
// err value, so both outcomes can be compared as ordinary answers.
template <class T>
Answer ok_or_err(Expected<T, std::string> r, Value (*wrap)(T)) {
  if (!r) return Value::err(Value::str(r.error()));
  return Value::ok(wrap(std::move(*r)));
}

Value as_string_value(std::string s) { return Value::str(s); }
// The identity wrapper lets results that are already a `Value` use `ok_or_err` too.
Value as_value(Value v) { return v; }
Value as_array_value(std::vector<Value> v) { return Value::array(std::move(v)); }

const std::vector<Value>& array_arg(const Value& v) {
  if (!v.is(ValueTag::Array)) throw VectorError("expected an array argument");
  return v.as_array();
}

}  // namespace

void add_json_envelope_leaves(LeafTable& t) {
  t["builtin_json_stringify"] = [](auto& a) -> Answer {
    need(a, 1);
    return builtin_json_stringify(a[0]);
  };
  t["json_decode_result"] = [](auto& a) -> Answer {
    need(a, 2);
    // The temporary `SchemaRef` lives until the end of the full expression, so the dereferenced
    // schema stays valid throughout the call.
    return json_decode_result(tree(a[0]), *schema_arg(a[1]));
  };
  t["builtin_json_parse_as"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = builtin_json_parse_as(a[0], *schema_arg(a[1]), kSpan);
    // This error goes into the `Answer` as it is, not wrapped as an err value like the string
    // errors in `ok_or_err`.
    if (!r) return std::move(r).error();
    return std::move(*r);
  };
  t["builtin_json_decode"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = builtin_json_decode(a[0], *schema_arg(a[1]), kSpan);
    if (!r) return std::move(r).error();
    return std::move(*r);
  };

  t["canonical_abi_encode"] = [](auto& a) -> Answer {
    need(a, 1);
    return ok_or_err(canonical_abi_encode(a[0]), as_string_value);
  };
  t["canonical_abi_args_encode"] = [](auto& a) -> Answer {
    need(a, 1);
    return ok_or_err(canonical_abi_args_encode(array_arg(a[0])), as_string_value);
  };
  t["canonical_abi_decode"] = [](auto& a) -> Answer {
    need(a, 1);
    return ok_or_err(canonical_abi_decode(text(a[0])), as_value);
  };
  t["canonical_abi_decode_args"] = [](auto& a) -> Answer {
    need(a, 1);
    return ok_or_err(canonical_abi_decode_args(text(a[0])), as_array_value);
  };
  t["canonical_abi_completed"] = [](auto& a) -> Answer {
    need(a, 1);
    return Value::str(canonical_abi_completed(a[0]));
  };
  t["canonical_abi_error"] = [](auto& a) -> Answer {
    need(a, 1);
    return Value::str(canonical_abi_error(text(a[0])));
  };
  t["canonical_abi_faulted"] = [](auto& a) -> Answer {
    need(a, 5);
    // The five arguments are the code, the message, the file id and the two remaining `Span`
    // numbers, in that order.
    RtError e{diag::Code{text(a[0])}, std::string(text(a[1])),
              Span{diag::FileId{static_cast<uint32_t>(a[2].as_int())}, static_cast<uint32_t>(a[3].as_int()),
                   static_cast<uint32_t>(a[4].as_int())}};
    return Value::str(canonical_abi_faulted(e));
  };

  // Fixtures merged in order into an empty store, policies installed when
  // given, then one call.
  t["extern_replay_call"] = [](auto& a) -> Answer {
    need(a, 5);
    ExternReplayStore store = ExternReplayStore::empty();
    for (const Value& fixture : array_arg(a[0]))
      if (auto r = store.merge_jsonl(text(fixture)); !r) return Value::err(Value::str(r.error()));
    // Null skips the installation altogether, while an empty list still calls `set_policies` with
    // no entries.
    if (!a[1].is(ValueTag::Null)) {
      auto policies = policies_from_json(tree(a[1]));
      if (auto r = store.set_policies(policies); !r) return Value::err(Value::str(r.error()));
    }
    return ok_or_err(store.call_replay_sandbox(text(a[2]), text(a[3]), array_arg(a[4])), as_value);
  };
}

}  // namespace quarn::value::testing
