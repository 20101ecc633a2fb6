// The definition search: one walk in source order over a document's tree,
// binding names into a stack of scopes as it reaches them and resolving uses
// against what is bound so far (plus the whole module scope, scanned first,
// and each block's functions, bound as the block opens, so that a function
// may be used above its declaration).
//
// The walk runs in one of two modes. Asked about one offset, it decides at
// the first identifier covering it and stops. Indexing, it decides at every
// identifier, records the answer and goes on as if it had not been covered;
// up to the point where the one-offset walk stops, both have done exactly
// the same, so the first recorded answer covering an offset is the answer.
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/rename_scope.h"

#include <algorithm>
#include <unordered_map>

#include "quarn_profile/lsp_quick_fix.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"
#include "quarn_lexer/lexer.h"
#include "quarn_parser/parser.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::lsp {

using diag::Span;
namespace sx = syntax;

std::string_view span_text(std::string_view text, Span span) {
  auto boundary = [&](uint32_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
  };
  if (span.lo > span.hi || span.hi > text.size() || !boundary(span.lo) || !boundary(span.hi)) return {};
  return text.substr(span.lo, span.hi - span.lo);
}

namespace {

using Scope = std::unordered_map<std::string_view, Span>;

struct TypeMembers {
  Scope fields, variants, methods;
};

// One decision of an indexing walk; `member` when the identifier names a
// member (after `.`, a named argument, a field of a record construction or
// pattern), which is never a lexical binding.
struct Decision {
  Span ident;
  std::optional<Span> binding;
  bool member = false;
};

class Search {
 public:
  // With an offset, the one-offset search; without, the indexing walk.
  Search(std::string_view text, std::optional<uint32_t> offset) : text_(text), offset_(offset) {}

  std::optional<Span> result;
  std::vector<Decision> decisions;

  bool run(const sx::Program& program) {
    scopes_.emplace_back();
    for (const sx::Stmt& item : program.items) prescan(item);
    for (const sx::Stmt& item : program.items)
      if (visit_stmt(item)) return true;
    return false;
  }

 private:
  // ---- cursor and decisions

  bool covers(Span s) const {
    if (!offset_) return s.lo < s.hi;
    return s.lo <= *offset_ && *offset_ < s.hi;
  }
  // Decides an identifier; true stops the walk (the one-offset search).
  bool decide(Span ident, std::optional<Span> binding, bool member = false) {
    if (!offset_) {
      decisions.push_back(Decision{ident, binding, member});
      return false;
    }
    result = binding;
    return true;
  }

  void insert(Scope& scope, Span s) { scope[span_text(text_, s)] = s; }

  bool bind(const sx::Ident& id) {
    if (covers(id.span) && decide(id.span, id.span)) return true;
    insert(scopes_.back(), id.span);
    return false;
  }
  // What a name means where the walk stands: the innermost binding of it.
  std::optional<Span> lookup(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return found->second;
    }
    return std::nullopt;
  }
  bool use(Span s) {
    if (!covers(s)) return false;
    return decide(s, lookup(span_text(text_, s)));
  }

  // ---- member names: never a lexical binding

  // The type a plain name before `.` or `{` names, when it names one the
  // top level declares.
  const TypeMembers* type_named(const sx::Expr& e) const {
    if (!e.kind.is<sx::ExprKind::Ident>()) return nullptr;
    std::optional<Span> b = lookup(span_text(text_, e.span));
    if (!b) return nullptr;
    auto type = type_named_at_.find(b->lo);
    if (type == type_named_at_.end()) return nullptr;
    auto members = types_.find(type->second);
    return members == types_.end() ? nullptr : &members->second;
  }
  static std::optional<Span> in(const Scope& scope, std::string_view name) {
    auto it = scope.find(name);
    if (it == scope.end()) return std::nullopt;
    return it->second;
  }
  // What `object.name` names: after a type, its variant or its method;
  // after a value, whose type the search does not know, the impl method of
  // that name when the document declares exactly one; otherwise nothing.
  std::optional<Span> member_target(const sx::Expr* object, std::string_view name) const {
    if (object)
      if (const TypeMembers* type = type_named(*object)) {
        if (std::optional<Span> variant = in(type->variants, name)) return variant;
        return in(type->methods, name);
      }
    auto methods = methods_.find(name);
    if (methods != methods_.end() && methods->second.size() == 1) return methods->second.front();
    return std::nullopt;
  }
  bool member(const sx::Expr* object, Span field) {
    if (!covers(field)) return false;
    return decide(field, member_target(object, span_text(text_, field)), true);
  }
  // The parameter a named argument names: of the function or method the
  // callee names, when the document declares it.
  std::optional<Span> named_parameter(const sx::Expr& callee, std::string_view name) const {
    std::optional<Span> function;
    if (callee.kind.is<sx::ExprKind::Ident>()) function = lookup(span_text(text_, callee.span));
    else if (auto* m = callee.kind.get_if<sx::ExprKind::Member>()) function = member_target(&*m->object, span_text(text_, m->field.span));
    if (!function) return std::nullopt;
    auto decl = functions_.find(function->lo);
    if (decl == functions_.end()) return std::nullopt;
    for (const sx::Param& p : decl->second->params)
      if (span_text(text_, p.name.span) == name) return p.name.span;
    return std::nullopt;
  }
  // A field of the record a construction or a pattern names by its type.
  std::optional<Span> record_field(const TypeMembers* type, std::string_view name) const {
    return type ? in(type->fields, name) : std::nullopt;
  }
  const TypeMembers* record_named(Span name) const {
    std::optional<Span> b = lookup(span_text(text_, name));
    if (!b) return nullptr;
    auto type = type_named_at_.find(b->lo);
    if (type == type_named_at_.end()) return nullptr;
    auto members = types_.find(type->second);
    return members == types_.end() ? nullptr : &members->second;
  }
  // A label is its own definition and is never bound.
  bool label(const std::optional<sx::Ident>& l) { return l && covers(l->span) && decide(l->span, l->span); }

  // Pushes a scope for its lifetime.
  struct Nested {
    explicit Nested(std::vector<Scope>& s) : scopes(s) { scopes.emplace_back(); }
    ~Nested() { scopes.pop_back(); }
    std::vector<Scope>& scopes;
  };

  // ---- the module scope

  void collect(const sx::Pattern& p, Scope& scope) {
    const sx::PatternKind& k = p.kind;
    using PK = sx::PatternKind;
    if (auto* b = k.get_if<PK::Binding>()) insert(scope, b->value.span);
    else if (auto* t = k.get_if<PK::Typed>()) insert(scope, t->name.span);
    else if (auto* o = k.get_if<PK::Or>()) {
      for (const sx::Pattern& alt : o->value) collect(alt, scope);
    } else if (auto* c = k.get_if<PK::Constructor>()) {
      for (const sx::Pattern& a : c->args) collect(a, scope);
    } else if (auto* l = k.get_if<PK::List>()) {
      for (const sx::ListPatternElem& e : l->value) {
        if (auto* el = e.get_if<sx::ListPatternElem::Pattern>()) collect(el->value, scope);
        else if (auto* rest = e.get_if<sx::ListPatternElem::Rest>(); rest && rest->value) collect(*rest->value, scope);
      }
    } else if (auto* r = k.get_if<PK::Record>()) {
      collect_fields(r->value, scope);
    } else if (auto* n = k.get_if<PK::NominalRecord>()) {
      collect_fields(n->fields, scope);
    }
  }
  void collect_fields(const sx::List<sx::RecordPatternField>& fields, Scope& scope) {
    for (const sx::RecordPatternField& f : fields) {
      if (f.pattern) collect(*f.pattern, scope);
      else insert(scope, f.name.span);
    }
  }

  static const sx::Stmt& unwrap(const sx::Stmt& s) {
    const sx::Stmt* at = &s;
    while (auto* e = at->kind.get_if<sx::StmtKind::Export>()) at = &*e->value;
    return *at;
  }

  void prescan(const sx::Stmt& item) {
    Scope& module = scopes_.front();
    const sx::StmtKind& k = unwrap(item).kind;
    using SK = sx::StmtKind;
    if (auto* i = k.get_if<SK::Import>()) {
      const sx::ImportItem& imp = i->value;
      if (auto* ns = imp.kind.get_if<sx::ImportKind::Namespace>()) {
        if (ns->alias) insert(module, ns->alias->span);
        else if (!imp.path.segments.empty()) insert(module, imp.path.segments.back().span);
      } else {
        for (const sx::ImportSpec& spec : imp.kind.get<sx::ImportKind::Selected>().specs)
          insert(module, spec.alias ? spec.alias->span : spec.name.span);
      }
    } else if (auto* f = k.get_if<SK::Function>()) {
      insert(module, f->value.name.span);
      functions_.emplace(f->value.name.span.lo, &f->value);
    } else if (auto* a = k.get_if<SK::TypeAlias>()) {
      insert(module, a->value.name.span);
    } else if (auto* e = k.get_if<SK::Enum>()) {
      insert(module, e->value.name.span);
      TypeMembers& members = declare_type(e->value.name.span);
      for (const sx::EnumVariant& v : e->value.variants) {
        insert(module, v.name.span);
        insert(members.variants, v.name.span);
      }
    } else if (auto* r = k.get_if<SK::Record>()) {
      insert(module, r->value.name.span);
      TypeMembers& members = declare_type(r->value.name.span);
      for (const sx::RecordFieldDecl& field : r->value.fields) insert(members.fields, field.name.span);
    } else if (auto* n = k.get_if<SK::Newtype>()) {
      insert(module, n->value.name.span);
      declare_type(n->value.name.span);
    } else if (auto* im = k.get_if<SK::Impl>()) {
      insert(module, im->value.name.span);
      // An inherent impl's name is its type's; a protocol impl's methods
      // belong to the type it names after the protocol.
      const Span type = im->value.target ? im->value.target->span : im->value.name.span;
      if (!im->value.target) type_named_at_.emplace(im->value.name.span.lo, span_text(text_, type));
      TypeMembers& members = types_[span_text(text_, type)];
      for (const sx::ImplMethod& m : im->value.methods) {
        insert(module, m.decl.name.span);
        insert(members.methods, m.decl.name.span);
        methods_[span_text(text_, m.decl.name.span)].push_back(m.decl.name.span);
        functions_.emplace(m.decl.name.span.lo, &m.decl);
      }
    } else if (auto* p = k.get_if<SK::Protocol>()) {
      insert(module, p->value.name.span);
    } else if (auto* l = k.get_if<SK::Let>()) {
      collect(l->pattern, module);
    } else if (auto* c = k.get_if<SK::Const>()) {
      insert(module, c->name.span);
    }
  }

  TypeMembers& declare_type(Span name) {
    type_named_at_.emplace(name.lo, span_text(text_, name));
    return types_[span_text(text_, name)];
  }

  // ---- scoped forms

  // A block's functions are bound from its start, as name resolution binds
  // them: a call above a nested function's declaration refers to it.
  bool visit_block(const sx::Block& b) {
    Nested scope(scopes_);
    sx::for_each_block_function(b, [this](const sx::FunctionDecl& f) {
      scopes_.back().try_emplace(span_text(text_, f.name.span), f.name.span);
      functions_.emplace(f.name.span.lo, &f);
    });
    for (const sx::Stmt& s : b.stmts)
      if (visit_stmt(s)) return true;
    return b.tail && visit_expr(**b.tail);
  }

  bool visit_function(const sx::FunctionDecl& f) {
    Nested scope(scopes_);
    for (const sx::Ident& t : f.type_params)
      if (bind(t)) return true;
    for (const sx::List<sx::Ident>& bounds : f.type_param_bounds)
      for (const sx::Ident& b : bounds)
        if (use(b.span)) return true;
    for (const sx::Param& p : f.params) {
      if (visit_type(p.ty) || bind(p.name)) return true;
      if (p.default_ && visit_expr(*p.default_)) return true;
    }
    if (f.return_type && visit_type(*f.return_type)) return true;
    return visit_block(*f.body);
  }

  bool bind_all(const sx::List<sx::Ident>& names) {
    for (const sx::Ident& n : names)
      if (bind(n)) return true;
    return false;
  }
  bool use_all(const sx::List<sx::Ident>& names) {
    for (const sx::Ident& n : names)
      if (use(n.span)) return true;
    return false;
  }

  // ---- the generic rule

  // Visits the children of a node in source order, stopping with the walk.
  // Identifiers reached this way (field names, named arguments) are neither
  // bound nor resolved.
  template <class N>
  bool visit_children(const N& node) {
    bool stop = false;
    sx::for_each_child(node, [&](const auto& child) { stop = stop || visit_any(child); });
    return stop;
  }
  template <class C>
  bool visit_any(const C& child) {
    if constexpr (std::is_same_v<C, sx::Expr>) return visit_expr(child);
    else if constexpr (std::is_same_v<C, sx::Stmt>) return visit_stmt(child);
    else if constexpr (std::is_same_v<C, sx::Pattern>) return visit_pattern(child);
    else if constexpr (std::is_same_v<C, sx::Type>) return visit_type(child);
    else if constexpr (std::is_same_v<C, sx::Block>) return visit_block(child);
    else if constexpr (std::is_same_v<C, sx::Ident>) return false;
    else return visit_children(child);
  }

  // ---- statements: the declarations, and the forms that bind or hold labels

  bool visit_stmt(const sx::Stmt& s) {
    using SK = sx::StmtKind;
    const SK& k = s.kind;
    switch (k.tag()) {
      case SK::Tag::Import: {
        const sx::ImportItem& imp = k.get<SK::Import>().value;
        if (auto* ns = imp.kind.get_if<sx::ImportKind::Namespace>()) {
          if (ns->alias) return bind(*ns->alias);
          return !imp.path.segments.empty() && bind(imp.path.segments.back());
        }
        for (const sx::ImportSpec& spec : imp.kind.get<sx::ImportKind::Selected>().specs)
          if (bind(spec.alias ? *spec.alias : spec.name)) return true;
        return false;
      }
      case SK::Tag::Function: {
        const sx::FunctionDecl& f = k.get<SK::Function>().value;
        return bind(f.name) || visit_function(f);
      }
      case SK::Tag::TypeAlias: {
        const sx::TypeAlias& a = k.get<SK::TypeAlias>().value;
        if (bind(a.name)) return true;
        Nested scope(scopes_);
        return bind_all(a.type_params) || visit_type(a.ty);
      }
      case SK::Tag::Newtype: {
        const sx::NewtypeDecl& n = k.get<SK::Newtype>().value;
        if (bind(n.name)) return true;
        Nested scope(scopes_);
        return bind_all(n.type_params) || visit_type(n.base);
      }
      case SK::Tag::Record: {
        const sx::RecordDecl& r = k.get<SK::Record>().value;
        if (bind(r.name)) return true;
        Nested scope(scopes_);
        if (bind_all(r.type_params) || use_all(r.derives)) return true;
        for (const sx::RecordFieldDecl& f : r.fields)
          if (visit_children(f)) return true;
        return false;
      }
      case SK::Tag::Enum: {
        const sx::EnumDecl& e = k.get<SK::Enum>().value;
        if (bind(e.name)) return true;
        Nested scope(scopes_);
        if (bind_all(e.type_params) || use_all(e.derives)) return true;
        for (const sx::EnumVariant& v : e.variants)
          if (bind(v.name) || visit_children(v)) return true;
        return false;
      }
      case SK::Tag::Impl: {
        const sx::ImplDecl& im = k.get<SK::Impl>().value;
        if (use(im.name.span)) return true;
        if (im.target && use(im.target->span)) return true;
        for (const sx::ImplMethod& m : im.methods)
          if (bind(m.decl.name) || visit_function(m.decl)) return true;
        return false;
      }
      case SK::Tag::Protocol: {
        const sx::ProtocolDecl& p = k.get<SK::Protocol>().value;
        if (bind(p.name)) return true;
        Nested scope(scopes_);
        if (bind_all(p.type_params)) return true;
        for (const sx::FunctionDecl& m : p.methods)
          if (bind(m.name) || visit_function(m)) return true;
        return false;
      }
      case SK::Tag::Let: {
        // The value before the pattern that binds: `let x = x + 1` reads the
        // earlier `x`.
        const auto& l = k.get<SK::Let>();
        if (l.ty && visit_type(*l.ty)) return true;
        return visit_expr(l.value) || visit_pattern(l.pattern);
      }
      case SK::Tag::Const: {
        const auto& c = k.get<SK::Const>();
        if (c.ty && visit_type(*c.ty)) return true;
        return visit_expr(c.value) || bind(c.name);
      }
      case SK::Tag::Using: {
        const auto& u = k.get<SK::Using>();
        if (visit_expr(u.value)) return true;
        Nested scope(scopes_);
        return bind(u.name) || visit_block(*u.body);
      }
      case SK::Tag::Break: {
        const auto& b = k.get<SK::Break>();
        if (label(b.label)) return true;
        return b.value && visit_expr(*b.value);
      }
      case SK::Tag::Continue:
        return label(k.get<SK::Continue>().label);
      default:
        return visit_children(s);
    }
  }

  // ---- expressions: uses, scopes and the forms whose order differs

  bool visit_expr(const sx::Expr& e) {
    using EK = sx::ExprKind;
    const EK& k = e.kind;
    switch (k.tag()) {
      case EK::Tag::Ident:
        return use(e.span);
      case EK::Tag::Match: {
        const auto& m = k.get<EK::Match>();
        if (visit_expr(*m.scrutinee)) return true;
        for (const sx::CaseClause& c : m.cases) {
          Nested scope(scopes_);
          if (visit_children(c)) return true;
        }
        return false;
      }
      case EK::Tag::For: {
        const auto& f = k.get<EK::For>();
        if (visit_expr(*f.iter)) return true;
        Nested scope(scopes_);
        return visit_pattern(f.pattern) || visit_block(*f.body);
      }
      case EK::Tag::Loop: {
        const auto& l = k.get<EK::Loop>();
        return label(l.label) || visit_block(*l.body);
      }
      case EK::Tag::Concurrent: {
        // An arm's name is bound in the enclosing scope, for the arms and
        // the code after it.
        const auto& c = k.get<EK::Concurrent>();
        if (c.timeout && visit_expr(**c.timeout)) return true;
        for (const sx::ConcurrentArm& arm : c.arms)
          if (bind(arm.name) || visit_expr(arm.value)) return true;
        return c.else_block && visit_block(**c.else_block);
      }
      case EK::Tag::Member: {
        const auto& m = k.get<EK::Member>();
        return visit_expr(*m.object) || member(&*m.object, m.field.span);
      }
      case EK::Tag::OptionalAccess: {
        const auto& m = k.get<EK::OptionalAccess>();
        return visit_expr(*m.object) || member(&*m.object, m.field.span);
      }
      case EK::Tag::Pipe: {
        const auto& p = k.get<EK::Pipe>();
        if (visit_expr(*p.lhs)) return true;
        if (auto* x = p.rhs.get_if<sx::PipeRhs::Expr>()) return visit_expr(*x->value);
        return member(nullptr, p.rhs.get<sx::PipeRhs::Field>().value.span);
      }
      case EK::Tag::Call: {
        const auto& c = k.get<EK::Call>();
        if (visit_expr(*c.callee)) return true;
        for (const sx::Type& t : c.type_args)
          if (visit_type(t)) return true;
        for (const sx::CallArg& arg : c.args) {
          if (auto* named = arg.get_if<sx::CallArg::Named>()) {
            if (covers(named->name.span) &&
                decide(named->name.span, named_parameter(*c.callee, span_text(text_, named->name.span)), true))
              return true;
            if (visit_expr(named->value)) return true;
          } else if (visit_children(arg)) {
            return true;
          }
        }
        return false;
      }
      case EK::Tag::RecordUpdate: {
        // `P { x: 1 }` builds a `P`: its field names are `P`'s fields.
        const auto& u = k.get<EK::RecordUpdate>();
        if (visit_expr(*u.base)) return true;
        if (u.spread && visit_expr(**u.spread)) return true;
        const TypeMembers* type = type_named(*u.base);
        return visit_field_inits(u.fields, type);
      }
      case EK::Tag::RecordLiteral:
        return visit_field_inits(k.get<EK::RecordLiteral>().fields, nullptr);
      case EK::Tag::Lambda: {
        const auto& l = k.get<EK::Lambda>();
        Nested scope(scopes_);
        for (const sx::LambdaParam& p : l.params) {
          if (p.ty && visit_type(*p.ty)) return true;
          if (bind(p.name)) return true;
        }
        return visit_expr(*l.body);
      }
      case EK::Tag::Comprehension: {
        // One scope for every clause and the body; a `for` clause reads its
        // iterable before its pattern binds.
        const auto& c = k.get<EK::Comprehension>();
        Nested scope(scopes_);
        for (const sx::CompClause& clause : c.clauses) {
          if (auto* i = clause.get_if<sx::CompClause::If>()) {
            if (visit_expr(*i->value)) return true;
          } else {
            const auto& f = clause.get<sx::CompClause::For>();
            if (visit_expr(*f.iter) || visit_pattern(f.pattern)) return true;
          }
        }
        return visit_children(c.body);
      }
      default:
        return visit_children(e);
    }
  }

  bool visit_field_inits(const sx::List<sx::FieldInit>& fields, const TypeMembers* type) {
    for (const sx::FieldInit& f : fields) {
      if (covers(f.name.span) && decide(f.name.span, record_field(type, span_text(text_, f.name.span)), true))
        return true;
      if (visit_expr(f.value)) return true;
    }
    return false;
  }

  // ---- patterns and types

  // A shorthand field binds its name; a field with a pattern names a field
  // of the record the pattern names by its type.
  bool visit_pattern_fields(const sx::List<sx::RecordPatternField>& fields, const TypeMembers* type) {
    for (const sx::RecordPatternField& f : fields) {
      if (!f.pattern) {
        if (bind(f.name)) return true;
        continue;
      }
      if (covers(f.name.span) && decide(f.name.span, record_field(type, span_text(text_, f.name.span)), true))
        return true;
      if (visit_pattern(*f.pattern)) return true;
    }
    return false;
  }

  bool visit_pattern(const sx::Pattern& p) {
    using PK = sx::PatternKind;
    const PK& k = p.kind;
    switch (k.tag()) {
      case PK::Tag::Binding:
        return bind(k.get<PK::Binding>().value);
      case PK::Tag::Typed: {
        // `let x: T = v` keeps its annotation in the pattern, not beside it:
        // searched here, so that the names in `T` have their definitions and
        // a rename of them reaches the annotation.
        const auto& t = k.get<PK::Typed>();
        return visit_type(t.ty) || bind(t.name);
      }
      case PK::Tag::Constructor: {
        const auto& c = k.get<PK::Constructor>();
        return use(c.name.span) || visit_children(p);
      }
      case PK::Tag::Record:
        return visit_pattern_fields(k.get<PK::Record>().value, nullptr);
      case PK::Tag::NominalRecord: {
        const auto& n = k.get<PK::NominalRecord>();
        return use(n.name.span) || visit_pattern_fields(n.fields, record_named(n.name.span));
      }
      case PK::Tag::Or: {
        // A name every alternative binds is the first alternative's, as
        // name resolution binds it.
        const auto& alts = k.get<PK::Or>().value;
        if (alts.empty()) return false;
        Scope& scope = scopes_.back();
        const Scope before = scope;
        if (visit_pattern(alts[0])) return true;
        std::vector<std::pair<std::string_view, Span>> first;
        for (const auto& [name, span] : scope)
          if (auto was = before.find(name); was == before.end() || !(was->second == span)) first.emplace_back(name, span);
        for (size_t i = 1; i < alts.size(); ++i)
          if (visit_pattern(alts[i])) return true;
        for (const auto& [name, span] : first) scope[name] = span;
        return false;
      }
      default:
        return visit_children(p);
    }
  }

  bool visit_type(const sx::Type& t) {
    using TK = sx::TypeKind;
    const TK& k = t.kind;
    switch (k.tag()) {
      case TK::Tag::Named:
        return use(k.get<TK::Named>().name.span) || visit_children(t);
      case TK::Tag::Qualified:
        // `ns.Name`: the namespace resolves, the name never.
        return use(k.get<TK::Qualified>().ns.span) || visit_children(t);
      default:
        return visit_children(t);
    }
  }

  std::string_view text_;
  std::optional<uint32_t> offset_;
  std::vector<Scope> scopes_;
  // The member declarations of the top level: per type name, its record
  // fields, enum variants and impl methods; the declarations that name a
  // type (by where their name starts); the impl methods by name; and every
  // function and method by where its name starts.
  std::unordered_map<std::string_view, TypeMembers> types_;
  std::unordered_map<uint32_t, std::string_view> type_named_at_;
  std::unordered_map<std::string_view, std::vector<Span>> methods_;
  std::unordered_map<uint32_t, const sx::FunctionDecl*> functions_;
};

// The document's tree, when it parses without errors.
std::optional<parser::ParseOutput> parse_clean(std::string_view text, syntax::LangVersion language) {
  if (text.size() > diag::MAX_SOURCE_LEN) return std::nullopt;
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, language);
  if (diag::has_errors(parsed.diagnostics)) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<Span> lsp_definition_at(std::string_view text, uint32_t offset, syntax::LangVersion language) {
  std::optional<parser::ParseOutput> parsed = parse_clean(text, language);
  if (!parsed) return std::nullopt;
  return lsp_definition_in(parsed->program, text, offset);
}

std::optional<Span> lsp_definition_in(const syntax::Program& program, std::string_view text, uint32_t offset) {
  Search search(text, offset);
  search.run(program);
  return search.result;
}

DefinitionIndex::DefinitionIndex(std::string_view text, syntax::LangVersion language) {
  std::optional<parser::ParseOutput> parsed = parse_clean(text, language);
  if (parsed) build(parsed->program, text);
}

DefinitionIndex::DefinitionIndex(const syntax::Program& program, std::string_view text) { build(program, text); }

void DefinitionIndex::build(const syntax::Program& program, std::string_view text) {
  parsed_ = true;
  Search search(text, std::nullopt);
  search.run(program);
  // Each decision claims the parts of its identifier that no earlier one
  // claimed: the one-offset walk would have stopped at the earlier one.
  for (const Decision& d : search.decisions) {
    uint32_t lo = d.ident.lo;
    const uint32_t hi = d.ident.hi;
    auto next = answers_.upper_bound(lo);
    if (next != answers_.begin()) {
      auto prev = std::prev(next);
      lo = std::max(lo, prev->second.hi);
    }
    while (lo < hi) {
      const uint32_t end = next == answers_.end() ? hi : std::min(hi, next->first);
      if (lo < end) answers_.emplace_hint(next, lo, Answer{end, d.binding, d.member});
      if (next == answers_.end() || next->first >= hi) break;
      lo = std::max(lo, next->second.hi);
      ++next;
    }
  }
}

std::optional<Span> DefinitionIndex::definition_at(uint32_t offset) const {
  auto it = answers_.upper_bound(offset);
  if (it == answers_.begin()) return std::nullopt;
  --it;
  if (offset >= it->second.hi) return std::nullopt;
  return it->second.binding;
}

bool DefinitionIndex::member_at(uint32_t offset) const {
  auto it = answers_.upper_bound(offset);
  if (it == answers_.begin()) return false;
  --it;
  return offset < it->second.hi && it->second.member;
}

std::vector<Span> lsp_identifier_candidate_spans(std::string_view text) {
  std::vector<Span> out;
  const lexer::LexOutput lexed = lexer::lex(diag::FileId{0}, text);
  out.reserve(lexed.identifiers);
  for (const syntax::Token& t : lexed.tokens)
    if (t.kind.tag == syntax::TokenTag::Ident) out.push_back(t.span);
  return out;
}

namespace {

std::vector<Span> references_in(const DefinitionIndex& index, std::string_view text, Span target,
                                bool include_declaration) {
  std::vector<Span> out;
  for (const Span& c : lsp_identifier_candidate_spans(text)) {
    if (!include_declaration && c == target) continue;
    if (index.definition_at(c.lo) == target) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Span& a, const Span& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
  out.erase(std::unique(out.begin(), out.end(), [](const Span& a, const Span& b) { return a.lo == b.lo && a.hi == b.hi; }),
            out.end());
  return out;
}

}  // namespace

std::vector<Span> lsp_references_at(std::string_view text, uint32_t offset, syntax::LangVersion language,
                                    bool include_declaration) {
  DefinitionIndex index(text, language);
  std::optional<Span> target = index.definition_at(offset);
  if (!target) return {};
  return references_in(index, text, *target, include_declaration);
}

std::string renamed_text(std::string_view text, std::span<const Span> spans, std::string_view new_name) {
  std::string renamed;
  renamed.reserve(text.size() + spans.size() * new_name.size());
  size_t at = 0;
  for (const Span& span : spans) {
    renamed.append(text.substr(at, span.lo - at));
    renamed.append(new_name);
    at = span.hi;
  }
  renamed.append(text.substr(at));
  return renamed;
}

bool rename_keeps_bindings(const DefinitionIndex& before, const DefinitionIndex& after, std::string_view text,
                           const std::vector<Span>& spans, std::string_view new_name) {
  if (!after.parsed()) return false;
  // moved[i]: how far the edits before spans[i] move an offset.
  std::vector<int64_t> moved(spans.size() + 1, 0);
  for (size_t i = 0; i < spans.size(); ++i)
    moved[i + 1] = moved[i] + static_cast<int64_t>(new_name.size()) - static_cast<int64_t>(spans[i].hi - spans[i].lo);
  auto edits_before = [&](uint32_t offset) {
    return static_cast<size_t>(std::lower_bound(spans.begin(), spans.end(), offset,
                                                [](const Span& s, uint32_t o) { return s.lo < o; }) -
                               spans.begin());
  };
  // Where an offset of the old text lands in the new; a renamed identifier
  // keeps its start and takes the new name's length.
  auto shift = [&](uint32_t offset) { return static_cast<uint32_t>(offset + moved[edits_before(offset)]); };
  auto shifted = [&](std::optional<Span> s) -> std::optional<Span> {
    if (!s) return s;
    const size_t k = edits_before(s->lo);
    const bool edited = k < spans.size() && spans[k].lo == s->lo;
    const uint32_t lo = shift(s->lo);
    return Span{s->file, lo, edited ? lo + static_cast<uint32_t>(new_name.size()) : shift(s->hi)};
  };
  // By place alone: a tree of a checked unit numbers its file as the unit
  // does, the renamed text is file 0.
  auto same_place = [](const std::optional<Span>& a, const std::optional<Span>& b) {
    return a.has_value() == b.has_value() && (!a || (a->lo == b->lo && a->hi == b->hi));
  };
  for (const Span& c : lsp_identifier_candidate_spans(text))
    if (!same_place(after.definition_at(shift(c.lo)), shifted(before.definition_at(c.lo)))) return false;
  return true;
}

bool rename_keeps_bindings(const DefinitionIndex& before, std::string_view text, const std::vector<Span>& spans,
                           std::string_view new_name, syntax::LangVersion language) {
  return rename_keeps_bindings(before, DefinitionIndex(renamed_text(text, spans, new_name), language), text, spans,
                               new_name);
}

bool rename_keeps_bindings(std::string_view text, const std::vector<Span>& spans, std::string_view new_name,
                           syntax::LangVersion language) {
  return rename_keeps_bindings(DefinitionIndex(text, language), text, spans, new_name, language);
}

std::optional<std::vector<Span>> lsp_rename_spans(std::string_view text, uint32_t offset, std::string_view new_name,
                                                  syntax::LangVersion language) {
  if (!profile::lsp_rename_name_is_valid(new_name)) return std::nullopt;
  std::optional<parser::ParseOutput> parsed = parse_clean(text, language);
  if (!parsed) return std::nullopt;
  const DefinitionIndex index(parsed->program, text);
  std::optional<Span> target = index.definition_at(offset);
  if (!target) return std::nullopt;
  std::vector<Span> spans = references_in(index, text, *target, true);
  // Some names mean more than the binding the search sees (an import's
  // name, a field after `.`, a named argument): renaming them would change
  // the program, so no edit is offered.
  if (spans.empty() || rename_reaches_past_binding(parsed->program, text, *target, spans, index) ||
      rename_declares_twice(parsed->program, text, *target, new_name) ||
      !rename_keeps_bindings(index, text, spans, new_name, language))
    return std::nullopt;
  return spans;
}

}  // namespace quarn::lsp
