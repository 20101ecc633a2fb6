#!/usr/bin/env python3
"""The web package benchmark: builds benchmarks/web/lib.qrn cold with
`quarn build --target web` (debug and --release, on the CPUs given), reports
the build times and wasm sizes, and runs bench.mjs on the release package.

usage: run.py --quarn Q [--cpus 0,1] [--calls N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STAND_IN = os.path.join(ROOT, "tools", "rustup")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--cpus", default="0,1", help="the CPUs the builds may use (taskset), two by default")
    ap.add_argument("--calls", default="100000")
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    work = tempfile.mkdtemp(prefix="quarn-web-bench-", dir=os.path.expanduser("~"))
    os.chmod(work, 0o700)
    env = dict(os.environ, PATH=f"{STAND_IN}:{os.environ['PATH']}", QUARN_STORAGE_DIR=os.path.join(work, "storage"))
    try:
        shutil.copy(os.path.join(HERE, "lib.qrn"), work)
        for profile in ("debug", "release"):
            out = os.path.join(work, profile)
            args = ["taskset", "-c", opts.cpus, quarn, "build", "--target", "web", "--out-dir", out, "lib.qrn"]
            if profile == "release":
                args.insert(-1, "--release")
            started = time.monotonic()
            subprocess.run(args, cwd=work, env=env, check=True, capture_output=True)
            size = os.path.getsize(os.path.join(out, "quarn-web.wasm"))
            print(f"cold build, {profile:7} on CPUs {opts.cpus}: {time.monotonic() - started:6.1f} s;"
                  f" quarn-web.wasm {size / 1024:9.0f} KiB")
        subprocess.run(["node", os.path.join(HERE, "bench.mjs"), os.path.join(work, "release"), opts.calls],
                       check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
