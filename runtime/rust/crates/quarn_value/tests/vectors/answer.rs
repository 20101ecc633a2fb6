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

fn string(out: &mut String, s: &str) {
    out.push('"');
    for c in s.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            '\t' => out.push_str("\\t"),
            c if (c as u32) < 0x20 => out.push_str(&format!("\\u{:04x}", c as u32)),
            c => out.push(c),
        }
    }
    out.push('"');
}

fn tagged(out: &mut String, tag: &str, body: impl FnOnce(&mut String)) {
    out.push_str("{\"");
    out.push_str(tag);
    out.push_str("\": ");
    body(out);
    out.push('}');
}

fn hex(bytes: &[u8]) -> String {
    bytes.iter().map(|b| format!("{b:02x}")).collect()
}

fn list<'a>(out: &mut String, items: impl IntoIterator<Item = &'a Value>) {
    out.push('[');
    for (i, item) in items.into_iter().enumerate() {
        if i > 0 {
            out.push_str(", ");
        }
        encode(out, item);
    }
    out.push(']');
}

pub fn encode(out: &mut String, v: &Value) {
    match v {
        Value::Null => out.push_str("null"),
        Value::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        Value::Int(n) => out.push_str(&n.to_string()),
        Value::Str(s) => string(out, s),
        Value::Float(x) => tagged(out, "float_bits", |o| string(o, &format!("{:016x}", x.to_bits()))),
        Value::Unit => out.push_str("{\"unit\": null}"),
        Value::None => out.push_str("{\"none\": null}"),
        Value::Some(x) => tagged(out, "some", |o| encode(o, x)),
        Value::Ok(x) => tagged(out, "ok", |o| encode(o, x)),
        Value::Err(x) => tagged(out, "err", |o| encode(o, x)),
        Value::Array(a) => list(out, &a.snapshot()),
        Value::Map(m) => tagged(out, "map", |o| {
            o.push('[');
            for (i, (k, x)) in m.borrow().pairs().iter().enumerate() {
                if i > 0 {
                    o.push_str(", ");
                }
                list(o, [k, x]);
            }
            o.push(']');
        }),
        Value::Set(s) => tagged(out, "set", |o| list(o, &s.borrow().items())),
        Value::Record(r) => tagged(out, "record", |o| {
            o.push('[');
            for (i, (name, x)) in r.fields.iter().enumerate() {
                if i > 0 {
                    o.push_str(", ");
                }
                o.push('[');
                string(o, name);
                o.push_str(", ");
                encode(o, x);
                o.push(']');
            }
            o.push(']');
        }),
        Value::Bytes(b) => tagged(out, "bytes", |o| string(o, &hex(b))),
        Value::ByteBuffer(b) => tagged(out, "byte_buffer", |o| string(o, &hex(&b.borrow()))),
        Value::Path(p) => tagged(out, "path", |o| string(o, p)),
        Value::Date(d) => tagged(out, "date", |o| o.push_str(&d.to_string())),
        Value::Url(u) => tagged(out, "url", |o| string(o, &u.canonical)),
        Value::Regex(r) => tagged(out, "regex", |o| string(o, &r.pattern)),
        Value::RegexMatch(m) => tagged(out, "match", |o| {
            o.push_str(&format!("{{\"end\": {}, \"groups\": [", m.end()));
            for (i, g) in m.groups().enumerate() {
                if i > 0 {
                    o.push_str(", ");
                }
                match g {
                    Some(t) => string(o, t),
                    None => o.push_str("null"),
                }
            }
            o.push_str("], \"named\": [");
            for (i, (n, t)) in m.named().enumerate() {
                if i > 0 {
                    o.push_str(", ");
                }
                o.push('[');
                string(o, n);
                o.push_str(", ");
                string(o, t);
                o.push(']');
            }
            o.push_str(&format!("], \"start\": {}, \"text\": ", m.start()));
            string(o, m.text());
            o.push('}');
        }),
        Value::BigInt(n) => {
            let mut text = String::new();
            append_bigint_decimal(&mut text, n);
            tagged(out, "bigint", |o| string(o, &text))
        }
        Value::Decimal(d) => {
            let mut text = String::new();
            append_decimal_text(&mut text, d);
            tagged(out, "decimal", |o| string(o, &text))
        }
        Value::Json(j) => {
            let mut text = String::new();
            write_json_node(&mut text, j);
            tagged(out, "json_text", |o| string(o, &text))
        }
        other => tagged(out, "rendered", |o| {
            o.push('[');
            string(o, other.kind());
            o.push_str(", ");
            string(o, &render(other));
            o.push(']');
        }),
    }
}

pub fn skip(why: &str) -> String {
    let mut out = String::from("{\"skip\": ");
    string(&mut out, why);
    out.push('}');
    out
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
        Err(_) => return "{\"panic\": null}".to_string(),
    };
    let mut out = String::new();
    match got {
        Ok(v) => tagged(&mut out, "expect", |o| encode(o, &v)),
        Err(e) => {
            out.push_str("{\"stop\": {\"code\": ");
            string(&mut out, &e.code);
            out.push_str(", \"message\": ");
            string(&mut out, &e.message);
            out.push_str("}}");
        }
    }
    for v in names.values() {
        if let Value::Array(a) = v {
            a.borrow_mut().clear();
        }
        if let Value::Map(m) = v {
            m.borrow_mut().clear();
        }
    }
    out
}
