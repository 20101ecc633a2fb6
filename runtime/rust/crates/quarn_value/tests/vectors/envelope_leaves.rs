// The leaves of JSON encoding, typed decoding, the value envelope and extern
// replay. Schemas and sandbox policies are no runtime values: a row gives
// them as a `JSONValue` argument, read here into the runtime's own types.
use super::codec::{Decoded, Names, Refusal, bad, decode};
use super::json::Json;
use super::leaves::{Answer, Leaf, SPAN, need, s};
use quarn_value::*;
use std::rc::Rc;

fn json_arg(v: &Value) -> Decoded<&JsonValue> {
    match v {
        Value::Json(j) => Ok(j),
        _ => bad("expected a JSONValue argument"),
    }
}

fn text(j: &JsonValue) -> Decoded<&str> {
    match j {
        JsonValue::String(t) => Ok(t),
        _ => bad("expected a JSON string"),
    }
}

fn items(j: &JsonValue) -> Decoded<&[JsonValue]> {
    match j {
        JsonValue::Array(xs) => Ok(xs),
        _ => bad("expected a JSON array"),
    }
}

fn member<'a>(j: &'a JsonValue, key: &str) -> Option<&'a JsonValue> {
    match j {
        JsonValue::Object(ms) => ms.iter().find(|(k, _)| k == key).map(|(_, v)| v),
        _ => None,
    }
}

fn required<'a>(j: &'a JsonValue, key: &str) -> Decoded<&'a JsonValue> {
    member(j, key).ok_or_else(|| Refusal(format!("the encoding needs `{key}`")))
}

fn number<T: std::str::FromStr>(j: &JsonValue) -> Decoded<T> {
    match j {
        JsonValue::Number(t) => t.parse().map_err(|_| Refusal(format!("bad number {t}"))),
        _ => bad("expected a JSON number"),
    }
}

/// The row's own JSON form of a tree, for the value encoding of defaults.
fn untree(j: &JsonValue) -> Json {
    match j {
        JsonValue::Null => Json::Null,
        JsonValue::Bool(b) => Json::Bool(*b),
        JsonValue::Number(t) => Json::Number(t.to_string()),
        JsonValue::String(t) => Json::String(t.to_string()),
        JsonValue::Array(xs) => Json::Array(xs.iter().map(untree).collect()),
        JsonValue::Object(ms) => Json::Object(ms.iter().map(|(k, v)| (k.clone(), untree(v))).collect()),
    }
}

fn identity(j: &JsonValue) -> Decoded<Option<Id>> {
    member(j, "method_identity").map(|m| text(m).map(Id::from)).transpose()
}

fn schema_fields(j: &JsonValue) -> Decoded<Vec<SchemaField>> {
    items(j)?
        .iter()
        .map(|f| {
            let parts = items(f)?;
            let (Some(name), Some(schema)) = (parts.first(), parts.get(1)) else { return bad("a field is [name, schema]") };
            let default = parts.get(2).map(|d| decode(&untree(d), &mut Names::new())).transpose()?;
            Ok(SchemaField { name: Id::from(text(name)?), schema: Rc::new(schema_of(schema)?), default })
        })
        .collect()
}

/// A schema in the rows' encoding.
fn schema_of(j: &JsonValue) -> Decoded<Schema> {
    if let JsonValue::String(name) = j {
        return Ok(match &**name {
            "int" => Schema::Int,
            "string" => Schema::Str,
            "bool" => Schema::Bool,
            "unit" => Schema::Unit,
            "null" => Schema::Null,
            "json" => Schema::Json,
            other => return bad(format!("unknown schema {other}")),
        });
    }
    let JsonValue::Object(ms) = j else { return bad("a schema is a name or a one-member object") };
    let [(tag, a)] = &ms[..] else { return bad("a schema object has one member") };
    Ok(match tag.as_str() {
        "array" => Schema::Array(Rc::new(schema_of(a)?)),
        "option" => Schema::Option(Rc::new(schema_of(a)?)),
        "map" => Schema::Map(Rc::new(schema_of(a)?)),
        "struct_record" => Schema::StructRecord { fields: schema_fields(a)? },
        "literal" => Schema::Literal(decode(&untree(a), &mut Names::new())?),
        "record" => Schema::Record {
            record_id: Id::from(text(required(a, "id")?)?),
            method_identity: identity(a)?,
            fields: schema_fields(required(a, "fields")?)?,
        },
        "enum" => Schema::Enum {
            enum_id: Id::from(text(required(a, "id")?)?),
            method_identity: identity(a)?,
            variants: items(required(a, "variants")?)?
                .iter()
                .map(|v| {
                    let [name, index, payloads] = items(v)? else { return bad("a variant is [name, index, payloads]") };
                    Ok(SchemaVariant {
                        name: Id::from(text(name)?),
                        index: number(index)?,
                        payloads: items(payloads)?.iter().map(|p| schema_of(p).map(Rc::new)).collect::<Decoded<_>>()?,
                    })
                })
                .collect::<Decoded<_>>()?,
        },
        "newtype" => Schema::Newtype {
            newtype_id: Id::from(text(required(a, "id")?)?),
            method_identity: identity(a)?,
            base: Rc::new(schema_of(required(a, "base")?)?),
        },
        other => return bad(format!("unknown schema {other}")),
    })
}

fn policy_of(j: &JsonValue) -> Decoded<ExternSandboxPolicy> {
    let kind = match text(required(j, "kind")?)? {
        "replay" => ExternSandboxKind::Replay,
        "wasm" => ExternSandboxKind::Wasm,
        other => return bad(format!("unknown sandbox kind {other}")),
    };
    Ok(ExternSandboxPolicy::new(
        text(required(j, "module")?)?,
        kind,
        member(j, "artifact_path").map(text).transpose()?,
        member(j, "fuel").map(number).transpose()?,
        member(j, "memory_bytes").map(number).transpose()?,
    ))
}

fn result(r: Result<Value, String>) -> Answer {
    Ok(r.map_or_else(|e| Value::err(Value::string(e)), Value::ok))
}

fn text_result(r: Result<String, String>) -> Answer {
    result(r.map(Value::string))
}

fn values(v: &Value) -> Decoded<Vec<Value>> {
    match v {
        Value::Array(a) => Ok(a.snapshot()),
        _ => bad("expected an array argument"),
    }
}

/// Merges the fixtures in order into an empty store, installs the policies
/// when given, then answers one call.
fn replay_call(a: &[Value]) -> Result<Value, String> {
    let mut store = ExternReplayStore::empty();
    for fixture in values(&a[0]).map_err(|_| "bad fixtures".to_owned())? {
        let Value::Str(ref t) = fixture else { return Err("bad fixture".to_owned()) };
        store.merge_jsonl(&t)?;
    }
    if let Value::Json(list) = &a[1] {
        let JsonValue::Array(list) = &**list else { return Err("bad policy list".to_owned()) };
        let policies = list.iter().map(policy_of).collect::<Decoded<Vec<_>>>().map_err(|_| "bad policy".to_owned())?;
        store.set_policies(&policies)?;
    }
    let (Value::Str(module), Value::Str(function), Value::Array(args)) = (&a[2], &a[3], &a[4]) else {
        return Err("bad call".to_owned());
    };
    store.call(module, function, &args.snapshot())
}

pub fn envelope_leaf(name: &str) -> Option<Leaf> {
    Some(match name {
        "builtin_json_stringify" => |a| {
            need(a, 1)?;
            Ok(builtin_json_stringify(a[0].clone(), SPAN))
        },
        "json_decode_result" => |a| {
            need(a, 2)?;
            Ok(Ok(json_decode_result(json_arg(&a[0])?, &schema_of(json_arg(&a[1])?)?)))
        },
        "builtin_json_parse_as" => |a| {
            need(a, 2)?;
            Ok(builtin_json_parse_as(a[0].clone(), &schema_of(json_arg(&a[1])?)?, SPAN))
        },
        "builtin_json_decode" => |a| {
            need(a, 2)?;
            Ok(builtin_json_decode(a[0].clone(), &schema_of(json_arg(&a[1])?)?, SPAN))
        },
        "canonical_abi_encode" => |a| {
            need(a, 1)?;
            Ok(text_result(canonical_abi_encode(&a[0])))
        },
        "canonical_abi_args_encode" => |a| {
            need(a, 1)?;
            Ok(text_result(canonical_abi_args_encode(&values(&a[0])?)))
        },
        "canonical_abi_decode" => |a| {
            need(a, 1)?;
            Ok(result(canonical_abi_decode(s(&a[0])?)))
        },
        "canonical_abi_decode_args" => |a| {
            need(a, 1)?;
            Ok(result(canonical_abi_decode_args(s(&a[0])?).map(Value::array)))
        },
        "canonical_abi_reencode" => |a| {
            need(a, 1)?;
            Ok(text_result(canonical_abi_decode(s(&a[0])?).and_then(|v| canonical_abi_encode(&v))))
        },
        "canonical_abi_completed" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::string(canonical_abi_completed(&a[0]))))
        },
        "canonical_abi_error" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::string(canonical_abi_error(s(&a[0])?))))
        },
        "canonical_abi_faulted" => |a| {
            need(a, 5)?;
            let n = |v: &Value| match v {
                Value::Int(n) => u32::try_from(*n).map_err(|_| Refusal("not a u32".into())),
                _ => bad("expected an int"),
            };
            // Codes are static texts; a row's code lives for the test run.
            let code: &'static str = Box::leak(s(&a[0])?.to_owned().into_boxed_str());
            let span = Span::new(FileId(n(&a[2])?), n(&a[3])?, n(&a[4])?);
            Ok(Ok(Value::string(canonical_abi_faulted(&fault(code, s(&a[1])?, span)))))
        },
        "extern_replay_call" => |a| {
            need(a, 5)?;
            Ok(result(replay_call(a)))
        },
        _ => return None,
    })
}
