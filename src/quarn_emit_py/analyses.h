// Read-only questions the Python emitter asks about syntax trees before it
// writes code that depends on the answer: can this code leave the enclosing
// function early, which of its expressions need Python statements, which
// structural record shapes does a program use, and is a final expression's
// value traced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_diag/source_map.h"
#include "quarn_emit_py/context.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// True when evaluating the code can leave the enclosing function early: a
// `return` statement or arm, or a `?`. Lambdas, nested functions and
// deferred actions are not entered.
bool expr_has_bare_return(const syntax::Expr& e);
bool stmt_has_bare_return(const syntax::Stmt& s);
bool block_has_bare_return(const syntax::Block& b);

// The first expression (in source order) that a Python expression cannot
// hold and the statement lowering writes as statements: a `for`, `loop` or
// `concurrent` expression, a block or an `if` branch with statements, a map
// literal holding a lambda. Null when there is none.
const syntax::Expr* first_statement_lowered_expr(const syntax::Expr& e);
inline bool expr_contains_statement_lowered_expr(const syntax::Expr& e) {
  return first_statement_lowered_expr(e) != nullptr;
}

// Whether a `concurrent` expression occurs anywhere in a module's items,
// function and method bodies included: only its arms run a plain
// function's code cooperatively.
bool items_contain_concurrent(const syntax::List<syntax::Stmt>& items);

// ---- structural record shapes
// The field names of one structural record in the order written, each once:
// a literal that repeats a name has the shape of its distinct names (the
// last value given a name is the field's).
using RecordShape = std::vector<std::string>;
// Appends `shape` unless an equal one is already there.
void ensure_record_shape(std::vector<RecordShape>& shapes, RecordShape shape);
RecordShape map_entry_record_shape();
// "_qr" then "_" and the hex digits of each field's bytes.
std::string record_class_name(const RecordShape& fields);
// Adds the shapes a statement or expression uses, in the order met.
void collect_record_shapes_stmt(const syntax::Stmt& s, const diag::SourceMap& map, std::vector<RecordShape>& shapes);
void collect_record_shapes_expr(const syntax::Expr& e, const diag::SourceMap& map, std::vector<RecordShape>& shapes);
// The `__quarn_record_fields__` line and one annotated line per field, at
// the indentation of a class body.
void write_record_field_lines(const std::vector<std::string>& fields, std::string& out);
// The frozen dataclass of one shape.
void write_record_shape_class(const RecordShape& shape, std::string& out);

// ---- the traced final value
bool should_trace_final_expr(const syntax::Expr& e, const Ctx& ctx);
bool is_final_trace_value_expr(const syntax::Expr& e, const Ctx& ctx);
// Whether an expression is statically a template value.
bool template_value(const syntax::Expr& e, const Ctx& ctx);

}  // namespace quarn::emit_py
