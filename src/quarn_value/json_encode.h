// `JSON.stringify`: canonical JSON text of a runtime value (keys sorted, no
// white space), or the message naming the first place that has no JSON form.
#pragma once

#include <optional>
#include <string>

#include "quarn_value/value.h"

namespace quarn::value {

// Appends the JSON of `value` found at `path` and `depth`; on failure answers
// the message and leaves `out` partly written (callers discard it).
std::optional<std::string> encode_json(const Value& value, std::string& out, std::string& path, uint32_t depth);

// The JSON text of a value, or the message of its first failure.
struct JsonText {
  bool ok;
  std::string text;  // the JSON, or the message
};
JsonText json_stringify(const Value& value);

// `JSON.stringify(value)`: `Ok` of the text or `Err` of the message. Takes
// every kind of value and never stops the run.
Value builtin_json_stringify(const Value& value);

}  // namespace quarn::value
