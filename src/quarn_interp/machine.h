// The frame machine, internal to the interpreter: its frames, scopes and the
// per-module code it runs. Nothing here recurses along the program: every
// pending piece of work is a `Frame` on a heap stack, every intermediate
// result a `Value` on a heap stack, and `run_frames` resumes the top frame
// until the stack is empty or a frame stops the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarn_interp/interp.h"
#include "quarn_syntax/ast.h"
#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/iteration.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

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

// An interned name: one small id per distinct text of the run.
using NameId = uint32_t;
inline constexpr NameId kNoName = UINT32_MAX;

struct Binding {
  NameId name;
  bool mutable_;
  Value value;
  bool hoisted = false;  // a module constant, bound before the statements ran
};

// One scope of bindings. Scopes are shared by the frames that return to them
// and freed by the value core's work list, never recursively.
struct Scope : value::RcObject {
  explicit Scope(value::Rc<Scope> up) : parent(std::move(up)) {
    if (!spare_vars().empty()) {
      vars = std::move(spare_vars().back());
      spare_vars().pop_back();
    }
  }
  ~Scope() override {
    vars.clear();
    if (vars.capacity() != 0 && spare_vars().size() < kSpares) spare_vars().push_back(std::move(vars));
  }
  std::vector<Binding> vars;  // declaration order; scopes are small
  value::Rc<Scope> parent;

  // Every call and most blocks make a scope: their memory is reused.
  static void* operator new(size_t size) {
    std::vector<void*>& spares = spare_blocks();
    if (size != sizeof(Scope) || spares.empty()) return ::operator new(size);
    void* p = spares.back();
    spares.pop_back();
    return p;
  }
  static void operator delete(void* p, size_t size) {
    std::vector<void*>& spares = spare_blocks();
    if (size != sizeof(Scope) || spares.size() >= kSpares) return ::operator delete(p);
    spares.push_back(p);
  }
  static constexpr size_t kSpares = 256;
  static std::vector<std::vector<Binding>>& spare_vars() {
    thread_local std::vector<std::vector<Binding>> spares;
    return spares;
  }
  static std::vector<void*>& spare_blocks() {
    struct Blocks {
      std::vector<void*> list;
      ~Blocks() {
        for (void* p : list) ::operator delete(p);
      }
    };
    thread_local Blocks spares;
    return spares.list;
  }

  const Binding* find_own(NameId name) const {
    for (const Binding& b : vars)
      if (b.name == name) return &b;
    return nullptr;
  }
};
using ScopeRef = value::Rc<Scope>;

struct Signature;  // calls.cpp

// What a few frames carry beyond the common fields, boxed because most
// frames need none of it: the named arguments and the spread region of a call
// being collected, or the body values a value-collecting `for` gathers.
struct FrameExtra {
  std::vector<std::pair<NameId, Value>> named;
  std::vector<Span> named_spans;
  std::vector<Value> spread;
  bool spread_seen = false;
  std::vector<Value> collected;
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

// What the machine learns about one module's nodes the first time it runs
// them, kept in vectors indexed by node id: the interned name of an
// identifier, a member or a binding pattern, and the pre-built value (or the
// fault) of a literal. Literals that fault keep faulting only when evaluated.
struct ModuleCode {
  std::string name;  // empty for the entry module
  std::string_view src;
  const syntax::Program* program = nullptr;
  std::vector<NameId> names;       // by node id
  std::vector<int32_t> literals;   // by node id: index into `lits`, -1 unknown
  std::vector<uint8_t> pure;       // by node id: see Machine::pure_depth
  struct Literal {
    Value value;
    std::optional<RtError> fault;
  };
  std::vector<Literal> lits;
};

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

class Machine {
 public:
  Machine(std::shared_ptr<value::Host> host, RunLimits limits);

  // ---- The runner (runner.cpp).
  // Runs one module's top level: constants first, then each statement.
  Expected<Value, StepError> run_program(ModuleCode& code);
  std::map<std::string, ScopeRef, std::less<>> module_scopes;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> module_exports;
  bool modules_known = false;  // false for a single file: every import stops

  // A fresh root scope for the next module.
  void reset_module_scope() { env_ = ScopeRef::make(ScopeRef()); }
  const ScopeRef& current_scope() const { return env_; }

  uint64_t steps() const { return steps_; }
  bool cut_short() const { return cut_short_; }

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
  void push_eval(const syntax::Expr& e) { frames_.push_back(Frame{FrameKind::KEval, false, 0, 0, &e, {}, {}, {}, {}, {}, {}}); }
  Frame& push(FrameKind k, const void* node = nullptr, Span span = {}) {
    frames_.push_back(Frame{k, false, 0, 0, node, span, {}, {}, {}, {}, {}});
    return frames_.back();
  }
  Expected<Value, StepError> pop(FrameKind k);
  // Pushes `k`, then the evaluation of `first`, which therefore runs first.
  Step then_eval(FrameKind k, const void* node, Span span, const syntax::Expr& first);
  Step then_eval(Frame f, const syntax::Expr& first);
  Step push_case_body(const syntax::CaseClause& clause);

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
  const ModuleCode::Literal& literal(const syntax::Expr& e);
  std::string_view text(Span s) const { return code_->src.substr(s.lo, s.hi - s.lo); }

  // ---- Literals (literals.cpp).
  ModuleCode::Literal build_literal(const syntax::Expr& e);
  Expected<Value, RtError> literal_value(const syntax::Expr& e);
  Step continue_interp(const syntax::StringLit& lit, uint32_t part, std::string text);
  Step continue_template(const syntax::StringLit& lit, uint32_t part, Frame state);

  // ---- Patterns (patterns.cpp).
  using Bindings = std::vector<std::pair<NameId, Value>>;
  Expected<bool, RtError> match_pattern(const syntax::Pattern& p, const Value& v, Bindings& out, Span site);

  // ---- Calls of builtin callees (builtin_calls.cpp).
  // `pipe` is the left value of `x |> callee(args)`, the first positional
  // argument.
  Step schedule_call(const syntax::Expr& call, std::optional<Value> pipe = std::nullopt);
  Step finish_call(Frame& f);
  Expected<Value, RtError> call_builtin(Builtin kind, std::vector<Value> args, Span span);
  std::optional<Value> static_member(const syntax::Expr& object, const syntax::Ident& field);
  // QRN5003 when `name` mutates in place and the receiver `object` is read
  // through a binding that is not `let mut`.
  Step check_mutator(const syntax::Expr& object, std::string_view name, Span span);

  // ---- Functions and calls of function values (calls.cpp).
  Value make_function(const syntax::FunctionDecl& decl);
  Value make_lambda(const syntax::ExprKind::Lambda& lambda);
  // Binds the arguments into a fresh call scope and pushes the body above a
  // KCallReturn frame; the depth limit is checked before any binding.
  Step apply_closure(const Value& callee, std::vector<Value> positional, FrameExtra* extra, Span span);
  Step finish_call_return(Frame& f);
  // Applies an evaluated callee: a closure, a composition or a builtin.
  Step apply_value(Value callee, std::vector<Value> args, FrameExtra* extra, Span span);
  // Places the named arguments of a call of a builtin value by the builtin's
  // parameter names (omitted ones from its defaults), then its spread region.
  Step place_builtin_extras(const Value& callee, std::vector<Value>& args, FrameExtra& extra, Span span);

  // ---- Enum and newtype constructors (constructors.cpp).
  struct EnumVariant {
    std::string name;
    uint32_t payloads;
    uint32_t index;  // declaration order, counting every variant
  };
  struct EnumInfo {
    std::string id;  // the runtime identity: the declared name
    std::vector<EnumVariant> variants;
    const EnumVariant* find(std::string_view v) const {
      for (const EnumVariant& x : variants)
        if (x.name == v) return &x;
      return nullptr;
    }
  };
  // Records the module's enum and newtype declarations before it runs.
  void register_nominals(const syntax::Program& program);
  const EnumVariant* enum_variant(const syntax::Expr& object, const syntax::Ident& field, const EnumInfo** owner);
  std::optional<Step> schedule_constructor(const syntax::Expr& e, std::optional<Value>& pipe);
  Step finish_constructor(Frame& f);
  std::map<std::string, EnumInfo, std::less<>> enums_;
  std::map<std::string, std::string, std::less<>> newtypes_;

  // ---- Boundary guards (guards.cpp).
  bool guardable(const syntax::Type& ty, std::string_view src, const syntax::List<syntax::Ident>& type_params) const;
  bool value_has_type(const syntax::Type& ty, std::string_view src, const Value& v) const;
  // The one tag `int`, `float`, `string` or `bool` admits; none for any other type.
  static std::optional<value::ValueTag> scalar_tag(const syntax::Type& ty, std::string_view src);

  // ---- Statements that loop, assign or unwind (loops.cpp).
  Step exec_assign(const syntax::StmtKind::Assign& x, Span span);
  Step step_assign(Frame& f);
  Step start_while(const syntax::StmtKind::While& x, Span span);
  Step step_while_cond(Frame& f);
  Step step_for_start(Frame& f);
  Step step_for_next(Frame& f);
  Step step_for_body(Frame& f);
  Step enter_loop_body(const syntax::ExprKind::Loop& x, Span span);
  // The fresh scope of one `while` or `loop` iteration, left by KExitScope.
  void enter_iteration_scope(const syntax::Block& body);
  // Pops frames until the unwinding action of `f` finds its target.
  Step step_unwind(Frame& f);
  Binding* lookup_mut(NameId name);

  // ---- Fused evaluation (fused.cpp). Steps are observable only inside a
  // `concurrent` arm, so elsewhere the machine takes shortcuts: an
  // expression built only of literals, names, operators and indexing is
  // evaluated at once, a block that declares nothing runs without a scope of
  // its own, and a construct's next part starts within the same step. While
  // `exact_steps_` is set (a test mode, and whenever a `concurrent` arm runs)
  // every frame is resumed as a step of its own.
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
  bool try_interpolation(const syntax::StringLit& lit, Value& out);
  // A block whose statements bind nothing in the block's own scope.
  static bool declares_nothing(const syntax::Block& b);
  bool exact_steps_ = false;
  uint32_t inline_depth_ = 0;
  std::vector<Value> spare_args_;  // an emptied argument list, kept for its memory

  // ---- Constants (runner.cpp).
  Expected<Value, RtError> const_eval(const syntax::Expr& e);
  Step exec_import(const syntax::ImportItem& item, Span span);

  std::shared_ptr<value::Host> host_;
  RunLimits limits_;
  uint64_t steps_ = 0;
  bool cut_short_ = false;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  uint32_t depth_ = 0;  // active calls of function values
  std::vector<std::vector<Value>> comp_accums_;
  ScopeRef env_;
  ModuleCode* code_ = nullptr;
  std::unordered_map<std::string, NameId> names_;
  std::vector<std::string> name_text_;
  std::vector<std::optional<Builtin>> free_builtin_;  // by name id
  // By declaration or lambda node: what its function values share.
  std::unordered_map<const void*, std::shared_ptr<const Signature>> signatures_;
};

// `a op b` on two ints when it cannot stop (no overflow, a divisor that is
// not zero): exactly the value core's result, without building a fault.
// False when the value core must decide.
bool small_int_binary(syntax::BinaryOp op, int64_t a, int64_t b, Value& out);

inline value::Unexpected<StepError> internal_fail(std::string m) {
  return value::unexpected(StepError::internal_error(std::move(m)));
}

// The stop of a construct this build does not run yet.
RtError not_supported(std::string_view what, Span span);

}  // namespace quarn::interp
