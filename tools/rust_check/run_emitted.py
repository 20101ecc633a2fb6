#!/usr/bin/env python3
"""Runs emitted Rust against the interpreter's expectations: every `run` case
of the given case files is emitted with `quarn emit` (the same flags), all
modules are built into one binary over the staged runtime crates and the
native host, and each program runs in a directory holding the case's files.
Its standard output must be the case's expected output; a fault must be the
case's first diagnostic line ("error[CODE]: message") at the same place.

With --native the programs are emitted with `--backend native`: the native
module, or the boxed module with native functions inside, must agree too.

usage: run_emitted.py [--native] QUARN STAGE_DIR WORK_DIR CASE_FILE...
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests"))
import run_cases  # noqa: E402  (the case-file reader)
from compile_goldens import toml_str, write_if_changed  # noqa: E402

MANIFEST = """[package]
name = "{name}"
version = "0.0.0"
edition = "2024"
publish = false

[dependencies]
quarn_rt = {{ path = {rt} }}
quarn_host_native = {{ path = {host} }}

# Not a member of the runtime workspace.
[workspace]
"""

MAIN_HEAD = """// Written by tools/rust_check/run_emitted.py.
#![recursion_limit = "2048"]
#![allow(unused, unreachable_code, unused_braces, non_snake_case)]
use std::rc::Rc;
"""

MAIN_BODY = """
fn main() {
    let which: usize = std::env::args().nth(1).and_then(|a| a.parse().ok()).expect("a case number");
    let host = Rc::new(quarn_host_native::NativeHost::new());
    let outcome = match which {
{arms}        _ => panic!("no such case"),
    };
    host.flush();
    if let quarn_rt::RunOutcome::Faulted(e) = outcome {
        eprintln!("error[{}]: {}", e.code, e.message);
        eprintln!("at {}", e.span.lo);
        std::process::exit(1);
    }
}
"""


def place(source, offset):
    """`main.qrn:LINE:COL` of a byte offset, as diagnostics write it."""
    head = source.encode("utf-8")[:offset].decode("utf-8", "replace")
    line = head.count("\n") + 1
    col = len(head) - (head.rfind("\n") + 1) + 1
    return f"{line}:{col}"


def write_files(where, files):
    for name, text in files:
        path = os.path.join(where, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))


def main():
    args = sys.argv[1:]
    native = args[:1] == ["--native"]
    if native:
        args = args[1:]
    emit = ["emit", "--backend", "native"] if native else ["emit"]
    # The two modes share cargo's target directory (the runtime compiles
    # once), so each names its own binary: run side by side, one would
    # otherwise run the other's programs.
    crate = "quarn_emit_runs_native" if native else "quarn_emit_runs"
    quarn, stage, work, case_files = os.path.abspath(args[0]), args[1], args[2], args[3:]
    runs = []  # (label, case, entry file, module text)
    failures = []
    for path in case_files:
        for case in run_cases.parse(path):
            argv = [a if isinstance(a, str) else os.fsdecode(a) for a in case.argv]
            if not argv or argv[0] != "run":
                continue
            label = f"{os.path.basename(path)}: {case.name}"
            with tempfile.TemporaryDirectory() as tmp:
                write_files(tmp, case.files)
                emitted = subprocess.run([quarn, *emit, *argv[1:]], cwd=tmp, capture_output=True, text=True)
            if emitted.returncode != 0:
                failures.append(f"{label}: emit failed: {emitted.stderr.strip()}")
                continue
            runs.append((label, case, argv[-1], emitted.stdout))
    os.makedirs(os.path.join(work, "src", "emitted"), exist_ok=True)
    crates = os.path.join(os.path.abspath(stage), "crates")
    write_if_changed(
        os.path.join(work, "Cargo.toml"),
        MANIFEST.format(name=crate, rt=toml_str(os.path.join(crates, "quarn_rt")),
                        host=toml_str(os.path.join(crates, "quarn_host_native"))))
    mods, arms = [], []
    for n, (label, _, _, text) in enumerate(runs):
        write_if_changed(os.path.join(work, "src", "emitted", f"run_{n}.rs"), text)
        mods.append(f"// {label}\n#[path = \"emitted/run_{n}.rs\"]\nmod run_{n};\n")
        arms.append(f"        {n} => run_{n}::run_with_host(host.clone()),\n")
    write_if_changed(os.path.join(work, "src", "main.rs"),
                     MAIN_HEAD + "".join(mods) + MAIN_BODY.replace("{arms}", "".join(arms)))
    print(f"running {len(runs)} emitted program(s)", flush=True)
    built = subprocess.call(["/usr/bin/cargo", "build", "--offline", "-q", "-j", "3", "--manifest-path",
                             os.path.join(work, "Cargo.toml")])
    if built != 0:
        return built
    target = os.environ.get("CARGO_TARGET_DIR", os.path.join(work, "target"))
    binary = os.path.join(target, "debug", crate)
    for n, (label, case, entry, _) in enumerate(runs):
        tmp = tempfile.mkdtemp()
        try:
            write_files(tmp, case.files)
            got = subprocess.run([binary, str(n)], cwd=tmp, capture_output=True, text=True,
                                 input=case.stdin if isinstance(case.stdin, str) else "")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        want_out = case.expect.get("stdout", "")
        if got.stdout != want_out:
            failures.append(f"{label}: stdout {got.stdout!r}, expected {want_out!r}")
        if case.status == 0:
            if got.returncode != 0:
                failures.append(f"{label}: faulted: {got.stderr.strip()}")
            continue
        want = case.expect.get("stderr", "").split("\n")
        lines = got.stderr.split("\n")
        source = dict(case.files).get(entry, "")
        if got.returncode == 0 or len(lines) < 2 or not lines[1].startswith("at "):
            failures.append(f"{label}: expected a fault, got status {got.returncode}: {got.stderr.strip()}")
            continue
        fault = [lines[0], f" --> {entry}:{place(source, int(lines[1][3:]))}"]
        if fault != want[:2]:
            failures.append(f"{label}: fault {fault}, expected {want[:2]}")
    for f in failures:
        print("FAIL " + f)
    print(f"{len(runs) - len(failures)} of {len(runs)} agree" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
