// Member names by type: the member access under the cursor is found in the
// document's tree, the checker's type of its owner read from the typed-node
// log, and the declaration looked up in the trees of the unit's modules.
#include "quarn_lsp/member_definition.h"

#include "quarn_check/type.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/unit_definition.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::lsp {

namespace sx = syntax;
using diag::Span;

namespace {

bool covers(Span s, uint32_t offset) { return s.lo <= offset && offset < s.hi; }

// The member name under the cursor and what it belongs to: the span of the
// expression or pattern whose type owns it (the object before the dot, the
// construction or pattern itself), or the callee of a named argument.
struct MemberUse {
  enum class Role : uint8_t { Member, Field, Argument } role = Role::Member;
  Span name;
  Span owner;
  // The callee of a named argument, or the object before the dot.
  const sx::Expr* callee = nullptr;
};

class Finder {
 public:
  explicit Finder(uint32_t offset) : offset_(offset) {}
  std::optional<MemberUse> found;

  template <class N>
  void walk(const N& node) {
    sx::for_each_nearest<sx::Expr, sx::Pattern>(
        node, sx::Overloaded{[this](const sx::Expr& e) { expr(e); }, [this](const sx::Pattern& p) { pattern(p); }});
  }

 private:
  void expr(const sx::Expr& e) {
    if (found || !covers(e.span, offset_)) return;
    using EK = sx::ExprKind;
    if (auto* m = e.kind.get_if<EK::Member>()) {
      if (covers(m->field.span, offset_))
        found = MemberUse{MemberUse::Role::Member, m->field.span, m->object->span, &*m->object};
    } else if (auto* o = e.kind.get_if<EK::OptionalAccess>()) {
      if (covers(o->field.span, offset_)) found = MemberUse{MemberUse::Role::Member, o->field.span, o->object->span};
    } else if (auto* p = e.kind.get_if<EK::Pipe>()) {
      if (auto* f = p->rhs.get_if<sx::PipeRhs::Field>(); f && covers(f->value.span, offset_))
        found = MemberUse{MemberUse::Role::Member, f->value.span, p->lhs->span};
    } else if (auto* c = e.kind.get_if<EK::Call>()) {
      for (const sx::CallArg& arg : c->args)
        if (auto* named = arg.get_if<sx::CallArg::Named>(); named && covers(named->name.span, offset_))
          found = MemberUse{MemberUse::Role::Argument, named->name.span, c->callee->span, &*c->callee};
    } else if (auto* u = e.kind.get_if<EK::RecordUpdate>()) {
      for (const sx::FieldInit& f : u->fields)
        if (covers(f.name.span, offset_)) found = MemberUse{MemberUse::Role::Field, f.name.span, e.span};
    }
    if (!found) walk(e);
  }
  void pattern(const sx::Pattern& p) {
    if (found || !covers(p.span, offset_)) return;
    if (auto* n = p.kind.get_if<sx::PatternKind::NominalRecord>())
      for (const sx::RecordPatternField& f : n->fields)
        if (f.pattern && covers(f.name.span, offset_)) found = MemberUse{MemberUse::Role::Field, f.name.span, p.span};
    if (!found) walk(p);
  }

  uint32_t offset_;
};

// The type the checker logged for the node at `span` of `file`.
std::optional<check::Type> logged_type(const CheckedDocument& c, diag::FileId file, Span span, bool pattern) {
  const check::TypedNodeKind want = pattern ? check::TypedNodeKind::Pattern : check::TypedNodeKind::Expression;
  for (const check::TypedNode& n : c.checked()->nodes)
    if (n.kind == want && n.span.file == file && n.span.lo == span.lo && n.span.hi == span.hi) return n.ty;
  return std::nullopt;
}

// The record, enum or newtype a value of type `t` is (through an option for
// `?.`), by its name; empty for any other type.
std::string_view nominal_name(check::Type t) {
  if (t.is_ctor(check::CtorKind::Option) && t.args().size() == 1) t = t.args()[0];
  if (t.is(check::Kind::Union)) {
    std::optional<check::Type> only;
    for (check::Type m : t.members()) {
      if (m.is_lit(check::LitKind::Null)) continue;
      if (only) return {};
      only = m;
    }
    if (!only) return {};
    t = *only;
  }
  return t.is_instance() ? t.name() : std::string_view();
}

const sx::Stmt& unwrap(const sx::Stmt& s) {
  const sx::Stmt* at = &s;
  while (auto* e = at->kind.get_if<sx::StmtKind::Export>()) at = &*e->value;
  return *at;
}

std::string_view text_of(const CheckedDocument& c, diag::FileId file, Span span) {
  return span_text(c.unit().source_map.file(file).src(), span);
}

// The member `name` of the type `type` as the module `m` declares it: a
// record's field, an enum's variant, a method of an impl of it.
std::optional<Span> member_of(const CheckedDocument& c, const resolve::ResolvedModule& m, std::string_view type,
                              std::string_view name, bool* declared) {
  using SK = sx::StmtKind;
  for (const sx::Stmt& item : m.program->items) {
    const SK& k = unwrap(item).kind;
    if (auto* r = k.get_if<SK::Record>(); r && text_of(c, m.file, r->value.name.span) == type) {
      *declared = true;
      for (const sx::RecordFieldDecl& f : r->value.fields)
        if (text_of(c, m.file, f.name.span) == name) return f.name.span;
    } else if (auto* e = k.get_if<SK::Enum>(); e && text_of(c, m.file, e->value.name.span) == type) {
      *declared = true;
      for (const sx::EnumVariant& v : e->value.variants)
        if (text_of(c, m.file, v.name.span) == name) return v.name.span;
    } else if (auto* n = k.get_if<SK::Newtype>(); n && text_of(c, m.file, n->value.name.span) == type) {
      *declared = true;
    }
  }
  for (const sx::Stmt& item : m.program->items) {
    auto* im = unwrap(item).kind.get_if<SK::Impl>();
    if (!im) continue;
    const Span owner = im->value.target ? im->value.target->span : im->value.name.span;
    if (text_of(c, m.file, owner) != type) continue;
    for (const sx::ImplMethod& method : im->value.methods)
      if (text_of(c, m.file, method.decl.name.span) == name) return method.decl.name.span;
  }
  return std::nullopt;
}

// The unit's modules, the document's own first: where a type is looked
// for by its name alone when its key does not say.
std::vector<const resolve::ResolvedModule*> search_order(const CheckedDocument& c) {
  std::vector<const resolve::ResolvedModule*> out;
  if (const resolve::ResolvedModule* own = c.module()) out.push_back(own);
  for (const resolve::ResolvedModule& m : c.unit().modules)
    if (&m != c.module()) out.push_back(&m);
  return out;
}

MemberDefinition member_in(const CheckedDocument& c, const resolve::ResolvedModule& m, std::string_view type,
                           std::string_view name) {
  bool declared = false;
  if (std::optional<Span> at = member_of(c, m, type, name, &declared))
    return MemberDefinition{MemberDefinition::Kind::Found, m.file, *at};
  return MemberDefinition{declared ? MemberDefinition::Kind::None : MemberDefinition::Kind::Unknown, {}, {}};
}

// The module and name that declare the record, enum or newtype the
// document's module knows as `key`: one of its own, a selected import's
// local name, `ns.Name` through a namespace import, or `module.Name` for
// one a value brings along (`lib.src.util.Pair`).
std::optional<std::pair<const resolve::ResolvedModule*, std::string>> declaring(const CheckedDocument& c,
                                                                              std::string_view key) {
  const resolve::ResolvedModule* own = c.module();
  if (!own) return std::nullopt;
  key = key.substr(0, key.find('#'));
  const size_t dot = key.rfind('.');
  for (const resolve::ResolvedDeclarationFact& d : c.unit().facts.declarations) {
    if (d.file != own->file || d.scope != 0 || !d.target_module) continue;
    const resolve::ResolvedModule* m = module_named(c.unit(), d.target_module.value().view());
    if (!m) continue;
    if (d.kind == resolve::DeclarationKind::SelectedImport && d.name == key && d.target_name)
      return std::make_pair(m, std::string(d.target_name.value().view()));
    if (d.kind == resolve::DeclarationKind::NamespaceImport && dot != std::string_view::npos &&
        d.name == key.substr(0, dot))
      return std::make_pair(m, std::string(key.substr(dot + 1)));
  }
  if (dot == std::string_view::npos) return std::make_pair(own, std::string(key));
  if (const resolve::ResolvedModule* m = module_named(c.unit(), key.substr(0, dot)))
    return std::make_pair(m, std::string(key.substr(dot + 1)));
  return std::nullopt;
}

MemberDefinition member_of_type(const CheckedDocument& c, std::string_view type, std::string_view name) {
  if (auto decl = declaring(c, type)) {
    MemberDefinition found = member_in(c, *decl->first, decl->second, name);
    if (found.kind != MemberDefinition::Kind::Unknown) return found;
  }
  for (const resolve::ResolvedModule* m : search_order(c)) {
    MemberDefinition found = member_in(c, *m, type, name);
    // The first module that declares the type decides.
    if (found.kind != MemberDefinition::Kind::Unknown) return found;
  }
  return MemberDefinition{MemberDefinition::Kind::Unknown, {}, {}};
}

// The type a name before the dot names, when it names one another module
// declares: an imported enum (`Side.Right`) or a type through a namespace
// (`shapes.Side.Right`).
std::optional<std::pair<const resolve::ResolvedModule*, std::string>> named_type(const CheckedDocument& c,
                                                                               const sx::Expr& object) {
  const Span at = object.kind.is<sx::ExprKind::Member>() ? object.kind.get_if<sx::ExprKind::Member>()->field.span
                                                         : object.span;
  if (!object.kind.is<sx::ExprKind::Ident>() && !object.kind.is<sx::ExprKind::Member>()) return std::nullopt;
  for (const resolve::ResolvedReferenceFact& r : c.unit().facts.references) {
    if (r.file != *c.file || r.span.lo != at.lo || r.span.hi != at.hi) continue;
    if (r.target_namespace != resolve::NameNamespace::Type || !r.target_module || !r.target_name) return std::nullopt;
    const resolve::ResolvedModule* m = module_named(c.unit(), r.target_module.value().view());
    if (!m) return std::nullopt;
    return std::make_pair(m, std::string(r.target_name.value().view()));
  }
  return std::nullopt;
}

// The function a callee names, as resolution found it (through a
// selected import or a namespace to the module that declares it): its
// module and declaration.
std::optional<std::pair<const resolve::ResolvedModule*, const sx::FunctionDecl*>> callee_function(
    const CheckedDocument& c, const sx::Expr& callee) {
  Span at = callee.span;
  if (const auto* member = callee.kind.get_if<sx::ExprKind::Member>()) at = member->field.span;
  else if (!callee.kind.is<sx::ExprKind::Ident>()) return std::nullopt;
  const resolve::ResolvedModule* own = c.module();
  for (const resolve::ResolvedReferenceFact& r : c.unit().facts.references) {
    if (r.file != *c.file || r.span.lo != at.lo || r.span.hi != at.hi) continue;
    if (!r.target_file || !r.target_span) return std::nullopt;
    UnitPlace place{*r.target_file, *r.target_span};
    if (r.target_module && r.target_name && r.target_module.value().view() != own->name)
      if (std::optional<UnitPlace> imported = imported_target(c, r.target_module.value().view(),
                                                              r.target_name.value().view()))
        place = *imported;
    for (const resolve::ResolvedModule& m : c.unit().modules) {
      if (m.file != place.file) continue;
      for (const sx::Stmt& item : m.program->items)
        if (auto* f = unwrap(item).kind.get_if<sx::StmtKind::Function>();
            f && f->value.name.span.lo == place.span.lo && f->value.name.span.hi == place.span.hi)
          return std::make_pair(&m, &f->value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The method a callee `value.name` names, by the value's type.
std::optional<std::pair<const resolve::ResolvedModule*, const sx::FunctionDecl*>> callee_method(
    const CheckedDocument& c, const sx::Expr& callee) {
  const auto* m = callee.kind.get_if<sx::ExprKind::Member>();
  if (!m) return std::nullopt;
  std::optional<check::Type> owner = logged_type(c, *c.file, m->object->span, false);
  if (!owner) return std::nullopt;
  const std::string_view type = nominal_name(*owner);
  if (type.empty()) return std::nullopt;
  const MemberDefinition found = member_of_type(c, type, text_of(c, *c.file, m->field.span));
  if (found.kind != MemberDefinition::Kind::Found) return std::nullopt;
  for (const resolve::ResolvedModule& module : c.unit().modules) {
    if (module.file != found.file) continue;
    for (const sx::Stmt& item : module.program->items)
      if (auto* im = unwrap(item).kind.get_if<sx::StmtKind::Impl>())
        for (const sx::ImplMethod& method : im->value.methods)
          if (method.decl.name.span.lo == found.span.lo && method.decl.name.span.hi == found.span.hi)
            return std::make_pair(&module, &method.decl);
  }
  return std::nullopt;
}

}  // namespace

MemberDefinition typed_member_definition(const CheckedDocument& c, std::string_view text, uint32_t offset) {
  const resolve::ResolvedModule* own = c.module();
  if (!own) return {};
  Finder finder(offset);
  for (const sx::Stmt& item : own->program->items) {
    finder.walk(item);
    if (finder.found) break;
  }
  if (!finder.found) return {};
  const MemberUse& use = *finder.found;
  MemberDefinition unknown{MemberDefinition::Kind::Unknown, {}, {}};
  const std::string_view name = span_text(text, use.name);
  // After a type's name, its variant or method: resolution says what the
  // name is, whether or not the file's types check.
  if (use.role == MemberUse::Role::Member && use.callee && c.file)
    if (auto type = named_type(c, *use.callee)) {
      MemberDefinition found = member_in(c, *type->first, type->second, name);
      if (found.kind != MemberDefinition::Kind::Unknown) return found;
    }
  if (!c.typed()) return unknown;
  if (use.role == MemberUse::Role::Argument) {
    auto function = callee_function(c, *use.callee);
    if (!function) function = callee_method(c, *use.callee);
    if (!function) return unknown;
    for (const sx::Param& p : function->second->params)
      if (text_of(c, function->first->file, p.name.span) == name)
        return MemberDefinition{MemberDefinition::Kind::Found, function->first->file, p.name.span};
    return MemberDefinition{MemberDefinition::Kind::None, {}, {}};
  }
  // A pattern's field is owned by the pattern's type; anything else by its
  // expression's.
  std::optional<check::Type> owner = logged_type(c, *c.file, use.owner, false);
  if (!owner && use.role == MemberUse::Role::Field) owner = logged_type(c, *c.file, use.owner, true);
  if (!owner) return unknown;
  const std::string_view type = nominal_name(*owner);
  if (type.empty()) {
    // A value of a builtin or structural type has no declared members.
    return owner->has_unknown() ? unknown : MemberDefinition{MemberDefinition::Kind::None, {}, {}};
  }
  return member_of_type(c, type, name);
}

}  // namespace quarn::lsp
