// The field scanners that stand in for a JSON parser: a field is the first
// `"key"` followed by a colon anywhere in the body, whatever object it
// belongs to. Only the request id is looked for in the outermost object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::lsp {

struct FieldLocation {
  size_t value;  // where the value begins (may be the body's length)
  size_t key;    // the key's opening quote
};

std::optional<FieldLocation> json_field_value_start(std::string_view body, std::string_view key);
// The ASCII digits at the start of the value; none above 4294967295.
std::optional<uint32_t> json_u32_field(std::string_view body, std::string_view key);

struct DecodedString {
  std::string text;
  size_t end;  // just past the closing quote
};
// The JSON string literal at `start`, decoded; none when malformed.
std::optional<DecodedString> parse_json_string(std::string_view body, size_t start);
std::optional<std::string> json_string_field(std::string_view body, std::string_view key);

// Whether `body` is one well-formed JSON value with nothing but blanks
// around it. The scanners find fields in any text; a message is acted on
// only when its body is JSON.
bool json_well_formed(std::string_view body);

// The id of a request as JSON text to paste into the reply: a string
// re-spelled by push_json_string, an object or an array whole, or the raw
// token of any other value. Only the outermost object's own `"id"` counts,
// so that the id a `$/cancelRequest` carries in its parameters is never
// taken for the notice's own.
std::optional<std::string> lsp_request_id(std::string_view body);

}  // namespace quarn::lsp
