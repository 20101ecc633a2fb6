// Unit resolution: one entry file and, transitively, every module it imports
// (standard-library modules included), loaded through a FileProvider,
// registered in one source map, parsed for the selected language line,
// checked for containment, reserved roots, duplicate imports, exact names,
// name-key collisions, free statements and cycles, and put in normative
// order. Every problem is a diagnostic in the result; the call never fails.
#pragma once

#include <optional>
#include <string_view>

#include "quarn_resolve/module_parse.h"
#include "quarn_resolve/output.h"
#include "quarn_resolve/provider.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::resolve {

// `entry` is the entry file's logical path as the user gave it; `root`, when
// given, the module root (else the entry's directory). Both are normalised
// first. Module `a.b` is read from `{root}/a/b.qrn`.
ResolveOutput resolve_with_version(const FileProvider& provider, std::string_view entry,
                                   std::optional<std::string_view> root, syntax::LangVersion version);

// The same, taking each module's parse from `cache` when it holds one for the
// same file id, path and text (the result is identical either way).
ResolveOutput resolve_with_version(const FileProvider& provider, std::string_view entry,
                                   std::optional<std::string_view> root, syntax::LangVersion version,
                                   ParseCache* cache);

}  // namespace quarn::resolve
