// Lowered rows (modules in initialisation order, runtime leaves, runtime
// templates, operations) and the generated-source row.
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

namespace {

using hir::LoweredExpressionKind;
using hir::LoweredPatternKind;

// An absent text becomes JSON null and not an empty string, so a reader can tell "no tag" from "an
// empty tag". The key itself stays in the row either way.
JsonValue optional_string(const std::optional<std::string_view>& text) { return text ? json_string(*text) : json_null(); }

// The inner detail of an expression operation; null for the kinds without.
JsonValue expression_detail(const hir::LoweredKind& k) {
  // The fields `text`, `flag` and `extra` are shared by the kinds and mean something different in
  // each: `flag` is the value of a Boolean, "multiline" for a String and "inclusive" for a Range.
  // A new kind must choose here which of them it fills.
  switch (k.expression) {
    case LoweredExpressionKind::Integer:
    case LoweredExpressionKind::Float:
    // The literal goes out as a JSON string and not as a number, so a spelling such as 1.50 keeps
    // its last zero.
    case LoweredExpressionKind::Duration: return json_object({{"spelling", json_string(k.text)}});
    case LoweredExpressionKind::Boolean: return json_object({{"value", json_bool(k.flag)}});
    case LoweredExpressionKind::String:
      return json_object({{"multiline", json_bool(k.flag)}, {"tag", optional_string(k.extra)}});
    case LoweredExpressionKind::Identifier:
    case LoweredExpressionKind::Member:
    case LoweredExpressionKind::OptionalMember:
      return json_object({{"name", json_string(k.text)}, {"target", optional_string(k.extra)}});
    case LoweredExpressionKind::Unary:
    case LoweredExpressionKind::Binary: return json_object({{"operator", json_string(k.text)}});
    case LoweredExpressionKind::Range: return json_object({{"inclusive", json_bool(k.flag)}});
    case LoweredExpressionKind::Comprehension: return json_object({{"collection", json_string(k.text)}});
    case LoweredExpressionKind::StringText: return json_object({{"text", json_string(k.text)}});
    // The kinds without detail are listed one by one instead of falling under a default, so that a
    // compiler warning can show a newly added kind that has no case yet.
    case LoweredExpressionKind::Null:
    case LoweredExpressionKind::Unit:
    case LoweredExpressionKind::Placeholder:
    case LoweredExpressionKind::Parenthesized:
    case LoweredExpressionKind::Block:
    case LoweredExpressionKind::If:
    case LoweredExpressionKind::Match:
    case LoweredExpressionKind::For:
    case LoweredExpressionKind::Loop:
    case LoweredExpressionKind::Concurrent:
    case LoweredExpressionKind::Call:
    case LoweredExpressionKind::Index:
    case LoweredExpressionKind::ResultPropagation:
    case LoweredExpressionKind::Compose:
    case LoweredExpressionKind::Pipeline:
    case LoweredExpressionKind::Lambda:
    case LoweredExpressionKind::RecordLiteral:
    case LoweredExpressionKind::RecordUpdate:
    case LoweredExpressionKind::Array:
    case LoweredExpressionKind::Set:
    case LoweredExpressionKind::Map: return json_null();
  }
  return json_null();
}

// Works like expression_detail, but reads `k.pattern`. A Range tells only whether it is inclusive;
// its bounds are not part of the detail.
JsonValue pattern_detail(const hir::LoweredKind& k) {
  switch (k.pattern) {
    case LoweredPatternKind::Range: return json_object({{"inclusive", json_bool(k.flag)}});
    case LoweredPatternKind::Binding:
    case LoweredPatternKind::TypedBinding:
    case LoweredPatternKind::Constructor:
    case LoweredPatternKind::NominalRecord: return json_object({{"name", json_string(k.text)}});
    case LoweredPatternKind::Alternatives:
    case LoweredPatternKind::Wildcard:
    case LoweredPatternKind::Literal:
    case LoweredPatternKind::List:
    case LoweredPatternKind::Record:
    case LoweredPatternKind::Rest: return json_null();
  }
  return json_null();
}

// Chooses by `k.kind` which of `k.expression` and `k.pattern` is read. The outer object stays even
// when the inner detail is null: a Wildcard pattern gives an object with "detail" null and its
// "patternKind", while an operation that is neither expression nor pattern gives plain null.
JsonValue detail(const hir::LoweredKind& k) {
  if (k.kind == hir::LoweredOperationKind::Expression)
    return json_object({{"detail", expression_detail(k)}, {"expressionKind", json_string(hir::word(k.expression))}});
  if (k.kind == hir::LoweredOperationKind::Pattern)
    return json_object({{"detail", pattern_detail(k)}, {"patternKind", json_string(hir::word(k.pattern))}});
  return json_null();
}

// Keeps the order of `list`; an empty list gives an empty array, not null.
JsonValue ids(const hir::LoweredUnit& unit, std::span<const hir::OperationId> list) {
  std::vector<JsonValue> out;
  out.reserve(list.size());
  for (const hir::OperationId& id : list) out.push_back(json_string(unit.render(id)));
  return json_array(std::move(out));
}

}  // namespace

// Returns nothing on success and the error text on failure. Rows are appended as they are made, so
// after a failure `out` still holds the ones written before it and the caller must not take them
// for a whole set.
std::optional<std::string> lowered_rows(std::vector<JsonValue>& out, const hir::LoweredUnit& lowered,
                                        const SourceNames& sources) {
  // Built once and copied into every row below.
  const JsonValue schema = json_string(LOWERED_SCHEMA);
  for (const hir::LoweredModule& m : lowered.modules)
    out.push_back(json_object({{"entry", json_bool(m.is_entry)},
                               {"extern", json_bool(m.is_extern)},
                               {"identity", json_string(m.name)},
                               {"initializationOrdinal", json_unsigned(m.initialization_ordinal)},
                               {"operationIds", ids(lowered, m.operation_ids)},
                               {"path", json_string(m.path)},
                               {"rowKind", json_string("module")},
                               {"schema", schema},
                               {"sourceId", json_string(sources.id(m.file))}}));
  for (const hir::RuntimeLeaf& leaf : lowered.runtime_registry.leaves)
    out.push_back(json_object({{"deterministic", json_bool(leaf.deterministic)},
                               {"identity", json_string(leaf.identity)},
                               {"rowKind", json_string("runtime-leaf")},
                               {"schema", schema}}));
  for (const hir::RuntimeTemplate& t : lowered.runtime_registry.templates)
    out.push_back(json_object({{"identity", json_string(t.identity)},
                               {"rowKind", json_string("runtime-template")},
                               {"schema", schema},
                               {"sha256", json_string(t.sha256)}}));

  // Lowering without checking keeps no typed form: its operations carry no
  // types and no call plans.
  const hir::TypedUnit* typed = lowered.typed ? &*lowered.typed : nullptr;
  // One converter serves all operations. It stays empty when there is no typed form, and the
  // semantic type step below tests for that.
  std::optional<SemanticTypeJson> types;
  if (typed) types.emplace(typed->types);
  for (const hir::LoweredOperation& op : lowered.operations) {
    JsonValue binding;
    if (const hir::LoweredBinding* b = lowered.binding(op))
      binding = json_object({{"declarationIdentity", optional_string(b->declaration_identity)},
                             {"mutable", json_bool(b->mutable_)},
                             {"name", json_string(b->name)},
                             {"storage", json_string(hir::word(b->storage))}});
    JsonValue control;
    if (const hir::LoweredControl* c = lowered.control(op))
      control = json_object({{"cleanupIds", ids(lowered, c->cleanup_ids())},
                             {"kind", json_string(hir::word(c->kind))},
                             {"target", c->target ? json_string(lowered.render(*c->target)) : json_null()}});
    JsonValue call;
    // Three things must hold before a plan is written: the operation has a call index, a typed
    // form exists, and the index lies inside `typed_calls`. With 3 typed calls, index 2 is looked
    // up, while index 3 leaves `call` as it was constructed.
    if (op.call && typed && *op.call < lowered.typed_calls.size())
      call = typed_call_plan(typed->plan_of(lowered.typed_calls[*op.call]), sources);
    JsonValue semantic_type;
    if (op.semantic_type && types) {
      // The depth check has to come before the conversion on the next line. Its error ends the
      // whole function, not just this row.
      if (auto deep = type_depth_error(*types, *op.semantic_type)) return deep;
      semantic_type = (*types)[*op.semantic_type];
    }
    // A null pointer means that the operation has no parent; the row then carries null under
    // "parentOperationId".
    const hir::OperationId* parent = lowered.parent(op);
    std::vector<JsonValue> operands;
    operands.reserve(op.operand_count);
    for (const hir::OperationId& id : lowered.operands(op)) operands.push_back(json_string(lowered.render(id)));
    // The ids in "parentOperationId" and "operands" are rendered by the same function as
    // "operationId", and "module" must equal the "identity" of a module row:
    // validate_cross_references compares these texts byte for byte. `op.id.module` must be a valid
    // index into `module_names`; it is not tested here.
    out.push_back(json_object({{"binding", std::move(binding)},
                               {"call", std::move(call)},
                               {"control", std::move(control)},
                               {"detail", detail(op.kind)},
                               {"kind", json_string(hir::word(op.kind.kind))},
                               {"module", json_string(lowered.module_names[op.id.module])},
                               {"operands", json_array(std::move(operands))},
                               {"operationId", json_string(lowered.render(op.id))},
                               {"parentOperationId", parent ? json_string(lowered.render(*parent)) : json_null()},
                               {"representation", op.representation ? json_string(hir::word(*op.representation))
                                                                     : json_null()},
                               {"role", json_string(hir::word(op.id.role))},
                               {"rowKind", json_string("operation")},
                               {"runtimeLeaf", optional_string(op.runtime_leaf)},
                               {"schema", schema},
                               {"semanticType", std::move(semantic_type)},
                               {"span", sources.span(op.id.span)}}));
  }
  return std::nullopt;
}

// Length and digest are taken from the raw text, not from its escaped JSON form: a line feed
// counts as one byte although the row writes it as an escape, and a two-byte UTF-8 character
// counts as two.
JsonValue rust_source_row(std::string_view text) {
  return json_object({{"byteLength", json_unsigned(text.size())},
                      {"rowKind", json_string("generated-source")},
                      {"schema", json_string(RUST_SOURCE_SCHEMA)},
                      {"sha256", json_string(digest_text(text))},
                      {"source", json_string(text)}});
}

}  // namespace quarn::kernel
