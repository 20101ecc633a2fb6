// The leaves of the numeric, calendar, path and argument-list natives, by
// name: each checks the row's argument count and calls the native with the
// row's span.
use super::codec::Decoded;
use super::leaves::{Answer, SPAN};
use quarn_value::*;

type Native1 = fn(&Value, Span) -> Result<Value, RtError>;
type Native2 = fn(&Value, &Value, Span) -> Result<Value, RtError>;
type Native3 = fn(&Value, &Value, &Value, Span) -> Result<Value, RtError>;
// The namespace members take their arguments as generated code passes them.
type Owned1 = fn(Value, Span) -> Result<Value, RtError>;
type Owned2 = fn(Value, Value, Span) -> Result<Value, RtError>;
type Owned3 = fn(Value, Value, Value, Span) -> Result<Value, RtError>;

fn count(a: &[Value], n: usize) -> Decoded<()> {
    super::leaves::need(a, n)
}

fn one(a: &[Value], f: Native1) -> Decoded<Answer> {
    count(a, 1)?;
    Ok(f(&a[0], SPAN))
}

fn two(a: &[Value], f: Native2) -> Decoded<Answer> {
    count(a, 2)?;
    Ok(f(&a[0], &a[1], SPAN))
}

fn three(a: &[Value], f: Native3) -> Decoded<Answer> {
    count(a, 3)?;
    Ok(f(&a[0], &a[1], &a[2], SPAN))
}

fn owned_one(a: &[Value], f: Owned1) -> Decoded<Answer> {
    count(a, 1)?;
    Ok(f(a[0].clone(), SPAN))
}

fn owned_two(a: &[Value], f: Owned2) -> Decoded<Answer> {
    count(a, 2)?;
    Ok(f(a[0].clone(), a[1].clone(), SPAN))
}

fn owned_three(a: &[Value], f: Owned3) -> Decoded<Answer> {
    count(a, 3)?;
    Ok(f(a[0].clone(), a[1].clone(), a[2].clone(), SPAN))
}

pub fn stdlib_leaf(name: &str) -> Option<super::leaves::Leaf> {
    Some(match name {
        "builtin_bigint_from_int" => |a| owned_one(a, builtin_bigint_from_int),
        "builtin_bigint_parse" => |a| owned_two(a, builtin_bigint_parse),
        "builtin_bigint_to_string" => |a| two(a, builtin_bigint_to_string),
        "builtin_bigint_to_int" => |a| one(a, builtin_bigint_to_int),
        "builtin_bigint_div" => |a| two(a, builtin_bigint_div),
        "builtin_bigint_mod" => |a| two(a, builtin_bigint_mod),
        "builtin_decimal_from_int" => |a| owned_one(a, builtin_decimal_from_int),
        "builtin_decimal_parse" => |a| owned_one(a, builtin_decimal_parse),
        "builtin_decimal_to_string" => |a| one(a, builtin_decimal_to_string),
        "builtin_decimal_scale" => |a| one(a, builtin_decimal_scale),
        "builtin_decimal_to_int" => |a| one(a, builtin_decimal_to_int),
        "builtin_decimal_round" => |a| three(a, builtin_decimal_round),
        "builtin_decimal_div" => |a| {
            count(a, 4)?;
            Ok(builtin_decimal_div(&a[0], &a[1], &a[2], &a[3], SPAN))
        },
        "stdlib_string_arg" => |a| {
            use super::leaves::s;
            count(a, 4)?;
            Ok(stdlib_string_arg(&a[0], s(&a[1])?, s(&a[2])?, s(&a[3])?, SPAN).map(Value::str))
        },
        "builtin_date_from_ymd" => |a| owned_three(a, builtin_date_from_ymd),
        "builtin_date_parse_iso" => |a| owned_one(a, builtin_date_parse_iso),
        "builtin_date_to_iso" => |a| one(a, builtin_date_to_iso),
        "builtin_date_add_days" => |a| two(a, builtin_date_add_days),
        "builtin_date_year" => |a| one(a, builtin_date_year),
        "builtin_date_month" => |a| one(a, builtin_date_month),
        "builtin_date_day" => |a| one(a, builtin_date_day),
        "builtin_math_sqrt" => |a| owned_one(a, builtin_math_sqrt),
        "builtin_math_abs" => |a| owned_one(a, builtin_math_abs),
        "builtin_math_floor" => |a| owned_one(a, builtin_math_floor),
        "builtin_math_ceil" => |a| owned_one(a, builtin_math_ceil),
        "builtin_math_round" => |a| owned_one(a, builtin_math_round),
        "builtin_math_sin" => |a| owned_one(a, builtin_math_sin),
        "builtin_math_cos" => |a| owned_one(a, builtin_math_cos),
        "builtin_math_tan" => |a| owned_one(a, builtin_math_tan),
        "builtin_math_min" => |a| owned_two(a, builtin_math_min),
        "builtin_math_max" => |a| owned_two(a, builtin_math_max),
        "builtin_math_is_nan" => |a| owned_one(a, builtin_math_is_nan),
        "builtin_math_is_finite" => |a| owned_one(a, builtin_math_is_finite),
        "builtin_math_parse_float" => |a| owned_one(a, builtin_math_parse_float),
        "builtin_path_from" => |a| owned_one(a, builtin_path_from),
        "builtin_path_cwd_relative" => |a| owned_one(a, builtin_path_cwd_relative),
        "builtin_path_project" => |a| owned_one(a, builtin_path_project),
        "builtin_path_join" => |a| two(a, builtin_path_join),
        "builtin_path_parent" => |a| one(a, builtin_path_parent),
        "builtin_path_file_name" => |a| one(a, builtin_path_file_name),
        "builtin_path_extension" => |a| one(a, builtin_path_extension),
        "builtin_path_with_extension" => |a| two(a, builtin_path_with_extension),
        "builtin_path_normalize" => |a| one(a, builtin_path_normalize),
        "builtin_path_to_string" => |a| one(a, builtin_path_to_string),
        "builtin_cli_has_flag" => |a| owned_two(a, builtin_cli_has_flag),
        "builtin_cli_option" => |a| owned_two(a, builtin_cli_option),
        "builtin_cli_options" => |a| owned_two(a, builtin_cli_options),
        "builtin_cli_positionals" => |a| owned_one(a, builtin_cli_positionals),
        "builtin_regex_compile" => |a| owned_one(a, builtin_regex_compile),
        "builtin_regex_is_match" => |a| two(a, builtin_regex_is_match),
        "builtin_regex_find" => |a| two(a, builtin_regex_find),
        "builtin_regex_find_all" => |a| two(a, builtin_regex_find_all),
        "builtin_regex_split" => |a| two(a, builtin_regex_split),
        "builtin_regex_replace_all" => |a| three(a, builtin_regex_replace_all),
        "builtin_url_parse" => |a| owned_one(a, builtin_url_parse),
        "builtin_url_scheme" => |a| one(a, builtin_url_scheme),
        "builtin_url_host" => |a| one(a, builtin_url_host),
        "builtin_url_path" => |a| one(a, builtin_url_path),
        "builtin_url_query" => |a| one(a, builtin_url_query),
        "builtin_url_fragment" => |a| one(a, builtin_url_fragment),
        "builtin_url_to_string" => |a| one(a, builtin_url_to_string),
        "builtin_csv_parse" => |a| owned_one(a, builtin_csv_parse),
        "builtin_csv_parse_with_header" => |a| owned_one(a, builtin_csv_parse_with_header),
        "builtin_csv_stringify" => |a| owned_one(a, builtin_csv_stringify),
        "builtin_csv_stringify_with_header" => |a| owned_two(a, builtin_csv_stringify_with_header),
        _ => return None,
    })
}
