// Member, index and optional access on values: `x.m`, `x[i]` and `x?.m`.
// A bare object name first tries what is not a value (the rounding-mode
// constants, namespace imports, enums); otherwise the member is looked up on
// the object's type: a newtype's `value`, a builtin property or method, a
// field of a record, or a projection on a rigid receiver. Namespace members
// and enum variants are typed by construction.cpp.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/call_gates.h"
#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/queries.h"
#include "quarn_check/small_vec.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {
namespace {

using syntax::ExprKind;

constexpr std::string_view ROUNDING_CONSTANTS[] = {"Up", "Down", "HalfUp", "HalfEven", "TowardZero", "AwayFromZero"};

bool is_rounding_constant(std::string_view member) {
  for (std::string_view c : ROUNDING_CONSTANTS)
    if (c == member) return true;
  return false;
}

Type fn_of(const Scheme& s) { return Type::fn(s.params, s.rest, s.ret); }

// The receivers whose member lists a missing member is compared with.
bool offers_member_names(Type t) {
  switch (t.kind()) {
    case Kind::Prim: return t.is_prim(PrimKind::Int) || t.is_prim(PrimKind::String);
    case Kind::Literal: return t.is_lit(LitKind::Int) || t.is_lit(LitKind::String);
    case Kind::Ctor: return !t.is_ctor(CtorKind::Range);
    case Kind::Template:
    case Kind::File: return true;
    default: return false;
  }
}

}  // namespace

// Projections are named "MemberOf<R, m>", "FieldOf<R, m>", "CallOf<R, m>" and "ElemOf<R>"
// (see `project`), R the receiver's display form.
std::string shown_in_message(Type t, bool advise) {
  static constexpr std::string_view kOwner = "projection:";
  auto plain = [&] { return "`" + display(t) + "`"; };
  if (!t.is(Kind::Param) || !t.owner().starts_with(kOwner)) return plain();
  std::string_view name = t.name();
  auto form = [&](std::string_view head) { return name.starts_with(head) && name.ends_with(">"); };
  const bool member = form("MemberOf<") || form("FieldOf<"), call = form("CallOf<"), elem = form("ElemOf<");
  if (!member && !call && !elem) return plain();
  std::string_view inner = name.substr(name.find('<') + 1);
  inner.remove_suffix(1);
  std::string_view receiver = inner, what;
  if (!elem) {
    size_t comma = inner.rfind(", ");
    if (comma == std::string_view::npos) return plain();
    receiver = inner.substr(0, comma);
    what = inner.substr(comma + 2);
  }
  // A projection read from a projection names the type it was read from.
  auto projected = [](std::string_view r) {
    return r.starts_with("MemberOf<") || r.starts_with("FieldOf<") || r.starts_with("CallOf<") ||
           r.starts_with("ElemOf<");
  };
  bool nested = false;
  while (projected(receiver)) {
    receiver = receiver.substr(receiver.find('<') + 1);
    receiver = receiver.substr(0, std::min(receiver.find(','), receiver.find('>')));
    nested = true;
  }
  std::string of = std::string(nested ? "a value read from a `" : "a value of type `") + std::string(receiver) + "`";
  std::string out = member ? "the member `" + std::string(what) + "` of " + of
                    : call ? "the result of `." + std::string(what) + "(…)` on " + of
                           : "an element of " + of;
  if (!advise) return out;
  out += ", which has no known type (a type parameter has ";
  if (elem) return out + "no elements: declare the value with an iterable type)";
  return out + (member ? "no members" : "no methods") + ": declare the value with a type that has `" +
         std::string(what) + "`)";
}

Type ExprChecker::infer_member(const ExprKind::Member& m, const syntax::Expr& e, std::optional<Type> expected) {
  const syntax::Expr& object = *m.object;
  if (object.kind.is<ExprKind::Ident>() && !lookup(former.text(object.span))) {
    std::string_view name = former.text(object.span);
    if (name == "RoundingMode" && is_rounding_constant(former.text(m.field.span))) return Type::leaf(Kind::RoundingMode);
    if (namespaces.count(name)) {
      Type t = namespace_member(name, m.field.span);
      return generic_name_value(e, t, expected).value_or(t);
    }
    // A payload-less variant named through its enum.
    if (former.is_enum(name)) return enum_construct(name, m.field.span, {}, e.span, expected, false);
    // A builtin namespace member held as a value (`Math.floor`).
    if (const Scheme* s = static_member(name, former.text(m.field.span)))
      return static_member_value(name, m.field, *s, expected);
    if (report_no_static_member(name, m.field.span)) return Type::unknown();
  }
  Type t = infer(object);
  check_mutator_access(object, t, m.field.span);
  Type r = member_type(t, m.field.span, e.span);
  if (r.is(Kind::Fn))
    if (std::optional<Member> found = receiver_member(t, former.text(m.field.span)); found && !found->is_property()) {
      held_method_.emplace(&e, meta_of_scheme(found->scheme));
      // A generic builtin method held as a value, such as `xs.map`.
      if (r.has_var() && &e != generic_alias_ && found->scheme.vars != 0)
        return instantiate_generic_value(GenericValue{r, found->scheme.vars, {}, {}, former.text(e.span)}, expected,
                                         e.span);
    }
  return r;
}

// A builtin namespace member read without a call. One whose call is
// gated (a key, a JSON shape, a type argument to decode with) is checked
// only where it is called, so it is no function value.
Type ExprChecker::static_member_value(std::string_view ns, const syntax::Ident& member, const Scheme& s,
                                      std::optional<Type> expected) {
  std::string_view name = former.text(member.span);
  CallGate gate = builtin_member_gate(ns, name);
  if (gate.kind != CallGate::Kind::None) {
    std::string params;
    for (const std::string& p : s.names) params += (params.empty() ? "" : ", ") + p;
    std::string args;
    if (s.rest) params += params.empty() ? "x" : ", x";
    // A member that takes only a list of values (`Set.of`) takes as many as
    // the expected function type gives, or spreads the one array it gives
    // when the result holds that array's elements.
    if (s.rest && s.names.empty() && expected && expected->is(Kind::Fn) && !expected->rest() &&
        !expected->params().empty()) {
      std::span<const Type> given = expected->params();
      Type result = expected->result();
      if (given.size() == 1 && given[0].is_ctor(CtorKind::Array) && !result.args().empty() &&
          result.args()[0] == given[0].args()[0]) {
        params = "xs";
        args = "...xs";
      } else if (given.size() > 1) {
        params.clear();
        for (size_t i = 0; i < given.size(); ++i) params += (i ? ", x" : "x") + std::to_string(i + 1);
      }
    }
    if (args.empty()) args = params;
    // A decoding lambda names the type it decodes into: the one the
    // expected function type gives, else a stand-in the message names.
    std::string decoded;
    if (gate.kind == CallGate::Kind::JsonDecode) {
      std::optional<Type> given;
      if (expected && expected->is(Kind::Fn) && expected->result().is_ctor(CtorKind::Result) &&
          !expected->result().args()[0].has_var() && !expected->result().args()[0].has_unknown())
        given = expected->result().args()[0];
      decoded = given ? diag::str_cat({"<", display(*given), ">"}) : std::string("<T>");
    }
    former.error(codes::TYPE,
                 diag::str_cat({"`", ns, ".", name, "` is checked where it is called, so it is no function value; ",
                                "where a function is wanted, write a lambda: `(", params, ") => ", ns, ".", name,
                                decoded, "(", args, ")`",
                                decoded == "<T>" ? ", with the type to decode into for `T`" : ""}),
                 member.span);
    return Type::unknown();
  }
  // A generic member named without a call has no single type.
  if (s.vars != 0) return Type::unknown();
  return fn_of(s);
}

// A builtin namespace named with a member it lacks: reported as such (the
// namespace is there, whatever the member).
bool ExprChecker::report_no_static_member(std::string_view ns, diag::Span member) {
  if (!is_builtin_namespace(ns) || former.protocol(ns)) return false;
  std::vector<std::string_view> names;
  for (const SignatureRow& row : signature_rows())
    if (row.form == SignatureRow::Form::Static && row.owner == ns) names.push_back(row.name);
  std::string_view name = former.text(member);
  former.error(diag::guard_codes::NO_FIELD,
               diag::str_cat({"builtin namespace `", ns, "` has no member `", name, "`", diag::did_you_mean(name, names)}),
               member);
  return true;
}

Type ExprChecker::member_type(Type receiver, diag::Span member_span, diag::Span span) {
  std::string member = text(member_span);
  if (receiver.is(Kind::NewtypeInst)) {
    std::string id = nominal_instance_id(receiver.name(), receiver.args());
    if (member == "value") {
      const NewtypeInfo* info = former.newtype_info_of(receiver);
      if (!info) info = former.newtypes.find(id);
      return Type::fn({}, std::nullopt, info ? info->base : Type::unknown());
    }
    if (report_method_value(receiver, member, span)) return Type::unknown();
    former.error(diag::guard_codes::NO_FIELD,
                 "newtype `" + id + "` has no member `" + member + "` (use `.value()` to unwrap the base)", span);
    return Type::unknown();
  }
  if (std::optional<Member> found = receiver_member(receiver, member))
    return found->is_property() ? found->type : fn_of(found->scheme);
  if (receiver.is(Kind::RecordInst)) {
    std::string id = nominal_instance_id(receiver.name(), receiver.args());
    const RecordInfo* info = former.record_info_of(receiver);
    if (!info) info = former.records.find(id);
    std::vector<std::string_view> names;
    if (info) {
      if (const RecordFieldInfo* f = info->field(member)) return f->ty;
      names.reserve(info->fields.size());
      for (const RecordFieldInfo& f : info->fields) names.push_back(f.name);
    }
    if (report_method_value(receiver, member, span)) return Type::unknown();
    former.error(diag::guard_codes::NO_FIELD, "record `" + id + "` has no field `" + member + "`" + diag::did_you_mean(member, names),
                 span);
    return Type::unknown();
  }
  if (receiver.is(Kind::EnumInst)) {
    // An enum value has no fields, only the methods of its impls.
    std::string id = nominal_instance_id(receiver.name(), receiver.args());
    if (report_method_value(receiver, member, span)) return Type::unknown();
    former.error(diag::guard_codes::NO_FIELD, "enum `" + id + "` has no member `" + member + "`", span);
    return Type::unknown();
  }
  if (receiver.is(Kind::Record)) {
    if (std::optional<Type> f = record_field(receiver, member)) return *f;
    std::span<const std::string_view> names = receiver.field_names();
    former.error(diag::guard_codes::NO_FIELD, "`" + display(receiver) + "` has no field `" + member + "`" +
                                    diag::did_you_mean(member, names),
                 span);
    return Type::unknown();
  }
  if (receiver.is(Kind::Union) && !is_rigid_or_union_rigid(receiver)) return union_member(receiver, member, span);
  if (receiver_has_member(receiver, member) != HasMember::No)
    return project_member(receiver, member).value_or(Type::unknown());
  std::span<const std::string_view> names;
  if (offers_member_names(receiver)) names = receiver_member_names(receiver);
  // A string has two lengths; `length` names neither, so both are offered.
  const bool string_length = member == "length" && (receiver.is_prim(PrimKind::String) ||
                                                    receiver.is_lit(LitKind::String));
  former.error(diag::guard_codes::NO_FIELD,
               "`" + display(receiver) + "` has no member `" + member + "`" +
                   (string_length ? std::string(": a string's length is `scalars().length` (its Unicode scalars) or "
                                                "`byteLength()` (its UTF-8 bytes)")
                                  : diag::did_you_mean(member, names)),
               span);
  return Type::unknown();
}

// A member of a union without rigid members has the union of what each
// alternative gives it; one alternative without it refuses the access. An
// alternative whose members cannot be told gives `?`.
Type ExprChecker::union_member(Type u, std::string_view member, diag::Span span, std::vector<Type>* alternatives) {
  SmallVec<Type, 8> collected;
  for (Type m : u.members()) {
    std::optional<Type> got;
    bool missing = false;
    if (m.is(Kind::NewtypeInst)) {
      missing = member != "value";
      if (!missing) {
        const NewtypeInfo* info = former.newtype_info_of(m);
        got = Type::fn({}, std::nullopt, info ? info->base : Type::unknown());
      }
    } else if (std::optional<Member> found = receiver_member(m, member)) {
      got = found->is_property() ? found->type : fn_of(found->scheme);
    } else if (m.is(Kind::RecordInst)) {
      const RecordInfo* info = former.record_info_of(m);
      if (!info) info = former.records.find(nominal_instance_id(m.name(), m.args()));
      if (info) {
        const RecordFieldInfo* f = info->field(member);
        missing = !f;
        if (f) got = f->ty;
      }
    } else if (m.is(Kind::Record)) {
      got = record_field(m, member);
      missing = !got;
    } else if (m.is(Kind::EnumInst)) {
      missing = true;
    } else {
      missing = receiver_has_member(m, member) == HasMember::No;
    }
    if (missing) {
      report_missing_alternative(u, m, member, span);
      return Type::unknown();
    }
    collected.push_back(got.value_or(Type::unknown()));
  }
  if (alternatives) alternatives->assign(collected.begin(), collected.end());
  return Type::union_of(collected.span());
}

std::optional<Type> ExprChecker::project_member(Type receiver, std::string_view member) {
  auto projection = [&](Type of) { return project("MemberOf<" + display(of) + ", " + std::string(member) + ">"); };
  if (receiver.is(Kind::Named) || receiver.is(Kind::Param)) return projection(receiver);
  if (!receiver.is(Kind::Union) || !is_rigid_or_union_rigid(receiver)) return std::nullopt;
  SmallVec<Type, 8> collected;
  for (Type m : receiver.members()) {
    if (m.is_lit(LitKind::Null)) continue;
    if (std::optional<Member> found = receiver_member(m, member))
      collected.push_back(found->is_property() ? found->type : fn_of(found->scheme));
    else if (m.is(Kind::Named) || m.is(Kind::Param))
      collected.push_back(projection(m));
    else if (m.is(Kind::Union))
      collected.push_back(project_member(m, member).value_or(Type::unknown()));
    else if (m.is(Kind::Record))
      collected.push_back(record_field(m, member).value_or(Type::unknown()));
    else
      collected.push_back(Type::unknown());
  }
  return Type::union_of(collected.span());
}

Type ExprChecker::infer_index(const ExprKind::Index& x, const syntax::Expr& e) {
  Type o = infer(*x.object);
  const syntax::Expr& index = *x.index;
  Type i = infer(index);
  Type int_t = Type::prim(PrimKind::Int);
  if (o.is_ctor(CtorKind::Array)) {
    expect(i, int_t, index.span);
    return o.args()[0];
  }
  if (o.has_unknown()) return Type::unknown();
  if (o.is(Kind::Union)) {
    // A union of arrays gives the union of their elements; a union with a
    // rigid member is not judged. Any other member cannot be indexed.
    SmallVec<Type, 8> elems;
    bool arrays = true, rigid = is_rigid_or_union_rigid(o);
    for (Type m : o.members()) {
      if (m.is_ctor(CtorKind::Array)) elems.push_back(m.args()[0]);
      else arrays = false;
    }
    if (arrays || rigid || !elems.empty()) {
      expect(i, int_t, index.span);
      if (arrays && &e == assign_target_) assign_alternatives_.assign(elems.begin(), elems.end());
      if (arrays) return Type::union_of(elems.span());
      if (rigid) return Type::unknown();
    }
  }
  // What cannot be indexed at all is reported at the whole `o[i]`; only an
  // array's index of the wrong type is the index's own fault.
  if (o.is_ctor(CtorKind::Map))
    former.error(codes::TYPE, "a Map is not index-readable; use `m.get` (§22)", e.span);
  else
    former.error(codes::TYPE, "`" + display(o) + "` is not index-readable; only arrays support `[…]` indexing (§9)",
                 e.span);
  return Type::unknown();
}

Type ExprChecker::infer_optional_access(const ExprKind::OptionalAccess& a, const syntax::Expr& e) {
  const syntax::Expr& object = *a.object;
  if (object.kind.is<ExprKind::Ident>()) {
    std::string_view name = former.text(object.span);
    if (!lookup(name) && namespaces.count(name)) {
      former.error(codes::TYPE, "`?.` needs an Option or nullable receiver, found `namespace`", e.span);
      return Type::unknown();
    }
  }
  return optional_member(infer(object), a, e.span);
}

Type ExprChecker::optional_member(Type object, const ExprKind::OptionalAccess& a, diag::Span span) {
  std::optional<Type> inner = unwrap_optional(object);
  if (!inner) {
    if (!object.has_unknown())
      former.error(codes::TYPE, "`?.` needs an Option or nullable receiver, found `" + display(object) + "`", span);
    return Type::unknown();
  }
  const size_t reported = former.diagnostics.size();
  Type member = member_type(*inner, a.field.span, span);
  return optional_result(object, member, a, "", span, former.diagnostics.size() != reported);
}

// A nullable receiver gives the member as it is, or `null`. An option gives
// the member in `Some` unless the member is itself an option, which is not
// wrapped twice: a member that is an option only for some values (a type
// parameter, a union holding one) has no one type that says so, and is
// refused, unless the member was `reported` already.
Type ExprChecker::optional_result(Type object, Type member, const ExprKind::OptionalAccess& a,
                                  std::string_view call, diag::Span span, bool reported) {
  if (member.has_unknown()) return Type::unknown();
  if (object.is(Kind::Union)) return Type::union_of({member, Type::lit_null()});
  if (member.is_ctor(CtorKind::Option)) return member;
  auto members = member.is(Kind::Union) ? member.members() : std::span<const Type>(&member, 1);
  if (!reported && std::any_of(members.begin(), members.end(), [](Type m) { return m.is(Kind::Param); })) {
    std::string_view field = former.text(a.field.span);
    former.error(codes::TYPE,
                 diag::str_cat({"`?.` cannot type this member: its type `", display(member),
                                "` may itself be an `Option`, which `?.` does not wrap again — write `",
                                former.text(a.object->span), ".map((x) => x.", field, call, ")` instead"}),
                 span);
    return Type::unknown();
  }
  if (member.is(Kind::Union)) {
    SmallVec<Type, 8> payloads;
    for (Type m : members) payloads.push_back(m.is_ctor(CtorKind::Option) ? m.args()[0] : m);
    return Type::ctor(CtorKind::Option, {Type::union_of(payloads.span())});
  }
  return Type::ctor(CtorKind::Option, {member});
}

}  // namespace quarn::check
