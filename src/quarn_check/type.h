// The checker's static type: a small handle to an interned (hash-consed)
// node. Building a type looks it up first, so structurally equal types are the
// same node: copies cost a pointer, equality and hashing never walk the type,
// and a type already built allocates nothing when built again. Nodes live for
// the whole process in one arena (the toolchain is single-threaded).
//
// Variant order matters: the canonical order compares variants by position
// first. Every union is built through `Type::union_of`, which keeps members
// canonically ordered and distinct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::check {

enum class Kind : uint8_t {
  Prim,
  Literal,
  Union,
  Record,
  Ctor,
  Fn,
  Named,
  Param,
  Template,
  File,
  JsonValue,
  Bytes,
  ByteBuffer,
  Path,
  Regex,
  Match,
  TomlValue,
  Url,
  Date,
  BigInt,
  Decimal,
  RoundingMode,
  EnumInst,
  RecordInst,
  NewtypeInst,
  Unknown,
  Var,
};

enum class PrimKind : uint8_t { Int, Float, String, Bool, Unit };
enum class CtorKind : uint8_t { Array, Map, Set, Option, Result, Range };
enum class LitKind : uint8_t { String, Int, Float, Bool, Null };

// The variable that annotation forming leaves in place of a rejected type.
inline constexpr uint32_t ERROR_VAR = 0xFFFFFFFFu;
// Fresh body-local variables are numbered from here.
inline constexpr uint32_t FRESH_VAR_BASE = 0x100000u;

struct Node;

class Type {
 public:
  // `?`, so that containers of types can be sized.
  Type();

  // ---- construction (interned)
  static Type prim(PrimKind k);
  static Type lit_string(std::string_view text);
  static Type lit_int(int64_t v);
  static Type lit_float(std::string_view text);
  static Type lit_bool(bool v);
  static Type lit_null();
  // The canonical union: flattened one level, sorted, duplicates removed; a
  // single remaining member is returned itself.
  static Type union_of(std::span<const Type> members);
  static Type union_of(std::initializer_list<Type> members) { return union_of(std::span(members.begin(), members.size())); }
  // A union of the members exactly as given (renumbering rebuilds unions
  // member by member without re-canonicalising).
  static Type raw_union(std::span<const Type> members);
  static Type record(std::span<const std::string_view> names, std::span<const Type> types);
  static Type ctor(CtorKind k, std::span<const Type> args);
  static Type ctor(CtorKind k, std::initializer_list<Type> args) { return ctor(k, std::span(args.begin(), args.size())); }
  static Type fn(std::span<const Type> params, std::optional<Type> rest, Type result);
  static Type named(std::string_view name, std::span<const Type> args);
  static Type param(std::string_view name, uint32_t id, std::string_view owner);
  // A payload-free variant (Template to RoundingMode, Unknown).
  static Type leaf(Kind k);
  // EnumInst, RecordInst or NewtypeInst.
  static Type inst(Kind k, std::string_view name, std::span<const Type> args);
  static Type unknown() { return leaf(Kind::Unknown); }
  static Type var(uint32_t index);
  static Type error_var() { return var(ERROR_VAR); }

  // ---- reading
  Kind kind() const;
  bool is(Kind k) const { return kind() == k; }
  PrimKind prim_kind() const;
  CtorKind ctor_kind() const;
  LitKind lit_kind() const;
  // Literal::String and Literal::Float text.
  std::string_view lit_text() const;
  int64_t lit_int() const;
  bool lit_bool() const;
  // Union members, Ctor/Named/instance arguments, record field types.
  std::span<const Type> children() const;
  std::span<const Type> members() const { return children(); }
  std::span<const Type> args() const { return children(); }
  std::span<const Type> field_types() const { return children(); }
  std::span<const std::string_view> field_names() const;
  std::span<const Type> params() const;
  std::optional<Type> rest() const;
  Type result() const;
  // Named/instance name, Param name.
  std::string_view name() const;
  uint32_t param_id() const;
  std::string_view owner() const;
  uint32_t var_index() const;
  bool is_error_var() const;
  bool is_prim(PrimKind k) const;
  bool is_lit(LitKind k) const;
  bool is_ctor(CtorKind k) const;
  bool is_instance() const;
  bool is_leaf_builtin() const;

  // Searches answered from flags kept on each node, never by walking.
  bool has_unknown() const;          // `?` or any variable anywhere
  bool contains_true_unknown() const;  // `?` anywhere
  bool has_var() const;              // any variable anywhere
  bool has_error_var() const;        // the error variable anywhere
  bool has_param() const;            // a rigid parameter anywhere
  bool has_named() const;            // an opaque named type anywhere
  bool has_instance() const;         // an enum, record or newtype instance anywhere

  // Shallow widening of a literal type to its primitive.
  Type widen() const;

  bool operator==(const Type& o) const { return n_ == o.n_; }
  size_t hash() const;
  const Node* node() const { return n_; }

 private:
  explicit Type(const Node* n) : n_(n) {}
  const Node* n_;
  friend class Interner;
};

struct TypeHash {
  size_t operator()(const Type& t) const { return t.hash(); }
};

// The canonical order: negative, zero or positive. Zero exactly when equal.
int compare(Type a, Type b);
inline bool canonical_less(Type a, Type b) { return compare(a, b) < 0; }

// Messages cut a type's display after this many bytes and end it with "...".
inline constexpr size_t DISPLAY_LIMIT = 65536;

// The display form, cut after `limit` bytes with "..." appended.
std::string display(Type t, size_t limit = DISPLAY_LIMIT);
void display_into(Type t, std::string& out, size_t limit = DISPLAY_LIMIT);

// Number of distinct nodes interned so far (benchmarks and tests).
size_t interned_count();

}  // namespace quarn::check

template <>
struct std::hash<quarn::check::Type> {
  size_t operator()(const quarn::check::Type& t) const { return t.hash(); }
};
