// Receiver method calls: the method names that route them, the renderers of
// the callback loops and in-place updates (pure formatters over texts
// already emitted, shared with the other forms that call methods), and the
// fault block of a spread that reaches a callee without a variadic
// parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_emit/emitter.h"

namespace quarn::emit {

// `User`: a name some `impl` declares, which no table lists.
enum class ReceiverFamily : uint8_t { Builtin, Mutator, CallbackMutator, HigherOrder, Resource, User };

// The family whose rendering a method name takes, or none (a member value
// called as a function).
std::optional<ReceiverFamily> receiver_family(std::string_view name);
// `push` and the other plain mutators; with `update`, `sortBy`, `retain`.
bool is_call_method_collection_mutator_name(std::string_view name);
bool is_collection_mutator_name(std::string_view name);
// Whether any argument is a spread.
bool has_spread(std::span<const syntax::CallArg> args);

// The name at the root of a mutated receiver (`xs` of `xs.items[0].tags`),
// or none when the receiver starts at a call, a literal or a block.
std::optional<std::string_view> mutation_root(const syntax::Expr& e, const Emitter& em);

// Whether a root bound as `kind` may be changed in place, and the quoted
// fault message when it may not.
bool is_mutable_bind(Bind kind);
std::string immutable_root_message(std::string_view root);

// The receiver kinds a higher-order method serves, as a Rust test of
// `__recv`, or none for a name without one.
std::optional<std::string_view> receiver_hof_spread_guard(std::string_view name);
// The arity fault of `okOrElse` given `positional` positional arguments and
// the names of the named ones, or none when they bind.
std::optional<std::string> okorelse_bind_fault(size_t positional, std::span<const std::string_view> named);

// Loops over a receiver calling a callback; `span` is the call's span text.
Rope emit_reduce(Arena& o, Rope items, Rope initial, Rope f, std::string_view span);
Rope emit_hof(Arena& o, std::string_view name, Rope items, Rope f, std::string_view span);
Rope emit_sorted_by(Arena& o, Rope f, std::string_view span);
// `map` over an already bound `__recv`: options and results map their
// payload, anything else is iterated.
Rope emit_map_callback(Arena& o, Rope f, std::string_view span);
// `flatMap`, `filter` and `mapValues` over an already bound `__recv`.
Rope emit_flat_map_callback(Arena& o, Rope f, std::string_view span);
Rope emit_filter_callback(Arena& o, Rope f, std::string_view span);
Rope emit_map_values_callback(Arena& o, Rope f, std::string_view member_span, std::string_view call_span);
Rope emit_map_filter(Arena& o, std::string_view span);
Rope emit_map_values(Arena& o, std::string_view span);
// In-place updates of `__recv`, given the member and call span texts.
Rope emit_map_update(Arena& o, Rope key, Rope initial, Rope f, std::string_view member_span,
                     std::string_view call_span);
Rope emit_retain(Arena& o, Rope f, std::string_view member_span, std::string_view call_span);
Rope emit_sort_by_in_place(Arena& o, Rope f, std::string_view member_span, std::string_view call_span);

// The block that evaluates `args` as a call would (each spread checked to be
// an array, gathered into `accumulator`) and then stops with the spread
// fault at `span`.
Rope emit_nonvariadic_spread_fault(Emitter& em, std::string_view accumulator, std::span<const syntax::CallArg> args,
                                   diag::Span span, Scope& scope, bool in_loop);
// That block, given the arguments before the first spread (`prefix`) and the
// statements that gather the rest into `accumulator` (`tail`).
Rope spread_fault_block(Arena& o, Rope prefix, Rope tail, std::string_view accumulator, diag::Span span);

// A higher-order method called with a spread on the receiver text `recv`:
// a member value of the name is called with the spread, else the spread
// fault (after the method check, for receivers the builtin does not serve).
Rope emit_receiver_hof_spread_dispatch(Emitter& em, Rope recv, std::string_view name,
                                       std::span<const syntax::CallArg> args, diag::Span call,
                                       std::string_view member_span, Scope& scope, bool in_loop);

}  // namespace quarn::emit
