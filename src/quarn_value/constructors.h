// The collection constructors (`Set.of`, `Map.new`, `Map.ofEntries` and the
// `map { ... }` literal), the conversion builtins (`toInt`, `toIntRadix`,
// `fromCodePoint`, `toFloat`), the console effects `print` and `input`, and
// the decoding of escapes in string-literal text. Argument counts are checked
// by the engines before these are called.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::syntax {
struct LiteralLayout;
}

namespace quarn::value {

// The first occurrence of equal items keeps its place.
Expected<Value, RtError> builtin_set_of(const std::vector<Value>& args, Span span);
// The same over `n` values in a row (a set literal's registers).
Expected<Value, RtError> builtin_set_of_values(const Value* items, size_t n, Span span);
Value builtin_map_new();
// An Array of `{ key, value }` records; a repeated key keeps its first place
// and takes the later value.
Expected<Value, RtError> builtin_map_of_entries(const Value& entries, Span span);
// A map literal never overwrites: a repeated key is the fault QRN4601.
Expected<Value, RtError> builtin_map_of(std::vector<std::pair<Value, Value>> pairs, Span span);

// Some(int) or None; only a non-string argument stops the run.
Expected<Value, RtError> builtin_to_int(const Value& arg, Span span);
Expected<Value, RtError> builtin_to_int_radix(const Value& text, const Value& radix, Span span);
// Some(one-scalar string) for a Unicode scalar value, None for anything else
// (surrogates, negatives, past U+10FFFF).
Expected<Value, RtError> builtin_from_code_point(const Value& arg, Span span);
// The float nearest to the int, ties to even.
Expected<Value, RtError> builtin_to_float(const Value& arg, Span span);

// Hands a string to the host as one line; any other value stops before the
// host sees anything.
Expected<Value, RtError> builtin_print(Host& host, const Value& arg, Span span);
// The host's input text; an input the host could not give stops with
// QRN5099 and the host's reason.
Expected<Value, RtError> builtin_input(Host& host, Span span);

// Appends the decoded text of one literal text run (`\n \t \r \\ \" \{ \}`).
// An unknown escape stops with QRN5001; what was decoded before it stays
// appended.
Expected<void, RtError> decode_escapes(std::string_view raw, std::string& out, Span span);
// The same for a run of a literal laid out by `layout` first (a multiline
// literal's leading line break and closing indent, syntax::lay_out_run);
// `first`: the run is the literal's first part.
Expected<void, RtError> decode_literal_run(const syntax::LiteralLayout& layout, std::string_view raw, bool first,
                                           std::string& out, Span span);

}  // namespace quarn::value
