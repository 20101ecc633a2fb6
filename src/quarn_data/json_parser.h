// The strict JSON reader (RFC 8259, nesting bounded by JSON_MAX_DEPTH): text in,
// an immutable tree or one positioned error out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_data/json_value.h"
#include "quarn_data/result.h"

namespace quarn::data {

// Why a text is not JSON. `line` and `column` are 1-based and give the
// reader's position when it noticed; columns count Unicode scalars.
struct JsonParseError {
  std::string message;
  uint32_t line = 1;
  uint32_t column = 1;
  friend bool operator==(const JsonParseError&, const JsonParseError&) = default;
};

// `JsonParseError { message: "x", line: 1, column: 2 }`, the form the build
// pipeline prints for a JSON file it cannot read back.
std::string debug_text(const JsonParseError& error);

// Parses one JSON value surrounded by optional white space. Input that is
// not valid UTF-8 fails with "invalid UTF-8 in input" at the first bad byte.
Result<JsonValue, JsonParseError> json_parse(std::string_view text);

}  // namespace quarn::data
