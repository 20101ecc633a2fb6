#!/usr/bin/env python3
"""Times the Python runtime's hot routines beside plain CPython doing the same work.

Usage: python3 benchmarks/python_runtime_bench.py
Each figure is the best of five timeit repeats. The budgets: `qrn_add_i64`
at most 0.3 us per call; `qrn_eq` and `qrn_render` of 99,999-int arrays at
most 100 ms; a join of 1,000 arms of 100 yields each at most 0.5 s.
"""

import sys
import timeit
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "runtime" / "python"))

import quarn_py_rt as rt  # noqa: E402

SPAN = (0, 1, 2)
XS = list(range(99_999))
YS = list(range(99_999))


def best(stmt, number, **names):
    return min(timeit.repeat(stmt, number=number, repeat=5, globals={"rt": rt, "SPAN": SPAN, **names})) / number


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
]


def show(seconds):
    return f"{seconds * 1e6:.3f} us" if seconds < 1e-3 else f"{seconds * 1e3:.1f} ms"


failed = False
for name, budget, runtime, plain in ROWS:
    verdict = "ok" if runtime <= budget else "OVER BUDGET"
    failed |= runtime > budget
    print(f"{name:34} runtime {show(runtime):>11}   plain CPython {show(plain):>11}   budget {show(budget):>9}  {verdict}")
sys.exit(1 if failed else 0)
