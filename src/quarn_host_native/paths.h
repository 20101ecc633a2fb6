// Lexical path arithmetic of the native host: normalisation without touching
// the file system, and whether a path lies under one of a list of roots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::host_native {

// "." components dropped, ".." removing the component before it (nothing at
// the start or right after the root): "a/./b/../c" is "a/c", "../x" is "x",
// "/../x" is "/x". Repeated slashes count as one.
std::string normalize_path(std::string_view path);

// An absolute `raw` normalised by itself; a relative one joined onto `base`
// first.
std::string normalize_under(std::string_view base, std::string_view raw);

// Some root equals `target` or is a prefix of it by whole components: the
// root "data" admits "data/x" but not "database/x".
bool allowed(std::string_view target, const std::vector<std::string>& roots);
bool under_root(std::string_view target, std::string_view root);

}  // namespace quarn::host_native
