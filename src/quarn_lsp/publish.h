// The diagnostics notifications of one check: the document's own, and one
// for each other file on disk of the package that holds diagnostics.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_driver/package_target.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

using DocumentTable = std::map<std::string, std::string>;

struct Notification {
  std::string uri;
  std::string body;
};

struct Published {
  // The notification for the document itself.
  std::string document;
  // Files on disk other than the document that are not open, by their
  // canonical `file://` URI, in URI order. Diagnostics in the standard
  // library and in generated extern stubs are dropped.
  std::vector<Notification> others;
};

// Checks the document through the workspace when it lies in it (the open
// documents shadowing their files), else alone at `language`.
Published lsp_publish_diagnostics(std::string_view uri, std::string_view text, syntax::LangVersion language,
                                  const driver::PackageTarget* workspace, const DocumentTable& documents);

// The notification that clears a URI's diagnostics.
std::string empty_diagnostics_message(std::string_view uri);

}  // namespace quarn::lsp
