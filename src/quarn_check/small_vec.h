// A vector that keeps its first N elements inline, so that building the
// common small types (a few arguments, a few members) touches no heap. The
// inline room is left unconstructed: a walk makes one of these per level,
// and constructing N elements each time would cost more than the walk.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace quarn::check {

template <class T, size_t N>
class SmallVec {
  static_assert(std::is_trivially_destructible_v<T>);  // elements are never destroyed

 public:
  SmallVec() {}  // NOLINT: the inline room stays unconstructed
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;
  SmallVec(SmallVec&& o) noexcept : heap_(std::move(o.heap_)), size_(o.size_) {
    if (heap_.empty())
      for (size_t i = 0; i < size_; ++i) new (&inline_[i]) T(o.inline_[i]);
    o.heap_.clear();
    o.size_ = 0;
  }
  // `n` copies of `v`, replacing what was held.
  void assign(size_t n, const T& v) {
    heap_.clear();
    size_ = 0;
    if (n > N) {
      heap_.assign(n, v);
      size_ = n;
      return;
    }
    while (size_ < n) new (&inline_[size_++]) T(v);
  }
  std::vector<T> to_vector() const { return std::vector<T>(data(), data() + size_); }

  void push_back(const T& v) {
    if (heap_.empty() && size_ < N) {
      new (&inline_[size_++]) T(v);
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
    heap_.push_back(v);
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const T* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  void resize_down(size_t n) {
    if (n >= size_) return;
    size_ = n;
    if (!heap_.empty()) heap_.resize(n);
  }
  std::span<const T> span() const { return {data(), size_}; }
  operator std::span<const T>() const { return span(); }  // NOLINT: reads like a container

 private:
  union {
    T inline_[N];
  };
  std::vector<T> heap_;
  size_t size_ = 0;
};

}  // namespace quarn::check
