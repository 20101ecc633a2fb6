// Typed rows: one per typed node, then one per typed call with its plan,
// then one per closure capture, each type written as its semantic-type
// object.
#include "quarn_diag/str_cat.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

std::optional<std::string> type_depth_error(const SemanticTypeJson& types, hir::SemanticTypeId id) {
  // The row holds the type: one container more than the type itself.
  if (1 + types.depth(id) <= data::JSON_MAX_DEPTH) return std::nullopt;
  return diag::str_cat({"cannot observe a semantic type nested deeper than ", std::to_string(data::JSON_MAX_DEPTH),
                        " JSON levels"});
}

std::optional<std::string> typed_rows(std::vector<JsonValue>& out, const hir::TypedUnit& typed,
                                      const SourceNames& sources, const NodeIndex& nodes) {
  const SemanticTypeJson types(typed.types);
  const JsonValue schema = json_string(TYPED_SCHEMA);
  out.reserve(out.size() + typed.nodes.size() + typed.calls.size() + typed.captures.size());
  for (const hir::TypedNode& n : typed.nodes) {
    if (auto deep = type_depth_error(types, n.semantic_type)) return deep;
    out.push_back(json_object({{"ambient", json_bool(types.has_hole(n.semantic_type))},
                               {"nodeId", nodes.node(n.span.file, n.span)},
                               {"nodeKind", json_string(hir::word(n.kind))},
                               {"rowKind", json_string("node")},
                               {"schema", schema},
                               {"sourceId", json_string(sources.id(n.span.file))},
                               {"span", sources.span(n.span)},
                               {"type", types[n.semantic_type]}}));
  }
  for (const hir::TypedCall& c : typed.calls) {
    if (auto deep = type_depth_error(types, c.callee_type)) return deep;
    if (auto deep = type_depth_error(types, c.result_type)) return deep;
    std::optional<std::string_view> target = typed.target_identity_of(c);
    out.push_back(json_object({{"ambient", json_bool(types.has_hole(c.callee_type) || types.has_hole(c.result_type))},
                               {"callNodeId", nodes.node(c.call_span.file, c.call_span)},
                               {"calleeNodeId", nodes.node(c.callee_span.file, c.callee_span)},
                               {"calleeSpan", sources.span(c.callee_span)},
                               {"calleeType", types[c.callee_type]},
                               {"plan", typed_call_plan(typed.plan_of(c), sources)},
                               {"resultType", types[c.result_type]},
                               {"rowKind", json_string("call")},
                               {"schema", schema},
                               {"sourceId", json_string(sources.id(c.call_span.file))},
                               {"span", sources.span(c.call_span)},
                               {"targetIdentity", target ? json_string(*target) : json_null()}}));
  }
  for (const hir::TypedCapture& c : typed.captures) {
    if (auto deep = type_depth_error(types, c.semantic_type)) return deep;
    out.push_back(json_object({{"ambient", json_bool(types.has_hole(c.semantic_type))},
                               {"closureNodeId", nodes.node(c.closure_span.file, c.closure_span)},
                               {"declarationNodeId", nodes.node(c.declaration_span.file, c.declaration_span)},
                               {"name", json_string(c.name)},
                               {"referenceNodeId", nodes.node(c.reference_span.file, c.reference_span)},
                               {"rowKind", json_string("capture")},
                               {"schema", schema},
                               {"sourceId", json_string(sources.id(c.reference_span.file))},
                               {"span", sources.span(c.reference_span)},
                               {"type", types[c.semantic_type]}}));
  }
  return std::nullopt;
}

}  // namespace quarn::kernel
