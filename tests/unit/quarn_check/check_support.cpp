/*
 * Turns small source strings into parsed modules with a `Former` over them, and turns what the
 * checker reports into plain strings that tests can compare. The steps run in a fixed order:
 * parse, build the `Former` on the module's own source and tree, look up a `let` annotation by
 * name, then form it. Forming adds to the `Former`'s diagnostics, which are rendered against the
 * same source text that their spans index.
 */
#include "check_support.h"

#include <gtest/gtest.h>

#include "quarn_parser/parser.h"

namespace quarn::check::testing {

// Splits the pairs into two parallel lists, so index i of `names` belongs to index i of `types`.
// Order and repeated names are passed on as given.
Type rec(std::initializer_list<std::pair<std::string_view, Type>> fields) {
  std::vector<std::string_view> names;
  std::vector<Type> types;
  for (const auto& [n, t] : fields) {
    names.push_back(n);
    types.push_back(t);
  }
  return Type::record(names, types);
}

Type fn(std::initializer_list<Type> params, std::optional<Type> rest, Type res) {
  return Type::fn(std::span(params.begin(), params.size()), rest, res);
}

// Spans are half-open byte ranges into `src`, so it must be the text that was parsed. Each
// secondary label adds ` [message `text`]` to the same line.
Lines diag_lines(const diag::Diagnostics& diags, std::string_view src) {
  Lines out;
  for (const diag::Diagnostic& d : diags) {
    std::string line(d.code.as_str());
    line += " `";
    line += src.substr(d.primary.span.lo, d.primary.span.hi - d.primary.span.lo);
    line += "` ";
    line += d.message;
    for (const diag::Label& l : d.secondary) {
      line += " [";
      line += l.message;
      line += " `";
      line += src.substr(l.span.lo, l.span.hi - l.span.lo);
      line += "`]";
    }
    out.push_back(line);
  }
  return out;
}

Lines Module::diagnostics() const { return diag_lines(former->diagnostics, source); }

namespace {

Module parsed(std::string_view src) {
  Module m;
  m.source = std::string(src);
  parser::ParseOutput out = parser::parse_with_options(diag::FileId{0}, m.source, syntax::CURRENT);
  EXPECT_TRUE(out.diagnostics.empty()) << src << "\n" << (out.diagnostics.empty() ? "" : out.diagnostics[0].message);
  // On the heap the tree keeps its address when the `Module` is moved.
  m.program = std::make_unique<syntax::Program>(std::move(out.program));
  return m;
}

}  // namespace

Module with_version(std::string_view src) {
  Module m = parsed(src);
  m.former = std::make_unique<Former>(Former::with_version(m.source, *m.program, syntax::CURRENT));
  return m;
}

Module with_context(std::string_view src, ModuleContext ctx) {
  Module m = parsed(src);
  m.former =
      std::make_unique<Former>(Former::with_module_context(m.source, *m.program, syntax::CURRENT, std::move(ctx)));
  return m;
}

const syntax::Type& Module::annotation(std::string_view name) const {
  for (const syntax::Stmt& s : program->items) {
    const syntax::Stmt* stmt = &s;
    if (const auto* e = stmt->kind.get_if<syntax::StmtKind::Export>()) stmt = &*e->value;
    const auto* let = stmt->kind.get_if<syntax::StmtKind::Let>();
    if (!let) continue;
    // `let x: T = v` parses as a typed pattern.
    if (const auto* typed = let->pattern.kind.get_if<syntax::PatternKind::Typed>()) {
      if (source.substr(typed->name.span.lo, typed->name.span.len()) == name) return typed->ty;
      // A typed pattern with another name cannot match the second form below.
      continue;
    }
    diag::Span at = let->pattern.span;
    if (let->ty && source.substr(at.lo, at.hi - at.lo) == name) return *let->ty;
  }
  ADD_FAILURE() << "no annotated let " << name;
  // ADD_FAILURE does not end the test, so a reference is still needed; being static, it outlives
  // the call.
  static const syntax::Type none{syntax::TypeKind::Unit{}, {}};
  return none;
}

Type Module::form_let(std::string_view name) { return former->form(annotation(name), TypeEnv{}); }

Probe probe(std::string_view annotation, std::string_view prelude) {
  std::string src(prelude);
  src += "\nlet probe: ";
  src += annotation;
  src += " = 0\n";
  Module m = with_version(src);
  // Building the state may already have reported something; only entries from this index on come
  // from forming the probe. With 2 before and 3 after, just entry 2 is kept.
  size_t before = m.former->diagnostics.size();
  Type t = m.form_let("probe");
  Probe p{display(t), {}};
  diag::Diagnostics mine(m.former->diagnostics.begin() + static_cast<std::ptrdiff_t>(before),
                         m.former->diagnostics.end());
  p.diagnostics = diag_lines(mine, m.source);
  return p;
}

}  // namespace quarn::check::testing
