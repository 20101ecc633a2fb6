// Method calls on values: `obj.m(args)` once the callee names no enum
// variant, namespace member, protocol or builtin namespace, the optional
// call `obj?.m(args)`, and calls on rigid receivers, whose results are
// projections. What `m` means is looked up in a fixed order: a user method
// of a record, enum or newtype, a builtin member of the receiver, a
// function-typed field, the newtype's `value`, a projection; on a union,
// each alternative's own method. Diagnostics point at the member name.
#include <algorithm>
#include <memory>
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

bool is_nominal_instance(Type t) {
  return t.is(Kind::RecordInst) || t.is(Kind::EnumInst) || t.is(Kind::NewtypeInst);
}

// The names of a record's function-typed fields, in field order: what a
// missing method is compared with.
template <typename Names, typename Types>
std::vector<std::string_view> callable_fields(const Names& names, const Types& types) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (types[i].is(Kind::Fn)) out.push_back(names[i]);
  return out;
}

// The names of the methods the impls of a nominal type declare, sorted.
std::vector<std::string_view> method_names(const Former& former, Type r) {
  const std::string id = nominal_instance_id(r.name(), r.args());
  std::vector<std::string_view> out;
  for (const auto& [key, info] : former.methods)
    if (key.first == id) out.push_back(key.second);
  std::sort(out.begin(), out.end());
  return out;
}

// NewtypeMember: the newtype's own member typing decides; Union: each
// alternative of a union receiver without rigid members decides.
enum class Found : uint8_t { Signature, NoSignature, Projected, NewtypeMember, Union };

}  // namespace

HasMember receiver_has_member(Type t, std::string_view name) {
  if (receiver_member(t, name)) return HasMember::Yes;
  switch (t.kind()) {
    case Kind::Prim:
    case Kind::Literal:
    case Kind::Ctor:
    case Kind::Fn:
    case Kind::Template:
    case Kind::File: return HasMember::No;
    case Kind::Record: return record_field(t, name) ? HasMember::Yes : HasMember::No;
    case Kind::NewtypeInst: return name == "value" ? HasMember::Yes : HasMember::No;
    case Kind::Union: {
      bool undecided = false;
      for (Type m : t.members()) {
        HasMember h = receiver_has_member(m, name);
        if (h == HasMember::No) return HasMember::No;
        if (h == HasMember::Undecided) undecided = true;
      }
      return undecided ? HasMember::Undecided : HasMember::Yes;
    }
    default: return HasMember::Undecided;
  }
}

Type ExprChecker::apply_scheme(const Scheme& scheme, const CallSite& site) {
  return apply_scheme_result(scheme, false, site, false).result;
}

namespace {

// What a member name means on a receiver with no user method of it, as a
// signature to apply or a reason there is none. Out of line, so that the
// frames of long method chains stay small.
struct MethodLookup {
  Former& former;

  [[gnu::noinline]] Found find(Type r, std::string_view name, diag::Span at, std::unique_ptr<Scheme>& scheme) {
    if (std::optional<Member> found = receiver_member(r, name)) {
      if (found->is_property()) {
        not_callable(found->type, at);
        return Found::NoSignature;
      }
      scheme = std::make_unique<Scheme>(std::move(found->scheme));
      return Found::Signature;
    }
    if (r.is(Kind::Record)) {
      if (std::optional<Type> f = record_field(r, name)) return field(*f, at, scheme);
      former.error(diag::guard_codes::NO_FIELD,
                   diag::str_cat({"`", display(r), "` has no field `", name, "`",
                                  diag::did_you_mean(name, callable_fields(r.field_names(), r.field_types()))}),
                   at);
      return Found::NoSignature;
    }
    if (r.is(Kind::RecordInst)) {
      const RecordInfo* info = former.record_info_of(r);
      std::string id = nominal_instance_id(r.name(), r.args());
      if (!info) info = former.records.find(id);
      std::vector<std::string_view> names;
      std::vector<Type> types;
      if (info) {
        for (const RecordFieldInfo& f : info->fields) {
          if (f.name != name) continue;
          return field(f.ty, at, scheme);
        }
        for (const RecordFieldInfo& f : info->fields) {
          names.push_back(f.name);
          types.push_back(f.ty);
        }
      }
      // A record with methods: the call may have meant one of them.
      std::vector<std::string_view> candidates = callable_fields(names, types);
      bool has_methods = false;
      for (auto it = former.methods.lower_bound(MethodKey(id, std::string())); it != former.methods.end() && it->first.first == id;
           ++it) {
        candidates.push_back(it->first.second);
        has_methods = true;
      }
      former.error(diag::guard_codes::NO_FIELD,
                   diag::str_cat({"record `", id, "` has no ", has_methods ? "method or field" : "field", " `", name,
                                  "`", diag::did_you_mean(name, candidates)}),
                   at);
      return Found::NoSignature;
    }
    if (r.is(Kind::NewtypeInst)) return Found::NewtypeMember;
    if (r.is(Kind::EnumInst)) {
      // An enum value has only the methods of its impls (none of that
      // name, or the caller would have found it).
      former.error(diag::guard_codes::NO_FIELD,
                   diag::str_cat({"enum `", nominal_instance_id(r.name(), r.args()), "` has no method `", name, "`",
                                  diag::did_you_mean(name, method_names(former, r))}),
                   at);
      return Found::NoSignature;
    }
    if (r.is(Kind::Union) && !is_rigid_or_union_rigid(r)) return Found::Union;
    if (receiver_has_member(r, name) == HasMember::No) {
      former.error(diag::guard_codes::NO_FIELD,
                   diag::str_cat({"`", display(r), "` has no member `", name, "`",
                                  diag::did_you_mean(name, callable_member_names(r))}),
                   at);
      return Found::NoSignature;
    }
    if (is_rigid_or_union_rigid(r)) return Found::Projected;
    return Found::NoSignature;
  }

  Found field(Type f, diag::Span at, std::unique_ptr<Scheme>& scheme) {
    if (!f.is(Kind::Fn)) {
      not_callable(f, at);
      return Found::NoSignature;
    }
    scheme = scheme_of_fn(f);
    return Found::Signature;
  }

  void not_callable(Type t, diag::Span at) {
    former.error(codes::NOT_CALLABLE, diag::str_cat({"`", display(t), "` is not callable"}), at);
  }
};

[[gnu::noinline]] const MethodInfo* user_method(const Former& former, Type r, std::string_view name) {
  if (!is_nominal_instance(r)) return nullptr;
  auto it = former.methods.find(MethodKey(nominal_instance_id(r.name(), r.args()), std::string(name)));
  return it == former.methods.end() ? nullptr : &it->second;
}

[[gnu::noinline]] Scheme method_scheme(const MethodInfo& info) {
  Scheme s;
  s.params = info.params;
  s.names = info.param_names;
  s.defaults = info.param_defaults;
  s.rest = info.rest;
  s.ret = info.result;
  s.required = info.required;
  s.names_known = true;
  return s;
}

}  // namespace

// A receiver method of an imported type that its module does not export:
// reported as such, rather than as a missing field or member.
[[gnu::noinline]] bool ExprChecker::report_hidden_method(Type r, std::string_view name, diag::Span at) {
  if (!is_nominal_instance(r) || former.hidden_methods.empty()) return false;
  auto it = former.hidden_methods.find(MethodKey(std::string(r.name()), std::string(name)));
  if (it == former.hidden_methods.end()) return false;
  former.error(codes::UNBOUND,
               diag::str_cat({"method `", name, "` of `", r.name(), "` is not exported by `", it->second,
                              "`; to call it from here, declare it `export function ", name, "` there"}),
               at);
  return true;
}

// A receiver method read without a call (`p.bump`, `p |> .bump`): the
// engines read members of values, and a method is none.
[[gnu::noinline]] bool ExprChecker::report_method_value(Type r, std::string_view name, diag::Span at) {
  if (!user_method(former, r, name)) return report_hidden_method(r, name, at);
  former.error(diag::guard_codes::NO_FIELD,
               diag::str_cat({"`", name, "` is a method of `", nominal_instance_id(r.name(), r.args()),
                              "`, not a field; call it (`.", name, "(…)`), or where a function is wanted, wrap the "
                              "call in a lambda"}),
               at);
  return true;
}

Type ExprChecker::call_method(const CallSite& site, const ExprKind::Member& m) {
  const syntax::Expr& object = *m.object;
  const diag::Span at = m.field.span;
  Type r = infer(object);
  std::string_view name = former.text(at);
  if (const MethodInfo* info = user_method(former, r, name)) return apply_scheme(method_scheme(*info), site);
  if (report_hidden_method(r, name, at)) return no_signature_call(site);
  CallSignature sig;
  Found found = MethodLookup{former}.find(r, name, at, sig.owned);
  if (found == Found::NewtypeMember) {
    Type t = member_type(r, at, at);
    found = Found::NoSignature;
    if (t.is(Kind::Fn)) {
      sig.owned = scheme_of_fn(t);
      found = Found::Signature;
    }
  }
  switch (found) {
    case Found::Signature: {
      check_mutator_access(object, r, at);
      sig.gate = receiver_method_gate(r, name);
      return apply_signature(sig, site);
    }
    case Found::Projected: {
      std::optional<Type> t = project_call(r, name, site, at);
      check_mutator_access(object, r, at);
      return t.value_or(Type::unknown());
    }
    case Found::Union: {
      if (std::optional<Type> t = union_call(r, name, site, at, &object)) return *t;
      return no_signature_call(site);
    }
    case Found::NoSignature:
    case Found::NewtypeMember: break;
  }
  check_mutator_access(object, r, at);
  return no_signature_call(site);
}

Type ExprChecker::optional_call(const CallSite& site, const ExprKind::OptionalAccess& a) {
  if (!site.type_args.empty()) report_type_args(site.type_args.size(), site.span);
  Type object = infer(*a.object);
  const diag::Span at = a.field.span;
  std::optional<Type> inner = unwrap_optional(object);
  if (!inner) {
    if (object.has_unknown()) {
      infer_call_args(site.args);
    } else {
      former.error(codes::TYPE,
                   diag::str_cat({"`?.` needs an Option or nullable receiver, found `", display(object), "`"}),
                   site.span);
    }
    return Type::unknown();
  }
  // The application sees no type arguments and no expected type: what it
  // gives is wrapped afterwards.
  CallSite applied{site.callee, site.args, {}, std::nullopt, site.span, false, site.piped};
  Type r = Type::unknown();
  std::string_view name = former.text(at);
  const size_t reported = former.diagnostics.size();
  if (const MethodInfo* info = user_method(former, *inner, name)) {
    r = apply_scheme_result(method_scheme(*info), false, applied, false).result;
  } else if (report_hidden_method(*inner, name, at)) {
    infer_call_args(site.args);
  } else if (inner->is(Kind::Union) && !is_rigid_or_union_rigid(*inner)) {
    if (std::optional<Type> t = union_call(*inner, name, applied, at, nullptr)) r = *t;
    else infer_call_args(site.args);
  } else if (std::optional<Member> found = receiver_member(*inner, name)) {
    if (found->is_property()) {
      report_not_callable(found->type, at);
      infer_call_args(site.args);
    } else {
      r = apply_scheme_result(found->scheme, false, applied, false).result;
    }
  } else {
    Type mt = member_type(*inner, at, site.span);
    if (mt.is(Kind::Fn)) {
      r = apply_scheme_result(*scheme_of_fn(mt), false, applied, false).result;
    } else if (is_rigid_or_union_rigid(*inner)) {
      r = project_call(*inner, name, applied, at).value_or(Type::unknown());
    } else {
      if (!mt.has_unknown()) report_not_callable(mt, at);
      infer_call_args(site.args);
    }
  }
  // The arguments as written, for the message that shows the call again.
  std::string_view call = former.source.substr(at.hi, site.span.hi - at.hi);
  return optional_result(object, r, a, call, site.span, former.diagnostics.size() != reported);
}

// A call on a rigid receiver stands for what the method gives on it. On a
// union, each concrete member applies the arguments to its own builtin
// method, so they are checked once per such member.
std::optional<Type> ExprChecker::project_call(Type receiver, std::string_view method, const CallSite& site,
                                              diag::Span at) {
  if (!is_rigid_or_union_rigid(receiver)) return std::nullopt;
  auto projection = [&](Type of) { return project(diag::str_cat({"CallOf<", display(of), ", ", method, ">"})); };
  if (!receiver.is(Kind::Union)) {
    infer_call_args(site.args);
    return projection(receiver);
  }
  CallSite applied{site.callee, site.args, {}, std::nullopt, at, false, site.piped};
  bool applied_once = false;
  auto give_up = [&](std::optional<Type> result) {
    if (!applied_once) infer_call_args(site.args);
    return result ? *result : projection(receiver);
  };
  SmallVec<Type, 8> collected;
  for (Type m : receiver.members()) {
    if (m.is_lit(LitKind::Null)) continue;
    if (is_rigid_or_union_rigid(m)) {
      collected.push_back(projection(m));
      continue;
    }
    if (std::optional<Member> found = receiver_member(m, method)) {
      if (found->is_property()) {
        report_not_callable(found->type, at);
        return give_up(Type::unknown());
      }
      collected.push_back(apply_scheme_result(found->scheme, false, applied, false).result);
      applied_once = true;
      continue;
    }
    std::optional<Type> f = m.is(Kind::Record) ? record_field(m, method) : std::nullopt;
    if (!f) return give_up(std::nullopt);
    if (!f->is(Kind::Fn)) {
      report_not_callable(*f, at);
      return give_up(Type::unknown());
    }
    collected.push_back(apply_scheme_result(*scheme_of_fn(*f), false, applied, false).result);
    applied_once = true;
  }
  if (!applied_once) infer_call_args(site.args);
  return Type::union_of(collected.span());
}


namespace {

// What a method name means on one alternative of a union receiver.
struct AlternativeMethod {
  enum class Kind : uint8_t { Signature, NotCallable, Missing, Undecided };
  Kind kind = Kind::Undecided;
  std::unique_ptr<Scheme> scheme;
  CallGate gate;
  // NotCallable: the member's type.
  std::optional<Type> member;
};

AlternativeMethod alternative_method(Former& former, Type m, std::string_view name) {
  using K = AlternativeMethod::Kind;
  AlternativeMethod out;
  if (is_nominal_instance(m))
    if (const MethodInfo* info = user_method(former, m, name)) {
      out.kind = K::Signature;
      out.scheme = std::make_unique<Scheme>(method_scheme(*info));
      return out;
    }
  if (std::optional<Member> found = receiver_member(m, name)) {
    if (found->is_property()) {
      out.kind = K::NotCallable;
      out.member = found->type;
      return out;
    }
    out.kind = K::Signature;
    out.scheme = std::make_unique<Scheme>(std::move(found->scheme));
    out.gate = receiver_method_gate(m, name);
    return out;
  }
  std::optional<Type> field;
  if (m.is(Kind::Record)) {
    field = record_field(m, name);
  } else if (m.is(Kind::RecordInst)) {
    const RecordInfo* info = former.record_info_of(m);
    if (!info) info = former.records.find(nominal_instance_id(m.name(), m.args()));
    if (!info) return out;
    if (const RecordFieldInfo* f = info->field(name)) field = f->ty;
  } else if (m.is(Kind::EnumInst)) {
    out.kind = K::Missing;
    return out;
  } else if (m.is(Kind::NewtypeInst)) {
    if (name != "value") {
      out.kind = K::Missing;
      return out;
    }
    const NewtypeInfo* info = former.newtype_info_of(m);
    field = Type::fn({}, std::nullopt, info ? info->base : Type::unknown());
  } else {
    out.kind = receiver_has_member(m, name) == HasMember::No ? K::Missing : K::Undecided;
    return out;
  }
  if (!field) {
    out.kind = K::Missing;
  } else if (!field->is(Kind::Fn)) {
    out.kind = K::NotCallable;
    out.member = *field;
  } else {
    out.kind = K::Signature;
    out.scheme = scheme_of_fn(*field);
  }
  return out;
}

}  // namespace

// A method called on a union without rigid members: every alternative's own
// method takes the arguments, so that they meet what each one accepts (a
// mutator of `Array<int> | Array<string>` takes only what both arrays can
// hold), and the call gives the union of their results. An alternative
// without the method refuses the call; nothing is given when some
// alternative's answer cannot be told (the call then has no signature).
//
// The typed form keeps what a call without a signature records: the
// arguments inferred on their own, once; the applications, one per
// alternative, only add their diagnostics, each reported once.
std::optional<Type> ExprChecker::union_call(Type u, std::string_view name, const CallSite& site, diag::Span at,
                                            const syntax::Expr* object) {
  using K = AlternativeMethod::Kind;
  std::vector<AlternativeMethod> alternatives;
  bool refused = false, undecided = false;
  for (Type m : u.members()) {
    AlternativeMethod a = alternative_method(former, m, name);
    if (a.kind == K::Missing) report_missing_alternative(u, m, name, at);
    else if (a.kind == K::NotCallable) report_not_callable(*a.member, at);
    undecided |= a.kind == K::Undecided;
    if (a.kind == K::Missing || a.kind == K::NotCallable) {
      refused = true;
      break;
    }
    alternatives.push_back(std::move(a));
  }
  // The receiver's root is judged once the method is, before it applies.
  if (object) check_mutator_access(*object, u, at);
  if (refused) return no_signature_call(site);
  if (undecided) return std::nullopt;
  // Nested calls on unions in the arguments apply them again per
  // alternative; past a few levels the call is left without a signature.
  if (union_calls_ >= kUnionCallDepth) return std::nullopt;
  ++union_calls_;
  const size_t reported = former.diagnostics.size();
  infer_call_args(site.args);
  former.diagnostics.resize(reported);
  const bool typed = std::exchange(typed_, false);
  SmallVec<Type, 8> results;
  for (AlternativeMethod& a : alternatives) {
    const size_t from = former.diagnostics.size();
    CallSignature sig;
    sig.owned = std::move(a.scheme);
    sig.gate = a.gate;
    results.push_back(apply_signature(sig, site));
    drop_repeated_diagnostics(reported, from);
  }
  typed_ = typed;
  --union_calls_;
  return Type::union_of(results.span());
}

void ExprChecker::report_missing_alternative(Type u, Type alternative, std::string_view name, diag::Span at) {
  std::string why = alternative.is_lit(LitKind::Null)
                        ? "the value may be `null`; use `?.` to reach it when it is not"
                        : diag::str_cat({"`", display(alternative),
                                         "` has none; match on the value to reach it where it exists"});
  former.error(diag::guard_codes::NO_FIELD, diag::str_cat({"`", display(u), "` has no member `", name, "`: ", why}),
               at);
}

// The diagnostics from `from` on that repeat one reported since `since`.
void ExprChecker::drop_repeated_diagnostics(size_t since, size_t from) {
  std::vector<diag::Diagnostic>& list = former.diagnostics;
  auto same = [](const diag::Diagnostic& a, const diag::Diagnostic& b) {
    return a.code == b.code && a.primary.span == b.primary.span && a.message == b.message;
  };
  size_t kept = from;
  for (size_t i = from; i < list.size(); ++i) {
    bool repeated = false;
    for (size_t j = since; j < from && !repeated; ++j) repeated = same(list[j], list[i]);
    if (repeated) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

}  // namespace quarn::check
