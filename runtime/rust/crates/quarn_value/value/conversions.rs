// The collection constructors, the conversion builtins, escape decoding and
// the two host effects every program may use, `print` and `input`. Parsing
// never faults: text that is not a number in range is `None`; only an
// argument of the wrong kind stops the run.
use super::*;
use crate::{RtError, Span, codes, fault};

#[cold]
fn type_guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

/// `Set.of` and set literals: insertion order, duplicates collapsing.
pub fn builtin_set_of(items: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let mut set = OrderedSet::new();
    for item in &items {
        set.add_value(item).map_err(|e| cmp_guard(e, span))?;
    }
    Ok(Value::set(set))
}

pub fn builtin_map_new() -> Value {
    Value::map(OrderedMap::new())
}

/// `Map.ofEntries`: an array of `{ key, value }` records; later duplicates win.
pub fn builtin_map_of_entries(entries: Value, span: Span) -> Result<Value, RtError> {
    let Value::Array(items) = &entries else {
        return Err(type_guard(
            format!("`Map.ofEntries` takes an `Array` of `{{ key, value }}` records, found `{}`", entries.kind()),
            span,
        ));
    };
    // Inserting runs no user code, so a snapshot is the array throughout.
    let items = items.snapshot();
    let mut map = OrderedMap::new();
    for entry in &items {
        let Value::Record(r) = entry else {
            return Err(type_guard(
                format!("`Map.ofEntries` entries must be records `{{ key, value }}`, found `{}`", entry.kind()),
                span,
            ));
        };
        let (Some(key), Some(value)) = (r.find("key"), r.find("value")) else {
            return Err(type_guard("`Map.ofEntries` entries must have `key` and `value` fields".into(), span));
        };
        if r.len() != 2 {
            return Err(type_guard("`Map.ofEntries` entries must have exactly `key` and `value` fields".into(), span));
        }
        map.insert_value(key, value.clone()).map_err(|e| cmp_guard(e, span))?;
    }
    Ok(Value::map(map))
}

/// Map literals: insertion order; a repeated key is a fault.
pub fn builtin_map_of(pairs: Vec<(Value, Value)>, span: Span) -> Result<Value, RtError> {
    let mut map = OrderedMap::new();
    for (k, v) in pairs {
        let key = canonical_key(&k).map_err(|e| cmp_guard(e, span))?;
        if !map.grow_insert_new(key, v)? {
            return Err(fault(codes::FAULT_MAP_DUP_KEY, "duplicate key in `map { … }` literal", span));
        }
    }
    Ok(Value::map(map))
}

/// An optional single sign, then one or more ASCII digits below `radix`,
/// nothing else. Accumulated negatively so that the least integer parses.
fn parse_signed(s: &str, radix: u32) -> Option<i64> {
    let (negative, digits) = match s.as_bytes().first() {
        Some(b'-') => (true, &s[1..]),
        Some(b'+') => (false, &s[1..]),
        _ => (false, s),
    };
    if digits.is_empty() {
        return None;
    }
    let mut acc: i64 = 0;
    for c in digits.bytes() {
        // A byte of a longer UTF-8 sequence is no ASCII digit or letter.
        let d = char::from(c).to_digit(radix)?;
        acc = acc.checked_mul(i64::from(radix))?.checked_sub(i64::from(d))?;
    }
    if negative { Some(acc) } else { acc.checked_neg() }
}

fn option_int(n: Option<i64>) -> Value {
    n.map_or(Value::None, |n| Value::some(Value::Int(n)))
}

/// `toInt`: decimal text between Unicode white space.
pub fn builtin_to_int(arg: Value, span: Span) -> Result<Value, RtError> {
    match &arg {
        Value::Str(t) => Ok(option_int(parse_signed(t.trim(), 10))),
        _ => Err(type_guard(format!("`toInt` takes a `string`, found `{}`", arg.kind()), span)),
    }
}

/// `toIntRadix`: the radix is checked before the text; a radix outside
/// 2..=36 gives `None`.
pub fn builtin_to_int_radix(text: Value, radix: Value, span: Span) -> Result<Value, RtError> {
    let Value::Int(r) = radix else {
        return Err(type_guard(format!("`toIntRadix` radix must be an `int`, found `{}`", radix.kind()), span));
    };
    let Value::Str(t) = &text else {
        return Err(type_guard(format!("`toIntRadix` takes a `string`, found `{}`", text.kind()), span));
    };
    Ok(match u32::try_from(r) {
        Ok(r @ 2..=36) => option_int(parse_signed(t.trim(), r)),
        _ => Value::None,
    })
}

/// `fromCodePoint`: a scalar value's one-character string, `None` for a
/// surrogate or a number outside the code space.
pub fn builtin_from_code_point(arg: Value, span: Span) -> Result<Value, RtError> {
    let Value::Int(n) = arg else {
        return Err(type_guard(format!("`fromCodePoint` takes an `int`, found `{}`", arg.kind()), span));
    };
    Ok(u32::try_from(n).ok().and_then(char::from_u32).map_or(Value::None, |c| Value::some(Value::string(c.to_string()))))
}

/// `toFloat`: the nearest float, ties to even.
pub fn builtin_to_float(arg: Value, span: Span) -> Result<Value, RtError> {
    match arg {
        #[allow(clippy::cast_precision_loss)]
        Value::Int(n) => Ok(Value::Float(n as f64)),
        other => Err(type_guard(format!("`toFloat` takes an `int`, found `{}`", other.kind()), span)),
    }
}

/// Decodes the escapes of one raw string run onto `out`: backslash before
/// `n`, `t`, `r`, a backslash, a double quote, `{` or `}`; any other escape,
/// named by its whole character, or a trailing backslash is refused.
pub fn decode_escapes(raw: &str, out: &mut String, span: Span) -> Result<(), RtError> {
    let mut rest = raw;
    while let Some(at) = rest.find('\\') {
        out.push_str(&rest[..at]);
        let mut after = rest[at + 1..].chars();
        let decoded = match after.next() {
            None => return Err(type_guard("unsupported escape `\\`".into(), span)),
            Some('n') => '\n',
            Some('t') => '\t',
            Some('r') => '\r',
            Some(c @ ('\\' | '"' | '{' | '}')) => c,
            Some(c) => return Err(type_guard(format!("unsupported escape `\\{c}`"), span)),
        };
        out.push(decoded);
        rest = after.as_str();
    }
    out.push_str(rest);
    Ok(())
}

/// `print`: strings only; the host adds the line break.
pub fn builtin_print(host: &dyn Host, arg: Value, span: Span) -> Result<Value, RtError> {
    match &arg {
        Value::Str(t) => {
            host.print(t);
            Ok(Value::Unit)
        }
        _ => Err(type_guard(format!("`print` is string-only; interpolate `{}` instead (§22.2)", arg.kind()), span)),
    }
}

/// `input`: the run's input text; a host that cannot read it stops the run
/// with its own words.
pub fn builtin_input(host: &dyn Host, span: Span) -> Result<Value, RtError> {
    host.input().map(Value::string).map_err(|message| fault(codes::GUARD_UNIMPLEMENTED, message, span))
}
