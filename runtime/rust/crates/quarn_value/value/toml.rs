// The configuration-TOML subset (the syntax of the package manifest and the
// lockfile), read one line at a time; its document writer, the conversions to
// and from JSON trees, and the `TOML` natives. Nesting is bounded like JSON's.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::collections::BTreeMap;
use std::rc::Rc;

pub(crate) fn is_white_space(c: char) -> bool {
    matches!(c, '\u{9}'..='\u{D}' | ' ' | '\u{85}' | '\u{A0}' | '\u{1680}' | '\u{2000}'..='\u{200A}' | '\u{2028}'
        | '\u{2029}' | '\u{202F}' | '\u{205F}' | '\u{3000}')
}

fn trim(s: &str) -> &str {
    s.trim_matches(is_white_space)
}

fn quoted(s: &str) -> String {
    format!("`{s}`")
}

/// Walks `s` outside and inside double-quoted strings, where a backslash
/// takes the next byte with it; calls `visit` on every byte outside strings
/// (quotation marks excluded) until it answers false. Answers whether a
/// string is still open at the end.
fn scan_outside_strings(s: &str, mut visit: impl FnMut(usize, u8) -> bool) -> bool {
    let b = s.as_bytes();
    let (mut in_string, mut i) = (false, 0);
    while i < b.len() {
        let c = b[i];
        if in_string {
            if c == b'\\' {
                i += 1;
            } else if c == b'"' {
                in_string = false;
            }
        } else if c == b'"' {
            in_string = true;
        } else if !visit(i, c) {
            return false;
        }
        i += 1;
    }
    in_string
}

fn strip_comment(line: &str) -> &str {
    let mut end = line.len();
    scan_outside_strings(line, |i, c| {
        if c != b'#' {
            return true;
        }
        end = i;
        false
    });
    &line[..end]
}

/// The first `=` outside strings at bracket depth 0.
fn split_eq(s: &str) -> Option<usize> {
    let (mut found, mut depth) = (None, 0i64);
    scan_outside_strings(s, |i, c| {
        match c {
            b'[' | b'{' => depth += 1,
            b']' | b'}' => depth -= 1,
            b'=' if depth == 0 => {
                found = Some(i);
                return false;
            }
            _ => {}
        }
        true
    });
    found
}

type Step<T> = Result<T, String>;

/// Decodes a basic string; `s` starts with a quotation mark and nothing but
/// white space may follow the closing one.
fn parse_string(s: &str) -> Step<String> {
    let b = s.as_bytes();
    let mut out = Vec::new();
    let mut i = 1;
    loop {
        let Some(&c) = b.get(i) else { return Err("unterminated or trailing string content".into()) };
        if c == b'"' {
            i += 1;
            break;
        }
        if c != b'\\' {
            out.push(c);
            i += 1;
            continue;
        }
        let Some(&e) = b.get(i + 1) else { return Err("dangling string escape".into()) };
        out.push(match e {
            b'"' => b'"',
            b'\\' => b'\\',
            b'n' => b'\n',
            b'r' => b'\r',
            b't' => b'\t',
            _ => {
                let next = s[i + 1..].chars().next().unwrap_or('\\');
                return Err(format!("unsupported escape `\\{next}`"));
            }
        });
        i += 2;
    }
    if !trim(&s[i..]).is_empty() {
        return Err("unterminated or trailing string content".into());
    }
    // Only whole scalars and ASCII escapes were copied.
    String::from_utf8(out).map_err(|_| "invalid UTF-8".to_owned())
}

fn is_bare_key(s: &str) -> bool {
    s.bytes().all(|c| c.is_ascii_alphanumeric() || c == b'_' || c == b'-')
}

/// Segments beyond this many are checked but not kept: such a path is
/// already deeper than any value may sit, which the callers see from its
/// length.
const MAX_KEPT_SEGMENTS: usize = JSON_MAX_DEPTH as usize + 2;

fn parse_segment(raw: &str, path: &mut Vec<String>) -> Step<()> {
    let seg = trim(raw);
    let key = if seg.is_empty() {
        return Err("empty key segment".into());
    } else if seg.starts_with('"') {
        parse_string(seg)?
    } else if is_bare_key(seg) {
        seg.to_owned()
    } else {
        return Err(format!("invalid key segment {}", quoted(seg)));
    };
    if path.len() < MAX_KEPT_SEGMENTS {
        path.push(key);
    }
    Ok(())
}

fn parse_key_path(s: &str) -> Step<Vec<String>> {
    if scan_outside_strings(s, |_, _| true) {
        return Err("unterminated quoted key".into());
    }
    let mut path = Vec::new();
    let (mut start, mut error) = (0, None);
    scan_outside_strings(s, |i, c| {
        if c != b'.' {
            return true;
        }
        error = parse_segment(&s[start..i], &mut path).err();
        start = i + 1;
        error.is_none()
    });
    if let Some(e) = error {
        return Err(e);
    }
    parse_segment(&s[start..], &mut path)?;
    Ok(path)
}

/// The elements of the inside of an array or inline table; one trailing
/// comma is allowed.
fn split_elements(s: &str) -> Step<Vec<&str>> {
    let mut elements = Vec::new();
    let (mut depth, mut start) = (0i64, 0);
    let open = scan_outside_strings(s, |i, c| {
        match c {
            b'[' | b'{' => depth += 1,
            b']' | b'}' => depth -= 1,
            b',' if depth == 0 => {
                elements.push(trim(&s[start..i]));
                start = i + 1;
            }
            _ => {}
        }
        true
    });
    if open || depth != 0 {
        return Err("unterminated array value".into());
    }
    let last = trim(&s[start..]);
    if !last.is_empty() {
        elements.push(last);
    }
    Ok(elements)
}

/// An optional sign, then digits only, within the `i64` range.
fn read_integer(s: &str) -> Option<i64> {
    let digits = s.strip_prefix(['+', '-']).unwrap_or(s);
    if digits.is_empty() || !digits.bytes().all(|c| c.is_ascii_digit()) {
        return None;
    }
    s.strip_prefix('+').unwrap_or(s).parse().ok()
}

/// An optional sign, digits with at most one `.` and at least one digit on
/// one side of it, then optionally `e` or `E`, an optional sign and digits.
pub fn is_decimal_float_text(t: &str) -> bool {
    let (int_part, frac_part, exponent) = float_parts(t);
    if int_part.is_empty() && frac_part.is_empty() {
        return false;
    }
    if exponent.is_empty() {
        return true;
    }
    let Some(e) = exponent.strip_prefix(['e', 'E']) else { return false };
    let e = e.strip_prefix(['+', '-']).unwrap_or(e);
    !e.is_empty() && e.bytes().all(|c| c.is_ascii_digit())
}

/// The integer digits, the fraction digits (after a `.`) and the rest, of a
/// text after its sign.
fn float_parts(t: &str) -> (&str, &str, &str) {
    let body = t.strip_prefix(['+', '-']).unwrap_or(t);
    let int_end = body.bytes().position(|c| !c.is_ascii_digit()).unwrap_or(body.len());
    let (int_part, rest) = body.split_at(int_end);
    let Some(after_point) = rest.strip_prefix('.') else { return (int_part, "", rest) };
    let frac_end = after_point.bytes().position(|c| !c.is_ascii_digit()).unwrap_or(after_point.len());
    let (frac_part, exponent) = after_point.split_at(frac_end);
    (int_part, frac_part, exponent)
}

/// Whether a text `is_decimal_float_text` accepts names a finite double.
fn finite_float_text(t: &str) -> bool {
    t.strip_prefix('+').unwrap_or(t).parse::<f64>().is_ok_and(f64::is_finite)
}

/// The same float in RFC 8259 number form: no `+`, no leading zeros, a `0`
/// before and after a bare `.`; other texts come back unchanged.
pub fn json_number_form(t: &str) -> String {
    if !is_decimal_float_text(t) {
        return t.to_owned();
    }
    let (int_part, frac_part, exponent) = float_parts(t);
    let mut out = String::with_capacity(t.len() + 2);
    if t.starts_with('-') {
        out.push('-');
    }
    match int_part.trim_start_matches('0') {
        "" => out.push('0'),
        digits => out.push_str(digits),
    }
    let point = t.len() - exponent.len() > int_part.len() + usize::from(t.starts_with(['+', '-']));
    if point {
        out.push('.');
        out.push_str(if frac_part.is_empty() { "0" } else { frac_part });
    }
    out.push_str(exponent);
    out
}

/// A tree while it is read: later lines may still add to any table or array
/// of it, inline ones included.
enum Node {
    Leaf(TomlValue),
    Array(Vec<Node>),
    Table(BTreeMap<String, Node>),
}

impl Node {
    fn finish(self) -> TomlValue {
        match self {
            Node::Leaf(v) => v,
            Node::Array(items) => TomlValue::Array(items.into_iter().map(Node::finish).collect()),
            Node::Table(entries) => TomlValue::Table(entries.into_iter().map(|(k, v)| (k, v.finish())).collect()),
        }
    }
}

type Table = BTreeMap<String, Node>;

/// Walks `path` from `table`, making missing tables.
fn walk_tables<'a>(table: &'a mut Table, path: &[String]) -> Step<&'a mut Table> {
    let mut current = table;
    for head in path {
        match current.entry(head.clone()).or_insert_with(|| Node::Table(Table::new())) {
            Node::Table(t) => current = t,
            _ => return Err(format!("{} is already a scalar value", quoted(head))),
        }
    }
    Ok(current)
}

fn insert_at(table: &mut Table, path: &[String], key: String, value: Node) -> Step<()> {
    let table = walk_tables(table, path)?;
    if table.contains_key(&key) {
        return Err(format!("duplicate key {}", quoted(&key)));
    }
    table.insert(key, value);
    Ok(())
}

fn append_array_table(root: &mut Table, path: &[String]) -> Step<()> {
    let (last, parents) = path.split_last().ok_or("empty key segment")?;
    let parent = walk_tables(root, parents)?;
    match parent.get_mut(last) {
        None => {
            parent.insert(last.clone(), Node::Array(vec![Node::Table(Table::new())]));
        }
        Some(Node::Array(items)) => items.push(Node::Table(Table::new())),
        Some(_) => return Err(format!("{} is already a non-array value", quoted(last))),
    }
    Ok(())
}

fn insert_in_array_table(root: &mut Table, section: &[String], prefix: &[String], key: String, value: Node) -> Step<()> {
    let (last, parents) = section.split_last().ok_or("empty key segment")?;
    let parent = walk_tables(root, parents)?;
    match parent.get_mut(last) {
        Some(Node::Array(items)) => match items.last_mut() {
            Some(Node::Table(t)) => insert_at(t, prefix, key, value),
            _ => Err(format!("{} is already a non-array value", quoted(last))),
        },
        _ => Err(format!("{} is already a non-array value", quoted(last))),
    }
}

const TOO_DEEP: &str = "nesting exceeds the depth limit";

/// Reads a value that will sit at `depth` (the root table is at depth 0).
fn parse_value(text: &str, depth: usize) -> Step<Node> {
    if depth > JSON_MAX_DEPTH as usize {
        return Err(TOO_DEEP.into());
    }
    let t = trim(text);
    if t.starts_with('"') {
        return Ok(Node::Leaf(TomlValue::String(parse_string(t)?)));
    }
    if t == "true" || t == "false" {
        return Ok(Node::Leaf(TomlValue::Bool(t == "true")));
    }
    if t.len() >= 2 && t.starts_with('[') && t.ends_with(']') {
        let elements = split_elements(&t[1..t.len() - 1])?;
        return Ok(Node::Array(elements.into_iter().map(|e| parse_value(e, depth + 1)).collect::<Step<_>>()?));
    }
    if t.len() >= 2 && t.starts_with('{') && t.ends_with('}') {
        let mut table = Table::new();
        for element in split_elements(&t[1..t.len() - 1])? {
            let eq = split_eq(element).ok_or("expected `key = value` in inline table")?;
            let mut path = parse_key_path(&element[..eq])?;
            let value = parse_value(&element[eq + 1..], depth + path.len())?;
            let key = path.pop().unwrap_or_default();
            insert_at(&mut table, &path, key, value)?;
        }
        return Ok(Node::Table(table));
    }
    let number: String = t.chars().filter(|&c| c != '_').collect();
    if number.contains(['.', 'e', 'E']) {
        if !is_decimal_float_text(&number) {
            return Err(format!("invalid float {}", quoted(t)));
        }
        if !finite_float_text(&number) {
            return Err("non-finite floats are not supported".into());
        }
        return Ok(Node::Leaf(TomlValue::Float(number)));
    }
    match read_integer(&number) {
        Some(n) => Ok(Node::Leaf(TomlValue::Integer(n))),
        None => Err(format!("unsupported value {}", quoted(t))),
    }
}

/// The reader between lines: the root table and the current section.
#[derive(Default)]
struct TomlReader {
    root: Table,
    section: Vec<String>,
    array_section: bool,
}

impl TomlReader {
    fn line(&mut self, raw: &str) -> Step<()> {
        let s = trim(strip_comment(raw));
        if s.is_empty() {
            return Ok(());
        }
        if let Some(inner) = s.strip_prefix("[[") {
            let Some(inner) = inner.strip_suffix("]]").filter(|_| s.len() >= 4) else {
                return Err("unsupported or malformed table header".into());
            };
            let path = parse_key_path(inner)?;
            if path.len() + 1 > JSON_MAX_DEPTH as usize {
                return Err(TOO_DEEP.into());
            }
            append_array_table(&mut self.root, &path)?;
            (self.section, self.array_section) = (path, true);
            return Ok(());
        }
        if let Some(inner) = s.strip_prefix('[') {
            let Some(inner) = inner.strip_suffix(']') else {
                return Err("unsupported or malformed table header".into());
            };
            let path = parse_key_path(inner)?;
            if path.len() > JSON_MAX_DEPTH as usize {
                return Err(TOO_DEEP.into());
            }
            walk_tables(&mut self.root, &path)?;
            (self.section, self.array_section) = (path, false);
            return Ok(());
        }
        let eq = split_eq(s).ok_or("expected `key = value`")?;
        let mut prefix = parse_key_path(&s[..eq])?;
        let depth = self.section.len() + usize::from(self.array_section) + prefix.len();
        let value = parse_value(&s[eq + 1..], depth)?;
        let key = prefix.pop().unwrap_or_default();
        if self.array_section {
            return insert_in_array_table(&mut self.root, &self.section, &prefix, key, value);
        }
        let path: Vec<String> = self.section.iter().chain(&prefix).cloned().collect();
        insert_at(&mut self.root, &path, key, value)
    }
}

/// The root table, or the first error as "TOML.parse: line {n}: {message}".
pub fn toml_parse_text(text: &str) -> Result<TomlValue, String> {
    let mut reader = TomlReader::default();
    let mut lines = text.split('\n').peekable();
    let mut line_no = 0usize;
    while let Some(mut line) = lines.next() {
        line_no += 1;
        if lines.peek().is_some() {
            line = line.strip_suffix('\r').unwrap_or(line);
        }
        if let Err(e) = reader.line(line) {
            return Err(format!("TOML.parse: line {line_no}: {e}"));
        }
    }
    Ok(Node::Table(reader.root).finish())
}

fn push_toml_key(out: &mut String, key: &str) {
    if !key.is_empty() && is_bare_key(key) {
        out.push_str(key);
    } else {
        push_quoted(out, key, false);
    }
}

/// The document writer that refuses what would not read back, naming the
/// place by a `$` path.
struct TomlWriter {
    out: String,
    path: String,
}

impl TomlWriter {
    fn enter(&mut self, key: &str) -> usize {
        let mark = self.path.len();
        self.path.push('.');
        self.path.push_str(key);
        mark
    }

    fn inline_value(&mut self, v: &TomlValue) -> Step<()> {
        match v {
            TomlValue::Float(text) if !text.contains(['.', 'e', 'E']) => {
                return Err(format!("TOML.stringify: {}: float `{text}` cannot be written as a TOML float", self.path));
            }
            TomlValue::Array(items) => {
                self.out.push('[');
                for (i, item) in items.iter().enumerate() {
                    if i > 0 {
                        self.out.push_str(", ");
                    }
                    let mark = self.path.len();
                    self.path.push_str(&format!("[{i}]"));
                    self.inline_value(item)?;
                    self.path.truncate(mark);
                }
                self.out.push(']');
            }
            TomlValue::Table(entries) => {
                self.out.push('{');
                for (i, (k, item)) in entries.iter().enumerate() {
                    if i > 0 {
                        self.out.push_str(", ");
                    }
                    push_toml_key(&mut self.out, k);
                    self.out.push_str(" = ");
                    let mark = self.enter(k);
                    self.inline_value(item)?;
                    self.path.truncate(mark);
                }
                self.out.push('}');
            }
            scalar => write_toml_inline(&mut self.out, scalar),
        }
        Ok(())
    }

    fn table<'a>(&mut self, entries: &'a [(String, TomlValue)], prefix: &mut Vec<&'a str>) -> Step<()> {
        for (k, v) in entries.iter().filter(|(_, v)| !matches!(v, TomlValue::Table(_))) {
            push_toml_key(&mut self.out, k);
            self.out.push_str(" = ");
            let mark = self.enter(k);
            self.inline_value(v)?;
            self.path.truncate(mark);
            self.out.push('\n');
        }
        for (k, v) in entries {
            let TomlValue::Table(sub) = v else { continue };
            if !self.out.is_empty() && !self.out.ends_with("\n\n") {
                self.out.push('\n');
            }
            prefix.push(k);
            self.out.push('[');
            for (i, p) in prefix.iter().enumerate() {
                if i > 0 {
                    self.out.push('.');
                }
                push_toml_key(&mut self.out, p);
            }
            self.out.push_str("]\n");
            let mark = self.enter(k);
            self.table(sub, prefix)?;
            self.path.truncate(mark);
            prefix.pop();
        }
        Ok(())
    }
}

/// The document form of a tree that reads back as the same tree: plain
/// entries as `key = value` lines, then each sub-table under its header.
pub fn toml_stringify(value: &TomlValue) -> Result<String, String> {
    let TomlValue::Table(entries) = value else {
        return Err("TOML.stringify: $: a TOML document must be a table".into());
    };
    let mut writer = TomlWriter { out: String::new(), path: "$".into() };
    writer.table(entries, &mut Vec::new())?;
    Ok(writer.out)
}

/// The JSON tree of a TOML tree: integers by their decimal text, float
/// texts in RFC 8259 number form.
pub fn toml_to_json_value(value: &TomlValue) -> JsonValue {
    match value {
        TomlValue::Bool(b) => JsonValue::Bool(*b),
        TomlValue::String(s) => JsonValue::String(s.as_str().into()),
        TomlValue::Integer(n) => JsonValue::Number(n.to_string().into()),
        TomlValue::Float(text) => JsonValue::Number(json_number_form(text).into()),
        TomlValue::Array(items) => JsonValue::Array(items.iter().map(toml_to_json_value).collect()),
        TomlValue::Table(entries) => {
            JsonValue::Object(entries.iter().map(|(k, v)| (k.clone(), toml_to_json_value(v))).collect())
        }
    }
}

/// The TOML tree of a JSON tree: integral numbers written without a point or
/// exponent become integers, other finite numbers floats; `null` has no form.
pub fn json_to_toml_value(value: &JsonValue) -> Result<TomlValue, String> {
    Ok(match value {
        JsonValue::Null => return Err("TOML.fromJson: TOML has no null value".into()),
        JsonValue::Bool(b) => TomlValue::Bool(*b),
        JsonValue::String(s) => TomlValue::String(s.to_string()),
        JsonValue::Number(lexeme) => match json_exact_int(lexeme) {
            Some(n) if !lexeme.contains(['.', 'e', 'E']) => TomlValue::Integer(n),
            _ if !is_decimal_float_text(lexeme) => {
                return Err("TOML.fromJson: number is not representable as a TOML float".into());
            }
            _ if !finite_float_text(lexeme) => {
                return Err("TOML.fromJson: number is not representable as a finite TOML float".into());
            }
            _ => TomlValue::Float(lexeme.to_string()),
        },
        JsonValue::Array(items) => TomlValue::Array(items.iter().map(json_to_toml_value).collect::<Result<_, _>>()?),
        JsonValue::Object(members) => TomlValue::Table(
            members.iter().map(|(k, v)| Ok((k.clone(), json_to_toml_value(v)?))).collect::<Result<_, String>>()?,
        ),
    })
}

#[cold]
fn toml_kind_fault(name: &str, wanted: &str, found: &Value, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, format!("`TOML.{name}` takes `{wanted}`, found `{}`", found.kind()), span)
}

fn toml_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a TomlValue, RtError> {
    match v {
        Value::Toml(t) => Ok(t),
        other => Err(toml_kind_fault(name, "TOMLValue", other, span)),
    }
}

fn toml_or_err(r: Result<TomlValue, String>) -> Value {
    match r {
        Ok(t) => Value::ok(Value::Toml(Rc::new(t))),
        Err(e) => Value::err(Value::string(e)),
    }
}

pub fn builtin_toml_parse(text: Value, span: Span) -> Result<Value, RtError> {
    match &text {
        Value::Str(s) => Ok(toml_or_err(toml_parse_text(s))),
        other => Err(toml_kind_fault("parse", "text: string", other, span)),
    }
}

pub fn builtin_toml_stringify(value: Value, span: Span) -> Result<Value, RtError> {
    Ok(match toml_stringify(toml_arg(&value, "stringify", span)?) {
        Ok(text) => Value::ok(Value::string(text)),
        Err(e) => Value::err(Value::string(e)),
    })
}

pub fn builtin_toml_to_json(value: Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::Json(Rc::new(toml_to_json_value(toml_arg(&value, "toJson", span)?))))
}

pub fn builtin_toml_from_json(value: Value, span: Span) -> Result<Value, RtError> {
    match &value {
        Value::Json(j) => Ok(toml_or_err(json_to_toml_value(j))),
        other => Err(toml_kind_fault("fromJson", "JSONValue", other, span)),
    }
}
