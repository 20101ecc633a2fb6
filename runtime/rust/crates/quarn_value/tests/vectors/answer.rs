// Answer mode of the row runner, for differential runs across engines: each
// row's answer written in the row encoding instead of checked. Floats are
// written as their bits, maps, sets and records by their pairs in order, the
// library kinds by their canonical texts; a kind the encoding has no form
// for is written as {"rendered": [kind, rendering]}.
use super::codec::{self, Names, Refusal, decode};
use super::host;
use super::json::Json;
use super::leaves::leaf;
use quarn_value::*;
use std::rc::Rc;

type J = JsonValue;

fn string(s: &str) -> J {
    J::String(Rc::from(s))
}

fn tagged(tag: &str, body: J) -> J {
    J::Object(Rc::from(vec![(tag.to_string(), body)]))
}

fn object(members: Vec<(&str, J)>) -> J {
    J::Object(members.into_iter().map(|(k, v)| (k.to_string(), v)).collect())
}

fn array(items: impl IntoIterator<Item = J>) -> J {
    J::Array(items.into_iter().collect())
}

fn hex(bytes: &[u8]) -> J {
    string(&bytes.iter().map(|b| format!("{b:02x}")).collect::<String>())
}

fn int(n: i64) -> J {
    J::Number(Rc::from(n.to_string()))
}

fn list(items: &[Value]) -> J {
    array(items.iter().map(encode))
}

fn text_of(append: impl FnOnce(&mut String)) -> J {
    let mut text = String::new();
    append(&mut text);
    string(&text)
}

pub fn encode(v: &Value) -> J {
    match v {
        Value::Null => J::Null,
        Value::Bool(b) => J::Bool(*b),
        Value::Int(n) => int(*n),
        Value::Str(s) => string(s),
        Value::Float(x) => tagged("float_bits", string(&format!("{:016x}", x.to_bits()))),
        Value::Unit => tagged("unit", J::Null),
        Value::None => tagged("none", J::Null),
        Value::Some(x) => tagged("some", encode(x)),
        Value::Ok(x) => tagged("ok", encode(x)),
        Value::Err(x) => tagged("err", encode(x)),
        Value::Array(a) => list(&a.snapshot()),
        Value::Map(m) => tagged("map", array(m.borrow().pairs().iter().map(|(k, x)| array([encode(k), encode(x)])))),
        Value::Set(s) => tagged("set", list(&s.borrow().items())),
        Value::Record(r) => tagged("record", array(r.fields.iter().map(|(name, x)| array([string(name), encode(x)])))),
        Value::Bytes(b) => tagged("bytes", hex(b)),
        Value::ByteBuffer(b) => tagged("byte_buffer", hex(&b.borrow())),
        Value::Path(p) => tagged("path", string(p)),
        Value::Date(d) => tagged("date", int(*d)),
        Value::Url(u) => tagged("url", string(&u.canonical)),
        Value::Regex(r) => tagged("regex", string(&r.pattern)),
        Value::RegexMatch(m) => tagged(
            "match",
            object(vec![
                ("end", int(m.end())),
                ("groups", array(m.groups().map(|g| g.map_or(J::Null, string)))),
                ("named", array(m.named().map(|(n, t)| array([string(n), string(t)])))),
                ("start", int(m.start())),
                ("text", string(m.text())),
            ]),
        ),
        Value::BigInt(n) => tagged("bigint", text_of(|t| append_bigint_decimal(t, n))),
        Value::Decimal(d) => tagged("decimal", text_of(|t| append_decimal_text(t, d))),
        Value::Json(j) => tagged("json_text", text_of(|t| write_json_node(t, j))),
        other => tagged("rendered", array([string(other.kind()), string(&render(other))])),
    }
}

fn line(answer: &J) -> String {
    let mut out = String::new();
    write_json_node(&mut out, answer);
    out
}

pub fn skip(why: &str) -> String {
    line(&tagged("skip", string(why)))
}

/// The answer line of one plain row: {"expect": v}, {"stop": {"code",
/// "message"}}, or {"skip": why} for a row this runner does not answer.
pub fn answer_row(row: &Json) -> String {
    if row.get("script").is_some() {
        return skip("scripted row");
    }
    if let Err(Refusal(why)) = host::start_row(row.get("host")) {
        return skip(&why);
    }
    let Some(Json::String(name)) = row.get("leaf") else { return skip("a row needs `leaf`") };
    let Some(run) = leaf(name) else { return skip(&format!("unknown leaf `{name}`")) };
    let mut names = Names::new();
    let args = match row.get("args").ok_or(Refusal("a row needs `args`".into())).and_then(|a| {
        codec::items(a).and_then(|xs| xs.iter().map(|x| decode(x, &mut names)).collect::<Result<Vec<_>, _>>())
    }) {
        Ok(args) => args,
        Err(Refusal(why)) => return skip(&why),
    };
    // A panic is an answer too: the other engines answer such a row.
    let got = match std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| run(&args))) {
        Ok(Ok(got)) => got,
        Ok(Err(Refusal(why))) => return skip(&why),
        Err(_) => return line(&tagged("panic", J::Null)),
    };
    let answer = match got {
        Ok(v) => tagged("expect", encode(&v)),
        Err(e) => tagged("stop", object(vec![("code", string(&e.code)), ("message", string(&e.message))])),
    };
    for v in names.values() {
        if let Value::Array(a) = v {
            a.borrow_mut().clear();
        }
        if let Value::Map(m) = v {
            m.borrow_mut().clear();
        }
    }
    line(&answer)
}
