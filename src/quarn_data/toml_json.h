// Conversions between TOML trees and JSON trees.
#pragma once

#include <string>

#include "quarn_data/json_value.h"
#include "quarn_data/result.h"
#include "quarn_data/toml_value.h"

namespace quarn::data {

// Booleans, strings, arrays and tables map one to one; an integer becomes a
// number with its decimal text; a float becomes a number whose text is the
// float's text in RFC 8259 form (`+1.5` as `1.5`, `.5` as `0.5`, `5.` as
// `5.0`, `01.5` as `1.5`; JSON-form texts unchanged). Cannot fail.
JsonValue toml_to_json_value(const TomlValue& value);

// The first failure, depth first, ends the conversion:
// "TOML.fromJson: TOML has no null value",
// "TOML.fromJson: number is not representable as a TOML float",
// "TOML.fromJson: number is not representable as a finite TOML float".
// A number with an exact integer and no `.`, `e` or `E` becomes an integer,
// any other a float holding the number's text unchanged.
Result<TomlValue, std::string> json_to_toml_value(const JsonValue& value);

}  // namespace quarn::data
