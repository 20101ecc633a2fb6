// The one rebuilding walk behind substitution, erasure and renumbering. It
// visits the standard places (union members, record field types, constructor
// arguments, function parameters, rest and result, and the arguments of
// named and instance types) and remembers each node it has rebuilt, so a type
// that shares subtrees (an alias that doubles at every step) costs one visit
// per distinct node. Depth follows the type's nesting; the toolchain runs on
// its large-stack thread.
#pragma once

#include <optional>
#include <unordered_map>
#include <utility>

#include "quarn_check/small_vec.h"
#include "quarn_check/type.h"

namespace quarn::check {

// Results of one walk by node: a short list first, then an open-addressing
// table, so a walk allocates a handful of blocks however large its type.
class WalkMemo {
 public:
  std::optional<Type> find(Type t) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < small_.size(); ++i)
        if (small_[i].first == t) return small_[i].second;
      return std::nullopt;
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = t.hash() & mask;; i = (i + 1) & mask) {
      if (!slots_[i].used) return std::nullopt;
      if (slots_[i].from == t) return slots_[i].to;
    }
  }
  void put(Type from, Type to) {
    if (slots_.empty() && small_.size() < 16) {
      small_.push_back({from, to});
      return;
    }
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(from, to);
  }

 private:
  struct Slot {
    Type from, to;
    bool used = false;
  };
  void place(Type from, Type to) {
    size_t mask = slots_.size() - 1;
    size_t i = from.hash() & mask;
    while (slots_[i].used && slots_[i].from != from) i = (i + 1) & mask;
    if (!slots_[i].used) ++count_;
    slots_[i] = Slot{from, to, true};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    count_ = 0;
    if (old.empty())
      for (size_t i = 0; i < small_.size(); ++i) place(small_[i].first, small_[i].second);
    for (const Slot& s : old)
      if (s.used) place(s.from, s.to);
  }
  SmallVec<std::pair<Type, Type>, 16> small_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Answers of a relation between two types, for the walks that descend into
// pairs (subtyping, unification, overlap). It switches itself on only after
// a query has made many steps, so small queries stay off the heap while a
// pair of types that share subtrees is decided once per distinct pair.
template <class Answer>
class PairMemo {
 public:
  static constexpr size_t QUIET_STEPS = 256;
  bool active() { return ++steps_ > QUIET_STEPS; }
  const Answer* find(Type a, Type b) const {
    auto it = map_.find(Key{a, b});
    return it == map_.end() ? nullptr : &it->second;
  }
  void put(Type a, Type b, Answer v) { map_.insert_or_assign(Key{a, b}, v); }
  // The answer for a pair of composite types, decided at most once.
  template <class Decide>
  Answer remember(Type a, Type b, Decide&& decide) {
    if (a.children().empty() || b.children().empty() || !active()) return decide();
    if (const Answer* known = find(a, b)) return *known;
    Answer answer = decide();
    put(a, b, answer);
    return answer;
  }

 private:
  struct Key {
    Type a, b;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return k.a.hash() * 31 + k.b.hash(); }
  };
  size_t steps_ = 0;
  std::unordered_map<Key, Answer, KeyHash> map_;
};

struct WalkRules {
  bool canonical_unions = true;   // rebuild unions through Type::union_of
  bool into_instances = true;     // visit the arguments of instance types
  bool into_named = true;         // visit the arguments of Type::Named
};

// `skip(t)`: t holds nothing to replace and is kept as it is.
// `leaf(t)`: the replacement of t, or nothing to go on into its children.
template <class Skip, class Leaf>
Type rebuild(Type t, const WalkRules& rules, Skip& skip, Leaf& leaf, WalkMemo& memo) {
  if (skip(t)) return t;
  if (std::optional<Type> r = leaf(t)) return *r;
  if (t.children().empty()) return t;
  if (std::optional<Type> seen = memo.find(t)) return *seen;
  auto kids = [&](std::span<const Type> in, SmallVec<Type, 8>& out) {
    bool changed = false;
    for (Type k : in) {
      Type r = rebuild(k, rules, skip, leaf, memo);
      changed |= r != k;
      out.push_back(r);
    }
    return changed;
  };
  SmallVec<Type, 8> out;
  Type result = t;
  switch (t.kind()) {
    case Kind::Union:
      if (kids(t.members(), out))
        result = rules.canonical_unions ? Type::union_of(out.span()) : Type::raw_union(out.span());
      break;
    case Kind::Record:
      if (kids(t.field_types(), out)) result = Type::record(t.field_names(), out.span());
      break;
    case Kind::Ctor:
      if (kids(t.args(), out)) result = Type::ctor(t.ctor_kind(), out.span());
      break;
    case Kind::Fn: {
      bool changed = kids(t.params(), out);
      std::optional<Type> rest = t.rest();
      if (rest) {
        Type r = rebuild(*rest, rules, skip, leaf, memo);
        changed |= r != *rest;
        rest = r;
      }
      Type res = rebuild(t.result(), rules, skip, leaf, memo);
      changed |= res != t.result();
      if (changed) result = Type::fn(out.span(), rest, res);
      break;
    }
    case Kind::Named:
      if (rules.into_named && kids(t.args(), out)) result = Type::named(t.name(), out.span());
      break;
    case Kind::EnumInst:
    case Kind::RecordInst:
    case Kind::NewtypeInst:
      if (rules.into_instances && kids(t.args(), out)) result = Type::inst(t.kind(), t.name(), out.span());
      break;
    default: break;
  }
  memo.put(t, result);
  return result;
}

template <class Skip, class Leaf>
Type rebuild(Type t, const WalkRules& rules, Skip&& skip, Leaf&& leaf) {
  if (skip(t)) return t;  // most types hold nothing to replace: no memo then
  WalkMemo memo;
  return rebuild(t, rules, skip, leaf, memo);
}

// Calls `visit` on every node along the standard places, each distinct node
// once; `visit` returns false to stop descending below a node. Small types
// are walked without touching the heap.
template <class Visit>
void visit_once(Type t, Visit&& visit) {
  WalkMemo seen;
  SmallVec<Type, 32> work;
  work.push_back(t);
  while (!work.empty()) {
    Type n = work[work.size() - 1];
    work.resize_down(work.size() - 1);
    if (!n.children().empty()) {
      if (seen.find(n)) continue;
      seen.put(n, n);
    }
    if (!visit(n)) continue;
    auto kids = n.children();
    for (size_t i = kids.size(); i-- > 0;) work.push_back(kids[i]);
  }
}

}  // namespace quarn::check
