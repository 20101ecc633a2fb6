// Calendar arithmetic on day counts, with years counted from March so that
// the leap day ends the counted year, in eras of 400 years (146097 days).
// Every division truncates toward zero, as C++ integer division does.
#include "quarn_value/date_natives.h"

#include "quarn_value/library_rows.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {
namespace {

using Result = Expected<Value, RtError>;

// The shared receiver check of the `Date` methods: it hands back the bare day count, so the
// callers work on plain integers, and `name` serves only the message of the stop.
Expected<int64_t, RtError> date_arg(const Value& v, std::string_view name, Span span) {
  if (v.is(ValueTag::Date)) return v.date_days();
  return unexpected(detail::type_guard(span, "`Date.", name, "` takes `Date`, found `", v.kind(), "`"));
}

// At least `width` characters, a minus sign counting toward the width and
// standing before the zeros.
void append_padded(std::string& out, int64_t n, size_t width) {
  // Negating after the cast to unsigned gives the right magnitude even for the smallest int64,
  // whose negation does not fit the signed type.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = detail::cat(magnitude);
  // For -5 at width 4 `used` is 2, so two zeros go between the sign and the digit: "-005". A
  // number longer than the width is written whole.
  const size_t used = digits.size() + (n < 0 ? 1 : 0);
  if (n < 0) out += '-';
  if (used < width) out.append(width - used, '0');
  out += digits;
}

}  // namespace

// No check of its own: a day past the end of its month runs on into the next one, which
// `is_valid_ymd` relies on. Traced for 2000-03-01: era 5, yoe 0 and doy 0 give 5 * 146097 - 719468
// = 11017.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates, so a negative year is first lowered by 399 to round down: January of year
  // 0 has y = -1, which gives era -1 and yoe 399, not era 0 and a negative yoe.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  // `(153 * mp + 2) / 5` is the number of days before month `mp`, with March as 0: 0, 31, 61, 92
  // and so on.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01, where the eras start, and 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  // Wide arithmetic keeps a count beyond the supported range (which no date
  // value holds) free of overflow as well.
  using Wide = __int128;
  const Wide z = static_cast<Wide>(days) + 719468;
  const Wide era = (z >= 0 ? z : z - 146096) / 146097;
  const Wide doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096, they leave 146096 - 100 + 4 - 1 = 145999, so yoe is 399; without the last term it
  // would be 400.
  const Wide yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the month formula: doy 30 gives 152 / 153 = 0, still March, and doy 31 gives
  // 157 / 153 = 1, April.
  const Wide mp = (5 * doy + 2) / 153;
  const Wide day = doy - (153 * mp + 2) / 5 + 1;
  const Wide month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year, so the calendar year is one higher.
  return {static_cast<int64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0)), static_cast<int64_t>(month),
          static_cast<int64_t>(day)};
}

bool is_valid_ymd(int64_t year, int64_t month, int64_t day) {
  // The bounds first, so that the round trip only ever sees small numbers.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  // A day the month lacks comes back as another date: 2023-02-29 has the count of 2023-03-01, so
  // the comparison fails.
  return civil_from_days(days_from_civil(year, month, day)) == CivilDate{year, month, day};
}

Expected<int64_t, std::string> parse_iso_date(std::string_view text) {
  // The length is tested first, which keeps the reads at 4 and 7 inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return unexpected(std::string("Date.parseIso: expected YYYY-MM-DD"));
  int64_t fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (size_t f = 0; f < 3; ++f)
    for (size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9')
        return unexpected(std::string("Date.parseIso: expected ASCII digits in YYYY-MM-DD"));
      // At most four digits go into a field, so this cannot overflow.
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  if (!is_valid_ymd(fields[0], fields[1], fields[2]))
    return unexpected(detail::cat("Date.parseIso: invalid date `", text, "`"));
  return days_from_civil(fields[0], fields[1], fields[2]);
}

Result builtin_date_from_ymd(const Value& year, const Value& month, const Value& day, Span span) {
  auto y = bigint_int_arg(year, "Date", "fromYmd", "year", span);
  if (!y) return unexpected(std::move(y).error());
  auto m = bigint_int_arg(month, "Date", "fromYmd", "month", span);
  if (!m) return unexpected(std::move(m).error());
  auto d = bigint_int_arg(day, "Date", "fromYmd", "day", span);
  if (!d) return unexpected(std::move(d).error());
  // An argument of the wrong type has already stopped the run; a well-typed but impossible date
  // becomes an `Err` that the program can handle.
  if (is_valid_ymd(*y, *m, *d)) return Value::ok(Value::date(days_from_civil(*y, *m, *d)));
  std::string message = "Date.fromYmd: invalid date ";
  append_padded(message, *y, 4);
  message += '-';
  append_padded(message, *m, 2);
  message += '-';
  append_padded(message, *d, 2);
  return Value::err(Value::str(message));
}

Result builtin_date_parse_iso(const Value& text, Span span) {
  auto s = stdlib_string_arg(text, "Date", "parseIso", "text", span);
  if (!s) return unexpected(std::move(s).error());
  auto days = parse_iso_date(*s);
  if (!days) return Value::err(Value::str(days.error()));
  return Value::ok(Value::date(*days));
}

Result builtin_date_to_iso(const Value& recv, Span span) {
  auto days = date_arg(recv, "toIso", span);
  if (!days) return unexpected(std::move(days).error());
  std::string out;
  detail::append_date_iso(out, *days);
  return Value::str(out);
}

Result builtin_date_add_days(const Value& recv, const Value& days, Span span) {
  auto base = date_arg(recv, "addDays", span);
  if (!base) return unexpected(std::move(base).error());
  auto delta = bigint_int_arg(days, "Date", "addDays", "days", span);
  if (!delta) return unexpected(std::move(delta).error());
  int64_t sum = 0;
  // The sum is compared with the range only when the addition did not overflow. One day after
  // 9999-12-31 is 2932897, one past the maximum, and faults.
  if (__builtin_add_overflow(*base, *delta, &sum) || sum < DATE_MIN_DAYS || sum > DATE_MAX_DAYS)
    return unexpected(fault(codes::FAULT_OVERFLOW, "Date.addDays overflowed the supported date range", span));
  return Value::date(sum);
}

Result builtin_date_year(const Value& recv, Span span) {
  auto days = date_arg(recv, "year", span);
  if (!days) return unexpected(std::move(days).error());
  return Value::from_int(civil_from_days(*days).year);
}

Result builtin_date_month(const Value& recv, Span span) {
  auto days = date_arg(recv, "month", span);
  if (!days) return unexpected(std::move(days).error());
  return Value::from_int(civil_from_days(*days).month);
}

Result builtin_date_day(const Value& recv, Span span) {
  auto days = date_arg(recv, "day", span);
  if (!days) return unexpected(std::move(days).error());
  return Value::from_int(civil_from_days(*days).day);
}

}  // namespace quarn::value
