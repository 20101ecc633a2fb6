// CSV text in one fixed dialect, and its natives: comma delimiter,
// double-quote quoting with doubled quotes inside, LF, CRLF or a lone CR as
// line ends on input and LF between rows on output. The reader goes byte by
// byte: every character it acts on is ASCII, and UTF-8 never uses ASCII
// bytes inside a longer scalar, so every slice it cuts is on a character
// boundary.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

/// The rows of a text (rows may differ in length), or the first fault. The
/// empty text has no rows, and one final line end adds no empty row.
pub fn csv_parse_text(text: &str) -> Result<Vec<Vec<String>>, String> {
    csv_scan(text, |field| field)
}

/// The reader, handing each finished field to `made`; a row reserves the
/// length of the row before it, as tables mostly keep their width.
fn csv_scan<F>(text: &str, mut made: impl FnMut(String) -> F) -> Result<Vec<Vec<F>>, String> {
    let mut rows = Vec::new();
    if text.is_empty() {
        return Ok(rows);
    }
    let b = text.as_bytes();
    let n = b.len();
    let mut row: Vec<F> = Vec::new();
    let mut field = String::new();
    let (mut in_quotes, mut after_quote, mut just_ended_row) = (false, false, false);
    let mut i = 0;
    while i < n {
        let c = b[i];
        if in_quotes {
            just_ended_row = false;
            match text[i..].find('"').map(|at| i + at) {
                None => {
                    field.push_str(&text[i..]);
                    i = n;
                }
                Some(close) if close + 1 < n && b[close + 1] == b'"' => {
                    field.push_str(&text[i..=close]);
                    i = close + 2;
                }
                Some(close) => {
                    field.push_str(&text[i..close]);
                    in_quotes = false;
                    after_quote = true;
                    i = close + 1;
                }
            }
            continue;
        }
        if c == b'\n' || c == b'\r' {
            row.push(made(std::mem::take(&mut field)));
            let width = row.len();
            rows.push(std::mem::replace(&mut row, Vec::with_capacity(width)));
            after_quote = false;
            just_ended_row = true;
            i += if c == b'\r' && i + 1 < n && b[i + 1] == b'\n' { 2 } else { 1 };
            continue;
        }
        just_ended_row = false;
        i += 1;
        if c == b'"' {
            if !field.is_empty() || after_quote {
                return Err("CSV.parse: unexpected quote in unquoted field".into());
            }
            in_quotes = true;
        } else if c == b',' {
            row.push(made(std::mem::take(&mut field)));
            after_quote = false;
        } else if after_quote {
            if c != b' ' && c != b'\t' {
                return Err("CSV.parse: quoted field must end before the delimiter".into());
            }
            field.push(c as char);
        } else {
            // The run of ordinary bytes up to the next special one.
            let mut j = i;
            while j < n && !matches!(b[j], b',' | b'"' | b'\n' | b'\r') {
                j += 1;
            }
            field.push_str(&text[i - 1..j]);
            i = j;
        }
    }
    if in_quotes {
        return Err("CSV.parse: unterminated quoted field".into());
    }
    if !(just_ended_row && field.is_empty() && row.is_empty()) {
        row.push(made(field));
        rows.push(row);
    }
    Ok(rows)
}

/// Appends one field, in quotes (inner quotes doubled) exactly when it holds
/// a comma, a quote, a LF or a CR.
pub fn csv_append_field(out: &mut String, field: &str) {
    if !field.contains([',', '"', '\n', '\r']) {
        out.push_str(field);
        return;
    }
    out.push('"');
    out.push_str(&field.replace('"', "\"\""));
    out.push('"');
}

fn append_row(out: &mut String, fields: &[&str]) {
    for (i, f) in fields.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        csv_append_field(out, f);
    }
}

fn guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

/// The texts of an `Array` of strings; anything else stops naming the
/// argument's kind, or the first element that is not a string.
fn array_of_strings_arg(v: &Value, name: &str, span: Span) -> Result<Vec<Text>, RtError> {
    let refuse = |found: &Value| guard(format!("`CSV.{name}` takes `Array<string>`, found `{}`", found.kind()), span);
    let Value::Array(items) = v else { return Err(refuse(v)) };
    items
        .borrow()
        .iter()
        .map(|x| match x {
            Value::Str(t) => Ok(t.clone()),
            other => Err(refuse(other)),
        })
        .collect()
}

fn texts(row: &[Text]) -> Vec<&str> {
    row.iter().map(|t| t.as_str()).collect()
}

pub fn builtin_csv_parse(text: Value, span: Span) -> Result<Value, RtError> {
    let t = stdlib_string_arg(&text, "CSV", "parse", "text", span)?;
    // Fields become string values as they are read: no table of texts is
    // built and copied first.
    Ok(match csv_scan(t, Value::string) {
        Ok(rows) => Value::ok(Value::array(rows.into_iter().map(Value::array).collect())),
        Err(message) => Value::err(Value::string(message)),
    })
}

/// The first row names the columns; a shorter row gets empty fields, a
/// longer one is an error. A repeated name keeps its first position and its
/// last value.
pub fn builtin_csv_parse_with_header(text: Value, span: Span) -> Result<Value, RtError> {
    let t = stdlib_string_arg(&text, "CSV", "parseWithHeader", "text", span)?;
    let rows = match csv_parse_text(t) {
        Ok(rows) => rows,
        Err(message) => return Ok(Value::err(Value::string(message))),
    };
    let Some((header, body)) = rows.split_first() else { return Ok(Value::ok(Value::array(Vec::new()))) };
    let keys: Vec<Key> = header.iter().map(|name| Key::Str(Rc::new(name.clone()))).collect();
    let mut maps = Vec::with_capacity(body.len());
    for row in body {
        if row.len() > keys.len() {
            return Ok(Value::err(Value::str("CSV.parseWithHeader: row has more fields than the header")));
        }
        let mut map = OrderedMap::new();
        for (i, key) in keys.iter().enumerate() {
            map.insert(key.clone(), Value::str(row.get(i).map_or("", String::as_str)));
        }
        maps.push(Value::map(map));
    }
    Ok(Value::ok(Value::array(maps)))
}

pub fn builtin_csv_stringify(rows: Value, span: Span) -> Result<Value, RtError> {
    const NAME: &str = "stringify";
    let Value::Array(items) = &rows else {
        return Err(guard(format!("`CSV.{NAME}` takes `Array<Array<string>>`, found `{}`", rows.kind()), span));
    };
    let mut out = String::new();
    for (r, row) in items.borrow().iter().enumerate() {
        let fields = array_of_strings_arg(row, NAME, span)?;
        if r > 0 {
            out.push('\n');
        }
        append_row(&mut out, &texts(&fields));
    }
    Ok(Value::string(out))
}

/// `columns` is checked before `rows`; a column a row lacks is empty.
pub fn builtin_csv_stringify_with_header(rows: Value, columns: Value, span: Span) -> Result<Value, RtError> {
    const ROWS_KIND: &str = "`CSV.stringifyWithHeader` takes `Array<Map<string,string>>`";
    let names = array_of_strings_arg(&columns, "stringifyWithHeader", span)?;
    let Value::Array(items) = &rows else { return Err(guard(format!("{ROWS_KIND}, found `{}`", rows.kind()), span)) };
    let keys: Vec<Key> = names.iter().map(|n| Key::Str(n.clone())).collect();
    let mut out = String::new();
    append_row(&mut out, &texts(&names));
    for row in items.borrow().iter() {
        let Value::Map(m) = row else { return Err(guard(ROWS_KIND.to_owned(), span)) };
        let m = m.borrow();
        let mut fields = Vec::with_capacity(keys.len());
        for key in &keys {
            match m.find(key) {
                None => fields.push(String::new()),
                Some(Value::Str(t)) => fields.push(t.as_str().to_owned()),
                Some(other) => {
                    return Err(guard(
                        format!("`CSV.stringifyWithHeader` map values must be string, found `{}`", other.kind()),
                        span,
                    ));
                }
            }
        }
        out.push('\n');
        append_row(&mut out, &fields.iter().map(String::as_str).collect::<Vec<_>>());
    }
    Ok(Value::string(out))
}
