// Pattern binding: a pattern is checked against the type of the value it
// is matched against, declares its names in the innermost scope, logs the
// types of its parts for the typed form and returns what it covers. Match
// arms, destructuring `let`s, `for` loops and comprehension clauses all come
// here. Sub-patterns are bound with `arm_level` false: only a bare name of a
// match arm (or of an or-pattern at arm level) is read as an enum variant
// that must exist.
#include <algorithm>
#include <map>
#include <utility>
#include <unordered_set>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"
#include "quarn_check/subtype.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {

namespace {

using syntax::PatternKind;

std::string instance_id(Type t) { return nominal_instance_id(t.name(), t.args()); }

// The checker cannot look into such a type, so a pattern against one gets invented types for the
// parts, made by project.
bool is_rigid(Type t) { return t.is(Kind::Named) || t.is(Kind::Param); }

// A literal as a pattern writes it: a number (under at most one minus), a
// string without interpolation, `true`, `false`, `null` or `()`.
bool pattern_literal(const syntax::Expr& e) {
  using syntax::ExprKind;
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit: return true;
    case ExprKind::Tag::String: {
      const syntax::StringLit& lit = e.kind.get<ExprKind::String>().value;
      // A tagged string is refused even when it has no interpolation.
      if (lit.tag) return false;
      for (const syntax::StringPart& part : lit.parts)
        if (part.is<syntax::StringPart::Interpolation>()) return false;
      return true;
    }
    case ExprKind::Tag::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      // The operand must be the number itself, so `-5` passes and `--5` does not.
      return u.op == syntax::UnaryOp::Minus && (u.operand->kind.is<ExprKind::Int>() || u.operand->kind.is<ExprKind::Float>());
    }
    default: return false;
  }
}

// A range pattern compares integers only: an endpoint is an integer literal, perhaps negated.
bool int_literal(const syntax::Expr& e) {
  using syntax::ExprKind;
  if (e.kind.is<ExprKind::Int>()) return true;
  if (!e.kind.is<ExprKind::Unary>()) return false;
  const auto& u = e.kind.get<ExprKind::Unary>();
  return u.op == syntax::UnaryOp::Minus && u.operand->kind.is<ExprKind::Int>();
}

// An empty list means that no type was found for a part. Unknown stands in for it, so binding can
// go on and names still get a type.
Type union_or_unknown(const std::vector<Type>& types) {
  if (types.empty()) return Type::unknown();
  return Type::union_of(std::span(types.data(), types.size()));
}

std::string never_matches(Type s) { return "this pattern can never match `" + display(s) + "`"; }

std::string subpatterns(size_t n) {
  if (n == 0) return "no subpattern";
  if (n == 1) return "1 subpattern";
  return std::to_string(n) + " subpatterns";
}

// A value of type `m` that is not a `t` but passes the run-time test of `t`,
// as the pair of types where the test cannot tell them apart: the test sees
// only a function's arity, and an empty array, map or set passes whatever
// element type is asked for. Declarations are looked into through their
// instances; a pair met again is answered no, so recursive types end, and
// past a budget of pairs (a declaration whose instances keep growing) the
// answer is no as well.
using Confusion = std::optional<std::pair<Type, Type>>;
constexpr size_t kConfusionPairs = 256;
Confusion test_confusion(Type m, Type t, const Former& former, std::vector<std::pair<Type, Type>>& seen) {
  // A subtype cannot be confused, since each of its values really is a `t`. A type holding an
  // unknown is not judged at all.
  if (m.has_unknown() || t.has_unknown() || is_subtype(m, t) || seen.size() >= kConfusionPairs) return std::nullopt;
  if (std::find(seen.begin(), seen.end(), std::pair{m, t}) != seen.end()) return std::nullopt;
  // Pairs are added before their parts are looked at and are not taken out again, so `seen` counts
  // the pairs met in the whole search and not the depth.
  seen.emplace_back(m, t);
  // Compares two lists position by position and gives the first confusion found.
  auto first = [&](std::span<const Type> ms, std::span<const Type> ts) -> Confusion {
    for (size_t i = 0; i < ms.size() && i < ts.size(); ++i)
      if (Confusion c = test_confusion(ms[i], ts[i], former, seen)) return c;
    return std::nullopt;
  };
  // The value's union is split before the target's. Each member is then tested against the whole
  // of `t` first, and one that fits some alternative leaves by the subtype test above. Splitting
  // `t` first would compare that member with the alternatives it is not meant for.
  if (m.is(Kind::Union)) {
    for (Type member : m.members())
      if (Confusion c = test_confusion(member, t, former, seen)) return c;
    return std::nullopt;
  }
  if (t.is(Kind::Union)) {
    for (Type member : t.members())
      if (Confusion c = test_confusion(m, member, former, seen)) return c;
    return std::nullopt;
  }
  if (m.kind() != t.kind()) return std::nullopt;
  switch (m.kind()) {
    case Kind::Fn: return std::pair{m, t};
    case Kind::Ctor:
      // The same container kind on both sides is enough, because the empty value passes for either
      // element type. The pair of containers itself is returned, as the message speaks of an empty
      // one.
      for (CtorKind k : {CtorKind::Array, CtorKind::Map, CtorKind::Set})
        if (m.is_ctor(k)) return t.is_ctor(k) ? Confusion(std::pair{m, t}) : std::nullopt;
      // The test can look at the value held here, so the question moves on to the arguments: an
      // option of an array of `int` against an option of an array of `string` ends at the two
      // arrays.
      for (CtorKind k : {CtorKind::Option, CtorKind::Result})
        if (m.is_ctor(k)) return t.is_ctor(k) ? first(m.args(), t.args()) : std::nullopt;
      return std::nullopt;
    case Kind::Record: {
      auto mn = m.field_names(), tn = t.field_names();
      // The field lists must agree in length, names and order, so that the types can be compared
      // by position.
      if (!std::equal(mn.begin(), mn.end(), tn.begin(), tn.end())) return std::nullopt;
      return first(m.field_types(), t.field_types());
    }
    case Kind::RecordInst: {
      // Both sides are instances of one declaration here. The infos are those of the instances, so
      // their field types already have the arguments put in.
      if (m.name() != t.name()) return std::nullopt;
      const RecordInfo* a = former.record_info_of(m);
      const RecordInfo* b = former.record_info_of(t);
      if (!a || !b || a->fields.size() != b->fields.size()) return std::nullopt;
      for (size_t i = 0; i < a->fields.size(); ++i)
        if (Confusion c = test_confusion(a->fields[i].ty, b->fields[i].ty, former, seen)) return c;
      return std::nullopt;
    }
    case Kind::EnumInst: {
      if (m.name() != t.name()) return std::nullopt;
      const EnumInfo* a = former.enum_info_of(m);
      const EnumInfo* b = former.enum_info_of(t);
      if (!a || !b || a->variants.size() != b->variants.size()) return std::nullopt;
      // Payloads are compared between the variants at the same position, since both lists come
      // from the same declaration.
      for (size_t i = 0; i < a->variants.size(); ++i)
        if (Confusion c = first(a->variants[i].payload, b->variants[i].payload)) return c;
      return std::nullopt;
    }
    case Kind::NewtypeInst: {
      if (m.name() != t.name()) return std::nullopt;
      const NewtypeInfo* a = former.newtype_info_of(m);
      const NewtypeInfo* b = former.newtype_info_of(t);
      if (!a || !b) return std::nullopt;
      // A newtype's test comes down to the type it wraps.
      return test_confusion(a->base, b->base, former, seen);
    }
    default: return std::nullopt;
  }
}

std::string untestable(Type m, Type t) {
  // The pair comes from test_confusion, where a function is paired with a function and a container
  // with its own kind, so looking at `t` alone picks the wording.
  std::string what = t.is(Kind::Fn) ? diag::str_cat({"a function value does not carry its parameter and result types, "
                                                     "so a `",
                                                     display(m), "` would match `", display(t), "`"})
                                    : diag::str_cat({"an empty `", display(m), "` would match `", display(t), "`"});
  return diag::str_cat({"this typed pattern cannot be tested at run time: ", what,
                        " — tell the alternatives apart by an enum with one variant each instead"});
}

}  // namespace

Type narrow_type(Type s, Type t) {
  // The type a name has after the test for `t`. The order matters: an unknown value takes the
  // tested type, a value that fits already keeps its own narrower type, and a `t` within `s` is
  // taken as it is.
  if (s.has_unknown()) return t;
  if (is_subtype(s, t)) return s;
  if (is_subtype(t, s)) return t;
  if (s.is(Kind::Union)) {
    // Neither type holds the other, so the union is narrowed member by member. For `int | string`
    // tested for `int | bool`, `int` overlaps and stays `int`, `string` is dropped, and the result
    // is `int`.
    std::vector<Type> taken;
    for (Type m : s.members())
      if (type_overlap(m, t)) taken.push_back(narrow_type(m, t));
    if (!taken.empty()) return Type::union_of(std::span(taken.data(), taken.size()));
  }
  return t;
}

Type ExprChecker::project(std::string_view name) {
  // Each call takes a new number, so two projections printed alike are still different types. The
  // number is also noted in `projections`.
  ++next_rigid_;
  projections.push_back(next_rigid_);
  return Type::param(name, next_rigid_, "projection:" + std::string(name));
}

Coverage ExprChecker::bind_match_pattern_at(const syntax::Pattern& p, Type scrutinee) {
  Coverage c = bind_match_pattern_at_inner(p, scrutinee, false);
  // The type logged is that of the value the pattern is matched against, not a narrowed one. It is
  // logged after the inner call, so the parts of a pattern come before the pattern itself.
  record_typed_node(TypedNodeKind::Pattern, p.id, p.span, scrutinee);
  return c;
}

void ExprChecker::report_missing_cases(const Coverage& covered, Type scrutinee, diag::Span span) {
  // No list at all means that the missing cases cannot be told, and nothing is reported; an empty
  // list means that all are covered.
  std::optional<std::vector<std::string>> cases = covered.missing(scrutinee, former);
  if (!cases || cases->empty()) return;
  std::string joined;
  for (const std::string& c : *cases) {
    if (!joined.empty()) joined += ", ";
    joined += c;
  }
  former.error(codes::NON_EXHAUSTIVE_MATCH, "non-exhaustive match: missing " + joined, span);
}

// Whether a pattern tests for `Some`, `None`, `Ok` or `Err` outside any
// or-pattern, so that a value of the other constructor fails it.
bool ExprChecker::tests_option_or_result(const syntax::Pattern& p) const {
  // A field written without a pattern only binds its name, so it tests nothing.
  auto field_tests = [&](const syntax::RecordPatternField& f) { return f.pattern && tests_option_or_result(*f.pattern); };
  switch (p.kind.tag()) {
    case PatternKind::Tag::Constructor: {
      const auto& c = p.kind.get<PatternKind::Constructor>();
      std::string_view name = former.text(c.name.span);
      if (name == "Some" || name == "None" || name == "Ok" || name == "Err") return true;
      // Any other constructor counts only for what its arguments test.
      return std::any_of(c.args.begin(), c.args.end(), [&](const syntax::Pattern& a) { return tests_option_or_result(a); });
    }
    case PatternKind::Tag::Record: {
      const auto& fields = p.kind.get<PatternKind::Record>().value;
      return std::any_of(fields.begin(), fields.end(), field_tests);
    }
    case PatternKind::Tag::NominalRecord: {
      const auto& fields = p.kind.get<PatternKind::NominalRecord>().fields;
      return std::any_of(fields.begin(), fields.end(), field_tests);
    }
    default: return false;
  }
}

bool ExprChecker::pattern_refutable(const syntax::Pattern& p, Type t, const Coverage& covered, bool element) const {
  // From this language version on, a list pattern can make a binding refutable. Before it, a list
  // pattern is taken as irrefutable by the last line, whatever it covers.
  bool lists = former.version >= syntax::LangVersion::V5_4;
  // Coverage cannot be judged against a type that is partly unknown, so the pattern passes as
  // irrefutable unless `element` is set and its own form shows that it can fail.
  if (t.has_unknown()) {
    // An element type left partly open (`[Some(1), None]`) still says that
    // a list without a lone rest, or an option or result test, can fail.
    return element && ((lists && list_let_pattern_refutable(p)) || tests_option_or_result(p));
  }
  if (lists) return list_let_pattern_refutable(p) || !covered.covers(t, former);
  return !p.kind.is<PatternKind::List>() && !covered.covers(t, former);
}

Coverage ExprChecker::bind_sub_pattern(const syntax::Pattern& p, Type s) {
  Coverage c = bind_match_pattern_at_inner(p, s, false);
  record_typed_node(TypedNodeKind::Pattern, p.id, p.span, s);
  return c;
}

Coverage ExprChecker::bind_match_pattern_at_inner(const syntax::Pattern& p, Type s, bool arm_level) {
  // Starts with nothing covered. A case that returns `out` untouched tells the caller that the
  // pattern may fail and adds nothing towards an exhaustive match.
  Coverage out;
  switch (p.kind.tag()) {
    case PatternKind::Tag::Wildcard: out.total = true; return out;
    case PatternKind::Tag::Binding: {
      const syntax::Ident& id = p.kind.get<PatternKind::Binding>().value;
      std::string x = text(id.span);
      // Gives null both when the enum has no such variant and when its declaration is not found.
      auto variant_of = [&](Type e) -> const EnumVariantInfo* {
        if (const EnumInfo* info = former.enum_info_of(e))
          for (const EnumVariantInfo& v : info->variants)
            if (v.name == x) return &v;
        return nullptr;
      };
      // Against a union, the name tests the variant of the member enum
      // declaring it, as the engines test it when the value is of that enum;
      // it gives the arm no name to read, since a value of another member
      // would bind it and one of that enum would not.
      if (s.is(Kind::Union))
        for (Type m : s.members())
          if (m.is(Kind::EnumInst))
            if (const EnumVariantInfo* variant = variant_of(m)) {
              if (const size_t n = variant->payload.size()) {
                // Builds the placeholders shown in the message: a variant with two payloads is
                // suggested as `case x(_, _)`, under its own name.
                std::string holes;
                for (size_t i = 0; i < n; ++i) holes += i ? ", _" : "_";
                former.error(diag::guard_codes::ARITY,
                             "enum variant `" + instance_id(m) + "." + x + "` carries " + std::to_string(n) +
                                 " payload" + (n == 1 ? "" : "s") + " — write `case " + x + "(" + holes +
                                 ")` to match it",
                             id.span);
              }
              // Nothing is added to the coverage, so this arm does not help to make a match over
              // the union exhaustive.
              return out;
            }
      if (s.is(Kind::EnumInst)) {
        std::string eid = instance_id(s);
        const EnumInfo* info = former.enum_info_of(s);
        const EnumVariantInfo* variant = variant_of(s);
        if (variant) {
          size_t n = variant->payload.size();
          if (n >= 1) {
            std::string holes;
            for (size_t i = 0; i < n; ++i) holes += i ? ", _" : "_";
            former.error(diag::guard_codes::ARITY,
                         "enum variant `" + eid + "." + x + "` carries " + std::to_string(n) + " payload" +
                             (n == 1 ? "" : "s") + " — write `case " + x + "(" + holes + ")` to match it",
                         id.span);
          }
          // The variant counts as covered even after the arity error above, which keeps the same
          // mistake from being reported again as a missing case.
          out.variant(x).total = true;
          return out;
        }
        // At arm level a name that is no variant is an error. In a nested pattern it falls through
        // to the end of the case and becomes an ordinary binding.
        if (arm_level) {
          std::vector<std::string_view> names;
          if (info)
            for (const EnumVariantInfo& v : info->variants) names.push_back(v.name);
          former.error(codes::TYPE,
                       "`" + x + "` is not a variant of enum `" + eid + "`" + diag::did_you_mean(x, names) +
                           " (use `_` for a catch-all)",
                       id.span);
          // Taken as a catch-all after the error, so that no error about missing cases follows.
          out.total = true;
          return out;
        }
      }
      record_typed_local(x, id.span, s, declared_by(p.id));
      // The name gets the whole type of the value, and since it matches anything the pattern is
      // total.
      bind_decl(x, s, false, id.span);
      out.total = true;
      return out;
    }
    case PatternKind::Tag::Literal: {
      const syntax::Expr& e = *p.kind.get<PatternKind::Literal>().value;
      Type t = infer(e);
      // An error needs certainty: both types must be known well enough to say that they share no
      // value.
      if (decidable_type(s) && !t.has_unknown() && !type_overlap(t, s)) former.error(codes::TYPE, never_matches(s), e.span);
      // Only a literal type is noted as a covered value; a literal whose inferred type is wider
      // adds nothing.
      if (t.is(Kind::Literal)) out.literals.push_back(t);
      return out;
    }
    case PatternKind::Tag::Range: {
      const auto& r = p.kind.get<PatternKind::Range>();
      bool ints = true;
      // Both endpoints are checked, each with its own error at its own place, and the first bad
      // one does not end the loop.
      for (const syntax::Expr* end : {r.lo.get(), r.hi.get()}) {
        infer(*end);
        if (!pattern_literal(*end))
          former.error(codes::TYPE, "range pattern endpoints must be literals", end->span);
        else if (!int_literal(*end))
          former.error(codes::TYPE, "range pattern endpoints must be `int`", end->span);
        ints = ints && pattern_literal(*end) && int_literal(*end);
      }
      // This test waits until both endpoints are integer literals, so a pattern already reported
      // for an endpoint gets no second error.
      if (ints && decidable_type(s) && !s.has_unknown() && !type_overlap(Type::prim(PrimKind::Int), s))
        former.error(codes::TYPE,
                     "this range pattern can never match `" + display(s.widen()) +
                         "`: a range matches `int` values only — test the value in a guard instead (`case x if …`)",
                     p.span);
      // The coverage is left empty: a range does not count towards an exhaustive match, even when
      // several together would take in all the values.
      return out;
    }
    case PatternKind::Tag::Typed: {
      const auto& typed = p.kind.get<PatternKind::Typed>();
      // The written type is formed in the innermost type environment, so it can name the type
      // parameters in scope there.
      Type t = former.form(typed.ty, type_envs_.back());
      std::vector<std::pair<Type, Type>> seen;
      // The three outcomes exclude each other and are tried in this order. A value that fits `t`
      // needs no test at run time, so the question whether such a test could be fooled comes last,
      // for types that do overlap.
      if (!s.has_unknown() && !t.has_unknown() && is_subtype(s, t))
        out.total = true;
      else if (decidable_type(s) && decidable_type(t) && !type_overlap(s, t))
        former.error(codes::TYPE, never_matches(s), p.span);
      else if (Confusion c = test_confusion(s, t, former, seen))
        former.error(codes::TYPE, untestable(c->first, c->second), p.span);
      // The tested type is noted as covered after an error too, so the match is not also reported
      // as missing it. For `int | string` tested for `int`, `int` is noted and the name is bound
      // as `int`.
      if (!out.total && !t.has_unknown()) out.shaped().types.push_back(t);
      Type n = narrow_type(s, t);
      std::string x = text(typed.name.span);
      record_typed_local(x, typed.name.span, n, declared_by(p.id));
      bind_decl(x, n, false, typed.name.span);
      return out;
    }
    case PatternKind::Tag::Or: {
      const auto& alts = p.kind.get<PatternKind::Or>().value;
      // The arm level is passed on, so each bare name in `A | B` is still read as a variant that
      // must exist.
      return bind_or_pattern({alts.data(), alts.size()}, s, arm_level);
    }
    case PatternKind::Tag::Constructor:
      return bind_constructor_pattern(p.kind.get<PatternKind::Constructor>(), p, s);
    case PatternKind::Tag::List: {
      const auto& elems = p.kind.get<PatternKind::List>().value;
      return bind_list_pattern({elems.data(), elems.size()}, p, s);
    }
    case PatternKind::Tag::Record: {
      const auto& fields = p.kind.get<PatternKind::Record>().value;
      return bind_record_pattern({fields.data(), fields.size()}, p, s);
    }
    case PatternKind::Tag::NominalRecord:
      return bind_nominal_record_pattern(p.kind.get<PatternKind::NominalRecord>(), p, s);
  }
  return out;
}

// ---------------------------------------------------------------- or-patterns

Coverage ExprChecker::bind_or_pattern(std::span<const syntax::Pattern> alts, Type s, bool arm_level) {
  Coverage out;
  struct Bound {
    Type ty;
    size_t alt;
  };
  // Per name, in byte order: the alternatives binding it, in source order.
  std::map<std::string, std::vector<Bound>> names;
  for (size_t i = 0; i < alts.size(); ++i) {
    // Each alternative is bound in a scope of its own, so the same name can be declared by every
    // one of them without clashing.
    push_scope();
    Coverage c = bind_match_pattern_at_inner(alts[i], s, arm_level);
    record_typed_node(TypedNodeKind::Pattern, alts[i].id, alts[i].span, s);
    out.merge(std::move(c));
    // The names are read off the declaration stack while the scope is still open; pop_scope ends
    // them.
    auto [first, end] = scope_range(scopes_.size() - 1);
    for (uint32_t d = first; d < end; ++d)
      names[std::string(name_text(declared_[d].name))].push_back(Bound{declared_[d].binding.ty, i});
    pop_scope();
  }
  for (auto& [name, bound] : names) {
    // Errors about a name are shown at the first alternative that binds it.
    diag::Span sp = alts[bound.front().alt].span;
    std::vector<Type> types;
    for (const Bound& b : bound) types.push_back(b.ty);
    // A name must turn up once for each alternative. In `A(x) | B` it has one entry for two
    // alternatives, which is an error.
    if (bound.size() != alts.size()) {
      former.error(codes::OR_PATTERN_BINDING_NAMES,
                   "or-pattern alternatives must bind the same names — `" + name +
                       "` is bound in one alternative but not another",
                   sp);
    } else if (types.size() >= 2) {
      // Reachability from the first type through overlapping pairs, over the
      // distinct types only.
      std::vector<Type> distinct;
      std::unordered_set<Type> seen;
      for (Type t : types)
        if (seen.insert(t).second) distinct.push_back(t);
      // A type holding `?` links to every other, so all are reached.
      bool open = std::any_of(distinct.begin(), distinct.end(), [](Type t) { return t.has_unknown(); });
      std::vector<bool> reached(distinct.size(), open);
      std::vector<size_t> work;
      if (!open) work.push_back(0);
      reached[0] = true;
      // Types need not overlap pairwise, only through a chain. With `int`, `int | string` and
      // `string`, the middle one links the other two and all are reached; with `int` and `string`
      // alone, `string` is not, and an error follows.
      while (!work.empty()) {
        size_t a = work.back();
        work.pop_back();
        for (size_t b = 0; b < distinct.size(); ++b) {
          if (reached[b]) continue;
          Type x = distinct[a], y = distinct[b];
          if (x.has_unknown() || y.has_unknown() || type_overlap(x, y)) {
            reached[b] = true;
            work.push_back(b);
          }
        }
      }
      for (size_t b = 0; b < distinct.size(); ++b)
        if (!reached[b]) {
          former.error(codes::OR_PATTERN_BINDING_TYPES,
                       "binding `" + name + "` has type `" + display(types[0]) +
                           "` in one or-pattern alternative and `" + display(distinct[b]) + "` in another",
                       sp);
          // One error per name is enough, so the remaining unreached types are not listed.
          break;
        }
    }
    // The alternatives' scopes are gone, so the name is declared once more in the scope around
    // them, with the union of its types. This is done after an error too, so the arm's body can
    // still read it.
    bind_decl(name, union_or_unknown(types), false, sp);
  }
  return out;
}

// ---------------------------------------------------------------- constructors

Coverage ExprChecker::bind_constructor_pattern(const PatternKind::Constructor& c, const syntax::Pattern& p, Type s) {
  Coverage out;
  std::string name = text(c.name.span);
  size_t m = c.args.size();
  // Used where the pattern does not fit its type. The sub-patterns are still bound, against
  // unknown, so that their names exist in the arm's body.
  auto bind_all_unknown = [&] {
    for (const syntax::Pattern& a : c.args) bind_sub_pattern(a, Type::unknown());
  };
  if (s.is(Kind::EnumInst)) {
    std::string id = instance_id(s);
    const EnumInfo* info = former.enum_info_of(s);
    const EnumVariantInfo* variant = nullptr;
    std::vector<std::string_view> names;
    if (info)
      for (const EnumVariantInfo& v : info->variants) {
        // The loop runs through all variants even after a hit, since `names` feeds the suggestion
        // in the error below.
        names.push_back(v.name);
        if (!variant && v.name == name) variant = &v;
      }
    if (!variant) {
      former.error(codes::TYPE, "enum `" + id + "` has no variant `" + name + "`" + diag::did_you_mean(name, names),
                   p.span);
      return out;
    }
    size_t n = variant->payload.size();
    // The payload types are copied, so the loop below reads its own list while binding and not the
    // declaration behind `info`.
    std::vector<Type> payload = variant->payload;
    if (m != n) {
      bind_all_unknown();
      former.error(diag::guard_codes::ARITY,
                   "enum variant `" + id + "." + name + "` takes " + subpatterns(n) + ", found " + std::to_string(m),
                   p.span);
      return out;
    }
    // With no payload, naming the variant covers it entirely.
    if (n == 0) {
      out.variant(name).merge(Coverage::all());
    } else if (n == 1) {
      // With one payload, what the sub-pattern covers is kept under the variant, so that several
      // arms can cover the variant between them.
      Coverage sub = bind_sub_pattern(c.args[0], payload[0]);
      out.variant(name).merge(std::move(sub));
    } else {
      bool all = true;
      // With several payloads the variant counts as covered only when every sub-pattern is total:
      // `V(a, b)` covers it, while `V(_, 1)` adds no part of it. The call stands before `&&` so
      // that each sub-pattern is bound even after one that is not total.
      for (size_t i = 0; i < n; ++i) all = bind_sub_pattern(c.args[i], payload[i]).total && all;
      Coverage& entry = out.variant(name);
      entry.total = entry.total || all;
    }
    return out;
  }
  if (s.is(Kind::NewtypeInst)) {
    std::string id = instance_id(s);
    const NewtypeInfo* info = former.newtype_info_of(s);
    if (!info) info = former.newtypes.lookup(id);
    // When the declaration is not found, the sub-pattern is bound against unknown.
    Type wrapped = info ? info->base : Type::unknown();
    const NewtypeInfo* named = former.newtypes.lookup(name);
    // The name fits when it resolves to a declaration whose name is this id, or when it is the
    // base name. The second test serves generic newtypes, where the id is `Box<int>` but the
    // pattern says `Box`.
    bool names_it = (named && named->name == id) || name == s.name();
    if (names_it && m == 1) {
      // Only full coverage passes through the newtype. A sub-pattern that takes some of the
      // wrapped values adds nothing.
      out.total = bind_match_pattern_at(c.args[0], wrapped).total;
      return out;
    }
    bind_all_unknown();
    if (names_it)
      former.error(diag::guard_codes::ARITY,
                   "newtype `" + id + "` pattern takes 1 subpattern (the wrapped `" + display(wrapped) + "`), found " +
                       std::to_string(m),
                   p.span);
    else
      former.error(codes::TYPE, "this `" + name + "` pattern can never match `" + id + "`", p.span);
    return out;
  }
  // Options, results and the generic rule.
  bool builtin = name == "Some" || name == "None" || name == "Ok" || name == "Err";
  size_t expected = name == "None" ? 0 : 1;
  // The number of sub-patterns is fixed for the four built-in names only; for any other name
  // `expected` has no meaning and any number is let through.
  bool arity_ok = !builtin || m == expected;
  std::vector<Type> pushed;
  bool matched = false;
  // A type that is no union is treated as a list of one. The span points at the parameter `s`, so
  // it must not be used beyond this call.
  auto candidates = s.is(Kind::Union) ? s.members() : std::span<const Type>(&s, 1);
  // Each member the constructor can match adds its payload type. For `Some(x)` against a union of
  // an option of `int`, an option of `string` and `null`, `int` and `string` are pushed and `x`
  // gets their union.
  for (Type cand : candidates) {
    bool option = cand.is_ctor(CtorKind::Option), result = cand.is_ctor(CtorKind::Result);
    if (name == "Err" && result && m == 1) {
      // A result's second argument is the type of its error, its first the type of its value.
      pushed.push_back(cand.args()[1]);
      matched = true;
    } else if (name == "Some" && option && m == 1) {
      pushed.push_back(cand.args()[0]);
      matched = true;
    } else if (name == "None" && option && m == 0) {
      matched = true;
    } else if (name == "Ok" && result && m == 1) {
      pushed.push_back(cand.args()[0]);
      matched = true;
    } else if (arity_ok && cand.has_unknown()) {
      // An unknown member may hold anything, so it counts as a match, with an unknown payload if
      // the pattern has sub-patterns.
      matched = true;
      if (m > 0) pushed.push_back(Type::unknown());
    } else if (arity_ok && is_rigid(cand)) {
      matched = true;
      // The payload of a rigid type cannot be read from it, so a new projection stands for it.
      if (m > 0) pushed.push_back(project("PayloadOf<" + display(cand) + ", " + name + ">"));
    }
  }
  Type payload = union_or_unknown(pushed);
  if (!matched && builtin) {
    // With the right number of sub-patterns the type is what does not fit; otherwise the number is
    // reported.
    if (arity_ok)
      former.error(codes::TYPE, never_matches(s), p.span);
    else
      former.error(diag::guard_codes::ARITY,
                   "`" + name + "` pattern takes " + (name == "None" ? "no subpattern" : "one subpattern"), p.span);
  }
  // The starting value serves `None`, which has no sub-pattern and so is covered in full. A
  // built-in name that matched has at most one sub-pattern, so keeping the last one's coverage
  // loses nothing.
  Coverage sub = Coverage::all();
  for (size_t i = 0; i < m; ++i) {
    Coverage a = bind_sub_pattern(c.args[i], payload);
    if (i + 1 == m) sub = std::move(a);
  }
  if (builtin && matched) out.variant(name).merge(std::move(sub));
  return out;
}

// ---------------------------------------------------------------- lists and records

Coverage ExprChecker::bind_list_pattern(std::span<const syntax::ListPatternElem> elems, const syntax::Pattern& p,
                                        Type s) {
  Coverage out;
  std::vector<Type> arrays, rigids;
  if (s.is(Kind::Union)) {
    // Members that are neither arrays nor rigid are passed over: the pattern can still match the
    // value through the others.
    for (Type m : s.members()) {
      if (m.is_ctor(CtorKind::Array)) arrays.push_back(m);
      else if (is_rigid(m)) rigids.push_back(m);
    }
  } else if (s.is_ctor(CtorKind::Array)) {
    arrays.push_back(s);
  } else if (is_rigid(s)) {
    rigids.push_back(s);
  }
  // An error is due only when no part of the type could be a list and nothing in it is left open.
  if (!s.has_unknown() && arrays.empty() && rigids.empty() && decidable_type(s))
    former.error(codes::TYPE, never_matches(s), p.span);
  std::vector<Type> elem_types, rest_types;
  for (Type a : arrays) {
    // The two lists run in step: an array gives its element type for single elements and itself
    // for the rest, because a rest binds a list.
    elem_types.push_back(a.args()[0]);
    rest_types.push_back(a);
  }
  for (Type r : rigids) {
    // One projection serves both the elements and the rest, so the two have related types; a
    // second call would make an unrelated one.
    Type e = project("ElemOf<" + display(r) + ">");
    elem_types.push_back(e);
    rest_types.push_back(Type::ctor(CtorKind::Array, {e}));
  }
  if (s.has_unknown()) {
    elem_types.push_back(Type::unknown());
    rest_types.push_back(Type::unknown());
  }
  Type elem = union_or_unknown(elem_types), rest = union_or_unknown(rest_types);
  // Whether the pattern matches every array of its length (or lengths).
  bool whole = true, has_rest = false;
  uint32_t fixed = 0;
  for (const syntax::ListPatternElem& e : elems) {
    if (const auto* sub = e.get_if<syntax::ListPatternElem::Pattern>()) {
      // An element that is not total, such as a literal, makes the pattern match only some arrays
      // of its length. The call comes before `&&` so that every element is bound.
      whole = bind_sub_pattern(sub->value, elem).total && whole;
      ++fixed;
    } else {
      has_rest = true;
      // A rest without a pattern of its own accepts whatever is left and does not change `whole`.
      if (const auto& r = e.get<syntax::ListPatternElem::Rest>().value) whole = bind_sub_pattern(*r, rest).total && whole;
    }
  }
  out.total = s.is_ctor(CtorKind::Array) && list_pattern_matches_every_array(elems);
  if (!out.total && s.is_ctor(CtorKind::Array) && whole) {
    // The lengths covered are noted apart: two names and a rest cover every array from length 2
    // on, while two names alone cover length 2. A pattern like `[1, _]` notes nothing, as it does
    // not match all arrays of its length.
    if (has_rest) out.shaped().open_from = fixed;
    else out.shaped().lengths.push_back(fixed);
  }
  return out;
}

Coverage ExprChecker::bind_record_pattern(std::span<const syntax::RecordPatternField> fields, const syntax::Pattern& p,
                                          Type s) {
  Coverage out;
  // Unknown is the type of each field that no branch below settles, so every name of the pattern
  // can be bound even after an error.
  std::vector<Type> field_types(fields.size(), Type::unknown());
  auto field_of = [](Type rec, std::string_view name) -> std::optional<Type> {
    auto names = rec.field_names();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return rec.field_types()[i];
    return std::nullopt;
  };
  // Stays false unless the value is of one structural record type. Without that no coverage is
  // noted, since there is no single field list to count against.
  bool structural = false;
  if (is_rigid(s)) {
    for (size_t i = 0; i < fields.size(); ++i)
      field_types[i] = project("FieldOf<" + display(s) + ", " + text(fields[i].name.span) + ">");
  } else if (s.is(Kind::Union)) {
    std::vector<Type> rigids, candidates;
    bool has_unknown_member = false;
    // Keeps the record members that have every field of the pattern and whose field types can hold
    // its literals. Against `{kind: "a", v: int} | {kind: "b", v: string}`, a pattern with `kind:
    // "a"` and `v` keeps the first member only, so `v` is bound as `int` and not as the union.
    for (Type m : s.members()) {
      if (is_rigid(m)) rigids.push_back(m);
      if (m.has_unknown()) has_unknown_member = true;
      if (!m.is(Kind::Record)) continue;
      bool fits = true;
      for (const syntax::RecordPatternField& f : fields) {
        std::optional<Type> ft = field_of(m, text(f.name.span));
        if (!ft) {
          fits = false;
          break;
        }
        if (!f.pattern || !f.pattern->kind.is<PatternKind::Literal>()) continue;
        // The probe's own diagnostics are dropped: the literal is checked
        // again when the field is bound.
        const syntax::Expr& lit = *f.pattern->kind.get<PatternKind::Literal>().value;
        size_t before = former.diagnostics.size();
        Type lt = infer(lit);
        former.diagnostics.resize(before);
        // In doubt the member stays: it is dropped only when the literal surely does not fit its
        // field.
        if (decidable_type(*ft) && !lt.has_unknown() && !type_overlap(lt, *ft)) {
          fits = false;
          break;
        }
      }
      if (fits) candidates.push_back(m);
    }
    // A rigid or partly unknown member might still match, so either one holds the error back.
    if (!has_unknown_member && candidates.empty() && rigids.empty() && decidable_type(s))
      former.error(codes::TYPE, never_matches(s), p.span);
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string fname = text(fields[i].name.span);
      std::vector<Type> ts;
      // The optional can be read without a test here, because a candidate was kept only if it has
      // every field of the pattern.
      for (Type cand : candidates) ts.push_back(*field_of(cand, fname));
      for (Type r : rigids) ts.push_back(project("FieldOf<" + display(r) + ", " + fname + ">"));
      if (has_unknown_member) ts.push_back(Type::unknown());
      field_types[i] = union_or_unknown(ts);
    }
  } else if (s.is(Kind::Record)) {
    structural = true;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string fname = text(fields[i].name.span);
      // A missing field is an error only when the record type is fully known. Otherwise the field
      // keeps the type unknown and nothing is said.
      if (std::optional<Type> ft = field_of(s, fname)) {
        field_types[i] = *ft;
      } else if (!s.has_unknown()) {
        former.error(diag::guard_codes::NO_FIELD,
                     "`" + display(s) + "` has no field `" + fname + "`" + diag::did_you_mean(fname, s.field_names()),
                     fields[i].span);
      }
    }
  } else if (!s.has_unknown() && decidable_type(s)) {
    former.error(codes::TYPE, never_matches(s), p.span);
  }
  bool all = true;
  std::vector<Coverage> matched(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const syntax::RecordPatternField& f = fields[i];
    // A field written without a pattern declares a name equal to the field's and matches whatever
    // the field holds.
    if (f.pattern) {
      matched[i] = bind_sub_pattern(*f.pattern, field_types[i]);
      all = matched[i].total && all;
    } else {
      matched[i].total = true;
      bind_decl(text(f.name.span), field_types[i], false, f.span);
    }
  }
  out.total = structural && all;
  if (structural && !all) {
    // One row, in the type's field order; a field the pattern leaves out
    // matches whatever it holds.
    std::vector<Coverage> row(s.field_names().size());
    // For a type with fields `a` and `b` and a pattern that tests only `b` for 1, the row is a
    // total entry followed by the coverage of 1. If a field is written twice, the first one fills
    // the row.
    for (size_t j = 0; j < row.size(); ++j) {
      row[j].total = true;
      for (size_t i = 0; i < fields.size(); ++i)
        if (former.text(fields[i].name.span) == s.field_names()[j]) {
          row[j] = std::move(matched[i]);
          break;
        }
    }
    out.shaped().rows.push_back(std::move(row));
  }
  return out;
}

Coverage ExprChecker::bind_nominal_record_pattern(const PatternKind::NominalRecord& r, const syntax::Pattern& p,
                                                  Type s) {
  Coverage out;
  std::string head = text(r.name.span);
  const RecordInfo* info = former.records.lookup(head);
  std::optional<std::string> base = former.record_base_for_name(head);
  // After this error the function goes on without a declaration, so the fields are still bound and
  // the names in the pattern exist.
  if (!info) {
    std::vector<std::string_view> names;
    for (const auto& entry : former.records.entries()) names.push_back(entry.first);
    former.error(codes::UNBOUND,
                 "unbound nominal record pattern head `" + head + "`" + diag::did_you_mean(head, names), r.name.span);
  }
  auto members = s.is(Kind::Union) ? s.members() : std::span<const Type>(&s, 1);
  bool has_rigid = false, has_hole = false, all_base = true;
  std::vector<RecordInfo> instances;
  for (Type m : members) {
    if (is_rigid(m)) has_rigid = true;
    if (m.is(Kind::Unknown) || m.is(Kind::Var)) has_hole = true;
    // The comparison is by base, not by the head as written, so another spelling of the same
    // declaration matches.
    bool of_base = base && m.is(Kind::RecordInst) && m.name() == *base;
    if (!of_base) {
      all_base = false;
      continue;
    }
    // The head is instantiated with the member's own arguments, which gives the field types for
    // that member. If that fails, record_instance returns nothing and the member adds no field
    // types.
    std::vector<Type> args(m.args().begin(), m.args().end());
    if (std::optional<RecordInfo> inst = former.record_instance(head, std::move(args), p.span))
      instances.push_back(std::move(*inst));
  }
  // A rigid member is an error even when other members would match. The second error needs a type
  // with no rigid member, no hole and no instance of this record.
  if (info && has_rigid)
    former.error(codes::TYPE,
                 "a `" + head + "` pattern cannot establish nominal identity for rigid scrutinee type `" + display(s) +
                     "`",
                 p.span);
  else if (info && !has_hole && instances.empty())
    former.error(codes::TYPE, "this `" + head + "` pattern can never match `" + display(s) + "`", p.span);
  std::unordered_set<std::string> seen;
  bool all = true;
  // What the pattern matched of each field, in the declaration's order; a
  // field it leaves out matches whatever it holds. Kept when the pattern
  // matches part of the record only, for the field-by-field count.
  std::vector<Coverage> row(info ? info->fields.size() : 0);
  for (Coverage& c : row) c.total = true;
  // The row can be used for counting only if the declaration and its base are known and each field
  // of the pattern is declared and named once; the loop clears this flag at the first field that
  // breaks the rule.
  bool exact = info && base;
  for (const syntax::RecordPatternField& f : r.fields) {
    std::string fname = text(f.name.span);
    // A repeated field still has its sub-pattern bound, but the short form does not declare its
    // name a second time.
    bool repeated = !seen.insert(fname).second;
    if (repeated)
      former.error(codes::REDECLARE, "nominal record pattern field `" + fname + "` is specified more than once", f.span);
    const RecordFieldInfo* declared = info ? info->field(fname) : nullptr;
    if (info && !declared) {
      std::vector<std::string_view> names;
      for (const RecordFieldInfo& fi : info->fields) names.push_back(fi.name);
      former.error(diag::guard_codes::NO_FIELD,
                   "record `" + head + "` has no field `" + fname + "`" + diag::did_you_mean(fname, names), f.span);
    }
    exact = exact && declared && !repeated;
    std::vector<Type> ts;
    for (const RecordInfo& inst : instances)
      if (const RecordFieldInfo* fi = inst.field(fname)) ts.push_back(fi->ty);
    if (has_hole) ts.push_back(Type::unknown());
    // The types from the matched instances come first. Without any, the declaration's own field
    // type is used, and unknown when the field or the record is not declared.
    Type ft = !ts.empty() ? union_or_unknown(ts) : declared ? declared->ty : Type::unknown();
    if (f.pattern) {
      Coverage c = bind_sub_pattern(*f.pattern, ft);
      all = c.total && all;
      // The position can be read without a test, since `exact` holds only while the field is
      // declared.
      if (exact) row[*info->field_position(fname)] = std::move(c);
    } else if (!repeated) {
      bind_decl(fname, ft, false, f.span);
    }
  }
  // With every field total the declaration is covered. Against a union of records `A` and `B`, a
  // pattern of `A` adds `A` to the covered records, and `total` stays false because `B` is not of
  // this base.
  if (info && all) {
    if (base) out.records.insert(*base);
    if (all_base) out.total = true;
  } else if (exact) {
    // A pattern that tests some field is kept as one row under its declaration, so that several
    // arms can cover the record together.
    out.shaped().record_rows[*base].push_back(std::move(row));
  }
  return out;
}

}  // namespace quarn::check
