// The standard-library natives generated text calls by name, with the
// signatures the namespace-call templates assume: each takes its arguments
// as `Value`s in the order of the call, then the call span. Those not in the
// value core yet are listed in `PENDING`.
use quarn_rt::*;

pub const PENDING: &[&str] = &[];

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

/// Each takes its arguments in the order of the call, then the call span.
#[test]
fn natives_have_the_signatures_templates_assume() {
    type Leaf1 = fn(Value, Span) -> Result<Value, RtError>;
    let _: Leaf1 = builtin_json_parse;
    let _: Leaf1 = builtin_json_stringify;
    // Typed decoding takes the schema the generated text builds.
    let _: [fn(Value, &Schema, Span) -> Result<Value, RtError>; 2] = [builtin_json_parse_as, builtin_json_decode];
    let _: [Leaf1; 4] = [builtin_toml_parse, builtin_toml_stringify, builtin_toml_to_json, builtin_toml_from_json];
    let _: fn(Span) -> Result<Value, RtError> = builtin_bytes_empty;
    let _: [Leaf1; 12] = [
        builtin_bytes_encode_utf8, builtin_bytes_from_array, builtin_bytes_from_hex, builtin_bytes_from_base64,
        builtin_bytes_decode_utf8, builtin_bytes_to_hex, builtin_bytes_to_base64, builtin_bytes_length,
        builtin_bytes_is_empty, builtin_bytes_to_array, builtin_byte_buffer_from_bytes, builtin_byte_buffer_length,
    ];
    let _: [fn(Value, Value, Span) -> Result<Value, RtError>; 3] =
        [builtin_bytes_concat, builtin_bytes_get, builtin_byte_buffer_get];
    let _: fn(Value, Value, Value, Span) -> Result<Value, RtError> = builtin_bytes_slice;
    let _: fn(Value, Option<Value>, Span) -> Result<Value, RtError> = builtin_byte_buffer_allocate;
    let _: fn(Value, Value, Value, Span) -> Result<Value, RtError> = builtin_byte_buffer_set;
    let _: fn(Value, Value, Value, Value, Span) -> Result<Value, RtError> = builtin_byte_buffer_fill;
    let _: fn(Value, Value, Value, Value, Value, Span) -> Result<Value, RtError> = builtin_byte_buffer_copy;
    let _: fn(Value, Span) -> Result<Value, RtError> = builtin_byte_buffer_to_bytes;
    let _: [Leaf1; 8] = [
        builtin_codec_gzip_compress, builtin_codec_gzip_decompress, builtin_codec_deflate_compress,
        builtin_codec_deflate_decompress, builtin_codec_deflate_fixed_compress, builtin_codec_zlib_fixed_compress,
        builtin_codec_zstd_decompress, builtin_codec_reed_solomon_255_223_protect,
    ];
    let _: fn(Value, Value, Span) -> Result<Value, RtError> = builtin_codec_zstd_compress;
    // The file-system leaves take the host first.
    type HostLeaf1 = fn(&dyn Host, Value, Span) -> Result<Value, RtError>;
    let _: [HostLeaf1; 3] = [builtin_fs_read_text, builtin_fs_read_bytes, builtin_fs_list];
    let _: [fn(&dyn Host, Value, Value, Span) -> Result<Value, RtError>; 2] = [builtin_fs_write_text, builtin_fs_write_bytes];
    // The byte-buffer read of a member call passes its argument as a value.
    let _: fn(&Value, Value, Span) -> Result<i64, RtError> = builtin_byte_buffer_get_i64;
    let _: [Leaf1; 3] = [builtin_hash_sha256, builtin_hash_sha512, builtin_hash_crc32];
    let _: fn(Value, Value, Span) -> Result<Value, RtError> = builtin_hash_hmac_sha256;
    let _: fn(&str, &str, Vec<Value>, Span) -> Result<Value, RtError> = builtin_protocol_dispatch;
    let _: fn(&dyn Host, Builtin, Vec<Value>, Span) -> Result<Value, RtError> = builtin_test_dispatch;
}

#[test]
fn regex_url_and_csv_leaves_have_the_signatures_templates_assume() {
    type Leaf1 = fn(Value, Span) -> Result<Value, RtError>;
    type Leaf2 = fn(Value, Value, Span) -> Result<Value, RtError>;
    let one: [Leaf1; 5] =
        [builtin_regex_compile, builtin_url_parse, builtin_csv_parse, builtin_csv_parse_with_header, builtin_csv_stringify];
    let two: [Leaf2; 1] = [builtin_csv_stringify_with_header];
    let _ = (one, two);
}

/// Generated text writes schemas out with these variant and field names.
#[test]
fn schemas_are_built_by_their_variant_and_field_names() {
    use std::rc::Rc;
    let field = |name: &str, schema: Schema, default: Option<Value>| SchemaField {
        name: Id::from(name),
        schema: Rc::new(schema),
        default,
    };
    let shape = Schema::Enum {
        enum_id: Id::from("Shape"),
        method_identity: None,
        variants: vec![SchemaVariant { name: Id::from("Dot"), index: 0, payloads: vec![Rc::new(Schema::Int)] }],
    };
    let schema = Schema::Record {
        record_id: Id::from("P"),
        method_identity: Some(Id::from("P")),
        fields: vec![
            field("n", Schema::Option(Rc::new(Schema::Int)), Some(Value::Int(1))),
            field("s", shape, None),
            field("t", Schema::StructRecord { fields: vec![field("x", Schema::Str, None)] }, None),
            field("u", Schema::Newtype { newtype_id: Id::from("U"), method_identity: None, base: Rc::new(Schema::Json) }, None),
            field("v", Schema::Array(Rc::new(Schema::Map(Rc::new(Schema::Bool)))), None),
            field("w", Schema::Unit, None),
            field("z", Schema::Null, None),
        ],
    };
    let _ = schema;
}
