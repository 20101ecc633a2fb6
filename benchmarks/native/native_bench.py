#!/usr/bin/env python3
"""Times native builds of a one-line program: `quarn build` cold (every
build compiles the runtime afresh in its own workspace), debug and release;
and, in a crate written by `emit --out-dir`, a warm `cargo build` after only
`src/emitted.rs` changed. Cargo is Debian's 1.96 through tools/rustup; the
work directory must be private (mode 0700 up the tree, as builds require).

usage: native_bench.py QUARN WORK_DIR [--jobs N]
"""
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "rustup")


def main():
    quarn, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    jobs = sys.argv[sys.argv.index("--jobs") + 1] if "--jobs" in sys.argv else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o700)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=f"{STAND_IN}:/usr/bin:/bin", QUARN_STORAGE_DIR=os.path.join(work, "storage"),
               CARGO_HOME=os.path.join(work, "cargo-home"))
    if jobs:
        env["CARGO_BUILD_JOBS"] = jobs  # read by the user's cargo; quarn's scrub removes it
    with open(os.path.join(work, "one.qrn"), "w") as f:
        f.write('print("hi")\n')
    with open(os.path.join(work, "two.qrn"), "w") as f:
        f.write('print("hello")\n')

    def timed(args, cwd=work):
        """Wall seconds, with the CPU seconds of the children after them (on a
        busy machine the CPU time is the steadier figure)."""
        cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{' '.join(args)} failed:\n{done.stderr}")
        wall = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime
        return f"{wall:6.1f} s ({used:.1f} s CPU)"

    print(f"quarn build, cold, debug:   {timed([quarn, 'build', '--out-dir', 'out', 'one.qrn'])}")
    print(f"quarn build, cold, release: {timed([quarn, 'build', '--release', '--out-dir', 'rel', 'one.qrn'])}")
    timed([quarn, "emit", "--out-dir", "crate", "one.qrn"])
    crate = os.path.join(work, "crate")
    print(f"cargo build in the crate, first: {timed(['cargo', 'build', '--offline', '--locked'], crate)}")
    emitted = subprocess.run([quarn, "emit", "two.qrn"], cwd=work, capture_output=True, text=True, check=True).stdout
    with open(os.path.join(crate, "src", "emitted.rs"), "w") as f:
        f.write(emitted)
    print(f"cargo build after src/emitted.rs changed: {timed(['cargo', 'build', '--offline', '--locked'], crate)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
