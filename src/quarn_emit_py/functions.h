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
#include "quarn_resolve/output.h"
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
// "_qrn_mod_<module>__<function>"; and the module's early functions.
void register_module_functions(const syntax::List<syntax::Stmt>& items, const std::optional<std::string>& module_name,
                               Ctx& ctx);

// A module's functions are bound when their declarations run, in item
// order, as in the interpreter; code that reaches one earlier faults with
// "`name` is read before its declaration has run" at the reference. Every function is defined before
// the program runs, so each function that code can reach early gets a
// global flag, false until its declaration runs, which references check
// (`Ctx::early_function_guard`). A function is early when an item that can
// run code comes before its declaration and its name is read before the
// declaration or in a method or record-field default; every other function
// is read plainly. The result maps each early function's source name to its
// flag, the function's Python name followed by "__declared".
TextMap<std::string> early_functions(const syntax::List<syntax::Stmt>& items, const TextMap<FunctionInfo>& functions,
                                     const Ctx& ctx);

// Keeps `Ctx::early_functions` as the code written at each point of a
// module's items needs it, while the items are written in order. A function
// leaves the set at its declaration: the module's top-level code after it,
// its own body and the bodies of the functions declared after it (which are
// early too, and so run only after their own declarations) all run after it.
// Method bodies and record-field default helpers run whenever they are
// called, so they are written with every early function (`all`), and so is
// whatever is written once the items are done.
class EarlyFunctionOrder {
 public:
  explicit EarlyFunctionOrder(Ctx& ctx) : ctx_(ctx), all_(ctx.early_functions) {}
  ~EarlyFunctionOrder() { ctx_.early_functions = all_; }
  EarlyFunctionOrder(const EarlyFunctionOrder&) = delete;
  EarlyFunctionOrder& operator=(const EarlyFunctionOrder&) = delete;

  // The flags set false, where the module's code starts to run (the body of
  // `run` or of the module's initialising function).
  void write_flags(PyOut& body) const;
  // `f`'s declaration: the function leaves the set, before its body is
  // written; `write_declared` then sets its flag where the declaration runs.
  void declare(const syntax::FunctionDecl& f);
  void write_declared(const syntax::FunctionDecl& f, PyOut& body) const;
  // `write` run with every early function in the set.
  template <class Write>
  void with_all(Write&& write) {
    TextMap<std::string> now = std::move(ctx_.early_functions);
    ctx_.early_functions = all_;
    struct Restore {
      Ctx& ctx;
      TextMap<std::string>& now;
      ~Restore() { ctx.early_functions = std::move(now); }
    } restore{ctx_, now};
    write();
  }

 private:
  Ctx& ctx_;
  const TextMap<std::string> all_;
};

// Both variants of a module function, at column 0. The first failure ends
// it; nothing is withdrawn (the caller abandons the program). Under
// `Ctx::lazy_functions` the variants, with their default thunks, go there
// as one text instead, and nothing to `out`.
void emit_function(const syntax::FunctionDecl& f, Ctx& ctx, PyOut& out);

// Whether a unit's module functions are written as text compiled at their
// first call: when the source of its module function declarations reaches
// `kLazyFunctionSourceBytes`. CPython compiles every function of a script
// each time it starts, at a cost that grows with the text (about a hundred
// times the cost of reading the same text as a string literal), so a large
// program would start in seconds; as text, it starts at the cost of the
// functions it calls. A smaller program is written as plain definitions.
inline constexpr size_t kLazyFunctionSourceBytes = 32 * 1024;
bool lazy_module_functions(const resolve::ResolveOutput& unit);
// The one statement that hands every such text to the runtime: a call of
// `qrn_lazy_functions` with the program's globals and a flat tuple of, per
// function, its name, its twin's name or None and its text. One tuple of
// constants, not a statement per function: the time CPython takes to
// compile a module grows faster than the number of its statements.
void write_lazy_function_table(const std::vector<LazyFunctionText>& functions, std::string& out);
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
// The body of a variant at `indent`: the list of deferred actions, the
// twin's yield, the `try` around the statements and the result, the
// actions run, the return. A body without a `defer` anywhere in it keeps no
// list, and one without a `return` or `?` anywhere in it needs no `try`
// (`CodeNeeds`), so a plain function is a few lines of Python: the text
// CPython compiles each time a bundle starts.
void emit_function_body(const syntax::FunctionDecl& f, Ctx& ctx, int indent, PyOut& out);
// What a body holds anywhere within it, nested functions and lambdas
// included (which may be more than it needs: never less).
struct CodeNeeds {
  bool defers = false;   // a `defer`: the body keeps `__qrn_defers`
  bool returns = false;  // a `return` (or a `return` arm) or `?`: `QrnReturn` is caught
};
CodeNeeds code_needs(const syntax::Block& body);
CodeNeeds code_needs(const syntax::Expr& body);
// The line that runs the deferred actions registered after `mark` (all of
// them for an empty `mark`), newest first, at `indent`. The loop is written
// in place: a helper function in every body would be one more code object
// of the same text per body, which CPython's compiler compares with every
// other such one, in a time that grows with the square of their number.
void emit_run_defers(PyOut& out, int indent, std::string_view mark = {});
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
