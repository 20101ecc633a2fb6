// Forming written type annotations into checker types: names resolve in a
// fixed order (type parameters, builtin names, nominal declarations, aliases,
// imported aliases, else an opaque name), and every rejected annotation still
// yields a type, alongside its diagnostic. Forming recurses along the written
// nesting, like every walk of the tree, on the toolchain's large-stack thread.
#include <algorithm>
#include <charconv>

#include "quarn_check/codes.h"
#include "quarn_check/bounds.h"
#include "quarn_check/former.h"
#include "quarn_check/gates.h"
#include "quarn_check/plural.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

namespace {

// Says which enum the `sub` number of a table row belongs to, so it has to be tested before `sub`
// is cast back.
enum class BuiltinKind : uint8_t { Prim, Ctor, Leaf };

// One row of the builtin name table. `sub` shares one byte between three enums and means nothing
// without `what`. `arity` matters for Ctor rows alone, since Prim and Leaf rows carry 0 and take
// no type arguments.
struct Builtin {
  std::string_view name;
  BuiltinKind what;
  uint8_t sub;  // PrimKind, CtorKind or Kind
  size_t arity;
};

// The included list expands to one row per builtin through the three macros, which are undefined
// again straight after. An enumerator name that does not exist in its enum fails to compile here.
constexpr Builtin BUILTINS[] = {
#define BUILTIN_PRIM(name, k) {name, BuiltinKind::Prim, static_cast<uint8_t>(PrimKind::k), 0},
#define BUILTIN_CTOR(name, k, arity) {name, BuiltinKind::Ctor, static_cast<uint8_t>(CtorKind::k), arity},
#define BUILTIN_LEAF(name, k) {name, BuiltinKind::Leaf, static_cast<uint8_t>(Kind::k), 0},
#include "quarn_syntax/builtin_types.def"
#undef BUILTIN_PRIM
#undef BUILTIN_CTOR
#undef BUILTIN_LEAF
};

// Scans the table in order and returns a pointer into it, or null when the name is no builtin. The
// table is a constant with static lifetime, so the pointer stays valid.
const Builtin* builtin(std::string_view name) {
  for (const Builtin& b : BUILTINS)
    if (b.name == name) return &b;
  return nullptr;
}

std::string count_text(size_t n) { return std::to_string(n); }

// An integer literal type's value: underscores dropped, an optional sign,
// at least one digit, within the signed 64-bit range (a `-` accumulates
// downwards, so the most negative value fits).
std::optional<int64_t> int_literal_value(std::string_view text) {
  // Underscores go before anything is parsed, wherever they stand: `1_000` is read as `1000`.
  std::string digits;
  for (char c : text)
    if (c != '_') digits.push_back(c);
  bool negative = false;
  size_t i = 0;
  if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) {
    negative = digits[i] == '-';
    ++i;
  }
  // Catches text with no digit left, such as an empty string, a lone `-` or a lone `_`, which
  // would otherwise come out as 0.
  if (i == digits.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < digits.size(); ++i) {
    char c = digits[i];
    if (c < '0' || c > '9') return std::nullopt;
    int64_t d = c - '0';
    if (negative) {
      // Tests before multiplying, because signed overflow is undefined. For a last digit of 8 the
      // limit is (INT64_MIN + 8) / 10 = -922337203685477580; that value passes and gives exactly
      // INT64_MIN, while a last digit of 9 moves the limit to -922337203685477579 and the same
      // value is refused.
      if (value < (INT64_MIN + d) / 10) return std::nullopt;
      value = value * 10 - d;
    } else {
      // The mirror test for positive values: 922337203685477580 may still take a 7, which gives
      // INT64_MAX, but not an 8.
      if (value > (INT64_MAX - d) / 10) return std::nullopt;
      value = value * 10 + d;
    }
  }
  return value;
}

}  // namespace

// Gives one type per written type, in written order. A rejected type still yields a placeholder,
// so the result is as long as the input and callers may index it once they have checked the
// written count.
Former::TypeList Former::form_list(std::span<const syntax::Type> types, const TypeEnv& env) {
  TypeList out;
  for (const syntax::Type& t : types) out.push_back(form(t, env));
  return out;
}

// Forms an annotation without adding to the diagnostics: the list is cut back to its length on
// entry, so with 3 entries before and 2 added by `form`, the first 3 remain. This relies on `form`
// appending at the end. Nothing but the diagnostics list is put back.
Type Former::form_again(const syntax::Type& ty, const TypeEnv& env) {
  size_t reported = diagnostics.size();
  Type t = form(ty, env);
  diagnostics.resize(reported);
  return t;
}

// Forms a parameter's annotation with `param_site` set, which `protocol_as_type_message` reads to
// word its advice for this function. An empty `receiver` means a plain function, a non-empty one a
// method.
Type Former::form_param(const syntax::FunctionDecl& f, const syntax::Param& p, const TypeEnv& env,
                        std::string_view receiver) {
  // Parameters' annotations do not nest: a function type's parameters are
  // formed as types.
  param_site = ParamSite{&f, &p, receiver};
  // `p.ty` has to be passed by reference as it is, not as a copy: the message code compares its
  // address to tell the whole annotation from a part nested in it.
  Type t = form(p.ty, env);
  // Cleared so that annotations formed later outside a parameter do not get advice about this one.
  param_site.reset();
  return t;
}

// Dispatches on the written kind and recurses through `form_list`, `form_named` and
// `form_qualified` for the nested types. Problems go to the diagnostics and a type comes back
// regardless, so callers need no failure path.
Type Former::form(const syntax::Type& ty, const TypeEnv& env) {
  using TK = syntax::TypeKind;
  switch (ty.kind.tag()) {
    case TK::Tag::Unit: return Type::prim(PrimKind::Unit);
    case TK::Tag::Union: {
      const auto& members = ty.kind.get<TK::Union>().value;
      TypeList formed = form_list({members.data(), members.size()}, env);
      return Type::union_of(formed.span());
    }
    case TK::Tag::Record: {
      const auto& fields = ty.kind.get<TK::Record>().value;
      SmallVec<std::pair<std::string_view, Type>, 8> kept;
      for (const syntax::FieldType& f : fields) {
        std::string_view name = text(f.name.span);
        // The first declaration of a field wins. A repeated one is reported and skipped before its
        // type is formed, so errors inside that type are not reported.
        bool repeated = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == name; });
        if (repeated) {
          error(codes::MALFORMED_TYPE, str_cat({"record type declares field `", name, "` twice"}), f.span);
          continue;
        }
        kept.push_back({name, form(f.ty, env)});
      }
      // Stable by name; an insertion sort keeps the usual few fields off the heap.
      auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
      // Sorting makes written order irrelevant: `{b: int, a: string}` and `{a: string, b: int}`
      // hand the same lists to `Type::record`. Names are already unique at this point.
      if (kept.size() > 32)
        std::stable_sort(kept.begin(), kept.end(), by_name);
      else
        for (size_t i = 1; i < kept.size(); ++i)
          for (size_t j = i; j > 0 && by_name(kept[j], kept[j - 1]); --j) std::swap(kept[j], kept[j - 1]);
      // Two parallel lists: the name and the type at one index belong to the same field, so both
      // must be filled from the sorted pairs.
      SmallVec<std::string_view, 8> names;
      TypeList types;
      for (const auto& [n, t] : kept) {
        names.push_back(n);
        types.push_back(t);
      }
      return Type::record(names.span(), types.span());
    }
    case TK::Tag::Function: {
      const auto& fn = ty.kind.get<TK::Function>();
      TypeList params;
      std::optional<Type> rest;
      for (size_t i = 0; i < fn.params.size(); ++i) {
        Type formed = form(fn.params[i].ty, env);
        if (!fn.params[i].variadic) {
          params.push_back(formed);
          continue;
        }
        // The variadic parameter's type is kept apart from `params`. When it is not final it is
        // reported, yet forming goes on: later plain parameters still join `params`, and a later
        // variadic one replaces `rest`.
        rest = formed;
        if (i + 1 < fn.params.size())
          error(codes::VARIADIC_POSITION, "a variadic function-type parameter must be final", ty.span);
      }
      Type result = form(*fn.ret, env);
      return Type::fn(params.span(), rest, result);
    }
    case TK::Tag::Literal: return form_literal(ty);
    case TK::Tag::Named: return form_named(ty.kind.get<TK::Named>(), ty, env);
    case TK::Tag::Qualified: return form_qualified(ty.kind.get<TK::Qualified>(), ty, env);
  }
  return Type::unknown();
}

// Classifies a literal by its source text. The order of the tests matters: `true` and `false` both
// contain an `e`, so they must be recognised before the search for `.`, `e` or `E` that picks out
// floats.
Type Former::form_literal(const syntax::Type& ty) {
  std::string_view t = text(ty.span);
  if (!t.empty() && t.front() == '"') {
    // Strips the quotes and passes on the text between them as written; escape sequences are not
    // decoded here.
    std::string_view content = t.substr(1);
    if (!content.empty() && content.back() == '"') content.remove_suffix(1);
    return Type::lit_string(content);
  }
  if (t == "true") return Type::lit_bool(true);
  if (t == "false") return Type::lit_bool(false);
  if (t == "null") return Type::lit_null();
  if (t.find_first_of(".eE") != std::string_view::npos) return Type::lit_float(t);
  if (std::optional<int64_t> v = int_literal_value(t)) return Type::lit_int(*v);
  error(codes::MALFORMED_TYPE, str_cat({"integer literal type `", t, "` is out of range"}), ty.span);
  return Type::error_var();
}

// Resolves an unqualified name by trying each kind of declaration in turn, the first match
// deciding. Most errors mark `at`, the name alone, rather than the whole annotation with its
// arguments.
Type Former::form_named(const syntax::TypeKind::Named& named, const syntax::Type& whole, const TypeEnv& env) {
  std::string_view name = text(named.name.span);
  diag::Span at = named.name.span;
  std::span<const syntax::Type> written{named.args.data(), named.args.size()};

  // Type parameters come first, so one named like a builtin or a declared type hides it. Arguments
  // written on it are reported but not formed.
  if (const Type* bound = env.find(name)) {
    if (!written.empty())
      error(codes::MALFORMED_TYPE, str_cat({"type parameter `", name, "` takes no type arguments"}), at);
    return *bound;
  }

  if (const Builtin* b = builtin(name)) {
    switch (b->what) {
      case BuiltinKind::Prim:
        if (!written.empty())
          error(codes::MALFORMED_TYPE, str_cat({"primitive type `", name, "` takes no type arguments"}), at);
        return Type::prim(static_cast<PrimKind>(b->sub));
      case BuiltinKind::Leaf:
        if (!written.empty()) error(codes::MALFORMED_TYPE, str_cat({"`", name, "` takes no type arguments"}), at);
        return Type::leaf(static_cast<Kind>(b->sub));
      case BuiltinKind::Ctor: {
        if (b->arity == 0) {
          // `range`, whose one element type is always `int`.
          if (!written.empty()) error(codes::MALFORMED_TYPE, str_cat({"`", name, "` takes no type arguments"}), at);
          return Type::ctor(static_cast<CtorKind>(b->sub), {Type::prim(PrimKind::Int)});
        }
        // A wrong count ends here with an error type, before the arguments are formed. Past this
        // point there are exactly `arity` arguments, at least one, which makes `args[0]` below
        // valid.
        if (written.size() != b->arity) {
          error(codes::MALFORMED_TYPE,
                str_cat({"`", name, "` takes ", count_text(b->arity), " type argument", plural_s(b->arity), ", found ",
                         count_text(written.size())}),
                at);
          return Type::error_var();
        }
        TypeList args = form_list(written, env);
        auto kind = static_cast<CtorKind>(b->sub);
        // The key is the first argument of Map and the sole element of Set. A refused key is
        // reported, but the Map or Set type is still built, so its uses can be checked further.
        if (kind == CtorKind::Map || kind == CtorKind::Set) {
          if (auto refusal = non_keyable_map_set_key_with_nominals(args[0], decl_tables()))
            error(codes::COMPARE,
                  str_cat({refusal->subject, " is not a valid Map/Set key (", refusal->key_kind,
                           " keys are not supported yet)"}),
                  at);
        }
        return Type::ctor(kind, args.span());
      }
    }
  }

  // Nominal declarations: enums, then records, then newtypes.
  auto nominal = [&](const auto& table, Kind inst_kind, auto base_for, auto instance_ref) -> std::optional<Type> {
    // Shared by the three nominal tables. An empty optional means the name is not in this table
    // and the search goes on; an unknown type means it was found but rejected, which ends the
    // search.
    const auto* tmpl = table.find(name);
    if (!tmpl) return std::nullopt;
    // The arguments are formed although the result is dropped, so that errors inside them are
    // still reported.
    if (bare_namespace_nominal(name, codes::INVALID_QUALIFIED_TYPE, at)) {
      (void)form_list(written, env);
      return Type::unknown();
    }
    TypeList args = form_list(written, env);
    // The instance carries the base name when one is recorded for `name`, and `name` itself
    // otherwise.
    std::string base = (this->*base_for)(name).value_or(std::string(name));
    if (!(this->*instance_ref)(name, base, *tmpl, args.span(), at)) return Type::unknown();
    return Type::inst(inst_kind, base, args.span());
  };
  if (auto t = nominal(enums, Kind::EnumInst, &Former::enum_base_for_name, &Former::enum_instance_ref)) return *t;
  if (auto t = nominal(records, Kind::RecordInst, &Former::record_base_for_name, &Former::record_instance_ref))
    return *t;
  if (auto t = nominal(newtypes, Kind::NewtypeInst, &Former::newtype_base_for_name, &Former::newtype_instance_ref))
    return *t;

  // Goes from the last frame to the first, so an alias in an inner frame hides one of the same
  // name further out. The count-down form also copes with no frames at all. `expand_alias` gets
  // the arguments as written, not yet formed.
  for (size_t i = alias_frames.size(); i-- > 0;)
    if (alias_frames[i].contains(name)) return expand_alias(name, at, written, env);

  if (const ExportedAlias* alias = imported_aliases.find(name)) {
    // Copied before the arguments are formed, so applying the alias does not depend on the table
    // entry staying in place during that recursion.
    ExportedAlias copy = *alias;
    return apply_exported_alias(name, copy, form_list(written, env).to_vector(), at);
  }

  // A protocol says what a type can do; a value's type is never one.
  if (protocol(name)) {
    (void)form_list(written, env);
    error(codes::TYPE, protocol_as_type_message(name, whole), at);
    return Type::unknown();
  }
  // No declaration matched: the name becomes an opaque type, without a diagnostic.
  TypeList args = form_list(written, env);
  return Type::named(name, args.span());
}

// Only a function's parameter can take any type that implements a
// protocol, through a type parameter of the function bounded by it: the
// message shows that declaration with a name the function's type
// parameters leave free, written next to them.
std::string Former::protocol_as_type_message(std::string_view name, const syntax::Type& whole) const {
  const std::string head = str_cat({"`", name, "` is a protocol, not a type: "});
  if (!param_site)
    return str_cat({head, "write a type that implements it here; only a function's parameter can take any type that "
                          "implements it, through a type parameter bounded by it (`function f<T: ",
                    name, ">(value: T)`)"});
  const syntax::FunctionDecl& f = *param_site->function;
  const syntax::Param& p = *param_site->param;
  const bool method = !param_site->receiver.empty();
  // A method's suggestion is a separate new function with no type parameters of its own, so no
  // name is taken there and `T` is used.
  auto taken = [&](std::string_view candidate) {
    return !method && std::any_of(f.type_params.begin(), f.type_params.end(),
                                  [&](const syntax::Ident& tp) { return text(tp.span) == candidate; });
  };
  std::string fresh = "T";
  for (std::string_view c : {"T", "U", "V", "W"}) {
    fresh = std::string(c);
    if (!taken(c)) break;
  }
  // Runs when `T`, `U`, `V` and `W` are all taken, and then tries `T2`, `T3` and so on until one
  // is free.
  for (int n = 2; taken(fresh); ++n) fresh = "T" + std::to_string(n);
  // The function's own type parameters, as written, before the new one.
  std::string params;
  if (!method && !f.type_params.empty()) {
    // The copied source text must reach past the last bound, since an identifier's span ends
    // before its bounds. For `<T: Show, U: Eq>` the range runs from `T` to the end of `Eq`;
    // stopping at `U` would lose its bound.
    uint32_t lo = f.type_params.front().span.lo, hi = f.type_params.back().span.hi;
    for (const auto& bounds : f.type_param_bounds)
      for (const syntax::Ident& b : bounds) hi = std::max(hi, b.span.hi);
    params = str_cat({text(diag::Span::make(f.name.span.file, lo, hi)), ", "});
  }
  const std::string declared = str_cat({params, fresh, ": ", name});
  // Compares addresses, not contents. If they differ, the protocol stands inside a larger
  // annotation, such as a list's element type, and a rewritten signature with `value: T` would
  // drop the rest, so the advice is to replace that part alone.
  if (&p.ty != &whole)
    return str_cat({head, "write a type that implements it here, or, to take any such type, declare a type parameter "
                          "bounded by it (`<",
                    declared, ">`) and write `", fresh, "` in its place"});
  const std::string param = str_cat({p.variadic ? "..." : "", text(p.name.span), ": ", fresh});
  if (!method)
    return str_cat({head, "to take a value of any type that implements it, declare a type parameter bounded by it, as "
                          "in `function ",
                    text(f.name.span), "<", declared, ">(", param, ")`"});
  return str_cat({head, "to take a value of any type that implements it, declare a type parameter bounded by it; a "
                        "method takes none, so declare a function, as in `function ",
                  text(f.name.span), "<", declared, ">(receiver: ", param_site->receiver, ", ", param, ")`"});
}

// Resolves `ns.Name`. The arguments are formed first, once, so their errors are reported whichever
// branch follows.
Type Former::form_qualified(const syntax::TypeKind::Qualified& q, const syntax::Type& whole, const TypeEnv& env) {
  std::string_view ns = text(q.ns.span);
  std::string_view name = text(q.name.span);
  TypeList args = form_list({q.args.data(), q.args.size()}, env);
  std::string qualified = str_cat({ns, ".", name});
  // Without a module context, or for an ambient namespace, there is no import to check against, so
  // the dotted name is kept as an opaque type.
  if (!module_context || ambient_namespaces.count(ns)) return Type::named(qualified, args.span());
  // This lookup also decides whether the namespace is imported at all. A namespace therefore needs
  // an entry here even if it exports no alias, or its records, enums and newtypes would not be
  // reached.
  const OrderedTable<ExportedAlias>* aliases = ns_aliases.find(ns);
  if (!aliases) {
    error(codes::INVALID_QUALIFIED_TYPE, str_cat({"`", ns, "` is not an imported namespace (§17)"}), whole.span);
    return Type::unknown();
  }
  if (const ExportedAlias* alias = aliases->find(name)) {
    // Looks for a nominal type in the alias body whose bare name this module declares too, and
    // rejects the alias if there is one. It has to run before the body is qualified, while the
    // names are still bare.
    if (std::optional<Type> t = first_instance(alias->ty, [&](Type t) { return declares_nominal(t.name()); })) {
      error(codes::REDECLARE, hidden_alias_message(qualified, ns, t->name()), whole.span);
      return Type::unknown();
    }
    // The body names the exporting module's records, enums and newtypes by
    // their own names; here they are the namespace's, as in the types of
    // its values, or `ns.Alias` and the value it annotates would differ.
    ExportedAlias copy = *alias;
    copy.ty = qualify_namespace_type(ns, copy.ty, *this);
    return apply_exported_alias(qualified, copy, args.to_vector(), whole.span);
  }
  // A record, enum or newtype as the namespace exports it.
  auto exported = [&](const auto& by_ns, auto from_export, auto base_for, auto instance_ref,
                      Kind inst_kind) -> std::optional<Type> {
    // Both levels may miss: a namespace with no table of this kind, or a table without the name,
    // gives an empty optional and the next kind is tried.
    const auto* table = by_ns.find(ns);
    const auto* e = table ? table->find(name) : nullptr;
    if (!e) return std::nullopt;
    auto info = from_export(*e);
    // Registered under the qualified name, but with no recorded base the instance falls back to
    // the name held in the export's info.
    std::string base = (this->*base_for)(qualified).value_or(info.name);
    if (!(this->*instance_ref)(qualified, base, info, args.span(), whole.span)) return Type::unknown();
    return Type::inst(inst_kind, base, args.span());
  };
  if (auto t = exported(ns_records, record_info_from_export, &Former::record_base_for_name,
                        &Former::record_instance_ref, Kind::RecordInst))
    return *t;
  if (auto t = exported(ns_enums, enum_info_from_export, &Former::enum_base_for_name, &Former::enum_instance_ref,
                        Kind::EnumInst))
    return *t;
  if (auto t = exported(ns_newtypes, newtype_info_from_export, &Former::newtype_base_for_name,
                        &Former::newtype_instance_ref, Kind::NewtypeInst))
    return *t;
  error(codes::INVALID_QUALIFIED_TYPE,
        str_cat({"`", name, "` is not an exported type of `", ns, "` (§17)"}), whole.span);
  return Type::unknown();
}

}  // namespace quarn::check
