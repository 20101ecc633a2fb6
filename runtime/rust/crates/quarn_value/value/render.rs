// Rendering: the one text form of every value (what `print`, interpolation,
// `join` and the assertion messages show), the float rule with its pinned
// vectors, and tagged-template values. A render walk carries the structural
// budget, so a cyclic value renders a bounded prefix and one "...".
use super::*;
use std::any::Any;
use std::fmt::Write as _;
use std::rc::Rc;

/// The text of a value, with a fresh budget.
pub fn render(value: &Value) -> String {
    let mut out = String::new();
    let mut fuel = STRUCT_FUEL;
    render_into(value, &mut out, &mut fuel, 0);
    out
}

fn render_seq<'a>(
    items: impl Iterator<Item = &'a Value>,
    sep: &str,
    out: &mut String,
    fuel: &mut u32,
    depth: u32,
) -> bool {
    for (i, v) in items.enumerate() {
        if i > 0 {
            out.push_str(sep);
        }
        if !render_into(v, out, fuel, depth + 1) {
            return false;
        }
    }
    true
}

fn render_fields<'a>(
    fields: impl Iterator<Item = (&'a str, &'a Value)>,
    out: &mut String,
    fuel: &mut u32,
    depth: u32,
) -> bool {
    for (i, (name, v)) in fields.enumerate() {
        if i > 0 {
            out.push_str(", ");
        }
        out.push_str(name);
        out.push_str(": ");
        if !render_into(v, out, fuel, depth + 1) {
            return false;
        }
    }
    true
}

/// Map entries (`key: value`) or set elements, keys thawed one at a time.
fn render_keyed<'a>(
    items: impl Iterator<Item = (&'a Key, Option<&'a Value>)>,
    out: &mut String,
    fuel: &mut u32,
    depth: u32,
) -> bool {
    for (i, (key, value)) in items.enumerate() {
        if i > 0 {
            out.push_str(", ");
        }
        if !render_into(&key_to_value(key), out, fuel, depth + 1) {
            return false;
        }
        if let Some(v) = value {
            out.push_str(": ");
            if !render_into(v, out, fuel, depth + 1) {
                return false;
            }
        }
    }
    true
}

/// Appends the value's text; false (after one "...") when the budget ran out,
/// and then nothing more is appended by any enclosing form.
pub fn render_into(value: &Value, out: &mut String, fuel: &mut u32, depth: u32) -> bool {
    if !spend(fuel, depth) {
        out.push_str("...");
        return false;
    }
    match value {
        Value::Int(n) => {
            let _ = write!(out, "{n}");
        }
        Value::Float(x) => append_float(out, *x),
        Value::Str(s) => out.push_str(s),
        Value::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        Value::Unit => out.push_str("()"),
        Value::Null => out.push_str("null"),
        Value::None => out.push_str("None"),
        Value::Some(b) | Value::Ok(b) | Value::Err(b) => {
            out.push_str(match value {
                Value::Some(_) => "Some(",
                Value::Ok(_) => "Ok(",
                _ => "Err(",
            });
            if !render_into(b, out, fuel, depth + 1) {
                return false;
            }
            out.push(')');
        }
        Value::Array(a) => {
            out.push('[');
            if !render_seq(a.borrow().iter(), ", ", out, fuel, depth) {
                return false;
            }
            out.push(']');
        }
        Value::Record(r) => {
            out.push_str("{ ");
            if !render_fields(r.fields.iter().map(|(n, v)| (n.as_str(), v)), out, fuel, depth) {
                return false;
            }
            out.push_str(" }");
        }
        Value::Map(m) => {
            out.push_str("Map{");
            let entries = m.borrow();
            if !render_keyed(entries.entries().map(|e| (&e.key, Some(&e.value))), out, fuel, depth) {
                return false;
            }
            out.push('}');
        }
        Value::Set(s) => {
            out.push_str("Set{");
            let entries = s.borrow();
            if !render_keyed(entries.entries().map(|e| (&e.key, None)), out, fuel, depth) {
                return false;
            }
            out.push('}');
        }
        Value::Resource(_) => out.push_str("<file>"),
        Value::Composed(_) | Value::Builtin { .. } => out.push_str("<function>"),
        Value::Closure(c) => match c.name() {
            Some(name) => {
                let _ = write!(out, "<function {name}>");
            }
            None => out.push_str("<function>"),
        },
        Value::Template(t) => t.render_into(out),
        Value::Namespace(name) => {
            let _ = write!(out, "<namespace {name}>");
        }
        Value::Range(r) => {
            let _ = write!(out, "{}{}{}", r.lo, if r.inclusive { ".." } else { "..<" }, r.hi);
            if r.step != 1 {
                let _ = write!(out, " by {}", r.step);
            }
        }
        Value::Json(j) => write_json_node(out, j),
        Value::Enum { enum_id, variant, payloads, .. } => {
            let _ = write!(out, "{enum_id}.{variant}");
            if !payloads.is_empty() {
                out.push('(');
                if !render_seq(payloads.iter(), ", ", out, fuel, depth) {
                    return false;
                }
                out.push(')');
            }
        }
        Value::NominalRecord { record_id, fields, .. } => {
            out.push_str(record_id);
            if fields.is_empty() {
                out.push_str(" {}");
            } else {
                out.push_str(" { ");
                if !render_fields(fields.iter().map(|(n, v)| (&**n, v)), out, fuel, depth) {
                    return false;
                }
                out.push_str(" }");
            }
        }
        Value::Newtype { newtype_id, inner, .. } => {
            out.push_str(newtype_id);
            out.push('(');
            if !render_into(inner, out, fuel, depth + 1) {
                return false;
            }
            out.push(')');
        }
        Value::Bytes(b) => {
            out.push_str("Bytes(");
            bytes_to_hex_into(b, out);
            out.push(')');
        }
        Value::ByteBuffer(b) => {
            let _ = write!(out, "ByteBuffer(length: {})", b.borrow().len());
        }
        Value::Path(p) => {
            let _ = write!(out, "Path({p})");
        }
        Value::Regex(r) => {
            let _ = write!(out, "Regex({})", r.pattern);
        }
        Value::RegexMatch(m) => {
            let _ = write!(out, "Match {{ start: {}, end: {}, text: {}, groups: ", m.start(), m.end(), m.text());
            let groups = Value::array(m.groups().map(|g| g.map_or(Value::None, |t| Value::some(Value::str(t)))).collect());
            if !render_into(&groups, out, fuel, depth + 1) {
                return false;
            }
            out.push_str(", named: ");
            let mut named = OrderedMap::new();
            for (name, text) in m.named() {
                named.insert(Key::Str(Rc::new(name.to_owned())), Value::str(text));
            }
            if !render_into(&Value::map(named), out, fuel, depth + 1) {
                return false;
            }
            out.push_str(" }");
        }
        Value::Toml(t) => {
            out.push_str("TOML(");
            write_toml_inline(out, t);
            out.push(')');
        }
        Value::Url(u) => {
            let _ = write!(out, "URL({})", u.canonical);
        }
        Value::Date(days) => {
            out.push_str("Date(");
            append_date_iso(out, *days);
            out.push(')');
        }
        Value::BigInt(n) => {
            out.push_str("BigInt(");
            append_bigint_decimal(out, n);
            out.push(')');
        }
        Value::Decimal(d) => {
            out.push_str("Decimal(");
            append_decimal_text(out, d);
            out.push(')');
        }
    }
    true
}

/// The float rule: integral values below 1e15 in magnitude keep ".0" (and the
/// sign of negative zero); every other finite value is the shortest
/// round-trip digit string in positional notation.
pub fn render_float(x: f64) -> String {
    let mut out = String::with_capacity(24);
    append_float(&mut out, x);
    out
}

/// `render_float` appended to a text being built.
pub fn append_float(out: &mut String, x: f64) {
    if x.is_nan() {
        out.push_str("NaN");
    } else if x.is_infinite() {
        out.push_str(if x < 0.0 { "-inf" } else { "inf" });
    } else if x.fract() == 0.0 && x.abs() < 1e15 {
        // Exact: every integral double below 1e15 fits an i64. Written by
        // hand, as this is the common case of printed floats.
        let mut m = (x as i64).unsigned_abs();
        // Digits written backwards before the closing ".0".
        let mut text = [b'0'; 24];
        text[22] = b'.';
        let mut i = 22;
        loop {
            i -= 1;
            text[i] = b'0' + (m % 10) as u8;
            m /= 10;
            if m == 0 {
                break;
            }
        }
        if x.is_sign_negative() {
            i -= 1;
            text[i] = b'-';
        }
        out.push_str(std::str::from_utf8(&text[i..]).unwrap_or_default());
    } else {
        if x.is_sign_negative() {
            out.push('-');
        }
        let (digits, point) = shortest_digits(x.abs());
        let n = digits.len() as i64;
        if point <= 0 {
            out.push_str("0.");
            out.extend(std::iter::repeat_n('0', (-point) as usize));
            out.push_str(&digits);
        } else if point >= n {
            out.push_str(&digits);
            out.extend(std::iter::repeat_n('0', (point - n) as usize));
        } else {
            out.push_str(&digits[..point as usize]);
            out.push('.');
            out.push_str(&digits[point as usize..]);
        }
    }
}

/// The shortest digits that read back to `x` (positive and finite) and the
/// count of integer digits (value = 0.digits × 10^point). When two digit
/// strings of that length read back and the exact value lies halfway
/// between them, the one ending in an even digit is taken.
fn shortest_digits(x: f64) -> (String, i64) {
    let split = |sci: &str| -> (String, i64) {
        let (mantissa, exp) = sci.split_once('e').unwrap_or((sci, "0"));
        (mantissa.replace('.', ""), exp.parse::<i64>().unwrap_or(0) + 1)
    };
    let (digits, point) = split(&format!("{x:e}"));
    let n = digits.len();
    // One digit more, rounded: no 5 there, no tie (the common case).
    let (probe, probe_point) = split(&format!("{x:.n$e}"));
    if probe_point != point || probe.as_bytes().get(n) != Some(&b'5') {
        return (digits, point);
    }
    // The exact expansion: a double has at most 767 significant digits.
    let (exact, exact_point) = split(&format!("{x:.800e}"));
    let halfway = exact_point == point
        && exact.as_bytes().get(n) == Some(&b'5')
        && exact.as_bytes()[n + 1..].iter().all(|&d| d == b'0');
    if !halfway {
        return (digits, point);
    }
    let below = exact[..n].to_string();
    let above = {
        let mut d = below.clone().into_bytes();
        let mut i = n;
        while i > 0 && d[i - 1] == b'9' {
            d[i - 1] = b'0';
            i -= 1;
        }
        if i == 0 {
            return (digits, point);
        }
        d[i - 1] += 1;
        String::from_utf8(d).unwrap_or_default()
    };
    let reads_back = |d: &str| format!("0.{d}e{point}").parse::<f64>() == Ok(x);
    let even = |d: &str| d.as_bytes()[n - 1] % 2 == 0;
    match [below, above].into_iter().find(|d| even(d) && reads_back(d)) {
        Some(d) => (d.trim_end_matches('0').to_string(), point),
        None => (digits, point),
    }
}

/// One pinned float-rendering vector.
#[derive(Clone, Copy, Debug)]
pub struct FloatRenderGolden {
    pub name: &'static str,
    pub bits: u64,
    pub render: &'static str,
}

const MAX_FINITE_TEXT: &str = concat!(
    "17976931348623157",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
);
const MIN_NORMAL_TEXT: &str = concat!(
    "0.",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000",
    "22250738585072014"
);
const MIN_SUBNORMAL_TEXT: &str = concat!(
    "0.",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
    "00000000000000000000000",
    "5"
);

/// The rendering contract: `render_float` of each row's bits is its text.
pub const FLOAT_RENDER_GOLDENS: [FloatRenderGolden; 25] = [
    FloatRenderGolden { name: "positive_zero", bits: 0x0000_0000_0000_0000, render: "0.0" },
    FloatRenderGolden { name: "negative_zero", bits: 0x8000_0000_0000_0000, render: "-0.0" },
    FloatRenderGolden { name: "one", bits: 0x3ff0_0000_0000_0000, render: "1.0" },
    FloatRenderGolden { name: "negative_one", bits: 0xbff0_0000_0000_0000, render: "-1.0" },
    FloatRenderGolden { name: "two", bits: 0x4000_0000_0000_0000, render: "2.0" },
    FloatRenderGolden { name: "below_integral_boundary", bits: 0x430c_6bf5_2633_fff8, render: "999999999999999.0" },
    FloatRenderGolden { name: "at_integral_boundary", bits: 0x430c_6bf5_2634_0000, render: "1000000000000000" },
    FloatRenderGolden { name: "above_integral_boundary", bits: 0x430c_6bf5_2634_0008, render: "1000000000000001" },
    FloatRenderGolden { name: "negative_integral_boundary", bits: 0xc30c_6bf5_2634_0000, render: "-1000000000000000" },
    FloatRenderGolden { name: "large_integral_positional", bits: 0x4341_c379_37e0_8000, render: "10000000000000000" },
    FloatRenderGolden { name: "two_pow_53", bits: 0x4340_0000_0000_0000, render: "9007199254740992" },
    FloatRenderGolden { name: "tiny_decimal", bits: 0x3ee4_f8b5_88e3_68f1, render: "0.00001" },
    FloatRenderGolden { name: "small_decimal", bits: 0x3f50_624d_d2f1_a9fc, render: "0.001" },
    FloatRenderGolden { name: "round_trip_tenth", bits: 0x3fb9_9999_9999_999a, render: "0.1" },
    FloatRenderGolden { name: "binary_sum", bits: 0x3fd3_3333_3333_3334, render: "0.30000000000000004" },
    FloatRenderGolden { name: "half", bits: 0x3fe0_0000_0000_0000, render: "0.5" },
    FloatRenderGolden { name: "max_finite", bits: 0x7fef_ffff_ffff_ffff, render: MAX_FINITE_TEXT },
    FloatRenderGolden { name: "min_positive_normal", bits: 0x0010_0000_0000_0000, render: MIN_NORMAL_TEXT },
    FloatRenderGolden { name: "min_positive_subnormal", bits: 0x0000_0000_0000_0001, render: MIN_SUBNORMAL_TEXT },
    FloatRenderGolden { name: "positive_infinity", bits: 0x7ff0_0000_0000_0000, render: "inf" },
    FloatRenderGolden { name: "negative_infinity", bits: 0xfff0_0000_0000_0000, render: "-inf" },
    FloatRenderGolden { name: "quiet_nan", bits: 0x7ff8_0000_0000_0000, render: "NaN" },
    FloatRenderGolden { name: "quiet_nan_payload", bits: 0x7ff8_0000_0000_0001, render: "NaN" },
    FloatRenderGolden { name: "negative_quiet_nan", bits: 0xfff8_0000_0000_0000, render: "NaN" },
    FloatRenderGolden { name: "signaling_nan_roundtrip", bits: 0x7ff0_0000_0000_0001, render: "NaN" },
];

/// Two lowercase hex digits a byte, high nibble first.
pub fn bytes_to_hex_into(bytes: &[u8], out: &mut String) {
    const HEX: &[u8; 16] = b"0123456789abcdef";
    out.reserve(bytes.len() * 2);
    for b in bytes {
        out.push(HEX[usize::from(b >> 4)] as char);
        out.push(HEX[usize::from(b & 15)] as char);
    }
}

/// The ISO date `YYYY-MM-DD` of a day count since 1970-01-01.
pub fn append_date_iso(out: &mut String, days: i64) {
    let (year, month, day) = civil_from_days(days);
    let _ = write!(out, "{year:04}-{month:02}-{day:02}");
}

/// A quoted string with `"`, `\`, LF, CR and tab escaped; JSON also escapes
/// every other control character as `\u00XX`, TOML keeps them.
pub(crate) fn push_quoted(out: &mut String, s: &str, json: bool) {
    out.push('"');
    // Runs that need no escape are copied whole; every escaped character is
    // ASCII, so each cut falls between scalars.
    let mut start = 0;
    for (i, &c) in s.as_bytes().iter().enumerate() {
        let escape = match c {
            b'"' => "\\\"",
            b'\\' => "\\\\",
            b'\n' => "\\n",
            b'\r' => "\\r",
            b'\t' => "\\t",
            c if json && c < 0x20 => "",
            _ => continue,
        };
        out.push_str(&s[start..i]);
        if escape.is_empty() {
            let _ = write!(out, "\\u{c:04x}");
        } else {
            out.push_str(escape);
        }
        start = i + 1;
    }
    out.push_str(&s[start..]);
    out.push('"');
}

/// Compact canonical JSON: members in the tree's key order, numbers as their lexemes. The
/// tree's depth is bounded by whoever built it (JSON nests at most 128
/// levels).
pub fn write_json_node(out: &mut String, j: &JsonValue) {
    match j {
        JsonValue::Null => out.push_str("null"),
        JsonValue::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        JsonValue::Number(text) => out.push_str(text),
        JsonValue::String(s) => push_quoted(out, s, true),
        JsonValue::Array(items) => {
            out.push('[');
            for (i, item) in items.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                write_json_node(out, item);
            }
            out.push(']');
        }
        JsonValue::Object(members) => {
            out.push('{');
            for (i, (k, v)) in members.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                push_quoted(out, k, true);
                out.push(':');
                write_json_node(out, v);
            }
            out.push('}');
        }
    }
}

/// The inline TOML text of a tree.
pub fn write_toml_inline(out: &mut String, t: &TomlValue) {
    match t {
        TomlValue::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        TomlValue::String(s) => push_quoted(out, s, false),
        TomlValue::Integer(n) => {
            let _ = write!(out, "{n}");
        }
        TomlValue::Float(text) => out.push_str(text),
        TomlValue::Array(items) => {
            out.push('[');
            for (i, item) in items.iter().enumerate() {
                if i > 0 {
                    out.push_str(", ");
                }
                write_toml_inline(out, item);
            }
            out.push(']');
        }
        TomlValue::Table(entries) => {
            out.push('{');
            for (i, (k, v)) in entries.iter().enumerate() {
                if i > 0 {
                    out.push_str(", ");
                }
                let bare = !k.is_empty() && k.bytes().all(|c| c.is_ascii_alphanumeric() || c == b'_' || c == b'-');
                if bare {
                    out.push_str(k);
                } else {
                    push_quoted(out, k, false);
                }
                out.push_str(" = ");
                write_toml_inline(out, v);
            }
            out.push('}');
        }
    }
}

/// The payload of a tagged-template value.
#[derive(Debug)]
pub struct TemplateData {
    pub tag: String,
    pub parts: Vec<String>,
    pub values: Vec<Value>,
    /// The assembled text of a `p` template; empty for every other tag.
    pub normalized: String,
}

impl QrnTemplate for TemplateData {
    fn debug_description(&self) -> String {
        format!("{self:?}")
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn render_into(&self, out: &mut String) {
        if self.tag == "p" {
            out.push_str(&self.normalized);
        } else {
            let _ = write!(
                out,
                "<{} template, {} part(s), {} interpolation(s)>",
                self.tag,
                self.parts.len(),
                self.values.len()
            );
        }
    }
}

/// A tagged template: a `p` template assembles its parts and rendered values
/// with every backslash turned into a slash; other tags keep their values
/// unshown.
pub fn make_template(tag: String, parts: Vec<String>, values: Vec<Value>) -> Value {
    let mut normalized = String::new();
    if tag == "p" {
        for (i, part) in parts.iter().enumerate() {
            normalized.push_str(part);
            if let Some(v) = values.get(i) {
                normalized.push_str(&render(v));
            }
        }
        normalized = normalized.replace('\\', "/");
    }
    let data: Box<dyn QrnTemplate> = Box::new(TemplateData { tag, parts, values, normalized });
    Value::Template(Rc::new(data))
}
