// `impl` methods: their Python names, registrations and functions.
#include "quarn_emit_py/impl_methods.h"

#include <utility>

#include "quarn_emit_py/functions.h"
#include "quarn_emit_py/nominals.h"
#include "quarn_emit_py/scans.h"
#include "quarn_emit_py/statements.h"

namespace quarn::emit_py {

namespace {

using syntax::StmtKind;

// The names one method gets in the output. Registration and function emission both derive them
// through `method_names`, so the registry entry and the function it points to agree.
struct MethodNames {
  std::string identity;
  std::string py_name;
  bool protocol = false;
};

MethodNames method_names(const syntax::ImplDecl& impl, const syntax::ImplMethod& m, std::string_view module_name,
                         const Ctx& ctx) {
  const std::string_view name = ctx.text(impl.name.span);
  const std::string_view method = ctx.text(m.decl.name.span);
  MethodNames out;
  // A target makes the block a protocol `impl`. The type goes into the identity as its source
  // text, so two spellings of one type give two identities.
  if (impl.target) {
    const std::string_view type = ctx.text(impl.target->span);
    out.identity = module_label(module_name) + "::" + std::string(name) + "<" + std::string(type) + ">";
    out.py_name = protocol_method_py_name(module_name, name, type, method);
    out.protocol = true;
  } else {
    out.identity = module_label(module_name) + "::" + std::string(name);
    out.py_name = receiver_method_py_name(module_name, name, method);
  }
  return out;
}

}  // namespace

// The prefix differs from the one in `protocol_method_py_name`, so a receiver method and a
// protocol method never get the same Python name.
std::string receiver_method_py_name(std::string_view module_name, std::string_view type, std::string_view method) {
  std::string out = "__qrn_method_";
  append_mangled(out, module_name);
  out += "_";
  append_mangled(out, type);
  out += "_";
  append_mangled(out, method);
  return out;
}

std::string protocol_method_py_name(std::string_view module_name, std::string_view protocol, std::string_view type,
                                    std::string_view method) {
  std::string out = "__qrn_protocol_";
  append_mangled(out, module_name);
  out += "_";
  append_mangled(out, protocol);
  out += "_";
  append_mangled(out, type);
  out += "_";
  append_mangled(out, method);
  return out;
}

std::vector<MethodRegistration> prepare_impl_methods(const syntax::List<syntax::Stmt>& items,
                                                     std::string_view module_name, Ctx& ctx) {
  // Item order is kept within each list. The protocol list is appended to the receiver list at the
  // end, which gives the promised order in one walk over the items.
  std::vector<MethodRegistration> receivers, protocols;
  for (const syntax::Stmt& item : items) {
    const auto* ex = item.kind.get_if<StmtKind::Export>();
    // An exported `impl` counts like a plain one: the export wrapper is looked through, and an
    // item of another kind is passed over.
    const auto* impl = (ex ? *ex->value : item).kind.get_if<StmtKind::Impl>();
    if (!impl) continue;
    for (const syntax::ImplMethod& m : impl->value.methods) {
      MethodNames names = method_names(impl->value, m, module_name, ctx);
      // The moves give away both strings of `names`. Only its flag is read after this point.
      MethodRegistration reg{std::move(names.identity), std::string(ctx.text(m.decl.name.span)),
                             function_info(m.decl, std::move(names.py_name), ctx, {})};
      if (names.protocol) {
        protocols.push_back(std::move(reg));
      } else {
        // Has to come before the push below, which moves `reg` away together with the name and
        // info read here.
        ctx.register_receiver_method_info(reg.method_name, reg.info);
        receivers.push_back(std::move(reg));
      }
    }
  }
  for (MethodRegistration& r : protocols) receivers.push_back(std::move(r));
  return receivers;
}

void write_method_registrations(const std::vector<MethodRegistration>& regs, int indent, PyOut& out) {
  for (const MethodRegistration& r : regs) {
    out.indent(indent);
    // Opens two brackets that stay open across the literals until the `)]` below closes them.
    out.code("__qrn_methods[(");
    out.string_literal(r.identity);
    out.plain(", ");
    out.string_literal(r.method_name);
    out.code(")] = ");
    out.code(render_host_callable(r.info));
    out.plain("\n");
  }
}

TextMap<std::string> receiver_method_module_value_names(const syntax::List<syntax::Stmt>& items,
                                                        const std::optional<std::string>& module_name, Ctx& ctx) {
  const ModuleLevel level{module_name};
  TextMap<std::string> out;
  const auto add = [&](std::string name) {
    // The global is worked out first, because the next line moves the name into the map.
    std::string py = level.global(name);
    out.insert_or_assign(std::move(name), std::move(py));
  };
  for (const syntax::Stmt& item : items) {
    const auto* ex = item.kind.get_if<StmtKind::Export>();
    const syntax::Stmt& s = ex ? *ex->value : item;
    if (const auto* c = s.kind.get_if<StmtKind::Const>()) add(std::string(ctx.text(c->name.span)));
    if (const auto* let = s.kind.get_if<StmtKind::Let>()) {
      // One `let` can bind several names through its pattern, and each of them gets an entry of
      // its own.
      TextSet names;
      collect_pattern_binding_names(let->pattern, ctx, names);
      for (const std::string& name : names) add(name);
    }
  }
  return out;
}

TextSet module_mutable_value_names(const syntax::List<syntax::Stmt>& items, const Ctx& ctx) {
  TextSet out;
  for (const syntax::Stmt& item : items) {
    const auto* ex = item.kind.get_if<StmtKind::Export>();
    const syntax::Stmt& s = ex ? *ex->value : item;
    // A `const` or a plain `let` adds nothing here, although both are in the result of
    // `receiver_method_module_value_names`.
    if (const auto* let = s.kind.get_if<StmtKind::Let>(); let && let->mutable_)
      collect_pattern_binding_names(let->pattern, ctx, out);
  }
  return out;
}

void emit_impl_method_functions(const syntax::ImplDecl& impl, std::string_view module_name,
                                const TextMap<std::string>& module_values, Ctx& ctx, PyOut& out) {
  // The module's values by reference: a copy per impl would cost the
  // module's size for every impl.
  struct Restore {
    Ctx& ctx;
    const TextMap<std::string>* saved;
    // Runs on every way out, an exception included, so the context does not keep a pointer to the
    // caller's map after this call.
    ~Restore() { ctx.receiver_method_module_values = saved; }
  } restore{ctx, std::exchange(ctx.receiver_method_module_values, &module_values)};
  for (const syntax::ImplMethod& m : impl.methods) {
    // Derived again rather than passed in. It has to equal the `py_name` that
    // `prepare_impl_methods` put into the registration, so both must be given the same module
    // name.
    const std::string py = method_names(impl, m, module_name, ctx).py_name;
    emit_function_variant(m.decl, ctx, out, py, false);
    // The twin is the same body emitted in cooperative form under the plain name plus `__co`. A
    // unit without concurrent code gets the plain function alone.
    if (ctx.unit_has_concurrent) emit_function_variant(m.decl, ctx, out, py + "__co", true);
    out.plain("\n");
  }
}

}  // namespace quarn::emit_py
