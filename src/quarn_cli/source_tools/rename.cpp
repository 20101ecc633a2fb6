// `refactor rename <old> <new> [entry]`: one lexical binding of one file
// renamed with every identifier that refers to it, through the language
// server's name search. The rename stands only when the new text parses,
// every identifier in it keeps the binding it had, and none of the renamed
// names also names something the search does not see (an imported module,
// a field, a protocol's method, a named argument).
#include <malloc.h>

#include <algorithm>

#include "quarn_cli/lsp/definition_search.h"
#include "quarn_cli/output.h"
#include "quarn_cli/parse_gate.h"
#include "quarn_cli/profile/lsp_quick_fix.h"
#include "quarn_cli/source_tools/refactor_commands.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::cli::source_tools {

namespace {

using diag::Span;

bool span_less(const Span& a, const Span& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; }
bool same_place(const Span& a, const Span& b) { return a.lo == b.lo && a.hi == b.hi; }

void sort_unique(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), span_less);
  spans.erase(std::unique(spans.begin(), spans.end(), same_place), spans.end());
}

bool holds(const std::vector<Span>& sorted, Span span) {
  return std::binary_search(sorted.begin(), sorted.end(), span, span_less);
}

// The names under a tree that spell something besides their binding: the
// field names of shorthand record-pattern fields (`{ x }`); the names after
// `.` or `?.` and of `.field` pipe stages, which name a field or method of
// a value; and the parameters of declared functions, which calls may name
// (`area(height: 3)`), with the names calls give their arguments.
struct SpelledNames {
  std::vector<Span> shorthand;
  std::vector<Span> members;
  std::vector<Span> params;
  std::vector<Span> named_arguments;
};

template <class N>
void spelled_names(const N& node, SpelledNames& out) {
  using syntax::ExprKind;
  syntax::for_each_nearest<syntax::RecordPatternField, syntax::Expr, syntax::Param, syntax::CallArg>(
      node, syntax::Overloaded{[&out](const syntax::Param& param) {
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
    }
  }
  sort_unique(out.elsewhere);
  sort_unique(out.members);
  return out;
}

}  // namespace

RenameOccurrences rename_occurrences(const lsp::DefinitionIndex& index, std::string_view text,
                                     std::string_view old_name) {
  // A use resolves to a binding by its name, so every identifier that
  // refers to a binding named `old_name` is itself spelled `old_name`: the
  // other identifiers need not be asked.
  std::vector<Span> named;
  for (const Span& candidate : lsp::lsp_identifier_candidate_spans(text))
    if (lsp::span_text(text, candidate) == old_name) named.push_back(candidate);
  RenameOccurrences out;
  std::vector<Span> bindings;
  for (const Span& candidate : named) {
    std::optional<Span> binding = index.definition_at(candidate.lo);
    if (binding && lsp::span_text(text, *binding) == old_name) bindings.push_back(*binding);
  }
  sort_unique(bindings);
  out.bindings = bindings.size();
  if (bindings.size() != 1) return out;
  for (const Span& candidate : named)
    if (index.definition_at(candidate.lo) == bindings.front()) out.spans.push_back(candidate);
  sort_unique(out.spans);
  out.binding = bindings.front();
  return out;
}

bool rename_reaches_past_binding(const syntax::Program& program, std::string_view text,
                                 const RenameOccurrences& found) {
  const TopLevelNames names = top_level_names(program);
  if (holds(names.elsewhere, found.binding)) return true;
  for (const TopLevelNames::OwnType& own : names.own_types)
    if (same_place(own.name, found.binding))
      for (const Span& span : found.spans)
        if (span.lo >= own.type.lo && span.hi <= own.type.hi) return true;
  SpelledNames spelled;
  for (const syntax::Stmt& item : program.items) spelled_names(item, spelled);
  sort_unique(spelled.shorthand);
  if (holds(spelled.shorthand, found.binding)) return true;
  sort_unique(spelled.params);
  if (holds(spelled.params, found.binding)) {
    // Which function a call names is a question of types; any argument
    // named like the parameter may be passed to it.
    const std::string_view name = lsp::span_text(text, found.binding);
    for (const Span& argument : spelled.named_arguments)
      if (lsp::span_text(text, argument) == name) return true;
  }
  if (holds(names.members, found.binding)) return false;
  // Any other binding: a member name that the search lands on it merely
  // shares its spelling.
  for (const Span& member : spelled.members)
    if (holds(found.spans, member)) return true;
  return false;
}

int refactor_rename(const std::optional<std::string>& root, std::optional<syntax::LangVersion> language_given,
                    std::string_view old_name, std::string_view new_name, const std::optional<std::string>& entry,
                    syntax::LangVersion language) {
  const std::string old_text(old_name);
  const std::string new_text(new_name);
  if (old_name == new_name) {
    report_error("refactor rename source and target are identical");
    return 1;
  }
  if (!lsp_rename_name_is_valid(old_name)) {
    report_error("refactor rename source `" + old_text + "` is not a bindable identifier");
    return 1;
  }
  if (!lsp_rename_name_is_valid(new_name)) {
    report_error("refactor rename target `" + new_text + "` is not a bindable identifier");
    return 1;
  }
  // The command parses the file and the renamed text and walks both; freed
  // trees stay in the allocator for the next one instead of being returned
  // and faulted in again.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  auto source = load_refactor_source(root, language_given, entry, language);
  if (!source) return 1;
  const std::string& path = source->target.path;
  const std::string shown = display_path(path);
  const syntax::LangVersion line = source->target.language;

  const lsp::DefinitionIndex index(source->program, source->text);
  const RenameOccurrences found = rename_occurrences(index, source->text, old_name);
  if (found.bindings == 0) {
    report_error("refactor rename could not find a lexical binding named `" + old_text + "` in `" + shown + "`");
    return 1;
  }
  if (found.bindings > 1) {
    report_error("refactor rename found " + std::to_string(found.bindings) + " lexical bindings named `" + old_text +
                 "` in `" + shown + "`; choose a position-sensitive LSP rename for this file");
    return 1;
  }
  if (found.spans.empty()) {
    report_error("refactor rename found no references for `" + old_text + "` in `" + shown + "`");
    return 1;
  }

  // The search does not see that some names say more than their binding.
  // Asked now, so that the old tree is freed and its memory serves the
  // parse of the new text; reported, like a rebinding, once that parses.
  const bool reaches_past = rename_reaches_past_binding(source->program, source->text, found);
  source->program = syntax::Program{};
  const std::string renamed = replace_source_spans(source->text, found.spans, new_name);
  const std::optional<syntax::Program> renamed_program = parse_source_program(shown, renamed, line);
  if (!renamed_program) {
    report_error("refactor rename would make `" + shown + "` fail to parse; no files changed");
    return 1;
  }
  // Nor does the search ask what the new name already names: a new name
  // that an inner binding shadows, or that shadows an outer one, would make
  // the program mean something else while it still parses.
  if (reaches_past ||
      !lsp::rename_keeps_bindings(index, lsp::DefinitionIndex(*renamed_program, renamed), source->text, found.spans,
                                  new_name)) {
    report_error("refactor rename `" + old_text + "` to `" + new_text + "` would change what names refer to in `" +
                 shown + "`; no files changed");
    return 1;
  }
  if (!write_refactor_result(path, renamed)) return 1;
  report_error("renamed `" + old_text + "` to `" + new_text + "` in " + std::to_string(found.spans.size()) +
               " occurrence(s) in `" + shown + "`");
  return 0;
}

}  // namespace quarn::cli::source_tools
