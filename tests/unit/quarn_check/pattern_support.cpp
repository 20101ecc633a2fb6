/*
 * Turns small pieces of source into checker results that tests can compare as text. The
 * constructor parses a generated `match`, keeps its case patterns and forms the annotation as the
 * scrutinee. Binding then fills the checker's scope and diagnostics and returns a coverage, so
 * types and reports are read only after it. Whole modules go through the parser and the unit
 * driver instead.
 */
#include "pattern_support.h"

#include <gtest/gtest.h>

#include "quarn_check/unit.h"
#include "quarn_parser/parser.h"

namespace quarn::check::testing {

namespace {

// The first `let` wins, so a prelude with a `let` of its own would hide the probe.
const syntax::Expr* probe_value(const syntax::Program& program) {
  for (const syntax::Stmt& s : program.items)
    if (const auto* let = s.kind.get_if<syntax::StmtKind::Let>()) return &let->value;
  return nullptr;
}

}  // namespace

Patterns::Patterns(std::string_view prelude, std::string_view annotation, std::vector<std::string> pats) {
  std::string src(prelude);
  src += "\nlet probe: " + std::string(annotation) + " = match 0 {\n";
  for (const std::string& p : pats) src += "  case " + p + " => 0\n";
  src += "}\n";
  m = with_version(src);
  const syntax::Type& ann = m.annotation("probe");
  const syntax::Expr* value = probe_value(*m.program);
  EXPECT_TRUE(value && value->kind.is<syntax::ExprKind::Match>());
  // These pointers lead into the syntax tree behind `m.program`, which must outlive them.
  for (const syntax::CaseClause& c : value->kind.get<syntax::ExprKind::Match>().cases) patterns.push_back(&c.pattern);
  checker = std::make_unique<ExprChecker>(std::move(*m.former));
  scrutinee = checker->former.form(ann, TypeEnv{});
  // Counted after the annotation is formed, so that `diagnostics()` skips whatever the setup
  // reported.
  before = checker->former.diagnostics.size();
}

Coverage Patterns::bind(bool arm_level) {
  Coverage all;
  for (const syntax::Pattern* p : patterns) all.merge(checker->bind_match_pattern_at_inner(*p, scrutinee, arm_level));
  return all;
}

Lines Patterns::diagnostics() const {
  diag::Diagnostics fresh(checker->former.diagnostics.begin() + static_cast<std::ptrdiff_t>(before),
                          checker->former.diagnostics.end());
  return diag_lines(fresh, m.source);
}

std::string Patterns::type_of(std::string_view name) const {
  const Type* t = checker->lookup(name);
  return t ? display(*t) : "unbound";
}

std::string Patterns::missing(const Coverage& c) const {
  auto cases = c.missing(scrutinee, checker->former);
  // No list at all differs from an empty list, which gives "" and means nothing is missing.
  if (!cases) return "no verdict";
  std::string out;
  for (const std::string& s : *cases) out += (out.empty() ? "" : ", ") + s;
  return out;
}

Checked check_module(std::string_view src, syntax::LangVersion version) {
  std::string text(src);
  auto parsed = parser::parse_with_options(diag::FileId{0}, text, version);
  EXPECT_TRUE(parsed.diagnostics.empty()) << src << "\n"
                                          << (parsed.diagnostics.empty() ? "" : parsed.diagnostics[0].message);
  // The unit module points at `parsed.program`, so `parsed` has to live until the check returns.
  std::vector<UnitModule> modules{UnitModule{"main", std::nullopt, text, &parsed.program, true, false}};
  CheckOutput out = check_unit_with_version(modules, version, true);
  Checked c;
  c.diagnostics = diag_lines(out.diagnostics, text);
  for (const TypedLocal& l : out.locals) c.locals[l.name] = display(l.ty);
  return c;
}

void run_module_rows(const std::vector<ModuleRow>& rows) {
  for (const ModuleRow& r : rows) {
    SCOPED_TRACE(r.name);
    Checked c = check_module(r.src);
    EXPECT_EQ(c.diagnostics, r.diagnostics);
    for (const auto& [name, type] : r.locals) EXPECT_EQ(c.locals[name], type) << name;
  }
}

}  // namespace quarn::check::testing
