// The diagnostics notifications of one check: the document's own, and one
// for each other file on disk of its unit that holds diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_lsp/document_check.h"

namespace quarn::lsp {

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

// The notifications of `checked`, the check of the document at `uri` whose
// text is `text`; `open` holds the open documents by host path (their own
// checks speak for them). A check that stopped short of a unit (a
// resource limit) publishes why, on the document; a package that did not
// load publishes why on the document's imports that name one of its
// dependencies, else at its start.
Published lsp_publish_diagnostics(std::string_view uri, std::string_view text, const CheckedDocument& checked,
                                  const OpenTexts& open);

// The notification that clears a URI's diagnostics.
std::string empty_diagnostics_message(std::string_view uri);

}  // namespace quarn::lsp
