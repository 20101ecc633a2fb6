// The scoped walk of one module (see scope_walk.h).
//
// Local scopes: rather than one map per open scope, searched innermost
// first, every open name sits in one hash map from the name to its innermost
// declaration, which links to the declaration it shadows. A scope's names are
// the tail of the declaration list from the mark taken when it opened, so
// closing it unlinks exactly those. A lookup therefore costs one hash probe
// however deep the scopes nest.
#include "quarn_resolve/scope_walk.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "quarn_diag/suggest.h"
#include "quarn_diag/str_cat.h"
#include "quarn_resolve/codes.h"
#include "quarn_resolve/name_index.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"
#include "quarn_syntax/builtin_names.h"
#include "quarn_syntax/token.h"

namespace quarn::resolve {

using syntax::ExprKind;
using syntax::PatternKind;
using syntax::StmtKind;
using syntax::TypeKind;

const ModuleTable& UnitTables::table(std::string_view module) const {
  static const ModuleTable empty;
  auto it = tables.find(module);
  return it == tables.end() ? empty : it->second;
}

uint32_t UnitTables::declaration_of(const ModuleAt& module, const ModuleTable& table,
                                    const ModuleTable::Entry& entry) const {
  if (module.position >= entry_declarations.size()) return kNoFact;
  const std::vector<uint32_t>& declared = entry_declarations[module.position];
  const auto at = static_cast<size_t>(&entry - table.bindings().data());
  return at < declared.size() ? declared[at] : kNoFact;
}

namespace {


// The open names of one namespace (values or types) across every open scope.
class OpenNames {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    std::string_view name;
    diag::Span span;
    uint32_t declaration;  // the declaration's record; kNone while hoisted ahead of it
    uint32_t shadowed;
  };

  // The innermost declaration of `name`, or null.
  const Entry* find(std::string_view name) const { return find(name, NameIndex::hash(name)); }
  const Entry* find(std::string_view name, uint64_t hash) const {
    const uint32_t* head = head_.find(name, hash);
    return head ? &entries_[*head] : nullptr;
  }
  uint32_t mark() const { return static_cast<uint32_t>(entries_.size()); }

  // Declares in the scope whose names start at `scope_mark`; a second
  // declaration in the same scope replaces the first.
  void declare(std::string_view name, diag::Span span, uint32_t declaration, uint32_t scope_mark) {
    auto [head, inserted] = head_.try_emplace(name, mark());
    if (!inserted) {
      if (*head >= scope_mark) {
        entries_[*head].span = span;
        entries_[*head].declaration = declaration;
        return;
      }
      entries_.push_back(Entry{name, span, declaration, *head});
      *head = mark() - 1;
      return;
    }
    entries_.push_back(Entry{name, span, declaration, kNone});
  }

  // Enters `name` ahead of its declaration, unless the scope already holds it.
  void hoist(std::string_view name, diag::Span span, uint32_t scope_mark) {
    const uint32_t* head = head_.find(name, NameIndex::hash(name));
    if (head && *head >= scope_mark) return;
    declare(name, span, kNone, scope_mark);
  }

  void close_to(uint32_t scope_mark) {
    while (entries_.size() > scope_mark) {
      const Entry& e = entries_.back();
      if (e.shadowed == kNone)
        head_.erase(e.name);
      else
        *head_.find(e.name) = e.shadowed;
      entries_.pop_back();
    }
  }

 private:
  std::vector<Entry> entries_;
  NameIndex head_;
};

class Walker {
 public:
  Walker(const WalkedModule& module, const UnitTables& unit, diag::Diagnostics& diagnostics,
         NameResolutionFacts& facts, std::vector<NodeBinding>& bindings, std::vector<uint32_t>& functions)
      : module_(module.name),
        source_(module.source),
        table_(unit.table(module.name)),
        unit_(unit),
        diagnostics_(diagnostics),
        facts_(facts),
        bindings_(bindings),
        functions_(functions),
        entry_declarations_(module.entry_declarations),
        first_entry_record_(module.first_entry_record),
        entry_records_end_(module.first_entry_record + static_cast<uint32_t>(module.entry_declarations.size())),
        next_entry_record_(module.first_entry_record),
        file_(module.file) {}

  // ---------------------------------------------------------------- statements

  void stmt(const syntax::Stmt& s) {
    const StmtKind& kind = s.kind;
    switch (kind.tag()) {
      case StmtKind::Tag::Export:
        stmt(*kind.get<StmtKind::Export>().value);
        return;
      case StmtKind::Tag::Function: {
        const syntax::FunctionDecl& decl = kind.get<StmtKind::Function>().value;
        const uint32_t name = declare_local(decl.name.span, NameNamespace::Value, DeclarationKind::Function);
        declares_function(s.id, name, function_decl(decl));
        return;
      }
      case StmtKind::Tag::TypeAlias: {
        const syntax::TypeAlias& decl = kind.get<StmtKind::TypeAlias>().value;
        declare_local(decl.name.span, NameNamespace::Type, DeclarationKind::TypeAlias);
        types_in(decl);
        return;
      }
      case StmtKind::Tag::Enum: {
        const syntax::EnumDecl& decl = kind.get<StmtKind::Enum>().value;
        declare_local(decl.name.span, NameNamespace::Type, DeclarationKind::NominalType);
        types_in(decl);
        return;
      }
      case StmtKind::Tag::Record: {
        const syntax::RecordDecl& decl = kind.get<StmtKind::Record>().value;
        declare_local(decl.name.span, NameNamespace::Type, DeclarationKind::NominalType);
        for (const syntax::RecordFieldDecl& field : decl.fields) {
          ty(field.ty);
          if (field.default_) {
            ++record_default_depth_;
            expr(*field.default_);
            --record_default_depth_;
          }
        }
        return;
      }
      case StmtKind::Tag::Newtype: {
        const syntax::NewtypeDecl& decl = kind.get<StmtKind::Newtype>().value;
        declare_local(decl.name.span, NameNamespace::Type, DeclarationKind::NominalType);
        types_in(decl);
        return;
      }
      case StmtKind::Tag::Impl: {
        const auto& methods = kind.get<StmtKind::Impl>().value.methods;
        const size_t at = functions_.size();
        declares(s.id, static_cast<uint32_t>(at));
        // Every method's entry is made first: an impl inside a body adds its
        // own after them.
        functions_.resize(at + methods.size(), kNoFact);
        for (size_t i = 0; i < methods.size(); ++i) functions_[at + i] = function_decl(methods[i].decl);
        return;
      }
      case StmtKind::Tag::Protocol: {
        const syntax::ProtocolDecl& decl = kind.get<StmtKind::Protocol>().value;
        declare_local(decl.name.span, NameNamespace::Type, DeclarationKind::Protocol);
        types_in(decl);  // the method signatures: defaults and bodies are not walked
        return;
      }
      case StmtKind::Tag::Let: {
        const auto& let = kind.get<StmtKind::Let>();
        if (let.ty) ty(*let.ty);
        pattern_types(let.pattern);
        expr(let.value);
        // Most `let`s bind one plain or typed name: its node declares it.
        if (const auto* binding = let.pattern.kind.get_if<PatternKind::Binding>()) {
          declares(let.pattern.id, declare_local(binding->value.span, NameNamespace::Value, DeclarationKind::Let));
          return;
        }
        if (const auto* typed = let.pattern.kind.get_if<PatternKind::Typed>()) {
          declares(let.pattern.id, declare_local(typed->name.span, NameNamespace::Value, DeclarationKind::Let));
          return;
        }
        names_.clear();
        name_nodes_.clear();
        collect_pattern(let.pattern, source_, names_, &name_nodes_);
        for (size_t i = 0; i < names_.size(); ++i)
          declares(name_nodes_[i], declare_local(names_[i], NameNamespace::Value, DeclarationKind::Let));
        return;
      }
      case StmtKind::Tag::Const: {
        const auto& c = kind.get<StmtKind::Const>();
        if (c.ty) ty(*c.ty);
        expr(c.value);
        declares(s.id, declare_local(c.name.span, NameNamespace::Value, DeclarationKind::Const));
        return;
      }
      case StmtKind::Tag::Assign:
        assign(kind.get<StmtKind::Assign>());
        return;
      case StmtKind::Tag::Using: {
        const auto& u = kind.get<StmtKind::Using>();
        expr(u.value);
        const diag::Span body = u.body->span;
        const diag::Span bound[] = {u.name.span};
        declares(s.id, open_scope(ScopeKind::Using, body, bound, DeclarationKind::Using));
        block_in_scope(*u.body);
        close_scope();
        return;
      }
      default:  // imports, `return`, `break`, `continue`, `defer`, `while`, expressions
        children(s);
        return;
    }
  }

 private:
  // The expressions and blocks `node` holds, each block a scope of its own;
  // the walk reaches no type or pattern below them.
  template <class N>
  void children(const N& node) {
    syntax::for_each_nearest<syntax::Expr, syntax::Block, syntax::Type, syntax::Pattern>(
        node, syntax::Overloaded{[this](const syntax::Expr& e) { expr(e); },
                                 [this](const syntax::Block& b) { block_in_scope(b); }, [](const auto&) {}});
  }

  // Every type `node` holds, outside expressions and blocks.
  template <class N>
  void types_in(const N& node) {
    syntax::for_each_nearest<syntax::Type, syntax::Expr, syntax::Block>(
        node, syntax::Overloaded{[this](const syntax::Type& t) { ty(t); }, [](const auto&) {}});
  }
  // ---------------------------------------------------------------- scopes

  struct LocalScope {
    uint32_t id;
    uint32_t values_mark;
    uint32_t types_mark;
  };

  uint32_t innermost() const { return scopes_.empty() ? 0 : scopes_.back().id; }

  void push_scope(diag::Span span) {
    facts_.scopes.push_back(ResolvedScopeFact{next_scope_, innermost(), file_, span, ScopeKind::Block});
    scopes_.push_back(LocalScope{next_scope_++, values_.mark(), types_.mark()});
  }

  // A scope that binds names as it opens: the names' records come before the
  // scope's own, in order. Gives the first name's record.
  uint32_t open_scope(ScopeKind kind, diag::Span span, std::span<const diag::Span> bound, DeclarationKind declared) {
    const uint32_t parent = innermost();
    const uint32_t id = next_scope_++;
    scopes_.push_back(LocalScope{id, values_.mark(), types_.mark()});
    const auto first = static_cast<uint32_t>(facts_.declarations.size());
    for (diag::Span name : bound) declare_local(name, NameNamespace::Value, declared);
    facts_.scopes.push_back(ResolvedScopeFact{id, parent, file_, span, kind});
    return first;
  }

  // A scope that binds a pattern's names as it opens: each name's node
  // keeps its record.
  void open_pattern_scope(ScopeKind kind, const syntax::Pattern& pattern) {
    bound_.clear();
    bound_nodes_.clear();
    collect_pattern(pattern, source_, bound_, &bound_nodes_);
    const uint32_t first = open_scope(kind, pattern.span, bound_, DeclarationKind::Pattern);
    for (size_t i = 0; i < bound_nodes_.size(); ++i) declares(bound_nodes_[i], first + static_cast<uint32_t>(i));
  }

  // Node `node` declares names (see `NodeBinding`): `declaration` says
  // which records they have.
  void declares(syntax::NodeId node, uint32_t declaration) {
    if (node < bindings_.size() && bindings_[node].kind == BindingKind::None) bindings_[node].declaration = declaration;
  }

  // Function statement `node` declares the name of record `name` and
  // parameters from record `first_parameter` on: both kept in its slot, the
  // second in the reference bits a `None` node leaves unused.
  void declares_function(syntax::NodeId node, uint32_t name, uint32_t first_parameter) {
    if (node >= bindings_.size() || bindings_[node].kind != BindingKind::None) return;
    bindings_[node].declaration = name;
    bindings_[node].reference = first_parameter < NodeBinding::kNoReference ? first_parameter : NodeBinding::kNoReference;
  }

  void close_scope() {
    values_.close_to(scopes_.back().values_mark);
    types_.close_to(scopes_.back().types_mark);
    scopes_.pop_back();
  }

  // Gives the name's record: a module-level name's is the table's, made
  // before the walk (none for a name bound twice).
  uint32_t declare_local(diag::Span span, NameNamespace ns, DeclarationKind kind) {
    if (scopes_.empty()) return module_record(span);
    const std::string_view name = text(source_, span);
    const auto declaration = static_cast<uint32_t>(facts_.declarations.size());
    if (ns == NameNamespace::Type)
      types_.declare(name, span, declaration, scopes_.back().types_mark);
    else
      values_.declare(name, span, declaration, scopes_.back().values_mark);
    if (kind == DeclarationKind::Function && !waiting_.empty()) settle_waiting(span, declaration);
    // Built in place: the records are large and there is one per name.
    ResolvedDeclarationFact& fact = facts_.declarations.emplace_back();
    fact.name = name;
    fact.file = file_;
    fact.scope = innermost();
    fact.span = span;
    fact.name_namespace = ns;
    fact.kind = kind;
    return declaration;
  }

  // The table's record of the module-level name at `span`, or kNoFact (a
  // name bound twice, a protocol). Module-level names are declared in the
  // order of their spans, which is the records' order, so a cursor finds
  // each with no lookup by name; one declared out of order is bisected for.
  uint32_t module_record(diag::Span span) {
    const std::vector<ResolvedDeclarationFact>& records = facts_.declarations;
    auto starts_before = [&](uint32_t at) { return records[at].span.lo < span.lo; };
    uint32_t lo = next_entry_record_, hi = lo;
    if (lo > first_entry_record_ && !starts_before(lo - 1)) {
      lo = first_entry_record_;  // behind the cursor
    } else {
      for (uint32_t steps = 0; lo < entry_records_end_ && starts_before(lo) && steps < 8; ++steps) ++lo;
      hi = lo < entry_records_end_ && starts_before(lo) ? entry_records_end_ : lo;
    }
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (starts_before(mid)) lo = mid + 1;
      else hi = mid;
    }
    const uint32_t at = lo;
    next_entry_record_ = at;
    return at < entry_records_end_ && records[at].span == span ? at : kNoFact;
  }

  void settle_waiting(diag::Span name, uint32_t declaration) {
    auto it = waiting_.find(name.lo);
    if (it == waiting_.end()) return;
    for (syntax::NodeId node : it->second) bindings_[node].declaration = declaration;
    waiting_.erase(it);
  }

  void block_contents(const syntax::Block& block) {
    for (const syntax::Stmt& s : block.stmts) stmt(s);
    if (block.tail) expr(**block.tail);
  }

  // A block's functions are in scope from its start; their declaration
  // records still come where the walk meets them.
  void block_in_scope(const syntax::Block& block) {
    push_scope(block.span);
    syntax::for_each_block_function(block, [this](const syntax::FunctionDecl& f) {
      values_.hoist(text(source_, f.name.span), f.name.span, scopes_.back().values_mark);
    });
    block_contents(block);
    close_scope();
  }

  // Gives the first parameter's record.
  // A lambda's or a function's body written in a record-field default runs
  // when it is called, after the default: a module's private bindings are
  // out of its reach then.
  struct LaterInDefault {
    Walker& w;
    const uint32_t depth;
    const char* const later;
    LaterInDefault(Walker& walker, const char* what)
        : w(walker), depth(std::exchange(walker.record_default_depth_, 0)), later(walker.default_later_) {
      if (depth > 0) w.default_later_ = what;
    }
    ~LaterInDefault() {
      w.record_default_depth_ = depth;
      w.default_later_ = later;
    }
  };

  uint32_t function_decl(const syntax::FunctionDecl& decl) {
    const LaterInDefault later(*this, "a function declared");
    // Defaults see the enclosing scope, not the parameters.
    for (const syntax::Param& param : decl.params) {
      ty(param.ty);
      if (param.default_) expr(*param.default_);
    }
    if (decl.return_type) ty(*decl.return_type);
    bound_.clear();
    for (const syntax::Param& param : decl.params) bound_.push_back(param.name.span);
    const uint32_t first =
        open_scope(ScopeKind::Function, cover(decl.name.span, decl.body->span), bound_, DeclarationKind::Parameter);
    block_in_scope(*decl.body);
    close_scope();
    return first;
  }

  static diag::Span cover(diag::Span a, diag::Span b) {
    return diag::Span{a.file, a.lo < b.lo ? a.lo : b.lo, a.hi > b.hi ? a.hi : b.hi};
  }

  // ---------------------------------------------------------------- expressions

  void expr(const syntax::Expr& e) {
    const ExprKind& kind = e.kind;
    switch (kind.tag()) {
      case ExprKind::Tag::Ident: {
        const std::string_view name = text(source_, e.span);
        const ModuleTable::Entry* entry = record_value_reference(e.id, name, e.span, ReferenceRole::Read);
        if (entry && entry->binding.kind == Binding::Kind::Namespace) namespace_misuse(name, e.span);
        return;
      }
      case ExprKind::Tag::Match: {
        const auto& m = kind.get<ExprKind::Match>();
        expr(*m.scrutinee);
        for (const syntax::CaseClause& arm : m.cases) {
          pattern_types(arm.pattern);
          open_pattern_scope(ScopeKind::Pattern, arm.pattern);
          if (arm.guard) expr(*arm.guard);
          children(arm.body);
          close_scope();
        }
        return;
      }
      case ExprKind::Tag::For: {
        const auto& f = kind.get<ExprKind::For>();
        expr(*f.iter);
        pattern_types(f.pattern);
        open_pattern_scope(ScopeKind::Pattern, f.pattern);
        block_in_scope(*f.body);
        close_scope();
        return;
      }
      case ExprKind::Tag::Member: {
        const auto& m = kind.get<ExprKind::Member>();
        if (m.object->kind.is<ExprKind::Ident>()) {
          const std::string_view ns = text(source_, m.object->span);
          if (const std::string* path = namespace_target(ns)) {
            namespace_member(e.id, ns, m.field, *path);
            return;
          }
        }
        expr(*m.object);
        return;
      }
      case ExprKind::Tag::Lambda: {
        const auto& l = kind.get<ExprKind::Lambda>();
        for (const syntax::LambdaParam& param : l.params)
          if (param.ty) ty(*param.ty);
        bound_.clear();
        for (const syntax::LambdaParam& param : l.params) bound_.push_back(param.name.span);
        declares(e.id, open_scope(ScopeKind::Lambda, e.span, bound_, DeclarationKind::Parameter));
        {
          const LaterInDefault later(*this, "a lambda");
          expr(*l.body);
        }
        close_scope();
        return;
      }
      case ExprKind::Tag::Comprehension: {
        const auto& c = kind.get<ExprKind::Comprehension>();
        size_t opened = 0;
        for (const syntax::CompClause& clause : c.clauses) {
          if (const auto* cond = clause.get_if<syntax::CompClause::If>()) {
            expr(*cond->value);
            continue;
          }
          const auto& f = clause.get<syntax::CompClause::For>();
          expr(*f.iter);
          pattern_types(f.pattern);
          open_pattern_scope(ScopeKind::Comprehension, f.pattern);
          ++opened;
        }
        children(c.body);
        for (; opened > 0; --opened) close_scope();
        return;
      }
      case ExprKind::Tag::Call: {  // explicit type arguments are not walked
        const auto& c = kind.get<ExprKind::Call>();
        const size_t first = facts_.references.size();
        expr(*c.callee);
        callee(e.id, first, c.callee->span);
        for (const syntax::CallArg& arg : c.args) children(arg);
        return;
      }
      case ExprKind::Tag::Pipe: {
        const auto& p = kind.get<ExprKind::Pipe>();
        expr(*p.lhs);
        if (const auto* stage = p.rhs.get_if<syntax::PipeRhs::Expr>()) {
          const size_t first = facts_.references.size();
          expr(*stage->value);
          callee(e.id, first, stage->value->span);
        }
        return;
      }
      default:
        children(e);
        return;
    }
  }

  // Marks call `node` with the name its callee denotes: of the references
  // made since `first` (the callee's), the rightmost inside `span` by start,
  // then end, then the later record. A callee of many references (a long
  // method chain, a lambda) is left unmarked, to be found by span, so that
  // nested callees cost no more than their own references.
  // The call's binding takes the declaration the chosen reference's node
  // was bound to, settled with it when that waits on a hoisted function.
  void callee(syntax::NodeId node, size_t first, diag::Span span) {
    const std::vector<ResolvedReferenceFact>& refs = facts_.references;
    if (node >= bindings_.size() || bindings_[node].kind != BindingKind::None || refs.size() - first > kCalleeSearched)
      return;
    size_t chosen = SIZE_MAX;
    for (size_t i = first; i < refs.size(); ++i) {
      const diag::Span& r = refs[i].span;
      if (r.lo < span.lo || r.lo > span.hi || r.hi > span.hi) continue;
      if (chosen == SIZE_MAX) {
        chosen = i;
        continue;
      }
      const diag::Span& c = refs[chosen].span;
      if (r.lo != c.lo ? r.lo > c.lo : r.hi >= c.hi) chosen = i;
    }
    if (chosen >= NodeBinding::kNoReference) return;
    bindings_[node].reference = static_cast<uint32_t>(chosen);
    bindings_[node].kind = BindingKind::Callee;
    const syntax::NodeId by = recent_nodes_[chosen % kCalleeSearched];
    if (by >= bindings_.size() || bindings_[by].reference != chosen) return;
    bindings_[node].declaration = bindings_[by].declaration;
    if (bindings_[by].kind == BindingKind::Declaration && bindings_[by].declaration == kNoFact && refs[chosen].target_span)
      waiting_[refs[chosen].target_span->lo].push_back(node);
  }

  void assign(const StmtKind::Assign& a) {
    const syntax::Expr& target = a.target;
    if (target.kind.is<ExprKind::Ident>()) {
      const std::string_view name = text(source_, target.span);
      if (const ModuleTable::Entry* entry = record_value_reference(target.id, name, target.span, ReferenceRole::Write)) {
        if (entry->binding.kind == Binding::Kind::Namespace)
          namespace_misuse(name, target.span);
        else if (entry->binding.kind == Binding::Kind::Imported)
          report(codes::ASSIGN_IMPORTED, diag::backquoted(name) + " is an imported binding and cannot be assigned",
                 target.span);
      }
      expr(a.value);
      return;
    }
    if (const auto* member = target.kind.get_if<ExprKind::Member>()) {
      if (member->object->kind.is<ExprKind::Ident>()) {
        const std::string_view ns = text(source_, member->object->span);
        if (namespace_target(ns)) {
          report(codes::ASSIGN_IMPORTED,
                 diag::str_cat({"`", ns, ".", text(source_, member->field.span),
                                "` is an exported binding viewed through a namespace and cannot be assigned"}),
                 target.span);
          expr(a.value);
          return;
        }
      }
    }
    expr(target);
    expr(a.value);
  }

  // ---------------------------------------------------------------- types and patterns

  void ty(const syntax::Type& t) {
    const TypeKind& kind = t.kind;
    if (const auto* named = kind.get_if<TypeKind::Named>()) {
      const std::string_view name = text(source_, named->name.span);
      const uint64_t hash = NameIndex::hash(name);
      ResolvedReferenceFact& fact = reference(t.id, name, named->name.span, NameNamespace::Type, ReferenceRole::Type);
      if (const OpenNames::Entry* local = types_.find(name, hash)) {
        target_here(fact, name, local->span, NameNamespace::Type);
        bind(t.id, BindingKind::Declaration, local->declaration);
      } else {
        const ModuleTable::Entry* entry = table_.find(name, hash);
        if (entry && (entry->binding.kind == Binding::Kind::Imported ||
                      entry->binding.kind == Binding::Kind::TypeAlias ||
                      entry->binding.kind == Binding::Kind::Nominal)) {
          target_here(fact, name, entry->span, NameNamespace::Type);
          bind_module_level(t.id, *entry);
        } else if (syntax::is_builtin_type_name(name)) {
          bind(t.id, BindingKind::Builtin, kNoFact);
        }
      }
    } else if (const auto* q = kind.get_if<TypeKind::Qualified>()) {
      qualified(t.id, *q);
    }
    types_in(t);  // the arguments, fields, parameters and members
  }

  void qualified(syntax::NodeId node, const TypeKind::Qualified& q) {
    const std::string_view ns = text(source_, q.ns.span);
    const ModuleTable::Entry* entry = values_.find(ns) ? nullptr : table_.find(ns);
    if (!entry || entry->binding.kind != Binding::Kind::Namespace) {
      report(codes::NAMESPACE_MEMBER_KIND,
             "the head of a qualified type must be a namespace binding; " + diag::backquoted(ns) + " is not one here",
             q.ns.span);
    } else {
      const std::string& path = entry->binding.module;
      const ModuleTable& target = unit_.table(path);
      const std::string_view name = text(source_, q.name.span);
      member_reference(node, ns, q.name.span, path, target, NameNamespace::Type, ReferenceRole::Type);
      if (std::optional<ExportKind> kind = target.export_kind(name)) {
        if (*kind != ExportKind::Type)
          report(codes::NAMESPACE_MEMBER_KIND,
                 diag::backquoted(name) + " is exported by " + diag::backquoted(path) + " but is not a type alias", q.name.span);
      } else {
        not_exported(name, path, target, q.name.span);
      }
    }
  }

  // The types a pattern holds (typed sub-patterns); its literal and range
  // expressions are not walked.
  void pattern_types(const syntax::Pattern& pattern) {
    syntax::for_each_nearest<syntax::Type, syntax::Expr>(
        pattern, syntax::Overloaded{[this](const syntax::Type& t) { ty(t); }, [](const syntax::Expr&) {}});
  }
  // ---------------------------------------------------------------- references

  // A new reference record, built in place at the end of the list: the
  // records are large and there is one per name read or written.
  // The node's binding starts as `Unbound`, naming the record.
  ResolvedReferenceFact& reference(syntax::NodeId node, std::string_view name, diag::Span span, NameNamespace ns,
                                   ReferenceRole role) {
    const size_t at = facts_.references.size();
    recent_nodes_[at % kCalleeSearched] = node;
    if (node < bindings_.size() && at < NodeBinding::kNoReference) {
      bindings_[node].declaration = kNoFact;
      bindings_[node].reference = static_cast<uint32_t>(at);
      bindings_[node].kind = BindingKind::Unbound;
    }
    ResolvedReferenceFact& fact = facts_.references.emplace_back();
    fact.name = name;
    fact.file = file_;
    fact.scope = innermost();
    fact.span = span;
    fact.name_namespace = ns;
    fact.role = role;
    return fact;
  }

  // A target in this module's own file.
  void target_here(ResolvedReferenceFact& fact, std::string_view name, diag::Span span, NameNamespace ns) const {
    fact.target_module = module_;
    fact.target_name = name;
    fact.target_file = file_;
    fact.target_span = span;
    fact.target_namespace = ns;
  }

  // Records the reference and gives the module-level binding it reaches,
  // if any (none when a local binding shadows the name).
  const ModuleTable::Entry* record_value_reference(syntax::NodeId node, std::string_view name, diag::Span span,
                                                   ReferenceRole role) {
    ResolvedReferenceFact& fact = reference(node, name, span, NameNamespace::Value, role);
    const uint64_t hash = NameIndex::hash(name);
    const ModuleTable::Entry* entry = nullptr;
    if (const OpenNames::Entry* local = values_.find(name, hash)) {
      target_here(fact, name, local->span, NameNamespace::Value);
      bind(node, BindingKind::Declaration, local->declaration);
      if (local->declaration == OpenNames::kNone && node < bindings_.size()) waiting_[local->span.lo].push_back(node);
    } else if ((entry = table_.find(name, hash))) {
      bind_module_level(node, *entry);
      const Binding& b = entry->binding;
      switch (b.kind) {
        case Binding::Kind::TypeAlias:
        case Binding::Kind::Nominal:
          target_here(fact, name, entry->span, NameNamespace::Type);
          break;
        case Binding::Kind::Namespace:
          fact.name_namespace = NameNamespace::Module;
          fact.target_module = b.module;
          fact.target_file = file_;
          fact.target_span = entry->span;
          fact.target_namespace = NameNamespace::Module;
          break;
        case Binding::Kind::Imported:
          fact.target_module = b.module;
          fact.target_name = b.selected;
          fact.target_file = file_;
          fact.target_span = entry->span;
          fact.target_namespace =
              unit_.table(b.module).exports_type(b.selected) ? NameNamespace::Type : NameNamespace::Value;
          break;
        case Binding::Kind::Function:
        case Binding::Kind::Let:
        case Binding::Kind::Const:
          target_here(fact, name, entry->span, NameNamespace::Value);
          break;
      }
    } else if (syntax::is_builtin_value_name(name)) {
      bind(node, BindingKind::Builtin, kNoFact);
    }
    return entry;
  }

  // The path of the namespace `name` denotes here, unless a local value
  // shadows it.
  const std::string* namespace_target(std::string_view name) const {
    const uint64_t hash = NameIndex::hash(name);
    if (values_.find(name, hash)) return nullptr;
    const ModuleTable::Entry* entry = table_.find(name, hash);
    if (!entry || entry->binding.kind != Binding::Kind::Namespace) return nullptr;
    return &entry->binding.module;
  }

  // `ns.member` as one reference at the member, targeting the member's
  // binding in the namespace's module when it has one.
  void member_reference(syntax::NodeId node, std::string_view ns, diag::Span member_span, const std::string& path,
                        const ModuleTable& target, NameNamespace ns_kind, ReferenceRole role) {
    const std::string_view member = text(source_, member_span);
    ResolvedReferenceFact& fact = reference(node, std::string_view(), member_span, ns_kind, role);
    dotted_.assign(ns).push_back('.');
    dotted_.append(member);
    fact.name = dotted_;
    auto file = unit_.module_files.find(path);
    const ModuleTable::Entry* entry = target.find(member);
    bind(node, BindingKind::Member,
         file != unit_.module_files.end() && entry ? unit_.declaration_of(file->second, target, *entry) : kNoFact);
    if (file != unit_.module_files.end() && entry) {
      fact.target_module = path;
      fact.target_name = std::string(member);
      fact.target_file = file->second.file;
      fact.target_span = entry->span;
      fact.target_namespace = ns_kind == NameNamespace::Type || target.exports_type(member) ? NameNamespace::Type
                                                                                             : NameNamespace::Value;
    }
  }

  void namespace_member(syntax::NodeId node, std::string_view ns, const syntax::Ident& field,
                        const std::string& path) {
    const ModuleTable& target = unit_.table(path);
    member_reference(node, ns, field.span, path, target, NameNamespace::Value, ReferenceRole::NamespaceMember);
    const std::string_view member = text(source_, field.span);
    if (syntax::lookup_keyword(member)) {
      report(codes::NAMESPACE_MEMBER_KIND,
             "namespace members are exported declarations and cannot be keyword-named (`" + std::string(ns) + "." +
                 std::string(member) + "`)",
             field.span);
      return;
    }
    if (std::optional<ExportKind> kind = target.export_kind(member)) {
      if (*kind != ExportKind::Type) return;
      const ModuleTable::Entry* entry = target.find(member);
      if (entry && entry->binding.kind == Binding::Kind::Nominal && entry->binding.nominal)
        // A namespace names the type but builds none of its values.
        report(codes::NAMESPACE_MEMBER_KIND,
               diag::backquoted(member) + " is " + entry->binding.nominal + " exported by " + diag::backquoted(path) +
                   ", not a value: through the namespace it names a type only (`" + std::string(ns) + "." +
                   std::string(member) + "`); to build one, import the module by name instead: `import " + path +
                   " { " + std::string(member) + ", … }`",
               field.span);
      else
        report(codes::NAMESPACE_MEMBER_KIND,
               diag::backquoted(member) + " is an exported type alias of " + diag::backquoted(path) +
                   ", not a value; use it in type position",
               field.span);
      return;
    }
    // A record-field default may read a private immutable binding of the
    // module it names.
    if (record_default_depth_ > 0 && target.has_private_immutable_runtime_let(member)) return;
    if (default_later_ && target.has_private_immutable_runtime_let(member)) {
      report(codes::NOT_EXPORTED,
             diag::backquoted(member) + " is not exported by " + diag::backquoted(path) + ": " + default_later_ +
                 " in a record-field default runs after the default, where private bindings are out of "
                 "reach; export " + diag::backquoted(member) + " to read it there",
             field.span);
      return;
    }
    not_exported(member, path, target, field.span);
  }

  // What the reference just recorded at `node` denotes.
  void bind(syntax::NodeId node, BindingKind kind, uint32_t declaration) {
    if (node >= bindings_.size() || bindings_[node].kind == BindingKind::None) return;
    bindings_[node].kind = kind;
    bindings_[node].declaration = declaration;
  }

  void bind_module_level(syntax::NodeId node, const ModuleTable::Entry& entry) {
    const auto at = static_cast<size_t>(&entry - table_.bindings().data());
    const uint32_t declaration = at < entry_declarations_.size() ? entry_declarations_[at] : kNoFact;
    switch (entry.binding.kind) {
      case Binding::Kind::Namespace:
        bind(node, BindingKind::Namespace, declaration);
        return;
      case Binding::Kind::Imported:
        bind(node, BindingKind::Import, declaration);
        return;
      case Binding::Kind::Function:
      case Binding::Kind::TypeAlias:
      case Binding::Kind::Nominal:
      case Binding::Kind::Let:
      case Binding::Kind::Const:
        bind(node, BindingKind::Declaration, declaration);
        return;
    }
  }

  void not_exported(std::string_view name, std::string_view path, const ModuleTable& target, diag::Span at) {
    report(codes::NOT_EXPORTED,
           diag::backquoted(name) + " is not exported by " + diag::backquoted(path) + diag::did_you_mean(name, target.export_names()), at);
  }

  void namespace_misuse(std::string_view name, diag::Span span) {
    report(codes::NAMESPACE_AS_VALUE,
           diag::backquoted(name) + " is a namespace, not a value; it may appear only as `" + std::string(name) + ".member`",
           span);
  }

  void report(diag::Code code, std::string message, diag::Span span) {
    diagnostics_.push_back(diag::Diagnostic::error(code, std::move(message), diag::Label{span, ""}));
  }

  const std::string_view module_;
  const std::string_view source_;
  const ModuleTable& table_;
  const UnitTables& unit_;
  diag::Diagnostics& diagnostics_;
  NameResolutionFacts& facts_;
  std::vector<NodeBinding>& bindings_;
  std::vector<uint32_t>& functions_;
  const std::span<const uint32_t> entry_declarations_;
  const uint32_t first_entry_record_;
  const uint32_t entry_records_end_;
  uint32_t next_entry_record_;  // where the next module-level name's record is looked for
  const diag::FileId file_;
  std::vector<LocalScope> scopes_;
  OpenNames values_;
  OpenNames types_;
  uint32_t record_default_depth_ = 0;
  // Inside a record-field default, the innermost lambda or function
  // declared there, whose body runs when it is called: "a lambda", "a
  // function declared"; null outside one.
  const char* default_later_ = nullptr;
  uint32_t next_scope_ = 1;
  std::vector<diag::Span> names_;  // scratch for a `let`'s bound names
  std::vector<syntax::NodeId> name_nodes_;  // and their nodes
  std::vector<diag::Span> bound_;  // scratch for the names a scope binds as it opens
  std::vector<syntax::NodeId> bound_nodes_;  // and a pattern's nodes
  std::string dotted_;              // scratch for a `ns.member` name
  // The nodes naming a hoisted function before its declaration record
  // exists, by the start of the function's name: its declaration fills in
  // their bindings. Empty unless a body calls ahead.
  std::unordered_map<uint32_t, std::vector<syntax::NodeId>> waiting_;
  // A callee of more references than this is left unmarked.
  static constexpr size_t kCalleeSearched = 64;
  // The node of each of the last `kCalleeSearched` references, by reference
  // position modulo that: all a callee's references, when it is marked.
  std::array<syntax::NodeId, kCalleeSearched> recent_nodes_{};
};

}  // namespace

void walk_module(const WalkedModule& module, const UnitTables& unit, diag::Diagnostics& diagnostics,
                 NameResolutionFacts& facts, std::vector<NodeBinding>& bindings, std::vector<uint32_t>& functions) {
  bindings.assign(module.program.node_count, NodeBinding{});
  functions.clear();
  Walker walker(module, unit, diagnostics, facts, bindings, functions);
  for (const syntax::Stmt& item : module.program.items) walker.stmt(item);
}

}  // namespace quarn::resolve
