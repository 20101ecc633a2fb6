// Collection and record literals: array literals with spreads, `set { … }`
// and `map { … }` literals, structural record literals and record updates,
// both inferred on their own and checked against an expected type. Element
// and field values are inferred without context and widened; only an empty
// literal takes its type from the context.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "quarn_check/codes.h"
#include "quarn_check/coverage.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/join.h"
#include "quarn_check/queries.h"
#include "quarn_check/unify.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {

using Field = std::pair<std::string_view, Type>;

// Records keep their fields in bytewise name order, so literals naming the
// same fields in any order get one type.
Type sorted_record(std::vector<Field>& fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.first < b.first; });
  std::vector<std::string_view> names;
  std::vector<Type> types;
  names.reserve(fields.size());
  types.reserve(fields.size());
  for (const auto& [n, t] : fields) {
    names.push_back(n);
    types.push_back(t);
  }
  return Type::record(names, types);
}

std::optional<Type> record_field(Type rec, std::string_view name) {
  auto names = rec.field_names();
  auto it = std::lower_bound(names.begin(), names.end(), name);
  if (it == names.end() || *it != name) return std::nullopt;
  return rec.field_types()[static_cast<size_t>(it - names.begin())];
}

namespace {

using syntax::ExprKind;

// A literal whose type the union-member choice may compare with a field.
bool plain_literal(const syntax::Expr& e) {
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Duration:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit: return true;
    case ExprKind::Tag::String: {
      const syntax::StringLit& s = e.kind.get<ExprKind::String>().value;
      if (s.tag) return false;
      return std::all_of(s.parts.begin(), s.parts.end(),
                         [](const syntax::StringPart& p) { return p.is<syntax::StringPart::Text>(); });
    }
    default: return false;
  }
}

constexpr const char* kSpreadMessage = "array spread needs an `Array`, found `";

// `p { x: 3 }` on a value of the declared record `P` (or of a union holding
// it): the update form is for structural records; a declared one is rebuilt
// with a spread, `P { ...p, x: 3 }`.
std::string nominal_update_message(Type record, Type base_type, const syntax::Expr& base,
                                   std::span<const syntax::FieldInit> fields, std::string_view source) {
  auto slice = [&](diag::Span s) { return source.substr(s.lo, s.hi - s.lo); };
  // A record named through a namespace is built by its own name, which a
  // selected import brings.
  std::string_view name = record.name();
  const size_t dot = name.rfind('.');
  const bool qualified = dot != std::string_view::npos;
  if (qualified) name = name.substr(dot + 1);
  std::string rebuilt = std::string(name) + " { ..." + std::string(slice(base.span));
  for (const syntax::FieldInit& f : fields) rebuilt += ", " + std::string(slice(f.span));
  rebuilt += " }`";
  if (qualified) rebuilt += ", with `" + std::string(name) + "` imported by name";
  std::string form = "`" + std::string(slice(base.span)) + " { … }` updates only structural records; ";
  if (base_type == record)
    return "`" + display(record) + "` is a declared record: " + form + "rebuild it with a spread: `" + rebuilt;
  return "`" + display(base_type) + "` holds the declared record `" + display(record) + "`: " + form +
         "match on the value and rebuild a declared record with a spread, as `" + rebuilt;
}

// Whether a value of the expected type may be an empty collection of the
// kind: that collection itself, a union holding one, or a type the checker
// cannot see into. The comparison after an empty literal accepts its unknown
// element against anything, so a literal that fits none is refused before.
bool may_be_empty(Type expected, CtorKind kind) {
  if (expected.is_ctor(kind) || expected.has_unknown() || expected.is(Kind::Named)) return true;
  if (!expected.is(Kind::Union)) return false;
  return std::any_of(expected.members().begin(), expected.members().end(),
                     [kind](Type m) { return may_be_empty(m, kind); });
}

}  // namespace

bool ExprChecker::empty_literal_misfits(std::optional<Type> expected, CtorKind kind, std::string_view found,
                                        diag::Span span) {
  if (!expected || may_be_empty(*expected, kind)) return false;
  former.error(codes::TYPE, "expected `" + display(*expected) + "`, found " + std::string(found), span);
  return true;
}

Type ExprChecker::fresh_var() { return Type::var(FRESH_VAR_BASE + next_var_++); }

std::optional<std::optional<Type>> ExprChecker::spread_elem(Type t) {
  using Elem = std::optional<std::optional<Type>>;
  if (t.is_ctor(CtorKind::Array)) return Elem{t.args()[0]};
  if (t.is(Kind::Union)) {
    std::vector<Type> elems;
    bool undetermined = false;
    for (Type m : t.members()) {
      Elem e = spread_elem(m);
      if (!e) return std::nullopt;
      if (!*e)
        undetermined = true;
      else
        elems.push_back(**e);
    }
    if (undetermined) return Elem{std::optional<Type>{}};
    return Elem{Type::union_of(elems)};
  }
  if (t.is(Kind::Named) || t.is(Kind::Param)) return Elem{project("ElemOf<" + display(t) + ">")};
  if (t.is(Kind::Unknown) || t.is(Kind::Var)) return Elem{std::optional<Type>{}};
  return std::nullopt;
}

// The element type a spread operand adds to an array literal; none when it
// cannot be told, after reporting an operand that is no array.
std::optional<Type> ExprChecker::spread_operand(const syntax::Expr& operand) {
  Type t = infer(operand);
  auto elem = spread_elem(t);
  if (!elem) {
    former.error(codes::TYPE, kSpreadMessage + display(t) + "`", operand.span);
    return std::nullopt;
  }
  return *elem;
}

Type ExprChecker::infer_array(std::span<const syntax::ArrayElement> elems, std::optional<Type> expected,
                              bool value_wanted, diag::Span span) {
  if (elems.empty()) {
    if (expected && expected->is_ctor(CtorKind::Array)) return *expected;
    if (empty_literal_misfits(expected, CtorKind::Array, "an empty array `[]`", span)) return Type::unknown();
    if (expected && deferred_inference_ && expected->has_var() && !expected->contains_true_unknown())
      return Type::ctor(CtorKind::Array, {fresh_var()});
    if (!(expected && expected->has_unknown())) {
      if (value_wanted)
        former.error(codes::UNSOLVED_TYPE,
                     "`[]` needs a contextual type (§22.1): annotate the binding or the expected element type", span);
      else if (deferred_inference_)
        return Type::ctor(CtorKind::Array, {fresh_var()});
    }
    return Type::ctor(CtorKind::Array, {Type::unknown()});
  }
  std::vector<Type> collected;
  bool undetermined = false;
  for (const syntax::ArrayElement& el : elems) {
    if (const auto* plain = el.get_if<syntax::ArrayElement::Expr>()) {
      collected.push_back(infer(plain->value).widen());
      continue;
    }
    std::optional<Type> elem = spread_operand(el.get<syntax::ArrayElement::Spread>().value);
    if (elem)
      collected.push_back(*elem);
    else
      undetermined = true;
  }
  if (undetermined) return Type::ctor(CtorKind::Array, {Type::unknown()});
  settle_open_payloads(collected);
  return Type::ctor(CtorKind::Array, {Type::union_of(collected)});
}

Type ExprChecker::check_array(std::span<const syntax::ArrayElement> elems, Type expected, const syntax::Expr& e) {
  if (!expected.is_ctor(CtorKind::Array)) {
    Type t = infer_inner(e);
    expect(t, expected, e.span);
    return t;
  }
  value_wanted_ = false;
  Type want = expected.args()[0];
  // An element type still holding inference variables says nothing about the
  // elements: the literal then reports what its elements are, so a generic
  // callee can bind its variables from them.
  bool open = type_has_var(want);
  bool undetermined = false;
  std::vector<Type> found;
  for (const syntax::ArrayElement& el : elems) {
    if (const auto* plain = el.get_if<syntax::ArrayElement::Expr>()) {
      Type t = check_expr(plain->value, want);
      if (open) found.push_back(t.widen());
      continue;
    }
    const syntax::Expr& operand = el.get<syntax::ArrayElement::Spread>().value;
    if (std::optional<Type> elem = spread_operand(operand)) {
      expect(*elem, want, operand.span);
      if (open) found.push_back(*elem);
    } else {
      undetermined = true;
    }
  }
  if (open && !undetermined) return Type::ctor(CtorKind::Array, {Type::union_of(found)});
  return expected;
}

Type ExprChecker::infer_set(std::span<const syntax::Expr> elems, std::optional<Type> expected, bool value_wanted,
                            diag::Span span) {
  if (elems.empty()) {
    if (expected && expected->is_ctor(CtorKind::Set)) return *expected;
    if (empty_literal_misfits(expected, CtorKind::Set, "an empty set `set {}`", span)) return Type::unknown();
    if (value_wanted)
      former.error(codes::UNSOLVED_TYPE,
                   "`set {}` needs a contextual type (§6): annotate the binding or the expected element type", span);
    return Type::ctor(CtorKind::Set, {Type::unknown()});
  }
  if (expected && expected->is_ctor(CtorKind::Set) && !expected->has_unknown()) {
    value_wanted_ = false;
    key_refusal_noting(expected->args()[0]);
    for (const syntax::Expr& x : elems) check_expr(x, expected->args()[0]);
    return *expected;
  }
  std::vector<Type> types;
  types.reserve(elems.size());
  for (const syntax::Expr& x : elems) types.push_back(infer(x).widen());
  settle_open_payloads(types);
  Type elem = Type::union_of(types);
  gate_collection_key(elem, span);
  return Type::ctor(CtorKind::Set, {elem});
}

Type ExprChecker::infer_map(std::span<const syntax::MapEntry> entries, std::optional<Type> expected,
                            bool value_wanted, diag::Span span) {
  if (entries.empty()) {
    if (expected && expected->is_ctor(CtorKind::Map)) return *expected;
    if (empty_literal_misfits(expected, CtorKind::Map, "an empty map `map {}`", span)) return Type::unknown();
    if (value_wanted)
      former.error(codes::UNSOLVED_TYPE,
                   "`map {}` needs a contextual type (§6): annotate the binding or the expected key/value types", span);
    return Type::ctor(CtorKind::Map, {Type::unknown(), Type::unknown()});
  }
  // Against a known map type the entries are checked against its key and
  // value types, as an array literal's elements are against its element
  // type, so `map { "a": 1 }` is a `Map<string, int | string>` when one is
  // wanted.
  if (expected && expected->is_ctor(CtorKind::Map) && !expected->has_unknown()) {
    value_wanted_ = false;
    key_refusal_noting(expected->args()[0]);
    for (const syntax::MapEntry& entry : entries) {
      check_expr(entry.key, expected->args()[0]);
      check_expr(entry.value, expected->args()[1]);
    }
    check_static_dup_map_keys(entries);
    return *expected;
  }
  std::vector<Type> keys, values;
  keys.reserve(entries.size());
  values.reserve(entries.size());
  for (const syntax::MapEntry& entry : entries) {
    keys.push_back(infer(entry.key).widen());
    values.push_back(infer(entry.value).widen());
  }
  check_static_dup_map_keys(entries);
  settle_open_payloads(keys);
  settle_open_payloads(values);
  Type key = Type::union_of(keys);
  gate_collection_key(key, span);
  return Type::ctor(CtorKind::Map, {key, Type::union_of(values)});
}

// Field values are inferred in source order; a repeated name is reported and
// dropped, so the first occurrence gives the field its type. With a target
// record, the values of the fields it has are checked against their types.
Type ExprChecker::record_literal_type(std::span<const syntax::FieldInit> fields, std::optional<Type> target) {
  if (target && type_has_var(*target))
    for (const syntax::FieldInit& f : fields)
      if (needs_parameter_types(f.value, former)) return open_record_literal_type(fields, *target);
  std::vector<Field> collected;
  collected.reserve(fields.size());
  std::unordered_set<std::string_view> seen;
  for (const syntax::FieldInit& f : fields) {
    std::string_view name = former.text(f.name.span);
    Type t;
    std::optional<Type> want = target ? record_field(*target, name) : std::nullopt;
    if (want) {
      // A field type with inference variables in it gives way to the value's.
      Type checked = check_expr(f.value, *want);
      t = type_has_var(*want) ? checked.widen() : *want;
    } else {
      t = infer(f.value).widen();
    }
    if (!seen.insert(name).second) {
      former.error(codes::MALFORMED_TYPE, "record literal declares field `" + std::string(name) + "` twice", f.span);
      continue;
    }
    collected.emplace_back(name, t);
  }
  return sorted_record(collected);
}

// A record literal against a target whose field types are still open (a
// generic parameter being inferred) and with lambdas whose parameters need
// types: the other values are checked first, and what they fix of the
// target reaches the lambdas, so `{ f: (x) => x + 1, v: "three" }` checks
// `x` as a `string`, as a call checks such lambdas after its other
// arguments.
Type ExprChecker::open_record_literal_type(std::span<const syntax::FieldInit> fields, Type target) {
  std::vector<uint32_t> vars;
  collect_vars_into(target, vars);
  Slots fixed(vars.empty() ? 0 : *std::max_element(vars.begin(), vars.end()) + 1);
  std::vector<Type> types(fields.size());
  std::vector<size_t> waiting;
  auto one = [&](size_t i, bool late) {
    const syntax::FieldInit& f = fields[i];
    std::optional<Type> want = record_field(target, former.text(f.name.span));
    if (!want) {
      types[i] = infer(f.value).widen();
      return;
    }
    Type checked = check_expr(f.value, late ? substitute_slots(*want, fixed) : *want);
    unify_with(*want, application_hint(checked), fixed, true);
    types[i] = type_has_var(*want) ? checked.widen() : *want;
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    if (needs_parameter_types(fields[i].value, former)) waiting.push_back(i);
    else one(i, false);
  }
  for (size_t i : waiting) one(i, true);
  std::vector<Field> collected;
  collected.reserve(fields.size());
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view name = former.text(fields[i].name.span);
    if (!seen.insert(name).second) {
      former.error(codes::MALFORMED_TYPE, "record literal declares field `" + std::string(name) + "` twice",
                   fields[i].span);
      continue;
    }
    collected.emplace_back(name, types[i]);
  }
  return sorted_record(collected);
}

// The member of a union a record literal is meant to build: the one record
// with exactly the literal's field names whose decidable fields agree with
// the literal values given for them; none when zero or several qualify.
std::optional<Type> ExprChecker::pick_record_member(std::span<const syntax::FieldInit> fields, Type u) {
  std::vector<std::optional<Type>> probed(fields.size());
  bool probed_yet = false;
  std::optional<Type> picked;
  for (Type m : u.members()) {
    if (!m.is(Kind::Record) || m.field_names().size() != fields.size()) continue;
    bool fits = true;
    for (size_t i = 0; fits && i < fields.size(); ++i)
      fits = record_field(m, former.text(fields[i].name.span)).has_value();
    if (!fits) continue;
    if (!probed_yet) {
      // The probe's own diagnostics are not the literal's: the list is cut back.
      probed_yet = true;
      size_t before = former.diagnostics.size();
      bool wanted = std::exchange(value_wanted_, false);
      for (size_t i = 0; i < fields.size(); ++i)
        if (plain_literal(fields[i].value)) probed[i] = infer_inner(fields[i].value);
      value_wanted_ = wanted;
      former.diagnostics.resize(before);
    }
    for (size_t i = 0; fits && i < fields.size(); ++i) {
      if (!probed[i]) continue;
      Type field = *record_field(m, former.text(fields[i].name.span));
      if (decidable_type(field) && decidable_type(*probed[i]) && !type_overlap(*probed[i], field)) fits = false;
    }
    if (!fits) continue;
    if (picked) return std::nullopt;
    picked = m;
  }
  return picked;
}

Type ExprChecker::check_record_literal(std::span<const syntax::FieldInit> fields, Type expected,
                                       const syntax::Expr& e) {
  std::optional<Type> target;
  if (expected.is(Kind::Record))
    target = expected;
  else if (expected.is(Kind::Union))
    target = pick_record_member(fields, expected);
  value_wanted_ = false;
  Type t = record_literal_type(fields, target);
  expect(t, expected, e.span);
  return t;
}

Type ExprChecker::infer_record_update(const ExprKind::RecordUpdate& u, const syntax::Expr& e,
                                      std::optional<Type> expected) {
  const syntax::Expr& base = *u.base;
  std::span<const syntax::FieldInit> fields{u.fields.data(), u.fields.size()};
  if (base.kind.is<ExprKind::Ident>()) {
    std::string name = text(base.span);
    if (!lookup(name) && former.is_record(name)) return nominal_construct(name, u, expected, e.span);
  }
  if (u.spread) {
    infer(**u.spread);
    former.error(codes::TYPE,
                 "record spread `...` needs a declared record; `" + text(base.span) + "` is not one", e.span);
    return Type::unknown();
  }
  Type b = infer(base);
  if (b.is(Kind::Record)) {
    // Only the last of equal names is checked against the field.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < fields.size(); ++i) last[former.text(fields[i].name.span)] = i;
    for (size_t i = 0; i < fields.size(); ++i) {
      const syntax::FieldInit& f = fields[i];
      std::string_view name = former.text(f.name.span);
      if (last[name] != i) {
        infer(f.value);
      } else if (std::optional<Type> want = record_field(b, name)) {
        check_expr(f.value, *want);
      } else {
        former.error(diag::guard_codes::NO_FIELD,
                     "`" + display(b) + "` has no field `" + std::string(name) + "`" +
                         diag::did_you_mean(name, b.field_names()),
                     f.span);
        infer(f.value);
      }
    }
    return b;
  }
  for (const syntax::FieldInit& f : fields) infer(f.value);
  auto rigid_update = [&] { return project("RecordUpdateOf<" + display(b) + ">"); };
  auto refuse = [&](Type offender) {
    // A declared record is not updated in place of a structural one: say
    // how it is rebuilt instead.
    if (offender.is(Kind::RecordInst))
      former.error(codes::TYPE, nominal_update_message(offender, b, base, fields, former.source), base.span);
    else
      former.error(codes::TYPE, "record update needs a record, found `" + display(offender) + "`", base.span);
    return Type::unknown();
  };
  if (b.is(Kind::Named) || b.is(Kind::Param)) return rigid_update();
  if (b.is(Kind::Union)) {
    bool rigid = false;
    for (Type m : b.members()) {
      if (m.is(Kind::Union) || m.is(Kind::Record) || m.is(Kind::Var) || m.has_unknown()) continue;
      if (m.is(Kind::Named) || m.is(Kind::Param)) {
        rigid = true;
        continue;
      }
      return refuse(m);
    }
    return rigid ? rigid_update() : Type::unknown();
  }
  if (b.has_unknown()) return Type::unknown();
  return refuse(b);
}

}  // namespace quarn::check
