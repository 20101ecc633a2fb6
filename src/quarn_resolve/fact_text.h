// The texts of name facts (names, module paths). A unit has a fact per
// identifier, three texts each, and nearly every one is a short name: a
// std::string spends 32 bytes on each and an optional one 40. FactText is a
// string of value semantics in 16 bytes, its text inline up to 15 bytes and
// on the heap beyond; OptFactText is an optional one in the same 16 bytes.
// Both read like the strings they replace: they compare with and convert to
// string views, and concatenate with strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::resolve {

class OptFactText;

class FactText {
 public:
  FactText() noexcept { set_inline_size(0); }
  FactText(std::string_view text) { init(text); }  // NOLINT: implicit, a fact text is its text
  FactText(const char* text) : FactText(std::string_view(text)) {}          // NOLINT
  FactText(const std::string& text) : FactText(std::string_view(text)) {}   // NOLINT
  FactText(const FactText& other) { init(other.view()); }
  FactText(FactText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_inline_size(0);
  }
  FactText& operator=(const FactText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  FactText& operator=(FactText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_inline_size(0);
    }
    return *this;
  }
  FactText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  FactText& operator=(const char* text) { return *this = std::string_view(text); }
  FactText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~FactText() { release(); }

  std::string_view view() const {
    if (on_heap()) return {heap_data(), heap_size()};
    return {reinterpret_cast<const char*>(bytes_), bytes_[kMarker]};
  }
  operator std::string_view() const { return view(); }  // NOLINT: reads as a string
  const char* data() const { return view().data(); }
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  friend bool operator==(const FactText& a, const FactText& b) { return a.view() == b.view(); }
  friend bool operator==(const FactText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const FactText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const FactText& a, const std::string& b) { return a.view() == std::string_view(b); }

 private:
  friend class OptFactText;
  // bytes_[kMarker]: the size when inline (0 to 15); kHeap when the text is
  // on the heap, its pointer then in the first eight bytes and its size in
  // the next four; kAbsent in an empty OptFactText.
  static constexpr size_t kMarker = 15;
  static constexpr unsigned char kHeap = 0xFF;
  static constexpr unsigned char kAbsent = 0xFE;

  bool on_heap() const { return bytes_[kMarker] == kHeap; }
  const char* heap_data() const {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  uint32_t heap_size() const {
    uint32_t n;
    std::memcpy(&n, bytes_ + 8, sizeof n);
    return n;
  }
  void set_inline_size(size_t n) { bytes_[kMarker] = static_cast<unsigned char>(n); }
  void init(std::string_view text) {
    if (text.size() < kMarker) {
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      set_inline_size(text.size());
      return;
    }
    char* p = new char[text.size()];
    std::memcpy(p, text.data(), text.size());
    const auto n = static_cast<uint32_t>(text.size());
    std::memcpy(bytes_, &p, sizeof p);
    std::memcpy(bytes_ + 8, &n, sizeof n);
    bytes_[kMarker] = kHeap;
  }
  void assign(std::string_view text) {
    // `text` may lie inside this very text: the new one is made first.
    FactText fresh(text);
    release();
    std::memcpy(bytes_, fresh.bytes_, sizeof bytes_);
    fresh.set_inline_size(0);
  }
  void release() {
    if (on_heap()) delete[] heap_data();
    set_inline_size(0);
  }

  alignas(8) unsigned char bytes_[16];
};

// An optional fact text: reads like std::optional<std::string>.
class OptFactText {
 public:
  OptFactText() noexcept { text_.bytes_[FactText::kMarker] = FactText::kAbsent; }
  OptFactText(std::nullopt_t) noexcept : OptFactText() {}                    // NOLINT
  OptFactText(std::string_view text) : text_(text) {}                        // NOLINT
  OptFactText(const char* text) : text_(std::string_view(text)) {}           // NOLINT
  OptFactText(const std::string& text) : text_(std::string_view(text)) {}    // NOLINT
  OptFactText(const OptFactText& other) : OptFactText() {
    if (other) text_.init(other.text_.view());
  }
  OptFactText(OptFactText&& other) noexcept {
    std::memcpy(text_.bytes_, other.text_.bytes_, sizeof text_.bytes_);
    other.text_.bytes_[FactText::kMarker] = FactText::kAbsent;
  }
  OptFactText& operator=(const OptFactText& other) {
    if (this != &other) {
      if (other)
        *this = other.text_.view();
      else
        reset();
    }
    return *this;
  }
  OptFactText& operator=(OptFactText&& other) noexcept {
    if (this != &other) {
      reset();
      std::memcpy(text_.bytes_, other.text_.bytes_, sizeof text_.bytes_);
      other.text_.bytes_[FactText::kMarker] = FactText::kAbsent;
    }
    return *this;
  }
  OptFactText& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  OptFactText& operator=(std::string_view text) {
    if (has_value()) {
      text_.assign(text);
    } else {
      text_.init(text);
    }
    return *this;
  }
  OptFactText& operator=(const char* text) { return *this = std::string_view(text); }
  OptFactText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~OptFactText() { reset(); }

  bool has_value() const { return text_.bytes_[FactText::kMarker] != FactText::kAbsent; }
  explicit operator bool() const { return has_value(); }
  const FactText& operator*() const { return text_; }
  const FactText* operator->() const { return &text_; }
  const FactText& value() const { return text_; }
  std::string_view value_or(std::string_view fallback) const { return has_value() ? text_.view() : fallback; }
  void reset() {
    if (!has_value()) return;
    text_.release();
    text_.bytes_[FactText::kMarker] = FactText::kAbsent;
  }

  friend bool operator==(const OptFactText& a, const OptFactText& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || a.text_ == b.text_;
  }

 private:
  FactText text_;
};

// Text forms built from fact texts read as they did with strings.
inline std::string operator+(std::string lhs, const FactText& rhs) { return lhs.append(rhs.view()); }
inline std::string operator+(const char* lhs, const FactText& rhs) { return std::string(lhs).append(rhs.view()); }
inline std::string operator+(const FactText& lhs, const char* rhs) { return std::string(lhs.view()).append(rhs); }
std::ostream& operator<<(std::ostream& out, const FactText& text);

}  // namespace quarn::resolve
