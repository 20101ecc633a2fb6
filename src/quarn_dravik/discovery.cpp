// Finds the install root beside the running executable and verifies the
// installed manifest and every file it names, stopping at the first
// deviation. Nothing is cached: each command verifies afresh.
#include <system_error>
#include <unordered_set>

#include "quarn_dravik/installed.h"
#include "quarn_data/json_parser.h"
#include "quarn_diag/os_error.h"
#include "quarn_package/package_files.h"

namespace quarn::dravik {

using data::JsonValue;

namespace {

// Derives the install root from the executable's path, then accepts the installation only if its
// manifest and files agree with what this build expects. The manifest is parsed once into a tree
// that discover_from owns, and the check functions read that tree in turn: fixed texts, managed
// files, canonical source, artifacts, fallbacks, claims. Named files are resolved under the root
// and compared with their recorded identity. What later commands need is gathered in one
// InstalledDkq, which is handed out only when the last check has passed.
constexpr std::string_view kManifestPath = "share/quarn/dravik/dkq-artifact-manifest.v1.json";
constexpr std::string_view kBoundExecutable = "bin/quarn.exe";
// The order matters: check_artifacts compares manifest row i with entry i. The row count and loop
// bound there are a literal 4, so a change in length here must be made there too.
constexpr std::string_view kArtifactIds[] = {"quarn-interpreter", "generated-rust", "generated-python", "web"};

// The member `key` of `object`, which must itself be an object.
Checked<const JsonValue*> object_member(const JsonValue& object, std::string_view key, std::string_view label) {
  // `label` serves the kind check only; a failed lookup returns the error of object_field
  // unchanged.
  auto v = object_field(object, key);
  if (!v) return v;
  return as_object(*v.value(), label);
}

// Checks one named file: resolved inside the root, then streamed against its
// identity.
Check verify_file(const std::filesystem::path& root, const Identity& identity, const std::string& read_failure) {
  auto file = checked_path(root, identity.path);
  if (!file) return Check::err(file.error());
  return validate_file_identity(identity, file.value(), read_failure);
}

// The result is a pointer, so the parsed tree is moved into the caller's `holder` rather than left
// in a local that dies on return. `holder` must stay alive and unchanged for as long as the
// result, or a member reached through it, is in use.
Checked<const JsonValue*> read_manifest(const std::filesystem::path& root, JsonValue& holder) {
  using R = Checked<const JsonValue*>;
  auto path = checked_path(root, kManifestPath);
  if (!path) return R::err(path.error());
  auto bytes = package::read_file_bytes(path.value());
  if (!bytes) return R::err("cannot read installed DKQ manifest: " + bytes.error());
  auto parsed = data::json_parse(bytes.value());
  if (!parsed) return R::err("installed DKQ manifest is not valid UTF-8 JSON");
  holder = std::move(parsed).value();
  return as_object(holder, "manifest");
}

Check check_fixed_texts(const JsonValue& m) {
  using R = Check;
  DRAVIK_TRY(expect_text(m, "schema", "quarn.dkq-artifact-manifest/v1"));
  DRAVIK_TRY(expect_text(m, "instance_schema", "quarn.dkq-artifact-instance/v1"));
  DRAVIK_TRY(expect_text(m, "checkpoint", "J57-2C-step-7"));
  DRAVIK_TRY(expect_text(m, "status", "activated-current"));
  DRAVIK_TRY(expect_text(m, "profile", kProfile));
  DRAVIK_TRY(expect_text(m, "abi", kAbi));
  auto availability = object_member(m, "availability", "availability");
  if (!availability) return R::err(availability.error());
  DRAVIK_TRY(expect_bool(*availability.value(), "available", true));
  DRAVIK_TRY(expect_bool(*availability.value(), "discoverable_by_product", true));
  auto toolchain = object_member(m, "toolchain", "toolchain");
  if (!toolchain) return R::err(toolchain.error());
  // All four version fields must equal this build's own version, `minimum_version` included: it is
  // matched as a text, not treated as a lower bound, so a manifest with a smaller minimum is
  // refused.
  for (std::string_view key : {"product_version", "minimum_version", "active_generator_version", "backend_version"})
    DRAVIK_TRY(expect_text(*toolchain.value(), key, kToolchainVersion));
  DRAVIK_TRY(expect_text(*toolchain.value(), "language_mode", kLanguageMode));
  return R::ok(true);
}

// Verifies every managed file and that the running executable is the bound one.
Check check_managed_files(const JsonValue& m, const std::filesystem::path& root, const std::filesystem::path& executable) {
  using R = Check;
  auto field = object_field(m, "managed_files");
  if (!field) return R::err(field.error());
  auto entries = as_array(*field.value(), "managed_files");
  if (!entries) return R::err(entries.error());
  if (entries.value().empty()) return R::err("installed DKQ manifest has no managed files");
  std::unordered_set<std::string> seen;
  for (const JsonValue& entry : entries.value()) {
    DRAVIK_TRY(as_object(entry, "managed file"));
    auto identity = identity_from(entry, kManagedFileKind);
    if (!identity) return R::err(identity.error());
    const std::string& path = identity.value().path;
    // Tested before the file is read, so a repeated path is refused even when both entries carry
    // the same identity.
    if (seen.count(path)) return R::err("duplicate managed path `" + path + "`");
    DRAVIK_TRY(verify_file(root, identity.value(), "cannot read managed `" + path + "`"));
    // Entered only after verification, so finding bin/quarn.exe after the loop also means that its
    // contents matched.
    seen.insert(path);
  }
  if (!seen.count(std::string(kBoundExecutable))) return R::err("installed manifest does not bind bin/quarn.exe");
  std::error_code ec;
  // Paths compare by their text, so links in the running executable's path are resolved first;
  // otherwise a start through a linked directory would look like another file.
  auto running = std::filesystem::canonical(executable, ec);
  if (ec) return R::err("cannot canonicalize current executable: " + diag::os_error_text(ec.value()));
  auto bound = checked_path(root, kBoundExecutable);
  if (!bound) return R::err(bound.error());
  if (running != bound.value()) return R::err("running executable does not match installed bin/quarn.exe");
  return R::ok(true);
}

// Appends to `out` as it goes, so after an error `out` may hold some of the rows. discover_from
// returns the error then and drops the partly filled value.
Check check_artifacts(const JsonValue& m, const std::filesystem::path& root, InstalledDkq& out) {
  using R = Check;
  auto field = object_field(m, "artifacts");
  if (!field) return R::err(field.error());
  auto rows = as_array(*field.value(), "artifacts");
  if (!rows) return R::err(rows.error());
  // The exact count is settled first, which keeps the indexing below in range and rules out extra
  // rows.
  if (rows.value().size() != 4) return R::err("installed DKQ manifest must contain four artifact rows");
  for (size_t i = 0; i < 4; ++i) {
    const JsonValue& row = rows.value()[i];
    std::string_view id = kArtifactIds[i];
    DRAVIK_TRY(as_object(row, "artifact row"));
    DRAVIK_TRY(expect_text(row, "id", id));
    DRAVIK_TRY(expect_text(row, "status", "activated-current"));
    // The row's host variant must repeat its id; it is separate from the `host_variant` under
    // `target`, which discover_from reads.
    DRAVIK_TRY(expect_text(row, "host_variant", id));
    auto artifact_object = object_member(row, "artifact", "artifact identity");
    if (!artifact_object) return R::err(artifact_object.error());
    auto artifact = identity_from(*artifact_object.value(), kArtifactKind);
    if (!artifact) return R::err(artifact.error());
    DRAVIK_TRY(verify_file(root, artifact.value(), "cannot read artifact `" + artifact.value().path + "`"));
    // Only this row must name an executable. It has to be the very file just verified as the
    // artifact, with equal path, length and hash, so it isn't streamed a second time. The two
    // identities are read with different kinds, and the kind is left out of the comparison.
    if (id == "generated-rust") {
      auto exe_object = object_member(row, "executable", "executable identity");
      if (!exe_object) return R::err(exe_object.error());
      auto exe = identity_from(*exe_object.value(), kExecutableKind);
      if (!exe) return R::err(exe.error());
      const Identity& a = artifact.value();
      const Identity& e = exe.value();
      if (e.path != a.path || e.byte_len != a.byte_len || e.sha256 != a.sha256)
        return R::err("native artifact/executable identity mismatch");
      // Both are kept: run_program puts the artifact's identity into the request and takes the
      // path to start from the executable's.
      out.native_artifact = a;
      out.native_executable = e;
    }
    // Moved last, because `a` above refers into this same value.
    out.artifacts.emplace_back(std::string(id), std::move(artifact).value());
  }
  return R::ok(true);
}

// The claims are matched in both directions: the first three must be true and the last two false,
// so a manifest that claims too much fails just as one that claims too little.
Check check_claim_boundary(const JsonValue& m) {
  using R = Check;
  auto claims = object_member(m, "claim_boundary", "claim boundary");
  if (!claims) return R::err(claims.error());
  const JsonValue& c = *claims.value();
  DRAVIK_TRY(expect_bool(c, "installed_product", true));
  DRAVIK_TRY(expect_bool(c, "product_discovery", true));
  DRAVIK_TRY(expect_bool(c, "version_activation", true));
  DRAVIK_TRY(expect_bool(c, "public_packaging_or_release_change", false));
  DRAVIK_TRY(expect_bool(c, "capability_promotion", false));
  return R::ok(true);
}

}  // namespace

Checked<InstalledDkq> discover_from(const std::filesystem::path& executable) {
  using R = Checked<InstalledDkq>;
  // The parent of `/` is `/` itself, so having a parent isn't enough; the comparison stops the
  // climb at the top. For /opt/q/bin/quarn.exe, `bin` becomes /opt/q/bin and the root /opt/q.
  if (!executable.has_parent_path() || executable.parent_path() == executable)
    return R::err("current executable has no bin directory");
  std::filesystem::path bin = executable.parent_path();
  // Decided on the path as reported, before any link is resolved.
  if (bin.filename().native() != "bin") return R::err("Quarn executable is not in the required install-root bin directory");
  if (!bin.has_parent_path() || bin.parent_path() == bin) return R::err("Quarn bin directory has no install root");
  std::error_code ec;
  InstalledDkq out;
  // The root is made canonical once, and each later path check starts from this form.
  out.root = std::filesystem::canonical(bin.parent_path(), ec);
  if (ec) return R::err("cannot canonicalize install root: " + diag::os_error_text(ec.value()));

  JsonValue holder;
  auto manifest = read_manifest(out.root, holder);
  if (!manifest) return R::err(manifest.error());
  const JsonValue& m = *manifest.value();
  DRAVIK_TRY(check_fixed_texts(m));
  // These two texts must be present but aren't compared with a constant here; they are carried
  // along for info_line to report.
  auto target = object_member(m, "target", "target");
  if (!target) return R::err(target.error());
  auto product_target = text_field(*target.value(), "product_target");
  if (!product_target) return R::err(product_target.error());
  auto host_variant = text_field(*target.value(), "host_variant");
  if (!host_variant) return R::err(host_variant.error());
  out.product_target = product_target.value();
  out.host_variant = host_variant.value();

  // Needs the executable's path as well as the root, since it also ties the running program to the
  // manifest.
  DRAVIK_TRY(check_managed_files(m, out.root, executable));
  auto source_object = object_member(m, "canonical_source", "canonical_source");
  if (!source_object) return R::err(source_object.error());
  auto source = identity_from(*source_object.value(), kCanonicalSourceKind);
  if (!source) return R::err(source.error());
  DRAVIK_TRY(verify_file(out.root, source.value(), "cannot read canonical DKQ source"));
  out.canonical_source = std::move(source).value();
  DRAVIK_TRY(check_artifacts(m, out.root, out));
  // The last two arguments are the halves of one message, set around the name of the offending
  // fallback.
  DRAVIK_TRY(
      expect_zero_fallbacks(m, "installed DKQ fallback map shape mismatch", "forbidden fallback `", "` is nonzero"));
  DRAVIK_TRY(check_claim_boundary(m));
  // The constants can stand in for the manifest's own values, because check_fixed_texts let only
  // equal ones through.
  out.profile = kProfile;
  out.language_mode = kLanguageMode;
  out.abi = kAbi;
  return R::ok(std::move(out));
}

// Supplies just the path, and so depends on Linux's /proc; the checks themselves are in
// discover_from, which works on whatever executable path it is given.
Checked<InstalledDkq> discover_and_validate() {
  using R = Checked<InstalledDkq>;
  std::error_code ec;
  // The kernel's link names the file actually running, whatever link started it.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return R::err("cannot resolve current executable: " + diag::os_error_text(ec.value()));
  return discover_from(executable);
}

}  // namespace quarn::dravik
