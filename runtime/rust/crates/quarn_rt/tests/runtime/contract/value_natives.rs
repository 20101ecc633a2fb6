// The standard-library natives generated text calls by name (`Schema`, the
// JSON, byte, codec, file-system, CLI, path, regex, CSV, TOML, URL, date and
// number leaves, the test and protocol dispatch): none is in the value core
// yet, so the group is listed whole.
pub const PENDING: &[&str] = &[
    "Schema", "builtin_json_parse", "builtin_json_stringify", "builtin_json_decode", "builtin_json_parse_as",
    "builtin_protocol_dispatch", "builtin_byte_buffer_get_i64", "builtin_byte_buffer_set", "builtin_byte_buffer_fill",
    "builtin_byte_buffer_copy", "builtin_test_dispatch",
    "builtin_hash_*", "builtin_cli_*", "builtin_path_*", "builtin_regex_compile", "builtin_csv_*", "builtin_toml_*",
    "builtin_url_parse", "builtin_date_*", "builtin_bigint_*", "builtin_decimal_*", "builtin_bytes_*",
    "builtin_byte_buffer_allocate", "builtin_byte_buffer_from_bytes", "builtin_codec_*", "builtin_math_*",
    "builtin_fs_*",
];
