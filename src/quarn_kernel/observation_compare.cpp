// Observation comparison: the layer's phases in order, the first one whose
// members differ, at most 32 mismatch rows in path order.
#include "quarn_kernel/observation_compare.h"

#include <map>
#include <vector>

#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/source_identity.h"

namespace quarn::kernel {

namespace {

// Turns two observation bundles, or two native binaries, into one comparison record. For a bundle
// comparison, the phase table is walked in order; each phase of the requested layer selects its
// members from both sides and compares their bytes. The first phase with a difference ends the
// walk and supplies the rows, so later phases go unreported. A semantic comparison that finds no
// difference there also compares the outcome taken from response.json. Members are held as views
// into the bundles, which must stay alive and unchanged throughout. At most this many rows are
// written, while the count covers all differing paths.
constexpr size_t kMaxRows = 32;

struct Phase {
  ComparisonLayer layer;
  std::string_view label;
  std::string_view path;    // compared exactly
  std::string_view prefix;  // every path starting with it; empty: none
};

// Order matters within a layer, because the first differing entry becomes firstFailingPhase. If
// both tokens.jsonl and typed.jsonl differ, the record names "tokens" and says nothing of "typed".
constexpr Phase kPhases[] = {
    {ComparisonLayer::Semantic, "source-set", "source-set.jsonl", "sources/"},
    {ComparisonLayer::Semantic, "tokens", "tokens.jsonl", ""},
    {ComparisonLayer::Semantic, "ast", "ast.jsonl", ""},
    {ComparisonLayer::Semantic, "resolved", "resolved.jsonl", ""},
    {ComparisonLayer::Semantic, "typed", "typed.jsonl", ""},
    {ComparisonLayer::Semantic, "lowered", "lowered.jsonl", ""},
    {ComparisonLayer::Semantic, "diagnostics", "diagnostics.jsonl", ""},
    {ComparisonLayer::GeneratedSource, "rust-source", "rust-source.jsonl", "rust/"},
    {ComparisonLayer::Provenance, "provenance", "provenance.json", ""},
};

// Listed by priority: a row holding both nodeId and symbolId is identified by nodeId, and rowKind
// serves when none of the keys before it holds a string.
constexpr std::string_view kStableIdKeys[] = {"operationId",     "nodeId",           "symbolId", "scopeId",
                                              "referenceNodeId", "declarationNodeId", "sourceId", "rowKind"};

using Members = std::map<std::string_view, std::string_view>;  // path to bytes

// Takes the member at the exact path together with those under the prefix. The empty-prefix test
// is needed because every string starts with an empty prefix, which would pull the whole bundle
// into the phase.
Members select(const ObservationBundle& bundle, const Phase& phase) {
  Members out;
  for (const ObservationFile& file : bundle.files)
    if (file.path == phase.path || (!phase.prefix.empty() && file.path.starts_with(phase.prefix)))
      out.emplace(file.path, file.bytes);
  return out;
}

// A null pointer stands for a member absent on that side and gives JSON null, which keeps it
// distinct from a present but empty member of length 0.
JsonValue side_length(const std::string_view* bytes) { return bytes ? json_unsigned(bytes->size()) : json_null(); }
JsonValue side_digest(const std::string_view* bytes) { return bytes ? json_string(digest_text(*bytes)) : json_null(); }

// Describes one differing path. At least one side must be present: with both pointers null the
// kind would come out as "missing-left".
JsonValue mismatch_row(std::string_view phase, std::string_view path, const std::string_view* left,
                       const std::string_view* right) {
  std::string_view kind = left && right ? "bytes" : left ? "missing-right" : "missing-left";
  JsonValue stable = json_null();
  // Rows can be lined up only when both sides exist and the member is a row file; otherwise
  // stableId stays null.
  if (left && right && path.ends_with(".jsonl"))
    if (std::optional<std::string> id = stable_row_id(*left, *right)) stable = json_string(*id);
  return json_object({{"kind", json_string(kind)},
                      {"leftByteLength", side_length(left)},
                      {"leftSha256", side_digest(left)},
                      {"path", json_string(path)},
                      {"phase", json_string(phase)},
                      {"rightByteLength", side_length(right)},
                      {"rightSha256", side_digest(right)},
                      {"stableId", std::move(stable)}});
}

// Builds the record for equal and unequal results alike. The count is passed apart from the rows
// because the rows may have been cut: 33 differences give 32 rows, mismatchCount 33 and truncated
// true, while exactly 32 give truncated false.
ComparisonRecord comparison_record(ComparisonLayer layer, std::optional<std::string_view> phase,
                                   std::vector<JsonValue> rows, uint64_t count) {
  ComparisonRecord record;
  record.mismatch_count = count;
  record.equal = count == 0;
  if (phase) record.first_failing_phase = std::string(*phase);
  record.document = encode_jsonl({json_object({
      {"equal", json_bool(record.equal)},
      {"firstFailingPhase", phase ? json_string(*phase) : json_null()},
      {"layer", json_string(layer_name(layer))},
      {"mismatchCount", json_unsigned(count)},
      {"mismatches", json_array(std::move(rows))},
      {"schema", json_string(COMPARISON_SCHEMA)},
      {"truncated", json_bool(count > kMaxRows)},
  })});
  return record;
}

// Compares the union of both sides' paths and returns nothing when all of them match, which tells
// the caller to go on to the next phase.
std::optional<ComparisonRecord> compare_phase(ComparisonLayer layer, std::string_view label, const Members& left,
                                              const Members& right) {
  std::vector<std::string_view> paths;
  for (const auto& [path, bytes] : left) paths.push_back(path);
  for (const auto& [path, bytes] : right)
    if (!left.contains(path)) paths.push_back(path);
  // Paths found only on the right were appended after the left ones, so the list needs sorting
  // again: left a, c and right b give a, c, b before this and a, b, c after it. The row cap then
  // keeps the lowest paths.
  std::sort(paths.begin(), paths.end());
  std::vector<JsonValue> rows;
  uint64_t count = 0;
  for (std::string_view path : paths) {
    auto l = left.find(path);
    auto r = right.find(path);
    const std::string_view* lb = l == left.end() ? nullptr : &l->second;
    const std::string_view* rb = r == right.end() ? nullptr : &r->second;
    if (lb && rb && *lb == *rb) continue;
    // Counting goes on after the row list is full, so mismatch_count stays exact.
    ++count;
    if (rows.size() < kMaxRows) rows.push_back(mismatch_row(label, path, lb, rb));
  }
  if (count == 0) return std::nullopt;
  return comparison_record(layer, label, std::move(rows), count);
}

// Reduces response.json to its highest phase and status. A difference in its other fields, such as
// requestDigest, therefore does not make two observations unequal.
Checked<std::string> semantic_outcome(const ObservationBundle& bundle) {
  using R = Checked<std::string>;
  const ObservationFile* response = nullptr;
  for (const ObservationFile& file : bundle.files)
    if (file.path == "response.json") response = &file;
  if (!response) return R::err("observation bundle is missing response.json");
  auto doc = validate(response->bytes, false);
  if (!doc) return R::err(doc.error());
  if (doc.value().empty()) return R::err("response.json is empty");
  const JsonValue& row = doc.value().front();
  QUARN_TRY(phase, string_field(row, "highestCompletedPhase"));
  QUARN_TRY(status, string_field(row, "status"));
  return R::ok(encode_jsonl({json_object({{"highestCompletedPhase", json_string(phase)},
                                          {"status", json_string(status)}})}));
}

const char* const kNativeMessage = "native-binary comparison requires separately supplied binary bytes";

}  // namespace

std::string_view layer_name(ComparisonLayer layer) {
  switch (layer) {
    case ComparisonLayer::Semantic: return "semantic";
    case ComparisonLayer::GeneratedSource: return "generated-source";
    case ComparisonLayer::Provenance: return "provenance";
    case ComparisonLayer::NativeBinary: return "native-binary";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "semantic";
}

// Walks both texts piece by piece in step until two pieces differ. For "a\nb\n" and "a\nc\n" the
// first pieces match, both offsets move to 2, and "b" against "c" is the pair searched for an id.
std::optional<std::string> stable_row_id(std::string_view left, std::string_view right) {
  // Both texts split at every line feed, a final empty piece included.
  size_t l = 0, r = 0;
  for (;;) {
    size_t le = left.find('\n', l), re = right.find('\n', r);
    std::string_view a = left.substr(l, le == std::string_view::npos ? std::string_view::npos : le - l);
    std::string_view b = right.substr(r, re == std::string_view::npos ? std::string_view::npos : re - r);
    if (a != b) {
      // The left line is tried first, so its id wins when both lines carry one. A line that does
      // not parse to an object is passed over in favour of the other side.
      for (std::string_view line : {a, b}) {
        auto parsed = validate(std::string(line) + "\n", false);
        if (!parsed || parsed.value().front().kind() != data::JsonKind::Object) continue;
        for (std::string_view key : kStableIdKeys) {
          const JsonValue* v = parsed.value().front().find(key);
          if (v && v->kind() == data::JsonKind::String) return std::string(v->as_string());
        }
      }
      return std::nullopt;
    }
    // The pieces matched but one text has no further line feed, so there is no next pair to
    // compare: "a" against "a\n" ends here without an id.
    if (le == std::string_view::npos || re == std::string_view::npos) return std::nullopt;
    l = le + 1;
    r = re + 1;
  }
}

Checked<ComparisonRecord> compare_observations(const ObservationBundle& left, const ObservationBundle& right,
                                               ComparisonLayer layer) {
  using R = Checked<ComparisonRecord>;
  // Refused before validation, because a bundle comparison has no binary bytes to work on;
  // compare_native_binaries takes them directly.
  if (layer == ComparisonLayer::NativeBinary) return R::err(kNativeMessage);
  if (Check bad = left.validate()) return R::err("left observation is invalid: " + *bad);
  if (Check bad = right.validate()) return R::err("right observation is invalid: " + *bad);
  return compare_valid_observations(left, right, layer);
}

Checked<ComparisonRecord> compare_valid_observations(const ObservationBundle& left, const ObservationBundle& right,
                                                     ComparisonLayer layer) {
  using R = Checked<ComparisonRecord>;
  if (layer == ComparisonLayer::NativeBinary) return R::err(kNativeMessage);
  for (const Phase& phase : kPhases) {
    if (phase.layer != layer) continue;
    if (auto record = compare_phase(layer, phase.label, select(left, phase), select(right, phase)))
      return R::ok(std::move(*record));
  }
  if (layer == ComparisonLayer::Semantic) {
    // Errors about response.json can surface only here, after all semantic phases matched; an
    // earlier difference returns without reading it.
    QUARN_TRY(left_outcome, semantic_outcome(left));
    QUARN_TRY(right_outcome, semantic_outcome(right));
    // The member maps keep views, so the two outcome strings must outlive the comparison below.
    std::string_view l = left_outcome, r = right_outcome;
    if (auto record = compare_phase(layer, "outcome", Members{{"response/outcome", l}}, Members{{"response/outcome", r}}))
      return R::ok(std::move(*record));
  }
  return R::ok(comparison_record(layer, std::nullopt, {}, 0));
}

// Treats the two inputs as one member called "binary". Both sides are present, so a difference
// gives kind "bytes" with both lengths and digests, and stableId is null because the path is not a
// row file.
ComparisonRecord compare_native_binaries(std::string_view left, std::string_view right) {
  if (left == right) return comparison_record(ComparisonLayer::NativeBinary, std::nullopt, {}, 0);
  std::vector<JsonValue> rows;
  rows.push_back(mismatch_row("native-binary", "binary", &left, &right));
  return comparison_record(ComparisonLayer::NativeBinary, "native-binary", std::move(rows), 1);
}

}  // namespace quarn::kernel
