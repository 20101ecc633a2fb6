// The statement layer of the Python emitter: statements as Python lines, and
// the entry module's items as the body of the program's `run`. One writer
// per concern: the dispatch with `let`, `defer` and `using`
// (statements.cpp), assignments (assignments.cpp), expression and `match`
// statements (expr_statements.cpp), blocks and `if` (blocks.cpp), loops and
// loop control (loops.cpp).
//
// Lines: every line is its indent (spaces), its text and a line feed; a
// nested body is 4 spaces deeper. A writer that fails leaves the lines it
// wrote; the whole emission is then abandoned.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// ---- what CPython reads (the nesting decline past it)

// CPython 3.11 reads 99 levels of indentation, 20 statically nested blocks
// (loops, `try` bodies, exception handlers) and an `elif` chain of a few
// thousand arms (its compiler recurses along the chain).
inline constexpr int kMaxIndent = 99 * 4;
inline constexpr int kMaxStaticBlocks = 20;
inline constexpr uint32_t kMaxChainArms = 2000;

// The indent of a body `by` spaces deeper than `indent`, or the nesting
// decline at `span`.
int nested_indent(int indent, int by, diag::Span span);

// While it lives, the statement being written sits inside `body` more
// static blocks; the construct itself reaches `reach` blocks past the
// current ones (its handlers), declined at `span` past CPython's limit.
class StaticBlocks {
 public:
  StaticBlocks(Ctx& ctx, int body, int reach, diag::Span span);
  ~StaticBlocks() { ctx_.block_depth -= body_; }
  StaticBlocks(const StaticBlocks&) = delete;
  StaticBlocks& operator=(const StaticBlocks&) = delete;

 private:
  Ctx& ctx_;
  int body_;
};

// Raises the conditional depth while it lives.
struct Conditional {
  explicit Conditional(Ctx& c) : ctx(c) { ++ctx.conditional_depth; }
  ~Conditional() { --ctx.conditional_depth; }
  Ctx& ctx;
};

// Opens a scope on the context while it lives.
struct ScopeGuard {
  explicit ScopeGuard(Ctx& c) : ctx(c) { ctx.push_scope(); }
  ~ScopeGuard() { ctx.pop_scope(); }
  Ctx& ctx;
};

// "  # " and `text` with its line breaks as blanks.
void write_source_comment(PyOut& out, std::string_view text);

// ---- statements (statements.cpp)

// One statement as Python lines at `indent` spaces.
void emit_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out);

// Whether an expression needs Python statements to be evaluated.
bool needs_statements(const syntax::Expr& e, const Ctx& ctx);
// A fresh temporary `__qrn_<kind>_<n>` holding `e`'s value: the temporary is
// taken first, then "TEMP = VALUE" is written, or the statements that assign
// it when `e` needs statements.
std::string bind_statement_lowered_expr_value(const syntax::Expr& e, std::string_view kind, Ctx& ctx, int indent,
                                              PyOut& out);

// ---- expression and `match` statements (expr_statements.cpp)

// An expression used as a statement.
void emit_expr_stmt(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out);
// Writes statements that assign `e`'s value to `target` when `e` needs
// statements (true), else nothing (false): the caller renders `e` itself.
bool emit_expr_to_target_if_needed(const syntax::Expr& e, std::string_view target, Ctx& ctx, int indent,
                                   PyOut& out);

// ---- assignments (assignments.cpp)

// "FUNCTION(CURRENT, RHS, SPAN)" of a compound operator (`qrn_add` ...), for
// every target kind; `=` and `??=` are refused "compound assignment" at
// `span`.
std::string emit_assignment_general_binary_call(syntax::AssignOp op, std::string_view current, std::string_view rhs,
                                                diag::Span span);
void emit_assign_stmt(const syntax::Stmt& s, const syntax::StmtKind::Assign& a, Ctx& ctx, int indent, PyOut& out);

// ---- blocks, `if` and case arms (blocks.cpp)

void emit_block_as_stmt(const syntax::Block& block, Ctx& ctx, int indent, PyOut& out);
void emit_block_as_stmt_contents(const syntax::Block& block, Ctx& ctx, int indent, PyOut& out);
void emit_if_stmt(const syntax::ExprKind::If& i, Ctx& ctx, int indent, PyOut& out);
void emit_case_arm_body_as_stmt(const syntax::CaseArmBody& body, Ctx& ctx, int indent, PyOut& out);
// The names a statement or pattern binds, added to `names`.
void collect_stmt_binding_names(const syntax::Stmt& s, const diag::SourceMap& map, TextSet& names);
void collect_pattern_binding_names(const syntax::Pattern& p, const diag::SourceMap& map, TextSet& names);

// ---- loops (loops.cpp)

void emit_while_stmt(const syntax::StmtKind::While& w, diag::Span span, Ctx& ctx, int indent, PyOut& out);
void emit_break_stmt(const syntax::StmtKind::Break& b, diag::Span span, Ctx& ctx, int indent, PyOut& out);
void emit_continue_stmt(const syntax::StmtKind::Continue& c, diag::Span span, Ctx& ctx, int indent, PyOut& out);
// A `for` in statement position (`e` is the `for` expression).
void emit_for_stmt(const syntax::Expr& e, const syntax::ExprKind::For& f, Ctx& ctx, int indent, PyOut& out);
// `loop` whose `break` value goes to `target`; `as_value` tells a loop whose
// value is used from one in statement position.
void emit_loop_expr_to_target(const syntax::Expr& e, const syntax::ExprKind::Loop& l, std::string_view target,
                              bool as_value, Ctx& ctx, int indent, PyOut& out);
// The handlers of a `while` or `for`: unlabelled `continue` and `break`.
void emit_plain_loop_control_handlers(Ctx& ctx, int indent, PyOut& out);

// ---- the entry module (entry_items.cpp)

// "        globals()["P"] = VALUE  # comment", the value written by `value`.
template <class WriteValue>
void write_global_assignment(PyOut& out, std::string_view py_name, std::string_view comment, WriteValue&& value);

// What the entry module's items wrote into the body of `run`.
struct EntryBody {
  bool traced = false;  // the last item's value is the trace line's
};
// The body of `run`: the method registry reset, the entry module's items in
// source order, then the call of an exported `main`. Function declarations
// go to `functions`, the program text's definitions, each followed by an
// empty line.
// A module-level binding's global: the mangled name in the entry module,
// "_qrn_mod_<module>__<name>" in an imported one.
struct ModuleLevel {
  std::optional<std::string> module;  // absent: the entry module
  // The `let`s record defaults read through seeds: each seed is set once
  // its `let` has run.
  const TextMap<std::string>* seeds = nullptr;
  std::string global(std::string_view name) const;
};
// A module-level `let` (its names, in order) or `const`, written at indent
// 8 of the module's initialising function. An imported module also checks a
// typed `let`'s value at run time.
std::vector<std::string> emit_module_let(const syntax::Stmt& s, const syntax::StmtKind::Let& let,
                                         const ModuleLevel& level, Ctx& ctx, PyOut& body);
void emit_module_simple_binding(std::string name, bool mutable_, const syntax::Expr& value,
                                const syntax::Type* declared, const ModuleLevel& level, diag::Span span, Ctx& ctx,
                                PyOut& body);
// Every top-level `const` of a module (also inside `export`), in item order,
// written before the module's other items: constants are bound before any
// code of the module runs, so a function or a default called earlier in the
// module reads a constant declared after the call. An initialiser reads
// literals and earlier constants only; anything else stops the module
// (module_constants.cpp). Gives each name with whether it is exported.
std::vector<std::pair<std::string, bool>> write_module_consts(const syntax::List<syntax::Stmt>& items,
                                                              const ModuleLevel& level, Ctx& ctx, PyOut& body);
// The same, `bound` receiving each name and its export flag.
template <class Bound>
void emit_module_consts(const syntax::List<syntax::Stmt>& items, const ModuleLevel& level, Ctx& ctx, PyOut& body,
                        Bound&& bound);

// The `impl` methods' registry lines come first, right after the registry
// is cleared.
// The imported modules' initialising functions run before them.
struct MethodRegistration;
struct ImportedModules;
EntryBody emit_entry_items(const syntax::Program& entry, Ctx& ctx, PyOut& body, PyOut& functions,
                           const ImportedModules& imported, const std::vector<MethodRegistration>& methods,
                           const TextMap<std::string>& seeds);

template <class Bound>
void emit_module_consts(const syntax::List<syntax::Stmt>& items, const ModuleLevel& level, Ctx& ctx, PyOut& body,
                        Bound&& bound) {
  for (auto& [name, exported] : write_module_consts(items, level, ctx, body)) bound(std::move(name), exported);
}

template <class WriteValue>
void write_global_assignment(PyOut& out, std::string_view py_name, std::string_view comment, WriteValue&& value) {
  out.indent(8);
  out.code("globals()[");
  out.string_literal(py_name);
  out.code("] = ");
  value();
  write_source_comment(out, comment);
  out.plain("\n");
}

}  // namespace quarn::emit_py
