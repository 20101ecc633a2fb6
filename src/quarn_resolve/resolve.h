// Unit resolution: one entry file and, transitively, every module it imports
// (standard-library modules included), loaded through a FileProvider,
// registered in one source map, parsed for the selected language line,
// checked for containment, reserved roots, duplicate imports, exact names,
// name-key collisions, free statements and cycles, and put in normative
// order. Every problem is a diagnostic in the result; the call never fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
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

class Resolver;

// A resolution repeated over a provider that learns between repeats, as the
// compilation kernel's provider does: a question it could not answer
// (`incomplete`) may be answered at the next repeat, while every answer it
// gave stays the same. A repeat then resumes at the first module whose
// loading met an unanswered question, with the state a fresh resolution has
// there, instead of starting again at the entry: a unit whose imports are
// found one layer per repeat costs time linear in its size rather than
// quadratic. The result is the one `resolve_with_version` gives.
class ResolveSession {
 public:
  ResolveSession();
  ~ResolveSession();
  ResolveSession(const ResolveSession&) = delete;
  ResolveSession& operator=(const ResolveSession&) = delete;

  // The complete resolution, or none when the provider is left incomplete (a
  // resolution that saw unanswered questions is never used). Another entry,
  // root or line starts afresh.
  std::optional<ResolveOutput> resolve(const FileProvider& provider, std::string_view entry,
                                       std::optional<std::string_view> root, syntax::LangVersion version);
  const ParseCache& parses() const { return parses_; }

 private:
  ParseCache parses_;
  std::unique_ptr<Resolver> resolver_;
  syntax::LangVersion version_ = syntax::LangVersion::V5_11;
  std::string entry_;
  std::optional<std::string> root_;
};

}  // namespace quarn::resolve
