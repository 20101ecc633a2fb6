// The debug form, generated from the field table of ast_nodes.def: every
// record prints its fields in table order under their labels, every union its
// active variant as a bare name, a tuple or a record.
//
// Depth: the printer recurses along the tree's nesting. It runs on the
// toolchain's large-stack thread, and its frames are small, so a tree nested
// 100,000 levels deep prints without an explicit work stack.
#include "quarn_syntax/ast_debug.h"

#include <charconv>

namespace quarn::syntax {

// Hands the blanks on in slices of one constant string, so no memory is allocated whatever the
// count. The loop runs while more than one slice is left, so the final write takes between one
// blank and a full slice, or an empty view when `count` is 0.
void TextSink::write_spaces(size_t count) {
  static constexpr char kBlanks[] = "                                                                ";
  constexpr size_t chunk = sizeof(kBlanks) - 1;
  for (; count > chunk; count -= chunk) write(std::string_view(kBlanks, chunk));
  write(std::string_view(kBlanks, count));
}

// A short count from fwrite turns `ok_` false for good, and part of that text may already have
// gone into the stream.
void FileSink::write(std::string_view text) {
  if (!ok_ || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) ok_ = false;
}

namespace {

// A field's label is its member name; members named after C++ keywords carry
// a trailing underscore (`default_`, `mutable_`) that the label drops.
constexpr std::string_view field_label(std::string_view member) {
  return member.ends_with('_') ? member.substr(0, member.size() - 1) : member;
}
static_assert(field_label("default_") == "default");
static_assert(field_label("type_params") == "type_params");

// Walks a tree by overload resolution: each `value` prints its punctuation and calls `value` on
// its children. Text gathers in `buf_`, so the sink has all of it only after the last flush, in
// the destructor.
class Printer {
 public:
  Printer(TextSink& sink, DebugLayout layout)
      : sink_(sink), multi_(layout == DebugLayout::MultiLine), shape_(layout == DebugLayout::Shape) {
    // `put` appends first and tests the size afterwards, so the buffer can pass kFlushAt by the
    // last piece; the extra room saves a reallocation when that piece is short.
    buf_.reserve(kFlushAt + 1024);
  }
  // A copy would hold the same pending text and flush it a second time.
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer() { flush(); }

  void put(std::string_view text) {
    buf_.append(text);
    if (buf_.size() >= kFlushAt) flush();
  }

  // ---- Leaves.
  void value(bool b) { put(b ? "true" : "false"); }
  // The largest value, 4294967295, has 10 digits, so the conversion cannot run out of room.
  // to_chars writes no terminator, hence the length taken from the end pointer.
  void value(uint32_t n) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof(digits), n).ptr;
    put(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  void value(UnaryOp op) { put(variant_name(op)); }
  void value(BinaryOp op) { put(variant_name(op)); }
  void value(AssignOp op) { put(variant_name(op)); }
  void value(CompKind kind) { put(variant_name(kind)); }
  void value(DurationUnit unit) { put(variant_name(unit)); }
  void value(diag::FileId id) { tuple("FileId", id.value); }
  // On one line a span reads like `Span { file: FileId(0), lo: 4, hi: 9 }`.
  void value(const diag::Span& span) {
    if (shape_) {
      put("_");
      return;
    }
    Frame frame = open_record("Span");
    field(frame, "file", span.file);
    field(frame, "lo", span.lo);
    field(frame, "hi", span.hi);
    close(frame);
  }

  // ---- Links: sharing and boxing are invisible.
  template <class T>
  void value(const Rc<T>& rc) {
    // A node with several holders is printed in full at each place that holds it.
    value(*rc);
  }
  template <class T>
  void value(const Box<T>& box) {
    value(*box);
  }
  // `*opt` is the `Rc`, which prints as its node, so a present child reads `Some(` node `)`.
  template <class T>
  void value(const OptRc<T>& opt) {
    if (opt)
      tuple("Some", *opt);
    else
      put("None");
  }
  template <class T>
  void value(const std::optional<T>& opt) {
    if (opt)
      tuple("Some", *opt);
    else
      put("None");
  }
  template <class T>
  void value(const List<T>& list) {
    // An empty list stays `[]` in the multi-line layout too, with no line break between the
    // brackets.
    if (list.empty()) {
      put("[]");
      return;
    }
    put("[");
    ++depth_;
    // Testing `stopped_` here ends a long list early once the sink has failed, even when its
    // elements are leaves that don't test it themselves.
    for (size_t i = 0; i < list.size() && !stopped_; ++i) {
      if (multi_) {
        put("\n");
        indent();
      } else if (i > 0) {
        put(", ");
      }
      value(list[i]);
      if (multi_) put(",");
    }
    --depth_;
    if (multi_) {
      put("\n");
      indent();
    }
    put("]");
  }

  // ---- Nodes, generated below.
#define QUARN_FIELD(type, member, label)
// Only declared here: the bodies follow the class, where QUARN_FIELD is redefined to print a
// field.
#define QUARN_AST_RECORD(Name, ROW, FIELDS) void value(const Name& node);
#define QUARN_AST_PAIR(Name, ROW, FIELDS) void value(const Name& node);
#define QUARN_AST_UNION(Name, INLINE, LIST) void value(const Name& node);
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  // Short indentation goes through the buffer; deep indentation straight to
  // the sink, which may only count it.
  static constexpr size_t kLongIndent = 4096;

  // One open record (labelled fields) or pair (unlabelled ones).
  struct Frame {
    bool labelled;
    // Read only by the one-line layouts, to put `, ` between fields; the multi-line layout ends
    // each field with a comma instead.
    bool first = true;
  };

  Frame open_record(std::string_view head) {
    put(head);
    put(multi_ ? " {" : " { ");
    ++depth_;
    return Frame{true};
  }
  Frame open_pair() {
    put("(");
    ++depth_;
    return Frame{false};
  }
  template <class T>
  void field(Frame& frame, std::string_view label, const T& v) {
    if (multi_) {
      put("\n");
      indent();
    } else if (!frame.first) {
      put(", ");
    }
    frame.first = false;
    if (frame.labelled) {
      put(label);
      put(": ");
    }
    value(v);
    if (multi_) put(",");
  }
  // The depth drops before the indentation is written, so the closing bracket lines up with the
  // line that opened the record or pair.
  void close(const Frame& frame) {
    --depth_;
    if (multi_) {
      put("\n");
      indent();
      put(frame.labelled ? "}" : ")");
    } else {
      put(frame.labelled ? " }" : ")");
    }
  }
  // One payload under a name: `Some(x)` on one line; in the multi-line layout the payload gets its
  // own line, one level deeper, with a trailing comma.
  template <class T>
  void tuple(std::string_view head, const T& payload) {
    put(head);
    put("(");
    ++depth_;
    if (multi_) {
      put("\n");
      indent();
    }
    value(payload);
    --depth_;
    if (multi_) {
      put(",\n");
      indent();
    }
    put(")");
  }

  // Four blanks a level: depth 1024 gives 4096 and still goes through the buffer, depth 1025 gives
  // 4100 and goes to the sink.
  void indent() {
    size_t count = depth_ * 4;
    if (count <= kLongIndent) {
      buf_.append(count, ' ');
    } else {
      // The buffered text must leave first, or the blanks would overtake it.
      flush();
      if (!stopped_) sink_.write_spaces(count);
    }
  }
  // Once the sink has failed, the walk stops: every node returns at once.
  void flush() {
    // Failure is noticed only here, so up to a buffer of text may be built before the walk stops.
    // Closing brackets of open nodes are still put and passed on afterwards; the sink has to
    // tolerate writes after a failure.
    if (!buf_.empty()) sink_.write(buf_);
    buf_.clear();
    if (sink_.failed()) stopped_ = true;
  }

  TextSink& sink_;
  // Both flags are false for SingleLine; Shape differs from it only in how spans print.
  bool multi_;
  bool shape_;
  size_t depth_ = 0;
  bool stopped_ = false;
  std::string buf_;
};

// Expects a `Frame frame` and a node reference `n` in the function it expands into. The label
// comes from the member's name; the table's own `label` is not used.
#define QUARN_FIELD(type, member, label) field(frame, field_label(#member), n.member);

#define QUARN_AST_RECORD(Name, ROW, FIELDS)      \
  void Printer::value(const Name& node) {        \
    if (stopped_) return;                        \
    const Name& n = node;                        \
    Frame frame = open_record(#Name);            \
    FIELDS                                       \
    close(frame);                                \
  }
// A pair prints no type name, just `(a, b)`.
#define QUARN_AST_PAIR(Name, ROW, FIELDS)        \
  void Printer::value(const Name& node) {        \
    if (stopped_) return;                        \
    const Name& n = node;                        \
    Frame frame = open_pair();                   \
    FIELDS                                       \
    close(frame);                                \
  }

#define QUARN_AST_BARE_PRINT_(Name, ROW) \
  case Self::Tag::Name:             \
    put(#Name);                     \
    return;
#define QUARN_AST_TUPLE_PRINT_(Name, Type, ROW, LABEL)           \
  case Self::Tag::Name:                              \
    tuple(#Name, node.get<Self::Name>().value);      \
    return;
// The braces give each case its own `n` and `frame`; without them the names would clash within the
// switch.
#define QUARN_AST_RECORD_PRINT_(Name, ROW, FIELDS)   \
  case Self::Tag::Name: {                            \
    const Self::Name& n = node.get<Self::Name>();    \
    Frame frame = open_record(#Name);                \
    FIELDS                                           \
    close(frame);                                    \
    return;                                          \
  }
// `Self` lets the case macros name the union, which LIST does not pass to them. A moved-from union
// matches no case and prints nothing.
#define QUARN_AST_UNION(U, INLINE, LIST)                                              \
  void Printer::value(const U& node) {                                                \
    using Self = U;                                                                   \
    if (stopped_) return;                                                             \
    switch (node.tag()) { LIST(QUARN_AST_BARE_PRINT_, QUARN_AST_TUPLE_PRINT_, QUARN_AST_RECORD_PRINT_) } \
  }

#include "quarn_syntax/ast_nodes.def"

#undef QUARN_AST_UNION
#undef QUARN_AST_RECORD_PRINT_
#undef QUARN_AST_TUPLE_PRINT_
#undef QUARN_AST_BARE_PRINT_
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD

#undef QUARN_FIELD

}  // namespace

#define QUARN_FIELD(type, member, label)
// The printer's destructor flushes when write_debug returns, so `out` is complete before
// debug_string returns it.
#define QUARN_AST_RECORD(Name, ROW, FIELDS)                                \
  void write_debug(TextSink& sink, const Name& node, DebugLayout layout) { \
    Printer printer(sink, layout);                                       \
    printer.value(node);                                                 \
  }                                                                      \
  std::string debug_string(const Name& node, DebugLayout layout) {       \
    std::string out;                                                     \
    StringSink sink(out);                                                \
    write_debug(sink, node, layout);                                     \
    return out;                                                          \
  }
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, , )
#define QUARN_AST_UNION(Name, INLINE, LIST) QUARN_AST_RECORD(Name, , )
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// The line feed goes straight to the sink and still lands last, because write_debug's printer has
// already flushed and gone.
void write_dump_ast(TextSink& sink, const Program& program) {
  write_debug(sink, program, DebugLayout::MultiLine);
  sink.write("\n");
}

}  // namespace quarn::syntax
