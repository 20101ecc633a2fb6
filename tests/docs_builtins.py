#!/usr/bin/env python3
"""docs/builtins.md and the checker's builtin vocabulary cannot drift apart.

The vocabulary is read from src/quarn_syntax/builtin_signatures.def: every
free function, the constant, every namespace member and every receiver
method, mutator and property, each with its signature text. The page is
read from docs/builtins.md: every table whose header is
`| Member | Kind | Signature | What it does |` holds one row per builtin,
for the owner that the nearest heading above it names in its first code
span (`### \`Map<K, V>\`` is the receiver `Map`; a heading without a code
span owns the free functions and the constant). A row's member is the
name, written `Owner.name` for a namespace member; its kind is one of
function, constant, static, method, mutator, property; its signature is
the table's text in a code span (`\\|` for `|`). Fails when
  - a row of the .def has no row on the page, or a row of the page names
    no row of the .def, or the page holds one twice;
  - a row's kind or signature differs from the .def's;
  - a namespace member's row stands under another owner's heading.
It also holds docs/checks.md to the method names a builtin member takes
(src/quarn_check/receiver_reserved_names.def): the paragraph that starts
"The names:" lists each of them once, in code spans, and no other.

usage: docs_builtins.py --repo ROOT
"""
import argparse
import os
import re
import sys

DEF = "src/quarn_syntax/builtin_signatures.def"
PAGE = "docs/builtins.md"
RESERVED = "src/quarn_check/receiver_reserved_names.def"
CHECKS = "docs/checks.md"
HEADER = ["Member", "Kind", "Signature", "What it does"]

# The page's word for each row form of the .def.
KINDS = {
    "FREE": "function",
    "CONSTANT": "constant",
    "STATIC": "static",
    "METHOD": "method",
    "MUTATOR": "mutator",
    "PROPERTY": "property",
}


def read(repo, path):
    with open(os.path.join(repo, path), encoding="utf-8") as f:
        return f.read()


def table_rows(repo):
    """{(owner, member): (kind, signature)} of the .def, a namespace member
    written `Namespace.member`."""
    rows = {}
    pattern = r'^QUARN_SIG_([A-Z]+)\((?:"([^"]*)",\s*)?"([^"]*)",\s*"([^"]*)"\)'
    for form, owner, name, sig in re.findall(pattern, read(repo, DEF), re.M):
        owner = owner or ""
        member = f"{owner}.{name}" if form == "STATIC" else name
        rows[(owner, member)] = (KINDS[form], sig)
    return rows


def cells(line):
    """The cells of a table line; `\\|` is a pipe inside a cell."""
    parts = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    return [p.strip().replace("\\|", "|") for p in parts]


def code(cell):
    """The text of a cell that is one code span, else None."""
    m = re.fullmatch(r"`([^`]+)`", cell)
    return m.group(1) if m else None


def page_rows(repo):
    """({(owner, member): (kind, signature, line)}, problems) of the page."""
    rows, problems = {}, []
    owner = ""
    in_table = False
    for number, line in enumerate(read(repo, PAGE).split("\n"), 1):
        if line.startswith("#"):
            spans = re.findall(r"`([^`]+)`", line)
            owner = spans[0].split("<")[0] if spans else ""
            in_table = False
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        row = cells(line)
        if row == HEADER:
            in_table = True
            continue
        if not in_table or set(line) <= set("|-: "):
            continue
        where = f"{PAGE}:{number}"
        if len(row) != 4 or code(row[0]) is None or code(row[2]) is None:
            problems.append(f"{where}: a row is `member` | kind | `signature` | text")
            continue
        member, kind, sig = code(row[0]), row[1], code(row[2])
        if kind == "static" and not member.startswith(owner + "."):
            problems.append(f"{where}: `{member}` stands under the heading of `{owner or 'free functions'}`")
        key = (owner, member)
        if key in rows:
            problems.append(f"{where}: `{member}` of `{owner}` has a row already (line {rows[key][2]})")
        rows[key] = (kind, sig, number)
    return rows, problems


def label(key):
    owner, member = key
    return f"`{member}`" if not owner or "." in member else f"`{member}` of `{owner}`"


def reserved_problems(repo):
    """How docs/checks.md's list of the method names builtin members take
    differs from the checker's table."""
    table = re.findall(r'^RECEIVER_RESERVED\("([^"]+)"\)', read(repo, RESERVED), re.M)
    text = read(repo, CHECKS)
    start = text.find("\nThe names: ")
    if start < 0:
        return [f"{CHECKS}: no paragraph starts \"The names:\""]
    end = text.find("\n\n", start + 1)
    listed = re.findall(r"`([^`]+)`", text[start:end if end >= 0 else len(text)])
    problems = [f"{CHECKS}: `{n}` is listed twice" for n in sorted({n for n in listed if listed.count(n) > 1})]
    problems += [f"{RESERVED}: `{n}` is not listed in {CHECKS}" for n in sorted(set(table) - set(listed))]
    problems += [f"{CHECKS}: `{n}` is no name of {RESERVED}" for n in sorted(set(listed) - set(table))]
    if not table:
        problems.append(f"{RESERVED}: no names read")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", required=True)
    repo = ap.parse_args().repo
    table = table_rows(repo)
    page, problems = page_rows(repo)
    if not table:
        problems.append(f"{DEF}: no rows read")

    for key in sorted(set(table) - set(page)):
        problems.append(f"{DEF}: {label(key)} has no row in {PAGE}")
    for key in sorted(set(page) - set(table)):
        problems.append(f"{PAGE}:{page[key][2]}: {label(key)} is no builtin of {DEF}")
    for key in sorted(set(page) & set(table)):
        kind, sig = table[key]
        page_kind, page_sig, number = page[key]
        if page_kind != kind:
            problems.append(f"{PAGE}:{number}: {label(key)} is a {kind}, the page says {page_kind}")
        if page_sig != sig:
            problems.append(f"{PAGE}:{number}: {label(key)} is `{sig}`, the page says `{page_sig}`")

    problems += reserved_problems(repo)

    for problem in problems:
        print("FAIL " + problem)
    print(f"{len(table)} builtins: "
          + (f"{PAGE} agrees with {DEF}" if not problems else f"{len(problems)} disagreements"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
