// The name search behind go-to-definition, references and rename: which
// binding an identifier of one document refers to, found from the syntax of
// that document alone (a lexical walk with a stack of scopes, no types, no
// other file). Shared by the language server and `refactor rename`.
//
// Two forms of the same walk: `lsp_definition_at` asks about one offset and
// stops as soon as it decides; `DefinitionIndex` walks once and keeps the
// answer for every identifier the walk decides on, so that a question per
// identifier token (references, rename, the completion list) costs one parse,
// not one per token. The two agree at every offset.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The binding span (file 0, byte offsets into `text`) that the identifier
// covering `offset` (lo <= offset < hi) refers to: the identifier's own span
// when it is a binding or a label; none when no identifier covers the offset,
// nothing in the document binds it, or the text does not parse cleanly. A
// member name never refers to a lexical binding: after `.` (or `?.`, or a
// `.name` pipe stage) it is the variant or method of a type named before the
// dot, else the one impl method of that name the document declares; a
// named argument is the parameter of the function the callee names; a field
// of a construction or pattern that names its record type is that record's
// field; anything else has no definition here.
std::optional<diag::Span> lsp_definition_at(std::string_view text, uint32_t offset, syntax::LangVersion language);

// The same search over a tree already parsed cleanly from `text`.
std::optional<diag::Span> lsp_definition_in(const syntax::Program& program, std::string_view text, uint32_t offset);

// Every answer of one walk over a document.
class DefinitionIndex {
 public:
  DefinitionIndex(std::string_view text, syntax::LangVersion language);
  // Over a tree already parsed cleanly from `text`.
  DefinitionIndex(const syntax::Program& program, std::string_view text);

  // False when the text does not parse cleanly: then every answer is none.
  bool parsed() const { return parsed_; }
  // What `lsp_definition_at` answers at `offset`.
  std::optional<diag::Span> definition_at(uint32_t offset) const;
  // Whether the identifier at `offset` is a member name (after `.`, a named
  // argument, a field of a record construction or pattern): what it names
  // is never a lexical binding.
  bool member_at(uint32_t offset) const;

  struct Answer {
    uint32_t hi;  // the decided identifier's end
    std::optional<diag::Span> binding;
    bool member = false;
  };

 private:
  void build(const syntax::Program& program, std::string_view text);

  bool parsed_ = false;
  // Disjoint [lo, hi) ranges by lo, each holding the answer of the first
  // identifier the walk decided on that covers it.
  std::map<uint32_t, Answer> answers_;
};

// The spans of every identifier token of the raw lexer, in text order.
std::vector<diag::Span> lsp_identifier_candidate_spans(std::string_view text);

// The identifier tokens that refer to the same binding as the one at
// `offset`, sorted by (lo, hi) and without duplicates; the binding itself
// only when `include_declaration`. Empty when the offset has no definition.
std::vector<diag::Span> lsp_references_at(std::string_view text, uint32_t offset, syntax::LangVersion language,
                                          bool include_declaration);

// The spans a rename of the identifier at `offset` to `new_name` replaces
// (every reference, the declaration included), or none: for an invalid
// name, an offset without a definition, or when the renamed text would bind
// some identifier to another binding than before (the new name shadowed by,
// or shadowing, another binding), or when a renamed name also means
// something the search does not see (`rename_reaches_past_binding`).
std::optional<std::vector<diag::Span>> lsp_rename_spans(std::string_view text, uint32_t offset,
                                                       std::string_view new_name, syntax::LangVersion language);

// Whether writing `new_name` over `spans` of `text` keeps every identifier
// bound as before (offsets shifted by the edits). `spans` sorted, disjoint.
bool rename_keeps_bindings(std::string_view text, const std::vector<diag::Span>& spans, std::string_view new_name,
                           syntax::LangVersion language);
// The same with the index of `text` already built (bindings are compared
// by place, so `before` may be the tree of a checked unit).
bool rename_keeps_bindings(const DefinitionIndex& before, std::string_view text, const std::vector<diag::Span>& spans,
                           std::string_view new_name, syntax::LangVersion language);
// The same with the index of the renamed text built too.
bool rename_keeps_bindings(const DefinitionIndex& before, const DefinitionIndex& after, std::string_view text,
                           const std::vector<diag::Span>& spans, std::string_view new_name);

// The text with `new_name` written over every one of `spans` (sorted,
// disjoint, on character boundaries), in one pass.
std::string renamed_text(std::string_view text, std::span<const diag::Span> spans, std::string_view new_name);

// The name a span names in `text`: its bytes, or empty when the span is
// reversed, past the text or off character boundaries.
std::string_view span_text(std::string_view text, diag::Span span);

}  // namespace quarn::lsp
