// Bundle validation: manifest, members, rows, then cross references.
#include "quarn_kernel/observation_bundle.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>

#include "quarn_data/json_parser.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"
#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/observation_rows.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/source_identity.h"

namespace quarn::kernel {

namespace {

using diag::str_cat;

// For example, "ast.jsonl" and "is missing" give "observation member `ast.jsonl` is missing".
std::string member_message(std::string_view path, std::string_view what) {
  return str_cat({"observation member `", path, "` ", what});
}

// Compares the manifest with the members in the index and fills `digests` with freshly computed
// values, from which the root digest is then derived. The first mismatch ends the check, so
// `digests` is complete only on success.
Check check_manifest(const ObservationIndex& index, const JsonValue& manifest,
                     std::map<std::string_view, DigestEntry>& digests) {
  QUARN_CHECK(exact_fields(manifest, kManifestFields));
  QUARN_TRY(schema, string_field(manifest, "schema"));
  if (schema != BUNDLE_SCHEMA) return "observation manifest schema is invalid";
  QUARN_TRY(entries, array_field(manifest, "files"));
  std::string_view previous;
  for (size_t i = 0; i < entries.size(); ++i) {
    const JsonValue& entry = entries[i];
    QUARN_CHECK(exact_fields(entry, kManifestEntryFields));
    QUARN_TRY(path, string_field(entry, "path"));
    // The strict comparison also refuses duplicates, since a path is not less than itself. The
    // test of `i` exempts the first entry, which has no predecessor.
    if (i > 0 && !(previous < path)) return "observation manifest paths are not strictly sorted";
    previous = path;
    auto found = index.find(path);
    if (found == index.end()) return member_message(path, "is missing");
    const ObservationFile& member = *found->second;
    QUARN_TRY(entry_schema, string_field(entry, "schema"));
    if (entry_schema != member.schema) return member_message(path, "schema drifted");
    // The length is compared before the digest, so a member of another size is reported as such
    // and is never hashed.
    QUARN_TRY(length, unsigned_field(entry, "byteLength"));
    if (length != member.bytes.size()) return member_message(path, "size drifted");
    QUARN_TRY(sha, string_field(entry, "sha256"));
    std::string digest = digest_text(member.bytes);
    if (sha != digest) return member_message(path, "digest drifted");
    // The key is taken from the index and not from the parsed manifest, so the map's views do not
    // depend on the manifest document.
    digests.emplace(found->first, DigestEntry{std::move(digest), length});
  }
  // Every entry names a distinct member, never the manifest (whose digest
  // would have to contain itself), so equal counts mean equal sets.
  if (entries.size() + 1 != index.size()) return "observation manifest file set is not exact";
  for (std::string_view required : kRequiredMembers)
    if (!index.contains(required)) return str_cat({"observation bundle is missing `", required, "`"});
  // In sorted order all paths with one prefix stand together, and lower_bound finds the first path
  // not less than the prefix. If that one does not start with it, none does.
  auto source = index.lower_bound(SOURCES_PREFIX);
  if (source == index.end() || !source->first.starts_with(SOURCES_PREFIX))
    return "observation bundle contains no exact source member";
  QUARN_TRY(root, string_field(manifest, "rootDigest"));
  if (root != root_digest(digests)) return "observation root digest drifted";
  return std::nullopt;
}

// Checks one member by itself. Source texts need only the right schema and valid UTF-8; everything
// else is parsed and handed to a RowValidator. References between members are left to
// validate_cross_references.
Check check_member(const ObservationFile& member) {
  if (member.path.starts_with(SOURCES_PREFIX)) {
    if (member.schema != SOURCE_TEXT_SCHEMA) return str_cat({"source member `", member.path, "` has the wrong schema"});
    if (!diag::is_valid_utf8(member.bytes)) return str_cat({"source member `", member.path, "` is not UTF-8"});
    return std::nullopt;
  }
  // A ".jsonl" member holds one row per line, any other member a single document; the flag tells
  // validate_each which of the two to expect.
  bool projection = member.path.ends_with(".jsonl");
  if (projection && member.bytes.empty()) {
    // An empty member returns before a RowValidator exists, so finish() never runs for it.
    if (rank_of(kMayBeEmptyProjections, member.path)) return std::nullopt;
    return str_cat({"projection `", member.path, "` is unexpectedly empty"});
  }
  // A failure in reading the bytes is returned first. The verdict on the rows themselves comes
  // from finish(), which must therefore be called after the last row.
  RowValidator rows(member.path, member.schema);
  QUARN_CHECK(validate_each(member.bytes, projection, [&](const JsonValue& row) { rows.row(row); }));
  return rows.finish();
}

// ------------------------------------------------------------ cross references

struct TextHash {
  using is_transparent = void;
  // Together with `is_transparent` and `std::equal_to<>` this lets the sets be searched with a
  // string_view, without building a string for each lookup.
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

using Keys = std::vector<std::string_view>;

// The position of the quotation mark that closes the string whose text
// starts at `at`.
size_t string_end(std::string_view row, size_t at) {
  // A quotation mark closes the string only if an even number of backslashes stands right before
  // it. After `a` and one backslash it is escaped and the search goes on behind it; after `a` and
  // two backslashes the pair is itself an escaped backslash, so the mark closes. Without a closing
  // mark the result is the row's size.
  for (;;) {
    size_t quote = row.find('"', at);
    if (quote == std::string_view::npos) return row.size();
    size_t backslashes = 0;
    while (quote - backslashes > at && row[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

// The end of the JSON value that starts at `at` in canonical bytes.
size_t value_end(std::string_view row, size_t at) {
  // Returns the position just past the value. In `[1,{"a":2}],` the depth goes 1, 2, 1, 0 and the
  // result is 11, the index of the last comma; for the scalar `12,` the comma at depth 0 ends it
  // at 2.
  size_t depth = 0;
  for (size_t i = at; i < row.size(); ++i) {
    switch (row[i]) {
      case '"':
        // Jumps to the closing mark, so brackets and commas inside a string are not counted.
        i = string_end(row, i + 1);
        if (depth == 0) return i + 1;
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        // At depth 0 this bracket belongs to the enclosing object or array, so it ends a scalar
        // but is not part of it.
        if (depth == 0) return i;
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return row.size();
}

// The object of the members of one validated row that `keys` names, each
// value as the whole row's would be: cross references read a few members of
// every row, and parsing whole rows again for them would cost as much as
// validating them. None for a row this reading does not cover (a key with an
// escape), which is then parsed whole.
std::optional<JsonValue> selected_members(std::string_view row, const Keys& keys) {
  // Walks the row key by key. In `{"a":1,"b":2}` the first key starts at 1 and closes at 3, its
  // value covers 5 up to 6, and the next key starts at 7.
  std::vector<data::JsonEntry> members;
  size_t at = 1;  // past the row's `{`
  while (at < row.size() && row[at] == '"') {
    size_t key_end = row.find('"', at + 1);
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string_view key = row.substr(at + 1, key_end - at - 1);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    // Counts on canonical bytes: with a space around the colon the value would start elsewhere.
    size_t start = key_end + 2;  // past `":`
    size_t end = value_end(row, start);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      std::string_view text = row.substr(start, end - start);
      // A string without a backslash is its own content and needs no parser. Everything else,
      // including numbers and arrays, goes through json_parse.
      if (text.front() == '"' && text.find('\\') == std::string_view::npos) {
        members.emplace_back(key, JsonValue::string(text.substr(1, text.size() - 2)));
      } else {
        auto parsed = data::json_parse(text);
        if (!parsed) return std::nullopt;
        members.emplace_back(key, std::move(parsed).value());
      }
    }
    // The reader refuses a repeated key, so the rest cannot add one.
    if (members.size() == keys.size()) break;
    at = end + 1;  // past `,` or the closing `}`
  }
  // A key the row does not have is simply left out, so find() gives null for it as it would on the
  // whole row.
  return JsonValue::object(std::move(members));
}

// Rows of a member that passed validation, read again one at a time, each
// with at least the members `keys` names.
Check each_row(const ObservationIndex& index, std::string_view path, const Keys& keys,
               const std::function<Check(const JsonValue&)>& fn) {
  // An absent member counts as one without rows and is no error here.
  auto found = index.find(path);
  if (found == index.end()) return std::nullopt;
  std::string_view bytes = found->second->bytes;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    // The last line is read even without a line feed at its end.
    if (lf == std::string_view::npos) lf = bytes.size();
    std::string_view line = bytes.substr(start, lf - start);
    std::optional<JsonValue> row = line.starts_with('{') ? selected_members(line, keys) : std::nullopt;
    if (!row) {
      auto parsed = data::json_parse(line);
      if (!parsed) return "internal error: a validated row no longer parses";
      row = std::move(parsed).value();
    }
    // The first error from `fn` ends the reading. The row is replaced on every turn, so `fn` must
    // copy any text it wants to keep, as build_sets does.
    QUARN_CHECK(fn(*row));
    start = lf + 1;
  }
  return std::nullopt;
}

bool present_and_not_empty(const ObservationIndex& index, std::string_view path) {
  auto found = index.find(path);
  return found != index.end() && !found->second->bytes.empty();
}

// An optional reference: checked only when present and a text.
bool optional_ref_ok(const JsonValue& row, std::string_view key, const IdSet& set) {
  // A null or any other value that is not a text passes, as an absent key does; only a text that
  // is not in the set fails.
  const JsonValue* v = row.find(key);
  return !v || v->kind() != data::JsonKind::String || set.contains(v->as_string());
}

// A required reference: absent or not a text gives `lacks`, unknown gives `unknown`.
Check required_ref(const JsonValue& row, std::string_view key, const IdSet& set, std::string_view lacks,
                   std::string_view unknown) {
  const JsonValue* v = row.find(key);
  if (!v || v->kind() != data::JsonKind::String) return std::string(lacks);
  if (!set.contains(v->as_string())) return std::string(unknown);
  return std::nullopt;
}

// Unlike required_ref, an absent key or a value that is not a text is reported with string_field's
// own error; the caller words only the unknown case.
Check in_set(const JsonValue& row, std::string_view key, const IdSet& set, std::string_view unknown) {
  QUARN_TRY(id, string_field(row, key));
  if (!set.contains(id)) return std::string(unknown);
  return std::nullopt;
}

// Adds the `key` text of every row of kind `kind` (every row when empty). Two
// sets built from one member are built in one reading; the first set's
// failure still comes first.
struct SetBuild {
  std::string_view kind;
  std::string_view key;
  // Not owned; it must outlive the build_sets call that fills it.
  IdSet* set;
  // The first failure of this build. Once set, the build takes no further rows.
  Check error;
};

// `read`, if given, replaces string_field as the test of the key, so that a caller can word the
// error itself. It applies to every build of the call.
Check build_sets(const ObservationIndex& index, std::string_view path, std::span<SetBuild> builds,
                 const std::function<Check(const JsonValue&, std::string_view)>& read = nullptr) {
  Keys keys;
  bool by_kind = false;
  for (const SetBuild& b : builds) {
    keys.push_back(b.key);
    by_kind = by_kind || !b.kind.empty();
  }
  // The row kind is requested only if some build filters by it, since each requested key makes the
  // reading of a row longer.
  if (by_kind) keys.push_back("rowKind");
  QUARN_CHECK(each_row(index, path, keys, [&](const JsonValue& row) -> Check {
    std::string_view kind;
    for (SetBuild& b : builds) {
      // A failed build is skipped while the others go on, because an earlier build may still fail
      // on a later row and its error has precedence.
      if (b.error) continue;
      if (!b.kind.empty()) {
        // Read once per row and shared by the builds. A row without a kind ends the whole reading
        // at once, ahead of the errors stored in the builds.
        if (kind.empty()) {
          QUARN_TRY(k, string_field(row, "rowKind"));
          kind = k;
        }
        if (kind != b.kind) continue;
      }
      if (read) {
        // `read` must return an error unless the key is present and a text: the next line uses the
        // result of find() without a test.
        if ((b.error = read(row, b.key))) continue;
        b.set->insert(std::string(row.find(b.key)->as_string()));
        continue;
      }
      Checked<std::string_view> id = string_field(row, b.key);
      if (!id)
        b.error = id.error();
      else
        b.set->insert(std::string(id.value()));
    }
    return std::nullopt;
  }));
  // Errors are reported in the order of the builds, not of the rows: if the second build fails on
  // row 2 and the first on row 5, the first build's error is returned.
  for (SetBuild& b : builds) QUARN_CHECK(b.error);
  return std::nullopt;
}

}  // namespace

// Each member adds its path, a zero byte, its digest, a zero byte, its length in decimal and a
// line feed. The map is sorted by path, so the order of the files in the bundle does not affect
// the result. Any change to this layout changes every root digest.
std::string root_digest(const std::map<std::string_view, DigestEntry>& members) {
  std::string text;
  for (const auto& [path, entry] : members) {
    text += path;
    text.push_back('\0');
    text += entry.sha256;
    text.push_back('\0');
    text += std::to_string(entry.byte_length);
    text.push_back('\n');
  }
  return digest_text(text);
}

// Expects members that have passed check_member. Identities are gathered before the rows that
// refer to them are checked: sources first, then AST nodes, which the typed and resolved rows
// need.
Check validate_cross_references(const ObservationIndex& index) {
  IdSet sources, source_members;
  {
    SetBuild builds[] = {{"source", "sourceId", &sources, {}}, {"source", "member", &source_members, {}}};
    QUARN_CHECK(build_sets(index, "source-set.jsonl", builds));
  }
  for (const std::string& member : source_members)
    if (!index.contains(member)) return "source-set references a missing source member";

  for (std::string_view path : {"tokens.jsonl", "ast.jsonl"}) {
    std::string unknown = str_cat({"`", path, "` references an unknown source"});
    QUARN_CHECK(
        each_row(index, path, {"sourceId"}, [&](const JsonValue& row) { return in_set(row, "sourceId", sources, unknown); }));
  }
  // The node set is completed in a reading of its own before parents are checked, so a row may
  // name a parent that comes later in the member.
  IdSet nodes;
  {
    SetBuild builds[] = {{"", "nodeId", &nodes, {}}};
    QUARN_CHECK(build_sets(index, "ast.jsonl", builds));
  }
  QUARN_CHECK(each_row(index, "ast.jsonl", {"parentNodeId"}, [&](const JsonValue& row) -> Check {
    if (!optional_ref_ok(row, "parentNodeId", nodes)) return "AST row references an unknown parent node";
    return std::nullopt;
  }));

  // The typed member may be absent or empty; its checks are then skipped.
  if (present_and_not_empty(index, "typed.jsonl")) {
    // Holds the keys of all row kinds together. A key checked below but not listed here would be
    // dropped by selected_members, and optional_ref_ok would then accept the row without a word.
    const Keys read{"sourceId",     "rowKind",       "nodeId",           "callNodeId",
                    "calleeNodeId", "closureNodeId", "declarationNodeId", "referenceNodeId"};
    QUARN_CHECK(each_row(index, "typed.jsonl", read, [&](const JsonValue& row) -> Check {
      QUARN_CHECK(in_set(row, "sourceId", sources, "typed row references an unknown source"));
      QUARN_TRY(kind, string_field(row, "rowKind"));
      static constexpr std::string_view kNode[] = {"nodeId"};
      static constexpr std::string_view kCall[] = {"callNodeId", "calleeNodeId"};
      static constexpr std::string_view kCapture[] = {"closureNodeId", "declarationNodeId", "referenceNodeId"};
      using Keys = std::span<const std::string_view>;
      // Every kind other than "node" and "call" is checked with the capture keys; keys such a row
      // does not have pass as absent. `Keys` here is the local span alias, not the vector of the
      // outer scope.
      Keys keys = kind == "node" ? Keys(kNode) : kind == "call" ? Keys(kCall) : Keys(kCapture);
      for (std::string_view key : keys)
        if (!optional_ref_ok(row, key, nodes)) return "typed row references an unknown AST node";
      return std::nullopt;
    }));
  }

  if (present_and_not_empty(index, "lowered.jsonl")) {
    // Both sets must be full before the checks, because module rows list operations and
    // lowered_rows writes the modules first.
    IdSet operations, modules;
    SetBuild builds[] = {{"operation", "operationId", &operations, {}}, {"module", "identity", &modules, {}}};
    QUARN_CHECK(build_sets(index, "lowered.jsonl", builds));
    const Keys read{"rowKind", "sourceId", "operationIds", "module", "parentOperationId", "operationId", "operands"};
    // Rows of other kinds, such as "runtime-leaf", pass without a reference check.
    QUARN_CHECK(each_row(index, "lowered.jsonl", read, [&](const JsonValue& row) -> Check {
      QUARN_TRY(kind, string_field(row, "rowKind"));
      if (kind == "module") {
        QUARN_CHECK(in_set(row, "sourceId", sources, "lowered module references an unknown source"));
        QUARN_TRY(ids, array_field(row, "operationIds"));
        for (const JsonValue& id : ids) {
          if (id.kind() != data::JsonKind::String) return "lowered module operation identity must be a string";
          if (!operations.contains(id.as_string())) return "lowered module references an unknown operation";
        }
      } else if (kind == "operation") {
        QUARN_CHECK(in_set(row, "module", modules, "lowered operation references an unknown module"));
        // The key must be present but may hold null, which is how lowered_rows writes an operation
        // without a parent.
        QUARN_TRY(parent, value_field(row, "parentOperationId"));
        if (parent->kind() == data::JsonKind::String && !operations.contains(parent->as_string())) {
          QUARN_TRY(id, string_field(row, "operationId"));
          return str_cat({"lowered operation `", id, "` references unknown parent `", parent->as_string(), "`"});
        }
        QUARN_TRY(operands, array_field(row, "operands"));
        // Stricter than the parent: an operand that is not a text is an error.
        for (const JsonValue& operand : operands) {
          if (operand.kind() != data::JsonKind::String) return "lowered operand identity must be a string";
          if (!operations.contains(operand.as_string())) return "lowered operation references an unknown operand";
        }
      }
      return std::nullopt;
    }));
  }

  IdSet scopes, symbols;
  {
    auto symbol = [](const JsonValue& row, std::string_view key) -> Check {
      const JsonValue* v = row.find(key);
      if (!v || v->kind() != data::JsonKind::String) return "resolved declaration lacks a stable symbol identity";
      return std::nullopt;
    };
    // Scopes and symbols are built in separate calls because `symbol` would otherwise word the
    // errors of the scope rows too. It also puts a scope error before a declaration error.
    SetBuild scope_build[] = {{"scope", "scopeId", &scopes, {}}};
    QUARN_CHECK(build_sets(index, "resolved.jsonl", scope_build));
    SetBuild symbol_build[] = {{"declaration", "symbolId", &symbols, {}}};
    QUARN_CHECK(build_sets(index, "resolved.jsonl", symbol_build, symbol));
  }
  // As with the typed rows, a key used below has to be listed here, or it looks absent.
  const Keys read{"rowKind",        "sourceId",    "symbolId",      "scopeId",          "referenceNodeId",
                  "targetSymbolId", "ownerNodeId", "parentScopeId", "declarationNodeId"};
  return each_row(index, "resolved.jsonl", read, [&](const JsonValue& row) -> Check {
    QUARN_TRY(kind, string_field(row, "rowKind"));
    // Returns before the source check, so an import edge needs no "sourceId".
    if (kind == "import-edge") return std::nullopt;
    QUARN_CHECK(in_set(row, "sourceId", sources, "resolved row references an unknown source"));
    if (kind == "export")
      return required_ref(row, "symbolId", symbols, "resolved export lacks a stable symbol identity",
                          "resolved export references an unknown symbol");
    if (kind == "reference") {
      QUARN_CHECK(in_set(row, "scopeId", scopes, "resolved reference references an unknown scope"));
      QUARN_CHECK(required_ref(row, "referenceNodeId", nodes, "resolved reference lacks a reference node",
                               "resolved reference references an unknown AST node"));
      // A null target passes, so a reference may stay without a symbol; its scope and its node are
      // required.
      if (!optional_ref_ok(row, "targetSymbolId", symbols)) return "resolved reference targets an unknown symbol";
    } else if (kind == "scope") {
      QUARN_CHECK(required_ref(row, "ownerNodeId", nodes, "resolved scope lacks an owner node",
                               "resolved scope references an unknown owner node"));
      if (!optional_ref_ok(row, "parentScopeId", scopes)) return "resolved scope references an unknown parent scope";
    } else if (kind == "declaration") {
      QUARN_CHECK(in_set(row, "scopeId", scopes, "resolved declaration references an unknown scope"));
      QUARN_CHECK(required_ref(row, "declarationNodeId", nodes, "resolved declaration lacks a declaration node",
                               "resolved declaration references an unknown AST node"));
    }
    return std::nullopt;
  });
}

// The order of the steps matters: the manifest fixes the exact set of members, each member is then
// validated alone, and the cross references come last because each_row treats a row that does not
// parse as an internal error.
Check ObservationBundle::validate() const {
  QUARN_CHECK(validate_schema_registry());
  // Holds pointers to the elements of `files`, which must not change while the index is in use.
  ObservationIndex index;
  for (const ObservationFile& file : files)
    if (!index.emplace(file.path, &file).second) return "observation bundle contains a duplicate path";
  auto manifest = index.find(MANIFEST_PATH);
  if (manifest == index.end()) return "observation manifest is missing";
  // This is the schema recorded with the member; check_manifest tests the one written inside the
  // document.
  if (manifest->second->schema != BUNDLE_SCHEMA) return "observation manifest member has the wrong schema";
  // The qualifier is needed because the plain name would find this member function. With `false`
  // the bytes are read as one document, taken by front() below.
  auto doc = kernel::validate(manifest->second->bytes, false);
  if (!doc) return doc.error();
  std::map<std::string_view, DigestEntry> digests;
  QUARN_CHECK(check_manifest(index, doc.value().front(), digests));
  for (const ObservationFile& file : files)
    if (file.path != MANIFEST_PATH) QUARN_CHECK(check_member(file));
  return validate_cross_references(index);
}

}  // namespace quarn::kernel
