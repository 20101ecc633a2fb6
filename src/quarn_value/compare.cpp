// Equality and ordering of runtime values. Both walks recurse along value
// nesting, which the structural budget caps at STRUCT_DEPTH levels, so the
// native stack stays shallow whatever the value.
#include "quarn_value/compare.h"

#include <algorithm>
#include <string>

#include "quarn_value/arith.h"
#include "quarn_value/library_rows.h"

namespace quarn::value {
namespace {

// The rank by which equality refuses a kind on either side, -1 where it
// accepts it (the value-kinds table's column).
constexpr int equality_refusal(ValueTag t) {
  // The table is generated by including the kinds list with a macro that keeps only its refusal
  // column. It is indexed by the tag's numeric value, so rows and enumerators must stay in the
  // same order.
  constexpr int ranks[] = {
#define QUARN_VALUE_KIND(tag, name, refusal) refusal,
#include "quarn_value/value_kinds.def"
  };
  return ranks[static_cast<size_t>(t)];
}

using EqResult = Expected<bool, CmpError>;
using OrdResult = Expected<Ordering, CmpError>;

// Charges one node of the walk; false when the budget is spent.
inline bool take_fuel(uint32_t& fuel, uint32_t depth) {
  // Fuel is passed by reference and shared by the whole walk, while depth belongs to one branch.
  // Both are tested before the charge: a node at exactly STRUCT_DEPTH still passes, and one level
  // deeper fails even with fuel left.
  if (fuel == 0 || depth > STRUCT_DEPTH) return false;
  --fuel;
  return true;
}

// Declared ahead because eq and eq_each call each other.
EqResult eq(const Value& a, const Value& b, uint32_t& fuel, uint32_t depth);

// Pairwise equality of two equally long sequences; the first unequal pair
// decides and the rest is never visited.
template <class Get>
EqResult eq_each(size_t n, Get get, uint32_t& fuel, uint32_t depth) {
  // The getter returns pointers, so no element is copied. An error ends the loop just as an
  // unequal pair does, which makes order matter: (1, map) against (2, map) is false without
  // reaching the maps, while (1, map) against (1, map) is refused. With n = 0 the answer is true.
  for (size_t i = 0; i < n; ++i) {
    auto [x, y] = get(i);
    EqResult r = eq(*x, *y, fuel, depth + 1);
    if (!r || !*r) return r;
  }
  return true;
}

EqResult eq(const Value& a, const Value& b, uint32_t& fuel, uint32_t depth) {
  if (!take_fuel(fuel, depth)) return unexpected(CmpError::fuel());
  const int ra = equality_refusal(a.tag());
  const int rb = equality_refusal(b.tag());
  // Refusal is tested before the tags are compared, so an int against a map is an error, while an
  // int against a string is merely false. With ranks 2 and 0 the second operand is named; equal
  // ranks name the first.
  if (ra >= 0 || rb >= 0) {
    // Of two refused operands, the lower rank names the error.
    const Value& named = rb < 0 || (ra >= 0 && ra <= rb) ? a : b;
    return unexpected(CmpError::not_comparable(kind_name(named.tag())));
  }
  // From here on both sides have the same tag, so the accessor chosen for a is valid for b too.
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case ValueTag::Int: return a.as_int() == b.as_int();
    case ValueTag::Float: return float_equal(a.as_float(), b.as_float());
    case ValueTag::Str:
    case ValueTag::Path: return a.as_str() == b.as_str();
    case ValueTag::Bool: return a.as_bool() == b.as_bool();
    case ValueTag::Unit:
    case ValueTag::Null:
    // These kinds have a single value each, so the matching tag already settles it.
    case ValueTag::None: return true;
    case ValueTag::Some:
    case ValueTag::Ok:
    // A wrapper costs one node and one level like any other container, so long chains of them run
    // into the budget too.
    case ValueTag::Err: return eq(a.inner(), b.inner(), fuel, depth + 1);
    case ValueTag::Array: {
      const auto& xs = a.array_items();
      const auto& ys = b.array_items();
      // Lengths are compared before any element, so an array holding a map against an empty array
      // is false rather than refused.
      if (xs.size() != ys.size()) return false;
      return eq_each(xs.size(), [&](size_t i) { return std::pair(&xs[i], &ys[i]); }, fuel, depth);
    }
    case ValueTag::Record: {
      const auto& xs = a.as_record().fields;
      const auto& ys = b.as_record().fields;
      // Plain records of different shape are an error, not unequal. All names are checked before
      // any value, so {a: 1, b: 2} against {a: 9, c: 2} is a shape error although the first values
      // already differ.
      if (xs.size() != ys.size()) return unexpected(CmpError::record_shape());
      for (size_t i = 0; i < xs.size(); ++i)
        if (xs[i].name.view() != ys[i].name.view()) return unexpected(CmpError::record_shape());
      return eq_each(xs.size(), [&](size_t i) { return std::pair(&xs[i].value, &ys[i].value); }, fuel, depth);
    }
    case ValueTag::Enum: {
      const EnumData& x = a.as_enum();
      const EnumData& y = b.as_enum();
      // Unlike plain records, enums that differ in type, variant or payload count are simply
      // unequal. The count test also keeps the indexing below within both payload lists.
      if (x.enum_id.view() != y.enum_id.view() || x.variant.view() != y.variant.view() ||
          x.payloads.size() != y.payloads.size())
        return false;
      return eq_each(x.payloads.size(), [&](size_t i) { return std::pair(&x.payloads[i], &y.payloads[i]); }, fuel,
                     depth);
    }
    case ValueTag::NominalRecord: {
      const NominalData& x = a.as_nominal();
      const NominalData& y = b.as_nominal();
      if (x.record_id.view() != y.record_id.view() || x.size() != y.size()) return false;
      return eq_each(x.size(), [&](size_t i) { return std::pair(&x.value(i), &y.value(i)); }, fuel, depth);
    }
    case ValueTag::Newtype: {
      const NewtypeData& x = a.as_newtype();
      const NewtypeData& y = b.as_newtype();
      // Two newtypes over equal inner values are still unequal when their ids differ.
      if (x.newtype_id.view() != y.newtype_id.view()) return false;
      return eq(x.inner, y.inner, fuel, depth + 1);
    }
    case ValueTag::Bytes: return a.bytes_view() == b.bytes_view();
    case ValueTag::RegexMatch: return detail::regex_matches_equal(a.as_regex_match(), b.as_regex_match());
    case ValueTag::Url: return a.as_url().canonical.view() == b.as_url().canonical.view();
    case ValueTag::Date: return a.date_days() == b.date_days();
    case ValueTag::BigInt: return a.as_big_int() == b.as_big_int();
    case ValueTag::Decimal: return a.as_decimal() == b.as_decimal();
    // Templates and namespaces equal nothing, themselves included.
    case ValueTag::Template:
    case ValueTag::Namespace: return false;
    // Refused by the guard above.
    case ValueTag::Map:
    case ValueTag::Set:
    case ValueTag::Resource:
    case ValueTag::Closure:
    case ValueTag::Builtin:
    case ValueTag::Composed:
    case ValueTag::Range:
    case ValueTag::Json:
    case ValueTag::ByteBuffer:
    case ValueTag::Regex:
    case ValueTag::Toml: break;
  }
  // Reached only by the kinds that break out above. The switch has no default label, so a compiler
  // that warns about unhandled enumerators can point to a newly added tag.
  return unexpected(CmpError::not_comparable(a.kind()));
}

// Only the sign counts, since string comparison promises no particular magnitude: -7 is Less.
inline Ordering from_int(int c) { return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal; }

// Uses nothing but `<`, so a pair in which neither side is less comes out as Equal.
template <class T>
inline Ordering three_way(const T& x, const T& y) {
  return x < y ? Ordering::Less : y < x ? Ordering::Greater : Ordering::Equal;
}

OrdResult compare(const Value& a, const Value& b, uint32_t& fuel, uint32_t depth);

// Pairwise order over the common prefix; then the shorter side comes first.
template <class Get>
OrdResult compare_each(size_t na, size_t nb, Get get, uint32_t& fuel, uint32_t depth) {
  // Payloads (1, 2) against (1, 2, 3) agree on the prefix, so the lengths decide and the answer is
  // Less; (1, 5) against (1, 2, 3) is Greater, because the second pair decides first.
  const size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    auto [x, y] = get(i);
    OrdResult r = compare(*x, *y, fuel, depth + 1);
    if (!r || *r != Ordering::Equal) return r;
  }
  return three_way(na, nb);
}

OrdResult compare(const Value& a, const Value& b, uint32_t& fuel, uint32_t depth) {
  if (!take_fuel(fuel, depth)) return unexpected(CmpError::fuel());
  // Stricter than equality: operands of different kinds are refused here instead of being told
  // apart, and the error names the left one.
  if (a.tag() != b.tag()) return unexpected(CmpError::not_comparable(a.kind()));
  switch (a.tag()) {
    case ValueTag::Int: return three_way(a.as_int(), b.as_int());
    case ValueTag::Float: return three_way(a.as_float(), b.as_float());  // NaN: neither is less
    case ValueTag::Str:
    case ValueTag::Path: return from_int(a.as_str().compare(b.as_str()));
    case ValueTag::Bytes: return from_int(a.bytes_view().compare(b.bytes_view()));
    case ValueTag::Url: return from_int(a.as_url().canonical.view().compare(b.as_url().canonical.view()));
    case ValueTag::Date: return three_way(a.date_days(), b.date_days());
    case ValueTag::BigInt: return from_int(detail::compare_big_int(a.as_big_int(), b.as_big_int()));
    case ValueTag::Decimal: return from_int(detail::compare_decimal(a.as_decimal(), b.as_decimal()));
    case ValueTag::Enum: {
      const EnumData& x = a.as_enum();
      const EnumData& y = b.as_enum();
      // Tested before the ids are compared, so this enum is refused even against itself, and it is
      // the one named when the other side is a different enum.
      if (x.enum_id == "RoundingMode" || y.enum_id == "RoundingMode")
        return unexpected(CmpError::not_comparable("RoundingMode"));
      if (x.enum_id.view() != y.enum_id.view()) return unexpected(CmpError::not_comparable("enum"));
      // Variants are ordered by their index, not by name; payloads are looked at only when the
      // variant is the same.
      if (x.variant_index != y.variant_index) return three_way(x.variant_index, y.variant_index);
      return compare_each(
          x.payloads.size(), y.payloads.size(), [&](size_t i) { return std::pair(&x.payloads[i], &y.payloads[i]); },
          fuel, depth);
    }
    case ValueTag::NominalRecord: {
      const NominalData& x = a.as_nominal();
      const NominalData& y = b.as_nominal();
      if (x.record_id.view() != y.record_id.view()) return unexpected(CmpError::not_comparable("record"));
      return compare_each(
          x.size(), y.size(), [&](size_t i) { return std::pair(&x.value(i), &y.value(i)); }, fuel, depth);
    }
    case ValueTag::Newtype: {
      const NewtypeData& x = a.as_newtype();
      const NewtypeData& y = b.as_newtype();
      if (x.newtype_id.view() != y.newtype_id.view()) return unexpected(CmpError::not_comparable("newtype"));
      return compare(x.inner, y.inner, fuel, depth + 1);
    }
    // Covers kinds that can be equal but have no order, such as bool, arrays, plain records and
    // options.
    default: return unexpected(CmpError::not_comparable(a.kind()));
  }
}

}  // namespace

Expected<bool, CmpError> values_equal(const Value& a, const Value& b) {
  // Each top-level call gets the full budget, so a sort or a search is limited per comparison and
  // not by the number of elements it visits.
  uint32_t fuel = STRUCT_FUEL;
  return eq(a, b, fuel, 0);
}

Expected<Ordering, CmpError> values_compare(const Value& a, const Value& b) {
  uint32_t fuel = STRUCT_FUEL;
  return compare(a, b, fuel, 0);
}

RtError cmp_guard(const CmpError& e, Span span) {
  switch (e.kind) {
    case CmpError::Kind::NotComparable: {
      // The kind text is only a view, so it is copied into an owned message: "enum" becomes
      // "`enum` values are not comparable". All three reasons share one code and differ only in
      // wording.
      std::string message = "`";
      message += e.text;
      message += "` values are not comparable";
      return fault(codes::GUARD_COMPARE, std::move(message), span);
    }
    case CmpError::Kind::RecordShape:
      return fault(codes::GUARD_COMPARE, "records with different field sets are not comparable", span);
    case CmpError::Kind::Fuel: break;
  }
  // Both limits, as the walk does not tell them apart: a long list ends
  // here as a cycle does, and neither is named a cycle.
  return fault(codes::GUARD_COMPARE,
               "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels",
               span);
}

}  // namespace quarn::value
