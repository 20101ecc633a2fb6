// Runs the shared leaf-vector table (tests/vectors/*.jsonl, found through
// QUARN_VECTOR_DIR) against this runtime: every row of every file must hold,
// and a leaf, value tag or host setting this runner does not know fails its
// row, so a row added for one engine alone cannot pass unnoticed. Scripted
// rows (a few steps over named values) run step by step.
#[path = "vectors/answer.rs"]
mod answer;
#[path = "vectors/codec.rs"]
mod codec;
#[path = "vectors/diag.rs"]
mod diag;
#[path = "vectors/envelope_leaves.rs"]
mod envelope_leaves;
#[path = "vectors/host.rs"]
mod host;
#[path = "vectors/json.rs"]
mod json;
#[path = "vectors/leaves.rs"]
mod leaves;
#[path = "vectors/stdlib_leaves.rs"]
mod stdlib_leaves;

use codec::{Names, Refusal, debug_text, decode, same_value};
use json::Json;
use leaves::{Answer, MEMBER_SPAN, SPAN, leaf};
use std::path::PathBuf;

enum Outcome {
    Pass,
    Fail(String),
}

fn from_refusal(Refusal(why): Refusal) -> Outcome {
    Outcome::Fail(format!("bad row: {why}"))
}

fn stop_text(e: &RtErrorView) -> String {
    format!("{} \"{}\"", e.0.code, e.0.message)
}

struct RtErrorView<'a>(&'a quarn_value::RtError);

/// Calls one leaf and checks its answer against `expect` or `stop` when the
/// step names one; the answer's value is returned for naming.
fn run_call(step: &Json, names: &mut Names) -> Result<Option<quarn_value::Value>, Outcome> {
    let name = match step.get("leaf") {
        Some(Json::String(n)) => n.clone(),
        _ => return Err(Outcome::Fail("a row needs `leaf`".into())),
    };
    let Some(args_json) = step.get("args") else { return Err(Outcome::Fail("a row needs `args`".into())) };
    let Some(run) = leaf(&name) else { return Err(Outcome::Fail(format!("unknown leaf `{name}`"))) };
    let args = codec::items(args_json)
        .and_then(|xs| xs.iter().map(|x| decode(x, names)).collect::<Result<Vec<_>, _>>())
        .map_err(from_refusal)?;
    let got: Answer = run(&args).map_err(from_refusal)?;
    if let Err(e) = &got
        && e.message.ends_with("has no leaf in this build")
    {
        return Err(Outcome::Fail(format!("not built: {}", e.message)));
    }
    let (expect, stop) = (step.get("expect"), step.get("stop"));
    if expect.is_some() && stop.is_some() {
        return Err(Outcome::Fail("a row holds at most one of `expect` and `stop`".into()));
    }
    if let Some(expect) = expect {
        let want = decode(expect, names).map_err(from_refusal)?;
        return match &got {
            Err(e) => Err(Outcome::Fail(format!("expected a value, got the stop {}", stop_text(&RtErrorView(e))))),
            Ok(have) if same_value(&want, have) => Ok(Some(have.clone())),
            Ok(have) => Err(Outcome::Fail(format!("expected {}\n     got {}", debug_text(&want), debug_text(have)))),
        };
    }
    if let Some(stop) = stop {
        let (Some(Json::String(code)), Some(Json::String(message))) = (stop.get("code"), stop.get("message")) else {
            return Err(Outcome::Fail("`stop` needs `code` and `message`".into()));
        };
        let span = match stop.get("span") {
            None => SPAN,
            Some(Json::String(s)) if s == "member" => MEMBER_SPAN,
            Some(_) => return Err(Outcome::Fail("a stop's `span` can only be \"member\"".into())),
        };
        return match &got {
            Ok(v) => Err(Outcome::Fail(format!("expected the stop {code}, got {}", debug_text(v)))),
            Err(e) if e.code != code || e.message != *message => Err(Outcome::Fail(format!(
                "expected the stop {code} \"{message}\", got {}",
                stop_text(&RtErrorView(e))
            ))),
            Err(e) if e.span != span => Err(Outcome::Fail("the stop does not carry the span the row names".into())),
            Err(_) => Ok(None),
        };
    }
    match got {
        Ok(v) => Ok(Some(v)),
        Err(e) => Err(Outcome::Fail(format!("the step stopped: {}", stop_text(&RtErrorView(&e))))),
    }
}

fn check_row(row: &Json) -> Outcome {
    let mut names = Names::new();
    if let Err(r) = host::start_row(row.get("host")) {
        return from_refusal(r);
    }
    if let Some(script) = row.get("script") {
        let Ok(steps) = codec::items(script) else { return Outcome::Fail("`script` is a list of steps".into()) };
        for (n, step) in steps.iter().enumerate() {
            let value = if step.get("leaf").is_some() {
                match run_call(step, &mut names) {
                    Ok(v) => v,
                    Err(Outcome::Fail(why)) => return Outcome::Fail(format!("step {}: {why}", n + 1)),
                    Err(other) => return other,
                }
            } else {
                match step.get("value").map(|v| decode(v, &mut names)) {
                    Some(Ok(v)) => Some(v),
                    Some(Err(r)) => return from_refusal(r),
                    None => return Outcome::Fail(format!("step {}: a step needs `leaf` or `value`", n + 1)),
                }
            };
            if let Some(Json::String(name)) = step.get("let") {
                match value {
                    Some(v) => {
                        names.insert(name.clone(), v);
                    }
                    None => return Outcome::Fail(format!("step {}: a stop cannot be named", n + 1)),
                }
            }
        }
        return Outcome::Pass;
    }
    if row.get("expect").is_none() && row.get("stop").is_none() {
        return Outcome::Fail("a row needs exactly one of `expect` and `stop`".into());
    }
    let outcome = match run_call(row, &mut names) {
        Ok(_) if host::row_host().handles_open() > 0 => Outcome::Fail("the leaf left a file handle open".into()),
        Ok(_) => Outcome::Pass,
        Err(o) => o,
    };
    // Cells named by a row may hold themselves; emptying them lets the row
    // free what it built.
    for v in names.values() {
        if let quarn_value::Value::Array(a) = v {
            a.borrow_mut().clear();
        }
        if let quarn_value::Value::Map(m) = v {
            m.borrow_mut().clear();
        }
    }
    outcome
}

fn vector_dir() -> PathBuf {
    match std::env::var_os("QUARN_VECTOR_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("../../../../tests/vectors"),
    }
}

fn run_all() -> Result<String, String> {
    let dir = vector_dir();
    let mut files: Vec<String> = std::fs::read_dir(&dir)
        .map_err(|e| format!("cannot read {}: {e}", dir.display()))?
        .filter_map(|e| e.ok().map(|e| e.file_name().to_string_lossy().into_owned()))
        .filter(|n| n.ends_with(".jsonl"))
        .collect();
    files.sort();
    if files.is_empty() {
        return Err(format!("no vector files in {}", dir.display()));
    }
    let mut failures = Vec::new();
    let mut summary = String::new();
    for file in &files {
        let text = std::fs::read_to_string(dir.join(file)).map_err(|e| format!("{file}: {e}"))?;
        let mut passed = 0usize;
        for (line_no, line) in text.lines().enumerate() {
            if line.trim().is_empty() {
                continue;
            }
            let row = match json::parse(line) {
                Ok(row) => row,
                Err(e) => {
                    failures.push(format!("{file}:{}: bad JSON: {e}", line_no + 1));
                    continue;
                }
            };
            let note = match row.get("note") {
                Some(Json::String(n)) => format!(" ({n})"),
                _ => String::new(),
            };
            match check_row(&row) {
                Outcome::Pass => passed += 1,
                Outcome::Fail(why) => failures.push(format!("{file}:{}{note}: {why}", line_no + 1)),
            }
        }
        summary.push_str(&format!("{file}: {passed} passed\n"));
    }
    if failures.is_empty() { Ok(summary) } else { Err(format!("{summary}\n{}", failures.join("\n"))) }
}

/// Checks the rows of one file, every one of which must hold.
fn check_all(text: &str) -> Result<String, String> {
    let mut failures = Vec::new();
    let mut passed = 0usize;
    for (line_no, line) in text.lines().enumerate() {
        let outcome = match json::parse(line) {
            Ok(row) => check_row(&row),
            Err(e) => Outcome::Fail(format!("bad JSON: {e}")),
        };
        match outcome {
            Outcome::Pass => passed += 1,
            Outcome::Fail(why) => failures.push(format!("{}: {why}\n     row: {}", line_no + 1, line.chars().take(300).collect::<String>())),
        }
    }
    if failures.is_empty() {
        Ok(format!("{passed} random rows hold"))
    } else {
        failures.truncate(30);
        Err(failures.join("\n"))
    }
}

/// Rows a seeded generator linked with the C++ core writes with its answers;
/// the CTest test `rust.random_rows` names the generator, the seed and where
/// the rows go. Without them there is nothing to check.
#[test]
fn random_rows_agree_with_the_cpp_core() {
    let (Some(generator), Some(seed), Some(rows)) = (
        std::env::var_os("QUARN_RANDOM_ROWS_GENERATOR"),
        std::env::var_os("QUARN_RANDOM_ROWS_SEED"),
        std::env::var_os("QUARN_RANDOM_ROWS"),
    ) else {
        println!("no row generator named; nothing to check");
        return;
    };
    let status = std::process::Command::new(&generator).arg(&seed).arg(&rows).status().expect("run the row generator");
    assert!(status.success(), "the row generator failed: {status}");
    let text = std::fs::read_to_string(&rows).expect("read the generated rows");
    let worker = std::thread::Builder::new().stack_size(256 << 20).spawn(move || check_all(&text)).expect("spawn");
    match worker.join().expect("the row runner panicked") {
        Ok(summary) => println!("{summary}"),
        Err(report) => panic!("{report}"),
    }
}

/// Answer mode, for differential runs across engines: with
/// QUARN_VECTOR_ANSWER_IN naming a file of rows and QUARN_VECTOR_ANSWER_OUT a
/// file to write, each row's answer is written (one line per input line)
/// instead of checked. Without them there is nothing to answer.
#[test]
fn answers_the_rows_of_the_named_file() {
    let (Some(input), Some(output)) = (std::env::var_os("QUARN_VECTOR_ANSWER_IN"), std::env::var_os("QUARN_VECTOR_ANSWER_OUT"))
    else {
        println!("no rows to answer");
        return;
    };
    let text = std::fs::read_to_string(&input).expect("read the rows");
    let worker = std::thread::Builder::new()
        .stack_size(256 << 20)
        .spawn(move || {
            use std::io::Write;
            let mut out = std::io::BufWriter::new(std::fs::File::create(&output).expect("create the answers"));
            for line in text.lines() {
                let answer = match json::parse(line) {
                    Ok(row) => answer::answer_row(&row),
                    Err(e) => answer::skip(&format!("bad JSON: {e}")),
                };
                writeln!(out, "{answer}").expect("write an answer");
                out.flush().expect("flush the answers");
            }
        })
        .expect("spawn");
    worker.join().expect("the answer runner panicked");
}

#[test]
fn every_row_of_the_built_leaves_holds() {
    // Rows build values up to a million levels deep; a large stack keeps the
    // bounded walks of the runner itself comfortable.
    let worker = std::thread::Builder::new().stack_size(256 << 20).spawn(run_all).expect("spawn the row runner");
    match worker.join().expect("the row runner panicked") {
        Ok(summary) => println!("{summary}"),
        Err(report) => panic!("{report}"),
    }
}

/// A row this runner cannot read fails: an unknown leaf, value tag or host
/// setting is never skipped as work for later.
#[test]
fn rows_of_unknown_leaves_tags_and_host_settings_fail() {
    for row in [
        r#"{"leaf": "no_such_leaf", "args": [], "expect": 1}"#,
        r#"{"leaf": "builtin_to_int", "args": [{"no_such_tag": 1}], "expect": 1}"#,
        r#"{"leaf": "builtin_to_int", "args": ["1"], "expect": {"no_such_tag": 1}}"#,
        r#"{"host": {"no_such_setting": 1}, "leaf": "builtin_to_int", "args": ["1"], "expect": {"some": 1}}"#,
    ] {
        assert!(check_all(row).is_err(), "{row}");
    }
    assert!(check_all(r#"{"leaf": "builtin_to_int", "args": ["1"], "expect": {"some": 1}}"#).is_ok());
}
