#!/usr/bin/env python3
"""Timings of the companion bridge over a fixture install.

    bench_dravik.py --quarn build/quarn [--payload-mb 100] [--runs 5]

- `dravik info --json` over the install plus PAYLOAD of extra managed files,
  against `sha256sum` over the very same files in the same run;
- `dravik run` of a 1 MB program on a runner that answers at once (a shell
  script printing a prepared observation), less the cost of `info` on the
  same install (the discovery and hashing both share) and of the runner
  started alone on a frame of the same size;
- the peak resident size of `info` with the payload and without it.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dravik"))
import make_install  # noqa: E402
import importlib.machinery  # noqa: E402
import importlib.util  # noqa: E402


def load_runner():
    path = os.path.join(HERE, "..", "..", "tests", "dravik", "runner")
    loader = importlib.machinery.SourceFileLoader("dkq_runner", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("dkq_runner", loader))
    loader.exec_module(module)
    return module


def timed(argv, runs, stdin=None):
    """Best wall time over runs, and the largest peak RSS (KiB) seen. The
    peak comes from /usr/bin/time, whose own small image is what the measured
    program replaces (a fork of this interpreter would count its size)."""
    best, rss = None, 0
    for _ in range(runs):
        with open(stdin or os.devnull, "rb") as given:
            start = time.perf_counter()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdin=given, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
        if r.returncode != 0:
            raise SystemExit("%s failed: %r" % (argv, r.stderr))
        best = elapsed if best is None else min(best, elapsed)
        rss = max(rss, int(r.stderr.split()[-1]))
    return best, rss


def own_cpu_ms(argv, runs):
    """Least CPU time of the process itself (its children not counted), from
    `perf stat`; None where perf cannot count. Steadier than wall time on a
    busy machine."""
    best = None
    for _ in range(runs):
        r = subprocess.run(["perf", "stat", "-x,", "--no-inherit", "-e", "task-clock", *argv],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            ms = float(r.stderr.strip().splitlines()[-1].split(",")[0])
        except (ValueError, IndexError):
            return None
        best = ms if best is None else min(best, ms)
    return best


def managed_files(root):
    with open(os.path.join(root, make_install.MANIFEST)) as f:
        m = json.load(f)
    return [os.path.join(root, e["path"]) for e in m["managed_files"]]


def immediate_runner(root, program):
    """Replaces the runner by a script that prints a prepared answer, and
    rewrites the manifest to bind it."""
    runner = load_runner()
    answer = os.path.join(root, "answer.jsonl")
    script = ("#!/bin/sh\n/bin/cat >/dev/null\nexec /bin/cat %s\n" % answer).encode()
    make_install.write(root, make_install.RUNNER, script, 0o755)
    artifact = {"identity_kind": "quarn-dkq-product-artifact-bytes", "path": make_install.RUNNER,
                "byte_len": len(script), "sha256": hashlib.sha256(script).hexdigest()}
    obs = runner.observation("ok", b"done\n", [], [], hashlib.sha256(program).hexdigest(), artifact)
    with open(answer, "wb") as f:
        f.write(runner.line(obs))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quarn", required=True)
    p.add_argument("--payload-mb", type=int, default=100)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    exe = os.path.realpath(args.quarn)
    with tempfile.TemporaryDirectory(prefix="quarn-dravik-bench-") as work:
        small = os.path.join(work, "small")
        make_install.build(exe, small)
        big = os.path.join(work, "big")
        make_install.build(exe, big, payload=args.payload_mb << 20)
        files = managed_files(big)
        total = sum(os.path.getsize(f) for f in files)
        info = [os.path.join(big, "bin", "quarn.exe"), "dravik", "info", "--json"]
        t_info, rss_big = timed(info, args.runs)
        t_sum, _ = timed(["sha256sum", *files], args.runs)
        _, rss_small = timed([os.path.join(small, "bin", "quarn.exe"), "dravik", "info", "--json"], args.runs)
        mb = total / 1e6
        print("info --json over %.1f MB hashed: %.1f ms, %.0f MB/s" % (mb, t_info * 1e3, mb / t_info))
        print("sha256sum over the managed files:  %.1f ms, %.0f MB/s" % (t_sum * 1e3, mb / t_sum))
        print("peak RSS of info: %d KiB with the payload, %d KiB without" % (rss_big, rss_small))

        # Runs hash the same install as info does; the difference is the request,
        # the frame, the child process and the projection.
        program = b"ok\n" + b"#" * ((1 << 20) - 3)
        prog_path = os.path.join(work, "p.drvk")
        with open(prog_path, "wb") as f:
            f.write(program)
        immediate_runner(small, program)
        small_manifest = make_install.manifest(small)
        make_install.write(small, make_install.MANIFEST, json.dumps(small_manifest).encode())
        small_exe = os.path.join(small, "bin", "quarn.exe")
        t_small_info, _ = timed([small_exe, "dravik", "info", "--json"], args.runs * 2)
        t_run, rss_run = timed([small_exe, "dravik", "run", prog_path], args.runs * 2)
        # The runner alone on a frame of the same size: its own start and copy.
        frame = os.path.join(work, "frame")
        with open(frame, "wb") as f:
            f.write(b"x" * (len(program) * 4 // 3 + 2048))
        t_runner, _ = timed([os.path.join(small, make_install.RUNNER)], args.runs * 2, stdin=frame)
        print("run of a 1 MB program: %.1f ms; discovery (info) %.1f ms, the runner alone %.1f ms, "
              "the bridge's own share %.1f ms; peak RSS %d KiB"
              % (t_run * 1e3, t_small_info * 1e3, t_runner * 1e3, (t_run - t_small_info - t_runner) * 1e3, rss_run))
        cpu_run = own_cpu_ms([small_exe, "dravik", "run", prog_path], args.runs * 2)
        cpu_info = own_cpu_ms([small_exe, "dravik", "info", "--json"], args.runs * 2)
        if cpu_run is not None and cpu_info is not None:
            print("CPU time of quarn itself: run %.1f ms, info %.1f ms, difference %.1f ms"
                  % (cpu_run, cpu_info, cpu_run - cpu_info))


if __name__ == "__main__":
    main()
