// `impl` blocks: every method as a pair of module-level Python functions
// (plain and cooperative twin) and one line of the program's method
// registry `__qrn_methods`, keyed by the dispatch identity the runtime
// reads from the receiver ("<label>::T" for an inherent `impl T`,
// "<label>::P<T>" for a protocol `impl P<T>`) and the method name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

struct MethodRegistration {
  std::string identity;
  std::string method_name;
  FunctionInfo info;
};

// "__qrn_method_<m(module)>_<m(T)>_<m(name)>" and
// "__qrn_protocol_<m(module)>_<m(P)>_<m(T)>_<m(name)>", m being mangle (the
// entry module's empty name mangles to "_q_").
std::string receiver_method_py_name(std::string_view module_name, std::string_view type, std::string_view method);
std::string protocol_method_py_name(std::string_view module_name, std::string_view protocol, std::string_view type,
                                    std::string_view method);

// The registrations of a module's `impl` blocks in item order, receiver
// methods before protocol methods. Receiver methods are also made known to
// call sites by name (`Ctx::receiver_methods`); protocol methods are only
// reached through their protocol.
std::vector<MethodRegistration> prepare_impl_methods(const syntax::List<syntax::Stmt>& items,
                                                     std::string_view module_name, Ctx& ctx);

// The registry lines, at `indent`.
void write_method_registrations(const std::vector<MethodRegistration>& regs, int indent, PyOut& out);

// Every module-level `let` and `const` name of a module with its global:
// a method body reads these through a check that faults QRN5002 while the
// top level has not assigned them yet.
TextMap<std::string> receiver_method_module_value_names(const syntax::List<syntax::Stmt>& items,
                                                        const std::optional<std::string>& module_name, Ctx& ctx);
// The names a module-level `let mut` of a module binds.
TextSet module_mutable_value_names(const syntax::List<syntax::Stmt>& items, const Ctx& ctx);

// The functions of one `impl` block, both variants of each method, written
// with `module_values` as the checked module-level names.
void emit_impl_method_functions(const syntax::ImplDecl& impl, std::string_view module_name,
                                const TextMap<std::string>& module_values, Ctx& ctx, PyOut& out);

// While alive, a read of a value of `module_values` that no scope binds yet
// (its `let` comes later in the module) goes through the check that faults
// QRN5002 while the global is unassigned: in the module's functions and in
// its top-level code alike (`Ctx::later_module_values`); `mutables` are
// those of them a `let mut` binds.
class LaterModuleValuesInForce {
 public:
  LaterModuleValuesInForce(Ctx& ctx, const TextMap<std::string>& module_values, const TextSet& mutables)
      : ctx_(ctx),
        saved_(std::exchange(ctx.later_module_values, &module_values)),
        saved_mutables_(std::exchange(ctx.later_module_mutables, &mutables)) {}
  ~LaterModuleValuesInForce() {
    ctx_.later_module_values = saved_;
    ctx_.later_module_mutables = saved_mutables_;
  }
  LaterModuleValuesInForce(const LaterModuleValuesInForce&) = delete;
  LaterModuleValuesInForce& operator=(const LaterModuleValuesInForce&) = delete;

 private:
  Ctx& ctx_;
  const TextMap<std::string>* saved_;
  const TextSet* saved_mutables_;
};

}  // namespace quarn::emit_py
