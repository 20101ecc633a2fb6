//! Diagnostic rendering in fixed layouts, so that output compares byte for
//! byte: the human form with locations, excerpts and underlines, and one
//! JSON object per diagnostic.
use crate::diagnostic::{Diagnostic, Label};
use crate::source_map::SourceMap;

fn digits(mut n: u32) -> usize {
    let mut d = 1;
    while n >= 10 {
        n /= 10;
        d += 1;
    }
    d
}

/// Appends the four lines of one label.
pub fn render_label(out: &mut String, map: &SourceMap, label: &Label, mark: char, gutter: usize) {
    let file = map.file(label.span.file);
    let start = file.line_col(label.span.lo);
    let end = file.line_col(label.span.hi);
    let pad = " ".repeat(gutter);
    out.push_str(&format!("{pad}--> {}:{}:{}\n", file.name(), start.line, start.col));
    out.push_str(&format!("{pad} |\n"));
    let line = file.line_text(start.line);
    out.push_str(&format!("{:>gutter$} | {line}\n", start.line));
    let marks = if end.line == start.line {
        end.col.saturating_sub(start.col) as usize
    } else {
        line.chars().count().saturating_sub(start.col as usize - 1)
    };
    out.push_str(&format!("{pad} | {}", " ".repeat(start.col as usize - 1)));
    out.extend(std::iter::repeat_n(mark, marks.max(1)));
    if !label.message.is_empty() {
        out.push(' ');
        out.push_str(&label.message);
    }
    out.push('\n');
}

/// The human form; every line ends with a line feed.
pub fn render(d: &Diagnostic, map: &SourceMap) -> String {
    let mut out = format!("{}[{}]: {}\n", d.severity.as_str(), d.code, d.message);
    let line_of = |l: &Label| map.file(l.span.file).line_col(l.span.lo).line;
    let widest = d.secondary.iter().map(line_of).fold(line_of(&d.primary), u32::max);
    let gutter = digits(widest);
    render_label(&mut out, map, &d.primary, '^', gutter);
    for l in &d.secondary {
        render_label(&mut out, map, l, '-', gutter);
    }
    for note in &d.notes {
        out.push_str(&format!("{} = note: {note}\n", " ".repeat(gutter)));
    }
    out
}

/// Appends a JSON string literal: quote, backslash and the C0 controls
/// escaped, everything else unchanged.
pub fn push_json_string(out: &mut String, raw: &str) {
    out.push('"');
    for c in raw.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            '\n' => out.push_str("\\n"),
            '\r' => out.push_str("\\r"),
            '\t' => out.push_str("\\t"),
            c if (c as u32) < 0x20 => out.push_str(&format!("\\u{:04x}", c as u32)),
            c => out.push(c),
        }
    }
    out.push('"');
}

/// Appends one label object.
pub fn push_label_json(out: &mut String, map: &SourceMap, label: &Label) {
    let file = map.file(label.span.file);
    let start = file.line_col(label.span.lo);
    let end = file.line_col(label.span.hi);
    out.push_str("{\"file\":");
    push_json_string(out, file.name());
    out.push_str(&format!(
        ",\"line\":{},\"col\":{},\"endLine\":{},\"endCol\":{},\"lo\":{},\"hi\":{},\"message\":",
        start.line, start.col, end.line, end.col, label.span.lo, label.span.hi
    ));
    push_json_string(out, &label.message);
    out.push('}');
}

/// One JSON object on a single line, without a trailing line feed.
pub fn render_json(d: &Diagnostic, map: &SourceMap) -> String {
    let mut out = String::from("{\"code\":");
    push_json_string(&mut out, d.code.as_str());
    out.push_str(",\"severity\":");
    push_json_string(&mut out, d.severity.as_str());
    out.push_str(",\"message\":");
    push_json_string(&mut out, &d.message);
    out.push_str(",\"primary\":");
    push_label_json(&mut out, map, &d.primary);
    out.push_str(",\"secondary\":[");
    for (i, l) in d.secondary.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_label_json(&mut out, map, l);
    }
    out.push_str("],\"notes\":[");
    for (i, n) in d.notes.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_json_string(&mut out, n);
    }
    out.push_str("]}");
    out
}
