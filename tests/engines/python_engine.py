"""The Python engine of the agreement runner (tests/engines/agree.py): each
program is emitted with `quarn emit --target python` and built as an
application bundle in a package around its entry, and python3 runs both
beside the interpreter's run of the same program.

Trace build: `run` of the emitted program gets the program's input, its
arguments and its files (read from its working directory); the trace line's
"stdout" items, each with a line feed, must equal the interpreter's standard
output, its fault the interpreter's stop (code and message), and its
"defer_errors" the interpreter's "deferred action error:" lines. Arguments
or input that an explicit `main` cannot take (not UTF-8), which `quarn run`
refuses with one `quarn:` line, are a QRN5099 fault with that message.

Application build: `quarn build --target python` of a package whose entry
is the program (its language line, and every file of its directory readable
and writable), run as `python3 program.py ARGS` in the program's working
directory: the same exit status, standard output and standard error, a stop
standing for the bundle's "quarn fault: message" line as for the Rust
engine.

Every emitted program.py is compiled first. An emission refused as `run`
refuses the program (a front-end error) agrees; any other refusal is a
difference, reported by its first line (which names the construct).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_cases  # noqa: E402
import stop_spans  # noqa: E402

PYTHON = sys.executable
TIMEOUT = 45
EMIT_TIMEOUT = 300
STOP_CODE = re.compile(r"error\[(QRN[45]\d\d\d)\]: (.*)")
DEFERRED = "deferred action error: "
EXPLICIT_MAIN = re.compile(r"^\s*export\s+function\s+main\b", re.M)

# Runs the emitted program's `run` with the program's files: the trace host
# keeps files in memory, so the files of the working directory are handed
# to it as the interpreter finds them on disk.
TRACE_DRIVER = r"""
import os, sys
bundle = sys.argv[1]
with open(os.path.join(bundle, "program.py"), encoding="utf-8") as f:
    compile(f.read(), "program.py", "exec")
sys.path.insert(0, bundle)
import program
files = {}
for dirpath, dirs, names in os.walk("."):
    for name in names:
        path = os.path.relpath(os.path.join(dirpath, name), ".")
        with open(path, "rb") as f:
            data = f.read()
        try:
            files[path] = data.decode("utf-8")
        except UnicodeDecodeError:
            files[path] = data
sys.stdout.write(program.run(sys.stdin.read(), files=files, args=sys.argv[2:]))
sys.stdout.write("\n")
"""


def env_for(cwd):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": cwd}


def language_of(flags):
    if "--language-version" in flags[:-1]:
        return flags[flags.index("--language-version") + 1]
    return "5.11"


def entry_of(flags):
    """The entry file a `run` command line names, or none in package mode."""
    i = 0
    while i < len(flags):
        if flags[i] in ("--root", "--language-version"):
            i += 2
        elif flags[i].startswith("-"):
            i += 1
        else:
            return flags[i]
    return None


def stdin_of(case, cwd):
    data = case.stdin or b""
    if isinstance(data, str):
        data = data.replace(run_cases.CWD, cwd).encode("utf-8")
    return data


def quarn_run(quarn, args, cwd):
    try:
        return subprocess.run([quarn, *args], cwd=cwd, capture_output=True, timeout=EMIT_TIMEOUT, env=env_for(cwd))
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, None, b"", f"timed out after {EMIT_TIMEOUT} s\n".encode())


def first_line(stderr):
    text = stderr.decode("utf-8", "surrogateescape")
    return next((line for line in text.splitlines() if line.strip()), "")


DECLINED = "quarn: Python target cannot emit this program \u2014 "
OVER_BUDGET = "quarn: the generated Python program would exceed the budget of "


def decline_reason(line):
    """The reason of an emission the Python target declined, from the first
    line of its standard error (the construct or "program budget"), or None for any other refusal (the front end's)."""
    if line.startswith(DECLINED):
        return line[len(DECLINED):]
    if line.startswith(OVER_BUDGET):
        return "program budget"
    return None


def stop_of(stderr):
    """The (code, message) of the interpreter's first rendered stop, or none."""
    for line in stderr.split("\n"):
        m = STOP_CODE.fullmatch(line)
        if m:
            return m.group(1), m.group(2)
    return None


def compare_trace(interp, line, explicit_main, output=None, program=None):
    """The differences between the interpreter's run and a trace line. With
    an `output:` setting the interpreter's output went to a place that
    failed, whose effects (what was kept, the failing status) only the
    application run sees: the trace keeps every line it printed. With the
    program, a stop's span is compared too."""
    status, out, err = interp
    try:
        traced = json.loads(line)
    except ValueError:
        return [f"trace: not a trace line: {line[:200]!r}"]
    found = []
    got_out = "".join(item + "\n" for item in traced["stdout"])
    if got_out != out and output is None:
        found.append(run_cases_difference("stdout", out, got_out))
    want_stop = stop_of(err)
    got_stop = None
    if traced["status"] == "fault":
        got_stop = (traced["fault"]["code"], traced["fault"]["message"])
    # Arguments or input an explicit main cannot take: `quarn run` refuses
    # them with one `quarn:` line before anything runs, the trace with a fault.
    refusal = refusal_of(status, out, err) if explicit_main else None
    if want_stop is None and refusal is not None and got_stop == ("QRN5099", refusal):
        want_stop = got_stop
    if got_stop != want_stop:
        found.append(f"fault: interpreter {want_stop!r}, trace {got_stop!r}")
    elif got_stop is not None and program is not None:
        span = traced["fault"]["span"]
        moved = stop_spans.place_difference(err, program.case, stop_spans.package_root(program.flags),
                                            (span["file"], span["lo"], span["hi"]))
        if moved:
            found.append(moved)
    if want_stop is None and status != 0 and not explicit_main and output is None:
        found.append(f"status: interpreter {status}, trace ok")
    want_defers = [l[len(DEFERRED):] for l in err.split("\n") if l.startswith(DEFERRED)]
    got_defers = [d["rendered"] for d in traced["defer_errors"]]
    if want_defers != got_defers:
        found.append(f"defer errors: interpreter {want_defers!r}, trace {got_defers!r}")
    return found


def refusal_of(status, out, err):
    """The message of a run refused before the program started: status 1, no
    output and one `quarn:` line; else None."""
    lines = err.split("\n")
    if status != 1 or out or len(lines) != 2 or lines[1] or not lines[0].startswith("quarn: "):
        return None
    return lines[0][len("quarn: "):]


def run_cases_difference(kind, want, got):
    a, b = want.split("\n"), got.split("\n")
    for n, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"{kind} line {n + 1}: interpreter {x!r}, python {y!r}"
    n = min(len(a), len(b))
    return f"{kind}: interpreter has {len(a)} lines, python {len(b)} (line {n + 1}: {(a + b)[n]!r})"


def trace_run(program, bundle, cwd):
    try:
        done = subprocess.run([PYTHON, "-c", TRACE_DRIVER, bundle, *[os.fsdecode(a) for a in program.args]],
                              cwd=cwd, input=stdin_of(program.case, cwd), capture_output=True, timeout=TIMEOUT,
                              env=env_for(cwd))
    except subprocess.TimeoutExpired:
        return None, f"trace: timed out after {TIMEOUT} s"
    if done.returncode != 0:
        return None, f"trace: python3 exited {done.returncode}: {first_line(done.stderr)}"
    return done.stdout.decode("utf-8", "surrogateescape"), None


def application_run(program, bundle, cwd):
    case = program.case
    stdout, closed = subprocess.PIPE, None
    if case.output == "/dev/full":
        stdout = open("/dev/full", "wb")
    elif case.output == "closed pipe":
        closed, stdout = os.pipe()
        os.close(closed)
    try:
        done = subprocess.run([PYTHON, os.path.join(bundle, "program.py"), *program.args], cwd=cwd,
                              input=stdin_of(case, cwd), stdout=None if case.output == "closed" else stdout,
                              stderr=subprocess.PIPE, timeout=TIMEOUT, env=env_for(cwd),
                              preexec_fn=(lambda: os.close(1)) if case.output == "closed" else None)
    except subprocess.TimeoutExpired:
        return "no end", "", f"timed out after {TIMEOUT} s\n"
    finally:
        if case.output == "/dev/full":
            stdout.close()
        elif case.output == "closed pipe":
            os.close(stdout)
    out = done.stdout.decode("utf-8", "surrogateescape") if done.stdout is not None else ""
    err = done.stderr.decode("utf-8", "surrogateescape")
    for path in (os.path.realpath(cwd), cwd):
        out, err = out.replace(path, run_cases.CWD), err.replace(path, run_cases.CWD)
    return done.returncode, out, err


def package_root(program, cwd):
    """The root of the package a program names, or its working directory."""
    flags = program.flags
    if "--root" in flags[:-1]:
        return os.path.join(cwd, flags[flags.index("--root") + 1].replace(run_cases.CWD + "/", ""))
    return cwd


def package_around(program, cwd):
    """The package to build: the program's own, or one written around its
    entry, every file and directory it has readable and writable. The root,
    and the manifest written for the build, if any."""
    flags = program.flags
    if "--root" in flags[:-1]:
        return package_root(program, cwd), None
    manifest = os.path.join(cwd, "quarn.toml")
    if os.path.exists(manifest):
        return cwd, None
    roots = json.dumps(sorted({rel.split("/", 1)[0] for rel, _ in program.case.files}))
    with open(manifest, "w", encoding="utf-8") as f:
        f.write(f'[package]\nname = "agree"\nversion = "0.1.0"\nlanguage = "{language_of(flags)}"\n'
                f'entry = "{entry_of(flags)}"\n\n[capabilities.fs]\nread = {roots}\nwrite = {roots}\n\n'
                f'[build]\ntarget = "python"\n')
    return cwd, manifest


def agree(quarn, program, interp, work):
    """The differences between the interpreter's run and the Python engine's
    runs of one program (empty: they agree)."""
    with tempfile.TemporaryDirectory(prefix="quarn-py-", dir=work) as scratch:
        emit_dir = os.path.join(scratch, "emit")
        os.makedirs(emit_dir)
        run_cases.place_files(program.case, emit_dir)
        flags = [f.replace(run_cases.CWD, emit_dir) for f in program.flags]
        bundle = os.path.join(scratch, "trace")
        done = quarn_run(quarn, ["emit", "--target", "python", "--out-dir", bundle, *flags], emit_dir)
        if done.returncode != 0:
            refused = (done.returncode, done.stderr.decode("utf-8", "surrogateescape"))
            if interp[0] == refused[0] and interp[1] == "" and interp[2] == refused[1]:
                return []
            return ["refused: " + first_line(done.stderr)]
        entry = entry_of(program.flags)
        explicit_main = False
        for rel, text in program.case.files:
            if rel == entry and isinstance(text, str):
                explicit_main = bool(EXPLICIT_MAIN.search(run_cases.expand(text)))
        # The trace run sees the program's files, not the source set.
        trace_cwd = os.path.join(scratch, "trace-cwd")
        os.makedirs(trace_cwd)
        run_cases.place_files(program.case, trace_cwd)
        line, failure = trace_run(program, bundle, package_root(program, trace_cwd))
        if failure:
            return [failure]
        found = compare_trace(interp, line.rstrip("\n"), explicit_main, program.case.output, program)

        app_cwd = os.path.join(scratch, "app-cwd")
        os.makedirs(app_cwd)
        run_cases.place_files(program.case, app_cwd)
        root, written = package_around(program, app_cwd)
        app = os.path.join(scratch, "app")
        build_flags = [f for f in program.flags if f == "--unchecked" or f == "--locked"]
        done = quarn_run(quarn, ["build", "--root", root, "--target", "python", "--out-dir", app, *build_flags], app_cwd)
        if done.returncode != 0:
            return found + ["application build refused: " + first_line(done.stderr)]
        if written:
            # Written for the build only: the program lists its directory as
            # the interpreter saw it.
            os.remove(written)
        built = application_run(program, app, root)
        want = (interp[0], interp[1], as_fault(interp[2]))
        if built != want:
            found += [f"application {d}" for d in differences(want, built)]
        return found


def as_fault(stderr):
    lines = stderr.split("\n")
    out, i = [], 0
    while i < len(lines):
        stop = STOP_CODE.fullmatch(lines[i])
        if stop is None:
            out.append(lines[i])
            i += 1
            continue
        out.append(f"quarn fault: {stop.group(2)}")
        i += 1
        while i < len(lines) and lines[i] != "":
            i += 1
        i += 1
    return "\n".join(out)


def differences(want, got):
    found = []
    if want[0] != got[0]:
        found.append(f"status: interpreter {want[0]}, python {got[0]}")
    if want[1] != got[1]:
        found.append(run_cases_difference("stdout", want[1], got[1]))
    if want[2] != got[2]:
        found.append(run_cases_difference("stderr", want[2], got[2]))
    return found
