// Routing of the numeric, calendar, path and argument-list natives by
// builtin kind: the namespace members (`BigInt.parse`, `Math.sqrt`,
// `Path.from`, `Cli.option`, ...) that `builtin_data_dispatch` hands on once
// it has checked the argument count, and the receiver methods of paths,
// dates, big integers and decimals that `call_method` hands on. Each forwards
// its receiver and arguments, in parameter order, to the leaf the engines
// also call directly, so its result and its stops are the leaf's. Also the
// argument checks the standard-library natives share.
use super::*;
use crate::{RtError, Span, codes, fault};

/// The text of a `string` argument; any other kind stops with
/// "`{owner}.{name}` takes `{param}: string`, found `{kind}`".
pub fn stdlib_string_arg<'a>(arg: &'a Value, owner: &str, name: &str, param: &str, span: Span) -> Result<&'a str, RtError> {
    match arg {
        Value::Str(t) => Ok(t),
        other => {
            Err(fault(codes::GUARD_TYPE, format!("`{owner}.{name}` takes `{param}: string`, found `{}`", other.kind()), span))
        }
    }
}

/// The value of an `int` argument; any other kind stops with
/// "`{owner}.{name}` takes `{param}: int`, found `{kind}`".
pub fn stdlib_int_arg(arg: &Value, owner: &str, name: &str, param: &str, span: Span) -> Result<i64, RtError> {
    match arg {
        Value::Int(n) => Ok(*n),
        other => {
            Err(fault(codes::GUARD_TYPE, format!("`{owner}.{name}` takes `{param}: int`, found `{}`", other.kind()), span))
        }
    }
}

/// Whether `stdlib_static_call` runs `kind`.
pub fn is_stdlib_static(kind: Builtin) -> bool {
    let row = kind.row();
    row.form == BuiltinForm::Static && matches!(row.owner, "BigInt" | "Decimal" | "Date" | "Math" | "Path" | "Cli")
}

/// The caller has checked the count; a kind outside the list is an internal
/// error of the caller.
pub fn stdlib_static_call(kind: Builtin, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let mut args = args.into_iter();
    let mut a = || args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::BigIntFromInt => builtin_bigint_from_int(a(), span),
        Builtin::BigIntParse => builtin_bigint_parse(a(), a(), span),
        Builtin::DecimalFromInt => builtin_decimal_from_int(a(), span),
        Builtin::DecimalParse => builtin_decimal_parse(a(), span),
        Builtin::DateFromYmd => builtin_date_from_ymd(a(), a(), a(), span),
        Builtin::DateParseIso => builtin_date_parse_iso(a(), span),
        Builtin::MathSqrt => builtin_math_sqrt(a(), span),
        Builtin::MathAbs => builtin_math_abs(a(), span),
        Builtin::MathFloor => builtin_math_floor(a(), span),
        Builtin::MathCeil => builtin_math_ceil(a(), span),
        Builtin::MathRound => builtin_math_round(a(), span),
        Builtin::MathSin => builtin_math_sin(a(), span),
        Builtin::MathCos => builtin_math_cos(a(), span),
        Builtin::MathTan => builtin_math_tan(a(), span),
        Builtin::MathMin => builtin_math_min(a(), a(), span),
        Builtin::MathMax => builtin_math_max(a(), a(), span),
        Builtin::MathIsNaN => builtin_math_is_nan(a(), span),
        Builtin::MathIsFinite => builtin_math_is_finite(a(), span),
        Builtin::MathParseFloat => builtin_math_parse_float(a(), span),
        Builtin::PathFrom => builtin_path_from(a(), span),
        Builtin::PathCwdRelative => builtin_path_cwd_relative(a(), span),
        Builtin::PathProject => builtin_path_project(a(), span),
        Builtin::CliHasFlag => builtin_cli_has_flag(a(), a(), span),
        Builtin::CliOption => builtin_cli_option(a(), a(), span),
        Builtin::CliOptions => builtin_cli_options(a(), a(), span),
        Builtin::CliPositionals => builtin_cli_positionals(a(), span),
        _ => Err(internal_error(&format!("stdlib_static_call has no leaf for `{}`", kind.name()), span)),
    }
}

/// The argument at `index`, or the registry's default for it.
fn arg_or_default(c: &MethodCall, index: usize) -> Value {
    c.args.get(index).cloned().or_else(|| builtin_default_arg(c.kind, index)).unwrap_or(Value::Unit)
}

/// A method of a path, a date, a big integer or a decimal, its count checked;
/// `round` and `div` called without their mode pass the registry's default,
/// `HalfEven`.
pub fn call_stdlib_method(c: &MethodCall) -> Result<Value, RtError> {
    let (r, a, s) = (&c.recv, &c.args, c.call_span);
    match c.kind {
        Builtin::PathJoin => builtin_path_join(r, &a[0], s),
        Builtin::PathParent => builtin_path_parent(r, s),
        Builtin::PathFileName => builtin_path_file_name(r, s),
        Builtin::PathExtension => builtin_path_extension(r, s),
        Builtin::PathWithExtension => builtin_path_with_extension(r, &a[0], s),
        Builtin::PathNormalize => builtin_path_normalize(r, s),
        Builtin::PathToString => builtin_path_to_string(r, s),
        Builtin::DateToIso => builtin_date_to_iso(r, s),
        Builtin::DateAddDays => builtin_date_add_days(r, &a[0], s),
        Builtin::DateYear => builtin_date_year(r, s),
        Builtin::DateMonth => builtin_date_month(r, s),
        Builtin::DateDay => builtin_date_day(r, s),
        Builtin::BigIntToString => builtin_bigint_to_string(r, &a[0], s),
        Builtin::BigIntToInt => builtin_bigint_to_int(r, s),
        Builtin::BigIntDiv => builtin_bigint_div(r, &a[0], s),
        Builtin::BigIntMod => builtin_bigint_mod(r, &a[0], s),
        Builtin::DecimalToString => builtin_decimal_to_string(r, s),
        Builtin::DecimalScale => builtin_decimal_scale(r, s),
        Builtin::DecimalToInt => builtin_decimal_to_int(r, s),
        Builtin::DecimalRound => builtin_decimal_round(r, &a[0], &arg_or_default(c, 1), s),
        Builtin::DecimalDiv => builtin_decimal_div(r, &a[0], &a[1], &arg_or_default(c, 2), s),
        _ => Err(internal_error(&format!("call_stdlib_method does not take `{}`", c.kind.name()), s)),
    }
}
