// The emitter's working state, shared by the files of the library: the
// text arena (text_arena.h), the binding list and flow context
// (bindings.h), the view of the declared types, and the one emitter object
// whose methods follow the emission tree.
//
// Failures travel as the `Stop` exception inside the library only:
// `emit_module` catches it, so nothing is thrown across the library's
// boundary, and an unwound emission leaves no text behind.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn_emit/bindings.h"
#include "quarn_emit/emit.h"
#include "quarn_emit/native_decision.h"
#include "quarn_emit/node_memo.h"
#include "quarn_emit/text_arena.h"
#include "quarn_hir/lowered.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/name_hash.h"

namespace quarn::value {
class Value;
}

namespace quarn::emit {

struct Aliases;
class ConstTable;
struct ReceiverCalls;
struct PipeStage;
struct OptionalCalls;
enum class ReceiverFamily : uint8_t;
struct RecordDef;
struct RecordField;

struct Stop {
  Failure failure;
};
[[noreturn]] void refuse(std::string_view what, std::optional<diag::Span> span = std::nullopt);
[[noreturn]] void malformed(std::string_view what);
[[noreturn]] void not_built(std::string_view construct);
[[noreturn]] void internal_error(std::string message);

// Runs `f`, giving a refusal it makes without a span the span `span`.
template <class F>
auto with_span(diag::Span span, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (Stop& stop) {
    if (EmitError* e = std::get_if<EmitError>(&stop.failure); e && !e->span) e->span = span;
    throw;
  }
}

// The deepest nesting of braces, calls and `vec!` the emitter writes. rustc
// 1.96 under the crate's recursion limit of 2048 compiles 2,000 nested
// `Value::array(vec![...])` levels and crashes on 2,040 directly nested
// `vec!`s and on 10,000 nested blocks; an `else if` chain does not nest.
inline constexpr uint32_t MAX_RUST_NESTING = 2000;
// The levels of Rust nesting a lambda's closure value puts around its body.
inline constexpr uint32_t kClosureNesting = 7;
// The deepest nesting of list patterns. Each holds a borrow of its array
// for the rest of the test chain, and rustc's time grows with about the
// cube of their depth: 150 nested lists cost it 9 s, 250 two minutes and
// 800 MiB, 1,000 more than seven minutes and 3 GiB.
inline constexpr uint32_t MAX_LIST_PATTERN_NESTING = 128;

struct SeqText {
  Rope stmts;
  Rope tail;
};

// Boundary tests already rendered (type_tests.cpp), each kept by the written
// shape of its type as the test's text with the places its value text goes:
// every function guards its parameters and result, and most of them with a
// handful of types. A test reads the view of the declared types it is made
// in, so the tests kept hold for one view, which the memo records: its
// tables (held, so no other table takes their addresses), its module, type
// parameters and body flag, and the text the type is read in.
struct GuardTests {
  struct Rendered {
    bool tested = false;
    std::string text;            // the test with its value text left out
    std::vector<uint32_t> cuts;  // where in `text` the value text goes
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::shared_ptr<const void>> tables;
  const void* type_ctx = nullptr;
  const void* text = nullptr;
  std::string module_name;
  std::vector<std::string> type_params;
  bool body_flag = false;
  std::unordered_map<std::string, Rendered, Hash, std::equal_to<>> tests;
  // Counts the times the entries above were dropped: a rendering's address
  // with the count it was found under names that rendering.
  uint64_t generation = 0;
  std::string key;  // the shape being looked up
  Rendered unkeyed;  // the last test of a shape no key spells
  // The first few types written as a plain name, by that name (a view of the
  // memo's text), each with its entry of `tests`.
  static constexpr size_t kNamed = 8;
  std::vector<std::pair<std::string_view, const Rendered*>> named;
};

class Emitter {
 public:
  Emitter(const hir::LoweredModule& module, Arena& arena);

  Arena& out() { return arena_; }
  const hir::LoweredModule& module() const { return module_; }
  FlowCtx& flow() { return flow_; }

  // A body emitted twice (the entry's and the exports') reads the same
  // state both times but for the loop-label and defer-stack counters. While
  // recording, each closure's text whose writing moved neither counter is
  // kept; while replaying the same statements, such a closure is placed
  // again instead of written, and one that moved a counter is written anew.
  void record_closures();
  void replay_closures();
  void stop_closure_reuse();

  // The text of exactly `span` in the module's table (or, while a record
  // default of another module is emitted, in that module's).
  // Asked once per name and literal written: the common answer, a slice of
  // the source, is made in place; the rest in a call.
  std::string_view text(diag::Span span) const {
    std::string_view t;
    if (text_table_->get_slice(span, t)) return t;
    return text_by_table(span);
  }
  const hir::emission::LoweredText& text_table() const { return *text_table_; }
  // `text` by the table's entries (and the fault of a span never recorded).
  [[gnu::noinline]] std::string_view text_by_table(diag::Span span) const;

  // The module's view of the unit's declared types (type_ctx.h).
  void set_view(const Aliases* view) { view_ = view; }
  // The native functions standing in for top-level functions (hybrid
  // lowering); null when there are none.
  void set_hybrid_plan(const HybridPlan* plan) { hybrid_plan_ = plan; }
  const HybridPlan* hybrid_plan() const { return hybrid_plan_; }
  // The expressions the checker typed as records (`LoweredUnit::
  // record_expressions`); none when the unit was not checked.
  void set_record_expressions(const hir::RecordExpressions* spans) { record_expressions_ = spans; }
  const hir::RecordExpressions* record_expressions() const { return record_expressions_; }
  // Whether the checker typed `e` as a record (or an option of one, for
  // `?.`): a member read of it is a field read, whatever the member's name.
  bool typed_as_record(const syntax::Expr& e) const {
    return record_expressions_ && record_expressions_->record(e.span);
  }
  bool typed_as_optional_record(const syntax::Expr& e) const {
    return record_expressions_ && record_expressions_->option(e.span);
  }
  const Aliases& view() const;
  // While it lives, emission reads `view` (a nested body's).
  class ViewScope {
   public:
    ViewScope(Emitter& e, const Aliases* view) : e_(e), saved_(e.view_) { e.set_view(view); }
    ~ViewScope() { e_.set_view(saved_); }
    ViewScope(const ViewScope&) = delete;
    ViewScope& operator=(const ViewScope&) = delete;

   private:
    Emitter& e_;
    const Aliases* saved_;
  };
  // The module's constants once its top level has declared them: names and
  // folded values, which record defaults may read.
  void set_constants(const ConstTable* constants) { constants_ = constants; }
  // The constants of every module of the unit emitted so far, by the name
  // the type context gives the module: an imported record's defaults are
  // folded from its own module's constants.
  using ModuleConstants = std::map<std::string, ConstTable, std::less<>>;
  void set_unit_constants(ModuleConstants* all) { unit_constants_ = all; }
  ModuleConstants* unit_constants() const { return unit_constants_; }

  // ---- Declared types (nominals.cpp).
  // `E.v` of a variant without payload: its `Value::Enum` text; nothing
  // when `E` names no enum of the view or `v` is no payload-less variant of it.
  std::optional<std::string> enum_variant_value(std::string_view enum_name, std::string_view member) const;
  // `R { ... }` and `R { ...r, ... }` of a declared record `R` no local
  // shadows; nothing for a structural update.
  std::optional<Rope> nominal_record(const syntax::Expr& e, const syntax::ExprKind::RecordUpdate& r, Scope& scope,
                                     bool in_loop);
  // The top cells of `let`s that impl methods capture, then the methods'
  // registrations, before the module's first statement.
  Rope impl_prelude(std::span<const syntax::Stmt* const> decls, Scope& scope);
  // At top level: the thunk cells of a record's defaults that run as code,
  // and the set of the cell through which defaults read the `let` `name`
  // (empty when no default reads it).
  Rope record_default_cells(const syntax::RecordDecl& r, Scope& scope);
  std::string self_default_set(std::string_view name, diag::Span span, const Scope& scope);
  // The test of a value at a function boundary as a guard statement,
  // written at the end of `out`; false, and `out` as it was, when the type
  // gets no test.
  bool boundary_guard(std::string& out, const syntax::Type& ty, std::string_view value, std::string_view message,
                      std::span<const syntax::Ident> type_params);

  // Expressions: `expr` gives a refusal without a span the expression's
  // span; `expr_inner` returns refusals as they come.
  Rope expr(const syntax::Expr& e, Scope& scope, bool in_loop);
  Rope expr_inner(const syntax::Expr& e, Scope& scope, bool in_loop);
  // The text `expr` gives `e`, written at the end of `out`: a bound name's
  // read and a literal integer go straight in, without a rope of their own.
  void put_expr(Rope& out, const syntax::Expr& e, Scope& scope, bool in_loop);
  Rope block(const syntax::Block& b, Scope& scope, bool in_loop);
  void put_block(Rope& out, const syntax::Block& b, Scope& scope, bool in_loop);

  // Statement sequences: the statements' text and the tail's value. A
  // function body enters its own flow (and opens `__defers` when it has a
  // `defer` of its own).
  SeqText stmt_seq(std::span<const syntax::Stmt* const> stmts, const syntax::Expr* tail, Scope& scope,
                   size_t scope_start, bool in_loop, bool top_level, bool function_body = false);
  // The same written at the end of `out`, the statements' text and then
  // the tail's value: a block's text goes on in one run.
  void put_seq(Rope& out, std::span<const syntax::Stmt* const> stmts, const syntax::Expr* tail, Scope& scope,
               size_t scope_start, bool in_loop, bool function_body = false);
  // Whether the text being emitted may hold a closure (a lambda, a function,
  // a `concurrent` or a `defer`): false only when its source spells none.
  bool may_hold_closures() const;
  // The text table when its list of recorded closures (lambdas and
  // functions), with its landmarks where the source spells a `concurrent`
  // or a `defer`, tells every closure its source can hold, so that a node
  // none starts in holds none; null when only a walk can tell.
  const hir::emission::LoweredText* listed_closures() const;
  // Whether, besides, every recorded closure is one a walk of the tree
  // counts (a lambda or a function statement): no method of an `impl` or a
  // `protocol` is listed, so a node some recorded closure starts in holds one.
  bool listed_closures_exact() const;

  // ---- Patterns (patterns.cpp). A pattern matched against the value at
  // `place` gives the tests that decide the match, joined by " && ", and the
  // binding statements that bind its names once it matched, joined by " ".
  // Each bound source name is appended to `bound` in binding order (the
  // caller checks them for repeats); literals and type tests read `outer`.
  // `site` is the span text every run-time fault carries; temporaries are
  // numbered from `counter`, incremented before each use. Tests and
  // statements are written at the end of their rope as they come, so
  // neither is a list of pieces joined afterwards.
  struct PatternParts {
    Rope tests;  // joined by " && "
    Rope binds;  // joined by " "
    uint32_t test_count = 0, bind_count = 0;
    // The rope the next test (binding statement) is written at the end of,
    // its separator already there.
    Rope& test(Arena& o) {
      Rope& r = into ? *into : tests;
      if (test_count++) o.put(r, " && ");
      return r;
    }
    Rope& bind(Arena& o) {
      if (bind_count++) o.put(binds, " ");
      return binds;
    }
    // When set, the binding statements go here instead of `binds`: a `match`
    // arm places them right after its tests, and keeping them out of the
    // arena keeps the tests in one run of text.
    std::string* bind_text = nullptr;
    // When set, the tests go at the end of this rope instead of `tests`: a
    // writer that knows what precedes them writes them in place.
    Rope* into = nullptr;
  };
  // `let NAME = VALUE` and `end` as the next binding statement of `parts`;
  // NAME is mangled unless `spelt` says it already is.
  void put_bind(PatternParts& parts, std::string_view name, bool spelt, std::string_view value, std::string_view end);
  // A refusal concerning `p` itself carries no span; one concerning a
  // pattern inside it carries that innermost pattern's span.
  PatternParts emit_subpattern_inner(const syntax::Pattern& p, std::string_view place, std::vector<std::string>& bound,
                                     std::string_view site, uint32_t& counter, bool in_loop, Scope& outer);
  // The same, with `p`'s span given to a refusal that has none.
  PatternParts emit_subpattern(const syntax::Pattern& p, std::string_view place, std::vector<std::string>& bound,
                               std::string_view site, uint32_t& counter, bool in_loop, Scope& outer);
  // The names the walk of `p` binds, in the order it binds them, appended to
  // `names` without writing or refusing anything: a writer that puts the
  // tuple of the names before the tests knows it before the walk.
  void pattern_names(const syntax::Pattern& p, std::vector<std::string_view>& names);
  // The alternatives of an or-pattern at `place`, tried in order, written at
  // the end of `out`: each binds its names and yields `Some(tuple)` when its
  // condition holds ("true" when it always does), `{ None }` after the last.
  // The names of the first, sorted, are at `bound[first_names..]`, and the
  // tuple of them is `tuple`, or is written at its first use when empty.
  // Refuses, once every alternative is written, one that repeats a name or
  // binds other names than the first.
  void or_chain(Rope& out, std::span<const syntax::Pattern> alts, std::string_view place, std::string_view site,
                Scope& outer, bool in_loop, std::vector<std::string_view>& bound, size_t first_names,
                std::string_view tuple, std::optional<diag::Span> refusal_span);
  // An integer literal, or `-` applied directly to one; nothing otherwise.
  std::optional<int64_t> range_endpoint(const syntax::Expr& e) const;
  // The name an element of a short list form binds: nothing for `_`, the
  // name for a name pattern; any other pattern is refused.
  std::optional<std::string_view> list_elem_bind(const syntax::Pattern& p) const;
  // Whether a list element of `match` takes the short list form: `_` or a
  // name that is no variant's (match.cpp).
  bool short_list_element(const syntax::Pattern& p);
  // `match` (match.cpp).
  Rope emit_match(const syntax::Expr& e, const syntax::ExprKind::Match& m, Scope& scope, bool in_loop);

  // ---- Closures (closures.cpp).
  // A closure body's own scope, empty, taken for as long as this lives.
  // Scopes are kept from one closure to the next, innermost deepest: a
  // closure is made for every function and lambda, and a fresh scope's
  // tables cost allocations each time.
  class BodyScope {
   public:
    explicit BodyScope(Emitter& e);
    ~BodyScope();
    BodyScope(const BodyScope&) = delete;
    BodyScope& operator=(const BodyScope&) = delete;
    Scope& operator*() const { return *scope_; }

   private:
    Emitter& e_;
    Scope* scope_;
  };
  // An empty name set from the emitter's pool while it lives: every
  // statement sequence gathers a few, and sets made afresh would each
  // allocate and free their room.
  class TakenNames {
   public:
    explicit TakenNames(Emitter& e);
    ~TakenNames();
    TakenNames(const TakenNames&) = delete;
    TakenNames& operator=(const TakenNames&) = delete;
    NameSet& operator*() const { return *set_; }

   private:
    Emitter& e_;
    NameSet* set_;
  };
  // The syntactic reads and declared names of a closure body, worked out
  // once per body however many enclosing sequences ask.
  struct Idents {
    std::vector<std::string_view> reads, declared;
  };
  const Idents& body_idents(const syntax::Expr* e, const syntax::Block* b);
  // The names a closure body assigns without binding them itself (its
  // parameters `params` bound), in order; worked out once per body.
  const std::vector<std::string>& body_writes(const syntax::Expr* e, const syntax::Block* b,
                                              std::span<const std::string_view> params);
  // The names are views of text that outlives the emitter (the module's
  // source, the checked unit's capture lists, the emitter's memos): a
  // closure is made for every function and lambda, and owned copies of its
  // names cost an allocation and a free each.
  struct ClosureParts {
    std::vector<std::string_view> params;    // source names of the fixed parameters
    std::vector<std::string_view> captures;  // source names
    std::vector<std::optional<Rope>> defaults;
    std::optional<std::string_view> rest;
    std::optional<std::string_view> rest_guard;  // a view of `guard_texts`
    std::string prefix;
    Rope body;
    std::optional<std::string_view> ret_guard;  // a view of `guard_texts`
    std::string guard_texts;
    bool has_defers = false;
    // When set, the closure is written as the store into this function's
    // cell: `    top_cell_set(&CELL, closure);` and a newline.
    std::string_view cell;
    // A declared function's or method's name, which its value renders
    // with; empty for a lambda.
    std::string_view name;
    // The text before the body, when `closure_head` wrote it before the
    // body was emitted, so that the two lie in one run of the arena.
    Rope head;
    bool head_written = false;
    // A declared body's statements, gathered for its sequence.
    std::vector<const syntax::Stmt*> stmts;
    // Empties the parts, keeping the room their lists and texts grew to.
    void clear();
  };
  // Writes the head of the closure `parts` describes (all but its body,
  // defaults and closing set), to be called right before its body is
  // emitted.
  void closure_head(ClosureParts& parts);
  Rope closure_value(const ClosureParts& parts);
  // `closure_body_names` of the text of `body`.
  std::vector<std::string> body_names(Rope body);
  // What a look for the beginnings of `body_names`'s names found in a
  // shared text alone: whether one lies inside it, its first bytes and its
  // longest ending that could start one continued after it. Only a name
  // begun across a text's edges is left to find, so a text placed again is
  // not looked through again.
  struct PrefixEdges {
    static constexpr size_t kEdge = 22;  // the longest prefix less a byte
    bool found = false;
    bool long_text = false;  // at least `kEdge` bytes: the ending is its own
    uint8_t head_size = 0, tail_size = 0;
    char head[kEdge] = {}, tail[kEdge] = {};
  };
  // The names a closure body captures: the checked unit's list as recorded,
  // else the syntactic analysis against `enclosing`.
  std::vector<std::string_view> lambda_captures(const syntax::Expr& body, std::span<const std::string_view> params,
                                                const Scope& enclosing);
  std::vector<std::string_view> block_captures(const syntax::Block& body, std::span<const std::string_view> params,
                                               const Scope& enclosing);
  // The same into `out`, which keeps its room.
  void lambda_captures_into(const syntax::Expr& body, std::span<const std::string_view> params,
                            const Scope& enclosing, std::vector<std::string_view>& out);
  void block_captures_into(const syntax::Block& body, std::span<const std::string_view> params,
                           const Scope& enclosing, std::vector<std::string_view>& out);
  // Either body: `e` an expression body, else `b` a block.
  void body_captures_into(const syntax::Expr* e, const syntax::Block* b, diag::Span span,
                          std::span<const std::string_view> params, const Scope& enclosing,
                          std::vector<std::string_view>& out);
  // `body_captures_into`'s names added to `out`, with no list of their own.
  void add_body_captures(const syntax::Expr* e, const syntax::Block* b, diag::Span span,
                         std::span<const std::string_view> params, const Scope& enclosing, NameSet& out);
  // Enters the captured names into a closure's own scope with the kinds
  // `enclosing` gives them; a plain `let mut` cannot be captured.
  static void push_capture_locals(std::span<const std::string_view> captures, const Scope& enclosing, Scope& closure);
  // The names an unrecorded closure body may capture, each once, in the
  // order its captures are listed: its reads that it does not bind itself,
  // then the other names it assigns. A capture is one of them that the
  // enclosing scope binds, so the walks behind the list are made once per
  // body, not once per enclosing sequence that asks.
  std::span<const std::string_view> capture_candidates(const syntax::Expr* e, const syntax::Block* b,
                                                       std::span<const std::string_view> params);
  // The union of the captures of every closure inside a node.
  void expr_lambda_captures(const syntax::Expr& e, Scope& scope, NameSet& out);
  // With `keep`, the answer is kept for the statement's next question: a
  // sequence's look for cells is followed by its look for the names later
  // declarations may not shadow.
  void stmt_lambda_captures(const syntax::Stmt& s, Scope& scope, NameSet& out, bool keep = false);
  // `stmt_lambda_captures` without the memo, as a statement nested in a
  // block is asked only by the walk of the statement around it.
  void stmt_captures_walk(const syntax::Stmt& s, Scope& scope, NameSet& out);
  void block_lambda_captures(const syntax::Block& b, Scope& scope, NameSet& out);
  // `own_cell`: the run's check found the function bound to its own cell.
  Rope function_stmt(const syntax::Stmt& s, const syntax::FunctionDecl& f, Scope& scope, size_t scope_start,
                     bool top_level, bool own_cell);
  Rope default_entry(const syntax::Expr& x, Scope& scope, std::string_view what);
  // A declared function's parameters: the fixed ones with their default
  // entries, the rest parameter, and all their names.
  struct DeclParams {
    std::vector<std::string_view> params;  // views of the module's text
    std::vector<std::optional<Rope>> defaults;
    const syntax::Param* rest = nullptr;
    std::vector<std::string_view> own_names;
  };
  DeclParams decl_params(const syntax::FunctionDecl& f, Scope& scope, std::string_view what);
  void decl_params_into(const syntax::FunctionDecl& f, Scope& scope, std::string_view what, DeclParams& d);
  // A closure's parts and parameters, emptied, taken for as long as this
  // lives. Kept from one closure to the next as `BodyScope`'s scopes are:
  // a function or lambda filled fresh lists and texts, an allocation each.
  struct ClosureWork {
    ClosureParts parts;
    DeclParams decl;
  };
  class TakenWork {
   public:
    explicit TakenWork(Emitter& e);
    ~TakenWork();
    TakenWork(const TakenWork&) = delete;
    TakenWork& operator=(const TakenWork&) = delete;
    ClosureWork& operator*() const { return *work_; }

   private:
    Emitter& e_;
    ClosureWork* work_;
  };
  // A declared function's body in its own list `own` (its level from
  // `start`), its guards and its defer flag, into `parts`. `d` is what
  // `decl_params` gave for `f`, its parameter names still in it.
  void decl_body(const syntax::FunctionDecl& f, const DeclParams& d, Scope& own, size_t start, diag::Span span,
                 bool guard_receiver, ClosureParts& parts);

  // A builtin namespace member, and the binding of a call's arguments to
  // its parameters (namespace_calls.cpp).
  struct NamespaceMember;
  struct NamespaceBinding;
  // The Rust that builds a typed JSON call's decode schema, written once per
  // written type, and the deepest nesting of calls in it.
  struct DecodeSchema {
    SharedText text;
    uint32_t depth = 0;
  };

  // Calls (routing, function values, free builtins).
  Rope call(const syntax::Expr& e, const syntax::ExprKind::Call& c, Scope& scope, bool in_loop);
  // A call of `m.f` where `m` is bound to an imported module's record
  // (modules.cpp); reads of `m.x` are member reads.
  Rope module_member_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, Scope& scope, bool in_loop);
  // A call of `recv.name(...)` in the form of `family` (receivers.cpp),
  // given `name` as the router read it; nothing when that form leaves the
  // call to the value call.
  std::optional<Rope> receiver_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, ReceiverFamily family,
                                    std::string_view name, Scope& scope, bool in_loop);

  // One more level of Rust nesting while it lives; past the bound, the
  // refusal at `span`.
  class Nest {
   public:
    // Inline: nearly every construct opens a few levels, and the check is a
    // comparison; the refusal is the rare path, out of line.
    Nest(Emitter& e, diag::Span span) : e_(e) {
      if (e_.depth_ >= MAX_RUST_NESTING) [[unlikely]] too_deep(span);
      ++e_.depth_;
    }
    ~Nest() { --e_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    [[noreturn, gnu::cold]] static void too_deep(diag::Span span);
    Emitter& e_;
  };

 private:
  friend struct ReceiverCalls;
  friend struct PipeStage;
  friend struct OptionalCalls;
  Rope literal_string(const syntax::Expr& e, const syntax::StringLit& s, Scope& scope, bool in_loop);
  Rope identifier(const syntax::Expr& e, Scope& scope);
  // The read of `name`, bound as `b`, at `span`, written at the end of `out`.
  void put_bound_read(Rope& out, std::string_view name, const Binding& b, diag::Span span);
  void put_if(Rope& out, const syntax::Expr& e, const syntax::ExprKind::If& i, Scope& scope, bool in_loop);
  // `stmt_seq` and `put_seq`: the tail's value in `*value`, or without
  // one, written after the statements.
  void seq_text(Rope& text, Rope* value, std::span<const syntax::Stmt* const> stmts, const syntax::Expr* tail,
                Scope& scope, size_t scope_start, bool in_loop, bool top_level, bool function_body);
  Rope operator_expr(const syntax::Expr& e, Scope& scope, bool in_loop);
  // A unary or binary operator's text, written at the end of `out`.
  void put_operator(Rope& out, const syntax::Expr& e, Scope& scope, bool in_loop);
  std::optional<Rope> free_builtin_call(const syntax::Expr& e, std::string_view name,
                                        std::span<const syntax::CallArg> args, Scope& scope, bool in_loop);
  // The texts of a call's arguments, for a call the generated code holds
  // more than once. The first writing records each argument's text, shared;
  // a later one (`replay`) places the recorded text of an argument whose
  // emission moved neither the label nor the stack counter, since nothing
  // else an argument's text depends on changes between the writings, and
  // emits the others again, so they are numbered as they always were.
  struct ArgTexts {
    struct Entry {
      const syntax::Expr* expr;
      SharedText text;
      bool moved;
    };
    std::vector<Entry> entries;
    bool replay = false;
  };
  Rope call_arg(const syntax::Expr& x, Scope& scope, bool in_loop, ArgTexts* texts);
  // `leading`: argument texts placed before the call's own (`__recv`).
  Rope value_call(Rope callee, std::span<const syntax::CallArg> args, diag::Span span, Scope& scope,
                  bool in_loop, std::string_view leading = {}, ArgTexts* texts = nullptr);
  // The text `value_call` opens its call with ("call_value(", ...), or
  // nothing when a positional argument follows a named one (the call is a
  // fault instead). A caller that writes it before emitting the callee has
  // `value_call_rest` finish the call after the callee, in output order.
  static std::optional<std::string_view> value_call_head(std::span<const syntax::CallArg> args);
  Rope value_call_rest(Rope out, std::span<const syntax::CallArg> args, diag::Span span, Scope& scope, bool in_loop,
                       std::string_view leading, ArgTexts* texts);
  Rope arg_order_fault(std::span<const syntax::CallArg> args, diag::Span span, Scope& scope, bool in_loop);
  // Builtin namespace calls and typed JSON (namespace_calls.cpp): nothing
  // when `owner.member` is no namespace call, so routing goes on.
  std::optional<Rope> namespace_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, std::string_view owner,
                                     std::string_view member, Scope& scope, bool in_loop);
  Rope typed_json_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, std::string_view member, Scope& scope,
                       bool in_loop);
  // The parts of a typed JSON call the pipe stage shares: the schema of the
  // type argument, the refusals, and the decode of one value text.
  DecodeSchema typed_json_schema(const syntax::Expr& e, const syntax::ExprKind::Call& c, bool parse_as);
  [[noreturn]] static void typed_json_arity_fault(diag::Span span, bool parse_as);
  void typed_json_depth_check(const DecodeSchema& schema, diag::Span span) const;
  // `builtin_json_parse_as(` or `builtin_json_decode(`, for the value to follow.
  static std::string_view typed_json_head(bool parse_as);
  // The rest of the decode, after its value.
  void typed_json_tail(Rope& out, const DecodeSchema& schema, diag::Span span);
  // Pipes (pipes.cpp).
  Rope pipe(const syntax::Expr& e, const syntax::ExprKind::Pipe& p, Scope& scope, bool in_loop);
  Rope namespace_spread_fault(std::span<const syntax::CallArg> args, diag::Span span, Scope& scope, bool in_loop);
  NamespaceBinding bind_namespace_args(std::span<const syntax::CallArg> args, std::span<const std::string_view> params,
                                       bool default_level, diag::Span span, Scope& scope, bool in_loop);
  Rope special_namespace_call(const syntax::Expr& e, std::span<const syntax::CallArg> args, const NamespaceMember& m,
                              Scope& scope, bool in_loop);
  Rope enum_variant_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, std::string_view enum_name,
                         std::string_view variant, Scope& scope, bool in_loop);
  Rope protocol_call(const syntax::Expr& e, const syntax::ExprKind::Call& c, std::string_view protocol,
                     std::string_view method, Scope& scope, bool in_loop);
  Rope method_closure(const syntax::FunctionDecl& f, Scope& scope);
  Rope record_default(const syntax::Expr& e, const RecordDef& def, const RecordField& field,
                      Scope& scope, bool in_loop);
  // A `let` statement's text, written at the end of `out` (its sequence's
  // text), so a statement costs no rope of its own.
  void let_stmt(Rope& out, const syntax::Stmt& s, const syntax::StmtKind::Let& l, Scope& scope,
                size_t scope_start, bool in_loop, const NameSet& cells, const NameSet& captured);
  bool plain_let(Rope& out, const syntax::StmtKind::Let& l, Scope& scope, size_t scope_start, bool in_loop,
                 const NameSet& cells, const NameSet& captured);
  // Refuses a run of `function` statements when a function the run
  // references before or by itself is bound otherwise in the level. True
  // when every function of the run is bound to its own cell there.
  bool function_run_check(std::span<const syntax::Stmt* const> from, const Scope& scope, size_t scope_start);
  Rope lambda(const syntax::Expr& e, const syntax::ExprKind::Lambda& l, Scope& scope);
  // The writers behind `lambda` and `function_stmt`, which place a kept text
  // instead when they can.
  Rope lambda_text(const syntax::Expr& e, const syntax::ExprKind::Lambda& l, Scope& scope);
  Rope function_text(const syntax::Stmt& s, const syntax::FunctionDecl& f, Scope& scope, size_t scope_start,
                     bool top_level, bool own_cell);
  // Patterns and `match` arms (patterns.cpp, match.cpp).
  void subpattern(const syntax::Pattern& p, std::string_view place, std::vector<std::string_view>& bound,
                  std::string_view site, uint32_t& counter, bool in_loop, Scope& outer, PatternParts& out);
  void enum_subpatterns(std::string_view place, std::string_view ids, std::string_view variant,
                        std::span<const syntax::Pattern> args, std::vector<std::string_view>& bound,
                        std::string_view site, uint32_t& counter, bool in_loop, Scope& outer, PatternParts& out);
  // The test of a literal (a range) pattern, written at the end of `out`:
  // its head goes first, so the literal's own text follows it in one run.
  void literal_test(Rope& out, const syntax::Pattern& p, std::string_view place, std::string_view site, Scope& outer,
                    bool in_loop);
  void range_test(Rope& out, const syntax::PatternKind::Range& r, std::string_view place);
  // The enums of the current view that declare `variant` (its own and those
  // of its namespace imports), as `enums_declaring_variant` gives them,
  // joined by ", "; empty when none does.
  std::string_view variant_enums(std::string_view variant);
  // `ids`, a list `variant_enums` gave, as one text of the arena when it is
  // long (a variant many enums declare), to be placed wherever a pattern
  // tests it: each test copied it, and each closure around the tests read
  // the copy again. Nothing for a short list, which is copied.
  std::optional<SharedText> shared_variant_enums(std::string_view ids);
  // `variant` as a Rust string literal (`quote`), valid until the next call.
  std::string_view quoted_variant(std::string_view variant);
  Rope case_arm_value(const syntax::CaseArmBody& body, Scope& scope, bool in_loop);
  Rope loop_expr(const syntax::Expr& e, const syntax::ExprKind::Loop& l, Scope& scope);
  // `for` loops and comprehensions (loops.cpp); destructuring `let`
  // (destructure.cpp).
  Rope for_expr(const syntax::Expr& e, const syntax::ExprKind::For& f, Scope& scope, bool value_form);
  Rope comprehension(const syntax::Expr& e, const syntax::ExprKind::Comprehension& c, Scope& scope);
  void comp_clauses(const syntax::ExprKind::Comprehension& c, size_t at, diag::Span span, std::string_view s,
                    Scope& scope, Rope& out);
  void loop_var_into(Rope& out, const syntax::Pattern& p, std::optional<std::string_view> name);
  std::optional<std::string_view> loop_name(const syntax::Pattern& p) const;
  void typed_loop_header(const syntax::PatternKind::Typed& t, const syntax::Pattern& p, std::string_view what,
                         diag::Span span, Scope& scope, Rope& out);
  Rope destructure_let(const syntax::Stmt& s, const syntax::StmtKind::Let& l, Scope& scope, size_t scope_start,
                       bool in_loop, const NameSet& captured);
  Rope nested_destructure(const syntax::Pattern& p, std::optional<size_t> rest_at, const std::string& site,
                          const std::string& fail, bool in_loop, Scope& scope,
                          std::vector<std::string_view>& names);
  void loop_pattern_header(const syntax::Pattern& p, diag::Span span, bool in_loop, Scope& scope, Rope& out);
  // `concurrent` (concurrent.cpp): the timeout in milliseconds, the inline
  // form of one instant arm under a zero timeout, and the joins.
  Rope concurrent(const syntax::Expr& e, const syntax::ExprKind::Concurrent& c, Scope& scope, bool in_loop);
  uint64_t concurrent_timeout_ms(const syntax::Expr& timeout);
  Rope concurrent_single(const syntax::ConcurrentArm& arm, const syntax::Block& otherwise, Scope& scope);
  Rope concurrent_general(const syntax::Expr& e, const syntax::ExprKind::Concurrent& c, std::optional<uint64_t> ms,
                          Scope& scope);
  // Member reads, indexing and `?.` (members.cpp).
  Rope member_expr(const syntax::Expr& e, const syntax::ExprKind::Member& m, Scope& scope, bool in_loop);
  // The field of import namespace `ns`'s module record that `ns.member`
  // reads: the member's name, or in a record-field default the hidden key
  // of a private `let` of that module.
  std::string namespace_member_key(std::string_view ns, std::string_view member);
  Rope index_expr(const syntax::Expr& e, const syntax::ExprKind::Index& x, Scope& scope, bool in_loop);
  Rope optional_access(const syntax::Expr& e, const syntax::ExprKind::OptionalAccess& x, Scope& scope, bool in_loop);
  // Structural records and collection literals (records.cpp).
  // The `(name, value)` pairs of `fields`, written at the end of `out`.
  void field_pairs_into(Rope& out, std::span<const syntax::FieldInit> fields, Scope& scope, bool in_loop);
  Rope record_literal(const syntax::Expr& e, const syntax::ExprKind::RecordLiteral& r, Scope& scope, bool in_loop);
  Rope record_update(const syntax::Expr& e, const syntax::ExprKind::RecordUpdate& u, Scope& scope, bool in_loop);
  Rope array_literal(const syntax::Expr& e, std::span<const syntax::ArrayElement> elements, Scope& scope,
                     bool in_loop);
  Rope set_literal(const syntax::Expr& e, std::span<const syntax::Expr> items, Scope& scope, bool in_loop);
  Rope map_literal(const syntax::Expr& e, std::span<const syntax::MapEntry> entries, Scope& scope, bool in_loop);
  // Assignments (assign.cpp).
  Rope assign_stmt(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, Scope& scope, bool in_loop);
  Rope simple_assign(const syntax::Expr& target, syntax::AssignOp op, const syntax::Expr& value, diag::Span span,
                     Scope& scope, bool in_loop);
  Rope index_assign(const syntax::ExprKind::Index& target, syntax::AssignOp op, const syntax::Expr& value,
                    diag::Span span, Scope& scope, bool in_loop);
  Rope cell_path_assign(const syntax::ExprKind::Index& element, std::span<const std::string_view> fields,
                        syntax::AssignOp op, const syntax::Expr& value, diag::Span span, Scope& scope, bool in_loop);
  Rope record_path_assign(const syntax::Expr& root, std::span<const std::string_view> fields, syntax::AssignOp op,
                          const syntax::Expr& value, diag::Span span, Scope& scope, bool in_loop);
  // Control statements (flow.cpp).
  Rope defer_stmt(const syntax::Stmt& s, const syntax::Expr& x, Scope& scope);
  Rope using_stmt(const syntax::Stmt& s, const syntax::StmtKind::Using& u, Scope& scope, bool in_loop);
  Rope while_stmt(const syntax::Stmt& s, const syntax::StmtKind::While& w, Scope& scope);
  Rope break_stmt(const syntax::Stmt& s, const syntax::StmtKind::Break& b, Scope& scope, bool in_loop);
  Rope continue_stmt(const syntax::Stmt& s, const syntax::StmtKind::Continue& c, bool in_loop);
  std::vector<std::string_view> syntactic_captures(const Idents& ids, std::span<const std::string_view> params,
                                                   const Scope& enclosing);


  const hir::LoweredModule& module_;
  const HybridPlan* hybrid_plan_ = nullptr;
  const hir::RecordExpressions* record_expressions_ = nullptr;
  const hir::emission::LoweredText* text_table_;
  const Aliases* view_ = nullptr;
  const ConstTable* constants_ = nullptr;
  ModuleConstants* unit_constants_ = nullptr;
  Arena& arena_;
  FlowCtx flow_;
  std::unordered_map<const void*, Idents> idents_;
  std::unordered_map<const void*, std::vector<std::string>> writes_;
  // Per unrecorded closure body, the parameters it was asked with and
  // `capture_candidates`' answer, each a run of `candidate_names_`: one
  // list for every body, where a pair of lists per body cost two
  // allocations each.
  struct CaptureCandidates {
    uint32_t params_at = 0, params = 0, names_at = 0, names = 0;
  };
  NodeMemo<CaptureCandidates> capture_candidates_;
  std::vector<std::string_view> candidate_names_;
  // Per statement, what `stmt_lambda_captures` added, as a run of
  // `statement_capture_names_` (spelt in `statement_capture_text_`) to be
  // added again: a name the checked unit recorded as it is, a candidate of
  // a body it did not record (a `concurrent` arm, a `defer`) when the scope
  // binds it. A sequence asks about a statement once for its cells and
  // again for its later declarations, and the walk reads nodes far apart.
  // Kept in the order the statements were first asked about, which is
  // the order a sequence asks again: the next question is nearly always
  // about the entry after the last one answered, found without a probe.
  struct StatementCaptures {
    const syntax::Stmt* stmt = nullptr;
    uint32_t first = 0, count = 0;
  };
  std::vector<StatementCaptures> statement_captures_;
  NodeMemo<uint32_t> statement_capture_at_;  // a statement's entry
  size_t statement_capture_hint_ = 0;
  struct CapturedName {
    uint32_t at = 0, size = 0;
    bool if_bound = false;
  };
  std::vector<CapturedName> statement_capture_names_;
  std::string statement_capture_text_;
  // While a statement's walk is logged: whether the log cannot stand for
  // it (a default read names, or a candidate was looked up in a scope the
  // walk itself had bound names in), and the count of the walk's bindings
  // when it began.
  bool logging_captures_ = false;
  bool capture_log_broken_ = false;
  uint64_t capture_walk_binds_ = 0, capture_walk_binds_at_ = 0;
  // Adds `name` to `out`, logged for the memo while a walk is; with
  // `scope`, only when the scope binds it.
  void add_capture(NameSet& out, std::string_view name, const Scope* scope = nullptr);
  // `out` gains the captures the checked unit recorded for the closure
  // body at `body`; false when it recorded none, and the caller works them
  // out.
  bool add_recorded(diag::Span body, NameSet& out);
  // The names `body_names` found in a shared text read from a given state:
  // the state after it and the names, so a closure's body is read once
  // however many enclosing closures read it again.
  std::unordered_map<uint64_t, std::pair<uint8_t, std::vector<std::string>>> body_names_;
  // Per shared text `may_hold_names` has looked through, its entry in
  // `prefix_edges_` plus one (0: not yet looked through).
  std::vector<uint32_t> prefix_slots_;
  std::vector<PrefixEdges> prefix_edges_;
  // Whether one of the names' prefixes begins in the text of `body`.
  bool may_hold_names(Rope body);
  // Whether this emitter has written text naming a module record or a
  // record default's holder (`__mod_…`, `__quarn_…_default_…`): set by each
  // of its writers of such names (record defaults and their cells). The
  // unit's prelude writes the others, at module level, outside every closure.
  bool holder_reads_ = false;
  // Above zero while a record-field default is written as its module's
  // code: a namespace member there may be the imported module's private
  // `let`, read under the hidden key its export record carries.
  uint32_t record_default_depth_ = 0;
  // The scopes `BodyScope` hands out, the first `body_scopes_used_` taken.
  std::vector<std::unique_ptr<Scope>> body_scopes_;
  size_t body_scopes_used_ = 0;
  // The sets `TakenNames` hands out, the first `name_sets_used_` taken.
  std::vector<std::unique_ptr<NameSet>> name_sets_;
  size_t name_sets_used_ = 0;
  // The parts `TakenWork` hands out, the first `closure_work_used_` taken.
  std::vector<std::unique_ptr<ClosureWork>> closure_work_;
  size_t closure_work_used_ = 0;
  GuardTests guard_tests_;
  // The last few guard texts up to their span, by the rendering, the value
  // text and the message they were written for: a function's parameters
  // and result take a few such guards, each again in every function.
  struct GuardHead {
    const GuardTests::Rendered* rendered = nullptr;
    uint64_t generation = 0;
    std::string value, message, head;
  };
  static constexpr size_t kGuardHeads = 4;
  GuardHead guard_heads_[kGuardHeads];
  size_t next_guard_head_ = 0;
  // Decode schemas by the text of their written type, per set of
  // declarations they were lowered against: the same text names the same
  // schema there, and a module decodes many values of a few types. The
  // entries hold the declaration tables, so no other table takes their place.
  struct CachedSchema {
    std::shared_ptr<const void> schema, origins, records, enums, newtypes;
    const hir::emission::LoweredText* text_table = nullptr;
    DecodeSchema decode;
  };
  std::unordered_map<std::string_view, std::vector<CachedSchema>> decode_schemas_;
  // Per view of the declared types (its enum table, held so no other table
  // takes its address, and its module), each variant name with the enums
  // that declare it, quoted, sorted and joined by ", ": a pattern asks for
  // every name it meets, and walking every enum for each cost a module of
  // many enums a scan per pattern.
  struct VariantIndex {
    struct Hash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::shared_ptr<const void> enums;
    const void* type_ctx = nullptr;
    std::string module_name;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> lists;
  };
  std::vector<std::unique_ptr<VariantIndex>> variant_indexes_;
  // The long lists of `variant_indexes_` as shared texts, by their bytes'
  // address (the lists never move).
  std::unordered_map<const char*, SharedText> shared_variant_enums_;
  // The binding statements of the `match` arms being written (each arm's
  // from where it started to the end) and quoted variant names: reused from
  // one arm to the next.
  std::string arm_binds_, quoted_variant_;
  // The names of the `match` arms being written, each arm's from where it
  // started: its names as the tuple gives them, then those its walk bound.
  std::vector<std::string_view> arm_names_;
  uint32_t depth_ = 1;  // the body of the generated function
  uint32_t list_patterns_ = 0;  // list patterns open around the one being emitted
  // `may_hold_closures` of the text table last asked about.
  mutable const hir::emission::LoweredText* closures_known_for_ = nullptr;
  mutable bool may_hold_closures_ = true;
  // The closures met while recording, in the order they were met: the text
  // of one that can be placed again, and the entry after its nested ones.
  struct KeptClosure {
    const void* node = nullptr;
    SharedText text;
    uint32_t next = 0;
    bool kept = false;
  };
  enum class ClosureReuse : uint8_t { Off, Record, Replay };
  template <class Write>
  Rope reusable_closure(const void* node, Write&& write);
  ClosureReuse closure_reuse_ = ClosureReuse::Off;
  std::vector<KeptClosure> kept_closures_;
  size_t replay_at_ = 0;
  mutable bool closures_listed_ = false;
  mutable bool closures_exact_ = false;
};

// The items joined by ", ".
std::string comma_list(const std::vector<std::string>& items);
// The tuple of the mangled forms of the source names `names` that a pattern
// hands out of its block, "()", "(a,)" or "(a, b)", written at the end of
// `out`.
void put_tuple(Arena& o, Rope& out, std::span<const std::string> names);
// The same for names given as views, written as one piece: its bytes stay
// where they are, so the view of them returned serves every later use.
std::string_view put_names_tuple(Arena& o, Rope& out, std::span<const std::string_view> names);
// The pieces joined by `separator`.
Rope join_ropes(Arena& o, const std::vector<Rope>& pieces, std::string_view separator);

// The literal parsers of emission and constant evaluation.
std::optional<int64_t> parse_int_literal(std::string_view text);
std::optional<double> parse_float_literal(std::string_view text);
// The boxed module with a hybrid plan's native functions in place of the
// boxed values of theirs; `emit_module` is this without a plan.
Emitted emit_module_hybrid(const hir::LoweredUnit& unit, const HybridPlan* plan);

// How a local of `kind` is read ("{}.clone()", "cell_get(&{})"), and the read
// of a top-level cell at `span`.
std::string read_local(std::string_view name, Bind kind);
std::string top_cell_read(std::string_view name, diag::Span span);

// The module records and record-default holders a closure body's text
// reads (`__mod_…`, `__quarn_self_default_…`, `__quarn_record_default_…`),
// outside quoted text, at an identifier boundary, each once, in one pass.
std::vector<std::string> closure_body_names(std::string_view body);

// The builtin methods no member read or pipe field may take as a value.
bool is_bound_method_value(std::string_view name);
// A builtin namespace function that a member read `owner.member` of an
// unbound `owner` takes as a value, with its `Builtin` kind.
struct NamespaceValue {
  std::string_view owner, member;
  std::string kind;
};
const std::vector<NamespaceValue>& namespace_values();

// The statement that faults an assignment to the immutable `name`.
std::string immutable_assign_fault(std::string_view name, diag::Span span);

// ---- Analyses over the emission tree.
bool expr_has_bare_return(const syntax::Expr& e);
bool stmt_has_bare_return(const syntax::Stmt& s);
bool block_has_bare_return(const syntax::Block& b);
// The same for a node of the tree `text` was recorded from: a node in which
// no `?` or `return` starts is answered without a walk.
bool expr_has_bare_return(const syntax::Expr& e, const hir::emission::LoweredText& text);
bool stmt_has_bare_return(const syntax::Stmt& s, const hir::emission::LoweredText& text);

// The run-time test that the value `value` (Rust text of a `&Value`) has
// the written type `ty`, or nothing when the type has no test (the caller
// refuses). Binders are numbered from `counter` in pre-order. A qualified
// type's namespace is looked up in `scope`; without one it has no test.
std::optional<std::string> type_test(const syntax::Type& ty, std::string_view value, uint32_t& counter,
                                     const Emitter& e, const Scope* scope = nullptr);
// The test `type_test` gives `ty` over `value` with binders numbered from 0
// and no binding list, written at the end of `out`; false when the type has
// no test. Kept in `memo` by written shape while the emitter's view is the
// one the memo records.
bool guard_type_test(const syntax::Type& ty, std::string_view value, const Emitter& e, GuardTests& memo,
                     std::string& out);
// The rendering `guard_type_test` writes out: the test's text and the
// places in it the value text goes; null when the type has no test. It
// stays valid until the memo is next asked.
const GuardTests::Rendered* guard_test_rendering(const syntax::Type& ty, const Emitter& e, GuardTests& memo);
// The deepest nesting of brackets and braces in generated text (string
// literals skipped): what a test adds to the nesting around it.
uint32_t rust_nesting(std::string_view text);

}  // namespace quarn::emit
