// What a binding's value tells statically, kept per binding: its shape,
// the parameters of the function it holds (or of the functions its array
// elements and record fields hold), its array length and whether it is a
// composition. Derived when the binding is made, refreshed or forgotten
// when it is assigned, and read at the call sites that bind named
// arguments or pick a runtime helper by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// The parameters of a function type written in the source: positional
// `__qrn_type_param_<i>`, a variadic one passed as "__qrn_variadic_tail__".
std::optional<ParamList> function_type_params(const syntax::Type& t, const Ctx& ctx);

// The fields of a nominal record declared with a function type, by name,
// with that type's parameters: what any value of the record holds there.
TextMap<ParamList> nominal_record_function_fields(const NominalRecordDef& def, const Ctx& ctx);

// Marks `b` as holding a value of shape `s`.
void set_shape_flag(BindingInfo& b, ReceiverShape s);

// A binding made for a function parameter of declared type `declared`.
BindingInfo typed_binding_info(const syntax::Type& declared, const Ctx& ctx);
// A binding made by `let`, `const` or `using` of `value`.
BindingInfo value_binding_info(bool mutable_, const syntax::Expr& value, const syntax::Type* declared,
                               const Ctx& ctx);

// The parameters of each element of an array value, when every element is
// known (empty when nothing is).
std::vector<std::optional<ParamList>> array_callable_params_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                      const Ctx& ctx);
// The element count of an array value, when it is known statically.
std::optional<uint64_t> array_static_len_for_value(const syntax::Expr& value, bool exclude_namespace, const Ctx& ctx);
// Whether the value is a composition (or an immutable binding of one).
bool compose_binding_value(const syntax::Expr& value, const Ctx& ctx);
// The parameters of one function type shared by every element, if any.
std::optional<ParamList> homogeneous_array_callable_params(const std::vector<std::optional<ParamList>>& lists);

// The generator a cooperative callback calls for the value (a function, a
// binding that records one, a namespace function), per array element and
// per record member path. Nothing with `exclude_namespace` set.
std::optional<CoopTarget> cooperative_callback_target_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                const Ctx& ctx);
std::vector<std::optional<CoopTarget>> array_cooperative_callback_targets_for_value(const syntax::Expr& value,
                                                                                   bool exclude_namespace,
                                                                                   const Ctx& ctx);
TextMap<CoopTarget> record_cooperative_callback_targets_for_value(const syntax::Expr& value, bool exclude_namespace,
                                                                 const Ctx& ctx);

// "<py_name>__co" for an immutable binding of a lambda that calls a
// cooperative function: the name its generator twin is written under.
std::optional<std::string> cooperative_callback_sibling_py_name_for_value(const syntax::Expr& value, bool mutable_,
                                                                          std::string_view py_name, const Ctx& ctx);

// After a statement: forgets what a call in `value` that changes an array
// in place (`xs.push(...)`, `xs.sort()`, ...), or such a method read as a
// value (`xs.push`), makes stale of that array's binding. Pipe stages,
// interpolations and comprehensions are not looked into, nor statements of
// a block other than `let`, `const`, assignments and expressions.
void note_array_storage_mutations_in_expr(const syntax::Expr& value, Ctx& ctx);
// The value `note_array_storage_mutations_in_expr` looks at for a
// statement: a `let`'s, a `const`'s, an assignment's right-hand side, an
// expression statement's; none for any other statement.
const syntax::Expr* statement_value_for_mutations(const syntax::Stmt& s);

// `obj.field` as a root binding name and a member path ("a.b.field").
std::optional<std::pair<std::string, std::string>> record_member_path_for_field(const syntax::Expr& object,
                                                                               std::string_view field,
                                                                               const Ctx& ctx);

// `ns.member` on an imported namespace: the export's function, or the
// metadata of its value. Exactly one member on a namespace binding.
const FunctionInfo* namespace_function_info_for_member_expr(const syntax::Expr& e, const Ctx& ctx);
const ModuleValueMetadata* namespace_value_metadata_for_member_expr(const syntax::Expr& e, const Ctx& ctx);
// `ns.v.a.b` as the metadata of the exported value `v` and the member path
// below it ("a.b"), for the field `b` of the object `ns.v.a`.
std::optional<std::pair<const ModuleValueMetadata*, std::string>> namespace_record_metadata_for_field(
    const syntax::Expr& object, std::string_view field, const Ctx& ctx);
// `f().a.field` as the known function `f` and the member path of its
// result ("a.field").
std::optional<std::pair<const FunctionInfo*, std::string>> call_return_record_member_path(const syntax::Expr& object,
                                                                                         std::string_view field,
                                                                                         const Ctx& ctx);
// Whether what is known statically of the value came from a namespace
// member (directly, through a binding, or from every arm of a conditional).
bool namespace_member_value_metadata_origin_for_value(const syntax::Expr& value, const Ctx& ctx);

// A map key written as a string literal without tag or interpolation: its
// text.
std::optional<std::string> static_string_key(const syntax::Expr& key, const Ctx& ctx);

// The parameters a direct call of the value may bind by, when
// `callable_param_info` knows none: the arms of an `if` whose blocks end in
// values of one parameter list (a block may first bind literals), the arms
// of a `match` of one list, with or without a final `_`.
std::optional<ParamList> direct_call_callable_param_info(const syntax::Expr& value, const Ctx& ctx);
enum class BlockTailJoin : uint8_t { Plain, AfterLiteralLets, Unusable };
std::pair<const syntax::Expr*, BlockTailJoin> callable_metadata_join_block_tail_expr(const syntax::Block& block,
                                                                                    const Ctx& ctx);

// Call-site lookups.
std::optional<ParamList> binding_array_callable_params_for_index(const syntax::Expr& array, const syntax::Expr& index,
                                                                 const Ctx& ctx);
// The parameters every element of the array a `for` walks shares: an array
// literal's, or what the array binding's declared element type or its value
// gives.
std::optional<ParamList> iterated_element_callable_params(const syntax::Expr& iter, const Ctx& ctx);
// What a `for` over `iter` tells of its variable (asked before the
// variable is bound, which may shadow the array's name), and that noted on
// the variable `name`, just registered.
struct IteratedElement {
  OptShape shape;
  std::optional<ParamList> params;
};
IteratedElement iterated_element(const syntax::Expr& iter, const Ctx& ctx);
void note_iterated_element(std::string_view name, const IteratedElement& element, Ctx& ctx);
std::optional<ParamList> binding_array_homogeneous_callable_params_for_dynamic_index(const syntax::Expr& array,
                                                                                     const syntax::Expr& index,
                                                                                     const Ctx& ctx);
std::optional<ParamList> binding_record_callable_params_for_field(const syntax::Expr& object, std::string_view field,
                                                                  const Ctx& ctx);

// Field name -> parameters of each function field of the record inside a
// declared `Option` type (written, or behind a type alias); empty for any
// other type.
TextMap<ParamList> option_record_callable_params_from_type(const syntax::Type& t, const Ctx& ctx);

}  // namespace quarn::emit_py
