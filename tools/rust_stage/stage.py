#!/usr/bin/env python3
"""Stages the carried Rust runtime crates into one directory, as generated
crates carry them: the repository keeps `quarn_value`'s sources one file per
concern, and this step assembles them into the single carried `src/value.rs`
(each as an inline module keeping its opening comment), the native host's
parts likewise into its carried `src/lib.rs`, and writes the builtin
table generated from the value core's `.def` files and the diagnostic crate's
code lists generated from the code table (tools/runtime_tables). The timing programs of
benchmarks/rust_value, benchmarks/rust_rt and benchmarks/rust_host are staged beside them. The
workspace of generated HTTP services is staged under `http/` as their
`vendor/` tree holds it: its manifest and lockfile, the carried crates and
the HTTP host (with its tests and probe program, benchmarks/service
under `http/bench/service` and the fuzz harness of tests/fuzz/http_request
under `http/fuzz/http_request`). Files are rewritten only
when their text changes, so cargo rebuilds only what changed.

usage: stage.py REPO_ROOT OUT_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime_tables"))
import runtime_tables  # noqa: E402

# The parts of value.rs, in the order the assembled file holds them.
VALUE_PARTS = [
    "model", "growth", "host", "registry", "compare", "key", "ordered", "render",
    "big", "arith", "iteration", "member", "update", "conversions", "method", "collections", "callbacks", "assertions", "hash",
    "big_text", "number_natives", "date_natives", "path_natives", "cli_natives", "stdlib_dispatch",
    "json", "toml", "bytes", "fs", "codec",
    "regex", "regex_natives", "url_natives", "csv_natives", "service_values",
    "json_encode", "schema", "abi_envelope", "extern_replay",
]

# The parts of the native host's lib.rs, in the order the assembled file
# holds them.
HOST_PARTS = ["paths", "streams", "files", "native"]

# The parts of the HTTP host's lib.rs, likewise.
HTTP_HOST_PARTS = ["handler", "config", "log", "response", "chunked", "framing", "request", "connection", "serve"]
HTTP_HOST_INTERNAL = ["chunked", "connection"]

# Files copied unchanged, relative to runtime/rust.
COPIED = [
    "Cargo.toml",
    "Cargo.lock",
    "crates/quarn_diag/Cargo.toml",
    "crates/quarn_diag/src/diagnostic.rs",
    "crates/quarn_diag/src/lib.rs",
    "crates/quarn_diag/src/render.rs",
    "crates/quarn_diag/src/source_map.rs",
    "crates/quarn_diag/src/span.rs",
    "crates/quarn_diag/src/suggest.rs",
    "crates/quarn_syntax/Cargo.toml",
    "crates/quarn_syntax/src/lib.rs",
    "crates/quarn_syntax/src/ast.rs",
    "crates/quarn_value/Cargo.toml",
    "crates/quarn_value/src/lib.rs",
    "crates/quarn_value/src/transcript.rs",
    "crates/quarn_rt/Cargo.toml",
    "crates/quarn_rt/src/cell.rs",
    "crates/quarn_rt/src/closure.rs",
    "crates/quarn_rt/src/concurrent.rs",
    "crates/quarn_rt/src/defer.rs",
    "crates/quarn_rt/src/executor.rs",
    "crates/quarn_rt/src/lib.rs",
    "crates/quarn_rt/src/top_cell.rs",
    "crates/quarn_host_native/Cargo.toml",
]


def write_if_changed(path, text):
    """Rewrites a file only when its text changes, but always marks it as
    fresh, so the build sees the step done and cargo rebuilds only after an
    input changed."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(path)
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def rust_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def builtin_table(value_src):
    """The registry rows of builtins.def, value_kinds.def (kind names and
    equality refusal ranks) and rounding_modes.def as a Rust module."""
    rows, defaults = [], []
    row_re = re.compile(r'^QUARN_BUILTIN\((\w+), (\w+), "([^"]*)", "([^"]*)", (-?\d+), (-?\d+), "([^"]*)", "([^"]*)"\)')
    def_re = re.compile(r'^QUARN_BUILTIN_DEFAULT\((\w+), (\d+), (\w+), (.*)\)$')
    for line in read(os.path.join(value_src, "builtins.def")).splitlines():
        m = row_re.match(line)
        if m:
            rows.append(m.groups())
            continue
        m = def_re.match(line)
        if m:
            defaults.append(m.groups())
    kinds = re.findall(r'^QUARN_VALUE_KIND\((\w+), "([^"]*)", (-?\d+)\)', read(os.path.join(value_src, "value_kinds.def")),
                       re.M)
    modes = re.findall(r'^QUARN_ROUNDING_MODE\((\w+)\)', read(os.path.join(value_src, "rounding_modes.def")), re.M)
    out = ["// The builtin kinds, the kind names of the value variants and the rounding",
           "// modes as tables; written from the toolchain's registry, never by hand.",
           "",
           "/// One builtin kind: a tag naming one entry of the registry.",
           "#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]",
           "#[repr(u16)]", "pub enum Builtin {"]
    out += [f"    {r[0]}," for r in rows]
    out += ["}", "",
            "/// How programs reach a builtin.",
            "#[derive(Clone, Copy, Debug, PartialEq, Eq)]",
            "pub enum BuiltinForm {", "    Free,", "    Static,", "    Method,", "}", "",
            "/// One registry row.",
            "pub struct BuiltinRow {",
            "    pub kind: Builtin,", "    pub form: BuiltinForm,", "    pub owner: &'static str,",
            "    pub spelling: &'static str,", "    pub name: &'static str,", "    pub min: usize,",
            "    pub max: Option<usize>,", "    pub markers: &'static str,",
            "    pub params: &'static [&'static str],", "}", "",
            f"pub const BUILTIN_COUNT: usize = {len(rows)};", "",
            "pub const BUILTIN_ROWS: [BuiltinRow; BUILTIN_COUNT] = ["]
    for (kind, form, owner, spelling, mn, mx, markers, params) in rows:
        plist = ", ".join(rust_str(p) for p in params.split()) if params else ""
        mxs = "None" if int(mx) < 0 else f"Some({mx})"
        out.append(f"    BuiltinRow {{ kind: Builtin::{kind}, form: BuiltinForm::{form}, owner: {rust_str(owner)}, "
                   f"spelling: {rust_str(spelling)}, name: {rust_str(kind)}, min: {mn}, max: {mxs}, "
                   f"markers: {rust_str(markers)}, params: &[{plist}] }},")
    out += ["];", "",
            "/// A parameter default of the registry, as written there.",
            "pub enum DefaultForm {", "    Str(&'static str),", "    Int(i64),", "    RoundingMode(&'static str),", "}", "",
            "pub const BUILTIN_DEFAULTS: &[(Builtin, usize, DefaultForm)] = &["]
    for (kind, index, form, literal) in defaults:
        lit = literal.strip()
        if form == "Str":
            val = f"DefaultForm::Str({lit})"
        elif form == "Int":
            val = f"DefaultForm::Int({lit})"
        else:
            val = f"DefaultForm::RoundingMode({rust_str(lit.strip(chr(34)))})"
        out.append(f"    (Builtin::{kind}, {index}, {val}),")
    out += ["];", "",
            "/// The kind name of each value variant, in variant order.",
            f"pub const KIND_NAMES: [&str; {len(kinds)}] = ["]
    out += [f"    {rust_str(name)}," for (_, name, _) in kinds]
    out += ["];", "",
            "/// The rank by which equality refuses each value variant on either side, in",
            "/// variant order: of two refused operands the lower rank names the refusal.",
            f"pub const EQUALITY_REFUSAL: [Option<u8>; {len(kinds)}] = ["]
    out += [f"    {'None' if int(rank) < 0 else f'Some({rank})'}," for (_, _, rank) in kinds]
    out += ["];", "",
            "/// The rounding modes, in index order.",
            "#[derive(Clone, Copy, Debug, PartialEq, Eq)]", "pub enum RoundingMode {"]
    out += [f"    {m}," for m in modes]
    out += ["}", "",
            f"pub const ROUNDING_MODES: [(RoundingMode, &str); {len(modes)}] = ["]
    out += [f"    (RoundingMode::{m}, {rust_str(m)})," for m in modes]
    out += ["];", ""]
    preflight = read(os.path.join(value_src, "method_preflight.def"))
    accepted = re.findall(r'^QUARN_PREFLIGHT_ACCEPT\((\w+)\)', preflight, re.M)
    refused = re.findall(r'^QUARN_PREFLIGHT_REFUSE\("([^"]*)"\)', preflight, re.M)
    out += ["/// Methods the member-method preflight passes although `call_method` does",
            "/// not run them: the engines run them another way.",
            f"pub const PREFLIGHT_ACCEPTED: [Builtin; {len(accepted)}] = ["]
    out += [f"    Builtin::{k}," for k in accepted]
    out += ["];", "",
            "/// Receiver kinds whose methods all fail the preflight: callers go to",
            "/// their leaves directly.",
            f"pub const PREFLIGHT_REFUSED: [&str; {len(refused)}] = ["]
    out += [f"    {rust_str(o)}," for o in refused]
    out += ["];"]
    return "\n".join(out) + "\n"


def indent(text):
    return "".join(("    " + line if line.strip() else line) for line in text.splitlines(True))


def assemble(parts_dir, parts, generated=(), internal=()):
    """One carried file from a crate's parts: its header, then each part as
    an inline module whose items the file re-exports (the internal parts'
    items only to the crate)."""
    out = [read(os.path.join(parts_dir, "header.rs")).rstrip("\n"), ""]
    modules = list(generated) + [(name, read(os.path.join(parts_dir, name + ".rs"))) for name in parts]
    for name, text in modules:
        visibility = "" if name in internal else "pub "
        out.append(f"{visibility}mod {name} {{")
        out.append(indent(text).rstrip("\n"))
        out.append("}")
        out.append(f"{visibility}use {name}::*;")
        out.append("")
    return "\n".join(out)


def main():
    repo, out_dir = sys.argv[1], sys.argv[2]
    rust_root = os.path.join(repo, "runtime/rust")
    value_src = os.path.join(repo, "src/quarn_value")
    for rel in COPIED:
        write_if_changed(os.path.join(out_dir, rel), read(os.path.join(rust_root, rel)))
    write_if_changed(os.path.join(out_dir, "crates/quarn_value/src/value.rs"),
                     assemble(os.path.join(rust_root, "crates/quarn_value/value"), VALUE_PARTS,
                              [("builtin_table", builtin_table(value_src))]))
    write_if_changed(os.path.join(out_dir, "crates/quarn_host_native/src/lib.rs"),
                     assemble(os.path.join(rust_root, "crates/quarn_host_native/host"), HOST_PARTS))
    write_if_changed(os.path.join(out_dir, "crates/quarn_diag/src/code.rs"), runtime_tables.rust_code_lists(repo))
    write_if_changed(os.path.join(out_dir, "crates/quarn_diag/src/explain.rs"), runtime_tables.rust_explain(repo))
    write_if_changed(os.path.join(out_dir, "crates/quarn_syntax/src/token.rs"), runtime_tables.rust_token(repo))
    write_if_changed(os.path.join(out_dir, "crates/quarn_syntax/src/version.rs"), runtime_tables.rust_version(repo))
    for bench, files in [("rust_value", ["Cargo.toml", "src/main.rs"]), ("rust_rt", ["Cargo.toml", "src/main.rs", "fib.qrn"]),
                         ("rust_host", ["Cargo.toml", "src/main.rs"])]:
        for rel in files:
            src = os.path.join(repo, "benchmarks", bench, rel)
            write_if_changed(os.path.join(out_dir, "bench", bench, rel), read(src))
    # The crates' tests (and the native host's probe program) are staged
    # beside them but never carried.
    for crate, kind in [("quarn_diag", "tests"), ("quarn_syntax", "tests"), ("quarn_value", "tests"), ("quarn_rt", "tests"), ("quarn_host_native", "tests"),
                        ("quarn_host_native", "examples")]:
        mirror(os.path.join(rust_root, "crates", crate, kind), os.path.join(out_dir, "crates", crate, kind))
    stage_http(repo, out_dir)


def mirror(src_dir, out_dir):
    """Stages every file under src_dir; a file removed from the repository
    leaves the staged tree too."""
    wanted = set()
    for dirpath, _, files in os.walk(src_dir):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), src_dir)
            wanted.add(rel)
            write_if_changed(os.path.join(out_dir, rel), read(os.path.join(src_dir, rel)))
    for dirpath, _, files in os.walk(out_dir):
        for name in files:
            if os.path.relpath(os.path.join(dirpath, name), out_dir) not in wanted:
                os.remove(os.path.join(dirpath, name))


def carried_paths(repo):
    """The paths under `crates/` of every carried runtime file, from the
    crate writer's table."""
    table = read(os.path.join(repo, "src/quarn_build/runtime_sources.def"))
    return re.findall(r'^QUARN_RUNTIME_SOURCE\(\w+, "([^"]+)"\)', table, re.M)


def stage_http(repo, out_dir):
    """The vendor tree of a generated HTTP service: the service workspace's
    manifest and lockfile, every carried crate as staged above, and the HTTP
    host assembled from its parts."""
    rust_root = os.path.join(repo, "runtime/rust")
    http_out = os.path.join(out_dir, "http")
    for rel in ["Cargo.toml", "Cargo.lock"]:
        write_if_changed(os.path.join(http_out, rel), read(os.path.join(rust_root, "http", rel)))
    for rel in carried_paths(repo):
        write_if_changed(os.path.join(http_out, "crates", rel), read(os.path.join(out_dir, "crates", rel)))
    host_src = os.path.join(rust_root, "crates/quarn_host_http")
    host_out = os.path.join(http_out, "crates/quarn_host_http")
    write_if_changed(os.path.join(host_out, "Cargo.toml"), read(os.path.join(host_src, "Cargo.toml")))
    write_if_changed(os.path.join(host_out, "src/lib.rs"), assemble(os.path.join(host_src, "host"), HTTP_HOST_PARTS,
                                                                                internal=HTTP_HOST_INTERNAL))
    for kind in ["tests", "examples"]:
        mirror(os.path.join(host_src, kind), os.path.join(host_out, kind))
    mirror(os.path.join(repo, "benchmarks/service"), os.path.join(http_out, "bench/service"))
    mirror(os.path.join(repo, "tests/fuzz/http_request"), os.path.join(http_out, "fuzz/http_request"))

if __name__ == "__main__":
    main()
