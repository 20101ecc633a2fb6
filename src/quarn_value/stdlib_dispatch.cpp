// Routing of the numeric, calendar, path and argument-list namespace
// natives by builtin kind.
#include "quarn_value/stdlib_dispatch.h"

#include <array>

#include "quarn_value/bigint_natives.h"
#include "quarn_value/cli_natives.h"
#include "quarn_value/date_natives.h"
#include "quarn_value/decimal_natives.h"
#include "quarn_value/math_natives.h"
#include "quarn_value/message.h"
#include "quarn_value/path_natives.h"

namespace quarn::value::detail {

// Decides whether a builtin is a static native of one of six namespaces, and routes such a call to
// the function that carries it out. The test goes by the form and owner in the builtin's info, the
// routing by the kind itself, so the two must be kept in step by hand. Arguments go on by
// position, and the callee's value or error comes back unchanged.
bool is_stdlib_static(Builtin kind) {
  // Read by every call of a namespace native: the owners are compared once.
  static const std::array<bool, BUILTIN_COUNT> table = [] {
    std::array<bool, BUILTIN_COUNT> t{};
    // A kind's slot is its numeric value, the same index the final lookup uses, so a kind must lie
    // below BUILTIN_COUNT.
    for (size_t i = 0; i < BUILTIN_COUNT; ++i) {
      const BuiltinInfo& info = builtin_info(static_cast<Builtin>(i));
      const std::string_view owner = info.owner;
      // Both conditions count: a builtin of another form stays false even when its owner is
      // `Date`. Owners match exactly, case included.
      t[i] = info.form == BuiltinForm::Static && (owner == "BigInt" || owner == "Decimal" || owner == "Date" ||
                                                  owner == "Math" || owner == "Path" || owner == "Cli");
    }
    return t;
  }();
  return table[static_cast<size_t>(kind)];
}

// `a` is indexed without a length check, so the caller must pass at least as many values as the
// case reads: three for DateFromYmd, two for MathMin.
Expected<Value, RtError> stdlib_static_call(Builtin kind, std::span<const Value> a, Span span) {
  switch (kind) {
    case Builtin::BigIntFromInt: return builtin_bigint_from_int(a[0], span);
    case Builtin::BigIntParse: return builtin_bigint_parse(a[0], a[1], span);
    case Builtin::DecimalFromInt: return builtin_decimal_from_int(a[0], span);
    case Builtin::DecimalParse: return builtin_decimal_parse(a[0], span);
    case Builtin::DateFromYmd: return builtin_date_from_ymd(a[0], a[1], a[2], span);
    case Builtin::DateParseIso: return builtin_date_parse_iso(a[0], span);
    case Builtin::MathSqrt: return builtin_math_sqrt(a[0], span);
    case Builtin::MathAbs: return builtin_math_abs(a[0], span);
    case Builtin::MathFloor: return builtin_math_floor(a[0], span);
    case Builtin::MathCeil: return builtin_math_ceil(a[0], span);
    case Builtin::MathRound: return builtin_math_round(a[0], span);
    case Builtin::MathSin: return builtin_math_sin(a[0], span);
    case Builtin::MathCos: return builtin_math_cos(a[0], span);
    case Builtin::MathTan: return builtin_math_tan(a[0], span);
    case Builtin::MathMin: return builtin_math_min(a[0], a[1], span);
    case Builtin::MathMax: return builtin_math_max(a[0], a[1], span);
    case Builtin::MathIsNaN: return builtin_math_is_nan(a[0], span);
    case Builtin::MathIsFinite: return builtin_math_is_finite(a[0], span);
    case Builtin::MathParseFloat: return builtin_math_parse_float(a[0], span);
    case Builtin::PathFrom: return builtin_path_from(a[0], span);
    case Builtin::PathCwdRelative: return builtin_path_cwd_relative(a[0], span);
    case Builtin::PathProject: return builtin_path_project(a[0], span);
    case Builtin::CliHasFlag: return builtin_cli_has_flag(a[0], a[1], span);
    case Builtin::CliOption: return builtin_cli_option(a[0], a[1], span);
    case Builtin::CliOptions: return builtin_cli_options(a[0], a[1], span);
    case Builtin::CliPositionals: return builtin_cli_positionals(a[0], span);
    default: break;
  }
  // A kind accepted by is_stdlib_static but given no case above ends here, as an error naming the
  // builtin.
  return unexpected(internal_error(cat("stdlib_static_call has no leaf for `", builtin_name(kind), "`"), span));
}

}  // namespace quarn::value::detail
