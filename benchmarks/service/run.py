#!/usr/bin/env python3
"""The HTTP host under wrk on loopback, beside a bare server of the same
library with the same trivial handler (src/main.rs), release builds, one run
of each scenario:

  host      the host with one worker, 4 keep-alive connections, logging off
  host+log  the same with the default text log (to /dev/null)
  bare      the bare server, 4 keep-alive connections
  overload  the host with one worker and a queue of 3, all four held by
            handlers that never finish, under 40 connections: every request
            is refused with 503 at once (ten times the capacity)
  scaffold  the service `quarn init --target http-service` writes, built by
            `quarn build --release` (through tools/rustup), one worker, 4
            keep-alive connections on /health, logging off: every request
            runs the module's top level and `handle` on a fresh host

It prints requests per second, the 50th and 99th latency percentiles,
answers other than 2xx, and the host's resident memory before and after;
for the scaffold also the seconds of its release build and of a cold debug
build on two cores (`taskset -c 0,1`), and its rate beside the host's.

Needs Debian's wrk, which is not a dependency of the build or the tests:
    apt-get install wrk
and a build tree whose staged runtime (tools/rust_stage) holds the bench
crate:
    benchmarks/service/run.py BUILD_DIR [--seconds 10]
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import time

SOURCES = ["--config", 'source.crates-io.replace-with="debian-packages"',
           "--config", 'source.debian-packages.directory="/usr/share/cargo/registry"']


def build(build_dir):
    manifest = os.path.join(build_dir, "runtime/rust/http/bench/service/Cargo.toml")
    target = os.path.join(build_dir, "cargo-service-bench")
    env = dict(os.environ, RUSTC="/usr/bin/rustc", CARGO_TARGET_DIR=target)
    subprocess.run(["/usr/bin/cargo", "build", "--release", "--offline", "-q", "-j", "2", "--manifest-path", manifest,
                    *SOURCES], check=True, env=env)
    return os.path.join(target, "release", "quarn_service_bench")


def quarn_build(build_dir, root, out, release):
    """Builds the scaffold with `quarn build`; its seconds."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=os.path.join(repo, "tools", "rustup") + ":/usr/bin:/bin",
               QUARN_STORAGE_DIR=os.path.join(build_dir, "service-bench-storage"))
    command = ["taskset", "-c", "0,1"] if not release else []
    command += [os.path.join(build_dir, "src", "quarn_cli", "quarn"), "build", "--root", root, "--out-dir", out]
    started = time.monotonic()
    subprocess.run(command + (["--release"] if release else []), check=True, env=env, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def scaffold(build_dir):
    """The scaffold's release program, and the seconds of its two builds."""
    work = os.path.join(build_dir, "service-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, "svc")
    subprocess.run([os.path.join(build_dir, "src", "quarn_cli", "quarn"), "init", "--root", root, "--target",
                    "http-service"], check=True, stderr=subprocess.DEVNULL)
    release = quarn_build(build_dir, root, os.path.join(work, "release"), True)
    debug = quarn_build(build_dir, root, os.path.join(work, "debug"), False)
    return os.path.join(work, "release", "target", "release", "program"), release, debug


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(command, port):
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return proc
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit("the server did not start: %r" % command)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def millis(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(port, connections, seconds, path="/"):
    out = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "--latency",
                          "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, check=True).stdout
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "p50": millis(re.search(r"\s50%\s+(\S+)", out).group(1)),
              "p99": millis(re.search(r"\s99%\s+(\S+)", out).group(1)),
              "non2xx": 0, "errors": ""}
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        result["non2xx"] = int(m.group(1))
    m = re.search(r"Socket errors: (.*)", out)
    if m:
        result["errors"] = m.group(1)
    return result


def report(name, result, rss=None):
    line = "%-9s %9.0f req/s  p50 %6.2f ms  p99 %6.2f ms  non-2xx %d" % (
        name, result["rps"], result["p50"], result["p99"], result["non2xx"])
    if result["errors"]:
        line += "  socket errors: " + result["errors"]
    if rss:
        line += "  RSS %d -> %d KiB" % rss
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is missing: apt-get install wrk")
    program = build(args.build_dir)
    rates = {}
    for name, options in [("host+log", []), ("host", ["--log-format", "off"])]:
        port = free_port()
        host = start([program, "host", "--port", str(port), "--workers", "1", *options], port)
        try:
            before = rss_kib(host.pid)
            result = wrk(port, 4, args.seconds)
            rates[name] = result["rps"]
            report(name, result, (before, rss_kib(host.pid)))
        finally:
            host.kill()
            host.wait()
    port = free_port()
    bare = start([program, "bare", str(port)], port)
    try:
        bare_result = wrk(port, 4, args.seconds)
        report("bare", bare_result)
    finally:
        bare.kill()
        bare.wait()
    print("host/bare %.2f" % (result["rps"] / bare_result["rps"]))
    port = free_port()
    host = start([program, "host", "--port", str(port), "--workers", "1", "--queue-capacity", "3",
                  "--handler-timeout-ms", "60000", "--log-format", "off"], port)
    held = []
    try:
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /never HTTP/1.1\r\nHost: h\r\n\r\n")
            held.append(s)
        time.sleep(0.2)
        before = rss_kib(host.pid)
        result = wrk(port, 40, args.seconds)
        report("overload", result, (before, rss_kib(host.pid)))
    finally:
        for s in held:
            s.close()
        host.kill()
        host.wait()
    service, release_s, debug_s = scaffold(args.build_dir)
    print("scaffold builds: --release %.1f s, debug cold on 2 cores %.1f s" % (release_s, debug_s))
    port = free_port()
    proc = start([service, "--port", str(port), "--workers", "1", "--log-format", "off"], port)
    try:
        before = rss_kib(proc.pid)
        result = wrk(port, 4, args.seconds, "/health")
        report("scaffold", result, (before, rss_kib(proc.pid)))
    finally:
        proc.kill()
        proc.wait()
    print("scaffold/host %.2f" % (result["rps"] / rates["host"]))


if __name__ == "__main__":
    main()
