// The one generic walk of the syntax tree: `for_each_child` calls a function
// on every direct child of a node, in source order, and is generated from the
// field table (ast_nodes.def) like equality and copying. A pass writes by hand
// only the node kinds where its own rule differs, and hands every other node
// to `for_each_child` (or `for_each_nearest`), so a new node kind touches the
// table, not every pass.
//
// What a child is: every value of a node type (record, pair, union or node)
// held in a field, through the links (`Rc`, `OptRc`, `Box`, `List`,
// `std::optional`); spans, flags and small enumerations are leaves and are
// not visited. A node (`Expr`, `Stmt`, `Pattern`, `Type`) and its `kind` are
// one: the children of a node are those of its active variant. The children
// of any other union are those of its active variant.
//
// Called on a non-const node, the walk hands out non-const children, shared
// ones included: that is for the owner of a tree nobody else holds
// (`dismantle`), never for a tree in use.
//
// Depth: like every walk of the tree, these recurse along its nesting and
// rely on the toolchain's large-stack thread (see ast.h).
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "quarn_syntax/ast.h"

namespace quarn::syntax {

namespace walk_detail {

template <class T>
struct IsNodeType : std::false_type {};
#define QUARN_FIELD(type, member, label)
#define QUARN_AST_RECORD(Name, ROW, FIELDS) \
  template <>                          \
  struct IsNodeType<Name> : std::true_type {};
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, , )
#define QUARN_AST_UNION(Name, INLINE, LIST) QUARN_AST_RECORD(Name, , )
#include "quarn_syntax/ast_nodes.def"
#undef QUARN_AST_UNION
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

// `Like<N, T>` is T with the constness of N.
template <class N, class T>
using Like = std::conditional_t<std::is_const_v<N>, const T, T>;

// The children of one node type; generated below for every entry of the
// table, in table order unless `SourceOrder` says otherwise.
template <class T>
struct Children;

// The few records whose fields are not in source order in the table (the
// debug form keeps table order).
// The primary template walks the table order it is handed.
template <class T>
struct SourceOrder {
  template <class N, class F, class G>
  static void each(N& n, F&, G&& table_order) {
    table_order(n);
  }
};

// Every overload is declared before any is defined, so each finds the others
// whatever their order (a list inside an optional, an optional in a list).
template <class N, class F>
void yield(N& value, F& f);
template <class T, class F>
void yield(const Rc<T>& link, F& f);
template <class T, class F>
void yield(Rc<T>& link, F& f);
template <class T, class F>
void yield(const OptRc<T>& link, F& f);
template <class T, class F>
void yield(OptRc<T>& link, F& f);
template <class T, class F>
void yield(const Box<T>& box, F& f);
template <class T, class F>
void yield(Box<T>& box, F& f);
template <class T, class F>
void yield(const std::optional<T>& opt, F& f);
template <class T, class F>
void yield(std::optional<T>& opt, F& f);
template <class T, class F>
void yield(const List<T>& list, F& f);
template <class T, class F>
void yield(List<T>& list, F& f);

template <class N, class F>
void each_child(N& node, F& f) {
  Children<std::remove_const_t<N>>::each(node, f);
}

template <class N, class F>
void yield(N& value, F& f) {
  using T = std::remove_const_t<N>;
  if constexpr (IsNodeType<T>::value) {
    f(value);
  }
}
template <class T, class F>
void yield(const Rc<T>& link, F& f) {
  f(*link);
}
template <class T, class F>
void yield(Rc<T>& link, F& f) {
  f(const_cast<T&>(*link));  // the builder's walk; see the head of the file
}
template <class T, class F>
void yield(const OptRc<T>& link, F& f) {
  if (link) f(**link);
}
template <class T, class F>
void yield(OptRc<T>& link, F& f) {
  if (link) f(const_cast<T&>(**link));
}
template <class T, class F>
void yield(const Box<T>& box, F& f) {
  f(*box);
}
template <class T, class F>
void yield(Box<T>& box, F& f) {
  f(*box);
}
template <class T, class F>
void yield(const std::optional<T>& opt, F& f) {
  if (opt) yield(*opt, f);
}
template <class T, class F>
void yield(std::optional<T>& opt, F& f) {
  if (opt) yield(*opt, f);
}
template <class T, class F>
void yield(const List<T>& list, F& f) {
  for (const T& item : list) yield(item, f);
}
template <class T, class F>
void yield(List<T>& list, F& f) {
  for (T& item : list) yield(item, f);
}

#define QUARN_FIELD(type, member, label) ::quarn::syntax::walk_detail::yield(n.member, f);
#define QUARN_AST_RECORD(Name, ROW, FIELDS)                       \
  template <>                                                     \
  struct Children<Name> {                                         \
    template <class N, class F>                                   \
    static void each(N& node, F& f) {                             \
      SourceOrder<Name>::each(node, f, [&f]([[maybe_unused]] auto& n) { FIELDS }); \
    }                                                             \
  };
#define QUARN_AST_PAIR(Name, ROW, FIELDS) QUARN_AST_RECORD(Name, ROW, FIELDS)
#define QUARN_AST_ROOT(Name, FIELDS) QUARN_AST_RECORD(Name, "", FIELDS)
// A node is its kind: its children are the active variant's.
#define QUARN_AST_NODE(Name, FIELDS)                              \
  template <>                                                     \
  struct Children<Name> {                                         \
    template <class N, class F>                                   \
    static void each(N& n, F& f) {                                \
      each_child(n.kind, f);                                      \
    }                                                             \
  };
#define QUARN_AST_BARE_WALK_(Name, ROW) \
  case U::Tag::Name:               \
    return;
#define QUARN_AST_TUPLE_WALK_(Name, Type, ROW, LABEL)                                  \
  case U::Tag::Name:                                                                   \
    ::quarn::syntax::walk_detail::yield(u.template get<U::Name>().value, f);          \
    return;
#define QUARN_AST_RECORD_WALK_(Name, ROW, FIELDS)                                      \
  case U::Tag::Name: {                                                                 \
    SourceOrder<U::Name>::each(u.template get<U::Name>(), f,                           \
                               [&f]([[maybe_unused]] auto& n) { FIELDS });             \
    return;                                                                            \
  }
#define QUARN_AST_UNION(Name, INLINE, LIST)                                            \
  template <>                                                                          \
  struct Children<Name> {                                                              \
    using U = Name;                                                                    \
    template <class N, class F>                                                        \
    static void each(N& u, [[maybe_unused]] F& f) {                                    \
      switch (u.tag()) { LIST(QUARN_AST_BARE_WALK_, QUARN_AST_TUPLE_WALK_, QUARN_AST_RECORD_WALK_) } \
    }                                                                                  \
  };

// Source order where the table's differs: `f<T>(x)` and `record R<T> derives
// (...) { ... }`.
template <>
struct SourceOrder<ExprKind::Call> {
  template <class N, class F, class G>
  static void each(N& n, F& f, G&&) {
    yield(n.callee, f);
    yield(n.type_args, f);
    yield(n.args, f);
  }
};
template <>
struct SourceOrder<EnumDecl> {
  template <class N, class F, class G>
  static void each(N& n, F& f, G&&) {
    yield(n.name, f);
    yield(n.type_params, f);
    yield(n.derives, f);
    yield(n.variants, f);
  }
};
template <>
struct SourceOrder<RecordDecl> {
  template <class N, class F, class G>
  static void each(N& n, F& f, G&&) {
    yield(n.name, f);
    yield(n.type_params, f);
    yield(n.derives, f);
    yield(n.fields, f);
  }
};

#include "quarn_syntax/ast_nodes.def"

#undef QUARN_AST_UNION
#undef QUARN_AST_RECORD_WALK_
#undef QUARN_AST_TUPLE_WALK_
#undef QUARN_AST_BARE_WALK_
#undef QUARN_AST_NODE
#undef QUARN_AST_ROOT
#undef QUARN_AST_PAIR
#undef QUARN_AST_RECORD
#undef QUARN_FIELD

template <class T, class... Ts>
inline constexpr bool kOneOf = (std::is_same_v<std::remove_const_t<T>, Ts> || ...);

template <class... Stop>
struct Nearest {
  template <class N, class F>
  static void each(N& node, F& f) {
    auto step = [&f](auto& child) {
      using C = std::remove_reference_t<decltype(child)>;
      if constexpr (kOneOf<C, Stop...>)
        f(child);
      else
        Nearest::each(child, f);
    };
    each_child(node, step);
  }
};

}  // namespace walk_detail

// Calls f(child) on every direct child of `node`, in source order.
template <class N, class F>
void for_each_child(N& node, F&& f) {
  walk_detail::each_child(node, f);
}

// Calls f on every descendant of `node` whose type is one of `Stop` and that
// has no such node between it and `node`, in source order; the walk does not
// enter the nodes it hands to f. `for_each_nearest<Expr>(stmt, f)` visits the
// expressions a statement holds directly, whatever records and unions lie
// between.
template <class... Stop, class N, class F>
void for_each_nearest(N& node, F&& f) {
  walk_detail::Nearest<Stop...>::each(node, f);
}

// One function object from several lambdas, for walks that treat a few node
// types each their own way: `Overloaded{[](const Expr&) {...}, [](const auto&) {}}`.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The first expression, statement, pattern or type (in source order) more
// than `max_depth` of them deep, or none. The walk recurses, but never past
// `max_depth` levels, a bound the caller derives from its stack; a tree it
// answers for must meet no other recursive walk, its destructor included
// (`dismantle`).
std::optional<diag::Span> deeper_than(const Program& program, uint32_t max_depth);

// Destroys a tree of any depth without recursion. The tree's shared nodes
// must not be held outside it.
void dismantle(Program&& program);

}  // namespace quarn::syntax
