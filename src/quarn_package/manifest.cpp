// Reading `quarn.toml` into a PackageManifest in its fixed order of steps,
// and loading a package directory into a Project.
#include "quarn_package/manifest.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "quarn_data/toml_reader.h"
#include "quarn_package/manifest_rules.h"
#include "quarn_package/package_files.h"
#include "quarn_diag/utf8.h"

namespace quarn::package {
namespace {

using data::TomlKind;

// The match is exact and case-sensitive. The error text in parse_manifest_with_build_policy spells
// these six names out again by hand, so a target added here has to be added there too.
constexpr std::string_view kTargets[] = {"native", "web", "web-worker", "web-app", "http-service", "python"};

// Propagates the error of a PackageResult or PackageStatus.
#define QP_TRY(var, expr)                               \
  auto var = (expr);                                    \
  if (!var) return PackageResult<PackageManifest>::err(std::move(var).error())
// This expands to a single `if`, so it can be the body of an unbraced `if`, as in the [package]
// loop; an `else` after it would bind to the inner `if`. QP_TRY expands to two statements and
// needs a block of its own. Both return a PackageResult<PackageManifest>, so they fit only
// functions with that result type.
#define QP_CHECK(expr)                                   \
  if (auto failed_ = (expr)) return PackageResult<PackageManifest>::err(std::move(*failed_))

// An absent table gives an empty map. Entries are checked one at a time and the first bad one ends
// the read, so a later mistake stays unreported until the earlier one is corrected.
PackageResult<std::map<std::string, Dependency, std::less<>>> parse_dependencies(const TomlValue* table) {
  using R = PackageResult<std::map<std::string, Dependency, std::less<>>>;
  std::map<std::string, Dependency, std::less<>> out;
  if (!table) return R::ok(std::move(out));
  for (const auto& [name, value] : table->entries()) {
    if (auto e = validate_package_name(name)) return R::err(*e);
    std::string ctx = "[dependencies]." + name;
    Dependency dep;
    if (value.kind() == TomlKind::String) {
      if (auto e = validate_package_version(ctx, value.as_string())) return R::err(*e);
      dep.version = std::string(value.as_string());
    } else if (value.kind() == TomlKind::Table) {
      auto version = optional_string(&value, "version", "[dependencies]");
      if (!version) return R::err(version.error());
      auto path = optional_string(&value, "path", "[dependencies]");
      if (!path) return R::err(path.error());
      auto hash = optional_string(&value, "hash", "[dependencies]");
      if (!hash) return R::err(hash.error());
      dep.version = version.value();
      dep.path = path.value();
      dep.hash = hash.value();
      // An inline table holding only a `hash` stops here. One with both `version` and `path` is
      // accepted and keeps both fields, so code that tells the two kinds of dependency apart has
      // to look at `path` first.
      if (!dep.version && !dep.path) return R::err(package_error(ctx + " must include `version` or `path`"));
      if (dep.version) {
        if (auto e = validate_package_version(ctx + ".version", *dep.version)) return R::err(*e);
      }
      if (dep.path) {
        // front() on the next line needs a non-empty string, so this test has to stay ahead of it.
        if (is_blank(*dep.path)) return R::err(package_error(ctx + ".path must be non-empty"));
        if (dep.path->front() == '/' || dep.path->front() == '\\')
          return R::err(package_error(ctx + ".path must be relative"));
        // The hash is compulsory only next to `path`; an entry with just a `version` may leave it
        // out, and dep.hash then stays empty.
        if (!dep.hash) return R::err(package_error(ctx + " with `path` must include a content `hash`"));
      }
      if (dep.hash) {
        if (auto e = validate_sha256_hash(ctx + ".hash", *dep.hash)) return R::err(*e);
      }
    } else {
      return R::err(package_error(ctx + " must be a version string or inline table"));
    }
    out.emplace(name, std::move(dep));
  }
  return R::ok(std::move(out));
}

std::string lossy(std::string_view bytes) { return diag::to_text_lossy(bytes); }

}  // namespace

// native() yields a narrow string only where the platform's path character is char, as on POSIX;
// with wide native paths this would not compile.
std::string path_text(const std::filesystem::path& path) { return lossy(path.native()); }

PackageResult<PackageManifest> parse_manifest(std::string_view text) {
  return parse_manifest_with_build_policy(text, false);
}

// The sections are read in a fixed order and the first failure returns at once, so moving a step
// changes which message a manifest with several mistakes gets. `target` must be settled before the
// capabilities, web and service steps, which compare against it. The manifest is built in a local,
// so an early return drops whatever was filled in.
PackageResult<PackageManifest> parse_manifest_with_build_policy(std::string_view text, bool allow_nondeterministic) {
  using R = PackageResult<PackageManifest>;
  PackageManifest m;
  auto doc = data::toml_parse_document(text);
  if (!doc) return R::err(package_error("quarn.toml parse error: " + doc.error()));
  // root, and the table pointers taken from it below, refer into doc, which therefore has to
  // outlive every section read.
  const TomlValue* root = &doc.value();

  QP_TRY(package, required_table(root, "package", "quarn.toml"));
  const TomlValue* pkg = package.value();

  struct Required {
    std::string_view key;
    std::string* into;
  };
  std::string language_text;
  // Each key is read, stored and validated before the next is looked at: a manifest with an
  // invalid name and no version is told about the name.
  for (Required r : {Required{"name", &m.package.name}, Required{"version", &m.package.version},
                     Required{"language", &language_text}}) {
    QP_TRY(value, optional_string(pkg, r.key, "[package]"));
    if (!value.value()) return R::err(package_error("[package]: missing `" + std::string(r.key) + "`"));
    *r.into = std::move(*value.value());
    if (r.key == "name") QP_CHECK(validate_package_name(*r.into));
    if (r.key == "version") QP_CHECK(validate_package_version("[package].version", *r.into));
  }
  auto lang = syntax::parse_exact(language_text);
  if (!lang) return R::err(package_error("[package].language `" + language_text + "` is not supported"));
  // 5.1 is a version parse_exact can return, so it needs this separate refusal with its own
  // message.
  if (*lang == syntax::LangVersion::V5_1)
    return R::err(package_error("[package].language must be 5.2 or newer for package mode"));
  m.package.language = *lang;

  QP_TRY(entry_text, required_string(pkg, "entry", "[package]"));
  QP_TRY(entry, normalize_project_path("[package].entry", entry_text.value()));
  m.package.entry = std::move(entry.value());
  QP_TRY(license, optional_string(pkg, "license", "[package]"));
  m.package.license = std::move(license.value());

  QP_TRY(build, optional_table(root, "build"));
  QP_TRY(target, optional_string(build.value(), "target", "[build]"));
  // Without a `target` key, m.target keeps its default `native`, and the [web], [service] and
  // [capabilities.web] tables are then refused.
  if (target.value()) {
    const std::string& t = *target.value();
    if (is_blank(t)) return R::err(package_error("[build].target must be non-empty"));
    bool known = false;
    for (std::string_view k : kTargets) known = known || k == t;
    if (!known)
      return R::err(package_error("[build].target `" + t +
                                  "` is unsupported (expected `native`, `web`, `web-worker`, `web-app`, "
                                  "`http-service`, or `python`)"));
    m.target = t;
  }
  // find() is called directly on the table, hence the null test for a manifest without [build]. A
  // missing key leaves the default of true, and an explicit false passes only when the caller set
  // allow_nondeterministic.
  if (const TomlValue* det = build.value() ? build.value()->find("deterministic") : nullptr) {
    if (det->kind() != TomlKind::Bool) return R::err(package_error("[build].deterministic must be a bool"));
    m.deterministic = det->as_bool();
    if (!m.deterministic && !allow_nondeterministic)
      return R::err(package_error("[build].deterministic must be true for v5.4 package mode"));
  }

  QP_TRY(deps_table, optional_table(root, "dependencies"));
  QP_TRY(deps, parse_dependencies(deps_table.value()));
  m.dependencies = std::move(deps.value());

  QP_TRY(caps_table, optional_table(root, "capabilities"));
  const TomlValue* caps_web = nullptr;
  if (caps_table.value()) {
    QP_TRY(web, optional_table(caps_table.value(), "web"));
    caps_web = web.value();
  }
  QP_TRY(caps, parse_capabilities(caps_table.value()));
  m.capabilities = std::move(caps.value());
  // The presence of the table is what counts, so an empty [capabilities.web] is refused as well.
  // This test runs after parse_capabilities, so an error inside the table is reported before the
  // wrong target; for [web] and [service] the target is tested first.
  if (caps_web && m.target != "web-app")
    return R::err(package_error("[capabilities.web] is allowed only when [build].target is `web-app`"));

  QP_TRY(extern_table, optional_table(root, "extern"));
  QP_TRY(externs, parse_externs(extern_table.value()));
  m.externs = std::move(externs.value());

  QP_TRY(exports, optional_table(root, "exports"));
  // [exports] may be left out, which leaves m.exports empty, but once the table is there it must
  // have `module`.
  if (exports.value()) {
    QP_TRY(module, optional_string(exports.value(), "module", "[exports]"));
    if (!module.value()) return R::err(package_error("[exports]: missing `module`"));
    QP_TRY(normal, normalize_project_path("[exports].module", *module.value()));
    m.exports = std::move(normal.value());
  }

  QP_TRY(web_table, optional_table(root, "web"));
  if (web_table.value() && m.target != "web-app")
    return R::err(package_error("[web] is allowed only when [build].target is `web-app`"));
  QP_TRY(web, parse_web_section(web_table.value()));
  m.web = std::move(web.value());

  QP_TRY(service_table, optional_table(root, "service"));
  if (service_table.value() && m.target != "http-service")
    return R::err(package_error("[service] is allowed only when [build].target is `http-service`"));
  QP_TRY(service, parse_service_section(service_table.value()));
  m.service = std::move(service.value());

  return R::ok(std::move(m));
}

PackageResult<Project> Project::load(const std::filesystem::path& root) { return load_with_build_policy(root, false); }

PackageResult<Project> Project::load_with_build_policy(const std::filesystem::path& root, bool allow_nondeterministic) {
  using R = PackageResult<Project>;
  std::error_code ec;
  // canonical() fails if the directory does not exist. The error_code overload reports that
  // without throwing, and the message uses the path as the caller gave it because the result is
  // then empty.
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec) return R::err(package_error("cannot resolve package root `" + path_text(root) + "`: " + ec.message()));
  std::filesystem::path manifest_path = canonical / "quarn.toml";
  auto text = read_text_file(manifest_path);
  if (!text) return R::err(package_error("cannot read `" + path_text(manifest_path) + "`: " + text.error()));
  auto manifest = parse_manifest_with_build_policy(text.value(), allow_nondeterministic);
  if (!manifest) return R::err(std::move(manifest).error());
  // The text is moved out only now, since the parser read it through a view. The initialisers
  // follow the field order of Project: root, manifest_text, manifest.
  return R::ok(Project{std::move(canonical), std::move(text.value()), std::move(manifest.value())});
}

// An empty status means the package matches. Only the name is compared here; a version given
// beside the `path` is not checked against the loaded one.
PackageStatus check_local_package(std::string_view name, const std::filesystem::path& dir, const Project& loaded) {
  const std::string& got = loaded.manifest.package.name;
  if (got == name) return std::nullopt;
  return package_error("local package `" + std::string(name) + "` points to `" + path_text(dir) +
                       "` whose [package].name is `" + got + "`");
}

// Versions are compared as text, so `1.0` and `1.0.0` do not match. Identity is tested before the
// dependencies, and of several path dependencies the first in byte order is named. An entry giving
// both `version` and `path` is refused too.
PackageStatus check_vendored_package(std::string_view name, std::string_view version,
                                     const std::filesystem::path& dir, const Project& loaded) {
  const PackageSection& got = loaded.manifest.package;
  if (got.name != name || got.version != version)
    return package_error("vendored registry package `" + std::string(name) + "` version `" + std::string(version) +
                         "` points to `" + path_text(dir) + "` whose [package] is `" + got.name + "` version `" +
                         got.version + "`");
  // A copy holds only the registry package's own files, and its code comes
  // from the registry alone: a path of its manifest would name a directory
  // the registry chose, outside vendor/ and perhaps outside the app.
  for (const auto& [dep_name, dep] : loaded.manifest.dependencies)
    if (dep.path)
      return package_error("registry package `" + std::string(name) + "` version `" + std::string(version) +
                           "` names `" + dep_name + "` by path `" + *dep.path +
                           "`: a registry package takes its dependencies from the registry only, so its "
                           "quarn.toml must name `" + dep_name + "` by version (`" + dep_name + " = \"VERSION\"`)");
  return std::nullopt;
}

// For a package `util`, version `..` would make vendor/util/.. which is vendor/ itself, and `.`
// would make vendor/util, the parent of all its versions.
PackageStatus check_vendorable_version(std::string_view name, std::string_view version) {
  if (version != "." && version != "..") return std::nullopt;
  return package_error("registry package `" + std::string(name) + "` version `" + std::string(version) +
                       "` cannot be vendored: a version must not be `.` or `..`");
}

// The path is joined without any check, so check_vendorable_version has to come first. With
// operator/, an absolute right-hand side replaces what precedes it, so neither name nor version
// may start with a slash.
std::filesystem::path registry_vendor_root(const std::filesystem::path& root, std::string_view name,
                                           std::string_view version) {
  return root / "vendor" / name / version;
}

}  // namespace quarn::package
