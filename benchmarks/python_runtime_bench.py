#!/usr/bin/env python3
"""Times the Python runtime's hot routines beside plain CPython doing the same work.

Usage: python3 benchmarks/python_runtime_bench.py
Each figure is the best of five timeit repeats (of one, for the runs that
take seconds). The budgets: `qrn_add_i64` at most 0.3 us per call; `qrn_eq`
and `qrn_render` of 99,999-int arrays at most 100 ms; a join of 1,000 arms of
100 yields each at most 0.5 s; 100,000 int-key map inserts and lookups at most
1 s; `qrn_json_parse` of a 10 MB document at least 5 MB/s; `qrn_array_sorted`
of 100,000 ints at most 0.3 s; regex `split` on `\w+` over 1 MB at least
0.2 MB/s, and `x*x*x*y|.` over runs of 60 "x" at least 0.05 MB/s, with 4 MB
taking at most 4.5 times as long as 1 MB.
"""

import json
import random
import re
import sys
import timeit
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "runtime" / "python"))

import quarn_py_rt as rt  # noqa: E402

SPAN = (0, 1, 2)
XS = list(range(99_999))
YS = list(range(99_999))


def best(stmt, number, repeat=5, **names):
    return min(timeit.repeat(stmt, number=number, repeat=repeat, globals={"rt": rt, "SPAN": SPAN, **names})) / number


def map_inserts_and_lookups(n):
    m = rt.qrn_map_new()
    for i in range(n):
        rt.qrn_map_insert(m, i, i, SPAN)
    for i in range(n):
        rt.qrn_map_get(m, i, SPAN)


def dict_inserts_and_lookups(n):
    d = {}
    for i in range(n):
        d[i] = i
    for i in range(n):
        d.get(i)


def json_document(size):
    item = {"id": 0, "name": "item é", "tags": ["a", "b", "c"], "price": "1.25", "ok": True,
            "nested": {"x": [1, 2, 3], "y": None}}
    text = json.dumps(item)
    return "[" + ",".join([text] * (size // (len(text) + 1))) + "]"


WORDS = "lorem ipsum dolor sit amet, consectetur adipiscing elit "
MB = 1_000_000
TEXT_1MB = (WORDS * (MB // len(WORDS) + 1))[:MB]
RUNS_1MB = (("x" * 60 + " ") * (4 * MB // 61 + 1))[:MB]
RUNS_4MB = (("x" * 60 + " ") * (4 * MB // 61 + 1))[:4 * MB]
DOC_10MB = json_document(10 * MB)
_RNG = random.Random(0)
INTS = [_RNG.randrange(10**9) for _ in range(100_000)]
WORD_RE = rt.qrn_regex_compile(r"\w+", SPAN).value
RUNS_RE = rt.qrn_regex_compile("x*x*x*y|.", SPAN).value


def arms(n, steps):
    def make():
        def body():
            for _ in range(steps):
                yield
            return steps
        return body()
    return [(f"arm{i}", make) for i in range(n)]


def plain_round_robin(n, steps):
    gens = [thunk() for _, thunk in arms(n, steps)]
    while gens:
        live = []
        for g in gens:
            try:
                next(g)
                live.append(g)
            except StopIteration:
                pass
        gens = live


ROWS = [
    ("qrn_add_i64 per call", 0.3e-6, best("rt.qrn_add_i64(a, b, SPAN)", 1_000_000, a=12345, b=67890),
     best("a + b", 1_000_000, a=12345, b=67890)),
    ("qrn_eq, 99,999-int arrays", 0.1, best("rt.qrn_eq(XS, YS, SPAN)", 5, XS=XS, YS=YS), best("XS == YS", 5, XS=XS, YS=YS)),
    ("qrn_render, 99,999-int array", 0.1, best("rt.qrn_render(XS)", 5, XS=XS),
     best("'[' + ', '.join(map(str, XS)) + ']'", 5, XS=XS)),
    ("join of 1,000 arms x 100 yields", 0.5, best("rt.qrn_concurrent_join(arms(1000, 100))", 1, arms=arms),
     best("plain_round_robin(1000, 100)", 1, plain_round_robin=plain_round_robin)),
    ("100,000 int-key inserts + lookups", 1.0, best("f(100_000)", 1, 3, f=map_inserts_and_lookups),
     best("f(100_000)", 1, 3, f=dict_inserts_and_lookups)),
    ("qrn_json_parse, 10 MB", len(DOC_10MB) / (5 * MB), best("rt.qrn_json_parse(D, SPAN)", 1, 1, D=DOC_10MB),
     best("json.loads(D)", 1, 1, json=json, D=DOC_10MB)),
    ("qrn_array_sorted, 100,000 ints", 0.3, best("rt.qrn_array_sorted(X, SPAN)", 1, X=INTS), best("sorted(X)", 1, X=INTS)),
    ("regex split on \\w+, 1 MB", 5.0, best("rt.qrn_regex_split(R, T, SPAN)", 1, 1, R=WORD_RE, T=TEXT_1MB),
     best("re.split(r'\\w+', T)", 1, 1, re=re, T=TEXT_1MB)),
]
RUNS_1 = best("rt.qrn_regex_split(R, T, SPAN)", 1, 1, R=RUNS_RE, T=RUNS_1MB)
RUNS_4 = best("rt.qrn_regex_split(R, T, SPAN)", 1, 1, R=RUNS_RE, T=RUNS_4MB)
ROWS += [
    ("regex x*x*x*y|. over runs, 1 MB", 20.0, RUNS_1, best("re.split('x*x*x*y|.', T)", 1, 1, re=re, T=RUNS_1MB)),
    ("the same over 4 MB", 4.5 * RUNS_1, RUNS_4, best("re.split('x*x*x*y|.', T)", 1, 1, re=re, T=RUNS_4MB)),
]


def show(seconds):
    if seconds >= 1:
        return f"{seconds:.2f} s"
    return f"{seconds * 1e6:.3f} us" if seconds < 1e-3 else f"{seconds * 1e3:.1f} ms"


failed = False
for name, budget, runtime, plain in ROWS:
    verdict = "ok" if runtime <= budget else "OVER BUDGET"
    failed |= runtime > budget
    print(f"{name:34} runtime {show(runtime):>11}   plain CPython {show(plain):>11}   budget {show(budget):>9}  {verdict}")
sys.exit(1 if failed else 0)
