// The strict JSON reader (nesting bounded by `JSON_MAX_DEPTH`), the exact
// integer of a number text, `JSON.parse` and the accessors of a `JSONValue`
// receiver. The compact writer is `write_json_node`, beside the rendering.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::borrow::Cow;
use std::collections::HashSet;
use std::hash::BuildHasher;
use std::rc::Rc;

/// The one nesting bound of JSON: a value may sit inside at most this many
/// containers.
pub const JSON_MAX_DEPTH: u32 = 128;

/// Why a text is not JSON: 1-based line and column (in Unicode scalars) of
/// the reader's position when it noticed.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct JsonParseError {
    pub message: String,
    pub line: u32,
    pub column: u32,
}

/// "null", "bool", "string", "number", "array" or "object".
pub fn json_kind_name(j: &JsonValue) -> &'static str {
    match j {
        JsonValue::Null => "null",
        JsonValue::Bool(_) => "bool",
        JsonValue::String(_) => "string",
        JsonValue::Number(_) => "number",
        JsonValue::Array(_) => "array",
        JsonValue::Object(_) => "object",
    }
}

/// Reads a signed decimal integer (one optional sign, then digits only).
fn read_signed<T: std::str::FromStr>(text: &str) -> Option<T> {
    let digits = text.strip_prefix(['+', '-']).unwrap_or(text);
    if digits.is_empty() || !digits.bytes().all(|c| c.is_ascii_digit()) {
        return None;
    }
    text.parse().ok()
}

/// The exact value of a number text when it denotes an integer that fits in
/// an `i64`, decided on the decimal text, never through a float; defined on
/// any text.
pub fn json_exact_int(text: &str) -> Option<i64> {
    // Plain integers of up to 18 digits cannot overflow.
    let unsigned = text.strip_prefix('-');
    let body = unsigned.unwrap_or(text);
    if !body.is_empty() && body.len() <= 18 && body.bytes().all(|c| c.is_ascii_digit()) {
        let v = body.bytes().fold(0i64, |v, c| v * 10 + i64::from(c - b'0'));
        return Some(if unsigned.is_some() { -v } else { v });
    }
    let neg = unsigned.is_some();
    let (mantissa, exponent_text) = match body.find(['e', 'E']) {
        Some(e) => (&body[..e], &body[e + 1..]),
        None => (body, ""),
    };
    let (int_part, frac_part) = match mantissa.find('.') {
        Some(d) => (&mantissa[..d], &mantissa[d + 1..]),
        None => (mantissa, ""),
    };
    let exponent: i128 = if exponent_text.is_empty() { 0 } else { read_signed(exponent_text)? };
    let frac_len = i128::try_from(frac_part.len()).ok()?;
    let shift = exponent.saturating_sub(frac_len);
    let mut digits = String::with_capacity(int_part.len() + frac_part.len());
    digits.push_str(int_part);
    digits.push_str(frac_part);
    let Some(lead) = digits.find(|c| c != '0') else { return Some(0) };
    digits.drain(..lead);
    let len = i128::try_from(digits.len()).ok()?;
    if shift >= 0 {
        if shift > 19 - len {
            return None;
        }
        digits.extend(std::iter::repeat_n('0', usize::try_from(shift).ok()?));
    } else if shift <= -len {
        return None;
    } else {
        let cut = usize::try_from(-shift).ok()?;
        let keep = digits.len() - cut;
        if digits[keep..].bytes().any(|c| c != b'0') {
            return None;
        }
        digits.truncate(keep);
    }
    if neg {
        digits.insert(0, '-');
    }
    read_signed(&digits)
}

/// Whether `c` may be copied unchanged inside a string: printable ASCII but
/// the quotation mark and the backslash.
fn plain_string_byte(c: u8) -> bool {
    (0x20..0x80).contains(&c) && c != b'"' && c != b'\\'
}

fn hex_digit(c: u8) -> Option<u32> {
    char::from(c).to_digit(16)
}

/// Recursive descent over the input's bytes. Positions are not tracked while
/// reading: an error records its byte offset, and line and column are counted
/// once, when it is reported. Elements and members collect on two work
/// stacks shared by every level: a container's own entries sit above those
/// of the containers around it and move into its node, in one allocation,
/// when it closes.
struct JsonReader<'a> {
    text: &'a str,
    s: &'a [u8],
    p: usize,
    error: Option<(usize, String)>,
    items: Vec<JsonValue>,
    members: Vec<(String, JsonValue)>,
}

type Read<T> = Result<T, ()>;

impl<'a> JsonReader<'a> {
    #[cold]
    fn fail<T>(&mut self, offset: usize, message: impl Into<String>) -> Read<T> {
        self.error = Some((offset, message.into()));
        Err(())
    }

    /// The length of the scalar at `at` (the input is well-formed UTF-8).
    fn scalar_len(&self, at: usize) -> usize {
        self.text[at..].chars().next().map_or(1, char::len_utf8)
    }

    /// Consumes the scalar at the position, then fails just past it.
    fn fail_past_scalar<T>(&mut self, message: &str) -> Read<T> {
        self.p += self.scalar_len(self.p);
        self.fail(self.p, message)
    }

    fn peek(&self) -> Option<u8> {
        self.s.get(self.p).copied()
    }

    fn skip_ws(&mut self) {
        while matches!(self.peek(), Some(b' ' | b'\t' | b'\n' | b'\r')) {
            self.p += 1;
        }
    }

    fn document(&mut self) -> Read<JsonValue> {
        self.skip_ws();
        let v = self.value(0)?;
        self.skip_ws();
        if self.p < self.s.len() {
            return self.fail(self.p, "unexpected trailing characters after JSON value");
        }
        Ok(v)
    }

    fn value(&mut self, depth: u32) -> Read<JsonValue> {
        if depth > JSON_MAX_DEPTH {
            return self.fail(self.p, "JSON nesting exceeds the depth limit");
        }
        let Some(c) = self.peek() else { return self.fail(self.s.len(), "unexpected end of input") };
        match c {
            b'n' => self.literal("null", JsonValue::Null),
            b't' => self.literal("true", JsonValue::Bool(true)),
            b'f' => self.literal("false", JsonValue::Bool(false)),
            b'"' => Ok(JsonValue::String(match self.string()? {
                Cow::Borrowed(s) => Rc::from(s),
                Cow::Owned(s) => Rc::from(s),
            })),
            b'[' => self.array(depth),
            b'{' => self.object(depth),
            b'-' | b'0'..=b'9' => self.number(),
            _ => {
                let len = self.scalar_len(self.p);
                let message = format!("unexpected character `{}`", &self.text[self.p..self.p + len]);
                self.fail(self.p, message)
            }
        }
    }

    fn literal(&mut self, word: &str, value: JsonValue) -> Read<JsonValue> {
        for expected in word.bytes() {
            match self.peek() {
                None => return self.fail(self.s.len(), format!("invalid literal, expected `{word}`")),
                Some(c) if c != expected => return self.fail_past_scalar(&format!("invalid literal, expected `{word}`")),
                Some(_) => self.p += 1,
            }
        }
        Ok(value)
    }

    /// The decoded text of a string literal: a slice of the input when it
    /// holds no escape, which most strings do.
    fn string(&mut self) -> Read<Cow<'a, str>> {
        self.p += 1; // the opening quotation mark
        let mut start = self.p;
        while self.peek().is_some_and(plain_string_byte) {
            self.p += 1;
        }
        if self.peek() == Some(b'"') {
            self.p += 1;
            return Ok(Cow::Borrowed(&self.text[start..self.p - 1]));
        }
        let mut out = String::new();
        loop {
            while self.peek().is_some_and(plain_string_byte) {
                self.p += 1;
            }
            out.push_str(&self.text[start..self.p]);
            let Some(c) = self.peek() else { return self.fail(self.s.len(), "unterminated string") };
            match c {
                b'"' => {
                    self.p += 1;
                    return Ok(Cow::Owned(out));
                }
                b'\\' => self.escape(&mut out)?,
                0..0x20 => return self.fail(self.p + 1, "unescaped control character in string"),
                _ => {
                    let len = self.scalar_len(self.p);
                    out.push_str(&self.text[self.p..self.p + len]);
                    self.p += len;
                }
            }
            start = self.p;
        }
    }

    fn escape(&mut self, out: &mut String) -> Read<()> {
        self.p += 1; // the backslash
        let Some(c) = self.peek() else { return self.fail(self.s.len(), "invalid string escape") };
        let decoded = match c {
            b'"' => '"',
            b'\\' => '\\',
            b'/' => '/',
            b'b' => '\u{8}',
            b'f' => '\u{c}',
            b'n' => '\n',
            b'r' => '\r',
            b't' => '\t',
            b'u' => {
                self.p += 1;
                return self.unicode_escape(out);
            }
            _ => return self.fail_past_scalar("invalid string escape"),
        };
        self.p += 1;
        out.push(decoded);
        Ok(())
    }

    fn hex4(&mut self) -> Read<u32> {
        let mut value = 0;
        for _ in 0..4 {
            let Some(c) = self.peek() else { return self.fail(self.s.len(), "invalid \\u escape") };
            let Some(d) = hex_digit(c) else { return self.fail_past_scalar("invalid \\u escape") };
            value = value * 16 + d;
            self.p += 1;
        }
        Ok(value)
    }

    fn unicode_escape(&mut self, out: &mut String) -> Read<()> {
        let unit = self.hex4()?;
        let scalar = match unit {
            0xD800..=0xDBFF => {
                for expected in [b'\\', b'u'] {
                    match self.peek() {
                        None => return self.fail(self.s.len(), "expected a low surrogate"),
                        Some(c) if c != expected => return self.fail_past_scalar("expected a low surrogate"),
                        Some(_) => self.p += 1,
                    }
                }
                let low = self.hex4()?;
                if !(0xDC00..=0xDFFF).contains(&low) {
                    return self.fail(self.p, "invalid low surrogate");
                }
                0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)
            }
            0xDC00..=0xDFFF => return self.fail(self.p, "unexpected low surrogate"),
            _ => unit,
        };
        out.push(char::from_u32(scalar).unwrap_or(char::REPLACEMENT_CHARACTER));
        Ok(())
    }

    fn digits(&mut self) {
        while self.peek().is_some_and(|c| c.is_ascii_digit()) {
            self.p += 1;
        }
    }

    fn number(&mut self) -> Read<JsonValue> {
        let start = self.p;
        if self.peek() == Some(b'-') {
            self.p += 1;
        }
        match self.peek() {
            None => return self.fail(self.s.len(), "invalid number"),
            Some(b'0') => {
                self.p += 1;
                if self.peek().is_some_and(|c| c.is_ascii_digit()) {
                    return self.fail(self.p, "leading zeros are not allowed");
                }
            }
            Some(b'1'..=b'9') => self.digits(),
            Some(_) => return self.fail(self.p, "invalid number"),
        }
        if self.peek() == Some(b'.') {
            self.p += 1;
            if !self.peek().is_some_and(|c| c.is_ascii_digit()) {
                return self.fail(self.p, "expected digits after the decimal point");
            }
            self.digits();
        }
        if matches!(self.peek(), Some(b'e' | b'E')) {
            self.p += 1;
            if matches!(self.peek(), Some(b'+' | b'-')) {
                self.p += 1;
            }
            if !self.peek().is_some_and(|c| c.is_ascii_digit()) {
                return self.fail(self.p, "expected digits in the exponent");
            }
            self.digits();
        }
        Ok(JsonValue::Number(self.text[start..self.p].into()))
    }

    fn array(&mut self, depth: u32) -> Read<JsonValue> {
        self.p += 1;
        self.skip_ws();
        let base = self.items.len();
        if self.peek() == Some(b']') {
            self.p += 1;
            return Ok(JsonValue::Array(Rc::new([])));
        }
        loop {
            self.skip_ws();
            let item = self.value(depth + 1)?;
            self.items.push(item);
            self.skip_ws();
            match self.peek() {
                None => return self.fail(self.s.len(), "expected `,` or `]` in array"),
                Some(b']') => break,
                Some(b',') => self.p += 1,
                Some(_) => return self.fail_past_scalar("expected `,` or `]` in array"),
            }
        }
        self.p += 1;
        Ok(JsonValue::Array(self.items.drain(base..).collect()))
    }

    /// Duplicate keys are found as they are read, since the error names the
    /// first repeated member in text order: small objects compare linearly,
    /// larger ones keep the keys' hashes and compare only on a hash match.
    fn object(&mut self, depth: u32) -> Read<JsonValue> {
        const LINEAR_KEYS: usize = 8;
        self.p += 1;
        self.skip_ws();
        let base = self.members.len();
        if self.peek() == Some(b'}') {
            self.p += 1;
            return Ok(JsonValue::Object(Rc::new([])));
        }
        let hasher = std::hash::RandomState::new();
        let mut hashes: HashSet<u64> = HashSet::new();
        loop {
            self.skip_ws();
            if self.peek() != Some(b'"') {
                return self.fail(self.p, "expected a string key in object");
            }
            let key = self.string()?.into_owned();
            self.skip_ws();
            match self.peek() {
                None => return self.fail(self.s.len(), "expected `:` after the object key"),
                Some(b':') => self.p += 1,
                Some(_) => return self.fail_past_scalar("expected `:` after the object key"),
            }
            self.skip_ws();
            let value = self.value(depth + 1)?;
            let members = &self.members[base..];
            let duplicate = if members.len() < LINEAR_KEYS {
                members.iter().any(|(k, _)| *k == key)
            } else {
                if members.len() == LINEAR_KEYS {
                    hashes.extend(members.iter().map(|(k, _)| hasher.hash_one(k.as_str())));
                }
                !hashes.insert(hasher.hash_one(key.as_str())) && members.iter().any(|(k, _)| *k == key)
            };
            if duplicate {
                return self.fail(self.p, "duplicate object key");
            }
            self.members.push((key, value));
            self.skip_ws();
            match self.peek() {
                None => return self.fail(self.s.len(), "expected `,` or `}` in object"),
                Some(b'}') => break,
                Some(b',') => self.p += 1,
                Some(_) => return self.fail_past_scalar("expected `,` or `}` in object"),
            }
        }
        self.p += 1;
        self.members[base..].sort_unstable_by(|a, b| a.0.as_bytes().cmp(b.0.as_bytes()));
        Ok(JsonValue::Object(self.members.drain(base..).collect()))
    }
}

fn clamp_u32(n: usize) -> u32 {
    u32::try_from(n).unwrap_or(u32::MAX)
}

/// Parses one JSON value surrounded by optional white space.
pub fn json_parse(text: &str) -> Result<JsonValue, JsonParseError> {
    let mut reader = JsonReader { text, s: text.as_bytes(), p: 0, error: None, items: Vec::new(), members: Vec::new() };
    if let Ok(v) = reader.document() {
        return Ok(v);
    }
    let (offset, message) = reader.error.unwrap_or_default();
    let before = &text.as_bytes()[..offset.min(text.len())];
    let line_start = before.iter().rposition(|&c| c == b'\n').map_or(0, |i| i + 1);
    let lines = before.iter().filter(|&&c| c == b'\n').count();
    let columns = before[line_start..].iter().filter(|&&c| c & 0xC0 != 0x80).count();
    Err(JsonParseError { message, line: clamp_u32(lines + 1), column: clamp_u32(columns + 1) })
}

/// `JSON.parse`: `Ok` of the tree, or `Err` of `{ column, line, message }`.
pub fn builtin_json_parse(text: Value, span: Span) -> Result<Value, RtError> {
    let Value::Str(ref text) = text else {
        return Err(fault(codes::GUARD_TYPE, format!("`JSON.parse` takes a string; got `{}` (§22)", text.kind()), span));
    };
    Ok(match json_parse(&text) {
        Ok(tree) => Value::ok(Value::Json(Rc::new(tree))),
        Err(e) => Value::err(Value::record([
            ("column".to_owned(), Value::Int(i64::from(e.column))),
            ("line".to_owned(), Value::Int(i64::from(e.line))),
            ("message".to_owned(), Value::string(e.message)),
        ])),
    })
}

fn json_node(j: &JsonValue) -> Value {
    Value::Json(Rc::new(j.clone()))
}

fn json_count(n: usize) -> Value {
    Value::Int(i64::try_from(n).unwrap_or(i64::MAX))
}

/// The accessors of a `JSONValue` receiver. Each looks at the node's kind
/// first: a node of another kind answers `None` (or false) whatever the
/// argument; only `get` on an object and `at` on an array look at their
/// argument's kind. Children handed out share the receiver's tree.
pub fn call_json_method(c: &MethodCall, node: &JsonValue) -> Result<Value, RtError> {
    use JsonValue as J;
    let some = Value::some;
    Ok(match (c.kind, node) {
        (Builtin::JsonKind, _) => Value::str(json_kind_name(node)),
        (Builtin::JsonIsNull, _) => Value::Bool(matches!(node, J::Null)),
        (Builtin::JsonAsString, J::String(s)) => some(Value::str(&**s)),
        (Builtin::JsonAsBool, J::Bool(b)) => some(Value::Bool(*b)),
        (Builtin::JsonAsInt, J::Number(n)) => json_exact_int(n).map_or(Value::None, |n| some(Value::Int(n))),
        (Builtin::JsonNumberText, J::Number(n)) => some(Value::str(&**n)),
        (Builtin::JsonGet, J::Object(members)) => {
            let key = c.str_arg(0, "`JSONValue.get` takes a string key; got ")?;
            match members.binary_search_by(|(k, _)| k.as_bytes().cmp(key.as_bytes())) {
                Ok(i) => some(json_node(&members[i].1)),
                Err(_) => Value::None,
            }
        }
        (Builtin::JsonAt, J::Array(items)) => {
            let i = c.int_arg(0, "`JSONValue.at` takes an int index; got ")?;
            usize::try_from(i).ok().and_then(|i| items.get(i)).map_or(Value::None, |item| some(json_node(item)))
        }
        (Builtin::JsonLength, J::Array(items)) => some(json_count(items.len())),
        (Builtin::JsonLength, J::Object(members)) => some(json_count(members.len())),
        (Builtin::JsonAsArray, J::Array(items)) => some(Value::array(items.iter().map(json_node).collect())),
        (Builtin::JsonKeys, J::Object(members)) => some(Value::array(members.iter().map(|(k, _)| Value::str(k.as_str())).collect())),
        (Builtin::JsonValues, J::Object(members)) => some(Value::array(members.iter().map(|(_, v)| json_node(v)).collect())),
        (
            Builtin::JsonAsString
            | Builtin::JsonAsBool
            | Builtin::JsonAsInt
            | Builtin::JsonNumberText
            | Builtin::JsonGet
            | Builtin::JsonAt
            | Builtin::JsonLength
            | Builtin::JsonAsArray
            | Builtin::JsonKeys
            | Builtin::JsonValues,
            _,
        ) => Value::None,
        _ => return Err(internal_error("call_json_method takes only the JSONValue accessors", c.call_span)),
    })
}
