// The `Cli` natives: flags, options and positional arguments read from an
// argument list the program passes in (never the process's own), over a
// snapshot of it. Names are matched exactly as given, dashes included;
// nothing after the first "--" is an option. Only argument kinds stop
// (QRN5001).
use super::*;
use crate::{RtError, Span, codes, fault};

/// The argument list's strings, in order.
fn cli_args_arg(v: &Value, name: &str, span: Span) -> Result<Vec<Text>, RtError> {
    let guard = |message: String| fault(codes::GUARD_TYPE, message, span);
    let Value::Array(items) = v else {
        return Err(guard(format!("`Cli.{name}` takes `Array<string>`, found `{}`", v.kind())));
    };
    items
        .snapshot()
        .into_iter()
        .map(|item| match &item {
            Value::Str(t) => Ok(t.clone()),
            other => Err(guard(format!("`Cli.{name}` takes `Array<string>`; found `{}`", other.kind()))),
        })
        .collect()
}

/// A next argument that a separate option may take as its value.
fn takes_as_value(next: &str) -> bool {
    !next.starts_with('-') || next == "-"
}

/// Every value of the option, joined ("--out=x") or separate ("--out x").
fn cli_option_values<'a>(args: &'a [Text], name: &str) -> Vec<&'a str> {
    let mut values = Vec::new();
    let mut i = 0;
    while i < args.len() {
        let a = args[i].as_str();
        if a == "--" {
            break;
        }
        if let Some(value) = a.strip_prefix(name).and_then(|rest| rest.strip_prefix('=')) {
            values.push(value);
        } else if a == name && i + 1 < args.len() && takes_as_value(&args[i + 1]) {
            i += 1;
            values.push(args[i].as_str());
        }
        i += 1;
    }
    values
}

pub fn builtin_cli_has_flag(args: Value, name: Value, span: Span) -> Result<Value, RtError> {
    let list = cli_args_arg(&args, "hasFlag", span)?;
    let n = stdlib_string_arg(&name, "Cli", "hasFlag", "name", span)?;
    Ok(Value::Bool(list.iter().take_while(|a| a.as_str() != "--").any(|a| a.as_str() == n)))
}

/// The first value of the option.
pub fn builtin_cli_option(args: Value, name: Value, span: Span) -> Result<Value, RtError> {
    let list = cli_args_arg(&args, "option", span)?;
    let n = stdlib_string_arg(&name, "Cli", "option", "name", span)?;
    Ok(cli_option_values(&list, n).first().map_or(Value::None, |v| Value::some(Value::str(*v))))
}

/// Every value of the option, in argument order.
pub fn builtin_cli_options(args: Value, name: Value, span: Span) -> Result<Value, RtError> {
    let list = cli_args_arg(&args, "options", span)?;
    let n = stdlib_string_arg(&name, "Cli", "options", "name", span)?;
    Ok(Value::array(cli_option_values(&list, n).into_iter().map(Value::str).collect()))
}

pub fn builtin_cli_positionals(args: Value, span: Span) -> Result<Value, RtError> {
    let a = cli_args_arg(&args, "positionals", span)?;
    let mut out = Vec::new();
    let mut options_over = false;
    let mut i = 0;
    while i < a.len() {
        let arg = a[i].as_str();
        if options_over {
            out.push(Value::Str(a[i].clone()));
        } else if arg == "--" {
            options_over = true;
        } else if arg.starts_with('-') && arg != "-" {
            // Any option may take the next argument as its value: the native
            // does not know which options are flags.
            if !arg.contains('=') && i + 1 < a.len() && takes_as_value(&a[i + 1]) {
                i += 1;
            }
        } else {
            out.push(Value::Str(a[i].clone()));
        }
        i += 1;
    }
    Ok(Value::array(out))
}
