// The argument checks shared by the standard-library natives of several
// formats (TOML, dates, big integers, decimals, regular expressions, URLs,
// files, command-line arguments, paths).
#pragma once

#include <string_view>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

// The text of a `string` argument (a view into `arg`'s payload); any other
// kind stops with QRN5001 "`{owner}.{name}` takes `{param}: string`, found
// `{kind}`".
Expected<std::string_view, RtError> stdlib_string_arg(const Value& arg, std::string_view owner, std::string_view name,
                                                      std::string_view param, Span span);

// The value of an `int` argument; any other kind stops with QRN5001
// "`{owner}.{name}` takes `{param}: int`, found `{kind}`" (big integers,
// decimals and dates share it).
Expected<int64_t, RtError> bigint_int_arg(const Value& arg, std::string_view owner, std::string_view name,
                                          std::string_view param, Span span);

}  // namespace quarn::value
