"""The checked-in corpus against `quarn check-corpus`.

Every gate is green on this checkout: standard output holds the eight lines
below, in order, and standard error only the progress line of each package
that is really built. The package-build-run rows need the pinned cargo, so
the run gets Debian's cargo through the rustup stand-in in tools/, and
private storage and runtime directories (builds refuse to start below a
directory others may write to, such as the shared temporary directory).
Afterwards neither a temporary build directory nor a build workspace is
left behind.

Usage: corpus_v52_exec.py --quarn <quarn> --source <checkout> --work <dir>
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "rust_check"))
from open_dirs import first_open_ancestor  # noqa: E402

LINES = [
    "drift:    clean",
    "corpus:   610 parse-ok",
    "layout:   10 fixtures ok",
    "invalid:  14 fixtures ok",
    "v5.2:     160 fixtures ok (6 areas)",
    "v5.4:     57 fixtures ok (9 areas)",
    "exec:     51 fixtures ok (14 areas incl. modules)",
    "check-corpus: all gates green",
]
BUILT = ["main.qrn"] * 3
STDERR_LINES = [
    f"quarn: compiling package `{entry}` for v5.4 corpus build-run (offline, locked, sanitized) …" for entry in BUILT
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    private = None
    if first_open_ancestor(work):
        private = tempfile.mkdtemp(prefix="quarn-corpus-", dir=os.path.expanduser("~"))
    base = private or work
    runtime, storage = os.path.join(base, "runtime"), os.path.join(base, "storage")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(
        PATH=os.path.join(args.source, "tools", "rustup") + ":/usr/bin:/bin",
        XDG_RUNTIME_DIR=runtime,
        QUARN_STORAGE_DIR=storage,
        CARGO_HOME=os.path.join(base, "cargo-home"),
        LANG="C.UTF-8",
    )
    try:
        p = subprocess.run([args.quarn, "check-corpus"], capture_output=True, text=True, timeout=1500,
                           cwd=args.source, env=env)
        left = sorted(os.listdir(runtime))
        builds = os.path.join(storage, "builds")
        left += sorted(os.listdir(builds)) if os.path.isdir(builds) else []
    finally:
        if private:
            shutil.rmtree(private, ignore_errors=True)
    failures = []
    if p.stdout.splitlines() != LINES:
        failures.append(f"standard output:\n  got  {p.stdout.splitlines()}\n  want {LINES}")
    if p.stderr.splitlines() != STDERR_LINES:
        failures.append("standard error:\n  " + "\n  ".join(p.stderr.splitlines()))
    if p.returncode != 0:
        failures.append(f"exit status {p.returncode}, want 0")
    if left:
        failures.append(f"left behind: {left}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
