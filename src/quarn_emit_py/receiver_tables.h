// The tables of builtin methods called on a receiver, read once from their
// .def files into rows, and the text-only functions over them: parameter
// lists, renderers of String and Array methods, the renderers of the
// higher-order runtime calls. Nothing here looks at an expression or at the
// emission context; the dispatchers (receiver_calls.h, optional_calls.h)
// and every later call form (pipes, statements) ask these.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_emit_py/call_forms.h"
#include "quarn_emit_py/context.h"

namespace quarn::emit_py {

// "a b c" as {"a", "b", "c"}.
std::vector<std::string_view> split_words(std::string_view words);

// One builtin method of one table.
struct MethodRow {
  std::string_view name;
  // The static shape the receiver must have (none: any receiver).
  OptShape shape;
  // The registry's owner of the method (quarn_value/builtins.def).
  std::string_view owner;
  std::vector<std::string_view> params;
  CallForm form;
  bool returns_unit = false;
  // The callback parameter's slot and arity.
  std::optional<std::pair<size_t, size_t>> callback;
};

// ---- String and Array methods, which every call form shares
const MethodRow* string_method_row(std::string_view method);
const MethodRow* array_method_row(std::string_view method);
// The method's parameter names, or none for a name outside the table.
std::optional<std::span<const std::string_view>> string_receiver_params(std::string_view method);
std::optional<std::span<const std::string_view>> array_receiver_params(std::string_view method);
// Writes the call and answers true, or answers false for a name outside the
// table. `args` holds one text per parameter, in parameter order.
bool render_string_receiver_call(PyOut& out, std::string_view method, Text receiver, std::span<const Text> args,
                                 diag::Span span);
bool render_array_receiver_call(PyOut& out, std::string_view method, Text receiver, std::span<const Text> args,
                                diag::Span span);
// True exactly for `push`, `insert`, `sort`, `clear` and `reverse`.
bool array_receiver_returns_unit(std::string_view method);

// ---- the read-only rows of other receivers, by name, in the order tried
std::span<const MethodRow> receiver_method_rows(std::string_view method);
// ---- the rows of the methods that change such a receiver, likewise
std::span<const MethodRow> receiver_mutating_method_rows(std::string_view method);

// ---- the higher-order methods and their runtime calls
enum class CallbackRenderer : uint8_t {
#define QUARN_PY_CALLBACK_RENDERER(function, params, form, twin) function,
#include "quarn_emit_py/callback_methods.def"
};
struct CallbackRendererRow {
  std::string_view function;
  std::vector<std::string_view> params;
  CallForm form;
};
std::span<const CallbackRendererRow> callback_renderers();
const CallbackRendererRow& callback_renderer(CallbackRenderer r);
// The rows of one method name, in the order their shapes are tested.
std::span<const MethodRow> callback_method_rows(std::string_view method);

// `NAME(ARGS)` with the texts joined by ", ", the twin's name in place of
// the routine's while `cooperative`, and then inside "(yield from ...)".
void render_hof_call(PyOut& out, bool cooperative, std::string_view routine, std::string_view twin,
                     std::span<const Text> args);
// The higher-order renderers: the receiver, the other argument texts in the
// order of their row (the callback last), the call's span.
#define QUARN_PY_CALLBACK_RENDERER(function, params, form, twin) \
  void function(PyOut& out, Text receiver, std::span<const Text> args, diag::Span span, bool cooperative);
#include "quarn_emit_py/callback_methods.def"

// ---- through an optional receiver: the read-only rows by inner shape
const MethodRow* optional_method_row(ReceiverShape inner, std::string_view method);

// ---- the positional fallback forms of a member call
struct PositionalRow {
  std::string_view name;
  size_t count = 0;
  OptShape test;
  CallForm form;
  // Callback rows: the callback's arity (the callback is the last argument).
  std::optional<size_t> arity;
};
std::span<const PositionalRow> positional_rows(std::string_view method);

// ---- the methods that change their receiver in place and have no variadic
// parameter, whose calls with a spread argument fault when they run.
bool is_mutating_spread_method(std::string_view method);

// The whole tables, in row order.
std::span<const MethodRow> string_method_table();
std::span<const MethodRow> array_method_table();
std::span<const MethodRow> receiver_method_table();
std::span<const MethodRow> receiver_mutating_method_table();
std::span<const MethodRow> callback_method_table();
std::span<const MethodRow> optional_method_table();
std::span<const PositionalRow> positional_form_table();

// Whether any receiver table lists `method`: a member call of that name
// belongs to the builtin routes.
bool receiver_builtin_method_listed(std::string_view method);

}  // namespace quarn::emit_py
