// Short constructors for syntax trees built by hand in tests, and a sample of
// every variant of every kind enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_syntax/ast.h"
#include "quarn_syntax/ast_debug.h"

namespace quarn::syntax::build {

inline diag::Span sp(uint32_t lo, uint32_t hi, uint32_t file = 0) { return diag::Span{diag::FileId{file}, lo, hi}; }
inline Ident id(uint32_t lo, uint32_t hi) { return Ident{sp(lo, hi)}; }

inline Expr ex(ExprKind kind, uint32_t lo, uint32_t hi) { return Expr{std::move(kind), sp(lo, hi)}; }
inline Rc<Expr> rex(ExprKind kind, uint32_t lo, uint32_t hi) { return share(ex(std::move(kind), lo, hi)); }
inline Expr ident_expr(uint32_t lo, uint32_t hi) { return ex(ExprKind::Ident{}, lo, hi); }
inline Rc<Expr> rident(uint32_t lo, uint32_t hi) { return share(ident_expr(lo, hi)); }

inline Type ty(TypeKind kind, uint32_t lo, uint32_t hi) { return Type{std::move(kind), sp(lo, hi)}; }
inline Pattern pat(PatternKind kind, uint32_t lo, uint32_t hi) { return Pattern{std::move(kind), sp(lo, hi)}; }
inline Stmt stmt(StmtKind kind, uint32_t lo, uint32_t hi) { return Stmt{std::move(kind), sp(lo, hi)}; }
inline Rc<Block> block(List<Stmt> stmts, OptRc<Expr> tail, uint32_t lo, uint32_t hi) {
  return share(Block{std::move(stmts), std::move(tail), sp(lo, hi)});
}

// The multi-line text of a table of (leading spaces, text) lines, joined by
// line feeds, as rendering examples are written down.
struct Line {
  int spaces;
  std::string_view text;
};
inline std::string lines(std::initializer_list<Line> rows) {
  std::string out;
  for (const Line& row : rows) {
    if (!out.empty()) out += '\n';
    out.append(static_cast<size_t>(row.spaces), ' ');
    out += row.text;
  }
  return out;
}

// The same from the slash notation "Break { / (4) label: None, / }": lines
// separated by " / ", each optionally led by its indentation in brackets.
inline std::string slashed(std::string_view notation) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t next = notation.find(" / ", pos);
    std::string_view piece = notation.substr(pos, next == std::string_view::npos ? next : next - pos);
    if (!out.empty()) out += '\n';
    if (piece.starts_with("(") && piece.find(") ") != std::string_view::npos && piece.size() > 1 &&
        piece[1] >= '0' && piece[1] <= '9') {
      size_t close = piece.find(") ");
      out.append(std::stoul(std::string(piece.substr(1, close - 1))), ' ');
      piece.remove_prefix(close + 2);
    }
    out += piece;
    if (next == std::string_view::npos) break;
    pos = next + 3;
  }
  return out;
}

inline std::string one_line(const auto& node) { return debug_string(node, DebugLayout::SingleLine); }

// One value of every variant, in the fixed variant order of its enumeration.
std::vector<TypeKind> every_type_kind();
std::vector<PatternKind> every_pattern_kind();
std::vector<ListPatternElem> every_list_pattern_elem();
std::vector<PipeRhs> every_pipe_rhs();
std::vector<CompClause> every_comp_clause();
std::vector<CompBody> every_comp_body();
std::vector<ExprKind> every_expr_kind();
std::vector<StringPart> every_string_part();
std::vector<CaseArmBody> every_case_arm_body();
std::vector<CallArg> every_call_arg();
std::vector<ArrayElement> every_array_element();
std::vector<ImportKind> every_import_kind();
std::vector<StmtKind> every_stmt_kind();

// A program whose statements hold every statement and expression variant.
Program kitchen_sink();

}  // namespace quarn::syntax::build
