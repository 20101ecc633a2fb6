#!/usr/bin/env python3
"""The toolchain's native host and the carried Rust host answer alike: one
script of host operations runs on each (quarn_host_probe and the Rust
crate's `host_probe` example) over identical fresh trees at the same path,
with the same standard streams, and their answers, their standard output and
error, and the trees they leave must be identical.

usage: check_probe.py --cpp PROBE --manifest CARGO_TOML [--show]
(--show prints each scenario's answers)
(cargo builds the Rust probe; RUSTC, CARGO_HOME and CARGO_TARGET_DIR come from
the environment)
"""
import argparse
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile

TIMEOUT = 60
SHOW = False


def build_rust_probe(manifest):
    subprocess.run(["/usr/bin/cargo", "build", "--offline", "-q", "-p", "quarn_host_native", "--example", "host_probe",
                    "--manifest-path", manifest], check=True)
    target = os.environ.get("CARGO_TARGET_DIR") or os.path.join(os.path.dirname(manifest), "target")
    return os.path.join(target, "debug", "examples", "host_probe")


def write(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fifo(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mkfifo(path)


def plain_tree(t):
    write(f"{t}/d/a.txt", b"abc")
    write(f"{t}/d/bad.txt", b"a\xff")
    write(os.fsencode(f"{t}/d/") + b"\xff-name", b"x")
    os.makedirs(f"{t}/d/sub")
    os.symlink("a.txt", f"{t}/d/link")
    os.symlink("nowhere", f"{t}/d/dangling")
    os.symlink("loop", f"{t}/d/loop")
    os.symlink("sub", f"{t}/d/dirlink")
    fifo(f"{t}/d/fifo")
    write(f"{t}/d/one-of-two.txt", b"first")
    os.link(f"{t}/d/one-of-two.txt", f"{t}/d/two-of-two.txt")


PLAIN = """host
open\td/a.txt
read\t1
write\t1\thello
read\t1
close\t1
read\t1
write\t1\tx
read\t99
write\t99\tx
close\t99
open\td/a.txt
open\td/missing
open\td/sub
read\t3
write\t3\tx
open\td/bad.txt
read\t4
open\td/fifo
open\td/dangling
open\td/a.txt\\x00tail
read_bytes\td/bad.txt
read_bytes\td/loop
read_bytes\td/missing
read_bytes\td/sub
read_bytes\td/a.txt\\x00tail
write_bytes\td/a.txt\\x00tail\ty
write_bytes\td/dangling\tthrough a dangling link
write_bytes\td/new.bin\t\\x00\\xff\\x80
read_bytes\td/new.bin
write_bytes\td/link\tvia the link
write_bytes\td/one-of-two.txt\tboth names see this
read_bytes\td/two-of-two.txt
read_bytes\td/a.txt
write_bytes\td/loop\tx
write_bytes\td/sub\tx
write_bytes\tno/such/dir.txt\tx
list_dir\td
list_dir\td/dirlink
list_dir\td/a.txt
list_dir\td/missing
list_dir\td/a.txt\\x00
print\tone
defer\tboom
print\tt\\xc3\\xa9two
input
input
"""


def confined_tree(t):
    write(f"{t}/B/data/in.txt", b"input")
    write(f"{t}/B/data/bad.txt", b"\xfe")
    write(os.fsencode(f"{t}/B/data/") + b"\xfe\xffname", b"")
    os.symlink("in.txt", f"{t}/B/data/alias")
    os.symlink("../../elsewhere/secret.txt", f"{t}/B/data/escape")
    os.symlink("../other.txt", f"{t}/B/data/sideways")
    os.symlink("../../elsewhere/planted.txt", f"{t}/B/data/dangling")
    os.symlink("../../elsewhere/fifo", f"{t}/B/data/fifo_out")
    fifo(f"{t}/B/data/fifo")
    os.makedirs(f"{t}/B/data/sub")
    os.symlink("..", f"{t}/B/data/sub/up")
    os.makedirs(f"{t}/B/out")
    os.symlink("../data/in.txt", f"{t}/B/out/into_data")
    os.symlink("../../elsewhere/planted.txt", f"{t}/B/out/dangling")
    os.symlink("../elsewhere", f"{t}/B/outlink")
    write(f"{t}/B/other.txt", b"other")
    write(f"{t}/elsewhere/secret.txt", b"secret")
    fifo(f"{t}/elsewhere/fifo")


CONFINED = """host\tB\tdata,lost\tout,outlink
open\tdata/in.txt
read\t1
write\t1\tx
open\tdata/alias
read\t2
open\tdata/escape
open\tdata/sideways
open\tdata/dangling
open\tdata/fifo_out
open\tdata/missing
open\tdata/./missing
open\tdata/../other.txt
open\t../elsewhere/secret.txt
open\tdatabase/x
open\t
open\tout/result.txt
write_bytes\tout/result.txt\tnew
open\tout/result.txt
read\t3
write\t3\tnewer
read_bytes\tdata/in.txt
read_bytes\tdata/bad.txt
read_bytes\tdata/escape
read_bytes\tdata/fifo_out
read_bytes\tdata/fifo
read_bytes\tdata/sub/up/in.txt
read_bytes\tout/result.txt
read_bytes\tother.txt
write_bytes\tdata/x\tx
write_bytes\tout/into_data\tx
write_bytes\tout/dangling\tx
write_bytes\toutlink/secret.txt\tx
write_bytes\toutlink/created.txt\tx
write_bytes\tout/no/dir.txt\tx
write_bytes\tout/sub\\x00x\tx
list_dir\tdata
list_dir\tdata/sub/up
list_dir\tout
list_dir\toutlink
list_dir\t.
open\tdata/bad.txt
read\t4
"""

UNREADABLE = """host
read_bytes\tu/locked.txt
open\tu/locked.txt
read\t1
list_dir\tu/closed
write_bytes\tu/locked.txt\tx
write_bytes\tu/closed/new.txt\tx
host\tu\t.\t.
read_bytes\tlocked.txt
list_dir\tclosed
"""


def unreadable_tree(t):
    write(f"{t}/u/locked.txt", b"hidden")
    os.chmod(f"{t}/u/locked.txt", 0)
    os.makedirs(f"{t}/u/closed")
    os.chmod(f"{t}/u/closed", 0)


def snapshot(t):
    """Every path under `t` with its kind, link target or contents."""
    seen = []
    for dirpath, dirs, files in os.walk(os.fsencode(t)):
        for name in sorted(dirs + files):
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            rel = os.path.relpath(p, os.fsencode(t))
            if stat.S_ISLNK(st.st_mode):
                seen.append((rel, "link", os.readlink(p)))
            elif stat.S_ISREG(st.st_mode):
                try:
                    with open(p, "rb") as f:
                        seen.append((rel, "file", f.read(), oct(st.st_mode & 0o7777)))
                except PermissionError:
                    seen.append((rel, "file", None, oct(st.st_mode & 0o7777)))
            else:
                seen.append((rel, stat.S_IFMT(st.st_mode)))
        dirs.sort()
    return seen


def run_probe(probe, t, script, stdin, stdout, user=None):
    """The probe's answers and what it wrote to its standard streams."""
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o777)
        script_path, answers = os.path.join(work, "script"), os.path.join(work, "answers")
        write(script_path, script.encode())
        streams = os.path.join(work, "streams")
        with open(streams, "wb") as captured:
            out = captured if stdout is None else stdout()
            preexec = (lambda: os.setuid(user)) if user is not None else None
            proc = subprocess.run([probe, script_path, answers], cwd=t, stdin=stdin(), stdout=out, stderr=captured,
                                  timeout=TIMEOUT, preexec_fn=preexec)
        with open(streams, "rb") as f:
            written = f.read()
        if proc.returncode != 0:
            return f"exit status {proc.returncode}", written
        with open(answers, "rb") as f:
            return f.read().decode("utf-8", "replace"), written


def unlock(t):
    """Makes every directory under `t` removable again."""
    for dirpath, dirs, _ in os.walk(t):
        for d in dirs:
            if not os.path.islink(os.path.join(dirpath, d)):
                os.chmod(os.path.join(dirpath, d), 0o755)


def make_tree(t, build):
    if os.path.lexists(t):
        os.chmod(t, 0o755)
        unlock(t)
        shutil.rmtree(t)
    os.makedirs(t)
    build(t)


def compare(name, probes, build, script, stdin=lambda: subprocess.DEVNULL, stdout=None, user=None, tree_root=None):
    """Runs both probes on fresh copies of one tree; the differences."""
    results = []
    for probe in probes:
        make_tree(tree_root, build)
        if user is not None:
            for dirpath, dirs, files in os.walk(tree_root):
                for entry in dirs + files:
                    os.lchown(os.path.join(dirpath, entry), user, user)
            os.chown(tree_root, user, user)
        answers, written = run_probe(probe, tree_root, script, stdin, stdout, user)
        results.append((answers, written, snapshot(tree_root)))
    (a1, w1, s1), (a2, w2, s2) = results
    problems = []
    if a1 != a2:
        problems.append(f"{name}: answers differ\n--- C++\n{a1}--- Rust\n{a2}")
    if w1 != w2:
        problems.append(f"{name}: standard streams differ\n--- C++\n{w1!r}\n--- Rust\n{w2!r}")
    if s1 != s2:
        problems.append(f"{name}: trees differ\n--- C++\n{s1}\n--- Rust\n{s2}")
    if SHOW:
        shown = "".join(line[:200] + "\n" for line in a1.splitlines())
        print(f"== {name}\n{shown}{w1[:200]!r}")
    if a1.startswith("exit status"):
        problems.append(f"{name}: the probe failed: {a1}")
    return problems, a1


def stdin_cases(scratch):
    """(name, opener) of each standard input."""
    text_file = os.path.join(scratch, "stdin.txt")
    bad_file = os.path.join(scratch, "stdin.bad")
    write(text_file, "héllo\nworld".encode())
    write(bad_file, b"ab\xc3(cd")

    def piped(data):
        def opener():
            r, w = os.pipe()
            if os.fork() == 0:
                os.close(r)
                os.write(w, data)
                os._exit(0)
            os.close(w)
            return r
        return opener

    def terminal():
        master, slave = pty.openpty()
        terminal.keep = master
        return slave

    return [
        ("file", lambda: open(text_file, "rb")),
        ("pipe", piped(b"piped\n" * 20000)),
        ("devnull", lambda: subprocess.DEVNULL),
        ("directory", lambda: os.open(scratch, os.O_RDONLY | os.O_DIRECTORY)),
        ("invalid_utf8", lambda: open(bad_file, "rb")),
        ("terminal", terminal),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--show", action="store_true")
    args = ap.parse_args()
    global SHOW
    SHOW = args.show
    probes = [os.path.abspath(args.cpp), os.path.abspath(build_rust_probe(args.manifest))]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        root = os.path.join(scratch, "tree")
        p, _ = compare("unconfined files", probes, plain_tree, PLAIN, tree_root=root)
        problems += p
        p, _ = compare("confined files", probes, confined_tree, CONFINED, tree_root=root)
        problems += p
        for name, opener in stdin_cases(scratch):
            p, _ = compare(f"standard input from {name}", probes, lambda t: None, "host\ninput\ninput\n", stdin=opener,
                           tree_root=root)
            problems += p
        closed = lambda: (lambda r, w: (os.close(r), w)[1])(*os.pipe())
        output = "host\nprint_many\t200000\ta line\nflush\noutput_failed\nprint\tafter\noutput_failed\n"
        for name, opener in [("a closed pipe", closed), ("/dev/full", lambda: open("/dev/full", "wb"))]:
            p, _ = compare(f"standard output to {name}", probes, lambda t: None, output, stdout=opener, tree_root=root)
            problems += p
        # Permissions bind root only through another user: CI runs as root.
        user = 65534 if os.geteuid() == 0 else None
        if user is not None:
            try:
                pid = os.fork()
                if pid == 0:
                    # The user must also reach both probes and the trees: a
                    # build under a private directory keeps them out of reach.
                    os.setuid(user)
                    reachable = all(os.access(p, os.X_OK) for p in probes) and os.access(scratch, os.X_OK)
                    os._exit(0 if reachable else 1)
                # This child's status, not that of another one ended earlier.
                _, status = os.waitpid(pid, 0)
                usable = status == 0
            except OSError:
                usable = False
            if not usable:
                user = None
                print("skipped unreadable files: no unprivileged user who can run the probes")
        if user is not None or os.geteuid() != 0:
            p, answers = compare("unreadable files", probes, unreadable_tree, UNREADABLE, user=user, tree_root=root)
            problems += p
            if "Permission denied" not in answers:
                problems.append(f"unreadable files: nothing was refused\n{answers}")
        unlock(scratch)
    if not problems:
        print("the hosts agree")
    for p in problems:
        sys.stderr.write(p + "\n\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
