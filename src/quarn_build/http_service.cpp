// The HTTP-service target. The [service] settings reach the program twice,
// as the template's slots and as the configuration record: both are written
// from the one table of settings below.
#include "quarn_build/http_service.h"

#include <unistd.h>

#include <array>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build/build_target.h"
#include "quarn_build/cargo_env.h"
#include "quarn_build/lifecycle.h"
#include "quarn_build/new_output_dir.h"
#include "quarn_build/process.h"
#include "quarn_build/template_slots.h"
#include "quarn_build_embedded.h"

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

// One numeric setting: its template slot, its key in the configuration
// record and its value; in the order the record lists them.
struct NumericSetting {
  // The marker in the template text that the value, in decimal, replaces.
  std::string_view slot;
  std::string_view key;
  // A plain function pointer, which a lambda without captures converts to, so the table can be
  // `constexpr`. Each field is widened to `uint64_t` so that one `std::to_string` call serves all
  // rows.
  uint64_t (*value)(const package::ServiceSection&);
};

using S = package::ServiceSection;
// A row added here reaches both the record and the template, and the size must be raised with it.
// A size larger than the number of rows would still compile, but the surplus entries would hold a
// null `value`, which both loops would call.
constexpr std::array<NumericSetting, 12> kNumericSettings = {{
    {"__PORT__", "port", [](const S& s) -> uint64_t { return s.port; }},
    {"__WORKERS__", "workers", [](const S& s) -> uint64_t { return s.workers; }},
    {"__MAX_CONNECTIONS__", "maxConnections", [](const S& s) -> uint64_t { return s.max_connections; }},
    {"__QUEUE_CAPACITY__", "queueCapacity", [](const S& s) -> uint64_t { return s.queue_capacity; }},
    {"__MAX_TARGET_BYTES__", "maxTargetBytes", [](const S& s) -> uint64_t { return s.max_target_bytes; }},
    {"__MAX_HEADER_BYTES__", "maxHeaderBytes", [](const S& s) -> uint64_t { return s.max_header_bytes; }},
    {"__MAX_HEADERS__", "maxHeaders", [](const S& s) -> uint64_t { return s.max_headers; }},
    {"__MAX_BODY_BYTES__", "maxBodyBytes", [](const S& s) -> uint64_t { return s.max_body_bytes; }},
    {"__HEADER_TIMEOUT_MS__", "headerTimeoutMs", [](const S& s) -> uint64_t { return s.header_timeout_ms; }},
    {"__BODY_TIMEOUT_MS__", "bodyTimeoutMs", [](const S& s) -> uint64_t { return s.body_timeout_ms; }},
    {"__HANDLER_TIMEOUT_MS__", "handlerTimeoutMs", [](const S& s) -> uint64_t { return s.handler_timeout_ms; }},
    {"__SHUTDOWN_GRACE_MS__", "shutdownGraceMs", [](const S& s) -> uint64_t { return s.shutdown_grace_ms; }},
}};

std::string_view log_format_word(package::ServiceLogFormat format) {
  switch (format) {
    case package::ServiceLogFormat::Text: return "text";
    case package::ServiceLogFormat::Json: return "json";
    case package::ServiceLogFormat::Off: return "off";
  }
  // Reached only by a value outside the enumerators; it falls back to the same format as in
  // `log_format_variant`, so the record and the program still agree.
  return "text";
}

// The Rust path of the same choice that `log_format_word` spells for the record; a new format
// needs a case in both.
std::string_view log_format_variant(package::ServiceLogFormat format) {
  switch (format) {
    case package::ServiceLogFormat::Text: return "quarn_host_http::LogFormat::Text";
    case package::ServiceLogFormat::Json: return "quarn_host_http::LogFormat::Json";
    case package::ServiceLogFormat::Off: return "quarn_host_http::LogFormat::Off";
  }
  return "quarn_host_http::LogFormat::Text";
}

bool is_record_named(check::Type t, std::string_view base) {
  return t.is(check::Kind::RecordInst) && t.args().empty() && nominal_base_is(t.name(), base);
}

// The two functions of the template's host slot: the package's extern
// fixtures, read once when the service starts, and a fresh host for each
// request, confined to the package's roots under the current directory.
std::string host_functions(const PackageRuntime& package) {
  // Policies, fixtures and roots are turned into Rust literals here, so they are fixed when the
  // crate is compiled. A fixture that does not parse becomes an `Err` instead of a panic;
  // `new_quarn_host` clones that result and passes the error on with `?`, so each attempt to make
  // a host reports it.
  return "fn quarn_extern_replay() -> Result<quarn_rt::ExternReplayStore, String> {\n"
         "    let extern_sandbox_policies = " +
         rust_extern_sandbox_policy_vec_literal(package.policies) +
         ";\n"
         "    quarn_rt::ExternReplayStore::parse_jsonl_with_policies(" +
         rust_string_literal(package.replay_text) +
         ", &extern_sandbox_policies)\n"
         "        .map_err(|error| format!(\"invalid embedded extern replay fixture: {error}\"))\n"
         "}\n"
         "\n"
         "fn new_quarn_host(\n"
         "    extern_replay: &Result<quarn_rt::ExternReplayStore, String>,\n"
         ") -> Result<quarn_host_native::NativeHost, String> {\n"
         "    let runtime_root = std::env::current_dir()\n"
         "        .map_err(|error| format!(\"cannot determine application runtime directory: {error}\"))?;\n"
         "    let fs_read_roots = " +
         rust_string_vec_literal(package.read_roots) +
         ";\n"
         "    let fs_write_roots = " +
         rust_string_vec_literal(package.write_roots) +
         ";\n"
         "    let extern_replay = extern_replay.clone()?;\n"
         "    Ok(quarn_host_native::NativeHost::with_fs_capabilities(&runtime_root, &fs_read_roots, &fs_write_roots)\n"
         "        .with_extern_replay(extern_replay))\n"
         "}\n";
}

}  // namespace

// Returns nothing when the handler is acceptable, otherwise the text of the error. An error from
// the export lookup is passed on unchanged, before the type is looked at.
std::optional<std::string> validate_http_service_handler(const check::ModuleExports& exports) {
  std::variant<const check::ExportedValue*, std::string> found = lifecycle_export(exports, "handle", 1);
  if (const std::string* error = std::get_if<std::string>(&found)) return *error;
  const check::Type t = std::get<const check::ExportedValue*>(found)->ty;
  // The order of the tests matters: the kind is checked before the parameters are read, and the
  // count before `params()[0]` is. A rest parameter is refused even when the one fixed parameter
  // fits.
  if (t.is(check::Kind::Fn) && t.params().size() == 1 && !t.rest() && is_record_named(t.params()[0], "HttpRequest") &&
      is_record_named(t.result(), "HttpResponse"))
    return std::nullopt;
  return "`handle` must have type `(std.http.HttpRequest) -> std.http.HttpResponse`";
}

std::string service_artifact_config_json(const package::ServiceSection& service) {
  std::string out =
      "{\n"
      "  \"schema\": \"quarn.httpServiceConfig.v1\",\n"
      "  \"source\": \"embedded-defaults\",\n"
      "  \"transport\": \"http1\",\n"
      "  \"runtimeOverrides\": \"command-line\",\n"
      "  \"nonLoopbackBind\": \"explicit-only\",\n"
      "  \"values\": {\n";
  // The two texts go in unescaped: the package reader admits only loopback
  // addresses and the three format words.
  out += "    \"bind\": \"" + service.bind + "\",\n";
  // Each row ends with a comma, so a port of 8080 becomes `"port": 8080,`. That is valid JSON only
  // because `logFormat` always follows as the last member, without a comma.
  for (const NumericSetting& s : kNumericSettings)
    out += "    \"" + std::string(s.key) + "\": " + std::to_string(s.value(service)) + ",\n";
  out += "    \"logFormat\": \"" + std::string(log_format_word(service.log_format)) + "\"\n";
  out += "  }\n}\n";
  return out;
}

std::string service_main_text(const package::ServiceSection& service, const PackageRuntime& package) {
  // The slot names are views of literals and of the static table, so they outlive this list; the
  // replacement texts are owned because they are built here.
  std::vector<std::pair<std::string_view, std::string>> slots;
  slots.emplace_back("__HOST_FUNCTION__", host_functions(package));
  slots.emplace_back("__MEMORY_RESERVE__", std::string(crate_memory_reserve_text()));
  // The generated code gets a Rust constant rather than the address text: `::1` selects IPv6
  // loopback, any other value IPv4 loopback.
  slots.emplace_back("__BIND__", service.bind == "::1" ? "std::net::IpAddr::V6(std::net::Ipv6Addr::LOCALHOST)"
                                                       : "std::net::IpAddr::V4(std::net::Ipv4Addr::LOCALHOST)");
  // Uses the same accessor as the configuration record, so the compiled default and the recorded
  // number cannot differ.
  for (const NumericSetting& s : kNumericSettings) slots.emplace_back(s.slot, std::to_string(s.value(service)));
  slots.emplace_back("__LOG_FORMAT__", std::string(log_format_variant(service.log_format)));
  return fill_template_slots(data::crate_service_main_rs(), slots);
}

std::string_view service_third_party_notices() { return data::service_notices_txt(); }

// Claims the destination, compiles a generated crate in a temporary workspace, then installs the
// binary, its configuration record and the notices in one commit. Returns 0 on success; each
// failure goes through `fail`, which writes one line and gives the status.
int build_http_service_artifact(const ServiceBuild& build, const EnvLookup& env, const ErrorWriter& write_err) {
  // A build a stop signal ended exits as that signal reports, once its
  // workspace is gone.
  const auto fail = [&](const std::string& line) {
    write_err("quarn: " + line + "\n");
    return status_after_stop(1);
  };
  // Set up before the destination is taken and told to `keep()` only after the commit, so every
  // early return leaves without that call.
  NewOutputDirectory new_out_dir(build.out_dir);
  auto taken = take_build_destination(build.out_dir, Target::HttpService, write_err);
  if (!taken) return fail(taken.error());
  // A reference into `taken`, which must therefore stay alive until the commit consumes the
  // destination.
  Destination& destination = taken.value().destination;
  // Names both Cargo's output directory and the installed one, so it must agree with the
  // `--release` flag below: a release build is read from `release/program` and installed as
  // `target/release/program`.
  const std::string profile = build.release ? "release" : "debug";
  const std::string managed = "target/" + profile + "/program";
  // What the install would refuse is refused before anything is compiled.
  if (auto error = destination.preflight({managed, "quarn-service-config.json", "THIRD-PARTY-NOTICES.txt"}))
    return fail("could not install http-service artifact in " + quoted(build.out_dir) + ": " + *error);
  auto workspace = Workspace::create(builds_root(env));
  if (!workspace) return fail("cannot create build workspace: " + workspace.error());
  const fs::path source = workspace.value().source;
  std::optional<std::string> scaffolded =
      scaffold_native_crate(source, build.module_text, build.package, CrateVariant::Service);
  // `scaffolded` holds an error when it is set, so the service's `main.rs` is written only after
  // the crate was laid out without one.
  if (!scaffolded) scaffolded = overwrite_file(source / "src" / "main.rs", service_main_text(build.service, build.package));
  if (scaffolded) return fail("could not scaffold the temporary http-service crate: " + *scaffolded);
  // Declared outside the block because the bytes must outlive the workspace they are read from.
  quarn::data::ByteVec binary;
  {
    Prepared prepared = prepare_workspace_build_env(std::move(workspace.value()), build.out_dir, env);
    if (!prepared) return fail(prepared.error());
    const BuildEnv& cargo = prepared.value();
    // Has to come before the build: `--locked` makes Cargo fail rather than create or update a
    // lockfile.
    if (auto error = generate_lockfile(cargo)) return fail(*error);
    write_err("quarn: compiling `" + build.entry + "` as a bounded HTTP service (offline, locked, isolated) …\n");
    std::vector<std::string> args = {"build", "--offline", "--locked", "--manifest-path", cargo.manifest.string()};
    if (build.release) args.push_back("--release");
    if (auto error = run_cargo_logged(cargo.log_dir, "build", cargo.cargo(std::move(args)))) return fail(*error);
    // Read while the workspace still exists. A missing or unreadable program is an error even
    // though Cargo reported success.
    auto bytes = read_whole_file(cargo.target / profile / "program");
    if (!bytes) return fail("http-service build succeeded but its final binary is missing: " + bytes.error());
    binary.assign(bytes.value().begin(), bytes.value().end());
  }  // the workspace is removed here
  Plan plan;
  plan.target = Target::HttpService;
  plan.language = build.language;
  plan.entry = logical_entry(build.entry);
  plan.runtime_requirements = {platform_requirement() + "; loopback by default; bounded HTTP/1.1"};
  plan.invocation = "./" + managed + " [--print-config] [--bind <ip>] [--port <port>]";
  plan.files.push_back(File::binary(managed, std::move(binary), true));
  plan.files.push_back(File::text("quarn-service-config.json", service_artifact_config_json(build.service)));
  plan.files.push_back(File::text("THIRD-PARTY-NOTICES.txt", service_third_party_notices()));
  // The commit consumes both the destination and the plan, so neither may be used after this line.
  if (auto error = std::move(destination).commit(std::move(plan)))
    return fail("could not install http-service artifact in " + quoted(build.out_dir) + ": " + *error);
  new_out_dir.keep();
  write_err("quarn: built bounded HTTP service " + quoted(build.out_dir / managed) + "\n");
  return 0;
}

}  // namespace quarn::build
