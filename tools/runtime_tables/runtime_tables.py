#!/usr/bin/env python3
"""The toolchain's tables as the carried runtimes hold them: the run-time
diagnostic codes of src/quarn_diag/codes.def as the Rust crate's code lists
and as constants of the Python runtime; the equality-refusal ranks of
src/quarn_value/value_kinds.def for the Python runtime; the explanation registry, the token
vocabulary and the language lines as the Rust crates' explain.rs, token.rs
and version.rs; the receiver methods of src/quarn_value/builtins.def (their
parameters, argument counts and markers) for the Python runtime.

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


def rust_str(text):
    """A Rust string literal of `text`."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'


def explanation_rows(repo):
    """The records of explanations.txt in registry order, read by the rule
    the toolchain's own reader follows: (code, fields, bad, good, fixits),
    bad and good being None when the record has no examples."""
    records = []
    for line in read(os.path.join(repo, "src/quarn_diag/explanations.txt")).split("\n"):
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            records.append({"code": line[1:-1], "fixit": [], "bad": None, "good": None})
            continue
        key, sep, value = line.partition(": ")
        if not records or not sep:
            continue
        r = records[-1]
        if key == "fixit":
            r["fixit"].append(value)
        elif key in ("bad", "good"):
            r[key] = value if r[key] is None else r[key] + "\n" + value
        else:
            r[key] = value
    return records


def rust_explain(repo):
    """The diagnostic crate's explain.rs: the registry's types and functions
    (runtime/rust/crates/quarn_diag/tables/explain.rs) and its records."""
    out = [read(os.path.join(repo, "runtime/rust/crates/quarn_diag/tables/explain.rs")).rstrip("\n"), ""]
    rows = explanation_rows(repo)
    out.append(f"pub static EXPLANATIONS: [DiagnosticExplanation; {len(rows)}] = [")
    for r in rows:
        examples = "None"
        if r["bad"] is not None or r["good"] is not None:
            examples = (f"Some(ExplainExamples {{ bad: {rust_str(r['bad'] or '')}, "
                        f"good: {rust_str(r['good'] or '')} }})")
        fixits = ", ".join(rust_str(f) for f in r["fixit"])
        out += ["    DiagnosticExplanation {",
                f"        code: {rust_str(r['code'])},",
                f"        phase: {rust_str(r.get('phase', ''))},",
                f"        machine_kind: {rust_str(r.get('kind', ''))},",
                f"        title: {rust_str(r.get('title', ''))},",
                f"        summary: {rust_str(r.get('summary', ''))},",
                f"        why: {rust_str(r.get('why', ''))},",
                f"        examples: {examples},",
                f"        fixits: &[{fixits}],",
                "    },"]
    out.append("];")
    return "\n".join(out) + "\n"


def rust_token(repo):
    """The syntax crate's token.rs: keywords, duration units and token kinds
    in their fixed orders, from keywords.def, token.h and token_kinds.def."""
    syntax = os.path.join(repo, "src/quarn_syntax")
    keywords = re.findall(r'^KEYWORD\((\w+), "([^"]*)"\)', read(os.path.join(syntax, "keywords.def")), re.M)
    kinds = re.findall(r'^TOKEN\((\w+), "([^"]*)", "[^"]*"\)', read(os.path.join(syntax, "token_kinds.def")), re.M)
    # The spellings are C++ literals: `\?` keeps "??=" from reading as a trigraph.
    kinds = [(k, sp.replace("\\?", "?")) for k, sp in kinds]
    units = re.search(r"enum class DurationUnit : uint8_t \{ ([^}]*) \}", read(os.path.join(syntax, "token.h")))
    units = [u.strip() for u in units.group(1).split(",")]
    payload = {"Kw": "Kw(Keyword)", "Duration": "Duration(DurationUnit)",
               "StringStart": "StringStart { tagged: bool, multiline: bool }"}
    out = ["//! The vocabulary of the lexer: the reserved words, the units of duration",
           "//! literals, the token kinds in their fixed order and the token record;",
           "//! written from the toolchain's token tables, never by hand.",
           "use quarn_diag::Span;", "",
           f"/// The {len(keywords)} reserved words.",
           "#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]", "pub enum Keyword {"]
    out += [f"    {v}," for v, _ in keywords]
    out += ["}", "", f"pub const KEYWORDS: [Keyword; {len(keywords)}] = ["]
    out += [f"    Keyword::{v}," for v, _ in keywords]
    out += ["];", "", "impl Keyword {",
            "    /// Exact, case-sensitive comparison with the spellings.",
            "    pub fn lookup(text: &str) -> Option<Keyword> {",
            "        KEYWORDS.into_iter().find(|k| k.as_str() == text)", "    }",
            "    pub fn as_str(self) -> &'static str {", "        match self {"]
    out += [f"            Keyword::{v} => {rust_str(w)}," for v, w in keywords]
    out += ["        }", "    }", "}", "",
            "/// The unit written directly after the integer of a duration literal.",
            "#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]", "pub enum DurationUnit {"]
    out += [f"    {u}," for u in units]
    out += ["}", "", "impl DurationUnit {",
            "    pub fn lookup(text: &str) -> Option<DurationUnit> {", "        match text {"]
    out += [f"            {rust_str(u.lower())} => Some(DurationUnit::{u})," for u in units]
    out += ["            _ => None,", "        }", "    }",
            "    pub fn as_str(self) -> &'static str {", "        match self {"]
    out += [f"            DurationUnit::{u} => {rust_str(u.lower())}," for u in units]
    out += ["        }", "    }", "}", "",
            f"/// The {len(kinds)} token kinds; three carry a payload.",
            "#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]", "pub enum TokenKind {"]
    out += [f"    {payload.get(k, k)}," for k, _ in kinds]
    out += ["}", "", "impl TokenKind {",
            "    /// The operator or punctuation text; empty for the other kinds.",
            "    pub fn spelling(self) -> &'static str {", "        match self {"]
    shapes = {"Kw": "Kw(_)", "Duration": "Duration(_)", "StringStart": "StringStart { .. }"}
    out += [f"            TokenKind::{shapes.get(k, k)} => {rust_str(sp)}," for k, sp in kinds]
    out += ["        }", "    }", "}", "",
            "/// A token never owns its text: the text is the source under its span.",
            "#[derive(Clone, Copy, Debug, PartialEq, Eq)]", "pub struct Token {",
            "    pub kind: TokenKind,", "    pub span: Span,", "}", "", "impl Token {",
            "    pub const fn new(kind: TokenKind, span: Span) -> Token {",
            "        Token { kind, span }", "    }", "}"]
    return "\n".join(out) + "\n"


def rust_version(repo):
    """The syntax crate's version.rs: the language lines of lang_version.h."""
    header = read(os.path.join(repo, "src/quarn_syntax/lang_version.h"))
    lines = re.search(r"enum class LangVersion : uint8_t \{ ([^}]*) \}", header).group(1)
    lines = [v.strip() for v in lines.split(",")]
    current = re.search(r"CURRENT = LangVersion::(\w+);", header).group(1)
    default = re.search(r"DEFAULT_LANG = LangVersion::(\w+);", header).group(1)
    spell = lambda v: v[1:].replace("_", ".")
    out = ["//! The language lines, in release order so that comparison is release",
           "//! order: a feature of line X is on for every line >= X. Written from",
           "//! the toolchain's table of lines, never by hand.", "",
           "#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]", "pub enum LangVersion {"]
    out += [f"    {v}," for v in lines]
    out += ["}", "", f"pub const LANG_VERSIONS: [LangVersion; {len(lines)}] = ["]
    out += [f"    LangVersion::{v}," for v in lines]
    out += ["];", "", f"pub const CURRENT: LangVersion = LangVersion::{current};",
            "/// The line of library conveniences that take none.",
            f"pub const DEFAULT_LANG: LangVersion = LangVersion::{default};", "",
            "impl LangVersion {", "    pub fn as_str(self) -> &'static str {", "        match self {"]
    out += [f"            LangVersion::{v} => {rust_str(spell(v))}," for v in lines]
    out += ["        }", "    }",
            "    /// The line spelled exactly so, or none.",
            "    pub fn parse_exact(text: &str) -> Option<LangVersion> {",
            "        LANG_VERSIONS.into_iter().find(|v| v.as_str() == text)", "    }",
            "    pub fn is_selectable(self) -> bool {", "        self <= CURRENT", "    }",
            "    pub fn parse_selectable(text: &str) -> Option<LangVersion> {",
            "        LangVersion::parse_exact(text).filter(|v| v.is_selectable())", "    }", "}"]
    return "\n".join(out) + "\n"


def refusal_ranks(repo):
    """{kind name: rank} of every value kind equality refuses, from
    value_kinds.def. The Python runtime tells values apart by kind name, so
    variants sharing a name (the three function values) must share a rank."""
    kinds = re.findall(r'^QUARN_VALUE_KIND\((\w+), "([^"]*)", (-?\d+)\)',
                       read(os.path.join(repo, "src/quarn_value/value_kinds.def")), re.M)
    ranks = {}
    for tag, name, rank in kinds:
        rank = int(rank)
        if ranks.setdefault(name, rank) != rank:
            raise ValueError(f"value_kinds.def: {tag} refuses equality at rank {rank}, "
                             f"another `{name}` variant at {ranks[name]}")
    return {name: rank for name, rank in sorted(ranks.items(), key=lambda r: r[1]) if rank >= 0}


def receiver_method_rows(repo):
    """((owner, spelling), (parameter names, least, most or None, markers)) of
    every receiver method of builtins.def, in registry order, and of each free
    builtin an array also has as a method (marker `x`), whose first parameter
    the receiver stands for."""
    row_re = re.compile(r'^QUARN_BUILTIN\((\w+), (\w+), "([^"]*)", "([^"]*)", (-?\d+), (-?\d+), "([^"]*)", "([^"]*)"\)$')
    rows = []
    for line in read(os.path.join(repo, "src/quarn_value/builtins.def")).splitlines():
        m = row_re.match(line)
        if not m:
            continue
        _, form, owner, spelling, least, most, markers, params = m.groups()
        least, most, params = int(least), int(most), tuple(params.split())
        if form == "Method":
            rows.append(((owner, spelling), (params, least, None if most < 0 else most, markers)))
        elif form == "Free" and "x" in markers:
            rows.append((("Array", spelling), (params[1:], least - 1, None if most < 0 else most - 1,
                                               markers.replace("x", ""))))
    return rows


def python_block(repo):
    """The generated block of the Python runtime, marker lines included."""
    rows = code_rows(repo)
    out = [PYTHON_BEGIN, "#", "# The run-time diagnostic codes (codes.def)."]
    for library, prefix in PYTHON_CODE_PREFIXES:
        out += [f'_{prefix}{name} = "{code}"' for (lib, name, code, _) in rows if lib == library]
    out += ["#", "# The kinds equality refuses on either side, by kind name, with the rank",
            "# that decides which of two refused operands names the refusal (value_kinds.def)."]
    out.append("_EQUALITY_REFUSAL = {")
    out += [f'    "{name}": {rank},' for name, rank in refusal_ranks(repo).items()]
    out.append("}")
    out += ["#", "# The builtin methods of each receiver kind (builtins.def), by kind name and",
            "# method name: the parameter names (the receiver's not among them), the",
            "# least and the most arguments (None: no most), and the markers (m: changes",
            "# its receiver; c: calls a function value; h: acts through the host)."]
    out.append("_RECEIVER_METHOD_ROWS = {")
    for (owner, spelling), (params, least, most, markers) in receiver_method_rows(repo):
        names = ", ".join(f'"{p}"' for p in params) + ("," if len(params) == 1 else "")
        out.append(f'    ("{owner}", "{spelling}"): (({names}), {least}, {most}, "{markers}"),')
    out.append("}")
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
