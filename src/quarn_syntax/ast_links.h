// The four ways a syntax-tree node holds its children: shared (`Rc`, and
// `OptRc` where the child is optional), boxed (`Box`, an owned child behind an
// indirection) and lists (`List`). Owned children are plain members and
// optional owned ones `std::optional`.
//
// Copying follows the tree's rules: a copy of an `Rc` adds a holder to the same
// node, while `Box` and `List` copy their contents. Equality always compares
// contents, never identities. Reference counts are plain integers: a tree and
// everything that shares its nodes belong to one thread. Their memory comes
// from the tree's own chunks (tree_memory.h).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "quarn_syntax/tree_memory.h"

namespace quarn::syntax {

namespace detail {
// Nodes are aggregates: built from their fields with braces, or from one
// node (copied or moved) with parentheses.
template <class T, class... Args>
T build(Args&&... args) {
  if constexpr (std::is_constructible_v<T, Args&&...>)
    return T(std::forward<Args>(args)...);
  else
    return T{std::forward<Args>(args)...};
}
}  // namespace detail

template <class T>
class OptRc;

// A shared, immutable node: one heap block holding the count and the node.
template <class T>
class Rc {
 public:
  // Builds the node in place from its fields (or from a node to move in).
  template <class... Args>
  static Rc make(Args&&... args) {
    static_assert(alignof(Block) <= detail::kTreeAlign);
    void* memory = detail::tree_allocate(sizeof(Block));
    return Rc(::new (memory) Block(std::in_place, std::forward<Args>(args)...));
  }

  Rc(const Rc& other) noexcept : block_(other.block_) {
    if (block_) ++block_->count;  // null only inside an absent OptRc or after a move
  }
  Rc(Rc&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Rc& operator=(const Rc& other) noexcept {
    Rc copy(other);
    swap(copy);
    return *this;
  }
  Rc& operator=(Rc&& other) noexcept {
    Rc taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Rc() { release(); }

  const T& operator*() const {
    assert(block_);
    return block_->value;
  }
  const T* operator->() const { return &**this; }
  const T* get() const { return block_ ? &block_->value : nullptr; }
  // Number of holders; for tests and diagnostics of sharing only.
  size_t use_count() const { return block_ ? block_->count : 0; }

  // Structural: two links are equal when their nodes are, wherever they live.
  bool operator==(const Rc& other) const { return **this == *other; }

 private:
  friend class OptRc<T>;

  struct Block {
    template <class... Args>
    explicit Block(std::in_place_t, Args&&... args) : value(detail::build<T>(std::forward<Args>(args)...)) {}
    size_t count = 1;
    T value;
  };

  explicit Rc(Block* block) : block_(block) {}
  void swap(Rc& other) noexcept { std::swap(block_, other.block_); }
  void release() {
    Block* block = block_;
    block_ = nullptr;
    if (block && --block->count == 0) destroy(block);
  }
  // Out of line: the last holder's path, kept apart from the common one.
  // Destroying a node releases its children in turn, so destruction recurses
  // along the tree's nesting, like every walk of it (see ast.h).
  [[gnu::noinline]] static void destroy(Block* block) {
    block->~Block();
    detail::tree_free(block, sizeof(Block));
  }

  Block* block_;
};

// Shares a freshly built node: `share(Expr{...})`.
template <class T>
Rc<std::remove_cvref_t<T>> share(T&& node) {
  return Rc<std::remove_cvref_t<T>>::make(std::forward<T>(node));
}

// An optional shared child, the size of one pointer. Reads like
// std::optional<Rc<T>>: `if (opt) use(**opt)`.
template <class T>
class OptRc {
 public:
  OptRc() noexcept : rc_(nullptr) {}
  OptRc(std::nullopt_t) noexcept : rc_(nullptr) {}  // NOLINT: implicit like std::optional
  OptRc(Rc<T> rc) noexcept : rc_(std::move(rc)) {}  // NOLINT: implicit like std::optional

  bool has_value() const { return rc_.block_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const Rc<T>& operator*() const {
    assert(has_value());
    return rc_;
  }
  const Rc<T>* operator->() const { return &**this; }
  const Rc<T>& value() const { return **this; }

  bool operator==(const OptRc& other) const {
    if (has_value() != other.has_value()) return false;
    return !has_value() || rc_ == other.rc_;
  }

 private:
  Rc<T> rc_;
};

// One owned child behind an indirection, copied deeply.
template <class T>
class Box {
 public:
  Box(const T& value) : ptr_(make(value)) {}             // NOLINT: implicit, a box is its value
  Box(T&& value) : ptr_(make(std::move(value))) {}       // NOLINT
  Box(const Box& other) : ptr_(make(*other)) {}
  Box(Box&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  Box& operator=(const Box& other) {
    Box copy(other);
    std::swap(ptr_, copy.ptr_);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    Box taken(std::move(other));
    std::swap(ptr_, taken.ptr_);
    return *this;
  }
  ~Box() {
    if (ptr_) {
      ptr_->~T();
      detail::tree_free(ptr_, sizeof(T));
    }
  }

  T& operator*() {
    assert(ptr_);
    return *ptr_;
  }
  const T& operator*() const {
    assert(ptr_);
    return *ptr_;
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  bool operator==(const Box& other) const { return **this == *other; }

 private:
  template <class V>
  static T* make(V&& value) {
    static_assert(alignof(T) <= detail::kTreeAlign);
    void* memory = detail::tree_allocate(sizeof(T));
    return ::new (memory) T(std::forward<V>(value));
  }

  T* ptr_;
};

// An ordered sequence in source order, one pointer wide: the size and capacity
// live in the heap block in front of the elements, and an empty list owns no
// block at all. Copies are exact-size. A braced list `{a, b}` copies its
// elements (they are const in an initializer list); builders that move large
// children in use push_back or emplace_back.
template <class T>
class List {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  List() noexcept = default;
  List(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  List(const List& other) {
    reserve(other.size());
    for (const T& item : other) push_back(item);
  }
  List(List&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
  List& operator=(const List& other) {
    List copy(other);
    std::swap(head_, copy.head_);
    return *this;
  }
  List& operator=(List&& other) noexcept {
    List taken(std::move(other));
    std::swap(head_, taken.head_);
    return *this;
  }
  ~List() { free_all(); }

  size_t size() const { return head_ ? head_->size : 0; }
  bool empty() const { return size() == 0; }
  T* data() { return head_ ? elems(head_) : nullptr; }
  const T* data() const { return head_ ? elems(head_) : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t i) {
    assert(i < size());
    return data()[i];
  }
  const T& operator[](size_t i) const {
    assert(i < size());
    return data()[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  void reserve(size_t capacity) {
    if (capacity > (head_ ? head_->capacity : 0)) grow_to(capacity);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    size_t n = size();
    if (head_ && n < head_->capacity) {
      T* slot = elems(head_) + n;
      ::new (static_cast<void*>(slot)) T(detail::build<T>(std::forward<Args>(args)...));
      ++head_->size;
      return *slot;
    }
    // The arguments may refer to elements of this list: build the new element
    // in the new block before the old one goes.
    Head* fresh = allocate(n == 0 ? kFirstCapacity : 2 * n);
    T* slot = reinterpret_cast<T*>(fresh + 1) + n;
    ::new (static_cast<void*>(slot)) T(detail::build<T>(std::forward<Args>(args)...));
    adopt(fresh);
    ++head_->size;
    return elems(head_)[n];
  }

  bool operator==(const List& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
      if (!((*this)[i] == other[i])) return false;
    return true;
  }

 private:
  // Element counts fit 32 bits: every element of a parsed list covers at least
  // one byte of a source file, and source files are below 4 GiB.
  struct Head {
    uint32_t size;
    uint32_t capacity;
  };

  // Most lists of large nodes (parameters, a block's statements, call
  // arguments) hold one or two: they start with room for one, so a parse
  // leaves no unused room behind them. Lists of small elements start at four.
  static constexpr size_t kFirstCapacity = sizeof(T) >= 48 ? 1 : 4;

  static T* elems(Head* head) {
    static_assert(sizeof(Head) % alignof(T) == 0, "elements start right after the head");
    return std::launder(reinterpret_cast<T*>(head + 1));
  }

  static size_t block_bytes(size_t capacity) { return sizeof(Head) + capacity * sizeof(T); }

  static Head* allocate(size_t capacity) {
    assert(capacity <= UINT32_MAX);
    static_assert(alignof(T) <= detail::kTreeAlign);
    auto* head = static_cast<Head*>(detail::tree_allocate(block_bytes(capacity)));
    head->size = 0;
    head->capacity = static_cast<uint32_t>(capacity);
    return head;
  }

  // Moves the elements into `fresh`, which becomes the list's block.
  void adopt(Head* fresh) {
    if (head_) {
      T* from = elems(head_);
      T* to = reinterpret_cast<T*>(fresh + 1);
      for (uint32_t i = 0; i < head_->size; ++i) {
        ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
        from[i].~T();
      }
      fresh->size = head_->size;
      detail::tree_free(head_, block_bytes(head_->capacity));
    }
    head_ = fresh;
  }

  void grow_to(size_t capacity) { adopt(allocate(capacity)); }

  void free_all() {
    if (!head_) return;
    T* items = elems(head_);
    for (uint32_t i = 0; i < head_->size; ++i) items[i].~T();
    detail::tree_free(head_, block_bytes(head_->capacity));
    head_ = nullptr;
  }

  Head* head_ = nullptr;
};

}  // namespace quarn::syntax
