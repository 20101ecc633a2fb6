// Names a rename cannot follow: spelled once, they mean the binding the
// name search sees and something else besides.
#include "quarn_lsp/rename_scope.h"

#include <algorithm>

#include "quarn_lsp/definition_search.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::lsp {

namespace {

using diag::Span;

bool span_less(const Span& a, const Span& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; }
bool same_place(const Span& a, const Span& b) { return a.lo == b.lo && a.hi == b.hi; }

bool holds(const std::vector<Span>& sorted, Span span) {
  return std::binary_search(sorted.begin(), sorted.end(), span, span_less);
}

// The names under a tree that spell something besides their binding: the
// field names of shorthand record-pattern fields (`{ x }`); the names after
// `.` or `?.` and of `.field` pipe stages, which name a field or method of
// a value; and the parameters of declared functions, which calls may name
// (`area(height: 3)`), with the names calls give their arguments; and the
// names that patterns bind, which the search takes for new bindings where
// the check may read a variant of the matched enum (`case Small =>`).
struct SpelledNames {
  std::vector<Span> shorthand;
  std::vector<Span> members;
  std::vector<Span> params;
  std::vector<Span> named_arguments;
  std::vector<Span> pattern_names;
};

template <class N>
void spelled_names(const N& node, SpelledNames& out) {
  using syntax::ExprKind;
  syntax::for_each_nearest<syntax::RecordPatternField, syntax::Expr, syntax::Param, syntax::CallArg, syntax::Pattern>(
      node, syntax::Overloaded{[&out](const syntax::Pattern& pattern) {
                                 if (const auto* bound = pattern.kind.get_if<syntax::PatternKind::Binding>())
                                   out.pattern_names.push_back(bound->value.span);
                                 spelled_names(pattern, out);
                               },
                               [&out](const syntax::Param& param) {
                                 out.params.push_back(param.name.span);
                                 spelled_names(param, out);
                               },
                               [&out](const syntax::CallArg& arg) {
                                 if (const auto* named = arg.template get_if<syntax::CallArg::Named>())
                                   out.named_arguments.push_back(named->name.span);
                                 spelled_names(arg, out);
                               },
                               [&out](const syntax::RecordPatternField& field) {
                                 if (field.pattern)
                                   spelled_names(*field.pattern, out);
                                 else
                                   out.shorthand.push_back(field.name.span);
                               },
                               [&out](const syntax::Expr& expr) {
                                 if (const auto* member = expr.kind.get_if<ExprKind::Member>())
                                   out.members.push_back(member->field.span);
                                 else if (const auto* optional = expr.kind.get_if<ExprKind::OptionalAccess>())
                                   out.members.push_back(optional->field.span);
                                 else if (const auto* pipe = expr.kind.get_if<ExprKind::Pipe>())
                                   if (const auto* stage = pipe->rhs.template get_if<syntax::PipeRhs::Field>())
                                     out.members.push_back(stage->value.span);
                                 spelled_names(expr, out);
                               }});
}

// What the top level declares that a name spells twice. The search takes
// these names for bindings, but each also names something declared
// elsewhere: an import's name without an alias is what is imported, an
// impl's name is the type or protocol it implements, and the methods of a
// protocol and of its impls name each other. Within its own type, a
// type alias's or newtype's name means what it shadows (`type Bytes =
// Bytes`, the builtin). And the names a member access may mean: impl
// methods and enum variants.
struct TopLevelNames {
  std::vector<Span> elsewhere;
  struct OwnType {
    Span name;
    Span type;
  };
  std::vector<OwnType> own_types;
  std::vector<Span> members;
  std::vector<Span> fields;
};

TopLevelNames top_level_names(const syntax::Program& program) {
  using syntax::StmtKind;
  TopLevelNames out;
  for (const syntax::Stmt& item : program.items) {
    const syntax::Stmt* stmt = &item;
    while (const auto* exported = stmt->kind.get_if<StmtKind::Export>()) stmt = exported->value.get();
    if (const auto* import = stmt->kind.get_if<StmtKind::Import>()) {
      const syntax::ImportItem& decl = import->value;
      if (const auto* ns = decl.kind.get_if<syntax::ImportKind::Namespace>()) {
        if (!ns->alias && !decl.path.segments.empty()) out.elsewhere.push_back(decl.path.segments.back().span);
      } else if (const auto* selected = decl.kind.get_if<syntax::ImportKind::Selected>()) {
        for (const syntax::ImportSpec& spec : selected->specs)
          if (!spec.alias) out.elsewhere.push_back(spec.name.span);
      }
    } else if (const auto* impl = stmt->kind.get_if<StmtKind::Impl>()) {
      out.elsewhere.push_back(impl->value.name.span);
      // A protocol impl's methods carry the protocol's names.
      for (const syntax::ImplMethod& method : impl->value.methods)
        (impl->value.target ? out.elsewhere : out.members).push_back(method.decl.name.span);
    } else if (const auto* protocol = stmt->kind.get_if<StmtKind::Protocol>()) {
      // And a protocol's methods are what its impls must define.
      for (const syntax::FunctionDecl& method : protocol->value.methods) out.elsewhere.push_back(method.name.span);
    } else if (const auto* alias = stmt->kind.get_if<StmtKind::TypeAlias>()) {
      out.own_types.push_back({alias->value.name.span, alias->value.ty.span});
    } else if (const auto* newtype = stmt->kind.get_if<StmtKind::Newtype>()) {
      out.own_types.push_back({newtype->value.name.span, newtype->value.base.span});
    } else if (const auto* decl = stmt->kind.get_if<StmtKind::Enum>()) {
      for (const syntax::EnumVariant& variant : decl->value.variants) out.members.push_back(variant.name.span);
    } else if (const auto* record = stmt->kind.get_if<StmtKind::Record>()) {
      for (const syntax::RecordFieldDecl& field : record->value.fields) out.fields.push_back(field.name.span);
    }
  }
  sort_unique_spans(out.elsewhere);
  sort_unique_spans(out.members);
  sort_unique_spans(out.fields);
  return out;
}

// Whether `binding` is one of `names` and another of them is spelled
// `new_name`.
template <class Spans>
bool one_of_clashes(const Spans& names, std::string_view text, Span binding, std::string_view new_name) {
  bool holds_binding = false, clashes = false;
  for (const Span& name : names) {
    if (same_place(name, binding)) holds_binding = true;
    else if (lsp::span_text(text, name) == new_name) clashes = true;
  }
  return holds_binding && clashes;
}

bool params_clash(const syntax::FunctionDecl& f, std::string_view text, Span binding, std::string_view new_name) {
  std::vector<Span> params;
  for (const syntax::Param& p : f.params) params.push_back(p.name.span);
  return one_of_clashes(params, text, binding, new_name);
}

}  // namespace

bool rename_declares_twice(const syntax::Program& program, std::string_view text, Span binding,
                           std::string_view new_name) {
  using syntax::StmtKind;
  std::vector<Span> top;
  for (const syntax::Stmt& item : program.items) {
    const syntax::Stmt* stmt = &item;
    while (const auto* exported = stmt->kind.get_if<StmtKind::Export>()) stmt = exported->value.get();
    const StmtKind& k = stmt->kind;
    if (const auto* import = k.get_if<StmtKind::Import>()) {
      const syntax::ImportItem& decl = import->value;
      if (const auto* ns = decl.kind.get_if<syntax::ImportKind::Namespace>()) {
        if (ns->alias) top.push_back(ns->alias->span);
        else if (!decl.path.segments.empty()) top.push_back(decl.path.segments.back().span);
      } else if (const auto* selected = decl.kind.get_if<syntax::ImportKind::Selected>()) {
        for (const syntax::ImportSpec& spec : selected->specs) top.push_back((spec.alias ? *spec.alias : spec.name).span);
      }
    } else if (const auto* f = k.get_if<StmtKind::Function>()) {
      top.push_back(f->value.name.span);
      if (params_clash(f->value, text, binding, new_name)) return true;
    } else if (const auto* a = k.get_if<StmtKind::TypeAlias>()) {
      top.push_back(a->value.name.span);
    } else if (const auto* n = k.get_if<StmtKind::Newtype>()) {
      top.push_back(n->value.name.span);
    } else if (const auto* r = k.get_if<StmtKind::Record>()) {
      top.push_back(r->value.name.span);
    } else if (const auto* p = k.get_if<StmtKind::Protocol>()) {
      top.push_back(p->value.name.span);
    } else if (const auto* c = k.get_if<StmtKind::Const>()) {
      top.push_back(c->name.span);
    } else if (const auto* l = k.get_if<StmtKind::Let>()) {
      if (const auto* b = l->pattern.kind.get_if<syntax::PatternKind::Binding>()) top.push_back(b->value.span);
      else if (const auto* t = l->pattern.kind.get_if<syntax::PatternKind::Typed>()) top.push_back(t->name.span);
    } else if (const auto* e = k.get_if<StmtKind::Enum>()) {
      top.push_back(e->value.name.span);
      std::vector<Span> variants;
      for (const syntax::EnumVariant& v : e->value.variants) variants.push_back(v.name.span);
      if (one_of_clashes(variants, text, binding, new_name)) return true;
    } else if (const auto* impl = k.get_if<StmtKind::Impl>()) {
      std::vector<Span> methods;
      for (const syntax::ImplMethod& m : impl->value.methods) {
        methods.push_back(m.decl.name.span);
        if (params_clash(m.decl, text, binding, new_name)) return true;
      }
      if (one_of_clashes(methods, text, binding, new_name)) return true;
    }
  }
  return one_of_clashes(top, text, binding, new_name);
}

void sort_unique_spans(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), span_less);
  spans.erase(std::unique(spans.begin(), spans.end(), same_place), spans.end());
}

bool rename_reaches_past_binding(const syntax::Program& program, std::string_view text, Span binding,
                                 const std::vector<Span>& spans, const DefinitionIndex& index) {
  const TopLevelNames names = top_level_names(program);
  if (holds(names.elsewhere, binding) || holds(names.fields, binding)) return true;
  for (const TopLevelNames::OwnType& own : names.own_types)
    if (same_place(own.name, binding))
      for (const Span& span : spans)
        if (span.lo >= own.type.lo && span.hi <= own.type.hi) return true;
  SpelledNames spelled;
  for (const syntax::Stmt& item : program.items) spelled_names(item, spelled);
  sort_unique_spans(spelled.shorthand);
  if (holds(spelled.shorthand, binding)) return true;
  const std::string_view name = lsp::span_text(text, binding);
  // A name the search places elsewhere means something else; one it cannot
  // place (a call through a value, a member of a value whose type it does
  // not know) may mean this binding.
  auto unplaced = [&](const std::vector<Span>& uses) {
    for (const Span& use : uses)
      if (lsp::span_text(text, use) == name && !holds(spans, use) && !index.definition_at(use.lo)) return true;
    return false;
  };
  sort_unique_spans(spelled.params);
  if (holds(spelled.params, binding) && unplaced(spelled.named_arguments)) return true;
  if (holds(names.members, binding)) {
    // A variant spelled as a pattern's name may be what that pattern
    // matches.
    for (const Span& bound : spelled.pattern_names)
      if (lsp::span_text(text, bound) == name && !holds(spans, bound)) return true;
    return unplaced(spelled.members);
  }
  // Any other binding: no member name refers to it.
  for (const Span& member : spelled.members)
    if (holds(spans, member)) return true;
  return false;
}

}  // namespace quarn::lsp
