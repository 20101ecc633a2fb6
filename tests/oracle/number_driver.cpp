// Answers requests on standard input with the value core's big-integer,
// decimal and date natives, one answer line per request line, for the
// randomized checks of check_numbers.py. Requests, fields separated by single
// spaces:
//   add|sub|mul A B        sum, difference or product of decimal integers
//   divmod A B             "Q R" of truncating division, or "zero"
//   parse RADIX TEXT       BigInt.parse, the value in decimal or "none"
//   format RADIX A         toString of decimal integer A in RADIX
//   round X SCALE MODE     Decimal round, the canonical text
//   div X Y SCALE MODE     Decimal div, the canonical text or "err MESSAGE"
//   month Y M FIRST LEN    checks every day of the month against the day
//                          count FIRST of day 1 and the length LEN; "ok" or
//                          the first disagreement
// and, for the Rust core's agreement test, answers in the natives' own words:
//   dec add|sub|mul X Y    decimal sum, difference or product, canonical text
//   decparse TEXT          Decimal.parse, the canonical text or "none"
//   ymd Y M D              Date.fromYmd: "ok DAYS" or "err MESSAGE"
//   iso TEXT               Date.parseIso: "ok DAYS" or "err MESSAGE"
//   date DAYS              "ISO YEAR MONTH DAY" of a date
//   adddays DAYS N         the day count of addDays, or "stop MESSAGE"
//   float TEXT             Math.parseFloat: "ok BITS" (hexadecimal) or
//                          "err MESSAGE"
//   math NAME BITS...      Math.NAME of floats given by their bits: the
//                          result in the words of show_math
#include <bit>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_value/arith.h"
#include "quarn_value/bigint_natives.h"
#include "quarn_value/builtins.h"
#include "quarn_value/date_natives.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/math_natives.h"

namespace quarn::value {
namespace {

const Span kSpan{diag::FileId{0}, 0, 0};

std::string text_of(const Expected<Value, RtError>& r) {
  if (!r) return "stop " + r.error().message;
  return std::string(r->as_str());
}

Value big(const std::string& decimal) {
  auto r = builtin_bigint_parse(Value::str(decimal), Value::from_int(10), kSpan);
  if (!r || !r->is(ValueTag::Some)) throw std::runtime_error("not a decimal integer: " + decimal);
  return r->inner();
}

std::string big_text(const Value& v) { return text_of(builtin_bigint_to_string(v, Value::from_int(10), kSpan)); }

Value dec(const std::string& text) {
  auto r = builtin_decimal_parse(Value::str(text), kSpan);
  if (!r || !r->is(ValueTag::Some)) throw std::runtime_error("not a decimal: " + text);
  return r->inner();
}

Value mode(const std::string& name) {
  auto m = rounding_mode_variant(name);
  if (!m) throw std::runtime_error("no rounding mode " + name);
  return rounding_mode_value(*m);
}

std::string check_month(int64_t y, int64_t m, int64_t first, int64_t len) {
  Value previous;
  for (int64_t d = 1; d <= len + 1; ++d) {
    auto r = builtin_date_from_ymd(Value::from_int(y), Value::from_int(m), Value::from_int(d), kSpan);
    if (!r) return "stop " + r.error().message;
    if (d == len + 1) {
      if (!r->is(ValueTag::Err)) return "day " + std::to_string(d) + " accepted";
      break;
    }
    if (!r->is(ValueTag::Ok)) return "day " + std::to_string(d) + " refused";
    const Value date = r->inner();
    if (date.date_days() != first + d - 1) return "day " + std::to_string(d) + " counts " + std::to_string(date.date_days());
    const Value fields[] = {*builtin_date_year(date, kSpan), *builtin_date_month(date, kSpan), *builtin_date_day(date, kSpan)};
    if (fields[0].as_int() != y || fields[1].as_int() != m || fields[2].as_int() != d)
      return "day " + std::to_string(d) + " reads back differently";
    const std::string iso = text_of(builtin_date_to_iso(date, kSpan));
    auto back = builtin_date_parse_iso(Value::str(iso), kSpan);
    if (!back || !back->is(ValueTag::Ok) || back->inner().date_days() != date.date_days())
      return "day " + std::to_string(d) + " ISO " + iso + " does not parse back";
    if (d > 1) {
      auto next = builtin_date_add_days(previous, Value::from_int(1), kSpan);
      if (!next || next->date_days() != date.date_days()) return "addDays(1) misses day " + std::to_string(d);
    }
    previous = date;
  }
  return "ok";
}

std::string hex_bits(double x) {
  std::ostringstream out;
  out << std::hex << std::bit_cast<uint64_t>(x);
  return out.str();
}

// A float as its bits, a bool as itself, `Ok`/`Err` around either.
std::string show_math(const Expected<Value, RtError>& r) {
  if (!r) return "stop " + r.error().message;
  const Value& v = *r;
  if (v.is(ValueTag::Float)) return hex_bits(v.as_float());
  if (v.is(ValueTag::Bool)) return v.as_bool() ? "true" : "false";
  if (v.is(ValueTag::Ok)) return "ok " + hex_bits(v.inner().as_float());
  if (v.is(ValueTag::Err)) return "err " + std::string(v.inner().as_str());
  return "unexpected";
}

Expected<Value, RtError> math_call(const std::string& name, const std::vector<Value>& a) {
  if (name == "sqrt") return builtin_math_sqrt(a.at(0), kSpan);
  if (name == "abs") return builtin_math_abs(a.at(0), kSpan);
  if (name == "floor") return builtin_math_floor(a.at(0), kSpan);
  if (name == "ceil") return builtin_math_ceil(a.at(0), kSpan);
  if (name == "round") return builtin_math_round(a.at(0), kSpan);
  if (name == "sin") return builtin_math_sin(a.at(0), kSpan);
  if (name == "cos") return builtin_math_cos(a.at(0), kSpan);
  if (name == "tan") return builtin_math_tan(a.at(0), kSpan);
  if (name == "isNaN") return builtin_math_is_nan(a.at(0), kSpan);
  if (name == "isFinite") return builtin_math_is_finite(a.at(0), kSpan);
  if (name == "min") return builtin_math_min(a.at(0), a.at(1), kSpan);
  if (name == "max") return builtin_math_max(a.at(0), a.at(1), kSpan);
  throw std::runtime_error("no Math." + name);
}

std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  in >> op;
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  if (op == "add" || op == "sub" || op == "mul") {
    const BinaryOp bop = op == "add" ? BinaryOp::Add : op == "sub" ? BinaryOp::Sub : BinaryOp::Mul;
    auto r = binary_value(bop, big(f.at(0)), big(f.at(1)), kSpan);
    if (!r) return "stop " + r.error().message;
    return big_text(*r);
  }
  if (op == "divmod") {
    auto q = builtin_bigint_div(big(f.at(0)), big(f.at(1)), kSpan);
    auto r = builtin_bigint_mod(big(f.at(0)), big(f.at(1)), kSpan);
    if (!q || !r) return "stop";
    if (q->is(ValueTag::Err) || r->is(ValueTag::Err)) return "zero";
    return big_text(q->inner()) + " " + big_text(r->inner());
  }
  if (op == "parse") {
    auto r = builtin_bigint_parse(Value::str(f.at(1)), Value::from_int(std::stoll(f.at(0))), kSpan);
    if (!r) return "stop " + r.error().message;
    return r->is(ValueTag::None) ? "none" : big_text(r->inner());
  }
  if (op == "format") return text_of(builtin_bigint_to_string(big(f.at(1)), Value::from_int(std::stoll(f.at(0))), kSpan));
  if (op == "round") {
    auto r = builtin_decimal_round(dec(f.at(0)), Value::from_int(std::stoll(f.at(1))), mode(f.at(2)), kSpan);
    if (!r) return "stop " + r.error().message;
    return text_of(builtin_decimal_to_string(*r, kSpan));
  }
  if (op == "div") {
    auto r = builtin_decimal_div(dec(f.at(0)), dec(f.at(1)), Value::from_int(std::stoll(f.at(2))), mode(f.at(3)), kSpan);
    if (!r) return "stop " + r.error().message;
    if (r->is(ValueTag::Err)) return "err " + std::string(r->inner().as_str());
    return text_of(builtin_decimal_to_string(r->inner(), kSpan));
  }
  if (op == "dec") {
    const BinaryOp bop = f.at(0) == "add" ? BinaryOp::Add : f.at(0) == "sub" ? BinaryOp::Sub : BinaryOp::Mul;
    auto r = binary_value(bop, dec(f.at(1)), dec(f.at(2)), kSpan);
    if (!r) return "stop " + r.error().message;
    return text_of(builtin_decimal_to_string(*r, kSpan));
  }
  if (op == "decparse") {
    auto r = builtin_decimal_parse(Value::str(f.at(0)), kSpan);
    if (!r) return "stop " + r.error().message;
    return r->is(ValueTag::None) ? "none" : text_of(builtin_decimal_to_string(r->inner(), kSpan));
  }
  if (op == "ymd" || op == "iso") {
    auto r = op == "ymd" ? builtin_date_from_ymd(Value::from_int(std::stoll(f.at(0))), Value::from_int(std::stoll(f.at(1))),
                                                 Value::from_int(std::stoll(f.at(2))), kSpan)
                         : builtin_date_parse_iso(Value::str(f.at(0)), kSpan);
    if (!r) return "stop " + r.error().message;
    if (r->is(ValueTag::Err)) return "err " + std::string(r->inner().as_str());
    return "ok " + std::to_string(r->inner().date_days());
  }
  if (op == "date") {
    const Value date = Value::date(std::stoll(f.at(0)));
    return text_of(builtin_date_to_iso(date, kSpan)) + " " + std::to_string(builtin_date_year(date, kSpan)->as_int()) + " " +
           std::to_string(builtin_date_month(date, kSpan)->as_int()) + " " +
           std::to_string(builtin_date_day(date, kSpan)->as_int());
  }
  if (op == "adddays") {
    auto r = builtin_date_add_days(Value::date(std::stoll(f.at(0))), Value::from_int(std::stoll(f.at(1))), kSpan);
    if (!r) return "stop " + r.error().message;
    return std::to_string(r->date_days());
  }
  if (op == "float") {
    auto r = builtin_math_parse_float(Value::str(f.at(0)), kSpan);
    if (!r) return "stop " + r.error().message;
    if (r->is(ValueTag::Err)) return "err " + std::string(r->inner().as_str());
    return "ok " + hex_bits(r->inner().as_float());
  }
  if (op == "math") {
    std::vector<Value> args;
    for (size_t i = 1; i < f.size(); ++i) args.push_back(Value::from_float(std::bit_cast<double>(std::stoull(f[i], nullptr, 16))));
    return show_math(math_call(f.at(0), args));
  }
  if (op == "month") return check_month(std::stoll(f.at(0)), std::stoll(f.at(1)), std::stoll(f.at(2)), std::stoll(f.at(3)));
  throw std::runtime_error("unknown request " + op);
}

}  // namespace
}  // namespace quarn::value

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      std::cout << quarn::value::answer(line) << '\n';
    } catch (const std::exception& e) {
      std::cout << "bad request: " << e.what() << '\n';
    }
  }
  return 0;
}
