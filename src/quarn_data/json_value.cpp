// JSON tree nodes, their constructors and accessors, and the exact-integer
// reading of number texts. A node built alone is one allocation: the header,
// then its text, items or members in place. The nodes of a parsed document
// are laid out the same way in the document's shared chunks.
#include "quarn_data/json_value.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "quarn_data/json_build.h"

namespace quarn::data {
namespace {

struct StringNode : detail::JsonNode {
  size_t len;
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};
struct NumberNode : detail::JsonNode {
  bool has_exact;
  int64_t exact;
  size_t len;
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};
struct ArrayNode : detail::JsonNode {
  size_t count;
  JsonValue* items() { return reinterpret_cast<JsonValue*>(this + 1); }
  const JsonValue* items() const { return reinterpret_cast<const JsonValue*>(this + 1); }
};
struct ObjectNode : detail::JsonNode {
  size_t count;  // members ascending by key bytes, unique
  JsonMember* members() { return reinterpret_cast<JsonMember*>(this + 1); }
  const JsonMember* members() const { return reinterpret_cast<const JsonMember*>(this + 1); }
};
// Items and members follow their node directly; an object's key texts follow
// its members.
static_assert(sizeof(ArrayNode) % alignof(JsonValue) == 0 && sizeof(ObjectNode) % alignof(JsonMember) == 0);

template <class Node>
constexpr JsonKind kind_of() {
  if constexpr (std::is_same_v<Node, StringNode>) return JsonKind::String;
  else if constexpr (std::is_same_v<Node, NumberNode>) return JsonKind::Number;
  else if constexpr (std::is_same_v<Node, ArrayNode>) return JsonKind::Array;
  else return JsonKind::Object;
}

template <class Node>
Node* allocate(size_t extra) {
  void* memory = ::operator new(sizeof(Node) + extra);
  auto* node = new (memory) Node{};
  node->refs = 1;
  node->kind = kind_of<Node>();
  return node;
}

// Byte order of keys. Keys are short and mostly differ early, where a plain
// loop beats a call of memcmp.
bool key_less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// Reads an optionally signed decimal integer that must fit in 128 bits.
bool read_i128(std::string_view text, __int128& out) {
  bool neg = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return false;
  constexpr __int128 kMax = ~(static_cast<unsigned __int128>(1) << 127);
  constexpr __int128 kMin = -kMax - 1;
  __int128 v = 0;  // accumulated negatively so that the minimum reads too
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v < (kMin + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == kMin) return false;
    v = -v;
  }
  out = v;
  return true;
}

// Reads a signed 64-bit decimal integer: one optional sign, then digits only.
std::optional<int64_t> read_i64(std::string_view text) {
  __int128 v;
  if (text.size() > 21 || !read_i128(text, v)) return std::nullopt;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

std::string_view json_kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return "bool";
    case JsonKind::String: return "string";
    case JsonKind::Number: return "number";
    case JsonKind::Array: return "array";
    case JsonKind::Object: return "object";
  }
  return "null";
}

std::optional<int64_t> json_exact_int(std::string_view text) {
  // Plain integers of up to 18 digits, by far the most common lexemes, cannot
  // overflow.
  {
    size_t i = !text.empty() && text[0] == '-';
    if (text.size() > i && text.size() - i <= 18) {
      int64_t v = 0;
      size_t k = i;
      for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) v = v * 10 + (text[k] - '0');
      if (k == text.size()) return i ? -v : v;
    }
  }
  bool neg = false;
  if (!text.empty() && text[0] == '-') {
    neg = true;
    text.remove_prefix(1);
  }
  size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  std::string_view exponent_text = e == std::string_view::npos ? std::string_view() : text.substr(e + 1);
  size_t dot = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, dot);
  std::string_view frac_part = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);

  __int128 exponent = 0;
  if (!exponent_text.empty() && !read_i128(exponent_text, exponent)) return std::nullopt;
  constexpr __int128 kMin = -static_cast<__int128>(~(static_cast<unsigned __int128>(1) << 127)) - 1;
  __int128 frac_len = static_cast<__int128>(frac_part.size());
  __int128 shift = exponent < kMin + frac_len ? kMin : exponent - frac_len;

  std::string digits;
  digits.reserve(int_part.size() + frac_part.size());
  digits.append(int_part).append(frac_part);
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return 0;
  digits.erase(0, lead);

  __int128 len = static_cast<__int128>(digits.size());
  if (shift >= 0) {
    if (shift > 19 - len) return std::nullopt;
    digits.append(static_cast<size_t>(shift), '0');
  } else if (shift <= -len) {
    return std::nullopt;
  } else {
    size_t cut = static_cast<size_t>(-shift);
    if (digits.find_first_not_of('0', digits.size() - cut) != std::string::npos) return std::nullopt;
    digits.resize(digits.size() - cut);
  }
  if (neg) digits.insert(digits.begin(), '-');
  return read_i64(digits);
}

template <class Node>
const Node* JsonValue::as() const {
  return boxed() && node()->kind == kind_of<Node>() ? static_cast<const Node*>(node()) : nullptr;
}

void JsonValue::destroy() {
  detail::JsonNode* n = node();
  bits_ = kNullBits;
  if (n->in_doc) {
    auto* chunk = reinterpret_cast<detail::JsonDocChunk*>(reinterpret_cast<char*>(n) - size_t{n->refs} * 8);
    detail::free_json_doc(chunk->doc);
    return;
  }
  switch (n->kind) {
    case JsonKind::Array: {
      auto* a = static_cast<ArrayNode*>(n);
      std::destroy_n(a->items(), a->count);
      break;
    }
    case JsonKind::Object: {
      auto* o = static_cast<ObjectNode*>(n);
      std::destroy_n(o->members(), o->count);
      break;
    }
    default: break;  // text nodes hold only trivially destructible data
  }
  ::operator delete(n);
}

namespace {

// Fills a node whose text room follows it.
StringNode* fill(StringNode* n, std::string_view text) {
  n->len = text.size();
  if (!text.empty()) std::memcpy(n + 1, text.data(), text.size());
  return n;
}

NumberNode* fill(NumberNode* n, std::string_view lexeme) {
  auto exact = json_exact_int(lexeme);
  n->has_exact = exact.has_value();
  n->exact = exact.value_or(0);
  n->len = lexeme.size();
  if (!lexeme.empty()) std::memcpy(n + 1, lexeme.data(), lexeme.size());
  return n;
}

}  // namespace

JsonValue JsonValue::string(std::string_view text) { return adopt(fill(allocate<StringNode>(text.size()), text)); }

JsonValue JsonValue::number(std::string_view lexeme) {
  return adopt(fill(allocate<NumberNode>(lexeme.size()), lexeme));
}

JsonValue JsonValue::integer(int64_t value) { return number(std::to_string(value)); }

JsonValue JsonValue::array(std::vector<JsonValue> items) { return detail::JsonBuild::array(items.data(), items.size()); }

JsonValue JsonValue::object(std::vector<JsonEntry> members) {
  return detail::JsonBuild::object(members.data(), members.size(), false);
}

namespace detail {

JsonValue JsonBuild::array(JsonValue* first, size_t count) {
  auto* n = allocate<ArrayNode>(count * sizeof(JsonValue));
  n->count = count;
  std::uninitialized_move_n(first, count, n->items());
  return JsonValue::adopt(n);
}

JsonValue JsonBuild::object(JsonEntry* first, size_t count, bool unique_keys) {
  auto before = [](const JsonEntry& a, const JsonEntry& b) { return key_less(a.first, b.first); };
  bool strictly_ascending = true;
  for (size_t i = 1; i < count && strictly_ascending; ++i) strictly_ascending = before(first[i - 1], first[i]);
  if (!strictly_ascending && unique_keys) {
    std::sort(first, first + count, before);
  } else if (!strictly_ascending) {
    std::stable_sort(first, first + count, before);
    // Keep the last of each run of equal keys.
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && first[i + 1].first == first[i].first) continue;
      if (out != i) first[out] = std::move(first[i]);
      ++out;
    }
    count = out;
  }
  size_t key_bytes = 0;
  for (size_t i = 0; i < count; ++i) key_bytes += first[i].first.size();
  auto* n = allocate<ObjectNode>(count * sizeof(JsonMember) + key_bytes);
  n->count = count;
  char* text = reinterpret_cast<char*>(n->members() + count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view key = first[i].first;
    if (!key.empty()) std::memcpy(text, key.data(), key.size());
    new (n->members() + i) JsonMember(text, key.size(), std::move(first[i].second));
    text += key.size();
  }
  return JsonValue::adopt(n);
}

void free_json_doc(JsonDoc* doc) {
  // The first chunk holds the document itself: free it last.
  JsonDocChunk* chunk = doc->last;
  while (chunk) {
    JsonDocChunk* prev = chunk->prev;
    ::operator delete(chunk);
    chunk = prev;
  }
}

namespace {
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }
// Chunks stop doubling here; a larger node gets a chunk of its own size.
constexpr size_t kMaxChunk = size_t{256} << 20;
}  // namespace

JsonDocBuilder::~JsonDocBuilder() {
  if (doc_) free_json_doc(doc_);
}

void JsonDocBuilder::add_chunk(size_t at_least) {
  // A tree takes a few times the bytes of its text; the first chunk holds
  // twice the text and each next one doubles, so a document of any size
  // takes a handful of allocations.
  size_t header = sizeof(JsonDocChunk) + (doc_ ? 0 : round8(sizeof(JsonDoc)));
  if (next_size_ == 0) next_size_ = std::clamp<size_t>(round8(input_size_ * 2), 256, kMaxChunk);
  size_t size = std::max(next_size_, header + at_least);
  next_size_ = std::min(next_size_ * 2, kMaxChunk);
  auto* chunk = static_cast<JsonDocChunk*>(::operator new(size));
  if (!doc_) {
    doc_ = new (reinterpret_cast<char*>(chunk) + sizeof(JsonDocChunk)) JsonDoc{1, nullptr};
    chunk->prev = nullptr;
  } else {
    chunk->prev = doc_->last;
  }
  chunk->doc = doc_;
  doc_->last = chunk;
  chunk_ = reinterpret_cast<char*>(chunk);
  cursor_ = chunk_ + header;
  limit_ = chunk_ + size;
}

template <class Node>
Node* JsonDocBuilder::place(size_t bytes) {
  if (static_cast<size_t>(limit_ - cursor_) < bytes) add_chunk(bytes);
  auto* node = new (cursor_) Node{};
  // Chunks are far below 32 GiB, so the distance fits the count field.
  node->refs = static_cast<uint32_t>((cursor_ - chunk_) / 8);
  node->kind = kind_of<Node>();
  node->in_doc = true;
  cursor_ += bytes;
  return node;
}

JsonBits JsonDocBuilder::string(std::string_view text) {
  return reinterpret_cast<JsonBits>(fill(place<StringNode>(round8(sizeof(StringNode) + text.size())), text));
}

JsonBits JsonDocBuilder::number(std::string_view lexeme) {
  return reinterpret_cast<JsonBits>(fill(place<NumberNode>(round8(sizeof(NumberNode) + lexeme.size())), lexeme));
}

JsonBits JsonDocBuilder::array(const JsonBits* items, size_t count) {
  auto* n = place<ArrayNode>(sizeof(ArrayNode) + count * sizeof(JsonValue));
  n->count = count;
  for (size_t i = 0; i < count; ++i) new (n->items() + i) JsonValue(items[i]);
  return reinterpret_cast<JsonBits>(n);
}

JsonBits JsonDocBuilder::object(JsonDocEntry* first, size_t count) {
  auto before = [](const JsonDocEntry& a, const JsonDocEntry& b) { return key_less(a.key, b.key); };
  bool ascending = true;
  for (size_t i = 1; i < count && ascending; ++i) ascending = before(first[i - 1], first[i]);
  if (!ascending) std::sort(first, first + count, before);
  size_t key_bytes = 0;
  for (size_t i = 0; i < count; ++i) key_bytes += first[i].key.size();
  auto* n = place<ObjectNode>(round8(sizeof(ObjectNode) + count * sizeof(JsonMember) + key_bytes));
  n->count = count;
  char* text = reinterpret_cast<char*>(n->members() + count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view key = first[i].key;
    if (!key.empty()) std::memcpy(text, key.data(), key.size());
    new (n->members() + i) JsonMember(text, key.size(), JsonValue(first[i].value));
    text += key.size();
  }
  return reinterpret_cast<JsonBits>(n);
}

JsonValue JsonDocBuilder::finish(JsonBits root) {
  // A document whose root is null or a boolean placed nothing that lasts.
  if (root > JsonValue::kTrueBits) doc_ = nullptr;  // its one count is the root handle's
  return JsonValue(root);
}

}  // namespace detail

std::string_view JsonValue::as_string() const {
  auto* n = as<StringNode>();
  return n ? std::string_view(n->text(), n->len) : std::string_view();
}

std::string_view JsonValue::number_lexeme() const {
  auto* n = as<NumberNode>();
  return n ? std::string_view(n->text(), n->len) : std::string_view();
}

std::optional<int64_t> JsonValue::number_int() const {
  auto* n = as<NumberNode>();
  return n && n->has_exact ? std::optional<int64_t>(n->exact) : std::nullopt;
}

std::span<const JsonValue> JsonValue::items() const {
  auto* n = as<ArrayNode>();
  return n ? std::span<const JsonValue>(n->items(), n->count) : std::span<const JsonValue>();
}

std::span<const JsonMember> JsonValue::members() const {
  auto* n = as<ObjectNode>();
  return n ? std::span<const JsonMember>(n->members(), n->count) : std::span<const JsonMember>();
}

const JsonValue* JsonValue::find(std::string_view key) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  };
  auto members = this->members();
  // Most objects have a few members, which a scan finds quicker than a
  // binary search.
  if (members.size() <= 8) {
    for (const JsonMember& m : members)
      if (same(m.key(), key)) return &m.value();
    return nullptr;
  }
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& m, std::string_view k) { return key_less(m.key(), k); });
  return it != members.end() && same(it->key(), key) ? &it->value() : nullptr;
}

}  // namespace quarn::data
