"""Reduces a program to a smaller one that keeps a class of finding.

The program is read as nested units of lines: a line and the lines indented
below it, with the closing lines (`}`, `} else {`) at its own indentation.
Units are removed by delta debugging, whole groups first, then one at a
time, and then lines are simplified (a binding's value or a function's last
expression replaced by a literal of the same look) while the class holds.
A candidate must still check, unless the class is the checker's. The
candidates of one round are judged together (one crate for native)."""

from __future__ import annotations

import re

CLOSERS = ("}", ")", "]")


def indent_of(line: str) -> int:
    return len(line) - len(line.lstrip(" "))


def units(lines: list[str]) -> list[range]:
    """Every unit of the lines, outer ones first."""
    found = []

    def walk(lo, hi):
        i = lo
        while i < hi:
            if not lines[i].strip():
                i += 1
                continue
            base = indent_of(lines[i])
            j = i + 1
            while j < hi:
                line = lines[j]
                if not line.strip() or indent_of(line) > base:
                    j += 1
                elif indent_of(line) == base and line.lstrip().startswith(CLOSERS):
                    j += 1
                    if not line.rstrip().endswith(("{", "(", "[")):
                        break
                else:
                    break
            found.append(range(i, j))
            if j - i > 2:
                walk(i + 1, j - 1)
            i = j

    walk(0, len(lines))
    return found


def without(lines: list[str], gone: list[range]) -> str:
    drop = set()
    for r in gone:
        drop.update(r)
    return "".join(l + "\n" for i, l in enumerate(lines) if i not in drop)


# A binding's value, or a function's last line, replaced by a plain value
# of the same look (the checker turns away those of another type).
SIMPLE = ["0", "1", "\"\"", "\"a\"", "true", "false", "[]", "None", "[0]"]
LET = re.compile(r"^(\s*let (?:mut )?\w+(?:: [^=]+)? = )(.+)$")


def simplifications(lines: list[str]):
    for i, line in enumerate(lines):
        m = LET.match(line)
        if m and m.group(2) not in SIMPLE and not m.group(2).rstrip().endswith("{"):
            for s in SIMPLE:
                yield i, m.group(1) + s
        # Parenthesised pieces taken out one at a time.
        for p in re.finditer(r"\(([^()]*)\)", line):
            inner = p.group(1)
            if "," not in inner and inner.strip():
                yield i, line[:p.start()] + inner + line[p.end():]
        for lit in re.finditer(r"\b\d{2,}\b", line):
            yield i, line[:lit.start()] + "1" + line[lit.end():]


def shrink(text: str, klass: str, holds, log=lambda msg: None, rounds: int = 60) -> str:
    """The smallest text found for which `holds(texts)` (one bool per text)
    says the class is kept."""
    lines = text.rstrip("\n").split("\n")
    for _ in range(rounds):
        changed = False
        us = units(lines)
        # Groups first: halves, quarters, ... of the top-level units, then
        # every unit alone (outer ones first).
        top = [u for u in us if indent_of(lines[u.start]) == 0]
        n = 2
        while n <= max(2, len(top)):
            chunk = max(1, len(top) // n)
            groups = [top[k:k + chunk] for k in range(0, len(top), chunk)]
            cands = [without(lines, g) for g in groups]
            ok = holds(cands)
            hit = next((c for c, y in zip(cands, ok) if y), None)
            if hit is not None:
                lines = hit.rstrip("\n").split("\n")
                changed = True
                break
            n *= 2
        if changed:
            log(f"{len(lines)} lines")
            continue
        for start in range(0, len(us), 16):
            cands = [without(lines, [u]) for u in us[start:start + 16]]
            ok = holds(cands)
            hit = next((c for c, y in zip(cands, ok) if y), None)
            if hit is not None:
                lines = hit.rstrip("\n").split("\n")
                changed = True
                break
        if changed:
            log(f"{len(lines)} lines")
            continue
        simple = list(simplifications(lines))
        for start in range(0, len(simple), 24):
            cands = []
            for i, new in simple[start:start + 24]:
                cands.append("".join((new if k == i else l) + "\n" for k, l in enumerate(lines)))
            ok = holds(cands)
            hit = next((c for c, y in zip(cands, ok) if y), None)
            if hit is not None:
                lines = hit.rstrip("\n").split("\n")
                changed = True
                break
        if changed:
            log(f"{len(lines)} lines, simplified")
            continue
        break
    return "".join(l + "\n" for l in lines)
