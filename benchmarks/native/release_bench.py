#!/usr/bin/env python3
"""Times the interpreter benchmarks (benchmarks/interp/*.qrn) built with
`quarn build --release` beside `quarn run` of the same program, in one run.
A program the checker refuses is built and run with `--unchecked`; one that
does not build is listed with the first line of its refusal. Each built
program must print what `quarn run` prints. The table gives the seconds of
each (the fastest of --repeat runs, start-up included), the speed-up
run/built and its geometric mean over the programs that built.

Every `quarn build` compiles the runtime afresh (release), so the builds
take minutes; --parallel runs that many at once. Cargo is Debian's 1.96
through tools/rustup; the work directory must be private (no group- or
other-writable ancestor), as every build requires.

--reuse keeps a program's earlier build in WORK_DIR; --no-build only times
the programs built there already and lists the others as not built.

usage: release_bench.py QUARN WORK_DIR [--parallel K] [--jobs N] [--repeat R] [--reuse] [--no-build]
                        [PROGRAM...]
"""
import argparse
import concurrent.futures
import math
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STAND_IN = os.path.join(ROOT, "tools", "rustup")
PROGRAMS_DIR = os.path.join(ROOT, "benchmarks", "interp")
PROGRAMS = ["fib", "loops", "strings", "arrays", "maps", "sets", "sort", "closures", "records", "json_trip",
            "printing", "sim", "enums", "words", "prefix", "helpers", "pipeline", "setlits", "tree", "text",
            "nbody", "orders"]


def first_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0] if lines else "(no message)"


def prepare(quarn, work, name, env):
    """The program's directory and its flags: none when it checks, else
    `--unchecked`; or why it cannot be emitted at all."""
    where = os.path.join(work, name)
    os.makedirs(where, exist_ok=True)
    shutil.copy(os.path.join(PROGRAMS_DIR, f"{name}.qrn"), where)
    for flags in ([], ["--unchecked"]):
        emitted = subprocess.run([quarn, "emit", *flags, f"{name}.qrn"], cwd=where, env=env, capture_output=True,
                                 text=True)
        if emitted.returncode == 0:
            return where, flags, None
    return where, None, first_line(emitted.stderr)


def build(quarn, where, name, flags, env, reuse, may_build):
    """The built binary's path and the build's wall seconds (None when an
    earlier build was kept), or the build's first `quarn:` line."""
    binary = os.path.join(where, "out", "target", "release", "program")
    if reuse and os.path.exists(binary):
        return binary, None, None
    if not may_build:
        return None, None, "not built"
    start = time.monotonic()
    built = subprocess.run([quarn, "build", "--release", *flags, "--out-dir", "out", f"{name}.qrn"], cwd=where,
                           env=env, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if built.returncode != 0 or not os.path.exists(binary):
        said = [line for line in built.stderr.splitlines() if line.startswith("quarn:") and "compiling" not in line]
        return None, seconds, said[0] if said else first_line(built.stderr)
    return binary, seconds, None


def fastest(command, cwd, repeat):
    """The fastest wall seconds of `repeat` runs and the output of the last."""
    best, out = None, None
    for _ in range(repeat):
        start = time.monotonic()
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
        seconds = time.monotonic() - start
        best = seconds if best is None else min(best, seconds)
        out = (done.returncode, done.stdout)
    return best, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("quarn")
    parser.add_argument("work")
    parser.add_argument("--parallel", type=int, default=2)
    parser.add_argument("--jobs", type=int)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--reuse", action="store_true")
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("programs", nargs="*")
    options = parser.parse_intermixed_args()
    quarn, work = os.path.abspath(options.quarn), os.path.abspath(options.work)
    names = options.programs or PROGRAMS
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o700)
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=f"{STAND_IN}:/usr/bin:/bin", QUARN_STORAGE_DIR=os.path.join(work, "storage"),
               CARGO_HOME=os.path.join(work, "cargo-home"))
    if options.jobs:
        env["CARGO_BUILD_JOBS"] = str(options.jobs)

    prepared = {name: prepare(quarn, work, name, env) for name in names}
    builds = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.parallel)) as pool:
        pending = {pool.submit(build, quarn, where, name, flags, env, options.reuse or options.no_build,
                               not options.no_build): name
                   for name, (where, flags, refused) in prepared.items() if refused is None}
        for done in concurrent.futures.as_completed(pending):
            builds[pending[done]] = done.result()

    print("| program | flags | build (s) | `quarn run` (s) | built (s) | run/built |")
    print("|---|---|---|---|---|---|")
    ratios, unlike = [], 0
    for name in names:
        where, flags, refused = prepared[name]
        if refused is not None:
            print(f"| {name} | | does not emit: {refused} | | | |")
            continue
        binary, build_seconds, failed = builds[name]
        flag_text = " ".join(flags) or "(checked)"
        if failed is not None:
            after = "" if build_seconds is None else f" after {build_seconds:.0f} s"
            print(f"| {name} | {flag_text} | {failed}{after} | | | |")
            continue
        build_text = "kept" if build_seconds is None else f"{build_seconds:.0f}"
        run_seconds, run_out = fastest([quarn, "run", *flags, f"{name}.qrn"], where, options.repeat)
        built_seconds, built_out = fastest([binary], where, options.repeat)
        if run_out != built_out:
            unlike += 1
            print(f"| {name} | {flag_text} | {build_text} | {run_seconds:.3f} | {built_seconds:.3f} "
                  f"| output differs |")
            continue
        ratio = run_seconds / max(built_seconds, 0.001)
        ratios.append(ratio)
        print(f"| {name} | {flag_text} | {build_text} | {run_seconds:.3f} | {built_seconds:.3f} "
              f"| {ratio:.2f} |")
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"\ngeometric mean of run/built over {len(ratios)} program(s): {mean:.2f}")
    return 1 if unlike else 0


if __name__ == "__main__":
    raise SystemExit(main())
