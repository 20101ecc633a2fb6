// The `Date` natives: `Date.fromYmd` and `Date.parseIso`, and the receiver
// methods `toIso`, `addDays`, `year`, `month` and `day`. A date is a day count
// since 1970-01-01 within 0000-01-01 .. 9999-12-31 of the proleptic Gregorian
// calendar (year 0 exists and is a leap year). Invalid dates and malformed
// text are `Err` values; leaving the range with `addDays` is a fault.
// Calendar arithmetic counts years from March, so that the leap day ends the
// counted year, in eras of 400 years (146097 days). Every division truncates
// toward zero, as Rust's `/` on integers does; `div_euclid` would move the
// eras before year 0.
use super::*;
use crate::{RtError, Span, codes, fault};

pub const DATE_MIN_DAYS: i64 = -719_528; // 0000-01-01
pub const DATE_MAX_DAYS: i64 = 2_932_896; // 9999-12-31

/// Day count of a year, month and day that form a valid date.
pub fn days_from_civil(year: i64, month: i64, day: i64) -> i64 {
    let y = if month <= 2 { year - 1 } else { year };
    let era = (if y >= 0 { y } else { y - 399 }) / 400;
    let yoe = y - era * 400;
    let mp = if month > 2 { month - 3 } else { month + 9 };
    let doy = (153 * mp + 2) / 5 + day - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    era * 146_097 + doe - 719_468
}

/// Year, month and day of a day count; wide arithmetic keeps a count beyond
/// the supported range (which no date value holds) free of overflow as well.
pub fn civil_from_days(days: i64) -> (i64, i64, i64) {
    let z = i128::from(days) + 719_468;
    let era = (if z >= 0 { z } else { z - 146_096 }) / 146_097;
    let doe = z - era * 146_097;
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let day = doy - (153 * mp + 2) / 5 + 1;
    let month = if mp < 10 { mp + 3 } else { mp - 9 };
    let year = yoe + era * 400 + i128::from(month <= 2);
    // Only a count far outside any date's range leaves 64 bits.
    let narrow = |v: i128| i64::try_from(v).unwrap_or(if v < 0 { i64::MIN } else { i64::MAX });
    (narrow(year), narrow(month), narrow(day))
}

/// Year 0..9999, month 1..12, and a day that exists in that month; any
/// integers, without overflow.
pub fn is_valid_ymd(year: i64, month: i64, day: i64) -> bool {
    // The bounds first, so that the round trip only ever sees small numbers.
    if !(0..=9999).contains(&year) || !(1..=12).contains(&month) || !(1..=31).contains(&day) {
        return false;
    }
    civil_from_days(days_from_civil(year, month, day)) == (year, month, day)
}

/// The day count of exactly "YYYY-MM-DD", or the message of the `Err`.
pub fn parse_iso_date(text: &str) -> Result<i64, String> {
    let b = text.as_bytes();
    if b.len() != 10 || b[4] != b'-' || b[7] != b'-' {
        return Err("Date.parseIso: expected YYYY-MM-DD".into());
    }
    let mut fields = [0i64; 3];
    for (field, range) in fields.iter_mut().zip([0..4, 5..7, 8..10]) {
        for &c in &b[range] {
            if !c.is_ascii_digit() {
                return Err("Date.parseIso: expected ASCII digits in YYYY-MM-DD".into());
            }
            *field = *field * 10 + i64::from(c - b'0');
        }
    }
    let [y, m, d] = fields;
    if !is_valid_ymd(y, m, d) {
        return Err(format!("Date.parseIso: invalid date `{text}`"));
    }
    Ok(days_from_civil(y, m, d))
}

/// At least `width` characters, a minus sign counting toward the width and
/// standing before the zeros.
fn push_padded(out: &mut String, n: i64, width: usize) {
    let digits = n.unsigned_abs().to_string();
    let used = digits.len() + usize::from(n < 0);
    if n < 0 {
        out.push('-');
    }
    out.extend(std::iter::repeat_n('0', width.saturating_sub(used)));
    out.push_str(&digits);
}

fn date_arg(v: &Value, name: &str, span: Span) -> Result<i64, RtError> {
    match v {
        Value::Date(days) => Ok(*days),
        other => Err(fault(codes::GUARD_TYPE, format!("`Date.{name}` takes `Date`, found `{}`", other.kind()), span)),
    }
}

pub fn builtin_date_from_ymd(year: Value, month: Value, day: Value, span: Span) -> Result<Value, RtError> {
    let y = stdlib_int_arg(&year, "Date", "fromYmd", "year", span)?;
    let m = stdlib_int_arg(&month, "Date", "fromYmd", "month", span)?;
    let d = stdlib_int_arg(&day, "Date", "fromYmd", "day", span)?;
    if is_valid_ymd(y, m, d) {
        return Ok(Value::ok(Value::Date(days_from_civil(y, m, d))));
    }
    let mut message = String::from("Date.fromYmd: invalid date ");
    push_padded(&mut message, y, 4);
    message.push('-');
    push_padded(&mut message, m, 2);
    message.push('-');
    push_padded(&mut message, d, 2);
    Ok(Value::err(Value::string(message)))
}

pub fn builtin_date_parse_iso(text: Value, span: Span) -> Result<Value, RtError> {
    let s = stdlib_string_arg(&text, "Date", "parseIso", "text", span)?;
    Ok(match parse_iso_date(s) {
        Ok(days) => Value::ok(Value::Date(days)),
        Err(message) => Value::err(Value::string(message)),
    })
}

pub fn builtin_date_to_iso(recv: &Value, span: Span) -> Result<Value, RtError> {
    let days = date_arg(recv, "toIso", span)?;
    let mut out = String::new();
    append_date_iso(&mut out, days);
    Ok(Value::string(out))
}

/// QRN4004 when the result leaves the supported range, the sum itself
/// included.
pub fn builtin_date_add_days(recv: &Value, days: &Value, span: Span) -> Result<Value, RtError> {
    let base = date_arg(recv, "addDays", span)?;
    let delta = stdlib_int_arg(days, "Date", "addDays", "days", span)?;
    match base.checked_add(delta) {
        Some(sum) if (DATE_MIN_DAYS..=DATE_MAX_DAYS).contains(&sum) => Ok(Value::Date(sum)),
        _ => Err(fault(codes::FAULT_OVERFLOW, "Date.addDays overflowed the supported date range", span)),
    }
}

pub fn builtin_date_year(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Int(civil_from_days(date_arg(recv, "year", span)?).0))
}

pub fn builtin_date_month(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Int(civil_from_days(date_arg(recv, "month", span)?).1))
}

pub fn builtin_date_day(recv: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Int(civil_from_days(date_arg(recv, "day", span)?).2))
}
