#!/usr/bin/env python3
"""Library calls the Python target is given bad input for, run unchecked:
a spread into every builtin its tables know (each receiver method on a
receiver of its family, each namespace member, each free builtin, each
method through `?.`), a named argument no builtin has and one given twice,
a typed JSON type nested 1,000 deep, calls through `?.` nested 40 deep in
their arguments, and calls on values of the wrong kind;
and the library calls without a Python form, each declined at its name.

Each program is emitted with `quarn emit --target python --unchecked`. What
is allowed: the target declines it with one of its lines (the binder's
"call argument shape", the nesting decline), or the emitted program runs
and stops with a fault, in its trace line and, built as an application
bundle, as `run` does ("quarn fault: ..." and status 1): never a Python
traceback, a crash of the emitter, or a run that goes on. A fault is the
interpreter's stop (code and message) unless the table names the runtime's
own line. The tables the spreads walk are read from the emitter's `.def`
files, so a new builtin is covered as it is added.

usage: library_bad_input.py QUARN WORK_DIR
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TABLES = os.path.join(ROOT, "src", "quarn_emit_py")
QUARN, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
PYTHON = sys.executable
ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
PREFIX = "quarn: Python target cannot emit this program \u2014 "
SHAPE = PREFIX + "QRN6PY0001: unsupported call argument shape"
NESTING = PREFIX + "QRN6PY0001: unsupported nesting deeper than Python allows"
CALL_TARGET = PREFIX + "QRN6PY0001: unsupported call target"
BUDGET = "quarn: the generated Python program would exceed the budget of 536870912 bytes\n"
SPREAD = "QRN5004: spread arguments require a variadic parameter (\u00a75)"
STOP = re.compile(r"error\[(QRN\d+)\]: (.*)")

# A receiver of each family, bound before the call as `r`.
RECEIVERS = {
    "String": '"a,b"',
    "string": '"a,b"',
    "Array": "[1, 2]",
    "Map": 'map { "a": 1 }',
    "Set": "Set.of(1)",
    "Bytes": 'Bytes.encodeUtf8("ab")',
    "ByteBuffer": "ByteBuffer.allocate(2)",
    "JSONValue": 'match JSON.parse("[1]") {\n  case Ok(j) => j\n  case Err(e) => e\n}',
    "URL": 'match URL.parse("https://a.example/b") {\n  case Ok(u) => u\n  case Err(e) => e\n}',
    "Regex": 'match Regex.compile(",") {\n  case Ok(x) => x\n  case Err(e) => e\n}',
    "Option": "Some(1)",
    "Result": "Ok(1)",
}

# The optional receivers whose inner value's shape the value alone does not
# show: their binding's declared type.
OPTIONAL_TYPES = {"JSONValue": ": Option<JSONValue>"}


def rows(file, macro):
    """The first argument lists of a table's rows, each as its words."""
    with open(os.path.join(TABLES, file), encoding="utf-8") as f:
        text = f.read()
    found = []
    for m in re.finditer(rf"^{macro}\(([^)]*)\)", text, re.M):
        found.append([w.strip().strip('"') for w in m.group(1).split(",")])
    return found


def every_builtin():
    """(label, receiver family or None, callee text, the runtime's fault line
    where it differs from the interpreter's stop) of every table row."""
    calls = set()
    for r in rows("string_array_methods.def", "QUARN_PY_STRING_METHOD"):
        calls.add(("String", r[0]))
    for r in rows("string_array_methods.def", "QUARN_PY_ARRAY_METHOD"):
        calls.add(("Array", r[0]))
    for r in rows("receiver_methods.def", "QUARN_PY_RECEIVER_METHOD"):
        if r[2] in RECEIVERS:
            calls.add((r[2], r[0]))
    callbacks = set()
    for r in rows("callback_methods.def", "QUARN_PY_CALLBACK_METHOD"):
        calls.add((r[1], r[0]))
        callbacks.add((r[1], r[0]))
    out = [(f"{family}.{m}", family, f"r.{m}", None) for family, m in sorted(calls)]
    # A spread into a method with a callback is the general spread fault;
    # the interpreter reports the callback's arity instead.
    for r in rows("callback_methods.def", "QUARN_PY_CALLBACK_METHOD"):
        out.append((f"{r[1]}?.{r[0]}", r[1], f"o?.{r[0]}", SPREAD))
    out = [(label, family, callee, SPREAD if (family, callee[2:]) in callbacks else line)
           for label, family, callee, line in out]
    # The read-only methods through `?.`: the String and Array tables and the
    # rows of the other shapes.
    for r in rows("string_array_methods.def", "QUARN_PY_STRING_METHOD"):
        out.append((f"String?.{r[0]}", "String", f"o?.{r[0]}", None))
    for r in rows("string_array_methods.def", "QUARN_PY_ARRAY_METHOD"):
        out.append((f"Array?.{r[0]}", "Array", f"o?.{r[0]}", None))
    for r in rows("optional_readonly_methods.def", "QUARN_PY_OPTIONAL_METHOD"):
        out.append((f"{r[0]}?.{r[1]}", r[0], f"o?.{r[1]}", None))
    seen = set()
    for r in rows("namespace_builtins.def", "QUARN_PY_NAMESPACE_BUILTIN"):
        if (r[0], r[1]) not in seen:
            seen.add((r[0], r[1]))
            out.append((f"{r[0]}.{r[1]}", None, f"{r[0]}.{r[1]}", None))
    for r in rows("free_builtins.def", "QUARN_PY_FREE_BUILTIN"):
        if r[0] not in ("print", "input"):
            out.append((r[0], None, r[0], None))
    return out


def program(family, call):
    lines = ["let args = [1, 2]"]
    if family:
        lines.append(f"let mut r = {RECEIVERS[family]}")
        lines.append(f"let mut o{OPTIONAL_TYPES.get(family, '')} = Some({RECEIVERS[family]})")
    lines.append(f'print("{{{call}}}")')
    lines.append('print("went on")')
    return "\n".join(lines) + "\n"


# Programs written for one fault each: (label, program, the runtime's line
# where it differs from the interpreter's stop by design, else None).
KINDS = [
    ("scalars of an int is list(5)", 'print("{5.scalars()}")\n', "QRN5099: TypeError: 'int' object is not iterable"),
    ("split of a bool", 'print("{true.split(",")}")\n', "QRN5001: `split` takes strings"),
    ("join of a map", 'let m = map { "a": 1 }\nprint("{m.join(",")}")\n', "QRN5001: `arr.join` takes an array receiver"),
    ("getOr of an array", 'let xs = [1]\nprint("{xs.getOr(0, 1)}")\n', "QRN5001: `Map.get` takes a `Map`, found `Array`"),
    ("a JSON value's kind of a string", 'print("{"a".kind()}")\n', None),
    ("a set operation on an array", 'let xs = [1]\nprint("{xs.union(xs)}")\n',
     "QRN5001: `Set.union` takes a `Set`, found `Array`"),
    ("trim of a record", 'let p = { x: 1 }\nprint("{p.trim()}")\n', "QRN5001: `str.trim` takes a string receiver"),
    ("a callback that is not callable", 'let xs = [1]\nprint("{xs.map(5)}")\n', "QRN5001: `map` callback must be callable"),
    ("a namespace call on the wrong kind", 'print("{Math.sqrt("x")}")\n', None),
    ("typed JSON of an int", 'record P { x: int }\nprint("{JSON.parseAs<P>(5)}")\n', None),
    ("a named argument before a spread through `?.`",
     'let args = [1]\nlet mut o = Some([1])\nprint("{o?.insert(value: 2, ...args)}")\n', None),
]

# Named arguments that bind nothing: the binder's line at the name.
NAMED = [
    ("String", "r.slice(stop: 1)"), ("Array", "r.insert(at: 0, value: 1)"), ("Array", "r.map(g: (x) => x)"),
    ("Map", 'r.getOr(k: "a", k: "b", default: 0)'), ("Map", 'r.update(k: "a", initial: 0, fn: (n) => n)'),
    ("Bytes", "r.slice(start: 0, start: 1)"), ("ByteBuffer", "r.set(index: 0, byte: 1)"),
    ("JSONValue", "r.at(i: 0)"), ("Option", "o?.map(g: (x) => x)"), (None, "Math.max(a: 1, c: 2)"),
    ("Array", "1 |> o?.insert(value: 2, ...args)"), ("Map", '"a" |> o?.update(initial: 0, f: (n) => n, k: "b")'),
    (None, 'Bytes.fromHex(text: "00")'), (None, 'JSON.parseAs<int>(s: "1")'), (None, 'toInt(s: "1")'),
]

# Library calls without a Python form: each is declined at its name as a
# member call, whatever its receiver or arguments.
MEMBER = PREFIX + "QRN6PY0001: unsupported member call"
WITHOUT_FORM = [
    "n.atLeast(0)", "n.atMost(0)", 'rx.find("a")', 'rx.findAll("a")', "u.scheme()", "u.host()", "u.query()",
    "u.fragment()", "Test.assert(true)", 'BigInt.parse("1")', 'Decimal.parse("1")', 'Date.parseIso("2020-01-01")',
    'Path.from("a")', "TOML.fromJson(j)", "TOML.stringify(j)", 'CSV.parse("a")', 'CSV.stringify([["a"]])',
    'CSV.stringifyWithHeader([map { "a": "b" }])', "Codec.gzipCompress(b)", "counts.keys.sortedBy((k) => k)",
]
WITHOUT_FORM_PRELUDE = ('let n = 3\nlet b = Bytes.encodeUtf8("a")\nlet j = JSON.parse("1")\n'
                        'let counts = map { "a": 1 }\n'
                        'let rx = match Regex.compile("a") {\n  case Ok(x) => x\n  case Err(e) => e\n}\n'
                        'let u = match URL.parse("https://a.example/") {\n  case Ok(x) => x\n  case Err(e) => e\n}\n')

failures = []


def quarn(args, cwd, stdin=b""):
    return subprocess.run([QUARN, *args], cwd=cwd, capture_output=True, input=stdin, env=ENV, timeout=120)


def interpreter_stop(where):
    done = quarn(["run", "--unchecked", "main.qrn"], where)
    err = done.stderr.decode("utf-8", "replace")
    stop = STOP.match(err.split("\n", 1)[0])
    return (done.returncode, done.stdout.decode(), f"{stop.group(1)}: {stop.group(2)}" if stop else None)


# Runs the `run` of every emitted bundle in one python3, importing the
# runtime module once (every bundle carries the same one): a line each, the
# bundle's directory and its trace line, or the exception that escaped.
TRACE_BATCH = r"""
import importlib.util, json, os, sys, traceback
dirs = sys.argv[1:]
sys.path.insert(0, os.path.join(dirs[0], "out"))
for i, d in enumerate(dirs):
    try:
        spec = importlib.util.spec_from_file_location(f"program_{i}", os.path.join(d, "out", "program.py"))
        program = importlib.util.module_from_spec(spec)
        sys.modules[spec.name] = program
        spec.loader.exec_module(program)
        print(json.dumps({"dir": d, "line": program.run("")}), flush=True)
    except BaseException as e:
        print(json.dumps({"dir": d, "error": "".join(traceback.format_exception(e))}), flush=True)
"""


def traces(dirs):
    """{bundle directory: (trace line, None) or (None, what went wrong)}."""
    if not dirs:
        return {}
    with open(os.path.join(dirs[0], "out", "quarn_py_rt.py"), "rb") as f:
        runtime = f.read()
    found = {}
    for d in dirs:
        with open(os.path.join(d, "out", "quarn_py_rt.py"), "rb") as f:
            if f.read() != runtime:
                found[d] = (None, "a runtime module unlike the others")
    done = subprocess.run([PYTHON, "-c", TRACE_BATCH, *dirs], capture_output=True, env=ENV, timeout=600)
    for line in done.stdout.decode().splitlines():
        row = json.loads(line)
        found.setdefault(row["dir"], (row.get("line"), row.get("error")))
    for d in dirs:
        found.setdefault(d, (None, f"no trace: python3 status {done.returncode}: {done.stderr.decode()[-300:]!r}"))
    return found


def application(where):
    with open(os.path.join(where, "quarn.toml"), "w", encoding="utf-8") as f:
        f.write('[package]\nname = "bad"\nversion = "0.1.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
                '[build]\ntarget = "python"\n')
    built = quarn(["build", "--root", ".", "--unchecked", "--out-dir", "app"], where)
    if built.returncode != 0:
        return None, built.stderr.decode()
    done = subprocess.run([PYTHON, os.path.join("app", "program.py")], cwd=where, capture_output=True, env=ENV,
                          timeout=60)
    return done.returncode, done.stderr.decode()


def emit(label, source, declines):
    """Emits one program into a directory of its own: the directory, or
    None and the decline's line."""
    where = os.path.join(WORK, re.sub(r"[^A-Za-z0-9]+", "_", label))
    while os.path.exists(where):
        where += "_"
    os.makedirs(where)
    with open(os.path.join(where, "main.qrn"), "w", encoding="utf-8") as f:
        f.write(source)
    emitted = quarn(["emit", "--target", "python", "--unchecked", "--out-dir", "out", "main.qrn"], where)
    err = emitted.stderr.decode("utf-8", "replace")
    if emitted.returncode == 0:
        return where, None
    first = err.split("\n", 1)[0]
    if emitted.returncode != 1 or first not in declines:
        failures.append(f"{label}: emission: status {emitted.returncode}: {err[:300]!r}")
    return None, first


def judge(label, where, traced, runtime_line, app):
    """Checks an emitted program's run; the fault line it stopped with. With
    `app` the application bundle is built and run too."""
    line, error = traced
    if error:
        failures.append(f"{label}: trace: {error[-600:]}")
        return None
    traced = json.loads(line)
    if traced["status"] != "fault" or "went on" in traced["stdout"]:
        failures.append(f"{label}: the program went on: {line[:300]!r}")
        return None
    got = f"{traced['fault']['code']}: {traced['fault']['message']}"
    want = runtime_line or interpreter_stop(where)[2]
    if got != want:
        failures.append(f"{label}: fault {got!r}, want {want!r}")
    if not app:
        return got
    app_status, app_err = application(where)
    if (app_status, app_err) != (1, f"quarn fault: {traced['fault']['message']}\n"):
        failures.append(f"{label}: application bundle: status {app_status}, stderr {app_err[:300]!r}")
    return got


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    started = time.monotonic()
    programs = []  # (label, source, the runtime's own fault line, allowed declines, application too)
    builtins = every_builtin()
    for label, family, callee, line in builtins:
        programs.append(("spread " + label, program(family, f"{callee}(...args)"), line, (SHAPE,), False))
    for family, call in NAMED:
        programs.append(("named " + call, program(family, call), None, (SHAPE,), False))
    for label, source, runtime_line in KINDS:
        programs.append(("kind " + label, source, runtime_line, (SHAPE,), True))
    for call in WITHOUT_FORM:
        programs.append(("without a form " + call, WITHOUT_FORM_PRELUDE + f'print("{{{call}}}")\n', None, (MEMBER,),
                         False))
    # A typed JSON type nested 1,000 deep is declined for its nesting; 40
    # deep still runs.
    deep = lambda n: "Array<" * n + "int" + ">" * n
    programs.append(("typed JSON 1000 deep", f'print("{{JSON.parseAs<{deep(1000)}>(5)}}")\nprint("went on")\n', None,
                     (NESTING,), False))
    programs.append(("typed JSON 40 deep", f'print("{{JSON.parseAs<{deep(40)}>(5)}}")\n', None, (SHAPE,), False))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        emitted = list(pool.map(lambda p: emit(p[0], p[1], p[3]), programs))
        ran = traces([where for where, _ in emitted if where])
        judged = [pool.submit(judge, p[0], where, ran[where], p[2], p[4]) if where else None
                  for p, (where, _) in zip(programs, emitted)]
        results = [job.result() if job else decline for job, (_, decline) in zip(judged, emitted)]
    # The nesting decline comes at once, however deep the type: the walk
    # stops at the limit rather than rendering first.
    for depth in (1000, 20000):
        where = os.path.join(WORK, f"deep_{depth}")
        os.makedirs(where)
        with open(os.path.join(where, "main.qrn"), "w", encoding="utf-8") as f:
            f.write(f'print("{{JSON.parseAs<{deep(depth)}>(5)}}")\n')
        began = time.monotonic()
        done = quarn(["emit", "--target", "python", "--unchecked", "main.qrn"], where)
        took = time.monotonic() - began
        if done.stderr.decode().split("\n", 1)[0] != NESTING or took > 3.0:
            failures.append(f"typed JSON {depth} deep: {took:.2f} s, {done.stderr[:200]!r}")
    # A call through `?.` writes its arguments once in each branch, so calls
    # nested in arguments double the text per level: 40 levels end with the
    # size line, and at once, while the innermost level is still small (the
    # text of any of them would be terabytes). One program per way of writing
    # such a call: a builtin, a pipe stage, a function field of a record, and
    # the statement forms an argument that needs statements makes of the
    # first two.
    array = "let xs: Option<Array<int>> = Some([1])\n"
    block = "{{\n  let y = {}\n  (a, x) => a + y\n}}"
    nested_forms = [
        ("getOr", 'let m: Option<Map<string, int>> = Some(map { "a": 1 })\nprint("{%s}")\n',
         'm?.getOr("a", {})', "0"),
        ("pipe stage", array + 'print("{%s}")\n', "0 |> xs?.reduce(f: (a, x) => {})", "0"),
        ("record field", 'let r: Option<{ f: (int) -> int }> = Some({ f: (x) => x })\nprint("{%s}")\n',
         "r?.f({})", "0"),
        ("statements", array + 'let n = %s\nprint("{n}")\n', "xs?.reduce(initial: {}, f: (a, x) => a + x)",
         "{\n  let y = 0\n  y\n}"),
        ("pipe stage statements", array + 'let n = %s\nprint("{n}")\n', "0 |> xs?.reduce(f: " + block + ")",
         "0"),
    ]
    for label, source, level, innermost in nested_forms:
        where = os.path.join(WORK, "optional_nested_40_" + re.sub(r"[^A-Za-z0-9]+", "_", label))
        os.makedirs(where)
        nested = innermost
        for _ in range(40):
            nested = level.format(nested)
        with open(os.path.join(where, "main.qrn"), "w", encoding="utf-8") as f:
            f.write(source % nested)
        began = time.monotonic()
        done = quarn(["emit", "--target", "python", "--unchecked", "main.qrn"], where)
        took = time.monotonic() - began
        if (done.returncode, done.stderr.decode()) != (1, BUDGET) or done.stdout or took > 3.0:
            failures.append(f"`?.` nested 40 deep in arguments ({label}): {took:.2f} s, {len(done.stdout)} bytes "
                            f"out, {done.stderr[:200]!r}")
    spread = results[:len(builtins)]
    shapes = sum(1 for r in spread if r == SHAPE)
    targets = sum(1 for r in spread if r == CALL_TARGET)
    if len(builtins) < 100:
        failures.append(f"only {len(builtins)} builtins read from the tables")
    for failure in failures:
        print("FAIL " + failure)
    named = results[len(builtins):len(builtins) + len(NAMED)]
    print(f"{len(builtins)} builtins given a spread: {shapes} declined for the argument shape, {targets} as a "
          f"call target, {len(builtins) - shapes - targets} stop at a fault; bad named arguments: "
          f"{sum(1 for r in named if r == SHAPE)} of {len(named)} declined for the argument shape; "
          f"{len(programs)} programs in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
