// Regular expressions, URLs and CSV: the C++ core and this one on seeded
// random patterns, texts and step budgets (the C++ readers answer through
// tests/oracle/text_format_driver.cpp, named by QUARN_TEXT_FORMAT_DRIVER;
// without it that test only says so), and the inputs that must neither
// overflow the stack nor take time beyond linear.
#[path = "oracle/driver.rs"]
mod driver;

use driver::{Rng, agree_with_driver};
use quarn_value::*;

const REQUESTS: usize = 3000;
const SPAN: Span = Span::new(FileId(1), 2, 3);

impl Rng {
    fn pick<'a>(&mut self, xs: &[&'a str]) -> &'a str {
        xs[self.below(xs.len() as u64) as usize]
    }

    /// A pattern over a few scalars, mostly well formed, with nested groups,
    /// alternatives and stacked repetitions; now and then a stray character
    /// that the compiler refuses.
    fn pattern(&mut self, depth: u32, names: &mut u32) -> String {
        let mut out = String::new();
        let alts = if self.chance(30) { 2 + self.below(2) } else { 1 };
        for a in 0..alts {
            if a > 0 {
                out.push('|');
            }
            for _ in 0..self.below(4) {
                let atom = match self.below(12) {
                    0 | 1 if depth < 4 => {
                        let open = match self.below(4) {
                            0 => "(?:".to_owned(),
                            1 => {
                                *names += 1;
                                format!("(?<n{names}>")
                            }
                            _ => "(".to_owned(),
                        };
                        format!("{open}{})", self.pattern(depth + 1, names))
                    }
                    2 => self.pick(&["^", "$"]).to_owned(),
                    3 => self.pick(&["[ab]", "[^a]", "[a-x]", "\\d", "\\w", "\\s", "."]).to_owned(),
                    4 if self.chance(10) => self.pick(&["(", ")", "*", "[", "\\", "\\q", "[b-a]"]).to_owned(),
                    _ => self.pick(&["a", "a", "b", "x", "x", "é", "1", " "]).to_owned(),
                };
                let quant = if atom == "^" || atom == "$" { "" } else { self.pick(&["", "", "", "*", "+", "?"]) };
                out.push_str(&atom);
                out.push_str(quant);
            }
        }
        out
    }

    /// A short random text, or long runs that drive searches to the budget.
    fn text(&mut self) -> String {
        if self.chance(20) {
            let run = self.pick(&["a", "x", "ab", "xa"]).repeat(self.below(900) as usize);
            return format!("{run}{}", self.pick(&["", "b", "y", "é", "\n"]));
        }
        (0..self.below(30)).map(|_| self.pick(&["a", "b", "x", "é", "1", " ", "\n", "y"])).collect()
    }

    fn budget(&mut self) -> u32 {
        match self.below(4) {
            0 => self.range(1, 100) as u32,
            1 => self.range(1, 5000) as u32,
            2 => self.range(1, 100_000) as u32,
            _ => REGEX_STEP_LIMIT,
        }
    }

    fn url(&mut self) -> String {
        let parts = [
            self.pick(&["http", "HTTPS", "x+y.z-1", "1a", "", "mailto"]),
            self.pick(&[":", ":", "", "::"]),
            self.pick(&["//", "//", "", "///"]),
            self.pick(&["Ex.COM", "h", "", "a@b", "é.org"]),
            self.pick(&["", ":80", ":08", ":", ":8a", ":-1"]),
            self.pick(&["", "/", "/p/q", "/a b", "/%zz", "/\u{85}"]),
            self.pick(&["", "?", "?a=1&a=2", "?k=%41%42&&=x", "?a+b=%E2%82%AC", "?%4", "?%+1", "?%ff", "?x=%0a"]),
            self.pick(&["", "#", "#f", "#a#b", "#\u{2028}"]),
        ];
        parts.concat()
    }

    fn csv(&mut self) -> String {
        (0..self.below(14)).map(|_| self.pick(&["a", "b,", ",", "\"", "\"\"", "\n", "\r", "\r\n", " ", "\t", "é"])).collect()
    }
}

fn hex(s: &str) -> String {
    if s.is_empty() {
        return "_".into();
    }
    s.bytes().map(|b| format!("{b:02x}")).collect()
}

fn opt_hex(s: &Option<String>) -> String {
    s.as_ref().map_or("-".into(), |s| format!("+{}", hex(s)))
}

fn request(rng: &mut Rng) -> String {
    match rng.below(5) {
        0 => format!("url {}", hex(&rng.url())),
        1 => format!("csv {}", hex(&rng.csv())),
        _ => {
            let budget = rng.budget();
            let pattern = rng.pattern(0, &mut 0);
            format!("regex {budget} {} {}", hex(&pattern), hex(&rng.text()))
        }
    }
}

fn unhex(h: &str) -> String {
    if h == "_" {
        return String::new();
    }
    let bytes = (0..h.len() / 2).map(|i| u8::from_str_radix(&h[2 * i..2 * i + 2], 16).expect("hex")).collect();
    String::from_utf8(bytes).expect("UTF-8")
}

/// The whole `findAll` scan at one budget, in the driver's words.
fn scan(budget: u32, pattern: &str, text: &str) -> String {
    let code = match regex_compile(pattern) {
        Ok(code) => code,
        Err(reason) => return format!("err {reason}"),
    };
    let scalars: Vec<u32> = text.chars().map(u32::from).collect();
    let subject = if text.is_ascii() { RegexText::Ascii(text.as_bytes()) } else { RegexText::Wide(&scalars) };
    let mut m = RegexMatcher::new(&code, subject, budget);
    let mut out = String::new();
    let mut pos = 0;
    while pos as usize <= scalars.len() {
        match m.find_from(pos) {
            RegexOutcome::StepLimit => return out + "limit",
            RegexOutcome::NotFound => break,
            RegexOutcome::Found(f) => {
                let groups: Vec<String> =
                    f.groups.iter().map(|g| g.map_or("_".into(), |(a, b)| format!("{a}-{b}"))).collect();
                out += &format!("{}-{}[{}] ", f.start, f.end, groups.join(";"));
                pos = if f.end == f.start { f.end + 1 } else { f.end };
            }
        }
    }
    out + "end"
}

/// The least budget at which the first search ends without running out.
fn first_search_calls(code: &RegexCode, text: &str) -> String {
    let scalars: Vec<u32> = text.chars().map(u32::from).collect();
    let runs_out = |budget| {
        RegexMatcher::new(code, RegexText::Wide(&scalars), budget).find_from(0) == RegexOutcome::StepLimit
    };
    if runs_out(REGEX_STEP_LIMIT) {
        return "calls=over".into();
    }
    let (mut lo, mut hi) = (0, REGEX_STEP_LIMIT);
    while hi - lo > 1 {
        let mid = lo + (hi - lo) / 2;
        if runs_out(mid) { lo = mid } else { hi = mid }
    }
    format!("calls={hi}")
}

fn answer(request: &str) -> String {
    let f: Vec<&str> = request.split(' ').collect();
    match f[0] {
        "regex" => {
            let (pattern, text) = (unhex(f[2]), unhex(f[3]));
            let out = scan(f[1].parse().expect("budget"), &pattern, &text);
            match regex_compile(&pattern) {
                Ok(code) => format!("{out} {}", first_search_calls(&code, &text)),
                Err(_) => out,
            }
        }
        "url" => match parse_url_text(&unhex(f[1])) {
            Err(message) => format!("err {message}"),
            Ok(u) => {
                let pairs: String = u.query.iter().map(|(k, v)| format!("{}={} ", hex(k), hex(v))).collect();
                format!(
                    "ok {} {} {} {} {} [{pairs}] {}",
                    hex(&u.canonical),
                    hex(&u.scheme),
                    opt_hex(&u.authority),
                    opt_hex(&u.host),
                    hex(&u.path),
                    opt_hex(&u.fragment)
                )
            }
        },
        _ => match csv_parse_text(&unhex(f[1])) {
            Err(message) => format!("err {message}"),
            Ok(rows) => {
                let shown: String =
                    rows.iter().map(|r| format!("{};", r.iter().map(|x| hex(x)).collect::<Vec<_>>().join(","))).collect();
                let value = Value::array(
                    rows.iter().map(|r| Value::array(r.iter().map(|x| Value::str(x.as_str())).collect())).collect(),
                );
                let written = match builtin_csv_stringify(value, SPAN) {
                    Ok(Value::Str(ref t)) => t.to_string(),
                    other => panic!("stringify: {other:?}"),
                };
                format!("ok {shown} {}", hex(&written))
            }
        },
    }
}

#[test]
fn the_cpp_readers_and_these_answer_random_requests_alike() {
    let Some(answers) = agree_with_driver("QUARN_TEXT_FORMAT_DRIVER", REQUESTS, request, answer) else { return };
    let limits = answers.iter().filter(|a| a.contains("limit")).count();
    let matches = answers.iter().filter(|a| a.contains(']')).count();
    assert!(limits > 50 && matches > 300, "the requests reach the budget ({limits}) and find matches ({matches})");
}

/// Runs `f` on a thread with a 2 MiB stack, as generated programs' threads get.
fn on_small_stack(f: impl FnOnce() + Send + 'static) {
    std::thread::Builder::new().stack_size(2 << 20).spawn(f).expect("thread").join().expect("no panic");
}

fn regex(pattern: &str) -> Value {
    regex_value(pattern).unwrap_or_else(|e| panic!("{pattern}: {e}"))
}

#[test]
fn hostile_patterns_and_texts_neither_overflow_the_stack_nor_explode() {
    on_small_stack(|| {
        let refused = |pattern: String| match builtin_regex_compile(Value::string(pattern), SPAN) {
            Ok(Value::Err(ref e)) => render(e),
            other => panic!("{other:?}"),
        };
        assert_eq!(
            refused("(".repeat(1_000_000)),
            "Regex.compile: invalid pattern: group nesting exceeds 128 levels at position 128"
        );
        // The deepest pattern, and chains of repetitions far longer than the
        // stack could hold frames for: the walks use explicit stacks and
        // the rebuild descends once per group, never once per repetition.
        // The outer star's last try is its empty repetition at the end.
        let deep = format!("{}a{}", "(".repeat(128), ")*".repeat(128));
        match builtin_regex_find(&regex(&deep), &Value::str("aaaa"), SPAN) {
            Ok(Value::Some(ref m)) => assert!(render(m).starts_with("Match { start: 0, end: 4, text: aaaa"), "{}", render(&m)),
            other => panic!("{other:?}"),
        }
        let code = regex_compile("((a)*b?)*c").expect("compiles");
        let text = format!("{}c", "a".repeat(300_000));
        let mut m = RegexMatcher::new(&code, RegexText::Ascii(text.as_bytes()), u32::MAX - 1);
        let want = RegexFound { start: 0, end: 300_001, groups: vec![Some((300_000, 300_000)), Some((299_999, 300_000))] };
        assert_eq!(m.find_from(0), RegexOutcome::Found(want));
        // Exploding alternatives over runs of 60 "x": every search is within
        // its budget, and the whole scan is linear in the text.
        let runs = Value::string(format!("{}z", "x".repeat(60)).repeat(5_000));
        match builtin_regex_find_all(&regex("x*x*x*y|."), &runs, SPAN) {
            Ok(Value::Array(ref items)) => assert_eq!(items.borrow().len(), 61 * 5_000),
            other => panic!("{other:?}"),
        }
        // A long scan of a non-ASCII text slices on character boundaries.
        let words = Value::string("éa bü ".repeat(50_000));
        match builtin_regex_split(&regex("\\s+"), &words, SPAN) {
            Ok(Value::Array(ref items)) => {
                let items = items.borrow();
                assert_eq!((items.len(), render(&items[1])), (100_001, "bü".to_owned()));
            }
            other => panic!("{other:?}"),
        }
    });
}

/// The matches of one call share its text and positions: each must still
/// read its own texts after the text value is gone, and equal a match of
/// another call exactly when every field agrees.
#[test]
fn matches_sharing_one_search_keep_their_own_fields() {
    let re = regex("(?<w>é+)(b)?|(?<d>\\d)");
    let text = Value::string("aéébxé7".to_owned());
    let all = match builtin_regex_find_all(&re, &text, SPAN) {
        Ok(Value::Array(ref items)) => items.borrow().to_vec(),
        other => panic!("{other:?}"),
    };
    let first = match builtin_regex_find(&re, &text, SPAN) {
        Ok(Value::Some(ref m)) => (**m).clone(),
        other => panic!("{other:?}"),
    };
    drop(text);
    let shown: Vec<String> = all.iter().map(render).collect();
    assert_eq!(
        shown,
        [
            "Match { start: 1, end: 4, text: ééb, groups: [Some(éé), Some(b), None], named: Map{w: éé} }",
            "Match { start: 5, end: 6, text: é, groups: [Some(é), None, None], named: Map{w: é} }",
            "Match { start: 6, end: 7, text: 7, groups: [None, None, Some(7)], named: Map{d: 7} }",
        ]
    );
    let equal = |a: &Value, b: &Value| values_equal(a, b).expect("matches compare");
    assert!(equal(&first, &all[0]) && !equal(&first, &all[1]) && !equal(&all[1], &all[2]));
    assert_eq!(render(&first), shown[0]);
}

#[test]
fn urls_and_csv_of_hostile_size_answer_in_linear_time() {
    on_small_stack(|| {
        let many = format!("x://h{}?{}", "/s".repeat(100_000), "k=v&".repeat(100_000));
        let u = parse_url_text(&many).expect("parses");
        assert_eq!((u.path.len(), u.query.len()), (200_000, 100_001));
        let keys = Value::Url(std::rc::Rc::new(u));
        match builtin_url_query(&keys, SPAN) {
            Ok(Value::Map(ref m)) => assert_eq!(m.borrow().len(), 2),
            other => panic!("{other:?}"),
        }
        assert_eq!(
            parse_url_text("x:a\u{0}b").err().as_deref(),
            Some("URL.parse: URL is empty or contains whitespace/control characters")
        );
        let lone_crs = "a\r".repeat(200_000);
        assert_eq!(csv_parse_text(&lone_crs).map(|rows| rows.len()), Ok(200_000));
        let open = format!("\"{}", "a,\n".repeat(100_000));
        assert_eq!(csv_parse_text(&open), Err("CSV.parse: unterminated quoted field".into()));
    });
}
