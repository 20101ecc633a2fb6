// Copying, moving, destroying and comparing the tagged unions of the syntax
// tree, generated once for every kind enumeration of ast_nodes.def. They are
// defined here, where every node type is complete.
//
// All of them recurse through the children of the active variant; see ast.h
// for why recursion is the chosen strategy for deep trees.
#include "quarn_syntax/ast.h"

#include <cstdio>
#include <cstdlib>

namespace quarn::syntax {

namespace {

constexpr std::string_view kAssignOpNames[] = {
#define X(name, symbol, row) #name,
    QUARN_ASSIGN_OPS(X)
#undef X
};
constexpr std::string_view kAssignOpSymbols[] = {
#define X(name, symbol, row) symbol,
    QUARN_ASSIGN_OPS(X)
#undef X
};
constexpr std::string_view kAssignOpRows[] = {
#define X(name, symbol, row) row,
    QUARN_ASSIGN_OPS(X)
#undef X
};
constexpr std::string_view kCompKindNames[] = {
#define X(name, row) #name,
    QUARN_COMP_KINDS(X)
#undef X
};
constexpr std::string_view kCompKindRows[] = {
#define X(name, row) row,
    QUARN_COMP_KINDS(X)
#undef X
};

}  // namespace

std::string_view variant_name(AssignOp op) { return kAssignOpNames[static_cast<size_t>(op)]; }
std::string_view symbol(AssignOp op) { return kAssignOpSymbols[static_cast<size_t>(op)]; }
std::string_view row_name(AssignOp op) { return kAssignOpRows[static_cast<size_t>(op)]; }
std::string_view variant_name(CompKind kind) { return kCompKindNames[static_cast<size_t>(kind)]; }
std::string_view row_name(CompKind kind) { return kCompKindRows[static_cast<size_t>(kind)]; }

void detail::bad_tag() {
  std::fputs("quarn: internal error: syntax-tree union with an invalid tag\n", stderr);
  std::abort();
}

#define QUARN_FIELD(type, member, label)
#define QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_PAIR(Name, ROW, FIELDS)

// Copy assignment builds the new value completely before the old one is
// destroyed, so assigning a union from a part of itself is safe.
#define QUARN_AST_UNION(U, INLINE, LIST)                                              \
  U::U(const U& other) : tag_(other.tag_) {                                           \
    other.dispatch([&](auto type) {                                                   \
      using S = Store<typename decltype(type)::type>;                                 \
      ::new (static_cast<void*>(buf_)) S(*other.slot<S>());                           \
    });                                                                               \
  }                                                                                   \
  U& U::operator=(const U& other) {                                                   \
    if (this != &other) *this = U(other);                                             \
    return *this;                                                                     \
  }                                                                                   \
  void U::destroy() {                                                                 \
    dispatch([&](auto type) {                                                         \
      using S = Store<typename decltype(type)::type>;                                 \
      slot<S>()->~S();                                                                \
    });                                                                               \
  }                                                                                   \
  bool U::operator==(const U& other) const {                                          \
    if (tag_ != other.tag_) return false;                                             \
    return dispatch([&](auto type) {                                                  \
      using V = typename decltype(type)::type;                                        \
      return get<V>() == other.get<V>();                                              \
    });                                                                               \
  }

#include "quarn_syntax/ast_nodes.def"

#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// Nodes and the root compare their fields only, never the id or the count.
#define QUARN_FIELD(type, member, label) &&member == other.member
#define QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_PAIR(Name, ROW, FIELDS)
#define QUARN_AST_UNION(U, INLINE, LIST)
#define QUARN_AST_NODE(Name, FIELDS) \
  bool Name::operator==(const Name& other) const { return true FIELDS; }
#define QUARN_AST_ROOT(Name, FIELDS) QUARN_AST_NODE(Name, FIELDS)
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_ROOT
#undef QUARN_AST_NODE
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

}  // namespace quarn::syntax
