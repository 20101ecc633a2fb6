// The `Path` natives: logical, project-relative paths worked on as text, never
// through the platform's path type. A path text is "." or segments joined by
// "/", none empty, "." or "..", never starting with "/". Nothing here looks
// at the file system. Every shape problem is an `Err` value; only a wrong
// argument kind stops (QRN5001).
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

const FROM_NAME: &str = "Path.from";

/// The one normaliser: "\" becomes "/", empty pieces and "." drop out, ".."
/// removes the segment before it. Refuses empty text, NUL, absolute paths (a
/// leading "/" or a second byte ":", before or after normalising) and any
/// climb above the root; its messages name `Path.from`, which callers
/// replace by their own name.
pub fn normalize_path_text(text: &str) -> Result<String, String> {
    if text.is_empty() {
        return Err("Path.from: empty path".into());
    }
    if text.contains('\0') {
        return Err("Path.from: path contains NUL".into());
    }
    let slashed = text.replace('\\', "/");
    let absolute = |t: &str| t.starts_with('/') || t.as_bytes().get(1) == Some(&b':');
    if absolute(&slashed) {
        return Err("Path.from: absolute paths are not allowed".into());
    }
    let mut kept: Vec<&str> = Vec::new();
    for piece in slashed.split('/') {
        match piece {
            ".." => {
                if kept.pop().is_none() {
                    return Err("Path.from: path escapes the project root".into());
                }
            }
            "" | "." => {}
            segment => kept.push(segment),
        }
    }
    if kept.is_empty() {
        return Ok(".".into());
    }
    let out = kept.join("/");
    // Dropped pieces cannot hide a drive prefix: "./C:/x" would otherwise be
    // stored as "C:/x", which a host joining it to its root could read as a
    // path of its own.
    if absolute(&out) {
        return Err("Path.from: absolute paths are not allowed".into());
    }
    Ok(out)
}

fn path_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a str, RtError> {
    match v {
        Value::Path(p) => Ok(p),
        other => Err(fault(codes::GUARD_TYPE, format!("`Path.{name}` takes `Path`, found `{}`", other.kind()), span)),
    }
}

fn ok_path(text: String) -> Value {
    Value::ok(Value::Path(Rc::new(text)))
}

/// The normaliser's answer as a native's result, its messages naming `owner`.
fn normalized_as(text: &str, owner: &str) -> Value {
    match normalize_path_text(text) {
        Ok(p) => ok_path(p),
        Err(message) => Value::err(Value::string(format!("{owner}{}", &message[FROM_NAME.len()..]))),
    }
}

fn from_text(text: &Value, name: &str, span: Span) -> Result<Value, RtError> {
    let s = stdlib_string_arg(text, "Path", name, "text", span)?;
    Ok(normalized_as(s, &format!("Path.{name}")))
}

/// The last segment (the whole text when it has no "/").
fn last_segment(p: &str) -> &str {
    p.rsplit_once('/').map_or(p, |(_, last)| last)
}

pub fn builtin_path_from(text: Value, span: Span) -> Result<Value, RtError> {
    from_text(&text, "from", span)
}

pub fn builtin_path_cwd_relative(text: Value, span: Span) -> Result<Value, RtError> {
    from_text(&text, "cwdRelative", span)
}

pub fn builtin_path_project(text: Value, span: Span) -> Result<Value, RtError> {
    from_text(&text, "project", span)
}

/// The receiver, "/" and the child, normalised (the child alone on ".").
pub fn builtin_path_join(path: &Value, child: &Value, span: Span) -> Result<Value, RtError> {
    let p = path_arg(path, "join", span)?;
    let c = stdlib_string_arg(child, "Path", "join", "child", span)?;
    let joined = if p == "." { c.to_owned() } else { format!("{p}/{c}") };
    Ok(normalized_as(&joined, "Path.join"))
}

pub fn builtin_path_parent(path: &Value, span: Span) -> Result<Value, RtError> {
    let p = path_arg(path, "parent", span)?;
    Ok(match p.rfind('/') {
        Some(slash) if p != "." && slash != 0 => Value::some(Value::Path(Rc::new(p[..slash].to_owned()))),
        _ => Value::None,
    })
}

pub fn builtin_path_file_name(path: &Value, span: Span) -> Result<Value, RtError> {
    let p = path_arg(path, "fileName", span)?;
    Ok(if p == "." { Value::None } else { Value::some(Value::str(last_segment(p))) })
}

pub fn builtin_path_extension(path: &Value, span: Span) -> Result<Value, RtError> {
    let segment = last_segment(path_arg(path, "extension", span)?);
    Ok(match segment.rfind('.') {
        Some(dot) if dot != 0 && dot + 1 != segment.len() => Value::some(Value::str(&segment[dot + 1..])),
        _ => Value::None,
    })
}

/// The result is normalised again, so that an empty stem cannot leave an
/// empty, "." or ".." segment behind.
pub fn builtin_path_with_extension(path: &Value, ext: &Value, span: Span) -> Result<Value, RtError> {
    let p = path_arg(path, "withExtension", span)?;
    let e = stdlib_string_arg(ext, "Path", "withExtension", "ext", span)?;
    if e.contains(['/', '\\', '\0']) || e == "." || e == ".." {
        return Ok(Value::err(Value::str("Path.withExtension: invalid extension")));
    }
    let x = e.trim_start_matches('.');
    if p == "." {
        return Ok(ok_path(p.to_owned()));
    }
    let dir = p.rfind('/').map_or("", |slash| &p[..=slash]);
    let segment = last_segment(p);
    let stem = segment.rfind('.').map_or(segment, |dot| &segment[..dot]);
    let result = if x.is_empty() { format!("{dir}{stem}") } else { format!("{dir}{stem}.{x}") };
    // Normal results come back unchanged; an empty stem with no extension
    // would leave an empty, "." or ".." segment, which the normaliser drops,
    // refuses as an escape, or refuses as empty.
    Ok(normalized_as(&result, "Path.withExtension"))
}

pub fn builtin_path_normalize(path: &Value, span: Span) -> Result<Value, RtError> {
    path_arg(path, "normalize", span)?;
    Ok(path.clone())
}

pub fn builtin_path_to_string(path: &Value, span: Span) -> Result<Value, RtError> {
    Ok(Value::str(path_arg(path, "toString", span)?))
}
