#!/usr/bin/env python3
"""`quarn build --target python` stopped by SIGTERM, SIGINT or SIGHUP while
it emits: it exits with 128 + the signal, and the output directories it
made are gone; an output directory that was there before is kept as it
was. The program is large enough that emission lasts well past the moment
the signal is sent (the output directory is made first). A stop that comes
once the bundle is installed changes nothing: the build has succeeded, it
exits with 0 and the bundle runs.

usage: stopped_build.py QUARN WORK_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

QUARN, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got:  {got!r}\n  want: {want!r}")


def stopped(sig, out_dir, made):
    """Builds into `out_dir`, sends `sig` once `made` (a directory the build
    makes, or one already there) exists and emission has begun: (status,
    stderr)."""
    build = subprocess.Popen([QUARN, "build", "--target", "python", "--out-dir", out_dir, "big.qrn"], cwd=WORK,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"},
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + 60
    while not os.path.isdir(os.path.join(WORK, made)) and build.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    time.sleep(0.2)
    build.send_signal(sig)
    try:
        _, err = build.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        build.kill()
        _, err = build.communicate()
    return build.returncode, err.decode()


def stopped_after_install(sig, out_dir):
    """Builds a small program into `out_dir` with standard error a pipe this
    test has filled, so that the build's last report (written once the
    bundle is installed) waits; sends `sig` then, and drains the pipe:
    (status, the build's standard error)."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    filler = 0
    try:
        while True:
            filler += os.write(w, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    build = subprocess.Popen([QUARN, "build", "--target", "python", "--out-dir", out_dir, "small.qrn"], cwd=WORK,
                             stdout=subprocess.DEVNULL, stderr=w, env={"PATH": "/usr/bin:/bin"},
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    os.close(w)
    manifest = os.path.join(WORK, out_dir, "quarn-artifact.json")
    deadline = time.monotonic() + 60
    while not os.path.exists(manifest) and build.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    time.sleep(0.2)
    build.send_signal(sig)
    time.sleep(0.1)
    err = b""
    with os.fdopen(r, "rb") as pipe:
        while chunk := pipe.read(65536):
            err += chunk
    return build.wait(timeout=60), err[filler:].decode()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    with open(os.path.join(WORK, "big.qrn"), "w") as f:
        for i in range(30000):
            f.write(f"function f{i}(x: int) -> int {{\n  let a = x + {i}\n  if a > 10 {{ a * 2 }} else {{ a - 1 }}\n}}\n")
        f.write('print("{f1(2)}")\n')
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        status, err = stopped(sig, "made/out", "made/out")
        check(f"{sig.name} while emitting", (status, err), (128 + sig, ""))
        check(f"what {sig.name} leaves", os.listdir(WORK), ["big.qrn"])
        shutil.rmtree(os.path.join(WORK, "made"), ignore_errors=True)
    with open(os.path.join(WORK, "small.qrn"), "w") as f:
        f.write('print("done")\n')
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        status, err = stopped_after_install(sig, "done/out")
        check(f"{sig.name} once installed", (status, err),
              (0, "quarn: wrote Python deployment bundle to `done/out` (`program.py` + `quarn_py_rt.py`)\n"))
        ran = subprocess.run([sys.executable, os.path.join(WORK, "done/out/program.py")], capture_output=True)
        # Built from a file, the bundle runs in trace mode: one JSON line.
        check(f"the bundle {sig.name} found installed", (ran.returncode, json.loads(ran.stdout)["stdout"]),
              (0, ["done"]))
        shutil.rmtree(os.path.join(WORK, "done"))
    # A directory the build did not make stays, with what it held.
    os.makedirs(os.path.join(WORK, "theirs"))
    with open(os.path.join(WORK, "theirs", "notes.txt"), "w") as f:
        f.write("keep\n")
    status, _ = stopped(signal.SIGTERM, "theirs/out", "theirs")
    check("SIGTERM into a directory that was there", (status, sorted(os.listdir(os.path.join(WORK, "theirs")))),
          (128 + signal.SIGTERM, ["notes.txt"]))
    for f in failures:
        print("FAIL " + f)
    print("all stopped Python build checks passed" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
