// The rules each observation member's rows must follow, chosen by the
// member's path: documents (request, response, provenance), record rows
// (source set, diagnostics, lowered form, generated Rust) and the front-end
// projections (tokens, syntax tree, resolution, types), with the nested
// semantic types and call plans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_kernel/row_checks.h"

namespace quarn::kernel {

Check validate_semantic_type(const JsonValue& type);
// Only meaningful for a type that passed validate_semantic_type.
Checked<bool> semantic_type_has_hole(const JsonValue& type);
Check validate_call_plan(const JsonValue& plan);

// Checks one member's rows as they arrive, so that a large member need not be
// held parsed. Failures are kept, not returned at once: `finish` reports them
// in the order a check over all rows at once would (row count, then the first
// rule failure, then the first schema identity that differs).
class RowValidator {
 public:
  RowValidator(std::string_view path, std::string_view schema);
  void row(const JsonValue& row);
  Check finish();

 private:
  enum class Rule : uint8_t {
    Unknown, Request, Response, Provenance, SourceSet, Diagnostics, Lowered, RustSource,
    Tokens, Ast, Resolved, Typed
  };
  Check apply(const JsonValue& row);
  // The rank of the row's `rowKind` in `kinds`, never lower than the
  // previous row's; `what` names the member in the two messages.
  Checked<size_t> kind_rank(const JsonValue& row, std::span<const std::string_view> kinds, std::string_view what);
  Check source_set(const JsonValue& row);
  Check lowered(const JsonValue& row);
  Check tokens(const JsonValue& row);
  Check resolved(const JsonValue& row);
  Check typed(const JsonValue& row);

  std::string path_;
  std::string schema_;
  Rule rule_ = Rule::Unknown;
  uint64_t rows_ = 0;
  Check rule_error_;
  Check schema_error_;
  // What ordering and counting rules compare each row with.
  size_t previous_rank_ = 0;
  uint64_t counted_ = 0;         // source, module or diagnostic rows so far
  uint64_t counted_other_ = 0;   // import-edge rows so far
  bool seen_host_fact_ = false;
  size_t fact_rank_ = 0;
  std::string fact_mount_, fact_path_;
  uint64_t token_source_ = 0, token_ordinal_ = 0;
};

// The whole rule over rows already parsed.
Check validate_schema_rows(std::string_view path, std::string_view schema, std::span<const JsonValue> rows);

}  // namespace quarn::kernel
