// Interning, reading, the canonical order, canonical unions and the display
// form of checker types.
#include "quarn_check/type.h"

#include "quarn_check/small_vec.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

namespace quarn::check {

namespace {
// Each factory fills a temporary Node key and hands it to the one Interner, which returns the
// stored node with equal contents or copies the key into its arena. Texts are interned before the
// key is looked up, so the lookup compares addresses instead of characters, and children must
// already be interned types. The accessors then read fields straight from the node. The ordering
// compares contents and never addresses, and union building sorts by it. Display goes through a
// length-limited writer.
enum : uint8_t {
  // Each flag has its own bit, so a node can gather its children's flags with a plain OR. They are
  // stored in a uint8_t, which leaves two bits free.
  F_UNKNOWN = 1,
  F_VAR = 2,
  F_ERROR_VAR = 4,
  F_PARAM = 8,
  F_NAMED = 16,
  F_INSTANCE = 32,
};
}  // namespace

// One layout serves all kinds, and which fields carry meaning depends on `kind`. Nodes are shared
// by every equal type, so a stored node must not change after it has been entered in the table.
struct Node {
  Kind kind;
  // The same byte holds three different enums, so its value means nothing until `kind` has been
  // checked.
  uint8_t sub = 0;  // PrimKind, CtorKind or LitKind
  uint8_t flags = 0;
  bool has_rest = false;  // Fn: the last child but one is the rest type
  uint32_t index = 0;     // Var index, Param id, Literal::Bool value
  uint32_t count = 0;     // children
  int64_t ival = 0;       // Literal::Int
  std::string_view text;  // interned: names, literal texts
  std::string_view owner; // interned: Param owner
  const Type* kids = nullptr;
  const std::string_view* names = nullptr;  // Record: one per child
  size_t hash = 0;
};

namespace {

// Order-sensitive: mixing a then b differs from b then a in general, which suits child lists,
// where position matters.
size_t mix(size_t h, size_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

size_t text_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Open addressing over a power-of-two table; `Eq` decides a probe hit.
template <class T>
class ProbeTable {
 public:
  // The table has no removal, so an unused slot proves that the probed value is absent. The loop
  // ends because insert() keeps at least a quarter of the slots free. The returned pointer refers
  // into `slots_` and dies when the table next grows, so callers copy the value at once.
  template <class Match>
  const T* find(size_t hash, Match&& match) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      // The full stored hash is compared first, so `match` runs only on likely hits and not on
      // every slot passed while probing.
      if (s.hash == hash && match(s.value)) return &s.value;
    }
  }
  // Does not look for an existing equal value: callers must have had a miss from find() with the
  // same hash, or the table would hold duplicates and node identity would break.
  void insert(size_t hash, T value) {
    // Keeps the load at three quarters or less. With 1024 slots the 768th value still fits (3072 >
    // 3072 is false), while the 769th gives 3076 > 3072 and doubles the table. An empty table
    // gives 4 > 0, so the first insert allocates it.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    place(hash, value);
    ++size_;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    size_t hash = 0;
    T value{};
    bool used = false;
  };
  void place(size_t hash, T value) {
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = Slot{hash, value, true};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes stay powers of two, which the `size - 1` masks rely on. Every slot index depends on
    // the mask, so the old entries are placed anew from their stored hashes.
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.used) place(s.hash, s.value);
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace

// The process-wide store of nodes and texts. Never freed: types are values
// that any table of any module may hold for the rest of the run.
class Interner {
 public:
  static Interner& get() {
    // Allocated and never deleted, so no destructor runs at exit and types held by other static
    // objects stay readable during shutdown.
    static Interner* one = new Interner();
    return *one;
  }

  // Returns the one stored view for these characters. Afterwards two interned texts are equal
  // exactly when pointer and size agree, which node() depends on. The caller's buffer may go away
  // after the call.
  std::string_view text(std::string_view s) {
    size_t h = text_hash(s);
    if (const std::string_view* hit = texts_.find(h, [&](std::string_view v) { return v == s; })) return *hit;
    // An empty text still takes one byte, so its address is not shared with the text stored after
    // it.
    char* mem = static_cast<char*>(alloc(s.size() ? s.size() : 1, 1));
    if (!s.empty()) std::memcpy(mem, s.data(), s.size());
    std::string_view stored(mem, s.size());
    texts_.insert(h, stored);
    return stored;
  }

  // `key` has interned texts and children pointing anywhere.
  Type node(Node key) {
    // The hash mixes in addresses of texts and child nodes, so it holds only within this process.
    // Nothing that must be repeatable between runs, such as member order or output, may be derived
    // from it.
    size_t h = mix(mix(mix(static_cast<size_t>(key.kind), key.sub), key.has_rest), key.index);
    h = mix(h, static_cast<size_t>(key.ival));
    h = mix(h, reinterpret_cast<uintptr_t>(key.text.data()));
    h = mix(h, reinterpret_cast<uintptr_t>(key.owner.data()));
    for (uint32_t i = 0; i < key.count; ++i) {
      h = mix(h, reinterpret_cast<uintptr_t>(key.kids[i].node()));
      if (key.names) h = mix(h, reinterpret_cast<uintptr_t>(key.names[i].data()));
    }
    // Children are compared by handle only. As they are interned already, equal handles mean equal
    // subtrees, and the check costs one step per child however deep the type is. Flags are left
    // out because they follow from the kind, index and children.
    auto same = [&](const Node* n) {
      if (n->kind != key.kind || n->sub != key.sub || n->has_rest != key.has_rest || n->index != key.index ||
          n->ival != key.ival || n->count != key.count || n->text.data() != key.text.data() ||
          n->text.size() != key.text.size() || n->owner.data() != key.owner.data() ||
          n->owner.size() != key.owner.size())
        return false;
      for (uint32_t i = 0; i < key.count; ++i) {
        if (n->kids[i] != key.kids[i]) return false;
        if (key.names && (n->names[i].data() != key.names[i].data() || n->names[i].size() != key.names[i].size()))
          return false;
      }
      return true;
    };
    if (const Node* const* hit = nodes_.find(h, same)) return Type(*hit);
    uint8_t flags = key.flags;
    // Because each child already carries the flags of its own subtree, one level of OR covers the
    // whole tree. For Array<Option<?3>>, the variable sets F_VAR, Option takes it over, and Array
    // takes it from Option.
    for (uint32_t i = 0; i < key.count; ++i) flags |= key.kids[i].node()->flags;
    Node* n = static_cast<Node*>(alloc(sizeof(Node), alignof(Node)));
    *n = key;
    n->flags = flags;
    n->hash = h;
    if (key.count) {
      // The key's arrays often live in a caller's stack buffer, so the node gets its own arena
      // copies. This happens only after a miss; a hit copies nothing.
      Type* kids = static_cast<Type*>(alloc(sizeof(Type) * key.count, alignof(Type)));
      std::uninitialized_copy(key.kids, key.kids + key.count, kids);
      n->kids = kids;
      if (key.names) {
        auto* names = static_cast<std::string_view*>(alloc(sizeof(std::string_view) * key.count, alignof(std::string_view)));
        std::uninitialized_copy(key.names, key.names + key.count, names);
        n->names = names;
      }
    } else {
      n->kids = nullptr;
      n->names = nullptr;
    }
    nodes_.insert(h, n);
    return Type(n);
  }

  size_t count() const { return nodes_.size(); }

  // The payload-free types, interned once: the hot constructors read them.
  Type prim(PrimKind k) {
    Type& slot = prims_[static_cast<int>(k)];
    if (!slot.n_) slot = make_simple(Kind::Prim, static_cast<uint8_t>(k), 0);
    return slot;
  }
  Type simple(Kind k) {
    Type& slot = simples_[static_cast<int>(k)];
    // Here the Unknown node receives F_UNKNOWN. Building that kind through another path first
    // would store it without the flag, and contains_true_unknown() would then miss it.
    if (!slot.n_) slot = make_simple(k, 0, k == Kind::Unknown ? F_UNKNOWN : 0);
    return slot;
  }

 private:
  Type make_simple(Kind k, uint8_t sub, uint8_t flags) {
    Node key{};
    key.kind = k;
    key.sub = sub;
    key.flags = flags;
    return node(key);
  }
  // The null handles are spelled out because Type's default constructor calls Interner::get(),
  // which would re-enter the initialisation of its static while this object is still being
  // constructed.
  Type prims_[5] = {Type(nullptr), Type(nullptr), Type(nullptr), Type(nullptr), Type(nullptr)};
  // Sized by the last enumerator, so any Kind is a valid index. A kind added after Var would need
  // this bound moved.
  std::vector<Type> simples_ = std::vector<Type>(static_cast<size_t>(Kind::Var) + 1, Type(nullptr));

  // Bump allocation from the last chunk. `align` must be a power of two for the mask: with used_
  // 13 and align 8, (13 + 7) & ~7 gives offset 16. Memory is handed out raw and is never returned.
  void* alloc(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (chunks_.empty() || at + size > chunk_size_) {
      // A request larger than CHUNK gets a chunk of exactly its size. Whatever was left in the
      // previous chunk is abandoned, and earlier chunks never move, so pointers into them stay
      // valid.
      size_t want = std::max(size, CHUNK);
      chunks_.push_back(std::make_unique<unsigned char[]>(want));
      chunk_size_ = want;
      at = 0;
    }
    used_ = at + size;
    return chunks_.back().get() + at;
  }

  static constexpr size_t CHUNK = size_t{1} << 16;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  size_t chunk_size_ = 0;
  size_t used_ = 0;
  ProbeTable<std::string_view> texts_;
  ProbeTable<const Node*> nodes_;
};

namespace {

Type make(Kind k, uint8_t sub = 0, uint8_t flags = 0) {
  Node key{};
  key.kind = k;
  key.sub = sub;
  key.flags = flags;
  return Interner::get().node(key);
}

Type make_with_kids(Kind k, uint8_t sub, std::span<const Type> kids, std::string_view text = {},
                    uint8_t flags = 0) {
  Node key{};
  key.kind = k;
  key.sub = sub;
  key.flags = flags;
  // A view with null data means the kind has no text and stays null, whereas an empty name with
  // non-null data is interned. The two give different keys.
  key.text = text.data() ? Interner::get().text(text) : std::string_view{};
  key.count = static_cast<uint32_t>(kids.size());
  key.kids = kids.data();
  return Interner::get().node(key);
}

}  // namespace

// Goes through the cached slot, so filling a container with default types costs no table lookup
// after the first.
Type::Type() : n_(Interner::get().simple(Kind::Unknown).n_) {}

Type Type::prim(PrimKind k) { return Interner::get().prim(k); }

Type Type::lit_string(std::string_view text) {
  Node key{};
  key.kind = Kind::Literal;
  key.sub = static_cast<uint8_t>(LitKind::String);
  key.text = Interner::get().text(text);
  return Interner::get().node(key);
}

Type Type::lit_int(int64_t v) {
  Node key{};
  key.kind = Kind::Literal;
  key.sub = static_cast<uint8_t>(LitKind::Int);
  key.ival = v;
  return Interner::get().node(key);
}

// Identity rests on the spelling, not the numeric value: 1.0 and 1.00 are two distinct types.
Type Type::lit_float(std::string_view text) {
  Node key{};
  key.kind = Kind::Literal;
  key.sub = static_cast<uint8_t>(LitKind::Float);
  key.text = Interner::get().text(text);
  return Interner::get().node(key);
}

Type Type::lit_bool(bool v) {
  Node key{};
  key.kind = Kind::Literal;
  key.sub = static_cast<uint8_t>(LitKind::Bool);
  key.index = v ? 1 : 0;
  return Interner::get().node(key);
}

Type Type::lit_null() { return make(Kind::Literal, static_cast<uint8_t>(LitKind::Null)); }

// With {string, int | string}, flattening gives string, int, string; sorting gives int, string,
// string; removing neighbours that are equal leaves int | string. Literals are not absorbed by
// their primitive, so "a" | string keeps both members. Empty input yields a union with no members.
Type Type::union_of(std::span<const Type> input) {
  // Small unions are the common case; keep them off the heap.
  SmallVec<Type, 16> work;
  for (Type t : input) {
    // One level is enough as long as nested unions are flat themselves, which holds for those
    // built here.
    if (t.kind() == Kind::Union)
      for (Type m : t.members()) work.push_back(m);
    else
      work.push_back(t);
  }
  if (work.size() > 1) {
    // Sorting must come before std::unique, which drops only adjacent equals. It also makes the
    // result independent of input order, so the same set of members reaches the same node.
    std::sort(work.begin(), work.end(), canonical_less);
    work.resize_down(static_cast<size_t>(std::unique(work.begin(), work.end()) - work.begin()));
  }
  if (work.size() == 1) return work[0];
  return raw_union(work.span());
}

// Order and repetition become part of the identity: int | string and string | int built this way
// are two nodes, and a single member stays wrapped in a union.
Type Type::raw_union(std::span<const Type> members) { return make_with_kids(Kind::Union, 0, members); }

// Names and types are parallel lists. Field order is part of the identity, so { a: int, b: int }
// and { b: int, a: int } are different types.
Type Type::record(std::span<const std::string_view> names, std::span<const Type> types) {
  assert(names.size() == types.size());
  SmallVec<std::string_view, 16> interned;
  for (std::string_view n : names) interned.push_back(Interner::get().text(n));
  Node key{};
  key.kind = Kind::Record;
  key.count = static_cast<uint32_t>(types.size());
  key.kids = types.data();
  key.names = interned.empty() ? nullptr : interned.data();
  return Interner::get().node(key);
}

Type Type::ctor(CtorKind k, std::span<const Type> args) {
  return make_with_kids(Kind::Ctor, static_cast<uint8_t>(k), args);
}

// Children are laid out as parameters, optional rest, result. (int, ...string) -> bool stores int,
// string, bool, the same children as (int, string) -> bool; only `has_rest` separates them, which
// is why it takes part in hash and equality.
Type Type::fn(std::span<const Type> params, std::optional<Type> rest, Type result) {
  SmallVec<Type, 16> kids;
  for (Type p : params) kids.push_back(p);
  if (rest) kids.push_back(*rest);
  kids.push_back(result);
  Node key{};
  key.kind = Kind::Fn;
  key.has_rest = rest.has_value();
  key.count = static_cast<uint32_t>(kids.size());
  key.kids = kids.data();
  return Interner::get().node(key);
}

Type Type::named(std::string_view name, std::span<const Type> args) {
  // Replaces a null view by an empty one, so both spellings of a missing name lead to the same
  // node.
  return make_with_kids(Kind::Named, 0, args, name.data() ? name : std::string_view(""), F_NAMED);
}

// Name, id and owner all count towards identity, so parameters with the same name but different
// owners stay distinct.
Type Type::param(std::string_view name, uint32_t id, std::string_view owner) {
  Node key{};
  key.kind = Kind::Param;
  key.flags = F_PARAM;
  key.index = id;
  key.text = Interner::get().text(name);
  key.owner = Interner::get().text(owner);
  return Interner::get().node(key);
}

Type Type::leaf(Kind k) {
  assert((k >= Kind::Template && k <= Kind::RoundingMode) || k == Kind::Unknown);
  return Interner::get().simple(k);
}

Type Type::inst(Kind k, std::string_view name, std::span<const Type> args) {
  assert(k == Kind::EnumInst || k == Kind::RecordInst || k == Kind::NewtypeInst);
  return make_with_kids(k, 0, args, name.data() ? name : std::string_view(""), F_INSTANCE);
}

Type Type::var(uint32_t index) {
  Node key{};
  key.kind = Kind::Var;
  key.index = index;
  // The error variable carries both flags, so has_var() and has_unknown() are true for it as well;
  // code that must treat it apart has to ask has_error_var().
  key.flags = static_cast<uint8_t>(F_VAR | (index == ERROR_VAR ? F_ERROR_VAR : 0));
  return Interner::get().node(key);
}

Kind Type::kind() const { return n_->kind; }
// The three sub-kind readers cast the shared byte without checking, so test kind() first or use
// is_prim(), is_lit() or is_ctor(), which do so.
PrimKind Type::prim_kind() const { return static_cast<PrimKind>(n_->sub); }
CtorKind Type::ctor_kind() const { return static_cast<CtorKind>(n_->sub); }
LitKind Type::lit_kind() const { return static_cast<LitKind>(n_->sub); }
std::string_view Type::lit_text() const { return n_->text; }
int64_t Type::lit_int() const { return n_->ival; }
bool Type::lit_bool() const { return n_->index != 0; }
std::span<const Type> Type::children() const { return {n_->kids, n_->count}; }
std::span<const std::string_view> Type::field_names() const { return {n_->names, n_->names ? n_->count : 0}; }
// Valid only for Fn, which has at least its result child; on a childless node the unsigned
// subtraction would wrap. For (int, ...string) -> bool the count is 3 - 1 - 1 = 1.
std::span<const Type> Type::params() const { return {n_->kids, n_->count - 1 - (n_->has_rest ? 1 : 0)}; }
std::optional<Type> Type::rest() const {
  if (!n_->has_rest) return std::nullopt;
  return n_->kids[n_->count - 2];
}
Type Type::result() const { return n_->kids[n_->count - 1]; }
std::string_view Type::name() const { return n_->text; }
uint32_t Type::param_id() const { return n_->index; }
std::string_view Type::owner() const { return n_->owner; }
uint32_t Type::var_index() const { return n_->index; }
bool Type::is_error_var() const { return n_->kind == Kind::Var && n_->index == ERROR_VAR; }
bool Type::is_prim(PrimKind k) const { return n_->kind == Kind::Prim && prim_kind() == k; }
bool Type::is_lit(LitKind k) const { return n_->kind == Kind::Literal && lit_kind() == k; }
bool Type::is_ctor(CtorKind k) const { return n_->kind == Kind::Ctor && ctor_kind() == k; }
bool Type::is_instance() const {
  return n_->kind == Kind::EnumInst || n_->kind == Kind::RecordInst || n_->kind == Kind::NewtypeInst;
}
// Relies on Template to RoundingMode being one unbroken run in Kind; a kind inserted between them
// would count as a built-in leaf.
bool Type::is_leaf_builtin() const { return n_->kind >= Kind::Template && n_->kind <= Kind::RoundingMode; }
bool Type::has_unknown() const { return (n_->flags & (F_UNKNOWN | F_VAR)) != 0; }
bool Type::contains_true_unknown() const { return (n_->flags & F_UNKNOWN) != 0; }
bool Type::has_var() const { return (n_->flags & F_VAR) != 0; }
bool Type::has_error_var() const { return (n_->flags & F_ERROR_VAR) != 0; }
bool Type::has_param() const { return (n_->flags & F_PARAM) != 0; }
bool Type::has_named() const { return (n_->flags & F_NAMED) != 0; }
bool Type::has_instance() const { return (n_->flags & F_INSTANCE) != 0; }
size_t Type::hash() const { return n_->hash; }

// A union of literals comes back unchanged, since only a type that is itself a literal is widened.
// Null has no primitive to widen to and stays as it is.
Type Type::widen() const {
  if (kind() != Kind::Literal) return *this;
  switch (lit_kind()) {
    case LitKind::String: return prim(PrimKind::String);
    case LitKind::Int: return prim(PrimKind::Int);
    case LitKind::Float: return prim(PrimKind::Float);
    case LitKind::Bool: return prim(PrimKind::Bool);
    case LitKind::Null: return *this;
  }
  return *this;
}

size_t interned_count() { return Interner::get().count(); }

// ---------------------------------------------------------------- order

namespace {

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_text(std::string_view a, std::string_view b) {
  // Only a shortcut for interned texts; the result for differing texts comes from their bytes, so
  // the order does not depend on addresses.
  if (a.data() == b.data() && a.size() == b.size()) return 0;
  int c = a.compare(b);  // bytewise, as unsigned characters
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Lexicographic: the first differing position decides, and a list that is a prefix of the other
// comes first, so [int] precedes [int, string].
int compare_list(std::span<const Type> a, std::span<const Type> b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compare(a[i], b[i])) return c;
  return three_way(a.size(), b.size());
}

}  // namespace

// Equal subtrees are the same node, so the walk descends only into the first
// pair that differs.
int compare(Type a, Type b) {
  if (a == b) return 0;
  // Sorting by kind first puts primitives before literals in a union, and `?` and variables at its
  // end.
  if (int c = three_way(static_cast<int>(a.kind()), static_cast<int>(b.kind()))) return c;
  switch (a.kind()) {
    case Kind::Prim: return three_way(static_cast<int>(a.prim_kind()), static_cast<int>(b.prim_kind()));
    case Kind::Literal: {
      if (int c = three_way(static_cast<int>(a.lit_kind()), static_cast<int>(b.lit_kind()))) return c;
      switch (a.lit_kind()) {
        case LitKind::String:
        // Float literals are ordered as text too, so 10.0 comes before 9.0. That is enough for a
        // fixed order but says nothing about value.
        case LitKind::Float: return compare_text(a.lit_text(), b.lit_text());
        case LitKind::Int: return three_way(a.lit_int(), b.lit_int());
        case LitKind::Bool: return three_way(a.lit_bool(), b.lit_bool());
        case LitKind::Null: return 0;
      }
      return 0;
    }
    case Kind::Union: return compare_list(a.members(), b.members());
    case Kind::Record: {
      auto an = a.field_names(), bn = b.field_names();
      auto at = a.field_types(), bt = b.field_types();
      size_t n = std::min(an.size(), bn.size());
      // Each field's name and type are settled before the next field, and length counts last: { a:
      // int, b: int } comes before { a: string } because int precedes string.
      for (size_t i = 0; i < n; ++i) {
        if (int c = compare_text(an[i], bn[i])) return c;
        if (int c = compare(at[i], bt[i])) return c;
      }
      return three_way(an.size(), bn.size());
    }
    case Kind::Ctor:
      if (int c = three_way(static_cast<int>(a.ctor_kind()), static_cast<int>(b.ctor_kind()))) return c;
      return compare_list(a.args(), b.args());
    case Kind::Fn: {
      if (int c = compare_list(a.params(), b.params())) return c;
      auto ar = a.rest(), br = b.rest();
      // With equal parameters, a function without a rest type comes first, whatever the results
      // are.
      if (ar.has_value() != br.has_value()) return ar.has_value() ? 1 : -1;
      if (ar)
        if (int c = compare(*ar, *br)) return c;
      return compare(a.result(), b.result());
    }
    case Kind::Named:
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      if (int c = compare_text(a.name(), b.name())) return c;
      return compare_list(a.args(), b.args());
    case Kind::Param:
      if (int c = compare_text(a.name(), b.name())) return c;
      if (int c = three_way(a.param_id(), b.param_id())) return c;
      return compare_text(a.owner(), b.owner());
    case Kind::Var: return three_way(a.var_index(), b.var_index());
    // Each of these kinds has a single node, so two of the same kind have already returned through
    // the equality test at the top.
    default: return 0;  // leaf types and `?`
  }
}

// ---------------------------------------------------------------- display

namespace {

// Indexed by distance from Kind::Template, so the entries must follow the order of Kind: File is
// 1, RoundingMode is 13. The two tables below depend on their enums in the same way.
constexpr std::string_view LEAF_NAMES[] = {"template", "File",  "JSONValue", "Bytes",  "ByteBuffer",
                                           "Path",     "Regex", "Match",     "TOMLValue", "URL",
                                           "Date",     "BigInt", "Decimal",  "RoundingMode"};
constexpr std::string_view CTOR_NAMES[] = {"Array", "Map", "Set", "Option", "Result", "range"};
constexpr std::string_view PRIM_NAMES[] = {"int", "float", "string", "bool", "()"};

// Writes until the text passes `limit`; deeper calls then return at once, so
// an exponentially large type costs no more than the cut text.
class Writer {
 public:
  // `limit` is an absolute size of `out`, including any text the caller had there before, not a
  // length for this type alone.
  Writer(std::string& out, size_t limit) : out_(out), limit_(limit) {}
  // Strictly greater, so text of exactly the limit counts as complete, and going past it is what
  // tells display_into() to cut.
  bool full() const { return out_.size() > limit_; }
  void put(std::string_view s) {
    // A piece is appended whole once there is room to start it, so the output may overshoot by
    // that piece; display_into() trims it afterwards.
    if (!full()) out_.append(s);
  }
  void list(std::span<const Type> ts) {
    for (size_t i = 0; i < ts.size() && !full(); ++i) {
      if (i) put(", ");
      type(ts[i]);
    }
  }
  void type(Type t) {
    if (full()) return;
    switch (t.kind()) {
      case Kind::Prim: put(PRIM_NAMES[static_cast<int>(t.prim_kind())]); return;
      case Kind::Literal:
        switch (t.lit_kind()) {
          case LitKind::String:
            put("\"");
            put(t.lit_text());
            put("\"");
            return;
          case LitKind::Int: put(std::to_string(t.lit_int())); return;
          case LitKind::Float: put(t.lit_text()); return;
          case LitKind::Bool: put(t.lit_bool() ? "true" : "false"); return;
          case LitKind::Null: put("null"); return;
        }
        return;
      case Kind::Union:
        for (size_t i = 0; i < t.members().size() && !full(); ++i) {
          if (i) put(" | ");
          type(t.members()[i]);
        }
        return;
      case Kind::Record: {
        put("{ ");
        auto names = t.field_names();
        auto types = t.field_types();
        for (size_t i = 0; i < names.size() && !full(); ++i) {
          if (i) put(", ");
          put(names[i]);
          put(": ");
          type(types[i]);
        }
        put(" }");
        return;
      }
      case Kind::Ctor:
        put(CTOR_NAMES[static_cast<int>(t.ctor_kind())]);
        // Range prints as a bare word, even if the node has arguments.
        if (t.ctor_kind() == CtorKind::Range) return;
        put("<");
        list(t.args());
        put(">");
        return;
      case Kind::Fn: {
        put("(");
        list(t.params());
        if (auto rest = t.rest()) {
          // The separator is needed only after a parameter: (int, ...string) -> bool, but
          // (...string) -> bool.
          if (!t.params().empty()) put(", ");
          put("...");
          type(*rest);
        }
        put(") -> ");
        type(t.result());
        return;
      }
      case Kind::Named:
      case Kind::EnumInst:
      case Kind::RecordInst:
      case Kind::NewtypeInst:
        put(t.name());
        if (!t.args().empty()) {
          put("<");
          list(t.args());
          put(">");
        }
        return;
      // Id and owner are not shown, so distinct parameters can print alike. Compare types with ==,
      // not by their display text.
      case Kind::Param: put(t.name()); return;
      case Kind::Unknown: put("?"); return;
      case Kind::Var:
        put("?");
        put(std::to_string(t.var_index()));
        return;
      // Only Template to RoundingMode get here. A new kind outside that run needs its own case, or
      // it would index past the table.
      default: put(LEAF_NAMES[static_cast<int>(t.kind()) - static_cast<int>(Kind::Template)]); return;
    }
  }

 private:
  std::string& out_;
  size_t limit_;
};

}  // namespace

// Appends to `out` and measures the limit from its old end, so text already there is neither
// counted nor cut. With limit 5, Array<int> stops after "Array<" and becomes "Array...", so the
// dots come on top of the limit.
void display_into(Type t, std::string& out, size_t limit) {
  size_t start = out.size();
  Writer(out, start + limit).type(t);
  if (out.size() - start > limit) {
    size_t cut = start + limit;
    while (cut > start && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    out.resize(cut);
    out.append("...");
  }
}

std::string display(Type t, size_t limit) {
  std::string out;
  display_into(t, out, limit);
  return out;
}

}  // namespace quarn::check
