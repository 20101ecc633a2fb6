// The `[extern]` tree: namespace levels of identifier keys down to module
// tables, each read into an ExternModule. The walk keeps its levels on a heap
// stack and visits keys in byte order, so the first error in reading order is
// the one reported.
#include <map>
#include <set>

#include "quarn_package/manifest.h"
#include "quarn_package/manifest_rules.h"

namespace quarn::package {
namespace {

using data::TomlKind;
using Modules = std::map<std::string, ExternModule, std::less<>>;

// One list serves both to recognise a module table and to refuse unknown keys in it, so the two
// tests cannot drift apart.
#define QUARN_EXTERN_MODULE_KEYS "hash", "abi_hash", "functions", "artifact", "sandbox", "replay"

// One of the keys is enough. A table that holds just `hash` is thus read as a module and fails on
// its missing keys, instead of being walked as a namespace level.
bool is_module_table(const TomlValue& table) {
  for (std::string_view k : {QUARN_EXTERN_MODULE_KEYS})
    if (table.find(k)) return true;
  return false;
}

PackageResult<std::string> required_hash(const TomlValue& table, std::string_view key, const std::string& ctx) {
  auto text = required_string(&table, key, ctx);
  if (!text) return text;
  if (auto e = validate_sha256_hash(ctx + "." + std::string(key), text.value()))
    return PackageResult<std::string>::err(*e);
  return text;
}

// A missing key is a success with no value, which keeps it apart from a wrong one. Zero and
// negative numbers are errors, so the cast to unsigned keeps the value.
PackageResult<std::optional<uint64_t>> positive_count(const TomlValue& table, std::string_view key,
                                                      const std::string& ctx) {
  using R = PackageResult<std::optional<uint64_t>>;
  const TomlValue* v = table.find(key);
  if (!v) return R::ok(std::nullopt);
  std::string k(key);
  if (v->kind() != TomlKind::Integer) return R::err(package_error(ctx + "." + k + " must be an integer"));
  if (v->as_integer() <= 0) return R::err(package_error(ctx + "." + k + " must be a positive integer"));
  return R::ok(static_cast<uint64_t>(v->as_integer()));
}

// Reads the parts in a fixed order (hashes, functions, replay, artifact, sandbox) and returns the
// first failure, so moving a block changes which error a manifest with two mistakes reports.
// parse_externs has already refused unknown keys at the top of the table.
PackageResult<ExternModule> parse_extern_module(const std::string& ctx, const TomlValue& table) {
  using R = PackageResult<ExternModule>;
  ExternModule m;
  auto hash = required_hash(table, "hash", ctx);
  if (!hash) return R::err(hash.error());
  m.hash = std::move(hash.value());
  auto abi_hash = required_hash(table, "abi_hash", ctx);
  if (!abi_hash) return R::err(abi_hash.error());
  m.abi_hash = std::move(abi_hash.value());

  const TomlValue* functions = table.find("functions");
  if (!functions) return R::err(package_error(ctx + ": missing `functions`"));
  if (functions->kind() != TomlKind::Array) return R::err(package_error(ctx + ".functions must be an array of tables"));
  if (functions->items().empty()) return R::err(package_error(ctx + ".functions must not be empty"));
  size_t index = 0;
  std::set<std::string, std::less<>> names;
  for (const TomlValue& f : functions->items()) {
    std::string fctx = ctx + ".functions[" + std::to_string(index++) + "]";
    if (f.kind() != TomlKind::Table) return R::err(package_error(fctx + " must be a TOML table"));
    if (auto e = reject_unknown_keys(&f, fctx, {"name", "params", "result"})) return R::err(*e);
    auto name = required_string(&f, "name", fctx);
    if (!name) return R::err(name.error());
    std::string nctx = fctx + ".name";
    if (name.value().empty()) return R::err(package_error(nctx + " must be non-empty"));
    if (!is_identifier(name.value()))
      return R::err(package_error(nctx + " `" + name.value() +
                                  "` must be a Quarn identifier using ASCII letters, digits, or `_`"));
    // The set gets its own copy of the name, so the move further down does not disturb later
    // duplicate tests.
    if (!names.insert(name.value()).second)
      return R::err(package_error(ctx + ": duplicate extern function `" + name.value() + "`"));
    ExternFunction fn;
    fn.name = std::move(name.value());
    auto params = optional_string_array(&f, "params", fctx);
    if (!params) return R::err(params.error());
    // `params = []` declares a function without parameters; leaving the key out is an error, so
    // the two cases stay apart.
    if (!params.value()) return R::err(package_error(fctx + ": missing `params`"));
    size_t p = 0;
    for (const std::string& text : *params.value()) {
      auto type = parse_abi_type_field(fctx + ".params[" + std::to_string(p++) + "]", text);
      if (!type) return R::err(type.error());
      fn.params.push_back(std::move(type.value()));
    }
    // The result is required even where there is nothing to return; such a function writes `()`.
    auto result = required_string(&f, "result", fctx);
    if (!result) return R::err(result.error());
    auto type = parse_abi_type_field(fctx + ".result", result.value());
    if (!type) return R::err(type.error());
    fn.result = std::move(type.value());
    m.functions.push_back(std::move(fn));
  }

  const TomlValue* replay = table.find("replay");
  std::string rctx = ctx + ".replay";
  if (!replay) return R::err(package_error(ctx + ": missing `[replay]`"));
  if (replay->kind() != TomlKind::Table) return R::err(package_error(rctx + " must be a TOML table"));
  if (auto e = reject_unknown_keys(replay, rctx, {"fixture"})) return R::err(*e);
  auto fixture = required_string(replay, "fixture", rctx);
  if (!fixture) return R::err(fixture.error());
  auto fixture_path = normalize_project_path(ctx + ".replay.fixture", fixture.value());
  if (!fixture_path) return R::err(fixture_path.error());
  m.replay_fixture = std::move(fixture_path.value());

  auto artifact = optional_table(&table, "artifact");
  if (!artifact) return R::err(artifact.error());
  // A missing artifact is accepted for now, since the sandbox kind that may need it is read
  // further down.
  if (artifact.value()) {
    std::string actx = ctx + ".artifact";
    if (auto e = reject_unknown_keys(artifact.value(), actx, {"path"})) return R::err(*e);
    auto path = required_string(artifact.value(), "path", actx);
    if (!path) return R::err(path.error());
    auto normal = normalize_project_path(actx + ".path", path.value());
    if (!normal) return R::err(normal.error());
    m.artifact_path = std::move(normal.value());
  }

  auto sandbox = optional_table(&table, "sandbox");
  if (!sandbox) return R::err(sandbox.error());
  if (!sandbox.value()) return R::err(package_error(ctx + ": missing `[sandbox]`"));
  std::string sctx = ctx + ".sandbox";
  if (auto e = reject_unknown_keys(sandbox.value(), sctx, {"kind", "fuel", "memory_bytes"})) return R::err(*e);
  auto kind = required_string(sandbox.value(), "kind", sctx);
  if (!kind) return R::err(kind.error());
  if (kind.value() == "replay") m.sandbox_kind = ExternSandboxKind::Replay;
  else if (kind.value() == "wasm") m.sandbox_kind = ExternSandboxKind::Wasm;
  else return R::err(package_error(sctx + ".kind must be `replay` or `wasm` (got `" + kind.value() + "`)"));
  auto fuel = positive_count(*sandbox.value(), "fuel", sctx);
  if (!fuel) return R::err(fuel.error());
  // An absent limit stays empty, and render_lockfile then writes no line for it.
  m.fuel = fuel.value();
  auto memory = positive_count(*sandbox.value(), "memory_bytes", sctx);
  if (!memory) return R::err(memory.error());
  m.memory_bytes = memory.value();

  // Tested last, once both parts are known. A `replay` module may still name an artifact, and its
  // hash is then compared when the lock is rendered.
  if (m.sandbox_kind == ExternSandboxKind::Wasm && !m.artifact_path)
    return R::err(package_error(ctx + ": sandbox kind `wasm` requires `[artifact]`"));
  return R::ok(std::move(m));
}

// `a` and `b` give `a.b`, and no segments give an empty string. An empty `out` marks the first
// segment, which holds because parse_externs refuses empty keys.
std::string join_segments(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out.push_back('.');
    out.append(s);
  }
  return out;
}

}  // namespace

// Walks from the `[extern]` table down: for `[extern.a.b]` with module keys the stack grows to the
// levels root, `a` and `a.b`, the last is stored as `a.b` and popped, and the others resume at
// their next key. Without an `[extern]` table the result is an empty map.
PackageResult<Modules> parse_externs(const TomlValue* table) {
  using R = PackageResult<Modules>;
  Modules out;
  if (!table) return R::ok(std::move(out));
  // One level per frame; a frame checks its keys one at a time and descends
  // into each before checking the next, as a recursive walk would.
  struct Level {
    const TomlValue* table;
    std::vector<std::string> segments;
    // Points into the parsed document, which must stay unchanged while the walk runs.
    data::TomlTable::const_iterator next;
    bool entered = false;
  };
  std::vector<Level> work;
  work.push_back({table, {}, table->entries().begin()});
  while (!work.empty()) {
    Level& cur = work.back();
    std::string name = join_segments(cur.segments);
    std::string ctx = cur.segments.empty() ? "[extern]" : "[extern." + name + "]";
    // A level returns to the top of the stack after each child, and this flag keeps the checks of
    // the whole table to the first visit.
    if (!cur.entered) {
      cur.entered = true;
      if (is_module_table(*cur.table)) {
        // Module keys right under `[extern]` would give a module without a name.
        if (cur.segments.empty()) return R::err(package_error("[extern] must use a dotted extern module table"));
        if (auto e = reject_unknown_keys(cur.table, ctx, {QUARN_EXTERN_MODULE_KEYS})) return R::err(*e);
        auto module = parse_extern_module(ctx, *cur.table);
        if (!module) return R::err(module.error());
        out.emplace(std::move(name), std::move(module.value()));
        work.pop_back();
        // The tables inside a module, such as `sandbox`, are its fields, so they are not walked as
        // further levels.
        continue;
      }
      if (cur.table->entries().empty()) return R::err(package_error(ctx + " must contain extern module tables"));
    }
    if (cur.next == cur.table->entries().end()) {
      work.pop_back();
      continue;
    }
    // The iterator moves on before the descent, so the level goes on with the next key when it is
    // on top again. `key` and `value` refer into the document, not into `work`.
    const auto& [key, value] = *cur.next++;
    std::string sctx = cur.segments.empty() ? "[extern]." + key : ctx + "." + key;
    if (key.empty()) return R::err(package_error(sctx + " must be non-empty"));
    if (!is_identifier(key))
      return R::err(package_error(sctx + " `" + key +
                                  "` must be a Quarn identifier using ASCII letters, digits, or `_`"));
    // Reserved at the first level alone; `[extern.a.std]` passes this test.
    if (cur.segments.empty() && (key == "std" || key == "quarn"))
      return R::err(package_error("[extern]." + key + " is reserved for built-in modules"));
    if (value.kind() != TomlKind::Table) return R::err(package_error(sctx + " must be a table"));
    std::vector<std::string> segments = cur.segments;
    segments.push_back(key);
    // This push may move the vector's storage, so `cur` must not be used after it.
    work.push_back({&value, std::move(segments), value.entries().begin()});
  }
  return R::ok(std::move(out));
}

}  // namespace quarn::package
