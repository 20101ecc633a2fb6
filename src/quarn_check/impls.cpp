// `impl` blocks: inherent impls give an own-module record, enum or newtype
// receiver methods taking a bare `self`; protocol impls make such a type
// conform to a protocol by supplying each of its methods with exactly the
// protocol's signature. A protocol impl that fails any check leaves no
// conformance and no method behind.
#include <algorithm>
#include <set>

#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

namespace {

// Names that user methods may not take, because a builtin member already answers to them.
constexpr std::string_view kReceiverReserved[] = {
#define RECEIVER_RESERVED(name) name,
#include "quarn_check/receiver_reserved_names.def"
#undef RECEIVER_RESERVED
};

// Compares file and both ends, so equal offsets in different files do not match.
bool same_span(diag::Span a, diag::Span b) { return a.file == b.file && a.lo == b.lo && a.hi == b.hi; }

// Puts the separator before each type but the first, so an empty list gives an empty string and
// the error text reads `()`.
std::string joined_display(std::span<const Type> types) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    display_into(types[i], out);
  }
  return out;
}

}  // namespace

bool is_receiver_reserved_name(std::string_view name) {
  return std::find(std::begin(kReceiverReserved), std::end(kReceiverReserved), name) != std::end(kReceiverReserved);
}

// A parameter written without a type is recognised by its type node having the same span as its
// name. `self: T` therefore fails here, as do a default and a variadic marker.
bool Former::is_bare_self_param(const syntax::Param& p) const {
  return text(p.name.span) == "self" && !p.variadic && !p.default_ && same_span(p.ty.span, p.name.span);
}

// Returns null when the type has no such method, including one whose declaration was refused
// without being registered.
const MethodInfo* Former::method_info(std::string_view type, std::string_view method) const {
  auto it = methods.find(MethodKey(std::string(type), std::string(method)));
  return it == methods.end() ? nullptr : &it->second;
}

// Lets a result left unknown at collection be filled in later. A method that was never registered
// is silently ignored, so callers need not check first.
void Former::set_method_return(std::string_view type, std::string_view method, Type result) {
  auto it = methods.find(MethodKey(std::string(type), std::string(method)));
  if (it != methods.end()) it->second.result = result;
}

// Forms the annotations only for the errors this reports; the types are dropped. `first` is 1 to
// skip a bare `self`, which has no written type, and 0 to cover each parameter. One environment
// serves the parameters and the result, as in a real registration.
void Former::form_signature(const syntax::FunctionDecl& f, size_t first) {
  TypeEnv env;
  for (size_t i = first; i < f.params.size(); ++i) form(f.params[i].ty, env);
  if (f.return_type) form(*f.return_type, env);
}

// Needs the module's nominal names to be collected already, since both kinds of block look the
// type up in `local_nominals`.
void Former::collect_methods(std::span<const syntax::Stmt> stmts) {
  for (const syntax::Stmt& s : stmts) {
    if (const auto* ex = s.kind.get_if<syntax::StmtKind::Export>()) {
      // The whole block is skipped after this one error, so none of its methods is registered.
      if (const auto* impl = ex->value->kind.get_if<syntax::StmtKind::Impl>()) {
        error(codes::MALFORMED_TYPE, "an `impl` block cannot be exported; mark individual methods with `export`",
              impl->value.name.span);
        continue;
      }
    }
    const syntax::Stmt* item = &s;
    if (const auto* ex = s.kind.get_if<syntax::StmtKind::Export>()) item = ex->value.get();
    const auto* impl = item->kind.get_if<syntax::StmtKind::Impl>();
    if (!impl) continue;
    // A target is the type in `impl Protocol<Type>`; without one, the block's own name is the
    // receiver type.
    if (impl->value.target)
      collect_protocol_impl(impl->value);
    else
      collect_inherent_impl(impl->value);
  }
}

void Former::collect_inherent_impl(const syntax::ImplDecl& impl) {
  std::string type(text(impl.name.span));
  // Being in a nominal table is not enough, as imported types may be there too; only
  // `local_nominals` tells which are this module's own.
  if (!local_nominals.count(type)) {
    std::string_view what =
        reserved_type_name_kind(type) ? "a builtin type" : "not a declared record/enum/newtype in this module";
    error(codes::MALFORMED_TYPE,
          str_cat({"cannot define methods on `", type, "` (", what,
                   "); `impl` is only allowed on an own-module record, enum, or newtype"}),
          impl.name.span);
    // An imported type's methods are still checked against it later.
    if (records.contains(type) || enums.contains(type) || newtypes.contains(type))
      for (const syntax::ImplMethod& im : impl.methods) {
        const syntax::FunctionDecl& f = im.decl;
        if (!f.params.empty() && is_bare_self_param(f.params[0]) && f.type_params.empty()) form_signature(f, 1);
      }
    return;
  }
  if (nominal_is_generic(type)) {
    error(codes::MALFORMED_TYPE,
          str_cat({"cannot define receiver methods on generic nominal `", type,
                   "` yet; generic `impl` binders are not defined"}),
          impl.name.span);
    return;
  }
  // Null for an enum or a newtype, which turns off the field collision test below.
  const RecordInfo* record = records.find(type);
  for (const syntax::ImplMethod& im : impl.methods) {
    const syntax::FunctionDecl& f = im.decl;
    std::string name(text(f.name.span));
    // Must come before the `self` test, which reads the first parameter.
    if (f.params.empty()) {
      error(codes::MALFORMED_TYPE, str_cat({"method `", name, "` on `", type, "` must take `self` as its first parameter"}),
            f.name.span);
      continue;
    }
    if (!is_bare_self_param(f.params[0])) {
      error(codes::MALFORMED_TYPE,
            str_cat({"method `", name, "` on `", type,
                     "` must take bare `self` as its first parameter (no type annotation, default, or variadic marker)"}),
            f.params[0].span);
      continue;
    }
    if (!f.type_params.empty()) {
      error(codes::MALFORMED_TYPE, str_cat({"generic methods are not supported yet (method `", name, "`)"}), f.name.span);
      continue;
    }
    // The body of a refused method is still checked later, against types
    // formed again silently: its annotations are reported here, once.
    auto refuse = [&](diag::Code code, std::string message) {
      error(code, std::move(message), f.name.span);
      form_signature(f, 1);
    };
    // The first definition wins. The test covers earlier `impl` blocks for the same type as well
    // as this one, since `methods` is shared by them all.
    if (methods.count(MethodKey(type, name))) {
      refuse(codes::REDECLARE, str_cat({"method `", name, "` is already defined for `", type, "`"}));
      continue;
    }
    // A method refused for its name is still registered, so that its calls
    // are typed against it and the one report stands for them all.
    if (is_receiver_reserved_name(name))
      error(codes::MALFORMED_TYPE,
            str_cat({"method name `", name, "` on `", type, "` collides with a builtin member; choose another name"}),
            f.name.span);
    else if (record && std::any_of(record->fields.begin(), record->fields.end(),
                                   [&](const RecordFieldInfo& field) { return field.name == name; }))
      error(codes::MALFORMED_TYPE,
            str_cat({"method `", name, "` on `", type,
                     "` collides with a field of the same name; rename the method (a field shadows a method)"}),
            f.name.span);
    MethodInfo info;
    TypeEnv env;
    // Starts at 1 because `self` is not part of the stored signature. For `self`, a plain `a` and
    // a defaulted `b`, `params` holds two types, `param_defaults` is false, true and `required` is
    // 1. The three lists must grow together, as they are matched by index.
    for (size_t i = 1; i < f.params.size(); ++i) {
      const syntax::Param& p = f.params[i];
      Type t = form_param(f, p, env, type);
      if (p.variadic) {
        // A variadic parameter goes to `rest` and is left out of the lists and of `required`. If
        // there are several, the first one sets the type.
        if (!info.rest) info.rest = t;
        continue;
      }
      info.params.push_back(t);
      info.param_names.emplace_back(text(p.name.span));
      info.param_defaults.push_back(p.default_.has_value());
      if (!p.default_) ++info.required;
    }
    // Without a written return type the result stays unknown until `set_method_return` supplies
    // it.
    info.result = f.return_type ? form(*f.return_type, env) : Type::unknown();
    methods.emplace(MethodKey(type, std::move(name)), std::move(info));
  }
}

// Works in two steps so that a block counts as a whole or not at all: methods that pass gather in
// `kept`, and the shared tables are touched only once nothing has failed. Checks on the block
// itself stop at the first error, while checks on methods go on so that each bad method is
// reported.
void Former::collect_protocol_impl(const syntax::ImplDecl& impl) {
  std::string protocol(text(impl.name.span));
  std::string type(text(impl.target->span));
  std::string block = str_cat({"impl ", protocol, "<", type, ">"});
  // Every method body is checked later against silently re-formed types;
  // a refused block reports its methods' annotations here, once.
  auto skip_block = [&](diag::Code code, std::string message, diag::Span at) {
    error(code, std::move(message), at);
    // Starts at parameter 0, since a protocol method writes a type for each parameter. Generic
    // methods are left out, as no binder for their type parameters is set up here.
    for (const syntax::ImplMethod& im : impl.methods)
      if (im.decl.type_params.empty()) form_signature(im.decl, 0);
  };
  const auto* signatures = protocols.find(protocol);
  if (!signatures) {
    skip_block(codes::MALFORMED_TYPE, str_cat({"unknown protocol `", protocol, "` in `", block, "`"}), impl.name.span);
    return;
  }
  if (protocol == "JSON") {
    skip_block(codes::MALFORMED_TYPE, "`JSON` conformance is derive-only; use `derives JSON`", impl.name.span);
    return;
  }
  if (!local_nominals.count(type)) {
    // Selects the wording only; both cases refuse the block with the same code.
    bool builtin = protocol == "Eq" || protocol == "Order" || protocol == "Show";
    skip_block(codes::ORPHAN_IMPL,
               builtin ? str_cat({"cannot implement foreign protocol `", protocol, "` for foreign type `", type,
                                  "` (orphan rule §4.2): the protocol or the type must be defined in this module"})
                       : str_cat({"cannot implement `", protocol, "` for `", type,
                                  "`: a protocol impl's conforming type must be an own-module record/enum/newtype"}),
               impl.target->span);
    return;
  }
  if (nominal_is_generic(type)) {
    skip_block(codes::MALFORMED_TYPE,
               str_cat({"cannot implement protocol `", protocol, "` for generic nominal `", type,
                        "` yet; generic conformance binders are not defined"}),
               impl.target->span);
    return;
  }
  // A conformance is entered only when a block succeeds, so a block that failed earlier does not
  // make a second one for the same pair a duplicate.
  if (conformances.count(Conformance(protocol, type))) {
    skip_block(codes::DUPLICATE_PROTOCOL_IMPL,
               str_cat({"`", type, "` already conforms to `", protocol,
                        "` by a previous `impl`; a conformance must be unique"}),
               impl.target->span);
    return;
  }
  // `local_nominals` has vouched for the name and `nominal_name_taken` keeps it in a single table,
  // so whatever is neither a record nor an enum is a newtype.
  Kind kind = records.contains(type) ? Kind::RecordInst : enums.contains(type) ? Kind::EnumInst : Kind::NewtypeInst;
  Type self = Type::inst(kind, type, {});
  // The type takes the place of the protocol's own type parameter when the declared signatures are
  // instantiated below. It needs no arguments, as generic nominals were refused above.
  Type self_args[] = {self};

  bool failed = false;
  std::set<std::string, std::less<>> seen;
  std::vector<std::pair<std::string, MethodInfo>> kept;
  for (const syntax::ImplMethod& im : impl.methods) {
    const syntax::FunctionDecl& f = im.decl;
    std::string name(text(f.name.span));
    std::string qualified = str_cat({protocol, ".", name});
    // Marks the block as failed but leaves the loop running, so later methods are still checked.
    // The signature is formed here because a refused method never reaches the forming step below.
    auto refuse = [&](diag::Code code, std::string message, diag::Span at) {
      error(code, std::move(message), at);
      failed = true;
      if (f.type_params.empty()) form_signature(f, 0);
    };
    auto sig = signatures->find(name);
    if (sig == signatures->end()) {
      refuse(codes::MALFORMED_TYPE, str_cat({"protocol `", protocol, "` has no method `", name, "`"}), f.name.span);
      continue;
    }
    // The name is noted before the remaining checks, so a method that is present but refused is
    // not also reported as missing.
    if (!seen.insert(name).second) {
      refuse(codes::REDECLARE, str_cat({"method `", name, "` is implemented twice in `", block, "`"}), f.name.span);
      continue;
    }
    if (im.exported) {
      refuse(codes::MALFORMED_TYPE,
             str_cat({"protocol implementation method `", qualified, "` is module-local and cannot be exported"}),
             im.span);
      continue;
    }
    if (!f.type_params.empty()) {
      refuse(codes::MALFORMED_TYPE, str_cat({"protocol implementation method `", qualified, "` cannot be generic"}),
             f.name.span);
      continue;
    }
    // The result must be written because it is compared with the protocol's, and the code below
    // dereferences it.
    if (!f.return_type) {
      refuse(codes::MALFORMED_TYPE,
             str_cat({"protocol implementation method `", qualified,
                      "` requires an explicit return type (use `-> ()` for unit)"}),
             f.name.span);
      continue;
    }
    auto variadic = std::find_if(f.params.begin(), f.params.end(), [](const syntax::Param& p) { return p.variadic; });
    if (variadic != f.params.end()) {
      refuse(codes::MALFORMED_TYPE, str_cat({"protocol implementation method `", qualified, "` cannot be variadic"}),
             variadic->span);
      continue;
    }
    auto defaulted =
        std::find_if(f.params.begin(), f.params.end(), [](const syntax::Param& p) { return p.default_.has_value(); });
    if (defaulted != f.params.end()) {
      refuse(codes::MALFORMED_TYPE,
             str_cat({"protocol implementation method `", qualified, "` cannot declare parameter defaults"}),
             defaulted->span);
      continue;
    }
    MethodInfo info;
    TypeEnv env;
    // Unlike in an inherent impl, the first parameter is formed and kept like the others, so it
    // takes part in the comparison.
    for (const syntax::Param& p : f.params) {
      info.params.push_back(form(p.ty, env));
      info.param_names.emplace_back(text(p.name.span));
      info.param_defaults.push_back(false);
    }
    info.result = form(*f.return_type, env);
    // Defaults and variadics were refused above, so each parameter is required.
    info.required = static_cast<uint32_t>(info.params.size());
    std::vector<Type> expected;
    for (Type t : sig->second.params) expected.push_back(substitute(t, self_args));
    Type expected_result = substitute(sig->second.result, self_args);
    // Comparing the vectors checks count, order and types at once. If a protocol declares two
    // parameters of its own type and the target is `Point`, the method must take (`Point`,
    // `Point`); a single `Point` fails.
    if (info.params != expected || info.result != expected_result) {
      // Calls `error` directly instead of `refuse`, which would form the annotations a second time
      // and could repeat their errors.
      error(codes::MALFORMED_TYPE,
            str_cat({"protocol implementation method `", qualified,
                     "` must match the declared signature exactly; expected (", joined_display(expected), ") -> `",
                     display(expected_result), "`, found (", joined_display(info.params), ") -> `",
                     display(info.result), "`"}),
            f.name.span);
      failed = true;
      continue;
    }
    kept.emplace_back(std::move(name), std::move(info));
  }
  // Walks the protocol's methods, not the block's, so an empty block gets one error for each
  // method the protocol declares.
  for (const auto& [method, _] : *signatures) {
    if (seen.count(method)) continue;
    error(codes::MALFORMED_TYPE, str_cat({"`", block, "` is missing method `", method, "`"}), impl.name.span);
    failed = true;
  }
  // From here on nothing can be refused, so the conformance and its methods are entered together.
  // `kept` then holds exactly one entry for each protocol method.
  if (failed) return;
  conformances.insert(Conformance(protocol, type));
  for (auto& [method, info] : kept)
    protocol_impls.insert_or_assign(ProtocolImplKey(protocol, type, std::move(method)), std::move(info));
}

}  // namespace quarn::check
