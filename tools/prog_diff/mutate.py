"""Mutants of a program that checks: one literal in a function body
replaced by a literal of another kind. Most no longer check; one that still
checks must still run as `check` promised (a QRN4 fault or a listed stop at
worst), so these probe the checker's soundness where the generator's own
programs, all well typed by construction, do not reach."""

from __future__ import annotations

import random
import re

# What a literal may become: values of every kind, and empty collections.
REPLACEMENTS = ["0", "-1", "\"s\"", "\"\"", "true", "()", "[]", "[1]", "[\"a\"]", "None", "Some(1)", "Some(\"a\")",
                "map {}", "set {}", "map { \"k\": 1 }", "Set.of(1)", "{ sa: 1 }", "Ok(1)", "Err(\"e\")",
                "(x: int) => x", "[[]]", "[None]", "Some([])"]
LITERAL = re.compile(r"(?<![\w.\"])(-?\d+|\"(?:[^\"\\{}]|\\.)*\"|true|false|\[\]|None)(?![\w\"(])")


def mutants(text: str, seed: int, count: int) -> list[str]:
    """Up to `count` distinct mutants of the text."""
    rng = random.Random(seed)
    lines = text.split("\n")
    spots = [(i, m) for i, line in enumerate(lines) if line.startswith("    ") and not line.lstrip().startswith("case ")
             for m in LITERAL.finditer(line)]
    out, seen = [], set()
    for _ in range(count * 4):
        if not spots or len(out) >= count:
            break
        i, m = rng.choice(spots)
        new = rng.choice(REPLACEMENTS)
        if new == m.group(0):
            continue
        line = lines[i]
        changed = "\n".join(lines[:i] + [line[:m.start()] + new + line[m.end():]] + lines[i + 1:])
        if changed not in seen:
            seen.add(changed)
            out.append(changed)
    return out
