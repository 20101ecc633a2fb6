// The HTTP-service target: the check of the entry module's `handle`, the
// service program's main source filled from the package's [service] table
// and capabilities, the configuration record installed beside it, and the
// build that compiles the service crate in a private workspace and installs
// the program, its configuration and the third-party notices.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_build/crate_writer.h"
#include "quarn_build/native_build.h"
#include "quarn_build/storage.h"
#include "quarn_check/unit.h"
#include "quarn_package/manifest.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

// Nothing when the entry module exports `handle` as a non-generic function
// of one required parameter from a request record to a response record
// (records without type arguments named `HttpRequest` and `HttpResponse`, or
// with a qualified name ending in them); otherwise the message: the lookup's
// (see `lifecycle_export`), else "`handle` must have type
// `(std.http.HttpRequest) -> std.http.HttpResponse`".
std::optional<std::string> validate_http_service_handler(const check::ModuleExports& exports);

// "quarn-service-config.json": the embedded defaults, laid out as the
// service prints its effective configuration.
std::string service_artifact_config_json(const package::ServiceSection& service);

// The service program's `src/main.rs`: the template with every slot filled.
std::string service_main_text(const package::ServiceSection& service, const PackageRuntime& package);

// "THIRD-PARTY-NOTICES.txt": the licences of the packages in the archive.
std::string_view service_third_party_notices();

struct ServiceBuild {
  std::filesystem::path out_dir;  // as the user wrote it
  std::string entry;              // the package's entry
  syntax::LangVersion language = syntax::CURRENT;
  std::string module_text;
  PackageRuntime package;
  package::ServiceSection service;
  bool release = false;
};

// Builds the service in a workspace removed afterwards and installs
// `{out_dir}/target/{debug|release}/program`, its configuration and the
// notices. Returns 0, or 1 after one `quarn:` line.
int build_http_service_artifact(const ServiceBuild& build, const EnvLookup& env, const ErrorWriter& write_err);

}  // namespace quarn::build
