// Records, enums and newtypes as table entries: lookup by key or declared
// name, the base identity that tells when two entries are one declaration,
// generic instances (argument checks, substitution, the instance cache) and
// the conversions to and from export records.
//
// The instance cache is keyed by the instance type itself, not by its
// display text: display adds no parentheses or escapes, so two different
// instances (a union of function types and a function returning a union)
// can print alike. The text stays the instance's `name`.
#include <algorithm>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_check/plural.h"
#include "quarn_check/walk.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

// ---------------------------------------------------------------- free helpers

std::string nominal_instance_id(std::string_view base, std::span<const Type> args) {
  // A plain use keeps the bare name, so a declaration without parameters and its id read alike.
  // `Pair` with arguments displayed as `int` and `bool` gives `Pair<int, bool>`.
  if (args.empty()) return std::string(base);
  std::string out(base);
  out.push_back('<');
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.append(", ");
    display_into(args[i], out);
  }
  out.push_back('>');
  return out;
}

// Tells which arguments an instance may not have. A written use with one is refused with an error,
// and info_of makes no instance for one.
bool has_invalid_nominal_instance_arg(Type t) { return t.contains_true_unknown() || t.has_error_var(); }

// Tells which arguments keep instantiate from reusing a stored instance: those that hold a type
// parameter or an unknown.
bool nominal_instance_arg_has_scope_identity(Type t) { return t.has_param() || t.has_unknown(); }

// Replaces variable i by `args[i]` throughout the type. A variable past the end of `args` stays a
// variable: with one argument `int`, variable 0 becomes `int` and variable 1 is left as it is.
Type substitute(Type t, std::span<const Type> args) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> {
        if (!n.is(Kind::Var)) return std::nullopt;
        return n.var_index() < args.size() ? args[n.var_index()] : n;
      });
}

// Differs from substitute in two ways. An instance is returned whole, so variables within its
// arguments are not replaced, and a variable past the end of `args` becomes unknown instead of
// staying a variable.
Type substitute_params(Type t, std::span<const Type> args) {
  return rebuild(
      t, WalkRules{}, [](Type n) { return !n.has_var(); },
      [&](Type n) -> std::optional<Type> {
        if (n.is_instance()) return n;
        if (!n.is(Kind::Var)) return std::nullopt;
        return n.var_index() < args.size() ? args[n.var_index()] : Type::unknown();
      });
}

namespace {

// An export record carries the number of type parameters but not their names, so names are made up
// by position: a count of 2 gives `T0` and `T1`. Types refer to parameters by variable index, so
// the names need not match the source.
std::vector<std::string> invented_params(uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(str_cat({"T", std::to_string(i)}));
  return out;
}

// Two declarations agree when they have as many type parameters and the same fields in the same
// order. Parameter names are not compared, nor is the declaration's own name.
bool agrees(const RecordInfo& e, const RecordInfo& f) {
  if (e.type_params.size() != f.type_params.size() || e.fields.size() != f.fields.size()) return false;
  for (size_t i = 0; i < e.fields.size(); ++i)
    if (e.fields[i] != f.fields[i]) return false;
  return true;
}
bool agrees(const EnumInfo& e, const EnumInfo& f) {
  return e.type_params.size() == f.type_params.size() && e.variants == f.variants;
}
bool agrees(const NewtypeInfo& e, const NewtypeInfo& f) {
  return e.type_params.size() == f.type_params.size() && e.base == f.base;
}

template <class Info>
std::optional<std::string> base_for_name(const NominalTable<Info>& table, std::string_view name) {
  // The base is the declared name as long as the entries sharing that name agree with this one;
  // otherwise the key itself is the base, which keeps them apart. Say `a.Point` and `b.Point` are
  // both declared as `Point`: with equal fields both get the base `Point`, with different fields
  // they get `a.Point` and `b.Point`.
  const Info* e = table.lookup(name);
  if (!e) return std::nullopt;
  bool all_agree = true;
  table.for_each_named(e->name, [&](const std::string& key, const Info& f) {
    if (key != name && !agrees(*e, f)) all_agree = false;
  });
  return all_agree ? e->name : std::string(name);
}

RecordInfo instance_of(const RecordInfo& tmpl, std::string name, std::span<const Type> args) {
  // The parameter list is left empty, since an instance takes no arguments of its own. The fields
  // are copied with their names and default flags, then only their types are replaced.
  RecordInfo out{std::move(name), {}, tmpl.fields};
  for (RecordFieldInfo& f : out.fields) f.ty = substitute(f.ty, args);
  out.origin = tmpl.origin;
  return out;
}
EnumInfo instance_of(const EnumInfo& tmpl, std::string name, std::span<const Type> args) {
  // The variants are copied whole first, so their order and names are the template's and only
  // payload types change.
  EnumInfo out{std::move(name), {}, tmpl.variants, tmpl.origin};
  for (EnumVariantInfo& v : out.variants)
    for (Type& p : v.payload) p = substitute(p, args);
  return out;
}
NewtypeInfo instance_of(const NewtypeInfo& tmpl, std::string name, std::span<const Type> args) {
  return NewtypeInfo{std::move(name), {}, substitute(tmpl.base, args), tmpl.origin};
}

// The steps shared by the three instantiations. Gives the template itself
// for a plain use, else the cached or freshly stored instance.
template <class Info>
const Info* instantiate(Former& f, NominalTable<Info>& table, std::string_view kind_word, Kind inst_kind,
                        std::string_view written, std::string_view base, const Info& tmpl, std::span<const Type> args,
                        diag::Span span) {
  // The arguments are checked before anything is stored, so a use that was refused with an error
  // leaves no instance in the table.
  if (!f.check_nominal_instance_args(kind_word, written, tmpl.type_params.size(), args, span)) return nullptr;
  // The check has passed, so an empty list means that the declaration has no parameters and is its
  // own instance.
  if (args.empty()) return &tmpl;
  // The key uses the base and not the name as written, so two spellings of one declaration share
  // an instance. The written name serves the messages only.
  Type key = Type::inst(inst_kind, base, args);
  // With a type parameter or an unknown among the arguments, the lookup is skipped and the
  // instance is built again and put under its key. It is then read back from the table, so the
  // pointer returned is to the table's entry and not to a temporary.
  bool cacheable = std::none_of(args.begin(), args.end(), nominal_instance_arg_has_scope_identity);
  if (cacheable)
    if (const Info* hit = table.instance(key)) return hit;
  table.put_instance(key, instance_of(tmpl, nominal_instance_id(base, args), args));
  return table.instance(key);
}

template <class Info>
std::optional<Info> copied(const Info* info) {
  // Null, which instantiate gives after reporting an error, becomes an empty optional.
  if (!info) return std::nullopt;
  return *info;
}

template <class Info>
const Info* info_of(const NominalTable<Info>& table, Type inst) {
  // Finds the declaration behind a type already formed, and reports nothing. Without arguments
  // that is the entry under the base name itself.
  if (inst.args().empty()) return table.find(inst.name());
  // With an argument that no instance may have, only an instance already stored is given; none is
  // made from the template.
  if (std::any_of(inst.args().begin(), inst.args().end(), has_invalid_nominal_instance_arg)) return table.instance(inst);
  // The instance is built the same way as in instantiate, with the same id and substitution, so
  // both paths give equal contents for equal arguments.
  return table.instance_or_make(
      inst, [&](const Info& tmpl) { return instance_of(tmpl, nominal_instance_id(inst.name(), inst.args()), inst.args()); });
}

}  // namespace

// ---------------------------------------------------------------- conversions

RecordInfo record_info_from_export(ExportedRecord e) {
  RecordInfo out{std::move(e.name), invented_params(e.type_params), {}};
  // Field types are taken over unchanged: their variables count parameters by index, which the
  // invented names follow.
  for (ExportedRecordField& f : e.fields) out.fields.push_back({std::move(f.name), f.ty, f.has_default});
  out.origin = std::move(e.origin);
  return out;
}

EnumInfo enum_info_from_export(ExportedEnum e) {
  EnumInfo out{std::move(e.name), invented_params(e.type_params), {}, std::move(e.origin)};
  for (ExportedEnumVariant& v : e.variants) out.variants.push_back({std::move(v.name), std::move(v.payload)});
  return out;
}

NewtypeInfo newtype_info_from_export(ExportedNewtype e) {
  return NewtypeInfo{std::move(e.name), invented_params(e.type_params), e.base, std::move(e.origin)};
}

// The parameter names are dropped and their number is kept, so a record that is exported and read
// back has `T0`, `T1` and so on in place of its own names.
ExportedRecord exported_record_from_info(const RecordInfo& info) {
  ExportedRecord out{info.name, {}, static_cast<uint32_t>(info.type_params.size()), info.origin};
  for (const RecordFieldInfo& f : info.fields) out.fields.push_back({f.name, f.ty, f.has_default});
  return out;
}

ExportedEnum exported_enum_from_info(const EnumInfo& info) {
  ExportedEnum out{info.name, {}, static_cast<uint32_t>(info.type_params.size()), info.origin};
  for (const EnumVariantInfo& v : info.variants) out.variants.push_back({v.name, v.payload});
  return out;
}

ExportedNewtype exported_newtype_from_info(const NewtypeInfo& info) {
  return ExportedNewtype{info.name, info.base, static_cast<uint32_t>(info.type_params.size()), info.origin};
}

// These three serve a caller that has a table at hand but no Former.
const RecordInfo* info_in(const NominalTable<RecordInfo>& table, Type inst) { return info_of(table, inst); }
const EnumInfo* info_in(const NominalTable<EnumInfo>& table, Type inst) { return info_of(table, inst); }
const NewtypeInfo* info_in(const NominalTable<NewtypeInfo>& table, Type inst) { return info_of(table, inst); }

// ---------------------------------------------------------------- Former

const RecordInfo* Former::record_info_of(Type inst) const { return info_of(records, inst); }
const EnumInfo* Former::enum_info_of(Type inst) const { return info_of(enums, inst); }
const NewtypeInfo* Former::newtype_info_of(Type inst) const { return info_of(newtypes, inst); }

// The tables are asked in turn, and a declaration without parameters does not end the search: a
// plain record does not hide a generic enum of the same name.
bool Former::nominal_is_generic(std::string_view name) const {
  if (const RecordInfo* r = records.find(name); r && !r->type_params.empty()) return true;
  if (const EnumInfo* e = enums.find(name); e && !e->type_params.empty()) return true;
  if (const NewtypeInfo* n = newtypes.find(name); n && !n->type_params.empty()) return true;
  return false;
}

std::optional<std::string> Former::record_base_for_name(std::string_view name) const {
  return base_for_name(records, name);
}
std::optional<std::string> Former::enum_base_for_name(std::string_view name) const { return base_for_name(enums, name); }
std::optional<std::string> Former::newtype_base_for_name(std::string_view name) const {
  return base_for_name(newtypes, name);
}

bool Former::check_nominal_instance_args(std::string_view kind, std::string_view name, size_t expected,
                                         std::span<const Type> args, diag::Span span) {
  // The count is checked first and ends the check, so one use gives at most one of the two errors.
  // A declaration with two parameters used with one argument reads: takes 2 type arguments, found
  // 1. No arguments for no parameters passes both tests.
  if (args.size() != expected) {
    error(codes::MALFORMED_TYPE,
          str_cat({kind, " `", name, "` takes ", std::to_string(expected), " type argument", plural_s(expected),
                   ", found ", std::to_string(args.size())}),
          span);
    return false;
  }
  if (std::any_of(args.begin(), args.end(), has_invalid_nominal_instance_arg)) {
    error(codes::MALFORMED_TYPE,
          str_cat({kind, " `", name, "` generic instantiation requires nameable type arguments"}), span);
    return false;
  }
  return true;
}

std::optional<RecordInfo> Former::instantiate_record_template(std::string_view written, std::string_view base,
                                                              RecordInfo tmpl, std::vector<Type> args,
                                                              diag::Span span) {
  // For a use without arguments, instantiate returns a pointer to `tmpl`, which is a parameter of
  // this function and ends with it. The copy made here is what lets the result outlive the call;
  // the enum and newtype forms below rely on the same.
  return copied(instantiate(*this, records, "record", Kind::RecordInst, written, base, tmpl, args, span));
}

std::optional<EnumInfo> Former::instantiate_enum_template(std::string_view written, std::string_view base,
                                                          EnumInfo tmpl, std::vector<Type> args, diag::Span span) {
  return copied(instantiate(*this, enums, "enum", Kind::EnumInst, written, base, tmpl, args, span));
}

std::optional<NewtypeInfo> Former::instantiate_newtype_template(std::string_view written, std::string_view base,
                                                                NewtypeInfo tmpl, std::vector<Type> args,
                                                                diag::Span span) {
  return copied(instantiate(*this, newtypes, "newtype", Kind::NewtypeInst, written, base, tmpl, args, span));
}

std::optional<RecordInfo> Former::record_instance(std::string_view name, std::vector<Type> args, diag::Span span) {
  const RecordInfo* found = records.lookup(name);
  if (!found) return std::nullopt;
  // The lookup has succeeded, so a base is found here too. Messages show `name`, while the
  // instance is keyed by `base`.
  std::string base = record_base_for_name(name).value_or(found->name);
  return copied(instantiate(*this, records, "record", Kind::RecordInst, name, base, *found, args, span));
}

const RecordInfo* Former::record_instance_ref(std::string_view written, std::string_view base, const RecordInfo& tmpl,
                                      std::span<const Type> args, diag::Span span) {
  // Gives the pointer without a copy. For a plain use it points at the caller's own template, so
  // it lasts no longer than that does.
  return instantiate(*this, records, "record", Kind::RecordInst, written, base, tmpl, args, span);
}

std::optional<EnumInfo> Former::enum_instance(std::string_view name, std::vector<Type> args, diag::Span span) {
  const EnumInfo* found = enums.lookup(name);
  if (!found) return std::nullopt;
  std::string base = enum_base_for_name(name).value_or(found->name);
  return copied(instantiate(*this, enums, "enum", Kind::EnumInst, name, base, *found, args, span));
}

const EnumInfo* Former::enum_instance_ref(std::string_view written, std::string_view base, const EnumInfo& tmpl,
                                      std::span<const Type> args, diag::Span span) {
  return instantiate(*this, enums, "enum", Kind::EnumInst, written, base, tmpl, args, span);
}

std::optional<NewtypeInfo> Former::newtype_instance(std::string_view name, std::vector<Type> args, diag::Span span) {
  const NewtypeInfo* found = newtypes.lookup(name);
  if (!found) return std::nullopt;
  std::string base = newtype_base_for_name(name).value_or(found->name);
  return copied(instantiate(*this, newtypes, "newtype", Kind::NewtypeInst, name, base, *found, args, span));
}

const NewtypeInfo* Former::newtype_instance_ref(std::string_view written, std::string_view base, const NewtypeInfo& tmpl,
                                      std::span<const Type> args, diag::Span span) {
  return instantiate(*this, newtypes, "newtype", Kind::NewtypeInst, written, base, tmpl, args, span);
}

namespace {

template <class Exported>
std::optional<std::string> source_base(const OrderedTable<Exported>& selected,
                                       const OrderedTable<OrderedTable<Exported>>& by_ns, std::string_view name) {
  // A name imported by itself wins over one reached through a namespace. Either way the result is
  // the name the exported entry carries, which may differ from the name used here.
  if (const Exported* e = selected.find(name)) return e->name;
  // The split is at the first dot: `geo.Shape` is looked up as `Shape` in `geo`, and `a.b.C` as
  // `b.C` in `a`.
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const OrderedTable<Exported>* ns = by_ns.find(name.substr(0, dot));
  if (!ns) return std::nullopt;
  if (const Exported* e = ns->find(name.substr(dot + 1))) return e->name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Former::imported_enum_source_base(std::string_view name) const {
  return source_base(imported_enums, ns_enums, name);
}

std::optional<std::string> Former::imported_newtype_source_base(std::string_view name) const {
  return source_base(imported_newtypes, ns_newtypes, name);
}

}  // namespace quarn::check
