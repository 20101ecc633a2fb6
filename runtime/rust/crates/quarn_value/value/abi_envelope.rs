// The canonical value envelope: the lossless tagged JSON form in which values
// cross the boundary of a program (extern calls, exported entries), with the
// argument list and the three call envelopes. One value has one text, which
// is what lets the replay store key rows by it. Encoding appends to one
// output string; decoding walks a parsed tree once and builds fresh values.
// Both go one level deeper per envelope level and refuse past
// `JSON_MAX_DEPTH`, so a hostile text or a cyclic value ends in a message.
use super::*;
use crate::RtError;
use std::fmt::Write as _;
use std::rc::Rc;

fn limit_message(path: &str) -> String {
    format!("ABI_LIMIT: {path}: structure exceeds the ABI value depth limit")
}

fn open_tag(out: &mut String, tag: &str) {
    out.push_str("{\"$\":\"");
    out.push_str(tag); // tags need no escaping
    out.push('"');
}

fn encode_list(items: &[Value], out: &mut String, path: &mut String, depth: u32, step: &str) -> Result<(), String> {
    out.push('[');
    for (i, item) in items.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        with_step(path, format_args!("{step}[{i}]"), |p| encode_abi_value(item, out, p, depth + 1))?;
    }
    out.push(']');
    Ok(())
}

/// Appends the envelope of `v` found at `path` and `depth`; on failure
/// answers the message (the output is then partly written).
pub fn encode_abi_value(v: &Value, out: &mut String, path: &mut String, depth: u32) -> Result<(), String> {
    if depth > JSON_MAX_DEPTH {
        return Err(limit_message(path));
    }
    match v {
        Value::Int(n) => {
            open_tag(out, "int");
            let _ = write!(out, ",\"value\":\"{n}\"}}");
        }
        Value::Bool(b) => {
            open_tag(out, "bool");
            out.push_str(if *b { ",\"value\":true}" } else { ",\"value\":false}" });
        }
        Value::Str(s) => {
            open_tag(out, "string");
            out.push_str(",\"value\":");
            push_quoted(out, s, true);
            out.push('}');
        }
        Value::Unit => out.push_str("{\"$\":\"unit\"}"),
        Value::Null => out.push_str("{\"$\":\"null\"}"),
        Value::None => out.push_str("{\"$\":\"none\"}"),
        Value::Some(inner) | Value::Ok(inner) | Value::Err(inner) => {
            open_tag(out, match v {
                Value::Some(_) => "some",
                Value::Ok(_) => "ok",
                _ => "err",
            });
            out.push_str(",\"value\":");
            with_step(path, ".value", |p| encode_abi_value(inner, out, p, depth + 1))?;
            out.push('}');
        }
        Value::Array(store) => {
            let snapshot = store.snapshot();
            open_tag(out, "array");
            out.push_str(",\"items\":");
            encode_list(&snapshot, out, path, depth, ".items")?;
            out.push('}');
        }
        Value::Record(r) => {
            open_tag(out, "record");
            out.push_str(",\"fields\":{");
            for (i, (name, value)) in r.fields.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                push_quoted(out, name, true);
                out.push(':');
                with_step(path, format_args!(".fields.{name}"), |p| encode_abi_value(value, out, p, depth + 1))?;
            }
            out.push_str("}}");
        }
        Value::NominalRecord { record_id, fields, .. } => {
            open_tag(out, "nominal-record");
            out.push_str(",\"id\":");
            push_quoted(out, record_id, true);
            out.push_str(",\"fields\":[");
            for (i, (name, value)) in fields.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                out.push_str("{\"name\":");
                push_quoted(out, name, true);
                out.push_str(",\"value\":");
                with_step(path, format_args!(".fields[{i}].value"), |p| encode_abi_value(value, out, p, depth + 1))?;
                out.push('}');
            }
            out.push_str("]}");
        }
        Value::Enum { enum_id, variant, variant_index, payloads, .. } => {
            open_tag(out, "enum");
            out.push_str(",\"id\":");
            push_quoted(out, enum_id, true);
            out.push_str(",\"variant\":");
            push_quoted(out, variant, true);
            let _ = write!(out, ",\"index\":\"{variant_index}\",\"payloads\":");
            encode_list(payloads, out, path, depth, ".payloads")?;
            out.push('}');
        }
        Value::Newtype { newtype_id, inner, .. } => {
            open_tag(out, "newtype");
            out.push_str(",\"id\":");
            push_quoted(out, newtype_id, true);
            out.push_str(",\"value\":");
            with_step(path, ".value", |p| encode_abi_value(&inner.inner, out, p, depth + 1))?;
            out.push('}');
        }
        Value::Json(j) => {
            open_tag(out, "json");
            out.push_str(",\"value\":");
            write_json_node(out, j);
            out.push('}');
        }
        Value::Bytes(bytes) => {
            open_tag(out, "bytes");
            out.push_str(",\"hex\":\"");
            bytes_to_hex_into(bytes, out);
            out.push_str("\"}");
        }
        other => return Err(format!("ABI_UNSUPPORTED: {path}: `{}` is not ABI-encodable in PW0", other.kind())),
    }
    Ok(())
}

// ---- Decoding.

/// The members of an envelope object, or the message that it is none.
pub fn abi_object<'a>(node: &'a JsonValue, path: &str) -> Result<&'a [(String, JsonValue)], String> {
    match node {
        JsonValue::Object(members) => Ok(members),
        other => Err(format!("ABI_SHAPE: {path} must be an object, found `{}`", json_kind_name(other))),
    }
}

fn member<'a>(object: &'a JsonValue, key: &str) -> Option<&'a JsonValue> {
    let JsonValue::Object(members) = object else { return None };
    json_member(members, key)
}

pub fn abi_field<'a>(object: &'a JsonValue, key: &str, path: &str) -> Result<&'a JsonValue, String> {
    member(object, key).ok_or_else(|| format!("ABI_SHAPE: {path} missing `{key}`"))
}

pub fn abi_string_field<'a>(object: &'a JsonValue, key: &str, path: &str) -> Result<&'a str, String> {
    match abi_field(object, key, path)? {
        JsonValue::String(s) => Ok(s),
        other => Err(format!("ABI_SHAPE: {path}.{key} must be a string, found `{}`", json_kind_name(other))),
    }
}

/// Refuses an object whose members are not exactly `names`.
pub fn abi_exact_fields(object: &JsonValue, names: &[&str], path: &str) -> Result<(), String> {
    let count = if let JsonValue::Object(m) = object { m.len() } else { 0 };
    if count == names.len() && names.iter().all(|n| member(object, n).is_some()) {
        return Ok(());
    }
    Err(format!("ABI_SHAPE: {path} must contain exactly `{}`", names.join("`, `")))
}

pub fn decode_lower_hex(raw: &str, path: &str) -> Result<Vec<u8>, String> {
    if raw.len() % 2 != 0 {
        return Err(format!("ABI_BYTES: {path} has odd length"));
    }
    let nibble = |c: u8| match c {
        b'0'..=b'9' => Some(c - b'0'),
        b'a'..=b'f' => Some(c - b'a' + 10),
        _ => None,
    };
    raw.as_bytes()
        .chunks(2)
        .map(|pair| match (nibble(pair[0]), nibble(pair[1])) {
            (Some(hi), Some(lo)) => Ok(hi << 4 | lo),
            _ => Err(format!("ABI_BYTES: {path} contains a non-lowercase-hex digit")),
        })
        .collect()
}

/// Digits only, no sign, no leading zero: the one text of each number.
/// Rust's own integer parsers would take a leading `+`.
fn all_digits(s: &str) -> bool {
    !s.is_empty() && s.bytes().all(|c| c.is_ascii_digit())
}

/// A u32 in its canonical decimal text.
pub fn parse_abi_u32_string(raw: &str, path: &str) -> Result<u32, String> {
    let digits = raw.strip_prefix('+').unwrap_or(raw);
    let n = if all_digits(digits) { digits.parse::<u32>().ok() } else { None };
    let Some(n) = n else { return Err(format!("ABI_U32: {path} is not a u32 decimal string")) };
    if n.to_string() != raw {
        return Err(format!("ABI_U32: {path} is not canonical decimal"));
    }
    Ok(n)
}

/// An i64 in its canonical decimal text.
fn decode_int(s: &str, path: &str) -> Result<Value, String> {
    let digits = s.strip_prefix(['+', '-']).unwrap_or(s);
    let unsigned = s.strip_prefix('+').unwrap_or(s);
    let n = if all_digits(digits) { unsigned.parse::<i64>().ok() } else { None };
    let Some(n) = n else { return Err(format!("ABI_INT: {path}.value is not an i64 decimal string")) };
    if n.to_string() != s {
        return Err(format!("ABI_INT: {path}.value is not canonical decimal"));
    }
    Ok(Value::Int(n))
}

fn decode_list(items: &[JsonValue], path: &mut String, depth: u32, step: &str) -> Result<Vec<Value>, String> {
    let mut out = Vec::with_capacity(items.len());
    for (i, item) in items.iter().enumerate() {
        out.push(with_step(path, format_args!("{step}[{i}]"), |p| decode_abi_value(item, p, depth + 1))?);
    }
    Ok(out)
}

/// The tags and the exact member set of each, in the order a message names
/// them.
const TAG_SHAPES: [(&str, &[&str]); 16] = [
    ("int", &["$", "value"]),
    ("bool", &["$", "value"]),
    ("string", &["$", "value"]),
    ("unit", &["$"]),
    ("null", &["$"]),
    ("none", &["$"]),
    ("some", &["$", "value"]),
    ("ok", &["$", "value"]),
    ("err", &["$", "value"]),
    ("array", &["$", "items"]),
    ("record", &["$", "fields"]),
    ("nominal-record", &["$", "fields", "id"]),
    ("enum", &["$", "id", "index", "payloads", "variant"]),
    ("newtype", &["$", "id", "value"]),
    ("json", &["$", "value"]),
    ("bytes", &["$", "hex"]),
];

fn decode_nominal(node: &JsonValue, path: &mut String, depth: u32) -> Result<Value, String> {
    let id = abi_string_field(node, "id", path)?;
    let Some(JsonValue::Array(items)) = member(node, "fields") else {
        return Err(format!("ABI_NOMINAL_RECORD: {path}.fields must be an array"));
    };
    let mut fields: Vec<(Id, Value)> = Vec::with_capacity(items.len());
    let mut seen = std::collections::HashSet::new();
    for (i, item) in items.iter().enumerate() {
        let field = with_step(path, format_args!(".fields[{i}]"), |p| {
            abi_object(item, p)?;
            abi_exact_fields(item, &["name", "value"], p)?;
            let name = abi_string_field(item, "name", p)?;
            if !seen.insert(name) {
                return Err(format!("ABI_NOMINAL_RECORD: {p}.name duplicates `{name}`"));
            }
            let value = member(item, "value").unwrap_or(&JsonValue::Null);
            let v = with_step(p, ".value", |p| decode_abi_value(value, p, depth + 1))?;
            Ok((Id::from(name), v))
        })?;
        fields.push(field);
    }
    Ok(Value::nominal_record_of_ids(Id::from(id), None, fields))
}

fn decode_enum(node: &JsonValue, path: &mut String, depth: u32) -> Result<Value, String> {
    let id = abi_string_field(node, "id", path)?;
    let variant = abi_string_field(node, "variant", path)?;
    let index_text = abi_string_field(node, "index", path)?;
    let index = parse_abi_u32_string(index_text, &format!("{path}.index"))?;
    let Some(JsonValue::Array(items)) = member(node, "payloads") else {
        return Err(format!("ABI_ENUM: {path}.payloads must be an array"));
    };
    let payloads = decode_list(items, path, depth, ".payloads")?;
    Ok(Value::enum_value(Id::from(id), None, Id::from(variant), index, payloads))
}

/// Builds a fresh value from an envelope tree found at `path` and `depth`.
pub fn decode_abi_value(node: &JsonValue, path: &mut String, depth: u32) -> Result<Value, String> {
    if depth > JSON_MAX_DEPTH {
        return Err(limit_message(path));
    }
    abi_object(node, path)?;
    let tag = abi_string_field(node, "$", path)?;
    let Some((t, members)) = TAG_SHAPES.iter().find(|(t, _)| *t == tag) else {
        return Err(format!("ABI_TAG: {path} has unsupported tag `{tag}`"));
    };
    abi_exact_fields(node, members, path)?;
    let value = member(node, "value").unwrap_or(&JsonValue::Null);
    Ok(match *t {
        "int" => decode_int(abi_string_field(node, "value", path)?, path)?,
        "bool" => match value {
            JsonValue::Bool(b) => Value::Bool(*b),
            _ => return Err(format!("ABI_BOOL: {path}.value must be boolean")),
        },
        "string" => Value::str(abi_string_field(node, "value", path)?),
        "unit" => Value::Unit,
        "null" => Value::Null,
        "none" => Value::None,
        "some" | "ok" | "err" => {
            let inner = with_step(path, ".value", |p| decode_abi_value(value, p, depth + 1))?;
            match *t {
                "some" => Value::some(inner),
                "ok" => Value::ok(inner),
                _ => Value::err(inner),
            }
        }
        "array" => {
            let Some(JsonValue::Array(items)) = member(node, "items") else {
                return Err(format!("ABI_ARRAY: {path}.items must be an array"));
            };
            Value::array(decode_list(items, path, depth, ".items")?)
        }
        "record" => {
            let Some(JsonValue::Object(members)) = member(node, "fields") else {
                return Err(format!("ABI_RECORD: {path}.fields must be an object"));
            };
            let mut fields = Vec::with_capacity(members.len());
            for (k, m) in members.iter() {
                let v = with_step(path, format_args!(".fields.{k}"), |p| decode_abi_value(m, p, depth + 1))?;
                fields.push((Rc::new(k.clone()), v));
            }
            Value::record_of_texts(fields)
        }
        "nominal-record" => decode_nominal(node, path, depth)?,
        "enum" => decode_enum(node, path, depth)?,
        "newtype" => {
            let id = abi_string_field(node, "id", path)?;
            let inner = with_step(path, ".value", |p| decode_abi_value(value, p, depth + 1))?;
            Value::newtype_of_ids(Id::from(id), None, inner)
        }
        "json" => Value::Json(Rc::new(value.clone())),
        _ => {
            let hex = abi_string_field(node, "hex", path)?;
            Value::bytes(decode_lower_hex(hex, &format!("{path}.hex"))?)
        }
    })
}

fn parse_text(input: &str) -> Result<JsonValue, String> {
    json_parse(input)
        .map_err(|e| format!("ABI_JSON: invalid JSON at line {}, column {}: {}", e.line, e.column, e.message))
}

/// The envelope text of one value.
pub fn canonical_abi_encode(value: &Value) -> Result<String, String> {
    let mut out = String::new();
    encode_abi_value(value, &mut out, &mut String::from("$"), 0)?;
    Ok(out)
}

/// The argument-list text: a JSON array of the arguments' envelopes.
pub fn canonical_abi_args_encode(args: &[Value]) -> Result<String, String> {
    let mut out = String::from("[");
    let mut path = String::new();
    for (i, arg) in args.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        path.clear();
        let _ = write!(path, "$[{i}]");
        encode_abi_value(arg, &mut out, &mut path, 0)?;
    }
    out.push(']');
    Ok(out)
}

/// The value of an envelope text.
pub fn canonical_abi_decode(input: &str) -> Result<Value, String> {
    decode_abi_value(&parse_text(input)?, &mut String::from("$"), 0)
}

/// The arguments of an argument-list text.
pub fn canonical_abi_decode_args(input: &str) -> Result<Vec<Value>, String> {
    let JsonValue::Array(items) = parse_text(input)? else {
        return Err("ABI_ARGS: expected an array of ABI values".to_owned());
    };
    let mut path = String::new();
    let mut out = Vec::with_capacity(items.len());
    for (i, item) in items.iter().enumerate() {
        path.clear();
        let _ = write!(path, "$[{i}]");
        out.push(decode_abi_value(item, &mut path, 0)?);
    }
    Ok(out)
}

/// `{"status":"ok","value":...}`, or the error envelope of the encoding's
/// message when the value has no envelope.
pub fn canonical_abi_completed(value: &Value) -> String {
    let mut out = String::from("{\"status\":\"ok\",\"value\":");
    match encode_abi_value(value, &mut out, &mut String::from("$.value"), 0) {
        Ok(()) => {
            out.push('}');
            out
        }
        Err(message) => canonical_abi_error(&message),
    }
}

pub fn canonical_abi_faulted(error: &RtError) -> String {
    let mut out = String::from("{\"status\":\"fault\",\"code\":");
    push_quoted(&mut out, error.code, true);
    out.push_str(",\"message\":");
    push_quoted(&mut out, &error.message, true);
    let _ = write!(out, ",\"span\":{{\"file\":{},\"lo\":{},\"hi\":{}}}}}", error.span.file.0, error.span.lo, error.span.hi);
    out
}

pub fn canonical_abi_error(message: &str) -> String {
    let mut out = String::from("{\"status\":\"error\",\"message\":");
    push_quoted(&mut out, message, true);
    out.push('}');
    out
}
