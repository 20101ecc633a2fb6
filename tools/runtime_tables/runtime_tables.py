#!/usr/bin/env python3
"""The toolchain's tables as the carried runtimes hold them: the run-time
diagnostic codes of src/quarn_diag/codes.def as the Rust crate's code lists
and as constants of the Python runtime.

The Rust text is written at staging (tools/rust_stage/stage.py imports this
module). The Python runtime is one module loaded straight from the source
tree, so it keeps the generated block in its own text, between two marker
lines; `--write` rewrites that block from the tables and `--check` (a CTest
test) fails when the block differs from them.

usage: runtime_tables.py REPO_ROOT --check | --write
"""
import os
import re
import sys

PYTHON_RUNTIME = "runtime/python/quarn_py_rt.py"
PYTHON_BEGIN = "# ---- generated from the toolchain's tables by tools/runtime_tables; do not edit"
PYTHON_END = "# ---- end of the generated tables"

# The libraries of codes.def whose codes the runtimes raise, with the Rust
# module and the doc line of each list, and the prefix of the Python names.
RUST_CODE_MODULES = [
    ("guard", "guard_codes", "The shared guard codes."),
    ("externs", "extern_codes", "The codes of extern functions."),
]
PYTHON_CODE_PREFIXES = [("value", ""), ("guard", "GUARD_"), ("externs", "EXTERN_")]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def code_rows(repo):
    """(library, name, code, doc) of every row of codes.def, where doc is the
    comment written just above the row (empty when none is)."""
    rows, comment = [], []
    row_re = re.compile(r'^QUARN_CODE\((\w+), (\w+), "(QRN\d{4})", "[^"]*", "[^"]*"\)$')
    for line in read(os.path.join(repo, "src/quarn_diag/codes.def")).splitlines():
        m = row_re.match(line)
        if m:
            rows.append(m.groups() + (" ".join(comment),))
            comment = []
        elif line.startswith("// ") and not line.startswith("// ----"):
            comment.append(line[3:])
        else:
            comment = []
    return rows


def rust_code_lists(repo):
    """The Rust crate's code.rs: one module of constants per library."""
    rows = code_rows(repo)
    out = ["//! Diagnostic codes that the checker reports statically and the engines raise",
           "//! at run time, so the two forms of one check always carry the same code."]
    for library, module, doc in RUST_CODE_MODULES:
        out += ["", f"/// {doc}", f"pub mod {module} {{"]
        for (lib, name, code, row_doc) in rows:
            if lib != library:
                continue
            if row_doc:
                out.append(f"    /// {row_doc}")
            out.append(f'    pub const {name}: &str = "{code}";')
        out.append("}")
    return "\n".join(out) + "\n"


def python_block(repo):
    """The generated block of the Python runtime, marker lines included."""
    rows = code_rows(repo)
    out = [PYTHON_BEGIN, "#", "# The run-time diagnostic codes (codes.def)."]
    for library, prefix in PYTHON_CODE_PREFIXES:
        out += [f'_{prefix}{name} = "{code}"' for (lib, name, code, _) in rows if lib == library]
    out.append(PYTHON_END)
    return "\n".join(out) + "\n"


def replace_python_block(text, block):
    """`text` with its generated block replaced; None when the markers are
    missing or out of order."""
    begin = text.find(PYTHON_BEGIN + "\n")
    end = text.find(PYTHON_END + "\n", begin + 1)
    if begin < 0 or end < 0:
        return None
    return text[:begin] + block + text[end + len(PYTHON_END) + 1:]


def main(argv):
    if len(argv) != 3 or argv[2] not in ("--check", "--write"):
        sys.stderr.write(__doc__.split("\n\n")[-1])
        return 2
    repo = argv[1]
    path = os.path.join(repo, PYTHON_RUNTIME)
    text = read(path)
    updated = replace_python_block(text, python_block(repo))
    if updated is None:
        sys.stderr.write(f"{path}: the generated block's marker lines are missing\n")
        return 1
    if argv[2] == "--write":
        if updated != text:
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(updated)
        return 0
    if updated != text:
        sys.stderr.write(f"{path}: the generated block differs from the tables; "
                         "run tools/runtime_tables/runtime_tables.py with --write\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
