// The module an `import` names. In a unit of several packages each package
// resolves its imports in itself: the modules of a dependency carry its name
// (`src.helpers` written in the package `lib` is the module
// `lib.src.helpers`, its entry is `lib`), and the names of its own
// dependencies are written as they are. Per module, the written paths that
// name another module than they spell; empty in a unit of one package.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quarn::syntax {

using ImportRenames = std::map<std::string, std::string, std::less<>>;

// The module the written dotted path names in a module with `renames`.
inline std::string_view imported_module(const ImportRenames& renames, std::string_view written) {
  if (renames.empty()) return written;
  auto it = renames.find(written);
  return it == renames.end() ? written : std::string_view(it->second);
}

}  // namespace quarn::syntax
