// Statement and expression checking of one module: scopes, hoisting, the
// top-level item order, function bodies and return inference, the statement
// rules and the core expressions (literals, strings, names, blocks and
// operators).
#include "quarn_check/expr_checker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "quarn_check/codes.h"
#include "quarn_check/gates.h"
#include "quarn_check/join.h"
#include "quarn_check/queries.h"
#include "quarn_check/small_vec.h"
#include "quarn_check/subtype.h"
#include "quarn_check/unify.h"
#include "quarn_check/walk.h"
#include "quarn_diag/suggest.h"
#include "quarn_syntax/int_ops.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

Type prim(PrimKind k) { return Type::prim(k); }
Type unit_type() { return prim(PrimKind::Unit); }

// Literal text keeps its digit separators, and the decimal reader wants bare digits, so `1_000` is
// turned into `1000` here. Both the literal case of `infer_inner` and `const_fold` go through it,
// so the two read the same number.
std::string strip_separators(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '_') out += c;
  return out;
}

// A subtype test rather than an equality test, so an operand narrower than the kind also counts;
// `first_kind` in `binary_type` asks it of both operands.
bool is_kind(Type t, Type k) { return is_subtype(t, k); }

}  // namespace

// One scope and one type environment are open from the start and stay at the bottom of their
// stacks. `scopes_.size() == 1` is how the rest of the checker recognises module scope, and
// `hoist_functions` reads `type_envs_.back()` without testing for an empty stack.
ExprChecker::ExprChecker(Former f) : former(std::move(f)) {
  scopes_.emplace_back();
  type_envs_.emplace_back();
}

// Gives a type parameter an identity tied to where it is written, so that two functions that both
// name a parameter `T` do not share an owner. A name in file 3 at offsets 10 to 11 gives
// `source:3:10:11`.
std::string ExprChecker::owner_of(diag::Span span) const {
  return "source:" + std::to_string(span.file.value) + ":" + std::to_string(span.lo) + ":" + std::to_string(span.hi);
}

// ---------------------------------------------------------------- typed logs

void ExprChecker::record_typed_node(TypedNodeKind kind, syntax::NodeId node, diag::Span span, Type t) {
  // The typed logs cost memory and serve the caller's later use, so the three recorders do nothing
  // unless `typed_` is set. No checking decision in these functions depends on them.
  if (typed_) typed_nodes.record(kind, node, span, t);
}

void ExprChecker::record_typed_declaration(diag::Span span, Type t, uint32_t declaration) {
  if (typed_) typed_nodes.record_declaration(span, t, declaration);
}

void ExprChecker::record_typed_local(std::string_view name, diag::Span span, Type t, uint32_t declaration) {
  if (typed_) typed_locals.push_back(TypedLocal{std::string(name), span, declaration, t});
}

ExprChecker::FunctionRecords ExprChecker::function_records(syntax::NodeId node) const {
  // A node past the end of the resolver's table gets default records instead of an out-of-range
  // read. A binding without a reference uses its own sentinel, which is translated to `kNoFact` so
  // that callers test for one value.
  if (node >= resolved_bindings.size()) return {};
  const resolve::NodeBinding& b = resolved_bindings[node];
  return FunctionRecords{b.declaration, b.reference == resolve::NodeBinding::kNoReference ? resolve::kNoFact
                                                                                           : uint32_t{b.reference}};
}

uint32_t ExprChecker::method_first_parameter(syntax::NodeId node, size_t index) const {
  // The declaration record of the node is an index into `resolved_functions`, and the parameter's
  // position is added to it. Both a missing record and a sum past the end of the table give
  // `kNoFact`.
  const uint32_t at = declared_by(node);
  return at == resolve::kNoFact || at + index >= resolved_functions.size() ? resolve::kNoFact
                                                                           : resolved_functions[at + index];
}

// ---------------------------------------------------------------- items

void ExprChecker::check_items(std::span<const syntax::Stmt> items) {
  names_.reserve(names_.size() + items.size());
  // The table has to exist before any item is checked: `infer_ident` asks it about names declared
  // further down, and `check_stmt` takes its presence as the sign that record defaults must wait.
  top_level_ = TopLevel::build(items, former.source, names_);
  hoist_functions(items);
  // Looks through an `export`, so that an exported constant joins the first pass with the plain
  // ones.
  auto is_const = [](const syntax::Stmt& s) {
    const syntax::Stmt* inner = &s;
    if (const auto* ex = s.kind.get_if<StmtKind::Export>()) inner = ex->value.get();
    return inner->kind.is<StmtKind::Const>();
  };
  // Constants go first, in source order, so a function or `let` written above a constant already
  // finds its type bound. The second loop then takes everything else, again in source order.
  for (const syntax::Stmt& s : items)
    if (is_const(s)) check_stmt(s);
  for (const syntax::Stmt& s : items)
    if (!is_const(s)) check_stmt(s);
  // The exchange empties the list before the walk, so the loop owns its records and nothing is
  // left queued for a later call.
  for (const syntax::RecordDecl* rec : std::exchange(deferred_records_, {})) check_record_defaults(*rec);
  // The table is moved out and the member cleared before the order check, which then gets it by
  // pointer. `top_level_` is therefore set exactly while items and record defaults are being
  // checked.
  TopLevel table = std::move(*top_level_);
  top_level_.reset();
  check_init_order(items, &table);
  // This has to come last: a body's demands are known once the body has been checked, and a call
  // may come before the body of the function it calls.
  settle_instantiations();
}

// Binds the signature of each function in the list before any statement of that list is checked,
// so calls may come before the declaration and functions may name each other. Bodies are left to
// `check_function`, which later fills in a result type that was not written.
void ExprChecker::hoist_functions(std::span<const syntax::Stmt> stmts) {
  for (const syntax::Stmt& s : stmts) {
    const syntax::Stmt* inner = &s;
    if (const auto* ex = s.kind.get_if<StmtKind::Export>()) inner = ex->value.get();
    const auto* fn = inner->kind.get_if<StmtKind::Function>();
    if (!fn) continue;
    const syntax::FunctionDecl& f = fn->value;
    // Only a generic function needs an environment of its own.
    const TypeEnv* outer = &type_envs_.back();
    // In the hoisted signature a type parameter is a variable numbered by its position: for
    // `function f<A, B>`, `A` is variable 0 and `B` is variable 1. Functions without type
    // parameters borrow the enclosing environment and save the copy.
    std::optional<TypeEnv> own;
    if (!f.type_params.empty()) {
      own.emplace(*outer);
      for (size_t i = 0; i < f.type_params.size(); ++i)
        own->put(text(f.type_params[i].span), Type::var(static_cast<uint32_t>(i)));
    }
    const TypeEnv& env = own ? *own : *outer;
    SmallVec<Type, 8> params;
    std::optional<Type> rest;
    FnMeta meta;
    meta.vars = static_cast<uint32_t>(f.type_params.size());
    if (!f.type_params.empty()) {
      // Reserves one demand entry per type parameter, in a row, before any call or body is seen.
      // Calls carry the slot through the metadata, and `check_function` ties the body's rigid
      // parameters to the same entries.
      meta.demand_slot = new_demand_slot(f.type_params.size());
    }
    meta.names.emplace();
    meta.names->reserve(f.params.size());
    meta.defaulted.reserve(f.params.size());
    for (size_t i = 0; i < f.type_params.size(); ++i) {
      meta.type_params.push_back(text(f.type_params[i].span));
      // An empty bound list is added even for a parameter without bounds, so `bounds[i]` and
      // `type_params[i]` keep describing the same parameter.
      meta.bounds.emplace_back();
      if (i < f.type_param_bounds.size())
        for (const syntax::Ident& b : f.type_param_bounds[i]) meta.bounds.back().push_back(text(b.span));
    }
    for (const syntax::Param& p : f.params) {
      Type t = former.form_param(f, p, env);
      // A variadic parameter sets the rest type and leaves the names, the default flags and the
      // required count alone. For `(a, b = 1, ...c)` the names are `a` and `b`, the flags are
      // false and true, one argument is required, and `c` supplies the rest type.
      if (p.variadic) {
        rest = t;
        continue;
      }
      params.push_back(t);
      meta.names->push_back(text(p.name.span));
      meta.defaulted.push_back(p.default_.has_value());
      if (!p.default_) ++meta.required;
    }
    std::string name = text(f.name.span);
    const uint32_t id = name_id(name);
    Type result = Type::unknown();
    // Without a written return type the result is unknown for now and the name is marked pending
    // in this scope. `check_function` infers the result from the body, writes it into the binding
    // and clears the mark.
    if (f.return_type)
      result = former.form(*f.return_type, env);
    else
      scopes_.back().pending.put(id, true);
    scopes_.back().fn_metas.put(id, std::move(meta));
    Type ty = Type::fn({params.data(), params.size()}, rest, result);
    // Must be worked out before `bind_decl`, since afterwards the innermost declaration of the
    // name would be the function itself. A nested function that hides an outer or top-level name
    // is held here, and `check_stmt` settles it on reaching the declaration.
    const bool hides = scopes_.size() > 1 && (innermost_of(id) != kNoDecl || (top_level_ && top_level_->find(name)));
    bind_decl(name, ty, false, f.name.span);
    if (hides) hold_hoisted(id);
    if (typed_) {
      // The log shows named parameters in place of the numbered variables. Their ids count down
      // from the largest value, so the first parameter gets the maximum and the second one less,
      // which keeps them distinct within the function.
      std::vector<Type> rigid;
      for (size_t i = 0; i < f.type_params.size(); ++i)
        rigid.push_back(Type::param(text(f.type_params[i].span), std::numeric_limits<uint32_t>::max() - static_cast<uint32_t>(i),
                                    owner_of(f.type_params[i].span)));
      // The name was just bound: its innermost declaration is the binding.
      if (innermost_of(id) != kNoDecl)
        record_typed_declaration(f.name.span, substitute(declared_[innermost_of(id)].binding.ty, rigid),
                                 function_records(inner->id).name);
    }
  }
}

// ---------------------------------------------------------------- functions

void ExprChecker::check_function(const syntax::FunctionDecl& f, FunctionRecords records) {
  // The guard stays in place until the function returns, so reads made by defaults and body alike
  // are noted as reads from a closure.
  CaptureGuard reads(*this, Capture::Closure);
  // A copy, because the function's own type parameters are put into it and must not become visible
  // to its neighbours.
  TypeEnv env = type_envs_.back();
  // The function's hoisted binding, in this scope, holds its demand slot.
  uint32_t demand_slot = kNoDemandSlot;
  // The metadata is looked up by name, so its number of type parameters is compared before its
  // slot is used. Without a match the slot stays `kNoDemandSlot`, no rigid parameter is tied to
  // it, and the body's demands do not reach callers.
  if (!f.type_params.empty())
    if (const FnMeta* meta = fn_meta_ref(former.text(f.name.span)); meta && meta->vars == f.type_params.size())
      demand_slot = meta->demand_slot;
  std::set<std::string, std::less<>> seen_params;
  SkolemMap rigid;
  BoundFrame frame;
  for (size_t i = 0; i < f.type_params.size(); ++i) {
    const syntax::Ident& tp = f.type_params[i];
    std::string name = text(tp.span);
    // A repeated name is reported, but the loop still gives it a rigid id and a position. Skipping
    // it would shift the later parameters away from their demand entries and variables.
    if (!seen_params.insert(name).second)
      former.error(codes::MALFORMED_TYPE, "type parameter `" + name + "` is declared twice", tp.span);
    // Inside the body a type parameter is rigid: a fixed, unknown type with a fresh id. If
    // `next_rigid_` is 7, `f<A, B>` gets ids 8 and 9, and `rigid` holds the pairs (8, 0) and (9,
    // 1), which lead back to the positions.
    Type r = Type::param(name, ++next_rigid_, owner_of(tp.span));
    if (demand_slot != kNoDemandSlot) own_rigid(next_rigid_, demand_slot, static_cast<uint32_t>(i));
    rigid.emplace_back(next_rigid_, static_cast<uint32_t>(rigid.size()));
    env.put(name, r);
    std::vector<std::string>& protocols = frame[next_rigid_];
    if (i < f.type_param_bounds.size())
      for (const syntax::Ident& b : f.type_param_bounds[i]) protocols.push_back(text(b.span));
  }
  bounds_.push_back(std::move(frame));
  // A second pass over the bounds, made for their errors. The unknown-protocol test runs on the
  // first mention, so a misspelt bound written twice gives one report of each kind.
  for (size_t i = 0; i < f.type_param_bounds.size(); ++i) {
    std::set<std::string, std::less<>> seen;
    for (const syntax::Ident& b : f.type_param_bounds[i]) {
      std::string name = text(b.span);
      if (!seen.insert(name).second)
        former.error(codes::DUPLICATE_PROTOCOL_BOUND,
                     "protocol bound `" + name + "` is repeated for the same type parameter", b.span);
      else if (!former.protocol(name))
        former.error(codes::MALFORMED_TYPE, "unknown protocol bound `" + name + "`", b.span);
    }
  }
  // From here to the matching pops, the scope, the type environment and the bounds frame belong to
  // this function. They are popped after the body, and a new early return between these points
  // would leave the stacks unbalanced.
  type_envs_.push_back(env);
  push_scope();
  // Declared in a record-field default, the function runs when it is
  // called, after the default: out of reach of private bindings.
  const uint32_t outer_default = std::exchange(default_depth_, 0);
  // Hoisting formed each annotation and reported its problems.
  BoundParams bound = check_params(f, 0, env, {}, records.first_parameter);
  std::vector<Type> params = std::move(bound.params);
  std::optional<Type> rest = bound.rest;
  std::optional<Type> declared;
  if (f.return_type) declared = former.form_again(*f.return_type, env);
  // Checking the body also yields what the signature may still lack: the collected return types,
  // and whether the body met recursion while its result was unsettled.
  BodyOutcome body = check_body(*f.body, declared, std::move(bound.names));
  default_depth_ = outer_default;
  pop_scope();
  type_envs_.pop_back();
  bounds_.pop_back();
  std::string name = text(f.name.span);
  Type result = declared.value_or(Type::unknown());
  if (!declared) {
    // The body speaks of rigid parameters, while the hoisted binding must stay generic, so each
    // rigid id goes back to its variable. With `A` as id 8 at position 0, a body returning
    // `Array<A>` gives a result of `Array` over variable 0.
    result = skolems_to_vars(returned_type(std::move(body.returns), f.name.span), rigid);
    if (body.recursive)
      former.error(codes::MALFORMED_TYPE, "`" + name + "` is (mutually) recursive: declare its return type (§7)",
                   f.name.span);
    if (uint32_t id = known_name_id(name); id != kNoDecl) {
      // Follows the shadowing chain from the innermost declaration outwards to the first one with
      // a function type, and replaces its result while keeping parameters and rest type. A later
      // variable of the same name is stepped over rather than overwritten.
      for (uint32_t d = innermost_of(id); d != kNoDecl; d = declared_[d].shadowed) {
        Type& bound = declared_[d].binding.ty;
        if (bound.kind() != Kind::Fn) continue;
        bound = Type::fn(bound.params(), bound.rest(), result);
        break;
      }
      // Takes away the pending mark set during hoisting, in the scope that holds the innermost
      // declaration, now that the result is known.
      if (innermost_of(id) != kNoDecl) scopes_[declared_[innermost_of(id)].scope].pending.erase(id);
    }
  }
  if (typed_) {
    std::vector<Type> shown;
    for (size_t i = 0; i < f.type_params.size(); ++i)
      shown.push_back(Type::param(text(f.type_params[i].span), std::numeric_limits<uint32_t>::max(),
                                  owner_of(f.type_params[i].span)));
    // The parameters were formed with the rigid environment, but an inferred result has been
    // turned back to variables. The substitution puts named parameters there, so no bare variable
    // number shows up in the log.
    Type whole = Type::fn(params, rest, result);
    record_typed_declaration(f.name.span, substitute(whole, shown), records.name);
  }
}

// The parameters of `f` from `first` on, in the function's scope: their
// annotations formed again silently, defaults checked, names bound (a
// variadic one as an array).
ExprChecker::BoundParams ExprChecker::check_params(const syntax::FunctionDecl& f, size_t first, const TypeEnv& env,
                                                   BoundParams out, uint32_t first_parameter) {
  out.params.reserve(out.params.size() + f.params.size());
  out.names.reserve(out.names.size() + f.params.size());
  // Starting at `first` lets a caller bind leading parameters its own way and hand them in through
  // `out`, to which the others are appended. `check_function` starts at 0 with an empty `out`.
  for (size_t i = first; i < f.params.size(); ++i) {
    const syntax::Param& p = f.params[i];
    if (p.variadic && i + 1 != f.params.size())
      former.error(codes::VARIADIC_POSITION, "a variadic parameter must be final", p.span);
    Type t = former.form_again(p.ty, env);
    // The default is checked before the parameter itself is bound, so the scope holds the earlier
    // parameters at this point and not this one or the later ones.
    if (p.default_) check_parameter_default(p, t, {f.params.data(), f.params.size()});
    if (p.variadic) {
      // The first variadic parameter decides the rest type; a further one, already reported above
      // for its position, does not replace it.
      if (!out.rest) out.rest = t;
    } else {
      out.params.push_back(t);
    }
    std::string name = text(p.name.span);
    out.names.push_back(former.text(p.name.span));
    // The signature keeps the element type and the body sees the collection: for `...xs: int` the
    // rest type is `int`, while `xs` is bound as `Array<int>`.
    Type bound = p.variadic ? Type::ctor(CtorKind::Array, {t}) : t;
    record_typed_local(name, p.name.span, bound,
                       first_parameter == resolve::kNoFact ? first_parameter : first_parameter + static_cast<uint32_t>(i));
    bind(name, bound);
  }
  return out;
}

// The body of a function or method, in the function's scope: checked
// against the declared result, or inferred when there is none. Without a
// declared result, the returned list holds every type the body can return.
ExprChecker::BodyOutcome ExprChecker::check_body(const syntax::Block& body, std::optional<Type> declared,
                                                 std::vector<std::string_view> params) {
  // The two stacks grow and shrink together, one entry per open body. `check_return` reads the top
  // of the first to learn whether a result was declared, and adds to the top of the second when it
  // was not.
  return_types_.push_back(declared);
  collected_returns_.emplace_back();
  // The loops around a nested function are set aside, so a `break` or `continue` in its body
  // cannot pick one of them as its target. They are put back once the body is done.
  std::vector<LoopFrame> saved_loops = std::move(loops_);
  loops_.clear();
  // The number is the depth the body's own scope will have: `check_block` pushes one more scope,
  // so with three open now the body runs at depth four.
  body_params_.emplace_back(scopes_.size() + 1, std::move(params));
  // The recursion and deferral flags describe the body being checked. Saving them first keeps a
  // nested function from marking the outer one as recursive, or from ending the outer one's
  // inference mode.
  bool saved_recursion = recursion_seen_;
  bool saved_deferred = deferred_inference_;
  recursion_seen_ = false;
  std::optional<Type> tail;
  if (!declared) {
    deferred_inference_ = true;
    Type t = check_block_bare(body, false);
    if (body.tail) tail = t;
  } else if (body.tail) {
    // A tail is checked directly against the declared result, so a mismatch is reported at the
    // expression. Without a tail, the other branch checks the statements and then asks whether
    // falling off the end can satisfy the declaration.
    check_block_with(body, declared);
  } else {
    check_block_bare(body, false);
    check_statement_end(body, *declared);
  }
  body_params_.pop_back();
  deferred_inference_ = saved_deferred;
  BodyOutcome out;
  out.recursive = recursion_seen_;
  recursion_seen_ = saved_recursion;
  loops_ = std::move(saved_loops);
  out.returns = std::move(collected_returns_.back());
  collected_returns_.pop_back();
  // The depth is read before the pop, so it still counts this body and names the level whose early
  // exits are settled below.
  const size_t depth = return_types_.size();
  return_types_.pop_back();
  if (!declared) {
    if (tail) {
      out.returns.push_back(*tail);
    } else {
      // A body without a tail can also finish by running off its end, which gives `()`. That type
      // is left out when the last statement is a `return`: a body of just `return 1` collects the
      // literal alone, while one ending in a `let` adds `()`.
      bool ends_in_return = !body.stmts.empty() && body.stmts.back().kind.is<StmtKind::Return>();
      if (!ends_in_return) out.returns.push_back(unit_type());
    }
    // Runs after the tail or `()` has been added, so it works with the full list of types the body
    // can return.
    settle_try_exits(depth, out.returns, "function");
  }
  return out;
}

void ExprChecker::check_statement_end(const syntax::Block& body, Type declared) {
  // Nothing is reported when `()` fits the declared type or when that type has unknown parts. The
  // next test also lets through a body whose last statement does not finish normally, as no value
  // is needed then.
  if (declared.has_unknown() || is_subtype(unit_type(), declared)) return;
  if (!body.stmts.empty() && statement_diverges(body.stmts.back())) return;
  const std::string want = display(declared);
  former.error(codes::TYPE,
               "expected `" + want + "`, found `()`: the body " +
                   (body.stmts.empty() ? "is empty" : "ends in a statement, so it gives `()`") +
                   "; end it with a value of type `" + want + "`",
               body.stmts.empty() ? body.span : body.stmts.back().span);
}

// The result of a body without a declared one: `?` when a return stays
// unknown, `()` when nothing is returned, else the join of the returns.
Type ExprChecker::returned_type(std::vector<Type> returns, diag::Span name) {
  // One unknown return is enough to give up on the join, which would otherwise compare it with the
  // known ones and report a misleading mismatch.
  if (std::any_of(returns.begin(), returns.end(), [](Type t) { return t.contains_true_unknown(); }))
    return Type::unknown();
  if (returns.empty()) return unit_type();
  return join_branches(former, std::move(returns), std::nullopt, true, name);
}

// ---------------------------------------------------------------- blocks

Type ExprChecker::check_block_bare(const syntax::Block& b, bool value_wanted) {
  return check_block(b, value_wanted, std::nullopt);
}

Type ExprChecker::check_block_with(const syntax::Block& b, std::optional<Type> expected) {
  return check_block(b, false, expected);
}

// With an expected type the tail is checked against it; otherwise it is
// inferred, its value wanted as the caller says. A lambda's body gives the
// expected result of the lambda (`lambda_result`) on to a lambda its tail
// makes.
Type ExprChecker::check_block(const syntax::Block& b, bool value_wanted, std::optional<Type> expected,
                              std::optional<Type> lambda_result) {
  push_scope();
  // The order matters. Aliases are collected and validated before functions are hoisted, since a
  // signature may name an alias of the same block, and hoisting comes before the statements so
  // they can call functions declared below them.
  former.push_alias_frame();
  std::span<const syntax::Stmt> stmts{b.stmts.data(), b.stmts.size()};
  former.collect_frame(stmts);
  former.validate_aliases_in(type_envs_.back());
  hoist_functions(stmts);
  for (const syntax::Stmt& s : stmts) check_stmt(s);
  // Called without the top-level table, which belongs to the module's items, and while the block's
  // scope is still open.
  check_init_order(stmts);
  Type result = unit_type();
  if (b.tail && expected) {
    result = check_expr(**b.tail, *expected);
  } else if (b.tail && lambda_result) {
    result = nested_lambda_type(**b.tail, lambda_result);
  } else if (b.tail) {
    // The flag is set right before `infer_inner`, which reads and clears it on entry. Any
    // inference placed between the two lines would take the flag meant for the tail.
    value_wanted_ = value_wanted;
    result = infer_inner(**b.tail);
    record_typed_node(TypedNodeKind::Expression, (*b.tail)->id, (*b.tail)->span, result);
  }
  // The frames are closed after the tail has been checked, because the tail may use the block's
  // own bindings and aliases.
  former.pop_alias_frame();
  pop_scope();
  return result;
}

// ---------------------------------------------------------------- statements

void ExprChecker::check_stmt(const syntax::Stmt& s) {
  // With one scope open the statement is a module item. `top_only` uses this to refuse nested
  // declarations, and its false result tells the caller to skip further checks on them.
  bool module_scope = scopes_.size() == 1;
  auto top_only = [&](std::string_view what, const syntax::Ident& name) {
    if (module_scope) return true;
    former.error(codes::MALFORMED_TYPE, std::string(what) + " declarations are module-top-level only", name.span);
    return false;
  };
  switch (s.kind.tag()) {
    case StmtKind::Tag::Import:
    case StmtKind::Tag::TypeAlias: return;
    case StmtKind::Tag::Export: {
      const syntax::Stmt& inner = *s.kind.get<StmtKind::Export>().value;
      if (const auto* fn = inner.kind.get_if<StmtKind::Function>()) {
        // An exported function may be called from modules that cannot see a protocol declared
        // here, so its bounds are limited to these four names. The violation is reported and the
        // function is still checked in full.
        static constexpr std::string_view kExportable[] = {"Eq", "Order", "Show", "JSON"};
        for (const auto& bounds : fn->value.type_param_bounds)
          for (const syntax::Ident& b : bounds) {
            std::string name = text(b.span);
            if (std::find(std::begin(kExportable), std::end(kExportable), name) == std::end(kExportable))
              former.error(codes::NON_EXPORTABLE_PROTOCOL_BOUND,
                           "exported functions cannot expose module-local protocol bound `" + name + "`", b.span);
          }
        check_function(fn->value, function_records(inner.id));
        return;
      }
      if (inner.kind.is<StmtKind::Impl>()) return;
      check_stmt(inner);
      return;
    }
    case StmtKind::Tag::Function:
      // The counterpart of `hold_hoisted`: once the declaration itself is reached, a nested
      // function that hid an outer name is no longer held. Module items need no such step, as
      // hoisting holds names in nested scopes alone.
      if (!module_scope) settle_hoisted(s.kind.get<StmtKind::Function>().value);
      check_function(s.kind.get<StmtKind::Function>().value, function_records(s.id));
      return;
    case StmtKind::Tag::Enum: {
      const syntax::EnumDecl& en = s.kind.get<StmtKind::Enum>().value;
      if (!top_only("enum", en.name)) return;
      const EnumInfo* info = former.enum_info(text(en.name.span));
      for (const syntax::EnumVariant& v : en.variants) {
        std::string name = text(v.name.span);
        size_t n = v.payload ? v.payload->size() : 0;
        // For versions up to v5.3 a variant with two or more payload types is reported, and the
        // union test below is skipped for it, so one variant does not give both errors.
        if (former.version <= syntax::LangVersion::V5_3 && n >= 2) {
          former.error(codes::MALFORMED_TYPE,
                       "enum variant `" + name + "` has " + std::to_string(n) +
                           " payload types — multi-payload tuple variants need v5.4 (a variant carries at most one "
                           "payload type before v5.4)",
                       v.span);
          continue;
        }
        if (!info) continue;
        // The parsed variant is matched by name with its formed counterpart, whose payload types
        // have been worked out. The test looks at the direct members of a union payload, and the
        // search stops at the first variant with that name.
        for (const EnumVariantInfo& formed : info->variants) {
          if (formed.name != name) continue;
          for (Type payload : formed.payload) {
            if (payload.kind() != Kind::Union) continue;
            auto members = payload.members();
            if (std::any_of(members.begin(), members.end(), [](Type m) { return m.kind() == Kind::EnumInst; }))
              former.error(codes::MALFORMED_TYPE,
                           "enum variant `" + name + "` has a payload `" + display(payload) +
                               "` that is a union containing an enum — enum-in-union payloads are a later slice",
                           v.span);
          }
          break;
        }
      }
      return;
    }
    case StmtKind::Tag::Record: {
      const syntax::RecordDecl& rec = s.kind.get<StmtKind::Record>().value;
      if (!top_only("record", rec.name)) return;
      // A default runs when a construction leaves its field out, so it may
      // read any of the module's bindings: it is checked once every item
      // has been, when the bindings declared after the record have types.
      if (top_level_) {
        deferred_records_.push_back(&rec);
        return;
      }
      check_record_defaults(rec);
      return;
    }
    case StmtKind::Tag::Newtype: top_only("newtype", s.kind.get<StmtKind::Newtype>().value.name); return;
    case StmtKind::Tag::Protocol:
      top_only("protocol", s.kind.get<StmtKind::Protocol>().value.name);
      return;
    case StmtKind::Tag::Impl:
      if (top_only("impl", s.kind.get<StmtKind::Impl>().value.name)) check_impl(s.kind.get<StmtKind::Impl>().value, s.id);
      return;
    case StmtKind::Tag::Let: check_let(s.kind.get<StmtKind::Let>()); return;
    case StmtKind::Tag::Const: check_const(s.kind.get<StmtKind::Const>(), s.id); return;
    case StmtKind::Tag::Assign: check_assign(s.kind.get<StmtKind::Assign>(), s.span); return;
    case StmtKind::Tag::Return: check_return(s.kind.get<StmtKind::Return>().value, s.span); return;
    case StmtKind::Tag::Defer: {
      CaptureGuard reads(*this, Capture::Deferred);
      check_defer(s.kind.get<StmtKind::Defer>().value);
      return;
    }
    case StmtKind::Tag::Using: {
      const auto& u = s.kind.get<StmtKind::Using>();
      Type t = infer(u.value);
      Type file = Type::leaf(Kind::File);
      expect(t, file, u.value.span);
      // The scope opens after the value has been inferred, so the name is not visible in its own
      // initialiser. It is bound as a file even when the value was of another type, which spares
      // the body follow-on errors.
      push_scope();
      std::string name = text(u.name.span);
      record_typed_local(name, u.name.span, file, declared_by(s.id));
      bind_decl(name, file, false, u.name.span);
      check_binder_body(*u.body);
      pop_scope();
      return;
    }
    case StmtKind::Tag::While: {
      const auto& w = s.kind.get<StmtKind::While>();
      Type c = infer(w.cond);
      expect(c, prim(PrimKind::Bool), w.cond.span);
      // The loop frame is pushed after the condition has been checked, so it covers the body and
      // not the condition.
      loops_.emplace_back();
      check_block_bare(*w.body, false);
      loops_.pop_back();
      return;
    }
    case StmtKind::Tag::Break: {
      const auto& b = s.kind.get<StmtKind::Break>();
      check_break(b.label, b.value, s.span);
      return;
    }
    case StmtKind::Tag::Continue: check_loop_jump("continue", s.kind.get<StmtKind::Continue>().label, s.span); return;
    case StmtKind::Tag::Expr: {
      const syntax::Expr& e = s.kind.get<StmtKind::Expr>().value;
      if (const auto* f = e.kind.get_if<ExprKind::For>()) {
        // A `for` used as a statement has its value thrown away. The direct call passes `true` to
        // say so; going through `infer` would reach the value-producing case, which passes
        // `false`.
        value_wanted_ = false;
        record_typed_node(TypedNodeKind::Expression, e.id, e.span, check_for(*f, true));
        return;
      }
      infer(e);
      return;
    }
  }
}

void ExprChecker::check_record_defaults(const syntax::RecordDecl& rec) {
  for (const syntax::RecordFieldDecl& field : rec.fields) {
    Type t = former.form_again(field.ty, type_envs_.back());
    if (field.default_) {
      // A counter rather than a flag, so nested defaults stay counted until the outermost one
      // ends. `check_function` sets it to zero for its own body and restores it afterwards.
      ++default_depth_;
      check_expr(*field.default_, t);
      --default_depth_;
    }
  }
}

void ExprChecker::check_loop_jump(std::string_view keyword, const std::optional<syntax::Ident>& label,
                                  diag::Span span) {
  if (std::optional<size_t> target = resolve_loop_target(label, span, keyword))
    exit_leaves_construct(Exit::Continue, target, span);
}

void ExprChecker::check_let(const StmtKind::Let& let) {
  const syntax::Pattern& pat = let.pattern;
  const auto* binding = pat.kind.get_if<syntax::PatternKind::Binding>();
  const auto* typed = pat.kind.get_if<syntax::PatternKind::Typed>();
  // The type may be written on the statement or inside a typed pattern, and the one on the
  // statement wins. From here on both spellings take the same path.
  const syntax::Type* annotation = let.ty ? &*let.ty : typed ? &typed->ty : nullptr;
  const bool simple = binding || typed;
  const size_t diagnostics_before = former.diagnostics.size();
  const auto env_end = static_cast<uint32_t>(declared_.size());
  // While the value is being checked, the name is listed as being declared but is not yet bound.
  // For `let x = x + 1` with no outer `x`, this lets the unbound-name report explain the mistake.
  if (simple)
    declaring_.push_back({(binding ? binding->value : typed->name).span, let.value.kind.is<ExprKind::Lambda>()});
  Type ty;
  if (!annotation) {
    value_wanted_ = true;
    // `let f = id` keeps `id` generic under the name `f`.
    const syntax::Expr* saved_alias = std::exchange(generic_alias_, &aliased_value(let.value));
    Type t = infer_inner(let.value);
    generic_alias_ = saved_alias;
    record_typed_node(TypedNodeKind::Expression, let.value.id, let.value.span, t);
    value_wanted_ = false;
    // The variable gets the widened type, so `let x = 1` is an `int` and not the literal type `1`.
    // Without this, `let mut x = 1` could not later be assigned 2.
    ty = t.widen();
  } else {
    ty = former.form(*annotation, type_envs_.back());
    check_expr(let.value, ty);
  }
  if (simple) declaring_.pop_back();
  record_typed_node(TypedNodeKind::Pattern, pat.id, pat.span, ty);
  if (!binding && !typed) {
    // A destructuring pattern binds its names here and returns, since there is no single name for
    // the steps below. The returned coverage tells whether some value of the type would fail to
    // match, which a `let` has no branch for.
    Coverage covered = bind_match_pattern_at(pat, ty);
    if (pattern_refutable(pat, ty, covered, false))
      former.error(codes::REFUTABLE_LET_PATTERN,
                   "refutable pattern in `let`: it does not match every value of the type — use `if let` to handle "
                   "the non-matching case",
                   pat.span);
    return;
  }
  const syntax::Ident& id = binding ? binding->value : typed->name;
  std::string name = text(id.span);
  // Runs before the new name is bound, so a value that mentions an outer binding of the same name
  // is still looked up there.
  propagate_fn_meta(let.value, name, ty);
  record_typed_local(name, id.span, ty, declared_by(pat.id));
  bind_decl(name, ty, let.mutable_, id.span);
  // Limited to plain, immutable names without an annotation. The two counts taken before the value
  // was checked let the callee tell which declarations and diagnostics are older than this `let`.
  if (binding && !annotation && !let.mutable_) note_let_lambda(let.value, env_end, diagnostics_before, name_id(name));
}

void ExprChecker::check_const(const StmtKind::Const& c, syntax::NodeId node) {
  Type ty;
  if (c.ty) {
    ty = former.form(*c.ty, type_envs_.back());
    check_expr(c.value, ty);
  } else {
    // Not widened, unlike in `check_let`: a constant cannot be assigned, so `const N = 3` may keep
    // the literal type `3`.
    ty = infer(c.value);
  }
  // A constant may name earlier constants, but not call or build anything:
  // the engines refuse such initializers, so the checker does too.
  check_function_default_const_expr(c.value);
  if (scopes_.size() == 1) check_module_const_names(c.value);
  std::string name = text(c.name.span);
  propagate_fn_meta(c.value, name, ty);
  record_typed_local(name, c.name.span, ty, declared_by(node));
  bind_decl(name, ty, false, c.name.span);
  // Marks the declaration just made, which is the innermost one of its name. `check_assign` reads
  // the mark to give the `const` message in place of the `let mut` one.
  declared_[innermost_of(name_id(name))].binding.constant = true;
}

void ExprChecker::check_assign(const StmtKind::Assign& a, diag::Span span) {
  // Walks to the variable the write goes through: for `a.b[0].c` the root is `a`. Member, index
  // and parenthesis steps are followed; anything else, such as `?.` or a call, ends the walk.
  const syntax::Expr* root = &a.target;
  for (;;) {
    if (const auto* m = root->kind.get_if<ExprKind::Member>()) root = m->object.get();
    else if (const auto* ix = root->kind.get_if<ExprKind::Index>()) root = ix->object.get();
    else if (const auto* p = root->kind.get_if<ExprKind::Paren>()) root = p->value.get();
    else break;
  }
  if (root->kind.is<ExprKind::OptionalAccess>())
    former.error(codes::TYPE, "cannot assign through optional access `?.` (§4)", a.target.span);
  if (root->kind.is<ExprKind::Ident>()) {
    std::string name = text(root->span);
    const Binding* b = binding_of(name);
    // A constant's type is its value's, so checking the new value against
    // it would only add a second report of the same mistake.
    if (b && b->constant) {
      former.error(codes::IMMUTABLE,
                   "`" + name + "` is a `const`, and a `const` cannot be assigned: to change it, declare `let mut " +
                       name + "` in place of `const " + name + "`",
                   root->span);
      // The value is still inferred for errors of its own and for the typed log, but it is not
      // compared with the constant's type.
      infer(a.value);
      return;
    }
    // The test is on the root, so `p.x = 1` needs `p` to be declared with `let mut` just as `p =
    // q` does. Checking goes on afterwards, and a bad value is reported as well.
    if (b && !b->mutable_)
      former.error(codes::IMMUTABLE, "`" + name + "` is immutable; declare it with `let mut`", root->span);
  }
  // The previous target is kept and restored, because inferring this target can reach another
  // assignment, for example in a block used as an index.
  const syntax::Expr* outer_target = std::exchange(assign_target_, &a.target);
  assign_alternatives_.clear();
  Type t = infer_assign_target(a);
  assign_target_ = outer_target;
  // The list is taken into a local before the value is checked, since an assignment nested in the
  // value uses the same member. The clear after the move puts the member into a known empty state.
  std::vector<Type> alternatives = std::move(assign_alternatives_);
  assign_alternatives_.clear();
  // Written into a union, the value must fit each alternative's slot.
  auto fits_every_alternative = [&](Type v) {
    for (Type slot : alternatives) expect(v, slot, a.value.span);
  };
  using Op = syntax::AssignOp;
  switch (a.op) {
    case Op::Assign:
      fits_every_alternative(check_expr(a.value, t));
      // Applies when the whole target is a plain name of function type: `f = g` qualifies, while
      // `r.f = g` does not, because its root is not the target itself.
      if (t.is(Kind::Fn) && root == &a.target && root->kind.is<ExprKind::Ident>())
        reassign_callable(text(root->span), a.value);
      return;
    case Op::Coalesce: {
      // The new value is checked against the target's full type, not its unwrapped one, since it
      // is stored in the target as it is. A target with unknown parts is let through, and the
      // value is inferred for its own errors.
      if (unwrap_optional(t)) fits_every_alternative(check_expr(a.value, t));
      else if (t.has_unknown()) infer(a.value);
      else {
        former.error(codes::TYPE, "`?\?=` needs an Option or nullable target, found `" + display(t) + "`", a.target.span);
        infer(a.value);
      }
      return;
    }
    default: break;
  }
  // A compound assignment is judged as the matching binary operation. Plain and coalescing
  // assignment returned above, so what is left after the four named operators is the remainder.
  syntax::BinaryOp op = a.op == Op::Add   ? syntax::BinaryOp::Add
                        : a.op == Op::Sub ? syntax::BinaryOp::Sub
                        : a.op == Op::Mul ? syntax::BinaryOp::Mul
                        : a.op == Op::Div ? syntax::BinaryOp::Div
                                          : syntax::BinaryOp::Rem;
  Type v = infer(a.value).widen();
  // Unknown parts are judged by their known shape in `binary_type`; a value
  // whose parts wait for inference (`Err("e")` in a branch) has its known
  // shape now, and nothing solved later makes that shape fit.
  if (t.has_var()) return;
  if (v.has_var()) v = unknown_for_vars(v);
  // The result goes back into the target, so it must fit the target's own
  // type (`d += "b"` on a `"a"` is refused as `d = d + "b"` is) and, written
  // into a union, each alternative's slot.
  Type r = binary_type(op, t.widen(), v, span);
  // An unknown result means that the operation was already reported or cannot be judged yet, so it
  // is not compared with the target.
  if (r.has_unknown()) return;
  if (!is_subtype(r, t)) {
    expect(r, t, span);
    return;
  }
  for (Type slot : alternatives) expect(r, slot, span);
}

void ExprChecker::check_return(const std::optional<syntax::Expr>& value, diag::Span span) {
  // A stray `return` has no entry on the return stacks, so the function stops before touching
  // them. The value is inferred anyway to report its own errors.
  if (return_types_.empty()) {
    former.error(codes::TYPE, "`return` outside a function", span);
    if (value) infer(*value);
    return;
  }
  exit_leaves_construct(Exit::Return, std::nullopt, span);
  if (const std::optional<Type>& declared = return_types_.back()) {
    if (value)
      check_expr(*value, *declared);
    else
      expect(unit_type(), *declared, span);
    return;
  }
  // With no declared result the type is only collected; `returned_type` joins the whole list once
  // the body is finished. A bare `return` counts as `()`.
  collected_returns_.back().push_back(value ? infer(*value) : unit_type());
}

// ---------------------------------------------------------------- expressions

void ExprChecker::expect(Type actual, Type expected, diag::Span span) {
  if (is_subtype(actual, expected)) return;
  // Inference variables of the expected type are settled, and their misfits
  // reported, where they are solved. Against a closed type nothing solves
  // the actual one's later (`[[]]` in a lambda's body): what is known around
  // them must fit now, as a type with unknown parts (an empty literal's
  // element, `None`'s payload, an unannotated lambda's parameters) must.
  if (expected.has_var()) return;
  if (actual.has_var()) actual = unknown_for_vars(actual);
  if (may_be_subtype(actual, expected)) return;
  Type shown = actual;
  // Where a plain type was expected, naming the literal's own type is more useful than its value,
  // so a `1` given for a `string` is described as an `int`. `null` is left as it is.
  if (expected.kind() == Kind::Prim && actual.kind() == Kind::Literal && !actual.is_lit(LitKind::Null))
    shown = actual.widen();
  former.error(codes::TYPE,
               "expected `" + display(expected) + "`, found " + shown_in_message(shown) +
                   unfixed_generic_note(expected, expected.is(Kind::Fn) ? shown : expected),
               span);
}

void ExprChecker::expect_open(Type actual, Type open, diag::Span span) {
  // Used where the expected type still has variables to solve, the case `expect` leaves alone.
  // Nothing is reported while either side has a true unknown.
  if (actual.contains_true_unknown() || open.contains_true_unknown() || fits_open_type(actual, open)) return;
  // The open parts read as "…": what a message could name there is not
  // fixed yet.
  const Type unfixed = Type::named("…", {});
  // Parts without variables are kept whole and each variable is replaced by the "…" name, so an
  // array whose element type is unsolved reads as `Array<…>`.
  Type shown = rebuild(
      open, WalkRules{}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> { return n.is(Kind::Var) ? std::optional<Type>(unfixed) : std::nullopt; });
  former.error(codes::TYPE, "expected `" + display(shown) + "`, found " + shown_in_message(actual), span);
}

Type ExprChecker::infer(const syntax::Expr& e) {
  // `infer` is `infer_inner` plus an entry in the typed log. A caller of `infer_inner` has to
  // record the node itself, as `check_block` and `check_let` do.
  Type t = infer_inner(e);
  record_typed_node(TypedNodeKind::Expression, e.id, e.span, t);
  return t;
}

Type ExprChecker::check_expr(const syntax::Expr& e, Type expected) {
  Type t;
  // Forms that can pass the expected type down to their parts are handled one by one, so an error
  // lands on the element or field at fault. Parentheses pass it through, and both the outer and
  // the inner node are logged.
  if (const auto* p = e.kind.get_if<ExprKind::Paren>()) {
    t = check_expr(*p->value, expected);
  } else if (const auto* c = e.kind.get_if<ExprKind::Comprehension>()) {
    bool wanted = std::exchange(value_wanted_, false);
    t = check_comprehension(*c, expected, wanted, e.span);
    expect(t, expected, e.span);
  } else if (const auto* a = e.kind.get_if<ExprKind::Array>(); a && !a->value.empty()) {
    t = check_array({a->value.data(), a->value.size()}, expected, e);
  } else if (const auto* r = e.kind.get_if<ExprKind::RecordLiteral>()) {
    t = check_record_literal({r->fields.data(), r->fields.size()}, expected, e);
  } else if (const auto* l = e.kind.get_if<ExprKind::Lambda>()) {
    t = check_lambda(*l, expected, e);
  } else if (e.kind.is<ExprKind::Loop>()) {
    // A loop checked against a type is inferred first, then compared.
    t = infer_inner(e);
    expect(t, expected, e.span);
  } else if (e.kind.is<ExprKind::For>() && !expected.is_ctor(CtorKind::Array)) {
    // A `for` in value position, most often the last expression of a body
    // declared `-> ()`, collects its body's values; the bare mismatch would
    // not say why there is an array at all.
    t = infer_inner(e, expected);
    // Types with unknown parts are let through here, as the mismatch may come from something
    // already reported or not yet solved.
    if (!t.has_unknown() && !expected.has_unknown() && !is_subtype(t, expected))
      former.error(codes::TYPE,
                   "expected `" + display(expected) + "`, found `" + display(t) +
                       "`: a `for` whose value is used (as the last expression of a block is) makes an array of "
                       "its body's values; to discard them, write `()` after the loop",
                   e.span);
  } else {
    // The general case: the expected type is a hint for inference, and the result is then compared
    // with it. An empty array literal also comes this way, because it has no elements to check.
    t = infer_inner(e, expected);
    expect(t, expected, e.span);
  }
  record_typed_node(TypedNodeKind::Expression, e.id, e.span, t);
  return t;
}

Type ExprChecker::infer_inner(const syntax::Expr& e, std::optional<Type> expected) {
  // The flag is taken and cleared at once, so that operands and other parts do not inherit a wish
  // meant for this expression. The cases that hand it on, such as parentheses and blocks, do so
  // explicitly.
  bool wanted = value_wanted_;
  value_wanted_ = false;
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int: {
      std::string digits = strip_separators(former.text(e.span));
      // The value must fit a signed 64-bit integer: `9223372036854775807` gives a literal type,
      // while one more is reported as out of range and becomes unknown.
      if (auto v = read_decimal_i64(digits)) return Type::lit_int(*v);
      former.error(codes::MALFORMED_TYPE, "integer literal `" + digits + "` is out of range", e.span);
      return Type::unknown();
    }
    case ExprKind::Tag::Float: return Type::lit_float(former.text(e.span));
    case ExprKind::Tag::Duration: return Type::unknown();
    case ExprKind::Tag::Bool: return Type::lit_bool(e.kind.get<ExprKind::Bool>().value);
    case ExprKind::Tag::Null: return Type::lit_null();
    case ExprKind::Tag::Unit: return unit_type();
    case ExprKind::Tag::String: return infer_string(e.kind.get<ExprKind::String>().value);
    case ExprKind::Tag::Ident: return infer_ident(e, expected, wanted);
    case ExprKind::Tag::Placeholder:
      // `placeholder_` holds a type while a pipeline stage is being checked; without one there is
      // nothing `_` could stand for.
      if (placeholder_) return *placeholder_;
      former.error(codes::TYPE, "a placeholder `_` is valid only inside a pipeline stage (§11)", e.span);
      return Type::unknown();
    case ExprKind::Tag::Paren: {
      value_wanted_ = wanted;
      return infer(*e.kind.get<ExprKind::Paren>().value);
    }
    case ExprKind::Tag::Block: return check_block_bare(*e.kind.get<ExprKind::Block>().value, wanted);
    case ExprKind::Tag::Unary: return infer_unary(e.kind.get<ExprKind::Unary>(), e);
    case ExprKind::Tag::Binary: return infer_binary(e.kind.get<ExprKind::Binary>(), e);
    case ExprKind::Tag::For: return check_for(e.kind.get<ExprKind::For>(), false);
    case ExprKind::Tag::Comprehension:
      return check_comprehension(e.kind.get<ExprKind::Comprehension>(), std::nullopt, wanted, e.span);
    case ExprKind::Tag::Call: return infer_call(e.kind.get<ExprKind::Call>(), e, expected, wanted);
    case ExprKind::Tag::Array: {
      const auto& elems = e.kind.get<ExprKind::Array>().value;
      return infer_array({elems.data(), elems.size()}, expected, wanted, e.span);
    }
    case ExprKind::Tag::SetLiteral: {
      const auto& elems = e.kind.get<ExprKind::SetLiteral>().value;
      return infer_set({elems.data(), elems.size()}, expected, wanted, e.span);
    }
    case ExprKind::Tag::MapLiteral: {
      const auto& entries = e.kind.get<ExprKind::MapLiteral>().value;
      return infer_map({entries.data(), entries.size()}, expected, wanted, e.span);
    }
    case ExprKind::Tag::RecordLiteral: {
      const auto& fields = e.kind.get<ExprKind::RecordLiteral>().fields;
      // No expected type is passed, because a record literal checked against a type is taken by
      // `check_expr` before it gets here.
      return record_literal_type({fields.data(), fields.size()}, std::nullopt);
    }
    case ExprKind::Tag::RecordUpdate: return infer_record_update(e.kind.get<ExprKind::RecordUpdate>(), e, expected);
    case ExprKind::Tag::If: return infer_if(e.kind.get<ExprKind::If>(), e, expected, wanted);
    case ExprKind::Tag::Match: return check_match(e.kind.get<ExprKind::Match>(), expected, e.span, wanted);
    case ExprKind::Tag::Loop: return infer_loop(e.kind.get<ExprKind::Loop>(), e, expected, wanted);
    case ExprKind::Tag::Concurrent: return infer_concurrent(e.kind.get<ExprKind::Concurrent>(), expected);
    case ExprKind::Tag::Try: return infer_try(*e.kind.get<ExprKind::Try>().value, e);
    case ExprKind::Tag::Range: return infer_range(e.kind.get<ExprKind::Range>());
    case ExprKind::Tag::Lambda: return lambda_type(e.kind.get<ExprKind::Lambda>(), {}, e.id);
    case ExprKind::Tag::Compose: return infer_compose(e.kind.get<ExprKind::Compose>(), expected);
    case ExprKind::Tag::Member: return infer_member(e.kind.get<ExprKind::Member>(), e, expected);
    case ExprKind::Tag::Index: return infer_index(e.kind.get<ExprKind::Index>(), e);
    case ExprKind::Tag::OptionalAccess: return infer_optional_access(e.kind.get<ExprKind::OptionalAccess>(), e);
    case ExprKind::Tag::Pipe: return infer_pipe(e.kind.get<ExprKind::Pipe>(), e, expected);
  }
  return Type::unknown();
}

Type ExprChecker::infer_string(const syntax::StringLit& s) {
  std::string collected;
  bool interpolated = false;
  for (const syntax::StringPart& part : s.parts) {
    if (const auto* t = part.get_if<syntax::StringPart::Text>()) {
      collected += former.text(t->value);
      continue;
    }
    const syntax::Expr& inner = part.get<syntax::StringPart::Interpolation>().value;
    interpolated = true;
    // Each interpolated expression is checked in its own right. A type that holds a byte buffer,
    // even deep inside, is refused at that expression.
    Type t = infer(inner);
    if (contains_byte_buffer_in(t, former.decl_tables()))
      former.error(codes::TYPE, "`ByteBuffer` values cannot be interpolated; snapshot to `Bytes` and encode explicitly",
                   inner.span);
  }
  // The tag is tested first, so a tagged string is a template with or without interpolation.
  // Otherwise any interpolation gives `string`, since the text is not known here, and plain text
  // such as `"ab"` keeps the literal type `"ab"`.
  if (s.tag) return Type::leaf(Kind::Template);
  if (interpolated) return prim(PrimKind::String);
  return Type::lit_string(collected);
}

Type ExprChecker::infer_ident(const syntax::Expr& e, std::optional<Type> expected, bool value_wanted) {
  std::string name = text(e.span);
  // Declared bindings are tried first, so they can hide built-in constants, constructors and
  // functions, which follow in that order. Namespaces and names declared further down give an
  // unknown type without a report, and whatever is left is unbound.
  const Declared* d = innermost(name);
  note_read(name, d);
  if (d) {
    const Type& t = d->binding.ty;
    // Variables in the type mean that the name is generic. It is then instantiated, with the help
    // of the expected type, and the type as declared is the fallback.
    if (t.has_var())
      if (std::optional<Type> g = generic_name_value(e, t, expected)) return *g;
    return t;
  }
  if (const Scheme* c = constant(name)) return instantiate_value(*c, expected, e.span, value_wanted);
  if (constructor_value(name, e.span)) return Type::unknown();
  if (const Scheme* f = free_function(name)) {
    if (f->vars != 0)
      return generic_name_value(e, Type::fn(f->params, f->rest, f->ret), expected).value_or(Type::unknown());
    return Type::fn(f->params, f->rest, f->ret);
  }
  if (namespaces.count(name)) return Type::unknown();
  // The name is declared later in the module, so it is not unbound. Whether it is read too early
  // is a matter for the initialisation order check at the end of `check_items`.
  if (top_level_ && top_level_->is_forward_runtime_name(name)) return Type::unknown();
  report_unbound_name(name, e.span);
  return Type::unknown();
}

// Out of line, as the other reports: the name's own frame stays small.
[[gnu::noinline]] void ExprChecker::report_unbound_name(const std::string& name, diag::Span span) {
  std::string message = own_let_message(name);
  if (message.empty()) {
    message = "`" + name + "` is not bound" + diag::did_you_mean_text(names_in_scope().closest(name));
  }
  former.error(codes::UNBOUND, std::move(message), span);
}

// Searches from the newest entry back, so among nested `let` values that declare the same name the
// innermost one is found.
const ExprChecker::Declaring* ExprChecker::declaring(std::string_view name) const {
  for (size_t i = declaring_.size(); i-- > 0;)
    if (former.text(declaring_[i].name) == name) return &declaring_[i];
  return nullptr;
}

std::string ExprChecker::own_let_message(std::string_view name) const {
  const Declaring* d = declaring(name);
  if (!d) return {};
  const std::string n(name);
  return "`" + n + "` is used in the value of its own `let`, which binds the name only once that value is made; " +
         (d->lambda ? "for a function that calls itself, declare `function " + n + "(…)` instead"
                    : std::string("make the value from what is bound before this `let`"));
}

namespace {

// Whether a type's outermost shape is still unknown: `?`, a variable, an
// opaque name, or a union with such a member.
bool open_shape(Type t) {
  if (t.is(Kind::Unknown) || t.is(Kind::Var) || t.is(Kind::Named)) return true;
  return t.is(Kind::Union) && std::any_of(t.members().begin(), t.members().end(), open_shape);
}

}  // namespace

Type ExprChecker::infer_unary(const ExprKind::Unary& u, const syntax::Expr&) {
  // Widening first lets literals pass the comparisons below: the operand `true` becomes `bool` and
  // `1` becomes `int`. The result is the widened type, so `-1` is an `int` here.
  Type t = infer(*u.operand).widen();
  // A known outer shape with unknown parts (`Some([])`) is no bool or number.
  if (open_shape(t)) return Type::unknown();
  if (u.op == syntax::UnaryOp::Not) {
    if (t == prim(PrimKind::Bool)) return t;
  } else if (t == prim(PrimKind::Int) || t == prim(PrimKind::Float) || t.kind() == Kind::BigInt ||
             t.kind() == Kind::Decimal) {
    return t;
  }
  former.error(codes::TYPE, "unary operator cannot apply to `" + display(t) + "`", u.operand->span);
  return Type::unknown();
}

Type ExprChecker::infer_binary(const ExprKind::Binary& b, const syntax::Expr& e) {
  if (b.op == syntax::BinaryOp::Coalesce) {
    Type t = infer(*b.lhs);
    if (std::optional<Type> x = unwrap_optional(t)) {
      check_expr(*b.rhs, *x);
      return *x;
    }
    if (!t.has_unknown())
      former.error(codes::TYPE, "`??` needs an Option or nullable left operand, found `" + display(t) + "`", e.span);
    infer(*b.rhs);
    return Type::unknown();
  }
  Type l = infer(*b.lhs).widen();
  Type r = infer(*b.rhs).widen();
  return binary_type(b.op, l, r, e.span);
}

Type ExprChecker::binary_type(syntax::BinaryOp op, Type l, Type r, diag::Span span) {
  using B = syntax::BinaryOp;
  if (l.has_unknown() || r.has_unknown()) {
    // Arithmetic and ordering take numbers and strings, which hold no
    // unknown part: an operand whose known outer shape holds one (an
    // `Option<?>`, an `Array<?>`) is refused as it stands.
    const bool scalar_op = op != B::Eq && op != B::Ne && op != B::In && op != B::Coalesce;
    auto never_scalar = [](Type t) { return t.has_unknown() && !open_shape(t); };
    // Equal values are of one shape: one whose known parts fit neither way
    // never equals the other.
    if ((op == B::Eq || op == B::Ne) && !l.has_var() && !r.has_var() && !may_be_subtype(l, r) && !may_be_subtype(r, l)) {
      former.error(codes::COMPARE, shown_in_message(l, false) + " and " + shown_in_message(r, false) + " are never equal",
                   span);
      return Type::unknown();
    }
    // Leaves early when nothing firm can be said. `? + 1` is unknown and `? < 1` is a `bool`, both
    // without a report, but `Array<?> + 1` goes on to the switch and is refused, as an array is no
    // operand whatever its elements are.
    if (!scalar_op || open_shape(l) || open_shape(r) || !(never_scalar(l) || never_scalar(r))) {
      // A comparison is a bool whatever its operands hold.
      const bool compares = op == B::Eq || op == B::Ne || op == B::In || op == B::Lt || op == B::Le ||
                            op == B::Gt || op == B::Ge;
      return compares ? prim(PrimKind::Bool) : Type::unknown();
    }
  }
  const Type kInt = prim(PrimKind::Int), kFloat = prim(PrimKind::Float), kString = prim(PrimKind::String);
  const Type kBig = Type::leaf(Kind::BigInt), kDec = Type::leaf(Kind::Decimal);
  // Gives the first listed kind that both operands fit. For `+` on two strings, `int` and `float`
  // fail and `string` is returned, so the list serves as both the accepted operands and the result
  // type.
  auto first_kind = [&](std::initializer_list<Type> kinds) -> std::optional<Type> {
    for (Type k : kinds)
      if (is_kind(l, k) && is_kind(r, k)) return k;
    return std::nullopt;
  };
  auto shown = [](Type t) { return shown_in_message(t.has_var() ? unknown_for_vars(t) : t, false); };
  auto pair = [&] { return shown(l) + " and " + shown(r); };
  // Reports and returns unknown, which an enclosing arithmetic operator accepts quietly; in `(a -
  // b) * c` a bad subtraction is therefore reported once.
  auto fail = [&](diag::Code code, std::string message) {
    former.error(code, std::move(message), span);
    return Type::unknown();
  };
  switch (op) {
    case B::Pow:
    case B::Div:
      if (auto k = first_kind({kInt, kFloat})) return *k;
      return fail(codes::TYPE, "arithmetic needs matching numeric operands, found " + pair());
    case B::Mul:
    case B::Sub:
      if (auto k = first_kind({kInt, kFloat, kBig, kDec})) return *k;
      return fail(codes::TYPE, "arithmetic needs matching numeric operands, found " + pair());
    case B::Rem:
      if (auto k = first_kind({kInt})) return *k;
      return fail(codes::TYPE, "`%` needs int operands in v5.2, found " + pair());
    case B::Add:
      if (auto k = first_kind({kInt, kFloat, kString, kBig, kDec})) return *k;
      return fail(codes::TYPE, "`+` needs matching int, float, string, BigInt, or Decimal operands, found " + pair());
    case B::Lt:
    case B::Le:
    case B::Gt:
    case B::Ge: {
      // Scalars are settled first. Any other pair needs one type to be a subtype of the other, and
      // both must pass the ordering gate.
      if (first_kind({kInt, kFloat, kString, kBig, kDec})) return prim(PrimKind::Bool);
      DeclTables decls = former.decl_tables();
      if ((is_subtype(l, r) || is_subtype(r, l)) && order_comparable_gate(l, decls) == GateStatus::Ok &&
          order_comparable_gate(r, decls) == GateStatus::Ok)
        return prim(PrimKind::Bool);
      return fail(codes::COMPARE, pair() + " are not ordered comparable" + param_order_advice(l, r));
    }
    case B::Eq:
    case B::Ne: {
      // For a value of a rigid type parameter the test passes and leaves an equality demand
      // behind, which `settle_instantiations` later applies to the type arguments of each call.
      // Using the plain test here would lose that demand.
      if (!comparable_noting(l) || !comparable_noting(r))
        return fail(codes::COMPARE, pair() + " are not comparable values");
      // Comparable values of unrelated types are refused too: `1 == "a"` has two comparable sides,
      // but neither type is a subtype of the other.
      if (!is_subtype(l, r) && !is_subtype(r, l)) return fail(codes::COMPARE, pair() + " are never equal");
      return prim(PrimKind::Bool);
    }
    case B::In: {
      if (r == kString || r.is_lit(LitKind::String)) return fail(codes::TYPE, "`in` does not apply to strings");
      if (r.is_ctor(CtorKind::Array) || r.is_ctor(CtorKind::Set)) {
        expect(l, r.args()[0], span);
        // A set looks the value up as a key; an array compares it with
        // each element.
        Type elem = r.args()[0];
        if (r.is_ctor(CtorKind::Set)) {
          // Called for the key demand it notes on type parameters; the refusal it returns is not
          // used at this point.
          key_refusal_noting(elem);
        } else if (!elem.has_unknown() && !comparable_noting(elem)) {
          return fail(codes::COMPARE, "`" + display(elem) +
                                          "` values are not comparable, so `in` cannot find one; search by a "
                                          "comparable part of the elements instead");
        }
        return prim(PrimKind::Bool);
      }
      if (r.is_ctor(CtorKind::Range)) {
        expect(l, kInt, span);
        return prim(PrimKind::Bool);
      }
      if (r.is_ctor(CtorKind::Map)) return fail(codes::TYPE, "`in` does not apply to a Map; use `in map.keys`");
      return Type::unknown();
    }
    case B::And:
    case B::Or:
      expect(l, prim(PrimKind::Bool), span);
      expect(r, prim(PrimKind::Bool), span);
      return prim(PrimKind::Bool);
    case B::Coalesce: break;
  }
  return Type::unknown();
}

// Folds integer constant expressions for their faults; only the innermost
// faulting operator reports, since it gives no value to the ones around it.
std::optional<int64_t> ExprChecker::const_fold(const syntax::Expr& e) {
  // Returns the empty value after reporting, so the operators around the fault see an operand
  // without a value and stay silent.
  auto fault = [&](std::string_view message) {
    former.error(codes::TYPE, "constant expression error: " + std::string(message), e.span);
    return std::optional<int64_t>{};
  };
  switch (e.kind.tag()) {
    // A literal that does not fit gives no value and no report here, because the literal case of
    // `infer_inner` reports it.
    case ExprKind::Tag::Int: return read_decimal_i64(strip_separators(former.text(e.span)));
    case ExprKind::Tag::Paren: return const_fold(*e.kind.get<ExprKind::Paren>().value);
    case ExprKind::Tag::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      if (u.op == syntax::UnaryOp::Not) return std::nullopt;
      auto v = const_fold(*u.operand);
      if (!v || u.op == syntax::UnaryOp::Plus) return v;
      // Negation can overflow as well: the smallest 64-bit integer has no positive counterpart, so
      // negating it is a fault and not a wrapped value.
      int64_t out = 0;
      if (const syntax::IntFault f = syntax::int_neg_checked(*v, out); f != syntax::IntFault::None)
        return fault(syntax::int_fault_message(f));
      return out;
    }
    case ExprKind::Tag::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      using B = syntax::BinaryOp;
      // These operators may skip their right side at run time, so neither operand is folded and a
      // fault inside one is not reported as a constant error.
      if (b.op == B::And || b.op == B::Or || b.op == B::Coalesce) return std::nullopt;
      // Both sides are folded before either is tested, so `(1 / 0) + (2 / 0)` reports the two
      // divisions, and the `+` around them adds nothing.
      auto l = const_fold(*b.lhs);
      auto r = const_fold(*b.rhs);
      if (!l || !r) return std::nullopt;
      // Comparisons and other operators without an integer result end here, after their operands
      // have been folded for faults.
      if (!syntax::is_int_arith(b.op)) return std::nullopt;
      int64_t out = 0;
      if (const syntax::IntFault f = syntax::int_checked(b.op, *l, *r, out); f != syntax::IntFault::None)
        return fault(syntax::int_fault_message(f));
      return out;
    }
    default: return std::nullopt;
  }
}

}  // namespace quarn::check
