// Target words and logical entry names.
#include "quarn_build/build_target.h"

#include <algorithm>
#include <iterator>

#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace {

// Expanded from the same list as the BuildTarget enum, so each word sits at its enumerator's
// value.
constexpr std::string_view kWords[] = {
#define QUARN_BUILD_TARGET(name, word) word,
#include "quarn_build/build_targets.def"
#undef QUARN_BUILD_TARGET
};

}  // namespace

std::string_view label(BuildTarget t) { return kWords[static_cast<size_t>(t)]; }

std::optional<BuildTarget> build_target_named(std::string_view word) {
  // Starts at 1 because index 0 holds "default", which is not a word a user can name.
  for (size_t i = 1; i < std::size(kWords); ++i)
    if (kWords[i] == word) return static_cast<BuildTarget>(i);
  return std::nullopt;
}

std::string build_target_list() {
  std::string out;
  const size_t count = std::size(kWords);
  for (size_t i = 1; i < count; ++i) {
    // With the seven words the last index is 6, so ", or " precedes "python" and ", " the others.
    if (i > 1) out += i + 1 == count ? ", or " : ", ";
    out += "`";
    out += kWords[i];
    out += "`";
  }
  return out;
}

bool is_web_family(BuildTarget t) {
  return t == BuildTarget::Web || t == BuildTarget::WebWorker || t == BuildTarget::WebApp;
}

std::variant<BuildTarget, std::string> manifest_build_target(std::string_view word) {
  if (std::optional<BuildTarget> t = build_target_named(word)) return *t;
  return "quarn.toml [build].target `" + std::string(word) + "` is unsupported (expected " + build_target_list() +
         ")";
}

std::string logical_entry(std::string_view entry) {
  std::string path(entry);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Only a leading slash makes a path absolute here, so "C:\a\b.qrn" becomes "C:/a/b.qrn" and
  // stays whole.
  if (path.empty() || path.front() != '/') return path;
  // The last component that names something: "/a/b/" and "/a/b/." end in
  // `b`; "/" and a path ending in ".." name no file.
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.ends_with("/."))) rest.remove_suffix(rest.back() == '/' ? 1 : 2);
  // When stripping has left nothing, rfind gives npos, and adding 1 wraps to 0, so the name is
  // empty and "main.qrn" is returned.
  const std::string_view name = rest.substr(rest.rfind('/') + 1);
  if (name.empty() || name == "..") return "main.qrn";
  return diag::to_text_lossy(name);
}

}  // namespace quarn::build
