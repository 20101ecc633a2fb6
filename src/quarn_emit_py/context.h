// The emission context: what the Python emitter knows while it writes one
// module. Lexical scopes with what is statically known about each binding,
// the module's definition tables, what imported namespaces export, and the
// counters and flags the writers keep in step (temporaries, scope ids, the
// conditional depth, the cooperative-yields flag). One context per module;
// nothing in it outlives the module but the source map it borrows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_check/infos.h"
#include "quarn_diag/source_map.h"
#include "quarn_emit_py/error.h"
#include "quarn_syntax/ast.h"

namespace quarn::value {
enum class Builtin : uint16_t;
}

namespace quarn::emit_py {

template <class V>
using TextMap = std::map<std::string, V, std::less<>>;
using TextSet = std::set<std::string, std::less<>>;

// The static shape of a value, which selects a runtime helper family.
enum class ReceiverShape : uint8_t { String, Template, Array, Map, Bytes, ByteBuffer, JSONValue, Option, Result };
using OptShape = std::optional<ReceiverShape>;

// One parameter of something callable. `name` is the source name (or
// "__qrn_type_param_<i>" for a parameter of a function type), `py_name` its
// Python name.
struct FunctionParamInfo {
  std::string name;
  std::string py_name;
  bool has_default = false;
  bool variadic = false;
  friend bool operator==(const FunctionParamInfo&, const FunctionParamInfo&) = default;
};
using ParamList = std::vector<FunctionParamInfo>;

// A cooperative callback target: the Python name of a generator to drive
// with `yield from`, and whether it takes `host` first.
using CoopTarget = std::pair<std::string, bool>;

// What a call site needs to know about a function.
struct FunctionInfo {
  std::string py_name;
  std::optional<std::string> cooperative_py_name;
  ParamList params;
  OptShape return_shape;
  OptShape return_option_inner_shape;
  OptShape return_result_ok_shape;
  TextMap<ReceiverShape> return_record_field_shapes;
  TextMap<ParamList> return_record_callable_params;
  TextMap<ParamList> return_option_record_callable_params;
  // Built from a declaration: the Python function takes `host` first.
  bool declared = false;
};

// A module function written as text compiled at its first call: its Python
// name, its twin's, and the text that defines both (with their thunks).
struct LazyFunctionText {
  std::string py_name;
  std::optional<std::string> cooperative_py_name;
  std::string text;
};

// Everything statically known about one source binding in one scope.
struct BindingInfo {
  std::optional<std::string> py_name;  // absent: the mangled source name
  bool forward_declared = false;
  std::optional<std::string> cooperative_py_name;
  std::optional<std::string> cooperative_callback_target;
  bool cooperative_target_flag = false;
  std::vector<std::optional<CoopTarget>> array_element_cooperative_targets;
  std::optional<uint64_t> array_static_len;
  OptShape array_element_shape;
  OptShape array_element_option_inner_shape;
  std::optional<ParamList> array_element_callable_params;
  // What a declared `Array<T>` type tells of every element: it holds
  // however the array is changed or assigned, as the type does.
  OptShape declared_array_element_shape;
  std::optional<ParamList> declared_array_element_callable_params;
  TextMap<CoopTarget> record_cooperative_targets;
  TextMap<ReceiverShape> record_field_shapes;
  std::vector<std::optional<ParamList>> array_element_callable_params_list;
  TextMap<ParamList> record_callable_params;
  TextMap<ParamList> option_record_callable_params;
  TextMap<ParamList> map_callable_params;
  bool metadata_from_namespace_member = false;
  bool mutable_ = false;
  bool namespace_binding = false;
  std::optional<ParamList> declared_callable_params;
  std::optional<ParamList> callable_params;
  bool has_callable_params = false;
  bool is_compose = false;
  // A builtin receiver method read as a value (`xs.get`): the runtime's
  // bound value, called with the method's parameters.
  std::optional<value::Builtin> bound_builtin;
  // Such a method read from a receiver whose kind is not known statically
  // (`s.contains` of a `Set`, `v.get` of a matched JSON value): the bound
  // value binds the arguments by its own method's parameters.
  bool bound_builtin_any = false;
  bool is_string = false, is_template = false, is_array = false, is_map = false, is_bytes = false,
       is_byte_buffer = false, is_json = false, is_option = false, is_result = false;
  OptShape option_inner_shape;
};

// What an importer may rely on for an exported module-level value.
struct ModuleValueMetadata {
  std::optional<uint64_t> array_static_len;
  std::vector<std::optional<CoopTarget>> array_element_cooperative_targets;
  std::vector<std::optional<ParamList>> array_element_callable_params_list;
  std::optional<ParamList> callable_params;
  TextMap<CoopTarget> record_cooperative_targets;
  TextMap<ReceiverShape> record_field_shapes;
  TextMap<ParamList> record_callable_params;
  TextMap<ParamList> option_record_callable_params;
  TextMap<ParamList> map_callable_params;
};

// A declared field of a nominal record, with its default when there is one.
struct NominalRecordField {
  std::string name;
  const syntax::Type* ty = nullptr;
  std::optional<std::string> default_text;
  const syntax::Expr* default_expr = nullptr;  // the declared default, if any
  // A default run as code: its generated helper (and "<helper>__co").
  std::optional<std::string> default_helper{};
};

struct NominalRecordDef {
  std::string name;        // also the runtime record id
  std::string class_name;  // begins with "_qnr"
  std::vector<std::string> type_params;
  std::vector<NominalRecordField> fields;
  std::optional<std::string> method_identity;
};

struct EnumVariantDef {
  std::vector<const syntax::Type*> payload;
  uint32_t index = 0;
  bool has_payload = false;  // declared with a payload list, even an empty one
};

struct EnumDef {
  std::string name;
  std::vector<std::string> type_params;
  TextMap<EnumVariantDef> variants;
  std::optional<std::string> method_identity;
};

struct NewtypeDef {
  std::string name;
  std::vector<std::string> type_params;
  const syntax::Type* base = nullptr;
  std::optional<std::string> method_identity;
};

struct TypeAliasDef {
  std::vector<std::string> type_params;
  const syntax::Type* body = nullptr;
};

// The nominal types of one module by the names it gives them: what the
// checker's types of its aliases name.
struct NominalTables {
  TextMap<NominalRecordDef> nominal_records;
  TextMap<NewtypeDef> newtypes;
  TextMap<EnumDef> enums;
};

// A type alias another module exports: the checker's type of it and the
// nominal types of the declaring module, shared by all its aliases.
struct ImportedAlias {
  check::ExportedAlias alias;
  std::shared_ptr<const NominalTables> home;
};

// One member of an imported namespace. A type alias writes nothing at run
// time; it is exported for the run-time checks of types naming it.
struct ModuleRuntimeExport {
  struct Value {
    ModuleValueMetadata metadata;
    std::string py_name;
    std::optional<CoopTarget> cooperative_target;
  };
  struct Function {
    FunctionInfo info;
  };
  struct NominalRecord {
    NominalRecordDef def;
    TextMap<FunctionInfo> methods;
  };
  struct Newtype {
    NewtypeDef def;
    TextMap<FunctionInfo> methods;
  };
  struct Enum {
    EnumDef def;
    TextMap<FunctionInfo> methods;
  };
  std::variant<Value, Function, NominalRecord, Newtype, Enum, ImportedAlias> kind;
  // A value that is a `const` of its module: bound before an importer's
  // constants, which may read it.
  bool constant = false;
};

// A module's runtime exports by name. Built once while the module is
// written and never changed after: every importer shares it.
using ExportMap = TextMap<ModuleRuntimeExport>;
using SharedExportMap = std::shared_ptr<const ExportMap>;

using Scope = TextMap<BindingInfo>;

// A loop as `break` and `continue` see it: a loop statement, a `loop` whose
// value is used, or a value-collecting `for`, which an unlabelled `break` or
// `continue` may not target.
enum class LoopKind : uint8_t { Statement, Value, Collecting };

class Ctx {
 public:
  Ctx(const diag::SourceMap& source_map, TextMap<NominalRecordDef> nominal_records, TextMap<NewtypeDef> newtypes,
      TextMap<EnumDef> enums, TextMap<TypeAliasDef> type_aliases, TextMap<check::ExportedAlias> checked_aliases);

  std::string module_name;
  TextMap<NominalRecordDef> nominal_records;
  TextMap<NewtypeDef> newtypes;
  TextMap<EnumDef> enums;
  TextMap<TypeAliasDef> type_aliases;
  TextMap<check::ExportedAlias> checked_aliases;
  // The aliases selected from other modules, by their local names.
  TextMap<ImportedAlias> imported_aliases;
  TextMap<FunctionInfo> functions;
  // The module's functions that code may reach before their declarations
  // have run, by source name, each with the global that turns true when its
  // declaration runs (`early_functions`, functions.h). Code reads them
  // through `early_function_guard`.
  TextMap<std::string> early_functions;
  TextMap<std::vector<FunctionInfo>> receiver_methods;
  TextSet protocols{"Eq", "Order", "Show"};
  // While an impl's methods are written: the module's values by source name,
  // as their Python globals (owned by the caller; null elsewhere).
  const TextMap<std::string>* receiver_method_module_values = nullptr;
  TextMap<std::string> module_value_names;
  // Each import namespace's module exports, shared with every other importer.
  TextMap<SharedExportMap> namespace_exports;
  // The local names of the constants selected imports bring, which the
  // module's own constants may read.
  TextSet imported_constants;
  // Each import namespace's module, by the namespace's local name.
  TextMap<std::string> namespace_modules;
  // Above zero while a record-field default's helper is written: a member
  // of an import namespace there may also be that module's private `let`.
  uint32_t record_default_depth = 0;
  std::vector<Scope> scopes{Scope{}};
  std::vector<uint32_t> scope_ids{0};
  // The Python names the bindings of blocks closed so far in the module
  // function being written have taken, in the order they closed. A lambda
  // made in such a block reads its binding through that name whenever it is
  // called, so a later binding of an enclosing block takes another one.
  std::vector<std::string> closed_py_names;
  TextSet closed_py_name_set;
  // The loops around the code being written, innermost last.
  std::vector<LoopKind> loop_kinds;
  std::vector<std::string> pipe_placeholders;
  uint32_t conditional_depth = 0;
  // The first scope of the function or lambda body being written: the body
  // runs when it is called, after whatever assignments come in between, so
  // what is known of a mutable binding of an outer scope does not hold in it.
  size_t capture_floor = 0;
  bool cooperative_yields = false;
  // Set while the generator twin of a lambda binding is written: that
  // lambda stays the bare generator function its callers drive, where any
  // other lambda of cooperative code whose body hands control on is wrapped
  // so that a plain call gets its value (`qrn_cooperative_lambda`). The
  // lambda written takes the flag and clears it.
  bool raw_cooperative_lambda = false;
  // Whether code of this module can run cooperatively inside a plain
  // function: a `concurrent` expression occurs in it. Without one, a nested
  // function declared in plain code needs no generator twin.
  bool module_has_concurrent = true;
  // Whether any module of the unit has a `concurrent` expression. Without
  // one no code runs cooperatively, so no function needs a generator twin:
  // module functions and methods are written without one.
  bool unit_has_concurrent = true;
  // Where module functions go as text that the runtime compiles at their
  // first call (`lazy_module_functions`, functions.h), in the order they
  // are written; null while they are written as definitions.
  std::vector<LazyFunctionText>* lazy_functions = nullptr;
  std::vector<TextSet> concurrent_mutation_roots;
  const diag::SourceMap* source_map;
  uint32_t next_scope_id = 1;
  uint32_t temp_counter = 0;
  // Per file and node id, whether an expression needs statements (0 not yet
  // asked, 1 no, 2 yes): a pure fact of the tree, kept across copies.
  mutable std::vector<std::vector<uint8_t>> lowered_memo;
  // Per method name the target writes no call of, whether the unit's
  // sources name it only after a `.` (see `decline_unwritten_method_read`):
  // a fact of the sources, asked once per name.
  mutable TextMap<bool> member_only_names;
  // The Python names each lambda's parameters were last written with, keyed
  // by the lambda: a parameter that shadows an outer name carries the suffix
  // of its scope, and calls with named arguments must use the written names.
  std::map<const syntax::ExprKind::Lambda*, std::vector<std::string>> lambda_param_py_names;
  // While a module's functions and top-level code are written: every
  // module-level value of it with its global. A name of it that no scope
  // binds yet (its `let` comes later in the module) is read through the
  // check that faults QRN5002 while the global is unassigned, as a method
  // body reads them.
  const TextMap<std::string>* later_module_values = nullptr;
  // Of those, the names a module-level `let mut` binds.
  const TextSet* later_module_mutables = nullptr;
  // How many expressions the walker is inside: its recursion is bounded by
  // declining past a depth no Python text could nest to anyway.
  uint32_t walk_depth = 0;
  // The least number of times the text being written will stand in the
  // program: the arguments of a call through `?.` stand in both of its
  // branches, so this doubles while they are written (text_budget.h).
  size_t text_repeats = 1;
  // True while the entry module's top-level code is written into the body
  // of `run`. A binding below the module scope there is a local of `run`,
  // and Python makes a name local to the whole function once it is assigned
  // anywhere in it: such a local always takes the scope-suffixed name, so it
  // never hides the global of a module-level binding of the same name, made
  // before it or after it.
  bool run_level = false;
  // How many static blocks (loops, `try` bodies and handlers) CPython sees
  // open around the statement being written: it refuses more than 20.
  int block_depth = 0;
  // How many `elif` arms enclose the statement being written, counted over
  // every enclosing chain: CPython compiles such a chain recursively and
  // gives up a few thousand arms deep.
  uint32_t chain_depth = 0;
  // The names of module-scope bindings as they are registered or their
  // metadata changes, in order: what the functions' return metadata is
  // derived again for (return_metadata.h). Whatever changes a module-scope
  // binding in place calls `note_module_binding_change`.
  std::vector<std::string> module_binding_changes;
  // Where the emission logs the constructs it declines and goes on to the
  // next statement (`written_or_declined`); null: the first decline stops it.
  std::vector<PyEmitError>* declines = nullptr;

  // ---- enums
  // The names of the enums that declare a variant `variant`, sorted: those
  // of `enums` and of the enums among `namespace_exports`. Built once for
  // all variants on first use; whatever changes either table calls
  // `enums_changed` (a change of their sizes drops the index too).
  const std::vector<std::string>& enum_owners_of(std::string_view variant) const;
  void enums_changed();

  // ---- scopes
  void push_scope();
  // `shared`: the scope's bindings were Python names of the function around
  // it (a block's, an arm's), not parameters of a Python function or lambda
  // of their own.
  void pop_scope(bool shared = true);
  // The name for a binding made by a statement (a `let` below the module
  // scope, a `for` variable, a `using` name, a `match` arm's binding): as
  // `new_binding_py_name`, and always scope-suffixed at the top level of
  // `run` (see `run_level`).
  std::string new_local_py_name(std::string_view name) const;

  // ---- names
  // The source text of a plain or typed binding pattern; any other pattern
  // is unsupported "binding pattern".
  std::string binding_name(const syntax::Pattern& pattern) const;
  // The innermost binding's Python name, else the module-value name table's.
  std::optional<std::string> binding_py_name(std::string_view name) const;
  // The binding of `name` in the innermost scope only.
  std::optional<BindingInfo> current_binding_info(std::string_view name) const;
  // The innermost binding of `name` in any scope, or null.
  const BindingInfo* innermost_binding(std::string_view name) const;
  // Whether `name` is bound in some scope or names a module-level value.
  bool binding_is_bound(std::string_view name) const;
  // Whether the innermost binding of `name` belongs to code around the body
  // being written (below `capture_floor`).
  bool binding_outside_body(std::string_view name) const;
  std::string new_binding_py_name(std::string_view name) const;
  void set_binding_py_name(std::string_view name, std::string py_name);
  std::string new_binding_target_py_name(size_t scope_count, std::string_view py_name) const;
  std::string assignment_target_py_name(std::string_view name) const;
  std::string fresh_temp(std::string_view kind);

  // ---- definition tables
  void register_function_info(std::string name, FunctionInfo info);
  void register_receiver_method_info(std::string method_name, FunctionInfo info);
  const FunctionInfo* receiver_method_info(std::string_view method_name) const;
  const FunctionInfo* function_info_for_call_callee(const syntax::Expr& callee) const;
  const ModuleRuntimeExport* namespace_export(std::string_view ns, std::string_view member) const;
  std::optional<std::string> receiver_method_module_value_py_name(std::string_view name) const;
  // The global of `name` when it is a module-level value whose `let` comes
  // after the code being written (`later_module_values`).
  std::optional<std::string> later_module_value_py_name(std::string_view name) const;
  std::string forward_function_value_py(std::string_view name, std::string_view py_value, diag::Span span) const;
  // `py_value` (a module function `name`, or its twin) as code at `span`
  // reads it when the function is one of `early_functions`: the value once
  // its declaration has run, else the not-bound fault at `span`. Nothing
  // for any other function, whose declaration has run before any code.
  std::optional<std::string> early_function_guard(std::string_view name, std::string_view py_value,
                                                  diag::Span span) const;
  // `info` with both of its names read through `early_function_guard`, or
  // nothing when the function needs no guard.
  std::optional<FunctionInfo> guarded_function(std::string_view name, const FunctionInfo& info, diag::Span span) const;

  // ---- bindings
  void note_module_binding_change(std::string_view name) {
    if (scopes.size() == 1) module_binding_changes.emplace_back(name);
  }
  // The default binding under `name` in the innermost scope.
  void register_binding(std::string name);
  // Puts `info` under `name` in the innermost scope, or removes the name
  // there when `info` is absent.
  void set_innermost_binding(std::string name, std::optional<BindingInfo> info);
  // A binding made by `let`, `const` or `using`: what its value and type
  // tell statically is recorded as the binding's metadata.
  void register_value_binding(std::string name, bool mutable_, const syntax::Expr& value,
                              const syntax::Type* declared, std::optional<std::string> cooperative_twin);

  // ---- what an assignment does to what is known of a binding: at the top
  // of the binding's own scope the metadata is derived again from the new
  // value; anywhere else it is forgotten. Each acts on the innermost binding
  // of the name (metadata.cpp).
  void clear_binding_value_metadata(std::string_view name);
  void refresh_binding_value_metadata_from_value(std::string_view name, const syntax::Expr& value);
  void update_record_field_value_metadata_from_value(std::string_view name, std::string_view field,
                                                     const syntax::Expr& value);
  void update_static_array_index_value_metadata_from_value(std::string_view name, uint64_t index,
                                                           const syntax::Expr& value);
  void clear_callable_value_metadata(std::string_view name);
  // The innermost binding of `name` for a change (logged for an open copy),
  // or null.
  BindingInfo* innermost_binding_for_write(std::string_view name);
  void clear_array_cooperative_callback_targets(std::string_view name);
  // The callable parameters known for the value under `key` of the map
  // `map` (a binding holding functions).
  std::optional<ParamList> map_callable_params_for_key(const syntax::Expr& map, const syntax::Expr& key) const;

  // ---- source text and literals
  std::string_view text(diag::Span span) const;
  std::optional<uint64_t> static_usize_index(const syntax::Expr& index) const;

  // ---- pipe placeholder
  void push_pipe_placeholder(std::string py_expr) { pipe_placeholders.push_back(std::move(py_expr)); }
  void pop_pipe_placeholder() {
    if (!pipe_placeholders.empty()) pipe_placeholders.pop_back();
  }

 private:
  friend class CtxCopy;
  friend class DeclineMark;
  // Variant name to owning enum names (see `enum_owners_of`), with the table
  // sizes it was built for.
  mutable std::optional<TextMap<std::vector<std::string>>> variant_owners_;
  mutable std::pair<size_t, size_t> variant_owners_sizes_{0, 0};
  // Per method name, how many of `receiver_methods`' entries are known to
  // share the first one's parameters (see `receiver_method_info`).
  mutable TextMap<size_t> receiver_methods_uniform_;
  // A binding as it was before a write made while a copy is open (absent:
  // the scope did not hold the name).
  struct Undo {
    size_t scope;
    std::string name;
    std::optional<BindingInfo> before;
  };
  // Bindings of scopes below this index existed when the innermost open
  // copy began; a write to one is logged so the copy's end can undo it.
  size_t copy_floor_ = 0;
  std::vector<Undo> undo_log_;
  // Logs the binding `name` of scope `scope` before a write, when it must be.
  void note_write(size_t scope, std::string_view name);
};

// The context as a construct that binds names inside one Python expression
// (a comprehension, a `match` arm) sees it: a copy in effect, whatever is
// written while this lives (bindings, scopes, temporaries, scope ids, flags)
// is gone when it ends, and the context is exactly as it was. Nothing is
// copied up front: the counters and stacks are put back, scopes opened
// since are dropped, and a write to a binding that existed before is undone
// from a log, so a copy costs what is written in it.
class CtxCopy {
 public:
  explicit CtxCopy(Ctx& ctx);
  ~CtxCopy();
  CtxCopy(const CtxCopy&) = delete;
  CtxCopy& operator=(const CtxCopy&) = delete;

 private:
  Ctx& ctx_;
  size_t scopes_, undo_at_, floor_, loops_, placeholders_, concurrent_, closed_;
  uint32_t next_scope_id_, temp_counter_, conditional_depth_, chain_depth_;
  int block_depth_;
  bool cooperative_yields_, run_level_;
};

// The context's counters and stacks as a statement found them, put back
// when the statement is declined and the emission goes on to find the
// program's other declines; what the statement wrote of earlier bindings
// stays.
class DeclineMark {
 public:
  explicit DeclineMark(const Ctx& ctx);
  void restore(Ctx& ctx) const;

 private:
  size_t scopes_, floor_, loops_, placeholders_, concurrent_, capture_floor_, text_repeats_;
  uint32_t conditional_depth_, chain_depth_, walk_depth_, record_default_depth_;
  int block_depth_;
  bool cooperative_yields_, raw_cooperative_lambda_, run_level_;
};

// Logs `error` once in `ctx.declines`.
void log_decline(Ctx& ctx, PyEmitError error);
// Whether the emission may go on past `error`: a construct it does not
// write, but for text nested too deep, which every enclosing level would
// meet again.
inline bool recoverable(const PyEmitError& error) {
  return error.kind == PyEmitError::Kind::Unsupported && error.what != kTooDeep;
}

// The names a statement binds in its scope (a `let`'s, a function's).
std::vector<std::string> statement_bound_names(const syntax::Stmt& s, const Ctx& ctx);

// Runs `write`, which writes the statement `s`. With `ctx.declines` set, a
// construct it declines is logged there (once per construct and place) and
// the context is put back as `write` found it; the names `s` binds are then
// bound, unknown, so that later statements read them. Returns whether
// `write` finished.
template <class Write>
bool written_or_declined(Ctx& ctx, const syntax::Stmt& s, Write&& write) {
  if (!ctx.declines) {
    write();
    return true;
  }
  const DeclineMark mark(ctx);
  try {
    write();
    return true;
  } catch (Stop& stop) {
    if (!recoverable(stop.error)) throw;
    if (!stop.error.span) stop.error.span = s.span;
    log_decline(ctx, std::move(stop.error));
  }
  mark.restore(ctx);
  for (std::string& name : statement_bound_names(s, ctx))
    if (!ctx.binding_is_bound(name)) ctx.register_binding(std::move(name));
  return false;
}
// `e` with its parentheses removed.
const syntax::Expr& strip_parens(const syntax::Expr& e);

// Sets `capture_floor` for the body of a function or lambda being written.
struct CaptureFloor {
  CaptureFloor(Ctx& c, size_t floor) : ctx(c), saved(c.capture_floor) { ctx.capture_floor = floor; }
  ~CaptureFloor() { ctx.capture_floor = saved; }
  CaptureFloor(const CaptureFloor&) = delete;
  CaptureFloor& operator=(const CaptureFloor&) = delete;
  Ctx& ctx;
  size_t saved;
};

}  // namespace quarn::emit_py
