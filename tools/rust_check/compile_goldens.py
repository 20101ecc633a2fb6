#!/usr/bin/env python3
"""Compiles the Rust module texts that `emit` cases expect against the staged
runtime crates, as a generated crate would build them: one scratch crate
(edition 2024, the crate writer's recursion limit, path dependencies on the
staged crates) holding each golden as a module, checked by one
`cargo check --offline`. A golden whose groups the runtime does not provide
yet is left out by name in `excluded.txt`.

usage: compile_goldens.py STAGE_DIR WORK_DIR [--module FILE.rs]... CASE_FILE...

`--module` adds a module file as it stands (a fixture in the emitted form,
which proves the check itself while no golden exists).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests"))
import run_cases  # noqa: E402  (the case-file reader)

MANIFEST = """[package]
name = "quarn_emit_goldens"
version = "0.0.0"
edition = "2024"
publish = false

[dependencies]
quarn_rt = {{ path = {rt} }}

# Not a member of the runtime workspace.
[workspace]
"""


def toml_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def excluded():
    names = set()
    with open(os.path.join(HERE, "excluded.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.add(line)
    return names


def goldens(case_files):
    """(label, module text) of every successful `emit` case of Rust text."""
    out = []
    for path in case_files:
        for case in run_cases.parse(path):
            argv = [a if isinstance(a, str) else os.fsdecode(a) for a in case.argv]
            if not argv or argv[0] != "emit" or case.status != 0 or "stdout" not in case.expect:
                continue
            if "--out-dir" in argv or ("--target" in argv and argv[argv.index("--target") + 1:][:1] != ["rust"]):
                continue
            out.append((f"{os.path.basename(path)}: {case.name}", case.expect["stdout"]))
    return out


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    stage, work, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    modules, case_files = [], []
    while rest:
        arg = rest.pop(0)
        if arg == "--module":
            path = rest.pop(0)
            with open(path, encoding="utf-8") as f:
                modules.append((os.path.basename(path), f.read()))
        else:
            case_files.append(arg)
    skip = excluded()
    chosen = modules + [(label, text) for label, text in goldens(case_files) if label not in skip]
    os.makedirs(os.path.join(work, "src", "golden"), exist_ok=True)
    rt = os.path.join(os.path.abspath(stage), "crates", "quarn_rt")
    write_if_changed(os.path.join(work, "Cargo.toml"), MANIFEST.format(rt=toml_str(rt)))
    lib = ["// Written by tools/rust_check/compile_goldens.py.", '#![recursion_limit = "2048"]', ""]
    for n, (label, text) in enumerate(chosen):
        write_if_changed(os.path.join(work, "src", "golden", f"case_{n}.rs"), text)
        lib.append(f"// {label}")
        lib.append(f'#[path = "golden/case_{n}.rs"]')
        lib.append(f"pub mod case_{n};")
    write_if_changed(os.path.join(work, "src", "lib.rs"), "\n".join(lib) + "\n")
    print(f"checking {len(chosen)} emitted module(s), {len(skip)} excluded", flush=True)
    cargo = ["/usr/bin/cargo", "check", "--offline", "-j", "3", "--manifest-path", os.path.join(work, "Cargo.toml")]
    return subprocess.call(cargo)


if __name__ == "__main__":
    sys.exit(main())
