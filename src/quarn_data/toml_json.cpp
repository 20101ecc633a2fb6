// TOML <-> JSON. Both trees are at most JSON_MAX_DEPTH deep when their
// readers built them, which bounds the recursion here.
#include "quarn_data/toml_json.h"

#include "quarn_data/float_text.h"

namespace quarn::data {

// Converts between TOML and JSON trees with one recursive walk in each direction, building a new
// tree bottom-up. Going to JSON has a result for every kind, while the way back returns a Result
// and stops at the first value TOML cannot hold. Floats travel as text in both directions, so
// their digits are not rounded through a double.
JsonValue toml_to_json_value(const TomlValue& value) {
  switch (value.kind()) {
    case TomlKind::Bool: return JsonValue::boolean(value.as_bool());
    case TomlKind::String: return JsonValue::string(std::string(value.as_string()));
    case TomlKind::Integer: return JsonValue::integer(value.as_integer());
    case TomlKind::Float: return JsonValue::number(detail::json_number_form(value.as_float_text()));
    case TomlKind::Array: {
      std::vector<JsonValue> items;
      items.reserve(value.items().size());
      for (const TomlValue& item : value.items()) items.push_back(toml_to_json_value(item));
      return JsonValue::array(std::move(items));
    }
    case TomlKind::Table: {
      std::vector<JsonEntry> members;
      members.reserve(value.entries().size());
      for (const auto& [key, item] : value.entries()) members.emplace_back(key, toml_to_json_value(item));
      return JsonValue::object(std::move(members));
    }
  }
  return JsonValue::null();
}

namespace {

using R = Result<TomlValue, std::string>;

R convert(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return R::err("TOML.fromJson: TOML has no null value");
    case JsonKind::Bool: return R::ok(TomlValue::boolean(value.as_bool()));
    case JsonKind::String: return R::ok(TomlValue::string(std::string(value.as_string())));
    case JsonKind::Number: {
      std::string_view lexeme = value.number_lexeme();
      std::optional<int64_t> exact = value.number_int();
      // Having an exact integer value is not enough: a lexeme such as 1.0 or 1e3 must stay a
      // float. A whole number without an exact int64_t value falls through to the float checks.
      if (exact && lexeme.find_first_of(".eE") == std::string_view::npos) return R::ok(TomlValue::integer(*exact));
      if (!detail::is_decimal_float_text(lexeme))
        return R::err("TOML.fromJson: number is not representable as a TOML float");
      double v = detail::decimal_float_value(lexeme);
      // For a finite v the difference is 0; for an infinity or NaN it is NaN, which compares
      // unequal to 0. The double serves only for this test and is then dropped.
      if (v - v != 0) return R::err("TOML.fromJson: number is not representable as a finite TOML float");
      return R::ok(TomlValue::float_text(std::string(lexeme)));
    }
    case JsonKind::Array: {
      std::vector<TomlValue> items;
      items.reserve(value.items().size());
      for (const JsonValue& item : value.items()) {
        R converted = convert(item);
        // Returning here discards the items converted so far, so a caller gets a whole tree or an
        // error, never a partial one.
        if (!converted) return converted;
        items.push_back(std::move(converted).value());
      }
      return R::ok(TomlValue::array(std::move(items)));
    }
    case JsonKind::Object: {
      TomlTable entries;
      for (const JsonMember& member : value.members()) {
        R converted = convert(member.value());
        if (!converted) return converted;
        // The end hint speeds up insertion when members arrive in key order; in another order it
        // only costs time.
        entries.emplace_hint(entries.end(), member.key(), std::move(converted).value());
      }
      return R::ok(TomlValue::table(std::move(entries)));
    }
  }
  return R::err("TOML.fromJson: TOML has no null value");
}

}  // namespace

Result<TomlValue, std::string> json_to_toml_value(const JsonValue& value) { return convert(value); }

}  // namespace quarn::data
