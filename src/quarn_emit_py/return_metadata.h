// What a function's lone tail expression tells its callers: the shapes of
// the record fields it returns and the parameters of the functions those
// fields (or the fields of a record inside an `Option`) hold.
//
// The entry module derives this again for every function at every function
// declaration, so a declaration sees what the items above it registered and
// what the functions derived so far say (a function returning `g()` takes
// `g`'s tables). Deriving every function each time is quadratic in the
// number of functions; `ReturnMetadataDeriver` gives the same tables at
// every declaration by deriving again only the functions whose tails read a
// name whose binding or tables changed since they were last derived.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The three return tables of one function derived from its body (only a
// body that is a lone tail expression has any) and stored in the function
// table entry of `name` when there is one. Returns whether an entry changed.
bool enrich_function_return_metadata(const std::string& name, const syntax::FunctionDecl& f, Ctx& ctx);

class ReturnMetadataDeriver {
 public:
  // The module's top-level function declarations (`export` looked through).
  ReturnMetadataDeriver(const syntax::List<syntax::Stmt>& items, const Ctx& ctx);
  // Before a function declaration is written: the tables of every function
  // as deriving all of them again, in source order, would leave them.
  void refresh(Ctx& ctx);
  // Derive every function at every refresh, as the rule is stated.
  bool literal = false;
  // How many derivations ran (for tests of the work done).
  uint64_t derivations = 0;

 private:
  struct Decl {
    std::string name;
    const syntax::FunctionDecl* decl = nullptr;
    bool derives = false;  // a body that is a lone tail expression
  };
  std::vector<Decl> decls_;
  // Name -> the declarations whose tails read it.
  TextMap<std::vector<uint32_t>> readers_;
  // Declarations of a name declared more than once: each writes the shared
  // entry in turn, so every refresh derives them all.
  std::vector<uint32_t> repeated_;
  std::set<uint32_t> pending_;
  uint32_t deriving_ = 0;  // declarations that derive
  size_t changes_seen_ = 0;
  bool first_ = true;

  void derive_all(Ctx& ctx);
  void mark_readers(std::string_view name, uint32_t after, std::set<uint32_t>& now, std::set<uint32_t>& next);
};

// The `if` whose branches both end in a lone tail: (then tail, else part).
inline std::optional<std::pair<const syntax::Expr*, const syntax::Expr*>> agreeing_if(const syntax::Expr& e) {
  const auto* i = e.kind.get_if<syntax::ExprKind::If>();
  if (!i || !i->then_block->stmts.empty() || !i->then_block->tail || !i->else_branch) return std::nullopt;
  const syntax::Expr* other = &**i->else_branch;
  if (const auto* b = other->kind.get_if<syntax::ExprKind::Block>()) {
    if (!b->value->stmts.empty() || !b->value->tail) return std::nullopt;
    other = &**b->value->tail;
  }
  return std::pair{&**i->then_block->tail, other};
}

// A `match` whose last arm is a guard-less `_` and whose first arm is an
// expression: its arms.
inline const syntax::List<syntax::CaseClause>* agreeing_match(const syntax::Expr& e) {
  const auto* m = e.kind.get_if<syntax::ExprKind::Match>();
  if (!m || m->cases.empty()) return nullptr;
  const syntax::CaseClause& last = m->cases.back();
  if (!last.pattern.kind.is<syntax::PatternKind::Wildcard>() || last.guard) return nullptr;
  if (!m->cases.front().body.is<syntax::CaseArmBody::Expr>()) return nullptr;
  return &m->cases;
}

// The answer of `f` where the arms of an `if` or `match` agree on it, else
// `nothing`.
template <class R, class F>
std::optional<R> agreement(const syntax::Expr& e, F&& f) {
  if (auto branches = agreeing_if(e)) {
    R first = f(*branches->first);
    if (f(*branches->second) == first) return first;
    return R{};
  }
  if (const auto* cases = agreeing_match(e)) {
    R first = f(cases->front().body.template get<syntax::CaseArmBody::Expr>().value);
    for (const syntax::CaseClause& c : *cases) {
      const auto* body = c.body.template get_if<syntax::CaseArmBody::Expr>();
      if (!body || !(f(body->value) == first)) return R{};
    }
    return first;
  }
  return std::nullopt;
}

// What a value tells of the functions it holds and of its shape: the
// parameters of the function it is (lambdas, compositions, functions,
// bindings, arms that agree), per record member path, inside an `Option`.
std::optional<ParamList> callable_param_info(const syntax::Expr& value, const Ctx& ctx);
TextMap<ParamList> record_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                    const Ctx& ctx);
TextMap<ParamList> option_record_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                           const Ctx& ctx);
// Static string key -> the parameters of the function under it.
TextMap<ParamList> map_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace, const Ctx& ctx);
TextMap<ReceiverShape> record_receiver_shapes_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                        const Ctx& ctx);
OptShape value_receiver_shape(const syntax::Expr& value, const Ctx& ctx);

}  // namespace quarn::emit_py
