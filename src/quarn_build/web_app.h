// The web-app target's own parts: the check that the entry module exports
// the application lifecycle (`init`, `update`, `view`) in a form the browser
// runtime can call over the checked Web ABI, and the application files a
// web-app package adds to its web package: `index.html`, the browser runtime
// filled from its template, the capability record, and the stylesheets and
// assets the manifest's [web] table declares.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/artifact.h"
#include "quarn_build/web_facade.h"
#include "quarn_check/unit.h"
#include "quarn_package/manifest.h"

namespace quarn::build {

// What a web-app build takes from its package besides the unit.
struct WebAppInputs {
  std::filesystem::path root;  // the package root
  std::string name;            // the package name
  package::WebConfig web;
  bool open_text = false, download_text = false, local_state = false;
  // Built for the development server: the page polls its version endpoint
  // and reloads after a rebuild. Any other server has no such endpoint, and
  // asking it would log an error in the browser's console on every load.
  bool dev_reload = false;
};

// The limits the browser runtime enforces, written into its constants and
// into the capability record.
inline constexpr uint64_t kWebMaxTextBytes = 8388608;
inline constexpr uint64_t kWebMaxLiveRequests = 16;
inline constexpr uint64_t kWebMaxStateValueBytes = 1048576;
inline constexpr uint64_t kWebMaxStateKeys = 32;

// Nothing when the entry module's exports form the lifecycle of `v2` (else
// v1); otherwise the first failing check's message (without the "invalid
// web-app lifecycle: " the command puts before it).
std::optional<std::string> validate_web_app_lifecycle(const check::ModuleExports& entry,
                                                      const WebDeclarations& declarations, bool v2);

// The text with "&", "<", ">", the double quote and the apostrophe written
// as character references, the ampersand first.
std::string html_escape(std::string_view text);

// Why a declared stylesheet may not be installed, or nothing: it must be
// UTF-8, import no other stylesheet and load nothing remote or escaped
// through url(). `key` names it in the message.
std::optional<std::string> stylesheet_problem(std::string_view key, std::string_view bytes);

// "quarn.web-state.v1:{name}:", the prefix of the application's storage keys.
std::string web_state_namespace(std::string_view package_name);

// The three generated files.
std::string web_app_index_html(const package::WebConfig& web);
std::string web_app_capabilities_json(const WebAppInputs& inputs);
// The browser runtime `template` with every slot filled in one pass (a
// filled text is never searched for slots again).
std::string web_app_runtime_text(std::string_view runtime_template, const WebAppInputs& inputs);

// Appends the regular file at `rel` below `root`, or every regular file
// below the directory there in file-name order, to `files`, each under its
// relative path (`\` written `/`); a path already in `collected` is passed
// over. A symbolic link at or above the path (below the root) refuses it;
// so does a file under "styles/" that fails the stylesheet check. The first
// error is returned.
std::optional<std::string> collect_web_input(const std::filesystem::path& root, std::string_view rel,
                                             std::set<std::string, std::less<>>& collected, std::vector<File>& files);

// `index.html`, `quarn-app.js`, `quarn-web-capabilities.json`, then the
// declared styles and assets as they were declared; or the first error.
quarn::data::Result<std::vector<File>, std::string> web_app_files(const WebAppInputs& inputs,
                                                                  std::string_view runtime_template);

}  // namespace quarn::build
