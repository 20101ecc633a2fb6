"""Reduces a program to a smaller one that keeps a class of finding.

The program is read as nested units of lines: a line and the lines indented
below it, with the closing lines (`}`, `} else {`) at its own indentation.
Units are removed one at a time, from the last one back, and then lines are
simplified (a binding's value replaced by a plain literal, a parenthesised
piece unwrapped, a number made 1) while the class holds, until a pass
changes nothing. What judges the candidates (the oracle) checks them
first, and judges a batch of them at once (one crate for native)."""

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
        if indent_of(line) == 0:
            continue  # declarations keep their shape
        m = LET.match(line)
        if m and m.group(2) not in SIMPLE and not m.group(2).rstrip().endswith("{"):
            for s in SIMPLE:
                yield i, m.group(1) + s
        # Parenthesised pieces taken out one at a time (not a call's).
        for p in re.finditer(r"\(([^()]*)\)", line):
            inner = p.group(1)
            if "," not in inner and inner.strip() and not re.search(r"[\w?>]$", line[:p.start()]):
                yield i, line[:p.start()] + inner + line[p.end():]
        for lit in re.finditer(r"\b\d{2,}\b", line):
            yield i, line[:lit.start()] + "1" + line[lit.end():]


DECLARES = re.compile(r"^(?:export )?(?:function|record|enum|newtype|protocol|const|let|type) (\w+)")
IMPL = re.compile(r"^impl (\w+)(?:<(\w+)>)?")
PRINT = re.compile(r"^print\(\"(\w+): ")


def pruned(text: str) -> str:
    """The text without the top-level declarations nothing else names (an
    impl goes with what it names)."""
    lines = text.rstrip("\n").split("\n")
    while True:
        tops = [u for u in units(lines) if indent_of(lines[u.start]) == 0]
        words = [set(re.findall(r"\b\w+\b", "\n".join(lines[i] for i in u))) for u in tops]
        gone = []
        for k, u in enumerate(tops):
            m = DECLARES.match(lines[u.start])
            if m and not any(m.group(1) in w for j, w in enumerate(words) if j != k):
                gone.append(u)
        declared = {DECLARES.match(lines[u.start]).group(1) for u in tops
                    if DECLARES.match(lines[u.start]) and u not in gone}
        for u in tops:
            m = IMPL.match(lines[u.start])
            if m and any(n and n not in declared and n[0].isupper() and n not in ("Self",) for n in m.groups()):
                if m.group(1) != "Describe" or m.group(2) not in declared:
                    gone.append(u)
        if not gone:
            return "".join(l + "\n" for l in lines)
        lines = without(lines, gone).rstrip("\n").split("\n")


def single_prints(text: str) -> list[str]:
    """For a program that prints each function on a line of its own, the
    program with one of those lines only, and what that one uses."""
    lines = text.rstrip("\n").split("\n")
    prints = [i for i, l in enumerate(lines) if PRINT.match(l)]
    if len(prints) < 2:
        return []
    return [pruned("".join(l + "\n" for i, l in enumerate(lines) if i not in prints or i == keep)) for keep in prints]


def first_hit(cands, holds, size):
    """The first candidate that keeps the class, judging `size` at a time."""
    for k in range(0, len(cands), size):
        group = cands[k:k + size]
        for cand, ok in zip(group, holds([c for _, c in group])):
            if ok:
                return cand
    return None


def shrink(text: str, holds, log=lambda msg: None, size: int = 16) -> str:
    """The smallest text found for which `holds(texts)` (one bool per text)
    says the class is kept: units are removed from the last one back, and
    then lines simplified, until a whole pass changes nothing."""
    alone = single_prints(text)
    hit = first_hit(list(enumerate(alone)), holds, max(1, len(alone)))
    if hit is not None:
        text = hit[1]
        log(f"one function: {text.count(chr(10))} lines")
    lines = text.rstrip("\n").split("\n")
    changed = True
    while changed:
        changed = False
        cursor = len(lines)
        while True:
            us = sorted((u for u in units(lines) if u.start < cursor), key=lambda u: (-u.start, -len(u)))
            if not us:
                break
            batch = [(u.start, without(lines, [u])) for u in us[:size]]
            hit = first_hit(batch, holds, size)
            if hit is None:
                cursor = us[:size][-1].start
                continue
            cursor, text = hit
            lines = text.rstrip("\n").split("\n")
            changed = True
            log(f"{len(lines)} lines")
        simple = list(simplifications(lines))
        cands = [(i, "".join((new if k == i else l) + "\n" for k, l in enumerate(lines))) for i, new in simple]
        hit = first_hit(cands, holds, size * 2)
        if hit is not None:
            lines = hit[1].rstrip("\n").split("\n")
            changed = True
            log(f"{len(lines)} lines, simplified")
    return "".join(l + "\n" for l in lines)
