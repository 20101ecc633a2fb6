// The standard-library natives generated text calls by name. The namespace
// members of big integers, decimals, dates, math, paths, argument lists,
// regular expressions, URLs and CSV take their arguments as `Value`s and the
// span last; the rest (`Schema`, the JSON, byte, codec, file-system and TOML
// leaves, the test and protocol dispatch) is not in the value core yet.
use quarn_rt::*;

pub const PENDING: &[&str] = &[
    "Schema", "builtin_json_parse", "builtin_json_stringify", "builtin_json_decode", "builtin_json_parse_as",
    "builtin_protocol_dispatch", "builtin_byte_buffer_get_i64", "builtin_byte_buffer_set", "builtin_byte_buffer_fill",
    "builtin_byte_buffer_copy", "builtin_test_dispatch",
    "builtin_hash_*", "builtin_toml_*", "builtin_bytes_*",
    "builtin_byte_buffer_allocate", "builtin_byte_buffer_from_bytes", "builtin_codec_*",
    "builtin_fs_*",
];

type Leaf1 = fn(Value, Span) -> Result<Value, RtError>;
type Leaf2 = fn(Value, Value, Span) -> Result<Value, RtError>;
type Leaf3 = fn(Value, Value, Value, Span) -> Result<Value, RtError>;

#[test]
fn number_calendar_path_and_argument_leaves_have_the_signatures_templates_assume() {
    let one: [Leaf1; 19] = [
        builtin_bigint_from_int, builtin_decimal_from_int, builtin_decimal_parse, builtin_date_parse_iso,
        builtin_math_sqrt, builtin_math_abs, builtin_math_floor, builtin_math_ceil, builtin_math_round,
        builtin_math_sin, builtin_math_cos, builtin_math_tan, builtin_math_is_nan, builtin_math_is_finite,
        builtin_math_parse_float, builtin_path_from, builtin_path_cwd_relative, builtin_path_project,
        builtin_cli_positionals,
    ];
    let two: [Leaf2; 6] = [
        builtin_bigint_parse, builtin_math_min, builtin_math_max, builtin_cli_has_flag, builtin_cli_option,
        builtin_cli_options,
    ];
    let three: [Leaf3; 1] = [builtin_date_from_ymd];
    let _ = (one, two, three);
}

#[test]
fn regex_url_and_csv_leaves_have_the_signatures_templates_assume() {
    let one: [Leaf1; 5] =
        [builtin_regex_compile, builtin_url_parse, builtin_csv_parse, builtin_csv_parse_with_header, builtin_csv_stringify];
    let two: [Leaf2; 1] = [builtin_csv_stringify_with_header];
    let _ = (one, two);
}
