//! The explanation registry behind `quarn explain`: one record per
//! diagnostic code, in registry order (the lookup order), with its human and
//! JSON renderings. The records are written from the toolchain's
//! explanations at staging.
use crate::diagnostic::is_code_shape;
use crate::render::push_json_string;

/// A bad and a good source text; either may hold several lines.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct ExplainExamples {
    pub bad: &'static str,
    pub good: &'static str,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct DiagnosticExplanation {
    pub code: &'static str,
    pub phase: &'static str,
    pub machine_kind: &'static str,
    pub title: &'static str,
    pub summary: &'static str,
    pub why: &'static str,
    pub examples: Option<ExplainExamples>,
    pub fixits: &'static [&'static str],
}

/// The first record whose code equals the text exactly.
pub fn explain_code(code: &str) -> Option<&'static DiagnosticExplanation> {
    EXPLANATIONS.iter().find(|r| r.code == code)
}

/// Seven bytes, "QRN" and four ASCII digits (whether or not it is
/// registered).
pub fn is_explain_code_shape(text: &str) -> bool {
    is_code_shape(text)
}

/// Appends each line of the text prefixed by two spaces; a final line feed
/// adds no empty line and one trailing "\r" per line is dropped.
pub fn indent_block(out: &mut String, text: &str) {
    for line in text.split_inclusive('\n') {
        let line = line.strip_suffix('\n').unwrap_or(line);
        out.push_str("  ");
        out.push_str(line.strip_suffix('\r').unwrap_or(line));
        out.push('\n');
    }
}

pub fn render_explain(r: &DiagnosticExplanation) -> String {
    let mut out = format!(
        "{}: {}\nphase: {}\nmachine.kind: {}\n\n{}\n\nwhy: {}\n",
        r.code, r.title, r.phase, r.machine_kind, r.summary, r.why
    );
    if let Some(examples) = &r.examples {
        out.push_str("\nbad:\n");
        indent_block(&mut out, examples.bad);
        out.push_str("good:\n");
        indent_block(&mut out, examples.good);
    }
    if !r.fixits.is_empty() {
        out.push_str("\nfix-it:\n");
        for f in r.fixits {
            out.push_str(&format!("  - {f}\n"));
        }
    }
    out
}

/// One JSON object on a single line, without a trailing line feed.
pub fn render_explain_json(r: &DiagnosticExplanation) -> String {
    let mut out = String::from("{\"code\":");
    push_json_string(&mut out, r.code);
    out.push_str(",\"phase\":");
    push_json_string(&mut out, r.phase);
    out.push_str(",\"machine\":{\"kind\":");
    push_json_string(&mut out, r.machine_kind);
    out.push_str("},\"title\":");
    push_json_string(&mut out, r.title);
    out.push_str(",\"summary\":");
    push_json_string(&mut out, r.summary);
    out.push_str(",\"why\":");
    push_json_string(&mut out, r.why);
    out.push_str(",\"examples\":");
    match &r.examples {
        Some(e) => {
            out.push_str("{\"bad\":");
            push_json_string(&mut out, e.bad);
            out.push_str(",\"good\":");
            push_json_string(&mut out, e.good);
            out.push('}');
        }
        None => out.push_str("null"),
    }
    out.push_str(",\"fixits\":[");
    for (i, f) in r.fixits.iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_json_string(&mut out, f);
    }
    out.push_str("]}");
    out
}
