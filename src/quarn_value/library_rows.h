// The rows of equality, ordering, keys and rendering that read the payload of
// a library kind. The JSON, TOML and byte texts are written by the
// data-format library itself.
#pragma once

#include <cstdint>
#include <string>

#include "quarn_value/library_payloads.h"
#include "quarn_value/value.h"

namespace quarn::value::detail {

// Numeric order: -1, 0 or 1.
int compare_big_int(const BigIntData& a, const BigIntData& b);
int compare_decimal(const DecimalData& a, const DecimalData& b);
bool regex_matches_equal(const RegexMatchData& a, const RegexMatchData& b);

void append_big_int_decimal(std::string& out, const BigIntData& n);
void append_decimal_text(std::string& out, const DecimalData& d);
// YYYY-MM-DD of a day count since 1970-01-01 (years 0 to 9999).
void append_date_iso(std::string& out, int64_t days);

}  // namespace quarn::value::detail
