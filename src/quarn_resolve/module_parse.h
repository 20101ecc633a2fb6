// The staged parse of one module as resolution keeps it: how many tokens the
// lexer and the layout pass gave, the tree, and the diagnostics of the three
// stages in stage order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/source_map.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/shared_program.h"
#include "quarn_syntax/token.h"

namespace quarn::resolve {

struct ModuleParse {
  // The token lists are dropped once parsed: only their lengths are kept.
  size_t token_count = 0;
  size_t layout_token_count = 0;
  syntax::SharedProgram program;
  // Lexer, then layout, then parser diagnostics.
  diag::Diagnostics diagnostics;
  // How many of `tokens` are identifiers.
  size_t identifiers = 0;
};

ModuleParse parse_module(diag::FileId file, std::string_view src, syntax::LangVersion version);

// Parses kept across resolutions of one unit that may see the same files
// again (the kernel resolves from scratch after every batch of host facts).
// An entry is used only for the same file id, path, text and line, so a hit
// is exactly what a fresh parse would give. Trees are lent, not copied: a
// parse handed out is available again once its owner gives it back
// (`give_back`) after a resolution whose result is dropped; until then the
// same key parses afresh.
class ParseCache {
 public:
  ModuleParse parse(diag::FileId file, std::string_view path, std::string_view src, syntax::LangVersion version);
  // The same for a text the caller shares (a source map's): the cache keeps
  // it without a copy.
  ModuleParse parse(diag::FileId file, std::string_view path, const diag::SharedText& src,
                    syntax::LangVersion version);
  // Returns the tree (and token counts) of a parse this cache handed out for
  // (file, path), unchanged since; anything else is dropped.
  void give_back(diag::FileId file, std::string_view path, size_t token_count, size_t layout_token_count,
                 syntax::SharedProgram program, size_t identifiers = 0);
  size_t hits() const { return hits_; }

 private:
  struct Entry {
    diag::SharedText text;
    syntax::LangVersion version;
    // Present while the cache holds the parse; the diagnostics are kept
    // always, since a resolution merges them into its own list.
    std::optional<ModuleParse> parse;
    diag::Diagnostics diagnostics;
  };
  std::map<std::pair<uint32_t, std::string>, Entry, std::less<>> entries_;
  size_t hits_ = 0;
};

}  // namespace quarn::resolve
