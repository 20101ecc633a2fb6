// The rename of an exported name across the files that import it: they are
// found by walking the program's or package's tree (a file's leading
// imports tell whether it may name the module), each is checked to learn
// what its imports resolve to, and the whole edit is checked again before
// it is offered.
#include "quarn_lsp/unit_rename.h"

#include <algorithm>
#include <map>

#include "quarn_driver/source_files.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/rename_scope.h"
#include "quarn_lsp/workspace.h"
#include "quarn_syntax/ast.h"

namespace quarn::lsp {

namespace sx = syntax;
using diag::Span;

namespace {

// A rename looks through at most this many files for importers.
constexpr size_t kMostFiles = 20000;

bool same_place(Span a, Span b) { return a.lo == b.lo && a.hi == b.hi; }

const sx::Stmt& unwrap(const sx::Stmt& s) {
  const sx::Stmt* at = &s;
  while (auto* e = at->kind.get_if<sx::StmtKind::Export>()) at = &*e->value;
  return *at;
}

// What `binding` names at the top of its file, for importers: an exported
// declaration, a member (a field, a variant or a method) of an exported
// type with the type's name, or nothing importers can name.
struct Exported {
  enum class Kind { None, Declaration, Member } kind = Kind::None;
  Span owner{};
};

Exported exported_name(const sx::Program& program, Span binding) {
  using SK = sx::StmtKind;
  using Kind = Exported::Kind;
  for (const sx::Stmt& item : program.items) {
    if (const auto* impl = item.kind.get_if<SK::Impl>()) {
      for (const sx::ImplMethod& method : impl->value.methods)
        if (method.exported && same_place(method.decl.name.span, binding)) return {Kind::Member, impl->value.name.span};
      continue;
    }
    if (!item.kind.is<SK::Export>()) continue;
    const SK& k = unwrap(item).kind;
    std::optional<Span> name;
    if (const auto* f = k.get_if<SK::Function>()) name = f->value.name.span;
    else if (const auto* a = k.get_if<SK::TypeAlias>()) name = a->value.name.span;
    else if (const auto* n = k.get_if<SK::Newtype>()) name = n->value.name.span;
    else if (const auto* c = k.get_if<SK::Const>()) name = c->name.span;
    else if (const auto* l = k.get_if<SK::Let>()) {
      if (const auto* b = l->pattern.kind.get_if<sx::PatternKind::Binding>()) name = b->value.span;
      else if (const auto* t = l->pattern.kind.get_if<sx::PatternKind::Typed>()) name = t->name.span;
    } else if (const auto* e = k.get_if<SK::Enum>()) {
      name = e->value.name.span;
      for (const sx::EnumVariant& v : e->value.variants)
        if (same_place(v.name.span, binding)) return {Kind::Member, *name};
    } else if (const auto* r = k.get_if<SK::Record>()) {
      name = r->value.name.span;
      for (const sx::RecordFieldDecl& f : r->value.fields)
        if (same_place(f.name.span, binding)) return {Kind::Member, *name};
    } else if (const auto* p = k.get_if<SK::Protocol>()) {
      name = p->value.name.span;
      for (const sx::FunctionDecl& m : p->value.methods)
        if (same_place(m.name.span, binding)) return {Kind::Member, *name};
    }
    if (name && same_place(*name, binding)) return {Kind::Declaration, {}};
  }
  return {};
}

// `dirs` without the empty ones and those below another, the first kept
// first when it stays: a walk of a directory finds the files below it.
std::vector<std::string> outermost(std::vector<std::string> dirs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& dir = dirs[i];
    bool inside = dir.empty();
    for (size_t j = 0; j < dirs.size() && !inside; ++j)
      inside = !dirs[j].empty() && (dirs[j] == dir ? j < i : path_below(dirs[j], dir).has_value());
    if (!inside) out.push_back(dir);
  }
  return out;
}

std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.ends_with(".qrn")) name.resize(name.size() - 4);
  return name;
}

// The checks the planner makes, one per shared unit, and the line each
// file is read at.
class Checks {
 public:
  Checks(PackageCache& packages, const OpenTexts& open, syntax::LangVersion language)
      : packages_(packages), open_(open), language_(language) {}

  struct Seen {
    CheckedDocument checked;
    syntax::LangVersion language;
  };
  const Seen& of(const std::string& path, std::string_view text) {
    const DocumentChecker checker = DocumentChecker::at_path(path, language_, packages_, open_);
    Seen& seen = by_path_.insert_or_assign(path, Seen{{}, checker.language()}).first->second;
    if (std::optional<std::string> key = checker.shared_key()) {
      if (auto unit = shared_.find(*key); unit != shared_.end())
        if (std::optional<CheckedDocument> within = checker.within(unit->second)) {
          seen.checked = std::move(*within);
          return seen;
        }
      seen.checked = checker.check(text);
      if (checker.is_shared(seen.checked)) shared_[*key] = seen.checked.shared;
      return seen;
    }
    seen.checked = checker.check(text);
    return seen;
  }
  const std::map<std::string, Seen>& all() const { return by_path_; }

 private:
  PackageCache& packages_;
  const OpenTexts& open_;
  syntax::LangVersion language_;
  std::map<std::string, std::shared_ptr<const CheckedUnit>> shared_;
  std::map<std::string, Seen> by_path_;
};

// The file of `checked`'s unit at host path `path`, if it holds one.
std::optional<diag::FileId> file_at(const CheckedDocument& checked, const std::string& path) {
  for (const auto& [file, host] : checked.disk_files())
    if (host == path) return file;
  return std::nullopt;
}

// How many errors of each code a check found.
std::map<std::string, size_t> error_codes(const CheckedDocument& checked) {
  std::map<std::string, size_t> out;
  if (checked.package_failure) ++out["package"];
  if (checked.stop()) ++out["stop"];
  for (const diag::Diagnostic& d : checked.diagnostics())
    if (d.severity == diag::Severity::Error) ++out[std::string(d.code.as_str())];
  return out;
}

// The first error of `after` whose code it holds more of than `before`.
std::optional<diag::Diagnostic> new_error(const std::map<std::string, size_t>& before, const CheckedDocument& after) {
  std::map<std::string, size_t> seen;
  for (diag::Diagnostic& d : after.diagnostics()) {
    if (d.severity != diag::Severity::Error) continue;
    const std::string code(d.code.as_str());
    auto was = before.find(code);
    if (++seen[code] > (was == before.end() ? 0 : was->second)) return std::move(d);
  }
  return std::nullopt;
}

// The occurrences in an importing file `f` (module `m` of `checked`) of the
// name `old` that module `target` declares at `binding`.
std::vector<Span> importer_spans(const CheckedDocument& checked, const resolve::ResolvedModule& m,
                                 diag::FileId target, Span binding, std::string_view old) {
  const std::string_view text = checked.unit().source_map.file(m.file).src();
  std::vector<Span> out;
  std::optional<DefinitionIndex> index;
  size_t k = 0;
  for (const sx::Stmt& item : m.program->items) {
    const auto* import = item.kind.get_if<sx::StmtKind::Import>();
    if (!import) continue;
    const size_t at = k++;
    if (at >= m.imports.size() || m.imports[at] >= checked.unit().modules.size() ||
        checked.unit().modules[m.imports[at]].file != target)
      continue;
    const auto* selected = import->value.kind.get_if<sx::ImportKind::Selected>();
    if (!selected) continue;
    for (const sx::ImportSpec& spec : selected->specs) {
      if (span_text(text, spec.name.span) != old) continue;
      out.push_back(spec.name.span);
      if (spec.alias) continue;
      // Unaliased, the imported name is the file's own name for it.
      if (!index) index.emplace(*m.program, text);
      for (const Span& use : lsp_identifier_candidate_spans(text))
        if (span_text(text, use) == old && !index->member_at(use.lo) && index->definition_at(use.lo) &&
            same_place(*index->definition_at(use.lo), spec.name.span))
          out.push_back(use);
    }
  }
  // `ns.old`, as a value or a type.
  for (const resolve::ResolvedReferenceFact& r : checked.unit().facts.references)
    if (r.file == m.file && r.target_file == target && r.target_span && same_place(*r.target_span, binding) &&
        (r.role == resolve::ReferenceRole::NamespaceMember || r.role == resolve::ReferenceRole::Type))
      out.push_back(r.span);
  sort_unique_spans(out);
  return out;
}

}  // namespace

bool names_an_exported_member(const sx::Program& program, Span binding) {
  return exported_name(program, binding).kind == Exported::Kind::Member;
}

bool names_an_import(const sx::Program& program, Span span) {
  for (const sx::Stmt& item : program.items)
    if (const auto* import = item.kind.get_if<sx::StmtKind::Import>())
      if (const auto* selected = import->value.kind.get_if<sx::ImportKind::Selected>())
        for (const sx::ImportSpec& spec : selected->specs)
          if (!spec.alias && same_place(spec.name.span, span)) return true;
  return false;
}

std::string shown_path(const std::string& path, const std::string& base) {
  if (std::optional<std::string> below = path_below(base, path)) return *below;
  return path;
}

UnitRename plan_unit_rename(const std::string& path, std::string_view text, const sx::Program& program, Span binding,
                            std::vector<Span> spans, std::string_view new_name, const RenameScope& scope) {
  UnitRename out;
  out.files.push_back(FileRename{path, std::string(text), std::nullopt, std::move(spans)});
  const Exported exported = exported_name(program, binding);
  if (exported.kind == Exported::Kind::None) return out;
  const std::string old(span_text(text, binding));
  Checks checks(scope.packages, scope.open, scope.language);
  checks.of(path, text);

  // The files that may import the module: those below the program's or
  // package's base (and the editor's document's) whose leading imports
  // name its file, or, for a package's entry, the package.
  const DocumentChecker checker = DocumentChecker::at_path(path, scope.language, scope.packages, scope.open);
  const std::string stem = stem_of(path);
  std::string package_name;
  if (checker.package() && resolve::normalize_path(checker.package()->entry) == checker.logical())
    package_name = checker.package()->project.manifest.package.name;
  std::vector<std::string> bases = scope.also_below;
  if (!checker.package() && !scope.root.empty() && path_below(scope.root, path)) bases.push_back(scope.root);
  if (!checker.base().empty()) bases.insert(bases.begin(), checker.base());
  bases = outermost(std::move(bases));
  std::vector<std::string> candidates;
  for (const std::string& base : bases) {
    if (std::optional<std::string> failed = driver::collect_qrn_files(base, "", candidates)) {
      out.refusal = "refactor rename cannot look for the files that import `" + old + "`: " + *failed;
      return out;
    }
    if (candidates.size() > kMostFiles) {
      out.refusal = "refactor rename would look through more than " + std::to_string(kMostFiles) +
                    " files below `" + base + "` for those that import `" + old + "`; no files changed";
      return out;
    }
  }
  // An open document stands for its file, saved or not.
  for (const std::string& base : bases) {
    const std::string prefix = base.ends_with('/') ? base : base + "/";
    for (auto it = scope.open.lower_bound(prefix); it != scope.open.end() && it->first.starts_with(prefix); ++it)
      candidates.push_back(it->first);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const std::string shown_base = bases.empty() ? std::string() : bases.front();
  const bool member = exported.kind == Exported::Kind::Member;
  std::vector<std::string> users;  // of a member, by shown path
  for (std::string& candidate : candidates) {
    std::string file = canonical_path(candidate).value_or(candidate);
    if (file == path) continue;
    FileRename importer{file, {}, std::nullopt, {}};
    if (auto open = scope.open.find(file); open != scope.open.end()) {
      importer.text = open->second;
    } else {
      package::FileStamp stamp;
      auto read = package::read_text_file(file, stamp);
      if (!read) continue;
      importer.text = std::move(read).value();
      importer.read_as = stamp;
    }
    // A member is spelled wherever a value of its type is used, which the
    // file's syntax does not tell, and a file may use one of a type it
    // reaches through another module without importing the type's: a file
    // whose unit holds the module and that spells the name uses it. Other
    // names are used only where the module is imported.
    bool may_use = false;
    if (member) {
      if (importer.text.find(old) != std::string::npos)
        for (const Span& token : lsp_identifier_candidate_spans(importer.text))
          if (span_text(importer.text, token) == old) {
            may_use = true;
            break;
          }
    } else {
      for (const std::string& dotted : leading_import_paths(importer.text)) {
        const std::string_view last = std::string_view(dotted).substr(dotted.rfind('.') + 1);
        const std::string_view first = std::string_view(dotted).substr(0, dotted.find('.'));
        may_use = may_use || last == stem || (!package_name.empty() && first == package_name);
      }
    }
    if (!may_use) continue;
    const Checks::Seen& seen = checks.of(file, importer.text);
    const CheckedDocument& checked = seen.checked;
    const resolve::ResolvedModule* m = checked.module();
    const std::optional<diag::FileId> target = file_at(checked, path);
    if (!m || !target) continue;
    if (member) {
      users.push_back(shown_path(file, shown_base));
      continue;
    }
    if (std::none_of(m->imports.begin(), m->imports.end(), [&](uint32_t at) {
          return at < checked.unit().modules.size() && checked.unit().modules[at].file == *target;
        }))
      continue;
    importer.spans = importer_spans(checked, *m, *target, binding, old);
    if (importer.spans.empty()) continue;
    if (!rename_keeps_bindings(DefinitionIndex(*m->program, importer.text), importer.text, importer.spans, new_name,
                               seen.language)) {
      out.refusal = "refactor rename `" + old + "` to `" + std::string(new_name) +
                    "` would change what names refer to in `" + shown_path(file, shown_base) + "`; no files changed";
      return out;
    }
    out.files.push_back(std::move(importer));
  }
  if (!users.empty()) {
    std::string list;
    for (const std::string& user : users) list += (list.empty() ? "`" : ", `") + user + "`";
    out.refusal = "refactor rename `" + old + "`: it is a member of `" +
                  std::string(span_text(text, exported.owner)) + "`, which " + list +
                  (users.size() == 1 ? " uses" : " use") +
                  "; a member is renamed only in the file that declares it, so no files changed";
    return out;
  }
  if (out.files.size() == 1) return out;

  // Every check the rename touches must gain no error.
  std::map<std::string, std::string> renamed;
  OpenTexts after_open = scope.open;
  for (const FileRename& f : out.files) renamed.emplace(f.path, renamed_text(f.text, f.spans, new_name));
  for (const auto& [file, renamed_text] : renamed) after_open[file] = renamed_text;
  Checks after(scope.packages, after_open, scope.language);
  for (const auto& [file, before] : checks.all()) {
    auto it = renamed.find(file);
    if (it == renamed.end()) continue;
    const CheckedDocument& checked = after.of(file, it->second).checked;
    if (std::optional<diag::Diagnostic> d = new_error(error_codes(before.checked), checked)) {
      out.refusal = "refactor rename `" + old + "` to `" + std::string(new_name) + "` would leave `" +
                    checked.unit().source_map.file(d->primary.span.file).name() + "` failing to check (" +
                    std::string(d->code.as_str()) + " " + d->message + "); no files changed";
      return out;
    }
    if (checked.package_failure || checked.stop()) {
      out.refusal = "refactor rename `" + old + "` to `" + std::string(new_name) + "` would leave `" +
                    shown_path(file, shown_base) + "` failing to check; no files changed";
      return out;
    }
  }
  return out;
}

}  // namespace quarn::lsp
