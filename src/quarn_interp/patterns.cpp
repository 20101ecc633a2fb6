// Patterns: whether a value matches a pattern and which names it binds, in
// the order the pattern is written. The walk follows one pattern against one
// value, so its depth is the pattern's nesting, not the input's; a fault
// carries the span of the construct that asked (`let`, `match`, the loop).
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/compare.h"
#include "quarn_value/value_payloads.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;
using value::ValueTag;

namespace {

// Shared by the `Some`, `Ok` and `Err` branch only; enum variants and newtypes word their own
// arity faults.
RtError one_subpattern(std::string_view name, Span span) {
  return fault(value::codes::GUARD_ARITY, str_cat({"`", name, "` pattern takes one subpattern"}), span);
}

}  // namespace

// Gives true on a match, false on a mismatch and an error when the pattern itself can't be
// applied. Bindings are appended to `out` as the walk goes, so after false or an error `out` may
// hold a partial set: `[x, 1]` against `[5, 2]` adds x = 5 before it fails. A caller that goes on
// to another pattern needs a fresh list.
Expected<bool, RtError> Machine::match_pattern(const Pattern& p, const Value& v, Bindings& out, Span site) {
  const PatternKind& k = p.kind;
  switch (k.tag()) {
    case PatternKind::Tag::Wildcard: return true;
    case PatternKind::Tag::Binding: {
      NameId name = span_name(p.id, k.get<PatternKind::Binding>().value.span);
      // A bare variant name of the value's own enum tests the variant.
      if (v.is(ValueTag::Enum)) {
        const auto& data = v.as_enum();
        // With variants `Red` and `Green`, the pattern `Red` against a `Green` value is false and
        // binds nothing, while `other` is no variant and falls through to bind the value. Payloads
        // aren't looked at, so a bare name also matches a variant that carries some.
        if (const EnumInfo* info = enum_of(data); info && info->find(name_text(name)))
          return data.variant.view() == name_text(name);
      }
      out.emplace_back(name, v);
      return true;
    }
    case PatternKind::Tag::Literal: {
      auto lit = literal_value(*k.get<PatternKind::Literal>().value);
      if (!lit) return unexpected(std::move(lit).error());
      auto eq = value::values_equal(*lit, v);
      // A comparison that fails is an error, not a mismatch, and is reported at the asking
      // construct.
      if (!eq) return unexpected(value::cmp_guard(eq.error(), site));
      return *eq;
    }
    case PatternKind::Tag::Range: {
      const auto& r = k.get<PatternKind::Range>();
      auto lo = literal_value(*r.lo);
      if (!lo) return unexpected(std::move(lo).error());
      auto hi = literal_value(*r.hi);
      if (!hi) return unexpected(std::move(hi).error());
      // Endpoints are checked before the value, so a bad endpoint is an error even against a value
      // that isn't an int.
      if (!lo->is(ValueTag::Int) || !hi->is(ValueTag::Int))
        return unexpected(fault(value::codes::GUARD_TYPE, "range-pattern endpoints must be `int` in this build (§6)", site));
      if (!v.is(ValueTag::Int)) return false;
      int64_t x = v.as_int();
      // `1..5` style bounds take 1 to 4 when exclusive and 1 to 5 when inclusive; a low bound
      // above the high one matches nothing.
      return lo->as_int() <= x && (r.inclusive ? x <= hi->as_int() : x < hi->as_int());
    }
    case PatternKind::Tag::Or: {
      for (const Pattern& alt : k.get<PatternKind::Or>().value) {
        // Each alternative binds into its own list, so a failed one leaves nothing behind. For
        // `[x, 1] | [2, y]` against `[2, 3]`, the first binds x = 2 and then fails; only y = 3
        // reaches `out`.
        Bindings mine;
        auto m = match_pattern(alt, v, mine, site);
        // An error ends the whole pattern; later alternatives aren't tried.
        if (!m) return m;
        if (*m) {
          for (auto& b : mine) out.push_back(std::move(b));
          return true;
        }
      }
      return false;
    }
    case PatternKind::Tag::Constructor: {
      // A chain of one-part constructors (`Some(Some(x))`) is followed here
      // rather than by recursion.
      const Pattern* pat = &p;
      const Value* cur = &v;
      Value unwrapped;  // the value inside the `Some`, `Ok` or `Err` last taken off
      for (;;) {
        const auto& c = pat->kind.get<PatternKind::Constructor>();
        std::string_view name = text(c.name.span);
        // Stays null until some reading of the name applies. The value's own enum is asked first,
        // then newtypes, then the built-in names, so a user enum's variant called `Some` wins for
        // values of that enum.
        const Pattern* sub = nullptr;
        if (cur->is(ValueTag::Enum)) {
          const auto& data = cur->as_enum();
          if (const EnumInfo* info = enum_of(data); info && info->find(name)) {
            // The variant is compared before the arity, so a wrong subpattern count is reported
            // only when the variant is the right one.
            if (data.variant.view() != name) return false;
            const size_t n = data.payloads.size();
            if (n != c.args.size())
              return unexpected(fault(value::codes::GUARD_ARITY,
                                      str_cat({"enum variant `", name, "` pattern takes ", std::to_string(n),
                                               " subpattern", n == 1 ? "" : "s"}),
                                      site));
            // No payload matches at once and several are matched by recursion; a single one
            // carries on in the loop.
            if (n != 1) {
              for (size_t i = 0; i < n; ++i) {
                auto m = match_pattern(c.args[i], data.payloads[i], out, site);
                if (!m || !*m) return m;
              }
              return true;
            }
            sub = &c.args[0];
            cur = &data.payloads[0];
          }
        }
        if (!sub && cur->is(ValueTag::Newtype)) {
          // The newtype this module names so, else the value's own when
          // the pattern names it (a value reached through another module).
          const NewtypeInfo* info = named_newtype(span_name(pat->id, c.name.span));
          if (!info)
            if (const NewtypeInfo* own = newtype_of(cur->as_newtype()); own && own->id.view() == name) info = own;
          if (info) {
            // A newtype of another identity is a plain mismatch, even if it has the same name.
            if (!same_identity(cur->as_newtype().newtype_id, info->id)) return false;
            if (c.args.size() != 1)
              return unexpected(fault(value::codes::GUARD_ARITY,
                                      str_cat({"newtype `", name, "` pattern takes 1 subpattern"}), site));
            sub = &c.args[0];
            cur = &cur->as_newtype().inner;
          }
        }
        if (!sub) {
          if (name == "Some" || name == "Ok" || name == "Err") {
            ValueTag want = name == "Some" ? ValueTag::Some : name == "Ok" ? ValueTag::Ok : ValueTag::Err;
            if (!cur->is(want)) return false;
            if (c.args.size() != 1) return unexpected(one_subpattern(name, site));
            sub = &c.args[0];
            // Held outside the loop body because `cur` still points at it in the next pass.
            unwrapped = cur->inner();
            cur = &unwrapped;
          } else if (name == "None") {
            return c.args.empty() && cur->is(ValueTag::None);
          } else {
            return unexpected(
                fault(value::codes::GUARD_TYPE, str_cat({"unknown constructor pattern `", name, "`"}), site));
          }
        }
        // For `Some(Some(x))` against `Some(Some(3))`, two passes take off both layers, then one
        // call binds x = 3.
        if (!sub->kind.is<PatternKind::Constructor>()) return match_pattern(*sub, *cur, out, site);
        pat = sub;
      }
    }
    case PatternKind::Tag::List: {
      const auto& elems = k.get<PatternKind::List>().value;
      if (!v.is(ValueTag::Array)) return false;
      const std::vector<Value> items = v.array_items();  // a snapshot: matching never sees a change
      // An index equal to the element count means there is no rest element, and the lengths must
      // then agree exactly.
      size_t rest = elems.size();
      for (size_t i = 0; i < elems.size(); ++i)
        if (elems[i].is<ListPatternElem::Rest>()) rest = i;
      if (rest == elems.size()) {
        if (items.size() != elems.size()) return false;
        for (size_t i = 0; i < elems.size(); ++i) {
          auto m = match_pattern(elems[i].get<ListPatternElem::Pattern>().value, items[i], out, site);
          if (!m || !*m) return m;
        }
        return true;
      }
      size_t fixed = elems.size() - 1;
      // This check keeps the indexing from the end and the middle slice in bounds. `[a, ...r, z]`
      // has fixed = 2, rest = 1, after = 1: `[1, 2, 3, 4]` gives a = 1, z = 4, r = `[2, 3]`; `[1,
      // 2]` leaves r empty; `[1]` doesn't match.
      if (items.size() < fixed) return false;
      size_t after = elems.size() - rest - 1;
      for (size_t i = 0; i < rest; ++i) {
        auto m = match_pattern(elems[i].get<ListPatternElem::Pattern>().value, items[i], out, site);
        if (!m || !*m) return m;
      }
      for (size_t j = 0; j < after; ++j) {
        auto m = match_pattern(elems[rest + 1 + j].get<ListPatternElem::Pattern>().value,
                               items[items.size() - after + j], out, site);
        if (!m || !*m) return m;
      }
      // The rest is matched last, so its names follow those of the elements written after it. A
      // bare rest accepts the middle without building an array.
      if (const auto& tail = elems[rest].get<ListPatternElem::Rest>().value) {
        std::vector<Value> middle(items.begin() + static_cast<ptrdiff_t>(rest),
                                  items.end() - static_cast<ptrdiff_t>(after));
        return match_pattern(*tail, Value::array(std::move(middle)), out, site);
      }
      return true;
    }
    case PatternKind::Tag::Record:
    case PatternKind::Tag::NominalRecord: {
      const List<RecordPatternField>* fields = nullptr;
      if (const auto* nominal = k.get_if<PatternKind::NominalRecord>()) {
        if (!v.is(ValueTag::NominalRecord)) return false;
        const RecordInfo* info = named_record(span_name(p.id, nominal->name.span));
        // When the name resolves to no declared record, the value's record id is compared with the
        // name as written.
        if (info ? !same_identity(v.as_nominal().record_id, info->id)
                 : v.as_nominal().record_id.view() != text(nominal->name.span))
          return false;
        fields = &nominal->fields;
      } else {
        if (!v.is(ValueTag::Record)) return false;
        fields = &k.get<PatternKind::Record>().value;
      }
      for (const RecordPatternField& field : *fields) {
        std::string_view name = text(field.name.span);
        const Value* got = v.is(ValueTag::Record) ? v.as_record().find(name) : v.nominal_field(name);
        // A missing field is a mismatch, not an error. Fields the pattern doesn't mention are
        // ignored, so an empty field list matches.
        if (!got) return false;
        // The shorthand form binds the field's value under the field's own name.
        if (!field.pattern) {
          out.emplace_back(intern(name), *got);
          continue;
        }
        auto m = match_pattern(*field.pattern, *got, out, site);
        if (!m || !*m) return m;
      }
      return true;
    }
    case PatternKind::Tag::Typed: {
      const auto& t = k.get<PatternKind::Typed>();
      auto yes = type_matches(t.ty, code_, v, site);
      // The type is tested before binding, so a mismatch adds nothing to `out`.
      if (!yes || !*yes) return yes;
      out.emplace_back(span_name(p.id, t.name.span), v);
      return true;
    }
  }
  return false;
}

}  // namespace quarn::interp
