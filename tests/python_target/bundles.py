#!/usr/bin/env python3
"""Python bundles run by the real python3: the trace line of a bundle built
from an entry file and the exit status of one built from a package, each
beside `quarn run` of the same program; standard input that is not UTF-8,
standard output that cannot be written, an interrupt, and a Python
exception escaping the program; file roots resolved against the directory
the bundle starts in; no bytecode cache beside the bundle; and every
emitted `program.py` compiling. A python3 older than 3.11, or none, fails.

usage: bundles.py QUARN WORK_DIR
"""
import json
import os
import py_compile
import shutil
import signal
import subprocess
import sys
import time

if sys.version_info < (3, 11):
    sys.exit(f"bundles need Python 3.11 or newer; this is {sys.version.split()[0]}")

QUARN, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
PYTHON = sys.executable
ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": ""}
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


def quarn(*args, cwd=WORK, stdin=b""):
    return subprocess.run([QUARN, *args], cwd=cwd, capture_output=True, input=stdin, env=ENV)


def bundle(name, source):
    """Builds `name.qrn` into the bundle directory `name`; its program.py."""
    write(f"{name}.qrn", source)
    shutil.rmtree(os.path.join(WORK, name), ignore_errors=True)
    done = quarn("build", "--target", "python", "--out-dir", name, f"{name}.qrn")
    check(f"{name}: build", (done.returncode, done.stderr.decode()),
          (0, f"quarn: wrote Python deployment bundle to `{name}` (`program.py` + `quarn_py_rt.py`)\n"))
    program = os.path.join(WORK, name, "program.py")
    compiled = os.path.join(WORK, "compiled", name + ".pyc")
    py_compile.compile(program, cfile=compiled, doraise=True)
    return program


def python(program, stdin=b"", args=(), cwd=WORK, stdout=subprocess.PIPE):
    return subprocess.run([PYTHON, program, *args], cwd=cwd, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          env=ENV, timeout=60)


def trace(program, stdin=b""):
    done = python(program, stdin)
    check(f"{program}: trace status", (done.returncode, done.stderr), (0, b""))
    return json.loads(done.stdout)


def wait_for_input(pid, limit=60.0):
    """Returns once the process is blocked reading its standard input (the
    runtime imported and its streams in place), or after `limit` seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/syscall", encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            fields = []
        # read(0, ...): the syscall number of read on x86-64 and on arm64.
        if len(fields) > 1 and fields[0] in ("0", "63") and fields[1] == "0x0":
            return
        time.sleep(0.05)


def interpreter(name, stdin=b""):
    return subprocess.run([QUARN, "run", f"{name}.qrn"], cwd=WORK, capture_output=True, input=stdin, env=ENV)


def stop_of(stderr):
    """(code, message) of the interpreter's rendered stop."""
    first = stderr.decode().split("\n", 1)[0]
    code, message = first[len("error["):].split("]: ", 1)
    return code, message


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "compiled"))

    # The example: a trace ending in the value of the last expression.
    example = bundle("example", 'let name = "quarn"\nlet xs = [1, 2, 3]\nlet p = {x: 1, y: 2.5}\n'
                                'print("hello, {name}: {xs} {p.y + 1.0} {Some(xs[0] * 7)}")\np.x + 41\n')
    line = python(example).stdout.decode()
    check("example: trace line", line,
          '{"v":1,"status":"ok","stdout":["hello, quarn: [1, 2, 3] 3.5 Some(7)"],"files":[],"defer_errors":[],'
          '"fault":null,"value":{"int":42}}\n')
    check("example: quarn run", interpreter("example").stdout, b"hello, quarn: [1, 2, 3] 3.5 Some(7)\n")
    check("example: no cache beside the bundle", os.path.exists(os.path.join(WORK, "example", "__pycache__")), False)

    # A fault: its code and message are the interpreter's stop.
    fault = bundle("fault", 'let xs = [1]\nprint("before")\nprint("{xs[5]}")\n')
    traced = trace(fault)
    check("fault: stdout", traced["stdout"], ["before"])
    check("fault: status", traced["status"], "fault")
    check("fault: stop", (traced["fault"]["code"], traced["fault"]["message"]), stop_of(interpreter("fault").stderr))

    # Standard input: text, and bytes that are not UTF-8.
    echo = bundle("echo", 'let text = input()\nprint("got {text}")\n')
    check("input: text", trace(echo, "héllo".encode())["stdout"], ["got héllo"])
    refused = trace(echo, b"a\xffb")
    check("input: not UTF-8", (refused["status"], refused["fault"]["code"], refused["fault"]["message"]),
          ("fault", "QRN5099", "standard input is not valid UTF-8 (invalid byte at offset 1)"))
    check("input: the interpreter agrees", stop_of(interpreter("echo", b"a\xffb").stderr),
          ("QRN5099", "standard input is not valid UTF-8 (invalid byte at offset 1)"))

    # Standard output that cannot be written: one line, status 1.
    with open("/dev/full", "wb") as full:
        done = python(echo, b"x", stdout=full)
    check("/dev/full", (done.returncode, done.stderr), (1, b"quarn: cannot write to standard output\n"))

    # An interrupt while the bundle waits for its input: status 130, no traceback.
    waiting = subprocess.Popen([PYTHON, echo], cwd=WORK, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=ENV)
    wait_for_input(waiting.pid)
    waiting.send_signal(signal.SIGINT)
    out, err = waiting.communicate(timeout=30)
    check("interrupt", (waiting.returncode, err), (130, b""))

    # A Python exception that escapes the program is a fault, never a traceback.
    escaping = "import sys; sys.path.insert(0, sys.argv[1]); import program\n" \
               "def boom(*args): raise ZeroDivisionError('boom')\nprogram.qrn_add = boom\n" \
               "print(program.run(''))\n"
    adds = bundle("adds", 'print("{1 + 2}")\n')
    done = subprocess.run([PYTHON, "-c", escaping, os.path.dirname(adds)], capture_output=True, env=ENV)
    traced = json.loads(done.stdout)
    check("exception: trace", (traced["status"], traced["fault"]["code"], traced["fault"]["message"]),
          ("fault", "QRN5099", "ZeroDivisionError: boom"))

    # A package builds in application mode: real output and the exit status,
    # its file roots resolved against the directory the bundle starts in.
    write("pkg/quarn.toml", '[package]\nname = "app"\nversion = "1.0.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
                            '[capabilities.fs]\nread = ["data"]\n\n[build]\ntarget = "python"\n')
    write("pkg/main.qrn", 'print("hi")\nlet note = open("data/note.txt")\nlet other = open("other.txt")\n'
                          'print("{note}")\nprint("{other}")\nprint("{input()}")\n')
    write("pkg/data/note.txt", "note")
    write("pkg/other.txt", "other")
    done = quarn("build", "--root", "pkg", "--out-dir", "app")
    check("package build", (done.returncode, done.stderr.decode()),
          (0, "quarn: wrote Python deployment bundle to `app` (`program.py` + `quarn_py_rt.py`)\n"))
    app = os.path.join(WORK, "app", "program.py")
    py_compile.compile(app, cfile=os.path.join(WORK, "compiled", "app.pyc"), doraise=True)
    ran = python(app, b"typed", cwd=os.path.join(WORK, "pkg"))
    interp = quarn("run", "--root", "pkg", stdin=b"typed")
    check("package: quarn run", (interp.returncode, interp.stdout.decode().split("\n")[:3]),
          (0, ["hi", "Ok(<file>)", "Err(cannot open `other.txt`: not permitted by package fs capabilities)"]))
    check("package: as quarn run", (ran.returncode, ran.stdout, ran.stderr),
          (interp.returncode, interp.stdout, interp.stderr))
    check("package: no cache", os.path.exists(os.path.join(WORK, "app", "__pycache__")), False)

    with open("/dev/full", "wb") as full:
        lost = python(app, b"typed", cwd=os.path.join(WORK, "pkg"), stdout=full)
    check("package: /dev/full", (lost.returncode, lost.stderr), (1, b"quarn: cannot write to standard output\n"))

    faulting = "pkg/main.qrn"
    write(faulting, 'let xs = [1]\nprint("{xs[2]}")\n')
    quarn("build", "--root", "pkg", "--out-dir", "app")
    ran = python(app, cwd=os.path.join(WORK, "pkg"))
    check("package: fault", (ran.returncode, ran.stdout, ran.stderr.decode()),
          (1, b"", "quarn fault: " + stop_of(quarn("run", "--root", "pkg").stderr)[1] + "\n"))

    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(failures)} failure(s)" if failures else "all bundles behave")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
