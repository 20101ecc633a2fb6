// Regex natives: `Regex.compile`, the five methods of a `Regex` receiver,
// the scan shared by `findAll`, `split` and `replaceAll` (each search with
// its own budget, one matcher and so one memo per call), and the building of
// `Match` values from scalar positions.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

fn step_limit(span: Span) -> RtError {
    fault(codes::GUARD_UNIMPLEMENTED, "Regex: match step limit exceeded", span)
}

/// A `Regex` value of a pattern, or the compiler's reason (without prefix).
pub fn regex_value(pattern: &str) -> Result<Value, String> {
    let code = regex_compile(pattern)?;
    Ok(Value::Regex(Rc::new(MiniRegex { pattern: pattern.to_owned(), code: Rc::new(code) })))
}

fn regex_arg<'a>(v: &'a Value, name: &str, span: Span) -> Result<&'a MiniRegex, RtError> {
    match v {
        Value::Regex(r) => Ok(r),
        other => Err(fault(codes::GUARD_TYPE, format!("`Regex.{name}` takes `Regex`, found `{}`", other.kind()), span)),
    }
}

/// One text prepared for searching. An ASCII text is searched as it is, its
/// byte offsets being its scalar positions; any other is turned into its
/// scalars once, with the byte offset of each (followed by the byte length),
/// so that positions map back to slices on character boundaries.
struct Subject<'a> {
    bytes: &'a str,
    scalars: Vec<u32>,
    bounds: Vec<u32>,
}

impl<'a> Subject<'a> {
    fn new(text: &'a str) -> Subject<'a> {
        if text.is_ascii() {
            return Subject { bytes: text, scalars: Vec::new(), bounds: Vec::new() };
        }
        let mut bounds: Vec<u32> = text.char_indices().map(|(i, _)| i as u32).collect();
        bounds.push(text.len() as u32);
        Subject { bytes: text, scalars: text.chars().map(u32::from).collect(), bounds }
    }
    fn ascii(&self) -> bool {
        self.bounds.is_empty()
    }
    fn size(&self) -> u32 {
        (if self.ascii() { self.bytes.len() } else { self.scalars.len() }) as u32
    }
    fn offset(&self, pos: u32) -> usize {
        (if self.ascii() { pos } else { self.bounds[pos as usize] }) as usize
    }
    fn slice(&self, from: u32, to: u32) -> &'a str {
        &self.bytes[self.offset(from)..self.offset(to)]
    }
    fn matcher<'b>(&'b self, re: &'b MiniRegex) -> RegexMatcher<'b> {
        let text = if self.ascii() { RegexText::Ascii(self.bytes.as_bytes()) } else { RegexText::Wide(&self.scalars) };
        RegexMatcher::new(&re.code, text, REGEX_STEP_LIMIT)
    }
}

/// Builds the `Match` values of one native call, all sharing its text.
fn match_builder(re: &MiniRegex, text: &Text) -> RegexMatchSetBuilder {
    RegexMatchSetBuilder::new(Rc::clone(text), re.code.group_count, &re.code.group_names)
}

fn push_match(build: &mut RegexMatchSetBuilder, s: &Subject, f: &RegexFound) {
    let range = |(a, b): (u32, u32)| (s.offset(a), s.offset(b));
    build.push(f.start, f.end, range((f.start, f.end)), f.groups.iter().map(|g| g.map(range)));
}

/// The regex and the text of a call whose text argument is a string.
fn check<'a>(recv: &'a Value, text: &'a Value, name: &str, span: Span) -> Result<(&'a MiniRegex, &'a Text), RtError> {
    let re = regex_arg(recv, name, span)?;
    stdlib_string_arg(text, "Regex", name, "text", span)?;
    match text {
        Value::Str(t) => Ok((re, t)),
        _ => Err(internal_error("a checked regex text is a string", span)),
    }
}

/// Calls `on_match` for every match left to right, each search from where
/// the last match ended (one further after an empty match).
fn scan(
    re: &MiniRegex,
    s: &Subject,
    span: Span,
    mut on_match: impl FnMut(&RegexFound) -> Result<(), RtError>,
) -> Result<(), RtError> {
    let mut matcher = s.matcher(re);
    let mut pos = 0u32;
    while pos <= s.size() {
        match matcher.find_from(pos) {
            RegexOutcome::StepLimit => return Err(step_limit(span)),
            RegexOutcome::NotFound => break,
            RegexOutcome::Found(f) => {
                on_match(&f)?;
                pos = if f.end == f.start { f.end + 1 } else { f.end };
            }
        }
    }
    Ok(())
}

fn first_match(re: &MiniRegex, s: &Subject, span: Span) -> Result<Option<RegexFound>, RtError> {
    match s.matcher(re).find_from(0) {
        RegexOutcome::StepLimit => Err(step_limit(span)),
        RegexOutcome::NotFound => Ok(None),
        RegexOutcome::Found(f) => Ok(Some(f)),
    }
}

pub fn builtin_regex_compile(pattern: Value, span: Span) -> Result<Value, RtError> {
    let p = stdlib_string_arg(&pattern, "Regex", "compile", "pattern", span)?;
    Ok(match regex_value(p) {
        Ok(re) => Value::ok(re),
        Err(reason) => Value::err(Value::string(format!("Regex.compile: invalid pattern: {reason}"))),
    })
}

pub fn builtin_regex_is_match(recv: &Value, text: &Value, span: Span) -> Result<Value, RtError> {
    let (re, t) = check(recv, text, "isMatch", span)?;
    Ok(Value::Bool(first_match(re, &Subject::new(t), span)?.is_some()))
}

pub fn builtin_regex_find(recv: &Value, text: &Value, span: Span) -> Result<Value, RtError> {
    let (re, t) = check(recv, text, "find", span)?;
    let s = Subject::new(t);
    Ok(match first_match(re, &s, span)? {
        Some(f) => {
            let mut build = match_builder(re, t);
            push_match(&mut build, &s, &f);
            build.finish().next().map_or(Value::None, |m| Value::some(Value::RegexMatch(m)))
        }
        None => Value::None,
    })
}

pub fn builtin_regex_find_all(recv: &Value, text: &Value, span: Span) -> Result<Value, RtError> {
    let (re, t) = check(recv, text, "findAll", span)?;
    let s = Subject::new(t);
    // Values are wide: the growing record holds positions only, and the
    // values are written once, into a list of the final size.
    let mut build = match_builder(re, t);
    scan(re, &s, span, |f| {
        push_match(&mut build, &s, f);
        Ok(())
    })?;
    Ok(Value::array(build.finish().map(Value::RegexMatch).collect()))
}

pub fn builtin_regex_split(recv: &Value, text: &Value, span: Span) -> Result<Value, RtError> {
    let (re, t) = check(recv, text, "split", span)?;
    let s = Subject::new(t);
    let mut pieces: Vec<Text> = Vec::new();
    let mut last = 0;
    scan(re, &s, span, |f| {
        pieces.push(Rc::new(s.slice(last, f.start).to_owned()));
        last = f.end;
        Ok(())
    })?;
    pieces.push(Rc::new(s.slice(last, s.size()).to_owned()));
    Ok(Value::array(pieces.into_iter().map(Value::Str).collect()))
}

/// The replacement is inserted literally (`$1` stays `$1`); the output stops
/// at the text bound like every other text result.
pub fn builtin_regex_replace_all(recv: &Value, text: &Value, replacement: &Value, span: Span) -> Result<Value, RtError> {
    let (re, t) = check(recv, text, "replaceAll", span)?;
    let rep = stdlib_string_arg(replacement, "Regex", "replaceAll", "replacement", span)?;
    let s = Subject::new(t);
    let mut out = String::new();
    let mut last = 0;
    scan(re, &s, span, |f| {
        let before = s.slice(last, f.start);
        let wanted = out.len() + before.len() + rep.len();
        if wanted > MAX_TEXT_BYTES {
            return Err(text_too_long(wanted as u128, span));
        }
        out.push_str(before);
        out.push_str(rep);
        last = f.end;
        Ok(())
    })?;
    let rest = s.slice(last, s.size());
    if out.len() + rest.len() > MAX_TEXT_BYTES {
        return Err(text_too_long((out.len() + rest.len()) as u128, span));
    }
    out.push_str(rest);
    Ok(Value::string(out))
}

/// The namespace members of regular expressions, URLs and CSV that
/// `builtin_data_dispatch` hands on once it has checked the count.
pub fn text_format_static_call(kind: Builtin, args: Vec<Value>, span: Span) -> Option<Result<Value, RtError>> {
    let mut args = args.into_iter();
    let mut a = || args.next().unwrap_or(Value::Unit);
    Some(match kind {
        Builtin::RegexCompile => builtin_regex_compile(a(), span),
        Builtin::UrlParse => builtin_url_parse(a(), span),
        Builtin::CsvParse => builtin_csv_parse(a(), span),
        Builtin::CsvParseWithHeader => builtin_csv_parse_with_header(a(), span),
        Builtin::CsvStringify => builtin_csv_stringify(a(), span),
        Builtin::CsvStringifyWithHeader => builtin_csv_stringify_with_header(a(), a(), span),
        _ => return None,
    })
}

/// A method of a regex or URL receiver, its count checked.
pub fn call_pattern_method(c: &MethodCall) -> Result<Value, RtError> {
    let (r, a, s) = (&c.recv, &c.args, c.call_span);
    match c.kind {
        Builtin::RegexIsMatch => builtin_regex_is_match(r, &a[0], s),
        Builtin::RegexFind => builtin_regex_find(r, &a[0], s),
        Builtin::RegexFindAll => builtin_regex_find_all(r, &a[0], s),
        Builtin::RegexSplit => builtin_regex_split(r, &a[0], s),
        Builtin::RegexReplaceAll => builtin_regex_replace_all(r, &a[0], &a[1], s),
        Builtin::UrlScheme => builtin_url_scheme(r, s),
        Builtin::UrlHost => builtin_url_host(r, s),
        Builtin::UrlPath => builtin_url_path(r, s),
        Builtin::UrlQuery => builtin_url_query(r, s),
        Builtin::UrlFragment => builtin_url_fragment(r, s),
        Builtin::UrlToString => builtin_url_to_string(r, s),
        _ => Err(internal_error(&format!("call_pattern_method does not take `{}`", c.kind.name()), s)),
    }
}
