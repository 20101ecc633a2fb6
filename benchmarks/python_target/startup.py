#!/usr/bin/env python3
"""How long a Python bundle takes to start, by the size of its program.

First a one-line bundle (`print("hi")`) beside `python3 -S -c pass` (the
interpreter alone), `python3` on an empty file (with its site packages),
`quarn run --unchecked` of the same line, and python3 importing the bundle's
runtime module alone (without a bytecode cache, as a bundle does); and the
standard-library modules that import leaves loaded.

Then bundles of N four-line functions (a `let`, an `if`, the value; one of
them called once), built with `quarn build --target python`, for each N
given: the least CPU time (user and system) of the child over several runs,
and the time per function once the one-line bundle's is subtracted, which
stays flat when start-up grows linearly with the program.

usage: benchmarks/python_target/startup.py [path/to/quarn] [--repeat N] [--functions N ...]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUNTIME = os.path.join(os.path.dirname(os.path.dirname(HERE)), "runtime", "python", "quarn_py_rt.py")
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}

# The modules importing the runtime adds to those of a bare interpreter.
LOADED = """
import sys
before = set(sys.modules)
sys.path.insert(0, sys.argv[1])
import quarn_py_rt
print(" ".join(sorted(set(sys.modules) - before - {"quarn_py_rt"})) or "(none)")
"""


def functions_program(n):
    """N four-line functions and one call: the shape whose start-up grew with
    the square of N."""
    return "".join(f"function f{i}(x: int) -> int {{\n  let a = x + {i}\n  if a > 10 {{ a * 2 }} else {{ a - 1 }}\n}}\n"
                   for i in range(n)) + 'print("{f1(2)}")\n'


def fastest(command, repeat, cwd=None):
    """The least CPU time of the child over `repeat` runs, and the last run."""
    best, done = None, None
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        done = subprocess.run(command, cwd=cwd, capture_output=True, env=ENV)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        took = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = took if best is None or took < best else best
    return best, done


def build(quarn, work, name, source):
    path = os.path.join(work, name + ".qrn")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    out = os.path.join(work, name)
    subprocess.run([quarn, "build", "--target", "python", "--out-dir", out, path], check=True, capture_output=True,
                   env=ENV)
    return path, os.path.join(out, "program.py")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("quarn", nargs="?", default="build/src/quarn_cli/quarn")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--functions", type=int, nargs="*", default=[1000, 2500, 10000, 40000])
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    python = sys.executable
    work = tempfile.mkdtemp(prefix="quarn-py-startup-")
    try:
        one, one_bundle = build(quarn, work, "one", 'print("hi")\n')
        empty = os.path.join(work, "empty.py")
        open(empty, "w").close()
        runtime_dir = os.path.join(work, "runtime")
        os.makedirs(runtime_dir)
        shutil.copy(RUNTIME, runtime_dir)
        print(f"python3: {python} ({sys.version.split()[0]}); quarn: {quarn}")
        print(f"start-up, least CPU time of {opts.repeat} runs:")
        rows = [
            ('bundle print("hi")', [python, one_bundle]),
            ("python3 -S -c pass", [python, "-S", "-c", "pass"]),
            ("python3 empty file", [python, empty]),
            ("quarn run --unchecked", [quarn, "run", "--unchecked", one]),
            ("python3 import runtime (no cache)", [python, "-c", "import sys; sys.dont_write_bytecode = True; "
                                                   "sys.path.insert(0, sys.argv[1]); import quarn_py_rt",
                                                   runtime_dir]),
        ]
        base = None
        for label, command in rows:
            seconds, done = fastest(command, opts.repeat, cwd=work)
            base = seconds if base is None else base
            print(f"  {label:<36} {seconds * 1000:8.1f} ms  (status {done.returncode})")
        loaded = subprocess.run([python, "-S", "-c", LOADED, runtime_dir], capture_output=True, text=True, env=ENV)
        print(f"  modules the runtime loads (python3 -S): {loaded.stdout.strip() or loaded.stderr.strip()}")
        if opts.functions:
            print()
            print("bundles of N four-line functions: least CPU time, and per function beyond the one-line bundle")
            print(f"  {'N':>7} {'program.py':>12} {'start-up':>10} {'per function':>14}")
            for n in opts.functions:
                _, program = build(quarn, work, f"f{n}", functions_program(n))
                seconds, done = fastest([python, program], max(1, opts.repeat // 2), cwd=work)
                size = os.path.getsize(program)
                per = (seconds - base) / n * 1e6
                status = "" if done.returncode == 0 else f"  (status {done.returncode})"
                print(f"  {n:>7} {size / 1e6:>10.1f} MB {seconds:>8.2f} s {per:>11.1f} µs{status}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
