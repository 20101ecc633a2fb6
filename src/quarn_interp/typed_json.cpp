// `JSON.parseAs<T>(text)` and `JSON.decode<T>(value)`: the one call form whose
// type argument matters at run time. T is lowered into a decode schema over
// the executing module's own declarations, once per evaluation and before
// the argument runs; the value core then decodes against it. A program that
// binds `JSON` itself gets an ordinary call.
#include <deque>
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/json_decode.h"
#include "quarn_value/schema_lower.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

namespace {

// Cuts each name out of `src` by its half-open span, so `src` must be the text the spans were made
// over: lo 5 and hi 8 give the three bytes 5, 6 and 7. The names are owned copies in declaration
// order, and an empty list gives an empty vector.
std::vector<std::string> param_names(const List<Ident>& params, std::string_view src) {
  std::vector<std::string> out;
  for (const Ident& p : params) out.emplace_back(src.substr(p.span.lo, p.span.hi - p.span.lo));
  return out;
}

}  // namespace

// An empty optional means the call is not this form, and `pipe` is then untouched. Otherwise the
// step is a fault or the scheduled decode, which finish_typed_json completes once the argument's
// value is on the value stack.
std::optional<Step> Machine::schedule_typed_json(const Expr& e, std::optional<Value>& pipe) {
  const auto& c = e.kind.get<ExprKind::Call>();
  const auto* m = c.callee->kind.get_if<ExprKind::Member>();
  if (!m || !m->object->kind.is<ExprKind::Ident>()) return std::nullopt;
  std::string_view member = text(m->field.span);
  if (member != "decode" && member != "parseAs") return std::nullopt;
  NameId json = ident_name(*m->object);
  if (name_text(json) != "JSON" || lookup(json)) return std::nullopt;
  const Span at = c.callee->span;
  if (c.type_args.empty())
    return unexpected(
        fault(value::codes::GUARD_TYPE, str_cat({"`JSON.", member, "` requires an explicit type argument (§22)"}), at));

  // The declaration view: this module's own aliases, records, enums and
  // newtypes, each answer built afresh and kept for this lowering only.
  const std::string_view src = code_->src;
  const NominalNames& own = code_->declared;
  // One table holds every nominal kind, so a hit may be of another kind than the one asked for.
  // Each callback below therefore tests its own pointer and answers null on a mismatch.
  auto declared = [&](std::string_view name) -> const NominalRef* {
    auto it = own.find(intern(name));
    return it == own.end() ? nullptr : &it->second;
  };
  const AliasTable* aliases = nullptr;
  // A module with no entry here faults below even when T names no alias; an entry with an empty
  // table passes.
  if (auto it = source_aliases_.find(code_); it != source_aliases_.end()) aliases = &it->second;
  if (!aliases)
    return unexpected(fault(value::codes::GUARD_TYPE,
                            str_cat({"`JSON.", member,
                                     "` type argument is not JSON-decodable: typed JSON declaration scope is unavailable"}),
                            at));
  // Deques, because the callbacks hand out addresses of their elements: emplace_back on a deque
  // leaves earlier elements in place, where a growing vector would move them and leave those
  // pointers dangling.
  std::deque<value::SchemaAliasDecl> alias_answers;
  std::deque<value::SchemaRecordDecl> record_answers;
  std::deque<value::SchemaEnumDecl> enum_answers;
  std::deque<value::SchemaNewtypeDecl> newtype_answers;
  value::SchemaDecls decls;
  decls.src = src;
  decls.aliases = [&](std::string_view name) -> const value::SchemaAliasDecl* {
    auto it = aliases->find(name);
    if (it == aliases->end()) return nullptr;
    const TypeAlias& a = *it->second.decl;
    return &alias_answers.emplace_back(value::SchemaAliasDecl{param_names(a.type_params, src), &a.ty});
  };
  decls.records = [&](std::string_view name) -> const value::SchemaRecordDecl* {
    const NominalRef* found = declared(name);
    if (!found || !found->r) return nullptr;
    const RecordDecl& r = *found->r->decl;
    value::SchemaRecordDecl answer{param_names(r.type_params, src), {}, std::string(found->r->method_id.view()),
                                   found->r->id};
    // Types and defaults are borrowed from the declaration, not copied; a null default marks a
    // field declared without one.
    for (const RecordFieldDecl& f : r.fields)
      answer.fields.push_back(value::SchemaRecordFieldDecl{std::string(text(f.name.span)), &f.ty,
                                                           f.default_ ? &*f.default_ : nullptr});
    return &record_answers.emplace_back(std::move(answer));
  };
  decls.enums = [&](std::string_view name) -> const value::SchemaEnumDecl* {
    const NominalRef* found = declared(name);
    if (!found || !found->e) return nullptr;
    const EnumDecl& d = *found->e->decl;
    value::SchemaEnumDecl answer{param_names(d.type_params, src), {}, std::string(found->e->method_id.view()),
                                 found->e->id_text};
    // The index is the variant's place in the declaration, so `A, B(int), C` gives 0, 1 and 2. A
    // variant without a payload keeps an empty list.
    for (uint32_t i = 0; i < d.variants.size(); ++i) {
      value::SchemaVariantDecl v{std::string(text(d.variants[i].name.span)), i, {}};
      if (d.variants[i].payload)
        for (const Type& t : *d.variants[i].payload) v.payloads.push_back(&t);
      answer.variants.push_back(std::move(v));
    }
    return &enum_answers.emplace_back(std::move(answer));
  };
  decls.newtypes = [&](std::string_view name) -> const value::SchemaNewtypeDecl* {
    const NominalRef* found = declared(name);
    if (!found || !found->n) return nullptr;
    const NewtypeDecl& n = *found->n->decl;
    return &newtype_answers.emplace_back(value::SchemaNewtypeDecl{param_names(n.type_params, src), &n.base,
                                                                  std::string(found->n->method_id.view()), found->n->id});
  };
  std::vector<std::string> seen;
  // Lowering comes before the argument check, so a call wrong in both ways reports its type
  // argument. The callbacks capture locals by reference, so `decls` must not outlive this
  // function.
  auto schema = value::schema_of(c.type_args[0], decls, seen);
  if (!schema)
    return unexpected(fault(value::codes::GUARD_TYPE,
                            str_cat({"`JSON.", member, "` type argument is not JSON-decodable: ", schema.error()}), at));

  // Exactly one argument: the piped value, or one positional argument or one
  // named with the expected name.
  const bool parse_as = member == "parseAs";
  const std::string_view expected = parse_as ? "text" : "value";
  const Expr* arg = nullptr;
  // With a pipe, `arg` stays null whatever is written in the parentheses. A wrong name does the
  // same: `parseAs<T>(value: s)` leaves it null and faults below.
  if (!pipe && c.args.size() == 1) {
    if (const auto* p = c.args[0].get_if<CallArg::Positional>()) arg = &p->value;
    else if (const auto* n = c.args[0].get_if<CallArg::Named>(); n && text(n->name.span) == expected) arg = &n->value;
  }
  // A null `arg` is accepted only for a piped value with empty parentheses; a pipe plus one
  // written argument is an arity fault.
  if (!arg && !(pipe && c.args.empty()))
    return unexpected(fault(value::codes::GUARD_ARITY,
                            str_cat({"`JSON.", member, "` takes one `", expected, "` argument (§22)"}), e.span));
  // The frame goes in before the argument is scheduled, so that it lies beneath the argument's own
  // work and finds the value when it resumes.
  Frame& f = push(FrameKind::KJsonTypedDecode, nullptr, e.span);
  f.flag = parse_as;
  f.extra = std::make_unique<FrameExtra>();
  // The argument runs after this function has returned, so the frame has to own the schema.
  f.extra->schema = std::move(*schema);
  if (!arg) {
    // A piped value is already evaluated and goes straight to where finish_typed_json pops it.
    values_.push_back(std::move(*pipe));
    return Step{};
  }
  return eval_next(*arg);
}

// Pops the argument and pushes the decoded result in its place; a failed pop or decode returns its
// error and pushes nothing.
Step Machine::finish_typed_json(Frame& f) {
  auto v = pop(f.kind);
  if (!v) return unexpected(std::move(v).error());
  const value::Schema& schema = *f.extra->schema;
  auto r = f.flag ? value::builtin_json_parse_as(*v, schema, f.span) : value::builtin_json_decode(*v, schema, f.span);
  if (!r) return unexpected(std::move(r).error());
  values_.push_back(std::move(*r));
  return {};
}

}  // namespace quarn::interp
