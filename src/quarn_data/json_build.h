// Building JSON containers from elements the reader has collected on its own
// work stacks: the elements are moved into one allocation with the node, or
// placed in the chunks of one parsed document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarn_data/json_value.h"

namespace quarn::data::detail {

struct JsonBuild {
  // Moves `count` items out of `first`.
  static JsonValue array(JsonValue* first, size_t count);
  // Sorts the entries in place by key bytes, keeps the last of equal keys and
  // moves the values out; key texts are copied into the node. `unique_keys`
  // promises that no key repeats.
  static JsonValue object(JsonEntry* first, size_t count, bool unique_keys);
};

// A node of a document under construction: the bits of a handle that owns no
// count, since the document owns every node placed in it.
using JsonBits = uintptr_t;

struct JsonDocEntry {
  std::string_view key;
  JsonBits value;
};

// Places the nodes of one document, bump-allocated in chunks that grow
// geometrically, the first sized from the input. A document never finished
// (the reader failed) is freed whole when the builder goes.
class JsonDocBuilder {
 public:
  explicit JsonDocBuilder(size_t input_size) : input_size_(input_size) {}
  ~JsonDocBuilder();
  JsonDocBuilder(const JsonDocBuilder&) = delete;
  JsonDocBuilder& operator=(const JsonDocBuilder&) = delete;

  static constexpr JsonBits kNull = JsonValue::kNullBits, kFalse = JsonValue::kFalseBits, kTrue = JsonValue::kTrueBits;

  JsonBits string(std::string_view text);
  JsonBits number(std::string_view lexeme);
  JsonBits array(const JsonBits* items, size_t count);
  // Sorts the entries in place by key bytes; no key may repeat. Key texts are
  // copied into the node.
  JsonBits object(JsonDocEntry* first, size_t count);
  // The counted handle of the root; the builder gives the document up.
  JsonValue finish(JsonBits root);

 private:
  // A fresh node taking `bytes` (a multiple of 8) at an 8-aligned place in
  // the current chunk, its offset set.
  template <class Node>
  Node* place(size_t bytes);
  void add_chunk(size_t at_least);

  size_t input_size_;
  JsonDoc* doc_ = nullptr;
  char* chunk_ = nullptr;  // start of the current chunk
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  size_t next_size_ = 0;
};

// Frees every chunk of a document.
void free_json_doc(JsonDoc* doc);

}  // namespace quarn::data::detail
