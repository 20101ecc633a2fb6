// Decimal float texts shared by the TOML reader and the TOML/JSON conversions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::data::detail {

// An optional sign, digits with at most one `.` and at least one digit on one
// side of it, then optionally `e` or `E`, an optional sign and digits.
bool is_decimal_float_text(std::string_view text);

// The nearest double of a text that is_decimal_float_text accepts; infinite
// when the magnitude is beyond the double range.
double decimal_float_value(std::string_view text);

// The same value in RFC 8259 number form: no `+`, no leading zeros, a `0`
// before and after a bare `.`. Texts already in that form come back unchanged.
std::string json_number_form(std::string_view text);

}  // namespace quarn::data::detail
