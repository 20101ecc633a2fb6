// libFuzzer harness for the text readers of the numeric, calendar, path and
// argument-list natives. The first byte picks the reader, the rest is its
// input. Properties: no crash; every accepted big integer and decimal writes
// back to text that reads as the same value; an accepted ISO date writes back
// to the same text; an accepted float is finite; a normalised path is stable
// under normalising again and keeps the path form; positionals are drawn from
// the arguments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/big_arith.h"
#include "quarn_value/bigint_natives.h"
#include "quarn_value/cli_natives.h"
#include "quarn_value/date_natives.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/math_natives.h"
#include "quarn_value/path_natives.h"

namespace {

using namespace quarn::value;

const Span kSpan{quarn::diag::FileId{0}, 0, 0};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void big_text(std::string_view text, uint8_t pick) {
  const int64_t radix = 2 + pick % 36;  // 37 now and then: outside the range
  auto n = bigint_parse_radix(text, radix);
  if (!n) return;
  check(radix <= 36);
  const std::string out = bigint_to_string_radix(*n, static_cast<uint32_t>(radix));
  check(bigint_parse_radix(out, radix) == n);
  check(out == "0" || (out.back() != '-' && out[out[0] == '-' ? 1 : 0] != '0'));
}

void decimal_text(std::string_view text, uint8_t pick) {
  auto d = decimal_parse(text);
  if (!d) return;
  const std::string out = decimal_to_string(*d);
  check(decimal_parse(out) == d);
  // Rounding and dividing by a small value never stop and keep the form.
  const RoundingMode mode = static_cast<RoundingMode>(pick % ROUNDING_MODE_COUNT);
  const uint32_t digits = pick % 8;
  DecimalData r = decimal_round(*d, digits, mode);
  check(d->scale <= digits ? r == *d : r.scale <= digits);
  DecimalDivOutcome q = decimal_div(*d, DecimalData{bigint_from_i64(pick % 7 + 1), static_cast<uint32_t>(pick % 3)}, pick % 40, mode);
  check(q.status == DecimalDivStatus::Ok && q.value.scale <= pick % 40);
}

void iso_date(std::string_view text) {
  auto r = builtin_date_parse_iso(Value::str(text), kSpan);
  check(r.has_value());
  if (!r->is(ValueTag::Ok)) return;
  auto back = builtin_date_to_iso(r->inner(), kSpan);
  check(back && back->as_str() == text);
}

void float_text(std::string_view text) {
  auto r = builtin_math_parse_float(Value::str(text), kSpan);
  check(r.has_value());
  if (r->is(ValueTag::Ok)) check(std::isfinite(r->inner().as_float()));
}

void path_text(std::string_view text) {
  auto n = normalize_path_text(text);
  if (!n) return;
  auto again = normalize_path_text(*n);
  check(again && *again == *n);
  check(!n->empty() && n->front() != '/');
  check(*n == "." || (n->find("//") == std::string::npos && n->back() != '/'));
  auto with = builtin_path_with_extension(Value::path(quarn::value::Text(*n)), Value::str(text.substr(0, 4)), kSpan);
  check(with.has_value());
  if (with->is(ValueTag::Ok)) {
    auto stable = normalize_path_text(with->inner().as_str());
    check(stable && *stable == with->inner().as_str());
  }
}

void cli_args(std::string_view text) {
  std::vector<Value> args;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      args.push_back(Value::str(text.substr(start, i - start)));
      start = i + 1;
    }
  const Value list = Value::array(args);
  auto p = builtin_cli_positionals(list, kSpan);
  check(p && p->as_array().size() <= args.size());
  auto o = builtin_cli_options(list, args.front(), kSpan);
  check(o && o->as_array().size() <= args.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 6) {
    case 0: big_text(text, pick); break;
    case 1: decimal_text(text, pick); break;
    case 2: iso_date(text); break;
    case 3: float_text(text); break;
    case 4: path_text(text); break;
    default: cli_args(text); break;
  }
  return 0;
}
