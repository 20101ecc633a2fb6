// Entry paths of the commands that take one: an absolute entry becomes a base
// directory and a relative entry, under an optional logical module root.
#include "quarn_driver/entry_path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "quarn_driver/output.h"
#include "quarn_diag/utf8.h"
#include "quarn_resolve/provider.h"

namespace quarn::driver {

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

// The slash-separated segments of `path`, empty and "." segments dropped; a
// leading "." is kept as a segment of its own when `keep_leading_dot`.
std::vector<std::string_view> split_segments(std::string_view path, bool keep_leading_dot) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    bool leading_dot = keep_leading_dot && start == 0 && out.empty();
    if (!seg.empty() && (seg != "." || leading_dot)) out.push_back(seg);
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_segments(std::string_view path) { return split_segments(path, false); }

namespace {

// The components of an absolute path as a path library sees them: the root
// "/" and then every segment, with empty and "." segments dropped.
std::vector<std::string_view> absolute_components(std::string_view path) {
  std::vector<std::string_view> out{"/"};
  std::vector<std::string_view> rest = path_segments(path);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<std::string_view> relative_components(std::string_view path) { return split_segments(path, true); }

std::vector<std::string_view> components(std::string_view path) {
  return path.starts_with('/') ? absolute_components(path) : relative_components(path);
}

std::string join_components(const std::vector<std::string_view>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}


}  // namespace

std::variant<SplitEntry, SplitError> split_absolute(std::string_view entry, const std::optional<std::string>& root) {
  const bool absolute = entry.starts_with('/');
  if (absolute && root) {
    std::string base = forward_slashes(*root);
    std::vector<std::string_view> entry_parts = absolute_components(entry);
    std::vector<std::string_view> base_parts = components(base);
    bool prefix = base_parts.size() <= entry_parts.size() &&
                  std::equal(base_parts.begin(), base_parts.end(), entry_parts.begin());
    if (!prefix)
      return SplitError{"entry `" + std::string(entry) + "` is not under --root `" + base + "`"};
    std::string rest = join_components(entry_parts, base_parts.size(), entry_parts.size());
    return SplitEntry{std::move(base), forward_slashes(diag::to_text_lossy(rest)), std::nullopt};
  }
  if (absolute) {
    std::vector<std::string_view> parts = absolute_components(entry);
    if (parts.size() < 2) return SplitError{"entry `" + std::string(entry) + "` has no parent directory"};
    if (parts.back() == "..") return SplitError{"entry `" + std::string(entry) + "` has no file name"};
    std::string parent(1, '/');
    parent += join_components(parts, 1, parts.size() - 1);
    return SplitEntry{forward_slashes(parent), forward_slashes(diag::to_text_lossy(parts.back())), std::nullopt};
  }
  if (root) {
    std::string norm_root = resolve::normalize_path(*root);
    std::string norm_entry = resolve::normalize_path(entry);
    if (!norm_root.empty() && norm_root != norm_entry && !norm_entry.starts_with(norm_root + "/"))
      return SplitError{"entry `" + std::string(entry) + "` is not under --root `" + *root + "`"};
  }
  return SplitEntry{".", std::string(entry), root};
}

std::optional<SplitEntry> locate_entry(std::string_view entry_arg, const std::optional<std::string>& root) {
  // Logical paths are text; a path that is not UTF-8 could be neither
  // looked up nor reported faithfully.
  if (!diag::is_valid_utf8(entry_arg)) {
    report_error("entry path `" + diag::to_text_lossy(entry_arg) + "` is not valid UTF-8");
    return std::nullopt;
  }
  if (root && !diag::is_valid_utf8(*root)) {
    report_error("--root `" + diag::to_text_lossy(*root) + "` is not valid UTF-8");
    return std::nullopt;
  }
  // A directory is no entry: said as such, not as a file that is missing.
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(std::string(entry_arg)), ec)) {
    report_error("`" + std::string(entry_arg) + "` is a directory, not an entry file: name one `.qrn` file");
    return std::nullopt;
  }
  auto split = split_absolute(forward_slashes(entry_arg), root);
  if (auto* err = std::get_if<SplitError>(&split)) {
    report_error(err->message);
    return std::nullopt;
  }
  return std::get<SplitEntry>(std::move(split));
}

}  // namespace quarn::driver
