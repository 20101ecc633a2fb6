// Semantic types and call plans as the JSON objects of typed and lowered
// rows.
#include <algorithm>

#include "quarn_data/json_writer.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

namespace {

using hir::SemanticKind;
using hir::SemanticLiteralKind;

// An Int literal goes out as decimal text in a JSON string, so 42 becomes "42" and its digits do
// not depend on how a reader stores numbers. A String literal with the text 42 gives the same JSON
// value; the literal's name, which the constructor writes beside the value, is what tells them
// apart.
JsonValue literal_value(const hir::SemanticType& t) {
  switch (t.literal) {
    case SemanticLiteralKind::Int: return json_string(std::to_string(t.int_value));
    case SemanticLiteralKind::String:
    case SemanticLiteralKind::Float: return json_string(t.text);
    case SemanticLiteralKind::Bool: return json_bool(t.bool_value);
    case SemanticLiteralKind::Null: return json_null();
  }
  // Reached when the literal holds a value outside the listed cases. The switch has no default, so
  // a compiler that checks enum switches can point out a new enumerator without a case here.
  return json_null();
}

}  // namespace

// Encodes a type's object on first request and hands out the kept text afterwards, so a type used
// by many rows is serialised once. The id must come from the table this object was built from,
// since it is used as an index unchecked. The view points into encoded_ and must not outlive this
// object. A call can write to the cache although the method is const.
std::string_view SemanticTypeJson::encoded(hir::SemanticTypeId id) const {
  const uint32_t at = static_cast<uint32_t>(id);
  // The first call sizes the cache for the whole table in one step. Growing it entry by entry
  // would move the strings and leave views returned earlier dangling.
  if (encoded_.size() <= at) encoded_.resize(objects_.size());
  std::string& text = encoded_[at];
  // Every object encodes to at least `{"kind":...}`, so empty means not yet.
  if (text.empty()) data::write_json_node(text, objects_[at]);
  return text;
}

// Builds the object and the nesting depth of each type in one forward pass, in id order, so entry
// i of both vectors belongs to type id i. Composite types embed the finished objects of their
// parts, which makes each object complete in itself and needs no recursion.
SemanticTypeJson::SemanticTypeJson(const hir::SemanticTypes& types) : types_(types) {
  objects_.reserve(types.size());
  depths_.reserve(types.size());
  for (uint32_t i = 0; i < types.size(); ++i) {
    const hir::SemanticType& t = types[hir::SemanticTypeId{i}];
    // Parts are interned before the types made of them, so every part's
    // object is already built. A part that is not (a table built otherwise)
    // is written as unknown rather than read out of range.
    auto part = [&](hir::SemanticTypeId id) -> JsonValue {
      uint32_t at = static_cast<uint32_t>(id);
      // The comparison is strict, so a type that names itself as a part also gets the unknown
      // object: entry i does not exist until the end of this turn of the loop.
      return at < i ? objects_[at] : json_object({{"kind", json_string("unknown")}});
    };
    auto part_depth = [&](hir::SemanticTypeId id) -> uint32_t {
      uint32_t at = static_cast<uint32_t>(id);
      return at < i ? depths_[at] : 1;
    };
    // Returns the parts as an array in their given order and raises the caller's depth as a side
    // effect, so a case that uses it needs no depth step of its own for these parts.
    auto list = [&](const std::vector<hir::SemanticTypeId>& ids, uint32_t& depth) {
      std::vector<JsonValue> items;
      items.reserve(ids.size());
      for (hir::SemanticTypeId id : ids) {
        items.push_back(part(id));
        // The enclosing object and the array add two levels above each part. A union of two
        // primitives therefore has depth 2 + 1 = 3, and a union holding that union has depth 5.
        depth = std::max(depth, 2 + part_depth(id));
      }
      return json_array(std::move(items));
    };
    const JsonValue kind = json_string(hir::word(t.kind));
    // One level for the object itself, which is the final answer for kinds without parts. The
    // cases below can raise it but not lower it.
    uint32_t depth = 1;
    JsonValue object;
    switch (t.kind) {
      case SemanticKind::Primitive:
        object = json_object({{"kind", kind}, {"name", json_string(hir::word(t.primitive))}});
        break;
      case SemanticKind::Literal:
        // The keys of each object in this function are listed in byte order, here kind, name,
        // value. Keep that order when adding a key.
        object = json_object({{"kind", kind}, {"name", json_string(hir::word(t.literal))}, {"value", literal_value(t)}});
        break;
      case SemanticKind::Union: object = json_object({{"kind", kind}, {"members", list(t.items, depth)}}); break;
      case SemanticKind::Record: {
        std::vector<JsonValue> fields;
        fields.reserve(t.fields.size());
        for (const hir::SemanticField& f : t.fields) {
          fields.push_back(json_object({{"name", json_string(f.name)}, {"type", part(f.ty)}}));
          // A field's type sits below three containers: the record object, the fields array and
          // the field's own object. A record with one primitive field has depth 3 + 1 = 4.
          depth = std::max(depth, 3 + part_depth(f.ty));
        }
        object = json_object({{"fields", json_array(std::move(fields))}, {"kind", kind}});
        break;
      }
      case SemanticKind::Constructor:
        object = json_object({{"arguments", list(t.items, depth)},
                              {"constructor", json_string(hir::word(t.constructor))},
                              {"kind", kind}});
        break;
      case SemanticKind::Function: {
        JsonValue parameters = list(t.items, depth);
        // The result hangs directly off the function object, without an array, so it adds one
        // level where a parameter adds two. With one primitive parameter and a primitive result
        // the depth is max(2 + 1, 1 + 1) = 3.
        depth = std::max(depth, 1 + part_depth(t.result));
        // The variadic part is optional and must be tested before it is read. When it is absent
        // its key is still written, with null, and adds no depth.
        if (t.variadic) depth = std::max(depth, 1 + part_depth(*t.variadic));
        object = json_object({{"kind", kind},
                              {"parameters", std::move(parameters)},
                              {"result", part(t.result)},
                              {"variadic", t.variadic ? part(*t.variadic) : json_null()}});
        break;
      }
      case SemanticKind::Rigid:
        object = json_object({{"kind", kind}, {"name", json_string(t.text)}, {"origin", json_string(t.origin)}});
        break;
      // These four kinds share one shape, so the kind word is what a reader has to tell them
      // apart. The identity is taken from the type's text.
      case SemanticKind::Foreign:
      case SemanticKind::Enum:
      case SemanticKind::NominalRecord:
      case SemanticKind::Newtype:
        object = json_object({{"arguments", list(t.items, depth)}, {"identity", json_string(t.text)}, {"kind", kind}});
        break;
      // A clean unit may keep an inference variable nobody resolved; the
      // contract has no word for one in a clean projection, so it is
      // written as what it is to a reader: not known.
      case SemanticKind::InferenceVariable:
      case SemanticKind::Unknown: object = json_object({{"kind", json_string("unknown")}}); break;
      // Kinds written as their word alone. They embed no parts, so their depth stays 1.
      case SemanticKind::Template:
      case SemanticKind::File:
      case SemanticKind::JsonValue:
      case SemanticKind::Bytes:
      case SemanticKind::ByteBuffer:
      case SemanticKind::Path:
      case SemanticKind::Regex:
      case SemanticKind::Match:
      case SemanticKind::TomlValue:
      case SemanticKind::Url:
      case SemanticKind::Date:
      case SemanticKind::BigInt:
      case SemanticKind::Decimal:
      case SemanticKind::RoundingMode: object = json_object({{"kind", kind}}); break;
    }
    // Both vectors must grow by exactly one entry per type, whatever the kind. Skipping a push
    // would shift the later entries, and part would then embed the wrong objects.
    objects_.push_back(std::move(object));
    depths_.push_back(depth);
  }
}

// Turns a call plan into one object with its arguments, binding, callee and evaluation steps. It
// writes no semantic types; the caller puts those in the row beside the plan.
JsonValue typed_call_plan(const hir::CallPlan& plan, const SourceNames& sources) {
  std::vector<JsonValue> arguments;
  arguments.reserve(plan.arguments.size());
  for (const hir::ArgPlan& a : plan.arguments) {
    // A named binding also carries the parameter name; the other bindings are described by their
    // word alone.
    JsonValue binding = a.binding == hir::ArgBindingKind::Named
                            ? json_object({{"kind", json_string("named")}, {"name", json_string(a.name)}})
                            : json_object({{"kind", json_string(hir::word(a.binding))}});
    arguments.push_back(json_object({{"binding", std::move(binding)},
                                     {"sourceIndex", a.source_index ? json_unsigned(*a.source_index) : json_null()},
                                     {"span", sources.span(a.span)}}));
  }
  // This binding describes the whole call, unlike the one inside each argument. The presence of a
  // reason decides the case, so even an empty reason gives unsupported-shape.
  JsonValue binding = plan.unsupported_reason
                          ? json_object({{"kind", json_string("unsupported-shape")},
                                         {"reason", json_string(*plan.unsupported_reason)}})
                          : json_object({{"kind", json_string("runtime")}});
  const hir::CalleePlan& c = plan.callee;
  JsonValue callee;
  switch (c.kind) {
    case hir::CalleeKind::Value: callee = json_object({{"kind", json_string("value")}}); break;
    case hir::CalleeKind::Member:
      callee = json_object({{"class", json_string(hir::word(c.callee_class))},
                            {"kind", json_string("member")},
                            {"method", json_string(c.method)},
                            {"optional", json_bool(c.optional)},
                            {"shadowFirst", json_bool(c.shadow_first)}});
      break;
    case hir::CalleeKind::Pipe:
      // A stage without a method keeps the stageMethod key with null, so the shape of a pipe
      // callee does not vary.
      callee = json_object({{"kind", json_string("pipe")},
                            {"stageMethod", c.stage_method ? json_string(*c.stage_method) : json_null()}});
      break;
  }
  std::vector<JsonValue> steps;
  steps.reserve(plan.evaluation.size());
  // The array keeps the order of the plan's evaluation list, which is where the sequence is
  // expressed; steps carry no number. Argument steps add the index of their argument.
  for (const hir::EvalStep& s : plan.evaluation)
    steps.push_back(s.kind == hir::EvalKind::Argument
                        ? json_object({{"argumentIndex", json_unsigned(s.argument_index)},
                                       {"kind", json_string("argument")}})
                        : json_object({{"kind", json_string(hir::word(s.kind))}}));
  return json_object({{"arguments", json_array(std::move(arguments))},
                      {"binding", std::move(binding)},
                      {"callee", std::move(callee)},
                      {"evaluation", json_array(std::move(steps))}});
}

}  // namespace quarn::kernel
