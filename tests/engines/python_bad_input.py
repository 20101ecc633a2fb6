#!/usr/bin/env python3
"""Oversized programs for the Python target: each row generates a program at
a size far past what people write (10,000 `match` arms, patterns 1,000
deep, functions of 1,000 parameters, 100,000 lambdas in an array, ...).

At that size `quarn emit --target python` must either write the program or
decline with the nesting refusal, as the row says; never crash, never print
a traceback, and take time linear in the size: the emission of the full
program may take at most LINEAR_SLACK times its share of the time a quarter
of it takes (plus a fixed allowance for process start-up), which a walk
quadratic in the size exceeds by far. Each row also builds and runs the
same shape at its run size under python3 (trace build) and `quarn run`, and
the outputs must be equal: for a row that declines at full size, a size
that emits, so the generator is known to write a meaningful program.

usage: python_bad_input.py --quarn Q [ROW...]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

NESTING = "quarn: Python target cannot emit this program — QRN6PY0001: unsupported nesting deeper than Python allows"
LINEAR_SLACK = 2.5
STARTUP_ALLOWANCE = 0.5  # seconds
TIMEOUT = 120


def match_arms(n):
    arms = "".join(f"    case {i} => {i * 2}\n" for i in range(n))
    return f"let x = {n - 1}\nlet y = match x {{\n{arms}    case _ => -1\n}}\nprint(\"{{y}}\")\n"


def nested_pattern(n):
    value = "Some(" * n + "7" + ")" * n
    pattern = "Some(" * n + "v" + ")" * n
    miss = "Some(" * n + "8" + ")" * n
    return (f"let x = {value}\nmatch x {{\n    case {miss} => print(\"eight\")\n"
            f"    case {pattern} => print(\"{{v}}\")\n    case _ => print(\"no\")\n}}\n")


def array_pattern(n):
    names = ", ".join("first" if i == 0 else "last" if i == n - 1 else "_" for i in range(n))
    return (f"let mut xs: Array<int> = []\nfor k in 1..{n} {{ xs.push(k) }}\n"
            f"match xs {{\n    case [{names}, extra] => print(\"longer {{extra}}\")\n"
            f"    case [{names}] => print(\"{{first}} {{last}} {{xs.length}}\")\n    case _ => print(\"no\")\n}}\n")


def nested_loops(n):
    text = "let mut total = 0\n"
    for i in range(n):
        text += "    " * i + (f"for i{i} in 0..1 {{\n" if i < 3 else f"for i{i} in [{i}] {{\n")
    text += "    " * n + "total += 1\n"
    for i in reversed(range(n)):
        text += "    " * i + "}\n"
    return text + "print(\"{total}\")\n"


def else_if_chain(n):
    text = f"let x = {n - 2}\nlet mut y = 0\nif x == 0 {{ y = 1 }}\n"
    text += "".join(f"else if x == {i} {{ y = {i * 3} }}\n" for i in range(1, n))
    return text + "else { y = -1 }\nprint(\"{y}\")\n"


def many_parameters(n):
    params = ", ".join(f"p{i}: int = {i}" for i in range(n))
    return f"function f({params}) -> int {{ p0 + p{n - 1} }}\nprint(\"{{f()}} {{f(p0: 5)}} {{f(p{n - 1}: 1)}}\")\n"


def nested_functions(n):
    text = ""
    for i in range(n):
        text += "    " * i + f"function f{i}(x: int) -> int {{\n"
        if i > 0:
            text += "    " * (i + 1) + f"let y{i} = x + {i}\n"
    text += "    " * n + "x + 1\n"
    for i in reversed(range(n)):
        text += "    " * i + "}\n"
        if i > 0:
            text += "    " * i + f"f{i}(x)\n"
    return text + "print(\"{f0(1)}\")\n"


def forward_functions(n):
    text = "function outer(start: int) -> int {\n    let seen = start\n"
    for i in range(n):
        after = f"g{i + 1}(x - 1)" if i + 1 < n else "x + seen"
        text += f"    function g{i}(x: int) -> int {{ if x <= 0 {{ {i} }} else {{ {after} }} }}\n"
    return text + "    g0(5)\n}\nprint(\"{outer(3)}\")\n"


def record_lambdas(n):
    value = "{ f: (x: int) => x - 1 }"
    for i in range(n):
        value = f"{{ f: (x: int) => x + {i}, inner: {value} }}"
    return f"let r = {value}\nprint(\"{{[1, 2].map(r.f)}} {{[1].map(r.inner.f)}}\")\n"


def callable_array(n):
    items = ", ".join(f"(x: int) => x + {i}" for i in range(n))
    return f"let fs = [{items}]\nprint(\"{{fs[{n - 1}](1)}} {{fs[0](1)}} {{fs.length}}\")\n"


def reassigned(n):
    text = "let mut f = (x: int) => x\nlet mut k = 0\n"
    text += "".join(f"if k % 3 == {i % 3} {{ f = (x: int) => x + {i} }}\nk += 1\n" for i in range(n))
    return text + "f = (x: int) => x + k\nprint(\"{f(1)} {k}\")\n"


def statement_arguments(n):
    items = ", ".join(f"{{ let v = {i}; v }}" for i in range(n))
    return ("function total(first: int, ...rest: int) -> int { let mut t = first; for r in rest { t = t + r }; t }\n"
            f"let r = total({items})\nprint(\"{{r}}\")\n")


def spread_arguments(n):
    items = ", ".join(f"...[{{ let v = {i}; v }}]" for i in range(n))
    return ("function total(first: int, ...rest: int) -> int { let mut t = first; for r in rest { t = t + r }; t }\n"
            f"let r = total({{ let v = 1; v }}, {items})\nprint(\"{{r}}\")\n")


def pipe_chain(n):
    return "function f(a: int) -> int { a + 1 }\nlet y = 1" + " |> f" * n + "\nprint(\"{y}\")\n"


def pipe_stages(n):
    head = ("function f(a: int, b: int = 0) -> int { a * 10 + b }\n"
            "function v(a: int, ...rest: int) -> int { a + rest.length }\nlet xs = [1, 2]\nlet mut t = 0\n")
    shapes = ["t = t + ({i} |> f(_, _) |> v(...xs))", "t = t + ({i} |> f(b: _, a: 1) |> f(b: 2))",
              "t = t + ({i} |> f(v(_, _, ...xs)))", "t = t + (0 |> xs.reduce((a, n) => a + n)) + {i}"]
    return head + "".join(shapes[i % 4].format(i=i) + "\n" for i in range(n)) + "print(\"{t}\")\n"



def pipe_statement_stages(n):
    stages = "".join(f" |> f(b: {{ let v = {i % 7}; v }})" for i in range(n))
    return ("function f(a: int, b: int = 0) -> int { a + b }\n"
            f"let y = {{ let v = 1; v }}{stages}\nprint(\"{{y}}\")\n")


def optional_pipe_stages(n):
    shapes = ["t = t + (({{ let v = {i}; v }} |> xs?.reduce(f: (a, n) => a + n)) ?? 0)",
              "t = t + ((0 |> none?.reduce(f: (a, n) => a + {{ let w = {i}; w }})) ?? 1)",
              "t = t + (({i} |> xs?.reduce(f: {{ let k = {i} % 3; (a, n) => a + n * k }})) ?? 0)"]
    return ("let xs: Option<Array<int>> = Some([1, 2])\nlet none: Option<Array<int>> = None\nlet mut t = 0\n"
            + "".join(shapes[i % 3].format(i=i) + "\n" for i in range(n)) + "print(\"{t}\")\n")


# name, generator, full size, what the full size gives (the program or the
# nesting refusal), and the size run under both engines: the full size where
# python3 compiles it in a few seconds; otherwise a smaller one, since
# CPython's compiler takes time quadratic in the lambdas and nested functions
# of one function times that function's locals, a cost of python3 itself.
ROWS = [
    ("match arms", match_arms, 10_000, "nesting", 40),
    ("nested pattern", nested_pattern, 1_000, "nesting", 20),
    ("array pattern", array_pattern, 100_000, "program", 100_000),
    ("nested loops", nested_loops, 50, "nesting", 6),
    ("else-if chain", else_if_chain, 200, "nesting", 30),
    ("parameters with defaults", many_parameters, 1_000, "program", 1_000),
    ("nested functions", nested_functions, 100, "nesting", 30),
    ("forward-referencing nested functions", forward_functions, 10_000, "program", 300),
    ("record literals holding lambdas", record_lambdas, 1_000, "nesting", 10),
    ("array of callables", callable_array, 100_000, "program", 10_000),
    ("binding reassigned in conditional code", reassigned, 10_000, "program", 1_000),
    ("call arguments that need statements", statement_arguments, 10_000, "program", 10_000),
    ("spread arguments that need statements", spread_arguments, 1_000, "program", 100),
    ("pipe chain", pipe_chain, 10_000, "nesting", 60),
    ("pipe stages with placeholders, named arguments and spreads", pipe_stages, 10_000, "program", 1_000),
    ("pipe stages whose left side and arguments need statements", pipe_statement_stages, 10_000, "program", 1_000),
    ("pipe stages into optional-receiver calls with named arguments that need statements", optional_pipe_stages,
     10_000, "program", 1_000),
]

# Runs a trace build's `run` and prints its trace line.
TRACE = "import sys; sys.path.insert(0, sys.argv[1]); import program; print(program.run(''))"


def env_for(cwd):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": cwd,
            "PYTHONDONTWRITEBYTECODE": "1"}


def run(args, cwd):
    started = time.monotonic()
    try:
        done = subprocess.run(args, cwd=cwd, capture_output=True, timeout=TIMEOUT, env=env_for(cwd))
    except subprocess.TimeoutExpired:
        done = subprocess.CompletedProcess(args, -1, b"", f"timed out after {TIMEOUT} s".encode())
    return done, time.monotonic() - started


def emit(quarn, source, cwd):
    with open(os.path.join(cwd, "main.qrn"), "w", encoding="utf-8") as f:
        f.write(source)
    return run([quarn, "emit", "--target", "python", "main.qrn"], cwd)


def agree(quarn, source, cwd):
    """The problems of one program: its emission, build and run."""
    done, _ = emit(quarn, source, cwd)
    err = done.stderr.decode("utf-8", "replace")
    if done.returncode != 0 or err:
        return [f"emission: status {done.returncode}: {err.strip()[:300]}"]
    bundle = os.path.join(cwd, "bundle")
    built, _ = run([quarn, "build", "--target", "python", "--out-dir", bundle, "main.qrn"], cwd)
    if built.returncode != 0:
        return [f"build: status {built.returncode}: {built.stderr.decode('utf-8', 'replace').strip()[:300]}"]
    interp, _ = run([quarn, "run", "main.qrn"], cwd)
    if interp.returncode != 0:
        return [f"the interpreter stops: {interp.stderr.decode('utf-8', 'replace').strip()[:300]}"]
    traced, _ = run([sys.executable, "-c", TRACE, bundle], cwd)
    if traced.returncode != 0:
        return [f"python3 fails: {traced.stderr.decode('utf-8', 'replace').strip()[-300:]}"]
    trace = json.loads(traced.stdout.decode("utf-8").strip().splitlines()[-1])
    want = interp.stdout.decode("utf-8").splitlines()
    if trace["status"] != "ok" or trace["stdout"] != want:
        return [f"the bundle's run {trace['status']} {trace['stdout']} {trace['fault']}, the interpreter's {want}"]
    return []


def check_row(quarn, row, work):
    name, generate, full, expect, run_size = row
    problems = [f"at {run_size}: {p}" for p in agree(quarn, generate(run_size), os.path.join(work, "run"))]
    quarter, t_quarter = emit(quarn, generate(full // 4), os.path.join(work, "quarter"))
    done, t_full = emit(quarn, generate(full), os.path.join(work, "full"))
    err = done.stderr.decode("utf-8", "replace")
    wanted = [NESTING] if expect == "nesting" else []
    if "Traceback" in err or done.returncode not in (0, 1) or quarter.returncode not in (0, 1):
        problems.append(f"emission crashed or hung: status {done.returncode} (a quarter: {quarter.returncode}): "
                        f"{err.strip()[:300]}")
    elif done.returncode != (1 if wanted else 0) or err.splitlines()[:1] != wanted:
        problems.append(f"expected {expect}, got status {done.returncode}: {err.strip()[:300]}")
    # A loaded machine can stall one run: a bound missed is measured again,
    # each size's fastest of three runs deciding.
    for attempt in range(3):
        if t_full <= LINEAR_SLACK * 4 * t_quarter + STARTUP_ALLOWANCE:
            break
        if attempt == 2:
            problems.append(f"emission not linear: {t_full:.2f} s at {full}, {t_quarter:.2f} s at {full // 4}")
            break
        t_quarter = min(t_quarter, emit(quarn, generate(full // 4), os.path.join(work, "quarter"))[1])
        t_full = min(t_full, emit(quarn, generate(full), os.path.join(work, "full"))[1])
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("rows", nargs="*")
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quarn_py_bad_input_") as work:
        for row in ROWS:
            if opts.rows and row[0] not in opts.rows:
                continue
            where = os.path.join(work, row[1].__name__)
            for sub in ("run", "quarter", "full"):
                os.makedirs(os.path.join(where, sub))
            started = time.monotonic()
            problems = check_row(quarn, row, where)
            status = "FAIL" if problems else "ok"
            print(f"{status} {row[0]} ({row[2]:,}): {time.monotonic() - started:.1f} s")
            for p in problems:
                print("    " + p)
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
