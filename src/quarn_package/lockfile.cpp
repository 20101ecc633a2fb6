// Rendering, writing and reading quarn.lock.
#include "quarn_package/lockfile.h"

#include <set>

#include "quarn_data/toml_reader.h"
#include "quarn_package/content_hash.h"
#include "quarn_package/manifest_rules.h"
#include "quarn_package/package_graph.h"
#include "quarn_package/package_files.h"

namespace quarn::package {
namespace {

using data::TomlKind;

}  // namespace

std::string_view sandbox_name(ExternSandboxKind kind) { return kind == ExternSandboxKind::Wasm ? "wasm" : "replay"; }

// Quotes and backslashes are escaped so that a value cannot end its string early: the value `a"b`
// is written as `a\"b` between the outer quotes.
void push_lock_string(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(" = \"");
  for (char c : value) {
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      default: out.push_back(c);
    }
  }
  out.append("\"\n");
}

void push_lock_u64(std::string& out, std::string_view key, uint64_t value) {
  out.append(key);
  out.append(" = ");
  out.append(std::to_string(value));
  out.push_back('\n');
}

// Builds the text in memory in four parts: the root, its own dependencies, packages reached
// through others, and extern modules. An error in any part returns no text, so write_lockfile has
// nothing partial to store. `computed` holds content hashes already worked out, by package name,
// which spares reading those files again.
PackageResult<std::string> render_lockfile(const Project& project, const ComputedContentHashes& computed) {
  using R = PackageResult<std::string>;
  const PackageManifest& m = project.manifest;
  std::string out = "[[package]]\n";
  push_lock_string(out, "name", m.package.name);
  push_lock_string(out, "version", m.package.version);
  push_lock_string(out, "source", "root");
  // Hashed from the manifest text the project holds, not from a second read of the file. The root
  // entry gets no content hash.
  push_lock_string(out, "manifest_hash", manifest_sha256(project.manifest_text));

  for (const auto& [name, dep] : m.dependencies) {
    if (name == "std") continue;
    out.append("\n[[package]]\n");
    push_lock_string(out, "name", name);
    // A dependency without a path comes from the registry and must have a version by now, as it is
    // read without a test.
    if (!dep.path) {
      const std::string& version = *dep.version;
      if (auto e = check_vendorable_version(name, version)) return R::err(*e);
      std::string hash;
      // The hash comes from the first source that has it: the manifest, then `computed`, then the
      // files of the vendored copy. With a hash in the manifest, this branch does not open the
      // copy.
      if (dep.hash) {
        hash = *dep.hash;
      } else {
        std::filesystem::path dir = registry_vendor_root(project.root, name, version);
        auto loaded = Project::load(dir);
        if (!loaded)
          return R::err(package_error("registry package `" + name + "` version `" + version +
                                      "` needs `hash` in quarn.toml or vendored content at `" + path_text(dir) +
                                      "` before `quarn lock`: " + loaded.error().message));
        if (auto e = check_vendored_package(name, version, dir, loaded.value())) return R::err(*e);
        if (auto known = computed.find(name); known != computed.end()) {
          hash = known->second;
        } else {
          auto content = package_content_hash(dir);
          if (!content) return R::err(content.error());
          hash = std::move(content.value());
        }
      }
      push_lock_string(out, "version", version);
      push_lock_string(out, "source", "registry");
      push_lock_string(out, "hash", hash);
    } else {
      std::filesystem::path dir = project.root / *dep.path;
      auto loaded = Project::load(dir);
      if (!loaded) return R::err(loaded.error());
      if (auto e = check_local_package(name, dir, loaded.value())) return R::err(*e);
      // The recorded hash is compared, never replaced: a local package whose files changed stops
      // the lock until its manifest entry is edited. No owner is passed, since the entry stands in
      // the root's own manifest.
      if (auto e = check_local_content(name, dir, *dep.hash, project.root, project.root / "quarn.toml"))
        return R::err(*e);
      // A local entry carries a path and no version or source, which is why packages_of takes both
      // of those as optional.
      push_lock_string(out, "path", *dep.path);
      push_lock_string(out, "hash", *dep.hash);
    }
  }

  // The packages reached only through others' dependencies, by name: a
  // local one by its directory relative to this root.
  auto graph = load_package_graph(project, RegistryCopies::VendoredIfPresent);
  if (!graph) return R::err(graph.error());
  for (const PackageGraphEdge& edge : graph.value().edges) {
    // Edges with an empty `from` are left out because the root's own local dependencies were
    // compared above. An edge without a path or a hash has nothing to compare.
    if (edge.from.empty() || !edge.declared.path || !edge.declared.hash) continue;
    // The comparison runs per edge, not per package: if two packages depend on the same local one,
    // each records its own hash, and a stale one is reported at the manifest that holds it.
    if (auto it = graph.value().packages.find(edge.name); it != graph.value().packages.end())
      if (auto e = check_local_content(edge.name, it->second.dir, *edge.declared.hash, project.root,
                                       manifest_of(graph.value(), edge.from), edge.from))
        return R::err(*e);
  }
  for (const auto& [name, p] : graph.value().packages) {
    // The first loop has already written these; without this line they would appear twice.
    if (graph.value().root_dependencies.contains(name)) continue;
    out.append("\n[[package]]\n");
    push_lock_string(out, "name", name);
    if (p.version) {
      std::string hash;
      if (p.declared.hash) {
        hash = *p.declared.hash;
      } else if (auto known = computed.find(name); known != computed.end()) {
        hash = known->second;
      } else {
        auto content = package_content_hash(p.dir);
        if (!content) return R::err(content.error());
        hash = std::move(content.value());
      }
      push_lock_string(out, "version", *p.version);
      push_lock_string(out, "source", "registry");
      push_lock_string(out, "hash", hash);
    } else {
      push_lock_string(out, "path", p.relative_dir);
      // A local package must carry a declared hash at this point, as it is read without a test.
      push_lock_string(out, "hash", *p.declared.hash);
    }
  }

  // The root's extern modules and its dependencies', each by the name it is
  // mounted under.
  for (const auto& [module, mounted] : graph_externs(project, graph.value())) {
    const ExternModule& ext = mounted.module;
    // A module without an artifact has no file to hash, and its `hash` is written as declared.
    if (ext.artifact_path) {
      // Inside this block `computed` is the artifact's hash and hides the parameter of that name.
      // The file is looked up from `mounted.root`, while the message shows the manifest relative
      // to the project root.
      auto computed = extern_artifact_hash(mounted.root, module, ext);
      if (!computed) return R::err(computed.error());
      if (computed.value() != ext.hash)
        return R::err(package_error(
            extern_artifact_stale(project.root, mounted.root / "quarn.toml", module, ext.hash, computed.value())));
    }
    out.append("\n[[extern]]\n");
    push_lock_string(out, "module", module);
    push_lock_string(out, "hash", ext.hash);
    push_lock_string(out, "abi_hash", ext.abi_hash);
    if (ext.artifact_path) push_lock_string(out, "artifact_path", *ext.artifact_path);
    push_lock_string(out, "sandbox", sandbox_name(ext.sandbox_kind));
    if (ext.fuel) push_lock_u64(out, "fuel", *ext.fuel);
    if (ext.memory_bytes) push_lock_u64(out, "memory_bytes", *ext.memory_bytes);
    // The manifest has no key for a replay hash, so there is nothing to compare: the fixture is
    // hashed anew at every rendering and the result recorded.
    auto replay = extern_replay_hash(mounted.root, module, ext);
    if (!replay) return R::err(replay.error());
    push_lock_string(out, "replay_hash", replay.value());
  }
  return R::ok(std::move(out));
}

PackageStatus check_copy_as_locked(std::string_view name, std::string_view version, std::string_view locked,
                                   std::string_view computed) {
  if (locked == computed) return std::nullopt;
  const std::string n(name), v(version);
  return package_error("vendored registry package `" + n + "` version `" + v + "` content hash is stale (expected " +
                       std::string(locked) + ", got " + std::string(computed) + "): the copy at `vendor/" + n + "/" +
                       v + "` changed after it was locked; restore it, or copy it again with `quarn vendor --from "
                       "<local-registry>`");
}

// Compares vendored copies with the lock written before, and leaves each matching hash in
// `computed`, where render_lockfile finds it. It has to run before a new lock is written, since
// the old text is what it compares with.
PackageStatus check_copies_as_locked(const Project& project, ComputedContentHashes& computed) {
  auto text = read_text_file(project.root / "quarn.lock");
  // Without a readable lock there is nothing to compare with, so this is a success, and so is a
  // lock that does not parse.
  if (!text) return std::nullopt;
  auto locked = parse_lock_packages(text.value());
  if (!locked) return std::nullopt;
  auto graph = load_package_graph(project, RegistryCopies::VendoredIfPresent);
  if (!graph) return graph.error();
  for (const auto& [name, p] : graph.value().packages) {
    // Left out are packages without a version, those without a loaded project, and those with a
    // declared hash, which render_lockfile prefers to a computed one.
    if (!p.version || !p.project || p.declared.hash) continue;
    const LockPackage* entry = nullptr;
    for (const LockPackage& candidate : locked.value())
      if (candidate.name == name && candidate.version == p.version && candidate.source == "registry") {
        entry = &candidate;
        break;
      }
    // A package or version that is new since the last lock has no entry yet; render_lockfile then
    // works out its hash.
    if (!entry || !entry->hash) continue;
    auto content = package_content_hash(p.dir);
    if (!content) return content.error();
    if (auto e = check_copy_as_locked(name, *p.version, *entry->hash, content.value())) return e;
    // Stored after the comparison, so a copy that differs from its lock entry never passes its
    // hash on through this map.
    computed.emplace(name, std::move(content.value()));
  }
  return std::nullopt;
}

PackageStatus Project::write_lockfile(const ComputedContentHashes& computed, bool* replaced_link) const {
  auto text = render_lockfile(*this, computed);
  // Rendering comes first, so an error in it leaves the existing lock as it was.
  if (!text) return text.error();
  std::filesystem::path path = root / "quarn.lock";
  auto written = replace_file_atomically(path, text.value(), AtLink::Replace);
  if (!written) return package_error("cannot write `" + path_text(path) + "`: " + written.error());
  // The pointer may be null, and it is written through on success alone.
  if (replaced_link) *replaced_link = written.value();
  return std::nullopt;
}

namespace {

PackageResult<data::TomlValue> parse_lock_document(std::string_view text) {
  auto doc = data::toml_parse_text(text);
  if (!doc) return PackageResult<data::TomlValue>::err(package_error("quarn.lock parse error: " + doc.error()));
  return PackageResult<data::TomlValue>::ok(std::move(doc.value()));
}

// A lock must have a `package` array, whereas externs_of reads a missing `extern` as no modules.
// Unknown keys in an entry are passed over here, while externs_of refuses them.
PackageResult<std::vector<LockPackage>> packages_of(const TomlValue& doc) {
  using R = PackageResult<std::vector<LockPackage>>;
  const TomlValue* list = doc.find("package");
  if (!list) return R::err(package_error("quarn.lock: missing `[[package]]` entries"));
  if (list->kind() != TomlKind::Array) return R::err(package_error("quarn.lock: `package` must be an array of tables"));
  constexpr std::string_view ctx = "quarn.lock [[package]]";
  std::vector<LockPackage> out;
  for (const TomlValue& item : list->items()) {
    if (item.kind() != TomlKind::Table) return R::err(package_error(std::string(ctx) + " must be a TOML table"));
    LockPackage p;
    auto name = required_string(&item, "name", ctx);
    if (!name) return R::err(name.error());
    if (auto e = validate_package_name(name.value())) return R::err(*e);
    p.name = std::move(name.value());
    auto version = optional_string(&item, "version", ctx);
    if (!version) return R::err(version.error());
    if (version.value()) {
      if (auto e = validate_package_version("quarn.lock [[package]].version", *version.value())) return R::err(*e);
    }
    p.version = std::move(version.value());
    auto source = optional_string(&item, "source", ctx);
    if (!source) return R::err(source.error());
    // A local package has no `source`, so absence is accepted; the two words allowed are those
    // render_lockfile writes.
    if (source.value() && *source.value() != "root" && *source.value() != "registry")
      return R::err(package_error("quarn.lock [[package]].source `" + *source.value() +
                                  "` is not supported in v5.4; use `registry` for local-registry vendored packages"));
    p.source = std::move(source.value());
    // Pairs each key with the field of `p` it fills; the form of the two hashes is checked after
    // the loop, since a path has no such form.
    for (auto [key, into] : {std::pair<std::string_view, std::optional<std::string>*>{"path", &p.path},
                             {"hash", &p.hash},
                             {"manifest_hash", &p.manifest_hash}}) {
      auto v = optional_string(&item, key, ctx);
      if (!v) return R::err(v.error());
      *into = std::move(v.value());
    }
    if (p.hash) {
      if (auto e = validate_sha256_hash("quarn.lock [[package]].hash", *p.hash)) return R::err(*e);
    }
    if (p.manifest_hash) {
      if (auto e = validate_sha256_hash("quarn.lock [[package]].manifest_hash", *p.manifest_hash)) return R::err(*e);
    }
    out.push_back(std::move(p));
  }
  return R::ok(std::move(out));
}

// Unknown keys are refused and a module may appear once. `artifact_path`, `fuel` and
// `memory_bytes` may be missing, as render_lockfile leaves them out when the module has none.
PackageResult<std::vector<LockExtern>> externs_of(const TomlValue& doc) {
  using R = PackageResult<std::vector<LockExtern>>;
  std::vector<LockExtern> out;
  const TomlValue* list = doc.find("extern");
  if (!list) return R::ok(std::move(out));
  if (list->kind() != TomlKind::Array) return R::err(package_error("quarn.lock: `extern` must be an array of tables"));
  const std::string ctx = "quarn.lock [[extern]]";
  std::set<std::string, std::less<>> seen;
  for (const TomlValue& item : list->items()) {
    if (item.kind() != TomlKind::Table) return R::err(package_error(ctx + " must be a TOML table"));
    if (auto e = reject_unknown_keys(&item, ctx,
                                     {"module", "hash", "abi_hash", "artifact_path", "sandbox", "fuel",
                                      "memory_bytes", "replay_hash"}))
      return R::err(*e);
    LockExtern x;
    auto module = required_string(&item, "module", ctx);
    if (!module) return R::err(module.error());
    if (auto e = validate_module_identity(ctx + ".module", module.value())) return R::err(*e);
    // The name is copied into the set before it is moved into `x`; the other order would test a
    // moved-from string.
    if (!seen.insert(module.value()).second)
      return R::err(package_error("quarn.lock: duplicate extern module `" + module.value() + "`"));
    x.module = std::move(module.value());
    for (auto [key, into] : {std::pair<std::string_view, std::string*>{"hash", &x.hash}, {"abi_hash", &x.abi_hash}}) {
      auto v = required_string(&item, key, ctx);
      if (!v) return R::err(v.error());
      if (auto e = validate_sha256_hash(ctx + "." + std::string(key), v.value())) return R::err(*e);
      *into = std::move(v.value());
    }
    auto artifact = optional_string(&item, "artifact_path", ctx);
    if (!artifact) return R::err(artifact.error());
    if (artifact.value()) {
      auto normal = normalize_project_path(ctx + ".artifact_path", *artifact.value());
      if (!normal) return R::err(normal.error());
      x.artifact_path = std::move(normal.value());
    }
    auto sandbox = required_string(&item, "sandbox", ctx);
    if (!sandbox) return R::err(sandbox.error());
    if (sandbox.value() == "replay") x.sandbox = ExternSandboxKind::Replay;
    else if (sandbox.value() == "wasm") x.sandbox = ExternSandboxKind::Wasm;
    else return R::err(package_error(ctx + ".sandbox must be `replay` or `wasm` (got `" + sandbox.value() + "`)"));
    // The same rule as positive_count has for the manifest: an absent key leaves the field empty,
    // and 0 or less is an error.
    for (auto [key, into] :
         {std::pair<std::string_view, std::optional<uint64_t>*>{"fuel", &x.fuel}, {"memory_bytes", &x.memory_bytes}}) {
      const TomlValue* v = item.find(key);
      if (!v) continue;
      std::string k(key);
      if (v->kind() != TomlKind::Integer) return R::err(package_error(ctx + "." + k + " must be an integer"));
      if (v->as_integer() <= 0) return R::err(package_error(ctx + "." + k + " must be a positive integer"));
      *into = static_cast<uint64_t>(v->as_integer());
    }
    auto replay = required_string(&item, "replay_hash", ctx);
    if (!replay) return R::err(replay.error());
    if (auto e = validate_sha256_hash(ctx + ".replay_hash", replay.value())) return R::err(*e);
    x.replay_hash = std::move(replay.value());
    out.push_back(std::move(x));
  }
  return R::ok(std::move(out));
}

}  // namespace

// The extern entries are parsed as TOML but not checked, so a bad value in one does not stop
// check_copies_as_locked from reading the packages.
PackageResult<std::vector<LockPackage>> parse_lock_packages(std::string_view text) {
  auto doc = parse_lock_document(text);
  if (!doc) return PackageResult<std::vector<LockPackage>>::err(doc.error());
  return packages_of(doc.value());
}

PackageResult<std::vector<LockExtern>> parse_lock_externs(std::string_view text) {
  auto doc = parse_lock_document(text);
  if (!doc) return PackageResult<std::vector<LockExtern>>::err(doc.error());
  return externs_of(doc.value());
}

// Parses the text once for both lists. Package errors are reported before extern errors, and an
// error in either list returns neither.
PackageResult<LockEntries> parse_lock_entries(std::string_view text) {
  using R = PackageResult<LockEntries>;
  auto doc = parse_lock_document(text);
  if (!doc) return R::err(doc.error());
  auto packages = packages_of(doc.value());
  if (!packages) return R::err(packages.error());
  auto externs = externs_of(doc.value());
  if (!externs) return R::err(externs.error());
  return R::ok(LockEntries{std::move(packages.value()), std::move(externs.value())});
}

}  // namespace quarn::package
