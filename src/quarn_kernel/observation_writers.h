// The row and document writers of an observation bundle, one per member
// family: resolution, types, the lowered form and generated Rust, the source
// set and diagnostics, and the three documents. Each reads one product of a
// kernel run with the unit's source identities and the syntax-tree node
// index, and returns rows; the bundle builder strings them together.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_hir/lowered.h"
#include "quarn_hir/typed_unit.h"
#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/request.h"
#include "quarn_kernel/source_identity.h"
#include "quarn_resolve/output.h"

namespace quarn::kernel {

struct BootstrapProvenance;

// The word rows write for a span whose file has no source in the bundle.
inline constexpr std::string_view UNKNOWN_SOURCE = "unknown-source";

// The id of the first syntax-tree node of every exact span, per file: how
// resolved, typed and lowered rows name syntax nodes.
class NodeIndex {
 public:
  using Spans = std::map<std::pair<uint32_t, uint32_t>, std::string>;
  void add(diag::FileId file, Spans spans) { files_[file.value] = std::move(spans); }
  // The node id, or none.
  const std::string* find(diag::FileId file, diag::Span span) const;
  // The node id as a JSON string, or null.
  JsonValue node(diag::FileId file, diag::Span span) const;

 private:
  std::map<uint32_t, Spans> files_;
};

// Where a writer's rows go: straight into a row file's bytes, as encoding
// them would write them, or gathered as values (the form tests compare the
// bytes with). A bundle holds a row per name fact, typed node and call, too
// many to build as values first.
class RowOutput {
 public:
  explicit RowOutput(std::string& bytes) : bytes_(&bytes) {}
  explicit RowOutput(std::vector<JsonValue>& values) : values_(&values) {}

 private:
  friend class RowWriter;
  std::string* bytes_ = nullptr;
  std::vector<JsonValue>* values_ = nullptr;
};

// One row, its members given in byte order of their keys (the order the
// encoded row holds them in); `end` finishes it.
class RowWriter {
 public:
  explicit RowWriter(RowOutput& out) : out_(out) {}
  RowWriter& text(std::string_view key, std::string_view value);
  // The text, or null.
  RowWriter& text(std::string_view key, const std::string* value);
  RowWriter& number(std::string_view key, uint64_t value);
  RowWriter& boolean(std::string_view key, bool value);
  RowWriter& null(std::string_view key);
  // `value`, whose encoding `encoded` is when not empty.
  RowWriter& json(std::string_view key, const JsonValue& value, std::string_view encoded = {});
  // The span object of `source`.
  RowWriter& span(std::string_view key, std::string_view source, diag::Span s);
  void end();

 private:
  void key(std::string_view key);
  RowOutput& out_;
  std::vector<data::JsonEntry> members_;
  char separator_ = '{';
};

// Source ids by file, with the word for a file the bundle holds no source of.
class SourceNames {
 public:
  explicit SourceNames(const SourceIdentities& identities) : identities_(identities) {}
  std::string_view id(diag::FileId file) const;
  const SourceIdentity* find(diag::FileId file) const;
  // The span object, with the source of the span's own file.
  JsonValue span(diag::Span s) const;

 private:
  const SourceIdentities& identities_;
};

// The semantic-type objects of one unit's type table, each built once: the
// table keeps every distinct type once and a type's parts before it, so one
// pass in table order builds every object from objects already built.
class SemanticTypeJson {
 public:
  explicit SemanticTypeJson(const hir::SemanticTypes& types);
  const JsonValue& operator[](hir::SemanticTypeId id) const { return objects_[static_cast<uint32_t>(id)]; }
  // The object's canonical text, encoded the first time it is asked for:
  // rows repeat a few types many times.
  std::string_view encoded(hir::SemanticTypeId id) const;
  // Containers nested in the object, the object itself included.
  uint32_t depth(hir::SemanticTypeId id) const { return depths_[static_cast<uint32_t>(id)]; }
  bool has_hole(hir::SemanticTypeId id) const { return types_.has_hole(id); }

 private:
  const hir::SemanticTypes& types_;
  std::vector<JsonValue> objects_;
  std::vector<uint32_t> depths_;
  mutable std::vector<std::string> encoded_;
};

// The message for a type nested too deep for a row file to hold; none when
// it fits.
std::optional<std::string> type_depth_error(const SemanticTypeJson& types, hir::SemanticTypeId id);

// The call-plan object of a typed call's plan.
JsonValue typed_call_plan(const hir::CallPlan& plan, const SourceNames& sources);

// Module, import-edge, scope, declaration, reference and export rows.
void resolved_rows(RowOutput& out, const resolve::ResolveOutput& unit, const SourceNames& sources,
                   const NodeIndex& nodes);

// Node, call and capture rows; the message of a type nested too deep for a
// row file when one is.
std::optional<std::string> typed_rows(RowOutput& out, const hir::TypedUnit& typed, const SourceNames& sources,
                                      const NodeIndex& nodes);

// Module, runtime-leaf, runtime-template and operation rows; the message of
// a type nested too deep when one is.
std::optional<std::string> lowered_rows(std::vector<JsonValue>& out, const hir::LoweredUnit& lowered,
                                        const SourceNames& sources);

// The one generated-source row of a module text.
JsonValue rust_source_row(std::string_view text);

// The texts a bundle records as source members, by logical path.
struct SourceRecord {
  std::string member;
  std::string sha256;
  uint64_t byte_length = 0;
};
using SourceRecords = std::map<std::string, SourceRecord, std::less<>>;

// The host-fact object of one stored fact; a present source names its record.
JsonValue source_fact_json(const HostQuery& query, const HostFact& fact, const SourceRecords& records);

// One source row (the unit's or a queried source's).
struct SourceRow {
  const SourceIdentity* identity = nullptr;
  std::string_view text;
  std::string_view origin_role;  // "source", "extern", "diagnostic", "queried-source"
  bool entry = false;
};
JsonValue source_row(const SourceRow& row, const SourceRecord& record);
JsonValue host_fact_row(const HostQuery& query, const HostFact& fact, const SourceRecords& records);

// One diagnostic row at `ordinal`.
JsonValue diagnostic_row(const diag::Diagnostic& d, uint64_t ordinal, const SourceNames& sources);

// The three documents, each one canonical JSON line.
std::string request_document(const KernelRequest& request, const SourceRecords& records);
// The digest over request.json and every source member in path order.
std::string request_digest(std::string_view request_json, const std::map<std::string, std::string>& sources);

struct PhaseProducts {
  KernelPhase terminal = KernelPhase::Resolved;
  bool rejected = false;
  bool checked = false;
  bool lowered = false;
  bool rust = false;
};
// `projection_digests` by key ("ast", "diagnostics", ...); a key of a phase
// the terminal phase leaves out is null.
std::string response_document(const PhaseProducts& products, std::string_view request_digest,
                              const std::map<std::string_view, std::string>& projection_digests);
std::string provenance_document(const BootstrapProvenance& provenance, const hir::LoweredUnit* lowered);

}  // namespace quarn::kernel
