// The regular-expression natives: `Regex.compile` and the five methods of a
// `Regex` receiver (`isMatch`, `find`, `findAll`, `split`, `replaceAll`),
// over the compiler and matcher of the data-format library. Positions of
// matches are scalar indexes. A pattern that does not compile is an `Err`;
// a search that runs out of its step budget stops with QRN5099; a wrong
// argument kind stops with QRN5001. Arguments are checked receiver first.
#pragma once

#include <string>
#include <string_view>

#include "quarn_data/regex_compile.h"
#include "quarn_value/expected.h"
#include "quarn_value/library_payloads.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The compiled program behind a `Regex` value.
struct RegexProgram {
  data::RegexCode code;
};

// A `Regex` value of a pattern, or the compiler's reason (without prefix).
Expected<Value, std::string> regex_value(std::string_view pattern);

Expected<Value, RtError> builtin_regex_compile(const Value& pattern, Span span);
Expected<Value, RtError> builtin_regex_is_match(const Value& recv, const Value& text, Span span);
Expected<Value, RtError> builtin_regex_find(const Value& recv, const Value& text, Span span);
Expected<Value, RtError> builtin_regex_find_all(const Value& recv, const Value& text, Span span);
Expected<Value, RtError> builtin_regex_split(const Value& recv, const Value& text, Span span);
Expected<Value, RtError> builtin_regex_replace_all(const Value& recv, const Value& text, const Value& replacement,
                                                   Span span);

}  // namespace quarn::value
