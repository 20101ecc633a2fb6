// `JSON.stringify`: canonical JSON text of a runtime value (keys sorted, no
// white space), or the message naming the first place that has no JSON form.
// The walk keeps no path while it succeeds: a failure records its message
// and each level adds its own step on the way back out. Recursion is bounded
// by `JSON_MAX_DEPTH`, which also ends cycles.
use super::*;
use crate::{RtError, Span, out_of_memory};
use std::rc::Rc;
use std::fmt::Write as _;

/// One step from a value to a child, kept only for a failure: `.name`, or
/// `{prefix}[index]`.
enum Step {
    Name(String),
    Index(&'static str, usize),
}

struct Encoder<'o> {
    out: &'o mut String,
    head: &'static str,
    tail: String,
    /// Innermost first.
    steps: Vec<Step>,
    /// The text could not grow: no value's fault, the run is out of memory.
    out_of_memory: bool,
}

impl Encoder<'_> {
    /// Room for `n` more bytes, asked for where a text or a JSON value of
    /// any length is written (the pieces between them are small).
    fn room(&mut self, n: usize) -> bool {
        if grow_reserve_text(self.out, n).is_ok() {
            return true;
        }
        self.out_of_memory = true;
        false
    }

    fn fail(&mut self, head: &'static str, tail: String) -> bool {
        self.head = head;
        self.tail = tail;
        false
    }

    fn unsupported(&mut self, kind: &str) -> bool {
        self.fail("JSON_UNSUPPORTED: ", format!(": `{kind}` is not JSON-encodable"))
    }

    /// `{head}{root}{steps}{tail}`.
    fn message(&self, root: &str) -> String {
        let mut path = String::from(root);
        for step in self.steps.iter().rev() {
            match step {
                Step::Name(n) => {
                    path.push('.');
                    path.push_str(n);
                }
                Step::Index(prefix, i) => {
                    let _ = write!(path, "{prefix}[{i}]");
                }
            }
        }
        format!("{}{path}{}", self.head, self.tail)
    }

    fn member(&mut self, name: &str, v: &Value, depth: u32) -> bool {
        push_quoted(self.out, name, true);
        self.out.push(':');
        if self.value(v, depth + 1) {
            return true;
        }
        self.steps.push(Step::Name(name.to_owned()));
        false
    }

    fn items(&mut self, items: &[Value], depth: u32, prefix: &'static str) -> bool {
        self.out.push('[');
        for (i, item) in items.iter().enumerate() {
            if i > 0 {
                self.out.push(',');
            }
            if !self.value(item, depth + 1) {
                self.steps.push(Step::Index(prefix, i));
                return false;
            }
        }
        self.out.push(']');
        true
    }

    /// Members written in ascending byte order of their names.
    fn members<'a>(&mut self, mut members: Vec<(&'a str, &'a Value)>, depth: u32) -> bool {
        members.sort_by(|a, b| a.0.as_bytes().cmp(b.0.as_bytes()));
        self.out.push('{');
        for (i, (name, v)) in members.into_iter().enumerate() {
            if i > 0 {
                self.out.push(',');
            }
            if !self.member(name, v, depth) {
                return false;
            }
        }
        self.out.push('}');
        true
    }

    fn map(&mut self, map: &OrderedMap, depth: u32) -> bool {
        // Every key is checked before any value is written.
        for e in map.entries() {
            if !matches!(e.key, Key::Str(_)) {
                let kind = key_to_value(&e.key).kind();
                return self.fail(
                    "JSON_NON_STRING_KEY: ",
                    format!(": a Map key has type `{kind}`; only string keys encode to JSON"),
                );
            }
        }
        let members = map
            .entries()
            .map(|e| match &e.key {
                Key::Str(s) => (s.as_str(), &e.value),
                _ => ("", &e.value),
            })
            .collect();
        self.members(members, depth)
    }

    fn regex_match(&mut self, m: &RegexMatchData, depth: u32) -> bool {
        let groups = m.groups().map(|g| g.map_or(Value::Null, Value::str)).collect();
        let mut named = OrderedMap::default();
        for (name, text) in m.named() {
            named.insert(Key::Str(Rc::new(name.to_owned())), Value::str(text));
        }
        let values = [Value::Int(m.end()), Value::array(groups), Value::map(named), Value::Int(m.start()), Value::str(m.text())];
        let names = ["end", "groups", "named", "start", "text"];
        self.members(names.into_iter().zip(values.iter()).collect(), depth)
    }

    fn value(&mut self, value: &Value, depth: u32) -> bool {
        // Options and newtypes keep their wrapper's path and depth: unwrap
        // them here, so a long chain costs no native recursion.
        let mut v = value;
        loop {
            match v {
                Value::Some(inner) => v = inner,
                Value::Newtype { inner, .. } => v = &inner.inner,
                _ => break,
            }
        }
        if depth > JSON_MAX_DEPTH {
            return self.fail("JSON_LIMIT: ", ": structure exceeds the JSON.stringify depth limit".to_owned());
        }
        match v {
            Value::Int(n) => {
                let _ = write!(self.out, "{n}");
                true
            }
            Value::Bool(b) => {
                self.out.push_str(if *b { "true" } else { "false" });
                true
            }
            Value::Unit | Value::None | Value::Null => {
                self.out.push_str("null");
                true
            }
            Value::Str(s) => {
                // Quoted, a text takes its length and two bytes, or more
                // where it has characters to escape.
                if !self.room(s.len() + 2) {
                    return false;
                }
                push_quoted(self.out, s, true);
                true
            }
            // Encoding runs no program code, so nothing can change an array
            // while it is written.
            Value::Array(store) => self.items(&store.borrow(), depth, ""),
            Value::Record(r) => self.members(r.fields.iter().map(|(n, v)| (n.as_str(), v)).collect(), depth),
            Value::NominalRecord { fields, .. } => self.members(fields.iter().map(|(n, v)| (&**n, v)).collect(), depth),
            Value::Map(m) => self.map(&m.borrow(), depth),
            Value::Enum { enum_id, variant, payloads, .. } => {
                if &**enum_id == "RoundingMode" {
                    return self.unsupported("RoundingMode");
                }
                self.out.push_str("{\"tag\":");
                push_quoted(self.out, variant, true);
                if !payloads.is_empty() {
                    self.out.push_str(",\"values\":");
                    if !self.items(payloads, depth, ".values") {
                        return false;
                    }
                }
                self.out.push('}');
                true
            }
            Value::Json(j) => {
                write_json_node(self.out, j);
                true
            }
            Value::RegexMatch(m) => self.regex_match(m, depth),
            Value::Float(_) => self.fail("JSON_UNSUPPORTED: ", ": float is not supported by JSON.stringify v1".to_owned()),
            other => self.unsupported(other.kind()),
        }
    }
}

/// How an encoding failed: at a value with no JSON form (the message), or
/// for want of memory.
enum Unencoded {
    Message(String),
    OutOfMemory,
}

fn encode(value: &Value, out: &mut String, path: &str, depth: u32) -> Result<(), Unencoded> {
    let mut encoder = Encoder { out, head: "", tail: String::new(), steps: Vec::new(), out_of_memory: false };
    if encoder.value(value, depth) {
        Ok(())
    } else if encoder.out_of_memory {
        Err(Unencoded::OutOfMemory)
    } else {
        Err(Unencoded::Message(encoder.message(path)))
    }
}

/// Appends the JSON of `value` found at `path` and `depth`; on failure
/// answers the message and leaves `out` partly written.
pub fn encode_json(value: &Value, out: &mut String, path: &str, depth: u32) -> Result<(), String> {
    encode(value, out, path, depth).map_err(|failed| match failed {
        Unencoded::Message(message) => message,
        Unencoded::OutOfMemory => out_of_memory().message,
    })
}

/// The JSON text of a value, or the message of its first failure.
pub fn json_stringify(value: &Value) -> Result<String, String> {
    let mut out = String::new();
    encode_json(value, &mut out, "$", 0).map(|()| out)
}

/// `JSON.stringify(value)`: `Ok` of the text or `Err` of the message. Takes
/// every kind of value; only a text it cannot find the memory for stops
/// the run, as out of memory.
pub fn builtin_json_stringify(value: Value, _span: Span) -> Result<Value, RtError> {
    let mut out = String::new();
    Ok(match encode(&value, &mut out, "$", 0) {
        Ok(()) => Value::ok(Value::string(out)),
        Err(Unencoded::Message(message)) => Value::err(Value::string(message)),
        Err(Unencoded::OutOfMemory) => return Err(out_of_memory()),
    })
}
