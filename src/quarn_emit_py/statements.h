// The statement layer of the Python emitter: statements as Python lines, and
// the entry module's items as the body of the program's `run`.
#pragma once

#include <string_view>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// One statement as Python lines at `indent` spaces.
void emit_stmt(const syntax::Stmt& s, Ctx& ctx, int indent, PyOut& out);
// An expression used as a statement.
void emit_expr_stmt(const syntax::Expr& e, Ctx& ctx, int indent, PyOut& out);
// Writes statements that assign `e`'s value to `target` when `e` needs
// statements (true), else nothing (false): the caller renders `e` itself.
bool emit_expr_to_target_if_needed(const syntax::Expr& e, std::string_view target, Ctx& ctx, int indent,
                                   PyOut& out);

// "        globals()["P"] = VALUE  # comment", the value written by `value`.
template <class WriteValue>
void write_global_assignment(PyOut& out, std::string_view py_name, std::string_view comment, WriteValue&& value);
void write_source_comment(PyOut& out, std::string_view text);

// What the entry module's items wrote into the body of `run`.
struct EntryBody {
  bool traced = false;  // the last item's value is the trace line's
};
// The body of `run` (Part of the program layout): the method registry reset,
// then the entry module's items in source order.
EntryBody emit_entry_items(const syntax::Program& entry, Ctx& ctx, PyOut& body);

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
