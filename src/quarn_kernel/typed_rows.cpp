// Typed rows: one per typed node, then one per typed call with its plan,
// then one per closure capture, each type written as its semantic-type
// object.
#include "quarn_diag/str_cat.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

// Returns the message for a type too deep to write, or nothing when it fits. A type of depth 3
// needs 4 levels inside a row, so the deepest type accepted has depth JSON_MAX_DEPTH - 1.
std::optional<std::string> type_depth_error(const SemanticTypeJson& types, hir::SemanticTypeId id) {
  // The row holds the type: one container more than the type itself.
  if (1 + types.depth(id) <= data::JSON_MAX_DEPTH) return std::nullopt;
  return diag::str_cat({"cannot observe a semantic type nested deeper than ", std::to_string(data::JSON_MAX_DEPTH),
                        " JSON levels"});
}

// Writes the rows in three passes and returns nothing on success. At the first type that is too
// deep it returns the message and stops; rows finished before that have already gone to the
// output, so the caller must treat them as incomplete.
std::optional<std::string> typed_rows(RowOutput& out, const hir::TypedUnit& typed, const SourceNames& sources,
                                      const NodeIndex& nodes) {
  // Built once for the whole unit, so the three passes share the objects and their encoded texts.
  const SemanticTypeJson types(typed.types);
  // Hands the row writer both the type's value and its ready encoded text.
  auto type = [&](RowWriter& row, std::string_view key, hir::SemanticTypeId id) {
    row.json(key, types[id], types.encoded(id));
  };
  for (const hir::TypedNode& n : typed.nodes) {
    // Checked before the row writer is created, so a refused type does not leave a row begun. The
    // other two passes keep this order.
    if (auto deep = type_depth_error(types, n.semantic_type)) return deep;
    std::string_view source = sources.id(n.span.file);
    // Fields are added in byte order of their keys here and in the rows below, which is why the
    // type comes last.
    RowWriter row(out);
    row.boolean("ambient", types.has_hole(n.semantic_type))
        .text("nodeId", nodes.find(n.span.file, n.span))
        .text("nodeKind", hir::word(n.kind))
        .text("rowKind", "node")
        .text("schema", TYPED_SCHEMA)
        .text("sourceId", source)
        .span("span", source, n.span);
    type(row, "type", n.semantic_type);
    row.end();
  }
  for (const hir::TypedCall& c : typed.calls) {
    // A call row embeds two types side by side, so each is measured on its own against the limit
    // and their depths do not add up.
    if (auto deep = type_depth_error(types, c.callee_type)) return deep;
    if (auto deep = type_depth_error(types, c.result_type)) return deep;
    std::optional<std::string_view> target = typed.target_identity_of(c);
    RowWriter row(out);
    // One flag covers both types of the call: a hole in either the callee type or the result type
    // sets it.
    row.boolean("ambient", types.has_hole(c.callee_type) || types.has_hole(c.result_type))
        .text("callNodeId", nodes.find(c.call_span.file, c.call_span))
        .text("calleeNodeId", nodes.find(c.callee_span.file, c.callee_span))
        .span("calleeSpan", sources.id(c.callee_span.file), c.callee_span);
    type(row, "calleeType", c.callee_type);
    row.json("plan", typed_call_plan(typed.plan_of(c), sources));
    type(row, "resultType", c.result_type);
    // The row belongs to the file of the call's own span; the callee's span was written above with
    // the id of its own file.
    std::string_view source = sources.id(c.call_span.file);
    row.text("rowKind", "call").text("schema", TYPED_SCHEMA).text("sourceId", source).span("span", source, c.call_span);
    // The key is written in both cases, with null for a call that has no target identity.
    if (target)
      row.text("targetIdentity", *target);
    else
      row.null("targetIdentity");
    row.end();
  }
  // Links three places: the closure, the captured declaration and the reference. Each node is
  // looked up with the file of its own span, while the row's source and span are those of the
  // reference.
  for (const hir::TypedCapture& c : typed.captures) {
    if (auto deep = type_depth_error(types, c.semantic_type)) return deep;
    std::string_view source = sources.id(c.reference_span.file);
    RowWriter row(out);
    row.boolean("ambient", types.has_hole(c.semantic_type))
        .text("closureNodeId", nodes.find(c.closure_span.file, c.closure_span))
        .text("declarationNodeId", nodes.find(c.declaration_span.file, c.declaration_span))
        .text("name", c.name)
        .text("referenceNodeId", nodes.find(c.reference_span.file, c.reference_span))
        .text("rowKind", "capture")
        .text("schema", TYPED_SCHEMA)
        .text("sourceId", source)
        .span("span", source, c.reference_span);
    type(row, "type", c.semantic_type);
    row.end();
  }
  return std::nullopt;
}

}  // namespace quarn::kernel
