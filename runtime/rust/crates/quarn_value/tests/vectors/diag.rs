// Leaves of the diagnostic and syntax crates' pure functions, answered as the
// toolchain's own libraries answer them: positions, the two renderings of a
// diagnostic, the did-you-mean rule, explanations, keywords and language
// lines.
use super::codec::{Decoded, bad};
use super::leaves::Answer;
use quarn_diag::explain::{explain_code, render_explain_json};
use quarn_diag::render::{render, render_json};
use quarn_diag::suggest::did_you_mean;
use quarn_diag::{Code, Diagnostic, FileId, Label, SourceMap, Span};
use quarn_syntax::{Keyword, LangVersion};
use quarn_value::Value;

fn text(v: &Value) -> Decoded<&str> {
    match v {
        Value::Str(t) => Ok(t),
        _ => bad("expected a string argument"),
    }
}

fn items(v: &Value) -> Decoded<Vec<Value>> {
    match v {
        Value::Array(a) => Ok(a.snapshot()),
        _ => bad("expected an array argument"),
    }
}

fn offset(v: &Value) -> Decoded<u32> {
    match v {
        Value::Int(n) => u32::try_from(*n).or_else(|_| bad("an offset is a 32-bit unsigned number")),
        _ => bad("expected an int argument"),
    }
}

fn need(args: &[Value], n: usize) -> Decoded<()> {
    if args.len() == n { Ok(()) } else { bad(format!("the leaf takes {n} argument(s)")) }
}

/// One file "main.qrn" holding `src`.
fn one_file(src: &Value) -> Decoded<(SourceMap, FileId)> {
    let mut map = SourceMap::new();
    let Ok(id) = map.add_file("main.qrn", text(src)?) else { return bad("the source is refused") };
    Ok((map, id))
}

fn answer(text: impl Into<String>) -> Decoded<Answer> {
    Ok(Ok(Value::str(text.into())))
}

/// [message, src, [lo, hi, label], [[lo, hi, label], ...], [note, ...]]: an
/// error with code QRN2002 in "main.qrn".
fn diagnostic(a: &[Value]) -> Decoded<(Diagnostic, SourceMap)> {
    need(a, 5)?;
    let (map, id) = one_file(&a[1])?;
    let label = |v: &Value| -> Decoded<Label> {
        let l = items(v)?;
        if l.len() != 3 {
            return bad("a label is [lo, hi, message]");
        }
        Ok(Label::new(Span::new(id, offset(&l[0])?, offset(&l[1])?), text(&l[2])?))
    };
    let mut d = Diagnostic::error(Code("QRN2002"), text(&a[0])?, label(&a[2])?);
    for s in items(&a[3])? {
        d.secondary.push(label(&s)?);
    }
    for n in items(&a[4])? {
        d.notes.push(text(&n)?.to_owned());
    }
    Ok((d, map))
}

pub fn leaf(name: &str) -> Option<fn(&[Value]) -> Decoded<Answer>> {
    Some(match name {
        "source_line_col" => |a| {
            need(a, 2)?;
            let (map, id) = one_file(&a[0])?;
            let at = map.file(id).line_col(offset(&a[1])?);
            answer(format!("{}:{}", at.line, at.col))
        },
        "source_line_text" => |a| {
            need(a, 2)?;
            let (map, id) = one_file(&a[0])?;
            answer(map.file(id).line_text(offset(&a[1])?))
        },
        "diag_render" => |a| {
            let (d, map) = diagnostic(a)?;
            answer(render(&d, &map))
        },
        "diag_render_json" => |a| {
            let (d, map) = diagnostic(a)?;
            answer(render_json(&d, &map))
        },
        "did_you_mean" => |a| {
            need(a, 2)?;
            let candidates = items(&a[1])?;
            let names = candidates.iter().map(text).collect::<Decoded<Vec<&str>>>()?;
            answer(did_you_mean(text(&a[0])?, names))
        },
        "explain_json" => |a| {
            need(a, 1)?;
            answer(explain_code(text(&a[0])?).map(render_explain_json).unwrap_or_default())
        },
        "keyword_lookup" => |a| {
            need(a, 1)?;
            answer(Keyword::lookup(text(&a[0])?).map_or("", Keyword::as_str))
        },
        "lang_parse_selectable" => |a| {
            need(a, 1)?;
            answer(LangVersion::parse_selectable(text(&a[0])?).map_or("", LangVersion::as_str))
        },
        _ => return None,
    })
}
