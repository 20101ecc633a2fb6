#!/usr/bin/env python3
"""Python bundles run by the real python3: the trace line of a bundle built
from an entry file and the exit status of one built from a package, each
beside `quarn run` of the same program; standard input that is not UTF-8,
standard output that cannot be written, SIGINT, SIGTERM and SIGHUP, memory
running out, and a Python exception escaping the program; file roots
resolved against the directory the bundle starts in; no bytecode cache
beside the bundle; and every emitted `program.py` compiling. A python3
older than 3.11, or none, fails.

usage: bundles.py QUARN WORK_DIR
"""
import json
import os
import py_compile
import resource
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


def application(name, source, sections=""):
    """Builds a package `name-pkg` whose entry is `source` (its manifest
    holding `sections` too) into the application bundle `name-app`; its
    program.py."""
    write(f"{name}-pkg/quarn.toml", f'[package]\nname = "{name}"\nversion = "1.0.0"\nlanguage = "5.11"\n'
                                    f'entry = "main.qrn"\n\n{sections}[build]\ntarget = "python"\n')
    write(f"{name}-pkg/main.qrn", source)
    done = quarn("build", "--root", f"{name}-pkg", "--out-dir", f"{name}-app")
    check(f"{name}: package build", done.returncode, 0)
    return os.path.join(WORK, f"{name}-app", "program.py")


def python(program, stdin=b"", args=(), cwd=WORK, stdout=subprocess.PIPE):
    return subprocess.run([PYTHON, program, *args], cwd=cwd, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          env=ENV, timeout=60)


def trace(program, stdin=b""):
    done = python(program, stdin)
    check(f"{program}: trace status", (done.returncode, done.stderr), (0, b""))
    return json.loads(done.stdout)


# The numbers of the read and write system calls on x86-64 and on arm64.
READ, WRITE = ("0", "63"), ("1", "64")


def blocked_in(pid, call, fd, limit=60.0):
    """Returns once the process is blocked in the system call `call` (READ
    or WRITE) on the descriptor `fd`, or after `limit` seconds: reading its
    standard input once the runtime is imported and its streams in place,
    or writing its output to a full pipe."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/syscall", encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            fields = []
        if len(fields) > 1 and fields[0] in call and fields[1] == hex(fd):
            return
        time.sleep(0.05)


def stopped(command, cwd, sig, marker):
    """(status, stdout, stderr) of `command` sent `sig` once it has made the
    file `marker`; its output goes to files, so that nothing it writes waits."""
    if os.path.exists(marker):
        os.remove(marker)
    with open(os.path.join(WORK, "stopped.out"), "w+b") as out, open(os.path.join(WORK, "stopped.err"), "w+b") as err:
        running = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=ENV)
        end = time.monotonic() + 60
        while not os.path.exists(marker) and running.poll() is None and time.monotonic() < end:
            time.sleep(0.02)
        running.send_signal(sig)
        running.wait(timeout=60)
        out.seek(0)
        err.seek(0)
        return running.returncode, out.read(), err.read()


def limit_memory():
    limit = 512 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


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

    # Modules with user types: a record with a default built and spread, an
    # impl method, an enum compared; an imported module's initialisation
    # fault names its import chain. Trace bundles beside `quarn run`, and the
    # application bundle of a package printing the same lines.
    util = ('export record User { name: string, role: string = "guest" }\n'
            'export enum Level derives Eq { Low, High(int) }\n'
            'impl User { export function greet(self) -> string { "hi {self.name} ({self.role})" } }\n')
    users = ('import util { User, Level }\nlet u = User { name: "ada" }\nprint(u.greet())\n'
             'let v = User { ...u, role: "admin" }\nprint(v.greet())\n'
             'print("{Level.High(3) == Level.High(3)} {Level.High(3) == Level.Low} {v}")\n')
    want = "hi ada (guest)\nhi ada (admin)\ntrue false User { name: ada, role: admin }\n"
    write("util.qrn", util)
    got = trace(bundle("users", users))
    check("users: trace", ("\n".join(got["stdout"]) + "\n", got["fault"]), (want, None))
    check("users: quarn run", interpreter("users").stdout.decode(), want)
    write("users-pkg/util.qrn", util)
    done = python(application("users", users))
    check("users: application", (done.returncode, done.stdout.decode(), done.stderr), (0, want, b""))
    write("ratio/util.qrn", "function zero() -> int { 0 }\nexport let ratio = 10 / zero()\n")
    write("ratio/main.qrn", 'import util\nprint("{util.ratio}")\n')
    done = quarn("build", "--target", "python", "--out-dir", "ratio-bundle", "ratio/main.qrn")
    check("ratio: build", done.returncode, 0)
    got = trace(os.path.join(WORK, "ratio-bundle", "program.py"))
    fault = (got["fault"] or {}).get("code"), (got["fault"] or {}).get("message")
    message = "integer division by zero (during initialization of module `util`; import chain: main -> util)"
    check("ratio: trace fault", fault, ("QRN4002", message))
    ran = quarn("run", "ratio/main.qrn")
    check("ratio: quarn run", (ran.returncode, stop_of(ran.stderr)), (1, ("QRN4002", message)))

    # An extern package: the function answered from its replay fixture, a
    # call without a row the runtime's replay fault, in both engines.
    write("geo-pkg/quarn.toml", '[package]\nname = "geo"\nversion = "1.0.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
          '[build]\ntarget = "python"\n\n[extern.net.geo]\nhash = "sha256:' + "0" * 64 + '"\nabi_hash = "sha256:' + "0" * 64
          + '"\nfunctions = [{ name = "lookup", params = ["string"], result = "Option<int>" }]\n'
          'replay = { fixture = "fixtures/geo.jsonl" }\nsandbox = { kind = "replay" }\n')
    write("geo-pkg/fixtures/geo.jsonl", '{"module":"net.geo","function":"lookup","args":[{"$":"string","value":"oslo"}],'
          '"result":{"$":"some","value":{"$":"int","value":"59"}}}\n')
    write("geo-pkg/main.qrn", 'import net.geo\nprint("{geo.lookup("oslo")}")\nprint("{geo.lookup("rome")}")\n')
    done = quarn("build", "--root", "geo-pkg", "--out-dir", "geo-app")
    check("geo: package build", done.returncode, 0)
    program = os.path.join(WORK, "geo-app", "program.py")
    py_compile.compile(program, cfile=os.path.join(WORK, "compiled", "geo.pyc"), doraise=True)
    ran = quarn("run", "--root", "geo-pkg")
    built = python(program, cwd=os.path.join(WORK, "geo-app"))
    check("geo: stdout", built.stdout, ran.stdout)
    check("geo: stdout is the fixture's answer", ran.stdout, b"Some(59)\n")
    check("geo: status", built.returncode, ran.returncode)

    # Statements: labelled loops, slot assignments and a `match`; the trace
    # bundle traces the line, the application bundle of a package prints it.
    statements = ('let mut xs = [1.0, 2.0]\nxs[0] += 1.5\nlet mut ws = ["a", "b"]\nws[1] += "!"\n'
                  'let mut total = 0\nlet mut i = 0\nloop \'outer {\n    i += 1\n    if i > 6 { break \'outer }\n'
                  '    let mut j = 0\n    while j < i {\n        j += 1\n        if j == 3 { continue \'outer }\n'
                  '        total += j\n    }\n}\nlet label = match total {\n    case 0 => "none"\n'
                  '    case n if n > 5 => "many {n}"\n    case n => "few {n}"\n}\nprint("{xs} {ws} {label}")\n')
    loops = bundle("loops", statements)
    check("statements: trace line", python(loops).stdout.decode(),
          '{"v":1,"status":"ok","stdout":["[2.5, 2.0] [a, b!] many 16"],"files":[],"defer_errors":[],"fault":null}\n')
    check("statements: quarn run", interpreter("loops").stdout, b"[2.5, 2.0] [a, b!] many 16\n")
    ran = python(application("loops", statements), cwd=os.path.join(WORK, "loops-pkg"))
    check("statements: application", (ran.returncode, ran.stdout, ran.stderr), (0, b"[2.5, 2.0] [a, b!] many 16\n", b""))

    # Functions: a default, an exported main with arguments and input, a
    # deferred action at main's end; main's Ok is the application's status.
    functions = ('function greet(name: string, punct: string = "!") -> string { "hello, {name}{punct}" }\n'
                 'export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n'
                 '    defer print("bye")\n    print(greet("quarn"))\n    print("{args} {stdin}")\n    Ok(3)\n}\n')
    greet = bundle("greet", functions)
    check("functions: trace line", python(greet, b"hi", ["a", "b"]).stdout.decode(),
          '{"v":1,"status":"ok","stdout":["hello, quarn!","[a, b] hi","bye"],"files":[],"defer_errors":[],'
          '"fault":null}\n')
    ran = subprocess.run([QUARN, "run", "greet.qrn", "--", "a", "b"], cwd=WORK, capture_output=True, input=b"hi",
                         env=ENV)
    want = (3, b"hello, quarn!\n[a, b] hi\nbye\n", b"")
    check("functions: quarn run", (ran.returncode, ran.stdout, ran.stderr), want)
    ran = python(application("greet", functions), b"hi", ["a", "b"], cwd=os.path.join(WORK, "greet-pkg"))
    check("functions: application", (ran.returncode, ran.stdout, ran.stderr), want)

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

    # SIGINT, SIGTERM or SIGHUP while the bundle waits for its input: 128 +
    # the signal, no traceback.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        waiting = subprocess.Popen([PYTHON, echo], cwd=WORK, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=ENV)
        blocked_in(waiting.pid, READ, 0)
        waiting.send_signal(sig)
        out, err = waiting.communicate(timeout=30)
        check(f"{sig.name} while waiting for input", (waiting.returncode, err), (128 + sig, b""))

    # A signal stops an application at its next step, as `quarn run`: what
    # it printed is written out, nothing it deferred runs, and the status is
    # 128 + the signal; in `main`, in the arms of a `concurrent` block and in
    # a deferred action. The program makes `marks/signal-me` once it spins.
    marked = '[capabilities.fs]\nwrite = ["marks"]\n\n'
    for sig, source, printed in [
            (signal.SIGINT,
             'export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n'
             '    defer { print("deferred, never printed") }\n    let mut i = 0\n'
             '    while i < 3 {\n        print("line {i}")\n        i += 1\n    }\n'
             '    let ready = FS.writeText("marks/signal-me", "")\n    loop { i += 1 }\n    Ok(0)\n}\n',
             b"line 0\nline 1\nline 2\n"),
            (signal.SIGTERM,
             'print("before")\ndefer { print("deferred, never printed") }\nconcurrent {\n'
             '  ready: FS.writeText("marks/signal-me", "")\n  spin: loop { }\n  other: loop { }\n}\n',
             b"before\n"),
            (signal.SIGHUP,
             'function spin() {\n  print("deferring")\n  let ready = FS.writeText("marks/signal-me", "")\n'
             '  loop { }\n}\nfunction work() {\n  defer spin()\n  print("working")\n}\n'
             'work()\nprint("after, never printed")\n',
             b"working\ndeferring\n")]:
        program = application("signalled", source, marked)
        root = os.path.join(WORK, "signalled-pkg")
        os.makedirs(os.path.join(root, "marks"), exist_ok=True)
        marker = os.path.join(root, "marks", "signal-me")
        want = (128 + sig, printed, b"")
        check(f"{sig.name}: application", stopped([PYTHON, program], root, sig, marker), want)
        check(f"{sig.name}: quarn run", stopped([QUARN, "run", "--root", root], root, sig, marker), want)

    # A block of output that waits on its reader when the signal comes is
    # written whole before the application stops; a reader that never reads
    # again leaves it waiting a few seconds at most.
    block = application("block", 'let mut line = "x"\nfor _ in 0..<17 { line = line + line }\nprint(line)\n'
                                 'print("after the block")\nloop { }\n')
    for sig, reader in [(signal.SIGHUP, True), (signal.SIGTERM, False)]:
        writing = subprocess.Popen([PYTHON, block], cwd=WORK, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=ENV)
        blocked_in(writing.pid, WRITE, 1)
        writing.send_signal(sig)
        if reader:
            out, err = writing.communicate(timeout=30)
            check("a block written whole", (writing.returncode, len(out), out[-2:], err),
                  (129, (1 << 17) + 1, b"x\n", b""))
        else:
            started = time.monotonic()
            try:
                writing.wait(timeout=30)
            except subprocess.TimeoutExpired:
                writing.kill()
                writing.wait()
            waited = time.monotonic() - started
            writing.communicate()
            check("a block its reader never takes", (writing.returncode, waited < 15), (143, True))

    # Memory running out ends an application as it ends `quarn run`: what
    # it printed, then one line, status 1.
    growing = application("growing", 'print("before")\nlet mut text = "x"\nloop { text = text + text }\n')
    done = subprocess.run([PYTHON, growing], cwd=WORK, capture_output=True, env=ENV, timeout=60,
                          preexec_fn=limit_memory)
    check("out of memory", (done.returncode, done.stdout, done.stderr), (1, b"before\n", b"quarn: out of memory\n"))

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
    # Its dependency `lib` has a module of the same name as one of the
    # package's own, and a dependency of its own (tests/cases/package/graph):
    # each stays distinct.
    zeros = "sha256:" + "0" * 64
    write("pkg/quarn.toml", '[package]\nname = "app"\nversion = "1.0.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
                            '[capabilities.fs]\nread = ["data"]\n\n[build]\ntarget = "python"\n\n'
                            f'[dependencies]\nlib = {{ path = "../lib", hash = "{zeros}" }}\n')
    shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases", "package", "graph"), WORK,
                    dirs_exist_ok=True)
    write("pkg/main.qrn", 'import lib { quad }\nimport src.helpers { twice }\n'
                          'print("hi")\nlet note = open("data/note.txt")\nlet other = open("other.txt")\n'
                          'print("{note}")\nprint("{other}")\nprint("{input()}")\nprint("{quad(1)} {twice(1)}")\n')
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
    check("package: each package's own modules", interp.stdout.decode().split("\n")[4], "4 3")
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
