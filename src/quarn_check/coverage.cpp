// Coverage of patterns: merging the coverages of match arms, the missing
// cases of a scrutinee type in the type's own order, and the small
// predicates on types and list patterns that pattern binding and the `let`
// check use. Membership tests go through hash sets, so a union of many
// literal members or an enum of many variants stays linear.
#include "quarn_check/coverage.h"

#include <algorithm>

#include "quarn_check/subtype.h"

namespace quarn::check {

namespace {

using syntax::ListPatternElem;
using syntax::PatternKind;

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string instance_id(Type t) { return nominal_instance_id(t.name(), t.args()); }

bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One case of an enumerable type: its text as a missing case shows it, the
// constructor it names (empty for a literal), and whether it is a declared
// record, whose partly matching patterns a coverage does not keep.
struct Case {
  std::string text;
  std::string_view ctor;
  bool record = false;
};

std::optional<std::vector<Case>> cases_of(Type t, const Former& former) {
  std::vector<Case> out;
  switch (t.kind()) {
    case Kind::Prim:
      if (!t.is_prim(PrimKind::Bool)) return std::nullopt;
      out.push_back({"true", {}});
      out.push_back({"false", {}});
      return out;
    case Kind::Union:
      for (Type m : t.members()) {
        if (m.is(Kind::Literal)) out.push_back({display(m), {}});
        else if (m.is(Kind::RecordInst)) out.push_back({instance_id(m) + " { \u2026 }", {}, true});
        else return std::nullopt;
      }
      return out;
    case Kind::Ctor:
      if (t.is_ctor(CtorKind::Option)) return std::vector<Case>{{"Some", "Some"}, {"None", "None"}};
      if (t.is_ctor(CtorKind::Result)) return std::vector<Case>{{"Ok", "Ok"}, {"Err", "Err"}};
      return std::nullopt;
    case Kind::EnumInst: {
      const EnumInfo* info = former.enum_info_of(t);
      if (!info) return std::nullopt;
      for (const EnumVariantInfo& v : info->variants) out.push_back({instance_id(t) + "." + v.name, v.name});
      return out;
    }
    case Kind::RecordInst: out.push_back({instance_id(t) + " { \u2026 }", {}, true}); return out;
    default: return std::nullopt;
  }
}

// Whether a coverage holds what, joined with other rows' coverages, might
// match more than each does alone: then a field-by-field search cannot
// decide.
bool combinable(const Coverage& c) { return !c.variants.empty() || !c.records.empty() || c.shapes; }

// The missing field combinations of a record, searched field by field over
// the record patterns that can still match (each a row). A field of an
// enumerable type is split into its cases; a field of another type is
// matched whole only by the rows that match all of it. Gives up (no
// verdict) where rows could only cover a case together, past a budget of
// steps, and for records of more fields than the search goes deep. A
// missing combination is written `{ a: A.X, b: _ }`, after `head` (a
// declared record's instance and a blank, or nothing).
class RecordSearch {
 public:
  static constexpr size_t kMaxFields = 64;
  RecordSearch(const Former& former, std::span<const std::string_view> names, std::span<const Type> types,
               const std::vector<std::vector<Coverage>>& rows, std::string_view head = {})
      : former_(former), names_(names), types_(types), rows_(rows), head_(head) {}

  std::optional<std::vector<std::string>> run() {
    if (names_.size() > kMaxFields) return std::nullopt;
    std::vector<uint32_t> live(rows_.size());
    for (uint32_t i = 0; i < live.size(); ++i) live[i] = i;
    std::vector<std::vector<std::string>> found = missing(0, live);
    if (gave_up_) return std::nullopt;
    std::vector<std::string> out;
    for (const std::vector<std::string>& w : found) {
      std::string text = "`" + std::string(head_) + "{ ";
      for (size_t i = 0; i < names_.size(); ++i) text += std::string(i ? ", " : "") + std::string(names_[i]) + ": " + w[i];
      out.push_back(text + " }`");
    }
    return out;
  }

 private:
  using Witnesses = std::vector<std::vector<std::string>>;

  Witnesses missing(size_t i, const std::vector<uint32_t>& live) {
    if (gave_up_ || budget_-- == 0) {
      gave_up_ = true;
      return {};
    }
    const size_t n = names_.size();
    if (i == n) return live.empty() ? Witnesses{{}} : Witnesses{};
    if (live.empty()) return {std::vector<std::string>(n - i, "_")};
    Type field = types_[i];
    Witnesses out;
    auto prefixed = [&](std::string_view head, const std::vector<uint32_t>& rows) {
      for (std::vector<std::string>& w : missing(i + 1, rows)) {
        w.insert(w.begin(), std::string(head));
        out.push_back(std::move(w));
      }
    };
    std::optional<std::vector<Case>> cases = cases_of(field, former_);
    if (!cases) {
      std::vector<uint32_t> whole;
      for (uint32_t r : live) {
        const Coverage& c = rows_[r][i];
        if (c.covers(field, former_)) whole.push_back(r);
        else if (combinable(c)) gave_up_ = true;
      }
      prefixed("_", whole);
      return out;
    }
    for (const Case& k : *cases) {
      std::vector<uint32_t> matching;
      for (uint32_t r : live) {
        const Coverage& c = rows_[r][i];
        std::optional<std::vector<std::string>> left = c.missing(field, former_);
        // A declared record's missing cases are its own field combinations:
        // a row matches the record case only when it leaves none out.
        if (c.total || (left && (k.record ? left->empty() : !contains(*left, "`" + k.text + "`")))) {
          matching.push_back(r);
          continue;
        }
        // Part of the case, or a declared record's pattern that kept
        // nothing: other rows might cover the rest of it.
        if ((!k.ctor.empty() && c.find_variant(k.ctor)) || (k.record && c.literals.empty())) gave_up_ = true;
      }
      prefixed(k.text, matching);
    }
    return out;
  }

  const Former& former_;
  std::span<const std::string_view> names_;
  std::span<const Type> types_;
  const std::vector<std::vector<Coverage>>& rows_;
  std::string_view head_;
  uint32_t budget_ = 4096;
  bool gave_up_ = false;
};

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
  if (!other.shapes) return;
  if (shapes)
    for (auto& [name, rows] : other.shapes->record_rows) {
      std::vector<std::vector<Coverage>>& mine = shapes->record_rows[name];
      for (std::vector<Coverage>& row : rows) mine.push_back(std::move(row));
    }
  if (!shapes) {
    shapes = std::move(other.shapes);
    return;
  }
  Shapes& mine = *shapes;
  Shapes& theirs = *other.shapes;
  mine.types.insert(mine.types.end(), theirs.types.begin(), theirs.types.end());
  mine.lengths.insert(mine.lengths.end(), theirs.lengths.begin(), theirs.lengths.end());
  if (theirs.open_from) mine.open_from = mine.open_from ? std::min(*mine.open_from, *theirs.open_from) : *theirs.open_from;
  for (std::vector<Coverage>& row : theirs.rows) mine.rows.push_back(std::move(row));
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
  // Every value of a type a typed pattern matched.
  auto typed = [&](Type m) {
    return shapes && std::any_of(shapes->types.begin(), shapes->types.end(),
                                 [&](Type whole) { return is_subtype(m, whole); });
  };
  if (typed(t)) return out;
  std::unordered_set<Type> seen(literals.begin(), literals.end());
  // A declared record: nothing when a pattern matched all of it, else the
  // field combinations its patterns leave out, or the record as one case
  // when those cannot be told.
  auto record_cases = [&](Type m) {
    const std::string base(m.name());
    if (records.count(base)) return;
    if (shapes)
      if (auto rows = shapes->record_rows.find(base); rows != shapes->record_rows.end())
        if (const RecordInfo* info = former.record_info_of(m)) {
          std::vector<std::string_view> names;
          std::vector<Type> types;
          for (const RecordFieldInfo& f : info->fields) {
            names.push_back(f.name);
            types.push_back(f.ty);
          }
          const std::string head = instance_id(m) + " ";
          if (std::optional<std::vector<std::string>> left = RecordSearch(former, names, types, rows->second, head).run()) {
            out.insert(out.end(), std::make_move_iterator(left->begin()), std::make_move_iterator(left->end()));
            return;
          }
        }
    out.push_back(ticked(instance_id(m) + " { \u2026 }"));
  };
  switch (t.kind()) {
    case Kind::Prim:
      if (!t.is_prim(PrimKind::Bool)) return std::nullopt;
      for (bool v : {true, false}) {
        Type lit = Type::lit_bool(v);
        if (!seen.count(lit)) out.push_back(ticked(display(lit)));
      }
      return out;
    case Kind::Union: {
      // Literal members, possibly mixed with record instances, and members
      // typed patterns matched.
      for (Type m : t.members()) {
        if (typed(m)) continue;
        if (m.is(Kind::Literal)) {
          if (!seen.count(m)) out.push_back(ticked(display(m)));
        } else if (m.is(Kind::RecordInst)) {
          record_cases(m);
        } else {
          return std::nullopt;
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
      // Arrays of every length: those below the least open one exactly.
      if (t.is_ctor(CtorKind::Array) && shapes && shapes->open_from) {
        const std::vector<uint32_t>& lengths = shapes->lengths;
        for (uint32_t n = 0; n < *shapes->open_from; ++n)
          if (std::find(lengths.begin(), lengths.end(), n) == lengths.end()) return std::nullopt;
        return out;
      }
      return std::nullopt;
    }
    case Kind::Record:
      if (!shapes || shapes->rows.empty()) return std::nullopt;
      return RecordSearch(former, t.field_names(), t.field_types(), shapes->rows).run();
    case Kind::EnumInst: {
      const EnumInfo* info = former.enum_info_of(t);
      if (!info) return std::nullopt;
      std::string id = instance_id(t);
      for (const EnumVariantInfo& v : info->variants)
        if (!variant_covered(v, former)) out.push_back(ticked(id + "." + v.name));
      return out;
    }
    case Kind::RecordInst: record_cases(t); return out;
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
