// A run's scopes: interned names, the bindings and deferred actions a
// scope holds, and the recycled memory scopes are made from by the million.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn_syntax/ast.h"
#include "quarn_value/small_blocks.h"
#include "quarn_value/value.h"

namespace quarn::interp {

using diag::Span;
using value::Value;

// An interned name: one small id per distinct text of the run.
using NameId = uint32_t;
inline constexpr NameId kNoName = UINT32_MAX;

struct Binding {
  NameId name;
  bool mutable_;
  Value value;
  bool hoisted = false;  // a module constant, bound before the statements ran
};

// What leaving a scope runs, in reverse registration order: a deferred
// expression (`defer`), or the close of the resource a `using` bound.
struct DeferredAction {
  const syntax::Expr* expr = nullptr;  // null: close `resource`
  Value resource;
  Span span{};
};

// One scope of bindings. Scopes are shared by the frames that return to them
// and freed by the value core's work list, never recursively.
struct Scope : value::RcObject {
  explicit Scope(value::Rc<Scope> up) : parent(std::move(up)) {
    if (!spare_vars().empty()) {
      vars = std::move(spare_vars().back());
      spare_vars().pop_back();
    }
  }
  ~Scope() override {
    vars.clear();
    if (vars.capacity() != 0 && spare_vars().size() < kSpares) spare_vars().push_back(std::move(vars));
  }
  std::vector<Binding> vars;  // declaration order; scopes are small
  value::Rc<Scope> parent;
  // Names this scope while it keeps its bindings: a fresh number for every
  // scope made and every time one is emptied for reuse, never repeated, so
  // that a cache may remember what a scope held by its serial alone.
  uint64_t serial = take_serial();
  static uint64_t take_serial() {
    // A plain counter, as for the value core's cycle lists: a run and its
    // values live on one thread at a time.
    static uint64_t next = 0;
    return ++next;
  }
  // Drops every binding; the scope is a new one from here on.
  void clear_bindings() {
    vars.clear();
    serial = take_serial();
  }
  // Whether a name may be bound more than once here (a pattern or a
  // parameter list that repeats it). Where it is not, the binding at a
  // position that holds the name is the one a lookup finds, which is what
  // a cached read of a binding is checked against.
  bool repeats = false;
  // Type aliases declared in the block this scope runs (with the module code
  // they were declared in), rarely present.
  using AliasMap = std::map<std::string, std::pair<const syntax::TypeAlias*, const void*>, std::less<>>;
  std::unique_ptr<AliasMap> aliases;
  std::vector<DeferredAction> defers;  // registration order

  // Every call and most blocks make a scope: their memory is reused.
  static void* operator new(size_t size) { return value::take_block(size); }
  static void operator delete(void* p, size_t size) noexcept { value::give_block(p, size); }
  static constexpr size_t kSpares = 256;
  static std::vector<std::vector<Binding>>& spare_vars() {
    thread_local std::vector<std::vector<Binding>> spares;
    return spares;
  }

  // Binds without the redeclaration check, noting a repeated name.
  void add(NameId name, bool is_mutable, Value v) {
    if (!repeats) {
      // A large scope is not searched: it is taken to repeat.
      if (vars.size() >= 8) repeats = true;
      else repeats = find_own(name) != nullptr;
    }
    vars.push_back(Binding{name, is_mutable, std::move(v)});
  }
  const Binding* find_own(NameId name) const {
    for (const Binding& b : vars)
      if (b.name == name) return &b;
    return nullptr;
  }

  // What the cycle collector sees of a scope (scope_refs.cpp).
  void visit_refs(value::RefSink& sink) const override;
  void drop_refs() override;
};
using ScopeRef = value::Rc<Scope>;

}  // namespace quarn::interp
