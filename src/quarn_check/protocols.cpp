// The protocols a module knows: the builtin `Show`, `Eq`, `Order` and
// `JSON`, and the module's own protocol declarations. In every signature the
// conforming type is variable 0, whether written `Self` or as the protocol's
// one type parameter. Protocols are module-local: an exported one is refused.
#include "quarn_check/codes.h"
#include "quarn_check/former.h"
#include "quarn_diag/str_cat.h"

namespace quarn::check {

using diag::str_cat;

namespace {

// Each name becomes one required parameter typed as variable 0, so the number of names sets the
// arity: {"a", "b"} with bool gives two parameters of the conforming type, a bool result and
// `required` 2.
ProtocolMethodSig builtin_signature(std::vector<std::string> names, Type result) {
  ProtocolMethodSig sig;
  for (std::string& n : names) {
    sig.params.push_back(Type::var(0));
    sig.param_names.push_back(std::move(n));
    sig.param_defaults.push_back(false);
  }
  sig.result = result;
  sig.required = static_cast<uint32_t>(sig.params.size());
  return sig;
}

bool is_builtin_protocol(std::string_view name) {
  return name == "Eq" || name == "Order" || name == "Show" || name == "JSON";
}

}  // namespace

// Registers the builtins first, then the module's declarations in source order. A refused protocol
// is skipped whole, while a refused method drops out alone and leaves its protocol standing. The
// clash test with type names sees only what the alias, record, enum and newtype tables already
// hold, so those must be filled before this runs.
void Former::collect_protocols(std::span<const syntax::Stmt> stmts) {
  protocols.put("Show", {{"show", builtin_signature({"value"}, Type::prim(PrimKind::String))}});
  protocols.put("Eq", {{"equals", builtin_signature({"a", "b"}, Type::prim(PrimKind::Bool))}});
  protocols.put("Order", {{"compare", builtin_signature({"a", "b"}, Type::prim(PrimKind::Int))}});
  // The empty table makes the name known as a protocol while every method lookup in it fails.
  protocols.put("JSON", {});

  for (const syntax::Stmt& s : stmts) {
    const syntax::Stmt* item = &s;
    bool exported = false;
    if (const auto* ex = s.kind.get_if<syntax::StmtKind::Export>()) {
      // An exported declaration is unwrapped so that it can be recognised as a protocol and
      // refused by name; other exported items fall through the next test.
      item = ex->value.get();
      exported = true;
    }
    const auto* decl = item->kind.get_if<syntax::StmtKind::Protocol>();
    if (!decl) continue;
    const syntax::ProtocolDecl& p = decl->value;
    std::string name(text(p.name.span));
    if (exported) {
      error(codes::MALFORMED_TYPE, "user protocols are module-local in v5.6; `export protocol` is not supported",
            p.name.span);
      continue;
    }
    // The builtins already sit in `protocols`, so this test has to come before the general
    // duplicate test, which would otherwise report them as declared by the module.
    if (is_builtin_protocol(name)) {
      error(codes::REDECLARE, str_cat({"`", name, "` is a builtin protocol and cannot be redeclared"}), p.name.span);
      continue;
    }
    // The first declaration wins: the later one is reported and its methods are never read.
    if (protocols.contains(name)) {
      error(codes::REDECLARE, str_cat({"protocol `", name, "` is already declared"}), p.name.span);
      continue;
    }
    if (alias_frames.front().contains(name) || records.contains(name) || enums.contains(name) ||
        newtypes.contains(name)) {
      error(codes::MALFORMED_TYPE, str_cat({"`", name, "` is already a type and cannot also be a protocol"}),
            p.name.span);
      continue;
    }
    if (p.type_params.size() >= 2) {
      error(codes::MALFORMED_TYPE,
            str_cat({"protocol `", name, "` takes at most one conforming-type parameter; found ",
                     std::to_string(p.type_params.size())}),
            p.name.span);
      continue;
    }
    TypeEnv env;
    // In `protocol P<T>` both `Self` and `T` lead to variable 0, so a signature may mix the two
    // spellings and still form the same types.
    env.put("Self", Type::var(0));
    if (!p.type_params.empty()) env.put(std::string(text(p.type_params[0].span)), Type::var(0));

    std::map<std::string, ProtocolMethodSig> table;
    for (const syntax::FunctionDecl& m : p.methods) {
      std::string method(text(m.name.span));
      // This only reports. Each use is followed by `continue`, without which the refused method
      // would still reach the table.
      auto refuse = [&](diag::Code code, std::string_view what, diag::Span at) {
        error(code, str_cat({"protocol method `", name, ".", method, "` ", what}), at);
      };
      // The table holds accepted methods only, so a refused method does not take its name: a later
      // one with the same name is judged afresh.
      if (table.count(method)) {
        error(codes::REDECLARE, str_cat({"method `", method, "` is already declared in protocol `", name, "`"}),
              m.name.span);
        continue;
      }
      if (!m.type_params.empty()) {
        refuse(codes::MALFORMED_TYPE, "cannot be generic", m.name.span);
        continue;
      }
      if (m.params.empty()) {
        refuse(codes::MALFORMED_TYPE, "must take the conforming value as its first parameter", m.name.span);
        continue;
      }
      if (!m.return_type) {
        refuse(codes::MALFORMED_TYPE, "requires an explicit return type (use `-> ()` for unit)", m.name.span);
        continue;
      }
      // The first offender of each sort is kept so that the error points at it; a method with both
      // is reported as variadic only.
      const syntax::Param* variadic = nullptr;
      const syntax::Param* defaulted = nullptr;
      for (const syntax::Param& param : m.params) {
        if (param.variadic && !variadic) variadic = &param;
        if (param.default_ && !defaulted) defaulted = &param;
      }
      if (variadic) {
        refuse(codes::MALFORMED_TYPE, "cannot be variadic", variadic->span);
        continue;
      }
      if (defaulted) {
        refuse(codes::MALFORMED_TYPE, "cannot declare parameter defaults", defaulted->span);
        continue;
      }
      ProtocolMethodSig sig;
      for (const syntax::Param& param : m.params) {
        sig.params.push_back(form(param.ty, env));
        sig.param_names.emplace_back(text(param.name.span));
        sig.param_defaults.push_back(false);
      }
      // The test is made on the formed type, so either spelling passes, but `Array<Self>` does
      // not. A protocol call reads the conforming type straight from its first argument, which
      // works only if that type stands there bare.
      if (sig.params.front() != Type::var(0)) {
        refuse(codes::MALFORMED_TYPE, "must use `Self` or the protocol's type parameter as its first parameter type",
               m.params.front().ty.span);
        continue;
      }
      sig.result = form(*m.return_type, env);
      // Defaults and variadics were refused above, so every parameter is required.
      sig.required = static_cast<uint32_t>(sig.params.size());
      table.emplace(std::move(method), std::move(sig));
    }
    // The protocol is stored even when all its methods were refused, so its name stays taken for
    // later declarations.
    protocols.put(std::move(name), std::move(table));
  }
}

// Null means that no impl is recorded under this exact triple, which is also the case for a
// derived conformance. The result points at the stored entry and is not a copy.
const MethodInfo* Former::protocol_method(std::string_view protocol, std::string_view type,
                                          std::string_view method) const {
  auto it = protocol_impls.find(ProtocolImplKey(std::string(protocol), std::string(type), std::string(method)));
  return it == protocol_impls.end() ? nullptr : &it->second;
}

}  // namespace quarn::check
