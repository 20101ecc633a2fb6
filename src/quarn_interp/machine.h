// The frame machine, internal to the interpreter: its frames, the
// per-module code it runs and the machine itself (its scopes are scope.h's,
// the run's nominal declarations nominal_info.h's). Nothing here recurses
// along the program: every pending piece of work is a `Frame` on a heap
// stack, every intermediate result a `Value` on a heap stack, and
// `run_frames` resumes the top frame until the stack is empty or a frame
// stops the run.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_interp/interp.h"
#include "quarn_interp/nominal_info.h"
#include "quarn_interp/scope.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/import_names.h"
#include "quarn_syntax/int_ops.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/iteration.h"
#include "quarn_value/schema.h"
#include "quarn_value/stop.h"
#include "quarn_value/stop_request.h"
#include "quarn_value/value.h"

namespace quarn::value {
class ExternFunction;
}  // namespace quarn::value

namespace quarn::interp {

using diag::Span;
using value::Builtin;
using value::Expected;
using value::RtError;
using value::Value;

enum class FrameKind : uint8_t {
#define QUARN_FRAME(kind, operand, built) kind,
#include "quarn_interp/frame_kinds.def"
};

// The operand a kind pops, for the internal error of an empty value stack.
std::string_view operand_name(FrameKind kind);

struct Signature;  // closure.h
class ClosureData;  // closure.h
struct CompiledBody;  // compiled.h
struct VInstr;        // compiled.h
struct ModuleCode;

// The fault of binding a call that gives no argument for a parameter
// without a default.
std::string missing_argument_message(std::string_view param);

// How the arguments of one call shape (so many positional ones, then named
// ones in source order) fill the parameters of a signature without a rest
// parameter: worked out once per call site and callee signature, so that a
// call files its arguments by position instead of by name.
struct ArgPlan {
  static constexpr uint32_t kUnfilled = UINT32_MAX;
  // By parameter: the argument that gives it, or kUnfilled (its default, or
  // the missing-argument fault, decided when the call binds).
  std::vector<uint32_t> from;
  // Every parameter is given: binding is a permutation of the arguments.
  bool complete = false;
  // The exchanges, in order, that put the arguments (the first positions)
  // into parameter order, leaving empty positions where none is given.
  std::vector<std::pair<uint32_t, uint32_t>> swaps;
  // The arity fault that filing the arguments stops with, if any.
  std::optional<std::string> fault;
};

// One call of a compiled body running in the loop (vm.cpp): its window of
// the register stack (from `base`, its parameters first), where its value
// goes, and, for the first activation of a run, what the frames gave it and
// get back.
struct Activation {
  const CompiledBody* body = nullptr;
  const ClosureData* closure = nullptr;  // null for a top-level loop
  uint32_t pc = 0;
  uint32_t base = 0;
  uint32_t ret = 0;   // the absolute register the value goes to
  uint32_t wait = 0;  // the absolute register a call handed to the frames fills
  // The scope to go back to: the caller's when the call changed scopes
  // (always for an entry), else empty.
  ScopeRef saved_env;
  // Set only for the first activation of a run, whose value goes to the
  // frames: the module to go back to, and the callee, alive while its body
  // runs.
  ModuleCode* saved_code = nullptr;
  Value keep;
  bool entry() const { return saved_code != nullptr; }
};
static_assert(sizeof(Activation) == 64);

// The activations of the compiled loop, innermost last. A slot outlives
// its activation, so that a call reuses the memory of an earlier one.
class ActivationStack {
 public:
  Activation& back() { return end_[-1]; }
  size_t size() const { return static_cast<size_t>(end_ - slots_.data()); }
  bool empty() const { return end_ == slots_.data(); }
  const Activation& operator[](size_t i) const { return slots_[i]; }
  // A fresh activation on top; the caller fills it in.
  [[gnu::always_inline]] Activation& emplace_back() {
    if (end_ == limit_) grow();
    Activation& a = *end_++;
    a.pc = 0;
    a.saved_code = nullptr;
    return a;
  }
  void pop_back() {
    Activation& a = *--end_;
    a.saved_env = ScopeRef();
    a.keep = Value();
  }
  // The same for an activation that holds nothing any more: not an entry,
  // its scope already taken back.
  void pop_plain() { --end_; }
  // Drops the activations above the first `n`.
  void resize(size_t n) {
    while (size() > n) pop_back();
  }

 private:
  [[gnu::noinline]] void grow() {
    const size_t n = size();
    slots_.emplace_back();
    end_ = slots_.data() + n;
    limit_ = slots_.data() + slots_.size();
  }
  // Every slot ever used; the live activations are [data, end_).
  std::vector<Activation> slots_;
  Activation* end_ = nullptr;
  Activation* limit_ = nullptr;
};

// What a few frames carry beyond the common fields, boxed because most
// frames need none of it: the named arguments and the spread region of a call
// being collected, or the body values a value-collecting `for` gathers.
struct ConcurrentState;
struct CallbackState;
struct FrameExtra {
  std::shared_ptr<ConcurrentState> concurrent;  // KConcurrent
  std::shared_ptr<CallbackState> callback;      // the callback builtins' frames
  std::vector<std::pair<NameId, Value>> named;
  std::vector<Span> named_spans;
  std::vector<Value> spread;
  bool spread_seen = false;
  std::vector<Value> collected;
  value::SchemaRef schema;  // a typed JSON decode's schema
};

// A pending piece of work. Which fields mean what depends on the kind; a
// frame owns everything it holds and borrows only syntax-tree nodes, which
// outlive the run.
struct Frame {
  FrameKind kind;
  bool flag = false;
  uint8_t op = 0;
  uint32_t index = 0;
  const void* node = nullptr;
  Span span{};
  Value value;
  std::vector<Value> items;
  ScopeRef scope;
  std::unique_ptr<value::RangeWalk> walk;  // a range walked lazily; rare, so boxed
  std::unique_ptr<FrameExtra> extra;
};

// A pure expression (see `Machine::pure_depth`) lowered once into a flat
// sequence of operations on a small value stack (lower.cpp): literals built,
// names interned, string texts decoded, `&&`, `||` and `??` as forward jumps.
// Running it is a loop over the operations, not a walk of the tree.
struct PureOp {
  // Leaves: a binary operator whose operands are both names or constants.
  enum class Kind : uint8_t { Const, Name, Lambda, Unary, Binary, Leaves, ShortCircuit, Index, Interp, Fail };
  Kind kind;
  uint8_t op = 0;    // the operator of Unary, Binary, Leaves and ShortCircuit
  uint32_t arg = 0;  // Const: constant; Name: name; ShortCircuit: the operation after the right operand; Interp: template
  const void* node = nullptr;  // Lambda: the lambda
  Span span{};
  // Leaves: `arg` and `arg2` name the left and right operand, each a
  // constant when its bit (1 left, 2 right) is set in `constants`, else a name.
  uint32_t arg2 = 0;
  uint8_t constants = 0;
};
struct PureCode {
  std::vector<PureOp> ops;
  std::vector<Value> consts;
  // An interpolating string: the decoded texts around its values, one more
  // text than values.
  std::vector<std::vector<std::string>> templates;
  uint32_t height = 0;  // the most values on the stack at once
};


// What the machine learns about one module's nodes the first time it runs
// them, kept in vectors indexed by node id: the interned name of an
// identifier, a member or a binding pattern, and the pre-built value (or the
// fault) of a literal. Literals that fault keep faulting only when evaluated.
struct ModuleCode {
  std::string name;  // empty for the entry module
  // A manifest-declared extern module: its functions are answered by the
  // host, never by their bodies.
  bool is_extern = false;
  // The written import paths that name another module (see
  // syntax::ImportRenames); null for a module run on its own.
  const syntax::ImportRenames* import_renames = nullptr;
  std::string_view src;
  const syntax::Program* program = nullptr;
  // Whether multiline literals shed their layout (syntax::lay_out_run); the
  // single-file line 5.1 keeps their text as written.
  bool literal_layout = true;
  std::vector<NameId> names;       // by node id
  std::vector<NameId> arg_names;   // by the node id of a named argument's value: its name
  std::vector<int32_t> literals;   // by node id: index into `lits`, -1 unknown
  std::vector<uint8_t> pure;       // by node id: see Machine::pure_depth
  std::vector<int32_t> pure_code;  // by node id: index into `lowered`, -1 not yet lowered
  std::vector<PureCode> lowered;
  struct Literal {
    Value value;
    std::optional<RtError> fault;
  };
  std::vector<Literal> lits;
  // The records, enums and newtypes the module's text can name: its own
  // declarations, then what its imports bring in under their local names.
  NominalNames nominals;
  // Its own declarations alone, by declared name: what an import of the
  // module or a type qualified with it finds.
  NominalNames declared;
};

struct NominalPlan;  // records.cpp

// Outcome of one resumption: go on, a runtime stop, or an internal error.
struct StepError {
  StepError(RtError e) : stop(std::move(e)) {}  // NOLINT: a stop is a step error
  static StepError internal_error(std::string m) {
    StepError e;
    e.internal = std::move(m);
    return e;
  }
  std::optional<RtError> stop;
  std::optional<std::string> internal;

 private:
  StepError() = default;
};
using Step = Expected<void, StepError>;

struct TypeTester;  // type_tests.cpp

// The arity shape of an interpreter function value (calls.cpp): the fixed
// parameters without a default, and the fixed count unless it is variadic.
// Nothing for a callable this interpreter did not make.
std::optional<value::ArityRange> closure_arity(const Value& v);
// Where a running deferred expression's own frames and values begin, and
// the state its landmark gives back.
struct DeferMark {
  size_t frames, values, accums, type_params;
  size_t activations, registers;  // of the compiled loop (vm.cpp)
  uint32_t depth;
  ModuleCode* code;
  ScopeRef scope;
};

// The `concurrent` pass under way: its state, the arm whose quantum runs and
// the steps that quantum has used.
struct ArmRun;
struct ActivePass {
  std::shared_ptr<ConcurrentState> state;
  size_t arm = 0;
  uint64_t used = 0;
};

class Machine {
  friend struct TypeTester;
  friend struct NominalPlan;
  friend struct BodyCompiler;

 public:
  Machine(std::shared_ptr<value::Host> host, RunLimits limits);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- The runner (runner.cpp).
  // Runs one module's top level: constants first, then each statement.
  Expected<Value, StepError> run_program(ModuleCode& code);
  std::map<std::string, ScopeRef, std::less<>> module_scopes;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> module_exports;
  bool modules_known = false;  // false for a single file: every import stops
  // The record, enum and newtype names that more than one module of the
  // unit declares: each such declaration carries its module in its method
  // identity, inherent methods or not, as generated code's values do, by
  // which the built program's type tests tell such values apart.
  std::set<std::string, std::less<>> shared_nominal_names;

  // Calls the function bound to `main` in the current (entry) root scope
  // with `args` as an `Array<string>` and `input` as a string, and runs it
  // to its result. `name` is the span of the name in its declaration.
  Expected<Value, StepError> call_main(Span name, std::vector<std::string> args, std::string input);

  // A fresh root scope for the next module.
  void reset_module_scope() { env_ = ScopeRef::make(ScopeRef()); }
  const ScopeRef& current_scope() const { return env_; }

  uint64_t steps() const { return steps_; }
  bool cut_short() const { return cut_short_; }
  // A stop was asked from outside (`value::request_stop`).
  bool interrupted() const { return interrupted_; }

  // ---- Names.
  NameId intern(std::string_view text);
  std::string_view name_text(NameId id) const { return name_text_[id]; }

 private:
  // ---- Step loop (machine.cpp).
  Step run_frames();
  Step step(Frame& f);
  Step eval_expr(const syntax::Expr& e);
  Step exec_stmt(const syntax::Stmt& s);
  Step push_block(const syntax::Block& b);
  // Evaluates `e` next: a leaf (a literal or a name) at once, anything else
  // through a KEval frame. Only for the last thing a step schedules, so that
  // nothing else runs in between; a leaf never nests, so this never recurses.
  Step eval_next(const syntax::Expr& e);
  // The value of a name expression: its nearest binding, else `None` or a
  // free builtin; false when the name is unbound.
  bool ident_value(const syntax::Expr& e, Value& out);
  // Frames are built in place: no temporary to move and destroy.
  void push_eval(const syntax::Expr& e) { push(FrameKind::KEval, &e); }
  Frame& push(FrameKind k, const void* node = nullptr, Span span = {}) {
    Frame& f = frames_.emplace_back();
    f.kind = k;
    f.node = node;
    f.span = span;
    return f;
  }
  Expected<Value, StepError> pop(FrameKind k);
  // Pushes `k`, then the evaluation of `first`, which therefore runs first.
  Step then_eval(FrameKind k, const void* node, Span span, const syntax::Expr& first);
  Step then_eval(Frame f, const syntax::Expr& first);
  Step push_case_body(const syntax::CaseClause& clause);
  // Runs the statements of `b` from `from` on while each finishes within
  // the step; `done` says whether all did, else one left work pending above
  // the continuation of its block.
  Step run_statements(const syntax::Block& b, uint32_t from, bool& done);
  // The branch of `x` that the condition's value `c` chooses.
  Step take_branch(const syntax::ExprKind::If& x, const Value& c, Span span);

  // ---- Scopes.
  void enter_child_scope();
  const Binding* lookup(NameId name) const;
  Step bind_checked(NameId name, Value v, bool mutable_, Span span);
  void bind(NameId name, Value v);

  // ---- Lowered side tables of the running module.
  NameId ident_name(const syntax::Expr& e) {
    if (e.id < code_->names.size() && code_->names[e.id] != kNoName) return code_->names[e.id];
    return span_name(e.id, e.span);
  }
  NameId span_name(uint32_t node, Span span);
  // The name of a named argument, interned once per argument of the code.
  NameId arg_name(const syntax::CallArg::Named& arg);
  const ModuleCode::Literal& literal(const syntax::Expr& e);
  std::string_view text(Span s) const { return code_->src.substr(s.lo, s.hi - s.lo); }
  syntax::LiteralLayout layout_of(const syntax::StringLit& lit) const {
    if (!code_->literal_layout) return {};
    return syntax::literal_layout(lit, [this](Span s) { return text(s); });
  }

  // ---- Literals (literals.cpp).
  ModuleCode::Literal build_literal(const syntax::Expr& e);
  Expected<Value, RtError> literal_value(const syntax::Expr& e);
  Step continue_interp(const syntax::StringLit& lit, uint32_t part, std::string text);
  Step continue_template(const syntax::StringLit& lit, uint32_t part, Frame state);

  // ---- Patterns (patterns.cpp).
  using Bindings = std::vector<std::pair<NameId, Value>>;
  Expected<bool, RtError> match_pattern(const syntax::Pattern& p, const Value& v, Bindings& out, Span site);

  // ---- Member access (members.cpp). `receiver` is the expression the
  // object came from, for the mutable-binding rule of in-place mutators.
  Expected<Value, StepError> member_access(const Value& object, std::string_view field, Span span,
                                           const syntax::Expr* receiver);

  // ---- Calls of builtin callees (builtin_calls.cpp).
  // `pipe` is the left value of `x |> callee(args)`, the first positional
  // argument.
  Step schedule_call(const syntax::Expr& call, std::optional<Value> pipe = std::nullopt);
  Step finish_call(Frame& f);
  Step step_optional_call(Frame& f);
  std::optional<Step> schedule_protocol_call(const syntax::Expr& e, const syntax::ExprKind::Member& m,
                                             std::optional<Value>& pipe);
  Step step_protocol_call(Frame& f);
  std::set<std::string, std::less<>> protocols_{"Show", "Eq", "Order"};
  Expected<Value, RtError> call_builtin(Builtin kind, std::vector<Value> args, Span span);
  // The builtins whose leaf reads its arguments where they lie and needs
  // neither the frames nor a list of them (the conversions, `print`,
  // `input` and the namespace natives of data and numbers), the count
  // already checked: true, with the value in `out` or the stop in `stop`.
  // False for every other kind, with nothing touched.
  bool leaf_builtin(Builtin kind, std::span<const Value> args, Span span, Value& out, std::optional<RtError>& stop);
  // A builtin value applied: the machine-run kinds here, every other kind
  // through its leaf or method, whose value is pushed.
  Step call_builtin_value(const Value& callee, std::vector<Value> args, Span span);
  std::optional<Value> static_member(const syntax::Expr& object, const syntax::Ident& field);
  // QRN5003 when `name` mutates in place and the receiver `object` is read
  // through a binding that is not `let mut`.
  Step check_mutator(const syntax::Expr& object, std::string_view name, Span span);

  // ---- Functions and calls of function values (calls.cpp).
  Value make_function(const syntax::FunctionDecl& decl);
  // The function value of a declaration in an extern module.
  Value make_extern_function(const syntax::FunctionDecl& decl);
  Value make_lambda(const syntax::ExprKind::Lambda& lambda);
  // Binds the arguments into a fresh call scope and pushes the body above a
  // KCallReturn frame; the depth limit is checked before any binding.
  Step apply_closure(const Value& callee, std::vector<Value> positional, FrameExtra* extra, Span span);
  // The filing of `positional` arguments and then the `named` ones into the
  // parameters of `sig` (which has no rest parameter), with the same faults,
  // in the same order, as `apply_closure` reports for that call.
  ArgPlan plan_arguments(const Signature& sig, size_t positional, std::span<const NameId> named) const;
  Step apply_extern(const value::ExternFunction& fn, std::vector<Value> positional, FrameExtra* extra, Span span);
  Step finish_call_return(Frame& f);
  // A fresh, empty call scope under `parent`: one a finished call left
  // unshared, or a new one.
  ScopeRef call_scope_of(const ScopeRef& parent);
  static constexpr size_t kSpareScopes = 64;
  std::vector<ScopeRef> spare_scopes_;
  // The return guard of an interpreter function value with a guarded return type.
  Step check_return(const value::QrnCall& callee, const Value& v);
  // Applies an evaluated callee: a closure, a composition or a builtin.
  Step apply_value(Value callee, std::vector<Value> args, FrameExtra* extra, Span span);
  // Places the named arguments of a call of a builtin value by the builtin's
  // parameter names (omitted ones from its defaults), then its spread region.
  Step place_builtin_extras(const Value& callee, std::vector<Value>& args, FrameExtra& extra, Span span);

  // ---- Enum and newtype constructors (constructors.cpp).
  // Records the module's aliases, nominal declarations and `impl` methods
  // before it runs (nominals.cpp).
  void register_nominals(const syntax::Program& program);
  const EnumVariant* enum_variant(const syntax::Expr& object, const syntax::Ident& field, const EnumInfo** owner);
  std::optional<Step> schedule_constructor(const syntax::Expr& e, std::optional<Value>& pipe);
  Step finish_constructor(Frame& f);

  // ---- Records, enums, newtypes, aliases and impls of the run (nominals.cpp).
  // What the running module's text means by `name` among nominal types.
  const NominalRef* named_nominal(NameId name) const {
    auto it = code_->nominals.find(name);
    return it == code_->nominals.end() ? nullptr : &it->second;
  }
  const EnumInfo* named_enum(NameId name) const {
    const NominalRef* r = named_nominal(name);
    return r ? r->e : nullptr;
  }
  const RecordInfo* named_record(NameId name) const {
    const NominalRef* r = named_nominal(name);
    return r ? r->r : nullptr;
  }
  const NewtypeInfo* named_newtype(NameId name) const {
    const NominalRef* r = named_nominal(name);
    return r ? r->n : nullptr;
  }
  // The declaration a value was made from, found by its identity text; a
  // value whose text no declaration made (decoded from an extern call's
  // envelope) is taken for the declaration its name denotes here, else for
  // the last one of that name registered in the run.
  const EnumInfo* enum_of(const value::EnumData& v);
  const RecordInfo* record_of(const value::NominalData& v);
  const NewtypeInfo* newtype_of(const value::NewtypeData& v);
  // Whether a value's identity text is that of `id`, the identity text of a
  // declaration: the same payload, or, for a value whose text no
  // declaration made, the same name.
  bool same_identity(const value::Text& of_value, const value::Text& id) const {
    if (of_value.payload() == id.payload()) return true;
    return !by_identity_.contains(of_value.payload()) && of_value.view() == id.view();
  }
  // Every declaration, in registration order; addresses never move.
  std::deque<EnumInfo> enum_decls_;
  std::deque<RecordInfo> record_decls_;
  std::deque<NewtypeInfo> newtype_decls_;
  // Identity text payload -> its declaration.
  std::unordered_map<const void*, NominalRef> by_identity_;
  // Name -> the last declaration of that name registered in the run.
  NominalNames last_named_;
  struct AliasInfo {
    const syntax::TypeAlias* decl;
    ModuleCode* code;
    bool exported;
  };
  using AliasTable = std::map<std::string, AliasInfo, std::less<>>;
  // Makes the nominal declarations module `path` declares as `name` known
  // to the running module under `local`.
  void import_nominals(const std::string& path, std::string_view name, std::string_view local);
  // Records a block's type aliases in the current scope.
  void collect_block_aliases(const syntax::Block& b);
  std::optional<AliasInfo> lookup_alias(const ModuleCode* code, std::string_view name) const;
  std::map<std::string, ModuleCode*, std::less<>> module_codes_;
  std::map<const ModuleCode*, AliasTable> source_aliases_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> module_immutable_lets_;
  // (method identity, method name) -> the method's closure
  std::map<std::string, std::map<std::string, Value, std::less<>>, std::less<>> impl_methods_;
  const Value* impl_method(const Value& recv, std::string_view name) const;
  uint32_t default_depth_ = 0;  // above zero while a field default runs

  // ---- Nominal record construction (records.cpp).
  Step start_nominal_record(const syntax::Expr& e, const RecordInfo& info);
  Step step_nominal_record(Frame& f);
  Step step_nominal_spread(Frame& f);
  std::unordered_map<const syntax::Expr*, std::shared_ptr<NominalPlan>> nominal_plans_;
  std::vector<std::shared_ptr<NominalPlan>> retired_plans_;  // frames may still point at them

  // ---- Assignment to record paths and array cells (assign.cpp).
  Step schedule_path_assign(const syntax::StmtKind::Assign& x, Span span);
  Step step_record_path_assign(Frame& f);
  Step step_cell_path_index(Frame& f);
  Step step_cell_assign(Frame& f);

  // ---- Runtime type tests (type_tests.cpp).
  Expected<bool, RtError> type_matches(const syntax::Type& ty, ModuleCode* code, const Value& v, Span span);
  // The type parameters of each active call (null for a lambda), with the
  // module whose text names them.
  std::vector<std::pair<const syntax::List<syntax::Ident>*, ModuleCode*>> type_params_;

  // ---- Typed JSON decoding (typed_json.cpp).
  // Nothing when `call` is no typed decode; otherwise the step that starts it.
  std::optional<Step> schedule_typed_json(const syntax::Expr& call, std::optional<Value>& pipe);
  Step finish_typed_json(Frame& f);

  // ---- Boundary guards (guards.cpp).
  bool guardable(const syntax::Type& ty, std::string_view src, const syntax::List<syntax::Ident>& type_params) const;
  bool value_has_type(const syntax::Type& ty, std::string_view src, const Value& v) const;
  // Whether `ty` is `Array<T>` or `Set<T>` of a `T` whose values hold no
  // cell (scalars, options, results, records and unions of such): whether
  // such a cell passes depends on its contents alone.
  static bool cells_of_plain_values(const syntax::Type& ty, std::string_view src);
  // The one tag `int`, `float`, `string` or `bool` admits; none for any other type.
  static std::optional<value::ValueTag> scalar_tag(const syntax::Type& ty, std::string_view src);
  // The scalar tag of T when `ty` is `Array<T>`; none otherwise.
  static std::optional<value::ValueTag> array_element_tag(const syntax::Type& ty, std::string_view src);
  // Proofs that every element of an array cell had one scalar tag at one of
  // its versions, kept in a small table by cell: a guard of `Array<int>`
  // that finds a proof of the cell's current version passes without a walk,
  // and the compiled loop's writes of an element of that tag carry the proof
  // to the version they make, so a loop that writes an array between calls
  // never walks it again. A version never repeats in a run, so a proof of a
  // freed cell matches nothing.
  struct ElementProof {
    const void* cell = nullptr;
    uint64_t version = 0;
    value::ValueTag tag{};
  };
  std::array<ElementProof, 64> element_proofs_{};
  ElementProof& element_proof(const void* cell) {
    return element_proofs_[(reinterpret_cast<uintptr_t>(cell) >> 5) % element_proofs_.size()];
  }
  // Whether the array `v` holds only values of `tag`, from a proof or a walk
  // that then leaves one.
  bool array_of_tag(const Value& v, value::ValueTag tag);
  // After a write of a value of tag `written` into the array `array`, whose
  // version was `before`: its proof follows the write when the tag is the
  // proven one, else it is gone.
  [[gnu::always_inline]] void carry_element_proof(const Value& array, uint64_t before, value::ValueTag written) {
    ElementProof& p = element_proof(array.payload());
    if (p.cell != array.payload() || p.version != before) return;
    if (written == p.tag) p.version = array.cell_version();
    else p.cell = nullptr;
  }

  // ---- Statements that loop, assign or unwind (loops.cpp).
  Step exec_assign(const syntax::StmtKind::Assign& x, Span span);
  Step step_assign(Frame& f);
  // Stores `v` (combined with `current` by a compound operator) into the
  // nearest binding of `name`.
  Step store_assign(NameId name, syntax::AssignOp op, Value current, Value v, Span span);
  Step start_while(const syntax::StmtKind::While& x, Span span);
  Step step_while_cond(Frame& f);
  Step run_while_inline(const syntax::StmtKind::While& x, Span span);
  // Runs a `let` of one name or an assignment to a name whose value is
  // ready at once, into `r`; false, with nothing done, for any other
  // statement, which then runs through its frames.
  bool exec_at_once(const syntax::Stmt& s, Step& r);
  Step step_for_start(Frame& f);
  Step step_for_next(Frame& f);
  Step step_for_body(Frame& f);
  Step enter_loop_body(const syntax::ExprKind::Loop& x, Span span);
  // The fresh scope of one `while` or `loop` iteration, left by KExitScope.
  void enter_iteration_scope(const syntax::Block& body);
  // Pops frames until the unwinding action of `f` finds its target.
  Step step_unwind(Frame& f);
  Binding* lookup_mut(NameId name);

  // ---- Deferred actions and `using` (defer.cpp).
  Step exec_defer(const syntax::Expr& e);
  Step exec_using(const syntax::StmtKind::Using& x, Span span);
  Step step_using(Frame& f);
  // KExitScope: drains the scope being left, then returns to `f.scope`.
  Step exit_scope(Frame& f);
  // When the current scope has deferred actions: pushes `resume` back,
  // marked as a continuation, with a KDrain above it, and says so.
  bool drain_first(Frame& resume);
  // The same while `action` unwinds through `popped`, which it meets again
  // once the scope is drained.
  bool drain_while_unwinding(Frame& action, Frame& popped);
  Step step_drain();
  Step step_defer_mark();
  // A stop inside a deferred expression is reported to the host and the run
  // goes on below the expression's landmark; false when none is running.
  bool absorb_defer_stop(const RtError& e);
  // Gives back the state the innermost landmark saved, dropping what the
  // deferred expression left above it, and says what its value was.
  std::optional<Value> leave_defer_mark();
  std::vector<DeferMark> marks_;

  // ---- `concurrent` (concurrent.cpp).
  Step enter_concurrent(const syntax::ExprKind::Concurrent& x, Span span);
  Step begin_pass(Frame& f);
  std::vector<ActivePass> passes_;
  // A stop that a deferred expression or an arm takes in: true when the run
  // goes on.
  bool recover_stop(RtError e);
  // Ends quanta that are over (an arm finished or its steps used up),
  // moving to the next arm or ending the pass, innermost pass first.
  void settle();
  // The arm's quantum ended by a stop: the stop to pass outwards, if any.
  std::optional<RtError> arm_stopped(RtError e);
  void swap_arm(ArmRun& arm);
  void end_pass();
  // Whether resuming `f` is a step of its own for a `concurrent` arm.
  bool counts_as_step(const Frame& f) const;

  // ---- Builtins the machine runs itself (callbacks.cpp).
  // Whether `kind` is run here rather than by a leaf.
  static bool machine_run(Builtin kind);
  // The callback builtin or file method `name` on a receiver of this tag.
  static std::optional<Builtin> machine_method(value::ValueTag receiver, std::string_view name);
  // Any builtin method `name` on a receiver of this tag, however it runs.
  static std::optional<Builtin> receiver_method(value::ValueTag receiver, std::string_view name);
  Step call_machine_builtin(Builtin kind, const Value* recv, std::vector<Value> args, Span span);
  Step step_callback(Frame& f);
  Step callback_lane(size_t at, const ClosureData& c);  // callbacks.cpp
  // The calls of a compiled callback over a snapshot, each run from here
  // while it finishes at once (callbacks.cpp); `handed_on` tells whether a
  // call went on in the frames.
  Step callback_lane(size_t at, const ClosureData& c, bool& handed_on);

  // ---- Fused evaluation (fused.cpp). Steps are observable only inside a
  // `concurrent` arm, so elsewhere the machine takes shortcuts: a simple
  // expression is evaluated at once, a block that declares nothing runs
  // without a scope of its own, and a construct's next part starts within the
  // same step. While `exact()` holds (the test mode `exact_steps_`, and
  // whenever a `concurrent` arm runs) every frame is resumed as a step of its
  // own.
  static constexpr int kPureDepth = 8;     // deepest expression evaluated at once
  static constexpr uint32_t kInlineDepth = 16;  // parts started within one step
  // Untagged strings whose interpolations are such expressions count too.
  // The depth (1..kPureDepth) of `e` when it is such an expression, 0 when it
  // is not, -1 when it is deeper than `budget`.
  int pure_depth(const syntax::Expr& e, int budget = kPureDepth);
  // The same at full budget, answered from the side table once known.
  bool is_pure(const syntax::Expr& e) {
    if (e.id < code_->pure.size() && code_->pure[e.id] != 0) return code_->pure[e.id] != kImpureMark;
    return pure_depth(e) > 0;
  }
  static constexpr uint8_t kImpureMark = 255;  // in ModuleCode::pure
  // Evaluates an expression of positive pure depth into `out`. False when it
  // would stop: nothing has happened then, and its frames stop the same way.
  bool try_pure(const syntax::Expr& e, Value& out);
  // Lowering and running pure expressions (lower.cpp).
  const PureCode& pure_code(const syntax::Expr& e);
  void lower_pure(const syntax::Expr& e, PureCode& code);
  bool run_pure(const PureCode& code, Value& out);
  std::vector<Value> pure_stack_;
  // A block whose statements bind nothing in the block's own scope.
  static bool declares_nothing(const syntax::Block& b);
  bool exact_steps_ = false;
  bool exact() const { return exact_steps_ || !passes_.empty(); }
  uint32_t inline_depth_ = 0;
  std::vector<Value> spare_args_;  // an emptied argument list, kept for its memory
  std::vector<Value> method_args_;  // the arguments of a builtin method the compiled loop calls

  // ---- Compiled bodies and loops (compile.cpp, vm.cpp). Outside
  // `concurrent` arms a function body, a lambda body or a top-level loop
  // whose every construct is supported is lowered once into operations on
  // the register stack, names resolved to registers, and run by one loop;
  // anything else runs on frames as before.
  const CompiledBody* compiled_body(const ClosureData& c);
  std::unique_ptr<CompiledBody> compile_function(const ClosureData& c);
  std::unique_ptr<CompiledBody> compile_loop(const syntax::Stmt& s);
  void leave_compiled_scope();
  // Starts a compiled body for a call from the frames: the arguments are
  // checked by the caller; a KCompiled frame runs it.
  Step enter_compiled(const Value& callee, const ClosureData& c, std::vector<Value>& args, Span span);
  // The closure `fn` is, when a native loop (a callback builtin's) may call
  // it with `argc` arguments by position straight into the compiled loop:
  // outside `concurrent` arms, a compiled body, no filing of arguments.
  const ClosureData* native_callee(const Value& fn, uint32_t argc);
  // Such a call, with no frame and no argument list: Done leaves its value
  // on the value stack; Suspended, when the body handed a call to the frames
  // or yielded at the step cap, leaves their frames to finish it, the value
  // then arriving as from any call; Declined touches nothing (a limit is
  // reached, or a guard needs the frames' full test and fault).
  enum class NativeCall : uint8_t { Declined, Done, Suspended };
  Step call_compiled_now(const ClosureData& c, Value* args, uint32_t argc, NativeCall& how);
  // Runs a top-level loop compiled, when it compiles; false otherwise.
  bool run_compiled_loop(const syntax::Stmt& s);
  // Pushes the first activation of a run from the frames, with its
  // registers reserved, and the KCompiled frame that runs it.
  Activation& begin_entry(const CompiledBody& body, const ClosureData* closure);
  Step resume_compiled(Frame& f);
  Step run_vm();
  // Runs the operation `in` of the innermost activation, whose `pc` is
  // already past it, out of the loop's way: every operation's whole
  // meaning, which the loop uses for whatever its fast paths leave.
  enum class VmNext : uint8_t { Go, Yield, Stop };
  [[gnu::noinline]] VmNext vm_slow(const VInstr& in);
  bool compiled_record_holds(const RecordInfo& info, NameId name, bool& filled, uint64_t& epoch, const void* decl);
  // The common cases of preparing and calling a builtin method, for the
  // loop; `at` is the operation's index in its body.
  enum class FastCall : uint8_t { Done, Slow, Stop };
  bool method_prep_fast(const VInstr& in, Value* L, const CompiledBody& body, uint32_t at);
  bool quick_guard_passes(uint8_t guard, const Value& v);
  const void* checked_nominal_site(const CompiledBody& body, uint32_t at, NameId name);
  [[gnu::noinline]] FastCall method_call_fast(const VInstr& in, Value* L, uint32_t at);
  // The plan of a call site with named arguments for the closure signature
  // `sig`, worked out again only when the site meets another signature.
  const ArgPlan& named_plan(const CompiledBody& body, uint32_t site, const value::Rc<Signature>& sig);
  // A call of a free builtin `callee` with the `argc` arguments from
  // `args` on, run by its leaf (leaf_builtin) at once: the value into
  // `out`, the arguments left empty. Slow, with nothing touched, for any
  // other builtin, a refused count or a step cap to honour.
  [[gnu::noinline]] FastCall builtin_call_fast(const Value& callee, Value* args, uint32_t argc, Value& out,
                                               const CompiledBody& body, uint32_t at);
  // Binds a local a lambda reads in the scope a compiled body entered.
  [[gnu::noinline]] void bind_compiled(NameId name, bool is_mutable, const Value& v);
  // The function value of the lambda at operation `at`, closing over the current scope.
  [[gnu::noinline]] void make_lambda_into(Value& to, const VInstr& in, const CompiledBody& body, uint32_t at);
  // The step cap, or no limit; zero once a stop is asked from outside.
  std::atomic<uint64_t> step_limit_{UINT64_MAX};
  value::WatchStepLimit watch_step_limit_{&step_limit_};
  std::optional<StepError> vm_error_;  // what a stopping operation stopped with
  // The guard fault of the first parameter whose argument fails it.
  std::optional<RtError> param_guard_fault(const ClosureData& c, const Value* args);
  // Whether `v` passes the guard of guarded parameter `i` of a declared function.
  bool param_passes(const ClosureData& c, size_t i, const Value& v);
  std::vector<Value> regs_;
  uint32_t regs_cap_ = 0;  // regs_.size()
  void reserve_registers(size_t need) {
    if (regs_.size() >= need) return;
    regs_.resize(std::max(need, std::max<size_t>(regs_.size() * 2, 1024)));
    regs_cap_ = static_cast<uint32_t>(regs_.size());
  }
  // The first register above the innermost activation's window.
  uint32_t regs_top() {
    if (acts_.empty()) return 0;
    const Activation& a = acts_.back();
    return a.base + compiled_window(*a.body);
  }
  static uint32_t compiled_window(const CompiledBody& body);  // vm.cpp
  Bindings case_found_;    // what a compiled `case` binds, kept for its memory
  ActivationStack acts_;
  std::unordered_map<const void*, std::unique_ptr<CompiledBody>> compiled_;
  // Drops the activations and registers above the given heights.
  void cut_compiled(size_t activations, size_t registers);

  // ---- Constants (runner.cpp).
  Expected<Value, RtError> const_eval(const syntax::Expr& e);
  // The stop of reading (or assigning) a name no scope binds: a fault when
  // the running module, or a block being run, declares it by a statement
  // that has not run yet; the unbound-name guard otherwise.
  RtError unbound_read(NameId name, Span span) const;
  Step exec_import(const syntax::ImportItem& item, Span span);
  // The constants a module's selected imports bring, by local name, while
  // the module's own constants are evaluated (before its imports run).
  std::vector<std::pair<NameId, Value>> imported_constants_;
  // Set while a module's constants are evaluated.
  bool const_pass_ = false;
  void collect_imported_constants(const syntax::Program& program);

  std::shared_ptr<value::Host> host_;
  RunLimits limits_;
  uint64_t steps_ = 0;
  bool cut_short_ = false;
  bool interrupted_ = false;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  uint32_t depth_ = 0;  // active calls of function values
  // One array per comprehension being built, grown through array_push so
  // that a long one of scalars is built as words.
  std::vector<Value> comp_accums_;
  ScopeRef env_;
  ModuleCode* code_ = nullptr;
  std::unordered_map<std::string, NameId> names_;
  // A deque, so that a name's text stays where it is while later names are
  // interned: views of it outlive any number of interns.
  std::deque<std::string> name_text_;
  std::vector<std::optional<Builtin>> free_builtin_;  // by name id
  // By name id: whether any scope has ever bound the name. A name never
  // bound needs no lookup to know it is unbound (a static namespace, a
  // record type, `Some`).
  std::vector<uint8_t> bound_names_;
  void note_bound(NameId name) { bound_names_[name] = 1; }
  // Changes whenever the run's record, enum or newtype tables do, so that
  // compiled code can tell that what it checked once still holds.
  uint64_t nominal_epoch_ = 0;
  // By declaration or lambda node: what its function values share.
  std::unordered_map<const void*, value::Rc<Signature>> signatures_;
  // The signature every function value of `lambda` shares, made on first use.
  const value::Rc<Signature>& lambda_signature(const syntax::ExprKind::Lambda& lambda);
  // A function value of `lambda` with that signature, closing over the current scope.
  bool pure_in(const ClosureData& c, const syntax::Expr& e, Value& out);
  // `outer_type_params`: those of the function the lambda is written in.
  Value make_lambda_with(const syntax::ExprKind::Lambda& lambda, const value::Rc<Signature>& sig,
                        const syntax::List<syntax::Ident>* outer_type_params);
};

inline value::Unexpected<StepError> internal_fail(std::string m) {
  return value::unexpected(StepError::internal_error(std::move(m)));
}

// The string an interpolation builds: the texts around the `texts.size() - 1`
// values from `values` on, which are left empty (lower.cpp).
Value join_interpolation(const std::vector<std::string>& texts, Value* values);
// A hole's value replaced by the text it shows, before a later hole runs;
// the scalars that nothing can change are left as they are.
void settle_hole(Value& v);

// The binary operator of a compound assignment (`+=` adds), nothing for `=`
// and `??=`.
inline std::optional<syntax::BinaryOp> compound_op(syntax::AssignOp op) {
  switch (op) {
    case syntax::AssignOp::Add: return syntax::BinaryOp::Add;
    case syntax::AssignOp::Sub: return syntax::BinaryOp::Sub;
    case syntax::AssignOp::Mul: return syntax::BinaryOp::Mul;
    case syntax::AssignOp::Div: return syntax::BinaryOp::Div;
    case syntax::AssignOp::Rem: return syntax::BinaryOp::Rem;
    case syntax::AssignOp::Assign:
    case syntax::AssignOp::Coalesce: return std::nullopt;
  }
  return std::nullopt;
}
// QRN5003: `name` is not `let mut` (loops.cpp).
RtError immutable_fault(std::string_view name, Span span);
// The expression a receiver or an assignment target is read through, past
// members, indexes, `?.` and parentheses (builtin_calls.cpp).
const syntax::Expr& path_root(const syntax::Expr& e);
// Whether the method `name` changes its receiver in place, which needs a
// `let mut` receiver (builtin_calls.cpp).
bool mutates_in_place(std::string_view name);

// The stop of a construct this build does not run yet.
RtError not_supported(std::string_view what, Span span);

}  // namespace quarn::interp
