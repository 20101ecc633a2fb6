// A small, valid observation bundle built by hand for tests, and the edits
// they apply to it: each member's rows are kept as values, and `bundle()`
// writes them with a manifest whose digests and root digest match.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/observation_bundle.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/source_identity.h"

namespace quarn::kernel::testing {

// Builds a consistent observation bundle out of values that a test can edit first. The
// FixtureBundle constructor fills the row members and one raw source, using the small JSON
// builders and static row makers defined here. A test then changes the maps, for example through
// with(), and calls bundle(), which encodes the members afresh and has bundle_with() compute
// digests, add the manifest and sort the files. Nothing is cached, so each call reflects the maps
// as they stand. Digests and ids held inside the rows are plain values, though, and do not follow
// later edits.
inline JsonValue str(std::string_view s) { return json_string(s); }
inline JsonValue num(uint64_t n) { return json_unsigned(n); }
inline JsonValue obj(std::vector<data::JsonEntry> members) { return json_object(std::move(members)); }
inline JsonValue arr(std::vector<JsonValue> items) { return json_array(std::move(items)); }

// `row` with `key` set to `value` (added when absent).
inline JsonValue with(const JsonValue& row, std::string_view key, JsonValue value) {
  // The given row is left unchanged, so callers must store the result back. The old member is
  // skipped and the new one added last, which keeps the key from occurring twice.
  std::vector<data::JsonEntry> members;
  for (const data::JsonMember& m : row.members())
    if (m.key() != key) members.emplace_back(m.key(), m.value());
  members.emplace_back(key, std::move(value));
  return json_object(std::move(members));
}
// If the key is absent, the result simply has the same members as the row.
inline JsonValue without(const JsonValue& row, std::string_view key) {
  std::vector<data::JsonEntry> members;
  for (const data::JsonMember& m : row.members())
    if (m.key() != key) members.emplace_back(m.key(), m.value());
  return json_object(std::move(members));
}

// Offsets count bytes from zero, with hi just past the end: in kSourceText, 4 to 5 covers x, 8 to
// 9 covers 1, and 0 to 9 covers the statement without its newline. The arguments come as lo then
// hi, though the object lists hi first.
inline JsonValue span_of(std::string_view source, uint64_t lo, uint64_t hi) {
  return obj({{"hi", num(hi)}, {"lo", num(lo)}, {"sourceId", str(source)}});
}
// Serves for more than types: call_plan() uses it for bindings and for the callee step, which also
// hold just a kind.
inline JsonValue type_of(std::string_view kind) { return obj({{"kind", str(kind)}}); }
inline JsonValue primitive(std::string_view name) { return obj({{"kind", str("primitive")}, {"name", str(name)}}); }

inline constexpr std::string_view kSource = "s:main";
// Ten bytes with the newline. The spans in the rows are written by hand against this text, so
// changing it means reworking them.
inline constexpr std::string_view kSourceText = "let x = 1\n";

// Describes a call with one positional argument, listed after the callee in the evaluation order.
// The argumentIndex 0 there refers to the single entry in arguments, so the two lists have to be
// changed together.
inline JsonValue call_plan() {
  return obj({{"arguments", arr({obj({{"binding", type_of("positional")},
                                      {"sourceIndex", num(0)},
                                      {"span", span_of(kSource, 4, 5)}})})},
              {"binding", type_of("runtime")},
              {"callee", type_of("value")},
              {"evaluation", arr({type_of("callee"), obj({{"argumentIndex", num(0)}, {"kind", str("argument")}})})}});
}

struct FixtureBundle {
  // Row members and documents as values; other members as raw bytes.
  std::map<std::string, std::vector<JsonValue>> rows;
  // If a path is in both maps, the bytes encoded from rows replace the ones here.
  std::map<std::string, std::string> raw;
  // Members whose manifest schema or recorded schema should differ.
  std::map<std::string, std::string> schema_override;

  // Row positions matter, because tests edit by index: row 2 of tokens.jsonl is the layout token
  // and row 1 of ast.jsonl is n1. Inserting a row before these would make such edits hit another
  // row.
  FixtureBundle() {
    raw["sources/000000.qrn"] = kSourceText;
    auto schema = [](std::string_view path) { return str(schema_for_path(path)); };
    // The source row repeats the length (10) and digest of the raw source member. Both are worked
    // out once here, so a test that later changes the raw text must also update this row if they
    // are to agree.
    rows["source-set.jsonl"] = {
        obj({{"byteLength", num(kSourceText.size())}, {"contentSha256", str(digest_text(kSourceText))},
             {"entry", json_bool(true)}, {"member", str("sources/000000.qrn")}, {"module", str("main")},
             {"originRole", str("entry")}, {"path", str("main.qrn")}, {"rowKind", str("source")},
             {"schema", schema("source-set.jsonl")}, {"sourceId", str(kSource)}, {"sourceOrdinal", num(0)}}),
        host_fact("read-source", "main.qrn"),
        host_fact("list-directory", ""),
    };
    // Ordinals count within a stream, so the layout token starts again at 0 after raw tokens 0 and
    // 1.
    rows["tokens.jsonl"] = {token("raw", 0), token("raw", 1), token("layout", 0)};
    // The root n0 has a null parent and comes before its child n1.
    rows["ast.jsonl"] = {ast_node("n0", json_null()), ast_node("n1", str("n0"))};
    // Adds the two members shared by rows of this file. The row kind goes into rowKind, which
    // leaves kind free for the scope row's own use.
    auto resolved = [&](std::string_view kind, std::vector<data::JsonEntry> fields) {
      fields.emplace_back("rowKind", str(kind));
      fields.emplace_back("schema", schema("resolved.jsonl"));
      return obj(std::move(fields));
    };
    // The rows refer to one another: scope sc0 belongs to node n0, the declaration n1 puts symbol
    // sym0 in that scope, and the reference and the export both point to sym0. Renaming an id in
    // one row leaves the others with the old one.
    rows["resolved.jsonl"] = {
        resolved("module", {{"entry", json_bool(true)}, {"extern", json_bool(false)}, {"externIdentity", json_null()},
                            {"identity", str("main")}, {"initializationOrdinal", num(0)}, {"path", str("main.qrn")},
                            {"sourceId", str(kSource)}}),
        resolved("import-edge", {{"from", str("main")}, {"ordinal", num(0)}, {"to", str("std/io")}}),
        resolved("scope", {{"kind", str("module")}, {"ownerNodeId", str("n0")}, {"parentScopeId", json_null()},
                           {"scopeId", str("sc0")}, {"sourceId", str(kSource)}, {"span", span_of(kSource, 0, 9)}}),
        resolved("declaration",
                 {{"declarationKind", str("let")}, {"declarationNodeId", str("n1")}, {"exported", json_bool(false)},
                  {"name", str("x")}, {"namespace", str("value")}, {"nominalIdentity", json_null()},
                  {"scopeId", str("sc0")}, {"sourceId", str(kSource)}, {"span", span_of(kSource, 4, 5)},
                  {"symbolId", str("sym0")}, {"targetModule", json_null()}, {"targetName", json_null()}}),
        resolved("reference",
                 {{"name", str("x")}, {"namespace", str("value")}, {"referenceNodeId", str("n1")}, {"role", str("read")},
                  {"scopeId", str("sc0")}, {"sourceId", str(kSource)}, {"span", span_of(kSource, 4, 5)},
                  {"targetModule", json_null()}, {"targetName", json_null()}, {"targetNamespace", json_null()},
                  {"targetSymbolId", str("sym0")}}),
        resolved("export", {{"name", str("x")}, {"namespace", str("value")}, {"sourceId", str(kSource)},
                            {"symbolId", str("sym0")}}),
    };
    // Besides the kind and schema, this adds the sourceId and a span over the whole statement, so
    // callers must not pass those two themselves or the keys would be listed twice.
    auto typed = [&](std::string_view kind, std::vector<data::JsonEntry> fields) {
      fields.emplace_back("rowKind", str(kind));
      fields.emplace_back("schema", schema("typed.jsonl"));
      fields.emplace_back("sourceId", str(kSource));
      fields.emplace_back("span", span_of(kSource, 0, 9));
      return obj(std::move(fields));
    };
    // The call row covers a callee with no node: calleeNodeId is null and its span is the empty
    // range 0 to 0 in unknown-source.
    rows["typed.jsonl"] = {
        typed("node", {{"ambient", json_bool(false)}, {"nodeId", str("n1")}, {"nodeKind", str("int")},
                       {"type", primitive("int")}}),
        typed("call", {{"ambient", json_bool(false)}, {"callNodeId", str("n0")}, {"calleeNodeId", json_null()},
                       {"calleeSpan", span_of("unknown-source", 0, 0)},
                       {"calleeType", obj({{"kind", str("function")}, {"parameters", arr({primitive("int")})},
                                           {"result", primitive("unit")}, {"variadic", json_null()}})},
                       {"plan", call_plan()}, {"resultType", primitive("unit")}, {"targetIdentity", json_null()}}),
        typed("capture", {{"ambient", json_bool(false)}, {"closureNodeId", str("n0")},
                          {"declarationNodeId", str("n1")}, {"name", str("x")}, {"referenceNodeId", json_null()},
                          {"type", primitive("int")}}),
    };
    auto lowered = [&](std::string_view kind, std::vector<data::JsonEntry> fields) {
      fields.emplace_back("rowKind", str(kind));
      fields.emplace_back("schema", schema("lowered.jsonl"));
      return obj(std::move(fields));
    };
    // The module's operationIds name the two operation rows at the end. There op1 has op0 both as
    // parent and as its one operand, so a filled parent and operand list are covered next to a
    // null parent and an empty list.
    rows["lowered.jsonl"] = {
        lowered("module", {{"entry", json_bool(true)}, {"extern", json_bool(false)}, {"identity", str("main")},
                           {"initializationOrdinal", num(0)}, {"operationIds", arr({str("op0"), str("op1")})},
                           {"path", str("main.qrn")}, {"sourceId", str(kSource)}}),
        lowered("runtime-leaf", {{"deterministic", json_bool(true)}, {"identity", str("print")}}),
        lowered("runtime-template", {{"identity", str("core")}, {"sha256", str(digest_text("core"))}}),
        operation("op0", json_null(), {}),
        operation("op1", str("op0"), {"op0"}),
    };
    rows["diagnostics.jsonl"] = {diagnostic(0)};
    // Length, digest and source text are all taken from this one string, so editing it here keeps
    // the row consistent.
    std::string rust = "fn main() {}\n";
    rows["rust-source.jsonl"] = {obj({{"byteLength", num(rust.size())}, {"rowKind", str("generated-source")},
                                      {"schema", schema("rust-source.jsonl")}, {"sha256", str(digest_text(rust))},
                                      {"source", str(rust)}})};
    // The entry matches the path in the source row, and the terminal phase matches the phase that
    // the response below reports as completed.
    rows["request.json"] = {obj({{"budgets", obj({})}, {"entry", str("main.qrn")}, {"facts", arr({})},
                                 {"languageMode", str("quarn-5.11")}, {"mounts", arr({})}, {"package", json_null()},
                                 {"requestedSchemas", arr({})}, {"schema", schema("request.json")},
                                 {"terminalPhase", str("rust-source")}})};
    rows["response.json"] = {response("rust-source", "completed")};
    rows["provenance.json"] = {provenance()};
  }

  // Static, like the other row makers, so a test can build a single row without a fixture object,
  // as the outcome test does with response().
  static JsonValue host_fact(std::string_view kind, std::string_view path) {
    return obj({{"kind", str(kind)}, {"logicalPath", str(path)}, {"mountId", str("root")}, {"rowKind", str("host-fact")},
                {"schema", str(SOURCE_SET_SCHEMA)}, {"value", json_null()}});
  }
  // Only the stream and ordinal vary; the span 0 to 3 and the spelling both stand for the word let
  // in the source text.
  static JsonValue token(std::string_view stream, uint64_t ordinal) {
    return obj({{"kind", str("identifier")}, {"ordinal", num(ordinal)}, {"schema", str("quarn.compiler.tokens/v1")},
                {"sourceId", str(kSource)}, {"sourceOrdinal", num(0)}, {"span", span_of(kSource, 0, 3)},
                {"spelling", str("let")}, {"stream", str(stream)}, {"synthetic", json_bool(false)}});
  }
  // The parent is a JSON value, not a string, so that the root can pass null.
  static JsonValue ast_node(std::string_view id, JsonValue parent) {
    return obj({{"field", str("")}, {"index", num(0)}, {"kind", str("Program")}, {"nodeId", str(id)},
                {"parentNodeId", std::move(parent)}, {"schema", str("quarn.compiler.ast/v1")}, {"sourceId", str(kSource)},
                {"span", span_of(kSource, 0, 9)}, {"spelling", str("")}});
  }
  static JsonValue operation(std::string_view id, JsonValue parent, std::vector<std::string_view> operands) {
    std::vector<JsonValue> ids;
    // Operand ids arrive as plain text and are turned into JSON strings in the order given; an
    // empty list becomes an empty array.
    for (std::string_view o : operands) ids.push_back(str(o));
    return obj({{"binding", json_null()}, {"call", json_null()}, {"control", json_null()}, {"detail", json_null()},
                {"kind", str("literal")}, {"module", str("main")}, {"operands", arr(std::move(ids))},
                {"operationId", str(id)}, {"parentOperationId", std::move(parent)}, {"representation", json_null()},
                {"role", str("value")}, {"rowKind", str("operation")}, {"runtimeLeaf", json_null()},
                {"schema", str(LOWERED_SCHEMA)}, {"semanticType", json_null()}, {"span", span_of(kSource, 8, 9)}});
  }
  static JsonValue diagnostic(uint64_t ordinal) {
    return obj({{"code", str("QRN5001")}, {"message", str("m")}, {"notes", arr({})}, {"ordinal", num(ordinal)},
                {"primary", json_null()}, {"producerPhase", str("typed")}, {"profileRule", json_null()},
                {"schema", str(DIAGNOSTICS_SCHEMA)}, {"secondary", arr({})}, {"severity", str("error")}});
  }
  // The request digest is that of the fixed word request, not of request.json, so editing the
  // request row leaves the response as it was.
  static JsonValue response(std::string_view phase, std::string_view status) {
    return obj({{"highestCompletedPhase", str(phase)}, {"phases", arr({})}, {"projectionDigests", obj({})},
                {"requestDigest", str(digest_text("request"))}, {"schema", str(RESPONSE_SCHEMA)},
                {"status", str(status)}});
  }
  static JsonValue provenance() {
    // One digest stands in each sha256 and source set field, so these fields show the right form
    // but do not describe the files and packages listed beside them.
    std::string sha = digest_text("x");
    JsonValue inputs = obj({
        {"bootstrapProfileSha256", str(sha)}, {"buildProfile", str("release")}, {"buildTarget", str("x86_64")},
        {"cargoLockSha256", str(sha)},
        {"compilerSourceFiles", arr({obj({{"byteLength", num(3)}, {"path", str("src/a.rs")}, {"sha256", str(sha)}}),
                                     obj({{"byteLength", num(4)}, {"path", str("src/b.rs")}, {"sha256", str(sha)}})})},
        {"compilerSourceSetId", str(sha)},
        {"runtimeTemplates", arr({obj({{"identity", str("core")}, {"sha256", str(sha)}})})},
        {"rustToolchainSha256", str(sha)}, {"schemaRegistrySha256", str(sha)},
        {"stage0Seed", obj({{"compilerSourceSetId", str(sha)}, {"recoverySchema", str("quarn.stage0-recovery/v1")}})},
        {"vendorPackages", arr({obj({{"fileCount", num(2)}, {"identity", str("serde")}, {"sha256", str(sha)}})})},
        {"vendorSetId", str(sha)},
    });
    // The engine and the default engine start out equal; a test that changes engine alone makes
    // them differ.
    return obj({{"buildInputs", inputs}, {"defaultEngine", str("cpp")}, {"engine", str("cpp")},
                {"generatedSourceFixedPoint", json_bool(true)}, {"languageMode", str("quarn-5.11")},
                {"nativeBinaryReproducibility", json_bool(true)}, {"producerStage", str("stage1")},
                {"productVersion", str("0.1.0")}, {"resultStage", str("stage1")}, {"schema", str(PROVENANCE_SCHEMA)},
                {"semanticFixedPoint", json_bool(true)}});
  }

  // Every member's bytes, the manifest not included.
  std::map<std::string, std::string> member_bytes() const {
    // Starts from a copy of the raw members, so encoding the rows does not alter the fixture. The
    // map also puts the paths in sorted order.
    std::map<std::string, std::string> out = raw;
    for (const auto& [path, values] : rows) out[path] = encode_jsonl(values);
    return out;
  }

  // The bundle with a manifest that matches its members.
  ObservationBundle bundle() const { return bundle_with(member_bytes()); }

  // Takes the bytes from the caller, so a test can alter encoded members and still get a manifest
  // whose lengths and digests fit them. The members passed in must not include the manifest, which
  // is added here.
  ObservationBundle bundle_with(const std::map<std::string, std::string>& members) const {
    ObservationBundle b;
    std::vector<JsonValue> entries;
    // The keys are views of the paths in members, which outlives this map, so no path is copied.
    std::map<std::string_view, DigestEntry> digests;
    for (const auto& [path, bytes] : members) {
      std::string schema(schema_for_path(path));
      // An override replaces the schema both in the manifest entry and in the file record, so the
      // two still agree with each other.
      if (auto o = schema_override.find(path); o != schema_override.end()) schema = o->second;
      entries.push_back(obj({{"byteLength", num(bytes.size())}, {"path", str(path)}, {"schema", str(schema)},
                             {"sha256", str(digest_text(bytes))}}));
      // Holds just digest and length, so a schema override changes the manifest but not the root
      // digest.
      digests.emplace(path, DigestEntry{digest_text(bytes), bytes.size()});
      b.files.push_back(ObservationFile{path, schema, bytes});
    }
    // The manifest can be written only after the loop, once the digests of the other members are
    // known, and it has no entry for itself.
    std::string manifest = encode_jsonl({obj({{"files", arr(std::move(entries))},
                                              {"rootDigest", str(root_digest(digests))},
                                              {"schema", str(BUNDLE_SCHEMA)}})});
    b.files.push_back(ObservationFile{std::string(MANIFEST_PATH), std::string(BUNDLE_SCHEMA), manifest});
    // The members came in path order, but the manifest was added at the end, so the list is sorted
    // again. The test that removes the last file relies on this order to hit typed.jsonl.
    std::sort(b.files.begin(), b.files.end(),
              [](const ObservationFile& x, const ObservationFile& y) { return x.path < y.path; });
    return b;
  }
};

}  // namespace quarn::kernel::testing
