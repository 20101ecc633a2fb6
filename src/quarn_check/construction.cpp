// Building values of declared types, and the members of namespace imports:
// `User { name: n }` and `User { ...u, age: 4 }`, enum variants written
// `Shape.Circle(r)` or `Color.Red`, newtype constructor calls `UserId(5)`,
// and `ns.x` and `ns.f(...)` for a namespace import. A generic declaration
// takes its type arguments from the expected type, and what that leaves
// open from the values it is built from.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/bounds.h"
#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/import_names.h"
#include "quarn_check/plural.h"
#include "quarn_check/small_vec.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/suggest.h"

namespace quarn::check {

namespace {

using diag::str_cat;

template <class Info>
struct Chosen {
  const Info* info = nullptr;
  Type type;
  // Set when the type arguments are still to be found from the values
  // given: `info` is then the declaration's template and `type` names it
  // without arguments.
  bool inferred = false;
};

// The declaration's instance a construction builds: the expected instance
// when it names the same declaration with known arguments (`info_of`
// finds or makes it), else the declaration itself, whose type arguments
// a generic one finds from the values given. No info for a name the table
// lacks.
template <class Info, class InfoOf>
Chosen<Info> choose_instance(const NominalTable<Info>& table, Kind kind, std::optional<std::string> base,
                             std::string_view written, std::optional<Type> expected, InfoOf info_of) {
  if (expected && expected->is(kind) && !expected->has_var() &&
      (expected->name() == written || (base && expected->name() == *base)))
    return {info_of(*expected), *expected};
  const Info* found = table.lookup(written);
  if (!found) return {};
  Type named = Type::inst(kind, base ? std::string_view(*base) : std::string_view(found->name), {});
  return {found, named, !found->type_params.empty()};
}

// Whether `expected` is an instance of the declaration `chosen` names.
template <class Info>
bool expects_same(const Chosen<Info>& chosen, std::optional<Type> expected) {
  return expected && expected->kind() == chosen.type.kind() && expected->name() == chosen.type.name() &&
         expected->args().size() == chosen.info->type_params.size();
}

// Whether a value of type `t` is an instance of the declaration `id`
// names, without building the identity text for a plain use.
bool is_instance_named(Type t, std::string_view id) {
  if (!t.is(Kind::RecordInst)) return false;
  if (t.args().empty()) return t.name() == id;
  return nominal_instance_id(t.name(), t.args()) == id;
}

std::string payload_text(std::span<const Type> payload) {
  if (payload.empty()) return "no payload";
  std::string out = str_cat({std::to_string(payload.size()), " payload", plural_s(payload.size()), " (`"});
  for (size_t i = 0; i < payload.size(); ++i) {
    if (i) out += ", ";
    display_into(payload[i], out);
  }
  out += "`)";
  return out;
}

const syntax::Expr& arg_expr(const syntax::CallArg& a) {
  if (const auto* p = a.get_if<syntax::CallArg::Positional>()) return p->value;
  if (const auto* s = a.get_if<syntax::CallArg::Spread>()) return s->value;
  return a.get<syntax::CallArg::Named>().value;
}

bool all_positional(std::span<const syntax::CallArg> args) {
  for (const syntax::CallArg& a : args)
    if (!a.is<syntax::CallArg::Positional>()) return false;
  return true;
}

// The end of a constructor's arity report: when the count is right, the
// named or spread argument that is not positional; else the count
// (`argument_word` says whether the count names its unit).
std::string found_arguments(std::span<const syntax::CallArg> args, size_t expected, bool argument_word) {
  if (args.size() == expected)
    for (const syntax::CallArg& a : args) {
      if (a.is<syntax::CallArg::Spread>()) return " by position, found a spread argument";
      if (a.is<syntax::CallArg::Named>()) return " by position, found a named argument";
    }
  std::string count = std::to_string(args.size());
  if (!argument_word) return str_cat({", found ", count});
  return str_cat({", found ", count, " argument", plural_s(args.size())});
}

// The lambda that does what a constructor of `arity` arguments does.
std::string wrapping_lambda(std::string_view constructor, size_t arity) {
  std::string params;
  for (size_t i = 0; i < arity; ++i) {
    if (i) params += ", ";
    params += arity == 1 ? "x" : str_cat({"x", std::to_string(i + 1)});
  }
  return str_cat({"(", params, ") => ", constructor, "(", params, ")"});
}

}  // namespace

// ---------------------------------------------------------------- what is not a value

// A record, enum or newtype that only a namespace import brings: the
// module names its type (`ns.Name`) but holds no constructor of it, so
// the engines cannot build one here.
bool ExprChecker::namespace_only_nominal(std::string_view name, diag::Span at) {
  if (namespace_paths.empty()) return false;
  const std::string* stored = nullptr;
  const char* kind = "";
  if (const RecordInfo* r = former.records.find(name)) stored = &r->name, kind = "record";
  else if (const EnumInfo* e = former.enums.find(name)) stored = &e->name, kind = "enum";
  else if (const NewtypeInfo* n = former.newtypes.find(name)) stored = &n->name, kind = "newtype";
  if (!stored || *stored == name) return false;
  std::string_view ns = std::string_view(*stored).substr(0, stored->find('.'));
  auto path = namespace_paths.find(ns);
  std::string_view module = path == namespace_paths.end() ? ns : std::string_view(path->second);
  former.error(codes::INVALID_QUALIFIED_TYPE,
               str_cat({"`", name, "` is not in scope in this module: its namespace import names the ", kind,
                        " only as a type, `", *stored, "`; to build one, import the module by name instead: `import ",
                        module, " { ", name, ", … }`"}),
               at);
  return true;
}

// A constructor named without a call (`Some`, a newtype, an enum variant
// with a payload): the engines build a value only when it is called, so
// it is no function value.
void ExprChecker::report_constructor_value(std::string_view what, std::string_view constructor, size_t arity,
                                           diag::Span at) {
  former.error(codes::UNBOUND,
               str_cat({what, " is a constructor, not a function value; where a function is wanted, write a lambda: `",
                        wrapping_lambda(constructor, arity), "`"}),
               at);
}

// `name` read as a value: true when it names a constructor, which is
// reported.
bool ExprChecker::constructor_value(std::string_view name, diag::Span at) {
  if (name == "Some" || name == "Ok" || name == "Err") {
    report_constructor_value(str_cat({"`", name, "`"}), name, 1, at);
    return true;
  }
  if (!former.newtypes.contains(name)) return false;
  if (!namespace_only_nominal(name, at)) report_constructor_value(str_cat({"newtype `", name, "`"}), name, 1, at);
  return true;
}

// ---------------------------------------------------------------- records

Type ExprChecker::nominal_construct(const std::string& name, const syntax::ExprKind::RecordUpdate& u,
                                    std::optional<Type> expected, diag::Span span) {
  Chosen<RecordInfo> chosen;
  if (!namespace_only_nominal(name, span))
    chosen = choose_instance(former.records, Kind::RecordInst, former.record_base_for_name(name), name, expected,
                             [&](Type t) { return former.record_info_of(t); });
  const bool spread_first = chosen.info && u.spread;
  if (spread_first) {
    const syntax::Expr& spread = **u.spread;
    Type s = infer(spread);
    if (chosen.inferred && s.is(Kind::RecordInst) && s.name() == chosen.type.name() &&
        s.args().size() == chosen.info->type_params.size() && !s.has_unknown()) {
      // The spread's instance is the one built: its fields are the rest.
      chosen = {former.record_info_of(s), s};
    } else if (!s.has_unknown() && (chosen.inferred || !is_instance_named(s, chosen.info->name))) {
      // Against a known instance the spread must be that instance.
      std::string wanted = chosen.type.args().empty() ? name : display(chosen.type);
      former.error(codes::TYPE, str_cat({"record spread `...` needs a `", wanted, "`, found `", display(s), "`"}),
                   spread.span);
    }
  }
  const RecordInfo* info = chosen.info;
  if (!info) {
    if (u.spread && !spread_first) infer(**u.spread);
    for (const syntax::FieldInit& f : u.fields) infer(f.value);
    return Type::unknown();
  }
  std::optional<ConstructionArgs> found;
  if (chosen.inferred)
    found = construction_args(info->type_params.size(), expects_same(chosen, expected) ? expected : std::nullopt);
  // One flag per field, on a stack shared by nested constructions: the
  // flags are read by position because a nested one may move them.
  const size_t base = given_fields_.size();
  given_fields_.resize(base + info->fields.size(), 0);
  // Values whose lambdas need parameter types, with their fields: checked
  // once the other values have fixed what they can.
  std::vector<std::pair<const syntax::FieldInit*, size_t>> waiting;
  for (const syntax::FieldInit& f : u.fields) {
    std::string_view field = former.text(f.name.span);
    std::optional<size_t> at = info->field_position(field);
    if (!at) {
      std::vector<std::string_view> names;
      names.reserve(info->fields.size());
      for (const RecordFieldInfo& fi : info->fields) names.push_back(fi.name);
      former.error(diag::guard_codes::NO_FIELD,
                   str_cat({"record `", name, "` has no field `", field, "`", diag::did_you_mean(field, names)}),
                   f.span);
      infer(f.value);
    } else if (given_fields_[base + *at]) {
      former.error(codes::REDECLARE, str_cat({"field `", field, "` is given twice in `", name, "`"}), f.span);
      infer(f.value);
    } else {
      given_fields_[base + *at] = 1;
      if (!found)
        check_expr(f.value, info->fields[*at].ty);
      else if (needs_parameter_types(f.value, former))
        waiting.emplace_back(&f, *at);
      else
        construct_part(*found, info->fields[*at].ty, f.value);
    }
  }
  for (auto [f, at] : waiting) construct_part(*found, info->fields[at].ty, f->value);
  if (!u.spread) {
    std::string missing;
    size_t count = 0;
    for (const RecordFieldInfo& fi : info->fields) {
      if (fi.has_default || given_fields_[base + *info->field_position(fi.name)]) continue;
      if (count++) missing += ", ";
      missing += str_cat({"`", fi.name, "`"});
    }
    if (count)
      former.error(codes::ARITY, str_cat({"record `", name, "` is missing field", plural_s(count), " ", missing}),
                   span);
  }
  given_fields_.resize(base);
  if (found) return constructed_instance(*found, chosen.type, str_cat({name, " { … }"}), "its fields do not fix", span);
  return chosen.type;
}

// ---------------------------------------------------------------- enums

Type ExprChecker::enum_construct(std::string_view name, diag::Span variant, std::span<const syntax::CallArg> args,
                                 diag::Span span, std::optional<Type> expected, bool called) {
  Chosen<EnumInfo> chosen;
  if (!namespace_only_nominal(name, span))
    chosen = choose_instance(former.enums, Kind::EnumInst, former.enum_base_for_name(name), name, expected,
                             [&](Type t) { return former.enum_info_of(t); });
  const EnumInfo* info = chosen.info;
  if (!info) {
    infer_call_args(args);
    return Type::unknown();
  }
  // A generic enum's type shows only when its arguments are found.
  const Type failed = chosen.inferred ? Type::unknown() : chosen.type;
  std::string_view v = former.text(variant);
  size_t at = 0;
  while (at < info->variants.size() && info->variants[at].name != v) ++at;
  if (at == info->variants.size()) {
    infer_call_args(args);
    std::vector<std::string_view> names;
    names.reserve(info->variants.size());
    for (const EnumVariantInfo& vi : info->variants) names.push_back(vi.name);
    former.error(diag::guard_codes::NO_FIELD,
                 str_cat({"enum `", name, "` has no variant `", v, "`", diag::did_you_mean(v, names)}), span);
    return failed;
  }
  size_t k = info->variants[at].payload.size();
  if (!called && k > 0) {
    report_constructor_value(str_cat({"enum variant `", name, ".", v, "`"}), str_cat({name, ".", v}), k, span);
    return Type::unknown();
  }
  if (args.size() == k && all_positional(args)) {
    if (chosen.inferred) {
      ConstructionArgs found =
          construction_args(info->type_params.size(), expects_same(chosen, expected) ? expected : std::nullopt);
      SmallVec<size_t, 4> waiting;
      for (size_t i = 0; i < k; ++i) {
        if (needs_parameter_types(arg_expr(args[i]), former)) waiting.push_back(i);
        else construct_part(found, info->variants[at].payload[i], arg_expr(args[i]));
      }
      for (size_t i : waiting) construct_part(found, info->variants[at].payload[i], arg_expr(args[i]));
      std::string shown = k == 0 ? str_cat({name, ".", v}) : str_cat({name, ".", v, "(…)"});
      return constructed_instance(found, chosen.type, shown, k == 0 ? "a variant without a payload does not fix" : "its payloads do not fix",
                                  span);
    }
    // Read through the table each time: a payload may build an instance
    // that rewrites the entry.
    for (size_t i = 0; i < k; ++i) check_expr(arg_expr(args[i]), info->variants[at].payload[i]);
    return chosen.type;
  }
  infer_call_args(args);
  former.error(codes::ARITY,
               str_cat({"enum variant `", name, ".", v, "` takes ", payload_text(info->variants[at].payload),
                        found_arguments(args, k, true)}),
               span);
  return failed;
}

// ---------------------------------------------------------------- newtypes

Type ExprChecker::newtype_construct(const CallSite& site, std::string_view name) {
  if (!site.type_args.empty()) report_type_args(site.type_args.size(), site.span);
  if (namespace_only_nominal(name, site.span)) {
    infer_call_args(site.args);
    return Type::unknown();
  }
  const std::optional<Type>& expected = site.expected;
  Chosen<NewtypeInfo> chosen = choose_instance(former.newtypes, Kind::NewtypeInst, former.newtype_base_for_name(name),
                                               name, expected, [&](Type t) { return former.newtype_info_of(t); });
  const NewtypeInfo* info = chosen.info;
  if (!info) {
    infer_call_args(site.args);
    return Type::unknown();
  }
  if (site.args.size() == 1 && site.args[0].is<syntax::CallArg::Positional>()) {
    if (!chosen.inferred) {
      check_expr(arg_expr(site.args[0]), info->base);
      return chosen.type;
    }
    ConstructionArgs found =
        construction_args(info->type_params.size(), expects_same(chosen, expected) ? expected : std::nullopt);
    construct_part(found, info->base, arg_expr(site.args[0]));
    return constructed_instance(found, chosen.type, str_cat({name, "(…)"}), "its value does not fix", site.span);
  }
  Type wrapped = info->base;
  infer_call_args(site.args);
  former.error(codes::ARITY,
               str_cat({"newtype `", name, "` constructor takes 1 argument (the `", display(wrapped),
                        "` to wrap)", found_arguments(site.args, 1, false)}),
               site.span);
  return chosen.inferred ? Type::unknown() : chosen.type;
}

// ---------------------------------------------------------------- type arguments from values

// A construction of a generic declaration whose expected type does not fix
// its type arguments finds them as a call finds its type parameters: the
// expected instance's known arguments first, then each value, in source
// order, checked against its member type as far as the arguments found so
// far tell it, fixes the arguments that member type shows. An argument
// the expected instance leaves to its caller (a generic parameter still
// being inferred) and no value fixes stays the caller's.
ExprChecker::ConstructionArgs ExprChecker::construction_args(size_t params, std::optional<Type> expected) {
  ConstructionArgs c;
  c.fixed.assign(params, std::nullopt);
  c.now.reserve(params);
  c.callers.assign(params, 0);
  c.diagnostics = former.diagnostics.size();
  for (size_t i = 0; i < params; ++i) {
    if (!expected) {
      // A placeholder, so that what the value is checked against is open
      // here and an array or record literal reports its own element types.
      c.now.push_back(fresh_var());
      continue;
    }
    Type given = expected->args()[i];
    if (!given.has_unknown()) c.fixed[i] = given;
    c.now.push_back(given);
    c.callers[i] = 1;
  }
  return c;
}

Type ExprChecker::construct_part(ConstructionArgs& c, Type member, const syntax::Expr& value) {
  if (!member.has_var()) return check_expr(value, member);
  Type want = substitute(member, c.now);
  Type got = check_expr(value, want);
  if (!want.has_var()) return got;
  unify_with(member, application_hint(got), c.fixed, true);
  for (size_t i = 0; i < c.fixed.size(); ++i)
    if (c.fixed[i]) c.now[i] = *c.fixed[i];
  Type settled = substitute(member, c.now);
  if (settled.has_var()) expect_open(got, settled, value.span);
  else expect(got, settled, value.span);
  return got;
}

Type ExprChecker::constructed_instance(const ConstructionArgs& c, Type named, std::string_view shown,
                                       std::string_view fixers, diag::Span span) {
  std::vector<Type> args;
  args.reserve(c.fixed.size());
  size_t open = 0;
  for (size_t i = 0; i < c.fixed.size(); ++i) {
    if (c.fixed[i]) args.push_back(*c.fixed[i]);
    else if (c.callers[i]) args.push_back(c.now[i]);
    else ++open, args.push_back(Type::unknown());
  }
  if (open == 0) return Type::inst(named.kind(), named.name(), args);
  // After an error among the values the open argument is no news.
  if (former.diagnostics.size() == c.diagnostics) {
    std::string annotated(named.name());
    annotated += '<';
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) annotated += ", ";
      if (c.fixed[i]) display_into(args[i], annotated);
      else annotated += "…";
    }
    annotated += '>';
    former.error(codes::UNSOLVED_TYPE,
                 str_cat({"`", shown, "` needs a contextual type: ", fixers, " its type argument",
                          plural_s(open), "; annotate where the value goes, as in `let value: ", annotated, " = ",
                          shown, "`"}),
                 span);
  }
  return Type::unknown();
}

// ---------------------------------------------------------------- namespaces

Type ExprChecker::imported_type(std::string_view ns, Type t, const ModuleExports& surface) {
  if (!import_names) return qualify_namespace_type(ns, t, former);
  Type out = import_names->localize(t, surface);
  import_names->register_into(former);
  return out;
}

Type ExprChecker::namespace_member(std::string_view ns, diag::Span member_span) {
  auto it = namespace_surfaces.find(ns);
  if (it == namespace_surfaces.end()) return Type::unknown();
  const ModuleExports& surface = *it->second;
  if (surface.ambient) return Type::unknown();
  std::string_view member = former.text(member_span);
  if (const ExportedValue* v = surface.values.find(member)) return imported_type(ns, v->ty, surface);
  if (default_depth_ > 0) {
    if (const Type* private_ty = surface.private_values.find(member)) {
      if (!surface.private_projected.count(member)) return imported_type(ns, *private_ty, surface);
      former.error(codes::MALFORMED_TYPE,
                   str_cat({"namespace-private `", member,
                            "` exposes a destructured generic value with no nameable type and cannot be used as a "
                            "record default — annotate it"}),
                   member_span);
      return Type::unknown();
    }
  }
  std::vector<std::string_view> names;
  names.reserve(surface.values.size());
  for (const auto& [n, value] : surface.values) names.push_back(n);
  former.error(codes::UNBOUND,
               str_cat({"`", member, "` is not exported by the module bound as `", ns, "` (§17)",
                        diag::did_you_mean(member, names)}),
               member_span);
  return Type::unknown();
}

Type ExprChecker::call_namespace_member(const CallSite& site, std::string_view ns, diag::Span member_span) {
  Type t = namespace_member(ns, member_span);
  if (!t.is(Kind::Fn)) {
    if (!t.has_unknown()) report_not_callable(t, member_span);
    return no_signature_call(site);
  }
  CallSignature sig;
  sig.owned = std::make_unique<Scheme>();
  Scheme& s = *sig.owned;
  s.params.assign(t.params().begin(), t.params().end());
  s.rest = t.rest();
  s.ret = t.result();
  s.required = s.params.size();
  if (const ExportedValue* v = namespace_surfaces.find(ns)->second->values.find(former.text(member_span))) {
    describe_callable(s, sig.bounds, *v);
    if (!v->demands.empty()) sig.demands = &v->demands;
  }
  return apply_signature(sig, site);
}

}  // namespace quarn::check
