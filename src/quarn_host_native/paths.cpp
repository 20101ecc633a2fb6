// Lexical normalisation of host paths and component-wise root matching.
#include "quarn_host_native/paths.h"

namespace quarn::host_native {

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    // The last component has no slash after it and runs to the end.
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, ".." is dropped, so "a/../../b" becomes "b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out;
}

std::string normalize_under(std::string_view base, std::string_view raw) {
  if (!raw.empty() && raw.front() == '/') return normalize_path(raw);
  // Joining onto an empty base would put a slash in front and turn "x" into the absolute "/x".
  if (base.empty()) return normalize_path(raw);
  std::string joined(base);
  joined += '/';
  joined += raw;
  return normalize_path(joined);
}

bool under_root(std::string_view target, std::string_view root) {
  if (root.empty()) return target.empty() || target.front() != '/';  // the relative base itself
  // The general test below would look for a slash at position 1 and refuse "/etc".
  if (root == "/") return !target.empty() && target.front() == '/';
  if (target.size() < root.size() || target.substr(0, root.size()) != root) return false;
  // The prefix must end at a component boundary: for root "/a/b", position 4 is a slash in
  // "/a/b/c" but "c" in "/a/bc".
  return target.size() == root.size() || target[root.size()] == '/';
}

bool allowed(std::string_view target, const std::vector<std::string>& roots) {
  for (const std::string& root : roots)
    if (under_root(target, root)) return true;
  // An empty list admits nothing.
  return false;
}

}  // namespace quarn::host_native
