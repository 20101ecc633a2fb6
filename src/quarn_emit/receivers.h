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
// `name` as a Rust string literal, as `quote` spells it: a method or field
// name is nearly always a plain identifier, written in quotes as it is
// without the scalar-by-scalar walk.
std::string quote_name(std::string_view name);
// `push` and the other plain mutators; with `update`, `sortBy`, `retain`.
bool is_call_method_collection_mutator_name(std::string_view name);
bool is_collection_mutator_name(std::string_view name);
// Whether any argument is a spread.
bool has_spread(std::span<const syntax::CallArg> args);
// Whether a positional argument follows a named one.
bool positional_after_named(std::span<const syntax::CallArg> args);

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

// The callback loops and in-place updates, written at the end of `out`:
// each text part (a view, a rope or a shared text) lands where the loop
// holds it, so a form writes its whole text in output order. `span` is the
// call's span text.
//
// Loops over a receiver calling a callback.
template <class Items, class Initial, class F>
void put_reduce(Arena& o, Rope& out, Items&& items, Initial&& initial, F&& f, std::string_view span) {
  o.put(out, "{ let __items_val = ", items, "; let mut __acc = ", initial, "; let __f = ", f,
        "; for __item in iterable_items(__items_val, ", span,
        ")? { __acc = call_value(__f.clone(), vec![__acc, __item], cx.clone(), ", span, ").await?; } __acc }");
}
// The loop of `put_hof` after its items and callback bindings
// (`{ let __items_val = ITEMS; let __f = F`).
void put_hof_loop(Arena& o, Rope& out, bool filter, std::string_view span);
template <class Items, class F>
void put_hof(Arena& o, Rope& out, bool filter, Items&& items, F&& f, std::string_view span) {
  o.put(out, "{ let __items_val = ", items, "; let __f = ", f);
  put_hof_loop(o, out, filter, span);
}
template <class F>
void put_sorted_by(Arena& o, Rope& out, F&& f, std::string_view span) {
  o.put(out, "{ let __items: Vec<Value> = iterable_items(__recv, ", span, ")?; let __f = ", f,
        "; let mut __keys: Vec<Value> = Vec::with_capacity(__items.len()); for __item in __items.iter() { "
        "__keys.push(call_value(__f.clone(), vec![__item.clone()], cx.clone(), ",
        span, ").await?); } Value::array(sorted_by_keys(&__items, &__keys, ", span, ")?) }");
}
// `map` over an already bound `__recv`: options and results map their
// payload, anything else is iterated.
template <class F>
void put_map_callback(Arena& o, Rope& out, F&& f, std::string_view span) {
  o.put(out, "{ let __f = ", f,
        "; match __recv { Value::Some(ref __v) => Value::Some(Rc::new(call_value(__f, vec![(**__v).clone()], "
        "cx.clone(), ",
        span,
        ").await?)), Value::None => Value::None, Value::Ok(ref __v) => Value::Ok(Rc::new(call_value(__f, "
        "vec![(**__v).clone()], cx.clone(), ",
        span,
        ").await?)), Value::Err(ref __e) => Value::Err(__e.clone()), __it => { let mut __acc = Vec::new(); for "
        "__item in iterable_items(__it, ",
        span, ")? { grow_push(&mut __acc, call_value(__f.clone(), vec![__item], cx.clone(), ", span,
        ").await?)?; } Value::array(__acc) }, } }");
}
// `flatMap`, `filter` and `mapValues` over an already bound `__recv`.
template <class F>
void put_flat_map_callback(Arena& o, Rope& out, F&& f, std::string_view span) {
  o.put(out, "{ let __f = ", f,
        "; match __recv { Value::Some(ref __v) | Value::Ok(ref __v) => call_value(__f, vec![(**__v).clone()], "
        "cx.clone(), ",
        span, ").await?, Value::Err(ref __e) => Value::Err(__e.clone()), _ => Value::None, } }");
}
// The loops over the pairs of the map `__m` that fill a new map.
void put_map_filter(Arena& o, Rope& out, std::string_view span);
void put_map_values(Arena& o, Rope& out, std::string_view span);
template <class F>
void put_filter_callback(Arena& o, Rope& out, F&& f, std::string_view span) {
  o.put(out, "{ let __f = ", f, "; match __recv { __m @ Value::Map(_) => ");
  put_map_filter(o, out, span);
  o.put(out, ", __it => ");
  put_hof(o, out, true, "__it", "__f.clone()", span);
  o.put(out, ", } }");
}
template <class F>
void put_map_values_callback(Arena& o, Rope& out, F&& f, std::string_view member_span, std::string_view call_span) {
  o.put(out, "{ let __f = ", f, "; match __recv { __m @ Value::Map(_) => ");
  put_map_values(o, out, call_span);
  o.put(out, ", __other => { check_member_method(&__other, \"mapValues\", ", member_span,
        ")?; call_method(__other, \"mapValues\", vec![__f], ", member_span, ", ", call_span, ")? }, } }");
}
// In-place updates of `__recv`, given the member and call span texts.
template <class Key, class Initial, class F>
void put_map_update(Arena& o, Rope& out, Key&& key, Initial&& initial, F&& f, std::string_view member_span,
                    std::string_view call_span) {
  o.put(out, "{ let __m = __recv; let __k = ", key, "; let __init = ", initial, "; let __f = ", f,
        "; let Value::Map(ref __cell) = __m else { return Err(no_member_fault(&__m, \"update\", ", member_span,
        ")); }; let __existing = __cell.borrow().get_value(&__k).map_err(|e| cmp_guard(e, ", call_span,
        "))?; match __existing { Some(__v) => { let __r = call_value(__f, vec![__v], cx.clone(), ", call_span,
        ").await?; __cell.borrow_mut().insert_value(&__k, __r).map_err(|e| cmp_guard(e, ", call_span,
        "))?; }, None => { __cell.borrow_mut().insert_value(&__k, __init).map_err(|e| cmp_guard(e, ", call_span,
        "))?; }, } Value::Unit }");
}
template <class F>
void put_retain(Arena& o, Rope& out, F&& f, std::string_view member_span, std::string_view call_span) {
  o.put(out, "{ let __recv = __recv; let __f = ", f,
        "; let Value::Array(ref __cell) = __recv else { return Err(no_member_fault(&__recv, \"retain\", ", member_span,
        ")); }; let __items: Vec<Value> = __cell.borrow().clone(); let mut __kept: Vec<Value> = Vec::new(); "
        "for __item in __items.into_iter() { let __r = call_value(__f.clone(), vec![__item.clone()], "
        "cx.clone(), ",
        call_span, ").await?; if filter_keep(&__r, ", call_span,
        ")? { grow_push(&mut __kept, __item)?; } } *__cell.borrow_mut() = __kept; Value::Unit }");
}
template <class F>
void put_sort_by_in_place(Arena& o, Rope& out, F&& f, std::string_view member_span, std::string_view call_span) {
  o.put(out, "{ let __recv = __recv; let __f = ", f,
        "; let Value::Array(ref __cell) = __recv else { return Err(no_member_fault(&__recv, \"sortBy\", ", member_span,
        ")); }; let __items: Vec<Value> = __cell.borrow().clone(); let mut __keys: Vec<Value> = "
        "Vec::with_capacity(__items.len()); for __item in __items.iter() { "
        "__keys.push(call_value(__f.clone(), vec![__item.clone()], cx.clone(), ",
        call_span, ").await?); } let __out = sorted_by_keys(&__items, &__keys, ", call_span,
        ")?; *__cell.borrow_mut() = __out; Value::Unit }");
}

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
