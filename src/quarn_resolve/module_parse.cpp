// Resolution's use of the staged parser.
#include "quarn_resolve/module_parse.h"

#include "quarn_parser/parser.h"

namespace quarn::resolve {

// Runs the staged parser on one module, joins its three diagnostic lists into one, and keeps
// parses for reuse. `ParseCache::parse` hands a tree out and leaves its entry empty; `give_back`
// refills the entry, and only then can the same file, path, text and version hit. So the first
// request for a key misses, and a second hits if the tree was returned in between.
ModuleParse parse_module(diag::FileId file, std::string_view src, syntax::LangVersion version) {
  parser::StagedParse staged = parser::parse_staged(file, src, version);
  ModuleParse out;
  out.diagnostics = std::move(staged.lexed.diagnostics);
  out.diagnostics.insert(out.diagnostics.end(), std::make_move_iterator(staged.layout.diagnostics.begin()),
                         std::make_move_iterator(staged.layout.diagnostics.end()));
  out.diagnostics.insert(out.diagnostics.end(), std::make_move_iterator(staged.parsed.diagnostics.begin()),
                         std::make_move_iterator(staged.parsed.diagnostics.end()));
  out.identifiers = staged.lexed.identifiers;
  out.token_count = staged.lexed.tokens.size();
  out.layout_token_count = staged.layout.tokens.size();
  out.program = std::move(staged.parsed.program);
  return out;
}

ModuleParse ParseCache::parse(diag::FileId file, std::string_view path, std::string_view src,
                              syntax::LangVersion version) {
  return parse(file, path, std::make_shared<const std::string>(src), version);
}

ModuleParse ParseCache::parse(diag::FileId file, std::string_view path, const diag::SharedText& src,
                              syntax::LangVersion version) {
  auto key = std::make_pair(file.value, std::string(path));
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.parse && it->second.version == version &&
      (it->second.text == src || *it->second.text == *src)) {
    ++hits_;
    ModuleParse lent = std::move(*it->second.parse);
    // Moving out of the optional leaves it engaged, so without the reset the next call would take
    // the emptied parse for a hit.
    it->second.parse.reset();
    // Copied rather than moved, because `give_back` stores a parse without diagnostics and the
    // next hit needs them again.
    lent.diagnostics = it->second.diagnostics;
    return lent;
  }
  ModuleParse fresh = parse_module(file, *src, version);
  entries_.insert_or_assign(std::move(key), Entry{src, version, std::nullopt, fresh.diagnostics});
  return fresh;
}

void ParseCache::give_back(diag::FileId file, std::string_view path, size_t token_count, size_t layout_token_count,
                           syntax::SharedProgram program, size_t identifiers) {
  auto it = entries_.find(std::make_pair(file.value, std::string(path)));
  // When one key has been lent twice, the first parse returned is kept.
  if (it == entries_.end() || it->second.parse) return;
  it->second.parse = ModuleParse{token_count, layout_token_count, std::move(program), {}, identifiers};
}

}  // namespace quarn::resolve
