// The request, response and provenance documents of a bundle, and the
// request digest.
#include "quarn_data/json_writer.h"
#include "quarn_kernel/build_inputs.h"
#include "quarn_kernel/execute.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/observation_writers.h"

namespace quarn::kernel {

namespace {

// Builds the request, response and provenance texts as JSON objects, each encoded by this helper
// with one final line feed. The request text is also the first input of the request digest, which
// the response then carries together with the projection digests handed to it. Lists are written
// in the order their containers give, so whoever fills them decides the order that validation
// later sees. Object keys are spelled out below in ascending byte order, and a new key should be
// placed accordingly.
std::string document(const JsonValue& value) {
  std::string out;
  data::write_json_node(out, value);
  out.push_back('\n');
  return out;
}

// Keeps the order and any duplicates of the container; an empty one gives an empty array, not
// null.
JsonValue strings(const auto& texts) {
  std::vector<JsonValue> out;
  for (const auto& t : texts) out.push_back(json_string(t));
  return json_array(std::move(out));
}

JsonValue optional_string(const std::optional<std::string>& text) { return text ? json_string(*text) : json_null(); }

// Relies on the enumerators of KernelPhase running from earlier to later phases. With terminal
// Lowered, an absent typed product reads "blocked"; with terminal Resolved, the typed phase lies
// beyond the request and reads "not-requested", whatever was produced.
std::string_view phase_status(KernelPhase terminal, KernelPhase phase, bool produced) {
  if (terminal < phase) return "not-requested";
  return produced ? "produced" : "blocked";
}

}  // namespace

// Writes the whole request, budgets and host facts included, so a change to any of these fields
// changes the text and with it the digest taken over it.
std::string request_document(const KernelRequest& request, const SourceRecords& records) {
  std::vector<data::JsonEntry> budgets;
  // Each dimension gets an entry whether or not the caller changed its budget. The cast needs the
  // enumerators to run from 0 to RESOURCE_DIMENSION_COUNT - 1 without gaps.
  for (size_t i = 0; i < RESOURCE_DIMENSION_COUNT; ++i) {
    auto d = static_cast<ResourceDimension>(i);
    budgets.emplace_back(request_key(d), json_unsigned(request.budget(d)));
  }
  std::vector<JsonValue> facts;
  facts.reserve(request.facts.size());
  // The records let a fact refer to sources, so they must belong to the same request.
  for (const auto& [query, fact] : request.facts) facts.push_back(source_fact_json(query, fact, records));
  std::vector<JsonValue> mounts;
  for (const Mount& m : request.mounts)
    mounts.push_back(json_object({{"id", json_string(m.id)}, {"logicalRoot", json_string(m.logical_root)}}));
  const PackageFacts& p = request.package;
  std::vector<data::JsonEntry> package_entries{
      {"buildRole", json_string(p.build_role == BuildRole::Package ? "package" : "standalone")},
      {"capabilities", strings(p.capabilities)},
      {"dependencyMountIds", strings(p.dependency_mount_ids)},
      {"deterministic", json_bool(p.deterministic)},
      {"executableProfile", optional_string(p.executable_profile)},
      {"externModules", strings(p.extern_modules)},
      {"identity", optional_string(p.identity)},
      {"locked", json_bool(p.locked)}};
  // Only a package with dependencies has scopes: a request without them
  // reads as it always did.
  if (!p.scopes.empty()) {
    std::vector<data::JsonEntry> scopes;
    for (const auto& [name, scope] : p.scopes)
      scopes.emplace_back(name, json_object({{"dependencies", strings(scope.dependencies)},
                                             {"entry", json_string(scope.entry)},
                                             {"shownRoot", json_string(scope.shown_root)}}));
    // Appended last, which keeps the keys ascending because "packageScopes" sorts after "locked".
    package_entries.emplace_back("packageScopes", json_object(std::move(scopes)));
  }
  JsonValue package = json_object(std::move(package_entries));
  return document(json_object({{"budgets", json_object(std::move(budgets))},
                               {"entry", json_string(request.entry)},
                               {"facts", json_array(std::move(facts))},
                               {"languageMode", json_string("quarn-" + std::string(syntax::as_str(request.language)))},
                               {"mounts", json_array(std::move(mounts))},
                               {"package", std::move(package)},
                               {"requestedSchemas", strings(request.requested_schemas)},
                               {"schema", json_string(REQUEST_SCHEMA)},
                               {"terminalPhase", json_string(as_str(request.terminal_phase))}}));
}

// Hashes the request text followed by path, NUL and text for each source. Request R with source a
// holding x hashes the bytes R, a, NUL, x. The map iterates in path order, so the order in which
// sources were inserted has no effect. The request text is hashed exactly as passed, final line
// feed included.
std::string request_digest(std::string_view request_json, const std::map<std::string, std::string>& sources) {
  std::string bytes(request_json);
  for (const auto& [path, text] : sources) {
    bytes.append(path);
    bytes.push_back('\0');
    bytes.append(text);
  }
  return digest_text(bytes);
}

// Derives phase states from the products and the terminal phase. Tokens, ast and resolved are
// written as "produced" unconditionally, so the caller must have reached resolution before calling
// this.
std::string response_document(const PhaseProducts& products, std::string_view request_digest,
                              const std::map<std::string_view, std::string>& projection_digests) {
  const KernelPhase t = products.terminal;
  // A phase counts only if it was requested and its product exists; a product lying beyond the
  // terminal phase is ignored.
  const bool typed = t >= KernelPhase::Typed && products.checked;
  const bool lowered = t >= KernelPhase::Lowered && products.lowered;
  const bool rust = t >= KernelPhase::RustSource && products.rust;
  // Tested from the latest phase down, so the latest one produced wins. With terminal RustSource,
  // a lowered product and no rust product, the result is "lowered", while phases shows rustSource
  // as "blocked".
  std::string_view highest = rust ? "rust-source" : lowered ? "lowered" : typed ? "typed" : "resolved";
  std::vector<data::JsonEntry> digests;
  for (std::string_view key : {"ast", "diagnostics", "lowered", "resolved", "rustSource", "sourceSet", "tokens", "typed"}) {
    auto found = projection_digests.find(key);
    // A projection without a digest still gets its key, with null, so the set of keys is the same
    // in every response.
    digests.emplace_back(key, found == projection_digests.end() ? json_null() : json_string(found->second));
  }
  JsonValue phases = json_object({{"ast", json_string("produced")},
                                  {"lowered", json_string(phase_status(t, KernelPhase::Lowered, lowered))},
                                  {"resolved", json_string("produced")},
                                  {"rustSource", json_string(phase_status(t, KernelPhase::RustSource, rust))},
                                  {"tokens", json_string("produced")},
                                  {"typed", json_string(phase_status(t, KernelPhase::Typed, typed))}});
  return document(json_object({{"highestCompletedPhase", json_string(highest)},
                               {"phases", std::move(phases)},
                               {"projectionDigests", json_object(std::move(digests))},
                               {"requestDigest", json_string(request_digest)},
                               {"schema", json_string(RESPONSE_SCHEMA)},
                               {"status", json_string(products.rejected ? "rejected" : "completed")}}));
}

// Combines the build inputs compiled into the program with the provenance of this run. Validation
// wants source files, templates and vendor packages strictly ascending by path or identity, and
// nothing is sorted here, so the inputs must arrive in that order.
std::string provenance_document(const BootstrapProvenance& provenance, const hir::LoweredUnit* lowered) {
  const BuildInputs& inputs = built_in_build_inputs();
  std::vector<JsonValue> files;
  files.reserve(inputs.compiler_source_files.size());
  for (const SourceFileDigest& f : inputs.compiler_source_files)
    files.push_back(json_object({{"byteLength", json_unsigned(f.byte_length)},
                                 {"path", json_string(f.path)},
                                 {"sha256", json_string(f.sha256)}}));
  std::vector<JsonValue> templates;
  // Without a lowered unit the template list stays empty, which validation accepts; it refuses an
  // empty source file or vendor list.
  if (lowered)
    for (const hir::RuntimeTemplate& t : lowered->runtime_registry.templates)
      templates.push_back(json_object({{"identity", json_string(t.identity)}, {"sha256", json_string(t.sha256)}}));
  std::vector<JsonValue> vendors;
  for (const VendorPackageDigest& v : inputs.vendor_packages)
    vendors.push_back(json_object({{"fileCount", json_unsigned(v.file_count)},
                                   {"identity", json_string(v.identity)},
                                   {"sha256", json_string(v.sha256)}}));
  JsonValue build = json_object(
      {{"bootstrapProfileSha256", json_string(inputs.bootstrap_profile_sha256)},
       {"buildProfile", json_string(inputs.build_profile)},
       {"buildTarget", json_string(inputs.build_target)},
       {"cargoLockSha256", json_string(inputs.cargo_lock_sha256)},
       {"compilerSourceFiles", json_array(std::move(files))},
       {"compilerSourceSetId", json_string(inputs.compiler_source_set_id)},
       {"runtimeTemplates", json_array(std::move(templates))},
       {"rustToolchainSha256", json_string(inputs.rust_toolchain_sha256)},
       {"schemaRegistrySha256", json_string(digest_text(compiler_schema_registry()))},
       {"stage0Seed", json_object({{"compilerSourceSetId", json_string(inputs.compiler_source_set_id)},
                                   {"recoverySchema", json_string("quarn.stage0-recovery/v1")}})},
       {"vendorPackages", json_array(std::move(vendors))},
       {"vendorSetId", json_string(inputs.vendor_set_id)}});
  return document(json_object({{"buildInputs", std::move(build)},
                               {"defaultEngine", json_string(provenance.default_engine)},
                               {"engine", json_string(provenance.engine)},
                               {"generatedSourceFixedPoint", json_string(as_str(provenance.generated_source_fixed_point))},
                               {"languageMode", json_string(provenance.language_mode)},
                               {"nativeBinaryReproducibility",
                                json_string(as_str(provenance.native_binary_reproducibility))},
                               {"producerStage", json_unsigned(provenance.producer_stage)},
                               {"productVersion", json_string(provenance.product_version)},
                               {"resultStage", json_unsigned(provenance.result_stage)},
                               {"schema", json_string(provenance.schema)},
                               {"semanticFixedPoint", json_string(as_str(provenance.semantic_fixed_point))}}));
}

}  // namespace quarn::kernel
