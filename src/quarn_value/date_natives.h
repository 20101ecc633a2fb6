// The `Date` natives: `Date.fromYmd` and `Date.parseIso`, and the receiver
// methods `toIso`, `addDays`, `year`, `month` and `day`. A date is a day count
// since 1970-01-01 within 0000-01-01 .. 9999-12-31 of the proleptic Gregorian
// calendar (year 0 exists and is a leap year). Invalid dates and malformed
// text are `Err` values; leaving the range with `addDays` is a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

inline constexpr int64_t DATE_MIN_DAYS = -719528;  // 0000-01-01
inline constexpr int64_t DATE_MAX_DAYS = 2932896;  // 9999-12-31

struct CivilDate {
  int64_t year, month, day;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Day count of a year, month and day that form a valid date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// Year, month and day of a day count in the supported range.
CivilDate civil_from_days(int64_t days);
// Year 0..9999, month 1..12, and a day that exists in that month; any
// integers, without overflow.
bool is_valid_ymd(int64_t year, int64_t month, int64_t day);
// The day count of exactly "YYYY-MM-DD", or the message of the Err.
Expected<int64_t, std::string> parse_iso_date(std::string_view text);

Expected<Value, RtError> builtin_date_from_ymd(const Value& year, const Value& month, const Value& day, Span span);
Expected<Value, RtError> builtin_date_parse_iso(const Value& text, Span span);
Expected<Value, RtError> builtin_date_to_iso(const Value& recv, Span span);
// QRN4004 when the result leaves the supported range.
Expected<Value, RtError> builtin_date_add_days(const Value& recv, const Value& days, Span span);
Expected<Value, RtError> builtin_date_year(const Value& recv, Span span);
Expected<Value, RtError> builtin_date_month(const Value& recv, Span span);
Expected<Value, RtError> builtin_date_day(const Value& recv, Span span);

}  // namespace quarn::value
