// Source-set rows (recorded sources and host facts) and diagnostic rows.
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

namespace {

// Turns host facts, recorded sources and diagnostics into JSON row objects. A host fact passes
// through fact_value, which picks the shape of the value from the fact's type and status, and
// fact_members then wraps that value with the fields of the query. source_fact_json returns the
// wrapped object as it is, while host_fact_row also marks it with a row kind and schema. A present
// source is described by the length, hash and member held in SourceRecords, not by its text.
// Source and diagnostic rows are built directly from their arguments.
JsonValue status_only(std::string_view status) { return json_object({{"status", json_string(status)}}); }

JsonValue with_reason(std::string_view status, std::string_view reason) {
  return json_object({{"reasonCode", json_string(reason)}, {"status", json_string(status)}});
}

// Tries the source, directory and containment alternatives in that order. The switches have no
// default, so a status without a case would drop through to the final std::get, which throws
// std::bad_variant_access because the fact holds another type. A new status therefore needs its
// own case here.
JsonValue fact_value(const HostQuery& query, const HostFact& fact, const SourceRecords& records) {
  if (const SourceFact* s = std::get_if<SourceFact>(&fact)) {
    switch (s->status) {
      case SourceStatus::Present: {
        // Every present source is recorded before any fact is written; a
        // missing record would be the builder's fault, written as missing
        // values the validator then refuses rather than invented ones.
        auto found = records.find(query.logical_path);
        // The record is matched by logical path alone; the query's mount id plays no part.
        if (found == records.end()) return status_only("present");
        const SourceRecord& r = found->second;
        return json_object({{"byteLength", json_unsigned(r.byte_length)},
                            {"contentSha256", json_string(r.sha256)},
                            {"member", json_string(r.member)},
                            {"status", json_string("present")}});
      }
      case SourceStatus::Unreadable: return with_reason(as_str(s->status), s->reason);
      // These two statuses share one shape with no reasonCode, unlike Unreadable.
      case SourceStatus::Missing:
      case SourceStatus::InvalidUtf8: return status_only(as_str(s->status));
    }
  }
  if (const DirectoryFact* d = std::get_if<DirectoryFact>(&fact)) {
    switch (d->status) {
      case DirectoryStatus::Present: {
        std::vector<JsonValue> entries;
        entries.reserve(d->entries.size());
        // Entries keep the order the fact lists them in. An empty directory gives an empty array
        // with status present, which keeps it distinct from a missing one.
        for (const DirectoryEntry& e : d->entries)
          entries.push_back(
              json_object({{"kind", json_string(e.is_dir ? "directory" : "file")}, {"name", json_string(e.name)}}));
        return json_object({{"entries", json_array(std::move(entries))}, {"status", json_string("present")}});
      }
      case DirectoryStatus::Unreadable: return with_reason(as_str(d->status), d->reason);
      case DirectoryStatus::Missing: return status_only(as_str(d->status));
    }
  }
  const ContainmentFact& c = std::get<ContainmentFact>(fact);
  // Only an inside result carries its alias class; for other outcomes the row holds the status
  // alone.
  if (c.status == ContainmentStatus::Inside)
    return json_object({{"aliasClass", json_string(c.alias_class)}, {"status", json_string("inside")}});
  return status_only(as_str(c.status));
}

// Shared by both host fact forms, so their common members cannot drift apart.
std::vector<data::JsonEntry> fact_members(const HostQuery& query, const HostFact& fact, const SourceRecords& records) {
  return {{"kind", json_string(as_str(query.kind))},
          {"logicalPath", json_string(query.logical_path)},
          {"mountId", json_string(query.mount_id)},
          {"value", fact_value(query, fact, records)}};
}

JsonValue label(const diag::Label& l, const SourceNames& sources) {
  return json_object({{"message", json_string(l.message)}, {"span", sources.span(l.span)}});
}

}  // namespace

JsonValue source_fact_json(const HostQuery& query, const HostFact& fact, const SourceRecords& records) {
  return json_object(fact_members(query, fact, records));
}

JsonValue host_fact_row(const HostQuery& query, const HostFact& fact, const SourceRecords& records) {
  std::vector<data::JsonEntry> members = fact_members(query, fact, records);
  // These two follow "value", so the list passed to json_object is not in ascending key order
  // here, unlike the literal lists in the other rows.
  members.emplace_back("rowKind", json_string("host-fact"));
  members.emplace_back("schema", json_string(SOURCE_SET_SCHEMA));
  return json_object(std::move(members));
}

// The row's identity must be set, since it is dereferenced unchecked. The caller must also pass
// the record belonging to this row, as nothing here compares the two.
JsonValue source_row(const SourceRow& row, const SourceRecord& record) {
  const SourceIdentity& s = *row.identity;
  return json_object({{"byteLength", json_unsigned(record.byte_length)},
                      {"contentSha256", json_string(record.sha256)},
                      {"entry", json_bool(row.entry)},
                      {"member", json_string(record.member)},
                      {"module", json_string(s.module)},
                      {"originRole", json_string(row.origin_role)},
                      {"path", json_string(s.path)},
                      {"rowKind", json_string("source")},
                      {"schema", json_string(SOURCE_SET_SCHEMA)},
                      {"sourceId", json_string(s.id)},
                      {"sourceOrdinal", json_unsigned(s.ordinal)}});
}

// The caller supplies the ordinal, so numbering across diagnostics is its duty. Without notes or
// secondary labels the row still has both keys, each with an empty array.
JsonValue diagnostic_row(const diag::Diagnostic& d, uint64_t ordinal, const SourceNames& sources) {
  std::vector<JsonValue> notes;
  notes.reserve(d.notes.size());
  for (const std::string& n : d.notes) notes.push_back(json_string(n));
  std::vector<JsonValue> secondary;
  secondary.reserve(d.secondary.size());
  for (const diag::Label& l : d.secondary) secondary.push_back(label(l, sources));
  // The producer phase and the null profile rule are the same for every diagnostic. Severity has
  // two spellings: anything other than Warning is written as "error".
  return json_object({{"code", json_string(d.code.as_str())},
                      {"message", json_string(d.message)},
                      {"notes", json_array(std::move(notes))},
                      {"ordinal", json_unsigned(ordinal)},
                      {"primary", label(d.primary, sources)},
                      {"producerPhase", json_string("front-end")},
                      {"profileRule", json_null()},
                      {"schema", json_string(DIAGNOSTICS_SCHEMA)},
                      {"secondary", json_array(std::move(secondary))},
                      {"severity", json_string(d.severity == diag::Severity::Warning ? "warning" : "error")}});
}

}  // namespace quarn::kernel
