// Return metadata of functions and the deriver that keeps it as the entry
// module's rule wants it at each declaration, deriving again only what a
// change can have touched.
#include "quarn_emit_py/return_metadata.h"

#include "quarn_emit_py/known_calls.h"
#include "quarn_emit_py/metadata.h"
#include "quarn_emit_py/scans.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::StmtKind;

using ShapeTable = TextMap<ReceiverShape>;
using ParamsTable = TextMap<ParamList>;

// The `if` whose branches both end in a lone tail: (then tail, else part).
std::optional<std::pair<const syntax::Expr*, const syntax::Expr*>> agreeing_if(const syntax::Expr& e) {
  const auto* i = e.kind.get_if<ExprKind::If>();
  // Statements in the branch, a missing tail or a missing `else` rule the expression out, since
  // there would not be one value on each side to compare.
  if (!i || !i->then_block->stmts.empty() || !i->then_block->tail || !i->else_branch) return std::nullopt;
  // An `else` that is a block is reduced to its tail. Any other expression, such as a chained
  // `if`, is returned as it is and the caller's function recurses into it.
  const syntax::Expr* other = &**i->else_branch;
  if (const auto* b = other->kind.get_if<ExprKind::Block>()) {
    if (!b->value->stmts.empty() || !b->value->tail) return std::nullopt;
    other = &**b->value->tail;
  }
  return std::pair{&**i->then_block->tail, other};
}

// A `match` whose last arm is a guard-less `_` and whose first arm is an
// expression: its arms.
const syntax::List<syntax::CaseClause>* agreeing_match(const syntax::Expr& e) {
  const auto* m = e.kind.get_if<ExprKind::Match>();
  if (!m || m->cases.empty()) return nullptr;
  const syntax::CaseClause& last = m->cases.back();
  // The closing wildcard without a guard ensures that some arm always supplies the value.
  if (!last.pattern.kind.is<syntax::PatternKind::Wildcard>() || last.guard) return nullptr;
  // Only the first arm's form is checked here; `agreement` checks the remaining arms while it
  // compares them.
  if (!m->cases.front().body.is<syntax::CaseArmBody::Expr>()) return nullptr;
  return &m->cases;
}

// The answer of `f` where the arms of an `if` or `match` agree on it, else
// `nothing`.
template <class R, class F>
std::optional<R> agreement(const syntax::Expr& e, F&& f) {
  // Three outcomes must be kept apart: no value means that `e` is not a suitable `if` or `match`,
  // an empty `R` means that its arms differ, and otherwise the shared answer is returned. This
  // matters most where `R` is itself an optional, because callers test the outer one and then
  // return the inner one even if it is empty.
  if (auto branches = agreeing_if(e)) {
    R first = f(*branches->first);
    if (f(*branches->second) == first) return first;
    return R{};
  }
  if (const auto* cases = agreeing_match(e)) {
    R first = f(cases->front().body.template get<syntax::CaseArmBody::Expr>().value);
    for (const syntax::CaseClause& c : *cases) {
      const auto* body = c.body.template get_if<syntax::CaseArmBody::Expr>();
      // An arm that is not an expression counts as disagreement, as does one different answer
      // among many equal ones.
      if (!body || !(f(body->value) == first)) return R{};
    }
    return first;
  }
  return std::nullopt;
}

// What this build derives of a value: the parameters of the functions it
// holds, the shapes of its record fields, from lambdas, record literals,
// calls of known functions, `Some` and the recorded metadata of bindings.
struct ValueMetadata {
  const Ctx& ctx;

  bool bound_in_scope(std::string_view name) const { return ctx.innermost_binding(name) != nullptr; }

  // The innermost binding of `name` when its recorded metadata may be read
  // here: a mutable binding's only outside conditional code, outside a
  // `concurrent` arm that assigns it, and not when it came from a namespace
  // member; `exclude_namespace` also drops immutable namespace-member ones.
  const BindingInfo* usable_binding(std::string_view name, bool exclude_namespace) const {
    const BindingInfo* b = ctx.innermost_binding(name);
    if (!b) return nullptr;
    if (b->mutable_) {
      // For a mutable binding `exclude_namespace` alone is enough to refuse, wherever its metadata
      // came from. The immutable case below also looks at the origin.
      if (ctx.conditional_depth > 0 || exclude_namespace || b->metadata_from_namespace_member) return nullptr;
      for (const TextSet& roots : ctx.concurrent_mutation_roots)
        if (roots.contains(name)) return nullptr;
    } else if (exclude_namespace && b->metadata_from_namespace_member) {
      return nullptr;
    }
    return b;
  }

  // Yields the parameters of the function a value denotes, following parentheses, compositions,
  // names and agreeing branches. No value means that the parameters are unknown, which differs
  // from an empty list, the answer for a lambda without parameters.
  std::optional<ParamList> callable_param_info(const syntax::Expr& value) const {
    const syntax::Expr& e = strip_parens(value);
    if (const auto* l = e.kind.get_if<ExprKind::Lambda>()) {
      // The names the lambda was written with, once it was; before that the
      // names a parameter shadowing nothing gets.
      auto written = ctx.lambda_param_py_names.find(l);
      ParamList params;
      for (size_t i = 0; i < l->params.size(); ++i) {
        const std::string_view name = ctx.text(l->params[i].name.span);
        // The bounds check guards against a recorded list shorter than the lambda's parameters;
        // the ones beyond it fall back to the mangled source name.
        std::string py = written != ctx.lambda_param_py_names.end() && i < written->second.size()
                             ? written->second[i]
                             : mangle(name);
        params.push_back(FunctionParamInfo{std::string(name), std::move(py), false, false});
      }
      return params;
    }
    // A composition reports the parameters of its left operand, and the right one is not examined.
    // A nested composition on the left is followed down to its own leftmost operand.
    if (const auto* c = e.kind.get_if<ExprKind::Compose>()) return callable_param_info(*c->lhs);
    if (e.kind.is<ExprKind::Ident>()) {
      const std::string_view name = ctx.text(e.span);
      // Lookup goes from scope bindings to module values to declared functions, and the first hit
      // is final. A local that shares its name with a function thus never picks up that function's
      // parameters, even when nothing is known about the local.
      if (bound_in_scope(name)) {
        std::optional<FunctionInfo> info = binding_callable_info_inner(name, true, ctx);
        return info ? std::optional(info->params) : std::nullopt;
      }
      if (ctx.module_value_names.contains(name)) return std::nullopt;
      auto it = ctx.functions.find(name);
      return it == ctx.functions.end() ? std::nullopt : std::optional(it->second.params);
    }
    if (auto agreed = agreement<std::optional<ParamList>>(e, [&](const syntax::Expr& x) { return callable_param_info(x); }))
      return *agreed;
    return std::nullopt;
  }

  ParamsTable record_callable_params(const syntax::Expr& value, bool exclude_namespace) const {
    const syntax::Expr& e = strip_parens(value);
    if (const auto* c = e.kind.get_if<ExprKind::Call>()) {
      // A call is answered from the tables already stored for the callee, not by looking into its
      // body. Its result can therefore change once the callee has been derived again, which is
      // what `ReturnMetadataDeriver` tracks.
      const FunctionInfo* f = ctx.function_info_for_call_callee(*c->callee);
      return f ? f->return_record_callable_params : ParamsTable{};
    }
    if (const auto* r = e.kind.get_if<ExprKind::RecordLiteral>()) {
      ParamsTable out;
      for (const syntax::FieldInit& field : r->fields) {
        const std::string name(ctx.text(field.name.span));
        if (std::optional<ParamList> params = callable_param_info(field.value)) out.insert_or_assign(name, *params);
        // Nested records are flattened into dotted keys: for a field `a` holding a record whose
        // field `b` is a lambda, the inner table has `b` and this one gets `a.b`. The loop keeps
        // the returned temporary alive, so its values can be moved out.
        for (auto& [key, params] : record_callable_params(field.value, false))
          out.insert_or_assign(name + "." + key, std::move(params));
      }
      return out;
    }
    if (e.kind.is<ExprKind::Ident>()) {
      const BindingInfo* b = usable_binding(ctx.text(e.span), exclude_namespace);
      return b ? b->record_callable_params : ParamsTable{};
    }
    if (const auto* u = e.kind.get_if<ExprKind::RecordUpdate>()) return nominal_record_callable_params(*u);
    if (auto agreed =
            agreement<ParamsTable>(e, [&](const syntax::Expr& x) { return record_callable_params(x, exclude_namespace); }))
      return *agreed;
    return {};
  }

  // A nominal record built here, `R { f: v, ... }`: the fields its
  // declaration gives a function type, and the parameters of the functions
  // given for fields, which the call binds named arguments by.
  ParamsTable nominal_record_callable_params(const ExprKind::RecordUpdate& u) const {
    const syntax::Expr& base = *u.base;
    // The base has to be a bare name that no binding hides; otherwise it might denote a value
    // instead of the record type.
    if (!base.kind.is<ExprKind::Ident>() || ctx.binding_is_bound(ctx.text(base.span))) return {};
    auto def = ctx.nominal_records.find(ctx.text(base.span));
    if (def == ctx.nominal_records.end()) return {};
    // The declaration's function fields come first and the functions actually given overwrite
    // them. A given value whose parameters cannot be derived leaves the declared entry in place.
    ParamsTable out = nominal_record_function_fields(def->second, ctx);
    for (const syntax::FieldInit& field : u.fields)
      if (std::optional<ParamList> params = callable_param_info(field.value))
        out.insert_or_assign(std::string(ctx.text(field.name.span)), std::move(*params));
    return out;
  }

  // Describes the record inside an option. Its keys are the same as those `record_callable_params`
  // gives for the payload, without a prefix for the option.
  ParamsTable option_record_callable_params(const syntax::Expr& value, bool exclude_namespace) const {
    if (exclude_namespace) return {};
    const syntax::Expr& e = strip_parens(value);
    if (const auto* c = e.kind.get_if<ExprKind::Call>()) {
      const syntax::Expr& callee = strip_parens(*c->callee);
      // `Some` is the constructor only while no binding has that name; a bound one is looked up
      // like any other callee.
      if (callee.kind.is<ExprKind::Ident>() && ctx.text(callee.span) == "Some" && !ctx.binding_is_bound("Some") &&
          c->args.size() == 1) {
        const syntax::CallArg& arg = c->args.front();
        if (const auto* p = arg.get_if<syntax::CallArg::Positional>()) return record_callable_params(p->value, false);
        if (const auto* n = arg.get_if<syntax::CallArg::Named>(); n && ctx.text(n->name.span) == "value")
          return record_callable_params(n->value, false);
        return {};
      }
      const FunctionInfo* f = ctx.function_info_for_call_callee(*c->callee);
      return f ? f->return_option_record_callable_params : ParamsTable{};
    }
    if (const auto* o = e.kind.get_if<ExprKind::OptionalAccess>()) {
      // Selecting a field keeps the keys below it and strips the prefix. With keys `a.b` and `c`,
      // accessing `a` leaves `b`; `c` is dropped, and so would be a key `a` itself, as it lacks
      // the dot.
      const std::string prefix = std::string(ctx.text(o->field.span)) + ".";
      ParamsTable out;
      for (auto& [key, params] : option_record_callable_params(*o->object, false))
        if (key.starts_with(prefix)) out.insert_or_assign(key.substr(prefix.size()), std::move(params));
      return out;
    }
    if (e.kind.is<ExprKind::Ident>()) {
      const BindingInfo* b = ctx.innermost_binding(ctx.text(e.span));
      // Stricter than `usable_binding`: a mutable binding gives nothing here, even outside
      // conditional code.
      if (!b || b->mutable_) return {};
      return b->option_record_callable_params;
    }
    if (auto agreed =
            agreement<ParamsTable>(e, [&](const syntax::Expr& x) { return option_record_callable_params(x, false); }))
      return *agreed;
    return {};
  }

  // The shape of a value as its syntax, its binding or a known function's
  // declared return shows it.
  OptShape value_shape(const syntax::Expr& value) const {
    const syntax::Expr& e = strip_parens(value);
    using T = ExprKind::Tag;
    switch (e.kind.tag()) {
      // A tagged string is a template, and without a tag it is an ordinary string.
      case T::String: return e.kind.get<ExprKind::String>().value.tag ? ReceiverShape::Template : ReceiverShape::String;
      case T::Array: return ReceiverShape::Array;
      case T::MapLiteral: return ReceiverShape::Map;
      case T::Comprehension: {
        const syntax::CompKind k = e.kind.get<ExprKind::Comprehension>().kind;
        if (k == syntax::CompKind::Array) return ReceiverShape::Array;
        if (k == syntax::CompKind::Map) return ReceiverShape::Map;
        return std::nullopt;
      }
      case T::Ident: {
        const std::string_view name = ctx.text(e.span);
        if (name == "None") return ReceiverShape::Option;
        const BindingInfo* b = ctx.innermost_binding(name);
        if (!b) return std::nullopt;
        const std::pair<bool, ReceiverShape> flags[] = {
            {b->is_string, ReceiverShape::String}, {b->is_template, ReceiverShape::Template},
            {b->is_array, ReceiverShape::Array},   {b->is_map, ReceiverShape::Map},
            {b->is_bytes, ReceiverShape::Bytes},   {b->is_byte_buffer, ReceiverShape::ByteBuffer},
            {b->is_json, ReceiverShape::JSONValue}, {b->is_option, ReceiverShape::Option},
            {b->is_result, ReceiverShape::Result}};
        // The order of the table decides if more than one flag is set, because the first one set
        // wins.
        for (const auto& [set, shape] : flags)
          if (set) return shape;
        return std::nullopt;
      }
      case T::Call: {
        const auto& c = e.kind.get<ExprKind::Call>();
        const syntax::Expr& callee = strip_parens(*c.callee);
        if (!callee.kind.is<ExprKind::Ident>()) return std::nullopt;
        const std::string_view name = ctx.text(callee.span);
        // A bound name hides both the declared functions and the built-in constructors tested
        // below.
        if (ctx.binding_is_bound(name)) return std::nullopt;
        // A declared function answers for its name even if its return shape is unset, so one named
        // `Ok` is not taken for the constructor.
        if (auto it = ctx.functions.find(name); it != ctx.functions.end()) return it->second.return_shape;
        if ((name == "Some" || name == "None") && c.args.size() <= 1) return ReceiverShape::Option;
        if ((name == "Ok" || name == "Err") && c.args.size() == 1) return ReceiverShape::Result;
        return std::nullopt;
      }
      // An `if` or `match` has no shape here; only the field tables compare their arms.
      default: return std::nullopt;
    }
  }

  // Follows the same path as `record_callable_params`, but has no case for a nominal record built
  // with `R { ... }`, which therefore yields an empty table.
  ShapeTable record_receiver_shapes(const syntax::Expr& value, bool exclude_namespace) const {
    const syntax::Expr& e = strip_parens(value);
    if (const auto* c = e.kind.get_if<ExprKind::Call>()) {
      const FunctionInfo* f = ctx.function_info_for_call_callee(*c->callee);
      return f ? f->return_record_field_shapes : ShapeTable{};
    }
    if (const auto* r = e.kind.get_if<ExprKind::RecordLiteral>()) {
      ShapeTable out;
      for (const syntax::FieldInit& field : r->fields) {
        const std::string name(ctx.text(field.name.span));
        // A field can add an entry for itself, for its nested fields, or for neither. With `a`
        // holding a record whose `b` is a string, the record itself has no shape, so only `a.b` is
        // entered.
        if (OptShape shape = value_shape(field.value)) out.insert_or_assign(name, *shape);
        for (auto& [key, shape] : record_receiver_shapes(field.value, false))
          out.insert_or_assign(name + "." + key, shape);
      }
      return out;
    }
    if (e.kind.is<ExprKind::Ident>()) {
      const BindingInfo* b = usable_binding(ctx.text(e.span), exclude_namespace);
      return b ? b->record_field_shapes : ShapeTable{};
    }
    if (auto agreed =
            agreement<ShapeTable>(e, [&](const syntax::Expr& x) { return record_receiver_shapes(x, exclude_namespace); }))
      return *agreed;
    return {};
  }
};

// Every identifier of an expression, lambdas and all: more than a
// derivation reads, never less.
void collect_names(const syntax::Expr& e, const Ctx& ctx, TextSet& names) {
  // The first overload takes expressions and records identifiers; the generic one only passes
  // through the other nodes, so names inside statements and arms are reached too. Passing the
  // visitor to itself is what lets the lambdas recurse.
  auto visit = syntax::Overloaded{
      [&](const syntax::Expr& x, auto& self) -> void {
        if (x.kind.is<ExprKind::Ident>()) names.emplace(ctx.text(x.span));
        syntax::for_each_child(x, [&](const auto& child) { self(child, self); });
      },
      [&](const auto& node, auto& self) -> void {
        syntax::for_each_child(node, [&](const auto& child) { self(child, self); });
      }};
  visit(e, visit);
}

// Only a body that is a lone tail expression is derived. Functions with statements in their body
// keep whatever tables they already have.
bool derives(const syntax::FunctionDecl& f) { return f.body->stmts.empty() && f.body->tail; }

}  // namespace

// Derives the three return tables from the tail expression and reports whether the stored ones
// changed. The deriver relies on that answer to decide whose readers to visit, so returning true
// without a change costs extra work, and false after one leaves readers stale.
bool enrich_function_return_metadata(const std::string& name, const syntax::FunctionDecl& f, Ctx& ctx) {
  if (!derives(f)) return false;
  ShapeTable shapes;
  ParamsTable callables, option_callables;
  {
    // The parameters get a scope of their own, so that a name in the tail which is also a
    // parameter does not pick up the metadata of a module binding or function. The guard below
    // closes the scope on every way out of the block.
    ctx.push_scope();
    struct PopScope {
      Ctx& ctx;
      ~PopScope() { ctx.pop_scope(); }
    } pop{ctx};
    for (const syntax::Param& p : f.params) {
      std::string param(ctx.text(p.name.span));
      ctx.register_binding(param);
      // A variadic parameter arrives as an array. The entry is looked up without a check because
      // the line above has just registered it in the innermost scope.
      if (p.variadic) ctx.scopes.back().find(param)->second.is_array = true;
    }
    const ValueMetadata m{ctx};
    const syntax::Expr& tail = **f.body->tail;
    shapes = m.record_receiver_shapes(tail, false);
    callables = m.record_callable_params(tail, false);
    option_callables = m.option_record_callable_params(tail, false);
  }
  auto it = ctx.functions.find(name);
  if (it == ctx.functions.end()) return false;
  FunctionInfo& info = it->second;
  // Equal tables end the spread of changes: nothing is stored and no reader is marked.
  if (info.return_record_field_shapes == shapes && info.return_record_callable_params == callables &&
      info.return_option_record_callable_params == option_callables)
    return false;
  info.return_record_field_shapes = std::move(shapes);
  info.return_record_callable_params = std::move(callables);
  info.return_option_record_callable_params = std::move(option_callables);
  return true;
}

// Builds the reverse index from a name to the functions whose tails mention it. The declarations
// are kept by pointer, so the syntax tree has to outlive this object.
ReturnMetadataDeriver::ReturnMetadataDeriver(const syntax::List<syntax::Stmt>& items, const Ctx& ctx) {
  TextMap<uint32_t> count;
  for (const syntax::Stmt& item : items) {
    const syntax::Stmt* s = &item;
    while (const auto* ex = s->kind.get_if<StmtKind::Export>()) s = ex->value.get();
    const auto* f = s->kind.get_if<StmtKind::Function>();
    if (!f) continue;
    // The id is the position among the module's functions, so comparing ids compares source order.
    const uint32_t id = static_cast<uint32_t>(decls_.size());
    Decl d{std::string(ctx.text(f->value.name.span)), &f->value, derives(f->value)};
    ++count[d.name];
    if (d.derives) {
      TextSet names;
      collect_names(**f->value.body->tail, ctx, names);
      // The names come from a set, so a function is listed at most once under each name, with ids
      // ascending.
      for (const std::string& n : names) readers_[n].push_back(id);
    }
    decls_.push_back(std::move(d));
  }
  // A second pass is needed because the counts are complete only after all items have been seen.
  for (uint32_t id = 0; id < decls_.size(); ++id) {
    if (!decls_[id].derives) continue;
    ++deriving_;
    // Declarations sharing a name also share one entry in `ctx.functions`, where each derivation
    // can overwrite the other's. They are therefore derived again in every round.
    if (count[decls_[id].name] > 1) repeated_.push_back(id);
  }
}

void ReturnMetadataDeriver::derive_all(Ctx& ctx) {
  std::set<uint32_t> later;
  for (uint32_t id = 0; id < decls_.size(); ++id) {
    const Decl& d = decls_[id];
    if (!d.derives) continue;
    ++derivations;
    // Readers after this one go into `later`, which is discarded because the loop reaches them
    // anyway. Only the readers at or before it must be remembered in `pending_`. With `literal`
    // set each refresh derives everything, so no marking is needed.
    if (enrich_function_return_metadata(d.name, *d.decl, ctx) && !literal) mark_readers(d.name, id, later, pending_);
  }
}

// Splits the readers by position: if function 3 changed and 1, 3 and 5 read it, 5 joins the
// current round while 1 and 3 wait for the next. A function reading itself always waits, which
// keeps a round finite.
void ReturnMetadataDeriver::mark_readers(std::string_view name, uint32_t after, std::set<uint32_t>& now,
                                         std::set<uint32_t>& next) {
  auto it = readers_.find(name);
  if (it == readers_.end()) return;
  for (uint32_t r : it->second) (r > after ? now : next).insert(r);
}

void ReturnMetadataDeriver::refresh(Ctx& ctx) {
  // Deriving a function opens a scope, which takes a scope id: the ids the
  // program text names bindings by are those of deriving every function.
  const uint32_t scope_ids = ctx.next_scope_id + deriving_;
  // The destructor sets the counter on both ways out. Starting at 10 with four deriving functions
  // it ends at 14, whether one of them or all four were derived.
  struct Ids {
    Ctx& ctx;
    uint32_t next;
    ~Ids() { ctx.next_scope_id = next; }
  } ids{ctx, scope_ids};
  // The bindings registered since the last refresh: every function reading
  // one is derived again in this round.
  std::set<uint32_t> now = std::move(pending_);
  // A moved-from set has no guaranteed contents, so it is emptied before new entries are added.
  pending_.clear();
  const std::vector<std::string>& changes = ctx.module_binding_changes;
  // Deriving everything covers whatever was pending or changed, so the change cursor jumps to the
  // end and `now` is dropped. Selective work needs an earlier full round and the module scope as
  // the only open one.
  if (literal || first_ || ctx.scopes.size() != 1) {
    first_ = false;
    changes_seen_ = changes.size();
    derive_all(ctx);
    return;
  }
  // The cursor is a member and survives between calls, so each logged change is handled once. This
  // depends on the log only growing at its end.
  for (; changes_seen_ < changes.size(); ++changes_seen_) {
    auto it = readers_.find(changes[changes_seen_]);
    if (it != readers_.end()) now.insert(it->second.begin(), it->second.end());
  }
  now.insert(repeated_.begin(), repeated_.end());
  // In source order; a function whose tables change makes its readers
  // later in the order derive in this round, earlier ones in the next.
  for (auto at = now.begin(); at != now.end(); at = now.upper_bound(*at)) {
    // Marking readers may insert into `now` during the loop. A `std::set` keeps its iterators
    // valid then, and `upper_bound` finds the added ids. Those are larger than the current one, so
    // no function runs twice in a round.
    const uint32_t id = *at;
    const Decl& d = decls_[id];
    ++derivations;
    if (enrich_function_return_metadata(d.name, *d.decl, ctx)) mark_readers(d.name, id, now, pending_);
  }
}

// The same derivations for the metadata of a binding.
std::optional<ParamList> callable_param_info(const syntax::Expr& value, const Ctx& ctx) {
  return ValueMetadata{ctx}.callable_param_info(value);
}
TextMap<ParamList> record_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                    const Ctx& ctx) {
  return ValueMetadata{ctx}.record_callable_params(value, exclude_namespace);
}
// With `exclude_namespace` set the result is an empty table for any value.
TextMap<ParamList> option_record_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                           const Ctx& ctx) {
  return ValueMetadata{ctx}.option_record_callable_params(value, exclude_namespace);
}
TextMap<ReceiverShape> record_receiver_shapes_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                        const Ctx& ctx) {
  return ValueMetadata{ctx}.record_receiver_shapes(value, exclude_namespace);
}
// Needs no `exclude_namespace`, since the shape is read from a binding's flags and not from its
// recorded tables.
OptShape value_receiver_shape(const syntax::Expr& value, const Ctx& ctx) { return ValueMetadata{ctx}.value_shape(value); }

}  // namespace quarn::emit_py
