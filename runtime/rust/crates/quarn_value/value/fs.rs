// The `FS` natives and the methods of an open file: argument checks, the
// mapping onto host operations and the wrapping of the host's answers into
// `Result` values. A host failure is an `Err` the program sees, never a stop.
use super::*;
use crate::{RtError, Span};

/// The text the host receives: a string as written, a path as its text.
fn fs_path_arg<'a>(arg: &'a Value, method: &str, span: Span) -> Result<&'a str, RtError> {
    match arg {
        Value::Str(s) | Value::Path(s) => Ok(s),
        other => Err(type_guard(
            format!("`FS.{method}` parameter `path` expects string or Path; found `{}`", other.kind()),
            span,
        )),
    }
}

fn host_err(message: String) -> Value {
    Value::err(Value::string(message))
}

fn unit_or_err(r: Result<(), String>) -> Value {
    match r {
        Ok(()) => Value::ok(Value::Unit),
        Err(e) => host_err(e),
    }
}

fn dir_entry_value(entry: HostDirEntry) -> Value {
    Value::record([
        ("kind".to_owned(), Value::string(entry.kind)),
        ("name".to_owned(), Value::string(entry.name)),
        ("sizeBytes".to_owned(), entry.size_bytes.map_or(Value::None, |n| Value::some(Value::Int(n)))),
    ])
}

/// Opens, reads and closes; the handle is closed whatever the read answers.
pub fn builtin_fs_read_text(host: &dyn Host, path: Value, span: Span) -> Result<Value, RtError> {
    let p = fs_path_arg(&path, "readText", span)?;
    let handle = match host.open(p) {
        Ok(h) => h,
        Err(e) => return Ok(host_err(e)),
    };
    let text = host.read(handle);
    host.close(handle);
    Ok(match text {
        Ok(t) => Value::ok(Value::string(t)),
        Err(e) => host_err(e),
    })
}

/// Writes through a handle; a file `open` cannot find is created as
/// `writeBytes` creates one, and where the host cannot write there either,
/// `open`'s answer stands.
pub fn builtin_fs_write_text(host: &dyn Host, path: Value, text: Value, span: Span) -> Result<Value, RtError> {
    let p = fs_path_arg(&path, "writeText", span)?;
    let Value::Str(t) = &text else {
        return Err(type_guard(format!("`FS.writeText` takes `text: string`, found `{}`", text.kind()), span));
    };
    let handle = match host.open(p) {
        Ok(h) => h,
        Err(refused) => {
            return Ok(if host.write_bytes(p, t.as_bytes()).is_ok() { Value::ok(Value::Unit) } else { host_err(refused) });
        }
    };
    let written = host.write(handle, t);
    host.close(handle);
    Ok(unit_or_err(written))
}

pub fn builtin_fs_read_bytes(host: &dyn Host, path: Value, span: Span) -> Result<Value, RtError> {
    let p = fs_path_arg(&path, "readBytes", span)?;
    Ok(match host.read_bytes(p) {
        Ok(b) => Value::ok(Value::bytes(b)),
        Err(e) => host_err(e),
    })
}

pub fn builtin_fs_write_bytes(host: &dyn Host, path: Value, bytes: Value, span: Span) -> Result<Value, RtError> {
    let p = fs_path_arg(&path, "writeBytes", span)?;
    let Value::Bytes(b) = &bytes else {
        return Err(type_guard(format!("`FS.writeBytes` takes `Bytes`, found `{}`", bytes.kind()), span));
    };
    Ok(unit_or_err(host.write_bytes(p, b)))
}

/// The host's entries in the host's order, each `{ kind, name, sizeBytes }`.
pub fn builtin_fs_list(host: &dyn Host, path: Value, span: Span) -> Result<Value, RtError> {
    let p = fs_path_arg(&path, "list", span)?;
    Ok(match host.list_dir(p) {
        Ok(entries) => Value::ok(Value::array(entries.into_iter().map(dir_entry_value).collect())),
        Err(e) => host_err(e),
    })
}

/// The `FS` natives by builtin kind, after the registry's argument count.
pub fn builtin_fs_dispatch(kind: Builtin, host: &dyn Host, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let row = kind.row();
    if row.form != BuiltinForm::Static || row.owner != "FS" {
        return Err(internal_error(&format!("builtin_fs_dispatch does not take `{}`", kind.name()), span));
    }
    if !count_accepted(kind, args.len()) {
        return Err(count_fault(kind, args.len(), span));
    }
    let mut args = args.into_iter();
    let mut next = || args.next().unwrap_or(Value::Unit);
    match kind {
        Builtin::FsReadText => builtin_fs_read_text(host, next(), span),
        Builtin::FsWriteText => builtin_fs_write_text(host, next(), next(), span),
        Builtin::FsReadBytes => builtin_fs_read_bytes(host, next(), span),
        Builtin::FsWriteBytes => builtin_fs_write_bytes(host, next(), next(), span),
        Builtin::FsList => builtin_fs_list(host, next(), span),
        _ => Err(internal_error(&format!("builtin_fs_dispatch has no leaf for `{}`", kind.name()), span)),
    }
}

/// `read`, `write` and `close` on an open file: a receiver that is not a
/// file, or another name, stops at the member span; the count and the kind
/// of `write`'s text at the call span, before the host is called.
pub fn call_resource_method(
    host: &dyn Host,
    recv: Value,
    method: &str,
    args: Vec<Value>,
    member_span: Span,
    call_span: Span,
) -> Result<Value, RtError> {
    let Value::Resource(handle) = recv else { return Err(no_member_fault(&recv, method, member_span)) };
    let Some(kind) = [Builtin::FileRead, Builtin::FileWrite, Builtin::FileClose].into_iter().find(|b| b.row().spelling == method)
    else {
        return Err(no_member_fault(&recv, method, member_span));
    };
    if !count_accepted(kind, args.len()) {
        return Err(count_fault(kind, args.len(), call_span));
    }
    Ok(match kind {
        Builtin::FileRead => match host.read(handle) {
            Ok(text) => Value::ok(Value::string(text)),
            Err(e) => host_err(e),
        },
        Builtin::FileWrite => {
            let Value::Str(text) = &args[0] else {
                return Err(type_guard(format!("`file.write` takes a `string`, found `{}`", args[0].kind()), call_span));
            };
            unit_or_err(host.write(handle, text))
        }
        _ => {
            host.close(handle);
            Value::Unit
        }
    })
}
