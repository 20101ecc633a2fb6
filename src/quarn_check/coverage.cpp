// Coverage of patterns: merging the coverages of match arms, the missing
// cases of a scrutinee type in the type's own order, and the small
// predicates on types and list patterns that pattern binding and the `let`
// check use. Membership tests go through hash sets, so a union of many
// literal members or an enum of many variants stays linear.
#include "quarn_check/coverage.h"

#include <algorithm>

namespace quarn::check {

namespace {

using syntax::ListPatternElem;
using syntax::PatternKind;

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string instance_id(Type t) { return nominal_instance_id(t.name(), t.args()); }

}  // namespace

Coverage& Coverage::variant(std::string_view name) {
  auto [it, fresh] = variants.try_emplace(std::string(name));
  if (fresh) it->second = std::make_unique<Coverage>();
  return *it->second;
}

const Coverage* Coverage::find_variant(std::string_view name) const {
  auto it = variants.find(std::string(name));
  return it == variants.end() ? nullptr : it->second.get();
}

void Coverage::merge(Coverage other) {
  total = total || other.total;
  literals.insert(literals.end(), other.literals.begin(), other.literals.end());
  for (auto& [name, sub] : other.variants) {
    auto [it, fresh] = variants.try_emplace(name);
    if (fresh)
      it->second = std::move(sub);
    else
      it->second->merge(std::move(*sub));
  }
  records.merge(other.records);
}

bool Coverage::covers(Type t, const Former& former) const {
  if (total) return true;
  auto m = missing(t, former);
  return m && m->empty();
}

bool Coverage::variant_covered(const EnumVariantInfo& v, const Former& former) const {
  const Coverage* entry = find_variant(v.name);
  if (!entry) return false;
  if (v.payload.empty()) return true;
  if (v.payload.size() == 1) return entry->covers(v.payload[0], former);
  // Several payloads count only when every sub-pattern matched everything.
  return entry->total;
}

std::optional<std::vector<std::string>> Coverage::missing(Type t, const Former& former) const {
  std::vector<std::string> out;
  if (total) return out;
  std::unordered_set<Type> seen(literals.begin(), literals.end());
  switch (t.kind()) {
    case Kind::Prim:
      if (!t.is_prim(PrimKind::Bool)) return std::nullopt;
      for (bool v : {true, false}) {
        Type lit = Type::lit_bool(v);
        if (!seen.count(lit)) out.push_back(ticked(display(lit)));
      }
      return out;
    case Kind::Union: {
      auto members = t.members();
      // Literal members, possibly mixed with record instances.
      bool enumerable = std::all_of(members.begin(), members.end(),
                                    [](Type m) { return m.is(Kind::Literal) || m.is(Kind::RecordInst); });
      if (!enumerable) return std::nullopt;
      for (Type m : members) {
        if (m.is(Kind::Literal)) {
          if (!seen.count(m)) out.push_back(ticked(display(m)));
        } else if (!records.count(std::string(m.name()))) {
          out.push_back(ticked(instance_id(m) + " { \u2026 }"));
        }
      }
      return out;
    }
    case Kind::Ctor: {
      auto args = t.args();
      if (t.is_ctor(CtorKind::Option)) {
        const Coverage* some = find_variant("Some");
        if (!some || !some->covers(args[0], former)) out.push_back("`Some`");
        if (!find_variant("None")) out.push_back("`None`");
        return out;
      }
      if (t.is_ctor(CtorKind::Result)) {
        const Coverage* ok = find_variant("Ok");
        if (!ok || !ok->covers(args[0], former)) out.push_back("`Ok`");
        const Coverage* err = find_variant("Err");
        if (!err || !err->covers(args[1], former)) out.push_back("`Err`");
        return out;
      }
      return std::nullopt;
    }
    case Kind::EnumInst: {
      const EnumInfo* info = former.enum_info_of(t);
      if (!info) return std::nullopt;
      std::string id = instance_id(t);
      for (const EnumVariantInfo& v : info->variants)
        if (!variant_covered(v, former)) out.push_back(ticked(id + "." + v.name));
      return out;
    }
    case Kind::RecordInst:
      if (!records.count(std::string(t.name()))) out.push_back(ticked(instance_id(t) + " { \u2026 }"));
      return out;
    case Kind::NewtypeInst: out.push_back(ticked(instance_id(t) + "(_)")); return out;
    default: return std::nullopt;
  }
}

bool decidable_type(Type t) {
  switch (t.kind()) {
    case Kind::Prim:
    case Kind::Literal: return true;
    case Kind::Union:
    case Kind::Record:
    case Kind::Ctor: {
      auto kids = t.children();
      return std::all_of(kids.begin(), kids.end(), decidable_type);
    }
    default: return false;
  }
}

bool list_pattern_matches_every_array(std::span<const ListPatternElem> elems) {
  if (elems.size() != 1) return false;
  const auto* rest = elems[0].get_if<ListPatternElem::Rest>();
  if (!rest) return false;
  return !rest->value || pattern_matches_every_array_value(*rest->value);
}

bool pattern_matches_every_array_value(const syntax::Pattern& p) {
  switch (p.kind.tag()) {
    case PatternKind::Tag::Wildcard:
    case PatternKind::Tag::Binding: return true;
    case PatternKind::Tag::List: {
      const auto& elems = p.kind.get<PatternKind::List>().value;
      return list_pattern_matches_every_array({elems.data(), elems.size()});
    }
    case PatternKind::Tag::Or: {
      const auto& alts = p.kind.get<PatternKind::Or>().value;
      return std::any_of(alts.begin(), alts.end(), pattern_matches_every_array_value);
    }
    default: return false;
  }
}

bool list_let_pattern_refutable(const syntax::Pattern& p) {
  auto field_refutable = [](const syntax::RecordPatternField& f) {
    return f.pattern && list_let_pattern_refutable(*f.pattern);
  };
  switch (p.kind.tag()) {
    case PatternKind::Tag::Or: {
      const auto& alts = p.kind.get<PatternKind::Or>().value;
      return std::any_of(alts.begin(), alts.end(), list_let_pattern_refutable);
    }
    case PatternKind::Tag::Constructor: {
      const auto& args = p.kind.get<PatternKind::Constructor>().args;
      return std::any_of(args.begin(), args.end(), list_let_pattern_refutable);
    }
    case PatternKind::Tag::List: {
      const auto& elems = p.kind.get<PatternKind::List>().value;
      bool has_rest = false;
      for (const ListPatternElem& e : elems) {
        if (e.is<ListPatternElem::Pattern>()) return true;
        has_rest = true;
      }
      if (!has_rest) return true;
      for (const ListPatternElem& e : elems) {
        const auto& rest = e.get<ListPatternElem::Rest>().value;
        if (rest && list_let_pattern_refutable(*rest)) return true;
      }
      return false;
    }
    case PatternKind::Tag::Record: {
      const auto& fields = p.kind.get<PatternKind::Record>().value;
      return std::any_of(fields.begin(), fields.end(), field_refutable);
    }
    case PatternKind::Tag::NominalRecord: {
      const auto& fields = p.kind.get<PatternKind::NominalRecord>().fields;
      return std::any_of(fields.begin(), fields.end(), field_refutable);
    }
    default: return false;
  }
}

}  // namespace quarn::check
