// Immutable shared byte strings: the text of strings, paths, names and ids
// (`Text`) and the contents of `Bytes` values. Each lives in one allocation
// holding the header and the bytes, so copying a handle never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "quarn_value/rc.h"

namespace quarn::value {

// The longest text that a leaf builds by concatenating, replacing or joining
// (1 GiB). Those leaves can multiply sizes in one step (`s + s` repeated,
// `replace("", s)`, `join` over many references to one long string); past
// this length they stop with QRN5099 instead of exhausting memory.
inline constexpr size_t MAX_TEXT_BYTES = size_t{1} << 30;

// Header of a text or byte-string payload; the bytes follow it in memory.
// Payloads are immutable once shared: only the holder of the one reference
// to a text grown by `append_unshared` may write past its end.
struct TextData : RcBase {
  // 0 for a payload of exactly `size` bytes, else the base-2 log of the room
  // it holds for bytes; it sits in RcBase's tail padding.
  uint8_t room_log2 = 0;
  size_t size;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), size}; }
  size_t capacity() const { return room_log2 ? size_t{1} << room_log2 : size; }

  // Allocates a payload holding a copy of `bytes` (type Text or Bytes).
  static TextData* create(std::string_view bytes, PayloadType type = PayloadType::Text);
  // One allocation holding `a` followed by `b`.
  static TextData* create_concat(std::string_view a, std::string_view b, PayloadType type = PayloadType::Text);
  // Allocates a payload of `n` bytes that the caller fills through
  // `bytes_to_fill` before anyone else sees it.
  static TextData* create_to_fill(size_t n, PayloadType type = PayloadType::Text);
  char* bytes_to_fill() { return reinterpret_cast<char*>(this + 1); }
  // `p` (a Text payload whose only reference the caller holds) followed by
  // `more`, which must not lie within it: `p` itself, grown in place when its
  // room allows, else a new payload with room to spare for further appends,
  // `p` freed. The caller's reference moves to the result.
  static TextData* append_unshared(TextData* p, std::string_view more);
  static void destroy(TextData* p) noexcept;

 private:
  TextData(PayloadType t, size_t n) : RcBase(t), size(n) {}
};
static_assert(sizeof(TextData) == 16, "the room fits in the header's padding");

// A shared immutable UTF-8 text. An empty handle stands for an absent text
// (as in an optional method identity); `view()` of it is the empty text.
class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view s) : rc_(Rc<TextData>::adopt(TextData::create(s))) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  explicit Text(Rc<TextData> rc) noexcept : rc_(std::move(rc)) {}

  bool present() const noexcept { return static_cast<bool>(rc_); }
  std::string_view view() const noexcept { return rc_ ? rc_->view() : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }
  size_t size() const noexcept { return rc_ ? rc_->size : 0; }
  TextData* payload() const noexcept { return rc_.get(); }

  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  Rc<TextData> rc_;
};

// Byte equality tuned for names and other short texts: the bytes of a short
// text are compared in place rather than through a library call.
inline bool same_bytes(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Byte order of two names, as string_view's, compared in place.
inline bool name_less(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// Equality of two texts, at once when they share their payload.
inline bool same_text(const Text& a, const Text& b) noexcept {
  return a.payload() == b.payload() || same_bytes(a.view(), b.view());
}

// An optional text: absent, or present (possibly empty).
inline bool same_optional_text(const Text& a, const Text& b) {
  return a.present() == b.present() && same_text(a, b);
}

inline std::span<const uint8_t> as_bytes(const TextData& d) {
  return {reinterpret_cast<const uint8_t*>(d.data()), d.size};
}

}  // namespace quarn::value
