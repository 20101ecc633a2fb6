// The immutable JSON tree shared by the data-format natives, the compilation
// kernel and the driver: six kinds, numbers kept as the exact text they were
// written with, objects with unique keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::data {

// The one nesting bound of JSON: a value may sit inside at most this many
// containers. The parser, the encoders and the decoders all share it.
inline constexpr uint32_t JSON_MAX_DEPTH = 128;

enum class JsonKind : uint8_t { Null, Bool, String, Number, Array, Object };

// "null", "bool", "string", "number", "array" or "object".
std::string_view json_kind_name(JsonKind kind);

// The exact value of a number text when it denotes an integer that fits in a
// signed 64-bit integer. Decided by decimal text manipulation, never through
// a float; defined on any text (TOML float texts too).
std::optional<int64_t> json_exact_int(std::string_view lexeme);

class JsonMember;
// A member given to JsonValue::object; the key is copied into the object.
using JsonEntry = std::pair<std::string_view, class JsonValue>;

namespace detail {
struct JsonBuild;
class JsonDocBuilder;
// Header of every heap node. Counts are not atomic: the toolchain is
// single-threaded.
struct JsonNode {
  // The node's own count; for a node of a parsed document, its distance in
  // 8-byte units from the start of its chunk, whose document holds the count.
  uint32_t refs;
  JsonKind kind;
  bool in_doc;
};
// A tree read by json_parse lives in a few large chunks that share one
// count: a handle to any of its nodes keeps the whole document alive, and
// the last one frees it without visiting its nodes.
struct JsonDoc;
struct JsonDocChunk {
  JsonDoc* doc;
  JsonDocChunk* prev;
};
struct JsonDoc {
  uint32_t refs;
  JsonDocChunk* last;
};
inline uint32_t& json_count(JsonNode* n) {
  if (!n->in_doc) return n->refs;
  auto* chunk = reinterpret_cast<JsonDocChunk*>(reinterpret_cast<char*>(n) - size_t{n->refs} * 8);
  return chunk->doc->refs;
}
}  // namespace detail

// One node of a tree: a small handle. Null and the booleans live in the
// handle itself; every other kind points at a shared, immutable, reference-
// counted node, so copying a handle shares the whole subtree below it.
class JsonValue {
 public:
  JsonValue() noexcept = default;  // null
  JsonValue(const JsonValue& o) noexcept : bits_(o.bits_) { retain(); }
  JsonValue(JsonValue&& o) noexcept : bits_(o.bits_) { o.bits_ = kNullBits; }
  JsonValue& operator=(const JsonValue& o) noexcept {
    JsonValue copy(o);
    std::swap(bits_, copy.bits_);
    return *this;
  }
  JsonValue& operator=(JsonValue&& o) noexcept {
    JsonValue moved(std::move(o));
    std::swap(bits_, moved.bits_);
    return *this;
  }
  ~JsonValue() {
    if (boxed() && --detail::json_count(node()) == 0) destroy();
  }

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b) { return JsonValue(b ? kTrueBits : kFalseBits); }
  static JsonValue string(std::string_view text);
  // A number from its text; the exact integer is json_exact_int of the text.
  // The text is not checked against the number grammar: it is written back
  // exactly as given.
  static JsonValue number(std::string_view lexeme);
  // A number whose text is the decimal form of `value`.
  static JsonValue integer(int64_t value);
  static JsonValue array(std::vector<JsonValue> items);
  // Orders the members by key bytes; of members with equal keys the last one
  // given is kept.
  static JsonValue object(std::vector<JsonEntry> members);

  JsonKind kind() const { return boxed() ? node()->kind : bits_ == kNullBits ? JsonKind::Null : JsonKind::Bool; }
  bool is_null() const { return bits_ == kNullBits; }

  // Accessors answer an empty result for a node of another kind.
  bool as_bool() const { return bits_ == kTrueBits; }
  std::string_view as_string() const;
  std::string_view number_lexeme() const;
  std::optional<int64_t> number_int() const;
  std::span<const JsonValue> items() const;
  std::span<const JsonMember> members() const;
  // The member of an object with this key, or null when there is none.
  const JsonValue* find(std::string_view key) const;

 private:
  friend struct detail::JsonBuild;
  friend class detail::JsonDocBuilder;
  static constexpr uintptr_t kNullBits = 0, kFalseBits = 1, kTrueBits = 2;
  explicit JsonValue(uintptr_t bits) noexcept : bits_(bits) {}
  bool boxed() const { return bits_ > kTrueBits; }
  detail::JsonNode* node() const { return reinterpret_cast<detail::JsonNode*>(bits_); }
  void retain() const {
    if (boxed()) ++detail::json_count(node());
  }
  void destroy();
  template <class Node>
  const Node* as() const;
  static JsonValue adopt(detail::JsonNode* node) { return JsonValue(reinterpret_cast<uintptr_t>(node)); }

  uintptr_t bits_ = kNullBits;
};

// One member of an object node. The key text lives in the node itself.
class JsonMember {
 public:
  std::string_view key() const { return std::string_view(key_, key_size_); }
  const JsonValue& value() const { return value_; }

 private:
  friend struct detail::JsonBuild;
  friend class detail::JsonDocBuilder;
  JsonMember(const char* key, size_t key_size, JsonValue value) : key_(key), key_size_(key_size), value_(std::move(value)) {}
  const char* key_;
  size_t key_size_;
  JsonValue value_;
};

}  // namespace quarn::data
