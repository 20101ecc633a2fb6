// `for` loops, the targets of `break` and `continue`, and array, set and
// map comprehensions: which types are iterable and what each iteration
// binds, the loop frames that decide where a bare or labelled jump may go,
// and the collection type a comprehension builds.
#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"

namespace quarn::check {

namespace {

constexpr const char* kValueFor = "a value-collecting `for` (§5)";
constexpr const char* kComprehension = "a comprehension (§6.4)";

}  // namespace

std::optional<Type> ExprChecker::iter_elem(Type t) {
  if (t.is_ctor(CtorKind::Array) || t.is_ctor(CtorKind::Set) || t.is_ctor(CtorKind::Range)) return t.args()[0];
  if (t.is(Kind::Named) || t.is(Kind::Param)) return project("ElemOf<" + display(t) + ">");
  return std::nullopt;
}

// Infers and logs the iterable, then opens the scope the pattern binds in;
// the caller closes it.
void ExprChecker::bind_for_pattern(const syntax::Pattern& p, const syntax::Expr& iter) {
  Type it = infer(iter);
  std::optional<Type> elem = iter_elem(it);
  if (!elem) {
    if (!it.has_unknown()) former.error(codes::TYPE, "`" + display(it) + "` is not iterable (§10)", iter.span);
    elem = Type::unknown();
  }
  push_scope();
  Coverage covered = bind_match_pattern_at_inner(p, *elem, false);
  record_typed_node(TypedNodeKind::Pattern, p.id, p.span, *elem);
  // Every element must match: the loop stops at one that does not.
  if (pattern_refutable(p, *elem, covered, true))
    former.error(codes::REFUTABLE_LET_PATTERN,
                 "refutable pattern in `for`: it does not match every element — bind the element to a name and "
                 "`match` it in the body",
                 p.span);
}

Type ExprChecker::check_for(const syntax::ExprKind::For& f, bool statement_form) {
  bind_for_pattern(f.pattern, *f.iter);
  LoopFrame frame;
  if (!statement_form) {
    frame.description = kValueFor;
    frame.accepts_bare = false;
  }
  loops_.push_back(std::move(frame));
  Type body = check_binder_body(*f.body);
  loops_.pop_back();
  pop_scope();
  if (statement_form) return Type::prim(PrimKind::Unit);
  return Type::ctor(CtorKind::Array, {body.widen()});
}

std::optional<size_t> ExprChecker::resolve_loop_target(const std::optional<syntax::Ident>& label, diag::Span span,
                                                       std::string_view keyword) {
  if (label) {
    std::string_view name = former.text(label->span);
    for (size_t i = loops_.size(); i-- > 0;)
      if (loops_[i].label && *loops_[i].label == name) return i;
    former.error(codes::UNKNOWN_LOOP_LABEL, "no loop labeled `'" + std::string(name) + "` in scope", span);
    return std::nullopt;
  }
  if (loops_.empty()) {
    former.error(codes::TYPE, "`" + std::string(keyword) + "` outside a loop", span);
    return std::nullopt;
  }
  const LoopFrame& inner = loops_.back();
  if (inner.accepts_bare) return loops_.size() - 1;
  std::string message = "bare `" + std::string(keyword) + "` cannot target " +
                        (inner.description ? inner.description : "this expression");
  // A `for` that ends a block is one whose value is used, often unwanted.
  if (inner.description == kValueFor)
    message +=
        ": a `for` whose value is used, as one that ends a block is, gives an array of its body's values; where that "
        "array is not wanted, write `()` after the loop, so that it is a statement `" +
        std::string(keyword) + "` can leave";
  former.error(codes::TYPE, std::move(message), span);
  return std::nullopt;
}

Type ExprChecker::check_comprehension(const syntax::ExprKind::Comprehension& c, std::optional<Type> expected,
                                      bool report, diag::Span span) {
  using syntax::CompKind;
  std::vector<std::optional<Type>> expect_at;
  if (expected) {
    Type e = *expected;
    if ((c.kind == CompKind::Array && e.is_ctor(CtorKind::Array)) || (c.kind == CompKind::Set && e.is_ctor(CtorKind::Set)) ||
        (c.kind == CompKind::Map && e.is_ctor(CtorKind::Map)))
      expect_at.assign(e.args().begin(), e.args().end());
  }
  auto expectation = [&](size_t j) { return j < expect_at.size() ? expect_at[j] : std::nullopt; };
  LoopFrame frame;
  frame.description = kComprehension;
  frame.accepts_bare = false;
  loops_.push_back(std::move(frame));
  size_t scopes = 0;
  for (const syntax::CompClause& clause : c.clauses) {
    if (const auto* f = clause.get_if<syntax::CompClause::For>()) {
      bind_for_pattern(f->pattern, *f->iter);
      ++scopes;
    } else {
      const syntax::Expr& cond = *clause.get<syntax::CompClause::If>().value;
      expect(infer(cond), Type::prim(PrimKind::Bool), cond.span);
    }
  }
  // Checked against a known element type, an element gives that type, as
  // an array literal's do: `if c { s } else { 0 }` against `int` is an
  // `int`, not the `int | 0` its arms join to.
  auto elem = [&](const syntax::Expr& e, std::optional<Type> want) {
    if (!want) return infer(e).widen();
    Type t = check_expr(e, *want);
    return want->has_unknown() ? t.widen() : *want;
  };
  CtorKind kind = c.kind == CompKind::Array ? CtorKind::Array : c.kind == CompKind::Set ? CtorKind::Set : CtorKind::Map;
  std::vector<Type> elems;
  const auto* entry = c.body.get_if<syntax::CompBody::Entry>();
  const auto* single = c.body.get_if<syntax::CompBody::Elem>();
  bool shaped = (kind == CtorKind::Map && entry) || (kind != CtorKind::Map && single);
  if (!shaped) {
    former.error(codes::MAP_COMPREHENSION_BODY_SHAPE, "a `map { … }` comprehension body must be `key: value` (§6.4)",
                 span);
  } else if (entry) {
    elems.push_back(elem(*entry->key, expectation(0)));
    elems.push_back(elem(*entry->value, expectation(1)));
    gate_collection_key(elems[0], span);
  } else {
    elems.push_back(elem(*single->value, expectation(0)));
    if (kind == CtorKind::Set) gate_collection_key(elems[0], span);
  }
  for (size_t i = 0; i < scopes; ++i) pop_scope();
  loops_.pop_back();
  if (!shaped) return Type::ctor(CtorKind::Map, {Type::unknown(), Type::unknown()});
  bool uninferred = false;
  for (size_t j = 0; j < elems.size(); ++j) {
    if (!elems[j].has_unknown()) continue;
    std::optional<Type> want = expectation(j);
    if (want && !want->has_unknown())
      elems[j] = *want;
    else
      uninferred = true;
  }
  if (uninferred && report)
    former.error(codes::EMPTY_COMPREHENSION_TYPE_NEEDED,
                 "this comprehension's element type cannot be inferred (§6.4): annotate the binding with its "
                 "collection type",
                 span);
  return Type::ctor(kind, std::span<const Type>(elems.data(), elems.size()));
}

}  // namespace quarn::check
