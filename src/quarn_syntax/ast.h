// The syntax tree of one source file: `Program` and everything below it.
//
// The node types are generated from ast_nodes.def. A record is a plain
// aggregate (`Expr{ExprKind::Ident{}, span}`); a kind enumeration is a tagged
// union class whose variants are nested aggregates (`ExprKind::Binary{op, lhs,
// rhs}`), read with `tag()`, `is<V>()`, `get<V>()`, `get_if<V>()` and
// `visit(f)`. The tree holds spans, flags, small enumerations and children,
// never source text. Shared children (`Rc`) are immutable once built.
//
// Equality (`==`) is structural: spans included, shared children compared by
// content. Copying (the copy constructor) duplicates owned parts and adds a
// holder to shared ones. Both come member-wise from the one field table, as
// does the debug form (ast_debug.h). Moving a union relocates it: every node
// is made of links, spans, flags and small enumerations, none pointing into
// the node itself, so a move copies the union's bytes and leaves the source
// holding nothing (it may then only be destroyed or assigned to). A parse
// moves each node several times on its way into the tree.
//
// Node ids: every expression, statement, pattern and type carries `id`, dense
// within one parsed file (below `Program::node_count`), so later passes keep
// what they learn about nodes in vectors indexed by id. A node takes the next
// id of the thread's `NodeNumbering` when it is built (the order of building,
// at no cost beyond a counter); copies and moves keep it. A node built while
// no numbering is open has none (`kNoNode`). Ids take no part in equality or
// in the debug form: two trees equal in structure are equal whatever their
// ids.
//
// Depth: equality, copying, destruction and every walk over the tree recurse
// along its nesting. The toolchain runs on a thread with a very large stack
// (quarn_diag/large_stack.h) and these frames are small (under 400 bytes per
// level of source nesting in optimised builds, under 4 KiB with sanitizers;
// measured by ast_deep_test), so no explicit work stack is used.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quarn_diag/span.h"
#include "quarn_syntax/ast_links.h"
#include "quarn_syntax/operators.h"
#include "quarn_syntax/token.h"

namespace quarn::syntax {

// Assignment operators: X(name, symbol, row).
#define QUARN_ASSIGN_OPS(X)       \
  X(Assign, "=", "assign")        \
  X(Add, "+=", "add")             \
  X(Sub, "-=", "subtract")        \
  X(Mul, "*=", "multiply")        \
  X(Div, "/=", "divide")          \
  X(Rem, "%=", "remainder")       \
  X(Coalesce, "?\?=", "coalesce")

enum class AssignOp : uint8_t {
#define X(name, symbol, row) name,
  QUARN_ASSIGN_OPS(X)
#undef X
};

std::string_view variant_name(AssignOp op);
std::string_view symbol(AssignOp op);
// The name syntax-tree rows give the operator.
std::string_view row_name(AssignOp op);

// The collection a comprehension builds: X(name, row).
#define QUARN_COMP_KINDS(X) \
  X(Array, "array")         \
  X(Set, "set")             \
  X(Map, "map")

enum class CompKind : uint8_t {
#define X(name, row) name,
  QUARN_COMP_KINDS(X)
#undef X
};
std::string_view variant_name(CompKind kind);
// The name syntax-tree rows give the collection.
std::string_view row_name(CompKind kind);

// A node's id within its file; kNoNode when built outside a numbering.
using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

namespace detail {
// The next id of the numbering open on this thread, or null.
inline thread_local NodeId* numbering = nullptr;
inline NodeId next_node_id() {
  if (!numbering || *numbering == kNoNode) return kNoNode;
  return (*numbering)++;
}
}  // namespace detail

// While it lives, every node built on this thread takes the next id, from 0.
class NodeNumbering {
 public:
  NodeNumbering() : saved_(detail::numbering) { detail::numbering = &next_; }
  ~NodeNumbering() { detail::numbering = saved_; }
  NodeNumbering(const NodeNumbering&) = delete;
  NodeNumbering& operator=(const NodeNumbering&) = delete;
  // How many ids were given.
  uint32_t count() const { return next_; }

 private:
  NodeId next_ = 0;
  NodeId* saved_;
};

namespace detail {

// How a union keeps a variant: inline when small, else in a box of its own.
template <class V, size_t Inline>
using Store = std::conditional_t<(sizeof(V) > Inline), Box<V>, V>;

template <class V>
V& unstore(V& v) {
  return v;
}
template <class V>
const V& unstore(const V& v) {
  return v;
}
template <class V>
V& unstore(Box<V>& box) {
  return *box;
}
template <class V>
const V& unstore(const Box<V>& box) {
  return *box;
}

constexpr size_t max_of(std::initializer_list<size_t> values) {
  size_t most = 1;
  for (size_t v : values) most = v > most ? v : most;
  return most;
}

[[noreturn]] void bad_tag();

}  // namespace detail

// ---- Forward declarations of every node type.
#define QUARN_FIELD(type, member, label)
#define QUARN_AST_RECORD(Name, ROW, FIELDS) struct Name;
#define QUARN_AST_PAIR(Name, ROW, FIELDS) struct Name;
#define QUARN_AST_UNION(Name, INLINE, LIST) class Name;
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// ---- Definitions. The equality of nodes and of the root, which leaves out
// the id and the count, is defined in ast.cpp from the same fields.
#define QUARN_FIELD(type, member, label) type member;

#define QUARN_AST_RECORD(Name, ROW, FIELDS)            \
  struct Name {                                        \
    FIELDS                                             \
    bool operator==(const Name&) const = default;      \
  };
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_NODE(Name, FIELDS)                   \
  struct Name {                                        \
    FIELDS                                             \
    NodeId id = detail::next_node_id();                \
    bool operator==(const Name&) const;                \
  };
#define QUARN_AST_ROOT(Name, FIELDS)                   \
  struct Name {                                        \
    FIELDS                                             \
    uint32_t node_count = 0;                           \
    bool operator==(const Name&) const;                \
  };

#define QUARN_AST_TAG_(Name, ...) Name,
#define QUARN_AST_CASE_(Name, ...) \
  case Tag::Name:                  \
    return f(std::type_identity<Name>{});
#define QUARN_AST_SIZE_(Name, ...) sizeof(Store<Name>),
#define QUARN_AST_ALIGN_(Name, ...) alignof(Store<Name>),
#define QUARN_AST_BARE_DEF_(Name, ROW)                 \
  struct Name {                                        \
    static constexpr Tag variant_tag = Tag::Name;      \
    bool operator==(const Name&) const = default;      \
  };
#define QUARN_AST_TUPLE_DEF_(Name, Type, ROW, LABEL)   \
  struct Name {                                        \
    static constexpr Tag variant_tag = Tag::Name;      \
    Type value;                                        \
    bool operator==(const Name&) const = default;      \
  };
#define QUARN_AST_RECORD_DEF_(Name, ROW, FIELDS)       \
  struct Name {                                        \
    static constexpr Tag variant_tag = Tag::Name;      \
    FIELDS                                             \
    bool operator==(const Name&) const = default;      \
  };

#define QUARN_AST_UNION(U, INLINE, LIST)                                                          \
  class U {                                                                                       \
    template <class V>                                                                            \
    using Store = ::quarn::syntax::detail::Store<V, INLINE>;                                      \
                                                                                                  \
   public:                                                                                        \
    enum class Tag : uint8_t { LIST(QUARN_AST_TAG_, QUARN_AST_TAG_, QUARN_AST_TAG_) };            \
    LIST(QUARN_AST_BARE_DEF_, QUARN_AST_TUPLE_DEF_, QUARN_AST_RECORD_DEF_)                        \
                                                                                                  \
    /* Every variant converts to the union. */                                                    \
    template <class V, class D = std::remove_cvref_t<V>>                                          \
      requires std::is_same_v<std::remove_cv_t<decltype(D::variant_tag)>, Tag>                    \
    U(V&& variant) : tag_(D::variant_tag) {                                                       \
      ::new (static_cast<void*>(buf_)) Store<D>(std::forward<V>(variant));                        \
      /* Every byte a move copies is set. */                                                       \
      if constexpr (sizeof(Store<D>) < sizeof buf_)                                               \
        std::memset(buf_ + sizeof(Store<D>), 0, sizeof buf_ - sizeof(Store<D>));                  \
    }                                                                                             \
    U(const U& other);                                                                            \
    /* Moving relocates the bytes and leaves the source moved-from (see below). */               \
    U(U&& other) noexcept : tag_(other.tag_) {                                                    \
      std::memcpy(buf_, other.buf_, sizeof buf_);                                                 \
      other.tag_ = kMovedFrom;                                                                    \
    }                                                                                             \
    U& operator=(const U& other);                                                                 \
    /* The source is taken out before the old value goes, so assigning a union */                 \
    /* from a part of itself is safe. */                                                          \
    U& operator=(U&& other) noexcept {                                                            \
      if (this != &other) {                                                                       \
        alignas(U) unsigned char taken[sizeof buf_];                                              \
        std::memcpy(taken, other.buf_, sizeof buf_);                                              \
        const Tag tag = other.tag_;                                                               \
        other.tag_ = kMovedFrom;                                                                  \
        if (tag_ != kMovedFrom) destroy();                                                        \
        std::memcpy(buf_, taken, sizeof buf_);                                                    \
        tag_ = tag;                                                                               \
      }                                                                                           \
      return *this;                                                                               \
    }                                                                                             \
    ~U() {                                                                                        \
      if (tag_ != kMovedFrom) destroy();                                                          \
    }                                                                                             \
    bool operator==(const U& other) const;                                                        \
                                                                                                  \
    Tag tag() const { return tag_; }                                                              \
    template <class V>                                                                            \
    bool is() const {                                                                             \
      return tag_ == V::variant_tag;                                                              \
    }                                                                                             \
    template <class V>                                                                            \
    const V& get() const {                                                                        \
      assert(is<V>());                                                                            \
      return ::quarn::syntax::detail::unstore<V>(*slot<Store<V>>());                              \
    }                                                                                             \
    template <class V>                                                                            \
    V& get() {                                                                                    \
      assert(is<V>());                                                                            \
      return ::quarn::syntax::detail::unstore<V>(*slot<Store<V>>());                              \
    }                                                                                             \
    template <class V>                                                                            \
    const V* get_if() const {                                                                     \
      return is<V>() ? &get<V>() : nullptr;                                                       \
    }                                                                                             \
    /* Calls f with the active variant; every call must return the same type. */                 \
    template <class F>                                                                            \
    decltype(auto) visit(F&& f) const {                                                           \
      return dispatch([&](auto type) -> decltype(auto) { return f(get<typename decltype(type)::type>()); }); \
    }                                                                                             \
    /* Calls f with std::type_identity of the active variant's type. */                           \
    template <class F>                                                                            \
    decltype(auto) dispatch(F&& f) const {                                                        \
      switch (tag_) { LIST(QUARN_AST_CASE_, QUARN_AST_CASE_, QUARN_AST_CASE_) }                   \
      ::quarn::syntax::detail::bad_tag();                                                         \
    }                                                                                             \
                                                                                                  \
   private:                                                                                       \
    /* A union moved from holds nothing: its bytes went to the new owner, and */                  \
    /* it may only be destroyed or assigned to. */                                                \
    static constexpr Tag kMovedFrom = static_cast<Tag>(0xFF);                                     \
    void destroy();                                                                               \
    template <class S>                                                                            \
    S* slot() {                                                                                   \
      return std::launder(reinterpret_cast<S*>(buf_));                                            \
    }                                                                                             \
    template <class S>                                                                            \
    const S* slot() const {                                                                       \
      return std::launder(reinterpret_cast<const S*>(buf_));                                      \
    }                                                                                             \
                                                                                                  \
    alignas(::quarn::syntax::detail::max_of({LIST(QUARN_AST_ALIGN_, QUARN_AST_ALIGN_, QUARN_AST_ALIGN_)})) \
        unsigned char buf_[::quarn::syntax::detail::max_of({LIST(QUARN_AST_SIZE_, QUARN_AST_SIZE_, QUARN_AST_SIZE_)})]; \
    Tag tag_;                                                                                     \
  };

#include "quarn_syntax/ast_nodes.def"

#undef QUARN_AST_UNION
#undef QUARN_AST_RECORD_DEF_
#undef QUARN_AST_TUPLE_DEF_
#undef QUARN_AST_BARE_DEF_
#undef QUARN_AST_ALIGN_
#undef QUARN_AST_SIZE_
#undef QUARN_AST_CASE_
#undef QUARN_AST_TAG_
#undef QUARN_AST_ROOT
#undef QUARN_AST_NODE
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

}  // namespace quarn::syntax
