// The debug form of syntax-tree nodes: a text rendering of a node and
// everything below it, showing structure, flags and spans only. Its
// multi-line layout is the output of `quarn dump-ast`, an external format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "quarn_syntax/ast.h"

namespace quarn::syntax {

// Where the debug form goes. Deep trees print very long indentation, so blanks
// come separately: a sink may count them instead of storing them.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
  // `count` blanks; by default written through `write`.
  virtual void write_spaces(size_t count);
  // Whether a write has failed; the printer then stops walking the tree.
  virtual bool failed() const { return false; }
};

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view text) override { out_.append(text); }
  void write_spaces(size_t count) override { out_.append(count, ' '); }

 private:
  std::string& out_;
};

// Writes to a stdio stream; `ok()` is false once a write has failed, and
// nothing more is written after that. The stream's own buffer is the
// caller's: flush it and check it for errors when done.
class FileSink final : public TextSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override;
  bool ok() const { return ok_; }
  bool failed() const override { return !ok_; }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

// The layouts of the debug form: one value per line with four-space
// indentation, or the same structure on one line; or its shape, on one line
// with every span written `_`, so that two trees compare equal wherever they
// lie in their texts. (A name is a span of its text: the shape leaves names
// out.)
enum class DebugLayout : uint8_t { MultiLine, SingleLine, Shape };

// The debug form of any node of the tree, at depth 0, without a final line
// feed.
#define QUARN_FIELD(type, member, label)
#define QUARN_AST_RECORD(Name, ROW, FIELDS)                                                        \
  void write_debug(TextSink& sink, const Name& node, DebugLayout layout = DebugLayout::MultiLine); \
  std::string debug_string(const Name& node, DebugLayout layout = DebugLayout::MultiLine);
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_UNION(Name, INLINE, LIST) QUARN_AST_RECORD(Name, , )
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// What `quarn dump-ast` writes for a parsed file: the multi-line form of its
// `Program` followed by one line feed.
void write_dump_ast(TextSink& sink, const Program& program);

}  // namespace quarn::syntax
