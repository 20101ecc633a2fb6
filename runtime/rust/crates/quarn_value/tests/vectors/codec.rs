// The value encoding of the vector rows: JSON to values (with the builders
// for large and self-referential values), strict comparison of an expected
// value with the one a leaf answered, and a debug text for failures.
use super::json::Json;
use quarn_value::*;
use std::any::Any;
use std::collections::HashMap;
use std::rc::Rc;

/// Why a row cannot be run: it is malformed, or it names a leaf, a value tag
/// or a host setting this runner does not know, which is as much a failure.
#[derive(Debug)]
pub struct Refusal(pub String);

pub type Decoded<T> = Result<T, Refusal>;

pub fn bad<T>(why: impl Into<String>) -> Decoded<T> {
    Err(Refusal(why.into()))
}

/// Values named by `def` and by script steps, for the rest of the row.
pub type Names = HashMap<String, Value>;

pub fn text(j: &Json) -> Decoded<&str> {
    match j {
        Json::String(s) => Ok(s),
        _ => bad("expected a string"),
    }
}

pub fn int(j: &Json) -> Decoded<i64> {
    match j {
        Json::Number(t) if !t.contains(['.', 'e', 'E']) => {
            t.parse::<i64>().map_err(|_| Refusal(format!("integer {t} outside the int range")))
        }
        _ => bad("expected an integer"),
    }
}

fn boolean(j: &Json) -> Decoded<bool> {
    match j {
        Json::Bool(b) => Ok(*b),
        _ => bad("expected a boolean"),
    }
}

pub fn items(j: &Json) -> Decoded<&[Json]> {
    match j {
        Json::Array(xs) => Ok(xs),
        _ => bad("expected an array"),
    }
}

fn item(j: &Json, i: usize) -> Decoded<&Json> {
    items(j)?.get(i).ok_or_else(|| Refusal(format!("missing item {i}")))
}

fn member<'a>(j: &'a Json, name: &str) -> Decoded<&'a Json> {
    j.get(name).ok_or_else(|| Refusal(format!("missing member `{name}`")))
}

fn rc_text(j: &Json) -> Decoded<Text> {
    Ok(Rc::new(text(j)?.to_owned()))
}

fn id_text(j: &Json) -> Decoded<Id> {
    Ok(Id::from(text(j)?))
}

fn optional_id(j: &Json, name: &str) -> Decoded<Option<Id>> {
    j.get(name).map(id_text).transpose()
}

fn parse_float_text(t: &str) -> Decoded<f64> {
    match t {
        "NaN" => Ok(f64::from_bits(0x7ff8_0000_0000_0000)),
        "inf" => Ok(f64::INFINITY),
        "-inf" => Ok(f64::NEG_INFINITY),
        _ => t.parse::<f64>().map_err(|_| Refusal(format!("bad float text {t}"))),
    }
}

fn float(j: &Json) -> Decoded<f64> {
    match j {
        Json::Number(t) | Json::String(t) => parse_float_text(t),
        _ => bad("expected a float"),
    }
}

pub fn from_hex(t: &str) -> Decoded<Vec<u8>> {
    if t.len() % 2 != 0 || !t.is_ascii() {
        return bad("bad hex");
    }
    (0..t.len())
        .step_by(2)
        .map(|i| u8::from_str_radix(&t[i..i + 2], 16).map_err(|_| Refusal("bad hex".into())))
        .collect()
}

/// Decimal digits (with an optional minus) to a big integer.
pub fn parse_big(t: &str) -> Decoded<BigIntData> {
    let (neg, digits) = match t.strip_prefix('-') {
        Some(rest) => (true, rest),
        None => (false, t),
    };
    if digits.is_empty() || !digits.bytes().all(|c| c.is_ascii_digit()) {
        return bad(format!("bad big integer {t}"));
    }
    let mut limbs = Vec::new();
    let mut end = digits.len();
    while end > 0 {
        let start = end.saturating_sub(9);
        limbs.push(digits[start..end].parse::<u32>().map_err(|_| Refusal("bad digits".into()))?);
        end = start;
    }
    Ok(bigint_normalize(if neg { -1 } else { 1 }, limbs))
}

/// Decimal text to its normal form.
pub fn parse_decimal(t: &str) -> Decoded<DecimalData> {
    let (neg, body) = match t.strip_prefix('-') {
        Some(rest) => (true, rest),
        None => (false, t),
    };
    let (int, frac) = body.split_once('.').unwrap_or((body, ""));
    let digits = format!("{}{int}{frac}", if neg { "-" } else { "" });
    let scale = u32::try_from(frac.len()).map_err(|_| Refusal("scale too large".into()))?;
    Ok(decimal_normalize(parse_big(&digits)?, scale))
}

fn build_text(j: &Json) -> Decoded<String> {
    let mut out = String::new();
    for piece in items(j)? {
        match piece {
            Json::String(s) => out.push_str(s),
            _ => {
                let s = text(item(piece, 0)?)?;
                for _ in 0..int(item(piece, 1)?)? {
                    out.push_str(s);
                }
            }
        }
    }
    Ok(out)
}

fn count_arg(j: &Json) -> Decoded<usize> {
    usize::try_from(int(j)?).map_err(|_| Refusal("a negative count".into()))
}

/// `Bytes` from pieces: hex text, `fill`, `count`, `cycle` or `utf8`.
fn build_bytes(j: &Json) -> Decoded<Vec<u8>> {
    let mut out = Vec::new();
    for piece in items(j)? {
        if let Json::String(hex) = piece {
            out.extend(from_hex(hex)?);
            continue;
        }
        let Json::Object(members) = piece else { return bad("a bytes piece is hex text or a tagged piece") };
        let [(tag, a)] = members.as_slice() else { return bad("a tagged piece has one member") };
        match tag.as_str() {
            "fill" => {
                let byte = u8::try_from(int(item(a, 0)?)?).map_err(|_| Refusal("a byte".into()))?;
                out.resize(out.len() + count_arg(item(a, 1)?)?, byte);
            }
            "count" => {
                let first = int(item(a, 0)?)?;
                out.extend((0..count_arg(item(a, 1)?)?).map(|k| (first + k as i64) as u8));
            }
            "cycle" => {
                let pattern = from_hex(text(item(a, 0)?)?)?;
                out.extend(pattern.iter().cycle().take(count_arg(item(a, 1)?)?));
            }
            "utf8" => out.extend_from_slice(text(a)?.as_bytes()),
            other => return bad(format!("unknown bytes piece {other}")),
        }
    }
    Ok(out)
}

/// The name of the pattern `bytes_digest` decodes to: no program value is a
/// namespace of this name, and `same_value` matches it against `Bytes`.
const DIGEST_PATTERN: &str = "\0bytes_digest";

/// A closure standing in for an engine's function value.
pub struct TestClosure {
    pub name: Option<String>,
}

impl QrnCall for TestClosure {
    fn debug_description(&self) -> String {
        "TestClosure".to_owned()
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn name(&self) -> Option<&str> {
        self.name.as_deref()
    }
    fn call(&self, _cx: RtCx, _args: Vec<Value>) -> CallFuture {
        Box::pin(std::future::ready(Ok(Value::Unit)))
    }
    fn arity(&self) -> usize {
        0
    }
    fn param_name(&self, _n: usize) -> Option<&str> {
        None
    }
}

fn tree(j: &Json) -> JsonValue {
    match j {
        Json::Null => JsonValue::Null,
        Json::Bool(b) => JsonValue::Bool(*b),
        Json::Number(t) => JsonValue::Number(t.as_str().into()),
        Json::String(s) => JsonValue::String(s.as_str().into()),
        Json::Array(xs) => JsonValue::Array(xs.iter().map(tree).collect()),
        Json::Object(ms) => {
            // A tree's members ascend by key bytes.
            let mut members: Vec<(String, JsonValue)> = ms.iter().map(|(k, v)| (k.clone(), tree(v))).collect();
            members.sort_by(|a, b| a.0.as_bytes().cmp(b.0.as_bytes()));
            JsonValue::Object(members.into())
        }
    }
}

/// The TOML tree `TOML.fromJson` makes of a JSON tree.
fn toml_tree(j: &Json) -> Decoded<TomlValue> {
    Ok(match j {
        Json::Null => return bad("null has no TOML form"),
        Json::Bool(b) => TomlValue::Bool(*b),
        Json::Number(t) => match t.parse::<i64>() {
            Ok(n) if !t.contains(['.', 'e', 'E']) => TomlValue::Integer(n),
            _ => TomlValue::Float(t.clone()),
        },
        Json::String(s) => TomlValue::String(s.clone()),
        Json::Array(xs) => TomlValue::Array(xs.iter().map(toml_tree).collect::<Decoded<_>>()?),
        Json::Object(ms) => {
            // TOML tables keep their keys in byte order.
            let mut entries = ms.iter().map(|(k, v)| Ok((k.clone(), toml_tree(v)?))).collect::<Decoded<Vec<_>>>()?;
            entries.sort_by(|a, b| a.0.as_bytes().cmp(b.0.as_bytes()));
            TomlValue::Table(entries)
        }
    })
}

fn decode_all(j: &Json, names: &mut Names) -> Decoded<Vec<Value>> {
    items(j)?.iter().map(|x| decode(x, names)).collect()
}

fn decode_fields<N>(j: &Json, names: &mut Names, name: fn(&Json) -> Decoded<N>) -> Decoded<Vec<(N, Value)>> {
    items(j)?.iter().map(|p| Ok((name(item(p, 0)?)?, decode(item(p, 1)?, names)?))).collect()
}

fn builtin_kind(j: &Json) -> Decoded<Builtin> {
    let name = text(j)?;
    Builtin::from_name(name).ok_or_else(|| Refusal(format!("unknown builtin {name}")))
}

fn fill_map(cell: &Value, pairs: &Json, names: &mut Names) -> Decoded<()> {
    let Value::Map(m) = cell else { return bad("not a map") };
    for p in items(pairs)? {
        let k = decode(item(p, 0)?, names)?;
        let v = decode(item(p, 1)?, names)?;
        m.borrow_mut().insert_value(&k, v).map_err(|_| Refusal("unkeyable map key".into()))?;
    }
    Ok(())
}

/// A cell named by `def` is named before its contents are read, so that a
/// reference inside it makes a cycle.
fn decode_def(a: &Json, names: &mut Names) -> Decoded<Value> {
    let name = text(item(a, 0)?)?.to_owned();
    let body = item(a, 1)?;
    if let Json::Array(_) = body {
        let cell = Value::array(Vec::new());
        names.insert(name, cell.clone());
        let contents = decode_all(body, names)?;
        if let Value::Array(store) = &cell {
            *store.borrow_mut() = contents;
        }
        return Ok(cell);
    }
    if let Some(pairs) = body.get("map") {
        let cell = Value::map(OrderedMap::new());
        names.insert(name, cell.clone());
        fill_map(&cell, pairs, names)?;
        return Ok(cell);
    }
    let v = decode(body, names)?;
    names.insert(name, v.clone());
    Ok(v)
}

pub fn decode(j: &Json, names: &mut Names) -> Decoded<Value> {
    let members = match j {
        Json::Null => return Ok(Value::Null),
        Json::Bool(b) => return Ok(Value::Bool(*b)),
        Json::Number(t) if t.contains(['.', 'e', 'E']) => return Ok(Value::Float(float(j)?)),
        Json::Number(_) => return Ok(Value::Int(int(j)?)),
        Json::String(s) => return Ok(Value::str(s)),
        Json::Array(_) => return Ok(Value::array(decode_all(j, names)?)),
        Json::Object(members) => members,
    };
    let [(tag, a)] = members.as_slice() else { return bad("a tagged value has exactly one member") };
    Ok(match tag.as_str() {
        "float" => Value::Float(float(a)?),
        "float_bits" => Value::Float(f64::from_bits(
            u64::from_str_radix(text(a)?, 16).map_err(|_| Refusal("bad float bits".into()))?,
        )),
        "unit" => Value::Unit,
        "none" => Value::None,
        "some" => Value::some(decode(a, names)?),
        "ok" => Value::ok(decode(a, names)?),
        "err" => Value::err(decode(a, names)?),
        "text" => Value::string(build_text(a)?),
        "map" => {
            let cell = Value::map(OrderedMap::new());
            fill_map(&cell, a, names)?;
            cell
        }
        "set" => {
            let mut set = OrderedSet::new();
            for x in items(a)? {
                let v = decode(x, names)?;
                set.add_value(&v).map_err(|_| Refusal("unkeyable set element".into()))?;
            }
            Value::set(set)
        }
        "record" => Value::record_of_texts(decode_fields(a, names, rc_text)?),
        "enum" => Value::enum_value(
            id_text(member(a, "id")?)?,
            optional_id(a, "method_identity")?,
            id_text(member(a, "variant")?)?,
            u32::try_from(int(member(a, "index")?)?).map_err(|_| Refusal("bad variant index".into()))?,
            match a.get("payloads") {
                Some(p) => decode_all(p, names)?,
                None => Vec::new(),
            },
        ),
        "nominal" => Value::nominal_record_of_ids(
            id_text(member(a, "id")?)?,
            optional_id(a, "method_identity")?,
            decode_fields(member(a, "fields")?, names, id_text)?,
        ),
        "newtype" => Value::newtype_of_ids(
            id_text(member(a, "id")?)?,
            optional_id(a, "method_identity")?,
            decode(member(a, "inner")?, names)?,
        ),
        "bytes" => Value::bytes(from_hex(text(a)?)?),
        "bytes_build" => Value::bytes(build_bytes(a)?),
        "bytes_digest" => {
            let (length, digest) = (int(member(a, "length")?)?, text(member(a, "sha256")?)?);
            Value::Namespace(Rc::new(format!("{DIGEST_PATTERN} {length} {digest}")))
        }
        "byte_buffer" => Value::byte_buffer(from_hex(text(a)?)?),
        "path" => Value::Path(rc_text(a)?),
        "date" => Value::Date(int(a)?),
        "url" => url_value(text(a)?).map_err(|why| Refusal(format!("bad url: {why}")))?,
        "bigint" => Value::BigInt(Rc::new(parse_big(text(a)?)?)),
        "decimal" => Value::Decimal(Rc::new(parse_decimal(text(a)?)?)),
        "range" => Value::range(
            int(member(a, "lo")?)?,
            int(member(a, "hi")?)?,
            boolean(member(a, "inclusive")?)?,
            int(member(a, "step")?)?,
        ),
        "namespace" => Value::Namespace(rc_text(a)?),
        "builtin" => Value::builtin(builtin_kind(a)?),
        "bound_builtin" => Value::bound_builtin(builtin_kind(member(a, "kind")?)?, decode(member(a, "recv")?, names)?),
        "closure" => {
            let name = match a {
                Json::Null => None,
                _ => Some(text(a)?.to_owned()),
            };
            Value::Closure(Rc::new(TestClosure { name }))
        }
        "composed" => Value::composed(decode(item(a, 0)?, names)?, decode(item(a, 1)?, names)?),
        "template" => {
            let parts = items(member(a, "parts")?)?.iter().map(|p| text(p).map(str::to_owned)).collect::<Decoded<_>>()?;
            make_template(text(member(a, "tag")?)?.to_owned(), parts, decode_all(member(a, "values")?, names)?)
        }
        "resource" => Value::Resource(ResourceId(
            u64::try_from(int(a)?).map_err(|_| Refusal("bad resource id".into()))?,
        )),
        "regex" => regex_value(text(a)?).map_err(|why| Refusal(format!("bad regex: {why}")))?,
        "match" => {
            let groups = items(member(a, "groups")?)?
                .iter()
                .map(|g| match g {
                    Json::Null => Ok(None),
                    _ => Ok(Some(text(g)?.to_owned())),
                })
                .collect::<Decoded<Vec<_>>>()?;
            let named = items(member(a, "named")?)?
                .iter()
                .map(|p| Ok((text(item(p, 0)?)?.to_owned(), text(item(p, 1)?)?.to_owned())))
                .collect::<Decoded<Vec<_>>>()?;
            let (start, end) = (int(member(a, "start")?)?, int(member(a, "end")?)?);
            Value::RegexMatch(
                RegexMatchData::from_parts(start, end, text(member(a, "text")?)?, &groups, &named)
                    .ok_or_else(|| Refusal("bad match: beyond what a match holds".into()))?,
            )
        }
        "json" => Value::Json(Rc::new(tree(a))),
        "toml" => Value::Toml(Rc::new(toml_tree(a)?)),
        "json_text" => Value::Json(Rc::new(
            json_parse(text(a)?).map_err(|e| Refusal(format!("bad json_text: {}", e.message)))?,
        )),
        "toml_text" => Value::Toml(Rc::new(toml_parse_text(text(a)?).map_err(|e| Refusal(format!("bad toml_text: {e}")))?)),
        "rounding_mode" => {
            let name = text(a)?;
            rounding_mode_value(rounding_mode_variant(name).ok_or_else(|| Refusal(format!("unknown mode {name}")))?)
        }
        "def" => decode_def(a, names)?,
        "ref" => {
            let name = text(a)?;
            names.get(name).cloned().ok_or_else(|| Refusal(format!("unknown ref {name}")))?
        }
        "repeat" => {
            let n = int(item(a, 1)?)?;
            let mut out = Vec::new();
            for _ in 0..n {
                out.push(decode(item(a, 0)?, names)?);
            }
            Value::array(out)
        }
        "iota" => {
            let (lo, n) = (int(item(a, 0)?)?, int(item(a, 1)?)?);
            Value::array((0..n).map(|i| Value::Int(lo.wrapping_add(i))).collect())
        }
        "nest" => {
            let wrap = text(member(a, "wrap")?)?.to_owned();
            let mut v = decode(member(a, "inner")?, names)?;
            let id = match a.get("id") {
                Some(id) => Some(id_text(id)?),
                None => None,
            };
            for _ in 0..int(member(a, "depth")?)? {
                v = match wrap.as_str() {
                    "some" => Value::some(v),
                    "ok" => Value::ok(v),
                    "err" => Value::err(v),
                    "array" => Value::array(vec![v]),
                    "newtype" => {
                        let id = id.clone().ok_or_else(|| Refusal("newtype nest needs an id".into()))?;
                        Value::newtype_of_ids(id, None, v)
                    }
                    _ => return bad(format!("unknown nest wrap {wrap}")),
                };
            }
            v
        }
        _ => return bad(format!("unknown value tag `{tag}`")),
    })
}

/// Strict sameness: the same variant and contents all the way down, float
/// bits, insertion order, method identities and variant indexes included.
pub fn same_value(a: &Value, b: &Value) -> bool {
    let mut budget = 2_000_000usize;
    same(a, b, 0, &mut budget)
}

fn same_list(a: &[Value], b: &[Value], depth: usize, budget: &mut usize) -> bool {
    a.len() == b.len() && a.iter().zip(b).all(|(x, y)| same(x, y, depth + 1, budget))
}

fn same_fields<N: PartialEq>(a: &[(N, Value)], b: &[(N, Value)], depth: usize, budget: &mut usize) -> bool {
    a.len() == b.len() && a.iter().zip(b).all(|(x, y)| x.0 == y.0 && same(&x.1, &y.1, depth + 1, budget))
}

fn same(a: &Value, b: &Value, depth: usize, budget: &mut usize) -> bool {
    if *budget == 0 || depth > 1000 {
        return false;
    }
    *budget -= 1;
    match (a, b) {
        (Value::Int(x), Value::Int(y)) | (Value::Date(x), Value::Date(y)) => x == y,
        (Value::Float(x), Value::Float(y)) => x.to_bits() == y.to_bits(),
        (Value::Str(x), Value::Str(y)) | (Value::Path(x), Value::Path(y)) | (Value::Namespace(x), Value::Namespace(y)) => {
            x == y
        }
        (Value::Bool(x), Value::Bool(y)) => x == y,
        (Value::Unit, Value::Unit) | (Value::Null, Value::Null) | (Value::None, Value::None) => true,
        (Value::Some(x), Value::Some(y)) | (Value::Ok(x), Value::Ok(y)) | (Value::Err(x), Value::Err(y)) => {
            same(x, y, depth + 1, budget)
        }
        (Value::Array(x), Value::Array(y)) => same_list(&x.snapshot(), &y.snapshot(), depth, budget),
        (Value::Map(x), Value::Map(y)) => {
            let (px, py) = (x.borrow().pairs(), y.borrow().pairs());
            px.len() == py.len()
                && px.iter().zip(&py).all(|(p, q)| same(&p.0, &q.0, depth + 1, budget) && same(&p.1, &q.1, depth + 1, budget))
        }
        (Value::Set(x), Value::Set(y)) => same_list(&x.borrow().items(), &y.borrow().items(), depth, budget),
        (Value::Record(x), Value::Record(y)) => same_fields(&x.fields, &y.fields, depth, budget),
        (Value::Resource(x), Value::Resource(y)) => x == y,
        (Value::Closure(x), Value::Closure(y)) => x.name() == y.name(),
        (Value::Template(_), Value::Template(_)) | (Value::RegexMatch(_), Value::RegexMatch(_)) => render(a) == render(b),
        (Value::Builtin { kind: kx, recv: rx }, Value::Builtin { kind: ky, recv: ry }) => {
            kx == ky
                && match (rx, ry) {
                    (None, None) => true,
                    (Some(x), Some(y)) => same(&x.inner, &y.inner, depth + 1, budget),
                    _ => false,
                }
        }
        (Value::Composed(x), Value::Composed(y)) => {
            same(&x.0, &y.0, depth + 1, budget) && same(&x.1, &y.1, depth + 1, budget)
        }
        (Value::Range(x), Value::Range(y)) => x == y,
        (Value::Json(_), Value::Json(_)) => render(a) == render(b),
        (Value::Toml(x), Value::Toml(y)) => x == y,
        (
            Value::Enum { enum_id: xe, method_identity: xm, variant: xv, variant_index: xi, payloads: xp },
            Value::Enum { enum_id: ye, method_identity: ym, variant: yv, variant_index: yi, payloads: yp },
        ) => xe == ye && xm == ym && xv == yv && xi == yi && same_list(xp, yp, depth, budget),
        (
            Value::NominalRecord { record_id: xr, method_identity: xm, fields: xf },
            Value::NominalRecord { record_id: yr, method_identity: ym, fields: yf },
        ) => xr == yr && xm == ym && same_fields(xf, yf, depth, budget),
        (
            Value::Newtype { newtype_id: xn, method_identity: xm, inner: xi },
            Value::Newtype { newtype_id: yn, method_identity: ym, inner: yi },
        ) => xn == yn && xm == ym && same(xi, yi, depth + 1, budget),
        (Value::Bytes(x), Value::Bytes(y)) => x == y,
        (Value::Namespace(pattern), Value::Bytes(b)) if pattern.starts_with(DIGEST_PATTERN) => {
            let mut digest = String::new();
            bytes_to_hex_into(&sha256(b), &mut digest);
            **pattern == format!("{DIGEST_PATTERN} {} {digest}", b.len())
        }
        (Value::ByteBuffer(x), Value::ByteBuffer(y)) => *x.borrow() == *y.borrow(),
        (Value::Regex(x), Value::Regex(y)) => x.pattern == y.pattern,
        (Value::Url(x), Value::Url(y)) => x.canonical == y.canonical,
        (Value::BigInt(x), Value::BigInt(y)) => x == y,
        (Value::Decimal(x), Value::Decimal(y)) => x == y,
        _ => false,
    }
}

/// A short text of a value for failure messages: the kind, float bits, and
/// the rendering (bounded).
pub fn debug_text(v: &Value) -> String {
    let mut text = render(v);
    if text.len() > 400 {
        let mut cut = 400;
        while !text.is_char_boundary(cut) {
            cut -= 1;
        }
        text.truncate(cut);
        text.push('…');
    }
    match v {
        Value::Float(x) => format!("float {text} (bits {:016x})", x.to_bits()),
        Value::Str(_) => format!("string {text:?}"),
        _ => format!("{} {text}", v.kind()),
    }
}
