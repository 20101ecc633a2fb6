// Byte-layout facts of a finished unit: parameters of top-level functions
// whose type is a record of the same module with `Bytes` or `ByteBuffer`
// fields, and the `let`s at the top of such a function's body that bind one
// of those fields to a name. Syntactic matches, confirmed by the typed-local
// log: each binding must have been typed with the matching representation.
#include <algorithm>
#include <map>
#include <tuple>

#include "quarn_check/projection.h"

namespace quarn::check {

namespace {

namespace sx = syntax;

using BindingKey = std::tuple<std::string_view, uint32_t, uint32_t, uint32_t>;

// The representation of every typed local by name and span, built on the
// first lookup: most units have no byte records and never look.
class Bindings {
 public:
  // Only a reference is kept, and the log is not read until the first `find`, so the vector must
  // outlive this object.
  explicit Bindings(const std::vector<TypedLocal>& locals) : locals_(locals) {}
  const hir::MonoTy* find(std::string_view name, diag::Span s) {
    if (!built_) {
      // When the log holds the same name and span twice, the later entry replaces the earlier one,
      // so the last typing counts.
      for (const TypedLocal& l : locals_)
        map_.insert_or_assign(BindingKey{l.name, l.span.file.value, l.span.lo, l.span.hi}, mono_of(l.ty));
      built_ = true;
    }
    // Name and exact span must both match, so another local of the same name elsewhere is not
    // found by mistake. The returned pointer points into `map_`, which does not change once built,
    // and lasts as long as this object.
    auto it = map_.find(BindingKey{name, s.file.value, s.lo, s.hi});
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  const std::vector<TypedLocal>& locals_;
  std::map<BindingKey, hir::MonoTy> map_;
  bool built_ = false;
};

std::string_view text_of(std::string_view source, diag::Span s) {
  // A reversed span, or one that runs past the source, gives empty text instead of reading out of
  // range; callers then find no match. A span from 4 to 7 gives three characters.
  if (s.lo > s.hi || s.hi > source.size()) return {};
  return source.substr(s.lo, s.hi - s.lo);
}

// The declaration inside any number of `export` wrappers.
const sx::Stmt& unwrapped(const sx::Stmt& item) {
  const sx::Stmt* s = &item;
  while (const auto* e = s->kind.get_if<sx::StmtKind::Export>()) s = &*e->value;
  return *s;
}

// The written name of a plain named type without arguments, else empty.
std::string_view plain_name(const sx::Type& t, std::string_view source) {
  const auto* named = t.kind.get_if<sx::TypeKind::Named>();
  if (!named || !named->args.empty()) return {};
  return text_of(source, named->name.span);
}

void collect_module(const UnitModule& m, Bindings& bindings, hir::TypedUnit& unit) {
  // The map keys below are views into this source; names read from it are copied into strings
  // before they go into the unit.
  const std::string_view src = m.source;
  auto binding = [&](std::string_view name, diag::Span s) { return bindings.find(name, s); };
  std::map<std::string_view, std::vector<hir::TypedByteField>> records;
  // All records are gathered before any function is looked at, so a parameter may name a record
  // declared further down.
  for (const sx::Stmt& item : m.program->items) {
    const auto* record = unwrapped(item).kind.get_if<sx::StmtKind::Record>();
    if (!record || !record->value.type_params.empty()) continue;
    std::vector<hir::TypedByteField> fields;
    for (const sx::RecordFieldDecl& f : record->value.fields) {
      std::string_view type = plain_name(f.ty, src);
      // The type is compared as it is spelled, so a field whose type reaches `Bytes` through
      // another name is left out. Fields keep their declaration order.
      if (type == "Bytes") fields.push_back({std::string(text_of(src, f.name.span)), hir::MonoTy::BytesHandle});
      if (type == "ByteBuffer")
        fields.push_back({std::string(text_of(src, f.name.span)), hir::MonoTy::ByteBufferHandle});
    }
    if (!fields.empty()) records.insert_or_assign(text_of(src, record->value.name.span), std::move(fields));
  }
  // Leaving before the first lookup is what keeps the typed-local index unbuilt for modules
  // without byte records.
  if (records.empty()) return;
  for (const sx::Stmt& item : m.program->items) {
    const auto* function = unwrapped(item).kind.get_if<sx::StmtKind::Function>();
    if (!function || !function->value.type_params.empty()) continue;
    const sx::FunctionDecl& f = function->value;
    std::map<std::string_view, hir::TypedByteRecordParam> params;
    for (const sx::Param& p : f.params) {
      if (p.variadic || p.default_) continue;
      auto record = records.find(plain_name(p.ty, src));
      // `plain_name` gives empty text for a type with arguments or of another form. The second
      // test keeps such a type from matching a record stored under an empty name.
      if (record == records.end() || record->first.empty()) continue;
      std::string_view name = text_of(src, p.name.span);
      const hir::MonoTy* held = binding(name, p.name.span);
      // The parameter itself must be logged as a boxed value; without a log entry, or with another
      // representation, neither it nor any `let` reading from it yields a fact.
      if (!held || *held != hir::MonoTy::Boxed) continue;
      hir::TypedByteRecordParam fact{m.name, std::string(name), std::string(record->first), record->second,
                                     f.name.span, p.name.span};
      // The unit takes a copy first, because the next line moves the fact into `params`, where the
      // scan of the body looks it up by parameter name.
      unit.byte_record_params.push_back(fact);
      params.insert_or_assign(name, std::move(fact));
    }
    if (params.empty()) continue;
    // Only the statements directly in the body are visited; a `let` inside a nested block yields
    // no fact.
    for (const sx::Stmt& s : f.body->stmts) {
      const auto* let = s.kind.get_if<sx::StmtKind::Let>();
      if (!let) continue;
      // Stays null for a pattern that is neither a plain name nor a name with a type, and the
      // statement is then skipped.
      const sx::Ident* bound = nullptr;
      if (const auto* b = let->pattern.kind.get_if<sx::PatternKind::Binding>()) bound = &b->value;
      if (const auto* t = let->pattern.kind.get_if<sx::PatternKind::Typed>()) bound = &t->name;
      const auto* member = let->value.kind.get_if<sx::ExprKind::Member>();
      // The object must be a bare name: in `p.inner.data` the object is itself a member access, so
      // the `let` is passed over.
      if (!bound || !member || !member->object->kind.is<sx::ExprKind::Ident>()) continue;
      auto param = params.find(text_of(src, member->object->span));
      if (param == params.end()) continue;
      std::string_view field = text_of(src, member->field.span);
      // The parameter's record lists its byte fields only, so reading any other field of it ends
      // here.
      auto byte_field = std::find_if(param->second.fields.begin(), param->second.fields.end(),
                                     [&](const hir::TypedByteField& b) { return b.name == field; });
      if (byte_field == param->second.fields.end()) continue;
      std::string_view bound_name = text_of(src, bound->span);
      const hir::MonoTy* held = binding(bound_name, bound->span);
      if (!held || *held != byte_field->kind) continue;
      unit.byte_projections.push_back(hir::TypedByteProjection{
          m.name, param->second.parameter, byte_field->name, std::string(bound_name), f.name.span,
          param->second.parameter_span, let->value.span, bound->span, byte_field->kind});
    }
  }
}

}  // namespace

void add_byte_facts(hir::TypedUnit& unit, const std::vector<UnitModule>& modules,
                    const std::vector<TypedLocal>& locals) {
  // One index serves all modules, so the log is walked at most once however many modules have byte
  // records.
  Bindings bindings(locals);
  for (const UnitModule& m : modules)
    if (!m.is_extern && m.program) collect_module(m, bindings, unit);
  // The order is by module, then file, then where the function and the parameter start, so it does
  // not follow the order of `modules`. Facts with equal keys stay in the order they were
  // collected.
  std::stable_sort(unit.byte_record_params.begin(), unit.byte_record_params.end(), [](const auto& a, const auto& b) {
    return std::tie(a.module, a.function_span.file.value, a.function_span.lo, a.parameter_span.lo) <
           std::tie(b.module, b.function_span.file.value, b.function_span.lo, b.parameter_span.lo);
  });
  // The same order for the projections, with the start of the bound name as the last key.
  std::stable_sort(unit.byte_projections.begin(), unit.byte_projections.end(), [](const auto& a, const auto& b) {
    return std::tie(a.module, a.function_span.file.value, a.function_span.lo, a.binding_span.lo) <
           std::tie(b.module, b.function_span.file.value, b.function_span.lo, b.binding_span.lo);
  });
}

}  // namespace quarn::check
