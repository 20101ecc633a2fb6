// Function definitions: one Quarn function declaration as two Python
// functions, the plain one and its generator twin `<name>__co` (which runs
// under `yield from` in cooperative code). Both bind omitted arguments
// through per-parameter default thunks, keep the call depth in the host,
// run the body inside one `try` that turns `QrnReturn` into the result,
// drain the function's deferred actions on every exit but a fault, and
// return the result. Module functions take `host` first; nested functions
// (nested_functions.h) reuse the pieces here under a `def` of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// What a call site needs to know of a declaration written under `py_name`.
// `module_names`: the module's top-level names, which shadow builtin
// namespaces for the return-shape inference of a lone tail call.
FunctionInfo function_info(const syntax::FunctionDecl& f, std::string py_name, const Ctx& ctx,
                           const TextSet& module_names);

// The names a module's items bind, `export` looked through: `let` patterns,
// `const`, function, record, newtype, alias and enum names, import names.
TextSet module_name_set(const syntax::List<syntax::Stmt>& items, const Ctx& ctx);

// Registers every function declaration of a module under its source name
// (a later declaration of a name replacing the earlier): the entry module's
// under its mangled name, an imported module's (`module_name` given) under
// "_qrn_mod_<module>__<function>".
void register_module_functions(const syntax::List<syntax::Stmt>& items, const std::optional<std::string>& module_name,
                               Ctx& ctx);

// Both variants of a module function, at column 0. The first failure ends
// it; nothing is withdrawn (the caller abandons the program).
void emit_function(const syntax::FunctionDecl& f, Ctx& ctx, PyOut& out);
// One variant: thunks, `def` line, depth lines, prelude and body.
void emit_function_variant(const syntax::FunctionDecl& f, Ctx& ctx, PyOut& out, std::string_view py_name,
                           bool cooperative);

// ---- the signature of one variant
struct FunctionParamPrelude {
  enum class Kind : uint8_t { Default, Missing };
  Kind kind = Kind::Default;
  std::string py_name;
  std::string thunk_or_source_name;  // the thunk (Default), the source name (Missing)
  diag::Span span;                   // Missing: the parameter
};
struct FunctionDefaultThunk {
  std::string name;
  const syntax::Expr* value = nullptr;
};
struct SignatureParts {
  std::vector<std::string> py_params;
  std::vector<std::string> source_names;
  std::vector<FunctionParamPrelude> prelude;
  std::vector<FunctionDefaultThunk> thunks;
};
SignatureParts emit_function_signature_parts(const syntax::List<syntax::Param>& params, const Ctx& ctx,
                                             std::string_view variant_py_name);
// "def NAME(host, P...):  # name(source names)" for a module function
// (`host` true), "def NAME(P...):  # ..." for a nested one, which sees the
// host of its enclosing function.
void write_def_line(const syntax::FunctionDecl& f, const SignatureParts& parts, std::string_view def_name, bool host,
                    const Ctx& ctx, PyOut& out);
// Each thunk as a `def <thunk>(host):` at `indent`, its `NameError` the
// fault of a default naming something not bound yet.
void emit_function_default_thunks(const std::vector<FunctionDefaultThunk>& thunks, Ctx& ctx, int indent,
                                  PyOut& out);
void emit_function_parameter_prelude(const std::vector<FunctionParamPrelude>& prelude, int indent, PyOut& out);

// ---- defaults
// Whether a default has the shape of a constant: literals, names, and
// unary and arithmetic or comparison operators over them.
bool function_default_const_shape(const syntax::Expr& e);
// An integer default folded in checked 64-bit arithmetic: a value, not an
// integer, or refused (an overflow, a division by zero, an exponent out of
// range).
struct IntFold {
  enum class Kind : uint8_t { Value, NotInt, Refused };
  Kind kind = Kind::NotInt;
  int64_t value = 0;
};
IntFold function_default_int_fold(const syntax::Expr& e, const Ctx& ctx);

// ---- bodies
// The body of a variant at `indent`: deferred actions, the twin's yield,
// the `try` around the statements and the result, the return.
void emit_function_body(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out);
// `__qrn_run_defers_to(mark)` and `__qrn_run_defers()` at `indent`.
void emit_defer_helpers(PyOut& out, int indent);
// `raise QrnReturn(<value>)`, the value rendered inline or first lowered to
// a temporary (whose number is taken either way).
void emit_return_value(const syntax::Expr& value, Ctx& ctx, int indent, PyOut& out);
// The `return` statement.
void emit_return_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out);

// ---- the call depth
// The lines every variant starts with (at `indent`, the body's): the
// depth limit checked at the function's name, the depth raised.
void emit_call_depth_entry(diag::Span name_span, int indent, PyOut& out);
// Text of a line indented deeper than CPython reads is refused.
void check_python_indent(int indent, diag::Span span);

// `qrn_host_callable(<py>, host[, <twin or None>[, <variadic name>]])`: a
// module function as a callable value bound to the host.
std::string render_host_callable(const FunctionInfo& info);

}  // namespace quarn::emit_py
