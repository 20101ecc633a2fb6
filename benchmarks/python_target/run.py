#!/usr/bin/env python3
"""Python bundles beside the interpreter, CPython and their models.

First the start-up of a one-line bundle (`print("hi")`, built with `quarn
build --target python`, run by python3): the fastest of several runs of the
bundle, of `quarn run --unchecked` of the same line, of python3 on an empty
file and of python3 importing the bundle's runtime module with its bytecode
cache (what a bundle that may keep a cache would pay).

Then each program of benchmarks/interp built as a bundle, timed beside
`quarn run --unchecked` (as benchmarks/interp/run.sh runs it) and the
program's `.py` twin, start-up of each engine subtracted as run.sh subtracts
it. Times are CPU seconds of the child process. A program the Python target does not write yet is reported with the line
`quarn build` printed. A bundle whose printed lines (or fault) are not
those of the `.py` twin is noted, with the first line that differs and the
reason where it is known.

With `closures`, the cost of one callback call in a bundle: a loop calling a
function that calls the callable it is given eight times over, less the
same loop calling a function doing that work itself, per callback call.

Models. `models/<program>.py` is the program text the emitter writes for
benchmarks/interp/<program>.qrn with its runtime imports taken from
`models/minimal_rt.py` instead: one self-contained module of minimal
routines, each written once for every model, which still make every check
the full runtime makes on those values (overflow, type guards, the
call-depth limit). A program whose routine must truly differ from the
shared one keeps it in `models/<program>_rt.py`, built on minimal_rt, and
imports from there. Where a
model exists it is timed in the same run, and `bundle/model` says how much
the general runtime costs over the least that program text needs. The model
runs with start-up of python3 on an empty file subtracted.

  --runs N           runs of each program, the least time counted (default 1);
                     a bundle and its model take turns
  --only NAME ...    time only these programs (and skip the start-up table)
  --profile          print the top entries of a cProfile run of each bundle
  --check            no timing: minimal_rt (and each program's own runtime
                     module that sets CHECK_TABLE or gives check_rows) gives
                     what the full runtime gives on a table of inputs,
                     results and faults alike, routine by routine, checked
                     once; each model's text is what the emitter writes
                     today (runtime imports, blank and comment lines aside)
                     and the module it imports from gives every name
  --new-model NAME   write models/NAME.py from today's bundle of NAME (its
                     runtime imports become one import from minimal_rt, or
                     from NAME_rt where models/NAME_rt.py exists); the
                     routines are written by hand

usage: benchmarks/python_target/run.py [path/to/quarn] [--repeat N] [--runs N] [--only NAME ...] [--profile]
       benchmarks/python_target/run.py [path/to/quarn] --check
       benchmarks/python_target/run.py [path/to/quarn] --new-model NAME
"""
import argparse
import importlib.util
import inspect
import itertools
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODELS = os.path.join(HERE, "models")
INTERP = os.path.join(os.path.dirname(HERE), "interp")
RUNTIME = os.path.join(os.path.dirname(os.path.dirname(HERE)), "runtime", "python", "quarn_py_rt.py")
PROGRAMS = ["fib", "loops", "strings", "arrays", "maps", "sets", "sort", "closures", "records", "json_trip",
            "printing", "sim", "enums", "words", "prefix", "helpers", "pipeline", "setlits", "tree", "text",
            "json_values", "tally", "pipes", "nbody", "flags", "normalize", "orders", "stack", "graph", "report",
            "returns"]

RUNTIME_IMPORT = re.compile(r"^from (quarn_py_rt|\w+_rt) import (.*)$")
SHARED_RT = "minimal_rt"  # the module of routines every model shares

# Runs a bundle's `run` under cProfile and prints the top entries by own time.
PROFILE_DRIVER = """
import cProfile, pstats, sys
sys.path.insert(0, sys.argv[1])
sys.argv = [sys.argv[1] + "/program.py"]
import program
profile = cProfile.Profile()
profile.runcall(program.run, "")
pstats.Stats(profile).strip_dirs().sort_stats("tottime").print_stats(%d)
"""


# The cost of one callback call in a bundle: a loop calling a function that
# calls the callable it is given eight times over, against the same loop
# calling a function that does the callable's work itself.
CALLBACK_LOOPS = 1000000
CALLBACK_PROGRAM = """function apply(f: (int) -> int, x: int) -> int { f(f(f(f(f(f(f(f(x)))))))) }
function plain(x: int) -> int { x + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 }
let add = (x: int) => x + 1
let mut total = 0
for i in 0..<%d { total = (total + %s) %% 1000003 }
print("total = {total}")
"""


def callback_cost(quarn, python, work, runs):
    """Nanoseconds of one callback call in a bundle, or why there is none.
    The two bundles take turns, at least five times."""
    programs = []
    for call in ("apply(add, i)", "plain(i)"):
        source = os.path.join(work, "callback.qrn")
        with open(source, "w") as f:
            f.write(CALLBACK_PROGRAM % (CALLBACK_LOOPS, call))
        out = os.path.join(work, "callback-" + call.split("(")[0])
        built = subprocess.run([quarn, "build", "--target", "python", "--unchecked", "--out-dir", out, source],
                               capture_output=True)
        if built.returncode != 0:
            return None, built.stderr.decode("utf-8", "replace").strip()
        programs.append([python, os.path.join(out, "program.py")])
    least = [None, None]
    for _ in range(max(runs, 5)):
        for i, command in enumerate(programs):
            took = fastest(command, 1)[0]
            least[i] = took if least[i] is None else min(least[i], took)
    return (least[0] - least[1]) / (CALLBACK_LOOPS * 8) * 1e9, None


# Why a bundle prints otherwise than the program's `.py` twin, where the
# reason is known: shown beside the first line that differs.
KNOWN_DIFFERENCES = {
    "json_trip": "the Python target's `JSON.stringify` refuses records (\"JSON_UNSUPPORTED: $[0]: `record` is not "
                 "JSON-encodable\"), which the interpreter writes as objects, so each round parses the error text",
}


def printed_differently(name, bundle_out, python_out):
    """A note when the lines a bundle's trace printed (or its fault) are not
    what the `.py` twin printed, else None."""
    try:
        trace = json.loads(bundle_out.decode("utf-8"))
        lines, fault = trace["stdout"], trace.get("fault")
    except (ValueError, KeyError, TypeError):
        return "the bundle printed no trace"
    wanted = python_out.decode("utf-8", "replace").splitlines()
    if lines == wanted and fault is None:
        return None
    if fault is not None:
        found = f"fault {fault.get('code')}: {fault.get('message')}"
    else:
        at = next((i for i, (a, b) in enumerate(zip(lines, wanted)) if a != b), min(len(lines), len(wanted)))
        found = f"line {at + 1}: {lines[at]!r}" if at < len(lines) else f"{len(lines)} lines, CPython {len(wanted)}"
    reason = KNOWN_DIFFERENCES.get(name)
    return f"bundle and CPython print differently ({found})" + (f": {reason}" if reason else "")


def fastest(command, repeat, cwd=None, stdin=b""):
    """The least time of several runs: CPU seconds (user and system) of the
    child, which a loaded machine disturbs less than the wall clock."""
    best, done = None, None
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        done = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        took = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = took if best is None or took < best else best
    return best, done


def build_bundle(quarn, name, work):
    """The bundle directory of benchmarks/interp/NAME.qrn, or the first line
    of what `quarn build` printed when it declined."""
    out = os.path.join(work, name)
    built = subprocess.run([quarn, "build", "--target", "python", "--unchecked", "--out-dir", out,
                            os.path.join(INTERP, name + ".qrn")], capture_output=True)
    if built.returncode != 0:
        lines = built.stderr.decode("utf-8", "replace").strip().splitlines()
        return None, " / ".join(lines[:2]) if lines else f"quarn build exited {built.returncode}"
    return out, None


def model_path(name):
    return os.path.join(MODELS, name + ".py")


def model_runtime(name):
    """The module a new model of NAME imports from: its own, where a routine
    of that program truly differs from the shared one, else the shared one."""
    return name + "_rt" if os.path.exists(os.path.join(MODELS, name + "_rt.py")) else SHARED_RT


def has_model(name):
    return os.path.exists(model_path(name))


# The lines that only import the runtime: left out when a model's text is
# compared with the emitter's, with blank and comment-only lines.
IMPORT_PLUMBING = re.compile(r"^(import sys as _quarn_sys|_quarn_previous_dont_write_bytecode = .*|"
                             r"_quarn_sys\.dont_write_bytecode = .*)$")


def program_body(text):
    """The program text without its runtime imports, blank lines and
    comment-only lines."""
    return [line for line in text.splitlines()
            if line.strip() and not line.lstrip().startswith("#") and not RUNTIME_IMPORT.match(line)
            and not IMPORT_PLUMBING.match(line)]


def model_text(bundle_text, module):
    """The model of a bundle's program text: its runtime imports become one
    import, from `module`, of the names the rest of the text uses."""
    imported, lines, at = [], [], None
    for line in bundle_text.splitlines():
        found = RUNTIME_IMPORT.match(line)
        if found:
            imported += [n.strip() for n in found.group(2).split(",")]
            at = len(lines) if at is None else at
            continue
        lines.append(line)
    rest = "\n".join(lines)
    used = [n for n in dict.fromkeys(imported) if re.search(r"\b%s\b" % re.escape(n), rest)]
    lines.insert(at, f"from {module} import {', '.join(used)}")
    return "\n".join(lines) + "\n"


def load_module(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


# Inputs of the routine table: ints around the edges of the int range, and a
# bool, which is not an int to either runtime.
INT_MAX, INT_MIN = 2**63 - 1, -(2**63)
SAMPLES = [0, 1, -1, 2, 7, -11, 35, 1000000007, 2**62, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, True]
SPAN = (0, 3, 9)


def outcome(routine, args, render=None):
    """What one call gives: its value (an iterator walked; a value of a
    runtime's own classes as `render` writes it), or the fault's code,
    message and span, or another exception's kind."""
    try:
        value = routine(*args)
        if hasattr(value, "__next__"):
            value = ("iterated", list(value))
        if render is not None and type(value) not in (int, float, str, bool, list, tuple, type(None)):
            return ("value", "rendered", render(value))
        return ("value", type(value).__name__, value)
    except Exception as error:  # noqa: BLE001 - every kind is compared
        if type(error).__name__ == "QrnFault":
            return ("fault", error.code, error.message, error.span)
        return ("raised", type(error).__name__, str(error))


def walk(rt):
    """A range made and walked by `for`, at most 20 steps."""
    return lambda *r: list(itertools.islice(rt.qrn_for_items(rt.qrn_range(*r, SPAN), SPAN), 20))


def host_trace_ok(rt):
    def act():
        host = rt.Host("")
        host.print('a "quoted" line \u00e9\n', SPAN)
        host.print("", SPAN)
        return host.trace_ok()
    return act


def host_trace_fault(rt):
    def act():
        host = rt.Host("")
        host.print("before", SPAN)
        return host.trace_fault(rt.QrnFault("QRN4004", "integer addition overflows", SPAN))
    return act


def host_depth_fault(rt):
    return lambda: rt.Host("").call_depth_fault(SPAN)


def host_print_int(rt):
    return lambda: rt.Host("").print(7, SPAN)


def routine_mismatches(model_rt, full_rt):
    """Each `qrn_` routine of the model runtime whose value, fault or raised
    kind differs from the full runtime's on the sample table; ranges are
    made and walked as `for` walks them.

    A model runtime whose routines take more than ints gives its own rows:
    a function `check_rows(rt)` returning, for routine names, lists of
    argument tuples (span included) built with the runtime `rt` it is
    given; it is called once with the model and once with the full runtime,
    and the calls are compared row by row, values through each runtime's
    `qrn_render`. Routines without rows of their own get every combination
    of the int samples, up to three operands."""
    found = []
    own_rows = getattr(model_rt, "check_rows", None)
    mine_rows, full_rows = (own_rows(model_rt), own_rows(full_rt)) if own_rows else ({}, {})
    for routine_name in sorted(n for n in vars(model_rt) if n.startswith("qrn_")):
        mine, full = getattr(model_rt, routine_name), getattr(full_rt, routine_name, None)
        if not callable(mine) or full is None:
            continue
        if routine_name in mine_rows:
            for args_mine, args_full in zip(mine_rows[routine_name], full_rows[routine_name]):
                got = outcome(mine, args_mine, model_rt.qrn_render)
                wanted = outcome(full, args_full, full_rt.qrn_render)
                if got != wanted:
                    found.append(f"{routine_name} on its own row {args_full}: model {got}, runtime {wanted}")
            continue
        params = list(inspect.signature(full).parameters)
        if params[:1] == ["host"] or routine_name in ("qrn_render", "qrn_method_registry"):
            continue
        if routine_name in ("qrn_range", "qrn_for_items"):
            continue  # walked together below
        arity = len(params) - 1 if params[-1:] == ["span"] else len(params)
        if arity > 3:
            found.append(f"{routine_name} takes {arity} operands: give its rows in check_rows")
            continue
        rows = [()]
        for _ in range(arity):
            rows = [r + (s,) for r in rows for s in SAMPLES]
        for r in rows:
            args = r + (SPAN,) if arity < len(params) else r
            if outcome(mine, args) != outcome(full, args):
                found.append(f"{routine_name}{args}: model {outcome(mine, args)}, runtime {outcome(full, args)}")
    if hasattr(model_rt, "qrn_range"):
        for r in [(lo, hi, inclusive, step) for lo in (0, 3, INT_MAX - 2, True) for hi in (5, -2, INT_MAX, "9")
                  for inclusive in (False, True) for step in (None, 1, 2, -1, 0, True)]:
            if outcome(walk(model_rt), r) != outcome(walk(full_rt), r):
                found.append(f"qrn_for_items(qrn_range{r}): model {outcome(walk(model_rt), r)}, "
                             f"runtime {outcome(walk(full_rt), r)}")
    if hasattr(model_rt, "qrn_for_items"):
        found += [f"qrn_for_items({v!r})" for v in (7, True)
                  if outcome(model_rt.qrn_for_items, (v, SPAN)) != outcome(full_rt.qrn_for_items, (v, SPAN))]
    if hasattr(model_rt, "Host"):
        for act in (host_trace_ok, host_trace_fault, host_depth_fault, host_print_int):
            if outcome(act(model_rt), ()) != outcome(act(full_rt), ()):
                found.append(f"Host ({act.__name__}): model {outcome(act(model_rt), ())}, "
                             f"runtime {outcome(act(full_rt), ())}")
    rendered = [0, -5, INT_MAX, INT_MIN, "text"]
    if hasattr(model_rt, "qrn_render"):
        found += [f"qrn_render({v!r})" for v in rendered if model_rt.qrn_render(v) != full_rt.qrn_render(v)]
    return found


def check_models(quarn, work):
    """Failures of every model: routines that disagree with the full runtime
    (the shared module's checked once), text the emitter no longer writes,
    names a model imports that its runtime module lacks."""
    sys.dont_write_bytecode = True  # no cache beside the models or the runtime
    sys.path.insert(0, MODELS)  # a program's own runtime module builds on the shared one
    failures = []
    full_rt = load_module(RUNTIME, "quarn_py_rt_full")
    modules = {}

    def runtime_module(module):
        """The model runtime module of that name, checked against the full
        runtime when first loaded; None where there is no such file."""
        if module not in modules:
            path = os.path.join(MODELS, module + ".py")
            modules[module] = load_module(path, module) if os.path.exists(path) else None
            rt = modules[module]
            if rt is not None and (getattr(rt, "CHECK_TABLE", False) or hasattr(rt, "check_rows")):
                failures.extend(f"{module}: {m}" for m in routine_mismatches(rt, full_rt))
                print(f"{module}: routines checked")
        return modules[module]

    runtime_module(SHARED_RT)
    names = sorted(f[:-3] for f in os.listdir(MODELS) if f.endswith(".py") and not f.endswith("_rt.py"))
    for name in names:
        bundle, declined = build_bundle(quarn, name, work)
        if bundle is None:
            failures.append(f"{name}: the bundle is declined: {declined}")
            continue
        with open(os.path.join(bundle, "program.py"), encoding="utf-8") as f:
            emitted = f.read()
        with open(model_path(name), encoding="utf-8") as f:
            modelled = f.read()
        if program_body(emitted) != program_body(modelled):
            failures.append(f"{name}: models/{name}.py is not the text the emitter writes today "
                            f"(rewrite it with --new-model {name}, then mend the routines it imports)")
        wanted = {}
        for line in modelled.splitlines():
            found = RUNTIME_IMPORT.match(line)
            if found:
                wanted.setdefault(found.group(1), set()).update(n.strip() for n in found.group(2).split(","))
        for module, imported in sorted(wanted.items()):
            rt = runtime_module(module)
            if rt is None:
                failures.append(f"{name}: models/{module}.py is missing")
                continue
            failures += [f"{name}: {module}.py lacks {n}" for n in sorted(imported) if not hasattr(rt, n)]
        print(f"{name}: checked")
    return failures


def profile(python, bundle, top):
    done = subprocess.run([python, "-c", PROFILE_DRIVER % top, bundle], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    start = next((i for i, line in enumerate(lines) if line.strip().startswith("ncalls")), 0)
    return [line for line in lines[max(0, start - 3):start + 1 + top] if line.strip()]


def startup(quarn, python, work, repeat):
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
    # Written by py_compile, which writes it even where PYTHONDONTWRITEBYTECODE
    # would keep an import from writing it.
    subprocess.run([python, "-c", "import py_compile; py_compile.compile('quarn_py_rt.py', doraise=True)"],
                   cwd=cached, check=True)
    return one, empty, bundle, cached


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("quarn", nargs="?", default="build/src/quarn_cli/quarn")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--runs", type=int, default=1, help="runs of each program; the least time counts")
    ap.add_argument("--only", nargs="+", default=None)
    ap.add_argument("--profile", action="store_true")
    ap.add_argument("--profile-top", type=int, default=12)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--new-model", default=None)
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    python = sys.executable
    work = tempfile.mkdtemp(prefix="quarn-py-bench-")
    try:
        if opts.check:
            failures = check_models(quarn, work)
            for failure in failures:
                print(f"FAIL {failure}")
            return 1 if failures else 0
        if opts.new_model:
            bundle, declined = build_bundle(quarn, opts.new_model, work)
            if bundle is None:
                print(f"{opts.new_model}: {declined}")
                return 1
            module = model_runtime(opts.new_model)
            with open(os.path.join(bundle, "program.py"), encoding="utf-8") as f:
                text = model_text(f.read(), module)
            os.makedirs(MODELS, exist_ok=True)
            with open(model_path(opts.new_model), "w", encoding="utf-8") as f:
                f.write(text)
            print(f"wrote models/{opts.new_model}.py; {module}.py must give: "
                  + next(line for line in text.splitlines() if line.startswith(f"from {module} import")))
            return 0

        one, empty, bundle, cached = startup(quarn, python, work, opts.repeat)
        print(f"python3: {python} ({sys.version.split()[0]}); quarn: {quarn}")
        if not opts.only:
            rows = [
                ("bundle print(\"hi\")", [python, os.path.join(bundle, "program.py")]),
                ("quarn run --unchecked", [quarn, "run", "--unchecked", one]),
                ("python3 empty file", [python, empty]),
                ("python3 import runtime (cached)", [python, "-c", "import quarn_py_rt"]),
            ]
            print(f"start-up, least CPU time of {opts.repeat} runs:")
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
        print("CPU seconds, start-up subtracted; bundle/model is how far the runtime is from the model's routines")
        print(f"{'program':<11} {'bundle':>8} {'model':>8} {'b/model':>8} {'quarn':>8} {'CPython':>8} "
              f"{'bundle/py':>9}  note")
        profiles = []
        for name in opts.only or PROGRAMS:
            out, declined = build_bundle(quarn, name, work)
            if out is None:
                print(f"{name:<11} {'-':>8} {'-':>8} {'-':>8} {'-':>8} {'-':>8} {'-':>9}  {declined}")
                continue
            notes = []
            m_text = r_text = "-"
            if has_model(name):
                # Bundle and model take turns, so that a change of load falls on both.
                b = m = None
                for _ in range(opts.runs):
                    took, bdone = fastest([python, os.path.join(out, "program.py")], 1)
                    b = took if b is None else min(b, took)
                    took, mdone = fastest([python, model_path(name)], 1, cwd=MODELS)
                    m = took if m is None else min(m, took)
                m -= base_py
                m_text, r_text = f"{m:8.3f}", f"{(b - base_bundle) / max(m, 0.001):8.2f}"
                if mdone.stdout != bdone.stdout:
                    notes.append("model and bundle print differently")
            else:
                b, bdone = fastest([python, os.path.join(out, "program.py")], opts.runs)
            q, qdone = fastest([quarn, "run", "--unchecked", os.path.join(INTERP, name + ".qrn")], opts.runs)
            p, pdone = fastest([python, os.path.join(INTERP, name + ".py")], opts.runs)
            b, q, p = b - base_bundle, q - base_qrn, p - base_py
            if qdone.stdout != pdone.stdout:
                notes.append("quarn and CPython differ")
            differs = printed_differently(name, bdone.stdout, pdone.stdout)
            if differs:
                notes.append(differs)
            print(f"{name:<11} {b:8.3f} {m_text:>8} {r_text:>8} {q:8.3f} {p:8.3f} {b / max(p, 0.001):9.2f}  "
                  + "; ".join(notes), flush=True)
            if opts.profile:
                profiles.append((name, profile(python, out, opts.profile_top)))
        if "closures" in (opts.only or PROGRAMS):
            cost, why = callback_cost(quarn, python, work, opts.runs)
            print()
            print(f"one callback call in a bundle: {cost:.0f} ns" if why is None else f"callback call: {why}")
        for name, lines in profiles:
            print()
            print(f"profile of the {name} bundle (cProfile, by own time):")
            for line in lines:
                print("  " + line)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
