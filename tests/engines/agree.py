#!/usr/bin/env python3
"""Engine agreement: each program runs under the interpreter (`quarn run`)
and as emitted Rust, and the two runs must agree.

The corpus is given as paths: a `.case` file gives its `run` cases (format
at the top of tests/run_cases.py; expectations are not read, the
interpreter's run is the reference), a directory gives each `.qrn` file in
it and each subdirectory's `main.qrn` as a program run checked, with no
arguments and no input. Programs are named by their path from the repository
root (and case name). Cases that run no program (a refused command line),
programs on a language before 5.2, and cases whose `before:` commands have
no counterpart in a built program are left out.

Each program is emitted with `quarn emit` and the same flags, and every
program of a shard becomes one module of one binary over the staged
runtime crates (so the runtime compiles once), chosen by name when it runs.
The binary's entry behaves as a generated crate's `main.rs`. Both runs get
a fresh directory with the program's files, its arguments and its input.

Agreeing means: the same exit status and standard output, and standard
error line for line, except that a runtime stop the interpreter renders as
a diagnostic ("error[QRN....]: message", its source lines, a blank line)
stands for the built program's "quarn fault: message". A program whose
emission the front end refuses exactly as `run` refuses it agrees too.

The exclusion file lists the programs that do not agree yet, each name on a
line of its own and the reason (the refusal, or the difference observed)
indented on the lines below. It is strict both ways: a program that
disagrees and is not listed fails, and so does a listed one that agrees.
A reason starting with "[out]" keeps the program out of the corpus (never
run), for programs whose output both engines may order differently.

With `--release --backend native` every program is emitted with
`--backend native` and the binary built with cargo's release profile, as
`quarn build --release --backend native` builds it: the optimiser then sees
the native code's constants, which a debug build never folds.

With `--engine web` the built side is the web package instead: a shard's
programs become modules of one WebAssembly library (the carried Web ABI
host over a dispatching `emitted` module, with an export that runs a
program's entry on the web host), built for wasm32 with the private
toolchain of tools/rustup and run by node (tests/engines/web_run.mjs). The
web host has no files and a clock that stands still, and keeps what the
program printed, the errors of its deferred actions and its stop; those,
and the exit status, must agree with `quarn run`. The web engine keeps its
own exclusion file.

With --python-exclusions the Python engine runs too (python_engine.py),
on the same corpus and interpreter runs, with its own exclusion file of the
same form: each entry names its program and, indented, the construct that
keeps it from agreeing (the emitter's refusal) or the difference seen.

usage: agree.py --quarn Q --stage DIR --work DIR --exclusions FILE
                [--engine native|web] [--python-exclusions FILE] [--shard K/N]
                [--jobs N] [--release] [--backend NAME] [--benchmarks DIR]
                [--update] PATH...

--update rewrites the exclusion file from this run: entries of this shard's
programs that now agree go, new differences are added with what was seen,
recorded refusals take the refusal seen now;
entries naming no program stay for the next run without it to report.
"""
import argparse
import atexit
import concurrent.futures
import copy
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "rust_check"))
import run_cases  # noqa: E402  (the case-file reader and runner)
import bench_programs  # noqa: E402  (the benchmarks' small sizes)
import python_engine  # noqa: E402  (the Python engine's builds and runs)
from compile_goldens import toml_str, write_if_changed  # noqa: E402
from open_dirs import first_open_ancestor  # noqa: E402
from run_emitted import MANIFEST  # noqa: E402  (the crate over the staged runtime)

OUT = "[out]"
# Seconds a run may take: a built program that never ends costs this much.
TIMEOUT = 45
EMIT_TIMEOUT = 300

# The binary's entry: what a generated crate's `main.rs` does, for the
# program chosen by its first argument (the arguments after it are the
# program's). Kept in this one place so that it can give way to the crate
# that `quarn emit --out-dir` writes.
ENTRY = """// Written by tests/engines/agree.py.
#![recursion_limit = "2048"]
#![allow(unused, unreachable_code, unused_braces, non_snake_case, dead_code)]
use std::ffi::OsString;
use std::io::Write;
use std::process::ExitCode;
use std::rc::Rc;

use quarn_rt::{Host, RunOutcome, Value};

{modules}
#[derive(Clone, Copy)]
struct Program {
    explicit_main: bool,
    run: fn(Rc<dyn Host>) -> RunOutcome,
    run_with_input: fn(Rc<dyn Host>, Vec<String>, String) -> RunOutcome,
    host: fn() -> Result<quarn_host_native::NativeHost, ExitCode>,
}

fn plain_host() -> Result<quarn_host_native::NativeHost, ExitCode> {
    Ok(quarn_host_native::NativeHost::new())
}
{hosts}

fn program(name: &str) -> Option<Program> {
    match name {
{arms}        _ => None,
    }
}

// Debug-built futures take kilobytes of stack a call: the program runs on
// a thread deep enough for the call-depth limit to be reached first, and
// for the release of values nested millions of levels deep; under an
// address-space limit, on a smaller one.
const STACK_BYTES: usize = 4 << 30;
const SMALL_STACK_BYTES: usize = 512 << 20;

fn main() -> ExitCode {
    stop_signals::install();
    let mut args = std::env::args_os().skip(1);
    let name = args.next().and_then(|n| n.into_string().ok()).unwrap_or_default();
    let Some(program) = program(&name) else {
        eprintln!("no program `{name}`");
        return ExitCode::from(2);
    };
    let args: Vec<OsString> = args.collect();
    let start = |bytes: usize, args: Vec<OsString>| std::thread::Builder::new().stack_size(bytes).spawn(move || run(program, args));
    let runner = start(STACK_BYTES, args.clone()).or_else(|_| start(SMALL_STACK_BYTES, args));
    ExitCode::from(runner.ok().and_then(|t| t.join().ok()).unwrap_or(101))
}

fn say(line: &str) {
    let _ = writeln!(std::io::stderr(), "{line}");
}

fn run(program: Program, raw_args: Vec<OsString>) -> u8 {
    let Ok(host) = (program.host)() else { return 1 };
    let host = Rc::new(host.ending_on_lost_output(end_on_lost_output));
    let flushed = host.clone();
    quarn_rt::on_stop_write_out(move || flushed.flush());
    let outcome = if program.explicit_main {
        let mut args = Vec::new();
        for (i, arg) in raw_args.into_iter().enumerate() {
            match arg.into_string() {
                Ok(text) => args.push(text),
                Err(raw) => {
                    let valid = std::str::from_utf8(raw.as_encoded_bytes()).map_or_else(|e| e.valid_up_to(), |_| 0);
                    say(&format!("quarn: argument {} is not valid UTF-8 (invalid byte at offset {valid})", i + 1));
                    return 1;
                }
            }
        }
        let input = match host.input() {
            Ok(text) => text,
            Err(error) => {
                say(&format!("quarn: {error}"));
                return 1;
            }
        };
        (program.run_with_input)(host.clone(), args, input)
    } else {
        (program.run)(host.clone())
    };
    host.flush();
    let mut status = match outcome {
        RunOutcome::Faulted(stop) => {
            say(&format!("quarn fault: {}", stop.message));
            1
        }
        RunOutcome::Completed(value) if program.explicit_main => exit_status(&value),
        RunOutcome::Completed(_) => 0,
    };
    if host.output_failed() {
        say("quarn: cannot write to standard output");
        if status == 0 {
            status = 1;
        }
    }
    status
}

fn end_on_lost_output() -> ! {
    say("quarn: cannot write to standard output");
    std::process::exit(1)
}

fn exit_status(result: &Value) -> u8 {
    let line = match result {
        Value::Ok(n) => match &**n {
            Value::Int(code) if (0..=255).contains(code) => return *code as u8,
            Value::Int(code) => format!("quarn: explicit main returned exit code {code}; expected 0..255"),
            other => format!("quarn: explicit main returned `Ok({})`; expected `Ok(int)`", other.kind()),
        },
        Value::Err(e) => match &**e {
            Value::Str(text) => text.to_string(),
            other => format!("quarn: explicit main returned `Err({})`; expected `Err(string)`", other.kind()),
        },
        other => format!("quarn: explicit main returned `{}`; expected `Result<int, string>`", other.kind()),
    };
    say(&line);
    1
}

{stop_signals}"""

# A generated crate's entry handles stop signals with this part of its
# template, which the binary's entry takes as it stands.
ENTRY_TEMPLATE = os.path.join(ROOT, "src", "quarn_build", "crate", "main.rs")
# Where a crate's entry constructs its host, and the stand-in for rustup
# that `emit --out-dir` checks the toolchain with.
HOST_START = "let host_impl = "
HOST_END = ";\n    let host = Rc::new("
STAND_IN = os.path.join(ROOT, "tools", "rustup")
# A private directory (mode 0700 up the tree) under the work directory:
# writing a crate refuses a shared temporary directory as its ancestor.
PRIVATE_TMP = None
STORAGE = None
# What `--release` and `--backend` ask for: the emit flags added to each
# program's own, and cargo's profile.
EMIT_FLAGS = []
PROFILE = "debug"
STOP_SIGNALS_START = "// An interrupt, termination or hangup signal"


def stop_signals_module():
    with open(ENTRY_TEMPLATE, encoding="utf-8") as template:
        text = template.read()
    return text[text.index(STOP_SIGNALS_START):]


STOP = re.compile(r"error\[QRN[45]\d\d\d\]: (.*)")


class Program:
    def __init__(self, name, case):
        self.name = name
        self.case = case
        argv = [a if isinstance(a, str) else os.fsdecode(a) for a in case.argv]
        cut = argv.index("--") if "--" in argv else len(argv)
        self.flags = argv[1:cut]  # what `run` and `emit` share
        self.args = case.argv[cut + 1:]  # the program's own, bytes kept


def runs_a_program(flags):
    """`run` flags that name a program (an entry file or a package root) on
    language 5.2 or later, and nothing `emit` cannot take. A second word
    after the entry is a refused command line, not a program."""
    entries, language, i, words = [], (9, 9), 0, 0  # no flag: the latest language
    while i < len(flags):
        flag = flags[i]
        if flag in ("--unchecked", "--locked"):
            i += 1
        elif flag in ("--root", "--language-version") and i + 1 < len(flags):
            if flag == "--root":
                entries.append(flags[i + 1])
            elif re.fullmatch(r"\d+\.\d+", flags[i + 1]):
                language = tuple(int(p) for p in flags[i + 1].split("."))
            else:
                return False
            i += 2
        elif flag.startswith("-"):
            return False
        else:
            entries.append(flag)
            words += 1
            i += 1
    return len(entries) >= 1 and words <= 1 and language >= (5, 2)


def programs_of(path):
    """The programs a corpus path gives, in order."""
    found = []
    if os.path.isdir(path):
        label = os.path.relpath(path, ROOT)
        for entry in sorted(os.listdir(path)):
            full = os.path.join(path, entry)
            if entry.endswith(".qrn"):
                found.append((f"{label}/{entry}", directory_case(path, [entry], entry)))
            elif os.path.isfile(os.path.join(full, "main.qrn")):
                files = sorted(os.path.relpath(os.path.join(d, f), full)
                               for d, _, fs in os.walk(full) for f in fs)
                found.append((f"{label}/{entry}", directory_case(full, files, "main.qrn")))
        return [Program(n, c) for n, c in found]
    seen = set()
    for case in run_cases.parse(path):
        if not case.argv or case.argv[0] != "run" or case.before:
            continue
        name = f"{os.path.relpath(path, ROOT)}: {case.name}"
        while name in seen:
            name += " (again)"
        seen.add(name)
        program = Program(name, case)
        if runs_a_program(program.flags):
            found.append(program)
    return found


def benchmark_programs(path):
    """Each benchmark in the directory with its small sizes, run unchecked."""
    label = os.path.relpath(path, ROOT)
    found = []
    for entry, text in bench_programs.programs(path):
        case = run_cases.Case(entry, 0)
        case.argv = ["run", "--unchecked", entry]
        case.files.append((entry, text.encode("utf-8")))
        found.append(Program(f"{label}/{entry}", case))
    return found


def directory_case(where, files, entry):
    case = run_cases.Case(entry, 0)
    case.argv = ["run", entry]
    for rel in files:
        # As bytes: a case's `{{...}}` forms mean nothing in a program's own files.
        with open(os.path.join(where, rel), "rb") as f:
            case.files.append((rel, f.read()))
    return case


def read_exclusions(path):
    """name -> reason, in the file's order."""
    entries = {}
    name = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line[0] in " \t":
                if name is None:
                    raise SystemExit(f"{path}: a reason before any program name: {line.strip()}")
                entries[name] = (entries[name] + "\n" + line.strip()).strip()
            else:
                name = line
                entries[name] = ""
    return entries


def record_outcome(entries, name, found):
    """Updates one program's entry from what this run saw: a program that
    agrees leaves, a new difference is added, and a refusal recorded earlier
    is replaced by what is seen now (the emitter's refusals move as it
    grows); a reason written by hand stays."""
    if not found:
        entries.pop(name, None)
        return
    seen = "\n".join(found)
    if name not in entries or entries[name].startswith("refused:"):
        entries[name] = seen


def write_exclusions(path, entries):
    with open(path, encoding="utf-8") as f:
        head = "".join(l for l in f if l.startswith("#"))
    body = "".join(f"{name}\n" + "".join(f"    {r}\n" for r in reason.split("\n")) for name, reason in entries.items())
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + "\n" + body)


def package_root(flags):
    return flags[flags.index("--root") + 1] if "--root" in flags[:-1] else None


def package_host(quarn, program, cwd, flags):
    """The host a generated crate's entry makes for a package program (its
    file capabilities and extern replay store), taken from the entry that
    `emit --out-dir` writes, as a function of this binary: the package's
    root is the directory the crate's program runs in, and here the root
    the case names under the program's directory."""
    crate = os.path.join(cwd, ".quarn-engines-crate")
    done = subprocess.run([quarn, "emit", *flags, "--out-dir", crate], cwd=cwd, capture_output=True,
                          timeout=EMIT_TIMEOUT, env={"PATH": f"{STAND_IN}:/usr/bin:/bin", "LANG": "C.UTF-8",
                                                     "HOME": cwd, "QUARN_STORAGE_DIR": STORAGE})
    if done.returncode != 0:
        return None
    with open(os.path.join(crate, "src", "main.rs"), encoding="utf-8") as entry:
        text = entry.read()
    start = text.index(HOST_START) + len(HOST_START)
    block = text[start:text.index(HOST_END, start)]
    root = json.dumps(package_root(program.flags).replace(run_cases.CWD + "/", ""))
    block = (block.replace("std::env::current_dir()", f"std::env::current_dir().map(|dir| dir.join({root}))")
             .replace("return ExitCode::FAILURE;", "return Err(ExitCode::FAILURE);"))
    return f"Ok({block})"


def emit(quarn, program):
    """The module text and, for a package program, its host's construction;
    or the failed emission's (status, stderr)."""
    private = PRIVATE_TMP if package_root(program.flags) is not None else None
    with tempfile.TemporaryDirectory(prefix="quarn-emit-", dir=private) as cwd:
        run_cases.place_files(program.case, cwd)
        flags = [f.replace(run_cases.CWD, cwd) for f in program.flags]
        try:
            done = subprocess.run([quarn, "emit", *flags, *EMIT_FLAGS], cwd=cwd, capture_output=True, timeout=EMIT_TIMEOUT,
                                  env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                                       "HOME": cwd})
        except subprocess.TimeoutExpired:
            return None, (None, f"emit timed out after {EMIT_TIMEOUT} s\n")
        if done.returncode == 0:
            host = None
            if package_root(program.flags) is not None:
                host = package_host(quarn, program, cwd, flags)
                if host is None:
                    return None, (1, "quarn: `emit --out-dir` wrote no crate entry for the package\n")
            return (done.stdout.decode("utf-8"), host), None
    err = done.stderr.decode("utf-8", "surrogateescape")
    return None, (done.returncode, err)


def run(executable, case):
    try:
        return run_cases.run(executable, case, {})
    except subprocess.TimeoutExpired:
        return "no end", "", f"timed out after {TIMEOUT} s\n"


def as_fault(stderr):
    """Standard error with each rendered runtime stop put as the built
    program says it."""
    lines = stderr.split("\n")
    out, i = [], 0
    while i < len(lines):
        stop = STOP.fullmatch(lines[i])
        if stop is None:
            out.append(lines[i])
            i += 1
            continue
        out.append(f"quarn fault: {stop.group(1)}")
        i += 1
        while i < len(lines) and lines[i] != "":
            i += 1
        i += 1  # the blank line that closes the diagnostic
    return "\n".join(out)


def first_difference(kind, want, got):
    a, b = want.split("\n"), got.split("\n")
    for n, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"{kind} line {n + 1}: interpreter {x!r}, built {y!r}"
    n = min(len(a), len(b))
    return f"{kind}: interpreter has {len(a)} lines, built {len(b)} (line {n + 1}: {(a + b)[n]!r})"


def compare(interp, built):
    """The differences between the two runs, as lines."""
    found = []
    if interp[0] != built[0]:
        found.append(f"status: interpreter {interp[0]}, built {built[0]}")
    if interp[1] != built[1]:
        found.append(first_difference("stdout", interp[1], built[1]))
    want = as_fault(interp[2])
    if want != built[2]:
        found.append(first_difference("stderr", want, built[2]))
    return found


def refusal_agrees(interp, refused):
    """`emit` refused the program as `run` did (a front-end error)."""
    return interp[0] == refused[0] and interp[1] == "" and interp[2] == refused[1]


def build(work, stage, crate, emitted):
    """Writes the crate of the emitted modules and builds it; the binary or
    the build's failure."""
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "programs"), exist_ok=True)
    crates = os.path.join(os.path.abspath(stage), "crates")
    write_if_changed(os.path.join(work, "Cargo.toml"),
                     MANIFEST.format(name=crate, rt=toml_str(os.path.join(crates, "quarn_rt")),
                                     host=toml_str(os.path.join(crates, "quarn_host_native"))))
    modules, arms = [], []
    hosts = []
    for module, (program, (text, host)) in emitted.items():
        write_if_changed(os.path.join(src, "programs", f"{module}.rs"), text)
        modules.append(f"// {program.name}\n#[path = \"programs/{module}.rs\"]\nmod {module};\n")
        host_fn = "plain_host"
        if host is not None:
            host_fn = f"host_{module}"
            hosts.append(f"fn {host_fn}() -> Result<quarn_host_native::NativeHost, ExitCode> {{\n    {host}\n}}\n")
        arms.append(f"        \"{module}\" => Some(Program {{ explicit_main: {module}::QUARN_EXPLICIT_MAIN, "
                    f"run: {module}::run_with_host, run_with_input: {module}::run_with_host_and_input, "
                    f"host: {host_fn} }}),\n")
    write_if_changed(os.path.join(src, "main.rs"),
                     ENTRY.replace("{modules}", "".join(modules)).replace("{arms}", "".join(arms))
                     .replace("{hosts}", "".join(hosts))
                     .replace("{stop_signals}", stop_signals_module()))
    release = ["--release"] if PROFILE == "release" else []
    built = subprocess.run(["/usr/bin/cargo", "build", "--offline", "-q", "-j", "3", *release, "--manifest-path",
                            os.path.join(work, "Cargo.toml")], capture_output=True, text=True)
    if built.returncode != 0:
        return None, built.stderr
    target = os.environ.get("CARGO_TARGET_DIR", os.path.join(work, "target"))
    return os.path.join(target, PROFILE, crate), None


# The web library's `emitted` module: every program of the shard, and an
# export that runs one program's entry on the web host the way a generated
# crate's `main.rs` runs it on the native host (exit status, "quarn fault:"
# line, the explicit main's result), returning the run as JSON.
WEB_EMITTED = """// Written by tests/engines/agree.py.
#![allow(unused, unreachable_code, unused_braces, non_snake_case, dead_code)]
use std::rc::Rc;

use quarn_rt::{Host, JsonValue, RunOutcome, Value};

{modules}
struct Program {
    explicit_main: bool,
    run: fn(Rc<dyn Host>) -> RunOutcome,
    run_with_input: fn(Rc<dyn Host>, Vec<String>, String) -> RunOutcome,
}

fn program(name: &str) -> Option<Program> {
    match name {
{arms}        _ => None,
    }
}

pub fn quarn_export_names() -> &'static [&'static str] {
    &[]
}

// No export reaches it: the host refuses every name this library does not list.
pub fn call_export_with_host(_host: Rc<dyn Host>, _name: &str, _args: Vec<Value>) -> RunOutcome {
    RunOutcome::Completed(Value::Unit)
}

fn exit_status(result: &Value, err: &mut String) -> u8 {
    let line = match result {
        Value::Ok(n) => match &**n {
            Value::Int(code) if (0..=255).contains(code) => return *code as u8,
            Value::Int(code) => format!("quarn: explicit main returned exit code {code}; expected 0..255"),
            other => format!("quarn: explicit main returned `Ok({})`; expected `Ok(int)`", other.kind()),
        },
        Value::Err(e) => match &**e {
            Value::Str(text) => text.to_string(),
            other => format!("quarn: explicit main returned `Err({})`; expected `Err(string)`", other.kind()),
        },
        other => format!("quarn: explicit main returned `{}`; expected `Result<int, string>`", other.kind()),
    };
    err.push_str(&line);
    err.push('\\n');
    1
}

/// {"status":N,"stdout":"...","stderr":"..."} of program NAME run with the
/// arguments ARGS (a JSON array of strings) and standard input INPUT.
#[unsafe(no_mangle)]
pub extern "C" fn quarn_test_run(
    name_ptr: *const u8, name_len: usize, args_ptr: *const u8, args_len: usize, input_ptr: *const u8, input_len: usize,
) -> u64 {
    let name = crate::read_utf8(name_ptr as usize, name_len, "program").unwrap_or_default();
    let args_json = crate::read_utf8(args_ptr as usize, args_len, "arguments").unwrap_or_default();
    let input = crate::read_utf8(input_ptr as usize, input_len, "input").unwrap_or_default();
    let args: Vec<String> = match quarn_rt::json_parse(&args_json) {
        Ok(JsonValue::Array(items)) => items.iter().map(|item| match item {
            JsonValue::String(text) => text.to_string(),
            _ => String::new(),
        }).collect(),
        _ => Vec::new(),
    };
    let Some(program) = program(&name) else {
        return crate::store_string(format!("{{\\"status\\":2,\\"stdout\\":\\"\\",\\"stderr\\":\\"no program {name}\\"}}"));
    };
    let host = Rc::new(crate::WebHost::new(input.clone()));
    let outcome = if program.explicit_main {
        (program.run_with_input)(host.clone(), args, input)
    } else {
        (program.run)(host.clone())
    };
    let mut err = String::new();
    for rendered in host.deferred.borrow().iter() {
        err.push_str("deferred action error: ");
        err.push_str(rendered);
        err.push('\\n');
    }
    let status = match outcome {
        RunOutcome::Faulted(stop) => {
            err.push_str(&format!("quarn fault: {}\\n", stop.message));
            1
        }
        RunOutcome::Completed(value) if program.explicit_main => exit_status(&value, &mut err),
        RunOutcome::Completed(_) => 0,
    };
    let mut out = String::new();
    for line in host.prints.borrow().iter() {
        out.push_str(line);
        out.push('\\n');
    }
    let mut json = format!("{{\\"status\\":{status},\\"stdout\\":");
    crate::push_json_string(&mut json, &out);
    json.push_str(",\\"stderr\\":");
    crate::push_json_string(&mut json, &err);
    json.push('}');
    crate::store_string(json)
}
"""

WEB_MANIFEST = """[package]
name = "{name}"
version = "0.0.0"
edition = "2024"
publish = false

[lib]
path = "src/lib.rs"
crate-type = ["cdylib"]

[dependencies]
quarn_rt = {{ path = {rt} }}

# Not a member of the runtime workspace.
[workspace]
"""
WEB_HOST_DIR = os.path.join(ROOT, "runtime", "web")
# The argument check's tables of a library without exports.
WEB_ABI_TYPES = """use crate::abi_check::{AbiDecl, Export};
pub(crate) static DECLS: &[AbiDecl] = &[];
pub(crate) static EXPORTS: &[Export] = &[];
"""
WEB_RUNNER = os.path.join(HERE, "web_run.mjs")
WEB_TARGET = "wasm32-unknown-unknown"
# The stack the web build links with (quarn_build/web_build.h).
WEB_STACK_BYTES = 8 << 20


def build_web(work, stage, crate, emitted):
    """Writes the library of the emitted modules and builds it for wasm32
    with the private toolchain; the library or the build's failure."""
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "programs"), exist_ok=True)
    crates = os.path.join(os.path.abspath(stage), "crates")
    write_if_changed(os.path.join(work, "Cargo.toml"),
                     WEB_MANIFEST.format(name=crate, rt=toml_str(os.path.join(crates, "quarn_rt"))))
    for name in ("lib.rs", "abi_check.rs"):
        with open(os.path.join(WEB_HOST_DIR, name), encoding="utf-8") as f:
            write_if_changed(os.path.join(src, name), f.read())
    write_if_changed(os.path.join(src, "abi_types.rs"), WEB_ABI_TYPES)
    modules, arms = [], []
    for module, (program, (text, _host)) in emitted.items():
        write_if_changed(os.path.join(src, "programs", f"{module}.rs"), text)
        modules.append(f"// {program.name}\n#[path = \"programs/{module}.rs\"]\nmod {module};\n")
        arms.append(f"        \"{module}\" => Some(Program {{ explicit_main: {module}::QUARN_EXPLICIT_MAIN, "
                    f"run: {module}::run_with_host, run_with_input: {module}::run_with_host_and_input }}),\n")
    write_if_changed(os.path.join(src, "emitted.rs"),
                     WEB_EMITTED.replace("{modules}", "".join(modules)).replace("{arms}", "".join(arms)))
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO_", "RUSTC", "RUSTFLAGS"))}
    env["CARGO_HOME"] = os.environ.get("CARGO_HOME", os.path.join(work, "cargo-home"))
    target = os.environ.get("CARGO_TARGET_DIR", os.path.join(work, "target"))
    env["CARGO_TARGET_DIR"] = target
    env["CARGO_ENCODED_RUSTFLAGS"] = f"-Clink-arg=-zstack-size={WEB_STACK_BYTES}"
    built = subprocess.run([os.path.join(STAND_IN, "rustup"), "run", "1.96.0", "cargo", "build", "--offline", "-q",
                            "-j", "3", "--target", WEB_TARGET, "--manifest-path", os.path.join(work, "Cargo.toml")],
                           capture_output=True, text=True, env=env)
    if built.returncode != 0:
        return None, built.stderr
    return os.path.join(target, WEB_TARGET, "debug", crate + ".wasm"), None


def run_web(library, modules, jobs):
    """Each program's run by the web engine: module -> (status, stdout, stderr)."""
    runs = []
    for module, (program, _) in modules.items():
        args = [a if isinstance(a, str) else os.fsdecode(a) for a in program.args]
        stdin = program.case.stdin or ""
        if isinstance(stdin, bytes):
            stdin = stdin.decode("utf-8", "replace")
        runs.append({"id": module, "program": module, "args": args, "stdin": stdin})
    done = subprocess.run(["node", WEB_RUNNER, library, str(jobs), str(TIMEOUT)], input=json.dumps(runs),
                          capture_output=True, text=True)
    results = {}
    for line in done.stdout.splitlines():
        row = json.loads(line)
        results[row["id"]] = (row["status"], row["stdout"], row["stderr"])
    for module in modules:
        results.setdefault(module, ("no result", "", done.stderr))
    return results


def crate_name(work):
    """The crate's name, one per work directory: binaries of one name in a
    shared target directory would stand for one another."""
    return "quarn_engines_" + hashlib.sha1(os.path.abspath(work).encode()).hexdigest()[:10]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--exclusions", required=True)
    ap.add_argument("--python-exclusions")
    ap.add_argument("--shard", default="1/1")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--release", action="store_true")
    ap.add_argument("--backend")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--benchmarks", action="append", default=[])
    ap.add_argument("--engine", choices=("native", "web"), default="native")
    ap.add_argument("paths", nargs="+")
    opts = ap.parse_args()
    global EMIT_FLAGS, PROFILE
    EMIT_FLAGS = ["--backend", opts.backend] if opts.backend else []
    PROFILE = "release" if opts.release else "debug"
    quarn = os.path.abspath(opts.quarn)
    run_cases.RUN_TIMEOUT = TIMEOUT
    k, n = (int(x) for x in opts.shard.split("/"))
    global PRIVATE_TMP, STORAGE
    PRIVATE_TMP = os.path.join(os.path.abspath(opts.work), "tmp")
    os.makedirs(PRIVATE_TMP, exist_ok=True)
    os.chmod(PRIVATE_TMP, 0o700)
    # A package's `emit --out-dir` locks its crate in a build workspace under
    # the storage directory, which must have no ancestor others may write to
    # (cargo reads configuration from every ancestor): a work tree under such
    # a directory (a clone in /tmp) keeps its storage under $HOME instead.
    STORAGE = os.path.join(PRIVATE_TMP, "storage")
    os.makedirs(STORAGE, mode=0o700, exist_ok=True)
    home = os.path.expanduser("~")
    if first_open_ancestor(PRIVATE_TMP) and not first_open_ancestor(home):
        STORAGE = tempfile.mkdtemp(prefix="quarn-engines-", dir=home)
        atexit.register(shutil.rmtree, STORAGE, True)

    corpus = [p for path in opts.paths for p in programs_of(path)]
    try:
        corpus += [p for path in opts.benchmarks for p in benchmark_programs(path)]
    except ValueError as e:
        print(f"FAIL {e}")
        return 1
    names = {p.name for p in corpus}
    excluded = read_exclusions(opts.exclusions)
    problems = [f"{name}: excluded, but no such program in the corpus" for name in excluded if name not in names]
    py_excluded = read_exclusions(opts.python_exclusions) if opts.python_exclusions else None
    if py_excluded is not None:
        problems += [f"{name}: excluded for Python, but no such program in the corpus" for name in py_excluded
                     if name not in names]
    shard = [p for i, p in enumerate(corpus) if i % n == k - 1]
    mine = [p for p in shard if not excluded.get(p.name, "").startswith(OUT)]
    py_mine = [] if py_excluded is None else [p for p in shard if not py_excluded.get(p.name, "").startswith(OUT)]
    interpreted = [p for p in shard if p in mine or p in py_mine]
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs)

    # Emission first; the interpreter's runs go on while cargo builds.
    started = time.monotonic()
    emitting = [pool.submit(emit, quarn, p) for p in mine]
    interpreting = {p.name: pool.submit(run, quarn, p.case) for p in interpreted}
    emitted = [job.result() for job in emitting]
    modules = {f"p{i}": (p, e[0]) for i, (p, e) in enumerate(zip(mine, emitted)) if e[0] is not None}
    print(f"shard {k}/{n}: {len(mine)} program(s), {len(modules)} emitted; building", flush=True)
    building = concurrent.futures.ThreadPoolExecutor(max_workers=1).submit(
        build_web if opts.engine == "web" else build, opts.work, opts.stage, crate_name(opts.work), modules)
    interp = [interpreting[p.name].result() for p in mine]
    py_work = os.path.join(os.path.abspath(opts.work), "python")
    os.makedirs(py_work, exist_ok=True)
    py_jobs = [pool.submit(python_engine.agree, quarn, p, interpreting[p.name].result(), py_work) for p in py_mine]
    outcome = {}  # name -> differences (empty: agrees)
    for i, (program, (text, refused)) in enumerate(zip(mine, emitted)):
        if text is not None:
            continue
        if refusal_agrees(interp[i], refused):
            outcome[program.name] = []
        else:
            outcome[program.name] = ["refused: " + next((l for l in refused[1].splitlines() if l.strip()), "")]
    binary, failure = building.result()
    built_at = time.monotonic()
    if binary is None:
        print(failure)
        print("FAIL the emitted programs do not build together")
        return 1

    def built_run(module):
        program = modules[module][0]
        case = copy.copy(program.case)
        case.argv = [module, *program.args]
        return program.name, run(binary, case)

    index = {p.name: i for i, p in enumerate(mine)}
    if opts.engine == "web":
        for module, result in run_web(binary, modules, opts.jobs).items():
            name = modules[module][0].name
            outcome[name] = compare(interp[index[name]], result)
    else:
        for name, result in pool.map(built_run, modules):
            outcome[name] = compare(interp[index[name]], result)

    for program in mine:
        found, listed = outcome[program.name], program.name in excluded
        if found and not listed:
            problems.append(f"{program.name}: engines differ\n    " + "\n    ".join(found))
        elif listed and not found:
            problems.append(f"{program.name}: now agrees: remove it from exclusions")
    py_started = time.monotonic()
    py_outcome = {p.name: job.result() for p, job in zip(py_mine, py_jobs)}
    py_ended = time.monotonic()
    for program in py_mine:
        found, listed = py_outcome[program.name], program.name in py_excluded
        if found and not listed:
            problems.append(f"{program.name}: the Python engine differs\n    " + "\n    ".join(found))
        elif listed and not found:
            problems.append(f"{program.name}: now agrees under Python: remove it from the Python exclusions")
    if opts.update and py_excluded is not None:
        for program in py_mine:
            record_outcome(py_excluded, program.name, py_outcome[program.name])
        write_exclusions(opts.python_exclusions, dict(sorted(py_excluded.items())))
    if opts.update:
        for program in mine:
            record_outcome(excluded, program.name, outcome[program.name])
        write_exclusions(opts.exclusions, dict(sorted(excluded.items())))
    agree = sum(1 for p in mine if not outcome[p.name])
    print(f"emitted, interpreted and built in {built_at - started:.0f} s; "
          f"built programs ran in {py_started - built_at:.0f} s")
    if py_excluded is not None:
        py_agree = sum(1 for p in py_mine if not py_outcome[p.name])
        print(f"python: {py_agree} of {len(py_mine)} agree (finished {py_ended - py_started:.0f} s after the Rust runs)")
    for problem in problems:
        print("FAIL " + problem)
    print(f"{agree} of {len(mine)} agree, {len(mine) - agree} excluded" if not problems
          else f"{len(problems)} failure(s)")
    return 1 if problems and not opts.update else 0


if __name__ == "__main__":
    sys.exit(main())
