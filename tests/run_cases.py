#!/usr/bin/env python3
"""End-to-end cases: run the built `quarn` on each case and compare stdout,
stderr and the exit status exactly.

A case file holds one or more cases:

    # free comment lines
    ### name of the case
    args: explain QRN0001            (shell-style words; or argv: ["json", "list"])
    status: 1
    === stdin
    text fed to standard input
    === stdin (hex)
    the bytes fed to standard input in hex (blanks ignored), for input that
    is not UTF-8
    === file dir/main.qrn
    contents of an input file, created in a fresh working directory
    === file dir/raw.qrn (hex)
    the bytes of an input file in hex (blanks ignored), for text that is
    not UTF-8
    === stdout
    expected standard output
    === stderr
    expected standard error

Language-server cases speak in framed messages:
    === stdin (frames)
    one message body a line, each sent as `Content-Length: N` CRLF CRLF body;
    a line `raw: "..."` (a JSON string, every character below U+0100 taken
    as one byte) is sent as it stands, unframed, for broken framing;
    `{{cwd}}` stands for the working directory here too
    === stdout (frames)
    the bodies standard output must hold, one a line, each framed exactly
    so; output that is not such frames is shown raw after a `<not frames>`
    line

A section runs to the next `===` or `###` line. Its text is its lines, each
ending with a line feed; `=== stdout (no final newline)` drops the last one.
Blank lines right before a `###` line only separate cases; a section whose
text ends in blank lines is closed with an `=== end` line.
A missing stdout or stderr section expects nothing. In expectations the line
`{{usage}}` stands for the usage text (the data file the executable carries);
in expectations and input files a line `{{file PATH}}` stands for the
contents of a repository file, and in input files `{{repeat N "TEXT"}}`
stands for TEXT (a JSON string) written N times, each time with `{{n}}` in
it replaced by the count so far (0, 1, ...).

More header lines shape how the program runs:
    output: /dev/full           standard output is /dev/full (or `closed pipe`:
                                a pipe already closed, SIGPIPE ignored; or
                                `closed`: no standard output at all, as `>&-`
                                starts a program)
    memory: 3000000             address space limit in KiB, as `ulimit -v`
    input: directory            standard input is the working directory
                                (so every read of it fails)
    env: NAME=VALUE             sets a variable (repeatable); `env: NAME` alone
                                removes it. The program otherwise sees PATH,
                                LANG=C.UTF-8 and HOME (the working directory).
    signal: INT                 sends SIGINT (or TERM, HUP) once the program
                                has created the file `signal-me` in its
                                working directory; its output goes to files;
                                `signal: TERM within 10` fails the case unless
                                the program has ended 10 s after the signal
    fifo: pipe                  makes a FIFO (named pipe) in the working
                                directory that no process ever writes to

The working directory is a fresh temporary directory; `{{cwd}}` stands for
its path in `args:`, `before:` and `env:` values, input files and expectations (--update writes it
back as `{{cwd}}`).

Several commands in one directory, links, and the files left behind:
    before: init --target web-app   a command run first in the same directory
                                (repeatable, in order); each must exit with 0,
                                and what it prints is not compared
    link: vendor/x -> ../elsewhere  a symbolic link made after the files
                                (the target as written, `{{cwd}}` expanded)
    hardlink: b.qrn -> b2.qrn   a second name for an input file, made
                                after the files (both relative to the directory)
    gone: quarn.lock            the path must not exist after the run
    === left dir/quarn.toml
    the exact contents of a file after the run (`(hex)` as for files;
    `{{cwd}}` and `{{file PATH}}` expanded); --update keeps these as written

    run_cases.py --quarn PATH [--update] [--frames-only] [--sanitized] FILE...

--update rewrites expectations from what the program printed. Review every
rewritten expectation against the intended behaviour before committing it.
--frames-only runs each case with QUARN_INTERP_FRAMES_ONLY=1, the interpreter's
register code switched off: every expectation must hold either way.
--sanitized (a build with AddressSanitizer) skips, naming each, the cases
with a `memory:` limit: the sanitizer's shadow memory cannot live under an
address-space limit.
"""
import argparse
import difflib
import json
import os
import re
import resource
import signal
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
USAGE = open(os.path.join(HERE, "..", "src", "quarn_cli", "data", "usage.txt"), encoding="utf-8").read()
NO_NL = " (no final newline)"
# Seconds a case's command may run.
RUN_TIMEOUT = 120


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.argv = []
        self.status = 0
        self.stdin = None  # text or bytes
        self.input = None  # "directory"
        self.files = []  # (path, text)
        self.expect = {}  # "stdout"/"stderr" -> text
        self.output = None  # "/dev/full", "closed pipe" or "closed"
        self.memory = None  # KiB
        self.env = []  # (name, value or None to remove)
        self.signal = None  # "INT", "TERM" or "HUP"
        self.within = None  # seconds the program may take to end after its signal
        self.fifos = []  # paths of FIFOs made in the working directory
        self.before = []  # argv of each command run first
        self.links = []  # (path, target)
        self.hardlinks = []  # (existing file, new name)
        self.gone = []  # paths that must not exist afterwards
        self.left = []  # (path, text or bytes) expected afterwards
        self.frames_out = False  # stdout is compared as framed bodies


FRAME_HEAD = re.compile(rb"Content-Length: (\d+)\r\n\r\n")


class FramedInput(str):
    """The text of a `stdin (frames)` section, framed once `{{cwd}}` is known."""


def frame_input(text):
    """The bytes of a `stdin (frames)` section."""
    out = b""
    for line in text.splitlines():
        if line.startswith("raw: "):
            out += json.loads(line[5:]).encode("latin-1")
        else:
            body = line.encode("utf-8")
            out += b"Content-Length: %d\r\n\r\n" % len(body) + body
    return out


def frames_text(data):
    """Framed output as one body a line, or `<not frames>` and the raw text."""
    bodies, at = [], 0
    while at < len(data):
        head = FRAME_HEAD.match(data, at)
        end = head.end() + int(head.group(1)) if head else 0
        if not head or end > len(data):
            return "<not frames>\n" + data.decode("utf-8", "surrogateescape")
        bodies.append(data[head.end() : end].decode("utf-8", "surrogateescape") + "\n")
        at = end
    return "".join(bodies)


def parse(path):
    cases, case, section, lines, no_nl = [], None, None, [], False

    def close(at_case_end=False):
        nonlocal section, lines
        if at_case_end:
            while lines and lines[-1] == "":
                lines.pop()
        if section == "end":
            section = None
        if section is not None:
            text = "".join(l + "\n" for l in lines)
            if no_nl and text.endswith("\n"):
                text = text[:-1]
            kind, _, arg = section.partition(" ")
            if kind == "stdout" and arg == "(frames)":
                case.expect[kind] = text
                case.frames_out = True
            elif kind == "stdin" and arg == "(frames)":
                case.stdin = FramedInput(text)
            elif kind in ("stdout", "stderr"):
                case.expect[kind] = text
            elif kind == "stdin" and arg == "(hex)":
                case.stdin = bytes.fromhex("".join(text.split()))
            elif kind == "stdin":
                case.stdin = text
            elif kind == "file" and arg.endswith(" (hex)"):
                case.files.append((arg[: -len(" (hex)")], bytes.fromhex("".join(text.split()))))
            elif kind == "file":
                case.files.append((arg, text))
            elif kind == "left" and arg.endswith(" (hex)"):
                case.left.append((arg[: -len(" (hex)")], bytes.fromhex("".join(text.split()))))
            elif kind == "left":
                case.left.append((arg, text))
            else:
                raise SystemExit(f"{path}: unknown section {section!r}")
        section, lines = None, []

    with open(path, encoding="utf-8") as f:
        raw = f.read().split("\n")
    if raw and raw[-1] == "":
        raw.pop()
    for n, line in enumerate(raw, 1):
        if line.startswith("### "):
            close(at_case_end=True)
            case = Case(line[4:].strip(), n)
            cases.append(case)
        elif line.startswith("=== ") and case is not None:
            close()
            head = line[4:]
            no_nl = head.endswith(NO_NL)
            section = head[: -len(NO_NL)] if no_nl else head
        elif section is not None:
            lines.append(line)
        elif case is None or not line.strip() or line.startswith("#"):
            continue
        elif line.startswith("args:"):
            case.argv = shlex.split(line[5:])
        elif line.startswith("argv:"):
            case.argv = [os.fsencode(a) for a in json.loads(line[5:])]
        elif line.startswith("status:"):
            case.status = int(line[7:])
        elif line.startswith("output:"):
            case.output = line[7:].strip()
            if case.output not in ("/dev/full", "closed pipe", "closed"):
                raise SystemExit(f"{path}:{n}: unknown output {case.output!r}")
        elif line.startswith("input:"):
            case.input = line[6:].strip()
            if case.input != "directory":
                raise SystemExit(f"{path}:{n}: unknown input {case.input!r}")
        elif line.startswith("signal:"):
            case.signal, _, within = line[7:].strip().partition(" within ")
            if within:
                case.within = float(within)
            if case.signal not in ("INT", "TERM", "HUP"):
                raise SystemExit(f"{path}:{n}: unknown signal {case.signal!r}")
        elif line.startswith("memory:"):
            case.memory = int(line[7:])
        elif line.startswith("before:"):
            case.before.append(shlex.split(line[7:]))
        elif line.startswith("link:"):
            path, arrow, target = line[5:].partition(" -> ")
            if not arrow:
                raise SystemExit(f"{path}:{n}: a link is written `link: PATH -> TARGET`")
            case.links.append((path.strip(), target.strip()))
        elif line.startswith("hardlink:"):
            path, arrow, target = line[9:].partition(" -> ")
            if not arrow:
                raise SystemExit(f"{path}:{n}: a hard link is written `hardlink: FILE -> NEW NAME`")
            case.hardlinks.append((path.strip(), target.strip()))
        elif line.startswith("fifo:"):
            case.fifos.append(line[5:].strip())
        elif line.startswith("gone:"):
            case.gone.append(line[5:].strip())
        elif line.startswith("env:"):
            name, eq, value = line[4:].strip().partition("=")
            case.env.append((name, value if eq else None))
        else:
            raise SystemExit(f"{path}:{n}: cannot read {line!r}")
    close(at_case_end=True)
    return cases


ROOT = os.path.dirname(HERE)


def expand(text):
    """Expands `{{usage}}` and `{{file PATH}}` lines (PATH from the repository root)."""
    out = []
    for line in text.splitlines(True):
        if line == "{{usage}}\n":
            out.append(USAGE)
        elif line.startswith("{{file ") and line.rstrip("\n").endswith("}}"):
            with open(os.path.join(ROOT, line.strip()[7:-2]), encoding="utf-8") as f:
                out.append(f.read())
        else:
            out.append(line)
    return "".join(out)


CWD = "{{cwd}}"
REPEAT = re.compile(r'\{\{repeat (\d+) ("(?:[^"\\]|\\.)*")\}\}')


def repeat(text):
    def expand(m):
        item = json.loads(m.group(2))
        if "{{n}}" not in item:
            return item * int(m.group(1))
        return "".join(item.replace("{{n}}", str(n)) for n in range(int(m.group(1))))

    return REPEAT.sub(expand, text)


def place_files(case, cwd):
    """Writes the case's input files and makes its links in `cwd`."""
    for rel, text in case.files:
        full = os.path.join(cwd, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = text if isinstance(text, bytes) else repeat(expand(text)).replace(CWD, cwd).encode("utf-8")
        with open(full, "wb") as f:
            f.write(data)
    for rel, target in case.links:
        full = os.path.join(cwd, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target.replace(CWD, cwd), full)
    for rel, name in case.hardlinks:
        os.link(os.path.join(cwd, rel), os.path.join(cwd, name))
    for rel in case.fifos:
        os.mkfifo(os.path.join(cwd, rel))


def run(quarn, case, extra_env):
    with tempfile.TemporaryDirectory(prefix="quarn-case-") as cwd:
        place_files(case, cwd)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": cwd}
        env.update(extra_env)
        for name, value in case.env:
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value.replace(CWD, cwd)

        def limits():
            if case.memory is not None:
                size = case.memory * 1024
                resource.setrlimit(resource.RLIMIT_AS, (size, size))
            if case.output == "closed pipe":
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
            if case.output == "closed":
                os.close(1)

        stdout, closed = subprocess.PIPE, None
        if case.output == "/dev/full":
            stdout = open("/dev/full", "wb")
        elif case.output == "closed pipe":
            closed, stdout = os.pipe()
            os.close(closed)
        stdin = case.stdin or b""
        if isinstance(stdin, FramedInput):
            stdin = frame_input(stdin.replace(CWD, cwd))
        if isinstance(stdin, str):
            stdin = stdin.encode()
        feed = {"input": stdin}
        if case.input == "directory":
            feed = {"stdin": os.open(cwd, os.O_RDONLY | os.O_DIRECTORY)}
        try:
            if case.signal:
                return signalled(quarn, case, cwd, env, limits)
            first = run_before(quarn, case, cwd, env)
            if first is not None:
                return first
            proc = subprocess.run(
                [os.path.abspath(quarn)] + with_cwd(case.argv, cwd),
                cwd=cwd,
                env=env,
                **feed,
                stdout=stdout,
                stderr=subprocess.PIPE,
                preexec_fn=limits,
                timeout=RUN_TIMEOUT,
            )
        finally:
            if "stdin" in feed:
                os.close(feed["stdin"])
            if case.output == "/dev/full":
                stdout.close()
            elif case.output == "closed pipe":
                os.close(stdout)
        real = os.path.realpath(cwd)
        leftovers = check_left(case, cwd)
    out = proc.stdout.decode("utf-8", "surrogateescape") if proc.stdout is not None else ""
    if case.frames_out and proc.stdout is not None:
        out = frames_text(proc.stdout)
    # The directory is gone: its path (as given, and canonical) stands for
    # {{cwd}} in what was printed.
    err = proc.stderr.decode("utf-8", "surrogateescape")
    for path in (real, cwd):
        out, err = out.replace(path, CWD), err.replace(path, CWD)
    return proc.returncode, out, err + leftovers


def with_cwd(argv, cwd):
    """The arguments with `{{cwd}}` expanded (arguments given as bytes stay)."""
    return [arg.replace(CWD, cwd) if isinstance(arg, str) else arg for arg in argv]


def run_before(quarn, case, cwd, env):
    """Runs the case's `before:` commands; the first that fails ends the case
    with its status and its output, marked as coming from it."""
    for argv in case.before:
        argv = with_cwd(argv, cwd)
        proc = subprocess.run([os.path.abspath(quarn)] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        if proc.returncode != 0:
            text = (proc.stdout + proc.stderr).decode("utf-8", "surrogateescape")
            text = text.replace(os.path.realpath(cwd), CWD).replace(cwd, CWD)
            return proc.returncode, "", f"[before: {shlex.join(argv)}]\n" + text
    return None


def check_left(case, cwd):
    """What differs from the case's `gone:` and `=== left` expectations, as
    text added to standard error (so a difference fails the case)."""
    problems = []
    for rel in case.gone:
        if os.path.lexists(os.path.join(cwd, rel)):
            problems.append(f"[left] {rel} exists\n")
    for rel, want in case.left:
        full = os.path.join(cwd, rel)
        if not isinstance(want, bytes):
            want = expand(want).replace(CWD, os.path.realpath(cwd)).encode("utf-8")
        try:
            with open(full, "rb") as f:
                have = f.read()
        except OSError as e:
            problems.append(f"[left] {rel}: {e.strerror}\n")
            continue
        if have != want:
            diff = show(rel, want.decode("utf-8", "replace"), have.decode("utf-8", "replace"))
            problems.append(f"[left] {rel} differs\n{diff}")
    return "".join(problems)


def signalled(quarn, case, cwd, env, limits):
    """Runs the case's program, sends its signal once the program has made
    the file `signal-me`, and waits for the program's end."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([os.path.abspath(quarn)] + case.argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, preexec_fn=limits)
        deadline = time.monotonic() + 120
        ready = os.path.join(cwd, "signal-me")
        while proc.poll() is None and not os.path.exists(ready) and time.monotonic() < deadline:
            time.sleep(0.01)
        if proc.poll() is None:
            proc.send_signal(getattr(signal, "SIG" + case.signal))
        try:
            status = proc.wait(timeout=case.within or 120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return "still running", "", f"<still running {case.within or 120} s after SIG{case.signal}; killed>\n"
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "surrogateescape").replace(os.path.realpath(cwd), CWD).replace(cwd, CWD))
    return status, texts[0], texts[1]


def show(kind, expected, actual):
    diff = difflib.unified_diff(
        expected.splitlines(True), actual.splitlines(True), f"expected {kind}", f"actual {kind}"
    )
    return "".join(l if l.endswith("\n") else l + "\\ no newline\n" for l in diff)


def rewrite(path, results):
    """Rewrites the status, stdout and stderr of every case in the file."""
    with open(path, encoding="utf-8") as f:
        raw = f.read().split("\n")
    if raw and raw[-1] == "":
        raw.pop()
    blocks, prefix = [], []
    for line in raw:
        if line.startswith("### "):
            blocks.append([line])
        elif blocks:
            blocks[-1].append(line)
        else:
            prefix.append(line)
    out = list(prefix)
    for block, (status, stdout, stderr) in zip(blocks, results):
        frames = "=== stdout (frames)" in block
        kept, skipping = [], False
        for line in block:
            if line.startswith("=== "):
                skipping = line.startswith(("=== stdout", "=== stderr", "=== end"))
            if skipping or line.startswith("status:"):
                continue
            kept.append(line)
        while kept and kept[-1] == "":
            kept.pop()
        # status goes right after the argument line, before any section
        at = next((k for k, l in enumerate(kept) if l.startswith("=== ")), len(kept))
        kept.insert(at, f"status: {status}")
        for kind, text in (("stdout", stdout), ("stderr", stderr)):
            if not text:
                continue
            text = text.replace(USAGE, "{{usage}}\n")
            kept.append(f"=== {kind}" + (" (frames)" if frames and kind == "stdout" else "")
                        + ("" if text.endswith("\n") else NO_NL))
            kept.extend(text[:-1].split("\n") if text.endswith("\n") else text.split("\n"))
            if text.endswith("\n\n"):
                kept.append("=== end")
        out.extend(kept)
        out.append("")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out).rstrip("\n") + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--frames-only", action="store_true")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    failures = total = skipped = 0
    for path in args.files:
        results = []
        for case in parse(path):
            if args.sanitized and case.memory is not None:
                print(f"SKIP {path}:{case.line}: {case.name} (an address-space limit leaves the sanitizer no room)")
                skipped += 1
                results.append((case.status, expand(case.expect.get("stdout", "")), expand(case.expect.get("stderr", ""))))
                continue
            total += 1
            extra_env = {"QUARN_INTERP_FRAMES_ONLY": "1"} if args.frames_only else {}
            status, stdout, stderr = run(args.quarn, case, extra_env)
            results.append((status, stdout, stderr))
            problems = []
            if status != case.status:
                problems.append(f"exit status {status}, expected {case.status}")
            for kind, actual in (("stdout", stdout), ("stderr", stderr)):
                expected = expand(case.expect.get(kind, ""))
                if actual != expected:
                    problems.append(show(kind, expected, actual))
            if problems:
                failures += 1
                print(f"FAIL {path}:{case.line}: {case.name}")
                for p in problems:
                    print(p.rstrip("\n"))
        if args.update:
            rewrite(path, results)
    print(f"{total - failures}/{total} cases passed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failures and not args.update else 0


if __name__ == "__main__":
    sys.exit(main())
