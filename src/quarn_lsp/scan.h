// Reading a message body without building a tree: the body is checked to be
// JSON once, and each field the server needs is then found by walking the
// members of the objects on its path, skipping the values in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::lsp {

struct DecodedString {
  std::string text;
  size_t end;  // just past the closing quote
};
// The JSON string literal at `start`, decoded; none when malformed.
std::optional<DecodedString> parse_json_string(std::string_view body, size_t start);

// Whether `body` is one well-formed JSON value with nothing but blanks
// around it. The readers below take a well-formed body.
bool json_well_formed(std::string_view body);

// Where the value of member `key` of the object whose value begins at
// `object` begins (blanks skipped); none when that value is no object or
// has no such member. The first member of that name counts. Only the
// object's own members are looked at, never those of the values nested in
// it, so that a key inside the parameters is never taken for the
// envelope's.
std::optional<size_t> json_member(std::string_view body, size_t object, std::string_view key);
// Members followed from the value at `from`, one key after the other.
std::optional<size_t> json_path(std::string_view body, size_t from, std::initializer_list<std::string_view> keys);
// Where each element of the array at `array` begins; none for no array.
std::vector<size_t> json_elements(std::string_view body, std::optional<size_t> array);
// The value at `at` read as a whole number from 0 to 4294967295, written as
// plain digits: none for a sign, a fraction or an exponent (`1.5`, `1e3`,
// `-1`), another kind of value or a larger number.
std::optional<uint32_t> json_u32_at(std::string_view body, size_t at);
// The string at `at`, decoded; none for another kind of value.
std::optional<std::string> json_string_at(std::string_view body, size_t at);
// `true` or `false` at `at`; none for another value.
std::optional<bool> json_bool_at(std::string_view body, size_t at);

// What one message is, by its envelope (the outermost object's own
// `jsonrpc`, `id`, `method`, `result` and `error` members): a request (a
// method and an id), a notification (a method, no id), a response the
// client sends back (an id and a result or an error, no method), or a
// message the server refuses: a body that is not UTF-8 or not JSON (parse
// error, -32700), or one that is no request (-32600): not an object, a
// batch, a method that is not a string, an id that is not a string, a
// number or null.
struct Envelope {
  enum class Kind : uint8_t { Request, Notification, Response, ParseError, InvalidRequest } kind;
  std::string method;
  // The request's id as JSON text to paste into a reply: a string
  // re-spelled by push_json_string, the token of a number or `null`;
  // `null` for a refused message.
  std::string id = "null";
  // Where the parameters begin, when there are any.
  std::optional<size_t> params;
  // Why the message is refused.
  std::string refusal;
};
Envelope lsp_envelope(std::string_view body);
// The envelope of a body that is not UTF-8 (`defect` says how).
Envelope lsp_not_utf8(std::string_view defect);

}  // namespace quarn::lsp
