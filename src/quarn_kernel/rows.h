// Observation rows of the front end: the span object every row file uses,
// token rows (raw then layout stream of one source) and syntax-tree rows
// (one pre-order walk per source, which also numbers the nodes the AstNodes
// budget counts and builds the index from exact spans to node ids).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_kernel/canonical_json.h"
#include "quarn_kernel/source_identity.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/token.h"

namespace quarn::kernel {

inline constexpr std::string_view TOKENS_SCHEMA = "quarn.compiler.tokens/v1";
inline constexpr std::string_view AST_SCHEMA = "quarn.compiler.ast/v1";

// "keyword/let", "identifier", "duration/ms",
// "string-start/tagged=true/multiline=false", "separator", ...
std::string token_kind(syntax::TokenKind kind);

// {"hi", "lo", "sourceId"}.
JsonValue span(std::string_view source_id, diag::Span s);

// Appends the decimal digits of `value`.
void append_unsigned(std::string& out, uint64_t value);

// Appends a span object up to its source id: `{"hi":H,"lo":L,"sourceId":`;
// the writer adds the quoted id and the closing brace.
void append_span_start(std::string& out, diag::Span s);

// The text of [lo, hi) of `text`, or "" when the range is reversed, runs
// past the end or does not fall on character boundaries.
std::string_view spelling_of(std::string_view text, uint32_t lo, uint32_t hi);

// Appends one row per token, ordinals from 0; `stream` is "raw" or "layout".
void token_rows(std::vector<JsonValue>& out, const SourceIdentity& source, std::string_view text,
                std::string_view stream, const std::vector<syntax::Token>& tokens);

// The same rows written straight into a row file's bytes, exactly as
// encoding `token_rows`' values would write them: a bundle holds a row per
// token of every source, too many to build as values first.
void append_token_rows(std::string& out, const SourceIdentity& source, std::string_view text,
                       std::string_view stream, const std::vector<syntax::Token>& tokens);

// One syntax-tree projection of one source. With `build_rows` false it only
// numbers the nodes, by the very walk that writes rows, so the count and the
// rows always agree. Rows are kept as values, or, after `write_rows_to`,
// appended straight to a row file's bytes exactly as encoding the values
// would write them: a bundle holds a row per node of every source, too many
// to build as values first.
class AstProjector {
 public:
  AstProjector(std::string source_id, std::string_view text, bool build_rows);

  // Rows go to the end of `out` from now on, not to `rows()`.
  void write_rows_to(std::string& out) { out_ = &out; }
  void program(const syntax::Program& program);

  uint64_t node_count() const { return next_; }
  std::vector<JsonValue>& rows() { return rows_; }
  // The first node id of every exact (lo, hi) range.
  const std::map<std::pair<uint32_t, uint32_t>, std::string>& span_index() const { return index_; }
  std::map<std::pair<uint32_t, uint32_t>, std::string> take_span_index() { return std::move(index_); }

 private:
  template <bool kRows>
  friend class AstWalk;

  // A member only some kinds of node have: null, a boolean or a text.
  struct Extra {
    enum class Is : uint8_t { Null, False, True, Text };
    std::string_view key;
    Is is = Is::Null;
    std::string_view text;
    static Extra flag(std::string_view key, bool b) { return {key, b ? Is::True : Is::False, {}}; }
    // `text`, or null when there is none.
    static Extra maybe(std::string_view key, const std::optional<std::string>& text) {
      return text ? Extra{key, Is::Text, *text} : Extra{key, Is::Null, {}};
    }
    static Extra name(std::string_view key, std::string_view text) { return {key, Is::Text, text}; }
  };
  // A row's extra members; no kind of node has more than two.
  struct Extras {
    Extra items[2];
    size_t count = 0;
    void add(const Extra& e) { items[count++] = e; }
    const Extra* begin() const { return items; }
    const Extra* end() const { return items + count; }
  };
  using Id = uint64_t;  // the node number; formatted only when rows are built

  // Numbers the next node and, when rows are built, writes its row. The walk
  // is compiled twice, with and without rows, so that a walk that only
  // counts pays for the counter alone.
  template <bool kRows>
  Id push(std::string_view kind, diag::Span s, const Id* parent, std::string_view field, uint64_t index,
          [[maybe_unused]] const Extras& extras) {
    Id id = next_++;
    if constexpr (kRows) push_row(id, kind, s, parent, field, index, extras);
    return id;
  }
  // A row with no extra members. (An overload rather than a default
  // argument: clang cannot take a nested class's member initialisers in a
  // default argument inside the enclosing class.)
  template <bool kRows>
  Id push(std::string_view kind, diag::Span s, const Id* parent, std::string_view field, uint64_t index) {
    return push<kRows>(kind, s, parent, field, index, Extras{});
  }
  void push_row(Id id, std::string_view kind, diag::Span s, const Id* parent, std::string_view field, uint64_t index,
                const Extras& extras);
  void push_value_row(Id id, std::string_view kind, diag::Span s, const Id* parent, std::string_view field,
                      uint64_t index, const Extras& extras);
  void append_node_id(std::string& out, Id n) const;
  std::string node_id(Id n) const;

  std::string source_id_;
  std::string quoted_id_;  // the source id as a JSON string, written once
  std::string_view text_;
  bool build_rows_;
  std::string* out_ = nullptr;
  Id next_ = 0;
  std::vector<JsonValue> rows_;
  std::map<std::pair<uint32_t, uint32_t>, std::string> index_;
};

}  // namespace quarn::kernel
