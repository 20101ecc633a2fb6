#!/usr/bin/env python3
"""Native builds with the real toolchain (Debian's cargo 1.96 through the
rustup stand-in in tools/rustup), offline, in a private directory of the
build tree: `emit --out-dir` then the user's `cargo build --offline --locked`
of a package crate; `build --run` of a program with arguments, standard input
and an exit status; an unchanged rebuild that rewrites nothing; a `--release`
build of a faulting program; the program of `build --run` growing a list
without bound under an address-space limit, or asking for a buffer no memory
can hold, which ends as `quarn run` ends ("quarn: out of memory", status 1);
and, with stand-in rustups that fail on
purpose, a missing toolchain, cargo killed by a signal, a binary missing
after success and an ancestor others may write to; with one that compiles
for ever, a build stopped by a signal or killed outright, which leaves no
process of cargo's behind; and a cold build killed outright while rustc
runs, which leaves no process of the build running. Each real build compiles the runtime afresh, so
there are few of them and each checks much.

usage: native_builds.py QUARN SOURCE_DIR WORK_DIR
"""
import os
import platform
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

QUARN, SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
STAND_IN = os.path.join(SOURCE, "tools", "rustup")
sys.path.insert(0, os.path.join(SOURCE, "tools", "rust_check"))
from open_dirs import first_open_ancestor  # noqa: E402


# Builds refuse to start under a directory others may write to (cargo reads
# configuration from every ancestor). A build tree under such a directory (a
# clone in /tmp) keeps its storage in a private directory under $HOME instead.
OPEN_ANCESTOR = first_open_ancestor(os.path.dirname(WORK))
PRIVATE_STORAGE = None
if OPEN_ANCESTOR and not first_open_ancestor(os.path.expanduser("~")):
    PRIVATE_STORAGE = tempfile.mkdtemp(prefix="quarn-native-builds-", dir=os.path.expanduser("~"))
    OPEN_ANCESTOR = None
STORAGE = os.path.join(PRIVATE_STORAGE or WORK, "storage")
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got:  {got!r}\n  want: {want!r}")


def env_with(path):
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=path, QUARN_STORAGE_DIR=STORAGE, CARGO_HOME=os.path.join(WORK, "cargo-home"), LANG="C.UTF-8")
    return env


REAL = env_with(f"{STAND_IN}:/usr/bin:/bin")


def quarn(*args, stdin="", env=REAL, cwd=WORK):
    started = time.monotonic()
    done = subprocess.run([QUARN, *args], input=stdin, capture_output=True, text=True, env=env, cwd=cwd)
    if time.monotonic() - started > 5:
        print(f"quarn {' '.join(args)}: {time.monotonic() - started:.1f} s", flush=True)
    return done


def write(rel, text, mode=None):
    path = os.path.join(WORK, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def tree(rel):
    """Every entry below a directory: (kind, inode, mtime, mode, bytes)."""
    root = os.path.join(WORK, rel)
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            data = open(p, "rb").read() if stat.S_ISREG(st.st_mode) else b""
            out[os.path.relpath(p, root)] = (stat.S_IFMT(st.st_mode), st.st_ino, st.st_mtime_ns, st.st_mode, data)
    return out


def workspaces_left():
    builds = os.path.join(STORAGE, "builds")
    return sorted(n for n in os.listdir(builds) if n.startswith("build-")) if os.path.isdir(builds) else []


def fake_rustup(name, body, toolchain=True):
    """A directory holding a `rustup` that answers `--version` and runs `body`
    (sh) for `run 1.96.0 cargo ...`; the toolchain check and the lock step
    pass unless `toolchain` is false."""
    d = os.path.join(WORK, "fake", name)
    steps = "[ \"$4\" = --version ] && exit 0\n[ \"$4\" = generate-lockfile ] && exit 0\n" if toolchain else ""
    write(os.path.join(d, "rustup"), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n" + steps + body, 0o755)
    return env_with(f"{d}:/usr/bin:/bin")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its parent has not collected it yet.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def gone_within(pids, seconds):
    deadline = time.monotonic() + seconds
    while any(alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    return [p for p in pids if alive(p)]


def processes():
    """Every live process: (pid, name, parent, process group)."""
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name, rest = text.split("(", 1)[1].rsplit(")", 1)
        fields = rest.split()
        if fields[0] != "Z":
            out.append((int(p), name, int(fields[1]), int(fields[2])))
    return out


def descendants(pid):
    """The live processes below `pid`: (pid, name, process group)."""
    children = {}
    for p, name, parent, group in processes():
        children.setdefault(parent, []).append((p, name, group))
    found, todo = [], [pid]
    while todo:
        for entry in children.get(todo.pop(), []):
            found.append(entry)
            todo.append(entry[0])
    return found


def stopped_build(sig, out):
    """`quarn build` with a cargo that starts a child of its own and then
    waits for ever, ended by `sig` once cargo runs: (status, stderr, which
    of cargo and its child still live a few seconds later: "cargo",
    "child"; "never started" when cargo did not start)."""
    pids = os.path.join(WORK, f"cargo-{out}.pids")
    env = fake_rustup("forever", 'sleep 600 &\necho "$$ $!" > "$QUARN_TEST_PIDS.tmp"\n'
                      'mv "$QUARN_TEST_PIDS.tmp" "$QUARN_TEST_PIDS"\nwait\n')
    env["QUARN_TEST_PIDS"] = pids
    build = subprocess.Popen([QUARN, "build", "--out-dir", out, "p.qrn"], cwd=WORK, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(pids) and time.monotonic() < deadline and build.poll() is None:
        time.sleep(0.05)
    started = [int(p) for p in open(pids).read().split()] if os.path.exists(pids) else []
    build.send_signal(sig)
    try:
        _, err = build.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        build.kill()
        _, err = build.communicate()
        err += "(no end 30 s after the signal)"
    if len(started) != 2:
        return build.returncode, err, ["never started"]
    # Killed outright, nothing is waited for: the guardian of cargo's group
    # ends cargo and its child at once.
    left = gone_within(started, 2 if sig == signal.SIGKILL else 5)
    for p in started:
        if alive(p):
            os.kill(p, signal.SIGKILL)
    return build.returncode, err, [name for name, p in zip(["cargo", "child"], started) if p in left]


# An address-space limit a built debug program starts under (its thread's
# stack alone takes 256 MiB of it) and `quarn run` too, yet that a list of a
# few million values outgrows within seconds.
MEMORY_LIMIT = 512 << 20


def limited(args, stdin="", limit=MEMORY_LIMIT):
    """`args` run under an address-space limit of `limit` bytes: (status,
    stdout, stderr)."""
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    done = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=WORK, env=REAL, preexec_fn=set_limit,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def platform_word():
    osname = {"Linux": "linux", "Darwin": "macos"}.get(platform.system(), platform.system().lower())
    return f"{osname}-{platform.machine().replace('arm64', 'aarch64')}"


def manifest_fields(out):
    import json
    with open(os.path.join(WORK, out, "quarn-artifact.json")) as f:
        m = json.load(f)
    return m["invocation"], m["runtimeRequirements"], [f["path"] for f in m["managedFiles"]]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.chmod(WORK, 0o700)
    if OPEN_ANCESTOR:
        print(f"FAIL the ancestor {OPEN_ANCESTOR} of the work directory is group/other-writable, and so is one of "
              "$HOME's; builds refuse it")
        return 1

    # emit --out-dir of a package, then the user's own offline, locked build.
    # Its dependency `lib` has a module of the same name as one of the
    # package's own, and a dependency of its own (tests/cases/package/graph):
    # each stays distinct.
    write("pkg/quarn.toml", '[package]\nname = "app"\nversion = "1.0.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
          '[capabilities.fs]\nread = ["data"]\n\n[dependencies]\nlib = { path = "../lib", hash = "sha256:'
          + "0" * 64 + '" }\n')
    shutil.copytree(os.path.join(SOURCE, "tests", "cases", "package", "graph"), WORK, dirs_exist_ok=True)
    write("pkg/data/in.txt", "inside\n")
    write("pkg/other.txt", "outside\n")
    write("pkg/main.qrn", 'import lib { quad }\nimport src.helpers { twice }\n'
          'function down(n: int) -> int {\n    if n == 0 { 0 } else { down(n - 1) + 1 }\n}\n'
          'print("{quad(1)} {twice(1)}")\n'
          'print("{open("data/in.txt")}")\nprint("{open("other.txt")}")\nprint("{down(999)}")\n'
          'print("{down(1000)}")\n')
    emitted = quarn("emit", "--root", "pkg", "--out-dir", "crate")
    check("emit --out-dir", (emitted.returncode, emitted.stdout, emitted.stderr),
          (0, "", "quarn: wrote a self-contained crate to `crate` (vendored runtime + Cargo.lock; build with "
           "`cd crate && cargo build --offline --locked`)\n"))
    first = {k: v[4] for k, v in tree("crate").items()}
    again = quarn("emit", "--root", "pkg", "--out-dir", "crate")
    check("emit --out-dir again", again.returncode, 0)
    check("workspaces left after emit --out-dir", workspaces_left(), [])
    check("a second crate has the same files", {k: v[4] for k, v in tree("crate").items()}, first)
    check("the package's read roots reach main.rs",
          "    let fs_read_roots = vec![String::from(\"data\")];\n" in first.get("src/main.rs", b"").decode(), True)
    user = env_with("/usr/bin:/bin")
    started = time.monotonic()
    built = subprocess.run(["cargo", "build", "--offline", "--locked", "-q"], cwd=os.path.join(WORK, "crate"),
                           capture_output=True, text=True, env=user)
    print(f"cargo build in the crate: {time.monotonic() - started:.1f} s", flush=True)
    check("cargo build --offline --locked in the crate", (built.returncode, built.stderr), (0, ""))
    program = os.path.join(WORK, "crate", "target", "debug", "program")
    if os.path.exists(program):
        ran = subprocess.run([program], cwd=os.path.join(WORK, "pkg"), capture_output=True, text=True, env=user)
        interp = quarn("run", "--root", "pkg")
        want_out = "4 3\nOk(<file>)\nErr(cannot open `other.txt`: not permitted by package fs capabilities)\n999\n"
        check("the crate's program", (ran.returncode, ran.stdout, ran.stderr),
              (1, want_out, "quarn fault: call depth exceeded the recursion limit of 1000\n"))
        check("quarn run of the package", (interp.returncode, interp.stdout), (1, want_out))

    # A vendor/ the toolchain did not write is never deleted.
    write("theirs/vendor/serde/Cargo.toml", "[package]\n")
    before = tree("theirs")
    refused = quarn("emit", "--root", "pkg", "--out-dir", "theirs")
    check("emit over a foreign vendor/", (refused.returncode, refused.stderr),
          (1, "quarn: could not write the crate to `theirs`: `theirs/vendor` holds files quarn did not write\n"))
    check("nothing written beside a foreign vendor/", tree("theirs"), before)

    # build --run: arguments, standard input and the exit status, as `quarn run`.
    write("p.qrn", 'record P { x: int, s: string }\n'
          'export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n'
          '    print("{args} {stdin}")\n    if args == ["grow"] {\n'
          '        let all = [for i in 0..<1000000000000 => i]\n        print("{all.length}")\n    }\n'
          # A buffer no memory can hold, asked for at once.
          '    if args == ["buffer"] { print("{ByteBuffer.allocate(9223372036854775807).length()}") }\n'
          # Growth by many small allocations: a small list, a record, a
          # closure a step.
          # A text doubled until one builtin's single large result cannot
          # be had: each needs more than the next doubling would, so the
          # builtin's is the allocation refused.
          '    let mut s = "abcdefgh"\n'
          '    while args == ["hex"] {\n        s = s + s\n        let h = Bytes.encodeUtf8(s).toHex()\n    }\n'
          '    while args == ["stringify"] {\n        s = s + s\n        let j = JSON.stringify([s, s, s])\n    }\n'
          '    let mut lists: Array<Array<int>> = []\n    let mut records: Array<P> = []\n'
          '    let mut closures: Array<() -> int> = []\n    let mut i = 0\n'
          '    while args.length == 1 && args[0] != "grow" {\n'
          '        if args[0] == "lists" { lists.push([i, i, i, i, i, i, i, i]) }\n'
          '        if args[0] == "records" { records.push(P { x: i, s: "s{i}" }) }\n'
          '        if args[0] == "closures" {\n            let k = i\n            closures.push(() => k + 1)\n        }\n'
          '        i = i + 1\n    }\n'
          '    Ok(3)\n}\n')
    run = quarn("build", "--run", "--out-dir", "out", "p.qrn", "--", "a", "b", stdin="hi")
    check("build --run", (run.returncode, run.stdout, run.stderr),
          (3, "[a, b] hi\n", "quarn: compiling `p.qrn` (offline, locked, isolated) …\n"
           "quarn: built `out/target/debug/program`\n"))
    interp = quarn("run", "p.qrn", "--", "a", "b", stdin="hi")
    check("quarn run of the same program", (interp.returncode, interp.stdout), (3, "[a, b] hi\n"))
    check("workspaces left after build --run", workspaces_left(), [])
    if run.returncode == 3:
        check("the debug manifest", manifest_fields("out"),
              ("./target/debug/program", [platform_word()],
               ["target/debug/program", "LICENSE", "NOTICE", "GENERATED-OUTPUT-NOTICE.txt"]))
        check("the program's mode", stat.S_IMODE(os.stat(os.path.join(WORK, "out/target/debug/program")).st_mode), 0o755)
        # An unchanged second build rewrites nothing.
        before = tree("out")
        rebuilt = quarn("build", "--out-dir", "out", "p.qrn")
        check("unchanged rebuild", (rebuilt.returncode, rebuilt.stdout), (0, ""))
        check("an unchanged rebuild leaves every file as it was", tree("out") == before, True)
        # A list growing without bound under an address-space limit: what
        # was printed stays, then the out-of-memory line and status 1 (not
        # the allocator's abort), as under `quarn run`; whether the growth
        # refused is the list's own or one of many small allocations
        # (tests/cases/run_out_of_memory.case has those under `quarn run`).
        program = os.path.join(WORK, "out", "target", "debug", "program")
        want = (1, "[grow] \n", "quarn: out of memory\n")
        check("quarn run out of memory", limited([QUARN, "run", "p.qrn", "--", "grow"]), want)
        check("quarn run of a buffer no memory can hold", limited([QUARN, "run", "p.qrn", "--", "buffer"]),
              (1, "[buffer] \n", "quarn: out of memory\n"))
        for shape, limit in [("grow", MEMORY_LIMIT), ("lists", MEMORY_LIMIT), ("lists", MEMORY_LIMIT + (96 << 20)),
                             ("records", MEMORY_LIMIT), ("closures", MEMORY_LIMIT), ("buffer", MEMORY_LIMIT),
                             ("hex", MEMORY_LIMIT), ("stringify", MEMORY_LIMIT)]:
            name = f"{shape} under {limit >> 20} MiB"
            started = time.monotonic()
            grown = limited([program, shape], limit=limit)
            print(f"out of memory in the built program, {name}: {time.monotonic() - started:.1f} s", flush=True)
            check(f"a built program out of memory, {name}", grown, (1, f"[{shape}] \n", "quarn: out of memory\n"))

    # A program printing forever ends soon after its standard output fails,
    # main's status lost, as under `quarn run`.
    write("forever.qrn", 'export function main(args: Array<string>, stdin: string) -> Result<int, string> {\n'
          '    loop { print("y") }\n    Ok(7)\n}\n')
    built = quarn("build", "--out-dir", "forever", "forever.qrn")
    check("build of a program printing forever", built.returncode, 0)
    forever = os.path.join(WORK, "forever", "target", "debug", "program")
    if built.returncode == 0:
        lost = (1, "quarn: cannot write to standard output\n")
        with open("/dev/full", "w") as full:
            ran = subprocess.run([forever], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60, cwd=WORK)
        check("a full standard output ends the program", (ran.returncode, ran.stderr), lost)
        piped = subprocess.Popen([forever], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=WORK)
        piped.stdout.read(1)
        piped.stdout.close()
        try:
            check("a closed pipe ends the program", (piped.wait(timeout=60), piped.stderr.read()), lost)
        except subprocess.TimeoutExpired:
            piped.kill()
            check("a closed pipe ends the program", "no end after 60 s", lost)
        # Started with standard output closed (`prog >&-`): the Rust start-up
        # opens it on /dev/null, where printing would go on unheard.
        for label, command in (("the built program", [forever]), ("quarn run", [QUARN, "run", "forever.qrn"])):
            try:
                closed = subprocess.run(command, stderr=subprocess.PIPE, text=True, timeout=60, cwd=WORK,
                                        env=REAL, preexec_fn=lambda: os.close(1))
                check(f"{label} started with standard output closed", (closed.returncode, closed.stderr), lost)
            except subprocess.TimeoutExpired:
                check(f"{label} started with standard output closed", "no end after 60 s", lost)

    # --release, with a fault.
    write("f.qrn", 'let zero = 0\nprint("before")\nprint("{1 / zero}")\n')
    rel = quarn("build", "--release", "--run", "--out-dir", "rel", "f.qrn")
    check("build --release --run of a fault", (rel.returncode, rel.stdout, rel.stderr),
          (1, "before\n", "quarn: compiling `f.qrn` (offline, locked, isolated) …\n"
           "quarn: built `rel/target/release/program`\nquarn fault: integer division by zero\n"))
    if rel.returncode == 1 and os.path.exists(os.path.join(WORK, "rel/quarn-artifact.json")):
        check("the release manifest", manifest_fields("rel")[0], "./target/release/program")
    interp = quarn("run", "f.qrn")
    check("quarn run of the fault", (interp.returncode, "integer division by zero" in interp.stderr), (1, True))

    # The stand-in answers other channels as rustup does.
    other = subprocess.run([os.path.join(STAND_IN, "rustup"), "run", "1.95.0", "cargo", "--version"],
                           capture_output=True, text=True)
    check("the stand-in refuses another channel",
          (other.returncode, other.stderr.splitlines()[0] if other.stderr else ""),
          (1, f"error: toolchain '1.95.0-{platform.machine()}-unknown-linux-gnu' is not installed"))

    # With RUSTUP_HOME set, 1.96.0 is installed only where rustup would have it.
    home = os.path.join(WORK, "rustup-home")
    os.makedirs(os.path.join(home, "toolchains"))
    missing = subprocess.run([os.path.join(STAND_IN, "rustup"), "run", "1.96.0", "cargo", "--version"],
                             capture_output=True, text=True, env=dict(REAL, RUSTUP_HOME=home))
    check("the stand-in under a RUSTUP_HOME without 1.96.0",
          (missing.returncode, missing.stderr.splitlines()[0] if missing.stderr else ""),
          (1, f"error: toolchain '1.96.0-{platform.machine()}-unknown-linux-gnu' is not installed"))
    got = quarn("build", "--out-dir", "nohome", "p.qrn", env=dict(REAL, RUSTUP_HOME=home))
    check("build under a RUSTUP_HOME without 1.96.0", (got.returncode, got.stderr),
          (1, "quarn: the pinned Rust toolchain `1.96.0` is not available — run `rustup toolchain install 1.96.0`\n"))

    # A build stopped while cargo runs: cargo and what it started end with
    # it, its workspace is removed, and it exits as the signal reports.
    compiling = "quarn: compiling `p.qrn` (offline, locked, isolated) …\n"
    for sig, out in [(signal.SIGTERM, "term"), (signal.SIGINT, "int")]:
        status, err, left = stopped_build(sig, out)
        log = os.path.join(WORK, out, "quarn-cargo-build.log")
        check(f"a build stopped by {sig.name}", (status, err, left),
              (128 + sig, compiling + "quarn: the build environment failed during `build` — the build was "
               f"interrupted: quarn received {sig.name} and stopped cargo. Full log: {log}\n", []))
        check(f"what a build stopped by {sig.name} leaves in the builds root", os.listdir(os.path.join(STORAGE, "builds")), [])
    # Killed outright 5 s into a cold build, once rustc compiles the largest
    # runtime crate (which takes it many seconds more), it can clean nothing
    # up, but no process of the build is left running 2 s later.
    def compiling_value(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return b"\0quarn_value\0" in f.read()
        except OSError:
            return False

    cold = subprocess.Popen([QUARN, "build", "--out-dir", "cold", "p.qrn"], cwd=WORK, env=REAL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started, seen, value = time.monotonic(), [], []
    while cold.poll() is None and time.monotonic() - started < 300 and (time.monotonic() - started < 5 or not value):
        time.sleep(0.05)
        seen = descendants(cold.pid)
        value = [p for p, name, _ in seen if name == "rustc" and compiling_value(p)]
    seen = descendants(cold.pid) or seen
    cold.kill()
    cold.wait()
    left = gone_within([p for p, _, _ in seen], 2)
    groups = {group for _, _, group in seen}
    in_groups = [(p, name) for p, name, _, group in processes() if group in groups]
    check("a cold build killed outright while rustc runs",
          (cold.returncode, bool(value), left, in_groups),
          (-signal.SIGKILL, True, [], []))
    for p, _, _ in seen:
        if alive(p):
            os.kill(p, signal.SIGKILL)
    # Killed outright, cargo and its child die with it; the workspaces left
    # are reclaimed once their owner is gone.
    status, _, left = stopped_build(signal.SIGKILL, "kill")
    check("cargo of a build killed outright", (status, left), (-signal.SIGKILL, []))
    cleaned = quarn("storage", "clean")
    check("storage clean after a killed build", (cleaned.returncode, len(workspaces_left()),
                                                 "removed 1 inactive workspace(s)" in cleaned.stdout), (0, 0, True))

    # Failures from stand-ins that fail on purpose: one line, the workspace gone.
    log = os.path.join(WORK, "sig", "quarn-cargo-build.log")
    for name, env, out, want in [
        ("missing toolchain", fake_rustup("missing", "exit 1\n", toolchain=False), "miss",
         "quarn: the pinned Rust toolchain `1.96.0` is not available — run `rustup toolchain install 1.96.0`\n"),
        ("no rustup", env_with("/nonexistent"), "none",
         "quarn: `rustup` was not found — install Rust (https://rustup.rs), then retry\n"),
        ("cargo killed by a signal", fake_rustup("signal", "echo compiling; kill -9 $$\n"), "sig",
         compiling + "quarn: the build environment failed during `build` — the build was terminated by a signal "
         f"(out of memory, or interrupted). Full log: {log}\n"),
        ("binary missing after success", fake_rustup("nobinary", "exit 0\n"), "nobin",
         compiling + "quarn: native build succeeded but its final binary is missing: No such file or directory "
         "(os error 2)\n"),
    ]:
        got = quarn("build", "--out-dir", out, "p.qrn", env=env)
        check(name, (got.returncode, got.stdout, got.stderr), (1, "", want))
        check(f"workspaces left after {name}", workspaces_left(), [])
    # A program that a signal ends gives status 1.
    killed = fake_rustup("killed", 'mkdir -p "$CARGO_TARGET_DIR/debug"\n'
                         'printf \'#!/bin/sh\\nkill -9 $$\\n\' > "$CARGO_TARGET_DIR/debug/program"\nexit 0\n')
    got = quarn("build", "--run", "--out-dir", "killed", "p.qrn", env=killed)
    check("build --run of a program a signal ends", (got.returncode, got.stderr),
          (1, compiling + "quarn: built `killed/target/debug/program`\n"))
    check("the signal's log", open(log).read() if os.path.exists(log) else None,
          "compiling\n\n--- stderr ---\n\n--- status: signal: 9 (SIGKILL) ---\n")

    shared = os.path.join(WORK, "shared")
    os.makedirs(shared)
    os.chmod(shared, 0o777)
    env = dict(REAL, QUARN_STORAGE_DIR=shared)
    got = quarn("build", "--out-dir", "open", "p.qrn", env=env)
    check("a group/other-writable ancestor", (got.returncode, got.stderr),
          (1, f"quarn: cannot isolate the build — the ancestor `{shared}` is group/other-writable, so a local race "
           "could plant a `.cargo/config` there before the build reads it; cargo offers no way to disable "
           f"hierarchical config discovery. The build workspaces are under `{shared}/builds`, chosen by "
           "QUARN_STORAGE_DIR: set QUARN_STORAGE_DIR to a directory with no group- or other-writable ancestor (one "
           "under your home directory works, the temporary directory does not) and retry\n"))
    check("workspaces left after the isolation refusal",
          [n for n in os.listdir(os.path.join(shared, "builds")) if n.startswith("build-")], [])
    # A private (0700) directory under the temporary directory cannot work
    # either: its ancestor is writable by everyone. The refusal names the
    # root and the variable that chose it.
    tmp = os.path.realpath(tempfile.gettempdir())
    private = tempfile.mkdtemp(prefix="quarn-private-", dir=tmp)
    try:
        os.chmod(private, 0o700)
        got = quarn("build", "--out-dir", "open", "p.qrn", env=dict(REAL, QUARN_STORAGE_DIR=private))
        check("a private directory under the temporary directory", (got.returncode, got.stderr),
              (1, f"quarn: cannot isolate the build — the ancestor `{tmp}` is group/other-writable, so a local race "
               "could plant a `.cargo/config` there before the build reads it; cargo offers no way to disable "
               f"hierarchical config discovery. The build workspaces are under `{private}/builds`, chosen by "
               "QUARN_STORAGE_DIR: set QUARN_STORAGE_DIR to a directory with no group- or other-writable ancestor "
               "(one under your home directory works, the temporary directory does not) and retry\n"))
        env = {k: v for k, v in REAL.items() if k != "QUARN_STORAGE_DIR"}
        env["XDG_RUNTIME_DIR"] = private
        got = quarn("build", "--out-dir", "open", "p.qrn", env=env)
        check("the variable that chose the root is named", (got.returncode, "chosen by XDG_RUNTIME_DIR:" in got.stderr),
              (1, True))
    finally:
        shutil.rmtree(private, ignore_errors=True)

    for f in failures:
        print("FAIL " + f)
    print("all native build checks passed" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        if PRIVATE_STORAGE:
            shutil.rmtree(PRIVATE_STORAGE, ignore_errors=True)
    sys.exit(status)
