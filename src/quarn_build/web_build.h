// The web, web-worker and web-app targets: the entry module compiled into a
// WebAssembly library that exposes its exported functions over the checked
// Web ABI, with the JavaScript loaders and the TypeScript facade (and, for a
// web application, its page, runtime and declared files), built by cargo for
// wasm32-unknown-unknown in a private workspace and installed into a managed
// output directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_build/build_target.h"
#include "quarn_build/cargo_env.h"
#include "quarn_build/native_build.h"
#include "quarn_build/storage.h"
#include "quarn_build/web_app.h"
#include "quarn_build/web_facade.h"
#include "quarn_check/unit.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

// What the web front end hands the builder.
struct WebLowered {
  std::string emitted;  // the generated module
  check::ModuleExports entry_exports;
  WebDeclarations declarations;
};

struct WebBuild {
  std::filesystem::path out_dir;  // as the command received it
  std::string entry;              // as given (package: the manifest's entry)
  syntax::LangVersion language = syntax::CURRENT;
  BuildTarget target = BuildTarget::Web;
  bool release = false;
  std::optional<WebAppInputs> app;  // what a web-app build adds
};

// A web crate kept from one build to the next (the development server's):
// its workspace and cargo environment, once a build has prepared them. A
// later build rewrites only the crate's files whose bytes changed and keeps
// `vendor/` and the target directory, so cargo recompiles only what changed.
// The workspace is removed when the value goes.
struct HeldWebCrate {
  std::optional<BuildEnv> env;
};

// Stack of the WebAssembly program, in bytes: emitted calls nest futures,
// and a call chain as deep as the call-depth limit must fit.
inline constexpr size_t kWebStackBytes = size_t{4} << 20;

// Writes the library crate into `dir`: manifest, `src/emitted.rs`, the Web
// ABI host as `src/lib.rs`, the loaders, the declaration file, the pinned
// toolchain file, the notices and `vendor/`. The first I/O error is returned.
// `again`: the crate is there already; files whose bytes are unchanged are
// left as they are (with their times) and `vendor/` is kept.
std::optional<std::string> scaffold_web_crate(const std::filesystem::path& dir, const WebLowered& lowered,
                                              BuildTarget target, bool again = false);

// The files of the package, in install order, and the loader's text.
std::vector<std::string_view> web_package_files(BuildTarget target);
std::string web_loader_text();

// Builds and installs the package; 0, or 1 after one `quarn:` line. With
// `held`, the build works in the held crate (preparing it first when it is
// empty) instead of a workspace of its own.
int build_web_package(const WebBuild& build, const WebLowered& lowered, const EnvLookup& env,
                      const ErrorWriter& write_err, HeldWebCrate* held = nullptr);

}  // namespace quarn::build
