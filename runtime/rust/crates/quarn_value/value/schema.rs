// Typed JSON decoding: the `Schema` of a declared type (an eager,
// self-contained description of the JSON shape it accepts and of the value
// built from it; generated code writes schemas out with these variant and
// field names) and one walk over a JSON tree guided by it. Fresh arrays and
// maps are built, so a result never aliases a container of another value;
// `Json` schemas share the subtree. Recursion is bounded by
// `JSON_MAX_DEPTH`: `Option` and `Newtype` keep their wrapper's depth, so
// their chains are unwrapped in a loop.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;
use std::fmt::Write as _;

/// The decode schema of a declared type. Children are shared and never
/// change once built. A nominal schema's `method_identity` is the identity
/// its type's inherent methods are found under; every value decoded from it
/// carries it, as a constructed value does.
#[derive(Clone, Debug)]
pub enum Schema {
    Int,
    Str,
    Bool,
    Unit,
    Null,
    Array(Rc<Schema>),
    Option(Rc<Schema>),
    /// The value schema; keys are always strings.
    Map(Rc<Schema>),
    StructRecord { fields: Vec<SchemaField> },
    Record { record_id: Id, method_identity: Option<Id>, fields: Vec<SchemaField> },
    Enum { enum_id: Id, method_identity: Option<Id>, variants: Vec<SchemaVariant> },
    Newtype { newtype_id: Id, method_identity: Option<Id>, base: Rc<Schema> },
    Json,
    /// A literal type: the one value accepted, an `Int`, a `Str` or a `Bool`.
    Literal(Value),
}

/// One field: its name, its schema and, in a `Record` only, the folded
/// constant default of the declared field.
#[derive(Clone, Debug)]
pub struct SchemaField {
    pub name: Id,
    pub schema: Rc<Schema>,
    pub default: Option<Value>,
}

/// One variant: its name, the index constructed values of it carry and its
/// payload schemas in order.
#[derive(Clone, Debug)]
pub struct SchemaVariant {
    pub name: Id,
    pub index: u32,
    pub payloads: Vec<Rc<Schema>>,
}

fn expected_kind(path: &str, want: &str, node: &JsonValue) -> String {
    format!("{path}: expected {want}, found {}", json_kind_name(node))
}

/// A literal as JSON writes it: `"a"`, `1`, `true`.
fn push_literal(out: &mut String, v: &Value) {
    match v {
        Value::Str(s) => push_quoted(out, s, true),
        Value::Int(n) => {
            let _ = write!(out, "{n}");
        }
        Value::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        _ => out.push('?'),
    }
}

/// The one value of a literal type. A node of the literal's own kind is
/// shown as it reads, any other by its kind.
fn decode_literal(node: &JsonValue, want: &Value, path: &str) -> Result<Value, String> {
    let mut found = String::new();
    match (want, node) {
        (Value::Int(n), JsonValue::Number(text)) => match json_exact_int(text) {
            Some(i) if i == *n => return Ok(want.clone()),
            Some(i) => {
                let _ = write!(found, "{i}");
            }
            None => found.push_str("a non-integer number"),
        },
        (Value::Str(s), JsonValue::String(t)) => {
            if **s == **t {
                return Ok(want.clone());
            }
            push_quoted(&mut found, t, true);
        }
        (Value::Bool(b), JsonValue::Bool(c)) => {
            if b == c {
                return Ok(want.clone());
            }
            found.push_str(if *c { "true" } else { "false" });
        }
        _ => found.push_str(json_kind_name(node)),
    }
    let mut message = format!("{path}: expected ");
    push_literal(&mut message, want);
    let _ = write!(message, ", found {found}");
    Err(message)
}

/// The member `key` of an object's members, which ascend by key bytes.
pub(crate) fn json_member<'a>(members: &'a [(String, JsonValue)], key: &str) -> Option<&'a JsonValue> {
    members.binary_search_by(|(k, _)| k.as_bytes().cmp(key.as_bytes())).ok().map(|i| &members[i].1)
}

/// Runs `f` with `step` appended to `path`, then takes it off again.
pub(crate) fn with_step<T>(path: &mut String, step: impl std::fmt::Display, f: impl FnOnce(&mut String) -> T) -> T {
    let mark = path.len();
    let _ = write!(path, "{step}");
    let r = f(path);
    path.truncate(mark);
    r
}

fn decode_fields(
    node: &JsonValue,
    fields: &[SchemaField],
    record: bool,
    path: &mut String,
    depth: u32,
) -> Result<Vec<(Id, Value)>, String> {
    let JsonValue::Object(members) = node else { return Err(expected_kind(path, "object", node)) };
    let mut out = Vec::with_capacity(fields.len());
    for f in fields {
        if let Some(member) = json_member(members, &f.name) {
            let v = with_step(path, format_args!(".{}", f.name), |p| decode_json(member, &f.schema, p, depth + 1))?;
            out.push((f.name.clone(), v));
        } else if let (true, Some(default)) = (record, &f.default) {
            // Defaults are constants; the copy shares nothing a program can
            // change.
            out.push((f.name.clone(), fresh_copy(default)));
        } else {
            return Err(format!("{path}: missing required field `{}`", f.name));
        }
    }
    Ok(out)
}

fn decode_enum(
    node: &JsonValue,
    enum_id: &Id,
    method_identity: &Option<Id>,
    variants: &[SchemaVariant],
    path: &mut String,
    depth: u32,
) -> Result<Value, String> {
    let JsonValue::Object(members) = node else { return Err(expected_kind(path, "an enum object", node)) };
    let Some(tag) = json_member(members, "tag") else { return Err(format!("{path}: missing enum `tag` field")) };
    let JsonValue::String(tag) = tag else {
        return Err(format!("{path}.tag: expected string, found {}", json_kind_name(tag)));
    };
    let Some(variant) = variants.iter().find(|v| *v.name == **tag) else {
        return Err(format!("{path}: unknown variant tag `{tag}`"));
    };
    let values: &[JsonValue] = match json_member(members, "values") {
        None => &[],
        Some(JsonValue::Array(items)) => items,
        Some(other) => return Err(format!("{path}.values: expected array, found {}", json_kind_name(other))),
    };
    if values.len() != variant.payloads.len() {
        return Err(format!(
            "{path}: variant `{}` expects {} value(s), found {}",
            variant.name,
            variant.payloads.len(),
            values.len()
        ));
    }
    let mut payloads = Vec::with_capacity(values.len());
    for (i, (v, s)) in values.iter().zip(&variant.payloads).enumerate() {
        payloads.push(with_step(path, format_args!(".values[{i}]"), |p| decode_json(v, s, p, depth + 1))?);
    }
    Ok(Value::enum_value(enum_id.clone(), method_identity.clone(), variant.name.clone(), variant.index, payloads))
}

/// Decodes `node` found at `path` and `depth`.
pub fn decode_json(node: &JsonValue, top: &Schema, path: &mut String, depth: u32) -> Result<Value, String> {
    if depth > JSON_MAX_DEPTH {
        return Err(format!("JSON_LIMIT: {path}: structure exceeds the JSON.decode depth limit"));
    }
    // Options and newtypes stay at their wrapper's path and depth: walk
    // their chain here and wrap the inner result on the way out. `null`
    // under an option is `None` at that level, however deep the chain.
    let mut wrappers = Vec::new();
    let mut schema = top;
    loop {
        match schema {
            Schema::Option(inner) if !matches!(node, JsonValue::Null) => {
                wrappers.push(schema);
                schema = inner;
            }
            Schema::Newtype { base, .. } => {
                wrappers.push(schema);
                schema = base;
            }
            _ => break,
        }
    }
    let mut v = match schema {
        Schema::Option(_) => Value::None,
        Schema::Json => Value::Json(Rc::new(node.clone())),
        Schema::Int => match node {
            JsonValue::Number(text) => match json_exact_int(text) {
                Some(n) => Value::Int(n),
                None => return Err(format!("{path}: expected an integer, found a non-integer number")),
            },
            _ => return Err(expected_kind(path, "int", node)),
        },
        Schema::Str => match node {
            JsonValue::String(s) => Value::str(&**s),
            _ => return Err(expected_kind(path, "string", node)),
        },
        Schema::Bool => match node {
            JsonValue::Bool(b) => Value::Bool(*b),
            _ => return Err(expected_kind(path, "bool", node)),
        },
        Schema::Unit | Schema::Null => match node {
            JsonValue::Null if matches!(schema, Schema::Unit) => Value::Unit,
            JsonValue::Null => Value::Null,
            _ => return Err(expected_kind(path, "null", node)),
        },
        Schema::Array(element) => {
            let JsonValue::Array(elements) = node else { return Err(expected_kind(path, "array", node)) };
            let mut items = Vec::with_capacity(elements.len());
            for (i, e) in elements.iter().enumerate() {
                items.push(with_step(path, format_args!("[{i}]"), |p| decode_json(e, element, p, depth + 1))?);
            }
            Value::array(items)
        }
        Schema::Map(value_schema) => {
            let JsonValue::Object(members) = node else { return Err(expected_kind(path, "object", node)) };
            let mut map = OrderedMap::default();
            for (k, m) in members.iter() {
                let v = with_step(path, format_args!(".{k}"), |p| decode_json(m, value_schema, p, depth + 1))?;
                map.try_insert(Key::Str(Rc::new(k.clone())), v);
            }
            Value::map(map)
        }
        Schema::StructRecord { fields } => {
            let fields = decode_fields(node, fields, false, path, depth)?;
            Value::record_of_texts(fields.into_iter().map(|(n, v)| (Rc::new(n.to_string()), v)).collect())
        }
        Schema::Record { record_id, method_identity, fields } => {
            let fields = decode_fields(node, fields, true, path, depth)?;
            Value::nominal_record_of_ids(record_id.clone(), method_identity.clone(), fields)
        }
        Schema::Enum { enum_id, method_identity, variants } => {
            decode_enum(node, enum_id, method_identity, variants, path, depth)?
        }
        Schema::Literal(want) => decode_literal(node, want, path)?,
        Schema::Newtype { .. } => unreachable!("newtype chains are unwrapped above"),
    };
    for w in wrappers.into_iter().rev() {
        v = match w {
            Schema::Newtype { newtype_id, method_identity, .. } => {
                Value::newtype_of_ids(newtype_id.clone(), method_identity.clone(), v)
            }
            _ => Value::some(v),
        };
    }
    Ok(v)
}

/// `Ok` of the decoded value or `Err` of the message, from `$` at depth 0.
pub fn json_decode_result(node: &JsonValue, schema: &Schema) -> Value {
    let mut path = String::from("$");
    match decode_json(node, schema, &mut path, 0) {
        Ok(v) => Value::ok(v),
        Err(message) => Value::err(Value::string(message)),
    }
}

/// `JSON.parseAs<T>(text)`: a non-string stops with QRN5001; invalid JSON is
/// `Err` naming the reader's position.
pub fn builtin_json_parse_as(text: Value, schema: &Schema, span: Span) -> Result<Value, RtError> {
    let Value::Str(ref text) = text else {
        return Err(fault(codes::GUARD_TYPE, format!("`JSON.parseAs` takes a string; got `{}` (§22)", text.kind()), span));
    };
    Ok(match json_parse(&text) {
        Ok(tree) => json_decode_result(&tree, schema),
        Err(e) => Value::err(Value::string(format!("$: invalid JSON at line {}, column {}: {}", e.line, e.column, e.message))),
    })
}

/// `JSON.decode<T>(json)`: a value that is not a `JSONValue` stops with
/// QRN5001.
pub fn builtin_json_decode(json: Value, schema: &Schema, span: Span) -> Result<Value, RtError> {
    let Value::Json(ref node) = json else {
        return Err(fault(codes::GUARD_TYPE, format!("`JSON.decode` takes a JSONValue; got `{}` (§22)", json.kind()), span));
    };
    Ok(json_decode_result(&node, schema))
}
