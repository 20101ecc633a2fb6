#!/usr/bin/env python3
"""Python bundles beside the interpreter and CPython.

First the start-up of a one-line bundle (`print("hi")`, built with `quarn
build --target python`, run by python3): the fastest of several runs of the
bundle, of `quarn run --unchecked` of the same line, of python3 on an empty
file and of python3 importing the bundle's runtime module with its bytecode
cache (what a bundle that may keep a cache would pay).

Then each program of benchmarks/interp built as a trace bundle and an
application bundle, timed beside `quarn run --unchecked` (as
benchmarks/interp/run.sh runs it) and the program's `.py` twin, start-up of
each engine subtracted as run.sh subtracts it. A program the Python target
does not write yet is reported with the line `quarn build` printed.

usage: benchmarks/python_target/run.py [path/to/quarn] [--repeat N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
INTERP = os.path.join(os.path.dirname(HERE), "interp")
PROGRAMS = ["fib", "loops", "strings", "arrays", "maps", "sets", "sort", "closures", "records", "json_trip",
            "printing", "sim", "enums", "words", "prefix", "helpers", "pipeline", "setlits", "tree", "text",
            "json_values"]


def fastest(command, repeat, cwd=None, stdin=b""):
    best, done = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True)
        took = time.perf_counter() - start
        best = took if best is None or took < best else best
    return best, done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("quarn", nargs="?", default="build/src/quarn_cli/quarn")
    ap.add_argument("--repeat", type=int, default=5)
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    python = sys.executable
    work = tempfile.mkdtemp(prefix="quarn-py-bench-")
    try:
        one = os.path.join(work, "one.qrn")
        with open(one, "w") as f:
            f.write('print("hi")\n')
        empty = os.path.join(work, "empty.py")
        open(empty, "w").close()
        bundle = os.path.join(work, "one")
        subprocess.run([quarn, "build", "--target", "python", "--out-dir", bundle, one], check=True,
                       capture_output=True)
        cached = os.path.join(work, "cached")
        os.makedirs(cached)
        shutil.copy(os.path.join(bundle, "quarn_py_rt.py"), cached)
        subprocess.run([python, "-c", "import quarn_py_rt"], cwd=cached, check=True)
        rows = [
            ("bundle print(\"hi\")", [python, os.path.join(bundle, "program.py")]),
            ("quarn run --unchecked", [quarn, "run", "--unchecked", one]),
            ("python3 empty file", [python, empty]),
            ("python3 import runtime (cached)", [python, "-c", "import quarn_py_rt"]),
        ]
        print(f"python3: {python} ({sys.version.split()[0]}); quarn: {quarn}")
        print(f"start-up, fastest of {opts.repeat} runs:")
        for label, command in rows:
            cwd = cached if "cached" in label else work
            seconds, done = fastest(command, opts.repeat, cwd=cwd)
            print(f"  {label:<34} {seconds * 1000:8.1f} ms  (status {done.returncode})")

        base_py, _ = fastest([python, empty], opts.repeat)
        base_bundle, _ = fastest([python, os.path.join(bundle, "program.py")], opts.repeat)
        empty_qrn = os.path.join(work, "empty.qrn")
        open(empty_qrn, "w").close()
        base_qrn, _ = fastest([quarn, "run", "--unchecked", empty_qrn], opts.repeat)
        print()
        print(f"{'program':<10} {'bundle':>9} {'quarn':>9} {'CPython':>9} {'bundle/py':>10}  note")
        for name in PROGRAMS:
            source = os.path.join(INTERP, name + ".qrn")
            out = os.path.join(work, name)
            built = subprocess.run([quarn, "build", "--target", "python", "--unchecked", "--out-dir", out, source],
                                   capture_output=True)
            if built.returncode != 0:
                note = built.stderr.decode("utf-8", "replace").strip().splitlines()[0]
                print(f"{name:<10} {'-':>9} {'-':>9} {'-':>9} {'-':>10}  {note}")
                continue
            b, bdone = fastest([python, os.path.join(out, "program.py")], 1)
            q, qdone = fastest([quarn, "run", "--unchecked", source], 1)
            p, pdone = fastest([python, os.path.join(INTERP, name + ".py")], 1)
            b, q, p = b - base_bundle, q - base_qrn, p - base_py
            note = "" if qdone.stdout == pdone.stdout else "quarn and CPython differ"
            print(f"{name:<10} {b:9.3f} {q:9.3f} {p:9.3f} {b / max(p, 0.001):10.2f}  {note}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
