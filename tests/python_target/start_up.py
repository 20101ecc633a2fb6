#!/usr/bin/env python3
"""Start-up of large Python bundles: a program of many module functions runs
as `quarn run` runs it (functions with defaults, generator twins, values,
recursion, deferred actions, an imported module's functions, a function
reached before its declaration ran), and a bundle's start-up grows linearly
with the number of its functions (least CPU time of the child, beyond that
of a one-line bundle).

usage: start_up.py QUARN WORK_DIR
"""
import json
import os
import resource
import shutil
import subprocess
import sys

QUARN, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
PYTHON = sys.executable
ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got:  {got!r}\n  want: {want!r}")


def write(rel, text):
    path = os.path.join(WORK, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def padding(prefix, n):
    """`n` four-line functions: the shape whose start-up once grew with the
    square of their number."""
    return "".join(f"function {prefix}{i}(x: int) -> int {{\n  let a = x + {i}\n  if a > 10 {{ a * 2 }} else {{ a - 1 }}\n}}\n"
                   for i in range(n))


def bundle(name, files):
    """Builds the entry `name/main.qrn` (with its other files) into the bundle
    directory `name-py`; its program.py."""
    for rel, text in files.items():
        write(f"{name}/{rel}", text)
    done = subprocess.run([QUARN, "build", "--target", "python", "--out-dir", f"{name}-py", f"{name}/main.qrn"],
                          cwd=WORK, capture_output=True, env=ENV)
    if done.returncode != 0:
        sys.exit(f"FAIL {name}: build: {done.stderr[:500]!r}")
    return os.path.join(WORK, f"{name}-py", "program.py")


def cpu_seconds(program, repeat):
    """The least CPU time (user and system) of python3 running `program`, or
    None when a run takes longer than a minute."""
    best = None
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        try:
            done = subprocess.run([PYTHON, program], cwd=WORK, capture_output=True, env=ENV, timeout=60)
        except subprocess.TimeoutExpired:
            return None
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        check(f"{program}: status", (done.returncode, done.stderr[:300]), (0, b""))
        took = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = took if best is None or took < best else best
    return best


LIB = padding("h", 300) + """export function scale(x: int, factor: int = 3) -> int { x * factor }
export function total(xs: Array<int>) -> int { xs.reduce(0, (a, b) => a + scale(b, factor: 1)) }
"""

FEATURES = """import lib { scale, total }
function greet(name: string, mark: string = "!") -> string { "hi {name}{mark}" }
function fib(n: int) -> int { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }
function double(n: int) -> int { n * 2 }
function guarded(n: int) -> int {
  defer print("left {n}")
  if n > 1 { return n * 10 }
  n
}
function twice(n: int) -> int { later(n) + later(n) }
let asked = greet("bo", mark: "?")
print("{[1, 2, 3].map(double)} {greet("ada")} {asked}")
let halved = scale(4, factor: 2)
print("{fib(15)} {guarded(1)} {guarded(5)} {scale(4)} {halved} {total([1, 2, 3])}")
let r = concurrent { a: double(20); b: fib(10) }
print("{r.a} {r.b}")
let early = true
if early { print("{twice(1)}") }
function later(n: int) -> int { n + 1 }
"""


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)

    # A program whose functions the bundle compiles when they are first
    # called, beside `quarn run`: the same lines, then the same stop.
    program = bundle("features", {"main.qrn": FEATURES + padding("g", 400), "lib.qrn": LIB})
    with open(program, encoding="utf-8") as f:
        check("features: the functions are handed over as text", "qrn_lazy_functions(globals()" in f.read(), True)
    traced = json.loads(subprocess.run([PYTHON, program], cwd=WORK, capture_output=True, env=ENV,
                                       timeout=60).stdout)
    ran = subprocess.run([QUARN, "run", "features/main.qrn"], cwd=WORK, capture_output=True, env=ENV)
    check("features: quarn run", ran.stdout.decode(), "[2, 4, 6] hi ada! hi bo?\nleft 1\nleft 5\n"
          "610 1 50 12 8 6\n40 55\n")
    check("features: the stop", ran.stderr.decode().split("\n", 1)[0],
          "error[QRN4008]: `later` is read before its declaration has run")
    fault = traced["fault"] or {}
    check("features: trace beside quarn run",
          ("".join(line + "\n" for line in traced["stdout"]), fault.get("code"), fault.get("message")),
          (ran.stdout.decode(), "QRN4008", "`later` is read before its declaration has run"))

    # Start-up beyond a one-line bundle's, at 1,000 and 8,000 functions:
    # within 250 µs a function at 8,000, and at most three times the cost of
    # a function at 1,000 (with a floor against the noise of small times).
    base = cpu_seconds(bundle("one", {"main.qrn": 'print("hi")\n'}), 3)
    costs = {}
    for n in (1000, 8000):
        seconds = cpu_seconds(bundle(f"f{n}", {"main.qrn": padding("f", n) + 'print("{f1(2)}")\n'}), 3)
        if seconds is None or base is None:
            failures.append(f"{n} functions: a run took over a minute")
            break
        costs[n] = seconds - base
    if len(costs) == 2:
        small, large = (costs[n] / n * 1e6 for n in (1000, 8000))
        summary = f"beyond a one-line bundle: {small:.0f} µs a function at 1,000, {large:.0f} µs at 8,000"
        print(summary)
        if large > 250 or costs[8000] > 8 * 3 * max(costs[1000], 0.03):
            failures.append("start-up grows faster than the program: " + summary)

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
