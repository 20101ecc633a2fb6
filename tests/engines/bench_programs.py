#!/usr/bin/env python3
"""The interpreter benchmarks (benchmarks/interp/*.qrn) on small inputs, for
the engine agreement runner: each program's text with its sizes scaled down
so that it runs in a fraction of a second and still takes every path.

A benchmark's sizes are its top-level `const NAME: int = N` lines. SMALL
gives each program the value of each such constant; a constant it leaves
out keeps its value, and must be listed in KEEP (a modulus, which sets the
results rather than the amount of work). A size written as a literal in the
code is replaced as written in LITERALS. Anything that no longer matches
the program (a new benchmark, a renamed or added constant, a literal that
is gone) is an error, so the table moves with the benchmarks.

usage: bench_programs.py DIR OUT    writes DIR's programs, scaled, into OUT
"""
import os
import re
import sys

SMALL = {
    "arrays": {"LIMIT": 3000},
    "closures": {"N": 1300},
    "enums": {"N": 700},
    "fib": {},
    "flags": {"LIMIT": 3000},
    # A grid big enough for walls to part the searches, a place graph whose
    # trips find their ends.
    "graph": {"W": 20, "H": 20, "SEARCHES": 2, "PLACES": 100, "TRIPS": 3},
    "helpers": {"SIZE": 50, "CALLS": 200},
    "json_trip": {"N": 40, "ROUNDS": 2},
    "json_values": {"N": 40, "ROUNDS": 2},
    "loops": {"N": 40},
    # Enough keys for the reads (modulo 6000) to find most of the 5003 written.
    "maps": {"N": 7000},
    "nbody": {"STEPS": 60},
    "normalize": {"LINES": 60},
    # Rounds enough for shipped orders to be replaced and held ones reopened.
    "orders": {"ORDERS": 300, "ROUNDS": 8},
    "pipeline": {"SIZE": 200, "ROUNDS": 3},
    "pipes": {"SIZE": 200, "ROUNDS": 3},
    "prefix": {"LIMIT": 2000, "ROUNDS": 2},
    "printing": {"N": 200},
    "records": {"N": 1500},
    "report": {"SALES": 40, "ROUNDS": 2},
    "returns": {},
    "setlits": {"N": 2000},
    "sets": {"N": 6500},
    # Ticks enough for particles to reach the walls and turn.
    "sim": {"N": 40, "TICKS": 30},
    "sort": {"N": 700},
    "stack": {"ROUNDS": 2, "LIMIT": 30},
    "strings": {"N": 5000},
    # Rows enough for a group's total to pass 5000 and earn its bonus.
    "tally": {"ROWS": 400, "ROUNDS": 3},
    "text": {"ROWS": 40, "ROUNDS": 3},
    "tree": {"DEPTH": 5, "ROUNDS": 2},
    # Fewer keys than draws, so that words repeat.
    "words": {"N": 600, "KEYS": 100},
}
KEEP = {("closures", "P"), ("orders", "PRODUCTS"), ("sort", "P")}
LITERALS = {"fib": [("fib(35)", "fib(15)")], "returns": [("fib(34)", "fib(15)")]}

CONST = re.compile(r"^const ([A-Za-z_][A-Za-z0-9_]*): int = (\d+)$", re.M)


def small_source(name, text):
    """The program `name` with its sizes scaled down; ValueError when the
    table does not fit the program."""
    if name not in SMALL:
        raise ValueError(f"{name}: no small sizes in tests/engines/bench_programs.py")
    sizes = SMALL[name]
    found = set()

    def scaled(m):
        const = m.group(1)
        found.add(const)
        if const in sizes:
            return f"const {const}: int = {sizes[const]}"
        if (name, const) in KEEP:
            return m.group(0)
        raise ValueError(f"{name}: no small value for `{const}` in tests/engines/bench_programs.py")

    text = CONST.sub(scaled, text)
    if set(sizes) - found:
        raise ValueError(f"{name}: no top-level int const {', '.join(sorted(set(sizes) - found))}")
    for old, new in LITERALS.get(name, []):
        if old not in text:
            raise ValueError(f"{name}: no `{old}` to replace")
        text = text.replace(old, new)
    return text


def programs(directory):
    """(file name, small text) for each `.qrn` in the directory, in order."""
    names = sorted(e for e in os.listdir(directory) if e.endswith(".qrn"))
    stale = set(SMALL) - {n[:-4] for n in names}
    if stale:
        raise ValueError(f"no benchmark {', '.join(sorted(stale))} in {directory}")
    out = []
    for entry in names:
        with open(os.path.join(directory, entry), encoding="utf-8") as f:
            out.append((entry, small_source(entry[:-4], f.read())))
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__.rsplit("usage: ", 1)[1].strip(), file=sys.stderr)
        return 2
    os.makedirs(argv[2], exist_ok=True)
    for entry, text in programs(argv[1]):
        with open(os.path.join(argv[2], entry), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
